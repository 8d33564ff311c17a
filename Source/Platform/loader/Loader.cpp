// Korvan platform layer: LoadLibrary, GetProcAddress and FreeLibrary over the
// registry of our modules. A module handle points at the module's load record;
// an unknown DLL or function gives null, as on a Windows that lacks it.
// One library outside the system, the Live2D Cubism Core, is a Linux shared
// object that the user installs: its name, when the registry lacks it, and any
// path are loaded with dlopen (see Loader_LoadShared).
#include "loader/LoaderTestHooks.h"
#include "loader/PlatformModule.h"
#include "kernel32/Kernel32.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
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

bool Loader_Matches(const LoadedModule& record, const std::string& requested) {
  const PlatformModule* module = record.Module;
  if (module == nullptr || !Loader_NameMatches(requested, module->DllName)) return false;
  return module->Present == nullptr || module->Present();
}

// Any module a test registered first (it may stand in for a built-in one of
// the same name), then the built-in ones that are present.
LoadedModule* Loader_Find(const std::string& requested) {
  Loader_PrepareRecords();
  size_t builtIn = 0;
  Platform_Modules(&builtIn);
  for (size_t i = builtIn; i < kMaxModules; ++i) {
    if (Loader_Matches(g_loaded[i], requested)) return &g_loaded[i];
  }
  for (size_t i = 0; i < builtIn && i < kMaxModules; ++i) {
    if (Loader_Matches(g_loaded[i], requested)) return &g_loaded[i];
  }
  return nullptr;
}

// ---------------------------------------------------------------- shared objects
// A Linux shared object opened with dlopen. Its handle is the record's address.
struct SharedModule {
  uint32_t Magic;
  void* Library;          // dlopen handle, null while the slot is free
  int References;
  std::string Key;        // lower-case file name without ".dll", for GetModuleHandle
};

constexpr uint32_t kSharedMagic = 0x4F53444B;  // "KDSO"
constexpr size_t kMaxShared = 16;
SharedModule g_shared[kMaxShared];
std::mutex g_sharedLock;

// The one DLL name that may be answered by a shared object the user installs.
constexpr char kCoreModuleName[] = "live2dcubismcore";
constexpr char kCoreSharedObject[] = "libLive2DCubismCore.so";

SharedModule* Shared_FromHandle(HMODULE module) {
  auto* record = reinterpret_cast<SharedModule*>(module);
  if (record < &g_shared[0] || record >= &g_shared[kMaxShared]) return nullptr;
  if (record->Magic != kSharedMagic || record->Library == nullptr) return nullptr;
  return record;
}

bool Shared_IsFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The lower-case last component of a name or path, ".dll" dropped.
std::string Shared_Key(std::u16string_view name) {
  size_t start = name.find_last_of(u"\\/");
  start = start == std::u16string_view::npos ? 0 : start + 1;
  std::string key;
  for (size_t i = start; i < name.size(); ++i) {
    char16_t c = name[i];
    key.push_back(c < 0x80 ? Loader_Lower(static_cast<char>(c)) : '?');
  }
  if (key.size() > 4 && key.compare(key.size() - 4, 4, ".dll") == 0) key.resize(key.size() - 4);
  // "lib<stem>.so" answers to the DLL name "<stem>".
  if (key.size() > 6 && key.compare(0, 3, "lib") == 0 && key.compare(key.size() - 3, 3, ".so") == 0)
    key = key.substr(3, key.size() - 6);
  return key;
}

// Opens the shared object (RTLD_NOW, RTLD_LOCAL) and gives it a record; the
// same object opened again shares its record. Null with ERROR_MOD_NOT_FOUND.
HMODULE Shared_Open(const char* file, const std::string& key) {
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    kernel32::Kernel32_SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(g_sharedLock);
  SharedModule* free = nullptr;
  for (SharedModule& record : g_shared) {
    if (record.Library == library) {
      dlclose(library);  // the record keeps the first reference of the object
      ++record.References;
      return reinterpret_cast<HMODULE>(&record);
    }
    if (record.Library == nullptr && free == nullptr) free = &record;
  }
  if (free == nullptr) {
    dlclose(library);
    kernel32::Kernel32_SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  free->Magic = kSharedMagic;
  free->Library = library;
  free->References = 1;
  free->Key = key;
  return reinterpret_cast<HMODULE>(free);
}

// The folder of the running program, from /proc/self/exe; empty when unknown.
std::string Shared_ProgramFolder() {
  char buffer[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return std::string();
  std::string path(buffer, static_cast<size_t>(length));
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool Shared_IsPath(std::u16string_view name) {
  return name.find_first_of(u"\\/") != std::u16string_view::npos || (name.size() >= 2 && name[1] == u':');
}

// A path: mapped as the file functions map paths; an existing file is opened
// as given, and a missing "<stem>.dll" tries "lib<stem>.so" in its folder.
HMODULE Shared_LoadPath(std::u16string_view path) {
  std::string linuxPath;
  if (!kernel32::Kernel32_LocatePath(path, &linuxPath)) {
    kernel32::Kernel32_SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::string key = Shared_Key(path);
  if (Shared_IsFile(linuxPath)) return Shared_Open(linuxPath.c_str(), key);
  size_t slash = linuxPath.find_last_of('/');
  std::string folder = linuxPath.substr(0, slash);
  std::string file = linuxPath.substr(slash + 1);
  if (file.size() > 4 && kernel32::Kernel32_NamesEqualNoCase(kernel32::Kernel32_Utf8ToWide(file.substr(file.size() - 4)), u".dll")) {
    std::string shared;
    std::u16string candidate = kernel32::Kernel32_Utf8ToWide(folder + "/lib" + file.substr(0, file.size() - 4) + ".so");
    if (kernel32::Kernel32_LocatePath(candidate, &shared) && Shared_IsFile(shared)) return Shared_Open(shared.c_str(), key);
  }
  kernel32::Kernel32_SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// The Core by name: beside the program first, then the dynamic linker's search.
HMODULE Shared_LoadCore() {
  std::string folder = Shared_ProgramFolder();
  if (!folder.empty()) {
    std::string beside = folder + "/" + kCoreSharedObject;
    if (Shared_IsFile(beside)) {
      HMODULE module = Shared_Open(beside.c_str(), kCoreModuleName);
      if (module != nullptr) return module;
    }
  }
  return Shared_Open(kCoreSharedObject, kCoreModuleName);
}

SharedModule* Shared_FindLoaded(const std::string& key) {
  std::lock_guard<std::mutex> guard(g_sharedLock);
  for (SharedModule& record : g_shared) {
    if (record.Library != nullptr && record.Key == key) return &record;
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

HMODULE LoadLibraryW(LPCWSTR fileName) {
  if (fileName == nullptr) {
    kernel32::Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string_view wide(fileName);
  if (Shared_IsPath(wide)) return Shared_LoadPath(wide);
  // Module names are ASCII; anything else cannot name one of ours.
  std::string name;
  for (char16_t c : wide) {
    if (c >= 0x80) {
      kernel32::Kernel32_SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    name.push_back(static_cast<char>(c));
  }
  HMODULE module = Loader_Load(name);
  if (module == nullptr && Loader_NameMatches(name, kCoreModuleName)) return Shared_LoadCore();
  return module;
}

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (fileName == nullptr) {
    kernel32::Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Narrow names are taken as UTF-8, as the file functions take them.
  std::u16string wide = kernel32::Kernel32_Utf8ToWide(fileName);
  return LoadLibraryW(wide.c_str());
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (SharedModule* shared = Shared_FromHandle(module)) {
    if (procName == nullptr || reinterpret_cast<uintptr_t>(procName) < 0x10000) {
      kernel32::Kernel32_SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
    void* symbol = dlsym(shared->Library, procName);
    if (symbol == nullptr) kernel32::Kernel32_SetLastError(ERROR_PROC_NOT_FOUND);
    return reinterpret_cast<FARPROC>(symbol);
  }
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
    std::u16string wide = Kernel32_Utf8ToWide(name);
    if (SharedModule* shared = Shared_FindLoaded(Shared_Key(wide))) return reinterpret_cast<HMODULE>(shared);
    Kernel32_SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HMODULE>(record);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR name) {
  if (name == nullptr) return GetModuleHandleA(nullptr);
  std::string narrow;
  if (!Kernel32_WideToUtf8(name, &narrow)) {
    Kernel32_SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return GetModuleHandleA(narrow.c_str());
}

}  // namespace kernel32

BOOL FreeLibrary(HMODULE module) {
  {
    std::lock_guard<std::mutex> guard(g_sharedLock);
    if (SharedModule* shared = Shared_FromHandle(module)) {
      if (--shared->References == 0) {
        dlclose(shared->Library);
        shared->Library = nullptr;
        shared->Key.clear();
      }
      return TRUE;
    }
  }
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

bool Loader_RegisterTestModule(const PlatformModule* module) {
  Loader_PrepareRecords();
  for (LoadedModule& record : g_loaded) {
    if (record.Module == nullptr) {
      record.References.store(0);
      record.Module = module;
      record.Magic = kModuleMagic;
      return true;
    }
  }
  return false;
}

void Loader_UnregisterTestModule(const PlatformModule* module) {
  for (LoadedModule& record : g_loaded) {
    if (record.Module == module) {
      record.Magic = 0;
      record.Module = nullptr;
      record.References.store(0);
    }
  }
}
