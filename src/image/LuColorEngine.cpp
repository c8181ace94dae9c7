/*
 * Keeps the process-wide colour engine behind one atomic pointer: registration swaps it under a
 * lock, lookups read it without one, and the CMYK lookup initialises the engine on first use. A
 * replaced engine's slot stays in a list that only grows, so pointers already handed out remain
 * valid.
 */
#include "image/LuColorEngine.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "common/LuGlobalSettings.h"

namespace lumora {

namespace {

// A registered engine with its once-only initialisation state.
struct TEngineSlot {
  std::unique_ptr<TLuColorEngine> Engine;
  std::once_flag Once;
  std::atomic<bool> Ready{false};
};

std::mutex gRegistryLock;
std::vector<std::unique_ptr<TEngineSlot>>& Retired()
{
  static std::vector<std::unique_ptr<TEngineSlot>> slots;
  return slots;
}
std::atomic<TEngineSlot*> gCurrent{nullptr};

}  // namespace

void LuRegisterColorEngine(std::unique_ptr<TLuColorEngine> engine)
{
  std::lock_guard<std::mutex> lock(gRegistryLock);
  TEngineSlot* slot = nullptr;
  if (engine) {
    auto owned = std::make_unique<TEngineSlot>();
    owned->Engine = std::move(engine);
    slot = owned.get();
    Retired().push_back(std::move(owned));  // kept for the life of the process
  }
  // The release store pairs with the acquire loads below, so a reader that sees the pointer also
  // sees a filled slot.
  gCurrent.store(slot, std::memory_order_release);
}

TLuColorEngine* LuActiveColorEngine()
{
  if (!LuGlobalSettings().ColorManagement) return nullptr;
  TEngineSlot* slot = gCurrent.load(std::memory_order_acquire);
  if (!slot) return nullptr;
  // Threads arriving together wait until Initialize returns. A false result is final for this
  // slot.
  std::call_once(slot->Once, [slot] { slot->Ready.store(slot->Engine->Initialize()); });
  return slot->Ready.load() ? slot->Engine.get() : nullptr;
}

TLuColorEngine* LuRegisteredColorEngine()
{
  TEngineSlot* slot = gCurrent.load(std::memory_order_acquire);
  return slot ? slot->Engine.get() : nullptr;
}

TLuColorEngine* LuInputProfileEngine() { return LuGlobalSettings().EnableCMS ? LuRegisteredColorEngine() : nullptr; }

}  // namespace lumora
