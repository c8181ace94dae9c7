// The selection tools on the real widget under the offscreen platform: a mouse drag reaches
// SelMask and the next paint shows the outline on top of the image.
#include <gtest/gtest.h>

#include <QImage>
#include <QtTest/QTest>
#include <memory>

#include "view/LumoraView.h"

using namespace lumora;

namespace {

constexpr TRGB kImageColour{200, 150, 100};  // blue, green, red: neither outline colour

class SelectionWidgetTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    view = std::make_unique<TLumoraView>();
    view->resize(480, 601);
    view->show();
    TLuBitmap* b = view->ViewBitmap();
    b->Allocate(300, 200, lu24RGB);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x) b->SetPixels24RGB(x, y, kImageColour);
    view->IOImageChanged();
    view->SetMouseInteractGeneral(miSelect);
    view->OnSelectionChange = [this](TLumoraView* sender) {
      EXPECT_EQ(sender, view.get());
      ++changes;
    };
  }
  // Widget position of a bitmap pixel.
  QPoint At(int bx, int by) const
  {
    const int e = view->Layout().BorderWidth();
    return QPoint(view->BitmapToClientX(bx) + e, view->BitmapToClientY(by) + e);
  }
  QRgb Grabbed(const QImage& img, int bx, int by) const
  {
    const QPoint p = At(bx, by);
    return img.pixel(p.x(), p.y()) & 0xFFFFFF;
  }

  std::unique_ptr<TLumoraView> view;
  int changes = 0;
};

TEST_F(SelectionWidgetTest, DragSelectsAndThePaintShowsTheOutline)
{
  QTest::mousePress(view.get(), Qt::LeftButton, {}, At(20, 30));
  QTest::mouseMove(view.get(), At(70, 60));
  QTest::mouseMove(view.get(), At(120, 90));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, At(120, 90));

  ASSERT_TRUE(view->HasSelection());
  EXPECT_EQ(changes, 1);
  const TLuMask* m = view->SelMask();
  EXPECT_EQ(m->Width(), 300);
  EXPECT_EQ(m->GetPixel(20, 30), 1);
  EXPECT_EQ(m->GetPixel(119, 89), 1);
  EXPECT_EQ(m->GetPixel(120, 90), 0);
  EXPECT_EQ(m->GetPixel(19, 30), 0);

  const QImage img = view->grab().toImage();
  // Along the top edge, away from the grips, every pixel is outline colour 1 or 2.
  int black = 0, white = 0;
  for (int x = 30; x < 110; ++x) {
    if (std::abs(x - 70) <= 6) continue;  // the grip in the middle of the edge
    const QRgb c = Grabbed(img, x, 30);
    black += c == 0x000000;
    white += c == 0xFFFFFF;
  }
  EXPECT_EQ(black + white, 80 - 13);
  EXPECT_GT(black, 0);
  EXPECT_GT(white, 0);
  // Inside and outside the selection the image shows unchanged.
  const QRgb image = qRgb(kImageColour.r, kImageColour.g, kImageColour.b) & 0xFFFFFF;
  EXPECT_EQ(Grabbed(img, 70, 45), image);
  EXPECT_EQ(Grabbed(img, 70, 20), image);
  // A grip at the top-left corner: yellow fill, black frame.
  EXPECT_EQ(Grabbed(img, 20 + 2, 30 + 2), 0xFFF59Du);
  EXPECT_EQ(img.pixel(At(20, 30) - QPoint(5, 0)) & 0xFFFFFF, 0x000000u);

  // A click elsewhere clears the selection and the outline.
  QTest::mouseClick(view.get(), Qt::LeftButton, {}, At(200, 150));
  EXPECT_FALSE(view->HasSelection());
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(Grabbed(view->grab().toImage(), 50, 30), image);
}

TEST_F(SelectionWidgetTest, ShiftDragAddsAndTheMaskFollowsANewImageSize)
{
  QTest::mousePress(view.get(), Qt::LeftButton, {}, At(10, 10));
  QTest::mouseMove(view.get(), At(40, 40));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, At(40, 40));
  QTest::mousePress(view.get(), Qt::LeftButton, Qt::ShiftModifier, At(200, 100));
  QTest::mouseMove(view.get(), At(250, 150));
  QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::ShiftModifier, At(250, 150));
  EXPECT_EQ(view->SelMask()->GetPixel(20, 20), 1);
  EXPECT_EQ(view->SelMask()->GetPixel(220, 120), 1);

  // The image grows: the selection keeps its pixels in a mask of the new size.
  view->ViewBitmap()->ResizeKeepingContent(400, 250);
  view->Update();
  EXPECT_EQ(view->SelMask()->Width(), 400);
  EXPECT_EQ(view->SelMask()->Height(), 250);
  EXPECT_EQ(view->SelMask()->GetPixel(20, 20), 1);
  EXPECT_TRUE(view->HasSelection());
}

}  // namespace
