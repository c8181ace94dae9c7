// The PNG reader's part of TLumoraIO's load frame: the reader runs on a 65536-byte read-ahead
// view of the stream, starts from the component's background colour and hands the file's bKGD
// colour back to the component.
#pragma once

#include "io/LumoraIO.h"

namespace lumora {

constexpr int64_t LuPngReadBuffer = 65536;

// The load function of the PNG row of the format table.
void LuLoadPng(TLumoraIO& io, TLuStream& stream, TLuBitmap& target, TProgressRec& progress);

}  // namespace lumora
