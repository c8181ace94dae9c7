/*
 * Connects a Qt widget to the layout object fLayout, which holds the zoom, scroll and size state.
 * Qt events are turned into layout calls, and the layout answers through callbacks that schedule
 * repaints, place the scroll bars or notify the view's own handlers. The widget size must reach
 * the layout before it computes anything, so Update calls SyncControlSize first. Painting draws
 * the border, then the client area in its own coordinates, and ends with the outline pass, which
 * the timer also runs.
 */
#include "view/LuView.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>

#include "view/LuViewCursors.h"

namespace lumora {

QColor LuToQColor(TColor color, const QPalette& palette)
{
  if (color == clNone) return QColor();
  // A set top byte marks a system colour whose low byte is an index. It is looked up in the
  // palette on each call, so it follows theme changes; an index not listed gets the button colour.
  if ((color & 0xFF000000u) == clSystemColor) {
    switch (color & 0xFF) {
      case 5: return palette.color(QPalette::Base);
      case 8: return palette.color(QPalette::WindowText);
      case 12: return palette.color(QPalette::Dark);
      case 13: return palette.color(QPalette::Highlight);
      case 14: return palette.color(QPalette::HighlightedText);
      case 16: return palette.color(QPalette::Mid);
      case 18: return palette.color(QPalette::ButtonText);
      case 20: return palette.color(QPalette::Light);
      case 15:
      default: return palette.color(QPalette::Button);
    }
  }
  // Red is in the lowest byte: 0x9DF5FF gives red 255, green 245, blue 157.
  return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

TColor LuFromQColor(const QColor& color)
{
  // Mirrors LuToQColor for clNone and plain colours. A system colour comes back as the fixed RGB
  // it resolved to, and alpha is dropped.
  if (!color.isValid()) return clNone;
  return static_cast<TColor>(color.red()) | (static_cast<TColor>(color.green()) << 8) |
         (static_cast<TColor>(color.blue()) << 16);
}

TLuView::TLuView(QWidget* parent) : QWidget(parent), fBackground(clBtnFace), fCursor(crLuDefault)
{
  LuRegisterViewCursors();
  // Qt no longer erases the background, so paintEvent has to cover the exposed area itself or old
  // pixels remain.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::WheelFocus);
  setMouseTracking(true);

  fHBar = new QScrollBar(Qt::Horizontal, this);
  fVBar = new QScrollBar(Qt::Vertical, this);
  fHBar->hide();
  fVBar->hide();
  fHBar->setRange(0, 0);
  fVBar->setRange(0, 0);
  connect(fHBar, &QScrollBar::valueChanged, this, [this](int v) {
    // Moves made by SyncScrollBars itself are ignored here; otherwise they would return to the
    // layout as user scrolling.
    if (!fSyncingBars) fLayout.ScrollBarMoved(true, v);
  });
  connect(fVBar, &QScrollBar::valueChanged, this, [this](int v) {
    if (!fSyncingBars) fLayout.ScrollBarMoved(false, v);
  });

  fLayout.SetScrollBarExtent(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
  // No window until the widget is first shown: until then the layout only fits.
  fLayout.SetHasWindow(false);
  // The size is synchronised before the content is returned, so that the layout does not fit
  // content to an outdated widget size.
  fLayout.ContentProvider = [this] {
    SyncControlSize();
    return ViewContent();
  };
  fLayout.OnSyncBitmapSize = [this] { SyncBitmapSize(); };
  // This only schedules a paint event, so several invalidations in a row are merged into one
  // repaint.
  fLayout.OnInvalidate = [this] { QWidget::update(); };
  fLayout.OnScrollBarsChanged = [this] { SyncScrollBars(); };
  fLayout.OnScrolled = [this] {
    SyncScrollBars();
    Scrolled();
  };
  fLayout.OnViewChange = [this](int kind) {
    // The handler is tested when the event happens, so it may be assigned or removed at any time
    // after construction.
    if (OnViewChange) OnViewChange(this, kind);
  };
  fLayout.OnZoomIn = [this](double& z) {
    if (OnZoomIn) OnZoomIn(this, z);
  };
  fLayout.OnZoomOut = [this](double& z) {
    if (OnZoomOut) OnZoomOut(this, z);
  };
  SyncControlSize();

  // The view's one timer: the delayed-filter countdown and the selection outline run on it.
  fTimer = new QTimer(this);
  fTimer->setInterval(210);
  connect(fTimer, &QTimer::timeout, this, [this] { TimerTick(); });
  fTimer->start();

  QWidget::setCursor(LuCursor(fCursor));
}

TLuView::~TLuView()
{
  fLayout.SetDestroying();
  // These lambdas capture this. They are detached so that a late layout call cannot reach a view
  // that is partly destroyed.
  fLayout.OnInvalidate = nullptr;
  fLayout.OnScrollBarsChanged = nullptr;
  fLayout.OnScrolled = nullptr;
  fLayout.OnViewChange = nullptr;
  fLayout.ContentProvider = nullptr;
  fLayout.OnSyncBitmapSize = nullptr;
}

void TLuView::Update()
{
  SyncControlSize();
  fLayout.Update();
}

void TLuView::ApplyZoom(double value)
{
  fLayout.ApplyZoom(value);
  Update();
}

QRect TLuView::ClientRect() const
{
  const int e = fLayout.BorderWidth();
  // The client area starts inside the border: with a border of 2 its origin is widget pixel (2,
  // 2).
  return QRect(e, e, fLayout.ClientWidth(), fLayout.ClientHeight());
}

QPoint TLuView::ToClient(const QPointF& widgetPos) const
{
  const int e = fLayout.BorderWidth();
  // Floor, unlike a plain cast, keeps positions left of or above the widget negative: -0.5 becomes
  // -1, not 0. With a border of 2, x = 1.5 maps to client column -1.
  return QPoint(static_cast<int>(std::floor(widgetPos.x())) - e, static_cast<int>(std::floor(widgetPos.y())) - e);
}

void TLuView::SetBackground(TColor c)
{
  fBackground = c;
  // The flag is set before Update so that the layout already sees the buffer as outdated.
  fLayout.SetBackBufferDirty(true);
  Update();
}

void TLuView::SetBackgroundOuter(TColor c)
{
  fBackgroundOuter = c;
  fLayout.SetBackBufferDirty(true);
  Update();
}

void TLuView::SetBackgroundStyle(TLuBackgroundStyle s)
{
  fBackgroundStyle = s;
  fLayout.SetBackBufferDirty(true);
  Update();
}

void TLuView::SetBorderStyle(TLuBorderStyle v)
{
  fLayout.SetBorderStyle(v);
  // The bars sit inside the border, so their geometry has to follow a change in its width.
  SyncScrollBars();
}

void TLuView::SetCtl3D(bool v)
{
  fLayout.SetCtl3D(v);
  SyncScrollBars();
}

void TLuView::SetCursor(int id)
{
  fCursor = id;
  QWidget::setCursor(LuCursor(id));
}

void TLuView::SyncControlSize()
{
  // Called from several paths, including the layout's own content callback, so the layout is told
  // only about a real change.
  if (fLayout.ControlWidth() != width() || fLayout.ControlHeight() != height())
    fLayout.SetControlSize(width(), height());
}

void TLuView::SyncScrollBars()
{
  const TLuScrollBarState& h = fLayout.HorzScrollBar();
  const TLuScrollBarState& v = fLayout.VertScrollBar();
  const int e = fLayout.BorderWidth();
  const int extent = fLayout.ScrollBarExtent();
  // setRange and setValue can emit valueChanged; the flag stays up until both bars are done.
  fSyncingBars = true;
  fHBar->setVisible(h.Visible);
  fVBar->setVisible(v.Visible);
  if (h.Visible) {
    fHBar->setGeometry(e, height() - e - extent, fLayout.ClientWidth(), extent);
    // Qt's maximum is the highest position of the slider's start, so the page is subtracted. The
    // range is set before the value because setValue clamps to the current range.
    fHBar->setRange(0, LuScrollBarRange - h.Page);
    fHBar->setPageStep(h.Page);
    // A page below 20 would divide to 0 and make the arrows dead, hence the minimum of 1.
    fHBar->setSingleStep(std::max(1, h.Page / 20));
    fHBar->setValue(h.Position);
  }
  if (v.Visible) {
    fVBar->setGeometry(width() - e - extent, e, extent, fLayout.ClientHeight());
    fVBar->setRange(0, LuScrollBarRange - v.Page);
    fVBar->setPageStep(v.Page);
    fVBar->setSingleStep(std::max(1, v.Page / 20));
    fVBar->setValue(v.Position);
  }
  fSyncingBars = false;
}

void TLuView::PaintBorder(QPainter& painter)
{
  const int e = fLayout.BorderWidth();
  if (e == 0) return;
  const QPalette& pal = palette();
  const QRect r = rect();
  if (e == 1) {
    painter.setPen(pal.color(QPalette::WindowText));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws an outline one pixel wider and higher than the rectangle, so it is
    // shrunk to stay inside the widget.
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    return;
  }
  // Sunken edge: dark outside top-left, light outside bottom-right, then the inner pair.
  const QColor outerTL = pal.color(QPalette::Mid), outerBR = pal.color(QPalette::Light);
  const QColor innerTL = pal.color(QPalette::Shadow), innerBR = pal.color(QPalette::Button);
  auto frame = [&](const QRect& fr, const QColor& tl, const QColor& br) {
    painter.setPen(tl);
    painter.drawLine(fr.topLeft(), fr.topRight());
    painter.drawLine(fr.topLeft(), fr.bottomLeft());
    // Drawn second, so the shared top-right and bottom-left corner pixels take this colour.
    painter.setPen(br);
    painter.drawLine(fr.bottomLeft(), fr.bottomRight());
    painter.drawLine(fr.topRight(), fr.bottomRight());
  };
  frame(r, outerTL, outerBR);
  frame(r.adjusted(1, 1, -1, -1), innerTL, innerBR);
}

void TLuView::paintEvent(QPaintEvent* event)
{
  QPainter painter(this);
  PaintBorder(painter);
  // The corner between two scroll bars.
  if (fLayout.HorzScrollBar().Visible && fLayout.VertScrollBar().Visible) {
    const int e = fLayout.BorderWidth(), extent = fLayout.ScrollBarExtent();
    painter.fillRect(QRect(width() - e - extent, height() - e - extent, extent, extent),
                     palette().color(QPalette::Button));
  }
  const QRect client = ClientRect();
  QRect area = fLayout.FullRepaint() ? client : (event->rect() & client);
  // An event that touched only the border or the bars has no overlap with the client area; the
  // whole client is then painted.
  if (area.isEmpty()) area = client;
  fLayout.SetFullRepaint(false);
  if (client.isEmpty()) return;
  painter.save();
  painter.setClipRect(client);
  painter.translate(client.topLeft());
  // The painter's origin is now the client corner, so the area is shifted to match and PaintClient
  // works without knowing the border.
  PaintClient(painter, area.translated(-client.topLeft()));
  painter.restore();
  // The painter is restored by now, and the handler and outline pass follow the client pixels that
  // they may build on.
  if (OnPaint) OnPaint(this);
  fLayout.OutlinePass();
}

void TLuView::PaintClient(QPainter& painter, const QRect& area)
{
  painter.fillRect(area, LuToQColor(fBackground, palette()));
}

void TLuView::resizeEvent(QResizeEvent* event)
{
  QWidget::resizeEvent(event);
  Update();
  // Bar positions depend on the widget's size, so they are placed again even if the layout reports
  // no scroll bar change.
  SyncScrollBars();
}

void TLuView::showEvent(QShowEvent* event)
{
  QWidget::showEvent(event);
  // Must precede Update, because without a window the layout only fits the content.
  fLayout.SetHasWindow(true);
  Update();
}

void TLuView::changeEvent(QEvent* event)
{
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    if (event->type() == QEvent::StyleChange)
      fLayout.SetScrollBarExtent(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
    // System colours are resolved through the palette while drawing, so a buffer drawn with the
    // old one is outdated.
    fLayout.SetBackBufferDirty(true);
    Update();
  }
}

void TLuView::wheelEvent(QWheelEvent* event)
{
  const QPoint d = event->angleDelta();
  const Qt::KeyboardModifiers mods = event->modifiers();
  const QPoint at = ToClient(event->position());
  fLayout.WheelTurned(d.x(), d.y(), mods.testFlag(Qt::ControlModifier), mods.testFlag(Qt::AltModifier), at.x(), at.y());
  // Accepting the event stops Qt from passing it on to a parent, which might scroll as well.
  event->accept();
}

void TLuView::mousePressEvent(QMouseEvent* event)
{
  // The layout is told first; the base class then ignores the event, which lets Qt offer it to the
  // parent widget.
  fLayout.MousePressed();
  QWidget::mousePressEvent(event);
}

void TLuView::mouseReleaseEvent(QMouseEvent* event)
{
  fLayout.MouseReleased();
  QWidget::mouseReleaseEvent(event);
}

void TLuView::TimerTick() { fLayout.OutlinePass(); }

}  // namespace lumora
