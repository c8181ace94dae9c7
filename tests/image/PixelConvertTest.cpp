/*
 * Converts small, random and large bitmaps between ten pixel formats and compares the outcome with
 * hand-worked values, recorded hashes or a second path that must agree. Put, Get and Samples give
 * the formats one common shape, a vector of channel values, so that a single loop can check the
 * whole table of pairs. RandomBitmap and ImageHash serve the byte-exact check instead and work on
 * raw rows. The later tests take up gray windows, alpha, dither, thresholds, float clamping, the
 * quantizer and threads, then the single-pixel helpers and a registered colour engine. Settings
 * are global, so a test that changes them holds a SettingsGuard, directly or through its fixture.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "common/LuGlobalSettings.h"
#include "image/LuBitmap.h"
#include "image/LuColorEngine.h"
#include "image/LuPixelConvert.h"

using namespace lumora;

namespace {

// A pixel as its channel values: lu1g {bit}; gray formats {v}; lu24RGB and lu48RGB {r, g, b};
// luCMYK {c, m, y, k}; luCIELab {L, a, b}; lu32RGB {r, g, b, alpha byte}. lu8p is written as
// {index} and read back as the {r, g, b} of its palette entry.
using Px = std::vector<double>;

// Narrows the doubles by plain casts without a range check, so the caller must pass values that
// fit the channel. A vector shorter than the format's channel count would be read past its end.
void Put(TLuBitmap& b, int x, int y, const Px& p)
{
  switch (b.PixelFormat()) {
    case lu1g: b.SetPixels1g(x, y, p[0] != 0); break;
    case lu8p:
    case lu8g: b.SetPixels8(x, y, uint8_t(p[0])); break;
    case lu16g: b.SetPixels16g(x, y, uint16_t(p[0])); break;
    case lu24RGB: b.SetPixels24RGB(x, y, LuRGB(uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]))); break;
    case lu32f: b.SetPixels32f(x, y, float(p[0])); break;
    case luCMYK: b.SetPixelsCMYK(x, y, TCMYK{uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), uint8_t(p[3])}); break;
    case lu48RGB: b.SetPixels48RGB(x, y, TRGB48{uint16_t(p[0]), uint16_t(p[1]), uint16_t(p[2])}); break;
    case luCIELab: b.SetPixelsCIELab(x, y, TCIELab{uint8_t(p[0]), int8_t(p[1]), int8_t(p[2])}); break;
    case lu32RGB: b.SetPixels32RGB(x, y, LuRGBA(uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), uint8_t(p[3]))); break;
    default: break;
  }
}

// Reads lu8p through the palette, so it is not the inverse of Put there: index 2 goes in and three
// colour values come out. An unlisted format gives an empty vector, which the size check in the
// matrix test then reports.
Px Get(const TLuBitmap& b, int x, int y)
{
  switch (b.PixelFormat()) {
    case lu1g: return {double(b.Pixels1g(x, y))};
    case lu8p: {
      const TRGB c = b.GetPaletteColor(b.Pixels8(x, y));
      return {double(c.r), double(c.g), double(c.b)};
    }
    case lu8g: return {double(b.Pixels8(x, y))};
    case lu16g: return {double(b.Pixels16g(x, y))};
    case lu24RGB: {
      const TRGB c = b.Pixels24RGB(x, y);
      return {double(c.r), double(c.g), double(c.b)};
    }
    case lu32f: return {double(b.Pixels32f(x, y))};
    case luCMYK: {
      const TCMYK c = b.PixelsCMYK(x, y);
      return {double(c.c), double(c.m), double(c.y), double(c.k)};
    }
    case lu48RGB: {
      const TRGB48 c = b.Pixels48RGB(x, y);
      return {double(c.r), double(c.g), double(c.b)};
    }
    case luCIELab: {
      const TCIELab c = b.PixelsCIELab(x, y);
      return {double(c.l), double(c.a), double(c.b)};
    }
    case lu32RGB: {
      const TRGBA c = b.Pixels32RGB(x, y);
      return {double(c.r), double(c.g), double(c.b), double(c.a)};
    }
    default: return {};
  }
}

// Samples per source format, one row of four pixels. The lu8p palette has four entries, so its
// index 7 reads the last one.
const std::vector<TRGB> kSamplePalette = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}, {30, 200, 10}};

std::vector<Px> Samples(TLuPixelFormat f)
{
  switch (f) {
    case lu1g: return {{0}, {1}, {1}, {0}};
    // Index 2 reads {0, 0, 255} from the palette, which is pure red: the braces of TRGB take blue
    // first, unlike LuRGB, which takes red first.
    case lu8p: return {{2}, {1}, {0}, {7}};
    case lu8g: return {{0}, {128}, {255}, {77}};
    case lu16g: return {{0}, {0x8040}, {65535}, {300}};
    case lu24RGB: return {{255, 0, 0}, {0, 0, 0}, {255, 255, 255}, {10, 200, 30}};
    case lu32f: return {{0.0}, {0.5}, {1.0}, {0.25}};
    // The channels are stored inverted, 255 meaning no ink, and a colour is channel * k / 255 with
    // the fraction dropped. The last sample gives 128 * 200 / 255 = 100, 64 * 200 / 255 = 50 and
    // 255 * 200 / 255 = 200.
    case luCMYK: return {{0, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 0}, {128, 64, 255, 200}};
    // The values tell truncation from rounding: going to 8 bits keeps the high byte, so 0x1234
    // gives 18, and the neighbours 255 and 256 give 0 and 1.
    case lu48RGB: return {{65535, 0, 0}, {0x1234, 0x5678, 0x9ABC}, {65535, 65535, 65535}, {0, 255, 256}};
    case luCIELab: return {{0, 0, 0}, {255, 0, 0}, {135, 80, 67}, {128, -20, -100}};
    case lu32RGB: return {{255, 0, 0, 7}, {255, 255, 255, 255}, {10, 200, 30, 0}, {0, 0, 0, 128}};
    default: return {};
  }
}

std::unique_ptr<TLuBitmap> MakeSampleBitmap(TLuPixelFormat f)
{
  const auto samples = Samples(f);
  auto b = std::make_unique<TLuBitmap>(int(samples.size()), 1, f);
  if (f == lu8p) b->SetPaletteArray(kSamplePalette);
  for (size_t x = 0; x < samples.size(); ++x) Put(*b, int(x), 0, samples[x]);
  return b;
}

// One row of the table. The expected list holds one entry per sample pixel, in the order of
// Samples, written in the form that Get returns; for an lu8p target that means palette colours and
// not indexes.
struct MatrixCase {
  TLuPixelFormat from, to;
  std::vector<Px> expected;
};

// Expected values for every pair, worked out by hand from the conversion rules (black and white
// with the default mean-colour threshold).
const std::vector<MatrixCase> kMatrix = {
    {lu1g, lu8p, {{0, 0, 0}, {255, 255, 255}, {255, 255, 255}, {0, 0, 0}}},
    {lu1g, lu8g, {{0}, {255}, {255}, {0}}},
    {lu1g, lu16g, {{0}, {65535}, {65535}, {0}}},
    {lu1g, lu24RGB, {{0, 0, 0}, {255, 255, 255}, {255, 255, 255}, {0, 0, 0}}},
    {lu1g, lu32f, {{0.0}, {1.0}, {1.0}, {0.0}}},
    {lu1g, luCMYK, {{255, 255, 255, 0}, {255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 0}}},
    {lu1g, lu48RGB, {{0, 0, 0}, {65535, 65535, 65535}, {65535, 65535, 65535}, {0, 0, 0}}},
    {lu1g, luCIELab, {{0, 0, 0}, {254, 0, 0}, {254, 0, 0}, {0, 0, 0}}},
    {lu1g, lu32RGB, {{0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}}},
    {lu8p, lu1g, {{0}, {1}, {0}, {1}}},
    {lu8p, lu8g, {{53}, {255}, {0}, {146}}},
    {lu8p, lu16g, {{13893}, {65535}, {0}, {37771}}},
    {lu8p, lu24RGB, {{255, 0, 0}, {255, 255, 255}, {0, 0, 0}, {10, 200, 30}}},
    {lu8p, lu32f, {{0.2126}, {1.0}, {0.0}, {0.5777725}}},
    {lu8p, luCMYK, {{255, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 0}, {12, 255, 38, 200}}},
    {lu8p, lu48RGB, {{65535, 0, 0}, {65535, 65535, 65535}, {0, 0, 0}, {2570, 51400, 7710}}},
    {lu8p, luCIELab, {{135, 80, 67}, {254, 0, 0}, {0, 0, 0}, {179, -70, 64}}},
    {lu8p, lu32RGB, {{255, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}, {10, 200, 30, 255}}},
    {lu8g, lu1g, {{0}, {1}, {1}, {0}}},
    {lu8g, lu8p, {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}, {77, 77, 77}}},
    {lu8g, lu16g, {{0}, {32896}, {65535}, {19789}}},
    {lu8g, lu24RGB, {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}, {77, 77, 77}}},
    {lu8g, lu32f, {{0.0}, {0.5019608}, {1.0}, {0.3019608}}},
    {lu8g, luCMYK, {{255, 255, 255, 0}, {255, 255, 255, 128}, {255, 255, 255, 255}, {255, 255, 255, 77}}},
    {lu8g, lu48RGB, {{0, 0, 0}, {32896, 32896, 32896}, {65535, 65535, 65535}, {19789, 19789, 19789}}},
    {lu8g, luCIELab, {{0, 0, 0}, {136, 0, 0}, {254, 0, 0}, {83, 0, 0}}},
    {lu8g, lu32RGB, {{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}, {77, 77, 77, 255}}},
    {lu16g, lu1g, {{0}, {1}, {1}, {0}}},
    {lu16g, lu8p, {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}, {1, 1, 1}}},
    {lu16g, lu8g, {{0}, {128}, {255}, {1}}},
    {lu16g, lu24RGB, {{0, 0, 0}, {128, 128, 128}, {255, 255, 255}, {1, 1, 1}}},
    {lu16g, lu32f, {{0.0}, {0.5009842}, {1.0}, {0.0045777}}},
    {lu16g, luCMYK, {{255, 255, 255, 0}, {255, 255, 255, 128}, {255, 255, 255, 255}, {255, 255, 255, 1}}},
    {lu16g, lu48RGB, {{0, 0, 0}, {32832, 32832, 32832}, {65535, 65535, 65535}, {300, 300, 300}}},
    {lu16g, luCIELab, {{0, 0, 0}, {136, 0, 0}, {254, 0, 0}, {0, 0, 0}}},
    {lu16g, lu32RGB, {{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}, {1, 1, 1, 255}}},
    {lu24RGB, lu1g, {{0}, {0}, {1}, {1}}},
    {lu24RGB, lu8p, {{255, 0, 0}, {0, 0, 0}, {255, 255, 255}, {10, 200, 30}}},
    {lu24RGB, lu8g, {{53}, {0}, {255}, {146}}},
    {lu24RGB, lu16g, {{13893}, {0}, {65535}, {37771}}},
    {lu24RGB, lu32f, {{0.2126}, {0.0}, {1.0}, {0.5777725}}},
    {lu24RGB, luCMYK, {{255, 0, 0, 255}, {255, 255, 255, 0}, {255, 255, 255, 255}, {12, 255, 38, 200}}},
    {lu24RGB, lu48RGB, {{65535, 0, 0}, {0, 0, 0}, {65535, 65535, 65535}, {2570, 51400, 7710}}},
    {lu24RGB, luCIELab, {{135, 80, 67}, {0, 0, 0}, {254, 0, 0}, {179, -70, 64}}},
    {lu24RGB, lu32RGB, {{255, 0, 0, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}, {10, 200, 30, 255}}},
    {lu32f, lu1g, {{0}, {1}, {1}, {0}}},
    {lu32f, lu8p, {{0, 0, 0}, {127, 127, 127}, {255, 255, 255}, {63, 63, 63}}},
    {lu32f, lu8g, {{0}, {127}, {255}, {63}}},
    {lu32f, lu16g, {{0}, {32767}, {65535}, {16383}}},
    {lu32f, lu24RGB, {{0, 0, 0}, {127, 127, 127}, {255, 255, 255}, {63, 63, 63}}},
    {lu32f, luCMYK, {{255, 255, 255, 0}, {255, 255, 255, 127}, {255, 255, 255, 255}, {255, 255, 255, 63}}},
    {lu32f, lu48RGB, {{0, 0, 0}, {32767, 32767, 32767}, {65535, 65535, 65535}, {16383, 16383, 16383}}},
    {lu32f, luCIELab, {{0, 0, 0}, {135, 0, 0}, {254, 0, 0}, {67, 0, 0}}},
    {lu32f, lu32RGB, {{0, 0, 0, 255}, {127, 127, 127, 255}, {255, 255, 255, 255}, {63, 63, 63, 255}}},
    {luCMYK, lu1g, {{1}, {1}, {0}, {0}}},
    {luCMYK, lu8p, {{0, 255, 255}, {255, 255, 255}, {0, 0, 0}, {100, 50, 200}}},
    {luCMYK, lu8g, {{201}, {255}, {0}, {72}}},
    {luCMYK, lu16g, {{51641}, {65535}, {0}, {18465}}},
    {luCMYK, lu24RGB, {{0, 255, 255}, {255, 255, 255}, {0, 0, 0}, {100, 50, 200}}},
    {luCMYK, lu32f, {{0.7874}, {1.0}, {0.0}, {0.2802353}}},
    {luCMYK, lu48RGB, {{0, 65535, 65535}, {65535, 65535, 65535}, {0, 0, 0}, {25700, 12850, 51400}}},
    {luCMYK, luCIELab, {{232, -48, -14}, {254, 0, 0}, {0, 0, 0}, {92, 55, -69}}},
    {luCMYK, lu32RGB, {{0, 255, 255, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}, {100, 50, 200, 255}}},
    {lu48RGB, lu1g, {{0}, {0}, {1}, {0}}},
    {lu48RGB, lu8p, {{255, 0, 0}, {18, 86, 154}, {255, 255, 255}, {0, 0, 1}}},
    {lu48RGB, lu8g, {{53}, {77}, {255}, {0}}},
    {lu48RGB, lu16g, {{13893}, {19741}, {65535}, {201}}},
    {lu48RGB, lu24RGB, {{255, 0, 0}, {18, 86, 154}, {255, 255, 255}, {0, 0, 1}}},
    {lu48RGB, lu32f, {{0.2134305}, {0.3015069}, {1.0039062}, {0.0030769}}},
    {lu48RGB, luCMYK, {{255, 0, 0, 255}, {29, 142, 255, 154}, {255, 255, 255, 255}, {0, 0, 255, 1}}},
    {lu48RGB, luCIELab, {{135, 80, 67}, {92, 6, -42}, {254, 0, 0}, {0, 0, 0}}},
    {lu48RGB, lu32RGB, {{255, 0, 0, 255}, {18, 86, 154, 255}, {255, 255, 255, 255}, {0, 0, 1, 255}}},
    {luCIELab, lu1g, {{0}, {1}, {0}, {1}}},
    {luCIELab, lu8p, {{0, 0, 0}, {255, 255, 255}, {254, 0, 0}, {0, 141, 255}}},
    {luCIELab, lu8g, {{0}, {255}, {53}, {120}}},
    {luCIELab, lu16g, {{0}, {65535}, {13838}, {30752}}},
    {luCIELab, lu24RGB, {{0, 0, 0}, {255, 255, 255}, {254, 0, 0}, {0, 141, 255}}},
    {luCIELab, lu32f, {{0.0}, {1.0}, {0.2117663}, {0.4676635}}},
    {luCIELab, luCMYK, {{255, 255, 255, 0}, {255, 255, 255, 255}, {255, 0, 0, 254}, {0, 141, 255, 255}}},
    {luCIELab, lu48RGB, {{0, 0, 0}, {65535, 65535, 65535}, {65278, 0, 0}, {0, 36237, 65535}}},
    {luCIELab, lu32RGB, {{0, 0, 0, 255}, {255, 255, 255, 255}, {254, 0, 0, 255}, {0, 141, 255, 255}}},
    {lu32RGB, lu1g, {{0}, {1}, {1}, {0}}},
    {lu32RGB, lu8p, {{255, 0, 0}, {255, 255, 255}, {10, 200, 30}, {0, 0, 0}}},
    {lu32RGB, lu8g, {{53}, {255}, {146}, {0}}},
    {lu32RGB, lu16g, {{13893}, {65535}, {37771}, {0}}},
    {lu32RGB, lu24RGB, {{255, 0, 0}, {255, 255, 255}, {10, 200, 30}, {0, 0, 0}}},
    {lu32RGB, lu32f, {{0.2126}, {1.0}, {0.5777725}, {0.0}}},
    {lu32RGB, luCMYK, {{255, 0, 0, 255}, {255, 255, 255, 255}, {12, 255, 38, 200}, {255, 255, 255, 0}}},
    {lu32RGB, lu48RGB, {{65535, 0, 0}, {65535, 65535, 65535}, {2570, 51400, 7710}, {0, 0, 0}}},
    {lu32RGB, luCIELab, {{135, 80, 67}, {254, 0, 0}, {179, -70, 64}, {0, 0, 0}}},
};

TEST(PixelConvert, MatrixOfAllPairs)
{
  // Ten formats with nine other targets each; pairs of equal formats are left to the hash test.
  // The count catches a row that was dropped or added, though not one entered twice in place of
  // another.
  ASSERT_EQ(kMatrix.size(), size_t(10 * 9));
  for (const auto& c : kMatrix) {
    SCOPED_TRACE(std::string(LuPixelFormatName(c.from)) + " -> " + LuPixelFormatName(c.to));
    auto b = MakeSampleBitmap(c.from);
    b->SetPixelFormat(c.to);
    ASSERT_EQ(b->PixelFormat(), c.to);
    // Checked with ASSERT because the loop below uses the size of the expected list as its x range
    // and would otherwise read outside the bitmap.
    ASSERT_EQ(b->Width(), int(c.expected.size()));
    ASSERT_EQ(b->Height(), 1);
    // A palette belongs to lu8p alone, so one left over from an lu8p source would be stale data.
    if (c.to != lu8p) {
      EXPECT_TRUE(b->PaletteArray().empty());
    }
    for (size_t x = 0; x < c.expected.size(); ++x) {
      const Px got = Get(*b, int(x), 0);
      ASSERT_EQ(got.size(), c.expected[x].size()) << "pixel " << x;
      // Integer formats must match exactly. The float values in the table are rounded to seven
      // decimals, hence the small tolerance for lu32f.
      for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], c.expected[x][i], c.to == lu32f ? 1e-6 : 0.0) << "pixel " << x << " channel " << i;
    }
  }
}

// Restores the global settings a test changes.
class SettingsGuard {
public:
  // Copies the whole settings object, so the guard has to be created before the test changes its
  // first setting.
  SettingsGuard() : fSaved(LuGlobalSettings()) {}
  // Running in the destructor, this also takes effect when a failed ASSERT returns early from the
  // test.
  ~SettingsGuard() { LuGlobalSettings() = fSaved; }

private:
  TLuGlobalSettings fSaved;
};

// Random pixels in Format (29 x 7, so the 1-bit rows end inside a byte): raw bytes for the
// integer formats, floats around 0..1 with some NaN and infinities, and a 200-entry palette
// that the random indexes overrun.
std::unique_ptr<TLuBitmap> RandomBitmap(TLuPixelFormat format, uint32_t seed)
{
  constexpr int w = 29, h = 7;
  auto b = std::make_unique<TLuBitmap>(w, h, format);
  // The sequence of std::mt19937 is fixed by the C++ standard, so a seed gives the same pixels on
  // every platform. The recorded hashes depend on that and on the order and number of draws below.
  std::mt19937 rng(seed);
  if (format == lu8p) {
    TLuArrayOfTRGB palette(200);
    for (auto& c : palette) {
      // Drawn one by one: the order of evaluation of function arguments is unspecified.
      const uint8_t blue = uint8_t(rng()), green = uint8_t(rng()), red = uint8_t(rng());
      // The colours are drawn as blue, green, red but passed as red, green, blue. Swapping the
      // draws would change every recorded hash with an lu8p source.
      c = LuRGB(red, green, blue);
    }
    b->SetPaletteArray(palette);
    b->SetPaletteUsed(200);
  }
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->Scanline(y);
    if (format == lu32f) {
      for (int x = 0; x < w; ++x) {
        const uint32_t r = rng();
        // About one value in 16 is special, chosen by the bits above the four just tested. The
        // others run from -0.25 (remainder 0) to 1.25 (remainder 1500) in steps of a thousandth,
        // so both ends of 0..1 are overrun.
        const float v = r % 16 == 0 ? specials[(r >> 4) % 3] : float(r % 1501) / 1000.0f - 0.25f;
        // Copying the bytes puts the float into the byte row without an aliasing cast and keeps
        // NaN bit for bit.
        std::memcpy(row + 4 * x, &v, 4);
      }
      continue;
    }
    // Rounded up to whole bytes. A 1-bit row of 29 pixels uses 4 bytes, so the 3 bits behind the
    // last pixel are random as well, and a converter that let them leak into the result would be
    // noticed.
    const int64_t used = (int64_t(w) * LuPixelFormatBits[format] + 7) / 8;
    for (int64_t i = 0; i < used; ++i) row[i] = uint8_t(rng() >> 11);
  }
  return b;
}

// FNV-1a over the used bytes of every row, the palette and the display range left behind.
uint32_t ImageHash(const TLuBitmap& b, uint32_t h = 2166136261u)
{
  // Updates the parameter h itself, so the rows, the palette and the range run into one hash. A
  // caller can pass an earlier result as h to chain several images.
  auto add = [&](const void* p, size_t n) {
    // The multiplication is meant to wrap modulo 2^32, which unsigned arithmetic guarantees.
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<const uint8_t*>(p)[i]) * 16777619u;
  };
  // Stops at the last byte that holds pixels, so row padding has no influence. In lu1g the spare
  // bits of that byte do count.
  const size_t used = size_t((int64_t(b.Width()) * LuPixelFormatBits[b.PixelFormat()] + 7) / 8);
  for (int y = 0; y < b.Height(); ++y) add(b.Scanline(y), used);
  if (b.PixelFormat() == lu8p) {
    // The number of used entries is hashed apart from the array, because the array can be longer:
    // 256 entries of which 2 are in use after a conversion from lu1g.
    const int n = b.GetPaletteUsed();
    add(&n, sizeof n);
    add(b.PaletteArray().data(), b.PaletteArray().size() * sizeof(TRGB));
  }
  const double range[2] = {b.GrayDisplayLow(), b.GrayDisplayHigh()};
  add(range, sizeof range);
  return h;
}

// The bytes of every pair (the same format too) on random pixels, recorded from the converter
// as written out pair by pair, so that reshaping it cannot change a single byte. Each hash
// covers two runs: the defaults (mean-colour black and white, no gray window), and ordered
// dither with a gray display window on the target. Row = source, column = target, lu1g first.
TEST(PixelConvert, AllPairsKeepTheirBytes)
{
  SettingsGuard settings;
  // With colour management on, a registered engine could take over the CMYK conversions and give
  // bytes other than the recorded ones.
  LuGlobalSettings().ColorManagement = false;
  const uint32_t expected[10][10] = {
      {0x2d184106, 0x41c6f04e, 0x389ffae6, 0x4b67ab7, 0xc55d1420,  // lu1g
       0x1addac20, 0xedc594b8, 0x1ab01deb, 0xa1b4681b, 0x1e95c924},
      {0xda181b67, 0x80c02e1c, 0xa843e120, 0xa0e53adf, 0x62165fe8,  // lu8p
       0xb51d6161, 0x248588ab, 0x786d5183, 0x7e9fb8c8, 0x6c0d3718},
      {0x9dc7d02b, 0x7daebf1a, 0x66b0df0, 0x1326fb17, 0xb1f4e95b,  // lu8g
       0x6405f4f6, 0x53015f7a, 0x14c562db, 0x90903b5c, 0xf7c15f8e},
      {0x93b8a789, 0xc5dab5f5, 0xe45b565b, 0xc6d2c9f3, 0x9ba78daf,  // lu16g
       0xe2225ee1, 0x6b7b7dd1, 0xbe62c843, 0x9417e12d, 0xa3db2479},
      {0x479887b8, 0xd26b0f38, 0xdd6574a2, 0x8e907900, 0x423e3962,  // lu24RGB
       0x206cb496, 0xbd9ff3a5, 0x2e76e23, 0x61a28fcf, 0xf026e2a6},
      {0xb495494c, 0xa08be915, 0xd11ff3a3, 0xddb7dc10, 0xe6f40663,  // lu32f
       0x23d93908, 0xc68d46d3, 0x6db3cf54, 0xdb050320, 0xc76ea06b},
      {0x183c12f6, 0x417e34ee, 0x6b9c212e, 0x620e9193, 0xf57fb221,  // luCMYK
       0x11aaeb75, 0xf028b602, 0x1e4f286d, 0x9abb3327, 0x9fe3e841},
      {0x272bd2f0, 0xe8488990, 0x4d95f9d3, 0x5e9484b, 0x11da17d2,  // lu48RGB
       0x6fd81a5c, 0xc517e33e, 0xc5ab8c78, 0x77fc098b, 0x829705a4},
      {0x4dae99d0, 0x533cb0d0, 0x7ebd260a, 0xd330e1a, 0x82481c5,  // luCIELab
       0x62626d3e, 0x654ddd87, 0x4bd70e5d, 0x17ee5cc2, 0xa9763c1d},
      {0xbe77f40e, 0xf696ebc8, 0x44a1a95d, 0xfbb8a826, 0xc52f0226,  // lu32RGB
       0x38a18338, 0x8be04b39, 0x7b63437f, 0x4799be38, 0x8e8725eb},
  };
  // The loops and the table lookup rely on the enum values running without a gap from lu1g = 1 to
  // lu32RGB = 10. Inserting a format between them would shift rows and columns.
  for (int from = lu1g; from <= lu32RGB; ++from)
    for (int to = lu1g; to <= lu32RGB; ++to) {
      // Declared outside the loop over the runs, so the second run continues the hash of the first
      // and one table entry covers both.
      uint32_t h = 2166136261u;
      for (int run = 0; run < 2; ++run) {
        // The seed depends on the source and the run but not on the target, so a whole table row
        // converts the same two images. For lu1g the seeds are 100 and 101.
        auto src = RandomBitmap(TLuPixelFormat(from), uint32_t(100 * from + run));
        TLuBitmap dst(src->Width(), src->Height(), TLuPixelFormat(to));
        if (run == 1) {
          dst.SetBWConversionMethod(0);
          // The window is set on the target here, as LuConvertPixels gets two separate bitmaps.
          // Its upper end follows the scale of the source: 50000 for lu16g, 230 for the others.
          dst.SetGrayDisplayRange(20, from == lu16g ? 50000 : 230);
        }
        ASSERT_TRUE(LuConvertPixels(*src, dst));
        h = ImageHash(dst, h);
      }
      // On a mismatch the new hash is printed in hex, the notation of the table.
      EXPECT_EQ(h, expected[from - 1][to - 1])
          << LuPixelFormatName(from) << " -> " << LuPixelFormatName(to) << std::hex << " 0x" << h;
    }
}

TEST(PixelConvert, PalettesOfGraySources)
{
  {
    auto b = MakeSampleBitmap(lu1g);
    b->SetPixelFormat(lu8p);
    EXPECT_EQ(b->GetPaletteUsed(), 2);
    // Two entries are in use, yet the array is filled up to 256, so an index byte cannot point
    // past its end.
    ASSERT_EQ(b->PaletteLength(), 256);
    EXPECT_EQ(b->GetPaletteColor(0), (LuRGB(0, 0, 0)));
    EXPECT_EQ(b->GetPaletteColor(1), (LuRGB(255, 255, 255)));
    // The bit itself becomes the index, so black is 0 and white is 1.
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b->Pixels8(x, 0), Samples(lu1g)[x][0]);
  }
  // lu8g keeps its bytes; lu16g and lu32f take their high byte and truncated level as index.
  const std::vector<std::pair<TLuPixelFormat, std::vector<int>>> ramps = {
      {lu8g, {0, 128, 255, 77}}, {lu16g, {0, 0x80, 255, 1}}, {lu32f, {0, 127, 255, 63}}};
  for (const auto& [format, indexes] : ramps) {
    SCOPED_TRACE(LuPixelFormatName(format));
    auto b = MakeSampleBitmap(format);
    b->SetPixelFormat(lu8p);
    EXPECT_EQ(b->GetPaletteUsed(), 256);
    ASSERT_EQ(b->PaletteLength(), 256);
    // The palette is the identity ramp, so an index is also its gray level. That is why the pixel
    // bytes can be compared with plain gray values below.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(b->GetPaletteColor(i), (LuRGB(uint8_t(i), uint8_t(i), uint8_t(i))));
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b->Pixels8(x, 0), indexes[x]);
  }
}

TEST(PixelConvert, GrayDisplayRangeWindowsAndIsCleared)
{
  struct Case {
    TLuPixelFormat format;
    double low, high;
    std::vector<int> in, out;
  };
  // Inside the window the level is (v - low) * 255 / (high - low), rounded: in 100..200, 101 gives
  // 2.55 and so 3, and 150 gives 127.5 and so 128. Values outside clamp to 0 or 255. A range of 0,
  // 0 means no window, and then 16-bit values are truncated to their high byte, 0x80FF to 0x80.
  const std::vector<Case> cases = {
      {lu8g, 100, 200, {0, 100, 101, 150, 200, 201, 255}, {0, 0, 3, 128, 255, 255, 255}},
      {lu8g, 0, 0, {0, 100, 255}, {0, 100, 255}},
      {lu16g, 25700, 51400, {25700, 38550, 51400, 51401, 65535}, {0, 128, 255, 255, 255}},
      {lu16g, 0, 0, {0, 0x80FF, 65535}, {0, 0x80, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(LuPixelFormatName(c.format)) + " " + std::to_string(c.low));
    TLuBitmap b(int(c.in.size()), 1, c.format);
    for (size_t x = 0; x < c.in.size(); ++x) Put(b, int(x), 0, {double(c.in[x])});
    b.SetGrayDisplayRange(c.low, c.high);
    b.SetPixelFormat(lu24RGB);
    for (size_t x = 0; x < c.in.size(); ++x) {
      const double v = c.out[x];
      EXPECT_EQ(Get(b, int(x), 0), (Px{v, v, v})) << "input " << c.in[x];
    }
    // The result already has the window applied. If the range stayed set, a further conversion
    // could apply it a second time.
    EXPECT_EQ(b.GrayDisplayLow(), 0.0);
    EXPECT_EQ(b.GrayDisplayHigh(), 0.0);
  }
}

// Large 16-bit images use a table of all 65536 window values; it must agree with the
// per-pixel formula of small images.
TEST(PixelConvert, LargeWindowedGrayMatchesSmall)
{
  // 307200 pixels, far more than the 65536 entries of the table. The single rows of 640 pixels
  // below stay far under that size.
  constexpr int w = 640, h = 480;
  TLuBitmap big(w, h, lu16g);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) big.SetPixels16g(x, y, uint16_t((x * 211 + y * 977) & 0xFFFF));
  // Fractional ends make the scale factor uneven, so a difference in rounding between the table
  // and the formula has a chance to show.
  big.SetGrayDisplayRange(1000.5, 60000.25);
  big.SetPixelFormat(lu24RGB);
  // Samples rows 0, 97, 194, 291 and 388, which keeps the test quick while reaching from the top
  // well into the lower half.
  for (int y = 0; y < h; y += 97) {
    TLuBitmap row(w, 1, lu16g);
    // Must repeat the formula of the big image exactly, with y the row number there, since the
    // converted bytes are compared directly.
    for (int x = 0; x < w; ++x) row.SetPixels16g(x, 0, uint16_t((x * 211 + y * 977) & 0xFFFF));
    row.SetGrayDisplayRange(1000.5, 60000.25);
    row.SetPixelFormat(lu24RGB);
    ASSERT_EQ(std::memcmp(row.Scanline(0), big.Scanline(y), 3 * w), 0) << "row " << y;
  }
}

TEST(PixelConvert, AlphaChannelSurvivesConversions)
{
  TLuBitmap b(5, 3, lu24RGB, 0x336699);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) b.SetAlpha(x, y, uint8_t(x * 50 + y));
  // The same bitmap passes through the formats one after another, so the alpha values must survive
  // the whole chain. It includes lu32RGB, whose fourth byte must not take over from the separate
  // channel.
  for (TLuPixelFormat f : {lu8g, lu48RGB, luCMYK, lu1g, lu8p, lu32RGB, luCIELab, lu32f}) {
    SCOPED_TRACE(LuPixelFormatName(f));
    b.SetPixelFormat(f);
    ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
    EXPECT_EQ(b.AlphaMode(), luAlphaSeparate);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(b.ExistingAlphaChannel()->Pixels8(x, y), x * 50 + y);
  }
  // Native alpha in the fourth byte becomes a separate channel when leaving lu32RGB.
  TLuBitmap n(3, 1, lu32RGB);
  // The mode decides how the fourth byte is understood. Set to native, it is the alpha that has to
  // move into a channel of its own when the format loses that byte.
  n.SetAlphaMode(luAlphaNative);
  for (int x = 0; x < 3; ++x) n.SetPixels32RGB(x, 0, LuRGBA(30, 20, 10, uint8_t(100 + x)));
  n.SetPixelFormat(lu24RGB);
  ASSERT_NE(n.ExistingAlphaChannel(), nullptr);
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(n.ExistingAlphaChannel()->Pixels8(x, 0), 100 + x);
    EXPECT_EQ(n.Pixels24RGB(x, 0), (LuRGB(30, 20, 10)));
  }
}

// Every 8-bit colour on a grid through the exact and the nearly exact round trips.
TEST(PixelConvert, RoundTrips)
{
  SettingsGuard settings;
  // Switched off so that the trip through CMYK uses the integer formulas whose error is bounded
  // below.
  LuGlobalSettings().ColorManagement = false;
  std::vector<TRGB> colors;
  // The steps 15, 17 and 5 all divide 255, so both ends of each channel are included: 18 * 16 * 52
  // = 14976 colours in one row.
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 17)
      for (int b = 0; b < 256; b += 5) colors.push_back(LuRGB(uint8_t(r), uint8_t(g), uint8_t(b)));
  const int w = int(colors.size());
  auto make = [&] {
    auto bmp = std::make_unique<TLuBitmap>(w, 1, lu24RGB);
    for (int x = 0; x < w; ++x) bmp->SetPixels24RGB(x, 0, colors[x]);
    return bmp;
  };
  // Exact because an 8-bit value v becomes v * 257 in 16 bits, whose high byte is v again, and
  // lu32RGB keeps the three colour bytes as they are.
  for (TLuPixelFormat via : {lu48RGB, lu32RGB}) {
    auto b = make();
    b->SetPixelFormat(via);
    b->SetPixelFormat(lu24RGB);
    EXPECT_EQ(std::memcmp(b->Scanline(0), make()->Scanline(0), 3 * size_t(w)), 0) << LuPixelFormatName(via);
  }
  // CMYK: exact on the strongest channel, within one step (integer division) on the others.
  auto b = make();
  // For (10, 200, 30), k is 200 and the first channel 10 * 255 / 200 = 12. Back again, 12 * 200 /
  // 255 gives 9, one below the start, since both divisions drop the fraction. The strongest
  // channel becomes 255 and returns exactly as k.
  b->SetPixelFormat(luCMYK);
  b->SetPixelFormat(lu24RGB);
  for (int x = 0; x < w; ++x) {
    const TRGB in = colors[x], out = b->Pixels24RGB(x, 0);
    const int k = std::max({in.r, in.g, in.b});
    EXPECT_EQ(std::max({out.r, out.g, out.b}), k);
    EXPECT_LE(std::abs(out.r - in.r), 1);
    EXPECT_LE(std::abs(out.g - in.g), 1);
    EXPECT_LE(std::abs(out.b - in.b), 1);
  }
  // Gray through 16 bits is exact.
  TLuBitmap g(256, 1, lu8g);
  for (int x = 0; x < 256; ++x) g.SetPixels8(x, 0, uint8_t(x));
  // For example 77 becomes 77 * 257 = 19789, and its high byte is 77 again.
  g.SetPixelFormat(lu16g);
  g.SetPixelFormat(lu8g);
  for (int x = 0; x < 256; ++x) EXPECT_EQ(g.Pixels8(x, 0), x);
}

TEST(PixelConvert, OrderedDitherSetsEntriesBelowTheGrayLevel)
{
  // The standard 8x8 Bayer matrix, [x][y].
  const int bayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                           {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                           {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                           {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  // Gray 128 (level 32) gives a pattern symmetric in x and y; 160 (level 40) shows that the
  // column picks the first index.
  for (int gray : {128, 160}) {
    // A width of 19 and a height of 11 go past the 8 x 8 tile in both directions, so the
    // repetition of the pattern is tested too.
    TLuBitmap b(19, 11, lu8g, gray);
    b.SetBWConversionMethod(0);
    b.SetPixelFormat(lu1g);
    // The level is the gray divided by 4, and a pixel is white when its entry is below that. For
    // 160 the level is 40: (0, 1) has entry 32 and is white, (1, 0) has 48 and is black. Swapped
    // indexes would exchange the two, whereas at level 32 both are black.
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 19; ++x)
        ASSERT_EQ(b.Pixels1g(x, y), bayer[x % 8][y % 8] < gray / 4) << gray << " at " << x << "," << y;
  }
  // Over whole 8x8 tiles exactly half the pixels are white.
  TLuBitmap tile(16, 16, lu8g, 128);
  tile.SetBWConversionMethod(0);
  tile.SetPixelFormat(lu1g);
  int count = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) count += tile.Pixels1g(x, y);
  // Level 32 lies above the 32 entries from 0 to 31, so half of the 256 pixels turn white.
  EXPECT_EQ(count, 128);
}

TEST(PixelConvert, MeanColorThresholdIncludesTheThreshold)
{
  // Mean of 90, 150, 210 is 150: the pixel at the threshold is white.
  TLuBitmap b(3, 1, lu8g);
  const int grays[3] = {90, 150, 210};
  for (int x = 0; x < 3; ++x) b.SetPixels8(x, 0, uint8_t(grays[x]));
  b.SetPixelFormat(lu1g);
  EXPECT_FALSE(b.Pixels1g(0, 0));
  EXPECT_TRUE(b.Pixels1g(1, 0));
  EXPECT_TRUE(b.Pixels1g(2, 0));
  // The threshold is the gray of the mean colour, not the mean of the grays: pure red and pure
  // blue average to (127, 0, 127), gray 36; red (53) is white, blue (20) black.
  TLuBitmap c(2, 1, lu24RGB);
  c.SetPixels24RGB(0, 0, LuRGB(255, 0, 0));
  c.SetPixels24RGB(1, 0, LuRGB(0, 0, 255));
  c.SetPixelFormat(lu1g);
  EXPECT_TRUE(c.Pixels1g(0, 0));
  EXPECT_FALSE(c.Pixels1g(1, 0));
  // Uniform images keep their tone: the threshold equals every pixel.
  for (const uint8_t v : {uint8_t(0), uint8_t(255)}) {
    TLuBitmap u(4, 2, lu8g, v);
    u.SetPixelFormat(lu1g);
    EXPECT_EQ(u.Pixels1g(3, 1), v == 255) << int(v);
  }
}

TEST(PixelConvert, NonFiniteAndOutOfRangeFloatsClampWithoutTraps)
{
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 2.5f, -0.5f, 1e30f};
  // NaN counts as 0, like the values below the range; infinity, 2.5 and 1e30 count as full white.
  // The 16-bit checks below derive their values from these by the factor 257, since 255 * 257 =
  // 65535.
  const std::vector<int> level8 = {0, 255, 0, 255, 0, 255};
  const TLuPixelFormat targets[] = {lu8g, lu16g, lu24RGB, lu48RGB, lu8p, lu1g, luCMYK};
  std::vector<std::unique_ptr<TLuBitmap>> results;
  for (size_t i = 0; i < std::size(targets); ++i) {
    auto b = std::make_unique<TLuBitmap>(int(in.size()), 1, lu32f);
    for (size_t x = 0; x < in.size(); ++x) b->SetPixels32f(int(x), 0, in[x]);
    // The bitmaps are prepared before the traps are switched on, so that only the conversions run
    // under them.
    results.push_back(std::move(b));
  }
  // Traps on: a conversion that let an invalid operation through would stop the test.
  fenv_t saved;
  fegetenv(&saved);
  // feenableexcept is a glibc extension. Once it is called, turning NaN, an infinity or 1e30 into
  // an integer raises SIGFPE and no longer yields an arbitrary number, so the converter has to
  // clamp before the cast.
  feenableexcept(FE_INVALID | FE_OVERFLOW | FE_DIVBYZERO);
  for (size_t i = 0; i < std::size(targets); ++i) results[i]->SetPixelFormat(targets[i]);
  // Restores the saved environment before any further check runs, as the trap masks would
  // otherwise stay in force for the rest of the thread.
  fesetenv(&saved);
  for (const auto& b : results) {
    SCOPED_TRACE(LuPixelFormatName(b->PixelFormat()));
    for (size_t x = 0; x < in.size(); ++x) {
      const int v = level8[x];
      switch (b->PixelFormat()) {
        case lu8g: EXPECT_EQ(b->Pixels8(int(x), 0), v); break;
        case lu16g: EXPECT_EQ(b->Pixels16g(int(x), 0), v * 257); break;
        case lu24RGB: EXPECT_EQ(b->Pixels24RGB(int(x), 0), (LuRGB(uint8_t(v), uint8_t(v), uint8_t(v)))); break;
        case lu48RGB: EXPECT_EQ(b->Pixels48RGB(int(x), 0).g, v * 257); break;
        case lu8p: EXPECT_EQ(b->Pixels8(int(x), 0), v); break;
        case lu1g: EXPECT_EQ(b->Pixels1g(int(x), 0), v == 255); break;
        // A gray level goes into k alone; the matrix table shows the other three channels at 255.
        case luCMYK: EXPECT_EQ(b->PixelsCMYK(int(x), 0).k, v); break;
        // Reached when a bitmap did not take on its target format, which would otherwise pass
        // unnoticed.
        default: ADD_FAILURE();
      }
    }
  }
}

TEST(PixelConvert, GrayWeightsAreHonouredAndClamped)
{
  SettingsGuard settings;
  struct Case {
    int wr, wg, wb;
    TRGB color;
    int gray;
  };
  // The weights are percentages and the colours are written blue first, so {0, 0, 255} is red: 30
  // * 255 / 100 = 76.5, cut to 76. Weights adding up to 300 would give 765 for white and clamp to
  // 255, and a negative weight clamps to 0. In the last case the colour is blue 200 at full
  // weight.
  const Case cases[] = {{30, 59, 11, {0, 0, 255}, 76},
                        {100, 100, 100, {255, 255, 255}, 255},
                        {-50, 0, 0, {0, 0, 255}, 0},
                        {0, 0, 100, {200, 0, 0}, 200}};
  for (const auto& c : cases) {
    LuGlobalSettings().GrayWeightR = c.wr;
    LuGlobalSettings().GrayWeightG = c.wg;
    LuGlobalSettings().GrayWeightB = c.wb;
    TLuBitmap b(1, 1, lu24RGB);
    b.SetPixels24RGB(0, 0, c.color);
    b.SetPixelFormat(lu8g);
    EXPECT_EQ(b.Pixels8(0, 0), c.gray) << c.wr << "," << c.wg << "," << c.wb;
  }
}

TEST(PixelConvert, QuantizerKeepsUpTo256ColoursExactly)
{
  // One colour, a few, and the most that an 8-bit index can address.
  for (int colors : {1, 3, 256}) {
    SCOPED_TRACE(colors);
    std::mt19937 rng(colors);
    std::set<uint32_t> seen;
    std::vector<TRGB> palette;
    while (int(palette.size()) < colors) {
      const uint32_t v = rng() & 0xFFFFFF;
      // The set refuses repeated colours, so the loop runs until it has exactly the wanted number
      // of distinct ones.
      if (seen.insert(v).second) palette.push_back(LuPackedToRGB(v));
    }
    TLuBitmap b(37, 29, lu24RGB);
    // The steps 7 and 13 reach every index even with 256 colours, so the whole list occurs in the
    // image. The comparison of the two sets below depends on that.
    for (int y = 0; y < 29; ++y)
      for (int x = 0; x < 37; ++x) b.SetPixels24RGB(x, y, palette[(x * 7 + y * 13) % colors]);
    b.SetPixelFormat(lu8p);
    EXPECT_EQ(b.GetPaletteUsed(), colors);
    std::set<uint32_t> used;
    for (int i = 0; i < b.GetPaletteUsed(); ++i) used.insert(LuRGBToPacked(b.GetPaletteColor(i)));
    EXPECT_EQ(used, seen);
    for (int y = 0; y < 29; ++y)
      for (int x = 0; x < 37; ++x) ASSERT_EQ(b.GetPaletteColor(b.Pixels8(x, y)), palette[(x * 7 + y * 13) % colors]);
  }
}

TEST(PixelConvert, QuantizerApproximatesManyColours)
{
  constexpr int w = 256, h = 96;
  // Red and green alone identify the pixel, so the image has 256 * 96 = 24576 distinct colours and
  // an exact palette is impossible.
  auto color = [](int x, int y) { return LuRGB(uint8_t(x), uint8_t(y * 2), uint8_t((x + 2 * y) & 255)); };
  TLuBitmap b(w, h, lu24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.SetPixels24RGB(x, y, color(x, y));
  b.SetPixelFormat(lu8p);
  // A lower bound as well, because a quantizer that left much of the palette unused would waste
  // precision.
  EXPECT_GT(b.GetPaletteUsed(), 200);
  EXPECT_LE(b.GetPaletteUsed(), 256);
  double total = 0;
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // An index at or above the used count would read an entry that the quantizer did not assign.
      ASSERT_LT(b.Pixels8(x, y), b.GetPaletteUsed());
      const TRGB want = color(x, y), got = b.GetPaletteColor(b.Pixels8(x, y));
      // The error of a pixel is its largest channel difference. The average of it is limited to
      // below 8 and the worst case to 32, so a good mean cannot hide a few badly matched pixels.
      const int e = std::max({std::abs(want.r - got.r), std::abs(want.g - got.g), std::abs(want.b - got.b)});
      worst = std::max(worst, e);
      total += e;
    }
  EXPECT_LT(total / (w * h), 8.0);
  EXPECT_LE(worst, 32);
}

// The row-band paths give the same bytes as one thread.
TEST(PixelConvert, ParallelEqualsSequential)
{
  SettingsGuard settings;
  constexpr int w = 700, h = 450;
  struct Pair {
    TLuPixelFormat from, to;
    bool window;
  };
  const Pair pairs[] = {{lu24RGB, lu8g, false},    {lu24RGB, lu8p, false}, {lu24RGB, lu32RGB, false},
                        {lu32RGB, lu24RGB, false}, {lu8g, lu24RGB, true},  {lu16g, lu24RGB, true},
                        {lu16g, lu24RGB, false},   {lu1g, lu24RGB, false}, {lu24RGB, lu48RGB, false},
                        {lu48RGB, lu24RGB, false}};
  // Called twice per pair and seeded afresh each time, so both runs start from identical images
  // although the conversion works in place.
  auto make = [&](const Pair& p) {
    auto b = std::make_unique<TLuBitmap>(w, h, p.from);
    std::mt19937 rng(7);
    for (int y = 0; y < h; ++y) {
      uint8_t* row = b->Scanline(y);
      const int64_t used = (int64_t(w) * LuPixelFormatBits[p.from] + 7) / 8;
      for (int64_t i = 0; i < used; ++i) row[i] = uint8_t(rng() >> 13);
    }
    if (p.window) b->SetGrayDisplayRange(20, p.from == lu16g ? 50000 : 230);
    return b;
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(std::string(LuPixelFormatName(p.from)) + " -> " + LuPixelFormatName(p.to));
    // Has to be set before the conversion it applies to: first one thread as the reference, then
    // up to eight.
    LuGlobalSettings().MaxThreads = 1;
    auto seq = make(p);
    seq->SetPixelFormat(p.to);
    LuGlobalSettings().MaxThreads = 8;
    auto par = make(p);
    par->SetPixelFormat(p.to);
    const size_t used = size_t((int64_t(w) * LuPixelFormatBits[p.to] + 7) / 8);
    for (int y = 0; y < h; ++y) ASSERT_EQ(std::memcmp(seq->Scanline(y), par->Scanline(y), used), 0) << "row " << y;
    // Matters for the lu8p target, where equal indexes with different palettes would still be
    // different pictures.
    EXPECT_EQ(seq->PaletteArray(), par->PaletteArray());
  }
}

TEST(PixelConvert, ConvertPixelsRejectsMismatchedBitmaps)
{
  // The heights differ while the widths agree, and the default-constructed bitmap has no pixels;
  // it is tried as source and as target.
  TLuBitmap a(4, 3, lu24RGB), b(4, 2, lu8g), none;
  EXPECT_FALSE(LuConvertPixels(a, b));
  EXPECT_FALSE(LuConvertPixels(a, none));
  EXPECT_FALSE(LuConvertPixels(none, b));
}

// ---- single-pixel helpers and the colour engine

TEST(ColorConvert, CmykRowBlendsByWeight)
{
  SettingsGuard settings;
  LuGlobalSettings().ColorManagement = false;
  // CMYK (200, 100, 0, 255) is red 200, green 100, blue 0.
  const TCMYK src[4] = {{200, 100, 0, 255}, {200, 100, 0, 255}, {200, 100, 0, 255}, {200, 100, 0, 255}};
  TRGB dst[4] = {{50, 50, 50}, {50, 50, 50}, {50, 50, 50}, {50, 50, 50}};
  // The weight is a fixed-point fraction with 18 bits, 262144 = 2^18 being full weight: dst +=
  // (src - dst) * weight >> 18. Half weight moves red from 50 to 50 + 75 = 125, and weight 0
  // leaves the pixel alone.
  const int32_t weights[4] = {0, 131072, 262144, 1};
  CMYKRowToRGB(src, dst, 4, weights);
  EXPECT_EQ(dst[0], (LuRGB(50, 50, 50)));
  EXPECT_EQ(dst[1], (LuRGB(125, 75, 25)));
  EXPECT_EQ(dst[2], (LuRGB(200, 100, 0)));
  // The shift floors: a tiny weight towards a smaller value still moves one step.
  EXPECT_EQ(dst[3], (LuRGB(50, 50, 49)));
}

TEST(ColorConvert, LabOfBlackAndWhite)
{
  EXPECT_EQ(RGBToLab(LuRGB(0, 0, 0)), (TCIELab{0, 0, 0}));
  const TCIELab white = RGBToLab(LuRGB(255, 255, 255));
  // L is stored on a scale of 0 to 255, and white may land at 254 because of truncation, as it
  // does in the matrix table.
  EXPECT_GE(white.l, 254);
  EXPECT_LE(std::abs(white.a), 1);
  EXPECT_LE(std::abs(white.b), 1);
  EXPECT_EQ(LabToRGB(TCIELab{0, 0, 0}), (LuRGB(0, 0, 0)));
  // Out-of-gamut Lab values clamp to the byte range at both ends.
  EXPECT_EQ(LabToRGB(TCIELab{255, 127, -128}), (LuRGB(255, 139, 255)));
  EXPECT_EQ(LabToRGB(TCIELab{200, -128, 127}), (LuRGB(0, 238, 0)));
}

// A test engine: records what it is given and answers fixed 16-bit values.
class TTestEngine : public TLuColorEngine {
public:
  bool initializeResult = true;
  int initializeCalls = 0;
  // Every call replaces these, so they show the input of the latest call and not of all calls
  // together.
  std::vector<uint16_t> lastCMYK, lastRGB;
  bool Initialize() override
  {
    ++initializeCalls;
    return initializeResult;
  }
  void CMYKToRGB16(const uint16_t* cmyk, uint16_t* rgb, int count) override
  {
    lastCMYK.assign(cmyk, cmyk + 4 * count);
    for (int i = 0; i < count; ++i) {
      // The low bytes reveal how the caller narrows the result: 0x12FF must become 0x12, whereas
      // rounding to the nearest would give 0x13.
      rgb[3 * i] = 0x12FF;
      rgb[3 * i + 1] = 0xAB00;
      rgb[3 * i + 2] = 0xFFFF;
    }
  }
  void RGBToCMYK16(const uint16_t* rgb, uint16_t* cmyk, int count) override
  {
    lastRGB.assign(rgb, rgb + 3 * count);
    for (int i = 0; i < count; ++i) {
      // The caller has to take the high byte and invert it: 0x01FF becomes 254, 0xFFFF becomes 0,
      // 0 becomes 255 and 0x8000 becomes 127.
      cmyk[4 * i] = 0x01FF;
      cmyk[4 * i + 1] = 0xFFFF;
      cmyk[4 * i + 2] = 0;
      cmyk[4 * i + 3] = 0x8000;
    }
  }
};

class ColorEngine : public ::testing::Test {
protected:
  void SetUp() override
  {
    auto engine = std::make_unique<TTestEngine>();
    // Ownership passes to the registry below, so this plain pointer is taken first. It may be used
    // as long as the engine stays registered.
    fEngine = engine.get();
    LuGlobalSettings().ColorManagement = true;
    LuRegisterColorEngine(std::move(engine));
  }
  // Takes the test engine out again, so that later tests do not get its fixed answers.
  void TearDown() override { LuRegisterColorEngine(nullptr); }
  // Constructed with the fixture, before SetUp switches colour management on, and destroyed after
  // TearDown, so the original settings come back last.
  SettingsGuard fSettings;
  TTestEngine* fEngine = nullptr;
};

TEST_F(ColorEngine, MapsBytesToAndFrom16Bits)
{
  EXPECT_EQ(CMYKToRGB(TCMYK{0, 255, 128, 255}), (LuRGB(0x12, 0xAB, 0xFF)));
  // The engine receives ink amounts, the inverse of the stored bytes: 65535 - 257 * v, so 0
  // becomes 65535 and 255 becomes 0. RGB is passed on without inversion, as 257 * v.
  EXPECT_EQ(fEngine->lastCMYK, (std::vector<uint16_t>{65535, 0, 65535 - 257 * 128, 0}));
  EXPECT_EQ(RGBToCMYK(LuRGB(1, 2, 255)), (TCMYK{254, 0, 255, 127}));
  EXPECT_EQ(fEngine->lastRGB, (std::vector<uint16_t>{257, 514, 65535}));
  // Two conversions have run by now, one in each direction, yet the engine is initialised once and
  // then kept.
  EXPECT_EQ(fEngine->initializeCalls, 1);

  // Rows and whole conversions go through the engine as well, longer rows in several calls.
  TLuBitmap b(300, 2, luCMYK);
  b.SetPixelFormat(lu24RGB);
  // The last pixel of the second row is checked, as it would be missed if a long row were cut
  // short or the second row skipped.
  EXPECT_EQ(b.Pixels24RGB(299, 1), (LuRGB(0x12, 0xAB, 0xFF)));
  const TCMYK src[2] = {};
  TRGB dst[2] = {{0, 0, 0}, {0, 0, 0}};
  // Full weight takes the engine's colour unchanged, and weight 0 has to keep the black already in
  // dst.
  const int32_t weights[2] = {262144, 0};
  CMYKRowToRGB(src, dst, 2, weights);
  EXPECT_EQ(dst[0], (LuRGB(0x12, 0xAB, 0xFF)));
  EXPECT_EQ(dst[1], (LuRGB(0, 0, 0)));
  EXPECT_EQ(fEngine->initializeCalls, 1);
}

TEST_F(ColorEngine, PlainFormulasWhenSwitchedOffOrUnusable)
{
  LuGlobalSettings().ColorManagement = false;
  EXPECT_EQ(CMYKToRGB(TCMYK{0, 255, 255, 255}), (LuRGB(0, 255, 255)));
  // While the setting is off, the engine is not even initialised; that waits until a conversion
  // wants it.
  EXPECT_EQ(fEngine->initializeCalls, 0);
  LuGlobalSettings().ColorManagement = true;
  auto failing = std::make_unique<TTestEngine>();
  failing->initializeResult = false;
  TTestEngine* f = failing.get();
  LuRegisterColorEngine(std::move(failing));
  // Initialisation fails, so the plain formulas answer. For black the strongest channel is 0 and
  // cannot serve as a divisor; the result is defined as 255 in the colour channels with k = 0.
  EXPECT_EQ(RGBToCMYK(LuRGB(255, 255, 255)), (TCMYK{255, 255, 255, 255}));
  EXPECT_EQ(RGBToCMYK(LuRGB(0, 0, 0)), (TCMYK{255, 255, 255, 0}));
  // Two conversions but one attempt: a failed initialisation is remembered and not repeated for
  // every pixel.
  EXPECT_EQ(f->initializeCalls, 1);
  EXPECT_TRUE(f->lastRGB.empty());
}

}  // namespace
