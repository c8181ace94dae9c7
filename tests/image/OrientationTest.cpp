/*
 * Turns and mirrors bitmaps and compares the result with the untouched original, pixel by pixel.
 * The parameterised test looks up the source of every displayed pixel through SourceOf, so the
 * expected mapping stays independent of the code that moves the pixels. The plain tests cover what
 * travels along with a turn (palette, colour profile, alpha) and what an empty bitmap gives back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/LuBitmap.h"
#include "image/LuOrientation.h"
#include "support/OrientationSource.h"

using namespace lumora;

namespace {

// Bytes of pixel (x, y), or its bit (0/1) for lu1g.
std::vector<uint8_t> PixelBytes(const TLuBitmap& b, int x, int y)
{
  // At 1 bit per pixel BitCount() / 8 is 0, so the byte path below would yield an empty vector and
  // every comparison would pass.
  if (b.BitCount() == 1) return {uint8_t(b.Pixels1g(x, y))};
  const int bpp = b.BitCount() / 8;
  const uint8_t* p = b.Scanline(y) + int64_t(x) * bpp;
  return std::vector<uint8_t>(p, p + bpp);
}

// Gives every pixel a value that tells it apart from its neighbours.
void FillPattern(TLuBitmap& b)
{
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      if (b.BitCount() == 1) {
        b.SetPixels1g(x, y, (x * 7 + y * 3) % 5 < 2);
        continue;
      }
      const int bpp = b.BitCount() / 8;
      uint8_t* p = b.Scanline(y) + int64_t(x) * bpp;
      // The sum wraps modulo 256. Byte 0 is 1 at (0, 0), 32 at (1, 0) and 18 at (0, 1), so a shift
      // by one pixel or row shows up.
      for (int k = 0; k < bpp; ++k) p[k] = uint8_t(x * 31 + y * 17 + k * 101 + 1);
    }
}

struct FormatCase {
  TLuPixelFormat format;
  bool storedTopDown;
};

class OrientationAllFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(OrientationAllFormats, EveryOrientationMapsEveryPixelAndTheAlphaChannel)
{
  // 37 x 19: rows not a multiple of the turning block, 1-bit rows ending mid-byte.
  const int w = 37, h = 19;
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    TLuBitmap src(w, h, GetParam().format);
    src.SetOrientation(GetParam().storedTopDown);
    FillPattern(src);
    TLuBitmap* a = src.AlphaChannel();
    // Alpha wraps too: (8, 0) and (0, 13) both hold 8, but direct neighbours differ, which is
    // enough to notice a misplaced channel.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a->SetPixels8(x, y, uint8_t(x + 40 * y));
    // The turn runs on a copy, because src and its alpha channel serve as the reference in the
    // loop below.
    TLuBitmap img(src);

    ASSERT_TRUE(LuApplyOrientation(img, o));
    // Orientations 5 to 8 exchange the axes, so 37 x 19 becomes 19 x 37.
    const bool swapped = o >= 5;
    ASSERT_EQ(img.Width(), swapped ? h : w);
    ASSERT_EQ(img.Height(), swapped ? w : h);
    ASSERT_EQ(img.PixelFormat(), GetParam().format);
    TLuBitmap* ia = img.ExistingAlphaChannel();
    ASSERT_NE(ia, nullptr);
    ASSERT_EQ(ia->Width(), img.Width());
    ASSERT_EQ(ia->Height(), img.Height());
    for (int y = 0; y < img.Height(); ++y)
      for (int x = 0; x < img.Width(); ++x) {
        int sx, sy;
        SourceOf(o, w, h, x, y, sx, sy);
        ASSERT_EQ(PixelBytes(img, x, y), PixelBytes(src, sx, sy)) << x << "," << y;
        ASSERT_EQ(ia->Pixels8(x, y), a->Pixels8(sx, sy)) << x << "," << y;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, OrientationAllFormats,
                         ::testing::Values(FormatCase{lu1g, false}, FormatCase{lu8p, false}, FormatCase{lu8g, false},
                                           FormatCase{lu16g, false}, FormatCase{lu24RGB, false},
                                           FormatCase{lu24RGB, true}, FormatCase{lu32f, false},
                                           FormatCase{luCMYK, false}, FormatCase{lu48RGB, false},
                                           FormatCase{luCIELab, false}, FormatCase{lu32RGB, false}));

TEST(Transform, TurnKeepsPaletteProfileAndOpaqueFlagOfAlpha)
{
  TLuBitmap b(4, 2, lu8p);
  b.SetPaletteColor(3, LuRGB(3, 2, 1));
  b.SetPaletteUsed(7);
  b.ColorProfile().Data.assign(200, 9);
  b.AlphaChannel();  // all 255
  ASSERT_TRUE(b.ExistingAlphaChannel()->Full());
  ASSERT_TRUE(LuRotate90(b, false));
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.GetPaletteColor(3), (LuRGB(3, 2, 1)));
  EXPECT_EQ(b.GetPaletteUsed(), 7);
  EXPECT_EQ(b.ColorProfile().Data.size(), 200u);
  EXPECT_TRUE(b.ExistingAlphaChannel()->Full());
}

TEST(Transform, NativeAlphaBytesTurnWithThePixels)
{
  TLuBitmap b(3, 2, lu32RGB);
  b.SetAlphaMode(1);
  // Blue holds the stored x, green the stored y, and alpha combines them, so a turned pixel names
  // its origin: displayed (0, 2) must carry alpha 21 from stored (2, 1).
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) b.SetPixels32RGB(x, y, LuRGBA(0, uint8_t(y), uint8_t(x), uint8_t(10 * x + y)));
  ASSERT_TRUE(LuRotate90(b, true));
  EXPECT_EQ(b.AlphaMode(), 1);
  // Clockwise: displayed (x, y) comes from stored (y, h - 1 - x) with h = 2.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) {
      const TRGBA p = b.Pixels32RGB(x, y);
      EXPECT_EQ(p.b, y);
      EXPECT_EQ(p.g, 1 - x);
      EXPECT_EQ(p.a, 10 * y + (1 - x));
    }
}

TEST(Transform, EmptyBitmapIsRefused)
{
  TLuBitmap b;
  EXPECT_FALSE(LuRotate90(b, true));
  EXPECT_FALSE(LuMirrorHorizontal(b));
  // Orientation 1 needs no pixel moved and succeeds even without pixels, while 6 needs a turn and
  // fails.
  EXPECT_TRUE(LuApplyOrientation(b, 1));
  EXPECT_FALSE(LuApplyOrientation(b, 6));
}

}  // namespace
