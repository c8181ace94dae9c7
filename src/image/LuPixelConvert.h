// Internals of pixel-format conversion shared with the bitmap's driver and the tests.
#pragma once

#include <array>
#include <cfenv>
#include <cstdint>

#include "image/LuPixelTypes.h"

namespace lumora {

// Masks floating-point exceptions for its lifetime (non-stop mode, flags cleared) and restores
// the caller's environment afterwards, so that a conversion never traps on NaN or infinity.
class TLuFPExceptionsDisabler {
public:
  TLuFPExceptionsDisabler() { feholdexcept(&fSaved); }
  ~TLuFPExceptionsDisabler() { fesetenv(&fSaved); }
  TLuFPExceptionsDisabler(const TLuFPExceptionsDisabler&) = delete;
  TLuFPExceptionsDisabler& operator=(const TLuFPExceptionsDisabler&) = delete;

private:
  fenv_t fSaved;
};

// The 8x8 ordered-dither matrix, indexed [x mod 8][y mod 8] (x the column, y the row): the
// standard recursive Bayer construction M(2n) = [[4M, 4M+2], [4M+3, 4M+1]]: the low bits of
// the coordinates pick the most significant base-4 digit.
constexpr std::array<std::array<uint8_t, 8>, 8> LuBayerMatrix()
{
  std::array<std::array<uint8_t, 8>, 8> m{};
  constexpr int offset[2][2] = {{0, 2}, {3, 1}};
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      int v = 0;
      for (int bit = 0; bit < 3; ++bit) v = 4 * v + offset[(i >> bit) & 1][(j >> bit) & 1];
      m[i][j] = static_cast<uint8_t>(v);
    }
  return m;
}

// True when the pair From -> To is not converted directly but through an lu24RGB intermediate.
bool LuConvertsViaRGB(TLuPixelFormat from, TLuPixelFormat to);

}  // namespace lumora
