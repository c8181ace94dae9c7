// The PNG part of TLumoraIO's load frame: the reader runs on a 65536-byte read-ahead view of
// the stream, starts from the component's background colour and hands the file's bKGD colour
// back to the component.
#pragma once

#include "io/LumoraIO.h"
#include "io/png/LuPngReader.h"

namespace lumora {

constexpr int64_t LuPngReadBuffer = 65536;

// Loads a PNG from Stream into the component's target inside its shared load frame; PNG holds
// the PNG fields of the component's parameters. True when an image was loaded.
bool LuLoadPngStream(TLumoraIO& io, TLuStream* stream, TLuPngParams& png);

}  // namespace lumora
