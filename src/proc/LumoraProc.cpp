#include "proc/LumoraProc.h"

#include <algorithm>
#include <cstdint>

#include "common/LuMessages.h"
#include "image/LuBitmap.h"
#include "image/LuMask.h"
#include "proc/LuColorTransfer.h"
#include "proc/LuProcView.h"

namespace lumora {

namespace {

// Change reason and image-change kind the view receives after an image operation.
constexpr int ChangeReasonImageOperation = 5;
constexpr int ImageChangeKindPixels = 1;

int ClampTo(int64_t v, int64_t lo, int64_t hi) { return static_cast<int>(std::clamp(v, lo, hi)); }

// True when a copy of Source into B keeps B's memory block: the copy then allocates nothing.
bool HoldsCopyOf(const TLuBitmap* b, const TLuBitmap& source)
{
  return b && !b->IsEmpty() && b->Location() == luMemory && !b->IsSegmented() && b->Width() == source.Width() &&
         b->Height() == source.Height() && b->PixelFormat() == source.PixelFormat() &&
         b->RowAlignment() == source.RowAlignment() && source.ImageSize() <= b->FileStorageThreshold();
}

// The alpha channel that a copy of Source carries; null when it carries none.
const TLuBitmap* CopiedAlpha(const TLuBitmap& source)
{
  const TLuBitmap* alpha = source.ExistingAlphaChannel();
  return source.ChannelRole() == luRoleImage && source.AlphaMode() != luAlphaNone && alpha && !alpha->IsEmpty()
             ? alpha
             : nullptr;
}

// A copy whose storage could not be allocated is left without pixels or without its alpha.
bool IsWholeCopy(const TLuBitmap& copy, const TLuBitmap& source)
{
  const TLuBitmap* alpha = CopiedAlpha(source);
  const TLuBitmap* copied = copy.ExistingAlphaChannel();
  return copy.IsEmpty() == source.IsEmpty() && (!alpha || (copied && !copied->IsEmpty()));
}

}  // namespace

TLumoraProc::TLumoraProc(TLuProcView* ownerView)
    : fView(ownerView), fOwnImage(std::make_unique<TLuBitmap>()), fAutoUndo(ownerView != nullptr)
{
}

TLumoraProc::~TLumoraProc()
{
  ClearUndo();
  fView = nullptr;
}

void TLumoraProc::SetAttachedLumora(TLuProcView* view) { fView = view; }

TLuBitmap* TLumoraProc::CurrentImage() const { return fView ? fView->CurrentImage() : fOwnImage.get(); }

void TLumoraProc::SetSelectionRect(int left, int top, int right, int bottom)
{
  fHasRect = true;
  fRectLeft = left;
  fRectTop = top;
  fRectRight = right;
  fRectBottom = bottom;
}

void TLumoraProc::ClearUndo()
{
  fUndo.Clear();
  fRedo.Clear();
  fSpareUndo.reset();
}

void TLumoraProc::DropOldestUndo()
{
  if (std::unique_ptr<TLuBitmap> image = fUndo.TakeOldest(1))
    fSpareUndo = std::move(image);
  else
    fUndo.DropOldest();
}

void TLumoraProc::DropNewestUndo()
{
  TLuUndoStoreInfo info;
  if (std::unique_ptr<TLuBitmap> image = fUndo.TakeLast(info)) fSpareUndo = std::move(image);
}

void TLumoraProc::SetLastOperationKind(int kind)
{
  fLastOperation = kind;
  if (fView) fView->SetLastOperation(kind);
}

bool TLumoraProc::SaveUndo(const std::string& caption, TLuUndoSource source, bool clearRedo, int undoId,
                           const TLuObject* object)
{
  // Only image copies are kept; the other sources have no store format here.
  if (source != luuImage || fUndoLimit <= 0) return false;
  TLuBitmap* image = CurrentImage();
  // A single row or column is not worth an undo entry.
  if (!image || image->Width() < 2 || image->Height() < 2) return false;

  // The spare storage of the entry freed last, or else the entry the push would free, lends its
  // storage when it can take the copy in its own block: a fresh block of a large image costs
  // thousands of page faults. What a fresh copy would not carry over (parameters, when the
  // source has none) is cleared first. The copy is all or nothing: no entry is taken out before
  // the copy is sure to succeed. A fresh copy is made first and pushed only when whole (the push
  // frees the oldest after it); for a copy into lent storage the parts that may still fail, the
  // parameters and an alpha channel the lender has no block for, are made beforehand.
  const auto* from = object ? dynamic_cast<const TLuBitmap*>(object) : image;
  const TLuBitmap* oldest = fUndo.Count() >= fUndoLimit ? fUndo.Image(0) : nullptr;
  const TLuBitmap* lender = !from                                  ? nullptr
                            : HoldsCopyOf(fSpareUndo.get(), *from) ? fSpareUndo.get()
                            : HoldsCopyOf(oldest, *from)           ? oldest
                                                                   : nullptr;
  const TLuBitmap* fromAlpha = from ? CopiedAlpha(*from) : nullptr;
  std::unique_ptr<TLuBitmap> alpha;
  if (lender && fromAlpha && !HoldsCopyOf(lender->ExistingAlphaChannel(), *fromAlpha)) {
    alpha = TLuBitmap::CreateAlphaChannel(0, 0, luMemory);
    alpha->Assign(fromAlpha, false);
    // Without a memory block of its own the alpha copy would allocate again: a fresh copy then.
    if (!HoldsCopyOf(alpha.get(), *fromAlpha)) lender = nullptr;
  }
  std::unique_ptr<TLuBitmap> copy;
  if (lender) {
    std::unique_ptr<TLuBitmapParams> params = from->Params() ? from->Params()->Clone() : nullptr;
    copy = lender == fSpareUndo.get() ? std::move(fSpareUndo) : fUndo.TakeOldest(fUndoLimit);
    if (alpha) copy->ReplaceAlphaChannel(std::move(alpha));
    copy->SetParams(nullptr);
    copy->Assign(from, false);
    copy->SetParams(std::move(params));
  } else {
    copy = std::make_unique<TLuBitmap>();
    copy->Assign(object ? object : image);
    if (from && !IsWholeCopy(*copy, *from)) return false;
  }
  return PushUndo(caption, source, std::move(copy), clearRedo, undoId);
}

bool TLumoraProc::SaveStateUndo(const std::string& caption, TLuUndoSource source, std::unique_ptr<TLuObject> state,
                                bool clearRedo, int undoId)
{
  if (fUndoLimit <= 0 || !state) return false;
  return PushUndo(caption, source, std::move(state), clearRedo, undoId);
}

bool TLumoraProc::PushUndo(const std::string& caption, TLuUndoSource source, std::unique_ptr<TLuObject> object,
                           bool clearRedo, int undoId)
{
  TLuUndoStoreInfo* info = fUndo.Push(std::move(object), fUndoLimit);
  if (!info) return false;
  info->Source = source;
  info->UndoId = undoId;
  info->LayerIndex = fView ? fView->CurrentLayerIndex() : -1;
  info->Caption = caption;

  if (clearRedo) fRedo.Clear();
  if (OnSaveUndo) OnSaveUndo(this, source);
  return true;
}

bool TLumoraProc::Undo() { return Restore(fUndo, fRedo, true); }
bool TLumoraProc::Redo() { return Restore(fRedo, fUndo, false); }

bool TLumoraProc::Restore(TLuUndoStore& from, TLuUndoStore& to, bool isUndo)
{
  TLuBitmap* image = CurrentImage();
  if (!image || from.Count() == 0) return false;
  TLuUndoStoreInfo info;
  std::unique_ptr<TLuBitmap> saved = from.TakeLast(info);
  // A saved layer state belongs to the view that saved it, not to the image.
  if (!saved) return false;
  // The replaced image goes to the other store with the same record; that store is never
  // trimmed below what it held, so undo and redo stay in step.
  auto replaced = std::make_unique<TLuBitmap>();
  replaced->Assign(image);
  const int limit = std::max({fUndoLimit, to.Count() + 1, 1});
  if (TLuUndoStoreInfo* record = to.Push(std::move(replaced), limit)) *record = info;
  image->Assign(saved.get());

  image->NotifyChanged();
  if (fView) {
    fView->ImageProcessed(ChangeReasonImageOperation);
    fView->Refresh();
    fView->NotifyImageChange(ImageChangeKindPixels);
  }
  if (OnUndoRedo) OnUndoRedo(this, isUndo);
  return true;
}

bool TLumoraProc::BeginImageProcessing(TLuPixelFormats allowedFormats, int& x1, int& y1, int& x2, int& y2,
                                       const std::string& caption, TLuBitmap*& procBitmap, const TLuMask*& mask,
                                       int undoId, bool cropToSelection)
{
  procBitmap = nullptr;
  mask = nullptr;
  x1 = y1 = x2 = y2 = 0;

  if (fView) fView->PrepareForProcessing();
  TLuBitmap* image = CurrentImage();
  if (!image || (fView && !fView->CurrentLayerHasBitmap()))
    throw ELuException("Active layer does not contain a bitmap");

  // Saved before the format check so that the copy keeps the original format.
  if (fAutoUndo && undoId != -1) SaveUndo(caption, luuImage, true, undoId);

  if (!image->EnsurePixelFormat(allowedFormats, fAutoConvertFormat)) return false;

  GetSelectionArea(x1, y1, x2, y2, mask);

  procBitmap = image;
  if (cropToSelection && mask && !mask->IsEmpty() && !image->IsEmpty()) {
    const int64_t w = int64_t(mask->X2) - mask->X1 + 1;
    const int64_t h = int64_t(mask->Y2) - mask->Y1 + 1;
    if (w >= 1 && h >= 1) {
      auto crop = std::make_unique<TLuBitmap>();
      if (!crop->Allocate(static_cast<int>(w), static_cast<int>(h), image->PixelFormat(), -1, 255)) {
        procBitmap = nullptr;
        mask = nullptr;
        return false;
      }
      image->CopyRectTo(crop.get(), mask->X1, mask->Y1, 0, 0, static_cast<int>(w), static_cast<int>(h), true);
      procBitmap = fProcCopies.emplace_back(std::move(crop)).get();
      x1 = y1 = 0;
      x2 = static_cast<int>(w);
      y2 = static_cast<int>(h);
    }
  }

  SetLastOperationKind(LuOperationImage);
  return true;
}

bool TLumoraProc::GetSelectionArea(int& x1, int& y1, int& x2, int& y2, const TLuMask*& mask)
{
  const TLuBitmap* image = CurrentImage();
  const int64_t w = image ? image->Width() : 0;
  const int64_t h = image ? image->Height() : 0;
  mask = nullptr;
  x1 = y1 = 0;
  x2 = static_cast<int>(w);
  y2 = static_cast<int>(h);

  if (fView) {
    mask = fView->SelMask();
    if (!fView->HasSelection()) return false;
    if (!mask || mask->IsEmpty()) {
      // A selection without a mask raster: its bounding coordinates, inclusive.
      int left = 0, top = 0, right = -1, bottom = -1;
      fView->SelectionBounds(left, top, right, bottom);
      const int64_t nx1 = std::max<int64_t>(left, 0), ny1 = std::max<int64_t>(top, 0);
      const int64_t nx2 = std::min<int64_t>(int64_t(right) + 1, w);
      const int64_t ny2 = std::min<int64_t>(int64_t(bottom) + 1, h);
      if (nx1 < nx2 && ny1 < ny2) {
        x1 = static_cast<int>(nx1);
        y1 = static_cast<int>(ny1);
        x2 = static_cast<int>(nx2);
        y2 = static_cast<int>(ny2);
      }
    } else {
      x1 = ClampTo(mask->X1, 0, w);
      y1 = ClampTo(mask->Y1, 0, h);
      x2 = ClampTo(int64_t(mask->X2) + 1, x1, w);
      y2 = ClampTo(int64_t(mask->Y2) + 1, y1, h);
    }
    return true;
  }

  if (!fHasRect) return false;
  x1 = ClampTo(fRectLeft, 0, w);
  y1 = ClampTo(fRectTop, 0, h);
  x2 = ClampTo(fRectRight, x1, w);
  y2 = ClampTo(fRectBottom, y1, h);
  return true;
}

namespace {

// Copies the box-area result back into the image. An 8-bit mask blends the formats that can be
// blended; in every other format the pixels are copied unchanged wherever the mask is set,
// through a 1-bit mask with the same box.
void CopyResultBack(const TLuMask& mask, TLuBitmap* image, const TLuBitmap* result)
{
  static const TLuPixelFormats blendable{lu8g, lu8p, lu24RGB, lu32RGB};
  if (mask.BitsPerPixel() != 8 || blendable.Contains(image->PixelFormat())) {
    mask.CopyThroughMask(image, result, false, true, false);
    return;
  }
  TLuMask set;
  set.Allocate(mask.Width(), mask.Height(), true, 0, 1);
  const int x2 = std::min(mask.X2, mask.Width() - 1), y2 = std::min(mask.Y2, mask.Height() - 1);
  for (int y = std::max(mask.Y1, 0); y <= y2; ++y)
    for (int x = std::max(mask.X1, 0); x <= x2; ++x)
      if (mask.GetPixel(x, y) != 0) set.SetPixel(x, y, 1);
  set.X1 = mask.X1;
  set.Y1 = mask.Y1;
  set.X2 = mask.X2;
  set.Y2 = mask.Y2;
  set.CopyThroughMask(image, result, false, true, false);
}

}  // namespace

void TLumoraProc::EndImageProcessing(TLuBitmap* procBitmap, const TLuMask* mask)
{
  TLuBitmap* image = CurrentImage();
  if (procBitmap && image && procBitmap != image && mask && !mask->IsEmpty()) {
    // ProcBitmap holds the mask's bounding box only.
    CopyResultBack(*mask, image, procBitmap);
    // An alpha channel that is not all opaque goes back the same way.
    const TLuBitmap* procAlpha = procBitmap->HasAlphaChannel(false) ? procBitmap->ExistingAlphaChannel() : nullptr;
    if (procAlpha && !procAlpha->Full()) {
      TLuBitmap* alpha = image->AlphaChannel();
      mask->CopyThroughMask(alpha, procAlpha, false, true, false);
      alpha->SetFull(false);
    }
  }
  // Free the crop if it is ours; a bitmap the frame did not hand out is left to its owner.
  std::erase_if(fProcCopies, [procBitmap](const auto& copy) { return copy.get() == procBitmap; });

  if (!image) return;
  image->NotifyChanged();
  if (fView) {
    fView->ImageProcessed(ChangeReasonImageOperation);
    fView->Refresh();
    fView->NotifyImageChange(ImageChangeKindPixels);
  }
}

void TLumoraProc::AbandonImageProcessing(TLuBitmap* procBitmap)
{
  std::erase_if(fProcCopies, [procBitmap](const auto& copy) { return copy.get() == procBitmap; });
  SetLastOperationKind(LuOperationNone);
}

void TLumoraProc::FinishProcessing()
{
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
  SetLastOperationKind(LuOperationNone);
}

void TLumoraProc::ReportProgress(TLuObject* sender, int percent, int& lastPercent, const TLuProgressEvent& event)
{
  if (!event || percent == lastPercent) return;
  event(sender, percent);
  lastPercent = percent;
}

bool TLumoraProc::TransferColors(TLuBitmap* reference, const TLuMask* referenceMask, const TLuMask* sourceMask,
                                 int amount, bool preserveLuminance, TLuStatisticsCache* cache)
{
  if (!reference || reference->IsEmpty() || amount <= 0) return false;

  const std::string caption = LuMsgWord(LuWordAdjustColors);
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TLuBitmap* procBitmap = nullptr;
  const TLuMask* frameMask = nullptr;
  if (!BeginImageProcessing(TLuPixelFormats{lu24RGB, lu32RGB}, x1, y1, x2, y2, caption, procBitmap, frameMask,
                            LuUndoIdTransferColors, true))
    return false;

  const TLuMask* sampleMask = sourceMask ? sourceMask : frameMask;
  bool result = false;
  try {
    result = TransferColorsInRect(procBitmap, reference, referenceMask, CurrentImage(), sampleMask, amount,
                                  preserveLuminance, x1, y1, x2, y2, OnProgress, this, cache);
  } catch (...) {
    // An incomplete result is not copied back; the frame is closed before the error goes on.
    AbandonImageProcessing(procBitmap);
    throw;
  }
  EndImageProcessing(procBitmap, frameMask);
  FinishProcessing();
  return result;
}

}  // namespace lumora
