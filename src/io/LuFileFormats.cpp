/*
 * Keeps the ordered registry of image formats and recognises a format by its content. The registry
 * is built on first use from the static table of built-in rows, each wrapped in an entry whose
 * routines run that format's loader and writer; further entries can be added or removed under the
 * list's lock. Stream detection works on a copy of the entries: it runs the fixed signature tests
 * in order, then the content tests the entries bring along, and puts the stream position back. For
 * a file, the type registered for the extension is then weighed against the detected content.
 */
#include "io/LuFileFormats.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "common/LuGlobalSettings.h"
#include "io/LuImageSave.h"
#include "io/LumoraIO.h"
#include "io/bmp/LuBmpFrame.h"
#include "io/bmp/LuBmpWriter.h"
#include "io/gif/LuGifFrame.h"
#include "io/jpeg/LuJpegFrame.h"
#include "io/jpeg/LuJpegWriter.h"
#include "io/png/LuPngFrame.h"
#include "io/png/LuPngWriter.h"
#include "io/tiff/LuTiffFrame.h"
#include "io/tiff/LuTiffReader.h"
#include "io/tiff/LuTiffWriter.h"

namespace lumora {

// The rows live in a function static, so pointers to them hold for the life of the program; the
// load routines made by BuiltInEntry depend on that. The GIF row leaves Save null, so its entry
// gets no write routine.
const std::vector<TLuBuiltInFormat>& LuBuiltInFormats()
{
  // Registration order: TIFF (1), GIF (2), JPEG (3), BMP (5), PNG (8).
  static const std::vector<TLuBuiltInFormat> rows = {
      {luftTIFF, "TIFF Image", "TIFF;TIF;FAX;G3F;G3N", &LuLoadTiff, &EncodeTiff},
      {luftGIF, "GIF Image", "GIF", &LuLoadGif},
      {luftJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", &LuLoadJpeg, &EncodeJpeg},
      {luftBMP, "Windows Bitmap", "BMP;DIB;RLE", &LuLoadBmp, &EncodeBmp},
      {luftPNG, "Portable Network Graphics", "PNG", &LuLoadPng, &EncodePng},
  };
  return rows;
}

// Searches the static table, not the registry, so a built-in format that was removed from the
// registry is still found here.
const TLuBuiltInFormat* LuBuiltInFormat(int fileType)
{
  for (const auto& row : LuBuiltInFormats())
    if (row.FileType == fileType) return &row;
  return nullptr;
}

namespace {

std::string Lower(std::string s)
{
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// True when Item is one of the ";"-separated items of List (case-insensitive).
bool ListHasItem(const std::string& list, const std::string& lowerItem)
{
  size_t start = 0;
  while (start <= list.size()) {
    // The minimum turns "not found" into the list's length, so the last item needs no closing
    // separator. In "JPEG;JPG" the items are 0 to 4 and 5 to 8, then start becomes 9 and ends the
    // loop. Empty items are skipped.
    const size_t end = std::min(list.find(';', start), list.size());
    if (end > start && Lower(list.substr(start, end - start)) == lowerItem) return true;
    start = end + 1;
  }
  return false;
}

std::unique_ptr<TLuFileFormatInfo> BuiltInEntry(const TLuBuiltInFormat& row)
{
  auto info = std::make_unique<TLuFileFormatInfo>();
  info->FileType = row.FileType;
  info->FormatTitle = row.FormatTitle;
  info->Extensions = row.Extensions;
  info->BuiltIn = true;
  // Runs the format's load frame on a component working on the given bitmap.
  // The rows are static: the entry may keep a reference to its row.
  info->ReadRoutine = [&row](TLuStream& stream, TLuBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool) {
    TLumoraIO io(&bitmap);
    // The parameters are copied in and copied back even when the load fails, so the caller sees
    // whatever the reader had set by then.
    io.Params() = params;
    io.OnProgress = progress.fOnProgress;
    const bool ok = io.LoadStreamFrame(&stream, row);
    params = io.Params();
    if (!ok) progress.Abort();
  };
  if (row.Save) {
    info->SaveFunction = row.Save;
    // The generic write routine: a failure aborts, as a failed read does.
    info->WriteRoutine = [save = row.Save](TLuStream& stream, TLuBitmap& bitmap, TIOParams& params,
                                           TProgressRec& progress) {
      // Only Metadata is set, so the other options keep their defaults. The error text is dropped
      // here: the abort flag is the one sign of failure this routine gives.
      TLuSaveOptions options;
      options.Metadata = &params;
      std::string error;
      if (!save(stream, bitmap, options, error)) progress.Abort();
    };
  }
  return info;
}

// ---- content probes ------------------------------------------------------------------------

// Reads at offsets from the position the detection started at, and puts the position back.
class TProbe {
public:
  // Lengths and offsets count from the current position, not from the start of the stream: at
  // position 100 of 110 bytes, Length is 10. A position past the end gives 0.
  explicit TProbe(TLuStream& s) : fStream(s), fStart(s.Position())
  {
    const int64_t rest = s.Size() - fStart;
    fLength = rest > 0 ? rest : 0;
  }
  int64_t Length() const { return fLength; }
  // Returns the number of bytes read, which may be less than Count, and 0 when the seek fails.
  int64_t Peek(int64_t offset, void* buffer, int64_t count)
  {
    int64_t n = 0;
    if (fStream.Seek(fStart + offset, luSeekBegin) >= 0) n = fStream.Read(buffer, count);
    Restore();
    return n;
  }
  bool Has(int64_t offset, const void* bytes, int64_t count)
  {
    uint8_t buffer[64];
    if (count > static_cast<int64_t>(sizeof buffer)) return false;
    return Peek(offset, buffer, count) == count && std::memcmp(buffer, bytes, static_cast<size_t>(count)) == 0;
  }
  void Restore() { fStream.Seek(fStart, luSeekBegin); }
  TLuStream& Stream() { return fStream; }

private:
  TLuStream& fStream;
  int64_t fStart;
  int64_t fLength;
};

// The five bytes include the zero after the name. An ordinary JPEG file starts with FF D8 and
// fails here; JpegMarkerScan finds it later.
bool JpegStreamHeader(TProbe& p) { return p.Length() > 12 && p.Has(0, "JFIF\0", 5); }
bool TiffStreamHeader(TProbe& p) { return p.Length() > 12 && p.Has(0, "TIFF\0", 5); }
bool GifSignature(TProbe& p) { return p.Length() > 13 && p.Has(0, "GIF", 3); }
bool PngSignature(TProbe& p) { return p.Length() > 8 && p.Has(0, "\x89PNG", 4); }
bool BmpSignature(TProbe& p) { return p.Length() > 14 && p.Has(0, "BM", 2); }

bool RawSignature(TProbe& p);

// A readable TIFF structure that is not a camera raw container.
bool TiffStructure(TProbe& p)
{
  if (p.Length() <= 20) return false;
  const bool tiff = LuIsTiffStructure(p.Stream());
  // The structure check reads from the stream directly, so the position is put back before the
  // next check looks at it.
  p.Restore();
  if (!tiff || LuIsRawInTiff(p.Stream())) return false;
  p.Restore();
  return !RawSignature(p);
}

// Signatures of camera raw files, which hide JPEG previews near their start.
bool RawSignature(TProbe& p)
{
  if (p.Length() <= 16) return false;
  uint8_t b[16] = {};
  if (p.Peek(0, b, 16) != 16) return false;
  // The text ends at the first zero byte. A plain TIFF header 49 49 2A 00 gives "II*", three
  // characters, so the tag comparison below is not reached for it.
  const size_t textLen = static_cast<size_t>(std::find(b, b + 16, 0) - b);
  const std::string text(reinterpret_cast<const char*>(b), textLen);
  const bool order = text.size() >= 2 && (text.compare(0, 2, "MM") == 0 || text.compare(0, 2, "II") == 0);
  if (order && text.size() >= 4) {
    const std::string tag = text.substr(2, 2);
    if (tag == "RO" || tag == "OR" || tag == "RS") return true;
  }
  if (text.size() >= 8 && text.compare(0, 8, "FUJIFILM") == 0) return true;
  if (text.size() >= 4 && text.compare(1, 3, "MRM") == 0) return true;
  // These two tests index the bytes themselves, because a zero byte in the header may have ended
  // the text before these offsets.
  if (order && b[8] == 'C' && b[9] == 'R') return true;
  if (order && b[6] == 'H' && b[11] == 'C' && b[12] == 'D' && b[13] == 'R') return true;
  return false;
}

// A JPEG start-of-image marker at an offset from 0 to 149.
bool JpegMarkerScan(TProbe& p)
{
  if (RawSignature(p)) return false;
  uint8_t b[152];
  const int64_t n = p.Peek(0, b, sizeof b);
  // A match at offset 149 uses bytes 149 to 151, the last of the buffer. The test against n keeps
  // the scan out of bytes that a short stream did not fill.
  for (int64_t i = 0; i + 2 < n && i <= 149; ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) return true;
  return false;
}

// A format may own several steps. The wide JPEG scan comes after the GIF, TIFF and PNG tests, so a
// marker that happens to lie near the start of such a file does not make it a JPEG.
struct TDetectStep {
  int FileType;
  bool (*Test)(TProbe&);
};

// The fixed signature tests in detection order. A test runs only while its format is readable
// (registered with a reader). The TIFF structure test belongs between the TIFF stream header
// and PNG.
constexpr TDetectStep kDetectSteps[] = {
    {luftJPEG, JpegStreamHeader}, {luftGIF, GifSignature},    {luftTIFF, TiffStreamHeader}, {luftTIFF, TiffStructure},
    {luftPNG, PngSignature},      {luftJPEG, JpegMarkerScan}, {luftBMP, BmpSignature},
};

}  // namespace

// ---- registry --------------------------------------------------------------------------------

std::vector<std::shared_ptr<const TLuFileFormatInfo>> TLuFileFormatList::Snapshot() const
{
  // Callers loop over the copy without holding the lock, so a content test may itself use the
  // registry without a deadlock.
  std::lock_guard<std::mutex> guard(fLock);
  return fEntries;
}

std::shared_ptr<const TLuFileFormatInfo> TLuFileFormatList::Find(int fileType) const
{
  std::lock_guard<std::mutex> guard(fLock);
  for (const auto& e : fEntries)
    if (e->FileType == fileType) return e;
  return nullptr;
}

// Duplicates are not refused: a second entry of the same type stays hidden from Find until the
// first is removed.
void TLuFileFormatList::Add(std::unique_ptr<TLuFileFormatInfo> entry)
{
  if (!entry) return;
  std::lock_guard<std::mutex> guard(fLock);
  fEntries.push_back(std::move(entry));
}

bool TLuFileFormatList::Remove(int fileType)
{
  std::lock_guard<std::mutex> guard(fLock);
  auto it = std::find_if(fEntries.begin(), fEntries.end(), [&](const auto& e) { return e->FileType == fileType; });
  if (it == fEntries.end()) return false;
  fEntries.erase(it);
  return true;
}

TLuFileFormatList& LuFileFormats()
{
  static std::mutex creation;
  std::lock_guard<std::mutex> guard(creation);
  auto& slot = LuGlobalSettings().FileFormats;
  // An empty slot and a slot holding some other type both give null here, and both are filled with
  // a new list.
  auto* list = dynamic_cast<TLuFileFormatList*>(slot.get());
  if (!list) {
    auto created = std::make_shared<TLuFileFormatList>();
    for (const auto& row : LuBuiltInFormats()) created->Add(BuiltInEntry(row));
    list = created.get();
    slot = std::move(created);
  }
  return *list;
}

std::shared_ptr<const TLuFileFormatInfo> FormatInfoFor(int fileType)
{
  if (fileType == 0) return nullptr;
  return LuFileFormats().Find(fileType);
}

int FileTypeForExtension(const std::string& extension)
{
  std::string ext = Lower(extension);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return 0;
  for (const auto& e : LuFileFormats().Snapshot())
    if (ListHasItem(e->Extensions, ext)) return e->FileType;
  // Asked only after the registry, so a registered format that lists one of these extensions wins.
  if (ext == "mpeg" || ext == "mpg" || ext == "mp4" || ext == "mkv") return luftMPEG;
  if (ext == "wmv") return luftWMV;
  return 0;
}

void AddFileFormat(std::unique_ptr<TLuFileFormatInfo> entry) { LuFileFormats().Add(std::move(entry)); }

bool RemoveFileFormat(int fileType) { return LuFileFormats().Remove(fileType); }

std::string LuExtractFileExt(const std::string& fileName)
{
  // The slash check keeps a dot in a folder name from counting: "a.b/file" has its dot at 1 and
  // its slash at 3, so the result is empty.
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fileName.substr(dot);
}

// ---- detection -------------------------------------------------------------------------------

int DetectStreamFormat(TLuStream& stream)
{
  const int64_t start = stream.Position();
  int result = 0;
  try {
    const auto entries = LuFileFormats().Snapshot();
    std::set<int> readable;
    for (const auto& e : entries)
      if (e->ReadRoutine) readable.insert(e->FileType);
    TProbe probe(stream);
    for (const auto& step : kDetectSteps) {
      if (readable.count(step.FileType) && step.Test(probe)) {
        result = step.FileType;
        break;
      }
    }
    if (result == 0) {
      for (const auto& e : entries) {
        if (!e->ContentTest) continue;
        const bool match = e->ContentTest(stream, e->FileType);
        probe.Restore();
        if (match) {
          result = e->FileType;
          break;
        }
      }
    }
  } catch (...) {
    // A test that throws counts as no match; the position is still restored below, outside the try
    // block.
    result = 0;
  }
  stream.Seek(start, luSeekBegin);
  return result;
}

int DetectFileFormat(const std::string& fileName, int strictCheck)
{
  int content = 0;
  try {
    TLuFileStream file(fileName);
    TLuFormatCheckStream window(file, TLuFormatCheckStream::DetectionWindow);
    content = DetectStreamFormat(window);
  } catch (...) {
    return 0;
  }
  const std::string ext = Lower(LuExtractFileExt(fileName));
  const auto x = FormatInfoFor(FileTypeForExtension(ext));
  const int xType = x ? x->FileType : 0;
  // For a camera raw extension, content that looks like TIFF does not override the extension.
  if (xType == luftCameraRaw && (content == luftTIFF || (content == luftPlatformCodec && strictCheck != 0)))
    return luftCameraRaw;
  // A format registered from outside decides by its extension alone, even in the strict mode.
  if (x && !x->BuiltIn) return xType;
  // No vector component in this build: the content decides for vector files.
  if (xType == luftVector || xType == luftVectorAlt) return content;
  if (strictCheck == 1 && content != 0) {
    // PNG content under ".jpg" gives 8 against 3, so the result is 0. Icon and cursor content
    // passes under any registered extension and yields the extension's type.
    if (x) {
      if (content == luftIcon || content == luftCursor) return xType;
      return content == xType ? content : 0;
    }
    return (content == luftAVI && ext == ".avi") ? content : 0;
  }
  if (strictCheck == 2 && content == 0) return xType;
  return content;
}

}  // namespace lumora
