/*
 * Encodes a bitmap as one TIFF image by driving libtiff, whose file access is routed through
 * callbacks to the caller's stream. EncodeTiff picks a layout from the pixel format and alpha,
 * lets the row source deliver rows in that layout, describes the image in tags and then writes the
 * scanlines top to bottom. The callbacks and the error handler share one sink, which keeps stream
 * failures and libtiff's first message for the error text. The tags must be set before the first
 * scanline, and the handle must be closed before the sink is checked for the last time.
 */
#include "io/tiff/LuTiffWriter.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "io/LuImageSave.h"

namespace lumora {

namespace {

// The stream behind a libtiff handle and the first error libtiff reported on it.
struct TTiffSink {
  TLuStream& Out;
  std::string Error;
  bool StreamFailed = false;
};

// Exceptions become -1 here and in the write and seek callbacks, because they must not unwind
// through libtiff's C frames.
tmsize_t ReadProc(thandle_t h, void* buffer, tmsize_t size)
{
  try {
    return static_cast<tmsize_t>(static_cast<TTiffSink*>(h)->Out.Read(buffer, size));
  } catch (...) {
    return -1;
  }
}

tmsize_t WriteProc(thandle_t h, void* buffer, tmsize_t size)
{
  auto* sink = static_cast<TTiffSink*>(h);
  try {
    const int64_t n = sink->Out.Write(buffer, size);
    if (n == size) return size;
  } catch (...) {
  }
  // A short write and an exception both end here. The flag stays set, so a failure that happens
  // while the handle is closing can still be noticed.
  sink->StreamFailed = true;
  return -1;
}

toff_t SeekProc(thandle_t h, toff_t offset, int whence)
{
  auto* sink = static_cast<TTiffSink*>(h);
  const TLuSeekOrigin origin = whence == SEEK_SET ? luSeekBegin : whence == SEEK_CUR ? luSeekCurrent : luSeekEnd;
  try {
    const int64_t at = sink->Out.Seek(static_cast<int64_t>(offset), origin);
    // toff_t is unsigned: -1 turns into its largest value, which libtiff reads as a failed seek.
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
  } catch (...) {
    return static_cast<toff_t>(-1);
  }
}

// The stream belongs to the caller, so closing the TIFF handle leaves it open.
int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t h) { return static_cast<toff_t>(static_cast<TTiffSink*>(h)->Out.Size()); }

// Returning 0 declines memory mapping, so libtiff goes through the read callback instead.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int ErrorHandler(TIFF*, void* user, const char*, const char* format, va_list args)
{
  auto* sink = static_cast<TTiffSink*>(user);
  if (sink->Error.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    sink->Error = text;
  }
  // A nonzero result marks the message as handled and keeps it from libtiff's global handler.
  return 1;
}

int WarningHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TTiffLayout {
  TLuRowKind Kind;
  int Samples;
  int Bits;
  int Photometric;
};

// The row kind and the tag values in one entry must describe the same bytes, since libtiff sizes
// its scanlines from the tags. Alpha adds one sample of equal depth, so 1-bit gray with alpha
// widens to two 8-bit samples.
TTiffLayout LayoutFor(const TLuBitmap& image, bool alpha)
{
  switch (image.PixelFormat()) {
    case lu1g:
      if (!alpha) return {TLuRowKind::Gray1, 1, 1, PHOTOMETRIC_MINISBLACK};
      return {TLuRowKind::GrayA8, 2, 8, PHOTOMETRIC_MINISBLACK};
    case lu8g:
    case lu32f:
      return alpha ? TTiffLayout{TLuRowKind::GrayA8, 2, 8, PHOTOMETRIC_MINISBLACK}
                   : TTiffLayout{TLuRowKind::Gray8, 1, 8, PHOTOMETRIC_MINISBLACK};
    case lu16g:
      return alpha ? TTiffLayout{TLuRowKind::GrayA16, 2, 16, PHOTOMETRIC_MINISBLACK}
                   : TTiffLayout{TLuRowKind::Gray16, 1, 16, PHOTOMETRIC_MINISBLACK};
    case lu48RGB:
      return alpha ? TTiffLayout{TLuRowKind::RGBA16, 4, 16, PHOTOMETRIC_RGB}
                   : TTiffLayout{TLuRowKind::RGB16, 3, 16, PHOTOMETRIC_RGB};
    default:
      return alpha ? TTiffLayout{TLuRowKind::RGBA8, 4, 8, PHOTOMETRIC_RGB}
                   : TTiffLayout{TLuRowKind::RGB8, 3, 8, PHOTOMETRIC_RGB};
  }
}

struct TTiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

}  // namespace

bool EncodeTiff(TLuStream& out, TLuBitmap& image, const TLuSaveOptions& options, std::string& error)
{
  if (image.IsEmpty()) {
    error = "the image is empty";
    return false;
  }
  const bool alpha = LuSaveHasAlpha(image);
  const TTiffLayout layout = LayoutFor(image, alpha);
  const TLuSaveMetadata meta = LuSaveMetadataOf(image, options);
  TLuSaveRows rows(image, layout.Kind);

  // Declared before the handle and so destroyed after it: on an early return TIFFClose may still
  // write through the sink.
  TTiffSink sink{out, {}, false};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, ErrorHandler, &sink);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, WarningHandler, &sink);
  // Files beyond 4 GB need the 64-bit variant.
  const bool big = static_cast<double>(rows.RowBytes()) * image.Height() > 3.9e9;
  // The size test uses uncompressed bytes, in double to avoid integer overflow: 40000 x 40000
  // pixels of 8-bit RGB are 4.8e9 bytes and select "w8".
  std::unique_ptr<TIFF, TTiffCloser> tif(TIFFClientOpenExt("image", big ? "w8" : "w", &sink, ReadProc, WriteProc,
                                                           SeekProc, CloseProc, SizeProc, MapProc, UnmapProc, opts));
  TIFFOpenOptionsFree(opts);
  // A stream failure outranks libtiff's message, which is often just its consequence; the given
  // text is the last resort.
  auto fail = [&](const char* what) {
    error = sink.StreamFailed ? "write error" : !sink.Error.empty() ? sink.Error : what;
    return false;
  };
  if (!tif) return fail("cannot create the TIFF encoder");
  TIFF* t = tif.get();
  uint16_t compression = COMPRESSION_NONE;
  if (options.TiffCompression == TLuTiffCompression::LZW) compression = COMPRESSION_LZW;
  if (options.TiffCompression == TLuTiffCompression::Deflate) compression = COMPRESSION_ADOBE_DEFLATE;
  bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.Width())) &&
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.Height())) &&
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(layout.Bits)) &&
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(layout.Samples)) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, static_cast<uint16_t>(layout.Photometric)) &&
            TIFFSetField(t, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG)) &&
            TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(ORIENTATION_TOPLEFT)) &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  // The horizontal predictor works on whole-byte samples, so 1-bit gray goes without. Its tag
  // belongs to the LZW and Deflate codecs and is accepted only once the compression is set.
  const bool predicted = compression != COMPRESSION_NONE && layout.Bits >= 8;
  if (ok && predicted) ok = TIFFSetField(t, TIFFTAG_PREDICTOR, static_cast<uint16_t>(PREDICTOR_HORIZONTAL));
  if (ok && alpha) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(1), &extra);
  }
  if (ok && meta.DpiX > 0 && meta.DpiY > 0)
    ok = TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(meta.DpiX)) &&
         TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(meta.DpiY)) &&
         TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, static_cast<uint16_t>(RESUNIT_INCH));
  if (ok && meta.Profile)
    ok = TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(meta.Profile->size()), meta.Profile->data());
  // Comes last because libtiff derives the default strip height from the row size, which depends
  // on the width, depth and sample count set above.
  if (ok) ok = TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  if (!ok) return fail("cannot describe the image to libtiff");
  // libtiff may change the bytes it is handed (the predictor works in place): give it a copy of
  // direct rows.
  std::vector<uint8_t> copy(rows.Direct() && predicted ? rows.RowBytes() : 0);
  for (int y = 0; y < image.Height(); ++y) {
    uint8_t* r = const_cast<uint8_t*>(rows.Row(y));
    // The copy is empty when rows are converted ones or no predictor runs; then the row goes to
    // libtiff as it is.
    if (!copy.empty()) r = static_cast<uint8_t*>(std::memcpy(copy.data(), r, copy.size()));
    if (TIFFWriteScanline(t, r, static_cast<uint32_t>(y), 0) < 0) return fail("TIFF encoding failed");
  }
  if (!TIFFWriteDirectory(t)) return fail("TIFF encoding failed");
  // Closed by hand instead of at scope exit, because closing can still write and TIFFClose returns
  // nothing: the sink's flag is the only sign of a failure there.
  TIFF* raw = tif.release();
  TIFFClose(raw);
  if (sink.StreamFailed) return fail("write error");
  return true;
}

}  // namespace lumora
