#include <gtest/gtest.h>

#include "JpegTestUtil.h"
#include "TiffFixtures.h"
#include "TiffLoad.h"
#include "io/tiff/LuTiffReader.h"

using namespace lumora;
using namespace tifftest;

namespace {

// A 32 x 8 JPEG of one colour, YCbCr with 2 x 2 subsampling.
std::vector<uint8_t> Solid(uint8_t r, uint8_t g, uint8_t b)
{
  jpegtest::JpegFixture f;
  f.width = 32, f.height = 8;
  jpegtest::FillBlocks(f, {{r, g, b}});
  return jpegtest::EncodeJpeg(f);
}

// Position of the start-of-scan marker.
size_t ScanStart(const std::vector<uint8_t>& jpeg)
{
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) return i;
  return jpeg.size();
}

void ExpectColour(const TLuBitmap& b, int x, int y, int r, int g, int bl)
{
  const TRGB c = b.GetPixelRGB(x, y);
  EXPECT_NEAR(c.r, r, 8) << x << "," << y;
  EXPECT_NEAR(c.g, g, 8) << x << "," << y;
  EXPECT_NEAR(c.b, bl, 8) << x << "," << y;
}

Directory OldJpeg(int height)
{
  auto d = Image(32, height, 3, 8, 6, {});
  d.Set(259, kShort, {6});
  d.Set(512, kShort, {1});
  return d;
}

}  // namespace

TEST(TiffOldJpeg, InterchangeBlockServesEveryStrip)
{
  // Strip 0: the start of scan and coded data of the top half; strip 1: coded data only. The
  // interchange block holds the headers up to the scan and is placed after the strips.
  const auto top = Solid(200, 40, 40), bottom = Solid(30, 60, 210);
  const size_t scan = ScanStart(top), scanHeader = 2 + (size_t(top[scan + 2]) << 8 | top[scan + 3]);
  ASSERT_EQ(ScanStart(bottom), scan);
  auto d = OldJpeg(16);
  d.Set(278, kShort, {8});
  d.Blocks = {std::vector<uint8_t>(top.begin() + long(scan), top.end()),
              std::vector<uint8_t>(bottom.begin() + long(scan + scanHeader), bottom.end()),
              std::vector<uint8_t>(top.begin(), top.begin() + long(scan))};
  // The writer places blocks from offset 8 on, each at an even offset; the third block is the
  // interchange block (its entry in the strip tags is never reached: 16 rows fill two strips).
  uint64_t at = 8;
  for (int k = 0; k < 2; ++k) at += (d.Blocks[size_t(k)].size() + 1) & ~size_t(1);
  d.Set(513, kLong, {at});
  d.Set(514, kLong, {d.Blocks[2].size()});
  const auto r = DecodeFile(Single(d));
  ASSERT_TRUE(r->Ok);
  ASSERT_EQ(r->Bmp.Height(), 16);
  ExpectColour(r->Bmp, 5, 2, 200, 40, 40);
  ExpectColour(r->Bmp, 20, 12, 30, 60, 210);
}

TEST(TiffOldJpeg, WholeStreamsAndTablesFromTags)
{
  // The interchange format pointing at a complete stream in the strip, without its length.
  const auto jpeg = Solid(20, 180, 90);
  auto whole = OldJpeg(8);
  whole.Blocks = {jpeg};
  whole.Set(513, kLong, {8});
  const auto w = DecodeFile(Single(whole));
  ASSERT_TRUE(w->Ok);
  ExpectColour(w->Bmp, 10, 4, 20, 180, 90);

  // Coded data alone, with its quantisation and Huffman tables in the table tags (offsets into
  // a second block that holds the tables as the stream's segments carry them).
  std::vector<uint8_t> tables;
  std::vector<uint64_t> q, dc, ac;
  const size_t scan = ScanStart(jpeg);
  const size_t scanHeader = 2 + (size_t(jpeg[scan + 2]) << 8 | jpeg[scan + 3]);
  const std::vector<uint8_t> coded(jpeg.begin() + long(scan + scanHeader), jpeg.end() - 2);
  const uint64_t tablesAt = 8 + ((coded.size() + 1) & ~size_t(1));
  for (size_t i = 2; i + 4 < scan;) {
    const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    const uint8_t marker = jpeg[i + 1];
    for (size_t p = i + 4; p < i + 2 + length;) {
      const uint8_t id = jpeg[p];
      if (marker == 0xDB) {
        q.push_back(tablesAt + tables.size());
        tables.insert(tables.end(), jpeg.begin() + long(p + 1), jpeg.begin() + long(p + 65));
        p += 65;
      } else if (marker == 0xC4) {
        size_t symbols = 0;
        for (int k = 0; k < 16; ++k) symbols += jpeg[p + 1 + size_t(k)];
        ((id >> 4) ? ac : dc).push_back(tablesAt + tables.size());
        tables.insert(tables.end(), jpeg.begin() + long(p + 1), jpeg.begin() + long(p + 17 + symbols));
        p += 17 + symbols;
      } else {
        break;
      }
    }
    i += 2 + length;
  }
  ASSERT_EQ(q.size(), 2u);
  ASSERT_EQ(dc.size(), 2u);
  ASSERT_EQ(ac.size(), 2u);
  auto bare = OldJpeg(8);
  bare.Blocks = {coded, tables};
  bare.Set(519, kLong, {q[0], q[1], q[1]});
  bare.Set(520, kLong, {dc[0], dc[1], dc[1]});
  bare.Set(521, kLong, {ac[0], ac[1], ac[1]});
  const auto b = DecodeFile(Single(bare));
  ASSERT_TRUE(b->Ok);
  ExpectColour(b->Bmp, 10, 4, 20, 180, 90);

  // Damage: tables that point outside the file fail the load.
  auto broken = bare;
  broken.Tags.pop_back();
  broken.Set(521, kLong, {1u << 30, 1u << 30, 1u << 30});
  EXPECT_FALSE(DecodeFile(Single(broken))->Ok);
}
