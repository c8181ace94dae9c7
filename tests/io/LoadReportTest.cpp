// What a load reports besides its result: images only partly decoded (LoadIncomplete) and the
// reason an image was refused (LoadRefusal), through the component's load frame.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/LuGlobalSettings.h"
#include "image/LuBitmap.h"
#include "io/BmpFixtures.h"
#include "io/GifFixtures.h"
#include "io/JpegTestUtil.h"
#include "io/LuImageSize.h"
#include "io/LumoraIO.h"
#include "io/PngTestUtil.h"

using namespace lumora;
using namespace lumora::test;

namespace {

// A noisy pattern: it compresses poorly, so that a cut file has lost rows, not only an end.
uint8_t Noise(int x, int y, int c) { return uint8_t((x * 73 + y * 151 + c * 29) ^ (x * y + c * 7)); }

std::vector<uint8_t> Bmp(int w, int h)
{
  TBmpImage img{.Width = w, .Height = h};
  for (int y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) row.push_back(Noise(x, y, c));
    AddRow(img.Pixels, row);
  }
  return BuildBmp(img);
}

std::vector<uint8_t> Png(int w, int h)
{
  pngtest::PngFixture f;
  f.width = w;
  f.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) f.samples.push_back(Noise(x, y, c));
  return pngtest::EncodePng(f);
}

std::vector<uint8_t> Jpeg(int w, int h, bool progressive = false)
{
  jpegtest::JpegFixture f;
  f.width = w;
  f.height = h;
  f.progressive = progressive;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) f.samples.push_back(Noise(x, y, c));
  return jpegtest::EncodeJpeg(f);
}

std::vector<uint8_t> Gif(int w, int h)
{
  std::vector<uint8_t> indices;
  for (int i = 0; i < w * h; ++i) indices.push_back(Noise(i % w, i / w, 0));
  std::vector<TRGB> table;
  for (int i = 0; i < 256; ++i) table.push_back(LuRGB(uint8_t(i / 2), uint8_t(255 - i), uint8_t(i)));
  return SimpleGif(w, h, indices, table);
}

std::vector<uint8_t> Cut(std::vector<uint8_t> file, double keep)
{
  file.resize(size_t(double(file.size()) * keep));
  return file;
}

struct TLoad {
  bool Ok = false;
  bool Incomplete = false;
  std::string Refusal;
  int Width = 0;
};

TLoad Load(TLumoraIO& io, const std::vector<uint8_t>& file)
{
  TLuMemoryStream stream(file.data(), int64_t(file.size()));
  TLoad r;
  r.Ok = io.LoadStreamOfType(&stream, 0);
  r.Incomplete = io.Params().LoadIncomplete;
  r.Refusal = io.Params().LoadRefusal;
  r.Width = io.Bitmap()->Width();
  return r;
}

TLoad Load(const std::vector<uint8_t>& file)
{
  TLumoraIO io;
  return Load(io, file);
}

// Storage settings of one test, restored afterwards.
class TStorageScope {
public:
  TStorageScope(int64_t threshold, int64_t temporaryBytes, const std::string& folder = {})
      : fSettings(LuGlobalSettings()), fBudget(LuImageBudget()), fFaults(LuStorageFaults())
  {
    LuGlobalSettings().FileStorageThreshold = threshold;
    if (!folder.empty()) LuGlobalSettings().TempDirectory = folder;
    LuImageBudget().TemporaryBytes = temporaryBytes;
  }
  ~TStorageScope()
  {
    LuGlobalSettings().FileStorageThreshold = fSettings.FileStorageThreshold;
    LuGlobalSettings().TempDirectory = fSettings.TempDirectory;
    LuGlobalSettings().FallBackToFileStorage = fSettings.FallBackToFileStorage;
    LuImageBudget() = fBudget;
    LuStorageFaults() = fFaults;
  }

private:
  TLuGlobalSettings fSettings;
  TLuImageBudget fBudget;
  TLuStorageFaults fFaults;
};

}  // namespace

// Each format cut short: the image keeps what was decoded and says it is incomplete, whether
// the format's load then succeeds (JPEG, GIF) or fails (PNG and BMP cut inside the rows). The
// whole file loads complete, and the next load on the same component clears the flag.
TEST(LoadReport, CutFilesAreReportedIncomplete)
{
  const struct {
    const char* Name;
    std::vector<uint8_t> File;
    double Keep;
    bool LoadsWhenCut;
  } cases[] = {
      {"JPEG cut at 5 %", Jpeg(320, 240), 0.05, true}, {"progressive JPEG cut in half", Jpeg(96, 64, true), 0.5, true},
      {"GIF cut in half", Gif(60, 40), 0.5, true},     {"PNG cut in half", Png(200, 100), 0.5, false},
      {"BMP cut in half", Bmp(60, 40), 0.5, false},
  };
  for (const auto& c : cases) {
    TLumoraIO io;
    const TLoad cut = Load(io, Cut(c.File, c.Keep));
    EXPECT_EQ(cut.Ok, c.LoadsWhenCut) << c.Name;
    EXPECT_TRUE(cut.Incomplete) << c.Name;
    EXPECT_GT(cut.Width, 0) << c.Name;
    EXPECT_TRUE(cut.Refusal.empty()) << c.Name << ": " << cut.Refusal;
    const TLoad whole = Load(io, c.File);
    EXPECT_TRUE(whole.Ok) << c.Name;
    EXPECT_FALSE(whole.Incomplete) << c.Name;
  }
}

// A PNG without its end chunk, or a BMP whose run-length data ends with the last row, lost no
// pixels: complete.
TEST(LoadReport, MissingTrailersAreNotIncomplete)
{
  std::vector<uint8_t> png = Png(20, 10);
  png.resize(png.size() - 12);  // IEND
  const TLoad p = Load(png);
  EXPECT_TRUE(p.Ok);
  EXPECT_FALSE(p.Incomplete);

  // 8-bit run-length, 4 x 2: a run per row and end-of-line codes, without end-of-bitmap.
  TBmpImage rle{.Width = 4, .Height = 2, .Bits = 8, .Compression = 1, .Palette = {LuRGB(3, 2, 1), LuRGB(6, 5, 4)}};
  rle.Pixels = {4, 1, 0, 0, 4, 0};
  const TLoad complete = Load(BuildBmp(rle));
  EXPECT_TRUE(complete.Ok);
  EXPECT_FALSE(complete.Incomplete);
  // The same data stopping after the first row.
  rle.Pixels = {4, 1, 0, 0};
  const TLoad cut = Load(BuildBmp(rle));
  EXPECT_TRUE(cut.Ok);
  EXPECT_TRUE(cut.Incomplete);
}

// The size rule with small budgets: a 100 x 100 true-colour image needs 30000 bytes.
TEST(LoadReport, SizeRuleFollowsTheStorage)
{
  const std::vector<uint8_t> bmp = Bmp(100, 100);
  TLuBitmap expected;
  {
    TStorageScope scope(-1, -1);
    TLumoraIO io(&expected);
    TLuMemoryStream s(bmp.data(), int64_t(bmp.size()));
    ASSERT_TRUE(io.LoadStreamOfType(&s, 0));
  }
  {
    // Above the memory budget the rows go to a temporary file, every pixel exact.
    TStorageScope scope(1000, 1 << 20);
    TLumoraIO io;
    TLuMemoryStream s(bmp.data(), int64_t(bmp.size()));
    ASSERT_TRUE(io.LoadStreamOfType(&s, 0));
    EXPECT_EQ(io.Bitmap()->Location(), luFile);
    for (int y = 0; y < 100; ++y) ASSERT_EQ(std::memcmp(io.Bitmap()->Scanline(y), expected.Scanline(y), 300), 0) << y;
  }
  const struct {
    const char* Name;
    int64_t Threshold, Temporary;
    std::string Folder;
    bool NoMemory;
    std::string Says;
  } refusals[] = {
      {"temporary storage full",
       1000,
       5000,
       {},
       false,
       "the image is too large for memory: 100 x 100 pixels need 29 KB of temporary storage, but only 5 KB are free "
       "in "},
      {"temporary folder not writable", 1000, -1, "/nonexistent/lumora-temp", false,
       "the image is too large for memory: 100 x 100 pixels need 29 KB of temporary storage, but the temporary "
       "folder /nonexistent/lumora-temp is not writable"},
      {"no memory", 1 << 20, -1, {}, true, "not enough memory for the image: 100 x 100 pixels need 29 KB"},
  };
  for (const auto& c : refusals) {
    TStorageScope scope(c.Threshold, c.Temporary, c.Folder);
    if (c.NoMemory) {
      LuStorageFaults() = TLuStorageFaults{true, true};
      LuGlobalSettings().FallBackToFileStorage = false;
    }
    const TLoad r = Load(bmp);
    EXPECT_FALSE(r.Ok) << c.Name;
    EXPECT_EQ(r.Refusal.substr(0, c.Says.size()), c.Says) << c.Name;
  }
}

// Headers announcing more than the side limit or the file's data allows are refused with their
// reason before anything is allocated (a decompression bomb costs no decoding).
TEST(LoadReport, ImpossibleSizesAreRefusedQuicklyWithTheirReason)
{
  // PNG: 6000 x 6000 (36 megapixels) over a few hundred bytes of deflate data.
  std::vector<uint8_t> png = Png(8, 8);
  const size_t ihdr = pngtest::FindChunk(png, "IHDR");
  auto be32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  };
  be32(ihdr + 8, 6000);
  be32(ihdr + 12, 6000);
  const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), &png[ihdr + 4], 17));
  be32(ihdr + 21, crc);

  // JPEG (sequential): an 8 x 8 image whose frame header says 8000 x 8000.
  std::vector<uint8_t> jpeg = Jpeg(8, 8);
  for (size_t i = 0; i + 8 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = jpeg[i + 7] = 8000 >> 8;
      jpeg[i + 6] = jpeg[i + 8] = 8000 & 0xFF;
      break;
    }

  // GIF: a 6000 x 6000 frame with a few codes.
  std::vector<uint8_t> gif = Gif(2, 2);
  for (size_t at : {size_t(6), size_t(13 + 768 + 5)}) {
    gif[at] = gif[at + 2] = 6000 & 0xFF;
    gif[at + 1] = gif[at + 3] = 6000 >> 8;
  }

  // BMP: 253 bytes of 4-bit run-length data declaring 2554 x 18803 pixels.
  TBmpImage rle4{.Width = 2554, .Height = 18803, .Bits = 4, .Compression = 2};
  for (int i = 0; i < 16; ++i) rle4.Palette.push_back(LuRGB(0, 0, uint8_t(i)));
  for (int i = 0; i < 33; ++i) rle4.Pixels.insert(rle4.Pixels.end(), {0, 2, 255, 255});  // deltas
  rle4.Pixels.insert(rle4.Pixels.end(), {0, 1, 0});                                      // end, padding
  const std::vector<uint8_t> bomb = BuildBmp(rle4);

  TBmpImage wide{.Width = (1 << 20) + 1, .Height = 1, .Bits = 8, .Palette = {TRGB{}}};
  wide.Pixels.resize(64);

  const std::string tooLargeForFile = "the image is too large for its file: ";
  const struct {
    const char* Name;
    std::vector<uint8_t> File;
    std::string Says;
  } cases[] = {
      {"PNG", png, tooLargeForFile + "6000 x 6000 pixels are more than the file's data can describe"},
      {"JPEG", jpeg, tooLargeForFile + "8000 x 8000 pixels are more than the file's data can describe"},
      {"GIF", gif, tooLargeForFile + "6000 x 6000 pixels are more than the file's data can describe"},
      {"BMP run-length", bomb, tooLargeForFile + "2554 x 18803 pixels are more than the file's data can describe"},
      {"BMP side", BuildBmp(wide),
       "the image is too large: 1048577 x 1 pixels (the size limit is 1048576 pixels a side)"},
  };
  for (const auto& c : cases) {
    const TLoad r = Load(c.File);
    EXPECT_FALSE(r.Ok) << c.Name;
    EXPECT_EQ(r.Refusal, c.Says) << c.Name;
    EXPECT_EQ(r.Width, 0) << c.Name;
  }
  EXPECT_EQ(bomb.size(), 253u);
}
