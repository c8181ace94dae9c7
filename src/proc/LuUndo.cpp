/*
 * Keeps saved objects and their records in two parallel vectors, where one index names both halves
 * of an entry, so every insertion or removal must change both. Entries join at the back and leave
 * from either end. Ownership moves out with a taken object, and the bitmap-only paths check the
 * type before removing anything.
 */
#include "proc/LuUndo.h"

#include "image/LuBitmap.h"

namespace lumora {

TLuUndoStore::TLuUndoStore() = default;
TLuUndoStore::~TLuUndoStore() = default;

// A null from Object passes through the cast, so a bad index and a non-bitmap entry both give
// null.
const TLuBitmap* TLuUndoStore::Image(int index) const { return dynamic_cast<const TLuBitmap*>(Object(index)); }

const TLuObject* TLuUndoStore::Object(int index) const
{
  return index >= 0 && index < Count() ? fObjects[index].get() : nullptr;
}

const TLuUndoStoreInfo* TLuUndoStore::Info(int index) const
{
  return index >= 0 && index < Count() ? &fInfos[index] : nullptr;
}

TLuUndoStoreInfo* TLuUndoStore::Push(std::unique_ptr<TLuObject> object, int limit)
{
  if (limit < 1 || !object) return nullptr;
  while (Count() >= limit) DropOldest();
  // With limit 3 and five entries, three were dropped above, so this one makes three again.
  fObjects.push_back(std::move(object));
  fInfos.emplace_back();
  // Points into the vector: fill it in before the store changes again.
  return &fInfos.back();
}

std::unique_ptr<TLuBitmap> TLuUndoStore::TakeOldest(int limit)
{
  if (limit < 1 || Count() < limit || !Image(0)) return nullptr;
  // Image(0) has proved the type; release leaves a null slot, so the erase destroys no bitmap.
  std::unique_ptr<TLuBitmap> image(static_cast<TLuBitmap*>(fObjects.front().release()));
  fObjects.erase(fObjects.begin());
  fInfos.erase(fInfos.begin());
  return image;
}

std::unique_ptr<TLuObject> TLuUndoStore::PopLast(TLuUndoStoreInfo* info)
{
  if (fObjects.empty()) return nullptr;
  std::unique_ptr<TLuObject> object = std::move(fObjects.back());
  if (info) *info = std::move(fInfos.back());
  fObjects.pop_back();
  fInfos.pop_back();
  return object;
}

std::unique_ptr<TLuBitmap> TLuUndoStore::TakeLast(TLuUndoStoreInfo& info)
{
  // On this path info keeps its old contents.
  if (fObjects.empty() || !Image(Count() - 1)) return nullptr;
  std::unique_ptr<TLuBitmap> image(static_cast<TLuBitmap*>(fObjects.back().release()));
  info = std::move(fInfos.back());
  fObjects.pop_back();
  fInfos.pop_back();
  return image;
}

void TLuUndoStore::Clear()
{
  fObjects.clear();
  fInfos.clear();
}

void TLuUndoStore::DropOldest()
{
  if (fObjects.empty()) return;
  fObjects.erase(fObjects.begin());
  fInfos.erase(fInfos.begin());
}

int64_t TLuUndoStore::Bytes() const
{
  int64_t bytes = 0;
  // Entries that are not bitmaps add nothing to the sum.
  for (int i = 0; i < Count(); ++i)
    if (const TLuBitmap* image = Image(i)) {
      bytes += image->ImageSize();
      if (const TLuBitmap* alpha = image->ExistingAlphaChannel()) bytes += alpha->ImageSize();
    }
  return bytes;
}

}  // namespace lumora
