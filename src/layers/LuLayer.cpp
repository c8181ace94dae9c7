/*
 * Keeps a layer's geometry and look, and tells its owner when a change calls for composing again.
 * Setters that affect the picture compare old and new values and go through Changed, which stamps
 * the layer and notifies the owner unless the layer is under construction. Positions and sizes are
 * stored as doubles and turned into clamped integers on reading. An image layer also hooks its
 * bitmap's change event into the same path, and Draw hands the bitmap and the look settings to the
 * shared drawing routine.
 */
#include "layers/LuLayer.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>

namespace lumora {

namespace {

int ClampToInt(int64_t v)
{
  return static_cast<int>(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Stored geometry always comes from integers, so it stays far inside the int64 range.
int TruncToInt(double v) { return ClampToInt(LuTrunc(v)); }
int RoundToInt(double v) { return ClampToInt(LuRound(v)); }

}  // namespace

// ---- TLuGuid ----------------------------------------------------------------------------

TLuGuid TLuGuid::Create()
{
  // One engine per thread, seeded on the first call there, so no lock is needed. The clock adds to
  // the seed in case the random device gives little entropy.
  thread_local std::mt19937_64 engine{[] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(),
                      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seq);
  }()};
  TLuGuid g;
  for (int half = 0; half < 2; ++half) {
    uint64_t v = engine();
    for (int i = 0; i < 8; ++i) g.Bytes[static_cast<size_t>(half * 8 + i)] = static_cast<uint8_t>(v >> (8 * i));
  }
  // Only the high bits are replaced: 0xAB becomes 0x4B here, and 0xFF in byte 8 becomes 0xBF.
  g.Bytes[6] = static_cast<uint8_t>((g.Bytes[6] & 0x0F) | 0x40);  // version 4
  g.Bytes[8] = static_cast<uint8_t>((g.Bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return g;
}

bool TLuGuid::IsNull() const
{
  return std::all_of(Bytes.begin(), Bytes.end(), [](uint8_t b) { return b == 0; });
}

std::string TLuGuid::ToString() const
{
  // The text takes 38 characters (32 digits, 4 hyphens, 2 braces) plus the terminator.
  char buf[40];
  const auto& b = Bytes;
  std::snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return buf;
}

// ---- TLuLayer ---------------------------------------------------------------------------

TLuLayer::TLuLayer(TLuLayerOwner* owner)
    : fOwner(owner), fGuid(TLuGuid::Create()), fCreated(TClock::now()), fModifiedTime(fCreated)
{
}

int TLuLayer::PosX() const { return TruncToInt(fPosX); }
int TLuLayer::PosY() const { return TruncToInt(fPosY); }

void TLuLayer::SetPosX(int value) { SetPos(fPosX, value, true); }
void TLuLayer::SetPosY(int value) { SetPos(fPosY, value, false); }

// An alignment value is resolved once, against the background's present geometry, and stored as a
// plain number; the layer does not follow later moves or resizes. Centring a width of 31 on a
// background at 10 with width 100 gives 10 + 69 / 2 = 44. The sums are 64-bit so that extreme
// positions cannot overflow.
void TLuLayer::SetPos(double& stored, int value, bool horizontal)
{
  double v = value;
  if (value > LuPosMaxPlain) {
    if (value != LuPosAlignStart && value != LuPosAlignCenter && value != LuPosAlignEnd) return;
    const TLuLayer* bg = fOwner ? fOwner->BackgroundLayer() : nullptr;
    int64_t r = 0;
    if (bg) {
      const int64_t bgPos = horizontal ? bg->PosX() : bg->PosY();
      const int64_t bgSize = horizontal ? bg->Width() : bg->Height();
      const int64_t own = horizontal ? Width() : Height();
      if (value == LuPosAlignStart)
        r = bgPos;
      else if (value == LuPosAlignCenter)
        r = bgPos + (bgSize - own) / 2;  // div: truncates like C++
      else
        r = bgPos + bgSize - own;
    }
    v = static_cast<double>(r);
  }
  const double old = stored;
  stored = v;
  if (LuRound(v - old) != 0) Changed();
}

// A stored size of 0 or less reads as 1 here.
int TLuLayer::Width() const { return std::max(1, RoundToInt(fWidth)); }
int TLuLayer::Height() const { return std::max(1, RoundToInt(fHeight)); }

void TLuLayer::SetWidth(int value) { SetSize(fWidth, value); }
void TLuLayer::SetHeight(int value) { SetSize(fHeight, value); }

// The value is stored unclamped, since 0 has a meaning of its own: an image layer then takes that
// dimension from its bitmap.
void TLuLayer::SetSize(double& stored, int value)
{
  const double old = stored;
  stored = value;
  if (LuRound(stored - old) != 0) Changed();
}

void TLuLayer::SetVisible(bool v)
{
  if (v == fVisible) return;
  fVisible = v;
  Changed();
}

void TLuLayer::SetTransparency(int v)
{
  // Clamped before the comparison, so setting 300 on an opaque layer counts as no change.
  v = std::clamp(v, 0, 255);
  if (v == fTransparency) return;
  fTransparency = v;
  Changed();
}

void TLuLayer::SetOpacity(double v)
{
  v = v > 0 ? std::min(v, 1.0) : 0.0;  // NaN fails the test: 0
  if (v == fOpacity) return;
  fOpacity = v;
  Changed();
}

void TLuLayer::SetOperation(int v)
{
  if (v == fOperation) return;
  fOperation = v;
  Changed();
}

// Fields are written directly instead of through the setters, so the owner gets a single
// notification at the end.
void TLuLayer::ResetToDefaults()
{
  fPosX = fPosY = fWidth = fHeight = 0;
  fVisible = fVisibleBox = fSelectable = true;
  fSelected = fLocked = false;
  fTransparency = 255;
  fOpacity = fFillOpacity = 1.0;
  fOperation = 0;
  fCropped = false;
  fAntiAlias = true;
  fRotate = 0;
  fRotateCenterX = fRotateCenterY = 0.5;
  fFlip = luFlipNone;
  fIsMask = fMaskInverted = fDrawOuter = false;
  fAlphaEdgeFeathering = fGroupIndex = 0;
  fAspectRatioLocked = false;
  fName.clear();
  fHint.clear();
  fURL.clear();
  fTag = 0;
  fShadow = TLuSoftShadow{};
  fInnerGlow = TLuSoftShadow{};
  Changed();
}

void TLuLayer::Draw(TLuBitmap& backBuffer, const TLuLayerDrawParams& params)
{
  // Recorded before the bitmap check, so DrawnRect is also updated for a layer that has nothing to
  // draw.
  RecordDrawn(params.DestRect);
  const TLuBitmap* bitmap = LayerBitmap();
  if (!bitmap || bitmap->IsEmpty()) return;
  TLuDrawStyle style;
  style.Transparency = fTransparency;
  style.Opacity = fOpacity;
  style.Operation = fOperation;
  style.Filter = params.Filter;
  style.UseAlpha = params.UseAlpha;
  LuDrawBitmap(*bitmap, backBuffer, params.DestRect, TLuDrawRect{0, 0, bitmap->Width(), bitmap->Height()}, style);
}

void TLuLayer::Changed()
{
  // Under construction even the modified flag and time stay untouched. Otherwise both are set
  // before the owner is called, so it sees the new state.
  if (fConstructing) return;
  fModified = true;
  fModifiedTime = TClock::now();
  if (fOwner) fOwner->LayerChanged(this);
}

// ---- TLuImageLayer ----------------------------------------------------------------------

TLuImageLayer::TLuImageLayer(TLuLayerOwner* owner, std::unique_ptr<TLuBitmap> bitmap)
    : TLuLayer(owner), fBitmap(bitmap ? std::move(bitmap) : std::make_unique<TLuBitmap>()),
      fAlive(std::make_shared<TLuImageLayer*>(this))
{
  // A modified bitmap asks for the layer to be composed again; an earlier handler keeps running.
  std::weak_ptr<TLuImageLayer*> alive = fAlive;
  // The handler holds only a weak reference to the layer's token, so it neither keeps the layer
  // alive nor reaches it after destruction.
  fBitmap->OnChange = [alive, previous = std::move(fBitmap->OnChange)](TLuBitmap* b) {
    if (previous) previous(b);
    if (auto layer = alive.lock()) (*layer)->Changed();
  };
}

// The token goes before the bitmap is destroyed, so an event raised from then on finds no layer.
TLuImageLayer::~TLuImageLayer() { fAlive.reset(); }

int TLuImageLayer::Width() const
{
  // Never below 1, also for an empty bitmap, so that callers may divide by it.
  if (StoredWidth() == 0) return std::max(1, fBitmap->Width());
  return TLuLayer::Width();
}

int TLuImageLayer::Height() const
{
  // Each dimension falls back on its own: a stored width with a height of 0 combines that width
  // with the bitmap's height.
  if (StoredHeight() == 0) return std::max(1, fBitmap->Height());
  return TLuLayer::Height();
}

void TLuImageLayer::SetResampleFilter(TResampleFilter f)
{
  if (f == fResampleFilter) return;
  fResampleFilter = f;
  // A filter that is not in use cannot alter the picture, so it is stored without a notification.
  if (fUseResampleFilter) Changed();
}

void TLuImageLayer::SetUseResampleFilter(bool v)
{
  if (v == fUseResampleFilter) return;
  fUseResampleFilter = v;
  Changed();
}

void TLuImageLayer::ResetToDefaults()
{
  fResampleFilter = rfFastLinear;
  fUseResampleFilter = false;
  fBorderColor = clNone;
  fBorderWidth = 1;
  // The base call comes last because it raises the notification, by which time this class's fields
  // must hold their defaults too.
  TLuLayer::ResetToDefaults();
}

}  // namespace lumora
