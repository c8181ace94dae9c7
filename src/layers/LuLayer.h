// Layers: TLuLayer holds the geometry and look shared by every layer kind, TLuImageLayer adds
// the bitmap it owns. Geometry is in background pixels, kept as doubles and read and written
// as integers.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "common/LuCommon.h"
#include "image/LuBitmap.h"
#include "layers/LuRowRender.h"

namespace lumora {

class TLuLayer;

// What a layer needs from the view (or layer list) it belongs to.
class TLuLayerOwner {
public:
  virtual ~TLuLayerOwner() = default;
  // The layer the alignment values of PosX / PosY refer to; nullptr when there is none.
  virtual const TLuLayer* BackgroundLayer() const = 0;
  // Layer changed its geometry, look or pixels and must be composed again at the next paint.
  virtual void LayerChanged(TLuLayer* layer) = 0;
};

// Special PosX / PosY values: align the left (top) edges, centre, align the right (bottom)
// edges with the background layer. Other values above LuPosMaxPlain are ignored.
constexpr int LuPosAlignStart = 2147483636;
constexpr int LuPosAlignCenter = 2147483637;
constexpr int LuPosAlignEnd = 2147483638;
constexpr int LuPosMaxPlain = 2147483635;

// A 128-bit layer identity (random, version 4 layout).
struct TLuGuid {
  std::array<uint8_t, 16> Bytes{};
  static TLuGuid Create();
  bool IsNull() const;
  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", upper-case hexadecimal.
  std::string ToString() const;
  bool operator==(const TLuGuid&) const = default;
};

// Soft-shadow settings of a layer (shadow and inner glow). Stored only; not drawn.
struct TLuSoftShadow {
  bool Enabled = false;
  double Radius = 3.0;
  int OffsetX = 3;
  int OffsetY = 3;
  int Intensity = 40;
  TColor ShadowColor = clBlack;
  bool operator==(const TLuSoftShadow&) const = default;
};

// Flip values (stored only; not drawn).
enum : int { luFlipNone = 0, luFlipHorizontal = 1, luFlipVertical = 2, luFlipBoth = 3 };

// How the view wants a layer drawn into its back buffer.
struct TLuLayerDrawParams {
  TLuDrawRect DestRect;             // the whole layer in back-buffer pixels; may reach outside
  TResampleFilter Filter = rfNone;  // chosen by the view
  bool UseAlpha = true;             // alpha drawing on for this call
};

class TLuLayer : public TLuObject {
public:
  ~TLuLayer() override = default;
  TLuLayer(const TLuLayer&) = delete;
  TLuLayer& operator=(const TLuLayer&) = delete;

  TLuLayerOwner* Owner() const { return fOwner; }

  // ---- geometry
  // Trunc of the stored value. Setting takes the alignment values (see LuPosAlignStart);
  // without an owner they give 0.
  int PosX() const;
  int PosY() const;
  void SetPosX(int value);
  void SetPosY(int value);
  // max(1, Round(stored)); an image layer whose stored size is 0 reports its bitmap's size.
  virtual int Width() const;
  virtual int Height() const;
  void SetWidth(int value);
  void SetHeight(int value);
  // The stored values themselves.
  double StoredPosX() const { return fPosX; }
  double StoredPosY() const { return fPosY; }
  double StoredWidth() const { return fWidth; }
  double StoredHeight() const { return fHeight; }

  // ---- look and behaviour
  bool Visible() const { return fVisible; }
  void SetVisible(bool v);
  bool VisibleBox() const { return fVisibleBox; }
  void SetVisibleBox(bool v) { fVisibleBox = v; }
  bool Selectable() const { return fSelectable; }
  void SetSelectable(bool v) { fSelectable = v; }
  bool Selected() const { return fSelected; }
  void SetSelected(bool v) { fSelected = v; }
  bool Locked() const { return fLocked; }
  void SetLocked(bool v) { fLocked = v; }
  // 0..255, 255 = opaque; clamped on setting.
  int Transparency() const { return fTransparency; }
  void SetTransparency(int v);
  // 0..1, multiplies the transparency; clamped on setting (NaN becomes 0).
  double Opacity() const { return fOpacity; }
  void SetOpacity(double v);
  double FillOpacity() const { return fFillOpacity; }
  void SetFillOpacity(double v) { fFillOpacity = v; }
  int Operation() const { return fOperation; }
  void SetOperation(int v);
  bool Cropped() const { return fCropped; }
  void SetCropped(bool v) { fCropped = v; }
  bool AntiAlias() const { return fAntiAlias; }
  void SetAntiAlias(bool v) { fAntiAlias = v; }
  double Rotate() const { return fRotate; }
  void SetRotate(double v) { fRotate = v; }
  double RotateCenterX() const { return fRotateCenterX; }
  double RotateCenterY() const { return fRotateCenterY; }
  void SetRotateCenterX(double v) { fRotateCenterX = v; }
  void SetRotateCenterY(double v) { fRotateCenterY = v; }
  int Flip() const { return fFlip; }
  void SetFlip(int v) { fFlip = v; }
  bool IsMask() const { return fIsMask; }
  void SetIsMask(bool v) { fIsMask = v; }
  bool MaskInverted() const { return fMaskInverted; }
  void SetMaskInverted(bool v) { fMaskInverted = v; }
  bool DrawOuter() const { return fDrawOuter; }
  void SetDrawOuter(bool v) { fDrawOuter = v; }
  int AlphaEdgeFeathering() const { return fAlphaEdgeFeathering; }
  void SetAlphaEdgeFeathering(int v) { fAlphaEdgeFeathering = v; }
  int GroupIndex() const { return fGroupIndex; }
  void SetGroupIndex(int v) { fGroupIndex = v; }
  bool AspectRatioLocked() const { return fAspectRatioLocked; }
  void SetAspectRatioLocked(bool v) { fAspectRatioLocked = v; }
  const std::string& Name() const { return fName; }
  void SetName(std::string v) { fName = std::move(v); }
  const std::string& Hint() const { return fHint; }
  void SetHint(std::string v) { fHint = std::move(v); }
  const std::string& URL() const { return fURL; }
  void SetURL(std::string v) { fURL = std::move(v); }
  int64_t Tag() const { return fTag; }
  void SetTag(int64_t v) { fTag = v; }
  const TLuGuid& Guid() const { return fGuid; }
  TLuSoftShadow& SoftShadow() { return fShadow; }
  TLuSoftShadow& InnerGlow() { return fInnerGlow; }

  // ---- state
  using TClock = std::chrono::system_clock;
  TClock::time_point CreationTime() const { return fCreated; }
  // Set when a change asked for re-composition, with the time of the last such change.
  bool Modified() const { return fModified; }
  void SetModified(bool v) { fModified = v; }
  TClock::time_point ModifiedTime() const { return fModifiedTime; }
  // The rectangle the layer was last drawn to, in client (back-buffer) pixels.
  const TLuDrawRect& DrawnRect() const { return fDrawnRect; }

  // Every property of the table back to its default; Guid and bitmap are kept.
  virtual void ResetToDefaults();

  // The layer's bitmap: an image layer's own; nullptr for kinds without one.
  virtual TLuBitmap* LayerBitmap() const { return nullptr; }
  bool IsImageLayer() const { return LayerBitmap() != nullptr; }

  // Draws the layer into the view's 24-bit back buffer (bottom layers first).
  virtual void Draw(TLuBitmap& backBuffer, const TLuLayerDrawParams& params);

  // Change notification: marks the layer modified and asks the owner to compose it again.
  // Nothing is reported while the layer is under construction.
  virtual void Changed();

  // While set, changes notify nothing (the layer is being built and placed).
  bool Constructing() const { return fConstructing; }
  void SetConstructing(bool v) { fConstructing = v; }

protected:
  explicit TLuLayer(TLuLayerOwner* owner);
  void RecordDrawn(const TLuDrawRect& r) { fDrawnRect = r; }

private:
  void SetPos(double& stored, int value, bool horizontal);
  void SetSize(double& stored, int value);

  TLuLayerOwner* fOwner = nullptr;
  bool fConstructing = false;

  double fPosX = 0, fPosY = 0, fWidth = 0, fHeight = 0;
  bool fVisible = true, fVisibleBox = true, fSelectable = true, fSelected = false, fLocked = false;
  int fTransparency = 255;
  double fOpacity = 1.0, fFillOpacity = 1.0;
  int fOperation = 0;
  bool fCropped = false, fAntiAlias = true;
  double fRotate = 0, fRotateCenterX = 0.5, fRotateCenterY = 0.5;
  int fFlip = luFlipNone;
  bool fIsMask = false, fMaskInverted = false, fDrawOuter = false;
  int fAlphaEdgeFeathering = 0, fGroupIndex = 0;
  bool fAspectRatioLocked = false;
  std::string fName, fHint, fURL;
  int64_t fTag = 0;
  TLuGuid fGuid;
  TLuSoftShadow fShadow, fInnerGlow;

  TClock::time_point fCreated;
  bool fModified = false;
  TClock::time_point fModifiedTime;
  TLuDrawRect fDrawnRect;
};

class TLuImageLayer : public TLuLayer {
public:
  // Takes Bitmap and owns it from then on (an empty bitmap when none is given).
  TLuImageLayer(TLuLayerOwner* owner, std::unique_ptr<TLuBitmap> bitmap);
  ~TLuImageLayer() override;

  TLuBitmap* Bitmap() const { return fBitmap.get(); }
  TLuBitmap* LayerBitmap() const override { return fBitmap.get(); }

  int Width() const override;
  int Height() const override;

  // The filter used when the layer is drawn at another size than its bitmap's, while
  // UseResampleFilter is on.
  TResampleFilter ResampleFilter() const { return fResampleFilter; }
  void SetResampleFilter(TResampleFilter f);
  bool UseResampleFilter() const { return fUseResampleFilter; }
  void SetUseResampleFilter(bool v);
  // The layer's own filter: ResampleFilter while UseResampleFilter is on, else rfNone.
  TResampleFilter OwnFilter() const { return fUseResampleFilter ? fResampleFilter : rfNone; }

  // Border colour (clNone = no border) and width; stored only, not drawn.
  TColor BorderColor() const { return fBorderColor; }
  void SetBorderColor(TColor c) { fBorderColor = c; }
  int BorderWidth() const { return fBorderWidth; }
  void SetBorderWidth(int w) { fBorderWidth = w; }

  void ResetToDefaults() override;

private:
  std::unique_ptr<TLuBitmap> fBitmap;
  // The bitmap's change event calls back into this layer only while this token lives, so a
  // handler that outlives the layer (moved away with the bitmap's state) does nothing.
  std::shared_ptr<TLuImageLayer*> fAlive;
  TResampleFilter fResampleFilter = rfFastLinear;
  bool fUseResampleFilter = false;
  TColor fBorderColor = clNone;
  int fBorderWidth = 1;
};

}  // namespace lumora
