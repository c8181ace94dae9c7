// The Windows bitmap reader: every header version (12 to 124 bytes and unknown sizes),
// uncompressed 1/4/8/16/24/32-bit rows, 4- and 8-bit run-length data, bit-field masks,
// bottom-up and top-down files and 32-bit alpha.
#pragma once

#include <cstdint>
#include <memory>

#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "io/LuIOParams.h"
#include "io/LuStream.h"

namespace lumora {

// Decodes the bitmap at the stream's position into Bitmap and fills the parameters' common and
// BMP fields. ExpectedSize is the byte size of the whole bitmap (0 for files: the file
// header's size is used). Without SuppressAlpha, 32-bit alpha that is neither all 0 nor all
// 255 comes back in AlphaMask (8 bits per pixel) unless NativePixelFormat keeps it in the
// pixels. NoFileHeader: the stream starts at the information header. InfoOnly: header fields
// only. Failure sets the progress record's abort flag; what was decoded stays in Bitmap.
void DecodeBmp(TLuStream& stream, TLuBitmap& bitmap, int64_t expectedSize, bool suppressAlpha,
               std::unique_ptr<TLuMask>* alphaMask, bool noFileHeader, bool infoOnly, TProgressRec& progress,
               TIOParams& params);

}  // namespace lumora
