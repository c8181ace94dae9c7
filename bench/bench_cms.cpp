// The cost of colour management on a 6000 x 4000 photo: a JPEG and a PNG with an embedded
// Display P3 profile loaded with embedded profiles ignored (the plain load) and honoured (the
// pixels converted to sRGB), the conversion pass alone beside a memcpy of its bytes, and a CMYK
// JPEG through the plain formulas and through the default CMYK profile.
#include <benchmark/benchmark.h>

#include <lcms2.h>
#include <stdio.h>

#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LuBenchJpeg.h"
#include "LuBenchPng.h"
#include "LuBenchSupport.h"
#include "common/LuGlobalSettings.h"
#include "image/LuLcmsEngine.h"
#include "io/LuInputProfile.h"
#include "io/LumoraIO.h"

using namespace lumora;

namespace {

// Measures what colour conversion adds to loading by decoding the same in-memory file with the
// global switches set differently. The fixtures are encoded once, on first use, from rows made by
// MakeRow, and passed to Load, which sets the switches, times the loads and then puts fixed values
// back for the next benchmark. The conversion benchmark skips the decoders and runs the profile
// transform directly on a bitmap, to be read against the memcpy of equal size.
constexpr int kWidth = 6000, kHeight = 4000;
constexpr double kMegapixels = kWidth * double(kHeight) / 1e6;

const std::vector<uint8_t>& DisplayP3()
{
  static const std::vector<uint8_t> bytes = [] {
    cmsCIExyY white{0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    // Parameters g, a, b, c, d of the sRGB curve: (aX + b)^g from d upwards and cX below. At X = 1
    // the base is (1 + 0.055) / 1.055 = 1, so white stays 1; at 0.04045 the linear part gives
    // about 0.0031.
    const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // The three channels share one curve pointer, so it is freed once; freeing each array entry
    // would release it three times.
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    // Called with a null buffer, this only reports the size; the second call fills the vector, and
    // the profile must stay open until then.
    cmsSaveProfileToMem(p, nullptr, &size);
    std::vector<uint8_t> out(size);
    cmsSaveProfileToMem(p, out.data(), &size);
    cmsCloseProfile(p);
    return out;
  }();
  return bytes;
}

// A photograph-like row (gradients and a little noise) as RGB, or as CMYK with Channels 4.
void MakeRow(int y, int channels, std::vector<uint8_t>& row)
{
  // The seed depends only on y, so a row has the same noise in every fixture, whatever order the
  // rows are asked for.
  uint32_t seed = uint32_t(y) * 2654435761u + 1;
  for (int x = 0; x < kWidth; ++x) {
    seed = seed * 1103515245u + 12345u;
    // The top four bits give 0..15, so the noise is -8..7. At x = 0 the first channel can fall to
    // -8, which the clamp makes 0 instead of letting it wrap to 248.
    const int noise = int(seed >> 28) - 8;
    uint8_t* p = &row[size_t(x) * channels];
    p[0] = uint8_t(std::clamp((x * 255) / kWidth + noise, 0, 255));
    p[1] = uint8_t(std::clamp((y * 255) / kHeight + noise, 0, 255));
    p[2] = uint8_t(std::clamp(((x + y) * 127) / (kWidth + kHeight) + 64 + noise, 0, 255));
    // The fourth channel stays within 168..228, since the noise is scaled by 4 around 200.
    if (channels == 4) p[3] = uint8_t(std::clamp(200 + noise * 4, 0, 255));
  }
}

std::vector<uint8_t> EncodeJpeg(int channels, const std::vector<uint8_t>& profile)
{
  std::vector<uint8_t> row(size_t(kWidth) * channels);
  // The lambda fills the sized vector MakeRow needs and copies it to the encoder's row, which has
  // the same width times channels bytes. An empty profile writes no marker.
  return bench::EncodeJpegFixture(
      kWidth, kHeight, channels, channels == 4 ? JCS_CMYK : JCS_RGB, 90,
      [&](int y, uint8_t* out) {
        MakeRow(y, channels, row);
        std::memcpy(out, row.data(), row.size());
      },
      profile);
}

std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& profile)
{
  std::vector<uint8_t> row(size_t(kWidth) * 3);
  bench::TPngEncodeOptions options;
  options.CompressionLevel = 3;
  options.Profile = profile;
  options.ProfileName = "Display P3";
  // Every call returns the same buffer. That works because EncodePng writes a row before it asks
  // for the next.
  return bench::EncodePngFixture(
      kWidth, kHeight,
      [&](int y) {
        MakeRow(y, 3, row);
        return row.data();
      },
      options);
}

const std::vector<uint8_t>& P3Jpeg()
{
  static const std::vector<uint8_t> file = EncodeJpeg(3, DisplayP3());
  return file;
}
const std::vector<uint8_t>& P3Png()
{
  static const std::vector<uint8_t> file = EncodePng(DisplayP3());
  return file;
}
const std::vector<uint8_t>& CmykJpeg()
{
  // No profile is embedded, so the two CMYK benchmarks differ only in the ColorManagement switch.
  static const std::vector<uint8_t> file = EncodeJpeg(4, {});
  return file;
}

void EnsureEngine()
{
  // The static makes registration happen once however many benchmarks call this; the returned true
  // only gives it a value.
  static const bool registered = [] {
    LuRegisterLcmsEngine();
    return true;
  }();
  (void)registered;
}

void Load(benchmark::State& state, const std::vector<uint8_t>& file, int type, bool cms, bool cmykEngine = true)
{
  EnsureEngine();
  // Both switches are global and must be set before the loads. The values written after the loop
  // are constants, not the ones found here, so later benchmarks start from EnableCMS off and
  // ColorManagement on.
  LuGlobalSettings().EnableCMS = cms;
  LuGlobalSettings().ColorManagement = cmykEngine;
  for (auto _ : state) {
    // A new loader and stream in each iteration make every load start at the file's first byte
    // with no bitmap left from the one before.
    TLumoraIO io;
    TLuMemoryStream s(file.data(), int64_t(file.size()));
    if (!io.LoadStreamOfType(&s, type)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(io.Bitmap()->Scanline(0));
  }
  bench::SetMegapixelRate(state, kMegapixels);
  LuGlobalSettings().EnableCMS = false;
  LuGlobalSettings().ColorManagement = true;
}

// The fixture is an argument, so it is encoded before Load starts its timed loop.
void BM_JpegP3_Plain(benchmark::State& state) { Load(state, P3Jpeg(), luftJPEG, false); }
void BM_JpegP3_ColorManaged(benchmark::State& state) { Load(state, P3Jpeg(), luftJPEG, true); }
void BM_PngP3_Plain(benchmark::State& state) { Load(state, P3Png(), luftPNG, false); }
void BM_PngP3_ColorManaged(benchmark::State& state) { Load(state, P3Png(), luftPNG, true); }
void BM_JpegCmyk_PlainFormulas(benchmark::State& state) { Load(state, CmykJpeg(), luftJPEG, false, false); }
void BM_JpegCmyk_DefaultProfile(benchmark::State& state) { Load(state, CmykJpeg(), luftJPEG, false, true); }

// The conversion pass alone: 24 MP of lu24RGB from Display P3 to sRGB in place.
void BM_ConvertP3ToSRGB(benchmark::State& state)
{
  EnsureEngine();
  LuGlobalSettings().EnableCMS = true;
  TLuBitmap bitmap(kWidth, kHeight, lu24RGB);
  std::vector<uint8_t> row(size_t(kWidth) * 3);
  for (int y = 0; y < kHeight; ++y) {
    MakeRow(y, 3, row);
    std::memcpy(bitmap.Scanline(y), row.data(), row.size());
  }
  TIOParams params;
  params.InputICCProfile.Data = DisplayP3();
  TLuInputProfile profile(params, TLuProfileData::BGR8);
  // An error set before the loop makes the loop run no iterations, so an inactive profile yields
  // no misleading time.
  if (!profile.Active()) state.SkipWithError("no transform");
  for (auto _ : state) {
    // The conversion is in place and the pixels are not restored, so each iteration converts the
    // previous result; the number of pixels, on which the rate rests, stays the same.
    profile.ConvertBitmap(bitmap);
    benchmark::ClobberMemory();
  }
  bench::SetMegapixelRate(state, kMegapixels);
  LuGlobalSettings().EnableCMS = false;
}

// Copies 6000 x 4000 x 3 = 72,000,000 bytes, the size of the bitmap in the conversion benchmark.
void BM_Memcpy24MP(benchmark::State& state) { bench::RunMemcpyBound(state, size_t(kWidth) * kHeight * 3, kMegapixels); }

}  // namespace

BENCHMARK(BM_JpegP3_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegP3_ColorManaged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngP3_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngP3_ColorManaged)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertP3ToSRGB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy24MP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegCmyk_PlainFormulas)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegCmyk_DefaultProfile)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
