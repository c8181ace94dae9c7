/*
 * Encodes a bitmap as a non-interlaced PNG through libpng, row by row. EncodePng picks the row
 * kind, colour type and bit depth from the pixel format and has TLuSaveRows deliver rows of that
 * kind. TPngWriter owns the libpng structures and passes the encoded bytes to the output stream.
 * The order is fixed: Create, header chunks, transforms, rows from the top, then the end chunk.
 * Once Create has succeeded, a libpng or stream failure makes Call return false, and EncodePng
 * stops there with a message.
 */
#include "io/png/LuPngWriter.h"

#include <png.h>

#include <cmath>
#include <csetjmp>

#include "io/LuImageSave.h"

namespace lumora {

namespace {

// libpng's write structure. libpng reports errors by long-jumping; every setjmp lives in Call,
// whose callers pass lambdas that only call libpng, so a jump never skips a destructor.
class TPngWriter {
public:
  explicit TPngWriter(TLuStream& out) : fOut(out) {}
  ~TPngWriter()
  {
    // Also covers a Create that stopped halfway: libpng accepts a null fInfo here.
    if (fPng) png_destroy_write_struct(&fPng, &fInfo);
  }
  // libpng holds this object's address for its callbacks and the destructor frees fPng, so a copy
  // would free it twice.
  TPngWriter(const TPngWriter&) = delete;
  TPngWriter& operator=(const TPngWriter&) = delete;

  bool Create()
  {
    fPng = png_create_write_struct(PNG_LIBPNG_VER_STRING, this, ErrorHandler, WarningHandler);
    if (!fPng) return false;
    fInfo = png_create_info_struct(fPng);
    if (!fInfo) return false;
    return Call([&] {
      png_set_write_fn(fPng, this, WriteCallback, FlushCallback);
      // A profile libpng finds fault with is left out rather than failing the save.
      png_set_benign_errors(fPng, 1);
    });
  }

  // Arms the jump target anew each time, since a setjmp is valid only until the function that made
  // it returns. libpng must not be called outside it once Create has the structures, except to
  // destroy them.
  template <typename F>
  bool Call(F&& f)
  {
    if (setjmp(png_jmpbuf(fPng))) return false;
    f();
    return true;
  }

  png_structp Png() const { return fPng; }
  png_infop Info() const { return fInfo; }
  const char* LastError() const { return fError; }
  bool StreamFailed() const { return fStreamFailed; }

private:
  static void ErrorHandler(png_structp png, png_const_charp message)
  {
    auto* self = static_cast<TPngWriter*>(png_get_error_ptr(png));
    self->fError = message ? message : "PNG encoding failed";
    // The handler must not return: libpng cannot carry on after an error.
    png_longjmp(png, 1);
  }
  static void WarningHandler(png_structp, png_const_charp) {}
  // Exceptions are caught here because they must not unwind through libpng's C frames; a short
  // write counts as a failure too.
  static void WriteCallback(png_structp png, png_bytep data, size_t length)
  {
    auto* self = static_cast<TPngWriter*>(png_get_io_ptr(png));
    bool ok = false;
    try {
      ok = self->fOut.Write(data, static_cast<int64_t>(length)) == static_cast<int64_t>(length);
    } catch (...) {
      ok = false;
    }
    if (!ok) {
      // Set before png_error, which does not come back.
      self->fStreamFailed = true;
      png_error(png, "write error");
    }
  }
  static void FlushCallback(png_structp) {}

  TLuStream& fOut;
  png_structp fPng = nullptr;
  png_infop fInfo = nullptr;
  const char* fError = "PNG encoding failed";
  bool fStreamFailed = false;
};

struct TPngLayout {
  TLuRowKind Kind;
  int ColorType;
  int BitDepth;
};

// Kind describes the rows handed to libpng, ColorType and BitDepth what the file stores, so the
// three must agree. BGRX8, for example, has four bytes a pixel in memory but three in the file.
TPngLayout LayoutFor(const TLuBitmap& image, bool alpha)
{
  switch (image.PixelFormat()) {
    // PNG allows gray with alpha only at 8 or 16 bits, so a 1-bit image with alpha is widened to
    // 8.
    case lu1g:
      return alpha ? TPngLayout{TLuRowKind::GrayA8, PNG_COLOR_TYPE_GRAY_ALPHA, 8}
                   : TPngLayout{TLuRowKind::Gray1, PNG_COLOR_TYPE_GRAY, 1};
    case lu8g:
    case lu32f:
      return alpha ? TPngLayout{TLuRowKind::GrayA8, PNG_COLOR_TYPE_GRAY_ALPHA, 8}
                   : TPngLayout{TLuRowKind::Gray8, PNG_COLOR_TYPE_GRAY, 8};
    case lu16g:
      return alpha ? TPngLayout{TLuRowKind::GrayA16, PNG_COLOR_TYPE_GRAY_ALPHA, 16}
                   : TPngLayout{TLuRowKind::Gray16, PNG_COLOR_TYPE_GRAY, 16};
    case lu48RGB:
      return alpha ? TPngLayout{TLuRowKind::RGBA16, PNG_COLOR_TYPE_RGB_ALPHA, 16}
                   : TPngLayout{TLuRowKind::RGB16, PNG_COLOR_TYPE_RGB, 16};
    case lu32RGB:
      // The fourth byte is alpha or filler; libpng takes both straight from the rows.
      return alpha ? TPngLayout{TLuRowKind::BGRA8, PNG_COLOR_TYPE_RGB_ALPHA, 8}
                   : TPngLayout{TLuRowKind::BGRX8, PNG_COLOR_TYPE_RGB, 8};
    default:
      return alpha ? TPngLayout{TLuRowKind::BGRA8, PNG_COLOR_TYPE_RGB_ALPHA, 8}
                   : TPngLayout{TLuRowKind::BGR8, PNG_COLOR_TYPE_RGB, 8};
  }
}

// An inch is 0.0254 m: 300 dpi gives 11811.02, stored as 11811.
png_uint_32 PixelsPerMetre(int dpi) { return static_cast<png_uint_32>(std::lround(dpi / 0.0254)); }

}  // namespace

bool EncodePng(TLuStream& out, TLuBitmap& image, const TLuSaveOptions& options, std::string& error)
{
  if (image.IsEmpty()) {
    error = "the image is empty";
    return false;
  }
  const bool alpha = LuSaveHasAlpha(image);
  const TPngLayout layout = LayoutFor(image, alpha);
  const TLuSaveMetadata meta = LuSaveMetadataOf(image, options);
  TLuSaveRows rows(image, layout.Kind);
  const bool filler = layout.Kind == TLuRowKind::BGRX8;
  const bool bgr =
      layout.Kind == TLuRowKind::BGR8 || layout.Kind == TLuRowKind::BGRX8 || layout.Kind == TLuRowKind::BGRA8;
  const bool wide = layout.BitDepth == 16;

  TPngWriter w(out);
  auto fail = [&] {
    error = w.StreamFailed() ? "write error" : w.LastError();
    return false;
  };
  if (!w.Create()) {
    error = "cannot create the PNG encoder";
    return false;
  }
  png_structp png = w.Png();
  png_infop info = w.Info();
  const auto width = static_cast<png_uint_32>(image.Width()), height = static_cast<png_uint_32>(image.Height());
  if (!w.Call([&] {
        png_set_IHDR(png, info, width, height, layout.BitDepth, layout.ColorType, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (meta.Profile)
          png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, meta.Profile->data(),
                       static_cast<png_uint_32>(meta.Profile->size()));
        if (meta.DpiX > 0 && meta.DpiY > 0)
          png_set_pHYs(png, info, PixelsPerMetre(meta.DpiX), PixelsPerMetre(meta.DpiY), PNG_RESOLUTION_METER);
        png_write_info(png, info);
        // The transforms follow png_write_info because it gives the write structure the colour
        // type and depth they check; set earlier, the 16-bit swap would have no effect.
        if (bgr) png_set_bgr(png);
        // When writing, this makes libpng drop the fourth byte of each pixel; the 0 is not used.
        if (filler) png_set_filler(png, 0, PNG_FILLER_AFTER);
        if (wide) png_set_swap(png);  // rows hold little-endian words
      }))
    return fail();
  for (int y = 0; y < image.Height(); ++y) {
    // Fetched outside Call, so that only libpng runs under the setjmp. libpng transforms its own
    // copy, so the const_cast does not let it change the row.
    const uint8_t* row = rows.Row(y);
    if (!w.Call([&] { png_write_row(png, const_cast<png_bytep>(row)); })) return fail();
  }
  // The null info means no further metadata is written after the pixels, just the closing chunk.
  if (!w.Call([&] { png_write_end(png, nullptr); })) return fail();
  return true;
}

}  // namespace lumora
