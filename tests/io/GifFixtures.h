// A plain GIF writer for tests outside the GIF reader's own: one frame of 8-bit indices, coded
// with 9-bit codes only (a clear code before the dictionary would need wider ones).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "image/LuPixelTypes.h"

namespace lumora::test {

inline std::vector<uint8_t> SimpleGif(int w, int h, const std::vector<uint8_t>& indices, const std::vector<TRGB>& table)
{
  std::vector<uint8_t> codes;  // 9-bit codes packed least significant bit first
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](int code) {
    acc |= uint32_t(code) << bits;
    for (bits += 9; bits >= 8; bits -= 8, acc >>= 8) codes.push_back(uint8_t(acc));
  };
  constexpr int kClear = 256, kEnd = 257;
  int sinceClear = 0;
  put(kClear);
  for (uint8_t i : indices) {
    // The decoder adds an entry per code after the first: 254 codes keep it below 512.
    if (++sinceClear == 254) {
      put(kClear);
      sinceClear = 1;
    }
    put(i);
  }
  put(kEnd);
  if (bits > 0) codes.push_back(uint8_t(acc));

  std::vector<uint8_t> gif = {'G',  'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                              0xF7, 0,   0};
  for (int i = 0; i < 256; ++i) {
    const TRGB c = i < int(table.size()) ? table[size_t(i)] : TRGB{};
    gif.insert(gif.end(), {c.r, c.g, c.b});
  }
  gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 8});
  for (size_t p = 0; p < codes.size(); p += 255) {
    const size_t n = std::min<size_t>(255, codes.size() - p);
    gif.push_back(uint8_t(n));
    gif.insert(gif.end(), codes.begin() + long(p), codes.begin() + long(p + n));
  }
  gif.insert(gif.end(), {0, 0x3B});
  return gif;
}

}  // namespace lumora::test
