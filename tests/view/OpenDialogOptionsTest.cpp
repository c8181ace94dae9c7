// The open dialog's options reach the dialog request field by field, and its answer comes back.
#include <gtest/gtest.h>

#include "io/LuOpenFilter.h"
#include "io/LumoraIO.h"

using namespace lumora;

namespace {

// Puts a hook in the dialog's place, sends one ExecuteOpenDialog call through it and compares the
// request with the options given; the hook's file name returns as the result and its frame index
// as ImageIndex.
TEST(OpenDialogOptions, EveryOptionReachesTheRequest)
{
  TLuOpenDialogRequest seen;
  LuSetOpenDialogHook([&](TLuOpenDialogRequest& r) {
    // Copied before the answers are written, or FileName would read chosen.png instead of
    // preset.bmp.
    seen = r;
    r.FileName = "/pictures/chosen.png";
    r.FrameIndex = 2;
    return true;
  });
  TLumoraIO io;
  const TLuOpenDialogOptions asked{"/start", "preset.bmp",    true, 3,       "Raw|*.raw",
                                   "Pick",   "Bitmaps|*.bmp", 1,    luftPNG, lusfImagesOnly};
  EXPECT_EQ(io.ExecuteOpenDialog(asked), "/pictures/chosen.png");
  EXPECT_EQ(io.Params().ImageIndex(), 2);
  // The hook refers to the local variable seen, so it must be removed before the test returns.
  LuSetOpenDialogHook(nullptr);

  EXPECT_EQ(seen.InitialDir, "/start");
  EXPECT_EQ(seen.FileName, "preset.bmp");
  EXPECT_TRUE(seen.AlwaysAnimate);
  EXPECT_EQ(seen.FilterIndex, 3);
  EXPECT_EQ(seen.ExtendedFilters, "Raw|*.raw");
  EXPECT_EQ(seen.Title, "Pick");
  EXPECT_EQ(seen.Filter, "Bitmaps|*.bmp");
  EXPECT_EQ(seen.FilterDefault, 1);
  EXPECT_EQ(seen.AutoSetFilterFileType, luftPNG);
  EXPECT_EQ(seen.ShowFormats, lusfImagesOnly);
  // Without a dialog nothing is chosen.
  EXPECT_EQ(io.ExecuteOpenDialog(TLuOpenDialogOptions{}), "");
}

}  // namespace
