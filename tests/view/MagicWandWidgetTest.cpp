// The magic wand on the real widget under the offscreen platform: the mouse tool reaches the
// wand through the selection tools, and the programmatic call takes bitmap coordinates.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QtTest/QTest>
#include <memory>

#include "view/LumoraView.h"

using namespace lumora;

namespace {

// Drives a shown view with synthesized mouse events and compares the mask, the zone rectangle and
// grabbed pixels with known values. Each test writes its image straight into the view's bitmap,
// reports it with IOImageChanged and only then picks the wand tool. Client coordinates leave out
// the border, so its width is added to mouse positions and to pixels read from a grab.
TEST(MagicWandWidget, ClicksSelectByColourAndShiftAdds)
{
  auto view = std::make_unique<TLumoraView>();
  view->resize(480, 400);
  view->show();
  TLuBitmap* b = view->ViewBitmap();
  b->Allocate(300, 200, lu24RGB);
  // Three vertical bands 100 pixels wide, so x = 99 and 100, or 199 and 200, lie on either side of
  // a colour edge.
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x)
      b->SetPixels24RGB(x, y, x < 100 ? LuRGB(200, 0, 0) : x < 200 ? LuRGB(0, 0, 200) : LuRGB(0, 200, 0));
  view->IOImageChanged();
  view->SetMouseInteractGeneral(miSelectMagicWand);
  int changes = 0;
  view->OnSelectionChange = [&](TLumoraView*) { ++changes; };
  const int e = view->Layout().BorderWidth();
  auto at = [&](int bx, int by) { return QPoint(view->BitmapToClientX(bx) + e, view->BitmapToClientY(by) + e); };

  QTest::mouseClick(view.get(), Qt::LeftButton, {}, at(50, 50));
  ASSERT_TRUE(view->HasSelection());
  EXPECT_EQ(changes, 1);
  // Taken once and read again after each later selection, so the checks rely on the view keeping
  // the same mask object.
  const TLuMask* m = view->SelMask();
  EXPECT_EQ(m->GetPixel(0, 0), 1);
  EXPECT_EQ(m->GetPixel(99, 199), 1);
  EXPECT_EQ(m->GetPixel(100, 0), 0);

  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ShiftModifier, at(150, 50));
  EXPECT_EQ(m->GetPixel(199, 199), 1);
  EXPECT_EQ(m->GetPixel(0, 0), 1);
  EXPECT_EQ(m->GetPixel(200, 0), 0);

  view->Wand().SetWandMode(luwmGlobal);
  view->SetSelectionBase(lusbBitmap);
  // No combine mode is given and the result replaces the selection: the first two bands go and the
  // box starts at 200.
  view->WandSelect(250, 10);
  EXPECT_EQ(m->GetPixel(0, 0), 0);
  EXPECT_EQ(m->GetPixel(200, 0), 1);
  EXPECT_EQ(m->X1, 200);
}

TEST(MagicWandWidget, ZoneCursorFollowsTheMouseAtTheSampleSize)
{
  auto view = std::make_unique<TLumoraView>();
  view->resize(480, 400);
  view->SetBackground(clGray);
  view->show();
  TLuBitmap* b = view->ViewBitmap();
  b->Allocate(200, 150, lu24RGB, 0x808080);
  view->IOImageChanged();
  view->SetZoom(200);
  const int e = view->Layout().BorderWidth();
  view->Wand().SetWandSampleSize(9);
  QTest::mouseMove(view.get(), QPoint(100 + e, 80 + e));
  EXPECT_TRUE(view->ZoneCursorRect().isEmpty());  // not the wand tool
  view->SetMouseInteractGeneral(miSelectMagicWand);
  QTest::mouseMove(view.get(), QPoint(120 + e, 90 + e));
  const QRect zone = view->ZoneCursorRect();
  EXPECT_EQ(zone.width(), 18);                         // 9 bitmap pixels at 200 %
  EXPECT_EQ(zone.topLeft(), QPoint(120 - 9, 90 - 9));  // centred on the mouse
  const QImage img = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The circle's leftmost point is drawn over the gray image; its centre is not.
  const QRgb edge = img.pixel(e + zone.left(), e + zone.top() + zone.height() / 2) & 0xFFFFFF;
  // The mask drops the top byte, which RGB32 fills with 0xFF and which would spoil the comparison
  // with 0x808080.
  const QRgb middle = img.pixel(e + 120, e + 90) & 0xFFFFFF;
  EXPECT_EQ(middle, 0x808080u);
  // White and black both differ from the gray image, so either one shows that the circle was
  // drawn.
  EXPECT_TRUE(edge == 0xFFFFFFu || edge == 0u) << std::hex << edge;
  view->Wand().SetWandSampleSize(1);
  EXPECT_TRUE(view->ZoneCursorRect().isEmpty());
}

}  // namespace
