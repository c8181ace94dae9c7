/*
 * Works out where a zoomed image and its layers lie in a client area and converts between client
 * and bitmap coordinates, reaching the widget through callbacks. Update is the main pass: it
 * fetches the content, fits the zoom if that applies, limits the scroll positions, sets the bars
 * and ends in Layout, which fills the state of the two axes, fX and fY. The coordinate methods
 * read that state, so their results are those of the last Layout. SetZoom, SetScroll and the wheel
 * change zoom or scroll and then lay out again. Zooms are percentages, and scroll positions are in
 * zoomed pixels.
 */
#include "view/LuViewLayout.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace lumora {

namespace {

// Hard ceiling for any zoom, whatever the content.
constexpr double kMaxZoomPercent = 1e7;

// Converting a double outside the int range is undefined in C++, so large values stop at the int
// limits and NaN becomes 0.
int ClampToInt(double v)
{
  if (!(v == v)) return 0;  // NaN
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

int TruncInt(double v) { return ClampToInt(std::trunc(v)); }
// nearbyint follows the current rounding mode, by default half to even: 2.5 gives 2 and 3.5 gives
// 4.
int RoundInt(double v) { return ClampToInt(std::nearbyint(v)); }

bool ValidZoom(double z) { return std::isfinite(z) && z > 0; }

// Keeps the scroll-bar notification honest: only a real change is reported.
bool SetBar(TLuScrollBarState& bar, const TLuScrollBarState& value)
{
  if (bar == value) return false;
  bar = value;
  return true;
}

}  // namespace

TLuViewLayout::TLuViewLayout() = default;

// ---------------------------------------------------------------- environment and settings

void TLuViewLayout::SetControlSize(int width, int height)
{
  // Only the client size follows at once; scroll range, bars and tables wait for the next Update.
  fControlW = std::max(0, width);
  fControlH = std::max(0, height);
  UpdateClientSize();
}

void TLuViewLayout::SetScrollBarExtent(int extent)
{
  fBarExtent = std::max(0, extent);
  UpdateClientSize();
}

int TLuViewLayout::BorderWidth() const
{
  if (fBorderStyle == bsNone) return 0;
  return fCtl3D ? 2 : 1;
}

// Setting the flag, even to its present value, lifts a fit suspended by SetZoom. With
// ludoDisableAutoFitWhenZoom, turning it off brings a zoom below 100 back to 100; without that
// option the flag is read at the next Update.
void TLuViewLayout::SetAutoShrink(bool value)
{
  fAutoShrink = value;
  fFitSuspended = false;
  if (fDisplayOptions & ludoDisableAutoFitWhenZoom) {
    if (value) {
      Update();
    } else if (fZoomX < 100 || fZoomY < 100) {
      ApplyZoom(100);
      Update();
    }
  }
}

// The mirror of SetAutoShrink: turning it off resets a zoom above 100.
void TLuViewLayout::SetAutoStretch(bool value)
{
  fAutoStretch = value;
  fFitSuspended = false;
  if (fDisplayOptions & ludoDisableAutoFitWhenZoom) {
    if (value) {
      Update();
    } else if (fZoomX > 100 || fZoomY > 100) {
      ApplyZoom(100);
      Update();
    }
  }
}

void TLuViewLayout::SetCenter(bool value) { SetCenterAxes(value, value); }

void TLuViewLayout::SetCenterAxes(bool horizontal, bool vertical)
{
  fCenterX = horizontal;
  fCenterY = vertical;
  Update();
}

void TLuViewLayout::SetOuterMargin(int value)
{
  fMargin = std::clamp(value, 0, LuMaxOuterMargin);
  Update();
}

void TLuViewLayout::SetScrollBars(TLuScrollStyle value)
{
  fScrollBars = value;
  Update();
}

void TLuViewLayout::SetBorderStyle(TLuBorderStyle value)
{
  fBorderStyle = value;
  // Done here as well as in Update, so that the client size is right even while updates are
  // locked.
  UpdateClientSize();
  Update();
}

void TLuViewLayout::SetCtl3D(bool value)
{
  fCtl3D = value;
  UpdateClientSize();
  Update();
}

void TLuViewLayout::SetDisplayOptions(TLuDisplayOptions value)
{
  fDisplayOptions = value;
  Update();
}

// ---------------------------------------------------------------- filters

void TLuViewLayout::SetZoomFilter(TResampleFilter value)
{
  fZoomFilter = value;
  // The active filter is replaced too, so a new choice takes effect even while a mouse button
  // holds filtering off.
  fActiveFilter = value;
  Update();
}

TResampleFilter TLuViewLayout::LayerFilter(bool drawnAtOwnSize, bool layerHasFilter, TResampleFilter layerFilter) const
{
  // The order decides: a running countdown beats everything, then an unscaled layer at exactly 100
  // % needs no filter, then the layer's own filter wins over the view's.
  if (fFilterCountdown > 0) return rfNone;
  if (drawnAtOwnSize && fZoomX == 100 && fZoomY == 100) return rfNone;
  if (layerHasFilter) return layerFilter;
  return fActiveFilter;
}

void TLuViewLayout::MousePressed()
{
  fMouseDown = true;
  // Painting goes unfiltered while the button is down; MouseReleased restores the chosen filter
  // and updates only if it differs.
  if (fDelayZoomFilter) fActiveFilter = rfNone;
}

void TLuViewLayout::MouseReleased()
{
  fMouseDown = false;
  if (fActiveFilter != fZoomFilter) {
    fActiveFilter = fZoomFilter;
    Update();
  }
}

void TLuViewLayout::OutlinePass()
{
  // At zero the first test stops the decrement, so the counter cannot go negative. The pass that
  // brings it to zero triggers the filtered repaint.
  if (fFilterCountdown > 0 && --fFilterCountdown == 0) Update();
}

void TLuViewLayout::StartFilterCountdown()
{
  // Each zoom or scroll starts again at four outline passes, so the filter stays off until
  // movement has paused.
  if (fDelayZoomFilter && fZoomFilter != rfNone) fFilterCountdown = 4;
}

// ---------------------------------------------------------------- zoom

double TLuViewLayout::LimitZoom(double value, int contentSize) const
{
  // Keeps contentSize * zoom / 100 within LuMaxZoomedExtent, which bounds the tables built later.
  // Empty content meets only the fixed ceiling.
  double z = std::min(value, kMaxZoomPercent);
  if (contentSize > 0) z = std::min(z, LuMaxZoomedExtent * 100.0 / contentSize);
  return z;
}

void TLuViewLayout::CenterKeepingZoom(TLuViewAxis& a, double oldZoom, double newZoom) const
{
  // Finds the bitmap position in the middle of the available area from the last layout, then the
  // scroll that puts it there at the new zoom. With Avail 400, ContentScroll 100 and no margin,
  // start or lead, going from 100 to 200 % gives position 300 and scroll 600 - 200 = 400. The
  // result is not yet limited.
  const int half = a.Avail / 2;
  const double cx =
      std::nearbyint((static_cast<double>(half) + a.ContentScroll + fMargin - a.ImageStart) * 100.0 / oldZoom);
  // The address tells which axis this is, so callers must pass fX or fY itself and not a copy.
  // Lead is added because Scroll counts from the left edge of the layers' bounding box, not of the
  // content.
  const int lead = ReachOf(&a == &fX, newZoom).Lead;
  a.Scroll = TruncInt(cx * newZoom / 100.0 - half + lead);
}

void TLuViewLayout::ApplyZoom(double horz, double vert)
{
  // Later code divides by the zoom, so zero, negative and non-finite values are replaced by 100.
  double hz = ValidZoom(horz) ? horz : 100;
  double vz = ValidZoom(vert) ? vert : 100;
  // One bound for both axes (from the larger side) keeps the aspect ratio.
  const int extent = std::max(fContent.Width, fContent.Height);
  hz = LimitZoom(hz, extent);
  vz = LimitZoom(vz, extent);
  fX.Avail = AvailWidth();
  fY.Avail = AvailHeight();
  // Must run while fZoomX and fZoomY still hold the zooms of the last layout. The range is
  // computed afterwards, since it depends on the new ones.
  CenterKeepingZoom(fX, fZoomX, hz);
  CenterKeepingZoom(fY, fZoomY, vz);
  fZoomX = hz;
  fZoomY = vz;
  ComputeScrollRange();
  ClampScroll(fX);
  ClampScroll(fY);
}

void TLuViewLayout::SetZoom(double value)
{
  if (std::isnan(value)) return;
  // The upper limits are applied last and so win over MinZoom if they conflict.
  double z = std::max(value, MinZoom());
  if (fMaxZoom > 0) z = std::min(z, fMaxZoom);
  z = LimitZoom(z, std::max(fContent.Width, fContent.Height));
  // An unchanged zoom returns before the fit is touched, so it neither suspends the fit nor
  // notifies.
  if (z == fZoomX && z == fZoomY) return;
  // The fit has to be off before Update runs below, or RunFit would overwrite the new zoom. With
  // the option both flags are cleared; otherwise the fit is only suspended.
  if (fDisplayOptions & ludoDisableAutoFitWhenZoom) {
    fAutoShrink = false;
    fAutoStretch = false;
  } else {
    fFitSuspended = true;
  }
  ApplyZoom(z);
  StartFilterCountdown();
  Update();
  // Update returns early when locked or without a window; this call still brings the tables in
  // line with the new zoom.
  Layout();
  Invalidate();
  if (OnViewChange) OnViewChange(1);
}

bool TLuViewLayout::FitApplies() const
{
  return (fAutoShrink || fAutoStretch) && !fFitSuspended && fContent.FitWidth > 0 && fContent.FitHeight > 0;
}

double TLuViewLayout::ComputeFitZoom() const
{
  const int cw = fContent.FitWidth, ch = fContent.FitHeight;
  // Test size: the client area less the border (taken as half of what the client area lacks
  // of the control) and the margins.
  const int bw = (fControlW - fClientW) / 2, bh = (fControlH - fClientH) / 2;
  const int testW = fClientW - 2 * (bw + fMargin);
  const int testH = fClientH - 2 * (bh + fMargin);
  // Content of one pixel, or a client area with no room, is shown at 100 %.
  if (testW <= 0 || testH <= 0 || cw <= 1 || ch <= 1) return 100;

  const int e = BorderWidth();
  // The zoom comes from the control size and not the client size, so visible scroll bars do not
  // shrink the fit. A 500 x 400 control with a border of 2 and content of 1000 x 400 gives zw 49.6
  // and zh 99, hence 49.6.
  const double zw = (fControlW - 2.0 * (e + fMargin)) * 100.0 / cw;
  const double zh = (fControlH - 2.0 * (e + fMargin)) * 100.0 / ch;
  double z = std::min(zw, zh);
  // Moves from the zoom that shows everything towards the one that fills the area: a factor of 0.5
  // between 49.6 and 99 gives 74.3.
  if (fFillFactor > 0) z = std::max(z, z + (std::max(zw, zh) - z) * fFillFactor);

  bool widthLimits;
  if (fFitMode == 1) {
    widthLimits = true;
    z = zw;
  } else if (fFitMode == 2) {
    widthLimits = false;
    z = zh;
  } else {
    widthLimits = static_cast<double>(cw) / testW > static_cast<double>(ch) / testH;
  }
  // Larger content needs the shrink flag and smaller content the stretch flag; without the
  // matching flag the zoom is 100.
  const bool larger = widthLimits ? cw > testW : ch > testH;
  double result = larger ? (fAutoShrink ? z : 100) : (fAutoStretch ? z : 100);
  // Written as a negation so that NaN is caught too.
  if (!(result >= 0.01)) result = 0.01;
  return result;
}

void TLuViewLayout::RunFit()
{
  ApplyZoom(ComputeFitZoom());
  Layout();
  // A fit cancels a pending countdown, so its result is painted with the filter at once.
  fFilterCountdown = 0;
  if (OnViewChange) OnViewChange(0);
}

// ---------------------------------------------------------------- sizes and scrolling

void TLuViewLayout::UpdateClientSize()
{
  // The axes cross here: the vertical bar takes width and the horizontal bar takes height. This
  // has to be called again whenever a bar's visibility changes.
  const int e = BorderWidth();
  fClientW = std::max(0, fControlW - 2 * e - (fY.Bar.Visible ? fBarExtent : 0));
  fClientH = std::max(0, fControlH - 2 * e - (fX.Bar.Visible ? fBarExtent : 0));
}

int TLuViewLayout::AvailWidth() const
{
  // Without a window there is no client area to measure, so a nominal 50 pixels or, with the
  // option, the whole control size is used.
  if (!fHasWindow) return (fDisplayOptions & ludoPaintWhenOffScreen) ? fControlW : 50;
  return std::max(0, fClientW - 2 * fMargin);
}

int TLuViewLayout::AvailHeight() const
{
  if (!fHasWindow) return (fDisplayOptions & ludoPaintWhenOffScreen) ? fControlH : 50;
  return std::max(0, fClientH - 2 * fMargin);
}

TLuViewLayout::TReach TLuViewLayout::ReachOf(bool horizontal, double zoom) const
{
  // Converts the box around content and layers to zoomed pixels. Content 0 to 100 with a reach of
  // -20 to 150 at 200 % gives Lead 40, a tail of 100 and Extent 340. The sums use 64 bits so that
  // extreme positions cannot overflow.
  const int64_t start = horizontal ? fContent.Left : fContent.Top;
  const int64_t size = horizontal ? fContent.Width : fContent.Height;
  int64_t lo = horizontal ? fContent.ReachLeft : fContent.ReachTop;
  int64_t hi = horizontal ? fContent.ReachRight : fContent.ReachBottom;
  // An empty reach or empty content falls back to the content's own bounds.
  if (hi <= lo || size <= 0) {
    lo = start;
    hi = start + size;
  }
  // The box is widened to include the content, which keeps lead and tail from going negative.
  lo = std::min(lo, start);
  hi = std::max(hi, start + size);
  const double f = zoom / 100.0;
  TReach r;
  r.Lead = static_cast<int>(std::clamp<double>(std::trunc(static_cast<double>(start - lo) * f), 0, LuMaxZoomedExtent));
  const int zoomed = std::max(0, RoundInt(static_cast<double>(size) * f));
  const double tail = std::trunc(static_cast<double>(hi - start - size) * f);
  r.Extent = static_cast<int>(std::clamp<double>(r.Lead + zoomed + tail, 0, 2.0 * LuMaxZoomedExtent));
  return r;
}

void TLuViewLayout::ComputeScrollRange()
{
  const int availW = AvailWidth(), availH = AvailHeight();
  int64_t a = static_cast<int64_t>(std::trunc(fContent.Width * fZoomX / 100.0));
  int64_t b = static_cast<int64_t>(std::trunc(fContent.Height * fZoomY / 100.0));
  // When the image overflows both ways, one more bitmap pixel can be scrolled into view so the
  // partly shown last column and row become reachable.
  if (fScrollBars != ssNone && a > availW + 10 && b > availH + 10) {
    a = static_cast<int64_t>(std::trunc((fContent.Width + 1) * fZoomX / 100.0));
    b = static_cast<int64_t>(std::trunc((fContent.Height + 1) * fZoomY / 100.0));
  }
  // Layers lying outside the content widen the range to their bounding box.
  const TReach rx = ReachOf(true, fZoomX), ry = ReachOf(false, fZoomY);
  // Subtracts the content's size with the same rounding ReachOf uses, leaving just lead and tail:
  // 340 - 200 adds 140 in the example there.
  a += rx.Extent - std::max(0, RoundInt(fContent.Width * fZoomX / 100.0));
  b += ry.Extent - std::max(0, RoundInt(fContent.Height * fZoomY / 100.0));
  // Whatever does not fit the available area stays reachable by scrolling, including the part
  // a scroll bar of the other axis covers.
  fX.MinScroll = 0;
  fY.MinScroll = 0;
  // What exceeds the available area: 340 zoomed pixels in 300 leave 40 to scroll, and an image
  // that fits leaves 0.
  fX.MaxScroll = static_cast<int>(std::clamp<int64_t>(a - availW, 0, INT_MAX));
  fY.MaxScroll = static_cast<int>(std::clamp<int64_t>(b - availH, 0, INT_MAX));
}

void TLuViewLayout::ClampScroll(TLuViewAxis& a) const
{
  a.Scroll = std::clamp(a.Scroll, a.MinScroll, std::max(a.MinScroll, a.MaxScroll));
}

bool TLuViewLayout::UpdateScrollBars()
{
  const int oldW = fClientW, oldH = fClientH;
  const bool allowH = fScrollBars == ssHorizontal || fScrollBars == ssBoth;
  const bool allowV = fScrollBars == ssVertical || fScrollBars == ssBoth;
  // Scale is the number of zoomed pixels per bar unit. With Avail 400 and MaxScroll 600 the bar
  // stands for 1000 pixels, so the page takes 40 % of LuScrollBarRange. Position is held so that
  // the page ends inside the range.
  auto stateFor = [](const TLuViewAxis& a, bool allowed) {
    TLuScrollBarState s;
    if (!allowed || a.MaxScroll < 1) return s;
    s.Visible = true;
    s.Scale = (static_cast<double>(a.Avail) + a.MaxScroll) / LuScrollBarRange;
    s.Page = std::clamp(RoundInt(a.Avail / s.Scale), 1, LuScrollBarRange);
    s.Position = std::clamp(RoundInt(a.Scroll / s.Scale), 0, LuScrollBarRange - s.Page);
    return s;
  };
  fX.Avail = AvailWidth();
  fY.Avail = AvailHeight();
  bool changed = SetBar(fX.Bar, stateFor(fX, allowH));
  // SetBar stands before the || so that the vertical bar is stored even when the horizontal one
  // has already changed.
  changed = SetBar(fY.Bar, stateFor(fY, allowV)) || changed;
  UpdateClientSize();
  if (changed && OnScrollBarsChanged) OnScrollBarsChanged();
  // True tells Update that a bar has changed the client area and the layout must be redone.
  return fClientW != oldW || fClientH != oldH;
}

void TLuViewLayout::SetScroll(int x, int y)
{
  // The stored range may be out of date, so it is renewed before the requested position is limited
  // to it. Layout comes before the callbacks so that handlers convert coordinates with the new
  // scroll.
  ComputeScrollRange();
  fX.Scroll = x;
  fY.Scroll = y;
  ClampScroll(fX);
  ClampScroll(fY);
  Layout();
  fDirty = true;
  Invalidate();
  if (OnScrolled) OnScrolled();
  UpdateScrollBars();
  StartFilterCountdown();
  if (OnViewChange) OnViewChange(0);
}

void TLuViewLayout::ScrollBarMoved(bool horizontal, int position)
{
  const TLuScrollBarState& bar = horizontal ? fX.Bar : fY.Bar;
  if (!bar.Visible) return;
  // Turns bar units back into zoomed pixels, the reverse of the division in UpdateScrollBars;
  // SetScroll limits the result.
  const int v = RoundInt(position * bar.Scale);
  if (horizontal)
    SetScroll(v, fY.Scroll);
  else
    SetScroll(fX.Scroll, v);
}

// ---------------------------------------------------------------- layout and tables

void TLuViewLayout::BuildTables(TLuViewAxis& a, int contentSize, double zoom)
{
  // Scroll is not part of the key, so scrolling reuses the tables. Zoomed must be set before the
  // call.
  if (a.TableZoom == zoom && a.TableSize == contentSize && a.TableZoomed == a.Zoomed) return;
  a.TableZoom = zoom;
  a.TableSize = contentSize;
  a.TableZoomed = a.Zoomed;
  a.ClientToBitmap.clear();
  a.BitmapToClient.clear();
  // Empty content leaves both tables empty, which is why lookups check the size first.
  if (contentSize <= 0 || a.Zoomed <= 0) return;
  const double f = zoom / 100.0, inv = 100.0 / zoom;
  const int last = contentSize - 1;
  if (zoom > 100) {
    // Each bitmap column maps to the first zoomed column showing it.
    a.ClientToBitmap.assign(static_cast<size_t>(a.Zoomed) + 1, 0);
    a.BitmapToClient.assign(static_cast<size_t>(TruncInt(a.Zoomed * inv)) + 1, 0);
    // Counting down lets the lowest zoomed column be written last and win. Three columns at 200 %
    // give ClientToBitmap 0 0 1 1 2 2 2 and BitmapToClient 0 2 4 6.
    for (int c = a.Zoomed; c >= 0; --c) {
      const int b = TruncInt(c * inv);
      a.ClientToBitmap[c] = std::min(b, last);
      if (b < static_cast<int>(a.BitmapToClient.size())) a.BitmapToClient[b] = c;
    }
  } else {
    // Each zoomed column maps to the first bitmap column shown there.
    const int bmax = TruncInt((a.Zoomed + 1.0) * inv);
    a.BitmapToClient.assign(static_cast<size_t>(bmax) + 1, 0);
    a.ClientToBitmap.assign(static_cast<size_t>(TruncInt(bmax * f)) + 1, 0);
    // Again the lowest index wins. Four columns at 50 % give ClientToBitmap 0 2 3 3, where the
    // last entries are held at the final column.
    for (int b = bmax; b >= 0; --b) {
      const int c = TruncInt(b * f);
      a.BitmapToClient[b] = c;
      if (c < static_cast<int>(a.ClientToBitmap.size())) a.ClientToBitmap[c] = std::min(b, last);
    }
  }
}

void TLuViewLayout::LayoutAxis(TLuViewAxis& a, int contentStart, int contentSize, double zoom, bool center) const
{
  // Avail and Scroll must already be set; the rest of the axis is derived from them here.
  a.Zoomed = std::max(0, RoundInt(contentSize * zoom / 100.0));
  a.Visible = std::min(a.Zoomed, a.Avail);
  // Where the content's first column lies from the margin: the layers' bounding box is centred
  // (or starts at the margin) and scrolled; a part of the content scrolled out to the left
  // becomes the content's own scroll.
  const TReach reach = ReachOf(&a == &fX, zoom);
  const int64_t offset =
      static_cast<int64_t>(center && reach.Extent < a.Avail ? (a.Avail - reach.Extent) / 2 : 0) + reach.Lead - a.Scroll;
  const int64_t shown = std::max<int64_t>(offset, 0);
  // A negative offset means the content begins left of the area: an offset of -150 gives
  // ContentScroll 150 and a shown position of 0.
  a.ContentScroll = static_cast<int>(std::clamp<int64_t>(-offset, 0, INT_MAX));
  a.ImageStart =
      static_cast<int>(std::clamp<int64_t>(shown + (center ? -int64_t(contentStart) : 0) + fMargin, INT_MIN, INT_MAX));
  BuildTables(a, contentSize, zoom);

  // Moves the scroll back to the start of the bitmap column under it, so that painting begins on a
  // whole pixel. At 400 % a scroll of 6 lies in column 1, which starts at 4.
  a.SnappedScroll = a.ContentScroll;
  if (a.ContentScroll < static_cast<int>(a.ClientToBitmap.size())) {
    const int b = a.ClientToBitmap[a.ContentScroll];
    if (b >= 0 && b < static_cast<int>(a.BitmapToClient.size())) a.SnappedScroll = a.BitmapToClient[b];
  }

  if (a.Zoomed <= 0 || contentSize <= 0) {
    a.SrcFirst = a.SrcCount = a.SrcScreen = 0;
    return;
  }
  const double perZoomed = static_cast<double>(contentSize) / a.Zoomed;
  // The first shown column is the one the table gives for the (snapped) scroll position; the
  // proportional estimate is only used past the table, where they would disagree by rounding.
  if (a.SnappedScroll >= 0 && a.SnappedScroll < static_cast<int>(a.ClientToBitmap.size()))
    a.SrcFirst = a.ClientToBitmap[a.SnappedScroll];
  else
    a.SrcFirst = std::clamp(RoundInt(a.SnappedScroll * perZoomed), 0, contentSize);
  a.SrcCount = RoundInt(a.Visible * perZoomed);
  // Rounding could ask for a column past the end; the sum is made in 64 bits and the count cut to
  // what is left.
  if (a.SrcFirst + static_cast<int64_t>(a.SrcCount) > contentSize) a.SrcCount = contentSize - a.SrcFirst;
  a.SrcCount = std::max(0, a.SrcCount);
  if (zoom > 100) {
    const double f = zoom / 100.0;
    a.SrcScreen = TruncInt(a.SrcCount * f);
    // Rounding can also leave the view short. At 400 % with 10 visible pixels the count 2.5 rounds
    // to 2, covering 8, so a third column is added and SrcScreen becomes 12.
    while (a.SrcScreen < a.Visible && a.SrcFirst + a.SrcCount < contentSize) {
      ++a.SrcCount;
      a.SrcScreen = TruncInt(a.SrcCount * f);
    }
  } else {
    a.SrcScreen = a.Visible;
  }
}

void TLuViewLayout::Layout()
{
  UpdateClientSize();
  const int extent = std::max(fContent.Width, fContent.Height);
  // The content may have grown since the zoom was set, so the limit is applied again before
  // anything is sized.
  fZoomX = LimitZoom(fZoomX, extent);
  fZoomY = LimitZoom(fZoomY, extent);
  fX.Avail = AvailWidth();
  fY.Avail = AvailHeight();
  LayoutAxis(fX, fContent.Left, fContent.Width, fZoomX, fCenterX);
  LayoutAxis(fY, fContent.Top, fContent.Height, fZoomY, fCenterY);
}

void TLuViewLayout::Invalidate()
{
  fDirty = true;
  if (OnInvalidate) OnInvalidate();
}

// ---------------------------------------------------------------- coordinates

int TLuViewLayout::ClientToBitmap(const TLuViewAxis& a, double zoom, int x)
{
  const int64_t d = static_cast<int64_t>(x) - a.ImageStart;
  // Inside the painted part the table answers, so the result agrees with what is drawn. Elsewhere
  // the formula goes on past the image, and results below 0 or beyond the last column are
  // possible.
  if (d >= 0 && d < a.SrcScreen) {
    const int64_t c = a.SnappedScroll + d;
    if (c >= 0 && c < static_cast<int64_t>(a.ClientToBitmap.size())) return a.ClientToBitmap[c];
  }
  // Rounded down rather than towards zero, so that a point left of the image never lands on
  // column 0 at zooms above 100 %.
  return ClampToInt(std::floor(d * (100.0 / zoom) + a.SrcFirst));
}

int TLuViewLayout::BitmapToClient(const TLuViewAxis& a, double zoom, int b)
{
  if (b >= a.SrcFirst && static_cast<int64_t>(b) < static_cast<int64_t>(a.SrcFirst) + a.SrcCount &&
      b < static_cast<int>(a.BitmapToClient.size()))
    return ClampToInt(static_cast<double>(a.BitmapToClient[b]) - a.SnappedScroll + a.ImageStart);
  // For columns not shown, the left edge is taken as a whole bitmap position. At 200 % with
  // ContentScroll 10 and ImageStart 0, column 20 gives (-5 + 20) * 2 = 30.
  const double start = std::nearbyint(-a.ContentScroll * (100.0 / zoom));
  return RoundInt((start + b) * (zoom / 100.0) + a.ImageStart);
}

int TLuViewLayout::ClientToBitmapX(int x, const TLuLayerGeometry& layer) const
{
  // The layer's offset is removed in screen pixels, then the image position is scaled to the
  // layer's bitmap. At 200 % with PosX 50, Width 100, BitmapWidth 200 and an unscrolled image at
  // 0, x 140 gives 40, then 20, then 40.
  const int off = TruncInt(fZoomX * layer.PosX / 100.0);
  const int b = ClientToBitmapX(ClampToInt(static_cast<double>(x) - off));
  // Without usable sizes there is no scale, so the position stays in image pixels.
  if (layer.BitmapWidth <= 0 || layer.Width <= 0) return b;
  return ClampToInt(std::floor(static_cast<double>(b) * layer.BitmapWidth / layer.Width));
}

int TLuViewLayout::ClientToBitmapY(int y, const TLuLayerGeometry& layer) const
{
  const int off = TruncInt(fZoomY * layer.PosY / 100.0);
  const int b = ClientToBitmapY(ClampToInt(static_cast<double>(y) - off));
  if (layer.BitmapHeight <= 0 || layer.Height <= 0) return b;
  return ClampToInt(std::floor(static_cast<double>(b) * layer.BitmapHeight / layer.Height));
}

int TLuViewLayout::BitmapToClientX(int x, const TLuLayerGeometry& layer) const
{
  // Runs the steps of ClientToBitmapX backwards, with the scale first and the offset last.
  const int off = TruncInt(fZoomX * layer.PosX / 100.0);
  int b = x;
  if (layer.BitmapWidth > 0 && layer.Width > 0) b = TruncInt(static_cast<double>(x) * layer.Width / layer.BitmapWidth);
  return ClampToInt(static_cast<double>(BitmapToClientX(b)) + off);
}

int TLuViewLayout::BitmapToClientY(int y, const TLuLayerGeometry& layer) const
{
  const int off = TruncInt(fZoomY * layer.PosY / 100.0);
  int b = y;
  if (layer.BitmapHeight > 0 && layer.Height > 0)
    b = TruncInt(static_cast<double>(y) * layer.Height / layer.BitmapHeight);
  return ClampToInt(static_cast<double>(BitmapToClientY(b)) + off);
}

TLuClientRect TLuViewLayout::LayerClientRect(double posX, double posY, int width, int height) const
{
  TLuClientRect r;
  // Uses the snapped scroll, as the image does, so that layers stay aligned with it. The rectangle
  // is not cut to the client area.
  r.X = ClampToInt(static_cast<double>(fX.ImageStart) - fX.SnappedScroll + std::trunc(fZoomX * posX / 100.0));
  r.Y = ClampToInt(static_cast<double>(fY.ImageStart) - fY.SnappedScroll + std::trunc(fZoomY * posY / 100.0));
  // A layer with a size covers at least one screen pixel each way, so that no zoom hides it.
  r.Width = width > 0 ? std::max(1, RoundInt(width * fZoomX / 100.0)) : 0;
  r.Height = height > 0 ? std::max(1, RoundInt(height * fZoomY / 100.0)) : 0;
  return r;
}

TLuClientRect TLuViewLayout::ImageClientRect() const
{
  // Covers the visible part, not the whole zoomed image.
  return TLuClientRect{fX.ImageStart, fY.ImageStart, fX.Visible, fY.Visible};
}

// ---------------------------------------------------------------- the wheel

void TLuViewLayout::WheelTurned(int angleX, int angleY, bool ctrl, bool alt, int mouseX, int mouseY)
{
  constexpr int kNotch = 120;
  // The horizontal angle counts only when there is no vertical one.
  const int delta = angleY != 0 ? angleY : angleX;
  // Held within one notch before adding, so that no run of turns can overflow.
  fWheelRemainder += std::clamp(delta, -kNotch * 1024, kNotch * 1024);
  // Fine-grained wheels send parts of a notch: three turns of 40 make one step. The rest keeps its
  // sign, so turning back cancels it.
  while (std::abs(fWheelRemainder) >= kNotch) {
    const bool away = fWheelRemainder > 0;
    fWheelRemainder += away ? -kNotch : kNotch;
    MouseWheel(away, ctrl, alt, mouseX, mouseY);
  }
}

void TLuViewLayout::MouseWheel(bool away, bool ctrl, bool alt, int mouseX, int mouseY)
{
  // Ctrl selects the alternative settings only if they name an action.
  const TLuMouseWheelParams& p =
      (ctrl && MouseWheelParamsAlt.Action != lumwNone) ? MouseWheelParamsAlt : MouseWheelParams;
  int dir = away ? -1 : 1;
  if (p.InvertDirection) dir = -dir;

  if (p.Action == lumwZoom) {
    const double z = fZoomX;
    // A percentage step is at least one point, so that small zooms still move. At 200 % a value of
    // 10 steps by 20.
    const double step = p.Variation == lumwPercentage
                            ? std::max<double>(static_cast<double>(LuRound(z * p.Value / 100.0)), 1.0)
                            : static_cast<double>(p.Value);
    double nz = z + dir * step;
    // Limited before the handlers, so they see a zoom that can be reached, and at a limit neither
    // is called. SetZoom limits whatever the handler changed.
    if (fMaxZoom > 0) nz = std::min(nz, fMaxZoom);
    nz = std::max(nz, MinZoom());
    if (nz > z) {
      if (OnZoomIn) OnZoomIn(nz);
    } else if (nz < z) {
      if (OnZoomOut) OnZoomOut(nz);
    }
    if (p.ZoomPosition == lumwCenter) {
      SetZoom(nz);
      return;
    }
    // Keep the bitmap point under the mouse where it is.
    const double bx = (static_cast<double>(mouseX) - fX.ImageStart + fX.SnappedScroll) * 100.0 / fZoomX;
    const double by = (static_cast<double>(mouseY) - fY.ImageStart + fY.SnappedScroll) * 100.0 / fZoomY;
    // The mouse's bitmap position is taken above, because SetZoom replaces the zoom, the start and
    // the snapped scroll it is computed from.
    const double before = fZoomX;
    SetZoom(nz);
    if (fZoomX == before) return;
    // ImageStart is the new one here. From 100 to 200 % with the mouse at 50 and the image at 0,
    // the point 50 moves to 100, so a scroll of 50 brings it back under the mouse.
    SetScroll(RoundInt(bx * fZoomX / 100.0 - (mouseX - fX.ImageStart) + ReachOf(true, fZoomX).Lead),
              RoundInt(by * fZoomY / 100.0 - (mouseY - fY.ImageStart) + ReachOf(false, fZoomY).Lead));
  } else if (p.Action == lumwVScroll) {
    ComputeScrollRange();
    // The wheel moves sideways with Alt, or when only the width overflows.
    const bool horizontal = alt || (fY.MaxScroll <= 0 && fX.MaxScroll > 0);
    if (horizontal) {
      const int amount = std::max(1, TruncInt(AvailWidth() * p.Value / 100.0));
      SetScroll(ClampToInt(static_cast<double>(fX.Scroll) + dir * amount), fY.Scroll);
    } else {
      const int amount = std::max(1, TruncInt(AvailHeight() * p.Value / 100.0));
      SetScroll(fX.Scroll, ClampToInt(static_cast<double>(fY.Scroll) + dir * amount));
    }
  }
}

// ---------------------------------------------------------------- Update

void TLuViewLayout::Update()
{
  // Locked, being destroyed, or re-entered from its own handlers more than a few levels deep.
  if (fUpdateLock > 0 || fDestroying || fUpdateNesting > 4) return;
  ++fUpdateNesting;
  // Lowers the nesting count on every way out, including the early returns below.
  struct Guard {
    int& n;
    ~Guard() { --n; }
  } guard{fUpdateNesting};

  if (ContentProvider) fContent = ContentProvider();
  fContent.Width = std::max(0, fContent.Width);
  fContent.Height = std::max(0, fContent.Height);
  UpdateClientSize();

  // The fit changes the zoom, so it must precede the scroll range.
  if (FitApplies()) RunFit();

  if (OnSyncBitmapSize) OnSyncBitmapSize();

  if (!fHasWindow) return;

  ComputeScrollRange();
  // Kept so that a scroll position is reported only when limiting moved it.
  const int oldX = fX.Scroll, oldY = fY.Scroll;
  ClampScroll(fX);
  ClampScroll(fY);
  if ((fX.Scroll != oldX || fY.Scroll != oldY) && OnViewChange) OnViewChange(0);

  // The bars are updated before the flag is tested, so the second pass sets them too. The flag
  // allows one repeat, because a bar can take the room that made it unnecessary and would
  // otherwise toggle without end. The inner pass does the layout and repaint, hence the return.
  if (UpdateScrollBars() && !fRerunning) {
    // A bar appeared or vanished and the client area changed: lay out once more for it.
    fRerunning = true;
    Update();
    fRerunning = false;
    return;
  }
  Layout();
  fFullRepaint = true;
  Invalidate();
}

}  // namespace lumora
