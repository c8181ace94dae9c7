// The TIFF load frame of TLumoraIO: the optional stream header, the buffered stream, and the
// reader's failures turned into a failed load.
#include <cstring>

#include "common/LuMessages.h"
#include "io/LuInputProfile.h"
#include "io/LumoraIO.h"
#include "io/LuBufferedReadStream.h"
#include "io/tiff/LuTiffReader.h"

namespace lumora {

bool TLumoraIO::LoadTiffFile(const std::string& fileName) { return LoadFileFrame(fileName, &TLumoraIO::LoadTiffStream); }

bool TLumoraIO::LoadTiffStream(TLuStream* stream)
{
  return LoadStreamFrame(stream, luftTIFF, [this](TLuStream& s, TLuBitmap& target, TProgressRec& progress) {
    // A stream written with stream headers carries "TIFF\0", three bytes, and the data length.
    int64_t end = -1;
    TLuTiffReadOptions options;
    if (StreamHeaders) {
      const int64_t start = s.Position();
      uint8_t h[12];
      if (s.ReadExact(h, sizeof h) && std::memcmp(h, "TIFF\0", 5) == 0) {
        const int64_t length = int64_t(uint32_t(h[8]) | uint32_t(h[9]) << 8 | uint32_t(h[10]) << 16 | uint32_t(h[11]) << 24);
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
      // The buffer gives its read position back to the stream when it goes.
      TLuBufferedReadStream buffered(s, 8192);
      int count = 0;
      DecodeTiff(buffered, target, count, progress, fParams, options);
    } catch (const ELuException&) {
      progress.Abort();
    }
    if (!progress.Aborted()) LuApplyInputProfile(target, fParams);
    if (fParams.TIFF_CompressionKind == lutcUnknown) progress.Abort();
    if (end >= 0) s.Seek(end, luSeekBegin);
  });
}

}  // namespace lumora
