/*
 * Writes an image as an uncompressed BMP with 24 or 32 bits a pixel. EncodeBmp checks depth and
 * size before any output, builds both headers in one buffer, then streams the padded rows. A
 * refused image leaves the stream untouched, while a failed write can leave a partial file.
 */
#include "io/bmp/LuBmpWriter.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "io/LuImageSave.h"

namespace lumora {

namespace {

void Put16(uint8_t* p, uint32_t v)
{
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v)
{
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// Rounds to the nearest whole number: 96 dpi gives 3780. Without a positive resolution the result
// is 2835, the value for 72 dpi.
int32_t PixelsPerMetre(int dpi) { return dpi > 0 ? static_cast<int32_t>(std::lround(dpi / 0.0254)) : 2835; }

}  // namespace

bool EncodeBmp(TLuStream& out, TLuBitmap& image, const TLuSaveOptions& options, std::string& error)
{
  if (image.IsEmpty()) {
    error = "the image is empty";
    return false;
  }
  int bits = options.BmpBits;
  if (bits == 0) bits = LuSaveHasAlpha(image) ? 32 : 24;
  if (bits != 24 && bits != 32) {
    error = "BMP files are written with 24 or 32 bits a pixel, not " + std::to_string(bits);
    return false;
  }
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes, stored as 16.
  const uint64_t rowSize = (static_cast<uint64_t>(image.Width()) * bits + 31) / 32 * 4;
  const uint32_t headerSize = bits == 32 ? 108 : 40;
  const uint64_t dataSize = rowSize * static_cast<uint64_t>(image.Height());
  const uint64_t fileSize = 14 + headerSize + dataSize;
  // The header's size fields hold 32 bits, so this 64-bit check must precede the narrowing casts
  // below.
  if (fileSize > 0xFFFFFFFFu || image.Width() > INT32_MAX || image.Height() > INT32_MAX) {
    error = "the image is too large for a BMP file";
    return false;
  }
  const TLuSaveMetadata meta = LuSaveMetadataOf(image, options);
  std::vector<uint8_t> header(14 + headerSize, 0);
  uint8_t* h = header.data();
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, static_cast<uint32_t>(fileSize));
  Put32(h + 10, 14 + headerSize);
  uint8_t* i = h + 14;
  Put32(i, headerSize);
  Put32(i + 4, static_cast<uint32_t>(image.Width()));
  Put32(i + 8, static_cast<uint32_t>(image.Height()));  // positive: bottom-up rows
  Put16(i + 12, 1);
  Put16(i + 14, static_cast<uint32_t>(bits));
  Put32(i + 16, bits == 32 ? 3 : 0);  // bit fields for 32 bits
  Put32(i + 20, static_cast<uint32_t>(dataSize));
  Put32(i + 24, static_cast<uint32_t>(PixelsPerMetre(meta.DpiX)));
  Put32(i + 28, static_cast<uint32_t>(PixelsPerMetre(meta.DpiY)));
  // The masks describe little-endian pixels stored as blue, green, red, alpha, and must agree with
  // the BGRA8 rows requested below.
  if (bits == 32) {
    Put32(i + 40, 0x00FF0000);
    Put32(i + 44, 0x0000FF00);
    Put32(i + 48, 0x000000FF);
    Put32(i + 52, 0xFF000000);
    std::memcpy(i + 56, "BGRs", 4);  // LCS_sRGB as its little-endian value
  }
  if (out.Write(header.data(), static_cast<int64_t>(header.size())) != static_cast<int64_t>(header.size())) {
    error = "write error";
    return false;
  }
  TLuSaveRows rows(image, bits == 32 ? TLuRowKind::BGRA8 : TLuRowKind::BGR8);
  const size_t pixelBytes = rows.RowBytes();
  const uint8_t pad[4] = {0, 0, 0, 0};
  // The last image row goes out first, as the positive height promises.
  for (int y = image.Height() - 1; y >= 0; --y) {
    const uint8_t* row = rows.Row(y);
    // A short write counts as failure. Padding is at most 3 bytes, and none at 32 bits.
    if (out.Write(row, static_cast<int64_t>(pixelBytes)) != static_cast<int64_t>(pixelBytes) ||
        (rowSize > pixelBytes &&
         out.Write(pad, static_cast<int64_t>(rowSize - pixelBytes)) != static_cast<int64_t>(rowSize - pixelBytes))) {
      error = "write error";
      return false;
    }
  }
  return true;
}

}  // namespace lumora
