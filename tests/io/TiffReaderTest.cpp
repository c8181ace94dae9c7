#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "JpegTestUtil.h"
#include "TiffFixtures.h"
#include "image/LuBitmap.h"
#include "io/LuFileFormats.h"
#include "io/LumoraIO.h"
#include "io/tiff/LuTiffCodecs.h"
#include "io/tiff/LuTiffReader.h"
#include "io/tiff/LuTiffSamples.h"

using namespace lumora;
using namespace tifftest;

namespace {

struct Loaded {
  bool Ok = false;
  int Count = 0;
  TLuBitmap Bmp;
  TIOParams Params;
};

std::unique_ptr<Loaded> Load(const std::vector<uint8_t>& file, bool native = false,
                             const std::function<void(TIOParams&)>& setup = {})
{
  auto r = std::make_unique<Loaded>();
  r->Params.NativePixelFormat = native;
  if (setup) setup(r->Params);
  TLuMemoryStream s(file.data(), int64_t(file.size()));
  TProgressRec progress;
  DecodeTiff(s, r->Bmp, r->Count, progress, r->Params);
  r->Ok = !progress.Aborted();
  return r;
}

TRGB Px(const TLuBitmap& b, int x, int y) { return b.Pixels24RGB(x, y); }
uint8_t Alpha(TLuBitmap& b, int x, int y)
{
  return b.ExistingAlphaChannel() ? b.ExistingAlphaChannel()->Scanline(y)[x] : 255;
}

std::vector<uint8_t> Le16(std::initializer_list<int> v)
{
  std::vector<uint8_t> b;
  for (int x : v) b.push_back(uint8_t(x)), b.push_back(uint8_t(x >> 8));
  return b;
}

}  // namespace

// ---- sample conversion ----------------------------------------------------------------------

TEST(TiffSamples, GreyDepthsAndPolarity)
{
  // 8-bit white-is-zero: 0 is white in both target formats.
  for (bool native : {false, true}) {
    auto r = Load(Single(Image(2, 1, 1, 8, 0, {0, 200})), native);
    ASSERT_TRUE(r->Ok);
    if (native) {
      ASSERT_EQ(r->Bmp.PixelFormat(), lu8g);
      EXPECT_EQ(r->Bmp.Pixels8(0, 0), 255);
      EXPECT_EQ(r->Bmp.Pixels8(1, 0), 55);
    } else {
      ASSERT_EQ(r->Bmp.PixelFormat(), lu24RGB);
      EXPECT_EQ(Px(r->Bmp, 0, 0), (LuRGB(255, 255, 255)));
      EXPECT_EQ(Px(r->Bmp, 1, 0), (LuRGB(55, 55, 55)));
    }
  }
  // 4-bit: 15 -> 255, 1 -> 17. 3-bit (generic): 7 -> 255, 1 -> 36. 2-bit: 1 -> 85.
  auto g4 = Load(Single(Image(2, 1, 1, 4, 1, {0xF1})), true);
  ASSERT_TRUE(g4->Ok);
  EXPECT_EQ(Px(g4->Bmp, 0, 0).r, 255);
  EXPECT_EQ(Px(g4->Bmp, 1, 0).r, 17);
  auto g3 = Load(Single(Image(2, 1, 1, 3, 1, {0xE4})), true);  // 111 001 00
  ASSERT_TRUE(g3->Ok);
  EXPECT_EQ(Px(g3->Bmp, 0, 0).r, 255);
  EXPECT_EQ(Px(g3->Bmp, 1, 0).r, 36);
  auto g2 = Load(Single(Image(4, 1, 1, 2, 1, {0x1B})), true);  // 0 1 2 3
  ASSERT_TRUE(g2->Ok);
  EXPECT_EQ(Px(g2->Bmp, 1, 0).r, 85);
  EXPECT_EQ(Px(g2->Bmp, 3, 0).r, 255);

  // 16 bits into lu16g and lu24RGB; the 12-bit software keeps 12 significant bits.
  auto g16 = Load(Single(Image(2, 1, 1, 16, 1, Le16({0x1234, 65535}))), true);
  ASSERT_EQ(g16->Bmp.PixelFormat(), lu16g);
  EXPECT_EQ(g16->Bmp.Pixels16g(0, 0), 0x1234);
  auto d = Image(1, 1, 1, 16, 1, Le16({4095}));
  d.Text(305, "Look@Molli v1.1 scanner");
  auto molli = Load(Single(d));
  EXPECT_EQ(Px(molli->Bmp, 0, 0).r, 255);
  // 12-bit: 4095 -> 65520 (two samples in three bytes).
  auto g12 = Load(Single(Image(2, 1, 1, 12, 1, {0xFF, 0xF8, 0x00})), true);
  ASSERT_TRUE(g12->Ok);
  EXPECT_EQ(g12->Bmp.Pixels16g(0, 0), 65520);
  EXPECT_EQ(g12->Bmp.Pixels16g(1, 0), 0x800 * 16);
}

TEST(TiffSamples, BilevelPaletteAndAlpha)
{
  // One-bit black-is-zero into lu1g keeps the bits; photometric 2 uncompressed reads as
  // white-is-zero (inverted).
  auto b1 = Load(Single(Image(8, 1, 1, 1, 1, {0xA5})));
  ASSERT_EQ(b1->Bmp.PixelFormat(), lu1g);
  EXPECT_EQ(b1->Bmp.Scanline(0)[0], 0xA5);
  auto b2 = Load(Single(Image(8, 1, 1, 1, 2, {0xA5})));
  EXPECT_EQ(b2->Bmp.Scanline(0)[0], 0x5A);

  // Palette with a second 8-bit sample: the mask receives 255 minus it.
  auto d = Image(2, 1, 2, 8, 3, {1, 0, 0, 255});
  std::vector<uint64_t> map(3 * 256, 0);
  map[1] = 0xFF00;    // entry 1: red
  map[512] = 0x8000;  // entry 0: blue 128
  d.Set(320, kShort, map);
  auto p = Load(Single(d));
  ASSERT_TRUE(p->Ok);
  EXPECT_EQ(Px(p->Bmp, 0, 0), (LuRGB(255, 0, 0)));
  EXPECT_EQ(Px(p->Bmp, 1, 0), (LuRGB(0, 0, 128)));
  EXPECT_EQ(Alpha(p->Bmp, 0, 0), 255);
  EXPECT_EQ(Alpha(p->Bmp, 1, 0), 0);
  // One-sample palette into lu8p carries the colour map.
  auto d8 = Image(1, 1, 1, 8, 3, {1});
  d8.Set(320, kShort, map);
  auto p8 = Load(Single(d8), true);
  ASSERT_EQ(p8->Bmp.PixelFormat(), lu8p);
  EXPECT_EQ(p8->Bmp.Pixels8(0, 0), 1);
  EXPECT_EQ(p8->Bmp.GetPaletteColor(1), (LuRGB(255, 0, 0)));

  // RGBA, unassociated: alpha is the fourth sample; five samples with associated alpha
  // divide the colours by it.
  auto rgba = Image(1, 1, 4, 8, 2, {10, 20, 30, 40});
  rgba.Set(338, kShort, {2});
  auto a = Load(Single(rgba));
  EXPECT_EQ(Px(a->Bmp, 0, 0), (LuRGB(10, 20, 30)));
  EXPECT_EQ(Alpha(a->Bmp, 0, 0), 40);
  auto pre = Image(1, 1, 5, 8, 2, {50, 25, 100, 128, 9});
  pre.Set(338, kShort, {1, 0});
  auto a5 = Load(Single(pre));
  EXPECT_EQ(Px(a5->Bmp, 0, 0), (LuRGB(99, 49, 199)));
  EXPECT_EQ(Alpha(a5->Bmp, 0, 0), 128);
  // 16-bit RGBA keeps its alpha (high byte of the fourth sample).
  auto r16 = Image(1, 1, 4, 16, 2, Le16({0xFF00, 0x8000, 0x0100, 0x7F00}));
  r16.Set(338, kShort, {2});
  auto a16 = Load(Single(r16));
  EXPECT_EQ(Px(a16->Bmp, 0, 0), (LuRGB(255, 128, 1)));
  EXPECT_EQ(Alpha(a16->Bmp, 0, 0), 0x7F);
}

TEST(TiffSamples, ColourSpaces)
{
  // CMYK without ink is white; in luCMYK it is 255 everywhere.
  auto c = Load(Single(Image(2, 1, 4, 8, 5, {0, 0, 0, 0, 255, 0, 0, 0})));
  EXPECT_EQ(Px(c->Bmp, 0, 0), (LuRGB(255, 255, 255)));
  EXPECT_EQ(Px(c->Bmp, 1, 0), (LuRGB(0, 255, 255)));  // full cyan: no red
  auto cn = Load(Single(Image(1, 1, 4, 8, 5, {0, 0, 0, 0})), true);
  ASSERT_EQ(cn->Bmp.PixelFormat(), luCMYK);
  EXPECT_EQ(cn->Bmp.PixelsCMYK(0, 0), (TCMYK{255, 255, 255, 255}));

  // Floating-point RGB: 1.0 -> 65535 / 255, negative -> 0.
  std::vector<uint8_t> f(12);
  const float v[3] = {1.0f, -2.0f, 1.0f};
  std::memcpy(f.data(), v, 12);
  auto fd = Image(1, 1, 3, 32, 2, f);
  fd.Set(339, kShort, {3, 3, 3});
  auto f48 = Load(Single(fd), true);
  ASSERT_EQ(f48->Bmp.PixelFormat(), lu48RGB);
  EXPECT_EQ(f48->Bmp.Pixels48RGB(0, 0), (TRGB48{65535, 0, 65535}));
  auto f24 = Load(Single(fd));
  EXPECT_EQ(Px(f24->Bmp, 0, 0), (LuRGB(255, 0, 255)));

  // Floating-point grey is stretched to 0..1, unless it already spans it.
  std::vector<uint8_t> g(8);
  const float gv[2] = {2.0f, 4.0f};
  std::memcpy(g.data(), gv, 8);
  auto gd = Image(2, 1, 1, 32, 1, g);
  gd.Set(339, kShort, {3});
  auto gf = Load(Single(gd), true);
  ASSERT_EQ(gf->Bmp.PixelFormat(), lu32f);
  EXPECT_FLOAT_EQ(gf->Bmp.Pixels32f(0, 0), 0.0f);
  EXPECT_FLOAT_EQ(gf->Bmp.Pixels32f(1, 0), 1.0f);
  TLuBitmap unit(2, 1, lu32f);
  unit.SetPixels32f(0, 0, 0.0f);
  unit.SetPixels32f(1, 0, 1.0f);
  EXPECT_FALSE(NormalizeFloatImage(unit));
  // The same in double precision from a big-endian file.
  std::vector<uint8_t> g64;
  for (double dv : {2.0, 4.0}) {
    uint64_t bits;
    std::memcpy(&bits, &dv, 8);
    for (int k = 7; k >= 0; --k) g64.push_back(uint8_t(bits >> (8 * k)));
  }
  auto gd64 = Image(2, 1, 1, 64, 1, g64);
  gd64.Set(339, kShort, {3});
  auto gf64 = Load(Single(gd64, false), true);
  ASSERT_TRUE(gf64->Ok);
  EXPECT_FLOAT_EQ(gf64->Bmp.Pixels32f(1, 0), 1.0f);
  auto g24 = Load(Single(gd));
  ASSERT_EQ(g24->Bmp.PixelFormat(), lu24RGB);
  EXPECT_EQ(Px(g24->Bmp, 1, 0).r, 255);

  // Lab white and black.
  auto lab = Load(Single(Image(2, 1, 3, 8, 8, {255, 0, 0, 0, 0, 0})));
  EXPECT_EQ(Px(lab->Bmp, 0, 0), (LuRGB(255, 255, 255)));
  EXPECT_EQ(Px(lab->Bmp, 1, 0), (LuRGB(0, 0, 0)));

  // YCbCr 2 x 2 of odd size (3 x 3): every pixel comes from its block's luma.
  std::vector<uint8_t> ycc;
  for (int block = 0; block < 4; ++block) {
    const uint8_t y = uint8_t(50 * (block + 1));
    ycc.insert(ycc.end(), {y, y, y, y, 128, 128});
  }
  auto yd = Image(3, 3, 3, 8, 6, ycc);
  yd.Set(530, kShort, {2, 2});
  auto yr = Load(Single(yd));
  ASSERT_TRUE(yr->Ok);
  EXPECT_EQ(Px(yr->Bmp, 0, 0).g, 50);
  EXPECT_EQ(Px(yr->Bmp, 2, 0).g, 100);
  EXPECT_EQ(Px(yr->Bmp, 1, 2).g, 150);
  EXPECT_EQ(Px(yr->Bmp, 2, 2).g, 200);
  EXPECT_EQ(TiffYCbCrToRGB(100, 128, 228), (LuRGB(240, 28, 100)));
}

// ---- reader -----------------------------------------------------------------------------------

TEST(TiffReader, ByteOrdersAndLayoutsReadTheSame)
{
  // 16-bit RGB with a colour map-free layout, 3 x 2, in every header variant.
  std::vector<uint8_t> le, be;
  for (int i = 0; i < 18; ++i) {
    const int v = i * 3000;
    le.push_back(uint8_t(v)), le.push_back(uint8_t(v >> 8));
    be.push_back(uint8_t(v >> 8)), be.push_back(uint8_t(v));
  }
  std::vector<std::unique_ptr<Loaded>> results;
  for (bool big : {false, true})
    for (bool little : {true, false}) {
      auto d = Image(3, 2, 3, 16, 2, little ? le : be, 1, 18);
      d.Set(282, kRational, {11811, 100});
      d.Set(296, kShort, {3});
      results.push_back(Load(Single(d, little, big), true));
      ASSERT_TRUE(results.back()->Ok) << big << little;
      EXPECT_EQ(results.back()->Params.TIFF_Is64Bit, big);
      EXPECT_EQ(results.back()->Params.TIFF_LittleEndian, little);
      EXPECT_EQ(results.back()->Params.DpiX(), 300);
    }
  for (auto& r : results)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(r->Bmp.Pixels48RGB(x, y), results[0]->Bmp.Pixels48RGB(x, y));
  EXPECT_EQ(results[0]->Bmp.Pixels48RGB(1, 1).g, 13 * 3000);

  // Separate planes read to the same picture as chunky data.
  std::vector<uint8_t> chunky = {1, 2, 3, 4, 5, 6}, planar = {1, 4, 2, 5, 3, 6};
  auto pd = Image(2, 1, 3, 8, 2, {});
  pd.Blocks = {{1, 4}, {2, 5}, {3, 6}};
  pd.Set(284, kShort, {2});
  auto pr = Load(Single(pd));
  auto cr = Load(Single(Image(2, 1, 3, 8, 2, chunky)));
  ASSERT_TRUE(pr->Ok);
  EXPECT_EQ(Px(pr->Bmp, 1, 0), Px(cr->Bmp, 1, 0));
  EXPECT_EQ(Px(pr->Bmp, 1, 0), (LuRGB(4, 5, 6)));
}

TEST(TiffReader, CompressionsDecodeToTheSamePixels)
{
  const int w = 40, h = 30;
  std::vector<uint8_t> raw(size_t(w * h * 3));
  std::mt19937 rng(7);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t((i / 90) * 7 + (rng() % 3));  // runs and noise
  struct Case {
    int Compression;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> Encode;
    int Predictor = 1;
  };
  auto diff = [&](const std::vector<uint8_t>& s) {
    std::vector<uint8_t> d = s;
    for (int y = 0; y < int(s.size()) / (w * 3); ++y)
      for (int i = w * 3 - 1; i >= 3; --i)
        d[size_t(y * w * 3 + i)] = uint8_t(s[size_t(y * w * 3 + i)] - s[size_t(y * w * 3 + i - 3)]);
    return d;
  };
  const std::vector<Case> cases = {
      {32773, [](auto& s) { return EncodePackBits(s); }},
      {5, [](auto& s) { return EncodeLzw(s); }},
      {5, [](auto& s) { return EncodeLzw(s, true); }},
      {8, [](auto& s) { return EncodeDeflate(s); }},
      {32946, [&](auto& s) { return EncodeDeflate(diff(s)); }, 2},
      {5, [&](auto& s) { return EncodeLzw(diff(s)); }, 2},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    auto d = Image(w, h, 3, 8, 2, {});
    d.Set(259, kShort, {uint64_t(c.Compression)});
    d.Set(278, kShort, {16});
    if (c.Predictor != 1) d.Set(317, kShort, {uint64_t(c.Predictor)});
    const size_t split = size_t(16 * w * 3);
    d.Blocks = {c.Encode(std::vector<uint8_t>(raw.begin(), raw.begin() + long(split))),
                c.Encode(std::vector<uint8_t>(raw.begin() + long(split), raw.end()))};
    auto r = Load(Single(d));
    ASSERT_TRUE(r->Ok) << k;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &raw[size_t((y * w + x) * 3)];
        ASSERT_EQ(Px(r->Bmp, x, y), (LuRGB(p[0], p[1], p[2]))) << k << " at " << x << "," << y;
      }
  }
  // A PackBits control byte 128 produces nothing; a code beyond the LZW table fails the row.
  auto pb = Image(3, 1, 1, 8, 1, {});
  pb.Set(259, kShort, {32773});
  pb.Blocks = {{128, 2, 9, 8, 7}};
  auto pr = Load(Single(pb), true);
  ASSERT_TRUE(pr->Ok);
  EXPECT_EQ(pr->Bmp.Pixels8(2, 0), 7);
  // A literal across rows cut short: the row it ends in is completed with zeros, the rows after
  // it are not delivered.
  pb = Image(5, 3, 1, 8, 1, {});
  pb.Set(259, kShort, {32773});
  pb.Blocks = {{14, 1, 2, 3, 4, 5, 6, 7}};
  pr = Load(Single(pb), true);
  EXPECT_FALSE(pr->Ok);
  EXPECT_TRUE(pr->Params.LoadIncomplete);
  EXPECT_EQ(pr->Bmp.Pixels8(4, 0), 5);
  for (int x = 0; x < 5; ++x) EXPECT_EQ(pr->Bmp.Pixels8(x, 1), x < 2 ? 6 + x : 0) << x;
  // The same in colour, cut inside a pixel: its samples that arrived keep their places.
  pb = Image(2, 3, 3, 8, 2, {});
  pb.Set(259, kShort, {32773});
  pb.Blocks = {{14, 1, 2, 3, 4, 5, 6, 7, 8}};
  pr = Load(Single(pb));
  EXPECT_FALSE(pr->Ok);
  EXPECT_TRUE(pr->Params.LoadIncomplete);
  EXPECT_EQ(Px(pr->Bmp, 1, 0), (LuRGB(4, 5, 6)));
  EXPECT_EQ(Px(pr->Bmp, 0, 1), (LuRGB(7, 8, 0)));
  EXPECT_EQ(Px(pr->Bmp, 1, 1), (LuRGB(0, 0, 0)));
  auto lz = Image(4, 2, 1, 8, 1, {});
  lz.Set(259, kShort, {5});
  lz.Blocks = {{0x80, 0x1F, 0xFF, 0xFF, 0xFF}};  // clear, then a code far past the table
  EXPECT_FALSE(Load(Single(lz))->Ok);
}

// The LZW and PackBits decoders against the fixture encoders on data with long runs (strings
// far longer than one copy move, codes that repeat the previous string, full tables and clear
// codes) and noise; and a cap that ends the output inside a string keeps exactly its beginning.
TEST(TiffReader, LzwAndPackBitsDecodeWhatWasEncoded)
{
  std::mt19937 rng(5);
  std::vector<uint8_t> data;
  for (int block = 0; block < 300; ++block) {
    const int kind = int(rng() % 3), n = int(rng() % 700);
    const uint8_t v = uint8_t(rng());
    for (int i = 0; i < n; ++i) data.push_back(kind == 0 ? v : kind == 1 ? uint8_t(rng()) : uint8_t(v + (i & 3)));
  }
  for (bool old : {false, true}) {
    const auto packed = EncodeLzw(data, old);
    TLuTiffBytes out;
    LuUnLZW(packed.data(), packed.size(), false, old, data.size(), out);
    ASSERT_EQ(std::vector<uint8_t>(out.begin(), out.end()), data) << old;
    for (size_t cap : {size_t(1), size_t(37), data.size() / 2 + 3, data.size() - 1}) {
      TLuTiffBytes part{9, 9};  // decoding appends
      LuUnLZW(packed.data(), packed.size(), false, old, cap, part);
      ASSERT_EQ(part.size(), cap + 2) << old << " " << cap;
      EXPECT_TRUE(std::equal(part.begin() + 2, part.end(), data.begin())) << old << " " << cap;
    }
  }
  auto runs = EncodePackBits(data);
  TLuTiffBytes out;
  LuUnPackBits(runs.data(), runs.size(), false, data.size(), out);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), data);
  // Row by row: runs and literals that cross rows, and data cut inside a literal or a run, give
  // the bytes of the whole decode; also with bytes 128 put in at random places (no-op codes
  // where they fall between codes) and at the end.
  for (int k = 0; k < 40; ++k) runs.insert(runs.begin() + long(rng() % runs.size()), 0x80);
  runs.push_back(0x80);
  for (size_t cut : {runs.size(), runs.size() - 1, runs.size() / 2 + 1, size_t(2)})
    for (size_t width : {size_t(1), size_t(37), size_t(128), size_t(700)}) {
      TLuTiffBytes whole, rows, row(width);
      LuUnPackBits(runs.data(), cut, false, runs.size() * 128, whole);
      TLuPackBitsRows unpack(runs.data(), cut);
      for (size_t k; (k = unpack.Next(row.data(), width)) > 0;)
        rows.insert(rows.end(), row.begin(), row.begin() + long(k));
      EXPECT_EQ(rows, whole) << cut << " " << width;
    }
}

// PackBits rows written straight in blue-green-red order, by both decoders, against the plain
// decode completed with zeros and reordered: random codes (literals 1..128, runs 2..128, no-op
// codes, so every length starts at every phase within a pixel, and bursts of literals of 128
// as in photos), codes crossing rows, and
// data cut inside a literal, inside a run and before a run's byte. The data and each row sit in
// buffers of their exact size, so a read or write past either end shows under the sanitizer.
TEST(TiffReader, PackBitsRowsInBgrOrderMatchDecodeThenReorder)
{
  std::mt19937 rng(17);
  std::vector<uint8_t> codes;
  std::vector<size_t> literalCuts, runCuts;
  for (int k = 0; k < 5000; ++k) {
    const unsigned kind = rng() % 32;
    if (kind == 0) {
      codes.push_back(0x80);
    } else if (kind < 16) {
      // Literals of random lengths, or several of the longest in a row (as noisy photos have).
      const size_t len = kind < 4 ? 128 : 1 + rng() % 128;
      for (size_t n = kind < 4 ? 1 + rng() % 7 : 1; n > 0; --n) {
        codes.push_back(uint8_t(len - 1));
        literalCuts.push_back(codes.size() + len / 2);
        for (size_t i = 0; i < len; ++i) codes.push_back(uint8_t(rng()));
      }
    } else {
      codes.push_back(uint8_t(257 - (2 + rng() % 127)));
      runCuts.push_back(codes.size());
      codes.push_back(uint8_t(rng()));
    }
  }
  std::vector<size_t> cuts = {codes.size(), 1, 2};
  for (int k = 0; k < 2; ++k) {
    cuts.push_back(literalCuts[rng() % literalCuts.size()]);
    cuts.push_back(runCuts[rng() % runCuts.size()]);      // before the run's byte
    cuts.push_back(runCuts[rng() % runCuts.size()] + 1);  // the run whole, as the data's end
  }
  for (const size_t cut : cuts) {
    const std::vector<uint8_t> data(codes.begin(), codes.begin() + long(cut));
    for (const size_t width : {1, 2, 7, 43, 150, 1000}) {
      const size_t bytes = 3 * width;
      for (const bool vector : {false, true}) {
        TLuPackBitsRows plain(data.data(), data.size()), fused(data.data(), data.size());
        for (int r = 0;; ++r) {
          std::vector<uint8_t> want(bytes);
          size_t have = plain.Next(want.data(), bytes);
          if (have > 0 && have < bytes) std::fill(want.begin() + long(have), want.end(), 0);
          LuTiffRgbToBgrWith(TLuTiffSwapKernel::Portable, want.data(), want.data(), int64_t(width));
          auto row = std::make_unique<uint8_t[]>(bytes);  // exactly the row, for the sanitizer
          std::fill_n(row.get(), bytes, 0xA5);
          ASSERT_EQ(fused.NextBgrWith(vector, row.get(), bytes), have) << cut << " " << width << " " << r;
          if (have == 0) {
            EXPECT_TRUE(std::all_of(row.get(), row.get() + bytes, [](uint8_t b) { return b == 0xA5; }));
            break;
          }
          ASSERT_TRUE(std::equal(want.begin(), want.end(), row.get()))
              << cut << " " << width << " " << vector << " row " << r;
        }
      }
    }
  }
}

TEST(TiffReader, LzwWidensOneCodeEarly)
{
  // Enough distinct pairs to pass code 511: a decoder widening at 512 would desynchronise.
  std::vector<uint8_t> data;
  for (int i = 0; i < 300; ++i) data.push_back(uint8_t(i)), data.push_back(uint8_t(i * 7 + 3));
  auto d = Image(int(data.size()), 1, 1, 8, 1, {});
  d.Set(259, kShort, {5});
  d.Blocks = {EncodeLzw(data)};
  auto r = Load(Single(d), true);
  ASSERT_TRUE(r->Ok);
  for (int x = 0; x < int(data.size()); ++x) ASSERT_EQ(r->Bmp.Pixels8(x, 0), data[size_t(x)]) << x;
}

TEST(TiffReader, JpegStrips)
{
  jpegtest::JpegFixture f;
  f.width = 32, f.height = 16;
  jpegtest::FillBlocks(f, {{200, 30, 40}, {10, 220, 90}});
  auto d = Image(32, 16, 3, 8, 6, {});
  d.Set(259, kShort, {7});
  d.Blocks = {jpegtest::EncodeJpeg(f)};
  auto r = Load(Single(d));
  ASSERT_TRUE(r->Ok);
  const TRGB p = Px(r->Bmp, 4, 4), q = Px(r->Bmp, 20, 4);
  EXPECT_NEAR(p.r, 200, 6);
  EXPECT_NEAR(p.g, 30, 6);
  EXPECT_NEAR(q.g, 220, 6);
}

// A strip's or tile's JPEG data naming a larger image than the block fails: it would be decoded
// whole, and a few hundred bytes shared by thousands of strips took minutes.
TEST(TiffReader, JpegBlockLargerThanTheBlockFails)
{
  auto jpeg = [](int w, int h) {
    jpegtest::JpegFixture f;
    f.width = w, f.height = h;
    jpegtest::FillBlocks(f, {{200, 30, 40}, {10, 220, 90}});
    return jpegtest::EncodeJpeg(f);
  };
  const struct {
    const char* Name;
    int JpegW, JpegH;
    bool Tiled, Ok;
  } cases[] = {
      {"strip as large as the strip", 32, 8, false, true}, {"strip taller than the strip", 32, 16, false, false},
      {"strip wider than the image", 48, 8, false, false}, {"tile as large as the tile", 16, 16, true, true},
      {"tile larger than the tile", 32, 32, true, false},
  };
  for (const auto& c : cases) {
    auto d = Image(32, 16, 3, 8, 6, {});
    d.Set(259, kShort, {7});
    d.Blocks.clear();
    if (c.Tiled) {
      d.Set(322, kShort, {16});
      d.Set(323, kShort, {16});
      d.OffsetsTag = 324, d.CountsTag = 325;
    } else {
      d.Set(278, kShort, {8});
    }
    for (int b = 0; b < 2; ++b) d.Blocks.push_back(jpeg(c.JpegW, c.JpegH));
    auto r = Load(Single(d));
    EXPECT_EQ(r->Ok, c.Ok) << c.Name;
    if (c.Ok) {
      EXPECT_NEAR(Px(r->Bmp, 4, 12).r, 200, 6) << c.Name;
    }
  }
}

// RGB strips with JPEG tables hold the samples as coded: neither data without colour markers
// (which the codec alone would take for YCbCr) nor data marked as RGB is colour-converted.
TEST(TiffReader, JpegRgbStripsKeepTheirSamples)
{
  for (J_COLOR_SPACE coded : {JCS_UNKNOWN, JCS_RGB}) {
    jpegtest::JpegFixture f;
    f.input = coded, f.file = coded, f.jfif = false;
    jpegtest::FillBlocks(f, {{200, 30, 40}, {10, 220, 90}});
    auto d = Image(32, 16, 3, 8, 2, {});
    d.Set(259, kShort, {7});
    d.Tags.push_back({347, 7, {}, {0xFF, 0xD8, 0xFF, 0xD9}, -1});
    d.Blocks = {jpegtest::EncodeJpeg(f)};
    ASSERT_FALSE(d.Blocks[0].empty());
    auto r = Load(Single(d));
    ASSERT_TRUE(r->Ok) << coded;
    const TRGB p = Px(r->Bmp, 4, 4), q = Px(r->Bmp, 20, 4);
    EXPECT_NEAR(p.r, 200, 3) << coded;
    EXPECT_NEAR(p.g, 30, 3) << coded;
    EXPECT_NEAR(p.b, 40, 3) << coded;
    EXPECT_NEAR(q.r, 10, 3) << coded;
    EXPECT_NEAR(q.b, 90, 3) << coded;
  }
}

TEST(TiffReader, DirectoriesStripsAndTiles)
{
  // Three pages; index 2 reads the third, 3 fails; a chain looping back counts once.
  Writer w;
  for (int k = 0; k < 3; ++k) w.Dirs.push_back(Image(1, 1, 1, 8, 1, {uint8_t(10 * (k + 1))}));
  const auto pages = w.Build();
  auto third = Load(pages, true, [](TIOParams& p) { p.SetImageIndex(2); });
  ASSERT_TRUE(third->Ok);
  EXPECT_EQ(third->Count, 3);
  EXPECT_EQ(third->Bmp.Pixels8(0, 0), 30);
  EXPECT_FALSE(Load(pages, true, [](TIOParams& p) { p.SetImageIndex(3); })->Ok);
  w.LastNext = 0;
  EXPECT_EQ(Load(w.Build())->Count, 3);

  // A strip byte count of 0 reads to the end; a too small uncompressed count is raised.
  auto d = Image(2, 2, 1, 8, 1, {1, 2, 3, 4});
  d.CountsTag = 999;  // no byte counts at all
  auto nc = Load(Single(d), true);
  ASSERT_TRUE(nc->Ok);
  EXPECT_EQ(nc->Bmp.Pixels8(1, 1), 4);

  // 100 x 100 in 64 x 64 tiles: four tiles; TIFF_TileToRead 2 gives the third alone.
  auto td = Image(100, 100, 1, 8, 1, {});
  td.Set(322, kShort, {64});
  td.Set(323, kShort, {64});
  td.OffsetsTag = 324, td.CountsTag = 325;
  td.Blocks.clear();
  for (int t = 0; t < 4; ++t) td.Blocks.push_back(std::vector<uint8_t>(64 * 64, uint8_t(50 + t)));
  auto tiles = Load(Single(td), true);
  ASSERT_TRUE(tiles->Ok);
  EXPECT_EQ(tiles->Bmp.Width(), 100);
  EXPECT_EQ(tiles->Bmp.Height(), 100);
  EXPECT_EQ(tiles->Bmp.Pixels8(99, 0), 51);
  EXPECT_EQ(tiles->Bmp.Pixels8(0, 99), 52);
  EXPECT_EQ(tiles->Bmp.Pixels8(99, 99), 53);
  auto one = Load(Single(td), true, [](TIOParams& p) { p.TIFF_TileToRead = 2; });
  ASSERT_TRUE(one->Ok);
  EXPECT_EQ(one->Bmp.Width(), 64);
  EXPECT_EQ(one->Bmp.Pixels8(63, 63), 52);

  // Orientation 3 turns the picture (and its alpha) upside down.
  auto od = Image(2, 1, 2, 8, 1, {10, 100, 20, 200});
  od.Set(274, kShort, {3});
  auto o = Load(Single(od), false, [](TIOParams& p) { p.EnableAdjustOrientation = true; });
  EXPECT_EQ(Px(o->Bmp, 0, 0).r, 20);
  EXPECT_EQ(Alpha(o->Bmp, 0, 0), 200);
}

TEST(TiffReader, BadInputFailsCleanly)
{
  const auto good = Single(Image(4, 4, 3, 8, 2, std::vector<uint8_t>(48, 9)));
  struct Case {
    const char* Name;
    std::function<void(Directory&)> Edit;
  };
  const std::vector<Case> cases = {
      {"huge",
       [](Directory& d) {
         d.Tags[0].Values = {4000000000u};
         d.Tags[1].Values = {4000000000u};
       }},
      {"bits differ",
       [](Directory& d) {
         d.Tags[2].Values = {8, 8, 16};
       }},
      {"bits 40",
       [](Directory& d) {
         d.Tags[2].Values = {40, 40, 40};
       }},
      {"samples 11", [](Directory& d) { d.Tags[4].Values = {11}; }},
      {"no strips", [](Directory& d) { d.Blocks.clear(); }},
      {"unknown compression", [](Directory& d) { d.Set(259, kShort, {50000}); }},
      {"fax", [](Directory& d) { d.Set(259, kShort, {4}); }},
      {"zero width", [](Directory& d) { d.Tags[0].Values = {0}; }},
  };
  for (const auto& c : cases) {
    auto d = Image(4, 4, 3, 8, 2, std::vector<uint8_t>(48, 9));
    c.Edit(d);
    EXPECT_FALSE(Load(Single(d))->Ok) << c.Name;
  }
  auto unknown = Load(Single([] {
    auto d = Image(1, 1, 1, 8, 1, {1});
    d.Set(259, kShort, {50000});
    return d;
  }()));
  EXPECT_EQ(unknown->Params.TIFF_CompressionKind, 13);
  EXPECT_FALSE(Load({'I', 'I', 42, 0, 0, 0, 0, 0})->Ok);
  EXPECT_FALSE(Load({'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0})->Ok);

  // Random damage to valid files of every compression never crashes or reads out of bounds.
  std::vector<std::vector<uint8_t>> seeds = {good};
  for (int comp : {5, 8, 32773}) {
    std::vector<uint8_t> raw(48 * 4);
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 13);
    auto d = Image(8, 8, 3, 8, 2, {});
    d.Set(259, kShort, {uint64_t(comp)});
    d.Blocks = {comp == 5 ? EncodeLzw(raw) : comp == 8 ? EncodeDeflate(raw) : EncodePackBits(raw)};
    seeds.push_back(Single(d, comp != 8));
  }
  std::mt19937 rng(42);
  for (const auto& seed : seeds)
    for (int round = 0; round < 300; ++round) {
      auto f = seed;
      const int hits = 1 + int(rng() % 4);
      for (int k = 0; k < hits; ++k) f[rng() % f.size()] = uint8_t(rng());
      if (round % 10 == 0) f.resize(rng() % f.size());
      Load(f);
    }
}

TEST(TiffReader, RegistryAndDetection)
{
  const auto file = Single(Image(2, 1, 1, 8, 1, {10, 20}));
  TLuMemoryStream s(file.data(), int64_t(file.size()));
  EXPECT_EQ(DetectStreamFormat(s), luftTIFF);
  ASSERT_TRUE(FormatInfoFor(luftTIFF));
  EXPECT_EQ(FileTypeForExtension(".g3n"), luftTIFF);
  TLuBitmap bmp;
  TIOParams params;
  ASSERT_TRUE(LuLoadBitmapFromBuffer(bmp, file.data(), int64_t(file.size()), &params));
  EXPECT_EQ(bmp.Width(), 2);
  EXPECT_EQ(params.FileType, luftTIFF);
  EXPECT_EQ(params.ImageCount, 1);

  // A camera raw container is not claimed as TIFF.
  auto raw = Image(2, 1, 1, 8, 1, {10, 20});
  raw.Tags.push_back({50706, kByte, {}, {1, 4, 0, 0}, -1});
  const auto rawFile = Single(raw);
  TLuMemoryStream rs(rawFile.data(), int64_t(rawFile.size()));
  EXPECT_NE(DetectStreamFormat(rs), luftTIFF);

  auto bad = Image(1, 1, 1, 8, 1, {1});
  bad.Set(259, kShort, {50000});
  const auto badFile = Single(bad);
  TLumoraIO io;
  TLuMemoryStream bs(badFile.data(), int64_t(badFile.size()));
  EXPECT_FALSE(io.LoadStreamOfType(&bs, luftTIFF));
}

TEST(TiffReader, ColourProfileAndCameraData)
{
  // A 4 x 1 grey image; a second block holds an EXIF directory of one entry (ExifVersion).
  std::vector<uint8_t> profile(300);
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = uint8_t(i * 7);
  const std::vector<uint8_t> pixels = {1, 2, 3, 4};
  const std::vector<uint8_t> exif = {1, 0, 0x00, 0x90, 7, 0, 4, 0, 0, 0, '0', '2', '3', '0', 0, 0, 0, 0};
  auto d = Image(4, 1, 1, 8, 1, {});
  d.Blocks = {pixels, exif};
  d.Tags.push_back({34675, 7, {}, profile, -1});
  d.Set(34665, kLong, {8 + pixels.size()});
  auto r = Load(Single(d));
  ASSERT_TRUE(r->Ok);
  EXPECT_EQ(r->Params.InputICCProfile.Data, profile);
  EXPECT_FALSE(r->Params.InputICCProfile.Applied);
  EXPECT_EQ(r->Bmp.ColorProfile().Data, profile);
  EXPECT_TRUE(r->Params.EXIF.HasData);

  auto plain = Load(Single(Image(4, 1, 1, 8, 1, pixels)));
  ASSERT_TRUE(plain->Ok);
  EXPECT_TRUE(plain->Params.InputICCProfile.Data.empty());
  EXPECT_FALSE(plain->Params.EXIF.HasData);
}

// The colour swap of RGB rows through every kernel the processor has, into another buffer and
// in place, for lengths around the vector steps and the 128-byte rows where the widest kernel
// starts, and for every alignment of the output within 32 bytes. The input is exactly the row,
// so that a read past either end shows under the address sanitizer.
TEST(TiffReader, RgbRowsSwapToBgr)
{
  for (auto kernel : {TLuTiffSwapKernel::Portable, TLuTiffSwapKernel::Ssse3, TLuTiffSwapKernel::Avx2}) {
    if (!LuTiffSwapKernelAvailable(kernel)) continue;
    for (int pixels : {0, 1, 5, 15, 16, 17, 21, 32, 33, 42, 43, 44, 45, 46, 53, 64, 75, 100, 129, 3000}) {
      const size_t bytes = size_t(pixels) * 3;
      std::vector<uint8_t> expected(bytes);
      auto fill = [&](uint8_t* p) {
        for (size_t i = 0; i < bytes; ++i) p[i] = uint8_t(i * 7 + 1);
      };
      std::vector<uint8_t> rgb(bytes);
      fill(rgb.data());
      for (size_t p = 0; p < size_t(pixels); ++p)
        for (size_t c = 0; c < 3; ++c) expected[3 * p + c] = rgb[3 * p + 2 - c];
      for (size_t offset = 0; offset < 32; ++offset) {
        std::vector<uint8_t> out(bytes + 64, 0xEE);
        LuTiffRgbToBgrWith(kernel, out.data() + offset, rgb.data(), pixels);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + long(offset)))
            << int(kernel) << " " << pixels << " " << offset;
        // Nothing written before or past the row.
        const auto untouched = [](uint8_t v) { return v == 0xEE; };
        ASSERT_TRUE(std::all_of(out.begin(), out.begin() + long(offset), untouched) &&
                    std::all_of(out.begin() + long(offset + bytes), out.end(), untouched))
            << int(kernel) << " " << pixels << " " << offset;
        std::unique_ptr<uint8_t[]> same(new uint8_t[bytes + offset]);
        fill(same.get() + offset);
        LuTiffRgbToBgrWith(kernel, same.get() + offset, same.get() + offset, pixels);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), same.get() + offset))
            << int(kernel) << " " << pixels << " " << offset << " in place";
      }
    }
  }
}
