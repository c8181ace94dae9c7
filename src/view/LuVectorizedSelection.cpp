/*
 * Keeps drawn selection shapes as one flat list of points, in which marker points separate
 * sub-polygons and a parallel list holds the value each run writes into the mask. Shape methods
 * send their points through AddPointF, which appends and widens the box; edits that move or drop
 * points rebuild the box with RecomputeBox. fBreaks counts the markers and doubles as the index of
 * the current sub-polygon's value. Shape methods insert no marker, so AddBreak must come first
 * when a new shape has to stand apart. RenderToMask passes points and values to the mask.
 */
#include "view/LuVectorizedSelection.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#include "common/LuMessages.h"
#include "image/LuMask.h"
#include "io/LuStream.h"

namespace lumora {

namespace {

// Coordinates handed to the mask are kept well inside the int range and below the break
// markers, so a far-away point can never be read back as a break.
constexpr double LuRenderLimit = 1000000.0;

// The clamp comes before the cast because converting an out-of-range double to int is undefined.
// An x of 5000000 becomes 1000000, still below the smaller marker 1048558.
int RenderCoord(double v) { return static_cast<int>(LuRound(LuClamp(v, -LuRenderLimit, LuRenderLimit))); }

// The upper bound is the limit itself, not limit - 1, because points lie on pixel edges and a
// shape may end on the far edge.
double ClampTo(double v, int limit) { return limit > 0 ? LuClamp(v, 0.0, static_cast<double>(limit)) : v; }

// ---- little-endian stream helpers

void WriteBytes(TLuStream& s, const void* data, size_t n)
{
  if (s.Write(data, static_cast<int64_t>(n)) != static_cast<int64_t>(n)) LuRaiseError(luerrWrite);
}

void WriteI32(TLuStream& s, int32_t v)
{
  // Shifting the unsigned copy gives the same bytes for negative values and on hosts of either
  // byte order.
  const uint32_t u = static_cast<uint32_t>(v);
  const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
  WriteBytes(s, b, 4);
}

void WriteF64(TLuStream& s, double v)
{
  const uint64_t u = std::bit_cast<uint64_t>(v);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(u >> (8 * i));
  WriteBytes(s, b, 8);
}

[[noreturn]] void Corrupt() { LuRaiseError(luerrStreamCorrupt); }

int32_t ReadI32(TLuStream& s)
{
  uint8_t b[4];
  if (!s.ReadExact(b, 4)) Corrupt();
  // Each byte is widened to uint32_t first; a plain b[3] << 24 would be done in int and could run
  // into the sign bit.
  return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

double ReadF64(TLuStream& s)
{
  uint8_t b[8];
  if (!s.ReadExact(b, 8)) Corrupt();
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u |= uint64_t(b[i]) << (8 * i);
  return std::bit_cast<double>(u);
}

// Unit outlines of the built-in shapes, in [0, 1] x [0, 1], clockwise on screen.
std::vector<TLuDPoint> ShapeOutline(TLuShape shape)
{
  std::vector<TLuDPoint> pts;
  // Since y grows downwards, a rising angle runs clockwise on screen, and a start of -pi/2 puts
  // the first vertex at the top centre.
  auto regular = [&pts](int n, double startAngle) {
    for (int i = 0; i < n; ++i) {
      const double a = startAngle + 2 * std::numbers::pi * i / n;
      pts.push_back({0.5 + 0.5 * std::cos(a), 0.5 + 0.5 * std::sin(a)});
    }
  };
  switch (shape) {
    case lushTriangle: pts = {{0.5, 0}, {1, 1}, {0, 1}}; break;
    case lushDiamond: pts = {{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}}; break;
    case lushPentagon: regular(5, -std::numbers::pi / 2); break;
    case lushHexagon: regular(6, 0); break;
    // Starting half a step round gives the octagon flat sides at top, bottom, left and right. Its
    // vertices reach only about 0.04 to 0.96 of the box.
    case lushOctagon: regular(8, std::numbers::pi / 8); break;
    case lushStar:
      for (int i = 0; i < 10; ++i) {
        const double a = -std::numbers::pi / 2 + std::numbers::pi * i / 5;
        // Even steps are tips and odd steps are notches: i = 0 gives (0.5, 0), i = 1 about (0.61,
        // 0.35).
        const double r = (i % 2) ? 0.19 : 0.5;
        pts.push_back({0.5 + r * std::cos(a), 0.5 + r * std::sin(a)});
      }
      break;
  }
  return pts;
}

}  // namespace

// ---------------------------------------------------------------- points and breaks

void TLuVectorizedSelection::Clear()
{
  fPoints.clear();
  fValues.clear();
  fBreaks = 0;
  fHasBox = false;
  fBox = {};
  fShapeKind = LuShapeFree;
}

void TLuVectorizedSelection::Grow(double x, double y)
{
  // The box uses the same rounding and clamping as RenderToMask, so it describes the coordinates
  // the mask receives. The first point makes a zero-size box; fHasBox keeps the default (0, 0)
  // from being merged in.
  const int ix = RenderCoord(x), iy = RenderCoord(y);
  if (!fHasBox) {
    fBox = {ix, iy, ix, iy};
    fHasBox = true;
    return;
  }
  fBox.Left = std::min(fBox.Left, ix);
  fBox.Top = std::min(fBox.Top, iy);
  fBox.Right = std::max(fBox.Right, ix);
  fBox.Bottom = std::max(fBox.Bottom, iy);
}

void TLuVectorizedSelection::RecomputeBox()
{
  // Grow can only widen, so after points move or disappear the box has to be built again from
  // nothing.
  fHasBox = false;
  fBox = {};
  for (const auto& p : fPoints)
    if (!IsBreak(p)) Grow(p.X, p.Y);
}

void TLuVectorizedSelection::AddPointF(double x, double y)
{
  // A coordinate equal to a break marker would split the polygon when read back.
  if (x == LuSelBreakCoord || x == LuSelBreakCoordAlt) x -= 1;
  fPoints.push_back({x, y});
  Grow(x, y);
}

void TLuVectorizedSelection::AddBreak(int value)
{
  // With no points since the last marker, a second marker would only create an empty run, so the
  // pending value is overwritten. The resize pads missing earlier values with 1.
  if (fPoints.empty() || IsBreak(fPoints.back())) {
    fValues.resize(static_cast<size_t>(fBreaks) + 1, 1);
    fValues[static_cast<size_t>(fBreaks)] = value;
    return;
  }
  // The sub-polygon being closed keeps its value (1 when it never got one).
  fValues.resize(static_cast<size_t>(fBreaks) + 1, 1);
  // Example: points A, B and then AddBreak(0) give A, B, marker with values {1, 0} and fBreaks =
  // 1, so the next points subtract.
  fPoints.push_back({LuSelBreakCoord, LuSelBreakCoord});
  ++fBreaks;
  fValues.push_back(value);
}

void TLuVectorizedSelection::Truncate(size_t count)
{
  if (count >= fPoints.size()) return;
  // Clear also resets the shape kind and drops the values, which the path below does not do.
  if (count == 0) {
    Clear();
    return;
  }
  fPoints.resize(count);
  fBreaks = static_cast<int>(std::count_if(fPoints.begin(), fPoints.end(), IsBreak));
  // Values are only cut, never padded, so a sub-polygon without one still gets the default.
  // Cutting A, B, marker, C with values {1, 0} to two entries leaves values {1}.
  if (fValues.size() > static_cast<size_t>(fBreaks) + 1) fValues.resize(static_cast<size_t>(fBreaks) + 1);
  RecomputeBox();
}

void TLuVectorizedSelection::RemoveLastPolygon()
{
  // If the list ends with a marker, the newest sub-polygon is the empty pending one, so only that
  // marker and its value go.
  for (size_t i = fPoints.size(); i-- > 0;) {
    if (IsBreak(fPoints[i])) {
      // Truncate(0) runs Clear, which resets the kind, so it is saved for the case of a marker at
      // index 0.
      const int shape = fShapeKind;
      Truncate(i);
      fShapeKind = shape;
      return;
    }
  }
  Clear();
}

// ---------------------------------------------------------------- shapes

void TLuVectorizedSelection::AddRectangle(const TLuIntRect& box)
{
  // Must be read before the first point is added. A shape kind is recorded only for a shape that
  // starts an empty store; later additions leave it unchanged.
  const bool wasEmpty = fPoints.empty();
  AddPoint(box.Left, box.Top);
  AddPoint(box.Right, box.Top);
  AddPoint(box.Right, box.Bottom);
  AddPoint(box.Left, box.Bottom);
  if (wasEmpty) fShapeKind = LuShapeRectangle;
}

void TLuVectorizedSelection::AddEllipse(double cx, double cy, double rx, double ry, int width, int height)
{
  const bool wasEmpty = fPoints.empty();
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  // The point count follows the smaller radius; an ellipse larger than the image is clamped
  // onto it anyway, so the count is bounded by the image size.
  double r = std::min(rx, ry);
  const double limit = std::max({width, height, 1});
  // Written as a negated test so that a NaN radius also falls back to the limit instead of
  // reaching the int conversion.
  if (!(r <= limit)) r = limit;
  // Radii 100 and 40 give trunc(251.3) = 251 points, while a radius of 5 would give 31 and is
  // raised to 50.
  const int n = std::max(50, static_cast<int>(LuTrunc(r * 2 * std::numbers::pi)));
  fPoints.reserve(fPoints.size() + static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double a = 2 * std::numbers::pi * i / n;
    const double x = static_cast<double>(LuRound(std::cos(a) * rx + cx));
    const double y = static_cast<double>(LuRound(std::sin(a) * ry + cy));
    AddPointF(ClampTo(x, width), ClampTo(y, height));
  }
  if (wasEmpty) fShapeKind = LuShapeEllipse;
}

void TLuVectorizedSelection::AddRoundRect(const TLuIntRect& box, double rx, double ry, int width, int height)
{
  const bool wasEmpty = fPoints.empty();
  const double l = box.Left, t = box.Top, r = box.Right, b = box.Bottom;
  // With radii capped at half a side, opposite arcs can meet but not cross.
  rx = LuClamp(std::fabs(rx), 0.0, std::fabs(r - l) / 2);
  ry = LuClamp(std::fabs(ry), 0.0, std::fabs(b - t) / 2);
  // Quarter arcs, clockwise on screen from the top-right corner.
  const int steps = std::max(2, static_cast<int>(LuTrunc(std::min(rx, ry) * std::numbers::pi / 2)));
  const double centres[4][2] = {{r - rx, t + ry}, {r - rx, b - ry}, {l + rx, b - ry}, {l + rx, t + ry}};
  for (int c = 0; c < 4; ++c) {
    // Both ends of each arc are included, and the straight sides arise from joining one arc's last
    // point to the next arc's first. Radius 10 gives 15 steps, hence 16 points per corner; radius
    // 0 gives three equal points per corner.
    for (int i = 0; i <= steps; ++i) {
      const double a = -std::numbers::pi / 2 + (c + static_cast<double>(i) / steps) * std::numbers::pi / 2;
      const double x = static_cast<double>(LuRound(centres[c][0] + std::cos(a) * rx));
      const double y = static_cast<double>(LuRound(centres[c][1] + std::sin(a) * ry));
      AddPointF(ClampTo(x, width), ClampTo(y, height));
    }
  }
  // The capped radii are stored, not those passed in, and also when the store already held points.
  fRoundRX = rx;
  fRoundRY = ry;
  if (wasEmpty) fShapeKind = LuShapeRoundRect;
}

void TLuVectorizedSelection::AddShapePolygon(TLuShape shape, const TLuIntRect& box, int width, int height)
{
  if (static_cast<int>(shape) >= LuShapeCount) return;
  const bool wasEmpty = fPoints.empty();
  for (const auto& p : ShapeOutline(shape)) {
    const double x = static_cast<double>(LuRound(box.Left + p.X * box.Width()));
    // A triangle in the box (10, 20)-(30, 60) becomes (20, 20), (30, 60), (10, 60).
    const double y = static_cast<double>(LuRound(box.Top + p.Y * box.Height()));
    AddPointF(ClampTo(x, width), ClampTo(y, height));
  }
  if (wasEmpty) fShapeKind = LuShapeOutlineBase + static_cast<int>(shape);
}

// ---------------------------------------------------------------- geometry

void TLuVectorizedSelection::Translate(double dx, double dy, int width, int height)
{
  for (auto& p : fPoints) {
    if (IsBreak(p)) continue;
    // Each point is clamped alone, so pushing a shape over the edge flattens it for good: with
    // width 100, x values 90 and 95 moved by 10 both become 100, and moving back makes both 90.
    p.X = ClampTo(p.X + dx, width);
    p.Y = ClampTo(p.Y + dy, height);
  }
  RecomputeBox();
}

void TLuVectorizedSelection::ScaleInto(const TLuIntRect& from, const TLuIntRect& to)
{
  // A source box without width has no ratio, so the points are only shifted on that axis. From
  // 0..10 into 20..40, x = 5 maps to 30.
  const double sx = from.Width() != 0 ? static_cast<double>(to.Width()) / from.Width() : 1.0;
  const double sy = from.Height() != 0 ? static_cast<double>(to.Height()) / from.Height() : 1.0;
  for (auto& p : fPoints) {
    if (IsBreak(p)) continue;
    p.X = to.Left + (p.X - from.Left) * sx;
    p.Y = to.Top + (p.Y - from.Top) * sy;
    if (p.X == LuSelBreakCoord || p.X == LuSelBreakCoordAlt) p.X -= 1;
  }
  RecomputeBox();
}

void TLuVectorizedSelection::RenderToMask(TLuMask& mask, int defaultValue) const
{
  if (fPoints.empty()) return;
  std::vector<TLuPoint> pts;
  pts.reserve(fPoints.size());
  for (const auto& p : fPoints) {
    // Markers are translated one for one, empty runs included, so that the n-th run still matches
    // fValues[n].
    if (IsBreak(p))
      pts.push_back({LuPolygonBreak, LuPolygonBreak});
    else
      pts.push_back({RenderCoord(p.X), RenderCoord(p.Y)});
  }
  mask.FillPolygons(defaultValue, fValues, pts);
}

bool TLuVectorizedSelection::IsAxisRectangle() const
{
  if (fPoints.size() != 4 || fBreaks != 0) return false;
  const auto& p = fPoints;
  // Here the first edge is horizontal, in the next test vertical. The comparisons are exact, so a
  // corner off by a fraction fails.
  const bool a = p[0].Y == p[1].Y && p[1].X == p[2].X && p[2].Y == p[3].Y && p[3].X == p[0].X;
  const bool b = p[0].X == p[1].X && p[1].Y == p[2].Y && p[2].X == p[3].X && p[3].Y == p[0].Y;
  return (a || b) && p[0].X != p[2].X && p[0].Y != p[2].Y;
}

std::vector<std::span<const TLuDPoint>> TLuVectorizedSelection::Polygons() const
{
  std::vector<std::span<const TLuDPoint>> out;
  size_t start = 0;
  // The loop goes one step past the end so that the last run is closed as if a marker followed.
  for (size_t i = 0; i <= fPoints.size(); ++i) {
    if (i == fPoints.size() || IsBreak(fPoints[i])) {
      // The spans point into fPoints and become invalid once points are added or removed. Because
      // empty runs are skipped, a position in this result can differ from the index PolygonValue
      // expects.
      if (i > start) out.emplace_back(fPoints.data() + start, i - start);
      start = i + 1;
    }
  }
  return out;
}

int TLuVectorizedSelection::PolygonCount() const
{
  int n = 0;
  bool inRun = false;
  for (const auto& p : fPoints) {
    const bool brk = IsBreak(p);
    if (!brk && !inRun) ++n;
    inRun = !brk;
  }
  return n;
}

bool TLuVectorizedSelection::HasSubtraction() const
{
  // A pending value set by AddBreak counts too, even before its sub-polygon has a point.
  return std::find(fValues.begin(), fValues.end(), 0) != fValues.end();
}

void TLuVectorizedSelection::Assign(const TLuVectorizedSelection& source)
{
  // Copies the whole object, including the colours, flags and dash phase that Clear leaves alone.
  if (&source != this) *this = source;
}

// ---------------------------------------------------------------- stream

void TLuVectorizedSelection::SaveToStream(TLuStream& stream) const
{
  // The count includes markers, which are written like ordinary points. Shape kind, radii and
  // display state are not stored, so a loaded selection has kind LuShapeFree.
  WriteI32(stream, static_cast<int32_t>(fPoints.size()));
  for (const auto& p : fPoints) {
    WriteF64(stream, p.X);
    WriteF64(stream, p.Y);
  }
  WriteI32(stream, fBox.Left);
  WriteI32(stream, fBox.Top);
  WriteI32(stream, fBox.Right);
  WriteI32(stream, fBox.Bottom);
  WriteI32(stream, static_cast<int32_t>(fValues.size()));
  for (int v : fValues) WriteI32(stream, v);
}

void TLuVectorizedSelection::LoadFromStream(TLuStream& stream, int version)
{
  // The store is emptied first and the data is read into locals, so an error raised midway leaves
  // it empty, not half filled.
  Clear();
  const bool doubles = version >= LuSelStreamDoubleVersion;
  const int64_t pointSize = doubles ? 16 : 8;
  const int32_t count = ReadI32(stream);
  // Checked before allocating, so a bad count cannot request a huge buffer. The product is
  // computed in 64 bits and cannot overflow.
  if (count < 0 || count > LuSelStreamMaxCount || count * pointSize > stream.Remaining()) Corrupt();

  std::vector<TLuDPoint> pts(static_cast<size_t>(count));
  for (auto& p : pts) {
    if (doubles) {
      p.X = ReadF64(stream);
      p.Y = ReadF64(stream);
      if (!std::isfinite(p.X) || !std::isfinite(p.Y)) Corrupt();
    } else {
      p.X = ReadI32(stream);
      p.Y = ReadI32(stream);
    }
  }
  // The stored box is read past; the box is rebuilt from the points so that it always
  // describes them.
  for (int i = 0; i < 4; ++i) ReadI32(stream);

  std::vector<int> values;
  const int breaks = static_cast<int>(std::count_if(pts.begin(), pts.end(), IsBreak));
  if (version == 0) {
    values.assign(static_cast<size_t>(breaks) + 1, 1);
  } else {
    const int32_t n = ReadI32(stream);
    // The value count need not match the number of sub-polygons: missing values fall back to the
    // default.
    if (n < 0 || n > LuSelStreamMaxCount || int64_t(n) * 4 > stream.Remaining()) Corrupt();
    values.resize(static_cast<size_t>(n));
    for (auto& v : values) v = ReadI32(stream);
  }

  fPoints = std::move(pts);
  fValues = std::move(values);
  fBreaks = breaks;
  // Reads fPoints, so it has to follow the move above.
  RecomputeBox();
}

}  // namespace lumora
