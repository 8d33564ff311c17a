// Korvan: the Live2D framework's id registry. Lookups walk the filled slots
// without the lock; adding a name takes the lock and looks again.
// Leans on the framework texts and allocation and the library's locks.
#include "KvUseCLibLive2DCubism4Id.h"

#include "KvBaseFunction.h"
#include "KvChar.h"

// Keeps one object per distinct name, so that two ids can be compared by address. InternId first
// searches the filled slots without the lock, and only a miss takes the lock, searches again and
// appends. Slots are filled in order and idCount is raised last, so a reader that loads the count
// sees finished objects below it. CreateIdRegistryAt must set up lock, slots and counter by hand,
// since no constructor of the registry runs on the raw memory.
CubismIdRegistry* CreateIdRegistryAt(void* memory) {
  auto* registry = static_cast<CubismIdRegistry*>(memory);
  InitLock(&registry->idLock);
  FillBytes(registry->idSlots, 0, sizeof registry->idSlots);
  new (&registry->idCount) std::atomic<int>(0);
  return registry;
}

CubismIdRegistry* CreateIdRegistry() {
  void* memory = FrameworkAlloc(sizeof(CubismIdRegistry));
  if (memory == nullptr) return nullptr;
  return CreateIdRegistryAt(memory);
}

void DestroyIdRegistry(CubismIdRegistry* registry) {
  if (registry == nullptr) return;
  DeleteLock(&registry->idLock);
  // Frees the ids themselves, so no id pointer may be used after this call.
  int count = registry->idCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    DeleteFrameworkObject(registry->idSlots[i]);
    registry->idSlots[i] = nullptr;
  }
  registry->idCount.store(0, std::memory_order_release);
  FrameworkFree(registry);
}

const D_CubismId* CubismIdRegistry::FindId(const char* text, int length, int count) const {
  for (int i = 0; i < count; ++i) {
    const D_csmString& name = idSlots[i]->name;
    if (name.ByteLength() != length) continue;
    const char* bytes = name.Utf8Text();
    // Compares from the last byte back, which settles names sharing a long prefix quickly:
    // "ParamAngleX" and "ParamAngleY" part at the first step. With length 0, k starts at -1 and an
    // empty name matches at once.
    int k = length - 1;
    while (k >= 0 && bytes[k] == text[k]) --k;
    if (k < 0) return idSlots[i];
  }
  return nullptr;
}

const D_CubismId* CubismIdRegistry::LookUpId(const char* text) const {
  if (text == nullptr) return nullptr;
  return FindId(text, Text_Length(KV_ENCODING_UTF8, text), idCount.load(std::memory_order_acquire));
}

const D_CubismId* CubismIdRegistry::InternId(const char* text) {
  if (text == nullptr) return nullptr;
  int length = Text_Length(KV_ENCODING_UTF8, text);
  const D_CubismId* found = FindId(text, length, idCount.load(std::memory_order_acquire));
  if (found != nullptr) return found;
  EnterLock(&idLock, __FILE__, __LINE__);
  // Relaxed is enough here, because the count is only raised under this lock.
  int count = idCount.load(std::memory_order_relaxed);
  // Another thread may have added the same name between the unlocked search and the lock; without
  // this second search one name could get two addresses.
  found = FindId(text, length, count);
  if (found != nullptr || count >= kSlotCount) {
    LeaveLock(&idLock);
    return found;
  }
  D_CubismId* id = NewFrameworkObject<D_CubismId>();
  if (id != nullptr && length > 0) {
    id->name = D_csmString(text, length);
    if (id->name.ByteLength() != length) {  // the name's block could not be had
      DeleteFrameworkObject(id);
      id = nullptr;
    }
  }
  if (id == nullptr) {
    LeaveLock(&idLock);
    return nullptr;
  }
  idSlots[count] = id;
  // Release publishes the slot written just before; raising the count first would let an unlocked
  // reader follow an unset pointer.
  idCount.store(count + 1, std::memory_order_release);
  LeaveLock(&idLock);
  return id;
}

void CubismIdRegistry::InternIdList(const D_csmVector<D_csmString>& texts) {
  for (const D_csmString& text : texts) InternId(text.Utf8Text());
}

void CubismIdRegistry::InternIdArray(const char* const* texts, int count) {
  for (int i = 0; i < count; ++i) InternId(texts[i]);
}
