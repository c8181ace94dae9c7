#include "io/jpeg/LuJpegFrame.h"

#include <cstring>

#include "common/LuMessages.h"
#include "io/jpeg/LuJpegReader.h"

namespace lumora {

namespace {

// The end of the data a stream header announces, or -1 when the stream has no header. A header
// whose length cannot be right raises "Read Error".
int64_t ConsumeStreamHeader(TLuStream& s)
{
  const int64_t start = s.Position();
  uint8_t h[LuJpegStreamHeaderSize];
  if (!s.ReadExact(h, sizeof h) || std::memcmp(h, "JFIF\0", 5) != 0) {
    s.Seek(start, luSeekBegin);
    return -1;
  }
  const int32_t length =
      static_cast<int32_t>(uint32_t(h[8]) | uint32_t(h[9]) << 8 | uint32_t(h[10]) << 16 | uint32_t(h[11]) << 24);
  if (length < 0 || length > s.Remaining()) LuRaiseError(luerrRead);
  return s.Position() + length;
}

}  // namespace

void LuLoadJpeg(TLumoraIO& io, TLuStream& stream, TLuBitmap& target, TProgressRec& progress)
{
  const int64_t end = io.StreamHeaders ? ConsumeStreamHeader(stream) : -1;
  TLuJpegReadOptions options;
  options.ColorManage = true;
  DecodeJpeg(stream, target, io.Params(), io.Params(), progress, options);
  if (end >= 0) stream.Seek(end, luSeekBegin);
}

}  // namespace lumora
