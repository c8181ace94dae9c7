// Colour-managed decoding: what the readers do with a file's embedded colour profile. While
// embedded profiles are honoured (the EnableCMS setting) and an engine is registered, the
// pixels are converted from the profile to sRGB and the image carries an sRGB profile; a
// profile the engine cannot use is dropped and the pixels stay as stored. Otherwise the
// profile is only attached to the image, as found.
#pragma once

#include <cstdint>
#include <memory>

#include "image/LuBitmap.h"
#include "image/LuColorEngine.h"
#include "io/LuIOParams.h"

namespace lumora {

class TLuInputProfile {
public:
  // Prepares the conversion of pixels of Kind with the input profile of Params. Allowed false
  // (a pixel format that is not converted) only attaches the profile at the end.
  TLuInputProfile(TIOParams& params, TLuProfileData kind, bool allowed = true);

  // Whether the pixels are to go through Convert.
  bool Active() const { return fTransform != nullptr; }
  // Count pixels of the kind to sRGB blue-green-red bytes; Src may be Dst for BGR8 data.
  void Convert(const uint8_t* src, uint8_t* dst, int count) const { fTransform->ToSRGB(src, dst, count); }
  // Converts an lu24RGB bitmap in place, in parallel bands where its rows allow it.
  void ConvertBitmap(TLuBitmap& bitmap) const;
  // The profile step that ends a load; Converted: the pixels went through Convert.
  void Finish(TLuBitmap& bitmap, bool converted);

private:
  TIOParams& fParams;
  std::shared_ptr<const TLuProfileTransform> fTransform;
  bool fUnusable = false;
};

// The whole profile step for a reader that converts after decoding: an lu24RGB Bitmap is
// converted when Allowed and the profile usable, then the step ends as Finish says. A grey
// profile converts only grey pixels: Grey (the file stores grey samples) or colour samples that
// all hold equal channels.
void LuApplyInputProfile(TLuBitmap& bitmap, TIOParams& params, bool allowed, bool grey);

}  // namespace lumora
