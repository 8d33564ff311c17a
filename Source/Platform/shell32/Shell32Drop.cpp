// Korvan platform layer: the drop handles of WM_DROPFILES. user32 makes one
// when the desktop drops files on a window that accepts them (SDL's drop
// events); the window procedure reads it and frees it with DragFinish.
#include "shell32/Shell32.h"

#include "kernel32/Kernel32.h"
#include "user32/User32.h"

#include <mutex>
#include <set>

namespace shell32 {

namespace {

struct Drop {
  std::vector<std::u16string> Files;
  POINT Point{};
};

struct DropState {
  std::mutex Lock;
  std::set<Drop*> Live;
};

DropState& Drop_State() {
  static DropState* state = new DropState();  // lives as long as the process
  return *state;
}

// The drop behind a handle while it is alive (the lock is held).
Drop* Drop_FindLocked(HDROP handle) {
  auto* drop = reinterpret_cast<Drop*>(handle);
  return Drop_State().Live.count(drop) != 0 ? drop : nullptr;
}

}  // namespace

HDROP Shell32_NewDrop(std::vector<std::u16string> files, POINT point) {
  auto* drop = new Drop{std::move(files), point};
  std::lock_guard<std::mutex> hold(Drop_State().Lock);
  Drop_State().Live.insert(drop);
  return reinterpret_cast<HDROP>(drop);
}

void WINAPI DragAcceptFiles(HWND window, BOOL accept) {
  if (!user32::IsWindow(window)) return;
  LONG style = user32::GetWindowLongW(window, GWL_EXSTYLE);
  style = accept ? (style | static_cast<LONG>(WS_EX_ACCEPTFILES)) : (style & ~static_cast<LONG>(WS_EX_ACCEPTFILES));
  user32::SetWindowLongW(window, GWL_EXSTYLE, style);
}

// 0xFFFFFFFF: the number of files. Otherwise the file's length in units
// without the terminator (null buffer), or the units copied, cut to fit.
UINT WINAPI DragQueryFileW(HDROP handle, UINT file, LPWSTR name, UINT length) {
  std::lock_guard<std::mutex> hold(Drop_State().Lock);
  Drop* drop = Drop_FindLocked(handle);
  if (drop == nullptr) return 0;
  if (file == 0xFFFFFFFFu) return static_cast<UINT>(drop->Files.size());
  if (file >= drop->Files.size()) return 0;
  const std::u16string& path = drop->Files[file];
  if (name == nullptr) return static_cast<UINT>(path.size());
  if (length == 0) return 0;
  size_t n = path.size() < length - 1 ? path.size() : length - 1;
  for (size_t i = 0; i < n; ++i) name[i] = path[i];
  name[n] = 0;
  return static_cast<UINT>(n);
}

UINT WINAPI DragQueryFileA(HDROP handle, UINT file, LPSTR name, UINT length) {
  std::u16string path;
  {
    std::lock_guard<std::mutex> hold(Drop_State().Lock);
    Drop* drop = Drop_FindLocked(handle);
    if (drop == nullptr) return 0;
    if (file == 0xFFFFFFFFu) return static_cast<UINT>(drop->Files.size());
    if (file >= drop->Files.size()) return 0;
    path = drop->Files[file];
  }
  int needed = kernel32::WideCharToMultiByte(CP_ACP, 0, path.c_str(), static_cast<int>(path.size()), nullptr, 0, nullptr,
                                             nullptr);
  if (name == nullptr) return static_cast<UINT>(needed);
  if (length == 0) return 0;
  std::string narrow(static_cast<size_t>(needed), '\0');
  kernel32::WideCharToMultiByte(CP_ACP, 0, path.c_str(), static_cast<int>(path.size()), narrow.data(), needed, nullptr,
                                nullptr);
  size_t n = narrow.size() < length - 1 ? narrow.size() : length - 1;
  narrow.copy(name, n);
  name[n] = 0;
  return static_cast<UINT>(n);
}

BOOL WINAPI DragQueryPoint(HDROP handle, POINT* point) {
  std::lock_guard<std::mutex> hold(Drop_State().Lock);
  Drop* drop = Drop_FindLocked(handle);
  if (drop == nullptr || point == nullptr) return FALSE;
  *point = drop->Point;
  return TRUE;  // dropped on the client area
}

void WINAPI DragFinish(HDROP handle) {
  Drop* drop;
  {
    std::lock_guard<std::mutex> hold(Drop_State().Lock);
    drop = Drop_FindLocked(handle);
    if (drop == nullptr) return;
    Drop_State().Live.erase(drop);
  }
  delete drop;
}

}  // namespace shell32
