// The colour-management engine interface. Without a registered engine the plain CMYK formulas
// apply and embedded profiles are only carried along. A registered engine is used by the CMYK
// single-pixel and row helpers while the global ColorManagement setting is on, and by the
// readers to convert images with an embedded profile to sRGB while EnableCMS is on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumora {

// Pixel data an input profile is asked to convert to sRGB.
enum class TLuProfileData : uint8_t {
  BGR8,   // three bytes per pixel, blue, green, red (the lu24RGB layout) of a colour image: an
          // RGB profile converts them, a grey one cannot describe them
  Gray8,  // the same layout holding a grey image (equal channels): a grey profile reads the
          // first byte of each pixel, an RGB one the three equal channels
  CMYK8,  // four bytes per pixel, C, M, Y, K as stored (255 = no ink)
};

// A conversion from one embedded profile to sRGB.
class TLuProfileTransform {
public:
  virtual ~TLuProfileTransform() = default;
  // Converts Count pixels of the transform's data kind into sRGB blue-green-red bytes. Src and
  // Dst may be the same buffer for BGR8 data. May be called from several threads at once.
  virtual void ToSRGB(const uint8_t* src, uint8_t* dst, int count) const = 0;
};

class TLuColorEngine {
public:
  virtual ~TLuColorEngine() = default;

  // Prepares the profiles and transforms (a CMYK profile, sRGB, both directions). Called at most
  // once per registered engine, on first use; false means the engine is not usable and the
  // plain formulas apply.
  virtual bool Initialize() = 0;

  // 16-bit transforms over Count pixels. CMYK channels are ink amounts (0 = no ink,
  // 65535 = full ink), four words per pixel in C, M, Y, K order; RGB channels are three words
  // per pixel in R, G, B order. Both may be called from several threads at once.
  virtual void CMYKToRGB16(const uint16_t* cmyk, uint16_t* rgb, int count) = 0;
  virtual void RGBToCMYK16(const uint16_t* rgb, uint16_t* cmyk, int count) = 0;

  // A transform from the ICC profile Profile to sRGB for data of Kind; nullptr when the profile
  // cannot describe such data (damaged, of another colour space, or a class that converts no
  // device colours). Needs no Initialize and may be called from several threads at once.
  virtual std::shared_ptr<const TLuProfileTransform> InputTransform(const std::vector<uint8_t>& profile,
                                                                    TLuProfileData kind)
  {
    (void)profile;
    (void)kind;
    return nullptr;
  }
  // The ICC profile of the transforms' output (sRGB); empty when the engine has none.
  virtual std::vector<uint8_t> OutputProfile() { return {}; }
  // A short human-readable description of Profile ("Display P3, RGB display profile"); empty
  // when the profile cannot be read.
  virtual std::string DescribeProfile(const std::vector<uint8_t>& profile)
  {
    (void)profile;
    return {};
  }
};

// Installs the process-wide engine (nullptr removes it). An engine replaced while another thread
// is converting stays alive until the process ends, so a running conversion never sees it freed.
void LuRegisterColorEngine(std::unique_ptr<TLuColorEngine> engine);

// The engine to use now: registered, successfully initialised, and colour management switched
// on in the global settings; nullptr otherwise.
TLuColorEngine* LuActiveColorEngine();

// The registered engine, whether or not its CMYK part could be initialised; nullptr when none.
TLuColorEngine* LuRegisteredColorEngine();

// The engine for embedded profiles: registered, and EnableCMS switched on in the global
// settings; nullptr otherwise.
TLuColorEngine* LuInputProfileEngine();

}  // namespace lumora
