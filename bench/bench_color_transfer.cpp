// Colour transfer on a 6000 x 4000 lu24RGB image: the statistics, the lattice build and the
// pixel pass timed apart (each kernel on one thread, the chosen one on one and on all threads),
// the whole call, and a memcpy of the same bytes as the bandwidth bound.
#include <benchmark/benchmark.h>

#include "LuBenchSupport.h"

#include <algorithm>
#include <chrono>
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

// Pattern 0: gradients with a bit of texture so that the whole lattice is visited (blue changes
// from pixel to pixel like noise). Pattern 1: smooth gradients with a little noise, closer to a
// photograph's neighbourhoods.
std::unique_ptr<TLuBitmap> MakeImage(int phase, int pattern = 0)
{
  auto bmp = std::make_unique<TLuBitmap>(W, H, lu24RGB);
  for (int y = 0; y < H; ++y) {
    uint8_t* p = bmp->Scanline(y);
    for (int x = 0; x < W; ++x, p += 3) {
      if (pattern == 0) {
        p[0] = uint8_t((x / 24 + y / 17 + phase) ^ (x * 7));
        p[1] = uint8_t(y * 255 / H + ((x * 13 + phase) & 15));
        p[2] = uint8_t(x * 255 / W + ((y * 5) & 31) * phase);
      } else {
        const int n = (x * 7 + y * 13) % 23;
        p[0] = uint8_t((x / 30 + y / 50 + phase * 40 + n) & 255);
        p[1] = uint8_t(y * 200 / H + 30 + n);
        p[2] = uint8_t(x * 180 / W + phase * 50 + n);
      }
    }
  }
  return bmp;
}

TLuBitmap& Target(int pattern = 0)
{
  static auto bmp = MakeImage(0);
  static auto smooth = MakeImage(0, 1);
  return pattern == 0 ? *bmp : *smooth;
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

// Median seconds of a few memcpy calls of the image's bytes, taken in the same run as the pass
// it is compared with.
double MemcpySeconds()
{
  static const double seconds = [] {
    const size_t bytes = size_t(W) * H * 3;
    std::vector<uint8_t> src(bytes, 1), dst(bytes, 2);
    std::vector<double> t;
    for (int i = 0; i < 9; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      std::memcpy(dst.data(), src.data(), bytes);
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
      t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
  }();
  return seconds;
}

// Arguments: the kernel, 1 thread or -1 for all of them, the image pattern, and whether
// iterations alternate between two lattices (amounts 100 and 99), so that the stage table is
// built inside every timed call as it is after an amount change, or keep one (the table is
// built once: the pass alone). "x memcpy" is the median pass time against a memcpy
// of the same bytes (both by the clock, in this run).
void BM_PixelPass(benchmark::State& state)
{
  const auto kernel = static_cast<detail::TMapKernel>(state.range(0));
  const bench::TBenchThreads threads(static_cast<int>(state.range(1)));
  const int pattern = static_cast<int>(state.range(2));
  const bool newLattice = state.range(3) != 0;
  const TransferParameters p = Params();
  TransferParameters p99 = p;
  p99.Amount = 0.99;
  const std::vector<float> cubes[2] = {detail::BuildColorCube(p, detail::ComputeBlackPoint(p)),
                                       detail::BuildColorCube(p99, detail::ComputeBlackPoint(p99))};
  const detail::CellTables cells = detail::BuildCellTables();
  state.SetLabel(std::string(detail::MapKernelName(kernel)) + ", " +
                 bench::ThreadsLabel(static_cast<int>(state.range(1))) + (pattern == 0 ? ", textured" : ", smooth") +
                 (newLattice ? "" : ", same lattice"));
  const double memcpySeconds = MemcpySeconds();
  // Works on a copy, restored before every pass (untimed), so that every pass maps the same
  // pixels and the other benchmarks see the original pattern.
  TLuBitmap img(Target(pattern));
  std::vector<double> times;
  int turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    img.Assign(&Target(pattern));
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    detail::MapPixels(img, cubes[newLattice ? turn ^= 1 : 0].data(), cells, 0, 0, W, H, nullptr, nullptr, kernel);
    benchmark::ClobberMemory();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  state.counters["x memcpy"] = memcpySeconds / times[times.size() / 2];
  SetRate(state, MegaPixels);
}

void OneThreadArgs(benchmark::internal::Benchmark* b)
{
  for (int pattern : {0, 1}) {
    for (detail::TMapKernel k : detail::AvailableMapKernels()) b->Args({int64_t(k), 1, pattern, 1});
    b->Args({int64_t(detail::TMapKernel::Auto), 1, pattern, 1});
    b->Args({int64_t(detail::TMapKernel::Auto), 1, pattern, 0});
  }
}

void AllThreadArgs(benchmark::internal::Benchmark* b)
{
  for (int pattern : {0, 1}) b->Args({int64_t(detail::TMapKernel::Auto), -1, pattern, 1});
}

void BM_WholeCall(benchmark::State& state)
{
  TLuBitmap img(Target());
  for (auto _ : state) {
    state.PauseTiming();
    img.Assign(&Target());
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        TransferColorsInRect(&img, &Reference(), nullptr, nullptr, nullptr, 100, false, 0, 0, W, H, nullptr, nullptr));
  }
  SetRate(state, MegaPixels);
}

void BM_Memcpy(benchmark::State& state) { bench::RunMemcpyBound(state, size_t(W) * H * 3, MegaPixels); }

// One-thread passes are timed by the thread's processor time, which a busy machine disturbs
// least; everything that runs on several threads by the clock.
BENCHMARK(BM_Statistics)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_BuildCube)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PixelPass)->Apply(OneThreadArgs)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_PixelPass)->Apply(AllThreadArgs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_WholeCall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
