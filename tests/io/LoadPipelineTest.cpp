/*
 * Exercises image loading from file name to finished bitmap: choosing a reader, running it,
 * filling the parameters and reporting progress, on the calling thread and on a worker. A fake
 * view and the component's own events write into one log, so a test can compare a whole sequence
 * of notifications at once. For worker loads a dispatcher queues the tasks until the test runs
 * them, which separates the end of the worker from the delivery of its messages. The format
 * registry and the open dialog hook outlive a single test, so entries are tied to scopes and the
 * hook is reset after use.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "BmpFixtures.h"
#include "io/RegistryScope.h"
#include "common/LuGlobalSettings.h"
#include "io/LumoraIO.h"

namespace lumora {
namespace {

using test::AddRow;
using test::BuildBmp;
using test::TBmpImage;
using test::TTempFile;

std::vector<uint8_t> SmallBmp(int width = 2, int height = 2)
{
  // Each pixel byte is 200, so the default 2 x 2 picture has two rows of 6 bytes. The tests look
  // at size and type, not at colours.
  TBmpImage img{.Width = width, .Height = height, .Bits = 24};
  for (int y = 0; y < height; ++y) AddRow(img.Pixels, std::vector<uint8_t>(size_t(width) * 3, 200));
  return BuildBmp(img);
}

// A registry entry that lives as long as the object.
class TScopedFormat {
public:
  // Passing false for readable leaves ReadRoutine empty, which registers a format that is known by
  // title and extension but has no reader.
  TScopedFormat(int type, const std::string& title, const std::string& extensions, bool readable = true) : fType(type)
  {
    auto e = std::make_unique<TLuFileFormatInfo>();
    e->FileType = type;
    e->FormatTitle = title;
    e->Extensions = extensions;
    // This reader loads nothing and just reports an abort. Its presence is what matters: detection
    // reports a signature only when an entry with a reader exists for it.
    if (readable) e->ReadRoutine = [](TLuStream&, TLuBitmap&, TIOParams&, TProgressRec& p, bool) { p.Abort(); };
    // The address has to be taken here, because the move in the next line leaves e null.
    Entry = e.get();
    AddFileFormat(std::move(e));
  }
  ~TScopedFormat() { RemoveFileFormat(fType); }
  // Not owned: the registry holds the object, and the pointer dangles once the entry is removed.
  // Tests use it to set ContentTest or swap ReadRoutine after registration, and the change acts on
  // the registered entry.
  TLuFileFormatInfo* Entry;

private:
  int fType;
};

// Keeps posted tasks in order until somebody calls ProcessPending, and runs them on that caller's
// thread. A test can therefore look at the view after the worker has ended but before it has been
// told anything.
class TQueueDispatcher : public TLuIODispatcher {
public:
  void Post(std::function<void()> task) override
  {
    std::lock_guard<std::mutex> g(fLock);
    fQueue.push_back(std::move(task));
  }
  void ProcessPending() override
  {
    // Runs until the queue is empty, so tasks posted by a running task are handled in the same
    // call.
    while (true) {
      std::function<void()> task;
      {
        // The lock covers the queue access alone and is released before the task runs. std::mutex
        // is not recursive, so a task that calls Post would deadlock if the lock were still held.
        std::lock_guard<std::mutex> g(fLock);
        if (fQueue.empty()) return;
        task = std::move(fQueue.front());
        fQueue.pop_front();
      }
      task();
    }
  }

private:
  std::mutex fLock;
  std::deque<std::function<void()>> fQueue;
};

// Stands in for the viewer: the public fields choose its answers, and the notifications it
// receives end up as text in Log.
class TFakeView : public TLuIOViewLink {
public:
  TLuBitmap* IOCurrentImage() override { return HasImage ? &Image : nullptr; }
  bool IOPrepareLayerForImage() override { return CanPrepare; }
  bool IOAsyncLoading() const override { return Async; }
  int IOLayersCount() const override { return Layers; }
  // The log text is the same whatever m is; the value itself goes to Modified, which tests check
  // separately.
  void IOSetModified(bool m) override
  {
    Modified = m;
    Add("view unmodified");
  }
  TLuIODispatcher* IODispatcher() override { return Dispatcher; }
  void IOImageChanged() override { Add("changed"); }
  void IOWorkStarted(int code) override { Add("start " + std::to_string(code)); }
  void IOWorkFinished(int code) override { Add("finish " + std::to_string(code)); }
  void IOSetBusy(int state) override { Add("busy " + std::to_string(state)); }

  // Log and Threads grow together under the lock, so entry i of Threads is the thread that wrote
  // entry i of Log. Tests read both without the lock, which requires that no worker is still
  // writing.
  void Add(const std::string& s)
  {
    std::lock_guard<std::mutex> g(Lock);
    Log.push_back(s);
    Threads.push_back(std::this_thread::get_id());
  }

  TLuBitmap Image;
  // Modified starts out true so that a load which clears it can be told from one that leaves it
  // alone.
  bool HasImage = true, CanPrepare = true, Async = false, Modified = true;
  int Layers = 1;
  TLuIODispatcher* Dispatcher = nullptr;
  std::mutex Lock;
  std::vector<std::string> Log;
  std::vector<std::thread::id> Threads;
};

// Adds the component's events to the view's log, which makes their order relative to the view's
// own calls visible. The handlers hold a reference to the view, so it must live at least as long
// as events can fire; callers declare it before the component.
void Watch(TLumoraIO& io, TFakeView& view)
{
  io.OnProgress = [&view](TLuObject*, int p) { view.Add("progress " + std::to_string(p)); };
  io.OnFinishWork = [&view](TLuObject*) { view.Add("finish work"); };
}

// ---- the load frame --------------------------------------------------------------------------

TEST(LoadFrame, NotifiesTheViewInOrderAndClearsModifiedFlags)
{
  TTempFile file(".bmp", SmallBmp(2, 2));
  // With one layer the loaded picture is the whole document, so the view's own modified flag is
  // cleared too. With two layers just the bitmap's flag is cleared, and the view stays modified.
  for (int layers : {1, 2}) {
    SCOPED_TRACE(layers);
    TFakeView view;
    view.Layers = layers;
    view.Image.SetModified(true);
    TLumoraIO io;
    io.SetAttachedLumora(&view);
    Watch(io, view);
    ASSERT_TRUE(io.LoadFromFile(file.Path()));
    // Start code 0 gives busy state 1 and ends with finish code 1. Progress 100 is sent after the
    // view's finish call, and the return to busy 0 comes last, after OnFinishWork.
    std::vector<std::string> expected = {"start 0", "busy 1", "progress 0", "progress 50", "changed"};
    if (layers == 1) expected.push_back("view unmodified");
    expected.insert(expected.end(), {"finish 1", "progress 100", "finish work", "busy 0"});
    EXPECT_EQ(view.Log, expected);
    EXPECT_FALSE(view.Image.Modified());
    EXPECT_EQ(view.Modified, layers != 1);
    EXPECT_EQ(view.Image.Width(), 2);
    EXPECT_EQ(io.Params().FileType, luftBMP);
    EXPECT_EQ(io.Params().FileName, file.Path());
    EXPECT_EQ(io.Busy(), 0);
  }
}

// Jobs start with 0, 2, 4 or 6 and finish with 1, 3, 5, 7 or 8; a code from the wrong group
// raises.
TEST(LoadFrame, JobCodes)
{
  TLumoraIO io;
  int finished = 0;
  io.OnFinishWork = [&](TLuObject* sender) {
    EXPECT_EQ(sender, &io);
    ++finished;
  };
  const struct {
    int Code, Busy;
  } starts[] = {{0, 1}, {2, 2}, {4, 4}, {6, 3}};
  // The starts follow one another without a finish between them. The busy state is replaced rather
  // than summed: after codes 0, 2, 4 and 6 it is 3, not 10.
  for (const auto& s : starts) {
    io.NotifyStart(s.Code);
    EXPECT_EQ(io.Busy(), s.Busy) << s.Code;
  }
  for (int bad : {1, 3, 5, 7, 8, -1}) EXPECT_THROW(io.NotifyStart(bad), ELuException) << bad;
  // The finish code need not match the start code: a job begun with 0 may end with any of these
  // five, and each finish returns the busy state to 0.
  for (int code : {1, 3, 5, 7, 8}) {
    io.NotifyStart(0);
    io.NotifyFinish(code);
    EXPECT_EQ(io.Busy(), 0);
  }
  EXPECT_EQ(finished, 5);
  // The four earlier starts that were not finished do not count; the total is the five finishes of
  // the loop above.
  EXPECT_EQ(io.FinishedJobs(), 5);
  for (int bad : {0, 2, 4, 6}) EXPECT_THROW(io.NotifyFinish(bad), ELuException) << bad;
}

// The axis with the lower resolution is stretched to match the higher one. 7874 pixels per metre
// times 0.0254 is 200 dpi and 3937 is 100 dpi, so a height of 500 becomes 500 * 200 / 100 = 1000,
// and both axes then report 200.
TEST(LoadFrame, AutoAdjustDpiMakesPixelsSquare)
{
  const struct {
    int Width, Height, PpmX, PpmY, NewWidth, NewHeight, Dpi;
  } cases[] = {
      {1000, 500, 7874, 3937, 1000, 1000, 200},  // 200 x 100 dpi: the height grows
      {500, 1000, 3937, 7874, 1000, 1000, 200},  // 100 x 200 dpi: the width grows
  };
  for (const auto& c : cases) {
    TBmpImage img{.Width = c.Width,
                  .Height = c.Height,
                  .Bits = 8,
                  .Palette = {TRGB{}, LuRGB(9, 9, 9)},
                  .PpmX = c.PpmX,
                  .PpmY = c.PpmY};
    for (int y = 0; y < c.Height; ++y) AddRow(img.Pixels, std::vector<uint8_t>(size_t(c.Width), 1));
    TLuMemoryStream stream(BuildBmp(img));
    TLumoraIO io;
    io.AutoAdjustDPI = true;
    ASSERT_TRUE(io.LoadStreamOfType(&stream, luftBMP));
    EXPECT_EQ(io.Bitmap()->Width(), c.NewWidth);
    EXPECT_EQ(io.Bitmap()->Height(), c.NewHeight);
    EXPECT_EQ(io.Params().DpiX(), c.Dpi);
    EXPECT_EQ(io.Params().DpiY(), c.Dpi);
  }
}

TEST(LoadFrame, AttachingAndPreparingTheTarget)
{
  TLumoraIO io;
  TLuBitmap* own = io.Bitmap();
  ASSERT_NE(own, nullptr);
  TFakeView noImage;
  noImage.HasImage = false;
  // Written out instead of EXPECT_THROW because the message is compared too. FAIL leaves the test
  // at once if nothing is thrown.
  try {
    io.SetAttachedLumora(&noImage);
    FAIL() << "no exception";
  } catch (const ELuException& e) {
    EXPECT_STREQ(e.what(), "Bitmap is invalid");
  }
  TFakeView view;
  io.SetAttachedLumora(&view);
  EXPECT_EQ(io.Bitmap(), &view.Image);
  // Changed after attaching on purpose: the view is asked to prepare its layer when a load begins,
  // so the error comes from LoadFromFile and not from SetAttachedLumora.
  view.CanPrepare = false;
  TTempFile file(".bmp", SmallBmp());
  try {
    io.LoadFromFile(file.Path());
    FAIL() << "no exception";
  } catch (const ELuException& e) {
    EXPECT_STREQ(e.what(), "Active layer does not contain a bitmap");
  }
  // Detaching must not leave the component pointing at the view's image; it goes back to an empty
  // bitmap that it owns.
  io.SetAttachedLumora(nullptr);
  EXPECT_TRUE(io.OwnsBitmap());
  EXPECT_TRUE(io.Bitmap()->IsEmpty());
}

// ---- parameters ------------------------------------------------------------------------------

TEST(IOParams, ResolutionRules)
{
  TIOParams p;
  EXPECT_EQ(p.DpiX(), 300);
  p.SetResolution(150.5, -1);  // half to even; Y kept
  EXPECT_EQ(p.DpiX(), 150);
  EXPECT_EQ(p.DpiY(), 300);
  // Together with 150.5 above, this tells half-to-even from other rounding: 150.5 goes down to
  // 150, while 97.5 goes up to 98.
  p.SetResolution(-1, 97.5);
  EXPECT_EQ(p.DpiY(), 98);
  p.SetResolution(1, 1.6);  // below 2 becomes the default; 1.6 rounds to 2
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 2);
  EXPECT_EQ(p.EXIF.XResolution, 300);
  EXPECT_EQ(p.EXIF.YResolution, 2);
  p.EXIF.XResolution = 72;
  p.SetResolution(-1, 50);  // a kept X leaves positive camera data alone
  EXPECT_EQ(p.EXIF.XResolution, 72);
  EXPECT_EQ(p.EXIF.YResolution, 50);
}

TEST(IOParams, ClearMetadataByParts)
{
  // Gives each metadata part a value that differs from its cleared state, so a part that was
  // skipped by the clearing shows up.
  auto fill = [](TIOParams& p) {
    p.ImagingAnnotations = {1};
    p.DICOM_Tags = {{1, "a"}};
    p.DICOM_RescaleSlope = 3;
    p.EXIF.HasData = true;
    p.InputICCProfile.Data.assign(200, 1);
    p.IPTC_Info = {1};
    p.JPEG_MarkerList = {TLuJpegMarker{0xE1, {1}}};
    p.XMP_Info = "x";
    p.TextFields = {{"Comment", "c"}};
    p.EmbeddedRawData = {1};
  };
  TIOParams p;
  fill(p);
  p.ClearMetadata(lumdExif | lumdXmp);
  EXPECT_FALSE(p.EXIF.HasData);
  EXPECT_TRUE(p.XMP_Info.empty());
  EXPECT_FALSE(p.IPTC_Info.empty());
  EXPECT_FALSE(p.TextFields.empty());
  EXPECT_EQ(p.DICOM_RescaleSlope, 3);
  // A mask of 0 means everything, not nothing. The rescale slope goes back to 1, the neutral
  // factor, rather than to 0.
  p.ClearMetadata(0);
  EXPECT_TRUE(p.ImagingAnnotations.empty() && p.DICOM_Tags.empty() && p.InputICCProfile.Data.empty() &&
              p.IPTC_Info.empty() && p.JPEG_MarkerList.empty() && p.TextFields.empty() && p.EmbeddedRawData.empty());
  EXPECT_EQ(p.DICOM_RescaleSlope, 1.0);

  // Every load starts from clean metadata.
  TLumoraIO io;
  fill(io.Params());
  TLuMemoryStream stream(SmallBmp());
  ASSERT_TRUE(io.LoadStreamOfType(&stream, luftBMP));
  EXPECT_TRUE(io.Params().XMP_Info.empty());
  EXPECT_TRUE(io.Params().TextFields.empty());
}

TEST(IOParams, CloneKeepsTheFields)
{
  TIOParams p;
  p.FileType = 5;
  p.SetImageIndex(3);
  // Clone hands back a pointer to a base type, so the cast also proves that the copy is a full
  // TIOParams.
  auto copy = p.Clone();
  auto* c = dynamic_cast<TIOParams*>(copy.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->FileType, 5);
  EXPECT_EQ(c->ImageIndex(), 3);
  // SetImageIndex writes the index of the individual formats as well, and the clone has to carry
  // these along.
  EXPECT_EQ(c->TIFF_ImageIndex, 3);
  EXPECT_EQ(c->GIF_ImageIndex, 3);
}

// ---- file names, types and detection ---------------------------------------------------------

TEST(LoadFromFile, FrameIndexSuffix)
{
  TTempFile file(".bmp", SmallBmp());
  TLumoraIO io;
  // The part after the double colon is cut from the name before the file is opened and becomes the
  // image index. The index is stored even though a BMP holds one picture.
  ASSERT_TRUE(io.LoadFromFile(file.Path() + "::2"));
  EXPECT_EQ(io.Params().ImageIndex(), 2);
  EXPECT_EQ(io.Params().FileName, file.Path());
  // A suffix that is not a number is still cut off and counts as index 0, replacing the 2 left by
  // the load before.
  ASSERT_TRUE(io.LoadFromFile(file.Path() + "::x"));
  EXPECT_EQ(io.Params().ImageIndex(), 0);
}

// The code of the last NotifyFinish the view saw, or -1.
int LastFinishCode(const TFakeView& view)
{
  // Searches from the newest entry back. The text "finish work" shares the prefix but has no
  // number, and std::stoi would throw on it; "finish 8" yields 8.
  for (auto it = view.Log.rbegin(); it != view.Log.rend(); ++it)
    if (it->rfind("finish ", 0) == 0 && *it != "finish work") return std::stoi(it->substr(7));
  return -1;
}

TEST(LoadFromFile, ExtensionFirstThenContent)
{
  TTempFile misnamed(".jpg", SmallBmp());
  TTempFile unknownExt(".xyz", SmallBmp());
  TTempFile notAnImage(".xyz", std::vector<uint8_t>(64, 'z'));
  const struct {
    const char* Name;
    const std::string& Path;
    bool Probe;
    bool Loads;
    int LastCode;  // -1: not checked
  } cases[] = {
      {"BMP named .jpg, probing", misnamed.Path(), true, true, 1},
      {"BMP named .jpg, no probing", misnamed.Path(), false, false, -1},
      {"unknown extension, probing", unknownExt.Path(), true, true, 1},
      {"unknown extension, no probing", unknownExt.Path(), false, false, 8},
      {"unrecognised content", notAnImage.Path(), true, false, 8},
  };
  // Without probing, the extension alone picks the type, so a BMP named .jpg fails and .xyz finds
  // no type at all. With probing, the content can correct a wrong or unknown extension.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TLumoraIO io;
    TFakeView view;
    io.SetAttachedLumora(&view);
    ASSERT_EQ(io.LoadFromFile(c.Path, c.Probe), c.Loads);
    EXPECT_EQ(io.AbortFlag(), !c.Loads);
    if (c.Loads) {
      EXPECT_EQ(io.Params().FileType, luftBMP);
    }
    if (c.LastCode >= 0) {
      EXPECT_EQ(LastFinishCode(view), c.LastCode);
    }
  }
}

TEST(LoadFromFile, NamesThatLoadNothing)
{
  // The archive file exists, so the last name is refused for its form, a path that continues
  // inside a .zip, and not because the .zip is absent.
  TTempFile archive(".zip", SmallBmp());
  for (std::string name :
       {std::string(), std::string("http://example.invalid/a.bmp"), std::string("HTTPS://x/y.bmp"),
        std::string("ftp://x/y.bmp"), std::string("WPD:device/a.bmp"), archive.Path() + "/inner.bmp"}) {
    SCOPED_TRACE(name);
    TLumoraIO io;
    TFakeView view;
    io.SetAttachedLumora(&view);
    // Starts as true so that a call which throws before assigning cannot pass for a plain false.
    // An ordinary .bmp name that cannot be opened does raise, so a quiet false shows that these
    // names are turned away earlier.
    bool ok = true;
    EXPECT_NO_THROW(ok = io.LoadFromFile(name, true));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(io.AbortFlag());
    EXPECT_EQ(LastFinishCode(view), 8);
  }
}

TEST(LoadFromFile, MissingFileRaisesFromTheLoadNotFromDetection)
{
  const std::string missing = "/nonexistent-dir/missing.bmp";
  // Detection answers 0 for a file it cannot open. The load then still has the type from the .bmp
  // extension, tries to open the file and raises.
  EXPECT_EQ(DetectFileFormat(missing, 0), 0);
  TLumoraIO io;
  try {
    io.LoadFromFile(missing, true);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    // Calling rfind with position 0 tests for a prefix; whatever follows the file name in the
    // message is left open.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + missing + "\". ", 0), 0u) << e.what();
  }
  EXPECT_TRUE(io.AbortFlag());
  // Without a type by name there is nothing to open: a clean false.
  EXPECT_FALSE(io.LoadFromFile("/nonexistent-dir/missing.xyz", true));
}

TEST(Registry, EntriesAndExtensions)
{
  EXPECT_EQ(FormatInfoFor(0), nullptr);
  const auto bmp = FormatInfoFor(luftBMP);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(bmp->FormatTitle, "Windows Bitmap");
  EXPECT_EQ(bmp->Extensions, "BMP;DIB;RLE");
  EXPECT_TRUE(bmp->BuiltIn);
  EXPECT_TRUE(static_cast<bool>(bmp->ReadRoutine));
  // The leading dot is optional and case does not matter, but the whole extension has to match:
  // "bm" is not accepted for BMP.
  const struct {
    const char* Ext;
    int Type;
  } cases[] = {{".bmp", 5},  {"DIB", 5},   {".Rle", 5},  {"bm", 0},  {"", 0},
               {".mp4", 23}, {"MPEG", 23}, {".wmv", 22}, {".avi", 0}};
  for (const auto& c : cases) EXPECT_EQ(FileTypeForExtension(c.Ext), c.Type) << c.Ext;

  {
    // A later entry with the same extension loses the tie; removal frees the entry.
    TScopedFormat plugIn(luftFirstPlugIn, "Plug-in", "XYZ;BMP");
    EXPECT_EQ(FileTypeForExtension("bmp"), luftBMP);
    EXPECT_EQ(FileTypeForExtension("xyz"), luftFirstPlugIn);
  }
  EXPECT_EQ(FormatInfoFor(luftFirstPlugIn), nullptr);
  // The destructor at the end of the block has already removed the entry, so a second removal
  // finds nothing and says so.
  EXPECT_FALSE(RemoveFileFormat(luftFirstPlugIn));
}

TEST(Registry, ReadRoutineOfABuiltInFormatRunsItsLoadFrame)
{
  TLuMemoryStream stream(SmallBmp(3, 1));
  TLuBitmap target;
  TIOParams params;
  TProgressRec progress;
  // Called without a TLumoraIO of the test's own: the routine alone has to fill both the target
  // bitmap and the parameters passed in.
  FormatInfoFor(luftBMP)->ReadRoutine(stream, target, params, progress, false);
  EXPECT_FALSE(progress.Aborted());
  EXPECT_EQ(target.Width(), 3);
  EXPECT_EQ(params.FileType, luftBMP);
}

// Also checks that detection puts the stream back to the start, so every test that goes through
// here covers that rule as well.
int DetectBytes(const std::vector<uint8_t>& bytes)
{
  TLuMemoryStream s(bytes);
  s.Seek(0, luSeekBegin);
  const int type = DetectStreamFormat(s);
  EXPECT_EQ(s.Position(), 0);
  return type;
}

// Fills up at the end and never shortens: a head longer than size is returned whole. An empty head
// gives nothing but filler.
std::vector<uint8_t> Padded(std::vector<uint8_t> head, size_t size, uint8_t fill = 'x')
{
  head.resize(std::max(size, head.size()), fill);
  return head;
}

TEST(Detection, BmpNeedsMoreThanFourteenBytes)
{
  // Fourteen bytes are just the BMP file header with nothing after it; one more byte is enough for
  // the signature to count.
  EXPECT_EQ(DetectBytes(Padded({'B', 'M'}, 14)), 0);
  EXPECT_EQ(DetectBytes(Padded({'B', 'M'}, 15)), luftBMP);
  TTempFile fourteen(".bmp", Padded({'B', 'M'}, 14));
  EXPECT_EQ(DetectFileFormat(fourteen.Path(), 0), 0);
  EXPECT_EQ(DetectFileFormat("", 0), 0);
}

TEST(Detection, SignaturesOfUnreadableFormatsAreNotReported)
{
  test::TRegistryScope bmpOnly({luftBMP});
  const auto png = Padded({0x89, 'P', 'N', 'G', 13, 10, 26, 10}, 40);
  // Places the three marker bytes at the offset, with filler before and after, so that the
  // marker's position is the one thing that varies.
  auto jpegAt = [](size_t offset) {
    auto v = Padded({}, offset + 40);
    v[offset] = 0xFF;
    v[offset + 1] = 0xD8;
    v[offset + 2] = 0xFF;
    return v;
  };
  // A camera raw header ("II*\0", "CR" at 8) hides its JPEG preview from the marker scan.
  auto raw = jpegAt(20);
  const uint8_t rawHead[] = {'I', 'I', '*', 0, 16, 0, 0, 0, 'C', 'R'};
  std::copy(std::begin(rawHead), std::end(rawHead), raw.begin());
  const auto gif = Padded({'G', 'I', 'F', '8', '9', 'a'}, 20);
  const auto jfifHeader = Padded({'J', 'F', 'I', 'F', 0}, 20);

  // These signatures are well formed, yet the answer is 0 while the registry has no entry that
  // could read them. The same bytes are recognised in the block below once readers are added.
  EXPECT_EQ(DetectBytes(png), 0);
  EXPECT_EQ(DetectBytes(jpegAt(0)), 0);
  EXPECT_EQ(DetectBytes(gif), 0);
  {
    TScopedFormat pngReader(luftPNG, "Portable Network Graphics", "PNG");
    TScopedFormat jpegReader(luftJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF");
    EXPECT_EQ(DetectBytes(png), luftPNG);
    EXPECT_EQ(DetectBytes(jpegAt(0)), luftJPEG);
    // The scan for the JPEG marker has a limit: offset 149 is the last that is found, and 150 is
    // already too far.
    EXPECT_EQ(DetectBytes(jpegAt(149)), luftJPEG);
    EXPECT_EQ(DetectBytes(jpegAt(150)), 0);
    // A JPEG reader is registered by now, so this 0 comes from the raw header and not from a lack
    // of readers.
    EXPECT_EQ(DetectBytes(raw), 0);
    // The text "JFIF" at the very start is enough by itself, without the FF D8 FF marker.
    EXPECT_EQ(DetectBytes(jfifHeader), luftJPEG);
    EXPECT_EQ(DetectBytes(gif), 0);
  }
}

TEST(Detection, PlugInContentTestsAndStrictModes)
{
  TScopedFormat plugIn(luftFirstPlugIn, "Plug-in", "XYZ");
  int calls = 0;
  plugIn.Entry->ContentTest = [&](TLuStream& s, int type) {
    ++calls;
    EXPECT_EQ(type, luftFirstPlugIn);
    char b[4] = {};
    s.Read(b, 4);  // the detector puts the position back
    return std::string(b, 4) == "XYZ!";
  };
  EXPECT_EQ(DetectBytes(Padded({'X', 'Y', 'Z', '!'}, 30)), luftFirstPlugIn);
  EXPECT_EQ(DetectBytes(SmallBmp()), luftBMP);  // built-in tests come first
  // One call, from the XYZ! bytes: the BMP was settled by the built-in test before the plug-in was
  // asked.
  EXPECT_EQ(calls, 1);

  TTempFile bmpAsBmp(".bmp", SmallBmp());
  TTempFile bmpAsXyz(".xyz", SmallBmp());
  TTempFile junkAsBmp(".bmp", Padded({}, 30));
  // The same junk file shows the modes apart: 0 and 1 give no type when the content is unknown,
  // while 2 takes the type from the name. For the .xyz file, mode 0 reports the plug-in although
  // the bytes are a BMP.
  const struct {
    const std::string& Path;
    int Strict, Type;
  } cases[] = {
      {bmpAsBmp.Path(), 1, luftBMP},
      {bmpAsXyz.Path(), 0, luftFirstPlugIn},  // an external entry of the extension decides
      {junkAsBmp.Path(), 0, 0},
      {junkAsBmp.Path(), 1, 0},
      {junkAsBmp.Path(), 2, luftBMP},  // falls back to the extension
  };
  for (const auto& c : cases) EXPECT_EQ(DetectFileFormat(c.Path, c.Strict), c.Type) << c.Path << " " << c.Strict;
}

// ---- external readers ------------------------------------------------------------------------

TEST(ExternalReader, RunsInsideTheFrame)
{
  TScopedFormat plugIn(luftFirstPlugIn, "Plug-in", "XYZ");
  // The reader captures this by reference, so setting it later makes the same routine abort on the
  // next load.
  bool fail = false;
  plugIn.Entry->ReadRoutine = [&](TLuStream& s, TLuBitmap& b, TIOParams& p, TProgressRec& progress, bool preview) {
    EXPECT_FALSE(preview);
    EXPECT_EQ(s.Size(), 7);
    // Done in the failing run too: the load must return false because of the abort, even though a
    // bitmap was produced.
    b.Allocate(4, 3, lu24RGB);
    p.Width = 4;
    if (fail) progress.Abort();
  };
  TTempFile file(".xyz", std::vector<uint8_t>(7, 1));
  TLumoraIO io;
  int finishes = 0;
  io.OnFinishWork = [&](TLuObject*) { ++finishes; };
  ASSERT_TRUE(io.LoadFromFile(file.Path()));
  EXPECT_EQ(io.Bitmap()->Width(), 4);
  EXPECT_EQ(io.Params().FileType, luftFirstPlugIn);
  EXPECT_EQ(io.Params().FileName, file.Path());
  EXPECT_EQ(finishes, 1);

  fail = true;
  EXPECT_FALSE(io.LoadFromFile(file.Path()));

  plugIn.Entry->ReadRoutine = nullptr;  // an entry that cannot read: nothing loaded
  EXPECT_FALSE(io.LoadFromFile(file.Path()));
  // The type of the earlier successful load must not linger after a load that found no reader.
  EXPECT_EQ(io.Params().FileType, 0);
}

// ---- asynchronous loading --------------------------------------------------------------------

TEST(AsyncLoading, NotificationsReachTheViewThreadInOrder)
{
  TTempFile file(".bmp", SmallBmp(2, 2));
  // Declared before the view and the component, so it is destroyed after them and the pointers
  // they hold stay valid to the end.
  TQueueDispatcher dispatcher;
  TFakeView view;
  view.Async = true;
  view.Dispatcher = &dispatcher;
  TLumoraIO io;
  io.SetAttachedLumora(&view);
  Watch(io, view);
  // True means here that the job was handed over, not that the picture is loaded; the outcome is
  // known after the wait.
  EXPECT_TRUE(io.LoadFromFile(file.Path(), true));  // handed to a worker
  io.WaitThreads(false);
  EXPECT_EQ(io.RunningThreads(), 0);
  EXPECT_TRUE(view.Log.empty());  // nothing called from the worker directly
  dispatcher.ProcessPending();
  // The same sequence as for a load on the calling thread with one layer: the queue must neither
  // reorder nor drop messages.
  const std::vector<std::string> expected = {"start 0",         "busy 1",   "progress 0",   "progress 50", "changed",
                                             "view unmodified", "finish 1", "progress 100", "finish work", "busy 0"};
  EXPECT_EQ(view.Log, expected);
  // ProcessPending was called on the test's thread, so every notification must carry that thread's
  // id and none the worker's.
  for (auto id : view.Threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_FALSE(io.AbortFlag());
  EXPECT_EQ(view.Image.Width(), 2);
}

TEST(AsyncLoading, AWorkerErrorStillEndsTheJob)
{
  TQueueDispatcher dispatcher;
  TFakeView view;
  view.Async = true;
  view.Dispatcher = &dispatcher;
  TLumoraIO io;
  io.SetAttachedLumora(&view);
  // Opening fails on the worker, where an exception could not reach this caller. The call
  // therefore returns true, and the failure shows in AbortFlag, LastWorkerError and finish code 8.
  EXPECT_TRUE(io.LoadFromFile("/nonexistent-dir/missing.bmp"));
  io.WaitThreads(false);
  EXPECT_TRUE(io.AbortFlag());
  EXPECT_NE(io.LastWorkerError().find("Cannot open file"), std::string::npos);
  dispatcher.ProcessPending();
  EXPECT_EQ(LastFinishCode(view), 8);
}

TEST(AsyncLoading, WithoutADispatcherLoadsRunOnTheCallersThread)
{
  TTempFile file(".bmp", SmallBmp());
  TFakeView view;
  // Dispatcher stays null, so there is no way to bring messages back to the view's thread, and the
  // request for asynchronous loading is not followed.
  view.Async = true;
  TLumoraIO io;
  io.SetAttachedLumora(&view);
  ASSERT_TRUE(io.LoadFromFile(file.Path()));
  EXPECT_EQ(view.Image.Width(), 2);  // already there
}

// ---- bitmaps and the open dialog -------------------------------------------------------------

class TOwner : public TLuBitmapOwner {
public:
  void BitmapRepaintRequest(TLuBitmap*) override { ++Repaints; }
  void BitmapDestroying(TLuBitmap*) override {}
  int Repaints = 0;
};

TEST(BitmapLoading, ThroughATemporaryComponent)
{
  const auto bytes = SmallBmp(3, 2);
  TLuBitmap b;
  TOwner owner;
  b.SetOwner(&owner);
  int changes = 0;
  b.OnChange = [&](TLuBitmap*) { ++changes; };
  TIOParams params;
  params.SetImageIndex(4);
  ASSERT_TRUE(LuLoadBitmapFromBuffer(b, bytes.data(), int64_t(bytes.size()), &params));
  EXPECT_EQ(b.Width(), 3);
  EXPECT_EQ(b.FileType, luftBMP);
  EXPECT_EQ(params.Width, 3);
  EXPECT_EQ(params.ImageIndex(), 4);  // handed in and back
  // The owner is asked to repaint exactly once for the whole load, whereas OnChange may fire
  // several times.
  EXPECT_EQ(owner.Repaints, 1);
  EXPECT_GE(changes, 1);
  // The owner was declared after the bitmap and is destroyed before it, so the bitmap has to let
  // go of the pointer first.
  b.SetOwner(nullptr);

  TTempFile file(".bmp", bytes);
  TLuBitmap f;
  ASSERT_TRUE(LuLoadBitmapFromFile(f, file.Path()));
  EXPECT_EQ(f.FileName, file.Path());

  // Each lambda has a type of its own; wrapping them in std::function gives the braced list the
  // single element type it needs.
  for (auto call : {std::function<void()>([&] { LuLoadBitmapFromBuffer(b, nullptr, 10); }),
                    std::function<void()>([&] { LuLoadBitmapFromBuffer(b, bytes.data(), 0); }),
                    std::function<void()>([&] { LuLoadBitmapFromStream(b, nullptr); })}) {
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const ELuException& e) {
      EXPECT_STREQ(e.what(), "Invalid Source");
    }
  }
}

TEST(OpenDialog, HookAnswersAndFrameIndex)
{
  TLumoraIO io;
  io.Params().SetImageIndex(5);
  TLuOpenDialogRequest seen;
  bool accept = false;
  // The hook fills in a file name and index whether or not it accepts, so the first call shows
  // that a cancelled dialog discards both. It captures accept by reference, which lets the test
  // switch the answer later.
  LuSetOpenDialogHook([&](TLuOpenDialogRequest& r) {
    seen = r;
    r.FileName = "/pictures/frames.tif";
    r.FrameIndex = 2;
    return accept;
  });
  EXPECT_EQ(io.ExecuteOpenDialog("", "", false, 0, "", "", "", -1, -1, lusfImagesOnly), "");
  EXPECT_EQ(io.Params().ImageIndex(), 5);  // cancelling leaves it
  EXPECT_EQ(seen.ShowFormats, lusfImagesOnly);
  accept = true;
  EXPECT_EQ(io.ExecuteOpenDialog(), "/pictures/frames.tif");
  EXPECT_EQ(io.Params().ImageIndex(), 2);
  // The hook refers to local variables of this test and would be left with dangling references if
  // it stayed installed. Without a hook the dialog returns an empty name, as if cancelled.
  LuSetOpenDialogHook(nullptr);
  EXPECT_EQ(io.ExecuteOpenDialog(), "");
}

}  // namespace
}  // namespace lumora
