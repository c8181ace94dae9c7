// Resampling of a bitmap to another size: nearest neighbour for every format, and a separable
// triangle filter (bilinear when enlarging, area-weighted when reducing) for formats whose
// samples can be averaged.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/LuParallel.h"
#include "image/LuBitmap.h"

namespace lumora {

namespace {

// Storage of one channel. The kind decides its byte size, how ReadSample interprets it and the
// range WriteSample clamps to.
enum class Sample { U8, I8, U16, F32 };

// Only the first channels entries of kinds count. The U8 defaults let the 8-bit formats set
// nothing but the number of channels.
struct Layout {
  int channels = 0;
  Sample kinds[4] = {Sample::U8, Sample::U8, Sample::U8, Sample::U8};
};

// Averageable layouts; channels = 0 for formats that only allow nearest sampling.
Layout LayoutOf(TLuPixelFormat f)
{
  Layout l;
  switch (f) {
    case lu8g: l.channels = 1; break;
    case lu24RGB: l.channels = 3; break;
    case lu32RGB:
    case luCMYK: l.channels = 4; break;
    case lu16g:
      l.channels = 1;
      l.kinds[0] = Sample::U16;
      break;
    case lu48RGB:
      l.channels = 3;
      l.kinds[0] = l.kinds[1] = l.kinds[2] = Sample::U16;
      break;
    case lu32f:
      l.channels = 1;
      l.kinds[0] = Sample::F32;
      break;
    case luCIELab:
      l.channels = 3;
      // The first channel keeps the U8 default; the other two are signed bytes.
      l.kinds[1] = l.kinds[2] = Sample::I8;
      break;
    default: break;
  }
  return l;
}

int SampleBytes(Sample s) { return s == Sample::U16 ? 2 : s == Sample::F32 ? 4 : 1; }

float ReadSample(const uint8_t* p, Sample s)
{
  switch (s) {
    case Sample::U8: return *p;
    // The sign matters for averaging: bytes 0xFF and 0x01 are -1 and 1 with mean 0, while read as
    // unsigned they would give 128.
    case Sample::I8: return static_cast<int8_t>(*p);
    case Sample::U16: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case Sample::F32: {
      float v;
      std::memcpy(&v, p, 4);
      // A NaN or infinity would spread to every destination sample whose filter touches it, so it
      // counts as 0.
      return std::isfinite(v) ? v : 0.0f;
    }
  }
  return 0;
}

void WriteSample(uint8_t* p, Sample s, float v)
{
  switch (s) {
    // Rounds first and clamps second, so the value is in range before the cast; converting an
    // out-of-range float to an integer is undefined.
    case Sample::U8: *p = static_cast<uint8_t>(std::clamp(std::nearbyint(v), 0.0f, 255.0f)); break;
    case Sample::I8:
      *p = static_cast<uint8_t>(static_cast<int8_t>(std::clamp(std::nearbyint(v), -128.0f, 127.0f)));
      break;
    case Sample::U16: {
      const uint16_t w = static_cast<uint16_t>(std::clamp(std::nearbyint(v), 0.0f, 65535.0f));
      std::memcpy(p, &w, 2);
      break;
    }
    case Sample::F32: std::memcpy(p, &v, 4); break;
  }
}

// Weights for the consecutive source samples first, first + 1 and so on. When Taps returns they
// add up to 1, apart from float rounding.
struct Tap {
  int first = 0;
  std::vector<float> weights;
};

// Filter taps of a triangle filter mapping srcSize samples onto dstSize.
std::vector<Tap> Taps(int srcSize, int dstSize)
{
  std::vector<Tap> taps(dstSize);
  const double scale = static_cast<double>(srcSize) / dstSize;
  // Enlarging keeps the support at 1, which blends two neighbours. Reducing widens it to the
  // scale, so that no source sample is skipped: 4 samples onto 2 give scale 2 and support 2.
  const double support = std::max(1.0, scale);
  for (int i = 0; i < dstSize; ++i) {
    // Maps pixel centres, not left edges. For 4 onto 2, i = 0 has its centre at 0.5 * 2 - 0.5 =
    // 0.5, which gives samples 0 to 2 the raw weights 0.75, 0.75 and 0.25.
    const double center = (i + 0.5) * scale - 0.5;
    // The + 1 here and the - 1 below leave out samples exactly at the support distance, whose
    // weight would be 0.
    int lo = static_cast<int>(std::floor(center - support)) + 1;
    int hi = static_cast<int>(std::ceil(center + support)) - 1;
    lo = std::max(lo, 0);
    hi = std::min(hi, srcSize - 1);
    // Keeps at least one sample in the range, which the indexing and the sum below depend on.
    if (hi < lo) lo = hi = std::clamp(static_cast<int>(std::lround(center)), 0, srcSize - 1);
    Tap& t = taps[i];
    t.first = lo;
    double sum = 0;
    for (int j = lo; j <= hi; ++j) {
      const double w = std::max(0.0, 1.0 - std::abs((j - center) / support));
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    // Dividing by the sum makes up for taps cut off at the image border; without it edges would
    // darken. A zero sum cannot be divided by, so the sample nearest the centre then gets the
    // whole weight.
    if (sum <= 0) {
      t.weights.assign(t.weights.size(), 0.0f);
      t.weights[std::clamp(static_cast<int>(std::lround(center)) - lo, 0, hi - lo)] = 1.0f;
    } else {
      for (auto& w : t.weights) w = static_cast<float>(w / sum);
    }
  }
  return taps;
}

void ResampleNearest(const TLuBitmap& src, TLuBitmap& dst, int width, int height)
{
  const double sx = static_cast<double>(src.Width()) / width;
  const double sy = static_cast<double>(src.Height()) / height;
  std::vector<int> cols(width);
  for (int i = 0; i < width; ++i) cols[i] = std::min(src.Width() - 1, static_cast<int>(i * sx));
  // Truncation picks the source column at the left edge of each destination pixel: 4 columns onto
  // 2 take 0 and 2. The min guards against the product rounding up to the width.
  const int bits = src.BitCount();
  for (int j = 0; j < height; ++j) {
    const uint8_t* s = src.Scanline(std::min(src.Height() - 1, static_cast<int>(j * sy)));
    uint8_t* d = dst.Scanline(j);
    if (bits == 1) {
      for (int i = 0; i < width; ++i) {
        const int c = cols[i];
        // The leftmost pixel is the highest bit: column 10 lies in byte 1 at bit 7 - 2 = 5.
        const bool on = (s[c >> 3] >> (7 - (c & 7))) & 1;
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (i & 7));
        // Changes a single bit and keeps the other seven, which belong to neighbouring pixels.
        d[i >> 3] = on ? (d[i >> 3] | bit) : (d[i >> 3] & ~bit);
      }
    } else {
      const int bpp = bits / 8;
      for (int i = 0; i < width; ++i) std::memcpy(d + int64_t(i) * bpp, s + int64_t(cols[i]) * bpp, bpp);
    }
  }
}

void ResampleLinear(const TLuBitmap& src, TLuBitmap& dst, const Layout& l, int width, int height)
{
  const auto colTaps = Taps(src.Width(), width);
  const auto rowTaps = Taps(src.Height(), height);
  int offsets[4] = {0, 0, 0, 0};
  int pixelBytes = 0;
  // Byte offsets follow from the sample sizes: lu48RGB gives 0, 2 and 4 with 6 bytes per pixel.
  for (int c = 0; c < l.channels; ++c) {
    offsets[c] = pixelBytes;
    pixelBytes += SampleBytes(l.kinds[c]);
  }
  const int ch = l.channels;
  // Horizontal pass into float rows, then the vertical pass writes the destination.
  std::vector<float> mid(static_cast<size_t>(width) * ch * src.Height());
  // Each source row fills only its own slice of mid, so separate row ranges can run at the same
  // time.
  auto horizontal = [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      const uint8_t* s = src.Scanline(y);
      float* m = mid.data() + static_cast<size_t>(y) * width * ch;
      for (int i = 0; i < width; ++i) {
        const Tap& t = colTaps[i];
        for (int c = 0; c < ch; ++c) {
          float acc = 0;
          for (size_t k = 0; k < t.weights.size(); ++k)
            acc += t.weights[k] * ReadSample(s + int64_t(t.first + k) * pixelBytes + offsets[c], l.kinds[c]);
          m[i * ch + c] = acc;
        }
      }
    }
  };
  const bool stable = src.HasStableRows() && dst.HasStableRows();
  // Must be finished before the second pass starts, since a destination row there combines several
  // rows of mid.
  LuParallelRows(src.Height(), int64_t(width) * src.Height(), stable, horizontal);
  auto vertical = [&](int first, int end) {
    // Local to the call, so concurrent row ranges never share an accumulator.
    std::vector<float> acc(static_cast<size_t>(width) * ch);
    for (int j = first; j < end; ++j) {
      const Tap& t = rowTaps[j];
      std::fill(acc.begin(), acc.end(), 0.0f);
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const float w = t.weights[k];
        const float* m = mid.data() + static_cast<size_t>(t.first + k) * width * ch;
        for (size_t n = 0; n < acc.size(); ++n) acc[n] += w * m[n];
      }
      uint8_t* d = dst.Scanline(j);
      for (int i = 0; i < width; ++i)
        for (int c = 0; c < ch; ++c) WriteSample(d + int64_t(i) * pixelBytes + offsets[c], l.kinds[c], acc[i * ch + c]);
    }
  };
  LuParallelRows(height, int64_t(width) * height, stable, vertical);
}

}  // namespace

void LuResampleBitmap(const TLuBitmap& source, TLuBitmap& dest, int width, int height, TResampleFilter filter)
{
  // Allocating the destination would destroy the pixels still to be read, so resampling a bitmap
  // onto itself does nothing.
  if (&source == &dest) return;
  if (width < 1 || height < 1 || source.IsEmpty()) {
    dest.FreeImage(true);
    return;
  }
  if (!dest.Allocate(width, height, source.PixelFormat())) return;
  source.CopyPaletteTo(&dest);
  // An unchanged size also goes to the nearest path: with both scales at 1 it copies every pixel
  // exactly, whatever filter was asked for.
  const Layout l = LayoutOf(source.PixelFormat());
  if (filter == rfNone || filter == rfNearest || l.channels == 0 ||
      (width == source.Width() && height == source.Height()))
    ResampleNearest(source, dest, width, height);
  else
    ResampleLinear(source, dest, l, width, height);
  dest.CheckFull();
}

}  // namespace lumora
