// The pixel pass: every kernel against a plain evaluation of the interpolation, over all 16.7
// million colours, on colours where a missing single-precision rounding or another lerp order
// shows, and on several threads against one.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "common/LuGlobalSettings.h"
#include "image/LuBitmap.h"
#include "proc/LuColorTransfer.h"

namespace lumora {
namespace {

using detail::TMapKernel;

// The interpolation written out step by step from the lattice's flat layout. The switches
// produce the faulty variants the table below must catch.
struct TLerpRules {
  bool RoundBlue = true;   // round the four blue lerps to single precision
  bool RoundGreen = true;  // round the two green lerps to single precision
  bool RoundRed = false;   // round the last lerp to single precision too (wrong)
  bool RedFirst = false;   // lerp along red, then green, then blue (wrong)
};

struct TPlainCell {
  int Index;
  double Fraction;  // a single-precision value
};

// The lower lattice index and the fraction towards the next node of each channel value.
const std::array<TPlainCell, 256>& PlainCells()
{
  static const std::array<TPlainCell, 256> cells = [] {
    std::array<TPlainCell, 256> t{};
    for (int v = 0; v < 256; ++v) {
      const double f = v * 32 / 255.0;
      t[v].Index = std::min(static_cast<int>(std::trunc(f)), 31);
      t[v].Fraction = static_cast<float>(f - t[v].Index);
    }
    return t;
  }();
  return cells;
}

uint8_t PlainChannel(const std::vector<float>& cube, int r, int g, int b, int c, const TLerpRules& rules = {})
{
  const auto& cells = PlainCells();
  const int ir = cells[r].Index, ig = cells[g].Index, ib = cells[b].Index;
  const double fr = cells[r].Fraction, fg = cells[g].Fraction, fb = cells[b].Fraction;
  const int base = ((ir * 33 + ig) * 33 + ib) * 3;
  auto P = [&](int dr, int dg, int db) { return double(cube[base + dr * 3267 + dg * 99 + db * 3 + c]); };
  auto lerp = [](double a, double z, double t) { return a + (z - a) * t; };
  auto single = [](bool round, double v) { return round ? double(static_cast<float>(v)) : v; };
  double v;
  if (rules.RedFirst) {
    const double c00 = single(true, lerp(P(0, 0, 0), P(1, 0, 0), fr));
    const double c01 = single(true, lerp(P(0, 0, 1), P(1, 0, 1), fr));
    const double c10 = single(true, lerp(P(0, 1, 0), P(1, 1, 0), fr));
    const double c11 = single(true, lerp(P(0, 1, 1), P(1, 1, 1), fr));
    v = lerp(single(true, lerp(c00, c10, fg)), single(true, lerp(c01, c11, fg)), fb);
  } else {
    const double c00 = single(rules.RoundBlue, lerp(P(0, 0, 0), P(0, 0, 1), fb));
    const double c01 = single(rules.RoundBlue, lerp(P(0, 1, 0), P(0, 1, 1), fb));
    const double c10 = single(rules.RoundBlue, lerp(P(1, 0, 0), P(1, 0, 1), fb));
    const double c11 = single(rules.RoundBlue, lerp(P(1, 1, 0), P(1, 1, 1), fb));
    const double c0 = single(rules.RoundGreen, lerp(c00, c01, fg));
    const double c1 = single(rules.RoundGreen, lerp(c10, c11, fg));
    v = single(rules.RoundRed, lerp(c0, c1, fr));
  }
  return static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0));
}

// Runs Fn(first, end) over [0, Count) on every processor.
void OnAllCores(int count, const std::function<void(int, int)>& fn)
{
  const int n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> workers;
  for (int t = 0; t < n; ++t) workers.emplace_back(fn, count * t / n, count * (t + 1) / n);
  for (auto& w : workers) w.join();
}

// 4096 x 4096 pixels holding each colour once: red from the row's high bits, green from the
// row's low bits and the column's high bits, blue from the column's low byte.
std::unique_ptr<TLuBitmap> AllColours(TLuPixelFormat format)
{
  auto bmp = std::make_unique<TLuBitmap>(4096, 4096, format);
  const int bpp = format == lu32RGB ? 4 : 3;
  OnAllCores(4096, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      uint8_t* p = bmp->Scanline(y);
      for (int x = 0; x < 4096; ++x, p += bpp) {
        const uint32_t colour = uint32_t(y) * 4096 + x;
        p[2] = uint8_t(colour >> 16);
        p[1] = uint8_t(colour >> 8);
        p[0] = uint8_t(colour);
        if (bpp == 4) p[3] = uint8_t(x * 7 + y);
      }
    }
  });
  return bmp;
}

std::vector<TMapKernel> KernelsAndAuto()
{
  std::vector<TMapKernel> k = detail::AvailableMapKernels();
  k.push_back(TMapKernel::Auto);
  return k;
}

std::vector<float> CubeFor(const LuVec3& ratio, const LuVec3& offset, bool preserve, int amount)
{
  SampleStatistics ref, src;
  ref.Valid = src.Valid = true;
  src.StdDev = {0.2, 0.04, 0.03};
  for (int i = 0; i < 3; ++i) {
    ref.StdDev[i] = src.StdDev[i] * ratio[i];
    ref.Mean[i] = offset[i];
  }
  const TransferParameters p = ComputeTransferParameters(ref, src, preserve, amount);
  return detail::BuildColorCube(p, detail::ComputeBlackPoint(p));
}

TEST(ColorMapKernels, EveryColourMatchesThePlainInterpolation)
{
  struct Case {
    const char* name;
    std::vector<float> cube;
    TLuPixelFormat format;
  };
  const Case cases[] = {
      {"plain", CubeFor({1.3, 0.7, 1.6}, {-0.08, 0.03, -0.02}, false, 100), lu24RGB},
      {"amount 37, preserve luminance", CubeFor({0.8, 1.9, 0.6}, {0.1, -0.05, 0.04}, true, 37), lu32RGB},
  };
  const detail::CellTables cells = detail::BuildCellTables();
  // A short run (LUMORA_TEST_SHORT, set under the sanitizers) checks every 15th row, which still
  // holds every red, green and blue value; the kernels map the whole image either way.
  const int rowStep = std::getenv("LUMORA_TEST_SHORT") ? 15 : 1;
  for (const Case& c : cases) {
    // The plain evaluation of every pixel, the fourth byte left as it was.
    const auto original = AllColours(c.format);
    const int bpp = c.format == lu32RGB ? 4 : 3;
    TLuBitmap expected(*original);
    OnAllCores(4096, [&](int first, int end) {
      for (int y = first; y < end; ++y) {
        if (y % rowStep != 0) continue;
        uint8_t* p = expected.Scanline(y);
        for (int x = 0; x < 4096; ++x, p += bpp) {
          const int r = p[2], g = p[1], b = p[0];
          for (int ch = 0; ch < 3; ++ch) p[2 - ch] = PlainChannel(c.cube, r, g, b, ch);
        }
      }
    });
    const size_t rowBytes = size_t(4096) * bpp;
    for (TMapKernel kernel : detail::AvailableMapKernels()) {
      TLuBitmap img(*original);
      detail::MapPixels(img, c.cube.data(), cells, 0, 0, 4096, 4096, nullptr, nullptr, kernel);
      int wrongRows = 0;
      for (int y = 0; y < 4096; y += rowStep)
        wrongRows += std::memcmp(img.Scanline(y), expected.Scanline(y), rowBytes) != 0;
      EXPECT_EQ(wrongRows, 0) << c.name << ", " << detail::MapKernelName(kernel);
    }
  }
}

TEST(ColorMapKernels, RoundingsAndLerpOrderShow)
{
  // A lattice of pseudo-random values with two decimals (none exact in binary), and colours
  // whose bytes change when one rounding is left out, one is added, or the lerps run red first.
  // The expected bytes were worked out apart from this code, in IEEE double arithmetic with
  // explicit single-precision roundings.
  std::vector<float> cube(detail::CubeFloats);
  for (uint64_t k = 0; k < cube.size(); ++k) cube[k] = static_cast<float>(double((k * 2654435761u) % 25501) / 100.0);
  TLerpRules noBlueRounding, noGreenRounding, redRounded, redFirst;
  noBlueRounding.RoundBlue = false;
  noGreenRounding.RoundGreen = false;
  redRounded.RoundRed = true;
  redFirst.RedFirst = true;
  struct Case {
    TRGB in;        // b, g, r
    TRGB expected;  // b, g, r
    TLerpRules fault;
    int channel;  // 0 = R, 1 = G, 2 = B: where the fault shows
  };
  const Case cases[] = {
      {{168, 147, 1}, {56, 189, 87}, noBlueRounding, 2},
      {{52, 163, 1}, {96, 179, 128}, noBlueRounding, 1},
      {{132, 87, 0}, {137, 157, 66}, noGreenRounding, 0},
      {{9, 27, 0}, {118, 143, 137}, noGreenRounding, 2},
      {{204, 0, 1}, {81, 123, 113}, redRounded, 1},
      {{188, 190, 2}, {121, 137, 152}, redRounded, 1},
      {{121, 23, 0}, {178, 89, 167}, redFirst, 2},
      {{9, 27, 0}, {118, 143, 137}, redFirst, 2},
      {{0, 0, 0}, {223, 112, 0}, {}, -1},        // node 0 exactly
      {{255, 255, 255}, {40, 183, 71}, {}, -1},  // node 32 exactly
  };
  const int n = static_cast<int>(std::size(cases));
  const detail::CellTables cells = detail::BuildCellTables();
  for (TMapKernel kernel : KernelsAndAuto()) {
    TLuBitmap img(n, 1, lu24RGB);
    for (int i = 0; i < n; ++i) img.SetPixels24RGB(i, 0, cases[i].in);
    detail::MapPixels(img, cube.data(), cells, 0, 0, n, 1, nullptr, nullptr, kernel);
    for (int i = 0; i < n; ++i) {
      const TRGB got = img.GetPixelRGB(i, 0);
      const TRGB& e = cases[i].expected;
      EXPECT_TRUE(got.r == e.r && got.g == e.g && got.b == e.b)
          << detail::MapKernelName(kernel) << ", case " << i << ": " << int(got.r) << " " << int(got.g) << " "
          << int(got.b);
    }
  }
  // The plain evaluation agrees, and each fault really changes its channel.
  for (const Case& c : cases) {
    const uint8_t want[3] = {c.expected.r, c.expected.g, c.expected.b};
    for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(PlainChannel(cube, c.in.r, c.in.g, c.in.b, ch), want[ch]);
    if (c.channel >= 0) {
      EXPECT_NE(PlainChannel(cube, c.in.r, c.in.g, c.in.b, c.channel, c.fault), want[c.channel]);
    }
  }
}

TEST(ColorMapKernels, ATableServesOnlyItsOwnLatticeAndCells)
{
  // The colours around lattice node (5, 7, 9), whose value the second lattice changes.
  TLuBitmap original(64, 64, lu24RGB);
  for (int y = 0; y < 64; ++y) {
    uint8_t* p = original.Scanline(y);
    for (int x = 0; x < 64; ++x, p += 3) {
      const int i = y * 64 + x;
      p[2] = uint8_t(32 + (i >> 8));
      p[1] = uint8_t(48 + ((i >> 4) & 15));
      p[0] = uint8_t(64 + (i & 15));
    }
  }
  const std::vector<float> cube = CubeFor({1.3, 0.7, 1.6}, {-0.08, 0.03, -0.02}, false, 100);
  std::vector<float> otherCube = cube;
  otherCube[((5 * 33 + 7) * 33 + 9) * 3 + 1] += 40;
  const detail::CellTables cells = detail::BuildCellTables();
  detail::CellTables otherCells = cells;
  otherCells.Fraction[70] = 0.75f;
  struct TRun {
    const std::vector<float>* Cube;
    const detail::CellTables* Cells;
  };
  // Each run follows one that left a table of other inputs behind.
  const TRun runs[] = {{&cube, &cells}, {&otherCube, &cells}, {&cube, &cells}, {&cube, &otherCells}, {&cube, &cells}};
  for (TMapKernel kernel : detail::AvailableMapKernels()) {
    for (size_t i = 0; i < std::size(runs); ++i) {
      TLuBitmap expected(original), img(original);
      detail::MapPixels(expected, runs[i].Cube->data(), *runs[i].Cells, 0, 0, 64, 64, nullptr, nullptr,
                        TMapKernel::Portable);
      detail::MapPixels(img, runs[i].Cube->data(), *runs[i].Cells, 0, 0, 64, 64, nullptr, nullptr, kernel);
      int wrongRows = 0;
      for (int y = 0; y < 64; ++y) wrongRows += std::memcmp(img.Scanline(y), expected.Scanline(y), 64 * 3) != 0;
      EXPECT_EQ(wrongRows, 0) << detail::MapKernelName(kernel) << ", run " << i;
    }
  }
}

TEST(ColorMapKernels, TheFinalTableOutlivesItsGenerations)
{
  // Entries carry the generation of the lattice they were built for, in one byte, so the 256th
  // lattice after them finds that byte again: colours mapped only by the first pass and by the
  // 256th (through the other lattice), with 254 passes over other colours between them, must not
  // read the first pass's entries.
  const std::vector<TMapKernel> kernels = detail::AvailableMapKernels();
  if (std::find(kernels.begin(), kernels.end(), TMapKernel::FinalTable) == kernels.end())
    GTEST_SKIP() << "no final-table kernel here";
  TLuBitmap first(40, 1, lu24RGB), other(1, 1, lu24RGB);
  for (int x = 0; x < 40; ++x) first.SetPixels24RGB(x, 0, TRGB{uint8_t(x * 6), uint8_t(200 - x), uint8_t(x % 3 * 90)});
  other.SetPixels24RGB(0, 0, TRGB{1, 2, 3});
  const std::vector<float> cubes[2] = {CubeFor({1.3, 0.7, 1.6}, {-0.08, 0.03, -0.02}, false, 100),
                                       CubeFor({0.8, 1.9, 0.6}, {0.1, -0.05, 0.04}, true, 37)};
  const detail::CellTables cells = detail::BuildCellTables();
  for (int pass = 0; pass <= 256; ++pass) {
    const bool mapFirst = pass == 0 || pass >= 255;
    TLuBitmap img(mapFirst ? first : other), expected(img);
    const float* cube = cubes[pass % 2].data();
    detail::MapPixels(expected, cube, cells, 0, 0, img.Width(), 1, nullptr, nullptr, TMapKernel::Portable);
    detail::MapPixels(img, cube, cells, 0, 0, img.Width(), 1, nullptr, nullptr, TMapKernel::FinalTable);
    EXPECT_EQ(std::memcmp(img.Scanline(0), expected.Scanline(0), size_t(img.Width()) * 3), 0) << "pass " << pass;
  }
}

TEST(ColorMapKernels, ThreadsGiveTheResultsAndProgressOfOneThread)
{
  // Large enough for several bands and progress bursts; the rectangle starts inside the image.
  const int w = 1900, h = 1200;
  TLuBitmap original(w, h, lu24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = original.Scanline(y);
    for (int x = 0; x < w * 3; ++x) p[x] = uint8_t((x * 131 + y * 71) ^ (x >> 5));
  }
  const std::vector<float> cube = CubeFor({1.2, 1.4, 0.7}, {-0.1, 0.02, 0.01}, false, 80);
  const detail::CellTables cells = detail::BuildCellTables();
  TLuGlobalSettings& settings = LuGlobalSettings();
  const int saved = settings.MaxThreads;
  auto run = [&](int threads, TMapKernel kernel, std::vector<int>& percents) {
    settings.MaxThreads = threads;
    auto img = std::make_unique<TLuBitmap>(original);
    const TLuProgressEvent progress = [&](TLuObject*, int percent) { percents.push_back(percent); };
    detail::MapPixels(*img, cube.data(), cells, 13, 7, w - 20, h - 3, progress, nullptr, kernel);
    return img;
  };
  // The lattice too: node for node what one thread computes.
  TransferParameters params;
  params.Ratio = {1.1, 0.8, 1.7};
  params.Offset = {0.05, -0.02, 0.03};
  params.Amount = 0.6;
  const LuVec3 blackPoint = detail::ComputeBlackPoint(params);
  settings.MaxThreads = 1;
  const std::vector<float> cubeOneThread = detail::BuildColorCube(params, blackPoint);
  settings.MaxThreads = 4;
  EXPECT_EQ(detail::BuildColorCube(params, blackPoint), cubeOneThread);

  std::vector<int> oneThread;
  const auto reference = run(1, TMapKernel::Portable, oneThread);
  ASSERT_EQ(oneThread.size(), 100u);  // 1190 rows: every percentage 0..99 once
  for (TMapKernel kernel : KernelsAndAuto()) {
    std::vector<int> percents;
    const auto img = run(4, kernel, percents);
    EXPECT_EQ(percents, oneThread) << detail::MapKernelName(kernel);
    int64_t differ = 0;
    for (int y = 0; y < h; ++y) differ += std::memcmp(img->Scanline(y), reference->Scanline(y), size_t(w) * 3) != 0;
    EXPECT_EQ(differ, 0) << detail::MapKernelName(kernel);
  }
  settings.MaxThreads = saved;
}

}  // namespace
TEST(ColorMapKernels, AFileBackedImageGivesTheSameBytes)
{
  // A bitmap kept in a temporary file hands out one row at a time, so every kernel maps it on
  // this thread, row by row, also with several threads allowed.
  const int w = 600, h = 300;
  TLuBitmap original(w, h, lu24RGB);
  for (int y = 0; y < h; ++y) {
    uint8_t* p = original.Scanline(y);
    for (int x = 0; x < w * 3; ++x) p[x] = uint8_t((x * 37 + y * 11) ^ (y >> 2));
  }
  const std::vector<float> cube = CubeFor({0.9, 1.3, 1.2}, {0.04, -0.03, 0.02}, true, 70);
  const detail::CellTables cells = detail::BuildCellTables();
  TLuBitmap expected(original);
  detail::MapPixels(expected, cube.data(), cells, 0, 0, w, h, nullptr, nullptr, TMapKernel::Portable);
  TLuGlobalSettings& settings = LuGlobalSettings();
  const TLuGlobalSettings saved = settings;
  settings.FileStorageThreshold = 1;
  settings.MaxThreads = 4;
  for (TMapKernel kernel : KernelsAndAuto()) {
    TLuBitmap img(w, h, lu24RGB);
    ASSERT_FALSE(img.HasStableRows());
    for (int y = 0; y < h; ++y) std::memcpy(img.Scanline(y), original.Scanline(y), size_t(w) * 3);
    detail::MapPixels(img, cube.data(), cells, 0, 0, w, h, nullptr, nullptr, kernel);
    int wrongRows = 0;
    for (int y = 0; y < h; ++y) wrongRows += std::memcmp(img.Scanline(y), expected.Scanline(y), size_t(w) * 3) != 0;
    EXPECT_EQ(wrongRows, 0) << detail::MapKernelName(kernel);
  }
  settings = saved;
}

}  // namespace lumora
