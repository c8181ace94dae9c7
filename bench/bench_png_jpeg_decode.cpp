// Decoding a 6000 x 4000 PNG and JPEG through the readers, beside the same decode through bare
// libpng / libjpeg calls (what the readers' wrappers and pixel handling cost on top) and a
// memcpy of the decoded bytes (the memory-bandwidth bound).
#include <benchmark/benchmark.h>

#include <png.h>
#include <stdio.h>

#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "LuBenchJpeg.h"
#include "LuBenchPng.h"
#include "io/LuStream.h"
#include "io/jpeg/LuJpegReader.h"
#include "io/png/LuPngReader.h"

using namespace lumora;

namespace {

// Times two codecs, each through a reader and through bare library calls, on one synthetic
// picture. MakeRow derives a row's pixels from its number alone; PngFile and JpegFile encode those
// rows once, on first use, and keep the result, so a reader and its bare counterpart decode
// identical bytes. The files are fetched before the timing loops, which keeps encoding out of the
// measurement. The decoders get a new output image in each iteration, and SetRate reports them all
// against the same pixel count.
constexpr int kWidth = 6000, kHeight = 4000;

// A photograph-like row: smooth gradients with a little noise, so both codecs see typical data.
void MakeRow(int y, std::vector<uint8_t>& row)
{
  uint32_t seed = uint32_t(y) * 2654435761u + 1;
  for (int x = 0; x < kWidth; ++x) {
    seed = seed * 1103515245u + 12345u;
    // The top four bits give 0 to 15, so the noise runs from -8 to 7. The clamps below matter at
    // the edges: at x = 0 a noise of -8 would otherwise wrap to 248.
    const int noise = int(seed >> 28) - 8;
    row[size_t(x) * 3 + 0] = uint8_t(std::clamp((x * 255) / kWidth + noise, 0, 255));
    row[size_t(x) * 3 + 1] = uint8_t(std::clamp((y * 255) / kHeight + noise, 0, 255));
    row[size_t(x) * 3 + 2] = uint8_t(std::clamp(((x + y) * 127) / (kWidth + kHeight) + 64 + noise, 0, 255));
  }
}

const std::vector<uint8_t>& PngFile()
{
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    bench::TPngEncodeOptions options;
    options.CompressionLevel = 3;
    // The lambda hands out the same buffer for each row, so a row's bytes last only until the next
    // one is requested.
    return bench::EncodePngFixture(
        kWidth, kHeight,
        [&](int y) {
          MakeRow(y, row);
          return row.data();
        },
        options);
  }();
  return file;
}

const std::vector<uint8_t>& JpegFile()
{
  static const std::vector<uint8_t> file = [] {
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    return bench::EncodeJpegFixture(kWidth, kHeight, 3, JCS_RGB, 90, [&](int y, uint8_t* out) {
      MakeRow(y, row);
      std::memcpy(out, row.data(), row.size());
    });
  }();
  return file;
}

void SetRate(benchmark::State& state)
{
  // The count is per iteration: 24 megapixels decoded in 100 ms show as 240 MP/s.
  state.counters["MP/s"] =
      benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReaderPng(benchmark::State& state)
{
  const auto& file = PngFile();
  for (auto _ : state) {
    TLuMemoryStream stream(file.data(), int64_t(file.size()));
    TLuBitmap bitmap;
    TIOParams params;
    TLuPngParams png;
    TProgressRec progress;
    DecodePng(stream, bitmap, params, png, false, progress);
    if (progress.Aborted()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  SetRate(state);
}

// Borrows the file's bytes; pos never passes size, so size - pos cannot wrap.
struct TMemoryReader {
  const uint8_t* data;
  size_t size, pos;
};
void ReadMemory(png_structp png, png_bytep out, size_t n)
{
  auto* r = static_cast<TMemoryReader*>(png_get_io_ptr(png));
  // png_error does not return: it jumps to the setjmp in BM_BareLibpng, which aborts. With 10
  // bytes left and 20 wanted, nothing is copied.
  if (r->size - r->pos < n) png_error(png, "short");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

void BM_BareLibpng(benchmark::State& state)
{
  const auto& file = PngFile();
  for (auto _ : state) {
    // A fresh zeroed image each time, as a load allocates its bitmap.
    auto* image = static_cast<uint8_t*>(std::calloc(size_t(kWidth) * kHeight * 3, 1));
    TMemoryReader reader{file.data(), file.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Must precede the first libpng call that can fail, as the default error handler jumps here.
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_read_fn(png, &reader, ReadMemory);
    png_read_info(png, info);
    // Has to be set before png_read_update_info, which applies the requested transformations to
    // the row layout.
    png_set_bgr(png);
    png_read_update_info(png, info);
    for (int y = 0; y < kHeight; ++y) png_read_row(png, image + size_t(y) * kWidth * 3, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(image);
    std::free(image);
  }
  SetRate(state);
}

void BM_ReaderJpeg(benchmark::State& state)
{
  const auto& file = JpegFile();
  for (auto _ : state) {
    TLuMemoryStream stream(file.data(), int64_t(file.size()));
    TLuBitmap bitmap;
    TIOParams params;
    TLuJpegParams jpeg;
    TProgressRec progress;
    DecodeJpeg(stream, bitmap, params, jpeg, progress);
    if (progress.Aborted()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.Scanline(0));
  }
  SetRate(state);
}

void BM_BareLibjpeg(benchmark::State& state)
{
  const auto& file = JpegFile();
  for (auto _ : state) {
    auto* image = static_cast<uint8_t*>(std::calloc(size_t(kWidth) * kHeight * 3, 1));
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // The error manager must be in place before jpeg_create_decompress, which may already report
    // through it.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    // jpeg_read_header sets a default output colour space, so the override belongs between it and
    // jpeg_start_decompress.
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      // jpeg_read_scanlines advances output_scanline, so the row address is taken afresh each
      // time.
      JSAMPROW row = image + size_t(d.output_scanline) * kWidth * 3;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(image);
    std::free(image);
  }
  SetRate(state);
}

void BM_MemcpyDecodedBytes(benchmark::State& state)
{
  // Both buffers are filled here, outside the loop, so the copy pays for no allocation.
  std::vector<uint8_t> a(size_t(kWidth) * kHeight * 3, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::DoNotOptimize(b.data());
  }
  SetRate(state);
}

}  // namespace

// Without UseRealTime the rates are based on CPU time, not elapsed time.
BENCHMARK(BM_ReaderPng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyDecodedBytes)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
