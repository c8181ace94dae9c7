/*
 * Ties the Qt widget to the layer list, the layout, the selection tools, the layer tools and the
 * back buffer. Two host adapters give the tool controllers access to the view, and the constructor
 * wires their callbacks to the view's public hooks. Mouse input is converted to client coordinates
 * and handed to the pointer object, which chooses between layer tools and selection tools. Layer
 * changes mark the back buffer dirty, and the next paint composes it, copies it to the window and
 * draws the selection outline and the wand circle on top. Processing and input components are made
 * on demand and torn down before the layers they work on.
 */
#include "view/LumoraView.h"

#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/LuGlobalSettings.h"
#include "io/LumoraIO.h"
#include "view/LuViewCursors.h"

namespace lumora {

namespace {

// Drops the alpha channel. Callers pass colours that LuToQColor has already resolved against the
// palette.
TRGB ToTRGB(const QColor& c)
{
  return LuRGB(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

// Folds keys and mouse buttons into one bit set, so Ctrl held during a left drag gives lukCtrl |
// lukLeft. Key handlers pass no buttons, so their state carries modifier bits only.
TLuShiftState ShiftOf(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons)
{
  TLuShiftState s = 0;
  if (mods & Qt::ShiftModifier) s |= lukShift;
  if (mods & Qt::ControlModifier) s |= lukCtrl;
  if (mods & Qt::AltModifier) s |= lukAlt;
  if (buttons & Qt::LeftButton) s |= lukLeft;
  if (buttons & Qt::RightButton) s |= lukRight;
  if (buttons & Qt::MiddleButton) s |= lukMiddle;
  return s;
}

// Any button other than left or right counts as the middle one, including the extra side buttons
// of a mouse.
TLuMouseButton ButtonOf(Qt::MouseButton b)
{
  return b == Qt::LeftButton ? lumbLeft : b == Qt::RightButton ? lumbRight : lumbMiddle;
}

}  // namespace

// What the selection needs from the widget: the layout's conversions through the current
// layer, Update, repaints, cursors and the two timers.
class TLumoraView::TSelectionHost : public TLuLayoutSelectionHost {
public:
  explicit TSelectionHost(TLumoraView& view) : TLuLayoutSelectionHost(view.fLayout), fView(view) {}

  TLuLayerGeometry CurrentLayer() const override { return fView.CurrentLayerGeometry(); }
  int ViewBitmapWidth() const override { return fView.ViewBitmap()->Width(); }
  int ViewBitmapHeight() const override { return fView.ViewBitmap()->Height(); }
  void UpdateView() override { fView.Update(); }
  // Only the window is repainted: the back buffer stays as it is.
  void RepaintSelection() override { fView.QWidget::update(); }
  void InvalidateBackBuffer() override { fView.InvalidateBackBuffer(); }
  void SetViewCursor(int cursor) override { fView.QWidget::setCursor(LuCursor(cursor)); }
  void SetAutoScrollTimer(bool run) override
  {
    // The constructor makes the selection controller before this timer, so a request that comes in
    // between is ignored.
    if (!fView.fAutoScrollTimer) return;
    if (run)
      fView.fAutoScrollTimer->start();
    else
      fView.fAutoScrollTimer->stop();
  }
  // The view's one timer keeps running for its delayed redraws; only its interval follows
  // the outline's drawing time.
  void SetSelectionTimer(bool /*run*/, int intervalMs) override
  {
    // Changing the interval of a running QTimer restarts its countdown, so an unchanged value is
    // left alone; repeated calls would otherwise keep pushing the next tick back.
    if (fView.fTimer && fView.fTimer->interval() != intervalMs) fView.fTimer->setInterval(intervalMs);
  }
  bool PaintLocked() const override { return fView.fLayout.UpdateLock() > 0; }
  double NowMs() const override
  {
    // A steady clock does not jump when the system time is changed. Its starting point is
    // arbitrary, so only differences between two readings mean anything.
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

private:
  TLumoraView& fView;
};

// What the layer tools need from the widget: the layers, the layout, Update, repaints, the
// cursor, the hint and the image-changed notification.
namespace {

// Captions of the undo steps that a user's layer drag saves.
const char* const LuCaptionMoveLayers = "Move Layers";
const char* const LuCaptionResizeLayers = "Resize Layers";

}  // namespace

class TLumoraView::TLayerDragHost : public TLuLayerDragHost {
public:
  explicit TLayerDragHost(TLumoraView& view) : fView(view) {}

  TLuLayerList& Layers() override { return fView.fLayers; }
  const TLuViewLayout& Layout() const override { return fView.fLayout; }
  void UpdateView() override { fView.Update(); }
  // Layer frames and grips are drawn into the back buffer, so showing them anew takes a full
  // composition, unlike the selection outline, which needs only a window repaint.
  void RepaintView() override { fView.InvalidateBackBuffer(); }
  void ImageChanged(int kind) override { fView.NotifyImageChange(kind); }
  // Compares the content the layout holds with one worked out afresh from the layers, so a moved
  // layer that leaves the fit size and the background rectangle alone does not count as a change.
  bool ContentChanged() const override { return !(fView.fLayout.Content() == fView.ViewContent()); }
  void SetViewCursor(int cursor) override { fView.QWidget::setCursor(LuCursor(cursor)); }
  int DefaultCursor() const override { return fView.Cursor(); }
  void ShowHint(int x, int y, const std::string& text) override
  {
    // The position is in client pixels, so the client area's corner is added, then 16 pixels each
    // way to keep the text clear of the mouse. With the corner at (2, 2), a hint for (100, 50)
    // lands at (118, 68) in the widget; QToolTip wants global coordinates, hence the mapping.
    const QPoint at = fView.ClientRect().topLeft() + QPoint(x, y) + QPoint(16, 16);
    QToolTip::showText(fView.mapToGlobal(at), QString::fromStdString(text), &fView);
  }
  void HideHint() override { QToolTip::hideText(); }
  void SaveLayersUndo(bool resizing) override
  {
    fView.SaveLayersUndo(resizing ? LuCaptionResizeLayers : LuCaptionMoveLayers);
  }
  void StartDelayedRedraw() override { fView.fLayout.StartDelayedRedraw(); }

private:
  TLumoraView& fView;
};

// The order matters: each host must exist before the controller that takes a reference to it, the
// wand needs the selection controller, and the pointer needs both the layer drag and the
// selection. The mask is sized last, once all of them are in place.
TLumoraView::TLumoraView(QWidget* parent) : TLuView(parent)
{
  fLayerDragHost = std::make_unique<TLayerDragHost>(*this);
  fLayerDrag = std::make_unique<TLuLayerDrag>(*fLayerDragHost, this);
  // The public hook is looked up at each call, not copied here, so a handler assigned or replaced
  // after construction takes effect. The view puts itself in as the sender.
  fLayerDrag->OnLayerNotify = [this](TLuObject*, int layer, TLuLayerNotification e) {
    if (OnLayerNotify) OnLayerNotify(this, layer, e);
  };
  fLayerDrag->OnLayerNotifyEx = [this](TLuObject*, int layer, TLuLayerNotification e) {
    if (OnLayerNotifyEx) OnLayerNotifyEx(this, layer, e);
  };
  fLayerDrag->OnLayerMoveSize = [this](TLuObject*, int layer, double& l, double& t, double& w, double& h, int kind) {
    if (OnLayerMoveSize) OnLayerMoveSize(this, layer, l, t, w, h, kind);
  };
  // A layer added by code becomes the one selected layer, so that its frame and grips show.
  fLayers.OnNewLayer = [this](TLuLayerList*, int index) { fLayerDrag->LayerAdded(index); };
  fLayers.OnInitLayer = [this](TLuLayer& layer) {
    if (DefaultLayerProperties) DefaultLayerProperties(layer);
  };
  fSelectionHost = std::make_unique<TSelectionHost>(*this);
  fSelection = std::make_unique<TLuSelectionController>(*fSelectionHost, this);
  fSelection->OnBeforeSelectionChange = [this](TLuObject*) {
    if (OnBeforeSelectionChange) OnBeforeSelectionChange(this);
  };
  fSelection->OnSelectionChanging = [this](TLuObject*) {
    if (OnSelectionChanging) OnSelectionChanging(this);
  };
  fSelection->OnSelectionChange = [this](TLuObject*) {
    if (OnSelectionChange) OnSelectionChange(this);
  };
  fSelection->OnMouseInSel = [this](TLuObject*, int x, int y) {
    if (OnMouseInSel) OnMouseInSel(this, x, y);
  };
  // The bitmap is fetched through a callback because the current layer, and with it ViewBitmap,
  // can change during the wand's life.
  fWand = std::make_unique<TLuMagicWand>(*fSelection, *fSelectionHost,
                                         [this]() -> const TLuBitmap* { return ViewBitmap(); });
  fSelection->OnWandSelect = [this](int x, int y, TLuSelCombine c) { fWand->ClientSelect(x, y, c); };
  fPointer = std::make_unique<TLuViewPointer>(*fLayerDrag, *fSelection);
  fPointer->ViewCursor = [this] { return Cursor(); };
  // Called through a lambda at composition time, so an override of DrawLayerFrames in a derived
  // class is honoured.
  fBackBuffer.OnDrawOverlay = [this](TLuBitmap& buffer) { DrawLayerFrames(buffer); };
  fBackBuffer.OnComposed = [this] {
    if (OnDrawBackBuffer) OnDrawBackBuffer(this);
  };
  fAutoScrollTimer = new QTimer(this);
  fAutoScrollTimer->setInterval(LuAutoScrollInterval);
  connect(fAutoScrollTimer, &QTimer::timeout, this, [this] { fSelection->AutoScrollTick(); });
  fLayers.SetBackground(LuFromQColor(LuToQColor(Background(), palette())));
  fLayers.OnLayerChange = [this](TLuLayerList*, TLuLayer*) { InvalidateBackBuffer(); };
  // The selection follows the current layer: its mask takes the new layer's bitmap size.
  fLayers.OnCurrentLayerChange = [this](TLuLayerList*, int) {
    SyncBitmapSize();
    InvalidateBackBuffer();
  };
  fLayers.OnImageChange = [this](TLuLayerList*, int kind) {
    // A reset goes through Update, while other kinds only ask for a new composition. Outside
    // handlers hear of both, after the view has reacted.
    if (kind == LuImageChangeReset) {
      Update();
    } else {
      InvalidateBackBuffer();
    }
    NotifyImageChange(kind);
  };
  SyncBitmapSize();
}

TLumoraView::~TLumoraView()
{
  fLayout.SetDestroying();
  fAutoScrollTimer->stop();
  // The components go first: a loading worker writes into the layers' bitmaps.
  fIO.reset();
  fProc.reset();
  // The layer list is declared first and so destroyed last. Its callbacks use the selection and
  // the layer drag, which are gone by then, so they are cut here.
  fLayers.OnLayerChange = nullptr;
  fLayers.OnNewLayer = nullptr;
  fLayers.OnInitLayer = nullptr;
  fLayers.OnImageChange = nullptr;
  fLayers.OnCurrentLayerChange = nullptr;
}

// ---------------------------------------------------------------- display

void TLumoraView::SetBackground(TColor c)
{
  // The list gets a plain colour, while the base view is given the value as it came, so that a
  // system colour can be resolved again through the palette whenever it is used.
  fLayers.SetBackground(LuFromQColor(LuToQColor(c, palette())));
  TLuView::SetBackground(c);
}

void TLumoraView::SetLayersCropped(bool v)
{
  // Cropping changes which layers count towards the fit size, so the view has to be updated and
  // not just repainted.
  fLayersCropped = v;
  Update();
}

TLuBitmap* TLumoraView::Bitmap() const
{
  const TLuLayer* bg = fLayers.BackgroundLayer();
  return bg ? bg->LayerBitmap() : nullptr;
}

TLuViewContent TLumoraView::ViewContent() const { return LuLayersContent(fLayers, fLayersCropped); }

TLuLayerGeometry TLumoraView::CurrentLayerGeometry() const { return LuCurrentLayerGeometry(fLayers); }

// ---------------------------------------------------------------- layers

int TLumoraView::AddImageLayer(const TLuBitmap& bitmap, int posX, int posY, int width, int height)
{
  // Ended before the list grows, because adding a layer runs OnNewLayer, which makes the new layer
  // the selected one and would change the selection in the middle of a drag.
  fLayerDrag->SettleDrag();
  return fLayers.AddImageLayer(bitmap, posX, posY, width, height);
}

int TLumoraView::AddImageLayer(std::unique_ptr<TLuBitmap> bitmap, int posX, int posY, int width, int height)
{
  fLayerDrag->SettleDrag();
  return fLayers.AddImageLayer(std::move(bitmap), posX, posY, width, height);
}

namespace {

// The layers' geometry at one moment, kept on the undo store.
struct TLayersUndoState : TLuObject {
  // One entry per layer, matched by list index when restored. Only geometry is kept, so pixel
  // changes are not undone by it.
  struct TItem {
    int X, Y, W, H;
  };
  std::vector<TItem> Items;
  int Current = 0;
};

}  // namespace

// Returns false without saving when automatic undo is off. Asking for the processing component
// creates it if needed. The state is tagged luuLayer, which UndoLayers looks for.
bool TLumoraView::SaveLayersUndo(const std::string& caption)
{
  TLumoraProc* proc = Proc();
  if (!proc->AutoUndo()) return false;
  auto state = std::make_unique<TLayersUndoState>();
  for (int i = 0; i < fLayers.LayersCount(); ++i) {
    const TLuLayer* l = fLayers.GetLayer(i);
    state->Items.push_back({l->PosX(), l->PosY(), l->Width(), l->Height()});
  }
  state->Current = fLayers.CurrentLayerIndex();
  return proc->SaveStateUndo(caption, luuLayer, std::move(state));
}

bool TLumoraView::UndoLayers()
{
  TLumoraProc* proc = Proc();
  const int n = proc->UndoStore().Count();
  const TLuUndoStoreInfo* info = proc->UndoStore().Info(n - 1);
  // Both the source tag and the object's type are checked before anything is taken off the store:
  // an entry of another kind stays where it is, and the static_cast below relies on the type.
  if (!info || info->Source != luuLayer || !dynamic_cast<const TLayersUndoState*>(proc->UndoStore().Object(n - 1)))
    return false;
  fLayerDrag->SettleDrag();
  const auto state = proc->TakeLastUndo();
  const auto& saved = static_cast<const TLayersUndoState&>(*state);
  // Layers added since keep their place; those saved get their geometry back.
  const int count = std::min<int>(fLayers.LayersCount(), static_cast<int>(saved.Items.size()));
  // Layers are paired by index up to the shorter list. With 2 saved and 4 present, layers 0 and 1
  // are restored and 2 and 3 stay as they are; with 2 saved and 1 present, only layer 0 is
  // restored.
  for (int i = 0; i < count; ++i) {
    TLuLayer* l = fLayers.GetLayer(i);
    const auto& g = saved.Items[static_cast<size_t>(i)];
    l->SetWidth(g.W);
    l->SetHeight(g.H);
    l->SetPosX(g.X);
    l->SetPosY(g.Y);
  }
  fLayers.SetCurrentLayer(saved.Current);
  InvalidateBackBuffer();
  Update();
  NotifyImageChange(LuImageChangeLayersEdited);
  return true;
}

void TLumoraView::LayersClear(bool resetBackground)
{
  // The list fills a reset background with a plain colour; system colours are resolved here.
  fLayers.SetBackground(LuFromQColor(LuToQColor(Background(), palette())));
  fLayers.LayersClear(resetBackground);
  InvalidateBackBuffer();
}

// ---------------------------------------------------------------- selection

void TLumoraView::SelectionBounds(int& left, int& top, int& right, int& bottom) const
{
  fSelection->SelectionBounds(left, top, right, bottom);
}

void TLumoraView::SyncBitmapSize()
{
  // There is no mask to size until the constructor has made the selection controller.
  if (!fSelection) return;
  const TLuBitmap* vb = ViewBitmap();
  // A missing bitmap is passed on as a size of 0 by 0.
  fSelection->SyncMaskSize(vb ? vb->Width() : 0, vb ? vb->Height() : 0);
}

void TLumoraView::TimerTick()
{
  // One timer serves both: the selection gets its tick first, then the base view does its own
  // timed work.
  fSelection->TimerTick();
  TLuView::TimerTick();
}

void TLumoraView::SettleMouse()
{
  fLayerDrag->SettleDrag();
  fSelection->SettleDrawing();
}

void TLumoraView::SetMouseInteractLayers(TLuMouseInteractLayers v) { fPointer->SetLayerTools(v); }

void TLumoraView::mousePressEvent(QMouseEvent* event)
{
  TLuView::mousePressEvent(event);
  const QPoint p = ToClient(event->position());
  fPointer->MouseDown(ButtonOf(event->button()), ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
  // Accepted after the base handler has run, so the event does not travel on to the parent widget.
  event->accept();
}

QRect TLumoraView::ZoneCursorRect() const
{
  const TLuClientRect r = fPointer->ZoneCursor(HorzZoom());
  return QRect(r.X, r.Y, r.Width, r.Height);
}

void TLumoraView::leaveEvent(QEvent* event)
{
  TLuView::leaveEvent(event);
  // The wand circle is painted straight onto the window, so a repaint is enough to remove it and
  // the back buffer stays valid.
  if (fPointer->MouseLeft()) QWidget::update();
}

void TLumoraView::mouseMoveEvent(QMouseEvent* event)
{
  const QPoint p = ToClient(event->position());
  if (fPointer->MouseMove(ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y())) QWidget::update();
  event->accept();
}

void TLumoraView::mouseReleaseEvent(QMouseEvent* event)
{
  const QPoint p = ToClient(event->position());
  // Qt no longer lists the released button in buttons(), so the shift state lacks it and the
  // button has to be passed separately.
  fPointer->MouseUp(ButtonOf(event->button()), ShiftOf(event->modifiers(), event->buttons()), p.x(), p.y());
  TLuView::mouseReleaseEvent(event);
  event->accept();
}

void TLumoraView::keyPressEvent(QKeyEvent* event)
{
  // The modifier being pressed is not always part of the event's own modifiers yet.
  Qt::KeyboardModifiers mods = event->modifiers();
  if (event->key() == Qt::Key_Shift) mods |= Qt::ShiftModifier;
  if (event->key() == Qt::Key_Control) mods |= Qt::ControlModifier;
  if (event->key() == Qt::Key_Alt) mods |= Qt::AltModifier;
  fSelection->KeyStateChanged(ShiftOf(mods, {}));
  TLuView::keyPressEvent(event);
}

void TLumoraView::keyReleaseEvent(QKeyEvent* event)
{
  Qt::KeyboardModifiers mods = event->modifiers();
  // The counterpart of the key press: the released key may still be among the event's modifiers,
  // so it is cleared. Letting go of Shift with Ctrl held reports Ctrl alone.
  if (event->key() == Qt::Key_Shift) mods &= ~Qt::ShiftModifier;
  if (event->key() == Qt::Key_Control) mods &= ~Qt::ControlModifier;
  if (event->key() == Qt::Key_Alt) mods &= ~Qt::AltModifier;
  fSelection->KeyStateChanged(ShiftOf(mods, {}));
  TLuView::keyReleaseEvent(event);
}

void TLumoraView::PaintSelectionOutline(QPainter& painter)
{
  const TLuSelectionOutline o = fSelection->BuildOutline();
  if (o.IsEmpty()) return;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  QPolygon points;
  // Plots one colour's pixels in a single drawPoints call, reusing the point array. A pen of width
  // 0 is cosmetic, one pixel wide whatever the painter's transform.
  auto plot = [&](const std::vector<TLuPoint>& pixels, TColor colour) {
    if (pixels.empty()) return;
    points.resize(static_cast<qsizetype>(pixels.size()));
    for (size_t i = 0; i < pixels.size(); ++i) points[static_cast<qsizetype>(i)] = QPoint(pixels[i].X, pixels[i].Y);
    painter.setPen(QPen(LuToQColor(colour, palette()), 0));
    painter.drawPoints(points);
  };
  plot(o.Pixels1, o.Color1);
  plot(o.Pixels2, o.Color2);
  // Grips: (x - 5, y - 5) to (x + 5, y + 5), the far edges excluded.
  const QColor fill = LuToQColor(LuGripFillColor, palette()), frame = LuToQColor(LuGripFrameColor, palette());
  for (const TLuPoint& g : o.Grips) {
    const QRect r(g.X - LuGripHalfSize, g.Y - LuGripHalfSize, 2 * LuGripHalfSize, 2 * LuGripHalfSize);
    painter.fillRect(r, fill);
    painter.setPen(QPen(frame, 0));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel outline covers one pixel more than the rectangle's width and height. Shrinking
    // the 10 by 10 grip to 9 by 9 keeps the frame on the outermost filled pixels: for a grip at x
    // = 100, columns 95 and 104.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
  }
  painter.restore();
}

// ---------------------------------------------------------------- components

TLumoraProc* TLumoraView::Proc()
{
  // The handlers are copied once, at creation. Assigning OnProgress or the others on the view
  // later does not reach a component that already exists, so set them before the first request.
  if (!fProc) {
    fProc = std::make_unique<TLumoraProc>(this);
    fProc->OnProgress = OnProgress;
    fProc->OnFinishWork = OnFinishWork;
    fProc->OnSaveUndo = OnSaveUndo;
    fProc->OnUndoRedo = OnUndoRedo;
  }
  return fProc.get();
}

TLumoraIO* TLumoraView::IO()
{
  if (!fIO) {
    fIO = std::make_unique<TLumoraIO>();
    fIO->SetAttachedLumora(this);
    // Copied at creation only, as in Proc, so later changes to the view's handlers do not reach
    // this component.
    fIO->OnProgress = OnProgress;
    fIO->OnFinishWork = OnFinishWork;
  }
  return fIO.get();
}

void TLumoraView::PrepareForProcessing()
{
  // Loading workers write into the layers' bitmaps, so they must finish before processing touches
  // the pixels. The member is tested directly, so that this does not create an input component
  // just to find it idle.
  if (fIO && fIO->RunningThreads() > 0) fIO->WaitThreads(false);
}

void TLumoraView::Refresh()
{
  fLayout.SetBackBufferDirty(true);
  Update();
}

void TLumoraView::NotifyImageChange(int kind)
{
  if (OnImageChange) OnImageChange(this, kind);
  if (OnImageChangeEx) OnImageChangeEx(this, kind);
}

void TLumoraView::IOSetCurrentLayerPosition(int left, int top)
{
  if (TLuLayer* layer = fLayers.CurrentLayer()) {
    layer->SetPosX(left);
    layer->SetPosY(top);
  }
}

// ViewBitmap falls back to the background's bitmap when the current layer holds no image. Null is
// returned in that case, so a load does not mistake the background for the current layer's image.
TLuBitmap* TLumoraView::IOCurrentImage() { return fLayers.CurrentIsImageLayer() ? fLayers.ViewBitmap() : nullptr; }

bool TLumoraView::IOPrepareLayerForImage()
{
  // Falls back to layer 0, which holds the view's image. The type is tested again afterwards, so
  // false means that even this gave no image layer to load into.
  if (!fLayers.CurrentIsImageLayer()) fLayers.SetCurrentLayer(0);
  return fLayers.CurrentIsImageLayer();
}

void TLumoraView::IOImageChanged()
{
  fLayout.ImageReplaced();
  fLayout.SetBackBufferDirty(true);
  Update();
}

void TLumoraView::Post(std::function<void()> task)
{
  // The queued connection runs the task later, from the event loop of the view's thread, even if
  // the caller is already on that thread. This lets workers hand over work that must not run on
  // their own thread. Qt drops tasks still waiting when the view is destroyed.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

// Handlers for input, paints and posted tasks can run inside this call, so callers must expect the
// view's state to have changed when it returns.
void TLumoraView::ProcessPending() { QCoreApplication::processEvents(); }

// ---------------------------------------------------------------- back buffer and painting

void TLumoraView::InvalidateBackBuffer()
{
  // The flag must be set as well as the repaint requested, or the paint would show the old buffer
  // again. Qt merges several requests into one paint, so a run of changes costs one composition.
  fLayout.SetBackBufferDirty(true);
  QWidget::update();
}

void TLumoraView::SetAlphaCheckerboard(bool v)
{
  if (fAlphaCheckerboard == v) return;
  fAlphaCheckerboard = v;
  InvalidateBackBuffer();
}

void TLumoraView::ComposeBackBuffer()
{
  TLuBackgroundFill fill;
  fill.Inner = ToTRGB(LuToQColor(Background(), palette()));
  // clNone stands for no separate outer colour, and the inner one is used all over. Colours are
  // resolved for each call, so a changed palette is picked up at the next composition.
  fill.Outer = BackgroundOuter() == clNone ? fill.Inner : ToTRGB(LuToQColor(BackgroundOuter(), palette()));
  fill.Checkerboard = fAlphaCheckerboard;
  fBackBuffer.Compose(fLayout, fLayers, fill);
}

void TLumoraView::PaintClient(QPainter& painter, const QRect& area)
{
  ComposeBackBuffer();
  const TLuBitmap& buffer = fBackBuffer.Bitmap();
  // With no buffer to copy, the area is filled with the background colour, and neither outline nor
  // wand circle is drawn.
  if (buffer.IsEmpty()) {
    painter.fillRect(area, LuToQColor(Background(), palette()));
    return;
  }
  const int w = buffer.Width(), h = buffer.Height();
  QImage image;
  if (fBackBuffer.RowsContiguous()) {
    // This image only wraps the buffer's memory, so the buffer must not be resized or freed before
    // drawImage is done. BGR888 matches pixels stored with blue first, and the row length is
    // passed because rows may be padded.
    image = QImage(static_cast<const uint8_t*>(buffer.Scanline(0)), w, h, static_cast<qsizetype>(buffer.RowLen()),
                   QImage::Format_BGR888);
  } else {
    image = QImage(w, h, QImage::Format_BGR888);
    // Copies the pixel bytes row by row, since the two row lengths may differ: at a width of 5
    // that is 15 bytes, while QImage pads its own rows to 16.
    for (int y = 0; y < h; ++y) std::memcpy(image.scanLine(y), buffer.Scanline(y), static_cast<size_t>(w) * 3);
  }
  // Shallow displays get the buffer smoothed onto them unless a plain copy is forced.
  if (depth() <= 23 && !LuGlobalSettings().ForceBlockTransfer) painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Only the part of the damaged area that lies inside the buffer is copied, at the same position
  // and without scaling.
  const QRect src = area & QRect(0, 0, w, h);
  painter.drawImage(src.topLeft(), image, src);
  // Drawn after the copy and onto the window only, so the outline can change without a new
  // composition.
  PaintSelectionOutline(painter);
  const QRect zone = ZoneCursorRect();
  if (!zone.isEmpty()) {
    // Black and white dashes stay visible on any image.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 1));
    // The solid white ellipse goes first, and the black dashes over it leave white showing in
    // their gaps.
    painter.drawEllipse(zone);
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.drawEllipse(zone);
  }
}

}  // namespace lumora
