// Dragging a pasted layer on the real widget under the offscreen platform: a QTest drag moves
// it by the bitmap distance the zoom gives, a grip drag resizes it, and the paint shows the
// layer where it went with its grips on top.
#include <gtest/gtest.h>

#include <QImage>
#include <QtTest/QTest>
#include <memory>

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

}  // namespace
