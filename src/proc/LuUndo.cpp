#include "proc/LuUndo.h"

#include "image/LuBitmap.h"

namespace lumora {

TLuUndoStore::TLuUndoStore() = default;
TLuUndoStore::~TLuUndoStore() = default;

const TLuBitmap* TLuUndoStore::Image(int index) const
{
  return index >= 0 && index < Count() ? fImages[index].get() : nullptr;
}

const TLuUndoStoreInfo* TLuUndoStore::Info(int index) const
{
  return index >= 0 && index < Count() ? &fInfos[index] : nullptr;
}

TLuUndoStoreInfo* TLuUndoStore::Push(std::unique_ptr<TLuBitmap> image, int limit)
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

std::unique_ptr<TLuBitmap> TLuUndoStore::TakeOldest(int limit)
{
  if (limit < 1 || Count() < limit) return nullptr;
  std::unique_ptr<TLuBitmap> image = std::move(fImages.front());
  fImages.erase(fImages.begin());
  fInfos.erase(fInfos.begin());
  return image;
}

void TLuUndoStore::Clear()
{
  fImages.clear();
  fInfos.clear();
}

std::unique_ptr<TLuBitmap> TLuUndoStore::TakeLast(TLuUndoStoreInfo& info)
{
  if (fImages.empty()) return nullptr;
  std::unique_ptr<TLuBitmap> image = std::move(fImages.back());
  info = std::move(fInfos.back());
  fImages.pop_back();
  fInfos.pop_back();
  return image;
}

void TLuUndoStore::DropOldest()
{
  if (fImages.empty()) return;
  fImages.erase(fImages.begin());
  fInfos.erase(fInfos.begin());
}

int64_t TLuUndoStore::Bytes() const
{
  int64_t bytes = 0;
  for (const auto& image : fImages) {
    bytes += image->ImageSize();
    if (const TLuBitmap* alpha = image->ExistingAlphaChannel()) bytes += alpha->ImageSize();
  }
  return bytes;
}

}  // namespace lumora
