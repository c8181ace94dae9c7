#include "io/tiff/LuTiffCodecs.h"

#include "io/tiff/LuTiffSamples.h"
#include "io/tiff/LuTiffSwap.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace lumora {

uint8_t LuReverseBits(uint8_t b)
{
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void LuUnPackBits(const uint8_t* in, size_t n, bool reverse, size_t cap, TLuTiffBytes& out)
{
  // Literals are copied and runs filled whole; the output grows with what the data describes.
  std::vector<uint8_t> reversed;
  if (reverse) {
    reversed.resize(n);
    for (size_t k = 0; k < n; ++k) reversed[k] = LuReverseBits(in[k]);
    in = reversed.data();
  }
  size_t size = out.size();
  const size_t limit = size + cap;
  auto room = [&](size_t want) {
    if (size + want > out.size()) out.resize(std::min(limit, std::max({out.size() * 2, size + want, size_t(1) << 16})));
    return std::min(want, out.size() - size);
  };
  size_t i = 0;
  while (i < n && size < limit) {
    const int c = in[i++];
    if (c < 128) {
      const size_t k = room(std::min<size_t>(size_t(c) + 1, n - i));
      std::memcpy(out.data() + size, in + i, k);
      size += k;
      i += size_t(c) + 1;
    } else if (c > 128) {
      if (i >= n) break;
      const size_t k = room(size_t(257 - c));
      std::memset(out.data() + size, in[i++], k);
      size += k;
    }
  }
  out.resize(size);
}

namespace {

// Copies the 128 bytes of a full-length literal with fixed moves.
inline void Copy128(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 128); }

#if defined(__x86_64__) || defined(__i386__)
#define LU_PACKBITS_AVX2 1
__attribute__((target("avx2"))) inline void Copy128Avx2(uint8_t* d, const uint8_t* s)
{
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 64));
  const __m256i e = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 96));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), a);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), b);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), c);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 96), e);
}
#endif

// Full-length literals are where the data streams through memory: the two lines of the data
// and of the output a little ahead are asked for early (the processor's own prefetching stops
// at page boundaries). Only addresses are formed, nothing is read from them.
inline void Prefetch(const uint8_t* in, const uint8_t* out)
{
  constexpr uintptr_t kAhead = 2048;
  const auto* d = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(in) + kAhead);
  const auto* o = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(out) + kAhead);
  __builtin_prefetch(d, 0, 3);
  __builtin_prefetch(d + 64, 0, 3);
  __builtin_prefetch(o, 1, 3);
  __builtin_prefetch(o + 64, 1, 3);
}

// The decoded bytes as they are.
template <void (*Copy)(uint8_t*, const uint8_t*)>
struct TCopyWriter {
  uint8_t* Out;
  size_t Want;
  inline void Literal(size_t p, const uint8_t* s, size_t len) const
  {
    if (len == 128)
      Copy(Out + p, s);
    else
      std::memcpy(Out + p, s, len);
  }
  inline void Run(size_t p, uint8_t v, size_t len) const { std::memset(Out + p, v, len); }
  void Finish(size_t) const {}
};

// Writers of rows of red-green-blue samples in blue-green-red order, a run or literal at a
// time. Sample Q goes to LuSwapSource(Q), within its own pixel. Rows hold whole pixels, so every
// pixel lies in its row.

// Exactly the bytes of each code: its whole pixels in one go, the samples of the pixels it
// shares with the codes before and after it one at a time.
struct TExactWriter {
  uint8_t* Out;
  size_t Want;

  // Samples [P, P + L) of the row; Sample(K) is the K-th of them.
  template <class TSample, class TBody>
  inline void Put(size_t p, size_t len, TSample sample, TBody body) const
  {
    const size_t e = p + len;
    size_t q = p;
    // The samples before the first pixel boundary: green stays, blue goes two bytes back.
    if (q % 3 == 1) {
      Out[q] = sample(0);
      if (++q == e) return;
    }
    if (q % 3 == 2) {
      Out[q - 2] = sample(q - p);
      if (++q == e) return;
    }
    const size_t whole = (e - q) / 3 * 3;
    if (whole) body(Out + q, q - p, whole);
    q += whole;
    // The red and green of a pixel the next code completes.
    if (q < e) {
      Out[q + 2] = sample(q - p);
      if (q + 1 < e) Out[q + 1] = sample(q + 1 - p);
    }
  }
  inline void Literal(size_t p, const uint8_t* s, size_t len) const
  {
    Put(
        p, len, [s](size_t k) { return s[k]; },
        [s](uint8_t* d, size_t k, size_t bytes) {
          for (size_t j = 0; j < bytes; j += 3) {
            const uint8_t r = s[k + j], g = s[k + j + 1], b = s[k + j + 2];
            d[j] = b, d[j + 1] = g, d[j + 2] = r;
          }
        });
  }
  // A row cut short by the data reads as zeros from there on.
  inline void Finish(size_t done) const
  {
    if (done > 0 && done < Want) Run(done, 0, Want - done);
  }
  inline void Run(size_t p, uint8_t v, size_t len) const
  {
    Put(
        p, len, [v](size_t) { return v; }, [v](uint8_t* d, size_t, size_t bytes) { std::memset(d, v, bytes); });
  }
};

#ifdef LU_PACKBITS_AVX2
// Three literals of 128 samples in a row, starting at a pixel boundary, are 128 whole pixels:
// 384 output bytes from the 387 bytes of the codes (three code bytes and the samples). Each of
// the twelve 32-byte output vectors is gathered by shuffles from two loads whose lanes together
// hold the samples of its lanes, also across a code byte.
struct TTripleMasks {
  static constexpr int kVectors = 12;
  alignas(32) uint8_t Low[kVectors][32];
  alignas(32) uint8_t High[kVectors][32];
  int From[kVectors][2];  // where the two loads of a vector start, from the first code byte
  size_t Reach = 0;       // the bytes of data the loads read from there
  bool Ok = true;         // whether every output byte found its sample

  TTripleMasks()
  {
    // Where output byte J's sample lies in the codes.
    auto where = [](int j) {
      const int q = int(LuSwapSource(j));
      return 1 + q + (q >= 128) + (q >= 256);
    };
    for (int m = 0; m < kVectors; ++m) {
      int lo = 1 << 20, hi = -1;
      for (int j = 0; j < 32; ++j) {
        const int x = where(32 * m + j) - 16 * (j / 16);  // relative to its lane
        lo = std::min(lo, x), hi = std::max(hi, x);
      }
      From[m][0] = lo, From[m][1] = hi - 15;
      Ok = Ok && lo >= 0;
      Reach = std::max(Reach, size_t(From[m][1] + 32));
      for (int j = 0; j < 32; ++j) {
        const int x = where(32 * m + j) - 16 * (j / 16);
        const bool low = x - From[m][0] < 16;
        const int k = low ? x - From[m][0] : x - From[m][1];
        Ok = Ok && k >= 0 && k < 16;
        Low[m][j] = low ? uint8_t(k) : uint8_t(0x80);
        High[m][j] = low ? uint8_t(0x80) : uint8_t(k);
      }
    }
  }
};

// Each code in vector stores from the start of its first pixel to past the end of its last:
// output byte J of the pixels from there takes sample LuSwapSource(J) counted from there, 32
// bytes from two loads (two bytes before and after) and two shuffles. What that writes outside the
// code is set right afterwards: the samples of the code before in the first pixel are written
// again from the two kept here, and the bytes past the code are those the codes after it write.
// Where the loads would leave the data or the stores the row, the exact writer does the code.
struct TAvx2Writer {
  uint8_t* Out;
  size_t Want;
  const uint8_t* In;
  const uint8_t* InEnd;
  const TTripleMasks* Triples;
  __m256i Low[3], High[3];       // the masks by phase
  uint8_t Last2 = 0, Last1 = 0;  // the last two samples of the codes so far

  __attribute__((target("avx2"))) static inline __m256i Step(const uint8_t* s, __m256i low, __m256i high)
  {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s - 2));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2));
    return _mm256_or_si256(_mm256_shuffle_epi8(a, low), _mm256_shuffle_epi8(b, high));
  }
  // What a code's stores cover from its first pixel's start: a literal or run of up to 128
  // samples ends at most 132 bytes from there, within four 32-byte substeps and a 16-byte one.
  static constexpr size_t kStored = 144;

  // Whether three literals of 128 start at code byte I (of the data) and sample P (of the row),
  // fitting both; then writes them.
  __attribute__((target("avx2"))) inline bool Triple(size_t i, size_t p)
  {
    const uint8_t* c = In + i;
    if (p % 3 != 0 || Want - p < 384 || size_t(InEnd - c) < Triples->Reach || c[0] != 127 || c[129] != 127 ||
        c[258] != 127 || !Triples->Ok)
      return false;
    uint8_t* d = Out + p;
    for (int m = 0; m < TTripleMasks::kVectors; ++m) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + Triples->From[m][0]));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + Triples->From[m][1]));
      const __m256i lo = _mm256_load_si256(reinterpret_cast<const __m256i*>(Triples->Low[m]));
      const __m256i hi = _mm256_load_si256(reinterpret_cast<const __m256i*>(Triples->High[m]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32 * m),
                          _mm256_or_si256(_mm256_shuffle_epi8(a, lo), _mm256_shuffle_epi8(b, hi)));
    }
    // The kept samples are not needed: the next code starts a pixel.
    return true;
  }
  // The first pixel's samples of the code before, from the two kept; with Phase 0 the same
  // bytes as the stores (A and B are the code's first two samples).
  inline void Mend(uint8_t* d, size_t phase, uint8_t a, uint8_t b) const
  {
    const uint32_t w = uint32_t(Last2) | uint32_t(Last1) << 8 | uint32_t(a) << 16 | uint32_t(b) << 24;
    d[2] = uint8_t(w >> (16 - 8 * phase));
    d[1] = uint8_t(w >> (24 - 8 * phase));
  }
  inline void Keep(uint8_t before, uint8_t last, size_t len)
  {
    Last2 = len >= 2 ? before : Last1;
    Last1 = last;
  }
  __attribute__((target("avx2"))) inline void Literal(size_t p, const uint8_t* s, size_t len)
  {
    const size_t phase = p % 3, at = p - phase;
    const uint8_t* from = s - phase;  // the sample at the first pixel's start
    if (len > 128 || size_t(s - In) < phase + 2 || size_t(InEnd - from) < kStored + 2 || Want - at < kStored) {
      TExactWriter{Out, Want}.Literal(p, s, len);
    } else {
      // All loads before the stores. Substeps 32 bytes apart move the phase within a pixel by 2.
      const __m256i o0 = Step(from, Low[0], High[0]), o1 = Step(from + 32, Low[2], High[2]),
                    o2 = Step(from + 64, Low[1], High[1]), o3 = Step(from + 96, Low[0], High[0]);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 126));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 130));
      const __m128i o4 = _mm_or_si128(_mm_shuffle_epi8(a, _mm256_castsi256_si128(Low[2])),
                                      _mm_shuffle_epi8(b, _mm256_castsi256_si128(High[2])));
      uint8_t* d = Out + at;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), o0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), o1);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 64), o2);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 96), o3);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 128), o4);
      Mend(d, phase, s[0], s[1]);
    }
    Keep(s[len >= 2 ? len - 2 : 0], s[len - 1], len);
  }
  __attribute__((target("avx2"))) inline void Run(size_t p, uint8_t v, size_t len)
  {
    const size_t phase = p % 3, at = p - phase;
    if (len > 128 || Want - at < kStored) {
      TExactWriter{Out, Want}.Run(p, v, len);
    } else {
      uint8_t* d = Out + at;
      const __m256i f = _mm256_set1_epi8(char(v));
      for (size_t k = 0; k < 128; k += 32) _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + k), f);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 128), _mm256_castsi256_si128(f));
      Mend(d, phase, v, v);
    }
    Keep(v, v, len);
  }
  __attribute__((target("avx2"))) inline void Finish(size_t done)
  {
    if (done > 0 && done < Want) Run(done, 0, Want - done);
  }
};
#endif

// The codes of one row through a writer, with the state of a code cut by the row's end kept
// in the decoder between rows.
template <class TWriter>
inline size_t DecodeRow(TWriter& put, const uint8_t* in, size_t n, size_t& at, size_t& left, bool& literal,
                        uint8_t& fill)
{
  const size_t want = put.Want;
  size_t i = at, done = 0;
  while (done < want) {
    if (left == 0) {
      // Between codes, those that fit whole go the quick way.
      while (i + 1 < n) {
        const size_t c = in[i];
        if (c < 128) {
          const size_t len = c + 1;
          if (len > want - done || len > n - i - 1) break;
          if (len == 128) Prefetch(in + i, put.Out + done);
          if constexpr (requires { put.Triple(i, done); })
            if (len == 128 && put.Triple(i, done)) {
              Prefetch(in + i + 128, put.Out + done + 128);
              Prefetch(in + i + 256, put.Out + done + 256);
              i += 387;
              done += 384;
              continue;
            }
          put.Literal(done, in + i + 1, len);
          i += len + 1;
          done += len;
        } else if (c > 128) {
          const size_t len = 257 - c;
          if (len > want - done) break;
          put.Run(done, in[i + 1], len);
          i += 2;
          done += len;
        } else {
          ++i;
        }
      }
      if (done == want || i >= n) break;
      const int c = in[i++];
      if (c < 128) {
        literal = true;
        left = std::min<size_t>(size_t(c) + 1, n - i);
      } else if (c > 128) {
        if (i >= n) break;
        literal = false;
        fill = in[i++];
        left = size_t(257 - c);
      }
      continue;
    }
    const size_t k = std::min(left, want - done);
    if (literal) {
      put.Literal(done, in + i, k);
      i += k;
    } else {
      put.Run(done, fill, k);
    }
    done += k;
    left -= k;
  }
  at = i;
  put.Finish(done);
  return done;
}

// Flattened: the writers' pieces are inlined here, where the AVX2 ones may go.
#ifdef LU_PACKBITS_AVX2
__attribute__((target("avx2"), flatten)) size_t CopyRowAvx2(const uint8_t* in, size_t n, size_t& at, size_t& left,
                                                            bool& literal, uint8_t& fill, uint8_t* out, size_t want)
{
  TCopyWriter<Copy128Avx2> put{out, want};
  return DecodeRow(put, in, n, at, left, literal, fill);
}

__attribute__((target("avx2"), flatten)) size_t BgrRowAvx2(const uint8_t* in, size_t n, size_t& at, size_t& left,
                                                           bool& literal, uint8_t& fill, uint8_t* out, size_t want)
{
  const TLuSwapMasks& m = LuSwapMasks();
  static const TTripleMasks triples;
  TAvx2Writer put{out, want, in, in + n, &triples, {}, {}};
  for (int k = 0; k < 3; ++k) {
    put.Low[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(m.Low[k]));
    put.High[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(m.High[k]));
  }
  return DecodeRow(put, in, n, at, left, literal, fill);
}
#endif

size_t CopyRowPlain(const uint8_t* in, size_t n, size_t& at, size_t& left, bool& literal, uint8_t& fill, uint8_t* out,
                    size_t want)
{
  TCopyWriter<Copy128> put{out, want};
  return DecodeRow(put, in, n, at, left, literal, fill);
}

size_t BgrRowPlain(const uint8_t* in, size_t n, size_t& at, size_t& left, bool& literal, uint8_t& fill, uint8_t* out,
                   size_t want)
{
  TExactWriter put{out, want};
  return DecodeRow(put, in, n, at, left, literal, fill);
}

}  // namespace

size_t TLuPackBitsRows::Next(uint8_t* out, size_t want)
{
#ifdef LU_PACKBITS_AVX2
  static const auto copy = __builtin_cpu_supports("avx2") ? CopyRowAvx2 : CopyRowPlain;
#else
  const auto copy = CopyRowPlain;
#endif
  return copy(In, N, I, Left, Literal, Fill, out, want);
}

size_t TLuPackBitsRows::NextBgrWith(bool vector, uint8_t* out, size_t want)
{
  if (!vector) return BgrRowPlain(In, N, I, Left, Literal, Fill, out, want);
#ifdef LU_PACKBITS_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return BgrRowAvx2(In, N, I, Left, Literal, Fill, out, want);
#endif
  // Without AVX2 the row is decoded, then reordered by the fastest kernel there is.
  const size_t have = Next(out, want);
  if (have > 0) {
    if (have < want) std::memset(out + have, 0, want - have);
    LuTiffRgbToBgr(out, out, int64_t(want / 3));
  }
  return have;
}

size_t TLuPackBitsRows::NextBgr(uint8_t* out, size_t want) { return NextBgrWith(true, out, want); }

namespace {

const uint8_t* ReversedBytes()
{
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (int k = 0; k < 256; ++k) t[size_t(k)] = LuReverseBits(uint8_t(k));
    return t;
  }();
  return table.data();
}

// Every byte value followed by room for a 16-byte load: the strings of the single-byte codes.
struct TLzwRoots {
  uint8_t Bytes[256 + 16];
  TLzwRoots()
  {
    for (int k = 0; k < 256 + 16; ++k) Bytes[k] = uint8_t(k);
  }
};

// Copies 16 bytes through a register: defined also when the ranges overlap.
inline void Copy16(uint8_t* d, const uint8_t* s)
{
  uint8_t t[16];
  std::memcpy(t, s, 16);
  std::memcpy(d, t, 16);
}

// The LZW decoder proper. Codes are taken at a bit position (four bytes at a time where the data
// has them). A code's string is already in the output: it is where its prefix's string was
// written, followed by the next byte written after it (single bytes are in a table of their
// own). So each code copies its string from there, short ones in one 16-byte move, and the
// table holds only where strings are and how long. The output grows with the codes that arrive,
// with room behind it for those moves.
// Its start is aligned to a cache line: the decoder's speed depends on where its branchy loop
// lands (about a fifth of it between placements that other code in this file moved).
template <bool Old>
__attribute__((aligned(64))) void UnLZW(const uint8_t* in, size_t n, size_t cap, TLuTiffBytes& out)
{
  static const TLzwRoots roots;
  constexpr int kTable = 4096;
  constexpr size_t kSlack = 16;
  const uint8_t* where[kTable];
  uint16_t length[kTable];
  for (int k = 0; k < 256; ++k) where[k] = roots.Bytes + k, length[k] = 1;
  size_t size = out.size();
  const size_t limit = size + cap;
  int width = 9, next = 258, prev = -1;
  size_t prevAt = 0;  // where the previous code's string was written
  int growAt = Old ? 512 : 511;
  const uint64_t totalBits = uint64_t(n) * 8;
  const uint64_t fastBits = n >= 4 ? uint64_t(n - 4) * 8 : 0;  // positions with four bytes after them
  uint64_t at = 0;
  uint8_t* o = out.data();
  size_t room = out.size();  // bytes of Out
  while (size < limit) {
    if (at + uint64_t(width) > totalBits) break;
    const size_t byte = size_t(at >> 3);
    const int shift = int(at & 7);
    int code;
    if (at < fastBits) {
      // One unaligned load, read as little-endian; most significant bit first takes a swap.
      uint32_t word;
      std::memcpy(&word, in + byte, 4);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
      if (Old)
        code = int((word >> shift) & ((1u << width) - 1));
      else
        code = int((__builtin_bswap32(word) << shift) >> (32 - width));
    } else {
      uint32_t word = 0;
      for (size_t k = 0; k < 4; ++k) {
        const uint32_t b = byte + k < n ? in[byte + k] : 0;
        word |= Old ? b << (8 * k) : b << (24 - 8 * k);
      }
      const uint32_t mask = (1u << width) - 1;
      code = int(Old ? (word >> shift) & mask : (word >> (32 - width - shift)) & mask);
    }
    at += uint64_t(width);
    if (code == 257) break;
    if (code == 256) {
      width = 9, next = 258, prev = -1, growAt = Old ? 512 : 511;
      continue;
    }
    if (prev < 0) {
      if (code > 255) break;  // after a clear only single bytes are known
    } else {
      if (code > next) break;
      if (next >= kTable) {
        if (!Old || code == next) break;  // a full table without a clear code
      } else {
        // The new entry: the previous string and the first byte of this one, which follows it.
        where[next] = o + prevAt;
        length[next] = uint16_t(length[prev] + 1);
        if (++next >= growAt && width < 12) ++width, growAt = (1 << width) - (Old ? 0 : 1);
      }
    }
    prev = code;
    prevAt = size;
    const size_t len = length[code];
    if (size + len + kSlack > room && room < limit + kSlack) {
      out.resize(std::min(limit + kSlack, std::max({room * 2, size + len + kSlack, size_t(1) << 16})));
      // The strings move with the output.
      uint8_t* moved = out.data();
      for (int k = 258; k < next; ++k) where[k] = moved + (where[k] - o);
      o = moved;
      room = out.size();
    }
    uint8_t* d = o + size;
    const uint8_t* s = where[code];
    const size_t keep = std::min(len, limit - size);
    // Only the code one past the table (the previous string and its first byte) reaches into
    // what it writes. Addresses are compared as numbers: a single byte's string lies elsewhere,
    // and for it the fix-up below rewrites the same byte.
    const bool overlaps = reinterpret_cast<uintptr_t>(s) + len > reinterpret_cast<uintptr_t>(d);
    if (keep == len && len <= kSlack) {
      Copy16(d, s);  // the bytes past the string are overwritten later
      // The repeating string ends with its own first byte, which the move could not see yet.
      if (overlaps) d[len - 1] = *s;
    } else if (!overlaps) {
      std::memcpy(d, s, keep);
    } else {
      for (size_t k = 0; k < keep; ++k) d[k] = s[k];
    }
    size += keep;
  }
  out.resize(size);
}

}  // namespace

// LZW of TIFF 6.0 (most significant bit first, code width growing one code early) or the old
// variant (least significant bit first, growing like GIF). Stops at the end of information, at
// the end of the data, at the output cap or at a code it cannot decode.
void LuUnLZW(const uint8_t* in, size_t n, bool reverse, bool oldStyle, size_t cap, TLuTiffBytes& out)
{
  // Fill order 2 (rare): the codes are read from a bit-reversed copy.
  std::vector<uint8_t> reversed;
  if (reverse) {
    const uint8_t* map = ReversedBytes();
    reversed.resize(n);
    for (size_t k = 0; k < n; ++k) reversed[k] = map[in[k]];
    in = reversed.data();
  }
  if (oldStyle)
    UnLZW<true>(in, n, cap, out);
  else
    UnLZW<false>(in, n, cap, out);
}

// Inflates at most Cap bytes. The output grows with the data that arrives, never to Cap at once.
void LuInflate(const uint8_t* in, size_t n, size_t cap, TLuTiffBytes& out)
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
