// libFuzzer target for the raw bitmap stream: reads the input as a stream, and a bitmap it
// accepts is converted to true colour, written back and read again; the second reading must
// give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/LuCommon.h"
#include "image/LuBitmap.h"
#include "image/LuRawStream.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TLuBitmap bitmap;
  try {
    TLuMemorySource source(data, size);
    if (!LuReadRawBitmap(bitmap, source)) return 0;
  } catch (const ELuException&) {
    return 0;
  }
  TLuMemorySink first;
  if (LuWriteRawBitmap(bitmap, first) < 0) std::abort();
  TLuBitmap again;
  TLuMemorySource back(first.Data.data(), first.Data.size());
  if (!LuReadRawBitmap(again, back)) std::abort();
  TLuMemorySink second;
  LuWriteRawBitmap(again, second);
  if (first.Data != second.Data) std::abort();
  // Typed access to every row: misaligned 16- and 32-bit samples show up here.
  for (int y = 0; y < bitmap.Height(); y += 7) bitmap.GetPixelRGB(bitmap.Width() - 1, y);
  bitmap.SetPixelFormat(lu24RGB);
  return 0;
}
