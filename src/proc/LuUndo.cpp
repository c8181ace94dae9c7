#include "proc/LuUndo.h"

#include "image/LuBitmap.h"

namespace lumora {

TLuUndoStore::TLuUndoStore() = default;
TLuUndoStore::~TLuUndoStore() = default;

const TLuBitmap* TLuUndoStore::Image(int index) const { return dynamic_cast<const TLuBitmap*>(Object(index)); }

const TLuObject* TLuUndoStore::Object(int index) const
{
  return index >= 0 && index < Count() ? fImages[index].get() : nullptr;
}

const TLuUndoStoreInfo* TLuUndoStore::Info(int index) const
{
  return index >= 0 && index < Count() ? &fInfos[index] : nullptr;
}

TLuUndoStoreInfo* TLuUndoStore::Push(std::unique_ptr<TLuObject> image, int limit)
{
  if (limit < 1 || !image) return nullptr;
  while (Count() >= limit) {
    fImages.erase(fImages.begin());
    fInfos.erase(fInfos.begin());
  }
  fImages.push_back(std::move(image));
  fInfos.emplace_back();
  return &fInfos.back();
}

std::unique_ptr<TLuObject> TLuUndoStore::PopLast(TLuUndoStoreInfo* info)
{
  if (fImages.empty()) return nullptr;
  auto object = std::move(fImages.back());
  if (info) *info = std::move(fInfos.back());
  fImages.pop_back();
  fInfos.pop_back();
  return object;
}

void TLuUndoStore::Clear()
{
  fImages.clear();
  fInfos.clear();
}

}  // namespace lumora
