// The magic wand: selection by colour. A click picks a reference colour (the pixel's, or the
// average over a small disc) and selects the pixels whose red, green and blue each lie within
// a tolerance of it: the 4-connected region around the click, traced into an outline polygon
// (WandMode 0) or written straight into the mask (1), or every matching pixel of the image (2).
// The result is combined with the view's selection like a shape tool's: replace, add, subtract.
//
// The fill, the global match, the growing and the outline tracer are free functions on a
// TLuBitmap and a TLuWandRegion, so they are tested and timed without a view. TLuMagicWand
// holds the settings and applies them to a selection controller; it has no toolkit either.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "view/LuSelectionController.h"

namespace lumora {

// WandMode values.
enum TLuWandMode : int { luwmOutline = 0, luwmRegion = 1, luwmGlobal = 2 };

constexpr int LuWandDefaultTolerance = 15;
// The toolkit's hourglass cursor number, shown while the wand runs.
constexpr int LuWandBusyCursor = -11;

// The pixels marked by one wand call: one bit per image pixel, rows of Width div 8 + 1 bytes
// from the top row down, pixel x in bit 7 - (x mod 8) of byte x div 8 (the mask's layout), and
// the inclusive box of the marked pixels.
class TLuWandRegion {
public:
  // Sized to the image, nothing marked.
  void Reset(int width, int height);
  int Width() const { return fWidth; }
  int Height() const { return fHeight; }
  int64_t RowBytes() const { return fRowBytes; }
  uint8_t* Row(int y) { return fBits.data() + y * fRowBytes; }
  const uint8_t* Row(int y) const { return fBits.data() + y * fRowBytes; }
  // False outside the image.
  bool Marked(int x, int y) const
  {
    return x >= 0 && y >= 0 && x < fWidth && y < fHeight && (Row(y)[x >> 3] >> (7 - (x & 7))) & 1;
  }
  bool IsEmpty() const { return fCount == 0; }
  int64_t Count() const { return fCount; }
  int Left() const { return fLeft; }
  int Top() const { return fTop; }
  int Right() const { return fRight; }
  int Bottom() const { return fBottom; }

  // Marks pixels X1..X2 of row Y (inside the image, none of them marked yet).
  void MarkRun(int y, int x1, int x2);
  // Recomputes the count and the box from the bits.
  void Recount();

private:
  int fWidth = 0, fHeight = 0;
  int64_t fRowBytes = 0;
  std::vector<uint8_t> fBits;
  int64_t fCount = 0;
  int fLeft = 0, fTop = 0, fRight = -1, fBottom = -1;
};

// The colour a click compares with. The optional alpha is used only when Alpha is set.
struct TLuWandReference {
  TRGB Color;
  bool Alpha = false;
  uint8_t AlphaValue = 255;
};

// The reference colour for a click at (X, Y) (inside the image): the pixel's colour, or with
// SampleSize >= 2 the integer average over the disc inscribed in the square of side
// 2 * (SampleSize div 2) + 1 around the click, clipped to the image. Colours are read through
// GetPixelRGB whatever the pixel format. Raises "Bitmap is invalid" for no or an empty image.
TRGB LuWandReferenceColor(const TLuBitmap* bitmap, int x, int y, int sampleSize);

// Whether the image has an alpha channel the wand can compare, and the alpha of one pixel.
bool LuWandHasAlpha(const TLuBitmap& bitmap);
uint8_t LuWandAlphaAt(const TLuBitmap& bitmap, int x, int y);

// Marks the 4-connected region of pixels within Tolerance of Ref that holds (X, Y); the region
// stays empty when (X, Y) lies outside the image or does not match itself. A span seed fill:
// iterative, each pixel marked once. Raises "Bitmap is invalid" for no or an empty image.
void LuWandFillRegion(const TLuBitmap* bitmap, int x, int y, const TLuWandReference& ref, int tolerance,
                      TLuWandRegion& region);

// Marks every pixel of the image within Tolerance of Ref (alpha is never compared).
void LuWandMatchAll(const TLuBitmap* bitmap, TRGB ref, int tolerance, TLuWandRegion& region);

// Grows every marked pixel to its 3 x 3 neighbourhood, clipped to the image.
void LuWandGrow(TLuWandRegion& region);

// Writes the marked pixels into Mask (of the region's size) with Value: on a 1-bit mask a
// non-zero value selects and 0 deselects, on an 8-bit mask the low byte is written. The mask's
// box stays exact as long as it was: selecting widens it by the region's box (an empty mask
// takes the region's), deselecting recomputes it. Returns false, writing nothing, when the
// sizes differ.
bool LuWandWriteMask(const TLuWandRegion& region, TLuMask& mask, int value);

// The outer outline of a 4-connected marked region, as LuWandFillRegion makes it (of several
// parts only the one nearest the top-left corner is traced): vertices on pixel edges, clockwise
// on screen from the top-left, so that a region over columns x0..x1 gets an outline from x0 to
// x1 + 1. Holes are not traced; the polygon covers them. No vertex repeats the one before it
// (nor the last the first); the outline may touch itself where pixels of the region meet only
// at a corner. Empty for an empty region.
std::vector<TLuPoint> LuWandOutline(const TLuWandRegion& region);

// The wand of one view: its settings and the call that selects.
class TLuMagicWand {
public:
  // The image the wand reads: the view's current layer bitmap (may be null).
  using TBitmapSource = std::function<const TLuBitmap*()>;

  TLuMagicWand(TLuSelectionController& selection, TLuSelectionHost& host, TBitmapSource bitmap);
  TLuMagicWand(const TLuMagicWand&) = delete;
  TLuMagicWand& operator=(const TLuMagicWand&) = delete;

  // 0 outline polygon, 1 region into the mask, 2 every matching pixel; other values are
  // clamped into 0..2.
  int WandMode() const { return fMode; }
  void SetWandMode(int mode);
  // Largest difference allowed per channel, clamped into 0..255.
  int WandTolerance() const { return fTolerance; }
  void SetWandTolerance(int tolerance);
  // Side of the averaging square; below 2 the single pixel. Kept by the selection controller,
  // which shows the circular zone cursor of that size.
  int WandSampleSize() const { return fSelection.WandSampleSize; }
  void SetWandSampleSize(int size) { fSelection.WandSampleSize = size; }
  // Grow the region by one pixel in all eight directions before it is used.
  bool WandMaxFilter() const { return fMaxFilter; }
  void SetWandMaxFilter(bool on) { fMaxFilter = on; }

  // Selects at (X, Y) in the controller's SelectionBase coordinates. CompareAlpha compares the
  // alpha too when the image has an alpha channel (outline mode only). Does nothing without an
  // image, for a point outside it, or when nothing matches.
  void WandSelect(int x, int y, bool compareAlpha, TLuSelCombine combine);
  // The mouse tool: the client point of the release (always client coordinates).
  void ClientSelect(int x, int y, TLuSelCombine combine);

private:
  void SelectAt(int x, int y, bool compareAlpha, TLuSelCombine combine);
  // Renders the polygons into the mask and empties them: the selection becomes mask-only.
  void FoldPolygons();

  TLuSelectionController& fSelection;
  TLuSelectionHost& fHost;
  TBitmapSource fBitmap;
  int fMode = luwmOutline;
  int fTolerance = LuWandDefaultTolerance;
  bool fMaxFilter = false;
};

}  // namespace lumora
