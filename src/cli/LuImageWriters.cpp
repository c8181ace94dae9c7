#include "cli/LuImageWriters.h"

#include <png.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <vector>

#include "image/LuBitmap.h"

namespace lumora {

namespace {

struct FileCloser {
  void operator()(FILE* f) const
  {
    if (f) std::fclose(f);
  }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// One output row as R, G, B[, A] bytes.
void PackRow(TLuBitmap& b, int y, bool alpha, std::vector<uint8_t>& row)
{
  const int channels = alpha ? 4 : 3;
  row.resize(static_cast<size_t>(b.Width()) * channels);
  for (int x = 0; x < b.Width(); ++x) {
    const TRGB c = b.GetPixelRGB(x, y);
    uint8_t* p = row.data() + static_cast<size_t>(x) * channels;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    if (alpha) p[3] = b.GetAlpha(x, y);
  }
}

bool WritePng(TLuBitmap& b, FILE* f, bool alpha, std::string& error)
{
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) {
    error = "cannot create the PNG writer";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t> row;  // declared before setjmp so that a longjmp skips no destructor
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    error = "PNG encoding failed";
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(b.Width()), static_cast<png_uint_32>(b.Height()), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < b.Height(); ++y) {
    PackRow(b, y, alpha, row);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool WriteNetpbm(TLuBitmap& b, FILE* f, bool pam, bool alpha, std::string& error)
{
  if (pam)
    std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n", b.Width(),
                 b.Height(), alpha ? 4 : 3, alpha ? "RGB_ALPHA" : "RGB");
  else
    std::fprintf(f, "P6\n%d %d\n255\n", b.Width(), b.Height());
  std::vector<uint8_t> row;
  for (int y = 0; y < b.Height(); ++y) {
    PackRow(b, y, pam && alpha, row);
    if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) {
      error = "write error";
      return false;
    }
  }
  return true;
}

}  // namespace

bool LuOutputKindForFile(const std::string& fileName, TLuOutputKind& kind)
{
  const auto dot = fileName.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = fileName.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "png") kind = TLuOutputKind::Png;
  else if (ext == "ppm") kind = TLuOutputKind::Ppm;
  else if (ext == "pam") kind = TLuOutputKind::Pam;
  else return false;
  return true;
}

bool LuWriteImage(TLuBitmap& bitmap, const std::string& fileName, TLuOutputKind kind, std::string& error)
{
  if (bitmap.IsEmpty()) {
    error = "the image is empty";
    return false;
  }
  FilePtr f(std::fopen(fileName.c_str(), "wb"));
  if (!f) {
    error = "cannot create " + fileName;
    return false;
  }
  const bool alpha = bitmap.HasAlphaChannel(false);
  const bool ok = kind == TLuOutputKind::Png ? WritePng(bitmap, f.get(), alpha, error)
                                             : WriteNetpbm(bitmap, f.get(), kind == TLuOutputKind::Pam, alpha, error);
  if (std::fclose(f.release()) != 0 && ok) {
    error = "write error on " + fileName;
    return false;
  }
  return ok;
}

}  // namespace lumora
