// libFuzzer target for format detection: the content tests of every registered format on the
// input as a whole stream and through the detection window, which must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "io/LuFileFormats.h"
#include "io/LuStream.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  TLuMemoryStream stream(data, int64_t(size));
  const int whole = DetectStreamFormat(stream);
  if (stream.Position() != 0) std::abort();  // detection keeps the position
  TLuMemoryStream source(data, int64_t(size));
  TLuFormatCheckStream window(source, TLuFormatCheckStream::DetectionWindow);
  const int windowed = DetectStreamFormat(window);
  if (size <= size_t(TLuFormatCheckStream::DetectionWindow) && whole != windowed) std::abort();
  // A small window, as for the open dialog's quick look.
  TLuMemoryStream again(data, int64_t(size));
  TLuFormatCheckStream small(again, 64);
  DetectStreamFormat(small);
  return 0;
}
