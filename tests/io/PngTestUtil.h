// PNG fixtures for the reader tests, written with libpng's encoder.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pngtest {

// Describes one PNG to EncodePng as plain data. Optional chunks are written only when their flag
// is set, their vector is non-empty or, for gamma, their value is non-zero, so a default fixture
// with samples gives a 13 x 7, 8-bit RGB file.
struct PngFixture {
  int width = 13, height = 7;
  int colorType = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  // Samples in file order per pixel (1, 2, 3 or 4 per pixel, each below 2^depth), row-major.
  std::vector<uint16_t> samples;
  std::vector<png_color> palette;
  std::vector<uint8_t> trnsAlpha;  // palette transparency
  bool trnsColor = false;          // grey / RGB transparency colour below
  png_color_16 trnsValue{};
  bool hasBackground = false;
  png_color_16 background{};
  // For example, 45455 stores a gamma of 0.45455.
  int gammaFixed = 0;  // gAMA value x 100000 (0 = no chunk)
  bool hasPhys = false;
  uint32_t physX = 0, physY = 0;
  int physUnit = PNG_RESOLUTION_METER;
  std::vector<std::pair<std::string, std::string>> texts;   // tEXt chunks
  std::vector<std::pair<std::string, std::string>> ztexts;  // zTXt chunks
  std::vector<std::pair<std::string, std::string>> itexts;  // iTXt chunks (compressed)
  std::vector<uint8_t> icc;                                 // iCCP profile
  std::vector<uint8_t> exif;                                // eXIf chunk
};

// Samples per pixel in file order. Grey and palette images both take the default: a palette pixel
// is one index.
inline int Channels(int colorType)
{
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

// libpng calls this repeatedly with successive pieces of the file, so each must be appended. The
// io pointer is the vector handed to png_set_write_fn.
inline void WriteToVector(png_structp png, png_bytep data, size_t length)
{
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Must be passed even though it does nothing: given a null flush function, libpng falls back to
// one that treats the io pointer as a FILE*.
inline void FlushNothing(png_structp) {}

// The libpng part of the encoder, apart so that no local of the caller is live across setjmp.
inline bool WritePng(const PngFixture& s, std::vector<uint8_t>& out, png_bytep* rows, std::vector<png_text>& text)
{
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Errors in the calls below jump back here. Both pointers are set before setjmp and not changed
  // until the structs are destroyed, so their values still hold after the jump. Bytes already
  // appended to the output stay there, and EncodePng drops them.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &out, WriteToVector, FlushNothing);
  // The header goes first because later setters, such as the palette one, check against its colour
  // type and depth.
  png_set_IHDR(png, info, uint32_t(s.width), uint32_t(s.height), s.depth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
  if (!s.trnsAlpha.empty()) png_set_tRNS(png, info, s.trnsAlpha.data(), int(s.trnsAlpha.size()), nullptr);
  if (s.trnsColor) png_set_tRNS(png, info, nullptr, 0, const_cast<png_color_16*>(&s.trnsValue));
  if (s.hasBackground) png_set_bKGD(png, info, &s.background);
  if (s.gammaFixed) png_set_gAMA_fixed(png, info, s.gammaFixed);
  if (s.hasPhys) png_set_pHYs(png, info, s.physX, s.physY, s.physUnit);
  if (!s.icc.empty()) png_set_iCCP(png, info, "test", 0, s.icc.data(), uint32_t(s.icc.size()));
  if (!s.exif.empty()) png_set_eXIf_1(png, info, uint32_t(s.exif.size()), const_cast<png_bytep>(s.exif.data()));
  if (!text.empty()) png_set_text(png, info, text.data(), int(text.size()));
  png_set_rows(png, info, rows);
  // Writes header, image and end in one call. With no transforms the rows must already be in PNG's
  // own layout; for Adam7 libpng picks the passes out of the full rows itself.
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Encodes the fixture; an empty result when libpng refuses it.
inline std::vector<uint8_t> EncodePng(const PngFixture& s)
{
  const int ch = Channels(s.colorType);
  // Rows round up to whole bytes: 13 one-bit grey samples take (13 + 7) / 8 = 2 bytes.
  const size_t rowBytes = (size_t(s.width) * ch * s.depth + 7) / 8;
  std::vector<std::vector<uint8_t>> rows(size_t(s.height), std::vector<uint8_t>(rowBytes));
  std::vector<png_bytep> rowPtrs;
  for (int y = 0; y < s.height; ++y) {
    uint8_t* row = rows[size_t(y)].data();
    for (int i = 0; i < s.width * ch; ++i) {
      // The samples must number at least width x height x channels, as nothing here checks the
      // size.
      const uint16_t v = s.samples[size_t(y) * s.width * ch + i];
      if (s.depth == 16) {
        // PNG stores 16-bit samples most significant byte first.
        row[2 * i] = uint8_t(v >> 8);
        row[2 * i + 1] = uint8_t(v);
      } else if (s.depth == 8) {
        row[i] = uint8_t(v);
      } else {
        const int bit = i * s.depth;
        // Packs from the high bits down, relying on rows that start zeroed and samples below
        // 2^depth. At depth 2, sample 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4.
        row[bit / 8] |= uint8_t(v << (8 - s.depth - bit % 8));
      }
    }
    rowPtrs.push_back(row);
  }
  std::vector<png_text> text;
  auto addText = [&](const std::vector<std::pair<std::string, std::string>>& list, int compression) {
    for (auto& [k, v] : list) {
      png_text t{};
      t.compression = compression;
      // The entries only point into the fixture's strings, which outlive the WritePng call.
      t.key = const_cast<char*>(k.c_str());
      t.text = const_cast<char*>(v.c_str());
      t.text_length = v.size();
      t.itxt_length = compression >= PNG_ITXT_COMPRESSION_NONE ? v.size() : 0;
      text.push_back(t);
    }
  };
  addText(s.texts, PNG_TEXT_COMPRESSION_NONE);
  addText(s.ztexts, PNG_TEXT_COMPRESSION_zTXt);
  addText(s.itexts, PNG_ITXT_COMPRESSION_zTXt);
  std::vector<uint8_t> out;
  if (!WritePng(s, out, rowPtrs.data(), text)) return {};
  return out;
}

// Position of the first chunk of Type in an encoded file, or npos.
inline size_t FindChunk(const std::vector<uint8_t>& file, const char* type)
{
  // Skips the 8-byte signature. From here p is at a chunk's length field, so its type is at p + 4
  // and its data at p + 8.
  size_t p = 8;
  while (p + 8 <= file.size()) {
    const uint32_t len =
        uint32_t(file[p]) << 24 | uint32_t(file[p + 1]) << 16 | uint32_t(file[p + 2]) << 8 | file[p + 3];
    if (std::string(file.begin() + long(p) + 4, file.begin() + long(p) + 8) == type) return p;
    // The 12 covers length, type and CRC. IHDR at 8 has 13 data bytes, so the next chunk is at 33.
    p += 12 + len;
  }
  return std::string::npos;
}

}  // namespace pngtest
