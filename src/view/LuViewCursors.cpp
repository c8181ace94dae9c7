/*
 * Draws 32 by 32 pixel cursors and keeps them, with Qt shapes for the remaining view numbers, in
 * one process-wide map from cursor number to QCursor. LuRegisterViewCursors fills the map once;
 * LuCursor reads it and falls back to a Qt standard shape for a number the map does not hold. The
 * drawing helpers build a path and paint it on a transparent pixmap. QPixmap needs a
 * QGuiApplication, so registration must come after that object exists.
 */
#include "view/LuViewCursors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QTransform>
#include <map>

namespace lumora {

namespace {

constexpr int kSize = 32;

// Black shape with a white rim, as cursors are drawn to stay visible on any image.
void StrokeAndFill(QPainter& p, const QPainterPath& path)
{
  p.setRenderHint(QPainter::Antialiasing, false);
  // The white pen is 3 wide and the black one after it 1 wide, which leaves a rim of one pixel.
  // The white pass must come first, or it would cover the black outline.
  p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(Qt::black);
  p.drawPath(path);
}

// A new QPixmap holds undefined pixels, so it has to be filled before it is drawn on.
QPixmap EmptyPixmap()
{
  QPixmap pm(kSize, kSize);
  pm.fill(Qt::transparent);
  return pm;
}

// The plain arrow: tip at (1, 1).
QPainterPath ArrowPath(QPointF at = QPointF(1, 1), double scale = 1.0)
{
  // Offsets from the tip. The scale multiplies these alone, so the tip stays at the given point at
  // any size.
  const QPointF pts[] = {{0, 0}, {0, 16}, {4, 12}, {7, 19}, {9, 18}, {6, 11}, {11, 11}};
  QPolygonF poly;
  for (const QPointF& q : pts) poly << at + q * scale;
  QPainterPath path;
  path.addPolygon(poly);
  path.closeSubpath();
  return path;
}

// A double-headed arrow along the x axis through the centre, rotated by Degrees.
QPainterPath DoubleArrowPath(double degrees)
{
  const QPointF pts[] = {{-11, 0}, {-6, -5}, {-6, -2}, {6, -2}, {6, -5}, {11, 0}, {6, 5}, {6, 2}, {-6, 2}, {-6, 5}};
  QPolygonF poly;
  for (const QPointF& q : pts) poly << q;
  QTransform t;
  // Qt applies the last added step first: the arrow is turned about its own middle, then moved to
  // the pixmap's centre. In the other order it would swing around the top-left corner.
  t.translate(kSize / 2, kSize / 2);
  t.rotate(degrees);
  QPainterPath path;
  path.addPolygon(t.map(poly));
  path.closeSubpath();
  return path;
}

QCursor ArrowCursor()
{
  QPixmap pm = EmptyPixmap();
  QPainter p(&pm);
  StrokeAndFill(p, ArrowPath());
  p.end();
  // The hot spot has to match the default tip position of ArrowPath.
  return QCursor(pm, 1, 1);
}

QCursor ResizeCursor(double degrees)
{
  QPixmap pm = EmptyPixmap();
  QPainter p(&pm);
  StrokeAndFill(p, DoubleArrowPath(degrees));
  p.end();
  return QCursor(pm, kSize / 2, kSize / 2);
}

// Four arrows from the centre: moving a layer or the selection.
QCursor MoveCursor()
{
  QPixmap pm = EmptyPixmap();
  QPainter p(&pm);
  QPainterPath path = DoubleArrowPath(0);
  path.addPath(DoubleArrowPath(90));
  // Both arrows cross at the centre. Winding fill keeps that overlap solid, and simplified()
  // merges them into one outline so that no white rim is drawn inside the shape.
  path.setFillRule(Qt::WindingFill);
  StrokeAndFill(p, path.simplified());
  p.end();
  return QCursor(pm, kSize / 2, kSize / 2);
}

// A cross-hair with a small sign beside it: adding to or subtracting from the selection.
QCursor SelectionCursor(bool plus, bool boxed)
{
  QPixmap pm = EmptyPixmap();
  QPainter p(&pm);
  QPainterPath cross;
  cross.addRect(1, 7, 13, 1);
  cross.addRect(7, 1, 1, 13);
  p.setPen(QPen(Qt::white, 3));
  p.drawPath(cross);
  p.setPen(QPen(Qt::black, 1));
  p.drawLine(1, 7, 13, 7);
  p.drawLine(7, 1, 7, 13);
  // the sign
  QPainterPath sign;
  // Both bars of the sign and the box share the centre (20.5, 20.5), so a change to one means
  // moving the others too.
  sign.addRect(16, 19, 9, 3);
  if (plus) sign.addRect(19, 16, 3, 9);
  sign.setFillRule(Qt::WindingFill);
  // The box is painted before the sign, which would otherwise be hidden under its white fill.
  if (boxed) {
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawRect(14, 14, 13, 13);
  }
  StrokeAndFill(p, sign.simplified());
  p.end();
  return QCursor(pm, 7, 7);
}

// An open hand outline: scrolling the view by dragging.
QCursor ScrollDragCursor()
{
  QPixmap pm = EmptyPixmap();
  QPainter p(&pm);
  QPainterPath path;
  // palm
  path.addRoundedRect(QRectF(8, 14, 16, 12), 4, 4);
  // fingers
  for (int i = 0; i < 4; ++i) path.addRoundedRect(QRectF(8 + 4 * i, 5 + (i == 0 || i == 3 ? 3 : 0), 3.5, 12), 1.5, 1.5);
  // thumb
  path.addRoundedRect(QRectF(3, 15, 7, 3.5), 1.5, 1.5);
  // Palm, fingers and thumb overlap; merging them leaves a single contour for the black pen.
  path.setFillRule(Qt::WindingFill);
  const QPainterPath hand = path.simplified();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(Qt::black, 1.5));
  p.setBrush(Qt::white);
  p.drawPath(hand);
  p.end();
  return QCursor(pm, 15, 15);
}

Qt::CursorShape StandardShape(int id)
{
  switch (id) {
    case crNone: return Qt::BlankCursor;
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crSizeNESW: return Qt::SizeBDiagCursor;
    case crSizeNS: return Qt::SizeVerCursor;
    case crSizeNWSE: return Qt::SizeFDiagCursor;
    case crSizeWE: return Qt::SizeHorCursor;
    case crUpArrow: return Qt::UpArrowCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crDrag: return Qt::DragMoveCursor;
    case crNoDrop:
    case crNo: return Qt::ForbiddenCursor;
    case crHSplit: return Qt::SplitHCursor;
    case crVSplit: return Qt::SplitVCursor;
    case crAppStart: return Qt::BusyCursor;
    case crHelp: return Qt::WhatsThisCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    // Takes crDefault and crArrow as well as numbers that have no case.
    default: return Qt::ArrowCursor;
  }
}

// Stand-ins for the view cursors that no tool of this system uses.
Qt::CursorShape StandInShape(int id)
{
  switch (id) {
    case 1778: return Qt::CrossCursor;  // zoom and picking tools
    case 1779: return Qt::CrossCursor;
    case 1780: return Qt::PointingHandCursor;
    case 1781: return Qt::OpenHandCursor;
    case 1783: return Qt::ClosedHandCursor;
    case 1784: return Qt::CrossCursor;
    case 1793: return Qt::CrossCursor;
    case 1795: return Qt::CrossCursor;
    case 1796: return Qt::SizeAllCursor;  // rotation
    case 1797: return Qt::SizeAllCursor;
    case 1798: return Qt::IBeamCursor;  // text layers
    // Also reached by numbers drawn in code, such as 1785; registration replaces those entries
    // right after.
    default: return Qt::CrossCursor;
  }
}

std::map<int, QCursor>& Registry()
{
  static std::map<int, QCursor> registry;
  return registry;
}

}  // namespace

void LuRegisterViewCursors()
{
  auto& reg = Registry();
  // crLuDefault enters the map during the fill below, so its presence marks an earlier run.
  if (reg.count(crLuDefault)) return;
  // The whole range gets a Qt shape first and the drawn cursors then overwrite theirs; the reverse
  // order would lose the drawings.
  for (int id = LuFirstViewCursor; id <= LuLastViewCursor; ++id) reg[id] = QCursor(StandInShape(id));
  reg[crLuDefault] = ArrowCursor();
  reg[crLuScrollDrag] = ScrollDragCursor();
  reg[crLuResizeDiagonalNWSE] = ResizeCursor(45);
  reg[crLuResizeVertical] = ResizeCursor(90);
  reg[crLuResizeDiagonalNESW] = ResizeCursor(-45);
  reg[crLuResizeHorizontal] = ResizeCursor(0);
  reg[crLuMove] = MoveCursor();
  reg[crLuSelectAdd] = SelectionCursor(true, false);
  reg[crLuSelectSubtract] = SelectionCursor(false, false);
  reg[crLuSelectAddAlt] = SelectionCursor(true, true);
}

bool LuCursorRegistered(int id)
{
  // Standard numbers run downwards from 0 to -22. Gaps such as -5 count as registered too, and
  // LuCursor gives the arrow for them.
  if (id <= 0 && id >= crSizeAll) return true;
  return Registry().count(id) != 0;
}

QCursor LuCursor(int id)
{
  const auto& reg = Registry();
  const auto it = reg.find(id);
  if (it != reg.end()) return it->second;
  return QCursor(StandardShape(id));
}

}  // namespace lumora
