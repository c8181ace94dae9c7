#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/LuGlobalSettings.h"
#include "image/LuBitmap.h"
#include "image/LuFileBuffer.h"

using namespace lumora;

namespace {

std::vector<std::string> DirEntries(const std::string& dir)
{
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// Open descriptors of this process that point into Dir.
int OpenFilesIn(const std::string& dir)
{
  int n = 0;
  for (const auto& fd : DirEntries("/proc/self/fd")) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + fd;
    const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, size_t(len)).rfind(dir, 0) == 0) ++n;
  }
  return n;
}

// Deterministic bytes over the used part of every row.
void Pattern(TLuBitmap& b, int seed = 0)
{
  const int64_t used = (int64_t(b.Width()) * b.BitCount() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* p = b.Scanline(y);
    for (int64_t i = 0; i < used; ++i) p[i] = uint8_t(y * 31 + i * 7 + seed);
  }
}

// Same geometry and the same used bytes in every row (padding is undefined).
::testing::AssertionResult SameImage(const TLuBitmap& a, const TLuBitmap& b)
{
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return ::testing::AssertionFailure() << "geometry " << a.Width() << "x" << a.Height() << " vs " << b.Width() << "x"
                                         << b.Height();
  const int64_t used = (int64_t(a.Width()) * a.BitCount() + 7) / 8;
  std::vector<uint8_t> row(size_t(used > 0 ? used : 1));
  for (int y = 0; y < a.Height(); ++y) {
    if (used == 0) break;
    std::memcpy(row.data(), a.Scanline(y), size_t(used));  // a's row buffer may be reused by b
    if (std::memcmp(row.data(), b.Scanline(y), size_t(used)) != 0)
      return ::testing::AssertionFailure() << "row " << y << " differs";
  }
  return ::testing::AssertionSuccess();
}

// Each test gets its own temporary folder and leaves the global settings as it found them.
class Storage : public ::testing::Test {
protected:
  void SetUp() override
  {
    fSaved = LuGlobalSettings();
    char tmpl[] = "/tmp/lustoreXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fDir = tmpl;
    LuGlobalSettings().TempDirectory = fDir;
  }
  void TearDown() override
  {
    LuGlobalSettings() = fSaved;
    LuStorageFaults() = TLuStorageFaults{};
    EXPECT_TRUE(DirEntries(fDir).empty()) << "temporary files left behind";
    rmdir(fDir.c_str());
  }
  static void Threshold(int64_t t) { LuGlobalSettings().FileStorageThreshold = t; }

  TLuGlobalSettings fSaved;
  std::string fDir;
};

TEST_F(Storage, SizeRuleSplitsAtThresholdAndFileIsTemporary)
{
  // 10 x 10 lu24RGB: RowLen 32, 320 bytes.
  Threshold(320);
  TLuBitmap mem(10, 10, lu24RGB);
  EXPECT_EQ(mem.Location(), luMemory);
  EXPECT_TRUE(mem.HasStableRows());
  EXPECT_EQ(mem.FileBuffer(), nullptr);
  {
    Threshold(319);
    TLuBitmap file(10, 10, lu24RGB);
    EXPECT_EQ(file.Location(), luFile);
    EXPECT_FALSE(file.HasStableRows());
    ASSERT_NE(file.FileBuffer(), nullptr);
    EXPECT_EQ(file.FileBuffer()->Size(), 320);
    EXPECT_TRUE(std::regex_match(file.FileBuffer()->FileName(), std::regex(fDir + "/IMG-[0-9A-F]{8}\\.tmp")))
        << file.FileBuffer()->FileName();
    // The name is gone from the folder at once; the open file lives until the bitmap frees it.
    EXPECT_TRUE(DirEntries(fDir).empty());
    EXPECT_EQ(OpenFilesIn(fDir), 1);
    // Re-allocating at a size below the threshold moves the raster back into memory.
    ASSERT_TRUE(file.Allocate(5, 5, lu8g));
    EXPECT_EQ(file.Location(), luMemory);
    EXPECT_EQ(OpenFilesIn(fDir), 0);
    ASSERT_TRUE(file.Allocate(20, 20, lu8g));
    EXPECT_EQ(file.Location(), luFile);
    EXPECT_EQ(OpenFilesIn(fDir), 1);
  }
  EXPECT_EQ(OpenFilesIn(fDir), 0);
}

TEST_F(Storage, FileRowsAreWrittenBackByAccess)
{
  Threshold(0);
  for (bool orientation : {false, true}) {
    TLuBitmap b;
    b.SetOrientation(orientation);
    ASSERT_TRUE(b.Allocate(7, 9, lu24RGB, 0));
    ASSERT_EQ(b.Location(), luFile);
    std::memset(b.Scanline(5), 0xAB, 21);
    b.Scanline(6);
    EXPECT_EQ(b.Scanline(5)[20], 0xAB);

    // Read-only rows are not written back; write-only rows are not read.
    b.SetAccess(luaRead);
    std::memset(b.Scanline(2), 0x11, 21);
    b.Scanline(3);
    b.SetAccess(luaWrite);
    EXPECT_EQ(b.Scanline(5)[0], 0);
    b.Scanline(5)[0] = 0x22;
    b.SetAccess(luaRead | luaWrite);
    EXPECT_EQ(b.Scanline(2)[0], 0);
    EXPECT_EQ(b.Scanline(5)[0], 0x22);
    EXPECT_EQ(b.Scanline(5)[1], 0);  // the write-only row replaced the whole row

    // Row 0 sits at file offset 0 after the orientation flag.
    b.Scanline(0)[0] = 0x5A;
    b.Scanline(1);
    uint8_t first = 0;
    ASSERT_TRUE(b.FileBuffer()->Read(orientation ? 8 * b.RowLen() : 0, &first, 1));
    EXPECT_EQ(first, 0x5A);
    EXPECT_EQ(b.Scanline(-1), nullptr);
    EXPECT_EQ(b.Scanline(9), nullptr);
  }
}

TEST_F(Storage, AcquiredFileRowsStayValidTogether)
{
  Threshold(0);
  TLuBitmap b(6, 4, lu8g, 0);
  ASSERT_EQ(b.Location(), luFile);
  b.Scanline(1)[0] = 7;  // pending in the Scanline buffer while row 1 is acquired
  uint8_t* r1 = b.AcquireScanline(1);
  uint8_t* r2 = b.AcquireScanline(2);
  ASSERT_NE(r1, nullptr);
  ASSERT_NE(r2, nullptr);
  EXPECT_NE(r1, r2);
  EXPECT_EQ(r1[0], 7);
  r1[1] = 1;
  r2[1] = 2;
  b.Scanline(0)[1] = 9;
  b.Scanline(3)[1] = 3;
  EXPECT_EQ(r1[1], 1);
  EXPECT_EQ(r2[1], 2);
  b.ReleaseScanline(2);
  b.ReleaseScanline(1);
  EXPECT_EQ(b.Pixels8(1, 0), 9);
  EXPECT_EQ(b.Pixels8(1, 1), 1);
  EXPECT_EQ(b.Pixels8(1, 2), 2);
  EXPECT_EQ(b.Pixels8(1, 3), 3);
}

// An operation applied to a memory bitmap and to a file bitmap of the same content must give
// the same picture; the file one must still be in a file afterwards.
struct OpCase {
  const char* name;
  TLuPixelFormat format;
  std::function<void(TLuBitmap&)> op;
};

void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

class StorageOps : public Storage, public ::testing::WithParamInterface<OpCase> {};

TEST_P(StorageOps, FileStorageMatchesMemory)
{
  const auto& c = GetParam();
  // Over 65536 pixels so that the row-parallel paths would split rows if they were allowed to.
  auto make = [&](int64_t threshold) {
    Threshold(threshold);
    auto b = std::make_unique<TLuBitmap>(300, 230, c.format);
    Pattern(*b);
    if (c.format == lu8p)
      for (int i = 0; i < 256; ++i) b->SetPaletteColor(i, LuRGB(9, uint8_t(255 - i), uint8_t(i)));
    for (int y = 0; y < b->Height(); y += 7) b->SetAlpha(y % b->Width(), y, uint8_t(y));
    c.op(*b);
    return b;
  };
  auto mem = make(INT64_MAX);
  auto file = make(0);
  EXPECT_EQ(mem->Location(), luMemory);
  EXPECT_EQ(file->Location(), luFile);
  EXPECT_TRUE(SameImage(*mem, *file));
  EXPECT_EQ(mem->PaletteArray().size(), file->PaletteArray().size());
  ASSERT_EQ(mem->HasAlphaChannel(), file->HasAlphaChannel());
  if (mem->HasAlphaChannel()) {
    EXPECT_TRUE(SameImage(*mem->AlphaChannel(), *file->AlphaChannel()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ops, StorageOps,
    ::testing::Values(OpCase{"ToGray", lu24RGB, [](TLuBitmap& b) { b.SetPixelFormat(lu8g); }},
                      OpCase{"To48", lu24RGB, [](TLuBitmap& b) { b.SetPixelFormat(lu48RGB); }},
                      OpCase{"PaletteTo24", lu8p, [](TLuBitmap& b) { b.SetPixelFormat(lu24RGB); }},
                      OpCase{"GrowCentred", lu24RGB, [](TLuBitmap& b) { b.Resize(321, 250, 0x102030, 40, 1, 1); }},
                      OpCase{"ShrinkRightBottom", lu32RGB, [](TLuBitmap& b) { b.Resize(100, 90, 0, 255, 2, 2); }},
                      OpCase{"KeepContent", lu16g, [](TLuBitmap& b) { b.ResizeKeepingContent(150, 300); }},
                      OpCase{"Flip", lu1g, [](TLuBitmap& b) { b.SetOrientation(true); }},
                      OpCase{"Realign", lu24RGB, [](TLuBitmap& b) { b.SetRowAlignment(8); }},
                      OpCase{"Fill", luCMYK, [](TLuBitmap& b) { b.Fill(100, 0x336699); }},
                      OpCase{"Merge", lu24RGB, [](TLuBitmap& b) { b.RemoveAlphaChannel(true, 0x00FF00); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Assign and AssignImage between every pair of storage kinds and orientations keep the picture;
// the wide image makes memory-to-file copies go in several 1 MiB pieces.
TEST_F(Storage, CopiesBetweenStorageKindsKeepThePicture)
{
  for (const auto& [w, h] : {std::pair{37, 29}, std::pair{90000, 7}})
    for (int kinds = 0; kinds < 4; ++kinds)
      for (int orient = 0; orient < 4; ++orient)
        for (bool image : {false, true}) {
          SCOPED_TRACE("kinds " + std::to_string(kinds) + " orient " + std::to_string(orient) +
                       (image ? " AssignImage" : " Assign"));
          Threshold((kinds & 1) ? 0 : INT64_MAX);
          TLuBitmap src;
          src.SetOrientation(orient & 1);
          ASSERT_TRUE(src.Allocate(w, h, lu24RGB));
          Pattern(src, kinds + orient);
          Threshold((kinds & 2) ? 0 : INT64_MAX);
          TLuBitmap dst;
          dst.SetOrientation(orient & 2);
          ASSERT_TRUE(dst.Allocate(5, 5, lu8g));
          if (image)
            dst.AssignImage(&src);
          else
            dst.Assign(&src);
          EXPECT_EQ(dst.Location(), (kinds & 2) ? luFile : luMemory);
          ASSERT_EQ(dst.Width(), w);
          ASSERT_EQ(dst.Height(), h);
          bool same = true;
          for (int y = 0; y < h && same; ++y)
            for (int x = 0; x < w && same; ++x) same = dst.GetPixelRGB(x, y) == src.GetPixelRGB(x, y);
          EXPECT_TRUE(same);
        }
}

TEST_F(Storage, SegmentsThenFileWhenOneBlockFails)
{
  Threshold(INT64_MAX);
  LuStorageFaults().FailSingleBlock = true;
  TLuBitmap seg(50, 41, lu24RGB);
  ASSERT_FALSE(seg.IsEmpty());
  EXPECT_TRUE(seg.IsSegmented());
  EXPECT_EQ(seg.Location(), luMemory);
  EXPECT_TRUE(seg.HasStableRows());
  // Ceil(41 / 4) = 11 rows per segment; physical rows run bottom-up, so rows 40..30 share one.
  EXPECT_EQ(seg.Scanline(39) - seg.Scanline(40), seg.RowLen());
  Pattern(seg, 3);
  TLuBitmap copy;
  LuStorageFaults().FailSingleBlock = false;
  copy.Assign(&seg);
  EXPECT_FALSE(copy.IsSegmented());
  EXPECT_TRUE(SameImage(seg, copy));
  seg.SetPixelFormat(lu8g);
  copy.SetPixelFormat(lu8g);
  EXPECT_TRUE(SameImage(seg, copy));

  // Neither block nor segments: a temporary file when allowed, else a clean failure.
  LuStorageFaults() = TLuStorageFaults{true, true};
  TLuBitmap fallback(20, 20, lu8g, 77);
  EXPECT_EQ(fallback.Location(), luFile);
  EXPECT_EQ(fallback.Pixels8(19, 19), 77);
  LuGlobalSettings().AllowSegmentedMemory = false;
  LuStorageFaults().FailSegments = false;
  TLuBitmap noSegments(20, 20, lu8g);
  EXPECT_EQ(noSegments.Location(), luFile);
  LuGlobalSettings().FallBackToFileStorage = false;
  TLuBitmap none;
  EXPECT_FALSE(none.Allocate(20, 20, lu8g));
  EXPECT_TRUE(none.IsEmpty());

  // Once memory is available again, SetLocation moves the fallback file back and keeps pixels.
  LuStorageFaults() = TLuStorageFaults{};
  fallback.SetLocation(luMemory);
  EXPECT_EQ(fallback.Location(), luMemory);
  EXPECT_EQ(fallback.Pixels8(19, 19), 77);
  // The size rule still decides: asking a small image for a file keeps it in memory.
  fallback.SetLocation(luFile);
  EXPECT_EQ(fallback.Location(), luMemory);
}

TEST_F(Storage, UncreatableFileFallsBackToMemory)
{
  Threshold(0);
  LuGlobalSettings().TempDirectory = fDir + "/missing/folder";
  TLuBitmap b(8, 8, lu8g, 5);
  EXPECT_EQ(b.Location(), luMemory);
  EXPECT_EQ(b.Pixels8(7, 7), 5);
  EXPECT_THROW(TLuFileBuffer("IMG", 10), ELuException);
}

TEST_F(Storage, AssignImageTakesTheBlockOnlyWithinThreshold)
{
  Threshold(INT64_MAX);
  TLuBitmap src(16, 16, lu8g, 9);
  const uint8_t* block = src.Scanline(15);
  TLuBitmap dst;
  dst.AssignImage(&src, true);
  EXPECT_EQ(dst.Scanline(15), block);
  EXPECT_TRUE(src.IsEmpty());

  // The taker's threshold puts this size in a file: the pixels are copied and the source kept.
  TLuBitmap src2(16, 16, lu8g, 9);
  Threshold(100);
  TLuBitmap small;
  small.AssignImage(&src2, true);
  EXPECT_EQ(small.Location(), luFile);
  EXPECT_FALSE(src2.IsEmpty());
  EXPECT_TRUE(SameImage(src2, small));
}

}  // namespace
