// Undo records of the processing component: what was saved, why, and a bounded store that drops
// its oldest entry when full.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/LuCommon.h"

namespace lumora {

class TLuBitmap;

enum TLuUndoSource : uint8_t {
  luuUnknown,
  luuImage,
  luuSelection,
  luuObject,
  luuLayer,
  luuFullLayer,
  luuObjectsAndLayers,
};

struct TLuUndoStoreInfo {
  std::string Caption;
  TLuUndoSource Source = luuUnknown;
  int LayerIndex = -1;  // the view's current layer when saved; -1 without a view
  int UndoId = -1;      // the operation's undo identifier
};

// Saved objects (image copies, or a view's saved layer state) with one info record each,
// oldest first.
class TLuUndoStore {
public:
  TLuUndoStore();
  ~TLuUndoStore();
  TLuUndoStore(const TLuUndoStore&) = delete;
  TLuUndoStore& operator=(const TLuUndoStore&) = delete;

  int Count() const { return static_cast<int>(fObjects.size()); }
  // The saved object (Image: when it is a bitmap) and its record; null outside 0..Count-1.
  const TLuBitmap* Image(int index) const;
  const TLuObject* Object(int index) const;
  const TLuUndoStoreInfo* Info(int index) const;

  // Appends Object with a fresh record, first freeing the oldest entries while the store holds
  // Limit or more. A Limit below 1 or a null object stores nothing and returns null.
  TLuUndoStoreInfo* Push(std::unique_ptr<TLuObject> object, int limit);
  // Removes the oldest entry when the store holds Limit or more (the one the next Push would
  // free) and it is an image, and hands the image over so that its storage can hold the next
  // copy; null otherwise.
  std::unique_ptr<TLuBitmap> TakeOldest(int limit);
  // Removes the newest entry and hands its object and record to the caller; null when empty.
  std::unique_ptr<TLuObject> PopLast(TLuUndoStoreInfo* info = nullptr);
  // The same for an image entry: null (and nothing removed) when the newest entry is none.
  std::unique_ptr<TLuBitmap> TakeLast(TLuUndoStoreInfo& info);
  void Clear();
  // Frees the oldest entry (nothing when empty).
  void DropOldest();
  // Bytes held by the saved image copies, alpha channels included.
  int64_t Bytes() const;

private:
  std::vector<std::unique_ptr<TLuObject>> fObjects;
  std::vector<TLuUndoStoreInfo> fInfos;
};

}  // namespace lumora
