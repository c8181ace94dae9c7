/*
 * Routes each mouse event to either the layer tools or the selection tools, asking the same
 * question afresh for every press, move and release. Moves also record the last client position
 * and whether the mouse is inside, which are the only state kept here and which the zone circle is
 * drawn from.
 */
#include "view/LuViewPointer.h"

#include <algorithm>

#include "common/LuCommon.h"

namespace lumora {

bool TLuViewPointer::LayerToolsTakeMouse() const
{
  // A drag under way keeps the mouse even if a selection tool gets chosen before the button is
  // released.
  if (fLayers.Moving() || fLayers.Resizing() || fLayers.BandSelecting()) return true;
  return fLayers.Active() && fSelection.MouseInteractGeneral() == 0;
}

void TLuViewPointer::SetLayerTools(TLuMouseInteractLayers tools)
{
  // Reassigning the current mode is done for the setter's side effects, and comes before the layer
  // tools change.
  fSelection.SetMouseInteractGeneral(fSelection.MouseInteractGeneral());
  fLayers.SetMouseInteractLayers(tools);
}

void TLuViewPointer::SyncToolCursor()
{
  if (!ViewCursor) return;
  const int cursor = ViewCursor();
  if (fSelection.ToolCursor() != cursor) fSelection.SetToolCursor(cursor);
}

void TLuViewPointer::MouseDown(TLuMouseButton button, TLuShiftState shift, int x, int y)
{
  if (LayerToolsTakeMouse()) {
    fLayers.MouseDown(button, shift, x, y);
    return;
  }
  SyncToolCursor();
  fSelection.MouseDown(button, shift, x, y);
}

bool TLuViewPointer::MouseMove(TLuShiftState shift, int x, int y)
{
  // Sampled before the position changes, so that a circle already on screen gets erased from its
  // old place.
  const bool zoneBefore = ZoneShows();
  fMouseX = x;
  fMouseY = y;
  fInside = true;
  const bool repaint = zoneBefore || ZoneShows();
  if (LayerToolsTakeMouse()) {
    fLayers.MouseMove(shift, x, y);
  } else {
    SyncToolCursor();
    fSelection.MouseMove(shift, x, y);
  }
  return repaint;
}

void TLuViewPointer::MouseUp(TLuMouseButton button, TLuShiftState shift, int x, int y)
{
  if (LayerToolsTakeMouse())
    fLayers.MouseUp(button, shift, x, y);
  else
    fSelection.MouseUp(button, shift, x, y);
}

bool TLuViewPointer::MouseLeft()
{
  const bool shown = ZoneShows();
  fInside = false;
  return shown;
}

bool TLuViewPointer::ZoneShows() const { return fInside && fSelection.ZoneCursorSize() > 1 && !LayerToolsTakeMouse(); }

TLuClientRect TLuViewPointer::ZoneCursor(double zoom) const
{
  if (!ZoneShows()) return {};
  const int size = fSelection.ZoneCursorSize();
  // Size 5 at 300 % gives 15, drawn from 7 pixels left of and above the mouse; size 3 at 25 %
  // rounds to 1 and is raised to 2.
  const int d = std::max(2, static_cast<int>(LuRound(size * zoom / 100.0)));
  return TLuClientRect{fMouseX - d / 2, fMouseY - d / 2, d, d};
}

}  // namespace lumora
