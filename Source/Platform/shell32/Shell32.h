// Korvan platform layer: shell32.dll: files dropped on a window (the drop
// handle that WM_DROPFILES carries) and the window's acceptance of drops.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace shell32 {

void WINAPI DragAcceptFiles(HWND window, BOOL accept);
UINT WINAPI DragQueryFileW(HDROP drop, UINT file, LPWSTR name, UINT length);
UINT WINAPI DragQueryFileA(HDROP drop, UINT file, LPSTR name, UINT length);
BOOL WINAPI DragQueryPoint(HDROP drop, POINT* point);
void WINAPI DragFinish(HDROP drop);

// A new drop handle of Windows paths, dropped at a client point; DragFinish
// frees it.
HDROP Shell32_NewDrop(std::vector<std::u16string> files, POINT point);

}  // namespace shell32
