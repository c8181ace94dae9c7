// The selection outline as data: the dash pattern and its phase, clipping, the mask's outline
// in diagonal bands, grips, the animation and the timer's adaptation.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "SelectionTestHost.h"
#include "view/LuSelectionController.h"
#include "view/LuSelectionOutline.h"

using namespace lumora;
using lumora::test::SelectionTestHost;

namespace {

// Colour digits of the pixels of an outline in plotting order along a horizontal line.
std::string Colours(const TLuSelectionOutline& o, int count)
{
  std::string s(static_cast<size_t>(count), '.');
  for (auto p : o.Pixels1) s[p.X] = '1';
  for (auto p : o.Pixels2) s[p.X] = '2';
  return s;
}

using PointSet = std::set<std::pair<int, int>>;
PointSet Set(const std::vector<TLuPoint>& v)
{
  PointSet s;
  for (auto p : v) s.insert({p.X, p.Y});
  return s;
}

TEST(SelectionOutlineTest, DashPatternIsFourPlusFourFromThePhase)
{
  const struct {
    int phase;
    const char* expected;
  } cases[] = {
      {0, "1111222211112222"},
      {3, "1222211112222111"},
      {7, "2111122221111222"},
      {9, "2111122221111222"},  // a counter above 7 restarts at 0 after one pixel
  };
  for (const auto& c : cases) {
    TLuSelectionOutline o;
    const TLuPoint line[] = {{0, 0}, {16, 0}};
    int counter = c.phase;
    LuDashPolyline(line, false, 100, 100, counter, o);
    EXPECT_EQ(Colours(o, 16), c.expected) << "phase " << c.phase;
  }
}

TEST(SelectionOutlineTest, ClippedLinesKeepThePatternAndCostOnlyWhatIsShown)
{
  TLuSelectionOutline full, clipped;
  const TLuPoint line[] = {{0, 2}, {30, 2}};
  int a = 0, b = 0;
  LuDashPolyline(line, false, 100, 100, a, full);
  const TLuPoint shifted[] = {{-10, 2}, {20, 2}};
  LuDashPolyline(shifted, false, 20, 20, b, clipped);
  EXPECT_EQ(a, b);  // the counter went on across the hidden pixels
  ASSERT_EQ(clipped.Pixels1.size() + clipped.Pixels2.size(), 20u);
  for (auto p : clipped.Pixels1) EXPECT_TRUE(Set(full.Pixels1).count({p.X + 10, p.Y})) << p.X;

  // A line millions of pixels long plots only the clip area's width.
  TLuSelectionOutline far;
  int c = 0;
  const TLuPoint huge[] = {{-2000000, 7}, {2000000, 9}};
  LuDashPolyline(huge, false, 50, 50, c, far);
  EXPECT_EQ(far.Pixels1.size() + far.Pixels2.size(), 50u);
}

TEST(SelectionOutlineTest, MaskOutlineIsTheBorderRingInDiagonalBands)
{
  TLuMask m;
  m.Allocate(20, 20);
  for (int y = 5; y < 10; ++y)
    for (int x = 5; x < 10; ++x) m.SetPixel(x, y, 1);
  auto same = [](int v) { return v; };
  for (int phase : {0, 4}) {
    TLuSelectionOutline o;
    LuMaskOutline(m, 30, 30, same, same, phase, o);
    const PointSet all = [&] {
      PointSet s = Set(o.Pixels1);
      for (auto p : o.Pixels2) s.insert({p.X, p.Y});
      return s;
    }();
    EXPECT_EQ(all.size(), 16u);  // the 5 x 5 square's outer ring
    EXPECT_FALSE(all.count({7, 7}));
    for (auto p : o.Pixels2) EXPECT_TRUE((p.X + p.Y + phase) & 4);
    for (auto p : o.Pixels1) EXPECT_FALSE((p.X + p.Y + phase) & 4);
  }

  // A selection reaching the image edge is outlined on its last pixels, not beyond.
  TLuMask whole;
  whole.Allocate(10, 10, true, -1);
  for (int y = 0; y < 10; ++y) whole.FillSpan(1, 0, y, 9);
  whole.SyncBoundingBox();
  TLuSelectionOutline o;
  LuMaskOutline(whole, 30, 30, same, same, 0, o);
  EXPECT_EQ(o.Pixels1.size() + o.Pixels2.size(), 36u);
}

class SelectionOutlineViewTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    host.ctrl = &c;
    host.Show(300, 200);
    c.SetMouseInteractGeneral(miSelect);
  }
  SelectionTestHost host;
  TLuSelectionController c{host};
};

TEST_F(SelectionOutlineViewTest, RectangleIsDashedOnItsInnerEdgeWhileDrawnThenGetsGrips)
{
  c.MouseDown(lumbLeft, lukLeft, 10, 10);
  c.MouseMove(lukLeft, 20, 18);
  TLuSelectionOutline o = c.BuildOutline();
  // (10, 10) - (19, 17): 2 * 9 + 2 * 7 pixels, half in each colour.
  EXPECT_EQ(o.Pixels1.size(), 16u);
  EXPECT_EQ(o.Pixels2.size(), 16u);
  for (const auto& v : {o.Pixels1, o.Pixels2})
    for (auto p : v) EXPECT_TRUE(p.X == 10 || p.X == 19 || p.Y == 10 || p.Y == 17) << p.X << "," << p.Y;
  EXPECT_TRUE(o.Grips.empty());  // no grips while drawing
  c.MouseUp(lumbLeft, 0, 20, 18);

  o = c.BuildOutline();  // now from the mask
  EXPECT_EQ(o.Pixels1.size() + o.Pixels2.size(), 32u);
  EXPECT_EQ(Set(o.Grips), (PointSet{{10, 10}, {20, 10}, {20, 18}, {10, 18}, {15, 10}, {20, 14}, {15, 18}, {10, 14}}));

  c.SetMouseInteractGeneral(miSelectCircle);
  c.SelectEllipse(100, 100, 30, 20);
  EXPECT_EQ(Set(c.BuildOutline().Grips), (PointSet{{100, 80}, {130, 100}, {100, 120}, {70, 100}}));
}

TEST_F(SelectionOutlineViewTest, ShiftDragShowsTheSelectionSoFarFromTheMask)
{
  c.MouseDown(lumbLeft, lukLeft, 10, 10);
  c.MouseMove(lukLeft, 30, 30);
  c.MouseUp(lumbLeft, 0, 30, 30);
  c.MouseDown(lumbLeft, lukShift | lukLeft, 100, 100);
  c.MouseMove(lukShift | lukLeft, 120, 120);
  const TLuSelectionOutline o = c.BuildOutline();
  PointSet all = Set(o.Pixels1);
  for (auto p : o.Pixels2) all.insert({p.X, p.Y});
  EXPECT_TRUE(all.count({10, 20}));    // first rectangle, from the mask
  EXPECT_TRUE(all.count({100, 110}));  // the one being drawn
  EXPECT_FALSE(all.count({20, 20}));
}

TEST_F(SelectionOutlineViewTest, TimerAnimatesAndAdaptsToTheDrawingTime)
{
  c.SelectRect(10, 10, 50, 50);
  EXPECT_TRUE(host.selectionTimer);
  EXPECT_EQ(host.timerInterval, LuSelectionTimerInterval);
  for (int i = 1; i <= 10; ++i) {
    c.TimerTick();
    EXPECT_EQ(c.SelectionPolygons().Phase, i % 10);
  }
  EXPECT_EQ(c.MaskPhase(), 10 % 8);

  host.paintCost = 100;  // drawing the mask's outline takes 100 ms
  c.BuildOutline();
  EXPECT_EQ(host.timerInterval, 500);
  host.paintCost = 20;
  c.BuildOutline();
  EXPECT_EQ(host.timerInterval, LuSelectionTimerInterval);

  // No animation while a shape is being drawn; no timer without a selection.
  c.MouseDown(lumbLeft, lukLeft, 100, 100);
  c.MouseMove(lukLeft, 120, 120);
  const int phase = c.SelectionPolygons().Phase;
  c.TimerTick();
  EXPECT_EQ(c.SelectionPolygons().Phase, phase);
  c.MouseUp(lumbLeft, 0, 120, 120);
  c.ClearSelection();
  EXPECT_FALSE(host.selectionTimer);
}

}  // namespace
