// The window under a person's hands: the routes that used to crash the program (a pasted layer
// dragged out of the view, a Ctrl+drag copy, wheel zoom over a pasted layer) and seeded random
// sessions of presses, drags, wheel turns, resizes, tool-bar use, undo and redo, shortcuts,
// before/after and tolerance changes that check the window's invariants after every step.
//
// LUMORA_SESSION_SEEDS=N and LUMORA_SESSION_STEPS=M run N seeds of M steps (the default is a
// short run for CI); LUMORA_SESSION_SEED=S replays one seed. A failing seed prints its steps.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QWheelEvent>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/AppTestSupport.h"
#include "app/MainForm.h"
#include "view/LuOpenDialog.h"

namespace huebridge::test {
namespace {

using namespace lumora;

// ---------------------------------------------------------------- input

QPoint Widget(const TLumoraView* v, QPoint client) { return v->ClientRect().topLeft() + client; }

void Mouse(TLumoraView* v, QEvent::Type type, QPoint client, Qt::MouseButton button, Qt::MouseButtons held,
           Qt::KeyboardModifiers mods)
{
  const QPointF at(Widget(v, client));
  QMouseEvent e(type, at, v->mapToGlobal(at), button, held, mods);
  QApplication::sendEvent(v, &e);
}

void Wheel(TLumoraView* v, QPoint client, int delta, Qt::KeyboardModifiers mods)
{
  const QPointF at(Widget(v, client));
  QWheelEvent e(at, v->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, mods, Qt::NoScrollPhase, false);
  QApplication::sendEvent(v, &e);
}

void Key(TLumoraView* v, bool press, Qt::Key key, Qt::KeyboardModifiers mods)
{
  QKeyEvent e(press ? QEvent::KeyPress : QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(v, &e);
}

// A press, moves to each point and a release, with the button held between them.
void Drag(TLumoraView* v, QPoint from, const std::vector<QPoint>& path, Qt::KeyboardModifiers mods = {},
          Qt::MouseButton button = Qt::LeftButton)
{
  // Between the steps only the back buffer is composed (where layer frames and grips are
  // drawn); the window is painted once at the end.
  Mouse(v, QEvent::MouseButtonPress, from, button, button, mods);
  v->ComposeBackBuffer();
  for (const QPoint& p : path) {
    Mouse(v, QEvent::MouseMove, p, Qt::NoButton, button, mods);
    v->ComposeBackBuffer();
  }
  Mouse(v, QEvent::MouseButtonRelease, path.empty() ? from : path.back(), button, Qt::NoButton, mods);
  v->repaint();
}

// Client centre of a layer as the view shows it.
QPoint LayerCentre(const TLumoraView* v, int index)
{
  const TLuLayer* l = v->GetLayer(index);
  const TLuClientRect r = v->Layout().LayerClientRect(l->PosX(), l->PosY(), l->Width(), l->Height());
  return QPoint(static_cast<int>(r.X + int64_t(r.Width) / 2), static_cast<int>(r.Y + int64_t(r.Height) / 2));
}

// ---------------------------------------------------------------- invariants

// Empty when the view is sound, else what is wrong.
std::string Violations(const TLumoraView* v, const char* name)
{
  std::ostringstream out;
  auto fail = [&](const std::string& what) { out << name << ": " << what << "\n"; };
  const TLuMask& m = *v->SelMask();
  if (!m.IsEmpty()) {
    if (m.X1 < 0 || m.Y1 < 0 || m.X2 >= m.Width() || m.Y2 >= m.Height() || m.X1 > m.X2 || m.Y1 > m.Y2)
      fail("mask box outside the mask");
  }
  // The box is conservative: the exact box of the selected pixels lies inside it.
  if (m.Width() > 0 && m.Height() > 0 && m.HasRaster()) {
    TLuMask exact;
    exact.Assign(&m);
    exact.SyncBoundingBox();
    if (!exact.IsEmpty() && (m.IsEmpty() || exact.X1 < m.X1 || exact.X2 > m.X2 || exact.Y1 < m.Y1 || exact.Y2 > m.Y2))
      fail("selected pixels outside the box");
  }
  // While a shape is being drawn the selection may be ahead of its mask.
  const TLuSelectionController& sel = const_cast<TLumoraView*>(v)->Selection();
  const bool drawing = sel.Drawing() || sel.DraggingGrip() || sel.Moving();
  if (!drawing && v->HasSelection() && m.IsEmpty()) fail("HasSelection on an empty mask");
  const TLuBitmap* vb = v->ViewBitmap();
  if (v->HasSelection() && vb && (m.Width() != vb->Width() || m.Height() != vb->Height()))
    fail("mask size differs from the view bitmap");
  for (int i = 0; i < v->LayersCount(); ++i) {
    const TLuLayer* l = v->GetLayer(i);
    if (!std::isfinite(l->PosX()) || !std::isfinite(l->PosY()) || l->Width() < 1 || l->Height() < 1)
      fail("layer " + std::to_string(i) + " rectangle");
  }
  const TLuViewLayout& lay = v->Layout();
  if (!(lay.HorzZoom() >= lay.MinZoom()) || !(lay.VertZoom() >= lay.MinZoom()) || !std::isfinite(lay.HorzZoom()))
    fail("zoom " + std::to_string(lay.HorzZoom()));
  if (lay.MaxZoom() > 0 && lay.HorzZoom() > lay.MaxZoom()) fail("zoom above its maximum");
  for (const TLuViewAxis* a : {&lay.AxisX(), &lay.AxisY()})
    if (a->Scroll < a->MinScroll || a->Scroll > std::max(a->MinScroll, a->MaxScroll))
      fail("scroll " + std::to_string(a->Scroll) + " outside 0.." + std::to_string(a->MaxScroll));
  const TLuBitmap& bb = v->BackBuffer();
  const int cw = lay.ClientWidth(), ch = lay.ClientHeight();
  if (cw > 0 && ch > 0 && (bb.Width() != cw || bb.Height() != ch))
    fail("back buffer " + std::to_string(bb.Width()) + "x" + std::to_string(bb.Height()) + " for client " +
         std::to_string(cw) + "x" + std::to_string(ch));
  return out.str();
}

// ---------------------------------------------------------------- the window

class InteractionTest : public THbWindowTest {
public:
  void SetUp() override
  {
    THbWindowTest::SetUp();
    WriteFixtures({400, 250}, {640, 400});
    fTiny = fDir.Write("tiny.bmp", Bmp24(1, 1, Warm));
    fThin = fDir.Write("thin.bmp", Bmp24(3, 200, Cool));
    NewForm();
  }
  void NewForm()
  {
    THbWindowTest::NewForm({1184, 681});
    QApplication::processEvents();
  }
  void LoadAndPaste()
  {
    Load("btnLoadSource", fSource);
    Load("btnLoadDest", fDest);
    Click("btnPaste");
    ASSERT_EQ(Dest()->LayersCount(), 2);
    Dest()->repaint();
  }
  std::string Check() const
  {
    std::string found = Violations(Source(), "source") + Violations(Dest(), "destination");
    // A step that changes the client size without painting leaves the back buffer at the old
    // size until the paint it scheduled: deliver that paint, then the buffer must fit.
    if (found.find("back buffer") != std::string::npos) {
      QApplication::processEvents();
      found = Violations(Source(), "source") + Violations(Dest(), "destination");
    }
    return found;
  }

  std::string fTiny, fThin;
};

// Each route drew grips outside the back buffer and wrote past its rows.
struct TRoute {
  const char* Name;
  void (*Run)(TLumoraView* d);
};
const TRoute kRoutes[] = {
    {"DragRight",
     [](TLumoraView* d) {
       const QPoint c = LayerCentre(d, 1);
       Drag(d, c, {c + QPoint(100, 0), c + QPoint(400, 0), c + QPoint(900, 0), c + QPoint(3000, 0)});
     }},
    {"DragLeft",
     [](TLumoraView* d) {
       const QPoint c = LayerCentre(d, 1);
       Drag(d, c, {c - QPoint(200, 0), c - QPoint(700, 0), c - QPoint(1500, 0), c - QPoint(40000, 0)});
     }},
    {"DragUpAndDown",
     [](TLumoraView* d) {
       const QPoint c = LayerCentre(d, 1);
       Drag(d, c, {c - QPoint(0, 600), c - QPoint(0, 3000), c + QPoint(0, 5000)});
     }},
    {"CtrlDragCopy",
     [](TLumoraView* d) {
       const QPoint c = LayerCentre(d, 1);
       Drag(d, c, {c + QPoint(30, 30), c + QPoint(500, 300)}, Qt::ControlModifier);
     }},
    {"WheelZoom",
     [](TLumoraView* d) {
       const QPoint c = LayerCentre(d, 1);
       for (int i = 0; i < 12; ++i) {
         Wheel(d, c, 120, {});
         d->repaint();
       }
       for (int i = 0; i < 30; ++i) {
         Wheel(d, QPoint(5, 5), -120, {});
         d->repaint();
       }
     }},
};

class PastedLayerRoute : public InteractionTest, public ::testing::WithParamInterface<TRoute> {};

TEST_P(PastedLayerRoute, KeepsTheWindowUp)
{
  LoadAndPaste();
  GetParam().Run(Dest());
  EXPECT_EQ(Check(), "");
  EXPECT_GE(Dest()->LayersCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(OutOfTheView, PastedLayerRoute, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<TRoute>& i) { return std::string(i.param.Name); });

TEST_F(InteractionTest, TheSmallestWindowKeepsEveryControlReachable)
{
  fForm->resize(1, 1);
  QApplication::processEvents();
  const QRect window = fForm->rect();
  for (const char* name : {"btnLoadSource", "btnLoadDest", "cmbSelect", "btnMatch", "trkAmount", "chkPreserveLum",
                           "btnReset", "btnPaste", "btnSaveResult"}) {
    const QWidget* w = Child<QWidget>(name);
    ASSERT_NE(w, nullptr) << name;
    const QRect r(w->mapTo(fForm.get(), QPoint(0, 0)), w->size());
    EXPECT_TRUE(window.contains(r)) << name;
  }
  for (const TLumoraView* v : {Source(), Dest()}) {
    EXPECT_GT(v->Layout().ClientWidth(), 0);
    EXPECT_GT(v->Layout().ClientHeight(), 0);
  }
  // At the normal size the controls keep their places.
  fForm->resize(1184, 681);
  QApplication::processEvents();
  EXPECT_EQ(Child<QWidget>("btnPaste")->geometry(), QRect(935, 8, 137, 25));
}

TEST_F(InteractionTest, ALayerDraggedOffTheImageCanBeScrolledTo)
{
  LoadAndPaste();
  TLumoraView* d = Dest();
  d->SetZoom(100);  // the fit no longer applies: only scrolling can reach the layer
  const QPoint c = LayerCentre(d, 1);
  Drag(d, c, {c + QPoint(300, 0), c + QPoint(600, 250)});
  const TLuLayer* l = d->GetLayer(1);
  ASSERT_GT(l->PosX() + l->Width(), 640);
  // Scrolled as far as it goes, the layer's far corner is inside the client area.
  auto farCorner = [&] {
    const TLuClientRect r = d->Layout().LayerClientRect(l->PosX(), l->PosY(), l->Width(), l->Height());
    return QPoint(r.X + r.Width, r.Y + r.Height);
  };
  d->SetScroll(1 << 30, 1 << 30);
  EXPECT_LE(farCorner().x(), d->Layout().ClientWidth());
  EXPECT_LE(farCorner().y(), d->Layout().ClientHeight());

  // And dragged off to the top left, its near corner comes into view at scroll 0.
  const QPoint c2 = LayerCentre(d, 1);
  Drag(d, c2, {c2 - QPoint(1500, 1200)});
  d->SetScroll(0, 0);
  const TLuClientRect r = d->Layout().LayerClientRect(l->PosX(), l->PosY(), l->Width(), l->Height());
  EXPECT_GE(r.X, 0);
  EXPECT_GE(r.Y, 0);
  EXPECT_EQ(Check(), "");
}

// ---------------------------------------------------------------- random sessions

class TSession {
public:
  TSession(InteractionTest& t, uint32_t seed) : fT(t), fRng(seed) {}

  // Runs Steps steps; stops at the first violation and returns it (empty when sound).
  std::string Run(int steps)
  {
    for (int i = 0; i < steps; ++i) {
      Step();
      // What the user sees next: both views painted.
      fT.Source()->repaint();
      fT.Dest()->repaint();
      const std::string v = fT.Check();
      if (!v.empty()) return v;
    }
    return {};
  }
  const std::vector<std::string>& Log() const { return fLog; }

private:
  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(fRng); }
  bool Chance(int percent) { return Int(1, 100) <= percent; }
  TLumoraView* View() { return Chance(50) ? fT.Source() : fT.Dest(); }
  const char* Name(TLumoraView* v) const { return v == fT.Source() ? "source" : "dest"; }

  Qt::KeyboardModifiers Mods()
  {
    Qt::KeyboardModifiers m;
    if (Chance(20)) m |= Qt::ShiftModifier;
    if (Chance(20)) m |= Qt::ControlModifier;
    if (Chance(15)) m |= Qt::AltModifier;
    return m;
  }
  // A client point: on a layer or grip, anywhere in the view, just outside, or far away.
  QPoint Point(TLumoraView* v)
  {
    const int w = std::max(1, v->Layout().ClientWidth()), h = std::max(1, v->Layout().ClientHeight());
    const int kind = Int(0, 9);
    if (kind <= 2 && v->LayersCount() > 0) {
      const int i = Int(0, v->LayersCount() - 1);
      const TLuLayer* l = v->GetLayer(i);
      const TLuClientRect r = v->Layout().LayerClientRect(l->PosX(), l->PosY(), l->Width(), l->Height());
      // Corners, edge middles and the centre, give or take a few pixels.
      const int64_t xs[3] = {r.X, r.X + int64_t(r.Width) / 2, int64_t(r.X) + r.Width};
      const int64_t ys[3] = {r.Y, r.Y + int64_t(r.Height) / 2, int64_t(r.Y) + r.Height};
      const int64_t x = xs[Int(0, 2)] + Int(-6, 6), y = ys[Int(0, 2)] + Int(-6, 6);
      return QPoint(static_cast<int>(std::clamp<int64_t>(x, -1000000, 1000000)),
                    static_cast<int>(std::clamp<int64_t>(y, -1000000, 1000000)));
    }
    if (kind <= 6) return QPoint(Int(0, w - 1), Int(0, h - 1));
    if (kind <= 8) return QPoint(Int(-300, w + 300), Int(-300, h + 300));
    return QPoint(Int(-200000, 200000), Int(-200000, 200000));
  }
  std::string Where(QPoint p) const { return std::to_string(p.x()) + "," + std::to_string(p.y()); }
  static std::string ModText(Qt::KeyboardModifiers m)
  {
    std::string s;
    if (m & Qt::ShiftModifier) s += "+shift";
    if (m & Qt::ControlModifier) s += "+ctrl";
    if (m & Qt::AltModifier) s += "+alt";
    return s;
  }
  void Say(const std::string& s)
  {
    fLog.push_back(std::to_string(fLog.size()) + ": " + s);
    // A crash prints no failure: with LUMORA_SESSION_VERBOSE the steps go out as they run.
    if (std::getenv("LUMORA_SESSION_VERBOSE")) std::fprintf(stderr, "  %s\n", fLog.back().c_str());
  }

  void Step()
  {
    // Some steps are the window's own extras: undo and redo, shortcuts, before/after, the
    // wand's tolerance.
    if (Chance(15)) {
      ExtraStep();
      return;
    }
    const int kind = Int(0, 99);
    TLumoraView* v = View();
    if (kind < 30) {
      // A drag: press, a few moves, release (sometimes no release: the next press ends it).
      const Qt::KeyboardModifiers m = Mods();
      const Qt::MouseButton b = Chance(85) ? Qt::LeftButton : Qt::RightButton;
      const QPoint from = Point(v);
      std::vector<QPoint> path;
      for (int i = Int(0, 5); i > 0; --i)
        path.push_back(Chance(70) ? from + QPoint(Int(-80, 80), Int(-80, 80)) : Point(v));
      std::string text =
          std::string("drag ") + Name(v) + ModText(m) + (b == Qt::RightButton ? " right" : "") + " " + Where(from);
      for (const QPoint& p : path) text += " > " + Where(p);
      Say(text);
      if (Chance(90)) {
        Drag(v, from, path, m, b);
      } else {
        fLog.back() += " (held)";
        Mouse(v, QEvent::MouseButtonPress, from, b, b, m);
        for (const QPoint& p : path) Mouse(v, QEvent::MouseMove, p, Qt::NoButton, b, m);
        v->repaint();
      }
    } else if (kind < 38) {
      const QPoint p = Point(v);
      const Qt::KeyboardModifiers m = Mods();
      Say(std::string("move ") + Name(v) + ModText(m) + " " + Where(p));
      Mouse(v, QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton, m);
      v->repaint();
    } else if (kind < 48) {
      const QPoint p = Point(v);
      const int notches = Int(-4, 4) * 120 + (Chance(20) ? Int(-60, 60) : 0);
      const Qt::KeyboardModifiers m = Chance(20) ? Qt::ControlModifier : Qt::KeyboardModifiers();
      Say(std::string("wheel ") + Name(v) + ModText(m) + " " + std::to_string(notches) + " at " + Where(p));
      Wheel(v, p, notches, m);
      v->repaint();
    } else if (kind < 52) {
      const Qt::Key key = std::array{Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt}[Int(0, 2)];
      const bool press = Chance(50);
      Say(std::string(press ? "key down " : "key up ") + Name(v) + " " + std::to_string(key));
      Key(v, press, key, press ? Qt::KeyboardModifiers() : Qt::KeyboardModifiers());
    } else if (kind < 57) {
      const int w = Chance(30) ? Int(1, 200) : Int(200, 1600), h = Chance(30) ? Int(1, 150) : Int(150, 1000);
      Say("window " + std::to_string(w) + "x" + std::to_string(h));
      fT.fForm->resize(w, h);
      QApplication::processEvents();
    } else if (kind < 61) {
      auto* s = fT.Child<QSplitter>("Splitter1");
      const int total = std::max(2, s->width());
      const int left = Int(0, total);
      Say("splitter " + std::to_string(left));
      s->setSizes({left, total - left});
      QApplication::processEvents();
    } else if (kind < 68) {
      const int tool = Int(0, 3);
      Say("tool " + std::to_string(tool));
      fT.Child<QComboBox>("cmbSelect")->setCurrentIndex(tool);
    } else if (kind < 73) {
      Say("match");
      fT.Click("btnMatch");
    } else if (kind < 77) {
      const int a = Int(0, 100);
      Say("amount " + std::to_string(a));
      fT.Child<QSlider>("trkAmount")->setValue(a);
    } else if (kind < 79) {
      Say("preserve luminance");
      fT.Child<QCheckBox>("chkPreserveLum")->toggle();
    } else if (kind < 82) {
      Say("reset");
      fT.Click("btnReset");
    } else if (kind < 89) {
      Say("paste");
      fT.Click("btnPaste");
    } else if (kind < 93) {
      // Magic-wand clicks, near a selection or anywhere.
      Say(std::string("wand ") + Name(v));
      fT.Child<QComboBox>("cmbSelect")->setCurrentIndex(3);
      const QPoint p = Point(v);
      Drag(v, p, {}, Mods());
    } else if (kind < 96) {
      Say("process events");
      QApplication::processEvents();
    } else {
      const bool source = Chance(50);
      const std::string files[] = {fT.fSource, fT.fDest, fT.fTiny, fT.fThin};
      const std::string& f = files[Int(0, 3)];
      Say(std::string("load ") + (source ? "source " : "dest ") + f.substr(f.find_last_of('/') + 1));
      fT.Load(source ? "btnLoadSource" : "btnLoadDest", f);
    }
  }

  void ExtraStep()
  {
    const int kind = Int(0, 9);
    auto* target = QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget*>(fT.fForm.get());
    auto keyClick = [&](Qt::Key key, Qt::KeyboardModifiers m) {
      QKeyEvent press(QEvent::KeyPress, key, m), release(QEvent::KeyRelease, key, m);
      QApplication::sendEvent(target, &press);
      QApplication::sendEvent(target, &release);
    };
    if (kind < 3) {
      Say("undo");
      fT.fForm->Undo();
    } else if (kind < 5) {
      Say("redo");
      fT.fForm->Redo();
    } else if (kind < 7) {
      // Shortcuts go through the window's actions.
      const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
          {Qt::Key_Z, Qt::ControlModifier},
          {Qt::Key_Y, Qt::ControlModifier},
          {Qt::Key_M, Qt::ControlModifier},
          {Qt::Key_Escape, {}},
          {Qt::Key_0, Qt::ControlModifier},
          {Qt::Key_1, Qt::ControlModifier},
          {Qt::Key_Plus, Qt::ControlModifier},
          {Qt::Key_Minus, Qt::ControlModifier},
          {Qt::Key_Return, {}},
      };
      const auto& [key, m] = keys[Int(0, 8)];
      Say("shortcut " + std::to_string(key) + ModText(m));
      for (QAction* a : fT.fForm->actions())
        if (a->shortcuts().contains(QKeySequence(key | m))) a->trigger();
      if (key == Qt::Key_Return) keyClick(key, m);
    } else if (kind < 9) {
      const bool press = Chance(50);
      Say(std::string("before ") + (press ? "on" : "off"));
      if (Chance(50))
        keyClick(Qt::Key_Backslash, {});
      else
        fT.Child<QPushButton>("btnBefore")->setChecked(press);
    } else {
      const int t = Chance(20) ? Int(0, 255) : Int(0, 60);
      Say("tolerance " + std::to_string(t));
      fT.Child<QSpinBox>("spnTolerance")->setValue(t);
    }
  }

  InteractionTest& fT;
  std::mt19937 fRng;
  std::vector<std::string> fLog;
  friend class InteractionTest;
};

int EnvInt(const char* name, int fallback)
{
  const char* s = std::getenv(name);
  return s && *s ? std::atoi(s) : fallback;
}

TEST_F(InteractionTest, RandomSessionsKeepTheWindowSound)
{
  const int seeds = EnvInt("LUMORA_SESSION_SEEDS", 5);
  const int steps = EnvInt("LUMORA_SESSION_STEPS", 500);
  const int only = EnvInt("LUMORA_SESSION_SEED", -1);
  // LUMORA_SESSION_MINUTES runs seed after seed until the time is up (for long runs).
  const int minutes = EnvInt("LUMORA_SESSION_MINUTES", 0);
  const int first = only >= 0 ? only : EnvInt("LUMORA_SESSION_FIRST_SEED", 1);
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(minutes);
  int ran = 0;
  for (int seed = first;; ++seed) {
    if (only >= 0 ? seed > only : minutes > 0 ? std::chrono::steady_clock::now() >= end : seed >= first + seeds) break;
    std::fprintf(stderr, "session seed %d, %d steps\n", seed, steps);
    NewForm();
    LoadAndPaste();
    TSession session(*this, static_cast<uint32_t>(seed));
    const std::string failure = session.Run(steps);
    ran += static_cast<int>(session.Log().size());
    if (!failure.empty()) {
      std::string log;
      for (const std::string& s : session.Log()) log += "  " + s + "\n";
      ADD_FAILURE() << "seed " << seed << " (replay: LUMORA_SESSION_SEED=" << seed << ")\n"
                    << failure << "steps:\n"
                    << log;
    }
  }
  std::fprintf(stderr, "sessions ran %d steps\n", ran);
}

}  // namespace
}  // namespace huebridge::test
