// The Huebridge window with a 6000 x 4000 source and destination (offscreen): an amount change
// from the slider's value change to the recomposed back buffer of the source view (a step of
// its own, and a step of a drag), a Match
// Colors click to the same point, both on the application's default thread count and on every
// processor, Match Colors also with samples whose statistics must be computed afresh; beside
// them a memcpy of the source image's bytes.
#include <benchmark/benchmark.h>

#include "LuBenchSupport.h"

#include <QApplication>
#include <QSlider>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/MainForm.h"
#include "image/LuBitmap.h"
#include "view/LuOpenDialog.h"

using namespace lumora;

namespace {

constexpr int W = 6000, H = 4000;
constexpr double MegaPixels = double(W) * H / 1e6;

QApplication& App()
{
  static int argc = 1;
  static char name[] = "bench_app_match";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

// A 24-bit BMP of smooth gradients with some texture, written to the temporary folder.
std::string WriteBmp(const char* name, int phase)
{
  const char* dir = std::getenv("TMPDIR");
  const std::string path = std::string(dir && *dir ? dir : "/tmp") + "/" + name;
  const uint32_t rowBytes = W * 3, size = 54 + rowBytes * H;
  uint8_t header[54] = {'B', 'M'};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = uint8_t(v >> (8 * i));
  };
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, W);
  put32(22, H);
  header[26] = 1;
  header[28] = 24;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  std::fwrite(header, 1, sizeof header, f);
  std::vector<uint8_t> row(rowBytes);
  for (int y = H - 1; y >= 0; --y) {
    for (int x = 0; x < W; ++x) {
      const int n = (x * 7 + y * 13) % 23;
      row[3 * x + 0] = uint8_t((x / 30 + y / 50 + phase * 40 + n) & 255);
      row[3 * x + 1] = uint8_t(y * 200 / H + 30 + n);
      row[3 * x + 2] = uint8_t(x * 180 / W + phase * 50 + n);
    }
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
  return path;
}

// One window with both images loaded, shared by the benchmarks.
huebridge::TMainForm& Form()
{
  static std::unique_ptr<huebridge::TMainForm> form = [] {
    App();
    auto f = std::make_unique<huebridge::TMainForm>();
    f->show();
    const std::string source = WriteBmp("bench_app_source.bmp", 0);
    const std::string dest = WriteBmp("bench_app_dest.bmp", 3);
    LuSetOpenDialogAnswer([&](const TLuOpenDialogRequest&) { return source; });
    f->btnLoadSourceClick();
    LuSetOpenDialogAnswer([&](const TLuOpenDialogRequest&) { return dest; });
    f->btnLoadDestClick();
    LuSetOpenDialogAnswer({});
    std::remove(source.c_str());
    std::remove(dest.c_str());
    return f;
  }();
  return *form;
}

void Label(benchmark::State& state) { state.SetLabel(bench::ThreadsLabel(static_cast<int>(state.range(0)))); }

// Amount steps between 60 and 61 after a match at 100. With Drag the slider is held down: the
// steps of one drag make one undo step, so after the first no step copies the image for undo.
void RunAmountSteps(benchmark::State& state, bool drag)
{
  const bench::TBenchThreads threads(static_cast<int>(state.range(0)));
  huebridge::TMainForm& form = Form();
  auto* slider = form.findChild<QSlider*>(QStringLiteral("trkAmount"));
  slider->setValue(100);
  form.btnMatchClick();
  form.rozSource()->ComposeBackBuffer();
  int value = 61;
  slider->setSliderDown(drag);
  if (drag) {
    slider->setValue(value);
    form.rozSource()->ComposeBackBuffer();
  }
  for (auto _ : state) {
    value = value == 60 ? 61 : 60;
    slider->setValue(value);
    form.rozSource()->ComposeBackBuffer();
  }
  slider->setSliderDown(false);
  if (!form.Matched()) state.SkipWithError("the match failed");
  Label(state);
  bench::SetMegapixelRate(state, MegaPixels);
}

void BM_AmountChange(benchmark::State& state) { RunAmountSteps(state, false); }
void BM_AmountDrag(benchmark::State& state) { RunAmountSteps(state, true); }

void BM_MatchColors(benchmark::State& state)
{
  const bench::TBenchThreads threads(static_cast<int>(state.range(0)));
  huebridge::TMainForm& form = Form();
  for (auto _ : state) {
    form.btnMatchClick();
    form.rozSource()->ComposeBackBuffer();
  }
  if (!form.Matched()) state.SkipWithError("the match failed");
  Label(state);
  bench::SetMegapixelRate(state, MegaPixels);
}

// Match Colors with both samples changed before each click (outside the clock): a source loaded
// afresh from one of two files and one sampled destination pixel altered, so that neither
// sample's statistics can be re-used.
void BM_MatchColorsNewSamples(benchmark::State& state)
{
  const bench::TBenchThreads threads(static_cast<int>(state.range(0)));
  huebridge::TMainForm& form = Form();
  struct TSources {
    std::string Path[2] = {WriteBmp("bench_app_source_a.bmp", 1), WriteBmp("bench_app_source_b.bmp", 2)};
    ~TSources()
    {
      for (const std::string& p : Path) std::remove(p.c_str());
    }
  };
  static const TSources files;
  const std::string* sources = files.Path;
  int turn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    turn ^= 1;
    LuSetOpenDialogAnswer([&](const TLuOpenDialogRequest&) { return sources[turn]; });
    form.btnLoadSourceClick();
    LuSetOpenDialogAnswer({});
    TLuBitmap* dest = form.rozDest()->ViewBitmap();
    const TRGB c = dest->GetPixelRGB(0, 0);
    dest->SetPixels24RGB(0, 0, LuRGB(c.r, c.g, uint8_t(c.b ^ 1)));
    state.ResumeTiming();
    form.btnMatchClick();
    form.rozSource()->ComposeBackBuffer();
  }
  if (!form.Matched()) state.SkipWithError("the match failed");
  Label(state);
  bench::SetMegapixelRate(state, MegaPixels);
}

void BM_Memcpy(benchmark::State& state) { bench::RunMemcpyBound(state, size_t(W) * H * 3, MegaPixels); }

BENCHMARK(BM_AmountChange)->Arg(0)->Arg(-1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AmountDrag)->Arg(0)->Arg(-1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_MatchColors)->Arg(0)->Arg(-1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_MatchColorsNewSamples)->Arg(0)->Arg(-1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
