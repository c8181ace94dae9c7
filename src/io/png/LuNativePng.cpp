/*
 * Wraps libpng's sequential reader so that each error becomes a false or zero result with its text
 * kept. Create sets up the structures, handlers and limits; ReadInfo then reads up to the image
 * data, after which the getters have values. The transformation setters only record requests,
 * which ReadUpdateInfo applies to the row layout, so they must come before it, and GetRowBytes
 * after it gives the size of the buffer for ReadRow. ReadEnd consumes what follows the pixels.
 * Arrays handed out belong to libpng and end with Destroy.
 */
#include "io/png/LuNativePng.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace lumora {

namespace {
constexpr const char* kToleratedError = "Extra compressed data";
}

TLuNativePngR::~TLuNativePngR() { Destroy(); }

void TLuNativePngR::ErrorHandler(png_structp png, png_const_charp message)
{
  auto* self = static_cast<TLuNativePngR*>(png_get_error_ptr(png));
  const char* text = message ? message : "";
  // Longer messages are cut to 159 characters; strncpy does not terminate a full buffer, hence the
  // zero below.
  std::strncpy(self->fLastError, text, sizeof(self->fLastError) - 1);
  self->fLastError[sizeof(self->fLastError) - 1] = 0;
  // Compares the uncut text and needs an exact match. Each error sets the flag anew.
  self->fTolerated = std::strcmp(text, kToleratedError) == 0;
  png_longjmp(png, 1);
}

void TLuNativePngR::WarningHandler(png_structp png, png_const_charp)
{
  ++static_cast<TLuNativePngR*>(png_get_error_ptr(png))->fWarnings;
}

// libpng wants exactly length bytes: 5 of 8 is an error, which jumps out through ErrorHandler.
void TLuNativePngR::ReadCallback(png_structp png, png_bytep data, size_t length)
{
  auto* self = static_cast<TLuNativePngR*>(png_get_io_ptr(png));
  const size_t got = self->fRead ? self->fRead(self->fUser, data, length) : 0;
  if (got < length) png_error(png, "Read Error");
}

// A request of 16,777,216 bytes still passes; one byte more gets null, which libpng treats as out
// of memory.
png_voidp TLuNativePngR::Allocate(png_structp, png_alloc_size_t size)
{
  return size <= MaxAllocation ? std::malloc(size) : nullptr;
}

void TLuNativePngR::Free(png_structp, png_voidp p) { std::free(p); }

// The chunk limit of 34 counts down as chunks arrive: it stands at 2 after 32 kept chunks, and the
// next one takes it to 1 and is dropped.
bool TLuNativePngR::Create(TReadFunc read, void* user)
{
  Destroy();
  fRead = read;
  fUser = user;
  fLastError[0] = 0;
  fTolerated = false;
  fWarnings = 0;
  fPng = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, this, ErrorHandler, WarningHandler, this, Allocate, Free);
  if (!fPng) return false;
  fInfo = png_create_info_struct(fPng);
  // fPng stays set here; the next Destroy releases it without an info struct.
  if (!fInfo) return false;
  if (setjmp(png_jmpbuf(fPng))) return false;
  png_set_read_fn(fPng, this, ReadCallback);
  // libpng keeps the text chunks for the reader's text list: bounded in number and size (the
  // reader's own pass gathers the metadata it uses), so that a small file of many compressed
  // text chunks cannot make it inflate and hold gigabytes.
  png_set_chunk_cache_max(fPng, MaxKeptChunks + 2);  // libpng stops when its count reaches 1
  png_set_chunk_malloc_max(fPng, MaxChunkBytes);
  return true;
}

void TLuNativePngR::Destroy()
{
  if (fPng) png_destroy_read_struct(&fPng, fInfo ? &fInfo : nullptr, nullptr);
  fPng = nullptr;
  fInfo = nullptr;
}

// Runs one libpng call under the error handler's jump target. The macro keeps the setjmp in the
// calling method's own frame, as setjmp requires.
#define LU_PNG_GUARD(failValue)          \
  if (!fPng || !fInfo) return failValue; \
  if (setjmp(png_jmpbuf(fPng))) return failValue

bool TLuNativePngR::SetCompressionBufferSize(size_t size)
{
  LU_PNG_GUARD(false);
  png_set_compression_buffer_size(fPng, size);
  return true;
}

bool TLuNativePngR::ReadInfo()
{
  LU_PNG_GUARD(false);
  png_read_info(fPng, fInfo);
  return true;
}

// The values pass through locals, so the caller's variables change only on success.
bool TLuNativePngR::GetIHDR(uint32_t& width, uint32_t& height, int& bitDepth, int& colorType, int& interlace)
{
  LU_PNG_GUARD(false);
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0, inter = 0;
  if (!png_get_IHDR(fPng, fInfo, &w, &h, &depth, &color, &inter, nullptr, nullptr)) return false;
  width = w;
  height = h;
  bitDepth = depth;
  colorType = color;
  interlace = inter;
  return true;
}

int TLuNativePngR::GetText(png_textp& text)
{
  text = nullptr;
  LU_PNG_GUARD(0);
  int count = 0;
  png_get_text(fPng, fInfo, &text, &count);
  return text ? count : 0;
}

bool TLuNativePngR::GetBKGD(png_color_16p& background)
{
  background = nullptr;
  LU_PNG_GUARD(false);
  return png_get_bKGD(fPng, fInfo, &background) != 0 && background;
}

// Turns palette pixels into RGB, gray below 8 bits into 8 bits, and tRNS data into alpha.
bool TLuNativePngR::SetExpand()
{
  LU_PNG_GUARD(false);
  png_set_expand(fPng);
  return true;
}

// Keeps the high byte of each sample: 0x12FF becomes 0x12.
bool TLuNativePngR::SetStrip16()
{
  LU_PNG_GUARD(false);
  png_set_strip_16(fPng);
  return true;
}

// Gives 1, 2 and 4-bit pixels a byte each without scaling: a 4-bit 15 stays 15.
bool TLuNativePngR::SetPacking()
{
  LU_PNG_GUARD(false);
  png_set_packing(fPng);
  return true;
}

bool TLuNativePngR::SetGrayToRGB()
{
  LU_PNG_GUARD(false);
  png_set_gray_to_rgb(fPng);
  return true;
}

bool TLuNativePngR::SetBGR()
{
  LU_PNG_GUARD(false);
  png_set_bgr(fPng);
  return true;
}

// PNG stores 16-bit samples high byte first; this delivers the low byte first, so 12 34 becomes 34
// 12.
bool TLuNativePngR::SetSwap()
{
  LU_PNG_GUARD(false);
  png_set_swap(fPng);
  return true;
}

bool TLuNativePngR::SetTRNSToAlpha()
{
  LU_PNG_GUARD(false);
  png_set_tRNS_to_alpha(fPng);
  return true;
}

// Needed before ReadUpdateInfo for interlaced files. With 7 passes every row is read seven times:
// 800 rows take 5,600 ReadRow calls.
int TLuNativePngR::SetInterlaceHandling()
{
  LU_PNG_GUARD(0);
  return png_set_interlace_handling(fPng);
}

bool TLuNativePngR::ReadUpdateInfo()
{
  LU_PNG_GUARD(false);
  png_read_update_info(fPng, fInfo);
  return true;
}

// Gives 0 without a density or when its unit is not the metre; 3780 is about 96 dpi.
uint32_t TLuNativePngR::GetXPixelsPerMeter()
{
  LU_PNG_GUARD(0);
  return png_get_x_pixels_per_meter(fPng, fInfo);
}

uint32_t TLuNativePngR::GetYPixelsPerMeter()
{
  LU_PNG_GUARD(0);
  return png_get_y_pixels_per_meter(fPng, fInfo);
}

bool TLuNativePngR::GetPLTE(png_colorp& palette, int& count)
{
  palette = nullptr;
  count = 0;
  LU_PNG_GUARD(false);
  int n = 0;
  if (!png_get_PLTE(fPng, fInfo, &palette, &n) || !palette) return false;
  count = n;
  return true;
}

int TLuNativePngR::GetInterlaceType()
{
  LU_PNG_GUARD(0);
  return png_get_interlace_type(fPng, fInfo);
}

int TLuNativePngR::GetChannels()
{
  LU_PNG_GUARD(0);
  return png_get_channels(fPng, fInfo);
}

// Describes the rows as currently set up: 100 palette pixels of 8 bits take 100 bytes, but 300
// once expansion to RGB is applied.
size_t TLuNativePngR::GetRowBytes()
{
  LU_PNG_GUARD(0);
  return png_get_rowbytes(fPng, fInfo);
}

// An interlaced pass fills only its own pixels, so the caller must pass the same row memory,
// unchanged, in each pass.
bool TLuNativePngR::ReadRow(uint8_t* row)
{
  LU_PNG_GUARD(false);
  png_read_row(fPng, row, nullptr);
  return true;
}

bool TLuNativePngR::ReadEnd()
{
  LU_PNG_GUARD(false);
  // With no info struct given, chunks after the image are not added to what GetText returns.
  png_read_end(fPng, nullptr);
  return true;
}

bool TLuNativePngR::GetTRNS(png_bytep& alpha, int& count)
{
  alpha = nullptr;
  count = 0;
  LU_PNG_GUARD(false);
  int n = 0;
  // For gray or RGB files tRNS holds a single transparent colour; libpng then gives no alpha array
  // and the result is false.
  if (!png_get_tRNS(fPng, fInfo, &alpha, &n, nullptr) || !alpha) return false;
  count = n;
  return true;
}

#undef LU_PNG_GUARD

}  // namespace lumora
