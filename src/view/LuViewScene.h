// What the image view shows, worked out without a window: the content its layers give the
// layout (the size used for the fit), the current layer's geometry for the layer-relative
// conversions, and the 24-bit back buffer composed from the layers over the background. The
// widget resolves its colours, hands in the layout and the layer list, and paints the result.
#pragma once

#include <functional>

#include "image/LuBitmap.h"
#include "image/LuPixelTypes.h"
#include "layers/LuLayerList.h"
#include "view/LuViewLayout.h"

namespace lumora {

// The content the view lays out: the background layer's rectangle at the origin, and for the
// fit the rounded bounding box of all layers (cropped layers, or all with LayersCropped, count
// only where they overlap the background). Empty when the background holds no image.
TLuViewContent LuLayersContent(const TLuLayerList& layers, bool layersCropped);

// The current layer's geometry (the background's when there is no current layer).
TLuLayerGeometry LuCurrentLayerGeometry(const TLuLayerList& layers);

// How one layer is drawn into the back buffer: its client rectangle through the layout and its
// filter (see TLuViewLayout::LayerFilter). False when the layer covers no client pixel.
bool LuPlaceLayer(const TLuViewLayout& layout, const TLuLayer& layer, TLuLayerDrawParams& params);

// The background of the back buffer, its colours already resolved to plain RGB.
struct TLuBackgroundFill {
  TRGB Inner;  // behind the image
  TRGB Outer;  // around it (where it differs from Inner)
  // Images with alpha get a checkerboard under them, so that transparency shows.
  bool Checkerboard = false;
};

// Checkerboard cells: their size in client pixels and their two colours.
constexpr int LuCheckerCell = 8;
constexpr TRGB LuCheckerLight{0xFF, 0xFF, 0xFF};
constexpr TRGB LuCheckerDark{0xCC, 0xCC, 0xCC};

// The back buffer: 24-bit, top-down, the size of the client area, composed again only when
// the layout or the layers call for it.
class TLuBackBuffer {
public:
  const TLuBitmap& Bitmap() const { return fBuffer; }
  TLuBitmap& Bitmap() { return fBuffer; }

  // Sizes the buffer to the layout's client area (a new size makes it dirty) and composes it
  // when the layout's back buffer is dirty or the layers need it: the outer fill, the inner fill
  // on the image's client rectangle, the checkerboard, the layers bottom first, then
  // OnDrawOverlay. OnComposed follows every composition (also of an empty buffer), before the
  // dirty flags are cleared. True when it composed.
  bool Compose(TLuViewLayout& layout, TLuLayerList& layers, const TLuBackgroundFill& fill);

  // True when every row follows the one before at one row length, so that the buffer can be
  // shown in place without copying.
  bool RowsContiguous() const;

  // ---- hooks (each checked before it is called)
  std::function<void(TLuBitmap& buffer)> OnDrawOverlay;  // frames and grips over the layers
  std::function<void()> OnComposed;

private:
  void Resize(int width, int height, TLuViewLayout& layout);
  void FillBackground(const TLuViewLayout& layout, const TLuBackgroundFill& fill);
  void FillCheckerboard(const TLuViewLayout& layout, const TLuLayerList& layers);

  TLuBitmap fBuffer;
};

}  // namespace lumora
