/*
 * Turns decoded TIFF samples, interleaved or one plane per sample, into bitmap rows, and alpha
 * samples into the context's mask. ChooseTiffPixelFormat derives a target format from the tags,
 * and TiffLayoutSupported tells whether that pair of tags and format can be converted.
 * ConvertTiffRows and ConvertTiffPlanes work out the layout again from the same pair on each call,
 * pull source rows through a fetch callback and let TConverter write the pixels. The context
 * fields and the bitmap format must therefore agree with each other through all calls for one
 * image. Plain 8-bit RGB takes a shortcut through byte-shuffle kernels chosen by processor at run
 * time.
 */
#include "io/tiff/LuTiffSamples.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Guards the x86 kernels. Their functions carry their own target attributes, so they compile
// without special build flags and must be entered only after a processor check.
#define LU_TIFF_SHUFFLE 1
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/LuCommon.h"
#include "io/tiff/LuTiffSwap.h"

namespace lumora {

#ifdef LU_TIFF_SHUFFLE
namespace {

// Sixteen pixels (48 bytes, three vectors) a step: each output vector gathers its bytes from
// the input vectors by byte shuffles. A step's bytes are all loaded before any is stored, so
// converting in place is safe, and the stores neither overlap nor straddle each other.
struct TRgbToBgrMasks {
  // First index: output vector; second: input vector; third: byte of the output vector.
  alignas(16) uint8_t M[3][3][16];
  TRgbToBgrMasks()
  {
    for (int q = 0; q < 3; ++q)
      for (int t = 0; t < 16; ++t) {
        // Mirrors byte j within its pixel. For j = 15, the first byte of pixel 5, from = 15 + 2 -
        // 0 = 17, which is byte 1 of input vector 1.
        const int j = 16 * q + t, from = 3 * (j / 3) + 2 - j % 3;
        // A mask byte with the top bit set makes the shuffle write zero, so the partial results
        // for one output vector can be joined with OR.
        for (int v = 0; v < 3; ++v) M[q][v][t] = from / 16 == v ? uint8_t(from % 16) : uint8_t(0x80);
      }
  }
};

// Returns the number of bytes converted, the largest multiple of 48 within the input; the caller
// handles the rest. The processor must support SSSE3.
__attribute__((target("ssse3"))) int64_t RgbToBgrShuffle(uint8_t* dst, const uint8_t* src, int64_t bytes)
{
  static const TRgbToBgrMasks masks;
  __m128i m[3][3];
  for (int q = 0; q < 3; ++q)
    for (int v = 0; v < 3; ++v) m[q][v] = _mm_load_si128(reinterpret_cast<const __m128i*>(masks.M[q][v]));
  int64_t i = 0;
  for (; i + 48 <= bytes; i += 48) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    // Only two inputs are needed here: the first 16 output bytes draw on source bytes 0 to 17. The
    // last vector likewise needs only b and c, while the middle one reaches into all three.
    const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(a, m[0][0]), _mm_shuffle_epi8(b, m[0][1]));
    const __m128i o1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[1][0]), _mm_shuffle_epi8(b, m[1][1])),
                                    _mm_shuffle_epi8(c, m[1][2]));
    const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(b, m[2][1]), _mm_shuffle_epi8(c, m[2][2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), o0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16), o1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 32), o2);
  }
  return i;
}

// Carries the same target attribute as its callers, since the AVX2 intrinsics can only be inlined
// into functions compiled for AVX2.
__attribute__((target("avx2"))) inline __m256i Load256(const uint8_t* p)
{
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// One substep from its two loads, for output that starts at Phase within a pixel.
__attribute__((target("avx2"))) inline __m256i SwapStep(__m256i before, __m256i after, int phase)
{
  const TLuSwapMasks& masks = LuSwapMasks();
  // An output byte comes from two bytes before, the same place or two bytes after, and a 256-bit
  // shuffle cannot cross its 128-bit halves. With loads starting 2 bytes before and 2 bytes after
  // the output, a source at t - 2 sits at index t of the first load and one at t + 2 at index t of
  // the second, so every source stays in its own half.
  return _mm256_or_si256(
      _mm256_shuffle_epi8(before, _mm256_load_si256(reinterpret_cast<const __m256i*>(masks.Low[phase]))),
      _mm256_shuffle_epi8(after, _mm256_load_si256(reinterpret_cast<const __m256i*>(masks.High[phase]))));
}

// Rows of at least 128 bytes. Substeps with aligned stores cover the body of the row; each end
// is one unaligned substep, taken from a copy of the row's first or last bytes, and two single
// bytes. Safe in place: every substep loads before it stores, also the bytes before the next
// substep, and the ends are stored last, from the copies.
__attribute__((target("avx2"))) void RgbToBgrAvx2(uint8_t* dst, const uint8_t* src, int64_t bytes)
{
  const TLuSwapMasks& masks = LuSwapMasks();
  alignas(32) uint8_t head[64], tail[64];
  // The copies must be taken before the body is written: in place, the body overwrites source
  // bytes that the end steps still need.
  std::memcpy(head, src, 64);
  std::memcpy(tail, src + bytes - 64, 64);
  // The smallest offset from 2 up at which dst is 32-byte aligned, so i lies in 2 to 33. Starting
  // at 2 also keeps the first load, at i - 2, inside the row. With dst aligned and 129 bytes, i =
  // 32 and e = 96; the end steps then cover 2 to 33 and 95 to 126.
  const int64_t i = 2 + int64_t((32 - (reinterpret_cast<uintptr_t>(dst + 2) & 31)) & 31);
  const int64_t e = i + (bytes - 2 - i) / 32 * 32;  // the body [i, e) ends at most 34 bytes before
  __m256i low[3], high[3];
  for (int k = 0; k < 3; ++k) {
    // Substeps follow each other by 32 bytes, which moves the phase by 2.
    const int phase = int((i + 32 * k) % 3);
    // One set of three masks serves every step of the main loop, because a step advances 96 bytes,
    // a multiple of 3, and leaves the phases unchanged.
    low[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(masks.Low[phase]));
    high[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(masks.High[phase]));
  }
  // Steps of three substeps load all they read first, with the two bytes before the next step
  // when one follows.
  int64_t at = i;
  // Carries the "before" load of the coming substep across iterations; it has to be read before
  // the previous store changes its first two bytes.
  __m256i a0 = Load256(src + at - 2);
  // The strict comparison leaves one to three substeps for the loop below, so the load at at + 94
  // always belongs to a substep that follows.
  for (; at + 96 < e; at += 96) {
    const __m256i b0 = Load256(src + at + 2), a1 = Load256(src + at + 30), b1 = Load256(src + at + 34),
                  a2 = Load256(src + at + 62), b2 = Load256(src + at + 66);
    const __m256i o0 = _mm256_or_si256(_mm256_shuffle_epi8(a0, low[0]), _mm256_shuffle_epi8(b0, high[0]));
    const __m256i o1 = _mm256_or_si256(_mm256_shuffle_epi8(a1, low[1]), _mm256_shuffle_epi8(b1, high[1]));
    const __m256i o2 = _mm256_or_si256(_mm256_shuffle_epi8(a2, low[2]), _mm256_shuffle_epi8(b2, high[2]));
    a0 = Load256(src + at + 94);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + at), o0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + at + 32), o1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + at + 64), o2);
  }
  // At most three substeps more, their loads before their stores likewise.
  for (int k = 0; at < e; ++k, at += 32) {
    const __m256i o =
        _mm256_or_si256(_mm256_shuffle_epi8(a0, low[k]), _mm256_shuffle_epi8(Load256(src + at + 2), high[k]));
    // Read before the store, as the bytes at + 30 and at + 31 are about to be overwritten. Skipped
    // after the last substep, where nothing would use it.
    if (at + 32 < e) a0 = Load256(src + at + 30);
    _mm256_store_si256(reinterpret_cast<__m256i*>(dst + at), o);
  }
  // The ends: the first substep from byte 2 and the last one ending two bytes before the end.
  const int64_t last = bytes - 34;
  // Output begins at byte 2, hence phase 2; the loads from the copy at 0 and 4 are the usual two
  // bytes before and after. Where this overlaps the body it writes the same values again.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2), SwapStep(Load256(head), Load256(head + 4), 2));
  // The tail copy starts at bytes - 64, so tail + 28 is the row's byte last - 2 and tail + 32 is
  // last + 2.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + last),
                      SwapStep(Load256(tail + 28), Load256(tail + 32), int(last % 3)));
  // The two bytes at each end lie outside the 32-byte stores. Byte 0 takes the first pixel's third
  // sample, and the final byte takes the last pixel's first sample, at bytes - 3 or index 61 of
  // the copy.
  dst[0] = head[2], dst[1] = head[1];
  dst[bytes - 2] = tail[62], dst[bytes - 1] = tail[61];
}

}  // namespace
#endif

bool LuTiffSwapKernelAvailable(TLuTiffSwapKernel kernel)
{
  // On other processors the two vector kernels have no case of their own and reach the default, so
  // they report false there.
  switch (kernel) {
    case TLuTiffSwapKernel::Portable: return true;
#ifdef LU_TIFF_SHUFFLE
    case TLuTiffSwapKernel::Ssse3: return __builtin_cpu_supports("ssse3");
    case TLuTiffSwapKernel::Avx2: return __builtin_cpu_supports("avx2");
#endif
    default: return false;
  }
}

namespace {

// Picks the widest path the length and the buffer positions allow, then finishes pixel by pixel.
// The kernel must be one that LuTiffSwapKernelAvailable accepts; the two public wrappers see to
// that.
void RgbToBgr(TLuTiffSwapKernel kernel, uint8_t* dst, const uint8_t* src, int64_t pixels)
{
  // A negative pixel count becomes zero bytes, and none of the paths below then touches the
  // buffers.
  const int64_t bytes = 3 * std::max<int64_t>(pixels, 0);
  int64_t i = 0;
#ifdef LU_TIFF_SHUFFLE
  // The vector kernels work in place or between separate buffers.
  const bool apart = dst + bytes <= src || src + bytes <= dst;
  // Shorter rows fall through to the 16-byte shuffles on AVX2 processors too, since the AVX2
  // kernel needs 128 bytes for its end copies and body.
  if (kernel == TLuTiffSwapKernel::Avx2 && bytes >= 128 && (dst == src || apart)) return RgbToBgrAvx2(dst, src, bytes);
  if (kernel != TLuTiffSwapKernel::Portable && (dst == src || apart)) i = RgbToBgrShuffle(dst, src, bytes);
  // Between separate buffers the last pixels are one more step that ends at the end, rewriting
  // some pixels with the same bytes.
  if (kernel != TLuTiffSwapKernel::Portable && apart && i < bytes && bytes >= 48) {
    // For 20 pixels, 60 bytes, the first call converts 0 to 47 and this one 12 to 59. It starts on
    // a pixel because both lengths are multiples of 3. In place it would swap pixels 4 to 15 back,
    // hence the test for separate buffers.
    RgbToBgrShuffle(dst + bytes - 48, src + bytes - 48, 48);
    i = bytes;
  }
#else
  (void)kernel;
#endif
  for (; i < bytes; i += 3) {
    // All three samples are read before any is written, which lets this loop run in place.
    const uint8_t r = src[i], g = src[i + 1], b = src[i + 2];
    dst[i] = b, dst[i + 1] = g, dst[i + 2] = r;
  }
}

}  // namespace

void LuTiffRgbToBgr(uint8_t* dst, const uint8_t* src, int64_t pixels)
{
  // Chosen on the first call and kept, so the processor is queried once and not for every row.
  static const TLuTiffSwapKernel best = LuTiffSwapKernelAvailable(TLuTiffSwapKernel::Avx2) ? TLuTiffSwapKernel::Avx2
                                        : LuTiffSwapKernelAvailable(TLuTiffSwapKernel::Ssse3)
                                            ? TLuTiffSwapKernel::Ssse3
                                            : TLuTiffSwapKernel::Portable;
  RgbToBgr(best, dst, src, pixels);
}

void LuTiffRgbToBgrWith(TLuTiffSwapKernel kernel, uint8_t* dst, const uint8_t* src, int64_t pixels)
{
  // An unsupported kernel falls back to the portable loop, since its instructions could not run on
  // this processor.
  RgbToBgr(LuTiffSwapKernelAvailable(kernel) ? kernel : TLuTiffSwapKernel::Portable, dst, src, pixels);
}

// Bytes of one stored row after decompression. With subsampled YCbCr a stored row is a row of
// blocks and covers SubY image rows, so the result must be used together with StoredRows.
int64_t TTIFFReaderContext::StoredRowBytes(int width, bool plane) const
{
  const int64_t w = std::max(width, 0);
  if (Photometric == lutpYCbCr && SamplesPerPixel == 3 && BitsPerSample == 8 && !plane && (SubX > 1 || SubY > 1)) {
    // A partly filled block at the right edge is stored whole. Width 5 with 2 x 2 subsampling
    // gives 3 blocks of 4 lumas, Cb and Cr: 18 bytes.
    const int64_t blocks = (w + SubX - 1) / SubX;
    return blocks * (int64_t(SubX) * SubY + 2);
  }
  const int64_t samples = plane ? 1 : SamplesPerPixel;
  // Rows end on a byte boundary: 5 pixels of one 4-bit sample are 20 bits and take 3 bytes.
  return (w * samples * BitsPerSample + 7) / 8;
}

// Stored rows that hold the given image rows. With SubY = 2, five image rows need three block
// rows, the last one half used; without vertical subsampling the numbers are equal.
int TTIFFReaderContext::StoredRows(int rows) const
{
  if (Photometric == lutpYCbCr && SamplesPerPixel == 3 && BitsPerSample == 8 && PlanarConfig == 1 && SubY > 1)
    return (rows + SubY - 1) / SubY;
  return rows;
}

namespace {

// How the samples of an interleaved row are packed. ChunkyLayout selects the value and
// TConverter::Row dispatches on it, so a new layout needs an entry in both and in the row method
// that handles it.
enum class TLayout {
  None,
  RGB8,
  RGBExtra8,
  RGB16,
  RGBFloat,
  RGBA16,
  RGB555,
  Palette1,
  Palette8,
  Palette16,
  Grey8,
  GreyAlpha8,
  Grey16,
  Grey12,
  GreyFloat,
  Bilevel,
  CMYK8,
  CMYKExtra8,
  CMYK16,
  Lab8,
  YCbCr,
  Generic,
};

// Whether the sample-by-sample fallback can convert this data: unsigned integers of 2 to 32 bits
// without predictor, in grey, RGB or CMYK. Interleaved and planar selection share it, and both ask
// it last.
bool GenericFits(const TTIFFReaderContext& c, TLuPixelFormat f)
{
  // Zero marks a photometric value that the fallback has no colour rule for.
  const int channels = c.IsGrey() ? 1 : c.Photometric == lutpRGB ? 3 : c.Photometric == lutpSeparated ? 4 : 0;
  if (channels == 0 || c.BitsPerSample < 2 || c.BitsPerSample > 32 || c.SampleFormat != 1 || c.Predictor != 1)
    return false;
  if (c.IsFax()) return false;
  if (c.BitsPerSample == 4) return false;
  if ((c.BitsPerSample == 2 || c.BitsPerSample == 7) && channels == 1) return false;
  if (c.SamplesPerPixel < channels) return false;
  // Interleaved data with several samples per pixel passes only as RGB; grey or CMYK with more
  // than one sample must match a dedicated layout or be planar.
  if (c.PlanarConfig == 1 && c.SamplesPerPixel > 1 && channels != 3) return false;
  return (f == lu8g && channels == 1) || f == lu24RGB || (f == luCMYK && channels == 4);
}

// The first match wins, so the order matters: the specific layouts come before the generic one.
// Some tests include the target format, because the row code for them writes that format's pixels
// directly.
TLayout ChunkyLayout(const TTIFFReaderContext& c, TLuPixelFormat f)
{
  const int s = c.SamplesPerPixel, b = c.BitsPerSample, ph = c.Photometric;
  const bool fl = c.SampleFormat == 3;
  // A palette image with three or four samples per pixel is treated as RGB, as its samples cannot
  // be a single index. The 4- and 2-bit cases need each sample in a byte of its own.
  if ((ph == lutpRGB || ph == lutpPalette) && (s == 3 || s == 4) && (b == 8 || b == 4 || b == 2)) return TLayout::RGB8;
  if (ph == lutpRGB && s >= 5 && b == 8 && !c.ExtraSamples.empty()) return TLayout::RGBExtra8;
  if (ph == lutpRGB && s == 3 && b == 16) return TLayout::RGB16;
  if (ph == lutpRGB && s == 3 && (b == 32 || b == 64) && fl) return TLayout::RGBFloat;
  if (ph == lutpRGB && s == 4 && b == 16) return TLayout::RGBA16;
  if (ph == lutpRGB && s == 1 && b == 16) return TLayout::RGB555;
  if (ph == lutpPalette && s == 1 && b == 1) return TLayout::Palette1;
  if (ph == lutpPalette && b <= 8 && (s == 1 || (s == 2 && b == 8))) return TLayout::Palette8;
  if (ph == lutpPalette && s == 1 && b == 16) return TLayout::Palette16;
  // Below 8 bits this holds only when the samples are spread to one per byte, since the Grey8 code
  // reads one byte per pixel.
  if (c.IsGrey() && s == 1 && (b == 8 || b == 4 || b == 2 || b == 7) && !(b < 8 && !c.SpreadsSamples()))
    return TLayout::Grey8;
  if (c.IsGrey() && s >= 2 && b == 8) return TLayout::GreyAlpha8;
  if (c.IsGrey() && b == 16 && !fl) return TLayout::Grey16;
  if (c.IsGrey() && s == 1 && b == 12) return TLayout::Grey12;
  // The target must be lu32f here, as the row code stores floats without looking at the format.
  if (ph == lutpBlackIsZero && s == 1 && (b == 32 || b == 64) && fl && f == lu32f) return TLayout::GreyFloat;
  if (c.IsGrey() && s == 1 && b == 1 && f == lu1g) return TLayout::Bilevel;
  if (ph == lutpSeparated && s == 4 && b == 8) return TLayout::CMYK8;
  if (ph == lutpSeparated && s > 4 && b == 8) return TLayout::CMYKExtra8;
  if (ph == lutpSeparated && s == 4 && b == 16) return TLayout::CMYK16;
  if (ph == lutpCIELab && s == 3 && b == 8) return TLayout::Lab8;
  // Accepts blocks of 1 x 1, 2 x 1 and 2 x 2. The row code can fill one extra row below, so SubY
  // may not exceed 2.
  if (ph == lutpYCbCr && s == 3 && b == 8 && c.SubY <= 2 && (c.SubX == 2 || (c.SubX == 1 && c.SubY == 1)))
    return TLayout::YCbCr;
  if (GenericFits(c, f)) return TLayout::Generic;
  return TLayout::None;
}

// Cuts the fraction instead of rounding: 254.9 gives 254.
inline uint8_t Clamp255(double v) { return v <= 0 ? 0 : v >= 255 ? 255 : static_cast<uint8_t>(v); }

// CMYK samples in the 255-minus-ink sense to red, green, blue.
inline void CmykToRgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t* rgbOut)
{
  // 255 means no ink, so k acts as a brightness factor: c = 100 with k = 200 gives 20000 / 255 =
  // 78. The product is computed as int and cannot overflow.
  rgbOut[0] = static_cast<uint8_t>(c * k / 255);
  rgbOut[1] = static_cast<uint8_t>(m * k / 255);
  rgbOut[2] = static_cast<uint8_t>(y * k / 255);
}

// One target row being written: its pixels and its alpha row (nullptr without a mask).
struct TRowOut {
  uint8_t* Pixels;
  uint8_t* Alpha;
  int AlphaWidth;
  // Writes without a mask row or beyond the mask's width are dropped, so callers need no checks of
  // their own.
  void SetAlpha(int x, uint8_t a) const
  {
    if (Alpha && x >= 0 && x < AlphaWidth) Alpha[x] = a;
  }
};

// Writes rows of one context into one bitmap. It keeps references to both, so they must outlive
// it, and reads the pixel format once at construction, so the format must not change meanwhile.
class TConverter {
public:
  TConverter(const TTIFFReaderContext& c, TLuBitmap& t) : C(c), T(t), F(t.PixelFormat()) {}

  // Assembles the value from bytes in the file's order, which works on any host and at unaligned
  // addresses.
  uint16_t U16(const uint8_t* p) const
  {
    return C.LittleEndian ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
  }
  uint32_t U32(const uint8_t* p) const
  {
    // The top byte is widened to unsigned before the shift by 24, which would overflow a signed
    // int for values from 128 up.
    return C.LittleEndian ? uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)
                          : uint32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
  }
  // A 32- or 64-bit floating-point sample.
  double Real(const uint8_t* p) const
  {
    if (C.BitsPerSample == 32) return F32(p);
    uint64_t v = 0;
    // Byte k goes to bit 8k in little-endian files and to bit 56 - 8k in big-endian ones; the
    // memcpy below then reinterprets the bits without breaking aliasing rules.
    for (int k = 0; k < 8; ++k) v |= uint64_t(p[k]) << (C.LittleEndian ? 8 * k : 56 - 8 * k);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }
  float F32(const uint8_t* p) const
  {
    const uint32_t v = U32(p);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
  // The high byte of a 16-bit sample.
  uint8_t Hi(const uint8_t* p) const { return C.LittleEndian ? p[1] : p[0]; }

  // The alpha mask's row Y, fetched once per row; nullptr without a mask.
  uint8_t* AlphaRow(int y) const
  {
    // A mask with fewer rows than the bitmap yields nullptr for the surplus rows, which SetAlpha
    // ignores.
    if (!C.Alpha || y < 0 || y >= C.Alpha->Height()) return nullptr;
    return C.Alpha->Scanline(y);
  }
  TRGB Map(unsigned index) const
  {
    // An index beyond the stored colour map yields a default colour instead of reading past the
    // table.
    if (index < C.ColorMap.size()) return C.ColorMap[index];
    return TRGB{};
  }
  // Pixels are stored blue first. The offset is computed in 64 bits.
  void PutRGB(uint8_t* row, int x, uint8_t r, uint8_t g, uint8_t b) const
  {
    uint8_t* p = row + 3 * int64_t(x);
    p[0] = b;
    p[1] = g;
    p[2] = r;
  }
  void PutCMYKSamples(uint8_t* row, int x, uint8_t c, uint8_t m, uint8_t y, uint8_t k) const
  {
    // Stored ink amounts: inverted into the 255-minus-ink sense.
    c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    // A CMYK bitmap stores the inverted values directly; any other target is written as 3-byte
    // RGB. Zero ink in all four samples becomes 255 throughout, which is white.
    if (F == luCMYK) {
      uint8_t* p = row + 4 * int64_t(x);
      p[0] = c, p[1] = m, p[2] = y, p[3] = k;
    } else {
      uint8_t rgb[3];
      CmykToRgb(c, m, y, k, rgb);
      PutRGB(row, x, rgb[0], rgb[1], rgb[2]);
    }
  }
  void PutGrey(uint8_t* row, int x, uint8_t v) const
  {
    // Any format other than lu8g is written as 3-byte pixels, so callers with wider grey targets
    // store their values themselves.
    if (F == lu8g)
      row[x] = v;
    else
      PutRGB(row, x, v, v, v);
  }

  // Sample I (0-based, of all samples of the row) of a generic-layout row reduced to a byte.
  uint8_t GenericSample(const uint8_t* src, int64_t i) const
  {
    const int b = C.BitsPerSample;
    // Spread samples occupy one byte each and are stretched to the full range: a 3-bit 5 becomes 5
    // * 255 / 7 = 182.
    if (C.SpreadsSamples()) return static_cast<uint8_t>(src[i] * 255 / ((1 << b) - 1));
    if (b % 8 == 0) {
      const int64_t n = b / 8;
      // Keeps the most significant byte. For 24-bit samples and i = 2 that is byte 8 in
      // little-endian order and byte 6 in big-endian order.
      return C.LittleEndian ? src[i * n + n - 1] : src[i * n];
    }
    // The first 8 bits of the sample in stored bit order.
    const int64_t bit = i * b;
    const int64_t byte = bit >> 3;
    const int shift = static_cast<int>(bit & 7);
    // With 12-bit samples and i = 1, bit 12 gives byte 1 and shift 4, so the result joins the low
    // half of byte 1 with the high half of byte 2. The next byte is read only when the sample
    // starts inside a byte, which avoids reading past the row for an aligned last sample.
    const unsigned v = unsigned(src[byte]) << 8 | (shift ? src[byte + 1] : 0);
    return static_cast<uint8_t>((v << shift) >> 8);
  }

  // Generic pixel from the first Channels byte values.
  void PutGeneric(uint8_t* row, int x, const uint8_t* v, int channels) const
  {
    // The channel count must be 1, 3 or 4. Only grey needs the white-is-zero inversion here; CMYK
    // is inverted in PutCMYKSamples.
    if (channels == 1)
      PutGrey(row, x, C.Photometric == lutpWhiteIsZero ? uint8_t(255 - v[0]) : v[0]);
    else if (channels == 3)
      PutRGB(row, x, v[0], v[1], v[2]);
    else
      PutCMYKSamples(row, x, v[0], v[1], v[2], v[3]);
  }

  // RGB and RGBA of 2 to 16 bits, with extra samples, floating point and packed 5-5-5.
  void RgbRow(TLayout layout, const uint8_t* src, const TRowOut& out, int x0, int w) const
  {
    uint8_t* row = out.Pixels;
    const int s = C.SamplesPerPixel;
    const int b = C.BitsPerSample;
    switch (layout) {
      case TLayout::RGB8: {
        // Stretches small samples to the full byte range: 15 * 17 = 255 and 3 * 85 = 255.
        const int mul = b == 4 ? 17 : b == 2 ? 85 : 1;
        const bool alpha = s == 4 && C.ExtraSample() >= 1 && C.UseAlpha();
        // Three 8-bit samples need only their order reversed, so the whole row goes to the shuffle
        // kernels.
        if (s == 3 && mul == 1) {
          LuTiffRgbToBgr(row + 3 * int64_t(x0), src, w);
          break;
        }
        for (int i = 0; i < w; ++i) {
          const uint8_t* p = src + int64_t(i) * s;
          PutRGB(row, x0 + i, uint8_t(p[0] * mul), uint8_t(p[1] * mul), uint8_t(p[2] * mul));
          if (alpha) out.SetAlpha(x0 + i, uint8_t(p[3] * mul));
        }
        break;
      }
      case TLayout::RGBExtra8: {
        bool useMask = false;
        // Types 1 and 2 are the TIFF codes for premultiplied and independent alpha; with neither
        // present the extra samples are ignored.
        for (int e : C.ExtraSamples) useMask |= (e == 1 || e == 2);
        useMask = useMask && C.UseAlpha();
        // Limited by both the tag's entries and the samples really present: 5 samples per pixel
        // with 3 listed types give 2.
        const int extras = std::min<int>(static_cast<int>(C.ExtraSamples.size()), s - 3);
        for (int i = 0; i < w; ++i) {
          const uint8_t* p = src + int64_t(i) * s;
          double r = p[0], g = p[1], bl = p[2];
          if (useMask)
            for (int e = 0; e < extras; ++e) {
              const uint8_t a = p[3 + e];
              if (C.ExtraSamples[e] == 1) {
                out.SetAlpha(x0 + i, a);
                // Premultiplied colour is divided by its alpha: r = 64 with a = 128 gives 127.5,
                // cut to 127. The lower limit of 1/255 avoids dividing by zero, and the caps at
                // 255 catch colours brighter than their alpha permits.
                const double d = std::max(a / 255.0, 1 / 255.0);
                r = std::min(255.0, std::trunc(r / d));
                g = std::min(255.0, std::trunc(g / d));
                bl = std::min(255.0, std::trunc(bl / d));
              } else if (C.ExtraSamples[e] == 2) {
                out.SetAlpha(x0 + i, a);
              }
            }
          PutRGB(row, x0 + i, uint8_t(r), uint8_t(g), uint8_t(bl));
        }
        break;
      }
      case TLayout::RGB16:
      case TLayout::RGBA16: {
        const bool alpha = s == 4 && C.ExtraSample() >= 1 && C.UseAlpha();
        for (int i = 0; i < w; ++i) {
          const uint8_t* p = src + int64_t(i) * s * 2;
          // A 48-bit target keeps the full samples; otherwise only the high byte of each is used.
          // Alpha is always reduced to its high byte.
          if (F == lu48RGB) {
            auto* q = reinterpret_cast<TRGB48*>(row) + x0 + i;
            q->r = U16(p), q->g = U16(p + 2), q->b = U16(p + 4);
          } else {
            PutRGB(row, x0 + i, Hi(p), Hi(p + 2), Hi(p + 4));
          }
          if (alpha) out.SetAlpha(x0 + i, Hi(p + 6));
        }
        break;
      }
      case TLayout::RGBFloat:
        for (int i = 0; i < w; ++i) {
          const int n = C.BitsPerSample / 8;
          const uint8_t* p = src + int64_t(i) * 3 * n;
          double v[3];
          for (int k = 0; k < 3; ++k) {
            double f = Real(p + n * k);
            if (!(f > 0)) f = 0;  // negative and not-a-number
            // Linear light is gamma-encoded with an exponent of about 1/2.2: 0.25 becomes roughly
            // 0.53. Negative input had to be zeroed first, as a fractional power of it is not a
            // number.
            v[k] = std::pow(f, 256.0 / 563.0);
          }
          if (F == lu48RGB) {
            auto* q = reinterpret_cast<TRGB48*>(row) + x0 + i;
            // Only an upper limit is needed, because v cannot be negative; values above 1.0,
            // infinity included, end at 65535.
            auto w16 = [](double d) { return static_cast<uint16_t>(std::min(65535.0, d * 65535.0)); };
            q->r = w16(v[0]), q->g = w16(v[1]), q->b = w16(v[2]);
          } else {
            auto w8 = [](double d) { return static_cast<uint8_t>(LuRound(std::clamp(d * 255.0, 0.0, 255.0))); };
            PutRGB(row, x0 + i, w8(v[0]), w8(v[1]), w8(v[2]));
          }
        }
        break;
      case TLayout::RGB555:
        for (int i = 0; i < w; ++i) {
          const uint8_t* p = src + 2 * int64_t(i);
          const unsigned v = unsigned(p[0]) | unsigned(p[1]) << 8;
          // Red sits in bits 10 to 14, green in 5 to 9 and blue in 0 to 4; bit 15 is ignored. Each
          // 5-bit value is multiplied by 8, so 31 becomes 248.
          PutRGB(row, x0 + i, uint8_t(((v >> 10) & 31) * 8), uint8_t(((v >> 5) & 31) * 8), uint8_t((v & 31) * 8));
        }
        break;
      default: break;
    }
  }

  // Palette indices of 1 to 16 bits, with a second (alpha) sample.
  void PaletteRow(TLayout layout, const uint8_t* src, const TRowOut& out, int x0, int w) const
  {
    uint8_t* row = out.Pixels;
    const int s = C.SamplesPerPixel;
    switch (layout) {
      case TLayout::Palette1:
        for (int i = 0; i < w; ++i) {
          // The first pixel is the highest bit: i = 10 reads bit 5 of byte 1.
          const int bit = (src[i >> 3] >> (7 - (i & 7))) & 1;
          if (F == lu8p)
            row[x0 + i] = uint8_t(bit);
          else {
            const TRGB c = Map(unsigned(bit));
            PutRGB(row, x0 + i, c.r, c.g, c.b);
          }
        }
        break;
      case TLayout::Palette8:
        for (int i = 0; i < w; ++i) {
          const uint8_t index = src[int64_t(i) * s];
          // The second sample is inverted on its way into the mask: a stored 0 becomes 255.
          if (s == 2 && C.UseAlpha()) out.SetAlpha(x0 + i, uint8_t(255 - src[int64_t(i) * 2 + 1]));
          if (F == lu8p)
            row[x0 + i] = index;
          else {
            const TRGB c = Map(index);
            PutRGB(row, x0 + i, c.r, c.g, c.b);
          }
        }
        break;
      case TLayout::Palette16:
        for (int i = 0; i < w; ++i) {
          const TRGB c = Map(U16(src + 2 * int64_t(i)));
          PutRGB(row, x0 + i, c.r, c.g, c.b);
        }
        break;
      default: break;
    }
  }

  // Grey of 1 to 16 bits and floating point, with an alpha sample.
  void GreyRow(TLayout layout, const uint8_t* src, const TRowOut& out, int x0, int w) const
  {
    uint8_t* row = out.Pixels;
    const int s = C.SamplesPerPixel;
    const bool wiz = C.Photometric == lutpWhiteIsZero;
    switch (layout) {
      case TLayout::Grey8:
        for (int i = 0; i < w; ++i) PutGrey(row, x0 + i, wiz ? uint8_t(255 - src[i]) : src[i]);
        break;
      case TLayout::GreyAlpha8:
        for (int i = 0; i < w; ++i) {
          // Steps over all samples of the pixel; the second one is taken as alpha and further ones
          // are skipped.
          const uint8_t* p = src + int64_t(i) * s;
          PutGrey(row, x0 + i, wiz ? uint8_t(255 - p[0]) : p[0]);
          if (C.UseAlpha()) out.SetAlpha(x0 + i, p[1]);
        }
        break;
      case TLayout::Grey16: {
        // A prefix test on the Software tag. Files from that one writer are scaled as 12-bit
        // values in 16-bit samples, 4095 >> 4 = 255, and larger values are capped below. The shift
        // matters only when the target is not lu16g.
        const int shift = C.Software.rfind("Look@Molli v1.1", 0) == 0 ? 4 : 8;
        for (int i = 0; i < w; ++i) {
          unsigned v = U16(src + int64_t(i) * s * 2);
          // Moves signed samples to the unsigned range with their order kept: -32768 becomes 0, 0
          // becomes 32768 and 32767 becomes 65535.
          if (C.Photometric == lutpBlackIsZero && C.SampleFormat == 2) v = (v + 32768) & 0xFFFF;
          if (wiz) v = 65535 - v;
          if (F == lu16g)
            reinterpret_cast<uint16_t*>(row)[x0 + i] = uint16_t(v);
          else
            PutGrey(row, x0 + i, static_cast<uint8_t>(std::min(255u, v >> shift)));
        }
        break;
      }
      case TLayout::Grey12:
        for (int i = 0; i < w; ++i) {
          const uint8_t* p = src + (int64_t(i) / 2) * 3;
          // Two pixels share three bytes: AB CD EF holds 0xABC, then 0xDEF.
          unsigned v = (i & 1) ? ((p[1] & 15u) << 8 | p[2]) : (unsigned(p[0]) << 4 | p[1] >> 4);
          if (F == lu16g) {
            // Scales 12 bits to 16, so 4095 becomes 65520; white-is-zero data is inverted only
            // after that.
            v *= 16;
            reinterpret_cast<uint16_t*>(row)[x0 + i] = uint16_t(wiz ? 65535 - v : v);
          } else {
            const uint8_t top = uint8_t(v >> 4);
            PutGrey(row, x0 + i, wiz ? uint8_t(255 - top) : top);
          }
        }
        break;
      case TLayout::GreyFloat:
        for (int i = 0; i < w; ++i) {
          const double v = Real(src + int64_t(i) * (C.BitsPerSample / 8));
          constexpr double kMax = std::numeric_limits<float>::max();
          // A double beyond the float range must be limited before the cast, which would otherwise
          // be undefined. Infinities become the largest finite float, and not-a-number passes
          // through.
          reinterpret_cast<float*>(row)[x0 + i] = static_cast<float>(std::isnan(v) ? v : std::clamp(v, -kMax, kMax));
        }
        break;
      case TLayout::Bilevel: {
        const int cm = C.Compression;
        // Compressions 3 and 4 use the opposite bit sense: there black-is-zero is inverted and
        // white-is-zero copied, the reverse of compression 1 and those from 5 up.
        const bool invert = (wiz && (cm == 1 || cm >= 5)) || (C.Photometric == lutpBlackIsZero && (cm == 3 || cm == 4));
        // Whole bytes at X / 8: tiles and strips start on byte boundaries of the row.
        const int64_t n = std::min<int64_t>((int64_t(w) + 7) / 8, T.RowLen() - x0 / 8);
        for (int64_t i = 0; i < n; ++i) row[x0 / 8 + i] = invert ? uint8_t(~src[i]) : src[i];
        break;
      }
      default: break;
    }
  }

  // CMYK of 8 and 16 bits, with an alpha sample.
  void CmykRow(TLayout layout, const uint8_t* src, const TRowOut& out, int x0, int w) const
  {
    uint8_t* row = out.Pixels;
    const int s = C.SamplesPerPixel;
    switch (layout) {
      case TLayout::CMYK8:
      case TLayout::CMYKExtra8: {
        const bool alpha = s > 4 && C.ExtraSample() >= 1 && C.UseAlpha();
        for (int i = 0; i < w; ++i) {
          const uint8_t* p = src + int64_t(i) * s;
          PutCMYKSamples(row, x0 + i, p[0], p[1], p[2], p[3]);
          if (alpha) out.SetAlpha(x0 + i, p[4]);
        }
        break;
      }
      case TLayout::CMYK16:
        for (int i = 0; i < w; ++i) {
          // Four 16-bit samples make 8 bytes per pixel, of which only the high bytes are used.
          const uint8_t* p = src + int64_t(i) * 8;
          PutCMYKSamples(row, x0 + i, Hi(p), Hi(p + 2), Hi(p + 4), Hi(p + 6));
        }
        break;
      default: break;
    }
  }

  // CIE L*a*b* and subsampled YCbCr (Lower receives the second row of 2 x 2 blocks).
  void ColourSpaceRow(TLayout layout, const uint8_t* src, uint8_t* lower, const TRowOut& out, int x0, int w) const
  {
    uint8_t* row = out.Pixels;
    switch (layout) {
      case TLayout::Lab8:
        for (int i = 0; i < w; ++i) {
          const uint8_t* p = src + int64_t(i) * 3;
          // L is unsigned, but a and b are stored as signed bytes, hence the casts.
          const TRGB c = TiffLabToRGB(p[0], static_cast<int8_t>(p[1]), static_cast<int8_t>(p[2]));
          PutRGB(row, x0 + i, c.r, c.g, c.b);
        }
        break;
      case TLayout::YCbCr: {
        // One stored row holds blocks of SubX x SubY lumas then Cb, Cr; Src2 receives the
        // lower row of 2 x 2 blocks (nullptr at the last row of a strip).
        const int sx = C.SubX, sy = C.SubY;
        const int blockBytes = sx * sy + 2;
        for (int i = 0; i < w; ++i) {
          // For 2 x 2 blocks, i = 5 lies in block 2, column 1, so p = src + 12: the upper luma is
          // p[1], the lower p[3], and both share Cb in p[4] and Cr in p[5].
          const int blk = i / sx, col = i % sx;
          const uint8_t* p = src + int64_t(blk) * blockBytes;
          const int cb = p[sx * sy], cr = p[sx * sy + 1];
          const TRGB c = TiffYCbCrToRGB(p[col], cb, cr);
          PutRGB(row, x0 + i, c.r, c.g, c.b);
          if (sy == 2 && lower) {
            const TRGB d = TiffYCbCrToRGB(p[sx + col], cb, cr);
            PutRGB(lower, x0 + i, d.r, d.g, d.b);
          }
        }
        break;
      }
      default: break;
    }
  }

  // The remaining integer layouts, one sample at a time.
  void GenericRow(TLayout layout, const uint8_t* src, const TRowOut& out, int x0, int w) const
  {
    uint8_t* row = out.Pixels;
    const int s = C.SamplesPerPixel;
    switch (layout) {
      case TLayout::Generic: {
        const int channels = C.IsGrey() ? 1 : C.Photometric == lutpRGB ? 3 : 4;
        uint8_t v[4];
        for (int i = 0; i < w; ++i) {
          // The index counts all samples of the row, so stepping by s passes over extra samples
          // after the colour channels.
          for (int k = 0; k < channels; ++k) v[k] = GenericSample(src, int64_t(i) * s + k);
          PutGeneric(row, x0 + i, v, channels);
        }
        break;
      }
      default: break;
    }
  }

  // Converts one row of samples at Src into target row Y from column X0 on; Lower is the target
  // row below it, which subsampled YCbCr fills too (nullptr when there is none).
  void Row(TLayout layout, const uint8_t* src, uint8_t* lower, int y, int x0, int w) const
  {
    // The row and its alpha row are looked up once here and handed down together, so the layout
    // methods never deal with y.
    const TRowOut out{T.Scanline(y), AlphaRow(y), C.Alpha ? C.Alpha->Width() : 0};
    switch (layout) {
      case TLayout::RGB8:
      case TLayout::RGBExtra8:
      case TLayout::RGB16:
      case TLayout::RGBA16:
      case TLayout::RGBFloat:
      case TLayout::RGB555: return RgbRow(layout, src, out, x0, w);
      case TLayout::Palette1:
      case TLayout::Palette8:
      case TLayout::Palette16: return PaletteRow(layout, src, out, x0, w);
      case TLayout::Grey8:
      case TLayout::GreyAlpha8:
      case TLayout::Grey16:
      case TLayout::Grey12:
      case TLayout::GreyFloat:
      case TLayout::Bilevel: return GreyRow(layout, src, out, x0, w);
      case TLayout::CMYK8:
      case TLayout::CMYKExtra8:
      case TLayout::CMYK16: return CmykRow(layout, src, out, x0, w);
      case TLayout::Lab8:
      case TLayout::YCbCr: return ColourSpaceRow(layout, src, lower, out, x0, w);
      case TLayout::Generic: return GenericRow(layout, src, out, x0, w);
      case TLayout::None: return;
    }
  }

  const TTIFFReaderContext& C;
  TLuBitmap& T;
  TLuPixelFormat F;
};

}  // namespace

TRGB TiffLabToRGB(uint8_t l8, int8_t a, int8_t b)
{
  // Goes from Lab to XYZ relative to a D65 white, then to linear sRGB and through the sRGB curve.
  // L = 255 with a = b = 0 gives Y = 1 and ends at white.
  const double L = l8 * 100.0 / 255.0;
  const double fy = (L + 16) / 116, fx = fy + a / 500.0, fz = fy - b / 200.0;
  auto inv = [](double f) {
    const double f3 = f * f * f;
    // Below the threshold the cube is replaced by a straight line. For L = 0, f is 16/116 and the
    // result is exactly 0.
    return f3 > 0.008856 ? f3 : (f - 16.0 / 116) / 7.787;
  };
  const double X = 0.95047 * inv(fx), Y = inv(fy), Z = 1.08883 * inv(fz);
  const double lin[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                         0.0557 * X - 0.204 * Y + 1.057 * Z};
  uint8_t out[3];
  for (int k = 0; k < 3; ++k) {
    const double x = lin[k];
    // The linear branch also takes negative values from colours outside the sRGB range, which pow
    // could not handle; the clamp below brings them to 0.
    const double c = x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055;
    out[k] = static_cast<uint8_t>(std::clamp<double>(LuRound(c * 255), 0, 255));
  }
  return LuRGB(out[0], out[1], out[2]);
}

TRGB TiffYCbCrToRGB(int y, int cb, int cr)
{
  // With y = 100, cb = 128 and cr = 228, red is 240.2, green 28.6 and blue 100, which truncate to
  // 240, 28 and 100. Chroma of 128 is neutral and leaves grey.
  const double r = y + 1.402 * (cr - 128);
  const double g = y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128);
  const double b = y + 1.772 * (cb - 128);
  return LuRGB(Clamp255(std::trunc(r)), Clamp255(std::trunc(g)), Clamp255(std::trunc(b)));
}

// The result has to match the format tests in ChunkyLayout and GenericFits, or the conversion
// refuses the image. Without native, everything but bilevel and floating-point grey becomes
// lu24RGB.
TLuPixelFormat ChooseTiffPixelFormat(const TTIFFReaderContext& c, bool native, bool& tempFloat)
{
  tempFloat = false;
  const int s = c.SamplesPerPixel, b = c.BitsPerSample, ph = c.Photometric;
  const bool floatGrey = c.IsGrey() && (b == 32 || b == 64) && c.SampleFormat == 3;
  // Decided before native is looked at, because the bilevel row code can write only lu1g.
  if (s == 1 && b == 1 && ph != lutpPalette) return lu1g;
  if (!native) {
    if (floatGrey) {
      // Signals that lu32f was returned although no native format was asked for: floating-point
      // grey has no direct path to lu24RGB.
      tempFloat = true;
      return lu32f;
    }
    return lu24RGB;
  }
  if (ph == lutpPalette && s == 1 && b == 8) return lu8p;
  if (c.IsGrey() && s == 1 && b == 8) return lu8g;
  if (c.IsGrey() && b == 16) return lu16g;
  if (floatGrey) return lu32f;
  if (c.IsGrey() && s == 1 && b == 12) return lu16g;
  if (ph == lutpSeparated && s >= 4 && b == 8) return luCMYK;
  if (ph == lutpSeparated && s == 4 && b == 16) return luCMYK;
  if (ph == lutpRGB && s == 3 && b == 16) return lu48RGB;
  if (ph == lutpRGB && s == 3 && (b == 32 || b == 64) && c.SampleFormat == 3) return lu48RGB;
  return lu24RGB;
}

namespace {

enum class TPlaneLayout { None, Palette8, RGB8, RGB16, CMYK8, GreyAlpha8, Generic };

// The counterpart of ChunkyLayout for data with one plane per sample. The first match wins, with
// the generic fallback last.
TPlaneLayout PlanarLayout(const TTIFFReaderContext& c, TLuPixelFormat f)
{
  const int s = c.SamplesPerPixel, b = c.BitsPerSample, ph = c.Photometric;
  if (ph == lutpPalette && s == 1 && b == 8) return TPlaneLayout::Palette8;
  if (ph == lutpRGB && s >= 3 && (b == 8 || b == 4 || b == 2)) return TPlaneLayout::RGB8;
  if (ph == lutpRGB && s >= 3 && b == 16) return TPlaneLayout::RGB16;
  if (ph == lutpSeparated && s >= 4 && b == 8) return TPlaneLayout::CMYK8;
  if (c.IsGrey() && s >= 2 && b == 8) return TPlaneLayout::GreyAlpha8;
  if (GenericFits(c, f)) return TPlaneLayout::Generic;
  // One-sample data in "planes" is chunky data.
  return TPlaneLayout::None;
}

}  // namespace

bool TiffLayoutSupported(const TTIFFReaderContext& ctx, TLuPixelFormat format)
{
  // With a single sample per pixel, planar and interleaved storage are the same, so the
  // interleaved layouts decide.
  if (ctx.PlanarConfig == 2 && ctx.SamplesPerPixel > 1) return PlanarLayout(ctx, format) != TPlaneLayout::None;
  return ChunkyLayout(ctx, format) != TLayout::None;
}

// Converts the rows of one strip or tile, placed at firstRow and firstCol. False means failure,
// with the progress record aborted; rows or columns outside the bitmap are clipped and still count
// as success, as does a stop requested by reportRow.
bool ConvertTiffRows(const TTIFFReaderContext& ctx, TLuBitmap& target, int firstRow, TProgressRec& progress,
                     int rowCount, int width, const TTiffRowFetch& fetch, int firstCol,
                     const std::function<bool()>& reportRow)
{
  const TLayout layout = ChunkyLayout(ctx, target.PixelFormat());
  if (layout == TLayout::None || firstCol < 0 || firstRow < 0) {
    progress.Abort();
    return false;
  }
  const TConverter conv(ctx, target);
  const int w = std::min(width, target.Width() - firstCol);
  // A tile wholly to the right of the bitmap is skipped without fetching anything.
  if (w <= 0) return true;
  const bool twoRows = layout == TLayout::YCbCr && ctx.SubY == 2;
  for (int r = 0; r < rowCount;) {
    const int y = firstRow + r;
    if (y >= target.Height()) break;
    // The callback counts stored rows from the start of this block. With 2 x 2 subsampling, image
    // rows 0 and 1 both come from stored row 0, and r stays even.
    const uint8_t* src = fetch(twoRows ? r / 2 : r);
    if (!src) {
      progress.Abort();
      return false;
    }
    // The lower row of 2 x 2 blocks is written while the upper one is: acquired, so that it
    // stays valid also when the target lives in a temporary file.
    uint8_t* lower = nullptr;
    // Missing when the block or the bitmap ends on an upper row. With five rows, the last step
    // writes and reports just one.
    if (twoRows && r + 1 < rowCount && y + 1 < target.Height()) lower = target.AcquireScanline(y + 1);
    conv.Row(layout, src, lower, y, firstCol, w);
    if (lower) target.ReleaseScanline(y + 1);
    const int done = lower ? 2 : 1;
    for (int k = 0; k < done; ++k)
      if (reportRow && !reportRow()) return true;
    r += twoRows ? 2 : 1;
  }
  return true;
}

bool ConvertTiffPlanes(const TTIFFReaderContext& ctx, TLuBitmap& target, int firstRow, TProgressRec& progress,
                       int rowCount, int width, const TTiffPlaneFetch& fetch, const std::function<bool()>& reportRow)
{
  const TPlaneLayout layout = PlanarLayout(ctx, target.PixelFormat());
  if (layout == TPlaneLayout::None || firstRow < 0) {
    progress.Abort();
    return false;
  }
  const TConverter conv(ctx, target);
  const int w = std::min(width, target.Width());
  // Two planes for grey with alpha, otherwise up to four, the size of p. Each plane counted here
  // must be delivered, or the conversion fails.
  const int planes = std::min(ctx.SamplesPerPixel, layout == TPlaneLayout::GreyAlpha8 ? 2 : 4);
  const uint8_t* p[4] = {};
  const int b = ctx.BitsPerSample;
  const bool wiz = ctx.Photometric == lutpWhiteIsZero;
  for (int r = 0; r < rowCount; ++r) {
    const int y = firstRow + r;
    if (y >= target.Height()) break;
    for (int k = 0; k < planes; ++k)
      if (!(p[k] = fetch(k, r))) {
        progress.Abort();
        return false;
      }
    uint8_t* row = target.Scanline(y);
    const TRowOut out{row, conv.AlphaRow(y), ctx.Alpha ? ctx.Alpha->Width() : 0};
    switch (layout) {
      case TPlaneLayout::Palette8:
        for (int i = 0; i < w; ++i) {
          if (target.PixelFormat() == lu8p)
            row[i] = p[0][i];
          else {
            const TRGB c = conv.Map(p[0][i]);
            conv.PutRGB(row, i, c.r, c.g, c.b);
          }
        }
        break;
      case TPlaneLayout::RGB8: {
        const int mul = b == 4 ? 17 : b == 2 ? 85 : 1;
        for (int i = 0; i < w; ++i)
          conv.PutRGB(row, i, uint8_t(p[0][i] * mul), uint8_t(p[1][i] * mul), uint8_t(p[2][i] * mul));
        break;
      }
      case TPlaneLayout::RGB16:
        for (int i = 0; i < w; ++i) {
          const int64_t o = 2 * int64_t(i);
          if (target.PixelFormat() == lu48RGB) {
            auto* q = reinterpret_cast<TRGB48*>(row) + i;
            q->r = conv.U16(p[0] + o), q->g = conv.U16(p[1] + o), q->b = conv.U16(p[2] + o);
          } else {
            conv.PutRGB(row, i, conv.Hi(p[0] + o), conv.Hi(p[1] + o), conv.Hi(p[2] + o));
          }
        }
        break;
      case TPlaneLayout::CMYK8:
        for (int i = 0; i < w; ++i) conv.PutCMYKSamples(row, i, p[0][i], p[1][i], p[2][i], p[3][i]);
        break;
      case TPlaneLayout::GreyAlpha8:
        for (int i = 0; i < w; ++i) {
          conv.PutGrey(row, i, wiz ? uint8_t(255 - p[0][i]) : p[0][i]);
          if (ctx.UseAlpha()) out.SetAlpha(i, p[1][i]);
        }
        break;
      case TPlaneLayout::Generic: {
        const int channels = ctx.IsGrey() ? 1 : ctx.Photometric == lutpRGB ? 3 : 4;
        uint8_t v[4];
        for (int i = 0; i < w; ++i) {
          // Each plane holds one sample per pixel, so the index is the column alone, unlike in
          // GenericRow.
          for (int k = 0; k < channels; ++k) v[k] = conv.GenericSample(p[k], i);
          conv.PutGeneric(row, i, v, channels);
        }
        break;
      }
      case TPlaneLayout::None: break;
    }
    if (reportRow && !reportRow()) return true;
  }
  return true;
}

// Stretches a floating-point image linearly so that its smallest finite value becomes 0 and its
// largest 1. Returns true only if pixels were rescaled; the range is measured over the whole image
// even when a selection limits the change.
bool NormalizeFloatImage(TLuBitmap& bitmap, const TLuMask* selection)
{
  if (bitmap.PixelFormat() != lu32f || bitmap.IsEmpty()) return false;
  float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
  for (int y = 0; y < bitmap.Height(); ++y) {
    const float* p = reinterpret_cast<const float*>(bitmap.Scanline(y));
    // Infinities and not-a-number are left out, as a single one would make the range useless.
    for (int x = 0; x < bitmap.Width(); ++x)
      if (std::isfinite(p[x])) lo = std::min(lo, p[x]), hi = std::max(hi, p[x]);
  }
  // Stops for a flat image, which would divide by zero, for one without finite values, where lo
  // stays above hi, and for one that already spans 0 to 1.
  if (!(lo < hi) || (lo == 0.0f && hi == 1.0f)) return false;
  // Computed in double, because the difference of two large floats of opposite sign can exceed the
  // float range.
  const double range = double(hi) - double(lo);
  for (int y = 0; y < bitmap.Height(); ++y) {
    float* p = reinterpret_cast<float*>(bitmap.Scanline(y));
    for (int x = 0; x < bitmap.Width(); ++x) {
      // A selection of zero width counts as no selection, so every pixel is rescaled.
      if (selection && selection->Width() > 0 && !selection->GetPixel(x, y)) continue;
      // With lo = -2 and hi = 6, a value of 0 becomes 2 / 8 = 0.25. Infinities and not-a-number
      // keep their kind.
      p[x] = static_cast<float>((double(p[x]) - lo) / range);
    }
  }
  bitmap.SetModified(true);
  return true;
}

}  // namespace lumora
