// The PNG and JPEG readers inside the component's load frame.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io/JpegTestUtil.h"
#include "io/LumoraIO.h"
#include "io/PngTestUtil.h"

using namespace lumora;

namespace {

// A file in the temporary folder, removed at the end of the test.
class TempFile {
public:
  TempFile(const std::string& suffix, const std::vector<uint8_t>& bytes)
  {
    const char* dir = std::getenv("TMPDIR");
    // Process id and counter keep names apart between parallel test runs and between files of one
    // run. An unset or empty TMPDIR means /tmp.
    fName = std::string(dir && *dir ? dir : "/tmp") + "/lumora_pngjpeg_" + std::to_string(getpid()) + "_" +
            std::to_string(fCounter++) + suffix;
    FILE* f = std::fopen(fName.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  ~TempFile() { std::remove(fName.c_str()); }
  const std::string& Name() const { return fName; }

private:
  std::string fName;
  static inline int fCounter = 0;
};

std::vector<uint8_t> SmallPng(bool background)
{
  pngtest::PngFixture s;
  s.width = 5;
  s.height = 3;
  // 5 x 3 pixels of three samples each.
  s.samples.assign(45, 100);
  if (background) {
    s.hasBackground = true;
    s.background.red = 10;
    s.background.green = 20;
    s.background.blue = 30;
  }
  return pngtest::EncodePng(s);
}

std::vector<uint8_t> SmallJpeg()
{
  jpegtest::JpegFixture s;
  s.width = 16;
  s.height = 8;
  s.samples.assign(16 * 8 * 3, 90);
  return jpegtest::EncodeJpeg(s);
}

TEST(PngJpegLoad, APngNamedLikeAJpegLoadsThroughTheContentProbe)
{
  // The probe can only choose among registered readers, so without both the test would say
  // nothing.
  if (!FormatInfoFor(luftPNG) || !FormatInfoFor(luftJPEG)) GTEST_SKIP() << "PNG and JPEG are not registered readers";
  TempFile file(".jpg", SmallPng(false));
  TLumoraIO io;
  // The second argument lets the content overrule the suffix; the strict load below passes false
  // and is expected to fail on the same file.
  EXPECT_TRUE(io.LoadFromFile(file.Name(), true));
  EXPECT_EQ(io.Params().FileType, luftPNG);
  EXPECT_EQ(io.Bitmap()->Width(), 5);

  TLumoraIO strict;
  EXPECT_FALSE(strict.LoadFromFile(file.Name(), false));
}

TEST(PngJpegLoad, PngFrameHandsTheFileBackgroundToTheComponent)
{
  const auto bytes = SmallPng(true);
  TLumoraIO io;
  io.SetBackground(clWhite);
  TLuMemoryStream stream(bytes.data(), int64_t(bytes.size()));
  ASSERT_TRUE(io.LoadStreamOfType(&stream, luftPNG));
  EXPECT_EQ(io.Params().FileType, luftPNG);
  // Red sits in the lowest byte: 10 + 20 * 256 + 30 * 65536 = 0x1E140A. The shifts bind tighter
  // than the bars.
  EXPECT_EQ(io.Background(), TColor(10 | 20 << 8 | 30 << 16));
  EXPECT_EQ(io.Bitmap()->Height(), 3);

  // Without bKGD the component keeps its colour.
  const auto plain = SmallPng(false);
  TLuMemoryStream second(plain.data(), int64_t(plain.size()));
  // The first load replaced the colour, so it is set again; otherwise a kept colour could not be
  // told from a stale one.
  io.SetBackground(clWhite);
  ASSERT_TRUE(io.LoadStreamOfType(&second, luftPNG));
  EXPECT_EQ(io.Background(), clWhite);
}

std::vector<uint8_t> WithStreamHeader(const std::vector<uint8_t>& jpeg, int32_t length)
{
  std::vector<uint8_t> s = {'J', 'F', 'I', 'F', 0, 0, 0, 0};
  // The length follows the eight tag bytes, lowest byte first, which makes the header 12 bytes
  // long.
  for (int i = 0; i < 4; ++i) s.push_back(uint8_t(uint32_t(length) >> (8 * i)));
  s.insert(s.end(), jpeg.begin(), jpeg.end());
  return s;
}

TEST(PngJpegLoad, JpegStreamHeaderIsConsumedAndTheStreamLeftAfterTheData)
{
  const auto jpeg = SmallJpeg();
  auto bytes = WithStreamHeader(jpeg, int32_t(jpeg.size()));
  // Bytes after the image show that the load ends at 12 + jpeg.size() and does not run to the end
  // of the stream.
  bytes.insert(bytes.end(), {'n', 'e', 'x', 't'});
  TLumoraIO io;
  io.StreamHeaders = true;
  TLuMemoryStream stream(bytes.data(), int64_t(bytes.size()));
  ASSERT_TRUE(io.LoadStreamOfType(&stream, luftJPEG));
  EXPECT_EQ(stream.Position(), int64_t(12 + jpeg.size()));
  EXPECT_EQ(io.Bitmap()->Width(), 16);

  // The header claims one byte more than the stream holds. This is expected to throw, not to
  // return false.
  const auto bad = WithStreamHeader(jpeg, int32_t(jpeg.size() + 1));
  TLuMemoryStream badStream(bad.data(), int64_t(bad.size()));
  EXPECT_THROW(io.LoadStreamOfType(&badStream, luftJPEG), ELuException);
}

}  // namespace
