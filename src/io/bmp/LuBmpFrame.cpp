/*
 * Runs the BMP decoder with a slot for a mask and, when one comes back, copies it into the image's
 * alpha channel and sets BMP_KeepFileAlpha.
 */
#include "io/bmp/LuBmpFrame.h"

#include <cstring>

#include "image/LuMask.h"
#include "io/bmp/LuBmpReader.h"

namespace lumora {

namespace {

// Copies an 8-bit mask into the bitmap's alpha channel.
void ApplyAlphaMask(TLuBitmap& target, const TLuMask& mask)
{
  // The row copies below take the target's width in bytes, so the mask must match in size and
  // depth.
  if (target.IsEmpty() || mask.Width() != target.Width() || mask.Height() != target.Height() ||
      mask.BitsPerPixel() != 8)
    return;
  TLuBitmap* alpha = target.AlphaChannel();
  for (int y = 0; y < target.Height(); ++y)
    std::memcpy(alpha->Scanline(y), mask.Scanline(y), static_cast<size_t>(target.Width()));
  alpha->SetFull(false);
  target.SetFull(false);
}

}  // namespace

void LuLoadBmp(TLumoraIO& io, TLuStream& stream, TLuBitmap& target, TProgressRec& progress)
{
  TIOParams& params = io.Params();
  params.BMP_KeepFileAlpha = false;
  std::unique_ptr<TLuMask> mask;
  DecodeBmp(stream, target, progress, params, {.AlphaMask = &mask});
  if (mask) {
    ApplyAlphaMask(target, *mask);
    params.BMP_KeepFileAlpha = true;
  }
}

}  // namespace lumora
