// The byte-stream decompressors of TIFF strips and tiles. Each appends at most Cap bytes to Out
// (LuInflate replaces Out) and grows its output with the data that really arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora {

uint8_t LuReverseBits(uint8_t b);

// PackBits; with Reverse (fill order 2) each byte is bit-reversed as it is read.
void LuUnPackBits(const uint8_t* in, size_t n, bool reverse, size_t cap, std::vector<uint8_t>& out);
// LZW of TIFF 6.0 (most significant bit first, code width growing one code early) or the old
// variant (least significant bit first, growing like GIF). Stops at the end of information, at
// the end of the data, at the output cap or at a code it cannot decode.
void LuUnLZW(const uint8_t* in, size_t n, bool reverse, bool oldStyle, size_t cap, std::vector<uint8_t>& out);
// zlib or raw-header Deflate data.
void LuInflate(const uint8_t* in, size_t n, size_t cap, std::vector<uint8_t>& out);

}  // namespace lumora
