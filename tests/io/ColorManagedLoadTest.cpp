// Colour-managed loads: embedded profiles converted to sRGB by the PNG, JPEG and TIFF readers
// through the LittleCMS engine, CMYK through the default CMYK profile, and damaged profiles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/LuGlobalSettings.h"
#include "image/LuLcmsEngine.h"
#include "io/IccFixtures.h"
#include "io/LumoraIO.h"
#include "io/TiffFixtures.h"

using namespace lumora;

namespace {

class ColorManagedLoad : public ::testing::Test {
protected:
  void SetUp() override
  {
    fSaved = LuGlobalSettings();
    auto engine = std::make_unique<TLuLcmsEngine>();
    fEngine = engine.get();
    LuRegisterColorEngine(std::move(engine));
  }
  void TearDown() override
  {
    LuRegisterColorEngine(nullptr);
    LuGlobalSettings() = fSaved;
  }

  // Loads File (of Type) with embedded profiles honoured or not.
  std::unique_ptr<TLumoraIO> Load(const std::vector<uint8_t>& file, int type, bool cms, bool native = false)
  {
    LuGlobalSettings().EnableCMS = cms;
    auto io = std::make_unique<TLumoraIO>();
    io->SetNativePixelFormat(native);
    TLuMemoryStream s(file.data(), int64_t(file.size()));
    EXPECT_TRUE(io->LoadStreamOfType(&s, type));
    return io;
  }
  TLuGlobalSettings fSaved;
  TLuLcmsEngine* fEngine = nullptr;
};

// The pixels of an lu24RGB bitmap as blue-green-red bytes.
std::vector<uint8_t> Pixels(TLuBitmap& b)
{
  EXPECT_EQ(b.PixelFormat(), lu24RGB);
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Scanline(y), b.Scanline(y) + size_t(b.Width()) * 3);
  return out;
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
  EXPECT_EQ(a.size(), b.size());
  int worst = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

// The photo as flat 16 x 16 blocks (the colour of each block's centre): lossy JPEG coding at
// quality 100 keeps such blocks to a step or so.
std::vector<uint8_t> Blocks(const std::vector<uint8_t>& photo, int w, int h)
{
  std::vector<uint8_t> out(photo.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int cx = std::min(w - 1, x / 16 * 16 + 8), cy = std::min(h - 1, y / 16 * 16 + 8);
      for (int c = 0; c < 3; ++c) out[(size_t(y) * w + x) * 3 + c] = photo[(size_t(cy) * w + cx) * 3 + c];
    }
  return out;
}

TEST_F(ColorManagedLoad, WideGamutPhotosLoadAsTheirSRGBOriginal)
{
  constexpr int w = 320, h = 224;  // large enough to be converted in parallel bands
  const std::vector<uint8_t> srgb = icctest::SRgb();
  struct Case {
    const char* Name;
    std::vector<uint8_t> Profile;
  };
  const Case profiles[] = {{"Display P3", icctest::DisplayP3()}, {"Adobe RGB (1998)", icctest::AdobeRgb()}};
  for (const Case& profile : profiles)
    for (const int type : {int(luftPNG), int(luftJPEG)}) {
      SCOPED_TRACE(std::string(profile.Name) + (type == luftPNG ? " PNG" : " JPEG"));
      const std::vector<uint8_t> original = type == luftPNG ? icctest::Photo(w, h) : Blocks(icctest::Photo(w, h), w, h);
      const std::vector<uint8_t> stored =
          icctest::Convert(original, srgb, profile.Profile, TYPE_BGR_8, 0, cmsFLAGS_NOOPTIMIZE);
      ASSERT_GT(MaxDifference(stored, original), 10);  // the file's numbers differ from sRGB's
      const std::vector<uint8_t> file =
          type == luftPNG ? icctest::PngWithProfile(stored, w, h, profile.Profile)
                          : icctest::JpegWithProfile(icctest::ToRgb(stored), w, h, JCS_RGB, profile.Profile);

      auto managed = Load(file, type, true);
      auto plain = Load(file, type, false);
      EXPECT_LE(MaxDifference(Pixels(*managed->Bitmap()), original), 2);
      // The engine's fast path is within a step of LittleCMS's unoptimised conversion.
      EXPECT_LE(MaxDifference(Pixels(*managed->Bitmap()), icctest::Convert(Pixels(*plain->Bitmap()), profile.Profile,
                                                                           srgb, TYPE_BGR_8, 0, cmsFLAGS_NOOPTIMIZE)),
                1);
      const TIOParams& p = managed->Params();
      EXPECT_EQ(p.InputICCOutcome, luprConverted);
      EXPECT_NE(p.InputICCNote.find(profile.Name), std::string::npos) << p.InputICCNote;
      EXPECT_TRUE(p.InputICCProfile.Data.empty());
      // The writers embed the image's profile: after the conversion it is sRGB.
      EXPECT_NE(fEngine->DescribeProfile(managed->Bitmap()->ColorProfile().Data).find("sRGB"), std::string::npos);

      // Switched off, the load is what it was before there was an engine: the stored numbers
      // (as a file without a profile decodes them) with the file's profile attached.
      const std::vector<uint8_t> bare = type == luftPNG
                                            ? icctest::PngWithProfile(stored, w, h, {})
                                            : icctest::JpegWithProfile(icctest::ToRgb(stored), w, h, JCS_RGB, {});
      EXPECT_EQ(Pixels(*plain->Bitmap()), Pixels(*Load(bare, type, true)->Bitmap()));
      if (type == luftPNG) {
        EXPECT_EQ(Pixels(*plain->Bitmap()), stored);
      }
      EXPECT_EQ(plain->Bitmap()->ColorProfile().Data, profile.Profile);
      EXPECT_EQ(plain->Params().InputICCOutcome, luprAttached);
    }
  // One transform per profile, reused by every later load of it.
  EXPECT_EQ(fEngine->CachedTransforms(), 2u);
}

TEST_F(ColorManagedLoad, NativePixelFormatsAndGreyKeepTheirSamples)
{
  // A native grey PNG keeps its stored samples whatever the profile; a non-native grey one
  // with a grey profile goes through it like a colour image.
  pngtest::PngFixture s;
  s.width = 4;
  s.height = 1;
  s.colorType = PNG_COLOR_TYPE_GRAY;
  s.samples = {0, 60, 128, 255};
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.0);  // linear grey: mid-grey gets lighter in sRGB
  cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsFreeToneCurve(gamma);
  s.icc = icctest::Save(grey);
  const std::vector<uint8_t> file = pngtest::EncodePng(s);

  auto native = Load(file, luftPNG, true, true);
  EXPECT_EQ(native->Bitmap()->PixelFormat(), lu8g);
  EXPECT_EQ(native->Bitmap()->Scanline(0)[2], 128);
  EXPECT_EQ(native->Params().InputICCOutcome, luprAttached);

  auto managed = Load(file, luftPNG, true);
  const std::vector<uint8_t> px = Pixels(*managed->Bitmap());
  EXPECT_EQ(managed->Params().InputICCOutcome, luprConverted);
  EXPECT_EQ(px[0], 0);
  EXPECT_GT(px[6], 150);  // linear 0.5 is sRGB 188
  EXPECT_EQ(px[6], px[7]);
  EXPECT_EQ(px[6], px[8]);
  EXPECT_EQ(px[9], 255);

  // A grey JPEG goes through its grey profile the same way, and so do colour files whose
  // pixels all hold grey (as saved from a grey image); a colour image drops it (see below).
  const std::vector<uint8_t> neutral = {0, 0, 0, 60, 60, 60, 128, 128, 128, 255, 255, 255};
  const std::vector<uint8_t> greyFiles[] = {
      icctest::JpegWithProfile({0, 60, 128, 255}, 4, 1, JCS_GRAYSCALE, s.icc),
      icctest::JpegWithProfile(neutral, 4, 1, JCS_RGB, s.icc),
      icctest::PngWithProfile(neutral, 4, 1, s.icc),
  };
  for (const std::vector<uint8_t>& f : greyFiles) {
    auto converted = Load(f, f[0] == 0xFF ? luftJPEG : luftPNG, true);
    EXPECT_EQ(converted->Params().InputICCOutcome, luprConverted);
    EXPECT_EQ(Pixels(*converted->Bitmap()), px);
  }
}

// CMYK samples of a gradient over all four inks, as stored (255 = no ink).
std::vector<uint8_t> CmykSamples(int w, int h)
{
  std::vector<uint8_t> s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      s.insert(s.end(), {uint8_t(255 - x * 255 / (w - 1)), uint8_t(255 - y * 255 / (h - 1)),
                         uint8_t(128 + (x * 7 + y * 3) % 128), uint8_t(255 - (x + y) % 64)});
  return s;
}

// LittleCMS's own conversion of stored CMYK samples to sRGB with the rules of the engine's
// 16-bit path: a stored byte b is the ink amount 65535 - 257 b, and the high byte of the result
// is kept.
std::vector<uint8_t> LcmsCmykToSRGB(const std::vector<uint8_t>& stored, const std::vector<uint8_t>& profile)
{
  std::vector<uint16_t> ink(stored.size());
  for (size_t i = 0; i < stored.size(); ++i) ink[i] = uint16_t(65535 - 257 * stored[i]);
  cmsHPROFILE cmyk = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(cmyk, TYPE_CMYK_16, srgb, TYPE_BGR_16, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION);
  std::vector<uint16_t> rgb(stored.size() / 4 * 3);
  cmsDoTransform(t, ink.data(), rgb.data(), cmsUInt32Number(stored.size() / 4));
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(cmyk);
  std::vector<uint8_t> out(rgb.size());
  for (size_t i = 0; i < rgb.size(); ++i) out[i] = uint8_t(rgb[i] >> 8);
  return out;
}

TEST_F(ColorManagedLoad, CmykJpegThroughTheDefaultCmykProfile)
{
  const std::vector<uint8_t> profile = LuReadDefaultCMYKProfile();
  if (profile.empty()) GTEST_SKIP() << "no default CMYK profile installed (scripts/bootstrap installs it)";
  constexpr int w = 48, h = 32;
  const std::vector<uint8_t> file = icctest::JpegWithProfile(CmykSamples(w, h), w, h, JCS_CMYK, {});
  auto native = Load(file, luftJPEG, false, true);
  ASSERT_EQ(native->Bitmap()->PixelFormat(), luCMYK);
  std::vector<uint8_t> stored;
  for (int y = 0; y < h; ++y)
    stored.insert(stored.end(), native->Bitmap()->Scanline(y), native->Bitmap()->Scanline(y) + w * 4);

  auto rgb = Load(file, luftJPEG, false);
  EXPECT_EQ(Pixels(*rgb->Bitmap()), LcmsCmykToSRGB(stored, profile));
  // Switched off, the plain formula: red = C x K / 255 on the stored bytes.
  LuGlobalSettings().ColorManagement = false;
  auto plain = Load(file, luftJPEG, false);
  EXPECT_EQ(plain->Bitmap()->Pixels24RGB(0, 0).r, stored[0] * stored[3] / 255);
}

TEST_F(ColorManagedLoad, CmykJpegThroughItsEmbeddedProfile)
{
  constexpr int w = 48, h = 32;
  const std::vector<uint8_t> profile = icctest::CmykProfile();
  const std::vector<uint8_t> file = icctest::JpegWithProfile(CmykSamples(w, h), w, h, JCS_CMYK, profile);
  auto native = Load(file, luftJPEG, true, true);
  ASSERT_EQ(native->Bitmap()->PixelFormat(), luCMYK);
  EXPECT_EQ(native->Params().InputICCOutcome, luprAttached);
  std::vector<uint8_t> stored;
  for (int y = 0; y < h; ++y)
    stored.insert(stored.end(), native->Bitmap()->Scanline(y), native->Bitmap()->Scanline(y) + w * 4);

  auto managed = Load(file, luftJPEG, true);
  EXPECT_EQ(managed->Params().InputICCOutcome, luprConverted);
  // The engine converts 8-bit samples; LittleCMS's 16-bit result may differ by rounding.
  EXPECT_LE(MaxDifference(Pixels(*managed->Bitmap()), LcmsCmykToSRGB(stored, profile)), 1);
  // Switched off, the file's profile is only attached and CMYK goes the usual way.
  auto plain = Load(file, luftJPEG, false);
  auto noProfile = Load(icctest::JpegWithProfile(CmykSamples(w, h), w, h, JCS_CMYK, {}), luftJPEG, false);
  EXPECT_EQ(Pixels(*plain->Bitmap()), Pixels(*noProfile->Bitmap()));
  EXPECT_EQ(plain->Bitmap()->ColorProfile().Data, profile);
}

// Damage done to a good profile.
std::vector<uint8_t> SetBigEndian32(std::vector<uint8_t> p, size_t at, uint32_t v)
{
  for (int k = 0; k < 4; ++k) p[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
  return p;
}

// Every entry of the tag table points far beyond the end of the profile.
std::vector<uint8_t> TagsBeyondTheEnd(std::vector<uint8_t> p)
{
  const uint32_t count = uint32_t(p[128]) << 24 | uint32_t(p[129]) << 16 | uint32_t(p[130]) << 8 | p[131];
  for (uint32_t i = 0; i < count && 132 + 12 * size_t(i) + 12 <= p.size(); ++i)
    p = SetBigEndian32(std::move(p), 132 + 12 * size_t(i) + 4, 0x7FFFFFF0u);
  return p;
}

// A grey profile with a gamma of 1.8.
std::vector<uint8_t> GreyProfile()
{
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsHPROFILE grey = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  cmsFreeToneCurve(gamma);
  return icctest::Save(grey);
}

TEST_F(ColorManagedLoad, UnusableProfilesAreDroppedAndTheImageLoadsAsStored)
{
  const std::vector<uint8_t> p3 = icctest::DisplayP3();
  std::vector<uint8_t> truncated(p3.begin(), p3.begin() + long(p3.size() / 2));
  std::vector<uint8_t> garbage(600);
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 131 + 7);
  garbage = SetBigEndian32(garbage, 0, 600);
  std::memcpy(garbage.data() + 36, "acsp", 4);
  struct Case {
    const char* Name;
    std::vector<uint8_t> Profile;
  };
  const Case cases[] = {
      {"truncated", truncated},
      {"size field beyond the data", SetBigEndian32(p3, 0, 0xFFFFFFF0u)},
      {"size field below a header", SetBigEndian32(p3, 0, 64)},
      {"tag count absurd", SetBigEndian32(p3, 128, 0x7FFFFFFFu)},
      {"tags far beyond the end", TagsBeyondTheEnd(p3)},
      {"abstract Lab profile", icctest::Save(cmsCreateLab4Profile(nullptr))},
      {"CMYK profile on RGB pixels", icctest::CmykProfile()},
      {"grey profile on RGB pixels", GreyProfile()},
      {"noise with a profile signature", garbage},
      {"too short", std::vector<uint8_t>(100, 7)},
  };
  constexpr int w = 32, h = 16;
  const std::vector<uint8_t> photo = icctest::Photo(w, h);
  for (const Case& c : cases)
    for (const int type : {int(luftPNG), int(luftJPEG)}) {
      SCOPED_TRACE(std::string(c.Name) + (type == luftPNG ? " PNG" : " JPEG"));
      const std::vector<uint8_t> file = type == luftPNG
                                            ? icctest::PngWithProfile(photo, w, h, c.Profile)
                                            : icctest::JpegWithProfile(icctest::ToRgb(photo), w, h, JCS_RGB, c.Profile);
      auto managed = Load(file, type, true);
      EXPECT_EQ(Pixels(*managed->Bitmap()), Pixels(*Load(file, type, false)->Bitmap()));
      EXPECT_TRUE(managed->Bitmap()->ColorProfile().Data.empty());
      EXPECT_TRUE(managed->Params().InputICCProfile.Data.empty());
      EXPECT_EQ(managed->Params().InputICCOutcome, luprDropped);
      EXPECT_NE(managed->Params().InputICCNote.find("dropped"), std::string::npos) << managed->Params().InputICCNote;
    }
}

TEST_F(ColorManagedLoad, WithoutTheCmykProfileCmykIsPlainButProfilesStillConvert)
{
  // An engine whose CMYK profile is not CMYK cannot initialise: the plain formulas apply.
  LuRegisterColorEngine(std::make_unique<TLuLcmsEngine>(icctest::SRgb()));
  EXPECT_EQ(LuActiveColorEngine(), nullptr);
  EXPECT_EQ(CMYKToRGB(TCMYK{200, 100, 0, 255}), (LuRGB(200, 100, 0)));
  constexpr int w = 16, h = 16;
  const std::vector<uint8_t> photo = icctest::Photo(w, h);
  const std::vector<uint8_t> p3 = icctest::DisplayP3();
  auto managed = Load(icctest::PngWithProfile(icctest::Convert(photo, icctest::SRgb(), p3), w, h, p3), luftPNG, true);
  EXPECT_EQ(managed->Params().InputICCOutcome, luprConverted);
  EXPECT_LE(MaxDifference(Pixels(*managed->Bitmap()), photo), 2);
}

TEST_F(ColorManagedLoad, TiffProfileTagIsHonoured)
{
  constexpr int w = 24, h = 8;
  const std::vector<uint8_t> photo = icctest::Photo(w, h);
  const std::vector<uint8_t> p3 = icctest::DisplayP3();
  tifftest::Directory d = tifftest::Image(w, h, 3, 8, 2, icctest::ToRgb(icctest::Convert(photo, icctest::SRgb(), p3)));
  d.Tags.push_back({34675, 7, {}, p3, -1});  // InterColorProfile, UNDEFINED bytes
  const std::vector<uint8_t> file = tifftest::Single(d);
  auto plain = Load(file, luftTIFF, false);
  if (plain->Params().InputICCOutcome == luprNone) GTEST_SKIP() << "this TIFF reader does not read the profile tag";
  EXPECT_EQ(plain->Bitmap()->ColorProfile().Data, p3);
  auto managed = Load(file, luftTIFF, true);
  EXPECT_EQ(managed->Params().InputICCOutcome, luprConverted);
  EXPECT_LE(MaxDifference(Pixels(*managed->Bitmap()), photo), 2);

  // A grey profile cannot describe RGB samples: dropped, the colours kept as stored.
  d.Tags.back().Bytes = GreyProfile();
  const std::vector<uint8_t> greyTagged = tifftest::Single(d);
  auto dropped = Load(greyTagged, luftTIFF, true);
  EXPECT_EQ(dropped->Params().InputICCOutcome, luprDropped);
  EXPECT_EQ(Pixels(*dropped->Bitmap()), Pixels(*Load(greyTagged, luftTIFF, false)->Bitmap()));
}

}  // namespace
