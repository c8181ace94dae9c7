#include "io/tiff/LuTiffCodecs.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace lumora {

uint8_t LuReverseBits(uint8_t b)
{
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void LuUnPackBits(const uint8_t* in, size_t n, bool reverse, size_t cap, std::vector<uint8_t>& out)
{
  size_t i = 0;
  auto get = [&]() { const uint8_t b = in[i++]; return reverse ? LuReverseBits(b) : b; };
  while (i < n && out.size() < cap) {
    const int c = get();
    if (c < 128) {
      for (int k = 0; k <= c && i < n; ++k) {
        const uint8_t b = get();
        if (out.size() < cap) out.push_back(b);
      }
    } else if (c > 128) {
      if (i >= n) break;
      const uint8_t b = get();
      for (int k = 0; k < 257 - c && out.size() < cap; ++k) out.push_back(b);
    }
  }
}

// LZW of TIFF 6.0 (most significant bit first, code width growing one code early) or the old
// variant (least significant bit first, growing like GIF). Stops at the end of information, at
// the end of the data, at the output cap or at a code it cannot decode.
void LuUnLZW(const uint8_t* in, size_t n, bool reverse, bool oldStyle, size_t cap, std::vector<uint8_t>& out)
{
  constexpr int kTable = 4096;
  std::vector<uint16_t> prefix(kTable);
  std::vector<uint8_t> suffix(kTable), first(kTable);
  std::vector<uint16_t> length(kTable);
  for (int k = 0; k < 256; ++k) suffix[k] = first[k] = uint8_t(k), length[k] = 1;
  std::vector<uint8_t> stack(kTable + 1);
  int width = 9, next = 258, prev = -1;
  uint64_t acc = 0;
  int bits = 0;
  size_t pos = 0;
  auto emit = [&](int code) {
    int len = length[code], c = code;
    for (int k = len - 1; k >= 0; --k) {
      stack[k] = suffix[c];
      c = prefix[c];
    }
    for (int k = 0; k < len && out.size() < cap; ++k) out.push_back(stack[k]);
  };
  while (out.size() < cap) {
    while (bits < width && pos < n) {
      const uint8_t b = reverse ? LuReverseBits(in[pos]) : in[pos];
      ++pos;
      if (oldStyle)
        acc |= uint64_t(b) << bits;
      else
        acc = acc << 8 | b;
      bits += 8;
    }
    if (bits < width) break;
    int code;
    if (oldStyle) {
      code = int(acc & ((1u << width) - 1));
      acc >>= width;
    } else {
      code = int((acc >> (bits - width)) & ((1u << width) - 1));
    }
    bits -= width;
    if (!oldStyle) acc &= (uint64_t(1) << bits) - 1;
    if (code == 257) break;
    if (code == 256) {
      width = 9, next = 258, prev = -1;
      continue;
    }
    if (prev < 0) {
      if (code > 255) break;  // after a clear only single bytes are known
      emit(code);
      prev = code;
      continue;
    }
    if (code > next || (code == next && next >= kTable)) break;
    if (next < kTable) {
      const uint8_t f = code < next ? first[code] : first[prev];
      if (length[prev] >= kTable) break;
      prefix[next] = uint16_t(prev);
      suffix[next] = f;
      first[next] = first[prev];
      length[next] = uint16_t(length[prev] + 1);
      ++next;
    } else if (!oldStyle) {
      break;  // a full table without a clear code
    }
    emit(code);
    prev = code;
    const int limit = (1 << width) - (oldStyle ? 0 : 1);
    if (next >= limit && width < 12) ++width;
  }
}

// Inflates at most Cap bytes. The output grows with the data that arrives, never to Cap at once.
void LuInflate(const uint8_t* in, size_t n, size_t cap, std::vector<uint8_t>& out)
{
  out.clear();
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) return;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(std::min<size_t>(n, std::numeric_limits<uInt>::max()));
  size_t size = 0;
  while (size < cap) {
    if (size == out.size()) out.resize(std::min(cap, std::max<size_t>(2 * size, 1 << 16)));
    z.next_out = out.data() + size;
    z.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - size, std::numeric_limits<uInt>::max()));
    const uInt before = z.avail_out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    size += before - z.avail_out;
    if (rc != Z_OK || (z.avail_in == 0 && before == z.avail_out)) break;
  }
  out.resize(size);
  inflateEnd(&z);
}

}  // namespace lumora
