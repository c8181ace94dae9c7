/*
 * Keeps a stack of owned layers whose first entry, the background, exists from construction on and
 * is neither moved nor removed. Adding, moving and clearing change the vector, then bring the
 * current index and the cached view bitmap back in line with it. Those two must agree, so code
 * that changes the index or the stack also refreshes the cache. Drawing does not happen on a
 * change: a recompose flag is set and events tell the view, which later calls the drawing loop.
 */
#include "layers/LuLayerList.h"

#include <algorithm>
#include <limits>

#include "common/LuMessages.h"

namespace lumora {

namespace {

// Saturates instead of wrapping, so an extreme aspect ratio cannot turn a derived size into a
// negative number.
int ClampToInt(int64_t v)
{
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

TLuLayerList::TLuLayerList()
{
  // A view starts with one background layer holding an empty image.
  auto image = std::make_unique<TLuBitmap>();
  image->Allocate(0, 0, lu24RGB);  // no pixels, but the format a load starts from
  auto background = std::make_unique<TLuImageLayer>(this, std::move(image));
  // The background shows no frame and cannot be moved or resized by the mouse.
  background->SetVisibleBox(false);
  background->SetLocked(true);
  fLayers.push_back(std::move(background));
  fCurrent = 0;
  // Must follow the push_back, because the fallback bitmap is read from the first layer.
  UpdateViewBitmap();
}

TLuLayerList::~TLuLayerList() = default;

TLuLayer* TLuLayerList::GetLayer(int index) const
{
  if (index < 0 || index >= LayersCount()) LuRaiseError(luerrIndexOutOfBounds, index);
  return fLayers[static_cast<size_t>(index)].get();
}

// The unchecked cast holds because the constructor puts an image layer at index 0, MoveLayer
// refuses index 0 and LayersClear stops at one layer.
TLuImageLayer* TLuLayerList::BackgroundImageLayer() const { return static_cast<TLuImageLayer*>(fLayers.front().get()); }

TLuLayer* TLuLayerList::CurrentLayer() const
{
  return fCurrent >= 0 && fCurrent < LayersCount() ? fLayers[static_cast<size_t>(fCurrent)].get() : nullptr;
}

int TLuLayerList::AddImageLayer(const TLuBitmap& bitmap, int posX, int posY, int width, int height)
{
  auto copy = std::make_unique<TLuBitmap>();
  copy->Assign(&bitmap);
  return InsertImageLayer(std::move(copy), posX, posY, width, height);
}

int TLuLayerList::AddImageLayer(std::unique_ptr<TLuBitmap> bitmap, int posX, int posY, int width, int height)
{
  if (!bitmap) LuRaiseError(luerrInvalidSource);
  return InsertImageLayer(std::move(bitmap), posX, posY, width, height);
}

int TLuLayerList::InsertImageLayer(std::unique_ptr<TLuBitmap> bitmap, int posX, int posY, int width, int height)
{
  // Layers are only ever appended, so no mask layer can lie at the new index.
  const int index = LayersCount();
  auto owned = std::make_unique<TLuImageLayer>(this, std::move(bitmap));
  // The raw pointer stays valid after the move, since only ownership passes to the vector.
  TLuImageLayer* layer = owned.get();
  layer->SetConstructing(true);
  fLayers.push_back(std::move(owned));

  const TLuBitmap& b = *layer->Bitmap();
  int64_t w = width, h = height;
  // A missing side follows the bitmap's aspect ratio: height 100 with a 400x200 bitmap gives 100 *
  // 400 / 200 = 200. With both sides below 1 neither branch runs and the setters below are
  // skipped.
  if (w < 1 && h > 0 && b.Height() > 0) {
    w = ClampToInt(LuRound(static_cast<double>(h) * b.Width() / b.Height()));
  } else if (h < 1 && w > 0 && b.Width() > 0) {
    h = ClampToInt(LuRound(static_cast<double>(w) * b.Height() / b.Width()));
  }
  if (w > 0) layer->SetWidth(static_cast<int>(w));
  if (h > 0) layer->SetHeight(static_cast<int>(h));

  // Automatic placement centres the layer on the background along each axis given as -1.
  layer->SetPosX(posX == -1 ? LuPosAlignCenter : posX);
  layer->SetPosY(posY == -1 ? LuPosAlignCenter : posY);
  layer->SetConstructing(false);
  if (OnInitLayer) OnInitLayer(*layer);

  fRecompose = true;
  // May settle on a lower layer when a selectable one is required; the returned index is still
  // that of the new layer.
  SetCurrentLayer(index);
  if (OnNewLayer) OnNewLayer(this, index);
  if (OnImageChange) OnImageChange(this, LuImageChangeLayerAdded);
  return index;
}

void TLuLayerList::MoveLayer(int from, int to)
{
  const int n = LayersCount();
  if (from < 1 || to < 1 || from >= n || to >= n || from == to) return;
  // The layer is remembered by address because its index may shift. With layers 0, A, B, C, moving
  // 1 to 3 gives 0, B, C, A, so a current B goes from 2 to 1.
  const TLuLayer* current = CurrentLayer();
  auto moved = std::move(fLayers[static_cast<size_t>(from)]);
  fLayers.erase(fLayers.begin() + from);
  // The target needs no correction after the erase: it is the final index, and at most n - 1,
  // which is now the end.
  fLayers.insert(fLayers.begin() + to, std::move(moved));
  for (int i = 0; i < n; ++i)
    if (fLayers[static_cast<size_t>(i)].get() == current) fCurrent = i;
  UpdateViewBitmap();
  fRecompose = true;
  if (OnLayerChange) OnLayerChange(this, fLayers[static_cast<size_t>(to)].get());
}

void TLuLayerList::LayersClear(bool resetBackground)
{
  const bool removed = fLayers.size() > 1;
  // No pointer into a layer being removed may survive, not even while the layers' bitmaps are
  // freed (a bitmap's owner hears of that and may ask for ViewBitmap).
  fCurrent = -1;
  UpdateViewBitmap();
  while (fLayers.size() > 1) fLayers.pop_back();
  // As the index is -1 here, this raises both current-layer events even if the background was
  // current before.
  SetCurrentLayer(0);
  if (removed) {
    fRecompose = true;
    if (OnLayerChange) OnLayerChange(this, nullptr);
  }
  if (resetBackground) {
    TLuImageLayer* bg = BackgroundImageLayer();
    bg->ResetToDefaults();
    // Repeats the constructor's settings, and must come after the reset to have the last word.
    bg->SetVisibleBox(false);
    bg->SetLocked(true);
    bg->Bitmap()->Fill(255, static_cast<double>(fBackground));
    fRecompose = true;
    if (OnImageChange) OnImageChange(this, LuImageChangeReset);
  }
}

void TLuLayerList::SetCurrentLayer(int index, bool deselectOthers)
{
  if (index < 0 || index >= LayersCount()) return;
  int target = index;
  // With layers 3 and 2 not selectable and 1 selectable, asking for 3 gives 1. The walk stops at
  // the background without testing it.
  if (fRequireSelectable)
    while (target > 0 && !fLayers[static_cast<size_t>(target)]->Selectable()) --target;
  if (target != fCurrent) {
    // Raised while the index and ViewBitmap still describe the old layer; the second event comes
    // once both describe the new one.
    if (OnCurrentLayerChanging) OnCurrentLayerChanging(this, fCurrent, target);
    fCurrent = target;
    UpdateViewBitmap();
    if (OnCurrentLayerChange) OnCurrentLayerChange(this, fCurrent);
  }
  // Runs even when the index did not change, and spares the layer actually chosen, not the one
  // asked for.
  if (deselectOthers)
    for (int i = 0; i < LayersCount(); ++i)
      if (i != fCurrent) fLayers[static_cast<size_t>(i)]->SetSelected(false);
}

void TLuLayerList::UpdateViewBitmap()
{
  const TLuLayer* current = CurrentLayer();
  TLuBitmap* bitmap = current ? current->LayerBitmap() : nullptr;
  fCurrentIsImage = bitmap != nullptr;
  // A current layer without a bitmap, or no current layer, falls back to the background's. The
  // pointer is not owned.
  fViewBitmap = bitmap ? bitmap : fLayers.front()->LayerBitmap();
}

void TLuLayerList::DrawLayers(
    TLuBitmap& backBuffer,
    const std::function<bool(const TLuLayer& layer, int index, TLuLayerDrawParams& params)>& place)
{
  if (!place) return;
  for (int i = 0; i < LayersCount(); ++i) {
    TLuLayer& layer = *fLayers[static_cast<size_t>(i)];
    if (!layer.Visible()) continue;
    // Fresh parameters for each layer, so nothing set for one carries over to the next.
    TLuLayerDrawParams params;
    if (place(layer, i, params)) layer.Draw(backBuffer, params);
  }
}

void TLuLayerList::LayerChanged(TLuLayer* layer)
{
  fRecompose = true;
  if (OnLayerChange) OnLayerChange(this, layer);
}

}  // namespace lumora
