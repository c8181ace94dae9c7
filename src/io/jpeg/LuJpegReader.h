// The JPEG reader: finds the JPEG data, gathers its metadata (APP and comment markers, EXIF, XMP,
// IPTC, the ICC profile split over APP2 markers, the JFIF density), decodes with libjpeg-turbo
// in the output colour space, scale and DCT method the parameters ask for, converts CMYK, and
// turns the image upright by its EXIF orientation.
//
// Files of more than 8 bits per sample and lossless files need a codec with the
// precision-specific row readers; this build has them when LUMORA_JPEG_EXTENDED is defined
// (found at configure time). Without them such files fail cleanly.
#pragma once

#include <cstdint>

#include "image/LuBitmap.h"
#include "io/LuIOParams.h"
#include "io/LuStream.h"
#include "io/jpeg/LuJpegParams.h"

namespace lumora {

// How a caller wants the data delivered. A load uses the defaults with ColorManage on
// (HeaderOnly for a preview); the TIFF reader decodes JPEG-compressed strips with its own
// choices.
struct TLuJpegReadOptions {
  int RowLimit = -1;            // rows to decode, -1 for all
  bool ReadMetadata = true;     // EXIF, IPTC, XMP and the marker list
  bool AssembleProfile = true;  // join the ICC profile of the APP2 markers
  bool InvertCMYK = false;      // the file stores CMYK uninverted
  bool RawColorSpace = false;   // deliver YCbCr as stored, unconverted
  bool HeaderOnly = false;      // fill the parameters, decode no pixels
  bool ColorManage = false;     // honour the embedded profile where colour management is on
  int MaxWidth = -1;            // a frame wider or taller than these (when positive) fails
  int MaxHeight = -1;           //   before anything is decoded
};

// Decodes the JPEG found at the stream's position (or up to 149 bytes later) into Bitmap and
// fills the common fields of Params and the JPEG fields of Jpeg (the record's JPEG section).
// Failure sets the progress record's abort flag; the rows decoded before it stay. A stream that
// ends inside the image data still loads: the codec completes the missing rows and counts a
// warning.
void DecodeJpeg(TLuStream& stream, TLuBitmap& bitmap, TIOParams& params, TLuJpegParams& jpeg, TProgressRec& progress,
                const TLuJpegReadOptions& options = {});

// Offset of the first FF D8 FF sequence at the stream's position or up to 149 bytes after it,
// or -1. The position is kept.
int64_t LuFindJpegStart(TLuStream& stream);

// Whether the precision-specific decoding (12-bit, 16-bit, lossless) is built in.
bool LuJpegExtendedAvailable();

}  // namespace lumora
