// Drawing a bitmap into a 24-bit back buffer: the row renderers that read any pixel format as
// blue, green, red through column maps, the colour combining and coverage blending of rows,
// and LuDrawBitmap, which places, clips, samples and combines a whole rectangle.
//
// These are free functions over TLuBitmap so that the image model stays free of drawing code.
#pragma once

#include <array>
#include <cstdint>

#include "image/LuBitmap.h"

namespace lumora {

// A rectangle in pixels: left, top, width, height. Coordinates may lie outside a bitmap.
struct TLuDrawRect {
  int X = 0;
  int Y = 0;
  int Width = 0;
  int Height = 0;
  constexpr bool operator==(const TLuDrawRect&) const = default;
};

// Coverage in 18-bit fixed point: 262144 covers fully.
constexpr int32_t LuCoverageOne = 262144;

// The coverage table of one drawing: w[a] = (Trunc(min(T, a) * O) * 262144) div 255.
// The transparency caps the alpha rather than multiplying it; the opacity scales the result.
// T is clamped to 0..255 and O to 0..1 (NaN counts as 0) so that no entry exceeds full cover.
std::array<int32_t, 256> LuCoverageTable(int transparency, double opacity);

// ---- Row renderers ----------------------------------------------------------------------
// All of them read row Row of Source at columns ColMap[0..Count), which the caller keeps inside
// 0..Width-1 and Row inside 0..Height-1; they work on row addresses with one format switch per
// row, never per pixel.

// The pixels as blue, green, red with the meaning of TLuBitmap::GetPixelRGB. Out may be the
// destination row itself.
void LuRenderRowRGB(const TLuBitmap& source, int row, const int32_t* colMap, int count, TRGB* out);

// True when Source really carries alpha: native alpha in lu32RGB pixels, or a separate lu8g
// alpha channel whose full flag is clear. A bitmap that is itself an alpha channel carries none.
bool LuBitmapCarriesAlpha(const TLuBitmap& source);

// The alpha of the same pixels (255 where Source carries no alpha). An alpha channel of
// another size than the image is sampled at the proportional position.
void LuRenderRowAlpha(const TLuBitmap& source, int row, const int32_t* colMap, int count, uint8_t* out);

// Combines source colours S with the colours B below into Out (which may be S or B):
// 0 normal (S), 1 add (min(255, S + B)), 2 difference (|B - S|), 3 divide (B div max(1, S)),
// any other value normal.
void LuCombineRow(int operation, const TRGB* s, const TRGB* b, TRGB* out, int count);

// Blends colours R into Dst with coverage: each channel becomes D + floor(k * (R - D) / 262144),
// so it always lies between D and R. k = table[alpha[i]] when Alpha is given, else constantK.
void LuBlendRow(const TRGB* r, TRGB* dst, int count, const uint8_t* alpha, const std::array<int32_t, 256>& table,
                int32_t constantK);

// ---- Drawing a rectangle ----------------------------------------------------------------

// Fills columns X0..X1-1 of rows Y0..Y1-1 of an lu24RGB bitmap with one colour. The rectangle
// may lie partly or wholly outside the bitmap, or be empty or reversed: only what is inside is
// written. Each row is reached on its own, so file-backed bitmaps fill correctly too.
void LuFillRect24(TLuBitmap& dest, int64_t x0, int64_t y0, int64_t x1, int64_t y1, TRGB colour);

struct TLuDrawStyle {
  int Transparency = 255;           // 0..255, 255 = opaque
  double Opacity = 1.0;             // 0..1, scales the coverage
  int Operation = 0;                // colour combining, see LuCombineRow
  TResampleFilter Filter = rfNone;  // rfFastLinear smooths; rfNone and rfNearest sample nearest
  bool UseAlpha = true;             // use the source's alpha when it really carries alpha
};

// Draws SrcRect of Source into DestRect of Dest, an lu24RGB bitmap, scaling by
// SrcRect.Width / DestRect.Width and SrcRect.Height / DestRect.Height. Only the part of DestRect
// inside Dest is computed; it samples exactly the pixels an uncut drawing would show there.
// Without a filter destination column d takes source column
// Trunc((d - DestRect.X) * scale + SrcRect.X), clamped to the source (rows likewise).
// rfFastLinear averages the covered source area when reducing and interpolates bilinearly when
// enlarging. Opaque drawing (T = 255, O >= 1, no alpha used) writes the combined colours; any
// other drawing blends them with the coverage table. A bitmap that is itself an alpha channel
// is drawn with T = 255 and O = 1.
// Returns false and changes nothing when Dest is not a non-empty lu24RGB bitmap, Source is
// empty or Dest itself, or the rectangles leave nothing to draw. Dest changes only inside
// DestRect. Rows are split into bands by the row-parallel helper; the result is the same.
bool LuDrawBitmap(const TLuBitmap& source, TLuBitmap& dest, const TLuDrawRect& destRect, const TLuDrawRect& srcRect,
                  const TLuDrawStyle& style);

}  // namespace lumora
