// TLumoraProc: the image-processing component. Every image operation runs inside one frame:
//
//   caption lookup -> BeginImageProcessing -> pixel work on ProcBitmap (progress through
//   ReportProgress) -> EndImageProcessing -> FinishProcessing
//
// Begin checks there is an image, saves it for undo, brings it into a format the operation
// accepts and works out the rectangle and mask to honour (optionally handing out a cropped copy
// of the selection's bounding box); End copies a cropped result back through the mask and
// notifies; Finish sends the final progress of 100 and OnFinishWork.
//
// The component works either for a view (TLuProcView: CurrentImage follows the view's current
// image and the selection comes from the view) or free-standing with a private bitmap and an
// optional rectangle of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/LuCommon.h"
#include "image/LuPixelTypes.h"
#include "proc/LuUndo.h"

namespace lumora {

class TLuBitmap;
class TLuMask;
class TLuProcView;
class TLuStatisticsCache;

using TLuNotifyEvent = std::function<void(TLuObject* sender)>;
using TLuSaveUndoEvent = std::function<void(TLuObject* sender, TLuUndoSource source)>;
// Raised by Undo and Redo after the image was brought back; IsUndo tells which.
using TLuUndoRedoEvent = std::function<void(TLuObject* sender, bool isUndo)>;

// Last-operation kinds kept by the component and copied into its view.
constexpr int LuOperationNone = 0;
constexpr int LuOperationImage = 7;

// Undo identifier of the colour transfer.
constexpr int LuUndoIdTransferColors = 143;

class TLumoraProc : public TLuObject {
public:
  // A component created by a view for itself: attached to it, AutoUndo on. Without a view the
  // component is free-standing, owns a private empty bitmap and starts with AutoUndo off.
  explicit TLumoraProc(TLuProcView* ownerView = nullptr);
  ~TLumoraProc() override;
  TLumoraProc(const TLumoraProc&) = delete;
  TLumoraProc& operator=(const TLumoraProc&) = delete;

  // ---- the image worked on
  TLuProcView* AttachedLumora() const { return fView; }
  // Borrowed: a view that does not own this component detaches it before it goes away.
  void SetAttachedLumora(TLuProcView* view);
  // The view's current image when attached (may be null), else the private bitmap.
  TLuBitmap* CurrentImage() const;

  // ---- properties
  bool AutoUndo() const { return fAutoUndo; }
  void SetAutoUndo(bool value) { fAutoUndo = value; }
  int UndoLimit() const { return fUndoLimit; }
  // A negative limit is taken as 0 (nothing saved).
  void SetUndoLimit(int value) { fUndoLimit = value < 0 ? 0 : value; }
  bool AutoConvertFormat() const { return fAutoConvertFormat; }
  void SetAutoConvertFormat(bool value) { fAutoConvertFormat = value; }
  int LastOperation() const { return fLastOperation; }

  // Free-standing selection rectangle: left/top inclusive, right/bottom exclusive, clipped to
  // the image when used. Ignored while attached to a view.
  void SetSelectionRect(int left, int top, int right, int bottom);
  void ClearSelectionRect() { fHasRect = false; }
  bool HasSelectionRect() const { return fHasRect; }

  // ---- events (each checked before it is called)
  TLuProgressEvent OnProgress;
  TLuNotifyEvent OnFinishWork;
  TLuSaveUndoEvent OnSaveUndo;
  TLuUndoRedoEvent OnUndoRedo;

  // ---- undo
  const TLuUndoStore& UndoStore() const { return fUndo; }
  const TLuUndoStore& RedoStore() const { return fRedo; }
  void ClearUndo();
  // Saves a copy of Object (a TLuBitmap), or of CurrentImage when none, with Caption and
  // UndoId. True when an entry was stored: nothing is stored with UndoLimit 0, for a current
  // image below 2 x 2 pixels, or for a source other than luuImage. On success ClearRedo empties
  // the redo store and OnSaveUndo is raised.
  virtual bool SaveUndo(const std::string& caption, TLuUndoSource source, bool clearRedo, int undoId,
                        const TLuObject* object = nullptr);
  // Undo puts back the newest saved image into CurrentImage (exactly: size, format, pixels and
  // alpha) and saves what it replaces on the redo store; Redo does the reverse. Both notify
  // like an image operation and raise OnUndoRedo; false when there is nothing to bring back or
  // no current image.
  bool CanUndo() const { return fUndo.Count() > 0; }
  bool CanRedo() const { return fRedo.Count() > 0; }
  bool Undo();
  bool Redo();
  // Free the oldest or newest undo entry, or the redo store (a caller that keeps its own
  // history bound on the memory held, or that saved an entry it turned out not to need).
  // The storage of the image entry freed last is kept and lent to the next copy of its size,
  // which then needs no fresh memory: a caller that frees one entry a step re-uses one block.
  void DropOldestUndo();
  void DropNewestUndo();
  void ClearRedo() { fRedo.Clear(); }
  // Bytes held by both stores.
  int64_t UndoBytes() const { return fUndo.Bytes() + fRedo.Bytes(); }
  // Saves a state the caller made (a view's layers, for example) under Source, with the same
  // limit, record, redo and OnSaveUndo rules as SaveUndo; no image size applies. A window
  // undoes it by taking the newest entry back (TakeLastUndo) and handing it to its owner.
  bool SaveStateUndo(const std::string& caption, TLuUndoSource source, std::unique_ptr<TLuObject> state,
                     bool clearRedo = true, int undoId = 0);
  // Removes the newest undo entry and returns its object (null when the store is empty).
  std::unique_ptr<TLuObject> TakeLastUndo(TLuUndoStoreInfo* info = nullptr) { return fUndo.PopLast(info); }

  // ---- the frame
  // Raises ELuException "Active layer does not contain a bitmap" when there is no image. False
  // when the format is not allowed and AutoConvertFormat is off. On true the operation
  // processes ProcBitmap inside X1 <= x < X2, Y1 <= y < Y2 and then calls EndImageProcessing
  // and FinishProcessing, whatever its own result. A cropped ProcBitmap belongs to the frame
  // and lives until EndImageProcessing.
  bool BeginImageProcessing(TLuPixelFormats allowedFormats, int& x1, int& y1, int& x2, int& y2,
                            const std::string& caption, TLuBitmap*& procBitmap, const TLuMask*& mask, int undoId,
                            bool cropToSelection);
  // The rectangle (X2, Y2 exclusive) and mask an operation should honour; false when there is
  // no selection (the whole image).
  virtual bool GetSelectionArea(int& x1, int& y1, int& x2, int& y2, const TLuMask*& mask);
  // Copies a cropped ProcBitmap back into CurrentImage through Mask, frees it and notifies.
  void EndImageProcessing(TLuBitmap* procBitmap, const TLuMask* mask);
  // Final progress 100, OnFinishWork, last operation kind back to 0.
  virtual void FinishProcessing();
  // Calls Event(Sender, Percent) only when Percent differs from LastPercent (start it at -1).
  static void ReportProgress(TLuObject* sender, int percent, int& lastPercent, const TLuProgressEvent& event);

  // ---- operations
  // Matches the colours of CurrentImage to those of Reference. ReferenceMask and SourceMask
  // pick the sample areas (SourceMask null: the frame's selection mask); the change itself is
  // limited to the selection. False for a missing or empty Reference, Amount <= 0, a failed
  // begin or a failed transfer.
  // A Cache keeps the sample statistics between calls (see TLuStatisticsCache).
  bool TransferColors(TLuBitmap* reference, const TLuMask* referenceMask, const TLuMask* sourceMask, int amount,
                      bool preserveLuminance, TLuStatisticsCache* cache = nullptr);

private:
  void SetLastOperationKind(int kind);
  // Moves the newest entry of From into CurrentImage, saving the image it replaces on To.
  bool Restore(TLuUndoStore& from, TLuUndoStore& to, bool isUndo);
  bool PushUndo(const std::string& caption, TLuUndoSource source, std::unique_ptr<TLuObject> object, bool clearRedo,
                int undoId);
  // Closes the frame after the pixel work raised: frees a crop without copying it back.
  void AbandonImageProcessing(TLuBitmap* procBitmap);

  TLuProcView* fView = nullptr;
  std::unique_ptr<TLuBitmap> fOwnImage;  // the free-standing image
  // Cropped ProcBitmaps between begin and end (more than one when operations nest).
  std::vector<std::unique_ptr<TLuBitmap>> fProcCopies;
  bool fAutoUndo = false;
  int fUndoLimit = 1;
  bool fAutoConvertFormat = true;
  int fLastOperation = LuOperationNone;
  bool fHasRect = false;
  int fRectLeft = 0, fRectTop = 0, fRectRight = 0, fRectBottom = 0;
  TLuUndoStore fUndo;
  TLuUndoStore fRedo;
  std::unique_ptr<TLuBitmap> fSpareUndo;  // storage of the image entry freed last
};

}  // namespace lumora
