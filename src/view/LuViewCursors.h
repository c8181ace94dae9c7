// The image view's cursors, numbered 1778 to 1817, and the toolkit's standard cursor numbers.
// The view's own cursors that the tools use are drawn in code as small pixmaps; the others
// stand in with Qt's standard shapes.
#pragma once

#include <QCursor>

namespace lumora {

constexpr int LuFirstViewCursor = 1778;
constexpr int LuLastViewCursor = 1817;

constexpr int crLuScrollDrag = 1782;
constexpr int crLuDefault = 1785;
constexpr int crLuResizeDiagonalNWSE = 1786;  // top-left / bottom-right grips
constexpr int crLuResizeVertical = 1787;
constexpr int crLuResizeDiagonalNESW = 1788;  // top-right / bottom-left grips
constexpr int crLuResizeHorizontal = 1789;
constexpr int crLuMove = 1790;
constexpr int crLuSelectAdd = 1791;
constexpr int crLuSelectSubtract = 1792;
constexpr int crLuSelectAddAlt = 1794;

// The toolkit's standard cursor numbers.
constexpr int crDefault = 0;
constexpr int crNone = -1;
constexpr int crArrow = -2;
constexpr int crCross = -3;
constexpr int crIBeam = -4;
constexpr int crSizeNESW = -6;
constexpr int crSizeNS = -7;
constexpr int crSizeNWSE = -8;
constexpr int crSizeWE = -9;
constexpr int crUpArrow = -10;
constexpr int crHourGlass = -11;
constexpr int crDrag = -12;
constexpr int crNoDrop = -13;
constexpr int crHSplit = -14;
constexpr int crVSplit = -15;
constexpr int crNo = -18;
constexpr int crAppStart = -19;
constexpr int crHelp = -20;
constexpr int crHandPoint = -21;
constexpr int crSizeAll = -22;

// Registers the view's cursors (once per process); the view calls it when it is created.
void LuRegisterViewCursors();
// True once the number is registered (the view's range after LuRegisterViewCursors, and the
// standard numbers always).
bool LuCursorRegistered(int id);
// The cursor registered under Id; the arrow for numbers nobody registered.
QCursor LuCursor(int id);

}  // namespace lumora
