// One full repaint of a 1184 x 681 image view showing a 6000 x 4000 image at fit zoom: the
// back buffer composed from the layers and copied to the window surface, unfiltered and with
// the bilinear zoom filter; beside it a repaint that reuses the composed buffer and a memcpy of
// the back buffer's bytes. Throughput is in client megapixels per second.
#include <benchmark/benchmark.h>

#include "LuBenchSupport.h"

#include <QApplication>
#include <QImage>
#include <cstring>
#include <memory>
#include <vector>

#include "view/LumoraView.h"

using namespace lumora;

namespace {

constexpr int kViewW = 1184, kViewH = 681;
constexpr int kImageW = 6000, kImageH = 4000;

QApplication& App()
{
  static int argc = 1;
  static char name[] = "bench_view";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

// A view set up as the application's: auto-shrink, grey background, the image loaded.
std::unique_ptr<TLumoraView> MakeView(TResampleFilter filter)
{
  App();
  auto view = std::make_unique<TLumoraView>();
  view->resize(kViewW, kViewH);
  view->SetAutoShrink(true);
  view->SetBackground(clGray);
  view->SetZoomFilter(filter);
  TLuBitmap* b = view->ViewBitmap();
  b->Allocate(kImageW, kImageH, lu24RGB);
  for (int y = 0; y < kImageH; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int x = 0; x < kImageW; ++x) {
      row[3 * x + 0] = uint8_t(x * 7);
      row[3 * x + 1] = uint8_t(y * 5 + x);
      row[3 * x + 2] = uint8_t(x ^ y);
    }
  }
  view->IOImageChanged();
  return view;
}

void SetRate(benchmark::State& state, int64_t pixels) { bench::SetMegapixelRate(state, double(pixels) / 1e6); }

void Repaint(benchmark::State& state, TResampleFilter filter, bool compose)
{
  auto view = MakeView(filter);
  QImage surface(view->size(), QImage::Format_RGB32);
  view->render(&surface);
  for (auto _ : state) {
    if (compose) view->InvalidateBackBuffer();
    view->render(&surface);
    benchmark::DoNotOptimize(surface.constBits());
  }
  SetRate(state, int64_t(view->ClientWidth()) * view->ClientHeight());
}

void BM_RepaintFitNearest(benchmark::State& state) { Repaint(state, rfNone, true); }
void BM_RepaintFitFiltered(benchmark::State& state) { Repaint(state, rfFastLinear, true); }
void BM_RepaintReusingBuffer(benchmark::State& state) { Repaint(state, rfNone, false); }

void BM_MemcpyBackBuffer(benchmark::State& state)
{
  bench::RunMemcpyBound(state, size_t(kViewW - 2) * (kViewH - 2) * 3, double(kViewW - 2) * (kViewH - 2) / 1e6);
}

BENCHMARK(BM_RepaintFitNearest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintFitFiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepaintReusingBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBackBuffer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
