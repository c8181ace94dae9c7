// TIOParams, the parameter record a load fills (size, depth, resolution, frame, palette, the
// per-format sections and the metadata), and the progress record handed to every reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/LuCommon.h"
#include "image/LuBitmap.h"
#include "image/LuPixelTypes.h"
#include "io/jpeg/LuJpegParams.h"
#include "io/png/LuPngParams.h"
#include "io/tiff/LuTiffParams.h"

namespace lumora {

// Defaults that new parameter records start from.
struct TIOParamDefaults {
  int DefaultDpiX = 300;
  int DefaultDpiY = 300;
  bool EnableAdjustOrientation = true;
};
TIOParamDefaults& IOParamDefaults();

// Parts of the metadata for ClearMetadata; 0 means all of them.
enum : int {
  lumdAnnotations = 1,
  lumdDicom = 2,
  lumdExif = 4,
  lumdColorProfile = 8,
  lumdIptc = 16,
  lumdJpegMarkers = 32,
  lumdXmp = 64,
  lumdText = 128,
  lumdRawData = 256,
  lumdAll = 511,
};

// Camera (EXIF) data a reader found.
struct TLuExifData {
  bool HasData = false;
  double XResolution = 0;
  double YResolution = 0;
  int Orientation = 0;
  std::vector<uint8_t> Raw;  // the EXIF block as stored
};

// What a load did with the file's colour profile.
enum TLuProfileOutcome : uint8_t {
  luprNone,       // the file has no profile
  luprAttached,   // the profile was attached to the image, the pixels are as stored
  luprConverted,  // the pixels were converted to sRGB; the image carries an sRGB profile
  luprDropped,    // colour management could not use the profile: pixels as stored, no profile
};

struct TLuJpegMarker {
  int Type = 0;
  std::vector<uint8_t> Data;
};

class TIOParams : public TLuBitmapParams, public TLuPngParams, public TLuJpegParams, public TLuTiffParams {
public:
  TIOParams();
  std::unique_ptr<TLuBitmapParams> Clone() const override { return std::make_unique<TIOParams>(*this); }

  // ---- common fields a load sets
  std::string FileName;  // UTF-8
  int FileType = 0;      // registry key of the format last loaded, 0 = none
  int Width = 0, Height = 0;
  int OriginalWidth = 0, OriginalHeight = 0;
  int BitsPerSample = 8;
  int SamplesPerPixel = 3;
  int ImageCount = 0;
  // Set by a reader that kept what it decoded of a damaged or cut file (the load may still
  // report success); cleared at the start of every load.
  bool LoadIncomplete = false;
  // Why the last load refused its image (size limit, storage, memory); empty otherwise.
  std::string LoadRefusal;
  bool NativePixelFormat = false;
  bool EnableAdjustOrientation = false;
  // Size at which vector formats are rendered.
  bool RequestedSizeEnabled = false;
  int RequestedWidth = 0, RequestedHeight = 0;
  // Palette of the file as blue-green-red triples (at most 256 kept).
  std::vector<TRGB> ColorMap;

  // Resolution; a value below 2 is replaced by the default.
  int DpiX() const { return fDpiX; }
  int DpiY() const { return fDpiY; }
  void SetDpiX(int value) { SetResolution(value, -1); }
  void SetDpiY(int value) { SetResolution(-1, value); }
  // -1 keeps a value; new values are rounded half to even. The camera-data resolution takes
  // the resulting value when a new one was given or when it is not positive.
  void SetResolution(double x, double y);

  // Frame to load from multi-frame files; setting it also sets the frame index of every
  // multi-frame format section.
  int ImageIndex() const { return fImageIndex; }
  void SetImageIndex(int value);

  // ---- BMP section
  int BMP_HeaderKind = 1;       // 2 core, 1 v3 (40), 4 (56), 3 (64), 5 v4 (108), 6 v5 (124), 0 other
  int BMP_CompressionKind = 0;  // 0 none or bit fields, 1 run-length
  bool BMP_KeepFileAlpha = false;

  // ---- GIF section (the frame to read is GIF_ImageIndex below)
  std::string GIF_Signature = "GIF89a";           // the first six bytes of the file
  int GIF_ScreenWidth = 0, GIF_ScreenHeight = 0;  // logical screen
  int GIF_AspectByte = 0;
  TRGB GIF_BackgroundColor{};               // global table entry of the background index
  int GIF_FrameLeft = 0, GIF_FrameTop = 0;  // frame position on the screen
  int GIF_FrameDelay = 0;                   // hundredths of a second
  bool GIF_HasTransparency = false;
  TRGB GIF_TransparentColor{};  // colour of the transparent index in the frame's table
  bool GIF_IsInterlaced = false;
  int GIF_Disposal = 2;  // 0 unspecified, 1 keep, 2 background, 3 previous
  std::vector<std::string> GIF_CommentTexts;
  bool GIF_SingleFrame = false;  // the frame alone instead of the composed screen

  // ---- frame index of the multi-frame sections
  int TIFF_ImageIndex = 0;
  int GIF_ImageIndex = 0;

  // ---- metadata, cleared by part before every load
  std::vector<uint8_t> ImagingAnnotations;
  std::vector<std::pair<uint32_t, std::string>> DICOM_Tags;
  double DICOM_RescaleSlope = 1.0;
  double DICOM_RescaleIntercept = 0.0;
  TLuExifData EXIF;
  TLuICC InputICCProfile;
  // What the load made of the file's profile, and a description of that profile (or why it
  // was dropped). After a conversion InputICCProfile is released: the image's own profile is
  // sRGB then.
  TLuProfileOutcome InputICCOutcome = luprNone;
  std::string InputICCNote;
  std::vector<uint8_t> IPTC_Info;
  std::vector<TLuJpegMarker> JPEG_MarkerList;
  std::string XMP_Info;
  // Text fields of any format (comments, titles, key-value texts): key, value.
  std::vector<std::pair<std::string, std::string>> TextFields;
  std::vector<uint8_t> EmbeddedRawData;

  // Clears the metadata parts named in Mask (lumd* bits); 0 clears all of them.
  void ClearMetadata(int mask = 0);

private:
  int fDpiX = 300, fDpiY = 300;
  int fImageIndex = 0;
};

// Largest image a reader accepts: a few header bytes must not be able to demand gigabytes of
// memory or temporary file. Every reader checks the size it is about to allocate against it.
constexpr int64_t LuMaxImageSide = int64_t(1) << 20;
constexpr int64_t LuMaxImagePixels = int64_t(1) << 28;
inline bool LuImageSizeAcceptable(int64_t width, int64_t height)
{
  return width >= 0 && height >= 0 && width <= LuMaxImageSide && height <= LuMaxImageSide &&
         width * height <= LuMaxImagePixels;
}

// The progress record a reader reports through: the handler and its sender, two counters a
// reader may use, and the load's abort flag. Readers call Report before each unit of work and
// stop when it returns false; they signal failure with Abort.
class TProgressRec {
public:
  TProgressRec() = default;
  TProgressRec(TLuProgressEvent handler, TLuObject* sender, std::atomic<bool>* aborting)
      : fOnProgress(std::move(handler)), Sender(sender), fAborting(aborting ? aborting : &fLocalAbort)
  {
  }
  TProgressRec(const TProgressRec&) = delete;
  TProgressRec& operator=(const TProgressRec&) = delete;

  // Passes Percent to the handler unless it equals the last one passed; false when the load
  // is to stop (its abort flag is set).
  bool Report(int percent)
  {
    if (percent != fLastPercent) {
      fLastPercent = percent;
      if (fOnProgress) fOnProgress(Sender, percent);
    }
    return !Aborted();
  }
  void Abort() { fAborting->store(true); }
  bool Aborted() const { return fAborting->load(); }

  TLuProgressEvent fOnProgress;
  TLuObject* Sender = nullptr;
  int64_t val = 0;
  int64_t tot = 0;
  double per1 = 0;

private:
  std::atomic<bool> fLocalAbort{false};
  std::atomic<bool>* fAborting = &fLocalAbort;
  int fLastPercent = -1;
};

}  // namespace lumora
