// The view widgets under the offscreen platform: what reaches the screen, the wheel, the back
// buffer's composition, layers, components and cursors.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <functional>
#include <memory>

#include "io/LumoraIO.h"
#include "proc/LumoraProc.h"
#include "view/LuViewCursors.h"
#include "view/LumoraView.h"

using namespace lumora;

namespace {

// Gives nearly every pixel its own colour from its position, so an image shown one pixel off fails
// the comparison. A step in x changes red by 1, green by 13 and blue by 7; a step in y changes red
// by 5 and blue by 3. The casts wrap each channel at 256. Pattern(10, 20) is red 110, green 130,
// blue 130.
TRGB Pattern(int x, int y)
{
  return LuRGB(static_cast<uint8_t>(y * 5 + x), static_cast<uint8_t>(x * 13), static_cast<uint8_t>(x * 7 + y * 3));
}

// qRgb sets the alpha byte to 255. The mask drops it, so the result compares equal to what At
// returns, which is masked in the same way.
QRgb ToRgb(TRGB c) { return qRgb(c.r, c.g, c.b) & 0xFFFFFF; }

// A view the size of the application's views with the application's background.
class ViewWidgetTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    view = std::make_unique<TLumoraView>();
    // The single border takes one pixel on each side, which leaves a client area of 478 x 599
    // without scroll bars. The positions and zooms expected below are computed from these two
    // numbers.
    view->resize(480, 601);
    view->SetBackground(clGray);
    view->OnDrawBackBuffer = [this](TLumoraView*) { ++composed; };
    // The window must exist before a test measures anything: until then the layout works with a
    // placeholder size of 50 x 50, as the last test shows.
    view->show();
  }

  // Replaces the view's image with a W x H picture and tells the view, as a load does.
  void Load(int w, int h, const std::function<TRGB(int, int)>& pixel)
  {
    // The pixels are written straight into the bitmap, behind the view's back. IOImageChanged has
    // to come last, since it is what makes the layout and the selection mask take up the new size.
    TLuBitmap* b = view->ViewBitmap();
    b->Allocate(w, h, lu24RGB);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) b->SetPixels24RGB(x, y, pixel(x, y));
    view->IOImageChanged();
  }

  // Grabbing paints the widget synchronously, so a pending composition has happened by the time
  // this returns. The picture covers the whole widget, border included.
  QImage Grab() { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }
  // The grabbed pixel at a client point.
  QRgb At(const QImage& img, int x, int y) const
  {
    // Client coordinates start inside the border, while the grabbed picture starts at the widget's
    // corner, so the client rectangle's origin is added.
    const QRect c = view->ClientRect();
    return img.pixel(c.x() + x, c.y() + y) & 0xFFFFFF;
  }

  std::unique_ptr<TLumoraView> view;
  // Counts compositions of the back buffer through OnDrawBackBuffer. Tests compare it with an
  // earlier reading, because the first picture may take more than one composition.
  int composed = 0;
};

TEST_F(ViewWidgetTest, ShowsImagePixelsWhereTheLayoutSays)
{
  Load(200, 100, Pattern);
  ASSERT_EQ(view->HorzZoom(), 100);
  QImage img = Grab();
  const int left = view->ImageLeft(), top = view->ImageTop();
  // The image is centred: (478 - 200) / 2 = 139.
  EXPECT_EQ(left, 139);
  for (int y = top; y < top + 100; y += 3)
    for (int x = left; x < left + 200; ++x)
      ASSERT_EQ(At(img, x, y), ToRgb(Pattern(view->ClientToBitmapX(x), view->ClientToBitmapY(y)))) << x << "," << y;
  // The three points lie just outside the left, top and right edges, so an image drawn one pixel
  // too large is noticed. clGray is 128 in each channel.
  EXPECT_EQ(At(img, left - 1, top), qRgb(128, 128, 128) & 0xFFFFFF);
  EXPECT_EQ(At(img, left, top - 1), qRgb(128, 128, 128) & 0xFFFFFF);
  EXPECT_EQ(At(img, left + 200, top + 99), qRgb(128, 128, 128) & 0xFFFFFF);

  // Enlarged and scrolled: every client pixel shows the bitmap pixel the conversion names.
  view->SetZoom(300);
  view->SetScroll(17, 5);
  img = Grab();
  for (int y = 0; y < view->ClientHeight(); y += 7)
    for (int x = 0; x < view->ClientWidth(); x += 5) {
      const int bx = view->ClientToBitmapX(x), by = view->ClientToBitmapY(y);
      // Skips points beside the image: the left and top margins by client position, the right and
      // bottom ones by a converted coordinate that reaches the bitmap's 200 x 100 size.
      if (x < view->ImageLeft() || y < view->ImageTop() || bx >= 200 || by >= 100) continue;
      ASSERT_EQ(At(img, x, y), ToRgb(Pattern(bx, by))) << x << "," << y;
    }
}

TEST_F(ViewWidgetTest, AutoShrinkFitsALargeImage)
{
  view->SetAutoShrink(true);
  Load(4000, 3000, [](int x, int) { return x < 2000 ? LuRGB(0, 0, 255) : LuRGB(255, 0, 0); });
  // The width is the tighter side: 478 / 4000 is 11.95 %, while 599 / 3000 would allow about 19.97
  // %. The smaller factor applies to both axes.
  EXPECT_DOUBLE_EQ(view->HorzZoom(), 11.95);
  EXPECT_DOUBLE_EQ(view->VertZoom(), 11.95);
  const QImage img = Grab();
  const int top = view->ImageTop();
  // 3000 rows at 11.95 % make 358.5, shown as 358. Centred in 599 rows that leaves 120 above, so
  // the image covers rows top to top + 357 and top + 358 is background again.
  EXPECT_EQ(top, 120);
  EXPECT_EQ(At(img, 10, top - 1), qRgb(128, 128, 128) & 0xFFFFFF);
  EXPECT_EQ(At(img, 10, top), qRgb(0, 0, 255) & 0xFFFFFF);
  EXPECT_EQ(At(img, 470, top + 357), qRgb(255, 0, 0) & 0xFFFFFF);
  EXPECT_EQ(At(img, 470, top + 358), qRgb(128, 128, 128) & 0xFFFFFF);
  for (QScrollBar* bar : view->findChildren<QScrollBar*>()) EXPECT_FALSE(bar->isVisible());
}

TEST_F(ViewWidgetTest, WheelZoomsByEightPercent)
{
  Load(600, 400, Pattern);
  std::vector<int> changes;
  double zoomedIn = 0;
  view->OnViewChange = [&](TLuView* sender, int kind) {
    EXPECT_EQ(sender, view.get());
    changes.push_back(kind);
  };
  // The handler receives the new zoom by reference, before or as it is applied; here it is only
  // recorded.
  view->OnZoomIn = [&](TLuView*, double& z) { zoomedIn = z; };
  // Sends one wheel event with a vertical angle delta, where 120 is a full notch. The pixel delta
  // stays empty. sendEvent delivers synchronously, so the zoom can be checked right after the
  // call.
  auto wheel = [&](int delta) {
    const QPointF at(100, 100);
    QWheelEvent e(at, view->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(view.get(), &e);
  };
  wheel(120);  // away from the user
  EXPECT_EQ(view->HorzZoom(), 92);
  wheel(-120);
  // The step is 8 % of the current zoom and the result is a whole number: 92 + 7.36 gives 99, and
  // further down 99 - 7.92 gives 91. Zooming out and back in therefore does not return to 100.
  EXPECT_EQ(zoomedIn, 92 + 7);
  EXPECT_EQ(view->HorzZoom(), 99);
  EXPECT_EQ(view->VertZoom(), 99);
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back(), 1);
  // Half notches add up to one.
  wheel(60);
  // The first half notch changes nothing; the zoom moves only once the collected delta reaches
  // 120.
  EXPECT_EQ(view->HorzZoom(), 99);
  wheel(60);
  EXPECT_EQ(view->HorzZoom(), 91);
}

// A fit that shrinks one side below a screen pixel still shows the image one pixel thick.
TEST_F(ViewWidgetTest, AFittedThinImageStaysAtLeastOnePixelThick)
{
  view->SetAutoShrink(true);
  for (const QSize size : {QSize(16000, 10), QSize(10, 16000)}) {
    Load(size.width(), size.height(), [](int, int) { return LuRGB(255, 0, 0); });
    // The long side sets the zoom: 478 / 16000 is about 2.99 % and 599 / 16000 about 3.74 %. Ten
    // pixels at either zoom come to less than half a screen pixel.
    ASSERT_LT(view->HorzZoom(), 5) << size.width();
    const QImage img = Grab();
    const bool wide = size.width() > size.height();
    // The middle of the long side, on the one row (or column) the short side gets.
    const int x = wide ? view->ClientWidth() / 2 : view->ImageLeft();
    const int y = wide ? view->ImageTop() : view->ClientHeight() / 2;
    EXPECT_EQ(At(img, x, y), qRgb(255, 0, 0) & 0xFFFFFF) << size.width() << "x" << size.height();
    // Two pixels past the image's edge must be background, so the thin side is not drawn much
    // thicker than needed.
    EXPECT_EQ(At(img, wide ? x : x + 2, wide ? y + 2 : y), qRgb(128, 128, 128) & 0xFFFFFF);
  }
}

TEST_F(ViewWidgetTest, BackBufferIsComposedOnlyWhenDirty)
{
  int painted = 0;
  view->OnPaint = [&](TLuView*) { ++painted; };
  Load(300, 200, Pattern);
  Grab();
  // Only a lower bound is checked, as the platform may paint the shown window on its own besides
  // the grab.
  EXPECT_GE(painted, 1);
  const int first = composed;
  EXPECT_GE(first, 1);
  Grab();
  EXPECT_EQ(composed, first);  // an unchanged layout reuses the buffer
  view->SetZoom(150);
  Grab();
  EXPECT_EQ(composed, first + 1);
  // Layer 0 is the background image itself, so moving it counts as a layer change like any other.
  view->GetLayer(0)->SetPosX(3);  // a layer change asks for composition too
  Grab();
  EXPECT_EQ(composed, first + 2);
  EXPECT_EQ(view->BackBuffer().Width(), view->ClientWidth());
  EXPECT_EQ(view->BackBuffer().Height(), view->ClientHeight());
  EXPECT_EQ(view->BackBuffer().PixelFormat(), lu24RGB);
}

TEST_F(ViewWidgetTest, LayersAreDrawnAndCountForTheFit)
{
  view->SetAutoShrink(true);
  Load(400, 300, [](int, int) { return LuRGB(255, 255, 255); });
  TLuBitmap red(50, 40, lu24RGB);
  // Colour numbers hold red in the low byte, so 0x0000FF is red. The row argument -1 fills the
  // whole bitmap, which the checks at both far corners rely on.
  red.Fill(-1, 0x0000FF);
  // The two zeros keep the bitmap's own size, 50 x 40. The index is 1 because the background
  // occupies 0.
  const int index = view->AddImageLayer(red, 10, 20, 0, 0);
  EXPECT_EQ(index, 1);
  view->Update();
  QImage img = Grab();
  const int x = view->BitmapToClientX(10), y = view->BitmapToClientY(20);
  EXPECT_EQ(At(img, x, y), qRgb(255, 0, 0) & 0xFFFFFF);
  EXPECT_EQ(At(img, x + 49, y + 39), qRgb(255, 0, 0) & 0xFFFFFF);
  EXPECT_EQ(At(img, x + 50, y + 40), qRgb(255, 255, 255) & 0xFFFFFF);
  EXPECT_EQ(view->HorzZoom(), 100);

  // Dragged partly outside: the fit takes in the bounding box of all layers.
  view->GetLayer(1)->SetPosX(400 - 10);
  view->GetLayer(1)->SetWidth(600);
  view->Update();
  // The layer now spans 390 to 990, past the background's 400, so the content is 990 wide and the
  // fit shrinks to 478 / 990, about 48.3 %.
  EXPECT_EQ(view->ContentWidth(), 990);
  EXPECT_DOUBLE_EQ(view->HorzZoom(), 478 * 100.0 / 990);
  // Cropped layers count only inside the background.
  view->SetLayersCropped(true);
  // No Update call is needed, as the setter lays out again itself. The zoom stops at 100 because
  // AutoShrink never enlarges an image that already fits.
  EXPECT_EQ(view->ContentWidth(), 400);
  EXPECT_EQ(view->HorzZoom(), 100);
}

TEST_F(ViewWidgetTest, ZoomFilterAndItsDelay)
{
  // A one-pixel checkerboard at 50 %: unfiltered it stays black and white, filtered it greys.
  Load(400, 400, [](int x, int y) { return ((x + y) & 1) ? LuRGB(255, 255, 255) : LuRGB(0, 0, 0); });
  view->SetZoom(50);
  // Each call grabs afresh, so it reports the picture under the settings in force at that moment.
  auto centre = [&] { return qRed(At(Grab(), view->ImageLeft() + 50, view->ImageTop() + 50)); };
  EXPECT_TRUE(centre() == 0 || centre() == 255);
  view->SetZoomFilter(rfFastLinear);
  // Equal parts of black and white average to about 128; the tolerance leaves room for the
  // filter's weights and rounding.
  EXPECT_NEAR(centre(), 128, 20);

  view->SetDelayZoomFilter(true);
  QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  // Without this the grab could reuse the filtered buffer composed before the press.
  view->InvalidateBackBuffer();  // as a drag step that changes the picture does
  const int pressed = centre();
  EXPECT_TRUE(pressed == 0 || pressed == 255);
  QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  // Nothing is invalidated here: releasing the button must by itself bring the filtered picture
  // back.
  EXPECT_NEAR(centre(), 128, 20);
}

TEST_F(ViewWidgetTest, OuterBackgroundColour)
{
  Load(100, 100, Pattern);
  view->SetBackgroundOuter(0x0000FF);
  const QImage img = Grab();
  EXPECT_EQ(At(img, 0, 0), qRgb(255, 0, 0) & 0xFFFFFF);
  EXPECT_EQ(At(img, view->ImageLeft(), view->ImageTop()), ToRgb(Pattern(0, 0)));
}

TEST_F(ViewWidgetTest, ScrollBarsFollowTheLayout)
{
  Load(2000, 1500, Pattern);
  QScrollBar* h = nullptr;
  QScrollBar* v = nullptr;
  // The child list is not relied on for its order; each bar is assigned to h or v by its
  // orientation.
  for (QScrollBar* bar : view->findChildren<QScrollBar*>()) (bar->orientation() == Qt::Horizontal ? h : v) = bar;
  ASSERT_TRUE(h && v);
  EXPECT_TRUE(h->isVisible());
  EXPECT_TRUE(v->isVisible());
  EXPECT_EQ(view->ClientWidth(), 480 - 2 - v->width());
  view->SetScroll(500, 300);
  // The bar has its own scale, so its value is compared with the layout's bar position and not
  // with the scroll offset of 500.
  EXPECT_EQ(h->value(), view->Layout().HorzScrollBar().Position);
  // Dragging a thumb scrolls the view by the bar's scale.
  v->setValue(v->maximum());
  // setValue signals the change as a user's drag would, and the bar's end must land exactly on the
  // largest scroll.
  EXPECT_EQ(view->ScrollY(), view->Layout().MaxScrollY());
  const QImage img = Grab();
  // (The largest scroll shows one row past the image; the row above it is the last image row.)
  const int x = view->ClientWidth() / 2, y = view->ClientHeight() - 2;
  EXPECT_EQ(view->ClientToBitmapY(y), 1499);
  EXPECT_EQ(At(img, x, y), ToRgb(Pattern(view->ClientToBitmapX(x), view->ClientToBitmapY(y))));
}

TEST_F(ViewWidgetTest, SelectionMaskFollowsTheViewBitmap)
{
  EXPECT_EQ(view->SelMask()->Width(), 0);
  Load(300, 200, Pattern);
  EXPECT_EQ(view->SelMask()->Width(), 300);
  EXPECT_EQ(view->SelMask()->Height(), 200);
  EXPECT_FALSE(view->HasSelection());
}

TEST_F(ViewWidgetTest, EmptyImageShowsOnlyTheBackground)
{
  view->SetAutoShrink(true);
  view->ViewBitmap()->FreeImage();
  view->IOImageChanged();
  // With no content there is nothing to fit, so the zoom stays at 100 even with AutoShrink on.
  EXPECT_EQ(view->HorzZoom(), 100);
  EXPECT_EQ(view->Layout().ZoomedWidth(), 0);
  EXPECT_EQ(view->SelMask()->Width(), 0);
  const QImage img = Grab();
  for (int y = 0; y < view->ClientHeight(); y += 50)
    for (int x = 0; x < view->ClientWidth(); x += 50) ASSERT_EQ(At(img, x, y), qRgb(128, 128, 128) & 0xFFFFFF);
}

TEST_F(ViewWidgetTest, ComponentsAreCreatedOnFirstRequestAndAttached)
{
  int finished = 0;
  view->OnFinishWork = [&](TLuObject*) { ++finished; };
  Load(20, 10, Pattern);
  TLumoraProc* proc = view->Proc();
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(view->Proc(), proc);
  // The view is attached through one of its base classes. The cast gives the pointer to that base
  // part, which is the type the component holds.
  EXPECT_EQ(proc->AttachedLumora(), static_cast<TLuProcView*>(view.get()));
  EXPECT_EQ(proc->CurrentImage(), view->ViewBitmap());
  EXPECT_TRUE(proc->AutoUndo());
  proc->FinishProcessing();
  EXPECT_EQ(finished, 1);

  TLumoraIO* io = view->IO();
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(view->IO(), io);
  EXPECT_EQ(io->AttachedLumora(), static_cast<TLuIOViewLink*>(view.get()));
  EXPECT_EQ(io->Bitmap(), view->ViewBitmap());
}

TEST_F(ViewWidgetTest, DefaultsOfAFreshView)
{
  // A separate view is used because the fixture's own has already been resized, coloured and
  // shown.
  TLumoraView fresh;
  EXPECT_FALSE(fresh.AutoShrink());
  EXPECT_FALSE(fresh.AutoStretch());
  EXPECT_TRUE(fresh.Center());
  EXPECT_EQ(fresh.Background(), clBtnFace);
  EXPECT_EQ(fresh.BackgroundStyle(), lubsSolid);
  EXPECT_EQ(fresh.BackgroundOuter(), clNone);
  EXPECT_EQ(fresh.ZoomFilter(), rfNone);
  EXPECT_FALSE(fresh.DelayZoomFilter());
  EXPECT_EQ(fresh.ScrollBars(), ssBoth);
  EXPECT_EQ(fresh.BorderStyle(), bsSingle);
  EXPECT_FALSE(fresh.Ctl3D());
  EXPECT_EQ(fresh.OuterMargin(), 0);
  EXPECT_EQ(fresh.DisplayOptions(), ludoMaintainAROnZoomSelect);
  EXPECT_EQ(fresh.MouseWheelParams(), (TLuMouseWheelParams{lumwZoom, lumwPercentage, 8, lumwCenter, false}));
  EXPECT_EQ(fresh.MouseWheelParamsAlt(), (TLuMouseWheelParams{lumwNone, lumwPercentage, 8, lumwCenter, false}));
  EXPECT_EQ(fresh.Cursor(), crLuDefault);
  EXPECT_EQ(fresh.HorzZoom(), 100);
  EXPECT_EQ(fresh.ScrollX(), 0);
  EXPECT_EQ(fresh.LayersCount(), 1);
  EXPECT_TRUE(fresh.ViewBitmap()->IsEmpty());
  EXPECT_EQ(fresh.ViewBitmap()->PixelFormat(), lu24RGB);
  EXPECT_EQ(fresh.SelMask()->Width(), 0);
  EXPECT_EQ(fresh.SelMask()->BitsPerPixel(), 1);
}

TEST(ViewCursors, EveryNumberIsRegisteredAndTheToolCursorsAreDrawn)
{
  LuRegisterViewCursors();
  for (int id = LuFirstViewCursor; id <= LuLastViewCursor; ++id) EXPECT_TRUE(LuCursorRegistered(id)) << id;
  const int drawn[] = {crLuDefault,
                       crLuMove,
                       crLuSelectAdd,
                       crLuSelectAddAlt,
                       crLuSelectSubtract,
                       crLuScrollDrag,
                       crLuResizeDiagonalNWSE,
                       crLuResizeVertical,
                       crLuResizeDiagonalNESW,
                       crLuResizeHorizontal};
  std::vector<QImage> images;
  for (int id : drawn) {
    const QCursor c = LuCursor(id);
    ASSERT_EQ(c.shape(), Qt::BitmapCursor) << id;
    const QImage img = c.pixmap().toImage();
    ASSERT_FALSE(img.isNull()) << id;
    // Each picture is compared with all earlier ones, so two tool cursors sharing a drawing are
    // caught whatever their place in the list.
    for (const QImage& other : images) EXPECT_NE(img, other) << id;
    images.push_back(img);
  }
  EXPECT_EQ(LuCursor(crHourGlass).shape(), Qt::WaitCursor);
  TLumoraView view;
  view.SetCursor(crLuMove);
  EXPECT_EQ(view.cursor().pixmap().toImage(), LuCursor(crLuMove).pixmap().toImage());
}

}  // namespace

namespace {

// The selection goes along when the current layer changes: its mask takes the new layer's
// bitmap size, keeping what lies inside it; what the new size cuts away is no selection.
TEST_F(ViewWidgetTest, SelectionFollowsTheCurrentLayer)
{
  view->SetSelectionBase(lusbBitmap);
  Load(200, 100, Pattern);
  TLuBitmap small(50, 40, lu24RGB);
  view->AddImageLayer(small, 10, 10, 0, 0);
  // Set explicitly, so the selection is made on the background whichever layer is current after
  // adding one.
  view->SetLayersCurrent(0);
  view->SelectRect(10, 10, 30, 30);
  ASSERT_TRUE(view->HasSelection());

  view->SetLayersCurrent(1);
  EXPECT_EQ(view->SelMask()->Width(), 50);
  EXPECT_EQ(view->SelMask()->Height(), 40);
  EXPECT_TRUE(view->HasSelection());
  EXPECT_EQ(view->SelMask()->GetPixel(15, 15), 1);

  view->SetLayersCurrent(0);
  view->SelectRect(120, 60, 180, 90);
  view->SetLayersCurrent(1);
  // The rectangle starts at (120, 60), wholly beyond the 50 x 40 layer, so no selected pixel
  // survives the new size.
  EXPECT_FALSE(view->HasSelection());
  EXPECT_TRUE(view->SelMask()->IsEmpty());
  view->SetLayersCurrent(0);
  EXPECT_EQ(view->SelMask()->Width(), 200);
}

}  // namespace

namespace {

TEST(ViewWindow, AvailableSizeBeforeTheWindowExists)
{
  TLumoraView view;
  view.resize(300, 200);
  // A hidden view reports the 50 x 50 placeholder whatever size it was given, unless
  // ludoPaintWhenOffScreen makes it use the control's size.
  EXPECT_EQ(view.Layout().AvailWidth(), 50);
  EXPECT_EQ(view.Layout().AvailHeight(), 50);
  view.SetDisplayOptions(view.DisplayOptions() | ludoPaintWhenOffScreen);
  EXPECT_EQ(view.Layout().AvailWidth(), view.Layout().ControlWidth());
  EXPECT_EQ(view.Layout().AvailHeight(), view.Layout().ControlHeight());
  // The flag is cleared again so that the sizes checked after show come from the existing window
  // and not from this option.
  view.SetDisplayOptions(view.DisplayOptions() & ~ludoPaintWhenOffScreen);
  view.show();
  EXPECT_EQ(view.Layout().AvailWidth(), std::max(0, view.ClientWidth() - 2 * view.Layout().OuterMargin()));
  EXPECT_GT(view.Layout().AvailWidth(), 50);
}

}  // namespace
