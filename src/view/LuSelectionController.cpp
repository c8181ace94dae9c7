/*
 * Turns mouse input and direct calls into a selection held twice, as polygons in fPolygons and as
 * pixels in fMask, and builds the outline the view paints. A press chooses between a grip drag, a
 * move and the active tool; moves run the matching step, which edits the polygons; the release
 * renders them into the mask and resets the drag state. The mask has the last word: when it is
 * empty after rendering, the polygons and fHasSelection go too. The host supplies coordinates,
 * scrolling, timers and repainting. Pointer positions are client coordinates; polygons and mask
 * use bitmap ones.
 */
#include "view/LuSelectionController.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace lumora {

namespace {

constexpr TLuShiftState LuModifierKeys = lukShift | lukCtrl | lukAlt;

// Grip numbers after the box turned inside out horizontally or vertically.
constexpr int MirrorH[9] = {0, 2, 1, 4, 3, 6, 5, 7, 8};
// Grips 1 to 4 are the corners clockwise from the top left, 5 is the left edge, 6 the right, 7 the
// top and 8 the bottom; 0 means no grip. Dragging corner 3 above the top edge therefore makes it
// corner 2. GripStep and GripAt depend on the same numbering.
constexpr int MirrorV[9] = {0, 4, 3, 2, 1, 5, 6, 8, 7};
constexpr int GripCursor[9] = {0,
                               LuCursorSizeNWSE,
                               LuCursorSizeNESW,
                               LuCursorSizeNWSE,
                               LuCursorSizeNESW,
                               LuCursorSizeWE,
                               LuCursorSizeWE,
                               LuCursorSizeNS,
                               LuCursorSizeNS};

bool operator==(TLuPoint a, TLuPoint b) { return a.X == b.X && a.Y == b.Y; }

// The clamp comes before the cast because converting a double outside the range of int is
// undefined.
int ToInt(double v) { return static_cast<int>(LuRound(LuClamp(v, -1.0e6, 1.0e6))); }

// Accepts both vertex orders, with the first edge horizontal or vertical. The comparison is exact,
// so a corner that is off by a fraction makes the shape an ordinary polygon.
bool IsAxisRect(std::span<const TLuDPoint> p)
{
  if (p.size() != 4) return false;
  const bool a = p[0].Y == p[1].Y && p[1].X == p[2].X && p[2].Y == p[3].Y && p[3].X == p[0].X;
  const bool b = p[0].X == p[1].X && p[1].Y == p[2].Y && p[2].X == p[3].X && p[3].Y == p[0].Y;
  return a || b;
}

int ClampInt64(int64_t v) { return static_cast<int>(LuClamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

TLuSelectionController::TLuSelectionController(TLuSelectionHost& host, TLuObject* sender) : fHost(host), fSender(sender)
{
  fPolygons.Animated = (fOptions & lusoAnimated) != 0;
  fPolygons.ShowGrips = (fOptions & lusoSizeable) != 0;
  fPolygons.ShowCenter = (fOptions & lusoShowCenter) != 0;
}

// ---------------------------------------------------------------- properties

void TLuSelectionController::SetSelectionOptions(TLuSelectionOptions value)
{
  fOptions = value;
  fPolygons.Animated = (value & lusoAnimated) != 0;
  fPolygons.ShowGrips = (value & lusoSizeable) != 0;
  fPolygons.ShowCenter = (value & lusoShowCenter) != 0;
  fHost.UpdateView();
  // The lusoAnimated bit may have changed, and the host's timer has to start or stop with it.
  SyncTimer();
}

void TLuSelectionController::SetMouseInteractGeneral(TLuMouseInteract value)
{
  const TLuMouseInteract exclusive = value & LuExclusiveInteract;
  if (std::popcount(exclusive) > 1) {
    // A newly added tool replaces the old one; among several new ones the lowest wins.
    const TLuMouseInteract fresh = exclusive & ~fInteract;
    const TLuMouseInteract from = fresh ? fresh : exclusive;
    // A value and its two's complement share just the lowest set bit, so binary 0110 leaves 0010.
    // The bits outside LuExclusiveInteract are kept as they were.
    value = (value & ~LuExclusiveInteract) | (from & (~from + 1));
  }
  // A shape being drawn is completed so that the mask matches what was drawn.
  if (Drawing() && fShapeBuilt) {
    // Adding and subtracting keep the mask, since it holds the selection the new shape is combined
    // with; replacing starts from an empty one.
    Finish(fCombine != luscReplace);
    fHost.UpdateView();
  } else if (fGrip && fShapeBuilt) {
    Finish(false);
    fHost.UpdateView();
  } else if (fMoving && fMaskClearedForMove) {
    // MoveStep emptied the mask for this drag, so it has to be rendered again from the moved
    // polygons. Without that, SettleSelection below would take the selection for an empty one and
    // drop it.
    RenderSelection();
    EndDrawing();
  } else {
    // A lasso that never left its first point is taken back, as at a release.
    if (fTool == ToolLasso) {
      fPolygons.Truncate(fLenAtPress);
      fHasSelection = fHadSelection;
    }
    EndDrawing();
  }
  SettleSelection();
  // The drag is over although the button may still be held; with this flag off, the release that
  // follows returns early in MouseUp.
  fButtonDown = false;
  fInteract = value;
  SetToolCursor(fToolCursor);
}

void TLuSelectionController::SetToolCursor(int cursor)
{
  // fToolCursor is the tool's base cursor, which UpdateCursor starts from, and fCursor is the one
  // now shown. Both are set so that the next comparison in UpdateCursor works from the right
  // state.
  fToolCursor = cursor;
  fCursor = cursor;
  fHost.SetViewCursor(cursor);
}

int TLuSelectionController::ZoneCursorSize() const
{
  return (fInteract & miSelectMagicWand) && WandSampleSize > 1 ? WandSampleSize : 0;
}

void TLuSelectionController::SelectionBounds(int& left, int& top, int& right, int& bottom) const
{
  left = top = right = bottom = 0;
  if (fPolygons.HasBox()) {
    // The polygons' far edges are exclusive pixel coordinates.
    const TLuIntRect& b = fPolygons.Box();
    left = b.Left;
    top = b.Top;
    // The result is inclusive, so a box from 10 to 20 is reported as 10 to 19. The maximum keeps
    // an empty box from ending before it starts. The mask's own bounds below are inclusive
    // already.
    right = std::max(b.Left, b.Right - 1);
    bottom = std::max(b.Top, b.Bottom - 1);
  } else if (!fMask.IsEmpty()) {
    left = fMask.X1;
    top = fMask.Y1;
    right = fMask.X2;
    bottom = fMask.Y2;
  }
}

// ---------------------------------------------------------------- helpers

TLuSelectionController::TTool TLuSelectionController::ActiveTool() const
{
  // The order of the tests decides when several tool bits are set: rectangle, ellipse, lasso, then
  // wand.
  if (fInteract & miSelect) return ToolRect;
  if (fInteract & miSelectCircle) return ToolEllipse;
  if (fInteract & miSelectLasso) return ToolLasso;
  if (fInteract & miSelectMagicWand) return ToolWand;
  return ToolNone;
}

TLuSelCombine TLuSelectionController::CombineFor(TLuShiftState shift) const
{
  // Shift wins over Ctrl while fShiftAdds is on. With it off, Shift is passed over, and Shift with
  // Ctrl subtracts.
  if ((shift & lukShift) && fShiftAdds) return luscAdd;
  if (shift & lukCtrl) return luscSubtract;
  return luscReplace;
}

bool TLuSelectionController::HasImage() const { return BitmapW() > 0 && BitmapH() > 0; }

void TLuSelectionController::EnsureMaskSize()
{
  const int w = BitmapW(), h = BitmapH();
  if (fMask.Width() != std::max(w, 0) || fMask.Height() != std::max(h, 0) || w != fLastW || h != fLastH)
    SyncMaskSize(w, h);
}

void TLuSelectionController::SyncMaskSize(int width, int height)
{
  // An image without area counts as matched as soon as the mask has no width; its height is not
  // compared.
  const bool sized =
      (width > 0 && height > 0) ? fMask.Width() == width && fMask.Height() == height : fMask.Width() == 0;
  if (width == fLastW && height == fLastH && sized) return;
  fLastW = width;
  fLastH = height;
  // An existing selection is carried over to the new size. Without one there is nothing to keep,
  // and a new mask is allocated.
  if (fHasSelection && fMask.Width() > 0 && width > 0 && height > 0) {
    fMask.Resize(width, height);
    fMask.SyncBoundingBox();
  } else {
    fMask.Allocate(width, height);
  }
  // What the new size cut away is no selection any more.
  if (!Drawing()) SettleSelection();
}

void TLuSelectionController::SettleDrawing()
{
  // Ends a running drag as if the button had been released at the last known position, through the
  // same path and events as a real release.
  if (fButtonDown) MouseUp(lumbLeft, fLastShift & ~lukLeft, fLastX, fLastY);
}

void TLuSelectionController::SettleSelection()
{
  // The mask is the selection: a selection whose mask holds nothing is none.
  if (fHasSelection && fMask.IsEmpty()) {
    fHasSelection = false;
    fPolygons.Clear();
  }
}

// The far edge itself is allowed, not just the last pixel, so that a drag can reach the exclusive
// right and bottom edges of a rectangle. The sums are made in 64 bits because position plus size
// could overflow int.
TLuPoint TLuSelectionController::ClampToLayer(int x, int y) const
{
  const TLuClientRect r = fHost.LayerClientRect();
  return {ClampInt64(LuClamp<int64_t>(x, r.X, int64_t(r.X) + std::max(r.Width, 0))),
          ClampInt64(LuClamp<int64_t>(y, r.Y, int64_t(r.Y) + std::max(r.Height, 0)))};
}

TLuPoint TLuSelectionController::ToBitmap(TLuPoint client, bool clampToImage) const
{
  TLuPoint p{fHost.ClientToBitmapX(client.X), fHost.ClientToBitmapY(client.Y)};
  if (clampToImage) {
    p.X = LuClamp(p.X, 0, std::max(BitmapW(), 0));
    p.Y = LuClamp(p.Y, 0, std::max(BitmapH(), 0));
  }
  return p;
}

void TLuSelectionController::Raise(const std::function<void(TLuObject*)>& event) const
{
  if (event) event(fSender);
}

void TLuSelectionController::Changed()
{
  fHost.RepaintSelection();
  SyncTimer();
}

// Opens a new polygon run whose break carries the value to render: fSelectionValue adds pixels and
// 0 removes them. Replace first drops the old polygons. The mask goes with them just when
// clearMask is set, which lets EllipseStep keep the old mask until the release.
void TLuSelectionController::ApplyCombine(TLuSelCombine combine, bool clearMask)
{
  switch (combine) {
    case luscReplace:
      fPolygons.Clear();
      if (clearMask) {
        fMask.Clear();
        fMaskExtra = false;
      }
      fPolygons.AddBreak(fSelectionValue);
      break;
    case luscAdd: fPolygons.AddBreak(fSelectionValue); break;
    case luscSubtract: fPolygons.AddBreak(0); break;
  }
}

// Ends a drawn shape: keepMask false renders into an empty mask, true renders on top of what is
// there. fMaskExtra falls together with the mask, because afterwards the polygons describe the
// whole selection. No event is raised here; callers do that after updating the view.
void TLuSelectionController::Finish(bool keepMask)
{
  if (!keepMask) {
    fMask.Clear();
    fMaskExtra = false;
  }
  RenderSelection();
  EndDrawing();
  Changed();
}

// Resets the drag state and leaves polygons, mask, fCombine and fButtonDown alone. Code that still
// needs fMoved or fShapeBuilt has to read it before this call.
void TLuSelectionController::EndDrawing()
{
  fTool = ToolNone;
  fGrip = 0;
  fMoving = false;
  fShapeBuilt = fTravelled = fMoved = fMaskClearedForMove = false;
  fGripStart.reset();
  StopAutoScroll();
}

// ---------------------------------------------------------------- view operations

void TLuSelectionController::ClearSelection()
{
  if (fHasSelection) fPolygons.Visible = false;
  fPolygons.Clear();
  fMask.Clear();
  fMaskExtra = false;
  fHasSelection = false;
  EndDrawing();
  // The move or grip cursor may still be showing over the selection that has just gone, so the
  // base cursor is put back.
  SetToolCursor(fToolCursor);
  Changed();
  fHost.UpdateView();
}

void TLuSelectionController::SelectionFromMask()
{
  // A mask put back with another size is brought to the image's size keeping its content,
  // not replaced by an empty one.
  const int w = BitmapW(), h = BitmapH();
  if (w > 0 && h > 0 && fMask.Width() > 0 && (fMask.Width() != w || fMask.Height() != h)) {
    fMask.Resize(w, h);
    fMask.SyncBoundingBox();
    // Recording the size here leaves EnsureMaskSize nothing to do. Otherwise it would call
    // SyncMaskSize, which allocates a new mask while fHasSelection is still false.
    fLastW = w;
    fLastH = h;
  }
  EnsureMaskSize();
  fHasSelection = !fMask.IsEmpty();
  // The polygons may not describe a mask that was set from outside. The flag hides the grips and
  // makes MoveStep shift the mask itself instead of rendering it again from the polygons.
  fMaskExtra = fHasSelection;
  fPolygons.Visible = true;
  fHost.InvalidateBackBuffer();
  PaintSelection(false);
}

// To be called after the mask was changed directly. Pass maskOnly as true when the polygons no
// longer match the mask; an empty mask ends the selection and drops them.
void TLuSelectionController::SelectionEdited(bool maskOnly)
{
  fHasSelection = !fMask.IsEmpty();
  if (!fHasSelection) fPolygons.Clear();
  fMaskExtra = fHasSelection && maskOnly;
  fPolygons.Visible = true;
  fHost.InvalidateBackBuffer();
  PaintSelection(false);
}

// Draws the polygons over the present mask without clearing it, so a caller that wants a
// replacement has to clear the mask first.
void TLuSelectionController::RenderSelection()
{
  fPolygons.RenderToMask(fMask, fSelectionValue);
  // Subtracting never shrinks the mask's box; recompute it so that removing everything
  // really ends the selection.
  if (fPolygons.HasSubtraction()) fMask.SyncBoundingBox();
  if (fMask.IsEmpty()) {
    fHasSelection = false;
    fPolygons.Clear();
  }
  if (fOptions & lusoMarkOuter) fHost.InvalidateBackBuffer();
}

void TLuSelectionController::PaintSelection(bool fromTimer)
{
  // A tick with no animated outline on show has nothing to draw.
  if (fromTimer && !TimerWanted()) return;
  if (fromTimer && !Drawing() && fGrip == 0) {
    // The dashes stand still during a drag. Polygon dashes repeat after ten steps and mask dashes
    // after eight, so each has its own phase.
    fPolygons.Phase = (fPolygons.Phase + 1) % 10;
    fMaskPhase = (fMaskPhase + 1) & 7;
  }
  Changed();
}

void TLuSelectionController::SelectRect(int x1, int y1, int x2, int y2, TLuSelCombine combine)
{
  if (!HasImage()) return;
  EnsureMaskSize();
  TLuPoint a{x1, y1}, b{x2, y2};
  if (fBase == lusbClientArea) {
    a = ToBitmap(ClampToLayer(x1, y1), false);
    b = ToBitmap(ClampToLayer(x2, y2), false);
  }
  const int w = BitmapW(), h = BitmapH();
  TLuIntRect rc{std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y)};
  // Near edges stop at the last pixel and far edges at the size, because far edges are exclusive.
  // In an image 100 wide, 90 to 150 becomes 90 to 100, and -20 to -5 collapses to 0 to 0 and is
  // refused below.
  rc.Left = LuClamp(rc.Left, 0, w - 1);
  rc.Top = LuClamp(rc.Top, 0, h - 1);
  rc.Right = LuClamp(rc.Right, 0, w);
  rc.Bottom = LuClamp(rc.Bottom, 0, h);
  if (rc.Right <= rc.Left || rc.Bottom <= rc.Top) return;
  // The old selection is touched from here on, after the rectangle has passed its tests, so a
  // refused one leaves everything as it was.
  ApplyCombine(combine, true);
  fPolygons.AddRectangle(rc);
  fPolygons.SetShapeKind(LuShapeRectangle);
  fHasSelection = true;
  fPolygons.Visible = true;
  if (combine == luscReplace) fMask.Clear();
  RenderSelection();
  Changed();
}

void TLuSelectionController::SelectEllipse(int cx, int cy, int rx, int ry, TLuSelCombine combine)
{
  if (!HasImage()) return;
  EnsureMaskSize();
  TLuPoint c{cx, cy};
  double bx = std::abs(static_cast<double>(rx)), by = std::abs(static_cast<double>(ry));
  if (fBase == lusbClientArea) {
    c = ToBitmap(ClampToLayer(cx, cy), true);
    const double zx = fHost.HorzZoom(), zy = fHost.VertZoom();
    // Zoom is a percentage: a radius of 50 client pixels at zoom 200 is 25 bitmap pixels. A zoom
    // of zero gives radius 0, and the call then returns without a change.
    bx = zx > 0 ? static_cast<double>(LuTrunc(bx * 100 / zx)) : 0;
    by = zy > 0 ? static_cast<double>(LuTrunc(by * 100 / zy)) : 0;
  }
  if (bx <= 0 || by <= 0) return;
  ApplyCombine(combine, false);
  fPolygons.AddEllipse(c.X, c.Y, bx, by, BitmapW(), BitmapH());
  fHasSelection = true;
  fPolygons.Visible = true;
  if (combine == luscReplace) {
    fMask.Clear();
    fMaskExtra = false;
  }
  RenderSelection();
  Changed();
}

void TLuSelectionController::AddSelectionPoint(int x, int y)
{
  if (!HasImage()) return;
  EnsureMaskSize();
  TLuPoint p{x, y};
  if (fBase == lusbClientArea)
    p = ToBitmap(ClampToLayer(x, y), true);
  else
    p = {LuClamp(x, 0, BitmapW()), LuClamp(y, 0, BitmapH())};
  // The first point needs a break before it to carry the selection value. The points stay in the
  // polygons here; the mask does not change until a later render.
  if (fPolygons.IsEmpty()) fPolygons.AddBreak(fSelectionValue);
  fPolygons.AddPoint(p.X, p.Y);
  fHasSelection = true;
  fPolygons.Visible = true;
  Changed();
}

// ---------------------------------------------------------------- mouse

void TLuSelectionController::MouseDown(TLuMouseButton button, TLuShiftState shift, int x, int y)
{
  if (button != lumbLeft) return;
  // A release that never arrived (a dialog took the mouse) ends the old drag where it was.
  if (fButtonDown) MouseUp(lumbLeft, fLastShift & ~lukLeft, fLastX, fLastY);
  fLastX = x;
  fLastY = y;
  fLastShift = shift;
  const TTool tool = ActiveTool();
  if (tool == ToolNone || !HasImage()) return;
  EnsureMaskSize();
  fButtonDown = true;
  // Flags left from an earlier drag would otherwise steer the new one.
  EndDrawing();
  fCombine = CombineFor(shift);
  // Kept so that a lasso click can be taken back together with its point.
  fHadSelection = fHasSelection;
  const TLuPoint cp = ClampToLayer(x, y);
  const TLuPoint bp = ToBitmap(cp, true);
  fPress = cp;

  // Holding Shift passes over the grips, so that a shape to be added can start right on the frame
  // of the present selection.
  if (!(shift & lukShift)) {
    if (const int g = GripAt(x, y)) {
      fGrip = g;
      fGripStartBox = fGripBox = fPolygons.Box();
      // The polygons are copied as they are at the press. Each grip step is worked out from this
      // copy, so rounding does not build up over the drag.
      fGripStart = std::make_unique<TLuVectorizedSelection>(fPolygons);
      Raise(OnBeforeSelectionChange);
      Raise(OnSelectionChanging);
      return;
    }
  }
  // The hit test uses the mask, so a press in a hole of the selection does not start a move. With
  // a modifier held, the press goes on to the tool instead.
  if (!(shift & LuModifierKeys) && (fOptions & lusoMoveable) && fHasSelection && fMask.IsPointInside(bp.X, bp.Y)) {
    fMoving = true;
    fPrevBitmap = bp;
    Raise(OnBeforeSelectionChange);
    Raise(OnSelectionChanging);
    return;
  }
  // fButtonDown stays set with no tool chosen, so the moves that follow do nothing and the release
  // just updates the cursor.
  if ((fOptions & lusoDisableNewSelection) && fHasSelection) return;

  Raise(OnBeforeSelectionChange);
  fLenAtPress = fPolygons.PointCount();
  switch (tool) {
    case ToolRect:
    case ToolEllipse:
      // The selection is not touched until the first drag step.
      fTool = tool;
      Raise(OnSelectionChanging);
      break;
    case ToolLasso:
      if (fCombine == luscReplace) {
        if (!(fOptions & lusoDisableOneClickDeselect)) ClearSelection();
      }
      // ClearSelection may have emptied the polygons, so the length is taken again; Truncate must
      // go back to this state.
      fLenAtPress = fPolygons.PointCount();
      if (fCombine != luscReplace) fPolygons.AddBreak(fCombine == luscAdd ? fSelectionValue : 0);
      fPolygons.AddPoint(bp.X, bp.Y);
      fHasSelection = true;
      fPolygons.Visible = true;
      fTool = ToolLasso;
      Changed();
      Raise(OnSelectionChanging);
      break;
    // The wand does nothing while the button is held; OnWandSelect is called at the release.
    case ToolWand: fTool = ToolWand; break;
    case ToolNone: break;
  }
}

void TLuSelectionController::MouseMove(TLuShiftState shift, int x, int y)
{
  fLastX = x;
  fLastY = y;
  fLastShift = shift;
  if (fButtonDown && !(shift & lukLeft)) {
    // The button is up although no release came: the drag ends here.
    MouseUp(lumbLeft, shift, x, y);
    return;
  }
  if (!fButtonDown) {
    if (ActiveTool() == ToolNone) return;
    UpdateCursor(shift, x, y);
    if (OnMouseInSel && fHasSelection) {
      const TLuPoint bp = ToBitmap({x, y}, false);
      if (fMask.IsPointInside(bp.X, bp.Y)) OnMouseInSel(fSender, bp.X, bp.Y);
    }
    return;
  }
  const bool canScroll = (fOptions & lusoCanScroll) != 0;
  if (fGrip) {
    // Scrolling goes first because it changes the client-to-bitmap mapping and fPress, which the
    // step after it uses.
    if (canScroll) AutoScrollStep(x, y);
    GripStep(shift, x, y);
  } else if (fMoving) {
    if (canScroll) AutoScrollStep(x, y);
    MoveStep(x, y);
  } else if (fTool == ToolRect || fTool == ToolEllipse || fTool == ToolLasso) {
    if (canScroll) AutoScrollStep(x, y);
    if (fTool == ToolRect)
      RectStep(shift, x, y);
    else if (fTool == ToolEllipse)
      EllipseStep(shift, x, y);
    else
      LassoStep(x, y);
  }
}

void TLuSelectionController::MouseUp(TLuMouseButton button, TLuShiftState shift, int x, int y)
{
  fLastX = x;
  fLastY = y;
  fLastShift = shift;
  if (button != lumbLeft || !fButtonDown) return;
  fButtonDown = false;
  StopAutoScroll();
  const bool oneClickDeselect = !(fOptions & lusoDisableOneClickDeselect);
  // The release is clamped like the press was. Both can then match even when the pointer was
  // outside the layer.
  const bool click = ClampToLayer(x, y) == fPress;

  if (fGrip) {
    if (fShapeBuilt) {
      // After resizing the mask is always rebuilt from the polygons.
      Finish(false);
      fHost.UpdateView();
      Raise(OnSelectionChange);
    } else {
      EndDrawing();
    }
  } else if (fMoving) {
    const bool moved = fMoved;
    // For other moves the mask was shifted along in MoveStep and is already up to date.
    if (fMaskClearedForMove) RenderSelection();
    EndDrawing();
    if (moved) {
      Changed();
      fHost.UpdateView();
      Raise(OnSelectionChange);
    }
  } else if (fTool == ToolRect) {
    if (click && fAspect == 0) {
      // A click places a selection of the default size centred on it.
      PlaceDefaultRectangle();
      // PlaceDefaultRectangle sets fShapeBuilt when the rectangle has some area inside the image;
      // otherwise the old selection stays.
      if (fShapeBuilt) {
        Finish(fCombine != luscReplace);
        fHost.UpdateView();
        Raise(OnSelectionChange);
      } else {
        EndDrawing();
      }
    } else if (click && oneClickDeselect) {
      // A drag that comes back exactly to its press point counts as a click too, and what it drew
      // is cleared with the rest.
      EndDrawing();
      if (fHasSelection) {
        ClearSelection();
        Raise(OnSelectionChange);
      }
    } else if (fShapeBuilt) {
      Finish(fCombine != luscReplace);
      fHost.UpdateView();
      Raise(OnSelectionChange);
    } else {
      // Nothing was drawn (the corners never spanned a column and a row): nothing changes.
      EndDrawing();
    }
  } else if (fTool == ToolEllipse) {
    if (click && oneClickDeselect) {
      EndDrawing();
      ClearSelection();
    } else if (fShapeBuilt) {
      Finish(fCombine != luscReplace);
      fHost.UpdateView();
      Raise(OnSelectionChange);
    } else {
      EndDrawing();
    }
  } else if (fTool == ToolLasso) {
    // A lasso that went somewhere is a shape even when it ends on its first point.
    if (fTravelled) {
      // fTravelled, not the click test, decides for the lasso, since a closed loop may well end
      // where it began.
      Finish(fCombine != luscReplace);
      fHost.UpdateView();
    } else if (oneClickDeselect) {
      EndDrawing();
      ClearSelection();
    } else {
      // The click's single point is taken back; the selection stays as it was.
      fPolygons.Truncate(fLenAtPress);
      fHasSelection = fHadSelection;
      EndDrawing();
      Changed();
    }
    Raise(OnSelectionChange);
  } else if (fTool == ToolWand) {
    // The drag state is cleared before the handler runs, so the handler finds no drag in progress.
    // fCombine survives EndDrawing and still holds the choice made at the press.
    EndDrawing();
    if (OnWandSelect) {
      OnWandSelect(x, y, fCombine);
      fHost.UpdateView();
      Raise(OnSelectionChange);
    }
  }
  UpdateCursor(shift, x, y);
}

void TLuSelectionController::KeyStateChanged(TLuShiftState shift)
{
  // The state is stored during a drag as well, and AutoScrollTick passes it on to MouseMove. It
  // must therefore include lukLeft while the button is held, or the next tick ends the drag.
  fLastShift = shift;
  if (!fButtonDown) UpdateCursor(shift, fLastX, fLastY);
}

// ---------------------------------------------------------------- auto-scroll

bool TLuSelectionController::AutoScrollStep(int x, int y)
{
  const TLuClientRect r = fHost.ImageClientRect();
  if (r.Width <= 0 || r.Height <= 0) {
    StopAutoScroll();
    return false;
  }
  // Distance by which the pointer lies outside the shown image.
  auto outside = [](int64_t v, int64_t start, int64_t size) -> int64_t {
    if (v < start) return v - start;
    // The last pixel inside is start + size - 1. With start 0 and size 100, a pointer at 105 gives
    // 6 and one at -4 gives -4, so scrolling is faster the farther out the pointer is.
    if (v >= start + size) return v - (start + size - 1);
    return 0;
  };
  const int64_t dx = outside(x, r.X, r.Width), dy = outside(y, r.Y, r.Height);
  if (dx == 0 && dy == 0) {
    StopAutoScroll();
    return false;
  }
  const int ox = fHost.ScrollX(), oy = fHost.ScrollY();
  fHost.SetScroll(ClampInt64(ox + dx), ClampInt64(oy + dy));
  // The host may scroll less than asked, so the offset is read back. If 6 was asked and 2 was
  // reached, fPress moves by 2; no movement at all stops the timer.
  const int sx = fHost.ScrollX() - ox, sy = fHost.ScrollY() - oy;
  if (sx == 0 && sy == 0) {
    StopAutoScroll();
    return false;
  }
  // The press point is kept on the same image pixel.
  fPress.X = ClampInt64(int64_t(fPress.X) - sx);
  fPress.Y = ClampInt64(int64_t(fPress.Y) - sy);
  // The timer keeps the scrolling going while the pointer rests outside the image and sends no
  // moves.
  if (!fAutoScrolling) {
    fAutoScrolling = true;
    fHost.SetAutoScrollTimer(true);
  }
  Changed();
  return true;
}

void TLuSelectionController::StopAutoScroll()
{
  if (!fAutoScrolling) return;
  fAutoScrolling = false;
  fHost.SetAutoScrollTimer(false);
}

void TLuSelectionController::AutoScrollTick()
{
  if (!fButtonDown || !(Drawing() || fGrip || fMoving)) {
    StopAutoScroll();
    return;
  }
  // Repeats the last move at the same client position. The picture under it has scrolled, so the
  // step reaches a new bitmap point.
  MouseMove(fLastShift, fLastX, fLastY);
}

// ---------------------------------------------------------------- tool steps

bool TLuSelectionController::RectangleFor(TLuPoint a, TLuPoint b, bool square, TLuIntRect& rect) const
{
  // Points are not clamped to the image here, so that PlaceRectangle can see how far the rectangle
  // sticks out and shift it back.
  const TLuPoint p = ToBitmap(a, false), q = ToBitmap(b, false);
  if (p.X == q.X || p.Y == q.Y) return false;
  int64_t l = p.X, t = p.Y, r = q.X, bt = q.Y;
  // Sizes grow or shrink on the side the pointer went to.
  auto setHeight = [&](int64_t side) { bt = t + (bt >= t ? side : -side); };
  // The press point stays fixed: from l = 50 and r = 40, a side of 30 gives r = 20.
  auto setWidth = [&](int64_t side) { r = l + (r >= l ? side : -side); };
  if (square) {
    setHeight(std::llabs(r - l));
  } else if (fAspect > 0) {
    // The aspect is width over height, so a width of 160 at aspect 2 gives a height of 80. The
    // minimum of 1 keeps a very flat rectangle from vanishing.
    setHeight(std::max<int64_t>(1, LuRound(static_cast<double>(std::llabs(r - l)) / fAspect)));
  } else if (fAspect == LuSelectionAspectMinimum) {
    if (std::llabs(r - l) < LuDefaultSelectionSize) setWidth(LuDefaultSelectionSize);
    if (std::llabs(bt - t) < LuDefaultSelectionSize) setHeight(LuDefaultSelectionSize);
  }
  return PlaceRectangle(l, t, r, bt, rect);
}

bool TLuSelectionController::PlaceRectangle(int64_t l, int64_t t, int64_t r, int64_t bt, TLuIntRect& rect) const
{
  if (l > r) std::swap(l, r);
  if (t > bt) std::swap(t, bt);
  const int64_t w = BitmapW(), h = BitmapH();
  if (!(fOptions & lusoSizeable)) {
    // Without grips a rectangle is shifted, not cut, to stay inside the image.
    if (l < 0) r -= l, l = 0;
    // In an image 100 wide, 80 to 120 becomes 60 to 100 and keeps its width of 40.
    if (r > w) l -= r - w, r = w;
    if (t < 0) bt -= t, t = 0;
    if (bt > h) t -= bt - h, bt = h;
  }
  // A rectangle larger than the image still sticks out after the shift and is cut here, as is a
  // sizeable one that was not shifted.
  l = LuClamp<int64_t>(l, 0, w - 1);
  t = LuClamp<int64_t>(t, 0, h - 1);
  r = LuClamp<int64_t>(r, 0, w);
  bt = LuClamp<int64_t>(bt, 0, h);
  if (r <= l || bt <= t) return false;
  rect = {static_cast<int>(l), static_cast<int>(t), static_cast<int>(r), static_cast<int>(bt)};
  return true;
}

void TLuSelectionController::PlaceDefaultRectangle()
{
  const TLuPoint c = ToBitmap(fPress, false);
  const int64_t half = LuDefaultSelectionSize / 2;
  TLuIntRect rc;
  if (!PlaceRectangle(int64_t(c.X) - half, int64_t(c.Y) - half, int64_t(c.X) - half + LuDefaultSelectionSize,
                      int64_t(c.Y) - half + LuDefaultSelectionSize, rc))
    return;
  SetDrawnRectangle(rc);
}

void TLuSelectionController::SetDrawnRectangle(const TLuIntRect& rc)
{
  // Takes away the shape of the previous drag step, so that one new shape at most follows the old
  // polygons. In replace mode ApplyCombine clears them all anyway.
  if (fCombine != luscReplace) fPolygons.Truncate(fLenAtPress);
  ApplyCombine(fCombine, true);
  fPolygons.AddRectangle(rc);
  fPolygons.SetShapeKind(LuShapeRectangle);
  fHasSelection = true;
  fPolygons.Visible = true;
  fShapeBuilt = true;
}

void TLuSelectionController::RectStep(TLuShiftState shift, int x, int y)
{
  const TLuPoint cp = ClampToLayer(x, y);
  if (!(cp == fPress)) fTravelled = true;
  TLuIntRect rc;
  // A rectangle without width or height is ignored and the previous step's shape stays.
  if (!RectangleFor(fPress, cp, (shift & lukAlt) && fAspect == -1, rc)) return;
  // The drag step goes through the same routine as the default rectangle of a click, so both end
  // in the same state for MouseUp.
  SetDrawnRectangle(rc);
  Changed();
  Raise(OnSelectionChanging);
}

void TLuSelectionController::EllipseStep(TLuShiftState shift, int x, int y)
{
  const TLuPoint cp = ClampToLayer(x, y);
  if (!(cp == fPress)) fTravelled = true;
  int64_t rxc = std::llabs(int64_t(cp.X) - fPress.X), ryc = std::llabs(int64_t(cp.Y) - fPress.Y);
  if ((shift & lukAlt) && fAspect == -1) rxc = ryc = std::max(rxc, ryc);
  const double zx = fHost.HorzZoom(), zy = fHost.VertZoom();
  if (!(zx > 0) || !(zy > 0)) return;
  // Client distance to bitmap radius, with zoom in percent: 45 pixels at zoom 150 give 30. A
  // radius that truncates to 0 returns before Truncate, which keeps the previous step's ellipse.
  const double rx = static_cast<double>(LuTrunc(rxc * 100.0 / zx));
  const double ry = static_cast<double>(LuTrunc(ryc * 100.0 / zy));
  if (rx <= 0 || ry <= 0) return;
  const TLuPoint c = ToBitmap(fPress, true);
  if (fCombine != luscReplace) fPolygons.Truncate(fLenAtPress);
  // Replace leaves the mask alone until the shape is finished.
  ApplyCombine(fCombine, false);
  fPolygons.AddEllipse(c.X, c.Y, rx, ry, BitmapW(), BitmapH());
  fHasSelection = true;
  fPolygons.Visible = true;
  fShapeBuilt = true;
  Changed();
  Raise(OnSelectionChanging);
}

void TLuSelectionController::LassoStep(int x, int y)
{
  const TLuPoint cp = ClampToLayer(x, y);
  if (!(cp == fPress)) fTravelled = true;
  const TLuPoint bp = ToBitmap(cp, true);
  // Each step appends to the open polygon and nothing is truncated, unlike the rectangle and
  // ellipse steps, which replace their shape.
  fPolygons.AddPoint(bp.X, bp.Y);
  fShapeBuilt = true;
  Changed();
  Raise(OnSelectionChanging);
}

void TLuSelectionController::MoveStep(int x, int y)
{
  const TLuPoint bp = ToBitmap(ClampToLayer(x, y), true);
  int64_t dx = int64_t(bp.X) - fPrevBitmap.X, dy = int64_t(bp.Y) - fPrevBitmap.Y;
  // Advanced by the full pointer movement even if the shift is reduced below. A selection held at
  // the border thus moves back as soon as the pointer turns round.
  fPrevBitmap = bp;
  if (dx == 0 && dy == 0) return;
  const int w = BitmapW(), h = BitmapH();
  const bool cut = (fOptions & lusoCutBorders) != 0;
  if (!cut) {
    // The move is reduced so that everything selected stays inside the image: the polygons'
    // box and the mask's box (far edges exclusive).
    bool any = false;
    int64_t l = 0, t = 0, r = 0, b = 0;
    auto add = [&](int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
      if (!any) {
        l = x1, t = y1, r = x2, b = y2;
        any = true;
      } else {
        l = std::min(l, x1), t = std::min(t, y1), r = std::max(r, x2), b = std::max(b, y2);
      }
    };
    if (fPolygons.HasBox())
      add(fPolygons.Box().Left, fPolygons.Box().Top, fPolygons.Box().Right, fPolygons.Box().Bottom);
    // The mask's far edges are inclusive, hence the + 1. A mask emptied for this move has no box
    // to add.
    if (!fMask.IsEmpty() && !fMaskClearedForMove) add(fMask.X1, fMask.Y1, int64_t(fMask.X2) + 1, int64_t(fMask.Y2) + 1);
    if (any) {
      // With the box starting at 3, a shift of -5 becomes -3. With it ending at 95 in an image 100
      // wide, a shift of 10 becomes 5.
      if (l + dx < 0) dx = -l;
      if (r + dx > w) dx = w - r;
      if (t + dy < 0) dy = -t;
      if (b + dy > h) dy = h - b;
    }
  }
  if (dx == 0 && dy == 0) return;
  // A plain rectangle is cheaper to render again at the release than to shift pixel by pixel.
  if (!fMaskClearedForMove && !fMaskExtra && fPolygons.IsAxisRectangle()) {
    // Allowed just when fMaskExtra is off, as the polygons then hold everything needed to rebuild
    // the mask. While it is empty, the release or a tool change must render it again.
    fMask.Clear();
    fMaskClearedForMove = true;
  }
  fPolygons.Translate(static_cast<double>(dx), static_cast<double>(dy), w, h);
  if (!fMaskClearedForMove) fMask.Translate(static_cast<int>(dx), static_cast<int>(dy), cut);
  fMoved = true;
  Changed();
  Raise(OnSelectionChanging);
}

void TLuSelectionController::GripStep(TLuShiftState shift, int x, int y)
{
  const TLuPoint bp = ToBitmap(ClampToLayer(x, y), true);
  // Starts from the box of the previous step and moves the edges the grip belongs to.
  TLuIntRect b = fGripBox;
  switch (fGrip) {
    case 1: b.Left = bp.X, b.Top = bp.Y; break;
    case 2: b.Right = bp.X, b.Top = bp.Y; break;
    case 3: b.Right = bp.X, b.Bottom = bp.Y; break;
    case 4: b.Left = bp.X, b.Bottom = bp.Y; break;
    case 5: b.Left = bp.X; break;
    case 6: b.Right = bp.X; break;
    case 7: b.Top = bp.Y; break;
    case 8: b.Bottom = bp.Y; break;
    default: return;
  }
  // Turned inside out: the grip becomes its mirror so that the drag goes on naturally.
  if (b.Left > b.Right) {
    // Dragging the left edge from 20 to 70 past a right edge at 50 gives the box 50 to 70, and
    // grip 5 goes on as grip 6.
    std::swap(b.Left, b.Right);
    fGrip = MirrorH[fGrip];
  }
  if (b.Top > b.Bottom) {
    std::swap(b.Top, b.Bottom);
    fGrip = MirrorV[fGrip];
  }
  if ((shift & lukAlt) || fAspect > 0) {
    // A fixed aspect comes first; otherwise Alt keeps the proportions of the box at the press. A
    // start box without height gives 0, and no ratio is applied.
    const double aspect = fAspect > 0 ? fAspect
                          : fGripStartBox.Height() > 0
                              ? static_cast<double>(fGripStartBox.Width()) / fGripStartBox.Height()
                              : 0;
    if (aspect > 0) {
      const int hFromW = static_cast<int>(LuRound(b.Width() / aspect));
      switch (fGrip) {
        case 1:
        // The side opposite the grip stays put, so the top corners move the top edge and grips 3
        // to 6 move the bottom one. A width of 120 at aspect 1.5 gives a height of 80.
        case 2: b.Top = b.Bottom - hFromW; break;
        case 3:
        case 4:
        case 5:
        case 6: b.Bottom = b.Top + hFromW; break;
        case 7:
        case 8: b.Right = b.Left + static_cast<int>(LuRound(b.Height() * aspect)); break;
      }
    }
  }
  const int w = BitmapW(), h = BitmapH();
  // Applied after the ratio, so at the image border staying inside comes before keeping the
  // proportions.
  b.Left = LuClamp(b.Left, 0, w);
  b.Right = LuClamp(b.Right, 0, w);
  b.Top = LuClamp(b.Top, 0, h);
  b.Bottom = LuClamp(b.Bottom, 0, h);
  fGripBox = b;
  RebuildFromGrip(b);
  fHasSelection = true;
  fShapeBuilt = true;
  Changed();
  Raise(OnSelectionChanging);
}

// Known shapes are built afresh for the new box, which keeps curves smooth and corner radii
// unscaled. Other outlines have their points scaled from the copy taken at the press.
void TLuSelectionController::RebuildFromGrip(const TLuIntRect& box)
{
  if (!fGripStart) return;
  const TLuVectorizedSelection& src = *fGripStart;
  // The rebuilt shape keeps the value of the first polygon, with the present selection value as
  // the fallback argument.
  const int value = src.PolygonValue(0, fSelectionValue);
  const int w = BitmapW(), h = BitmapH();
  const bool single = src.PolygonCount() == 1;
  const int kind = src.ShapeKind();
  auto restart = [&] {
    fPolygons.Clear();
    fPolygons.AddBreak(value);
  };
  if (src.IsAxisRectangle()) {
    restart();
    fPolygons.AddRectangle(box);
    fPolygons.SetShapeKind(LuShapeRectangle);
  } else if (single && kind == LuShapeEllipse) {
    restart();
    // Dividing by 2.0 keeps half pixels: a box from 10 to 25 has its centre at 17.5 and a radius
    // of 7.5.
    fPolygons.AddEllipse((box.Left + box.Right) / 2.0, (box.Top + box.Bottom) / 2.0, box.Width() / 2.0,
                         box.Height() / 2.0, w, h);
  } else if (single && kind == LuShapeRoundRect) {
    restart();
    fPolygons.AddRoundRect(box, src.RoundRadiusX(), src.RoundRadiusY(), w, h);
  } else if (single && kind >= LuShapeOutlineBase && kind < LuShapeOutlineBase + LuShapeCount) {
    restart();
    fPolygons.AddShapePolygon(static_cast<TLuShape>(kind - LuShapeOutlineBase), box, w, h);
  } else {
    // Both belong to the display, not the shape, and are put back so that the copy from the press
    // does not bring its own.
    const bool visible = fPolygons.Visible;
    const int phase = fPolygons.Phase;
    fPolygons.Assign(src);
    fPolygons.Visible = visible;
    fPolygons.Phase = phase;
    fPolygons.ScaleInto(fGripStartBox, box);
  }
}

// ---------------------------------------------------------------- grips and cursor

bool TLuSelectionController::GripsShown() const
{
  // A selection with fMaskExtra set has no grips, because resizing rebuilds the mask from the
  // polygons and would lose the extra pixels.
  if (!fHasSelection || fMaskExtra || fPolygons.IsEmpty() || !fPolygons.HasBox() || !fPolygons.ShowGrips) return false;
  // While the wand is active only a rectangle drawn as one has grips: a wand region that happens
  // to be a rectangle must not turn the next wand click into a grip drag.
  const bool wand = (fInteract & miSelectMagicWand) != 0;
  if (fPolygons.IsAxisRectangle() && !(wand && fPolygons.ShapeKind() != LuShapeRectangle))
    return (fOptions & lusoSizeable) != 0;
  if (fPolygons.ShapeKind() == LuShapeEllipse && fPolygons.PolygonCount() == 1)
    return (fOptions & lusoCircleSizeable) != 0;
  return (fOptions & lusoPolygonSizeable) && !wand;
}

void TLuSelectionController::ClientBox(int& l, int& t, int& r, int& b) const
{
  const TLuIntRect& box = fPolygons.Box();
  l = fHost.BitmapToClientX(box.Left);
  r = fHost.BitmapToClientX(box.Right);
  t = fHost.BitmapToClientY(box.Top);
  b = fHost.BitmapToClientY(box.Bottom);
}

int TLuSelectionController::GripAt(int x, int y) const
{
  // Returns the number of the grip under a client point, or 0. The box is tested in client pixels,
  // so the grab distance stays the same at different zooms.
  if (Drawing() || !GripsShown()) return 0;
  int l, t, r, b;
  ClientBox(l, t, r, b);
  const int cx[4] = {l, r, r, l}, cy[4] = {t, t, b, b};
  auto near = [x, y](int px, int py, int d) {
    return std::llabs(int64_t(x) - px) <= d && std::llabs(int64_t(y) - py) <= d;
  };
  if (fPolygons.IsAxisRectangle())
    for (int k = 0; k < 4; ++k)
      if (near(cx[k], cy[k], LuGripVertexHit)) return k + 1;
  // Corners are tested before edges, since a point near a corner is also near two edges and would
  // be taken for an edge grip.
  for (int k = 0; k < 4; ++k)
    if (near(cx[k], cy[k], LuGripBoxHit)) return k + 1;
  // An edge can be grabbed along its whole length, not just at the middle grip that is drawn.
  const bool inRows = y >= t && y <= b, inCols = x >= l && x <= r;
  if (inRows && std::llabs(int64_t(x) - l) <= LuGripBoxHit) return 5;
  if (inRows && std::llabs(int64_t(x) - r) <= LuGripBoxHit) return 6;
  if (inCols && std::llabs(int64_t(y) - t) <= LuGripBoxHit) return 7;
  if (inCols && std::llabs(int64_t(y) - b) <= LuGripBoxHit) return 8;
  return 0;
}

// Tests grips, move and combine mode in the order MouseDown uses, so the cursor shows what a press
// would start. A change to one of them needs the same change in the other.
void TLuSelectionController::UpdateCursor(TLuShiftState shift, int x, int y)
{
  if (ActiveTool() == ToolNone) return;
  const int base = fToolCursor;
  int c = base;
  const int grip = (shift & lukShift) ? 0 : GripAt(x, y);
  if (grip) {
    c = GripCursor[grip];
  } else if (!(shift & LuModifierKeys) && (fOptions & lusoMoveable) && fHasSelection &&
             fMask.IsPointInside(fHost.ClientToBitmapX(x), fHost.ClientToBitmapY(y))) {
    c = LuCursorMove;
  } else if ((shift & lukShift) && fShiftAdds) {
    c = base == LuCursorDefault ? LuCursorAdd : base == LuCursorCross ? LuCursorCrossAdd : base;
  } else if (shift & lukCtrl) {
    c = base == LuCursorDefault ? LuCursorSubtract : base;
  }
  if (c != fCursor) {
    fCursor = c;
    fHost.SetViewCursor(c);
  }
}

// ---------------------------------------------------------------- outline

bool TLuSelectionController::TimerWanted() const { return fHasSelection && fPolygons.Visible && fPolygons.Animated; }

void TLuSelectionController::SyncTimer()
{
  const bool run = TimerWanted();
  // The host is told just when the running state or the interval differs from what it was last
  // told, because this runs after each change and during painting.
  if (run == fTimerRunning && fTimerInterval == fTimerReported) return;
  fTimerRunning = run;
  fTimerReported = fTimerInterval;
  fHost.SetSelectionTimer(run, fTimerInterval);
}

TLuSelectionOutline TLuSelectionController::BuildOutline()
{
  TLuSelectionOutline out;
  out.Color1 = fPolygons.Color1;
  out.Color2 = fPolygons.Color2;
  // While painting is locked, the result holds the colours but no pixels.
  if (fHost.PaintLocked()) return out;
  const int cw = fHost.ClientWidth(), ch = fHost.ClientHeight();
  if (cw <= 0 || ch <= 0 || !fHasSelection || !fPolygons.Visible) return out;

  const bool toolDrag = Drawing();
  if (toolDrag || fGrip || fMask.IsEmpty()) {
    // While a shape is added to or cut from a selection, the selection so far is shown by the
    // mask and only the new shape as a polygon.
    const bool newestOnly = toolDrag && (fPolygons.PolygonCount() > 1 || fCombine != luscReplace);
    if (newestOnly) MaskOutlineInto(out);
    PolygonOutline(newestOnly, out);
  } else {
    const double start = fHost.NowMs();
    MaskOutlineInto(out);
    const double took = fHost.NowMs() - start;
    // The animation may take at most a fifth of the time.
    fTimerInterval = std::max(LuSelectionTimerInterval, static_cast<int>(LuClamp(5 * took, 0.0, 1.0e6)));
    SyncTimer();
  }
  if (!toolDrag && GripsShown()) GripOutline(out);
  if (fPolygons.ShowCenter && fPolygons.HasBox()) {
    int l, t, r, b;
    ClientBox(l, t, r, b);
    const int mx = (l + r) / 2, my = (t + b) / 2;
    for (int d = -LuCenterCrossHalf; d <= LuCenterCrossHalf; ++d) {
      if (mx + d >= 0 && mx + d < cw && my >= 0 && my < ch) out.Pixels1.push_back({mx + d, my});
      // Zero is left out because the horizontal arm has already added the centre pixel. Pixels
      // outside the client area are skipped.
      if (d != 0 && mx >= 0 && mx < cw && my + d >= 0 && my + d < ch) out.Pixels1.push_back({mx, my + d});
    }
  }
  return out;
}

void TLuSelectionController::PolygonOutline(bool newestOnly, TLuSelectionOutline& out)
{
  const auto polys = fPolygons.Polygons();
  if (polys.empty()) return;
  const int cw = fHost.ClientWidth(), ch = fHost.ClientHeight();
  // One counter, started from the phase, is handed to the polygons in turn, and its end value is
  // stored in DashCounter.
  int counter = fPolygons.Phase;
  std::vector<TLuPoint> v;
  for (size_t i = newestOnly ? polys.size() - 1 : 0; i < polys.size(); ++i) {
    const auto& poly = polys[i];
    v.clear();
    // The lasso being drawn stays open at its end; the polygons before it are closed.
    bool closed = !(fTool == ToolLasso && i + 1 == polys.size());
    if (IsAxisRect(poly)) {
      // Drawn on the last client pixels inside the rectangle.
      double x1 = poly[0].X, x2 = poly[0].X, y1 = poly[0].Y, y2 = poly[0].Y;
      for (const auto& p : poly) {
        x1 = std::min(x1, p.X), x2 = std::max(x2, p.X);
        y1 = std::min(y1, p.Y), y2 = std::max(y2, p.Y);
      }
      // The far edge is exclusive, so it is mapped first and then moved back one client pixel.
      // Unscrolled at 100 percent, a rectangle from 10 to 20 is drawn from 10 to 19.
      const int l = fHost.BitmapToClientX(ToInt(x1)), r = fHost.BitmapToClientX(ToInt(x2)) - 1;
      const int t = fHost.BitmapToClientY(ToInt(y1)), b = fHost.BitmapToClientY(ToInt(y2)) - 1;
      v = {{l, t}, {r, t}, {r, b}, {l, b}};
      closed = true;
    } else {
      v.reserve(poly.size());
      for (const auto& p : poly) v.push_back({fHost.BitmapToClientX(ToInt(p.X)), fHost.BitmapToClientY(ToInt(p.Y))});
    }
    LuDashPolyline(v, closed, cw, ch, counter, out);
  }
  fPolygons.DashCounter = counter;
}

void TLuSelectionController::MaskOutlineInto(TLuSelectionOutline& out)
{
  // The mapping runs from client to bitmap here, the opposite way to the polygon outline, so the
  // mask is looked up for positions on the screen.
  LuMaskOutline(
      fMask, fHost.ClientWidth(), fHost.ClientHeight(), [this](int x) { return fHost.ClientToBitmapX(x); },
      [this](int y) { return fHost.ClientToBitmapY(y); }, fMaskPhase, out);
}

void TLuSelectionController::GripOutline(TLuSelectionOutline& out) const
{
  int l, t, r, b;
  ClientBox(l, t, r, b);
  const int mx = (l + r) / 2, my = (t + b) / 2;
  // A single ellipse gets the four middle grips alone, since the corners of its box do not lie on
  // the curve.
  const bool corners =
      fPolygons.IsAxisRectangle() || !(fPolygons.ShapeKind() == LuShapeEllipse && fPolygons.PolygonCount() == 1);
  if (corners) out.Grips.insert(out.Grips.end(), {{l, t}, {r, t}, {r, b}, {l, b}});
  out.Grips.insert(out.Grips.end(), {{mx, t}, {r, my}, {mx, b}, {l, my}});
}

}  // namespace lumora
