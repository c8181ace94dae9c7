#include "io/png/LuPngReader.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "io/LuInputProfile.h"
#include "io/LuImageSize.h"
#include "io/png/LuNativePng.h"
#include "io/LuExif.h"

namespace lumora {

namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// Metadata chunks larger than this are skipped, and the compressed ones of a file together
// inflate to this much at most: no real profile or text comes near, and a hostile file (a few
// hundred kilobytes of text chunks inflate to gigabytes) must not make the reader allocate or
// work at will.
constexpr uint32_t kMaxMetadataChunk = 64u << 20;
constexpr size_t kMaxInflated = 64u << 20;
constexpr size_t kPixelDataPiece = 4096;
// Deflate turns one byte into at most 1032: the pixel data a file of N bytes can hold.
constexpr int64_t kMaxDeflateRatio = 1032;

uint32_t BE32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

std::string Latin1ToUtf8(const uint8_t* s, size_t n)
{
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Inflates a zlib stream, refusing output beyond Budget; what it inflated, kept or not, is
// taken from Budget.
bool Inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t& budget)
{
  out.clear();
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  uint8_t chunk[16384];
  int ret = Z_OK;
  while (ret == Z_OK) {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    ret = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = sizeof chunk - zs.avail_out;
    if (produced > budget) {
      budget = 0;
      ret = Z_MEM_ERROR;
      break;
    }
    budget -= produced;
    out.insert(out.end(), chunk, chunk + produced);
    if (ret == Z_BUF_ERROR && produced > 0) ret = Z_OK;  // more output room was all it needed
  }
  inflateEnd(&zs);
  return ret == Z_STREAM_END;
}

int HexValue(char c)
{
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The raw-profile text form: "\n<name>\n<spaces><decimal length>\n<hex digits over lines>".
bool DecodeRawProfile(const std::string& text, std::vector<uint8_t>& out)
{
  size_t p = 0;
  while (p < text.size() && text[p] == '\n') ++p;
  while (p < text.size() && text[p] != '\n') ++p;  // the profile name
  while (p < text.size() && (text[p] == '\n' || text[p] == ' ')) ++p;
  size_t length = 0;
  bool digits = false;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
    digits = true;
    length = length * 10 + size_t(text[p] - '0');
    if (length > text.size()) return false;  // cannot be backed by the hex digits
  }
  if (!digits) return false;
  out.clear();
  out.reserve(length);
  int high = -1;
  for (; p < text.size() && out.size() < length; ++p) {
    const int v = HexValue(text[p]);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out.size() == length;
}

void HandleText(const std::string& key, const std::string& value, TIOParams& params)
{
  std::vector<uint8_t> raw;
  if (key == "Raw profile type exif") {
    if (DecodeRawProfile(value, raw)) LuStoreExif(params, raw.data(), raw.size());
  } else if (key == "XML:com.adobe.xmp") {
    params.XMP_Info = value;
  } else if (key == "Raw profile type xmp") {
    if (DecodeRawProfile(value, raw)) params.XMP_Info.assign(raw.begin(), raw.end());
  } else {
    params.TextFields.emplace_back(key, value);
  }
}

// One metadata chunk of the pre-scan.
void HandleChunk(const uint8_t* type, const std::vector<uint8_t>& d, TIOParams& params, size_t& budget)
{
  const size_t n = d.size();
  if (n == 0) return;
  const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(d.data(), 0, n));
  const size_t keyLen = zero ? static_cast<size_t>(zero - d.data()) : n;
  std::vector<uint8_t> inflated;
  if (std::memcmp(type, "eXIf", 4) == 0) {
    LuStoreExif(params, d.data(), n);
  } else if (std::memcmp(type, "tEXt", 4) == 0) {
    if (!zero) return;
    HandleText(Latin1ToUtf8(d.data(), keyLen), Latin1ToUtf8(d.data() + keyLen + 1, n - keyLen - 1), params);
  } else if (std::memcmp(type, "zTXt", 4) == 0) {
    // keyword, 0, method, compressed text
    if (!zero || keyLen + 2 > n || d[keyLen + 1] != 0) return;
    if (!Inflate(d.data() + keyLen + 2, n - keyLen - 2, inflated, budget)) return;
    HandleText(Latin1ToUtf8(d.data(), keyLen), Latin1ToUtf8(inflated.data(), inflated.size()), params);
  } else if (std::memcmp(type, "iTXt", 4) == 0) {
    // keyword, 0, compression flag, method, language, 0, translated keyword, 0, UTF-8 text
    size_t p = keyLen + 3;
    if (!zero || p > n) return;
    const bool compressed = d[keyLen + 1] != 0;
    for (int field = 0; field < 2; ++field) {
      const auto* z = static_cast<const uint8_t*>(p < n ? std::memchr(d.data() + p, 0, n - p) : nullptr);
      if (!z) return;
      p = static_cast<size_t>(z - d.data()) + 1;
    }
    std::string text;
    if (compressed) {
      if (d[keyLen + 2] != 0 || !Inflate(d.data() + p, n - p, inflated, budget)) return;
      text.assign(inflated.begin(), inflated.end());
    } else {
      text.assign(d.begin() + static_cast<ptrdiff_t>(p), d.end());
    }
    HandleText(Latin1ToUtf8(d.data(), keyLen), text, params);
  } else if (std::memcmp(type, "iCCP", 4) == 0) {
    // profile name, 0, method, compressed profile
    if (!zero || keyLen + 2 > n || d[keyLen + 1] != 0) return;
    if (!Inflate(d.data() + keyLen + 2, n - keyLen - 2, inflated, budget)) return;
    params.InputICCProfile.Data = std::move(inflated);
    params.InputICCProfile.Applied = false;
  }
}

// Walks the chunks before libpng sees the stream and collects the metadata libpng does not
// hand out. The stream position is restored; a damaged chunk is skipped.
void ScanMetadata(TLuStream& s, TIOParams& params)
{
  const int64_t start = s.Position();
  try {
    uint8_t sig[8];
    if (s.ReadExact(sig, 8) && std::memcmp(sig, kSignature, 8) == 0) {
      const int64_t size = s.Size();
      int64_t pos = start + 8;
      size_t budget = kMaxInflated;
      for (;;) {
        uint8_t h[8];
        if (s.Seek(pos, luSeekBegin) != pos || !s.ReadExact(h, 8)) break;
        const uint32_t len = BE32(h);
        if (len > 0x7FFFFFFFu || std::memcmp(h + 4, "IEND", 4) == 0) break;
        const bool wanted = std::memcmp(h + 4, "eXIf", 4) == 0 || std::memcmp(h + 4, "tEXt", 4) == 0 ||
                            std::memcmp(h + 4, "zTXt", 4) == 0 || std::memcmp(h + 4, "iTXt", 4) == 0 ||
                            std::memcmp(h + 4, "iCCP", 4) == 0;
        if (wanted && len <= kMaxMetadataChunk && len <= size - (pos + 8)) {
          std::vector<uint8_t> data(len);
          if (s.ReadExact(data.data(), len)) {
            try {
              HandleChunk(h + 4, data, params, budget);
            } catch (const std::exception&) {
              // a chunk that cannot be taken is left out
            }
          }
        }
        pos += 12 + int64_t(len);
      }
    }
  } catch (const std::exception&) {
  }
  s.Seek(start, luSeekBegin);
}

struct TFreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using TBuffer = std::unique_ptr<uint8_t, TFreeDeleter>;

TBuffer ZeroedBuffer(size_t size) { return TBuffer(static_cast<uint8_t*>(std::calloc(size ? size : 1, 1))); }

TRGB BackgroundOf(const png_color_16& c, int depth, int colorType)
{
  if (depth == 16) return LuRGB(uint8_t(c.red >> 8), uint8_t(c.green >> 8), uint8_t(c.blue >> 8));
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) {
    const int m = (1 << depth) - 1;
    const int g = std::min<int>(c.gray, m);
    const uint8_t v = uint8_t((g * 255 + m / 2) / m);
    return LuRGB(v, v, v);
  }
  return LuRGB(uint8_t(c.red & 0xFF), uint8_t(c.green & 0xFF), uint8_t(c.blue & 0xFF));
}

enum class TOutcome { Done, LibraryError, Failed };

// The libpng part of the reader, by phase: header (text and background), parameters (the
// transforms and the record's fields), target (the bitmap and libpng's row buffer), rows.
class TPngRead {
public:
  TPngRead(TLuNativePngR& r, TLuStream& stream, TLuBitmap& bitmap, TIOParams& params, TLuPngParams& png,
           TProgressRec& progress)
      : r(r), fStream(stream), fBitmap(bitmap), fParams(params), fPng(png), fProgress(progress)
  {
  }

  // After a library error, whether the pixel data was complete (then only the part after it
  // was missing or damaged), and the rows read.
  bool AllRowsRead = false;
  int64_t Rows = 0;
  // Whether the file stores grey samples (with or without alpha).
  bool GreyPixels() const { return (fColorType & PNG_COLOR_MASK_COLOR) == 0; }

  TOutcome Run(bool preview)
  {
    if (!r.Create(LuReadStreamNoThrow, &fStream)) return TOutcome::Failed;
    // libpng fails a read that the stream cannot fill whole, so the pixel data is asked for in
    // small pieces: a file that ends early loses at most one piece of the rows it carries.
    if (!r.SetCompressionBufferSize(kPixelDataPiece)) return TOutcome::Failed;
    if (!Header() || !Transforms()) return TOutcome::LibraryError;
    Parameters();
    if (preview) return TOutcome::Done;
    if (const TOutcome target = Target(); target != TOutcome::Done) return target;
    if (const TOutcome rows = ReadRows(); rows != TOutcome::Done) return rows;
    AllRowsRead = true;
    const bool endRead = r.ReadEnd();
    FinishAlpha();
    return endRead ? TOutcome::Done : TOutcome::LibraryError;
  }

private:
  TLuNativePngR& r;
  TLuStream& fStream;
  TLuBitmap& fBitmap;
  TIOParams& fParams;
  TLuPngParams& fPng;
  TProgressRec& fProgress;

  uint32_t fWidth = 0, fHeight = 0;
  int fDepth = 0, fColorType = 0;
  bool fPalette = false, fGray = false, fNative = false;
  int fPasses = 0;
  TLuPixelFormat fFormat = lu24RGB;
  std::vector<uint8_t> fTrns;  // the transparency of native palette images
  // Where libpng's rows go when they do not go straight into the bitmap.
  TBuffer fBuffer;
  TLuBitmap* fAlpha = nullptr;
  bool fFourChannels = false, fOneBitPalette = false;
  size_t fPackedLen = 0;

  bool Header()
  {
    int interlace = 0;
    if (!r.ReadInfo() || !r.GetIHDR(fWidth, fHeight, fDepth, fColorType, interlace)) return false;
    fPng.PNG_TextKeywords.clear();
    fPng.PNG_TextContents.clear();
    png_textp text = nullptr;
    const int textCount = r.GetText(text);
    for (int i = 0; i < textCount; ++i) {
      const png_text& t = text[i];
      const auto* key = reinterpret_cast<const uint8_t*>(t.key ? t.key : "");
      fPng.PNG_TextKeywords.push_back(Latin1ToUtf8(key, std::strlen(t.key ? t.key : "")));
      const auto* body = reinterpret_cast<const uint8_t*>(t.text ? t.text : "");
      const bool utf8 = t.compression >= PNG_ITXT_COMPRESSION_NONE;
      const size_t len = t.text ? (utf8 ? t.itxt_length : t.text_length) : 0;
      fPng.PNG_TextContents.push_back(utf8 ? std::string(reinterpret_cast<const char*>(body), len)
                                           : Latin1ToUtf8(body, len));
    }
    png_color_16p background = nullptr;
    if (r.GetBKGD(background)) fPng.PNG_BackgroundColor = BackgroundOf(*background, fDepth, fColorType);
    return true;
  }

  // What libpng is to deliver: the stored samples for native formats, else 8-bit BGR rows.
  bool Transforms()
  {
    fPalette = fColorType == PNG_COLOR_TYPE_PALETTE;
    fGray = fColorType == PNG_COLOR_TYPE_GRAY;
    const int depth = fDepth;
    fNative = fParams.NativePixelFormat && (depth == 8 || depth == 16) && (fPalette || fGray);
    bool ok = true;
    if (fNative) {
      if (depth == 16) ok = r.SetSwap();
    } else {
      if (fPalette && depth >= 2) ok = ok && r.SetExpand();
      if (fGray && depth >= 2 && depth <= 7) ok = ok && r.SetExpand();
      if (depth == 16) ok = ok && r.SetStrip16();
      if (depth >= 2 && depth <= 7) ok = ok && r.SetPacking();
      if ((fGray || fColorType == PNG_COLOR_TYPE_GRAY_ALPHA) && depth > 1) ok = ok && r.SetGrayToRGB();
      if (depth > 1) ok = ok && r.SetBGR() && r.SetTRNSToAlpha();
    }
    fPasses = ok ? r.SetInterlaceHandling() : 0;
    return fPasses > 0 && r.ReadUpdateInfo();
  }

  void Parameters()
  {
    fParams.ImageCount = 1;
    fParams.Width = fParams.OriginalWidth = static_cast<int>(fWidth);
    fParams.Height = fParams.OriginalHeight = static_cast<int>(fHeight);
    fParams.BitsPerSample = fPalette ? 8 : fDepth;
    switch (fColorType) {
      case PNG_COLOR_TYPE_RGB: fParams.SamplesPerPixel = 3; break;
      case PNG_COLOR_TYPE_GRAY_ALPHA: fParams.SamplesPerPixel = 2; break;
      case PNG_COLOR_TYPE_RGB_ALPHA: fParams.SamplesPerPixel = 4; break;
      default: fParams.SamplesPerPixel = 1; break;
    }
    fParams.SetResolution(r.GetXPixelsPerMeter() * 0.0254, r.GetYPixelsPerMeter() * 0.0254);
    fParams.ColorMap.clear();
    if (fPalette) {
      png_colorp plte = nullptr;
      int count = 0;
      if (r.GetPLTE(plte, count))
        for (int i = 0; i < count && i < 256; ++i)
          fParams.ColorMap.push_back(LuRGB(plte[i].red, plte[i].green, plte[i].blue));
    }
    fPng.PNG_IsInterlaced = r.GetInterlaceType() != PNG_INTERLACE_NONE;
  }

  TOutcome Target()
  {
    if (fGray && fDepth == 1)
      fFormat = lu1g;
    else if (fNative)
      fFormat = fPalette ? lu8p : fDepth == 8 ? lu8g : lu16g;
    // The filtered rows (a filter byte each) must fit what the file's deflate data can expand to.
    const int fileChannels = fColorType == PNG_COLOR_TYPE_RGB          ? 3
                             : fColorType == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                             : fColorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                       : 1;
    const double filtered = (double(fWidth) * fileChannels * fDepth / 8 + 1) * double(fHeight);
    const double holdable = double(kMaxDeflateRatio) * double(std::max<int64_t>(fStream.Size(), 1));
    const int64_t maxPixels =
        filtered > holdable ? int64_t(double(fWidth) * double(fHeight) * (holdable / filtered)) : -1;
    if (!LuAllocateImage(fBitmap, fWidth, fHeight, fFormat, fParams, maxPixels)) return TOutcome::Failed;
    if (fFormat == lu8p) {
      TLuArrayOfTRGB pal(256);
      std::copy(fParams.ColorMap.begin(), fParams.ColorMap.end(), pal.begin());
      fBitmap.SetPaletteArray(pal);
      // Taken now while libpng is surely in a sound state.
      png_bytep alpha = nullptr;
      int count = 0;
      if (r.GetTRNS(alpha, count)) fTrns.assign(alpha, alpha + std::min(count, 256));
    }

    // Each buffer must be at least as long as the rows libpng writes.
    const int w = static_cast<int>(fWidth), h = static_cast<int>(fHeight);
    fFourChannels = r.GetChannels() == 4;
    const size_t rowBytes = r.GetRowBytes();
    fOneBitPalette = fPalette && fDepth == 1;
    fPackedLen = static_cast<size_t>(w) / 8 + 1;
    if (fFourChannels) {
      if (fBitmap.IsAlphaChannel() || fBitmap.ChannelRole() != luRoleImage)
        throw ELuException("Cannot load PNG into alpha channel");
      if (rowBytes != static_cast<size_t>(w) * 4) return TOutcome::Failed;
      fAlpha = fBitmap.AlphaChannel();
      fBuffer = ZeroedBuffer(rowBytes);
    } else if (fOneBitPalette) {
      if (rowBytes > fPackedLen) return TOutcome::Failed;
      // Interlaced rows are assembled over the passes, so each row keeps its own packed copy.
      fBuffer = ZeroedBuffer(fPasses > 1 ? fPackedLen * static_cast<size_t>(h) : fPackedLen);
    } else if (rowBytes > static_cast<size_t>(fBitmap.RowLen())) {
      return TOutcome::Failed;
    }
    if ((fFourChannels || fOneBitPalette) && !fBuffer) return TOutcome::Failed;
    return TOutcome::Done;
  }

  TOutcome ReadRows()
  {
    const int w = static_cast<int>(fWidth), h = static_cast<int>(fHeight);
    const bool interlaced = fPasses > 1;
    const TRGB clearColor = fParams.ColorMap.empty() ? TRGB{} : fParams.ColorMap[0];
    const TRGB setColor = fParams.ColorMap.size() > 1 ? fParams.ColorMap[1] : clearColor;
    const double step = 100.0 / (double(h) * fPasses);
    fProgress.val = fProgress.tot = 0;
    for (int pass = 0; pass < fPasses; ++pass) {
      for (int y = 0; y < h; ++y) {
        if (fFourChannels) {
          uint8_t* buf = fBuffer.get();
          TRGB* dst = reinterpret_cast<TRGB*>(fBitmap.Scanline(y));
          uint8_t* a = fAlpha->Scanline(y);
          if (interlaced) {
            // libpng adds this pass's pixels to the row it is given: hand it the row so far.
            for (int x = 0; x < w; ++x) {
              buf[4 * x] = dst[x].b;
              buf[4 * x + 1] = dst[x].g;
              buf[4 * x + 2] = dst[x].r;
              buf[4 * x + 3] = a[x];
            }
          }
          if (!r.ReadRow(buf)) return TOutcome::LibraryError;
          for (int x = 0; x < w; ++x) {
            dst[x] = LuRGB(buf[4 * x + 2], buf[4 * x + 1], buf[4 * x]);
            a[x] = buf[4 * x + 3];
          }
        } else if (fOneBitPalette) {
          uint8_t* packed = fBuffer.get() + (interlaced ? fPackedLen * static_cast<size_t>(y) : 0);
          if (!r.ReadRow(packed)) return TOutcome::LibraryError;
          TRGB* dst = reinterpret_cast<TRGB*>(fBitmap.Scanline(y));
          for (int x = 0; x < w; ++x) dst[x] = (packed[x >> 3] >> (7 - (x & 7))) & 1 ? setColor : clearColor;
        } else {
          if (!r.ReadRow(fBitmap.Scanline(y))) return TOutcome::LibraryError;
        }
        ++Rows;
        if (!fProgress.Report(static_cast<int>(LuRound(double(Rows) * step)))) return TOutcome::Failed;
      }
      if (fProgress.Aborted()) return TOutcome::Failed;
    }
    return TOutcome::Done;
  }

  // The palette transparency becomes the alpha channel; a channel that is all opaque says so.
  void FinishAlpha()
  {
    if (fFormat == lu8p && !fTrns.empty()) {
      TLuBitmap* a = fBitmap.AlphaChannel();
      const int w = static_cast<int>(fWidth), h = static_cast<int>(fHeight);
      for (int y = 0; y < h; ++y) {
        const uint8_t* src = fBitmap.Scanline(y);
        uint8_t* dst = a->Scanline(y);
        for (int x = 0; x < w; ++x) dst[x] = src[x] < fTrns.size() ? fTrns[src[x]] : 255;
      }
      fAlpha = a;
    }
    if (fAlpha) fAlpha->CheckFull();
  }
};

}  // namespace

void DecodePng(TLuStream& stream, TLuBitmap& bitmap, TIOParams& params, TLuPngParams& png, bool preview,
               TProgressRec& progress)
{
  ScanMetadata(stream, params);
  TOutcome outcome;
  bool grey = false;
  {
    TLuNativePngR reader;
    TPngRead read(reader, stream, bitmap, params, png, progress);
    outcome = read.Run(preview);
    // A library error after the last row (a missing or damaged end) keeps the image; so does
    // the tolerated error, which only says that the pixel data carried surplus bytes.
    if (outcome == TOutcome::LibraryError && (read.AllRowsRead || reader.ToleratedError())) outcome = TOutcome::Done;
    // Pixel data that ends or breaks inside the rows fails the load; the rows before it stay.
    if (outcome == TOutcome::LibraryError && read.Rows > 0) params.LoadIncomplete = true;
    grey = read.GreyPixels();
  }
  if (outcome != TOutcome::Done) {
    progress.Abort();
    return;
  }
  // Native pixel formats keep the stored samples: their profile is only attached.
  if (!preview) LuApplyInputProfile(bitmap, params, !params.NativePixelFormat, grey);
}

}  // namespace lumora
