// Korvan: the main window's toolbar. One platform toolbar control is kept in
// window mode, along the top of the client area; its button images are cut
// from one bitmap strip loaded from an image file or a bitmap resource, which
// the toolbar owns. Every button and separator is mirrored in a table of up
// to 64 records, so that buttons can be read and changed by the
// application's id; a click on a push button is latched until it is read.
#include "KvWindowToolBar.h"

#include <commctrl.h>

#include "KvBaseImage.h"
#include "KvGraphics.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvWinAPI.h"
#include "KvWindowResource.h"

namespace {

// Runs a toolbar control and, beside it, a table in W whose entry i describes the control's button
// i; adding and removing must therefore touch both. CreateToolBarW sets up the strip and the
// control, after which buttons may be appended. Application ids are shifted by
// KV_TOOLBAR_COMMAND_BASE to form command ids. A click comes back through ToolBar_HandleCommand,
// which latches it in the table for ReadToolBarButtonState, while check buttons are read from the
// control. The bitmap is deleted only after the control has given it up.
WindowSystemStateRecord& W = WindowSystemState;

// Indexed by the button type 0 to 3, which AppendToolBarButton checks before it looks here.
constexpr BYTE kStyles[4] = {TBSTYLE_BUTTON, TBSTYLE_CHECK, TBSTYLE_CHECKGROUP, TBSTYLE_SEP};

// The state bits a new button starts with.
BYTE ToolBar_AppendBits(int type, int state) {
  // Only the two check types can stay down by themselves, so state 1 starts a push button as
  // merely enabled. Without TBSTATE_ENABLED, as in state 3, the button takes no clicks.
  bool check = type == 1 || type == 2;
  switch (state) {
    case 0: return TBSTATE_ENABLED;
    case 1: return check ? TBSTATE_ENABLED | TBSTATE_CHECKED : TBSTATE_ENABLED;
    case 2: return TBSTATE_INDETERMINATE;
    case 3: return check ? TBSTATE_CHECKED : TBSTATE_PRESSED;
    default: return 0;
  }
}

// The state bits a changed button gets.
BYTE ToolBar_ChangeBits(int type, int state) {
  // Differs from the starting bits for states 1 and 3: a push button changed to state 1 is enabled
  // and pressed, and state 3 is greyed and pressed for every type.
  bool check = type == 1 || type == 2;
  switch (state) {
    case 0: return TBSTATE_ENABLED;
    case 1: return check ? TBSTATE_ENABLED | TBSTATE_CHECKED : TBSTATE_ENABLED | TBSTATE_PRESSED;
    case 2: return TBSTATE_INDETERMINATE;
    case 3: return TBSTATE_INDETERMINATE | TBSTATE_PRESSED;
    default: return 0;
  }
}

// Must be asked before ToolBar_Add, which writes at the count without a check of its own. The
// caller supplies the message, with one %d for the limit.
bool ToolBar_Full(const char16_t* format) {
  if (W.toolBarButtonCount < KV_TOOLBAR_BUTTONS) return false;
  LogPrintfUtf16(format, KV_TOOLBAR_BUTTONS);
  return true;
}

void ToolBar_Add(int image, int command, BYTE state, BYTE style, int id, int type, int recordState) {
  TBBUTTON button{};
  button.iBitmap = image;
  button.idCommand = command;
  button.fsState = state;
  button.fsStyle = style;
  WinApi.SendMessageW(W.toolBarWindow, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&button));
  // The record takes the same position the control has just given the button at its end; the last
  // 0 is the click latch.
  W.toolBarButtons[W.toolBarButtonCount] = ToolBarButtonRecord{id, image, type, recordState, 0};
  W.toolBarButtonCount++;
}

// The button strip from a bitmap resource; null when it is missing or unusable.
HBITMAP ToolBar_BitmapFromResource(int resourceId) {
  BITMAPINFO* info = nullptr;
  void* pixels = nullptr;
  if (ReadBitmapResource(resourceId, &info, &pixels) != 0) return nullptr;
  HBITMAP bitmap = CreateDIBGraph(info, pixels, 0, nullptr);
  // Both blocks belong to this function once the read succeeds and are freed whether or not a
  // bitmap came of them.
  KV_FREE(info);
  KV_FREE(pixels);
  return bitmap;
}

// The record of a button by id; null (logged) when there is none.
ToolBarButtonRecord* ToolBar_Lookup(int id) {
  int index = ToolBar_FindButton(id);
  if (index >= 0) return &W.toolBarButtons[index];
  LogPrintfUtf16(u"指定のＩＤ %d を持ったツールバーのボタンがありませんでした", id);
  return nullptr;
}

}  // namespace

int CreateToolBarW(const char16_t* file, int imageCount, int resourceId) {
  EnsureWinApiTable();
  if (WinApi.WinmmModule == nullptr) return -1;
  // Removing a toolbar that is not there counts as success.
  if (file == nullptr && resourceId < 0 && !W.toolBarInUse) return 0;
  if (Window_IsExclusiveFullScreen()) return 0;
  // The bitmap's width is divided by the count: no toolbar can be made of
  // fewer than one image.
  if (imageCount < 1 && (file != nullptr || resourceId >= 0)) return -1;

  if (file == nullptr && resourceId < 0) {
    RemoveAllToolBarButtons();
    // Sent, not posted, so the control has dealt with it before its bitmap is deleted below.
    WinApi.SendMessageW(W.toolBarWindow, WM_CLOSE, 0, 0);
    W.toolBarWindow = nullptr;
    if (W.toolBarBitmap != nullptr) WinApi.DeleteObject(W.toolBarBitmap);
    W.toolBarBitmap = nullptr;
    W.toolBarInUse = 0;
    // Comes after toolBarInUse is cleared, so that MeasureToolBar already gives 0 when the window
    // is laid out.
    ProcessWindowSize();
    return 0;
  }

  // The new strip first: a failure leaves the toolbar as it was.
  HBITMAP bitmap = nullptr;
  if (file != nullptr) bitmap = LoadDIBGraphFromFileW(reinterpret_cast<const WCHAR*>(file), 0, nullptr);
  // The file has precedence; the resource also serves as a fallback when the file cannot be
  // loaded.
  if (bitmap == nullptr && resourceId >= 0) bitmap = ToolBar_BitmapFromResource(resourceId);
  BITMAP size{};
  // The strip's size is needed for the division below, so a bitmap that cannot be measured is
  // dropped like one that failed to load.
  if (bitmap != nullptr && (WinApi.GetObjectA == nullptr || WinApi.GetObjectA(bitmap, sizeof size, &size) == 0)) {
    WinApi.DeleteObject(bitmap);
    bitmap = nullptr;
  }
  if (bitmap == nullptr) {
    LogWriteUtf16(u"ツールバーのボタン用のビットマップファイルの読み込みに失敗しました\n");
    return -1;
  }

  if (!W.toolBarInUse) {
    HWND window = nullptr;
    if (WinApi.InitCommonControls != nullptr && W.mainWindow != nullptr) {
      WinApi.InitCommonControls();
      window = WinApi.CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, W.mainWindow,
                                      nullptr, W.instance, nullptr);
    }
    if (window == nullptr) {
      WinApi.DeleteObject(bitmap);
      LogWriteUtf16(u"ツールバーウインドウの作成に失敗しました\n");
      return -1;
    }
    W.toolBarWindow = window;
    // The control requires the structure size before it is given bitmaps or buttons.
    WinApi.SendMessageW(window, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    W.toolBarInUse = 1;
    TBADDBITMAP add{nullptr, reinterpret_cast<UINT_PTR>(bitmap)};
    WinApi.SendMessageW(window, TB_ADDBITMAP, static_cast<WPARAM>(imageCount), reinterpret_cast<LPARAM>(&add));
    W.toolBarButtonCount = 0;
  } else {
    // The old buttons refer to images of the old strip, so they go first. The control is then
    // switched to the new strip, and only after that is the old bitmap deleted.
    RemoveAllToolBarButtons();
    TBREPLACEBITMAP replace{nullptr, reinterpret_cast<UINT_PTR>(W.toolBarBitmap), nullptr,
                            reinterpret_cast<UINT_PTR>(bitmap), imageCount};
    WinApi.SendMessageW(W.toolBarWindow, TB_REPLACEBITMAP, 0, reinterpret_cast<LPARAM>(&replace));
    if (W.toolBarBitmap != nullptr) WinApi.DeleteObject(W.toolBarBitmap);
  }
  // The images lie side by side at equal width: a strip 160 wide with 10 images gives 16 each. A
  // remainder is lost, so 165 also gives 16.
  WinApi.SendMessageW(W.toolBarWindow, TB_SETBITMAPSIZE, 0, MAKELPARAM(size.bmWidth / imageCount, size.bmHeight));
  W.toolBarBitmap = bitmap;

  // Kinds 6 to 10 are kept and others are replaced by 6: 8 stays, 0 becomes 6. The layout follows,
  // with the toolbar already in place to be measured.
  if (W.styleMode < 6 || W.styleMode > 10) SetWindowStyleKind(6);
  ProcessWindowSize();
  return 0;
}

int CreateToolBarN(const char* file, int length, int imageCount, int resourceId) {
  // Null is passed on unconverted, since CreateToolBarW takes it to mean a resource or a removal.
  if (file == nullptr) return CreateToolBarW(nullptr, imageCount, resourceId);
  WideText wide(file, length);
  return wide.Ok() ? CreateToolBarW(wide.Text, imageCount, resourceId) : -1;
}

int CreateToolBar(const char* file, int imageCount, int resourceId) {
  return CreateToolBarN(file, -1, imageCount, resourceId);
}

int AppendToolBarButton(int type, int state, int image, int id) {
  EnsureWinApiTable();
  if (!W.toolBarInUse) return -1;
  if (ToolBar_Full(u"ツールバーのボタンの数が最大数の %d に達している為ボタンを追加できませんでした")) return -1;
  if (type < 0 || type > 3) {
    LogPrintfUtf16(u"ツールバーのボタン追加関数において Type の値が不正な値 %d となっています", type);
    return -1;
  }
  if (state < 0 || state > 3) {
    LogPrintfUtf16(u"ツールバーのボタン追加関数において State の値が不正な値 %d となっています", state);
    return -1;
  }
  // The id is not checked for duplicates; of two equal ids, lookups find the one added first.
  ToolBar_Add(image, id + KV_TOOLBAR_COMMAND_BASE, ToolBar_AppendBits(type, state), kStyles[type], id, type, state);
  return 0;
}

int AppendToolBarSeparator() {
  EnsureWinApiTable();
  if (!W.toolBarInUse) return -1;
  if (ToolBar_Full(u"ツールバーのアイテムの数が最大数の %d に達している為隙間を追加できませんでした")) return -1;
  // A separator takes one of the 64 places. Its id 0 cannot be mistaken for a button's, because
  // lookups skip type 3.
  ToolBar_Add(0, 0, TBSTATE_ENABLED, TBSTYLE_SEP, 0, 3, 0);
  return 0;
}

int RemoveAllToolBarButtons() {
  EnsureWinApiTable();
  if (!W.toolBarInUse) return -1;
  // Index 0 each time, because the remaining buttons move up after a deletion. The table's count
  // must match the control's for this to empty it.
  for (int i = 0; i < W.toolBarButtonCount; ++i) WinApi.SendMessageW(W.toolBarWindow, TB_DELETEBUTTON, 0, 0);
  W.toolBarButtonCount = 0;
  return 0;
}

int ToolBar_FindButton(int id) {
  if (!W.toolBarInUse) return -1;
  for (int i = 0; i < W.toolBarButtonCount; ++i) {
    if (W.toolBarButtons[i].type != 3 && W.toolBarButtons[i].id == id) return i;
  }
  return -1;
}

int ReadToolBarButtonState(int id) {
  EnsureWinApiTable();
  if (!W.toolBarInUse) return -1;
  ToolBarButtonRecord* found = ToolBar_Lookup(id);
  if (found == nullptr) return -1;
  ToolBarButtonRecord& button = *found;
  if (button.type == 1 || button.type == 2) {
    // The user can switch a check button without the record learning of it, so the control is
    // asked. Its failure value -1 has all bits set and must be ruled out before the mask.
    LRESULT bits = WinApi.SendMessageW(W.toolBarWindow, TB_GETSTATE, static_cast<WPARAM>(id + KV_TOOLBAR_COMMAND_BASE), 0);
    return bits != -1 && (bits & (TBSTATE_CHECKED | TBSTATE_PRESSED)) != 0 ? 1 : 0;
  }
  // A push button with a fixed state reports that: 1 for state 1, 0 for 2 and 3. Only in state 0
  // does the latched click count, and reading it uses it up.
  if (button.state != 0) return button.state == 1 ? 1 : 0;
  int clicked = button.clicked;
  button.clicked = 0;
  return clicked;
}

int ChangeToolBarButtonState(int id, int state) {
  EnsureWinApiTable();
  if (!W.toolBarInUse) return -1;
  ToolBarButtonRecord* found = ToolBar_Lookup(id);
  if (found == nullptr) return -1;
  ToolBarButtonRecord& button = *found;
  button.state = state;
  // A click not yet read is discarded with the old state.
  button.clicked = 0;
  WinApi.SendMessageW(W.toolBarWindow, TB_SETSTATE, static_cast<WPARAM>(id + KV_TOOLBAR_COMMAND_BASE),
                      MAKELPARAM(ToolBar_ChangeBits(button.type, state), 0));
  return 0;
}

int MeasureToolBar() {
  if (!W.toolBarInUse || W.toolBarWindow == nullptr) return 0;
  EnsureWinApiTable();
  RECT r{};
  if (WinApi.GetWindowRect == nullptr || !WinApi.GetWindowRect(W.toolBarWindow, &r)) return 0;
  return r.bottom - r.top;
}

// The same order as removal in CreateToolBarW, but without laying out the window again, as it is
// about to go.
int ToolBar_Remove() {
  if (!W.toolBarInUse) return 0;
  EnsureWinApiTable();
  RemoveAllToolBarButtons();
  if (W.toolBarWindow != nullptr) WinApi.SendMessageW(W.toolBarWindow, WM_CLOSE, 0, 0);
  W.toolBarWindow = nullptr;
  if (W.toolBarBitmap != nullptr) WinApi.DeleteObject(W.toolBarBitmap);
  W.toolBarBitmap = nullptr;
  W.toolBarInUse = 0;
  return 0;
}

// Takes the base off again: base + 5 looks for the button with id 5. Lower ids, and ones without a
// record, are left to the menu.
int ToolBar_HandleCommand(int id) {
  if (W.toolBarInUse != 1 || id < KV_TOOLBAR_COMMAND_BASE) return 0;
  int index = ToolBar_FindButton(id - KV_TOOLBAR_COMMAND_BASE);
  if (index < 0) return 0;
  // Check buttons are claimed too but not latched, because the control keeps their state.
  if (W.toolBarButtons[index].type == 0) W.toolBarButtons[index].clicked = 1;
  return 1;
}
