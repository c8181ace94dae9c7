// The TIFF reader's part of TLumoraIO's load frame: the optional stream header, the buffered
// stream, and the reader's failures turned into a failed load.
#pragma once

#include "io/LumoraIO.h"

namespace lumora {

// The load function of the TIFF row of the format table: reads directory TIFF_ImageIndex.
void LuLoadTiff(TLumoraIO& io, TLuStream& stream, TLuBitmap& target, TProgressRec& progress);

}  // namespace lumora
