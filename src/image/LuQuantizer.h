// Colour quantizer for turning true-colour images into palette images: at most MaxColors
// entries and an index per pixel. An image with no more distinct colours than that keeps
// exactly its colours; otherwise a median cut over a 6-bit-per-channel histogram builds the
// palette and each pixel takes the nearest entry.
#pragma once

#include <cstdint>
#include <vector>

#include "image/LuPixelTypes.h"

namespace lumora {

class TLuColorQuantizer {
public:
  explicit TLuColorQuantizer(int maxColors = 256);

  // Pass 1: collects the distinct colours of the image until more than MaxColors are seen.
  void CollectRow(const TRGB* row, int count);
  // True while the image has at most MaxColors distinct colours (the palette will be exact).
  bool Exact() const { return !fOverflow; }
  // Pass 2, needed only when Exact() is false: builds the histogram for the median cut.
  void HistogramRow(const TRGB* row, int count);
  // Builds the palette from what the passes collected.
  void Build();

  const std::vector<TRGB>& Palette() const { return fPalette; }
  // Maps Count pixels to palette indexes. Safe to call from several threads after Build.
  void MapRow(const TRGB* src, uint8_t* dst, int count) const;

private:
  static constexpr int kHashSize = 1024;  // open addressing, load at most 1/4
  static constexpr int kBins = 1 << 18;   // 6 bits per channel

  int FindExact(uint32_t key) const;
  uint8_t Nearest(int r, int g, int b) const;
  void BuildMedianCut();
  void IndexPalette();

  int fMaxColors;
  bool fOverflow = false;
  bool fBuilt = false;
  // Exact colours: keys are packed RGB | 1 << 24 (0 = empty slot), values the palette index.
  std::vector<uint32_t> fKeys;
  std::vector<uint8_t> fIndex;
  std::vector<TRGB> fExactColors;

  struct TBin {
    uint64_t n = 0, r = 0, g = 0, b = 0;
  };
  std::vector<TBin> fBinsData;
  // Histogram bin -> palette index, or 0xFFFF for bins the histogram never saw.
  std::vector<uint16_t> fBinMap;
  std::vector<TRGB> fPalette;
  std::vector<uint8_t> fByGreen;  // palette indexes ordered by green, for Nearest
};

}  // namespace lumora
