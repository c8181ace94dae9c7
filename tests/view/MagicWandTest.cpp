// The magic wand without a window: the fill against a plain flood fill, the tolerance edge in
// every pixel format, connectivity, the traced outline against the region it came from, the
// combine modes with the other tools, the reference colour and the clicks that do nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "SelectionTestHost.h"
#include "common/LuCommon.h"
#include "view/LuMagicWand.h"

using namespace lumora;
using lumora::test::SelectionTestHost;

namespace {

constexpr TRGB kWhite{255, 255, 255};
constexpr TRGB kBlack{0, 0, 0};
constexpr TRGB kRed{0, 0, 200};

// A host that also records every cursor set.
class WandHost : public SelectionTestHost {
public:
  void SetViewCursor(int c) override
  {
    SelectionTestHost::SetViewCursor(c);
    cursors.push_back(c);
  }
  std::vector<int> cursors;
};

void Fill(TLuBitmap& b, TRGB c)
{
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) b.SetPixelRGB(x, y, LuRGBToPacked(c));
}

void Rect(TLuBitmap& b, int x1, int y1, int x2, int y2, TRGB c)
{
  for (int y = y1; y <= y2; ++y)
    for (int x = x1; x <= x2; ++x) b.SetPixelRGB(x, y, LuRGBToPacked(c));
}

// Pixels of a mask or region as a string of rows ('#' selected), for readable failures.
template <class F>
std::string Picture(int w, int h, F selected)
{
  std::string s;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) s += selected(x, y) ? '#' : '.';
    s += '\n';
  }
  return s;
}
std::string Picture(const TLuMask& m)
{
  return Picture(m.Width(), m.Height(), [&](int x, int y) { return m.GetPixel(x, y) != 0; });
}
std::string Picture(const TLuWandRegion& r)
{
  return Picture(r.Width(), r.Height(), [&](int x, int y) { return r.Marked(x, y); });
}

// The reference answer: a breadth-first 4-connected flood fill.
std::vector<uint8_t> FloodFill(const TLuBitmap& b, int sx, int sy, TRGB ref, int tol)
{
  const int w = b.Width(), h = b.Height();
  auto match = [&](int x, int y) {
    const TRGB c = b.GetPixelRGB(x, y);
    return std::abs(c.r - ref.r) <= tol && std::abs(c.g - ref.g) <= tol && std::abs(c.b - ref.b) <= tol;
  };
  std::vector<uint8_t> out(size_t(w) * h, 0);
  if (!match(sx, sy)) return out;
  std::vector<std::pair<int, int>> queue{{sx, sy}};
  out[size_t(sy) * w + sx] = 1;
  for (size_t i = 0; i < queue.size(); ++i) {
    const auto [x, y] = queue[i];
    const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
    for (int k = 0; k < 4; ++k) {
      if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h || out[size_t(ny[k]) * w + nx[k]]) continue;
      if (!match(nx[k], ny[k])) continue;
      out[size_t(ny[k]) * w + nx[k]] = 1;
      queue.push_back({nx[k], ny[k]});
    }
  }
  return out;
}

// The region with its holes filled: everything not reachable from the border through
// unmarked pixels (4-connected).
std::vector<uint8_t> WithHolesFilled(const std::vector<uint8_t>& region, int w, int h)
{
  std::vector<uint8_t> outside(region.size(), 0);
  std::vector<std::pair<int, int>> queue;
  auto seed = [&](int x, int y) {
    const size_t i = size_t(y) * w + x;
    if (!region[i] && !outside[i]) outside[i] = 1, queue.push_back({x, y});
  };
  for (int x = 0; x < w; ++x) seed(x, 0), seed(x, h - 1);
  for (int y = 0; y < h; ++y) seed(0, y), seed(w - 1, y);
  for (size_t i = 0; i < queue.size(); ++i) {
    const auto [x, y] = queue[i];
    if (x > 0) seed(x - 1, y);
    if (x + 1 < w) seed(x + 1, y);
    if (y > 0) seed(x, y - 1);
    if (y + 1 < h) seed(x, y + 1);
  }
  std::vector<uint8_t> out(region.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = !outside[i];
  return out;
}

class MagicWandTest : public ::testing::Test {
protected:
  void SetUp() override
  {
    host.ctrl = &c;
    c.SetMouseInteractGeneral(miSelectMagicWand);
    c.OnBeforeSelectionChange = [this](TLuObject*) { ++before; };
    c.OnSelectionChange = [this](TLuObject*) { ++changes; };
    // Wired as the view wires it.
    c.OnWandSelect = [this](int x, int y, TLuSelCombine k) { wand.ClientSelect(x, y, k); };
  }
  // An image of the given size and format filled with a colour, shown at 100 % so that
  // client and bitmap pixels coincide.
  void Show(int w, int h, TRGB colour = kWhite, TLuPixelFormat format = lu24RGB)
  {
    bmp.Allocate(w, h, format);
    if (format == lu8p) {
      // Entry i is (i, i, 255 - i); the image takes entry 100.
      TLuArrayOfTRGB pal(256);
      for (int i = 0; i < 256; ++i) pal[i] = LuRGB(uint8_t(255 - i), uint8_t(i), uint8_t(i));
      bmp.SetPaletteArray(pal);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixels8(x, y, 100);
    } else {
      Fill(bmp, colour);
    }
    host.Show(w, h);
  }
  void Click(int x, int y, TLuShiftState keys = 0)
  {
    c.MouseDown(lumbLeft, keys | lukLeft, x, y);
    c.MouseUp(lumbLeft, keys, x, y);
  }
  int Count() const
  {
    int n = 0;
    for (int y = 0; y < c.SelMask().Height(); ++y)
      for (int x = 0; x < c.SelMask().Width(); ++x) n += c.SelMask().GetPixel(x, y) != 0;
    return n;
  }
  // The mask's box equals the box of its selected pixels.
  void ExpectExactBox(int x1, int y1, int x2, int y2) const
  {
    const TLuMask& m = c.SelMask();
    EXPECT_EQ(m.X1, x1);
    EXPECT_EQ(m.Y1, y1);
    EXPECT_EQ(m.X2, x2);
    EXPECT_EQ(m.Y2, y2);
  }

  WandHost host;
  TLuSelectionController c{host};
  TLuBitmap bmp;
  TLuMagicWand wand{c, host, [this]() -> const TLuBitmap* { return &bmp; }};
  int before = 0, changes = 0;
};

// ---------------------------------------------------------------- the fill

TEST(MagicWandFill, MatchesAFloodFillOnNoisyImagesInEveryPathAndStaysInBounds)
{
  // Few colours in blobs and noise, so that regions have holes, bays, diagonal contacts and
  // spans that leak back past their parent on both sides.
  std::mt19937 rng(7);
  for (TLuPixelFormat format : {lu24RGB, lu32RGB, lu8g, lu48RGB}) {
    for (int round = 0; round < 12; ++round) {
      const int w = 1 + int(rng() % 61), h = 1 + int(rng() % 47);
      TLuBitmap b(w, h, format);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const int v = (rng() % 4 == 0) ? int(rng() % 3) * 100 : ((x / 5 + y / 4) % 2) * 100;
          b.SetPixelRGB(x, y, LuRGBToPacked(LuRGB(uint8_t(v), uint8_t(v), uint8_t(v))));
        }
      const int sx = int(rng() % w), sy = int(rng() % h);
      const TRGB ref = b.GetPixelRGB(sx, sy);
      const int tol = round % 3 == 0 ? 100 : 15;
      TLuWandRegion region;
      LuWandFillRegion(&b, sx, sy, TLuWandReference{ref}, tol, region);
      const std::vector<uint8_t> want = FloodFill(b, sx, sy, ref, tol);
      int64_t n = 0;
      int l = w, t = h, r = -1, bt = -1;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const bool on = want[size_t(y) * w + x];
          ASSERT_EQ(region.Marked(x, y), on)
              << LuPixelFormatName(format) << " round " << round << " at " << x << "," << y << "\n"
              << Picture(region);
          if (on) n++, l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), bt = std::max(bt, y);
        }
      EXPECT_EQ(region.Count(), n);
      EXPECT_EQ(region.Left(), l);
      EXPECT_EQ(region.Top(), t);
      EXPECT_EQ(region.Right(), r);
      EXPECT_EQ(region.Bottom(), bt);
    }
  }
}

TEST(MagicWandFill, ASerpentineTurningBackOnEveryRowIsFilledWholly)
{
  // Walls with a gap at alternate ends: the path runs the whole image, row after row.
  const int w = 301, h = 401;
  TLuBitmap b(w, h, lu24RGB);
  Fill(b, kWhite);
  for (int y = 1; y < h; y += 2) Rect(b, (y / 2) % 2 ? 1 : 0, y, (y / 2) % 2 ? w - 1 : w - 2, y, kBlack);
  TLuWandRegion region;
  LuWandFillRegion(&b, w - 1, h - 1, TLuWandReference{kWhite}, 0, region);
  EXPECT_EQ(region.Count(), int64_t(w) * ((h + 1) / 2) + (h / 2));
  EXPECT_TRUE(region.Marked(0, 0));
}

TEST(MagicWandFill, NoImageRaisesBitmapIsInvalid)
{
  TLuWandRegion region;
  TLuBitmap empty;
  for (const TLuBitmap* b : {static_cast<const TLuBitmap*>(nullptr), static_cast<const TLuBitmap*>(&empty)}) {
    try {
      LuWandFillRegion(b, 0, 0, TLuWandReference{}, 15, region);
      ADD_FAILURE() << "no exception";
    } catch (const ELuException& e) {
      EXPECT_STREQ(e.what(), "Bitmap is invalid");
    }
    EXPECT_THROW(LuWandMatchAll(b, kWhite, 15, region), ELuException);
    EXPECT_THROW(LuWandReferenceColor(b, 0, 0, 1), ELuException);
  }
}

// ---------------------------------------------------------------- tolerance and formats

TEST_F(MagicWandTest, ToleranceIsTheLargestChannelDifferenceInEveryFormatAndMode)
{
  // One reference pixel and one neighbour differing by D in one channel (all three for grey
  // formats); the neighbour is selected exactly when |D| <= 15.
  struct Case {
    TLuPixelFormat format;
    int channel;  // 0 red, 1 green, 2 blue, 3 all
  };
  const Case cases[] = {{lu24RGB, 0}, {lu24RGB, 1}, {lu24RGB, 2}, {lu32RGB, 0}, {lu32RGB, 2},
                        {lu48RGB, 1}, {lu8g, 3},    {lu16g, 3},   {lu8p, 3}};
  for (const Case& k : cases)
    for (int mode : {0, 1, 2})
      for (int d : {15, 16, -15, -16}) {
        Show(2, 1, LuRGB(100, 100, 100), k.format);
        TRGB n{100, 100, 100};
        const uint8_t v = uint8_t(100 + d);
        if (k.channel == 0 || k.channel == 3) n.r = v;
        if (k.channel == 1 || k.channel == 3) n.g = v;
        if (k.channel == 2 || k.channel == 3) n.b = v;
        if (k.format == lu8p) {
          bmp.SetPixels8(1, 0, v);  // all three channels of the palette entry move
        } else if (k.format == lu16g) {
          bmp.SetPixels16g(1, 0, uint16_t(v * 257));
        } else {
          bmp.SetPixelRGB(1, 0, LuRGBToPacked(n));
        }
        c.ClearSelection();
        wand.SetWandMode(mode);
        Click(0, 0);
        EXPECT_EQ(c.SelMask().GetPixel(0, 0), 1);
        EXPECT_EQ(c.SelMask().GetPixel(1, 0), std::abs(d) <= 15 ? 1 : 0)
            << LuPixelFormatName(k.format) << " channel " << k.channel << " mode " << mode << " d " << d;
      }
}

TEST_F(MagicWandTest, SettingsHaveTheirDefaultsAndAreKeptInRange)
{
  EXPECT_EQ(wand.WandMode(), 0);
  EXPECT_EQ(wand.WandTolerance(), 15);
  EXPECT_EQ(wand.WandSampleSize(), 1);
  EXPECT_FALSE(wand.WandMaxFilter());
  wand.SetWandMode(7);
  EXPECT_EQ(wand.WandMode(), 2);
  wand.SetWandTolerance(-4);
  EXPECT_EQ(wand.WandTolerance(), 0);
  wand.SetWandTolerance(1000);
  EXPECT_EQ(wand.WandTolerance(), 255);
  wand.SetWandSampleSize(9);
  EXPECT_EQ(c.ZoneCursorSize(), 9);  // one setting, also behind the zone cursor
}

// ---------------------------------------------------------------- the click and the outline

TEST_F(MagicWandTest, ClickOnAUniformImageSelectsItAllWithARectangularOutline)
{
  Show(100, 50);
  Click(30, 20);
  ASSERT_TRUE(c.HasSelection());
  EXPECT_EQ(before, 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(Count(), 100 * 50);
  ExpectExactBox(0, 0, 99, 49);
  // One polygon: the corners, clockwise on screen from the top-left.
  const auto polys = c.SelectionPolygons().Polygons();
  ASSERT_EQ(polys.size(), 1u);
  const std::vector<TLuDPoint> want = {{0, 0}, {100, 0}, {100, 50}, {0, 50}};
  EXPECT_EQ(std::vector<TLuDPoint>(polys[0].begin(), polys[0].end()), want);
  // The hourglass while it ran, then the cursor for the point (over the selection: move).
  EXPECT_NE(std::find(host.cursors.begin(), host.cursors.end(), LuWandBusyCursor), host.cursors.end());
  EXPECT_EQ(host.cursor, LuCursorMove);
}

TEST_F(MagicWandTest, OutlineCoversTheRegionAndItsHolesExactly)
{
  // Random blobby regions: the traced polygon, rendered, must give the fill's region with
  // its holes filled, with and without growing.
  std::mt19937 rng(11);
  for (int round = 0; round < 80; ++round) {
    const int w = 1 + int(rng() % 120), h = 1 + int(rng() % 90), density = 20 + int(rng() % 50);
    Show(w, h, kWhite);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (int(rng() % 100) < density) bmp.SetPixelRGB(x, y, LuRGBToPacked(kBlack));
    const int sx = int(rng() % w), sy = int(rng() % h);
    const bool grow = round % 3 == 2;
    TLuWandRegion region;
    LuWandFillRegion(&bmp, sx, sy, TLuWandReference{bmp.GetPixelRGB(sx, sy)}, 15, region);
    if (grow) LuWandGrow(region);
    std::vector<uint8_t> marked(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) marked[size_t(y) * w + x] = region.Marked(x, y);
    const std::vector<uint8_t> want = WithHolesFilled(marked, w, h);

    c.ClearSelection();
    wand.SetWandMaxFilter(grow);
    Click(sx, sy);
    const std::string got = Picture(c.SelMask());
    const std::string expected = Picture(w, h, [&](int x, int y) { return want[size_t(y) * w + x] != 0; });
    ASSERT_EQ(got, expected) << "round " << round << " click " << sx << "," << sy << "\nregion:\n" << Picture(region);
  }
}

TEST_F(MagicWandTest, CornerContactSeparatesRegionsExceptInGlobalMode)
{
  // Two red squares touching only at a corner.
  Show(20, 20);
  Rect(bmp, 2, 2, 7, 7, kRed);
  Rect(bmp, 8, 8, 13, 13, kRed);
  for (int mode : {0, 1, 2}) {
    c.ClearSelection();
    wand.SetWandMode(mode);
    Click(4, 4);
    EXPECT_EQ(c.SelMask().GetPixel(4, 4), 1) << mode;
    EXPECT_EQ(c.SelMask().GetPixel(10, 10), mode == 2 ? 1 : 0) << mode;
    EXPECT_EQ(Count(), mode == 2 ? 72 : 36) << mode;
    if (mode == 2)
      ExpectExactBox(2, 2, 13, 13);
    else
      ExpectExactBox(2, 2, 7, 7);
  }
}

TEST_F(MagicWandTest, RingIsADiscAsAnOutlineAndARingAsARegion)
{
  Show(16, 16);
  Rect(bmp, 3, 3, 12, 12, kRed);
  Rect(bmp, 6, 6, 9, 9, kWhite);  // the hole
  wand.SetWandMode(0);
  Click(3, 3);
  EXPECT_EQ(c.SelMask().GetPixel(7, 7), 1);
  EXPECT_EQ(Count(), 100);
  c.ClearSelection();
  wand.SetWandMode(1);
  Click(3, 3);
  EXPECT_EQ(c.SelMask().GetPixel(7, 7), 0);
  EXPECT_EQ(Count(), 100 - 16);
  EXPECT_TRUE(c.SelectionPolygons().IsEmpty());  // a region fill makes no polygon
}

TEST_F(MagicWandTest, MaxFilterGrowsByOnePixelClippedToTheImage)
{
  Show(10, 10);
  bmp.SetPixelRGB(5, 5, LuRGBToPacked(kRed));
  bmp.SetPixelRGB(0, 0, LuRGBToPacked(kRed));
  bmp.SetPixelRGB(9, 9, LuRGBToPacked(kRed));
  wand.SetWandMaxFilter(true);
  for (int mode : {0, 1}) {
    c.ClearSelection();
    wand.SetWandMode(mode);
    Click(5, 5);
    EXPECT_EQ(Count(), 9) << mode;
    ExpectExactBox(4, 4, 6, 6);
    c.ClearSelection();
    Click(0, 0);
    EXPECT_EQ(Count(), 4) << mode;
    ExpectExactBox(0, 0, 1, 1);
    c.ClearSelection();
    Click(9, 9);
    EXPECT_EQ(Count(), 4) << mode;
    ExpectExactBox(8, 8, 9, 9);
  }
}

// ---------------------------------------------------------------- combining

TEST_F(MagicWandTest, ShiftAddsAndCtrlRemovesInEveryMode)
{
  // Two separate areas of different colours on white.
  Show(40, 20);
  Rect(bmp, 2, 2, 9, 9, kRed);
  Rect(bmp, 20, 5, 29, 14, kBlack);
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    c.ClearSelection();
    wand.SetWandMode(mode);
    Click(5, 5);
    Click(25, 10, lukShift);
    EXPECT_EQ(Count(), 64 + 100);
    ExpectExactBox(2, 2, 29, 14);
    Click(5, 5, lukCtrl);
    EXPECT_EQ(Count(), 100);
    EXPECT_EQ(c.SelMask().GetPixel(5, 5), 0);
    ExpectExactBox(20, 5, 29, 14);
    Click(25, 10, lukCtrl);
    EXPECT_FALSE(c.HasSelection());
    EXPECT_EQ(Count(), 0);
    // A plain click replaces.
    Click(5, 5);
    Click(25, 10);
    EXPECT_EQ(Count(), 100);
  }
}

TEST_F(MagicWandTest, WandAreasSurviveLaterShapesAddedWithShift)
{
  // A rectangle cut out with Ctrl, part of it put back with the wand's region fill, then a
  // rectangle added elsewhere: finishing that rectangle renders the polygons again, which must
  // not cut the wand's pixels out a second time.
  Show(60, 40);
  Rect(bmp, 10, 10, 19, 19, kRed);
  c.SetMouseInteractGeneral(miSelect);
  auto drag = [&](int x1, int y1, int x2, int y2, TLuShiftState keys) {
    c.MouseDown(lumbLeft, keys | lukLeft, x1, y1);
    c.MouseMove(keys | lukLeft, x2, y2);
    c.MouseUp(lumbLeft, keys, x2, y2);
  };
  drag(0, 0, 30, 30, 0);
  drag(8, 8, 25, 25, lukCtrl);  // pressed away from the rectangle's grips
  ASSERT_EQ(c.SelMask().GetPixel(15, 15), 0);
  c.SetMouseInteractGeneral(miSelectMagicWand);
  for (int mode : {1, 0}) {
    wand.SetWandMode(mode);
    Click(15, 15, lukShift);
    EXPECT_EQ(c.SelMask().GetPixel(15, 15), 1) << mode;
    c.SetMouseInteractGeneral(miSelect);
    drag(40, 30, 50, 38, lukShift);
    c.SetMouseInteractGeneral(miSelectMagicWand);
    EXPECT_EQ(c.SelMask().GetPixel(15, 15), 1) << mode;
    EXPECT_EQ(c.SelMask().GetPixel(45, 35), 1) << mode;
    EXPECT_EQ(c.SelMask().GetPixel(9, 9), 0) << mode;
    Click(15, 15, lukCtrl);
  }
}

// ---------------------------------------------------------------- reference colour

TEST(MagicWandReference, SampleSizeAveragesOverTheInscribedDiscClippedToTheImage)
{
  TLuBitmap b(9, 9, lu24RGB);
  Fill(b, kBlack);
  // Corners of the 5 x 5 window around (4, 4) lie outside its disc and do not count.
  for (auto [x, y] : {std::pair{2, 2}, {6, 2}, {2, 6}, {6, 6}}) b.SetPixelRGB(x, y, LuRGBToPacked(kWhite));
  EXPECT_EQ(LuWandReferenceColor(&b, 4, 4, 5), kBlack);
  b.SetPixelRGB(3, 2, LuRGBToPacked(LuRGB(210, 0, 0)));
  EXPECT_EQ(LuWandReferenceColor(&b, 4, 4, 5), (LuRGB(10, 0, 0)));  // 210 / 21 pixels
  EXPECT_EQ(LuWandReferenceColor(&b, 4, 4, 1), kBlack);             // below 2: the pixel
  // At the corner the window is 3 x 3 and its disc takes all nine: (2, 2) is one of them.
  EXPECT_EQ(LuWandReferenceColor(&b, 0, 0, 5), (LuRGB(28, 28, 28)));  // 255 / 9
  // A window less than two pixels high gives its top-left pixel.
  TLuBitmap line(5, 1, lu24RGB);
  Fill(line, kBlack);
  line.SetPixelRGB(1, 0, LuRGBToPacked(kWhite));
  EXPECT_EQ(LuWandReferenceColor(&line, 3, 0, 5), kWhite);
}

TEST_F(MagicWandTest, AnAveragedColourThatMissesTheClickedPixelChangesNothing)
{
  Show(20, 20, kBlack);
  Rect(bmp, 0, 0, 19, 9, kWhite);
  wand.SetWandMode(1);
  Click(2, 2);
  ASSERT_EQ(Count(), 200);
  // On the edge between black and white the average is grey, far from either.
  wand.SetWandSampleSize(9);
  Click(10, 10);
  EXPECT_EQ(Count(), 200);
  EXPECT_TRUE(c.HasSelection());
}

TEST_F(MagicWandTest, AlphaIsComparedOnlyWhenAskedAndOnlyByTheOutlineMode)
{
  for (bool interleaved : {true, false}) {
    SCOPED_TRACE(interleaved);
    Show(4, 1, kRed, lu32RGB);
    if (interleaved) {
      bmp.SetAlphaMode(luAlphaNative);
      for (int x = 0; x < 4; ++x) bmp.Pixels32RGBAddr(x, 0)->a = x < 2 ? 255 : 239;  // 16 apart
    } else {
      TLuBitmap* a = bmp.AlphaChannel();
      for (int x = 0; x < 4; ++x) a->SetPixels8(x, 0, x < 2 ? 255 : 239);
    }
    ASSERT_TRUE(LuWandHasAlpha(bmp));
    c.SetSelectionBase(lusbBitmap);
    c.ClearSelection();
    wand.SetWandMode(0);
    wand.WandSelect(0, 0, true, luscReplace);
    EXPECT_EQ(Count(), 2);
    wand.WandSelect(0, 0, false, luscReplace);
    EXPECT_EQ(Count(), 4);
    wand.SetWandMode(1);
    wand.WandSelect(0, 0, true, luscReplace);
    EXPECT_EQ(Count(), 4);
  }
}

// ---------------------------------------------------------------- clicks that do nothing

TEST_F(MagicWandTest, ClicksOutsideOrBlockedLeaveTheSelectionAlone)
{
  Show(100, 50);
  Rect(bmp, 10, 10, 19, 19, kRed);
  Click(15, 15);
  ASSERT_EQ(Count(), 100);
  // Released outside the image after a press inside.
  c.MouseDown(lumbLeft, lukLeft | lukShift, 50, 30);
  c.MouseUp(lumbLeft, lukShift, 150, 30);
  EXPECT_EQ(Count(), 100);
  // A press without keys inside the selection moves it; its release runs no wand.
  c.MouseDown(lumbLeft, lukLeft, 15, 15);
  c.MouseUp(lumbLeft, 0, 50, 30);
  EXPECT_EQ(Count(), 100);
  // New selections disabled while there is one.
  c.SetSelectionOptions(c.SelectionOptions() | lusoDisableNewSelection);
  Click(50, 30, lukShift);
  EXPECT_EQ(Count(), 100);
  c.SetSelectionOptions(LuDefaultSelectionOptions);
  // Programmatic calls outside the image, and a view without an image.
  c.SetSelectionBase(lusbBitmap);
  wand.WandSelect(-1, 0, false, luscReplace);
  wand.WandSelect(100, 0, false, luscReplace);
  wand.WandSelect(0, 50, false, luscReplace);
  EXPECT_EQ(Count(), 100);
  bmp.FreeImage();
  host.Show(0, 0);
  host.cursors.clear();
  wand.WandSelect(0, 0, false, luscReplace);
  EXPECT_TRUE(host.cursors.empty());
}

TEST(MagicWandMask, WritingKeepsTheBoxExactAndRefusesAnotherSize)
{
  TLuBitmap b(30, 10, lu24RGB);
  Fill(b, kWhite);
  Rect(b, 3, 2, 12, 6, kBlack);
  TLuWandRegion region;
  LuWandFillRegion(&b, 5, 5, TLuWandReference{kBlack}, 0, region);
  for (int depth : {1, 8}) {
    SCOPED_TRACE(depth);
    TLuMask m;
    m.Allocate(30, 10, true, -1, depth);
    const int on = depth == 1 ? 1 : 255;
    m.SetPixel(20, 8, on);
    ASSERT_TRUE(LuWandWriteMask(region, m, on));
    EXPECT_EQ(m.GetPixel(3, 2), on);
    EXPECT_EQ(m.GetPixel(12, 6), on);
    EXPECT_EQ(m.GetPixel(13, 6), 0);
    EXPECT_EQ((std::vector<int>{m.X1, m.Y1, m.X2, m.Y2}), (std::vector<int>{3, 2, 20, 8}));
    m.SetPixel(20, 8, 0);
    ASSERT_TRUE(LuWandWriteMask(region, m, 0));
    EXPECT_TRUE(m.IsEmpty());
    TLuMask other;
    other.Allocate(29, 10);
    EXPECT_FALSE(LuWandWriteMask(region, other, 1));
    EXPECT_TRUE(other.IsEmpty());
  }
}

}  // namespace
