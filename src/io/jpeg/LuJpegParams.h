// The JPEG fields of the load parameters. The parameter record TIOParams carries them as its
// JPEG section; the header stands alone so that the record can include it.
#pragma once

namespace lumora {

struct TLuJpegParams {
  // Colour space of the file: 0 RGB, 1 grey, 2 YCbCr, 3 CMYK, 4 YCCK.
  int JPEG_FileColorModel = 2;
  bool JPEG_IsProgressive = false;
  // Scale denominator used: 1, 2, 4 or 8.
  int JPEG_AppliedScale = 1;
  // Codec warnings of the last load and the message code of the last one.
  int JPEG_WarningCount = 0;
  int JPEG_LastWarning = 0;
  // 0 accurate integer, 1 fast integer, 2 floating point.
  int JPEG_DCTMethod = 0;
  // 0 automatic (from the requested size), 1 full size, 2 half, 3 quarter, 4 eighth.
  int JPEG_Scale = 1;
  // Parse EXIF, IPTC and XMP out of the markers.
  bool JPEG_ReadMarkers = true;
};

}  // namespace lumora
