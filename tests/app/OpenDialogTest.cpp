// The open dialog: its information lines, its filters in the toolkit's dialog, the preview,
// and the dialog reached through a view's input component.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/AppTestSupport.h"
#include "io/JpegTestUtil.h"
#include "io/LuFileFormats.h"
#include "io/LumoraIO.h"
#include "view/LuOpenDialog.h"
#include "view/LumoraView.h"

namespace huebridge::test {
namespace {

using namespace lumora;

// Checks the open dialog in stages, from the plain text helpers through the preview panel to the
// whole modal dialog. The label test feeds hand-built parameter records to the formatter, while
// the later tests write small files into a fixture directory and load them. Tests that open the
// real dialog first arm WhenDialogShows, because the call that opens it blocks until it closes;
// the armed callback then inspects and closes it from inside that call. The last test also
// installs a replacement answer function, which outlives the call and has to be cleared again.
TIOParams Params(int type, int w, int h, int spp, int bps, int frames = 0, int bmpKind = 1)
{
  TIOParams p;
  p.FileType = type;
  p.Width = p.OriginalWidth = w;
  p.Height = p.OriginalHeight = h;
  p.SamplesPerPixel = spp;
  p.BitsPerSample = bps;
  p.ImageCount = frames;
  p.BMP_HeaderKind = bmpKind;
  return p;
}

TEST(OpenDialog, PreviewLabelsDescribeFormatSizeColoursAndMemory)
{
  struct Case {
    TIOParams P;
    int64_t FileSize;
    std::array<std::string, 3> Labels;
  };
  // Memory is counted as one padded bitmap, whatever the file size. 33 pixels at 1 bit fill 8
  // bytes per row after padding to 4, so 10 rows give 80 bytes. The 8-bit and 4-sample cases count
  // 3 bytes per pixel: 16 x 16 gives 768 bytes, and 4000 x 3000 gives 36,000,000 bytes or 34.33
  // MB, with the 3 frames not multiplied in.
  const Case cases[] = {
      {Params(luftBMP, 800, 600, 3, 8),
       1440054,
       {"Windows Bitmap (BMP v3)", "800 x 600 pixels, 16,777,216 Colors", "1,406 KB (File), 1,406 KB (Mem)"}},
      {Params(luftBMP, 33, 10, 1, 1, 0, 2),
       134,
       {"Windows Bitmap (BMP OS/2 v1)", "33 x 10 pixels, 2 Colors", "134 Bytes (File), 80 Bytes (Mem)"}},
      // A header kind without a name of its own has no detail.
      {Params(luftBMP, 16, 16, 1, 8, 0, 4),
       1024,
       {"Windows Bitmap (BMP)", "16 x 16 pixels, 256 Colors", "1 KB (File), 768 Bytes (Mem)"}},
      {Params(luftBMP, 4000, 3000, 4, 8, 3),
       20000000,
       {"Windows Bitmap (BMP v3)", "4000 x 3000 pixels, 16,777,216 Colors, 3 frames",
        "19.07 MB (File), 34.33 MB (Mem)"}},
      {Params(luftBMP, 2, 2, 3, 16),
       1610612736,
       {"Windows Bitmap (BMP v3)", "2 x 2 pixels, 48 bit Colors", "1.50 GB (File), 16 Bytes (Mem)"}},
      {Params(luftBMP, 2, 2, 3, 32),
       10,
       {"Windows Bitmap (BMP v3)", "2 x 2 pixels, RGB HDR", "10 Bytes (File), 16 Bytes (Mem)"}},
      {Params(luftNone, 2, 2, 3, 8), 10, {"", "", ""}},
      {[] {
         TIOParams p = Params(luftJPEG, 64, 48, 1, 8);
         p.JPEG_FileColorModel = 1;
         p.LoadIncomplete = true;
         return p;
       }(),
       2048,
       {"JPEG Image (JPEG Gray Scale), incomplete", "64 x 48 pixels, 256 Colors", "2 KB (File), 9 KB (Mem)"}},
      {[] {
         TIOParams p = Params(luftPNG, 8, 8, 3, 8);
         p.PNG_IsInterlaced = true;
         return p;
       }(),
       300,
       {"Portable Network Graphics (PNG Interlaced)", "8 x 8 pixels, 16,777,216 Colors",
        "300 Bytes (File), 192 Bytes (Mem)"}},
  };
  // The size line names a failing case; for the luftNone case it is empty, since an unknown type
  // yields three empty labels.
  for (const Case& c : cases) EXPECT_EQ(LuPreviewLabels(c.P, c.FileSize), c.Labels) << c.Labels[1];
}

// The preview is decoded on a thread of its own at the preview's size (JPEG scaled by the
// codec); the labels describe the file, name the JPEG colour space, and say when the image is
// incomplete. A new selection replaces the one still loading.
TEST(OpenDialog, PreviewLoadsOffTheGuiThreadAtPreviewSize)
{
  TFixtureDir dir;
  jpegtest::JpegFixture f;
  f.width = 1600;
  f.height = 1200;
  // A row holds 4800 samples, so i / 4801 shifts the pattern about once per row. The largest i *
  // 73 is roughly 420 million, which still fits a 32-bit int.
  for (int i = 0; i < 1600 * 1200 * 3; ++i) f.samples.push_back(uint8_t((i * 73) ^ (i / 4801)));
  std::vector<uint8_t> bytes = jpegtest::EncodeJpeg(f);
  const std::string jpeg = dir.Write("photo.jpg", bytes);
  // Keeps the first tenth, so the header survives and the size stays readable while most of the
  // pixel data is gone. The full file has to be written before this, as the same buffer is cut.
  bytes.resize(bytes.size() / 10);
  const std::string cut = dir.Write("cut.jpg", bytes);
  const std::string bmp = dir.Write("small.bmp", Bmp24(50, 20, Warm));

  TLuOpenPreviewPanel panel;
  panel.resize(260, 300);
  ASSERT_TRUE(panel.PreviewFile(QString::fromStdString(jpeg)));
  EXPECT_TRUE(panel.Loading());  // the result arrives through the event loop
  EXPECT_TRUE(panel.LabelText(0).isEmpty());
  ASSERT_TRUE(panel.WaitForPreview());
  EXPECT_EQ(panel.LabelText(0), "JPEG Image (JPEG YCbCr)");
  EXPECT_EQ(panel.LabelText(1), "1600 x 1200 pixels, 16,777,216 Colors");
  EXPECT_LE(panel.View()->Bitmap()->Width(), 800);  // decoded at a reduced scale
  // Together with the upper limit this bounds the scale from both sides: reduced to at most half
  // of 1600, yet not below half the view's width.
  EXPECT_GE(panel.View()->Bitmap()->Width(), panel.View()->width() / 2);

  ASSERT_TRUE(panel.PreviewFile(QString::fromStdString(cut)));
  ASSERT_TRUE(panel.WaitForPreview());
  EXPECT_EQ(panel.LabelText(0), "JPEG Image (JPEG YCbCr), incomplete");

  ASSERT_TRUE(panel.PreviewFile(QString::fromStdString(jpeg)));
  // Requested with no wait in between, so the JPEG is still pending. The labels and the width of
  // 50 must come from the bitmap, even if the JPEG's decoding ends later.
  ASSERT_TRUE(panel.PreviewFile(QString::fromStdString(bmp)));
  ASSERT_TRUE(panel.WaitForPreview());
  EXPECT_EQ(panel.LabelText(0), "Windows Bitmap (BMP v3)");
  EXPECT_EQ(panel.View()->Bitmap()->Width(), 50);
}

TEST(OpenDialog, ToolkitFiltersKeepTheDescriptionsAndEveryPattern)
{
  const std::string filter =
      "All Image Files (*.bmp...)|*.bmp;*.dib|All Files (*.*)|*.*|Windows Bitmap (*.bmp)|*.bmp;*.dib;*.rle";
  // Semicolons become spaces and *.* becomes a bare *, which also matches names without a dot. The
  // patterns go in a further pair of brackets, because the description may already end in one that
  // is only display text, such as (*.bmp...).
  EXPECT_EQ(LuToolkitNameFilters(filter),
            QStringList({"All Image Files (*.bmp...) (*.bmp *.dib)", "All Files (*.*) (*)",
                         "Windows Bitmap (*.bmp) (*.bmp *.dib *.rle)"}));
  EXPECT_TRUE(LuToolkitNameFilters("").isEmpty());
  EXPECT_EQ(LuFirstPatternExt("*.jpeg;*.jpg"), "jpeg");
  EXPECT_EQ(LuFirstPatternExt("*.*"), "");
}

// Runs Action on the open dialog once it is on screen (from inside its modal loop).
void WhenDialogShows(const std::function<void(TLuOpenFileDialog*)>& action)
{
  // Lives on the heap because this function returns before the dialog exists; the timer fires
  // later, from the dialog's own event loop.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dlg = qobject_cast<TLuOpenFileDialog*>(w);
      if (dlg && dlg->isVisible()) {
        // Stopped before the action runs, since the action may spin the event loop itself, as
        // WaitForPreview does, and another tick would start it a second time.
        timer->stop();
        // Deletion is deferred because this code runs inside the timer's own signal, and the
        // running lambda belongs to that connection.
        timer->deleteLater();
        action(dlg);
        return;
      }
    }
  });
  timer->start();
}

TEST(OpenDialog, ShowsTheRegistryFiltersPreviewsAndReturnsTheChoice)
{
  TFixtureDir dir;
  const std::string bmp = dir.Write("photo.bmp", Bmp24(50, 20, Warm));
  const std::string text = dir.Write("notes.txt", {'h', 'e', 'l', 'l', 'o'});

  TOpenLumoraDialog dlg;
  dlg.ShowFormats = lusfImagesOnly;
  dlg.InitialDir = dir.Dir().toStdString();
  dlg.FileName = bmp;
  const auto entries = LuSplitFilter(dlg.Filter());
  int bmpEntry = 0;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].Description.rfind("Windows Bitmap", 0) == 0) bmpEntry = int(i) + 1;
  // Entry numbers count from 1, with 0 meaning not found. Being above 2 also makes the preselected
  // entry differ from the second one, which is chosen later.
  ASSERT_GT(bmpEntry, 2);

  int refusals = 0, typeChanges = 0;
  // The first call compares 0 > 0 and refuses; the second compares 1 > 0 and lets the dialog
  // close.
  dlg.OnCanClose = [&](TOpenLumoraDialog*, bool& canClose) { canClose = refusals++ > 0; };
  dlg.OnTypeChange = [&](TOpenLumoraDialog*) { ++typeChanges; };
  // A failed ASSERT inside the callback leaves only the callback, so this flag shows that it ran
  // to its end.
  bool checked = false;
  WhenDialogShows([&](TLuOpenFileDialog* fd) {
    auto* types = fd->findChild<QComboBox*>("fileTypeCombo");
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), int(entries.size()));
    // Shown as the registry describes them; the preset name preselects its own entry.
    EXPECT_EQ(types->itemText(0).toStdString(), entries[0].Description);
    EXPECT_EQ(types->currentIndex(), bmpEntry - 1);
    EXPECT_EQ(dlg.DefaultExt, "bmp");

    TLuOpenPreviewPanel* panel = dlg.PreviewPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->PreviewFile(QString::fromStdString(bmp)));
    EXPECT_TRUE(panel->WaitForPreview());
    EXPECT_EQ(panel->LabelText(0), "Windows Bitmap (BMP v3)");
    EXPECT_EQ(panel->LabelText(1), "50 x 20 pixels, 16,777,216 Colors");
    // Kilobytes are cut, not rounded: rows of 150 bytes pad to 152, and 20 of them make 3040
    // bytes, or 2.97 KB, shown as 2. The file's 54 header bytes lift it to 3094, just over 3 KB.
    EXPECT_EQ(panel->LabelText(2), "3 KB (File), 2 KB (Mem)");
    EXPECT_EQ(panel->View()->Bitmap()->Width(), 50);
    // Something that is not an image clears the preview.
    EXPECT_TRUE(panel->PreviewFile(QString::fromStdString(text)));
    // PreviewFile returned true because loading started; that the content is no image shows only
    // in the result of the wait.
    EXPECT_FALSE(panel->WaitForPreview());
    EXPECT_EQ(panel->LabelText(0), "");
    EXPECT_TRUE(panel->View()->Bitmap()->IsEmpty());

    // Choosing "All Files" follows with the default extension.
    types->setCurrentIndex(0);
    // A real key press is needed to count as the user's choice. Setting the index from code just
    // before does not raise the count, which is 1 afterwards.
    QTest::keyClick(types, Qt::Key_Down);
    EXPECT_EQ(typeChanges, 1);
    EXPECT_EQ(dlg.DefaultExt, "");

    fd->selectFile(QString::fromStdString(bmp));
    fd->accept();  // refused once
    EXPECT_TRUE(fd->isVisible());
    fd->accept();
    checked = true;
  });
  ASSERT_TRUE(dlg.Execute());
  EXPECT_TRUE(checked);
  EXPECT_EQ(dlg.FileName, bmp);
  // Counts from 1, so the combo box's index 1 comes back as 2.
  EXPECT_EQ(dlg.FilterIndex, 2);
  EXPECT_EQ(dlg.SelectedFrame(), 0);
  EXPECT_EQ(dlg.Dialog(), nullptr);
}

TEST(OpenDialog, ViewsReachTheDialogThroughTheirInputComponent)
{
  TFixtureDir dir;
  const std::string bmp = dir.Write("pick.bmp", Bmp24(8, 8, Cool));
  LuSetOpenDialogAnswer({});  // the real dialog
  TLumoraView view;
  TLumoraIO* io = view.IO();
  // A value other than 0, so that a cancelled dialog, which keeps 3, can be told from an accepted
  // one, which sets the chosen frame 0.
  io->Params().SetImageIndex(3);

  QString title;
  WhenDialogShows([&](TLuOpenFileDialog* fd) {
    title = fd->windowTitle();
    fd->reject();
  });
  EXPECT_EQ(io->ExecuteOpenDialog(dir.Dir().toStdString(), {}, false, 0, {}, "Pick one"), "");
  EXPECT_TRUE(title.startsWith("Pick one"));
  EXPECT_EQ(io->Params().ImageIndex(), 3);  // cancelling leaves it

  WhenDialogShows([&](TLuOpenFileDialog* fd) {
    fd->selectFile(QString::fromStdString(bmp));
    fd->accept();
  });
  EXPECT_EQ(io->ExecuteOpenDialog(dir.Dir().toStdString()), bmp);
  EXPECT_EQ(io->Params().ImageIndex(), 0);
  EXPECT_TRUE(io->LoadFromFile(bmp, true));
  EXPECT_EQ(view.Bitmap()->Width(), 8);

  // The answer tests install replaces the dialog and sees the request.
  TLuShowFormats asked = lusfAllOnly;
  // Captures locals by reference, so it must not stay installed after this test returns.
  LuSetOpenDialogAnswer([&](const TLuOpenDialogRequest& r) {
    asked = r.ShowFormats;
    return bmp;
  });
  EXPECT_EQ(io->ExecuteOpenDialog({}, {}, false, 0, {}, {}, {}, -1, -1, lusfImagesOnly), bmp);
  EXPECT_EQ(asked, lusfImagesOnly);
  LuSetOpenDialogAnswer({});
}

}  // namespace
}  // namespace huebridge::test
