// libFuzzer target for the colour-management engine: the input is an embedded ICC profile,
// opened for RGB and CMYK pixels, described, and used to convert a few pixels.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/LuLcmsEngine.h"

using namespace lumora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  static TLuLcmsEngine engine;
  const std::vector<uint8_t> profile(data, data + size);
  (void)engine.DescribeProfile(profile);
  uint8_t pixels[4 * 64], out[3 * 64];
  for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = uint8_t(i * 37);
  if (auto t = engine.InputTransform(profile, TLuProfileData::BGR8)) t->ToSRGB(pixels, out, 64);
  if (auto t = engine.InputTransform(profile, TLuProfileData::CMYK8)) t->ToSRGB(pixels, out, 64);
  return 0;
}
