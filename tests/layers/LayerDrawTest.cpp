/*
 * Checks LuDrawBitmap pixel by pixel, and DrawLayers on top of it, by drawing small bitmaps into
 * 24-bit buffers and reading the buffers back. Sources are either random with a fixed seed, or
 * encode their own coordinates so that a wrong mapping shows in the colour. Coverage comes first,
 * since the later blends rest on its numbers; then come alpha, operations, nearest and filtered
 * scaling, clipping, threading and rejected input. Clipped or banded drawings are compared with an
 * uncut or single-threaded drawing of the same source instead of with stored pixels. The tests
 * share no bitmaps, but one changes the global thread limit and has to put it back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/LuGlobalSettings.h"
#include "layers/LuLayerList.h"
#include "layers/LuRowRender.h"

using namespace lumora;

namespace {

// The white default doubles as a marker: a pixel still at 255, 255, 255 in these tests is one the
// drawing left alone or covered with nothing.
TLuBitmap Buffer(int w, int h, TColor fill = clWhite) { return TLuBitmap(w, h, lu24RGB, double(fill)); }

// Every byte of every row random (including the padding), palette random too.
void Randomize(TLuBitmap& b, unsigned seed)
{
  // A fixed seed makes a failing pixel reproducible from run to run.
  std::mt19937 rng(seed);
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    for (int64_t i = 0; i < b.RowLen(); ++i) row[i] = static_cast<uint8_t>(rng());
  }
  for (int i = 0; i < b.PaletteLength(); ++i) {
    // Drawn one by one: the order of evaluation of function arguments is unspecified.
    const uint8_t blue = uint8_t(rng()), green = uint8_t(rng()), red = uint8_t(rng());
    b.SetPaletteColor(i, LuRGB(red, green, blue));
  }
}

// A bitmap whose pixel (x, y) is (x, y, 7): blue tells the column, green the row.
std::unique_ptr<TLuBitmap> Coordinates(int w, int h)
{
  // Coordinates are stored in one byte each, so they stay unique only up to 256 columns or rows;
  // the largest bitmap built here is 100 x 100.
  auto b = std::make_unique<TLuBitmap>(w, h, lu24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixels24RGB(x, y, LuRGB(7, uint8_t(y), uint8_t(x)));
  return b;
}

// Expects two 24-bit bitmaps. Only the 3 * Width pixel bytes of a row are compared, because
// padding at the end of a row may differ between equal pictures. Bitmaps of different size count
// as different.
bool SameRGB(const TLuBitmap& a, const TLuBitmap& b)
{
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), 3 * size_t(a.Width())) != 0) return false;
  return true;
}

// The defaults describe a plain opaque copy: no cap, full opacity, operation 0 and nearest
// sampling. A test passes only what it varies, in the order transparency, opacity, operation,
// filter.
TLuDrawStyle Style(int t = 255, double o = 1.0, int op = 0, TResampleFilter f = rfNone)
{
  TLuDrawStyle s;
  s.Transparency = t;
  s.Opacity = o;
  s.Operation = op;
  s.Filter = f;
  return s;
}

TEST(Coverage, TableCapsByTransparencyAndScalesByOpacity)
{
  // The table turns an alpha into a cover of min(alpha, transparency) * opacity * 262144 / 255,
  // rounded down. Here 128 * 262144 / 255 = 131586.007, which gives 131586.
  EXPECT_EQ(LuCoverageTable(128, 1.0)[128], 131586);
  // 200 lies below the cap of 255 and is halved to 100; 100 * 262144 / 255 = 102801.57, cut to
  // 102801.
  EXPECT_EQ(LuCoverageTable(255, 0.5)[200], 102801);
  const auto capped = LuCoverageTable(100, 1.0);
  EXPECT_EQ(capped[200], capped[100]);  // the coverage of 100, not of 100 * 200 / 255
  EXPECT_EQ(capped[50], (50 * 262144) / 255);
  EXPECT_EQ(LuCoverageTable(255, 1.0)[255], LuCoverageOne);
  EXPECT_EQ(LuCoverageTable(999, 7.0)[255], LuCoverageOne);  // never more than full cover
  // NaN fails every ordered comparison, so a plain range clamp can let it through; the table has
  // to turn it into no cover.
  EXPECT_EQ(LuCoverageTable(255, std::nan(""))[255], 0);
  EXPECT_EQ(LuCoverageTable(255, 1.0)[0], 0);
}

TEST(Draw, OpaqueReplacesExactlyInsideTheRectangle)
{
  TLuBitmap src(5, 4, lu24RGB);
  Randomize(src, 1);
  TLuBitmap dst = Buffer(10, 8);
  ASSERT_TRUE(LuDrawBitmap(src, dst, {2, 1, 5, 4}, {0, 0, 5, 4}, Style()));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      // The rectangle is half open: x = 2, width 5 covers columns 2 to 6, and y = 1, height 4
      // covers rows 1 to 4. The pixels just outside must still be white.
      const bool inside = x >= 2 && x < 7 && y >= 1 && y < 5;
      const TRGB expect = inside ? src.Pixels24RGB(x - 2, y - 1) : LuRGB(255, 255, 255);
      ASSERT_EQ(dst.Pixels24RGB(x, y), expect) << x << "," << y;
    }
}

// One expected byte is enough, because black over white gives the same value in all three
// channels.
struct CoverCase {
  const char* what;
  int transparency;
  double opacity;
  int alpha;  // -1: no alpha
  uint8_t expect;
};

class DrawCoverage : public ::testing::TestWithParam<CoverCase> {};

// A black pixel over white: each channel becomes 255 + floor(k * (0 - 255) / 262144).
TEST_P(DrawCoverage, BlendsBlackOverWhite)
{
  const CoverCase c = GetParam();
  // The same alpha is supplied in two ways, in the fourth byte of the pixel and in a separate
  // alpha channel, and both must blend alike.
  for (bool native : {true, false}) {
    TLuBitmap src;
    if (c.alpha >= 0 && native) {
      src.Allocate(1, 1, lu32RGB);
      src.SetAlphaMode(luAlphaNative);
      src.SetPixels32RGB(0, 0, LuRGBA(0, 0, 0, uint8_t(c.alpha)));
    } else {
      src.Allocate(1, 1, lu24RGB, clBlack);
      if (c.alpha >= 0) src.SetAlpha(0, 0, uint8_t(c.alpha));
    }
    TLuBitmap dst = Buffer(1, 1);
    ASSERT_TRUE(LuDrawBitmap(src, dst, {0, 0, 1, 1}, {0, 0, 1, 1}, Style(c.transparency, c.opacity)));
    EXPECT_EQ(dst.Pixels24RGB(0, 0), (LuRGB(c.expect, c.expect, c.expect)))
        << c.what << (native ? " native" : " channel");
    // Without alpha both passes would build the same 24-bit source, so the second is skipped.
    if (c.alpha < 0) break;
  }
}

// With k = 131586 the change is -127.99999, floored to -128, which leaves 127 and not 128. The
// case T=100 a=200 tells a cap from a product: multiplying would give an alpha of 100 * 200 / 255
// = 78 and leave 177 instead of 155.
INSTANTIATE_TEST_SUITE_P(Cases, DrawCoverage,
                         ::testing::Values(CoverCase{"T=128", 128, 1.0, -1, 127},               // k = 131586
                                           CoverCase{"T=255 O=0.5 a=200", 255, 0.5, 200, 155},  // k = 102801
                                           CoverCase{"T=100 a=200", 100, 1.0, 200, 155},        // k of 100 = 102801 too
                                           CoverCase{"T=255 a=0", 255, 1.0, 0, 255},
                                           CoverCase{"T=255 a=255", 255, 1.0, 255, 0},
                                           CoverCase{"T=0", 0, 1.0, -1, 255}, CoverCase{"O=0", 255, 0.0, -1, 255}));

TEST(Draw, AlphaIsUsedOnlyWhenTheBitmapReallyCarriesIt)
{
  // A separate alpha channel full of 255 (full flag set) counts as no alpha.
  TLuBitmap src(1, 1, lu24RGB, clBlack);
  // Called for its effect: from here on ExistingAlphaChannel() has a channel to return, and it is
  // flagged full.
  src.AlphaChannel();
  ASSERT_TRUE(src.ExistingAlphaChannel()->Full());
  EXPECT_FALSE(LuBitmapCarriesAlpha(src));
  src.SetAlpha(0, 0, 0);
  // Whether the channel counts as alpha depends on this flag, so it is cleared once a byte is
  // below 255.
  src.ExistingAlphaChannel()->SetFull(false);
  EXPECT_TRUE(LuBitmapCarriesAlpha(src));

  // Switched off for the call, the alpha 0 is ignored and the pixel drawn opaque.
  TLuBitmap dst = Buffer(1, 1);
  TLuDrawStyle s = Style();
  // If the alpha 0 were still applied, the pixel would have no cover and stay white, so black
  // proves that the switch works.
  s.UseAlpha = false;
  LuDrawBitmap(src, dst, {0, 0, 1, 1}, {0, 0, 1, 1}, s);
  EXPECT_EQ(dst.Pixels24RGB(0, 0), (LuRGB(0, 0, 0)));

  // lu32RGB without native alpha mode: the fourth byte is no alpha.
  TLuBitmap plain(1, 1, lu32RGB);
  plain.SetPixels32RGB(0, 0, LuRGBA(0, 0, 0, 0));
  EXPECT_FALSE(LuBitmapCarriesAlpha(plain));
  TLuBitmap dst2 = Buffer(1, 1);
  LuDrawBitmap(plain, dst2, {0, 0, 1, 1}, {0, 0, 1, 1}, Style());
  EXPECT_EQ(dst2.Pixels24RGB(0, 0), (LuRGB(0, 0, 0)));
}

// Transparency 10 and opacity 0.1 would leave a white pixel at 254 if they applied. The result is
// exactly the stored 40, shown as grey, so neither the cap nor the opacity touches such a source.
TEST(Draw, AnAlphaChannelBitmapIsDrawnOpaque)
{
  auto alpha = TLuBitmap::CreateAlphaChannel(1, 1, luMemory);
  alpha->SetPixels8(0, 0, 40);
  TLuBitmap dst = Buffer(1, 1);
  LuDrawBitmap(*alpha, dst, {0, 0, 1, 1}, {0, 0, 1, 1}, Style(10, 0.1));
  EXPECT_EQ(dst.Pixels24RGB(0, 0), (LuRGB(40, 40, 40)));
}

// The braces that fill expect list blue first, then green and red, the reverse of the argument
// order of LuRGB.
struct OpCase {
  int operation;
  TRGB expect;
};

class Operations : public ::testing::TestWithParam<OpCase> {};

// Source and target differ per channel so that one pixel covers several cases: blue 100 over 250,
// green 200 over 100, red 0 over 7. Full cover lets the combined value arrive unblended.
TEST_P(Operations, CombineSourceWithWhatLiesBelow)
{
  const OpCase c = GetParam();
  TLuBitmap src(1, 1, lu24RGB);
  src.SetPixels24RGB(0, 0, LuRGB(0, 200, 100));
  TLuBitmap dst(1, 1, lu24RGB);
  dst.SetPixels24RGB(0, 0, LuRGB(7, 100, 250));
  LuDrawBitmap(src, dst, {0, 0, 1, 1}, {0, 0, 1, 1}, Style(255, 1.0, c.operation));
  EXPECT_EQ(dst.Pixels24RGB(0, 0), c.expect);
}

// Operation 1 adds and stops at 255 (350 and 300 both become 255). Operation 2 takes the distance,
// |250 - 100| = 150. Operation 3 divides what lies below by the source, 250 / 100 = 2 and 100 /
// 200 = 0, and a source of 0 keeps the 7. The unknown number 17 acts like 0, plain replacement.
INSTANTIATE_TEST_SUITE_P(Cases, Operations,
                         ::testing::Values(OpCase{0, {100, 200, 0}}, OpCase{1, {255, 255, 7}}, OpCase{2, {150, 100, 7}},
                                           OpCase{3, {2, 0, 7}}, OpCase{17, {100, 200, 0}}));

// The numbers tell the two orders apart: blending the source first gives 149, and the distance
// from that to 200 would be 51 instead of the expected 149.
TEST(Draw, OperationCombinesBeforeCoverage)
{
  TLuBitmap src(1, 1, lu24RGB, 0x000000);
  src.SetPixels24RGB(0, 0, LuRGB(100, 100, 100));
  TLuBitmap dst(1, 1, lu24RGB);
  dst.SetPixels24RGB(0, 0, LuRGB(200, 200, 200));
  LuDrawBitmap(src, dst, {0, 0, 1, 1}, {0, 0, 1, 1}, Style(128, 1.0, 2));
  // r = |200 - 100| = 100; 200 + floor(131586 * (100 - 200) / 262144) = 200 - 51
  EXPECT_EQ(dst.Pixels24RGB(0, 0), (LuRGB(149, 149, 149)));
}

TEST(Draw, NearestSamplingMapsColumnsAndRows)
{
  const auto owned = Coordinates(100, 100);
  const TLuBitmap& src = *owned;
  TLuBitmap big = Buffer(200, 200);
  LuDrawBitmap(src, big, {0, 0, 200, 200}, {0, 0, 100, 100}, Style());
  // Pairs of target and source index, with source = target * 100 / 200 rounded down: 1 gives 0, 2
  // gives 1, and the last index 199 gives 99, still inside the source.
  const int cols[][2] = {{0, 0}, {1, 0}, {2, 1}, {198, 99}, {199, 99}};
  for (const auto& c : cols) {
    EXPECT_EQ(big.Pixels24RGB(c[0], 5).b, c[1]) << "column " << c[0];
    EXPECT_EQ(big.Pixels24RGB(5, c[0]).g, c[1]) << "row " << c[0];
  }
  TLuBitmap small = Buffer(50, 50);
  LuDrawBitmap(src, small, {0, 0, 50, 50}, {0, 0, 100, 100}, Style());
  // Halving takes each second pixel: column 49 reads 98 and row 10 reads 20.
  EXPECT_EQ(small.Pixels24RGB(49, 10), (LuRGB(7, 20, 98)));
}

TEST(Draw, LayerHalfOutsideDrawsOnlyTheMatchingVisiblePart)
{
  const auto owned = Coordinates(10, 10);
  const TLuBitmap& src = *owned;
  // Scale 1 checks the plain offset. Scale 2 also checks that the mapping is worked out from the
  // full rectangle and not from the part left after clipping.
  for (int scale : {1, 2}) {
    // The uncut drawing, shifted, is the reference for every visible pixel.
    TLuBitmap whole = Buffer(40, 40);
    LuDrawBitmap(src, whole, {20, 20, 10 * scale, 10 * scale}, {0, 0, 10, 10}, Style());
    TLuBitmap dst = Buffer(8, 8);
    ASSERT_TRUE(LuDrawBitmap(src, dst, {-5, -3, 10 * scale, 10 * scale}, {0, 0, 10, 10}, Style()));
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // The layer starts at -5, -3, so at scale 1 its visible part ends before column 5 and row
        // 7; at scale 2 it fills the whole buffer.
        const bool covered = x < 10 * scale - 5 && y < 10 * scale - 3;
        // Buffer column x shows layer column x + 5, which the reference holds at 20 + x + 5; rows
        // shift by 20 + 3 in the same way.
        const TRGB expect = covered ? whole.Pixels24RGB(x + 25, y + 23) : LuRGB(255, 255, 255);
        ASSERT_EQ(dst.Pixels24RGB(x, y), expect) << "scale " << scale << " at " << x << "," << y;
      }
  }
  // At the right and bottom edges.
  TLuBitmap dst = Buffer(8, 8);
  LuDrawBitmap(src, dst, {4, 6, 10, 10}, {0, 0, 10, 10}, Style());
  // The layer begins at 4, 6, so buffer pixel 7, 7 is source pixel 3, 1. Column 3 in the next
  // check lies just left of it.
  EXPECT_EQ(dst.Pixels24RGB(7, 7), (LuRGB(7, 1, 3)));
  EXPECT_EQ(dst.Pixels24RGB(3, 7), (LuRGB(255, 255, 255)));
}

class EveryFormat : public ::testing::TestWithParam<TLuPixelFormat> {};

// Each format is drawn with the meaning GetPixelRGB gives its pixels, also through a
// non-trivial column map.
TEST_P(EveryFormat, DrawsAsGetPixelRGB)
{
  TLuBitmap src(13, 3, GetParam());
  Randomize(src, 7 + GetParam());
  TLuBitmap same = Buffer(13, 3);
  ASSERT_TRUE(LuDrawBitmap(src, same, {0, 0, 13, 3}, {0, 0, 13, 3}, Style()));
  // 13 columns do not divide evenly into 29, so source columns repeat two or three times: targets
  // 0 to 2 read column 0, target 3 reads 39 / 29 = 1, and target 28 reads 12.
  TLuBitmap wide = Buffer(29, 3);
  ASSERT_TRUE(LuDrawBitmap(src, wide, {0, 0, 29, 3}, {0, 0, 13, 3}, Style()));
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 13; ++x) ASSERT_EQ(same.Pixels24RGB(x, y), src.GetPixelRGB(x, y)) << x << "," << y;
    for (int x = 0; x < 29; ++x) ASSERT_EQ(wide.Pixels24RGB(x, y), src.GetPixelRGB(x * 13 / 29, y)) << x << "," << y;
  }
}

// The generator names each case after its format; googletest accepts only unique names made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         ::testing::Values(lu1g, lu8p, lu8g, lu16g, lu24RGB, lu32f, luCMYK, lu48RGB, luCIELab, lu32RGB),
                         [](const auto& info) { return std::string(LuPixelFormatName(info.param)); });

TEST(Draw, FilteredReductionAveragesTheCoveredArea)
{
  // Columns alternate black and white: nearest keeps one of them, the filter averages.
  TLuBitmap src(8, 8, lu24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) src.SetPixels24RGB(x, y, x % 2 ? LuRGB(255, 255, 255) : TRGB{});
  // The grey fill is neither of the source colours, so a pixel that was never drawn cannot pass as
  // black.
  TLuBitmap nearest = Buffer(4, 4, 0x808080);
  LuDrawBitmap(src, nearest, {0, 0, 4, 4}, {0, 0, 8, 8}, Style());
  // Target column 1 maps to source column 2, an even and therefore black one.
  EXPECT_EQ(nearest.Pixels24RGB(1, 1), (LuRGB(0, 0, 0)));
  for (TLuPixelFormat f : {lu24RGB, lu32RGB, lu8g}) {
    TLuBitmap conv(src);
    conv.SetPixelFormat(f);
    TLuBitmap dst = Buffer(4, 4);
    // Each target pixel covers as many black as white columns, so the mean is 127.5, and rounding
    // up to 128 is expected in all three formats.
    LuDrawBitmap(conv, dst, {0, 0, 4, 4}, {0, 0, 8, 8}, Style(255, 1.0, 0, rfFastLinear));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) ASSERT_EQ(dst.Pixels24RGB(x, y), (LuRGB(128, 128, 128))) << LuPixelFormatName(f);
  }
  // Strong reductions (34 or 80 source rows and columns per pixel) average the same way.
  for (int size : {34, 80}) {
    TLuBitmap rows(size, size, lu24RGB);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) rows.SetPixels24RGB(x, y, y % 2 ? LuRGB(255, 255, 255) : TRGB{});
    TLuBitmap one = Buffer(1, 1);
    // Half the rows are white for either size, so the exact mean is again 127.5. A sum that
    // overflowed or weights that drifted over this many rows would move the result off 128.
    LuDrawBitmap(rows, one, {0, 0, 1, 1}, {0, 0, size, size}, Style(255, 1.0, 0, rfFastLinear));
    EXPECT_EQ(one.Pixels24RGB(0, 0), (LuRGB(128, 128, 128))) << size;
  }
}

TEST(Draw, FilteredReductionMatchesBlockMeans)
{
  // 3 x 3 blocks of random pixels: each result lies within 1 of its block's mean.
  TLuBitmap src(36, 24, lu24RGB);
  Randomize(src, 21);
  TLuBitmap dst = Buffer(12, 8);
  LuDrawBitmap(src, dst, {0, 0, 12, 8}, {0, 0, 36, 24}, Style(255, 1.0, 0, rfFastLinear));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      // Sums in the order blue, green, red; each of the nine pixels adds a ninth. The tolerance of
      // 1 leaves room for rounding in the filter.
      double mean[3] = {};
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
          const TRGB p = src.Pixels24RGB(3 * x + i, 3 * y + j);
          mean[0] += p.b / 9.0;
          mean[1] += p.g / 9.0;
          mean[2] += p.r / 9.0;
        }
      const TRGB d = dst.Pixels24RGB(x, y);
      ASSERT_NEAR(d.b, mean[0], 1.0) << x << "," << y;
      ASSERT_NEAR(d.g, mean[1], 1.0) << x << "," << y;
      ASSERT_NEAR(d.r, mean[2], 1.0) << x << "," << y;
    }
}

TEST(Draw, FilteredEnlargementInterpolates)
{
  TLuBitmap src(2, 1, lu24RGB);
  src.SetPixels24RGB(0, 0, LuRGB(0, 0, 0));
  src.SetPixels24RGB(1, 0, LuRGB(255, 255, 255));
  TLuBitmap dst = Buffer(4, 1);
  LuDrawBitmap(src, dst, {0, 0, 4, 1}, {0, 0, 2, 1}, Style(255, 1.0, 0, rfFastLinear));
  // Weights follow from the centres: 0.25 * 255 = 63.75 gives 64 and 0.75 * 255 = 191.25 gives
  // 191. The outer two centres fall beyond the source pixels' centres and take the edge colour
  // unchanged.
  const uint8_t expect[] = {0, 64, 191, 255};  // centres at -0.25, 0.25, 0.75, 1.25
  for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.Pixels24RGB(x, 0).b, expect[x]) << x;
}

TEST(Draw, FilteredWithAlphaKeepsTransparentColoursOut)
{
  // Red opaque beside green fully transparent, reduced to one pixel over white: the colour is
  // red at half coverage; averaging without the alpha weights would bring in the green.
  TLuBitmap src(2, 1, lu32RGB);
  src.SetAlphaMode(luAlphaNative);
  src.SetPixels32RGB(0, 0, LuRGBA(255, 0, 0, 255));
  src.SetPixels32RGB(1, 0, LuRGBA(0, 255, 0, 0));
  TLuBitmap dst = Buffer(1, 1);
  LuDrawBitmap(src, dst, {0, 0, 1, 1}, {0, 0, 2, 1}, Style(255, 1.0, 0, rfFastLinear));
  EXPECT_EQ(dst.Pixels24RGB(0, 0), (LuRGB(255, 127, 127)));  // alpha 128: 255 - 128 in blue and green
}

TEST(Draw, FilteredVisiblePartMatchesTheUncutDrawing)
{
  TLuBitmap src(64, 48, lu24RGB);
  Randomize(src, 3);
  // The first rectangle shrinks the 64 x 48 source, the second enlarges it, and both start left of
  // and above the buffer.
  for (const TLuDrawRect& r : {TLuDrawRect{-11, -7, 23, 17}, TLuDrawRect{-40, -30, 150, 110}}) {
    TLuBitmap whole = Buffer(400, 400);
    // Moving the rectangle by 200 brings it wholly inside the 400 x 400 buffer, so nothing is
    // clipped in the reference.
    LuDrawBitmap(src, whole, {r.X + 200, r.Y + 200, r.Width, r.Height}, {0, 0, 64, 48},
                 Style(200, 1.0, 0, rfFastLinear));
    TLuBitmap cut = Buffer(10, 9);
    LuDrawBitmap(src, cut, r, {0, 0, 64, 48}, Style(200, 1.0, 0, rfFastLinear));
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 10; ++x) {
        const bool covered = x < r.X + r.Width && y < r.Y + r.Height;
        // The match is exact, without tolerance: filter weights must depend on the full rectangle,
        // or pixels near a cut edge would differ.
        const TRGB expect = covered ? whole.Pixels24RGB(x + 200, y + 200) : LuRGB(255, 255, 255);
        ASSERT_EQ(cut.Pixels24RGB(x, y), expect) << r.Width << " at " << x << "," << y;
      }
  }
}

TEST(Draw, BandsGiveTheSameResultAsOneThread)
{
  TLuBitmap src(701, 533, lu24RGB);
  Randomize(src, 11);
  src.AlphaChannel();
  Randomize(*src.AlphaChannel(), 12);
  // The random bytes are written straight into the rows, so the flag is cleared by hand to make
  // the channel count as alpha.
  src.ExistingAlphaChannel()->SetFull(false);
  // The limit is global and would carry over into later tests. The loop uses EXPECT and not
  // ASSERT, because a fatal failure would return before the value is restored.
  const int saved = LuGlobalSettings().MaxThreads;
  for (bool alpha : {false, true})
    for (TResampleFilter f : {rfNone, rfFastLinear})
      for (const TLuDrawRect& r : {TLuDrawRect{-3, -5, 390, 300}, TLuDrawRect{-100, -20, 1500, 1100}}) {
        // One rectangle shrinks the source and the other enlarges it, both clipped by the buffer,
        // so band borders meet every mix of alpha, filter and direction.
        TLuDrawStyle s = Style(255, 1.0, 0, f);
        s.UseAlpha = alpha;
        TLuBitmap one = Buffer(400, 320), many = Buffer(400, 320);
        LuGlobalSettings().MaxThreads = 1;
        LuDrawBitmap(src, one, r, {0, 0, 701, 533}, s);
        LuGlobalSettings().MaxThreads = 7;
        LuDrawBitmap(src, many, r, {0, 0, 701, 533}, s);
        EXPECT_TRUE(SameRGB(one, many)) << "alpha " << alpha << " filter " << int(f) << " width " << r.Width;
      }
  LuGlobalSettings().MaxThreads = saved;
}

TEST(Draw, BadInputDrawsNothing)
{
  TLuBitmap src(10, 10, lu24RGB, clBlack);
  TLuBitmap dst = Buffer(8, 8);
  const TLuBitmap before(dst);
  // Covers empty and negative sizes, then rectangles that only touch an edge: a target starting at
  // column 8 of 8 or ending at 0, a source starting at column 10 of 10. The last two need sums
  // wider than int, since INT_MAX + INT_MAX overflows.
  struct Case {
    TLuDrawRect dest, source;
  } cases[] = {
      {{0, 0, 0, 8}, {0, 0, 10, 10}},
      {{0, 0, 8, -1}, {0, 0, 10, 10}},
      {{0, 0, 8, 8}, {0, 0, 0, 10}},
      {{8, 0, 8, 8}, {0, 0, 10, 10}},
      {{-8, 0, 8, 8}, {0, 0, 10, 10}},
      {{0, 0, 8, 8}, {10, 0, 5, 5}},
      {{0, 0, 8, 8}, {-20, -20, 5, 5}},
      {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {0, 0, 10, 10}},
      {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 0, 10, 10}},
  };
  for (const Case& c : cases)
    for (TResampleFilter f : {rfNone, rfFastLinear})
      EXPECT_FALSE(LuDrawBitmap(src, dst, c.dest, c.source, Style(255, 1.0, 0, f)))
          << c.dest.X << "," << c.dest.Width << " / " << c.source.X << "," << c.source.Width;
  // A false result is not enough; the target must also be unchanged after all the refused calls.
  EXPECT_TRUE(SameRGB(dst, before));

  // Bitmaps without pixels are refused as source and as target, and so is an 8-bit target.
  TLuBitmap empty;
  EXPECT_FALSE(LuDrawBitmap(empty, dst, {0, 0, 8, 8}, {0, 0, 1, 1}, Style()));
  TLuBitmap gray(8, 8, lu8g);
  EXPECT_FALSE(LuDrawBitmap(src, gray, {0, 0, 8, 8}, {0, 0, 10, 10}, Style()));
  TLuBitmap none;
  EXPECT_FALSE(LuDrawBitmap(src, none, {0, 0, 8, 8}, {0, 0, 10, 10}, Style()));
}

TEST(Draw, ExtremeScalesStayInsideBothBitmaps)
{
  TLuBitmap src(10, 10, lu24RGB);
  Randomize(src, 5);
  for (TResampleFilter f : {rfNone, rfFastLinear}) {
    TLuBitmap dst = Buffer(8, 8);
    // A source rectangle far larger than the bitmap, and a huge enlargement.
    EXPECT_TRUE(LuDrawBitmap(src, dst, {0, 0, 8, 8}, {0, 0, INT_MAX, INT_MAX}, Style(255, 1.0, 0, f)));
    // Needs 64-bit index arithmetic: buffer column 0 lies 1000000000 into the rectangle, and times
    // 10 source columns that exceeds 32 bits before the division brings it back to column 4.
    EXPECT_TRUE(
        LuDrawBitmap(src, dst, {-1000000000, -1000000000, INT_MAX, INT_MAX}, {0, 0, 10, 10}, Style(255, 1.0, 0, f)));
    // A source rectangle that starts outside but overlaps the bitmap is still drawn, unlike the
    // one in BadInputDrawsNothing that misses it altogether.
    EXPECT_TRUE(LuDrawBitmap(src, dst, {0, 0, 8, 8}, {-5, -5, 10, 10}, Style(100, 1.0, 0, f)));
  }
}

TEST(LayerDrawing, LayersComposeBottomFirstAndSkipHiddenOnes)
{
  TLuLayerList list;
  // The background is layer 0, so the two added layers get the indices 1 and 2. Colour numbers
  // hold red in the lowest byte.
  list.BackgroundImageLayer()->Bitmap()->Allocate(4, 4, lu24RGB, 0x0000FF);  // red
  list.AddImageLayer(TLuBitmap(2, 2, lu24RGB, 0x00FF00), 1, 1, 0, 0);
  list.AddImageLayer(TLuBitmap(2, 2, lu24RGB, 0xFF0000), 2, 2, 0, 0);
  list.GetLayer(1)->SetTransparency(128);
  list.GetLayer(2)->SetVisible(false);

  // Background pixels at 200%: each layer lands at twice its position and size.
  TLuBitmap back = Buffer(8, 8, clBlack);
  std::vector<int> drawn;
  // The callback places each layer by filling DestRect in buffer pixels, and its index is recorded
  // to check both the order and which layers are asked about.
  list.DrawLayers(back, [&](const TLuLayer& layer, int index, TLuLayerDrawParams& p) {
    drawn.push_back(index);
    p.DestRect = {2 * layer.PosX(), 2 * layer.PosY(), 2 * layer.Width(), 2 * layer.Height()};
    return true;
  });
  // The hidden layer 2 is skipped before the callback, not merely left undrawn.
  EXPECT_EQ(drawn, (std::vector<int>{0, 1}));
  EXPECT_EQ(back.Pixels24RGB(0, 0), (LuRGB(255, 0, 0)));
  // Red falls from 255 by 128 to 127, and green rises from 0 by 127.99999, floored to 127.
  EXPECT_EQ(back.Pixels24RGB(3, 3), (LuRGB(127, 127, 0)));  // k = 131586: green over red
  EXPECT_EQ(back.Pixels24RGB(7, 7), (LuRGB(255, 0, 0)));    // hidden blue layer not drawn
  // The list remembers where the layer landed: position 1, 1 and size 2 x 2, all doubled by the
  // callback.
  EXPECT_EQ(list.GetLayer(1)->DrawnRect(), (TLuDrawRect{2, 2, 4, 4}));
}

}  // namespace
