// Korvan platform layer: FindWindowW, across the processes of this user.
// Every top-level window (not message-only) has an entry in a per-user
// directory: a file named after its class, holding the class name and title,
// locked by its process for the window's lifetime. Another process finds the
// window by the name and knows it alive while the lock is held; an entry left
// by a process that died is unlocked and is removed by whoever finds it.
#include "user32/User32State.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace user32 {

namespace {

// The directory, made on first use and only trusted when it is ours.
const std::string& Find_Directory() {
  static const std::string directory = [] {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string path = runtime != nullptr && runtime[0] == '/' ? std::string(runtime) + "/korvan-windows"
                                                              : "/tmp/korvan-windows-" + std::to_string(getuid());
    mkdir(path.c_str(), 0700);
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
        (info.st_mode & 0077) != 0) {
      return std::string();
    }
    return path;
  }();
  return directory;
}

std::u16string Find_Upper(const std::u16string& text) {
  std::u16string out = text;
  for (char16_t& c : out) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  }
  return out;
}

// Entries of one class share a prefix: a hash of the upper-cased class name.
std::string Find_Prefix(const std::u16string& className) {
  uint64_t hash = 1469598103934665603ull;
  for (char16_t c : Find_Upper(className)) {
    hash = (hash ^ (c & 0xFF)) * 1099511628211ull;
    hash = (hash ^ (c >> 8)) * 1099511628211ull;
  }
  char text[24];
  std::snprintf(text, sizeof text, "%016llx.", static_cast<unsigned long long>(hash));
  return text;
}

std::string Find_Content(const Window* w) {
  std::string className = User32_Utf8(w->Class->Name);
  return std::to_string(className.size()) + "\n" + className + User32_Utf8(w->Title);
}

bool Find_WriteAll(int fd, const std::string& content) {
  if (ftruncate(fd, 0) != 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads an entry's class name and title; false when it is malformed.
bool Find_ReadEntry(int fd, std::u16string* className, std::u16string* title) {
  std::string content;
  char buffer[1024];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
    if (content.size() > 65536) return false;
  }
  size_t newline = content.find('\n');
  if (newline == std::string::npos || newline == 0 || newline > 6) return false;
  size_t length = 0;
  for (size_t i = 0; i < newline; ++i) {
    if (content[i] < '0' || content[i] > '9') return false;
    length = length * 10 + static_cast<size_t>(content[i] - '0');
  }
  if (newline + 1 + length > content.size()) return false;
  *className = User32_Utf16(content.substr(newline + 1, length).c_str());
  *title = User32_Utf16(content.substr(newline + 1 + length).c_str());
  return true;
}

bool Find_TitleMatches(const std::u16string& title, LPCWSTR windowName) {
  return windowName == nullptr || User32_SameName(title, windowName);
}

HWND Find_ForeignHandleLocked(int pid, const std::string& path) {
  User32State& s = User32_State();
  for (auto& entry : s.Foreign) {
    if (entry.second.Path == path) return reinterpret_cast<HWND>(entry.first);
  }
  uint64_t value = s.NextHandle;
  s.NextHandle += 4;
  s.Foreign[value] = ForeignWindow{pid, path};
  return reinterpret_cast<HWND>(value);
}

HWND Find_InOtherProcesses(LPCWSTR className, LPCWSTR windowName) {
  const std::string& directory = Find_Directory();
  if (directory.empty() || (className != nullptr && IS_INTRESOURCE(className))) return nullptr;  // atoms are per process
  std::string prefix = className == nullptr ? std::string() : Find_Prefix(className);
  std::string ownPid(1, '.');
  ownPid.append(std::to_string(getpid())).push_back('.');
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return nullptr;
  HWND found = nullptr;
  while (found == nullptr) {
    dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.' || name.compare(0, prefix.size(), prefix) != 0) continue;
    size_t firstDot = name.find('.');
    if (firstDot == std::string::npos || name.compare(firstDot, ownPid.size(), ownPid) == 0) continue;
    std::string path = directory + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) continue;
    if (flock(fd, LOCK_SH | LOCK_NB) == 0) {  // nobody holds it: its process is gone
      unlink(path.c_str());
      close(fd);
      continue;
    }
    std::u16string entryClass, entryTitle;
    bool ok = Find_ReadEntry(fd, &entryClass, &entryTitle);
    close(fd);
    if (!ok || (className != nullptr && !User32_SameName(entryClass, className)) ||
        !Find_TitleMatches(entryTitle, windowName)) {
      continue;
    }
    int pid = std::atoi(name.c_str() + firstDot + 1);
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    found = Find_ForeignHandleLocked(pid, path);
  }
  closedir(dir);
  return found;
}

}  // namespace

void Find_Publish(Window* w) {
  const std::string& directory = Find_Directory();
  if (directory.empty() || w->Class == nullptr) return;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, "%d.%llx", static_cast<int>(getpid()),
                static_cast<unsigned long long>(reinterpret_cast<uint64_t>(w->Handle)));
  std::string temporary = directory + "/.new." + suffix;
  std::string path = directory + "/" + Find_Prefix(w->Class->Name) + suffix;
  int fd = open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  // Locked before it gets its real name, so no finder ever sees it unlocked.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 || !Find_WriteAll(fd, Find_Content(w)) || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    close(fd);
    return;
  }
  w->LockFd = fd;
  w->LockPath = path;
}

void Find_Withdraw(Window* w) {
  if (w->LockFd < 0) return;
  unlink(w->LockPath.c_str());
  close(w->LockFd);
  w->LockFd = -1;
}

void Find_UpdateTitle(Window* w) {
  if (w->LockFd >= 0) Find_WriteAll(w->LockFd, Find_Content(w));
}

HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  User32State& s = User32_State();
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    WindowClass* wanted = nullptr;
    if (className != nullptr) {
      wanted = User32_FindClassLocked(className);
    }
    Window* best = nullptr;
    if (className == nullptr || wanted != nullptr) {
      for (auto& entry : s.Windows) {
        Window* w = entry.second;
        if (w->Class == nullptr || w->Parent != nullptr || w->MessageOnly || w->Destroying) continue;
        if (wanted != nullptr && w->Class != wanted) continue;
        if (!Find_TitleMatches(w->Title, windowName)) continue;
        if (best == nullptr || w->Order < best->Order) best = w;
      }
    }
    if (best != nullptr) return best->Handle;
  }
  HWND found = Find_InOtherProcesses(className, windowName);
  if (found == nullptr) User32_SetError(ERROR_FILE_NOT_FOUND);
  return found;
}

}  // namespace user32
