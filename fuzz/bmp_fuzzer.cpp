// libFuzzer target for the BMP reader: decodes the input as a file (true colour and native
// formats) and as a header-less bitmap, and runs content detection on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/LuMask.h"
#include "io/bmp/LuBmpReader.h"
#include "io/LuFileFormats.h"

using namespace lumora;

namespace {

// Declared sizes beyond this are valid but only exercise the allocator; skip them so that the
// fuzzer's memory limit is not what it finds.
bool TooLarge(const uint8_t* data, size_t size)
{
  auto u32 = [&](size_t o) {
    return uint32_t(data[o]) | uint32_t(data[o + 1]) << 8 | uint32_t(data[o + 2]) << 16 | uint32_t(data[o + 3]) << 24;
  };
  if (size < 26) return false;
  int64_t w, h;
  if (u32(14) == 12) {
    w = data[18] | data[19] << 8;
    h = data[20] | data[21] << 8;
  } else {
    w = int32_t(u32(18));
    h = int32_t(u32(22));
  }
  return std::llabs(w) * std::llabs(h) > (int64_t(1) << 24);
}

void Run(const uint8_t* data, size_t size, bool native, bool noFileHeader)
{
  TLuMemoryStream stream(data, int64_t(size));
  TLuBitmap bitmap;
  TIOParams params;
  params.NativePixelFormat = native;
  TProgressRec progress;
  std::unique_ptr<TLuMask> mask;
  DecodeBmp(stream, bitmap, progress, params, {.AlphaMask = &mask, .NoFileHeader = noFileHeader});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (TooLarge(data, size)) return 0;
  Run(data, size, false, false);
  Run(data, size, true, false);
  if (size > 14) Run(data + 14, size - 14, false, true);
  TLuMemoryStream stream(data, int64_t(size));
  TLuFormatCheckStream window(stream, 64);
  DetectStreamFormat(window);
  return 0;
}
