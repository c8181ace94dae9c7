// The JPEG part of TLumoraIO's load frame: the optional stream header in front of the data.
#pragma once

#include "io/LumoraIO.h"
#include "io/jpeg/LuJpegReader.h"

namespace lumora {

// The header a stream written with StreamHeaders carries before the JPEG data: bytes 0-4
// "JFIF" and a zero byte, 5-7 zero, 8-11 the length of the JPEG data that follows (32-bit
// little-endian).
constexpr int LuJpegStreamHeaderSize = 12;

// Loads a JPEG from Stream into the component's target inside its shared load frame; JPEG holds
// the JPEG fields of the component's parameters. With StreamHeaders on, a stream header is
// consumed first and the stream is left after the data it announces. True when an image was
// loaded.
bool LuLoadJpegStream(TLumoraIO& io, TLuStream* stream, TLuJpegParams& jpeg);

}  // namespace lumora
