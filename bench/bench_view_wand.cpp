// The magic wand on a 6000 x 4000 image: the region fill over a uniform lu24RGB and lu32RGB
// image (every pixel joins), the same through the generic path (lu48RGB), the fill of a
// striped image whose region is every other row joined at alternate ends, the global match,
// the outline of the whole-image region, writing the region into a mask, and a memcpy of the
// image's bytes beside them. Throughput is in image megapixels per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "view/LuMagicWand.h"

using namespace lumora;

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr TRGB kColour{90, 140, 190};

const TLuBitmap& Uniform(TLuPixelFormat format)
{
  static TLuBitmap* images[LuPixelFormatCount] = {};
  TLuBitmap*& b = images[format];
  if (!b) {
    b = new TLuBitmap(kW, kH, format);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) b->SetPixelRGB(x, y, LuRGBToPacked(kColour));
  }
  return *b;
}

// Black walls on every odd row, open at alternate ends: one region that snakes down the image.
const TLuBitmap& Serpentine()
{
  static TLuBitmap* b = nullptr;
  if (!b) {
    b = new TLuBitmap(kW, kH, lu24RGB);
    for (int y = 0; y < kH; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(b->Scanline(y));
      for (int x = 0; x < kW; ++x) row[x] = kColour;
      if (y % 2 == 1)
        for (int x = (y / 2) % 2 ? 1 : 0; x < ((y / 2) % 2 ? kW : kW - 1); ++x) row[x] = TRGB{};
    }
  }
  return *b;
}

void SetRate(benchmark::State& state)
{
  state.counters["MPix/s"] =
      benchmark::Counter(double(kW) * kH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_FillRegion(benchmark::State& state, const TLuBitmap& b)
{
  TLuWandRegion region;
  for (auto _ : state) {
    LuWandFillRegion(&b, kW / 2, kH / 2, TLuWandReference{kColour}, 15, region);
    benchmark::DoNotOptimize(region.Count());
  }
  SetRate(state);
}

void BM_Fill24(benchmark::State& state) { BM_FillRegion(state, Uniform(lu24RGB)); }
void BM_Fill32(benchmark::State& state) { BM_FillRegion(state, Uniform(lu32RGB)); }
void BM_Fill48Generic(benchmark::State& state) { BM_FillRegion(state, Uniform(lu48RGB)); }
void BM_FillSerpentine(benchmark::State& state) { BM_FillRegion(state, Serpentine()); }

void BM_MatchAll24(benchmark::State& state)
{
  TLuWandRegion region;
  for (auto _ : state) {
    LuWandMatchAll(&Uniform(lu24RGB), kColour, 15, region);
    benchmark::DoNotOptimize(region.Count());
  }
  SetRate(state);
}

void BM_OutlineWholeImage(benchmark::State& state)
{
  TLuWandRegion region;
  LuWandFillRegion(&Uniform(lu24RGB), 0, 0, TLuWandReference{kColour}, 15, region);
  for (auto _ : state) benchmark::DoNotOptimize(LuWandOutline(region).size());
  SetRate(state);
}

void BM_WriteMask(benchmark::State& state)
{
  TLuWandRegion region;
  LuWandFillRegion(&Uniform(lu24RGB), 0, 0, TLuWandReference{kColour}, 15, region);
  TLuMask mask;
  mask.Allocate(kW, kH);
  for (auto _ : state) {
    mask.Clear();
    LuWandWriteMask(region, mask, 1);
    benchmark::DoNotOptimize(mask.X2);
  }
  SetRate(state);
}

void BM_Memcpy24(benchmark::State& state)
{
  const TLuBitmap& b = Uniform(lu24RGB);
  const size_t bytes = static_cast<size_t>(b.RowLen()) * kH;
  std::vector<uint8_t> dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), b.Scanline(kH - 1), bytes);  // rows bottom-up: the last row comes first
    benchmark::ClobberMemory();
  }
  SetRate(state);
}

}  // namespace

BENCHMARK(BM_Fill24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fill48Generic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillSerpentine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchAll24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutlineWholeImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMask)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy24)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
