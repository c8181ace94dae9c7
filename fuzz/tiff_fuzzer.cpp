// libFuzzer target for the TIFF reader: reads the parameters of the first directories, decodes
// them in true colour and in the native formats, reads a single tile, and runs content detection.
#include <cstddef>
#include <cstdint>

#include "io/LuFileFormats.h"
#include "io/tiff/LuTiffReader.h"

using namespace lumora;

namespace {

// Images beyond this are valid but only exercise the allocator; they are skipped so that the
// fuzzer's memory limit is not what it finds.
constexpr int64_t kPixelLimit = int64_t(1) << 22;

bool Decode(const uint8_t* data, size_t size, int directory, bool native, int tile, bool infoOnly)
{
  TLuMemoryStream stream(data, int64_t(size));
  TLuBitmap bitmap;
  TIOParams params;
  params.NativePixelFormat = native;
  params.EnableAdjustOrientation = true;
  params.SetImageIndex(directory);
  params.TIFF_TileToRead = tile;
  TProgressRec progress;
  TLuTiffReadOptions options;
  options.InfoOnly = infoOnly;
  int count = 0;
  DecodeTiff(stream, bitmap, count, progress, params, options);
  return !progress.Aborted() && int64_t(params.Width) * params.Height <= kPixelLimit &&
         int64_t(params.Width) <= kPixelLimit && int64_t(params.Height) <= kPixelLimit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  for (int directory : {0, 1}) {
    if (!Decode(data, size, directory, false, -1, true)) continue;
    Decode(data, size, directory, false, -1, false);
    Decode(data, size, directory, true, -1, false);
    if (directory == 0 && Decode(data, size, 0, false, 1, true)) Decode(data, size, 0, true, 1, false);
  }
  TLuMemoryStream stream(data, int64_t(size));
  TLuFormatCheckStream window(stream, 64);
  DetectStreamFormat(window);
  return 0;
}
