// The JPEG writer: libjpeg-turbo at a quality of 1 to 100, chroma subsampled 4:2:0 or kept
// 4:4:4, with the colour profile as APP2 chunks and the EXIF block, its orientation set to 1
// when the load turned the pixels upright.
#pragma once

#include <string>

namespace lumora {

class TLuBitmap;
class TLuStream;
struct TLuSaveOptions;

// Gray images are written as grayscale, all others as YCbCr; alpha is not stored (JPEG has
// none). False with Error set for a quality outside 1..100, a side over 65,500 pixels or a
// codec or stream failure.
bool EncodeJpeg(TLuStream& out, TLuBitmap& image, const TLuSaveOptions& options, std::string& error);

}  // namespace lumora
