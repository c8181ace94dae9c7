// The selection outline as data: the pixels to plot in the two outline colours and the grip
// squares, in client coordinates. The controller builds it, the widget draws it on top of the
// back buffer; tests read it directly.
//
// Two ways to draw it: dashed polygons (a 4 + 4 pixel pattern whose phase animates) and the
// outline of a mask sampled at the view's zoom (border pixels alternating in diagonal bands
// 4 pixels wide).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "common/LuCommon.h"
#include "image/LuMask.h"

namespace lumora {

// A grip is a square from (x - 5, y - 5) to (x + 5, y + 5): a black 1-pixel frame filled with
// RGB(255, 245, 157).
constexpr int LuGripHalfSize = 5;
constexpr TColor LuGripFillColor = 0x9DF5FF;
constexpr TColor LuGripFrameColor = clBlack;
// Half the length of the cross drawn at the selection's centre.
constexpr int LuCenterCrossHalf = 11;

struct TLuSelectionOutline {
  std::vector<TLuPoint> Pixels1;  // plotted in Color1
  std::vector<TLuPoint> Pixels2;  // plotted in Color2
  std::vector<TLuPoint> Grips;    // grip centres
  TColor Color1 = clBlack;
  TColor Color2 = clWhite;
  bool IsEmpty() const { return Pixels1.empty() && Pixels2.empty() && Grips.empty(); }
};

// Pixels of the line from (x0, y0) towards (x1, y1), the end point excluded, the way a
// line-tracing routine steps: max(|dx|, |dy|) pixels, one per step along the major axis, the
// minor coordinate rounded. Only pixels with 0 <= x < ClipW and 0 <= y < ClipH are passed to
// Plot (index = step number), but every step is counted, so a caller can keep a pattern going
// across clipped parts. Returns the number of steps.
int64_t LuTraceLine(int x0, int y0, int x1, int y1, int clipW, int clipH,
                    const std::function<void(int64_t index, int x, int y)>& plot);

// The dash counter after Steps more pixels: counters 0..3 draw colour 1, 4 and above colour 2,
// and after a pixel whose counter is 7 or more the counter restarts at 0.
int LuAdvanceDash(int counter, int64_t steps);

// Appends one dashed polyline of client vertices to Out, continuing Counter across edges.
// With Closed the last vertex is joined back to the first.
void LuDashPolyline(std::span<const TLuPoint> vertices, bool closed, int clipW, int clipH, int& counter,
                    TLuSelectionOutline& out);

// The outline of Mask as shown in a ClientW x ClientH area: ColumnOf(x) and RowOf(y) give the
// mask column (row) shown at client column x (row y), or any value outside the mask for none;
// they are asked for x in -1..ClientW and y in -1..ClientH. Every selected sample with an
// unselected one among its eight neighbours is plotted, in colour 2 when bit 2 of
// (x + y + Phase) is set, else in colour 1. Samples outside the mask count as unselected, so
// a selection reaching the image edge is outlined on its last pixels. Only client rows and
// columns showing the mask's box are examined, so the cost follows the selection's size on
// screen.
void LuMaskOutline(const TLuMask& mask, int clientW, int clientH, const std::function<int(int)>& columnOf,
                   const std::function<int(int)>& rowOf, int phase, TLuSelectionOutline& out);

}  // namespace lumora
