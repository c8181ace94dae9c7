// Where the view's mouse goes (layer tools or selection tools) and the wand's zone cursor,
// driven with synthetic input on real layer and selection models without a window.
#include <gtest/gtest.h>

#include <tuple>

#include "SelectionTestHost.h"
#include "layers/LuLayerList.h"
#include "view/LuLayerDrag.h"
#include "view/LuSelectionController.h"
#include "view/LuViewPointer.h"

using namespace lumora;
using lumora::test::SelectionTestHost;

namespace {

class DragHost : public TLuLayerDragHost {
public:
  DragHost(TLuLayerList& layers, TLuViewLayout& layout) : fLayers(layers), fLayout(layout) {}
  TLuLayerList& Layers() override { return fLayers; }
  const TLuViewLayout& Layout() const override { return fLayout; }
  void UpdateView() override {}
  void RepaintView() override {}

private:
  TLuLayerList& fLayers;
  TLuViewLayout& fLayout;
};

// The zone cursor as (x, y, width, height), for comparison and messages.
std::tuple<int, int, int, int> Box(const TLuClientRect& r) { return {r.X, r.Y, r.Width, r.Height}; }

// A 300 x 200 background at 100 % with client and bitmap pixels coinciding, and a 100 x 50
// image layer at (100, 80).
class ViewPointerTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    selHost.ctrl = &sel;
    selHost.Show(300, 200);
    layers.BackgroundImageLayer()->Bitmap()->Allocate(300, 200, lu24RGB);
    TLuBitmap b(100, 50, lu24RGB);
    layers.AddImageLayer(b, 100, 80, 0, 0);
  }
  // Press at the first point, move to the second, release there.
  void Drag(int x1, int y1, int x2, int y2)
  {
    pointer.MouseDown(lumbLeft, lukLeft, x1, y1);
    pointer.MouseMove(lukLeft, x2, y2);
    pointer.MouseUp(lumbLeft, 0, x2, y2);
  }
  int Selected() const
  {
    int n = 0;
    for (int y = 0; y < sel.SelMask().Height(); ++y)
      for (int x = 0; x < sel.SelMask().Width(); ++x) n += sel.SelMask().GetPixel(x, y) != 0;
    return n;
  }

  SelectionTestHost selHost;
  TLuLayerList layers;
  DragHost dragHost{layers, selHost.L()};
  TLuObject sender;
  TLuSelectionController sel{selHost, &sender};
  TLuLayerDrag drag{dragHost, &sender};
  TLuViewPointer pointer{drag, sel};
};

TEST_F(ViewPointerTest, LayerToolsTakeTheMouseOnlyWithoutASelectionTool)
{
  struct Case {
    const char* name;
    TLuMouseInteractLayers layerTools;
    TLuMouseInteract selectionTool;
    bool layersTake;
  };
  const Case cases[] = {
      {"layer tools alone", mlMoveLayers, 0, true},
      {"both: the selection tool wins", mlMoveLayers, miSelect, false},
      {"selection tool alone", 0, miSelect, false},
      {"a creation tool is no drag tool", mlCreateTextLayers, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pointer.SetLayerTools(c.layerTools);
    sel.SetMouseInteractGeneral(c.selectionTool);
    sel.ClearSelection();
    layers.GetLayer(1)->SetPosX(100);
    layers.GetLayer(1)->SetPosY(80);
    pointer.ViewCursor = [] { return LuCursorCross; };
    sel.SetToolCursor(LuCursorDefault);

    EXPECT_EQ(pointer.LayerToolsTakeMouse(), c.layersTake);
    Drag(120, 90, 150, 110);
    const bool moved = layers.GetLayer(1)->PosX() == 130 && layers.GetLayer(1)->PosY() == 100;
    EXPECT_EQ(moved, c.layersTake);
    EXPECT_EQ(sel.HasSelection(), c.selectionTool != 0);
    // The selection tools take the view's cursor before their input.
    EXPECT_EQ(sel.ToolCursor(), c.layersTake ? LuCursorDefault : LuCursorCross);
  }
}

TEST_F(ViewPointerTest, ALayerDragKeepsTheMouseUntilItEnds)
{
  pointer.SetLayerTools(mlMoveLayers);
  pointer.MouseDown(lumbLeft, lukLeft, 120, 90);
  pointer.MouseMove(lukLeft, 130, 90);
  ASSERT_TRUE(drag.Moving());
  sel.SetMouseInteractGeneral(miSelect);  // chosen while the layer is being dragged
  EXPECT_TRUE(pointer.LayerToolsTakeMouse());
  pointer.MouseMove(lukLeft, 150, 110);
  pointer.MouseUp(lumbLeft, 0, 150, 110);
  EXPECT_EQ(layers.GetLayer(1)->PosX(), 130);
  EXPECT_EQ(layers.GetLayer(1)->PosY(), 100);
  EXPECT_FALSE(sel.HasSelection());
  EXPECT_FALSE(pointer.LayerToolsTakeMouse());
}

TEST_F(ViewPointerTest, SwitchingLayerToolsEndsTheShapeBeingDrawn)
{
  sel.SetMouseInteractGeneral(miSelect);
  pointer.MouseDown(lumbLeft, lukLeft, 10, 10);
  pointer.MouseMove(lukLeft, 60, 40);
  pointer.SetLayerTools(mlMoveLayers);
  ASSERT_TRUE(sel.HasSelection());
  const int kept = Selected();
  EXPECT_GT(kept, 0);
  // The rest of that drag no longer reshapes it.
  pointer.MouseMove(lukLeft, 200, 150);
  pointer.MouseUp(lumbLeft, 0, 200, 150);
  EXPECT_EQ(Selected(), kept);
  EXPECT_EQ(drag.MouseInteractLayers(), mlMoveLayers);
}

TEST_F(ViewPointerTest, ZoneCursorFollowsTheMouseForTheSampledWand)
{
  sel.SetMouseInteractGeneral(miSelectMagicWand);
  sel.WandSampleSize = 5;
  EXPECT_EQ(pointer.ZoneCursor(100).Width, 0);  // the mouse has not come in yet
  EXPECT_TRUE(pointer.MouseMove(0, 50, 60));
  EXPECT_EQ(Box(pointer.ZoneCursor(100)), std::make_tuple(48, 58, 5, 5));
  EXPECT_EQ(Box(pointer.ZoneCursor(300)), std::make_tuple(43, 53, 15, 15));
  EXPECT_EQ(Box(pointer.ZoneCursor(10)), std::make_tuple(49, 59, 2, 2));  // never below 2 pixels
  // Without a sampled wand there is no zone and nothing to repaint for it.
  sel.WandSampleSize = 1;
  EXPECT_FALSE(pointer.MouseMove(0, 51, 60));
  EXPECT_EQ(pointer.ZoneCursor(100).Width, 0);
  // Leaving hides it.
  sel.WandSampleSize = 5;
  EXPECT_TRUE(pointer.MouseMove(0, 50, 60));
  EXPECT_TRUE(pointer.MouseLeft());
  EXPECT_EQ(pointer.ZoneCursor(100).Width, 0);
  EXPECT_FALSE(pointer.MouseLeft());
}

}  // namespace
