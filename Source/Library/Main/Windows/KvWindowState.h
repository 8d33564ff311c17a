// Korvan: questions about the main window and the machine (KvWindowState.cpp).
// Every output pointer may be null and is then skipped; results are 0 unless
// said otherwise.
#pragma once

#include <windows.h>

int GetWindowPos(int* x, int* y);
// The client size of the user's child window in user-window mode, else of
// the main window.
int GetWindowClientSize(int* width, int* height);
// The frame bounds the desktop composition reports, else the last recorded
// window rectangle.
int GetWindowFrameBounds(RECT* bounds);
int GetWindowFrameThickness(int* left, int* right, int* top, int* bottom);
int IsWindowMaximized();
int IsWindowMinimized();
int IsWindowActive();
int IsWindowClosePosted();
int IsQuitMessageReceived();
// 1 when a WM_PAINT arrived since the last call.
int TakePaintSeen();
// 1 when a caller waited while the window was inactive; a reset of 1 clears it.
int TakeInactiveWait(int reset);
HINSTANCE GetAppInstance();
int IsPerfCounterUsed();
int GetOsVersionCode();
int GetLibraryVersionInfo(int* libraryVersion, int* directXVersion, int* osVersion);
int HasMmx();
int HasSse();
int HasSse2();
// A negative index: the monitor in use. -1 for an index beyond the list.
int GetDisplayDpi(int* dpiX, int* dpiY, int monitorIndex);
// The machine description; the text buffers (no size given) must hold the
// text: 255 characters and the terminator, converted. Memory in MB.
int GetMachineInfo(char* os, char* graphicsApi, char* cpu, int* mhz, double* freeMemory, double* totalMemory,
                   char* driver, char* device, double* figureA, double* figureB);
int GetMachineInfoW(char16_t* os, char16_t* graphicsApi, char16_t* cpu, int* mhz, double* freeMemory,
                    double* totalMemory, char16_t* driver, char16_t* device, double* figureA, double* figureB);
const char16_t* GetOsDescriptionW();
// The last system character (Alt with a key), narrow or wide; a non-zero
// reset clears it.
int TakeSystemChar(int reset);
int TakeSystemCharW(int reset);
