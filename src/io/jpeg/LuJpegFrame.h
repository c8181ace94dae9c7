// The JPEG reader's part of TLumoraIO's load frame: the optional stream header in front of the
// data.
#pragma once

#include "io/LumoraIO.h"

namespace lumora {

// The header a stream written with StreamHeaders carries before the JPEG data: bytes 0-4
// "JFIF" and a zero byte, 5-7 zero, 8-11 the length of the JPEG data that follows (32-bit
// little-endian).
constexpr int LuJpegStreamHeaderSize = 12;

// The load function of the JPEG row of the format table. With StreamHeaders on, a stream
// header is consumed first and the stream is left after the data it announces; a header whose
// length cannot be right raises "Read Error".
void LuLoadJpeg(TLumoraIO& io, TLuStream& stream, TLuBitmap& target, TProgressRec& progress);

}  // namespace lumora
