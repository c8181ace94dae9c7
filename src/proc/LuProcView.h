// TLuProcView: what the processing component needs from the view it works for. The image view
// widget implements it; the core never sees the widget itself.
#pragma once

namespace lumora {

class TLuBitmap;
class TLuMask;

class TLuProcView {
public:
  virtual ~TLuProcView() = default;

  // Brings the current image up to date before an operation: pending asynchronous loading is
  // finished and interaction state (a drag in progress, for example) is settled.
  virtual void PrepareForProcessing() = 0;

  // The image operations work on: the bitmap of the current layer, or null when there is none.
  virtual TLuBitmap* CurrentImage() = 0;
  // False when the current layer is of a kind that holds no bitmap.
  virtual bool CurrentLayerHasBitmap() const = 0;
  // Index of the current layer, recorded with each undo entry.
  virtual int CurrentLayerIndex() const = 0;

  // Whether something is selected, the selection mask object (may be null; returned whether or
  // not anything is selected) and the selection's inclusive bounding coordinates.
  virtual bool HasSelection() const = 0;
  virtual TLuMask* SelMask() = 0;
  virtual void SelectionBounds(int& left, int& top, int& right, int& bottom) const = 0;

  // Last operation kind: 7 while an image operation runs, 0 after it finished.
  virtual void SetLastOperation(int kind) = 0;

  // An operation changed the current image: the view drops any pending non-destructive effects
  // of the image and records `changeReason` as the cause of the next refresh.
  virtual void ImageProcessed(int changeReason) = 0;
  // Repaints the view.
  virtual void Refresh() = 0;
  // Raises the view's image-change notifications (OnImageChange, then OnImageChangeEx).
  virtual void NotifyImageChange(int kind) = 0;
};

}  // namespace lumora
