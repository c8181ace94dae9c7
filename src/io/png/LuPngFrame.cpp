#include "io/png/LuPngFrame.h"

#include "io/LuBufferedReadStream.h"
#include "io/png/LuPngReader.h"

namespace lumora {

void LuLoadPng(TLumoraIO& io, TLuStream& stream, TLuBitmap& target, TProgressRec& progress)
{
  TIOParams& params = io.Params();
  TLuBufferedReadStream buffered(stream, LuPngReadBuffer);
  params.PNG_BackgroundColor = LuColorToRGB(io.Background());
  DecodePng(buffered, target, params, params, false, progress);
  // The file's background becomes the component's own; a view keeps its background.
  if (!io.AttachedLumora()) io.SetBackground(LuRGBToColor(params.PNG_BackgroundColor));
}

}  // namespace lumora
