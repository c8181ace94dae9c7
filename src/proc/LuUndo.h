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

// Saved image copies with one info record each, oldest first.
class TLuUndoStore {
public:
  TLuUndoStore();
  ~TLuUndoStore();
  TLuUndoStore(const TLuUndoStore&) = delete;
  TLuUndoStore& operator=(const TLuUndoStore&) = delete;

  int Count() const { return static_cast<int>(fImages.size()); }
  // The saved copy and its record; null outside 0..Count-1.
  const TLuBitmap* Image(int index) const;
  const TLuUndoStoreInfo* Info(int index) const;

  // Appends Image with a fresh record, first freeing the oldest entries while the store holds
  // Limit or more. A Limit below 1 or a null image stores nothing and returns null.
  TLuUndoStoreInfo* Push(std::unique_ptr<TLuBitmap> image, int limit);
  // Removes the oldest entry when the store holds Limit or more (the one the next Push would
  // free) and hands over its image, so that its storage can hold the next copy; null otherwise.
  std::unique_ptr<TLuBitmap> TakeOldest(int limit);
  void Clear();
  // Removes the newest entry and hands out its copy (null when empty); Info receives its record.
  std::unique_ptr<TLuBitmap> TakeLast(TLuUndoStoreInfo& info);
  // Frees the oldest entry (nothing when empty).
  void DropOldest();
  // Bytes held by the saved copies, alpha channels included.
  int64_t Bytes() const;

private:
  std::vector<std::unique_ptr<TLuBitmap>> fImages;
  std::vector<TLuUndoStoreInfo> fInfos;
};

}  // namespace lumora
