// Korvan platform layer: the drive namespace of kernel32. The Linux file
// system is drive Z: (Z:\ is /); names compare without case as on Windows, by
// a retry that matches each missing component in its directory. Also the
// current and temporary folders, which are paths of that namespace.
#include "kernel32/Kernel32.h"

#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <wctype.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace kernel32 {
namespace {

bool Path_IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Characters Windows refuses in a name (wildcards included: they belong to
// patterns, never to the name of a file).
bool Path_IsForbidden(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' || c == u'*';
}

bool Path_Fail(DWORD error) {
  Kernel32_SetLastError(error);
  return false;
}

bool Path_Exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The working directory as a Linux path; false when it cannot be read.
bool Path_WorkingDirectory(std::string* cwd) {
  std::string buffer(PATH_MAX, '\0');
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return false;
  buffer.resize(buffer.find('\0'));
  *cwd = buffer;
  return true;
}

std::vector<std::string> Path_Split(std::string_view linuxPath) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= linuxPath.size()) {
    size_t end = linuxPath.find('/', start);
    if (end == std::string_view::npos) end = linuxPath.size();
    if (end > start) parts.emplace_back(linuxPath.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// The name in `directory` that equals `name` without case; when several do,
// the first in byte order, so the choice does not depend on the directory's
// order. Empty when none does or the directory cannot be read.
std::string Path_MatchInDirectory(const std::string& directory, const std::string& name) {
  DIR* dir = opendir(directory.empty() ? "/" : directory.c_str());
  if (dir == nullptr) return {};
  std::u16string wanted = Kernel32_Utf8ToWide(name);
  std::string best;
  while (dirent* entry = readdir(dir)) {
    std::string_view candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (!best.empty() && candidate >= best) continue;
    if (Kernel32_NamesEqualNoCase(Kernel32_Utf8ToWide(candidate), wanted)) best = candidate;
  }
  closedir(dir);
  return best;
}

// Appends one UTF-8 sequence of `code` to `out`.
void Path_PutUtf8(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The length of the well-formed UTF-8 sequence at text[i] and its code, or 0.
size_t Path_Utf8Sequence(std::string_view text, size_t i, uint32_t* code) {
  unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length;
  uint32_t value, minimum;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *code = value;
  return length;
}

locale_t Path_UnicodeLocale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

// ---------------------------------------------------------------- names

std::u16string Kernel32_Utf8ToWide(std::string_view text) {
  std::u16string wide;
  wide.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    size_t length = Path_Utf8Sequence(text, i, &code);
    if (length == 0) {  // a byte that is not UTF-8 keeps its value in a lone surrogate
      wide.push_back(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(text[i])));
      ++i;
      continue;
    }
    i += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(code));
    }
  }
  return wide;
}

bool Kernel32_WideToUtf8(std::u16string_view text, std::string* out) {
  out->clear();
  bool exact = true;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      Path_PutUtf8(0x10000 + ((unit - 0xD800u) << 10) + (text[i + 1] - 0xDC00u), out);
      ++i;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      out->push_back(static_cast<char>(unit - 0xDC00));
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      Path_PutUtf8(0xFFFD, out);
      exact = false;
    } else {
      Path_PutUtf8(unit, out);
    }
  }
  return exact;
}

char16_t Kernel32_UpperCase(char16_t unit) {
  if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - 0x20) : unit;
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  locale_t locale = Path_UnicodeLocale();
  if (locale == static_cast<locale_t>(nullptr)) return unit;
  wint_t upper = towupper_l(static_cast<wint_t>(unit), locale);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : unit;
}

bool Kernel32_NamesEqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && Kernel32_UpperCase(a[i]) != Kernel32_UpperCase(b[i])) return false;
  }
  return true;
}

// ---------------------------------------------------------------- paths

bool Kernel32_MapPath(std::u16string_view path, std::string* linuxPath) {
  if (path.data() == nullptr) return Path_Fail(ERROR_INVALID_PARAMETER);
  if (path.empty()) return Path_Fail(ERROR_PATH_NOT_FOUND);
  std::u16string_view rest = path;
  bool drive = false;
  if (rest.size() >= 2 && rest[1] == u':') {
    char16_t letter = rest[0];
    if (letter != u'Z' && letter != u'z') {
      bool isLetter = (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
      return Path_Fail(isLetter ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME);
    }
    rest.remove_prefix(2);
    drive = true;
  }
  bool absolute = !rest.empty() && Path_IsSeparator(rest[0]);
  if (absolute && !drive && rest.size() >= 2 && Path_IsSeparator(rest[1])) {
    return Path_Fail(ERROR_PATH_NOT_FOUND);  // \\server\share: there is no network
  }

  std::vector<std::string> parts;
  if (!absolute) {  // relative, or Z: followed by a name: from the current directory
    std::string cwd;
    if (!Path_WorkingDirectory(&cwd)) return Path_Fail(ERROR_PATH_NOT_FOUND);
    parts = Path_Split(cwd);
  }
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = start;
    while (end < rest.size() && !Path_IsSeparator(rest[end])) ++end;
    std::u16string_view part = rest.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    for (char16_t c : part) {
      if (Path_IsForbidden(c)) return Path_Fail(ERROR_INVALID_NAME);
    }
    std::string name;
    if (!Kernel32_WideToUtf8(part, &name)) return Path_Fail(ERROR_INVALID_NAME);
    if (name.size() > NAME_MAX) return Path_Fail(ERROR_FILENAME_EXCED_RANGE);
    parts.push_back(std::move(name));
  }

  std::string joined;
  for (const std::string& part : parts) {
    joined.push_back('/');
    joined.append(part);
  }
  if (joined.empty()) joined.push_back('/');
  if (joined.size() >= PATH_MAX) return Path_Fail(ERROR_FILENAME_EXCED_RANGE);
  *linuxPath = std::move(joined);
  return true;
}

bool Kernel32_LocatePath(std::u16string_view path, std::string* linuxPath) {
  std::string exact;
  if (!Kernel32_MapPath(path, &exact)) return false;
  if (Path_Exists(exact) || (errno != ENOENT && errno != ENOTDIR)) {
    *linuxPath = std::move(exact);
    return true;
  }
  // One directory read per component that misses; once nothing matches, the
  // rest is kept as given.
  std::vector<std::string> parts = Path_Split(exact);
  std::string found;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string candidate = found + "/" + parts[i];
    if (Path_Exists(candidate)) {
      found = std::move(candidate);
      continue;
    }
    std::string match = Path_MatchInDirectory(found, parts[i]);
    if (match.empty()) {
      for (size_t k = i; k < parts.size(); ++k) found += "/" + parts[k];
      break;
    }
    found += "/" + match;
  }
  *linuxPath = found.empty() ? std::string("/") : found;
  return true;
}

std::u16string Kernel32_WindowsPath(std::string_view linuxPath) {
  std::u16string wide = u"Z:" + Kernel32_Utf8ToWide(linuxPath);
  for (char16_t& c : wide) {
    if (c == u'/') c = u'\\';
  }
  if (wide.size() == 2) wide.push_back(u'\\');
  return wide;
}

void Kernel32_SetErrorFromErrno(int error, const std::string& linuxPath) {
  switch (error) {
    case ENOENT: {
      size_t slash = linuxPath.find_last_of('/');
      std::string parent = slash == std::string::npos || slash == 0 ? std::string("/") : linuxPath.substr(0, slash);
      struct stat info;
      bool parentIsFolder = stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      Kernel32_SetLastError(parentIsFolder ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
      return;
    }
    case ENOTDIR:
    case ELOOP: Kernel32_SetLastError(ERROR_PATH_NOT_FOUND); return;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY: Kernel32_SetLastError(ERROR_ACCESS_DENIED); return;
    case EEXIST: Kernel32_SetLastError(ERROR_FILE_EXISTS); return;
    case ENAMETOOLONG: Kernel32_SetLastError(ERROR_FILENAME_EXCED_RANGE); return;
    case EMFILE:
    case ENFILE: Kernel32_SetLastError(ERROR_TOO_MANY_OPEN_FILES); return;
    case ENOSPC:
    case EDQUOT: Kernel32_SetLastError(ERROR_DISK_FULL); return;
    case ENOMEM: Kernel32_SetLastError(ERROR_NOT_ENOUGH_MEMORY); return;
    case EINVAL: Kernel32_SetLastError(ERROR_INVALID_PARAMETER); return;
    default: Kernel32_SetLastError(ERROR_GEN_FAILURE); return;
  }
}

DWORD Kernel32_CopyOut(std::u16string_view text, LPWSTR buffer, DWORD length) {
  if (buffer == nullptr || length <= text.size()) return static_cast<DWORD>(text.size() + 1);
  for (size_t i = 0; i < text.size(); ++i) buffer[i] = text[i];
  buffer[text.size()] = 0;
  return static_cast<DWORD>(text.size());
}

// ---------------------------------------------------------------- current directory

namespace {
// The current directory in the drive namespace; false with the last error set.
bool Path_CurrentDirectory(std::u16string* wide) {
  std::string cwd;
  if (!Path_WorkingDirectory(&cwd)) return Path_Fail(ERROR_PATH_NOT_FOUND);
  *wide = Kernel32_WindowsPath(cwd);
  return true;
}
}  // namespace

// Returns "Z:" and the working directory with '\' separators. With a buffer
// too small, returns the length needed including the terminator.
DWORD WINAPI GetCurrentDirectoryW(DWORD length, LPWSTR buffer) {
  std::u16string wide;
  if (!Path_CurrentDirectory(&wide)) return 0;
  return Kernel32_CopyOut(wide, buffer, length);
}

DWORD WINAPI GetCurrentDirectoryA(DWORD length, LPSTR buffer) {
  std::u16string wide;
  if (!Path_CurrentDirectory(&wide)) return 0;
  return Kernel32_CopyOutAnsi(wide, buffer, length);
}

BOOL WINAPI SetCurrentDirectoryW(LPCWSTR path) {
  if (path == nullptr) return Path_Fail(ERROR_INVALID_PARAMETER);
  std::string linuxPath;
  if (!Kernel32_LocatePath(path, &linuxPath)) return FALSE;
  struct stat info;
  if (stat(linuxPath.c_str(), &info) != 0) {
    Kernel32_SetErrorFromErrno(errno, linuxPath);
    return FALSE;
  }
  if (!S_ISDIR(info.st_mode)) return Path_Fail(ERROR_DIRECTORY);
  if (chdir(linuxPath.c_str()) != 0) {
    Kernel32_SetErrorFromErrno(errno, linuxPath);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI SetCurrentDirectoryA(LPCSTR path) {
  std::u16string wide;
  if (path == nullptr) return Path_Fail(ERROR_INVALID_PARAMETER);
  if (!Kernel32_AnsiToWide(path, &wide)) return FALSE;
  return SetCurrentDirectoryW(wide.c_str());
}

// ---------------------------------------------------------------- temporary files

namespace {
// TMPDIR when it names an absolute folder, else /tmp; with a final '\'.
std::u16string Path_TempFolder() {
  const char* variable = getenv("TMPDIR");
  std::string folder = variable != nullptr && variable[0] == '/' ? variable : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::u16string wide = Kernel32_WindowsPath(folder);
  if (wide.back() != u'\\') wide.push_back(u'\\');
  return wide;
}

uint32_t Path_UniqueSeed() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint32_t>(now.tv_nsec / 1000) ^ (static_cast<uint32_t>(getpid()) * 2654435761u);
}

// The next candidate of the unique numbers tried by GetTempFileName: starts
// from the clock and the process, steps by one, never 0.
UINT Path_NextUnique() {
  static std::atomic<uint32_t> next{Path_UniqueSeed()};
  uint32_t value;
  do {
    value = next.fetch_add(1) & 0xFFFF;
  } while (value == 0);
  return value;
}

// "<path>\<up to 3 units of prefix><hex>.TMP"
std::u16string Path_TempName(std::u16string_view path, std::u16string_view prefix, UINT unique) {
  std::u16string name(path);
  if (!name.empty() && !Path_IsSeparator(name.back())) name.push_back(u'\\');
  name += prefix.substr(0, 3);
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string digits;
  do {
    digits.insert(digits.begin(), kHex[unique & 0xF]);
    unique >>= 4;
  } while (unique != 0);
  return name + digits + u".TMP";
}
}  // namespace

DWORD WINAPI GetTempPathW(DWORD length, LPWSTR buffer) { return Kernel32_CopyOut(Path_TempFolder(), buffer, length); }

DWORD WINAPI GetTempPathA(DWORD length, LPSTR buffer) { return Kernel32_CopyOutAnsi(Path_TempFolder(), buffer, length); }

// With `unique` 0, tries numbers until a file of that name can be created new
// (the file is left in place) and returns the number; otherwise only builds
// the name from the low 16 bits of `unique`. The name must fit MAX_PATH
// units with terminator: a longer one fails with ERROR_BUFFER_OVERFLOW
// rather than naming another file.
UINT WINAPI GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
  if (path == nullptr || tempFileName == nullptr) return Path_Fail(ERROR_INVALID_PARAMETER);
  std::u16string_view prefixText = prefix != nullptr ? std::u16string_view(prefix) : std::u16string_view();
  unique &= 0xFFFF;
  if (unique != 0) {
    std::u16string name = Path_TempName(path, prefixText, unique);
    if (name.size() >= MAX_PATH) return Path_Fail(ERROR_BUFFER_OVERFLOW);
    Kernel32_CopyOut(name, tempFileName, MAX_PATH);
    return unique;
  }
  for (int attempt = 0; attempt < 0x10000; ++attempt) {
    UINT candidate = Path_NextUnique();
    std::u16string name = Path_TempName(path, prefixText, candidate);
    if (name.size() >= MAX_PATH) return Path_Fail(ERROR_BUFFER_OVERFLOW);
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      Kernel32_CloseFileHandle(file);
      Kernel32_CopyOut(name, tempFileName, MAX_PATH);
      return candidate;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return 0;
  }
  return Path_Fail(ERROR_FILE_EXISTS);
}

UINT WINAPI GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  if (path == nullptr || tempFileName == nullptr) return Path_Fail(ERROR_INVALID_PARAMETER);
  std::u16string widePath, widePrefix;
  if (!Kernel32_AnsiToWide(path, &widePath)) return 0;
  if (prefix != nullptr && !Kernel32_AnsiToWide(prefix, &widePrefix)) return 0;
  WCHAR name[MAX_PATH];
  UINT result = GetTempFileNameW(widePath.c_str(), widePrefix.c_str(), unique, name);
  if (result == 0) return 0;
  if (Kernel32_CopyOutAnsi(name, tempFileName, MAX_PATH) >= MAX_PATH) return Path_Fail(ERROR_BUFFER_OVERFLOW);
  return result;
}

}  // namespace kernel32
