// Korvan: the Live2D framework's ids: one object per distinct UTF-8 name,
// created once by the process's id registry and compared by address.
// Leans on the framework texts and the library's locks.
#pragma once

#include <atomic>

#include "KvThreadLayer.h"
#include "KvUseCLibLive2DCubism4.h"

// An interned name; made only by the registry.
struct D_CubismId {
  D_csmString name;
};

// The registry: 65,536 fixed slots that never move, so ids stay valid and
// readers look names up without the lock.
class CubismIdRegistry {
 public:
  static constexpr int kSlotCount = 65536;

  // The id of the name, or null; adds nothing.
  const D_CubismId* LookUpId(const char* text) const;
  // The id of the name, made when new; null when the registry is full or
  // memory runs out.
  const D_CubismId* InternId(const char* text);
  const D_CubismId* InternIdString(const D_csmString& text) { return InternId(text.Utf8Text()); }
  const D_CubismId* FetchId(const char* text) { return InternId(text); }
  const D_CubismId* FetchIdString(const D_csmString& text) { return InternId(text.Utf8Text()); }
  void InternIdList(const D_csmVector<D_csmString>& texts);
  void InternIdArray(const char* const* texts, int count);
  bool HasIdText(const char* text) const { return LookUpId(text) != nullptr; }
  bool HasIdString(const D_csmString& text) const { return LookUpId(text.Utf8Text()) != nullptr; }
  int IdCount() const { return idCount.load(std::memory_order_acquire); }

  D_CubismId* idSlots[kSlotCount];
  std::atomic<int> idCount;  // raised with release semantics after its slot is written
  DebugCriticalSection idLock;

 private:
  const D_CubismId* FindId(const char* text, int length, int count) const;
};

// A new empty registry, or null when it cannot be allocated.
CubismIdRegistry* CreateIdRegistry();
// The same steps on memory the caller provides.
CubismIdRegistry* CreateIdRegistryAt(void* memory);
// Frees every id and the registry; null is ignored.
void DestroyIdRegistry(CubismIdRegistry* registry);
