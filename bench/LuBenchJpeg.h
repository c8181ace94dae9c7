// JPEG fixtures of the benchmarks: an image encoded in memory with libjpeg, row by row from a
// fill function, optionally with an ICC profile in one APP2 marker.
#pragma once

#include <stdio.h>  // jpeglib.h needs FILE

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace lumora::bench {

inline std::vector<uint8_t> EncodeJpegFixture(int width, int height, int components, J_COLOR_SPACE space, int quality,
                                              const std::function<void(int y, uint8_t* row)>& fill,
                                              const std::vector<uint8_t>& profile = {})
{
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  c.in_color_space = space;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  if (!profile.empty()) {
    std::vector<uint8_t> marker(14);
    std::memcpy(marker.data(), "ICC_PROFILE", 12);
    marker[12] = marker[13] = 1;
    marker.insert(marker.end(), profile.begin(), profile.end());
    jpeg_write_marker(&c, JPEG_APP0 + 2, marker.data(), unsigned(marker.size()));
  }
  std::vector<uint8_t> row(size_t(width) * components);
  for (int y = 0; y < height; ++y) {
    fill(y, row.data());
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

}  // namespace lumora::bench
