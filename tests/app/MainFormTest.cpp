// The Huebridge window driven through its real widgets, with the open dialog answering the
// names of fixtures the tests write.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <memory>

#include "app/AppTestSupport.h"
#include "app/MainForm.h"
#include "common/LuGlobalSettings.h"
#include "io/GifFixtures.h"
#include "io/JpegTestUtil.h"
#include "io/LumoraIO.h"
#include "proc/LumoraProc.h"
#include "view/LuOpenDialog.h"

namespace huebridge::test {
namespace {

using namespace lumora;

std::unique_ptr<TLuBitmap> LoadFixture(const std::string& path)
{
  auto b = std::make_unique<TLuBitmap>();
  EXPECT_TRUE(LuLoadBitmapFromFile(*b, path)) << path;
  return b;
}

class MainFormTest : public THbWindowTest {
protected:
  MainFormTest() : THbWindowTest(true) {}
  void SetUp() override
  {
    THbWindowTest::SetUp();
    WriteFixtures({40, 30}, {64, 48});
    NewForm();
  }
  void SetAmount(int value) { Child<QSlider>("trkAmount")->setValue(value); }
  void SelectTool(int index) { Child<QComboBox>("cmbSelect")->setCurrentIndex(index); }

  // What the processing component makes of the fixtures on its own.
  std::unique_ptr<TLuBitmap> Expected(int amount, bool preserveLum = false, const TLuMask* sourceMask = nullptr,
                                      const TLuMask* destMask = nullptr) const
  {
    auto src = LoadFixture(fSource);
    auto dst = LoadFixture(fDest);
    TLumoraProc proc;
    proc.CurrentImage()->Assign(src.get());
    EXPECT_TRUE(proc.TransferColors(dst.get(), destMask, sourceMask, amount, preserveLum));
    auto out = std::make_unique<TLuBitmap>();
    out->Assign(proc.CurrentImage());
    return out;
  }
  const TLuBitmap& SourceImage() const { return *fForm->rozSource()->ViewBitmap(); }
};

TEST_F(MainFormTest, StartsWithTheEllipseToolOnBothViews)
{
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Huebridge Demo");
  EXPECT_EQ(fForm->windowTitle(), "Huebridge Demo");
  EXPECT_EQ(Child<QComboBox>("cmbSelect")->currentText(), "Ellipse");
  for (TLumoraView* view : {fForm->rozSource(), fForm->rozDest()}) {
    EXPECT_EQ(view->MouseInteractGeneral(), miSelectCircle);
    EXPECT_EQ(view->MouseInteractLayers(), 0u);
    EXPECT_EQ(view->SelectionBase(), lusbBitmap);
    EXPECT_TRUE(view->AutoShrink());
    EXPECT_EQ(view->Background(), clGray);
    EXPECT_EQ(view->LayersCount(), 1);
  }
  EXPECT_EQ(fForm->StatusText(), texts::kLoadBoth);
  EXPECT_TRUE(fForm->BackupBitmap().IsEmpty());
  EXPECT_FALSE(fForm->Matched());
}

TEST_F(MainFormTest, ToolBarControlsSitWhereTheLayoutPutsThem)
{
  struct Case {
    const char* Name;
    QRect Geometry;
    const char* Caption;
  };
  const Case cases[] = {
      {"btnLoadSource", {8, 8, 97, 25}, "Load Source..."},
      {"btnLoadDest", {111, 8, 110, 25}, "Load Destination..."},
      {"btnMatch", {382, 8, 97, 25}, "Match Colors"},
      {"btnReset", {854, 8, 75, 25}, "Reset"},
      {"btnPaste", {935, 8, 137, 25}, "Paste into Destination"},
  };
  for (const Case& c : cases) {
    auto* b = Child<QPushButton>(c.Name);
    EXPECT_EQ(b->geometry(), c.Geometry) << c.Name;
    EXPECT_EQ(b->text(), c.Caption) << c.Name;
  }
  EXPECT_TRUE(Child<QPushButton>("btnMatch")->font().bold());
  EXPECT_EQ(Child<QComboBox>("cmbSelect")->geometry(), QRect(272, 10, 97, 21));
  EXPECT_EQ(Child<QComboBox>("cmbSelect")->count(), 4);
  auto* amount = Child<QSlider>("trkAmount");
  EXPECT_EQ(amount->geometry(), QRect(565, 8, 150, 25));
  EXPECT_EQ(amount->minimum(), 0);
  EXPECT_EQ(amount->maximum(), 100);
  EXPECT_EQ(amount->value(), 100);
  EXPECT_EQ(amount->tickInterval(), 10);
  auto* lum = Child<QCheckBox>("chkPreserveLum");
  EXPECT_EQ(lum->geometry(), QRect(718, 12, 121, 17));
  EXPECT_FALSE(lum->isChecked());
  EXPECT_EQ(Child<QLabel>("lblAmount")->text(), "Amount: 100%");
  EXPECT_EQ(Child<QLabel>("lblSource")->text(), "Source (image to adjust) - optionally select the area to sample");
  EXPECT_EQ(Child<QLabel>("lblDest")->text(), "Destination (colors to match) - optionally select the area to sample");
  EXPECT_EQ(Child<QWidget>("pnlTop")->height(), 41);
  EXPECT_EQ(Child<QWidget>("pnlSource")->width(), 480);
  EXPECT_EQ(Child<QSplitter>("Splitter1")->handleWidth(), 5);
  EXPECT_EQ(Child<QStatusBar>("StatusBar1")->height(), 19);
  EXPECT_EQ(fForm->size(), QSize(1184, 681));
}

TEST_F(MainFormTest, MatchWithoutBothImagesAsksForThem)
{
  Click("btnMatch");
  Load("btnLoadSource", fSource);
  Click("btnMatch");
  ASSERT_EQ(Messages().size(), 2u);
  for (const auto& m : Messages()) {
    EXPECT_EQ(m.first, texts::kLoadFirst);
    EXPECT_FALSE(m.second);
  }
  EXPECT_FALSE(fForm->Matched());
  EXPECT_EQ(fForm->StatusText(), texts::kSourceLoaded);
}

TEST_F(MainFormTest, LoadsBothAndMatchesLikeTheTransferItself)
{
  Load("btnLoadSource", fSource);
  EXPECT_EQ(fForm->StatusText(), texts::kSourceLoaded);
  EXPECT_TRUE(SamePixels(fForm->BackupBitmap(), *LoadFixture(fSource)));
  Load("btnLoadDest", fDest);
  EXPECT_EQ(fForm->StatusText(), texts::kDestLoaded);
  // The dialog is asked for image formats only, with nothing preset.
  ASSERT_EQ(fRequests.size(), 2u);
  for (const auto& r : fRequests) {
    EXPECT_EQ(r.ShowFormats, lusfImagesOnly);
    EXPECT_TRUE(r.InitialDir.empty() && r.FileName.empty() && r.Title.empty() && r.Filter.empty());
  }

  Click("btnMatch");
  EXPECT_EQ(fForm->StatusText(), "Colors matched (Amount: 100%)");
  EXPECT_TRUE(fForm->Matched());
  EXPECT_TRUE(SamePixels(SourceImage(), *Expected(100)));
  EXPECT_FALSE(SamePixels(SourceImage(), *LoadFixture(fSource)));

  Child<QCheckBox>("chkPreserveLum")->setChecked(true);
  EXPECT_TRUE(SamePixels(SourceImage(), *Expected(100, true)));
}

TEST_F(MainFormTest, AmountChangesAlwaysStartFromTheLoadedSource)
{
  LoadBoth(fSource, fDest);
  const auto loaded = LoadFixture(fSource);
  TLumoraView* view = fForm->rozSource();
  view->ComposeBackBuffer();
  const TLuBitmap shownLoaded(view->BackBuffer());
  SetAmount(60);  // no match yet: only the label follows
  EXPECT_EQ(Child<QLabel>("lblAmount")->text(), "Amount: 60%");
  EXPECT_TRUE(SamePixels(SourceImage(), *loaded));

  // 0 % is a match whose result is the loaded source itself.
  SetAmount(0);
  Click("btnMatch");
  EXPECT_EQ(fForm->StatusText(), "Colors matched (Amount: 0%)");
  EXPECT_TRUE(fForm->Matched());
  EXPECT_TRUE(SamePixels(SourceImage(), *loaded));

  SetAmount(60);
  EXPECT_TRUE(SamePixels(SourceImage(), *Expected(60)));
  SetAmount(30);
  EXPECT_EQ(fForm->StatusText(), "Colors matched (Amount: 30%)");
  EXPECT_TRUE(SamePixels(SourceImage(), *Expected(30)));

  SetAmount(0);
  EXPECT_EQ(fForm->StatusText(), "Colors matched (Amount: 0%)");
  EXPECT_TRUE(fForm->Matched());
  EXPECT_TRUE(SamePixels(SourceImage(), *loaded));
  // The screen follows too, although no processing ran at 0 %.
  view->ComposeBackBuffer();
  EXPECT_TRUE(SamePixels(view->BackBuffer(), shownLoaded));
}

TEST_F(MainFormTest, SelectionsPickTheSamplesAndTheSourceSelectionComesBack)
{
  LoadBoth(fSource, fDest);
  TLumoraView* src = fForm->rozSource();
  src->SelectEllipse(20, 15, 9, 7);
  fForm->rozDest()->SelectRect(4, 4, 30, 20);
  ASSERT_TRUE(src->HasSelection());
  ASSERT_TRUE(fForm->rozDest()->HasSelection());
  TLuMask sourceMask, destMask;
  sourceMask.Assign(src->SelMask());
  destMask.Assign(fForm->rozDest()->SelMask());

  Click("btnMatch");
  EXPECT_TRUE(fForm->HadSourceSelection());
  ASSERT_TRUE(src->HasSelection());
  EXPECT_TRUE(SameMask(*src->SelMask(), sourceMask));
  // The whole source follows the sample's statistics, outside the selection too.
  EXPECT_TRUE(SamePixels(SourceImage(), *Expected(100, false, &sourceMask, &destMask)));
  const auto loaded = LoadFixture(fSource);
  ASSERT_GT(sourceMask.Y1, 0);  // row 0 lies outside the sample
  EXPECT_NE(std::memcmp(SourceImage().Scanline(0), loaded->Scanline(0), 3 * 40), 0);

  // Re-runs keep the samples saved at the click.
  SetAmount(45);
  EXPECT_TRUE(SamePixels(SourceImage(), *Expected(45, false, &sourceMask, &destMask)));
  EXPECT_TRUE(SameMask(*src->SelMask(), sourceMask));
}

// A selection drawn on one image means nothing on the next: loading (by the button or a drop)
// starts without one, so Match Colors samples the new images whole.
TEST_F(MainFormTest, ANewImageStartsWithoutTheOldSelection)
{
  const std::string bigger = fDir.Write("bigger.bmp", Bmp24(80, 60, Cool));
  LoadBoth(fSource, fDest);
  fForm->rozSource()->SelectRect(2, 2, 20, 20);
  fForm->rozDest()->SelectRect(4, 4, 30, 20);
  Load("btnLoadSource", fSource);
  fForm->LoadDestFile(bigger);
  for (TLumoraView* view : {fForm->rozSource(), fForm->rozDest()}) {
    EXPECT_FALSE(view->HasSelection());
    EXPECT_TRUE(view->SelMask()->IsEmpty());
  }
  Click("btnMatch");
  fDest = bigger;
  EXPECT_TRUE(SamePixels(SourceImage(), *Expected(100)));
}

// A cut file replaces the whole picture: the rows it lacks show what a first load of it shows,
// never the pixels of the image the view held before.
TEST_F(MainFormTest, ACutFileNeverShowsThePreviousImage)
{
  std::vector<uint8_t> cut = Bmp24(40, 30, Cool);
  cut.resize(54 + 120 * 10);
  const std::string truncated = fDir.Write("cut.bmp", cut);
  TLuBitmap fresh;
  LuLoadBitmapFromFile(fresh, truncated);
  ASSERT_EQ(fresh.Width(), 40);
  LoadBoth(fSource, fDest);
  Load("btnLoadSource", truncated);
  fForm->LoadDestFile(truncated);
  EXPECT_TRUE(SamePixels(SourceImage(), fresh));
  EXPECT_TRUE(SamePixels(*fForm->rozDest()->ViewBitmap(), fresh));
  // A file that is no image at all leaves the source's picture as it is.
  Load("btnLoadSource", fDir.Write("text.png", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'g'}));
  EXPECT_TRUE(SamePixels(SourceImage(), fresh));
}

TEST_F(MainFormTest, PasteSizesTheLayerToHalfTheDestinationAtItsCorner)
{
  struct Case {
    int SrcW, SrcH;
    QRect Layer;
  };
  const std::string dest = fDir.Write("big.bmp", Bmp24(800, 600, Cool));
  for (const Case& c : {Case{400, 300, {400, 300, 400, 300}}, Case{300, 400, {575, 300, 225, 300}}}) {
    const std::string src = fDir.Write("src.bmp", Bmp24(c.SrcW, c.SrcH, Warm));
    LoadBoth(src, dest);
    Click("btnPaste");
    TLumoraView* d = fForm->rozDest();
    ASSERT_EQ(d->LayersCount(), 2) << c.SrcW;
    const TLuLayer* layer = d->GetLayer(1);
    EXPECT_EQ(QRect(layer->PosX(), layer->PosY(), layer->Width(), layer->Height()), c.Layer) << c.SrcW;
    EXPECT_EQ(d->MouseInteractGeneral(), 0u);
    EXPECT_EQ(d->MouseInteractLayers(), mlMoveLayers | mlResizeLayers);
    EXPECT_EQ(fForm->StatusText(), texts::kPasted);
    // The layer holds its own copy of the source.
    EXPECT_TRUE(SamePixels(*layer->LayerBitmap(), SourceImage()));
    EXPECT_NE(layer->LayerBitmap(), fForm->rozSource()->ViewBitmap());
  }
}

TEST_F(MainFormTest, PastedLayerKeepsItsToolsUntilMatchOrANewDestination)
{
  LoadBoth(fSource, fDest);
  Click("btnPaste");
  TLumoraView* d = fForm->rozDest();
  SelectTool(0);  // Rectangle
  EXPECT_EQ(fForm->rozSource()->MouseInteractGeneral(), miSelect);
  EXPECT_EQ(d->MouseInteractGeneral(), 0u);
  EXPECT_EQ(d->LayersCount(), 2);

  Click("btnMatch");
  EXPECT_EQ(d->LayersCount(), 1);
  EXPECT_EQ(d->MouseInteractGeneral(), miSelect);
  EXPECT_EQ(d->MouseInteractLayers(), 0u);
  EXPECT_EQ(fForm->StatusText(), "Colors matched (Amount: 100%)");
  EXPECT_TRUE(SamePixels(SourceImage(), *Expected(100)));

  Click("btnPaste");
  SelectTool(2);  // Lasso
  Load("btnLoadDest", fDest);
  EXPECT_EQ(d->LayersCount(), 1);
  EXPECT_EQ(d->MouseInteractGeneral(), miSelectLasso);
  EXPECT_EQ(d->MouseInteractLayers(), 0u);
  EXPECT_FALSE(fForm->Matched());
  SelectTool(3);  // Magic Wand: every other item
  EXPECT_EQ(d->MouseInteractGeneral(), miSelectMagicWand);
}

TEST_F(MainFormTest, ResetRestoresTheLoadedSourceExactly)
{
  Click("btnReset");  // nothing loaded: nothing happens
  EXPECT_EQ(fForm->StatusText(), texts::kLoadBoth);

  LoadBoth(fSource, fDest);
  fForm->rozSource()->SelectRect(2, 2, 20, 20);
  Click("btnMatch");
  Click("btnPaste");
  Click("btnReset");
  EXPECT_EQ(fForm->StatusText(), texts::kRestored);
  const auto loaded = LoadFixture(fSource);
  EXPECT_TRUE(SamePixels(SourceImage(), *loaded));
  EXPECT_FALSE(fForm->rozSource()->HasSelection());
  EXPECT_FALSE(fForm->Matched());
  EXPECT_EQ(fForm->rozDest()->LayersCount(), 1);

  SetAmount(50);  // not matched any more: the picture stays
  EXPECT_TRUE(SamePixels(SourceImage(), *loaded));
  EXPECT_EQ(fForm->StatusText(), texts::kRestored);
}

TEST_F(MainFormTest, FailedLoadsSayWhichFileAndKeepTheWindowConsistent)
{
  LoadBoth(fSource, fDest);
  Click("btnMatch");

  // Cancelled: nothing changes.
  Load("btnLoadSource", "");
  EXPECT_TRUE(fForm->Matched());
  EXPECT_EQ(fForm->StatusText(), "Colors matched (Amount: 100%)");

  // A file cut off in the middle of its pixels.
  std::vector<uint8_t> cut = Bmp24(40, 30, Warm);
  cut.resize(54 + 120 * 10);
  const std::string truncated = fDir.Write("cut.bmp", cut);
  Load("btnLoadSource", truncated);
  EXPECT_EQ(fForm->StatusText(), "Source \"cut.bmp\" could not be loaded (fully)");
  EXPECT_FALSE(fForm->Matched());
  EXPECT_FALSE(SourceImage().IsEmpty());  // the rows that were read are shown
  EXPECT_TRUE(SamePixels(fForm->BackupBitmap(), SourceImage()));

  // A file that cannot be opened: its error is shown and the destination is usable again.
  Load("btnLoadSource", fSource);
  Click("btnPaste");
  Messages().clear();
  Load("btnLoadDest", fDir.Path("missing.bmp"));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(Messages()[0].second);
  EXPECT_FALSE(Messages()[0].first.isEmpty());
  EXPECT_EQ(fForm->StatusText(), "Destination \"missing.bmp\" could not be loaded (fully)");
  EXPECT_EQ(fForm->rozDest()->LayersCount(), 1);
  EXPECT_EQ(fForm->rozDest()->MouseInteractGeneral(), miSelectCircle);
  EXPECT_EQ(fForm->rozDest()->MouseInteractLayers(), 0u);
}

// Files whose load completes the image (a JPEG cut at 5 %: grey rows; a GIF cut in half: index
// 0) are shown but reported as not fully loaded; a refused image names the reason in a message
// box.
TEST_F(MainFormTest, PartlyDecodedAndRefusedImagesAreReported)
{
  jpegtest::JpegFixture jpeg;
  jpeg.width = 320;
  jpeg.height = 240;
  for (int i = 0; i < 320 * 240 * 3; ++i) jpeg.samples.push_back(uint8_t((i * 73) ^ (i / 961)));
  std::vector<uint8_t> cutJpeg = jpegtest::EncodeJpeg(jpeg);
  cutJpeg.resize(cutJpeg.size() / 20);
  std::vector<uint8_t> indices;
  for (int i = 0; i < 60 * 40; ++i) indices.push_back(uint8_t((i * 37) ^ (i / 7)));
  std::vector<uint8_t> cutGif = lumora::test::SimpleGif(60, 40, indices, {LuRGB(30, 20, 10)});
  cutGif.resize(cutGif.size() / 2);

  for (const auto& [name, bytes] : {std::pair{"cut.jpg", cutJpeg}, std::pair{"cut.gif", cutGif}}) {
    Load("btnLoadSource", fDir.Write(name, bytes));
    EXPECT_EQ(fForm->StatusText(), QStringLiteral("Source \"%1\" could not be loaded (fully)").arg(name));
    EXPECT_FALSE(SourceImage().IsEmpty()) << name;
  }

  // No memory for the image, and no file storage to fall back on. The destination showed a
  // fitted image; left empty, its caption reads as an empty view's does at start.
  auto* zoom = Child<QLabel>("lblDestZoom");
  const QString emptyZoom = zoom->text();
  Load("btnLoadDest", fDir.Write("wide.bmp", Bmp24(1600, 1200, Warm)));
  ASSERT_NE(zoom->text(), emptyZoom);
  const std::string source = fDir.Write("big.bmp", Bmp24(40, 30, Warm));
  Messages().clear();
  const bool fallBack = LuGlobalSettings().FallBackToFileStorage;
  LuGlobalSettings().FallBackToFileStorage = false;
  LuStorageFaults() = TLuStorageFaults{true, true};
  Load("btnLoadDest", source);
  LuStorageFaults() = TLuStorageFaults{};
  LuGlobalSettings().FallBackToFileStorage = fallBack;
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_TRUE(Messages()[0].second);
  EXPECT_EQ(Messages()[0].first.toStdString(),
            "\"big.bmp\" cannot be loaded: not enough memory for the image: 40 x 30 pixels need 4 KB");
  EXPECT_EQ(fForm->StatusText(), "Destination \"big.bmp\" could not be loaded (fully)");
  EXPECT_TRUE(fForm->rozDest()->ViewBitmap()->IsEmpty());
  EXPECT_EQ(zoom->text().toStdString(), emptyZoom.toStdString());
}

TEST_F(MainFormTest, MatchWithoutVisibleDestinationPixelsSaysSo)
{
  LoadBoth(fSource, fDest);
  TLuBitmap* dest = fForm->rozDest()->ViewBitmap();
  for (int y = 0; y < dest->Height(); ++y)
    for (int x = 0; x < dest->Width(); ++x) dest->SetAlpha(x, y, 0);
  Click("btnMatch");
  EXPECT_EQ(fForm->StatusText(), texts::kMatchFailed);
  EXPECT_FALSE(fForm->Matched());
  EXPECT_TRUE(SamePixels(SourceImage(), *LoadFixture(fSource)));
}

}  // namespace
}  // namespace huebridge::test
