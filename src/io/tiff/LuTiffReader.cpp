#include "io/tiff/LuTiffReader.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "common/LuMessages.h"
#include "image/LuMask.h"
#include "io/LumoraIO.h"
#include "io/jpeg/LuJpegReader.h"
#include "io/png/LuBufferedReadStream.h"
#include "io/tiff/LuTIFFIFDReader.h"
#include "io/tiff/LuTiffSamples.h"
#include "proc/LuTransform.h"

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

uint8_t Reverse(uint8_t b)
{
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// ---- decompressors: each writes at most Cap bytes into Out --------------------------------

void UnPackBits(const uint8_t* in, size_t n, bool reverse, size_t cap, std::vector<uint8_t>& out)
{
  size_t i = 0;
  auto get = [&]() { const uint8_t b = in[i++]; return reverse ? Reverse(b) : b; };
  while (i < n && out.size() < cap) {
    const int c = get();
    if (c < 128) {
      for (int k = 0; k <= c && i < n; ++k) {
        const uint8_t b = get();
        if (out.size() < cap) out.push_back(b);
      }
    } else if (c > 128) {
      if (i >= n) break;
      const uint8_t b = get();
      for (int k = 0; k < 257 - c && out.size() < cap; ++k) out.push_back(b);
    }
  }
}

// LZW of TIFF 6.0 (most significant bit first, code width growing one code early) or the old
// variant (least significant bit first, growing like GIF). Stops at the end of information, at
// the end of the data, at the output cap or at a code it cannot decode.
void UnLZW(const uint8_t* in, size_t n, bool reverse, bool oldStyle, size_t cap, std::vector<uint8_t>& out)
{
  constexpr int kTable = 4096;
  std::vector<uint16_t> prefix(kTable);
  std::vector<uint8_t> suffix(kTable), first(kTable);
  std::vector<uint16_t> length(kTable);
  for (int k = 0; k < 256; ++k) suffix[k] = first[k] = uint8_t(k), length[k] = 1;
  std::vector<uint8_t> stack(kTable + 1);
  int width = 9, next = 258, prev = -1;
  uint64_t acc = 0;
  int bits = 0;
  size_t pos = 0;
  auto emit = [&](int code) {
    int len = length[code], c = code;
    for (int k = len - 1; k >= 0; --k) {
      stack[k] = suffix[c];
      c = prefix[c];
    }
    for (int k = 0; k < len && out.size() < cap; ++k) out.push_back(stack[k]);
  };
  while (out.size() < cap) {
    while (bits < width && pos < n) {
      const uint8_t b = reverse ? Reverse(in[pos]) : in[pos];
      ++pos;
      if (oldStyle)
        acc |= uint64_t(b) << bits;
      else
        acc = acc << 8 | b;
      bits += 8;
    }
    if (bits < width) break;
    int code;
    if (oldStyle) {
      code = int(acc & ((1u << width) - 1));
      acc >>= width;
    } else {
      code = int((acc >> (bits - width)) & ((1u << width) - 1));
    }
    bits -= width;
    if (!oldStyle) acc &= (uint64_t(1) << bits) - 1;
    if (code == 257) break;
    if (code == 256) {
      width = 9, next = 258, prev = -1;
      continue;
    }
    if (prev < 0) {
      if (code > 255) break;  // after a clear only single bytes are known
      emit(code);
      prev = code;
      continue;
    }
    if (code > next || (code == next && next >= kTable)) break;
    if (next < kTable) {
      const uint8_t f = code < next ? first[code] : first[prev];
      if (length[prev] >= kTable) break;
      prefix[next] = uint16_t(prev);
      suffix[next] = f;
      first[next] = first[prev];
      length[next] = uint16_t(length[prev] + 1);
      ++next;
    } else if (!oldStyle) {
      break;  // a full table without a clear code
    }
    emit(code);
    prev = code;
    const int limit = (1 << width) - (oldStyle ? 0 : 1);
    if (next >= limit && width < 12) ++width;
  }
}

void Inflate(const uint8_t* in, size_t n, size_t cap, std::vector<uint8_t>& out)
{
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) return;
  out.resize(cap);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(std::min<size_t>(n, std::numeric_limits<uInt>::max()));
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(std::min<size_t>(cap, std::numeric_limits<uInt>::max()));
  while (z.avail_out > 0) {
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK) break;
    if (z.avail_in == 0) break;
  }
  out.resize(cap - z.avail_out);
  inflateEnd(&z);
}

// ---- the read ---------------------------------------------------------------------------------

class TTiffRead {
public:
  TTiffRead(TLuStream& s, TLuBitmap& b, TProgressRec& p, TIOParams& params, const TLuTiffReadOptions& o)
      : S(s), Bmp(b), Progress(p), Params(params), Opt(o), Source(s)
  {
  }

  void Run(int& imageCount);

private:
  bool ReadStrips();
  bool ReadPlanes();
  bool ReadTiles();
  bool ReadJpegBlock(const std::vector<uint8_t>& data, int x, int y, int single);
  // Reads Count bytes at base + Offset (clipped to the stream), empty when outside.
  std::vector<uint8_t> ReadBlock(uint64_t offset, uint64_t count);
  // Decodes a compressed block of Rows stored rows of RowBytes into Decoded.
  bool Decode(const std::vector<uint8_t>& raw, int64_t rowBytes, int rows);
  // Prepares stored row R of Decoded for the converters: predictor, bit order, spreading.
  const uint8_t* Fetch(int r, int64_t rowBytes, int samples);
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
  int64_t Base = 0;
  int64_t RowsPerStrip = 0;
  int TileW = -1, TileH = -1;
  std::vector<uint64_t> StripOffsets, StripCounts, TileOffsets, TileCounts;
  std::vector<uint8_t> JpegTables;
  std::vector<uint8_t> Decoded, RowBuf;
  int64_t RowsDone = 0, TotalRows = 1;
};

std::vector<uint8_t> TTiffRead::ReadBlock(uint64_t offset, uint64_t count)
{
  const int64_t size = S.Size();
  if (offset >= uint64_t(size) || uint64_t(Base) >= uint64_t(size) - offset) return {};
  const int64_t pos = Base + int64_t(offset);
  count = std::min<uint64_t>(count, uint64_t(size - pos));
  std::vector<uint8_t> data(count);
  if (count && (S.Seek(pos, luSeekBegin) != pos || S.Read(data.data(), int64_t(count)) != int64_t(count))) return {};
  return data;
}

bool TTiffRead::Decode(const std::vector<uint8_t>& raw, int64_t rowBytes, int rows)
{
  const size_t cap = static_cast<size_t>(rowBytes * rows);
  Decoded.clear();
  const bool reverse = C.FillOrder == 2;
  switch (C.Compression) {
    case 1:
      Decoded.assign(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(std::min(cap, raw.size())));
      if (reverse && C.BitsPerSample <= 8)
        for (auto& b : Decoded) b = Reverse(b);
      return true;
    case 32773:
      UnPackBits(raw.data(), raw.size(), reverse, cap, Decoded);
      return true;
    case 5: {
      const bool old = raw.size() >= 2 && raw[0] == 0 && (raw[1] & 1);
      UnLZW(raw.data(), raw.size(), reverse && !old, old, cap, Decoded);
      return true;
    }
    case 8:
    case 32946:
      Inflate(raw.data(), raw.size(), cap, Decoded);
      return true;
    default:
      return false;
  }
}

const uint8_t* TTiffRead::Fetch(int r, int64_t rowBytes, int samples)
{
  const int64_t start = int64_t(r) * rowBytes;
  if (r < 0 || start >= int64_t(Decoded.size())) return nullptr;
  // A short last row (truncated data) is completed with zeros.
  const int64_t have = std::min<int64_t>(rowBytes, int64_t(Decoded.size()) - start);
  std::vector<uint8_t> row(Decoded.begin() + start, Decoded.begin() + start + have);
  row.resize(static_cast<size_t>(rowBytes), 0);
  const int b = C.BitsPerSample;
  const bool predicted = C.Compression == 5 || C.Compression == 8 || C.Compression == 32946;
  const int64_t values = rowBytes * 8 / std::max(b, 1);
  if (predicted && C.Predictor == 2) {
    if (b == 8) {
      for (int64_t i = samples; i < rowBytes; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
    } else if (b == 16 || b == 32 || b == 64) {
      // Wider samples are differenced as integers of their width, in the file's byte order.
      const int n = b / 8;
      auto get = [&](int64_t i) {
        uint64_t v = 0;
        for (int k = 0; k < n; ++k) v |= uint64_t(row[size_t(i * n + k)]) << (C.LittleEndian ? 8 * k : 8 * (n - 1 - k));
        return v;
      };
      for (int64_t i = samples; i < rowBytes / n; ++i) {
        const uint64_t v = get(i) + get(i - samples);
        for (int k = 0; k < n; ++k) row[size_t(i * n + k)] = uint8_t(v >> (C.LittleEndian ? 8 * k : 8 * (n - 1 - k)));
      }
    }
  } else if (predicted && C.Predictor == 3 && C.SampleFormat == 3 && b == 32) {
    for (int64_t i = samples; i < rowBytes; ++i) row[i] = uint8_t(row[i] + row[i - samples]);
    const int64_t count = rowBytes / 4;
    std::vector<uint8_t> out(static_cast<size_t>(rowBytes));
    for (int64_t i = 0; i < count; ++i) {
      // Byte planes hold the most significant byte first; values are written back in the
      // file's byte order, which the converters expect.
      uint32_t v = uint32_t(row[i]) << 24 | uint32_t(row[count + i]) << 16 | uint32_t(row[2 * count + i]) << 8 |
                   row[3 * count + i];
      float f;
      std::memcpy(&f, &v, 4);
      if (!std::isfinite(f) || f > 1) f = 1;
      if (f < 0) f = 0;
      std::memcpy(&v, &f, 4);
      for (int k = 0; k < 4; ++k) out[4 * i + k] = uint8_t(v >> (C.LittleEndian ? 8 * k : 24 - 8 * k));
    }
    row.swap(out);
  }
  if (C.SpreadsSamples() || (b == 4)) {
    if (!(C.Compression >= 2 && C.Compression <= 4) || b == 4) {
      std::vector<uint8_t> spread(static_cast<size_t>(values));
      for (int64_t i = 0; i < values; ++i) {
        const int64_t bit = i * b;
        const unsigned w = unsigned(row[bit >> 3]) << 8 | ((bit >> 3) + 1 < rowBytes ? row[(bit >> 3) + 1] : 0);
        spread[i] = uint8_t((w >> (16 - b - (bit & 7))) & ((1u << b) - 1));
      }
      if (C.IsGrey()) {
        const int mul = b == 4 ? 17 : b == 2 ? 85 : b == 7 ? 2 : 1;
        if (mul > 1)
          for (auto& v : spread) v = uint8_t(v * mul);
      }
      row.swap(spread);
    }
  }
  RowBuf.swap(row);
  return RowBuf.data();
}

bool TTiffRead::ReadJpegBlock(const std::vector<uint8_t>& data, int x, int y, int single)
{
  std::vector<uint8_t> js;
  const bool tables = JpegTables.size() >= 4;
  if (tables) {
    js.assign(JpegTables.begin(), JpegTables.end());
    if (js.size() >= 2 && js[js.size() - 2] == 0xFF && js.back() == 0xD9) js.resize(js.size() - 2);
    size_t skip = data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8 ? 2 : 0;
    js.insert(js.end(), data.begin() + static_cast<std::ptrdiff_t>(skip), data.end());
  } else {
    js = data;
  }
  TLuMemoryStream ms(js.data(), static_cast<int64_t>(js.size()));
  TLuBitmap tile;
  TIOParams jp;
  jp.NativePixelFormat = Params.NativePixelFormat;
  TLuJpegReadOptions o;
  o.ReadMetadata = false;
  o.InvertCMYK = !tables || C.Photometric == lutpSeparated;
  // The codec's own colour-space choice (component ids, Adobe transform) is kept for RGB
  // strips too: asking for the stored space turns YCbCr-coded RGB strips into false colours.
  TProgressRec local;
  DecodeJpeg(ms, tile, jp, jp, single ? Progress : local, o);
  if ((single ? Progress.Aborted() : local.Aborted()) || tile.IsEmpty()) return false;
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
    if (C.Compression == 1) count = std::max<uint64_t>(count, uint64_t(C.StoredRows(int(RowsPerStrip))) * rowBytes);
    if (count == 0) count = std::numeric_limits<uint64_t>::max();
    const std::vector<uint8_t> raw = ReadBlock(StripOffsets[i], count);
    if (C.Compression == 7) {
      if (raw.empty() || !ReadJpegBlock(raw, 0, int(done), strips == 1)) return false;
      RowsDone += rows;
      if (strips > 1 && !Progress.Report(static_cast<int>(RowsDone * 100 / TotalRows))) return true;
    } else {
      if (!Decode(raw, rowBytes, stored)) return false;
      int convert = rows;
      // Uncompressed data that ends early ends the strip where the data ends.
      if (C.Compression == 1) {
        const int64_t available = (int64_t(Decoded.size()) + rowBytes - 1) / rowBytes;
        const int64_t perStored = stored < rows ? C.SubY : 1;
        convert = static_cast<int>(std::min<int64_t>(rows, available * perStored));
      }
      if (convert > 0 &&
          !ConvertTiffRows(C, Bmp, int(done), Progress, convert, C.Width,
                           [&](int r) { return Fetch(r, rowBytes, C.SamplesPerPixel); }, 0, [&] { return ReportRow(); }))
        return false;
    }
    done += RowsPerStrip;
    if (Progress.Aborted()) return true;
  }
  return true;
}

bool TTiffRead::ReadPlanes()
{
  const int spp = C.SamplesPerPixel;
  if (spp <= 0) LuRaiseError(luerrRead);
  const size_t perPlane = StripOffsets.size() / size_t(spp);
  if (perPlane == 0) return false;
  const int64_t rowBytes = C.StoredRowBytes(C.Width, true);
  std::vector<std::vector<uint8_t>> planes(static_cast<size_t>(spp));
  std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(spp));
  int64_t done = 0;
  for (size_t g = 0; g < perPlane && done < C.Height; ++g) {
    const int n = static_cast<int>(std::min<int64_t>(RowsPerStrip, C.Height - done));
    for (int k = 0; k < spp; ++k) {
      const size_t idx = g + size_t(k) * perPlane;
      uint64_t count = idx < StripCounts.size() ? StripCounts[idx] : 0;
      if (C.Compression == 1) count = std::max<uint64_t>(count, uint64_t(RowsPerStrip) * rowBytes);
      if (count == 0) count = std::numeric_limits<uint64_t>::max();
      if (!Decode(ReadBlock(StripOffsets[idx], count), rowBytes, n)) return false;
      planes[size_t(k)].swap(Decoded);
    }
    auto fetch = [&](int plane, int r) -> const uint8_t* {
      if (plane < 0 || plane >= spp) return nullptr;
      Decoded.swap(planes[size_t(plane)]);
      const uint8_t* p = Fetch(r, rowBytes, 1);
      Decoded.swap(planes[size_t(plane)]);
      if (!p) return nullptr;
      rows[size_t(plane)] = RowBuf;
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
  if (C.Width <= 0 || C.Height <= 0 || TileOffsets.empty()) LuRaiseError(luerrRead);
  if (TileW <= 0 || TileH <= 0 || int64_t(TileW) * TileH * 4 >= (int64_t(1) << 31)) return false;
  const int single = Params.TIFF_TileToRead;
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
    const std::vector<uint8_t> raw = ReadBlock(TileOffsets[size_t(i)], count);
    bool ok = !raw.empty();
    if (ok && C.Compression == 7)
      ok = ReadJpegBlock(raw, x, y, single >= 0 || total == 1);
    else if (ok) {
      ok = Decode(raw, rowBytes, stored) && int64_t(Decoded.size()) >= rowBytes * stored;
      if (ok)
        ok = ConvertTiffRows(C, Bmp, y, Progress, TileH, TileW, [&](int r) { return Fetch(r, rowBytes, C.SamplesPerPixel); },
                             x, [&] { return ReportRow(); });
      else if (!Progress.Aborted() && C.Compression != 1 && C.Compression != 5 && C.Compression != 8 &&
               C.Compression != 32946 && C.Compression != 32773)
        return false;
    }
    if (!ok && single >= 0) return false;
    if (!ok && !TiffLayoutSupported(C, Bmp.PixelFormat())) return false;
    if (single >= 0 || Progress.Aborted()) break;
  }
  return true;
}

int CompressionKind(int compression, int t4)
{
  switch (compression) {
    case 1: return lutcNone;
    case 2: return lutcHuffman;
    case 3: return (t4 & 1) ? lutcG3_2D : lutcG3;
    case 4: return lutcG4;
    case 5: return lutcLZW;
    case 6: return lutcOldJpeg;
    case 7: return lutcJpeg;
    case 32773: return lutcPackBits;
    case 32946: return lutcZip;
    case 8: return lutcDeflate;
    case 34712: return lutcJpeg2000;
    case 50001: return lutcWebP;
    default: return lutcUnknown;
  }
}

void TTiffRead::Run(int& imageCount)
{
  imageCount = 0;
  // The header is where the TIFF data begins; offsets count from Base.
  const int64_t start = S.Position();
  Base = Opt.PositionIsBase ? start : 0;
  TLuTIFFHeader header;
  if (!LuReadTIFFHeader(Source, start, header)) return Progress.Abort();
  Ifd = std::make_unique<TLuTIFFIFDReader>(Source, header.LittleEndian, Base, header.BigTiff);
  int count = 0;
  const bool loaded = Ifd->LoadDirectory(std::max(Params.TIFF_ImageIndex, 0), count, header.FirstOffset);
  imageCount = count;
  Params.ImageCount = count;
  if (!loaded || Params.TIFF_ImageIndex < 0) return Progress.Abort();
  if (Params.TIFF_SubDirectoryIndex >= 0) {
    const auto subs = Ifd->TagOffsets(330);
    if (size_t(Params.TIFF_SubDirectoryIndex) < subs.size() && subs[size_t(Params.TIFF_SubDirectoryIndex)] > 0) {
      auto sub = std::make_unique<TLuTIFFIFDReader>(Source, header.LittleEndian, Base, header.BigTiff);
      int c = 0;
      if (!sub->LoadDirectory(0, c, subs[size_t(Params.TIFF_SubDirectoryIndex)])) return Progress.Abort();
      Ifd = std::move(sub);
    }
  }
  TLuTIFFIFDReader& d = *Ifd;
  TileW = int(std::clamp<int64_t>(d.TagInteger(322, -1), -1, INT32_MAX));
  TileH = int(std::clamp<int64_t>(d.TagInteger(323, -1), -1, INT32_MAX));
  const bool singleTile = Params.TIFF_TileToRead >= 0 && d.FindTag(322) >= 0 && d.FindTag(323) >= 0;
  if (!singleTile) Params.TIFF_TileToRead = -1;
  const int64_t w = singleTile ? TileW : d.TagInteger(256, 0), h = singleTile ? TileH : d.TagInteger(257, 0);
  if (!LuImageSizeAcceptable(w, h)) return Progress.Abort();
  C.Width = int(w), C.Height = int(h);
  const int64_t spp = d.TagInteger(277, 1);
  if (spp < 1 || spp > 10) return Progress.Abort();
  C.SamplesPerPixel = int(spp);
  const int bpsTag = d.FindTag(258);
  int64_t bps = 1;
  if (bpsTag >= 0) {
    bps = d.TagInteger(258, 1, 0);
    const uint64_t n = std::min<uint64_t>(d.Entry(bpsTag).Count, uint64_t(spp));
    for (uint64_t k = 1; k < n; ++k)
      if (d.TagInteger(258, 1, k) != bps) return Progress.Abort();
  }
  C.BitsPerSample = int(std::clamp<int64_t>(bps, 0, 1024));
  int64_t rps = d.TagInteger(278, h);
  if (rps <= 0 || rps == 0xFFFFFFFF || rps > h) rps = h;
  RowsPerStrip = std::max<int64_t>(rps, 1);
  C.SampleFormat = int(d.TagInteger(339, 1));
  C.Photometric = int(d.TagInteger(262, 2));
  C.PlanarConfig = d.TagInteger(284, 1) == 2 ? 2 : 1;
  const int orientation = int(d.TagInteger(274, 1));
  C.Compression = int(d.TagInteger(259, 1));
  C.Predictor = int(d.TagInteger(317, 1));
  const int t4 = int(d.TagInteger(292, 0));
  C.FillOrder = d.TagInteger(266, 1) == 2 ? 2 : 1;
  C.Software = d.TagText(305);
  C.LittleEndian = header.LittleEndian;
  if (const int e = d.FindTag(338); e >= 0)
    for (uint64_t k = 0; k < std::min<uint64_t>(d.Entry(e).Count, 10); ++k) C.ExtraSamples.push_back(int(d.TagElement(e, k)));
  C.SubX = int(d.TagInteger(530, 2, 0)), C.SubY = int(d.TagInteger(530, 2, 1));
  if (C.SubX <= 0) C.SubX = 2;
  if (C.SubY <= 0) C.SubY = 2;
  StripOffsets = d.TagOffsets(273), StripCounts = d.TagOffsets(279);
  TileOffsets = d.TagOffsets(324), TileCounts = d.TagOffsets(325);
  JpegTables = d.TagBytes(347);
  if (C.SamplesPerPixel == 1 && C.BitsPerSample == 1 && C.Photometric == 2 && C.Compression >= 1 && C.Compression <= 4)
    C.Photometric = 0;

  // Colour map: 2^bits entries of red, green and blue words, kept as bytes.
  if (const int cm = d.FindTag(320); cm >= 0 && ((C.BitsPerSample >= 1 && C.BitsPerSample <= 8) || C.BitsPerSample == 16)) {
    const uint64_t n = uint64_t(1) << C.BitsPerSample;
    if (d.Entry(cm).Count >= 3 * n) {
      C.ColorMap.resize(size_t(n));
      for (uint64_t k = 0; k < n; ++k) {
        auto byte = [&](uint64_t i) { return uint8_t(d.TagElement(cm, i) >> 8); };
        C.ColorMap[size_t(k)] = TRGB{byte(2 * n + k), byte(n + k), byte(k)};
      }
      Params.ColorMap.assign(C.ColorMap.begin(), C.ColorMap.begin() + std::min<size_t>(256, C.ColorMap.size()));
    }
  }

  // Parameters.
  Params.Width = Params.OriginalWidth = C.Width;
  Params.Height = Params.OriginalHeight = C.Height;
  Params.BitsPerSample = C.BitsPerSample;
  Params.SamplesPerPixel = C.SamplesPerPixel;
  const double unit = d.TagInteger(296, 2) == 3 ? 2.54 : 1.0;
  const auto& defaults = IOParamDefaults();
  auto dpi = [&](int tag, int fallback) {
    return d.FindTag(tag) >= 0 ? std::clamp(d.TagRational(tag, 0, 0) * unit, 0.0, 1e6) : double(fallback);
  };
  Params.SetResolution(dpi(282, defaults.DefaultDpiX), dpi(283, defaults.DefaultDpiY));
  Params.TIFF_CompressionKind = CompressionKind(C.Compression, t4);
  Params.TIFF_ColorModel = (C.Photometric >= 1 && C.Photometric <= 6) ? C.Photometric : C.Photometric == 8 ? 7 : 0;
  Params.TIFF_PlaneLayout = C.PlanarConfig;
  Params.TIFF_SubfileKind = int(d.TagInteger(254, 0));
  Params.TIFF_DocumentTitle = d.TagText(269);
  Params.TIFF_Description = d.TagText(270);
  Params.TIFF_PageTitle = d.TagText(285);
  Params.TIFF_PageIndex = d.FindTag(297) >= 0 ? int(d.TagInteger(297, -1, 0)) : -1;
  Params.TIFF_PageTotal = d.FindTag(297) >= 0 ? int(d.TagInteger(297, -1, 1)) : -1;
  Params.TIFF_OffsetX = int(std::trunc(std::clamp(d.TagRational(286, 0, 0) * unit, -1e9, 1e9)));
  Params.TIFF_OffsetY = int(std::trunc(std::clamp(d.TagRational(287, 0, 0) * unit, -1e9, 1e9)));
  Params.TIFF_BitOrder = C.FillOrder;
  Params.TIFF_Is64Bit = header.BigTiff;
  Params.TIFF_LittleEndian = header.LittleEndian;
  Params.TIFF_PhotoshopResources = d.TagBytes(34377);
  Params.TIFF_LayerSource = d.TagBytes(37724);
  Params.EXIF.Orientation = orientation;

  if (!Opt.ThumbnailMode && (Params.Width == 0 || Params.Height == 0)) return Progress.Abort();
  if (Opt.InfoOnly) return;
  if (Opt.ThumbnailMode && (C.Width >= 1025 || C.Height >= 1025)) return Progress.Abort();
  if (Params.TIFF_CompressionKind == lutcUnknown) return Progress.Abort();
  // Not decoded by this reader: fax coding, old-style JPEG, JPEG 2000 and WebP strips.
  const int cp = C.Compression;
  if (cp != 1 && cp != 5 && cp != 7 && cp != 8 && cp != 32946 && cp != 32773) return Progress.Abort();
  // Wider samples only as double-precision floating point.
  const bool doubles = C.BitsPerSample == 64 && C.SampleFormat == 3;
  if (C.Width == 0 || C.Height == 0 || (C.BitsPerSample > 32 && !doubles) || C.BitsPerSample < 1) return Progress.Abort();
  if (C.SamplesPerPixel == 1 && C.BitsPerSample == 1 && C.Photometric == 2) {
    C.Photometric = 1;
    Params.TIFF_ColorModel = 1;
  }

  // Alpha: a mask of the image's size, opaque until samples say otherwise.
  const int es = C.ExtraSample();
  const int s = C.SamplesPerPixel;
  const bool needsMask = (s == 4 && es == 2) || (s >= 4 && !C.ExtraSamples.empty()) || (s == 2 && C.BitsPerSample == 8) ||
                         (s >= 2 && es == 1) || (s == 4 && C.Photometric == 2);
  TLuMask mask;
  C.IgnoreAlpha = Opt.IgnoreAlpha;
  if (!C.IgnoreAlpha && needsMask) {
    mask.Allocate(C.Width, C.Height, true, 255, 8);
    if (mask.Width() == C.Width && mask.Height() == C.Height && mask.BitsPerPixel() == 8) C.Alpha = &mask;
  }
  if (!C.Alpha) C.IgnoreAlpha = true;

  bool tempFloat = false;
  const TLuPixelFormat format = ChooseTiffPixelFormat(C, Params.NativePixelFormat, tempFloat);
  if (C.Compression != 7 && !TiffLayoutSupported(C, format)) return Progress.Abort();
  if (!Bmp.Allocate(C.Width, C.Height, format)) return Progress.Abort();
  if (format == lu8p && !C.ColorMap.empty())
    for (int k = 0; k < std::min<int>(256, int(C.ColorMap.size())); ++k) Bmp.SetPaletteColor(k, C.ColorMap[size_t(k)]);
  TotalRows = C.Height;

  bool ok;
  if (TileW < 1 && TileH < 1) {
    if (StripOffsets.empty()) return Progress.Abort();
    ok = (C.PlanarConfig == 2 && s > 1 && C.Compression != 7) ? ReadPlanes() : ReadStrips();
  } else {
    if (TileOffsets.empty()) TileOffsets = StripOffsets, TileCounts = StripCounts;
    ok = ReadTiles();
  }
  if (!ok) Progress.Abort();

  if (Bmp.PixelFormat() == lu32f && Params.TIFF_NormalizeFloat) NormalizeFloatImage(Bmp);
  if (tempFloat) Bmp.SetPixelFormat(lu24RGB);
  if (C.Alpha) {
    TLuBitmap* alpha = Bmp.AlphaChannel();
    if (alpha && alpha->Width() == C.Width && alpha->Height() == C.Height) {
      for (int y = 0; y < C.Height; ++y) std::memcpy(alpha->Scanline(y), mask.Scanline(y), size_t(C.Width));
      alpha->SetFull(false);
      Bmp.SetFull(false);
    }
  }
  if (Params.EnableAdjustOrientation && orientation != 1) {
    LuApplyOrientation(Bmp, orientation);
    Params.EXIF.Orientation = 1;
  }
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
      result = ifd.LoadDirectory(0, count, header.FirstOffset) && ifd.FindTag(256) >= 0 && ifd.FindTag(257) >= 0;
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
      const int dng = ifd.FindTag(50706);
      const int ph = ifd.FindTag(262);
      if (dng >= 0 && ifd.Entry(dng).Type == luTiffByte && ifd.Entry(dng).Count == 4) result = true;
      if (ph >= 0 && ifd.Entry(ph).Type == luTiffShort && ifd.Entry(ph).Count == 1) {
        const int64_t v = ifd.TagInteger(262, 0);
        result |= v == 32803 || v == 34892;
      }
      if (ifd.FindTag(330) >= 0 && ifd.FindTag(37398) >= 0 && ifd.TagInteger(256, 0) < 200 && ifd.TagInteger(257, 0) < 200)
        result = true;
    }
  }
  stream.Seek(start, luSeekBegin);
  return result;
}

// ---- load frame ---------------------------------------------------------------------------------

bool TLumoraIO::LoadTiffFile(const std::string& fileName) { return LoadFileFrame(fileName, &TLumoraIO::LoadTiffStream); }

bool TLumoraIO::LoadTiffStream(TLuStream* stream)
{
  return LoadStreamFrame(stream, luftTIFF, [this](TLuStream& s, TLuBitmap& target, TProgressRec& progress) {
    // A stream written with stream headers carries "TIFF\0", three bytes, and the data length.
    int64_t end = -1;
    TLuTiffReadOptions options;
    if (StreamHeaders) {
      const int64_t start = s.Position();
      uint8_t h[12];
      if (s.ReadExact(h, sizeof h) && std::memcmp(h, "TIFF\0", 5) == 0) {
        const int64_t length = int64_t(uint32_t(h[8]) | uint32_t(h[9]) << 8 | uint32_t(h[10]) << 16 | uint32_t(h[11]) << 24);
        if (length > s.Remaining()) LuRaiseError(luerrRead);
        end = s.Position() + length;
        // Offsets in such a stream count from its start, the header included.
        options.PositionIsBase = false;
      } else {
        s.Seek(start, luSeekBegin);
      }
    }
    {
      // The buffer gives its read position back to the stream when it goes.
      TLuBufferedReadStream buffered(s, 8192);
      int count = 0;
      DecodeTiff(buffered, target, count, progress, fParams, options);
    }
    if (fParams.TIFF_CompressionKind == lutcUnknown) progress.Abort();
    if (end >= 0) s.Seek(end, luSeekBegin);
  });
}

}  // namespace lumora
