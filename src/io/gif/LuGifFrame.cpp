/*
 * Runs the GIF decoder on io's parameters, which carry the options in and the frame's offsets out.
 */
#include "io/gif/LuGifFrame.h"

#include "io/gif/LuGifReader.h"

namespace lumora {

void LuLoadGif(TLumoraIO& io, TLuStream& stream, TLuBitmap& target, TProgressRec& progress)
{
  TIOParams& params = io.Params();
  if (ComposeGifFrames(stream, target, progress, params) <= 0) progress.Abort();
  // Composing fills in these offsets, so it has to run first.
  if (params.GIF_SingleFrame && !progress.Aborted()) io.SetViewLayerPosition(params.GIF_FrameLeft, params.GIF_FrameTop);
}

}  // namespace lumora
