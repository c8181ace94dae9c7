#include "io/bmp/LuBmpReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/LuImageSize.h"

namespace lumora {

namespace {

constexpr uint16_t kSignature = 0x4D42;  // "BM"
constexpr uint32_t kRle8 = 1, kRle4 = 2, kBitFields = 3;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// A bit-field mask: its lowest set bit and the length of the run of set bits starting there.
struct TField {
  uint32_t Mask = 0;
  int Shift = 0;
  int Length = 0;
};

TField Field(uint32_t mask)
{
  TField f;
  f.Mask = mask;
  if (mask == 0) return f;
  f.Shift = __builtin_ctz(mask);
  const uint32_t run = mask >> f.Shift;
  f.Length = run == 0xFFFFFFFFu ? 32 : __builtin_ctz(~run);
  return f;
}

// Shift right by S bits, left for a negative S; shifts of 64 or more give 0.
uint64_t ShiftBy(uint64_t v, int s)
{
  if (s >= 64 || s <= -64) return 0;
  return s >= 0 ? v >> s : v << -s;
}

// A channel of a 32-bit pixel scaled to 8 bits.
uint8_t Channel32(uint32_t pixel, const TField& f)
{
  if (f.Mask == 0) return 0;
  uint64_t v = (pixel & f.Mask) >> f.Shift;
  v = f.Length > 8 ? v >> (f.Length - 8) : v << (8 - f.Length);
  return static_cast<uint8_t>(std::min<uint64_t>(v, 255));
}

class TBmpDecoder {
public:
  TBmpDecoder(TLuStream& s, TLuBitmap& b, TProgressRec& progress, TIOParams& params, const TLuBmpDecodeOptions& options)
      : fStream(s), fBitmap(b), fExpectedSize(options.ExpectedSize), fSuppressAlpha(options.SuppressAlpha),
        fAlphaOut(options.AlphaMask), fNoFileHeader(options.NoFileHeader), fInfoOnly(options.InfoOnly),
        fProgress(progress), fParams(params)
  {
  }

  void Run()
  {
    if (!ReadHeaders()) return Fail();
    if (fProgress.Aborted()) return;
    if (fBits > 32) return Fail();
    FillParams();
    if (fDataOffset != 0 && fStream.Position() != fStart + fDataOffset) fStream.Seek(fStart + fDataOffset, luSeekBegin);
    fCompressedLength = fExpectedSize > 0 ? fExpectedSize + fStart - fStream.Position() : fImageSize;
    if (fInfoOnly || fWidth == 0 || fHeight == 0) return;
    if (!Decodable()) return Fail();
    if (!LuAllocateImage(fBitmap, fWidth, fHeight, TargetFormat(), fParams, MaxPixels())) return Fail();
    if (fBitmap.PixelFormat() == lu8p) SetImagePalette();
    fPer1 = 100.0 / static_cast<double>(fHeight);
    fRowSize = ((fWidth * fBits + 31) / 32) * 4;
    DecodePixels();
  }

private:
  void Fail() { fProgress.Abort(); }

  // ---- headers

  bool ReadHeaders()
  {
    fStart = fStream.Position();
    uint16_t signature = kSignature;
    // Without a file header the bitmap is taken to fill the rest of the stream.
    int64_t fileSize = fStream.Size() - fStart;
    if (!fNoFileHeader) {
      uint8_t fh[14];
      if (!fStream.ReadExact(fh, sizeof fh)) return false;
      signature = U16(fh);
      fileSize = U32(fh + 2);
      fDataOffset = U32(fh + 10);
    }
    if (fileSize > 0 && fExpectedSize < 1) fExpectedSize = fileSize;
    if (signature != kSignature) return false;

    uint8_t sizeField[4];
    if (!fStream.ReadExact(sizeField, 4)) return false;
    const uint32_t headerSize = U32(sizeField);
    if (headerSize > static_cast<uint64_t>(fStream.Size())) return false;
    fStream.Seek(-4, luSeekCurrent);
    fParams.ColorMap.clear();

    int32_t height = 0;
    if (headerSize == 12) {
      uint8_t h[12];
      if (!fStream.ReadExact(h, sizeof h)) return false;
      fParams.BMP_HeaderKind = 2;
      fWidth = U16(h + 4);
      height = U16(h + 6);
      fBits = U16(h + 10);
      if (fBits <= 8) {
        const size_t count = size_t(1) << fBits;
        std::vector<uint8_t> pal(count * 3);
        if (!fStream.ReadExact(pal.data(), static_cast<int64_t>(pal.size()))) return false;
        for (size_t i = 0; i < count && i < 256; ++i)
          fParams.ColorMap.push_back(LuRGB(pal[3 * i + 2], pal[3 * i + 1], pal[3 * i]));
      }
    } else if (headerSize == 56 || headerSize == 108 || headerSize == 124) {
      std::vector<uint8_t> h(headerSize);
      if (!fStream.ReadExact(h.data(), headerSize)) return false;
      fParams.BMP_HeaderKind = headerSize == 56 ? 4 : headerSize == 108 ? 5 : 6;
      InfoFields(h.data(), height);
      ReadPalette();
      if (fCompression == kBitFields) {
        fRed = U32(&h[40]);
        fGreen = U32(&h[44]);
        fBlue = U32(&h[48]);
        fAlpha = U32(&h[52]);
      }
    } else {
      uint8_t h[64] = {};
      const uint32_t n = std::min<uint32_t>(64, headerSize);
      if (!fStream.ReadExact(h, n)) return false;
      if (headerSize > 64) fStream.Seek(headerSize - 64, luSeekCurrent);
      fParams.BMP_HeaderKind = headerSize == 64 ? 3 : headerSize == 40 ? 1 : 0;
      InfoFields(h, height);
      ReadPalette();
      if (fCompression == kBitFields && (fBits == 16 || fBits == 32)) {
        uint8_t m[12];
        if (!fStream.ReadExact(m, sizeof m)) return false;
        fRed = U32(m);
        fGreen = U32(m + 4);
        fBlue = U32(m + 8);
        fAlpha = 0;
        if (fBits == 32) {
          // These files carry no alpha: the fourth byte is padding.
          fSuppressAlpha = true;
          fIgnoreNative = true;
        }
      }
    }
    fTopDown = height < 0;
    fHeight = height < 0 ? -static_cast<int64_t>(height) : height;
    // A height of -2^31 has no positive counterpart an image could have.
    return fHeight <= INT32_MAX;
  }

  // The fields shared by the 40-byte and longer headers.
  void InfoFields(const uint8_t* h, int32_t& height)
  {
    fWidth = I32(h + 4);
    height = I32(h + 8);
    fBits = U16(h + 14);
    fCompression = U32(h + 16);
    fImageSize = U32(h + 20);
    fPpmX = I32(h + 24);
    fPpmY = I32(h + 28);
    fColorsUsed = U32(h + 32);
  }

  void ReadPalette()
  {
    uint32_t count = fColorsUsed > 256 ? 0 : fColorsUsed;
    if (count == 0 && fBits <= 8) count = 1u << fBits;
    if (count == 0 || fBits > 8) return;
    std::vector<uint8_t> pal(size_t(count) * 4);
    if (!fStream.ReadExact(pal.data(), static_cast<int64_t>(pal.size()))) return Fail();
    for (size_t i = 0; i < count; ++i) fParams.ColorMap.push_back(LuRGB(pal[4 * i + 2], pal[4 * i + 1], pal[4 * i]));
  }

  void FillParams()
  {
    fParams.ImageCount = 1;
    fParams.BMP_CompressionKind = (fCompression == kRle8 || fCompression == kRle4) ? 1 : 0;
    fParams.Width = fParams.OriginalWidth = static_cast<int>(fWidth);
    fParams.Height = fParams.OriginalHeight = static_cast<int>(fHeight);
    fParams.SetResolution(fPpmX * 0.0254, fPpmY * 0.0254);
    switch (fBits) {
      case 16:
        fParams.BitsPerSample = 5;
        fParams.SamplesPerPixel = 3;
        break;
      case 24:
        fParams.BitsPerSample = 8;
        fParams.SamplesPerPixel = 3;
        break;
      case 32:
        fParams.BitsPerSample = 8;
        fParams.SamplesPerPixel = 4;
        break;
      default:
        fParams.BitsPerSample = fBits;
        fParams.SamplesPerPixel = 1;
        break;
    }
    if (fCompression != kBitFields) {
      if (fBits == 16) {
        fRed = 0x7C00;
        fGreen = 0x03E0;
        fBlue = 0x001F;
      } else if (fBits == 32) {
        fRed = 0x00FF0000;
        fGreen = 0x0000FF00;
        fBlue = 0x000000FF;
        fAlpha = 0xFF000000;
      }
    }
    const auto& map = fParams.ColorMap;
    if (map.size() == 2) {
      const TRGB black{0, 0, 0}, white{255, 255, 255};
      fBlackWhite = map[0] == black && map[1] == white;
      fWhiteBlack = map[0] == white && map[1] == black;
    }
  }

  // Depth and compression pairs this reader decodes. Others (embedded JPEG or PNG data, 2-bit
  // rows, run-length data at a depth it does not fit) fail instead of giving a blank image.
  bool Decodable() const
  {
    switch (fBits) {
      case 1:
      case 24: return fCompression == 0;
      case 4: return fCompression == 0 || fCompression == kRle4;
      case 8: return fCompression == 0 || fCompression == kRle8;
      case 16:
      case 32: return fCompression == 0 || fCompression == kBitFields;
      default: return false;
    }
  }

  // The most pixels the data can describe. Run-length data reaches a row only through an
  // end-of-line (2 bytes, one row) or a delta (4 bytes, up to 255 rows), so its bytes bound the
  // rows; rows no code can reach would cost allocation and work for nothing. Uncompressed data
  // must hold at least 1/64 of its rows: a cut file keeps the rows it has, a header announcing
  // gigabytes over a few bytes is refused.
  int64_t MaxPixels() const
  {
    if (fCompression == kRle8 || fCompression == kRle4) {
      const int64_t bytes = fCompressedLength >= 1 ? fCompressedLength : fStream.Remaining();
      return (std::max<int64_t>(bytes, 0) * 64 + 1) * fWidth;
    }
    const int64_t rowSize = ((fWidth * fBits + 31) / 32) * 4;
    return (fStream.Remaining() / std::max<int64_t>(rowSize, 1) * 64 + 1) * fWidth;
  }

  bool Native() const { return fParams.NativePixelFormat && !fIgnoreNative; }
  bool AllGrayMasks() const { return fRed == 0xFFFFFFFF && fGreen == 0xFFFFFFFF && fBlue == 0xFFFFFFFF; }

  TLuPixelFormat TargetFormat() const
  {
    switch (fBits) {
      case 1: return (!Native() && fParams.ColorMap.size() == 2 && !fBlackWhite && !fWhiteBlack) ? lu24RGB : lu1g;
      case 4:
      case 8: return Native() ? lu8p : lu24RGB;
      case 16: return Native() && AllGrayMasks() ? lu16g : lu24RGB;
      case 32: return Native() ? lu32RGB : lu24RGB;
      default: return lu24RGB;
    }
  }

  void SetImagePalette()
  {
    const size_t length = fBits == 4 ? 16 : 256;
    TLuArrayOfTRGB palette(length);
    const size_t used = std::min(length, fParams.ColorMap.size());
    std::copy_n(fParams.ColorMap.begin(), used, palette.begin());
    fBitmap.SetPaletteArray(palette);
    fBitmap.SetPaletteUsed(static_cast<int>(used));
  }

  // ---- pixels

  void DecodePixels()
  {
    switch (fBits) {
      case 1:
        ReadRows([this](const uint8_t* row, int y) { Row1(row, y); });
        if (fWhiteBlack) InvertBits();
        break;
      case 4:
        if (fCompression == kRle4)
          DecodeRle(false);
        else
          ReadRows([this](const uint8_t* row, int y) { Row4(row, y); });
        break;
      case 8:
        if (fCompression == kRle8)
          DecodeRle(true);
        else
          ReadRows([this](const uint8_t* row, int y) { Row8(row, y); });
        break;
      case 16:
        Prepare16();
        ReadRows([this](const uint8_t* row, int y) { Row16(row, y); });
        break;
      case 24:
        // The file's pixels are the image's: read straight into the rows.
        ReadRows([](const uint8_t*, int) {}, fWidth * 3);
        break;
      case 32:
        Prepare32();
        ReadRows([this](const uint8_t* row, int y) { Row32(row, y); });
        FinishAlpha();
        break;
      default: break;
    }
  }

  int ImageRow(int64_t fileRow) const { return static_cast<int>(fTopDown ? fileRow : fHeight - 1 - fileRow); }

  // Reads the rows in file order and hands each to DecodeRow with its image row. With Direct
  // bytes, the first Direct bytes of every file row are read straight into the image row (they
  // are its pixels as stored) and only the rest goes through the row buffer.
  template <typename TRowFn>
  void ReadRows(TRowFn decodeRow, int64_t direct = 0)
  {
    // A row longer than what is left cannot be read; this also bounds the row buffer by the
    // stream's size whatever the header claims.
    if (fStream.Remaining() < fRowSize) return Fail();
    std::vector<uint8_t> row(static_cast<size_t>(fRowSize - direct));
    for (int64_t k = 0; k < fHeight; ++k) {
      if (!fProgress.Report(static_cast<int>(LuTrunc(fPer1 * static_cast<double>(k))))) return;
      const int y = ImageRow(k);
      const bool read = (direct == 0 || fStream.ReadExact(fBitmap.Scanline(y), direct)) &&
                        (row.empty() || fStream.ReadExact(row.data(), static_cast<int64_t>(row.size())));
      if (!read) {
        // The rows before the cut stay; the cut row itself is left blank.
        if (direct > 0) std::memset(fBitmap.Scanline(y), 0, static_cast<size_t>(direct));
        if (k > 0) fParams.LoadIncomplete = true;
        return Fail();
      }
      decodeRow(row.data(), y);
    }
  }

  void PutPalette(uint8_t* line, int64_t x, unsigned index) const
  {
    if (index < fParams.ColorMap.size()) reinterpret_cast<TRGB*>(line)[x] = fParams.ColorMap[index];
  }

  void Row1(const uint8_t* row, int y)
  {
    uint8_t* line = fBitmap.Scanline(y);
    if (fBitmap.PixelFormat() == lu1g) {
      std::memcpy(line, row, static_cast<size_t>(std::min<int64_t>(fRowSize, fBitmap.RowLen())));
      return;
    }
    const TRGB c0 = fParams.ColorMap[0], c1 = fParams.ColorMap[1];
    auto* dst = reinterpret_cast<TRGB*>(line);
    for (int64_t x = 0; x < fWidth; ++x) dst[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? c1 : c0;
  }

  void InvertBits()
  {
    for (int y = 0; y < fBitmap.Height(); ++y) {
      uint8_t* line = fBitmap.Scanline(y);
      for (int64_t i = 0; i < fBitmap.RowLen(); ++i) line[i] = static_cast<uint8_t>(~line[i]);
    }
  }

  void Row4(const uint8_t* row, int y)
  {
    uint8_t* line = fBitmap.Scanline(y);
    const bool native = fBitmap.PixelFormat() == lu8p;
    for (int64_t x = 0; x < fWidth; ++x) {
      const unsigned index = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
      if (native)
        line[x] = static_cast<uint8_t>(index);
      else
        PutPalette(line, x, index);
    }
  }

  void Row8(const uint8_t* row, int y)
  {
    uint8_t* line = fBitmap.Scanline(y);
    if (fBitmap.PixelFormat() == lu8p) {
      std::memcpy(line, row, static_cast<size_t>(fWidth));
      return;
    }
    for (int64_t x = 0; x < fWidth; ++x) PutPalette(line, x, row[x]);
  }

  void Prepare16()
  {
    const TField r = Field(fRed), g = Field(fGreen), b = Field(fBlue);
    fGray16 = r.Length == 32 || g.Length == 32 || b.Length == 32;
    fShiftR = r.Length + g.Length + b.Length - 8;
    fShiftG = g.Length + b.Length - 8;
    fShiftB = b.Length - 8;  // negative: to the left
  }

  void Row16(const uint8_t* row, int y)
  {
    uint8_t* line = fBitmap.Scanline(y);
    if (fBitmap.PixelFormat() == lu16g) {
      std::memcpy(line, row, static_cast<size_t>(fWidth) * 2);
      return;
    }
    auto* dst = reinterpret_cast<TRGB*>(line);
    for (int64_t x = 0; x < fWidth; ++x) {
      const uint32_t v = U16(row + 2 * x);
      if (fGray16) {
        const auto high = static_cast<uint8_t>(v >> 8);
        dst[x] = LuRGB(high, high, high);
      } else {
        dst[x].r = static_cast<uint8_t>(ShiftBy(v & fRed, fShiftR));
        dst[x].g = static_cast<uint8_t>(ShiftBy(v & fGreen, fShiftG));
        dst[x].b = static_cast<uint8_t>(ShiftBy((v & 0xFF) & (fBlue & 0xFF), fShiftB));
      }
    }
  }

  void Prepare32()
  {
    fStandard32 =
        fRed == 0x00FF0000 && fGreen == 0x0000FF00 && fBlue == 0x000000FF && (fAlpha == 0xFF000000 || fAlpha == 0);
    fFieldR = Field(fRed);
    fFieldG = Field(fGreen);
    fFieldB = Field(fBlue);
    fFieldA = Field(fAlpha);
    fWantMask = fBitmap.PixelFormat() == lu24RGB && !fSuppressAlpha && fAlphaOut != nullptr;
  }

  void Row32(const uint8_t* row, int y)
  {
    uint8_t* line = fBitmap.Scanline(y);
    if (fBitmap.PixelFormat() == lu32RGB) {
      if (fStandard32) {
        std::memcpy(line, row, static_cast<size_t>(fWidth) * 4);
        if (fAlpha == 0)
          for (int64_t x = 0; x < fWidth; ++x) line[4 * x + 3] = 0;
      } else {
        for (int64_t x = 0; x < fWidth; ++x) {
          const uint32_t p = U32(row + 4 * x);
          line[4 * x] = Channel32(p, fFieldB);
          line[4 * x + 1] = Channel32(p, fFieldG);
          line[4 * x + 2] = Channel32(p, fFieldR);
          line[4 * x + 3] = Channel32(p, fFieldA);
        }
      }
      return;
    }
    if (fWantMask && !fMask) {
      fMask = std::make_unique<TLuMask>();
      fMask->Allocate(static_cast<int>(fWidth), static_cast<int>(fHeight), true, -1, 8);
    }
    uint8_t* alphaLine = fMask ? fMask->Scanline(y) : nullptr;
    for (int64_t x = 0; x < fWidth; ++x) {
      const uint8_t* s = row + 4 * x;
      uint8_t* d = line + 3 * x;
      uint8_t a;
      if (fStandard32) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        a = fAlpha ? s[3] : 0;
      } else {
        const uint32_t p = U32(s);
        d[0] = Channel32(p, fFieldB);
        d[1] = Channel32(p, fFieldG);
        d[2] = Channel32(p, fFieldR);
        a = Channel32(p, fFieldA);
      }
      if (!alphaLine) continue;
      alphaLine[x] = a;
      if (a != 255) fAnyTranslucent = true;
      if (a != 0) {
        fAnyVisible = true;
        fBoxX1 = std::min<int64_t>(fBoxX1, x);
        fBoxX2 = std::max<int64_t>(fBoxX2, x);
        fBoxY1 = std::min(fBoxY1, y);
        fBoxY2 = std::max(fBoxY2, y);
      }
    }
  }

  // The mask is kept only when the alpha values tell something: not all 0, not all 255.
  void FinishAlpha()
  {
    if (!fMask) return;
    if (fAnyVisible && fAnyTranslucent) {
      fMask->X1 = static_cast<int>(fBoxX1);
      fMask->Y1 = fBoxY1;
      fMask->X2 = static_cast<int>(fBoxX2);
      fMask->Y2 = fBoxY2;
      *fAlphaOut = std::move(fMask);
    }
    fMask.reset();
  }

  // ---- run-length data

  void DecodeRle(bool eightBit)
  {
    int64_t length = fCompressedLength;
    const int64_t remaining = fStream.Remaining();
    if (length < 1) length = remaining;
    if (remaining < length) return Fail();
    std::vector<uint8_t> data(static_cast<size_t>(length));
    if (!fStream.ReadExact(data.data(), length)) return Fail();

    const bool native = fBitmap.PixelFormat() == lu8p;
    const size_t n = data.size();
    size_t i = 0;
    int64_t fileRow = 0, col = 0;
    uint8_t* line = fBitmap.Scanline(ImageRow(fileRow));
    auto write = [&](int64_t x, unsigned index) {
      if (native)
        line[x] = static_cast<uint8_t>(index);
      else
        PutPalette(line, x, index);
    };
    // 8-bit data overflowing a row keeps writing its last pixel; 4-bit data past the row is
    // dropped.
    auto put = [&](unsigned index) {
      if (eightBit)
        write(std::min(col, fWidth - 1), index);
      else if (col < fWidth)
        write(col, index);
      ++col;
    };
    while (i + 2 <= n) {
      const unsigned count = data[i], value = data[i + 1];
      i += 2;
      if (count > 0) {
        if (eightBit) {
          const int64_t from = std::min(col, fWidth - 1), to = std::min(col + count, fWidth);
          for (int64_t x = from; x < to; ++x) write(x, value);
          col += count;
        } else {
          for (unsigned j = 0; j < count; ++j) put((j & 1) ? value & 0x0F : value >> 4);
        }
        continue;
      }
      if (value == 0) {  // end of line
        ++fileRow;
        col = 0;
        if (!fProgress.Report(static_cast<int>(LuTrunc(fPer1 * static_cast<double>(fileRow))))) return;
        if (fileRow >= fHeight) return;
        line = fBitmap.Scanline(ImageRow(fileRow));
      } else if (value == 1) {  // end of bitmap
        return;
      } else if (value == 2) {  // delta
        if (i + 2 > n) break;
        const int64_t dx = data[i], dy = data[i + 1];
        i += 2;
        fileRow += dy;
        if (fileRow >= fHeight) return;
        line = fBitmap.Scanline(ImageRow(fileRow));
        col = col + dx < fWidth ? col + dx : 0;
      } else {  // literal run, padded to an even byte count
        const size_t bytes = eightBit ? value : (value + 1) / 2;
        if (i + bytes > n) break;
        for (unsigned j = 0; j < value; ++j) {
          if (eightBit)
            put(data[i + j]);
          else
            put((j & 1) ? data[i + j / 2] & 0x0F : data[i + j / 2] >> 4);
        }
        i = std::min(n, i + bytes + (bytes & 1));
      }
    }
    // The data ran out before the end-of-bitmap code and before pixels of the last row: rows
    // stay unwritten.
    if (fileRow < fHeight - 1 || (fileRow == fHeight - 1 && col == 0)) fParams.LoadIncomplete = true;
  }

  TLuStream& fStream;
  TLuBitmap& fBitmap;
  int64_t fExpectedSize;  // from the file header when the caller gives none
  bool fSuppressAlpha;    // also set for 32-bit files whose fourth byte is no alpha
  std::unique_ptr<TLuMask>* fAlphaOut;
  bool fNoFileHeader;
  bool fInfoOnly;
  TProgressRec& fProgress;
  TIOParams& fParams;

  int64_t fStart = 0;
  int64_t fDataOffset = 0;
  int64_t fWidth = 0, fHeight = 0;
  bool fTopDown = false;
  int fBits = 0;
  uint32_t fCompression = 0, fImageSize = 0, fColorsUsed = 0;
  int32_t fPpmX = 0, fPpmY = 0;
  uint32_t fRed = 0, fGreen = 0, fBlue = 0, fAlpha = 0;
  bool fIgnoreNative = false;
  bool fBlackWhite = false, fWhiteBlack = false;
  int64_t fCompressedLength = 0;
  int64_t fRowSize = 0;
  double fPer1 = 0;

  bool fGray16 = false;
  int fShiftR = 0, fShiftG = 0, fShiftB = 0;

  bool fStandard32 = false, fWantMask = false;
  TField fFieldR, fFieldG, fFieldB, fFieldA;
  std::unique_ptr<TLuMask> fMask;
  bool fAnyVisible = false, fAnyTranslucent = false;
  int64_t fBoxX1 = INT64_MAX, fBoxX2 = -1;
  int fBoxY1 = INT32_MAX, fBoxY2 = -1;
};

}  // namespace

void DecodeBmp(TLuStream& stream, TLuBitmap& bitmap, TProgressRec& progress, TIOParams& params,
               const TLuBmpDecodeOptions& options)
{
  if (options.AlphaMask) options.AlphaMask->reset();
  TBmpDecoder(stream, bitmap, progress, params, options).Run();
}

}  // namespace lumora
