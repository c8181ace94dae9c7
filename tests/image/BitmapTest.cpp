/*
 * Checks the bitmap class from its storage upwards: row length and order, allocation and failure,
 * fills, pixel access in each format, alpha handling, copying, resizing and resampling. A test
 * usually builds a tiny bitmap, changes it through one call and reads single pixels back, so the
 * expected numbers can be worked out by hand. Two colour orders occur: fills and constructors take
 * a toolkit colour with red in the low byte, while SetPixelRGB takes red in the high byte. The
 * global settings are shared, so tests that change them set them again before they end.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <tuple>

#include "common/LuGlobalSettings.h"
#include "image/LuBitmap.h"

using namespace lumora;

namespace {

// The alignment is in bits and the row length in bytes.
struct RowLenCase {
  int width;
  TLuPixelFormat format;
  int alignment;
  int64_t rowLen;
};

class RowLength : public ::testing::TestWithParam<RowLenCase> {};

TEST_P(RowLength, FollowsAlignmentRule)
{
  const auto c = GetParam();
  TLuBitmap b;
  // The alignment is set before Allocate, which works out the row length from it.
  b.SetRowAlignment(c.alignment);
  ASSERT_TRUE(b.Allocate(c.width, 2, c.format));
  EXPECT_EQ(b.RowLen(), c.rowLen);
  // Rows are stored bottom-up, so row 0 lies one row length above row 1 and the difference is
  // positive.
  EXPECT_EQ(b.Scanline(0) - b.Scanline(1), c.rowLen);
}

// Ten 24-bit pixels need 30 bytes: 32-bit alignment rounds this to 32, 8-bit alignment leaves 30,
// and the values 0 and 12 act like 32. A row of 33 one-bit pixels needs 5 bytes and gets 8; five
// 48-bit pixels need 30 and get 32 at 64 bits.
INSTANTIATE_TEST_SUITE_P(Cases, RowLength,
                         ::testing::Values(RowLenCase{1, lu1g, 32, 4}, RowLenCase{3, lu24RGB, 32, 12},
                                           RowLenCase{10, lu24RGB, 32, 32}, RowLenCase{10, lu24RGB, 8, 30},
                                           RowLenCase{10, lu24RGB, 0, 32}, RowLenCase{10, lu24RGB, 12, 32},
                                           RowLenCase{33, lu1g, 32, 8}, RowLenCase{5, lu48RGB, 64, 32}));

TEST(Bitmap, RowsAreBottomUpAndAlignedAndFlipWithOrientation)
{
  TLuBitmap b(7, 5, lu24RGB);
  // Row 4 is the last row and so has the lowest address, the start of the block.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Scanline(4)) % 64, 0u);
  EXPECT_GT(b.Scanline(0), b.Scanline(4));
  b.SetPixels24RGB(0, 0, LuRGB(3, 2, 1));
  b.SetPixels24RGB(0, 4, LuRGB(9, 8, 7));
  // Kept to show that the flip works inside the same block: afterwards row 4 occupies the address
  // that row 0 had.
  uint8_t* top = b.Scanline(0);
  b.SetOrientation(true);
  // The picture is unchanged but the storage order is reversed.
  EXPECT_EQ(b.Pixels24RGB(0, 0), (LuRGB(3, 2, 1)));
  EXPECT_EQ(b.Pixels24RGB(0, 4), (LuRGB(9, 8, 7)));
  EXPECT_LT(b.Scanline(0), b.Scanline(4));
  EXPECT_EQ(b.Scanline(4), top);
}

TEST(Bitmap, NewAndFreedBitmapsAreEmpty)
{
  TLuBitmap b;
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.PixelFormat(), luNull);
  // With no pixels allocated the location reads luFile, and only a successful Allocate moves it to
  // luMemory.
  EXPECT_EQ(b.Location(), luFile);
  EXPECT_EQ(b.GetPaletteUsed(), 256);
  ASSERT_TRUE(b.Allocate(4, 4, lu8p));
  EXPECT_EQ(b.Location(), luMemory);
  EXPECT_EQ(b.PaletteLength(), 256);
  // With true the pixels and the palette go but the format stays, which the size setters rely on
  // when they allocate again.
  b.FreeImage(true);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.PixelFormat(), lu8p);
  EXPECT_EQ(b.PaletteLength(), 0);
}

TEST(Bitmap, StorageIsZeroInitialised)
{
  for (int f = lu1g; f <= lu32RGB; ++f) {
    TLuBitmap b(13, 3, static_cast<TLuPixelFormat>(f));
    for (int y = 0; y < 3; ++y)
      for (int64_t i = 0; i < b.RowLen(); ++i) ASSERT_EQ(b.Scanline(y)[i], 0) << LuPixelFormatName(f);
  }
}

TEST(Bitmap, InvalidOrOverflowingSizesFailCleanly)
{
  TLuBitmap b;
  EXPECT_FALSE(b.Allocate(-5, 10, lu24RGB));
  EXPECT_FALSE(b.Allocate(10, 0, lu24RGB));
  EXPECT_FALSE(b.Allocate(10, 10, luNull));
  // The byte count would be about 2.8e19, beyond a signed 64-bit integer, so the size has to be
  // refused before it is used.
  EXPECT_FALSE(b.Allocate(INT_MAX, INT_MAX, lu48RGB));
  {
    // Beyond one block, with every other storage kind switched off.
    auto& s = LuGlobalSettings();
    // make_tuple copies the values; std::tie further down assigns them back to the same three
    // fields.
    const auto saved = std::make_tuple(s.FileStorageThreshold, s.AllowSegmentedMemory, s.FallBackToFileStorage);
    s.FileStorageThreshold = INT64_MAX;
    s.AllowSegmentedMemory = false;
    s.FallBackToFileStorage = false;
    TLuBitmap huge;
    // A row takes 300000 bytes, so the image needs 30 billion bytes, and with files and segments
    // off a single block is the only choice left.
    EXPECT_FALSE(huge.Allocate(100000, 100000, lu24RGB));
    EXPECT_TRUE(huge.IsEmpty());
    std::tie(s.FileStorageThreshold, s.AllowSegmentedMemory, s.FallBackToFileStorage) = saved;
  }
  // After the refused calls the bitmap holds no trace of the requested sizes, and asking for a row
  // gives null.
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Scanline(0), nullptr);
}

TEST(Bitmap, AllocateKeepsPixelsOnlyWithoutFill)
{
  TLuBitmap b(4, 4, lu8g, 0);
  b.SetPixels8(1, 1, 77);
  // The same size and format without a fill value keeps the block and its pixels; passing a value
  // overwrites them.
  EXPECT_TRUE(b.Allocate(4, 4, lu8g));
  EXPECT_EQ(b.Pixels8(1, 1), 77);
  EXPECT_TRUE(b.Allocate(4, 4, lu8g, 5));
  EXPECT_EQ(b.Pixels8(1, 1), 5);
}

TEST(Bitmap, AllocateWithNoColourGivesWhiteAndTransparent)
{
  // clNone is not used as a colour here: the pixels become white and an alpha channel with value 0
  // is added.
  TLuBitmap b(3, 2, lu24RGB, static_cast<double>(clNone));
  EXPECT_EQ(b.Pixels24RGB(2, 1), (LuRGB(255, 255, 255)));
  ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
  EXPECT_EQ(b.GetAlpha(2, 1), 0);
}

TEST(Bitmap, FillPerFormatAndFullFlag)
{
  struct Case {
    TLuPixelFormat format;
    double value;
    bool full;
  };
  // Full means every component at its maximum, and the value counts in the units of the format: 1
  // for one-bit, 65535 for 16-bit gray, 1.0 for float. Colour formats take an 8-bit-per-component
  // colour, even lu48RGB.
  const Case cases[] = {{lu1g, 1, true},           {lu1g, 0, false},           {lu8g, 255, true},
                        {lu8g, 254, false},        {lu16g, 65535, true},       {lu16g, 100, false},
                        {lu24RGB, 0xFFFFFF, true}, {lu24RGB, 0x0000FF, false}, {lu32f, 1.0, true},
                        {lu32f, 0.5, false},       {luCMYK, 0xFFFFFF, true},   {lu48RGB, 0xFFFFFF, true},
                        {lu32RGB, 0xFFFFFF, true}};
  for (const auto& c : cases) {
    TLuBitmap b(9, 3, c.format);
    b.Fill(-1, c.value);
    EXPECT_EQ(b.Full(), c.full) << LuPixelFormatName(c.format) << " " << c.value;
  }
  TLuBitmap rgb(2, 2, lu24RGB);
  rgb.Fill(-1, 0x0000FF);  // toolkit red
  EXPECT_EQ(rgb.Pixels24RGB(1, 1), (LuRGB(255, 0, 0)));
  TLuBitmap argb(2, 2, lu32RGB);
  argb.Fill(-1, 0xFF0000);  // toolkit blue, alpha -1 stores 0
  EXPECT_EQ(argb.Pixels32RGB(0, 0), (LuRGBA(0, 0, 255, 0)));
  TLuBitmap w(2, 2, lu48RGB);
  // Each 8-bit component is widened by 257, so 255 becomes 65535 and not 65280.
  w.Fill(-1, 0x00FF00);
  EXPECT_EQ(w.Pixels48RGB(1, 0), (TRGB48{0, 65535, 0}));
}

TEST(Bitmap, FillWithAlphaCreatesAlphaChannelOnlyWhenNeeded)
{
  TLuBitmap b(3, 3, lu24RGB);
  // A bitmap without a channel already counts as opaque, so alpha 255 has nothing to store; 100
  // does and creates the channel.
  b.Fill(255, 0);
  EXPECT_EQ(b.ExistingAlphaChannel(), nullptr);
  b.Fill(100, 0);
  ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
  EXPECT_EQ(b.GetAlpha(1, 1), 100);
  b.Fill(255, 0);  // an existing channel is filled too
  EXPECT_EQ(b.GetAlpha(1, 1), 255);
}

TEST(Bitmap, FillRectClipsAndWritesOnlyTheRectangle)
{
  TLuBitmap b(5, 5, lu24RGB, 0);
  // The rectangle starts at column -3 and reaches past the right and bottom edges, so it is cut to
  // columns 0 to 4 and rows 3 to 4.
  b.FillRect(-3, 3, 10, 20, 0xFFFFFF);
  EXPECT_EQ(b.Pixels24RGB(0, 2), (LuRGB(0, 0, 0)));
  EXPECT_EQ(b.Pixels24RGB(0, 3), (LuRGB(255, 255, 255)));
  EXPECT_EQ(b.Pixels24RGB(4, 4), (LuRGB(255, 255, 255)));
  TLuBitmap g(5, 5, lu1g, 0);
  // In a one-bit row these pixels share a byte with their neighbours, so columns 0 and 3 show
  // whether only the intended bits are written.
  g.FillRect(1, 1, 2, 1, 1);
  EXPECT_FALSE(g.Pixels1g(0, 1));
  EXPECT_TRUE(g.Pixels1g(1, 1));
  EXPECT_TRUE(g.Pixels1g(2, 1));
  EXPECT_FALSE(g.Pixels1g(3, 1));
}

TEST(Bitmap, GetPixelRGBPerFormat)
{
  TLuBitmap p(2, 1, lu8p);
  p.SetPaletteColor(3, LuRGB(30, 20, 10));
  p.SetPixels8(0, 0, 3);
  p.SetPixels8(1, 0, 255);
  EXPECT_EQ(p.GetPixelRGB(0, 0), (LuRGB(30, 20, 10)));
  TLuBitmap w(1, 1, lu48RGB);
  w.SetPixels48RGB(0, 0, TRGB48{0x1234, 0x5678, 0x9ABC});
  // Wide components are reduced to their high byte, so 0x1234 becomes 0x12.
  EXPECT_EQ(w.GetPixelRGB(0, 0), (LuRGB(0x12, 0x56, 0x9A)));
  TLuBitmap g16(1, 1, lu16g);
  g16.SetPixels16g(0, 0, 0xABCD);
  EXPECT_EQ(g16.GetPixelRGB(0, 0), (LuRGB(0xAB, 0xAB, 0xAB)));
  TLuBitmap f(3, 1, lu32f);
  f.SetPixels32f(0, 0, 0.5f);
  f.SetPixels32f(1, 0, std::nanf(""));
  f.SetPixels32f(2, 0, 7.0f);
  // 0.5 * 255 is 127.5 and is cut to 127. NaN reads as black, and 7.0 is limited to white.
  EXPECT_EQ(f.GetPixelRGB(0, 0).g, 127);
  EXPECT_EQ(f.GetPixelRGB(1, 0).g, 0);
  EXPECT_EQ(f.GetPixelRGB(2, 0).g, 255);
  TLuBitmap bw(9, 1, lu1g);
  // Pixel 8 is the first in the second byte, and the leftmost pixel is the highest bit, which
  // gives 0x80.
  bw.SetPixels1g(8, 0, true);
  EXPECT_EQ(bw.GetPixelRGB(8, 0), (LuRGB(255, 255, 255)));
  EXPECT_EQ(bw.GetPixelRGB(7, 0), (LuRGB(0, 0, 0)));
  EXPECT_EQ(bw.Scanline(0)[1], 0x80);
  TLuBitmap argb(1, 1, lu32RGB);
  argb.SetPixels32RGB(0, 0, LuRGBA(3, 2, 1, 4));
  EXPECT_EQ(argb.GetPixelRGB(0, 0), (LuRGB(3, 2, 1)));
  TLuBitmap k(1, 1, luCMYK);
  // The components are stored inverted, 255 meaning no ink, so a first component of 0 is full
  // cyan.
  k.SetPixelsCMYK(0, 0, TCMYK{0, 255, 255, 255});
  EXPECT_EQ(k.GetPixelRGB(0, 0), (LuRGB(0, 255, 255)));  // cyan
}

TEST(Bitmap, PaletteReadsAreSafe)
{
  TLuBitmap p(1, 1, lu8p);
  // With no palette entries an index has nothing to refer to, and the pixel reads as black.
  p.SetPaletteArray({});
  p.SetPixels8(0, 0, 9);
  EXPECT_EQ(p.GetPixelRGB(0, 0), (TRGB{}));
  p.SetPaletteArray({LuRGB(1, 1, 1), LuRGB(2, 2, 2)});
  EXPECT_EQ(p.GetPixelRGB(0, 0), (LuRGB(2, 2, 2)));  // index clamped to the last entry
  // A direct read outside the palette gives black, unlike a pixel index, which moves to the last
  // entry.
  EXPECT_EQ(p.GetPaletteColor(-1), (TRGB{}));
  p.SetPaletteColor(5, LuRGB(9, 9, 9));  // ignored outside the palette
  EXPECT_EQ(p.PaletteLength(), 2);
}

TEST(Bitmap, SetPixelRGBUsesGrayWeights)
{
  TLuBitmap g(1, 1, lu8g);
  g.SetPixelRGB(0, 0, 0xFF0000);
  EXPECT_EQ(g.Pixels8(0, 0), 53);
  TLuBitmap g16(1, 1, lu16g);
  g16.SetPixelRGB(0, 0, 0xFF0000);
  // The 16-bit gray is the 8-bit result times 257, 53 * 257 = 13621, so both depths show the same
  // shade.
  EXPECT_EQ(g16.Pixels16g(0, 0), 53 * 257);
  TLuBitmap w(1, 1, lu48RGB);
  w.SetPixelRGB(0, 0, 0x0102FF);
  EXPECT_EQ(w.Pixels48RGB(0, 0), (TRGB48{257, 514, 65535}));
  TLuBitmap a(1, 1, lu32RGB);
  // Writing a colour makes the pixel opaque in the fourth byte, where a Fill with alpha -1 stores
  // 0.
  a.SetPixelRGB(0, 0, 0x102030);
  EXPECT_EQ(a.Pixels32RGB(0, 0), (LuRGBA(0x10, 0x20, 0x30, 255)));
  TLuBitmap bw(1, 1, lu1g);
  // Any colour other than black sets the bit here; even a blue of 1 does, so no brightness
  // threshold applies.
  bw.SetPixelRGB(0, 0, 0x000001);
  EXPECT_TRUE(bw.Pixels1g(0, 0));
  TLuBitmap p(1, 1, lu8p);
  p.SetPixelRGB(0, 0, 0xFFFFFF);  // unsupported: silently ignored by default
  EXPECT_EQ(p.Pixels8(0, 0), 0);
  // Mode 3 turns the ignored write into an exception. The next line goes back to mode 2, in which
  // the call stays quiet.
  LuGlobalSettings().DiagnosticMode = 3;
  EXPECT_THROW(p.SetPixelRGB(0, 0, 0xFFFFFF), ELuException);
  LuGlobalSettings().DiagnosticMode = 2;
}

TEST(Bitmap, AlphaModesAndQueries)
{
  TLuBitmap b(4, 4, lu24RGB, 0);
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(1, 1), 255);  // reading creates an opaque channel
  EXPECT_TRUE(b.HasAlphaChannel(false));
  EXPECT_FALSE(b.HasAlphaChannel(true));  // and an opaque one is discarded on request
  EXPECT_EQ(b.ExistingAlphaChannel(), nullptr);

  b.SetAlpha(2, 2, 40);
  EXPECT_EQ(b.GetAlpha(2, 2), 40);
  b.SetAlphaMode(luAlphaNative);  // native: converts to lu32RGB and moves alpha into the fourth byte
  EXPECT_EQ(b.PixelFormat(), lu32RGB);
  EXPECT_EQ(b.Pixels32RGB(2, 2).a, 40);
  EXPECT_EQ(b.Pixels32RGB(1, 1).a, 255);
  // In native mode the value goes to the fourth byte of the pixel, so switching back to a separate
  // channel must carry both 7 and 40 over.
  b.SetAlpha(0, 0, 7);
  EXPECT_EQ(b.Pixels32RGB(0, 0).a, 7);
  b.SetAlphaMode(luAlphaSeparate);  // back to a separate channel
  ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
  EXPECT_EQ(b.GetAlpha(0, 0), 7);
  EXPECT_EQ(b.GetAlpha(2, 2), 40);
  // Without alpha, reading gives 255 but does not create a channel, unlike the first read in this
  // test.
  b.SetAlphaMode(luAlphaNone);
  EXPECT_FALSE(b.HasAlphaChannel());
  EXPECT_EQ(b.GetAlpha(2, 2), 255);
  EXPECT_EQ(b.ExistingAlphaChannel(), nullptr);

  auto alpha = TLuBitmap::CreateAlphaChannel(2, 2, luMemory);
  // An alpha channel cannot have one of its own; asking for it throws and the query says no.
  EXPECT_THROW(alpha->AlphaChannel(), ELuException);
  EXPECT_FALSE(alpha->HasAlphaChannel());
}

TEST(Bitmap, RemoveAlphaChannelCompositesOverBackground)
{
  TLuBitmap b(2, 1, lu24RGB, 0);  // black
  // Alpha 0 leaves only the white background, and 128 mixes about half of each.
  b.SetAlpha(0, 0, 0);
  b.SetAlpha(1, 0, 128);
  b.RemoveAlphaChannel(true, clWhite);
  EXPECT_EQ(b.ExistingAlphaChannel(), nullptr);
  EXPECT_EQ(b.Pixels24RGB(0, 0), (LuRGB(255, 255, 255)));
  // W = 128 * 262144 div 255 = 131588; 255 + ((131588 * -255) >> 18) = 127
  EXPECT_EQ(b.Pixels24RGB(1, 0), (LuRGB(127, 127, 127)));

  TLuBitmap bw(2, 1, lu1g, 0);
  // One-bit pixels cannot be mixed, so alpha decides between picture and background: 191 still
  // gives the white background, 192 keeps the black pixel.
  bw.SetAlpha(0, 0, 191);
  bw.SetAlpha(1, 0, 192);
  bw.RemoveAlphaChannel(true, clWhite);
  EXPECT_TRUE(bw.Pixels1g(0, 0));
  EXPECT_FALSE(bw.Pixels1g(1, 0));
}

TEST(Bitmap, AssignCopiesImageAlphaAndSettings)
{
  TLuBitmap src(5, 3, lu8p, 0);
  src.SetPaletteColor(1, LuRGB(3, 2, 1));
  src.SetPaletteUsed(2);
  src.SetPixels8(4, 2, 1);
  src.SetAlpha(4, 2, 9);
  src.SetGrayDisplayRange(10, 20);
  TLuBitmap dst(2, 2, lu24RGB, 0);
  // The copy takes over size, format, palette and display settings, replacing the old 2x2 RGB
  // image. The alpha channel is a copy of its own, so the two bitmaps can change independently.
  dst.Assign(&src);
  EXPECT_EQ(dst.PixelFormat(), lu8p);
  EXPECT_EQ(dst.Width(), 5);
  EXPECT_EQ(dst.GetPixelRGB(4, 2), (LuRGB(3, 2, 1)));
  EXPECT_EQ(dst.GetPaletteUsed(), 2);
  EXPECT_EQ(dst.GrayDisplayHigh(), 20);
  ASSERT_NE(dst.ExistingAlphaChannel(), nullptr);
  EXPECT_NE(dst.ExistingAlphaChannel(), src.ExistingAlphaChannel());
  EXPECT_EQ(dst.GetAlpha(4, 2), 9);

  TLuBitmap plain(5, 3, lu24RGB, 0);
  // A source without alpha removes the channel that the target had from the previous copy.
  dst.Assign(&plain);
  EXPECT_EQ(dst.ExistingAlphaChannel(), nullptr);

  // Assign accepts the general base type, so the wrong kind of object shows up only at run time,
  // as an exception. Null is accepted.
  struct NotABitmap : TLuObject {
  } other;
  EXPECT_THROW(dst.Assign(&other), ELuException);
  EXPECT_NO_THROW(dst.Assign(nullptr));
}

TEST(Bitmap, AssignReusesAnExactBlock)
{
  TLuBitmap src(8, 8, lu24RGB, 0x123456);
  TLuBitmap dst(8, 8, lu24RGB, 0);
  // With equal size and format the pixels are copied into the existing block, so row pointers held
  // by a caller stay valid.
  uint8_t* row = dst.Scanline(0);
  dst.Assign(&src);
  EXPECT_EQ(dst.Scanline(0), row);
  EXPECT_EQ(dst.Pixels24RGB(7, 7), src.Pixels24RGB(7, 7));
}

TEST(Bitmap, AssignImageKeepsOwnAlphaAndCanTake)
{
  TLuBitmap src(3, 3, lu24RGB, 0xFF);
  TLuBitmap dst(3, 3, lu24RGB, 0);
  dst.SetAlpha(0, 0, 5);
  // Only the picture is copied; the target's own alpha stays, where Assign would have replaced it.
  dst.AssignImage(&src);
  EXPECT_EQ(dst.GetPixelRGB(1, 1), (LuRGB(255, 0, 0)));
  EXPECT_EQ(dst.GetAlpha(0, 0), 5);
  // Taking hands over the block itself, so the row address is the same in the new owner and the
  // source is left empty. Null throws here, unlike in Assign.
  uint8_t* row = src.Scanline(0);
  TLuBitmap taker;
  taker.AssignImage(&src, true);
  EXPECT_EQ(taker.Scanline(0), row);
  EXPECT_TRUE(src.IsEmpty());
  EXPECT_THROW(taker.AssignImage(nullptr), ELuException);
}

TEST(Bitmap, TransferToAndStateStack)
{
  TLuBitmap a(4, 2, lu8g, 33);
  int changes = 0;
  a.OnChange = [&](TLuBitmap*) { ++changes; };
  // Puts a snapshot on a stack, from which RestoreState takes the latest one. The bitmap keeps its
  // pixels and its event handler meanwhile.
  a.SaveState();
  EXPECT_EQ(a.Pixels8(3, 1), 33);
  a.Fill(-1, 1);
  EXPECT_GT(changes, 0);  // the event survives a snapshot
  a.RestoreState();
  EXPECT_EQ(a.Pixels8(3, 1), 33);
  a.RestoreState();  // empty stack: no action
  EXPECT_EQ(a.Width(), 4);

  TLuBitmap b;
  // The pixels move to the target and the source ends up empty.
  a.TransferTo(&b);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(b.Pixels8(3, 1), 33);
  EXPECT_THROW(a.TransferTo(nullptr), ELuException);
}

TEST(Bitmap, EnsurePixelFormatPreferences)
{
  const TLuPixelFormats rgb{lu24RGB, lu32RGB};
  // Each format is one bit in the set: 32 + 1024 = 1056 for the two RGB formats, and lu1g, lu8p
  // and lu8g add 2 + 4 + 8 to make 1070.
  EXPECT_EQ(rgb.Value(), 1056);
  EXPECT_EQ((TLuPixelFormats{lu1g, lu8p, lu8g, lu24RGB, lu32RGB}.Value()), 1070);
  // lu24RGB is chosen over lu32RGB for all of these sources, although both are allowed. A bitmap
  // already in an allowed format is left as it is.
  for (auto f : {lu8g, lu1g, lu8p, lu48RGB, luCMYK}) {
    TLuBitmap b(2, 2, f);
    EXPECT_TRUE(b.EnsurePixelFormat(rgb, true));
    EXPECT_EQ(b.PixelFormat(), lu24RGB) << LuPixelFormatName(f);
  }
  TLuBitmap c(2, 2, lu32RGB);
  EXPECT_TRUE(c.EnsurePixelFormat(rgb, true));
  EXPECT_EQ(c.PixelFormat(), lu32RGB);
  TLuBitmap g(2, 2, lu8g);
  // With false the call only tests and does not convert. An empty set allows any format.
  EXPECT_FALSE(g.EnsurePixelFormat(rgb, false));
  EXPECT_TRUE(g.EnsurePixelFormat({}, false));
  // No preferred member: the highest-numbered allowed format.
  TLuBitmap h(2, 2, lu1g);
  EXPECT_TRUE(h.EnsurePixelFormat({lu8p, luCIELab}, true));
  EXPECT_EQ(h.PixelFormat(), luCIELab);
}

TEST(Bitmap, ResizeKeepingContentWithAndWithoutOffsets)
{
  TLuBitmap b(4, 4, lu8g, 0);
  // Each value encodes its place as 10 * y + x, so the 13 read back later proves that column 3 of
  // row 1 did not move.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) b.SetPixels8(x, y, uint8_t(10 * y + x));
  b.SetAlpha(3, 3, 50);
  // Grows one side and shrinks the other in one call; the new columns are 0, and the alpha channel
  // is resized along with the image.
  b.ResizeKeepingContent(6, 2);
  EXPECT_EQ(b.Width(), 6);
  EXPECT_EQ(b.Pixels8(3, 1), 13);
  EXPECT_EQ(b.Pixels8(5, 1), 0);
  EXPECT_EQ(b.ExistingAlphaChannel()->Width(), 6);

  TLuBitmap c(4, 4, lu8g, 0);
  c.SetPixels8(1, 1, 99);
  // The first offset pair is the source position and the second the target, so the pixel at (1, 1)
  // moves to (2, 0).
  c.ResizeKeepingContent(4, 4, false, 1, 1, 2, 0);
  EXPECT_EQ(c.Pixels8(2, 0), 99);

  TLuBitmap bw(16, 2, lu1g, 1);
  bw.ResizeKeepingContent(16, 2, false, 1, 0, 0, 0);
  EXPECT_FALSE(bw.Pixels1g(0, 0));  // offsets on 1-bit rows copy nothing
}

TEST(Bitmap, ResizePlacesPictureByAlignment)
{
  TLuBitmap b(2, 2, lu24RGB, 0x0000FF);
  // Alignment 1 centres across and 2 puts the picture at the bottom: (4 - 2) / 2 = 1 and 4 - 2 =
  // 2, so it covers columns 1 to 2 and rows 2 to 3. The new area gets alpha 100, which creates a
  // channel in which the old picture stays opaque.
  b.Resize(4, 4, clWhite, 100, 1, 2);
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Pixels24RGB(1, 2), (LuRGB(255, 0, 0)));
  EXPECT_EQ(b.Pixels24RGB(2, 3), (LuRGB(255, 0, 0)));
  EXPECT_EQ(b.Pixels24RGB(0, 0), (LuRGB(255, 255, 255)));
  ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
  EXPECT_EQ(b.GetAlpha(0, 0), 100);
  EXPECT_EQ(b.GetAlpha(1, 2), 255);
  EXPECT_FALSE(b.ExistingAlphaChannel()->Full());
  // Shrinking picks the source window by the same rule: centre -1 (truncated), bottom -3.
  b.Resize(1, 1, clWhite, 255, 1, 2);
  EXPECT_EQ(b.Pixels24RGB(0, 0), (LuRGB(255, 0, 0)));
  // A negative size throws here, while Allocate answers it with false.
  EXPECT_THROW(b.Resize(-1, 3, clWhite, 255, 0, 0), ELuException);
}

TEST(Bitmap, SetWidthAndHeightKeepContent)
{
  TLuBitmap b(3, 3, lu24RGB, 0x00FF00);
  // The setters keep the old pixels and fill new columns with zero, which is black in this format.
  b.SetWidth(5);
  b.SetHeight(1);
  EXPECT_EQ(b.Width(), 5);
  EXPECT_EQ(b.Height(), 1);
  EXPECT_EQ(b.Pixels24RGB(2, 0), (LuRGB(0, 255, 0)));
  EXPECT_EQ(b.Pixels24RGB(4, 0), (LuRGB(0, 0, 0)));
}

// An emptied bitmap keeps its format; giving it a size again makes a raster, so that a bitmap
// never reports a size it has no pixels for.
TEST(Bitmap, SizeChangesOnAnEmptiedBitmapAllocate)
{
  for (TLuPixelFormat f : {lu24RGB, lu8p, lu1g}) {
    SCOPED_TRACE(LuPixelFormatName(f));
    TLuBitmap b(4, 4, f, 0);
    b.FreeImage(true);
    b.SetWidth(6);  // no height yet: still empty, and consistently so
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Height(), 0);
    // The height completes the size, so this call allocates in the kept format. An indexed image
    // also gets its 256 palette entries back, which FreeImage had dropped.
    b.SetHeight(3);
    ASSERT_FALSE(b.IsEmpty());
    EXPECT_EQ(b.Width(), 6);
    EXPECT_EQ(b.Height(), 3);
    EXPECT_EQ(b.PixelFormat(), f);
    ASSERT_NE(b.Scanline(2), nullptr);
    EXPECT_EQ(b.GetPixelRGB(5, 2), (LuRGB(0, 0, 0)));
    EXPECT_EQ(b.PaletteLength(), f == lu8p ? 256 : 0);
    // A side that is not positive empties it again.
    b.SetWidth(0);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Scanline(0), nullptr);
  }
  // Without a format the size is only recorded; the format then allocates it.
  TLuBitmap n;
  n.SetWidth(5);
  n.SetHeight(2);
  EXPECT_TRUE(n.IsEmpty());
  // Reading a pixel inside the recorded size gives black even though nothing is stored yet.
  EXPECT_EQ(n.GetPixelRGB(4, 1), (LuRGB(0, 0, 0)));
  n.SetPixelFormat(lu8g);
  ASSERT_FALSE(n.IsEmpty());
  EXPECT_EQ(n.Width(), 5);
  EXPECT_EQ(n.Pixels8(4, 1), 0);
}

TEST(Bitmap, CheckFullScansUsedBytesOnly)
{
  TLuBitmap a(5, 3, lu8g, 255);
  EXPECT_TRUE(a.CheckFull());
  // A row holds 5 pixels but is padded to 8 bytes, so index 5 is the first padding byte.
  a.Scanline(1)[5] = 0;  // padding is ignored
  EXPECT_TRUE(a.CheckFull());
  // Changing a pixel clears the flag at once, and the scan then has to reach the same answer from
  // the data.
  a.SetPixels8(4, 2, 254);
  EXPECT_FALSE(a.Full());
  EXPECT_FALSE(a.CheckFull());
}

TEST(Bitmap, CopyRectToClipsAndConvertsGrayToRGB)
{
  TLuBitmap g(4, 4, lu8g, 0);
  g.SetPixels8(0, 0, 200);
  g.SetPixels8(3, 3, 100);
  TLuBitmap d(3, 3, lu32RGB, 0);
  // The target offset of -1 shifts the copy up and left: source (3, 3) lands at (2, 2), while
  // source (0, 0) with its 200 falls outside and is clipped.
  g.CopyRectTo(&d, 0, 0, -1, -1, 4, 4);
  EXPECT_EQ(d.Pixels32RGB(2, 2), (LuRGBA(100, 100, 100, 0)));  // fourth byte untouched
  EXPECT_EQ(d.Pixels32RGB(0, 0), (LuRGBA(0, 0, 0, 0)));
  TLuBitmap other(3, 3, lu16g);
  EXPECT_NO_THROW(g.CopyRectTo(&other, 0, 0, 0, 0, 3, 3));  // unsupported pair: diagnostic only
  EXPECT_THROW(g.CopyRectTo(nullptr, 0, 0, 0, 0, 1, 1), ELuException);
}

TEST(Bitmap, ResampleNearestAndLinear)
{
  TLuBitmap b(8, 8, lu8g, 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) b.SetPixels8(x, y, uint8_t(x % 2 ? 200 : 0));
  TLuBitmap n;
  // Halving the width with the nearest filter picks single columns, so the stripes turn into one
  // flat value instead of a mix.
  LuResampleBitmap(b, n, 4, 4, rfNearest);
  EXPECT_EQ(n.Pixels8(1, 1), 0);  // column 2: nearest keeps the aliasing
  b.Resample(2, 2, rfFastLinear);
  EXPECT_EQ(b.Width(), 2);
  // Stripes of 0 and 200 average to 100; the tolerance of 8 leaves room for the filter's weights
  // at the edges.
  EXPECT_NEAR(b.Pixels8(0, 0), 100, 8);  // the filter averages the stripes away
  EXPECT_NEAR(b.Pixels8(1, 1), 100, 8);
  // A single-colour image must keep its exact colour at any size, enlarged across and reduced
  // down, so any error in the sum of the weights would show.
  TLuBitmap flat(7, 5, lu24RGB, 0x336699);
  flat.Resample(13, 2, rfFastLinear);
  EXPECT_EQ(flat.Pixels24RGB(12, 1), (LuRGB(0x99, 0x66, 0x33)));
}

TEST(Bitmap, DibAndWorkBitmaps)
{
  TLuDibbitmap d;
  // This bitmap type refuses 8-bit gray but accepts 24-bit colour. Five pixels take 15 bytes,
  // padded to 16, and red is the third byte of a pixel.
  EXPECT_FALSE(d.Allocate(4, 4, lu8g));
  ASSERT_TRUE(d.Allocate(5, 2, lu24RGB, 0x0000FF));
  EXPECT_EQ(d.RowLen(), 16);
  EXPECT_EQ(d.PixelFormat(), lu24RGB);
  EXPECT_EQ(d.Scanline(0)[2], 255);
  // The size cannot be changed through the setter after allocation, unlike with TLuBitmap.
  EXPECT_THROW(d.SetWidth(3), ELuException);
  TLuWorkBitmap w(3, 2, 32);
  // Three 32-bit pixels fill 12 bytes. A row number past the end gives null.
  EXPECT_EQ(w.RowLen(), 12);
  EXPECT_EQ(w.Scanline(2), nullptr);
  *w.FloatAddress(1, 2) = 1.5f;
  // Column 2 of a float row starts at byte 2 * 4 = 8, so both ways of addressing must meet at the
  // same value.
  EXPECT_EQ(*reinterpret_cast<float*>(w.Scanline(1) + 8), 1.5f);
  // A zero width leaves the work bitmap without rows, and even row 0 is null.
  TLuWorkBitmap none(0, 5, 8);
  EXPECT_EQ(none.Scanline(0), nullptr);
}

}  // namespace
