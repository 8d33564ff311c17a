// Korvan platform layer: kernel32 directory listings over opendir.
// FindFirstFile reads the folder once, keeps the entries that match the
// pattern by Windows wildcard rules, and hands them out in Windows order:
// "." and ".." first (never at the root), then the names sorted without case.
#include "kernel32/Kernel32.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace kernel32 {
namespace {

struct FindEntry {
  std::u16string Name;
  DWORD Attributes;
  uint64_t Size;
  uint64_t Created;
  uint64_t Accessed;
  uint64_t Written;
};

struct FindObject {
  std::vector<FindEntry> Entries;
  size_t Next = 0;
};

std::mutex g_findLock;  // held for each whole call on a find handle

std::unordered_set<FindObject*>& Find_Live() {
  static auto* live = new std::unordered_set<FindObject*>();  // outlives every thread
  return *live;
}

HANDLE Find_Fail(DWORD error) {
  Kernel32_SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

FindObject* Find_FailNull(DWORD error) {
  Kernel32_SetLastError(error);
  return nullptr;
}

// The open find object of a handle, or null; g_findLock held.
FindObject* Find_FromHandleLocked(HANDLE handle) {
  auto* object = static_cast<FindObject*>(handle);
  return Find_Live().count(object) != 0 ? object : nullptr;
}

// Pattern tokens. The DOS forms carry the old rules that Windows keeps for
// FindFirstFile: "?" also matches nothing at a dot or at the end; a "*"
// before a "." stops short of the name's last dot; a "." before a wildcard or
// at the end also matches the end of the name (so "*.*" matches every name).
enum class Token { Literal, Star, DosStar, DosQuestion, DosDot };

struct PatternToken {
  Token Kind;
  char16_t Upper;
};

std::vector<PatternToken> Find_Tokens(std::u16string_view pattern) {
  std::vector<PatternToken> tokens;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
    if (c == u'*') {
      tokens.push_back({next == u'.' ? Token::DosStar : Token::Star, 0});
    } else if (c == u'?') {
      tokens.push_back({Token::DosQuestion, 0});
    } else if (c == u'.' && (next == 0 || next == u'?' || next == u'*')) {
      tokens.push_back({Token::DosDot, 0});
    } else {
      tokens.push_back({Token::Literal, Kernel32_UpperCase(c)});
    }
  }
  return tokens;
}

// Splits "folder\pattern" after its last separator (or after "Z:"); the
// folder keeps its separator so that "\*" and "Z:\*" list the root.
void Find_Split(std::u16string_view path, std::u16string_view* folder, std::u16string_view* pattern) {
  size_t split = path.find_last_of(u"\\/");
  if (split != std::u16string_view::npos) {
    *folder = path.substr(0, split + 1);
    *pattern = path.substr(split + 1);
  } else if (path.size() >= 2 && path[1] == u':') {
    *folder = path.substr(0, 2);
    *pattern = path.substr(2);
  } else {
    *folder = u".";
    *pattern = path;
  }
}

// Attributes, size and times of one entry; false when it vanished meanwhile.
bool Find_Describe(int folder, const char* name, FindEntry* entry) {
  struct statx info;
  unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
  if (statx(folder, name, 0, mask, &info) != 0 && statx(folder, name, AT_SYMLINK_NOFOLLOW, mask, &info) != 0) {
    return false;
  }
  bool isFolder = S_ISDIR(info.stx_mode);
  entry->Attributes = isFolder ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if ((info.stx_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) entry->Attributes |= FILE_ATTRIBUTE_READONLY;
  if (entry->Attributes == 0) entry->Attributes = FILE_ATTRIBUTE_NORMAL;
  entry->Size = isFolder ? 0 : info.stx_size;
  entry->Accessed = Kernel32_FileTimeFromUnix(info.stx_atime.tv_sec, info.stx_atime.tv_nsec);
  entry->Written = Kernel32_FileTimeFromUnix(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
  // Where the file system keeps no birth time, the last write stands in.
  entry->Created = (info.stx_mask & STATX_BTIME) ? Kernel32_FileTimeFromUnix(info.stx_btime.tv_sec, info.stx_btime.tv_nsec)
                                                 : entry->Written;
  return true;
}

bool Find_NameOrder(const FindEntry& a, const FindEntry& b) {
  auto rank = [](const std::u16string& name) { return name == u"." ? 0 : name == u".." ? 1 : 2; };
  if (rank(a.Name) != rank(b.Name)) return rank(a.Name) < rank(b.Name);
  size_t common = std::min(a.Name.size(), b.Name.size());
  for (size_t i = 0; i < common; ++i) {
    char16_t x = Kernel32_UpperCase(a.Name[i]), y = Kernel32_UpperCase(b.Name[i]);
    if (x != y) return x < y;
  }
  if (a.Name.size() != b.Name.size()) return a.Name.size() < b.Name.size();
  return a.Name < b.Name;
}

// Reads the folder of `path` and keeps the matching entries; the find
// object (not yet registered), or null with the last error set.
FindObject* Find_Open(std::u16string_view path) {
  std::u16string_view folderText, pattern;
  Find_Split(path, &folderText, &pattern);
  if (pattern.empty()) return Find_FailNull(ERROR_FILE_NOT_FOUND);
  for (char16_t c : pattern) {
    if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|') return Find_FailNull(ERROR_INVALID_NAME);
  }
  std::string folder;
  if (!Kernel32_LocatePath(folderText, &folder)) return nullptr;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    if (errno == EACCES || errno == EPERM) return Find_FailNull(ERROR_ACCESS_DENIED);
    return Find_FailNull(errno == EMFILE || errno == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_PATH_NOT_FOUND);
  }
  bool root = folder == "/";
  auto* object = new FindObject;
  while (dirent* entry = readdir(dir)) {
    bool dots = std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0;
    if (dots && root) continue;
    FindEntry found{Kernel32_Utf8ToWide(entry->d_name), 0, 0, 0, 0, 0};
    if (found.Name.size() >= MAX_PATH) continue;  // cannot be handed out whole
    if (!Kernel32_WildcardMatch(pattern, found.Name)) continue;
    if (!Find_Describe(dirfd(dir), entry->d_name, &found)) continue;
    object->Entries.push_back(std::move(found));
  }
  closedir(dir);
  if (object->Entries.empty()) {
    delete object;
    return Find_FailNull(ERROR_FILE_NOT_FOUND);
  }
  std::sort(object->Entries.begin(), object->Entries.end(), Find_NameOrder);
  return object;
}

HANDLE Find_Register(FindObject* object) {
  std::lock_guard<std::mutex> guard(g_findLock);
  Find_Live().insert(object);
  Kernel32_SetLastError(ERROR_SUCCESS);
  return object;
}

void Find_FillCommon(const FindEntry& entry, DWORD* attributes, FILETIME* created, FILETIME* accessed,
                     FILETIME* written, DWORD* sizeHigh, DWORD* sizeLow) {
  auto toFileTime = [](uint64_t value) {
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
  };
  *attributes = entry.Attributes;
  *created = toFileTime(entry.Created);
  *accessed = toFileTime(entry.Accessed);
  *written = toFileTime(entry.Written);
  *sizeHigh = static_cast<DWORD>(entry.Size >> 32);
  *sizeLow = static_cast<DWORD>(entry.Size);
}

void Find_FillWide(const FindEntry& entry, WIN32_FIND_DATAW* data) {
  *data = WIN32_FIND_DATAW{};
  Find_FillCommon(entry, &data->dwFileAttributes, &data->ftCreationTime, &data->ftLastAccessTime,
                  &data->ftLastWriteTime, &data->nFileSizeHigh, &data->nFileSizeLow);
  entry.Name.copy(data->cFileName, entry.Name.size());  // shorter than MAX_PATH, terminated by the clear
}

// The next entry for the ANSI form: names with no ANSI form are passed over,
// since ANSI code could neither show nor open them. False at the end.
bool Find_TakeAnsi(FindObject* object, WIN32_FIND_DATAA* data) {
  std::string name;
  while (object->Next < object->Entries.size()) {
    const FindEntry& entry = object->Entries[object->Next++];
    if (!Kernel32_WideToAnsi(entry.Name, &name) || name.size() >= MAX_PATH) continue;
    *data = WIN32_FIND_DATAA{};
    Find_FillCommon(entry, &data->dwFileAttributes, &data->ftCreationTime, &data->ftLastAccessTime,
                    &data->ftLastWriteTime, &data->nFileSizeHigh, &data->nFileSizeLow);
    name.copy(data->cFileName, name.size());
    return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- wildcards

bool Kernel32_WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  std::vector<PatternToken> tokens = Find_Tokens(pattern);
  size_t tokenCount = tokens.size(), length = name.size();
  size_t lastDot = name.find_last_of(u'.');
  // matches[t * (length + 1) + n]: tokens from t match the name from n.
  std::vector<char> matches((tokenCount + 1) * (length + 1), 0);
  auto at = [&](size_t t, size_t n) -> char& { return matches[t * (length + 1) + n]; };
  at(tokenCount, length) = 1;
  for (size_t t = tokenCount; t-- > 0;) {
    size_t afterQuestions = t;
    while (afterQuestions < tokenCount && tokens[afterQuestions].Kind == Token::DosQuestion) ++afterQuestions;
    for (size_t n = length + 1; n-- > 0;) {
      bool more = n < length;
      bool result = false;
      switch (tokens[t].Kind) {
        case Token::Literal: result = more && Kernel32_UpperCase(name[n]) == tokens[t].Upper && at(t + 1, n + 1); break;
        case Token::Star: result = at(t + 1, n) || (more && at(t, n + 1)); break;
        case Token::DosStar: result = at(t + 1, n) || (more && n != lastDot && at(t, n + 1)); break;
        case Token::DosQuestion:
          result = (more && name[n] != u'.') ? at(t + 1, n + 1) : at(afterQuestions, n);
          break;
        case Token::DosDot: result = more ? (name[n] == u'.' && at(t + 1, n + 1)) : at(t + 1, n); break;
      }
      at(t, n) = result ? 1 : 0;
    }
  }
  return at(0, 0) != 0;
}

// ---------------------------------------------------------------- find functions

HANDLE WINAPI FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  if (pattern == nullptr || data == nullptr) return Find_Fail(ERROR_INVALID_PARAMETER);
  FindObject* object = Find_Open(pattern);
  if (object == nullptr) return INVALID_HANDLE_VALUE;
  Find_FillWide(object->Entries[object->Next++], data);
  return Find_Register(object);
}

HANDLE WINAPI FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* data) {
  if (pattern == nullptr || data == nullptr) return Find_Fail(ERROR_INVALID_PARAMETER);
  std::u16string wide;
  if (!Kernel32_AnsiToWide(pattern, &wide)) return INVALID_HANDLE_VALUE;
  FindObject* object = Find_Open(wide);
  if (object == nullptr) return INVALID_HANDLE_VALUE;
  if (!Find_TakeAnsi(object, data)) {
    delete object;
    return Find_Fail(ERROR_FILE_NOT_FOUND);
  }
  return Find_Register(object);
}

namespace {
// The find object of a FindNextFile call, or null with the last error set;
// g_findLock held.
FindObject* Find_ForNextLocked(HANDLE find, const void* data) {
  FindObject* object = Find_FromHandleLocked(find);
  if (object == nullptr) return Find_FailNull(ERROR_INVALID_HANDLE);
  if (data == nullptr) return Find_FailNull(ERROR_INVALID_PARAMETER);
  return object;
}
}  // namespace

BOOL WINAPI FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  std::lock_guard<std::mutex> guard(g_findLock);
  FindObject* object = Find_ForNextLocked(find, data);
  if (object == nullptr) return FALSE;
  if (object->Next >= object->Entries.size()) {
    Kernel32_SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  Find_FillWide(object->Entries[object->Next++], data);
  return TRUE;
}

BOOL WINAPI FindNextFileA(HANDLE find, WIN32_FIND_DATAA* data) {
  std::lock_guard<std::mutex> guard(g_findLock);
  FindObject* object = Find_ForNextLocked(find, data);
  if (object == nullptr) return FALSE;
  if (!Find_TakeAnsi(object, data)) {
    Kernel32_SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

bool Kernel32_CloseFindHandle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(g_findLock);
  FindObject* object = Find_FromHandleLocked(handle);
  if (object == nullptr) return false;
  Find_Live().erase(object);
  delete object;
  return true;
}

BOOL WINAPI FindClose(HANDLE find) {
  if (Kernel32_CloseFindHandle(find)) return TRUE;
  Kernel32_SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

}  // namespace kernel32
