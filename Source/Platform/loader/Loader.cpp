// Korvan platform layer: LoadLibrary, GetProcAddress and FreeLibrary over the
// registry of our modules. A module handle points at the module's load record;
// an unknown DLL or function gives null, as on a Windows that lacks it.
#include "loader/PlatformModule.h"
#include "kernel32/Kernel32.h"

#include <atomic>
#include <cstring>
#include <string>

namespace {

struct LoadedModule {
  uint32_t Magic;
  const PlatformModule* Module;
  std::atomic<int> References;
};

constexpr uint32_t kModuleMagic = 0x4C4C444B;  // "KDLL"
constexpr size_t kMaxModules = 64;

LoadedModule g_loaded[kMaxModules];
std::atomic<bool> g_loadedReady{false};

void Loader_PrepareRecords() {
  if (g_loadedReady.load(std::memory_order_acquire)) return;
  size_t count = 0;
  const PlatformModule* const* modules = Platform_Modules(&count);
  for (size_t i = 0; i < count && i < kMaxModules; ++i) {
    g_loaded[i].Magic = kModuleMagic;
    g_loaded[i].Module = modules[i];
  }
  g_loadedReady.store(true, std::memory_order_release);
}

char Loader_Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares a requested DLL name with a registered one: case-insensitive,
// ".dll" optional.
bool Loader_NameMatches(const std::string& requested, const char* registered) {
  std::string name;
  for (char c : requested) name.push_back(Loader_Lower(c));
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) name.resize(name.size() - 4);
  return name == registered;
}

LoadedModule* Loader_Find(const std::string& requested) {
  Loader_PrepareRecords();
  size_t count = 0;
  Platform_Modules(&count);
  for (size_t i = 0; i < count && i < kMaxModules; ++i) {
    if (Loader_NameMatches(requested, g_loaded[i].Module->DllName)) return &g_loaded[i];
  }
  return nullptr;
}

LoadedModule* Loader_FromHandle(HMODULE module) {
  auto* record = reinterpret_cast<LoadedModule*>(module);
  if (record < &g_loaded[0] || record >= &g_loaded[kMaxModules]) return nullptr;
  if (record->Magic != kModuleMagic) return nullptr;
  return record;
}

HMODULE Loader_Load(const std::string& name) {
  LoadedModule* record = Loader_Find(name);
  if (record == nullptr) {
    kernel32::Kernel32_SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  record->References.fetch_add(1);
  return reinterpret_cast<HMODULE>(record);
}

}  // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (fileName == nullptr) {
    kernel32::Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Loader_Load(fileName);
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (fileName == nullptr) {
    kernel32::Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Module names are ASCII; anything else cannot name one of ours.
  std::string name;
  for (const WCHAR* p = fileName; *p != 0; ++p) {
    if (*p >= 0x80) {
      kernel32::Kernel32_SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    name.push_back(static_cast<char>(*p));
  }
  return Loader_Load(name);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  LoadedModule* record = Loader_FromHandle(module);
  if (record == nullptr || record->References.load() <= 0) {
    kernel32::Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Lookups by ordinal (a small integer in place of the name) are not offered.
  if (procName == nullptr || reinterpret_cast<uintptr_t>(procName) < 0x10000) {
    kernel32::Kernel32_SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  const PlatformModule* m = record->Module;
  for (size_t i = 0; i < m->ExportCount; ++i) {
    if (std::strcmp(m->Exports[i].Name, procName) == 0) return m->Exports[i].Proc;
  }
  kernel32::Kernel32_SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

namespace kernel32 {

namespace {
uint32_t g_programModule = 0x4D4B5650;  // "PVKM": the program itself, which exports nothing
}

// Null names the program. A DLL name gives its handle only while it is loaded,
// without taking a reference, as on Windows.
HMODULE WINAPI GetModuleHandleA(LPCSTR name) {
  if (name == nullptr) return reinterpret_cast<HMODULE>(&g_programModule);
  LoadedModule* record = Loader_Find(name);
  if (record == nullptr || record->References.load() <= 0) {
    Kernel32_SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(record);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR name) {
  if (name == nullptr) return GetModuleHandleA(nullptr);
  std::string narrow;
  for (const WCHAR* p = name; *p != 0; ++p) {
    if (*p >= 0x80) {
      Kernel32_SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    narrow.push_back(static_cast<char>(*p));
  }
  return GetModuleHandleA(narrow.c_str());
}

}  // namespace kernel32

BOOL FreeLibrary(HMODULE module) {
  LoadedModule* record = Loader_FromHandle(module);
  if (record == nullptr) {
    kernel32::Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  int references = record->References.load();
  while (references > 0 && !record->References.compare_exchange_weak(references, references - 1)) {
  }
  if (references <= 0) {
    kernel32::Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
