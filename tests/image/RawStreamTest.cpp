/*
 * Tests the raw bitmap stream by writing bitmaps to bytes and reading them back, either untouched
 * or after changing chosen bytes. Most tests go through two small helpers: one writes a bitmap
 * into memory, the other loads a byte vector into an existing bitmap. Byte changes rely on fixed
 * header positions, which hold only for a bitmap without a palette, since palette entries sit
 * ahead of the width. The reader has two distinct ways to refuse: it returns false when the magic
 * does not match, and throws once the magic has matched but the rest is unusable.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/LuGlobalSettings.h"
#include "image/LuBitmap.h"
#include "image/LuRawStream.h"

using namespace lumora;

namespace {

// The sink starts empty, so the byte count returned by the writer must equal everything the sink
// collected. Each test that uses this helper checks that as well.
std::vector<uint8_t> Write(const TLuBitmap& b)
{
  TLuMemorySink sink;
  const int64_t n = LuWriteRawBitmap(b, sink);
  EXPECT_EQ(n, int64_t(sink.Data.size()));
  return sink.Data;
}

bool Read(TLuBitmap& b, const std::vector<uint8_t>& data)
{
  TLuMemorySource source(data.data(), data.size());
  return LuReadRawBitmap(b, source);
}

// Overwrites four bytes in place, lowest byte first, whatever the byte order of the host. The
// vector must already reach at + 4; nothing is appended.
void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i) d[at + i] = uint8_t(v >> (8 * i));
}

void Pattern(TLuBitmap& b)
{
  // Rounds the row's bits up to whole bytes: 13 pixels at 1 bit give (13 + 7) / 8 = 2. Row padding
  // beyond that is left untouched. Width is widened first so the product is computed in 64 bits.
  const int64_t used = (int64_t(b.Width()) * b.BitCount() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y)
    for (int64_t i = 0; i < used; ++i) b.Scanline(y)[i] = uint8_t(y * 13 + i * 5 + 1);
}

::testing::AssertionResult SameRows(const TLuBitmap& a, const TLuBitmap& b)
{
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return ::testing::AssertionFailure() << "geometry differs";
  const int64_t used = (int64_t(a.Width()) * a.BitCount() + 7) / 8;
  std::vector<uint8_t> row(static_cast<size_t>(used));
  for (int y = 0; y < a.Height(); ++y) {
    // The row of a is copied out before b is asked for its row, so the comparison does not need
    // a's pointer to outlive the second Scanline call. File-stored bitmaps are compared here too.
    std::memcpy(row.data(), a.Scanline(y), size_t(used));
    if (std::memcmp(row.data(), b.Scanline(y), size_t(used)) != 0)
      return ::testing::AssertionFailure() << "row " << y << " differs";
  }
  return ::testing::AssertionSuccess();
}

// Passes only if reading throws ELuException with exactly this text. Read's result is ignored on
// purpose: true and false both reach ADD_FAILURE, so a quiet "wrong magic" answer does not count
// as detecting corruption.
void ExpectCorrupt(const std::vector<uint8_t>& data)
{
  TLuBitmap b;
  try {
    Read(b, data);
    ADD_FAILURE() << "no exception";
  } catch (const ELuException& e) {
    EXPECT_STREQ(e.what(), "File stream is corrupt");
  }
}

// One row of the parameter table. The name is also the test's suffix, so it must be unique and use
// only characters GoogleTest accepts in names. The setup runs after the pixels are patterned and
// may overwrite them.
struct RoundTripCase {
  const char* name;
  TLuPixelFormat format;
  std::function<void(TLuBitmap&)> setup;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RawRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RawRoundTrip, RestoresPixelsPaletteAlphaAndDisplayFields)
{
  const auto& c = GetParam();
  TLuBitmap src(13, 7, c.format);
  Pattern(src);
  c.setup(src);
  const auto data = Write(src);

  TLuBitmap dst(3, 3, lu8g, 0, 100);  // holds an alpha channel the stream may not have
  ASSERT_TRUE(Read(dst, data));
  EXPECT_TRUE(SameRows(src, dst));
  EXPECT_EQ(dst.RowAlignment(), src.RowAlignment());
  EXPECT_EQ(dst.PaletteArray(), src.PaletteArray());
  EXPECT_EQ(dst.GetPaletteUsed(), src.GetPaletteUsed());
  EXPECT_EQ(dst.Full(), src.Full());
  EXPECT_EQ(dst.GrayDisplayLow(), src.GrayDisplayLow());
  EXPECT_EQ(dst.GrayDisplayHigh(), src.GrayDisplayHigh());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dst.ChannelOffset(i), src.ChannelOffset(i));
  EXPECT_EQ(dst.HasChannelOffsets(), src.HasChannelOffsets());
  EXPECT_EQ(dst.Contrast(), src.Contrast());
  EXPECT_FALSE(dst.Modified());
  // Must be an ASSERT: the alpha loop below reads both bitmaps on the strength of dst alone.
  ASSERT_EQ(dst.HasAlphaChannel(), src.HasAlphaChannel());
  // The stream holds alpha at the image size (an adopted channel is resampled, native alpha
  // becomes a channel); bring the source to that shape for comparing.
  src.SyncAlphaChannel();
  if (dst.HasAlphaChannel()) {
    // Holds for the native-alpha case as well: whatever mode the source used, the reader delivers
    // a separate channel.
    EXPECT_EQ(dst.AlphaMode(), luAlphaSeparate);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(dst.GetAlpha(x, y), src.GetAlpha(x, y)) << x << "," << y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RawRoundTrip,
    ::testing::Values(RoundTripCase{"Gray1", lu1g, [](TLuBitmap&) {}},
                      RoundTripCase{"Palette", lu8p,
                                    [](TLuBitmap& b) {
                                      // The first and third components are bitwise complements, so
                                      // they differ in every entry (0 gives 255 and 0) and
                                      // swapping them in the stream would show.
                                      for (int i = 0; i < 256; ++i)
                                        b.SetPaletteColor(i, LuRGB(uint8_t(~i), 7, uint8_t(i)));
                                      // The used count is set well below the 256 entries, so the
                                      // array and the count have to survive independently of each
                                      // other.
                                      b.SetPaletteUsed(17);
                                    }},
                      RoundTripCase{"LongPalette", lu8p,
                                    [](TLuBitmap& b) { b.SetPaletteArray(TLuArrayOfTRGB(65536, LuRGB(3, 2, 1))); }},
                      RoundTripCase{"Gray16Display", lu16g,
                                    [](TLuBitmap& b) {
                                      b.SetGrayDisplayRange(0.25, 1e9);
                                      b.SetContrast(-40);
                                    }},
                      RoundTripCase{"RGBAlphaChannel", lu24RGB,
                                    [](TLuBitmap& b) {
                                      b.SetAlpha(3, 4, 9);
                                      // The last pixel of the 13 by 7 image, so an alpha raster
                                      // that ends short or is shifted shows up.
                                      b.SetAlpha(12, 6, 0);
                                      b.SetChannelOffset(1, -5);
                                    }},
                      RoundTripCase{"OpaqueAlphaIsKept", lu48RGB, [](TLuBitmap& b) { b.AlphaChannel(); }},
                      RoundTripCase{"NativeAlpha", lu32RGB, [](TLuBitmap& b) { b.SetAlphaMode(luAlphaNative); }},
                      RoundTripCase{"FloatAligned8", lu32f,
                                    [](TLuBitmap& b) {
                                      b.SetRowAlignment(8);
                                      Pattern(b);
                                    }},
                      RoundTripCase{"SmallerAdoptedAlpha", luCIELab,
                                    [](TLuBitmap& b) {
                                      auto a = std::make_unique<TLuBitmap>(4, 2, lu8g, 50);
                                      b.ReplaceAlphaChannel(std::move(a));
                                    }},
                      RoundTripCase{"Full", luCMYK, [](TLuBitmap& b) { b.Fill(-1, 0xFFFFFF); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RawStream, HeaderLayoutAndStandardStreams)
{
  TLuBitmap b(2, 1, lu8p);
  b.SetPaletteArray(TLuArrayOfTRGB{LuRGB(3, 2, 1)});
  const auto data = Write(b);
  // Guards the slices below, which take iterators up to byte 23.
  ASSERT_GE(data.size(), 24u);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 12), "TLuBITMAPRAW");
  // Read as a little-endian number, '*' '5' 0 0 is 0x352A, or 13610, the version the writer emits.
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 12, data.begin() + 16), (std::vector<uint8_t>{'*', '5', 0, 0}));
  // A palette count of 1 in four bytes, then the single colour with its components in the reverse
  // of the LuRGB argument order.
  EXPECT_EQ(std::vector<uint8_t>(data.begin() + 16, data.begin() + 23), (std::vector<uint8_t>{1, 0, 0, 0, 1, 2, 3}));
  // 23 header bytes up to the palette end, 51 more fields, one 4-byte row, the has-alpha byte.
  EXPECT_EQ(data.size(), 23u + 51u + 4u + 1u);

  std::stringstream stream;
  TLuStdSink sink(stream);
  EXPECT_EQ(LuWriteRawBitmap(b, sink), int64_t(data.size()));
  EXPECT_EQ(stream.str(), std::string(data.begin(), data.end()));
  // A stringstream keeps separate read and write positions, so reading starts at the first byte
  // without a rewind.
  TLuStdSource source(stream);
  TLuBitmap back;
  ASSERT_TRUE(LuReadRawBitmap(back, source));
  EXPECT_EQ(back.GetPaletteColor(0), (LuRGB(3, 2, 1)));
}

TEST(RawStream, FileStoredBitmapsRoundTrip)
{
  // A copy, not a reference, so the assignment at the end can put back the values from before the
  // threshold change.
  const auto saved = LuGlobalSettings();
  LuGlobalSettings().FileStorageThreshold = 0;
  TLuBitmap src(40, 30, lu24RGB);
  Pattern(src);
  src.SetAlpha(1, 29, 3);
  ASSERT_EQ(src.Location(), luFile);
  TLuBitmap dst;
  ASSERT_TRUE(Read(dst, Write(src)));
  // The destination began empty; its storage is chosen while reading, when the zero threshold
  // still applies.
  EXPECT_EQ(dst.Location(), luFile);
  EXPECT_TRUE(SameRows(src, dst));
  EXPECT_EQ(dst.GetAlpha(1, 29), 3);
  LuGlobalSettings() = saved;
}

TEST(RawStream, WrongMagicLeavesBitmapUnchanged)
{
  TLuBitmap b(4, 4, lu8g, 42);
  auto data = Write(TLuBitmap(2, 2, lu24RGB));
  data[3] = 'x';
  EXPECT_FALSE(Read(b, data));
  // Five bytes cannot hold the 12-byte magic. That is also answered with false, whereas a stream
  // cut right after a valid magic throws.
  EXPECT_FALSE(Read(b, std::vector<uint8_t>(data.begin(), data.begin() + 5)));
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Pixels8(3, 3), 42);
}

// Version 13609 has 16 bytes where the current layout has 12 for the channel offsets. The test
// builds such a stream by relabelling a current one and inserting four junk bytes in front of the
// offsets. A reader that took the first 12 bytes would return 0xEEEEEEEE for channel 0 instead of
// 11.
TEST(RawStream, OlderVersionUsesLastTwelveOffsetBytes)
{
  TLuBitmap b(3, 2, lu8g);
  b.SetChannelOffset(0, 11);
  b.SetChannelOffset(2, -7);
  auto data = Write(b);
  Put32(data, 12, 13609);
  // Adds up to 50: 16 bytes of magic and version, then the palette count, width, height, format
  // and the fields after them. An empty palette adds nothing.
  const size_t offsets = 16 + 4 + 4 + 4 + 1 + 1 + 4 + 8 + 8;
  data.insert(data.begin() + offsets, {0xEE, 0xEE, 0xEE, 0xEE});
  TLuBitmap back;
  ASSERT_TRUE(Read(back, data));
  EXPECT_EQ(back.ChannelOffset(0), 11);
  EXPECT_EQ(back.ChannelOffset(1), 0);
  EXPECT_EQ(back.ChannelOffset(2), -7);
  EXPECT_TRUE(SameRows(b, back));
}

TEST(RawStream, BadHeadersAndTruncationAreCorrupt)
{
  TLuBitmap b(3, 2, lu8g);
  // Gives the stream an alpha raster, so the cuts below also fall inside the alpha data and not
  // just in the header and pixels.
  b.SetAlpha(0, 0, 1);
  const auto good = Write(b);
  // Every cut after the magic fails cleanly, wherever it falls.
  for (size_t n = 12; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    ExpectCorrupt(std::vector<uint8_t>(good.begin(), good.begin() + n));
  }
  // Each patch replaces one 32-bit header field in a fresh copy of the good stream. The count
  // 65537 is one past the longest palette that round-trips. A height of INT_MAX with 4-byte rows
  // would claim about 8.6 GB from a stream of well under a hundred useful bytes.
  struct Patch {
    size_t at;
    uint32_t value;
  };
  // No palette: width at 20, height at 24, format at 28.
  for (const Patch p : {Patch{16, 65537}, Patch{16, 0xFFFFFFFF}, Patch{20, 0}, Patch{24, uint32_t(-3)},
                        Patch{20, INT_MAX}, Patch{24, INT_MAX}}) {
    SCOPED_TRACE(p.at);
    auto data = good;
    Put32(data, p.at, p.value);
    if (p.at == 20 && p.value == INT_MAX) Put32(data, 24, INT_MAX);  // an absurd raster is refused unallocated
    ExpectCorrupt(data);
  }
  for (uint8_t format : {uint8_t(luNull), uint8_t(LuPixelFormatCount), uint8_t(255)}) {
    auto data = good;
    data[28] = format;
    ExpectCorrupt(data);
  }
}

TEST(RawStream, WritingRefusesEmptyBitmapsAndHugePalettes)
{
  TLuMemorySink sink;
  EXPECT_THROW(LuWriteRawBitmap(TLuBitmap(), sink), ELuException);
  TLuBitmap b(2, 2, lu8p);
  // The bitmap itself accepts 65537 entries; the limit of 65536 belongs to the stream and is
  // enforced by the writer.
  b.SetPaletteArray(TLuArrayOfTRGB(65537));
  try {
    LuWriteRawBitmap(b, sink);
    ADD_FAILURE() << "no exception";
  } catch (const ELuException& e) {
    EXPECT_STREQ(e.what(), "Invalid Source");
  }
  // Both refusals shared this sink, so an empty one shows that the checks come before the first
  // byte is written.
  EXPECT_TRUE(sink.Data.empty());
}

}  // namespace

// Any multiple of 8 bits reads back as a row alignment, but rows of 16- and 32-bit samples must
// start on their sample size: streams whose row length breaks that are read into rows of the
// default alignment, pixel bytes unchanged. Alignments that keep the samples in place are kept.
TEST(RawStream, RowAlignmentsThatWouldMisalignSamplesAreReadIntoAlignedRows)
{
  const struct {
    TLuPixelFormat Format;
    int Width, Alignment, Kept;
  } cases[] = {
      // rows of 3, 5 and 7 bytes
      {lu16g, 1, 24, 32},
      {lu32f, 1, 40, 32},
      {lu48RGB, 1, 56, 32},
      // rows of 10, 12, 6 and 6 bytes, and a byte format
      {lu16g, 3, 40, 40},
      {lu32f, 2, 48, 48},
      {lu48RGB, 1, 8, 8},
      {lu16g, 3, 16, 16},
      {lu24RGB, 1, 24, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(LuPixelFormatName(c.Format)) + " alignment " + std::to_string(c.Alignment));
    constexpr int kHeight = 3;
    TLuBitmap source(c.Width, kHeight, c.Format);
    auto data = Write(source);
    // Without a palette the alignment is the last header field, at bytes 67 to 70, and the rows
    // start at 71. The value is in bits.
    Put32(data, 67, uint32_t(c.Alignment));
    // The stream's rows: its own length, each pixel byte numbered.
    const size_t stored = size_t(LuRowLength(c.Width, LuPixelFormatBits[c.Format], c.Alignment));
    const size_t pixels = size_t(c.Width) * LuPixelFormatBits[c.Format] / 8;
    std::vector<uint8_t> rows(stored * kHeight, 0);
    // At most 8 pixel bytes per row and a step of 16 between rows make every value distinct and
    // nonzero, so bytes taken from the zero padding or from another row cannot pass.
    for (int y = 0; y < kHeight; ++y)
      for (size_t i = 0; i < pixels; ++i) rows[y * stored + i] = uint8_t(y * 16 + i + 1);
    // Swaps the rows for ones of the patched length and leaves the has-alpha byte after them. For
    // lu16g, width 3, alignment 40, three 8-byte rows go out and three 10-byte rows come in.
    data.erase(data.begin() + 71, data.begin() + 71 + long(source.RowLen()) * kHeight);
    data.insert(data.begin() + 71, rows.begin(), rows.end());

    TLuBitmap back;
    ASSERT_TRUE(Read(back, data));
    EXPECT_EQ(back.RowAlignment(), c.Kept);
    const size_t sample = c.Format == lu32f ? 4 : c.Format == lu24RGB ? 1 : 2;
    for (int y = 0; y < kHeight; ++y) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(back.Scanline(y)) % sample, 0u) << "row " << y;
      // Compares pixel bytes only, because the row lengths may differ: a 3-byte stream row of
      // lu16g lands in a 4-byte row.
      EXPECT_EQ(std::memcmp(back.Scanline(y), &rows[y * stored], pixels), 0) << "row " << y;
    }
  }
}
