// The window's "Colour-manage images" action: on by default, it decides whether the window's
// loads convert images with an embedded profile to sRGB.
#include <gtest/gtest.h>

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <QCheckBox>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "app/AppTestSupport.h"
#include "app/MainForm.h"
#include "common/LuGlobalSettings.h"
#include "image/LuLcmsEngine.h"
#include "io/IccFixtures.h"
#include "view/LuOpenDialog.h"

namespace huebridge::test {
namespace {

using namespace lumora;

class ColorManageAction : public ::testing::Test {
protected:
  void SetUp() override
  {
    fSaved = LuGlobalSettings();
    LuRegisterColorEngine(std::make_unique<TLuLcmsEngine>());
    fPhoto = icctest::Photo(kW, kH);
    const std::vector<uint8_t> p3 = icctest::DisplayP3();
    fStored = icctest::Convert(fPhoto, icctest::SRgb(), p3);
    fFile = fDir.Write("p3.png", icctest::PngWithProfile(fStored, kW, kH, p3));
    fForm = std::make_unique<TMainForm>();
    fForm->show();
  }
  void TearDown() override
  {
    fForm.reset();
    LuSetOpenDialogAnswer({});
    LuRegisterColorEngine(nullptr);
    LuGlobalSettings() = fSaved;
  }
  // Loads the fixture as the source and returns the largest channel difference of what the
  // source view shows from Expected.
  int LoadAndCompare(const std::vector<uint8_t>& expected)
  {
    LuSetOpenDialogAnswer([this](const TLuOpenDialogRequest&) { return fFile; });
    QTest::mouseClick(fForm->findChild<QPushButton*>(QStringLiteral("btnLoadSource")), Qt::LeftButton);
    const TLuBitmap& b = *fForm->rozSource()->ViewBitmap();
    EXPECT_EQ(b.Width(), kW);
    EXPECT_EQ(b.PixelFormat(), lu24RGB);
    int worst = 0;
    for (int y = 0; y < std::min(b.Height(), kH); ++y)
      for (int i = 0; i < std::min(b.Width(), kW) * 3; ++i)
        worst = std::max(worst, std::abs(int(b.Scanline(y)[i]) - int(expected[size_t(y) * kW * 3 + size_t(i)])));
    return worst;
  }

  static constexpr int kW = 48, kH = 32;
  TLuGlobalSettings fSaved;
  TFixtureDir fDir;
  std::vector<uint8_t> fPhoto, fStored;
  std::string fFile;
  std::unique_ptr<TMainForm> fForm;
};

TEST_F(ColorManageAction, OnByDefaultAndDecidesWhetherProfilesAreHonoured)
{
  QAction* action = fForm->ColorManageAction();
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->text(), texts::kColorManage);
  EXPECT_TRUE(action->isCheckable());
  EXPECT_TRUE(action->isChecked());
  // Reachable as a check box in the status bar.
  auto* box = fForm->findChild<QCheckBox*>(QStringLiteral("chkColorManage"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isVisible());
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(box->text(), texts::kColorManage);

  EXPECT_LE(LoadAndCompare(fPhoto), 2);  // the colours the file means
  QTest::mouseClick(box, Qt::LeftButton);
  EXPECT_FALSE(action->isChecked());
  EXPECT_EQ(LoadAndCompare(fStored), 0);  // the numbers as stored
  EXPECT_FALSE(LuGlobalSettings().EnableCMS);
}

}  // namespace
}  // namespace huebridge::test
