// The view's layout model: fit, zoom, scrolling, coordinate tables, the wheel and the filter
// choice, driven without a window.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "view/LuViewLayout.h"

using namespace lumora;

namespace {

// A 480 x 601 control with the default 1-pixel border, 16-pixel scroll bars.
class ViewLayoutTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    L.ContentProvider = [this] { return content; };
    L.OnViewChange = [this](int kind) { viewChanges.push_back(kind); };
    L.OnInvalidate = [this] { ++invalidations; };
    L.SetControlSize(480, 601);
  }
  // A new image of W x H replaces the old one.
  void Show(int w, int h)
  {
    content = TLuViewContent{0, 0, w, h, w, h};
    L.ImageReplaced();
    L.Update();
  }

  TLuViewLayout L;
  TLuViewContent content;
  std::vector<int> viewChanges;
  int invalidations = 0;
};

TEST_F(ViewLayoutTest, AutoShrinkFitsLargeImageAndCentresIt)
{
  L.SetAutoShrink(true);
  Show(4000, 3000);
  // min(478 * 100 / 4000, 599 * 100 / 3000)
  EXPECT_DOUBLE_EQ(L.HorzZoom(), 11.95);
  EXPECT_DOUBLE_EQ(L.VertZoom(), 11.95);
  EXPECT_EQ(L.ClientWidth(), 478);
  EXPECT_EQ(L.ClientHeight(), 599);
  EXPECT_EQ(L.ZoomedWidth(), 478);
  EXPECT_EQ(L.ZoomedHeight(), 358);
  EXPECT_EQ(L.ImageLeft(), 0);
  EXPECT_EQ(L.ImageTop(), (599 - 358) / 2);
  EXPECT_FALSE(L.HorzScrollBar().Visible);
  EXPECT_FALSE(L.VertScrollBar().Visible);
  // The whole image is shown: the last client column shows the last bitmap columns (it maps
  // to the first of them), the next one lies just past the image.
  EXPECT_EQ(L.ClientToBitmapX(0), 0);
  EXPECT_EQ(L.ClientToBitmapX(477), 3992);
  EXPECT_EQ(L.ClientToBitmapX(478), 4000);
}

TEST_F(ViewLayoutTest, AutoShrinkKeepsSmallImageAt100Centred)
{
  L.SetAutoShrink(true);
  Show(200, 100);
  EXPECT_EQ(L.HorzZoom(), 100);
  EXPECT_EQ(L.VertZoom(), 100);
  EXPECT_EQ(L.ImageLeft(), (478 - 200) / 2);
  EXPECT_EQ(L.ImageTop(), (599 - 100) / 2);
  EXPECT_FALSE(L.HorzScrollBar().Visible);
  EXPECT_FALSE(L.VertScrollBar().Visible);
  EXPECT_EQ(L.ClientWidth(), 478);
}

TEST_F(ViewLayoutTest, AutoStretchEnlargesSmallImage)
{
  L.SetAutoStretch(true);
  Show(200, 100);
  EXPECT_DOUBLE_EQ(L.HorzZoom(), 478 * 100.0 / 200);
  EXPECT_EQ(L.ZoomedWidth(), 478);
}

TEST_F(ViewLayoutTest, WheelZoomSuspendsFitUntilNewImageOrAutoShrink)
{
  L.SetAutoShrink(true);
  Show(4000, 3000);
  double seen = 0;
  L.OnZoomOut = [&](double& z) { seen = z; };
  L.MouseWheel(/*away*/ true, false, false, 0, 0);
  // 11.95 - max(round(11.95 * 8 / 100), 1)
  EXPECT_DOUBLE_EQ(seen, 10.95);
  EXPECT_DOUBLE_EQ(L.HorzZoom(), 10.95);
  EXPECT_TRUE(L.FitSuspended());
  ASSERT_FALSE(viewChanges.empty());
  EXPECT_EQ(viewChanges.back(), 1);

  L.Update();
  EXPECT_DOUBLE_EQ(L.HorzZoom(), 10.95);

  L.SetAutoShrink(true);
  L.Update();
  EXPECT_DOUBLE_EQ(L.HorzZoom(), 11.95);

  L.MouseWheel(false, false, false, 0, 0);
  EXPECT_DOUBLE_EQ(L.HorzZoom(), 12.95);
  Show(4000, 3000);
  EXPECT_DOUBLE_EQ(L.HorzZoom(), 11.95);
}

TEST_F(ViewLayoutTest, UserZoomSwitchesFitOffWithDisableAutoFitOption)
{
  L.SetDisplayOptions(ludoDisableAutoFitWhenZoom);
  L.SetAutoShrink(true);
  Show(4000, 3000);
  L.SetZoom(50);
  EXPECT_FALSE(L.AutoShrink());
  EXPECT_FALSE(L.FitSuspended());
  // Switching it on again acts at once with this option.
  L.SetAutoShrink(true);
  EXPECT_DOUBLE_EQ(L.HorzZoom(), 11.95);
}

TEST_F(ViewLayoutTest, FitModeAndFillFactor)
{
  // A 1000 x 3000 image: Zw = 478 * 100 / 1000 = 47.8, Zh = 599 * 100 / 3000.
  const double zw = 47.8, zh = 599.0 * 100 / 3000;
  struct Case {
    int mode;
    double fill, zoom;
  };
  const Case cases[] = {{0, 0, zh}, {1, 0, zw}, {2, 0, zh}, {0, 0.5, zh + (zw - zh) * 0.5}, {0, 1, zw}};
  L.SetAutoShrink(true);
  for (const auto& c : cases) {
    L.SetFitMode(c.mode);
    L.SetFillFactor(c.fill);
    Show(1000, 3000);
    EXPECT_NEAR(L.HorzZoom(), c.zoom, 1e-9) << "mode " << c.mode << " fill " << c.fill;
    EXPECT_DOUBLE_EQ(L.VertZoom(), L.HorzZoom());
  }
}

TEST_F(ViewLayoutTest, FitLimits)
{
  struct Case {
    int w, h;
    double zoom;
  };
  const Case cases[] = {
      {5'000'000, 2, 0.01},  // 478 * 100 / 5e6 is below the floor
      {1, 3000, 100},        // one pixel wide
      {3000, 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    L.SetAutoShrink(true);
    Show(c.w, c.h);
    EXPECT_DOUBLE_EQ(L.HorzZoom(), c.zoom);
  }
}

TEST_F(ViewLayoutTest, FitHonoursMarginAndBorder)
{
  L.SetAutoShrink(true);
  L.SetOuterMargin(10);
  L.SetCtl3D(true);  // 2-pixel edge
  Show(4000, 3000);
  EXPECT_DOUBLE_EQ(L.HorzZoom(), (480 - 2 * (2 + 10)) * 100.0 / 4000);
  EXPECT_EQ(L.AvailWidth(), 480 - 4 - 20);
  EXPECT_EQ(L.ImageLeft(), 10);
}

TEST_F(ViewLayoutTest, UpdateDoesNothingWhileLocked)
{
  L.SetAutoShrink(true);
  L.LockUpdate();
  Show(4000, 3000);
  EXPECT_EQ(L.HorzZoom(), 100);
  EXPECT_EQ(invalidations, 0);
  L.UnlockUpdate();
  L.Update();
  EXPECT_DOUBLE_EQ(L.HorzZoom(), 11.95);
  EXPECT_GT(invalidations, 0);
  EXPECT_TRUE(L.BackBufferDirty());
}

TEST_F(ViewLayoutTest, ClientToBitmapOutsideAndAtHalfZoom)
{
  Show(200, 100);
  EXPECT_EQ(L.ClientToBitmapX(L.ImageLeft() - 5), -5);
  L.SetZoom(50);
  const int left = L.ImageLeft();
  EXPECT_EQ(left, (478 - 100) / 2);
  EXPECT_EQ(L.ClientToBitmapX(left), 0);
  EXPECT_EQ(L.ClientToBitmapX(left + 1), 2);
  EXPECT_LT(L.ClientToBitmapX(left - 1), 0);
  EXPECT_EQ(L.BitmapToClientX(2), left + 1);
  EXPECT_EQ(L.ClientToBitmapY(L.ImageTop() + 10), 20);
}

// Round trips and monotonic mapping at several zooms, scrolled and not.
TEST_F(ViewLayoutTest, CoordinateRoundTrips)
{
  Show(1500, 1100);
  for (double zoom : {11.95, 33.33, 50.0, 99.0, 100.0, 101.0, 150.0, 333.0, 800.0}) {
    L.SetZoom(zoom);
    for (int scroll : {0, 1, 7, L.MaxScrollX() / 2, L.MaxScrollX()}) {
      SCOPED_TRACE(testing::Message() << "zoom " << zoom << " scroll " << scroll);
      L.SetScroll(scroll, scroll);
      const int left = L.ImageLeft();
      const int shown = L.AxisX().SrcScreen;
      EXPECT_LT(L.ClientToBitmapX(left - 1), L.ClientToBitmapX(left));
      int previous = L.ClientToBitmapX(left);
      for (int x = left; x < left + L.VisibleWidth(); ++x) {
        const int b = L.ClientToBitmapX(x);
        ASSERT_GE(b, previous) << "x " << x;
        ASSERT_LE(b, previous + (zoom < 100 ? 100.0 / zoom + 1 : 1)) << "x " << x;
        ASSERT_GE(b, 0);
        ASSERT_LT(b, x < left + shown ? 1500 : 1501);
        previous = b;
        // (At the largest scroll the last client column may lie one pixel past the image.)
        if (zoom <= 100 && x < left + shown && x - left + L.ScrollX() < L.ZoomedWidth()) {
          ASSERT_EQ(L.BitmapToClientX(b), x) << "x " << x;
        }
      }
      if (zoom >= 100) {
        const auto& ax = L.AxisX();
        for (int b = ax.SrcFirst; b < ax.SrcFirst + ax.SrcCount; ++b)
          ASSERT_EQ(L.ClientToBitmapX(L.BitmapToClientX(b)), b) << "b " << b;
      }
    }
  }
}

TEST_F(ViewLayoutTest, SetZoomKeepsCentrePoint)
{
  Show(2000, 2000);
  L.SetScroll(600, 500);
  const int cx = L.AvailWidth() / 2, cy = L.AvailHeight() / 2;
  const int bx = L.ClientToBitmapX(cx), by = L.ClientToBitmapY(cy);
  L.SetZoom(200);
  EXPECT_NEAR(L.ClientToBitmapX(cx), bx, 1);
  EXPECT_NEAR(L.ClientToBitmapY(cy), by, 1);
  L.SetZoom(37);
  EXPECT_NEAR(L.ClientToBitmapX(cx), bx, 3);
  EXPECT_NEAR(L.ClientToBitmapY(cy), by, 3);
}

TEST_F(ViewLayoutTest, ScrollBarsAndScale)
{
  Show(2000, 2000);
  // Both bars appear, the client shrinks and Update ran once more for it.
  EXPECT_TRUE(L.HorzScrollBar().Visible);
  EXPECT_TRUE(L.VertScrollBar().Visible);
  EXPECT_EQ(L.ClientWidth(), 480 - 2 - 16);
  EXPECT_EQ(L.ClientHeight(), 601 - 2 - 16);
  EXPECT_EQ(L.AvailWidth(), 462);
  // Overflowing both ways by more than 10 pixels: one more bitmap pixel can be scrolled in.
  EXPECT_EQ(L.MaxScrollX(), 2001 - 462);
  EXPECT_EQ(L.MaxScrollY(), 2001 - 583);
  const TLuScrollBarState& h = L.HorzScrollBar();
  EXPECT_DOUBLE_EQ(h.Scale, 2001.0 / LuScrollBarRange);
  EXPECT_EQ(h.Page, 15131);  // round(462 / scale)

  L.SetScroll(1000000, -5);
  EXPECT_EQ(L.ScrollX(), L.MaxScrollX());
  EXPECT_EQ(L.ScrollY(), 0);
  EXPECT_EQ(L.HorzScrollBar().Position, LuScrollBarRange - h.Page);
  EXPECT_EQ(L.ClientToBitmapX(L.ClientWidth() - 1), 1999);

  L.ScrollBarMoved(true, 16384);
  EXPECT_EQ(L.ScrollX(), static_cast<int>(std::nearbyint(16384 * h.Scale)));
  EXPECT_EQ(viewChanges.back(), 0);
}

// A vertical bar narrows the client area; what it covers stays reachable by scrolling.
TEST_F(ViewLayoutTest, ColumnsUnderTheVerticalBarStayReachable)
{
  Show(470, 2000);
  EXPECT_TRUE(L.VertScrollBar().Visible);
  EXPECT_TRUE(L.HorzScrollBar().Visible);
  EXPECT_EQ(L.MaxScrollX(), 470 - 462);
  L.SetScroll(L.MaxScrollX(), 0);
  EXPECT_EQ(L.ClientToBitmapX(L.ClientWidth() - 1), 469);
}

TEST_F(ViewLayoutTest, NoScrollBarsWithSsNone)
{
  L.SetScrollBars(ssNone);
  Show(2000, 2000);
  EXPECT_FALSE(L.HorzScrollBar().Visible);
  EXPECT_EQ(L.ClientWidth(), 478);
  EXPECT_EQ(L.MaxScrollX(), 2000 - 478);  // still scrollable by wheel or code
}

TEST_F(ViewLayoutTest, WheelRule)
{
  struct Case {
    const char* name;
    TLuMouseWheelParams alt;
    bool invert, away, ctrl;
    double start, expected;
  };
  const TLuMouseWheelParams none{lumwNone};
  const TLuMouseWheelParams absolute{lumwZoom, lumwAbsolute, 25};
  const Case cases[] = {
      {"away zooms out by 8 %", none, false, true, false, 100, 92},
      {"towards zooms in", none, false, false, false, 100, 108},
      {"inverted", none, true, true, false, 100, 108},
      {"step at least 1", none, false, false, false, 5, 6},
      {"floor at MinZoom", none, false, true, false, 0.5, 0.01},
      {"ctrl without alt params", none, false, true, true, 100, 92},
      {"ctrl with alt params", absolute, false, true, true, 100, 75},
  };
  Show(600, 400);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    L.ApplyZoom(c.start);
    L.MouseWheelParams.InvertDirection = c.invert;
    L.MouseWheelParamsAlt = c.alt;
    L.MouseWheel(c.away, c.ctrl, false, 0, 0);
    EXPECT_DOUBLE_EQ(L.HorzZoom(), c.expected);
    EXPECT_DOUBLE_EQ(L.VertZoom(), c.expected);
  }
}

TEST_F(ViewLayoutTest, WheelHandlersAndLimits)
{
  Show(600, 400);
  L.OnZoomIn = [](double& z) { z = 300; };
  L.MouseWheel(false, false, false, 0, 0);
  EXPECT_EQ(L.HorzZoom(), 300);
  L.OnZoomIn = nullptr;
  L.SetMaxZoom(310);
  L.MouseWheel(false, false, false, 0, 0);
  EXPECT_EQ(L.HorzZoom(), 310);
}

TEST_F(ViewLayoutTest, WheelZoomAtMouseKeepsPointUnderIt)
{
  Show(2000, 2000);
  L.MouseWheelParams.ZoomPosition = lumwMousePosition;
  const int mx = 100, my = 50;
  const int bx = L.ClientToBitmapX(mx), by = L.ClientToBitmapY(my);
  L.MouseWheel(false, false, false, mx, my);
  EXPECT_EQ(L.HorzZoom(), 108);
  EXPECT_NEAR(L.ClientToBitmapX(mx), bx, 1);
  EXPECT_NEAR(L.ClientToBitmapY(my), by, 1);
}

TEST_F(ViewLayoutTest, WheelScrolls)
{
  Show(2000, 2000);
  L.MouseWheelParams = TLuMouseWheelParams{lumwVScroll, lumwPercentage, 10};
  L.MouseWheel(false, false, false, 0, 0);
  EXPECT_EQ(L.ScrollY(), 583 / 10);
  L.MouseWheel(false, false, /*alt*/ true, 0, 0);
  EXPECT_EQ(L.ScrollX(), 462 / 10);
  L.MouseWheel(true, false, false, 0, 0);
  EXPECT_EQ(L.ScrollY(), 0);
  // Only a horizontal range: the wheel scrolls sideways.
  Show(3000, 100);
  L.SetScroll(0, 0);
  L.MouseWheel(false, false, false, 0, 0);
  EXPECT_EQ(L.ScrollX(), 478 / 10);
}

TEST_F(ViewLayoutTest, BadZoomValuesStayBounded)
{
  Show(4000, 3000);
  L.SetZoom(std::nan(""));
  EXPECT_EQ(L.HorzZoom(), 100);
  L.SetZoom(0);
  EXPECT_DOUBLE_EQ(L.HorzZoom(), 0.01);
  L.SetMinZoom(-1);
  EXPECT_DOUBLE_EQ(L.MinZoom(), 0.01);
  L.ApplyZoom(-5);
  EXPECT_EQ(L.HorzZoom(), 100);
  L.SetZoom(1e300);
  EXPECT_LE(L.ZoomedWidth(), LuMaxZoomedExtent);
  EXPECT_GT(L.HorzZoom(), 100);
  EXPECT_EQ(L.ClientToBitmapX(L.ImageLeft()), L.AxisX().SrcFirst);
  // Content that grows under a large zoom is held to the bound too, keeping the aspect.
  Show(40000, 30000);
  EXPECT_LE(L.ZoomedWidth(), LuMaxZoomedExtent);
  EXPECT_EQ(L.HorzZoom(), L.VertZoom());
}

TEST_F(ViewLayoutTest, EmptyContentLaysOutToZero)
{
  L.SetAutoShrink(true);
  Show(0, 0);
  EXPECT_EQ(L.HorzZoom(), 100);
  EXPECT_EQ(L.ZoomedWidth(), 0);
  EXPECT_EQ(L.VisibleWidth(), 0);
  EXPECT_EQ(L.MaxScrollX(), 0);
  EXPECT_EQ(L.ClientToBitmapX(10), 10 - L.ImageLeft());
}

TEST_F(ViewLayoutTest, CenterOffAndAvailBeforeWindow)
{
  L.SetCenter(false);
  Show(200, 100);
  EXPECT_EQ(L.ImageLeft(), 0);
  EXPECT_FALSE(L.Center());
  L.SetCenterAxes(true, false);
  EXPECT_FALSE(L.Center());
  EXPECT_EQ(L.ImageLeft(), 139);
  EXPECT_EQ(L.ImageTop(), 0);

  L.SetHasWindow(false);
  EXPECT_EQ(L.AvailWidth(), 50);
  L.SetDisplayOptions(ludoPaintWhenOffScreen);
  EXPECT_EQ(L.AvailWidth(), 480);
}

TEST_F(ViewLayoutTest, LayerRelativeConversions)
{
  Show(800, 600);
  L.SetZoom(50);
  // A 400 x 300 bitmap shown 200 x 150 at (100, 60).
  const TLuLayerGeometry layer{100, 60, 200, 150, 400, 300};
  const TLuLayerGeometry background{0, 0, 800, 600, 800, 600};
  const int x = L.ImageLeft() + 50 + 20;  // 20 client pixels into the layer
  EXPECT_EQ(L.ClientToBitmapX(x, layer), 80);
  EXPECT_EQ(L.ClientToBitmapX(x, background), L.ClientToBitmapX(x));
  EXPECT_EQ(L.BitmapToClientX(80, layer), x);
  EXPECT_EQ(L.ClientToBitmapY(L.BitmapToClientY(120, layer), layer), 120);
  const TLuClientRect r = L.LayerClientRect(100, 60, 200, 150);
  EXPECT_EQ(r.X, L.ImageLeft() + 50);
  EXPECT_EQ(r.Y, L.ImageTop() + 30);
  EXPECT_EQ(r.Width, 100);
  EXPECT_EQ(r.Height, 75);
}

TEST_F(ViewLayoutTest, FilterChoice)
{
  Show(600, 400);
  L.SetZoomFilter(rfFastLinear);
  EXPECT_EQ(L.LayerFilter(true, false, rfNone), rfNone);  // own size at 100 %
  EXPECT_EQ(L.LayerFilter(false, false, rfNone), rfFastLinear);
  L.SetZoom(50);
  EXPECT_EQ(L.LayerFilter(true, false, rfNone), rfFastLinear);
  EXPECT_EQ(L.LayerFilter(true, true, rfNearest), rfNearest);  // the layer's own filter wins

  // Delayed: unfiltered from press to release, then one update with the filter.
  L.SetDelayZoomFilter(true);
  L.MousePressed();
  EXPECT_EQ(L.LayerFilter(true, false, rfNone), rfNone);
  const int before = invalidations;
  L.MouseReleased();
  EXPECT_EQ(L.LayerFilter(true, false, rfNone), rfFastLinear);
  EXPECT_GT(invalidations, before);

  // A user zoom draws unfiltered until four outline passes have gone by.
  L.SetZoom(40);
  EXPECT_EQ(L.LayerFilter(true, false, rfNone), rfNone);
  for (int i = 0; i < 3; ++i) L.OutlinePass();
  EXPECT_EQ(L.LayerFilter(true, false, rfNone), rfNone);
  const int mid = invalidations;
  L.OutlinePass();
  EXPECT_EQ(L.LayerFilter(true, false, rfNone), rfFastLinear);
  EXPECT_GT(invalidations, mid);
}

}  // namespace

namespace {

TEST_F(ViewLayoutTest, AnyOuterMarginLaysOutWithoutOverflow)
{
  L.SetAutoShrink(true);
  Show(800, 600);
  for (const int margin : {INT_MAX, INT_MAX / 2 + 1, LuMaxOuterMargin + 1, -5}) {
    L.SetOuterMargin(margin);
    EXPECT_GE(L.OuterMargin(), 0);
    EXPECT_LE(L.OuterMargin(), LuMaxOuterMargin);
    EXPECT_EQ(L.AvailWidth(), margin < 0 ? 478 : 0) << margin;
  }
}

// Layers outside the image widen what can be scrolled to and what is centred, and only then.
TEST_F(ViewLayoutTest, LayersOutsideTheImageAreReachable)
{
  Show(400, 300);
  const int left = L.ImageLeft(), top = L.ImageTop();
  EXPECT_EQ(L.MaxScrollX(), 0);
  // A layer from x = 300 to 1300 and y = -500 to 100.
  content.ReachLeft = 0;
  content.ReachTop = -500;
  content.ReachRight = 1300;
  content.ReachBottom = 300;
  L.Update();
  EXPECT_EQ(L.MaxScrollX(), 1300 - L.AvailWidth());
  EXPECT_EQ(L.MaxScrollY(), 800 - L.AvailHeight());
  // At scroll 0 the top of the layer is the first row shown; the image lies 500 rows below.
  EXPECT_EQ(L.ImageTop(), 500);
  EXPECT_EQ(L.ClientToBitmapY(500), 0);
  L.SetScroll(L.MaxScrollX(), L.MaxScrollY());
  EXPECT_EQ(L.BitmapToClientX(1300), L.AvailWidth());
  EXPECT_EQ(L.BitmapToClientY(300), L.AvailHeight());
  // Back inside: the layout is what it was.
  content.ReachLeft = content.ReachTop = content.ReachRight = content.ReachBottom = 0;
  L.Update();
  EXPECT_EQ(L.ImageLeft(), left);
  EXPECT_EQ(L.ImageTop(), top);
  EXPECT_EQ(L.MaxScrollX(), 0);
}

}  // namespace

TEST(ViewLayoutWheelTest, PartialTurnsAddUpToWholeNotches)
{
  // A fresh layout at 100 %, one percentage point a notch, so that the zoom counts the notches.
  auto turned = [](const std::vector<std::pair<int, int>>& turns) {
    auto W = std::make_unique<TLuViewLayout>();
    W->SetControlSize(480, 601);
    W->SetContent(TLuViewContent{0, 0, 60, 40, 60, 40});
    W->Update();
    W->MouseWheelParams = TLuMouseWheelParams{lumwZoom, lumwAbsolute, 1};
    for (const auto& [dx, dy] : turns) W->WheelTurned(dx, dy, false, false, 0, 0);
    return W;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> turns;  // angle deltas (x, y)
    int notchesAway;                         // negative: towards the user
    int remainder;
  };
  const Case cases[] = {
      {"one notch", {{0, 120}}, 1, 0},
      {"two halves", {{0, 60}, {0, 60}}, 1, 0},
      {"quarters leave a rest", {{0, 40}, {0, 40}, {0, 40}, {0, 40}}, 1, 40},
      {"several notches at once", {{0, 360}}, 3, 0},
      {"towards", {{0, -120}}, -1, 0},
      {"back and forth", {{0, 60}, {0, -60}, {0, 60}}, 0, 60},
      {"reversal past a notch", {{0, 100}, {0, -230}}, -1, -10},
      {"sideways wheel", {{120, 0}}, 1, 0},
      {"vertical wins", {{120, -120}}, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto W = turned(c.turns);
    EXPECT_DOUBLE_EQ(W->HorzZoom(), 100 - c.notchesAway);
    EXPECT_EQ(W->WheelRemainder(), c.remainder);
  }
  // Extreme deltas stay bounded: no overflow, no endless stepping.
  const auto away = turned({{0, INT_MAX}, {0, INT_MAX}});
  EXPECT_LT(std::abs(away->WheelRemainder()), 120);
  EXPECT_DOUBLE_EQ(away->HorzZoom(), away->MinZoom());
  const auto towards = turned({{0, INT_MIN}, {0, INT_MIN}});
  EXPECT_LT(std::abs(towards->WheelRemainder()), 120);
  EXPECT_GT(towards->HorzZoom(), 1000);
}
