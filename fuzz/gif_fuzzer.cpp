// libFuzzer target for the GIF reader: decodes the input's first frames alone and composed (true
// colour and native formats), counts its frames, and runs content detection on it.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "image/LuMask.h"
#include "io/LuFileFormats.h"
#include "io/gif/LuGifReader.h"

using namespace lumora;

namespace {

// Canvases beyond this (the widest and the tallest of the screen and every frame) are valid but
// only exercise the allocator; skip them so that the fuzzer's memory limit is not what it finds.
bool TooLarge(const uint8_t* data, size_t size)
{
  constexpr int64_t kLimit = int64_t(1) << 18;
  if (size < 13) return false;
  int64_t w = data[6] | data[7] << 8, h = data[8] | data[9] << 8;
  for (size_t i = 13; i + 9 < size; ++i) {
    if (data[i] != 0x2C) continue;
    w = std::max<int64_t>(w, data[i + 5] | data[i + 6] << 8);
    h = std::max<int64_t>(h, data[i + 7] | data[i + 8] << 8);
  }
  return w * h > kLimit;
}

void Run(const uint8_t* data, size_t size, int frame, bool native, bool single)
{
  TLuMemoryStream stream(data, int64_t(size));
  TLuBitmap bitmap;
  TIOParams params;
  params.NativePixelFormat = native;
  params.GIF_SingleFrame = single;
  params.SetImageIndex(frame);
  TProgressRec progress;
  ComposeGifFrames(stream, bitmap, progress, params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (TooLarge(data, size)) return 0;
  {
    TLuMemoryStream stream(data, int64_t(size));
    TLuBitmap bitmap;
    TIOParams params;
    TProgressRec progress;
    int count = 0;
    DecodeGifFrame(stream, bitmap, count, progress, params, {.SkipPixels = true});
  }
  for (int frame : {0, 1, 3}) {
    Run(data, size, frame, false, false);
    Run(data, size, frame, true, frame == 1);
  }
  TLuMemoryStream stream(data, int64_t(size));
  TLuFormatCheckStream window(stream, 64);
  DetectStreamFormat(window);
  return 0;
}
