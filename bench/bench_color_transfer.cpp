// Colour transfer on a 6000 x 4000 lu24RGB image: the statistics, the lattice build and the
// pixel pass timed apart (each kernel on one thread, the chosen one on one and on all threads),
// the whole call, and a memcpy of the same bytes as the bandwidth bound.
#include <benchmark/benchmark.h>

#include "LuBenchSupport.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/LuBitmap.h"
#include "proc/LuColorTransfer.h"

namespace {

using namespace lumora;

constexpr int W = 6000, H = 4000;
constexpr double MegaPixels = double(W) * H / 1e6;

// Gradients with a bit of texture so that the whole lattice is visited.
std::unique_ptr<TLuBitmap> MakeImage(int phase)
{
  auto bmp = std::make_unique<TLuBitmap>(W, H, lu24RGB);
  for (int y = 0; y < H; ++y) {
    uint8_t* p = bmp->Scanline(y);
    for (int x = 0; x < W; ++x, p += 3) {
      p[0] = uint8_t((x / 24 + y / 17 + phase) ^ (x * 7));
      p[1] = uint8_t(y * 255 / H + ((x * 13 + phase) & 15));
      p[2] = uint8_t(x * 255 / W + ((y * 5) & 31) * phase);
    }
  }
  return bmp;
}

TLuBitmap& Target()
{
  static auto bmp = MakeImage(0);
  return *bmp;
}
TLuBitmap& Reference()
{
  static auto bmp = MakeImage(3);
  return *bmp;
}

TransferParameters Params()
{
  return ComputeTransferParameters(ComputeSampleStatistics(&Reference(), nullptr),
                                   ComputeSampleStatistics(&Target(), nullptr), false, 100);
}

void SetRate(benchmark::State& state, double megaPixelsPerIteration)
{
  bench::SetMegapixelRate(state, megaPixelsPerIteration);
}

void BM_Statistics(benchmark::State& state)
{
  TLuBitmap& img = Target();
  for (auto _ : state) benchmark::DoNotOptimize(ComputeSampleStatistics(&img, nullptr));
  SetRate(state, MegaPixels);
}

void BM_BuildCube(benchmark::State& state)
{
  const TransferParameters p = Params();
  for (auto _ : state) {
    const LuVec3 bp = detail::ComputeBlackPoint(p);
    std::vector<float> cube = detail::BuildColorCube(p, bp);
    detail::CellTables cells = detail::BuildCellTables();
    benchmark::DoNotOptimize(cube.data());
    benchmark::DoNotOptimize(&cells);
  }
}

// Arguments: the kernel, then 1 thread or -1 for all of them. The stage table is built inside
// the timed call, as it is in the transfer.
void BM_PixelPass(benchmark::State& state)
{
  const auto kernel = static_cast<detail::TMapKernel>(state.range(0));
  const bench::TBenchThreads threads(static_cast<int>(state.range(1)));
  const TransferParameters p = Params();
  const std::vector<float> cube = detail::BuildColorCube(p, detail::ComputeBlackPoint(p));
  const detail::CellTables cells = detail::BuildCellTables();
  state.SetLabel(std::string(detail::MapKernelName(kernel)) + ", " + bench::ThreadsLabel(static_cast<int>(state.range(1))));
  // Works on a copy so that the other benchmarks see the original pattern.
  TLuBitmap img(Target());
  for (auto _ : state) {
    detail::MapPixels(img, cube.data(), cells, 0, 0, W, H, nullptr, nullptr, kernel);
    benchmark::ClobberMemory();
  }
  SetRate(state, MegaPixels);
}

void OneThreadArgs(benchmark::internal::Benchmark* b)
{
  for (detail::TMapKernel k : detail::AvailableMapKernels()) b->Args({int64_t(k), 1});
  b->Args({int64_t(detail::TMapKernel::Auto), 1});
}

void BM_WholeCall(benchmark::State& state)
{
  TLuBitmap img(Target());
  for (auto _ : state) {
    state.PauseTiming();
    img.Assign(&Target());
    state.ResumeTiming();
    benchmark::DoNotOptimize(TransferColorsInRect(&img, &Reference(), nullptr, nullptr, nullptr,
                                                  100, false, 0, 0, W, H, nullptr, nullptr));
  }
  SetRate(state, MegaPixels);
}

void BM_Memcpy(benchmark::State& state)
{
  bench::RunMemcpyBound(state, size_t(W) * H * 3, MegaPixels);
}

// One-thread passes are timed by the thread's processor time, which a busy machine disturbs
// least; everything that runs on several threads by the clock.
BENCHMARK(BM_Statistics)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BuildCube)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PixelPass)->Apply(OneThreadArgs)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_PixelPass)->Args({int64_t(detail::TMapKernel::Auto), -1})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_WholeCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
