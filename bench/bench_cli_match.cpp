// The stages of `lumora match` on a 6000 x 4000 JPEG pair writing PPM, each timed on its own
// as the tool runs it: decoding the source and the reference, the transfer (statistics, cube,
// pixel pass), writing the result; the whole sequence; and a memcpy of the image's bytes.
#include <benchmark/benchmark.h>

#include "LuBenchJpeg.h"
#include "LuBenchSupport.h"

#include <stdio.h>

#include <jpeglib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/LuImageWriters.h"
#include "image/LuBitmap.h"
#include "io/LumoraIO.h"
#include "proc/LumoraProc.h"

using namespace lumora;

namespace {

// Times each stage of a match against shared fixtures that are made on first use. The two JPEGs
// come from Files, which deletes them at exit, and Loaded decodes them once into bitmaps that the
// transfer and write benchmarks copy, so those copies can change without spoiling the originals.
// The decode benchmarks and the whole sequence load into new bitmaps in every iteration. A failed
// stage marks its benchmark as skipped with an error.
constexpr int W = 6000, H = 4000;
constexpr double MegaPixels = double(W) * H / 1e6;

std::string TempPath(const char* name)
{
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

// A quality-90 JPEG of smooth gradients with some texture.
std::string WriteJpeg(const char* name, int phase)
{
  const std::string path = TempPath(name);
  // The texture n runs from 0 to 22. With phase 0 red peaks at 179 + 22 = 201; with phase 3 it
  // would reach 351 and wraps modulo 256, so the two images differ clearly in colour. Green stays
  // at or below 199 + 30 + 22 = 251.
  const std::vector<uint8_t> jpeg = bench::EncodeJpegFixture(W, H, 3, JCS_RGB, 90, [phase](int y, uint8_t* row) {
    for (int x = 0; x < W; ++x) {
      const int n = (x * 7 + y * 13) % 23;
      row[3 * x + 0] = uint8_t(x * 180 / W + phase * 50 + n);
      row[3 * x + 1] = uint8_t(y * 200 / H + 30 + n);
      row[3 * x + 2] = uint8_t((x / 30 + y / 50 + phase * 40 + n) & 255);
    }
  });
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return {};
  const bool ok = std::fwrite(jpeg.data(), 1, jpeg.size(), f) == jpeg.size();
  // The close comes first in the condition, so the file is closed even after a short write, and a
  // failure to flush buffered bytes counts too. An empty path means failure.
  return std::fclose(f) == 0 && ok ? path : std::string();
}

struct TFiles {
  std::string Source = WriteJpeg("bench_cli_source.jpg", 0);
  std::string Reference = WriteJpeg("bench_cli_reference.jpg", 3);
  // Only a path: the file appears when a benchmark writes its result.
  std::string Out = TempPath("bench_cli_out.ppm");
  ~TFiles()
  {
    for (const std::string* p : {&Source, &Reference, &Out}) std::remove(p->c_str());
  }
};

const TFiles& Files()
{
  static const TFiles files;
  return files;
}

bool Load(TLuBitmap& into, const std::string& name)
{
  TLumoraIO io(&into);
  return io.LoadFromFile(name, true);
}

const TLuBitmap& Loaded(bool reference)
{
  static TLuBitmap source, ref;
  // The static's initialiser runs both loads once, on the first call with either argument; the
  // reference is not tried if the source fails.
  static const bool ok = Load(source, Files().Source) && Load(ref, Files().Reference);
  (void)ok;
  return reference ? ref : source;
}

void BM_DecodeSource(benchmark::State& state)
{
  const TFiles& files = Files();  // written before the clock starts
  for (auto _ : state) {
    TLuBitmap b;
    if (!Load(b, files.Source)) state.SkipWithError("load failed");
  }
  bench::SetMegapixelRate(state, MegaPixels);
}

void BM_DecodeReference(benchmark::State& state)
{
  const TFiles& files = Files();  // written before the clock starts
  for (auto _ : state) {
    TLuBitmap b;
    if (!Load(b, files.Reference)) state.SkipWithError("load failed");
  }
  bench::SetMegapixelRate(state, MegaPixels);
}

void BM_Transfer(benchmark::State& state)
{
  TLuBitmap ref(Loaded(true));
  TLumoraProc proc;
  for (auto _ : state) {
    state.PauseTiming();
    // The transfer changes the current image in place, so it is restored untimed; otherwise the
    // second iteration would match an already matched image.
    proc.CurrentImage()->Assign(&Loaded(false));
    state.ResumeTiming();
    if (!proc.TransferColors(&ref, nullptr, nullptr, 100, false)) state.SkipWithError("match failed");
  }
  bench::SetMegapixelRate(state, MegaPixels);
}

void BM_WritePpm(benchmark::State& state)
{
  TLuBitmap image(Loaded(false));
  std::string error;
  for (auto _ : state)
    if (!LuWriteImage(image, Files().Out, TLuSaveOptions{}, error)) state.SkipWithError(error.c_str());
  bench::SetMegapixelRate(state, MegaPixels);
}

// What `lumora match SOURCE REF OUT.ppm` does between starting and exiting.
void BM_WholeMatch(benchmark::State& state)
{
  Files();
  std::string error;
  for (auto _ : state) {
    TLumoraProc proc;
    TLuBitmap ref;
    // The chain keeps the tool's order and stops at the first failure: both decodes, the transfer
    // on the image just loaded, then the write.
    if (!Load(*proc.CurrentImage(), Files().Source) || !Load(ref, Files().Reference) ||
        !proc.TransferColors(&ref, nullptr, nullptr, 100, false) ||
        !LuWriteImage(*proc.CurrentImage(), Files().Out, TLuSaveOptions{}, error))
      state.SkipWithError("match failed");
  }
  bench::SetMegapixelRate(state, MegaPixels);
}

void BM_Memcpy(benchmark::State& state) { bench::RunMemcpyBound(state, size_t(W) * H * 3, MegaPixels); }

// Wall-clock time also covers work done on other threads, which the main thread's processor time
// would miss.
BENCHMARK(BM_DecodeSource)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DecodeReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Transfer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_WritePpm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_WholeMatch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
