// The BMP reader's part of TLumoraIO's load frame: 32-bit alpha the reader hands back as a mask
// becomes the image's alpha channel.
#pragma once

#include "io/LumoraIO.h"

namespace lumora {

// The load function of the BMP row of the format table.
void LuLoadBmp(TLumoraIO& io, TLuStream& stream, TLuBitmap& target, TProgressRec& progress);

}  // namespace lumora
