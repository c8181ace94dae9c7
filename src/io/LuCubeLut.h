// The colour transform of a match as a .cube 3D LUT: the transform's own 33 x 33 x 33 lattice,
// domain 0..1, red varying fastest, each value the lattice's sRGB output / 255 with enough
// digits that reading it back and scaling by 255 gives the lattice's single-precision value.
#pragma once

#include <string>

#include "proc/LuColorTransfer.h"

namespace lumora {

std::string LuCubeLutText(const TransferParameters& params, const std::string& title);

// Writes the LUT atomically (see LuSaveFileAtomically); false with Error set.
bool LuSaveCubeLut(const std::string& fileName, const TransferParameters& params, const std::string& title,
                   std::string& error);

}  // namespace lumora
