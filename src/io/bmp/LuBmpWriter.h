// The BMP writer: 24-bit rows, or 32-bit rows with alpha under a version 4 header whose bit
// fields name the alpha byte.
#pragma once

#include <string>

namespace lumora {

class TLuBitmap;
class TLuStream;
struct TLuSaveOptions;

// BmpBits 24 or 32 chooses the depth; 0 takes 32 when the image has alpha. False with Error
// set for another depth, an image too large for the format's 32-bit sizes or a stream failure.
bool EncodeBmp(TLuStream& out, TLuBitmap& image, const TLuSaveOptions& options, std::string& error);

}  // namespace lumora
