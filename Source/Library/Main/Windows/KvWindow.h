// Korvan: the main window. WindowSystemState (the window area's one record),
// the API call lock, window creation and termination, the window procedure
// and its handlers, style and mode switching, and the window settings. The
// message pump that drives all of it is KvSystemWin.cpp's.
#pragma once

#include <windows.h>

#include <cstdint>

#include "KvBaseImage.h"
#include "KvThreadLayer.h"

// ---------------------------------------------------------------- API call lock
constexpr int KV_API_LOCK_WAITERS = 4096;

struct ApiCallLockRecord {
  int32_t depth;        // acquisitions held by the owner
  int32_t inUse;        // 1 while a thread owns the lock
  int32_t ownerThread;  // -1 after the last release
  struct Waiter {
    uint64_t thread;  // 0 when free
    HANDLE event;     // manual-reset, kept by the slot whether used or not
  } waiters[KV_API_LOCK_WAITERS];  // entry 0 is the head of the queue
  int32_t eventsCreated;
  int32_t waiterCount;
  DebugCriticalSection guard;
};

// Blocks until the calling thread owns the lock (re-entrant, first in first out).
void ApiCallLock_Enter();
void ApiCallLock_Leave();
// Closes the events and deletes the guard; the next Enter creates them again.
void ApiCallLock_Destroy();

// ---------------------------------------------------------------- the record
constexpr int KV_ACTIVATION_QUEUE = 512;
constexpr int KV_EXTRA_WINDOWS = 100;
constexpr int KV_DROPPED_FILES = 1000;
constexpr int KV_MENU_ITEMS = 128;
constexpr int KV_MENU_SELECTIONS = 64;
constexpr int KV_MENU_TEXT = 128;  // UTF-16 units of an item text, the terminator included
constexpr int KV_MENU_BAR_ID = -1414812757;  // 0xABABABAB: the parent id that names the menu bar

// One item of the menu's item table: where it is and what it is called.
struct MenuItemRecord {
  HMENU menuHandle;
  int16_t position;
  uint16_t id;
  char16_t text[KV_MENU_TEXT];
};
typedef void (*MenuCommandCallback)(int id);
typedef void (*MenuSelectCallback)(const char* text, int id);

typedef void (*ModeChangeCallback)(void* data);
typedef void (*ActivationCallback)(int active, void* data);
typedef void (*ShutdownCallback)(void* data);

// A toolbar button or separator, in the order added.
#define KV_TOOLBAR_BUTTONS 64
struct ToolBarButtonRecord {
  int32_t id;       // the application's id; the control's command id is id + KV_TOOLBAR_COMMAND_BASE
  int32_t image;    // index in the bitmap strip
  int32_t type;     // 0 push button, 1 check button, 2 check button of a group, 3 separator
  int32_t state;    // 0-3 as the application last gave it
  int32_t clicked;  // a push button in state 0 was clicked; cleared when read
};
#define KV_TOOLBAR_COMMAND_BASE 1280

struct WindowSystemStateRecord {
  // system facts, kept across window creation
  char16_t osDescription[256];
  char16_t graphicsApiName[256];  // written by the back end that opened the device
  char16_t cpuName[256];
  int cpuMHz;
  uint64_t freePhysicalMemory, totalPhysicalMemory;
  char16_t graphicsDriverName[256];
  char16_t graphicsDeviceName[256];
  int figureA, figureB;  // nothing records them: read as 0
  int logicalProcessors;
  int osVersion;
  int directXVersion;
  int hasMmx, hasSse, hasSse2, hasTsc;
  uint64_t tscPerSecond;
  int comInitialized;

  HINSTANCE instance;
  HWND mainWindow;
  HWND userChildWindow;
  int frameTop;
  RECT frameMargins;  // left, top, right, bottom border widths of the current style
  int userWindowMode;
  WNDPROC userWindowProc;
  uint32_t mainThreadId;
  RECT windowRect;
  RECT clientRectScreen;
  int windowMode;
  int styleChanging;
  int asyncModeChange;
  ModeChangeCallback modeChangeCallback;
  void* modeChangeCallbackData;
  int joypadRescan;
  uint16_t lastSysChar;
  int quitMessage;
  int closingPosted;
  int destroyed;
  int displayChanged;
  int repaintPending, lastRepaintTime;
  int active;
  int minimized;
  int maximizePressed;
  int waitingInactive, waitStartTime;
  int mediaPausedForFullScreen;
  int pendingModeSwitch;
  int ending;  // 1 once shut-down began; 4 after a close request that kept the window
  int inPaint, paintSeen;
  int mouseDisplaySetting;
  int mouseDisplayed;
  int wheelVertical, wheelHorizontal;

  // activation queue, replayed by the pump
  int activationCount, activationRead, activationWrite;
  uint64_t activationWParam[KV_ACTIVATION_QUEUE];
  uint64_t activationLParam[KV_ACTIVATION_QUEUE];
  int activationFromApp[KV_ACTIVATION_QUEUE];
  int activationKeepScreen[KV_ACTIVATION_QUEUE];
  int inActivation;

  int lastCharTime;
  uint64_t lastChar;
  int perfCounterAvailable;
  uint64_t perfFrequency;
  int timerPeriod;  // the period timeBeginPeriod was given; 0 while none is in force
  int creatingWindow;
  int inPump;
  char16_t savedCurrentDir[1536];  // 3072 bytes
  char16_t title[256];
  char16_t className[256];
  int runWhileInactive;
  int visibleStyle;
  double scale[2];
  int maximized;
  RECT maxClientRect, maxWindowRect, appliedMaxRect, normalClientRect;
  // A client size the window manager keeps in place of the one asked (a
  // tiling one, a snap to half the screen), and that client rectangle: the
  // stretched picture is fitted into it and centred, as when maximised.
  int clientSizeKept;
  RECT keptClientRect;
  int menuDeactivated;
  int cursorClipped;
  HHOOK keyboardHook;
  HWND extraWindows[KV_EXTRA_WINDOWS];
  int extraWindowCount;
  HACCEL acceleratorTable;  // kept
  int menuAutoDisplayOff;   // kept
  int clipCursor;
  int cursorIgnoresMenu;  // kept

  // the menu bar (its handle, switches and callbacks are kept)
  int acceleratorsEnabled;
  HMENU menu;
  int menuAttached;
  int menuInUse;
  MenuCommandCallback menuCommandCallback;
  MenuSelectCallback menuSelectCallback;
  int menuHidden;
  int menuShown;
  int menuHoverCount;
  int menuSelections[KV_MENU_SELECTIONS];
  int menuSelectionCount;
  MenuItemRecord menuItems[KV_MENU_ITEMS];
  int menuItemCount;

  // settings (Part of the window settings); "kept" ones survive window creation
  int compositionDisabled;
  int styleMode;  // kept
  int zOrder;     // kept
  int restyleNoActivate;
  int maximizeAsRequest;  // kept
  int auxWindowFlag;      // kept
  ShutdownCallback shutdownCallback;  // kept
  void* shutdownCallbackData;         // kept
  char16_t shutdownReason[512];       // kept
  int userCloseDisabled;              // kept
  int noQuitMessageOnDestroy;         // kept
  int borderless;                     // kept
  int repaintDisabled;                // kept
  int noCharRepeatFilter;             // kept
  int charRepeatIntervalSet, charRepeatInterval;  // kept
  int preserveFpu;                    // kept
  int doubleStartAllowed;             // kept
  ActivationCallback activationCallback;
  void* activationCallbackData;
  int titleSet;       // kept
  int iconId;         // kept
  HICON iconHandle;   // kept
  int sizeChangeEnabled;  // kept
  int scaleSetByUser;     // kept
  int applyingScale;
  int sizeNotFitted;      // kept
  int clientWidthSet, clientHeightSet, clientSizeSet;      // kept
  int windowX, windowY, windowPositionSet;                 // kept
  int maxClientWidth, maxClientHeight, maxClientSizeSet;   // kept
  int minClientWidth, minClientHeight, minClientSizeSet;   // kept
  int startHidden, startMinimized;                         // kept
  int sysCommandOff;
  int layeredWindow, transparentColorWindow, clickThrough;  // kept
  WNDPROC messageHook;  // kept
  int messageHookHandled;
  HWND userDialog;
  int dropFilesAccepted;  // kept
  int noActivate;
  int dropStartUpClientSize;  // the size handling asked start-up to drop the set client size

  // the image shown while the window is inactive
  BASEIMAGE pauseImage;
  int pauseImageLoaded;
  int pauseGraph;
  int drawingPauseImage;
  // files dropped on the window, oldest first; each a tracked wide text
  char16_t* droppedFiles[KV_DROPPED_FILES];
  int droppedFileCount;
  // the window region (kept across window creation); once given to a window
  // it is the window's
  HRGN windowRegion;  // kept
  int windowRegionGiven;  // kept
  // the layered-window update's 32-bit top-down DIB section
  HBITMAP layeredBitmap;
  void* layeredPixels;
  int layeredWidth, layeredHeight;

  // the toolbar (KvWindowToolBar.cpp)
  int toolBarInUse;
  HWND toolBarWindow;
  HBITMAP toolBarBitmap;  // the control's button strip, the toolbar's own
  int toolBarButtonCount;
  ToolBarButtonRecord toolBarButtons[KV_TOOLBAR_BUTTONS];

  ApiCallLockRecord apiCallLock;  // kept
  HMODULE resourceModule;  // kept (after apiCallLock, so the reset never clears it); null: the program
};
extern WindowSystemStateRecord WindowSystemState;

// ---------------------------------------------------------------- creation and termination
// Creates the main window and starts the load threads; 0, or -1 with the
// quit flags set (error 0x01010002, 0x01010003 or 0x01010004 recorded).
int CreateMainWindow();
// Ends the window, the load threads and the timer period. 0.
int DestroyMainWindow();
// -1 when the library already initialised COM; else 0 (also when COM fails).
int StartCom();
int EndCom();
int LogSystemInformation();
// 1 when a window of the main window's class exists (in any process).
int IsOtherCopyRunning();
int GetDefaultDisplayState(int* width, int* height, int* colorBits, int* refreshRate, int* left, int* top,
                           int* desktopWidth, int* desktopHeight, int* dpiX, int* dpiY);
HWND GetAppWindow();
HWND GetOutputWindow();
int IsWindowedMode();
// The timer period of the clocks: begun at most once per start, ended once.
void Window_BeginTimerPeriod();
void Window_EndTimerPeriod();

// ---------------------------------------------------------------- procedure and handlers
LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int ProcessActivation(WPARAM wParam, LPARAM lParam, int fromApp, int keepScreen);
int ProcessWindowSize();
int ProcessMove(LPARAM lParam);
int ProcessPaint(HDC dc, const RECT* rect, int fill);
// Fills each non-empty rectangle of the DC with the window's background: the
// background colour when one is set, else black. 0.
int Window_FillBackground(HDC dc, const RECT* rects, int count);
// The pause image over the window: 0, -1 when none is loaded or its graph
// cannot be made.
int DrawPauseImage();
// Loads the pause image from a file or a memory image; 0 also when neither is
// given or there is no main window yet; -1 on failure, the previous image
// then staying in place.
int SetPauseImage(const char16_t* path, const void* memory, int size);
int LoadPauseImage(const char* path);
int LoadPauseImageN(const char* path, int length);
int LoadPauseImageW(const char16_t* path);
int LoadPauseImageFromMemory(const void* memory, int size);
// The WH_KEYBOARD_LL procedure that swallows the system keys while they are off.
LRESULT CALLBACK LowLevelKeyboardHook(int code, WPARAM wParam, LPARAM lParam);
// WM_DROPFILES: the drop's files appended to the list (up to 1000 in all).
void Window_CollectDroppedFiles(HDROP drop);
// Frees every dropped path; the count becomes 0. 0.
int ClearDroppedFiles();
// DragAcceptFiles on the main window with the stored acceptance. 0.
int ApplyFileDropSetting();
// Files dropped on the window are collected (1) or not (0). 0.
int SetFileDropEnabled(int flag);
int GetDroppedFileCount();
// The oldest dropped path, taken from the list: -1 when none waits; with a
// null buffer the bytes it needs (terminator included; it stays in the
// list); else 0. A size of 0 or less (narrow) or below 0 (wide) writes
// without a limit.
int TakeDroppedFile(char* buffer, int size);
int TakeDroppedFileW(char16_t* buffer, int size);
// Window termination's part: the pause image and its graph are discarded.
void Window_DiscardPauseImage();
// While the pump runs, queues an activation change for its replay; else
// processes it at once. 0.
int QueueActivation(WPARAM wParam, LPARAM lParam, int fromApp, int keepScreen);
int RemovePumpedWindow(HWND window);

// The WM_SIZING rule: the facts it reads and the rectangle it rewrites.
struct SizingInput {
  int edge;                     // WMSZ_ value
  RECT proposed;                // proposed window rectangle
  int frameWidth, frameHeight;  // window size minus client size
  int monitorWidth, monitorHeight;
  int screenWidth, screenHeight;
  int toolbarHeight;
  int fitted;  // neither unfitted nor a set client size: keep the aspect ratio
  int minSet, minWidth, minHeight;
  int maxSet, maxWidth, maxHeight;
  double scale[2];  // in: the current scale (unfitted limits); out: the new one
};
// Rewrites in->proposed; updates in->scale when the aspect ratio is kept.
void Window_ApplySizingRule(SizingInput* in);

// ---------------------------------------------------------------- style and mode
int ApplyWindowStyle(int centre);
int ChangeWindowMode(int flag);
int SetAsyncWindowModeChange(int flag, ModeChangeCallback callback, void* data);
// 1 when the display mode is changed for full screen (window mode off and a
// full-screen resolution mode other than 0).
int Window_IsExclusiveFullScreen();
// Window mode, or full screen that keeps the desktop's display mode: the
// settings treat both as a window.
int Window_ActsAsWindow();
// The client rectangle (GetClientRect's) that the stretched picture is fitted
// into and centred in: a maximised window's, or the one a window manager
// keeps; null when the picture is shown at the window scale from the corner.
const RECT* Window_FittedClientRect();
// Window mode with the output window's client size as the screen (32-bit,
// 60 Hz); the screen-mode change's result.
int FitScreenToOutputWindow();
// Shows the drawing in the layered main window: from an image (a part of it
// with a rectangle) or a device context; 0, -1 when the part cannot be made.
int UpdateLayeredWindowImage(BASEIMAGE* image, const RECT* rect, HDC dc, int perPixelAlpha, int premultiplied);
// Releases the layered update's DIB section.
void Window_ReleaseLayeredCache();
// The window region from the draw target's pixels that differ from the
// transparent colour. 0.
int UpdateTransparentColorRegion();

// ---------------------------------------------------------------- window shape
// A region of the image's pixels whose colour (24 bits) differs from the key;
// the caller owns it.
HRGN CreateRegionFromImage(const BASEIMAGE* image, int red, int green, int blue);
// Stores a region as the window's shape, giving it to the main window when
// one exists (the previous region is freed when nobody else owns it). 0.
int Window_SetRegion(HRGN region, int redraw);
// Drops the window's shape record: a region not yet given to a window is freed. 0.
int WindowShape_Remove();
int HasWindowShape();
// A region of the pixels that are not zero (0 bytes per pixel: all of them);
// the caller owns it.
HRGN CreateRegionFromPixels(int width, int height, const void* bits, int pitch, int bytesPerPixel);
// Shapes the main window like the image file's non-zero pixels (black ones
// are left out of a colour image), or (null) removes the shape. 0, or -1 when
// the file gives no image (the shape stays as it was).
int SetWindowShapeFromFile(const char* path);
int SetWindowShapeFromFileN(const char* path, int length);
int SetWindowShapeFromFileW(const char16_t* path);

// ---------------------------------------------------------------- settings
int SetWindowTitle(const char* text);
int SetWindowTitleN(const char* text, int length);
int SetWindowTitleW(const char16_t* text);
int SetAppTitle(const char* text);
int SetWindowCaption(const char* text);
int SetAppTitleN(const char* text, int length);
int SetWindowClassName(const char* text);
int SetWindowClassNameN(const char* text, int length);
int SetWindowClassNameW(const char16_t* text);
int SetWindowIcon(HICON icon);
int SetWindowIconResource(int id);
int SetWindowClientSize(int width, int height);
int SetWindowScale(double x, double y);
double GetWindowScale(double* x, double* y);
int SetWindowResizable(int resizable, int stretch);
int GetWindowResizable(int* stretch);
int SetWindowMaxClientSize(int width, int height);
int SetWindowMinClientSize(int width, int height);
int MoveWindowTo(int x, int y);
int SetWindowInitialPosition(int x, int y);
int SetWindowStyleKind(int kind);
int SetLayeredWindowMode(int flag);
int SetTransparentColorWindowMode(int flag);
int SetWindowClickThrough(int flag);
int SetWindowBorderless(int flag);
int SetWindowStacking(int kind, int activate);
int SetWindowShown(int flag);
int SetWindowMinimized(int flag);
int RecordWindowMode(int flag);
int SetDesktopComposition(int enable);
int SetCloseButtonDestroys(int flag);
int TakeCloseRequest(int reset);
int SetQuitOnWindowDestroy(int flag);
int SetMaximizeAsRequest(int flag);
int TakeMaximizeRequest(int reset);
int SetShutdownCallback(ShutdownCallback callback, void* data, const char* reason);
int SetShutdownCallbackW(ShutdownCallback callback, void* data, const char16_t* reason);
int AllowDoubleStart(int flag);
int SetUserWindow(HWND window);
int SetUserChildWindow(HWND window);
int SetPreserveFpu(int flag);
int SetWindowAuxFlag(int flag);
int AddPumpedWindow(HWND window);
int SetUserDialog(HWND window);
int SetWindowMessageHook(WNDPROC hook);
int SetMessageHookHandled(int flag);
int SetActivationCallback(ActivationCallback callback, void* data);
int SetRepaintOnPaint(int flag);
int SetCharRepeatFilter(int flag);
int SetCharRepeatInterval(int milliseconds);
int SetTextCharSet(int kind);
int DisableSystemKeys(int flag);
int DisableSystemKeysN(int flag, const char* text, int length);
int DisableSystemKeysW(int flag, const char16_t* text);
void ForceForegroundWindow(HWND window, int topmost);

// ---------------------------------------------------------------- shell internals
struct DateTimeRecord;
// The six fields of a DateTimeRecord from a SYSTEMTIME.
void System_StoreDateTime(const SYSTEMTIME& time, DateTimeRecord* dateTime);

// Narrow text (default encoding) as wide text: on the stack while length +
// 16 <= 512 units, else allocated. Ok() is false when the allocation failed.
struct WideText {
  char16_t Stack[512];
  char16_t* Text = nullptr;
  bool Allocated = false;
  bool Failed = false;
  WideText(const char* text, int length);  // length < 0: terminated
  ~WideText();
  bool Ok() const { return !Failed; }
};

// ---------------------------------------------------------------- pointer positions
// Desktop to screen coordinates (null outputs skipped). 0.
int DesktopToScreenPoint(int x, int y, int* outX, int* outY);
// Screen to desktop coordinates: the desktop pixel that shows the screen's
// (x, y) (null outputs skipped). 0.
int ScreenToDesktopPoint(int x, int y, int* outX, int* outY);
// The pointer in screen coordinates; moves the pointer to a screen position. 0.
int Window_GetCursorPosition(int* x, int* y);
int Window_SetCursorPosition(int x, int y);
// The window procedure's input messages: button presses and releases go to
// the mouse logs; a WM_TOUCH becomes one touch frame (false: pass it on).
void Window_HandleMouseButton(UINT message, LPARAM lParam);
// The drawing's area on the desktop: the client area below the toolbar.
// GetClientDrawRect is the same. 0.
int GetDrawAreaScreenRect(RECT* rect);
int GetClientDrawRect(RECT* rect);
// 1 when the pointer lies over the drawing.
int Cursor_IsOverDrawArea();
// The cursor over the drawing: 1 shows it, another value hides it (a shown
// menu bar keeps it visible unless the cursor ignores the menu); -1
// re-applies the setting. 0.
int SetMouseDisplay(int flag);
int GetMouseDisplay();
int SetCursorIgnoresMenu(int flag);
// 0 confines the cursor to the client area while the window is active. 0.
int AllowCursorOutsideWindow(int flag);
// The window procedure's cursor rule (WM_SETCURSOR and mouse messages): hidden
// over the drawing while the cursor is not displayed, shown elsewhere.
void Window_ApplyCursorRule();
bool Window_HandleTouch(WPARAM wParam, LPARAM lParam);
