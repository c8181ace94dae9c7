// TLuViewPointer: where the image view's mouse goes. The layer tools take it while one of
// their drags runs, or while they are on and no selection tool is chosen; otherwise the
// selection tools get it. It also follows the mouse for the wand's circular zone cursor. The
// widget feeds it client coordinates, buttons and key states; no toolkit header here.
#pragma once

#include <functional>

#include "view/LuLayerDrag.h"
#include "view/LuSelectionController.h"
#include "view/LuViewLayout.h"

namespace lumora {

class TLuViewPointer {
public:
  TLuViewPointer(TLuLayerDrag& layerTools, TLuSelectionController& selectionTools)
      : fLayers(layerTools), fSelection(selectionTools)
  {
  }
  TLuViewPointer(const TLuViewPointer&) = delete;
  TLuViewPointer& operator=(const TLuViewPointer&) = delete;

  // The layer tools take the mouse (rather than the selection tools).
  bool LayerToolsTakeMouse() const;
  // Switches the layer tools; a selection shape being drawn ends first (keeping what it drew)
  // and the selection tools' cursor is restored.
  void SetLayerTools(TLuMouseInteractLayers tools);

  // ---- input (client coordinates)
  void MouseDown(TLuMouseButton button, TLuShiftState shift, int x, int y);
  // True when the zone cursor shows before or after the move, so the window must be repainted.
  bool MouseMove(TLuShiftState shift, int x, int y);
  void MouseUp(TLuMouseButton button, TLuShiftState shift, int x, int y);
  // The mouse left the view; true when a zone cursor was showing.
  bool MouseLeft();

  // The wand's zone cursor around the mouse: the wand tool with a sample size above 1, its
  // diameter scaled by Zoom (percent), at least 2 pixels. Empty (0 x 0) when none shows.
  TLuClientRect ZoneCursor(double zoom) const;

  // The view's cursor: the selection tools take it over before each of their inputs.
  std::function<int()> ViewCursor;

private:
  bool ZoneShows() const;
  void SyncToolCursor();

  TLuLayerDrag& fLayers;
  TLuSelectionController& fSelection;
  int fMouseX = 0, fMouseY = 0;
  bool fInside = false;
};

}  // namespace lumora
