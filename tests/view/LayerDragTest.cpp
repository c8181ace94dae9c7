// Dragging layers with synthetic mouse sequences on a real layout and layer list: moving (zoom,
// snapping, bounds, locked layers, Ctrl copies, groups), the grips and their aspect rules, the
// hit tests, cursors, events, and the frames drawn over the back buffer.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "layers/LuLayerList.h"
#include "view/LuLayerDrag.h"
#include "view/LuViewLayout.h"

using namespace lumora;

namespace {

// A layout without a window showing the background uncentred in a 400 x 300 client area, so
// that at 100 % client and bitmap pixels coincide.
class DragHost : public TLuLayerDragHost {
public:
  TLuLayerList layers;
  TLuViewLayout layout;
  int updates = 0, repaints = 0, imageChanges = 0, undos = 0, cursor = 0;
  std::string hint;
  bool contentChanged = false;

  void Show(int bgW, int bgH, double zoom)
  {
    layers.BackgroundImageLayer()->Bitmap()->Allocate(bgW, bgH, lu24RGB);
    layout.SetControlSize(402, 302);
    layout.SetCenter(false);
    layout.SetContent(TLuViewContent{0, 0, bgW, bgH, bgW, bgH});
    layout.ApplyZoom(zoom);
    layout.Update();
  }

  TLuLayerList& Layers() override { return layers; }
  const TLuViewLayout& Layout() const override { return layout; }
  void UpdateView() override { ++updates; }
  void RepaintView() override { ++repaints; }
  void ImageChanged(int) override { ++imageChanges; }
  bool ContentChanged() const override { return contentChanged; }
  void SetViewCursor(int c) override { cursor = c; }
  void ShowHint(int, int, const std::string& text) override { hint = text; }
  void HideHint() override { hint.clear(); }
  void SaveLayersUndo(bool) override { ++undos; }
};

struct Rect {
  int X, Y, W, H;
  bool operator==(const Rect&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rect& r)
{
  return os << "(" << r.X << "," << r.Y << " " << r.W << "x" << r.H << ")";
}

class LayerDragTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    host.layers.OnNewLayer = [this](TLuLayerList*, int i) { drag.LayerAdded(i); };
    drag.OnLayerNotify = [this](TLuObject* s, int layer, TLuLayerNotification e) {
      EXPECT_EQ(s, &sender);
      events.push_back({layer, e});
    };
  }
  // A 300 x 200 background and a 200 x 100 image layer at (100, 80), both tools on.
  void Build(double zoom = 100, int bgW = 300, int bgH = 200)
  {
    host.Show(bgW, bgH, zoom);
    TLuBitmap b(200, 100, lu24RGB);
    layer = host.layers.AddImageLayer(b, 100, 80, 0, 0);
    drag.SetMouseInteractLayers(mlMoveLayers | mlResizeLayers);
    events.clear();
    host.updates = 0;
  }
  TLuLayer* L(int i = 1) { return host.layers.GetLayer(i); }
  Rect RectOf(int i = 1) { return Rect{L(i)->PosX(), L(i)->PosY(), L(i)->Width(), L(i)->Height()}; }
  // Press at the first point, move through the others, release at the last.
  void Drag(std::vector<TLuPoint> pts, TLuShiftState keys = 0)
  {
    drag.MouseDown(lumbLeft, keys | lukLeft, pts[0].X, pts[0].Y);
    for (size_t i = 1; i < pts.size(); ++i) drag.MouseMove(keys | lukLeft, pts[i].X, pts[i].Y);
    drag.MouseUp(lumbLeft, keys, pts.back().X, pts.back().Y);
  }
  int Count(TLuLayerNotification e) const
  {
    int n = 0;
    for (const auto& [l, ev] : events) n += ev == e;
    return n;
  }

  TLuObject sender;
  DragHost host;
  TLuLayerDrag drag{host, &sender};
  int layer = -1;
  std::vector<std::pair<int, TLuLayerNotification>> events;
};

TEST_F(LayerDragTest, MoveShiftsTheLayerByTheBitmapDistance)
{
  struct Case {
    double Zoom;
    TLuLayerOptions Options;
    std::vector<TLuPoint> Path;  // client points relative to the layer's centre on screen
    Rect Expected;
  };
  const TLuLayerOptions def = LuDefaultLayerOptions;
  std::vector<TLuPoint> slow;  // 13 one-pixel steps to the right
  for (int i = 0; i <= 13; ++i) slow.push_back({i, 0});
  const Case cases[] = {
      // 50 client pixels at 25 % are 200 bitmap pixels, however the steps fall.
      {25, def, {{0, 0}, {7, 0}, {31, 0}, {50, 0}}, {300, 80, 200, 100}},
      {100, def, {{0, 0}, {20, -5}, {37, -12}}, {137, 68, 200, 100}},
      {50, def, {{0, 0}, {-10, 15}}, {80, 110, 200, 100}},
      // Snapping to the 10-pixel grid still follows slow drags.
      {100, def | loSnapToPos, slow, {110, 80, 200, 100}},
      // Kept inside the background.
      {100, def | loPreventOutOfBounds, {{0, 0}, {-500, 400}}, {0, 100, 200, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "zoom " << c.Zoom << " options " << c.Options);
    host.layers.LayersClear(false);
    Build(c.Zoom);
    drag.SetLayerOptions(c.Options);
    const TLuClientRect r = drag.LayerRect(1);
    const int cx = r.X + r.Width / 2, cy = r.Y + r.Height / 2;
    std::vector<TLuPoint> path;
    for (const TLuPoint& p : c.Path) path.push_back({cx + p.X, cy + p.Y});
    Drag(path);
    EXPECT_EQ(RectOf(), c.Expected);
    EXPECT_FALSE(drag.Moving());
  }
}

TEST_F(LayerDragTest, MoveRaisesItsEventsAndSavesOneUndoStep)
{
  Build();
  std::vector<std::pair<int, TLuLayerNotification>> seen;
  drag.OnLayerMoveSize = [&](TLuObject*, int i, double& l, double& t, double& w, double& h, int kind) {
    EXPECT_EQ(i, 1);
    EXPECT_EQ(kind, LuLayerMoveKind);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    t = 7;  // the handler has the last word
    (void)l;
  };
  drag.MouseDown(lumbLeft, lukLeft, 200, 130);
  EXPECT_TRUE(drag.Moving());
  EXPECT_EQ(host.cursor, LuCursorMove);
  drag.MouseMove(lukLeft, 210, 130);
  drag.MouseMove(lukLeft, 230, 140);
  EXPECT_EQ(host.hint, "X: 130 Y: 7");
  drag.MouseUp(lumbLeft, 0, 230, 140);
  EXPECT_EQ(RectOf(), (Rect{130, 7, 200, 100}));
  EXPECT_EQ(host.undos, 1);
  EXPECT_EQ(host.imageChanges, 2);
  EXPECT_EQ(host.hint, "");
  using E = std::pair<int, TLuLayerNotification>;
  // The release lies on the background only.
  EXPECT_EQ(events,
            (std::vector<E>{{1, lulBeginMoving}, {1, lulMoving}, {1, lulMoving}, {1, lulMoved}, {0, lulLeftClicked}}));

  // A click that does not move raises no lulMoved; a content change with Center on updates.
  events.clear();
  host.layout.SetCenter(true);
  host.layout.Update();
  host.contentChanged = true;
  const TLuClientRect r = drag.LayerRect(1);
  Drag({{r.X + r.Width / 2, r.Y + r.Height / 2}});
  EXPECT_EQ(Count(lulMoved), 0);
  EXPECT_EQ(host.updates, 1);
}

TEST_F(LayerDragTest, PressOnTheLockedBackgroundMovesNothingAndDeselects)
{
  Build();
  ASSERT_TRUE(L(1)->Selected());
  Drag({{50, 50}, {70, 60}, {90, 70}});
  EXPECT_EQ(RectOf(0), (Rect{0, 0, 300, 200}));
  EXPECT_EQ(RectOf(1), (Rect{100, 80, 200, 100}));
  EXPECT_FALSE(L(1)->Selected());
  EXPECT_EQ(host.layers.CurrentLayerIndex(), 0);
  EXPECT_EQ(Count(lulDeselected), 1);
  EXPECT_EQ(Count(lulMoving), 0);
  EXPECT_NE(host.cursor, LuCursorMove);
}

TEST_F(LayerDragTest, SelectionByPressesShiftAndEmptySpace)
{
  Build();
  TLuBitmap b(50, 50, lu24RGB);
  host.layers.AddImageLayer(b, 10, 10, 0, 0);  // layer 2, now the one selected
  ASSERT_FALSE(L(1)->Selected());
  // Shift adds, and a drag then moves every selected layer.
  Drag({{150, 100}}, lukShift);
  EXPECT_TRUE(L(1)->Selected());
  EXPECT_TRUE(L(2)->Selected());
  Drag({{20, 20}, {25, 30}});
  EXPECT_EQ(RectOf(1), (Rect{105, 90, 200, 100}));
  EXPECT_EQ(RectOf(2), (Rect{15, 20, 50, 50}));
  // Shift on a selected layer toggles it off and drags nothing.
  Drag({{40, 50}, {60, 50}}, lukShift);
  EXPECT_FALSE(L(2)->Selected());
  EXPECT_EQ(RectOf(2), (Rect{15, 20, 50, 50}));
  // A press on empty space deselects every layer.
  Drag({{350, 250}});
  EXPECT_FALSE(L(1)->Selected());
  EXPECT_FALSE(L(0)->Selected());
  // A rubber band from empty space selects the layers it touches.
  Drag({{390, 290}, {250, 150}});
  EXPECT_TRUE(L(1)->Selected());
  EXPECT_FALSE(L(2)->Selected());
  EXPECT_EQ(host.layers.CurrentLayerIndex(), 1);
}

TEST_F(LayerDragTest, CtrlDragMovesACopyAndLeavesTheLayer)
{
  Build();
  TLuBitmap* src = host.layers.GetLayer(1)->LayerBitmap();
  src->SetPixels24RGB(3, 4, LuRGB(3, 2, 1));
  L(1)->SetTransparency(128);
  Drag({{200, 130}, {230, 130}}, lukCtrl);
  ASSERT_EQ(host.layers.LayersCount(), 3);
  EXPECT_EQ(RectOf(1), (Rect{100, 80, 200, 100}));
  EXPECT_EQ(RectOf(2), (Rect{140, 90, 200, 100}));
  EXPECT_EQ(L(2)->Transparency(), 128);
  EXPECT_EQ(L(2)->LayerBitmap()->GetPixelRGB(3, 4).r, 3);
  EXPECT_NE(L(2)->LayerBitmap(), src);
  EXPECT_TRUE(L(2)->Selected());
  EXPECT_FALSE(L(1)->Selected());
}

TEST_F(LayerDragTest, CtrlCopyGoesDirectlyAboveItsSource)
{
  Build();
  TLuBitmap top(20, 20, lu24RGB);
  host.layers.AddImageLayer(top, 250, 10, 0, 0);  // layer 2, away from layer 1
  TLuLayer* source = L(1);
  TLuLayer* above = L(2);
  Drag({{200, 130}, {210, 130}}, lukCtrl);
  ASSERT_EQ(host.layers.LayersCount(), 4);
  EXPECT_EQ(L(1), source);
  EXPECT_EQ(L(3), above);
  EXPECT_EQ(RectOf(2), (Rect{120, 90, 200, 100}));  // the copy, moved by the drag
  EXPECT_EQ(host.layers.CurrentLayerIndex(), 2);
  EXPECT_TRUE(L(2)->Selected());
  EXPECT_EQ(RectOf(1), (Rect{100, 80, 200, 100}));
}

TEST_F(LayerDragTest, GripsResizeByTheirRules)
{
  struct Case {
    const char* Name;
    TLuPoint Press;
    std::vector<TLuPoint> Moves;
    TLuShiftState Keys;
    bool LockAspect;
    Rect Expected;
  };
  // The layer is (100, 80) 200 x 100; corners at x 100 / 300, y 80 / 180.
  const Case cases[] = {
      {"3 free", {300, 180}, {{320, 195}, {340, 210}}, 0, false, {100, 80, 240, 130}},
      {"3 Alt keeps 2:1", {300, 180}, {{320, 185}, {340, 190}}, lukAlt, false, {100, 80, 240, 120}},
      {"3 aspect-locked layer", {300, 180}, {{340, 190}}, 0, true, {100, 80, 240, 120}},
      {"1 free", {100, 80}, {{90, 75}, {80, 70}}, 0, false, {80, 70, 220, 110}},
      {"1 inside the layer", {104, 84}, {{84, 74}}, 0, false, {84, 74, 216, 106}},
      {"5 right edge stays", {100, 130}, {{125, 130}, {150, 130}}, 0, false, {150, 80, 150, 100}},
      {"5 past the right edge", {100, 130}, {{300, 130}, {500, 130}}, 0, false, {298, 80, 2, 100}},
      {"7 Alt continues as 1", {200, 80}, {{200, 90}, {200, 100}}, lukAlt, false, {140, 100, 160, 80}},
      {"8 free", {200, 180}, {{200, 190}, {200, 205}}, 0, false, {100, 80, 200, 125}},
      {"2 free", {300, 80}, {{310, 60}}, 0, false, {100, 60, 210, 120}},
      {"4 free", {100, 180}, {{90, 190}}, 0, false, {90, 80, 210, 110}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    host.layers.LayersClear(false);
    Build();
    L(1)->SetAspectRatioLocked(c.LockAspect);
    drag.MouseDown(lumbLeft, c.Keys | lukLeft, c.Press.X, c.Press.Y);
    EXPECT_TRUE(drag.Resizing());
    for (const TLuPoint& p : c.Moves) drag.MouseMove(c.Keys | lukLeft, p.X, p.Y);
    drag.MouseUp(lumbLeft, c.Keys, c.Moves.back().X, c.Moves.back().Y);
    EXPECT_EQ(RectOf(), c.Expected);
    EXPECT_EQ(Count(lulBeginResizing), 1);
    EXPECT_EQ(Count(lulResized), 1);
    EXPECT_EQ(host.updates, 1);
  }
}

TEST_F(LayerDragTest, ResizeReportsItsSizeAndLetsTheHandlerDecide)
{
  Build();
  drag.OnLayerMoveSize = [](TLuObject*, int, double&, double&, double& w, double&, int kind) {
    EXPECT_EQ(kind, LuLayerResizeKind);
    if (w > 250) w = 250;
  };
  drag.MouseDown(lumbLeft, lukLeft, 300, 180);
  drag.MouseMove(lukLeft, 400, 200);
  EXPECT_EQ(host.hint, "250 x 120");
  EXPECT_EQ(Count(lulResizing), 1);
  // A handler that removes the layer ends the drag safely at the next step.
  drag.OnLayerMoveSize = [this](TLuObject*, int, double&, double&, double&, double&, int) {
    host.layers.LayersClear(false);
  };
  drag.MouseMove(lukLeft, 410, 210);
  EXPECT_EQ(host.layers.LayersCount(), 1);
  drag.MouseMove(lukLeft, 420, 220);
  drag.MouseUp(lumbLeft, 0, 420, 220);
  EXPECT_FALSE(drag.Resizing());
  EXPECT_EQ(drag.DragLayer(), -1);
}

TEST_F(LayerDragTest, SeveralSelectedLayersResizeTogether)
{
  for (const bool group : {true, false}) {
    SCOPED_TRACE(group ? "group" : "each");
    host.layers.LayersClear(false);
    Build();
    TLuBitmap b(40, 20, lu24RGB);
    host.layers.AddImageLayer(b, 200, 100, 0, 0);  // layer 2 inside layer 1's box
    L(1)->SetSelected(true);
    host.layers.SetCurrentLayer(1);
    drag.SetLayerOptions(group ? LuDefaultLayerOptions : LuDefaultLayerOptions & ~loScaleMultipleLayersAsGroup);
    // Grip 6 (right edge) doubles layer 1's width.
    Drag({{300, 130}, {500, 130}});
    EXPECT_EQ(RectOf(1), (Rect{100, 80, 400, 100}));
    EXPECT_EQ(RectOf(2), (group ? Rect{300, 100, 80, 20} : Rect{200, 100, 240, 20}));
  }
}

TEST_F(LayerDragTest, HoverPicksTheCursor)
{
  struct Case {
    TLuMouseInteractLayers Tools;
    TLuPoint At;
    int Cursor;
  };
  const Case cases[] = {
      {mlMoveLayers | mlResizeLayers, {300, 180}, LuCursorSizeNWSE},  // grip 3
      {mlMoveLayers | mlResizeLayers, {304, 76}, LuCursorSizeNESW},   // grip 2, far corner of its square
      {mlMoveLayers | mlResizeLayers, {96, 130}, LuCursorSizeWE},     // grip 5
      {mlMoveLayers | mlResizeLayers, {200, 180}, LuCursorSizeNS},    // grip 8
      {mlMoveLayers | mlResizeLayers, {200, 130}, LuCursorMove},
      {mlMoveLayers | mlResizeLayers, {306, 130}, LuCursorDefault},  // beyond grip 6 and the hit margin
      {mlMoveLayers | mlResizeLayers, {50, 50}, LuCursorDefault},    // the locked background
      {mlMoveLayers, {300, 180}, LuCursorMove},                      // no grips without resizing
      {mlResizeLayers, {200, 130}, LuCursorDefault},
  };
  Build();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.At.X << "," << c.At.Y);
    drag.SetMouseInteractLayers(c.Tools);
    drag.MouseMove(0, c.At.X, c.At.Y);
    EXPECT_EQ(drag.CurrentCursor(), c.Cursor);
  }
  // A locked layer has no grips and is not moved.
  drag.SetMouseInteractLayers(mlMoveLayers | mlResizeLayers);
  L(1)->SetLocked(true);
  drag.MouseMove(0, 300, 180);
  EXPECT_EQ(drag.CurrentCursor(), LuCursorDefault);
  // The grip's direction less the rotation chooses the cursor.
  EXPECT_EQ(LuLayerGripCursor(7, 90), LuCursorSizeWE);
  EXPECT_EQ(LuLayerGripCursor(1, 45), LuCursorSizeWE);
  EXPECT_EQ(LuLayerGripCursor(3, std::numeric_limits<double>::quiet_NaN()), LuCursorSizeNS);
}

TEST_F(LayerDragTest, AlphaLayersAreHitNearTheirVisiblePixelsOnly)
{
  host.Show(300, 200, 100);
  TLuBitmap b(100, 100, lu24RGB);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 100; ++x) b.SetAlpha(x, y, x >= 40 && x < 60 ? 255 : 0);
  host.layers.AddImageLayer(b, 100, 50, 0, 0);
  drag.SetMouseInteractLayers(mlMoveLayers);
  struct Case {
    int X;
    bool Transp;
    int Hit;
  };
  for (const Case& c : {Case{150, false, 1}, Case{138, false, 1}, Case{137, false, 0}, Case{161, false, 1},
                        Case{162, false, 0}, Case{110, false, 0}, Case{110, true, 1}}) {
    drag.SetSelectTranspLayers(c.Transp);
    EXPECT_EQ(drag.LayerAt(c.X, 100), c.Hit) << c.X << " " << c.Transp;
  }
}

TEST_F(LayerDragTest, FramesAndGripsAreDrawnForSelectedLayers)
{
  Build();
  TLuLayerFrames f = drag.BuildFrames();
  ASSERT_EQ(f.Frames.size(), 1u);  // the background shows no frame
  EXPECT_EQ(f.Frames[0].Layer, 1);
  ASSERT_EQ(f.Frames[0].Grips.size(), 8u);
  EXPECT_EQ(f.Frames[0].Grips[2].X, 300);  // grip 3
  EXPECT_EQ(f.Frames[0].Grips[2].Y, 180);
  EXPECT_EQ(f.Frames[0].Grips[4].Y, 130);  // grip 5: (80 + 180) div 2
  drag.SetMouseInteractLayers(mlMoveLayers);
  EXPECT_TRUE(drag.BuildFrames().Frames[0].Grips.empty());
  drag.SetMouseInteractLayers(0);
  EXPECT_TRUE(drag.BuildFrames().IsEmpty());

  // Drawn: every other frame pixel inverted, grips filled inside a black outline, clipped.
  TLuBitmap bb(320, 200, lu24RGB);
  bb.Fill(255, static_cast<double>(0x404040));
  TLuLayerFrames frames;
  frames.Frames.push_back({1, TLuClientRect{10, 20, 100, 50}, {{10, 20}, {318, 198}, {-100, 5000}}});
  LuDrawLayerFrames(bb, frames);
  auto px = [&](int x, int y) { return bb.GetPixelRGB(x, y); };
  EXPECT_EQ(px(40, 20).r, 0xBF);  // x + y even: inverted
  EXPECT_EQ(px(41, 20).r, 0x40);
  EXPECT_EQ(px(109, 69).r, 0xBF);  // the far corner
  EXPECT_EQ(px(108, 69).r, 0x40);
  EXPECT_EQ(px(60, 40).r, 0x40);  // inside untouched
  EXPECT_EQ(px(10, 20).r, 255);   // grip fill RGB(255, 245, 157)
  EXPECT_EQ(px(10, 20).g, 245);
  EXPECT_EQ(px(10, 20).b, 157);
  EXPECT_EQ(px(5, 15).r, 0);  // grip outline
  EXPECT_EQ(px(14, 24).r, 0);
  EXPECT_EQ(px(15, 25).r, 0x40);
  EXPECT_EQ(px(319, 199).r, 255);  // a grip cut by the buffer's edge
}

TEST_F(LayerDragTest, ToolSetKeepsOneCreationToolAndEndsADrag)
{
  Build();
  drag.MouseDown(lumbLeft, lukLeft, 200, 130);
  ASSERT_TRUE(drag.Moving());
  drag.SetMouseInteractLayers(mlMoveLayers | mlCreateShapeLayers | mlCreateTextLayers);
  EXPECT_FALSE(drag.Moving());
  EXPECT_EQ(drag.MouseInteractLayers(), mlMoveLayers | mlCreateShapeLayers);
  drag.SetMouseInteractLayers(mlCreateShapeLayers | mlCreateLineLayers);
  EXPECT_EQ(drag.MouseInteractLayers(), mlCreateLineLayers);
  EXPECT_EQ(RectOf(), (Rect{100, 80, 200, 100}));
}

}  // namespace
