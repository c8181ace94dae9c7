#include "io/tiff/LuTiffReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <typeinfo>
#include <vector>

#include "common/LuMessages.h"
#include "image/LuMask.h"
#include "io/LuImageSize.h"
#include "io/jpeg/LuJpegReader.h"
#include "io/LuExif.h"
#include "io/LuTIFFIFDReader.h"
#include "io/tiff/LuTiffCodecs.h"
#include "io/tiff/LuTiffFax.h"
#include "io/tiff/LuTiffSamples.h"
#include "io/tiff/LuTiffTags.h"
#include "image/LuOrientation.h"

namespace lumora {

namespace {

// Random access over a stream for the directory reader.
class TStreamSource : public TLuTIFFSource {
public:
  explicit TStreamSource(TLuStream& s) : fStream(s) {}
  int64_t Size() const override { return fStream.Size(); }
  bool ReadAt(int64_t position, void* dest, size_t count) override
  {
    if (position < 0 || fStream.Seek(position, luSeekBegin) != position) return false;
    return fStream.Read(dest, static_cast<int64_t>(count)) == static_cast<int64_t>(count);
  }

private:
  TLuStream& fStream;
};

// ---- the read ---------------------------------------------------------------------------------

class TTiffRead {
public:
  TTiffRead(TLuStream& s, TLuBitmap& b, TProgressRec& p, TIOParams& params, const TLuTiffReadOptions& o)
      : S(s), Bmp(b), Progress(p), Params(params), Opt(o), Source(s)
  {
  }

  void Run(int& imageCount);

private:
  // The phases of a read: header and directories, the layout tags, the parameters, the target
  // and its alpha mask, the rows, and the finishing touches (float stretch, alpha, orientation,
  // colour profile).
  bool ReadHeader(int& imageCount);
  bool ReadLayout();
  void ReadParameters();
  bool PrepareTarget();
  bool ReadRows();
  void Finish();

  bool IsOldJpeg() const;
  // The most pixels of Width-pixel rows the file's data can describe under this compression
  // (the size rule refuses larger images above its lower bound), or -1 for no bound.
  int64_t MaxPixels(int64_t width) const;
  bool ReadOldJpeg();
  // A JPEG stream for old-style data without an interchange block: headers built from the
  // quantisation and Huffman table tags for a Width x Height image, then Data.
  bool BuildOldJpegStream(const std::vector<uint8_t>& data, int width, int height, std::vector<uint8_t>& out);
  // Decodes the JPEG stream Js into the target at row Y (at most Rows rows, -1 for all).
  bool DecodeOldJpeg(const std::vector<uint8_t>& js, int y, int rows, bool reportProgress);
  bool ReadStrips();
  bool ReadPlanes();
  bool ReadTiles();
  bool ReadJpegBlock(const TLuTiffBytes& data, int x, int y, int single);
  // Reads Count bytes at base + Offset, clipped to the stream. False when the offset lies outside
  // the stream or the stream delivers less than it holds.
  template <class TBytes>
  bool ReadBlock(uint64_t offset, uint64_t count, TBytes& data);
  // The stream when it is a plain memory stream (not one derived from it, whose reads may differ).
  const TLuMemoryStream* InMemory() const
  {
    return typeid(S) == typeid(TLuMemoryStream) ? static_cast<const TLuMemoryStream*>(&S) : nullptr;
  }
  // The bytes of a block as ReadBlock reads them: in place where the stream is in memory, else
  // read into Data. False where the block starts outside the stream.
  bool BlockBytes(uint64_t offset, uint64_t count, TLuTiffBytes& data, const uint8_t*& bytes, size_t& n);
  // Decodes a block of Rows stored rows of RowBytes into Decoded (uncompressed data is moved
  // there, not copied).
  bool Decode(TLuTiffBytes& raw, int64_t rowBytes, int rows);
  // Prepares stored row R of Decoded for the converters: predictor, bit order, spreading.
  const uint8_t* Fetch(int r, int64_t rowBytes, int samples);
  // The same for a stored row at Stored (Have bytes of it present, the rest reads as zeros).
  const uint8_t* Prepare(uint8_t* stored, int64_t have, int64_t rowBytes, int samples);
  // Whether stored rows of 8-bit samples are already the target's rows (red and blue aside), so
  // that uncompressed and PackBits rows are written straight into it.
  bool RowsAreTargetRows() const;
  // Rows image rows from the uncompressed strip at base + Offset into the target from row Y on.
  bool ReadRowsInPlace(int64_t offset, int y, int rows, int64_t rowBytes);
  // Rows image rows of a PackBits strip decoded into the target from row Y on.
  bool UnpackRowsInPlace(TLuPackBitsRows& unpack, int y, int rows, int64_t rowBytes);
  // Stored row R of the uncompressed strip at base + Offset, read from the stream.
  const uint8_t* ReadStoredRow(int64_t offset, int r, int64_t rowBytes);
  // A failed load; what was decoded before stays and is reported as an incomplete load.
  void Fail()
  {
    if (RowsDone > 0) Params.LoadIncomplete = true;
    Progress.Abort();
  }
  bool ReportRow()
  {
    ++RowsDone;
    return Progress.Report(static_cast<int>(RowsDone * 100 / std::max<int64_t>(1, TotalRows)));
  }

  TLuStream& S;
  TLuBitmap& Bmp;
  TProgressRec& Progress;
  TIOParams& Params;
  const TLuTiffReadOptions& Opt;
  TStreamSource Source;
  std::unique_ptr<TLuTIFFIFDReader> Ifd;
  TTIFFReaderContext C;
  TLuTIFFHeader Header;
  std::unique_ptr<TLuTIFFIFDReader> Exif;
  TLuMask Mask;
  bool TempFloat = false;
  int Orientation = 1;
  int64_t Base = 0;
  int64_t RowsPerStrip = 0;
  int TileW = -1, TileH = -1;
  int T4Options = 0;
  std::vector<uint64_t> StripOffsets, StripCounts, TileOffsets, TileCounts;
  std::vector<uint8_t> JpegTables;
  // Strip and tile buffers grow without being cleared: what is read or decoded overwrites them,
  // and they end where the data ends.
  TLuTiffBytes Decoded, Raw;
  std::vector<uint8_t> StoredRow, PreparedRow, PredictorRow, SpreadRow;
  int64_t RowsDone = 0, TotalRows = 1;
};

template <class TBytes>
bool TTiffRead::ReadBlock(uint64_t offset, uint64_t count, TBytes& data)
{
  const int64_t size = S.Size();
  if (offset >= uint64_t(size) || uint64_t(Base) >= uint64_t(size) - offset) {
    data.clear();
    return false;
  }
  const int64_t pos = Base + int64_t(offset);
  count = std::min<uint64_t>(count, uint64_t(size - pos));
  data.resize(count);  // the buffer of the strip before is reused
  if (count && (S.Seek(pos, luSeekBegin) != pos || S.Read(data.data(), int64_t(count)) != int64_t(count))) {
    data.clear();
    return false;
  }
  return true;
}

bool TTiffRead::BlockBytes(uint64_t offset, uint64_t count, TLuTiffBytes& data, const uint8_t*& bytes, size_t& n)
{
  if (const auto* memory = InMemory()) {
    const int64_t size = memory->Size();
    if (offset >= uint64_t(size) || uint64_t(Base) >= uint64_t(size) - offset) return false;
    const int64_t pos = Base + int64_t(offset);
    bytes = memory->Data() + pos;
    n = size_t(std::min<uint64_t>(count, uint64_t(size - pos)));
    return true;
  }
  if (!ReadBlock(offset, count, data)) return false;
  bytes = data.data(), n = data.size();
  return true;
}

const uint8_t* TTiffRead::ReadStoredRow(int64_t offset, int r, int64_t rowBytes)
{
  const int64_t size = S.Size();
  const int64_t pos = Base + offset + int64_t(r) * rowBytes;
  if (r < 0 || pos >= size) return nullptr;
  const int64_t have = std::min(rowBytes, size - pos);
  StoredRow.resize(size_t(rowBytes));
  if (S.Position() != pos && S.Seek(pos, luSeekBegin) != pos) return nullptr;
  if (S.Read(StoredRow.data(), have) != have) return nullptr;
  // A row cut by the end of the file is not delivered.
  if (have < rowBytes) return nullptr;
  return Prepare(StoredRow.data(), have, rowBytes, C.SamplesPerPixel);
}

bool TTiffRead::RowsAreTargetRows() const
{
  if (C.BitsPerSample != 8 || C.FillOrder != 1) return false;
  switch (Bmp.PixelFormat()) {
    case lu8g: return C.SamplesPerPixel == 1 && C.Photometric == lutpBlackIsZero;
    case lu8p: return C.SamplesPerPixel == 1 && C.Photometric == lutpPalette;
    case lu24RGB: return C.SamplesPerPixel == 3 && C.Photometric == lutpRGB && C.PlanarConfig == 1;
    default: return false;
  }
}

bool TTiffRead::ReadRowsInPlace(int64_t offset, int y, int rows, int64_t rowBytes)
{
  const int64_t size = S.Size();
  const bool rgb = Bmp.PixelFormat() == lu24RGB;
  // A stream in memory gives its rows in place: one pass writes the target.
  const auto* memory = InMemory();
  for (int r = 0; r < rows && y + r < C.Height; ++r) {
    const int64_t pos = Base + offset + int64_t(r) * rowBytes;
    if (memory) {
      if (pos < 0 || pos > size - rowBytes) {
        Progress.Abort();
        return false;
      }
      const uint8_t* src = memory->Data() + pos;
      if (rgb)
        LuTiffRgbToBgr(Bmp.Scanline(y + r), src, C.Width);
      else
        std::memcpy(Bmp.Scanline(y + r), src, size_t(rowBytes));
      if (!ReportRow()) return true;
      continue;
    }
    // A row cut by the end of the file is not delivered.
    if (pos < 0 || pos > size - rowBytes || (S.Position() != pos && S.Seek(pos, luSeekBegin) != pos)) {
      Progress.Abort();
      return false;
    }
    // Colour rows pass a row buffer that stays in the cache: reading and reordering then write
    // the target once.
    uint8_t* row = Bmp.Scanline(y + r);
    if (rgb) StoredRow.resize(size_t(rowBytes));
    if (S.Read(rgb ? StoredRow.data() : row, rowBytes) != rowBytes) {
      Progress.Abort();
      return false;
    }
    if (rgb) LuTiffRgbToBgr(row, StoredRow.data(), C.Width);
    if (!ReportRow()) return true;
  }
  return true;
}

bool TTiffRead::UnpackRowsInPlace(TLuPackBitsRows& unpack, int y, int rows, int64_t rowBytes)
{
  // Each row is decoded into its place; red-green-blue rows are written already reordered, each
  // byte once. A row cut short by the data is completed with zeros; the rows after it are not
  // delivered.
  const bool rgb = Bmp.PixelFormat() == lu24RGB;
  const size_t bytes = size_t(rowBytes);
  for (int r = 0; r < rows && y + r < C.Height; ++r) {
    uint8_t* row = Bmp.Scanline(y + r);
    const size_t have = rgb ? unpack.NextBgr(row, bytes) : unpack.Next(row, bytes);
    if (have == 0) {
      Progress.Abort();
      return false;
    }
    if (have < bytes && !rgb) std::memset(row + have, 0, bytes - have);
    if (!ReportRow()) return true;
  }
  return true;
}

bool TTiffRead::Decode(TLuTiffBytes& raw, int64_t rowBytes, int rows)
{
  const size_t cap = static_cast<size_t>(rowBytes * rows);
  Decoded.clear();
  const bool reverse = C.FillOrder == 2;
  switch (C.Compression) {
    case luTiffCompNone:
      Decoded.swap(raw);
      if (Decoded.size() > cap) Decoded.resize(cap);
      return true;
    case luTiffCompPackBits: LuUnPackBits(raw.data(), raw.size(), reverse, cap, Decoded); return true;
    case luTiffCompLZW: {
      const bool old = raw.size() >= 2 && raw[0] == 0 && (raw[1] & 1);
      LuUnLZW(raw.data(), raw.size(), reverse && !old, old, cap, Decoded);
      return true;
    }
    case luTiffCompDeflate:
    case luTiffCompZip: LuInflate(raw.data(), raw.size(), cap, Decoded); return true;
    case luTiffCompHuffman:
    case luTiffCompGroup3:
    case luTiffCompGroup4: {
      // Rows decode up to the first corrupt code; the rows before it are kept.
      const TLuFaxCoding coding = C.Compression == luTiffCompHuffman  ? TLuFaxCoding::ModifiedHuffman
                                  : C.Compression == luTiffCompGroup3 ? TLuFaxCoding::Group3
                                                                      : TLuFaxCoding::Group4;
      TLuFaxDecoder fax(raw.data(), raw.size(), int(std::min<int64_t>(rowBytes * 8, C.Width)), coding,
                        (T4Options & 1) != 0, reverse);
      // A fax row narrower than the stored row (a tile wider than the image) leaves bytes
      // unwritten: they stay zero.
      Decoded.assign(cap, 0);
      // Fax rows hold 1 for white; palette indices keep the stored sense (0 for white).
      const bool stored = C.Photometric == lutpPalette;
      int r = 0;
      for (; r < rows; ++r) {
        uint8_t* row = Decoded.data() + int64_t(r) * rowBytes;
        if (!fax.NextRow(row)) break;
        if (stored)
          for (int64_t k = 0; k < rowBytes; ++k) row[k] = uint8_t(~row[k]);
      }
      Decoded.resize(size_t(int64_t(r) * rowBytes));
      return true;
    }
    default: return false;
  }
}

const uint8_t* TTiffRead::Fetch(int r, int64_t rowBytes, int samples)
{
  const int64_t start = int64_t(r) * rowBytes;
  if (r < 0 || start >= int64_t(Decoded.size())) return nullptr;
  // A short last row (truncated data) is completed with zeros.
  const int64_t have = std::min<int64_t>(rowBytes, int64_t(Decoded.size()) - start);
  return Prepare(Decoded.data() + start, have, rowBytes, samples);
}

const uint8_t* TTiffRead::Prepare(uint8_t* stored, int64_t have, int64_t rowBytes, int samples)
{
  // Rows are prepared in place in the strip's own buffer; only a short row is first completed
  // with zeros in a row buffer.
  uint8_t* row = stored;
  if (have < rowBytes) {
    PreparedRow.assign(stored, stored + have);
    PreparedRow.resize(static_cast<size_t>(rowBytes), 0);
    row = PreparedRow.data();
  }
  if (C.Compression == luTiffCompNone && C.FillOrder == 2 && C.BitsPerSample <= 8)
    for (int64_t i = 0; i < rowBytes; ++i) row[i] = LuReverseBits(row[i]);
  const int b = C.BitsPerSample;
  const bool predicted =
      C.Compression == luTiffCompLZW || C.Compression == luTiffCompDeflate || C.Compression == luTiffCompZip;
  const int64_t values = rowBytes * 8 / std::max(b, 1);
  if (predicted && C.Predictor == 2) {
    if (b == 8) {
      for (int64_t i = samples; i < rowBytes; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
    } else if (b == 16 || b == 32 || b == 64) {
      // Wider samples are differenced as integers of their width, in the file's byte order.
      const int n = b / 8;
      auto get = [&](int64_t i) {
        uint64_t v = 0;
        for (int k = 0; k < n; ++k) v |= uint64_t(row[i * n + k]) << (C.LittleEndian ? 8 * k : 8 * (n - 1 - k));
        return v;
      };
      for (int64_t i = samples; i < rowBytes / n; ++i) {
        const uint64_t v = get(i) + get(i - samples);
        for (int k = 0; k < n; ++k) row[i * n + k] = uint8_t(v >> (C.LittleEndian ? 8 * k : 8 * (n - 1 - k)));
      }
    }
  } else if (predicted && C.Predictor == 3 && C.SampleFormat == 3 && (b == 32 || b == 64)) {
    for (int64_t i = samples; i < rowBytes; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
    const int n = b / 8;
    const int64_t count = rowBytes / n;
    std::vector<uint8_t>& out = PredictorRow;
    out.assign(static_cast<size_t>(rowBytes), 0);
    for (int64_t i = 0; i < count; ++i) {
      // Byte planes hold the most significant byte first; values are written back in the
      // file's byte order, which the converters expect.
      uint64_t v = 0;
      for (int k = 0; k < n; ++k) v = v << 8 | row[k * count + i];
      if (n == 4) {
        uint32_t u = uint32_t(v);
        float f;
        std::memcpy(&f, &u, 4);
        if (!std::isfinite(f) || f > 1) f = 1;
        if (f < 0) f = 0;
        std::memcpy(&u, &f, 4);
        v = u;
      } else {
        double f;
        std::memcpy(&f, &v, 8);
        if (!std::isfinite(f) || f > 1) f = 1;
        if (f < 0) f = 0;
        std::memcpy(&v, &f, 8);
      }
      for (int k = 0; k < n; ++k) out[size_t(n * i + k)] = uint8_t(v >> (C.LittleEndian ? 8 * k : 8 * (n - 1 - k)));
    }
    row = out.data();
  }
  if ((C.SpreadsSamples() || b == 4) && (!C.IsFax() || b == 4)) {
    std::vector<uint8_t>& spread = SpreadRow;
    spread.resize(static_cast<size_t>(values));
    for (int64_t i = 0; i < values; ++i) {
      const int64_t bit = i * b;
      const unsigned w = unsigned(row[bit >> 3]) << 8 | ((bit >> 3) + 1 < rowBytes ? row[(bit >> 3) + 1] : 0);
      spread[size_t(i)] = uint8_t((w >> (16 - b - (bit & 7))) & ((1u << b) - 1));
    }
    if (C.IsGrey()) {
      const int mul = b == 4 ? 17 : b == 2 ? 85 : b == 7 ? 2 : 1;
      if (mul > 1)
        for (auto& v : spread) v = uint8_t(v * mul);
    }
    row = spread.data();
  }
  return row;
}

bool TTiffRead::ReadJpegBlock(const TLuTiffBytes& data, int x, int y, int single)
{
  std::vector<uint8_t> js;
  const bool tables = JpegTables.size() >= 4;
  if (tables) {
    js.assign(JpegTables.begin(), JpegTables.end());
    if (js.size() >= 2 && js[js.size() - 2] == 0xFF && js.back() == 0xD9) js.resize(js.size() - 2);
    size_t skip = data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8 ? 2 : 0;
    js.insert(js.end(), data.begin() + static_cast<std::ptrdiff_t>(skip), data.end());
  } else {
    js.assign(data.begin(), data.end());
  }
  TLuMemoryStream ms(js.data(), static_cast<int64_t>(js.size()));
  TLuBitmap tile;
  TIOParams jp;
  jp.NativePixelFormat = Params.NativePixelFormat;
  TLuJpegReadOptions o;
  o.ReadMetadata = false;
  o.InvertCMYK = !tables || C.Photometric == lutpSeparated;
  // RGB strips hold their samples as coded: the components come out unconverted, in file
  // order, and red and blue are exchanged into the target's blue-green-red order.
  const bool stored = tables && C.Photometric == lutpRGB;
  o.RawColorSpace = stored;
  // The block's data may not name a larger image than the block: it would be decoded whole.
  o.MaxWidth = TileW > 0 ? TileW : C.Width;
  o.MaxHeight = TileH > 0 ? TileH : int(std::min<int64_t>(RowsPerStrip, C.Height));
  TProgressRec local;
  DecodeJpeg(ms, tile, jp, jp, single ? Progress : local, o);
  if ((single ? Progress.Aborted() : local.Aborted()) || tile.IsEmpty()) return false;
  // Only data the codec took for YCbCr is delivered unconverted; RGB-coded data arrives in order.
  if (stored && jp.JPEG_FileColorModel == 2 && tile.PixelFormat() == lu24RGB)
    for (int r = 0; r < tile.Height(); ++r) {
      uint8_t* p = tile.Scanline(r);
      for (int i = 0; i < tile.Width(); ++i, p += 3) std::swap(p[0], p[2]);
    }
  if (tile.PixelFormat() != Bmp.PixelFormat()) tile.SetPixelFormat(Bmp.PixelFormat());
  if (tile.PixelFormat() != Bmp.PixelFormat()) return false;
  const int w = std::min(tile.Width(), Bmp.Width() - x), h = std::min(tile.Height(), Bmp.Height() - y);
  const int bpp = tile.BitCount();
  if (w <= 0 || h <= 0 || bpp < 8) return true;
  for (int r = 0; r < h; ++r)
    std::memcpy(Bmp.Scanline(y + r) + int64_t(x) * bpp / 8, tile.Scanline(r), size_t(int64_t(w) * bpp / 8));
  return true;
}

bool TTiffRead::ReadStrips()
{
  if (StripOffsets.empty()) return false;
  const int64_t rowBytes = C.StoredRowBytes(C.Width, false);
  const int strips = static_cast<int>(std::min<size_t>(StripOffsets.size(), size_t(1) << 30));
  int64_t done = 0;
  for (int i = 0; i < strips && done < C.Height; ++i) {
    const int rows = static_cast<int>(std::min<int64_t>(RowsPerStrip, C.Height - done));
    const int stored = C.StoredRows(rows);
    uint64_t count = i < int(StripCounts.size()) ? StripCounts[i] : 0;
    if (C.Compression == luTiffCompNone) {
      // Uncompressed rows come straight from the stream, one at a time.
      if (StripOffsets[i] > uint64_t(INT64_MAX / 2)) return false;
      const int64_t offset = int64_t(StripOffsets[i]);
      if (RowsAreTargetRows()) {
        if (!ReadRowsInPlace(offset, int(done), rows, rowBytes)) return false;
      } else if (!ConvertTiffRows(
                     C, Bmp, int(done), Progress, rows, C.Width,
                     [&](int r) { return ReadStoredRow(offset, r, rowBytes); }, 0, [&] { return ReportRow(); }))
        return false;
    } else if (C.Compression == luTiffCompPackBits && C.FillOrder == 1 && stored == rows) {
      // PackBits rows decode one at a time, from the stream's own bytes where it is in memory:
      // into the target where its rows are the stored ones, else into a row buffer that stays in
      // the cache. A row cut short by the data is completed with zeros, and the rows after it
      // are not delivered.
      if (count == 0) count = std::numeric_limits<uint64_t>::max();
      const uint8_t* bytes = nullptr;
      size_t n = 0;
      if (!BlockBytes(StripOffsets[i], count, Raw, bytes, n)) return false;
      TLuPackBitsRows unpack(bytes, n);
      if (RowsAreTargetRows()) {
        if (!UnpackRowsInPlace(unpack, int(done), rows, rowBytes)) return false;
      } else {
        StoredRow.resize(size_t(rowBytes));
        int next = 0;
        auto fetch = [&](int r) -> const uint8_t* {
          if (r != next++) return nullptr;
          const size_t have = unpack.Next(StoredRow.data(), size_t(rowBytes));
          return have ? Prepare(StoredRow.data(), int64_t(have), rowBytes, C.SamplesPerPixel) : nullptr;
        };
        if (!ConvertTiffRows(C, Bmp, int(done), Progress, rows, C.Width, fetch, 0, [&] { return ReportRow(); }))
          return false;
      }
    } else {
      if (count == 0) count = std::numeric_limits<uint64_t>::max();
      if (!ReadBlock(StripOffsets[i], count, Raw)) return false;
      if (C.Compression == luTiffCompJpeg) {
        if (!ReadJpegBlock(Raw, 0, int(done), strips == 1)) return false;
        RowsDone += rows;
        if (strips > 1 && !Progress.Report(static_cast<int>(RowsDone * 100 / TotalRows))) return true;
      } else {
        if (!Decode(Raw, rowBytes, stored)) return false;
        if (!ConvertTiffRows(
                C, Bmp, int(done), Progress, rows, C.Width,
                [&](int r) { return Fetch(r, rowBytes, C.SamplesPerPixel); }, 0, [&] { return ReportRow(); }))
          return false;
      }
    }
    done += RowsPerStrip;
    if (Progress.Aborted()) return true;
  }
  return true;
}

bool TTiffRead::ReadPlanes()
{
  const int spp = C.SamplesPerPixel;
  if (spp <= 0) return false;
  const size_t perPlane = StripOffsets.size() / size_t(spp);
  if (perPlane == 0) return false;
  const int64_t rowBytes = C.StoredRowBytes(C.Width, true);
  std::vector<TLuTiffBytes> planes(static_cast<size_t>(spp));
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(spp));
  int64_t done = 0;
  for (size_t g = 0; g < perPlane && done < C.Height; ++g) {
    const int n = static_cast<int>(std::min<int64_t>(RowsPerStrip, C.Height - done));
    for (int k = 0; k < spp; ++k) {
      const size_t idx = g + size_t(k) * perPlane;
      uint64_t count = idx < StripCounts.size() ? StripCounts[idx] : 0;
      if (C.Compression == luTiffCompNone) count = std::max<uint64_t>(count, uint64_t(RowsPerStrip) * rowBytes);
      if (count == 0) count = std::numeric_limits<uint64_t>::max();
      if (!ReadBlock(StripOffsets[idx], count, Raw) || !Decode(Raw, rowBytes, n)) return false;
      planes[size_t(k)].swap(Decoded);
    }
    auto fetch = [&](int plane, int r) -> const uint8_t* {
      if (plane < 0 || plane >= spp) return nullptr;
      Decoded.swap(planes[size_t(plane)]);
      const uint8_t* p = Fetch(r, rowBytes, 1);
      Decoded.swap(planes[size_t(plane)]);
      if (!p) return nullptr;
      rows[size_t(plane)].assign(p, p + rowBytes);
      return rows[size_t(plane)].data();
    };
    if (!ConvertTiffPlanes(C, Bmp, int(done), Progress, n, C.Width, fetch, [&] { return ReportRow(); })) return false;
    done += RowsPerStrip;
    if (Progress.Aborted()) return true;
  }
  return true;
}

bool TTiffRead::ReadTiles()
{
  if (C.PlanarConfig == 2 && C.SamplesPerPixel > 1) return false;
  if (C.Width <= 0 || C.Height <= 0 || TileOffsets.empty()) return false;
  if (TileW <= 0 || TileH <= 0 || int64_t(TileW) * TileH * 4 >= (int64_t(1) << 31)) return false;
  // A tile's rows are decoded whole: its size obeys the same rule as an image's.
  if (std::string why = LuImageRefusal(Bmp, TileW, TileH, Bmp.PixelFormat(), MaxPixels(TileW)); !why.empty()) {
    Params.LoadRefusal = why + " (one tile)";
    return false;
  }
  const int single = Params.TIFF_TileToRead;
  if (single >= 0 && size_t(single) >= TileOffsets.size()) return false;
  const int64_t across = (int64_t(C.Width) + TileW - 1) / TileW;
  const int64_t down = (int64_t(C.Height) + TileH - 1) / TileH;
  const int64_t rowBytes = C.StoredRowBytes(TileW, false);
  const int stored = C.StoredRows(TileH);
  const int64_t total = std::min<int64_t>(int64_t(TileOffsets.size()), single >= 0 ? INT64_MAX : across * down);
  for (int64_t i = std::max(single, 0); i < total; ++i) {
    const int x = single >= 0 ? 0 : int((i % across) * TileW);
    const int y = single >= 0 ? 0 : int((i / across) * TileH);
    uint64_t count = i < int64_t(TileCounts.size()) ? TileCounts[size_t(i)] : 0;
    if (count == 0) count = std::numeric_limits<uint64_t>::max();
    // A tile that cannot be read or decoded fails the load; the tiles before it stay.
    if (!ReadBlock(TileOffsets[size_t(i)], count, Raw) || Raw.empty()) return false;
    if (C.Compression == luTiffCompJpeg) {
      if (!ReadJpegBlock(Raw, x, y, single >= 0 || total == 1)) return false;
    } else {
      if (!Decode(Raw, rowBytes, stored)) return false;
      if (!ConvertTiffRows(
              C, Bmp, y, Progress, TileH, TileW, [&](int r) { return Fetch(r, rowBytes, C.SamplesPerPixel); }, x,
              [&] { return ReportRow(); }))
        return false;
    }
    if (single >= 0 || Progress.Aborted()) break;
  }
  return true;
}

// ---- old-style JPEG -------------------------------------------------------------------------

namespace {

void PutMarker(std::vector<uint8_t>& out, uint8_t marker, size_t length)
{
  out.push_back(0xFF), out.push_back(marker);
  out.push_back(uint8_t((length + 2) >> 8)), out.push_back(uint8_t(length + 2));
}

// Length of the JPEG data at Data: its marker segments are walked up to the end-of-image marker
// (or the end of the data). Entropy-coded data after a start of scan is skipped to the next
// marker that is neither a stuffed byte nor a restart marker.
size_t JpegLength(const uint8_t* data, size_t size)
{
  size_t i = 2;
  while (i + 1 < size) {
    if (data[i] != 0xFF) {
      ++i;
      continue;
    }
    const uint8_t m = data[i + 1];
    if (m == 0xD9) return i + 2;
    if (m == 0xFF || m == 0x00 || (m >= 0xD0 && m <= 0xD7) || m == 0x01) {
      i += m == 0xFF ? 1 : 2;
      continue;
    }
    if (i + 3 >= size) break;
    i += 2 + (size_t(data[i + 2]) << 8 | data[i + 3]);
  }
  return size;
}

}  // namespace

bool TTiffRead::BuildOldJpegStream(const std::vector<uint8_t>& data, int width, int height, std::vector<uint8_t>& out)
{
  const TLuTIFFIFDReader& d = *Ifd;
  const int components = std::min(C.SamplesPerPixel, 7);
  const auto q = d.TagOffsets(luTagJpegQTables), dc = d.TagOffsets(luTagJpegDCTables),
             ac = d.TagOffsets(luTagJpegACTables);
  if (components != 1 && components != 3) return false;
  if (q.size() < size_t(components) || dc.size() < size_t(components) || ac.size() < size_t(components)) return false;
  out = {0xFF, 0xD8};
  std::vector<uint8_t> table;
  for (int k = 0; k < components; ++k) {
    if (!ReadBlock(q[size_t(k)], 64, table) || table.size() != 64) return false;
    PutMarker(out, 0xDB, 65);
    out.push_back(uint8_t(k));
    out.insert(out.end(), table.begin(), table.end());
  }
  // Huffman tables: 16 code counts, then as many symbols as they add up to.
  for (int cls = 0; cls < 2; ++cls)
    for (int k = 0; k < components; ++k) {
      if (!ReadBlock((cls ? ac : dc)[size_t(k)], 16 + 256, table) || table.size() < 16) return false;
      size_t symbols = 0;
      for (int i = 0; i < 16; ++i) symbols += table[size_t(i)];
      if (symbols > 256 || table.size() < 16 + symbols) return false;
      PutMarker(out, 0xC4, 17 + symbols);
      out.push_back(uint8_t(cls << 4 | k));
      out.insert(out.end(), table.begin(), table.begin() + long(16 + symbols));
    }
  if (const int64_t restart = d.TagInteger(luTagJpegRestartInterval, 0); restart > 0 && restart < 65536) {
    PutMarker(out, 0xDD, 2);
    out.push_back(uint8_t(restart >> 8)), out.push_back(uint8_t(restart));
  }
  if (width > 65535 || height > 65535) return false;
  PutMarker(out, 0xC0, 6 + 3 * size_t(components));
  out.push_back(8);
  out.push_back(uint8_t(height >> 8)), out.push_back(uint8_t(height));
  out.push_back(uint8_t(width >> 8)), out.push_back(uint8_t(width));
  out.push_back(uint8_t(components));
  const int sx = std::clamp(C.SubX, 1, 4), sy = std::clamp(C.SubY, 1, 4);
  for (int k = 0; k < components; ++k) {
    out.push_back(uint8_t(k + 1));
    out.push_back(uint8_t(k == 0 && components == 3 ? sx << 4 | sy : 0x11));
    out.push_back(uint8_t(k));
  }
  PutMarker(out, 0xDA, 4 + 2 * size_t(components));
  out.push_back(uint8_t(components));
  for (int k = 0; k < components; ++k) out.push_back(uint8_t(k + 1)), out.push_back(uint8_t(k << 4 | k));
  out.push_back(0), out.push_back(63), out.push_back(0);
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(0xFF), out.push_back(0xD9);
  return true;
}

bool TTiffRead::DecodeOldJpeg(const std::vector<uint8_t>& js, int y, int rows, bool reportProgress)
{
  TLuMemoryStream ms(js.data(), static_cast<int64_t>(js.size()));
  TLuBitmap part;
  TIOParams jp;
  TLuJpegReadOptions o;
  o.ReadMetadata = false;
  o.RowLimit = rows;
  // The JPEG reader's own failure flag: a strip that decoded more than half of its rows counts as
  // read even when the reader reports a failure.
  TProgressRec local(reportProgress ? Progress.fOnProgress : TLuProgressEvent{}, Progress.Sender, nullptr);
  DecodeJpeg(ms, part, jp, jp, local, o);
  if (part.IsEmpty() || Progress.Aborted()) return false;
  const int wanted = rows < 0 ? part.Height() : std::min(rows, part.Height());
  if (local.Aborted() && !(rows > 0 && part.Height() > rows / 2)) return false;
  if (part.PixelFormat() != lu24RGB) part.SetPixelFormat(lu24RGB);
  if (part.PixelFormat() != lu24RGB) return false;
  const int w = std::min(part.Width(), Bmp.Width()), h = std::min(wanted, Bmp.Height() - y);
  for (int r = 0; r < h; ++r) std::memcpy(Bmp.Scanline(y + r), part.Scanline(r), size_t(w) * 3);
  RowsDone += std::max(h, 0);
  return true;
}

bool TTiffRead::ReadOldJpeg()
{
  const TLuTIFFIFDReader& d = *Ifd;
  if (C.Width <= 0 || C.Height <= 0 || !LuAllocateImage(Bmp, C.Width, C.Height, lu24RGB, Params, MaxPixels(C.Width)))
    return false;
  TotalRows = C.Height;
  const uint64_t interchange = uint64_t(d.TagInteger(luTagJpegInterchangeFormat, 0));
  const int64_t interchangeLength = d.TagInteger(luTagJpegInterchangeFormatLength, 0);
  std::vector<uint8_t> block, data, js;
  if (interchange && interchangeLength > 0 && !ReadBlock(interchange, uint64_t(interchangeLength), block)) return false;

  if (!StripCounts.empty() && !StripOffsets.empty()) {
    const int strips = int(std::min<size_t>(StripOffsets.size(), size_t(1) << 20));
    std::vector<uint8_t> head;  // the start of the first strip that later strips lack
    for (int i = 0; i < strips && int64_t(i) * RowsPerStrip < C.Height; ++i) {
      const uint64_t count = i < int(StripCounts.size()) ? StripCounts[size_t(i)] : 0;
      if (!ReadBlock(StripOffsets[size_t(i)], count, data)) return false;
      const int y = int(int64_t(i) * RowsPerStrip);
      const int rows = int(std::min<int64_t>(RowsPerStrip, C.Height - y));
      // A first strip that begins with a marker segment (its start of scan) lends it to the
      // strips after it, which hold only coded data.
      if (i == 0 && data.size() >= 4 && !(data[0] == 0xFF && data[1] == 0xD8)) {
        const size_t n = size_t(data[2]) << 8 | data[3];
        head.assign(data.begin(), data.begin() + long(std::min(data.size(), n + 2)));
      }
      const bool bare = block.empty() && !(data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8);
      if (bare) {
        // Strips without their own headers nor an interchange block: headers from the table tags.
        if (!BuildOldJpegStream(data, C.Width, rows, js)) return false;
      } else {
        js = block;
        if (i > 0) js.insert(js.end(), head.begin(), head.end());
        js.insert(js.end(), data.begin(), data.end());
      }
      if (!DecodeOldJpeg(js, y, int(RowsPerStrip), strips == 1)) return false;
      if (strips > 1 && !Progress.Report(int(RowsDone * 100 / TotalRows))) return true;
    }
    return true;
  }

  const auto& offsets = !TileOffsets.empty() ? TileOffsets : StripOffsets;
  if (!interchange && !TileOffsets.empty() && d.FindTag(luTagJpegQTables) >= 0 && d.FindTag(luTagJpegDCTables) >= 0 &&
      d.FindTag(luTagJpegACTables) >= 0) {
    const uint64_t count = !TileCounts.empty() ? TileCounts[0] : std::numeric_limits<uint64_t>::max();
    if (!ReadBlock(TileOffsets[0], count, data)) return false;
    const int w = TileW > 0 ? TileW : C.Width, h = TileH > 0 ? TileH : C.Height;
    return BuildOldJpegStream(data, w, h, js) && DecodeOldJpeg(js, 0, -1, true);
  }
  const uint64_t start = interchange ? interchange : !offsets.empty() ? offsets[0] : 0;
  if (!start || !ReadBlock(start, std::numeric_limits<uint64_t>::max(), data)) return false;
  data.resize(JpegLength(data.data(), data.size()));
  return DecodeOldJpeg(data, 0, -1, true);
}

int CompressionKind(int compression, int t4)
{
  const TLuTiffCompressionInfo* c = LuFindTiffCompression(compression);
  if (!c) return lutcUnknown;
  return c->Kind == lutcG3 && (t4 & 1) ? lutcG3_2D : c->Kind;
}

bool TTiffRead::ReadHeader(int& imageCount)
{
  // The header is where the TIFF data begins; offsets count from Base.
  const int64_t start = S.Position();
  Base = Opt.PositionIsBase ? start : 0;
  if (!LuReadTIFFHeader(Source, start, Header)) return false;
  Ifd = std::make_unique<TLuTIFFIFDReader>(Source, Header.LittleEndian, Base, Header.BigTiff);
  int count = 0;
  const bool loaded = Ifd->LoadDirectory(std::max(Params.TIFF_ImageIndex, 0), count, Header.FirstOffset);
  imageCount = count;
  Params.ImageCount = count;
  if (!loaded || Params.TIFF_ImageIndex < 0) return false;
  if (Params.TIFF_SubDirectoryIndex >= 0) {
    const auto subs = Ifd->TagOffsets(luTagSubIFDs);
    if (size_t(Params.TIFF_SubDirectoryIndex) < subs.size() && subs[size_t(Params.TIFF_SubDirectoryIndex)] > 0) {
      auto sub = std::make_unique<TLuTIFFIFDReader>(Source, Header.LittleEndian, Base, Header.BigTiff);
      int c = 0;
      if (!sub->LoadDirectory(0, c, subs[size_t(Params.TIFF_SubDirectoryIndex)])) return false;
      Ifd = std::move(sub);
    }
  }
  // The EXIF sub-directory, in the file's byte order and with the main directory's base.
  if (const int64_t exif = Ifd->TagInteger(luTagExifIFD, 0); exif > 0) {
    auto dir = std::make_unique<TLuTIFFIFDReader>(Source, Header.LittleEndian, Base, false);
    int c = 0;
    if (dir->LoadDirectory(0, c, uint64_t(exif))) Exif = std::move(dir);
  }
  return true;
}

bool TTiffRead::ReadLayout()
{
  const TLuTIFFIFDReader& d = *Ifd;
  TileW = int(std::clamp<int64_t>(d.TagInteger(luTagTileWidth, -1), -1, INT32_MAX));
  TileH = int(std::clamp<int64_t>(d.TagInteger(luTagTileLength, -1), -1, INT32_MAX));
  const bool singleTile =
      Params.TIFF_TileToRead >= 0 && d.FindTag(luTagTileWidth) >= 0 && d.FindTag(luTagTileLength) >= 0;
  if (!singleTile) Params.TIFF_TileToRead = -1;
  const int64_t w = singleTile ? TileW : d.TagInteger(luTagImageWidth, 0);
  const int64_t h = singleTile ? TileH : d.TagInteger(luTagImageLength, 0);
  // The size rule applies when the target is allocated; here the sides only have to fit.
  if (w < 0 || h < 0 || w > INT32_MAX || h > INT32_MAX) return false;
  C.Width = int(w), C.Height = int(h);
  const int64_t spp = d.TagInteger(luTagSamplesPerPixel, 1);
  if (spp < 1 || spp > 10) return false;
  C.SamplesPerPixel = int(spp);
  int64_t bps = 1;
  if (const int bpsTag = d.FindTag(luTagBitsPerSample); bpsTag >= 0) {
    bps = d.TagInteger(luTagBitsPerSample, 1, 0);
    const uint64_t n = std::min<uint64_t>(d.Entry(bpsTag).Count, uint64_t(spp));
    for (uint64_t k = 1; k < n; ++k)
      if (d.TagInteger(luTagBitsPerSample, 1, k) != bps) return false;
  }
  C.BitsPerSample = int(std::clamp<int64_t>(bps, 0, 1024));
  int64_t rps = d.TagInteger(luTagRowsPerStrip, h);
  if (rps <= 0 || rps == 0xFFFFFFFF || rps > h) rps = h;
  RowsPerStrip = std::max<int64_t>(rps, 1);
  C.SampleFormat = int(d.TagInteger(luTagSampleFormat, 1));
  C.Photometric = int(d.TagInteger(luTagPhotometric, 2));
  C.PlanarConfig = d.TagInteger(luTagPlanarConfig, 1) == 2 ? 2 : 1;
  Orientation = int(d.TagInteger(luTagOrientation, 1));
  C.Compression = int(d.TagInteger(luTagCompression, luTiffCompNone));
  C.Predictor = int(d.TagInteger(luTagPredictor, 1));
  T4Options = int(d.TagInteger(luTagT4Options, 0));
  C.FillOrder = d.TagInteger(luTagFillOrder, 1) == 2 ? 2 : 1;
  C.Software = d.TagText(luTagSoftware);
  C.LittleEndian = Header.LittleEndian;
  if (const int e = d.FindTag(luTagExtraSamples); e >= 0)
    for (uint64_t k = 0; k < std::min<uint64_t>(d.Entry(e).Count, 10); ++k)
      C.ExtraSamples.push_back(int(d.TagElement(e, k)));
  // Subsampling factors are 1, 2 or 4; larger values only need to stay harmless.
  C.SubX = int(std::clamp<int64_t>(d.TagInteger(luTagYCbCrSubSampling, 2, 0), 0, 64));
  C.SubY = int(std::clamp<int64_t>(d.TagInteger(luTagYCbCrSubSampling, 2, 1), 0, 64));
  if (C.SubX <= 0) C.SubX = 2;
  if (C.SubY <= 0) C.SubY = 2;
  StripOffsets = d.TagOffsets(luTagStripOffsets), StripCounts = d.TagOffsets(luTagStripByteCounts);
  TileOffsets = d.TagOffsets(luTagTileOffsets), TileCounts = d.TagOffsets(luTagTileByteCounts);
  JpegTables = d.TagBytes(luTagJpegTables);
  const bool fax = C.Compression >= luTiffCompNone && C.Compression <= luTiffCompGroup4;
  if (C.SamplesPerPixel == 1 && C.BitsPerSample == 1 && C.Photometric == lutpRGB && fax)
    C.Photometric = lutpWhiteIsZero;
  return true;
}

void TTiffRead::ReadParameters()
{
  const TLuTIFFIFDReader& d = *Ifd;
  // Colour map: 2^bits entries of red, green and blue words, kept as bytes.
  if (const int cm = d.FindTag(luTagColorMap);
      cm >= 0 && ((C.BitsPerSample >= 1 && C.BitsPerSample <= 8) || C.BitsPerSample == 16)) {
    const uint64_t n = uint64_t(1) << C.BitsPerSample;
    if (d.Entry(cm).Count >= 3 * n) {
      C.ColorMap.resize(size_t(n));
      for (uint64_t k = 0; k < n; ++k) {
        auto byte = [&](uint64_t i) { return uint8_t(d.TagElement(cm, i) >> 8); };
        C.ColorMap[size_t(k)] = LuRGB(byte(k), byte(n + k), byte(2 * n + k));
      }
      Params.ColorMap.assign(C.ColorMap.begin(), C.ColorMap.begin() + std::min<size_t>(256, C.ColorMap.size()));
    }
  }
  Params.Width = Params.OriginalWidth = C.Width;
  Params.Height = Params.OriginalHeight = C.Height;
  Params.BitsPerSample = C.BitsPerSample;
  Params.SamplesPerPixel = C.SamplesPerPixel;
  const double unit = d.TagInteger(luTagResolutionUnit, 2) == 3 ? 2.54 : 1.0;
  const auto& defaults = IOParamDefaults();
  auto dpi = [&](int tag, int fallback) {
    return d.FindTag(tag) >= 0 ? std::clamp(d.TagRational(tag, 0) * unit, 0.0, 1e6) : double(fallback);
  };
  Params.SetResolution(dpi(luTagXResolution, defaults.DefaultDpiX), dpi(luTagYResolution, defaults.DefaultDpiY));
  Params.TIFF_CompressionKind = CompressionKind(C.Compression, T4Options);
  Params.TIFF_ColorModel = (C.Photometric >= 1 && C.Photometric <= 6) ? C.Photometric
                           : C.Photometric == lutpCIELab              ? 7
                                                                      : 0;
  Params.TIFF_PlaneLayout = C.PlanarConfig;
  Params.TIFF_SubfileKind = int(d.TagInteger(luTagNewSubfileType, 0));
  Params.TIFF_DocumentTitle = d.TagText(luTagDocumentName);
  Params.TIFF_Description = d.TagText(luTagImageDescription);
  Params.TIFF_PageTitle = d.TagText(luTagPageName);
  const bool page = d.FindTag(luTagPageNumber) >= 0;
  Params.TIFF_PageIndex = page ? int(d.TagInteger(luTagPageNumber, -1, 0)) : -1;
  Params.TIFF_PageTotal = page ? int(d.TagInteger(luTagPageNumber, -1, 1)) : -1;
  Params.TIFF_OffsetX = int(std::trunc(std::clamp(d.TagRational(luTagXPosition, 0) * unit, -1e9, 1e9)));
  Params.TIFF_OffsetY = int(std::trunc(std::clamp(d.TagRational(luTagYPosition, 0) * unit, -1e9, 1e9)));
  Params.TIFF_BitOrder = C.FillOrder;
  Params.TIFF_Is64Bit = Header.BigTiff;
  Params.TIFF_LittleEndian = Header.LittleEndian;
  Params.TIFF_PhotoshopResources = d.TagBytes(luTagPhotoshopResources);
  Params.TIFF_LayerSource = d.TagBytes(luTagLayerSource);
  // Camera data: the EXIF sub-directory's fields, with the main directory's make, model, date
  // and resolution.
  if (Exif) {
    TLuExifInfo info;
    LuReadExifFields(d, Exif.get(), info);
    Params.EXIF.HasData = true;
    Params.EXIF.XResolution = info.XResolution;
    Params.EXIF.YResolution = info.YResolution;
  }
  Params.EXIF.Orientation = Orientation;
  // The colour profile, for the colour management that converts the pixels later.
  if (std::vector<uint8_t> icc = d.TagBytes(luTagIccProfile); !icc.empty()) {
    Params.InputICCProfile.Data = std::move(icc);
    Params.InputICCProfile.Applied = false;
  }
}

bool TTiffRead::IsOldJpeg() const
{
  const TLuTIFFIFDReader& d = *Ifd;
  const bool interchange = d.TagInteger(luTagJpegInterchangeFormat, 0) != 0 && C.Compression != luTiffCompLZW &&
                           C.Compression != luTiffCompJpeg;
  return (C.Compression == luTiffCompOldJpeg || interchange) && d.TagInteger(luTagJpegProc, 1) < 2;
}

int64_t TTiffRead::MaxPixels(int64_t width) const
{
  const double data = double(std::max<int64_t>(S.Size() - Base, 1));
  const double rowBytes =
      double(std::max<int64_t>(C.StoredRowBytes(int(std::min<int64_t>(width, INT32_MAX)), false), 1));
  const double w = double(width);
  double pixels = -1;
  // Rows the data can hold at a compression ratio, and one more.
  auto rows = [&](double ratio) { return (std::floor(data * ratio / rowBytes) + 1) * w; };
  switch (IsOldJpeg() ? luTiffCompOldJpeg : C.Compression) {
    case luTiffCompNone: pixels = rows(64); break;  // 1/64 of the raster or more is stored
    case luTiffCompPackBits: pixels = rows(128); break;
    case luTiffCompLZW: pixels = rows(1400); break;  // full tables between clear codes give ~1360:1
    case luTiffCompDeflate:
    case luTiffCompZip: pixels = rows(1032); break;  // Deflate's largest ratio
    case luTiffCompHuffman:
    case luTiffCompGroup3:
    case luTiffCompGroup4: pixels = (data * 8 + 1) * w; break;  // every coded row takes a bit or more
    case luTiffCompOldJpeg:
    case luTiffCompJpeg: pixels = data * 256; break;  // a few bits for every 8 x 8 block or more
    default: break;
  }
  return pixels < 0 ? -1 : pixels >= 9e18 ? INT64_MAX : int64_t(pixels);
}

bool TTiffRead::PrepareTarget()
{
  if (Opt.ThumbnailMode && (C.Width >= 1025 || C.Height >= 1025)) return false;
  if (Params.TIFF_CompressionKind == lutcUnknown) return false;
  const TLuTiffCompressionInfo* compression = LuFindTiffCompression(C.Compression);
  if (!compression || !compression->Decoded || C.Compression == luTiffCompOldJpeg) return false;
  // Fax coding holds one-bit, one-sample images only.
  if (C.Compression >= luTiffCompHuffman && C.Compression <= luTiffCompGroup4 &&
      (C.BitsPerSample != 1 || C.SamplesPerPixel != 1))
    return false;
  // Wider samples only as double-precision floating point.
  const bool doubles = C.BitsPerSample == 64 && C.SampleFormat == 3;
  if (C.Width == 0 || C.Height == 0 || (C.BitsPerSample > 32 && !doubles) || C.BitsPerSample < 1) return false;
  if (C.SamplesPerPixel == 1 && C.BitsPerSample == 1 && C.Photometric == lutpRGB) {
    C.Photometric = lutpBlackIsZero;
    Params.TIFF_ColorModel = 1;
  }

  const TLuPixelFormat format = ChooseTiffPixelFormat(C, Params.NativePixelFormat, TempFloat);
  if (C.Compression != luTiffCompJpeg && !TiffLayoutSupported(C, format)) return false;
  if (!LuAllocateImage(Bmp, C.Width, C.Height, format, Params, MaxPixels(C.Width))) return false;

  // Alpha: a mask of the image's size, opaque until samples say otherwise.
  const int es = C.ExtraSample();
  const int s = C.SamplesPerPixel;
  const bool needsMask = (s == 4 && es == 2) || (s >= 4 && !C.ExtraSamples.empty()) ||
                         (s == 2 && C.BitsPerSample == 8) || (s >= 2 && es == 1) ||
                         (s == 4 && C.Photometric == lutpRGB);
  C.IgnoreAlpha = Opt.IgnoreAlpha;
  if (!C.IgnoreAlpha && needsMask) {
    Mask.Allocate(C.Width, C.Height, true, 255, 8);
    if (Mask.Width() == C.Width && Mask.Height() == C.Height && Mask.BitsPerPixel() == 8) C.Alpha = &Mask;
  }
  if (!C.Alpha) C.IgnoreAlpha = true;
  if (format == lu8p && !C.ColorMap.empty())
    for (int k = 0; k < std::min<int>(256, int(C.ColorMap.size())); ++k) Bmp.SetPaletteColor(k, C.ColorMap[size_t(k)]);
  TotalRows = C.Height;
  return true;
}

bool TTiffRead::ReadRows()
{
  if (TileW < 1 && TileH < 1) {
    if (StripOffsets.empty()) return false;
    const bool planes = C.PlanarConfig == 2 && C.SamplesPerPixel > 1 && C.Compression != luTiffCompJpeg;
    return planes ? ReadPlanes() : ReadStrips();
  }
  if (TileOffsets.empty()) TileOffsets = StripOffsets, TileCounts = StripCounts;
  return ReadTiles();
}

void TTiffRead::Finish()
{
  if (Bmp.PixelFormat() == lu32f && Params.TIFF_NormalizeFloat) NormalizeFloatImage(Bmp);
  if (TempFloat) Bmp.SetPixelFormat(lu24RGB);
  if (C.Alpha) {
    TLuBitmap* alpha = Bmp.AlphaChannel();
    if (alpha && alpha->Width() == C.Width && alpha->Height() == C.Height) {
      for (int y = 0; y < C.Height; ++y) std::memcpy(alpha->Scanline(y), Mask.Scanline(y), size_t(C.Width));
      alpha->SetFull(false);
      Bmp.SetFull(false);
    }
  }
  if (Params.EnableAdjustOrientation && Orientation != 1) {
    LuApplyOrientation(Bmp, Orientation);
    Params.EXIF.Orientation = 1;
  }
  if (Params.InputICCProfile.IsValid()) {
    if (Params.InputICCProfile.Applied)
      Params.InputICCProfile.Clear();
    else
      Bmp.ColorProfile() = Params.InputICCProfile;
  }
}

void TTiffRead::Run(int& imageCount)
{
  imageCount = 0;
  if (!ReadHeader(imageCount) || !ReadLayout()) return Progress.Abort();
  ReadParameters();
  if (!Opt.ThumbnailMode && (Params.Width == 0 || Params.Height == 0)) return Progress.Abort();
  if (Opt.InfoOnly) return;
  if (IsOldJpeg()) {
    if (!ReadOldJpeg()) Fail();
  } else {
    if (!PrepareTarget()) return Progress.Abort();
    if (!ReadRows()) Fail();
  }
  Finish();
}

}  // namespace

void DecodeTiff(TLuStream& stream, TLuBitmap& bitmap, int& imageCount, TProgressRec& progress, TIOParams& params,
                const TLuTiffReadOptions& options)
{
  TTiffRead read(stream, bitmap, progress, params, options);
  read.Run(imageCount);
}

bool LuIsTiffStructure(TLuStream& stream)
{
  const int64_t start = stream.Position();
  bool result = false;
  if (stream.Size() - start > 20) {
    TStreamSource source(stream);
    TLuTIFFHeader header;
    if (LuReadTIFFHeader(source, start, header)) {
      TLuTIFFIFDReader ifd(source, header.LittleEndian, start, header.BigTiff);
      int count = 0;
      result = ifd.LoadDirectory(0, count, header.FirstOffset) && ifd.FindTag(luTagImageWidth) >= 0 &&
               ifd.FindTag(luTagImageLength) >= 0;
    }
  }
  stream.Seek(start, luSeekBegin);
  return result;
}

bool LuIsRawInTiff(TLuStream& stream)
{
  const int64_t start = stream.Position();
  bool result = false;
  TStreamSource source(stream);
  TLuTIFFHeader header;
  if (LuReadTIFFHeader(source, start, header)) {
    TLuTIFFIFDReader ifd(source, header.LittleEndian, start, header.BigTiff);
    int count = 0;
    if (ifd.LoadDirectory(0, count, header.FirstOffset)) {
      const int dng = ifd.FindTag(luTagDngVersion);
      const int ph = ifd.FindTag(luTagPhotometric);
      if (dng >= 0 && ifd.Entry(dng).Type == luTiffByte && ifd.Entry(dng).Count == 4) result = true;
      if (ph >= 0 && ifd.Entry(ph).Type == luTiffShort && ifd.Entry(ph).Count == 1) {
        const int64_t v = ifd.TagInteger(luTagPhotometric, 0);
        result |= v == 32803 || v == 34892;
      }
      if (ifd.FindTag(luTagSubIFDs) >= 0 && ifd.FindTag(luTagTiffEPStandardID) >= 0 &&
          ifd.TagInteger(luTagImageWidth, 0) < 200 && ifd.TagInteger(luTagImageLength, 0) < 200)
        result = true;
    }
  }
  stream.Seek(start, luSeekBegin);
  return result;
}

}  // namespace lumora
