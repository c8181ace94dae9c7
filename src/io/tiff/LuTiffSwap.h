// The byte shuffles that swap red and blue in runs of red-green-blue samples, shared by the
// row reorder and the PackBits decoder that writes its rows already reordered.
#pragma once

#include <cstdint>

namespace lumora {

// Where output byte J of a row takes its sample from: red and blue change places, green stays.
// The map is its own inverse: it is also where sample J goes.
inline int64_t LuSwapSource(int64_t j) { return j + 2 - 2 * (j % 3); }

// 32 output bytes a substep from two loads that start two bytes before and two bytes after
// them: every output byte's sample lies at most two bytes away, so each 16-byte lane finds it
// in one of its two loaded lanes and one in-lane shuffle per load gathers it. The masks depend
// on where the substep starts within a pixel (its offset modulo 3).
struct TLuSwapMasks {
  alignas(32) uint8_t Low[3][32];   // shuffle of the load two bytes before
  alignas(32) uint8_t High[3][32];  // shuffle of the load two bytes after
  TLuSwapMasks()
  {
    for (int phase = 0; phase < 3; ++phase)
      for (int j = 0; j < 32; ++j) {
        const int t = j % 16, d = int(LuSwapSource(phase + j) - (phase + j));
        const bool low = d == -2 || (d == 0 && t <= 13);
        Low[phase][j] = low ? uint8_t(t + 2 + d) : uint8_t(0x80);
        High[phase][j] = low ? uint8_t(0x80) : uint8_t(t - 2 + d);
      }
  }
};

inline const TLuSwapMasks& LuSwapMasks()
{
  static const TLuSwapMasks masks;
  return masks;
}

}  // namespace lumora
