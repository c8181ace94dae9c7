// The GIF reader's part of TLumoraIO's load frame: the reader composes the frame ImageIndex (or
// reads it alone with GIF_SingleFrame) and the load succeeds only with a positive frame count.
#pragma once

#include "io/LumoraIO.h"

namespace lumora {

// The load function of the GIF row of the format table. A frame read alone moves the view's
// current layer to the frame's place.
void LuLoadGif(TLumoraIO& io, TLuStream& stream, TLuBitmap& target, TProgressRec& progress);

}  // namespace lumora
