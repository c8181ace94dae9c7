// The selection's vector store: sub-polygons and their values, the box, shapes, rendering into
// a mask and the stream form.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/LuMessages.h"
#include "image/LuMask.h"
#include "io/LuStream.h"
#include "view/LuVectorizedSelection.h"

using namespace lumora;

namespace {

void AddRect(TLuVectorizedSelection& s, int l, int t, int r, int b) { s.AddRectangle({l, t, r, b}); }

// Little-endian stream builder for hand-made streams.
struct Bytes {
  std::vector<uint8_t> data;
  Bytes& I32(int32_t v)
  {
    for (int i = 0; i < 4; ++i) data.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  Bytes& F64(double v)
  {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) data.push_back(uint8_t(u >> (8 * i)));
    return *this;
  }
};

TEST(VectorizedSelectionTest, SubPolygonsRenderWithTheirOwnValues)
{
  TLuVectorizedSelection s;
  s.AddBreak(1);  // on an empty store only the value is recorded
  EXPECT_TRUE(s.IsEmpty());
  AddRect(s, 0, 0, 8, 8);
  s.AddBreak(0);
  s.AddBreak(0);  // already ends with a break: nothing appended
  AddRect(s, 2, 2, 4, 4);
  EXPECT_EQ(s.PointCount(), 9u);
  EXPECT_EQ(s.PolygonCount(), 2);
  EXPECT_EQ(s.Values(), (std::vector<int>{1, 0}));
  EXPECT_TRUE(s.HasSubtraction());

  TLuMask m;
  m.Allocate(10, 10);
  s.RenderToMask(m);
  EXPECT_EQ(m.GetPixel(0, 0), 1);
  EXPECT_EQ(m.GetPixel(7, 7), 1);
  EXPECT_EQ(m.GetPixel(8, 8), 0);  // right and bottom edges are exclusive
  EXPECT_EQ(m.GetPixel(2, 2), 0);  // cut out by the second sub-polygon
  EXPECT_EQ(m.GetPixel(3, 3), 0);
  EXPECT_EQ(m.GetPixel(4, 4), 1);

  // Dropping the newest sub-polygon takes its break and value with it.
  s.RemoveLastPolygon();
  EXPECT_EQ(s.PointCount(), 4u);
  EXPECT_EQ(s.Values(), (std::vector<int>{1}));
  EXPECT_FALSE(s.HasSubtraction());
  s.RemoveLastPolygon();
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_TRUE(s.Values().empty());
}

TEST(VectorizedSelectionTest, BoxFollowsThePoints)
{
  TLuVectorizedSelection s;
  EXPECT_FALSE(s.HasBox());
  s.AddPoint(30, 5);
  s.AddPoint(10, 20);
  EXPECT_EQ(s.Box(), (TLuIntRect{10, 5, 30, 20}));
  s.AddBreak(1);  // breaks do not count
  s.AddPoint(40, 2);
  EXPECT_EQ(s.Box(), (TLuIntRect{10, 2, 40, 20}));

  // Translation clamps every point into the image and moves the box with them.
  s.Translate(-15, 3, 50, 50);
  EXPECT_EQ(s.Box(), (TLuIntRect{0, 5, 25, 23}));
  EXPECT_EQ(s.Points()[1], (TLuDPoint{0, 23}));
  EXPECT_EQ(s.BreakCount(), 1);
}

TEST(VectorizedSelectionTest, AxisRectangleInEitherWinding)
{
  struct Case {
    std::vector<TLuDPoint> pts;
    bool expected;
  };
  const Case cases[] = {
      {{{1, 1}, {5, 1}, {5, 4}, {1, 4}}, true},   // clockwise on screen
      {{{1, 1}, {1, 4}, {5, 4}, {5, 1}}, true},   // the other way round
      {{{1, 1}, {5, 1}, {5, 4}}, false},          // three points
      {{{1, 1}, {5, 1}, {6, 4}, {1, 4}}, false},  // slanted side
      {{{1, 1}, {1, 1}, {1, 1}, {1, 1}}, false},  // no size
  };
  for (const auto& c : cases) {
    TLuVectorizedSelection s;
    for (auto p : c.pts) s.AddPointF(p.X, p.Y);
    EXPECT_EQ(s.IsAxisRectangle(), c.expected) << c.pts.size() << " points";
  }
  TLuVectorizedSelection two;
  AddRect(two, 0, 0, 4, 4);
  two.AddBreak(1);
  AddRect(two, 5, 5, 6, 6);
  EXPECT_FALSE(two.IsAxisRectangle());
}

TEST(VectorizedSelectionTest, ShapesSetTheKindOnlyOnAnEmptyStoreAndStayInTheImage)
{
  TLuVectorizedSelection s;
  s.AddEllipse(10, 10, 30, 8, 100, 100);
  EXPECT_EQ(s.ShapeKind(), LuShapeEllipse);
  EXPECT_EQ(s.PointCount(), 50u);                  // trunc(8 * 2 pi) = 50
  EXPECT_EQ(s.Box(), (TLuIntRect{0, 2, 40, 18}));  // clamped at the left edge
  s.AddBreak(1);
  s.AddRoundRect({50, 50, 90, 70}, 5, 5, 100, 100);
  EXPECT_EQ(s.ShapeKind(), LuShapeEllipse);

  TLuVectorizedSelection star;
  star.AddShapePolygon(lushStar, {0, 0, 20, 20}, 100, 100);
  EXPECT_EQ(star.ShapeKind(), LuShapeOutlineBase + lushStar);
  EXPECT_EQ(star.PointCount(), 10u);
}

TEST(VectorizedSelectionTest, StreamRoundTripKeepsPointsBreaksAndValues)
{
  TLuVectorizedSelection s;
  s.AddPointF(1.25, 2.5);
  s.AddPoint(7, 3);
  s.AddPoint(4, 9);
  s.AddBreak(0);
  AddRect(s, 2, 2, 5, 5);
  TLuMemoryStream stream;
  s.SaveToStream(stream);
  EXPECT_EQ(stream.Size(), 4 + 8 * 16 + 16 + 4 + 2 * 4);

  stream.SetPosition(0);
  TLuVectorizedSelection r;
  r.LoadFromStream(stream, LuSelStreamVersion);
  EXPECT_EQ(r.Points(), s.Points());
  EXPECT_EQ(r.Values(), s.Values());
  EXPECT_EQ(r.Box(), s.Box());
  EXPECT_EQ(r.PolygonCount(), 2);
}

TEST(VectorizedSelectionTest, OlderStreamsHaveIntegerPointsAndVersionZeroHasNoValues)
{
  // Two triangles separated by a break, integer points, no value list.
  Bytes b;
  b.I32(7);
  for (int v : {0, 0, 4, 0, 0, 4}) b.I32(v);
  b.I32(1048575).I32(1048575);
  for (int v : {6, 6, 9, 6, 6, 9}) b.I32(v);
  b.I32(0).I32(0).I32(9).I32(9);
  TLuMemoryStream v0(b.data);
  TLuVectorizedSelection s;
  s.LoadFromStream(v0, 0);
  EXPECT_EQ(s.PolygonCount(), 2);
  EXPECT_EQ(s.Values(), (std::vector<int>{1, 1}));
  EXPECT_EQ(s.Points()[1], (TLuDPoint{4, 0}));

  // The same points with a value list: versions between 1 and 13099.
  Bytes c = b;
  c.I32(2).I32(1).I32(0);
  TLuMemoryStream v1(c.data);
  s.LoadFromStream(v1, 13000);
  EXPECT_EQ(s.Values(), (std::vector<int>{1, 0}));
}

TEST(VectorizedSelectionTest, CorruptStreamsRaiseAndLeaveTheStoreEmpty)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"negative count", Bytes().I32(-1)});
  cases.push_back({"count above ten million", Bytes().I32(10000001)});
  cases.push_back({"count longer than the stream", Bytes().I32(3).F64(1).F64(1)});
  cases.push_back({"missing box", Bytes().I32(1).F64(1).F64(1).I32(0)});
  cases.push_back({"negative value count", Bytes().I32(1).F64(1).F64(1).I32(0).I32(0).I32(0).I32(0).I32(-5)});
  cases.push_back(
      {"value count longer than the stream", Bytes().I32(1).F64(1).F64(1).I32(0).I32(0).I32(0).I32(0).I32(3).I32(1)});
  cases.push_back({"not a number", Bytes().I32(1).F64(nan).F64(1).I32(0).I32(0).I32(0).I32(0).I32(0)});
  for (auto& c : cases) {
    TLuVectorizedSelection s;
    AddRect(s, 1, 1, 3, 3);
    TLuMemoryStream stream(c.bytes.data);
    try {
      s.LoadFromStream(stream, LuSelStreamVersion);
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const ELuException& e) {
      EXPECT_STREQ(e.what(), LuErrorText(luerrStreamCorrupt).c_str()) << c.what;
    }
    EXPECT_TRUE(s.IsEmpty()) << c.what;
    EXPECT_FALSE(s.HasBox()) << c.what;
  }
  EXPECT_EQ(LuErrorText(luerrStreamCorrupt), "File stream is corrupt");
}

}  // namespace
