// libFuzzer target for the selection stream: the first byte picks the stream version (integer
// points, integer points without values, or doubles); a store it accepts is rendered into a
// small mask, moved, and written back, and reading that again must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/LuCommon.h"
#include "image/LuMask.h"
#include "io/LuStream.h"
#include "view/LuVectorizedSelection.h"

using namespace lumora;

namespace {

std::vector<uint8_t> Saved(const TLuVectorizedSelection& selection)
{
  TLuMemoryStream out;
  selection.SaveToStream(out);
  std::vector<uint8_t> bytes(static_cast<size_t>(out.Size()));
  out.Seek(0, luSeekBegin);
  out.Read(bytes.data(), out.Size());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1) return 0;
  static const int kVersions[] = {0, 13000, LuSelStreamVersion};
  const int version = kVersions[data[0] % 3];
  TLuVectorizedSelection selection;
  try {
    TLuMemoryStream stream(data + 1, int64_t(size - 1));
    selection.LoadFromStream(stream, version);
  } catch (const ELuException&) {
    return 0;
  }
  TLuMask mask;
  mask.Allocate(61, 47, true, 0, 8);
  selection.RenderToMask(mask, 255);
  selection.IsAxisRectangle();
  selection.PolygonCount();
  selection.HasSubtraction();

  const std::vector<uint8_t> first = Saved(selection);
  TLuVectorizedSelection again;
  TLuMemoryStream back(first);
  again.LoadFromStream(back, LuSelStreamVersion);
  if (Saved(again) != first) std::abort();

  selection.Translate(-3.5, 2.25, 61, 47);
  selection.RenderToMask(mask, 0);
  return 0;
}
