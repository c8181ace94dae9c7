// TLuVectorizedSelection: the vector description of what the selection tools drew. A list of
// points in bitmap pixels (doubles), split into sub-polygons by break points, each sub-polygon
// with the value it writes into the mask, the integer bounding box of all points, the kind of
// shape the store holds and the outline's display flags.
//
// The mask (TLuMask) stays the authoritative selection; this store is what the tools edit and
// what the outline is drawn from while a shape is being drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/LuCommon.h"

namespace lumora {

class TLuMask;
class TLuStream;

struct TLuDPoint {
  double X = 0, Y = 0;
  bool operator==(const TLuDPoint&) const = default;
};

// Inclusive-exclusive rectangle in bitmap pixels (right and bottom are the far edges).
struct TLuIntRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  bool operator==(const TLuIntRect&) const = default;
};

// The coordinate a break point is written with; a point whose x is either break value counts
// as a break when read.
constexpr double LuSelBreakCoord = 1048575.0;
constexpr double LuSelBreakCoordAlt = 1048558.0;

// ShapeKind values; 10 + n is built-in outline n (TLuShape).
constexpr int LuShapeFree = 0;
constexpr int LuShapeRectangle = 1;
constexpr int LuShapeEllipse = 2;
constexpr int LuShapeRoundRect = 3;
constexpr int LuShapeOutlineBase = 10;

// Built-in outlines for AddShapePolygon, fitted into a box.
enum TLuShape : uint8_t { lushTriangle, lushDiamond, lushPentagon, lushHexagon, lushOctagon, lushStar };
constexpr int LuShapeCount = 6;

// Stream versions: from this version on the points are stored as doubles; version 0 streams
// carry no values.
constexpr int LuSelStreamDoubleVersion = 13100;
// The version SaveToStream writes.
constexpr int LuSelStreamVersion = LuSelStreamDoubleVersion;
// Largest point or value count a stream may announce.
constexpr int LuSelStreamMaxCount = 10000000;

class TLuVectorizedSelection : public TLuObject {
public:
  static bool IsBreak(const TLuDPoint& p) { return p.X == LuSelBreakCoord || p.X == LuSelBreakCoordAlt; }

  // Empties the points, values, box and shape; display flags, colours and phase are kept.
  void Clear();
  // Appends an integer bitmap point.
  void AddPoint(int x, int y) { AddPointF(x, y); }
  void AddPointF(double x, double y);
  // Starts a sub-polygon that renders with Value. On an empty store or one that already ends
  // with a break nothing is appended, but Value becomes the pending sub-polygon's value.
  void AddBreak(int value);
  // Drops the newest sub-polygon together with the break before it; with a single
  // sub-polygon the store is cleared.
  void RemoveLastPolygon();
  // Truncates to the first Count entries (breaks included), keeping values and box in step.
  void Truncate(size_t count);

  // Shapes; each clamps its points to [0, W] x [0, H] and sets ShapeKind when the store was
  // empty. The ellipse has max(50, trunc(min(rx, ry) * 2 pi)) points.
  void AddEllipse(double cx, double cy, double rx, double ry, int width, int height);
  // A rectangle with elliptic corners of radii rx, ry (capped to half the sides).
  void AddRoundRect(const TLuIntRect& box, double rx, double ry, int width, int height);
  void AddShapePolygon(TLuShape shape, const TLuIntRect& box, int width, int height);
  // Adds the four corners (left, top), (right, top), (right, bottom), (left, bottom).
  void AddRectangle(const TLuIntRect& box);

  // Moves every point by (dx, dy), each clamped to [0, W] x [0, H] (no clamping for a
  // non-positive size), and recomputes the box.
  void Translate(double dx, double dy, int width, int height);
  // Maps every point from the box From into the box To (linear scaling per axis).
  void ScaleInto(const TLuIntRect& from, const TLuIntRect& to);

  // Renders every sub-polygon in order into the mask with its value (DefaultValue for
  // sub-polygons without one). Points are rounded half to even.
  void RenderToMask(TLuMask& mask, int defaultValue = 1) const;

  bool IsEmpty() const { return fPoints.empty(); }
  // Exactly four points (no break) forming an axis-aligned rectangle of non-zero size, in
  // either winding.
  bool IsAxisRectangle() const;
  // Number of sub-polygons holding at least one point.
  int PolygonCount() const;
  // Whether any sub-polygon renders with 0 (subtracts).
  bool HasSubtraction() const;

  const std::vector<TLuDPoint>& Points() const { return fPoints; }
  size_t PointCount() const { return fPoints.size(); }
  // Values per sub-polygon, in order (may be shorter than the sub-polygons: DefaultValue).
  const std::vector<int>& Values() const { return fValues; }
  int BreakCount() const { return fBreaks; }
  // [first, last) ranges of the sub-polygons (empty runs skipped).
  std::vector<std::span<const TLuDPoint>> Polygons() const;
  // Value of sub-polygon i (counting every run, as the mask does).
  int PolygonValue(size_t index, int defaultValue = 1) const
  {
    return index < fValues.size() ? fValues[index] : defaultValue;
  }

  // Bounding box of all points (rounded); false when there are no points.
  bool HasBox() const { return fHasBox; }
  const TLuIntRect& Box() const { return fBox; }

  int ShapeKind() const { return fShapeKind; }
  void SetShapeKind(int kind) { fShapeKind = kind; }
  // Parameters of the last round rectangle or outline added, for regenerating it.
  double RoundRadiusX() const { return fRoundRX; }
  double RoundRadiusY() const { return fRoundRY; }

  // Display state of the outline.
  bool Visible = false;
  bool Animated = true;
  bool ShowGrips = true;
  bool ShowCenter = false;
  TColor Color1 = clBlack;
  TColor Color2 = clWhite;
  int Phase = 0;        // dash phase, 0..9
  int DashCounter = 0;  // running dash counter of the last outline drawn

  // Stream form: point count (int32), points (two doubles, or two int32 below version
  // 13100), box (four int32), value count (int32) and values (int32; none with version 0, where
  // every sub-polygon gets 1). Little-endian. LoadFromStream raises "File stream is corrupt" for
  // an impossible count, a short stream or a non-finite coordinate, and leaves the store empty.
  void SaveToStream(TLuStream& stream) const;
  void LoadFromStream(TLuStream& stream, int version);

  void Assign(const TLuVectorizedSelection& source);

private:
  void Grow(double x, double y);
  void RecomputeBox();

  std::vector<TLuDPoint> fPoints;
  std::vector<int> fValues;
  int fBreaks = 0;
  bool fHasBox = false;
  TLuIntRect fBox;
  int fShapeKind = LuShapeFree;
  double fRoundRX = 0, fRoundRY = 0;
};

}  // namespace lumora
