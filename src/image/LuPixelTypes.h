// Pixel formats, their tables and the small colour records shared by the image model.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace lumora {

enum TLuPixelFormat : uint8_t {
  luNull = 0,
  lu1g = 1,
  lu8p = 2,
  lu8g = 3,
  lu16g = 4,
  lu24RGB = 5,
  lu32f = 6,
  luCMYK = 7,
  lu48RGB = 8,
  luCIELab = 9,
  lu32RGB = 10,
};
constexpr int LuPixelFormatCount = 11;

// Bits per pixel and channel count of each format, indexed by the format value.
constexpr int LuPixelFormatBits[LuPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
constexpr int LuPixelFormatChannels[LuPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};

// Name of a format ("luNull" for any value outside the table).
const char* LuPixelFormatName(int format);

// A 16-bit set of pixel formats indexed by the format value.
class TLuPixelFormats {
public:
  constexpr TLuPixelFormats() = default;
  constexpr TLuPixelFormats(std::initializer_list<TLuPixelFormat> formats)
  {
    for (auto f : formats) fBits |= static_cast<uint16_t>(1u << f);
  }
  static constexpr TLuPixelFormats FromValue(uint16_t value)
  {
    TLuPixelFormats s;
    s.fBits = value;
    return s;
  }
  constexpr bool Contains(int f) const { return f >= 0 && f < 16 && (fBits >> f) & 1u; }
  constexpr bool Empty() const { return fBits == 0; }
  constexpr uint16_t Value() const { return fBits; }
  constexpr bool operator==(const TLuPixelFormats&) const = default;

private:
  uint16_t fBits = 0;
};

// Blue, green, red: the byte order of an lu24RGB pixel.
struct TRGB {
  uint8_t b = 0, g = 0, r = 0;
  constexpr bool operator==(const TRGB&) const = default;
};
static_assert(sizeof(TRGB) == 3);

// An lu24RGB pixel from red, green and blue, in that order (the record stores blue first).
constexpr TRGB LuRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

// Blue, green, red, alpha-or-unused: an lu32RGB pixel.
struct TRGBA {
  uint8_t b = 0, g = 0, r = 0, a = 0;
  constexpr bool operator==(const TRGBA&) const = default;
};
static_assert(sizeof(TRGBA) == 4);

// An lu32RGB pixel from red, green, blue and the fourth byte, in that order.
constexpr TRGBA LuRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) { return TRGBA{b, g, r, a}; }

// Red, green, blue words: an lu48RGB pixel.
struct TRGB48 {
  uint16_t r = 0, g = 0, b = 0;
  constexpr bool operator==(const TRGB48&) const = default;
};
static_assert(sizeof(TRGB48) == 6);

// C, M, Y, K bytes, each 255 minus the ink amount.
struct TCMYK {
  uint8_t c = 0, m = 0, y = 0, k = 0;
  constexpr bool operator==(const TCMYK&) const = default;
};
static_assert(sizeof(TCMYK) == 4);

// L scaled to 0..255, then a and b as signed bytes.
struct TCIELab {
  uint8_t l = 0;
  int8_t a = 0, b = 0;
  constexpr bool operator==(const TCIELab&) const = default;
};
static_assert(sizeof(TCIELab) == 3);

// Packed RGB integer (red in bits 16-23) <-> TRGB, and toolkit colour (red low) <-> TRGB.
constexpr TRGB LuPackedToRGB(uint32_t packed)
{
  return LuRGB(uint8_t((packed >> 16) & 0xFF), uint8_t((packed >> 8) & 0xFF), uint8_t(packed & 0xFF));
}
constexpr uint32_t LuRGBToPacked(TRGB c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }
constexpr TRGB LuColorToRGB(uint32_t color)
{
  return LuRGB(uint8_t(color & 0xFF), uint8_t((color >> 8) & 0xFF), uint8_t((color >> 16) & 0xFF));
}
constexpr uint32_t LuRGBToColor(TRGB c) { return uint32_t(c.b) << 16 | uint32_t(c.g) << 8 | c.r; }

// Single-pixel colour conversions (plain formulas unless a colour engine is installed).
TRGB CMYKToRGB(TCMYK cmyk);
TCMYK RGBToCMYK(TRGB rgb);
TCIELab RGBToLab(TRGB rgb);
TRGB LabToRGB(TCIELab lab);
// Blend weights are fixed point with LuWeightShift fraction bits: LuWeightOne replaces the old
// value entirely, 0 keeps it.
constexpr int LuWeightShift = 18;
constexpr int32_t LuWeightOne = int32_t(1) << LuWeightShift;  // 262144

// Row forms over Count pixels. With Weights (one per pixel, 0..LuWeightOne) the result is
// blended into the existing destination: D += ((value - D) * W) >> LuWeightShift.
void CMYKRowToRGB(const TCMYK* src, TRGB* dst, int count, const int32_t* weights = nullptr);
void RGBRowToCMYK(const TRGB* src, TCMYK* dst, int count);

}  // namespace lumora
