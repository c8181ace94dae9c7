// The selection tools driven by synthetic mouse sequences: combine modes, clicks, the lasso,
// the ellipse, moving, grips, auto-scroll, cursors and the mask's size.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "SelectionTestHost.h"
#include "view/LuSelectionController.h"

using namespace lumora;
using lumora::test::SelectionTestHost;

namespace {

class SelectionControllerTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    host.ctrl = &c;
    host.Show(300, 200);
    c.SetMouseInteractGeneral(miSelect);
    c.OnBeforeSelectionChange = [this](TLuObject* s) {
      EXPECT_EQ(s, &sender);
      ++before;
    };
    c.OnSelectionChanging = [this](TLuObject*) { ++changing; };
    c.OnSelectionChange = [this](TLuObject* s) {
      EXPECT_EQ(s, &sender);
      ++changes;
    };
  }

  // Press at the first point, move through the others, release at the last.
  void Drag(std::vector<TLuPoint> pts, TLuShiftState keys = 0)
  {
    c.MouseDown(lumbLeft, keys | lukLeft, pts[0].X, pts[0].Y);
    for (size_t i = 1; i < pts.size(); ++i) c.MouseMove(keys | lukLeft, pts[i].X, pts[i].Y);
    c.MouseUp(lumbLeft, keys, pts.back().X, pts.back().Y);
  }
  void Click(int x, int y, TLuShiftState keys = 0) { Drag({{x, y}}, keys); }
  int Px(int x, int y) const { return c.SelMask().GetPixel(x, y); }
  // Number of selected pixels in the mask.
  int Count() const
  {
    int n = 0;
    for (int y = 0; y < c.SelMask().Height(); ++y)
      for (int x = 0; x < c.SelMask().Width(); ++x) n += Px(x, y) != 0;
    return n;
  }

  TLuObject sender;
  SelectionTestHost host;
  TLuSelectionController c{host, &sender};
  int before = 0, changing = 0, changes = 0;
};

TEST_F(SelectionControllerTest, RectangleDragSelectsAndRaisesEachEventInTurn)
{
  Drag({{10, 20}, {30, 30}, {50, 60}});
  EXPECT_TRUE(c.HasSelection());
  EXPECT_TRUE(c.SelectionPolygons().IsAxisRectangle());
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{10, 20, 50, 60}));
  EXPECT_EQ(Count(), 40 * 40);
  EXPECT_EQ(Px(10, 20), 1);
  EXPECT_EQ(Px(49, 59), 1);
  EXPECT_EQ(Px(50, 59), 0);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(changing, 3);  // the press and both drag steps
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(c.Drawing());

  // Dragged up-left: normalised, and it replaces the first one.
  Drag({{250, 180}, {200, 150}});
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{200, 150, 250, 180}));
  EXPECT_EQ(Count(), 50 * 30);
}

TEST_F(SelectionControllerTest, RectangleWithoutWidthChangesNothing)
{
  Drag({{100, 100}, {150, 140}});
  const int selected = Count();
  const int changesBefore = changes;
  Drag({{10, 10}, {10, 30}, {10, 50}});
  EXPECT_TRUE(c.HasSelection());
  EXPECT_EQ(Count(), selected);
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{100, 100, 150, 140}));
  EXPECT_EQ(changes, changesBefore);
}

TEST_F(SelectionControllerTest, ShiftAddsAndCtrlSubtracts)
{
  Drag({{10, 10}, {40, 40}});
  // While the second rectangle is drawn, the first lives on in the mask only.
  c.MouseDown(lumbLeft, lukShift | lukLeft, 100, 100);
  c.MouseMove(lukShift | lukLeft, 120, 130);
  c.MouseMove(lukShift | lukLeft, 140, 150);
  EXPECT_EQ(c.SelectionPolygons().PolygonCount(), 2);  // each step replaced the last one
  EXPECT_EQ(Px(20, 20), 1);
  c.MouseUp(lumbLeft, lukShift, 140, 150);
  EXPECT_EQ(Px(20, 20), 1);
  EXPECT_EQ(Px(139, 149), 1);
  EXPECT_EQ(Count(), 30 * 30 + 40 * 50);

  Drag({{30, 0}, {300, 200}}, lukCtrl);
  EXPECT_EQ(Px(20, 20), 1);
  EXPECT_EQ(Px(30, 20), 0);
  EXPECT_EQ(Px(120, 120), 0);
  EXPECT_EQ(Count(), 20 * 30);

  // Cutting away what is left ends the selection.
  Drag({{0, 0}, {100, 100}}, lukCtrl);
  EXPECT_FALSE(c.HasSelection());
  EXPECT_TRUE(c.SelectionPolygons().IsEmpty());
}

TEST_F(SelectionControllerTest, ClickClearsUnlessOneClickDeselectIsOff)
{
  Drag({{10, 10}, {40, 40}});
  c.SetSelectionOptions(LuDefaultSelectionOptions | lusoDisableOneClickDeselect);
  const int n = changes;
  Click(200, 150);
  EXPECT_TRUE(c.HasSelection());
  EXPECT_EQ(Count(), 900);
  EXPECT_EQ(changes, n);

  c.SetSelectionOptions(LuDefaultSelectionOptions);
  Click(200, 150);
  EXPECT_FALSE(c.HasSelection());
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(changes, n + 1);
  EXPECT_TRUE(c.BuildOutline().IsEmpty());
}

TEST_F(SelectionControllerTest, LassoClickClearsButALoopBackToTheStartIsKept)
{
  c.SetMouseInteractGeneral(miSelectLasso);
  Drag({{10, 10}, {60, 10}, {60, 60}, {10, 60}});
  EXPECT_TRUE(c.HasSelection());
  EXPECT_EQ(Px(30, 30), 1);

  Click(100, 100);
  EXPECT_FALSE(c.HasSelection());
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(changes, 2);

  // Released on the very pixel it started from after going round: still a lasso.
  Drag({{10, 10}, {60, 10}, {60, 60}, {10, 60}, {10, 10}});
  EXPECT_TRUE(c.HasSelection());
  EXPECT_EQ(Px(30, 30), 1);
}

TEST_F(SelectionControllerTest, ClearSelectionDuringALassoDragEndsIt)
{
  c.SetMouseInteractGeneral(miSelectLasso);
  c.MouseDown(lumbLeft, lukLeft, 10, 10);
  c.MouseMove(lukLeft, 50, 10);
  c.ClearSelection();
  EXPECT_FALSE(c.Drawing());
  c.MouseMove(lukLeft, 50, 50);
  c.MouseUp(lumbLeft, 0, 10, 50);
  EXPECT_FALSE(c.HasSelection());
  EXPECT_TRUE(c.SelectionPolygons().IsEmpty());
  EXPECT_EQ(Count(), 0);
}

TEST_F(SelectionControllerTest, ALostReleaseEndsTheDragWhereTheButtonWasSeenUp)
{
  c.MouseDown(lumbLeft, lukLeft, 10, 10);
  c.MouseMove(lukLeft, 50, 50);
  c.MouseMove(0, 60, 60);  // the button is up, no release came
  EXPECT_FALSE(c.Drawing());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Count(), 40 * 40);
  c.MouseMove(0, 80, 80);
  EXPECT_EQ(Count(), 40 * 40);
}

TEST_F(SelectionControllerTest, EllipseFromCentreAndRadii)
{
  c.SetMouseInteractGeneral(miSelectCircle);
  Drag({{100, 100}, {130, 110}});
  const auto& pts = c.SelectionPolygons().Points();
  ASSERT_EQ(pts.size(), 62u);  // max(50, trunc(10 * 2 pi))
  for (size_t i = 0; i < pts.size(); ++i) {
    const double a = 2 * std::numbers::pi * i / 62;
    EXPECT_EQ(pts[i].X, std::nearbyint(std::cos(a) * 30 + 100));
    EXPECT_EQ(pts[i].Y, std::nearbyint(std::sin(a) * 10 + 100));
  }
  EXPECT_EQ(c.SelectionPolygons().ShapeKind(), LuShapeEllipse);
  EXPECT_EQ(Px(100, 100), 1);
  EXPECT_EQ(Px(100, 115), 0);
  EXPECT_EQ(changes, 1);

  // At 200 % the client radii are halved into bitmap pixels.
  host.L().ApplyZoom(200);
  host.UpdateView();
  host.L().SetScroll(0, 0);
  c.SelectEllipse(100, 100, 40, 40);  // client base: centre and radii in client pixels
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{30, 30, 70, 70}));

  // A click clears, without an event.
  const int n = changes;
  Click(20, 20);
  EXPECT_FALSE(c.HasSelection());
  EXPECT_EQ(changes, n);
}

TEST_F(SelectionControllerTest, MaskPutBackSurvivesShiftAdd)
{
  c.SelMask().Allocate(300, 200);
  for (int y = 150; y < 160; ++y)
    for (int x = 250; x < 260; ++x) c.SelMask().SetPixel(x, y, 1);
  c.SelectionFromMask();
  EXPECT_TRUE(c.HasSelection());
  EXPECT_FALSE(c.BuildOutline().Pixels1.empty());

  Drag({{10, 10}, {20, 20}}, lukShift);
  EXPECT_EQ(Px(255, 155), 1);
  EXPECT_EQ(Px(15, 15), 1);
  // The rectangle alone does not describe the selection: no grips, and moving it moves all.
  EXPECT_FALSE(c.GripsShown());
  Drag({{15, 15}, {25, 18}});
  EXPECT_EQ(Px(265, 158), 1);
  EXPECT_EQ(Px(25, 18), 1);
  EXPECT_EQ(Count(), 200);

  c.SelMask().Clear();
  c.SelectionFromMask();
  EXPECT_FALSE(c.HasSelection());
  EXPECT_TRUE(c.BuildOutline().IsEmpty());
}

TEST_F(SelectionControllerTest, GripsResizeARectangleAndSwapWhenItTurnsInsideOut)
{
  Drag({{50, 50}, {100, 90}});
  ASSERT_TRUE(c.GripsShown());
  EXPECT_EQ(c.GripAt(104, 86), 3);  // within 5 of a vertex
  EXPECT_EQ(c.GripAt(101, 70), 6);  // within 3 of the right edge
  EXPECT_EQ(c.GripAt(75, 47), 7);
  EXPECT_EQ(c.GripAt(75, 70), 0);
  c.MouseMove(0, 101, 70);
  EXPECT_EQ(host.cursor, LuCursorSizeWE);

  // The right edge dragged past the left one becomes the left edge.
  c.MouseDown(lumbLeft, lukLeft, 101, 70);
  c.MouseMove(lukLeft, 120, 70);
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{50, 50, 120, 90}));
  c.MouseMove(lukLeft, 30, 70);
  EXPECT_EQ(c.Grip(), 5);
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{30, 50, 50, 90}));
  c.MouseMove(lukLeft, 20, 70);
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{20, 50, 50, 90}));
  c.MouseUp(lumbLeft, 0, 20, 70);
  EXPECT_TRUE(c.SelectionPolygons().IsAxisRectangle());
  EXPECT_EQ(Count(), 30 * 40);
  EXPECT_EQ(Px(20, 50), 1);
  EXPECT_EQ(Px(60, 60), 0);

  // A corner grip dragged beyond the image is clamped to it.
  Drag({{50, 90}, {500, 500}});
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{20, 50, 300, 200}));
}

TEST_F(SelectionControllerTest, DragInsideMovesTheSelectionAndStopsAtTheBorder)
{
  c.SetMouseInteractGeneral(miSelectLasso);
  Drag({{10, 10}, {40, 10}, {40, 40}, {10, 40}});
  const int n = Count();
  c.MouseMove(0, 20, 20);
  EXPECT_EQ(host.cursor, LuCursorMove);
  Drag({{20, 20}, {120, 70}});
  EXPECT_EQ(Count(), n);
  EXPECT_EQ(Px(115, 65), 1);
  EXPECT_EQ(Px(15, 15), 0);
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{110, 60, 140, 90}));

  // Pushed against the left edge: the move stops there.
  Drag({{120, 70}, {0, 70}});
  EXPECT_EQ(c.SelectionPolygons().Box().Left, 0);
  EXPECT_EQ(Count(), n);
}

TEST_F(SelectionControllerTest, DraggingOutsideScrollsAndKeepsThePressPixel)
{
  host.Show(1000, 800);
  Drag({{100, 100}, {200, 150}});  // a first selection, so the next press replaces it
  const TLuClientRect shown = host.ImageClientRect();
  const int outside = shown.X + shown.Width - 1 + 11;  // 11 pixels right of the shown image
  c.MouseDown(lumbLeft, lukLeft, 50, 50);
  c.MouseMove(lukLeft, outside, 100);
  EXPECT_TRUE(c.AutoScrolling());
  EXPECT_TRUE(host.autoScrollTimer);
  const int scrolled = host.ScrollX();
  EXPECT_EQ(scrolled, 11);
  c.AutoScrollTick();
  EXPECT_EQ(host.ScrollX(), 22);
  c.MouseMove(lukLeft, 300, 100);  // back inside
  EXPECT_FALSE(c.AutoScrolling());
  EXPECT_FALSE(host.autoScrollTimer);
  c.MouseUp(lumbLeft, 0, 300, 100);
  // The rectangle starts on the bitmap pixel pressed, whatever the view scrolled.
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{50, 50, 322, 100}));
}

TEST_F(SelectionControllerTest, CursorFollowsKeysAndTheSelection)
{
  c.MouseMove(0, 200, 100);
  EXPECT_EQ(host.cursor, LuCursorDefault);
  c.KeyStateChanged(lukShift);
  EXPECT_EQ(host.cursor, LuCursorAdd);
  c.KeyStateChanged(lukCtrl);
  EXPECT_EQ(host.cursor, LuCursorSubtract);
  c.KeyStateChanged(0);
  EXPECT_EQ(host.cursor, LuCursorDefault);
  c.SetShiftAdds(false);
  c.KeyStateChanged(lukShift);
  EXPECT_EQ(host.cursor, LuCursorDefault);
}

TEST_F(SelectionControllerTest, ChangingToolsKeepsTheSelectionAndDropsExclusiveItems)
{
  Drag({{10, 10}, {40, 40}});
  c.SetMouseInteractGeneral(miSelect | miSelectLasso | miScroll);
  EXPECT_EQ(c.MouseInteractGeneral(), miSelectLasso | miScroll);
  EXPECT_TRUE(c.HasSelection());
  EXPECT_EQ(Count(), 900);
  c.WandSampleSize = 9;
  c.SetMouseInteractGeneral(miSelectMagicWand);
  EXPECT_EQ(c.ZoneCursorSize(), 9);
}

TEST_F(SelectionControllerTest, MaskFollowsTheImageSize)
{
  Drag({{10, 10}, {40, 40}});
  host.width = 100;
  host.height = 50;
  host.UpdateView();
  EXPECT_EQ(c.SelMask().Width(), 100);
  EXPECT_EQ(c.SelMask().Height(), 50);
  EXPECT_EQ(Px(20, 20), 1);  // resized keeping its content

  c.ClearSelection();
  c.SelMask().SetPixel(1, 1, 1);  // stray pixel without a selection
  host.width = 60;
  host.UpdateView();
  EXPECT_EQ(c.SelMask().Width(), 60);
  EXPECT_TRUE(c.SelMask().IsEmpty());
  EXPECT_EQ(Px(1, 1), 0);

  // A mask of another size put back keeps its content at the image's size.
  c.SelMask().Allocate(20, 20);
  c.SelMask().SetPixel(5, 5, 1);
  c.SelectionFromMask();
  EXPECT_EQ(c.SelMask().Width(), 60);
  EXPECT_TRUE(c.HasSelection());
  EXPECT_EQ(Px(5, 5), 1);
}

}  // namespace

namespace {

// With Alt the rectangle is a square on the side the pointer went to, in every direction.
TEST_F(SelectionControllerTest, AltSquareFollowsThePointerInEveryDirection)
{
  struct Case {
    TLuPoint To;
    TLuIntRect Box;
  };
  const Case cases[] = {
      {{140, 130}, {100, 100, 140, 140}},  // down-right
      {{140, 70}, {100, 60, 140, 100}},    // up-right
      {{60, 130}, {60, 100, 100, 140}},    // down-left
      {{60, 70}, {60, 60, 100, 100}},      // up-left
  };
  for (const Case& k : cases) {
    c.ClearSelection();  // the press point would hit the last square's grip
    Drag({{100, 100}, k.To}, lukAlt);
    EXPECT_EQ(c.SelectionPolygons().Box(), k.Box) << k.To.X << "," << k.To.Y;
  }
}

TEST_F(SelectionControllerTest, SelectionAspectValues)
{
  // 0: a click places the default 100 x 100 rectangle centred on it (cut by the image's edge,
  // since the selection is sizeable).
  c.SetSelectionAspect(0);
  Click(120, 90);
  EXPECT_TRUE(c.HasSelection());
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{70, 40, 170, 140}));
  EXPECT_EQ(Count(), 100 * 100);
  EXPECT_EQ(changes, 1);
  Click(10, 190);
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{0, 140, 60, 200}));
  Drag({{10, 10}, {30, 40}});  // a drag is drawn as usual
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{10, 10, 30, 40}));

  // -2: the default size is a minimum, grown on the side the pointer went to.
  c.SetSelectionAspect(-2);
  Drag({{150, 120}, {160, 250}});
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{150, 120, 250, 200}));
  Drag({{280, 150}, {270, 20}});
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{180, 20, 280, 150}));
  Click(50, 50);  // a click still deselects
  EXPECT_FALSE(c.HasSelection());

  // Positive: width / height fixed while drawing.
  c.SetSelectionAspect(2);
  Drag({{20, 20}, {120, 30}});
  EXPECT_EQ(c.SelectionPolygons().Box(), (TLuIntRect{20, 20, 120, 70}));
}

TEST_F(SelectionControllerTest, ASelectionCutAwayOrNeverDrawnIsNoSelection)
{
  // The image shrinks below the selection: nothing of it is left.
  Drag({{150, 120}, {200, 180}});
  ASSERT_TRUE(c.HasSelection());
  host.width = 100;
  host.height = 100;
  host.UpdateView();
  EXPECT_FALSE(c.HasSelection());
  EXPECT_TRUE(c.SelMask().IsEmpty());

  // A lasso press that never moved, ended by a tool change, leaves no selection behind.
  c.SetMouseInteractGeneral(miSelectLasso);
  c.MouseDown(lumbLeft, lukLeft, 30, 30);
  c.SetMouseInteractGeneral(miSelect);
  EXPECT_FALSE(c.HasSelection());
}

}  // namespace

namespace {

// A wand region that happens to be a rectangle has no grips while the wand is active: a click
// on its corner runs the wand again.
TEST_F(SelectionControllerTest, WandClickOnARectangularWandRegionRunsTheWand)
{
  int wandClicks = 0;
  c.OnWandSelect = [&](int, int, TLuSelCombine) { ++wandClicks; };
  c.SetMouseInteractGeneral(miSelectMagicWand);
  // What the wand leaves for a rectangular region: a free-form polygon on the box's corners.
  TLuVectorizedSelection& p = c.SelectionPolygons();
  p.AddBreak(1);
  for (const TLuPoint q : {TLuPoint{50, 40}, {120, 40}, {120, 90}, {50, 90}}) p.AddPoint(q.X, q.Y);
  p.SetShapeKind(LuShapeFree);
  c.RenderSelection();
  c.SelectionEdited(false);
  ASSERT_TRUE(c.HasSelection());
  ASSERT_TRUE(p.IsAxisRectangle());
  EXPECT_EQ(c.GripAt(48, 38), 0);
  Click(48, 38);  // just outside the corner, within a grip's reach
  EXPECT_EQ(wandClicks, 1);
  EXPECT_EQ(c.Grip(), 0);

  // A rectangle drawn with the rectangle tool keeps its grips.
  c.SetMouseInteractGeneral(miSelect);
  Drag({{20, 20}, {60, 60}});
  c.SetMouseInteractGeneral(miSelectMagicWand);
  EXPECT_NE(c.GripAt(20, 20), 0);
}

}  // namespace
