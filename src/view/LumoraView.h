// TLumoraView: the image view. It owns its layer list (layer 0 holds the view's image), the
// selection mask, a 24-bit back buffer composed from the layers only when something changed,
// and the processing and input components, created on first request and attached to it.
#pragma once

#include <functional>
#include <memory>

#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "io/LuIOView.h"
#include "layers/LuLayerList.h"
#include "proc/LuProcView.h"
#include "proc/LumoraProc.h"
#include "view/LuLayerDrag.h"
#include "view/LuMagicWand.h"
#include "view/LuSelectionController.h"
#include "view/LuView.h"
#include "view/LuViewPointer.h"
#include "view/LuViewScene.h"

namespace lumora {

class TLumoraIO;

// Layer tools of the mouse (TLuMouseInteractLayers, mlMoveLayers, ...) live in LuLayerDrag.h.

class TLumoraView : public TLuView, public TLuProcView, public TLuIOViewLink, public TLuIODispatcher {
  Q_OBJECT
public:
  explicit TLumoraView(QWidget* parent = nullptr);
  ~TLumoraView() override;

  // ---- display
  TResampleFilter ZoomFilter() const { return fLayout.ZoomFilter(); }
  void SetZoomFilter(TResampleFilter f) { fLayout.SetZoomFilter(f); }
  bool DelayZoomFilter() const { return fLayout.DelayZoomFilter(); }
  void SetDelayZoomFilter(bool v) { fLayout.SetDelayZoomFilter(v); }
  void SetBackground(TColor c) override;
  // Every layer counts for the fit only where it overlaps the background.
  bool LayersCropped() const { return fLayersCropped; }
  void SetLayersCropped(bool v);
  // ContentRect: the background layer's rectangle at the origin.
  TLuViewContent ContentRect() const { return ViewContent(); }
  // Rounded bounding box of all layers, used by the fit.
  int ContentWidth() const { return ViewContent().FitWidth; }
  int ContentHeight() const { return ViewContent().FitHeight; }

  // Images with alpha are drawn over a checkerboard, so that transparency shows (off by default).
  bool AlphaCheckerboard() const { return fAlphaCheckerboard; }
  void SetAlphaCheckerboard(bool v);

  // ---- coordinates through the current layer
  int ClientToBitmapXLayer(int x) const { return fLayout.ClientToBitmapX(x, CurrentLayerGeometry()); }
  int ClientToBitmapYLayer(int y) const { return fLayout.ClientToBitmapY(y, CurrentLayerGeometry()); }
  int BitmapToClientXLayer(int x) const { return fLayout.BitmapToClientX(x, CurrentLayerGeometry()); }
  int BitmapToClientYLayer(int y) const { return fLayout.BitmapToClientY(y, CurrentLayerGeometry()); }
  TLuLayerGeometry CurrentLayerGeometry() const;

  // ---- layers
  TLuLayerList& Layers() { return fLayers; }
  const TLuLayerList& Layers() const { return fLayers; }
  int LayersCount() const { return fLayers.LayersCount(); }
  TLuLayer* GetLayer(int index) const { return fLayers.GetLayer(index); }
  // Appends an image layer with a copy of Bitmap, or taking Bitmap, and returns its index. A
  // layer drag in progress is ended first; DefaultLayerProperties is applied to the new layer.
  int AddImageLayer(const TLuBitmap& bitmap, int posX, int posY, int width, int height);
  int AddImageLayer(std::unique_ptr<TLuBitmap> bitmap, int posX, int posY, int width, int height);
  void LayersClear(bool resetBackground);
  // The view's default layer properties, applied to every layer added from now on.
  std::function<void(TLuLayer& layer)> DefaultLayerProperties;
  // Layer undo. A user's move or resize (with loAutoUndoChangesByUser and the processing
  // component's AutoUndo on) saves the layers' geometry on the processing component's undo
  // store (source luuLayer); UndoLayers puts the newest such entry back and removes it. False
  // when the newest entry is not a layer state.
  bool SaveLayersUndo(const std::string& caption);
  bool UndoLayers();
  int LayersCurrent() const { return fLayers.CurrentLayerIndex(); }
  void SetLayersCurrent(int index) { fLayers.SetCurrentLayer(index); }
  // The bitmap of the current image layer (else the background's). Never null.
  TLuBitmap* ViewBitmap() const { return fLayers.ViewBitmap(); }
  // The background layer's bitmap: the view's image.
  TLuBitmap* Bitmap() const;

  // ---- selection (the model and the tools live in TLuSelectionController)
  bool HasSelection() const override { return fSelection->HasSelection(); }
  // The authoritative selection, the size of ViewBitmap. A caller that writes into it calls
  // SelectionFromMask afterwards.
  TLuMask* SelMask() override { return &fSelection->SelMask(); }
  const TLuMask* SelMask() const { return &fSelection->SelMask(); }
  void SelectionBounds(int& left, int& top, int& right, int& bottom) const override;
  TLuVectorizedSelection& SelectionPolygons() { return fSelection->SelectionPolygons(); }
  TLuSelectionController& Selection() { return *fSelection; }
  void ClearSelection() { fSelection->ClearSelection(); }
  // A mouse drag in progress (a selection shape, a layer move or resize) ends where the mouse
  // was last, as a release there would.
  void SettleMouse();
  void SelectionFromMask() { fSelection->SelectionFromMask(); }
  void RenderSelection() { fSelection->RenderSelection(); }
  void PaintSelection(bool fromTimer = false) { fSelection->PaintSelection(fromTimer); }
  void SelectRect(int x1, int y1, int x2, int y2, TLuSelCombine combine = luscReplace)
  {
    fSelection->SelectRect(x1, y1, x2, y2, combine);
  }
  void SelectEllipse(int cx, int cy, int rx, int ry, TLuSelCombine combine = luscReplace)
  {
    fSelection->SelectEllipse(cx, cy, rx, ry, combine);
  }
  void AddSelectionPoint(int x, int y) { fSelection->AddSelectionPoint(x, y); }
  // The magic wand: its settings (WandMode, WandTolerance, WandSampleSize, WandMaxFilter) and
  // the programmatic call, in SelectionBase coordinates. The mouse tool runs it on release.
  TLuMagicWand& Wand() { return *fWand; }
  void WandSelect(int x, int y, bool compareAlpha = false, TLuSelCombine combine = luscReplace)
  {
    fWand->WandSelect(x, y, compareAlpha, combine);
  }
  int SelectionValue() const { return fSelection->SelectionValue(); }
  void SetSelectionValue(int v) { fSelection->SetSelectionValue(v); }
  double SelectionAspect() const { return fSelection->SelectionAspect(); }
  void SetSelectionAspect(double v) { fSelection->SetSelectionAspect(v); }
  bool ShiftAdds() const { return fSelection->ShiftAdds(); }
  void SetShiftAdds(bool v) { fSelection->SetShiftAdds(v); }
  TLuSelectionOptions SelectionOptions() const { return fSelection->SelectionOptions(); }
  void SetSelectionOptions(TLuSelectionOptions v) { fSelection->SetSelectionOptions(v); }
  TLuSelectionBase SelectionBase() const { return fSelection->SelectionBase(); }
  void SetSelectionBase(TLuSelectionBase v) { fSelection->SetSelectionBase(v); }
  TLuMouseInteract MouseInteractGeneral() const { return fSelection->MouseInteractGeneral(); }
  void SetMouseInteractGeneral(TLuMouseInteract v) { fSelection->SetMouseInteractGeneral(v); }
  // ---- layer tools (the model lives in TLuLayerDrag). While a move, resize or rotate tool is
  // on and MouseInteractGeneral is empty, the mouse drags layers instead of selecting.
  TLuMouseInteractLayers MouseInteractLayers() const { return fLayerDrag->MouseInteractLayers(); }
  // Also ends a selection shape being drawn and restores the tool cursor.
  void SetMouseInteractLayers(TLuMouseInteractLayers v);
  TLuLayerOptions LayerOptions() const { return fLayerDrag->LayerOptions(); }
  void SetLayerOptions(TLuLayerOptions v) { fLayerDrag->SetLayerOptions(v); }
  TLuLayerDrag& LayerDrag() { return *fLayerDrag; }
  std::function<void(TLumoraView* sender, int layer, TLuLayerNotification event)> OnLayerNotify;
  std::function<void(TLumoraView* sender, int layer, TLuLayerNotification event)> OnLayerNotifyEx;
  // Before a layer's new rectangle is applied (kind 3 move, 4 resize); the handler may change it.
  std::function<void(TLumoraView* sender, int layer, double& left, double& top, double& width, double& height,
                     int kind)>
      OnLayerMoveSize;
  // A press that starts a tool; the press and every drag step; after a release that changed
  // the selection; the mouse over a selected pixel (bitmap coordinates).
  std::function<void(TLumoraView* sender)> OnBeforeSelectionChange;
  std::function<void(TLumoraView* sender)> OnSelectionChanging;
  std::function<void(TLumoraView* sender)> OnSelectionChange;
  std::function<void(TLumoraView* sender, int x, int y)> OnMouseInSel;

  // ---- components, created on first request and attached to this view
  TLumoraProc* Proc();
  TLumoraIO* IO();
  bool AsyncLoading() const { return fAsyncLoading; }
  void SetAsyncLoading(bool v) { fAsyncLoading = v; }
  // Handlers copied into the processing component when it is created.
  TLuProgressEvent OnProgress;
  TLuNotifyEvent OnFinishWork;
  TLuSaveUndoEvent OnSaveUndo;
  TLuUndoRedoEvent OnUndoRedo;

  // ---- state
  // The back buffer: 24-bit, the size of the client area.
  const TLuBitmap& BackBuffer() const { return fBackBuffer.Bitmap(); }
  // Composes the back buffer now if it is dirty (painting does this itself).
  void ComposeBackBuffer();
  // Marks the back buffer for composition at the next paint and repaints.
  void InvalidateBackBuffer();
  bool Modified() const { return fModified; }
  void SetModified(bool v) { fModified = v; }
  int LastOperation() const { return fLastOperation; }
  int ChangeReason() const { return fChangeReason; }
  int Busy() const { return fBusy; }

  // ---- events
  // After the back buffer was composed (before it is shown).
  std::function<void(TLumoraView* sender)> OnDrawBackBuffer;
  // The image changed: 1 processed, 2 layers reset, 3 layer added.
  std::function<void(TLumoraView* sender, int kind)> OnImageChange;
  std::function<void(TLumoraView* sender, int kind)> OnImageChangeEx;

  // ---- TLuProcView
  void PrepareForProcessing() override;
  TLuBitmap* CurrentImage() override { return fLayers.ViewBitmap(); }
  bool CurrentLayerHasBitmap() const override { return fLayers.CurrentIsImageLayer(); }
  int CurrentLayerIndex() const override { return fLayers.CurrentLayerIndex(); }
  void SetLastOperation(int kind) override { fLastOperation = kind; }
  void ImageProcessed(int changeReason) override { fChangeReason = changeReason; }
  void Refresh() override;
  void NotifyImageChange(int kind) override;

  // ---- TLuIOViewLink
  TLuBitmap* IOCurrentImage() override;
  bool IOPrepareLayerForImage() override;
  bool IOAsyncLoading() const override { return fAsyncLoading; }
  bool IOCurrentLayerIsFirst() const override { return fLayers.CurrentLayerIndex() == 0; }
  int IOLayersCount() const override { return fLayers.LayersCount(); }
  void IOSetCurrentLayerPosition(int left, int top) override;
  void IOSetModified(bool modified) override { fModified = modified; }
  TColor IOBackground() const override { return Background(); }
  void IOSetBackground(TColor c) override { SetBackground(c); }
  TLuIODispatcher* IODispatcher() override { return this; }
  void IOImageChanged() override;
  void IOSetBusy(int state) override { fBusy = state; }

  // ---- TLuIODispatcher
  void Post(std::function<void()> task) override;
  void ProcessPending() override;

protected:
  TLuViewContent ViewContent() const override;
  void SyncBitmapSize() override;
  void PaintClient(QPainter& painter, const QRect& area) override;
  // Frames and grips of the selected layers, drawn into the composed back buffer when the
  // layer tools are on.
  virtual void DrawLayerFrames(TLuBitmap& backBuffer) { LuDrawLayerFrames(backBuffer, fLayerDrag->BuildFrames()); }
  // The selection outline, drawn on top of the copied back buffer straight onto the window.
  virtual void PaintSelectionOutline(QPainter& painter);

public:
  // The wand's circular zone cursor around the mouse (client pixels), empty when none shows:
  // the wand tool with a sample size above 1, scaled by the zoom.
  QRect ZoneCursorRect() const;

protected:
  void TimerTick() override;
  // Mouse events go to the layer tools or the selection tools (see TLuViewPointer), key
  // events to the selection tools, in client coordinates.
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  class TSelectionHost;
  class TLayerDragHost;

  // Declared first so that the components below, which work on its bitmaps, go first.
  TLuLayerList fLayers;
  std::unique_ptr<TSelectionHost> fSelectionHost;
  std::unique_ptr<TLuSelectionController> fSelection;
  std::unique_ptr<TLuMagicWand> fWand;
  QTimer* fAutoScrollTimer = nullptr;
  TLuBackBuffer fBackBuffer;
  bool fLayersCropped = false;
  bool fAlphaCheckerboard = false;
  bool fAsyncLoading = false;
  bool fModified = false;
  int fLastOperation = 0;
  int fChangeReason = 0;
  int fBusy = 0;
  std::unique_ptr<TLayerDragHost> fLayerDragHost;
  std::unique_ptr<TLuLayerDrag> fLayerDrag;
  std::unique_ptr<TLuViewPointer> fPointer;
  std::unique_ptr<TLumoraProc> fProc;
  std::unique_ptr<TLumoraIO> fIO;
};

}  // namespace lumora
