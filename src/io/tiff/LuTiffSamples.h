// Conversion of decoded TIFF sample rows into the target bitmap: the choice of the target's
// pixel format from the image's layout, one converter per supported layout (chunky and separate
// planes), the alpha mask fill, and the stretch of floating-point images.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "image/LuPixelTypes.h"
#include "io/LuIOParams.h"

namespace lumora {

// TIFF photometric interpretations used by the converters.
enum : int {
  lutpWhiteIsZero = 0,
  lutpBlackIsZero = 1,
  lutpRGB = 2,
  lutpPalette = 3,
  lutpSeparated = 5,
  lutpYCbCr = 6,
  lutpCIELab = 8,
};

// The layout of the image being read, filled by the reader from the directory.
struct TTIFFReaderContext {
  int Width = 0, Height = 0;
  int SamplesPerPixel = 1;
  int BitsPerSample = 1;
  int SampleFormat = 1;  // 1 unsigned, 2 signed, 3 floating point
  int Photometric = 2;
  int PlanarConfig = 1;
  int Compression = 1;
  int Predictor = 1;
  int FillOrder = 1;
  bool LittleEndian = true;
  std::vector<TRGB> ColorMap;  // 2^bits entries, empty when the file has none
  std::vector<int> ExtraSamples;
  int SubX = 2, SubY = 2;  // YCbCr subsampling
  std::string Software;
  bool IgnoreAlpha = false;
  TLuMask* Alpha = nullptr;  // 8-bit, image size, 255 where nothing is written

  int ExtraSample() const { return ExtraSamples.empty() ? 0 : ExtraSamples[0]; }
  bool IsGrey() const { return Photometric == lutpWhiteIsZero || Photometric == lutpBlackIsZero; }
  bool UseAlpha() const { return !IgnoreAlpha && Alpha; }
  // CCITT fax coding (compressions 2 to 4), whose rows arrive as packed bits.
  bool IsFax() const { return Compression >= 2 && Compression <= 4; }
  // Bytes one pixel sample takes in a fetched row: samples narrower than a byte (other than
  // 1-bit and fax data) are spread to one byte each by the row fetch.
  bool SpreadsSamples() const { return BitsPerSample >= 2 && BitsPerSample <= 7 && !IsFax(); }
  // Bytes of one stored (undecoded) row of Width pixels: all samples for chunky data, one
  // sample for a plane. Subsampled YCbCr rows hold a whole row of blocks.
  int64_t StoredRowBytes(int width, bool plane) const;
  // Stored rows that make up Rows image rows (subsampled YCbCr packs SubY image rows into one).
  int StoredRows(int rows) const;
};

// The target's pixel format; TempFloat is set when floating-point grey is read into an lu32f
// image that is converted to lu24RGB afterwards.
TLuPixelFormat ChooseTiffPixelFormat(const TTIFFReaderContext& ctx, bool nativePixelFormat, bool& tempFloat);

// Fetches stored row Row of the current strip or tile (0-based), decoded, with the predictor
// undone and narrow samples spread; nullptr when the row cannot be delivered.
using TTiffRowFetch = std::function<const uint8_t*(int row)>;
// The same for one plane of separate-plane data.
using TTiffPlaneFetch = std::function<const uint8_t*(int plane, int row)>;

// True when a converter handles the layout into Format.
bool TiffLayoutSupported(const TTIFFReaderContext& ctx, TLuPixelFormat format);

// Converts RowCount image rows of Width pixels at (FirstCol, FirstRow) of Target. Rows and
// columns outside the target are dropped. Returns false (and sets the abort flag) when a row
// cannot be fetched or the layout has no converter; the rows written stay. Progress advances per
// row through ReportRow, which returns false when the load is to stop.
bool ConvertTiffRows(const TTIFFReaderContext& ctx, TLuBitmap& target, int firstRow, TProgressRec& progress,
                     int rowCount, int width, const TTiffRowFetch& fetch, int firstCol,
                     const std::function<bool()>& reportRow);
bool ConvertTiffPlanes(const TTIFFReaderContext& ctx, TLuBitmap& target, int firstRow, TProgressRec& progress,
                       int rowCount, int width, const TTiffPlaneFetch& fetch, const std::function<bool()>& reportRow);

// Stretches an lu32f image to 0..1 when its values span another range (inside Selection only,
// when given). Returns true when it changed the image.
bool NormalizeFloatImage(TLuBitmap& bitmap, const TLuMask* selection = nullptr);

// Red-green-blue samples of Pixels pixels into blue-green-red order; Dst may be Src.
void LuTiffRgbToBgr(uint8_t* dst, const uint8_t* src, int64_t pixels);
// The same through one kernel (the portable one where the processor lacks it), for tests and
// benchmarks; LuTiffRgbToBgr takes the fastest one the processor has.
enum class TLuTiffSwapKernel { Portable, Ssse3, Avx2 };
bool LuTiffSwapKernelAvailable(TLuTiffSwapKernel kernel);
void LuTiffRgbToBgrWith(TLuTiffSwapKernel kernel, uint8_t* dst, const uint8_t* src, int64_t pixels);

// Colour conversions shared with tests.
TRGB TiffLabToRGB(uint8_t l, int8_t a, int8_t b);
TRGB TiffYCbCrToRGB(int y, int cb, int cr);

}  // namespace lumora
