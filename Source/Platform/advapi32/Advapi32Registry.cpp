// Korvan platform layer: the registry of advapi32 (see Advapi32.h). Keys
// compare without regard to case, as on Windows; an open key is a handle of
// its own that keeps the key alive until RegCloseKey.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "advapi32/Advapi32.h"

// Answers registry calls from a tree of keys in memory that hangs from four root slots. Lookups
// start at a root or at an open handle and follow a backslash-separated path; a successful open
// allocates a handle that shares ownership of its key. The narrow entry points convert their text
// and go through the wide ones or the same helper. One mutex guards the tree and the handle list;
// it is not recursive, so code that holds it must not call another function here that locks.
#define KV_ERROR_MORE_DATA 234u
#define KV_ERROR_NO_MORE_ITEMS 259u

namespace advapi32 {

namespace {

struct Value {
  DWORD Type = 0;
  std::vector<BYTE> Data;
};

struct Key {
  std::u16string Name;
  std::vector<std::shared_ptr<Key>> Children;  // in creation order
  std::map<std::u16string, Value> Values;       // lower-cased name; "" is the default value
};

// What an HKEY other than a root points at; its shared reference keeps the key usable after the
// tree drops it.
struct OpenKey {
  std::shared_ptr<Key> Target;
};

struct Registry {
  std::mutex Lock;
  std::shared_ptr<Key> Roots[4];
  std::vector<OpenKey*> Open;  // every open key, until RegCloseKey
};

Registry& Reg() {
  // Never deleted, so calls made during static destruction still find a live mutex and tree.
  static Registry* registry = new Registry;
  return *registry;
}

std::u16string Lower(std::u16string text) {
  for (char16_t& c : text) {
    // Folds ASCII letters only: 'A' (65) becomes 'a' (97), while accented letters still differ by
    // case.
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return text;
}

std::u16string Widen(const char* text) {
  std::u16string out;
  if (text == nullptr) return out;
  // Without the unsigned cast a byte such as 0xE9 could sign-extend to 0xFFE9 instead of becoming
  // U+00E9.
  for (; *text != 0; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

// The key a handle names (a root or an open key); null when none. Lock held.
std::shared_ptr<Key> Resolve(HKEY key, bool create) {
  auto value = reinterpret_cast<uintptr_t>(key);
  if (value >= 0x80000000u && value <= 0x80000003u) {
    std::shared_ptr<Key>& root = Reg().Roots[value - 0x80000000u];
    if (root == nullptr && create) root = std::make_shared<Key>();
    // An unwritten root yields a temporary key that is not stored, so a lookup below it reports
    // "not found" rather than an invalid handle.
    return root != nullptr ? root : std::make_shared<Key>();  // an empty root has no sub-keys
  }
  if (key == nullptr) return nullptr;
  return reinterpret_cast<OpenKey*>(key)->Target;
}

// Follows the path one part at a time and returns null at the first missing part unless `create`
// is set. "a\\b" takes "a" (end 1, start 2), then "b" (end 3, the path's size) and stops. Empty
// parts are skipped, so doubled, leading or trailing backslashes change nothing, and an empty path
// returns `from` itself.
std::shared_ptr<Key> Walk(std::shared_ptr<Key> from, const std::u16string& path, bool create) {
  size_t start = 0;
  while (from != nullptr && start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    std::u16string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty()) {
      if (end == path.size()) break;
      continue;
    }
    std::shared_ptr<Key> next;
    for (const auto& child : from->Children) {
      if (Lower(child->Name) == Lower(part)) next = child;
    }
    // Added only when no sibling matched in any case, so names stay unique and keep the spelling
    // they were first created with.
    if (next == nullptr && create) {
      next = std::make_shared<Key>();
      next->Name = part;
      from->Children.push_back(next);
    }
    from = next;
    if (end == path.size()) break;
  }
  return from;
}

LSTATUS Open(HKEY key, const std::u16string& path, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::mutex> guard(Reg().Lock);
  std::shared_ptr<Key> from = Resolve(key, false);
  if (from == nullptr) return ERROR_INVALID_HANDLE;
  std::shared_ptr<Key> target = Walk(from, path, false);
  if (target == nullptr) return ERROR_FILE_NOT_FOUND;
  // Opening the same key twice gives two handles, and each needs its own RegCloseKey.
  auto* open = new OpenKey{target};
  Reg().Open.push_back(open);
  *result = reinterpret_cast<HKEY>(open);
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS WINAPI RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
  return Open(key, subKey != nullptr ? std::u16string(subKey) : std::u16string(), result);
}
LSTATUS WINAPI RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) { return Open(key, Widen(subKey), result); }
// Options and access rights are ignored: a handle opened for reading is no different from any
// other.
LSTATUS WINAPI RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
  return RegOpenKeyW(key, subKey, result);
}
LSTATUS WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
  return RegOpenKeyA(key, subKey, result);
}

LSTATUS WINAPI RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength) {
  std::lock_guard<std::mutex> guard(Reg().Lock);
  std::shared_ptr<Key> from = Resolve(key, false);
  if (from == nullptr) return ERROR_INVALID_HANDLE;
  if (index >= from->Children.size()) return KV_ERROR_NO_MORE_ITEMS;
  const std::u16string& text = from->Children[index]->Name;
  // nameLength counts characters and must leave room for the terminator: "abc" needs 4.
  if (name == nullptr || nameLength < text.size() + 1) return KV_ERROR_MORE_DATA;
  text.copy(name, text.size());
  name[text.size()] = 0;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameLength) {
  // The extra element keeps the buffer non-null when nameLength is 0, and the wide call then
  // reports more data.
  std::vector<char16_t> wide(nameLength + 1);
  LSTATUS status = RegEnumKeyW(key, index, wide.data(), nameLength);
  if (status != ERROR_SUCCESS) return status;
  for (DWORD i = 0; i < nameLength; ++i) {
    // Each UTF-16 unit becomes exactly one byte, so the length check made by the wide call also
    // holds for the narrow buffer.
    name[i] = wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
    if (wide[i] == 0) break;
  }
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataLength) {
  std::lock_guard<std::mutex> guard(Reg().Lock);
  std::shared_ptr<Key> from = Resolve(key, false);
  if (from == nullptr) return ERROR_INVALID_HANDLE;
  if (data != nullptr && dataLength == nullptr) return ERROR_INVALID_PARAMETER;
  auto found = from->Values.find(Lower(valueName != nullptr ? std::u16string(valueName) : std::u16string()));
  if (found == from->Values.end()) return ERROR_FILE_NOT_FOUND;
  const Value& value = found->second;
  // Written before the size checks, so the caller learns the type even when the buffer is too
  // short.
  if (type != nullptr) *type = value.Type;
  if (dataLength == nullptr) return ERROR_SUCCESS;
  DWORD size = static_cast<DWORD>(value.Data.size());
  if (data == nullptr) {
    *dataLength = size;
    return ERROR_SUCCESS;
  }
  // Sizes are in bytes. For the text "hi", stored as 6 bytes, a 4-byte buffer gets nothing copied,
  // and the length is set to 6.
  if (*dataLength < size) {
    *dataLength = size;
    return KV_ERROR_MORE_DATA;
  }
  std::copy(value.Data.begin(), value.Data.end(), data);
  *dataLength = size;
  return ERROR_SUCCESS;
}

// Fetches the whole value through the wide call, first its size and then its bytes, and applies
// the caller's buffer rules to the converted result. The lock is not held here, since the wide
// call takes it.
LSTATUS WINAPI RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataLength) {
  std::u16string name = Widen(valueName);
  DWORD kind = 0, size = 0;
  LSTATUS status = RegQueryValueExW(key, name.c_str(), reserved, &kind, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  // Two spare bytes keep the pointer non-null for an empty value; a null one would turn the second
  // call into another size query.
  std::vector<BYTE> wide(size + 2);
  status = RegQueryValueExW(key, name.c_str(), reserved, &kind, wide.data(), &size);
  if (status != ERROR_SUCCESS) return status;
  if (type != nullptr) *type = kind;
  std::vector<BYTE> out;
  if (kind == 1) {  // REG_SZ: narrowed, terminator included
    // Joins two bytes, low one first, into a character; a trailing odd byte is dropped.
    for (DWORD i = 0; i + 1 < size; i += 2) {
      char16_t c = static_cast<char16_t>(wide[i] | wide[i + 1] << 8);
      out.push_back(c < 0x80 ? static_cast<BYTE>(c) : '?');
    }
  } else {
    out.assign(wide.begin(), wide.begin() + size);
  }
  if (dataLength == nullptr) return data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
  // Reports the narrowed size, so "hi" asks for 3 bytes here and not the 6 it occupies in the
  // tree.
  if (data == nullptr || *dataLength < out.size()) {
    bool more = data != nullptr;
    *dataLength = static_cast<DWORD>(out.size());
    return more ? KV_ERROR_MORE_DATA : ERROR_SUCCESS;
  }
  std::copy(out.begin(), out.end(), data);
  *dataLength = static_cast<DWORD>(out.size());
  return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY key) {
  auto value = reinterpret_cast<uintptr_t>(key);
  // Roots are not allocated handles, so closing one succeeds and changes nothing.
  if (value >= 0x80000000u && value <= 0x80000003u) return ERROR_SUCCESS;
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(Reg().Lock);
  auto* open = reinterpret_cast<OpenKey*>(key);
  auto& list = Reg().Open;
  // Compares pointers without reading through the handle, so one that is already closed is
  // reported as invalid and not deleted again.
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == open) {
      list.erase(list.begin() + static_cast<long>(i));
      delete open;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_INVALID_HANDLE;
}

int Advapi32_SetValue(HKEY root, const char16_t* path, const char16_t* name, DWORD type, const void* data,
                      DWORD size) {
  auto value = reinterpret_cast<uintptr_t>(root);
  if (value < 0x80000000u || value > 0x80000003u) return -1;
  std::lock_guard<std::mutex> guard(Reg().Lock);
  // Creates the root as well as the missing keys, which makes the new branch visible to later
  // lookups.
  std::shared_ptr<Key> key = Walk(Resolve(root, true), path != nullptr ? std::u16string(path) : std::u16string(), true);
  if (key == nullptr) return -1;
  if (data == nullptr) return 0;
  // Replaces a value whose name differs only in case, since the map holds lower-cased names.
  Value& entry = key->Values[Lower(name != nullptr ? std::u16string(name) : std::u16string())];
  entry.Type = type;
  entry.Data.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + size);
  return 0;
}

// `text` must not be null. The terminator is stored too: "hi" becomes (2 + 1) * 2 = 6 bytes of
// type 1, REG_SZ.
int Advapi32_SetText(HKEY root, const char16_t* path, const char16_t* name, const char16_t* text) {
  std::u16string copy(text);
  return Advapi32_SetValue(root, path, name, 1, copy.c_str(), static_cast<DWORD>((copy.size() + 1) * 2));
}

// Handles still open keep their old keys, now detached from the tree, and must still be closed.
void Advapi32_ClearRegistry() {
  std::lock_guard<std::mutex> guard(Reg().Lock);
  for (auto& root : Reg().Roots) root.reset();
}

}  // namespace advapi32
