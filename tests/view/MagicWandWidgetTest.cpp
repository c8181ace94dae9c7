// The magic wand on the real widget under the offscreen platform: the mouse tool reaches the
// wand through the selection tools, and the programmatic call takes bitmap coordinates.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <memory>

#include "view/LumoraView.h"

using namespace lumora;

namespace {

TEST(MagicWandWidget, ClicksSelectByColourAndShiftAdds)
{
  auto view = std::make_unique<TLumoraView>();
  view->resize(480, 400);
  view->show();
  TLuBitmap* b = view->ViewBitmap();
  b->Allocate(300, 200, lu24RGB);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x)
      b->SetPixels24RGB(x, y, x < 100 ? TRGB{0, 0, 200} : x < 200 ? TRGB{200, 0, 0} : TRGB{0, 200, 0});
  view->IOImageChanged();
  view->SetMouseInteractGeneral(miSelectMagicWand);
  int changes = 0;
  view->OnSelectionChange = [&](TLumoraView*) { ++changes; };
  const int e = view->Layout().BorderWidth();
  auto at = [&](int bx, int by) {
    return QPoint(view->BitmapToClientX(bx) + e, view->BitmapToClientY(by) + e);
  };

  QTest::mouseClick(view.get(), Qt::LeftButton, {}, at(50, 50));
  ASSERT_TRUE(view->HasSelection());
  EXPECT_EQ(changes, 1);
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
  view->WandSelect(250, 10);
  EXPECT_EQ(m->GetPixel(0, 0), 0);
  EXPECT_EQ(m->GetPixel(200, 0), 1);
  EXPECT_EQ(m->X1, 200);
}

}  // namespace
