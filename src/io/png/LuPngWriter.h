// The PNG writer: 8- and 16-bit gray or RGB, with or without alpha, the colour profile as iCCP
// and the resolution as pHYs, encoded by libpng.
#pragma once

#include <string>

namespace lumora {

class TLuBitmap;
class TLuStream;
struct TLuSaveOptions;

// lu16g and lu48RGB keep 16 bits a sample, lu1g is written as 1-bit gray, other gray images as
// 8-bit gray, everything else as 8-bit RGB; alpha is written when the image has it. False with
// Error set when libpng or the stream fails.
bool EncodePng(TLuStream& out, TLuBitmap& image, const TLuSaveOptions& options, std::string& error);

}  // namespace lumora
