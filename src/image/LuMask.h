// TLuMask: a selection mask of 1 or 8 bits per pixel with the bounding box of its selected
// pixels. Rows are stored bottom-up, 32-bit aligned; the raster is created zero-filled on
// first use.
//
// 1-bit masks: pixel x of a row is bit 7 - (x mod 8) of byte x div 8, 1 = selected.
// 8-bit masks: the byte is the selection strength, 0 = unselected, 255 = fully selected.
//
// The box is conservative: writing a selected pixel grows it, clearing never shrinks it;
// SyncBoundingBox recomputes it exactly. IsEmpty looks only at the box.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/LuCommon.h"

namespace lumora {

class TLuBitmap;

// Integer point of a polygon.
struct TLuPoint {
  int X = 0;
  int Y = 0;
};

// Polygon separators in a point list (a point whose X is either value).
constexpr int LuPolygonBreak = 1048575;
constexpr int LuPolygonBreakAlt = 1048558;

// Diagnostic codes of CopyThroughMask: 1-bit mask with an unsupported pair, 8-bit mask with a
// blendable destination but a source it cannot blend from, 8-bit mask with a destination
// format that cannot be blended.
constexpr int LuCodeMaskCopyPair = 6060004;
constexpr int LuCodeMaskBlendSource = 6060005;
constexpr int LuCodeMaskBlendDest = 6060006;

class TLuMask : public TLuObject {
public:
  static constexpr int EmptyBox = 2147483647;

  TLuMask() = default;
  TLuMask(const TLuMask&) = delete;
  TLuMask& operator=(const TLuMask&) = delete;

  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  int BitsPerPixel() const { return fBitsPerPixel; }
  int64_t RowLen() const { return fRowLen; }
  bool Full() const { return fFull; }
  void SetFull(bool v) { fFull = v; }

  // Bounding box of selected pixels, inclusive; empty: X1 = Y1 = 2147483647, X2 = Y2 = 0.
  int X1 = EmptyBox, Y1 = EmptyBox, X2 = 0, Y2 = 0;
  void ResetBox()
  {
    X1 = Y1 = EmptyBox;
    X2 = Y2 = 0;
  }

  // Frees the raster and sets the geometry (the raster is created lazily). A non-positive size
  // or a depth other than 1 or 8 leaves the mask without size. Full is always cleared (the new
  // raster is unselected) unless FillValue >= 0 fills it; ResetBox empties the box, otherwise a
  // kept box is clamped into the new size.
  void Allocate(int width, int height, bool resetBox = true, int fillValue = -1, int bitsPerPixel = 1);
  void Assign(const TLuMask* source);

  int GetPixel(int x, int y) const;
  bool IsPointInside(int x, int y) const;
  void SetPixel(int x, int y, int value);

  // Row address; raises ELuException "Index out of bounds (row)" outside 0..Height-1.
  uint8_t* Scanline(int row);
  const uint8_t* Scanline(int row) const;
  // The raster (created when missing); nullptr for a mask without size.
  uint8_t* Data();
  bool HasRaster() const { return !fData.empty(); }

  // Fills every byte (padding included) with the low byte of Value. Full becomes true only
  // when that byte selects every pixel (255 for both depths).
  void Fill(int value);
  // Zeroes an existing raster, empties the box and clears Full.
  void Clear();
  bool IsEmpty() const { return X1 == EmptyBox; }
  void SyncBoundingBox();
  // Recomputes Full from the pixels (false for a mask without size).
  void CheckFull();

  // Fills pixels X1..X2 of row Y (X clamped into the mask; a row outside the mask draws
  // nothing). 1-bit: Value 1 sets, any other value clears. Returns the pixels covered; the
  // box is not touched.
  int FillSpan(int value, int x1, int y, int x2);

  // Scan-line fill of one closed polygon, edges half-open (bottom row and right end of every
  // span excluded), even-odd rule. Returns the pixels covered. When nothing was covered the
  // box is left as it was before the call.
  int FillPolygon(int value, std::span<const TLuPoint> points);
  int FillPolygon(int value, const TLuPoint* points, int count)
  {
    if (!points || count <= 0) return 0;
    return FillPolygon(value, std::span<const TLuPoint>(points, static_cast<size_t>(count)));
  }
  // Fills the polygons of a point list separated by break points, each with the next entry
  // of Values (DefaultValue when Values is empty or exhausted); every run between breaks,
  // even an empty one, takes one entry. Then CheckFull.
  void FillPolygons(int defaultValue, std::span<const int> values, std::span<const TLuPoint> points);

  void Invert(int value, bool invertPartial);
  void Translate(int dx, int dy, bool clipBox);
  void IntersectWith(const TLuBitmap& bitmap, int x, int y, bool sync);
  void Resize(int newWidth, int newHeight);
  std::unique_ptr<TLuMask> Resample(int newWidth, int newHeight) const;
  // Copies (1-bit mask) or blends (8-bit mask) Source into Dest inside the box, clipped to
  // both bitmaps. Unsupported pairs go through the unsupported-pixel-format diagnostic.
  void CopyThroughMask(TLuBitmap* dest, const TLuBitmap* source, bool destIsBoxArea, bool sourceIsBoxArea,
                       bool includeAlpha) const;

private:
  // The raster is created on first use, also from const readers (it reads as unselected
  // either way).
  void EnsureRaster() const;
  uint8_t* RowPtr(int y) const { return fData.data() + static_cast<int64_t>(fHeight - 1 - y) * fRowLen; }
  // The box clamped into the mask; false when empty or outside.
  bool ClampedBox(int64_t& x1, int64_t& y1, int64_t& x2, int64_t& y2) const;
  void GrowBox(int x, int y);

  int fWidth = 0, fHeight = 0, fBitsPerPixel = 1;
  int64_t fRowLen = 0;
  mutable std::vector<uint8_t> fData;
  bool fFull = false;
};

}  // namespace lumora
