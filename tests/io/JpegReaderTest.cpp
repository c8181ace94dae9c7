/*
 * Encodes small JPEG files in memory, decodes them with DecodeJpeg and checks pixels, parameters
 * and metadata. A test fills a JpegFixture, EncodeJpeg turns it into bytes, and Decode runs the
 * reader over them into a Decoded. That struct carries data both ways: settings placed in its
 * params or jpeg member before the call steer the reader, and the same members hold the results
 * afterwards. Where a fixture needs its own size, it is set before FillBlocks. The tests for
 * damaged or unusual files edit the encoded bytes or assemble new ones from their segments.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jerror.h>

#include "io/JpegTestUtil.h"
#include "io/LuStream.h"
#include "io/jpeg/LuJpegReader.h"
#include "support/OrientationSource.h"

using namespace lumora;
using jpegtest::EncodeJpeg;
using jpegtest::FillBlocks;
using jpegtest::JpegFixture;

namespace {

struct Decoded {
  TLuBitmap bitmap;
  TIOParams params;
  TLuJpegParams jpeg;
  bool ok = false;
};

// The Native argument overwrites the setting in d.params; the other settings made by the caller
// reach the reader as they are.
void Decode(const std::vector<uint8_t>& file, Decoded& d, bool native = false, const TLuJpegReadOptions& options = {})
{
  TLuMemoryStream stream(file.data(), int64_t(file.size()));
  d.params.NativePixelFormat = native;
  TProgressRec progress;
  DecodeJpeg(stream, d.bitmap, d.params, d.jpeg, progress, options);
  // The reader reports failure by aborting the progress record, so that is what ok is taken from.
  d.ok = !progress.Aborted();
}

// JPEG is lossy even for flat colours, hence a tolerance of 4 levels by default.
bool Near(int a, int b, int tolerance = 4) { return std::abs(a - b) <= tolerance; }
::testing::AssertionResult NearRGB(TRGB got, TRGB want)
{
  if (Near(got.r, want.r) && Near(got.g, want.g) && Near(got.b, want.b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got rgb(" << int(got.r) << "," << int(got.g) << "," << int(got.b)
                                       << ") want rgb(" << int(want.r) << "," << int(want.g) << "," << int(want.b)
                                       << ")";
}

// Colours of the flat test blocks, as red, green, blue.
const std::vector<std::vector<uint8_t>> kRgbBlocks = {{200, 30, 40},  {20, 180, 60}, {30, 50, 220},
                                                      {250, 240, 10}, {90, 90, 90},  {0, 200, 200}};

// An EXIF block ("Exif" marker, little-endian TIFF) with orientation and resolution.
std::vector<uint8_t> ExifBlock(int orientation, uint32_t xNum, uint32_t den, int unit)
{
  std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 4, 0};
  // Low byte first, matching the "II" byte order mark of the header.
  auto put16 = [&](int v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(int(v & 0xFFFF)), put16(int(v >> 16)); };
  auto entry = [&](int tag, int type, uint32_t value) { put16(tag), put16(type), put32(1), put32(value); };
  entry(274, 3, uint32_t(orientation));
  // Resolutions are fractions of 8 bytes and do not fit in an entry, so the entry holds an offset.
  // Counted from the "II", the directory starts at 8 and takes 2 bytes of count, 4 * 12 of entries
  // and 4 of closing zero, which puts the first fraction at 62 and the second at 70.
  entry(282, 5, 62);
  entry(283, 5, 70);
  entry(296, 3, uint32_t(unit));
  put32(0);
  // Both axes get the same fraction, in the place the two offsets point to.
  put32(xNum), put32(den), put32(xNum), put32(den);
  return b;
}

struct ColourCase {
  const char* name;
  // The colour space of the samples handed to the encoder, then the one stored in the file.
  J_COLOR_SPACE input, file;
  bool native;
  TLuPixelFormat format;
  int model, samples;
};

class JpegColourSpaces : public ::testing::TestWithParam<ColourCase> {};

TEST_P(JpegColourSpaces, DecodeToTheirFormatWithTheirColours)
{
  const ColourCase c = GetParam();
  JpegFixture s;
  // Room for three by two blocks of 16 pixels, one for each of the six colours.
  s.width = 48;
  s.height = 32;
  s.input = c.input;
  s.file = c.file;
  std::vector<std::vector<uint8_t>> blocks;
  for (const auto& rgb : kRgbBlocks) {
    if (c.input == JCS_GRAYSCALE)
      blocks.push_back({rgb[0]});
    else if (c.input == JCS_CMYK)  // stored the Adobe way: 255 minus the ink
      blocks.push_back({rgb[0], rgb[1], rgb[2], uint8_t(255 - rgb[0] / 4)});
    else
      blocks.push_back(rgb);
  }
  FillBlocks(s, blocks);
  Decoded d;
  Decode(EncodeJpeg(s), d, c.native);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.bitmap.PixelFormat(), c.format);
  EXPECT_EQ(d.jpeg.JPEG_FileColorModel, c.model);
  EXPECT_EQ(d.params.SamplesPerPixel, c.samples);
  EXPECT_EQ(d.params.BitsPerSample, 8);
  for (size_t i = 0; i < blocks.size(); ++i) {
    // Samples the middle of a block, away from the edges where neighbouring colours blur into each
    // other. Block 4 gives x = 1 * 16 + 8 = 24 and y = 24.
    const int x = int(i % 3) * 16 + 8, y = int(i / 3) * 16 + 8;
    const auto& b = blocks[i];
    SCOPED_TRACE("block " + std::to_string(i));
    switch (c.format) {
      case lu8g: EXPECT_TRUE(Near(d.bitmap.Pixels8(x, y), b[0])); break;
      case luCMYK: {
        const TCMYK k = d.bitmap.PixelsCMYK(x, y);
        EXPECT_TRUE(Near(k.c, b[0]) && Near(k.m, b[1]) && Near(k.y, b[2]) && Near(k.k, b[3]));
        break;
      }
      default: {
        // For the first colour as CMYK, the stored K is 255 - 200 / 4 = 205, so the expected red
        // is 200 * 205 / 255 = 160.
        TRGB want;
        if (c.input == JCS_GRAYSCALE)
          want = LuRGB(b[0], b[0], b[0]);
        else if (c.input == JCS_CMYK)  // red = C x K / 255, and so on
          want = LuRGB(uint8_t(b[0] * b[3] / 255), uint8_t(b[1] * b[3] / 255), uint8_t(b[2] * b[3] / 255));
        else
          want = LuRGB(b[0], b[1], b[2]);
        EXPECT_TRUE(NearRGB(d.bitmap.Pixels24RGB(x, y), want));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Spaces, JpegColourSpaces,
                         ::testing::Values(ColourCase{"grey", JCS_GRAYSCALE, JCS_GRAYSCALE, false, lu24RGB, 1, 1},
                                           ColourCase{"grey native", JCS_GRAYSCALE, JCS_GRAYSCALE, true, lu8g, 1, 1},
                                           ColourCase{"ycbcr", JCS_RGB, JCS_YCbCr, false, lu24RGB, 2, 3},
                                           ColourCase{"rgb native", JCS_RGB, JCS_RGB, true, lu24RGB, 0, 3},
                                           ColourCase{"cmyk", JCS_CMYK, JCS_CMYK, false, lu24RGB, 3, 4},
                                           ColourCase{"cmyk native", JCS_CMYK, JCS_CMYK, true, luCMYK, 3, 4},
                                           ColourCase{"ycck", JCS_CMYK, JCS_YCCK, false, lu24RGB, 4, 4},
                                           ColourCase{"ycck native", JCS_CMYK, JCS_YCCK, true, luCMYK, 4, 4}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // Test names may hold only letters, digits and underscores, so "grey
                           // native" becomes "grey_native".
                           for (char& ch : n)
                             if (ch == ' ') ch = '_';
                           return n;
                         });

TEST(JpegReader, ProgressiveFileDecodesAndIsFlagged)
{
  JpegFixture s;
  FillBlocks(s, kRgbBlocks);
  s.progressive = true;
  Decoded d;
  Decode(EncodeJpeg(s), d);
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(d.jpeg.JPEG_IsProgressive);
  EXPECT_TRUE(NearRGB(d.bitmap.Pixels24RGB(8, 8), LuRGB(200, 30, 40)));
  s.progressive = false;
  // Decodes into the same struct on purpose: the flag is still true from the first file and has to
  // be cleared by the second.
  Decode(EncodeJpeg(s), d);
  EXPECT_FALSE(d.jpeg.JPEG_IsProgressive);
}

struct DensityCase {
  const char* name;
  bool jfif;
  int unit, x, y;
  std::vector<uint8_t> exif;
  int dpiX, dpiY;
};

TEST(JpegReader, ResolutionRules)
{
  // A JFIF density with a unit comes first, then the camera's EXIF resolution, then 300 as the
  // default. Values per centimetre are multiplied by 2.54: 100 gives 254, and 118 gives 299.72,
  // rounded to 300. The fraction 480 / 2 gives 240.
  const DensityCase cases[] = {
      {"aspect 1x1, camera 300 per inch", true, 0, 1, 1, ExifBlock(1, 300, 1, 2), 300, 300},
      {"aspect 1x1, camera 100 per cm", true, 0, 1, 1, ExifBlock(1, 100, 1, 3), 254, 254},
      {"dots per cm 118", true, 2, 118, 118, {}, 300, 300},
      {"density 0x0", true, 1, 0, 0, {}, 300, 300},
      {"72 per inch beats the camera", true, 1, 72, 96, ExifBlock(1, 300, 1, 2), 72, 96},
      {"no JFIF, camera 240", false, 0, 1, 1, ExifBlock(1, 480, 2, 2), 240, 240},
      {"no JFIF, no camera", false, 0, 1, 1, {}, 300, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JpegFixture s;
    FillBlocks(s, kRgbBlocks);
    s.jfif = c.jfif;
    s.densityUnit = c.unit;
    s.xDensity = c.x;
    s.yDensity = c.y;
    if (!c.exif.empty()) s.markers.push_back({JPEG_APP0 + 1, c.exif});
    Decoded d;
    Decode(EncodeJpeg(s), d);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.params.DpiX(), c.dpiX);
    EXPECT_EQ(d.params.DpiY(), c.dpiY);
    EXPECT_EQ(d.params.EXIF.HasData, !c.exif.empty());
  }
}

TEST(JpegReader, ExifOrientationTurnsTheImageUpright)
{
  JpegFixture s;
  s.width = 48;
  s.height = 32;
  FillBlocks(s, kRgbBlocks);
  for (int o : {1, 3, 6, 8}) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    s.markers = {{JPEG_APP0 + 1, ExifBlock(o, 72, 1, 2)}};
    const auto file = EncodeJpeg(s);
    Decoded d;
    // Has to be set before Decode, as the reader turns the pixels while loading.
    d.params.EnableAdjustOrientation = true;
    Decode(file, d);
    ASSERT_TRUE(d.ok);
    // Orientations from 5 up exchange rows and columns, so width and height swap.
    const bool turned = o >= 5;
    ASSERT_EQ(d.bitmap.Width(), turned ? 32 : 48);
    ASSERT_EQ(d.bitmap.Height(), turned ? 48 : 32);
    EXPECT_EQ(d.params.EXIF.Orientation, 1);
    int checked = 0;
    for (int y = 0; y < d.bitmap.Height(); ++y)
      for (int x = 0; x < d.bitmap.Width(); ++x) {
        int sx, sy;
        // Maps a pixel of the upright image back to its position in the stored 48 x 32 one, where
        // the block colours are known.
        SourceOf(o, 48, 32, x, y, sx, sy);
        // Keeps just the pixels that come from the middle of a block. Source (24, 24) belongs to
        // block 1 * 3 + 1 = 4.
        if (sx % 16 != 8 || sy % 16 != 8) continue;
        const auto& b = kRgbBlocks[size_t((sy / 16) * 3 + sx / 16)];
        EXPECT_TRUE(NearRGB(d.bitmap.Pixels24RGB(x, y), LuRGB(b[0], b[1], b[2]))) << x << "," << y;
        ++checked;
      }
    // One hit for each block; without this count, a mapping that reached no block centre would
    // pass unnoticed.
    EXPECT_EQ(checked, 6);

    Decoded kept;
    kept.params.EnableAdjustOrientation = false;
    Decode(file, kept);
    EXPECT_EQ(kept.bitmap.Width(), 48);
    // Pixels that were not turned must keep their orientation value, or a later viewer could not
    // turn them.
    EXPECT_EQ(kept.params.EXIF.Orientation, o);
  }
}

TEST(JpegReader, Scale)
{
  JpegFixture s;
  s.width = 1001;
  s.height = 601;
  FillBlocks(s, kRgbBlocks);
  const auto file = EncodeJpeg(s);
  // Reduced sizes round up: 1001 / 2 gives 501, 601 / 4 gives 151 and 1001 / 8 gives 126. A scale
  // of 4 leads to a reduction by 8, so the setting is not the divisor itself. For the request of
  // 250 x 150, a quarter gives 251 x 151 and still covers it, while an eighth, 126 x 76, would
  // not.
  struct {
    int scale;
    bool requested;
    int rw, rh;
    int applied, w, h;
  } cases[] = {
      {1, false, 0, 0, 1, 1001, 601},      {2, false, 0, 0, 2, 501, 301},  {4, false, 0, 0, 8, 126, 76},
      {0, true, 250, 150, 4, 251, 151},  // largest reduction still covering the requested size
      {0, true, 2000, 2000, 1, 1001, 601}, {0, false, 0, 0, 1, 1001, 601},
  };
  for (const auto& c : cases) {
    Decoded d;
    d.jpeg.JPEG_Scale = c.scale;
    d.params.RequestedSizeEnabled = c.requested;
    d.params.RequestedWidth = c.rw;
    d.params.RequestedHeight = c.rh;
    Decode(file, d);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.jpeg.JPEG_AppliedScale, c.applied) << c.scale << " " << c.rw;
    EXPECT_EQ(d.bitmap.Width(), c.w);
    EXPECT_EQ(d.bitmap.Height(), c.h);
    // Width follows the reduced bitmap, whereas OriginalWidth keeps the size stored in the file.
    EXPECT_EQ(d.params.Width, c.w);
    EXPECT_EQ(d.params.OriginalWidth, 1001);
  }
}

TEST(JpegReader, DataStartsWithin150Bytes)
{
  JpegFixture s;
  FillBlocks(s, kRgbBlocks);
  const auto file = EncodeJpeg(s);
  // The two sides of the limit: after 149 leading bytes the file is still found, after 150 it is
  // not.
  for (int lead : {0, 100, 149, 150}) {
    // The filler is not 0xFF, so no leading byte can pass for the start of a marker.
    std::vector<uint8_t> f(size_t(lead), 0x20);
    f.insert(f.end(), file.begin(), file.end());
    Decoded d;
    Decode(f, d);
    EXPECT_EQ(d.ok, lead < 150) << lead;
    EXPECT_EQ(d.bitmap.IsEmpty(), lead >= 150) << lead;
  }
}

std::vector<uint8_t> IccChunk(int seq, int count, const std::vector<uint8_t>& part)
{
  // The identifier includes its terminating zero; the chunk number, counted from 1, and the total
  // follow it.
  std::vector<uint8_t> d = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(seq), uint8_t(count)};
  d.insert(d.end(), part.begin(), part.end());
  return d;
}

TEST(JpegReader, IccProfileIsJoinedInChunkOrder)
{
  // Different lengths and letters make a wrong order or a lost chunk visible in the joined bytes.
  std::vector<uint8_t> a(100, 'a'), b(80, 'b'), c(60, 'c');
  std::vector<uint8_t> whole = a;
  whole.insert(whole.end(), b.begin(), b.end());
  whole.insert(whole.end(), c.begin(), c.end());
  JpegFixture s;
  FillBlocks(s, kRgbBlocks);
  s.markers = {
      {JPEG_APP0 + 2, IccChunk(2, 3, b)}, {JPEG_APP0 + 2, IccChunk(3, 3, c)}, {JPEG_APP0 + 2, IccChunk(1, 3, a)}};
  Decoded d;
  Decode(EncodeJpeg(s), d);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.params.InputICCProfile.Data, whole);
  EXPECT_EQ(d.bitmap.ColorProfile().Data, whole);

  // A profile with a chunk missing is not kept: its parts would not make a profile.
  s.markers.erase(s.markers.begin());
  // The erased marker held chunk 2, so chunks 3 and 1 remain and both still announce three.
  Decoded partial;
  Decode(EncodeJpeg(s), partial);
  ASSERT_TRUE(partial.ok);
  EXPECT_TRUE(partial.params.InputICCProfile.Data.empty());
}

TEST(JpegReader, MarkersXmpAndIptc)
{
  const std::string xmp = "<x:xmpmeta>q</x:xmpmeta>";
  // std::end of a string literal lies behind its terminating zero, so the zero is copied too; it
  // is part of the identifier and separates it from the XMP text.
  std::vector<uint8_t> app1(std::begin("http://ns.adobe.com/xap/1.0/"), std::end("http://ns.adobe.com/xap/1.0/"));
  app1.insert(app1.end(), xmp.begin(), xmp.end());
  std::vector<uint8_t> app13(std::begin("Photoshop 3.0"), std::end("Photoshop 3.0"));
  // The resource states a length of 3 and is followed by a zero that pads it to an even size. The
  // expected IPTC data ends before that zero.
  const uint8_t resource[] = {'8', 'B', 'I', 'M', 4, 4, 0, 0, 0, 0, 0, 3, 0x1C, 2, 5, 0};
  app13.insert(app13.end(), std::begin(resource), std::end(resource));
  const std::vector<uint8_t> comment = {'h', 'i'};
  JpegFixture s;
  FillBlocks(s, kRgbBlocks);
  s.markers = {{JPEG_COM, comment}, {JPEG_APP0 + 1, app1}, {JPEG_APP0 + 13, app13}};
  Decoded d;
  Decode(EncodeJpeg(s), d);
  ASSERT_TRUE(d.ok);
  // The JFIF APP0 the encoder wrote first is left out; the rest come in file order.
  ASSERT_EQ(d.params.JPEG_MarkerList.size(), 3u);
  EXPECT_EQ(d.params.JPEG_MarkerList[0].Type, JPEG_COM);
  EXPECT_EQ(d.params.JPEG_MarkerList[0].Data, comment);
  EXPECT_EQ(d.params.JPEG_MarkerList[1].Type, JPEG_APP0 + 1);
  EXPECT_EQ(d.params.JPEG_MarkerList[2].Type, JPEG_APP0 + 13);
  EXPECT_EQ(d.params.XMP_Info, xmp);
  EXPECT_EQ(d.params.IPTC_Info, (std::vector<uint8_t>{0x1C, 2, 5}));
  // XMP and EXIF share the APP1 marker, so the reader must tell them apart by the identifier.
  EXPECT_FALSE(d.params.EXIF.HasData);
}

TEST(JpegReader, TruncatedScanDataLoadsWithAWarning)
{
  JpegFixture s;
  s.width = 64;
  s.height = 64;
  // A fixed seed gives the same noise in each run. Noise compresses badly, so most of the file is
  // scan data and a cut at two thirds falls inside it.
  uint32_t seed = 7;
  for (int i = 0; i < 64 * 64 * 3; ++i) {
    seed = seed * 1103515245u + 12345u;
    s.samples.push_back(uint8_t(seed >> 24));
  }
  const auto file = EncodeJpeg(s);
  Decoded full;
  Decode(file, full);
  ASSERT_TRUE(full.ok);
  EXPECT_EQ(full.jpeg.JPEG_WarningCount, 0);

  Decoded cut;
  Decode(std::vector<uint8_t>(file.begin(), file.begin() + long(file.size() * 2 / 3)), cut);
  EXPECT_TRUE(cut.ok);
  EXPECT_GT(cut.jpeg.JPEG_WarningCount, 0);
  // libjpeg warns in one of two ways when the data runs out: the file ended early, or a marker
  // came where data was expected.
  EXPECT_TRUE(cut.jpeg.JPEG_LastWarning == JWRN_JPEG_EOF || cut.jpeg.JPEG_LastWarning == JWRN_HIT_MARKER);
  ASSERT_EQ(cut.bitmap.Height(), 64);
  // The scan is stored from top to bottom, so the first row was complete before the cut and must
  // match the full decode.
  EXPECT_EQ(std::memcmp(cut.bitmap.Scanline(0), full.bitmap.Scanline(0), 64 * 3), 0);

  // Cut inside the headers there is nothing to decode.
  Decoded header;
  Decode(std::vector<uint8_t>(file.begin(), file.begin() + 100), header);
  EXPECT_FALSE(header.ok);
}

TEST(JpegReader, HeaderOnly)
{
  JpegFixture s;
  s.width = 40;
  s.height = 24;
  FillBlocks(s, kRgbBlocks);
  Decoded d;
  TLuJpegReadOptions options;
  options.HeaderOnly = true;
  Decode(EncodeJpeg(s), d, false, options);
  EXPECT_TRUE(d.ok);
  // Stopping after the header leaves the bitmap untouched, while size and sample count are filled
  // in.
  EXPECT_TRUE(d.bitmap.IsEmpty());
  EXPECT_EQ(d.params.Width, 40);
  EXPECT_EQ(d.params.Height, 24);
  EXPECT_EQ(d.params.SamplesPerPixel, 3);
}

// Offset of the first marker of Type in a file, or 0.
size_t FindMarker(const std::vector<uint8_t>& f, uint8_t type)
{
  // Starts behind the two bytes of the start marker, so a result of 0 cannot be mistaken for a
  // real position.
  for (size_t i = 2; i + 1 < f.size(); ++i)
    if (f[i] == 0xFF && f[i + 1] == type) return i;
  return 0;
}

TEST(JpegReader, HighPrecisionAndLosslessFailCleanlyWithoutTheExtendedCodec)
{
  if (LuJpegExtendedAvailable()) GTEST_SKIP() << "this build decodes such files";
  JpegFixture s;
  FillBlocks(s, kRgbBlocks);
  const auto file = EncodeJpeg(s);
  const size_t sof = FindMarker(file, 0xC0);
  ASSERT_NE(sof, 0u);
  auto twelveBit = file;
  // The marker and the segment length take two bytes each, which puts the precision at offset 4.
  twelveBit[sof + 4] = 12;  // the frame's sample precision
  auto lossless = file;
  // 0xC3 marks a lossless frame. The segment's content stays as it was, since the marker alone
  // selects the coding process.
  lossless[sof + 1] = 0xC3;
  for (const auto* f : {&twelveBit, &lossless}) {
    Decoded d;
    Decode(*f, d);
    EXPECT_FALSE(d.ok);
  }
}

// A grey progressive file that claims Side x Side pixels and holds Scans scans without data:
// the first scan header of an encoded 16 x 16 image, then its AC scan headers again and again.
std::vector<uint8_t> ManyEmptyScans(int side, int scans)
{
  JpegFixture s;
  s.width = s.height = 16;
  s.input = s.file = JCS_GRAYSCALE;
  s.progressive = true;
  s.samples.assign(256, 128);
  const auto file = EncodeJpeg(s);
  // Begins with the start marker; the loop below then walks the file segment by segment.
  std::vector<uint8_t> out(file.begin(), file.begin() + 2);
  std::vector<std::vector<uint8_t>> first, ac;
  size_t i = 2;
  while (i + 4 <= file.size() && file[i] == 0xFF && file[i + 1] != 0xD9) {
    const int marker = file[i + 1];
    // The length is stored high byte first and counts its own two bytes but not the marker, so a
    // segment takes 2 + length bytes.
    const size_t length = size_t(file[i + 2]) << 8 | file[i + 3];
    std::vector<uint8_t> segment(file.begin() + long(i), file.begin() + long(i + 2 + length));
    i += 2 + length;
    // With one component the spectral start is byte 7 of a scan header. The loop after it skips
    // the compressed data up to the next real marker: 0xFF followed by 0 is a stuffed data byte,
    // and D0 to D7 are restart markers inside the scan.
    if (marker == 0xDA) {
      (segment[7] == 0 ? first : ac).push_back(segment);  // spectral start 0: a DC scan
      while (i + 1 < file.size() && !(file[i] == 0xFF && file[i + 1] != 0 && (file[i + 1] & 0xF8) != 0xD0)) ++i;
      continue;
    }
    // Height is in bytes 5 and 6 of the frame header and width in 7 and 8, high byte first: 4096
    // is stored as 16, 0.
    if (marker == 0xC2) {
      segment[5] = segment[7] = uint8_t(side >> 8);
      segment[6] = segment[8] = uint8_t(side);
    }
    // Tables found between the scans are copied here as well, so all of them come before the first
    // scan header in the new file.
    out.insert(out.end(), segment.begin(), segment.end());
  }
  out.insert(out.end(), first[0].begin(), first[0].end());
  // Counts from 1 because the DC scan is the first of the requested number; the AC headers are
  // then reused in turn.
  for (int k = 1; k < scans; ++k) out.insert(out.end(), ac[size_t(k) % ac.size()].begin(), ac[size_t(k) % ac.size()].end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// Every scan of a progressive file is a pass over the whole image, so a few kilobytes of scans
// without data over a large image kept the decoder busy for minutes. 4096 x 4096 grey pixels
// are 262144 blocks a scan, and a small file is allowed 64 such scans: 60 decode (the missing
// data as a warning), 70 fail.
TEST(JpegReader, ScansBeyondTheWorkBoundFail)
{
  Decoded within, beyond;
  Decode(ManyEmptyScans(4096, 60), within);
  EXPECT_TRUE(within.ok);
  EXPECT_EQ(within.bitmap.Width(), 4096);
  EXPECT_TRUE(within.params.LoadIncomplete);
  // The limit is 64 * 262144 = 16777216 blocks. 60 scans need 15728640 and stay below it, 70 need
  // 18350080.
  Decode(ManyEmptyScans(4096, 70), beyond);
  EXPECT_FALSE(beyond.ok);
}

TEST(JpegReader, DamagedInputNeverEscapesTheReader)
{
  JpegFixture s;
  s.width = 24;
  s.height = 24;
  s.progressive = true;
  FillBlocks(s, kRgbBlocks);
  // Orientation and profile are included so that damage also reaches the EXIF and ICC parsing and
  // the turning of the pixels.
  s.markers = {{JPEG_APP0 + 1, ExifBlock(6, 72, 1, 2)}, {JPEG_APP0 + 2, IccChunk(1, 1, std::vector<uint8_t>(200, 1))}};
  const auto file = EncodeJpeg(s);
  // The outcome of each decode is left unchecked, because a damaged file may load or fail; what
  // counts is that the reader returns without a crash or an exception.
  for (size_t n = 0; n < file.size(); n += 7) {
    Decoded d;
    d.params.EnableAdjustOrientation = true;
    Decode(std::vector<uint8_t>(file.begin(), file.begin() + long(n)), d);
  }
  // Starting at 2 keeps the start marker intact, so the damage gets past the search for the
  // beginning of the file.
  for (size_t i = 2; i < file.size(); i += 3) {
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(file[i] ^ 0x10)}) {
      auto bad = file;
      bad[i] = v;
      Decoded d;
      d.params.EnableAdjustOrientation = true;
      // The index grows by 3, so its parity alternates and native and converted output take turns.
      Decode(bad, d, (i & 1) != 0);
    }
  }
  Decoded empty;
  Decode({}, empty);
  EXPECT_FALSE(empty.ok);
}

}  // namespace
