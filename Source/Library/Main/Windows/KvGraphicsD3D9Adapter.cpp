// Korvan: the Direct3D 9 display adapters the application may choose from:
// listed once, from the running back end's object or from an object made
// for the purpose, and chosen by their identifying GUID.
#include <cstring>

#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsDirectX.h"
#include "KvSystem.h"

// Caches the identifiers of the machine's Direct3D 9 adapters in one global list and answers
// queries from it. Each query runs the probe first, which fills the list once and returns at once
// afterwards. Selecting by GUID stores the matching list position as the graphics core's display
// index, so the list must keep Direct3D's adapter order.
D3D9AdapterListRecord D3D9Adapters;

namespace {

typedef void* (*D9AdapterCreateFn)(UINT sdkVersion);

void D9AdapterRecord(IDirect3D9* object) {
  D3D9AdapterListRecord& list = D3D9Adapters;
  const UINT count = object->GetAdapterCount();
  list.count = static_cast<int32_t>(count < KV_D3D9_MAX_ADAPTERS ? count : KV_D3D9_MAX_ADAPTERS);
  for (int i = 0; i < list.count; ++i) {
    // The query's result is not checked, so zeroing first keeps a failed one from leaving old
    // data. The entry stays in the list either way, which keeps list positions equal to adapter
    // numbers.
    std::memset(&list.ids[i], 0, sizeof list.ids[i]);
    object->GetAdapterIdentifier(static_cast<UINT>(i), 0, &list.ids[i]);
  }
}

}  // namespace

int Graphics_D3D9_Adapter_Probe() {
  D3D9AdapterListRecord& list = D3D9Adapters;
  if (list.probed) return 0;
  if (IsLibraryRunning() && !LibraryState.quitRequested && DirectX.D3D9Object != nullptr) {
    D9AdapterRecord(static_cast<IDirect3D9*>(DirectX.D3D9Object));
    list.probed = 1;
    return 0;
  }
  HMODULE module = LoadLibraryW(u"d3d9.dll");
  // The probed flag stays clear here, so a later query tries the load again; once the module
  // loads, even an empty list is kept.
  if (module == nullptr) return -1;
  list.count = 0;
  FARPROC create = GetProcAddress(module, "Direct3DCreate9");
  if (create != nullptr) {
    auto* object = static_cast<IDirect3D9*>(reinterpret_cast<D9AdapterCreateFn>(reinterpret_cast<void*>(create))(32));
    if (object != nullptr) {
      D9AdapterRecord(object);
      object->Release();
    }
  }
  // Must follow the object's release, whose code lives in this module.
  FreeLibrary(module);
  list.probed = 1;
  return 0;
}

int Graphics_D3D9_Adapter_GetCount() { return Graphics_D3D9_Adapter_Probe() != 0 ? -1 : D3D9Adapters.count; }

int Graphics_D3D9_Adapter_GetDescription(int index, char* text) {
  if (Graphics_D3D9_Adapter_Probe() != 0 || index < 0 || index >= D3D9Adapters.count || text == nullptr) return -1;
  const char* description = D3D9Adapters.ids[index].Description;
  const size_t length = strnlen(description, sizeof D3D9Adapters.ids[index].Description);
  std::memcpy(text, description, length);
  text[length] = '\0';
  return 0;
}

const GUID* Graphics_D3D9_Adapter_GetGuid(int index) {
  if (Graphics_D3D9_Adapter_Probe() != 0 || index < 0 || index >= D3D9Adapters.count) return nullptr;
  // Points into the global list, so the caller must not free it.
  return &D3D9Adapters.ids[index].DeviceIdentifier;
}

int Graphics_D3D9_Adapter_SelectByGuid(const GUID* guid) {
  if (Graphics_D3D9_Adapter_Probe() != 0 || guid == nullptr) return -1;
  for (int i = 0; i < D3D9Adapters.count; ++i) {
    if (std::memcmp(&D3D9Adapters.ids[i].DeviceIdentifier, guid, sizeof(GUID)) == 0) {
      GraphicsSystem.displayIndexSet = 1;
      GraphicsSystem.displayIndex = i;
      return 0;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// The graphics core's entries

int D3D9_SetDirectDrawDevice(const GUID* device) { return Graphics_D3D9_Adapter_SelectByGuid(device); }
