// The GIF reader: a frame decoder with its own LZW decompressor, and the compositor that plays
// an animation's frames onto the logical screen up to the frame asked for, so that the frame
// looks as it does when the animation is shown.
#pragma once

#include <memory>

#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "io/LuIOParams.h"
#include "io/LuStream.h"

namespace lumora {

struct TLuGifFrameOptions {
  // A frame with a transparent index comes back with an 8-bit mask here (0 where transparent)
  // unless IgnoreTransparency is set or no pixel is transparent; nullptr asks for none.
  std::unique_ptr<TLuMask>* AlphaMask = nullptr;
  bool IgnoreTransparency = false;
  bool SkipPixels = false;  // fill the parameters without decoding
};

// Decodes frame Params.GIF_ImageIndex of the GIF at the stream's position into Bitmap: lu1g for
// a black-then-white table, else lu8p with NativePixelFormat (the table as palette) or lu24RGB.
// Every image descriptor of the file is counted into ImageCount, and the GIF fields, ColorMap
// and BitsPerSample of Params describe the frame read. Failure (including a frame index the
// file does not have) sets the progress record's abort flag; the part decoded stays in Bitmap.
void DecodeGifFrame(TLuStream& stream, TLuBitmap& bitmap, int& imageCount, TProgressRec& progress, TIOParams& params,
                    const TLuGifFrameOptions& options = {});

// Loads frame Params.GIF_ImageIndex into Target. In an animation the frames from the first one
// up to it are drawn onto the logical screen, each after the disposal of the one before; the
// result is 24-bit with an alpha channel where the screen is transparent, converted to the
// richest format among the frames read, and Width/Height are the screen's size; an index past
// the last frame gives the last one. A file of one frame gives the frame alone, and so does
// GIF_SingleFrame (where the index must exist). The file is read once, whatever the index.
// Returns the file's frame count, or 0 when the load failed (abort flag set, what was composed
// stays in Target).
int ComposeGifFrames(TLuStream& stream, TLuBitmap& target, TProgressRec& progress, TIOParams& params);

}  // namespace lumora
