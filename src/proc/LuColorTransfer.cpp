/*
 * Two sample areas are boiled down to packed pixel lists, the lists to a mean and spread per
 * l-alpha-beta axis, and the two sets of statistics to a scale, a shift and a blend factor per
 * colour. From these a lattice of finished colours is built, and the target's pixels are looked up
 * in it. TransferColorsInRect runs the steps in that order and writes to pixels last, since the
 * target may also be the bitmap being sampled. The statistics cache compares the packed lists, so
 * gathering runs on each lookup and a hit saves the logarithms and sums. Two tables, the byte
 * decode and the lattice nodes' l-alpha-beta values, are shared by later calls and stay constant
 * once built.
 */
#include "proc/LuColorTransfer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/LuParallel.h"
#include "image/LuBitmap.h"
#include "image/LuMask.h"

namespace lumora {

namespace {

// Lengths of the three axis vectors (1,1,1), (1,1,-2) and (1,-1,0), inverted. Scaled by them the
// axes are orthonormal, so the way back uses the same factors transposed.
constexpr double InvSqrt3 = 0.57735026918962576;
constexpr double InvSqrt6 = 0.40824829046386302;
constexpr double InvSqrt2 = 0.70710678118654752;

// SrgbToLinear of every byte value; filled once, never changed.
const std::array<double, 256>& DecodeTable()
{
  static const std::array<double, 256> table = [] {
    std::array<double, 256> t{};
    for (int v = 0; v < 256; ++v) t[v] = SrgbToLinear(v);
    return t;
  }();
  return table;
}

// Reads the alpha of a sample pixel. GetAlpha reads a separate alpha channel unchecked, and
// such a channel can differ from the image in size or depth (ReplaceAlphaChannel adopts any
// bitmap, ResizeKeepingContent may leave it behind); pixels it does not cover read as opaque.
class TSampleAlpha {
public:
  explicit TSampleAlpha(TLuBitmap& bitmap) : fBitmap(bitmap)
  {
    const TLuBitmap* a = bitmap.AlphaMode() == luAlphaNative ? nullptr : bitmap.ExistingAlphaChannel();
    // A channel of the image's own size and 8 bits deep needs no bounds test per pixel.
    fChecked = a && (a->Width() != bitmap.Width() || a->Height() != bitmap.Height() || a->BitCount() != 8);
    if (fChecked) {
      // A depth below 8 bits sets the width to 0, so each x fails the test in Get and the whole
      // image reads as opaque.
      fWidth = a->BitCount() >= 8 ? a->Width() : 0;
      fHeight = a->Height();
    }
  }
  int Get(int x, int y) const
  {
    if (fChecked && (x >= fWidth || y >= fHeight)) return 255;
    return fBitmap.GetAlpha(x, y);
  }

private:
  TLuBitmap& fBitmap;
  bool fChecked = false;
  int fWidth = 0, fHeight = 0;
};

// ---- building blocks

}  // namespace

double SrgbToLinear(double v)
{
  const double x = v / 255;
  return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

double LinearToSrgb(double x)
{
  // Written as a negated comparison so that NaN also gives 0.
  if (!(x > 0)) return 0;
  if (x >= 1) return 255;
  // 3294.6 is 12.92 * 255, the linear toe and the byte scale in one factor.
  if (x <= 0.0031308) return x * 3294.6;
  return (1.055 * std::pow(x, 1 / 2.4) - 0.055) * 255;
}

double SafeLog10(double x) { return std::log10(std::max(x, 0.001)); }

LuVec3 RgbToLalphaBeta(double r, double g, double b)
{
  const double L = SafeLog10(0.3811 * r + 0.5783 * g + 0.0402 * b);
  const double M = SafeLog10(0.1967 * r + 0.7244 * g + 0.0782 * b);
  const double S = SafeLog10(0.0241 * r + 0.1288 * g + 0.8444 * b);
  return {(L + M + S) * InvSqrt3, (L + M - 2 * S) * InvSqrt6, (L - M) * InvSqrt2};
}

// Undoes the rotation, then the logarithm, then the RGB mix. Because of the floor in SafeLog10,
// black does not return as 0: L, M and S come back as 0.001, which gives a red of about 0.001.
LuVec3 LalphaBetaToRgb(double l, double alpha, double beta)
{
  const double ls = l * InvSqrt3, as = alpha * InvSqrt6, bs = beta * InvSqrt2;
  const double L = std::pow(10.0, ls + as + bs);
  const double M = std::pow(10.0, ls + as - bs);
  const double S = std::pow(10.0, ls - 2 * alpha * InvSqrt6);
  return {4.4686699 * L - 3.5886759 * M + 0.1196044 * S, -1.2197166 * L + 2.3830879 * M - 0.1626301 * S,
          0.0585085 * L - 0.2610784 * M + 1.2056659 * S};
}

int SampleStep(int width, int height)
{
  // In floating point: the pixel count of a large area does not fit an int.
  const double s = std::sqrt(double(width) * double(height) / 250000);
  return static_cast<int>(std::max<int64_t>(1, LuTrunc(s)));
}

namespace {

// The samples in grid order, each its weight (1..255) and its blue, green and red bytes packed
// low to high. False for an area that cannot be sampled.
bool GatherSamples(TLuBitmap* bitmap, const TLuMask* mask, std::vector<uint32_t>& samples)
{
  samples.clear();
  if (!bitmap || bitmap->Width() <= 0 || bitmap->Height() <= 0 || bitmap->IsEmpty()) return false;
  const int width = bitmap->Width(), height = bitmap->Height();
  int left = 0, top = 0, right = width - 1, bottom = height - 1;
  // A mask of another size is ignored rather than rejected, and the whole bitmap is then sampled.
  const bool useMask = mask && !mask->IsEmpty() && mask->Width() == width && mask->Height() == height;
  if (useMask) {
    left = std::max(0, mask->X1);
    top = std::max(0, mask->Y1);
    // X2 and Y2 of the mask are inclusive, unlike the rectangle TransferColorsInRect takes.
    right = std::min(width - 1, mask->X2);
    bottom = std::min(height - 1, mask->Y2);
    if (right < left || bottom < top) return false;
  }
  const bool useAlpha = bitmap->HasAlphaChannel(false);
  // Brings the 0 or 1 of a one-bit mask to the 0..255 weight scale.
  const int maskScale = useMask && mask->BitsPerPixel() == 1 ? 255 : 1;
  const int step = SampleStep(right - left + 1, bottom - top + 1);
  const TSampleAlpha alpha(*bitmap);

  // Colours are read straight from the row for the two RGB byte layouts; GetPixelRGB gives the
  // same bytes, so the sums are identical either way.
  const TLuPixelFormat format = bitmap->PixelFormat();
  const int rowBytes = format == lu24RGB ? 3 : format == lu32RGB ? 4 : 0;
  samples.reserve(size_t((right - left) / step + 1) * size_t((bottom - top) / step + 1));
  // The 64-bit counters keep the last addition of step from overflowing when the edge is near the
  // int limit.
  for (int64_t y = top; y <= bottom; y += step) {
    const int yi = static_cast<int>(y);
    const uint8_t* row = rowBytes ? bitmap->Scanline(yi) : nullptr;
    for (int64_t x = left; x <= right; x += step) {
      const int xi = static_cast<int>(x);
      int weight = 255;
      if (useMask) weight = mask->GetPixel(xi, yi) * maskScale;
      // Multiplied before dividing: alpha 128 under mask 128 gives 64. The result rounds down, so
      // a faint product such as 1 * 254 / 255 becomes 0 and the pixel is dropped.
      if (useAlpha && weight > 0) weight = alpha.Get(xi, yi) * weight / 255;
      if (weight <= 0) continue;
      TRGB c;
      if (row) {
        const uint8_t* p = row + x * rowBytes;
        c = LuRGB(p[2], p[1], p[0]);
      } else {
        c = bitmap->GetPixelRGB(xi, yi);
      }
      // The cap keeps the weight within its top eight bits. Positions are not stored, as the
      // statistics depend on the sequence of values alone.
      samples.push_back(uint32_t(c.b) | uint32_t(c.g) << 8 | uint32_t(c.r) << 16 |
                        uint32_t(std::min(weight, 255)) << 24);
    }
  }
  // Also reached with an empty list, when each weight was 0; Summarise then returns an invalid
  // record.
  return true;
}

// Weighted mean and spread of the samples, summed in their order. The l-alpha-beta values are
// computed on several threads for large samples; the sums stay sequential, so the result does
// not depend on the thread count.
SampleStatistics Summarise(const std::vector<uint32_t>& samples)
{
  SampleStatistics st;
  // Fetched before the threads start, so they just read a finished table.
  const auto& decode = DecodeTable();
  const int64_t n = static_cast<int64_t>(samples.size());
  std::vector<LuVec3> lab(samples.size());
  constexpr int64_t Block = 4096;
  const int blocks = static_cast<int>((n + Block - 1) / Block);
  LuParallelRows(blocks, n * 16, true, [&](int first, int end) {
    // Each block fills its own range of lab, so no locking is needed; the last block is cut at n.
    for (int64_t i = first * Block; i < std::min(n, end * Block); ++i) {
      const uint32_t s = samples[i];
      lab[i] = RgbToLalphaBeta(decode[(s >> 16) & 255], decode[(s >> 8) & 255], decode[s & 255]);
    }
  });
  double total = 0;
  double sum[3] = {0, 0, 0}, sumSq[3] = {0, 0, 0};
  for (int64_t i = 0; i < n; ++i) {
    const double w = samples[i] >> 24;
    total += w;
    for (int a = 0; a < 3; ++a) {
      sum[a] += w * lab[i][a];
      sumSq[a] += w * lab[i][a] * lab[i][a];
    }
  }
  // Weights add up across pixels: two of 128 are enough, a single one of 254 is not. This also
  // keeps the division below from seeing a zero total.
  if (total < 255) return st;
  for (int i = 0; i < 3; ++i) {
    st.Mean[i] = sum[i] / total;
    const double variance = sumSq[i] / total - st.Mean[i] * st.Mean[i];
    // Rounding can push the variance of a flat sample slightly below zero; the spread then stays 0
    // instead of becoming NaN.
    if (variance > 0) st.StdDev[i] = std::sqrt(variance);
  }
  st.Valid = true;
  return st;
}

}  // namespace

SampleStatistics ComputeSampleStatistics(TLuBitmap* bitmap, const TLuMask* mask)
{
  std::vector<uint32_t> samples;
  return GatherSamples(bitmap, mask, samples) ? Summarise(samples) : SampleStatistics{};
}

void TLuStatisticsCache::Clear()
{
  for (TEntry* e : {&fReference, &fSource}) {
    // clear() alone would keep the capacity, and a key can hold hundreds of thousands of samples.
    e->Key.clear();
    e->Key.shrink_to_fit();
    e->Stats = SampleStatistics{};
    e->Filled = false;
  }
}

SampleStatistics TLuStatisticsCache::Get(TEntry& entry, TLuBitmap* bitmap, const TLuMask* mask)
{
  std::vector<uint32_t> samples;
  // An area that cannot be sampled leaves the entry and both counters as they were, so the earlier
  // sample can still be found later.
  if (!GatherSamples(bitmap, mask, samples)) return SampleStatistics{};
  ++fLookups;
  if (entry.Filled && samples == entry.Key) {
    ++fHits;
    return entry.Stats;
  }
  entry.Stats = Summarise(samples);
  // Moved after Summarise has read the list. An invalid result is stored as well, and a repeat of
  // that sample is a hit.
  entry.Key = std::move(samples);
  entry.Filled = true;
  return entry.Stats;
}

TransferParameters ComputeTransferParameters(const SampleStatistics& reference, const SampleStatistics& source,
                                             bool preserveLuminance, int amount)
{
  TransferParameters p;
  for (int i = 0; i < 3; ++i) {
    const double limit = i == 0 ? 1.5 : 2.0;
    // A nearly flat source axis has no spread to stretch, so it is just shifted; dividing by it
    // would magnify noise.
    double ratio = source.StdDev[i] < 0.001 ? 1.0 : reference.StdDev[i] / source.StdDev[i];
    if (ratio > limit)
      ratio = limit;
    else if (ratio < 1 / limit)
      ratio = 1 / limit;
    p.Ratio[i] = ratio;
    // Uses the ratio after clamping, so the source mean still lands exactly on the reference mean.
    // With spreads 0.5 and 0.2 on l, 2.5 becomes 1.5, and the offset is the reference mean minus
    // 1.5 times the source mean.
    p.Offset[i] = reference.Mean[i] - source.Mean[i] * ratio;
  }
  if (preserveLuminance) {
    p.Ratio[0] = 1;
    p.Offset[0] = 0;
  }
  // There is no lower bound here; TransferColorsInRect turns away amounts below 1 beforehand.
  p.Amount = std::min(amount, 100) / 100.0;
  return p;
}

namespace {

// The transform from the colour's l-alpha-beta value on.
LuVec3 TransformLab(const TransferParameters& params, LuVec3 lab)
{
  for (int i = 0; i < 3; ++i) {
    const double t = params.Offset[i] + lab[i] * params.Ratio[i];
    // The blend happens in l-alpha-beta, before the conversion back, so a partial amount is not a
    // mix of RGB values.
    lab[i] = lab[i] + (t - lab[i]) * params.Amount;
  }
  return LalphaBetaToRgb(lab[0], lab[1], lab[2]);
}

// Node 0 is 0 and node 32 is exactly 255, so the lattice covers the byte range to both ends.
double NodeValue(int n) { return n * 255 / 32.0; }

// The l-alpha-beta value of every lattice node, in lattice order: the part of the transform
// that no parameter changes, computed once for every lattice built afterwards.
const std::vector<LuVec3>& NodeLab()
{
  using detail::CubeSize;
  // The static is still being initialised while the bands run, so the code inside them must not
  // call NodeLab itself.
  static const std::vector<LuVec3> table = [] {
    std::vector<LuVec3> t(size_t(CubeSize) * CubeSize * CubeSize);
    LuParallelRows(CubeSize, int64_t(CubeSize) * 65536, true, [&](int first, int end) {
      for (int r = first; r < end; ++r)
        for (int g = 0; g < CubeSize; ++g)
          for (int b = 0; b < CubeSize; ++b)
            t[(size_t(r) * CubeSize + g) * CubeSize + b] =
                RgbToLalphaBeta(SrgbToLinear(NodeValue(r)), SrgbToLinear(NodeValue(g)), SrgbToLinear(NodeValue(b)));
    });
    return t;
  }();
  return table;
}

}  // namespace

LuVec3 TransformColor(const TransferParameters& params, double r, double g, double b)
{
  return TransformLab(params, RgbToLalphaBeta(SrgbToLinear(r), SrgbToLinear(g), SrgbToLinear(b)));
}

// ---- stages

namespace detail {

LuVec3 ComputeBlackPoint(const TransferParameters& params)
{
  LuVec3 bp = TransformColor(params, 0, 0, 0);
  // The upper limit keeps 1 - blackPoint at 0.5 or more, so the division in BuildColorCube cannot
  // reach zero.
  for (double& v : bp) v = std::max(std::min(v, 0.5), 0.0);
  return bp;
}

std::vector<float> BuildColorCube(const TransferParameters& params, const LuVec3& blackPoint)
{
  std::vector<float> cube(CubeFloats);
  const std::vector<LuVec3>& lab = NodeLab();
  // Nodes are independent: one red and green row per band row.
  constexpr int rows = CubeSize * CubeSize;
  LuParallelRows(rows, int64_t(rows) * 2048, true, [&](int first, int end) {
    // One band row is 33 blue nodes of three floats, hence the stride of 99; bands therefore write
    // to separate parts of the cube.
    float* out = cube.data() + int64_t(first) * CubeStrideG;
    for (int64_t node = int64_t(first) * CubeSize; node < int64_t(end) * CubeSize; ++node) {
      const LuVec3 c = TransformLab(params, lab[node]);
      // Maps the black point to 0 and leaves 1 at 1: with a black point of 0.2, a linear 0.6
      // becomes 0.5 and is stored as about 187.5. LinearToSrgb also clamps, which gives the [0,
      // 255] range that MapPixels requires.
      for (int i = 0; i < 3; ++i)
        *out++ = static_cast<float>(LinearToSrgb((c[i] - blackPoint[i]) / (1 - blackPoint[i])));
    }
  });
  return cube;
}

CellTables BuildCellTables()
{
  CellTables t;
  for (int v = 0; v < 256; ++v) {
    const double f = v * 32 / 255.0;
    // Byte 255 gives f = 32, where no further node follows. Held at cell 31 it gets fraction 1 and
    // so lands on node 32. Byte 128 gives 16.06: cell 16, fraction about 0.06.
    const int index = std::min<int>(static_cast<int>(LuTrunc(f)), 31);
    t.Index[v] = index;
    t.Fraction[v] = static_cast<float>(f - index);
  }
  return t;
}

}  // namespace detail

bool TransferColorsInRect(TLuBitmap* Target, TLuBitmap* Reference, const TLuMask* ReferenceMask,
                          TLuBitmap* SampleBitmap, const TLuMask* SampleMask, int Amount, bool PreserveLuminance,
                          int X1, int Y1, int X2, int Y2, const TLuProgressEvent& progress, TLuObject* Sender,
                          TLuStatisticsCache* cache)
{
  if (!Target || !Reference || Amount < 1) return false;
  if (!Target->EnsurePixelFormat({lu24RGB, lu32RGB}, false)) return false;
  if (!SampleBitmap) SampleBitmap = Target;
  // Both statistics are taken from whole bitmaps or their masks; the rectangle limits just the
  // recolouring.
  const SampleStatistics reference =
      cache ? cache->Reference(Reference, ReferenceMask) : ComputeSampleStatistics(Reference, ReferenceMask);
  const SampleStatistics source =
      cache ? cache->Source(SampleBitmap, SampleMask) : ComputeSampleStatistics(SampleBitmap, SampleMask);
  if (!reference.Valid || !source.Valid) return false;
  const TransferParameters params = ComputeTransferParameters(reference, source, PreserveLuminance, Amount);
  const LuVec3 blackPoint = detail::ComputeBlackPoint(params);
  // Rebuilt on each call, even after two cache hits, since the amount and the luminance choice are
  // baked into the nodes.
  const std::vector<float> cube = detail::BuildColorCube(params, blackPoint);
  const detail::CellTables cells = detail::BuildCellTables();
  detail::MapPixels(*Target, cube.data(), cells, X1, Y1, X2, Y2, progress, Sender);
  return true;
}

}  // namespace lumora
