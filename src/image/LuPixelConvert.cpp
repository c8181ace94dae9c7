// Pixel-format conversion between the eleven formats. Only conversions to and from lu24RGB and
// a few gray and 32-bit shortcuts are written out; rare pairs go through an lu24RGB bitmap.
#include "image/LuPixelConvert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/LuGlobalSettings.h"
#include "common/LuParallel.h"
#include "image/LuBitmap.h"
#include "image/LuColorEngine.h"
#include "image/LuQuantizer.h"

namespace lumora {

namespace {

constexpr auto kBayer = LuBayerMatrix();
static_assert(kBayer[0][0] == 0 && kBayer[0][1] == 32 && kBayer[0][2] == 8 && kBayer[0][3] == 40 && kBayer[0][4] == 2 &&
              kBayer[0][5] == 34 && kBayer[0][6] == 10 && kBayer[0][7] == 42);
static_assert(kBayer[1][0] == 48 && kBayer[2][0] == 12 && kBayer[3][0] == 60 && kBayer[4][0] == 3 &&
              kBayer[5][0] == 51 && kBayer[6][0] == 15 && kBayer[7][0] == 63);

// Above this many pixels a windowed lu16g -> lu24RGB conversion tabulates all 65536 levels
// first; below it the window formula per pixel is cheaper than the table.
constexpr int64_t kWindowTableMinPixels = 262144;

template <class T>
const T* RowAs(const uint8_t* row)
{
  return reinterpret_cast<const T*>(row);
}
template <class T>
T* RowAs(uint8_t* row)
{
  return reinterpret_cast<T*>(row);
}

inline bool Bit1g(const uint8_t* row, int x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

// Gray8 with the global weights. The sum is formed in 64 bits and clamped, so that weights
// outside the usual 0..100 cannot overflow or wrap into a wrong byte.
class TGray8 {
public:
  TGray8() : fR(LuGlobalSettings().GrayWeightR), fG(LuGlobalSettings().GrayWeightG), fB(LuGlobalSettings().GrayWeightB)
  {
    fNarrow = std::abs(fR) <= kNarrowLimit && std::abs(fG) <= kNarrowLimit && std::abs(fB) <= kNarrowLimit;
  }
  uint8_t operator()(int r, int g, int b) const
  {
    if (fNarrow) {
      // Usual weights: the sum fits in 32 bits.
      const int32_t v = (int32_t(fR) * r + int32_t(fG) * g + int32_t(fB) * b) / kWeightScale;
      return uint8_t(LuClamp<int32_t>(v, 0, 255));
    }
    return uint8_t(LuClamp<int64_t>((fR * r + fG * g + fB * b) / kWeightScale, 0, 255));
  }

private:
  static constexpr int kWeightScale = 100;  // the weights are percentages
  static constexpr int64_t kNarrowLimit = 1 << 20;
  int64_t fR, fG, fB;
  bool fNarrow;
};

// 257 times the Rec. 709 luma weights, on 8-bit channels.
inline uint16_t Gray16(int r, int g, int b)
{
  return uint16_t((uint32_t(r) * 54484u + uint32_t(g) * 183241u + uint32_t(b) * 19275u) / 1000u);
}

inline float GrayF(int r, int g, int b) { return (0.2126f * r + 0.7152f * g + 0.0722f * b) / 255.0f; }

// Trunc(v * MaxLevel) for a float sample, made total: NaN and -inf give 0, +inf and values
// above the range give MaxLevel, negatives give 0. Clamping happens before the integer cast.
inline int FloatLevel(float v, int maxLevel)
{
  const double t = double(v) * maxLevel;
  if (!(t > 0.0)) return 0;
  if (t >= maxLevel) return maxLevel;
  return static_cast<int>(t);
}

// The gray display window used when gray becomes colour (Low = High means no window).
class TGrayWindow {
public:
  TGrayWindow(double low, double high)
      : fLow(low), fHigh(high), fWidth(high - low), fMid((high + low) / 2), fActive(low != high)
  {
  }
  bool Active() const { return fActive; }
  uint8_t operator()(double v) const
  {
    if (v <= fLow) return 0;
    if (v > fHigh) return 255;
    const double r = std::floor(((v - fMid) / fWidth + 0.5) * 255 + 0.5);
    if (!(r > 0.0)) return 0;  // also NaN from a non-finite range
    if (r >= 255.0) return 255;
    return uint8_t(r);
  }

private:
  double fLow, fHigh, fWidth, fMid;
  bool fActive;
};

// The source palette as 256 entries: indexes past the end read the last entry, an empty
// palette reads black (as GetPixelRGB does).
std::array<TRGB, 256> FullPalette(const TLuBitmap& bitmap)
{
  std::array<TRGB, 256> out{};
  const auto& p = bitmap.PaletteArray();
  if (p.empty()) return out;
  for (size_t i = 0; i < out.size(); ++i) out[i] = p[std::min(i, p.size() - 1)];
  return out;
}

void SetGrayRamp(TLuBitmap& dest)
{
  TLuArrayOfTRGB ramp(256);
  for (int i = 0; i < 256; ++i) ramp[i] = LuRGB(uint8_t(i), uint8_t(i), uint8_t(i));
  dest.SetPaletteArray(ramp);
  dest.SetPaletteUsed(256);
}

// Runs Fn(sourceRow, destRow, y) over all rows; in row bands through the shared helper when
// Parallel is allowed for the pair and both bitmaps keep stable row addresses.
template <class Fn>
void EachRow(TLuBitmap& src, TLuBitmap& dst, bool parallel, Fn fn)
{
  const int w = dst.Width(), h = dst.Height();
  const bool stable = parallel && src.HasStableRows() && dst.HasStableRows();
  LuParallelRows(h, int64_t(w) * h, stable, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      const uint8_t* s = src.Scanline(y);
      uint8_t* d = dst.Scanline(y);
      if (s && d) fn(s, d, y);
    }
  });
}

// Sequential read-only pass over the source rows.
template <class Fn>
void EachSourceRow(TLuBitmap& src, Fn fn)
{
  for (int y = 0; y < src.Height(); ++y)
    if (const uint8_t* s = src.Scanline(y)) fn(s, y);
}

// An lu1g source pixel, read as a bool.
struct TBit {};

// Pixel X of a source row: a record of the pixel type, or the bit of an lu1g row.
template <class S>
struct TSourcePixel {
  static const S& At(const uint8_t* row, int x) { return RowAs<S>(row)[x]; }
};
template <>
struct TSourcePixel<TBit> {
  static bool At(const uint8_t* row, int x) { return Bit1g(row, x); }
};

// Converts pixel by pixel: every target pixel of type D becomes Fn(source pixel of type S).
// The row loop works on its own copies of the width and of Fn, so that the byte stores cannot
// alias them and they stay in registers.
template <class S, class D, class Fn>
void MapPixels(TLuBitmap& src, TLuBitmap& dst, bool parallel, Fn fn)
{
  const int width = dst.Width();
  EachRow(src, dst, parallel, [&](const uint8_t* s, uint8_t* d, int) {
    const int w = width;
    const Fn f = fn;
    D* out = RowAs<D>(d);
    for (int x = 0; x < w; ++x) out[x] = f(TSourcePixel<S>::At(s, x));
  });
}

// Gray levels as colour pixels, and colour pixels between the record types.
inline TRGB Gray24(uint8_t c) { return LuRGB(c, c, c); }
inline TRGBA Gray32(uint8_t c) { return LuRGBA(c, c, c, 255); }
inline TRGB48 Gray48(uint16_t c) { return TRGB48{c, c, c}; }
inline TRGBA Opaque(const TRGB& p) { return LuRGBA(p.r, p.g, p.b, 255); }
inline TRGB48 Widen48(const TRGB& p) { return TRGB48{uint16_t(p.r * 257), uint16_t(p.g * 257), uint16_t(p.b * 257)}; }
inline TRGB Narrow24(const TRGB48& p) { return LuRGB(uint8_t(p.r >> 8), uint8_t(p.g >> 8), uint8_t(p.b >> 8)); }

// lu24RGB <-> lu32RGB rows, one 32-bit load or store per pixel. The last pixel goes byte by
// byte so that no access reaches past the row's own pixels.
void Row24To32(const uint8_t* __restrict s, uint8_t* __restrict d, int w)
{
  for (int x = 0; x + 1 < w; ++x) {
    uint32_t v;
    std::memcpy(&v, s + 3 * size_t(x), 4);
    v |= 0xFF000000u;  // little-endian: the fourth byte
    std::memcpy(d + 4 * size_t(x), &v, 4);
  }
  if (w > 0) {
    const size_t x = size_t(w - 1);
    d[4 * x] = s[3 * x];
    d[4 * x + 1] = s[3 * x + 1];
    d[4 * x + 2] = s[3 * x + 2];
    d[4 * x + 3] = 255;
  }
}

void Row32To24(const uint8_t* __restrict s, uint8_t* __restrict d, int w)
{
  for (int x = 0; x + 1 < w; ++x) std::memcpy(d + 3 * size_t(x), s + 4 * size_t(x), 4);  // 4th byte overwritten next
  if (w > 0) {
    const size_t x = size_t(w - 1);
    d[3 * x] = s[4 * x];
    d[3 * x + 1] = s[4 * x + 1];
    d[3 * x + 2] = s[4 * x + 2];
  }
}

// ---- black and white

// Source gray on the 0..255 scale for the black-and-white rules.
void GrayRowForBW(TLuPixelFormat from, const uint8_t* s, uint8_t* g, int w, const TGray8& gray8,
                  const std::array<uint8_t, 256>& paletteGray)
{
  switch (from) {
    case lu8p:
      for (int x = 0; x < w; ++x) g[x] = paletteGray[s[x]];
      break;
    case lu8g: std::memcpy(g, s, size_t(w)); break;
    case lu16g:
      for (int x = 0; x < w; ++x) g[x] = uint8_t(RowAs<uint16_t>(s)[x] >> 8);
      break;
    case lu24RGB:
      for (int x = 0; x < w; ++x) {
        const TRGB& p = RowAs<TRGB>(s)[x];
        g[x] = gray8(p.r, p.g, p.b);
      }
      break;
    case lu32f:
      for (int x = 0; x < w; ++x) g[x] = uint8_t(FloatLevel(RowAs<float>(s)[x], 255));
      break;
    default: std::memset(g, 0, size_t(w));
  }
}

// Method 1 threshold: the gray of the image's mean colour.
int MeanColorThreshold(TLuBitmap& src, const TGray8& gray8, const std::array<TRGB, 256>& palette,
                       const std::array<uint8_t, 256>& paletteGray)
{
  const TLuPixelFormat from = src.PixelFormat();
  const int w = src.Width();
  uint64_t sum[3] = {0, 0, 0};
  std::vector<uint8_t> g(static_cast<size_t>(w));
  EachSourceRow(src, [&](const uint8_t* s, int) {
    if (from == lu24RGB) {
      for (int x = 0; x < w; ++x) {
        const TRGB& p = RowAs<TRGB>(s)[x];
        sum[0] += p.r;
        sum[1] += p.g;
        sum[2] += p.b;
      }
    } else if (from == lu8p) {
      for (int x = 0; x < w; ++x) {
        const TRGB& p = palette[s[x]];
        sum[0] += p.r;
        sum[1] += p.g;
        sum[2] += p.b;
      }
    } else {
      GrayRowForBW(from, s, g.data(), w, gray8, paletteGray);
      for (int x = 0; x < w; ++x) sum[0] += g[x];
      sum[1] = sum[2] = sum[0];
    }
  });
  const uint64_t n = std::max<uint64_t>(1, uint64_t(w) * uint64_t(src.Height()));
  return gray8(int(sum[0] / n), int(sum[1] / n), int(sum[2] / n));
}

// Any of lu8p, lu8g, lu16g, lu24RGB, lu32f -> lu1g. Method 0: ordered dither, white where the
// matrix entry is below the gray on the 0..63 scale. Method 1: white where the gray is at or
// above the gray of the mean colour, and not black (an all-black image stays black). Other
// methods give black.
void ToBlackAndWhite(TLuBitmap& src, TLuBitmap& dst)
{
  const TLuPixelFormat from = src.PixelFormat();
  const int w = dst.Width();
  const int method = dst.BWConversionMethod();
  const TGray8 gray8;
  const auto palette = FullPalette(src);
  std::array<uint8_t, 256> paletteGray{};
  for (int i = 0; i < 256; ++i) paletteGray[i] = gray8(palette[i].r, palette[i].g, palette[i].b);
  const int threshold = method == 1 ? MeanColorThreshold(src, gray8, palette, paletteGray) : 0;

  std::vector<uint8_t> g(static_cast<size_t>(w));
  const size_t bytes = size_t((int64_t(w) + 7) / 8);
  EachRow(src, dst, false, [&](const uint8_t* s, uint8_t* d, int y) {
    std::memset(d, 0, bytes);
    if (method != 0 && method != 1) return;
    GrayRowForBW(from, s, g.data(), w, gray8, paletteGray);
    for (int x = 0; x < w; ++x) {
      const bool white = method == 0 ? kBayer[x & 7][y & 7] < (g[x] >> 2) : (g[x] >= threshold && g[x] > 0);
      if (white) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  });
}

// ---- lu1g sources

// Eight 1-bit pixels as 24 bytes of lu24RGB, for every byte value.
const std::array<std::array<uint8_t, 24>, 256>& BitPatterns24()
{
  static const auto table = [] {
    std::array<std::array<uint8_t, 24>, 256> t{};
    for (int v = 0; v < 256; ++v)
      for (int i = 0; i < 8; ++i) {
        const uint8_t c = (v >> (7 - i)) & 1 ? 255 : 0;
        t[v][3 * i] = t[v][3 * i + 1] = t[v][3 * i + 2] = c;
      }
    return t;
  }();
  return table;
}

bool From1g(TLuBitmap& src, TLuBitmap& dst)
{
  const int w = dst.Width();
  switch (dst.PixelFormat()) {
    case lu8p: {
      TLuArrayOfTRGB palette(256);
      palette[1] = LuRGB(255, 255, 255);
      dst.SetPaletteArray(palette);
      dst.SetPaletteUsed(2);
      MapPixels<TBit, uint8_t>(src, dst, false, [](bool on) { return uint8_t(on); });
      return true;
    }
    case lu8g: MapPixels<TBit, uint8_t>(src, dst, false, [](bool on) { return uint8_t(on ? 255 : 0); }); return true;
    case lu16g:
      MapPixels<TBit, uint16_t>(src, dst, false, [](bool on) { return uint16_t(on ? 65535 : 0); });
      return true;
    case lu32f: MapPixels<TBit, float>(src, dst, false, [](bool on) { return on ? 1.0f : 0.0f; }); return true;
    case lu24RGB: {
      const auto& patterns = BitPatterns24();
      EachRow(src, dst, true, [&](const uint8_t* s, uint8_t* d, int) {
        const int whole = w / 8;
        for (int i = 0; i < whole; ++i) std::memcpy(d + 24 * size_t(i), patterns[s[i]].data(), 24);
        for (int x = whole * 8; x < w; ++x) std::memset(d + 3 * size_t(x), Bit1g(s, x) ? 255 : 0, 3);
      });
      return true;
    }
    case lu32RGB: MapPixels<TBit, TRGBA>(src, dst, false, [](bool on) { return Gray32(on ? 255 : 0); }); return true;
    case lu48RGB: MapPixels<TBit, TRGB48>(src, dst, false, [](bool on) { return Gray48(on ? 65535 : 0); }); return true;
    default: return false;
  }
}

// ---- lu8p sources

// Each of the 256 palette entries through Fn: a table for index lookups.
template <class T, class Fn>
std::array<T, 256> PaletteTable(const std::array<TRGB, 256>& palette, Fn fn)
{
  std::array<T, 256> lut{};
  for (int i = 0; i < 256; ++i) lut[i] = fn(palette[i]);
  return lut;
}

bool From8p(TLuBitmap& src, TLuBitmap& dst)
{
  const auto pal = FullPalette(src);
  switch (dst.PixelFormat()) {
    case lu8g: {
      const TGray8 gray8;
      const auto lut = PaletteTable<uint8_t>(pal, [&](const TRGB& p) { return gray8(p.r, p.g, p.b); });
      MapPixels<uint8_t, uint8_t>(src, dst, false, [&](uint8_t i) { return lut[i]; });
      return true;
    }
    case lu16g: {
      const auto lut = PaletteTable<uint16_t>(pal, [](const TRGB& p) { return Gray16(p.r, p.g, p.b); });
      MapPixels<uint8_t, uint16_t>(src, dst, false, [&](uint8_t i) { return lut[i]; });
      return true;
    }
    case lu24RGB: MapPixels<uint8_t, TRGB>(src, dst, false, [&](uint8_t i) { return pal[i]; }); return true;
    case lu32RGB: MapPixels<uint8_t, TRGBA>(src, dst, false, [&](uint8_t i) { return Opaque(pal[i]); }); return true;
    case lu32f: {
      const auto lut = PaletteTable<float>(pal, [](const TRGB& p) { return GrayF(p.r, p.g, p.b); });
      MapPixels<uint8_t, float>(src, dst, false, [&](uint8_t i) { return lut[i]; });
      return true;
    }
    case lu48RGB: MapPixels<uint8_t, TRGB48>(src, dst, false, [&](uint8_t i) { return Widen48(pal[i]); }); return true;
    default: return false;
  }
}

// ---- lu8g and lu16g sources

bool From8g(TLuBitmap& src, TLuBitmap& dst)
{
  const int w = dst.Width();
  switch (dst.PixelFormat()) {
    case lu8p:
      SetGrayRamp(dst);
      EachRow(src, dst, false, [&](const uint8_t* s, uint8_t* d, int) { std::memcpy(d, s, size_t(w)); });
      return true;
    case lu16g: MapPixels<uint8_t, uint16_t>(src, dst, false, [](uint8_t v) { return uint16_t(v * 257); }); return true;
    case lu32f: MapPixels<uint8_t, float>(src, dst, false, [](uint8_t v) { return v / 255.0f; }); return true;
    case lu24RGB: {
      // The window (or the identity) as a 256-entry table: the same values the formula gives.
      const TGrayWindow window(dst.GrayDisplayLow(), dst.GrayDisplayHigh());
      std::array<uint8_t, 256> lut{};
      for (int i = 0; i < 256; ++i) lut[i] = window.Active() ? window(i) : uint8_t(i);
      MapPixels<uint8_t, TRGB>(src, dst, true, [&](uint8_t v) { return Gray24(lut[v]); });
      dst.SetGrayDisplayRange(0, 0);
      return true;
    }
    case lu32RGB: MapPixels<uint8_t, TRGBA>(src, dst, false, [](uint8_t v) { return Gray32(v); }); return true;
    case lu48RGB:
      MapPixels<uint8_t, TRGB48>(src, dst, false, [](uint8_t v) { return Gray48(uint16_t(v * 257)); });
      return true;
    default: return false;
  }
}

bool From16g(TLuBitmap& src, TLuBitmap& dst)
{
  auto high = [](uint16_t v) { return uint8_t(v >> 8); };
  switch (dst.PixelFormat()) {
    case lu8p: SetGrayRamp(dst); [[fallthrough]];
    case lu8g: MapPixels<uint16_t, uint8_t>(src, dst, false, high); return true;
    case lu24RGB: {
      const TGrayWindow window(dst.GrayDisplayLow(), dst.GrayDisplayHigh());
      const int64_t pixels = int64_t(dst.Width()) * dst.Height();
      if (!window.Active()) {
        MapPixels<uint16_t, TRGB>(src, dst, true, [&](uint16_t v) { return Gray24(high(v)); });
      } else if (pixels > kWindowTableMinPixels) {
        // Large images: one table of all 65536 window values, shared by the row bands.
        std::vector<uint8_t> lut(65536);
        for (int i = 0; i < 65536; ++i) lut[i] = window(i);
        MapPixels<uint16_t, TRGB>(src, dst, true, [&](uint16_t v) { return Gray24(lut[v]); });
      } else {
        MapPixels<uint16_t, TRGB>(src, dst, true, [&](uint16_t v) { return Gray24(window(v)); });
      }
      dst.SetGrayDisplayRange(0, 0);
      return true;
    }
    case lu32f: MapPixels<uint16_t, float>(src, dst, false, [](uint16_t v) { return v / 65535.0f; }); return true;
    case lu48RGB: MapPixels<uint16_t, TRGB48>(src, dst, false, [](uint16_t v) { return Gray48(v); }); return true;
    case lu32RGB: MapPixels<uint16_t, TRGBA>(src, dst, false, [&](uint16_t v) { return Gray32(high(v)); }); return true;
    default: return false;
  }
}

// ---- lu24RGB sources

void ToPalette(TLuBitmap& src, TLuBitmap& dst)
{
  const int w = dst.Width();
  TLuColorQuantizer quantizer(256);
  EachSourceRow(src, [&](const uint8_t* s, int) { quantizer.CollectRow(RowAs<TRGB>(s), w); });
  if (!quantizer.Exact()) EachSourceRow(src, [&](const uint8_t* s, int) { quantizer.HistogramRow(RowAs<TRGB>(s), w); });
  quantizer.Build();
  TLuArrayOfTRGB palette(256);
  std::copy(quantizer.Palette().begin(), quantizer.Palette().end(), palette.begin());
  dst.SetPaletteArray(palette);
  dst.SetPaletteUsed(static_cast<int>(quantizer.Palette().size()));
  EachRow(src, dst, true, [&](const uint8_t* s, uint8_t* d, int) { quantizer.MapRow(RowAs<TRGB>(s), d, w); });
}

bool From24(TLuBitmap& src, TLuBitmap& dst)
{
  const int w = dst.Width();
  switch (dst.PixelFormat()) {
    case lu8p: ToPalette(src, dst); return true;
    case lu8g: {
      const TGray8 gray8;
      MapPixels<TRGB, uint8_t>(src, dst, true, [gray8](const TRGB& p) { return gray8(p.r, p.g, p.b); });
      return true;
    }
    case lu16g:
      MapPixels<TRGB, uint16_t>(src, dst, false, [](const TRGB& p) { return Gray16(p.r, p.g, p.b); });
      return true;
    case lu32f:
      MapPixels<TRGB, float>(src, dst, false, [](const TRGB& p) { return GrayF(p.r, p.g, p.b); });
      return true;
    case luCMYK:
      EachRow(src, dst, false,
              [&](const uint8_t* s, uint8_t* d, int) { RGBRowToCMYK(RowAs<TRGB>(s), RowAs<TCMYK>(d), w); });
      return true;
    case lu48RGB: MapPixels<TRGB, TRGB48>(src, dst, true, [](const TRGB& p) { return Widen48(p); }); return true;
    case luCIELab: MapPixels<TRGB, TCIELab>(src, dst, false, RGBToLab); return true;
    case lu32RGB: EachRow(src, dst, true, [&](const uint8_t* s, uint8_t* d, int) { Row24To32(s, d, w); }); return true;
    default: return false;
  }
}

// ---- lu32f sources

bool From32f(TLuBitmap& src, TLuBitmap& dst)
{
  auto level8 = [](float v) { return uint8_t(FloatLevel(v, 255)); };
  auto level16 = [](float v) { return uint16_t(FloatLevel(v, 65535)); };
  switch (dst.PixelFormat()) {
    case lu8p: SetGrayRamp(dst); [[fallthrough]];
    case lu8g: MapPixels<float, uint8_t>(src, dst, false, level8); return true;
    case lu16g: MapPixels<float, uint16_t>(src, dst, false, level16); return true;
    case lu24RGB: MapPixels<float, TRGB>(src, dst, false, [&](float v) { return Gray24(level8(v)); }); return true;
    case lu32RGB: MapPixels<float, TRGBA>(src, dst, false, [&](float v) { return Gray32(level8(v)); }); return true;
    case lu48RGB: MapPixels<float, TRGB48>(src, dst, false, [&](float v) { return Gray48(level16(v)); }); return true;
    default: return false;
  }
}

// ---- remaining colour sources

bool FromCMYK(TLuBitmap& src, TLuBitmap& dst)
{
  const int w = dst.Width();
  // Rows are independent and a colour engine may be called from several threads; asking for it
  // here makes its one-time set-up happen before the bands start.
  LuActiveColorEngine();
  switch (dst.PixelFormat()) {
    case lu24RGB:
      EachRow(src, dst, true,
              [&](const uint8_t* s, uint8_t* d, int) { CMYKRowToRGB(RowAs<TCMYK>(s), RowAs<TRGB>(d), w); });
      return true;
    case lu32RGB:
      MapPixels<TCMYK, TRGBA>(src, dst, true, [](const TCMYK& c) { return Opaque(CMYKToRGB(c)); });
      return true;
    default: return false;
  }
}

bool From48(TLuBitmap& src, TLuBitmap& dst)
{
  switch (dst.PixelFormat()) {
    case lu8g: {
      const TGray8 gray8;
      MapPixels<TRGB48, uint8_t>(src, dst, false, [&](const TRGB48& p) { return gray8(p.r >> 8, p.g >> 8, p.b >> 8); });
      return true;
    }
    case lu16g:
      MapPixels<TRGB48, uint16_t>(src, dst, false, [](const TRGB48& p) {
        return uint16_t((uint32_t(p.r) * 212u + uint32_t(p.g) * 713u + uint32_t(p.b) * 75u) / 1000u);
      });
      return true;
    case lu24RGB: MapPixels<TRGB48, TRGB>(src, dst, true, [](const TRGB48& p) { return Narrow24(p); }); return true;
    case lu32RGB:
      MapPixels<TRGB48, TRGBA>(src, dst, false, [](const TRGB48& p) { return Opaque(Narrow24(p)); });
      return true;
    case lu32f:
      MapPixels<TRGB48, float>(src, dst, false, [](const TRGB48& p) {
        return float((0.2126 * p.r / 256 + 0.7152 * p.g / 256 + 0.0722 * p.b / 256) / 255);
      });
      return true;
    default: return false;
  }
}

bool FromLab(TLuBitmap& src, TLuBitmap& dst)
{
  switch (dst.PixelFormat()) {
    case lu24RGB: MapPixels<TCIELab, TRGB>(src, dst, false, LabToRGB); return true;
    case lu32RGB:
      MapPixels<TCIELab, TRGBA>(src, dst, false, [](const TCIELab& c) { return Opaque(LabToRGB(c)); });
      return true;
    default: return false;
  }
}

bool From32RGB(TLuBitmap& src, TLuBitmap& dst)
{
  if (dst.PixelFormat() != lu24RGB) return false;
  const int w = dst.Width();
  EachRow(src, dst, true, [&](const uint8_t* s, uint8_t* d, int) { Row32To24(s, d, w); });
  return true;
}

bool ConvertDirect(TLuBitmap& src, TLuBitmap& dst)
{
  const TLuPixelFormat from = src.PixelFormat();
  if (dst.PixelFormat() == lu1g) {
    if (from != lu8p && from != lu8g && from != lu16g && from != lu24RGB && from != lu32f) return false;
    ToBlackAndWhite(src, dst);
    return true;
  }
  switch (from) {
    case lu1g: return From1g(src, dst);
    case lu8p: return From8p(src, dst);
    case lu8g: return From8g(src, dst);
    case lu16g: return From16g(src, dst);
    case lu24RGB: return From24(src, dst);
    case lu32f: return From32f(src, dst);
    case luCMYK: return FromCMYK(src, dst);
    case lu48RGB: return From48(src, dst);
    case luCIELab: return FromLab(src, dst);
    case lu32RGB: return From32RGB(src, dst);
    default: return false;
  }
}

void CopySameFormat(TLuBitmap& src, TLuBitmap& dst)
{
  const size_t bytes = size_t(std::min(src.RowLen(), dst.RowLen()));
  EachRow(src, dst, false, [&](const uint8_t* s, uint8_t* d, int) { std::memcpy(d, s, bytes); });
  dst.SetPaletteArray(src.PaletteArray());
  dst.SetPaletteUsed(src.GetPaletteUsed());
}

}  // namespace

bool LuConvertsViaRGB(TLuPixelFormat from, TLuPixelFormat to)
{
  if (from == to || from == lu24RGB || to == lu24RGB || from == luNull || to == luNull) return false;
  switch (from) {
    case lu1g:
    case lu8p:
    case lu8g:
    case lu16g:
    case lu32f: return to == luCMYK || to == luCIELab;
    case luCMYK:
    case luCIELab: return to != lu32RGB;
    case lu48RGB:
      // lu1g too: its black-and-white gray is Gray8 of the high bytes, exactly what the
      // lu24RGB intermediate holds, and the mean-colour threshold needs that form anyway.
      return to == lu8p || to == luCMYK || to == luCIELab || to == lu1g;
    case lu32RGB: return true;
    default: return false;
  }
}

bool LuConvertPixels(TLuBitmap& source, TLuBitmap& dest)
{
  const TLuPixelFormat from = source.PixelFormat(), to = dest.PixelFormat();
  if (from == luNull || to == luNull || from >= LuPixelFormatCount || to >= LuPixelFormatCount) return false;
  if (source.Width() != dest.Width() || source.Height() != dest.Height()) return false;
  if (&source == &dest) return from == to;
  if (source.IsEmpty() || dest.IsEmpty()) return source.IsEmpty() && dest.IsEmpty();

  const TLuFPExceptionsDisabler fpGuard;
  // Source read-only and destination write-only (file storage then neither writes back source
  // rows nor reads destination rows), restored afterwards.
  const TLuAccessScope readSource(source, luaRead), writeDest(dest, luaWrite);
  if (from == to) {
    CopySameFormat(source, dest);
    return true;
  }
  if (!LuConvertsViaRGB(from, to)) return ConvertDirect(source, dest);

  TLuBitmap rgb;
  if (!rgb.Allocate(source.Width(), source.Height(), lu24RGB)) return false;
  {
    const TLuAccessScope writeRGB(rgb, luaWrite);
    if (!ConvertDirect(source, rgb)) return false;
  }
  const TLuAccessScope readRGB(rgb, luaRead);
  return ConvertDirect(rgb, dest);
}

}  // namespace lumora
