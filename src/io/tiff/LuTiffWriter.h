// The TIFF writer: uncompressed, LZW or Deflate (with the horizontal predictor), 8 or 16 bits a
// sample, gray or RGB, alpha as an unassociated extra sample, the colour profile and the
// resolution. libtiff encodes; reading stays with the project's own TIFF reader.
#pragma once

#include <string>

namespace lumora {

class TLuBitmap;
class TLuStream;
struct TLuSaveOptions;

// lu1g is written as 1-bit gray, lu16g and lu48RGB keep 16 bits, other gray images are 8-bit
// gray and everything else 8-bit RGB. False with Error set when libtiff or the stream fails.
bool EncodeTiff(TLuStream& out, TLuBitmap& image, const TLuSaveOptions& options, std::string& error);

}  // namespace lumora
