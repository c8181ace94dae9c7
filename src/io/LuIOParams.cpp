/*
 * Starts parameter records from the shared defaults, keeps the resolution and frame index in step
 * with their copies in other sections, and clears metadata by part.
 */
#include "io/LuIOParams.h"

namespace lumora {

TIOParamDefaults& IOParamDefaults()
{
  static TIOParamDefaults defaults;
  return defaults;
}

TIOParams::TIOParams()
{
  const auto& d = IOParamDefaults();
  fDpiX = d.DefaultDpiX;
  fDpiY = d.DefaultDpiY;
  EnableAdjustOrientation = d.EnableAdjustOrientation;
}

void TIOParams::SetResolution(double x, double y)
{
  const auto& d = IOParamDefaults();
  const bool newX = x != -1, newY = y != -1;
  // Values outside the integer range (or NaN) count as unusable, like values below 2.
  auto rounded = [](double v) { return (v > -2147483648.0 && v < 2147483647.0) ? static_cast<int>(LuRound(v)) : 0; };
  // The default replaces unusable values only after rounding, so 1.6 becomes 2 and is kept, while
  // 1.4 becomes 1 and gives the default.
  if (newX) fDpiX = rounded(x);
  if (newY) fDpiY = rounded(y);
  if (fDpiX < 2) fDpiX = d.DefaultDpiX;
  if (fDpiY < 2) fDpiY = d.DefaultDpiY;
  // Runs after the defaults are applied: SetDpiX(0) with a default of 300 stores 300 here too. Y
  // keeps its camera value if that is positive.
  if (newX || EXIF.XResolution <= 0) EXIF.XResolution = fDpiX;
  if (newY || EXIF.YResolution <= 0) EXIF.YResolution = fDpiY;
}

void TIOParams::SetImageIndex(int value)
{
  fImageIndex = value;
  TIFF_ImageIndex = value;
  GIF_ImageIndex = value;
}

void TIOParams::ClearMetadata(int mask)
{
  if (mask == 0) mask = lumdAll;
  if (mask & lumdAnnotations) ImagingAnnotations.clear();
  if (mask & lumdDicom) {
    DICOM_Tags.clear();
    DICOM_RescaleSlope = 1.0;
    DICOM_RescaleIntercept = 0.0;
  }
  if (mask & lumdExif) EXIF = TLuExifData{};
  if (mask & lumdColorProfile) {
    InputICCProfile.Clear();
    InputICCOutcome = luprNone;
    InputICCNote.clear();
  }
  if (mask & lumdIptc) IPTC_Info.clear();
  if (mask & lumdJpegMarkers) JPEG_MarkerList.clear();
  if (mask & lumdXmp) XMP_Info.clear();
  if (mask & lumdText) {
    TextFields.clear();
    GIF_CommentTexts.clear();
  }
  if (mask & lumdRawData) EmbeddedRawData.clear();
}

}  // namespace lumora
