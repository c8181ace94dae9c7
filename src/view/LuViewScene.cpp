/*
 * Connects the layer list to the layout and paints the result into a 24-bit back buffer. Layer
 * positions and sizes are first reduced to the content description that the layout works from; the
 * layout then gives each layer its client rectangle and filter while Compose draws. Compose
 * resizes the buffer, stops if neither the layout nor the layers ask for a redraw, and otherwise
 * paints fill, checkerboard, layers and overlay in that order, each over the one before.
 */
#include "view/LuViewScene.h"

#include <algorithm>
#include <cmath>

#include "common/LuCommon.h"
#include "layers/LuRowRender.h"

namespace lumora {

TLuViewContent LuLayersContent(const TLuLayerList& layers, bool layersCropped)
{
  TLuViewContent c;
  const TLuLayer* bg = layers.BackgroundLayer();
  const TLuBitmap* bmp = bg ? bg->LayerBitmap() : nullptr;
  if (!bg || !bmp || bmp->IsEmpty()) return c;  // an empty view lays out to nothing
  c.Width = bg->Width();
  c.Height = bg->Height();

  const double bl = bg->PosX(), bt = bg->PosY();
  const double br = bl + bg->Width(), bb = bt + bg->Height();
  double l = bl, t = bt, r = br, b = bb;
  // The background's own box seeds the bounds, so the loop starts at layer 1.
  for (int i = 1; i < layers.LayersCount(); ++i) {
    const TLuLayer* layer = layers.GetLayer(i);
    double ll = layer->PosX(), lt = layer->PosY();
    double lr = ll + layer->Width(), lb = lt + layer->Height();
    // A cropped layer counts only where it overlaps the background: with a background of 0..100, a
    // layer at 80..150 adds nothing when cropped but extends the right edge to 150 otherwise. One
    // without overlap is skipped, since its inverted box would distort the bounds.
    if (layersCropped || layer->Cropped()) {
      ll = std::max(ll, bl);
      lt = std::max(lt, bt);
      lr = std::min(lr, br);
      lb = std::min(lb, bb);
      if (ll >= lr || lt >= lb) continue;
    }
    l = std::min(l, ll);
    t = std::min(t, lt);
    r = std::max(r, lr);
    b = std::max(b, lb);
  }
  // Clamping comes before the cast because converting an out-of-range double to int is undefined.
  auto whole = [](double v) { return static_cast<int>(std::clamp(v, -2147483647.0, 2147483647.0)); };
  c.FitWidth = whole(static_cast<double>(LuRound(r - l)));
  c.FitHeight = whole(static_cast<double>(LuRound(b - t)));
  // The reach rounds outwards so that partly covered pixels stay inside: bounds of -0.5..100.2
  // reach from -1 to 101, while the fit size rounds the 100.7 between them to 101.
  c.ReachLeft = whole(std::floor(l));
  c.ReachTop = whole(std::floor(t));
  c.ReachRight = whole(std::ceil(r));
  c.ReachBottom = whole(std::ceil(b));
  return c;
}

TLuLayerGeometry LuCurrentLayerGeometry(const TLuLayerList& layers)
{
  TLuLayerGeometry g;
  const TLuLayer* layer = layers.CurrentLayer();
  // Without a current layer the background stands in; without either, the default geometry is
  // returned.
  if (!layer) layer = layers.BackgroundLayer();
  if (!layer) return g;
  g.PosX = layer->PosX();
  g.PosY = layer->PosY();
  g.Width = layer->Width();
  g.Height = layer->Height();
  if (const TLuBitmap* bmp = layer->LayerBitmap()) {
    g.BitmapWidth = bmp->Width();
    g.BitmapHeight = bmp->Height();
  }
  return g;
}

bool LuPlaceLayer(const TLuViewLayout& layout, const TLuLayer& layer, TLuLayerDrawParams& params)
{
  const TLuClientRect r = layout.LayerClientRect(layer.PosX(), layer.PosY(), layer.Width(), layer.Height());
  if (r.Width <= 0 || r.Height <= 0) return false;
  params.DestRect = TLuDrawRect{r.X, r.Y, r.Width, r.Height};
  const TLuBitmap* bmp = layer.LayerBitmap();
  const bool ownSize = bmp && bmp->Width() == layer.Width() && bmp->Height() == layer.Height();
  // Only image layers carry a filter of their own; for other kinds the cast gives null and the
  // layout's choice applies.
  const auto* image = dynamic_cast<const TLuImageLayer*>(&layer);
  params.Filter =
      layout.LayerFilter(ownSize, image && image->UseResampleFilter(), image ? image->ResampleFilter() : rfNone);
  return true;
}

// ---------------------------------------------------------------- back buffer

void TLuBackBuffer::Resize(int width, int height, TLuViewLayout& layout)
{
  if (fBuffer.Width() == width && fBuffer.Height() == height && fBuffer.PixelFormat() == lu24RGB) return;
  if (width > 0 && height > 0) {
    fBuffer.Allocate(width, height, lu24RGB);
    // Top-down rows, so that the buffer can be shown without copying.
    fBuffer.SetOrientation(true);
  } else {
    fBuffer.FreeImage();
  }
  // New storage holds no picture yet, so the layout is marked dirty, which makes Compose go on to
  // redraw.
  layout.SetBackBufferDirty(true);
}

void TLuBackBuffer::FillBackground(const TLuViewLayout& layout, const TLuBackgroundFill& fill)
{
  LuFillRect24(fBuffer, 0, 0, fBuffer.Width(), fBuffer.Height(), fill.Outer);
  if (fill.Outer == fill.Inner) return;
  const TLuClientRect r = layout.ImageClientRect();
  // The far edges are summed in 64 bits, as position plus size could overflow an int at high zoom.
  LuFillRect24(fBuffer, r.X, r.Y, int64_t(r.X) + r.Width, int64_t(r.Y) + r.Height, fill.Inner);
}

void TLuBackBuffer::FillCheckerboard(const TLuViewLayout& layout, const TLuLayerList& layers)
{
  const TLuLayer* bg = layers.GetLayer(0);
  const TLuBitmap* bmp = bg ? bg->LayerBitmap() : nullptr;
  if (!bmp || !bmp->HasAlphaChannel()) return;
  const TLuClientRect r = layout.LayerClientRect(bg->PosX(), bg->PosY(), bg->Width(), bg->Height());
  // Clipping to the buffer keeps the row and pixel writes in bounds when the image is scrolled
  // partly out of view.
  const int64_t x1 = std::max<int64_t>(r.X, 0), y1 = std::max<int64_t>(r.Y, 0);
  const int64_t x2 = std::min<int64_t>(int64_t(r.X) + r.Width, fBuffer.Width());
  const int64_t y2 = std::min<int64_t>(int64_t(r.Y) + r.Height, fBuffer.Height());
  // Cells are counted from the image's corner, so the board moves with the image.
  for (int64_t y = y1; y < y2; ++y) {
    uint8_t* row = fBuffer.Scanline(static_cast<int>(y));
    const int64_t cy = (y - r.Y) / LuCheckerCell;
    for (int64_t x = x1; x < x2; ++x) {
      // Odd column plus row is dark: the corner cell (0+0) is light, its right neighbour (1+0)
      // dark, and the one diagonally below (1+1) light again. Starting at or after the image's
      // corner keeps both indexes from going negative.
      const TRGB c = (((x - r.X) / LuCheckerCell + cy) & 1) ? LuCheckerDark : LuCheckerLight;
      uint8_t* p = row + x * 3;
      p[0] = c.b;
      p[1] = c.g;
      p[2] = c.r;
    }
  }
}

bool TLuBackBuffer::Compose(TLuViewLayout& layout, TLuLayerList& layers, const TLuBackgroundFill& fill)
{
  // Must precede the dirty test, because a size change sets that flag.
  Resize(layout.ClientWidth(), layout.ClientHeight(), layout);
  if (!layout.BackBufferDirty() && !layers.RecomposeNeeded()) return false;
  if (!fBuffer.IsEmpty()) {
    FillBackground(layout, fill);
    if (fill.Checkerboard) FillCheckerboard(layout, layers);
    layers.DrawLayers(fBuffer, [&layout](const TLuLayer& layer, int, TLuLayerDrawParams& params) {
      return LuPlaceLayer(layout, layer, params);
    });
    if (OnDrawOverlay) OnDrawOverlay(fBuffer);
  }
  if (OnComposed) OnComposed();
  // Cleared last, and also when the buffer is empty, so an unchanged view returns early next time.
  layout.SetBackBufferDirty(false);
  layers.ClearRecomposeNeeded();
  return true;
}

bool TLuBackBuffer::RowsContiguous() const
{
  if (fBuffer.IsEmpty()) return false;
  // Segments break the run and a file row lives in a reused buffer.
  if (!fBuffer.HasStableRows() || fBuffer.IsSegmented()) return false;
  // The signed difference also rejects rows stored bottom-up, where the next row lies at a lower
  // address; a single row needs no check.
  return fBuffer.Height() < 2 || fBuffer.Scanline(1) - fBuffer.Scanline(0) == fBuffer.RowLen();
}

}  // namespace lumora
