/*
 * Tests a selection mask of 1 or 8 bits per pixel, from its geometry and drawing to whole-mask
 * operations and copying between bitmaps through it. The tests treat the raster, the bounding box
 * and the full flag as three separate states: SetPixel and FillPolygon grow the box, Fill and
 * FillSpan leave it alone, and SyncBoundingBox recomputes it from the pixels. Because Invert and
 * CopyThroughMask do nothing while the box is empty, tests sync it or set pixels at its corners
 * first. Expected results are hand-drawn pictures, literal values or slow independent calculations
 * such as a scan of every pixel. Tests that change the global settings put them back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "common/LuGlobalSettings.h"
#include "image/LuBitmap.h"
#include "image/LuMask.h"

using namespace lumora;

namespace {

struct Box {
  int x1, y1, x2, y2;
  bool operator==(const Box&) const = default;
};

Box BoxOf(const TLuMask& m) { return Box{m.X1, m.Y1, m.X2, m.Y2}; }
// The empty box is inverted: its lower corner is the sentinel and its upper corner is 0. Growing
// it by min and max therefore works from the first pixel without a special case, provided the
// sentinel is no smaller than any coordinate.
constexpr Box kEmpty{TLuMask::EmptyBox, TLuMask::EmptyBox, 0, 0};

std::ostream& operator<<(std::ostream& os, const Box& b)
{
  return os << "(" << b.x1 << "," << b.y1 << "," << b.x2 << "," << b.y2 << ")";
}

// The exact box of the pixels, by looking at every pixel.
Box BruteBox(const TLuMask& m)
{
  // Starting from the empty box means a mask without selected pixels returns exactly kEmpty, so
  // the result can be compared directly with a reset box.
  Box b = kEmpty;
  for (int y = 0; y < m.Height(); ++y)
    for (int x = 0; x < m.Width(); ++x)
      if (m.GetPixel(x, y)) {
        b.x1 = std::min(b.x1, x);
        b.y1 = std::min(b.y1, y);
        b.x2 = std::max(b.x2, x);
        b.y2 = std::max(b.y2, y);
      }
  return b;
}

// Rows of the mask as strings of '#' (selected) and '.', top row first.
std::vector<std::string> Picture(const TLuMask& m)
{
  std::vector<std::string> rows;
  for (int y = 0; y < m.Height(); ++y) {
    std::string r;
    for (int x = 0; x < m.Width(); ++x) r += m.GetPixel(x, y) ? '#' : '.';
    rows.push_back(r);
  }
  return rows;
}

// Scope guard for the global diagnostic mode. The destructor restores the old value even when an
// assertion returns early or an exception leaves the test, so later tests see the mode they
// expect.
class DiagnosticsRaise {
public:
  DiagnosticsRaise() : fOld(LuGlobalSettings().DiagnosticMode) { LuGlobalSettings().DiagnosticMode = 3; }
  ~DiagnosticsRaise() { LuGlobalSettings().DiagnosticMode = fOld; }

private:
  int fOld;
};

// ---- geometry, pixels and the box

TEST(Mask, NewMaskIsEmptyAndReadsUnselected)
{
  TLuMask m;
  m.Allocate(10, 10);
  EXPECT_TRUE(m.IsEmpty());
  // Rows are padded to a multiple of 4 bytes: 10 pixels at 1 bit need 2 bytes and take 4.
  EXPECT_EQ(m.RowLen(), 4);
  // The loops run one pixel past each side, so reads outside the mask must return 0 as well.
  for (int y = -1; y <= 10; ++y)
    for (int x = -1; x <= 10; ++x) EXPECT_EQ(m.GetPixel(x, y), 0);
  EXPECT_FALSE(m.IsPointInside(3, 3));
  EXPECT_FALSE(m.HasRaster()) << "reading must not allocate";

  TLuMask m8;
  m8.Allocate(67, 3, true, -1, 8);
  EXPECT_EQ(m8.RowLen(), 68);
}

TEST(Mask, InvalidGeometryLeavesNoSize)
{
  // One zero width, one negative height and two unsupported depths. Each must leave a mask without
  // size or raster on which drawing calls do nothing.
  for (auto [w, h, bpp] : {std::tuple{0, 5, 1}, {5, -1, 1}, {5, 5, 4}, {5, 5, 0}}) {
    TLuMask m;
    m.Allocate(w, h, true, 255, bpp);
    EXPECT_EQ(m.Width(), 0);
    EXPECT_EQ(m.Data(), nullptr);
    // The argument order is value, first column, row, last column; the row sits between the two
    // columns.
    EXPECT_EQ(m.FillSpan(1, 0, 0, 3), 0);
    m.SetPixel(0, 0, 1);
    m.Fill(255);
    m.CheckFull();
    // Fill(255) on a mask without size must not mark it full, although it does so on a valid mask.
    EXPECT_FALSE(m.Full());
    EXPECT_TRUE(m.IsEmpty());
  }
}

TEST(Mask, ScanlineOutsideRaisesIndexError)
{
  TLuMask m;
  m.Allocate(8, 4);
  // The row just before the first, the row just past the last (4 in a mask of height 4) and the
  // most negative int, which must come back unchanged in the message.
  for (int row : {-1, 4, INT_MIN}) {
    try {
      m.Scanline(row);
      FAIL() << row;
    } catch (const ELuException& e) {
      EXPECT_EQ(std::string(e.what()), "Index out of bounds (" + std::to_string(row) + ")");
    }
  }
  TLuMask none;
  EXPECT_THROW(none.Scanline(0), ELuException);
}

TEST(Mask, PixelsAreBottomUpMostSignificantBitFirst)
{
  TLuMask m;
  m.Allocate(10, 6);
  m.SetPixel(3, 4, 1);
  EXPECT_EQ(BoxOf(m), (Box{3, 4, 3, 4}));
  EXPECT_EQ(m.GetPixel(3, 4), 1);
  EXPECT_EQ(m.GetPixel(2, 4), 0);
  EXPECT_TRUE(m.IsPointInside(3, 4));
  // The bottom row is stored first, so row 4 of 6 starts (6 - 1 - 4) = 1 row length into the data.
  EXPECT_EQ(m.Scanline(4), m.Data() + (6 - 1 - 4) * m.RowLen());
  // Column 3 is bit 7 - 3 = 4 of the first byte, which gives 0x10.
  EXPECT_EQ(m.Scanline(4)[0], 0x10);

  TLuMask m8;
  m8.Allocate(5, 5, true, -1, 8);
  // 300 is 256 + 44, so 44 is read back.
  m8.SetPixel(4, 0, 300);  // stores the low byte
  EXPECT_EQ(m8.GetPixel(4, 0), 44);
  EXPECT_EQ(m8.Scanline(0), m8.Data() + 4 * m8.RowLen());
}

TEST(Mask, BoxGrowsWithSelectedPixelsAndShrinksOnlyOnSync)
{
  TLuMask m;
  m.Allocate(20, 20);
  m.SetPixel(3, 4, 1);
  m.SetPixel(10, 2, 1);
  m.SetPixel(-1, 5, 1);  // outside: ignored
  m.SetPixel(20, 5, 1);
  EXPECT_EQ(BoxOf(m), (Box{3, 2, 10, 4}));
  m.SetPixel(10, 2, 0);
  m.SetPixel(3, 4, 0);
  EXPECT_FALSE(m.IsEmpty()) << "clearing never shrinks the box";
  EXPECT_EQ(BoxOf(m), (Box{3, 2, 10, 4}));
  m.SyncBoundingBox();
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(BoxOf(m), kEmpty);
}

TEST(Mask, FillSetsFullButNotTheBox)
{
  TLuMask m;
  m.Allocate(13, 3);
  m.Fill(255);
  EXPECT_TRUE(m.Full());
  EXPECT_TRUE(m.IsEmpty());
  // 13 pixels use 2 bytes per row, so the fill also sets 3 padding bits. The box synced below must
  // still end at column 12.
  EXPECT_EQ(m.GetPixel(12, 2), 1);
  m.SyncBoundingBox();
  EXPECT_EQ(BoxOf(m), (Box{0, 0, 12, 2}));

  // A fill with 1 sets only the last pixel of every byte: not full.
  m.Fill(1);
  EXPECT_FALSE(m.Full());
  // The byte 0x01 has just its lowest bit set, and with the most significant bit first that is
  // column 7.
  EXPECT_EQ(m.GetPixel(7, 0), 1);
  EXPECT_EQ(m.GetPixel(6, 0), 0);

  TLuMask m8;
  m8.Allocate(4, 4, true, 128, 8);
  // A uniform fill alone does not make the mask full: 128 selects every pixel, but only partly.
  EXPECT_FALSE(m8.Full());
  EXPECT_EQ(m8.GetPixel(3, 3), 128);
  m8.SetPixel(0, 0, 7);
  m8.Clear();
  EXPECT_TRUE(m8.IsEmpty());
  EXPECT_EQ(m8.GetPixel(1, 1), 0);
}

TEST(Mask, CheckFullLooksAtPixelsOnly)
{
  for (int bpp : {1, 8}) {
    for (int width : {5, 8, 67}) {
      TLuMask m;
      m.Allocate(width, 3, true, -1, bpp);
      // The span sets just the real pixels. With width 5 at 1 bit the remaining 3 bits of the byte
      // are not written, so CheckFull must not compare whole bytes there.
      for (int y = 0; y < 3; ++y) m.FillSpan(bpp == 1 ? 1 : 255, 0, y, width - 1);
      m.CheckFull();
      EXPECT_TRUE(m.Full()) << bpp << " " << width;
      m.SetPixel(width - 1, 2, 0);  // the last pixel, in a partial byte for odd widths
      // Plants a wrong flag, so the test fails unless CheckFull can also take the flag back.
      m.SetFull(true);
      m.CheckFull();
      EXPECT_FALSE(m.Full()) << bpp << " " << width;
    }
  }
}

TEST(Mask, AssignCopiesRasterBoxAndFull)
{
  TLuMask a;
  a.Allocate(9, 7, true, -1, 8);
  a.SetPixel(2, 3, 200);
  // The flag does not match the pixels here on purpose: Assign has to copy it, not work it out
  // again.
  a.SetFull(true);
  TLuMask b;
  // The target starts with another size and depth, both of which Assign must replace. The null and
  // self assignments that follow must leave the result as it is.
  b.Allocate(3, 3);
  b.Assign(&a);
  b.Assign(nullptr);
  b.Assign(&b);
  EXPECT_EQ(b.Width(), 9);
  EXPECT_EQ(b.BitsPerPixel(), 8);
  EXPECT_EQ(b.GetPixel(2, 3), 200);
  EXPECT_EQ(BoxOf(b), (Box{2, 3, 2, 3}));
  EXPECT_TRUE(b.Full());
  a.SetPixel(2, 3, 0);
  EXPECT_EQ(b.GetPixel(2, 3), 200) << "deep copy";
}

TEST(Mask, AllocateKeepingTheBoxClampsItAndClearsFull)
{
  TLuMask m;
  m.Allocate(20, 20, true, 255);
  m.SetPixel(15, 15, 1);
  // Passing false keeps the box but not the pixels. The box at (15,15) is clamped to the last
  // valid position (9,9), where the new raster reads 0, so the box no longer describes real pixels
  // until the next sync.
  m.Allocate(10, 10, false);
  EXPECT_EQ(BoxOf(m), (Box{9, 9, 9, 9}));
  EXPECT_FALSE(m.Full());
  EXPECT_EQ(m.GetPixel(9, 9), 0);
}

// ---- box recomputation

TEST(Mask, SyncBoundingBoxMatchesBruteForce)
{
  // The fixed seed makes a failing trial repeatable.
  std::mt19937 rng(7);
  for (int bpp : {1, 8}) {
    // The widths lie on and around the 8-bit and 64-bit boundaries, where partial bytes or words
    // at the end of a row need masking.
    for (int width : {1, 7, 8, 63, 64, 65, 67, 130, 200}) {
      for (int trial = 0; trial < 12; ++trial) {
        TLuMask m;
        m.Allocate(width, 9, true, -1, bpp);
        // Odd trials start from an all-set raster whose pixels are then cleared, so the row
        // padding stays set and must not count.
        if (trial & 1) {
          m.Fill(255);
          for (int y = 0; y < 9; ++y) m.FillSpan(0, 0, y, width - 1);
        }
        // Every fourth trial draws nothing and must give the empty box; the others draw 1 to 4
        // pixels. Two may fall on the same place, which does no harm because the expected box is
        // read from the mask itself.
        const int pixels = trial % 4 == 0 ? 0 : 1 + int(rng() % 4);
        for (int i = 0; i < pixels; ++i)
          m.SetPixel(int(rng() % width), int(rng() % 9), bpp == 1 ? 1 : 1 + int(rng() % 255));
        m.SyncBoundingBox();
        EXPECT_EQ(BoxOf(m), BruteBox(m)) << "bpp " << bpp << " width " << width << " trial " << trial;
      }
    }
  }
}

// ---- spans and polygons

TEST(Mask, FillSpanSetsAndClearsExactlyTheClampedRange)
{
  struct Case {
    int x1, x2, covered;
  };
  for (int bpp : {1, 8}) {
    // The third number is the count of columns left after clamping to 0..66: 60..100 leaves
    // 60..66, which is 7, and -5..2 leaves 0..2, which is 3. A reversed range covers 0. For
    // INT_MIN..INT_MAX the length does not fit in an int, so clamping has to come before the
    // subtraction.
    for (Case c : {Case{0, 0, 1}, Case{3, 5, 3}, Case{5, 17, 13}, Case{7, 8, 2}, Case{8, 15, 8}, Case{-5, 2, 3},
                   Case{60, 100, 7}, Case{4, 3, 0}, Case{-10, -1, 0}, Case{INT_MIN, INT_MAX, 67}}) {
      TLuMask m;
      m.Allocate(67, 3, true, -1, bpp);
      const int on = bpp == 1 ? 1 : 255;
      EXPECT_EQ(m.FillSpan(on, c.x1, 1, c.x2), c.covered);
      for (int x = 0; x < 67; ++x) {
        const bool inside = x >= c.x1 && x <= c.x2;
        EXPECT_EQ(m.GetPixel(x, 1), inside ? on : 0) << bpp << " " << c.x1 << ".." << c.x2 << " at " << x;
        // The rows above and below must stay blank, which catches a span that runs over the end of
        // its row.
        EXPECT_EQ(m.GetPixel(x, 0) + m.GetPixel(x, 2), 0);
      }
      EXPECT_TRUE(m.IsEmpty()) << "spans leave the box alone";
      // Clearing the same span restores an unselected row.
      m.FillSpan(0, c.x1, 1, c.x2);
      for (int x = 0; x < 67; ++x) EXPECT_EQ(m.GetPixel(x, 1), 0);
    }
  }
}

TEST(Mask, FillSpanOnRowOutsideDrawsNothing)
{
  TLuMask m;
  m.Allocate(8, 3);
  EXPECT_EQ(m.FillSpan(1, 0, -1, 7), 0);
  EXPECT_EQ(m.FillSpan(1, 0, 3, 7), 0);
  m.SyncBoundingBox();
  EXPECT_TRUE(m.IsEmpty());
}

// One shape with its expected pixels. The picture also sets the size of the mask, so its rows must
// all have the same length.
struct PolygonCase {
  const char* name;
  std::vector<TLuPoint> points;
  std::vector<std::string> picture;
  Box box;
};

class PolygonFill : public ::testing::TestWithParam<PolygonCase> {};

// The right and bottom edges are left out: a square from 0 to 4 selects columns and rows 0 to 3.
// Polygons that share an edge therefore do not overlap.
TEST_P(PolygonFill, FillsHalfOpenSpans)
{
  const auto& c = GetParam();
  for (int bpp : {1, 8}) {
    TLuMask m;
    m.Allocate(static_cast<int>(c.picture[0].size()), static_cast<int>(c.picture.size()), true, -1, bpp);
    const int covered = m.FillPolygon(bpp == 1 ? 1 : 255, c.points.data(), static_cast<int>(c.points.size()));
    EXPECT_EQ(Picture(m), c.picture);
    int expected = 0;
    for (const auto& r : c.picture) expected += static_cast<int>(std::count(r.begin(), r.end(), '#'));
    // The return value is the number of pixels covered, which equals the '#' count because the
    // mask starts blank and no pixel in these shapes is covered twice.
    EXPECT_EQ(covered, expected);
    // No sync is needed first: unlike FillSpan, FillPolygon grows the box itself.
    EXPECT_EQ(BoxOf(m), c.box);
  }
}

// In Slanted the left edge moves -0.5 and the right edge +0.5 per row. Row 1 cuts both to 0 and
// fills [2,3); row 2 fills [1,4). In BowTie the sorted crossings are filled in pairs: row 1 has 0,
// 1, 7, 8 and fills columns 0 and 7, while row 0 has 0, 0, 8, 8 and fills nothing. HugeBand has
// slope 1 and fills [y, y + 6). The side of HugeSquare is longer than an int can hold, so edge
// differences need a wider type.
INSTANTIATE_TEST_SUITE_P(
    Shapes, PolygonFill,
    ::testing::Values(
        PolygonCase{"Square",
                    {{0, 0}, {4, 0}, {4, 4}, {0, 4}},
                    {"####..", "####..", "####..", "####..", "......"},
                    Box{0, 0, 3, 3}},
        PolygonCase{
            "Triangle", {{0, 0}, {4, 0}, {0, 4}}, {"####..", "###...", "##....", "#.....", "......"}, Box{0, 0, 3, 3}},
        // Fractional slopes: x steps by dx/dy, cut towards the upper vertex's column.
        PolygonCase{"Slanted",
                    {{2, 0}, {3, 0}, {5, 4}, {0, 4}},
                    {"..#...", "..#...", ".###..", ".###..", "......"},
                    Box{0, 0, 4, 3}},
        // Crossing edges: the active edges are re-sorted on every row.
        PolygonCase{"BowTie",
                    {{0, 0}, {8, 8}, {8, 0}, {0, 8}},
                    {"........", "#......#", "##....##", "###..###", "########", "###..###", "##....##", "#......#"},
                    Box{0, 0, 7, 7}},
        // Vertices far outside the mask: rows are visited only inside it and edges enter at
        // their exact x there.
        PolygonCase{"HugeBand",
                    {{-1000000, -1000000}, {-999994, -1000000}, {1000006, 1000000}, {1000000, 1000000}},
                    {"######....", ".######...", "..######..", "...######.", "....######"},
                    Box{0, 0, 9, 4}},
        PolygonCase{"HugeSquare",
                    {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}},
                    {"#####", "#####", "#####"},
                    Box{0, 0, 4, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Mask, PolygonThatCoversNothingKeepsTheBox)
{
  TLuMask m;
  m.Allocate(10, 10);
  const TLuPoint outside[] = {{20, 20}, {30, 20}, {30, 30}};
  EXPECT_EQ(m.FillPolygon(1, outside, 3), 0);
  EXPECT_TRUE(m.IsEmpty());
  const TLuPoint square[] = {{1, 1}, {3, 1}, {3, 3}, {1, 3}};
  m.FillPolygon(1, square, 4);
  const TLuPoint line[] = {{5, 5}, {8, 5}};  // degenerate
  EXPECT_EQ(m.FillPolygon(1, line, 2), 0);
  // The square from 1 to 3 gives the box 1..2. The line that covers nothing must neither widen nor
  // reset it.
  EXPECT_EQ(BoxOf(m), (Box{1, 1, 2, 2})) << "earlier drawing must stay non-empty";
  EXPECT_EQ(m.FillPolygon(1, nullptr, 4), 0);
  EXPECT_EQ(m.FillPolygon(1, square, -1), 0);
}

TEST(Mask, FillPolygonsUsesSeparatorsAndValueList)
{
  // Either separator ends a polygon. The second one is recognised with a y of 0, so its x alone
  // marks the break.
  const std::vector<TLuPoint> points = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {LuPolygonBreak, LuPolygonBreak},
                                        {3, 0}, {5, 0}, {5, 2}, {3, 2}, {LuPolygonBreakAlt, 0},
                                        {6, 0}, {8, 0}, {8, 2}, {6, 2}};
  TLuMask m;
  m.Allocate(8, 3, true, -1, 8);
  const std::vector<int> values = {100, 200};  // the third polygon takes the default
  // Values are matched to polygons by position, and running out of values is not an error.
  m.FillPolygons(50, values, points);
  for (auto [x, v] : {std::pair{0, 100}, {1, 100}, {2, 0}, {3, 200}, {4, 200}, {6, 50}, {7, 50}}) {
    EXPECT_EQ(m.GetPixel(x, 0), v) << x;
    EXPECT_EQ(m.GetPixel(x, 1), v) << x;
    EXPECT_EQ(m.GetPixel(x, 2), 0) << x;
  }
  // A single box spans all three polygons, including the gaps at columns 2 and 5.
  EXPECT_EQ(BoxOf(m), (Box{0, 0, 7, 1}));
  EXPECT_FALSE(m.Full());

  // Without a value list every polygon gets the default; a polygon covering the whole mask
  // leaves it full.
  TLuMask one;
  one.Allocate(8, 2);
  const std::vector<TLuPoint> all = {{0, 0}, {8, 0}, {8, 2}, {0, 2}};
  one.FillPolygons(1, {}, all);
  EXPECT_TRUE(one.Full());
}

// ---- whole-mask operations

TEST(Mask, InvertOfEmptySelectionChangesNothing)
{
  TLuMask m;
  m.Allocate(9, 4);
  m.Fill(255);  // pixels set, but the box is still empty
  // Invert looks at the box, not the raster, to decide whether anything is selected. Callers that
  // filled the mask directly must sync it first.
  m.Invert(1, false);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.GetPixel(4, 2), 1);
}

TEST(Mask, InvertFlipsPixelsAndMakesTheBoxExact)
{
  TLuMask m;
  m.Allocate(67, 5);
  m.Fill(255);  // padding set: must not become pixels of the box
  // Rows 0, 2 and 4 are cleared completely and rows 1 and 3 only in column 0. After the inversion
  // this reverses: three whole rows and two single pixels are selected.
  m.FillSpan(0, 0, 0, 66);
  m.FillSpan(0, 0, 4, 66);
  m.FillSpan(0, 0, 2, 66);
  m.SetPixel(0, 1, 0);
  m.SetPixel(0, 3, 0);
  m.SetPixel(66, 1, 1);  // grows the box
  // The box holds just (66,1) at this point, yet pixels outside it, such as (5,0), must flip too.
  // The box only decides whether the call runs.
  m.Invert(1, false);
  EXPECT_EQ(BoxOf(m), BruteBox(m));
  EXPECT_EQ(m.GetPixel(5, 0), 1);
  EXPECT_EQ(m.GetPixel(0, 1), 1);
  EXPECT_EQ(m.GetPixel(1, 1), 0);
  EXPECT_EQ(m.GetPixel(66, 2), 1);
  EXPECT_FALSE(m.Full());

  TLuMask m8;
  m8.Allocate(3, 1, true, -1, 8);
  m8.SetPixel(0, 0, 255);
  m8.SetPixel(1, 0, 100);
  TLuMask plain;
  plain.Assign(&m8);
  // With true each value v becomes 255 - v, so 100 turns into 155 and a partly selected pixel
  // stays partly selected.
  m8.Invert(255, true);
  EXPECT_EQ(m8.GetPixel(0, 0), 0);
  EXPECT_EQ(m8.GetPixel(1, 0), 155);
  EXPECT_EQ(m8.GetPixel(2, 0), 255);
  EXPECT_EQ(BoxOf(m8), (Box{1, 0, 2, 0}));
  // With false, pixels are treated as selected or not: any nonzero value becomes 0, and 0 becomes
  // the given value 77.
  plain.Invert(77, false);
  EXPECT_EQ(plain.GetPixel(0, 0), 0);
  EXPECT_EQ(plain.GetPixel(1, 0), 0);
  EXPECT_EQ(plain.GetPixel(2, 0), 77);
  EXPECT_EQ(BoxOf(plain), (Box{2, 0, 2, 0}));
}

class MaskTranslate : public ::testing::TestWithParam<int> {};

TEST_P(MaskTranslate, MovesTheSelectionInsideTheMask)
{
  const int bpp = GetParam();
  const int on = bpp == 1 ? 1 : 200;
  // Translate changes the mask in place, so each case gets a fresh one.
  auto make = [&] {
    auto m = std::make_unique<TLuMask>();
    m->Allocate(30, 20, true, -1, bpp);
    // A block of 4 x 3 pixels without its top left corner. The box is still (9,5)-(12,7), and the
    // missing corner shows whether the pixels moved along with the box.
    for (int y = 5; y <= 7; ++y)
      for (int x = 9; x <= 12; ++x) m->SetPixel(x, y, (x == 9 && y == 5) ? 0 : on);
    return m;
  };
  struct Case {
    int dx, dy;
    bool clip;
    Box box;  // expected box; the pixels follow it
    // The offset really applied, which differs from the requested one when it had to be reduced.
    int shiftX, shiftY;
  };
  // Without clipping the offset is limited so that the box fits: at width 30 its right edge 12 can
  // move by 29 - 12 = 17 and its top edge 5 by -5, so (100,-100) becomes (17,-5). With clipping,
  // 19 is used as it is and columns 30 and 31 are lost, leaving 28..29.
  for (Case c :
       {Case{3, 2, false, Box{12, 7, 15, 9}, 3, 2}, Case{-9, -5, false, Box{0, 0, 3, 2}, -9, -5},
        // Offsets reduced so the box stays inside.
        Case{100, -100, false, Box{26, 0, 29, 2}, 17, -5}, Case{INT_MAX, INT_MIN, false, Box{26, 0, 29, 2}, 17, -5},
        // Clipping drops what would leave the mask.
        Case{19, 0, true, Box{28, 5, 29, 7}, 19, 0}}) {
    auto m = make();
    m->Translate(c.dx, c.dy, c.clip);
    EXPECT_EQ(BoxOf(*m), c.box) << c.dx << "," << c.dy;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) {
        // Goes back from the target pixel to the place it came from, which makes the check
        // independent of the direction in which Translate copies.
        const int sx = x - c.shiftX, sy = y - c.shiftY;
        const bool inBox = x >= c.box.x1 && x <= c.box.x2 && y >= c.box.y1 && y <= c.box.y2;
        const bool was = sx >= 9 && sx <= 12 && sy >= 5 && sy <= 7 && !(sx == 9 && sy == 5);
        ASSERT_EQ(m->GetPixel(x, y), (inBox && was) ? on : 0) << c.dx << "," << c.dy << " at " << x << "," << y;
      }
  }
  // Everything leaves the mask: cleared.
  for (auto [dx, dy] : {std::pair{INT_MAX, 0}, {0, INT_MIN}, {30, 0}}) {
    auto m = make();
    m->Translate(dx, dy, true);
    EXPECT_TRUE(m->IsEmpty());
    // The pixels themselves must be gone too, not just the box, or a later sync would bring them
    // back.
    EXPECT_EQ(BruteBox(*m), kEmpty);
  }
  // An empty box is recomputed first.
  auto m = make();
  // Resets the box while the pixels stay. Translate then finds them again by itself, whereas
  // Invert treats an empty box as no selection.
  m->ResetBox();
  m->Translate(1, 0, false);
  EXPECT_EQ(BoxOf(*m), (Box{10, 5, 13, 7}));
  EXPECT_EQ(m->GetPixel(13, 7), on);
  TLuMask none;
  none.Translate(1, 1, false);
  EXPECT_EQ(none.Width(), 0);
}

INSTANTIATE_TEST_SUITE_P(Depths, MaskTranslate, ::testing::Values(1, 8));

TEST(Mask, IntersectWithRestrictsByPlacedGrayBitmap)
{
  TLuBitmap gray(3, 2, lu8g, 0);
  gray.SetPixels8(1, 0, 90);
  gray.SetPixels8(2, 1, 255);
  for (int bpp : {1, 8}) {
    TLuMask m;
    m.Allocate(6, 4, true, -1, bpp);
    const int on = bpp == 1 ? 1 : 150;
    for (int y = 0; y < 4; ++y) m.FillSpan(on, 0, y, 5);
    // The spans leave the box empty, so setting two opposite corners makes it cover the whole
    // mask.
    m.SetPixel(0, 0, on);
    m.SetPixel(5, 3, on);
    // Bitmap column i, row j lands on mask (i - 1, j + 1): column 0 falls outside.
    m.IntersectWith(gray, -1, 1, true);
    // Mask row 1 meets gray 90 and then 0, so its first pixel stays and its second goes; row 2
    // meets 0 and then 255 and does the reverse. A gray of 90 is enough to keep a 1-bit pixel.
    // Pixels the bitmap does not reach are kept.
    const std::vector<std::string> expected = {"######", "#.####", ".#####", "######"};
    EXPECT_EQ(Picture(m), expected) << bpp;
    if (bpp == 8) {
      EXPECT_EQ(m.GetPixel(0, 1), 90);   // min(150, 90)
      EXPECT_EQ(m.GetPixel(1, 2), 150);  // min(150, 255)
      m.IntersectWith(gray, 0, 0, false);
      EXPECT_EQ(m.GetPixel(1, 0), 90);
    }
    EXPECT_FALSE(m.Full());
  }
  // Other formats are ignored.
  TLuBitmap rgb(3, 3, lu24RGB, 0);
  // The RGB bitmap is all zero and would clear the mask if it were used, so the surviving pixel
  // and flag show that it was ignored.
  TLuMask m;
  m.Allocate(3, 3, true, 255);
  m.IntersectWith(rgb, 0, 0, true);
  EXPECT_EQ(m.GetPixel(1, 1), 1);
  EXPECT_TRUE(m.Full());
}

TEST(Mask, ResizeKeepsTopLeftAndNoHiddenPixels)
{
  for (int bpp : {1, 8}) {
    const int on = bpp == 1 ? 1 : 9;
    TLuMask m;
    m.Allocate(4, 4, true, -1, bpp);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) m.SetPixel(x, y, ((x + y) % 2) ? on : 0);
    // Rows are stored bottom up, so keeping the top left corner means dropping the rows at the
    // start of the raster, not those at its end.
    m.Resize(2, 2);
    EXPECT_EQ(m.Width(), 2);
    EXPECT_EQ(m.Height(), 2);
    EXPECT_EQ(Picture(m), (std::vector<std::string>{".#", "#."}));
    EXPECT_EQ(BoxOf(m), (Box{0, 0, 1, 1}));
    // Pixels cut off by the narrower size do not come back when it grows again.
    m.Resize(4, 3);
    EXPECT_EQ(Picture(m), (std::vector<std::string>{".#..", "#...", "...."}));

    // Nor does the padding that a fill set.
    TLuMask f;
    f.Allocate(10, 2, true, 255, bpp);
    // At 1 bit, 10 pixels lie in a 4-byte row, so the fill also set what become columns 10 to 31
    // of the wider mask. These must be cleared when the row is carried over.
    f.Resize(40, 2);
    EXPECT_EQ(f.GetPixel(9, 1), bpp == 1 ? 1 : 255);
    EXPECT_EQ(f.GetPixel(10, 1), 0);
    EXPECT_EQ(f.GetPixel(31, 0), 0);
    EXPECT_FALSE(f.Full());
  }
  TLuMask lazy;
  lazy.Allocate(5, 5);
  lazy.Resize(0, 3);
  lazy.Resize(33, 2);
  // 33 pixels need 5 bytes, rounded up to 8. Resizing a mask without a raster changes just its
  // geometry, even after a width of 0.
  EXPECT_EQ(lazy.RowLen(), 8);
  EXPECT_FALSE(lazy.HasRaster());
}

TEST(Mask, ResampleSamplesNearestAndKeepsTheBoxConservative)
{
  TLuMask m;
  m.Allocate(4, 4, true, -1, 8);
  // Each value encodes its own position, so the result shows which pixel was sampled: 23 is 1 + 10
  // * 2 + 2, column 2 of row 2.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) m.SetPixel(x, y, 1 + 10 * y + x);
  m.SetFull(true);
  auto half = m.Resample(2, 2);
  EXPECT_EQ(half->BitsPerPixel(), 8);
  EXPECT_EQ(half->GetPixel(0, 0), 1);
  EXPECT_EQ(half->GetPixel(1, 0), 3);
  EXPECT_EQ(half->GetPixel(0, 1), 21);
  EXPECT_EQ(half->GetPixel(1, 1), 23);
  EXPECT_EQ(BoxOf(*half), (Box{0, 0, 1, 1}));
  // The flag is taken over from the source, although the sampled values are not 255.
  EXPECT_TRUE(half->Full());

  // Enlarged, the box covers every pixel that samples a selected one.
  TLuMask small;
  small.Allocate(2, 2);
  small.SetPixel(1, 1, 1);
  auto big = small.Resample(5, 4);
  EXPECT_EQ(BoxOf(*big), BruteBox(*big));
  // Column x samples x * 2 / 5 rounded down, so columns 3 and 4 read source column 1 and column 2
  // still reads 0. Rows 2 and 3 read source row 1 in the same way.
  EXPECT_EQ(BoxOf(*big), (Box{3, 2, 4, 3}));

  TLuMask none;
  for (auto [w, h] : {std::pair{0, 2}, {2, -1}}) EXPECT_THROW(m.Resample(w, h), ELuException);
  try {
    none.Resample(2, 2);
    FAIL();
  } catch (const ELuException& e) {
    EXPECT_STREQ(e.what(), "Invalid Size");
  }
}

// ---- copying through the mask

struct BlendCase {
  int m, s, d, expected;
};

TEST(MaskCopy, EightBitMaskBlendsWithTheWeightTable)
{
  // D + ((W[m] * (S - D)) >> 18), W[m] = m * 262144 div 255, arithmetic shift.
  const BlendCase cases[] = {{128, 255, 0, 127}, {128, 0, 255, 127}, {255, 37, 200, 37}, {0, 37, 200, 200},
                             {1, 255, 0, 0},     {254, 0, 255, 1},   {64, 100, 50, 62},  {64, 50, 100, 87}};
  for (TLuPixelFormat format : {lu8g, lu8p, lu24RGB, lu32RGB}) {
    const int n = static_cast<int>(std::size(cases));
    TLuBitmap src(n, 1, format, 0), dst(n, 1, format, 0);
    TLuMask mask;
    mask.Allocate(n, 1, true, -1, 8);
    const int bytes = LuPixelFormatBits[format] / 8;
    for (int i = 0; i < n; ++i) {
      mask.SetPixel(i, 0, cases[i].m);
      // All bytes of a pixel get the same value, so the expected result does not depend on the
      // channel order of the format.
      std::memset(src.Scanline(0) + i * bytes, cases[i].s, bytes);
      std::memset(dst.Scanline(0) + i * bytes, cases[i].d, bytes);
    }
    mask.SyncBoundingBox();
    mask.CopyThroughMask(&dst, &src, false, false, false);
    for (int i = 0; i < n; ++i) {
      const uint8_t* p = dst.Scanline(0) + i * bytes;
      for (int c = 0; c < std::min(bytes, 3); ++c)
        EXPECT_EQ(p[c], cases[i].expected) << LuPixelFormatName(format) << " m=" << cases[i].m;
      if (bytes == 4) {
        EXPECT_EQ(p[3], cases[i].d) << "the fourth byte is left alone";
      }
    }
  }
}

TEST(MaskCopy, EightBitMaskBlends24BitSourceInto32BitDest)
{
  TLuBitmap src(2, 1, lu24RGB, 0), dst(2, 1, lu32RGB, 0);
  src.SetPixels24RGB(0, 0, LuRGB(30, 20, 10));
  src.SetPixels24RGB(1, 0, LuRGB(30, 20, 10));
  dst.SetPixels32RGB(0, 0, LuRGBA(1, 1, 1, 99));
  dst.SetPixels32RGB(1, 0, LuRGBA(1, 1, 1, 99));
  TLuMask mask;
  mask.Allocate(2, 1, true, -1, 8);
  mask.SetPixel(0, 0, 255);
  mask.SetPixel(1, 0, 128);
  mask.CopyThroughMask(&dst, &src, false, false, false);
  EXPECT_EQ(dst.Pixels32RGB(0, 0), (LuRGBA(30, 20, 10, 99)));
  // With weight 131586 the red difference of 29 adds 14 to 1, giving 15; differences of 19 and 9
  // add 9 and 4. The fourth byte stays 99 even where the mask is 255.
  EXPECT_EQ(dst.Pixels32RGB(1, 0), (LuRGBA(15, 10, 5, 99)));
}

TEST(MaskCopy, OneBitMaskCopiesSelectedPixelsOfEveryFormat)
{
  for (TLuPixelFormat format : {lu1g, lu8g, lu8p, lu16g, lu24RGB, lu32f, luCMYK, lu48RGB, luCIELab, lu32RGB}) {
    TLuBitmap src(12, 3, format, 0), dst(12, 3, format, 0);
    for (int y = 0; y < 3; ++y) {
      // The source is all ones and the destination all zeros, so any byte that was copied can be
      // recognised in every format.
      std::memset(src.Scanline(y), 0xFF, src.RowLen());
      std::memset(dst.Scanline(y), 0, dst.RowLen());
    }
    TLuMask mask;
    mask.Allocate(12, 3);
    // Selecting every second column leaves gaps inside the box, and in the 1-bit format it forces
    // single bits to be merged into a shared byte.
    for (int x = 2; x <= 10; x += 2) mask.SetPixel(x, 1, 1);
    mask.CopyThroughMask(&dst, &src, false, false, false);
    const int bits = LuPixelFormatBits[format];
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 12; ++x) {
        const bool want = y == 1 && x >= 2 && x <= 10 && x % 2 == 0;
        const uint8_t* row = dst.Scanline(y);
        // The first byte of a pixel decides whether it was copied; the loop below then checks its
        // remaining bytes, so half-copied pixels are caught.
        const bool got = bits == 1 ? ((row[x >> 3] >> (7 - (x & 7))) & 1) : row[x * bits / 8] == 0xFF;
        EXPECT_EQ(got, want) << LuPixelFormatName(format) << " at " << x << "," << y;
        if (bits > 1 && want) {
          for (int b = 0; b < bits / 8; ++b) EXPECT_EQ(row[x * bits / 8 + b], 0xFF);
        }
      }
  }
}

TEST(MaskCopy, BoxAreaBitmapsAreOffsetAndClipped)
{
  TLuMask mask;
  mask.Allocate(10, 10);
  for (int y = 3; y <= 6; ++y) mask.FillSpan(1, 2, y, 5);
  mask.SetPixel(2, 3, 1);
  mask.SetPixel(5, 6, 1);  // box (2,3)-(5,6)
  ASSERT_EQ(BoxOf(mask), (Box{2, 3, 5, 6}));

  // Source holds only part of the box area: 3 x 2 pixels; the rest of the box is not copied.
  TLuBitmap part(3, 2, lu8g, 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) part.SetPixels8(x, y, static_cast<uint8_t>(10 * y + x + 1));
  TLuBitmap image(10, 10, lu8g, 0);
  // The first flag says that the destination covers only the box area, the second says the same of
  // the source. Here source pixel (0,0) belongs to mask position (2,3), so image pixel (4,4)
  // receives source pixel (2,1), which is 13.
  mask.CopyThroughMask(&image, &part, false, true, false);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool copied = x >= 2 && x <= 4 && y >= 3 && y <= 4;
      EXPECT_EQ(image.Pixels8(x, y), copied ? 10 * (y - 3) + (x - 2) + 1 : 0) << x << "," << y;
    }

  // Dest as box area, source the full image; and a full source larger than a small dest.
  TLuBitmap boxDest(2, 4, lu8g, 0);
  TLuBitmap full(10, 10, lu8g, 7);
  // The destination is narrower than the box, so just box columns 2 and 3 have a place in it and
  // the rest is dropped.
  mask.CopyThroughMask(&boxDest, &full, true, false, false);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(boxDest.Pixels8(x, y), 7);
  TLuBitmap tiny(4, 4, lu8g, 0);
  mask.CopyThroughMask(&tiny, &full, false, false, false);
  // In a 4 x 4 destination the box keeps only row 3 with columns 2 and 3.
  EXPECT_EQ(tiny.Pixels8(3, 3), 7);
  EXPECT_EQ(tiny.Pixels8(1, 3), 0);
}

TEST(MaskCopy, SameBitmapShiftedReadsTheOriginal)
{
  TLuBitmap image(6, 1, lu8g, 0);
  for (int x = 0; x < 6; ++x) image.SetPixels8(x, 0, static_cast<uint8_t>(x + 1));
  TLuMask mask;
  mask.Allocate(6, 1);
  mask.FillSpan(1, 2, 0, 5);
  mask.SetPixel(2, 0, 1);
  mask.SetPixel(5, 0, 1);
  // Pixel x of the box is read from x - 2: a naive in-place copy would repeat 1, 2.
  mask.CopyThroughMask(&image, &image, false, true, false);
  // Column 4 must receive the original 3 from column 2, which by then may already have been
  // overwritten with 1.
  const uint8_t expected[] = {1, 2, 1, 2, 3, 4};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(image.Pixels8(x, 0), expected[x]) << x;
}

TEST(MaskCopy, UnsupportedPairsReportTheirCodes)
{
  // The mode has to stay raised until the last case has thrown, since the codes are looked for in
  // the message text.
  DiagnosticsRaise raise;
  struct Case {
    int bpp;
    TLuPixelFormat dst, src;
    const char* code;
  };
  // A 1-bit mask needs equal formats. An 8-bit mask also accepts 24-bit into 32-bit, but has its
  // own code for other mixed pairs and another for equal formats it cannot blend, such as 16-bit
  // gray, which a 1-bit mask does copy.
  for (Case c : {Case{1, lu24RGB, lu32RGB, "(6060004)"}, Case{8, lu8g, lu24RGB, "(6060005)"},
                 Case{8, lu32RGB, lu8g, "(6060005)"}, Case{8, lu16g, lu16g, "(6060006)"},
                 Case{8, lu48RGB, lu48RGB, "(6060006)"}}) {
    TLuBitmap src(4, 4, c.src, 0), dst(4, 4, c.dst, 0);
    TLuMask mask;
    mask.Allocate(4, 4, true, -1, c.bpp);
    // At least one selected pixel is needed, because an empty box makes the copy do nothing and no
    // error would be raised.
    mask.SetPixel(1, 1, 1);
    try {
      mask.CopyThroughMask(&dst, &src, false, false, false);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.code;
    } catch (const ELuException& e) {
      EXPECT_NE(std::string(e.what()).find(c.code), std::string::npos) << e.what();
    }
  }
}

TEST(MaskCopy, NothingHappensWithoutSelectionOrBitmaps)
{
  TLuBitmap src(4, 4, lu8g, 9), dst(4, 4, lu8g, 0);
  TLuMask mask;
  mask.Allocate(4, 4, true, 255);  // pixels set, box empty
  mask.CopyThroughMask(&dst, &src, false, false, false);
  EXPECT_EQ(dst.Pixels8(1, 1), 0);
  // From here on the whole mask is selected, so only the missing or empty bitmap can be the reason
  // that nothing is copied.
  mask.SyncBoundingBox();
  mask.CopyThroughMask(nullptr, &src, false, false, false);
  mask.CopyThroughMask(&dst, nullptr, false, false, false);
  TLuBitmap empty;
  mask.CopyThroughMask(&dst, &empty, false, false, false);
  EXPECT_EQ(dst.Pixels8(1, 1), 0);
}

TEST(MaskCopy, IncludeAlphaTreatsAlphaChannelsAlike)
{
  TLuBitmap src(3, 1, lu24RGB, 0), dst(3, 1, lu24RGB, 0);
  src.AlphaChannel()->Fill(-1, 0);  // source fully transparent
  TLuMask mask;
  mask.Allocate(3, 1, true, -1, 8);
  mask.SetPixel(0, 0, 255);
  mask.SetPixel(1, 0, 128);

  // This copy is taken while the destination has no alpha channel. Without the alpha flag the
  // source's channel must be ignored and none created.
  TLuBitmap noAlpha(dst);
  mask.CopyThroughMask(&noAlpha, &src, false, false, false);
  EXPECT_EQ(noAlpha.ExistingAlphaChannel(), nullptr);

  // The destination gains a channel that counts as opaque before the copy, and source alpha is
  // then blended into it with the same weights as color.
  mask.CopyThroughMask(&dst, &src, false, false, true);
  ASSERT_NE(dst.ExistingAlphaChannel(), nullptr);
  EXPECT_EQ(dst.GetAlpha(0, 0), 0);
  EXPECT_EQ(dst.GetAlpha(1, 0), 127);  // 255 + ((W[128] * -255) >> 18)
  EXPECT_EQ(dst.GetAlpha(2, 0), 255);
  EXPECT_FALSE(dst.ExistingAlphaChannel()->Full());

  // A source without alpha reads as opaque into a destination that has one.
  TLuBitmap opaque(3, 1, lu24RGB, 0);
  TLuMask one;
  one.Allocate(3, 1);
  one.SetPixel(0, 0, 1);
  one.CopyThroughMask(&dst, &opaque, false, false, true);
  EXPECT_EQ(dst.GetAlpha(0, 0), 255);
  // The second pixel is not selected and keeps the 127 from the previous copy.
  EXPECT_EQ(dst.GetAlpha(1, 0), 127);
}

TEST(MaskCopy, ParallelBandsEqualSequentialAndTheFormula)
{
  const int w = 600, h = 400;
  std::mt19937 rng(11);
  TLuBitmap src(w, h, lu24RGB, 0), base(w, h, lu24RGB, 0);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 3; ++i) {
      src.Scanline(y)[i] = static_cast<uint8_t>(rng());
      base.Scanline(y)[i] = static_cast<uint8_t>(rng());
    }
  for (int bpp : {1, 8}) {
    TLuMask mask;
    mask.Allocate(w, h, true, -1, bpp);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) mask.SetPixel(x, y, bpp == 1 ? int(rng() & 1) : int(rng() & 255));
    mask.SyncBoundingBox();

    const int old = LuGlobalSettings().MaxThreads;
    LuGlobalSettings().MaxThreads = 1;
    // Both runs start from their own copy of the same random image, so the thread count is the
    // only difference between them.
    TLuBitmap sequential(base);
    mask.CopyThroughMask(&sequential, &src, false, false, false);
    LuGlobalSettings().MaxThreads = 8;
    TLuBitmap parallel(base);
    mask.CopyThroughMask(&parallel, &src, false, false, false);
    // The setting is restored before the assertions, because a failing ASSERT returns at once and
    // would leave it changed for later tests.
    LuGlobalSettings().MaxThreads = old;

    for (int y = 0; y < h; ++y) {
      // Compares the pixel bytes only; padding at the end of a row is not part of the result.
      ASSERT_EQ(std::memcmp(sequential.Scanline(y), parallel.Scanline(y), w * 3), 0) << "row " << y;
      for (int x = 0; x < w; x += 37) {
        // A selected 1-bit pixel counts as 255, which gives weight 262144 and so a plain copy. The
        // same formula then covers both depths.
        const int m = bpp == 1 ? mask.GetPixel(x, y) * 255 : mask.GetPixel(x, y);
        const int s = src.Scanline(y)[3 * x], d = base.Scanline(y)[3 * x];
        const int wgt = m * 262144 / 255;
        // The arithmetic shift rounds down, also for negative products, hence floor; a plain cast
        // would round towards zero and be one too high whenever the source is darker and the
        // product is not a whole multiple.
        const int expected = d + static_cast<int>(std::floor(double(wgt) * (s - d) / 262144.0));
        ASSERT_EQ(parallel.Scanline(y)[3 * x], expected) << x << "," << y;
      }
    }
  }
}

}  // namespace
