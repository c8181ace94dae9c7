#include "layers/LuRowRender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/LuParallel.h"

namespace lumora {

namespace {

inline uint8_t FloatGrayByte(float f)
{
  // As GetPixelRGB: Trunc(f * 255) taken as a byte; NaN and negatives give 0.
  const double v = f * 255.0;
  return v >= 0 ? static_cast<uint8_t>(std::min(255.0, v)) : uint8_t(0);
}

// Where the alpha of a drawing comes from, decided once per drawing.
struct AlphaSource {
  enum Kind { None, Native, Channel } kind = None;
  const TLuBitmap* channel = nullptr;
  bool sameSize = true;
};

AlphaSource AlphaSourceOf(const TLuBitmap& source)
{
  AlphaSource a;
  if (source.IsAlphaChannel() || source.ChannelRole() != luRoleImage || source.IsEmpty()) return a;
  const TLuAlphaMode mode = source.AlphaMode();
  if (mode == luAlphaNone) return a;
  if (mode == luAlphaNative) {
    if (source.PixelFormat() == lu32RGB) a.kind = AlphaSource::Native;
    return a;
  }
  const TLuBitmap* ch = source.ExistingAlphaChannel();
  if (ch && !ch->IsEmpty() && ch->PixelFormat() == lu8g && !ch->Full()) {
    a.kind = AlphaSource::Channel;
    a.channel = ch;
    a.sameSize = ch->Width() == source.Width() && ch->Height() == source.Height();
  }
  return a;
}

void RenderAlpha(const TLuBitmap& source, const AlphaSource& a, int row, const int32_t* colMap, int count, uint8_t* out)
{
  switch (a.kind) {
    case AlphaSource::Native: {
      const uint8_t* p = source.Scanline(row);
      for (int i = 0; i < count; ++i) out[i] = p[4 * int64_t(colMap[i]) + 3];
      return;
    }
    case AlphaSource::Channel: {
      const TLuBitmap& ch = *a.channel;
      if (a.sameSize) {
        const uint8_t* p = ch.Scanline(row);
        for (int i = 0; i < count; ++i) out[i] = p[colMap[i]];
      } else {
        const int64_t w = source.Width(), h = source.Height();
        const int64_t aw = ch.Width(), ah = ch.Height();
        const uint8_t* p = ch.Scanline(static_cast<int>(std::min(ah - 1, row * ah / h)));
        for (int i = 0; i < count; ++i) out[i] = p[std::min(aw - 1, colMap[i] * aw / w)];
      }
      return;
    }
    case AlphaSource::None: std::memset(out, 255, static_cast<size_t>(count)); return;
  }
}

inline uint8_t RoundByte(float v)
{
  // v is a weighted mean of bytes; the clamp only guards rounding error.
  const int i = static_cast<int>(v + 0.5f);
  return static_cast<uint8_t>(std::clamp(i, 0, 255));
}

// Acc[i] += W * V[i] over Count values. Written in fixed blocks of 16 so that the compiler
// vectorises it at the default optimisation level.
template <typename T>
void AddWeighted(float* __restrict acc, const T* __restrict v, float w, size_t count)
{
  size_t i = 0;
  for (; i + 16 <= count; i += 16)
    for (size_t k = 0; k < 16; ++k) acc[i + k] += w * static_cast<float>(v[i + k]);
  for (; i < count; ++i) acc[i] += w * static_cast<float>(v[i]);
}

// Acc[i] += W * V[i] in 16 bits: with weights summing to 256 the sum of bytes stays below
// 65536. Fixed blocks of 16 again for the vectoriser.
void AddWeighted16(uint16_t* __restrict acc, const uint8_t* __restrict v, uint16_t w, size_t count)
{
  size_t i = 0;
  for (; i + 16 <= count; i += 16)
    for (size_t k = 0; k < 16; ++k) acc[i + k] = static_cast<uint16_t>(acc[i + k] + w * v[i + k]);
  for (; i < count; ++i) acc[i] = static_cast<uint16_t>(acc[i] + w * v[i]);
}

// Weights in 1/256 steps summing to exactly 256: each is cut down, and the steps still missing
// go one each to the weights that lost the most (so none can become negative).
void QuantizeWeights(const float* w, int count, uint16_t* out)
{
  int sum = 0;
  for (int k = 0; k < count; ++k) {
    out[k] = static_cast<uint16_t>(std::floor(w[k] * 256.0f));
    sum += out[k];
  }
  for (int missing = 256 - sum; missing > 0; --missing) {
    int best = 0;
    float bestLoss = -1.0f;
    for (int k = 0; k < count; ++k) {
      const float loss = w[k] * 256.0f - out[k];
      if (loss > bestLoss) {
        bestLoss = loss;
        best = k;
      }
    }
    ++out[best];
  }
}

// Filter taps of one axis: for output index i, Count[i] consecutive source indexes starting at
// First[i] with the weights at Weights[Offset[i]...], summing to 1.
struct TapTable {
  std::vector<int32_t> first, count, offset;
  std::vector<float> weights;
};

// Taps for output indexes d0 .. d0 + n - 1 of a drawing whose unclipped destination starts at
// Origin and whose source starts at S0, with Scale source pixels per destination pixel; taps are
// limited to the source indexes lo .. hi. Reducing averages the covered area (a box over the
// destination pixel's footprint); enlarging interpolates between the two nearest centres.
TapTable BuildTaps(int64_t n, int64_t d0, int64_t origin, double scale, int64_t s0, int64_t lo, int64_t hi)
{
  TapTable t;
  t.first.resize(static_cast<size_t>(n));
  t.count.resize(static_cast<size_t>(n));
  t.offset.resize(static_cast<size_t>(n));
  const double dlo = static_cast<double>(lo), dhi = static_cast<double>(hi);
  for (int64_t i = 0; i < n; ++i) {
    const double rel = static_cast<double>(d0 + i - origin);
    const size_t start = t.weights.size();
    int64_t first = 0;
    if (scale >= 1.0) {
      double u0 = rel * scale + static_cast<double>(s0);
      double u1 = u0 + scale;
      const double c = std::clamp(std::floor(u0), dlo, dhi);
      u0 = std::max(u0, dlo);
      u1 = std::min(u1, dhi + 1.0);
      if (!(u1 > u0)) {
        // The footprint lies outside the source: repeat the edge pixel.
        first = static_cast<int64_t>(c);
        t.weights.push_back(1.0f);
      } else {
        first = static_cast<int64_t>(std::floor(u0));
        const int64_t last = std::min(hi, static_cast<int64_t>(std::ceil(u1)) - 1);
        double sum = 0;
        for (int64_t k = first; k <= last; ++k) {
          const double w = std::min(double(k + 1), u1) - std::max(double(k), u0);
          t.weights.push_back(static_cast<float>(std::max(w, 0.0)));
          sum += std::max(w, 0.0);
        }
        for (size_t k = start; k < t.weights.size(); ++k) t.weights[k] = static_cast<float>(t.weights[k] / sum);
      }
    } else {
      const double u = (rel + 0.5) * scale + static_cast<double>(s0) - 0.5;
      const double fl = std::floor(u);
      const double f = u - fl;
      // Clamped in floating point first so that the conversion cannot overflow.
      const int64_t base = static_cast<int64_t>(std::clamp(fl, dlo - 1, dhi + 1));
      const int64_t a = std::clamp(base, lo, hi);
      const int64_t b = std::clamp(base + 1, lo, hi);
      first = a;
      if (a == b) {
        t.weights.push_back(1.0f);
      } else {
        t.weights.push_back(static_cast<float>(1.0 - f));
        t.weights.push_back(static_cast<float>(f));
      }
    }
    t.first[static_cast<size_t>(i)] = static_cast<int32_t>(first);
    t.count[static_cast<size_t>(i)] = static_cast<int32_t>(t.weights.size() - start);
    t.offset[static_cast<size_t>(i)] = static_cast<int32_t>(start);
  }
  return t;
}

// One horizontal filter pass. P points at the first pixel of a span with Stride values per
// pixel; Out receives N pixels of Channels values. With MulAlpha the byte alpha of the span
// weights each pixel (premultiplied output: blue, green, red hold sum(w * a * c), the fourth
// value sum(w * a)); otherwise the first Channels values are summed as they are.
template <typename T, int Stride, int Channels, bool MulAlpha>
void FilterRow(const T* px, const uint8_t* alpha, const TapTable& h, int32_t spanLo, int n, float* out)
{
  static_assert(!MulAlpha || Channels == 4);
  for (int i = 0; i < n; ++i) {
    const int rel = h.first[i] - spanLo;
    const T* p = px + static_cast<int64_t>(rel) * Stride;
    const float* w = h.weights.data() + h.offset[i];
    const int cnt = h.count[i];
    float acc[Channels] = {};
    for (int k = 0; k < cnt; ++k, p += Stride) {
      float wk = w[k];
      if constexpr (MulAlpha) wk *= alpha[rel + k];
      for (int c = 0; c < (MulAlpha ? 3 : Channels); ++c) acc[c] += wk * static_cast<float>(p[c]);
      if constexpr (MulAlpha) acc[3] += wk;
    }
    float* o = out + static_cast<int64_t>(i) * Channels;
    for (int c = 0; c < Channels; ++c) o[c] = acc[c];
  }
}

// Everything one drawing needs, decided once before the rows are split into bands.
struct DrawJob {
  const TLuBitmap* source = nullptr;
  TLuBitmap* dest = nullptr;
  int x0 = 0, y0 = 0, n = 0, m = 0;  // clipped destination: columns x0.., rows y0..
  int operation = 0;
  bool opaque = true;
  AlphaSource alpha;
  bool useAlpha = false;
  std::array<int32_t, 256> table{};
  int32_t constantK = LuCoverageOne;
};

// Combines a sampled row with the destination row and writes it, opaque or with coverage.
// Scratch (N pixels) receives the combined colours when an operation is set.
void FinishRow(const DrawJob& job, const TRGB* rgb, const uint8_t* alpha, TRGB* dst, TRGB* scratch)
{
  if (job.operation != 0) {
    LuCombineRow(job.operation, rgb, dst, scratch, job.n);
    rgb = scratch;
  }
  if (job.opaque) {
    std::memcpy(static_cast<void*>(dst), rgb, static_cast<size_t>(job.n) * sizeof(TRGB));
  } else {
    LuBlendRow(rgb, dst, job.n, job.useAlpha ? alpha : nullptr, job.table, job.constantK);
  }
}

void DrawNearest(const DrawJob& job, const std::vector<int32_t>& colMap, const std::vector<int32_t>& rowMap,
                 int firstRow, int endRow)
{
  const TLuBitmap& src = *job.source;
  TLuBitmap& dst = *job.dest;
  const bool direct = job.opaque && job.operation == 0;
  const bool stableDest = dst.HasStableRows();
  std::vector<TRGB> rgb(direct ? 0 : static_cast<size_t>(job.n));
  std::vector<TRGB> scratch(direct || job.operation == 0 ? 0 : static_cast<size_t>(job.n));
  std::vector<uint8_t> alpha(job.useAlpha ? static_cast<size_t>(job.n) : 0);
  int lastRow = -1;
  for (int y = firstRow; y < endRow; ++y) {
    const int srow = rowMap[static_cast<size_t>(y)];
    TRGB* d = reinterpret_cast<TRGB*>(dst.Scanline(job.y0 + y)) + job.x0;
    if (direct) {
      // Enlarged rows repeat: copy the row drawn just before instead of sampling again.
      if (srow == lastRow && stableDest) {
        std::memcpy(static_cast<void*>(d), reinterpret_cast<TRGB*>(dst.Scanline(job.y0 + y - 1)) + job.x0,
                    static_cast<size_t>(job.n) * sizeof(TRGB));
      } else {
        LuRenderRowRGB(src, srow, colMap.data(), job.n, d);
      }
      lastRow = srow;
      continue;
    }
    if (srow != lastRow) {
      LuRenderRowRGB(src, srow, colMap.data(), job.n, rgb.data());
      if (job.useAlpha) RenderAlpha(src, job.alpha, srow, colMap.data(), job.n, alpha.data());
      lastRow = srow;
    }
    FinishRow(job, rgb.data(), alpha.data(), d, scratch.data());
  }
}

// The source side of a filtered drawing: the columns a band needs, read as pixel bytes.
class FilterSource {
public:
  FilterSource(const DrawJob& job, const TapTable& h) : fJob(job), fSrc(*job.source)
  {
    fLo = std::numeric_limits<int32_t>::max();
    int32_t hi = -1;
    for (int i = 0; i < job.n; ++i) {
      fLo = std::min(fLo, h.first[i]);
      hi = std::max(hi, h.first[i] + h.count[i] - 1);
    }
    fSpan = hi - fLo + 1;
    const TLuPixelFormat f = fSrc.PixelFormat();
    fDirect = f == lu24RGB || f == lu32RGB;
    fStride = f == lu32RGB ? 4 : 3;
    if (!fDirect || job.useAlpha) {
      fMap.resize(static_cast<size_t>(fSpan));
      for (int i = 0; i < fSpan; ++i) fMap[static_cast<size_t>(i)] = fLo + i;
    }
    if (!fDirect) fConverted.resize(static_cast<size_t>(fSpan));
    if (job.useAlpha) fAlpha.resize(static_cast<size_t>(fSpan));
  }

  int32_t Lo() const { return fLo; }
  int Span() const { return fSpan; }
  int Stride() const { return fStride; }  // bytes per pixel of Pixels()

  // The span of source row Row: blue, green, red first in every Stride bytes.
  const uint8_t* Pixels(int row)
  {
    if (fDirect) return fSrc.Scanline(row) + static_cast<int64_t>(fLo) * fStride;
    LuRenderRowRGB(fSrc, row, fMap.data(), fSpan, fConverted.data());
    return reinterpret_cast<const uint8_t*>(fConverted.data());
  }
  const uint8_t* Alpha(int row)
  {
    RenderAlpha(fSrc, fJob.alpha, row, fMap.data(), fSpan, fAlpha.data());
    return fAlpha.data();
  }

private:
  const DrawJob& fJob;
  const TLuBitmap& fSrc;
  int32_t fLo = 0;
  int fSpan = 0;
  bool fDirect = false;
  int fStride = 3;
  std::vector<int32_t> fMap;
  std::vector<TRGB> fConverted;
  std::vector<uint8_t> fAlpha;
};

// Turns the filtered values of one destination row (three per pixel, or four premultiplied
// with alpha) into colours and alpha, then combines them with the destination.
class FilterOutput {
public:
  explicit FilterOutput(const DrawJob& job)
      : fJob(job), fRgb(static_cast<size_t>(job.n)), fScratch(job.operation == 0 ? 0 : static_cast<size_t>(job.n)),
        fAlpha(job.useAlpha ? static_cast<size_t>(job.n) : 0)
  {
  }

  void Write(const float* values, int y)
  {
    const int n = fJob.n;
    if (fJob.useAlpha) {
      for (int i = 0; i < n; ++i) {
        const float* a = values + 4 * static_cast<int64_t>(i);
        const float cover = a[3];
        if (cover > 0) {
          const float inv = 1.0f / cover;
          fRgb[static_cast<size_t>(i)] = LuRGB(RoundByte(a[2] * inv), RoundByte(a[1] * inv), RoundByte(a[0] * inv));
        } else {
          fRgb[static_cast<size_t>(i)] = TRGB{};
        }
        fAlpha[static_cast<size_t>(i)] = RoundByte(cover);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        const float* a = values + 3 * static_cast<int64_t>(i);
        fRgb[static_cast<size_t>(i)] = LuRGB(RoundByte(a[2]), RoundByte(a[1]), RoundByte(a[0]));
      }
    }
    TRGB* dst = reinterpret_cast<TRGB*>(fJob.dest->Scanline(fJob.y0 + y)) + fJob.x0;
    FinishRow(fJob, fRgb.data(), fAlpha.data(), dst, fScratch.data());
  }

private:
  const DrawJob& fJob;
  std::vector<TRGB> fRgb, fScratch;
  std::vector<uint8_t> fAlpha;
};

// Reducing vertically: the few source rows of each destination row are summed first over the
// whole span (a contiguous, vectorisable pass), then the sum is filtered horizontally once.
void DrawFilteredVerticalFirst(const DrawJob& job, const TapTable& h, const TapTable& v, int firstRow, int endRow)
{
  FilterSource source(job, h);
  FilterOutput output(job);
  const bool wa = job.useAlpha;
  const int srcStride = source.Stride();
  const int accStride = wa ? 4 : srcStride;
  const int C = wa ? 4 : 3;
  const size_t accCount = static_cast<size_t>(source.Span()) * accStride;
  std::vector<float> values(static_cast<size_t>(job.n) * C);
  // Moderate reductions without alpha run in integers: weights in 1/256 steps (each tap then
  // still weighs at least about five bits), columns summed in 16 bits, then filtered
  // horizontally in 32 bits (at most 256 * 65280).
  const int maxV = *std::max_element(v.count.begin(), v.count.end());
  const int maxH = *std::max_element(h.count.begin(), h.count.end());
  if (!wa && maxV <= 34 && maxH <= 34) {
    std::vector<uint16_t> hq(h.weights.size());
    for (int i = 0; i < job.n; ++i)
      QuantizeWeights(h.weights.data() + h.offset[i], h.count[i], hq.data() + h.offset[i]);
    std::vector<uint16_t> acc(accCount), vq(static_cast<size_t>(maxV));
    std::vector<TRGB> rgb(static_cast<size_t>(job.n));
    std::vector<TRGB> scratch(job.operation == 0 ? 0 : static_cast<size_t>(job.n));
    for (int y = firstRow; y < endRow; ++y) {
      std::fill(acc.begin(), acc.end(), uint16_t(0));
      QuantizeWeights(v.weights.data() + v.offset[y], v.count[y], vq.data());
      for (int k = 0; k < v.count[y]; ++k)
        if (vq[static_cast<size_t>(k)])
          AddWeighted16(acc.data(), source.Pixels(v.first[y] + k), vq[static_cast<size_t>(k)], accCount);
      for (int i = 0; i < job.n; ++i) {
        const uint16_t* p = acc.data() + static_cast<int64_t>(h.first[i] - source.Lo()) * accStride;
        const uint16_t* w = hq.data() + h.offset[i];
        uint32_t b = 0, g = 0, r = 0;
        for (int k = 0; k < h.count[i]; ++k, p += accStride) {
          b += uint32_t(w[k]) * p[0];
          g += uint32_t(w[k]) * p[1];
          r += uint32_t(w[k]) * p[2];
        }
        // Sums of 256 * 256 * byte: round to the byte.
        rgb[static_cast<size_t>(i)] =
            LuRGB(uint8_t((r + 32768) >> 16), uint8_t((g + 32768) >> 16), uint8_t((b + 32768) >> 16));
      }
      FinishRow(job, rgb.data(), nullptr, reinterpret_cast<TRGB*>(job.dest->Scanline(job.y0 + y)) + job.x0,
                scratch.data());
    }
    return;
  }
  std::vector<float> acc(accCount);
  for (int y = firstRow; y < endRow; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* wv = v.weights.data() + v.offset[y];
    for (int k = 0; k < v.count[y]; ++k) {
      const int srow = v.first[y] + k;
      const uint8_t* px = source.Pixels(srow);
      const float w = wv[k];
      if (wa) {
        const uint8_t* al = source.Alpha(srow);
        for (int j = 0; j < source.Span(); ++j) {
          const float aw = w * al[j];
          float* a = acc.data() + 4 * static_cast<int64_t>(j);
          const uint8_t* p = px + static_cast<int64_t>(j) * srcStride;
          a[0] += aw * p[0];
          a[1] += aw * p[1];
          a[2] += aw * p[2];
          a[3] += aw;
        }
      } else {
        AddWeighted(acc.data(), px, w, accCount);
      }
    }
    if (wa)
      FilterRow<float, 4, 4, false>(acc.data(), nullptr, h, source.Lo(), job.n, values.data());
    else if (accStride == 4)
      FilterRow<float, 4, 3, false>(acc.data(), nullptr, h, source.Lo(), job.n, values.data());
    else
      FilterRow<float, 3, 3, false>(acc.data(), nullptr, h, source.Lo(), job.n, values.data());
    output.Write(values.data(), y);
  }
}

// Enlarging vertically: each source row serves several destination rows, so rows are filtered
// horizontally first and the last two kept.
void DrawFilteredHorizontalFirst(const DrawJob& job, const TapTable& h, const TapTable& v, int firstRow, int endRow)
{
  FilterSource source(job, h);
  FilterOutput output(job);
  const bool wa = job.useAlpha;
  const int C = wa ? 4 : 3;
  const size_t count = static_cast<size_t>(job.n) * C;
  std::vector<float> cache[2] = {std::vector<float>(count), std::vector<float>(count)};
  int cachedRow[2] = {-1, -1};
  auto filtered = [&](int srow) -> const float* {
    const int slot = srow & 1;
    float* out = cache[slot].data();
    if (cachedRow[slot] == srow) return out;
    const uint8_t* px = source.Pixels(srow);
    if (wa) {
      const uint8_t* al = source.Alpha(srow);
      if (source.Stride() == 4)
        FilterRow<uint8_t, 4, 4, true>(px, al, h, source.Lo(), job.n, out);
      else
        FilterRow<uint8_t, 3, 4, true>(px, al, h, source.Lo(), job.n, out);
    } else {
      if (source.Stride() == 4)
        FilterRow<uint8_t, 4, 3, false>(px, nullptr, h, source.Lo(), job.n, out);
      else
        FilterRow<uint8_t, 3, 3, false>(px, nullptr, h, source.Lo(), job.n, out);
    }
    cachedRow[slot] = srow;
    return out;
  };
  std::vector<float> acc(count);
  for (int y = firstRow; y < endRow; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* wv = v.weights.data() + v.offset[y];
    for (int k = 0; k < v.count[y]; ++k) {
      const float* row = filtered(v.first[y] + k);
      const float w = wv[k];
      AddWeighted(acc.data(), row, w, count);
    }
    output.Write(acc.data(), y);
  }
}

}  // namespace

std::array<int32_t, 256> LuCoverageTable(int transparency, double opacity)
{
  const int t = std::clamp(transparency, 0, 255);
  const double o = opacity > 0 ? std::min(opacity, 1.0) : 0.0;  // NaN fails the test: 0
  std::array<int32_t, 256> w{};
  for (int a = 0; a < 256; ++a)
    w[static_cast<size_t>(a)] = static_cast<int32_t>((LuTrunc(std::min(t, a) * o) * LuCoverageOne) / 255);
  return w;
}

void LuRenderRowRGB(const TLuBitmap& source, int row, const int32_t* colMap, int count, TRGB* out)
{
  if (count <= 0) return;
  const uint8_t* p = source.Scanline(row);
  if (!p) {
    std::memset(static_cast<void*>(out), 0, static_cast<size_t>(count) * sizeof(TRGB));
    return;
  }
  switch (source.PixelFormat()) {
    case lu24RGB: {
      const TRGB* s = reinterpret_cast<const TRGB*>(p);
      for (int i = 0; i < count; ++i) out[i] = s[colMap[i]];
      break;
    }
    case lu32RGB: {
      for (int i = 0; i < count; ++i) {
        const uint8_t* q = p + 4 * int64_t(colMap[i]);
        out[i] = LuRGB(q[2], q[1], q[0]);
      }
      break;
    }
    case lu1g:
      for (int i = 0; i < count; ++i) {
        const int c = colMap[i];
        const uint8_t v = ((p[c >> 3] >> (7 - (c & 7))) & 1) ? 255 : 0;
        out[i] = LuRGB(v, v, v);
      }
      break;
    case lu8g:
      for (int i = 0; i < count; ++i) {
        const uint8_t g = p[colMap[i]];
        out[i] = LuRGB(g, g, g);
      }
      break;
    case lu8p: {
      const TLuArrayOfTRGB& pal = source.PaletteArray();
      if (pal.empty()) {
        std::memset(static_cast<void*>(out), 0, static_cast<size_t>(count) * sizeof(TRGB));
        break;
      }
      const int last = static_cast<int>(pal.size()) - 1;
      for (int i = 0; i < count; ++i) out[i] = pal[static_cast<size_t>(std::min<int>(p[colMap[i]], last))];
      break;
    }
    case lu16g:
      for (int i = 0; i < count; ++i) {
        uint16_t w;
        std::memcpy(&w, p + 2 * int64_t(colMap[i]), 2);
        const uint8_t g = static_cast<uint8_t>(w >> 8);
        out[i] = LuRGB(g, g, g);
      }
      break;
    case lu32f:
      for (int i = 0; i < count; ++i) {
        float f;
        std::memcpy(&f, p + 4 * int64_t(colMap[i]), 4);
        const uint8_t g = FloatGrayByte(f);
        out[i] = LuRGB(g, g, g);
      }
      break;
    case luCMYK: {
      // Gathered in chunks and converted by the row form, which uses the colour engine if any.
      constexpr int kChunk = 256;
      TCMYK buf[kChunk];
      for (int done = 0; done < count; done += kChunk) {
        const int k = std::min(kChunk, count - done);
        for (int i = 0; i < k; ++i) std::memcpy(&buf[i], p + 4 * int64_t(colMap[done + i]), 4);
        CMYKRowToRGB(buf, out + done, k);
      }
      break;
    }
    case lu48RGB:
      for (int i = 0; i < count; ++i) {
        uint16_t w[3];
        std::memcpy(w, p + 6 * int64_t(colMap[i]), 6);
        out[i] = LuRGB(uint8_t(w[0] >> 8), uint8_t(w[1] >> 8), uint8_t(w[2] >> 8));
      }
      break;
    case luCIELab:
      for (int i = 0; i < count; ++i) {
        TCIELab lab;
        std::memcpy(&lab, p + 3 * int64_t(colMap[i]), 3);
        out[i] = LabToRGB(lab);
      }
      break;
    default: std::memset(static_cast<void*>(out), 0, static_cast<size_t>(count) * sizeof(TRGB)); break;
  }
}

bool LuBitmapCarriesAlpha(const TLuBitmap& source) { return AlphaSourceOf(source).kind != AlphaSource::None; }

void LuRenderRowAlpha(const TLuBitmap& source, int row, const int32_t* colMap, int count, uint8_t* out)
{
  if (count <= 0) return;
  RenderAlpha(source, AlphaSourceOf(source), row, colMap, count, out);
}

void LuCombineRow(int operation, const TRGB* s, const TRGB* b, TRGB* out, int count)
{
  auto each = [&](auto f) {
    for (int i = 0; i < count; ++i) {
      const TRGB x = s[i], y = b[i];
      out[i] = LuRGB(f(x.r, y.r), f(x.g, y.g), f(x.b, y.b));
    }
  };
  switch (operation) {
    case 1: each([](int sv, int bv) { return uint8_t(std::min(255, sv + bv)); }); break;
    case 2: each([](int sv, int bv) { return uint8_t(std::abs(bv - sv)); }); break;
    case 3: each([](int sv, int bv) { return uint8_t(std::min(255, bv / std::max(1, sv))); }); break;
    default:
      if (out != s) std::memmove(static_cast<void*>(out), s, static_cast<size_t>(count) * sizeof(TRGB));
      break;
  }
}

void LuBlendRow(const TRGB* r, TRGB* dst, int count, const uint8_t* alpha, const std::array<int32_t, 256>& table,
                int32_t constantK)
{
  // (k * (r - d)) >> 18 is an arithmetic shift: a floor division by 262144.
  auto mix = [](uint8_t d, uint8_t v, int32_t k) {
    return static_cast<uint8_t>(d + ((k * (int32_t(v) - int32_t(d))) >> 18));
  };
  for (int i = 0; i < count; ++i) {
    const int32_t k = alpha ? table[alpha[i]] : constantK;
    TRGB& d = dst[i];
    d = LuRGB(mix(d.r, r[i].r, k), mix(d.g, r[i].g, k), mix(d.b, r[i].b, k));
  }
}

void LuFillRect24(TLuBitmap& dest, int64_t x0, int64_t y0, int64_t x1, int64_t y1, TRGB colour)
{
  if (dest.IsEmpty() || dest.PixelFormat() != lu24RGB) return;
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, dest.Width());
  y1 = std::min<int64_t>(y1, dest.Height());
  if (x0 >= x1 || y0 >= y1) return;
  for (int64_t y = y0; y < y1; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(dest.Scanline(static_cast<int>(y)));
    std::fill(row + x0, row + x1, colour);
  }
}

bool LuDrawBitmap(const TLuBitmap& source, TLuBitmap& dest, const TLuDrawRect& destRect, const TLuDrawRect& srcRect,
                  const TLuDrawStyle& style)
{
  if (dest.IsEmpty() || dest.PixelFormat() != lu24RGB || &source == &dest) return false;
  if (source.IsEmpty() || source.PixelFormat() == luNull || source.PixelFormat() >= LuPixelFormatCount) return false;
  if (destRect.Width <= 0 || destRect.Height <= 0 || srcRect.Width <= 0 || srcRect.Height <= 0) return false;

  // The source rectangle clamped to the bitmap, inclusive bounds.
  const int64_t sLeft = std::max<int64_t>(0, srcRect.X);
  const int64_t sRight = std::min<int64_t>(source.Width(), int64_t(srcRect.X) + srcRect.Width) - 1;
  const int64_t sTop = std::max<int64_t>(0, srcRect.Y);
  const int64_t sBottom = std::min<int64_t>(source.Height(), int64_t(srcRect.Y) + srcRect.Height) - 1;
  if (sRight < sLeft || sBottom < sTop) return false;

  // The destination rectangle cut to the destination bitmap.
  const int64_t dLeft = std::max<int64_t>(0, destRect.X);
  const int64_t dRight = std::min<int64_t>(dest.Width(), int64_t(destRect.X) + destRect.Width);
  const int64_t dTop = std::max<int64_t>(0, destRect.Y);
  const int64_t dBottom = std::min<int64_t>(dest.Height(), int64_t(destRect.Y) + destRect.Height);
  if (dRight <= dLeft || dBottom <= dTop) return false;

  const double scaleX = static_cast<double>(srcRect.Width) / destRect.Width;
  const double scaleY = static_cast<double>(srcRect.Height) / destRect.Height;

  DrawJob job;
  job.source = &source;
  job.dest = &dest;
  job.x0 = static_cast<int>(dLeft);
  job.y0 = static_cast<int>(dTop);
  job.n = static_cast<int>(dRight - dLeft);
  job.m = static_cast<int>(dBottom - dTop);
  job.operation = style.Operation;

  int transparency = std::clamp(style.Transparency, 0, 255);
  double opacity = style.Opacity;
  if (source.IsAlphaChannel()) {
    transparency = 255;
    opacity = 1.0;
  }
  job.alpha = style.UseAlpha ? AlphaSourceOf(source) : AlphaSource{};
  job.useAlpha = job.alpha.kind != AlphaSource::None;
  job.opaque = transparency == 255 && opacity >= 1.0 && !job.useAlpha;
  job.table = LuCoverageTable(transparency, opacity);
  job.constantK = job.table[static_cast<size_t>(transparency)];
  if (!job.opaque && !job.useAlpha && job.constantK == 0) return true;  // fully transparent

  const bool stable = source.HasStableRows() && dest.HasStableRows() &&
                      (job.alpha.kind != AlphaSource::Channel || job.alpha.channel->HasStableRows());
  const int64_t pixels = int64_t(job.n) * job.m;

  const bool filtered = style.Filter == rfFastLinear && !(scaleX == 1.0 && scaleY == 1.0);
  if (filtered) {
    const TapTable h = BuildTaps(job.n, dLeft, destRect.X, scaleX, srcRect.X, sLeft, sRight);
    const TapTable v = BuildTaps(job.m, dTop, destRect.Y, scaleY, srcRect.Y, sTop, sBottom);
    LuParallelRows(job.m, pixels, stable, [&](int first, int end) {
      if (scaleY >= 1.0)
        DrawFilteredVerticalFirst(job, h, v, first, end);
      else
        DrawFilteredHorizontalFirst(job, h, v, first, end);
    });
    return true;
  }

  // Column and row maps, computed once: sampled from the uncut rectangle so that a partly
  // hidden layer shows the same pixels as it would whole.
  auto map = [](int64_t count, int64_t d0, int64_t origin, double scale, int64_t s0, int64_t lo, int64_t hi) {
    std::vector<int32_t> out(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
      const double s = std::trunc(static_cast<double>(d0 + i - origin) * scale + static_cast<double>(s0));
      out[static_cast<size_t>(i)] = static_cast<int32_t>(std::clamp(s, double(lo), double(hi)));
    }
    return out;
  };
  const std::vector<int32_t> colMap = map(job.n, dLeft, destRect.X, scaleX, srcRect.X, sLeft, sRight);
  const std::vector<int32_t> rowMap = map(job.m, dTop, destRect.Y, scaleY, srcRect.Y, sTop, sBottom);
  LuParallelRows(job.m, pixels, stable, [&](int first, int end) { DrawNearest(job, colMap, rowMap, first, end); });
  return true;
}

}  // namespace lumora
