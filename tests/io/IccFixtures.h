// Colour-profile fixtures made with LittleCMS: RGB profiles from primaries (Display P3, Adobe
// RGB), a bare profile header with filler bytes that must travel unchanged, a small CMYK profile
// sampled from a formula, conversions of test pixels, a photo-like
// test picture, and the APP2 markers that carry a profile in a JPEG file.
#pragma once

#include <lcms2.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "io/JpegTestUtil.h"
#include "io/PngTestUtil.h"

namespace icctest {

// A header that libpng accepts for RGB images (size, class, colour space, PCS, magic, D50
// illuminant, empty tag table) followed by filler bytes.
inline std::vector<uint8_t> IccProfile(size_t size)
{
  std::vector<uint8_t> p(size, 0);
  for (size_t i = 132; i < size; ++i) p[i] = uint8_t(i * 7);
  p[0] = uint8_t(size >> 24);
  p[1] = uint8_t(size >> 16);
  p[2] = uint8_t(size >> 8);
  p[3] = uint8_t(size);
  std::memcpy(&p[12], "mntrRGB XYZ ", 12);
  std::memcpy(&p[36], "acsp", 4);
  const uint8_t d50[12] = {0, 0, 0xF6, 0xD6, 0, 1, 0, 0, 0, 0, 0xD3, 0x2D};  // PCS illuminant
  std::memcpy(&p[68], d50, 12);
  return p;
}

inline std::vector<uint8_t> Save(cmsHPROFILE p)
{
  cmsUInt32Number size = 0;
  std::vector<uint8_t> out;
  if (cmsSaveProfileToMem(p, nullptr, &size) && size) {
    out.resize(size);
    cmsSaveProfileToMem(p, out.data(), &size);
  }
  cmsCloseProfile(p);
  return out;
}

inline void Describe(cmsHPROFILE p, const char* text)
{
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", text);
  cmsWriteTag(p, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
}

// An RGB display profile with D65 white, the given primaries (x, y of red, green, blue) and
// one tone curve for all channels.
inline std::vector<uint8_t> RgbProfile(const double (&xy)[6], cmsToneCurve* curve, const char* name)
{
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{xy[0], xy[1], 1.0}, {xy[2], xy[3], 1.0}, {xy[4], xy[5], 1.0}};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  Describe(p, name);
  return Save(p);
}

inline std::vector<uint8_t> DisplayP3()
{
  // The sRGB tone curve: gamma 2.4 with the linear toe.
  const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  return RgbProfile({0.680, 0.320, 0.265, 0.690, 0.150, 0.060}, cmsBuildParametricToneCurve(nullptr, 4, srgb),
                    "Display P3");
}

inline std::vector<uint8_t> AdobeRgb()
{
  return RgbProfile({0.64, 0.33, 0.21, 0.71, 0.15, 0.06}, cmsBuildGamma(nullptr, 563.0 / 256.0), "Adobe RGB (1998)");
}

inline std::vector<uint8_t> SRgb()
{
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  return Save(p);
}

// A CMYK output profile whose device-to-Lab table follows a simple ink model (with some dot
// gain, so that it differs from the plain CMYK formulas). It has no Lab-to-device table: it
// serves as an embedded input profile only.
inline cmsInt32Number CmykSampler(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo)
{
  double rgb[3];
  const double k = std::pow(in[3] / 65535.0, 0.8);
  for (int c = 0; c < 3; ++c) rgb[c] = (1 - std::pow(in[c] / 65535.0, 0.8)) * (1 - k);
  cmsCIELab lab;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), rgb, &lab, 1);
  cmsFloat2LabEncoded(out, &lab);
  return TRUE;
}

inline std::vector<uint8_t> CmykProfile()
{
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 4.3);
  cmsSetDeviceClass(p, cmsSigOutputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 9, 4, 3, nullptr);
  cmsStageSampleCLut16bit(clut, CmykSampler, toLab, 0);
  // The table type needs curves around the grid: identities here.
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(lut, cmsAT_END, clut);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(p, cmsSigAToB0Tag, lut);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());
  Describe(p, "Test CMYK");
  cmsPipelineFree(lut);
  cmsDeleteTransform(toLab);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return Save(p);
}

// Converts pixels (Format on both sides) from one profile to another.
inline std::vector<uint8_t> Convert(const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& from,
                                    const std::vector<uint8_t>& to, cmsUInt32Number format = TYPE_BGR_8,
                                    cmsUInt32Number outFormat = 0, cmsUInt32Number flags = 0)
{
  if (!outFormat) outFormat = format;
  cmsHPROFILE a = cmsOpenProfileFromMem(from.data(), cmsUInt32Number(from.size()));
  cmsHPROFILE b = cmsOpenProfileFromMem(to.data(), cmsUInt32Number(to.size()));
  cmsHTRANSFORM t = cmsCreateTransform(a, format, b, outFormat, INTENT_RELATIVE_COLORIMETRIC, flags);
  const size_t inBytes = T_CHANNELS(format) + T_EXTRA(format), outBytes = T_CHANNELS(outFormat) + T_EXTRA(outFormat);
  const size_t count = pixels.size() / inBytes;
  std::vector<uint8_t> out(count * outBytes);
  if (t) cmsDoTransform(t, pixels.data(), out.data(), cmsUInt32Number(count));
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(a);
  cmsCloseProfile(b);
  return out;
}

// A photo-like picture as blue-green-red bytes: a sky gradient, skin and foliage tones,
// saturated patches and fine texture, so that every region of the gamut that photos use is met.
inline std::vector<uint8_t> Photo(int w, int h)
{
  std::vector<uint8_t> px(size_t(w) * h * 3);
  auto clamp = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double u = double(x) / std::max(1, w - 1), v = double(y) / std::max(1, h - 1);
      const double texture = 12 * std::sin(x * 0.7) * std::cos(y * 0.45);
      double r, g, b;
      if (v < 0.35) {  // sky
        r = 70 + 90 * v + 40 * u;
        g = 130 + 100 * v;
        b = 230 - 40 * v;
      } else if (v < 0.65) {  // skin and saturated patches
        const int patch = std::min(7, int(u * 8));
        static const double colours[8][3] = {{224, 172, 138}, {198, 134, 100}, {225, 35, 30},  {70, 180, 80},
                                             {35, 60, 210},   {245, 215, 40},  {30, 180, 200}, {200, 40, 160}};
        r = colours[patch][0];
        g = colours[patch][1];
        b = colours[patch][2];
      } else {  // foliage and shadow
        r = 40 + 60 * u + texture;
        g = 90 + 80 * (1 - u) * (1.2 - v) + texture;
        b = 30 + 20 * u + texture;
      }
      uint8_t* p = &px[(size_t(y) * w + x) * 3];
      p[0] = clamp(b);
      p[1] = clamp(g);
      p[2] = clamp(r);
    }
  return px;
}

// The APP2 markers that carry Profile in a JPEG file (JPEG_APP0 + 2, "ICC_PROFILE" chunks).
inline std::vector<std::pair<int, std::vector<uint8_t>>> JpegIccMarkers(const std::vector<uint8_t>& profile)
{
  constexpr size_t kChunk = 65519;
  std::vector<std::pair<int, std::vector<uint8_t>>> markers;
  const size_t count = (profile.size() + kChunk - 1) / kChunk;
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> d(12);
    std::memcpy(d.data(), "ICC_PROFILE", 12);
    d.push_back(uint8_t(i + 1));
    d.push_back(uint8_t(count));
    const size_t at = i * kChunk;
    d.insert(d.end(), profile.begin() + long(at), profile.begin() + long(std::min(profile.size(), at + kChunk)));
    markers.emplace_back(0xE2, std::move(d));
  }
  return markers;
}

// An 8-bit RGB PNG of blue-green-red pixels with Profile in its iCCP chunk (none when empty).
// The chunk is written by hand: libpng's encoder refuses damaged profiles, which the tests need.
inline std::vector<uint8_t> PngWithProfile(const std::vector<uint8_t>& bgr, int w, int h,
                                           const std::vector<uint8_t>& profile)
{
  pngtest::PngFixture s;
  s.width = w;
  s.height = h;
  for (size_t i = 0; i + 2 < bgr.size(); i += 3) s.samples.insert(s.samples.end(), {bgr[i + 2], bgr[i + 1], bgr[i]});
  std::vector<uint8_t> file = pngtest::EncodePng(s);
  if (profile.empty()) return file;
  uLongf packedSize = compressBound(uLong(profile.size()));
  std::vector<uint8_t> packed(packedSize);
  compress(packed.data(), &packedSize, profile.data(), uLong(profile.size()));
  std::vector<uint8_t> chunk = {0, 0, 0, 0, 'i', 'C', 'C', 'P', 't', 'e', 's', 't', 0, 0};
  chunk.insert(chunk.end(), packed.begin(), packed.begin() + long(packedSize));
  const uint32_t length = uint32_t(chunk.size() - 8);
  for (int k = 0; k < 4; ++k) chunk[size_t(k)] = uint8_t(length >> (24 - 8 * k));
  const uint32_t crc = uint32_t(crc32(0, chunk.data() + 4, uInt(chunk.size() - 4)));
  for (int k = 0; k < 4; ++k) chunk.push_back(uint8_t(crc >> (24 - 8 * k)));
  file.insert(file.begin() + 33, chunk.begin(), chunk.end());  // after the signature and IHDR
  return file;
}

// A JPEG of the samples (RGB triples or CMYK quadruples as stored) with Profile in APP2 markers.
inline std::vector<uint8_t> JpegWithProfile(const std::vector<uint8_t>& samples, int w, int h, J_COLOR_SPACE input,
                                            const std::vector<uint8_t>& profile, int quality = 100)
{
  jpegtest::JpegFixture s;
  s.width = w;
  s.height = h;
  s.input = input;
  // RGB is stored as RGB: without chroma subsampling flat colours come back to a step.
  s.file = input;
  s.quality = quality;
  s.samples = samples;
  if (!profile.empty()) s.markers = JpegIccMarkers(profile);
  return jpegtest::EncodeJpeg(s);
}

// Blue-green-red pixels to red-green-blue samples.
inline std::vector<uint8_t> ToRgb(std::vector<uint8_t> px)
{
  for (size_t i = 0; i + 2 < px.size(); i += 3) std::swap(px[i], px[i + 2]);
  return px;
}

}  // namespace icctest
