// Korvan platform layer: module resources.
// A Linux executable has no resource section, so the resource table of every
// module is filled at run time through Resource_Register. A found resource is
// handed out as a pointer to its entry (HRSRC); its loaded form (HGLOBAL) is
// the address of its bytes, which never move, as LockResource expects.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel32/Kernel32.h"

namespace kernel32 {
namespace {

// A type or a name: an integer id, or a text kept in upper case.
struct ResourceKey {
  bool IsId = false;
  WORD Id = 0;
  std::u16string Text;
  bool operator==(const ResourceKey& other) const {
    return IsId == other.IsId && (IsId ? Id == other.Id : Text == other.Text);
  }
};

struct ResourceEntry {
  HMODULE Module;
  ResourceKey Type, Name;
  std::unique_ptr<unsigned char[]> Bytes;  // at least one byte, so even an empty resource has an address
  DWORD Size;
};

std::mutex g_lock;
std::vector<std::unique_ptr<ResourceEntry>> g_entries;

char16_t UpperCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  return c;
}

// Text "#123" names the integer id 123, as the resource compiler writes it.
ResourceKey MakeKey(LPCWSTR value) {
  ResourceKey key;
  if (IS_INTRESOURCE(value)) {
    key.IsId = true;
    key.Id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(value));
    return key;
  }
  if (value[0] == u'#' && value[1] != 0) {
    DWORD number = 0;
    const WCHAR* p = value + 1;
    while (*p >= u'0' && *p <= u'9' && number < 0x10000) number = number * 10 + (*p++ - u'0');
    if (*p == 0 && number < 0x10000) {
      key.IsId = true;
      key.Id = static_cast<WORD>(number);
      return key;
    }
  }
  key.IsId = false;
  for (const WCHAR* p = value; *p != 0; ++p) key.Text.push_back(UpperCase(*p));
  return key;
}

HMODULE ModuleOrProgram(HMODULE module) { return module != nullptr ? module : GetModuleHandleA(nullptr); }

// The entry behind a handle this file gave out, or null. Call with g_lock held.
ResourceEntry* FindEntry(HMODULE module, HRSRC resource) {
  for (auto& entry : g_entries)
    if (reinterpret_cast<HRSRC>(entry.get()) == resource && entry->Module == module) return entry.get();
  return nullptr;
}

}  // namespace

BOOL Resource_Register(HMODULE module, LPCWSTR type, LPCWSTR name, const void* bytes, DWORD size) {
  if (type == nullptr || name == nullptr || (bytes == nullptr && size != 0)) {
    Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto entry = std::make_unique<ResourceEntry>();
  entry->Module = ModuleOrProgram(module);
  entry->Type = MakeKey(type);
  entry->Name = MakeKey(name);
  entry->Bytes.reset(new unsigned char[size == 0 ? 1 : size]());
  if (size != 0) std::memcpy(entry->Bytes.get(), bytes, size);
  entry->Size = size;
  std::lock_guard<std::mutex> guard(g_lock);
  for (auto& other : g_entries)
    if (other->Module == entry->Module && other->Type == entry->Type && other->Name == entry->Name) {
      Kernel32_SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    }
  g_entries.push_back(std::move(entry));
  return TRUE;
}

HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  if (name == nullptr || type == nullptr) {
    Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  module = ModuleOrProgram(module);
  ResourceKey typeKey = MakeKey(type), nameKey = MakeKey(name);
  std::lock_guard<std::mutex> guard(g_lock);
  bool typeFound = false;
  for (auto& entry : g_entries) {
    if (entry->Module != module || !(entry->Type == typeKey)) continue;
    typeFound = true;
    if (entry->Name == nameKey) return reinterpret_cast<HRSRC>(entry.get());
  }
  Kernel32_SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HRSRC WINAPI FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (name == nullptr || type == nullptr) {
    Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string wideName, wideType;
  LPCWSTR nameArgument = reinterpret_cast<LPCWSTR>(name), typeArgument = reinterpret_cast<LPCWSTR>(type);
  if (!IS_INTRESOURCE(name)) {
    if (!Kernel32_AnsiToWide(name, &wideName)) return nullptr;
    nameArgument = wideName.c_str();
  }
  if (!IS_INTRESOURCE(type)) {
    if (!Kernel32_AnsiToWide(type, &wideType)) return nullptr;
    typeArgument = wideType.c_str();
  }
  return FindResourceW(module, nameArgument, typeArgument);
}

HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource) {
  std::lock_guard<std::mutex> guard(g_lock);
  ResourceEntry* entry = FindEntry(ModuleOrProgram(module), resource);
  if (entry == nullptr) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<HGLOBAL>(entry->Bytes.get());
}

LPVOID WINAPI LockResource(HGLOBAL data) {
  if (data == nullptr) return nullptr;
  std::lock_guard<std::mutex> guard(g_lock);
  for (auto& entry : g_entries)
    if (reinterpret_cast<HGLOBAL>(entry->Bytes.get()) == data) return entry->Bytes.get();
  Kernel32_SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource) {
  std::lock_guard<std::mutex> guard(g_lock);
  ResourceEntry* entry = FindEntry(ModuleOrProgram(module), resource);
  if (entry == nullptr) {
    Kernel32_SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return entry->Size;
}

}  // namespace kernel32
