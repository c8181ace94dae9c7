// TLuView: the base of the image view widget. It draws the border, places the scroll bars,
// turns resize, wheel, mouse-button and timer events into calls on its layout model and paints
// its client area through PaintClient. All layout logic lives in TLuViewLayout.
#pragma once

#include <QWidget>
#include <functional>

#include "common/LuCommon.h"
#include "view/LuViewLayout.h"

class QScrollBar;
class QTimer;

namespace lumora {

// Toolkit colours beyond those of the common layer. System colours carry the high byte 0xFF
// and the system colour index in the low byte; they are resolved through the widget palette.
constexpr TColor clSystemColor = 0xFF000000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clAppWorkSpace = clSystemColor | 12;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clBtnHighlight = clSystemColor | 20;

// A toolkit colour as RGB (red, green, blue in the usual places); system colours come from
// Palette. clNone gives an invalid QColor.
QColor LuToQColor(TColor color, const QPalette& palette);
// The toolkit colour of an RGB colour.
TColor LuFromQColor(const QColor& color);

// How the area around the image is painted. Only lubsSolid is drawn; the others are stored.
enum TLuBackgroundStyle : uint8_t {
  lubsSolid,
  lubsHorizontalGradient,
  lubsVerticalGradient,
  lubsChessboard,
  lubsWallpaper,
};

class TLuView : public QWidget, public TLuObject {
  Q_OBJECT
public:
  explicit TLuView(QWidget* parent = nullptr);
  ~TLuView() override;

  // ---- layout (see TLuViewLayout for the rules)
  TLuViewLayout& Layout() { return fLayout; }
  const TLuViewLayout& Layout() const { return fLayout; }
  // Lays the view out again after any change to the image, the layers, the zoom or the size,
  // fits if asked to, sets the scroll bars and repaints.
  virtual void Update();
  void LockUpdate() { fLayout.LockUpdate(); }
  void UnlockUpdate() { fLayout.UnlockUpdate(); }

  double HorzZoom() const { return fLayout.HorzZoom(); }
  double VertZoom() const { return fLayout.VertZoom(); }
  double Zoom() const { return fLayout.HorzZoom(); }
  // A user zoom (suspends the fit) and the view's own zoom (leaves the fit alone).
  void SetZoom(double value) { fLayout.SetZoom(value); }
  void ApplyZoom(double value);
  double MinZoom() const { return fLayout.MinZoom(); }
  void SetMinZoom(double v) { fLayout.SetMinZoom(v); }
  double MaxZoom() const { return fLayout.MaxZoom(); }
  void SetMaxZoom(double v) { fLayout.SetMaxZoom(v); }
  int ScrollX() const { return fLayout.ScrollX(); }
  int ScrollY() const { return fLayout.ScrollY(); }
  void SetScroll(int x, int y) { fLayout.SetScroll(x, y); }
  int ImageLeft() const { return fLayout.ImageLeft(); }
  int ImageTop() const { return fLayout.ImageTop(); }
  int ClientWidth() const { return fLayout.ClientWidth(); }
  int ClientHeight() const { return fLayout.ClientHeight(); }
  // The client area inside the border and scroll bars, in widget coordinates.
  QRect ClientRect() const;
  int ClientToBitmapX(int x) const { return fLayout.ClientToBitmapX(x); }
  int ClientToBitmapY(int y) const { return fLayout.ClientToBitmapY(y); }
  int BitmapToClientX(int x) const { return fLayout.BitmapToClientX(x); }
  int BitmapToClientY(int y) const { return fLayout.BitmapToClientY(y); }

  // ---- display properties
  bool AutoShrink() const { return fLayout.AutoShrink(); }
  void SetAutoShrink(bool v) { fLayout.SetAutoShrink(v); }
  bool AutoStretch() const { return fLayout.AutoStretch(); }
  void SetAutoStretch(bool v) { fLayout.SetAutoStretch(v); }
  bool Center() const { return fLayout.Center(); }
  void SetCenter(bool v) { fLayout.SetCenter(v); }
  TColor Background() const { return fBackground; }
  virtual void SetBackground(TColor c);
  TLuBackgroundStyle BackgroundStyle() const { return fBackgroundStyle; }
  void SetBackgroundStyle(TLuBackgroundStyle s);
  TColor BackgroundOuter() const { return fBackgroundOuter; }
  void SetBackgroundOuter(TColor c);
  // Second colour of the gradient styles (stored only).
  TColor GradientEndColor() const { return fGradientEndColor; }
  void SetGradientEndColor(TColor c) { fGradientEndColor = c; }
  TLuScrollStyle ScrollBars() const { return fLayout.ScrollBars(); }
  void SetScrollBars(TLuScrollStyle v) { fLayout.SetScrollBars(v); }
  TLuBorderStyle BorderStyle() const { return fLayout.BorderStyle(); }
  void SetBorderStyle(TLuBorderStyle v);
  bool Ctl3D() const { return fLayout.Ctl3D(); }
  void SetCtl3D(bool v);
  int OuterMargin() const { return fLayout.OuterMargin(); }
  void SetOuterMargin(int v) { fLayout.SetOuterMargin(v); }
  TLuDisplayOptions DisplayOptions() const { return fLayout.DisplayOptions(); }
  void SetDisplayOptions(TLuDisplayOptions v) { fLayout.SetDisplayOptions(v); }
  const TLuMouseWheelParams& MouseWheelParams() const { return fLayout.MouseWheelParams; }
  void SetMouseWheelParams(const TLuMouseWheelParams& p) { fLayout.MouseWheelParams = p; }
  const TLuMouseWheelParams& MouseWheelParamsAlt() const { return fLayout.MouseWheelParamsAlt; }
  void SetMouseWheelParamsAlt(const TLuMouseWheelParams& p) { fLayout.MouseWheelParamsAlt = p; }
  // The view's cursor by number (one of the view cursors or a standard number).
  int Cursor() const { return fCursor; }
  void SetCursor(int id);

  // ---- events (sender first; each checked before it is called)
  // Kind 0 after a scroll or layout change, 1 after a zoom change.
  std::function<void(TLuView* sender, int kind)> OnViewChange;
  // Wheel zooming, before the new zoom is applied; the handler may change it.
  std::function<void(TLuView* sender, double& zoom)> OnZoomIn;
  std::function<void(TLuView* sender, double& zoom)> OnZoomOut;
  // After each paint.
  std::function<void(TLuView* sender)> OnPaint;

protected:
  // What the view lays out; the base view has no content.
  virtual TLuViewContent ViewContent() const { return {}; }
  // Keeps the selection mask at the size of the view's bitmap (called by every Update).
  virtual void SyncBitmapSize() {}
  // Paints the client area; Painter is translated so that (0, 0) is the client's top-left
  // corner and Area is the part to paint in client coordinates.
  virtual void PaintClient(QPainter& painter, const QRect& area);
  // One tick of the view's timer (also used by the selection outline).
  virtual void TimerTick();
  // The view scrolled (the selection outline is drawn again).
  virtual void Scrolled() {}

  // Widget events translated for the model.
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

  // Client coordinates of a widget position.
  QPoint ToClient(const QPointF& widgetPos) const;

  TLuViewLayout fLayout;
  QTimer* fTimer = nullptr;

private:
  void SyncControlSize();
  void SyncScrollBars();
  void PaintBorder(QPainter& painter);

  QScrollBar* fHBar = nullptr;
  QScrollBar* fVBar = nullptr;
  bool fSyncingBars = false;

  TColor fBackground;
  TColor fBackgroundOuter = clNone;
  TColor fGradientEndColor = clWhite;
  TLuBackgroundStyle fBackgroundStyle = lubsSolid;
  int fCursor;
};

}  // namespace lumora
