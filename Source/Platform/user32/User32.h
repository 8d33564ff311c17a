// Korvan platform layer: user32.dll over SDL2.
// Window classes, windows with a self-consistent frame model, per-thread
// message queues, timers, the keyboard table, activation, the clipboard, and
// the few display facts the library asks for. A shown top-level window of the
// SDL thread is a real SDL window; hidden and message-only windows have none.
#pragma once

#include <windows.h>

#include <vector>

namespace user32 {

// Classes (User32Class.cpp)
ATOM WINAPI RegisterClassW(const WNDCLASSW* windowClass);
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* windowClass);
BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE instance);
ULONG_PTR WINAPI SetClassLongPtrW(HWND window, int index, LONG_PTR value);
DWORD WINAPI SetClassLongW(HWND window, int index, LONG value);
UINT WINAPI RegisterWindowMessageW(LPCWSTR name);

// Windows (User32Window.cpp)
HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
BOOL WINAPI DestroyWindow(HWND window);
BOOL WINAPI IsWindow(HWND window);
BOOL WINAPI ShowWindow(HWND window, int command);
BOOL WINAPI UpdateWindow(HWND window);
BOOL WINAPI BringWindowToTop(HWND window);
BOOL WINAPI SetForegroundWindow(HWND window);
HWND WINAPI SetActiveWindow(HWND window);
HWND WINAPI GetForegroundWindow();
HWND WINAPI GetDesktopWindow();
DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD processId);
BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL WINAPI GetClientRect(HWND window, RECT* rect);
BOOL WINAPI GetWindowRect(HWND window, RECT* rect);
BOOL WINAPI ClientToScreen(HWND window, POINT* point);
BOOL WINAPI AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);
LONG WINAPI GetWindowLongW(HWND window, int index);
LONG WINAPI SetWindowLongW(HWND window, int index, LONG value);
LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index);
LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
BOOL WINAPI SetWindowTextW(HWND window, LPCWSTR text);
HWND WINAPI FindWindowW(LPCWSTR className, LPCWSTR windowName);

// Messages (User32Message.cpp)
BOOL WINAPI PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT remove);
BOOL WINAPI GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax);
LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void WINAPI PostQuitMessage(int exitCode);
LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI TranslateMessage(const MSG* message);
LRESULT WINAPI DispatchMessageW(const MSG* message);
BOOL WINAPI IsDialogMessageW(HWND dialog, MSG* message);
HDC WINAPI BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL WINAPI EndPaint(HWND window, const PAINTSTRUCT* paint);
HDC WINAPI GetDC(HWND window);
int WINAPI FillRect(HDC dc, const RECT* rect, HBRUSH brush);
int WINAPI ReleaseDC(HWND window, HDC dc);

// Menus and accelerator tables (User32Menu.cpp; SetMenu in User32Window.cpp)
HMENU WINAPI CreateMenu();
HMENU WINAPI CreatePopupMenu();
BOOL WINAPI DestroyMenu(HMENU menu);
BOOL WINAPI IsMenu(HMENU menu);
int WINAPI GetMenuItemCount(HMENU menu);
HMENU WINAPI GetSubMenu(HMENU menu, int position);
BOOL WINAPI InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL WINAPI InsertMenuItemA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info);
BOOL WINAPI SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);
BOOL WINAPI SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info);
BOOL WINAPI GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
BOOL WINAPI GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOA* info);
BOOL WINAPI DeleteMenu(HMENU menu, UINT position, UINT flags);
BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT enable);
HMENU WINAPI LoadMenuW(HINSTANCE instance, LPCWSTR name);
HMENU WINAPI LoadMenuA(HINSTANCE instance, LPCSTR name);
HMENU WINAPI GetMenu(HWND window);
// The window keeps its rectangle; its client area loses (or gains) the bar.
BOOL WINAPI SetMenu(HWND window, HMENU menu);
BOOL WINAPI DrawMenuBar(HWND window);
HACCEL WINAPI CreateAcceleratorTableW(ACCEL* entries, int count);
HACCEL WINAPI CreateAcceleratorTableA(ACCEL* entries, int count);
int WINAPI CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count);
int WINAPI CopyAcceleratorTableA(HACCEL table, ACCEL* entries, int count);
BOOL WINAPI DestroyAcceleratorTable(HACCEL table);
HACCEL WINAPI LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name);
int WINAPI TranslateAcceleratorW(HWND window, HACCEL table, MSG* message);
int WINAPI TranslateAcceleratorA(HWND window, HACCEL table, MSG* message);

// Timers (User32Timer.cpp)
UINT_PTR WINAPI SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC callback);
BOOL WINAPI KillTimer(HWND window, UINT_PTR id);

// Keyboard, mouse cursor and IME switch (User32Input.cpp)
BOOL WINAPI GetKeyboardState(PBYTE keyState);
HKL WINAPI GetKeyboardLayout(DWORD threadId);
int WINAPI ShowCursor(BOOL show);
HCURSOR WINAPI SetCursor(HCURSOR cursor);
HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR name);
HICON WINAPI LoadIconW(HINSTANCE instance, LPCWSTR name);
BOOL WINAPI GetCursorPos(POINT* point);
BOOL WINAPI SetCursorPos(int x, int y);
BOOL WINAPI ClipCursor(const RECT* rect);
BOOL WINAPI WINNLSEnableIME(HWND window, BOOL enable);
HHOOK WINAPI SetWindowsHookExW(int hookId, HOOKPROC function, HINSTANCE module, DWORD threadId);
BOOL WINAPI UnhookWindowsHookEx(HHOOK hook);
LRESULT WINAPI CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
SHORT WINAPI GetAsyncKeyState(int virtualKey);
SHORT WINAPI GetKeyState(int virtualKey);

// Touch (User32Touch.cpp): WM_TOUCH goes to registered windows only.
BOOL WINAPI RegisterTouchWindow(HWND window, ULONG flags);
BOOL WINAPI UnregisterTouchWindow(HWND window);
BOOL WINAPI IsTouchWindow(HWND window, PULONG flags);
BOOL WINAPI GetTouchInputInfo(HTOUCHINPUT input, UINT count, TOUCHINPUT* inputs, int size);
BOOL WINAPI CloseTouchInputHandle(HTOUCHINPUT input);

// Display facts, system parameters, clipboard (User32System.cpp)
int WINAPI GetSystemMetrics(int index);
BOOL WINAPI SystemParametersInfoW(UINT action, UINT parameter, LPVOID value, UINT winIni);
// This platform's own: whether the process shows windows. A window-less one
// needs no display (its top-level windows are hidden ones); without one its
// video runs on SDL's driver without a screen and nothing is said.
void WINAPI Korvan_SetProcessWindowless(BOOL windowless);
LONG WINAPI ChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags);
LONG WINAPI ChangeDisplaySettingsW(DEVMODEW* mode, DWORD flags);
BOOL WINAPI UpdateLayeredWindow(HWND window, HDC destination, POINT* position, SIZE* size, HDC source,
                                POINT* sourcePosition, COLORREF key, BLENDFUNCTION* blend, DWORD flags);
int WINAPI SetWindowRgn(HWND window, HRGN region, BOOL redraw);
int WINAPI GetWindowRgn(HWND window, HRGN region);
BOOL WINAPI SetLayeredWindowAttributes(HWND window, COLORREF key, BYTE alpha, DWORD flags);
// For gdi32: the colour key of a layered window (FALSE when it has none), and
// the shape of its content, runs in client coordinates, after a GDI draw.
BOOL User32_LayeredColorKey(HWND window, COLORREF* key);
void User32_SetLayeredShape(HWND window, std::vector<RECT> rects);
BOOL WINAPI OpenClipboard(HWND owner);
BOOL WINAPI CloseClipboard();
BOOL WINAPI EmptyClipboard();
HANDLE WINAPI SetClipboardData(UINT format, HANDLE data);
HANDLE WINAPI GetClipboardData(UINT format);
BOOL WINAPI IsClipboardFormatAvailable(UINT format);

// Displays and monitors (User32Display.cpp)
BOOL WINAPI EnumDisplayMonitors(HDC dc, const RECT* clip, MONITORENUMPROC callback, LPARAM data);
BOOL WINAPI GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);
BOOL WINAPI EnumDisplayDevicesW(LPCWSTR device, DWORD index, DISPLAY_DEVICEW* info, DWORD flags);
BOOL WINAPI EnumDisplaySettingsW(LPCWSTR device, DWORD mode, DEVMODEW* devMode);

// ---- for the other platform modules

// Drops the posted messages of one window with this number and first
// parameter from every queue (ws2_32: the events of a closed socket).
void User32_RemovePostedMessages(HWND window, UINT message, WPARAM wParam);

// The screen (the primary display): size in pixels and refresh rate in Hz.
void User32_ScreenSize(int* width, int* height, int* refreshRate);
// The window's client rectangle in screen coordinates; FALSE for a bad handle.
BOOL User32_ClientRectOnScreen(HWND window, RECT* rect);

// Displays (User32Display.cpp). Index 0 is the primary display. A mode is
// size, bits per pixel (32 for a 24-bit visual, as the desktop reads on
// Windows) and refresh rate in Hz.
struct User32DisplayMode {
  int Width;
  int Height;
  int Bits;
  int Refresh;
};
int User32_DisplayCount();
// The display's rectangle on the desktop, its work area and the mode in force
// (each may be null); FALSE for an index outside the list.
BOOL User32_DisplayInfo(int index, RECT* bounds, RECT* work, User32DisplayMode* mode);
// The index of the display named "\\.\DISPLAYn" (any case); -1 for another name.
int User32_DisplayIndexOfName(LPCWSTR name);

// The height of the menu bar over a window's client area (0 without one):
// the rows of its SDL window above the client area (for gdi32).
int User32_BarHeight(HWND window);
// The menu bar as user32 last drew it (0x00RRGGBB, rows from the top), for
// a presenter that owns the window's pixels (a GL swap chain draws it over
// its frame); FALSE when the window shows no bar.
BOOL User32_MenuBarImage(HWND window, std::vector<uint32_t>* pixels, int* width, int* height);

// A child control that draws itself (comctl32's toolbar) hands user32 its
// pixels (0x00RRGGBB, rows from the top; an empty image shows nothing): they
// are shown in the top-level parent's surface at the control's place and kept
// there over whatever the parent's DCs draw.
void User32_SetControlImage(HWND control, std::vector<uint32_t> pixels, int width, int height);
// For gdi32, after a draw into a top-level window's (locked) SDL surface:
// puts the window's control images back over it.
void User32_ClipControls(HWND window, void* sdlSurface);
// The control images of a top-level window with their rectangles in its SDL
// window's coordinates (the menu bar's rows first), for a presenter that
// owns the window's pixels (a GL swap chain draws them over its frame, as it
// does the menu bar); FALSE for a bad handle.
struct User32ControlImage {
  HWND Control;
  RECT Place;
  std::vector<uint32_t> Pixels;
};
BOOL User32_ControlImages(HWND window, std::vector<User32ControlImage>* images);
// Windows whose pixels a GL swap chain owns (SDL forbids mixing a window's
// surface with GL): gdi32 draws nothing on them and reads them from the X
// server.
void User32_SetGlPresented(HWND window, bool presented);
bool User32_IsGlPresented(HWND window);
// A swap chain that keeps its own image of the window's client area and
// presents into a part of it (Direct3D 9's present to a destination
// rectangle): gdi32's output on the window goes into that image as well, so
// that the presents that follow keep it beside their part, as on Windows.
// `drawn` gets a rectangle of the client area (client coordinates) and its
// 0x00RRGGBB rows; a null `drawn` takes the window's image away.
using User32GlImageDrawn = void (*)(void* data, int x, int y, int width, int height, const uint32_t* rows,
                                    int pitch);
void User32_SetGlWindowImage(HWND window, User32GlImageDrawn drawn, void* data);
// gdi32 drew on a GL-presented window: the rectangle at (screenX, screenY)
// on the screen, with its rows.
void User32_GlWindowDrawn(HWND window, int screenX, int screenY, int width, int height, const uint32_t* rows,
                          int pitch);

// ---- for the platform's tests

// Where the menu bar shows its item at `index`, in the SDL window's
// coordinates (the bar's top row is 0); FALSE when there is no such item.
BOOL User32_MenuBarItemRect(HWND window, int index, RECT* rect);
// The open popups of the menus, outermost first: their screen rectangles
// and SDL windows (as void*); an empty list when no menu is open.
struct User32OpenPopup {
  RECT Screen;
  void* Sdl;
};
std::vector<User32OpenPopup> User32_OpenPopups();

// Turns SIGINT and SIGTERM into WM_CLOSE to the main window (done by the
// first top-level window; callable directly).
void User32_InstallSignalHandlers();
// The SDL window behind a window, or null (returned as void*).
void* User32_SdlWindowOf(HWND window);
// A window has left a full screen in a display mode of its own (a swap
// chain's, a device's, ChangeDisplaySettings'), the desktop's mode being
// back: it is placed and sized as its rectangle says again, with the size
// hints of its style; one minimised or inactive meanwhile asks for full
// screen again when it is back, where its rectangle still covers the display.
void User32_AfterExclusiveFullScreen(HWND window);
// A window is about to enter or leave a full screen in a display mode of its
// own: a focus loss the window manager's reframing brings meanwhile is held
// as for the window's own frame change.
void User32_BeforeExclusiveFullScreen(HWND window);

// ---- input, for dinput8 and imm32 (User32Input.cpp, User32Sdl.cpp)

// DirectInput's view of the keyboard and the mouse (User32Input.cpp). One
// sink hears every key press and release (no repeats) by DirectInput key
// code, mouse motion in pixels, the wheel in WHEEL_DELTA units and mouse
// buttons (0 left, 1 right, 2 middle, 3 and 4 the side buttons), whichever
// window has the focus. It is called on the SDL thread, without user32's lock.
struct User32InputSink {
  void (*Key)(int code, bool down);
  void (*MouseMove)(int dx, int dy, int wheel);
  void (*MouseButton)(int button, bool down);
};
void User32_SetInputSink(const User32InputSink* sink);
// The keys held now by DirectInput key code (0x80 held, else 0).
void User32_DirectInputKeys(BYTE keys[256]);
// The DirectInput key codes of the keyboard's keys, ascending; their count.
int User32_DirectInputKeyCodes(BYTE codes[256]);
// True when the window's top-level window is the active window of the
// active application (what DirectInput's foreground levels need).
bool User32_IsForeground(HWND window);
// The window keyboard input goes to (the focus window, else the active one), or null.
HWND User32_FocusWindow();
// SDL's text input, which carries the IME: on, off, and whether it is on.
void User32_SetTextInput(bool on);
bool User32_TextInputActive();
// Drops the IME's composition in progress.
void User32_ClearComposition();
// The IME's own windows keep below `client` (client coordinates of `window`):
// the input method opens its candidate window just under it.
void User32_SetImeRect(HWND window, const RECT& client);

// A physical key (USB HID usage id) as the key table gives it: virtual key,
// set-1 scan code, extended flag and DirectInput key code; false when absent.
bool User32_KeyOfUsage(int usage, BYTE* virtualKey, BYTE* scan, bool* extended, BYTE* code);

// Text (User32Text.cpp): lower-cases `length` UTF-16 units in place, each
// unit by the Unicode simple case mapping (units whose lower case lies
// outside the basic plane are kept); the units handled.
DWORD WINAPI CharLowerBuffW(LPWSTR text, DWORD length);

}  // namespace user32
