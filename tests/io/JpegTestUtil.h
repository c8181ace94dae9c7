// JPEG fixtures for the reader tests, written with libjpeg's encoder.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <jpeglib.h>

namespace jpegtest {

struct JpegFixture {
  int width = 32, height = 16;
  J_COLOR_SPACE input = JCS_RGB;   // JCS_GRAYSCALE, JCS_RGB or JCS_CMYK samples below
  J_COLOR_SPACE file = JCS_YCbCr;  // colour space stored in the file
  std::vector<uint8_t> samples;    // width * height * components, row-major
  int quality = 95;
  bool progressive = false;
  bool jfif = true;
  int densityUnit = 0, xDensity = 1, yDensity = 1;
  bool adobe = false;  // write the Adobe marker even where the colour space does not need it
  // Markers written after the frame header, in this order (type, data).
  std::vector<std::pair<int, std::vector<uint8_t>>> markers;
};

inline int Components(J_COLOR_SPACE s) { return s == JCS_GRAYSCALE ? 1 : s == JCS_CMYK ? 4 : 3; }

struct ErrorJump {
  jpeg_error_mgr pub;
  jmp_buf jump;
};
inline void ErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1); }

inline bool WriteJpeg(const JpegFixture& s, unsigned char** buffer, unsigned long* size)
{
  jpeg_compress_struct c{};
  ErrorJump err{};
  c.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, buffer, size);
  c.image_width = JDIMENSION(s.width);
  c.image_height = JDIMENSION(s.height);
  c.input_components = Components(s.input);
  c.in_color_space = s.input;
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, s.file);
  jpeg_set_quality(&c, s.quality, TRUE);
  if (s.progressive) jpeg_simple_progression(&c);
  // jpeg_set_colorspace chose the markers that tell the colour space; only add or drop some.
  if (!s.jfif) c.write_JFIF_header = FALSE;
  if (s.adobe) c.write_Adobe_marker = TRUE;
  c.density_unit = UINT8(s.densityUnit);
  c.X_density = UINT16(s.xDensity);
  c.Y_density = UINT16(s.yDensity);
  jpeg_start_compress(&c, TRUE);
  for (const auto& [type, data] : s.markers) jpeg_write_marker(&c, type, data.data(), unsigned(data.size()));
  const int comps = Components(s.input);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(&s.samples[size_t(c.next_scanline) * s.width * comps]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

// Encodes the fixture; empty when libjpeg refuses it.
inline std::vector<uint8_t> EncodeJpeg(const JpegFixture& s)
{
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  std::vector<uint8_t> out;
  if (WriteJpeg(s, &buffer, &size) && buffer) out.assign(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Fills a fixture with flat blocks of colour (16 x 16 blocks survive lossy coding nearly exactly).
inline void FillBlocks(JpegFixture& s, const std::vector<std::vector<uint8_t>>& colours)
{
  const int comps = Components(s.input);
  s.samples.assign(size_t(s.width) * s.height * comps, 0);
  const int across = (s.width + 15) / 16;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const auto& c = colours[size_t((y / 16) * across + x / 16) % colours.size()];
      for (int k = 0; k < comps; ++k) s.samples[(size_t(y) * s.width + x) * comps + k] = c[size_t(k)];
    }
}

}  // namespace jpegtest
