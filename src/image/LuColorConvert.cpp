// Single-pixel and row colour conversions: CMYK and CIELab to and from RGB.
#include <algorithm>
#include <array>
#include <cmath>

#include "common/LuCommon.h"
#include "image/LuColorEngine.h"
#include "image/LuPixelTypes.h"

namespace lumora {

namespace {

// Pixels per engine call on the row paths (keeps the 16-bit buffers on the stack).
constexpr int kEngineChunk = 256;

// Engine input: a stored CMYK byte (255 = no ink) becomes a 16-bit ink amount.
inline uint16_t CMYKByteToInk16(uint8_t b) { return uint16_t(65535 - 257 * b); }
// Engine output: the high byte of a 16-bit ink amount, inverted back to the stored form.
inline uint8_t Ink16ToCMYKByte(uint16_t v) { return uint8_t(255 - (v >> 8)); }

inline TRGB PlainCMYKToRGB(TCMYK c)
{
  return LuRGB(uint8_t(c.c * c.k / 255), uint8_t(c.m * c.k / 255), uint8_t(c.y * c.k / 255));
}

inline TCMYK PlainRGBToCMYK(TRGB p)
{
  const int k = std::max({p.r, p.g, p.b});
  if (k == 0) return TCMYK{255, 255, 255, 0};
  return TCMYK{uint8_t(p.r * 255 / k), uint8_t(p.g * 255 / k), uint8_t(p.b * 255 / k), uint8_t(k)};
}

// x div 255 for x = a * b with bytes a, b (x <= 65025), without a division.
inline uint32_t Div255(uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

void PlainCMYKRow(const TCMYK* __restrict src, TRGB* __restrict dst, int count)
{
  const uint8_t* __restrict s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* __restrict d = reinterpret_cast<uint8_t*>(dst);
  for (int i = 0; i < count; ++i) {
    const uint32_t k = s[4 * i + 3];
    d[3 * i] = uint8_t(Div255(s[4 * i + 2] * k));
    d[3 * i + 1] = uint8_t(Div255(s[4 * i + 1] * k));
    d[3 * i + 2] = uint8_t(Div255(s[4 * i] * k));
  }
}

void EngineCMYKToRGB(TLuColorEngine& engine, const TCMYK* src, TRGB* dst, int count)
{
  std::array<uint16_t, 4 * kEngineChunk> in;
  std::array<uint16_t, 3 * kEngineChunk> out;
  for (int done = 0; done < count; done += kEngineChunk) {
    const int n = std::min(kEngineChunk, count - done);
    for (int i = 0; i < n; ++i) {
      const TCMYK& c = src[done + i];
      in[4 * i + 0] = CMYKByteToInk16(c.c);
      in[4 * i + 1] = CMYKByteToInk16(c.m);
      in[4 * i + 2] = CMYKByteToInk16(c.y);
      in[4 * i + 3] = CMYKByteToInk16(c.k);
    }
    engine.CMYKToRGB16(in.data(), out.data(), n);
    for (int i = 0; i < n; ++i)
      dst[done + i] = LuRGB(uint8_t(out[3 * i + 0] >> 8), uint8_t(out[3 * i + 1] >> 8), uint8_t(out[3 * i + 2] >> 8));
  }
}

void EngineRGBToCMYK(TLuColorEngine& engine, const TRGB* src, TCMYK* dst, int count)
{
  std::array<uint16_t, 3 * kEngineChunk> in;
  std::array<uint16_t, 4 * kEngineChunk> out;
  for (int done = 0; done < count; done += kEngineChunk) {
    const int n = std::min(kEngineChunk, count - done);
    for (int i = 0; i < n; ++i) {
      const TRGB& p = src[done + i];
      in[3 * i + 0] = uint16_t(257 * p.r);
      in[3 * i + 1] = uint16_t(257 * p.g);
      in[3 * i + 2] = uint16_t(257 * p.b);
    }
    engine.RGBToCMYK16(in.data(), out.data(), n);
    for (int i = 0; i < n; ++i)
      dst[done + i] = TCMYK{Ink16ToCMYKByte(out[4 * i + 0]), Ink16ToCMYKByte(out[4 * i + 1]),
                            Ink16ToCMYKByte(out[4 * i + 2]), Ink16ToCMYKByte(out[4 * i + 3])};
  }
}

// sRGB byte -> linear light, computed once for the 256 byte values.
const std::array<double, 256>& LinearTable()
{
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int c = 0; c < 256; ++c) {
      const double s = c / 255.0;
      t[c] = s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    }
    return t;
  }();
  return table;
}

// The CIE constants of the Lab curve: below Epsilon it is the line Slope * t + 16 / 116, and
// L is Kappa * Y there; Lab's L (0..100) is stored scaled to a byte.
constexpr double kLabEpsilon = 0.008856;
constexpr double kLabKappa = 903.3;
constexpr double kLabSlope = 7.787;
constexpr double kLToByte = 2.55;
constexpr double kByteToL = 0.39215686275;

inline double LabF(double t) { return t > kLabEpsilon ? std::pow(t, 1.0 / 3.0) : kLabSlope * t + 16.0 / 116.0; }

inline double LabFInverse(double f)
{
  const double f3 = f * f * f;
  return f3 > kLabEpsilon ? f3 : (f - 0.13793103448) / kLabSlope;
}

inline uint8_t LinearToByte(double c)
{
  c = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
  const double v = c * 255.0;
  // Clamp in floating point first so that the integer cast is always in range.
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return uint8_t(LuClamp<int64_t>(LuRound(v), 0, 255));
}

// The low 8 bits of the truncated value, as stored in a Lab byte. The values the formulas can
// produce are far inside the int range; the clamp only keeps the cast defined.
inline uint8_t TruncByte(double v)
{
  if (!(v == v)) return 0;
  v = std::clamp(v, -1.0e9, 1.0e9);
  return uint8_t(static_cast<int64_t>(std::trunc(v)) & 0xFF);
}

}  // namespace

TRGB CMYKToRGB(TCMYK cmyk)
{
  if (TLuColorEngine* engine = LuActiveColorEngine()) {
    TRGB out;
    EngineCMYKToRGB(*engine, &cmyk, &out, 1);
    return out;
  }
  return PlainCMYKToRGB(cmyk);
}

TCMYK RGBToCMYK(TRGB rgb)
{
  if (TLuColorEngine* engine = LuActiveColorEngine()) {
    TCMYK out;
    EngineRGBToCMYK(*engine, &rgb, &out, 1);
    return out;
  }
  return PlainRGBToCMYK(rgb);
}

void CMYKRowToRGB(const TCMYK* src, TRGB* dst, int count, const int32_t* weights)
{
  if (!src || !dst || count <= 0) return;
  TLuColorEngine* engine = LuActiveColorEngine();
  if (!weights) {
    if (engine) {
      EngineCMYKToRGB(*engine, src, dst, count);
    } else {
      PlainCMYKRow(src, dst, count);
    }
    return;
  }
  // Blend: D += ((value - D) * W) >> LuWeightShift with an arithmetic shift (a floor division,
  // so the result always lies between D and value). Weights outside 0..LuWeightOne are clamped.
  auto blend = [](uint8_t& d, int value, int32_t w) {
    const int32_t diff = value - int32_t(d);
    d = uint8_t(int32_t(d) + ((diff * w) >> LuWeightShift));
  };
  std::array<TRGB, kEngineChunk> converted;
  for (int done = 0; done < count; done += kEngineChunk) {
    const int n = std::min(kEngineChunk, count - done);
    if (engine) {
      EngineCMYKToRGB(*engine, src + done, converted.data(), n);
    } else {
      for (int i = 0; i < n; ++i) converted[i] = PlainCMYKToRGB(src[done + i]);
    }
    for (int i = 0; i < n; ++i) {
      const int32_t w = LuClamp<int32_t>(weights[done + i], 0, LuWeightOne);
      TRGB& d = dst[done + i];
      blend(d.b, converted[i].b, w);
      blend(d.g, converted[i].g, w);
      blend(d.r, converted[i].r, w);
    }
  }
}

void RGBRowToCMYK(const TRGB* src, TCMYK* dst, int count)
{
  if (!src || !dst || count <= 0) return;
  if (TLuColorEngine* engine = LuActiveColorEngine()) {
    EngineRGBToCMYK(*engine, src, dst, count);
    return;
  }
  for (int i = 0; i < count; ++i) dst[i] = PlainRGBToCMYK(src[i]);
}

TCIELab RGBToLab(TRGB rgb)
{
  const auto& lin = LinearTable();
  const double r = lin[rgb.r], g = lin[rgb.g], b = lin[rgb.b];
  const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
  const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
  const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.088883;
  const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
  const double l = y > kLabEpsilon ? 116.0 * fy - 16.0 : kLabKappa * y;
  const double a = 500.0 * (fx - fy);
  const double bb = 200.0 * (fy - fz);
  TCIELab out;
  out.l = TruncByte(l * kLToByte);
  out.a = static_cast<int8_t>(TruncByte(a));  // two's complement: the low 8 bits as signed
  out.b = static_cast<int8_t>(TruncByte(bb));
  return out;
}

TRGB LabToRGB(TCIELab lab)
{
  const double l = lab.l * kByteToL;
  const double fy = (l + 16.0) / 116.0;
  const double fx = fy + lab.a / 500.0;
  const double fz = fy - lab.b / 200.0;
  const double x = 0.95047 * LabFInverse(fx);
  const double y = LabFInverse(fy);
  const double z = 1.08883 * LabFInverse(fz);
  const double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
  const double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
  const double b = 0.0557 * x - 0.204 * y + 1.057 * z;
  return LuRGB(LinearToByte(r), LinearToByte(g), LinearToByte(b));
}

}  // namespace lumora
