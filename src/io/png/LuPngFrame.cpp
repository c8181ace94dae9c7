#include "io/png/LuPngFrame.h"

#include "io/LuBufferedReadStream.h"

namespace lumora {

bool LuLoadPngStream(TLumoraIO& io, TLuStream* stream, TLuPngParams& png)
{
  return io.LoadStreamFrame(stream, luftPNG, [&io, &png](TLuStream& s, TLuBitmap& target, TProgressRec& progress) {
    TLuBufferedReadStream buffered(s, LuPngReadBuffer);
    png.PNG_BackgroundColor = LuColorToRGB(io.Background());
    DecodePng(buffered, target, io.Params(), png, false, progress);
    // The file's background becomes the component's own; a view keeps its background.
    if (!io.AttachedLumora()) io.SetBackground(LuRGBToColor(png.PNG_BackgroundColor));
  });
}

}  // namespace lumora
