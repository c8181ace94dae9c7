// The size rule every reader applies before it allocates an image: sides up to LuMaxImageSide,
// a raster that the storage can hold (memory up to the bitmap's file-storage threshold, beyond it
// a temporary file in a writable folder with room for it), and, for large images, no more pixels
// than the file's data can describe (so a decompression bomb is refused before any work). A
// refusal records why in the parameters' LoadRefusal.
#pragma once

#include <cstdint>
#include <string>

#include "image/LuBitmap.h"
#include "io/LuIOParams.h"

namespace lumora {

// What the size rule may count on. -1 means what the machine has; tests set small budgets.
struct TLuImageBudget {
  int64_t TemporaryBytes = -1;  // temporary storage, else the free space of the temporary folder
};
TLuImageBudget& LuImageBudget();

// Images up to this many pixels are decoded whatever the file's size: their work is small.
constexpr int64_t LuFileBoundMinPixels = int64_t(1) << 24;

// Allocates Bitmap with Width × Height pixels of Format under the size rule. MaxPixels, when
// positive, is the most pixels the file's remaining data can describe (applied to images above
// LuFileBoundMinPixels). False, with Params.LoadRefusal set, when the image is refused or the
// allocation fails.
bool LuAllocateImage(TLuBitmap& bitmap, int64_t width, int64_t height, TLuPixelFormat format, TIOParams& params,
                     int64_t maxPixels = -1);

// The refusal of an image larger than its file's data can describe.
std::string LuTooLargeForFileRefusal(int64_t width, int64_t height);

// The reason the rule would refuse the image, or "" when it would accept it (no allocation).
std::string LuImageRefusal(const TLuBitmap& bitmap, int64_t width, int64_t height, TLuPixelFormat format,
                           int64_t maxPixels = -1);

}  // namespace lumora
