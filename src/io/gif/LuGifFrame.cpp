// The GIF part of TLumoraIO's load frame: the reader composes the frame ImageIndex and the load
// succeeds only with a positive frame count.
#include "io/LumoraIO.h"
#include "io/gif/LuGifReader.h"

namespace lumora {

bool TLumoraIO::LoadGifFile(const std::string& fileName) { return LoadFileFrame(fileName, &TLumoraIO::LoadGifStream); }

bool TLumoraIO::LoadGifStream(TLuStream* stream)
{
  return LoadStreamFrame(stream, luftGIF, [this](TLuStream& s, TLuBitmap& target, TProgressRec& progress) {
    if (ComposeGifFrames(s, target, progress, fParams) <= 0) progress.Abort();
    if (fParams.GIF_SingleFrame && !progress.Aborted()) {
      const int left = fParams.GIF_FrameLeft, top = fParams.GIF_FrameTop;
      ToView([this, left, top] {
        if (fView) fView->IOSetCurrentLayerPosition(left, top);
      });
    }
  });
}

}  // namespace lumora
