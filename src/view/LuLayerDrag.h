// TLuLayerDrag: moving and resizing the layers of a view with the mouse, without a window. It
// hit-tests layers and their eight grips, runs the move, resize and rubber-band drags as a state
// machine fed with press / move / release in client coordinates plus the key state, picks the
// cursor, raises the layer events and describes the frames and grips to draw as data.
//
// The layers live in the view's TLuLayerList and the coordinates come from its TLuViewLayout;
// the rest of what the controller needs from the view (Update, repaints, cursors, hints, the
// image-changed notification) comes through TLuLayerDragHost.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/LuCommon.h"
#include "image/LuBitmap.h"
#include "layers/LuLayerList.h"
#include "view/LuSelectionController.h"
#include "view/LuViewLayout.h"

namespace lumora {

// ---- layer tools of the mouse (a set)
using TLuMouseInteractLayers = uint32_t;
constexpr TLuMouseInteractLayers mlMoveLayers = 1u << 0;
constexpr TLuMouseInteractLayers mlResizeLayers = 1u << 1;
constexpr TLuMouseInteractLayers mlRotateLayers = 1u << 2;
// Creating layers by drawing them and editing their points: stored, not acted on here.
constexpr TLuMouseInteractLayers mlCreateImageLayers = 1u << 3;
constexpr TLuMouseInteractLayers mlCreateShapeLayers = 1u << 4;
constexpr TLuMouseInteractLayers mlCreateLineLayers = 1u << 5;
constexpr TLuMouseInteractLayers mlCreatePolylineLayers = 1u << 6;
constexpr TLuMouseInteractLayers mlCreateAngleLayers = 1u << 7;
constexpr TLuMouseInteractLayers mlCreateTextLayers = 1u << 8;
constexpr TLuMouseInteractLayers mlEditLayerPoints = 1u << 9;
// At most one creation tool can be active.
constexpr TLuMouseInteractLayers LuExclusiveLayerInteract = mlCreateImageLayers | mlCreateShapeLayers |
                                                            mlCreateLineLayers | mlCreatePolylineLayers |
                                                            mlCreateAngleLayers | mlCreateTextLayers;
// The tools that show frames and take the mouse here.
constexpr TLuMouseInteractLayers LuLayerDragTools = mlMoveLayers | mlResizeLayers | mlRotateLayers;

// ---- layer options (a set)
using TLuLayerOptions = uint32_t;
constexpr TLuLayerOptions loAllowMultiSelect = 1u << 0;
constexpr TLuLayerOptions loPreventOutOfBounds = 1u << 1;
constexpr TLuLayerOptions loAutoUndoChangesByUser = 1u << 2;
constexpr TLuLayerOptions loSnapToPos = 1u << 3;
constexpr TLuLayerOptions loAutoPromptForImage = 1u << 4;
constexpr TLuLayerOptions loAutoFixBorders = 1u << 5;
constexpr TLuLayerOptions loCtrlKeyToMultiSelect = 1u << 6;
constexpr TLuLayerOptions loPreventDeselection = 1u << 7;
constexpr TLuLayerOptions loDragSelection = 1u << 13;
constexpr TLuLayerOptions loSwapBackgroundProps = 1u << 15;
constexpr TLuLayerOptions loShowRichTextToolbar = 1u << 18;
constexpr TLuLayerOptions loAllowReturnsInRichText = 1u << 19;
constexpr TLuLayerOptions loShowRotationGrip = 1u << 21;
constexpr TLuLayerOptions loCtrlClickToCopy = 1u << 22;
constexpr TLuLayerOptions loEdgeSmoothing = 1u << 25;
constexpr TLuLayerOptions loScaleMultipleLayersAsGroup = 1u << 27;
constexpr TLuLayerOptions LuDefaultLayerOptions =
    loAllowMultiSelect | loAutoUndoChangesByUser | loAutoPromptForImage | loAutoFixBorders | loDragSelection |
    loSwapBackgroundProps | loShowRichTextToolbar | loAllowReturnsInRichText | loShowRotationGrip | loCtrlClickToCopy |
    loEdgeSmoothing | loScaleMultipleLayersAsGroup;
static_assert(LuDefaultLayerOptions == 174891061);

// ---- layer notifications
enum TLuLayerNotification : uint8_t {
  lulSelected,
  lulDeselected,
  lulBeginMoving,
  lulMoving,
  lulMoved,
  lulBeginResizing,
  lulResizing,
  lulResized,
  lulLeftClicked,
  lulRightClicked,
  lulMouseOver,
};

// Kinds of OnLayerMoveSize.
constexpr int LuLayerMoveKind = 3;
constexpr int LuLayerResizeKind = 4;
// Image-changed kind raised while the mouse moves or resizes layers.
constexpr int LuImageChangeLayersEdited = 0;

// Grips: half-size of the hit square (both ends included) and the offset of a Ctrl+drag copy.
constexpr int LuLayerGripHalfSize = 5;
constexpr int LuLayerCopyOffset = 10;
// A layer is hit within this many client pixels of its rectangle.
constexpr int LuLayerHitMargin = 2;
// Alpha layers are hit within this many bitmap pixels of a pixel with alpha above 0.
constexpr int LuLayerAlphaHitReach = 2;

// The resize cursor of a grip (1..8) of a layer rotated by Rotation degrees.
int LuLayerGripCursor(int grip, double rotation);

// What to draw over the composed layers: a dotted inverting frame per selected layer, with its
// grips (centres, numbered 1..8 in order) when they are shown, and the rubber band.
struct TLuLayerFrame {
  int Layer = -1;
  TLuClientRect Rect;
  std::vector<TLuPoint> Grips;
};
struct TLuLayerFrames {
  std::vector<TLuLayerFrame> Frames;
  bool HasBand = false;
  TLuClientRect Band;
  bool IsEmpty() const { return Frames.empty() && !HasBand; }
};

// Draws Frames into a 24-bit back buffer: each frame (and the band) as a 1-pixel rectangle on
// its pixels whose every other pixel is inverted, each grip as a 10 x 10 square (centre - 5 to
// centre + 4) filled with LuGripFillColor inside a LuGripFrameColor outline. Clipped to the
// buffer; other formats are left alone.
void LuDrawLayerFrames(TLuBitmap& backBuffer, const TLuLayerFrames& frames);

// What the controller needs from its view.
class TLuLayerDragHost {
public:
  virtual ~TLuLayerDragHost() = default;
  virtual TLuLayerList& Layers() = 0;
  // The view's plain conversions and layer placement (ClientToBitmapX, LayerClientRect).
  virtual const TLuViewLayout& Layout() const = 0;
  // The view's Update: content rectangle, fit, scroll bars, repaint.
  virtual void UpdateView() = 0;
  // The back buffer must be composed again (layers moved, frames changed) and shown.
  virtual void RepaintView() = 0;
  // The view's image-changed notification.
  virtual void ImageChanged(int /*kind*/) {}
  // What the view lays out now differs from its last layout (a layer left or entered the
  // background's area).
  virtual bool ContentChanged() const { return false; }
  virtual void SetViewCursor(int /*cursor*/) {}
  // The view's own cursor, shown where no layer tool applies.
  virtual int DefaultCursor() const { return LuCursorDefault; }
  // The interaction hint at a client point, and its removal.
  virtual void ShowHint(int /*x*/, int /*y*/, const std::string& /*text*/) {}
  virtual void HideHint() {}
  // First change of a drag with loAutoUndoChangesByUser: the view may keep an undo step of the
  // layers (Resizing tells which caption applies).
  virtual void SaveLayersUndo(bool /*resizing*/) {}
  // A press on a layer starts the view's delayed-redraw countdown.
  virtual void StartDelayedRedraw() {}
};

class TLuLayerDrag {
public:
  // Sender is passed as the first argument of every event (the view).
  explicit TLuLayerDrag(TLuLayerDragHost& host, TLuObject* sender = nullptr);
  TLuLayerDrag(const TLuLayerDrag&) = delete;
  TLuLayerDrag& operator=(const TLuLayerDrag&) = delete;

  // ---- settings
  TLuMouseInteractLayers MouseInteractLayers() const { return fInteract; }
  // Ends a drag in progress, keeps one creation tool at most (a newly added one wins, then the
  // lowest), restores the default cursor and repaints (frames appear or go).
  void SetMouseInteractLayers(TLuMouseInteractLayers value);
  // Ends a drag in progress where it was (as a release at the last point would).
  void SettleDrag();
  // Moving, resizing or rotating is on: frames are shown and presses are taken.
  bool Active() const { return (fInteract & LuLayerDragTools) != 0; }
  TLuLayerOptions LayerOptions() const { return fOptions; }
  void SetLayerOptions(TLuLayerOptions value);
  // When the aspect ratio is kept while resizing: 0 never, 1 while Alt is held, 2 always,
  // 3 with Alt or on a corner grip, 4 with Alt or on a corner grip of a rotated layer. A corner
  // grip of a layer with AspectRatioLocked keeps it in every mode.
  int ResizeAspectMode() const { return fAspectMode; }
  void SetResizeAspectMode(int value) { fAspectMode = value; }
  // Transparent pixels of alpha layers are hit like opaque ones.
  bool SelectTranspLayers() const { return fSelectTransp; }
  void SetSelectTranspLayers(bool value) { fSelectTransp = value; }
  // The right button also selects and drags layers.
  bool RightButtonSelectLayers() const { return fRightButton; }
  void SetRightButtonSelectLayers(bool value) { fRightButton = value; }
  bool EnableInteractionHints() const { return fHints; }
  void SetEnableInteractionHints(bool value) { fHints = value; }
  // Grid (bitmap pixels) that positions snap to with loSnapToPos; below 2 nothing snaps.
  int SnapGrid() const { return fSnapGrid; }
  void SetSnapGrid(int value) { fSnapGrid = value; }

  // ---- queries (client coordinates)
  // The layer's rectangle on screen.
  TLuClientRect LayerRect(int index) const;
  // Counts as selected: its own flag with loAllowMultiSelect, else being the current layer.
  bool IsLayerSelected(int index) const;
  // Topmost visible, selectable layer whose rectangle grown by 2 pixels holds the point (for an
  // alpha layer, also near one of its visible pixels); -1 none.
  int LayerAt(int x, int y) const;
  // Grip (1..8) under the point: the current layer's first, then the other selected layers' in
  // index order; locked layers have none. 0 none, Layer is set on a hit.
  int GripAt(int x, int y, int& layer) const;

  // ---- input; Shift carries the keys and the buttons held, so a move without the button
  // after a press ends the drag as a release would.
  void MouseDown(TLuMouseButton button, TLuShiftState shift, int x, int y);
  void MouseMove(TLuShiftState shift, int x, int y);
  void MouseUp(TLuMouseButton button, TLuShiftState shift, int x, int y);
  // A layer was added by code: it becomes the one selected layer.
  void LayerAdded(int index);

  // ---- state
  bool Moving() const { return fMode == ModeMove; }
  bool Resizing() const { return fMode == ModeResize; }
  bool BandSelecting() const { return fMode == ModeBand; }
  // The layer being moved or resized (-1 none) and the grip being dragged (0 none).
  int DragLayer() const { return fLayer; }
  int DragGrip() const { return fGrip; }
  // The cursor last chosen.
  int CurrentCursor() const { return fCursor; }
  // Frames, grips and band to draw now (empty while no layer tool is on).
  TLuLayerFrames BuildFrames() const;

  // ---- events (each checked before it is called)
  std::function<void(TLuObject* sender, int layer, TLuLayerNotification event)> OnLayerNotify;
  std::function<void(TLuObject* sender, int layer, TLuLayerNotification event)> OnLayerNotifyEx;
  // Before a layer's new rectangle is applied (kind 3 move, 4 resize); the handler may change it.
  std::function<void(TLuObject* sender, int layer, double& left, double& top, double& width, double& height, int kind)>
      OnLayerMoveSize;

private:
  enum TMode : uint8_t { ModeIdle, ModeMove, ModeResize, ModeBand };
  struct TRect {
    int64_t L = 0, T = 0, W = 0, H = 0;
  };

  TLuLayerList& Layers() const { return fHost.Layers(); }
  const TLuViewLayout& Layout() const { return fHost.Layout(); }
  bool MultiSelect() const { return (fOptions & loAllowMultiSelect) != 0; }
  bool AddsToSelection(TLuShiftState shift) const;
  bool LayerValid(int index) const { return index >= 0 && index < Layers().LayersCount(); }
  bool NearVisiblePixel(const TLuLayer& layer, int x, int y) const;
  void Notify(int layer, TLuLayerNotification event) const;
  void SetSelected(int index, bool selected);
  void DeselectAllBut(int keep);
  // Selects the layer for a press; false when Shift toggled it off instead.
  bool SelectForPress(int index, bool adding);
  int CopyLayer(int index);
  void EndDrag();
  void MoveStep(int x, int y);
  void ResizeStep(TLuShiftState shift, int x, int y);
  bool AspectKept(const TLuLayer& layer, TLuShiftState shift) const;
  TRect ClipToBackground(TRect r) const;
  void Apply(int index, TRect r, int kind);
  void UpdateCursor(int x, int y);
  void SetCursor(int cursor);

  TLuLayerDragHost& fHost;
  TLuObject* fSender;
  TLuMouseInteractLayers fInteract = 0;
  TLuLayerOptions fOptions = LuDefaultLayerOptions;
  int fAspectMode = 1;
  bool fSelectTransp = false;
  bool fRightButton = false;
  bool fHints = true;
  int fSnapGrid = 10;
  int fCursor = LuCursorDefault;

  // Drag state.
  TMode fMode = ModeIdle;
  TLuMouseButton fButton = lumbLeft;
  int fLayer = -1;
  int fGrip = 0;
  bool fChanged = false;          // the first step of the drag ran
  bool fMoved = false;            // the dragged layer's position changed
  TLuClientRect fPressRect;       // the layer's rectangle on screen at the press
  TLuPoint fPress, fPrev;         // client points
  double fRatio = 0;              // height / width kept while the aspect is locked
  double fFreeX = 0, fFreeY = 0;  // where a snapping layer would be without snapping
};

}  // namespace lumora
