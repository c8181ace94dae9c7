// TLuLayerList: the ordered, owned stack of layers of one view. Layer 0, the background layer,
// holds the view's image; further layers lie on top in list order. The list keeps the current
// layer and ViewBitmap and tells its view through events what the view must redo.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "common/LuCommon.h"
#include "image/LuBitmap.h"
#include "layers/LuLayer.h"

namespace lumora {

// Kinds of the image-changed notification.
enum : int {
  LuImageChangeProcessed = 1,   // the image was processed
  LuImageChangeReset = 2,       // the layers were cleared and the background reset
  LuImageChangeLayerAdded = 3,  // a layer was added
};

class TLuLayerList : public TLuObject, public TLuLayerOwner {
public:
  // Starts with one background image layer holding a 1x1 lu24RGB image, current index 0.
  TLuLayerList();
  ~TLuLayerList() override;
  TLuLayerList(const TLuLayerList&) = delete;
  TLuLayerList& operator=(const TLuLayerList&) = delete;

  int LayersCount() const { return static_cast<int>(fLayers.size()); }
  // The layer at Index; ELuException "Index out of bounds (%d)" outside 0..LayersCount-1.
  TLuLayer* GetLayer(int index) const;
  TLuImageLayer* BackgroundImageLayer() const;

  // Appends an image layer on top with a copy of Bitmap (first form) or taking Bitmap (second
  // form; ELuException "Invalid Source" when it is null) and returns its index.
  // Size: with Width < 1 and Height > 0 the width follows the bitmap's aspect ratio, and the
  // other way round; sizes below 1 leave the bitmap's own size. Position: PosX / PosY as given
  // (alignment values included); -1 centres the layer on the background along that axis.
  // The new layer becomes current; then OnNewLayer and OnImageChange(3) are raised.
  int AddImageLayer(const TLuBitmap& bitmap, int posX, int posY, int width, int height);
  int AddImageLayer(std::unique_ptr<TLuBitmap> bitmap, int posX, int posY, int width, int height);
  // Moves the layer at From to index To (both inside 1..LayersCount-1: the background stays
  // first); the current layer stays the same layer. No action for other indexes.
  void MoveLayer(int from, int to);

  // Removes every layer but the background and makes the background current. With
  // ResetBackground the background layer's properties go back to their defaults (then
  // VisibleBox off, Locked on), its image is filled with Background() and OnImageChange(2) is
  // raised; without it the background keeps its properties and pixels.
  void LayersClear(bool resetBackground);

  // ---- current layer
  // -1 only while no layer is chosen.
  int CurrentLayerIndex() const { return fCurrent; }
  TLuLayer* CurrentLayer() const;
  // Makes Index current (ignored outside 0..LayersCount-1). With RequireSelectableCurrent the
  // index walks down past layers that are not Selectable. With DeselectOthers every other
  // layer's Selected flag is cleared.
  void SetCurrentLayer(int index, bool deselectOthers = false);
  bool CurrentIsImageLayer() const { return fCurrentIsImage; }
  // The bitmap the view works on: the current layer's when it is an image layer, else the
  // background's. Never null.
  TLuBitmap* ViewBitmap() const { return fViewBitmap; }
  bool RequireSelectableCurrent() const { return fRequireSelectable; }
  void SetRequireSelectableCurrent(bool v) { fRequireSelectable = v; }

  // The colour LayersClear(true) fills the background with: a plain RGB toolkit colour
  // (red in the low byte); the view resolves its system colours before setting it.
  TColor Background() const { return fBackground; }
  void SetBackground(TColor c) { fBackground = c; }

  // ---- composition
  // Set whenever a layer changed or layers were removed; the view clears it once it has
  // composed its back buffer again.
  bool RecomposeNeeded() const { return fRecompose; }
  void ClearRecomposeNeeded() { fRecompose = false; }

  // Draws every visible layer into the back buffer, bottom first. Place gives each layer's
  // drawing parameters (destination through the view's zoom and scroll, filter) and may
  // return false to skip the layer.
  void DrawLayers(TLuBitmap& backBuffer,
                  const std::function<bool(const TLuLayer& layer, int index, TLuLayerDrawParams& params)>& place);

  // ---- events (checked before every call)
  std::function<void(TLuLayerList* sender, int kind)> OnImageChange;
  std::function<void(TLuLayerList* sender, int index)> OnNewLayer;
  // Before and after the current layer index changes (the view puts its selection aside in
  // the first and restores it in the second).
  std::function<void(TLuLayerList* sender, int oldIndex, int newIndex)> OnCurrentLayerChanging;
  std::function<void(TLuLayerList* sender, int index)> OnCurrentLayerChange;
  // A new layer has its geometry and is about to become current: the view applies its default
  // layer properties here.
  std::function<void(TLuLayer& layer)> OnInitLayer;
  // A layer must be composed again (layer is nullptr when layers were removed).
  std::function<void(TLuLayerList* sender, TLuLayer* layer)> OnLayerChange;

  // TLuLayerOwner
  const TLuLayer* BackgroundLayer() const override { return fLayers.empty() ? nullptr : fLayers.front().get(); }
  void LayerChanged(TLuLayer* layer) override;

private:
  int InsertImageLayer(std::unique_ptr<TLuBitmap> bitmap, int posX, int posY, int width, int height);
  void UpdateViewBitmap();

  std::vector<std::unique_ptr<TLuLayer>> fLayers;
  int fCurrent = 0;
  bool fCurrentIsImage = true;
  TLuBitmap* fViewBitmap = nullptr;
  bool fRequireSelectable = false;
  TColor fBackground = clWhite;
  bool fRecompose = true;
};

}  // namespace lumora
