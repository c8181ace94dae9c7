// Damaged and hostile TIFF files: each case is a small file that once loaded wrongly, took far
// more memory than its data justifies, or failed in a way the caller could not see.
#include <gtest/gtest.h>

#include <cstring>

#include "TiffFixtures.h"
#include "TiffLoad.h"
#include "common/LuGlobalSettings.h"
#include "io/LuImageSize.h"
#include "io/LumoraIO.h"
#include "io/tiff/LuTiffCodecs.h"
#include "io/tiff/LuTiffReader.h"

using namespace lumora;
using namespace tifftest;

namespace {

// A memory stream whose reads stop short at a damaged range of bytes (an I/O error part-way
// through a file) and that records the largest single read it was asked for.
class TFaultyStream : public TLuMemoryStream {
public:
  TFaultyStream(const std::vector<uint8_t>& data, int64_t badFrom = INT64_MAX, int64_t badTo = INT64_MAX)
      : TLuMemoryStream(data), fBadFrom(badFrom), fBadTo(badTo)
  {
  }
  int64_t Read(void* buffer, int64_t count) override
  {
    LargestRead = std::max(LargestRead, count);
    const int64_t at = Position();
    if (at < fBadTo && at + count > fBadFrom) count = std::max<int64_t>(0, fBadFrom - at);
    return TLuMemoryStream::Read(buffer, count);
  }
  int64_t LargestRead = 0;

private:
  int64_t fBadFrom, fBadTo;
};

// The reader's native formats unless the setup says otherwise.
std::unique_ptr<Decoded> Decode(TLuStream& s, const std::function<void(TIOParams&)>& setup = {})
{
  return DecodeStream(s, [&](TIOParams& p) {
    p.NativePixelFormat = true;
    if (setup) setup(p);
  });
}

std::unique_ptr<Decoded> Decode(const std::vector<uint8_t>& file, const std::function<void(TIOParams&)>& setup = {})
{
  TLuMemoryStream s(file.data(), int64_t(file.size()));
  return Decode(s, setup);
}

// A grey 8-bit image in 16 x 16 Deflate tiles, two across; Second replaces the second tile's data.
Directory TwoTiles(std::vector<uint8_t> second)
{
  auto d = Image(32, 16, 1, 8, 1, {});
  d.Set(259, kShort, {8});
  d.Set(322, kShort, {16});
  d.Set(323, kShort, {16});
  d.OffsetsTag = 324, d.CountsTag = 325;
  d.Blocks = {EncodeDeflate(std::vector<uint8_t>(256, 77)), std::move(second)};
  return d;
}

}  // namespace

TEST(TiffFaults, DeflateOutputGrowsWithItsData)
{
  // About a hundred bytes that inflate to 64 KB, with a cap of a terabyte: the output must not
  // be reserved up to the cap.
  const auto packed = EncodeDeflate(std::vector<uint8_t>(1 << 16, 5));
  ASSERT_LT(packed.size(), 200u);
  TLuTiffBytes out;
  LuInflate(packed.data(), packed.size(), size_t(1) << 40, out);
  EXPECT_EQ(out.size(), size_t(1) << 16);
  EXPECT_LT(out.capacity(), size_t(1) << 20);

  // The same through the reader: a 4096 x 1024 RGB image of 64-bit samples in one strip whose
  // data holds a single row. The strip would take 96 MB; the load is incomplete, not a 96 MB
  // allocation followed by a success.
  auto d = Image(4096, 1024, 3, 64, 2, {});
  d.Set(339, kShort, {3, 3, 3});
  d.Set(259, kShort, {8});
  d.Blocks = {EncodeDeflate(std::vector<uint8_t>(4096 * 24, 0))};
  const auto r = Decode(Single(d), [](TIOParams& p) { p.NativePixelFormat = false; });
  EXPECT_FALSE(r->Ok);
  EXPECT_TRUE(r->Incomplete);
}

TEST(TiffFaults, TilesAreBoundedAndTheirFailuresReported)
{
  // A 1 x 1 image whose tile is 2^26 x 1 pixels.
  auto huge = Image(1, 1, 1, 8, 1, {});
  huge.Set(322, kLong, {uint64_t(1) << 26});
  huge.Set(323, kLong, {1});
  huge.OffsetsTag = 324, huge.CountsTag = 325;
  huge.Blocks = {{1, 2, 3, 4}};
  EXPECT_FALSE(Decode(Single(huge))->Ok);

  // A zeroed (undecodable) tile: the load fails and keeps the first tile.
  const auto zeroed = Decode(Single(TwoTiles(std::vector<uint8_t>(64, 0))));
  EXPECT_FALSE(zeroed->Ok);
  EXPECT_TRUE(zeroed->Incomplete);
  ASSERT_EQ(zeroed->Bmp.Width(), 32);
  EXPECT_EQ(zeroed->Bmp.Pixels8(3, 3), 77);

  // The good file reads; a single tile past the tile count fails instead of giving a blank image.
  const auto good = Single(TwoTiles(EncodeDeflate(std::vector<uint8_t>(256, 99))));
  const auto whole = Decode(good);
  ASSERT_TRUE(whole->Ok);
  EXPECT_EQ(whole->Bmp.Pixels8(20, 3), 99);
  EXPECT_TRUE(Decode(good, [](TIOParams& p) { p.TIFF_TileToRead = 1; })->Ok);
  EXPECT_FALSE(Decode(good, [](TIOParams& p) { p.TIFF_TileToRead = 2; })->Ok);

  // Tile tags without tile or strip offsets: a failed load, not an exception out of the load.
  auto noOffsets = Image(4, 4, 1, 8, 1, {});
  noOffsets.Set(322, kShort, {16});
  noOffsets.Set(323, kShort, {16});
  noOffsets.Blocks.clear();
  const auto file = Single(noOffsets);
  EXPECT_FALSE(Decode(file)->Ok);
  TLumoraIO io;
  TLuMemoryStream s(file.data(), int64_t(file.size()));
  EXPECT_FALSE(io.LoadStreamOfType(&s, luftTIFF));
}

TEST(TiffFaults, AStripThatCannotBeReadEndsTheLoad)
{
  // Two uncompressed strips of 8 rows; reads fail from the second strip on.
  std::vector<uint8_t> pixels(16 * 16);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i < 128 ? 40 : 200);
  const auto file = Single(Image(16, 16, 1, 8, 1, pixels, 8, 16));
  const auto second = std::search(file.begin(), file.end(), pixels.begin() + 128, pixels.begin() + 144) - file.begin();
  TFaultyStream s(file, int64_t(second) + 5, int64_t(second) + 6);
  const auto r = Decode(s);
  EXPECT_FALSE(r->Ok);
  EXPECT_TRUE(r->Incomplete);
  ASSERT_EQ(r->Bmp.Width(), 16);
  EXPECT_EQ(r->Bmp.Pixels8(0, 7), 40);

  // A compressed strip whose read fails part-way.
  auto d = Image(16, 16, 1, 8, 1, {});
  d.Set(259, kShort, {32773});
  d.Set(278, kShort, {8});
  d.Blocks = {EncodePackBits(std::vector<uint8_t>(128, 40)), EncodePackBits(std::vector<uint8_t>(128, 200))};
  const auto packed = Single(d);
  const auto secondPacked =
      std::search(packed.begin(), packed.end(), d.Blocks[1].begin(), d.Blocks[1].end()) - packed.begin();
  TFaultyStream ps(packed, int64_t(secondPacked) + 1, int64_t(secondPacked) + 2);
  const auto pr = Decode(ps);
  EXPECT_FALSE(pr->Ok);
  EXPECT_TRUE(pr->Incomplete);
}

TEST(TiffFaults, UncompressedStripsAreReadARowAtATime)
{
  // One strip of 1 MB: no single read asks for the whole strip.
  const auto file = Single(Image(1024, 1024, 1, 8, 1, std::vector<uint8_t>(1 << 20, 3)));
  TFaultyStream s(file);
  const auto r = Decode(s);
  ASSERT_TRUE(r->Ok);
  EXPECT_EQ(r->Bmp.Pixels8(1000, 1000), 3);
  EXPECT_LE(s.LargestRead, 65536);
}

TEST(TiffFaults, OddLayoutValuesStayHarmless)
{
  // YCbCr subsampling of 2^31 - 1 (a LONG value): a layout without a converter, not an overflow.
  auto ycc = Image(4, 4, 3, 8, 6, std::vector<uint8_t>(48, 128));
  ycc.Set(530, kLong, {0x7FFFFFFF, 0x7FFFFFFF});
  EXPECT_FALSE(Decode(Single(ycc))->Ok);

  // Fax coding of a multi-sample image.
  auto fax = Image(4, 4, 3, 8, 2, std::vector<uint8_t>(48, 9));
  fax.Set(259, kShort, {4});
  EXPECT_FALSE(Decode(Single(fax))->Ok);
}

TEST(TiffFaults, FloatingPointPredictorUndoesDoubles)
{
  // Grey 64-bit floats 0.25, 0.5, 0.75 with predictor 3 (byte planes, most significant first,
  // bytes differenced), Deflate-compressed, little-endian and big-endian files alike.
  const double values[3] = {0.25, 0.5, 0.75};
  std::vector<uint8_t> planes(24);
  for (int i = 0; i < 3; ++i) {
    uint64_t v;
    std::memcpy(&v, &values[i], 8);
    for (int k = 0; k < 8; ++k) planes[size_t(k * 3 + i)] = uint8_t(v >> (56 - 8 * k));
  }
  for (size_t i = planes.size() - 1; i >= 1; --i) planes[i] = uint8_t(planes[i] - planes[i - 1]);
  for (bool little : {true, false}) {
    auto d = Image(3, 1, 1, 64, 1, {});
    d.Set(339, kShort, {3});
    d.Set(259, kShort, {8});
    d.Set(317, kShort, {3});
    d.Blocks = {EncodeDeflate(planes)};
    const auto r = Decode(Single(d, little), [](TIOParams& p) { p.TIFF_NormalizeFloat = false; });
    ASSERT_TRUE(r->Ok) << little;
    ASSERT_EQ(r->Bmp.PixelFormat(), lu32f);
    for (int x = 0; x < 3; ++x)
      EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(r->Bmp.Scanline(0))[x], float(values[x])) << little << x;
  }
}

TEST(TiffFaults, LargeImagesNeedDataThatCanDescribeThem)
{
  // 8192 x 4096 (above the size of image every file may have) from a few bytes of data: each
  // compression refuses before it allocates, saying why.
  constexpr int kW = 8192, kH = 4096;
  const std::vector<uint8_t> few(64, 0);
  for (int compression : {1, 2, 4, 5, 6, 7, 8, 32773, 32946}) {
    const bool fax = compression >= 2 && compression <= 4;
    auto d = Image(kW, kH, 1, fax ? 1 : 8, fax ? 0 : 1, few);
    d.Set(259, kShort, {uint64_t(compression)});
    const auto r = Decode(Single(d));
    EXPECT_FALSE(r->Ok) << compression;
    EXPECT_EQ(r->Params.LoadRefusal, LuTooLargeForFileRefusal(kW, kH)) << compression;
    EXPECT_TRUE(r->Bmp.IsEmpty()) << compression;
  }

  // A real file at Deflate's best ratio (an all-zero image) is not too large for its data.
  auto zeros = Image(kW, kH, 1, 8, 1, {});
  zeros.Set(259, kShort, {8});
  zeros.Blocks = {EncodeDeflate(std::vector<uint8_t>(size_t(kW) * kH, 0))};
  const auto r = Decode(Single(zeros));
  EXPECT_TRUE(r->Ok) << r->Params.LoadRefusal;
  EXPECT_EQ(r->Bmp.Height(), kH);
}

TEST(TiffFaults, ImagesFollowTheStorageBudget)
{
  // 100 x 100 RGB needs 30000 bytes; with 1000 bytes of memory and 20000 of temporary storage
  // the load is refused with the reason.
  const TLuGlobalSettings saved = LuGlobalSettings();
  const TLuImageBudget budget = LuImageBudget();
  LuGlobalSettings().FileStorageThreshold = 1000;
  LuImageBudget().TemporaryBytes = 20000;
  const auto r = Decode(Single(Image(100, 100, 3, 8, 2, std::vector<uint8_t>(30000, 9))));
  LuGlobalSettings().FileStorageThreshold = saved.FileStorageThreshold;
  LuImageBudget() = budget;
  EXPECT_FALSE(r->Ok);
  EXPECT_NE(r->Params.LoadRefusal.find("too large for memory"), std::string::npos) << r->Params.LoadRefusal;
}
