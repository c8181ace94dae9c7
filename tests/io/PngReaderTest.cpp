/*
 * Encodes small PNG files from a PngFixture, decodes them with DecodePng and compares pixels,
 * alpha, parameters and text lists with values worked out from the fixture. The Decode helper
 * collects the outputs in a Decoded, and each load gets a fresh one so that nothing left from an
 * earlier load can pass for a result. Failure shows in two ways: a damaged or cut file sets the
 * aborted state of the TProgressRec, which becomes ok = false, while an unsuitable destination
 * bitmap raises ELuException.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "io/LuStream.h"
#include "io/png/LuPngReader.h"
#include "io/PngTestUtil.h"
#include "io/IccFixtures.h"

using namespace lumora;
using pngtest::EncodePng;
using pngtest::PngFixture;

namespace {

// All outputs of one load. The png member is also an input: Decode does not reset it, so a test
// can set a starting background colour before the call.
struct Decoded {
  TLuBitmap bitmap;
  TIOParams params;
  TLuPngParams png;
  bool ok = false;
};

// Runs one load from memory. With native set, the reader may keep gray or palette pixels in their
// own format instead of expanding them to 24 bits; with preview set, it stops before the pixels.
// Exceptions pass through to the test.
void Decode(const std::vector<uint8_t>& file, Decoded& d, bool native = false, bool preview = false)
{
  TLuMemoryStream stream(file.data(), int64_t(file.size()));
  d.params.NativePixelFormat = native;
  TProgressRec progress;
  DecodePng(stream, d.bitmap, d.params, d.png, preview, progress);
  // DecodePng's outcome is read from the progress record, so ok must be checked before the pixels
  // are trusted.
  d.ok = !progress.Aborted();
}

// Samples that differ from pixel to pixel and reach both ends of the range.
std::vector<uint16_t> Samples(const PngFixture& s, int paletteSize = 0)
{
  const int ch = pngtest::Channels(s.colorType);
  const uint32_t max = s.depth == 16 ? 65535u : (1u << s.depth) - 1;
  std::vector<uint16_t> v;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      for (int c = 0; c < ch; ++c) {
        // The factor 257 spreads 16-bit values over both bytes. Without it the largest value in a
        // 13 x 7 image would be 12 * 37 + 6 * 101 + 3 * 53 = 1209, and the high byte, which is all
        // that 8-bit output keeps, would hardly change.
        uint32_t value = uint32_t(x * 37 + y * 101 + c * 53) * (s.depth == 16 ? 257u : 1u);
        // Keeps the value within the depth, or within the palette so that no index points past its
        // last entry.
        value %= (paletteSize ? uint32_t(paletteSize) : max + 1);
        // Pins every channel of the first pixel to the largest value, or to the last palette
        // index, so that the upper end is covered at each depth.
        if (x == 0 && y == 0) value = paletteSize ? paletteSize - 1 : max;
        v.push_back(uint16_t(value));
      }
  return v;
}

std::vector<png_color> Palette(int n)
{
  std::vector<png_color> p;
  // Red and blue wrap at 256, but green is 255 - i and differs for each index up to 255, so a
  // wrong index always shows as a wrong colour.
  for (int i = 0; i < n; ++i) p.push_back(png_color{uint8_t(i * 7 + 3), uint8_t(255 - i), uint8_t(i * 13)});
  return p;
}

// One file type and the result expected for it. The format depends on native, whereas the last two
// fields describe the file: samplesPerPixel counts alpha, and palette files report 8 bits whatever
// their index depth.
struct FormatCase {
  int colorType, depth;
  bool native;
  TLuPixelFormat format;
  int bitsPerSample, samplesPerPixel;
};

class PngFormats : public ::testing::TestWithParam<FormatCase> {};

// Every colour type and depth, plain and Adam7: the decoded pixels follow from the stored samples
// (high byte of 16-bit samples, low depths scaled to 8 bits, palette applied), gAMA is not applied
// and interlacing gives the same pixels as the plain file.
TEST_P(PngFormats, PixelsFollowTheStoredSamples)
{
  const FormatCase c = GetParam();
  PngFixture s;
  s.colorType = c.colorType;
  s.depth = c.depth;
  s.gammaFixed = 20000;  // far from any display gamma: a reader applying it would change the pixels
  const bool palette = c.colorType == PNG_COLOR_TYPE_PALETTE;
  // Depth 8 stops at 200 entries instead of 256, so the palette is shorter than the index range;
  // depth 4 gives 16.
  const int paletteSize = palette ? std::min(1 << c.depth, 200) : 0;
  if (palette) s.palette = Palette(paletteSize);
  // Samples reads the colour type and depth from the fixture, so both must be set by now.
  s.samples = Samples(s, paletteSize);
  const int ch = pngtest::Channels(c.colorType);
  const int max = c.depth == 16 ? 65535 : (1 << c.depth) - 1;
  // 16-bit samples keep their high byte, so 65535 gives 255. Lower depths are scaled: 2 at depth 2
  // gives 2 * 255 / 3 = 170, and 5 at depth 4 gives 85. Depth 8 stays unchanged.
  auto to8 = [&](int v) { return c.depth == 16 ? v >> 8 : v * 255 / max; };

  // Both passes encode the same samples, so one set of expected values serves for both.
  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "Adam7" : "plain");
    s.interlaced = interlaced;
    Decoded d;
    Decode(EncodePng(s), d, c.native);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.bitmap.PixelFormat(), c.format);
    EXPECT_EQ(d.png.PNG_IsInterlaced, interlaced);
    EXPECT_EQ(d.params.BitsPerSample, c.bitsPerSample);
    EXPECT_EQ(d.params.SamplesPerPixel, c.samplesPerPixel);
    EXPECT_EQ(d.params.ColorMap.size(), size_t(paletteSize));
    const bool hasAlpha = c.colorType & PNG_COLOR_MASK_ALPHA;
    TLuBitmap* alpha = d.bitmap.ExistingAlphaChannel();
    // The fixture sets no tRNS data, so an alpha channel may exist only where the colour type
    // itself has one.
    ASSERT_EQ(alpha != nullptr, hasAlpha);
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        // Samples are stored row by row with the channels of a pixel side by side; px points at
        // the first of its ch samples.
        const uint16_t* px = &s.samples[(size_t(y) * s.width + x) * ch];
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        // The gray and palette formats are compared with the raw samples: lu8p holds the index,
        // not the colour, and lu16g keeps both bytes. Only the 24-bit case needs the palette or
        // the scaling.
        switch (c.format) {
          case lu1g: ASSERT_EQ(d.bitmap.Pixels1g(x, y), px[0] != 0); break;
          case lu8g:
          case lu8p: ASSERT_EQ(d.bitmap.Pixels8(x, y), px[0]); break;
          case lu16g: ASSERT_EQ(d.bitmap.Pixels16g(x, y), px[0]); break;
          default: {
            TRGB want;
            if (palette) {
              const png_color& p = s.palette[px[0]];
              want = LuRGB(p.red, p.green, p.blue);
            } else if (ch >= 3) {
              want = LuRGB(uint8_t(to8(px[0])), uint8_t(to8(px[1])), uint8_t(to8(px[2])));
            } else {
              const uint8_t g = uint8_t(to8(px[0]));
              want = LuRGB(g, g, g);
            }
            ASSERT_EQ(d.bitmap.Pixels24RGB(x, y), want);
            if (hasAlpha) {
              // Alpha is the last sample of the pixel: px[1] for gray with alpha, px[3] for RGBA.
              ASSERT_EQ(alpha->Pixels8(x, y), to8(px[ch - 1]));
            }
          }
        }
      }
  }
}

// The native flag changes the format for 8-bit and 16-bit gray and for 8-bit palettes. One-bit
// gray is lu1g either way, and 4-bit gray and the lower palette depths become lu24RGB even with
// the flag set.
INSTANTIATE_TEST_SUITE_P(AllTypes, PngFormats,
                         ::testing::Values(FormatCase{PNG_COLOR_TYPE_GRAY, 1, false, lu1g, 1, 1},
                                           FormatCase{PNG_COLOR_TYPE_GRAY, 1, true, lu1g, 1, 1},
                                           FormatCase{PNG_COLOR_TYPE_GRAY, 2, false, lu24RGB, 2, 1},
                                           FormatCase{PNG_COLOR_TYPE_GRAY, 4, true, lu24RGB, 4, 1},
                                           FormatCase{PNG_COLOR_TYPE_GRAY, 8, false, lu24RGB, 8, 1},
                                           FormatCase{PNG_COLOR_TYPE_GRAY, 8, true, lu8g, 8, 1},
                                           FormatCase{PNG_COLOR_TYPE_GRAY, 16, false, lu24RGB, 16, 1},
                                           FormatCase{PNG_COLOR_TYPE_GRAY, 16, true, lu16g, 16, 1},
                                           FormatCase{PNG_COLOR_TYPE_RGB, 8, false, lu24RGB, 8, 3},
                                           FormatCase{PNG_COLOR_TYPE_RGB, 16, true, lu24RGB, 16, 3},
                                           FormatCase{PNG_COLOR_TYPE_PALETTE, 1, false, lu24RGB, 8, 1},
                                           FormatCase{PNG_COLOR_TYPE_PALETTE, 1, true, lu24RGB, 8, 1},
                                           FormatCase{PNG_COLOR_TYPE_PALETTE, 2, false, lu24RGB, 8, 1},
                                           FormatCase{PNG_COLOR_TYPE_PALETTE, 4, true, lu24RGB, 8, 1},
                                           FormatCase{PNG_COLOR_TYPE_PALETTE, 8, false, lu24RGB, 8, 1},
                                           FormatCase{PNG_COLOR_TYPE_PALETTE, 8, true, lu8p, 8, 1},
                                           FormatCase{PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, lu24RGB, 8, 2},
                                           FormatCase{PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, lu24RGB, 16, 2},
                                           FormatCase{PNG_COLOR_TYPE_RGB_ALPHA, 8, true, lu24RGB, 8, 4},
                                           FormatCase{PNG_COLOR_TYPE_RGB_ALPHA, 16, false, lu24RGB, 16, 4}));

TEST(PngReader, OneBitPaletteMapsClearBitsToTheFirstEntryAndSetBitsToTheSecond)
{
  PngFixture s;
  s.colorType = PNG_COLOR_TYPE_PALETTE;
  s.depth = 1;
  s.width = 10;
  s.height = 3;
  s.palette = {png_color{255, 0, 0}, png_color{0, 0, 255}};
  // Every third pixel takes index 1. As 10 is not a multiple of 3, the pattern shifts from row to
  // row: columns 0, 3, 6, 9 in the first and 2, 5, 8 in the second. Nor is it a multiple of 8, so
  // each plain row ends in a partly used byte.
  for (int i = 0; i < 30; ++i) s.samples.push_back(uint16_t(i % 3 == 0));
  for (bool interlaced : {false, true}) {
    s.interlaced = interlaced;
    Decoded d;
    Decode(EncodePng(s), d);
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.bitmap.PixelFormat(), lu24RGB);
    for (int i = 0; i < 30; ++i)
      EXPECT_EQ(d.bitmap.Pixels24RGB(i % 10, i / 10), i % 3 == 0 ? (LuRGB(0, 0, 255)) : (LuRGB(255, 0, 0))) << i;
  }
}

TEST(PngReader, PaletteTransparency)
{
  PngFixture s;
  s.colorType = PNG_COLOR_TYPE_PALETTE;
  s.depth = 8;
  s.width = 4;
  s.height = 1;
  s.palette = Palette(4);
  s.trnsAlpha = {0, 128};  // entries 2 and 3 have no tRNS value
  s.samples = {0, 1, 2, 3};
  const auto file = EncodePng(s);

  // The same file is decoded both ways: the colours are expanded in one bitmap and stay indexes in
  // the other, but the alpha channel must be the same.
  Decoded plain;
  Decode(file, plain);
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.bitmap.PixelFormat(), lu24RGB);
  ASSERT_NE(plain.bitmap.ExistingAlphaChannel(), nullptr);
  Decoded native;
  Decode(file, native, true);
  ASSERT_TRUE(native.ok);
  EXPECT_EQ(native.bitmap.PixelFormat(), lu8p);
  EXPECT_EQ(native.bitmap.GetPaletteColor(1), (LuRGB(s.palette[1].red, s.palette[1].green, s.palette[1].blue)));
  ASSERT_NE(native.bitmap.ExistingAlphaChannel(), nullptr);
  // Palette entries beyond the end of the tRNS list count as opaque.
  const uint8_t want[] = {0, 128, 255, 255};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(plain.bitmap.ExistingAlphaChannel()->Pixels8(x, 0), want[x]) << x;
    EXPECT_EQ(native.bitmap.ExistingAlphaChannel()->Pixels8(x, 0), want[x]) << x;
    EXPECT_EQ(native.bitmap.Pixels8(x, 0), x);
  }
}

TEST(PngReader, RgbTransparencyColourBecomesAlpha)
{
  PngFixture s;
  s.width = 2;
  s.height = 1;
  s.samples = {10, 20, 30, 40, 50, 60};
  // An RGB file has no alpha samples; the channel comes from comparing each pixel with this one
  // colour. The second pixel matches in all three samples and gets 0, the first gets 255.
  s.trnsColor = true;
  s.trnsValue.red = 40;
  s.trnsValue.green = 50;
  s.trnsValue.blue = 60;
  Decoded d;
  Decode(EncodePng(s), d);
  ASSERT_TRUE(d.ok);
  ASSERT_NE(d.bitmap.ExistingAlphaChannel(), nullptr);
  EXPECT_EQ(d.bitmap.ExistingAlphaChannel()->Pixels8(0, 0), 255);
  EXPECT_EQ(d.bitmap.ExistingAlphaChannel()->Pixels8(1, 0), 0);
}

struct ResolutionCase {
  uint32_t ppmX, ppmY;
  int unit;
  int dpiX, dpiY;
};

TEST(PngReader, ResolutionFromPhysInMetresOnly)
{
  // 300 dpi is also the result when the file gives no usable value, whether the unit is unknown or
  // the density is zero. For 11811 pixels per metre, 11811 * 0.0254 = 299.9994, so 300 there
  // depends on rounding; cutting off would give 299.
  const ResolutionCase cases[] = {
      {3780, 11811, PNG_RESOLUTION_METER, 96, 300},  // 3780 ppm = 96.012 dpi
      {3780, 3780, PNG_RESOLUTION_UNKNOWN, 300, 300},
      {0, 0, PNG_RESOLUTION_METER, 300, 300},
  };
  for (const auto& c : cases) {
    PngFixture s;
    s.width = s.height = 1;
    s.samples = {1, 2, 3};
    s.hasPhys = true;
    s.physX = c.ppmX;
    s.physY = c.ppmY;
    s.physUnit = c.unit;
    Decoded d;
    Decode(EncodePng(s), d);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.params.DpiX(), c.dpiX) << c.ppmX << " unit " << c.unit;
    EXPECT_EQ(d.params.DpiY(), c.dpiY) << c.ppmY << " unit " << c.unit;
  }
}

// The stored colour uses the file's own depth. The png_color_16 fields run index, red, green,
// blue, gray, so a gray background sits in the last one and fills all three channels of want.
struct BackgroundCase {
  int colorType, depth;
  png_color_16 stored;
  TRGB want;
};

TEST(PngReader, BackgroundChunkIsConvertedTo8Bits)
{
  const BackgroundCase cases[] = {
      {PNG_COLOR_TYPE_RGB, 8, png_color_16{0, 10, 20, 30, 0}, LuRGB(10, 20, 30)},
      {PNG_COLOR_TYPE_RGB, 16, png_color_16{0, 0x1234, 0x5678, 0x9ABC, 0}, LuRGB(0x12, 0x56, 0x9A)},
      {PNG_COLOR_TYPE_GRAY, 2, png_color_16{0, 0, 0, 0, 2}, LuRGB(170, 170, 170)},  // (2 * 255 + 1) div 3
      {PNG_COLOR_TYPE_GRAY, 8, png_color_16{0, 0, 0, 0, 77}, LuRGB(77, 77, 77)},
  };
  for (const auto& c : cases) {
    PngFixture s;
    s.width = s.height = 1;
    s.colorType = c.colorType;
    s.depth = c.depth;
    // One pixel: three samples for RGB, one for gray.
    s.samples.assign(size_t(pngtest::Channels(c.colorType)), 0);
    s.hasBackground = true;
    s.background = c.stored;
    Decoded d;
    // Differs from every expected colour, so a chunk that was not applied would be noticed.
    d.png.PNG_BackgroundColor = LuRGB(3, 2, 1);
    Decode(EncodePng(s), d);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.png.PNG_BackgroundColor, c.want) << c.colorType << "/" << c.depth;
  }
  // Without bKGD the colour the load started with stays.
  PngFixture s;
  s.width = s.height = 1;
  s.samples = {0, 0, 0};
  Decoded d;
  d.png.PNG_BackgroundColor = LuRGB(3, 2, 1);
  Decode(EncodePng(s), d);
  EXPECT_EQ(d.png.PNG_BackgroundColor, (LuRGB(3, 2, 1)));
}

// A minimal EXIF block: big-endian TIFF header, one directory holding Orientation = 8.
std::vector<uint8_t> ExifOrientation8()
{
  return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Wraps binary data as a text profile: a line with the name, a line with the length, then hex
// digits. The length counts the bytes before conversion, so 28 bytes are announced as 28 and
// written as 56 digits.
std::string RawProfile(const std::string& name, const std::vector<uint8_t>& bytes)
{
  static const char* hex = "0123456789abcdef";
  std::string s = "\n" + name + "\n" + std::string(6, ' ') + std::to_string(bytes.size()) + "\n";
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The high half of the byte comes first: 0x4D becomes 4d.
    s += hex[bytes[i] >> 4];
    s += hex[bytes[i] & 15];
    // Breaks the line after 36 bytes, which is 72 digits.
    if (i % 36 == 35) s += "\n";
  }
  return s + "\n";
}

TEST(PngReader, MetadataChunks)
{
  PngFixture s;
  s.width = s.height = 2;
  s.samples.assign(12, 9);
  // The Title text is Latin-1, so its single byte E9 must come back as the UTF-8 pair C3 A9. The
  // Author text below is UTF-8 already and must not be converted again.
  s.texts = {{"Title", "caf\xe9"}, {"XML:com.adobe.xmp", "<x:xmpmeta/>"}};
  s.ztexts = {{"Comment", std::string(500, 'z')}};
  s.itexts = {{"Author", "\xc3\xa9l\xc3\xa8ve"}};
  s.icc = icctest::IccProfile(300);
  s.exif = ExifOrientation8();
  Decoded d;
  Decode(EncodePng(s), d);
  ASSERT_TRUE(d.ok);

  // libpng's text list, in file order, with Latin-1 turned into UTF-8.
  EXPECT_EQ(d.png.PNG_TextKeywords, (std::vector<std::string>{"Title", "XML:com.adobe.xmp", "Comment", "Author"}));
  // Stops the test here if texts are missing, since the lines below index the list.
  ASSERT_EQ(d.png.PNG_TextContents.size(), 4u);
  EXPECT_EQ(d.png.PNG_TextContents[0], "caf\xc3\xa9");
  EXPECT_EQ(d.png.PNG_TextContents[2], std::string(500, 'z'));
  EXPECT_EQ(d.png.PNG_TextContents[3], "\xc3\xa9l\xc3\xa8ve");
  // The scan's list leaves out the XMP keyword, which fills the XMP packet.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"Title", "caf\xc3\xa9"}, {"Comment", std::string(500, 'z')}, {"Author", "\xc3\xa9l\xc3\xa8ve"}};
  EXPECT_EQ(d.params.TextFields, texts);
  EXPECT_EQ(d.params.XMP_Info, "<x:xmpmeta/>");
  // The profile must arrive byte for byte in both places, the parameters and the bitmap.
  EXPECT_EQ(d.params.InputICCProfile.Data, s.icc);
  EXPECT_EQ(d.bitmap.ColorProfile().Data, s.icc);
  EXPECT_TRUE(d.params.EXIF.HasData);
  EXPECT_EQ(d.params.EXIF.Orientation, 8);
}

// Fifty compressed texts of 1.5 MB each inflate to 75 MB from a file of a few hundred
// kilobytes (a larger such file took gigabytes): the reader's list and libpng's each keep up to
// 64 MB of them, the first ones whole, and the image loads.
TEST(PngReader, CompressedTextsAreBoundedTogether)
{
  PngFixture s;
  s.width = s.height = 1;
  s.samples = {1, 2, 3};
  // 3 * 2^19 = 1572864 bytes. Fifty of them make 78643200, which is over the bound of 67108864
  // checked below, so some texts have to be dropped.
  const size_t each = size_t(3) << 19;
  for (int i = 0; i < 50; ++i) s.itexts.push_back({"Comment" + std::to_string(i), std::string(each, 'z')});
  Decoded d;
  Decode(EncodePng(s), d);
  ASSERT_TRUE(d.ok);
  size_t fields = 0, listed = 0;
  for (const auto& f : d.params.TextFields) fields += f.second.size();
  for (const auto& t : d.png.PNG_TextContents) listed += t.size();
  // The two lists are bounded separately, so each sum is compared with the limit on its own.
  EXPECT_LE(fields, size_t(64) << 20);
  EXPECT_LE(listed, size_t(64) << 20);
  ASSERT_FALSE(d.params.TextFields.empty());
  ASSERT_FALSE(d.png.PNG_TextContents.empty());
  // A text that is kept is not shortened to fit, at least not the first one.
  EXPECT_EQ(d.params.TextFields[0].second.size(), each);
  EXPECT_EQ(d.png.PNG_TextContents[0].size(), each);
  // By bytes alone 42 texts would fit, but libpng's list ends at 32, which come to 48 MB at most.
  EXPECT_EQ(d.png.PNG_TextContents.size(), 32u);
}

TEST(PngReader, RawProfileTextsCarryExifAndXmp)
{
  PngFixture s;
  s.width = s.height = 1;
  s.samples = {1, 2, 3};
  const std::string xmp = "<x:xmpmeta>raw</x:xmpmeta>";
  // Both texts are compressed and hold hex digits, so the reader has to inflate them, recognise
  // the keyword and turn the digits back into bytes before the EXIF and XMP fields can be filled.
  s.ztexts = {{"Raw profile type exif", RawProfile("exif", ExifOrientation8())},
              {"Raw profile type xmp", RawProfile("xmp", std::vector<uint8_t>(xmp.begin(), xmp.end()))}};
  Decoded d;
  Decode(EncodePng(s), d);
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(d.params.EXIF.HasData);
  EXPECT_EQ(d.params.EXIF.Orientation, 8);
  EXPECT_EQ(d.params.XMP_Info, xmp);
  // Profiles taken over as EXIF or XMP must not show up a second time as ordinary texts.
  EXPECT_TRUE(d.params.TextFields.empty());
}

TEST(PngReader, PreviewReadsTheHeaderOnly)
{
  PngFixture s;
  s.colorType = PNG_COLOR_TYPE_PALETTE;
  s.palette = Palette(3);
  // The fixture's own size is 13 x 7; index 2 is the last of the three palette entries.
  s.samples.assign(13 * 7, 2);
  Decoded d;
  Decode(EncodePng(s), d, false, true);
  EXPECT_TRUE(d.ok);
  // No pixels are allocated, yet the size and the palette are known, because both precede the
  // image data in the file.
  EXPECT_TRUE(d.bitmap.IsEmpty());
  EXPECT_EQ(d.params.Width, 13);
  EXPECT_EQ(d.params.Height, 7);
  EXPECT_EQ(d.params.ColorMap.size(), 3u);
}

// A picture whose rows carry little structure, so that the compressed data spans many bytes.
std::vector<uint8_t> NoisyRgb(int w, int h, bool interlaced)
{
  PngFixture s;
  s.width = w;
  s.height = h;
  s.interlaced = interlaced;
  uint32_t seed = 12345;
  for (int i = 0; i < w * h * 3; ++i) {
    // The unsigned product wraps at 32 bits by definition, and the fixed seed gives the same file
    // on every run. The top byte is used because the low bits of such a generator repeat after
    // short periods.
    seed = seed * 1103515245u + 12345u;
    s.samples.push_back(uint16_t(seed >> 24));
  }
  return EncodePng(s);
}

TEST(PngReader, TruncatedFiles)
{
  const auto file = NoisyRgb(128, 128, false);
  // The position of the chunk's length field, so cutting here keeps every earlier chunk whole. Six
  // bytes more leave the length and two letters of the chunk name.
  const size_t iend = pngtest::FindChunk(file, "IEND");
  ASSERT_NE(iend, std::string::npos);
  // Without IEND (whole or in part) every row is there: the load succeeds.
  for (size_t cut : {iend, iend + 6}) {
    Decoded d;
    Decode(std::vector<uint8_t>(file.begin(), file.begin() + long(cut)), d);
    EXPECT_TRUE(d.ok) << cut;
    EXPECT_EQ(d.bitmap.Width(), 128);
  }
  // Cut inside the pixel data: failure, with the rows decoded so far kept.
  Decoded full, cut;
  Decode(file, full);
  Decode(std::vector<uint8_t>(file.begin(), file.begin() + long(file.size() / 2)), cut);
  EXPECT_FALSE(cut.ok);
  // The bitmap has its full height even though the load failed; the rows not reached keep their
  // initial zeros.
  ASSERT_EQ(cut.bitmap.Height(), 128);
  // Counts the leading rows equal to the complete decode and stops at the first that differs. The
  // bound of 128 is tested first, so no row past the end is read.
  int same = 0;
  while (same < 128 && std::memcmp(cut.bitmap.Scanline(same), full.bitmap.Scanline(same), 128 * 3) == 0) ++same;
  EXPECT_GT(same, 40);  // about half the rows, less what the last piece of data held
  // The last row lies far behind the cut and must still be zero.
  EXPECT_EQ(cut.bitmap.Pixels24RGB(0, 127), TRGB{});
}

TEST(PngReader, DamagedInputNeverEscapesTheReader)
{
  // Every prefix and a spread of single-byte corruptions of a small interlaced file: each load
  // ends with a result (the sanitizer build checks the memory accesses).
  const auto file = NoisyRgb(9, 9, true);
  for (size_t n = 0; n < file.size(); n += 3) {
    Decoded d;
    Decode(std::vector<uint8_t>(file.begin(), file.begin() + long(n)), d);
    // Under 60 bytes a load cannot succeed: signature and IHDR already take 33, and the 243 noise
    // samples do not fit in the rest. Longer prefixes may end either way, as a file that lacks
    // only its end chunk loads.
    EXPECT_FALSE(d.ok && n < 60) << n;
  }
  // Starts behind the 8-byte signature, so that the damage reaches the chunks instead of being
  // turned away at once.
  for (size_t i = 8; i < file.size(); i += 5) {
    auto bad = file;
    // XOR with a value other than zero always changes the byte.
    bad[i] ^= 0x5A;
    Decoded d;
    // The outcome is not checked, since a load may survive some changes; the call only has to
    // return without an exception.
    Decode(bad, d);
  }
  Decoded junk;
  // The first four signature bytes are right and the last four wrong, with nothing behind them.
  Decode({0x89, 'P', 'N', 'G', 0, 0, 0, 0}, junk);
  EXPECT_FALSE(junk.ok);
}

TEST(PngReader, RgbaIntoAnAlphaChannelIsRefused)
{
  PngFixture s;
  s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  s.width = s.height = 1;
  s.samples = {1, 2, 3, 4};
  const auto file = EncodePng(s);
  // The destination is itself an alpha channel, while the file brings alpha of its own. Decode
  // always passes an ordinary bitmap, so this test calls DecodePng directly.
  auto alpha = TLuBitmap::CreateAlphaChannel(1, 1, luMemory);
  TIOParams params;
  TLuPngParams png;
  TProgressRec progress;
  TLuMemoryStream stream(file.data(), int64_t(file.size()));
  // The refusal arrives as an exception, not through the progress record as with damaged files.
  EXPECT_THROW(DecodePng(stream, *alpha, params, png, false, progress), ELuException);
}

}  // namespace
