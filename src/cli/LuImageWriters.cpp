#include "cli/LuImageWriters.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "image/LuBitmap.h"
#include "io/LuFileFormats.h"

namespace lumora {

namespace {

enum class TNetpbm { None, Ppm, Pam };

TNetpbm NetpbmKind(const std::string& fileName)
{
  std::string ext = LuExtractFileExt(fileName);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (ext == ".ppm") return TNetpbm::Ppm;
  if (ext == ".pam") return TNetpbm::Pam;
  return TNetpbm::None;
}

// Binary PPM (RGB) or PAM (RGB, or RGB_ALPHA when the image has alpha), a converted row at a
// time.
bool WriteNetpbm(TLuBitmap& b, TLuStream& out, bool pam, std::string& error)
{
  const bool alpha = pam && LuSaveHasAlpha(b);
  char header[160];
  const int n =
      pam ? std::snprintf(header, sizeof header, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n",
                          b.Width(), b.Height(), alpha ? 4 : 3, alpha ? "RGB_ALPHA" : "RGB")
          : std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", b.Width(), b.Height());
  bool ok = out.Write(header, n) == n;
  TLuSaveRows rows(b, alpha ? TLuRowKind::RGBA8 : TLuRowKind::RGB8);
  const auto size = static_cast<int64_t>(rows.RowBytes());
  for (int y = 0; ok && y < b.Height(); ++y) ok = out.Write(rows.Row(y), size) == size;
  if (!ok) error = "write error";
  return ok;
}

}  // namespace

bool LuCanWriteImage(const std::string& fileName)
{
  return NetpbmKind(fileName) != TNetpbm::None || LuSaveFileTypeFor(fileName) != 0;
}

std::string LuWritableExtensions() { return ".png .jpg .jpeg .tif .tiff .bmp .ppm .pam"; }

bool LuWriteImage(TLuBitmap& bitmap, const std::string& fileName, const TLuSaveOptions& options, std::string& error)
{
  const TNetpbm netpbm = NetpbmKind(fileName);
  if (netpbm == TNetpbm::None) {
    if (LuSaveFileTypeFor(fileName) == 0) {
      error = "cannot save \"" + fileName + "\": the extension names no format this tool writes (" +
              LuWritableExtensions() + ")";
      return false;
    }
    return LuSaveToFile(bitmap, fileName, options, error);
  }
  if (bitmap.IsEmpty()) {
    error = "cannot save \"" + fileName + "\": the image is empty";
    return false;
  }
  return LuSaveFileAtomically(
      fileName, [&](TLuStream& out, std::string& why) { return WriteNetpbm(bitmap, out, netpbm == TNetpbm::Pam, why); },
      error);
}

}  // namespace lumora
