// The view's scene without a window: the content its layers give the fit, each layer's place
// and filter, and the back buffer composed from fill, checkerboard, layers and overlay.
#include <gtest/gtest.h>

#include <cstring>

#include "layers/LuLayerList.h"
#include "layers/LuRowRender.h"
#include "view/LuViewLayout.h"
#include "view/LuViewScene.h"

using namespace lumora;

namespace {

constexpr TRGB kRed{0, 0, 255}, kBlue{255, 0, 0}, kGreen{0, 255, 0};

TRGB At(const TLuBitmap& b, int x, int y)
{
  const uint8_t* p = b.Scanline(y) + 3 * x;
  return TRGB{p[0], p[1], p[2]};
}

// A 40 x 30 red background shown centred in a 100 x 80 client area: at 100 % its client
// rectangle is (30, 25) to (70, 55).
class ViewSceneTest : public ::testing::Test {
protected:
  void Show(int w = 40, int h = 30, double zoom = 100)
  {
    TLuBitmap* bg = layers.BackgroundImageLayer()->Bitmap();
    bg->Allocate(w, h, lu24RGB);
    LuFillRect24(*bg, 0, 0, w, h, kRed);
    Relayout(zoom);
  }
  void Relayout(double zoom = 100)
  {
    layout.SetControlSize(controlW, controlH);
    layout.SetContent(LuLayersContent(layers, false));
    layout.ApplyZoom(zoom);
    layout.Update();
  }

  int controlW = 102, controlH = 82;
  TLuLayerList layers;
  TLuViewLayout layout;
  TLuBackBuffer bb;
};

TEST_F(ViewSceneTest, ContentCoversTheLayersExceptWhereTheyAreCropped)
{
  struct Case {
    const char* name;
    int x, y, w, h;
    bool layerCropped, allCropped;
    TLuViewContent want;
  };
  const Case cases[] = {
      {"inside", 50, 50, 100, 100, false, false, {0, 0, 300, 200, 300, 200, 0, 0, 300, 200}},
      {"past the far corner", 250, 150, 100, 100, false, false, {0, 0, 300, 200, 350, 250, 0, 0, 350, 250}},
      {"before the origin", -50, -20, 100, 100, false, false, {0, 0, 300, 200, 350, 220, -50, -20, 300, 200}},
      {"cropped layer", -50, -20, 100, 100, true, false, {0, 0, 300, 200, 300, 200, 0, 0, 300, 200}},
      {"all layers cropped", -50, -20, 100, 100, false, true, {0, 0, 300, 200, 300, 200, 0, 0, 300, 200}},
      // A cropped layer wholly outside the background does not count at all.
      {"cropped outside", 400, 300, 10, 10, true, false, {0, 0, 300, 200, 300, 200, 0, 0, 300, 200}},
      {"outside", 400, 300, 10, 10, false, false, {0, 0, 300, 200, 410, 310, 0, 0, 410, 310}},
  };
  for (const Case& c : cases) {
    TLuLayerList list;
    list.BackgroundImageLayer()->Bitmap()->Allocate(300, 200, lu24RGB);
    TLuBitmap b(8, 8, lu24RGB);
    list.GetLayer(list.AddImageLayer(b, c.x, c.y, c.w, c.h))->SetCropped(c.layerCropped);
    EXPECT_EQ(LuLayersContent(list, c.allCropped), c.want) << c.name;
  }
  // A background without an image lays out to nothing, whatever lies above it.
  TLuLayerList empty;
  TLuBitmap b(8, 8, lu24RGB);
  empty.AddImageLayer(b, 10, 10, 0, 0);
  EXPECT_EQ(LuLayersContent(empty, false), TLuViewContent{});
}

TEST_F(ViewSceneTest, LayersArePlacedThroughTheLayoutWithTheirFilter)
{
  Show();
  layout.SetZoomFilter(rfFastLinear);
  TLuBitmap b(10, 10, lu24RGB);
  auto* own = layers.GetLayer(layers.AddImageLayer(b, 10, 5, 0, 0));
  auto* stretched = layers.GetLayer(layers.AddImageLayer(b, 0, 0, 20, 10));
  auto* ownFilter = static_cast<TLuImageLayer*>(layers.GetLayer(layers.AddImageLayer(b, 0, 0, 20, 10)));
  ownFilter->SetResampleFilter(rfNearest);
  ownFilter->SetUseResampleFilter(true);

  TLuLayerDrawParams p;
  ASSERT_TRUE(LuPlaceLayer(layout, *own, p));
  EXPECT_EQ(p.DestRect.X, 40);
  EXPECT_EQ(p.DestRect.Y, 30);
  EXPECT_EQ(p.DestRect.Width, 10);
  // At its own size at 100 % a layer is copied; drawn at another size it is filtered, by its
  // own filter when it has one.
  EXPECT_EQ(p.Filter, rfNone);
  ASSERT_TRUE(LuPlaceLayer(layout, *stretched, p));
  EXPECT_EQ(p.Filter, rfFastLinear);
  ASSERT_TRUE(LuPlaceLayer(layout, *ownFilter, p));
  EXPECT_EQ(p.Filter, rfNearest);
  Relayout(200);
  ASSERT_TRUE(LuPlaceLayer(layout, *own, p));
  EXPECT_EQ(p.Filter, rfFastLinear);
  EXPECT_EQ(p.DestRect.Width, 20);
}

TEST_F(ViewSceneTest, ComposesFillCheckerboardLayersAndOverlayInOrder)
{
  Show();
  // The background's left half is transparent, its right half opaque.
  TLuBitmap* alpha = layers.BackgroundImageLayer()->Bitmap()->AlphaChannel();
  for (int y = 0; y < 30; ++y) {
    std::memset(alpha->Scanline(y), 0, 20);
    std::memset(alpha->Scanline(y) + 20, 255, 20);
  }
  alpha->SetFull(false);
  // A blue layer over the opaque half, and an overlay pixel over the layer.
  TLuBitmap blue(10, 10, lu24RGB);
  LuFillRect24(blue, 0, 0, 10, 10, kBlue);
  layers.AddImageLayer(blue, 30, 0, 0, 0);
  bb.OnDrawOverlay = [](TLuBitmap& b) { LuFillRect24(b, 65, 27, 66, 28, kGreen); };

  const TRGB inner{1, 2, 3}, outer{200, 200, 200};
  ASSERT_TRUE(bb.Compose(layout, layers, TLuBackgroundFill{inner, outer, false}));
  const TLuBitmap& out = bb.Bitmap();
  ASSERT_EQ(out.Width(), 100);
  ASSERT_EQ(out.Height(), 80);
  EXPECT_EQ(At(out, 0, 0), outer);
  EXPECT_EQ(At(out, 29, 30), outer);
  EXPECT_EQ(At(out, 35, 30), inner);  // under the transparent half
  EXPECT_EQ(At(out, 55, 30), kRed);
  EXPECT_EQ(At(out, 62, 30), kBlue);   // the layer above the background
  EXPECT_EQ(At(out, 65, 27), kGreen);  // the overlay above the layer
  EXPECT_EQ(At(out, 69, 54), kRed);
  EXPECT_EQ(At(out, 70, 54), outer);

  // The board's cells are counted from the image's corner and show only under its transparency.
  layout.SetBackBufferDirty(true);
  ASSERT_TRUE(bb.Compose(layout, layers, TLuBackgroundFill{inner, outer, true}));
  EXPECT_EQ(At(out, 30, 25), LuCheckerLight);
  EXPECT_EQ(At(out, 37, 32), LuCheckerLight);
  EXPECT_EQ(At(out, 38, 25), LuCheckerDark);
  EXPECT_EQ(At(out, 30, 33), LuCheckerDark);
  EXPECT_EQ(At(out, 38, 33), LuCheckerLight);
  EXPECT_EQ(At(out, 55, 30), kRed);
  EXPECT_EQ(At(out, 29, 25), outer);
}

TEST_F(ViewSceneTest, ComposesOnlyWhenAskedAndFollowsTheClientSize)
{
  Show();
  TLuBitmap b(10, 10, lu24RGB);
  layers.AddImageLayer(b, 0, 0, 0, 0);
  int composed = 0, overlays = 0;
  bb.OnComposed = [&] { ++composed; };
  bb.OnDrawOverlay = [&](TLuBitmap&) { ++overlays; };
  const TLuBackgroundFill fill{kGreen, kGreen, false};

  EXPECT_TRUE(bb.Compose(layout, layers, fill));
  EXPECT_FALSE(layout.BackBufferDirty());
  EXPECT_FALSE(layers.RecomposeNeeded());
  EXPECT_TRUE(bb.RowsContiguous());
  EXPECT_FALSE(bb.Compose(layout, layers, fill));
  layers.GetLayer(1)->SetPosX(5);  // a layer changed
  EXPECT_TRUE(bb.Compose(layout, layers, fill));
  layout.SetBackBufferDirty(true);  // the layout changed
  EXPECT_TRUE(bb.Compose(layout, layers, fill));
  EXPECT_EQ(composed, 3);
  EXPECT_EQ(overlays, 3);

  // A new client size is a new buffer, composed at once.
  controlW = 62;
  Relayout();
  layout.SetBackBufferDirty(false);
  EXPECT_TRUE(bb.Compose(layout, layers, fill));
  EXPECT_EQ(bb.Bitmap().Width(), 60);
  // No client area: the buffer is freed; the composition is still reported, with nothing drawn.
  controlW = controlH = 2;
  Relayout();
  layout.SetBackBufferDirty(false);
  EXPECT_TRUE(bb.Compose(layout, layers, fill));
  EXPECT_TRUE(bb.Bitmap().IsEmpty());
  EXPECT_FALSE(bb.RowsContiguous());
  EXPECT_EQ(composed, 5);
  EXPECT_EQ(overlays, 4);
}

}  // namespace
