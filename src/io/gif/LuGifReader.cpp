#include "io/gif/LuGifReader.h"

#include "io/LuImageSize.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace lumora {

namespace {

constexpr int kMaxCodes = 4096;  // the LZW dictionary never grows past 12-bit codes
// Minimum code sizes up to 11 keep the clear and end codes inside the 12-bit dictionary; files
// with 11 exist (their dictionary starts almost full) and other decoders read them.
constexpr int kMaxMinCodeSize = 11;
constexpr int kMaxLiterals = 1 << kMaxMinCodeSize;
constexpr int kHugeFrame = 65000;  // frames this wide or tall need real data behind them
constexpr int64_t kHugeFrameData = 2000;

struct TGifTable {
  std::vector<TRGB> Colors;  // blue, green, red
  int Bits = 0;              // Colors holds 2^Bits entries
};

// A colour table of 2^((flags and 7) + 1) entries stored as red, green, blue.
bool ReadTable(TLuStream& s, uint8_t flags, TGifTable& table)
{
  table.Bits = (flags & 7) + 1;
  const size_t count = size_t(1) << table.Bits;
  uint8_t raw[3 * 256];
  if (!s.ReadExact(raw, int64_t(3 * count))) return false;
  table.Colors.resize(count);
  for (size_t i = 0; i < count; ++i) table.Colors[i] = LuRGB(raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]);
  return true;
}

// Files with no colour table at all hold grey levels.
const TGifTable& GreyTable()
{
  static const TGifTable grey = [] {
    TGifTable t;
    t.Bits = 8;
    t.Colors.resize(256);
    for (int i = 0; i < 256; ++i) t.Colors[i] = LuRGB(uint8_t(i), uint8_t(i), uint8_t(i));
    return t;
  }();
  return grey;
}

// The check a comment has to pass: printable UTF-8 text (tabs and line breaks allowed).
bool IsCommentText(const std::string& text)
{
  if (text.empty()) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned c = p[i];
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
      ++i;
      continue;
    }
    size_t extra;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past the Unicode range.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
      return false;
    i += extra + 1;
  }
  return true;
}

// One image descriptor with the graphic control extension that preceded it.
struct TGifFrameInfo {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  uint8_t Flags = 0;
  bool HasLocal = false;
  TGifTable Local;
  uint8_t ControlFlags = 0;
  int Delay = 0;
  int TransparentIndex = 0;

  bool Interlaced() const { return (Flags & 0x40) != 0; }
  bool HasTransparency() const { return (ControlFlags & 1) != 0; }
  int Disposal() const { return (ControlFlags >> 2) & 7; }
};

// Receives the indices in LZW order and writes them row by row (in the four passes for an
// interlaced frame) into the target, converting each finished row to the target's format and
// the alpha mask. Rows the data never reached are written as index 0 by Finish.
class TGifRowSink {
public:
  TGifRowSink(TLuBitmap& bitmap, TLuMask* mask, const TGifTable& table, int transparent, bool interlaced,
              TProgressRec& progress, bool report)
      : fBitmap(bitmap), fMask(mask), fTransparent(transparent), fInterlaced(interlaced), fProgress(progress),
        fReport(report), fWidth(bitmap.Width()), fHeight(bitmap.Height()), fRow(size_t(fWidth), 0),
        fWritten(size_t(fHeight), 0)
  {
    const int size = int(table.Colors.size());
    for (int i = 0; i < kMaxLiterals; ++i) {
      const int index = i < size ? i : 0;
      fColor[i] = table.Colors[size_t(index)];
      fIndex[i] = uint8_t(index);
    }
    fFormat = bitmap.PixelFormat();
  }

  bool Done() const { return fDone; }
  bool AnyTransparent() const { return fAnyTransparent; }
  bool AnyPixel() const { return fAnyPixel; }

  void Put(const uint16_t* pixels, int count)
  {
    fAnyPixel |= count > 0;
    while (count > 0 && !fDone) {
      const int take = std::min(count, fWidth - fX);
      std::copy_n(pixels, take, fRow.begin() + fX);
      fX += take;
      pixels += take;
      count -= take;
      if (fX == fWidth) NextRow();
    }
  }

  void Finish()
  {
    if (fX > 0 && !fDone) NextRow();
    std::fill(fRow.begin(), fRow.end(), uint16_t(0));
    for (int y = 0; y < fHeight; ++y)
      if (!fWritten[size_t(y)]) WriteRow(y);
  }

private:
  void NextRow()
  {
    WriteRow(fY);
    std::fill(fRow.begin(), fRow.begin() + fX, uint16_t(0));
    fX = 0;
    ++fRowsDone;
    if (fInterlaced) {
      static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
      fY += kStep[fPass];
      while (fY >= fHeight) {
        if (++fPass == 4) {
          fDone = true;
          break;
        }
        fY = kStart[fPass];
      }
    } else if (++fY >= fHeight) {
      fDone = true;
    }
    // Large frames let a cancel stop the decoding between rows.
    if ((fRowsDone & 63) == 0 && !fDone) {
      const bool go = fReport ? fProgress.Report(30 + int(int64_t(40) * fRowsDone / fHeight)) : !fProgress.Aborted();
      if (!go) fDone = true;
    }
  }

  void WriteRow(int y)
  {
    fWritten[size_t(y)] = 1;
    uint8_t* line = fBitmap.Scanline(y);
    const uint16_t* row = fRow.data();
    switch (fFormat) {
      case lu1g:
        std::memset(line, 0, size_t(fWidth + 7) / 8);
        for (int x = 0; x < fWidth; ++x)
          if (row[x] == 1) line[x >> 3] |= uint8_t(0x80 >> (x & 7));
        break;
      case lu8p:
        for (int x = 0; x < fWidth; ++x) line[x] = fIndex[row[x]];
        break;
      default: {
        auto* px = reinterpret_cast<TRGB*>(line);
        for (int x = 0; x < fWidth; ++x) px[x] = fColor[row[x]];
        break;
      }
    }
    if (fMask) {
      uint8_t* m = fMask->Scanline(y);
      for (int x = 0; x < fWidth; ++x) {
        const bool clear = row[x] == fTransparent;
        m[x] = clear ? 0 : 255;
        fAnyTransparent |= clear;
      }
    }
  }

  TLuBitmap& fBitmap;
  TLuMask* fMask;
  int fTransparent;
  bool fInterlaced;
  TProgressRec& fProgress;
  bool fReport;
  int fWidth, fHeight;
  TLuPixelFormat fFormat = lu24RGB;
  std::array<TRGB, kMaxLiterals> fColor{};
  std::array<uint8_t, kMaxLiterals> fIndex{};
  std::vector<uint16_t> fRow;
  std::vector<uint8_t> fWritten;
  int fX = 0, fY = 0, fPass = 0;
  int64_t fRowsDone = 0;
  bool fDone = false;
  bool fAnyTransparent = false;
  bool fAnyPixel = false;
};

// How the data of a frame ended.
enum class TLzwEnd { EndCode, DataEnd, RowsFilled, BadCode };

// Decodes the gathered data sub-blocks of one frame into Sink. BadCode is a code the dictionary
// cannot hold yet, met after the pixels before it were delivered.
TLzwEnd LzwDecode(int minCodeSize, const std::vector<uint8_t>& data, TGifRowSink& sink)
{
  struct TDictionary {
    std::array<uint16_t, kMaxCodes> Prefix, Suffix, First, Length;
    std::array<uint16_t, kMaxCodes> Out;
  };
  auto dict = std::make_unique<TDictionary>();
  auto& prefix = dict->Prefix;
  auto& suffix = dict->Suffix;
  auto& first = dict->First;
  auto& length = dict->Length;
  auto& out = dict->Out;

  const int clear = 1 << minCodeSize, endCode = clear + 1;
  for (int i = 0; i < clear; ++i) {
    prefix[size_t(i)] = 0;
    suffix[size_t(i)] = first[size_t(i)] = uint16_t(i);
    length[size_t(i)] = 1;
  }
  int codeSize = minCodeSize + 1, next = clear + 2, prev = -1;

  // Codes are packed least significant bit first.
  size_t pos = 0;
  uint32_t acc = 0;
  int bits = 0;
  auto readCode = [&](int& code) {
    while (bits < codeSize) {
      if (pos >= data.size()) return false;
      acc |= uint32_t(data[pos++]) << bits;
      bits += 8;
    }
    code = int(acc & ((1u << codeSize) - 1));
    acc >>= codeSize;
    bits -= codeSize;
    return true;
  };
  auto emit = [&](int code) {
    const int len = length[size_t(code)];
    for (int i = len - 1, c = code; i >= 0; --i) {
      out[size_t(i)] = suffix[size_t(c)];
      c = prefix[size_t(c)];
    }
    sink.Put(out.data(), len);
  };

  int code = 0;
  while (!sink.Done()) {
    if (!readCode(code)) return TLzwEnd::DataEnd;
    if (code == clear) {
      codeSize = minCodeSize + 1;
      next = clear + 2;
      prev = -1;
      continue;
    }
    if (code == endCode) return TLzwEnd::EndCode;
    if (prev < 0) {
      if (code >= next) code = 0;
      emit(code);
      prev = code;
      continue;
    }
    if (code > next) return TLzwEnd::BadCode;
    if (next < kMaxCodes) {
      // The new entry is the previous string plus the first index of this one; for the code
      // not yet in the dictionary that is the previous string's own first index.
      const int tail = code == next ? first[size_t(prev)] : first[size_t(code)];
      prefix[size_t(next)] = uint16_t(prev);
      suffix[size_t(next)] = uint16_t(tail);
      first[size_t(next)] = first[size_t(prev)];
      length[size_t(next)] = uint16_t(length[size_t(prev)] + 1);
      ++next;
      if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
    }
    emit(code);
    prev = code;
  }
  return TLzwEnd::RowsFilled;
}

// Walks the blocks of a GIF file one image descriptor at a time.
class TGifFile {
public:
  TGifFile(TLuStream& stream, TIOParams& params, TProgressRec& progress)
      : fStream(stream), fParams(params), fProgress(progress)
  {
  }

  int Count() const { return fCount; }
  const TGifTable& Global() const { return fGlobal; }
  bool HasGlobal() const { return fHasGlobal; }

  // Header, logical screen descriptor and global table; false when the file cannot be a GIF.
  bool ReadScreen()
  {
    uint8_t h[13];
    if (!fStream.ReadExact(h, 13) || std::memcmp(h, "GIF", 3) != 0) return Fail();
    fParams.GIF_Signature.assign(reinterpret_cast<const char*>(h), 6);
    fParams.GIF_ScreenWidth = h[6] | h[7] << 8;
    fParams.GIF_ScreenHeight = h[8] | h[9] << 8;
    fParams.GIF_AspectByte = h[12];
    fParams.GIF_BackgroundColor = TRGB{};
    fParams.GIF_CommentTexts.clear();
    const auto& defaults = IOParamDefaults();
    fParams.SetResolution(defaults.DefaultDpiX, defaults.DefaultDpiY);
    fParams.SamplesPerPixel = 1;
    if (h[10] & 0x80) {
      if (!ReadTable(fStream, h[10], fGlobal)) return Fail();
      fHasGlobal = true;
      if (h[11] < fGlobal.Colors.size()) fParams.GIF_BackgroundColor = fGlobal.Colors[h[11]];
    }
    if (fStream.Remaining() == 0) return Fail();
    return true;
  }

  // Reads blocks up to the next image descriptor and returns true with it in Frame, the stream
  // at the frame's data. False at the trailer, at the end of the stream, or after a failure
  // (the abort flag is set then).
  bool NextFrame(TGifFrameInfo& frame)
  {
    while (!fProgress.Aborted()) {
      uint8_t introducer;
      if (fStream.Read(&introducer, 1) != 1 || introducer == 0x3B) return false;
      if (introducer == 0x21) {
        if (!ReadExtension()) return Fail();
      } else if (introducer == 0x2C) {
        uint8_t d[9];
        if (!fStream.ReadExact(d, 9)) return Fail();
        frame = TGifFrameInfo{};
        frame.Left = d[0] | d[1] << 8;
        frame.Top = d[2] | d[3] << 8;
        frame.Width = d[4] | d[5] << 8;
        frame.Height = d[6] | d[7] << 8;
        frame.Flags = d[8];
        if (d[8] & 0x80) {
          if (!ReadTable(fStream, d[8], frame.Local)) return Fail();
          frame.HasLocal = true;
        }
        // A graphic control extension describes the image that follows it.
        frame.ControlFlags = fControlFlags;
        frame.Delay = fDelay;
        frame.TransparentIndex = fTransparent;
        fControlFlags = 0;
        fDelay = fTransparent = 0;
        ++fCount;
        return true;
      }
      // Bytes between blocks are ignored.
    }
    return false;
  }

  const TGifTable& TableOf(const TGifFrameInfo& frame) const
  {
    if (frame.HasLocal) return frame.Local;
    return fHasGlobal ? fGlobal : GreyTable();
  }

  // Fills the frame fields of the parameters.
  void DescribeFrame(const TGifFrameInfo& frame)
  {
    const TGifTable& table = TableOf(frame);
    const size_t t = size_t(frame.TransparentIndex);
    fParams.GIF_TransparentColor = t < table.Colors.size() ? table.Colors[t] : TRGB{};
    fParams.GIF_FrameLeft = frame.Left;
    fParams.GIF_FrameTop = frame.Top;
    fParams.Width = fParams.OriginalWidth = frame.Width;
    fParams.Height = fParams.OriginalHeight = frame.Height;
    fParams.GIF_FrameDelay = frame.Delay;
    fParams.GIF_HasTransparency = frame.HasTransparency();
    fParams.GIF_IsInterlaced = frame.Interlaced();
    fParams.GIF_Disposal = frame.Disposal();
    fParams.ColorMap = table.Colors;
    fParams.BitsPerSample = table.Bits;
  }

  // Skips the data of a frame that is not read: the code-size byte and the sub-blocks, stopping
  // at the end of the stream when a sub-block runs past it.
  void SkipFrameData()
  {
    uint8_t codeSize;
    if (fStream.Read(&codeSize, 1) != 1) return;
    SkipSubBlocks();
  }

  // Reads the frame at the stream's position into Bitmap (see DecodeGifFrame). False on failure.
  // Report: the frame's progress goes to the record (30 to 70).
  bool ReadFrame(const TGifFrameInfo& frame, TLuBitmap& bitmap, const TLuGifFrameOptions& options, bool report)
  {
    if (report && !fProgress.Report(30)) return false;
    DescribeFrame(frame);
    if (options.SkipPixels) {
      SkipFrameData();
      if (report) fProgress.Report(70);
      return true;
    }
    if (frame.Width == 0 || frame.Height == 0) return Fail();
    int minCodeSize = 0;
    std::vector<uint8_t> data;
    bool cut = false;
    if (!GatherData(minCodeSize, data, cut)) return Fail();
    if ((frame.Width > kHugeFrame || frame.Height > kHugeFrame) && fStream.Remaining() < kHugeFrameData) {
      fParams.LoadRefusal = LuTooLargeForFileRefusal(frame.Width, frame.Height);
      return Fail();
    }
    // Each code (at least minimum size + 1 bits) stands for at most a full dictionary string.
    const int64_t maxPixels = (int64_t(data.size()) * 8 / (minCodeSize + 1) + 1) * kMaxCodes;
    // A frame may have more pixels than its data can describe (a cut frame keeps the rows it
    // has), but all the frames of a file share the allowance of one such image: thousands of
    // large frames with a byte of data each would otherwise take hours to compose.
    fUndescribedPixels += std::max<int64_t>(int64_t(frame.Width) * frame.Height - maxPixels, 0);
    if (fUndescribedPixels > LuFileBoundMinPixels) {
      fParams.LoadRefusal = LuTooLargeForFileRefusal(frame.Width, frame.Height);
      return Fail();
    }

    const TGifTable& table = TableOf(frame);
    const bool blackWhite =
        table.Colors.size() == 2 && table.Colors[0] == LuRGB(0, 0, 0) && table.Colors[1] == LuRGB(255, 255, 255);
    const TLuPixelFormat format = blackWhite ? lu1g : fParams.NativePixelFormat ? lu8p : lu24RGB;
    if (!LuAllocateImage(bitmap, frame.Width, frame.Height, format, fParams, maxPixels)) return Fail();
    if (format == lu8p) {
      TLuArrayOfTRGB palette(256);
      std::copy(table.Colors.begin(), table.Colors.end(), palette.begin());
      bitmap.SetPaletteArray(palette);
      bitmap.SetPaletteUsed(int(table.Colors.size()));
    }
    std::unique_ptr<TLuMask> mask;
    if (frame.HasTransparency() && !options.IgnoreTransparency && options.AlphaMask) {
      mask = std::make_unique<TLuMask>();
      mask->Allocate(frame.Width, frame.Height, true, -1, 8);
    }
    TGifRowSink sink(bitmap, mask.get(), table, frame.HasTransparency() ? frame.TransparentIndex : -1,
                     frame.Interlaced(), fProgress, report);
    const TLzwEnd end = LzwDecode(minCodeSize, data, sink);
    const bool complete = sink.Done();
    sink.Finish();
    if (mask && sink.AnyTransparent()) {
      mask->SyncBoundingBox();
      *options.AlphaMask = std::move(mask);
    }
    // A corrupt code fails the frame only when nothing was decoded before it; otherwise the
    // frame keeps its pixels like a frame whose data stops early, and both are incomplete.
    if (end == TLzwEnd::BadCode && !sink.AnyPixel()) return Fail();
    if (end == TLzwEnd::BadCode || cut || (!complete && !data.empty())) fParams.LoadIncomplete = true;
    if (report && !fProgress.Report(70)) return false;
    return true;
  }

private:
  bool Fail()
  {
    fProgress.Abort();
    return false;
  }

  void SkipSubBlocks()
  {
    while (true) {
      uint8_t size;
      if (fStream.Read(&size, 1) != 1 || size == 0) return;
      if (fStream.Remaining() < size) {
        fStream.Seek(0, luSeekEnd);
        return;
      }
      fStream.Seek(size, luSeekCurrent);
    }
  }

  // The extension after its introducer; false when its fixed part cannot be read.
  bool ReadExtension()
  {
    uint8_t label;
    if (fStream.Read(&label, 1) != 1) return false;
    if (label == 0xF9) {
      uint8_t size;
      if (fStream.Read(&size, 1) != 1) return false;
      if (size == 0) return true;  // the terminator already
      uint8_t body[255];
      if (!fStream.ReadExact(body, size)) return false;
      if (size >= 4) {
        fControlFlags = body[0];
        fDelay = body[1] | body[2] << 8;
        fTransparent = body[3];
      }
      SkipSubBlocks();
    } else if (label == 0xFE) {
      // The sub-blocks of one comment make one text; writers may end it with zero bytes.
      std::string text;
      while (true) {
        uint8_t size;
        if (fStream.Read(&size, 1) != 1 || size == 0) break;
        char chunk[255];
        const int64_t got = fStream.Read(chunk, size);
        text.append(chunk, size_t(std::max<int64_t>(got, 0)));
        if (got < size) break;
      }
      while (!text.empty() && text.back() == '\0') text.pop_back();
      if (IsCommentText(text)) fParams.GIF_CommentTexts.push_back(std::move(text));
    } else {
      SkipSubBlocks();
    }
    return true;
  }

  // The code size and all data sub-blocks of the frame at the position; Cut tells that the file
  // ended inside them. False, with the position restored, when there is no usable minimum code
  // size (2 to kMaxMinCodeSize).
  bool GatherData(int& minCodeSize, std::vector<uint8_t>& data, bool& cut)
  {
    const int64_t start = fStream.Position();
    uint8_t codeSize;
    if (fStream.Read(&codeSize, 1) != 1) return false;
    if (codeSize < 2 || codeSize > kMaxMinCodeSize) {
      fStream.Seek(start, luSeekBegin);
      return false;
    }
    minCodeSize = codeSize;
    data.reserve(size_t(std::min<int64_t>(fStream.Remaining(), int64_t(1) << 20)));
    while (true) {
      uint8_t size;
      if (fStream.Read(&size, 1) != 1) {
        cut = true;  // the file ends before the terminator
        break;
      }
      if (size == 0) break;
      const size_t old = data.size();
      data.resize(old + size);
      const int64_t got = fStream.Read(data.data() + old, size);
      data.resize(old + size_t(std::max<int64_t>(got, 0)));
      if (got < size) {
        cut = true;
        break;
      }
    }
    return true;
  }

  TLuStream& fStream;
  TIOParams& fParams;
  TProgressRec& fProgress;
  TGifTable fGlobal;
  bool fHasGlobal = false;
  int fCount = 0;
  uint8_t fControlFlags = 0;
  int fDelay = 0, fTransparent = 0;
  int64_t fUndescribedPixels = 0;  // pixels of the frames read beyond what their data describe
};

// Copies an 8-bit mask into the bitmap's alpha channel.
void SetAlphaFromMask(TLuBitmap& bitmap, const TLuMask& mask)
{
  if (bitmap.IsEmpty() || mask.Width() != bitmap.Width() || mask.Height() != bitmap.Height()) return;
  TLuBitmap* alpha = bitmap.AlphaChannel();
  if (!alpha || alpha->Width() != bitmap.Width() || alpha->Height() != bitmap.Height()) return;
  for (int y = 0; y < bitmap.Height(); ++y) std::memcpy(alpha->Scanline(y), mask.Scanline(y), size_t(bitmap.Width()));
  alpha->SetFull(false);
  bitmap.SetFull(false);
}

// The logical screen an animation is played on: 24-bit, with an alpha channel once a frame
// has been disposed to the (transparent) background.
class TGifCanvas {
public:
  // MaxPixels bounds a large canvas by what the file's data can describe: a screen of 65535 x
  // 65535 announced by a few bytes is refused instead of taking gigabytes.
  TGifCanvas(int screenWidth, int screenHeight, TRGB background, TIOParams& params, int64_t maxPixels)
      : fScreenWidth(screenWidth), fScreenHeight(screenHeight), fBackground(background), fParams(params),
        fMaxPixels(maxPixels)
  {
  }

  TLuBitmap* Bitmap() const { return fCanvas.get(); }

  // Disposes of the previous frame and draws this one at its position. False when the canvas
  // cannot be allocated.
  bool Draw(const TLuBitmap& frame, const TLuMask* mask, const TGifFrameInfo& info)
  {
    const int width = std::max(fScreenWidth, frame.Width()), height = std::max(fScreenHeight, frame.Height());
    if (!Fit(width, height)) return false;
    // The previous frame leaves first, then this frame's own restore point is taken.
    if (fHasPrevious) {
      if (fPreviousDisposal == 3 && fSaved.Valid) {
        RestoreArea();
      } else if (fPreviousDisposal == 2) {
        ClearToBackground(fPrevious[0], fPrevious[1], fPrevious[2], fPrevious[3]);
      }
    }
    if (info.Disposal() == 3) SaveArea(info.Left, info.Top, frame.Width(), frame.Height());
    Blit(frame, mask, info.Left, info.Top);
    fHasPrevious = true;
    fPreviousDisposal = info.Disposal();
    fPrevious[0] = info.Left;
    fPrevious[1] = info.Top;
    fPrevious[2] = info.Left + frame.Width();
    fPrevious[3] = info.Top + frame.Height();
    return true;
  }

private:
  void FillRows(TLuBitmap& b, int fromRow)
  {
    if (fBackground == TRGB{}) return;  // storage starts zeroed
    for (int y = fromRow; y < b.Height(); ++y) {
      auto* p = reinterpret_cast<TRGB*>(b.Scanline(y));
      std::fill(p, p + b.Width(), fBackground);
    }
  }

  // Creates the canvas, or enlarges it keeping its content (the new area background, opaque).
  bool Fit(int width, int height)
  {
    if (fCanvas && fCanvas->Width() >= width && fCanvas->Height() >= height) return true;
    if (fCanvas) {
      width = std::max(width, fCanvas->Width());
      height = std::max(height, fCanvas->Height());
    }
    auto grown = std::make_unique<TLuBitmap>();
    if (!LuAllocateImage(*grown, width, height, lu24RGB, fParams, fMaxPixels)) return false;
    FillRows(*grown, 0);
    if (fCanvas) {
      const int oldW = fCanvas->Width(), oldH = fCanvas->Height();
      for (int y = 0; y < oldH; ++y) std::memcpy(grown->Scanline(y), fCanvas->Scanline(y), size_t(oldW) * 3);
      if (TLuBitmap* oldAlpha = fCanvas->ExistingAlphaChannel()) {
        TLuBitmap* alpha = grown->AlphaChannel();
        if (alpha->IsEmpty()) return false;
        for (int y = 0; y < oldH; ++y) std::memcpy(alpha->Scanline(y), oldAlpha->Scanline(y), size_t(oldW));
      }
    }
    fCanvas = std::move(grown);
    return true;
  }

  // Clips the rectangle (right and bottom exclusive) to the canvas.
  bool Clip(int& x1, int& y1, int& x2, int& y2) const
  {
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, fCanvas->Width());
    y2 = std::min(y2, fCanvas->Height());
    return x1 < x2 && y1 < y2;
  }

  // Keeps the part of the canvas (and its alpha) that a frame is about to cover, for a frame
  // disposed of by restoring what was there: only that part can change before the restore,
  // so a long animation on a large screen does not copy the whole canvas for every frame.
  void SaveArea(int left, int top, int width, int height)
  {
    TSavedArea& s = fSaved;
    s = {};
    s.Valid = true;
    s.X1 = left, s.Y1 = top, s.X2 = left + width, s.Y2 = top + height;
    if (!Clip(s.X1, s.Y1, s.X2, s.Y2)) {
      s.X2 = s.X1;
      return;
    }
    const size_t w = size_t(s.X2 - s.X1);
    const TLuBitmap* alpha = fCanvas->ExistingAlphaChannel();
    s.Color.resize(w * 3 * size_t(s.Y2 - s.Y1));
    if (alpha) s.Alpha.resize(w * size_t(s.Y2 - s.Y1));
    for (int y = s.Y1; y < s.Y2; ++y) {
      const size_t row = size_t(y - s.Y1);
      std::memcpy(&s.Color[row * w * 3], fCanvas->Scanline(y) + size_t(s.X1) * 3, w * 3);
      if (alpha) std::memcpy(&s.Alpha[row * w], alpha->Scanline(y) + s.X1, w);
    }
  }

  void RestoreArea()
  {
    const TSavedArea& s = fSaved;
    const size_t w = size_t(s.X2 - s.X1);
    TLuBitmap* alpha = fCanvas->ExistingAlphaChannel();
    for (int y = s.Y1; y < s.Y2 && w > 0; ++y) {
      const size_t row = size_t(y - s.Y1);
      std::memcpy(fCanvas->Scanline(y) + size_t(s.X1) * 3, &s.Color[row * w * 3], w * 3);
      if (alpha && !s.Alpha.empty()) std::memcpy(alpha->Scanline(y) + s.X1, &s.Alpha[row * w], w);
    }
  }

  void ClearToBackground(int x1, int y1, int x2, int y2)
  {
    if (!Clip(x1, y1, x2, y2)) return;
    TLuBitmap* alpha = fCanvas->AlphaChannel();
    if (alpha->IsEmpty()) return;
    for (int y = y1; y < y2; ++y) {
      auto* p = reinterpret_cast<TRGB*>(fCanvas->Scanline(y));
      std::fill(p + x1, p + x2, fBackground);
      std::memset(alpha->Scanline(y) + x1, 0, size_t(x2 - x1));
    }
    alpha->SetFull(false);
  }

  // Draws the frame over the canvas through its mask; the frame's opaque pixels make the
  // canvas opaque.
  void Blit(const TLuBitmap& frame, const TLuMask* mask, int left, int top)
  {
    int x1 = left, y1 = top, x2 = left + frame.Width(), y2 = top + frame.Height();
    if (!Clip(x1, y1, x2, y2)) return;
    TLuBitmap* alpha = fCanvas->ExistingAlphaChannel();
    const TLuPixelFormat format = frame.PixelFormat();
    const TLuArrayOfTRGB& palette = frame.PaletteArray();
    for (int y = y1; y < y2; ++y) {
      const uint8_t* src = frame.Scanline(y - top);
      const uint8_t* m = mask ? mask->Scanline(y - top) : nullptr;
      auto* dst = reinterpret_cast<TRGB*>(fCanvas->Scanline(y));
      uint8_t* da = alpha ? alpha->Scanline(y) : nullptr;
      for (int x = x1; x < x2; ++x) {
        const int fx = x - left;
        const int a = m ? m[fx] : 255;
        if (a == 0) continue;
        TRGB c;
        if (format == lu24RGB) {
          c = reinterpret_cast<const TRGB*>(src)[fx];
        } else if (format == lu8p) {
          c = palette.empty() ? TRGB{} : palette[std::min<size_t>(src[fx], palette.size() - 1)];
        } else {
          const uint8_t v = (src[fx >> 3] >> (7 - (fx & 7))) & 1 ? 255 : 0;
          c = LuRGB(v, v, v);
        }
        if (a == 255) {
          dst[x] = c;
        } else {
          auto mix = [a](uint8_t f, uint8_t b) { return uint8_t((f * a + b * (255 - a) + 127) / 255); };
          dst[x] = LuRGB(mix(c.r, dst[x].r), mix(c.g, dst[x].g), mix(c.b, dst[x].b));
        }
        if (da) da[x] = uint8_t(a + (da[x] * (255 - a) + 127) / 255);
      }
    }
  }

  int fScreenWidth, fScreenHeight;
  TRGB fBackground;
  TIOParams& fParams;
  int64_t fMaxPixels;
  std::unique_ptr<TLuBitmap> fCanvas;
  // What a frame disposed of by restoring covered: its clipped rectangle, colour and alpha rows.
  struct TSavedArea {
    bool Valid = false;
    int X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    std::vector<uint8_t> Color, Alpha;
  };
  TSavedArea fSaved;
  bool fHasPrevious = false;
  int fPreviousDisposal = 0;
  int fPrevious[4] = {0, 0, 0, 0};  // left, top, right, bottom (exclusive)
};

// Moves Source's pixels into Target and gives Target Source's alpha (none when it is opaque).
void DeliverTo(TLuBitmap& target, TLuBitmap& source, const TLuMask* mask)
{
  target.RemoveAlphaChannel(false);
  std::unique_ptr<TLuBitmap> alpha;
  if (TLuBitmap* a = source.ExistingAlphaChannel()) alpha = std::make_unique<TLuBitmap>(*a);
  target.AssignImage(&source, true);
  if (mask) SetAlphaFromMask(target, *mask);
  if (alpha && alpha->Width() == target.Width() && alpha->Height() == target.Height() && !alpha->CheckFull()) {
    TLuBitmap* dst = target.AlphaChannel();
    for (int y = 0; y < target.Height(); ++y) std::memcpy(dst->Scanline(y), alpha->Scanline(y), size_t(target.Width()));
    dst->SetFull(false);
    target.SetFull(false);
  }
}

}  // namespace

void DecodeGifFrame(TLuStream& stream, TLuBitmap& bitmap, int& imageCount, TProgressRec& progress, TIOParams& params,
                    const TLuGifFrameOptions& options)
{
  imageCount = 0;
  if (options.AlphaMask) options.AlphaMask->reset();
  if (!progress.Report(0)) return;
  TGifFile file(stream, params, progress);
  try {
    if (!file.ReadScreen()) return;
    const int wanted = params.GIF_ImageIndex;
    bool found = false;
    TGifFrameInfo frame;
    while (file.NextFrame(frame)) {
      if (!found && file.Count() - 1 == wanted) {
        found = true;
        file.ReadFrame(frame, bitmap, options, true);
      } else {
        file.SkipFrameData();
      }
    }
    if (!found && !options.SkipPixels) progress.Abort();
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
  imageCount = params.ImageCount = file.Count();
  if (!progress.Aborted()) progress.Report(100);
}

int ComposeGifFrames(TLuStream& stream, TLuBitmap& target, TProgressRec& progress, TIOParams& params)
{
  const int wanted = params.GIF_ImageIndex;
  params.ImageCount = 0;
  if (params.GIF_SingleFrame) {
    int count = 0;
    std::unique_ptr<TLuMask> mask;
    DecodeGifFrame(stream, target, count, progress, params, {.AlphaMask = &mask});
    if (mask) SetAlphaFromMask(target, *mask);
    return progress.Aborted() ? 0 : count;
  }
  if (!progress.Report(0)) return 0;
  if (wanted < 0) {
    progress.Abort();
    return 0;
  }
  TGifFile file(stream, params, progress);
  std::unique_ptr<TGifCanvas> canvas;
  // The first frame waits until a second descriptor shows that the file is an animation.
  std::unique_ptr<TLuBitmap> first;
  std::unique_ptr<TLuMask> firstMask;
  TGifFrameInfo firstInfo;
  TLuPixelFormat richest = luNull;
  try {
    if (!file.ReadScreen()) return 0;
    // As for a frame: each code (three bits at least) stands for at most a full dictionary string.
    const int64_t maxPixels = (std::max<int64_t>(stream.Size(), 0) * 8 / 3 + 1) * kMaxCodes;
    canvas = std::make_unique<TGifCanvas>(params.GIF_ScreenWidth, params.GIF_ScreenHeight, params.GIF_BackgroundColor,
                                          params, maxPixels);
    auto draw = [&](const TLuBitmap& frame, const TLuMask* mask, const TGifFrameInfo& info) {
      if (!frame.IsEmpty() && !canvas->Draw(frame, mask, info)) progress.Abort();
    };
    TGifFrameInfo info;
    while (file.NextFrame(info)) {
      const int i = file.Count() - 1;
      if (i == 1 && first) {
        draw(*first, firstMask.get(), firstInfo);
        first.reset();
        firstMask.reset();
      }
      if (i > wanted) {
        file.SkipFrameData();
        continue;
      }
      auto frame = std::make_unique<TLuBitmap>();
      std::unique_ptr<TLuMask> mask;
      file.ReadFrame(info, *frame, {.AlphaMask = &mask}, false);
      if (!frame->IsEmpty()) richest = std::max(richest, frame->PixelFormat());
      if (i == 0) {
        first = std::move(frame);
        firstMask = std::move(mask);
        firstInfo = info;
      } else {
        draw(*frame, mask.get(), info);
      }
      if (!progress.Aborted()) progress.Report(int(int64_t(i + 1) * 100 / (int64_t(wanted) + 1)));
    }
    params.ImageCount = file.Count();
    if (file.Count() == 0) {
      progress.Abort();
      return 0;
    }
    if (first) {
      // A single frame is delivered as it is.
      DeliverTo(target, *first, firstMask.get());
    } else if (TLuBitmap* result = canvas->Bitmap()) {
      DeliverTo(target, *result, nullptr);
      if (richest != luNull && richest != lu24RGB) target.SetPixelFormat(richest);
      params.Width = params.OriginalWidth = target.Width();
      params.Height = params.OriginalHeight = target.Height();
      params.GIF_Disposal = 2;
      params.GIF_FrameLeft = params.GIF_FrameTop = 0;
    }
  } catch (const std::bad_alloc&) {
    progress.Abort();
  }
  params.ImageCount = file.Count();
  if (progress.Aborted()) return 0;
  progress.Report(100);
  return file.Count();
}

}  // namespace lumora
