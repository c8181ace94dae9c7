// A TIFF stream written with a stream header: its offsets count from the start of the stream,
// header included, and the stream is left after the data.
#include <gtest/gtest.h>

#include "TiffFixtures.h"
#include "image/LuBitmap.h"
#include "io/LuStream.h"
#include "io/LumoraIO.h"

using namespace lumora;
using namespace tifftest;

namespace {

TEST(TiffStreamHeader, OffsetsCountFromTheStreamStart)
{
  const std::vector<uint8_t> gray = {10, 20, 30, 40, 50, 60};
  Writer w;
  w.Prefix = 12;
  w.Dirs.push_back(Image(3, 2, 1, 8, 1, gray));
  auto bytes = w.Build();
  const uint32_t length = uint32_t(bytes.size() - 12);
  const uint8_t header[12] = {'T',
                              'I',
                              'F',
                              'F',
                              0,
                              0,
                              0,
                              0,
                              uint8_t(length),
                              uint8_t(length >> 8),
                              uint8_t(length >> 16),
                              uint8_t(length >> 24)};
  std::copy(std::begin(header), std::end(header), bytes.begin());
  bytes.insert(bytes.end(), {'n', 'e', 'x', 't'});

  TLumoraIO io;
  io.StreamHeaders = true;
  TLuMemoryStream stream(bytes.data(), int64_t(bytes.size()));
  ASSERT_TRUE(io.LoadStreamOfType(&stream, luftTIFF));
  const TLuBitmap& b = *io.Bitmap();
  ASSERT_EQ(b.Width(), 3);
  ASSERT_EQ(b.Height(), 2);
  EXPECT_EQ(b.GetPixelRGB(0, 0), (LuRGB(10, 10, 10)));
  EXPECT_EQ(b.GetPixelRGB(2, 1), (LuRGB(60, 60, 60)));
  EXPECT_EQ(stream.Position(), int64_t(bytes.size() - 4));

  // Without the header option the same TIFF data is read from where it starts.
  Writer plain;
  plain.Dirs.push_back(Image(3, 2, 1, 8, 1, gray));
  auto lead = plain.Build();
  lead.insert(lead.begin(), {'x', 'y'});
  TLumoraIO io2;
  TLuMemoryStream s2(lead.data(), int64_t(lead.size()));
  s2.Seek(2, luSeekBegin);
  ASSERT_TRUE(io2.LoadStreamOfType(&s2, luftTIFF));
  EXPECT_EQ(io2.Bitmap()->GetPixelRGB(1, 0), (LuRGB(20, 20, 20)));
}

}  // namespace
