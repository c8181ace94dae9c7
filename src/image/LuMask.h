// TLuMask: a selection mask of 1 or 8 bits per pixel with the bounding box of its selected
// pixels. Rows are stored bottom-up, 32-bit aligned; the raster is created zero-filled on
// first use.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/LuCommon.h"

namespace lumora {

class TLuBitmap;

// Integer point of a polygon.
struct TLuPoint {
  int X = 0;
  int Y = 0;
};

// Polygon separators in a point list.
constexpr int LuPolygonBreak = 1048575;
constexpr int LuPolygonBreakAlt = 1048558;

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

  void Allocate(int width, int height, bool resetBox = true, int fillValue = -1, int bitsPerPixel = 1);
  void Assign(const TLuMask* source);
  int GetPixel(int x, int y) const;
  bool IsPointInside(int x, int y) const;
  void SetPixel(int x, int y, int value);
  uint8_t* Scanline(int row);
  const uint8_t* Scanline(int row) const;
  uint8_t* Data();
  bool HasRaster() const { return !fData.empty(); }
  void Fill(int value);
  void Clear();
  bool IsEmpty() const { return X1 == EmptyBox; }
  void SyncBoundingBox();
  void CheckFull();
  int FillSpan(int value, int x1, int y, int x2);
  int FillPolygon(int value, const TLuPoint* points, int count);
  void FillPolygons(int defaultValue, const int* values, int count, const TLuPoint* points);
  void Invert(int value, bool invertPartial);
  void Translate(int dx, int dy, bool clipBox);
  void IntersectWith(const TLuBitmap& bitmap, int x, int y, bool sync);
  void Resize(int newWidth, int newHeight);
  std::unique_ptr<TLuMask> Resample(int newWidth, int newHeight) const;
  void CopyThroughMask(TLuBitmap* dest, const TLuBitmap* source, bool destIsBoxArea,
                       bool sourceIsBoxArea, bool includeAlpha) const;

private:
  void EnsureRaster();

  int fWidth = 0, fHeight = 0, fBitsPerPixel = 1;
  int64_t fRowLen = 0;
  std::vector<uint8_t> fData;
  bool fFull = false;
};

}  // namespace lumora
