// Throughput of the common pixel-format conversions on a 6000 x 4000 image, in megapixels per
// second, beside a memcpy of the source bytes (the memory-bandwidth bound of a per-pixel pass).
// Argument: thread limit (1 = one thread, 0 = the row-parallel helper's default).
#include <benchmark/benchmark.h>

#include "LuBenchSupport.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/LuGlobalSettings.h"
#include "image/LuBitmap.h"

using namespace lumora;

namespace {

constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kPixels = double(kWidth) * kHeight;

// A source with varied content (so that no conversion sees a constant image).
std::unique_ptr<TLuBitmap> MakeSource(TLuPixelFormat format)
{
  auto b = std::make_unique<TLuBitmap>(kWidth, kHeight, format);
  const int64_t used = (int64_t(kWidth) * LuPixelFormatBits[format] + 7) / 8;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int64_t i = 0; i < used; ++i) row[i] = uint8_t(i * 7 + y * 3 + (i >> 5));
  }
  return b;
}

void ConvertBench(benchmark::State& state, TLuPixelFormat from, TLuPixelFormat to)
{
  LuGlobalSettings().MaxThreads = int(state.range(0));
  auto src = MakeSource(from);
  TLuBitmap dst(kWidth, kHeight, to);
  for (auto _ : state) {
    if (!LuConvertPixels(*src, dst)) state.SkipWithError("conversion refused");
    benchmark::DoNotOptimize(dst.Scanline(0));
    benchmark::ClobberMemory();
  }
  state.counters["MP/s"] = benchmark::Counter(kPixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
  LuGlobalSettings().MaxThreads = 0;
}

// memcpy of the bytes a conversion from this format reads.
void MemcpyBench(benchmark::State& state, TLuPixelFormat from)
{
  bench::RunMemcpyBound(state, size_t(LuRowLength(kWidth, LuPixelFormatBits[from]) * kHeight), kPixels / 1e6);
}

#define LU_CONVERT_BENCH(name, from, to)          \
  BENCHMARK_CAPTURE(ConvertBench, name, from, to) \
      ->Arg(1)                                    \
      ->Arg(0)                                    \
      ->Unit(benchmark::kMillisecond)             \
      ->MinTime(0.2)                              \
      ->UseRealTime();                            \
  BENCHMARK_CAPTURE(MemcpyBench, name, from)->Unit(benchmark::kMillisecond)->MinTime(0.2)->UseRealTime()

LU_CONVERT_BENCH(rgb24_to_rgb32, lu24RGB, lu32RGB);
LU_CONVERT_BENCH(rgb32_to_rgb24, lu32RGB, lu24RGB);
LU_CONVERT_BENCH(rgb24_to_gray8, lu24RGB, lu8g);
LU_CONVERT_BENCH(gray8_to_rgb24, lu8g, lu24RGB);
LU_CONVERT_BENCH(cmyk_to_rgb24, luCMYK, lu24RGB);
LU_CONVERT_BENCH(rgb48_to_rgb24, lu48RGB, lu24RGB);

}  // namespace

BENCHMARK_MAIN();
