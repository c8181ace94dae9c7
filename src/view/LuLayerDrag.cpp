/*
 * Turns mouse input on a view into selecting, moving, resizing and rubber-band picking of layers,
 * and builds and draws the frames around selected ones. MouseDown chooses a mode and stores the
 * press point, MouseMove feeds that mode through MoveStep or ResizeStep, and MouseUp ends the drag
 * and sends the closing notification. Both steps convert client points to bitmap coordinates and
 * hand every new rectangle to Apply, where a handler may alter it before it reaches the layer.
 * Handlers and the host may change the layer list, so the steps check indices again after calling
 * them.
 */
#include "view/LuLayerDrag.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "layers/LuRowRender.h"
#include "view/LuSelectionOutline.h"

namespace lumora {

namespace {

constexpr int64_t kIntMin = std::numeric_limits<int>::min();
constexpr int64_t kIntMax = std::numeric_limits<int>::max();

// Saturates instead of wrapping, so a 64-bit sum that leaves the int range lands on the nearest
// limit.
int ToInt(int64_t v) { return static_cast<int>(std::clamp(v, kIntMin, kIntMax)); }

// Trunc of a double into the int range (NaN gives 0).
int TruncToInt(double v)
{
  // NaN is the one value unequal to itself; it has to go before the cast, which is undefined for
  // it.
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp(std::trunc(v), static_cast<double>(kIntMin), static_cast<double>(kIntMax)));
}

// Positions stay below the alignment values that PosX / PosY treat specially.
int ToPos(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, kIntMin, LuPosMaxPlain)); }

// A value a handler gave back: rounded and clamped; not a number keeps Fallback.
int64_t FromHandler(double v, int64_t fallback)
{
  // Infinities take the fallback as well, rather than being clamped to an int limit.
  if (!std::isfinite(v)) return fallback;
  return LuRound(std::clamp(v, static_cast<double>(kIntMin), static_cast<double>(kIntMax)));
}

// Accepts the corners in any order: (10, 5) and (4, 9) give X 4, Y 5, Width 6, Height 4. The span
// is computed in 64 bits because two ints can lie further apart than an int can hold. Equal
// coordinates give a size of zero.
TLuClientRect Normalized(TLuPoint a, TLuPoint b)
{
  const int l = std::min(a.X, b.X), t = std::min(a.Y, b.Y);
  return TLuClientRect{l, t, ToInt(static_cast<int64_t>(std::max(a.X, b.X)) - l),
                       ToInt(static_cast<int64_t>(std::max(a.Y, b.Y)) - t)};
}

// Right and bottom edges are exclusive, so rectangles that only touch do not intersect: X 0 with
// Width 10 misses one starting at X 10.
bool Intersects(const TLuClientRect& a, const TLuClientRect& b)
{
  return static_cast<int64_t>(a.X) < static_cast<int64_t>(b.X) + b.Width &&
         static_cast<int64_t>(b.X) < static_cast<int64_t>(a.X) + a.Width &&
         static_cast<int64_t>(a.Y) < static_cast<int64_t>(b.Y) + b.Height &&
         static_cast<int64_t>(b.Y) < static_cast<int64_t>(a.Y) + a.Height;
}

// Grip centres 1..8 of a rectangle on screen (index 0 unused).
std::array<TLuPoint, 9> GripCentres(const TLuClientRect& r)
{
  const int64_t l = r.X, t = r.Y, rt = l + r.Width, b = t + r.Height;
  const int cx = ToInt((l + rt) / 2), cy = ToInt((t + b) / 2);  // div: truncates like C++
  const int L = ToInt(l), T = ToInt(t), R = ToInt(rt), B = ToInt(b);
  // Grips 1 to 4 are the corners, clockwise from top left; 5 is left, 6 right, 7 top and 8 bottom.
  // The angle table in LuLayerGripCursor, AspectKept and the switches in ResizeStep depend on this
  // numbering.
  return {TLuPoint{0, 0}, {L, T}, {R, T}, {R, B}, {L, B}, {L, cy}, {R, cy}, {cx, T}, {cx, B}};
}

// Leaves out position, size, and the locked and selected states; CopyLayer passes the size to
// AddImageLayer and sets the position itself.
void CopyLayerLook(TLuLayer& from, TLuLayer& to)
{
  to.SetVisible(from.Visible());
  to.SetVisibleBox(from.VisibleBox());
  to.SetSelectable(from.Selectable());
  to.SetTransparency(from.Transparency());
  to.SetOpacity(from.Opacity());
  to.SetFillOpacity(from.FillOpacity());
  to.SetOperation(from.Operation());
  to.SetCropped(from.Cropped());
  to.SetAntiAlias(from.AntiAlias());
  to.SetRotate(from.Rotate());
  to.SetRotateCenterX(from.RotateCenterX());
  to.SetRotateCenterY(from.RotateCenterY());
  to.SetFlip(from.Flip());
  to.SetDrawOuter(from.DrawOuter());
  to.SetAlphaEdgeFeathering(from.AlphaEdgeFeathering());
  to.SetGroupIndex(from.GroupIndex());
  to.SetAspectRatioLocked(from.AspectRatioLocked());
  to.SetName(from.Name());
  to.SetHint(from.Hint());
  to.SetURL(from.URL());
  to.SetTag(from.Tag());
  to.SoftShadow() = from.SoftShadow();
  to.InnerGlow() = from.InnerGlow();
  // A pointer cast gives null for another layer type, so the image settings are copied only when
  // both layers are image layers.
  const auto* fi = dynamic_cast<const TLuImageLayer*>(&from);
  auto* ti = dynamic_cast<TLuImageLayer*>(&to);
  if (fi && ti) {
    ti->SetResampleFilter(fi->ResampleFilter());
    ti->SetUseResampleFilter(fi->UseResampleFilter());
    ti->SetBorderColor(fi->BorderColor());
    ti->SetBorderWidth(fi->BorderWidth());
  }
}

// ---- drawing into a 24-bit buffer, clipped

void InvertPixel(TLuBitmap& bb, int x, int y)
{
  if (x < 0 || y < 0 || x >= bb.Width() || y >= bb.Height()) return;
  TRGB& p = reinterpret_cast<TRGB*>(bb.Scanline(y))[x];
  // The operator ~ works on a promoted int, so the cast drops the upper bits: 0x0F becomes 0xF0.
  // Inverting the same pixel twice restores it.
  p = LuRGB(static_cast<uint8_t>(~p.r), static_cast<uint8_t>(~p.g), static_cast<uint8_t>(~p.b));
}

// A 1-pixel rectangle on pixels L..R-1, T..B-1 whose pixels with an even x + y are inverted;
// each pixel is visited once, so corners are not inverted twice.
void DottedFrame(TLuBitmap& bb, const TLuClientRect& r)
{
  if (r.Width <= 0 || r.Height <= 0) return;
  // Here rt and b are the last pixels inside the rectangle, not the exclusive edges: X 5 with
  // Width 3 gives rt 7.
  const int64_t l = r.X, t = r.Y, rt = l + r.Width - 1, b = t + r.Height - 1;
  const int64_t w = bb.Width(), h = bb.Height();
  auto dot = [&](int64_t x, int64_t y) {
    if (((x + y) & 1) == 0) InvertPixel(bb, static_cast<int>(x), static_cast<int>(y));
  };
  // Only the part of each edge inside the buffer is walked.
  const int64_t x0 = std::max<int64_t>(l, 0), x1 = std::min<int64_t>(rt, w - 1);
  if (t >= 0 && t < h)
    for (int64_t x = x0; x <= x1; ++x) dot(x, t);
  // A rectangle one pixel high has b equal to t; drawing that row again would undo the inversion.
  if (b != t && b >= 0 && b < h)
    for (int64_t x = x0; x <= x1; ++x) dot(x, b);
  // The vertical edges leave out the first and last row, because the horizontal edges have already
  // covered the corners.
  const int64_t y0 = std::max<int64_t>(t + 1, 0), y1 = std::min<int64_t>(b - 1, h - 1);
  if (l >= 0 && l < w)
    for (int64_t y = y0; y <= y1; ++y) dot(l, y);
  if (rt != l && rt >= 0 && rt < w)
    for (int64_t y = y0; y <= y1; ++y) dot(rt, y);
}

// The lowest byte of the colour is red, the next green and the third blue; higher bits are
// dropped.
TRGB ToTRGB(TColor c)
{
  return LuRGB(static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c >> 16));
}

// Fills the whole square in the frame colour, then a square inset by one on each side, so that the
// first remains visible as a border.
void Grip(TLuBitmap& bb, TLuPoint g)
{
  const int64_t x0 = static_cast<int64_t>(g.X) - LuGripHalfSize, y0 = static_cast<int64_t>(g.Y) - LuGripHalfSize;
  const int64_t x1 = x0 + 2 * LuGripHalfSize, y1 = y0 + 2 * LuGripHalfSize;
  const TRGB frame = ToTRGB(LuGripFrameColor);
  LuFillRect24(bb, x0, y0, x1, y1, frame);
  LuFillRect24(bb, x0 + 1, y0 + 1, x1 - 1, y1 - 1, ToTRGB(LuGripFillColor));
}

}  // namespace

// Subtracts the rotation from the grip's unrotated direction and picks one of eight sectors, 45
// degrees wide. Opposite directions share a cursor, so 20 and 200 degrees both give
// LuCursorSizeNS. A grip outside 1..8 gives the default cursor.
int LuLayerGripCursor(int grip, double rotation)
{
  // Direction of each grip on a layer that is not rotated, in degrees clockwise from up.
  static constexpr double kAngle[9] = {0, 315, 45, 135, 225, 270, 90, 0, 180};
  if (grip < 1 || grip > 8) return LuCursorDefault;
  double a = std::fmod(kAngle[grip] - rotation, 360.0);
  // fmod keeps the sign of its first operand. Grip 2 at a rotation of 90 gives 45 - 90 = -45,
  // which becomes 315 and selects LuCursorSizeNWSE.
  if (a < 0) a += 360.0;
  if (a <= 22.5) return LuCursorSizeNS;
  if (a <= 67.5) return LuCursorSizeNESW;
  if (a <= 112.5) return LuCursorSizeWE;
  if (a <= 157.5) return LuCursorSizeNWSE;
  if (a <= 202.5) return LuCursorSizeNS;
  if (a <= 247.5) return LuCursorSizeNESW;
  if (a <= 292.5) return LuCursorSizeWE;
  if (a <= 337.5) return LuCursorSizeNWSE;
  return LuCursorSizeNS;  // also for a rotation that is not a number
}

void LuDrawLayerFrames(TLuBitmap& backBuffer, const TLuLayerFrames& frames)
{
  // InvertPixel reads scanlines as TRGB values, so other pixel formats must not get past this
  // point.
  if (backBuffer.IsEmpty() || backBuffer.PixelFormat() != lu24RGB) return;
  for (const TLuLayerFrame& f : frames.Frames) {
    DottedFrame(backBuffer, f.Rect);
    for (const TLuPoint& g : f.Grips) Grip(backBuffer, g);
  }
  if (frames.HasBand) DottedFrame(backBuffer, frames.Band);
}

// ---------------------------------------------------------------- TLuLayerDrag

TLuLayerDrag::TLuLayerDrag(TLuLayerDragHost& host, TLuObject* sender) : fHost(host), fSender(sender) {}

void TLuLayerDrag::SetMouseInteractLayers(TLuMouseInteractLayers value)
{
  const TLuMouseInteractLayers exclusive = value & LuExclusiveLayerInteract;
  if (std::popcount(exclusive) > 1) {
    // A newly added tool replaces the old one; among several new ones the lowest wins.
    const TLuMouseInteractLayers fresh = exclusive & ~fInteract;
    // When no exclusive tool is new, the choice falls back to all the exclusive ones requested.
    const TLuMouseInteractLayers from = fresh ? fresh : exclusive;
    // The expression from & (~from + 1) keeps just the lowest set bit: binary 110 gives 010. Tools
    // outside the exclusive mask pass through unchanged.
    value = (value & ~LuExclusiveLayerInteract) | (from & (~from + 1));
  }
  // Unlike SettleDrag, this drops the drag without a closing notification; layers stay where the
  // last step put them.
  if (fMode != ModeIdle) {
    EndDrag();
    fHost.HideHint();
  }
  fInteract = value;
  // Bypasses SetCursor, which would skip the host call when the stored cursor is already the
  // default one.
  fCursor = fHost.DefaultCursor();
  fHost.SetViewCursor(fCursor);
  fHost.RepaintView();
}

// Passing fButton makes MouseUp accept the release, and fPrev is the last point handled, so
// nothing moves further. The closing and click notifications can still go out.
void TLuLayerDrag::SettleDrag()
{
  // A drag in progress ends where it was, as if the button had come up there.
  if (fMode != ModeIdle) MouseUp(fButton, 0, fPrev.X, fPrev.Y);
}

void TLuLayerDrag::SetLayerOptions(TLuLayerOptions value)
{
  fOptions = value;
  fHost.RepaintView();
}

// ---------------------------------------------------------------- queries

TLuClientRect TLuLayerDrag::LayerRect(int index) const
{
  if (!LayerValid(index)) return {};
  const TLuLayer* l = Layers().GetLayer(index);
  return Layout().LayerClientRect(l->PosX(), l->PosY(), l->Width(), l->Height());
}

// Selection has two forms: the layer's own flag with multi-selection, and the current index
// without it. Ask here rather than reading the flag directly.
bool TLuLayerDrag::IsLayerSelected(int index) const
{
  if (!LayerValid(index)) return false;
  return MultiSelect() ? Layers().GetLayer(index)->Selected() : index == Layers().CurrentLayerIndex();
}

bool TLuLayerDrag::NearVisiblePixel(const TLuLayer& layer, int x, int y) const
{
  const TLuBitmap* bmp = layer.LayerBitmap();
  if (!bmp || bmp->IsEmpty()) return false;
  // The geometry carries both the layer size and the bitmap size, since a layer may be shown
  // scaled and the mouse point must be mapped to a pixel of the bitmap itself.
  const TLuLayerGeometry g{static_cast<double>(layer.PosX()),
                           static_cast<double>(layer.PosY()),
                           layer.Width(),
                           layer.Height(),
                           bmp->Width(),
                           bmp->Height()};
  const int64_t bx = Layout().ClientToBitmapX(x, g), by = Layout().ClientToBitmapY(y, g);
  auto visible = [&](int64_t px, int64_t py) {
    if (px < 0 || py < 0 || px >= bmp->Width() || py >= bmp->Height()) return false;
    const int32_t col = static_cast<int32_t>(px);
    uint8_t a = 0;
    // Renders the alpha of a single column in one row; any value above zero counts as visible.
    LuRenderRowAlpha(*bmp, static_cast<int>(py), &col, 1, &a);
    return a > 0;
  };
  // Probes a cross rather than a square: the pixels to the left, right, above and below within
  // reach, but no diagonal ones.
  for (int d = -LuLayerAlphaHitReach; d <= LuLayerAlphaHitReach; ++d)
    if (visible(bx + d, by) || visible(bx, by + d)) return true;
  return false;
}

// Walks from the top of the stack down, so the uppermost match wins, and returns -1 when nothing
// is hit. Locked layers are returned too; callers that move or copy must check for that.
int TLuLayerDrag::LayerAt(int x, int y) const
{
  for (int i = Layers().LayersCount() - 1; i >= 0; --i) {
    const TLuLayer& layer = *Layers().GetLayer(i);
    if (!layer.Visible() || !layer.Selectable()) continue;
    const TLuClientRect r = LayerRect(i);
    // The margin widens the rectangle on all sides: with X 100, Width 50 and a margin of 2, x from
    // 98 to 151 hits.
    const int64_t m = LuLayerHitMargin;
    if (x < r.X - m || x >= static_cast<int64_t>(r.X) + r.Width + m || y < r.Y - m ||
        y >= static_cast<int64_t>(r.Y) + r.Height + m)
      continue;
    const TLuBitmap* bmp = layer.LayerBitmap();
    // The pixel test applies only to bitmaps that carry alpha, and only while fSelectTransp is
    // off; otherwise the rectangle decides alone.
    if (!fSelectTransp && bmp && LuBitmapCarriesAlpha(*bmp) && !NearVisiblePixel(layer, x, y)) continue;
    return i;
  }
  return -1;
}

// Returns 1..8 and sets layer, or returns 0 and leaves layer untouched.
int TLuLayerDrag::GripAt(int x, int y, int& layer) const
{
  // Grips are hit only where they are drawn: on visible, framed, selected, unlocked layers.
  auto test = [&](int i) {
    if (!IsLayerSelected(i)) return 0;
    const TLuLayer& l = *Layers().GetLayer(i);
    if (l.Locked() || !l.Visible() || !l.VisibleBox()) return 0;
    const auto c = GripCentres(LayerRect(i));
    // Corners come first, so on a layer so small that its grips overlap, a corner wins over an
    // edge grip.
    for (int g = 1; g <= 8; ++g)
      if (std::abs(static_cast<int64_t>(x) - c[g].X) <= LuLayerGripHalfSize &&
          std::abs(static_cast<int64_t>(y) - c[g].Y) <= LuLayerGripHalfSize)
        return g;
    return 0;
  };
  // The current layer is tried before the others, so its grips win where those of several selected
  // layers overlap.
  const int current = Layers().CurrentLayerIndex();
  if (const int g = test(current)) {
    layer = current;
    return g;
  }
  for (int i = 0; i < Layers().LayersCount(); ++i) {
    if (i == current) continue;
    if (const int g = test(i)) {
      layer = i;
      return g;
    }
  }
  return 0;
}

TLuLayerFrames TLuLayerDrag::BuildFrames() const
{
  TLuLayerFrames out;
  if (!Active()) return out;
  for (int i = 0; i < Layers().LayersCount(); ++i) {
    const TLuLayer& l = *Layers().GetLayer(i);
    if (!l.Visible() || !l.VisibleBox() || !IsLayerSelected(i)) continue;
    TLuLayerFrame f;
    f.Layer = i;
    f.Rect = LayerRect(i);
    // Must agree with the conditions in GripAt, or grips would be drawn that cannot be caught.
    if ((fInteract & mlResizeLayers) && !l.Locked()) {
      const auto c = GripCentres(f.Rect);
      // Drops the unused entry 0, so grip 1 sits at index 0 of the list.
      f.Grips.assign(c.begin() + 1, c.end());
    }
    out.Frames.push_back(std::move(f));
  }
  if (fMode == ModeBand) {
    out.HasBand = true;
    out.Band = Normalized(fPress, fPrev);
  }
  return out;
}

// ---------------------------------------------------------------- selection

bool TLuLayerDrag::AddsToSelection(TLuShiftState shift) const
{
  // The option swaps the keys rather than adding one: with it Ctrl extends the selection and Shift
  // does not, without it the reverse.
  return (fOptions & loCtrlKeyToMultiSelect) ? (shift & lukCtrl) != 0 : (shift & lukShift) != 0;
}

void TLuLayerDrag::Notify(int layer, TLuLayerNotification event) const
{
  if (OnLayerNotify) OnLayerNotify(fSender, layer, event);
  if (OnLayerNotifyEx) OnLayerNotifyEx(fSender, layer, event);
}

// Notifies only on a real change. With multi-selection it leaves the current layer alone; callers
// that want it changed do so themselves.
void TLuLayerDrag::SetSelected(int index, bool selected)
{
  if (!LayerValid(index)) return;
  if (MultiSelect()) {
    TLuLayer* l = Layers().GetLayer(index);
    if (l->Selected() == selected) return;
    l->SetSelected(selected);
    Notify(index, selected ? lulSelected : lulDeselected);
    return;
  }
  // Without multi-selection the current layer is the selection.
  const int old = Layers().CurrentLayerIndex();
  // Without multi-selection a request to deselect does nothing; the selection moves only by
  // choosing another layer.
  if (!selected || old == index) return;
  Layers().SetCurrentLayer(index);
  // The list may not have taken the new index; without a change no notification goes out.
  if (Layers().CurrentLayerIndex() == old) return;
  if (LayerValid(old)) Notify(old, lulDeselected);
  // The index is read again because the handler called just before may have changed the current
  // layer.
  Notify(Layers().CurrentLayerIndex(), lulSelected);
}

// A keep of -1 matches no layer and so clears the whole selection.
void TLuLayerDrag::DeselectAllBut(int keep)
{
  if (!MultiSelect()) return;
  for (int i = 0; i < Layers().LayersCount(); ++i)
    if (i != keep) SetSelected(i, false);
}

// Returns false only when the press removed the layer from the selection, in which case MouseDown
// starts no move.
bool TLuLayerDrag::SelectForPress(int index, bool adding)
{
  if (MultiSelect()) {
    if (adding && IsLayerSelected(index)) {
      SetSelected(index, false);
      return false;
    }
    // A press on a layer that is already selected keeps the others, so that a group can be
    // dragged; a press on another layer makes it the only one.
    if (!adding && !IsLayerSelected(index)) DeselectAllBut(index);
  }
  SetSelected(index, true);
  // Needed with multi-selection, where SetSelected changes only the flag.
  Layers().SetCurrentLayer(index);
  return true;
}

// Sets the flags directly, so no selection notifications are sent, and does so with or without
// multi-selection.
void TLuLayerDrag::LayerAdded(int index)
{
  if (!LayerValid(index)) return;
  for (int i = 0; i < Layers().LayersCount(); ++i) Layers().GetLayer(i)->SetSelected(i == index);
}

// Returns the index of the copy, or the index passed in when nothing could be copied, so the
// caller goes on with the original layer.
int TLuLayerDrag::CopyLayer(int index)
{
  auto* src = dynamic_cast<TLuImageLayer*>(Layers().GetLayer(index));
  if (!src || !src->Bitmap()) return index;  // only image layers can be copied
  const int64_t x = static_cast<int64_t>(src->PosX()) + LuLayerCopyOffset;
  const int64_t y = static_cast<int64_t>(src->PosY()) + LuLayerCopyOffset;
  // The list appends on top; the copy then goes directly above its source.
  const int top = Layers().AddImageLayer(*src->Bitmap(), 0, 0, src->Width(), src->Height());
  TLuLayer* layer = Layers().GetLayer(top);
  CopyLayerLook(*src, *layer);
  layer->SetPosX(ToPos(x));
  layer->SetPosY(ToPos(y));
  const int copy = index + 1;
  // With five layers and index 1, the copy is appended at 5 and then moved to 2.
  Layers().MoveLayer(top, copy);
  Layers().SetCurrentLayer(copy);
  return copy;
}

// ---------------------------------------------------------------- mouse

void TLuLayerDrag::MouseDown(TLuMouseButton button, TLuShiftState shift, int x, int y)
{
  if (!Active() || button == lumbMiddle || (button == lumbRight && !fRightButton)) return;
  // A release that never arrived (a dialog took the mouse) ends the old drag where it was.
  if (fMode != ModeIdle) MouseUp(fButton, shift & ~(lukLeft | lukRight), fPrev.X, fPrev.Y);
  EndDrag();
  fButton = button;
  // Both points are in client coordinates. fPress stays fixed for the whole drag, while fPrev
  // follows the mouse.
  fPress = fPrev = TLuPoint{x, y};
  const bool adding = AddsToSelection(shift);

  // Grips are tried before layer bodies, because they reach beyond their layer and may lie over
  // another one.
  if (fInteract & mlResizeLayers) {
    int layer = -1;
    if (const int g = GripAt(x, y, layer)) {
      // GripAt returns only selected layers, so this keeps a group selected and makes the gripped
      // layer current.
      SelectForPress(layer, false);
      fLayer = layer;
      fGrip = g;
      // Stays at its press value throughout the drag; ResizeStep takes its fixed edges from it.
      fPressRect = LayerRect(layer);
      fMode = ModeResize;
      SetCursor(LuLayerGripCursor(g, Layers().GetLayer(layer)->Rotate()));
      Notify(layer, lulBeginResizing);
      fHost.RepaintView();
      return;
    }
  }

  int hit = LayerAt(x, y);
  if (fInteract & mlMoveLayers) {
    // Ctrl can copy only when it is not the key that extends the selection.
    if (hit >= 0 && (shift & lukCtrl) && (fOptions & loCtrlClickToCopy) && !(fOptions & loCtrlKeyToMultiSelect) &&
        !Layers().GetLayer(hit)->Locked())
      hit = CopyLayer(hit);
    if (hit < 0) {
      if (!(fOptions & loPreventDeselection) && !adding) {
        if (MultiSelect())
          DeselectAllBut(-1);
        else
          SetSelected(0, true);
      }
      // The band needs multi-selection and a press without modifiers; the selection is changed on
      // release, not while the band is drawn.
      if (MultiSelect() && (fOptions & loDragSelection) && !(shift & (lukShift | lukCtrl | lukAlt))) fMode = ModeBand;
      fHost.RepaintView();
      return;
    }
    // Selecting sends notifications, and a handler may have removed the layer.
    if (SelectForPress(hit, adding) && LayerValid(hit)) {
      const TLuLayer* layer = Layers().GetLayer(hit);
      // A locked layer still enters the move mode and sends its begin notification, but MoveStep
      // leaves it in place, so the move cursor is not shown.
      const bool locked = layer->Locked();
      // Start of the unsnapped position that MoveStep carries along for the grid.
      fFreeX = layer->StoredPosX();
      fFreeY = layer->StoredPosY();
      fLayer = hit;
      fMode = ModeMove;
      if (!locked) SetCursor(LuCursorMove);
      Notify(hit, lulBeginMoving);
      // Layers are drawn without the resampling filter until the countdown runs out.
      fHost.StartDelayedRedraw();
    }
    fHost.RepaintView();
    return;
  }

  if (hit >= 0) SelectForPress(hit, adding);
  fHost.RepaintView();
}

void TLuLayerDrag::MouseMove(TLuShiftState shift, int x, int y)
{
  if (fMode != ModeIdle) {
    if (!(shift & (fButton == lumbRight ? lukRight : lukLeft))) {
      // The button is up although no release came: the drag ends here.
      MouseUp(fButton, shift, x, y);
      return;
    }
    // A band has no layer, so fLayer is -1 there and must not be tested.
    if (fMode != ModeBand && !LayerValid(fLayer)) {
      // The layer went away during the drag.
      EndDrag();
      fHost.HideHint();
      return;
    }
    if (fMode == ModeMove) {
      MoveStep(x, y);
    } else if (fMode == ModeResize) {
      ResizeStep(shift, x, y);
    } else {
      fPrev = TLuPoint{x, y};
      fHost.RepaintView();
    }
    return;
  }
  if (!Active()) return;
  UpdateCursor(x, y);
  if ((OnLayerNotify || OnLayerNotifyEx) && Layers().LayersCount() > 1) {
    const int i = LayerAt(x, y);
    if (i >= 0) Notify(i, lulMouseOver);
  }
}

void TLuLayerDrag::MouseUp(TLuMouseButton button, TLuShiftState /*shift*/, int x, int y)
{
  if (fMode != ModeIdle && button == fButton) {
    // Copied first because EndDrag clears them. The drag has to be over before handlers run, so
    // that a call back into this class finds no drag to end again.
    const TMode mode = fMode;
    const int layer = fLayer;
    const bool moved = fMoved;
    const TLuPoint press = fPress;
    EndDrag();
    fHost.HideHint();
    if (mode == ModeMove) {
      UpdateCursor(x, y);
      if (moved && LayerValid(layer)) Notify(layer, lulMoved);
      // A layer that left the content widens what the view lays out and scrolls over.
      if (fHost.ContentChanged())
        fHost.UpdateView();
      else
        fHost.RepaintView();
    } else if (mode == ModeResize) {
      // Compares mouse points rather than sizes, so a layer that ended at its old size is still
      // reported when the mouse was released elsewhere.
      if ((x != press.X || y != press.Y) && LayerValid(layer)) Notify(layer, lulResized);
      fHost.UpdateView();
      UpdateCursor(x, y);
    } else {
      // Rubber band: every visible, selectable, unlocked layer it touches joins the selection;
      // the topmost becomes current.
      const TLuClientRect band = Normalized(press, TLuPoint{x, y});
      int top = -1;
      // A press and release without movement along both axes gives an empty band and selects
      // nothing.
      if (band.Width > 0 && band.Height > 0) {
        for (int i = 0; i < Layers().LayersCount(); ++i) {
          const TLuLayer& l = *Layers().GetLayer(i);
          if (!l.Visible() || !l.Selectable() || l.Locked() || !Intersects(band, LayerRect(i))) continue;
          SetSelected(i, true);
          top = i;
        }
      }
      if (LayerValid(top)) Layers().SetCurrentLayer(top);
      fHost.RepaintView();
    }
  }
  // Clicks are reported after a drag as well, and for a right button that is not allowed to start
  // one.
  if (Active() && button != lumbMiddle && (OnLayerNotify || OnLayerNotifyEx)) {
    const int i = LayerAt(x, y);
    if (i >= 0) Notify(i, button == lumbLeft ? lulLeftClicked : lulRightClicked);
  }
}

// Resets state only; hiding the hint and repainting are left to the callers. fPress, fPrev and
// fButton keep their values.
void TLuLayerDrag::EndDrag()
{
  fMode = ModeIdle;
  fLayer = -1;
  fGrip = 0;
  fChanged = false;
  fMoved = false;
}

// ---------------------------------------------------------------- moving

void TLuLayerDrag::MoveStep(int x, int y)
{
  const TLuLayer* dragged = Layers().GetLayer(fLayer);
  // The point is still followed, so a layer unlocked during the drag does not jump by the distance
  // covered meanwhile.
  if (dragged->Locked()) {
    fPrev = TLuPoint{x, y};
    return;
  }
  if (!fChanged) {
    // Set before the undo call, so one drag saves at most one undo step. The call goes to the
    // host, hence the fresh check and pointer after it.
    fChanged = true;
    if (fOptions & loAutoUndoChangesByUser) fHost.SaveLayersUndo(false);
    if (!LayerValid(fLayer)) return EndDrag();
    dragged = Layers().GetLayer(fLayer);
  }
  // Deltas between successive points, so that rounding never accumulates.
  int64_t dx = static_cast<int64_t>(Layout().ClientToBitmapX(x)) - Layout().ClientToBitmapX(fPrev.X);
  int64_t dy = static_cast<int64_t>(Layout().ClientToBitmapY(y)) - Layout().ClientToBitmapY(fPrev.Y);
  fPrev = TLuPoint{x, y};
  if (dx == 0 && dy == 0) return;
  const int oldX = dragged->PosX(), oldY = dragged->PosY();
  if ((fOptions & loSnapToPos) && fSnapGrid > 1) {
    // The dragged layer snaps where it would be without snapping (its press position plus the
    // whole way the mouse went); the others follow it by the same amount.
    fFreeX += static_cast<double>(dx);
    fFreeY += static_cast<double>(dy);
    const double g = fSnapGrid;
    // With a grid of 10, a layer at 23 and a move of 4, fFreeX is 27, which snaps to 30 and gives
    // dx 7. One more pixel makes it 28, still 30, so dx is 0. Slow movement adds up in fFreeX
    // until the next grid line is reached.
    dx = LuRound(fFreeX / g) * fSnapGrid - oldX;
    dy = LuRound(fFreeY / g) * fSnapGrid - oldY;
    if (dx == 0 && dy == 0) return;
  }

  // The indices are collected before anything is applied, because handlers called from Apply may
  // change the selection or the list.
  std::vector<int> targets;
  for (int i = 0; i < Layers().LayersCount(); ++i)
    if ((i == fLayer || IsLayerSelected(i)) && !Layers().GetLayer(i)->Locked()) targets.push_back(i);
  for (const int i : targets) {
    if (!LayerValid(i)) continue;
    const TLuLayer* l = Layers().GetLayer(i);
    TRect r{LuRound(l->StoredPosX() + static_cast<double>(dx)), LuRound(l->StoredPosY() + static_cast<double>(dy)),
            l->Width(), l->Height()};
    if (fOptions & loPreventOutOfBounds) {
      // Kept inside the background (or covering it when larger).
      const TLuLayer* bg = Layers().GetLayer(0);
      // br and bb are the last positions at which the layer still ends inside. With a background
      // from 0 to 100, a width of 30 allows 0..70; a width of 150 makes br -50 and allows -50..0.
      const int64_t bl = bg->PosX(), bt = bg->PosY(), br = bl + bg->Width() - r.W, bb = bt + bg->Height() - r.H;
      r.L = std::clamp(r.L, std::min(bl, br), std::max(bl, br));
      r.T = std::clamp(r.T, std::min(bt, bb), std::max(bt, bb));
    }
    Apply(i, r, LuLayerMoveKind);
  }
  if (!LayerValid(fLayer)) return EndDrag();
  fHost.ImageChanged(LuImageChangeLayersEdited);
  dragged = Layers().GetLayer(fLayer);
  if (fHints) fHost.ShowHint(x, y, "X: " + std::to_string(dragged->PosX()) + " Y: " + std::to_string(dragged->PosY()));
  fHost.RepaintView();
  // Compares real positions rather than dx and dy, since the bounds or a handler may have
  // cancelled the move.
  if (dragged->PosX() != oldX || dragged->PosY() != oldY) {
    fMoved = true;
    Notify(fLayer, lulMoving);
  }
}

// ---------------------------------------------------------------- resizing

bool TLuLayerDrag::AspectKept(const TLuLayer& layer, TLuShiftState shift) const
{
  const bool alt = (shift & lukAlt) != 0;
  const bool corner = fGrip >= 1 && fGrip <= 4;
  // Alt alone decides in modes without a case below. Mode 0 never keeps the ratio and mode 2
  // always does, but a layer with a locked ratio keeps it at the corner grips in every mode.
  bool keep = alt;
  switch (fAspectMode) {
    case 0: keep = false; break;
    case 2: keep = true; break;
    case 3: keep = alt || corner; break;
    case 4: keep = alt || (corner && layer.Rotate() != 0); break;
    default: break;
  }
  return keep || (corner && layer.AspectRatioLocked());
}

// Cuts the rectangle at the background's edges, whereas MoveStep shifts it and keeps its size.
TLuLayerDrag::TRect TLuLayerDrag::ClipToBackground(TRect r) const
{
  const TLuLayer* bg = Layers().GetLayer(0);
  const int64_t bl = bg->PosX(), bt = bg->PosY(), br = bl + bg->Width(), bb = bt + bg->Height();
  const int64_t l = std::max(r.L, bl), t = std::max(r.T, bt);
  const int64_t rt = std::min(r.L + r.W, br), b = std::min(r.T + r.H, bb);
  // Never below 2 x 2, even for a layer that lies outside the background.
  r.L = std::min(l, br - 2);
  r.T = std::min(t, bb - 2);
  // With a background from 0 to 100, L 90 and W 30 are cut to W 10; L 120 is pulled back to 98 and
  // gets W 2.
  r.W = std::max<int64_t>(2, rt - r.L);
  r.H = std::max<int64_t>(2, b - r.T);
  return r;
}

// Works out the new size from the grip first, then the position from the size, then the rectangles
// of the other selected layers, and only then applies them all.
void TLuLayerDrag::ResizeStep(TLuShiftState shift, int x, int y)
{
  const TLuLayer* layer = Layers().GetLayer(fLayer);
  if (layer->Locked()) {
    fPrev = TLuPoint{x, y};
    return;
  }
  if (!fChanged) {
    fChanged = true;
    if (fOptions & loAutoUndoChangesByUser) fHost.SaveLayersUndo(true);
    if (!LayerValid(fLayer)) return EndDrag();
    layer = Layers().GetLayer(fLayer);
    // Height over width. While the ratio is kept this value is reused, so rounding in each step
    // cannot make it drift; a free resize refreshes it at the end.
    fRatio = static_cast<double>(layer->Height()) / layer->Width();
  }
  const TLuViewLayout& lay = Layout();
  int64_t mx = lay.ClientToBitmapX(x), my = lay.ClientToBitmapY(y);
  const int64_t pmx = lay.ClientToBitmapX(fPrev.X), pmy = lay.ClientToBitmapY(fPrev.Y);
  fPrev = TLuPoint{x, y};
  // These four are client coordinates from the press; they pass through the layout before being
  // combined with layer positions.
  const int64_t L = fPressRect.X, T = fPressRect.Y;
  const int64_t R = L + fPressRect.Width, B = T + fPressRect.Height;

  const bool keep = AspectKept(*layer, shift);
  int g = fGrip;
  const double r = fRatio;
  // A ratio of zero is excluded because grips 7 and 8 divide by it.
  if (keep && layer->Rotate() == 0 && r != 0 && std::isfinite(r)) {
    // The mouse point is moved onto the stored ratio; the edge grips continue as corner grips.
    auto rowAt = [&](int64_t dx, int64_t base) {
      // Computed in client coordinates and converted last: ratio 0.5, base 50 and dx 200 give row
      // 150.
      return lay.ClientToBitmapY(TruncToInt(std::trunc(static_cast<double>(dx) * r) + static_cast<double>(base)));
    };
    switch (g) {
      case 1:
      case 3: my = rowAt(x - L, T); break;
      // The top right and bottom left grips move up as x grows, so the difference is taken the
      // other way round.
      case 2: my = rowAt(R - x, T); break;
      case 4:
      case 5:
        my = rowAt(L - x, B);
        g = 4;
        break;
      case 6:
        my = rowAt(x - L, T);
        g = 3;
        break;
      case 7:
      case 8:
        // The top and bottom grips follow the mouse row and derive the column: y - T of 100 at
        // ratio 0.5 is 200 to the right of L.
        mx = lay.ClientToBitmapX(TruncToInt(std::trunc(static_cast<double>(y - T) / r) + static_cast<double>(L)));
        g = g == 7 ? 1 : 3;
        break;
      default: break;
    }
  }

  const TRect old{layer->PosX(), layer->PosY(), layer->Width(), layer->Height()};
  TRect n = old;
  // Corner grips place the edge under the mouse; edge grips add the distance since the last step.
  // For grip 1, L 100, W 50 and mx 90 give W 60, and the position below becomes 100 + 50 - 60 =
  // 90, so the right edge stays at 150.
  switch (g) {
    case 1:
    case 4: n.W = old.W + (old.L - mx); break;
    case 2:
    case 3: n.W = mx - lay.ClientToBitmapX(ToInt(L)); break;
    case 5: n.W = old.W - (mx - pmx); break;
    case 6: n.W = old.W + (mx - pmx); break;
    default: break;
  }
  switch (g) {
    case 1:
    case 2: n.H = old.H + (old.T - my); break;
    case 3:
    case 4: n.H = my - lay.ClientToBitmapY(ToInt(T)); break;
    case 7: n.H = old.H - (my - pmy); break;
    case 8: n.H = old.H + (my - pmy); break;
    default: break;
  }
  // Dragging an edge past the opposite one stops at 2 instead of turning the layer over.
  n.W = std::clamp<int64_t>(n.W, 2, kIntMax);
  n.H = std::clamp<int64_t>(n.H, 2, kIntMax);
  // The opposite edge stays where it was unless the size jumps by more than ten times.
  if ((g == 1 || g == 4 || g == 5) && old.W > 1 && n.W > 1 && n.W < 10 * old.W) n.L = old.L + old.W - n.W;
  if ((g == 1 || g == 2 || g == 7) && old.H > 1 && n.H > 1 && n.H < 10 * old.H) n.T = old.T + old.H - n.H;
  if (fOptions & loPreventOutOfBounds) n = ClipToBackground(n);

  // The other selected layers: scaled with the dragged one as a group, or given the same edge
  // changes.
  const bool group = (fOptions & loScaleMultipleLayersAsGroup) != 0;
  const double sx = static_cast<double>(n.W) / old.W, sy = static_cast<double>(n.H) / old.H;
  // Worked out before the first Apply, so a handler's changes to one layer do not feed into the
  // rectangles of the others.
  std::vector<std::pair<int, TRect>> others;
  for (int i = 0; i < Layers().LayersCount(); ++i) {
    if (i == fLayer || !IsLayerSelected(i) || Layers().GetLayer(i)->Locked()) continue;
    const TLuLayer* o = Layers().GetLayer(i);
    const TRect a{o->PosX(), o->PosY(), o->Width(), o->Height()};
    TRect b;
    if (group) {
      // Distances from the dragged layer's corner scale too: with both corners at 100 and sx 2, a
      // layer at 150 with width 30 goes to 200 with width 60.
      b.L = n.L + LuRound(static_cast<double>(a.L - old.L) * sx);
      b.T = n.T + LuRound(static_cast<double>(a.T - old.T) * sy);
      b.W = LuRound(static_cast<double>(a.W) * sx);
      b.H = LuRound(static_cast<double>(a.H) * sy);
    } else {
      b.L = a.L + (n.L - old.L);
      b.T = a.T + (n.T - old.T);
      // The width changes by the movement of the right edge less that of the left: a left edge
      // moved by -10 and a fixed right edge add 10.
      b.W = a.W + (n.L + n.W - old.L - old.W) - (n.L - old.L);
      b.H = a.H + (n.T + n.H - old.T - old.H) - (n.T - old.T);
    }
    b.W = std::clamp<int64_t>(b.W, 2, kIntMax);
    b.H = std::clamp<int64_t>(b.H, 2, kIntMax);
    if (fOptions & loPreventOutOfBounds) b = ClipToBackground(b);
    others.emplace_back(i, b);
  }
  Apply(fLayer, n, LuLayerResizeKind);
  for (const auto& [i, b] : others) Apply(i, b, LuLayerResizeKind);
  if (!LayerValid(fLayer)) return EndDrag();
  layer = Layers().GetLayer(fLayer);
  if (!keep) fRatio = static_cast<double>(layer->Height()) / layer->Width();
  fHost.ImageChanged(LuImageChangeLayersEdited);
  if (fHints) {
    // The hint shows the current layer's size, falling back to the dragged layer when there is no
    // current one.
    const TLuLayer* cur = Layers().CurrentLayer();
    if (!cur) cur = layer;
    fHost.ShowHint(x, y, std::to_string(cur->Width()) + " x " + std::to_string(cur->Height()));
  }
  fHost.RepaintView();
  Notify(fLayer, lulResizing);
}

// Lets the handler change position and size through references, then writes the result. Values
// that are not finite revert to r, and sizes stay at least 2 when resizing and 1 when moving.
void TLuLayerDrag::Apply(int index, TRect r, int kind)
{
  double l = static_cast<double>(r.L), t = static_cast<double>(r.T);
  double w = static_cast<double>(r.W), h = static_cast<double>(r.H);
  if (OnLayerMoveSize) OnLayerMoveSize(fSender, index, l, t, w, h, kind);
  // The handler may have removed layers.
  if (!LayerValid(index)) return;
  TLuLayer* layer = Layers().GetLayer(index);
  const int64_t minSize = kind == LuLayerResizeKind ? 2 : 1;
  const int nw = ToInt(std::max(minSize, FromHandler(w, r.W)));
  const int nh = ToInt(std::max(minSize, FromHandler(h, r.H)));
  layer->SetPosX(ToPos(FromHandler(l, r.L)));
  layer->SetPosY(ToPos(FromHandler(t, r.T)));
  // Unchanged sizes are left alone, so that an image layer keeps following its bitmap's size.
  if (nw != layer->Width()) layer->SetWidth(nw);
  if (nh != layer->Height()) layer->SetHeight(nh);
}

// ---------------------------------------------------------------- cursor

void TLuLayerDrag::UpdateCursor(int x, int y)
{
  int c = fHost.DefaultCursor();
  int layer = -1;
  // Uses the same order as MouseDown, grips before bodies, so the cursor announces what a press
  // would do.
  const int grip = (fInteract & mlResizeLayers) ? GripAt(x, y, layer) : 0;
  if (grip) {
    c = LuLayerGripCursor(grip, Layers().GetLayer(layer)->Rotate());
  } else if (fInteract & mlMoveLayers) {
    const int i = LayerAt(x, y);
    if (i >= 0 && !Layers().GetLayer(i)->Locked()) c = LuCursorMove;
  }
  SetCursor(c);
}

void TLuLayerDrag::SetCursor(int cursor)
{
  // Spares the host a call on every mouse move; fCursor must therefore match what the view was
  // last given.
  if (cursor == fCursor) return;
  fCursor = cursor;
  fHost.SetViewCursor(cursor);
}

}  // namespace lumora
