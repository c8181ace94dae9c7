/*
 * Checks the colour transfer from its arithmetic up to the whole routine. Small painted images and
 * masks go in, and the resulting statistics, parameters or pixels are compared with values worked
 * out by hand or by a second route through the code. The chain under test measures mean and spread
 * of a reference and a source sample in l-alpha-beta space, derives a ratio and an offset per
 * axis, and maps the target's pixels through a colour cube. A transfer overwrites its target, so
 * statistics, parameters and snapshots of the old state have to be taken before the call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "proc/LuColorTransfer.h"

namespace lumora {
namespace {

using PixelFn = std::function<TRGB(int x, int y)>;

// An image of the given format painted by F; lu32RGB pixels get a fourth byte that is neither
// 0 nor 255 so that a write to it shows.
std::unique_ptr<TLuBitmap> MakeImage(int w, int h, const PixelFn& f, TLuPixelFormat format = lu24RGB)
{
  auto bmp = std::make_unique<TLuBitmap>(w, h, format);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const TRGB c = f(x, y);
      // The fourth byte runs from 1 to 250: pixel (7, 3) gets 1 + (49 + 39) % 250 = 89. The value
      // differs between neighbours, so a shifted copy shows as well as an overwrite.
      if (format == lu32RGB)
        bmp->SetPixels32RGB(x, y, LuRGBA(c.r, c.g, c.b, uint8_t(1 + (x * 7 + y * 13) % 250)));
      else
        bmp->SetPixels24RGB(x, y, c);
    }
  return bmp;
}

// Flattens the image row by row, so pixel (x, y) sits at index y * Width + x and two snapshots
// compare with a plain ==. Formats other than lu32RGB report 0 as the fourth value.
std::vector<TRGBA> Snapshot(const TLuBitmap& bmp)
{
  std::vector<TRGBA> out;
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width(); ++x) {
      const TRGB c = bmp.GetPixelRGB(x, y);
      const uint8_t fourth = bmp.PixelFormat() == lu32RGB ? bmp.Pixels32RGB(x, y).a : 0;
      out.push_back(LuRGBA(c.r, c.g, c.b, fourth));
    }
  return out;
}

// A pattern whose channels wrap at 256 and so spread over dark and bright values. Pixel (7, 3)
// gives (292 % 256, 104, 58) = (36, 104, 58).
TRGB Varied(int x, int y)
{
  return LuRGB(uint8_t((x * 37 + y * 11) % 256), uint8_t((x * 5 + y * 23) % 256), uint8_t((x * x + 3 * y) % 256));
}
TRGB Warm(int x, int y)
{
  // The remainder is taken before the sum, so red stays in 128..255, green in 60..159 and blue in
  // 20..79. No channel can wrap, whatever the image size.
  return LuRGB(uint8_t(128 + x * 3 % 128), uint8_t(60 + y * 5 % 100), uint8_t(20 + (x + y) * 7 % 60));
}
TRGB Cool(int x, int y)
{
  // Red stays in 10..79, green in 50..139 and blue in 120..239, which keeps this palette well
  // apart from Warm on the chroma axes.
  return LuRGB(uint8_t(10 + y * 4 % 70), uint8_t(50 + (x + y) * 3 % 90), uint8_t(120 + x * 9 % 120));
}

// The channels are linearised first, because RgbToLalphaBeta expects linear light in 0..1 and not
// sRGB bytes.
LuVec3 LabOf(TRGB c) { return RgbToLalphaBeta(SrgbToLinear(c.r), SrgbToLinear(c.g), SrgbToLinear(c.b)); }

// Runs the routine without masks, sample bitmap, progress or cache, so the target is its own
// source sample. The default right and bottom edges of 1 << 30 rely on the routine clipping the
// rectangle to the image.
bool Transfer(TLuBitmap* target, TLuBitmap* reference, int amount = 100, bool preserve = false, int x1 = 0, int y1 = 0,
              int x2 = 1 << 30, int y2 = 1 << 30)
{
  return TransferColorsInRect(target, reference, nullptr, nullptr, nullptr, amount, preserve, x1, y1, x2, y2, nullptr,
                              nullptr);
}

// ---- building blocks

TEST(ColorTransferMath, SrgbCurvesAndLogFloor)
{
  EXPECT_EQ(SrgbToLinear(0), 0.0);
  EXPECT_DOUBLE_EQ(SrgbToLinear(255), 1.0);
  EXPECT_DOUBLE_EQ(SrgbToLinear(10), 10 / 255.0 / 12.92);  // linear segment
  // The two curves have to undo each other for all 256 byte values, or an identity transfer would
  // drift.
  for (int v = 0; v < 256; ++v) EXPECT_NEAR(LinearToSrgb(SrgbToLinear(v)), v, 1e-6) << v;
  EXPECT_EQ(LinearToSrgb(0), 0.0);
  // Negative and NaN input gives 0 and input above 1 gives 255, so the result always fits a byte.
  EXPECT_EQ(LinearToSrgb(-0.5), 0.0);
  EXPECT_EQ(LinearToSrgb(std::nan("")), 0.0);
  EXPECT_EQ(LinearToSrgb(1.0), 255.0);
  EXPECT_EQ(LinearToSrgb(7.0), 255.0);
  // 3294.6 is 12.92 * 255, the slope of the linear segment in byte units; 0.002 lies on that
  // segment and gives about 6.59.
  EXPECT_DOUBLE_EQ(LinearToSrgb(0.002), 0.002 * 3294.6);

  EXPECT_DOUBLE_EQ(SafeLog10(0.01), -2.0);
  // Zero and negative values are floored to -3, the logarithm of 0.001, so black yields a finite l
  // instead of minus infinity.
  EXPECT_DOUBLE_EQ(SafeLog10(0), -3.0);
  EXPECT_DOUBLE_EQ(SafeLog10(-4), -3.0);
}

TEST(ColorTransferMath, LalphaBetaRoundTrip)
{
  // Grey has no chroma; the inverse matrix is rounded to seven decimals, hence the tolerance.
  const LuVec3 grey = RgbToLalphaBeta(0.5, 0.5, 0.5);
  EXPECT_NEAR(grey[1], 0.0, 1e-3);
  EXPECT_NEAR(grey[2], 0.0, 1e-3);
  // Black is not in the list: a floored logarithm cannot be inverted, so the round trip holds only
  // for colours clear of the floor.
  const double colours[][3] = {{1, 1, 1}, {0.2, 0.5, 0.9}, {0.9, 0.05, 0.3}, {0.01, 0.02, 0.015}};
  for (const auto& c : colours) {
    const LuVec3 lab = RgbToLalphaBeta(c[0], c[1], c[2]);
    const LuVec3 rgb = LalphaBetaToRgb(lab[0], lab[1], lab[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], c[i], 1e-5);
  }
}

TEST(ColorTransferMath, SampleStep)
{
  struct Case {
    int w, h, step;
  };
  // The expected steps fit the whole part of sqrt(w * h / 250000), but at least 1: 6000 x 4000
  // gives sqrt(96) = 9.8, hence 9, and 999 x 1000 falls just short of 2. The last case has 10^10
  // pixels, more than a 32-bit product can hold.
  const Case cases[] = {{1000, 1000, 2}, {999, 1000, 1},  {2000, 2000, 4},      {1, 1, 1},
                        {0, 0, 1},       {6000, 4000, 9}, {100000, 100000, 200}};
  for (const auto& c : cases) EXPECT_EQ(SampleStep(c.w, c.h), c.step) << c.w << "x" << c.h;
}

// A byte is split into a cell index and a fraction within the cell, with 32 cells along each axis.
// Value 255 has to be cell 31 with fraction 1 rather than cell 32 with fraction 0, as
// interpolation also reads the node after the index.
TEST(ColorTransferMath, CellTablesReachBothEndNodesExactly)
{
  const detail::CellTables t = detail::BuildCellTables();
  EXPECT_EQ(t.Index[0], 0);
  EXPECT_EQ(t.Fraction[0], 0.0f);
  EXPECT_EQ(t.Index[255], 31);
  EXPECT_EQ(t.Fraction[255], 1.0f);
  EXPECT_EQ(t.Index[254], 31);
  EXPECT_EQ(t.Index[8], 1);  // 8 * 32 / 255 = 1.004
  for (int v = 0; v < 256; ++v) {
    EXPECT_GE(t.Fraction[v], 0.0f);
    EXPECT_LE(t.Fraction[v], 1.0f);
    EXPECT_NEAR(t.Index[v] + t.Fraction[v], v * 32 / 255.0, 1e-6);
  }
}

TEST(ColorTransferMath, VectorAndPortableKernelsAgree)
{
  // Every bit of each channel varies, so all lattice cells and fractions are visited.
  const PixelFn noise = [](int x, int y) {
    // Unsigned multiplication wraps by definition, so this hash is well defined and the same on
    // every platform.
    const uint32_t h = (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u * 65537u);
    return LuRGB(uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h));
  };
  // Hand-set parameters that scale and shift every axis and blend only partly, so the cube is far
  // from identity and a kernel that mixes up axes or nodes gives other pixels.
  TransferParameters p;
  p.Ratio = {1.3, 0.6, 1.8};
  p.Offset = {-0.1, 0.05, -0.02};
  p.Amount = 0.7;
  // Both kernels read the same cube and cell tables, which leaves the kernel as the only
  // difference between the two images.
  const std::vector<float> cube = detail::BuildColorCube(p, detail::ComputeBlackPoint(p));
  const detail::CellTables cells = detail::BuildCellTables();
  for (TLuPixelFormat format : {lu24RGB, lu32RGB}) {
    auto fast = MakeImage(256, 256, noise, format);
    auto portable = MakeImage(256, 256, noise, format);
    detail::MapPixels(*fast, cube.data(), cells, 0, 0, 256, 256, nullptr, nullptr, detail::TMapKernel::Vector);
    detail::MapPixels(*portable, cube.data(), cells, 0, 0, 256, 256, nullptr, nullptr, detail::TMapKernel::Portable);
    // Equality is exact, without a rounding tolerance. For lu32RGB it also covers the fourth byte.
    EXPECT_EQ(Snapshot(*fast), Snapshot(*portable));
  }
}

// ---- transfer parameters

TEST(ColorTransferParameters, RatioClampsFlatAxesAndLuminance)
{
  // The means stay fixed through all cases while the loop swaps in the spreads, so each offset
  // follows from the ratio alone.
  SampleStatistics ref, src;
  ref.Mean = {-0.5, 0.02, -0.01};
  src.Mean = {-0.8, -0.03, 0.04};
  ref.Valid = src.Valid = true;
  struct Case {
    LuVec3 refSd, srcSd;
    bool preserve;
    LuVec3 ratio;
  };
  // The ratio is reference spread over source spread, limited to 1/1.5..1.5 for l and 0.5..2 for
  // the two chroma axes. A source axis with almost no spread, such as 0.0009, keeps ratio 1
  // instead of 0.1 / 0.0009 = 111. Preserved luminance forces ratio 1 on l whatever the spreads
  // are.
  const Case cases[] = {
      {{0.1, 0.05, 0.05}, {0.3, 0.01, 0.2}, false, {1 / 1.5, 2.0, 0.5}},  // 1/3, 5, 1/4 clamped
      {{0.3, 0.01, 0.2}, {0.1, 0.05, 0.05}, false, {1.5, 0.5, 2.0}},      // 3, 1/5, 4 clamped
      {{0.12, 0.03, 0.04}, {0.1, 0.02, 0.05}, false, {1.2, 1.5, 0.8}},    // inside the limits
      {{0.1, 0.05, 0.05}, {0.0009, 0.0, 0.0}, false, {1.0, 1.0, 1.0}},    // flat source
      {{0.1, 0.05, 0.05}, {0.3, 0.01, 0.2}, true, {1.0, 2.0, 0.5}},       // l passes
  };
  for (const auto& c : cases) {
    ref.StdDev = c.refSd;
    src.StdDev = c.srcSd;
    const TransferParameters p = ComputeTransferParameters(ref, src, c.preserve, 100);
    for (int i = 0; i < 3; ++i) {
      EXPECT_DOUBLE_EQ(p.Ratio[i], c.ratio[i]) << "axis " << i;
      // The offset moves the scaled source mean onto the reference mean. In the first case l gives
      // -0.5 + 0.8 / 1.5 = 0.033. The clamped ratio has to be used here, or the means would not
      // meet. With preserved luminance l is not shifted at all.
      const double offset = (c.preserve && i == 0) ? 0 : ref.Mean[i] - src.Mean[i] * c.ratio[i];
      EXPECT_DOUBLE_EQ(p.Offset[i], offset) << "axis " << i;
    }
  }
  // The percentage becomes a factor capped at 1, so 150 acts as 100.
  EXPECT_EQ(ComputeTransferParameters(ref, src, false, 150).Amount, 1.0);
  EXPECT_EQ(ComputeTransferParameters(ref, src, false, 40).Amount, 0.4);
}

// Exact equality works here because x / x is 1 and m - m * 1 is 0 in floating point. It also
// requires that measuring the same image twice gives bit-identical sums.
TEST(ColorTransferParameters, IdenticalSamplesGiveIdentity)
{
  auto img = MakeImage(40, 30, Varied);
  const SampleStatistics a = ComputeSampleStatistics(img.get(), nullptr);
  const SampleStatistics b = ComputeSampleStatistics(img.get(), nullptr);
  ASSERT_TRUE(a.Valid);
  const TransferParameters p = ComputeTransferParameters(a, b, false, 100);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p.Ratio[i], 1.0);
    EXPECT_EQ(p.Offset[i], 0.0);
  }
}

// ---- statistics and weights

TEST(ColorTransferStatistics, FlatSampleHasNoSpread)
{
  auto img = MakeImage(20, 20, [](int, int) { return LuRGB(200, 160, 40); });
  const SampleStatistics st = ComputeSampleStatistics(img.get(), nullptr);
  ASSERT_TRUE(st.Valid);
  const LuVec3 lab = LabOf(LuRGB(200, 160, 40));
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(st.Mean[i], lab[i], 1e-12);
    // The spread is only bounded, not compared with 0, since subtracting nearly equal sums can
    // leave a tiny rounding remainder.
    EXPECT_LT(st.StdDev[i], 1e-6);
  }
}

TEST(ColorTransferStatistics, RowReadMatchesPerPixelRead)
{
  // lu24RGB and lu32RGB are read from the rows, lu48RGB through GetPixelRGB: same sums.
  auto rgb24 = MakeImage(37, 23, Varied);
  auto rgb32 = MakeImage(37, 23, Varied, lu32RGB);
  TLuBitmap rgb48(37, 23, lu48RGB);
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 37; ++x) {
      const TRGB c = Varied(x, y);
      // Multiplying by 257 repeats the byte in both halves of the 16-bit value (0xAB becomes
      // 0xABAB), so GetPixelRGB can give back the original byte exactly.
      rgb48.SetPixels48RGB(x, y, TRGB48{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)});
    }
  const SampleStatistics a = ComputeSampleStatistics(rgb24.get(), nullptr);
  const SampleStatistics b = ComputeSampleStatistics(rgb32.get(), nullptr);
  const SampleStatistics c = ComputeSampleStatistics(&rgb48, nullptr);
  ASSERT_TRUE(a.Valid);
  for (int i = 0; i < 3; ++i) {
    // The comparison is exact, so both ways of reading have to add up the same values in the same
    // order.
    EXPECT_EQ(a.Mean[i], b.Mean[i]);
    EXPECT_EQ(a.Mean[i], c.Mean[i]);
    EXPECT_EQ(a.StdDev[i], b.StdDev[i]);
    EXPECT_EQ(a.StdDev[i], c.StdDev[i]);
  }
}

TEST(ColorTransferStatistics, MasksWeightPixels)
{
  // Left half black, right half white: the mean l tells the weights apart.
  auto img = MakeImage(8, 4, [](int x, int) { return x < 4 ? LuRGB(0, 0, 0) : LuRGB(255, 255, 255); });
  // Both halves hold 16 pixels, so the unweighted mean l is the midpoint of these two values.
  const double lBlack = LabOf(LuRGB(0, 0, 0))[0], lWhite = LabOf(LuRGB(255, 255, 255))[0];
  const SampleStatistics whole = ComputeSampleStatistics(img.get(), nullptr);
  EXPECT_NEAR(whole.Mean[0], (lBlack + lWhite) / 2, 1e-12);

  // Gives columns 0 to 3 one value and columns 4 to 7 the other, at the requested bit depth.
  auto paint = [](TLuMask& m, int bits, int leftValue, int rightValue) {
    m.Allocate(8, 4, true, 0, bits);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) m.SetPixel(x, y, x < 4 ? leftValue : rightValue);
  };
  TLuMask bit1, byte255, byte128, wrongSize, empty;
  paint(bit1, 1, 0, 1);
  paint(byte255, 8, 0, 255);
  paint(byte128, 8, 255, 128);
  // One row taller than the image and with a pixel set, so it can only be ignored for its size and
  // not for being empty.
  wrongSize.Allocate(8, 5, true, 0, 1);
  wrongSize.SetPixel(6, 1, 1);
  // An empty mask counts as no mask, so the whole image is measured instead of nothing.
  empty.Allocate(8, 4, true, 0, 1);
  ASSERT_TRUE(empty.IsEmpty());

  const SampleStatistics s1 = ComputeSampleStatistics(img.get(), &bit1);
  const SampleStatistics s8 = ComputeSampleStatistics(img.get(), &byte255);
  ASSERT_TRUE(s1.Valid);
  // Black has weight 0 here, so only the white half counts. A set bit in a 1-bit mask weighs the
  // same as 255 in an 8-bit one.
  EXPECT_NEAR(s1.Mean[0], lWhite, 1e-12);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s1.Mean[i], s8.Mean[i]);
    EXPECT_EQ(s1.StdDev[i], s8.StdDev[i]);
  }
  const SampleStatistics half = ComputeSampleStatistics(img.get(), &byte128);
  // Each half has the same number of pixels, so the counts cancel and only the weights 255 and
  // 128, together 383, remain.
  EXPECT_NEAR(half.Mean[0], (255 * lBlack + 128 * lWhite) / 383, 1e-12);

  for (const TLuMask* ignored : {&wrongSize, &empty}) {
    const SampleStatistics s = ComputeSampleStatistics(img.get(), ignored);
    EXPECT_EQ(s.Mean[0], whole.Mean[0]);
    EXPECT_EQ(s.StdDev[0], whole.StdDev[0]);
  }

  // A mask whose box holds nothing but weak pixels carries too little weight.
  TLuMask weak;
  // The two pixels add up to a weight of 200, below the 255 of one full pixel that a valid sample
  // needs.
  weak.Allocate(8, 4, true, 0, 8);
  weak.SetPixel(2, 2, 100);
  weak.SetPixel(5, 1, 100);
  EXPECT_FALSE(ComputeSampleStatistics(img.get(), &weak).Valid);
}

TEST(ColorTransferStatistics, AlphaWeightsAndMinimumWeight)
{
  auto one = MakeImage(1, 1, [](int, int) { return LuRGB(90, 200, 10); });
  EXPECT_TRUE(ComputeSampleStatistics(one.get(), nullptr).Valid);  // exactly 255
  // One step below the minimum: a single pixel weighing 254 no longer makes a sample.
  one->SetAlpha(0, 0, 254);
  const SampleStatistics st = ComputeSampleStatistics(one.get(), nullptr);
  EXPECT_FALSE(st.Valid);
  EXPECT_EQ(st.Mean[0], 0.0);  // invalid reads as zeros

  // Alpha and an 8-bit mask multiply: 128 * 128 div 255 = 64 against 255.
  auto img = MakeImage(2, 1, [](int x, int) { return x == 0 ? LuRGB(0, 0, 0) : LuRGB(255, 255, 255); });
  img->SetAlpha(0, 0, 255);
  img->SetAlpha(1, 0, 128);
  TLuMask m;
  m.Allocate(2, 1, true, 0, 8);
  m.SetPixel(0, 0, 255);
  m.SetPixel(1, 0, 128);
  const double lBlack = LabOf(LuRGB(0, 0, 0))[0], lWhite = LabOf(LuRGB(255, 255, 255))[0];
  EXPECT_NEAR(ComputeSampleStatistics(img.get(), &m).Mean[0], (255 * lBlack + 64 * lWhite) / 319, 1e-12);
  // Without the mask only alpha weighs the pixels, so white counts 128 instead of 64 and the
  // divisor is 383 instead of 319.
  EXPECT_NEAR(ComputeSampleStatistics(img.get(), nullptr).Mean[0], (255 * lBlack + 128 * lWhite) / 383, 1e-12);
}

TEST(ColorTransferStatistics, AlphaChannelOfAnotherSizeIsReadSafely)
{
  // The alpha channel covers only the two white rows, both transparent; the black rows it does
  // not cover count as opaque.
  auto img = MakeImage(16, 16, [](int, int y) { return y < 2 ? LuRGB(255, 255, 255) : LuRGB(0, 0, 0); });
  auto alpha = TLuBitmap::CreateAlphaChannel(16, 2, luMemory);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 16; ++x) alpha->SetPixels8(x, y, 0);
  img->ReplaceAlphaChannel(std::move(alpha));
  const SampleStatistics st = ComputeSampleStatistics(img.get(), nullptr);
  // The 14 uncovered rows carry all the weight. If they counted as transparent, the sample would
  // weigh nothing and be invalid.
  ASSERT_TRUE(st.Valid);
  EXPECT_NEAR(st.Mean[0], LabOf(LuRGB(0, 0, 0))[0], 1e-12);
  EXPECT_EQ(st.StdDev[0], 0.0);
}

// ---- the whole routine

TEST(ColorTransfer, IdenticalImagesKeepKeyColours)
{
  // The primaries, black, white and mid grey must come through an identity transfer unchanged to
  // the last bit, although every pixel passes through the interpolated cube.
  const TRGB keys[] = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {128, 128, 128}};
  const PixelFn f = [&](int x, int y) { return y == 0 && x < 6 ? keys[x] : Varied(x, y); };
  for (TLuPixelFormat format : {lu24RGB, lu32RGB}) {
    auto target = MakeImage(50, 40, f, format);
    auto reference = MakeImage(50, 40, f, format);
    ASSERT_TRUE(Transfer(target.get(), reference.get()));
    int worst = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 50; ++x) {
        // The original is recomputed from the painter, since the target has been overwritten by
        // now.
        const TRGB a = target->GetPixelRGB(x, y), b = f(x, y);
        if (y == 0 && x < 6) {
          EXPECT_EQ(a, b) << "key colour " << x;
        }
        // Bright colours barely move; dark ones may by a few levels (log floor, black point).
        if (std::min({b.r, b.g, b.b}) >= 64)
          worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      }
    EXPECT_LE(worst, 2);
  }
}

TEST(ColorTransfer, SampleTakesTheReferenceDistribution)
{
  auto target = MakeImage(64, 48, Cool);
  auto reference = MakeImage(80, 60, Warm);
  const SampleStatistics ref = ComputeSampleStatistics(reference.get(), nullptr);
  // Measured before the transfer, because the call below replaces the target's pixels.
  const SampleStatistics before = ComputeSampleStatistics(target.get(), nullptr);
  ASSERT_TRUE(Transfer(target.get(), reference.get()));
  const SampleStatistics after = ComputeSampleStatistics(target.get(), nullptr);
  const TransferParameters p = ComputeTransferParameters(ref, before, false, 100);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(after.Mean[i], ref.Mean[i], 0.02) << "axis " << i;
    // The spread to expect is the old one times the clamped ratio. It equals the reference's
    // spread only where the ratio stayed inside its limits.
    EXPECT_NEAR(after.StdDev[i], before.StdDev[i] * p.Ratio[i], 0.02) << "axis " << i;
  }
  // The two palettes must start well apart on the alpha axis, otherwise the mean check above would
  // pass even if nothing were transferred.
  EXPECT_GT(std::abs(before.Mean[1] - ref.Mean[1]), 0.1);  // the test means something
}

TEST(ColorTransfer, PreserveLuminanceKeepsLightness)
{
  auto reference = MakeImage(50, 50, Warm);
  auto plain = MakeImage(50, 50, Cool);
  auto kept = MakeImage(50, 50, Cool);
  // Built from the untouched image and so before the transfers. These are the parameters the
  // second call derives for itself, and they serve below to tell which pixels stay in gamut.
  const TransferParameters p = ComputeTransferParameters(ComputeSampleStatistics(reference.get(), nullptr),
                                                         ComputeSampleStatistics(kept.get(), nullptr), true, 100);
  ASSERT_TRUE(Transfer(plain.get(), reference.get(), 100, false));
  ASSERT_TRUE(Transfer(kept.get(), reference.get(), 100, true));
  double shiftPlain = 0, shiftKept = 0, chromaKept = 0;
  int inGamut = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) {
      const TRGB c = Cool(x, y);
      const LuVec3 in = LabOf(c);
      const LuVec3 outPlain = LabOf(plain->GetPixelRGB(x, y));
      const LuVec3 outKept = LabOf(kept->GetPixelRGB(x, y));
      // Dividing by the 2500 pixels of a 50 x 50 image turns the three sums into mean absolute
      // shifts.
      shiftPlain += std::abs(outPlain[0] - in[0]) / 2500;
      shiftKept += std::abs(outKept[0] - in[0]) / 2500;
      chromaKept += std::abs(outKept[1] - in[1]) / 2500;
      // Colours pushed out of gamut by the chroma transfer are clipped, which moves l; the rest
      // keep l up to byte rounding and the lattice interpolation.
      const LuVec3 lin = TransformColor(p, c.r, c.g, c.b);
      if (std::min({lin[0], lin[1], lin[2]}) >= 0 && std::max({lin[0], lin[1], lin[2]}) <= 1) {
        ++inGamut;
        EXPECT_NEAR(outKept[0], in[0], 0.03) << x << "," << y;
      }
    }
  // More than 2000 of the 2500 pixels must pass the gamut test, or the per-pixel check above would
  // cover too little to count.
  EXPECT_GT(inGamut, 2000);
  EXPECT_LT(shiftKept, 0.01);
  EXPECT_GT(shiftPlain, 0.05);
  EXPECT_GT(chromaKept, 0.05);  // chroma is still transferred
}

TEST(ColorTransfer, SampleBitmapAndMaskChooseTheSourceSample)
{
  // The reference itself as the sample: the identity transform, whatever the target holds.
  auto target = MakeImage(30, 20, [](int x, int y) { return x < 3 && y == 0 ? LuRGB(0, 0, 255) : Cool(x, y); });
  auto reference = MakeImage(30, 20, Warm);
  auto identity = MakeImage(30, 20, [](int x, int y) { return x < 3 && y == 0 ? LuRGB(0, 0, 255) : Cool(x, y); });
  // With the reference as its own source sample both statistics are equal, so every ratio is 1 and
  // every offset 0.
  ASSERT_TRUE(TransferColorsInRect(target.get(), reference.get(), nullptr, reference.get(), nullptr, 100, false, 0, 0,
                                   30, 20, nullptr, nullptr));
  ASSERT_TRUE(Transfer(identity.get(), identity.get()));
  EXPECT_EQ(target->GetPixelRGB(1, 0), (LuRGB(0, 0, 255)));
  // The result is compared with another identity transfer rather than with the original pixels,
  // because even an identity run may move dark colours by a few levels.
  EXPECT_EQ(Snapshot(*target), Snapshot(*identity));

  // A sample mask selecting nothing of weight makes the call fail without a change.
  auto other = MakeImage(30, 20, Cool);
  const auto before = Snapshot(*other);
  TLuMask weak;
  weak.Allocate(30, 20, true, 0, 8);
  // A single weight of 200 is below the 255 a sample needs, so the call has to give up before it
  // writes a pixel.
  weak.SetPixel(4, 4, 200);
  EXPECT_FALSE(TransferColorsInRect(other.get(), reference.get(), nullptr, nullptr, &weak, 100, false, 0, 0, 30, 20,
                                    nullptr, nullptr));
  EXPECT_EQ(Snapshot(*other), before);
}

// Each step changes one input, runs once with the cache and once without, and compares both the
// hit count and the pixels. A stale entry would show as a pixel difference, a needless
// recalculation as a missing hit.
TEST(ColorTransfer, StatisticsCacheReusesOnlyUnchangedSamples)
{
  auto source = MakeImage(60, 40, Cool);
  auto reference = MakeImage(50, 30, Warm);
  TLuMask mask;  // weights 90..119 in the reference's top-left 30 x 20
  mask.Allocate(50, 30, true, 0, 8);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) mask.SetPixel(x, y, 90 + x);
  TLuStatisticsCache cache;
  auto run = [&](TLuStatisticsCache* c, int amount, bool preserve) {
    // Each run works on a fresh copy, so the transfer never alters the source sample and only the
    // step's own change can invalidate it.
    auto img = std::make_unique<TLuBitmap>(*source);
    EXPECT_TRUE(TransferColorsInRect(img.get(), reference.get(), &mask, source.get(), nullptr, amount, preserve, 0, 0,
                                     1 << 30, 1 << 30, nullptr, nullptr, c));
    return Snapshot(*img);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    int amount;
    bool preserve;
    int hits;  // of the two samples
  };
  // Amount and luminance do not enter the statistics, so both samples hit. A change inside the
  // mask or to its weights costs the reference sample. Pixel (45, 25) lies outside the 30 x 20
  // masked area and costs nothing. Changes build up from step to step, so the order matters.
  const Step steps[] = {
      {"first run", [] {}, 100, false, 0},
      {"amount and luminance", [] {}, 40, true, 2},
      {"reference pixel in the mask", [&] { reference->SetPixels24RGB(3, 3, LuRGB(3, 2, 1)); }, 40, true, 1},
      {"reference pixel outside the mask", [&] { reference->SetPixels24RGB(45, 25, LuRGB(9, 9, 9)); }, 70, false, 2},
      {"mask weight", [&] { mask.SetPixel(5, 5, 255); }, 70, false, 1},
      {"source pixel", [&] { source->SetPixels24RGB(10, 10, LuRGB(0, 0, 0)); }, 70, false, 1},
  };
  int hits = 0;
  for (const Step& step : steps) {
    step.change();
    const auto cached = run(&cache, step.amount, step.preserve);
    hits += step.hits;
    // The cache counts hits over its lifetime, hence the running total: 0, 2, 3, 5, 6, 7.
    EXPECT_EQ(cache.Hits(), hits) << step.what;
    EXPECT_EQ(cached, run(nullptr, step.amount, step.preserve)) << step.what;
  }
}

TEST(ColorTransfer, RejectedCallsChangeNothing)
{
  auto reference = MakeImage(10, 10, Warm);
  auto target = MakeImage(10, 10, Cool);
  const auto before = Snapshot(*target);
  EXPECT_FALSE(Transfer(nullptr, reference.get()));
  EXPECT_FALSE(Transfer(target.get(), nullptr));
  // Amounts of zero and below are refused, whereas an amount above 100 is capped and accepted.
  EXPECT_FALSE(Transfer(target.get(), reference.get(), 0));
  EXPECT_FALSE(Transfer(target.get(), reference.get(), -5));
  TLuBitmap empty;
  EXPECT_FALSE(Transfer(target.get(), &empty));

  auto transparent = MakeImage(10, 10, Warm);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) transparent->SetAlpha(x, y, 0);
  // A fully transparent reference has no weight and so no valid statistics.
  EXPECT_FALSE(Transfer(target.get(), transparent.get()));
  EXPECT_EQ(Snapshot(*target), before);

  // Sample is the target itself: transparent target, no change.
  EXPECT_FALSE(Transfer(transparent.get(), reference.get()));
  EXPECT_EQ(transparent->GetPixelRGB(3, 3), Warm(3, 3));

  // An 8-bit gray target is refused as it stands: it is neither converted to RGB nor written to.
  TLuBitmap gray(10, 10, lu8g);
  gray.SetPixels8(2, 2, 77);
  EXPECT_FALSE(Transfer(&gray, reference.get()));
  EXPECT_EQ(gray.PixelFormat(), lu8g);
  EXPECT_EQ(gray.Pixels8(2, 2), 77);
}

TEST(ColorTransfer, AmountIsCappedAndBlends)
{
  auto reference = MakeImage(20, 20, Warm);
  auto full = MakeImage(20, 20, Cool), over = MakeImage(20, 20, Cool), half = MakeImage(20, 20, Cool);
  ASSERT_TRUE(Transfer(full.get(), reference.get(), 100));
  ASSERT_TRUE(Transfer(over.get(), reference.get(), 150));
  ASSERT_TRUE(Transfer(half.get(), reference.get(), 50));
  EXPECT_EQ(Snapshot(*over), Snapshot(*full));
  // Half the amount lands between the unchanged and the full transfer on the chroma axis.
  const double a0 = LabOf(Cool(7, 3))[1], a1 = LabOf(full->GetPixelRGB(7, 3))[1];
  const double ah = LabOf(half->GetPixelRGB(7, 3))[1];
  // The product is positive only if the half result lies strictly between the two ends, whichever
  // is larger: both factors are positive on a rising axis and negative on a falling one.
  EXPECT_GT((ah - a0) * (a1 - ah), 0);
}

TEST(ColorTransfer, Rgb32KeepsFourthByteAndMatchesRgb24)
{
  auto reference = MakeImage(30, 20, Warm);
  auto t24 = MakeImage(30, 20, Varied);
  auto t32 = MakeImage(30, 20, Varied, lu32RGB);
  const auto before = Snapshot(*t32);
  ASSERT_TRUE(Transfer(t24.get(), reference.get()));
  ASSERT_TRUE(Transfer(t32.get(), reference.get()));
  const auto after = Snapshot(*t32);
  const auto after24 = Snapshot(*t24);
  int changed = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].a, before[i].a);
    EXPECT_EQ((LuRGB(after[i].r, after[i].g, after[i].b)), (LuRGB(after24[i].r, after24[i].g, after24[i].b)));
    // Counts the pixels that changed at all; of 600, more than 500 must, or the fourth-byte check
    // would prove little.
    changed += !(after[i] == before[i]);
  }
  EXPECT_GT(changed, 500);
}

TEST(ColorTransfer, RectangleIsClipped)
{
  auto reference = MakeImage(20, 20, Warm);
  auto whole = MakeImage(12, 9, Cool);
  ASSERT_TRUE(Transfer(whole.get(), reference.get()));

  // Beyond every edge: same as the whole image (the sample is the whole target either way).
  auto beyond = MakeImage(12, 9, Cool);
  ASSERT_TRUE(Transfer(beyond.get(), reference.get(), 100, false, -5, -7, 100, 50));
  EXPECT_EQ(Snapshot(*beyond), Snapshot(*whole));

  auto inner = MakeImage(12, 9, Cool);
  // Right and bottom are exclusive, so this covers columns 3 to 6 and rows 2 to 4, 12 pixels in
  // all.
  ASSERT_TRUE(Transfer(inner.get(), reference.get(), 100, false, 3, 2, 7, 5));
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool inside = x >= 3 && x < 7 && y >= 2 && y < 5;
      // Inside the rectangle the pixels equal those of the full run because the statistics come
      // from the whole target, not from the rectangle.
      EXPECT_EQ(inner->GetPixelRGB(x, y), inside ? whole->GetPixelRGB(x, y) : Cool(x, y)) << x << "," << y;
    }

  struct Rect {
    int x1, y1, x2, y2;
  };
  // No width, no height, wholly to the right of the image, and reversed. An empty area is a
  // success with nothing to do, not a failure.
  for (const Rect r : {Rect{5, 5, 5, 9}, Rect{0, 0, 12, 0}, Rect{20, 0, 30, 9}, Rect{8, 3, 2, 7}}) {
    auto t = MakeImage(12, 9, Cool);
    EXPECT_TRUE(Transfer(t.get(), reference.get(), 100, false, r.x1, r.y1, r.x2, r.y2));
    EXPECT_EQ(Snapshot(*t), Snapshot(*MakeImage(12, 9, Cool)));
  }
}

TEST(ColorTransfer, ProgressPerRowOnlyWhenChanged)
{
  auto reference = MakeImage(20, 20, Warm);
  struct Case {
    int y1, y2;
    std::vector<int> expected;
  };
  // The values fit 100 * rows done / (rows + 0.5), rounded down: the first of ten rows gives 100 /
  // 10.5 = 9 and the last 1000 / 10.5 = 95, while a single row gives 100 / 1.5 = 66. Rows are
  // counted within the rectangle, not the image, and 100 is never reported here.
  const Case cases[] = {
      {0, 10, {9, 19, 28, 38, 47, 57, 66, 76, 85, 95}},
      {4, 5, {66}},
      {5, 5, {}},
  };
  TLuObject sender;
  for (const auto& c : cases) {
    auto target = MakeImage(8, 30, Cool);
    std::vector<int> seen;
    const TLuProgressEvent progress = [&](TLuObject* s, int percent) {
      EXPECT_EQ(s, &sender);
      seen.push_back(percent);
    };
    ASSERT_TRUE(TransferColorsInRect(target.get(), reference.get(), nullptr, nullptr, nullptr, 100, false, 0, c.y1, 8,
                                     c.y2, progress, &sender));
    EXPECT_EQ(seen, c.expected);
  }

  // 300 rows: each percentage at most once, rows without columns count too.
  auto tall = MakeImage(8, 300, Cool);
  std::vector<int> seen;
  ASSERT_TRUE(TransferColorsInRect(
      tall.get(), reference.get(), nullptr, nullptr, nullptr, 100, false, 8, 0, 8, 300,
      [&](TLuObject*, int p) { seen.push_back(p); }, nullptr));
  // The 300 rows yield each value from 0 to 99 once, about three rows sharing a percentage.
  ASSERT_EQ(seen.size(), 100u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 99);
}

}  // namespace
}  // namespace lumora
