// Helpers of the window tests: BMP fixtures written by the tests, the message boxes the
// window showed, and pixel comparisons.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "image/LuPixelTypes.h"

namespace huebridge::test {

// Every message box shown while the tests run: text and whether it was an error box.
std::vector<std::pair<QString, bool>>& Messages();

inline void Put16(std::vector<uint8_t>& v, uint32_t x)
{
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x)
{
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// A 24-bit bottom-up BMP (40-byte header) of Pixel(x, y), y counted from the top.
inline std::vector<uint8_t> Bmp24(int w, int h, const std::function<lumora::TRGB(int x, int y)>& pixel)
{
  const uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u;
  const uint32_t imageSize = stride * uint32_t(h);
  std::vector<uint8_t> f{'B', 'M'};
  Put32(f, 54 + imageSize);
  Put32(f, 0);
  Put32(f, 54);
  Put32(f, 40);
  Put32(f, uint32_t(w));
  Put32(f, uint32_t(h));
  Put16(f, 1);
  Put16(f, 24);
  Put32(f, 0);
  Put32(f, imageSize);
  Put32(f, 2835);
  Put32(f, 2835);
  Put32(f, 0);
  Put32(f, 0);
  for (int y = h - 1; y >= 0; --y) {
    const size_t start = f.size();
    for (int x = 0; x < w; ++x) {
      const lumora::TRGB c = pixel(x, y);
      f.push_back(c.b);
      f.push_back(c.g);
      f.push_back(c.r);
    }
    f.resize(start + stride, 0);
  }
  return f;
}

// Colourful fixtures: a warm source and a cool destination, so that a match changes pixels.
inline lumora::TRGB Warm(int x, int y)
{
  return {uint8_t(20 + (x * 7 + y) % 60), uint8_t(60 + (x * 3 + y * 5) % 120), uint8_t(120 + (x + y * 3) % 130)};
}
inline lumora::TRGB Cool(int x, int y)
{
  return {uint8_t(110 + (x * 5 + y * 2) % 140), uint8_t(50 + (x + y * 7) % 100), uint8_t(10 + (x * 2 + y) % 70)};
}

// A folder of fixtures, removed with the object.
class TFixtureDir {
public:
  std::string Write(const std::string& name, const std::vector<uint8_t>& content)
  {
    const std::string path = fDir.filePath(QString::fromStdString(name)).toStdString();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
      if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
    return path;
  }
  std::string Path(const std::string& name) const { return fDir.filePath(QString::fromStdString(name)).toStdString(); }
  QString Dir() const { return fDir.path(); }

private:
  QTemporaryDir fDir;
};

inline bool SamePixels(const lumora::TLuBitmap& a, const lumora::TLuBitmap& b)
{
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const int64_t bytes = int64_t(a.Width()) * a.BitCount() / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), size_t(bytes)) != 0) return false;
  return true;
}

inline bool SameMask(const lumora::TLuMask& a, const lumora::TLuMask& b)
{
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  if (a.X1 != b.X1 || a.Y1 != b.Y1 || a.X2 != b.X2 || a.Y2 != b.Y2) return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if ((a.GetPixel(x, y) != 0) != (b.GetPixel(x, y) != 0)) return false;
  return true;
}

}  // namespace huebridge::test
