// Korvan platform layer: FindWindowW, across the processes of this user that
// share a display.
// Every top-level window (not message-only) has an entry in a window
// directory: a file named after its class, holding the class name and title,
// locked by its process for the window's lifetime. Another process finds the
// window by the name and knows it alive while the lock is held; an entry left
// by a process that died is unlocked and is removed by whoever finds it.
//
// The directory belongs to one display, as a desktop holds the windows one
// finds: inside the user's runtime folder, one directory per X server (or
// Wayland display). Games on two displays do not see each other; two on one
// display do. A process without a display (SDL's dummy or offscreen video)
// has a directory of its own, shared only with the children it forks after
// its first look.
#include "user32/User32State.h"

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace user32 {

namespace {

constexpr char kProcessScope[] = "process-";

// Letters, digits, '.', '-' and '_' kept; anything else as '_'.
std::string Find_Safe(const std::string& text) {
  std::string out = text.substr(0, 64);
  for (char& c : out) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                 c == '_';
    if (!plain) c = '_';
  }
  return out;
}

// The X server a DISPLAY value names, as "host:number": the screen and a
// "unix/" or "unix" host are dropped (":1", ":1.0" and "unix:1" are one
// server). Empty when the value is malformed.
std::string Find_XServer(const char* display) {
  std::string value = display;
  size_t slash = value.rfind('/');
  if (slash != std::string::npos) value.erase(0, slash + 1);
  size_t colon = value.rfind(':');
  if (colon == std::string::npos || colon + 1 >= value.size()) return std::string();
  std::string host = value.substr(0, colon);
  if (host == "unix") host.clear();
  std::string number = value.substr(colon + 1);
  size_t dot = number.find('.');
  if (dot != std::string::npos) number.erase(dot);
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return std::string();
  return host + ":" + number;
}

// The name of this process's window scope under the user's folder: the
// display the SDL video driver in use (or about to be chosen) shows on, or
// the process itself.
std::string Find_ScopeName() {
  std::string driver;
  if (const char* current = SDL_GetCurrentVideoDriver()) {
    driver = current;
  } else if (const char* wanted = std::getenv("SDL_VIDEODRIVER")) {
    driver = wanted;
    driver.erase(std::min(driver.find(','), driver.size()));
  }
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool anyDriver = driver.empty();
  if ((anyDriver || driver == "x11") && x11 != nullptr) {
    std::string server = Find_XServer(x11);
    if (!server.empty()) return "x11-" + Find_Safe(server);
  }
  if ((anyDriver || driver == "wayland") && wayland != nullptr && wayland[0] != 0) {
    return "wayland-" + Find_Safe(wayland);
  }
  return kProcessScope + std::to_string(getpid());
}

// The scope is fixed at the first look, so that children forked after it
// share their parent's when it has no display.
const std::string& Find_Scope() {
  static const std::string scope = Find_ScopeName();
  return scope;
}

bool Find_IsProcessScope() { return Find_Scope().compare(0, sizeof kProcessScope - 1, kProcessScope) == 0; }

// A directory with only its owner allowed in, made first when `make` is set;
// false when it is missing or cannot be trusted.
bool Find_OwnDirectory(const std::string& path, bool make) {
  if (make && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info{};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
         (info.st_mode & 0077) == 0;
}

// The user's folder of window directories, in the runtime folder the
// environment names at the time.
std::string Find_UserFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && runtime[0] == '/' ? std::string(runtime) + "/korvan-windows"
                                                 : "/tmp/korvan-windows-" + std::to_string(getuid());
}

// An entry nobody holds locked: its window's process is gone. Removed.
bool Find_RemoveIfAbandoned(const std::string& path, int fd) {
  if (flock(fd, LOCK_SH | LOCK_NB) != 0) return false;
  unlink(path.c_str());
  return true;
}

// Removes the directories of ended processes without a display, with their
// abandoned entries (a child the process forked may still hold one: then
// the directory stays).
void Find_SweepEndedProcesses(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.compare(0, sizeof kProcessScope - 1, kProcessScope) != 0) continue;
    int pid = std::atoi(name.c_str() + sizeof kProcessScope - 1);
    if (pid <= 0 || pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::string path = folder + "/" + name;
    if (DIR* inner = opendir(path.c_str())) {
      while (dirent* file = readdir(inner)) {
        std::string filePath = path + "/" + file->d_name;
        int fd = file->d_name[0] == '.' && (file->d_name[1] == 0 || std::strcmp(file->d_name, "..") == 0)
                     ? -1
                     : open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        Find_RemoveIfAbandoned(filePath, fd);
        close(fd);
      }
      closedir(inner);
    }
    rmdir(path.c_str());
  }
  closedir(dir);
}

// The window directory of this process's scope (made when `make` is set);
// empty when there is none or it cannot be trusted.
std::string Find_Directory(bool make) {
  std::string folder = Find_UserFolder();
  std::string path = folder + "/" + Find_Scope();
  if (!Find_OwnDirectory(folder, make)) return std::string();
  if (make && Find_IsProcessScope()) {
    static bool swept = false;  // under the state's lock
    if (!swept) Find_SweepEndedProcesses(folder);
    swept = true;
  }
  return Find_OwnDirectory(path, make) ? path : std::string();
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
  const std::string directory = Find_Directory(false);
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
    if (Find_RemoveIfAbandoned(path, fd)) {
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
  if (w->Class == nullptr) return;
  const std::string directory = Find_Directory(true);
  if (directory.empty()) return;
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
