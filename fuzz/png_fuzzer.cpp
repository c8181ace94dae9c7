// libFuzzer target for the PNG reader: decodes the input in true colour and native formats and
// as a preview.
#include <cstddef>
#include <cstdint>

#include "io/png/LuPngReader.h"

using namespace lumora;

namespace {

// Declared sizes beyond this are valid but only exercise the allocator.
bool TooLarge(const uint8_t* data, size_t size)
{
  if (size < 24) return false;
  auto be32 = [&](size_t o) {
    return uint32_t(data[o]) << 24 | uint32_t(data[o + 1]) << 16 | uint32_t(data[o + 2]) << 8 | data[o + 3];
  };
  return uint64_t(be32(16)) * be32(20) > (uint64_t(1) << 22);
}

void Run(const uint8_t* data, size_t size, bool native, bool preview)
{
  TLuMemoryStream stream(data, int64_t(size));
  TLuBitmap bitmap;
  TIOParams params;
  TLuPngParams png;
  params.NativePixelFormat = native;
  TProgressRec progress;
  DecodePng(stream, bitmap, params, png, preview, progress);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (TooLarge(data, size)) return 0;
  Run(data, size, false, false);
  Run(data, size, true, false);
  Run(data, size, false, true);
  return 0;
}
