// The byte-stream decompressors of TIFF strips and tiles. Each appends at most Cap bytes to Out
// (LuInflate replaces Out) and grows its output with the data that really arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace lumora {

// An allocator whose value-less construction leaves bytes as they are: a buffer that a decoder
// overwrites grows without being cleared first. Explicit values (resize(n, 0)) still apply.
template <class T>
struct TLuUninitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TLuUninitAllocator<U>;
  };
  TLuUninitAllocator() = default;
  template <class U>
  TLuUninitAllocator(const TLuUninitAllocator<U>&) noexcept
  {
  }
  template <class U>
  void construct(U* p) noexcept
  {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... a)
  {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
// The bytes of strips and tiles, raw and decoded.
using TLuTiffBytes = std::vector<uint8_t, TLuUninitAllocator<uint8_t>>;

uint8_t LuReverseBits(uint8_t b);

// PackBits; with Reverse (fill order 2) each byte is bit-reversed as it is read.
void LuUnPackBits(const uint8_t* in, size_t n, bool reverse, size_t cap, TLuTiffBytes& out);
// PackBits decoded a row at a time into the caller's buffer, with nothing in between. Runs and
// literals may cross rows; the bytes are those LuUnPackBits makes of the same data.
class TLuPackBitsRows {
public:
  TLuPackBitsRows(const uint8_t* in, size_t n) : In(in), N(n) {}
  // Writes up to Want bytes to Out; returns how many (fewer only at the end of the data).
  size_t Next(uint8_t* out, size_t want);
  // A row of red-green-blue pixels (Want a multiple of 3) written in blue-green-red order: the
  // bytes LuTiffRgbToBgr makes of Next's, completed with zeros where the data ends. Returns what
  // Next would; Out is left as it was when that is 0.
  size_t NextBgr(uint8_t* out, size_t want);
  // The same the fastest way the processor has (Vector: AVX2, else decoding, then reordering) or
  // through the portable decoder, for tests and benchmarks.
  size_t NextBgrWith(bool vector, uint8_t* out, size_t want);

private:
  const uint8_t* In;
  size_t N, I = 0;
  size_t Left = 0;  // bytes of the current run or literal still to deliver
  bool Literal = false;
  uint8_t Fill = 0;
};

// LZW of TIFF 6.0 (most significant bit first, code width growing one code early) or the old
// variant (least significant bit first, growing like GIF). Stops at the end of information, at
// the end of the data, at the output cap or at a code it cannot decode.
void LuUnLZW(const uint8_t* in, size_t n, bool reverse, bool oldStyle, size_t cap, TLuTiffBytes& out);
// zlib or raw-header Deflate data.
void LuInflate(const uint8_t* in, size_t n, size_t cap, TLuTiffBytes& out);

}  // namespace lumora
