// PNG encoding for the benchmarks with bare libpng: 8-bit RGB rows taken one at a time from a
// row function, the output handed on as libpng produces it (into memory for fixtures, or to
// the benchmark's own sink when the encode itself is timed), optionally with an ICC profile.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace lumora::bench {

struct TPngEncodeOptions {
  int CompressionLevel = -1;     // zlib level; below 0 libpng's default
  bool Bgr = false;              // rows hold blue, green, red
  std::vector<uint8_t> Profile;  // embedded in an iCCP chunk when not empty
  const char* ProfileName = "ICC profile";
};

using TPngRow = std::function<const uint8_t*(int y)>;
using TPngOutput = std::function<void(const uint8_t* data, size_t size)>;

// Encodes Width x Height pixels, Row(y) giving row y (Width x 3 bytes), to Output. The
// benchmarks make their own input, so a libpng error aborts.
inline void EncodePng(int width, int height, const TPngRow& row, const TPngOutput& output,
                      const TPngEncodeOptions& options = {})
{
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) std::abort();
  if (setjmp(png_jmpbuf(png))) std::abort();
  png_set_write_fn(
      png, const_cast<TPngOutput*>(&output),
      [](png_structp p, png_bytep data, size_t n) { (*static_cast<const TPngOutput*>(png_get_io_ptr(p)))(data, n); },
      [](png_structp) {});
  if (options.CompressionLevel >= 0) png_set_compression_level(png, options.CompressionLevel);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!options.Profile.empty())
    png_set_iCCP(png, info, options.ProfileName, 0, options.Profile.data(), png_uint_32(options.Profile.size()));
  png_write_info(png, info);
  if (options.Bgr) png_set_bgr(png);
  for (int y = 0; y < height; ++y) png_write_row(png, row(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
}

// The same into a byte vector: a fixture file in memory.
inline std::vector<uint8_t> EncodePngFixture(int width, int height, const TPngRow& row,
                                             const TPngEncodeOptions& options = {})
{
  std::vector<uint8_t> out;
  EncodePng(
      width, height, row, [&out](const uint8_t* data, size_t size) { out.insert(out.end(), data, data + size); },
      options);
  return out;
}

}  // namespace lumora::bench
