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

struct TLuBmpDecodeOptions {
  // The byte size of the whole bitmap; 0 for files, where the file header's size is used.
  int64_t ExpectedSize = 0;
  // Without SuppressAlpha, 32-bit alpha that is neither all 0 nor all 255 comes back in
  // AlphaMask (8 bits per pixel; none when AlphaMask is nullptr) unless NativePixelFormat
  // keeps it in the pixels.
  bool SuppressAlpha = false;
  std::unique_ptr<TLuMask>* AlphaMask = nullptr;
  bool NoFileHeader = false;  // the stream starts at the information header
  bool InfoOnly = false;      // header fields only
};

// Decodes the bitmap at the stream's position into Bitmap and fills the parameters' common and
// BMP fields. Failure sets the progress record's abort flag; what was decoded stays in Bitmap.
void DecodeBmp(TLuStream& stream, TLuBitmap& bitmap, TProgressRec& progress, TIOParams& params,
               const TLuBmpDecodeOptions& options = {});

}  // namespace lumora
