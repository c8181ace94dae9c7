// Bitmap operations around alpha channels, profiles, fills, copies and the work buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/LuGlobalSettings.h"
#include "common/LuParallel.h"
#include "image/LuBitmap.h"

using namespace lumora;

namespace {

// The bytes are only carried along and compared, so their content does not matter. Each call
// returns equal data, which lets it serve as the expected value too.
TLuICC SomeProfile()
{
  TLuICC icc;
  icc.Data.assign(200, 7);
  return icc;
}

TEST(BitmapOperations, TakingAnImageFreesTheSourceAlphaChannel)
{
  TLuBitmap src(3, 3, lu24RGB, 0xFF);
  // Setting one alpha value is enough to give the source a channel, which the take below must then
  // dispose of.
  src.SetAlpha(1, 1, 7);
  TLuBitmap taker;
  taker.AssignImage(&src, true);
  EXPECT_TRUE(src.IsEmpty());
  EXPECT_EQ(src.ExistingAlphaChannel(), nullptr);
  EXPECT_FALSE(src.HasAlphaChannel());
  EXPECT_EQ(taker.ExistingAlphaChannel(), nullptr);  // the taker keeps its own (none)
}

TEST(BitmapOperations, ResizeFillsNewPaletteAreaWithTheFillIndex)
{
  TLuBitmap p(2, 2, lu8p, 1);
  p.SetPaletteColor(1, LuRGB(3, 2, 1));
  // The old picture stays at the top left, so columns 2 and 3 are new and get index 5 taken
  // straight from the colour argument, with no palette search.
  p.Resize(4, 2, 0x000005, 255, 0, 0);
  EXPECT_EQ(p.Pixels8(0, 0), 1);
  EXPECT_EQ(p.Pixels8(3, 1), 5);
  EXPECT_EQ(p.GetPaletteColor(1), (LuRGB(3, 2, 1)));
  p.Resize(4, 3, 0x010209, 255, 0, 0);  // only the low byte is an index
  EXPECT_EQ(p.Pixels8(0, 2), 9);
}

TEST(BitmapOperations, PixelFormatConversionKeepsTheColourProfile)
{
  TLuBitmap b(3, 2, lu24RGB, 0x102030);
  b.ColorProfile() = SomeProfile();
  // Each conversion starts from the result of the one before, so the profile has to survive five
  // in a row, through gray and CMYK and back.
  for (auto f : {lu8g, lu48RGB, lu32RGB, luCMYK, lu24RGB}) {
    b.SetPixelFormat(f);
    ASSERT_EQ(b.PixelFormat(), f);
    EXPECT_EQ(b.ColorProfile().Data, SomeProfile().Data) << LuPixelFormatName(f);
  }
}

TEST(BitmapOperations, FullFlagOnlyForTheExactMaximum)
{
  struct Case {
    TLuPixelFormat format;
    double value;
    bool full;
  };
  // 0x1FFFFFF and -1 both have their low 24 bits set, like white, but the flag depends on the
  // value as passed, so neither counts as the maximum.
  const Case cases[] = {{lu32f, 1.0, true},        {lu32f, 2.0, false},         {lu32f, 0.999, false},
                        {lu24RGB, 0xFFFFFF, true}, {lu24RGB, 0x1FFFFFF, false}, {lu24RGB, -1, false}};
  for (const auto& c : cases) {
    TLuBitmap b(3, 2, c.format);
    b.Fill(-1, c.value);
    EXPECT_EQ(b.Full(), c.full) << LuPixelFormatName(c.format) << " " << c.value;
  }
}

TEST(BitmapOperations, WorkBitmapFallsBackToSegments)
{
  // Copies the whole settings object, so any field changed below is restored by one assignment.
  const auto saved = LuGlobalSettings();
  // Makes the single-block allocation fail, which forces the segmented layout without needing a
  // huge image.
  LuStorageFaults().FailSingleBlock = true;
  {
    TLuWorkBitmap w(5, 9, 8);
    EXPECT_TRUE(w.IsSegmented());
    // Ceil(9 / 4) = 3 rows per segment, rows top-down inside a segment.
    EXPECT_EQ(w.Scanline(1) - w.Scanline(0), w.RowLen());
    // Nine rows at three per segment use three segments, so writing all rows before reading any
    // back would show an overlap between them.
    for (int y = 0; y < 9; ++y) std::fill(w.Scanline(y), w.Scanline(y) + 5, uint8_t(y));
    for (int y = 0; y < 9; ++y) EXPECT_EQ(w.Scanline(y)[4], y);
    EXPECT_EQ(w.Scanline(9), nullptr);
    w.Reallocate(5, 9, 8);  // same geometry: kept
    EXPECT_EQ(w.Scanline(8)[0], 8);
    // With the single block failing and segments forbidden there is no storage left. The width
    // changes to 6 because an unchanged geometry would keep the old memory and never allocate.
    LuGlobalSettings().AllowSegmentedMemory = false;
    EXPECT_THROW(w.Reallocate(6, 9, 8), std::bad_alloc);
  }
  // This switch is not part of the saved settings, so it needs its own reset before the next
  // bitmap is built.
  LuStorageFaults().FailSingleBlock = false;
  LuGlobalSettings() = saved;
  TLuWorkBitmap one(5, 9, 8);
  EXPECT_FALSE(one.IsSegmented());
  EXPECT_EQ(one.Scanline(0) - one.Scanline(1), one.RowLen());  // bottom-up in one block
  // In a bottom-up block the last row has the lowest address, so this checks the alignment of the
  // block itself.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(one.Scanline(8)) % 64, 0u);
}

TEST(BitmapOperations, ThreadCountRule)
{
  const auto saved = LuGlobalSettings();
  // hardware_concurrency may return 0 when the number is unknown, hence the lower bound of 1.
  const int cpus = std::max(1u, std::thread::hardware_concurrency());
  LuGlobalSettings().MaxThreads = 0;
  EXPECT_EQ(LuParallelThreadCount(65535), 1);
  // With MaxThreads at 0 the count is pixels div 16384, at most 8 and at most the processors:
  // 65536 gives 4, 131072 gives 8, and 2^30 would give 65536 but stops at 8. One pixel below 65536
  // the work stays on one thread.
  EXPECT_EQ(LuParallelThreadCount(65536), std::min(4, cpus));
  EXPECT_EQ(LuParallelThreadCount(131072), std::min(8, cpus));
  EXPECT_EQ(LuParallelThreadCount(int64_t(1) << 30), std::min(8, cpus));
  LuGlobalSettings().MaxThreads = 2;
  EXPECT_EQ(LuParallelThreadCount(65536), std::min(2, cpus));  // no pixels div 16384 cap
  EXPECT_EQ(LuParallelThreadCount(65535), 1);
  LuGlobalSettings().MaxThreads = 64;
  // An explicit limit replaces the cap of 8, so only the processor count holds it back.
  EXPECT_EQ(LuParallelThreadCount(65536), std::min(64, cpus));
  LuGlobalSettings() = saved;
}

TEST(BitmapOperations, CheckPixelFormatAndDiagnosticModes)
{
  const auto saved = LuGlobalSettings();
  TLuBitmap b(2, 2, lu8p);
  // An empty set of formats means no restriction.
  EXPECT_TRUE(b.CheckPixelFormat({}));
  EXPECT_TRUE(b.CheckPixelFormat({lu8p, lu8g}));
  LuGlobalSettings().DiagnosticMode = 2;  // reports only under a debugger; tests run without one
  EXPECT_FALSE(b.CheckPixelFormat({lu24RGB}, 12));
  // The third argument forces the exception whatever the mode; the same call without it only
  // returned false.
  EXPECT_THROW(b.CheckPixelFormat({lu24RGB}, 12, true), ELuException);
  LuGlobalSettings().DiagnosticMode = 3;
  try {
    b.CheckPixelFormat({lu24RGB}, 12);
    ADD_FAILURE() << "mode 3 reports";
  } catch (const ELuException& e) {
    EXPECT_STREQ(e.what(), "Pixel format not supported for operation (12)");
  }
  TLuBitmap empty;
  EXPECT_FALSE(empty.CheckPixelFormat({lu24RGB}, 12));  // an empty image is never reported
  LuGlobalSettings().DiagnosticMode = 0;
  EXPECT_FALSE(b.CheckPixelFormat({lu24RGB}, 12));
  LuGlobalSettings() = saved;
}

TEST(BitmapOperations, CreateFromRectangleAndCopyPalette)
{
  TLuBitmap src(4, 3, lu8p);
  src.SetPaletteColor(2, LuRGB(7, 8, 9));
  src.SetPixels8(2, 1, 2);
  src.SetAlpha(2, 1, 40);
  // The numbers are corners with both ends included: 1 to 2 is two pixels each way. Source pixel
  // (2, 1) therefore lands at (1, 0), with its alpha value and palette.
  const TLuBitmap part(src, 1, 1, 2, 2);
  EXPECT_EQ(part.Width(), 2);
  EXPECT_EQ(part.Height(), 2);
  EXPECT_EQ(part.PixelFormat(), lu8p);
  EXPECT_EQ(part.Pixels8(1, 0), 2);
  EXPECT_EQ(part.GetPixelRGB(1, 0), (LuRGB(7, 8, 9)));
  EXPECT_EQ(const_cast<TLuBitmap&>(part).GetAlpha(1, 0), 40);
  // The right edge 1 lies left of the left edge 2, which gives an empty bitmap and no exception.
  const TLuBitmap none(src, 2, 0, 1, 2);
  EXPECT_TRUE(none.IsEmpty());
  TLuBitmap other(1, 1, lu8p);
  src.CopyPaletteTo(&other);
  EXPECT_EQ(other.GetPaletteColor(2), (LuRGB(7, 8, 9)));
  EXPECT_EQ(other.PaletteLength(), src.PaletteLength());
}

TEST(BitmapOperations, SyncAndDetachAlphaChannel)
{
  TLuBitmap b(4, 2, lu24RGB, 0x000000);
  b.SyncAlphaChannel(false, true);  // whitening without an alpha channel creates none
  EXPECT_EQ(b.ExistingAlphaChannel(), nullptr);
  b.SyncAlphaChannel();  // without whitening a missing channel is created, opaque
  ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
  EXPECT_TRUE(b.ExistingAlphaChannel()->Full());

  // A 2x1 channel on a 4x2 image: left half transparent, right half opaque.
  auto a = std::make_unique<TLuBitmap>(2, 1, lu8g, 255);
  a->SetPixels8(0, 0, 0);
  // The image takes ownership of the channel even though its size differs; SyncAlphaChannel then
  // stretches it, so column 0 covers columns 0 and 1 of the image.
  b.ReplaceAlphaChannel(std::move(a));
  b.SyncAlphaChannel(false, true);
  const TLuBitmap* alpha = b.ExistingAlphaChannel();
  ASSERT_EQ(alpha->Width(), 4);
  ASSERT_EQ(alpha->Height(), 2);
  EXPECT_EQ(alpha->PixelFormat(), lu8g);
  EXPECT_FALSE(alpha->Full());
  EXPECT_EQ(b.GetPixelRGB(1, 1), (LuRGB(255, 255, 255)));  // transparent pixels whitened
  EXPECT_EQ(b.GetPixelRGB(2, 1), (LuRGB(0, 0, 0)));

  // A new small channel is needed because the first one already has the image's size and would
  // leave nothing to smooth.
  auto g = std::make_unique<TLuBitmap>(2, 1, lu8g, 255);
  g->SetPixels8(0, 0, 0);
  b.ReplaceAlphaChannel(std::move(g));
  b.SyncAlphaChannel(true, false);  // smoothed: a ramp instead of a step
  // The earlier pointer referred to the replaced channel, so it is fetched again. The loop counts
  // values strictly between 0 and 255, which a hard step would not contain.
  alpha = b.ExistingAlphaChannel();
  int between = 0;
  for (int x = 0; x < 4; ++x) between += alpha->Pixels8(x, 0) > 0 && alpha->Pixels8(x, 0) < 255;
  EXPECT_GT(between, 0);

  // Detaching hands the channel to the caller and leaves the image without one. With false a
  // missing channel gives null; with true an opaque one is made for the caller and not kept by the
  // image.
  auto detached = b.DetachAlphaChannel(false);
  ASSERT_NE(detached, nullptr);
  EXPECT_EQ(b.ExistingAlphaChannel(), nullptr);
  EXPECT_EQ(detached->Width(), 4);
  EXPECT_EQ(b.DetachAlphaChannel(false), nullptr);
  auto created = b.DetachAlphaChannel(true);
  ASSERT_NE(created, nullptr);
  EXPECT_TRUE(created->Full());
  EXPECT_EQ(b.ExistingAlphaChannel(), nullptr);
}

TEST(BitmapOperations, SetLocationKeepsTheAlphaChannel)
{
  const auto saved = LuGlobalSettings();
  // A threshold of 0 sends even this tiny image to a file, and INT64_MAX keeps it in memory, so
  // both kinds run through the same checks.
  for (const int64_t threshold : {int64_t(0), INT64_MAX}) {
    LuGlobalSettings().FileStorageThreshold = threshold;
    const TLuLocation kind = threshold == 0 ? luFile : luMemory;
    TLuBitmap b(5, 4, lu24RGB, 0x112233);
    b.SetAlpha(3, 2, 77);
    ASSERT_EQ(b.Location(), kind);
    // The size rule decides between memory and file, so asking for the other kind keeps the
    // image where it is, alpha channel included.
    for (auto asked : {kind == luFile ? luMemory : luFile, luTBitmap}) {
      b.SetLocation(asked);
      EXPECT_EQ(b.Location(), kind);
      ASSERT_NE(b.ExistingAlphaChannel(), nullptr);
      EXPECT_EQ(b.ExistingAlphaChannel()->Location(), kind);
      EXPECT_EQ(b.GetAlpha(3, 2), 77);
      EXPECT_EQ(b.GetAlpha(0, 0), 255);
      EXPECT_EQ(b.GetPixelRGB(4, 3), (LuRGB(0x33, 0x22, 0x11)));  // toolkit colour: red in the low byte
    }
  }
  LuGlobalSettings() = saved;
}

TEST(BitmapOperations, SetAndGetPixelRGBInColourFormats)
{
  TLuBitmap rgb(1, 1, lu24RGB, 0xFFFFFF);
  // This call takes red in the high byte, the reverse of the toolkit colour used by Fill and the
  // constructor. Writing a single pixel also has to drop the full flag set by the white fill.
  rgb.SetPixelRGB(0, 0, 0x102030);
  EXPECT_EQ(rgb.Pixels24RGB(0, 0), (LuRGB(0x10, 0x20, 0x30)));
  EXPECT_FALSE(rgb.Full());
  TLuBitmap f(1, 1, lu32f);
  f.SetPixelRGB(0, 0, 0xFFFFFF);
  EXPECT_FLOAT_EQ(f.Pixels32f(0, 0), 1.0f);
  f.SetPixelRGB(0, 0, 0x000000);
  EXPECT_FLOAT_EQ(f.Pixels32f(0, 0), 0.0f);
  TLuBitmap k(1, 1, luCMYK);
  k.SetPixelRGB(0, 0, 0x00FFFF);  // cyan
  EXPECT_EQ(k.GetPixelRGB(0, 0), (LuRGB(0, 255, 255)));
  EXPECT_EQ(k.PixelsCMYK(0, 0), RGBToCMYK(LuRGB(0, 255, 255)));
  TLuBitmap lab(1, 1, luCIELab);
  // Going to Lab and back rounds, so the grays may differ by up to 2 per component.
  for (uint32_t c : {0xFFFFFFu, 0x000000u, 0x808080u}) {
    lab.SetPixelRGB(0, 0, c);
    const TRGB back = lab.GetPixelRGB(0, 0);
    const TRGB want = LuPackedToRGB(c);
    EXPECT_NEAR(back.r, want.r, 2) << std::hex << c;
    EXPECT_NEAR(back.g, want.g, 2) << std::hex << c;
    EXPECT_NEAR(back.b, want.b, 2) << std::hex << c;
  }
  lab.SetPixelRGB(0, 0, 0xFF0000);
  // For saturated red the test compares with the conversion functions themselves, so it checks
  // that the bitmap uses them and not how exact they are.
  EXPECT_EQ(lab.PixelsCIELab(0, 0), RGBToLab(LuRGB(255, 0, 0)));
  EXPECT_EQ(lab.GetPixelRGB(0, 0), LabToRGB(RGBToLab(LuRGB(255, 0, 0))));
}

}  // namespace
