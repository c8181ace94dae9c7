// Writing a 6000 x 4000 image through the library's writers (PNG, JPEG, TIFF none/LZW/Deflate,
// BMP) beside the bare library doing the same encode with the same settings from rows already in
// its layout (what the writers' wrappers and row handling cost on top), and a memcpy of the
// pixels (the memory-bandwidth bound). Output goes to a preallocated memory buffer.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <tiffio.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LuBenchPng.h"
#include "LuBenchSupport.h"
#include "image/LuBitmap.h"
#include "io/LuFileFormats.h"
#include "io/LuImageSave.h"

using namespace lumora;

namespace {

// 6000 x 4000 is 24,000,000 pixels, so kMegapixels is 24. The cast to double comes before the
// division, which keeps the value exact.
constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kMegapixels = kWidth * double(kHeight) / 1e6;

// A photograph-like image: smooth gradients with a little noise.
const TLuBitmap& Image()
{
  // The static initialiser builds the image on the first call and later calls return the same
  // bitmap. It is never deleted, so the benchmarks can hold references to it until the process
  // ends.
  static const TLuBitmap* image = [] {
    auto* b = new TLuBitmap(kWidth, kHeight, lu24RGB, 0);
    for (int y = 0; y < kHeight; ++y) {
      // Each row starts its own generator from y, so the noise is the same on every run while rows
      // still differ. The unsigned arithmetic wraps by design.
      uint32_t seed = uint32_t(y) * 2654435761u + 1;
      uint8_t* row = b->Scanline(y);
      for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1103515245u + 12345u;
        // The top four bits give 0..15, shifted to -8..7. The low bits of this kind of generator
        // repeat after short periods and would show up as a pattern.
        const int noise = int(seed >> 28) - 8;
        // Rows are stored blue, green, red, so offset 2 is red. At x = 3000 the gradient is 127
        // and noise moves it within 119..134; the clamp matters near the edges, where x = 0 with
        // noise -8 would wrap to 248.
        row[size_t(x) * 3 + 2] = uint8_t(std::clamp((x * 255) / kWidth + noise, 0, 255));
        row[size_t(x) * 3 + 1] = uint8_t(std::clamp((y * 255) / kHeight + noise, 0, 255));
        // The blue ramp runs from 64 to 190 along the diagonal, so with noise it stays within
        // 56..197.
        row[size_t(x) * 3 + 0] = uint8_t(std::clamp(((x + y) * 127) / (kWidth + kHeight) + 64 + noise, 0, 255));
      }
    }
    return b;
  }();
  return *image;
}

// The image's rows in RGB order, for the bare encoders that cannot take BGR.
const std::vector<uint8_t>& RgbRows()
{
  static const std::vector<uint8_t> rgb = [] {
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* s = Image().Scanline(y);
      // Destination rows are top-down and tightly packed at 18,000 bytes each; RunTiffBare relies
      // on this stride when it indexes them.
      uint8_t* d = out.data() + size_t(y) * kWidth * 3;
      for (int x = 0; x < kWidth; ++x) {
        d[3 * x] = s[3 * x + 2];
        d[3 * x + 1] = s[3 * x + 1];
        d[3 * x + 2] = s[3 * x];
      }
    }
    return out;
  }();
  return rgb;
}

// A seekable memory sink with its buffer allocated once.
class TSink : public TLuStream {
public:
  // Four bytes per pixel gives 96,000,000 bytes against 72,000,000 of raw pixels. The resize also
  // fills the memory, so that cost falls outside the encoders' own writes.
  TSink() { fData.resize(size_t(kWidth) * kHeight * 4); }
  // Only the position and the length go back to zero; the buffer keeps its size, so the next run
  // does not allocate it again.
  void Reset() { fPosition = fSize = 0; }
  int64_t Read(void* buffer, int64_t count) override
  {
    // A seek may leave the position beyond the end; the difference is then negative and the read
    // returns 0 bytes.
    const int64_t n = std::max<int64_t>(0, std::min(count, fSize - fPosition));
    std::memcpy(buffer, fData.data() + fPosition, size_t(n));
    fPosition += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override
  {
    // Growth goes to twice the required size, so output larger than the initial buffer does not
    // reallocate on each write.
    if (size_t(fPosition + count) > fData.size()) fData.resize(size_t(fPosition + count) * 2);
    std::memcpy(fData.data() + fPosition, buffer, size_t(count));
    fPosition += count;
    // The length is a high-water mark: going back to overwrite a header must not shorten the file.
    fSize = std::max(fSize, fPosition);
    return count;
  }
  int64_t Seek(int64_t offset, TLuSeekOrigin origin) override
  {
    const int64_t p = (origin == luSeekBegin ? 0 : origin == luSeekCurrent ? fPosition : fSize) + offset;
    // A negative target is refused and the position stays as it was. With 100 bytes written, an
    // offset of -8 from the end gives 92.
    if (p < 0) return -1;
    return fPosition = p;
  }
  int64_t Size() const override { return fSize; }

private:
  // The vector's size is the room available; fSize is how much of it holds output.
  std::vector<uint8_t> fData;
  int64_t fPosition = 0, fSize = 0;
};

// One sink serves all the encoders, so each iteration resets it before writing.
TSink& Sink()
{
  static TSink sink;
  return sink;
}

void RunWriter(benchmark::State& state, int fileType, const TLuSaveOptions& options)
{
  // Fetched before the loop, so building the image is not timed. Other benchmarks use the same
  // bitmap, so a save must leave its pixels as they were.
  auto& image = const_cast<TLuBitmap&>(Image());
  for (auto _ : state) {
    Sink().Reset();
    std::string error;
    if (!LuSaveToStream(image, Sink(), fileType, options, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(Sink().Size());
  }
  lumora::bench::SetMegapixelRate(state, kMegapixels);
  // The size left by the last iteration, in units of 10^6 bytes, so a writer and its bare
  // counterpart can be compared on output as well as speed.
  state.counters["MB"] = double(Sink().Size()) / 1e6;
}

// ---- PNG: libpng's default compression and filters ----------------------------------------------

void BM_Png_Writer(benchmark::State& state) { RunWriter(state, luftPNG, {}); }

void BM_Png_Bare(benchmark::State& state)
{
  const bench::TPngOutput toSink = [](const uint8_t* data, size_t n) { Sink().Write(data, int64_t(n)); };
  const bench::TPngRow row = [](int y) { return Image().Scanline(y); };
  bench::TPngEncodeOptions options;
  options.Bgr = true;
  for (auto _ : state) {
    Sink().Reset();
    bench::EncodePng(kWidth, kHeight, row, toSink, options);
  }
  lumora::bench::SetMegapixelRate(state, kMegapixels);
  state.counters["MB"] = double(Sink().Size()) / 1e6;
}

// ---- JPEG: quality 92, 4:2:0 ----------------------------------------------------------------------

void BM_Jpeg_Writer(benchmark::State& state) { RunWriter(state, luftJPEG, {}); }

void BM_Jpeg_Bare(benchmark::State& state)
{
  for (auto _ : state) {
    // Null and zero make jpeg_mem_dest allocate its own buffer, so both are set afresh each time
    // and the buffer is freed below.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kWidth;
    c.image_height = kHeight;
    c.input_components = 3;
    // Must be set before jpeg_set_defaults, which derives the output colour space and the 2 x 2
    // chroma subsampling from it. This libjpeg-turbo value accepts the bitmap's rows without a
    // swap.
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 92, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < kHeight; ++y) {
      JSAMPROW row = Image().Scanline(y);
      jpeg_write_scanlines(&c, &row, 1);
    }
    // out and size are final only after this call. Destroying the compressor does not free the
    // output buffer.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    benchmark::DoNotOptimize(out);
    Sink().Reset();
    Sink().Write(out, int64_t(size));  // the writer's copy into its stream
    std::free(out);
  }
  lumora::bench::SetMegapixelRate(state, kMegapixels);
  state.counters["MB"] = double(Sink().Size()) / 1e6;
}

// ---- TIFF: libtiff, the same tags, strips and predictor -------------------------------------------

tmsize_t TRead(thandle_t h, void* b, tmsize_t n) { return tmsize_t(static_cast<TSink*>(h)->Read(b, n)); }
// The handle is the TSink pointer given to TIFFClientOpen, so these callbacks must cast back to
// exactly that type.
tmsize_t TWrite(thandle_t h, void* b, tmsize_t n) { return tmsize_t(static_cast<TSink*>(h)->Write(b, n)); }
// toff_t is unsigned: a negative offset survives the round trip through int64_t, and a failed
// seek's -1 becomes the all-ones value libtiff tests for.
toff_t TSeek(thandle_t h, toff_t o, int w)
{
  return toff_t(static_cast<TSink*>(h)->Seek(int64_t(o), w == SEEK_SET   ? luSeekBegin
                                                         : w == SEEK_CUR ? luSeekCurrent
                                                                         : luSeekEnd));
}
// The sink outlives the TIFF handle, and its size is still read after closing.
int TClose(thandle_t) { return 0; }
toff_t TSize(thandle_t h) { return toff_t(static_cast<TSink*>(h)->Size()); }
// Returning 0 says the file cannot be mapped, so libtiff uses the read and seek callbacks.
int TMap(thandle_t, void**, toff_t*) { return 0; }
void TUnmap(thandle_t, void*, toff_t) {}

void RunTiffBare(benchmark::State& state, uint16_t compression)
{
  const std::vector<uint8_t>& rgb = RgbRows();
  std::vector<uint8_t> row(size_t(kWidth) * 3);
  for (auto _ : state) {
    Sink().Reset();
    TIFF* t = TIFFClientOpen("bench", "w", &Sink(), TRead, TWrite, TSeek, TClose, TSize, TMap, TUnmap);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(kWidth));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(kHeight));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // The predictor tag belongs to the LZW and Deflate codecs, so it can be set only after the
    // compression, and not at all for uncompressed data.
    if (compression != COMPRESSION_NONE) TIFFSetField(t, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
    // The default strip size depends on the row's byte length, so the width, bits and samples must
    // already be set.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    for (int y = 0; y < kHeight; ++y) {
      // libtiff's predictor changes the row it is given, so it gets a copy.
      std::memcpy(row.data(), rgb.data() + size_t(y) * row.size(), row.size());
      TIFFWriteScanline(t, row.data(), uint32_t(y), 0);
    }
    // Flushes the last strip, writes the tags and seeks back to link the directory from the
    // header.
    TIFFWriteDirectory(t);
    TIFFClose(t);
  }
  lumora::bench::SetMegapixelRate(state, kMegapixels);
  state.counters["MB"] = double(Sink().Size()) / 1e6;
}

TLuSaveOptions Tiff(TLuTiffCompression c)
{
  TLuSaveOptions o;
  o.TiffCompression = c;
  return o;
}

void BM_TiffNone_Writer(benchmark::State& state) { RunWriter(state, luftTIFF, Tiff(TLuTiffCompression::None)); }
void BM_TiffNone_Bare(benchmark::State& state) { RunTiffBare(state, COMPRESSION_NONE); }
void BM_TiffLzw_Writer(benchmark::State& state) { RunWriter(state, luftTIFF, Tiff(TLuTiffCompression::LZW)); }
void BM_TiffLzw_Bare(benchmark::State& state) { RunTiffBare(state, COMPRESSION_LZW); }
void BM_TiffDeflate_Writer(benchmark::State& state) { RunWriter(state, luftTIFF, Tiff(TLuTiffCompression::Deflate)); }
// The Adobe code is the standard TIFF value for Deflate, distinct from the older
// COMPRESSION_DEFLATE.
void BM_TiffDeflate_Bare(benchmark::State& state) { RunTiffBare(state, COMPRESSION_ADOBE_DEFLATE); }

// ---- BMP: no library; the bound is a copy of the file's bytes -------------------------------------

void BM_Bmp24_Writer(benchmark::State& state) { RunWriter(state, luftBMP, {}); }

void BM_Memcpy(benchmark::State& state)
{
  // 72,000,000 bytes, three per pixel, rated over the same 24 megapixels as the encoders.
  lumora::bench::RunMemcpyBound(state, size_t(kWidth) * kHeight * 3, kMegapixels);
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bmp24_Writer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_Writer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg_Bare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffNone_Writer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffNone_Bare)->Unit(benchmark::kMillisecond);
// A fixed count replaces the library's time-based choice, which keeps the slow encoders' total run
// time bounded. Each writer and its bare partner use the same count.
BENCHMARK(BM_TiffLzw_Writer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TiffLzw_Bare)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TiffDeflate_Writer)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_TiffDeflate_Bare)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Png_Writer)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Png_Bare)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
