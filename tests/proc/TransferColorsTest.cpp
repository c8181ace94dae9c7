// The colour-matching operation inside the processing frame.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "proc/FakeProcView.h"
#include "proc/LuColorTransfer.h"
#include "proc/LumoraProc.h"

namespace lumora {
namespace {

using test::FakeProcView;
using test::FillRGB;

// Checks how TLumoraProc::TransferColors wraps a colour transfer: which calls it refuses, what it
// reports and saves, which pixels it changes and how it ends after a failure or an exception. The
// tests build small computed gradients, run the call in place, and compare the image with a copy
// taken beforehand or with a direct TransferColorsInRect result. Where a FakeProcView is attached,
// its Calls list shows the order in which the frame drove the view; otherwise the proc works on
// its own CurrentImage. Handlers and the view must be set up before the call, since progress and
// finish events arrive during it.
void MakeTarget(TLuBitmap& b, int width = 8, int height = 8)
{
  FillRGB(b, width, height,
          [](int x, int y) { return LuRGB(uint8_t(120 + 8 * x + 3 * y), uint8_t(60 + 5 * y), uint8_t(40 + 10 * x)); });
}

// The colours lie well away from the target's, with red 50 to 70 against 120 or more there, so a
// working transfer has to move pixels.
void MakeReference(TLuBitmap& b)
{
  FillRGB(b, 6, 6, [](int x, int y) { return LuRGB(uint8_t(50 + 4 * x), uint8_t(30 + 20 * y), uint8_t(200 - 7 * x)); });
}

bool SamePixels(const TLuBitmap& a, const TLuBitmap& b)
{
  // Size and format must match before any row is compared, because the byte count below is taken
  // from the first bitmap alone and is used to read both.
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  // Only the bytes that hold pixels count, not any padding at the end of a row: 8 pixels of 24
  // bits give 24 bytes.
  const int64_t bytes = int64_t(a.Width()) * a.BitCount() / 8;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.Scanline(y), b.Scanline(y), bytes) != 0) return false;
  return true;
}

TEST(TransferColors, RejectedCallsTouchNothing)
{
  TLuBitmap reference, empty;
  MakeReference(reference);
  struct Case {
    const char* Name;
    TLuBitmap* Reference;
    int Amount;
  };
  // Each row has one reason to be refused. The empty reference is a valid pointer to a bitmap
  // without pixels, so a null test alone would not catch it.
  for (const auto& c : std::vector<Case>{{"no reference", nullptr, 100},
                                         {"empty reference", &empty, 100},
                                         {"amount 0", &reference, 0},
                                         {"negative amount", &reference, -5}}) {
    FakeProcView view;
    MakeTarget(view.Image);
    TLuBitmap before(view.Image);
    TLumoraProc proc(&view);
    int events = 0;
    proc.OnProgress = [&](TLuObject*, int) { ++events; };
    proc.OnFinishWork = [&](TLuObject*) { ++events; };

    EXPECT_FALSE(proc.TransferColors(c.Reference, nullptr, nullptr, c.Amount, false)) << c.Name;
    EXPECT_EQ(proc.UndoStore().Count(), 0) << c.Name;
    // An empty call list means the refusal comes before the frame opens, so there is nothing to
    // close or refresh.
    EXPECT_TRUE(view.Calls.empty()) << c.Name;
    EXPECT_EQ(events, 0) << c.Name;
    EXPECT_TRUE(SamePixels(view.Image, before)) << c.Name;
  }
}

TEST(TransferColors, AmountAboveHundredActsAsHundred)
{
  TLuBitmap reference;
  MakeReference(reference);
  TLumoraProc full, over;
  MakeTarget(*full.CurrentImage());
  MakeTarget(*over.CurrentImage());
  // The transfer overwrites the image in place, so the copy has to be taken first.
  TLuBitmap original(*full.CurrentImage());

  ASSERT_TRUE(full.TransferColors(&reference, nullptr, nullptr, 100, false));
  ASSERT_TRUE(over.TransferColors(&reference, nullptr, nullptr, 150, false));
  // Without this check the next one would also pass if neither call had changed anything.
  EXPECT_FALSE(SamePixels(*full.CurrentImage(), original));
  EXPECT_TRUE(SamePixels(*full.CurrentImage(), *over.CurrentImage()));
}

TEST(TransferColors, ReportsRowProgressThenHundredAndSavesUndo)
{
  TLuBitmap reference;
  MakeReference(reference);
  TLumoraProc proc;
  proc.SetAutoUndo(true);
  // Ten rows make the progress values below easy to follow.
  MakeTarget(*proc.CurrentImage(), 4, 10);
  std::vector<int> seen;
  proc.OnProgress = [&](TLuObject* sender, int percent) {
    EXPECT_EQ(sender, &proc);
    seen.push_back(percent);
  };

  ASSERT_TRUE(proc.TransferColors(&reference, nullptr, nullptr, 60, true));
  // Rows share the first 95 per cent, rounded down: row 1 of 10 gives 9.5, so 9, row 3 gives 28
  // and row 10 gives 95. The closing 100 is a separate report.
  EXPECT_EQ(seen, (std::vector<int>{9, 19, 28, 38, 47, 57, 66, 76, 85, 95, 100}));
  ASSERT_EQ(proc.UndoStore().Count(), 1);
  EXPECT_EQ(proc.UndoStore().Info(0)->Caption, "Adjust Colors");
  EXPECT_EQ(proc.UndoStore().Info(0)->UndoId, 143);
  EXPECT_EQ(proc.UndoStore().Info(0)->Source, luuImage);
  EXPECT_EQ(proc.LastOperation(), LuOperationNone);
}

TEST(TransferColors, SelectionLimitsTheChangeAndTheSampleMaskGivesTheStatistics)
{
  TLuBitmap reference;
  MakeReference(reference);
  TLuMask referenceMask;  // the reference's top rows
  referenceMask.Allocate(6, 6);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) referenceMask.SetPixel(x, y, 1);
  TLuMask sourceMask;  // the target's left half
  sourceMask.Allocate(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x) sourceMask.SetPixel(x, y, 1);

  std::vector<TLuBitmap*> results;
  // The views are held by pointer so that their addresses survive growth of the vector; results
  // points into them until the last comparison.
  std::vector<std::unique_ptr<FakeProcView>> views;
  for (const TLuMask* given : std::vector<const TLuMask*>{&sourceMask, nullptr}) {
    auto& view = *views.emplace_back(std::make_unique<FakeProcView>());
    MakeTarget(view.Image);
    // A checkerboard inside the box (2, 1)-(6, 5): unselected pixels inside the box stay too.
    std::vector<TLuPoint> selected;
    // Picks 12 of the box's 25 pixels. The corners have an odd sum and stay unselected, yet the
    // selection still reaches all four sides of the box.
    for (int y = 1; y <= 5; ++y)
      for (int x = 2; x <= 6; ++x)
        if ((x + y) % 2 == 0) selected.push_back({x, y});
    view.Select(selected);
    TLuBitmap original(view.Image);

    // Expected colours: the transfer over the whole image with the sample the frame should use.
    TLuBitmap expected(view.Image);
    // With no sample mask given, the selection itself is expected to supply the target's
    // statistics.
    const TLuMask* sample = given ? given : &view.Mask;
    // Runs over all 8 x 8 pixels without regard to the selection; the loop below applies the
    // selection when it chooses between expected and original colours.
    ASSERT_TRUE(TransferColorsInRect(&expected, &reference, &referenceMask, &expected, sample, 100, false, 0, 0, 8, 8,
                                     TLuProgressEvent{}, nullptr));

    TLumoraProc proc(&view);
    ASSERT_TRUE(proc.TransferColors(&reference, &referenceMask, given, 100, false));
    int changed = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool isSelected = view.Mask.GetPixel(x, y) != 0;
        const TRGB want = isSelected ? expected.Pixels24RGB(x, y) : original.Pixels24RGB(x, y);
        EXPECT_EQ(view.Image.Pixels24RGB(x, y), want) << x << "," << y << (given ? " sample given" : " no sample");
        // Counts selected pixels whose expected colour differs from the original, so the test
        // cannot pass on a transfer that does nothing.
        changed += isSelected && !(want == original.Pixels24RGB(x, y));
      }
    EXPECT_GT(changed, 0);
    results.push_back(&view.Image);
  }
  // The two sample areas give different statistics, so the check above told them apart.
  EXPECT_FALSE(SamePixels(*results[0], *results[1]));
}

TEST(TransferColors, FailedTransferStillEndsAndFinishes)
{
  TLuBitmap reference;  // fully transparent: no sample weight
  MakeReference(reference);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) reference.SetAlpha(x, y, 0);

  FakeProcView view;
  // An 8-bit grey image makes the conversion to 24-bit visible, separately from the transfer that
  // fails after it.
  view.Image.Allocate(5, 5, lu8g, 90);
  TLuBitmap original(view.Image);
  TLumoraProc proc(&view);
  std::vector<int> seen;
  int finished = 0;
  proc.OnProgress = [&](TLuObject*, int percent) { seen.push_back(percent); };
  proc.OnFinishWork = [&](TLuObject*) { ++finished; };

  EXPECT_FALSE(proc.TransferColors(&reference, nullptr, nullptr, 100, false));
  // No row was reported, but the closing 100 still arrives, so a progress display is completed on
  // failure too.
  EXPECT_EQ(seen, std::vector<int>{100});
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(proc.LastOperation(), LuOperationNone);
  ASSERT_EQ(proc.UndoStore().Count(), 1);
  EXPECT_TRUE(SamePixels(*proc.UndoStore().Image(0), original));  // saved before conversion
  EXPECT_EQ(view.Image.PixelFormat(), lu24RGB);
  // The conversion stays although the transfer failed: grey 90 becomes 90 in all three channels.
  EXPECT_EQ(view.Image.Pixels24RGB(2, 2), (LuRGB(90, 90, 90)));
  EXPECT_EQ(view.Calls,
            (std::vector<std::string>{"prepare", "kind 7", "processed 5", "refresh", "change 1", "kind 0"}));
}

TEST(TransferColors, HandlerErrorLeavesTheImageAndClosesTheFrame)
{
  TLuBitmap reference;
  MakeReference(reference);
  FakeProcView view;
  MakeTarget(view.Image);
  // Two opposite corners span a box of 6 rows, enough for progress to pass 40 partway through.
  view.Select({{1, 1}, {6, 6}});
  TLuBitmap original(view.Image);
  TLumoraProc proc(&view);
  proc.OnProgress = [](TLuObject*, int percent) {
    // On the 95 per cent row scale, 6 rows report 15, 31 and 47, so the third report throws while
    // rows remain.
    if (percent > 40) throw std::runtime_error("cancelled");
  };

  EXPECT_THROW(proc.TransferColors(&reference, nullptr, nullptr, 100, false), std::runtime_error);
  EXPECT_TRUE(SamePixels(view.Image, original));  // the half-done crop is not copied back
  EXPECT_EQ(proc.LastOperation(), LuOperationNone);
  // The view is put back to kind 0 as its last call even when the exception leaves through
  // TransferColors.
  EXPECT_EQ(view.Calls.back(), "kind 0");
}

TEST(TransferColors, ImageWithoutPixelsFailsCleanly)
{
  TLuBitmap reference;
  MakeReference(reference);
  TLumoraProc proc;  // its own image is still empty
  // The reference is valid here, so the refusal comes from the target having no pixels.
  EXPECT_FALSE(proc.TransferColors(&reference, nullptr, nullptr, 100, false));
  EXPECT_EQ(proc.LastOperation(), LuOperationNone);
}

}  // namespace
}  // namespace lumora
