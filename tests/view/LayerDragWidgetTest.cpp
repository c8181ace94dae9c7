// Dragging a pasted layer on the real widget under the offscreen platform: a QTest drag moves
// it by the bitmap distance the zoom gives, a grip drag resizes it, and the paint shows the
// layer where it went with its grips on top.
#include <gtest/gtest.h>

#include <QImage>
#include <QtTest/QTest>
#include <memory>

#include "io/LuStream.h"
#include "io/LumoraIO.h"
#include "view/LumoraView.h"

using namespace lumora;

namespace {

constexpr TRGB kBackground{40, 50, 60};  // blue, green, red
constexpr TRGB kLayer{10, 20, 230};

QRgb ToRgb(TRGB c) { return qRgb(c.r, c.g, c.b) & 0xFFFFFF; }

class LayerDragWidgetTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    view = std::make_unique<TLumoraView>();
    view->resize(480, 601);
    view->show();
    TLuBitmap* b = view->ViewBitmap();
    b->Allocate(800, 600, lu24RGB);
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x) b->SetPixels24RGB(x, y, kBackground);
    view->IOImageChanged();
    view->SetZoom(25);
    TLuBitmap layer(200, 100, lu24RGB);
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) layer.SetPixels24RGB(x, y, kLayer);
    // As the main window pastes: general tools off, layer tools on.
    view->AddImageLayer(layer, 400, 300, 0, 0);
    view->SetMouseInteractGeneral(0);
    view->SetMouseInteractLayers(mlMoveLayers | mlResizeLayers);
    view->Update();
  }
  // Widget position of a client point.
  QPoint W(int x, int y) const { return view->ClientRect().topLeft() + QPoint(x, y); }
  QRgb Grabbed(int x, int y)
  {
    const QPoint p = W(x, y);
    return view->grab().toImage().convertToFormat(QImage::Format_RGB32).pixel(p) & 0xFFFFFF;
  }
  void DragBy(QPoint from, QPoint by)
  {
    QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
    QTest::mouseMove(view.get(), from + by / 2);
    QTest::mouseMove(view.get(), from + by);
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, from + by);
  }

  std::unique_ptr<TLumoraView> view;
};

TEST_F(LayerDragWidgetTest, DragMovesAndGripResizesThePastedLayer)
{
  TLuLayer* layer = view->GetLayer(1);
  ASSERT_EQ(view->Zoom(), 25);
  int moved = 0;
  view->OnLayerNotify = [&](TLumoraView* sender, int index, TLuLayerNotification e) {
    EXPECT_EQ(sender, view.get());
    if (e == lulMoved && index == 1) ++moved;
  };

  // 50 client pixels to the right at 25 % are 200 bitmap pixels.
  TLuClientRect r = view->LayerDrag().LayerRect(1);
  const int oldLeft = r.X;
  DragBy(W(r.X + r.Width / 2, r.Y + r.Height / 2), QPoint(50, 0));
  EXPECT_EQ(layer->PosX(), 600);
  EXPECT_EQ(layer->PosY(), 300);
  EXPECT_EQ(moved, 1);
  r = view->LayerDrag().LayerRect(1);
  EXPECT_EQ(r.X, oldLeft + 50);
  EXPECT_EQ(Grabbed(r.X + 20, r.Y + 12), ToRgb(kLayer));
  EXPECT_EQ(Grabbed(oldLeft + 20, r.Y + 12), ToRgb(kBackground));

  // Grip 3 (bottom-right) dragged by (25, 25) client pixels: 100 bitmap pixels more each way.
  DragBy(W(r.X + r.Width, r.Y + r.Height), QPoint(25, 25));
  EXPECT_EQ(layer->PosX(), 600);
  EXPECT_EQ(layer->PosY(), 300);
  EXPECT_EQ(layer->Width(), 300);
  EXPECT_EQ(layer->Height(), 200);
  // The grips are painted over the layer: grip 3 at the new corner, grip 1 at the old one.
  r = view->LayerDrag().LayerRect(1);
  EXPECT_EQ(Grabbed(r.X + r.Width - 2, r.Y + r.Height - 2), qRgb(255, 245, 157) & 0xFFFFFF);
  EXPECT_EQ(Grabbed(r.X, r.Y), qRgb(255, 245, 157) & 0xFFFFFF);
  EXPECT_EQ(Grabbed(r.X + 20, r.Y + 20), ToRgb(kLayer));

  // Switching the layer tools off hides frames and hands the mouse back to the selection.
  view->SetMouseInteractLayers(0);
  EXPECT_EQ(Grabbed(r.X + r.Width - 2, r.Y + r.Height - 2), ToRgb(kLayer));
  view->SetMouseInteractGeneral(miSelect);
  DragBy(W(r.X + 20, r.Y + 20), QPoint(30, 30));
  EXPECT_EQ(layer->PosX(), 600);
  EXPECT_TRUE(view->HasSelection());
}

TEST_F(LayerDragWidgetTest, PressStartsTheDelayedRedrawAndAMoveCanBeUndone)
{
  TLuLayer* layer = view->GetLayer(1);
  const TLuClientRect r = view->LayerDrag().LayerRect(1);
  const QPoint from = W(r.X + r.Width / 2, r.Y + r.Height / 2);
  ASSERT_EQ(view->Layout().DelayedFilterCountdown(), 0);
  QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
  EXPECT_EQ(view->Layout().DelayedFilterCountdown(), 4);
  QTest::mouseMove(view.get(), from + QPoint(10, 5));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, from + QPoint(10, 5));
  ASSERT_EQ(layer->PosX(), 440);

  // The move saved the layers on the processing component's undo store, once per drag.
  const TLuUndoStore& store = view->Proc()->UndoStore();
  ASSERT_EQ(store.Count(), 1);
  EXPECT_EQ(store.Info(0)->Source, luuLayer);
  EXPECT_EQ(store.Info(0)->Caption, "Move Layers");
  EXPECT_EQ(store.Info(0)->LayerIndex, 1);
  EXPECT_TRUE(view->UndoLayers());
  EXPECT_EQ(layer->PosX(), 400);
  EXPECT_EQ(layer->PosY(), 300);
  EXPECT_EQ(store.Count(), 0);
  EXPECT_FALSE(view->UndoLayers());

  // A resize saves its own step; with AutoUndo off nothing is saved.
  DragBy(W(r.X + r.Width, r.Y + r.Height), QPoint(25, 25));
  ASSERT_EQ(store.Count(), 1);
  EXPECT_EQ(store.Info(0)->Caption, "Resize Layers");
  EXPECT_TRUE(view->UndoLayers());
  EXPECT_EQ(layer->Width(), 200);
  EXPECT_EQ(layer->Height(), 100);
  view->Proc()->SetAutoUndo(false);
  DragBy(from, QPoint(10, 0));
  EXPECT_EQ(store.Count(), 0);
}

TEST_F(LayerDragWidgetTest, AddingALayerEndsADragAndTakesTheDefaultProperties)
{
  int moved = 0;
  view->OnLayerNotify = [&](TLumoraView*, int, TLuLayerNotification e) { moved += e == lulMoved; };
  const TLuClientRect r = view->LayerDrag().LayerRect(1);
  const QPoint from = W(r.X + r.Width / 2, r.Y + r.Height / 2);
  QTest::mousePress(view.get(), Qt::LeftButton, {}, from);
  QTest::mouseMove(view.get(), from + QPoint(10, 0));
  ASSERT_TRUE(view->LayerDrag().Moving());

  int seenTransparency = -1;
  view->DefaultLayerProperties = [](TLuLayer& l) { l.SetTransparency(77); };
  view->Layers().OnNewLayer = [&](TLuLayerList* list, int index) {
    seenTransparency = list->GetLayer(index)->Transparency();
  };
  const TLuBitmap small(10, 10, lu24RGB, 0);
  const int added = view->AddImageLayer(small, 5, 5, 0, 0);
  EXPECT_FALSE(view->LayerDrag().Moving());
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(view->GetLayer(1)->PosX(), 440);
  EXPECT_EQ(view->GetLayer(added)->Transparency(), 77);
  EXPECT_EQ(seenTransparency, 77);  // applied before the new layer is announced
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, from + QPoint(20, 0));
  EXPECT_EQ(view->GetLayer(1)->PosX(), 440);  // the settled drag does not go on
}

// An 8 x 6 screen holding one 1 x 1 frame at (3, 2).
std::vector<uint8_t> OneFrameGif()
{
  return {'G',  'I', 'F',  '8',  '9', 'a', 8, 0, 6, 0, 0x80, 0, 0,  // screen, 2-colour table
          255,  0,   0,    0,    0,   255,                          // red, blue
          0x2C, 3,   0,    2,    0,   1,   0, 1, 0, 0,              // frame descriptor
          2,    2,   0x44, 0x01, 0,                                 // clear, index 0, end
          0x3B};
}

TEST_F(LayerDragWidgetTest, SingleGifFramePlacesTheCurrentLayer)
{
  ASSERT_EQ(view->LayersCurrent(), 1);
  const auto gif = OneFrameGif();
  TLuMemoryStream stream(gif.data(), int64_t(gif.size()));
  view->IO()->Params().GIF_SingleFrame = true;
  ASSERT_TRUE(view->IO()->LoadStreamOfType(&stream, luftGIF));
  TLuLayer* layer = view->GetLayer(1);
  EXPECT_EQ(layer->PosX(), 3);
  EXPECT_EQ(layer->PosY(), 2);
  EXPECT_EQ(view->ViewBitmap()->Width(), 1);
  EXPECT_EQ(view->ViewBitmap()->GetPixelRGB(0, 0), (LuRGB(255, 0, 0)));
}

TEST(LayerDragFit, DraggingALayerOutsideTheBackgroundRefits)
{
  TLumoraView view;
  view.resize(480, 601);
  view.SetAutoShrink(true);
  view.show();
  view.ViewBitmap()->Allocate(800, 600, lu24RGB, 0x808080);
  view.IOImageChanged();
  const double before = view.Zoom();
  ASSERT_NEAR(before, 47800.0 / 800, 1e-9);
  view.AddImageLayer(TLuBitmap(200, 100, lu24RGB, 0xFF), 550, 250, 0, 0);
  view.SetMouseInteractGeneral(0);
  view.SetMouseInteractLayers(mlMoveLayers | mlResizeLayers);
  view.Update();
  const TLuClientRect r = view.LayerDrag().LayerRect(1);
  const QPoint from = view.ClientRect().topLeft() + QPoint(r.X + r.Width / 2, r.Y + r.Height / 2);
  QTest::mousePress(&view, Qt::LeftButton, {}, from);
  QTest::mouseMove(&view, from + QPoint(60, 0));
  QTest::mouseMove(&view, from + QPoint(120, 0));
  QTest::mouseRelease(&view, Qt::LeftButton, {}, from + QPoint(120, 0));
  const TLuLayer* layer = view.GetLayer(1);
  const int right = layer->PosX() + layer->Width();
  ASSERT_GT(right, 800);
  // The fit now takes the whole content, background and layer, into account.
  EXPECT_NEAR(view.Zoom(), 47800.0 / right, 1e-9);
  EXPECT_LT(view.Zoom(), before);
}

}  // namespace
