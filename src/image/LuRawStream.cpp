/*
 * Writes a bitmap as one run of little-endian bytes and rebuilds a bitmap from such a run. The
 * writer collects the header in memory, tells the sink the total size, then sends header, pixel
 * rows, a has-alpha byte and, where there is alpha, its rows and a closing byte. The reader takes
 * the fields in that same order and measures sizes against the bytes left before it allocates; bad
 * data ends in an exception through Corrupt. The two sides mirror each other field by field, so a
 * change to one needs the same change in the other.
 */
#include "image/LuRawStream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "common/LuCommon.h"
#include "image/LuBitmap.h"

namespace lumora {

namespace {

// Twelve characters without a terminating zero, so sizeof kMagic is exactly the number of bytes
// written and compared.
constexpr char kMagic[12] = {'T', 'L', 'u', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
constexpr int32_t kMaxPalette = 65536;
// Streams up to this version keep four channel offsets instead of three.
constexpr int32_t kLastFourOffsetVersion = 13609;

[[noreturn]] void Corrupt() { throw ELuException("File stream is corrupt"); }

// Shifting instead of copying memory fixes the byte order on any host: 0x0102 goes out as 02 01 00
// 00.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void PutDouble(std::vector<uint8_t>& out, double d)
{
  // The bit pattern is stored rather than a rounded text form, so TReader::Double gets back the
  // identical value.
  uint64_t v;
  std::memcpy(&v, &d, 8);
  for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Turns every short read into the "corrupt" exception, so callers use the returned values without
// checking them. It holds only a reference: the source must outlive it.
class TReader {
public:
  explicit TReader(TLuByteSource& source) : fSource(source) {}
  void Bytes(void* p, size_t n)
  {
    // Asking Remaining first makes an oversized request fail before the source has consumed a
    // byte.
    if (fSource.Remaining() < n || !fSource.Read(p, n)) Corrupt();
  }
  uint8_t U8()
  {
    uint8_t v;
    Bytes(&v, 1);
    return v;
  }
  int32_t I32()
  {
    uint8_t b[4];
    Bytes(b, 4);
    // The bytes are widened to unsigned before shifting, because a top byte of 128 or more shifted
    // by 24 would not fit an int. FF FF FF FF comes back as -1.
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
  }
  double Double()
  {
    uint8_t b[8];
    Bytes(b, 8);
    uint64_t v = 0;
    // Runs from the last byte down, so b[0] ends up lowest, the inverse of PutDouble.
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  uint64_t Remaining() const { return fSource.Remaining(); }

private:
  TLuByteSource& fSource;
};

// The alpha rows as the stream stores them: lu8g, the image's size, 32-bit row alignment.
// An adopted channel of another size or format, and native alpha, are brought to that shape.
std::unique_ptr<TLuBitmap> AlphaForStream(const TLuBitmap& bitmap, const TLuBitmap*& direct)
{
  // Exactly one result is set: either direct points to the bitmap's own channel and the return
  // value is null, or direct stays null and the caller owns the returned copy.
  direct = nullptr;
  const int w = bitmap.Width(), h = bitmap.Height();
  const TLuBitmap* a = bitmap.ExistingAlphaChannel();
  if (bitmap.AlphaMode() != luAlphaNative && a && a->Width() == w && a->Height() == h && a->PixelFormat() == lu8g &&
      a->RowLen() == LuRowLength(w, 8, 32)) {
    direct = a;
    return nullptr;
  }
  auto out = std::make_unique<TLuBitmap>(w, h, lu8g);
  bool full = true;
  for (int y = 0; y < h; ++y) {
    uint8_t* d = out->Scanline(y);
    if (bitmap.AlphaMode() == luAlphaNative) {
      const uint8_t* s = bitmap.Scanline(y);
      for (int x = 0; x < w; ++x) d[x] = s[4 * int64_t(x) + 3];
    } else if (a && !a->IsEmpty()) {
      // Nearest row by integer scaling in 64 bits, so the product cannot overflow. For 100 image
      // rows over a channel of 50, y = 99 gives 4950 / 100 = 49, the last channel row.
      const int sy = int(int64_t(y) * a->Height() / h);
      for (int x = 0; x < w; ++x) d[x] = a->GetPixelRGB(int(int64_t(x) * a->Width() / w), sy).g;
    } else {
      // With neither native alpha nor a filled channel the row becomes 255 throughout, which
      // leaves full true.
      std::memset(d, 255, size_t(w));
    }
    for (int x = 0; x < w; ++x) full &= d[x] == 255;
  }
  out->SetFull(full);
  return out;
}

// Whether rows of RowLen bytes start every row on a multiple of the format's sample size.
bool RowsKeepSamplesAligned(int64_t rowLen, TLuPixelFormat format)
{
  // A lu32f row of 6 bytes leaves remainder 2, so the second row would start where a float may not
  // lie.
  const int sample = format == lu32f ? 4 : (format == lu16g || format == lu48RGB) ? 2 : 1;
  return rowLen % sample == 0;
}

// Rows of a file-stored bitmap need only be read while it is written out.
class TReadOnlyScope {
public:
  // The old access mode is saved before the body changes it. The destructor puts it back on every
  // exit, including the early return after a refused write.
  explicit TReadOnlyScope(const TLuBitmap& b) : fBitmap(const_cast<TLuBitmap&>(b)), fSaved(b.Access())
  {
    fBitmap.SetAccess(luaRead);
  }
  ~TReadOnlyScope() { fBitmap.SetAccess(fSaved); }

private:
  TLuBitmap& fBitmap;
  uint8_t fSaved;
};

}  // namespace

bool TLuMemorySink::Write(const void* data, size_t length)
{
  const auto* p = static_cast<const uint8_t*>(data);
  Data.insert(Data.end(), p, p + length);
  return true;
}

void TLuMemorySink::Reserve(uint64_t total)
{
  try {
    // Compared by subtraction, since size plus total could wrap around. A total beyond max_size is
    // ignored.
    if (total <= Data.max_size() - Data.size()) Data.reserve(Data.size() + size_t(total));
  } catch (const std::exception&) {
    // Only a hint: the writes grow the buffer as needed.
  }
}

bool TLuMemorySource::Read(void* data, size_t length)
{
  // fPos never passes fLength, so this difference cannot wrap, while fPos + length could.
  if (length > fLength - fPos) return false;
  std::memcpy(data, fData + fPos, length);
  fPos += length;
  return true;
}

bool TLuStdSink::Write(const void* data, size_t length)
{
  fStream.write(static_cast<const char*>(data), static_cast<std::streamsize>(length));
  // True means the stream accepted the bytes; they may still sit in its buffer. An error state
  // left by an earlier write also gives false.
  return bool(fStream);
}

TLuStdSource::TLuStdSource(std::istream& stream) : fStream(stream)
{
  const auto pos = stream.tellg();
  // fRemaining stays 0 here, which is what makes an unseekable stream read as empty.
  if (pos < 0) return;
  stream.seekg(0, std::ios::end);
  const auto end = stream.tellg();
  // Returns to where the caller stood, so only the bytes from there on are counted and read.
  stream.seekg(pos);
  if (!stream || end < pos) {
    stream.clear();
    return;
  }
  fRemaining = static_cast<uint64_t>(end - pos);
}

bool TLuStdSource::Read(void* data, size_t length)
{
  if (length > fRemaining) return false;
  fStream.read(static_cast<char*>(data), static_cast<std::streamsize>(length));
  if (static_cast<size_t>(fStream.gcount()) != length) {
    // Fewer bytes arrived than were measured, so the position is no longer known. Zeroing the
    // count makes later reads fail instead of continuing in the wrong place.
    fRemaining = 0;
    return false;
  }
  fRemaining -= length;
  return true;
}

int64_t LuWriteRawBitmap(const TLuBitmap& bitmap, TLuByteSink& sink)
{
  if (bitmap.Width() < 1 || bitmap.Height() < 1 || bitmap.IsEmpty() || bitmap.PaletteLength() > kMaxPalette)
    throw ELuException("Invalid Source");
  const int w = bitmap.Width(), h = bitmap.Height();
  const int64_t rowLen = bitmap.RowLen();
  std::vector<uint8_t> header(kMagic, kMagic + sizeof kMagic);
  Put32(header, uint32_t(LuRawBitmapVersion));
  Put32(header, uint32_t(bitmap.PaletteLength()));
  // Palette entries go out as blue, green, red; the reader swaps them back in its LuRGB call.
  for (const TRGB& c : bitmap.PaletteArray()) {
    header.push_back(c.b);
    header.push_back(c.g);
    header.push_back(c.r);
  }
  Put32(header, uint32_t(w));
  Put32(header, uint32_t(h));
  header.push_back(uint8_t(bitmap.PixelFormat()));
  header.push_back(bitmap.Full() ? 1 : 0);
  Put32(header, uint32_t(bitmap.GetPaletteUsed()));
  PutDouble(header, bitmap.GrayDisplayLow());
  PutDouble(header, bitmap.GrayDisplayHigh());
  // Three offsets match the version written, 13610, which lies above kLastFourOffsetVersion; with
  // a lower version the reader would skip a fourth value and misread the rest.
  for (int c = 0; c < 3; ++c) Put32(header, uint32_t(bitmap.ChannelOffset(c)));
  header.push_back(bitmap.HasChannelOffsets() ? 1 : 0);
  Put32(header, uint32_t(bitmap.Contrast()));
  Put32(header, uint32_t(bitmap.RowAlignment()));

  const bool hasAlpha = bitmap.HasAlphaChannel(false);
  const TLuBitmap* alpha = nullptr;
  std::unique_ptr<TLuBitmap> converted;
  if (hasAlpha) {
    // converted keeps a built copy alive until its rows are written; alpha merely points to that
    // copy or to the bitmap's own channel.
    converted = AlphaForStream(bitmap, alpha);
    if (converted) alpha = converted.get();
  }
  const int64_t alphaRowLen = hasAlpha ? alpha->RowLen() : 0;
  // The has-alpha byte is always counted, the closing full byte only with alpha. Without a palette
  // the header takes 71 bytes, so two rows of 12 bytes give 71 + 24 + 1 = 96, and alpha rows of
  // the same size raise that to 96 + 24 + 1 = 121.
  const int64_t total = int64_t(header.size()) + rowLen * h + 1 + (hasAlpha ? alphaRowLen * h + 1 : 0);
  sink.Reserve(uint64_t(total));

  if (!sink.Write(header.data(), header.size())) return -1;
  {
    TReadOnlyScope readOnly(bitmap);
    for (int y = 0; y < h; ++y)
      if (!sink.Write(bitmap.Scanline(y), size_t(rowLen))) return -1;
  }
  const uint8_t flag = hasAlpha ? 1 : 0;
  if (!sink.Write(&flag, 1)) return -1;
  if (hasAlpha) {
    TReadOnlyScope readOnly(*alpha);
    for (int y = 0; y < h; ++y)
      if (!sink.Write(alpha->Scanline(y), size_t(alphaRowLen))) return -1;
    const uint8_t full = alpha->Full() ? 1 : 0;
    if (!sink.Write(&full, 1)) return -1;
  }
  return total;
}

bool LuReadRawBitmap(TLuBitmap& bitmap, TLuByteSource& source)
{
  char magic[sizeof kMagic];
  // On a mismatch the twelve bytes are already consumed, so a caller that wants to try another
  // format must reposition the source itself.
  if (source.Remaining() < sizeof magic || !source.Read(magic, sizeof magic)) return false;
  if (std::memcmp(magic, kMagic, sizeof magic) != 0) return false;

  // Everything up to the rows is read and checked before the bitmap is touched.
  TReader in(source);
  const int32_t version = in.I32();
  const int32_t paletteLength = in.I32();
  if (paletteLength < 0 || paletteLength > kMaxPalette) Corrupt();
  // Tested before the vector is sized: 65536 entries need 196608 bytes to be present.
  if (in.Remaining() < uint64_t(paletteLength) * 3) Corrupt();
  TLuArrayOfTRGB palette(static_cast<size_t>(paletteLength));
  for (TRGB& c : palette) {
    uint8_t b[3];
    in.Bytes(b, 3);
    c = LuRGB(b[2], b[1], b[0]);
  }
  const int32_t width = in.I32();
  const int32_t height = in.I32();
  const uint8_t format = in.U8();
  const bool full = in.U8() != 0;
  const int32_t paletteUsed = in.I32();
  const double low = in.Double();
  const double high = in.Double();
  int32_t offsets[3];
  if (version <= kLastFourOffsetVersion) in.I32();  // the first of four offsets is unused
  for (int32_t& o : offsets) o = in.I32();
  in.U8();  // the offsets flag follows from the offsets themselves
  const int32_t contrast = in.I32();
  const int32_t alignment = in.I32();
  if (width < 1 || height < 1) Corrupt();
  // The format must be in range before it indexes LuPixelFormatBits below.
  if (format == luNull || format >= LuPixelFormatCount) Corrupt();
  // The check that follows divides the bytes left by the height, because multiplying could
  // overflow. With 100 bytes left and 3 rows, (100 - 1) / 3 = 33 is the longest row that passes.
  const int64_t rowLen = LuRowLength(width, LuPixelFormatBits[format], alignment);
  // Rows plus the has-alpha byte must be present before a raster of that size is allocated.
  if (uint64_t(rowLen) > (in.Remaining() - std::min<uint64_t>(in.Remaining(), 1)) / uint64_t(height)) Corrupt();
  // Rows of 16- and 32-bit samples must start on their sample size. A stream whose row length
  // does not keep them there (any alignment of a multiple of 8 bits reads back) is read into
  // rows of the default alignment, one stored row at a time.
  const bool aligned = RowsKeepSamplesAligned(rowLen, static_cast<TLuPixelFormat>(format));

  // From here on the old image is gone, and a failure leaves the bitmap empty.
  bitmap.FreeImage(true);
  const uint8_t access = bitmap.Access();
  try {
    bitmap.SetAlphaMode(luAlphaSeparate);
    bitmap.SetRowAlignment(aligned ? alignment : 32);
    if (!bitmap.Allocate(width, height, static_cast<TLuPixelFormat>(format))) {
      bitmap.FreeImage(true);
      return false;
    }
    bitmap.SetPaletteArray(palette);
    bitmap.SetPaletteUsed(paletteUsed);
    bitmap.SetAccess(luaWrite);
    if (aligned) {
      for (int y = 0; y < height; ++y) in.Bytes(bitmap.Scanline(y), size_t(bitmap.RowLen()));
    } else {
      std::vector<uint8_t> stored(static_cast<size_t>(rowLen));
      // Row length at 8-bit alignment, that is the pixels without padding: 18 bytes for three
      // lu48RGB pixels. The stored padding is dropped.
      const size_t pixelBytes = static_cast<size_t>(LuRowLength(width, LuPixelFormatBits[format], 8));
      for (int y = 0; y < height; ++y) {
        in.Bytes(stored.data(), stored.size());
        std::memcpy(bitmap.Scanline(y), stored.data(), pixelBytes);
      }
    }
    bitmap.SetAccess(access);

    if (in.U8() != 0) {
      const int64_t alphaRowLen = LuRowLength(width, 8, 32);
      if (uint64_t(alphaRowLen) > (in.Remaining() - std::min<uint64_t>(in.Remaining(), 1)) / uint64_t(height))
        Corrupt();
      // A bitmap that is itself a channel keeps no alpha: the rows are passed over.
      const bool keep = bitmap.ChannelRole() == luRoleImage && !bitmap.IsAlphaChannel();
      TLuBitmap* a = keep ? bitmap.AlphaChannel() : nullptr;
      std::vector<uint8_t> scratch;
      // scratch stays empty only when a channel exists whose rows have the stored length, so the
      // loop can test scratch.empty() and use a without a null check.
      if (!a || a->RowLen() != alphaRowLen) scratch.resize(size_t(alphaRowLen));
      if (a) a->SetAccess(luaWrite);
      for (int y = 0; y < height; ++y) {
        if (scratch.empty()) {
          in.Bytes(a->Scanline(y), size_t(alphaRowLen));
        } else {
          in.Bytes(scratch.data(), scratch.size());
          if (a) std::memcpy(a->Scanline(y), scratch.data(), size_t(std::min(alphaRowLen, a->RowLen())));
        }
      }
      const bool alphaFull = in.U8() != 0;
      if (a) {
        a->SetAccess(luaRead | luaWrite);
        a->SetFull(alphaFull);
      }
    } else {
      bitmap.DetachAlphaChannel(false);
    }
  } catch (...) {
    // Reached from Corrupt as well as from a failed allocation. Emptying the bitmap before
    // rethrowing keeps a half-filled raster from the caller.
    bitmap.SetAccess(access);
    bitmap.FreeImage(true);
    throw;
  }
  bitmap.SetFull(full);
  bitmap.SetGrayDisplayRange(low, high);
  for (int c = 0; c < 3; ++c) bitmap.SetChannelOffset(c, offsets[c]);
  bitmap.SetContrast(contrast);
  // Comes after the setters, so the bitmap ends up unmodified whatever they did to that flag.
  bitmap.SetModified(false);
  return true;
}

}  // namespace lumora
