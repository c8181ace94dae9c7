// The processing frame: begin (image check, undo, format, rectangle, crop), end (copy-back
// through the mask, notifications), finish and progress.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "proc/FakeProcView.h"
#include "proc/LumoraProc.h"

namespace lumora {
namespace {

using test::FakeProcView;
using test::FillRGB;

// The formats most operations here accept. An lu8g image lies outside the set and so has to be
// converted or refused.
constexpr TLuPixelFormats RGBOnly{lu24RGB, lu32RGB};

TRGB Gray(uint8_t v) { return LuRGB(v, v, v); }

// Receives what BeginImageProcessing hands out. The coordinates start at -9, which no valid
// rectangle contains, so an output left unset shows up in the comparisons.
struct Frame {
  int X1 = -9, Y1 = -9, X2 = -9, Y2 = -9;
  TLuBitmap* Proc = nullptr;
  const TLuMask* Mask = nullptr;
};

// Opens an operation and fills f. A successful Begin is followed by EndImageProcessing with the
// same bitmap and mask, then by FinishProcessing.
bool Begin(TLumoraProc& proc, Frame& f, TLuPixelFormats formats = RGBOnly, bool crop = true, int undoId = 1)
{
  return proc.BeginImageProcessing(formats, f.X1, f.Y1, f.X2, f.Y2, "Op", f.Proc, f.Mask, undoId, crop);
}

// One whole operation that paints ProcBitmap's rectangle with Value.
void PaintOperation(TLumoraProc& proc, uint8_t value)
{
  Frame f;
  // A failed assertion leaves only this helper; the calling test carries on.
  ASSERT_TRUE(Begin(proc, f));
  // The frame's right and bottom are exclusive but FillRect takes inclusive corners, hence the -1.
  // Multiplying by 0x010101 puts the value in all three channels: 10 becomes 0x0A0A0A.
  f.Proc->FillRect(f.X1, f.Y1, f.X2 - 1, f.Y2 - 1, value * 0x010101);
  proc.EndImageProcessing(f.Proc, f.Mask);
  proc.FinishProcessing();
}

TEST(ProcFrame, NoSelectionWorksInPlaceAndNotifiesTheView)
{
  FakeProcView view;
  FillRGB(view.Image, 5, 4, [](int x, int y) { return Gray(uint8_t(x + 10 * y)); });
  // Cleared after painting, so the flag checked later can only come from the operation.
  view.Image.SetModified(false);
  view.LayerIndex = 3;
  TLumoraProc proc(&view);
  EXPECT_TRUE(proc.AutoUndo());

  Frame f;
  ASSERT_TRUE(Begin(proc, f));
  // Without a selection there is no crop: the operation gets the view's own image and writes
  // straight into it.
  EXPECT_EQ(f.Proc, &view.Image);
  EXPECT_EQ(f.Mask, &view.Mask);  // the view's (empty) mask object
  EXPECT_EQ((std::vector<int>{f.X1, f.Y1, f.X2, f.Y2}), (std::vector<int>{0, 0, 5, 4}));
  EXPECT_EQ(proc.LastOperation(), LuOperationImage);

  proc.EndImageProcessing(f.Proc, f.Mask);
  EXPECT_TRUE(view.Image.Modified());
  proc.FinishProcessing();
  EXPECT_EQ(proc.LastOperation(), LuOperationNone);
  // The order is part of the contract. The view is prepared before anything else, the operation
  // kind is set once Begin has succeeded, and it goes back to 0 only after the change
  // notifications.
  EXPECT_EQ(view.Calls,
            (std::vector<std::string>{"prepare", "kind 7", "processed 5", "refresh", "change 1", "kind 0"}));
  ASSERT_EQ(proc.UndoStore().Count(), 1);
  EXPECT_EQ(proc.UndoStore().Info(0)->LayerIndex, 3);
}

TEST(ProcFrame, CroppedSelectionChangesOnlySelectedPixels)
{
  FakeProcView view;
  // Each gray value encodes its position as x + 10 * y, so a pixel copied from the wrong place is
  // recognisable.
  FillRGB(view.Image, 6, 5, [](int x, int y) { return Gray(uint8_t(x + 10 * y)); });
  // Box (1, 1)-(3, 2); (2, 1) and (1, 2) inside the box stay unselected.
  view.Select({{1, 1}, {3, 1}, {2, 2}, {3, 2}});
  TLumoraProc proc(&view);

  Frame f;
  ASSERT_TRUE(Begin(proc, f));
  ASSERT_NE(f.Proc, &view.Image);
  // The crop is a bitmap of its own, 3 x 2 like the mask's box, and the rectangle is given in the
  // crop's coordinates, not the image's.
  EXPECT_EQ((std::vector<int>{f.X1, f.Y1, f.X2, f.Y2, f.Proc->Width(), f.Proc->Height()}),
            (std::vector<int>{0, 0, 3, 2, 3, 2}));
  EXPECT_EQ(f.Proc->Pixels24RGB(0, 0), Gray(11));  // the box's top-left pixel
  // Crop pixel (2, 1) is image pixel (1 + 2, 1 + 1) = (3, 2), so its value is 23.
  EXPECT_EQ(f.Proc->Pixels24RGB(2, 1), Gray(23));
  // Paints the whole crop, unselected pixels included, so that keeping those is left to the
  // copy-back through the mask.
  f.Proc->FillRect(0, 0, 2, 1, 0xFFFFFF);
  proc.EndImageProcessing(f.Proc, f.Mask);
  proc.FinishProcessing();

  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool selected = view.Mask.GetPixel(x, y) != 0;
      EXPECT_EQ(view.Image.Pixels24RGB(x, y), selected ? Gray(255) : Gray(uint8_t(x + 10 * y))) << x << "," << y;
    }
  EXPECT_FALSE(view.Image.HasAlphaChannel(false));  // the crop's alpha does not leak back
}

TEST(ProcFrame, EightBitMaskBlendsTheResult)
{
  struct Case {
    int M;
    uint8_t Old, New, Expected;
  };
  // Partial strengths fit old + floor((new - old) * m / 256): from 255 to 0 at 128 this is 255 +
  // floor(-127.5) = 127. Strength 255 takes the new value outright, where the formula would give
  // 199 instead of 200 for the third case.
  const std::vector<Case> cases = {
      {128, 0, 255, 127}, {128, 255, 0, 127}, {255, 3, 200, 200}, {255, 200, 3, 3},
      {0, 10, 250, 10},   {1, 0, 255, 0},     {1, 255, 0, 254},  // the blend rounds towards minus infinity
  };
  FakeProcView view;
  const int n = int(cases.size());
  FillRGB(view.Image, n, 2, [&](int x, int) { return Gray(cases[x].Old); });
  // The second row of the mask stays 0, so the box is one row high and the image's second row
  // shows whether the copy-back keeps to it.
  view.Mask.Allocate(n, 2, true, -1, 8);
  // Row 0 only; the first and last cases are non-zero, so the box spans every column.
  for (int x = 0; x < n; ++x) view.Mask.SetPixel(x, 0, cases[x].M);
  view.Selected = true;
  TLumoraProc proc(&view);

  Frame f;
  ASSERT_TRUE(Begin(proc, f));
  ASSERT_EQ(f.Proc->Width(), n);
  for (int x = 0; x < n; ++x) f.Proc->SetPixels24RGB(x, 0, Gray(cases[x].New));
  proc.EndImageProcessing(f.Proc, f.Mask);
  for (int x = 0; x < n; ++x) {
    EXPECT_EQ(view.Image.Pixels24RGB(x, 0), Gray(cases[x].Expected)) << "m=" << cases[x].M << " case " << x;
    EXPECT_EQ(view.Image.Pixels24RGB(x, 1), Gray(cases[x].Old));
  }
}

TEST(ProcFrame, EightBitMaskCopiesOtherFormatsWhereSet)
{
  for (auto format : {lu16g, lu48RGB, lu32f, luCMYK, luCIELab, lu1g}) {
    FakeProcView view;
    view.Image.Allocate(4, 3, format, 0);
    // Box (1, 0)-(3, 1); (2, 0) inside it has strength 0 and keeps its pixel.
    view.Mask.Allocate(4, 3, true, -1, 8);
    // Strengths 200 and 1 must have the same effect: in these formats any non-zero strength copies
    // the pixel whole, without blending.
    view.Mask.SetPixel(1, 0, 200);
    view.Mask.SetPixel(3, 1, 1);
    view.Selected = true;
    TLumoraProc proc(&view);
    Frame f;
    // The empty format set accepts each of these formats.
    ASSERT_TRUE(Begin(proc, f, {}));
    ASSERT_EQ(f.Proc->Width(), 3);
    f.Proc->Fill(-1, 0xFFFFFF);
    proc.EndImageProcessing(f.Proc, f.Mask);
    const auto name = LuPixelFormatName(format);
    // The expected colours go through the same format as the image, so any loss in converting it
    // to RGB affects both sides alike.
    const TRGB white = TLuBitmap(1, 1, format, 0xFFFFFF).GetPixelRGB(0, 0);
    const TRGB black = TLuBitmap(1, 1, format, 0).GetPixelRGB(0, 0);
    // If white and black read the same in a format, the comparisons below would prove nothing.
    ASSERT_NE(white, black);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        const bool set = view.Mask.GetPixel(x, y) != 0;
        EXPECT_EQ(view.Image.GetPixelRGB(x, y), set ? white : black) << name << " " << x << "," << y;
      }
  }
}

TEST(ProcFrame, AlphaGoesBackThroughTheMask)
{
  FakeProcView view;
  FillRGB(view.Image, 4, 3, [](int, int) { return Gray(50); });
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) view.Image.SetAlpha(x, y, 100);
  view.Select({{1, 1}, {2, 1}});
  // Clearing the pixel afterwards leaves the box as wide as before, so the crop contains a pixel
  // that is not selected.
  view.Mask.SetPixel(2, 1, 0);  // box (1, 1)-(2, 1), only (1, 1) selected
  TLumoraProc proc(&view);

  Frame f;
  ASSERT_TRUE(Begin(proc, f));
  ASSERT_TRUE(f.Proc->HasAlphaChannel(false));
  EXPECT_EQ(f.Proc->GetAlpha(0, 0), 100);
  // Both crop pixels get a new alpha, but only the one at image position (1, 1) may be written
  // back.
  f.Proc->SetAlpha(0, 0, 7);
  f.Proc->SetAlpha(1, 0, 7);
  proc.EndImageProcessing(f.Proc, f.Mask);

  EXPECT_EQ(view.Image.GetAlpha(1, 1), 7);
  EXPECT_EQ(view.Image.GetAlpha(2, 1), 100);
  EXPECT_EQ(view.Image.GetAlpha(0, 0), 100);
  EXPECT_FALSE(view.Image.AlphaChannel()->Full());
}

// Each operation stores the image as it was before painting, so the copies hold 0, 10 and 20, and
// the final 30 is only in the image itself. When the limit is exceeded the oldest copy goes first,
// which leaves just 20 for a limit of 1.
TEST(ProcFrame, UndoStoreKeepsTheNewestEntriesUpToTheLimit)
{
  struct Case {
    int Limit;
    std::vector<int> Kept;  // gray value of each kept copy, oldest first
  };
  // Three operations painting 10, 20, 30 over an image of 0.
  const std::vector<Case> cases = {{0, {}}, {1, {20}}, {2, {10, 20}}, {5, {0, 10, 20}}, {-3, {}}};
  for (const auto& c : cases) {
    // Free-standing, without a view: automatic undo starts switched off and the entries carry
    // layer index -1.
    TLumoraProc proc;
    EXPECT_FALSE(proc.AutoUndo());
    proc.SetAutoUndo(true);
    proc.SetUndoLimit(c.Limit);
    FillRGB(*proc.CurrentImage(), 3, 3, [](int, int) { return Gray(0); });
    int saves = 0;
    proc.OnSaveUndo = [&](TLuObject* sender, TLuUndoSource source) {
      EXPECT_EQ(sender, &proc);
      EXPECT_EQ(source, luuImage);
      ++saves;
    };
    for (uint8_t v : {10, 20, 30}) PaintOperation(proc, v);

    ASSERT_EQ(proc.UndoStore().Count(), int(c.Kept.size())) << "limit " << c.Limit;
    // The event fires for each copy saved, even if a later one pushes it out. With a limit of zero
    // or less nothing is saved and no event comes.
    EXPECT_EQ(saves, c.Limit > 0 ? 3 : 0);
    for (int i = 0; i < proc.UndoStore().Count(); ++i) {
      EXPECT_EQ(proc.UndoStore().Image(i)->Pixels24RGB(2, 2), Gray(uint8_t(c.Kept[i])));
      EXPECT_EQ(proc.UndoStore().Info(i)->Caption, "Op");
      EXPECT_EQ(proc.UndoStore().Info(i)->UndoId, 1);
      EXPECT_EQ(proc.UndoStore().Info(i)->LayerIndex, -1);
    }
    EXPECT_EQ(proc.CurrentImage()->Pixels24RGB(0, 0), Gray(30));
  }
}

TEST(ProcFrame, ReusedUndoStorageCarriesNothingOver)
{
  // The second copy goes into the first one's storage: it must read as a fresh copy would.
  struct TTag : TLuBitmapParams {
    std::unique_ptr<TLuBitmapParams> Clone() const override { return std::make_unique<TTag>(); }
  };
  TLumoraProc proc;
  proc.SetAutoUndo(true);
  TLuBitmap& image = *proc.CurrentImage();
  FillRGB(image, 4, 3, [](int x, int) { return Gray(uint8_t(x)); });
  // The first copy is given everything that could leak into its successor: parameters, an alpha
  // channel and a cleared Full flag.
  image.SetParams(std::make_unique<TTag>());
  image.AlphaChannel()->Fill(-1, 0x404040);
  image.AlphaChannel()->SetFull(false);
  ASSERT_TRUE(proc.SaveUndo("a", luuImage, true, 1));
  // Looked at only until the next save, which pushes this entry out and reuses its storage.
  const TLuBitmap* first = proc.UndoStore().Image(0);
  ASSERT_NE(first->Params(), nullptr);
  ASSERT_TRUE(first->HasAlphaChannel(false));

  image.SetParams(nullptr);
  image.RemoveAlphaChannel();
  FillRGB(image, 4, 3, [](int x, int) { return Gray(uint8_t(50 + x)); });
  ASSERT_TRUE(proc.SaveUndo("b", luuImage, true, 2));
  // No limit has been set, and a free-standing component keeps a single entry.
  ASSERT_EQ(proc.UndoStore().Count(), 1);
  const TLuBitmap* second = proc.UndoStore().Image(0);
  EXPECT_EQ(second->Params(), nullptr);
  EXPECT_FALSE(second->HasAlphaChannel(false));
  EXPECT_EQ(second->Pixels24RGB(3, 2), Gray(53));
  EXPECT_EQ(proc.UndoStore().Info(0)->Caption, "b");

  // Another size gets storage of its own.
  FillRGB(image, 5, 5, [](int, int) { return Gray(9); });
  ASSERT_TRUE(proc.SaveUndo("c", luuImage, true, 3));
  EXPECT_EQ(proc.UndoStore().Image(0)->Width(), 5);
  EXPECT_EQ(proc.UndoStore().Image(0)->Pixels24RGB(4, 4), Gray(9));
}

TEST(ProcFrame, AFreedUndoEntryLendsItsStorageToTheNextCopy)
{
  // A caller bounding its history frees one entry a step; the next copy of that size goes into
  // the freed storage and must read as a fresh copy would.
  struct TTag : TLuBitmapParams {
    std::unique_ptr<TLuBitmapParams> Clone() const override { return std::make_unique<TTag>(); }
  };
  TLumoraProc proc;
  // A high limit, so entries leave the store only through the explicit drops below.
  proc.SetUndoLimit(100);
  TLuBitmap& image = *proc.CurrentImage();
  FillRGB(image, 4, 3, [](int x, int) { return Gray(uint8_t(x)); });
  image.SetParams(std::make_unique<TTag>());
  image.AlphaChannel()->Fill(-1, 0x404040);
  image.AlphaChannel()->SetFull(false);
  ASSERT_TRUE(proc.SaveUndo("a", luuImage, true, 1));
  // Kept for comparing addresses only; it is not read through once the entry has been dropped.
  const uint8_t* freed = proc.UndoStore().Image(0)->Scanline(0);
  // The first pass drops the entry saved above, the second the one saved in the first pass. The
  // same block is therefore handed on twice, once by each drop method.
  for (bool newest : {false, true}) {
    if (newest)
      proc.DropNewestUndo();
    else
      proc.DropOldestUndo();
    ASSERT_EQ(proc.UndoStore().Count(), 0);
    image.SetParams(nullptr);
    image.RemoveAlphaChannel();
    // Adding the flag makes the passes paint different values, 53 and then 54 at x = 3, so pixels
    // left over from the previous pass would be noticed.
    FillRGB(image, 4, 3, [&](int x, int) { return Gray(uint8_t(50 + x + newest)); });
    ASSERT_TRUE(proc.SaveUndo("b", luuImage, true, 2));
    const TLuBitmap* copy = proc.UndoStore().Image(0);
    EXPECT_EQ(copy->Scanline(0), freed);
    EXPECT_EQ(copy->Params(), nullptr);
    EXPECT_FALSE(copy->HasAlphaChannel(false));
    EXPECT_EQ(copy->Pixels24RGB(3, 2), Gray(uint8_t(53 + newest)));
  }
  // Another size gets storage of its own.
  proc.DropOldestUndo();
  FillRGB(image, 5, 5, [](int, int) { return Gray(9); });
  ASSERT_TRUE(proc.SaveUndo("c", luuImage, true, 3));
  EXPECT_EQ(proc.UndoStore().Image(0)->Width(), 5);
  EXPECT_EQ(proc.UndoStore().Image(0)->Pixels24RGB(4, 4), Gray(9));
}

TEST(ProcFrame, AFailedUndoCopyKeepsTheOldestEntry)
{
  // Parameters that cannot be copied make the copy fail, after its pixels in a plain Assign.
  struct TUncopyable : TLuBitmapParams {
    std::unique_ptr<TLuBitmapParams> Clone() const override { throw std::runtime_error("no copy"); }
  };
  for (int size : {4, 6}) {  // the oldest entry's size (lending its storage), another size
    TLumoraProc proc;
    proc.SetAutoUndo(true);
    // With room for one entry, saving the second copy would have to push out the first. That must
    // not happen until the new copy is complete.
    proc.SetUndoLimit(1);
    TLuBitmap& image = *proc.CurrentImage();
    FillRGB(image, 4, 4, [](int, int) { return Gray(7); });
    ASSERT_TRUE(proc.SaveUndo("a", luuImage, true, 1));
    FillRGB(image, size, size, [](int, int) { return Gray(90); });
    image.SetParams(std::make_unique<TUncopyable>());
    // The exception reaches the caller instead of being turned into a false result.
    EXPECT_THROW(proc.SaveUndo("b", luuImage, true, 2), std::runtime_error) << size;
    ASSERT_EQ(proc.UndoStore().Count(), 1) << size;
    EXPECT_EQ(proc.UndoStore().Info(0)->Caption, "a");
    EXPECT_EQ(proc.UndoStore().Image(0)->Width(), 4);
    // With size 4 the oldest entry is the one whose storage would be reused, so its pixels have to
    // survive the failed attempt as well as its caption.
    EXPECT_EQ(proc.UndoStore().Image(0)->Pixels24RGB(3, 3), Gray(7)) << size;
  }
}

TEST(ProcFrame, AnUndoCopyWithoutMemoryKeepsTheStoreAsItWas)
{
  // No memory and no file storage: a copy with an alpha channel into lent storage without one
  // needs a fresh alpha block, and a copy of another size a fresh image block. Either fails
  // before anything is taken, and the lent storage serves the next copy once memory is back.
  struct Case {
    const char* Name;
    int Size;    // of the copy; the saved entry is 4 x 4 without alpha
    bool Spare;  // the entry was freed and its storage kept, rather than freed by the push
  };
  for (const Case& c : {Case{"fresh", 6, false}, Case{"oldest", 4, false}, Case{"spare", 4, true}}) {
    TLumoraProc proc;
    proc.SetUndoLimit(1);
    TLuBitmap& image = *proc.CurrentImage();
    FillRGB(image, 4, 4, [](int, int) { return Gray(7); });
    ASSERT_TRUE(proc.SaveUndo("a", luuImage, true, 1));
    const uint8_t* lent = proc.UndoStore().Image(0)->Scanline(0);
    if (c.Spare) proc.DropOldestUndo();
    FillRGB(image, c.Size, c.Size, [](int, int) { return Gray(90); });
    // The image has an alpha channel while the saved entry has none, so even a copy of the same
    // size needs one new block.
    image.AlphaChannel()->Fill(-1, 0x404040);

    const bool fallBack = LuGlobalSettings().FallBackToFileStorage;
    LuGlobalSettings().FallBackToFileStorage = false;
    // The faults are switched on only once the image is ready and off again right after the one
    // save. No assertion stands in between, since leaving the test early would pass the global
    // state on to other tests.
    LuStorageFaults() = TLuStorageFaults{true, true};
    const bool saved = proc.SaveUndo("b", luuImage, true, 2);
    LuStorageFaults() = TLuStorageFaults{};
    LuGlobalSettings().FallBackToFileStorage = fallBack;
    EXPECT_FALSE(saved) << c.Name;
    // A spare entry had already left the store, so the count stays 0; otherwise the old entry must
    // still be there.
    ASSERT_EQ(proc.UndoStore().Count(), c.Spare ? 0 : 1) << c.Name;
    if (!c.Spare) {
      const TLuBitmap* kept = proc.UndoStore().Image(0);
      EXPECT_EQ(proc.UndoStore().Info(0)->Caption, "a") << c.Name;
      EXPECT_EQ(kept->Width(), 4) << c.Name;
      EXPECT_EQ(kept->Pixels24RGB(3, 3), Gray(7)) << c.Name;
      EXPECT_FALSE(kept->HasAlphaChannel(false)) << c.Name;
    }

    ASSERT_TRUE(proc.SaveUndo("c", luuImage, true, 3)) << c.Name;
    const TLuBitmap* copy = proc.UndoStore().Image(0);
    // The failed attempt must not have used up the lent block: a copy of the same size still lands
    // at the old address.
    if (c.Size == 4) {
      EXPECT_EQ(copy->Scanline(0), lent) << c.Name;
    }
    EXPECT_EQ(copy->Pixels24RGB(c.Size - 1, c.Size - 1), Gray(90)) << c.Name;
    ASSERT_TRUE(copy->HasAlphaChannel(false)) << c.Name;
    EXPECT_EQ(copy->ExistingAlphaChannel()->Pixels8(c.Size - 1, 0), 0x40) << c.Name;
  }
}

TEST(ProcFrame, UndoNeedsAtLeastTwoByTwoPixelsAndAnId)
{
  struct Case {
    int W, H, UndoId;
    bool Saved;
  };
  // Both sides must be at least 2 and the undo id must not be -1. The operation itself goes ahead
  // in all five cases; only the copy and its event are left out.
  for (const auto& c :
       std::vector<Case>{{1, 1, 1, false}, {2, 1, 1, false}, {1, 2, 1, false}, {2, 2, 1, true}, {2, 2, -1, false}}) {
    TLumoraProc proc;
    proc.SetAutoUndo(true);
    FillRGB(*proc.CurrentImage(), c.W, c.H, [](int, int) { return Gray(9); });
    bool notified = false;
    proc.OnSaveUndo = [&](TLuObject*, TLuUndoSource) { notified = true; };
    Frame f;
    ASSERT_TRUE(Begin(proc, f, RGBOnly, true, c.UndoId));
    proc.EndImageProcessing(f.Proc, f.Mask);
    proc.FinishProcessing();
    EXPECT_EQ(proc.UndoStore().Count(), c.Saved ? 1 : 0) << c.W << "x" << c.H;
    EXPECT_EQ(notified, c.Saved);
  }
}

TEST(ProcFrame, FormatIsConvertedAfterTheUndoCopy)
{
  TLumoraProc proc;
  proc.SetAutoUndo(true);
  TLuBitmap& image = *proc.CurrentImage();
  image.Allocate(3, 3, lu8g, 77);

  Frame f;
  ASSERT_TRUE(Begin(proc, f));
  EXPECT_EQ(image.PixelFormat(), lu24RGB);
  EXPECT_EQ(image.Pixels24RGB(1, 1), Gray(77));
  ASSERT_EQ(proc.UndoStore().Count(), 1);
  // The undo copy keeps the 8-bit format because it is taken before the conversion. Taken after
  // it, undo could not bring the original format back.
  EXPECT_EQ(proc.UndoStore().Image(0)->PixelFormat(), lu8g);
  EXPECT_EQ(proc.UndoStore().Image(0)->Pixels8(1, 1), 77);
  proc.EndImageProcessing(f.Proc, f.Mask);
  proc.FinishProcessing();
}

TEST(ProcFrame, DisallowedFormatWithoutConversionFailsButKeepsTheUndoEntry)
{
  FakeProcView view;
  view.Image.Allocate(3, 3, lu8g, 77);
  TLumoraProc proc(&view);
  // With conversion switched off, a format outside the allowed set makes Begin fail and leaves the
  // image alone.
  proc.SetAutoConvertFormat(false);
  int finished = 0;
  proc.OnFinishWork = [&](TLuObject*) { ++finished; };

  Frame f;
  EXPECT_FALSE(Begin(proc, f));
  EXPECT_EQ(view.Image.PixelFormat(), lu8g);
  // The copy is made before the format check, so the entry stays even though the operation never
  // starts.
  EXPECT_EQ(proc.UndoStore().Count(), 1);
  EXPECT_EQ(proc.LastOperation(), LuOperationNone);
  // No operation kind was announced, so a failed Begin needs no matching End or Finish.
  EXPECT_EQ(view.Calls, std::vector<std::string>{"prepare"});
  EXPECT_EQ(finished, 0);
}

TEST(ProcFrame, MissingBitmapRaises)
{
  for (bool imageMissing : {true, false}) {
    FakeProcView view;
    FillRGB(view.Image, 3, 3, [](int, int) { return Gray(1); });
    view.ImageMissing = imageMissing;
    view.LayerHasBitmap = imageMissing;  // one cause at a time
    TLumoraProc proc(&view);
    Frame f;
    try {
      Begin(proc, f);
      // Reached only if Begin returns. It records a failure without stopping the test, so the
      // checks below still run.
      ADD_FAILURE() << "no exception";
    } catch (const ELuException& e) {
      EXPECT_STREQ(e.what(), "Active layer does not contain a bitmap");
    }
    // The bitmap check comes before the undo copy, so nothing is stored and no kind is set.
    EXPECT_EQ(proc.UndoStore().Count(), 0);
    EXPECT_EQ(proc.LastOperation(), LuOperationNone);
    EXPECT_EQ(view.Calls, std::vector<std::string>{"prepare"});
  }
}

TEST(ProcFrame, SelectionAreaRectangle)
{
  struct Case {
    const char* Name;
    bool Selected;
    std::vector<TLuPoint> MaskPixels;  // empty: the mask stays empty
    int L, T, R, B;                    // view's inclusive selection bounds
    std::vector<int> Expected;         // x1, y1, x2, y2, result
  };
  const int maxInt = 2147483647;
  // A mask with pixels wins over the view's bounds. Inclusive edges become exclusive by adding 1,
  // so the box (2, 3)-(5, 6) gives 6 and 7. With int max that addition would overflow, so the edge
  // has to be limited first. Bounds that miss the image or are reversed fall back to the whole
  // image but still report a selection.
  const std::vector<Case> cases = {
      {"nothing selected", false, {}, 1, 1, 2, 2, {0, 0, 10, 8, 0}},
      {"mask box", true, {{2, 3}, {5, 6}}, 0, 0, 9, 7, {2, 3, 6, 7, 1}},
      {"bounds without mask", true, {}, 2, 1, 4, 5, {2, 1, 5, 6, 1}},
      {"bounds clipped", true, {}, -3, -2, 40, 40, {0, 0, 10, 8, 1}},
      {"bounds outside", true, {}, 12, 1, 14, 3, {0, 0, 10, 8, 1}},
      {"empty box bounds", true, {}, maxInt, maxInt, 0, 0, {0, 0, 10, 8, 1}},
      {"bounds at int max", true, {}, 3, 3, maxInt, maxInt, {3, 3, 10, 8, 1}},
  };
  for (const auto& c : cases) {
    FakeProcView view;
    FillRGB(view.Image, 10, 8, [](int, int) { return Gray(0); });
    view.Select(c.MaskPixels);
    // Has to follow Select, which sets the flag to true.
    view.Selected = c.Selected;
    view.Left = c.L;
    view.Top = c.T;
    view.Right = c.R;
    view.Bottom = c.B;
    TLumoraProc proc(&view);
    int x1, y1, x2, y2;
    const TLuMask* mask = nullptr;
    const bool result = proc.GetSelectionArea(x1, y1, x2, y2, mask);
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2, result}), c.Expected) << c.Name;
    EXPECT_EQ(mask, &view.Mask) << c.Name;
  }

  // Free-standing: a rectangle of its own (right and bottom exclusive), clipped to the image.
  TLumoraProc proc;
  FillRGB(*proc.CurrentImage(), 10, 8, [](int, int) { return Gray(0); });
  int x1, y1, x2, y2;
  const TLuMask* mask = nullptr;
  // Without a rectangle the result is false, yet the coordinates are filled with the whole image.
  EXPECT_FALSE(proc.GetSelectionArea(x1, y1, x2, y2, mask));
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{0, 0, 10, 8}));
  proc.SetSelectionRect(-5, 2, 30, 6);
  EXPECT_TRUE(proc.GetSelectionArea(x1, y1, x2, y2, mask));
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{0, 2, 10, 6}));
  proc.SetSelectionRect(20, 20, 3, 3);  // outside and reversed: empty, never out of range
  EXPECT_TRUE(proc.GetSelectionArea(x1, y1, x2, y2, mask));
  // The start is limited to the image's corner (10, 8) and the end is not allowed below the start,
  // so width and height are 0. Unlike the view's bounds, this does not fall back to the whole
  // image.
  EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{10, 8, 10, 8}));
  EXPECT_EQ(mask, nullptr);
}

TEST(ProcFrame, ProgressIsNeverRepeatedAndEndsWithHundred)
{
  TLumoraProc proc;
  FillRGB(*proc.CurrentImage(), 3, 3, [](int, int) { return Gray(0); });
  std::vector<int> seen;
  proc.OnProgress = [&](TLuObject* sender, int percent) {
    EXPECT_EQ(sender, &proc);
    seen.push_back(percent);
  };
  int finished = 0;
  proc.OnFinishWork = [&](TLuObject* sender) {
    EXPECT_EQ(sender, &proc);
    EXPECT_EQ(seen.back(), 100);  // progress first, then the finish event
    ++finished;
  };

  Frame f;
  ASSERT_TRUE(Begin(proc, f));
  // Starts at -1, a value no report uses, so that the first 0 is not taken for a repeat.
  int last = -1;
  // Only a value equal to the one before is suppressed. The drop from 50 to 10 is reported, and
  // the 10 after it is not.
  for (int p : {0, 0, 10, 10, 10, 50, 10, 10}) TLumoraProc::ReportProgress(&proc, p, last, proc.OnProgress);
  TLumoraProc::ReportProgress(&proc, 99, last, TLuProgressEvent{});  // unassigned: ignored
  // Without a handler the stored value stays as it was, so the 99 is not remembered as reported.
  EXPECT_EQ(last, 10);
  proc.EndImageProcessing(f.Proc, f.Mask);
  proc.FinishProcessing();
  // The closing 100 is sent by the frame itself and not by ReportProgress calls in the test.
  EXPECT_EQ(seen, (std::vector<int>{0, 10, 50, 10, 100}));
  EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace lumora
