// Saving from the window: "Save Result..." and Ctrl+S through the save dialogs' hooks, the
// protection of the loaded files, and "Export LUT...".
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/AppTestSupport.h"
#include "app/MainForm.h"
#include "io/LuCubeLut.h"
#include "io/LumoraIO.h"
#include "io/TiffFixtures.h"
#include "view/LuOpenDialog.h"

namespace huebridge::test {
namespace {

using namespace lumora;

std::string Slurp(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class SaveResultTest : public THbWindowTest {
protected:
  SaveResultTest() : THbWindowTest(true) {}
  void SetUp() override
  {
    THbWindowTest::SetUp();
    WriteFixtures({40, 30}, {64, 48});
    NewForm();
    QApplication::setActiveWindow(fForm.get());
    THbSaveDialogs dialogs;
    dialogs.FileName = [this](const QString& title, const QString& filter, const QString& suggested,
                              QString& selected) {
      fTitles << title;
      fFilters << filter;
      fSuggested << suggested;
      fSelected << selected;
      if (!fChoose.isEmpty()) selected = fChoose;
      return fAnswer;
    };
    dialogs.JpegQuality = [this](int& quality) {
      ++fQualityAsked;
      quality = 80;
      return true;
    };
    dialogs.Confirm = [this](const QString& question) {
      fQuestions << question;
      return fConfirm;
    };
    HbSetSaveDialogs(dialogs);
  }
  void TearDown() override
  {
    THbWindowTest::TearDown();
    HbSetSaveDialogs({});
  }
  void CtrlS(const std::string& answer)
  {
    fAnswer = QString::fromStdString(answer);
    QTest::keyClick(fForm.get(), Qt::Key_S, Qt::ControlModifier);
  }
  QAction* Action(const char* name) const { return fForm->findChild<QAction*>(QString::fromLatin1(name)); }

  QString fAnswer, fChoose;  // the name typed and the file type chosen (empty: the one shown)
  QStringList fTitles, fFilters, fSuggested, fSelected, fQuestions;
  int fQualityAsked = 0;
  bool fConfirm = false;
};

TEST_F(SaveResultTest, CtrlSSavesTheMatchedSourceAsPngAndJpeg)
{
  auto* button = fForm->findChild<QToolButton*>(QStringLiteral("btnSaveResult"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("Save Result..."));
  // Right of "Paste into Destination", on its row.
  const QPushButton* paste = fForm->findChild<QPushButton*>(QStringLiteral("btnPaste"));
  EXPECT_GT(button->geometry().left(), paste->geometry().right());
  EXPECT_EQ(button->geometry().top(), paste->geometry().top());
  EXPECT_FALSE(Action("actSaveResult")->isEnabled());
  EXPECT_FALSE(Action("actExportLut")->isEnabled());
  CtrlS(fDir.Path("early.png"));
  EXPECT_TRUE(fTitles.isEmpty());  // disabled: no dialog

  Load("btnLoadSource", fSource);
  EXPECT_TRUE(Action("actSaveResult")->isEnabled());
  EXPECT_FALSE(Action("actExportLut")->isEnabled());
  Load("btnLoadDest", fDest);
  Click("btnMatch");
  ASSERT_TRUE(fForm->Matched());

  const std::string png = fDir.Path("result.png");
  CtrlS(png);
  ASSERT_EQ(fTitles.size(), 1);
  EXPECT_EQ(fTitles[0], QStringLiteral("Save Result"));
  for (const char* entry : {"Portable Network Graphics (*.png)", "JPEG Image (*.jpeg *.jpg", "TIFF Image (*.tiff *.tif",
                            "Windows Bitmap (*.bmp"})
    EXPECT_TRUE(fFilters[0].contains(QString::fromLatin1(entry))) << entry << " in " << fFilters[0].toStdString();
  EXPECT_EQ(fSuggested[0], QString::fromStdString(fDir.Path("source_matched.bmp")));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(fForm->StatusText(), QStringLiteral("Result saved to ") + QString::fromStdString(png));
  EXPECT_EQ(fQualityAsked, 0);
  TLuBitmap back;
  ASSERT_TRUE(LuLoadBitmapFromFile(back, png));
  EXPECT_TRUE(SamePixels(back, *fForm->rozSource()->ViewBitmap()));
  EXPECT_FALSE(SamePixels(back, fForm->BackupBitmap()));  // the matched colours, not the loaded ones

  const std::string jpg = fDir.Path("result.jpg");
  CtrlS(jpg);
  EXPECT_EQ(fQualityAsked, 1);
  TLuBitmap jpeg;
  ASSERT_TRUE(LuLoadBitmapFromFile(jpeg, jpg));
  EXPECT_EQ(jpeg.Width(), 40);
  EXPECT_EQ(jpeg.Height(), 30);
  EXPECT_EQ(fForm->StatusText(), QStringLiteral("Result saved to ") + QString::fromStdString(jpg));

  // The dialog opens on the type of the suggested name; a name typed without an extension
  // takes the type chosen there.
  EXPECT_TRUE(fSelected[0].startsWith(QStringLiteral("Windows Bitmap"))) << fSelected[0].toStdString();
  const struct {
    const char* Type;
    const char* Written;
  } bare[] = {{"TIFF Image", "bare.tiff"}, {"JPEG Image", "bare.jpeg"}, {"", "bare.bmp"}};
  for (const auto& c : bare) {
    fChoose = fFilters[0].split(QStringLiteral(";;")).filter(QString::fromLatin1(c.Type)).value(0);
    if (!*c.Type) fChoose.clear();
    CtrlS(fDir.Path("bare"));
    TLuBitmap saved;
    EXPECT_TRUE(LuLoadBitmapFromFile(saved, fDir.Path(c.Written))) << c.Written;
  }
  fChoose.clear();
}

// While "Before" shows the loaded source (the toggle or the held backslash), saving still saves
// the result.
TEST_F(SaveResultTest, SavingWhileBeforeIsShownSavesTheResult)
{
  Load("btnLoadSource", fSource);
  Load("btnLoadDest", fDest);
  Click("btnMatch");
  TLuBitmap result;
  result.Assign(fForm->rozSource()->ViewBitmap());
  for (const bool key : {false, true}) {
    if (key)
      QTest::keyPress(fForm->rozSource(), Qt::Key_Backslash);
    else
      fForm->SetShowBefore(true);
    ASSERT_TRUE(fForm->ShowingBefore());
    const std::string png = fDir.Path(key ? "key.png" : "toggle.png");
    CtrlS(png);
    TLuBitmap back;
    ASSERT_TRUE(LuLoadBitmapFromFile(back, png));
    EXPECT_TRUE(SamePixels(back, result)) << key;
    if (key) QTest::keyRelease(fForm->rozSource(), Qt::Key_Backslash);
    fForm->SetShowBefore(false);
    EXPECT_TRUE(SamePixels(*fForm->rozSource()->ViewBitmap(), result)) << key;
  }
}

TEST_F(SaveResultTest, TheLoadedFilesAreReplacedOnlyWhenConfirmed)
{
  Load("btnLoadSource", fSource);
  Load("btnLoadDest", fDest);
  const std::string before = Slurp(fSource);
  fConfirm = false;
  CtrlS(fSource);
  ASSERT_EQ(fQuestions.size(), 1);
  EXPECT_EQ(fQuestions[0], QStringLiteral("\"source.bmp\" is the loaded source image. Replace it with the result?"));
  EXPECT_EQ(Slurp(fSource), before);
  CtrlS(fDest);
  EXPECT_EQ(fQuestions.size(), 2);
  EXPECT_TRUE(fQuestions[1].contains(QStringLiteral("destination")));
  // A loaded file of several pages: the question says that the others would go.
  tifftest::Writer pages;
  for (int page = 0; page < 3; ++page)
    pages.Dirs.push_back(tifftest::Image(4, 3, 3, 8, 2, std::vector<uint8_t>(36, uint8_t(40 + page * 60))));
  const std::string tiff = fDir.Write("pages.tif", pages.Build());
  Load("btnLoadDest", tiff);
  CtrlS(tiff);
  ASSERT_EQ(fQuestions.size(), 3);
  EXPECT_EQ(fQuestions[2], QStringLiteral("\"pages.tif\" is the loaded destination image. Replace it with the "
                                          "result? It holds 3 frames, of which only the result would be kept."));
  Load("btnLoadDest", fDest);

  fConfirm = true;
  Click("btnMatch");
  CtrlS(fSource);
  EXPECT_NE(Slurp(fSource), before);

  // A failing save shows the reason and leaves the status alone.
  const QString status = fForm->StatusText();
  CtrlS(fDir.Path("no/such/folder/x.png"));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(Messages()[0].second);
  EXPECT_TRUE(Messages()[0].first.contains(QStringLiteral("No such file or directory")))
      << Messages()[0].first.toStdString();
  EXPECT_EQ(fForm->StatusText(), status);
}

TEST_F(SaveResultTest, ExportLutWritesTheLastMatch)
{
  Load("btnLoadSource", fSource);
  Load("btnLoadDest", fDest);
  Click("btnMatch");
  ASSERT_TRUE(Action("actExportLut")->isEnabled());
  const std::string lut = fDir.Path("match.cube");
  fAnswer = QString::fromStdString(lut);
  Action("actExportLut")->trigger();
  EXPECT_EQ(fTitles.back(), QStringLiteral("Export LUT"));
  EXPECT_EQ(fForm->StatusText(), QStringLiteral("LUT exported to ") + QString::fromStdString(lut));

  // The same text as the transform of the two loaded images.
  TLuBitmap src, dst;
  ASSERT_TRUE(LuLoadBitmapFromFile(src, fSource));
  ASSERT_TRUE(LuLoadBitmapFromFile(dst, fDest));
  const TransferParameters params = ComputeTransferParameters(ComputeSampleStatistics(&dst, nullptr),
                                                              ComputeSampleStatistics(&src, nullptr), false, 100);
  EXPECT_EQ(Slurp(lut), LuCubeLutText(params, "Huebridge match of source.bmp"));

  QTest::mouseClick(fForm->findChild<QPushButton*>(QStringLiteral("btnReset")), Qt::LeftButton);
  EXPECT_FALSE(Action("actExportLut")->isEnabled());
}

// The LUT is the transform the source shows, even when the destination's selection changed
// after the match (a selection change alone matches nothing again), and after undo.
TEST_F(SaveResultTest, ExportLutFollowsTheSelectionsOfTheMatchShown)
{
  Load("btnLoadSource", fSource);
  Load("btnLoadDest", fDest);
  TLuBitmap src, dst;
  ASSERT_TRUE(LuLoadBitmapFromFile(src, fSource));
  ASSERT_TRUE(LuLoadBitmapFromFile(dst, fDest));
  auto lutOf = [&](const TLuMask* destMask) {
    const TransferParameters params = ComputeTransferParameters(ComputeSampleStatistics(&dst, destMask),
                                                                ComputeSampleStatistics(&src, nullptr), false, 100);
    return LuCubeLutText(params, "Huebridge match of source.bmp");
  };
  auto exported = [&] {
    const std::string lut = fDir.Path("match.cube");
    std::remove(lut.c_str());
    fAnswer = QString::fromStdString(lut);
    Action("actExportLut")->trigger();
    return Slurp(lut);
  };
  TLumoraView* d = Dest();
  d->SelectRect(2, 2, 20, 14);
  TLuMask first;
  first.Assign(d->SelMask());
  Click("btnMatch");
  ASSERT_TRUE(fForm->Matched());
  EXPECT_TRUE(exported() == lutOf(&first));

  d->ClearSelection();
  EXPECT_TRUE(exported() == lutOf(&first));
  d->SelectRect(30, 20, 60, 40);
  EXPECT_TRUE(exported() == lutOf(&first));

  // A new match samples the selection of its time; undoing it brings back the first one.
  TLuMask second;
  second.Assign(d->SelMask());
  Click("btnMatch");
  EXPECT_TRUE(exported() == lutOf(&second));
  ASSERT_TRUE(fForm->Undo());
  EXPECT_TRUE(exported() == lutOf(&first));

  // A pasted layer is the destination view's current image; the LUT still samples the
  // destination, not the pasted source.
  Click("btnPaste");
  ASSERT_GT(d->LayersCount(), 1);
  EXPECT_TRUE(exported() == lutOf(&first));
}

}  // namespace
}  // namespace huebridge::test
