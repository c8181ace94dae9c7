#include "image/LuLcmsEngine.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string_view>

namespace lumora {

namespace {

// Relative colorimetric with black-point compensation: the usual default of colour-managed
// imaging programs. Matrix profiles (Display P3, Adobe RGB) convert the same under any intent.
constexpr cmsUInt32Number kIntent = INTENT_RELATIVE_COLORIMETRIC;
// No one-pixel cache: it is the only state a transform changes, so without it one transform
// can serve several threads at once.
constexpr cmsUInt32Number kFlags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE;

// Grey samples read from the first byte of a three-byte pixel.
constexpr cmsUInt32Number kGrayIn24 = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);

// Embedded transforms kept at most; the oldest goes first.
constexpr size_t kCacheLimit = 16;

// The library reports damaged profiles through this handler; the engine answers them with a
// failed open or transform instead, so the messages themselves are not needed.
void SilentLog(cmsContext, cmsUInt32Number, const char*) {}

struct TLogSetup {
  TLogSetup() { cmsSetLogErrorHandler(SilentLog); }
};
void EnsureSilentLog()
{
  static TLogSetup setup;
  (void)setup;
}

uint32_t BigEndian32(const uint8_t* p)
{
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

constexpr uint32_t kMinProfileBytes = 128 + 4;  // the header and the tag count

// Opens Data as a profile after the checks the library leaves to its caller: a size that a
// profile can have and a header that does not claim more bytes than there are. nullptr when
// the bytes are no profile.
cmsHPROFILE OpenProfile(const std::vector<uint8_t>& data)
{
  EnsureSilentLog();
  if (data.size() < kMinProfileBytes || data.size() > LuMaxProfileBytes) return nullptr;
  const uint32_t declared = BigEndian32(data.data());
  if (declared < kMinProfileBytes || declared > data.size()) return nullptr;  // truncated, or no header
  return cmsOpenProfileFromMem(data.data(), declared);
}

struct TProfileCloser {
  void operator()(void* p) const
  {
    if (p) cmsCloseProfile(p);
  }
};
using TProfileHandle = std::unique_ptr<void, TProfileCloser>;

// The device class and colour space from the profile header (bytes 12 and 16), as numbers: the
// library's enumerations cannot hold every value a damaged file may carry.
uint32_t DeviceClass(const std::vector<uint8_t>& data) { return BigEndian32(data.data() + 12); }
uint32_t ColorSpace(const std::vector<uint8_t>& data) { return BigEndian32(data.data() + 16); }

bool ConvertsDeviceColors(uint32_t c)
{
  return c == cmsSigInputClass || c == cmsSigDisplayClass || c == cmsSigOutputClass || c == cmsSigColorSpaceClass;
}

class TLcmsTransform : public TLuProfileTransform {
public:
  explicit TLcmsTransform(cmsHTRANSFORM t) : fTransform(t) {}
  ~TLcmsTransform() override { cmsDeleteTransform(fTransform); }
  TLcmsTransform(const TLcmsTransform&) = delete;
  TLcmsTransform& operator=(const TLcmsTransform&) = delete;
  void ToSRGB(const uint8_t* src, uint8_t* dst, int count) const override
  {
    if (count > 0) cmsDoTransform(fTransform, src, dst, cmsUInt32Number(count));
  }

private:
  cmsHTRANSFORM fTransform;
};

std::string ClassName(uint32_t c)
{
  switch (c) {
    case cmsSigInputClass: return "input";
    case cmsSigDisplayClass: return "display";
    case cmsSigOutputClass: return "output";
    case cmsSigLinkClass: return "device link";
    case cmsSigAbstractClass: return "abstract";
    case cmsSigColorSpaceClass: return "colour space";
    case cmsSigNamedColorClass: return "named colour";
    default: return "unknown class";
  }
}

std::string SpaceName(uint32_t s)
{
  switch (s) {
    case cmsSigRgbData: return "RGB";
    case cmsSigGrayData: return "grey";
    case cmsSigCmykData: return "CMYK";
    case cmsSigLabData: return "Lab";
    case cmsSigXYZData: return "XYZ";
    case cmsSigYCbCrData: return "YCbCr";
    default: return "other colour space";
  }
}

}  // namespace

struct TLuLcmsEngine::TImpl {
  std::vector<uint8_t> CMYKProfile;
  cmsHTRANSFORM ToRGB = nullptr;
  cmsHTRANSFORM ToCMYK = nullptr;

  struct TEntry {
    size_t Hash;
    TLuProfileData Kind;
    std::vector<uint8_t> Profile;
    std::shared_ptr<const TLuProfileTransform> Transform;  // nullptr: not usable
  };
  mutable std::mutex Lock;
  std::deque<TEntry> Cache;
  std::vector<uint8_t> SRGBBytes;

  ~TImpl()
  {
    if (ToRGB) cmsDeleteTransform(ToRGB);
    if (ToCMYK) cmsDeleteTransform(ToCMYK);
  }

  static std::shared_ptr<const TLuProfileTransform> Build(const std::vector<uint8_t>& data, TLuProfileData kind)
  {
    TProfileHandle in(OpenProfile(data));
    if (!in || !ConvertsDeviceColors(DeviceClass(data))) return nullptr;
    const uint32_t space = ColorSpace(data);
    cmsUInt32Number inFormat;
    if (kind == TLuProfileData::CMYK8 && space == cmsSigCmykData)
      inFormat = TYPE_CMYK_8_REV;  // stored bytes count 255 as no ink
    else if ((kind == TLuProfileData::BGR8 || kind == TLuProfileData::Gray8) && space == cmsSigRgbData)
      inFormat = TYPE_BGR_8;
    else if (kind == TLuProfileData::Gray8 && space == cmsSigGrayData)
      inFormat = kGrayIn24;
    else
      return nullptr;
    TProfileHandle srgb(cmsCreate_sRGBProfile());
    if (!srgb) return nullptr;
    cmsHTRANSFORM t = cmsCreateTransform(in.get(), inFormat, srgb.get(), TYPE_BGR_8, kIntent, kFlags);
    if (!t) return nullptr;
    return std::make_shared<TLcmsTransform>(t);
  }
};

TLuLcmsEngine::TLuLcmsEngine(std::vector<uint8_t> cmykProfile) : fImpl(std::make_unique<TImpl>())
{
  fImpl->CMYKProfile = std::move(cmykProfile);
}

TLuLcmsEngine::~TLuLcmsEngine() = default;

bool TLuLcmsEngine::Initialize()
{
  if (fImpl->CMYKProfile.empty()) fImpl->CMYKProfile = LuReadDefaultCMYKProfile();
  TProfileHandle cmyk(OpenProfile(fImpl->CMYKProfile));
  if (!cmyk || ColorSpace(fImpl->CMYKProfile) != cmsSigCmykData ||
      !ConvertsDeviceColors(DeviceClass(fImpl->CMYKProfile)))
    return false;
  TProfileHandle srgb(cmsCreate_sRGBProfile());
  if (!srgb) return false;
  fImpl->ToRGB = cmsCreateTransform(cmyk.get(), TYPE_CMYK_16, srgb.get(), TYPE_RGB_16, kIntent, kFlags);
  fImpl->ToCMYK = cmsCreateTransform(srgb.get(), TYPE_RGB_16, cmyk.get(), TYPE_CMYK_16, kIntent, kFlags);
  return fImpl->ToRGB && fImpl->ToCMYK;
}

void TLuLcmsEngine::CMYKToRGB16(const uint16_t* cmyk, uint16_t* rgb, int count)
{
  if (fImpl->ToRGB && count > 0) cmsDoTransform(fImpl->ToRGB, cmyk, rgb, cmsUInt32Number(count));
}

void TLuLcmsEngine::RGBToCMYK16(const uint16_t* rgb, uint16_t* cmyk, int count)
{
  if (fImpl->ToCMYK && count > 0) cmsDoTransform(fImpl->ToCMYK, rgb, cmyk, cmsUInt32Number(count));
}

std::shared_ptr<const TLuProfileTransform> TLuLcmsEngine::InputTransform(const std::vector<uint8_t>& profile,
                                                                         TLuProfileData kind)
{
  const size_t hash =
      std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(profile.data()), profile.size()));
  std::lock_guard<std::mutex> lock(fImpl->Lock);
  for (const auto& e : fImpl->Cache)
    if (e.Hash == hash && e.Kind == kind && e.Profile == profile) return e.Transform;
  auto transform = TImpl::Build(profile, kind);
  if (fImpl->Cache.size() >= kCacheLimit) fImpl->Cache.pop_front();
  fImpl->Cache.push_back({hash, kind, profile, transform});
  return transform;
}

size_t TLuLcmsEngine::CachedTransforms() const
{
  std::lock_guard<std::mutex> lock(fImpl->Lock);
  return fImpl->Cache.size();
}

std::vector<uint8_t> TLuLcmsEngine::OutputProfile()
{
  std::lock_guard<std::mutex> lock(fImpl->Lock);
  if (fImpl->SRGBBytes.empty()) {
    EnsureSilentLog();
    TProfileHandle srgb(cmsCreate_sRGBProfile());
    cmsUInt32Number size = 0;
    if (srgb && cmsSaveProfileToMem(srgb.get(), nullptr, &size) && size > 0) {
      std::vector<uint8_t> bytes(size);
      if (cmsSaveProfileToMem(srgb.get(), bytes.data(), &size)) fImpl->SRGBBytes = std::move(bytes);
    }
  }
  return fImpl->SRGBBytes;
}

std::string TLuLcmsEngine::DescribeProfile(const std::vector<uint8_t>& profile)
{
  TProfileHandle p(OpenProfile(profile));
  if (!p) return {};
  std::string name;
  const cmsUInt32Number n = cmsGetProfileInfoASCII(p.get(), cmsInfoDescription, "en", "US", nullptr, 0);
  if (n > 1 && n < 4096) {
    std::vector<char> buf(n);
    cmsGetProfileInfoASCII(p.get(), cmsInfoDescription, "en", "US", buf.data(), n);
    name.assign(buf.data(), strnlen(buf.data(), n));
    // A description is shown on one line of plain text.
    for (char& c : name)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  const std::string kind = SpaceName(ColorSpace(profile)) + " " + ClassName(DeviceClass(profile)) + " profile";
  return name.empty() ? kind : name + ", " + kind;
}

const std::vector<std::string>& LuDefaultCMYKProfilePaths()
{
  // The CMYK profile of the Debian package libgs-common (free ICC profiles of the Ghostscript
  // project), then the same file where other distributions put it.
  static const std::vector<std::string> paths = {
      "/usr/share/color/icc/ghostscript/default_cmyk.icc",
      "/usr/share/ghostscript/iccprofiles/default_cmyk.icc",
  };
  return paths;
}

std::vector<uint8_t> LuReadDefaultCMYKProfile()
{
  for (const auto& path : LuDefaultCMYKProfilePaths()) {
    std::ifstream f(path, std::ios::binary);
    if (!f) continue;
    f.seekg(0, std::ios::end);
    const std::streamoff size = f.tellg();
    if (size <= 0 || size_t(size) > LuMaxProfileBytes) continue;
    f.seekg(0);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (f.read(reinterpret_cast<char*>(bytes.data()), size)) return bytes;
  }
  return {};
}

void LuRegisterLcmsEngine() { LuRegisterColorEngine(std::make_unique<TLuLcmsEngine>()); }

}  // namespace lumora
