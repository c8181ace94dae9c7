/*
 * Turns polylines and selection masks into two lists of client pixels, Pixels1 and Pixels2, which
 * form the alternating dashes of an outline. Polylines are traced edge by edge, with a dash
 * counter carried from one edge to the next so that the pattern runs on around corners. Masks are
 * sampled once per client pixel, and the border samples are striped by position and phase. Nothing
 * is drawn here; both paths append to the caller's TLuSelectionOutline.
 */
#include "view/LuSelectionOutline.h"

#include <algorithm>
#include <cstdlib>

namespace lumora {

namespace {

// a / n rounded half away from zero, n > 0.
int64_t DivRound(int64_t a, int64_t n) { return a >= 0 ? (2 * a + n) / (2 * n) : -((-2 * a + n) / (2 * n)); }

}  // namespace

// Visits indices 0 to n - 1, so the end point is left out and joined edges don't plot their shared
// vertex twice. The result counts clipped steps too, which keeps dashes in place when part of a
// line is off screen.
int64_t LuTraceLine(int x0, int y0, int x1, int y1, int clipW, int clipH,
                    const std::function<void(int64_t index, int x, int y)>& plot)
{
  const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
  const int64_t n = std::max(std::llabs(dx), std::llabs(dy));
  if (n == 0 || clipW <= 0 || clipH <= 0) return n;
  const bool xMajor = std::llabs(dx) >= std::llabs(dy);
  const int64_t a0 = xMajor ? x0 : y0, b0 = xMajor ? y0 : x0;
  const int64_t step = (xMajor ? dx : dy) > 0 ? 1 : -1;
  const int64_t db = xMajor ? dy : dx;
  const int64_t aLimit = xMajor ? clipW : clipH, bLimit = xMajor ? clipH : clipW;
  // Steps whose major coordinate lies inside the clip area; the rest are only counted.
  int64_t lo, hi;
  // Solves for the visible index range directly, so a long off-screen stretch costs no iterations.
  // With x0 = -5, x1 = 20 and clipW = 10, i runs from 5 to 14, giving x 0 to 9.
  if (step > 0) {
    lo = std::max<int64_t>(0, -a0);
    hi = std::min<int64_t>(n - 1, aLimit - 1 - a0);
  } else {
    lo = std::max<int64_t>(0, a0 - (aLimit - 1));
    hi = std::min<int64_t>(n - 1, a0);
  }
  for (int64_t i = lo; i <= hi; ++i) {
    const int64_t a = a0 + i * step;
    // From (0,0) to (4,2) the y values are 0, 1, 1, 2.
    const int64_t b = b0 + DivRound(i * db, n);
    if (b < 0 || b >= bLimit) continue;
    if (xMajor)
      plot(i, static_cast<int>(a), static_cast<int>(b));
    else
      plot(i, static_cast<int>(b), static_cast<int>(a));
  }
  return n;
}

// Moves a dash position through the cycle 0 to 7 in one go: 6 advanced by 3 gives 1. A counter
// above 7 re-enters at 0 on its first step.
int LuAdvanceDash(int counter, int64_t steps)
{
  if (steps <= 0) return counter;
  if (counter >= 7) {
    counter = 0;
    --steps;
  }
  return static_cast<int>((counter + steps) % 8);
}

void LuDashPolyline(std::span<const TLuPoint> vertices, bool closed, int clipW, int clipH, int& counter,
                    TLuSelectionOutline& out)
{
  const size_t n = vertices.size();
  if (n < 2) return;
  const size_t edges = closed ? n : n - 1;
  for (size_t e = 0; e < edges; ++e) {
    const TLuPoint& a = vertices[e];
    const TLuPoint& b = vertices[(e + 1) % n];
    // Pixel phases are computed from the edge's starting counter, since clipped pixels never reach
    // the callback.
    const int start = counter;
    const int64_t steps = LuTraceLine(a.X, a.Y, b.X, b.Y, clipW, clipH, [&](int64_t i, int x, int y) {
      const int c = LuAdvanceDash(start, i);
      (c <= 3 ? out.Pixels1 : out.Pixels2).push_back({x, y});
    });
    counter = LuAdvanceDash(start, steps);
  }
}

void LuMaskOutline(const TLuMask& mask, int clientW, int clientH, const std::function<int(int)>& columnOf,
                   const std::function<int(int)>& rowOf, int phase, TLuSelectionOutline& out)
{
  if (clientW <= 0 || clientH <= 0 || mask.Width() < 1 || mask.Height() < 1 || mask.IsEmpty()) return;
  if (!mask.HasRaster()) return;  // a mask never drawn into selects nothing
  const int mw = mask.Width(), mh = mask.Height();
  // Clamping to the raster keeps the Scanline reads below in bounds.
  const int bx1 = std::max(mask.X1, 0), bx2 = std::min(mask.X2, mw - 1);
  const int by1 = std::max(mask.Y1, 0), by2 = std::min(mask.Y2, mh - 1);
  if (bx1 > bx2 || by1 > by2) return;

  // Sample tables for client columns -1..W and rows -1..H (index + 1); -1 = nothing shown or
  // outside the box (which holds every selected pixel).
  const int sw = clientW + 2, sh = clientH + 2;
  std::vector<int> cols(static_cast<size_t>(sw)), rows(static_cast<size_t>(sh));
  int colLo = sw, colHi = -1, rowLo = sh, rowHi = -1;
  for (int i = 0; i < sw; ++i) {
    const int c = columnOf(i - 1);
    cols[i] = (c >= bx1 && c <= bx2) ? c : -1;
    if (cols[i] >= 0) colLo = std::min(colLo, i), colHi = std::max(colHi, i);
  }
  for (int j = 0; j < sh; ++j) {
    const int r = rowOf(j - 1);
    rows[j] = (r >= by1 && r <= by2) ? r : -1;
    if (rows[j] >= 0) rowLo = std::min(rowLo, j), rowHi = std::max(rowHi, j);
  }
  if (colHi < 0 || rowHi < 0) return;

  // The client-sized map of selected samples, one byte each.
  std::vector<uint8_t> map(static_cast<size_t>(sw) * sh, 0);
  const bool oneBit = mask.BitsPerPixel() == 1;
  for (int j = rowLo; j <= rowHi; ++j) {
    if (rows[j] < 0) continue;
    const uint8_t* src = mask.Scanline(rows[j]);
    uint8_t* dst = map.data() + static_cast<size_t>(j) * sw;
    for (int i = colLo; i <= colHi; ++i) {
      const int c = cols[i];
      if (c < 0) continue;
      // One-bit rows store the leftmost pixel in the high bit: column 10 is byte 1, shifted right
      // by 5.
      dst[i] = oneBit ? (src[c >> 3] >> (7 - (c & 7))) & 1 : (src[c] != 0);
    }
  }

  // Border samples: selected with an unselected neighbour. Only client pixels (not the
  // one-sample frame) are plotted.
  const int jFrom = std::max(rowLo, 1), jTo = std::min(rowHi, sh - 2);
  const int iFrom = std::max(colLo, 1), iTo = std::min(colHi, sw - 2);
  for (int j = jFrom; j <= jTo; ++j) {
    const uint8_t* up = map.data() + static_cast<size_t>(j - 1) * sw;
    const uint8_t* mid = up + sw;
    const uint8_t* down = mid + sw;
    for (int i = iFrom; i <= iTo; ++i) {
      if (!mid[i]) continue;
      // The extra frame supplies neighbours beyond the window, so a selection continuing past its
      // edge gets no line there.
      if (up[i - 1] && up[i] && up[i + 1] && mid[i - 1] && mid[i + 1] && down[i - 1] && down[i] && down[i + 1])
        continue;
      // Diagonal stripes four pixels wide; raising phase by 1 shifts them one pixel.
      const int x = i - 1, y = j - 1;
      ((x + y + phase) & 4 ? out.Pixels2 : out.Pixels1).push_back({x, y});
    }
  }
}

}  // namespace lumora
