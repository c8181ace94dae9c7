// TLuViewLayout: everything an image view computes about where its content lies, without a
// window. It holds the zoom and the automatic fit, the scroll position and range, the centring
// and margins, the client/bitmap coordinate tables, the scroll-bar scale, the mouse-wheel rule,
// the choice of resampling filter and the Update sequence that ties them together.
//
// The widget feeds it the control size, the border and scroll-bar extents, the content size (by
// a provider callback), input events and timer ticks; it reads back the client size, the image
// position, the scroll-bar settings and the coordinate conversions. No toolkit header here.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/LuCommon.h"
#include "image/LuBitmap.h"

namespace lumora {

enum TLuScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TLuBorderStyle : uint8_t { bsNone, bsSingle };

// Display options (bit set).
using TLuDisplayOptions = uint32_t;
constexpr TLuDisplayOptions ludoMaintainAROnZoomSelect = 1u << 0;
constexpr TLuDisplayOptions ludoDisableAutoFitWhenZoom = 1u << 1;
constexpr TLuDisplayOptions ludoPaintWhenOffScreen = 1u << 2;

enum TLuMouseWheelAction : uint8_t { lumwNone, lumwZoom, lumwVScroll };
enum TLuMouseWheelVariation : uint8_t { lumwPercentage, lumwAbsolute };
enum TLuMouseWheelZoomPosition : uint8_t { lumwCenter, lumwMousePosition };

struct TLuMouseWheelParams {
  TLuMouseWheelAction Action = lumwZoom;
  TLuMouseWheelVariation Variation = lumwPercentage;
  int Value = 8;
  TLuMouseWheelZoomPosition ZoomPosition = lumwCenter;
  bool InvertDirection = false;
  bool operator==(const TLuMouseWheelParams&) const = default;
};

// What the view lays out, recomputed at every Update.
struct TLuViewContent {
  // ContentRect in bitmap pixels: normally the background layer's rectangle at the origin.
  int Left = 0, Top = 0, Width = 0, Height = 0;
  // ContentWidth / ContentHeight: rounded bounding box of all layers, used by the fit.
  int FitWidth = 0, FitHeight = 0;
  // Bounding box of all layers in bitmap pixels (left, top, right, bottom, right and bottom
  // excluded). Scrolling and centring cover it, so that a layer dragged off the content can
  // still be reached; an empty box (the default) means the content rectangle alone.
  int ReachLeft = 0, ReachTop = 0, ReachRight = 0, ReachBottom = 0;
  bool operator==(const TLuViewContent&) const = default;
};

// A layer's geometry for the layer-relative conversions: its position and displayed size in
// background pixels and the size of its bitmap.
struct TLuLayerGeometry {
  double PosX = 0, PosY = 0;
  int Width = 1, Height = 1;
  int BitmapWidth = 0, BitmapHeight = 0;
};

// A rectangle in client pixels (x, y, width, height).
struct TLuClientRect {
  int X = 0, Y = 0, Width = 0, Height = 0;
};

// Settings of one scroll bar as the widget shows it: range 0..LuScrollBarRange with a page.
constexpr int LuScrollBarRange = 65535;
struct TLuScrollBarState {
  bool Visible = false;
  int Position = 0;
  int Page = 0;
  double Scale = 0;  // zoomed pixels per scroll-bar unit
  bool operator==(const TLuScrollBarState&) const = default;
};

// Layout of one axis; columns for the horizontal axis, rows for the vertical one.
struct TLuViewAxis {
  int Scroll = 0;  // ScrollX / ScrollY, zoomed pixels
  int MinScroll = 0, MaxScroll = 0;
  int Zoomed = 0;                   // ZoomedWidth / ZoomedHeight
  int Avail = 0;                    // AvailWidth / AvailHeight
  int Visible = 0;                  // VisibleWidth / VisibleHeight
  int ImageStart = 0;               // ImageLeft / ImageTop
  int ContentScroll = 0;            // how far the content itself is scrolled (Scroll less the zoomed
                                    // part of the layers' bounding box before the content)
  int SnappedScroll = 0;            // Scroll moved back to the first zoomed column of its bitmap column
  int SrcFirst = 0;                 // visible source rectangle: first bitmap column,
  int SrcCount = 0;                 //   number of bitmap columns,
  int SrcScreen = 0;                //   and their on-screen width
  std::vector<int> ClientToBitmap;  // zoomed column -> bitmap column
  std::vector<int> BitmapToClient;  // bitmap column -> first zoomed column showing it
  double TableZoom = -1;            // zoom and sizes the tables were built for
  int TableSize = -1, TableZoomed = -1;
  TLuScrollBarState Bar;
};

// The largest zoomed extent (pixels per axis) the view lays out; the zoom is held below it so
// the coordinate tables stay bounded whatever zoom is asked for.
constexpr int LuMaxZoomedExtent = 1 << 21;
// The outer margin is held below a size no screen reaches, so sums of margins stay in range.
constexpr int LuMaxOuterMargin = 1 << 16;

class TLuViewLayout {
public:
  TLuViewLayout();

  // ---- environment fed by the widget
  // Full control size (including border and scroll bars).
  void SetControlSize(int width, int height);
  int ControlWidth() const { return fControlW; }
  int ControlHeight() const { return fControlH; }
  // Thickness of a scroll bar when shown.
  void SetScrollBarExtent(int extent);
  int ScrollBarExtent() const { return fBarExtent; }
  // Whether the window exists; before that Update only fits and AvailWidth reads 50 (or the
  // control size with ludoPaintWhenOffScreen).
  void SetHasWindow(bool value) { fHasWindow = value; }
  bool HasWindow() const { return fHasWindow; }

  // ---- display settings
  bool AutoShrink() const { return fAutoShrink; }
  void SetAutoShrink(bool value);
  bool AutoStretch() const { return fAutoStretch; }
  void SetAutoStretch(bool value);
  // True only when both axes are centred.
  bool Center() const { return fCenterX && fCenterY; }
  void SetCenter(bool value);
  void SetCenterAxes(bool horizontal, bool vertical);
  int OuterMargin() const { return fMargin; }
  void SetOuterMargin(int value);
  TLuScrollStyle ScrollBars() const { return fScrollBars; }
  void SetScrollBars(TLuScrollStyle value);
  TLuBorderStyle BorderStyle() const { return fBorderStyle; }
  void SetBorderStyle(TLuBorderStyle value);
  bool Ctl3D() const { return fCtl3D; }
  void SetCtl3D(bool value);
  // Border width on each side: 0 without border, 2 for the sunken 3-D edge, 1 otherwise.
  int BorderWidth() const;
  TLuDisplayOptions DisplayOptions() const { return fDisplayOptions; }
  void SetDisplayOptions(TLuDisplayOptions value);
  // A minimum not above 0 reads as 0.01; a maximum of 0 means none.
  double MinZoom() const { return fMinZoom > 0 ? fMinZoom : 0.01; }
  void SetMinZoom(double value) { fMinZoom = value; }
  double MaxZoom() const { return fMaxZoom; }
  void SetMaxZoom(double value) { fMaxZoom = value; }
  // 0 best fit, 1 fit width, 2 fit height.
  int FitMode() const { return fFitMode; }
  void SetFitMode(int value) { fFitMode = value; }
  double FillFactor() const { return fFillFactor; }
  void SetFillFactor(double value) { fFillFactor = value; }
  TLuMouseWheelParams MouseWheelParams;
  TLuMouseWheelParams MouseWheelParamsAlt{lumwNone};

  // ---- filters
  TResampleFilter ZoomFilter() const { return fZoomFilter; }
  void SetZoomFilter(TResampleFilter value);
  bool DelayZoomFilter() const { return fDelayZoomFilter; }
  void SetDelayZoomFilter(bool value) { fDelayZoomFilter = value; }
  // ZoomFilter, or rfNone between a mouse press and its release with DelayZoomFilter.
  TResampleFilter ActiveFilter() const { return fActiveFilter; }
  // The filter for one layer: none while a delayed-filter countdown runs or when the layer is
  // drawn at its own size at exactly 100 %; else the layer's own filter when it has one, else
  // the active filter.
  TResampleFilter LayerFilter(bool drawnAtOwnSize, bool layerHasFilter, TResampleFilter layerFilter) const;
  int DelayedFilterCountdown() const { return fFilterCountdown; }
  // Starts the delayed-redraw countdown: layers are drawn without filter until it runs out.
  void StartDelayedRedraw() { fFilterCountdown = 4; }
  void MousePressed();
  void MouseReleased();
  // One outline pass (a timer tick or a paint): counts the delayed-filter countdown down and
  // runs Update when it reaches 0.
  void OutlinePass();

  // ---- zoom
  double HorzZoom() const { return fZoomX; }
  double VertZoom() const { return fZoomY; }
  // User zoom: clamped to MinZoom..MaxZoom, ignored when unchanged; suspends the fit (or with
  // ludoDisableAutoFitWhenZoom switches it off), keeps the centre, runs Update, raises
  // OnViewChange(1).
  void SetZoom(double value);
  // Zoom set by the view itself (the fit uses it): keeps the centre, does not touch the fit.
  void ApplyZoom(double horz, double vert);
  void ApplyZoom(double value) { ApplyZoom(value, value); }
  bool FitSuspended() const { return fFitSuspended; }
  // The view's image was replaced: the fit applies again.
  void ImageReplaced() { fFitSuspended = false; }
  // Result of the fit for the current content and control size (100 when there is nothing to
  // fit or the content fits as it is).
  double ComputeFitZoom() const;

  // ---- content and layout state
  const TLuViewContent& Content() const { return fContent; }
  // Sets the content directly (used when no ContentProvider is installed).
  void SetContent(const TLuViewContent& content) { fContent = content; }
  int ClientWidth() const { return fClientW; }
  int ClientHeight() const { return fClientH; }
  int AvailWidth() const;
  int AvailHeight() const;
  int ZoomedWidth() const { return fX.Zoomed; }
  int ZoomedHeight() const { return fY.Zoomed; }
  int VisibleWidth() const { return fX.Visible; }
  int VisibleHeight() const { return fY.Visible; }
  int ImageLeft() const { return fX.ImageStart; }
  int ImageTop() const { return fY.ImageStart; }
  int ScrollX() const { return fX.Scroll; }
  int ScrollY() const { return fY.Scroll; }
  const TLuViewAxis& AxisX() const { return fX; }
  const TLuViewAxis& AxisY() const { return fY; }
  // Clamps to the scroll range, relays out, marks the back buffer dirty, invalidates, updates
  // the scroll bars and raises OnViewChange(0).
  void SetScroll(int x, int y);
  // Largest scroll values (the smallest are 0).
  int MaxScrollX() const { return fX.MaxScroll; }
  int MaxScrollY() const { return fY.MaxScroll; }
  // A thumb moved to Position: scrolls by the bar's scale.
  void ScrollBarMoved(bool horizontal, int position);
  const TLuScrollBarState& HorzScrollBar() const { return fX.Bar; }
  const TLuScrollBarState& VertScrollBar() const { return fY.Bar; }

  // ---- coordinates
  int ClientToBitmapX(int x) const { return ClientToBitmap(fX, fZoomX, x); }
  int ClientToBitmapY(int y) const { return ClientToBitmap(fY, fZoomY, y); }
  int BitmapToClientX(int x) const { return BitmapToClient(fX, fZoomX, x); }
  int BitmapToClientY(int y) const { return BitmapToClient(fY, fZoomY, y); }
  // Through a layer: the layer's offset and its bitmap-to-display scale are applied as well.
  int ClientToBitmapX(int x, const TLuLayerGeometry& layer) const;
  int ClientToBitmapY(int y, const TLuLayerGeometry& layer) const;
  int BitmapToClientX(int x, const TLuLayerGeometry& layer) const;
  int BitmapToClientY(int y, const TLuLayerGeometry& layer) const;
  // Client rectangle a layer of the given position and size is drawn to.
  TLuClientRect LayerClientRect(double posX, double posY, int width, int height) const;
  // Client rectangle of the shown part of the content.
  TLuClientRect ImageClientRect() const;

  // ---- the mouse wheel
  // One notch: Away is true when the wheel turns away from the user. (MouseX, MouseY) is the
  // client point under the mouse, used by lumwMousePosition.
  void MouseWheel(bool away, bool ctrl, bool alt, int mouseX, int mouseY);
  // A turn of the wheel as the toolkit reports it: angle deltas in eighths of a degree, 120 to
  // a notch (positive away from the user). Either axis counts as the one wheel (Alt turns it
  // sideways on some platforms). Partial turns add up, and every whole notch reached is one
  // MouseWheel step; the rest waits for the next turn.
  void WheelTurned(int angleX, int angleY, bool ctrl, bool alt, int mouseX, int mouseY);
  // The part of a notch turned but not yet stepped (-119..119).
  int WheelRemainder() const { return fWheelRemainder; }

  // ---- Update
  void Update();
  void LockUpdate() { ++fUpdateLock; }
  void UnlockUpdate()
  {
    if (fUpdateLock > 0) --fUpdateLock;
  }
  int UpdateLock() const { return fUpdateLock; }
  // Set while the owner is being destroyed: Update does nothing any more.
  void SetDestroying() { fDestroying = true; }

  // Back buffer bookkeeping: dirty after every layout change; a full repaint is due after one.
  bool BackBufferDirty() const { return fDirty; }
  void SetBackBufferDirty(bool value) { fDirty = value; }
  bool FullRepaint() const { return fFullRepaint; }
  void SetFullRepaint(bool value) { fFullRepaint = value; }

  // ---- hooks (each checked before it is called)
  std::function<TLuViewContent()> ContentProvider;  // the content, asked at every Update
  std::function<void()> OnSyncBitmapSize;           // Update: keep the selection mask sized
  std::function<void(int kind)> OnViewChange;       // 0 scroll or layout, 1 zoom
  std::function<void(double& zoom)> OnZoomIn;       // wheel, before the zoom is applied
  std::function<void(double& zoom)> OnZoomOut;
  std::function<void()> OnInvalidate;         // the window must be repainted
  std::function<void()> OnScrollBarsChanged;  // bar visibility or thumb changed
  std::function<void()> OnScrolled;           // SetScroll moved the view

private:
  static int ClientToBitmap(const TLuViewAxis& a, double zoom, int x);
  static int BitmapToClient(const TLuViewAxis& a, double zoom, int b);
  void UpdateClientSize();
  void ComputeScrollRange();
  void ClampScroll(TLuViewAxis& a) const;
  bool UpdateScrollBars();  // true when the client size changed
  void Layout();
  void LayoutAxis(TLuViewAxis& a, int contentStart, int contentSize, double zoom, bool center) const;
  // Zoomed extent of the layers' bounding box along an axis and how much of it lies before the
  // content's first column.
  struct TReach {
    int Lead = 0;
    int Extent = 0;
  };
  TReach ReachOf(bool horizontal, double zoom) const;
  static void BuildTables(TLuViewAxis& a, int contentSize, double zoom);
  void CenterKeepingZoom(TLuViewAxis& a, double oldZoom, double newZoom) const;
  double LimitZoom(double value, int contentSize) const;
  bool FitApplies() const;
  void RunFit();
  void Invalidate();
  void StartFilterCountdown();

  int fControlW = 0, fControlH = 0, fBarExtent = 16;
  int fClientW = 0, fClientH = 0;
  bool fHasWindow = true;

  bool fAutoShrink = false, fAutoStretch = false;
  bool fCenterX = true, fCenterY = true;
  int fMargin = 0;
  TLuScrollStyle fScrollBars = ssBoth;
  TLuBorderStyle fBorderStyle = bsSingle;
  bool fCtl3D = false;
  TLuDisplayOptions fDisplayOptions = ludoMaintainAROnZoomSelect;
  double fMinZoom = 0.01, fMaxZoom = 0;
  int fFitMode = 0;
  double fFillFactor = 0;

  TResampleFilter fZoomFilter = rfNone, fActiveFilter = rfNone;
  bool fDelayZoomFilter = false;
  bool fMouseDown = false;
  int fFilterCountdown = 0;

  double fZoomX = 100, fZoomY = 100;
  bool fFitSuspended = false;

  TLuViewContent fContent;
  TLuViewAxis fX, fY;
  int fUpdateLock = 0;
  int fUpdateNesting = 0;
  bool fRerunning = false;
  bool fDestroying = false;
  bool fDirty = true;
  bool fFullRepaint = true;
  int fWheelRemainder = 0;
};

}  // namespace lumora
