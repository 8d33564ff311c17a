// Korvan platform layer: user32's module record and the helpers its files
// share. One lock guards the record; window procedures are always called with
// the lock released, so they may call back into user32.
#pragma once

#include "user32/User32.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace user32 {

struct WindowClass {
  std::u16string Name;
  ATOM Atom = 0;
  UINT Style = 0;
  WNDPROC Proc = nullptr;
  int ClassExtra = 0;
  int WindowExtra = 0;
  HINSTANCE Instance = nullptr;
  HICON Icon = nullptr;
  HICON IconSmall = nullptr;
  HCURSOR Cursor = nullptr;
  HBRUSH Background = nullptr;
  LPCWSTR MenuName = nullptr;
  std::vector<BYTE> Extra;
  int Windows = 0;  // live windows of the class
};

struct Window {
  HWND Handle = nullptr;
  WindowClass* Class = nullptr;  // null only for the desktop window
  WNDPROC Proc = nullptr;
  DWORD Style = 0;
  DWORD ExStyle = 0;
  HWND Parent = nullptr;  // null for a top-level window
  bool MessageOnly = false;
  HINSTANCE Instance = nullptr;
  LONG_PTR Id = 0;  // menu handle of a top-level window, id of a child
  LONG_PTR UserData = 0;
  std::vector<BYTE> Extra;
  std::u16string Title;
  RECT Rect{};  // window rectangle: screen coordinates, or the parent's client coordinates for a child
  RECT RestoreRect{};
  // Where a minimised top-level window sits: placed at (-32000, -32000) when
  // it is minimised, moved and sized by SetWindowPos meanwhile, while its
  // restore and maximised rectangles stay as they were.
  RECT IconRect{};
  RECT IconicSurface{};  // what the SDL window covered when minimised: it stays there meanwhile
  bool Minimized = false;
  bool Maximized = false;
  // A placement asked of the X server (and of its window manager) and not
  // yet seen done: what the SDL window is to cover, and when it was asked.
  // Until then, or for a while, X's reports of other places are older ones.
  bool PlacementPending = false;
  RECT PendingSurface{};
  uint64_t PlacementSince = 0;
  // The X request number of that placement (0 where X is not asked), and
  // that of the last ConfigureNotify X sent the window: one at or after the
  // request tells that the window manager has answered it.
  unsigned long PendingSerial = 0;
  unsigned long ConfiguredSerial = 0;
  // The window manager answered that placement with a synthetic
  // ConfigureNotify of another size (ICCCM's answer to a request it does
  // not carry out): the answer is taken a moment later, when X still shows
  // another size, without waiting out the placement.
  bool RefusalDue = false;
  uint64_t RefusalAt = 0;
  // Maximising or restoring asked of the window manager and not yet seen
  // done; until then its reports of the other state are older ones.
  bool StatePending = false;
  uint64_t StateSince = 0;
  // A size X shows that may be a resize from outside (WM_SIZING), taken
  // only when it still stands a moment later: a window manager that
  // maximises or restores a window tells its new size and its new state
  // one after the other.
  bool SizingDue = false;
  uint64_t SizingAt = 0;
  // A size asked of X that its window manager refused, keeping another (a
  // tiling one, a snap to half the screen): the window took the size X
  // kept, and a request for the refused size gets the kept one again
  // without asking, until X shows another size.
  bool SizeKept = false;
  LONG KeptWidth = 0, KeptHeight = 0;        // of the SDL window, as X keeps it
  LONG RefusedWidth = 0, RefusedHeight = 0;  // of the SDL window, as asked
  // X shows the window on its way (its window manager animates it): it
  // follows again a moment later, and takes what X shows once that has
  // stood this way for a while (a frame that never holds it exactly).
  bool MovingDue = false;
  bool MovingSeen = false;  // MovingSurface and MovingSince tell the way X shows it now
  uint64_t MovingAt = 0, MovingSince = 0;
  RECT MovingSurface{};
  // Full screen asked of the window manager (a window without a caption
  // that covers its display): the window manager places it, without a
  // frame, above any panel.
  bool FullScreen = false;
  RECT FullScreenBounds{};  // the display it covers
  // How many times full screen was asked of the window manager while X
  // showed no answer (a window manager may let a request go).
  int FullScreenAsks = 0;
  // The frame the window manager was last asked to draw (_MOTIF_WM_HINTS),
  // and a change of the style's frame that waits for the next pump. It is
  // asked then, and not while the window is full screen: the window manager
  // takes a full-screen window's frame away itself and gives it back after.
  bool Decorated = false;
  bool DecorationDue = false;
  // Back from full screen: the window is placed on the next pump, as it
  // stands then.
  bool PlacementDue = false;
  // A window manager may unmap and map the window again for the frame or
  // the full screen asked of it (metacity, mutter), taking the focus away
  // and giving it back. A focus loss that X told before this time is held
  // (0: none is) until X's focus is back in the window, or X tells that the
  // player went to another window. The time is the one of the pump that
  // reads X's events: the hold ends once a pump has read them from after it.
  uint64_t FocusHoldUntil = 0;
  bool FocusLossHeld = false;
  uint64_t FocusLostAt = 0;  // when the held loss was read
  uint64_t FocusLookAt = 0;  // when X is asked again where the focus is
  DWORD Thread = 0;
  bool UpdateQueued = false;  // an update region (the whole client area) waits for WM_PAINT
  bool Erase = false;
  bool Destroying = false;
  bool Created = false;  // WM_CREATE has returned
  void* Sdl = nullptr;   // SDL_Window*, only for shown top-level windows of the SDL thread
  int LockFd = -1;       // the window's entry in the per-user window directory (FindWindowW)
  std::string LockPath;
  uint64_t Order = 0;  // creation order
  // The window region (SetWindowRgn), window coordinates; the shape of a
  // layered window's content, client coordinates; both shape the X window.
  bool HasRegion = false;
  std::vector<RECT> Region;
  bool HasLayeredShape = false;
  bool Shaped = false;  // the X window carries a shape now
  std::vector<RECT> LayeredShape;
  DWORD LayeredFlags = 0;  // LWA_ of SetLayeredWindowAttributes
  COLORREF LayeredKey = 0;
  BYTE LayeredAlpha = 255;
  // The menu bar as last drawn (DrawMenuBar): 0x00RRGGBB, the window's width
  // by the bar's height; what the window's surface shows in its top rows.
  std::vector<uint32_t> BarPixels;
  int BarWidth = 0;
  // A child control that draws itself (User32Control.cpp): its pixels,
  // 0x00RRGGBB rows from the top, shown in its parent's surface at its place.
  std::vector<uint32_t> Painted;
  int PaintedWidth = 0, PaintedHeight = 0;
};

// A menu (CreateMenu, LoadMenuW) and its items.
struct MenuItem {
  UINT Type = MFT_STRING;
  UINT State = 0;
  UINT Id = 0;
  HMENU Sub = nullptr;
  std::u16string Text;
  HBITMAP Checked = nullptr;
  HBITMAP Unchecked = nullptr;
  HBITMAP Bitmap = nullptr;
  ULONG_PTR Data = 0;
};
struct Menu {
  HMENU Handle = nullptr;
  std::vector<MenuItem> Items;
};
struct AcceleratorTable {
  std::vector<ACCEL> Entries;
};

// A message sent from another thread, waiting for the owner to run it.
struct SentMessage {
  HWND Window;
  UINT Message;
  WPARAM WParam;
  LPARAM LParam;
  DWORD Sender = 0;
  LRESULT Result = 0;
  bool Done = false;
};

struct ThreadQueue {
  DWORD Thread = 0;
  std::condition_variable Wake;
  std::deque<MSG> Posted;
  std::deque<SentMessage*> Sent;
  bool QuitPosted = false;
  int QuitCode = 0;
  BYTE Keys[256] = {};  // GetKeyState: the key table as of the key and button messages taken
};

struct Timer {
  HWND Window;
  UINT_PTR Id;
  UINT Elapse;
  TIMERPROC Proc;
  uint64_t Due;  // User32_NowMs time of the next WM_TIMER
  DWORD Thread;
};

// A window of another process found by FindWindowW.
struct ForeignWindow {
  int Pid;
  std::string Path;
};

struct User32State {
  std::mutex Lock;
  std::map<uint64_t, Window*> Windows;  // by handle value
  std::vector<WindowClass*> Classes;
  std::map<DWORD, ThreadQueue*> Queues;
  std::vector<Timer> Timers;
  std::map<uint64_t, ForeignWindow> Foreign;
  std::vector<std::u16string> MessageNames;  // RegisterWindowMessageW, from 0xC000 on
  uint64_t NextHandle = 0x10020;
  uint64_t NextOrder = 1;
  ATOM NextAtom = 0xC000;
  UINT_PTR NextTimerId = 1;
  HWND Desktop = nullptr;
  HWND Active = nullptr;  // the active top-level window of this process
  bool AppActive = false;
  HWND Focus = nullptr;
  BYTE Keys[256] = {};  // GetKeyboardState: bit 7 held, bit 0 toggled
  std::map<uint64_t, Menu*> Menus;                   // by handle value
  std::map<uint64_t, AcceleratorTable*> Accelerators;  // by handle value
};

// A key message's lPrivate: this bit, and FCONTROL, FALT, FSHIFT for the
// modifiers held when the key went down or up.
constexpr DWORD kMessageModifiers = 0x80000000u;
// A key or mouse button message's lPrivate also has this bit, the virtual
// key it moves in bits 8-15 and kMessageKeyDown when the key went down.
constexpr DWORD kMessageKeyChange = 0x40000000u;
constexpr DWORD kMessageKeyDown = 0x00010000u;

User32State& User32_State();
uint64_t User32_NowMs();
DWORD User32_ThreadId();
void User32_SetError(DWORD error);

// ---- with the lock held
Window* User32_WindowLocked(HWND window);  // null and ERROR_INVALID_WINDOW_HANDLE for a bad handle
ThreadQueue* User32_QueueLocked(DWORD thread);
WindowClass* User32_FindClassLocked(LPCWSTR name);  // by name (case-insensitive) or atom
void User32_PostLocked(DWORD thread, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The window that a close request from outside (SIGTERM, SDL_QUIT) goes to.
HWND User32_MainWindowLocked();
// The client rectangle (client coordinates are relative to it) of a window, in
// the coordinates its Rect uses.
RECT User32_ClientRectLocked(const Window* window);
// The height of the menu bar a top-level window shows (0 without a menu).
int User32_BarHeightLocked(const Window* window);
// What the SDL window of a top-level window covers: the menu bar and the
// client area, in the coordinates its Rect uses.
RECT User32_SurfaceRectLocked(const Window* window);
Menu* User32_MenuLocked(HMENU menu);  // null and ERROR_INVALID_MENU_HANDLE for a bad handle
// A new handle value (windows, menus and tables share one space).
uint64_t User32_NewHandleLocked();
// Frame margins of a style: left, top, right, bottom, all >= 0.
RECT User32_FrameOf(DWORD style, DWORD exStyle, bool menu);
// Takes the due timer of a thread as a WM_TIMER message.
bool User32_TakeTimerLocked(DWORD thread, HWND filter, bool remove, MSG* message);
// Milliseconds until the thread's next timer (capped at `cap`).
uint64_t User32_TimerWaitLocked(DWORD thread, uint64_t cap);
void User32_KillWindowTimersLocked(HWND window);
void User32_PurgeWindowMessagesLocked(HWND window);

// Reads the value at `index` of a window's or class's extra bytes into `old`
// and, given `value`, writes that there; false (ERROR_INVALID_INDEX) when the
// value does not lie inside the block.
template <typename T>
bool User32_ExtraValue(std::vector<BYTE>& extra, int index, T* old, const T* value) {
  if (index < 0 || static_cast<size_t>(index) + sizeof(T) > extra.size()) {
    User32_SetError(ERROR_INVALID_INDEX);
    return false;
  }
  std::memcpy(old, extra.data() + index, sizeof(T));
  if (value != nullptr) std::memcpy(extra.data() + index, value, sizeof(T));
  return true;
}

// ---- without the lock
// Activation: makes `window` (or nothing) the active window and sends
// WM_ACTIVATEAPP, WM_NCACTIVATE, WM_ACTIVATE as Windows does.
void User32_Activate(HWND window, bool minimized);
// Marks the whole client area for repaint.
void User32_Invalidate(HWND window);
// Handlers of the SDL events (User32Sdl.cpp turns events into these).
void User32_OnFocus(HWND window, bool gained);
void User32_OnMinimized(HWND window);
void User32_OnMaximized(HWND window);
void User32_OnRestored(HWND window);
// The X server placed or sized the window (its window manager, a drag,
// another client, or our own request done): the window follows what X has.
void User32_OnPlaced(HWND window);
// X sent the window a ConfigureNotify (its own or its window manager's
// answer to a request), with the number of the last request it had seen.
// `synthetic`: sent by the window manager, with the size it tells.
void User32_OnConfigured(HWND window, unsigned long serial, bool synthetic, int width, int height);
// Windows whose placement or state was asked a while ago and never reported
// done follow what X has now (run after each pass over SDL's events, which
// began reading at `readFrom`, User32_NowMs); a focus loss held is reported
// once X tells it stands.
void User32_FollowOverdue(uint64_t readFrom);
// Frames asked of the window manager since the last pump (run before each
// pass over SDL's events).
void User32_ApplyDueFrames();
void User32_OnClose(HWND window);
void User32_OnQuit();
// A key by its USB HID usage id (keyboard page), held or released. While an
// input method composes for the focus window, a key down it takes (one that
// edits or converts the composition) reaches the window as VK_PROCESSKEY and
// makes no character. True when that key types a character (the numeric
// pad's digits with `numLock`): the text its own press gives is then the
// composition's, not typed text.
bool User32_OnKey(HWND window, int usage, bool down, bool repeat, bool altHeld, bool numLock = false);
// The keyboard layout the display uses: Japanese, or any other.
void User32_SetKeyboardLayout(bool japanese);
void User32_OnText(HWND window, const std::u16string& text, bool altHeld, bool controlHeld);
void User32_OnMouseButton(HWND window, int button, bool down, int clientX, int clientY);
void User32_OnMouseMove(HWND window, int clientX, int clientY);
void User32_OnMouseWheel(HWND window, int deltaX, int deltaY, int screenX, int screenY);
// Input as DirectInput sees it (User32Input.cpp): motion in pixels, wheel in
// WHEEL_DELTA units, a button (DirectInput numbering, -1 none) going down or up.
// The window got the focus: the mouse buttons the key tables hold are
// brought in line with those X holds down (a button let go over another
// window while that had the focus reads up), as Windows does on activation.
void User32_CatchUpButtons(HWND window);
void User32_OnRawMouse(int dx, int dy, int wheel, int button, bool down);
// The IME's composition text and its cursor (UTF-16 units) changed.
void User32_OnTextEditing(HWND window, const std::u16string& text, int cursor);
// A touch contact went down (kind 0), moved (1) or up (2) at a position
// given as a fraction of the window's client area (User32Touch.cpp).
void User32_OnFinger(HWND window, int64_t finger, float x, float y, int kind);
// Files (Linux paths) dropped on a window at a client point: a window that
// accepts drops (WS_EX_ACCEPTFILES) gets WM_DROPFILES with a drop handle.
void User32_OnDropFiles(HWND window, const std::vector<std::string>& files, int clientX, int clientY);
// Posts WM_DEVICECHANGE (DBT_DEVNODES_CHANGED) to every top-level window.
void User32_BroadcastDeviceChange();
void User32_CheckSignals();
// A shown top-level window got its SDL window: it takes a display mode set
// while it had none (User32Display.cpp).
void User32_OnSdlWindowRealized(HWND window, void* sdl);
// The thread's key table (GetKeyState) follows a key or button message
// taken from its queue. With the lock held.
void User32_TakeKeyChangeLocked(ThreadQueue* q, const MSG& message);
// The key table's modifier bits for mouse messages (MK_SHIFT, MK_CONTROL, buttons).
WPARAM User32_MouseKeyFlags();
// FCONTROL, FALT and FSHIFT as they were held at a key message: as the
// message recorded them when its key went down or up, else (a message made
// by the program) as the key table has them now. With the lock held.
BYTE User32_KeyModifiersLocked(const MSG* message);
// Character a key down produces through TranslateMessage (0 for none), with
// the modifiers held when its key went down.
WCHAR User32_TranslateKey(const MSG* message);

// ---- the SDL layer (User32Sdl.cpp); none of these is called with the lock held
// but Sdl_WindowSizeAllowed, which touches neither SDL nor the lock
bool Sdl_OnSdlThread();
// Starts SDL's video once: on the display (or the driver SDL_VIDEODRIVER
// names); for a window-less process without one, on the driver without a
// screen. False when video is not there; a process that shows windows is
// then told so on standard error.
bool Sdl_EnsureVideo();
// Whether the process shows windows (the library's window-less start says not).
void Sdl_SetWindowless(bool windowless);
// Whether a top-level window may be made: there is a display for it (said on
// standard error when not), or the process is window-less and shows none.
bool Sdl_TopLevelWindowsAllowed();
// Whether a top-level window whose SDL window would be width x height (the
// client area with its menu bar) can be shown. A window-less process shows
// none: any size is allowed there.
bool Sdl_WindowSizeAllowed(int width, int height);
// One line on standard error: a window of that size was refused.
void Sdl_SayWindowTooLarge(int width, int height);
void* Sdl_CreateWindow(HWND window, const std::u16string& title, const RECT& client, DWORD style);
void Sdl_DestroyWindow(void* sdl);
void Sdl_ShowWindow(void* sdl, bool show);
void Sdl_Minimize(void* sdl);
void Sdl_Maximize(void* sdl);
void Sdl_Restore(void* sdl);
void Sdl_Raise(void* sdl);
// Asks X for the place and size; the number of the first request made on
// the window's X connection, 0 when X is not asked (another video driver).
unsigned long Sdl_SetGeometry(void* sdl, const RECT& client);
void Sdl_SetTitle(void* sdl, const std::u16string& title);
// Whether a window manager manages the display (_NET_SUPPORTING_WM_CHECK).
bool Sdl_WindowManaged(void* sdl);
// Whether the window manager shows the window maximised now (_NET_WM_STATE
// maximised both ways), read from the X server.
bool Sdl_MaximizedNow(void* sdl);
// Whether X shows the window full screen (_NET_WM_STATE_FULLSCREEN).
bool Sdl_FullScreenNow(void* sdl);
// The frame the window manager puts around the window (_NET_FRAME_EXTENTS):
// left, top, right, bottom; false when it tells none.
bool Sdl_FrameExtents(void* sdl, RECT* extents);
// What the SDL window covers on the screen now, read from the X server (as
// SDL last heard it under another video driver), and whether that is where
// the window stands: kHidden while it is not shown or the window manager
// hides it (minimised), kMoving while the window manager's frame does not
// hold it (it animates a minimise or a restore).
enum class XPlacement { kUnknown, kSettled, kHidden, kMoving };
XPlacement Sdl_XGeometry(void* sdl, RECT* surface);
// Where the keyboard focus stands now as X and its window manager tell it,
// for a window that heard it lose the focus: kHere when X's focus is in the
// window again; kElsewhere when the player went to another window (the
// window manager names another one active, or without one that tells it,
// X's focus is in another client's window) or the window manager shows the
// window iconic; kNowhere while neither (a window manager that unmapped the
// window to frame it anew parks the focus on no client meanwhile);
// kUnknown without an X window.
enum class XFocus { kUnknown, kHere, kElsewhere, kNowhere };
XFocus Sdl_XFocus(void* sdl);
void Sdl_SetResizable(void* sdl, bool resizable);
// Whether the window manager draws its frame around the window
// (_MOTIF_WM_HINTS), as the window's style has a caption or a sizing border.
void Sdl_SetDecorated(void* sdl, bool decorated);
// Whether SDL shows the window full screen in a display mode of its own.
bool Sdl_ExclusiveFullScreen(void* sdl);
// The size hints of a window shown in a window again: any size for a
// resizable one, else the one size given (SDL leaves those of its own full
// screen behind).
void Sdl_SetSizeHints(void* sdl, bool resizable, int width, int height);
// Asks the window manager to show the window full screen on the display with
// these bounds (_NET_WM_STATE_FULLSCREEN, and _NET_WM_FULLSCREEN_MONITORS
// where there are several displays), or takes the request back; false where
// nothing was asked.
bool Sdl_SetFullScreen(void* sdl, bool fullScreen, const RECT& bounds);
// The pointer relative to the SDL window's top-left corner, as the X server
// has it at this moment; false without an X window to ask about.
bool Sdl_PointerInWindow(void* sdl, int* x, int* y);
// Moves the pointer to a place relative to the SDL window's top-left corner.
bool Sdl_WarpMouseInWindow(void* sdl, int x, int y);

// The X window's bounding shape (client coordinates); null removes it. False
// where the video driver has no shapes (nothing changes then).
bool Sdl_SetShape(void* sdl, const std::vector<RECT>* rects);
// The window's opacity (1 opaque); shown only where a compositor runs.
void Sdl_SetOpacity(void* sdl, float opacity);
// A shown top-level window got its SDL window: its shape is applied
// (User32Layered.cpp).
void User32_ApplyShape(HWND window);
void Sdl_PumpEvents();
// One display as SDL reports it: modes deduplicated, the desktop mode among them.
struct SdlDisplay {
  RECT Bounds{};
  RECT Usable{};
  std::string Name;    // the monitor's name
  std::string Driver;  // SDL's video driver
  User32DisplayMode Desktop{};
  std::vector<User32DisplayMode> Modes;
};
// Read afresh on the SDL thread, else the last reading; false when there is none.
bool Sdl_Displays(std::vector<SdlDisplay>* displays);
// Shows the window full screen in `mode` on its display, or (null) back in a window.
bool Sdl_SetFullscreenMode(void* sdl, const User32DisplayMode* mode);
// The clipboard's text as SDL reads it: "" both for an empty text and for
// none (false only where SDL has no clipboard at all).
bool Sdl_GetClipboard(std::u16string* text);
// Puts the text on the clipboard; this process holds it from then on.
bool Sdl_SetClipboard(const std::u16string& text);
// Who holds the clipboard now: this process (the text it set last is still
// the clipboard's), another program, nobody; unknown without an X server to ask.
enum class SdlClipboardHolder { Us, Other, Nobody, Unknown };
SdlClipboardHolder Sdl_ClipboardHolder();
void Sdl_ShowCursor(bool show);
bool Sdl_GlobalMouse(int* x, int* y);
// The mouse buttons the X server holds down now, by SDL's numbering (bit
// 1 << (n - 1) for button n): left, middle and right only, as X's pointer
// state tells no side buttons; and the buttons whose press or release is
// on its way to the window already (in SDL's or Xlib's queue). False
// without an X server to ask.
bool Sdl_ButtonsOnX(void* sdl, unsigned* held, unsigned* pending);
// SDL hears the release of the buttons (SDL's numbering, as above) that
// were let go where it could not hear it; it then reports them released.
void Sdl_ReleaseButtons(void* sdl, unsigned buttons);
bool Sdl_WarpMouse(int x, int y);
// Confines the pointer to a rectangle of the SDL window (`grab`: the whole
// window, by a pointer grab); null releases it.
bool Sdl_ClipMouse(void* sdl, const RECT* rect, bool grab);
void Sdl_ScreenSaver(bool enabled);
bool Sdl_ScreenSaverEnabled();
void Sdl_SetTextInput(bool on);
bool Sdl_TextInputActive();
void Sdl_ClearComposition();

// ---- the menu bar and its popups (User32MenuBar.cpp), on the SDL thread
// Redraws the bar of a window into its surface (nothing without a menu).
void MenuBar_Draw(HWND window);
// Mouse and keys seen by the menus first: true when the event was theirs.
// Positions are in the SDL window's coordinates.
bool MenuBar_OnMouseButton(HWND window, bool down, int x, int y);
bool MenuBar_OnMouseMove(HWND window, int x, int y);
bool MenuBar_OnKey(int usage, bool down);
// Events of a popup window (an SDL window id that is no window of ours):
// kind 0 motion, 1 button down, 2 button up, 3 exposed, 4 focus lost.
bool MenuBar_OnPopupEvent(unsigned windowId, int kind, int x, int y);
// True while a popup holds the keyboard focus (SDL gives it to a shown popup).
bool MenuBar_HasFocus();
// Closes the open popups of a window's menu (on losing the focus, SetMenu,
// destruction), without a command.
void MenuBar_Close(HWND window);

// ---- self-drawn child controls (User32Control.cpp)
// Shows the images of a top-level window's controls in its surface (on the
// SDL thread; nothing elsewhere).
void Controls_Present(HWND window);
// The shown control of a top-level window under a point of its client area
// (the newest when several overlap), with the point in the control's client
// coordinates; null when the point lies on no control.
HWND User32_ControlAtLocked(const Window* parent, int x, int y, POINT* local);

// ---- FindWindowW's per-user window directory (User32Find.cpp)
void Find_Publish(Window* window);  // with the lock held
void Find_Withdraw(Window* window);
void Find_UpdateTitle(Window* window);

// ---- text helpers
std::string User32_Utf8(const std::u16string& text);
std::u16string User32_Utf16(const char* text);
std::u16string User32_Copy(LPCWSTR text);
bool User32_SameName(const std::u16string& a, LPCWSTR b);  // case-insensitive (ASCII folding, as class names compare)

}  // namespace user32
