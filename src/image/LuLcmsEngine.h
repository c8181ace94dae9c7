// The colour-management engine built on LittleCMS 2. sRGB is made by the library itself; the
// CMYK profile is the default one of the free ICC profiles installed on the system (found at
// run time), or one the caller hands in. Transforms from embedded profiles to sRGB are built on
// first use and cached per profile.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/LuColorEngine.h"

namespace lumora {

// Largest profile the engine reads: real profiles stay far below it; a bigger one is damage.
constexpr size_t LuMaxProfileBytes = size_t(16) << 20;

class TLuLcmsEngine : public TLuColorEngine {
public:
  // CMYKProfile: the CMYK profile for the CMYK conversions; empty to use the default one found
  // on the system (without it Initialize fails and the plain formulas apply).
  explicit TLuLcmsEngine(std::vector<uint8_t> cmykProfile = {});
  ~TLuLcmsEngine() override;
  TLuLcmsEngine(const TLuLcmsEngine&) = delete;
  TLuLcmsEngine& operator=(const TLuLcmsEngine&) = delete;

  bool Initialize() override;
  void CMYKToRGB16(const uint16_t* cmyk, uint16_t* rgb, int count) override;
  void RGBToCMYK16(const uint16_t* rgb, uint16_t* cmyk, int count) override;
  std::shared_ptr<const TLuProfileTransform> InputTransform(const std::vector<uint8_t>& profile,
                                                            TLuProfileData kind) override;
  std::vector<uint8_t> OutputProfile() override;
  std::string DescribeProfile(const std::vector<uint8_t>& profile) override;

  // Transforms built from embedded profiles so far (usable or not) and kept for reuse.
  size_t CachedTransforms() const;

private:
  struct TImpl;
  std::unique_ptr<TImpl> fImpl;
};

// The files searched for the default CMYK profile, in order.
const std::vector<std::string>& LuDefaultCMYKProfilePaths();

// The bytes of the first default CMYK profile found; empty when there is none.
std::vector<uint8_t> LuReadDefaultCMYKProfile();

// Installs a TLuLcmsEngine with the default CMYK profile as the process-wide engine.
void LuRegisterLcmsEngine();

}  // namespace lumora
