#include "io/tiff/LuTiffFrame.h"

#include <cstring>
#include <typeinfo>

#include "common/LuMessages.h"
#include "io/LuBufferedReadStream.h"
#include "io/LuInputProfile.h"
#include "io/tiff/LuTiffReader.h"

namespace lumora {

void LuLoadTiff(TLumoraIO& io, TLuStream& s, TLuBitmap& target, TProgressRec& progress)
{
  TIOParams& params = io.Params();
  // A stream written with stream headers carries "TIFF\0", three bytes, and the data length.
  int64_t end = -1;
  TLuTiffReadOptions options;
  if (io.StreamHeaders) {
    const int64_t start = s.Position();
    uint8_t h[12];
    if (s.ReadExact(h, sizeof h) && std::memcmp(h, "TIFF\0", 5) == 0) {
      const int64_t length =
          int64_t(uint32_t(h[8]) | uint32_t(h[9]) << 8 | uint32_t(h[10]) << 16 | uint32_t(h[11]) << 24);
      if (length > s.Remaining()) LuRaiseError(luerrRead);
      end = s.Position() + length;
      // Offsets in such a stream count from its start, the header included.
      options.PositionIsBase = false;
    } else {
      s.Seek(start, luSeekBegin);
    }
  }
  // Damage the reader meets as an exception is a failed load like any other.
  try {
    // The buffer gives its read position back to the stream when it goes. A plain memory stream
    // is read directly: the reader then takes its strips in place.
    int count = 0;
    if (typeid(s) == typeid(TLuMemoryStream)) {
      DecodeTiff(s, target, count, progress, params, options);
    } else {
      TLuBufferedReadStream buffered(s, 8192);
      DecodeTiff(buffered, target, count, progress, params, options);
    }
  } catch (const ELuException&) {
    progress.Abort();
  }
  // Photometric 0 and 1 (white or black is zero) store grey samples.
  if (!progress.Aborted()) LuApplyInputProfile(target, params, true, params.TIFF_ColorModel <= 1);
  if (params.TIFF_CompressionKind == lutcUnknown) progress.Abort();
  if (end >= 0) s.Seek(end, luSeekBegin);
}

}  // namespace lumora
