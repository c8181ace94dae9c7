// Composing a view's 1920 x 1080 back buffer from a 6000 x 4000 background layer at fit zoom,
// alone and with a pasted 3000 x 2000 layer on top, unfiltered and filtered. Throughput is in
// back-buffer megapixels per second, beside a memcpy of the back buffer's bytes.
#include <benchmark/benchmark.h>

#include "LuBenchSupport.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/LuGlobalSettings.h"
#include "layers/LuLayerList.h"

using namespace lumora;

namespace {

constexpr int kBackW = 1920, kBackH = 1080;
constexpr int kImageW = 6000, kImageH = 4000;

std::unique_ptr<TLuBitmap> Picture(int w, int h, int seed)
{
  auto b = std::make_unique<TLuBitmap>(w, h, lu24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int x = 0; x < w; ++x) {
      row[3 * x + 0] = uint8_t(x * 7 + seed);
      row[3 * x + 1] = uint8_t(y * 5 + x);
      row[3 * x + 2] = uint8_t((x ^ y) + seed);
    }
  }
  return b;
}

struct Scene {
  TLuLayerList list;
  TLuBitmap back{kBackW, kBackH, lu24RGB, 0x808080};
  double zoom = 0;
  int left = 0, top = 0;

  explicit Scene(bool secondLayer)
  {
    list.BackgroundImageLayer()->Bitmap()->Assign(Picture(kImageW, kImageH, 0).get());
    if (secondLayer) {
      // As the application pastes: half the background's height, at the bottom-right corner.
      list.AddImageLayer(Picture(3000, 2000, 91), LuPosAlignEnd, LuPosAlignEnd, 0, kImageH / 2);
    }
    zoom = std::min(double(kBackW) / kImageW, double(kBackH) / kImageH);
    left = (kBackW - int(kImageW * zoom)) / 2;
    top = (kBackH - int(kImageH * zoom)) / 2;
  }

  void Compose(TResampleFilter filter)
  {
    list.DrawLayers(back, [&](const TLuLayer& layer, int, TLuLayerDrawParams& p) {
      p.DestRect = {left + int(LuRound(layer.PosX() * zoom)), top + int(LuRound(layer.PosY() * zoom)),
                    int(LuRound(layer.Width() * zoom)), int(LuRound(layer.Height() * zoom))};
      p.Filter = filter;
      return true;
    });
  }
};

void SetRate(benchmark::State& state) { bench::SetMegapixelRate(state, double(kBackW) * kBackH / 1e6); }

// MaxThreads 0 lets the row-parallel helper choose; 1 shows the single-thread cost.
void BM_ComposeFit(benchmark::State& state, bool secondLayer, TResampleFilter filter, int maxThreads)
{
  Scene scene(secondLayer);
  const int saved = LuGlobalSettings().MaxThreads;
  LuGlobalSettings().MaxThreads = maxThreads;
  for (auto _ : state) {
    scene.Compose(filter);
    benchmark::DoNotOptimize(scene.back.Scanline(0));
    benchmark::ClobberMemory();
  }
  LuGlobalSettings().MaxThreads = saved;
  SetRate(state);
}

void BM_MemcpyBackBuffer(benchmark::State& state)
{
  bench::RunMemcpyBound(state, size_t(kBackW) * kBackH * 3, double(kBackW) * kBackH / 1e6);
}

}  // namespace

#define LU_COMPOSE(name, second, filter, threads) \
  BENCHMARK_CAPTURE(BM_ComposeFit, name, second, filter, threads)->Unit(benchmark::kMillisecond)->UseRealTime()
LU_COMPOSE(background_nearest, false, rfNone, 0);
LU_COMPOSE(background_filtered, false, rfFastLinear, 0);
LU_COMPOSE(two_layers_nearest, true, rfNone, 0);
LU_COMPOSE(two_layers_filtered, true, rfFastLinear, 0);
LU_COMPOSE(background_nearest_1thread, false, rfNone, 1);
LU_COMPOSE(background_filtered_1thread, false, rfFastLinear, 1);
LU_COMPOSE(two_layers_filtered_1thread, true, rfFastLinear, 1);
BENCHMARK(BM_MemcpyBackBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
