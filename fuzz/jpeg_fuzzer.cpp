// libFuzzer target for the JPEG reader: decodes the input in true colour and native formats,
// at full and reduced scale, with the EXIF orientation applied.
#include <cstddef>
#include <cstdint>

#include "io/jpeg/LuJpegReader.h"

using namespace lumora;

namespace {

// Declared sizes beyond this are valid but only exercise the allocator.
bool TooLarge(const uint8_t* data, size_t size)
{
  for (size_t i = 0; i + 9 < size; ++i) {
    const uint8_t m = data[i + 1];
    if (data[i] == 0xFF && m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      const uint32_t h = uint32_t(data[i + 5]) << 8 | data[i + 6], w = uint32_t(data[i + 7]) << 8 | data[i + 8];
      if (uint64_t(w) * h > (uint64_t(1) << 22)) return true;
    }
  }
  return false;
}

void Run(const uint8_t* data, size_t size, bool native, int scale)
{
  TLuMemoryStream stream(data, int64_t(size));
  TLuBitmap bitmap;
  TIOParams params;
  TLuJpegParams jpeg;
  params.NativePixelFormat = native;
  params.EnableAdjustOrientation = true;
  jpeg.JPEG_Scale = scale;
  TProgressRec progress;
  DecodeJpeg(stream, bitmap, params, jpeg, progress);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (TooLarge(data, size)) return 0;
  Run(data, size, false, 1);
  Run(data, size, true, 3);
  return 0;
}
