// Statistical colour transfer in the l-alpha-beta space: the colour distribution of a sample area
// of a target image takes on the mean and spread of a sample area of a reference image. The
// whole colour transform is evaluated on a 33x33x33 RGB lattice and every pixel is mapped by
// trilinear interpolation in that cube.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/LuCommon.h"

namespace lumora {

class TLuBitmap;
class TLuMask;

using LuVec3 = std::array<double, 3>;

// sRGB decode: V on the 0..255 scale (need not be an integer) to linear 0..1.
double SrgbToLinear(double v);
// sRGB encode: linear to the 0..255 scale, not rounded; 0 for anything not above 0.
double LinearToSrgb(double x);
// log10 with the argument floored at 0.001, so the result is never below -3.
double SafeLog10(double x);
// Linear R, G, B to (l, alpha, beta) and back (the way back is not clamped).
LuVec3 RgbToLalphaBeta(double r, double g, double b);
LuVec3 LalphaBetaToRgb(double l, double alpha, double beta);

// Weighted mean and standard deviation of l, alpha, beta over a sample area. An invalid record
// reads as zeros.
struct SampleStatistics {
  LuVec3 Mean{0, 0, 0};
  LuVec3 StdDev{0, 0, 0};
  bool Valid = false;
};

// Step of the sub-sampling grid for an area of Width x Height pixels: every pixel up to
// 999,999 pixels, about 250,000 samples above.
int SampleStep(int width, int height);

// Statistics of Bitmap, weighted by Mask (only when given, not empty and of the bitmap's size)
// and by the bitmap's alpha channel when it has one. Valid needs at least the weight of one fully
// opaque, fully selected pixel.
SampleStatistics ComputeSampleStatistics(TLuBitmap* bitmap, const TLuMask* mask);

// The statistics of the two samples of the last transfer, kept so that a transfer that differs
// only in the amount or in PreserveLuminance skips computing them again. The key of each is the
// sample itself: the weights and colours the statistics are computed from, in their order, read
// again at every lookup (a fraction of the cost of the statistics). Any change of an image, a
// mask or a selection that reaches a sampled pixel or its weight misses; other changes cannot
// alter the statistics. A hit gives the very values a fresh computation would.
class TLuStatisticsCache {
public:
  SampleStatistics Reference(TLuBitmap* bitmap, const TLuMask* mask) { return Get(fReference, bitmap, mask); }
  SampleStatistics Source(TLuBitmap* bitmap, const TLuMask* mask) { return Get(fSource, bitmap, mask); }
  // Forgets both samples and frees their keys.
  void Clear();
  // Lookups of samples that could be taken, and how many of them were found, since creation.
  int Lookups() const { return fLookups; }
  int Hits() const { return fHits; }

private:
  struct TEntry {
    std::vector<uint32_t> Key;
    SampleStatistics Stats;
    bool Filled = false;
  };
  SampleStatistics Get(TEntry& entry, TLuBitmap* bitmap, const TLuMask* mask);
  TEntry fReference, fSource;
  int fLookups = 0, fHits = 0;
};

// Per-axis scale and shift taking the source sample's distribution to the reference's, and the
// blend factor (0..1) between the unchanged and the fully transferred colour.
struct TransferParameters {
  LuVec3 Ratio{1, 1, 1};
  LuVec3 Offset{0, 0, 0};
  double Amount = 1;
};

// Parameters from two valid statistics: ratios clamped to [1/1.5, 1.5] for l and [1/2, 2] for
// the chroma axes, 1 for a flat source axis; with PreserveLuminance the l axis passes unchanged.
// Amount is the percentage, taken as min(Amount, 100) / 100.
TransferParameters ComputeTransferParameters(const SampleStatistics& reference, const SampleStatistics& source,
                                             bool preserveLuminance, int amount);

// The colour transform of one colour (R, G, B on the 0..255 scale) to linear R, G, B, before the
// black point is removed.
LuVec3 TransformColor(const TransferParameters& params, double r, double g, double b);

// Re-colours the pixels X1 <= x < X2, Y1 <= y < Y2 of Target (lu24RGB or lu32RGB, changed in
// place; the fourth byte of an lu32RGB pixel is left alone) so that the statistics of
// SampleBitmap (Target when null) under SampleMask take on those of Reference under
// ReferenceMask. Progress goes to Progress per row, only when the percentage changes, never 100.
// False, with Target unchanged, for a missing bitmap, Amount < 1, another target format or a
// sample without enough weight. With a Cache the statistics of unchanged samples are re-used.
bool TransferColorsInRect(TLuBitmap* Target, TLuBitmap* Reference, const TLuMask* ReferenceMask,
                          TLuBitmap* SampleBitmap, const TLuMask* SampleMask, int Amount, bool PreserveLuminance,
                          int X1, int Y1, int X2, int Y2, const TLuProgressEvent& progress, TLuObject* Sender,
                          TLuStatisticsCache* cache = nullptr);

// The stages of TransferColorsInRect after the statistics, for tests and benchmarks.
namespace detail {

constexpr int CubeSize = 33;
constexpr int CubeFloats = CubeSize * CubeSize * CubeSize * 3;  // 107,811
constexpr int CubeStrideB = 3, CubeStrideG = 99, CubeStrideR = 3267;

// TransformColor(0, 0, 0), each channel clamped to [0, 0.5].
LuVec3 ComputeBlackPoint(const TransferParameters& params);

// The lattice: node (r, g, b) holds the sRGB-encoded transformed colour of
// (r, g, b) * 255/32 with the black point removed, at ((r * 33 + g) * 33 + b) * 3 + channel.
std::vector<float> BuildColorCube(const TransferParameters& params, const LuVec3& blackPoint);

// Lower lattice index (0..31) and fraction towards the next node for each channel value.
struct CellTables {
  std::array<int, 256> Index{};
  std::array<float, 256> Fraction{};
};
CellTables BuildCellTables();

// Ways of computing the pixel pass, all giving the same bytes. Portable is the reference: the
// lerps written out in plain C++, one pixel at a time. Vector does the same per pixel with a
// whole lattice node in one AVX register. StageTable precomputes the blue and green lerps of
// every (red node, green byte, blue byte), so a pixel reads two table entries and does only the
// red lerp. FinalTable (AVX2 with FMA) keeps every colour's three result bytes, built in pieces of 32 blue
// bytes the first time a pixel needs one, so a pixel is one table read. Auto picks the fastest
// one this processor has for the rectangle's size.
enum class TMapKernel { Auto, Portable, Vector, StageTable, FinalTable };

// The kernels this processor can run (Portable always), for tests and benchmarks.
std::vector<TMapKernel> AvailableMapKernels();
const char* MapKernelName(TMapKernel kernel);

// The pixel pass over the clipped rectangle with per-row progress, in row bands on several
// threads for large rectangles (the bytes and the sequence of progress calls are those of one
// thread; with several bands the calls come in bursts). Target must be lu24RGB or lu32RGB and
// Cube hold CubeFloats values in [0, 255], as BuildColorCube makes them. An unavailable kernel
// falls back to Portable.
void MapPixels(TLuBitmap& target, const float* cube, const CellTables& cells, int x1, int y1, int x2, int y2,
               const TLuProgressEvent& progress, TLuObject* sender, TMapKernel kernel = TMapKernel::Auto);

}  // namespace detail

}  // namespace lumora
