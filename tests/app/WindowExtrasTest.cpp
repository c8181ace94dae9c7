// The window's undo and redo, shortcuts, file drops, zoom display, before/after, wand tolerance
// and checkerboard, driven through real widgets and key and drop events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QWheelEvent>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/MainForm.h"
#include "proc/LumoraProc.h"
#include "view/LuOpenDialog.h"

namespace huebridge::test {
namespace {

using namespace lumora;

void Mouse(TLumoraView* v, QEvent::Type type, QPoint client, Qt::MouseButton button, Qt::MouseButtons held)
{
  const QPointF at(v->ClientRect().topLeft() + client);
  QMouseEvent e(type, at, v->mapToGlobal(at), button, held, Qt::NoModifier);
  QApplication::sendEvent(v, &e);
}

void Drag(TLumoraView* v, QPoint from, QPoint to)
{
  Mouse(v, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
  Mouse(v, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
  Mouse(v, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  Mouse(v, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

QPoint ClientOf(TLumoraView* v, int bx, int by) { return QPoint(v->BitmapToClientX(bx), v->BitmapToClientY(by)); }

// Everything an undo must bring back, by value.
struct TSnapshot {
  TLuBitmap Source;
  bool SourceSel = false, DestSel = false;
  TLuMask SourceMask, DestMask;
  int Amount = 0;
  bool Preserve = false, Matched = false;
  std::vector<std::array<int, 4>> Layers;
  std::vector<std::unique_ptr<TLuBitmap>> LayerBitmaps;
};

std::unique_ptr<TSnapshot> Snap(TMainForm& f)
{
  auto s = std::make_unique<TSnapshot>();
  s->Source.Assign(f.rozSource()->ViewBitmap());
  s->SourceSel = f.rozSource()->HasSelection();
  if (s->SourceSel) s->SourceMask.Assign(f.rozSource()->SelMask());
  s->DestSel = f.rozDest()->HasSelection();
  if (s->DestSel) s->DestMask.Assign(f.rozDest()->SelMask());
  s->Amount = f.findChild<QSlider*>("trkAmount")->value();
  s->Preserve = f.findChild<QCheckBox*>("chkPreserveLum")->isChecked();
  s->Matched = f.Matched();
  for (int i = 1; i < f.rozDest()->LayersCount(); ++i) {
    const TLuLayer* l = f.rozDest()->GetLayer(i);
    s->Layers.push_back({l->PosX(), l->PosY(), l->Width(), l->Height()});
    auto b = std::make_unique<TLuBitmap>();
    b->Assign(l->LayerBitmap());
    s->LayerBitmaps.push_back(std::move(b));
  }
  return s;
}

// Empty when equal, else what differs.
std::string Diff(const TSnapshot& a, const TSnapshot& b)
{
  std::string d;
  if (!SamePixels(a.Source, b.Source)) d += " source-pixels";
  if (a.SourceSel != b.SourceSel || (a.SourceSel && !SameMask(a.SourceMask, b.SourceMask))) d += " source-selection";
  if (a.DestSel != b.DestSel || (a.DestSel && !SameMask(a.DestMask, b.DestMask))) d += " dest-selection";
  if (a.Amount != b.Amount) d += " amount";
  if (a.Preserve != b.Preserve) d += " preserve";
  if (a.Matched != b.Matched) d += " matched";
  if (a.Layers != b.Layers) d += " layers";
  for (size_t i = 0; i < a.LayerBitmaps.size() && i < b.LayerBitmaps.size(); ++i)
    if (!SamePixels(*a.LayerBitmaps[i], *b.LayerBitmaps[i])) d += " layer-pixels";
  return d;
}

class WindowExtrasTest : public THbWindowTest {
public:
  void SetUp() override
  {
    THbWindowTest::SetUp();
    WriteFixtures({40, 30}, {64, 48});
    NewForm({1400, 700});
    fForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(fForm.get()));
    // The mouse away from both views: shortcuts act on both.
    QCursor::setPos(fForm->mapToGlobal(QPoint(5, 5)));
  }
  void Keys(Qt::Key key, Qt::KeyboardModifiers mods = {})
  {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : fForm.get(), key, mods);
  }
};

// ---------------------------------------------------------------- undo and redo

struct TAction {
  const char* Name;
  std::function<void(WindowExtrasTest&)> Prepare;  // state before the action (after loading)
  std::function<void(WindowExtrasTest&)> Run;
};

class UndoAction : public WindowExtrasTest, public ::testing::WithParamInterface<TAction> {};

const TAction kActions[] = {
    {"Match", {}, [](WindowExtrasTest& t) { t.Click("btnMatch"); }},
    {"Amount", [](WindowExtrasTest& t) { t.Click("btnMatch"); },
     [](WindowExtrasTest& t) { t.Child<QSlider>("trkAmount")->setValue(40); }},
    {"PreserveLuminance", [](WindowExtrasTest& t) { t.Click("btnMatch"); },
     [](WindowExtrasTest& t) { t.Child<QCheckBox>("chkPreserveLum")->toggle(); }},
    {"Reset",
     [](WindowExtrasTest& t) {
       t.Source()->SelectRect(2, 2, 20, 20);
       t.Click("btnMatch");
     },
     [](WindowExtrasTest& t) { t.Click("btnReset"); }},
    {"Paste", [](WindowExtrasTest& t) { t.Click("btnMatch"); }, [](WindowExtrasTest& t) { t.Click("btnPaste"); }},
    {"LayerMove", [](WindowExtrasTest& t) { t.Click("btnPaste"); },
     [](WindowExtrasTest& t) {
       const TLuLayer* l = t.Dest()->GetLayer(1);
       const QPoint c = ClientOf(t.Dest(), l->PosX() + l->Width() / 2, l->PosY() + l->Height() / 2);
       Drag(t.Dest(), c, c - QPoint(60, 40));
     }},
    {"LayerResize", [](WindowExtrasTest& t) { t.Click("btnPaste"); },
     [](WindowExtrasTest& t) {
       const TLuLayer* l = t.Dest()->GetLayer(1);
       const QPoint corner = ClientOf(t.Dest(), l->PosX(), l->PosY());
       Drag(t.Dest(), corner, corner - QPoint(50, 30));
     }},
    {"SourceSelection",
     {},
     [](WindowExtrasTest& t) { Drag(t.Source(), ClientOf(t.Source(), 3, 3), ClientOf(t.Source(), 25, 20)); }},
    {"DestSelection", [](WindowExtrasTest& t) { t.Dest()->SelectRect(1, 1, 9, 9); },
     [](WindowExtrasTest& t) { Drag(t.Dest(), ClientOf(t.Dest(), 10, 5), ClientOf(t.Dest(), 50, 40)); }},
    {"EscapeClearsSelections",
     [](WindowExtrasTest& t) {
       t.Source()->SelectRect(2, 2, 20, 20);
       t.Dest()->SelectRect(1, 1, 30, 30);
     },
     [](WindowExtrasTest& t) { t.Keys(Qt::Key_Escape); }},
};

TEST_P(UndoAction, UndoBringsBackTheBytesAndRedoTheResult)
{
  LoadBoth();
  if (GetParam().Prepare) GetParam().Prepare(*this);
  QApplication::processEvents();
  const auto before = Snap(*fForm);
  const int steps = fForm->UndoCount();
  GetParam().Run(*this);
  const auto after = Snap(*fForm);
  ASSERT_NE(Diff(*before, *after), "") << "the action changed nothing";
  ASSERT_EQ(fForm->UndoCount(), steps + 1);
  // The history holds it all: the destination's own component keeps nothing outside the bound.
  EXPECT_EQ(Dest()->Proc()->UndoStore().Count(), 0);
  EXPECT_EQ(Dest()->Proc()->UndoBytes(), 0);

  Keys(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Diff(*Snap(*fForm), *before), "");
  EXPECT_TRUE(fForm->StatusText().startsWith("Undone: ")) << fForm->StatusText().toStdString();
  Keys(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(Diff(*Snap(*fForm), *after), "");
  Keys(Qt::Key_Z, Qt::ControlModifier);
  Keys(Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(Diff(*Snap(*fForm), *after), "");
  // And all the way back to the loaded images.
  while (fForm->CanUndo()) fForm->Undo();
  EXPECT_TRUE(SamePixels(*Source()->ViewBitmap(), fForm->BackupBitmap()));
}

INSTANTIATE_TEST_SUITE_P(EachKind, UndoAction, ::testing::ValuesIn(kActions),
                         [](const ::testing::TestParamInfo<TAction>& i) { return std::string(i.param.Name); });

// Ctrl+Z while the button is still held: the drag so far becomes its own step and that step is
// undone, so the state before the press comes back, the release adds nothing, and redo brings
// the drag back as it stood.
struct TDragAction {
  const char* Name;
  int Tool;                                      // drop-down item for selection drags
  std::function<void(WindowExtrasTest&)> Prepare;  // a step of its own before the drag
  std::function<TLumoraView*(WindowExtrasTest&)> View;
  std::function<QPoint(WindowExtrasTest&)> From;
};

void PrintTo(const TDragAction& a, std::ostream* os) { *os << a.Name; }

class UndoDuringDrag : public WindowExtrasTest, public ::testing::WithParamInterface<TDragAction> {};

QPoint LayerCentre(WindowExtrasTest& t)
{
  const TLuLayer* l = t.Dest()->GetLayer(1);
  return ClientOf(t.Dest(), l->PosX() + l->Width() / 2, l->PosY() + l->Height() / 2);
}

const TDragAction kDragActions[] = {
    {"LayerMove", 1, [](WindowExtrasTest& t) { t.Click("btnPaste"); }, [](WindowExtrasTest& t) { return t.Dest(); },
     LayerCentre},
    {"LayerResize", 1, [](WindowExtrasTest& t) { t.Click("btnPaste"); },
     [](WindowExtrasTest& t) { return t.Dest(); },
     [](WindowExtrasTest& t) {
       const TLuLayer* l = t.Dest()->GetLayer(1);
       return ClientOf(t.Dest(), l->PosX(), l->PosY());
     }},
    {"Lasso", 2, [](WindowExtrasTest& t) { t.Click("btnMatch"); },
     [](WindowExtrasTest& t) { return t.Source(); },
     [](WindowExtrasTest& t) { return ClientOf(t.Source(), 20, 5); }},
    {"Rectangle", 0, [](WindowExtrasTest& t) { t.Click("btnMatch"); },
     [](WindowExtrasTest& t) { return t.Dest(); }, [](WindowExtrasTest& t) { return ClientOf(t.Dest(), 20, 5); }},
};

TEST_P(UndoDuringDrag, EndsTheDragAsItsOwnStepAndUndoesIt)
{
  Child<QComboBox>("cmbSelect")->setCurrentIndex(GetParam().Tool);
  LoadBoth();
  GetParam().Prepare(*this);
  const int steps = fForm->UndoCount();
  ASSERT_GE(steps, 1);
  const auto before = Snap(*fForm);
  TLumoraView* v = GetParam().View(*this);
  const QPoint from = GetParam().From(*this);
  const QPoint to = from + QPoint(-30, 25);
  auto pressAndMove = [&] {
    Mouse(v, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    Mouse(v, QEvent::MouseMove, from + QPoint(-20, 5), Qt::NoButton, Qt::LeftButton);
    Mouse(v, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  };
  pressAndMove();

  Keys(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Diff(*Snap(*fForm), *before), "");
  EXPECT_EQ(fForm->UndoCount(), steps);
  // The button comes up later: the drag is over, nothing moves and no step is added.
  Mouse(v, QEvent::MouseMove, to + QPoint(15, 15), Qt::NoButton, Qt::LeftButton);
  Mouse(v, QEvent::MouseButtonRelease, to + QPoint(15, 15), Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(Diff(*Snap(*fForm), *before), "");
  EXPECT_EQ(fForm->UndoCount(), steps);

  // Redo gives the drag as it stood at the undo: a drag from the same press to the same point.
  ASSERT_TRUE(fForm->Redo());
  const auto redone = Snap(*fForm);
  fForm->Undo();
  pressAndMove();
  Mouse(v, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  EXPECT_NE(Diff(*redone, *before), "");
  EXPECT_EQ(Diff(*Snap(*fForm), *redone), "");
}

INSTANTIATE_TEST_SUITE_P(EachKind, UndoDuringDrag, ::testing::ValuesIn(kDragActions),
                         [](const ::testing::TestParamInfo<TDragAction>& i) { return std::string(i.param.Name); });

// A drawn shape brought back by undo or redo keeps its grips: a grip drag resizes it at once.
TEST_F(WindowExtrasTest, ASelectionBroughtBackByUndoKeepsItsGrips)
{
  for (const int tool : {0, 1}) {  // Rectangle, Ellipse
    Child<QComboBox>("cmbSelect")->setCurrentIndex(tool);
    LoadBoth();
    Drag(Dest(), ClientOf(Dest(), 4, 4), ClientOf(Dest(), 30, 24));
    Drag(Dest(), ClientOf(Dest(), 40, 30), ClientOf(Dest(), 60, 44));
    ASSERT_TRUE(fForm->Undo());
    ASSERT_TRUE(Dest()->HasSelection());
    EXPECT_TRUE(Dest()->Selection().GripsShown()) << tool;
    ASSERT_TRUE(fForm->Redo());
    EXPECT_TRUE(Dest()->Selection().GripsShown()) << tool;
    ASSERT_TRUE(fForm->Undo());

    // The right edge's grip (grip 6) of the box 4..30 x 4..24, dragged to the right.
    int l = 0, t = 0, r = 0, b = 0;
    Dest()->SelectionBounds(l, t, r, b);
    const QPoint grip(Dest()->BitmapToClientX(r), Dest()->BitmapToClientY((t + b) / 2));
    Drag(Dest(), grip, grip + QPoint(Dest()->BitmapToClientX(50) - Dest()->BitmapToClientX(r), 0));
    int l2 = 0, t2 = 0, r2 = 0, b2 = 0;
    Dest()->SelectionBounds(l2, t2, r2, b2);
    EXPECT_EQ(l2, l) << tool;
    EXPECT_GT(r2, r + 10) << tool;
  }
}

// The caption lines let the panels shrink: the splitter moves far left and right, the captions
// are cut short on screen (their text stays whole) and never run under the zoom labels.
TEST_F(WindowExtrasTest, TheSplitterMovesFreelyAndCaptionsGiveWay)
{
  auto* splitter = Child<QSplitter>("Splitter1");
  const int total = splitter->sizes()[0] + splitter->sizes()[1];
  const QString sourceCaption = Child<QLabel>("lblSource")->text();
  for (const bool left : {true, false}) {
    splitter->setSizes(left ? QList<int>{150, total - 150} : QList<int>{total - 150, 150});
    QApplication::processEvents();
    EXPECT_LE(splitter->sizes()[left ? 0 : 1], 200) << left;
    for (const auto& [caption, zoom] : {std::pair{"lblSource", "lblSourceZoom"}, std::pair{"lblDest", "lblDestZoom"}}) {
      const QWidget* c = Child<QWidget>(caption);
      const QWidget* z = Child<QWidget>(zoom);
      EXPECT_LT(c->geometry().right(), z->geometry().left()) << caption << " " << left;
    }
    // Cut short, the caption tells the whole of it in its tool tip; whole, it needs none.
    EXPECT_EQ(Child<QLabel>("lblSource")->toolTip(), left ? sourceCaption : QString()) << left;
    EXPECT_EQ(Child<QLabel>("lblSource")->text(), sourceCaption);
  }
}

TEST_F(WindowExtrasTest, HistoryStopsAtLoadsAndANewActionDropsTheRedo)
{
  LoadBoth();
  EXPECT_FALSE(fForm->Undo());
  EXPECT_EQ(fForm->StatusText(), texts::kNothingToUndo);
  Click("btnMatch");
  Child<QSlider>("trkAmount")->setValue(30);
  Click("btnPaste");
  EXPECT_EQ(fForm->UndoCount(), 3);
  fForm->Undo();
  EXPECT_TRUE(fForm->CanRedo());
  Child<QSlider>("trkAmount")->setValue(70);  // a new action: the undone paste is gone
  EXPECT_FALSE(fForm->CanRedo());
  EXPECT_FALSE(fForm->Redo());
  Load("btnLoadDest", fDest);
  EXPECT_FALSE(fForm->CanUndo());
  EXPECT_EQ(Source()->Proc()->UndoStore().Count(), 0);
}

TEST_F(WindowExtrasTest, TheMemoryBoundDropsTheOldestStepsButKeepsTheNewest)
{
  LoadBoth();
  const int64_t image = int64_t(Source()->ViewBitmap()->ImageSize());
  fForm->SetUndoMemoryLimit(image * 3);
  Click("btnMatch");
  for (int a : {90, 80, 70, 60, 50, 40}) Child<QSlider>("trkAmount")->setValue(a);
  EXPECT_LE(fForm->UndoBytes(), image * 3);
  EXPECT_GE(fForm->UndoCount(), 2);
  EXPECT_LT(fForm->UndoCount(), 7);
  fForm->SetUndoMemoryLimit(0);
  EXPECT_EQ(fForm->UndoCount(), 1);
  const auto now = Snap(*fForm);
  EXPECT_TRUE(fForm->Undo());
  EXPECT_TRUE(fForm->Redo());
  EXPECT_EQ(Diff(*Snap(*fForm), *now), "");
  EXPECT_EQ(kDefaultUndoMemoryMB * 1000 * 1000 / (24'000'000LL * 3), 4);  // four 24-MP 24-bit states
}

TEST_F(WindowExtrasTest, ProcessingComponentUndoAndRedoAreExact)
{
  TLumoraProc proc;
  proc.SetUndoLimit(5);
  TLuBitmap* image = proc.CurrentImage();
  ASSERT_TRUE(image->Allocate(5, 4, lu8g, 7));
  auto original = std::make_unique<TLuBitmap>();
  original->Assign(image);
  ASSERT_TRUE(proc.SaveUndo("change", luuImage, true, 1));
  ASSERT_TRUE(image->Allocate(3, 3, lu24RGB, 0x112233));
  auto changed = std::make_unique<TLuBitmap>();
  changed->Assign(image);
  int undos = 0, redos = 0;
  proc.OnUndoRedo = [&](TLuObject*, bool isUndo) { ++(isUndo ? undos : redos); };
  EXPECT_FALSE(proc.Redo());
  EXPECT_TRUE(proc.Undo());
  EXPECT_TRUE(SamePixels(*image, *original));
  EXPECT_FALSE(proc.Undo());
  EXPECT_TRUE(proc.Redo());
  EXPECT_TRUE(SamePixels(*image, *changed));
  EXPECT_EQ(undos, 1);
  EXPECT_EQ(redos, 1);
  EXPECT_EQ(proc.UndoStore().Info(0)->Caption, "change");
}

// ---------------------------------------------------------------- shortcuts

TEST_F(WindowExtrasTest, ShortcutsDoWhatTheButtonsDo)
{
  int dialogs = 0;
  LuSetOpenDialogAnswer([&](const TLuOpenDialogRequest&) {
    ++dialogs;
    return dialogs == 1 ? fSource : fDest;
  });
  Keys(Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(fForm->StatusText(), texts::kSourceLoaded);
  Keys(Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(fForm->StatusText(), texts::kDestLoaded);
  EXPECT_EQ(dialogs, 2);

  Keys(Qt::Key_M, Qt::ControlModifier);
  EXPECT_TRUE(fForm->Matched());
  Click("btnReset");
  // Enter matches unless a text field has the focus.
  Source()->setFocus();
  Keys(Qt::Key_Return);
  EXPECT_TRUE(fForm->Matched());
  Click("btnReset");
  auto* tolerance = Child<QSpinBox>("spnTolerance");
  Child<QComboBox>("cmbSelect")->setCurrentIndex(3);
  tolerance->setFocus();
  Keys(Qt::Key_Return);
  EXPECT_FALSE(fForm->Matched());

  // Zoom: Ctrl+1 100 %, Ctrl+plus and Ctrl+minus step, Ctrl+0 fits again.
  Source()->setFocus();
  Keys(Qt::Key_1, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(Source()->Zoom(), 100);
  EXPECT_DOUBLE_EQ(Dest()->Zoom(), 100);
  Keys(Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(Source()->Zoom(), 125);
  Keys(Qt::Key_Minus, Qt::ControlModifier);
  Keys(Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(Source()->Zoom(), 80);
  Keys(Qt::Key_0, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(Source()->Zoom(), 100);  // the fixture fits at 100 %

  // Escape clears the view under the mouse only.
  Source()->SelectRect(1, 1, 10, 10);
  Dest()->SelectRect(1, 1, 10, 10);
  QCursor::setPos(Dest()->mapToGlobal(Dest()->rect().center()));
  Keys(Qt::Key_Escape);
  EXPECT_TRUE(Source()->HasSelection());
  EXPECT_FALSE(Dest()->HasSelection());
  // Ctrl+plus over the destination zooms it alone.
  Keys(Qt::Key_Plus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(Dest()->Zoom(), 125);
  EXPECT_DOUBLE_EQ(Source()->Zoom(), 100);
}

TEST_F(WindowExtrasTest, ButtonsNameTheirShortcuts)
{
  const std::pair<const char*, const char*> cases[] = {
      {"btnLoadSource", "Ctrl+O"}, {"btnLoadDest", "Ctrl+Shift+O"}, {"btnMatch", "Ctrl+M"}, {"btnReset", "Ctrl+Z"},
      {"btnBefore", "\\"},
  };
  for (const auto& [name, key] : cases)
    EXPECT_TRUE(Child<QWidget>(name)->toolTip().contains(QString::fromUtf8(key))) << name;
}

TEST_F(WindowExtrasTest, NewControlsSitInTheCaptionLines)
{
  EXPECT_EQ(Child<QWidget>("btnBefore")->parentWidget(), Child<QWidget>("pnlSource"));
  EXPECT_EQ(Child<QWidget>("spnTolerance")->parentWidget(), Child<QWidget>("pnlDest"));
  for (const char* name : {"btnBefore", "spnTolerance", "lblSourceZoom", "lblDestZoom"}) {
    const QWidget* w = Child<QWidget>(name);
    EXPECT_TRUE(w->isVisible()) << name;
    EXPECT_EQ(w->geometry().top(), 0) << name;
    EXPECT_LE(w->height(), 20) << name;
  }
}

// ---------------------------------------------------------------- drops

std::unique_ptr<QMimeData> Urls(const QList<QUrl>& urls)
{
  auto mime = std::make_unique<QMimeData>();
  mime->setUrls(urls);
  return mime;
}

// Drags Mime onto V and drops it there, offering Actions with Mods held; true when the view
// took it, with the action it took in Taken.
bool DropOn(TLumoraView* v, const QMimeData* mime, Qt::DropActions actions = Qt::CopyAction,
            Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::DropAction* taken = nullptr)
{
  const QPoint at = v->rect().center();
  QDragEnterEvent enter(at, actions, mime, Qt::LeftButton, mods);
  QApplication::sendEvent(v, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), actions, mime, Qt::LeftButton, mods);
  QApplication::sendEvent(v, &drop);
  if (taken) *taken = drop.dropAction();
  return drop.isAccepted();
}

TEST_F(WindowExtrasTest, ADroppedFileLoadsLikeTheLoadButton)
{
  EXPECT_TRUE(DropOn(Source(), Urls({QUrl::fromLocalFile(QString::fromStdString(fSource))}).get()));
  EXPECT_EQ(fForm->StatusText(), texts::kSourceLoaded);
  EXPECT_TRUE(SamePixels(fForm->BackupBitmap(), *Source()->ViewBitmap()));
  EXPECT_EQ(Source()->ViewBitmap()->Width(), 40);
  EXPECT_TRUE(DropOn(Dest(), Urls({QUrl::fromLocalFile(QString::fromStdString(fDest))}).get()));
  EXPECT_EQ(fForm->StatusText(), texts::kDestLoaded);
  EXPECT_EQ(Dest()->ViewBitmap()->Width(), 64);
  // Offered as a move (Shift held in a file manager), the drop is still taken as a copy: the
  // source must never delete the file it gave.
  Qt::DropAction taken = Qt::IgnoreAction;
  EXPECT_TRUE(DropOn(Dest(), Urls({QUrl::fromLocalFile(QString::fromStdString(fDest))}).get(),
                     Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, &taken));
  EXPECT_EQ(taken, Qt::CopyAction);

  // A file that is no image fails the way a chosen one does.
  const std::string junk = fDir.Write("junk.bmp", {'B', 'M', 1, 2, 3});
  DropOn(Dest(), Urls({QUrl::fromLocalFile(QString::fromStdString(junk))}).get());
  EXPECT_EQ(fForm->StatusText(), QString::fromUtf8(texts::kLoadFailed).arg("Destination", "junk.bmp"));
}

TEST_F(WindowExtrasTest, DropsOfSeveralFilesOrNoFileAreRefusedWithAMessage)
{
  Load("btnLoadSource", fSource);
  auto two =
      Urls({QUrl::fromLocalFile(QString::fromStdString(fSource)), QUrl::fromLocalFile(QString::fromStdString(fDest))});
  EXPECT_FALSE(DropOn(Source(), two.get()));
  EXPECT_EQ(fForm->StatusText(), texts::kDropOneFile);
  auto text = std::make_unique<QMimeData>();
  text->setText("hello");
  EXPECT_FALSE(DropOn(Source(), text.get()));
  EXPECT_EQ(fForm->StatusText(), texts::kDropOneFile);
  EXPECT_FALSE(DropOn(Source(), Urls({QUrl::fromLocalFile(fDir.Dir())}).get()));
  EXPECT_TRUE(fForm->StatusText().endsWith("is not a readable file"));
  EXPECT_FALSE(DropOn(Dest(), Urls({QUrl("https://example.org/a.png")}).get()));
  EXPECT_TRUE(fForm->StatusText().endsWith("is not a readable file"));
  // A source that only lets the file be moved away is refused.
  EXPECT_FALSE(DropOn(Source(), Urls({QUrl::fromLocalFile(QString::fromStdString(fDest))}).get(), Qt::MoveAction));
  EXPECT_EQ(fForm->StatusText(), texts::kDropOneFile);
  EXPECT_EQ(Source()->ViewBitmap()->Width(), 40);  // nothing changed
  EXPECT_TRUE(Messages().empty());
}

// A drop can arrive while a load or a match still runs (their progress lets the window repaint,
// and the drag is delivered then). It is refused, saying why: a load nested in the work would
// replace the bitmap the work is writing into.
TEST_F(WindowExtrasTest, DropsWhileALoadOrAMatchRunsAreRefused)
{
  Load("btnLoadDest", fDest);
  const auto other = Urls({QUrl::fromLocalFile(QString::fromStdString(fDest))});
  struct Case {
    const char* Work;
    TLumoraView* Target;
  };
  for (const Case& c : {Case{"load", Source()}, Case{"load", Dest()}, Case{"match", Source()}, Case{"match", Dest()}}) {
    Load("btnLoadSource", fSource);
    const bool match = std::string(c.Work) == "match";
    auto& event = match ? Source()->Proc()->OnProgress : Source()->IO()->OnProgress;
    const auto previous = event;
    int drops = 0, taken = 0;
    QString status;
    event = [&](TLuObject* sender, int percent) {
      previous(sender, percent);
      if (drops++ > 0) return;
      taken += DropOn(c.Target, other.get());
      status = fForm->StatusText();
    };
    if (match)
      Click("btnMatch");
    else
      Load("btnLoadSource", fSource);
    event = previous;
    SCOPED_TRACE(std::string(c.Work) + (c.Target == Source() ? " onto the source" : " onto the destination"));
    ASSERT_GT(drops, 0);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(status.toStdString(), texts::kDropBusy);
    // The work ended as it would have without the drop.
    EXPECT_EQ(Source()->ViewBitmap()->Width(), 40);
    EXPECT_EQ(Dest()->ViewBitmap()->Width(), 64);
    EXPECT_EQ(fForm->StatusText().toStdString(), match ? "Colors matched (Amount: 100%)" : texts::kSourceLoaded);
  }
  // Once the work is done, drops load again.
  EXPECT_TRUE(DropOn(Source(), other.get()));
  EXPECT_EQ(Source()->ViewBitmap()->Width(), 64);
}

// ---------------------------------------------------------------- zoom, before/after, wand, alpha

TEST_F(WindowExtrasTest, TheZoomLabelFollowsLoadWheelAndFit)
{
  // The load fits the image once its size is known: the rows drawn while it loads are shown at
  // the zoom it ends at, with that zoom in the caption.
  const std::string big = fDir.Write("big.bmp", Bmp24(2000, 1500, Warm));
  auto* label = Child<QLabel>("lblSourceZoom");
  std::vector<std::pair<double, QString>> whileLoading;
  auto previous = Source()->IO()->OnProgress;
  Source()->IO()->OnProgress = [&](TLuObject* sender, int percent) {
    previous(sender, percent);
    if (percent < 100) whileLoading.emplace_back(Source()->Zoom(), label->text());
  };
  Load("btnLoadSource", big);
  const QString fitted = label->text();
  EXPECT_EQ(fitted, fForm->ZoomText(Source()));
  EXPECT_LT(Source()->Zoom(), 100);
  ASSERT_FALSE(whileLoading.empty());
  for (const auto& [zoom, text] : whileLoading) {
    EXPECT_DOUBLE_EQ(zoom, Source()->Zoom());
    EXPECT_EQ(text.toStdString(), fitted.toStdString());
  }
  const QPointF at(Source()->ClientRect().center());
  QWheelEvent wheel(at, Source()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(Source(), &wheel);
  EXPECT_NE(label->text(), fitted);
  EXPECT_EQ(label->text(),
            QString("Zoom %1%").arg(QString::number(Source()->Zoom(), 'f', Source()->Zoom() < 10 ? 1 : 0)));
  Keys(Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(label->text(), fitted);
  // The smallest zooms keep a readable figure.
  for (int i = 0; i < 60; ++i) Keys(Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(Source()->Zoom(), 0.01);
  EXPECT_EQ(label->text(), QStringLiteral("Zoom 0.01%"));
}

TEST_F(WindowExtrasTest, BeforeAfterShowsTheLoadedSourceWithoutRecomputing)
{
  LoadBoth();
  Click("btnMatch");
  auto matched = std::make_unique<TLuBitmap>();
  matched->Assign(Source()->ViewBitmap());
  int progress = 0;
  Source()->Proc()->OnFinishWork = [&](TLuObject*) { ++progress; };
  auto* toggle = Child<QPushButton>("btnBefore");
  toggle->click();
  EXPECT_TRUE(fForm->ShowingBefore());
  EXPECT_TRUE(SamePixels(*Source()->ViewBitmap(), fForm->BackupBitmap()));
  toggle->click();
  EXPECT_TRUE(SamePixels(*Source()->ViewBitmap(), *matched));
  // Backslash held does the same.
  QTest::keyPress(Source(), Qt::Key_Backslash);
  EXPECT_TRUE(SamePixels(*Source()->ViewBitmap(), fForm->BackupBitmap()));
  QTest::keyRelease(Source(), Qt::Key_Backslash);
  EXPECT_TRUE(SamePixels(*Source()->ViewBitmap(), *matched));
  EXPECT_EQ(progress, 0);
  // An action while the original shows works on the result, not on what is shown.
  toggle->click();
  Click("btnPaste");
  EXPECT_FALSE(fForm->ShowingBefore());
  EXPECT_TRUE(SamePixels(*Dest()->GetLayer(1)->LayerBitmap(), *matched));
}

TEST_F(WindowExtrasTest, TheToleranceReachesTheWandOfBothViews)
{
  auto* spin = Child<QSpinBox>("spnTolerance");
  EXPECT_EQ(spin->value(), 15);
  EXPECT_EQ(spin->minimum(), 0);
  EXPECT_EQ(spin->maximum(), 255);
  EXPECT_FALSE(spin->isEnabled());
  Child<QComboBox>("cmbSelect")->setCurrentIndex(3);
  EXPECT_TRUE(spin->isEnabled());
  spin->setValue(80);
  EXPECT_EQ(Source()->Wand().WandTolerance(), 80);
  EXPECT_EQ(Dest()->Wand().WandTolerance(), 80);
  // And the wand uses it: a gradient joins into one region only with a wide tolerance.
  const std::string ramp = fDir.Write(
      "ramp.bmp", Bmp24(50, 10, [](int x, int) { return LuRGB(uint8_t(x * 5), uint8_t(x * 5), uint8_t(x * 5)); }));
  Load("btnLoadSource", ramp);
  spin->setValue(0);
  Drag(Source(), ClientOf(Source(), 0, 5), ClientOf(Source(), 0, 5));
  ASSERT_TRUE(Source()->HasSelection());
  EXPECT_EQ(Source()->SelMask()->X2, 0);
  spin->setValue(255);
  Source()->ClearSelection();
  Drag(Source(), ClientOf(Source(), 0, 5), ClientOf(Source(), 0, 5));
  EXPECT_EQ(Source()->SelMask()->X2, 49);
  Child<QComboBox>("cmbSelect")->setCurrentIndex(0);
  EXPECT_FALSE(spin->isEnabled());
}

TEST_F(WindowExtrasTest, TransparentPixelsShowTheCheckerboard)
{
  TLumoraView* v = Source();
  EXPECT_TRUE(v->AlphaCheckerboard());
  TLuBitmap* b = v->ViewBitmap();
  ASSERT_TRUE(b->Allocate(32, 32, lu24RGB, 0x0000FF));
  TLuBitmap* alpha = b->AlphaChannel();
  alpha->Fill(255, 0);
  alpha->SetFull(false);
  v->SetZoom(100);
  v->Update();
  v->InvalidateBackBuffer();
  v->ComposeBackBuffer();
  const TLuBitmap& bb = v->BackBuffer();
  auto at = [&](int bx, int by) {
    const uint8_t* p = bb.Scanline(v->BitmapToClientY(by)) + int64_t(v->BitmapToClientX(bx)) * 3;
    return LuRGB(p[2], p[1], p[0]);
  };
  // Two neighbouring cells of the board, neither the red image nor the grey background.
  const TRGB a = at(2, 2), c = at(10, 2);
  EXPECT_NE(a, c);
  for (const TRGB& px : {a, c}) {
    EXPECT_NE(px, (LuRGB(255, 0, 0)));
    EXPECT_NE(px, (LuRGB(0x80, 0x80, 0x80)));
  }
  v->SetAlphaCheckerboard(false);
  v->ComposeBackBuffer();
  EXPECT_EQ(at(2, 2), at(10, 2));
}

TEST_F(WindowExtrasTest, APastedLayerWithoutGripsSaysHowToGetThemBack)
{
  LoadBoth();
  Click("btnPaste");
  const TLuLayer* l = Dest()->GetLayer(1);
  ASSERT_TRUE(l->Selected());
  // A click on the background away from the layer takes its grips.
  Drag(Dest(), ClientOf(Dest(), 2, 2), ClientOf(Dest(), 2, 2));
  EXPECT_FALSE(l->Selected());
  EXPECT_EQ(fForm->StatusText(), texts::kGripsGone);
}

TEST_F(WindowExtrasTest, ALongMatchShowsProgressAndKeepsPainting)
{
  const std::string big = fDir.Write("big.bmp", Bmp24(3000, 2000, Warm));
  Load("btnLoadSource", big);
  Load("btnLoadDest", fDest);
  auto* bar = Child<QProgressBar>("ProgressBar");
  bool shown = false;
  int paints = 0;
  Source()->Proc()->OnFinishWork = [&](TLuObject*) {};
  Dest()->OnPaint = [&](TLuView*) { ++paints; };
  auto previous = Source()->Proc()->OnProgress;
  Source()->Proc()->OnProgress = [&](TLuObject* s, int p) {
    previous(s, p);
    shown = shown || bar->isVisible();
    if (p == 50) QThread::msleep(400);  // make it long whatever the machine
  };
  Dest()->update();
  Click("btnMatch");
  EXPECT_TRUE(shown);
  EXPECT_GT(paints, 0);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_TRUE(fForm->Matched());
}

}  // namespace
}  // namespace huebridge::test
