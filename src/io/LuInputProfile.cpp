#include "io/LuInputProfile.h"

#include "common/LuParallel.h"

namespace lumora {

TLuInputProfile::TLuInputProfile(TIOParams& params, TLuProfileData kind, bool allowed) : fParams(params)
{
  const TLuICC& icc = params.InputICCProfile;
  if (!allowed || icc.Data.empty() || icc.Applied) return;
  TLuColorEngine* engine = LuInputProfileEngine();
  if (!engine) return;
  fTransform = engine->InputTransform(icc.Data, kind);
  fUnusable = !fTransform;
}

void TLuInputProfile::ConvertBitmap(TLuBitmap& bitmap) const
{
  if (!fTransform || bitmap.PixelFormat() != lu24RGB) return;
  const int w = bitmap.Width();
  LuParallelRows(bitmap.Height(), int64_t(w) * bitmap.Height(), bitmap.HasStableRows(), [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      uint8_t* row = bitmap.Scanline(y);
      fTransform->ToSRGB(row, row, w);
    }
  });
}

void TLuInputProfile::Finish(TLuBitmap& bitmap, bool converted)
{
  TLuICC& icc = fParams.InputICCProfile;
  if (icc.Data.empty()) {
    fParams.InputICCOutcome = luprNone;
    fParams.InputICCNote.clear();
    return;
  }
  TLuColorEngine* engine = LuRegisteredColorEngine();
  const std::string description = engine ? engine->DescribeProfile(icc.Data) : std::string();
  const std::string size = std::to_string(icc.Data.size()) + " bytes";
  if (converted && fTransform) {
    TLuICC srgb;
    srgb.Data = engine ? engine->OutputProfile() : std::vector<uint8_t>();
    bitmap.ColorProfile() = std::move(srgb);
    fParams.InputICCOutcome = luprConverted;
    fParams.InputICCNote = (description.empty() ? size : description) + ", converted to sRGB";
    icc.Clear();  // the pixels were converted through it
  } else if (fUnusable) {
    bitmap.ColorProfile().Clear();
    fParams.InputICCOutcome = luprDropped;
    fParams.InputICCNote =
        (description.empty() ? size + ", unreadable" : description + ", not usable for these pixels") +
        "; dropped, pixels as stored";
    icc.Clear();
  } else if (icc.IsValid()) {
    bitmap.ColorProfile() = icc;
    fParams.InputICCOutcome = luprAttached;
    fParams.InputICCNote = description.empty() ? size : description;
  } else {
    fParams.InputICCOutcome = luprDropped;  // too short to be a profile: never attached
    fParams.InputICCNote = size + ", too short for a profile; dropped";
  }
}

namespace {

// Whether every pixel of an lu24RGB bitmap has equal channels (stops at the first that has not).
bool NeutralPixels(TLuBitmap& bitmap)
{
  const int w = bitmap.Width();
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* p = bitmap.Scanline(y);
    for (int x = 0; x < w; ++x, p += 3)
      if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}

}  // namespace

void LuApplyInputProfile(TLuBitmap& bitmap, TIOParams& params, bool allowed, bool grey)
{
  allowed = allowed && bitmap.PixelFormat() == lu24RGB;
  // Colour samples that all hold grey are a grey image too: a grey profile describes them (files
  // saved from a grey image as RGB carry one).
  if (!grey && allowed && !params.InputICCProfile.Data.empty() && NeutralPixels(bitmap)) grey = true;
  TLuInputProfile profile(params, grey ? TLuProfileData::Gray8 : TLuProfileData::BGR8, allowed);
  profile.ConvertBitmap(bitmap);
  profile.Finish(bitmap, profile.Active());
}

}  // namespace lumora
