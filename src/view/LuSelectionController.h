// TLuSelectionController: the selection state of an image view and its mouse tools, without a
// window. It owns the selection mask (SelMask, authoritative) and the vector store
// (SelectionPolygons), runs the rectangle, ellipse and lasso tools, moving and the eight resize
// grips as state machines fed with press / move / release in client coordinates plus the key
// state, picks the cursor, and builds the animated outline as data.
//
// Everything it needs from the view (coordinate conversion through the current layer, the
// image size, scrolling, repaint and Update requests, cursors, timers, a clock) comes through
// TLuSelectionHost; TLuLayoutSelectionHost implements the geometric part on a TLuViewLayout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "common/LuCommon.h"
#include "image/LuMask.h"
#include "view/LuSelectionOutline.h"
#include "view/LuVectorizedSelection.h"
#include "view/LuViewLayout.h"

namespace lumora {

// ---- mouse interaction items (a set of 32)
using TLuMouseInteract = uint32_t;
// Selection aspect values with a meaning of their own, and the default selection size.
constexpr double LuSelectionAspectFree = -1;
constexpr double LuSelectionAspectMinimum = -2;
constexpr int LuDefaultSelectionSize = 100;

constexpr TLuMouseInteract miZoom = 1u << 0;
constexpr TLuMouseInteract miScroll = 1u << 1;
constexpr TLuMouseInteract miSelect = 1u << 2;
constexpr TLuMouseInteract miSelectZoom = 1u << 3;
constexpr TLuMouseInteract miSelectCircle = 1u << 4;
constexpr TLuMouseInteract miSelectPolygon = 1u << 5;
constexpr TLuMouseInteract miSelectLasso = 1u << 6;
constexpr TLuMouseInteract miSelectMagicWand = 1u << 7;
constexpr TLuMouseInteract miSelectChromaKey = 1u << 8;
// Items of which at most one can be active.
constexpr TLuMouseInteract LuExclusiveInteract = miZoom | miSelect | miSelectZoom | miSelectCircle | miSelectPolygon |
                                                 miSelectLasso | miSelectMagicWand | miSelectChromaKey;

// ---- selection options (a set; the bit numbers are those of the stored property)
using TLuSelectionOptions = uint32_t;
constexpr TLuSelectionOptions lusoAnimated = 1u << 0;
constexpr TLuSelectionOptions lusoSizeable = 1u << 1;
constexpr TLuSelectionOptions lusoMoveable = 1u << 2;
constexpr TLuSelectionOptions lusoMarkOuter = 1u << 3;
constexpr TLuSelectionOptions lusoFilled = 1u << 4;
constexpr TLuSelectionOptions lusoCutBorders = 1u << 5;
constexpr TLuSelectionOptions lusoCanScroll = 1u << 6;
constexpr TLuSelectionOptions lusoDisableOneClickDeselect = 1u << 7;
constexpr TLuSelectionOptions lusoDisableNewSelection = 1u << 8;
constexpr TLuSelectionOptions lusoRightButtonTerminatePolySelect = 1u << 9;
constexpr TLuSelectionOptions lusoShowCenter = 1u << 10;
constexpr TLuSelectionOptions lusoCircleSizeable = 1u << 15;
constexpr TLuSelectionOptions lusoPolygonSizeable = 1u << 16;
constexpr TLuSelectionOptions LuDefaultSelectionOptions = lusoAnimated | lusoSizeable | lusoMoveable | lusoCanScroll |
                                                          lusoRightButtonTerminatePolySelect | lusoCircleSizeable |
                                                          lusoPolygonSizeable;
static_assert(LuDefaultSelectionOptions == 98887);

// In which coordinates the programmatic selection calls take their points.
enum TLuSelectionBase : uint8_t { lusbClientArea, lusbBitmap };

// How a new shape combines with the selection.
enum TLuSelCombine : uint8_t { luscReplace, luscAdd, luscSubtract };

// Key and button state of a mouse or key event.
using TLuShiftState = uint8_t;
constexpr TLuShiftState lukShift = 1u << 0;
constexpr TLuShiftState lukCtrl = 1u << 1;
constexpr TLuShiftState lukAlt = 1u << 2;
constexpr TLuShiftState lukLeft = 1u << 3;
constexpr TLuShiftState lukRight = 1u << 4;
constexpr TLuShiftState lukMiddle = 1u << 5;

enum TLuMouseButton : uint8_t { lumbLeft, lumbRight, lumbMiddle };

// The view's cursors used by the selection tools.
constexpr int LuCursorDefault = 1785;
constexpr int LuCursorMove = 1790;
constexpr int LuCursorAdd = 1791;
constexpr int LuCursorSubtract = 1792;
constexpr int LuCursorCross = 1793;
constexpr int LuCursorCrossAdd = 1794;
constexpr int LuCursorSizeNWSE = 1786;  // grips 1 and 3
constexpr int LuCursorSizeNS = 1787;    // grips 7 and 8
constexpr int LuCursorSizeNESW = 1788;  // grips 2 and 4
constexpr int LuCursorSizeWE = 1789;    // grips 5 and 6

// Interval of the outline timer at start and its floor, and the auto-scroll step.
constexpr int LuSelectionTimerInterval = 210;
constexpr int LuAutoScrollInterval = 200;
// Half-sizes of the grip hit squares: rectangle vertices and box corners / edges.
constexpr int LuGripVertexHit = 5;
constexpr int LuGripBoxHit = 3;

// What the selection needs from its view.
class TLuSelectionHost {
public:
  virtual ~TLuSelectionHost() = default;

  // Size of ViewBitmap (the current layer's bitmap).
  virtual int ViewBitmapWidth() const = 0;
  virtual int ViewBitmapHeight() const = 0;
  // Conversions through the current layer.
  virtual int ClientToBitmapX(int x) const = 0;
  virtual int ClientToBitmapY(int y) const = 0;
  virtual int BitmapToClientX(int x) const = 0;
  virtual int BitmapToClientY(int y) const = 0;
  // The current layer's rectangle on screen, and the shown part of the image.
  virtual TLuClientRect LayerClientRect() const = 0;
  virtual TLuClientRect ImageClientRect() const = 0;
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;
  virtual double HorzZoom() const = 0;
  virtual double VertZoom() const = 0;
  virtual int ScrollX() const = 0;
  virtual int ScrollY() const = 0;
  virtual void SetScroll(int x, int y) = 0;

  // The view's Update (which brings SelMask to the size of ViewBitmap through SyncMaskSize).
  virtual void UpdateView() = 0;
  // The outline must be drawn again (a paint request; the back buffer stays as it is).
  virtual void RepaintSelection() {}
  // The back buffer must be composed again (lusoMarkOuter shading) and the window repainted.
  virtual void InvalidateBackBuffer() {}
  virtual void SetViewCursor(int /*cursor*/) {}
  // Start or stop calling AutoScrollTick every LuAutoScrollInterval ms.
  virtual void SetAutoScrollTimer(bool /*run*/) {}
  // Start or stop calling TimerTick every Interval ms (the view may keep it running for its
  // own delayed redraws).
  virtual void SetSelectionTimer(bool /*run*/, int /*intervalMs*/) {}
  // Painting is locked: no outline is drawn.
  virtual bool PaintLocked() const { return false; }
  // A monotonic clock in milliseconds.
  virtual double NowMs() const = 0;
};

// The geometric part of the host on a view layout and the current layer's geometry.
class TLuLayoutSelectionHost : public TLuSelectionHost {
public:
  explicit TLuLayoutSelectionHost(TLuViewLayout& layout) : fLayout(layout) {}
  TLuViewLayout& Layout() const { return fLayout; }
  // Geometry of the current layer (for the background layer: position 0, its own size).
  virtual TLuLayerGeometry CurrentLayer() const = 0;

  int ViewBitmapWidth() const override { return CurrentLayer().BitmapWidth; }
  int ViewBitmapHeight() const override { return CurrentLayer().BitmapHeight; }
  int ClientToBitmapX(int x) const override { return fLayout.ClientToBitmapX(x, CurrentLayer()); }
  int ClientToBitmapY(int y) const override { return fLayout.ClientToBitmapY(y, CurrentLayer()); }
  int BitmapToClientX(int x) const override { return fLayout.BitmapToClientX(x, CurrentLayer()); }
  int BitmapToClientY(int y) const override { return fLayout.BitmapToClientY(y, CurrentLayer()); }
  TLuClientRect LayerClientRect() const override
  {
    const TLuLayerGeometry g = CurrentLayer();
    return fLayout.LayerClientRect(g.PosX, g.PosY, g.Width, g.Height);
  }
  TLuClientRect ImageClientRect() const override { return fLayout.ImageClientRect(); }
  int ClientWidth() const override { return fLayout.ClientWidth(); }
  int ClientHeight() const override { return fLayout.ClientHeight(); }
  double HorzZoom() const override { return fLayout.HorzZoom(); }
  double VertZoom() const override { return fLayout.VertZoom(); }
  int ScrollX() const override { return fLayout.ScrollX(); }
  int ScrollY() const override { return fLayout.ScrollY(); }
  void SetScroll(int x, int y) override { fLayout.SetScroll(x, y); }

private:
  TLuViewLayout& fLayout;
};

class TLuSelectionController {
public:
  // Sender is passed as the first argument of every event (the view).
  TLuSelectionController(TLuSelectionHost& host, TLuObject* sender = nullptr);
  TLuSelectionController(const TLuSelectionController&) = delete;
  TLuSelectionController& operator=(const TLuSelectionController&) = delete;

  // ---- selection state
  TLuMask& SelMask() { return fMask; }
  const TLuMask& SelMask() const { return fMask; }
  TLuVectorizedSelection& SelectionPolygons() { return fPolygons; }
  const TLuVectorizedSelection& SelectionPolygons() const { return fPolygons; }
  bool HasSelection() const { return fHasSelection; }
  int SelectionValue() const { return fSelectionValue; }
  void SetSelectionValue(int value) { fSelectionValue = value; }
  // -1 free (Alt makes squares and circles); 0: a click places a default-size rectangle
  // centred on it; positive: width / height fixed while drawing and resizing with grips;
  // -2: rectangles are drawn at least the default size.
  double SelectionAspect() const { return fAspect; }
  void SetSelectionAspect(double value) { fAspect = value; }
  bool ShiftAdds() const { return fShiftAdds; }
  void SetShiftAdds(bool value) { fShiftAdds = value; }
  TLuSelectionOptions SelectionOptions() const { return fOptions; }
  // Copies the flags into SelectionPolygons and updates the view.
  void SetSelectionOptions(TLuSelectionOptions value);
  TLuSelectionBase SelectionBase() const { return fBase; }
  void SetSelectionBase(TLuSelectionBase value) { fBase = value; }
  TLuMouseInteract MouseInteractGeneral() const { return fInteract; }
  // Keeps the selection; ends a shape being drawn (rendering it), drops items that exclude
  // each other (a newly added item wins, then the lowest), and restores the tool cursor.
  void SetMouseInteractGeneral(TLuMouseInteract value);
  // The tool cursor (the view's Cursor property).
  int ToolCursor() const { return fToolCursor; }
  void SetToolCursor(int cursor);
  // The cursor last chosen by the cursor feedback.
  int CurrentCursor() const { return fCursor; }
  // Side of the wand's averaging square; above 1 the wand tool shows a circular zone cursor.
  int WandSampleSize = 1;
  // Diameter of the zone cursor to show (0 none).
  int ZoneCursorSize() const;
  // Inclusive bounding coordinates of the polygons (all 0 without points).
  void SelectionBounds(int& left, int& top, int& right, int& bottom) const;

  // ---- view operations
  void ClearSelection();
  // HasSelection := SelMask is not empty; the outline shown is the mask's.
  void SelectionFromMask();
  // Takes over a selection written into SelMask and SelectionPolygons directly (the magic
  // wand): HasSelection := SelMask is not empty, the outline is shown and the back buffer
  // redrawn. MaskOnly: the mask holds areas the polygons do not describe.
  void SelectionEdited(bool maskOnly);
  bool MaskOnlyAreas() const { return fMaskExtra; }
  // Renders SelectionPolygons into SelMask; an empty result ends the selection.
  void RenderSelection();
  // Draws the outline again; from the timer it first advances the animation.
  void PaintSelection(bool fromTimer);
  // Programmatic tools, in SelectionBase coordinates.
  void SelectRect(int x1, int y1, int x2, int y2, TLuSelCombine combine = luscReplace);
  void SelectEllipse(int cx, int cy, int rx, int ry, TLuSelCombine combine = luscReplace);
  // Appends a lasso point (a new sub-polygon with SelectionValue on an empty store); it
  // reaches the mask with the next RenderSelection.
  void AddSelectionPoint(int x, int y);
  // Update's step for the mask: keeps SelMask at the size of ViewBitmap (resized keeping its
  // content with a selection, a fresh empty mask without one).
  void SyncMaskSize(int width, int height);

  // ---- input (client coordinates; Shift carries the keys and the buttons held, so a move
  // without lukLeft after a press ends the drag as a release would)
  void MouseDown(TLuMouseButton button, TLuShiftState shift, int x, int y);
  void MouseMove(TLuShiftState shift, int x, int y);
  void MouseUp(TLuMouseButton button, TLuShiftState shift, int x, int y);
  // Shift / Ctrl / Alt pressed or released.
  void KeyStateChanged(TLuShiftState shift);
  void AutoScrollTick();
  // The selection timer fired.
  void TimerTick() { PaintSelection(true); }

  // ---- drawing state
  bool Drawing() const { return fTool != ToolNone && fTool != ToolWand; }
  // Ends a selection whose mask holds nothing.
  void SettleSelection();
  // A press in progress (drawing, moving or a grip) ends where the mouse was last, as a
  // release there would, with its events.
  void SettleDrawing();
  bool DraggingGrip() const { return fGrip != 0; }
  int Grip() const { return fGrip; }
  bool Moving() const { return fMoving; }
  bool AutoScrolling() const { return fAutoScrolling; }
  // Grip under a client point (0 none).
  int GripAt(int x, int y) const;
  bool GripsShown() const;

  // ---- outline
  // The outline for the current state, in client coordinates (empty while painting is locked
  // or nothing is shown). Drawing the mask's outline is timed and adapts TimerInterval.
  TLuSelectionOutline BuildOutline();
  int TimerInterval() const { return fTimerInterval; }
  bool TimerWanted() const;
  int MaskPhase() const { return fMaskPhase; }

  // ---- events (each checked before it is called)
  std::function<void(TLuObject* sender)> OnBeforeSelectionChange;
  std::function<void(TLuObject* sender)> OnSelectionChanging;
  std::function<void(TLuObject* sender)> OnSelectionChange;
  std::function<void(TLuObject* sender, int x, int y)> OnMouseInSel;  // bitmap pixel
  // The wand acts on the release of a click with the wand tool (client point and combine
  // mode); the controller then updates the view and raises OnSelectionChange.
  std::function<void(int x, int y, TLuSelCombine combine)> OnWandSelect;

private:
  enum TTool : uint8_t { ToolNone, ToolRect, ToolEllipse, ToolLasso, ToolWand };

  TTool ActiveTool() const;
  TLuSelCombine CombineFor(TLuShiftState shift) const;
  bool HasImage() const;
  void EnsureMaskSize();
  TLuPoint ClampToLayer(int x, int y) const;
  int BitmapW() const { return fHost.ViewBitmapWidth(); }
  int BitmapH() const { return fHost.ViewBitmapHeight(); }
  TLuPoint ToBitmap(TLuPoint client, bool clampToImage) const;
  void ApplyCombine(TLuSelCombine combine, bool clearMask);
  void Finish(bool keepMask);
  void EndDrawing();
  void Changed();
  void Raise(const std::function<void(TLuObject*)>& event) const;
  bool AutoScrollStep(int x, int y);
  void StopAutoScroll();
  bool RectangleFor(TLuPoint a, TLuPoint b, bool square, TLuIntRect& rect) const;
  // Normalises, shifts (without grips) and clamps a rectangle in bitmap pixels.
  bool PlaceRectangle(int64_t l, int64_t t, int64_t r, int64_t bt, TLuIntRect& rect) const;
  void PlaceDefaultRectangle();
  // The rectangle drawn by this press, combined with the selection by the press's mode.
  void SetDrawnRectangle(const TLuIntRect& rc);
  void RectStep(TLuShiftState shift, int x, int y);
  void EllipseStep(TLuShiftState shift, int x, int y);
  void LassoStep(int x, int y);
  void MoveStep(int x, int y);
  void GripStep(TLuShiftState shift, int x, int y);
  void RebuildFromGrip(const TLuIntRect& box);
  void UpdateCursor(TLuShiftState shift, int x, int y);
  void SyncTimer();
  void PolygonOutline(bool newestOnly, TLuSelectionOutline& out);
  void MaskOutlineInto(TLuSelectionOutline& out);
  void GripOutline(TLuSelectionOutline& out) const;
  // Client box of the polygons.
  void ClientBox(int& l, int& t, int& r, int& b) const;

  TLuSelectionHost& fHost;
  TLuObject* fSender;
  TLuMask fMask;
  TLuVectorizedSelection fPolygons;
  bool fHasSelection = false;
  // The mask holds areas the polygons do not describe (a mask put back by the caller, wand
  // fills); such a selection is never rebuilt from the polygons alone.
  bool fMaskExtra = false;
  int fSelectionValue = 1;
  double fAspect = -1;
  bool fShiftAdds = true;
  TLuSelectionOptions fOptions = LuDefaultSelectionOptions;
  TLuSelectionBase fBase = lusbClientArea;
  TLuMouseInteract fInteract = 0;
  int fToolCursor = LuCursorDefault;
  int fCursor = LuCursorDefault;
  int fLastW = -1, fLastH = -1;

  // Drawing state.
  TTool fTool = ToolNone;
  int fGrip = 0;
  bool fMoving = false;
  bool fButtonDown = false;
  bool fShapeBuilt = false;  // a drag step produced a shape
  bool fTravelled = false;   // the pointer left the press point
  bool fMoved = false;       // a move step translated the selection
  bool fMaskClearedForMove = false;
  bool fHadSelection = false;
  TLuSelCombine fCombine = luscReplace;
  TLuPoint fPress;       // client, clamped; shifted by auto-scroll
  TLuPoint fPrevBitmap;  // previous point of a move, bitmap pixels
  size_t fLenAtPress = 0;
  TLuIntRect fGripBox, fGripStartBox;
  std::unique_ptr<TLuVectorizedSelection> fGripStart;
  int fLastX = 0, fLastY = 0;
  TLuShiftState fLastShift = 0;
  bool fAutoScrolling = false;

  // Outline.
  int fMaskPhase = 0;
  int fTimerInterval = LuSelectionTimerInterval;
  bool fTimerRunning = false;
  int fTimerReported = -1;
};

}  // namespace lumora
