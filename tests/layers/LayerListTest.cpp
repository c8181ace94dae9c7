/*
 * Checks how a layer list and its layers behave when layers are added, sized, placed, cleared,
 * made current and reset. Most list tests build a ListFixture, whose handlers record what the list
 * reports. They then empty the records they care about after the setup, so that the final checks
 * see just the step under test. Tests of a single layer construct it with a null owner, which
 * shows what the layer does without a list or a background.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "layers/LuLayerList.h"

using namespace lumora;

namespace {

// The caller owns the result. Tests either dereference the temporary, which lives until the end of
// the full AddImageLayer call and so can be copied from, or move the pointer in to hand the bitmap
// over.
std::unique_ptr<TLuBitmap> Solid(int w, int h, TColor color)
{
  auto b = std::make_unique<TLuBitmap>(w, h, lu24RGB);
  b->Fill(-1, color);
  return b;
}

// A list whose background holds a W x H image, with counters for its notifications.
struct ListFixture {
  // The handlers below capture this fixture's address, so it must stay where it was built: a
  // copied or moved fixture would leave them writing to the old object.
  TLuLayerList list;
  std::vector<int> imageChanges, newLayers, currentChanges;
  int layerChanges = 0;

  explicit ListFixture(int w = 800, int h = 600)
  {
    // The background is allocated before the handlers are attached, so nothing this step may
    // report ends up in the records.
    list.BackgroundImageLayer()->Bitmap()->Allocate(w, h, lu24RGB, clWhite);
    list.OnImageChange = [this](TLuLayerList*, int kind) { imageChanges.push_back(kind); };
    list.OnNewLayer = [this](TLuLayerList*, int index) { newLayers.push_back(index); };
    list.OnCurrentLayerChange = [this](TLuLayerList*, int index) { currentChanges.push_back(index); };
    list.OnLayerChange = [this](TLuLayerList*, TLuLayer*) { ++layerChanges; };
  }
};

TEST(LayerList, StartsWithLockedBackgroundAsCurrent)
{
  TLuLayerList list;
  ASSERT_EQ(list.LayersCount(), 1);
  EXPECT_EQ(list.CurrentLayerIndex(), 0);
  EXPECT_TRUE(list.CurrentIsImageLayer());
  EXPECT_EQ(list.ViewBitmap(), list.BackgroundImageLayer()->Bitmap());
  // The background bitmap has no pixels yet but already reports its pixel format.
  EXPECT_TRUE(list.ViewBitmap()->IsEmpty());
  EXPECT_EQ(list.ViewBitmap()->PixelFormat(), lu24RGB);
  EXPECT_TRUE(list.GetLayer(0)->Locked());
  EXPECT_FALSE(list.GetLayer(0)->VisibleBox());
}

TEST(LayerList, AddImageLayerCopiesAndMakesTheLayerCurrent)
{
  ListFixture f;
  // The low byte of a packed colour is red: 0x0000FF reads back below as LuRGB(255, 0, 0).
  auto source = Solid(400, 300, 0x0000FF);
  // Position -1, -1 asks for automatic placement, and size 0, 0 for the bitmap's own size.
  const int index = f.list.AddImageLayer(*source, -1, -1, 0, 0);

  EXPECT_EQ(index, 1);
  ASSERT_EQ(f.list.LayersCount(), 2);
  auto* layer = static_cast<TLuImageLayer*>(f.list.GetLayer(1));
  EXPECT_EQ(layer->Width(), 400);
  EXPECT_EQ(layer->Height(), 300);
  EXPECT_NE(layer->Bitmap(), source.get());
  // Repainting the source green after the call proves the copy is deep: a layer sharing its pixels
  // would no longer read red.
  source->Fill(-1, 0x00FF00);
  EXPECT_EQ(layer->Bitmap()->GetPixelRGB(10, 10), (LuRGB(255, 0, 0)));

  EXPECT_EQ(f.list.CurrentLayerIndex(), 1);
  EXPECT_EQ(f.list.ViewBitmap(), layer->Bitmap());
  EXPECT_EQ(f.newLayers, std::vector<int>{1});
  EXPECT_EQ(f.imageChanges, std::vector<int>{LuImageChangeLayerAdded});
  EXPECT_EQ(f.currentChanges, std::vector<int>{1});
  // Placing the new layer is part of adding it, not a separate layer change.
  EXPECT_EQ(f.layerChanges, 0);
}

TEST(LayerList, AddImageLayerTakesTheBitmapAndRejectsNone)
{
  ListFixture f;
  auto source = Solid(40, 30, clBlack);
  // The address is noted before the move, because the moved-from pointer is null afterwards.
  // Finding the same address in the layer shows that the bitmap was taken over and not copied.
  TLuBitmap* raw = source.get();
  f.list.AddImageLayer(std::move(source), 5, 6, 0, 0);
  EXPECT_EQ(static_cast<TLuImageLayer*>(f.list.GetLayer(1))->Bitmap(), raw);

  // The null is spelled as a typed unique_ptr to select the overload that takes ownership. The
  // failed call must not leave a half-added layer, so the count stays at the background plus the
  // one layer above.
  EXPECT_THROW(f.list.AddImageLayer(std::unique_ptr<TLuBitmap>(), 0, 0, 0, 0), ELuException);
  EXPECT_EQ(f.list.LayersCount(), 2);
}

// A requested size and the size the layer must then report, for a 400 x 300 bitmap. A value of
// zero or less counts as not given.
struct SizeCase {
  int width, height;
  int expectW, expectH;
};

class AddImageLayerSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AddImageLayerSize, FollowsTheSizeRule)
{
  const SizeCase c = GetParam();
  ListFixture f;
  f.list.AddImageLayer(*Solid(400, 300, clWhite), 0, 0, c.width, c.height);
  EXPECT_EQ(f.list.GetLayer(1)->Width(), c.expectW);
  EXPECT_EQ(f.list.GetLayer(1)->Height(), c.expectH);
}

// With one side given, the other follows the 4:3 ratio: height 150 gives 150 * 400 / 300 = 200.
// For the largest int as height the width would be about 2.86 billion, which does not fit an int,
// so it must stop at 2147483647.
INSTANTIATE_TEST_SUITE_P(Cases, AddImageLayerSize,
                         ::testing::Values(SizeCase{0, 150, 200, 150},  // width from the aspect ratio
                                           SizeCase{200, 0, 200, 150},  // height from the aspect ratio
                                           SizeCase{0, 0, 400, 300},    // the bitmap's own size
                                           SizeCase{-7, -1, 400, 300}, SizeCase{100, 50, 100, 50},  // both given: kept
                                           SizeCase{0, 1, 1, 1},                                    // Round(1.33) = 1
                                           SizeCase{0, 2147483647, 2147483647, 2147483647}));  // clamped, no overflow

TEST(LayerList, AutomaticPlacementCentresOnTheBackground)
{
  ListFixture f(800, 600);
  f.list.AddImageLayer(*Solid(200, 150, clWhite), -1, -1, 0, 0);
  // Centring halves the space left over: (800 - 200) / 2 = 300 across and (600 - 150) / 2 = 225
  // down.
  EXPECT_EQ(f.list.GetLayer(1)->PosX(), 300);
  EXPECT_EQ(f.list.GetLayer(1)->PosY(), 225);
  // An axis given explicitly is kept.
  f.list.AddImageLayer(*Solid(200, 150, clWhite), -1, 40, 0, 0);
  EXPECT_EQ(f.list.GetLayer(2)->PosX(), 300);
  EXPECT_EQ(f.list.GetLayer(2)->PosY(), 40);
}

// One value given to both position setters. The background is moved by backgroundPos on both axes,
// and expect is the resulting x; the test derives y from it where the heights matter.
struct PosCase {
  int backgroundPos;
  int value;
  int expect;
};

class AlignmentValues : public ::testing::TestWithParam<PosCase> {};

// Background 800 x 600; layer 200 x 150, previously at (7, 7).
TEST_P(AlignmentValues, PlaceRelativeToTheBackground)
{
  const PosCase c = GetParam();
  ListFixture f(800, 600);
  // Moving the background shows that alignment is measured from its position and not from zero.
  f.list.GetLayer(0)->SetPosX(c.backgroundPos);
  f.list.GetLayer(0)->SetPosY(c.backgroundPos);
  // Starting at 7 makes an ignored value visible: the position then still reads 7, which no
  // alignment in the cases produces.
  f.list.AddImageLayer(*Solid(200, 150, clWhite), 7, 7, 0, 0);
  TLuLayer* layer = f.list.GetLayer(1);
  layer->SetPosX(c.value);
  EXPECT_EQ(layer->PosX(), c.expect);
  layer->SetPosY(c.value);
  // The vertical values use the heights: 600 - 150 instead of 800 - 200.
  const int expectY = c.value == LuPosAlignCenter ? c.backgroundPos + 225
                      : c.value == LuPosAlignEnd  ? c.backgroundPos + 450
                                                  : c.expect;
  EXPECT_EQ(layer->PosY(), expectY);
}

// With the background at 50, centring gives x = 50 + (800 - 200) / 2 = 350 and y = 50 + 225 = 275.
// LuPosMaxPlain is still stored as an ordinary coordinate, while 2147483640 and INT_MAX are
// neither coordinates nor alignments and leave the old position. Negative coordinates are ordinary
// too.
INSTANTIATE_TEST_SUITE_P(Cases, AlignmentValues,
                         ::testing::Values(PosCase{0, LuPosAlignCenter, 300}, PosCase{0, LuPosAlignStart, 0},
                                           PosCase{0, LuPosAlignEnd, 600}, PosCase{50, LuPosAlignCenter, 350},
                                           PosCase{50, LuPosAlignStart, 50}, PosCase{0, 2147483640, 7},  // ignored
                                           PosCase{0, INT_MAX, 7}, PosCase{0, LuPosMaxPlain, LuPosMaxPlain},
                                           PosCase{0, -20, -20}));

TEST(Layer, WithoutOwnerAlignmentValuesGiveZero)
{
  TLuImageLayer layer(nullptr, Solid(10, 10, clWhite));
  // A position other than zero comes first, so the final 0 must come from the alignment request
  // and not from the initial value.
  layer.SetPosX(12);
  layer.SetPosX(LuPosAlignCenter);
  EXPECT_EQ(layer.PosX(), 0);
}

TEST(Layer, SizeReadsBitmapSizeUntilSetAndNeverBelowOne)
{
  // Until a size is set, the getter falls back to the bitmap. Setting one side does not rescale
  // the other, unlike the aspect rule of AddImageLayer.
  TLuImageLayer layer(nullptr, Solid(400, 300, clWhite));
  layer.SetHeight(150);
  EXPECT_EQ(layer.Width(), 400);  // the two sizes are independent
  EXPECT_EQ(layer.Height(), 150);
  layer.SetWidth(-3);
  EXPECT_EQ(layer.Width(), 1);
  // With neither a stored size nor a bitmap to read, both sides still report 1, so callers never
  // get a zero size.
  TLuImageLayer empty(nullptr, nullptr);
  EXPECT_EQ(empty.Width(), 1);
  EXPECT_EQ(empty.Height(), 1);
}

TEST(LayerList, GetLayerOutsideTheListRaises)
{
  TLuLayerList list;
  // The list holds just the background, so 1 is the first index past the end and -1 the first
  // below the start.
  for (int index : {1, -1}) {
    try {
      list.GetLayer(index);
      // This failure does not end the test, so the second index is still tried. The try block is
      // used instead of EXPECT_THROW because the message text is checked as well.
      ADD_FAILURE() << "no exception for " << index;
    } catch (const ELuException& e) {
      EXPECT_EQ(std::string(e.what()), "Index out of bounds (" + std::to_string(index) + ")");
    }
  }
}

TEST(LayerList, ClearWithoutResetKeepsTheBackground)
{
  ListFixture f(800, 600);
  // This pointer is used again after the clear, which relies on layer 0 being kept as the same
  // object.
  TLuLayer* bg = f.list.GetLayer(0);
  bg->SetPosX(12);
  bg->SetWidth(640);
  bg->SetTransparency(90);
  f.list.BackgroundImageLayer()->Bitmap()->SetPixelRGB(3, 4, 0x123456);
  f.list.AddImageLayer(*Solid(20, 20, clBlack), 0, 0, 0, 0);
  f.list.AddImageLayer(*Solid(20, 20, clBlack), 0, 0, 0, 0);
  ASSERT_EQ(f.list.LayersCount(), 3);
  // The two additions above have filled these records, so they are emptied to leave what
  // LayersClear reports.
  f.imageChanges.clear();
  f.currentChanges.clear();

  f.list.LayersClear(false);

  ASSERT_EQ(f.list.LayersCount(), 1);
  EXPECT_EQ(f.list.CurrentLayerIndex(), 0);
  // The current layer was 2 and is removed, so the move to the background is reported once.
  EXPECT_EQ(f.currentChanges, std::vector<int>{0});
  EXPECT_EQ(f.list.ViewBitmap(), f.list.BackgroundImageLayer()->Bitmap());
  EXPECT_EQ(bg->PosX(), 12);
  EXPECT_EQ(bg->Width(), 640);
  // Only the width was set, so the height still comes from the 600-row bitmap.
  EXPECT_EQ(bg->Height(), 600);
  EXPECT_EQ(bg->Transparency(), 90);
  EXPECT_EQ(f.list.ViewBitmap()->GetPixelRGB(3, 4), LuPackedToRGB(0x123456));
  EXPECT_TRUE(f.imageChanges.empty());
  EXPECT_TRUE(f.list.RecomposeNeeded());
}

TEST(LayerList, ClearWithResetRestoresDefaultsAndFillsTheBackground)
{
  ListFixture f(30, 20);
  // Grey differs from the fixture's white image, so the pixel loop can tell a filled background
  // from an untouched one. Each byte 0x80 is 128.
  f.list.SetBackground(0x808080);
  TLuLayer* bg = f.list.GetLayer(0);
  bg->SetPosX(12);
  bg->SetTransparency(90);
  bg->SetLocked(false);
  bg->SetName("old");
  f.list.AddImageLayer(*Solid(5, 5, clBlack), 0, 0, 0, 0);
  f.imageChanges.clear();

  f.list.LayersClear(true);

  ASSERT_EQ(f.list.LayersCount(), 1);
  EXPECT_EQ(f.list.CurrentLayerIndex(), 0);
  EXPECT_EQ(bg->PosX(), 0);
  EXPECT_EQ(bg->Transparency(), 255);
  EXPECT_TRUE(bg->Name().empty());
  // An ordinary layer resets to unlocked with a visible box. The background must instead return to
  // the state it has in a new list: locked and without a box.
  EXPECT_TRUE(bg->Locked());
  EXPECT_FALSE(bg->VisibleBox());
  const TLuBitmap* image = f.list.ViewBitmap();
  EXPECT_EQ(image->Width(), 30);
  for (int y = 0; y < image->Height(); ++y)
    for (int x = 0; x < image->Width(); ++x) ASSERT_EQ(image->GetPixelRGB(x, y), (LuRGB(128, 128, 128)));
  // Removing the extra layer adds no entry of its own; the whole clear is reported as one reset.
  EXPECT_EQ(f.imageChanges, std::vector<int>{LuImageChangeReset});
}

TEST(LayerList, RoundedGeometryChangesAskForRecomposition)
{
  ListFixture f;
  f.list.AddImageLayer(*Solid(20, 20, clBlack), 10, 10, 0, 0);
  TLuLayer* layer = f.list.GetLayer(1);
  // Adding the layer may have left marks, so the layer flag, the list flag and the counter are all
  // put back before the setters run.
  layer->SetModified(false);
  f.list.ClearRecomposeNeeded();
  f.layerChanges = 0;

  // The layer is already at 10, and storing an equal value must not count as a change.
  layer->SetPosX(10);
  layer->SetWidth(0);  // stored 0 stays 0
  EXPECT_EQ(f.layerChanges, 0);
  EXPECT_FALSE(layer->Modified());
  EXPECT_FALSE(f.list.RecomposeNeeded());

  // The later comparison allows equality, since both times can fall within the same clock tick.
  const auto before = layer->ModifiedTime();
  layer->SetPosY(11);
  layer->SetHeight(30);
  layer->SetOpacity(0.5);
  // One notification for each of the three setters; they are not merged.
  EXPECT_EQ(f.layerChanges, 3);
  EXPECT_TRUE(layer->Modified());
  EXPECT_GE(layer->ModifiedTime(), before);
  EXPECT_TRUE(f.list.RecomposeNeeded());

  // A layer being built notifies nothing.
  layer->SetConstructing(true);
  layer->SetPosX(500);
  layer->SetConstructing(false);
  EXPECT_EQ(f.layerChanges, 3);
}

TEST(LayerList, ModifiedLayerBitmapAsksForRecompositionAndOutlivedHandlerIsHarmless)
{
  ListFixture f;
  f.list.AddImageLayer(*Solid(20, 20, clBlack), 0, 0, 0, 0);
  auto* layer = static_cast<TLuImageLayer*>(f.list.GetLayer(1));
  f.layerChanges = 0;
  // Writing the pixel and the explicit NotifyChanged together must give one layer change, not two.
  layer->Bitmap()->SetPixelRGB(1, 1, 0xFFFFFF);
  layer->Bitmap()->NotifyChanged();
  EXPECT_EQ(f.layerChanges, 1);

  // Moving the bitmap's state away moves its change event too; once the layer is gone that
  // handler must do nothing.
  TLuBitmap outside;
  layer->Bitmap()->TransferTo(&outside);
  f.list.LayersClear(false);
  // Reset after the clear, so that only the call through the moved handler could raise the
  // counter.
  f.layerChanges = 0;
  outside.NotifyChanged();
  EXPECT_EQ(f.layerChanges, 0);
}

TEST(LayerList, SetCurrentLayer)
{
  ListFixture f;
  f.list.AddImageLayer(*Solid(4, 4, clBlack), 0, 0, 0, 0);
  f.list.AddImageLayer(*Solid(4, 4, clBlack), 0, 0, 0, 0);
  // Both layers start selected, so the checks at the end show that the unselectable one has lost
  // its selection while the layer reached has it.
  f.list.GetLayer(0)->SetSelected(true);
  f.list.GetLayer(1)->SetSelected(true);
  f.currentChanges.clear();

  // The list has indices 0 to 2. Requests just outside that range are ignored without an
  // exception, unlike GetLayer, and report nothing.
  f.list.SetCurrentLayer(3);
  f.list.SetCurrentLayer(-1);
  EXPECT_EQ(f.list.CurrentLayerIndex(), 2);
  EXPECT_TRUE(f.currentChanges.empty());

  f.list.SetRequireSelectableCurrent(true);
  f.list.GetLayer(1)->SetSelectable(false);
  f.list.SetCurrentLayer(1, true);
  EXPECT_EQ(f.list.CurrentLayerIndex(), 0);  // walked down past the unselectable layer
  EXPECT_EQ(f.list.ViewBitmap(), f.list.BackgroundImageLayer()->Bitmap());
  // One report, carrying the index finally reached and not the requested 1.
  EXPECT_EQ(f.currentChanges, std::vector<int>{0});
  EXPECT_TRUE(f.list.GetLayer(0)->Selected());
  EXPECT_FALSE(f.list.GetLayer(1)->Selected());
}

TEST(Layer, ResetToDefaultsRestoresEveryPropertyButIdentityAndBitmap)
{
  // No setter is called on this layer, so at the end it shows whether construction gives the same
  // defaults as a reset.
  TLuImageLayer fresh(nullptr, nullptr);
  TLuImageLayer layer(nullptr, Solid(8, 8, clBlack));
  TLuBitmap* bitmap = layer.Bitmap();
  const TLuGuid guid = layer.Guid();
  EXPECT_FALSE(guid.IsNull());
  EXPECT_NE(guid, fresh.Guid());

  // Each value set below differs from its default, so a property that the reset forgets fails its
  // check. A new property needs both a setter call here and a check after the reset.
  layer.SetPosX(5);
  layer.SetPosY(6);
  layer.SetWidth(7);
  layer.SetHeight(9);
  layer.SetVisible(false);
  layer.SetVisibleBox(false);
  layer.SetSelectable(false);
  layer.SetSelected(true);
  layer.SetLocked(true);
  layer.SetTransparency(3);
  layer.SetOpacity(0.25);
  layer.SetFillOpacity(0.5);
  layer.SetOperation(2);
  layer.SetCropped(true);
  layer.SetAntiAlias(false);
  layer.SetRotate(45);
  layer.SetRotateCenterX(0);
  layer.SetRotateCenterY(1);
  layer.SetFlip(luFlipBoth);
  layer.SetIsMask(true);
  layer.SetMaskInverted(true);
  layer.SetDrawOuter(true);
  layer.SetAlphaEdgeFeathering(4);
  layer.SetGroupIndex(2);
  layer.SetAspectRatioLocked(true);
  layer.SetName("n");
  layer.SetHint("h");
  layer.SetURL("u");
  layer.SetTag(99);
  layer.SoftShadow().Enabled = true;
  layer.InnerGlow().Enabled = true;
  layer.SetResampleFilter(rfNearest);
  layer.SetUseResampleFilter(true);
  layer.SetBorderColor(clBlack);
  layer.SetBorderWidth(4);

  layer.ResetToDefaults();

  EXPECT_EQ(layer.Guid(), guid);
  EXPECT_EQ(layer.Bitmap(), bitmap);
  EXPECT_EQ(layer.PosX(), 0);
  EXPECT_EQ(layer.PosY(), 0);
  EXPECT_EQ(layer.Width(), 8);  // stored 0 again: the bitmap's size
  EXPECT_EQ(layer.Height(), 8);
  EXPECT_TRUE(layer.Visible());
  EXPECT_TRUE(layer.VisibleBox());
  EXPECT_TRUE(layer.Selectable());
  EXPECT_FALSE(layer.Selected());
  EXPECT_FALSE(layer.Locked());
  EXPECT_EQ(layer.Transparency(), 255);
  EXPECT_EQ(layer.Opacity(), 1.0);
  EXPECT_EQ(layer.FillOpacity(), 1.0);
  EXPECT_EQ(layer.Operation(), 0);
  EXPECT_FALSE(layer.Cropped());
  EXPECT_TRUE(layer.AntiAlias());
  EXPECT_EQ(layer.Rotate(), 0.0);
  EXPECT_EQ(layer.RotateCenterX(), 0.5);
  EXPECT_EQ(layer.RotateCenterY(), 0.5);
  EXPECT_EQ(layer.Flip(), luFlipNone);
  EXPECT_FALSE(layer.IsMask());
  EXPECT_FALSE(layer.MaskInverted());
  EXPECT_FALSE(layer.DrawOuter());
  EXPECT_EQ(layer.AlphaEdgeFeathering(), 0);
  EXPECT_EQ(layer.GroupIndex(), 0);
  EXPECT_FALSE(layer.AspectRatioLocked());
  EXPECT_TRUE(layer.Name().empty() && layer.Hint().empty() && layer.URL().empty());
  EXPECT_EQ(layer.Tag(), 0);
  EXPECT_EQ(layer.SoftShadow(), TLuSoftShadow{});
  EXPECT_EQ(layer.InnerGlow(), TLuSoftShadow{});
  EXPECT_EQ(layer.ResampleFilter(), rfFastLinear);
  EXPECT_FALSE(layer.UseResampleFilter());
  // With UseResampleFilter off, OwnFilter reads rfNone even though ResampleFilter is back at
  // rfFastLinear.
  EXPECT_EQ(layer.OwnFilter(), rfNone);
  EXPECT_EQ(layer.BorderColor(), clNone);
  EXPECT_EQ(layer.BorderWidth(), 1);

  // The defaults of a new layer are the same.
  EXPECT_EQ(fresh.Transparency(), 255);
  EXPECT_EQ(fresh.ResampleFilter(), rfFastLinear);
  EXPECT_EQ(fresh.BorderColor(), clNone);
  EXPECT_TRUE(fresh.AntiAlias());
  EXPECT_EQ(fresh.RotateCenterX(), 0.5);
}

TEST(Layer, TransparencyAndOpacityAreClamped)
{
  TLuImageLayer layer(nullptr, nullptr);
  layer.SetTransparency(300);
  EXPECT_EQ(layer.Transparency(), 255);
  layer.SetTransparency(-4);
  EXPECT_EQ(layer.Transparency(), 0);
  layer.SetOpacity(2.5);
  EXPECT_EQ(layer.Opacity(), 1.0);
  // NaN compares false with both limits, so a clamp made of plain comparisons would let it
  // through. It must end up as 0.
  layer.SetOpacity(std::nan(""));
  EXPECT_EQ(layer.Opacity(), 0.0);
}

}  // namespace
