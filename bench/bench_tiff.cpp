// Decoding a 3000 x 2000 RGB TIFF from memory, uncompressed and with LZW, PackBits and Deflate
// strips, through the component's load frame; beside libtiff decoding the same file's strips
// with TIFFReadEncodedStrip into one buffer, and beside a memcpy of the decoded image's bytes.
// The Paired runs alternate the two loads within each iteration and report the ratio of their
// times, which a shared machine's changing load disturbs far less than separate runs; Deflate is
// also paired with bare zlib inflating the strips. The PackBits decoder runs alone as well.
// The files are written by libtiff with its default strip size.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <zlib.h>

#include "LuBenchSupport.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "io/LumoraIO.h"
#include "io/tiff/LuTiffCodecs.h"
#include "io/tiff/LuTiffSamples.h"

using namespace lumora;

namespace {

constexpr int kW = 3000, kH = 2000;

// A memory file for libtiff: reads, seeks and (for writing) grows a byte vector.
struct TMemFile {
  std::vector<uint8_t> data;
  toff_t pos = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t n)
{
  auto* f = static_cast<TMemFile*>(h);
  const toff_t have = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
  const size_t k = std::min<size_t>(size_t(n), size_t(have));
  std::memcpy(buf, f->data.data() + f->pos, k);
  f->pos += k;
  return tsize_t(k);
}
tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t n)
{
  auto* f = static_cast<TMemFile*>(h);
  if (f->pos + size_t(n) > f->data.size()) f->data.resize(f->pos + size_t(n));
  std::memcpy(f->data.data() + f->pos, buf, size_t(n));
  f->pos += size_t(n);
  return n;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence)
{
  auto* f = static_cast<TMemFile*>(h);
  f->pos = whence == SEEK_SET ? off : whence == SEEK_CUR ? f->pos + off : f->data.size() + off;
  return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<TMemFile*>(h)->data.size(); }
// Mapping hands libtiff the bytes in place, as it maps a file it reads.
int MemMap(thandle_t h, tdata_t* base, toff_t* size)
{
  auto* f = static_cast<TMemFile*>(h);
  *base = f->data.data();
  *size = f->data.size();
  return 1;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

TIFF* OpenMem(TMemFile& f, const char* mode)
{
  return TIFFClientOpen("memory", mode, &f, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
}

// A photo-like picture: smooth gradients with a little noise, so that the compressions see
// realistic runs and repeats.
std::vector<uint8_t> Picture()
{
  std::vector<uint8_t> px(size_t(kW) * kH * 3);
  uint32_t seed = 7;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      seed = seed * 1103515245u + 12345u;
      const int noise = int((seed >> 16) & 7) - 3;
      uint8_t* p = &px[(size_t(y) * kW + x) * 3];
      p[0] = uint8_t(std::clamp(x * 255 / kW + noise, 0, 255));
      p[1] = uint8_t(std::clamp(y * 255 / kH + noise, 0, 255));
      p[2] = uint8_t(std::clamp(((x + y) / 16) % 256 + noise, 0, 255));
    }
  return px;
}

const std::vector<uint8_t>& File(int compression)
{
  static std::map<int, std::vector<uint8_t>> files;
  auto& file = files[compression];
  if (file.empty()) {
    static const auto px = Picture();
    TMemFile f;
    TIFF* t = OpenMem(f, "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    const uint32_t rps = TIFFDefaultStripSize(t, 0);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rps);
    for (uint32_t y = 0, s = 0; y < uint32_t(kH); y += rps, ++s) {
      const uint32_t rows = std::min<uint32_t>(rps, uint32_t(kH) - y);
      TIFFWriteEncodedStrip(t, s, const_cast<uint8_t*>(&px[size_t(y) * kW * 3]), tmsize_t(rows) * kW * 3);
    }
    TIFFClose(t);
    file = std::move(f.data);
  }
  return file;
}

// Ours: the stream as a load reads it, to the image in the target.
bool LoadOurs(const std::vector<uint8_t>& file, TLuBitmap& target)
{
  TLuMemoryStream stream(file.data(), int64_t(file.size()));
  TLumoraIO io(&target);
  const bool ok = io.LoadStreamOfType(&stream, luftTIFF);
  benchmark::DoNotOptimize(target.Scanline(0));
  return ok;
}

// Bare libtiff: open, then every strip decoded into its place in one buffer.
bool LoadLibtiff(TMemFile& f, std::vector<uint8_t>& image)
{
  f.pos = 0;
  TIFF* t = OpenMem(f, "r");  // mapped, as libtiff reads a file ("m" would turn mapping off)
  if (!t) return false;
  const tmsize_t stripSize = TIFFStripSize(t);
  const tstrip_t strips = TIFFNumberOfStrips(t);
  for (tstrip_t s = 0; s < strips; ++s) {
    const size_t at = size_t(s) * size_t(stripSize);
    TIFFReadEncodedStrip(t, s, image.data() + at, tmsize_t(std::min(size_t(stripSize), image.size() - at)));
  }
  TIFFClose(t);
  benchmark::DoNotOptimize(image.data());
  return true;
}

void Lumora(benchmark::State& state, int compression)
{
  const auto& file = File(compression);
  TLuBitmap target;
  for (auto _ : state)
    if (!LoadOurs(file, target)) state.SkipWithError("loading failed");
  bench::SetMegapixelRate(state, double(kW) * kH / 1e6);
}

void Libtiff(benchmark::State& state, int compression)
{
  TMemFile f;
  f.data = File(compression);
  std::vector<uint8_t> image(size_t(kW) * kH * 3);
  for (auto _ : state)
    if (!LoadLibtiff(f, image)) {
      state.SkipWithError("libtiff cannot open");
      break;
    }
  bench::SetMegapixelRate(state, double(kW) * kH / 1e6);
}

// The stored strips of the file, as they are.
std::vector<std::vector<uint8_t>> RawStrips(int compression)
{
  TMemFile f;
  f.data = File(compression);
  TIFF* t = OpenMem(f, "r");
  std::vector<std::vector<uint8_t>> strips;
  for (tstrip_t s = 0; t && s < TIFFNumberOfStrips(t); ++s) {
    strips.emplace_back(size_t(TIFFRawStripSize(t, s)));
    TIFFReadRawStrip(t, s, strips.back().data(), tmsize_t(strips.back().size()));
  }
  if (t) TIFFClose(t);
  return strips;
}

// Bare zlib, the library our Deflate strips go through: every strip inflated into its place
// in one buffer (libtiff itself may be built with a faster inflater than zlib).
bool InflateZlib(const std::vector<std::vector<uint8_t>>& strips, std::vector<uint8_t>& image)
{
  size_t at = 0;
  for (const auto& strip : strips) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(strip.data());
    z.avail_in = uInt(strip.size());
    z.next_out = image.data() + at;
    z.avail_out = uInt(image.size() - at);
    const int rc = inflate(&z, Z_FINISH);
    at = image.size() - z.avail_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return false;
  }
  benchmark::DoNotOptimize(image.data());
  return true;
}

double ThreadSeconds()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Ours and libtiff (or bare zlib) in turn within each iteration, so that both meet the same
// load on a shared machine; "ratio" is our CPU time over theirs (the median of the iterations'
// ratios).
void Paired(benchmark::State& state, int compression, bool zlib = false)
{
  const auto& file = File(compression);
  TLuBitmap target;
  TMemFile f;
  f.data = file;
  const auto strips = zlib ? RawStrips(compression) : std::vector<std::vector<uint8_t>>();
  std::vector<uint8_t> image(size_t(kW) * kH * 3);
  std::vector<double> ratios;
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    const bool ours = LoadOurs(file, target);
    const double t1 = ThreadSeconds();
    const bool theirs = zlib ? InflateZlib(strips, image) : LoadLibtiff(f, image);
    const double t2 = ThreadSeconds();
    if (!ours || !theirs) {
      state.SkipWithError("loading failed");
      break;
    }
    ratios.push_back((t1 - t0) / std::max(t2 - t1, 1e-9));
  }
  if (!ratios.empty()) {
    std::nth_element(ratios.begin(), ratios.begin() + long(ratios.size() / 2), ratios.end());
    state.counters["ratio"] = ratios[ratios.size() / 2];
  }
}

void BM_TiffNone(benchmark::State& s) { Lumora(s, COMPRESSION_NONE); }
void BM_LibtiffNone(benchmark::State& s) { Libtiff(s, COMPRESSION_NONE); }
void BM_TiffLZW(benchmark::State& s) { Lumora(s, COMPRESSION_LZW); }
void BM_LibtiffLZW(benchmark::State& s) { Libtiff(s, COMPRESSION_LZW); }
void BM_TiffPackBits(benchmark::State& s) { Lumora(s, COMPRESSION_PACKBITS); }
void BM_LibtiffPackBits(benchmark::State& s) { Libtiff(s, COMPRESSION_PACKBITS); }
void BM_TiffDeflate(benchmark::State& s) { Lumora(s, COMPRESSION_ADOBE_DEFLATE); }
void BM_LibtiffDeflate(benchmark::State& s) { Libtiff(s, COMPRESSION_ADOBE_DEFLATE); }
void BM_PairedNone(benchmark::State& s) { Paired(s, COMPRESSION_NONE); }
void BM_PairedLZW(benchmark::State& s) { Paired(s, COMPRESSION_LZW); }
void BM_PairedPackBits(benchmark::State& s) { Paired(s, COMPRESSION_PACKBITS); }
void BM_PairedDeflate(benchmark::State& s) { Paired(s, COMPRESSION_ADOBE_DEFLATE); }
void BM_PairedDeflateZlib(benchmark::State& s) { Paired(s, COMPRESSION_ADOBE_DEFLATE, true); }

// The bound: copying the bytes of the decoded image once.
void BM_Memcpy(benchmark::State& state) { bench::RunMemcpyBound(state, size_t(kW) * 3 * kH, double(kW) * kH / 1e6); }

// The red-blue reorder of the image's rows from one buffer into another (as uncompressed rows
// are read), beside the memcpy above; and in place in one row that stays in the cache (as
// PackBits rows are reordered), its cost without the memory traffic. The argument is the kernel.
void BM_RgbToBgr(benchmark::State& state)
{
  const auto kernel = TLuTiffSwapKernel(state.range(0));
  if (!LuTiffSwapKernelAvailable(kernel)) return state.SkipWithError("kernel not available");
  const size_t row = size_t(kW) * 3;
  std::vector<uint8_t> src(row * kH, 1), dst(row * kH);
  for (auto _ : state) {
    for (size_t y = 0; y < size_t(kH); ++y) LuTiffRgbToBgrWith(kernel, &dst[y * row], &src[y * row], kW);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  bench::SetMegapixelRate(state, double(kW) * kH / 1e6);
}

void BM_RgbToBgrCachedRow(benchmark::State& state)
{
  const auto kernel = TLuTiffSwapKernel(state.range(0));
  if (!LuTiffSwapKernelAvailable(kernel)) return state.SkipWithError("kernel not available");
  std::vector<uint8_t> row(size_t(kW) * 3, 1);
  for (auto _ : state) {
    for (int y = 0; y < kH; ++y) LuTiffRgbToBgrWith(kernel, row.data(), row.data(), kW);
    benchmark::DoNotOptimize(row.data());
    benchmark::ClobberMemory();
  }
  bench::SetMegapixelRate(state, double(kW) * kH / 1e6);
}

// The PackBits rows of the image decoded into bottom-up rows as the target holds them: plain
// (no reorder, the decoder's own cost), plain then reordered in place (the reorder as a pass of
// its own), and written in blue-green-red order by the portable and the AVX2 decoders. The
// first argument is the way, the second the number of rows: the whole image streams through
// memory, 100 rows (2.7 MB of data and rows) stay in the last-level cache.
void BM_PackBitsRows(benchmark::State& state)
{
  // The strips hold whole rows: together they are one code stream.
  static const auto codes = [] {
    std::vector<uint8_t> all;
    for (const auto& strip : RawStrips(COMPRESSION_PACKBITS)) all.insert(all.end(), strip.begin(), strip.end());
    return all;
  }();
  const int way = int(state.range(0)), rows = int(state.range(1));
  const size_t row = size_t(kW) * 3;
  std::vector<uint8_t> image(row * size_t(rows));
  for (auto _ : state) {
    TLuPackBitsRows unpack(codes.data(), codes.size());
    for (int y = 0; y < rows; ++y) {
      uint8_t* out = &image[size_t(rows - 1 - y) * row];
      if (way == 0) {
        unpack.Next(out, row);
      } else if (way == 1) {
        unpack.Next(out, row);
        LuTiffRgbToBgr(out, out, kW);
      } else {
        unpack.NextBgrWith(way == 3, out, row);
      }
    }
    benchmark::DoNotOptimize(image.data());
    benchmark::ClobberMemory();
  }
  bench::SetMegapixelRate(state, double(kW) * rows / 1e6);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbToBgr)
    ->Arg(int(TLuTiffSwapKernel::Ssse3))
    ->Arg(int(TLuTiffSwapKernel::Avx2))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbToBgrCachedRow)
    ->Arg(int(TLuTiffSwapKernel::Ssse3))
    ->Arg(int(TLuTiffSwapKernel::Avx2))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackBitsRows)->ArgsProduct({{0, 1, 2, 3}, {kH, 100}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLZW)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffLZW)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffPackBits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffPackBits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibtiffDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedNone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedLZW)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedPackBits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairedDeflateZlib)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
