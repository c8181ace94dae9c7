// The PNG reader: decodes a PNG stream with libpng into a TLuBitmap, splitting RGBA output into
// colour and alpha channel, keeping the file's own grey and palette formats when asked, and
// collecting the metadata (text chunks, background, resolution, palette, colour profile, EXIF,
// XMP). Gamma is never applied: pixels arrive as stored.
#pragma once

#include "image/LuBitmap.h"
#include "io/LuIOParams.h"
#include "io/LuStream.h"
#include "io/png/LuPngParams.h"

namespace lumora {

// Decodes the PNG at the stream's position into Bitmap and fills the common fields of Params
// and the PNG fields of Png (the parameter record's PNG section).
// Preview reads the header information only. Formats: 1-bit grey stays lu1g; with
// NativePixelFormat 8-bit palette stays lu8p (tRNS becomes alpha per index), 8-bit grey lu8g
// and 16-bit grey lu16g (little-endian); everything else becomes lu24RGB, with an alpha
// channel whenever the file has alpha or transparency. Failure (including a stream that ends
// inside the pixel data) sets the progress record's abort flag; decoded rows stay.
void DecodePng(TLuStream& stream, TLuBitmap& bitmap, TIOParams& params, TLuPngParams& png, bool preview,
               TProgressRec& progress);

}  // namespace lumora
