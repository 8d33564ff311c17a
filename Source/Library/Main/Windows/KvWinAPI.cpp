// Korvan: filling and releasing the run-time Win32 table.
// Leans on the platform's LoadLibraryA, GetProcAddress and FreeLibrary only.
#include "KvWinAPI.h"

#include <cstring>
#include <mutex>

WinApiTable WinApi;

namespace {

bool kv_streq(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

struct WinApiEntry {
  const char* Name;
  size_t Offset;  // of the entry in WinApiTable
};

struct WinApiGroup {
  const char* DllName;  // as passed to LoadLibraryA
  size_t ModuleOffset;
  const WinApiEntry* Entries;
  size_t EntryCount;
};

#define KV_WINAPI_ENTRY(ret, name, params) {#name, offsetof(WinApiTable, name)},
#define KV_WINAPI_ENTRIES(group, module, list) const WinApiEntry g_##group##Entries[] = {list(KV_WINAPI_ENTRY)};
KV_WINAPI_GROUPS(KV_WINAPI_ENTRIES)
#undef KV_WINAPI_ENTRIES
#undef KV_WINAPI_ENTRY

#define KV_WINAPI_GROUP(group, dll) \
  WinApiGroup{dll, offsetof(WinApiTable, group##Module), g_##group##Entries, sizeof(g_##group##Entries) / sizeof(WinApiEntry)}

// Load order: record order, except that the second ole32 group comes eighth.
const WinApiGroup g_loadOrder[] = {
    KV_WINAPI_GROUP(Ws2_32, "ws2_32.dll"),     KV_WINAPI_GROUP(Imm32, "Imm32.dll"),
    KV_WINAPI_GROUP(Winmm, "winmm.dll"),       KV_WINAPI_GROUP(Kernel32, "kernel32.dll"),
    KV_WINAPI_GROUP(Ole32, "ole32.dll"),       KV_WINAPI_GROUP(OleAut32, "oleaut32.dll"),
    KV_WINAPI_GROUP(Comctl32, "comctl32.dll"), KV_WINAPI_GROUP(Ole32Extra, "Ole32.dll"),
    KV_WINAPI_GROUP(User32, "User32.dll"),     KV_WINAPI_GROUP(Gdi32, "gdi32.dll"),
    KV_WINAPI_GROUP(Advapi32, "advapi32.dll"), KV_WINAPI_GROUP(Shell32, "shell32.dll"),
    KV_WINAPI_GROUP(Ntdll, "ntdll.dll"),       KV_WINAPI_GROUP(Mfplat, "Mfplat.dll"),
    KV_WINAPI_GROUP(Mfreadwrite, "Mfreadwrite.dll"), KV_WINAPI_GROUP(Propsys, "Propsys.dll"),
    KV_WINAPI_GROUP(Usp10, "usp10.dll"),       KV_WINAPI_GROUP(Shcore, "shcore.dll"),
    KV_WINAPI_GROUP(Dwmapi, "dwmapi.dll"),
};

// Release order; the two shader-compiler groups (filled on request) come last.
const WinApiGroup g_releaseOrder[] = {
    KV_WINAPI_GROUP(Dwmapi, ""),     KV_WINAPI_GROUP(Winmm, ""),      KV_WINAPI_GROUP(Kernel32, ""),
    KV_WINAPI_GROUP(Ole32, ""),      KV_WINAPI_GROUP(OleAut32, ""),   KV_WINAPI_GROUP(Comctl32, ""),
    KV_WINAPI_GROUP(Ole32Extra, ""), KV_WINAPI_GROUP(User32, ""),     KV_WINAPI_GROUP(Gdi32, ""),
    KV_WINAPI_GROUP(Advapi32, ""),   KV_WINAPI_GROUP(Shell32, ""),    KV_WINAPI_GROUP(Ntdll, ""),
    KV_WINAPI_GROUP(Mfplat, ""),     KV_WINAPI_GROUP(Mfreadwrite, ""), KV_WINAPI_GROUP(Propsys, ""),
    KV_WINAPI_GROUP(Usp10, ""),      KV_WINAPI_GROUP(Shcore, ""),     KV_WINAPI_GROUP(Ws2_32, ""),
    KV_WINAPI_GROUP(Imm32, ""),      KV_WINAPI_GROUP(D3DX9, ""),      KV_WINAPI_GROUP(D3DCompiler, ""),
};
#undef KV_WINAPI_GROUP

// Fills are serialised: a second thread must not find a group's module handle
// set while the first is still binding its entries, and must not see Loaded
// before every entry is in place.
std::mutex& WinApi_FillLock() {
  static std::mutex lock;
  return lock;
}

char* WinApi_Slot(size_t offset) { return reinterpret_cast<char*>(&WinApi) + offset; }

HMODULE WinApi_Module(const WinApiGroup& group) {
  HMODULE module;
  std::memcpy(&module, WinApi_Slot(group.ModuleOffset), sizeof module);
  return module;
}

void WinApi_Bind(const WinApiEntry& entry, HMODULE module) {
  FARPROC proc = GetProcAddress(module, entry.Name);
  std::memcpy(WinApi_Slot(entry.Offset), &proc, sizeof proc);
}

void WinApi_LoadGroup(const WinApiGroup& group) {
  if (WinApi_Module(group) != nullptr) return;
  HMODULE module = LoadLibraryA(group.DllName);
  std::memcpy(WinApi_Slot(group.ModuleOffset), &module, sizeof module);
  if (module == nullptr) return;
  bool user32 = group.ModuleOffset == offsetof(WinApiTable, User32Module);
  for (size_t i = 0; i < group.EntryCount; ++i) {
    if (!user32 || !KV_WINAPI_USER32_IS_LATE(group.Entries[i].Name)) WinApi_Bind(group.Entries[i], module);
  }
  if (user32) {  // the touch functions last
    for (size_t i = 0; i < group.EntryCount; ++i) {
      if (KV_WINAPI_USER32_IS_LATE(group.Entries[i].Name)) WinApi_Bind(group.Entries[i], module);
    }
  }
}

void WinApi_ClearGroup(const WinApiGroup& group) {
  std::memset(WinApi_Slot(group.ModuleOffset), 0, sizeof(HMODULE));
  for (size_t i = 0; i < group.EntryCount; ++i) std::memset(WinApi_Slot(group.Entries[i].Offset), 0, sizeof(FARPROC));
}

int WinApi_LoadLocked() {
  if (WinApi.Loaded == 1) return 0;
  for (const WinApiGroup& group : g_loadOrder) WinApi_LoadGroup(group);

  // Wide test: a system whose wide functions are stubs leaves the buffer alone.
  WCHAR buffer[1024];
  buffer[0] = 0xFFFF;
  if (WinApi.GetCurrentDirectoryW != nullptr) WinApi.GetCurrentDirectoryW(1024, buffer);
  WinApi.WideApiUsable = buffer[0] != 0xFFFF ? 1 : 0;

  __atomic_store_n(&WinApi.Loaded, 1, __ATOMIC_RELEASE);
  return 0;
}

}  // namespace

int LoadWin32Functions() {
  std::lock_guard<std::mutex> guard(WinApi_FillLock());
  return WinApi_LoadLocked();
}

void EnsureWinApiTableSlow() {
  std::lock_guard<std::mutex> guard(WinApi_FillLock());
  if (WinApi.Loaded == 1) return;  // another thread filled it meanwhile
  WinApi_LoadLocked();
  if (WinApi.SetProcessDpiAwareness != nullptr) WinApi.SetProcessDpiAwareness(PROCESS_SYSTEM_DPI_AWARE);
}

int ReleaseWin32Functions() {
  std::lock_guard<std::mutex> guard(WinApi_FillLock());
  if (WinApi.Loaded == 0) return 0;
  for (const WinApiGroup& group : g_releaseOrder) {
    HMODULE module = WinApi_Module(group);
    if (module == nullptr) continue;
    FreeLibrary(module);
    WinApi_ClearGroup(group);
  }
  __atomic_store_n(&WinApi.Loaded, 0, __ATOMIC_RELEASE);
  return 0;
}
