#include <gtest/gtest.h>

#include <string>

#include "TiffFixtures.h"
#include "TiffLoad.h"
#include "io/tiff/LuTiffCodecs.h"
#include "io/tiff/LuTiffReader.h"

using namespace lumora;
using namespace tifftest;

namespace {

// Packs a string of '0' and '1' (other characters ignored) into bytes, most significant bit
// first, the last byte padded with zeros.
std::vector<uint8_t> Bits(const std::string& s)
{
  std::vector<uint8_t> out;
  int n = 0;
  for (char c : s) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) out.push_back(0);
    if (c == '1') out.back() |= uint8_t(0x80 >> (n % 8));
    ++n;
  }
  return out;
}

// Codes of ITU-T T.4 used below, written out by hand.
const std::string W3 = "1000", B2 = "11", W0 = "00110101", W64 = "11011", Eol = "000000000001";
const std::string Horizontal = "001", V0 = "1", Pass = "0001";

std::unique_ptr<Decoded> LoadFax(int compression, int t4, const std::vector<uint8_t>& data, int width = 8,
                                 int height = 2, bool reverse = false)
{
  auto d = Image(width, height, 1, 1, 0, data);
  d.Set(259, kShort, {uint64_t(compression)});
  if (t4) d.Set(292, kLong, {uint64_t(t4)});
  if (reverse) d.Set(266, kShort, {2});
  return DecodeFile(Single(d));
}

bool Black(const TLuBitmap& b, int x, int y) { return b.GetPixelRGB(x, y).r == 0; }

}  // namespace

TEST(TiffFax, EveryCodingDecodesTheSameRows)
{
  // Two rows of 8 pixels: white 3, black 2, white 3.
  const std::string row1D = W3 + B2 + W3;
  // Against an all-white reference: horizontal (3 white, 2 black), then the end by V0 at b1 = 8.
  // The second row repeats the first: three V0 codes.
  const std::string first2D = Horizontal + W3 + B2 + V0, second2D = V0 + V0 + V0;
  struct Case {
    const char* Name;
    int Compression, T4;
    std::string Data;
    bool Reverse = false;
  };
  auto reversed = [](std::vector<uint8_t> v) {
    for (auto& b : v) b = LuReverseBits(b);
    return v;
  };
  const std::vector<Case> cases = {
      {"Modified Huffman, byte-aligned rows", 2, 0, row1D + "000000" + row1D},
      {"Group 3 one-dimensional", 3, 0, Eol + row1D + Eol + row1D},
      {"Group 3 with fill before byte-aligned EOLs", 3, 4, "0000" + Eol + row1D + "000000" + Eol + row1D},
      {"Group 3 two-dimensional", 3, 1, Eol + "1" + row1D + Eol + "0" + second2D},
      {"Group 4", 4, 0, first2D + second2D},
      {"Group 4, pass mode", 4, 0, first2D + Pass + Horizontal + W0 + B2 + V0},
      {"Group 4, fill order 2", 4, 0, first2D + second2D, true},
  };
  for (const auto& c : cases) {
    auto data = Bits(c.Data);
    if (c.Reverse) data = reversed(data);
    const auto r = LoadFax(c.Compression, c.T4, data, 8, 2, c.Reverse);
    ASSERT_TRUE(r->Ok) << c.Name;
    EXPECT_FALSE(r->Incomplete) << c.Name;
    ASSERT_EQ(r->Bmp.PixelFormat(), lu1g) << c.Name;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 8; ++x) {
        // In the pass-mode case the second row's black run starts at b2 of the first (5).
        const bool passRow = std::string(c.Name).find("pass") != std::string::npos && y == 1;
        const bool black = passRow ? (x >= 5 && x < 7) : (x == 3 || x == 4);
        EXPECT_EQ(Black(r->Bmp, x, y), black) << c.Name << " at " << x << "," << y;
      }
  }
}

TEST(TiffFax, DamageEndsTheStripKeepingItsRows)
{
  const std::string row1D = W3 + B2 + W3;
  // A run far longer than the row stays inside it.
  const auto longRun = LoadFax(2, 0, Bits(W64 + W0 + "000" + row1D));
  ASSERT_TRUE(longRun->Ok);
  for (int x = 0; x < 8; ++x) EXPECT_FALSE(Black(longRun->Bmp, x, 0));
  EXPECT_TRUE(Black(longRun->Bmp, 3, 1));

  // An extension code (uncompressed mode) in the second row of a Group 4 strip, and Group 3
  // data that ends inside the second row: the first row is kept, the load is incomplete.
  for (const auto& [compression, data] :
       {std::pair{4, Bits(Horizontal + W3 + B2 + V0 + "0000001111")}, std::pair{3, Bits(Eol + row1D + Eol + "1")}}) {
    const auto r = LoadFax(compression, 0, data);
    EXPECT_FALSE(r->Ok) << compression;
    EXPECT_TRUE(r->Incomplete) << compression;
    ASSERT_EQ(r->Bmp.Width(), 8);
    EXPECT_TRUE(Black(r->Bmp, 3, 0));
    EXPECT_FALSE(Black(r->Bmp, 2, 0));
  }
}
