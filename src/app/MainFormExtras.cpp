// What the window offers beyond its tool bar's table: undo and redo of its actions, keyboard
// shortcuts, files dropped onto the views, the zoom of each view, before/after, the magic wand's
// tolerance, the grips hint and progress for long loads and matches.
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateTime>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/HuebridgeApplication.h"
#include "app/MainForm.h"
#include "io/LumoraIO.h"
#include "proc/LumoraProc.h"
#include "ui_MainForm.h"

namespace huebridge {

using namespace lumora;

namespace {

// Paints a caption label cut to its width with an ellipsis (the whole text in its tool tip),
// so that the label sets no minimum width and the splitter between the views moves freely.
// The label's text stays the whole caption.
class TElidedCaption : public QObject {
public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override
  {
    auto* label = qobject_cast<QLabel*>(watched);
    const QEvent::Type type = event->type();
    if (!label || (type != QEvent::Paint && type != QEvent::Resize)) return false;
    const QRect r = label->contentsRect();
    const QString shown = label->fontMetrics().elidedText(label->text(), Qt::ElideRight, r.width());
    if (type == QEvent::Resize) {
      label->setToolTip(shown == label->text() ? QString() : label->text());
      return false;
    }
    QPainter painter(label);
    painter.setPen(label->palette().color(label->foregroundRole()));
    painter.drawText(r, int(label->alignment()), shown);
    return true;
  }
};

QString Text(const char* s) { return QString::fromUtf8(s); }

// Undo identifier of the window's own entries in the processing component's store.
constexpr int kUndoIdWindow = 1000;
// The "Magic Wand" item of the tool drop-down.
constexpr int kWandItem = 3;
// Work shorter than this shows no progress bar.
constexpr int64_t kProgressDelayMs = 300;
// How often the window is repainted while work runs.
constexpr int64_t kRepaintEveryMs = 40;
constexpr double kZoomStep = 1.25;

std::unique_ptr<TLuBitmap> CopyOf(const TLuBitmap* b)
{
  auto copy = std::make_unique<TLuBitmap>();
  copy->Assign(b);
  return copy;
}

// A load in the window's thread reports progress once the header is read and the image has
// its size: the view fits it then (the fit applies again, as for the loaded image), so that
// the rows drawn while it loads show at the zoom the load ends at. A load in a worker is left
// alone: its bitmap is not the window thread's to read until it ends.
void FitWhileLoading(TLumoraView* view)
{
  constexpr int kBusyLoading = 1;
  if (view->IO()->Busy() != kBusyLoading || view->AsyncLoading()) return;
  const TLuBitmap* image = view->ViewBitmap();
  const TLuViewContent& shown = view->Layout().Content();
  if (!image || image->IsEmpty() || (shown.Width == image->Width() && shown.Height == image->Height())) return;
  view->Layout().ImageReplaced();
  view->Update();
}

bool IsTextField(const QWidget* w)
{
  if (!w) return false;
  if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
      qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w))
    return true;
  const auto* combo = qobject_cast<const QComboBox*>(w);
  return combo && combo->isEditable();
}

}  // namespace

// ---------------------------------------------------------------- set-up

void TMainForm::SetUpExtras()
{
  // The history keeps the source image in the source view's processing component; the frame's
  // own capture is left to the history, which bounds it by memory instead of by count.
  TLumoraProc* proc = rozSource()->Proc();
  proc->SetAutoUndo(false);
  proc->SetUndoLimit(1 << 30);
  // The destination's component keeps nothing of its own: the history restores its layers and
  // selection, and whatever it held would sit outside the memory bound.
  rozDest()->Proc()->SetAutoUndo(false);
  rozDest()->Proc()->SetUndoLimit(0);
  const int mb = QSettings().value(QStringLiteral("Undo/MemoryLimitMB"), int(kDefaultUndoMemoryMB)).toInt();
  fUndoLimitBytes = int64_t(std::max(0, mb)) * 1000 * 1000;
  fUiAmount = Amount();
  fUiPreserveLum = ui->chkPreserveLum->isChecked();

  // The new controls sit in the views' caption lines, so the tool bar keeps its layout (and
  // its room right of "Paste into Destination"): the source line holds the source's zoom and
  // the before/after toggle, the destination line its zoom and the wand's tolerance.
  auto* elide = new TElidedCaption(this);
  auto elided = [elide](QLabel* caption) {
    // An explicit minimum replaces the label's own (its whole text).
    caption->setMinimumWidth(1);
    caption->installEventFilter(elide);
  };
  auto captionRow = [elided](QLabel* caption, QVBoxLayout* layout) {
    elided(caption);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 4, 0);
    row->setSpacing(6);
    layout->removeWidget(caption);
    row->addWidget(caption, 1);
    layout->insertLayout(0, row);
    return row;
  };
  auto small = [](QWidget* w, const char* name, int width) {
    w->setObjectName(QString::fromUtf8(name));
    w->setFixedHeight(20);
    if (width > 0) w->setFixedWidth(width);
    return w;
  };
  QHBoxLayout* sourceRow = captionRow(ui->lblSource, ui->sourceLayout);
  QHBoxLayout* destRow = captionRow(ui->lblDest, ui->destLayout);
  fSourceZoom = static_cast<QLabel*>(small(new QLabel(ui->pnlSource), "lblSourceZoom", 0));
  fBtnBefore =
      static_cast<QPushButton*>(small(new QPushButton(QStringLiteral("Before"), ui->pnlSource), "btnBefore", 56));
  fBtnBefore->setCheckable(true);
  fBtnBefore->setToolTip(QStringLiteral("Show the loaded source while pressed (or while \\ is held)"));
  sourceRow->addWidget(fSourceZoom);
  sourceRow->addWidget(fBtnBefore);
  fDestZoom = static_cast<QLabel*>(small(new QLabel(ui->pnlDest), "lblDestZoom", 0));
  fLblTolerance =
      static_cast<QLabel*>(small(new QLabel(QStringLiteral("Wand tolerance:"), ui->pnlDest), "lblTolerance", 0));
  fSpnTolerance = static_cast<QSpinBox*>(small(new QSpinBox(ui->pnlDest), "spnTolerance", 52));
  fSpnTolerance->setRange(0, 255);
  fSpnTolerance->setValue(rozSource()->Wand().WandTolerance());
  fSpnTolerance->setToolTip(QStringLiteral("Magic Wand tolerance in both views (0 to 255)"));
  // The tolerance's label gives way too (its spin box keeps its tool tip).
  elided(fLblTolerance);
  destRow->addWidget(fDestZoom);
  destRow->addWidget(fLblTolerance);
  destRow->addWidget(fSpnTolerance);
  const bool wand = ui->cmbSelect->currentIndex() == kWandItem;
  fSpnTolerance->setEnabled(wand);
  fLblTolerance->setEnabled(wand);

  fProgress = new QProgressBar(ui->StatusBar1);
  fProgress->setObjectName(QStringLiteral("ProgressBar"));
  fProgress->setRange(0, 100);
  fProgress->setMaximumWidth(160);
  fProgress->hide();
  ui->StatusBar1->addPermanentWidget(fProgress);

  ui->btnLoadSource->setToolTip(QStringLiteral("Load the image to adjust (Ctrl+O, or drop a file onto the view)"));
  ui->btnLoadDest->setToolTip(
      QStringLiteral("Load the image with the colors to match (Ctrl+Shift+O, or drop a file onto the view)"));
  ui->btnMatch->setToolTip(QStringLiteral("Match the colors (Ctrl+M or Enter)"));
  ui->btnReset->setToolTip(QStringLiteral("Bring back the loaded source (undo: Ctrl+Z, redo: Ctrl+Shift+Z or Ctrl+Y)"));
  ui->cmbSelect->setToolTip(QStringLiteral("Tool for the sample area; Escape clears the selection"));
  for (TLumoraView* view : {rozSource(), rozDest()})
    view->setToolTip(
        QStringLiteral("Ctrl+0 fit, Ctrl+1 100%, Ctrl+plus and Ctrl+minus zoom; Escape clears the selection"));

  connect(fBtnBefore, &QPushButton::toggled, this, [this](bool on) { SetShowBefore(on); });
  connect(fSpnTolerance, &QSpinBox::valueChanged, this, [this] { ToleranceChange(); });
  connect(ui->cmbSelect, &QComboBox::currentIndexChanged, this, [this](int index) {
    fSpnTolerance->setEnabled(index == kWandItem);
    fLblTolerance->setEnabled(index == kWandItem);
  });

  // Keyboard shortcuts, each an action of the window.
  auto shortcut = [this](const char* name, std::initializer_list<QKeySequence> keys, std::function<void()> run) {
    auto* a = new QAction(QString::fromUtf8(name), this);
    a->setObjectName(QString::fromUtf8(name));
    a->setShortcuts(QList<QKeySequence>(keys));
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, [run] { HbRunGuarded(run); });
    addAction(a);
  };
  shortcut("actUndo", {QKeySequence(Qt::CTRL | Qt::Key_Z)}, [this] { Undo(); });
  shortcut("actRedo", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)},
           [this] { Redo(); });
  shortcut("actLoadSource", {QKeySequence(Qt::CTRL | Qt::Key_O)}, [this] { ui->btnLoadSource->click(); });
  shortcut("actLoadDest", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)}, [this] { ui->btnLoadDest->click(); });
  shortcut("actMatch", {QKeySequence(Qt::CTRL | Qt::Key_M)}, [this] { ui->btnMatch->click(); });
  shortcut("actClearSelection", {QKeySequence(Qt::Key_Escape)},
           [this] { Recorded("Clear Selection", &TMainForm::ClearSelectionsUnderMouse); });
  shortcut("actFit", {QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { ZoomViews(0); });
  shortcut("actZoom100", {QKeySequence(Qt::CTRL | Qt::Key_1)}, [this] { ZoomViews(1); });
  shortcut("actZoomIn", {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
           [this] { ZoomViews(2); });
  shortcut("actZoomOut", {QKeySequence(Qt::CTRL | Qt::Key_Minus)}, [this] { ZoomViews(3); });

  for (TLumoraView* view : {rozSource(), rozDest()}) {
    view->setAcceptDrops(true);
    view->installEventFilter(this);
    view->SetAlphaCheckerboard(true);
    view->OnViewChange = [this](TLuView*, int) { UpdateZoomLabels(); };
    view->OnBeforeSelectionChange = [this](TLumoraView*) { BeginMouseAction(); };
    view->OnSelectionChange = [this](TLumoraView*) { EndMouseAction("Selection"); };
    auto progress = [this](TLuObject*, int percent) { Progress(percent); };
    view->OnProgress = progress;
    view->Proc()->OnProgress = progress;
    view->IO()->OnProgress = [this, view](TLuObject*, int percent) {
      FitWhileLoading(view);
      Progress(percent);
    };
  }
  rozDest()->OnLayerNotify = [this](TLumoraView* sender, int layer, TLuLayerNotification e) {
    switch (e) {
      case lulBeginMoving:
      case lulBeginResizing: BeginMouseAction(); break;
      case lulMoved: EndMouseAction("Move Layer"); break;
      case lulResized: EndMouseAction("Resize Layer"); break;
      case lulDeselected:
        if (!fRestoring && layer >= 1 && sender->LayersCount() > 1) SetStatus(Text(texts::kGripsGone));
        break;
      default: break;
    }
  };
  qApp->installEventFilter(this);
  UpdateZoomLabels();
}

void TMainForm::TearDownExtras()
{
  qApp->removeEventFilter(this);
  for (TLumoraView* view : {rozSource(), rozDest()}) {
    view->removeEventFilter(this);
    view->OnViewChange = nullptr;
    view->OnBeforeSelectionChange = nullptr;
    view->OnSelectionChange = nullptr;
    view->OnProgress = nullptr;
    view->Proc()->OnProgress = nullptr;
    view->IO()->OnProgress = nullptr;
  }
  rozDest()->OnLayerNotify = nullptr;
  fUndoSteps.clear();
  fRedoSteps.clear();
  fPending.reset();
}

// ---------------------------------------------------------------- undo history

std::unique_ptr<THbWindowState> TMainForm::Capture() const
{
  auto s = std::make_unique<THbWindowState>();
  TLumoraView* src = rozSource();
  TLumoraView* dst = rozDest();
  s->SourceHasSel = src->HasSelection();
  if (s->SourceHasSel) {
    s->SourceSel.Assign(src->SelMask());
    s->SourceShapes.Assign(src->SelectionPolygons());
    s->SourceMaskOnly = src->Selection().MaskOnlyAreas();
  }
  s->DestHasSel = dst->HasSelection();
  if (s->DestHasSel) {
    s->DestSel.Assign(dst->SelMask());
    s->DestShapes.Assign(dst->SelectionPolygons());
    s->DestMaskOnly = dst->Selection().MaskOnlyAreas();
  }
  s->Amount = fUiAmount;
  s->PreserveLum = fUiPreserveLum;
  s->Matched = fMatched;
  s->HadSourceSelection = fHadSourceSelection;
  if (fHadSourceSelection) s->SavedSourceMask.Assign(fSavedSourceMask.get());
  s->MatchedDestSelection = fMatchedDestSelection;
  if (fMatchedDestSelection) s->MatchedDestMask.Assign(fMatchedDestMask.get());
  for (int i = 1; i < dst->LayersCount(); ++i) {
    const TLuLayer* layer = dst->GetLayer(i);
    THbLayerState l;
    if (const TLuBitmap* b = layer->LayerBitmap()) l.Bitmap = CopyOf(b);
    l.X = layer->PosX();
    l.Y = layer->PosY();
    l.W = static_cast<int>(layer->StoredWidth());
    l.H = static_cast<int>(layer->StoredHeight());
    l.Selected = layer->Selected();
    l.Visible = layer->Visible();
    s->Layers.push_back(std::move(l));
  }
  s->CurrentLayer = dst->LayersCurrent();
  return s;
}

void TMainForm::Apply(const THbWindowState& s)
{
  fRestoring = true;
  TLumoraView* src = rozSource();
  TLumoraView* dst = rozDest();
  {
    const QSignalBlocker b1(ui->trkAmount), b2(ui->chkPreserveLum);
    ui->trkAmount->setValue(s.Amount);
    ui->chkPreserveLum->setChecked(s.PreserveLum);
  }
  ui->lblAmount->setText(QString::asprintf(texts::kAmount, s.Amount));
  ui->lblAmount->adjustSize();
  fUiAmount = s.Amount;
  fUiPreserveLum = s.PreserveLum;
  fMatched = s.Matched;
  fHadSourceSelection = s.HadSourceSelection;
  if (s.HadSourceSelection) fSavedSourceMask->Assign(&s.SavedSourceMask);
  fMatchedDestSelection = s.MatchedDestSelection;
  if (s.MatchedDestSelection) fMatchedDestMask->Assign(&s.MatchedDestMask);

  dst->LayersClear(false);
  for (const THbLayerState& l : s.Layers) {
    if (!l.Bitmap) continue;
    TLuLayer* layer = dst->GetLayer(dst->AddImageLayer(*l.Bitmap, -1, -1, 0, 0));
    layer->SetWidth(l.W);
    layer->SetHeight(l.H);
    layer->SetPosX(l.X);
    layer->SetPosY(l.Y);
    layer->SetSelected(l.Selected);
    layer->SetVisible(l.Visible);
  }
  dst->SetLayersCurrent(std::clamp(s.CurrentLayer, 0, dst->LayersCount() - 1));
  if (dst->LayersCount() > 1) {
    dst->SetMouseInteractGeneral(0);
    dst->SetMouseInteractLayers(mlMoveLayers | mlResizeLayers);
  } else {
    dst->SetMouseInteractLayers(0);
    cmbSelectChange();
  }

  struct TSel {
    TLumoraView* View;
    bool Has;
    const TLuMask* Mask;
    const TLuVectorizedSelection* Shapes;
    bool MaskOnly;
  };
  for (const TSel& sel : {TSel{src, s.SourceHasSel, &s.SourceSel, &s.SourceShapes, s.SourceMaskOnly},
                          TSel{dst, s.DestHasSel, &s.DestSel, &s.DestShapes, s.DestMaskOnly}}) {
    sel.View->Update();
    const TLuBitmap* vb = sel.View->ViewBitmap();
    if (sel.Has && sel.Mask->Width() == vb->Width() && sel.Mask->Height() == vb->Height()) {
      // The shapes come back with the mask, so a drawn shape keeps its grips.
      sel.View->SelectionPolygons().Assign(*sel.Shapes);
      sel.View->SelMask()->Assign(sel.Mask);
      sel.View->Selection().SelectionEdited(sel.MaskOnly);
    } else {
      sel.View->ClearSelection();
    }
    sel.View->InvalidateBackBuffer();
    sel.View->Update();
  }
  fRestoring = false;
}

void TMainForm::Recorded(const char* caption, void (TMainForm::*handler)())
{
  if (fRestoring) return;
  SetShowBefore(false);
  fPending.reset();
  const bool amountStep = handler == &TMainForm::SettingChange && ui->trkAmount->isSliderDown();
  // One drag of the slider is one step: later values of the same drag add none.
  const bool merge = amountStep && fMergeAmount && !fUndoSteps.empty();
  TLumoraView* src = rozSource();
  TLumoraProc* proc = src->Proc();
  std::unique_ptr<THbWindowState> pre;
  bool saved = false;
  if (!merge) {
    pre = Capture();
    saved = proc->SaveUndo(caption, luuImage, false, kUndoIdWindow);
    if (!saved) pre->SourceImage = CopyOf(src->ViewBitmap());
  }
  const bool matching = handler == &TMainForm::btnMatchClick || handler == &TMainForm::SettingChange;
  fInAction = true;
  if (matching) BeginWork(texts::kMatching);
  HbRunGuarded([this, handler] { (this->*handler)(); });
  EndWork();
  fInAction = false;
  fUiAmount = Amount();
  fUiPreserveLum = ui->chkPreserveLum->isChecked();
  if (!pre) return;

  const TLuBitmap* before = saved ? proc->UndoStore().Image(proc->UndoStore().Count() - 1) : pre->SourceImage.get();
  const bool imageChanged = !before || !HbSameBitmap(*before, *src->ViewBitmap());
  if (!imageChanged) {
    if (saved) proc->DropNewestUndo();
    saved = false;
    pre->SourceImage.reset();
  }
  pre->ImageSaved = saved;
  if (!imageChanged && pre->SameAs(*Capture())) return;
  pre->Caption = caption;
  Commit(std::move(pre));
  fMergeAmount = amountStep;
}

void TMainForm::Commit(std::unique_ptr<THbWindowState> step)
{
  fRedoSteps.clear();
  rozSource()->Proc()->ClearRedo();
  fUndoSteps.push_back(std::move(step));
  fMergeAmount = false;
  TrimHistory();
}

void TMainForm::TrimHistory()
{
  TLumoraProc* proc = rozSource()->Proc();
  while (fUndoSteps.size() > 1 && UndoBytes() > fUndoLimitBytes) {
    if (fUndoSteps.front()->ImageSaved) proc->DropOldestUndo();
    fUndoSteps.erase(fUndoSteps.begin());
  }
}

void TMainForm::ClearHistory()
{
  fUndoSteps.clear();
  fRedoSteps.clear();
  fPending.reset();
  fMergeAmount = false;
  rozSource()->Proc()->ClearUndo();
  fUiAmount = Amount();
  fUiPreserveLum = ui->chkPreserveLum->isChecked();
}

int64_t TMainForm::UndoBytes() const
{
  int64_t bytes = ui->rozSource->Proc()->UndoBytes() + ui->rozDest->Proc()->UndoBytes();
  for (const auto* list : {&fUndoSteps, &fRedoSteps})
    for (const auto& step : *list) bytes += step->Bytes();
  return bytes;
}

void TMainForm::SetUndoMemoryLimit(int64_t bytes)
{
  fUndoLimitBytes = std::max<int64_t>(0, bytes);
  TrimHistory();
}

void TMainForm::SettleMouseActions()
{
  // A drag still under way ends where the mouse is, as its release would: it becomes a step of
  // its own, so an undo now takes back the whole drag and never half of it.
  for (TLumoraView* view : {rozSource(), rozDest()}) view->SettleMouse();
}

bool TMainForm::Undo()
{
  SettleMouseActions();
  if (fUndoSteps.empty()) {
    SetStatus(Text(texts::kNothingToUndo));
    return false;
  }
  SetShowBefore(false);
  fPending.reset();
  std::unique_ptr<THbWindowState> step = std::move(fUndoSteps.back());
  fUndoSteps.pop_back();
  std::unique_ptr<THbWindowState> redo = Capture();
  redo->Caption = step->Caption;
  redo->ImageSaved = step->ImageSaved;
  TLuBitmap* image = rozSource()->ViewBitmap();
  if (step->ImageSaved) {
    rozSource()->Proc()->Undo();
  } else if (step->SourceImage) {
    redo->SourceImage = CopyOf(image);
    image->Assign(step->SourceImage.get());
  }
  Apply(*step);
  SetStatus(Text(texts::kUndone).arg(QString::fromStdString(step->Caption)));
  fRedoSteps.push_back(std::move(redo));
  fMergeAmount = false;
  return true;
}

bool TMainForm::Redo()
{
  SettleMouseActions();
  if (fRedoSteps.empty()) {
    SetStatus(Text(texts::kNothingToRedo));
    return false;
  }
  SetShowBefore(false);
  fPending.reset();
  std::unique_ptr<THbWindowState> step = std::move(fRedoSteps.back());
  fRedoSteps.pop_back();
  std::unique_ptr<THbWindowState> undo = Capture();
  undo->Caption = step->Caption;
  undo->ImageSaved = step->ImageSaved;
  TLuBitmap* image = rozSource()->ViewBitmap();
  if (step->ImageSaved) {
    rozSource()->Proc()->Redo();
  } else if (step->SourceImage) {
    undo->SourceImage = CopyOf(image);
    image->Assign(step->SourceImage.get());
  }
  Apply(*step);
  SetStatus(Text(texts::kRedone).arg(QString::fromStdString(step->Caption)));
  fUndoSteps.push_back(std::move(undo));
  fMergeAmount = false;
  return true;
}

// A press that starts a selection tool or a layer drag: the state before it; the end of the
// action records it when something changed.
void TMainForm::BeginMouseAction()
{
  if (fRestoring || fInAction) return;
  fPending = Capture();
}

void TMainForm::EndMouseAction(const char* caption)
{
  if (fRestoring || fInAction || !fPending) return;
  std::unique_ptr<THbWindowState> pre = std::move(fPending);
  if (pre->SameAs(*Capture())) return;
  pre->Caption = caption;
  Commit(std::move(pre));
}

// ---------------------------------------------------------------- keys, zoom, drops

TLumoraView* TMainForm::ViewUnderMouse() const
{
  for (TLumoraView* view : {rozSource(), rozDest()})
    if (view->isVisible() && view->rect().contains(view->mapFromGlobal(QCursor::pos()))) return view;
  return nullptr;
}

void TMainForm::ClearSelectionsUnderMouse()
{
  TLumoraView* under = ViewUnderMouse();
  for (TLumoraView* view : {rozSource(), rozDest()}) {
    if (under && view != under) continue;
    view->ClearSelection();
    view->Update();
  }
}

void TMainForm::ZoomViews(int how)
{
  TLumoraView* under = ViewUnderMouse();
  for (TLumoraView* view : {rozSource(), rozDest()}) {
    if (under && view != under) continue;
    switch (how) {
      case 0: view->SetAutoShrink(true); break;
      case 1: view->SetZoom(100); break;
      // The layout keeps the zoom inside its limits.
      case 2: view->SetZoom(view->Zoom() * kZoomStep); break;
      default: view->SetZoom(view->Zoom() / kZoomStep); break;
    }
    view->Update();
  }
  UpdateZoomLabels();
}

QString TMainForm::ZoomText(const TLumoraView* view) const
{
  // Below 1 % two decimals, so that the smallest zooms (down to 0.01 %) never read as 0.
  const double z = view->Zoom();
  return Text(texts::kZoom).arg(QString::number(z, 'f', z < 1 ? 2 : z < 10 ? 1 : 0));
}

void TMainForm::UpdateZoomLabels()
{
  if (!fSourceZoom) return;
  fSourceZoom->setText(ZoomText(rozSource()));
  fDestZoom->setText(ZoomText(rozDest()));
}

void TMainForm::ToleranceChange()
{
  for (TLumoraView* view : {rozSource(), rozDest()}) view->Wand().SetWandTolerance(fSpnTolerance->value());
}

void TMainForm::SetShowBefore(bool on)
{
  // Off also ends a held key: an action works on the result, never on the original shown.
  if (!on) fBeforeKeyHeld = false;
  if (fBtnBefore && fBtnBefore->isChecked() != on) {
    const QSignalBlocker block(fBtnBefore);
    fBtnBefore->setChecked(on);
  }
  ShowBefore(on);
}

void TMainForm::ShowBefore(bool on)
{
  if (on == fShowingBefore) return;
  TLuBitmap* image = rozSource()->ViewBitmap();
  if (on) {
    if (!fBackupBitmap || fBackupBitmap->IsEmpty()) return;
    // The result is kept aside and comes back as it was: nothing is computed again.
    fAfterBitmap = CopyOf(image);
    image->Assign(fBackupBitmap.get());
  } else {
    if (fAfterBitmap) image->Assign(fAfterBitmap.get());
    fAfterBitmap.reset();
  }
  fShowingBefore = on;
  rozSource()->InvalidateBackBuffer();
  rozSource()->Update();
}

QString TMainForm::DropRefusal(const QDropEvent* event, std::string* file) const
{
  // A load or match that runs lets the window repaint, and a drag is delivered then: a load
  // nested in that work would replace the bitmap it is writing into.
  if (fWorkStart >= 0) return Text(texts::kDropBusy);
  const QMimeData* mime = event->mimeData();
  const QList<QUrl> urls = mime ? mime->urls() : QList<QUrl>();
  // Loading is a copy: a source that only offers to move its file is refused, so that it never
  // deletes what the window read.
  if (urls.size() != 1 || !(event->possibleActions() & Qt::CopyAction)) return Text(texts::kDropOneFile);
  const QUrl& url = urls.front();
  const QFileInfo info(url.toLocalFile());
  if (!url.isLocalFile() || !info.isFile() || !info.isReadable())
    return Text(texts::kDropNotAFile).arg(url.isLocalFile() ? info.fileName() : url.toDisplayString());
  if (file) *file = info.absoluteFilePath().toStdString();
  return {};
}

void TMainForm::DropOnto(TLumoraView* view, QDropEvent* event)
{
  std::string name;
  const QString refusal = DropRefusal(event, &name);
  if (!refusal.isEmpty()) {
    event->ignore();
    SetStatus(refusal);
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
  HbRunGuarded([this, view, &name] {
    if (view == rozSource())
      LoadSourceFile(name);
    else
      LoadDestFile(name);
  });
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
  const QEvent::Type type = event->type();
  if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
    for (TLumoraView* view : {rozSource(), rozDest()}) {
      if (watched != view) continue;
      auto* drop = static_cast<QDropEvent*>(event);
      if (type == QEvent::Drop) {
        DropOnto(view, drop);
      } else if (const QString refusal = DropRefusal(drop, nullptr); !refusal.isEmpty()) {
        // Refused while it hovers, so that the source sees the refusal; the status says why.
        drop->ignore();
        if (type == QEvent::DragEnter) SetStatus(refusal);
      } else {
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
      }
      return true;
    }
    return false;
  }
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  auto* target = qobject_cast<QWidget*>(watched);
  if (!target || target->window() != this || QApplication::activePopupWidget() || QApplication::activeModalWidget())
    return false;
  const bool press = type == QEvent::KeyPress;
  if (key->key() == Qt::Key_Backslash && key->modifiers() == Qt::NoModifier) {
    if (!key->isAutoRepeat())
      HbRunGuarded([this, press] {
        fBeforeKeyHeld = press;
        ShowBefore(press || fBtnBefore->isChecked());
      });
    return true;
  }
  // Shifted letter shortcuts the shortcut map missed (some X keyboard maps report them as
  // plain key presses); a press that reaches here was not taken by an action.
  if (press && key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier) &&
      (key->key() == Qt::Key_O || key->key() == Qt::Key_Z)) {
    if (key->key() == Qt::Key_O)
      ui->btnLoadDest->click();
    else
      HbRunGuarded([this] { Redo(); });
    return true;
  }
  if (press && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
      (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier && !IsTextField(QApplication::focusWidget())) {
    ui->btnMatch->click();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- progress

void TMainForm::BeginWork(const char* text)
{
  fWorkStart = QDateTime::currentMSecsSinceEpoch();
  fLastPump = fWorkStart;
  fWorkText = Text(text);
}

void TMainForm::EndWork()
{
  fWorkStart = -1;
  if (fProgress) fProgress->hide();
}

void TMainForm::Progress(int percent)
{
  if (fWorkStart < 0 || !fProgress) return;
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  if (now - fWorkStart < kProgressDelayMs) return;
  if (!fProgress->isVisible()) {
    fProgress->show();
    SetStatus(fWorkText);
  }
  fProgress->setValue(std::clamp(percent, 0, 100));
  if (now - fLastPump >= kRepaintEveryMs) {
    fLastPump = now;
    // Paint and timer events only: no click or key reaches the window while it works.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}

}  // namespace huebridge
