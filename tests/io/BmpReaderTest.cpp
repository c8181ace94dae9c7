/*
 * Checks the BMP reader with small files built in memory, comparing pixel format, palette,
 * parameters and every pixel with values worked out by hand. A test describes an image in
 * TBmpImage, BuildBmp turns it into bytes, Decode runs those through DecodeBmp, and ExpectColors
 * compares the bitmap with rows listed top first. Stored rows run bottom first unless the height
 * is negative, so the tests add the bottom row before the top one. The alpha, truncation and
 * corpus tests go through TLumoraIO instead, to see what a caller of the whole load gets. Tests
 * that damage a file patch fixed byte offsets and so depend on the layout BuildBmp writes.
 */
#include <gtest/gtest.h>

#include <climits>
#include <utility>

#include <filesystem>

#include "BmpFixtures.h"
#include "image/LuMask.h"
#include "io/bmp/LuBmpReader.h"
#include "io/LumoraIO.h"

namespace lumora {
namespace {

using test::AddRow;
using test::BuildBmp;
using test::Put16;
using test::Put32;
using test::TBmpImage;

// TRGB is initialised in blue, green, red order, the order of the bytes in the file, so Red has
// its 255 last.
constexpr TRGB Black{0, 0, 0}, White{255, 255, 255}, Red{0, 0, 255}, Green{0, 255, 0}, Blue{255, 0, 0};

// Everything one decode produces. Mask stays null unless the reader hands out an alpha mask, so a
// test can tell "no alpha" from an alpha that was found.
struct TDecoded {
  TLuBitmap Bitmap;
  TIOParams Params;
  std::unique_ptr<TLuMask> Mask;
  bool Ok = false;
};

// Decodes a whole file into d. Failure is reported through the progress record, which the reader
// aborts, so Ok is derived from that after the call. NativePixelFormat is an input carried in
// Params and has to be set before decoding.
void Decode(TDecoded& d, const std::vector<uint8_t>& file, bool native = false)
{
  TLuMemoryStream stream(file);
  TProgressRec progress;
  d.Params.NativePixelFormat = native;
  DecodeBmp(stream, d.Bitmap, progress, d.Params, {.AlphaMask = &d.Mask});
  d.Ok = !progress.Aborted();
}

// The 2 x 2 paletted image (top: red green, bottom: blue white) with a full 256-entry palette.
TBmpImage Paletted8(int headerSize)
{
  TBmpImage img;
  img.HeaderSize = headerSize;
  img.Width = 2;
  img.Height = 2;
  img.Bits = 8;
  // All 256 entries are filled because the 12- and 16-byte headers have no room for a colour
  // count, which leaves the reader to assume 2^8 entries. A shorter palette would make it take
  // pixel data for colours.
  img.Palette.assign(256, Black);
  img.Palette[0] = Red;
  img.Palette[1] = Green;
  img.Palette[2] = Blue;
  img.Palette[3] = White;
  if (headerSize == 12 || headerSize == 16) img.ColorsUsed = 0;
  // Bottom row first: indexes 2 and 3 are blue and white. AddRow pads the two bytes to four.
  AddRow(img.Pixels, {2, 3});
  AddRow(img.Pixels, {0, 1});
  return img;
}

// Compares exactly, with no tolerance. The sizes are asserted before any pixel is read, so a
// bitmap of the wrong size is never indexed out of range. A failed ASSERT leaves just this helper;
// the calling test goes on.
void ExpectColors(const TLuBitmap& b, const std::vector<std::vector<TRGB>>& rows)
{
  ASSERT_EQ(b.Height(), static_cast<int>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y) {
    ASSERT_EQ(b.Width(), static_cast<int>(rows[y].size()));
    for (size_t x = 0; x < rows[y].size(); ++x) {
      const TRGB c = b.GetPixelRGB(int(x), int(y));
      const TRGB e = rows[y][x];
      EXPECT_TRUE(c == e) << "pixel " << x << "," << y << ": got " << int(c.r) << "/" << int(c.g) << "/" << int(c.b)
                          << " want " << int(e.r) << "/" << int(e.g) << "/" << int(e.b);
    }
  }
}

TEST(BmpReader, EveryHeaderVersionDecodesTheSameImage)
{
  // Pairs of header size and the kind the reader must report. Sizes 16, 52 and 150 have no kind of
  // their own and report 0, yet must still decode. BuildBmp cuts or zero-fills the header to the
  // size given.
  const struct {
    int Size, Kind;
  } cases[] = {{12, 2}, {16, 0}, {40, 1}, {52, 0}, {56, 4}, {64, 3}, {108, 5}, {124, 6}, {150, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Size);
    TDecoded d;
    Decode(d, BuildBmp(Paletted8(c.Size)));
    EXPECT_TRUE(d.Ok);
    EXPECT_EQ(d.Params.BMP_HeaderKind, c.Kind);
    EXPECT_EQ(d.Bitmap.PixelFormat(), lu24RGB);
    ExpectColors(d.Bitmap, {{Red, Green}, {Blue, White}});
  }
}

TEST(BmpReader, EveryDepthDecodesToTrueColour)
{
  const std::vector<TRGB> pal{Red, Green, Blue, White, Black};
  // Five-bit samples are shifted up by three with the low bits left zero, so full intensity 31
  // becomes 248 rather than 255. The value 0x4210 holds 16 in each field, and 16 x 8 gives the 128
  // of mid.
  const TRGB r5{0, 0, 248}, g5{0, 248, 0}, b5{248, 0, 0}, w5{248, 248, 248}, mid{128, 128, 128};
  struct TCase {
    const char* Name;
    TBmpImage Image;
    int BitsPerSample, SamplesPerPixel;
    std::vector<std::vector<TRGB>> Expected;  // top row first
  };
  std::vector<TCase> cases;
  {
    TBmpImage img{.Width = 3, .Height = 2, .Bits = 4, .Palette = pal};
    // The high nibble is the left pixel: 0x34 0x40 gives indexes 3, 4, 4, and the fourth nibble
    // lies past the width of 3.
    AddRow(img.Pixels, {0x34, 0x40});
    AddRow(img.Pixels, {0x01, 0x20});
    cases.push_back({"4 bit", img, 4, 1, {{Red, Green, Blue}, {White, Black, Black}}});
  }
  {
    // Index 9 lies beyond the five palette entries: the pixel stays unwritten (black).
    TBmpImage img{.Width = 3, .Height = 2, .Bits = 8, .Palette = pal};
    AddRow(img.Pixels, {3, 4, 9});
    AddRow(img.Pixels, {0, 1, 2});
    cases.push_back({"8 bit", img, 8, 1, {{Red, Green, Blue}, {White, Black, Black}}});
  }
  {
    // No compression means 5-5-5.
    TBmpImage img{.Width = 3, .Height = 2, .Bits = 16};
    std::vector<uint8_t> bottom, top;
    // Three 16-bit pixels take six bytes, which AddRow pads to eight. The top row sets one
    // five-bit field at a time: 0x7C00 red, 0x03E0 green, 0x001F blue.
    for (uint32_t v : {0x7FFFu, 0u, 0x4210u}) Put16(bottom, v);
    for (uint32_t v : {0x7C00u, 0x03E0u, 0x001Fu}) Put16(top, v);
    AddRow(img.Pixels, bottom);
    AddRow(img.Pixels, top);
    cases.push_back({"16 bit", img, 5, 3, {{r5, g5, b5}, {w5, Black, mid}}});
  }
  {
    TBmpImage img{.Width = 3, .Height = 2, .Bits = 24};
    AddRow(img.Pixels, {255, 255, 255, 0, 0, 0, 128, 128, 128});
    AddRow(img.Pixels, {0, 0, 255, 0, 255, 0, 255, 0, 0});
    cases.push_back({"24 bit", img, 8, 3, {{Red, Green, Blue}, {White, Black, mid}}});
  }
  {
    TBmpImage img{.Width = 3, .Height = 2, .Bits = 32};
    AddRow(img.Pixels, {255, 255, 255, 255, 0, 0, 0, 255, 128, 128, 128, 255});
    AddRow(img.Pixels, {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255});
    cases.push_back({"32 bit", img, 8, 4, {{Red, Green, Blue}, {White, Black, mid}}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDecoded d;
    Decode(d, BuildBmp(c.Image));
    EXPECT_TRUE(d.Ok);
    EXPECT_EQ(d.Bitmap.PixelFormat(), lu24RGB);
    EXPECT_EQ(d.Params.BitsPerSample, c.BitsPerSample);
    EXPECT_EQ(d.Params.SamplesPerPixel, c.SamplesPerPixel);
    EXPECT_EQ(d.Params.Width, 3);
    EXPECT_EQ(d.Params.Height, 2);
    EXPECT_EQ(d.Params.ImageCount, 1);
    EXPECT_FALSE(d.Mask);  // opaque 32-bit alpha gives no mask
    ExpectColors(d.Bitmap, c.Expected);
  }
}

TEST(BmpReader, AbsurdDimensionsFailBeforeAnyAllocation)
{
  // A few header bytes announcing 2^31 - 1 columns (or 2^28 + 1 pixels) must not make the
  // loader reserve gigabytes of memory or temporary file.
  for (const auto& [w, h] : {std::pair{INT32_MAX, 6}, std::pair{1 << 21, 1}, std::pair{(1 << 14) + 1, 1 << 14}}) {
    TBmpImage img = Paletted8(40);
    img.Width = w;
    img.Height = h;
    TDecoded d;
    Decode(d, BuildBmp(img));
    EXPECT_FALSE(d.Ok) << w << " x " << h;
    // Too little pixel data would abort the load as well, so the empty bitmap is the real evidence
    // of an early refusal. The second case is a single row of 2,097,152 columns, refused for its
    // width alone; the third has modest sides but 16385 x 16384 = 268,451,840 pixels.
    EXPECT_TRUE(d.Bitmap.IsEmpty());
  }
}

TEST(BmpReader, OneBitPalettes)
{
  const TRGB pink{203, 192, 255};
  // A palette of pure black and white, in either order, may stay one bit deep. Any other pair
  // needs lu24RGB, because a lu1g bitmap would lose the colours, unless native format is asked
  // for.
  struct TCase {
    const char* Name;
    std::vector<TRGB> Palette;
    bool Native;
    TLuPixelFormat Format;
  } cases[] = {
      {"black then white", {Black, White}, false, lu1g},  {"white then black", {White, Black}, false, lu1g},
      {"red then blue", {Red, Blue}, false, lu24RGB},     {"pink then white", {pink, White}, false, lu24RGB},
      {"red then blue, native", {Red, Blue}, true, lu1g},
  };
  // Bits of the stored rows: top 0 1 1, bottom 1 0 0.
  const bool bits[2][3] = {{false, true, true}, {true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBmpImage img{.Width = 3, .Height = 2, .Bits = 1, .Palette = c.Palette};
    // 0x80 is 1000 0000, so the bottom row reads 1 0 0; 0x60 is 0110 0000, so the top row reads 0
    // 1 1. The remaining bits are padding.
    AddRow(img.Pixels, {0x80});
    AddRow(img.Pixels, {0x60});
    TDecoded d;
    Decode(d, BuildBmp(img), c.Native);
    EXPECT_TRUE(d.Ok);
    ASSERT_EQ(d.Bitmap.PixelFormat(), c.Format);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        // Native loads are compared by raw bit, since red and blue cannot be read back from lu1g.
        // Otherwise the colour counts: a stored 0 must show white under {White, Black} and black
        // under {Black, White}.
        if (c.Native)
          EXPECT_EQ(d.Bitmap.Pixels1g(x, y), bits[y][x]);  // bits as stored
        else
          EXPECT_TRUE(d.Bitmap.GetPixelRGB(x, y) == c.Palette[bits[y][x]]);  // black stays black
      }
  }
}

TEST(BmpReader, RunLengthEightBitWithDeltaLiteralAndRowOverflow)
{
  TBmpImage img{.Width = 4, .Height = 4, .Bits = 8, .Compression = 1, .Palette = {Black, Red, Green, Blue, White}};
  img.Pixels = {
      3, 1, 0, 0,        // bottom row: R R R, end of line
      0, 3, 2, 3, 4, 0,  // literal G B W, padded to an even count
      1, 1, 1, 3, 0, 0,  // R at column 3, then B past the row overwrites the last pixel
      0, 2, 2, 1,        // delta: skip a row, two columns on
      1, 4, 0, 1,        // W, end of bitmap
  };
  // Top row first, so the stream fills this list from its end. Pixels that the delta jumps over or
  // an early end of line leaves out keep index 0, which is Black in this palette.
  const std::vector<std::vector<TRGB>> expected = {
      {Black, Black, White, Black}, {Black, Black, Black, Black}, {Green, Blue, White, Blue}, {Red, Red, Red, Black}};
  TDecoded d;
  Decode(d, BuildBmp(img));
  EXPECT_TRUE(d.Ok);
  EXPECT_EQ(d.Params.BMP_CompressionKind, 1);
  ExpectColors(d.Bitmap, expected);

  // The same file again in native form, where the indexes themselves can be checked: the
  // overwritten pixel at column 3 holds 3, and the one reached by the delta holds 4.
  TDecoded n;
  Decode(n, BuildBmp(img), true);
  ASSERT_EQ(n.Bitmap.PixelFormat(), lu8p);
  EXPECT_EQ(n.Bitmap.Pixels8(3, 2), 3);
  EXPECT_EQ(n.Bitmap.Pixels8(2, 0), 4);
  ExpectColors(n.Bitmap, expected);
}

TEST(BmpReader, RunLengthFourBitWithDeltaAndDroppedOverflow)
{
  TBmpImage img{.Width = 5, .Height = 2, .Bits = 4, .Compression = 2, .Palette = {Black, Red, Green, Blue, White}};
  img.Pixels = {
      5, 0x12, 0,    0,     // bottom: R G R G R (nibbles alternate), end of line
      0, 3,    0x34, 0x10,  // literal B W R
      0, 2,    1,    0,     // delta one column on
      2, 0x33, 0,    1,     // B at column 4; the second pixel lies past the row and is dropped
  };
  TDecoded d;
  Decode(d, BuildBmp(img));
  EXPECT_TRUE(d.Ok);
  ExpectColors(d.Bitmap, {{Blue, White, Red, Black, Blue}, {Red, Green, Red, Green, Red}});

  TDecoded n;
  Decode(n, BuildBmp(img), true);
  ASSERT_EQ(n.Bitmap.PixelFormat(), lu8p);
  // The file lists five colours, but the bitmap gets the full 2^4 entries of a four-bit image,
  // even though its pixels are widened to one byte each.
  EXPECT_EQ(n.Bitmap.PaletteLength(), 16);
  EXPECT_EQ(n.Bitmap.Pixels8(4, 0), 3);
}

TEST(BmpReader, SixteenBitFieldsGiveGreenItsSixBits)
{
  TBmpImage img{.Width = 3, .Height = 1, .Bits = 16, .Compression = 3, .Masks = {0xF800, 0x07E0, 0x001F, 0}};
  std::vector<uint8_t> row;
  // The last value sets the lowest green bit. Read as 5-6-5 it gives 1 x 4 = 4; read as 5-5-5 it
  // would give 8, so this pixel shows which layout was used. Full green is 63 x 4 = 252.
  for (uint32_t v : {0xF800u, 0x07E0u, 0x0020u}) Put16(row, v);
  AddRow(img.Pixels, row);
  TDecoded d;
  Decode(d, BuildBmp(img));
  EXPECT_TRUE(d.Ok);
  ExpectColors(d.Bitmap, {{LuRGB(248, 0, 0), LuRGB(0, 252, 0), LuRGB(0, 4, 0)}});
}

TEST(BmpReader, TopDownFileIsUpright)
{
  TBmpImage img{.Width = 2, .Height = -2, .Bits = 24};
  AddRow(img.Pixels, {0, 0, 255, 0, 255, 0});  // stored first: the top row
  AddRow(img.Pixels, {255, 0, 0, 255, 255, 255});
  TDecoded d;
  Decode(d, BuildBmp(img));
  EXPECT_TRUE(d.Ok);
  // The sign of the stored height tells the row order and nothing else; the reported height is
  // positive.
  EXPECT_EQ(d.Params.Height, 2);
  ExpectColors(d.Bitmap, {{Red, Green}, {Blue, White}});
}

TEST(BmpReader, NativePixelFormats)
{
  {
    TDecoded d;
    Decode(d, BuildBmp(Paletted8(40)), true);
    ASSERT_EQ(d.Bitmap.PixelFormat(), lu8p);
    EXPECT_EQ(d.Bitmap.PaletteLength(), 256);
    EXPECT_EQ(d.Bitmap.Pixels8(1, 1), 3);
    ExpectColors(d.Bitmap, {{Red, Green}, {Blue, White}});
  }
  {
    // All three masks full: the 16-bit value is gray, copied as it is.
    TBmpImage img{.HeaderSize = 56,
                  .Width = 2,
                  .Height = 1,
                  .Bits = 16,
                  .Compression = 3,
                  .Masks = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0}};
    std::vector<uint8_t> row;
    Put16(row, 0x1234);
    Put16(row, 0xFF00);
    AddRow(img.Pixels, row);
    TDecoded native, plain;
    Decode(native, BuildBmp(img), true);
    ASSERT_EQ(native.Bitmap.PixelFormat(), lu16g);
    EXPECT_EQ(native.Bitmap.Pixels16g(0, 0), 0x1234);
    Decode(plain, BuildBmp(img), false);
    ASSERT_EQ(plain.Bitmap.PixelFormat(), lu24RGB);
    // Without native format the high byte of each 16-bit gray is kept: 0x1234 becomes 0x12 in all
    // three channels.
    ExpectColors(plain.Bitmap, {{LuRGB(0x12, 0x12, 0x12), LuRGB(0xFF, 0xFF, 0xFF)}});
  }
  {
    TBmpImage img{.Width = 1, .Height = 1, .Bits = 32};
    AddRow(img.Pixels, {10, 20, 30, 40});
    TDecoded d;
    Decode(d, BuildBmp(img), true);
    ASSERT_EQ(d.Bitmap.PixelFormat(), lu32RGB);
    // The file holds blue, green, red, alpha, while LuRGBA takes red first, hence the swapped 30
    // and 10. Alpha stays inside the native pixel, so no separate mask is made.
    EXPECT_TRUE(d.Bitmap.Pixels32RGB(0, 0) == (LuRGBA(30, 20, 10, 40)));
    EXPECT_FALSE(d.Mask);
  }
}

TEST(BmpReader, ThirtyTwoBitAlphaThroughTheLoadFrame)
{
  // Alpha that is the same 0 or 255 everywhere carries no information and is ignored. In the last
  // case BuildBmp writes just three masks after the 40-byte header, so the file declares no alpha
  // field and the fourth byte must not be taken for one.
  struct TCase {
    const char* Name;
    int HeaderSize;
    uint32_t Compression;
    std::vector<uint8_t> Alpha;  // of the four pixels, top-left first
    bool ExpectAlpha;
  } cases[] = {
      {"all opaque", 40, 0, {255, 255, 255, 255}, false},
      {"all zero", 40, 0, {0, 0, 0, 0}, false},
      {"mixed", 40, 0, {0, 128, 255, 7}, true},
      {"mixed, v5 bit fields", 124, 3, {0, 128, 255, 7}, true},
      {"mixed, 40-byte header with bit fields", 40, 3, {0, 128, 255, 7}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBmpImage img{.HeaderSize = c.HeaderSize,
                  .Width = 2,
                  .Height = 2,
                  .Bits = 32,
                  .Compression = c.Compression,
                  .Masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}};
    // Alpha is listed from the top left but the bottom row is stored first, so entries 2 and 3
    // come before 0 and 1.
    AddRow(img.Pixels, {1, 2, 3, c.Alpha[2], 4, 5, 6, c.Alpha[3]});
    AddRow(img.Pixels, {7, 8, 9, c.Alpha[0], 10, 11, 12, c.Alpha[1]});
    TLuMemoryStream stream(BuildBmp(img));
    TLumoraIO io;
    ASSERT_TRUE(io.LoadStreamOfType(&stream, luftBMP));
    // DecodeBmp delivers alpha as a mask of its own; after a full load the bitmap itself has to
    // carry it.
    TLuBitmap& b = *io.Bitmap();
    EXPECT_EQ(b.PixelFormat(), lu24RGB);
    EXPECT_TRUE(b.GetPixelRGB(1, 1) == (LuRGB(6, 5, 4)));
    EXPECT_EQ(b.HasAlphaChannel(), c.ExpectAlpha);
    EXPECT_EQ(io.Params().BMP_KeepFileAlpha, c.ExpectAlpha);
    if (c.ExpectAlpha) {
      EXPECT_EQ(b.GetAlpha(0, 0), c.Alpha[0]);
      EXPECT_EQ(b.GetAlpha(1, 0), c.Alpha[1]);
      EXPECT_EQ(b.GetAlpha(0, 1), c.Alpha[2]);
      EXPECT_EQ(b.GetAlpha(1, 1), c.Alpha[3]);
    }
  }
}

TEST(BmpReader, ResolutionFromPixelsPerMetre)
{
  // Dots per inch are pixels per metre x 0.0254, rounded: 3780 gives 96.01, and 11811 gives
  // 299.9994, which truncation would turn into 299. Zero, a negative value, or a 12-byte header
  // with no resolution field falls back to 300.
  const struct {
    int HeaderSize;
    int32_t Ppm;
    int Dpi;
  } cases[] = {{40, 3780, 96}, {40, 11811, 300}, {40, 0, 300}, {40, -5, 300}, {12, 0, 300}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ppm);
    TBmpImage img = Paletted8(c.HeaderSize);
    img.PpmX = img.PpmY = c.Ppm;
    TDecoded d;
    Decode(d, BuildBmp(img));
    EXPECT_EQ(d.Params.DpiX(), c.Dpi);
    EXPECT_EQ(d.Params.DpiY(), c.Dpi);
  }
}

TEST(BmpReader, TruncatedFileKeepsTheDecodedRows)
{
  TBmpImage img{.Width = 2, .Height = 4, .Bits = 24};
  for (int i = 0; i < 4; ++i) AddRow(img.Pixels, {0, 0, 255, 0, 0, 255});
  auto file = BuildBmp(img);
  // Each row is six bytes padded to eight, 32 in all. Cutting 13 leaves 19: two whole rows and
  // three bytes of the next.
  file.resize(file.size() - 8 - 5);  // two rows and a bit of the third are left
  TLuMemoryStream stream(file);
  TLumoraIO io;
  EXPECT_FALSE(io.LoadStreamOfType(&stream, luftBMP));
  EXPECT_TRUE(io.AbortFlag());
  // The load reports failure yet keeps the bitmap. Since rows are stored bottom first, the two
  // complete ones are at the bottom, and the partial third row stays black.
  ExpectColors(*io.Bitmap(), {{Black, Black}, {Black, Black}, {Red, Red}, {Red, Red}});
}

TEST(BmpReader, BadInputFailsCleanly)
{
  // An 8-bit image of 1086 bytes: 14 for the file header, 40 for the information header, 1024 of
  // palette and 8 of pixels. The offsets patched below are little-endian fields: 14 header size,
  // 18 width, 22 height, 28 bits per pixel, 30 compression.
  const auto good = BuildBmp(Paletted8(40));
  struct TCase {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
  } cases[] = {
      {"wrong signature", [](auto& f) { f[1] = 'X'; }},
      {"short file header", [](auto& f) { f.resize(10); }},
      {"header larger than the stream",
       [](auto& f) {
         // The header size becomes 65535, far more than the 1086 bytes present.
         f[14] = 0xFF;
         f[15] = 0xFF;
       }},
      {"more than 32 bits", [](auto& f) { f[28] = 33; }},
      {"short palette", [](auto& f) { f.resize(14 + 40 + 100); }},
      {"negative width",
       [](auto& f) {
         // The bytes FE FF FF FF are -2. Unlike a negative height, a negative width has no
         // meaning.
         f[18] = 0xFE;
         f[19] = f[20] = f[21] = 0xFF;
       }},
      {"height of -2^31",
       [](auto& f) {
         // A negative height is normally negated to get the row count, but -2^31 has no positive
         // counterpart in 32 bits.
         f[22] = f[23] = f[24] = 0;
         f[25] = 0x80;
       }},
      {"huge dimensions",
       [](auto& f) {
         // Both sides become 0x3FFFFFFF, a positive value whose square does not fit in 32 bits.
         f[18] = f[22] = 0xFF;
         f[19] = f[23] = 0xFF;
         f[20] = f[24] = 0xFF;
         f[21] = f[25] = 0x3F;
       }},
      {"missing rows", [](auto& f) { f.resize(f.size() - 8); }},
      // Encodings the reader does not decode fail instead of giving a blank image.
      {"2 bits per pixel", [](auto& f) { f[28] = 2; }},
      {"embedded JPEG data", [](auto& f) { f[30] = 4; }},
      {"8 bits with 4-bit run lengths", [](auto& f) { f[30] = 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case damages a fresh copy, so one fault cannot hide another.
    auto file = good;
    c.Damage(file);
    TDecoded d;
    Decode(d, file);
    EXPECT_FALSE(d.Ok);
  }
}

TEST(BmpReader, RunLengthBlockLongerThanTheDataFails)
{
  TBmpImage img{.Width = 2, .Height = 1, .Bits = 8, .Compression = 1, .Palette = {Black, Red}};
  // A complete stream on its own: two red pixels, then end of bitmap. The failure can therefore
  // come only from the size field changed below.
  img.Pixels = {2, 1, 0, 1};
  auto file = BuildBmp(img);
  file[2] = 0xFF;  // the file size field claims more bytes than there are
  TDecoded d;
  Decode(d, file);
  EXPECT_FALSE(d.Ok);
}

TEST(BmpReader, OddButValidHeaders)
{
  {
    // Width 0 reads the header only and does not fail.
    TBmpImage img = Paletted8(40);
    img.Width = 0;
    TDecoded d;
    Decode(d, BuildBmp(img));
    EXPECT_TRUE(d.Ok);
    EXPECT_TRUE(d.Bitmap.IsEmpty());
  }
  {
    // Colours-used above 256 counts as "not given": the palette has 2^bits entries.
    TBmpImage img = Paletted8(40);
    // Taken literally, 1000 entries would need 4000 bytes of palette, more than the whole file
    // holds.
    img.ColorsUsed = 1000;
    TDecoded d;
    Decode(d, BuildBmp(img));
    EXPECT_TRUE(d.Ok);
    EXPECT_EQ(d.Params.ColorMap.size(), 256u);
    ExpectColors(d.Bitmap, {{Red, Green}, {Blue, White}});
  }
}

TEST(BmpReader, HeaderlessBitmapsAndHeaderOnlyReads)
{
  // Both an uncompressed and a run-length image are tried, because without the file header the
  // reader has neither a pixel data offset nor a file size to go by.
  TBmpImage rle{.Width = 3, .Height = 1, .Bits = 8, .Compression = 1, .Palette = {Black, Red}};
  rle.Pixels = {3, 1, 0, 1};
  for (const auto& image : {Paletted8(40), rle}) {
    auto file = BuildBmp(image);
    // As an icon stores it: the information header first, somewhere inside a larger stream.
    std::vector<uint8_t> embedded(file.size() - 14 + 5, 0xEE);
    // Drops the 14-byte file header and leaves five filler bytes in front, so a reader that
    // counted from the start of the stream instead of its current position would read 0xEE bytes
    // as a header.
    std::copy(file.begin() + 14, file.end(), embedded.begin() + 5);
    TLuMemoryStream stream(embedded);
    stream.Seek(5, luSeekBegin);
    TLuBitmap b;
    TIOParams params;
    TProgressRec progress;
    DecodeBmp(stream, b, progress, params, {.NoFileHeader = true});
    EXPECT_FALSE(progress.Aborted());
    EXPECT_TRUE(b.GetPixelRGB(0, 0) == Red);
  }
  TLuMemoryStream stream(BuildBmp(Paletted8(108)));
  TLuBitmap untouched;
  TIOParams params;
  TProgressRec progress;
  // InfoOnly fills the parameters, palette included, and leaves the bitmap untouched.
  DecodeBmp(stream, untouched, progress, params, {.InfoOnly = true});
  EXPECT_FALSE(progress.Aborted());
  EXPECT_TRUE(untouched.IsEmpty());
  EXPECT_EQ(params.Width, 2);
  EXPECT_EQ(params.BMP_HeaderKind, 5);
  EXPECT_EQ(params.ColorMap.size(), 256u);
}

// Real files from public suites, when they are present: every one must load or fail without
// a crash, and the files of the suite's "good" folder must load.
TEST(BmpReader, CorpusFilesLoadOrFailCleanly)
{
  const std::filesystem::path root = "/work/shared/corpus/bmp";
  if (!std::filesystem::exists(root)) GTEST_SKIP() << "no corpus";
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    SCOPED_TRACE(entry.path().string());
    TLumoraIO io;
    // Stays false if the load throws, so a file that must load then fails both checks.
    bool ok = false;
    EXPECT_NO_THROW(ok = io.LoadFileOfType(entry.path().string(), luftBMP));
    if (entry.path().parent_path().filename() == "g") {
      EXPECT_TRUE(ok);
    }
  }
  // Guards against a folder that exists but holds no files, which would otherwise pass without
  // testing anything.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace lumora
