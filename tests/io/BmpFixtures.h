// Writes small BMP files for the tests, and temporary files that remove themselves.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/LuPixelTypes.h"

// Fixtures name only the fields they need with designated initialisers; GCC 12 would warn
// about every field left to its default.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lumora::test {

struct TBmpImage {
  int HeaderSize = 40;
  int32_t Width = 0, Height = 0;  // a negative height stores the top row first
  int Bits = 24;
  uint32_t Compression = 0;
  std::vector<TRGB> Palette;
  int64_t ColorsUsed = -1;  // -1: the palette's size (0 for the core header)
  int32_t PpmX = 0, PpmY = 0;
  uint32_t Masks[4] = {};       // red, green, blue, alpha
  std::vector<uint8_t> Pixels;  // pixel data as stored in the file
};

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

inline std::vector<uint8_t> BuildBmp(const TBmpImage& img)
{
  std::vector<uint8_t> info;
  const int h = img.HeaderSize;
  if (h == 12) {
    Put32(info, 12);
    Put16(info, uint32_t(img.Width));
    Put16(info, uint32_t(img.Height));
    Put16(info, 1);
    Put16(info, uint32_t(img.Bits));
  } else {
    Put32(info, uint32_t(h));
    Put32(info, uint32_t(img.Width));
    Put32(info, uint32_t(img.Height));
    Put16(info, 1);
    Put16(info, uint32_t(img.Bits));
    Put32(info, img.Compression);
    Put32(info, uint32_t(img.Pixels.size()));
    Put32(info, uint32_t(img.PpmX));
    Put32(info, uint32_t(img.PpmY));
    Put32(info, uint32_t(img.ColorsUsed < 0 ? img.Palette.size() : img.ColorsUsed));
    Put32(info, 0);
    if (h >= 56)
      for (uint32_t m : img.Masks) Put32(info, m);
    info.resize(size_t(h), 0);
    const bool masksAfter =
        h != 56 && h != 108 && h != 124 && img.Compression == 3 && (img.Bits == 16 || img.Bits == 32);
    if (masksAfter)
      for (int i = 0; i < 3; ++i) Put32(info, img.Masks[i]);
  }
  for (const TRGB& c : img.Palette) {
    info.push_back(c.b);
    info.push_back(c.g);
    info.push_back(c.r);
    if (h != 12) info.push_back(0);
  }
  std::vector<uint8_t> file{'B', 'M'};
  const uint32_t offset = 14 + uint32_t(info.size());
  Put32(file, offset + uint32_t(img.Pixels.size()));
  Put32(file, 0);
  Put32(file, offset);
  file.insert(file.end(), info.begin(), info.end());
  file.insert(file.end(), img.Pixels.begin(), img.Pixels.end());
  return file;
}

// Appends one row padded to a multiple of four bytes.
inline void AddRow(std::vector<uint8_t>& pixels, std::vector<uint8_t> row)
{
  while (row.size() % 4) row.push_back(0);
  pixels.insert(pixels.end(), row.begin(), row.end());
}

// A file in the temporary folder, removed when the object goes.
class TTempFile {
public:
  explicit TTempFile(const std::string& suffix, const std::vector<uint8_t>& content = {})
  {
    const char* dir = std::getenv("TMPDIR");
    static int counter = 0;
    fPath = std::string(dir && *dir ? dir : "/tmp") + "/lumora_io_" + std::to_string(getpid()) + "_" +
            std::to_string(++counter) + suffix;
    Write(content);
  }
  ~TTempFile() { std::remove(fPath.c_str()); }
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;
  void Write(const std::vector<uint8_t>& content) const
  {
    std::FILE* f = std::fopen(fPath.c_str(), "wb");
    if (!f) return;
    if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  const std::string& Path() const { return fPath; }

private:
  std::string fPath;
};

}  // namespace lumora::test
