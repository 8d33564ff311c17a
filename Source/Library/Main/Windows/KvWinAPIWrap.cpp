// Korvan: the wide-or-ANSI wrappers. With wide functions each wrapper is one
// test and a call; without them texts are converted between UTF-16 and the
// library's default char encoding (TextDefaults) around the ANSI call.
// Leans on KvChar for the conversions and on the tracked allocator for the
// buffers of long texts.
#include "KvWinAPIWrap.h"

#include "KvChar.h"
#include "KvMemory.h"
#include "KvWinAPIRecords.h"

#include <cstring>

namespace {

// A text on its way to an ANSI function: converted into a 512-byte stack
// buffer while length * 6 + 16 bytes fit in it (texts of up to 82 units),
// else into a tracked block released with the argument.
struct AnsiArg {
  // Not cleared on construction; its contents count only once WinApi_ToAnsi has pointed Text at
  // it.
  char Stack[512];
  char* Block = nullptr;
  // Stays null when the caller's text was null, so the ANSI function receives null and not an
  // empty text.
  const char* Text = nullptr;
  AnsiArg() = default;
  // Text may point into this object's own Stack, and the destructor frees Block. A copy would
  // point into another object and free the same block twice.
  AnsiArg(const AnsiArg&) = delete;
  AnsiArg& operator=(const AnsiArg&) = delete;
  ~AnsiArg() {
    if (Block != nullptr) TrackedFree(Block);
  }
};

// Converts a wide text (null stays null); false when its block cannot be
// allocated.
bool WinApi_ToAnsi(AnsiArg* arg, LPCWSTR text, int line) {
  if (text == nullptr) return true;
  TextEncodingId wide = GetWideEncoding();
  TextEncodingId narrow = GetNarrowEncoding();
  int length = Text_Length(wide, text);
  // Six bytes for each UTF-16 unit plus 16 spare: 82 units need 508 bytes and stay on the stack,
  // 83 need 514 and take a block. The product is formed in 64 bits, so an int length cannot
  // overflow it.
  uint64_t size = static_cast<uint64_t>(length) * 6 + 16;
  char* buffer = arg->Stack;
  if (size > sizeof arg->Stack) {
    buffer = static_cast<char*>(TrackedAlloc(size, __FILE__, line));
    if (buffer == nullptr) return false;
    // From here the destructor owns the block, so the wrapper can return at any point without
    // freeing it by hand.
    arg->Block = buffer;
  }
  Text_Convert(text, length, wide, buffer, size, narrow);
  arg->Text = buffer;
  return true;
}

// Converts a terminated char text that an ANSI function wrote into a wide
// buffer of destBytes bytes. Returns the wide units written without the
// terminator, or -1 when the whole text does not fit (nothing usable then).
int WinApi_FromAnsi(const char* text, LPWSTR destination, uint64_t destBytes) {
  TextEncodingId narrow = GetNarrowEncoding();
  TextEncodingId wide = GetWideEncoding();
  // Without a destination Text_Convert only measures. The result is in bytes and includes the
  // terminator: "abc" needs 8 bytes, and the function later returns 8 / 2 - 1 = 3.
  int64_t needed = Text_Convert(text, -1, narrow, nullptr, 0, wide);
  if (destination == nullptr || needed <= 0 || static_cast<uint64_t>(needed) > destBytes) {
    // A refused text leaves an empty one behind where there is room for a single unit, so the
    // caller does not read old buffer contents.
    if (destination != nullptr && destBytes >= 2) destination[0] = 0;
    return -1;
  }
  Text_Convert(text, -1, narrow, destination, destBytes, wide);
  return static_cast<int>(needed / 2 - 1);
}

// A fixed-size char member converted into a fixed-size wide member; cut at a
// whole character when it does not fit (records keep what fits).
void WinApi_MemberFromAnsi(const char* text, size_t textBytes, WCHAR* destination, uint64_t destBytes) {
  char terminated[260];
  // A full member may have no terminator, and the length -1 below makes the conversion run up to
  // one. The copy supplies it: a 32-byte name is copied whole and ended at index 32, while a
  // 260-byte one is cut to 259 bytes.
  size_t n = textBytes < sizeof terminated - 1 ? textBytes : sizeof terminated - 1;
  std::memcpy(terminated, text, n);
  terminated[n] = 0;
  Text_Convert(terminated, -1, GetNarrowEncoding(), destination, destBytes, GetWideEncoding());
}

// A wide member converted into a fixed-size char member.
void WinApi_MemberToAnsi(const WCHAR* text, size_t textUnits, void* destination, uint64_t destBytes) {
  WCHAR terminated[260];
  // The source is counted in units but the destination in bytes. A 32-unit name is read as 64
  // bytes here and may fill at most 32 bytes of the ANSI member.
  size_t n = textUnits < 259 ? textUnits : 259;
  std::memcpy(terminated, text, n * sizeof(WCHAR));
  terminated[n] = 0;
  Text_Convert(terminated, -1, GetWideEncoding(), destination, destBytes, GetNarrowEncoding());
}

// Only the value 1 selects the wide entries; every other value takes the ANSI path. The wrappers
// ask again on each call and keep no choice of their own.
bool WinApi_Wide() { return WinApi.WideApiUsable == 1; }

// Records of unknown layout in the platform headers are copied through their
// mirrors (KvWinAPIRecords.h).
template <typename Record>
Record WinApi_Load(const void* source) {
  // The wrapper gets its own copy to edit, so the caller's record stays as it was until a
  // WinApi_Store. The source must not be null and must hold sizeof(Record) bytes.
  Record record;
  std::memcpy(&record, source, sizeof record);
  return record;
}

// Writes the whole mirror whatever size the record's own size member states, so the destination
// must be at least as large as the mirror.
template <typename Record>
void WinApi_Store(void* destination, const Record& record) {
  std::memcpy(destination, &record, sizeof record);
}

// DEVMODEW to DEVMODEA: every member, the two names converted into 32 bytes.
// The ANSI record states its own size, so that the ANSI function reads no
// further than the record reaches.
WinRec_DevModeA WinApi_DevModeToAnsi(const WinRec_DevModeW& wide) {
  WinRec_DevModeA ansi;
  // Starting from zero keeps leftover stack bytes out of the parts of the names that the
  // conversion does not write.
  std::memset(&ansi, 0, sizeof ansi);
  WinApi_MemberToAnsi(wide.dmDeviceName, 32, ansi.dmDeviceName, sizeof ansi.dmDeviceName);
  // The members from dmSpecVersion to dmCollate have the same types in both forms and travel as
  // one block: 102 - 64 = 38 bytes in the wide record, 70 - 32 = 38 in the ANSI one.
  std::memcpy(&ansi.dmSpecVersion, &wide.dmSpecVersion,
              offsetof(WinRec_DevModeW, dmFormName) - offsetof(WinRec_DevModeW, dmSpecVersion));
  // Has to follow the block copy, which brings the wide record's dmSize along and would overwrite
  // this value.
  ansi.dmSize = sizeof(WinRec_DevModeA);
  WinApi_MemberToAnsi(wide.dmFormName, 32, ansi.dmFormName, sizeof ansi.dmFormName);
  ansi.dmLogPixels = wide.dmLogPixels;
  // The tail is a run of DWORDs in both forms: 220 - 168 = 52 bytes here and 156 - 104 = 52 in the
  // ANSI record.
  std::memcpy(&ansi.dmBitsPerPel, &wide.dmBitsPerPel, sizeof(WinRec_DevModeW) - offsetof(WinRec_DevModeW, dmBitsPerPel));
  return ansi;
}

// DEVMODEA back to DEVMODEW: every member, the names converted into 64 bytes.
void WinApi_DevModeFromAnsi(const WinRec_DevModeA& ansi, WinRec_DevModeW* wide) {
  // The last argument is in bytes: 64 for the 32 wide units of the name.
  WinApi_MemberFromAnsi(reinterpret_cast<const char*>(ansi.dmDeviceName), 32, wide->dmDeviceName, 64);
  // The same 38-byte block as in WinApi_DevModeToAnsi, measured on the ANSI record. A member added
  // to one mirror's block must be added to the other.
  std::memcpy(&wide->dmSpecVersion, &ansi.dmSpecVersion,
              offsetof(WinRec_DevModeA, dmFormName) - offsetof(WinRec_DevModeA, dmSpecVersion));
  WinApi_MemberFromAnsi(reinterpret_cast<const char*>(ansi.dmFormName), 32, wide->dmFormName, 64);
  wide->dmLogPixels = ansi.dmLogPixels;
  std::memcpy(&wide->dmBitsPerPel, &ansi.dmBitsPerPel, sizeof(WinRec_DevModeA) - offsetof(WinRec_DevModeA, dmBitsPerPel));
}

// The menu-item text that GetMenuItemInfoA writes on the ANSI path; shared by
// all callers (the library reads menu items from its menu code only).
char g_menuItemText[1024];

// Shared by the insert and set wrappers, which differ only in the function they pass. The
// converted pointer goes into a local copy of the record, so the caller's info is never changed.
// line is the wrapper's own line, used for the tracked allocation.
BOOL WinApi_MenuItemCall(BOOL(WINAPI* ansiFunction)(HMENU, UINT, BOOL, const MENUITEMINFOA*), HMENU menu, UINT item,
                         BOOL byPosition, const MENUITEMINFOW* info, int line) {
  if (info == nullptr) return ansiFunction(menu, item, byPosition, nullptr);
  WinRec_MenuItemInfo record = WinApi_Load<WinRec_MenuItemInfo>(info);
  AnsiArg text;
  // dwTypeData is a text only when the mask asks for the type and the type is exactly the string
  // type. In other cases it goes through untouched, since it may hold something that is not a
  // text.
  if ((record.fMask & KV_MIIM_TYPE) != 0 && record.fType == KV_MFT_STRING) {
    if (!WinApi_ToAnsi(&text, static_cast<LPCWSTR>(record.dwTypeData), line)) return 0;
    record.dwTypeData = const_cast<char*>(text.Text);
  }
  // text must still be in scope here, because the record points into its buffer.
  return ansiFunction(menu, item, byPosition, reinterpret_cast<const MENUITEMINFOA*>(&record));
}

// Gives the table entry the plain function type that WinApi_MenuItemCall takes.
// WinAPI_InsertMenuItemW has tested the entry for null before this can run.
BOOL WinApi_InsertMenuItemA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info) {
  return WinApi.InsertMenuItemA(menu, item, byPosition, info);
}
// The same adapter for the set call; its entry is tested in WinAPI_SetMenuItemInfoW.
BOOL WinApi_SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info) {
  return WinApi.SetMenuItemInfoA(menu, item, byPosition, info);
}

}  // namespace

// Picks the wide or the ANSI entry; a missing entry gives the failure value.
#define KV_WRAP_CHOOSE(wideName, ansiName, failure) \
  if (WinApi_Wide()) {                              \
    if (WinApi.wideName == nullptr) return failure; \
  } else if (WinApi.ansiName == nullptr) {          \
    return failure;                                 \
  }

// The pass-through wrappers: the same arguments to the wide or ANSI entry.
#define KV_WRAP_PASS(ret, wideName, ansiName, params, args)         \
  ret WinAPI_##wideName params {                                    \
    KV_WRAP_CHOOSE(wideName, ansiName, ret())                       \
    return WinApi_Wide() ? WinApi.wideName args : WinApi.ansiName args; \
  }

// Each use defines one complete wrapper. A missing entry returns ret(), which is 0 or null for
// these types. No argument is converted, so only functions whose parameters can go unchanged to
// both entries belong in this list; a text parameter needs a wrapper of its own.
KV_WRAP_PASS(int, CopyAcceleratorTableW, CopyAcceleratorTableA, (HACCEL table, ACCEL* entries, int count),
             (table, entries, count))
KV_WRAP_PASS(HACCEL, CreateAcceleratorTableW, CreateAcceleratorTableA, (ACCEL * entries, int count), (entries, count))
KV_WRAP_PASS(LRESULT, DefWindowProcW, DefWindowProcA, (HWND window, UINT message, WPARAM wParam, LPARAM lParam),
             (window, message, wParam, lParam))
KV_WRAP_PASS(LRESULT, DispatchMessageW, DispatchMessageA, (const MSG* message), (message))
KV_WRAP_PASS(BOOL, GetMessageW, GetMessageA, (MSG * message, HWND window, UINT filterMin, UINT filterMax),
             (message, window, filterMin, filterMax))
KV_WRAP_PASS(LONG_PTR, GetWindowLongPtrW, GetWindowLongPtrA, (HWND window, int index), (window, index))
KV_WRAP_PASS(LONG, GetWindowLongW, GetWindowLongA, (HWND window, int index), (window, index))
KV_WRAP_PASS(BOOL, IsDialogMessageW, IsDialogMessageA, (HWND dialog, MSG* message), (dialog, message))
KV_WRAP_PASS(BOOL, PeekMessageW, PeekMessageA, (MSG * message, HWND window, UINT filterMin, UINT filterMax, UINT remove),
             (message, window, filterMin, filterMax, remove))
KV_WRAP_PASS(BOOL, PostMessageW, PostMessageA, (HWND window, UINT message, WPARAM wParam, LPARAM lParam),
             (window, message, wParam, lParam))
KV_WRAP_PASS(BOOL, PostThreadMessageW, PostThreadMessageA, (DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam),
             (threadId, message, wParam, lParam))
KV_WRAP_PASS(LRESULT, SendMessageW, SendMessageA, (HWND window, UINT message, WPARAM wParam, LPARAM lParam),
             (window, message, wParam, lParam))
KV_WRAP_PASS(ULONG_PTR, SetClassLongPtrW, SetClassLongPtrA, (HWND window, int index, LONG_PTR value),
             (window, index, value))
KV_WRAP_PASS(DWORD, SetClassLongW, SetClassLongA, (HWND window, int index, LONG value), (window, index, value))
KV_WRAP_PASS(LONG_PTR, SetWindowLongPtrW, SetWindowLongPtrA, (HWND window, int index, LONG_PTR value),
             (window, index, value))
KV_WRAP_PASS(LONG, SetWindowLongW, SetWindowLongA, (HWND window, int index, LONG value), (window, index, value))
KV_WRAP_PASS(BOOL, SystemParametersInfoW, SystemParametersInfoA, (UINT action, UINT parameter, LPVOID value, UINT winIni),
             (action, parameter, value, winIni))
KV_WRAP_PASS(int, TranslateAcceleratorW, TranslateAcceleratorA, (HWND window, HACCEL table, MSG* message),
             (window, table, message))
#undef KV_WRAP_PASS

// The Load wrappers get integer resource identifiers, which pass unchanged.
HCURSOR WinAPI_LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  // The macro leaves the function when the entry for the current mode is missing, so the calls
  // after it need no null test.
  KV_WRAP_CHOOSE(LoadCursorW, LoadCursorA, nullptr)
  if (WinApi_Wide()) return WinApi.LoadCursorW(instance, name);
  // Only the pointer's type changes. An integer identifier is the pointer's value itself, so there
  // is nothing to convert; a real name would arrive here as unconverted UTF-16.
  return WinApi.LoadCursorA(instance, reinterpret_cast<LPCSTR>(name));
}

// Takes integer identifiers on the ANSI path for the same reason as WinAPI_LoadCursorW.
HICON WinAPI_LoadIconW(HINSTANCE instance, LPCWSTR name) {
  KV_WRAP_CHOOSE(LoadIconW, LoadIconA, nullptr)
  if (WinApi_Wide()) return WinApi.LoadIconW(instance, name);
  return WinApi.LoadIconA(instance, reinterpret_cast<LPCSTR>(name));
}

// As with cursors and icons, name must be an integer identifier on the ANSI path.
HMENU WinAPI_LoadMenuW(HINSTANCE instance, LPCWSTR name) {
  KV_WRAP_CHOOSE(LoadMenuW, LoadMenuA, nullptr)
  if (WinApi_Wide()) return WinApi.LoadMenuW(instance, name);
  return WinApi.LoadMenuA(instance, reinterpret_cast<LPCSTR>(name));
}

// ---------------------------------------------------------------- without an ANSI call

DWORD WinAPI_CharLowerBuffW(LPWSTR text, DWORD length) {
  if (WinApi_Wide()) return WinApi.CharLowerBuffW != nullptr ? WinApi.CharLowerBuffW(text, length) : 0;
  // The given length bounds the work: the buffer need not be terminated.
  if (text == nullptr) return 0;
  // Lowers only A to Z: 'A' is 65 and becomes 65 + 32 = 97. Other letters stay as they are, and a
  // zero unit does not end the loop.
  for (DWORD i = 0; i < length; ++i) {
    if (text[i] >= u'A' && text[i] <= u'Z') text[i] = static_cast<WCHAR>(text[i] + 32);
  }
  return length;
}

int WinAPI_lstrlenW(LPCWSTR text) {
  if (WinApi_Wide()) return WinApi.lstrlenW != nullptr ? WinApi.lstrlenW(text) : 0;
  // Null counts as an empty text on this path and is not passed to Text_Length.
  return text != nullptr ? Text_Length(GetWideEncoding(), text) : 0;
}

int WinAPI_lstrcmpW(LPCWSTR first, LPCWSTR second) {
  if (WinApi_Wide()) return WinApi.lstrcmpW != nullptr ? WinApi.lstrcmpW(first, second) : 0;
  // Both texts are already wide, so they are compared in place and no ANSI entry is needed.
  return Text_Compare(GetWideEncoding(), first, second);
}

LPWSTR WinAPI_lstrcpyW(LPWSTR destination, LPCWSTR source) {
  if (WinApi_Wide()) return WinApi.lstrcpyW != nullptr ? WinApi.lstrcpyW(destination, source) : nullptr;
  // No size is passed, so the destination must have room for the whole source and its terminator.
  Text_Copy(GetWideEncoding(), destination, source);
  return destination;
}

// As lstrcpynW: at most length - 1 units and always a terminator.
LPWSTR WinAPI_lstrcpynW(LPWSTR destination, LPCWSTR source, int length) {
  if (WinApi_Wide()) return WinApi.lstrcpynW != nullptr ? WinApi.lstrcpynW(destination, source, length) : nullptr;
  // With no room even for a terminator nothing is written, and the destination keeps its contents.
  if (length <= 0) return destination;
  // One unit is held back for the terminator. With length 5 at most 4 units are copied, and the
  // zero lands at index 4 or earlier.
  int copied = Text_CopyCount(GetWideEncoding(), destination, source, length - 1);
  destination[copied] = 0;
  return destination;
}

int WinAPI_EnumFontFamiliesExW(HDC dc, LOGFONTW* font, FONTENUMPROCW callback, LPARAM data, DWORD flags) {
  // The callback expects wide records, so there is no ANSI path. Without the wide entry the result
  // is -1 and the callback does not run.
  if (!WinApi_Wide() || WinApi.EnumFontFamiliesExW == nullptr) return -1;
  return WinApi.EnumFontFamiliesExW(dc, font, callback, data, flags);
}

DWORD WinAPI_GetCharacterPlacementW(HDC dc, LPCWSTR text, int count, int maxExtent, GCP_RESULTSW* results,
                                    DWORD flags) {
  // The results record is a wide one, and it is not translated. Without the wide entry the call
  // returns 0 and leaves results untouched.
  if (!WinApi_Wide() || WinApi.GetCharacterPlacementW == nullptr) return 0;
  return WinApi.GetCharacterPlacementW(dc, text, count, maxExtent, results, flags);
}

// ---------------------------------------------------------------- texts going in

HANDLE WinAPI_CreateFileW(LPCWSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                          DWORD disposition, DWORD flags, HANDLE templateFile) {
  KV_WRAP_CHOOSE(CreateFileW, CreateFileA, nullptr)
  if (WinApi_Wide()) return WinApi.CreateFileW(name, access, shareMode, attributes, disposition, flags, templateFile);
  // Holds the converted path until the wrapper returns, which covers the ANSI call. The text
  // wrappers below all rely on this lifetime.
  AnsiArg path;
  if (!WinApi_ToAnsi(&path, name, __LINE__)) return nullptr;
  return WinApi.CreateFileA(path.Text, access, shareMode, attributes, disposition, flags, templateFile);
}

BOOL WinAPI_DeleteFileW(LPCWSTR name) {
  KV_WRAP_CHOOSE(DeleteFileW, DeleteFileA, 0)
  if (WinApi_Wide()) return WinApi.DeleteFileW(name);
  AnsiArg path;
  // A failed conversion returns the same 0 as a failed deletion, and no file is touched.
  if (!WinApi_ToAnsi(&path, name, __LINE__)) return 0;
  return WinApi.DeleteFileA(path.Text);
}

BOOL WinAPI_SetCurrentDirectoryW(LPCWSTR path) {
  KV_WRAP_CHOOSE(SetCurrentDirectoryW, SetCurrentDirectoryA, 0)
  if (WinApi_Wide()) return WinApi.SetCurrentDirectoryW(path);
  AnsiArg text;
  // When the conversion fails the current directory stays as it was.
  if (!WinApi_ToAnsi(&text, path, __LINE__)) return 0;
  return WinApi.SetCurrentDirectoryA(text.Text);
}

HMODULE WinAPI_GetModuleHandleW(LPCWSTR name) {
  KV_WRAP_CHOOSE(GetModuleHandleW, GetModuleHandleA, nullptr)
  if (WinApi_Wide()) return WinApi.GetModuleHandleW(name);
  AnsiArg text;
  if (!WinApi_ToAnsi(&text, name, __LINE__)) return nullptr;
  // A null name stays null through the conversion, and Windows then returns the handle of the
  // program's own executable.
  return WinApi.GetModuleHandleA(text.Text);
}

void WinAPI_OutputDebugStringW(LPCWSTR text) {
  // Written out by hand because KV_WRAP_CHOOSE returns a value and this function has none. A
  // missing entry or a failed conversion simply drops the message.
  if (WinApi_Wide()) {
    if (WinApi.OutputDebugStringW != nullptr) WinApi.OutputDebugStringW(text);
    return;
  }
  if (WinApi.OutputDebugStringA == nullptr) return;
  AnsiArg ansi;
  if (!WinApi_ToAnsi(&ansi, text, __LINE__)) return;
  WinApi.OutputDebugStringA(ansi.Text);
}

HFONT WinAPI_CreateFontW(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                         DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                         DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName) {
  KV_WRAP_CHOOSE(CreateFontW, CreateFontA, nullptr)
  if (WinApi_Wide()) {
    return WinApi.CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                              outPrecision, clipPrecision, quality, pitchAndFamily, faceName);
  }
  AnsiArg face;
  // Only the face name needs converting, and a null one stays null. The numeric arguments mean the
  // same to both entries.
  if (!WinApi_ToAnsi(&face, faceName, __LINE__)) return nullptr;
  return WinApi.CreateFontA(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                            outPrecision, clipPrecision, quality, pitchAndFamily, face.Text);
}

HWND WinAPI_CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter) {
  KV_WRAP_CHOOSE(CreateWindowExW, CreateWindowExA, nullptr)
  if (WinApi_Wide()) {
    return WinApi.CreateWindowExW(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance,
                                  parameter);
  }
  AnsiArg ansiClass, ansiName;
  // Both texts are converted before the call. If the second fails, the first one's block is
  // released by its destructor on the way out.
  if (!WinApi_ToAnsi(&ansiClass, className, __LINE__) || !WinApi_ToAnsi(&ansiName, windowName, __LINE__)) {
    return nullptr;
  }
  return WinApi.CreateWindowExA(exStyle, ansiClass.Text, ansiName.Text, style, x, y, width, height, parent, menu,
                                instance, parameter);
}

HWND WinAPI_FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  KV_WRAP_CHOOSE(FindWindowW, FindWindowA, nullptr)
  if (WinApi_Wide()) return WinApi.FindWindowW(className, windowName);
  AnsiArg ansiClass, ansiName;
  // A null class or window name reaches FindWindowA as null, which matches any; an empty text
  // would not.
  if (!WinApi_ToAnsi(&ansiClass, className, __LINE__) || !WinApi_ToAnsi(&ansiName, windowName, __LINE__)) {
    return nullptr;
  }
  return WinApi.FindWindowA(ansiClass.Text, ansiName.Text);
}

HRSRC WinAPI_FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
  KV_WRAP_CHOOSE(FindResourceW, FindResourceA, nullptr)
  if (WinApi_Wide()) return WinApi.FindResourceW(module, name, type);
  AnsiArg ansiName, ansiType;
  if (!WinApi_ToAnsi(&ansiName, name, __LINE__) || !WinApi_ToAnsi(&ansiType, type, __LINE__)) return nullptr;
  return WinApi.FindResourceA(module, ansiName.Text, ansiType.Text);
}

int WinAPI_MessageBoxW(HWND window, LPCWSTR text, LPCWSTR caption, UINT type) {
  KV_WRAP_CHOOSE(MessageBoxW, MessageBoxA, 0)
  if (WinApi_Wide()) return WinApi.MessageBoxW(window, text, caption, type);
  AnsiArg ansiText, ansiCaption;
  // The 0 for a failed conversion is also what MessageBox returns when it cannot show the box, so
  // callers have one failure value to test.
  if (!WinApi_ToAnsi(&ansiText, text, __LINE__) || !WinApi_ToAnsi(&ansiCaption, caption, __LINE__)) return 0;
  return WinApi.MessageBoxA(window, ansiText.Text, ansiCaption.Text, type);
}

BOOL WinAPI_SetWindowTextW(HWND window, LPCWSTR text) {
  KV_WRAP_CHOOSE(SetWindowTextW, SetWindowTextA, 0)
  if (WinApi_Wide()) return WinApi.SetWindowTextW(window, text);
  AnsiArg ansi;
  // On a failed conversion the window keeps its present title.
  if (!WinApi_ToAnsi(&ansi, text, __LINE__)) return 0;
  return WinApi.SetWindowTextA(window, ansi.Text);
}

BOOL WinAPI_UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  KV_WRAP_CHOOSE(UnregisterClassW, UnregisterClassA, 0)
  if (WinApi_Wide()) return WinApi.UnregisterClassW(className, instance);
  AnsiArg ansi;
  // The class name must convert to the same bytes as it did at registration, so the default char
  // encoding should not change in between.
  if (!WinApi_ToAnsi(&ansi, className, __LINE__)) return 0;
  return WinApi.UnregisterClassA(ansi.Text, instance);
}

UINT WinAPI_RegisterWindowMessageW(LPCWSTR name) {
  KV_WRAP_CHOOSE(RegisterWindowMessageW, RegisterWindowMessageA, 0)
  if (WinApi_Wide()) return WinApi.RegisterWindowMessageW(name);
  AnsiArg ansi;
  // Windows never hands out 0 as a registered message, so 0 clearly marks the failure.
  if (!WinApi_ToAnsi(&ansi, name, __LINE__)) return 0;
  return WinApi.RegisterWindowMessageA(ansi.Text);
}

BOOL WinAPI_TextOutW(HDC dc, int x, int y, LPCWSTR text, int length) {
  KV_WRAP_CHOOSE(TextOutW, TextOutA, 0)
  if (WinApi_Wide()) return WinApi.TextOutW(dc, x, y, text, length);
  AnsiArg ansi;
  if (!WinApi_ToAnsi(&ansi, text, __LINE__)) return 0;
  return WinApi.TextOutA(dc, x, y, ansi.Text, length);
}

BOOL WinAPI_GetTextExtentPoint32W(HDC dc, LPCWSTR text, int length, SIZE* size) {
  KV_WRAP_CHOOSE(GetTextExtentPoint32W, GetTextExtentPoint32A, 0)
  if (WinApi_Wide()) return WinApi.GetTextExtentPoint32W(dc, text, length, size);
  AnsiArg ansi;
  if (!WinApi_ToAnsi(&ansi, text, __LINE__)) return 0;
  return WinApi.GetTextExtentPoint32A(dc, ansi.Text, length, size);
}

LSTATUS WinAPI_RegOpenKeyW(HKEY key, LPCWSTR subKey, PHKEY result) {
  KV_WRAP_CHOOSE(RegOpenKeyW, RegOpenKeyA, -1)
  if (WinApi_Wide()) return WinApi.RegOpenKeyW(key, subKey, result);
  AnsiArg ansi;
  // This -1 comes from the wrapper and leaves result unwritten; a status from RegOpenKeyA itself
  // passes through unchanged.
  if (!WinApi_ToAnsi(&ansi, subKey, __LINE__)) return -1;
  return WinApi.RegOpenKeyA(key, ansi.Text, result);
}

LSTATUS WinAPI_RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result) {
  KV_WRAP_CHOOSE(RegOpenKeyExW, RegOpenKeyExA, -1)
  if (WinApi_Wide()) return WinApi.RegOpenKeyExW(key, subKey, options, desired, result);
  AnsiArg ansi;
  // Only the key's name is converted; options, access rights and the result pointer do not depend
  // on the text form.
  if (!WinApi_ToAnsi(&ansi, subKey, __LINE__)) return -1;
  return WinApi.RegOpenKeyExA(key, ansi.Text, options, desired, result);
}

// The value's data reach the caller as the ANSI function wrote them.
LSTATUS WinAPI_RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                LPDWORD dataLength) {
  KV_WRAP_CHOOSE(RegQueryValueExW, RegQueryValueExA, -1)
  if (WinApi_Wide()) return WinApi.RegQueryValueExW(key, valueName, reserved, type, data, dataLength);
  AnsiArg ansi;
  // A null valueName stays null, which the registry reads as the key's unnamed default value. If
  // the conversion fails, type, data and dataLength are not written.
  if (!WinApi_ToAnsi(&ansi, valueName, __LINE__)) return -1;
  return WinApi.RegQueryValueExA(key, ansi.Text, reserved, type, data, dataLength);
}

HDC WinAPI_CreateDCW(LPCWSTR driver, LPCWSTR device, LPCWSTR port, const DEVMODEW* mode) {
  KV_WRAP_CHOOSE(CreateDCW, CreateDCA, nullptr)
  if (WinApi_Wide()) return WinApi.CreateDCW(driver, device, port, mode);
  AnsiArg ansiDriver, ansiDevice, ansiPort;
  // The || stops at the first text that fails. Null texts count as converted, so a caller may
  // leave out the driver, the device or the port.
  if (!WinApi_ToAnsi(&ansiDriver, driver, __LINE__) || !WinApi_ToAnsi(&ansiDevice, device, __LINE__) ||
      !WinApi_ToAnsi(&ansiPort, port, __LINE__)) {
    return nullptr;
  }
  // Null is handled apart because WinApi_Load reads through the pointer.
  if (mode == nullptr) return WinApi.CreateDCA(ansiDriver.Text, ansiDevice.Text, ansiPort.Text, nullptr);
  WinRec_DevModeA ansiMode = WinApi_DevModeToAnsi(WinApi_Load<WinRec_DevModeW>(mode));
  return WinApi.CreateDCA(ansiDriver.Text, ansiDevice.Text, ansiPort.Text, reinterpret_cast<const DEVMODEA*>(&ansiMode));
}

// ---------------------------------------------------------------- records and texts coming back

LONG WinAPI_ChangeDisplaySettingsW(DEVMODEW* mode, DWORD flags) {
  KV_WRAP_CHOOSE(ChangeDisplaySettingsW, ChangeDisplaySettingsA, 0)
  if (WinApi_Wide()) return WinApi.ChangeDisplaySettingsW(mode, flags);
  // A null mode asks Windows to return to the display mode stored in the registry, so it must
  // arrive as null and not as an empty record.
  if (mode == nullptr) return WinApi.ChangeDisplaySettingsA(nullptr, flags);
  // The ANSI function works on a converted copy, and nothing is written back into the caller's
  // mode.
  WinRec_DevModeA ansi = WinApi_DevModeToAnsi(WinApi_Load<WinRec_DevModeW>(mode));
  return WinApi.ChangeDisplaySettingsA(reinterpret_cast<DEVMODEA*>(&ansi), flags);
}

BOOL WinAPI_EnumDisplaySettingsW(LPCWSTR device, DWORD mode, DEVMODEW* devMode) {
  KV_WRAP_CHOOSE(EnumDisplaySettingsW, EnumDisplaySettingsA, 0)
  if (WinApi_Wide()) return WinApi.EnumDisplaySettingsW(device, mode, devMode);
  AnsiArg ansiDevice;
  // A null device stays null and means the display that the calling thread runs on.
  if (!WinApi_ToAnsi(&ansiDevice, device, __LINE__)) return 0;
  WinRec_DevModeA ansi;
  std::memset(&ansi, 0, sizeof ansi);
  // EnumDisplaySettings expects the size to be set before the call; the ANSI function gets the 156
  // bytes of its own form.
  ansi.dmSize = sizeof ansi;
  BOOL result = WinApi.EnumDisplaySettingsA(ansiDevice.Text, mode, reinterpret_cast<DEVMODEA*>(&ansi));
  // The copy back does not depend on the result, so the caller's record is overwritten after a
  // failed call as well. Its contents count only when the result is not 0.
  if (devMode != nullptr) {
    WinRec_DevModeW wide = WinApi_Load<WinRec_DevModeW>(devMode);
    WinApi_DevModeFromAnsi(ansi, &wide);
    WinApi_Store(devMode, wide);
  }
  return result;
}

BOOL WinAPI_EnumDisplayDevicesW(LPCWSTR device, DWORD index, DISPLAY_DEVICEW* info, DWORD flags) {
  KV_WRAP_CHOOSE(EnumDisplayDevicesW, EnumDisplayDevicesA, 0)
  if (WinApi_Wide()) return WinApi.EnumDisplayDevicesW(device, index, info, flags);
  AnsiArg ansiDevice;
  if (!WinApi_ToAnsi(&ansiDevice, device, __LINE__)) return 0;
  WinRec_DisplayDeviceA ansi;
  std::memset(&ansi, 0, sizeof ansi);
  // Windows checks cb on entry, so it has to state the ANSI record's 424 bytes before the call.
  ansi.cb = sizeof ansi;
  BOOL result = WinApi.EnumDisplayDevicesA(ansiDevice.Text, index, reinterpret_cast<DISPLAY_DEVICEA*>(&ansi), flags);
  if (info != nullptr) {
    WinRec_DisplayDeviceW wide;
    std::memset(&wide, 0, sizeof wide);
    wide.cb = ansi.cb;
    wide.StateFlags = ansi.StateFlags;
    // The destination sizes are in bytes: 32 units make 64 for the name, and 128 units make 256
    // for each of the three longer texts.
    WinApi_MemberFromAnsi(ansi.DeviceName, sizeof ansi.DeviceName, wide.DeviceName, 64);
    WinApi_MemberFromAnsi(ansi.DeviceString, sizeof ansi.DeviceString, wide.DeviceString, 256);
    WinApi_MemberFromAnsi(ansi.DeviceID, sizeof ansi.DeviceID, wide.DeviceID, 256);
    WinApi_MemberFromAnsi(ansi.DeviceKey, sizeof ansi.DeviceKey, wide.DeviceKey, 256);
    WinApi_Store(info, wide);
  }
  return result;
}

namespace {

// WIN32_FIND_DATAA to the caller's WIN32_FIND_DATAW.
void WinApi_FindDataFromAnsi(const WIN32_FIND_DATAA& ansi, WIN32_FIND_DATAW* wide) {
  // Attributes, times and sizes have the same types in both forms and are assigned one by one;
  // only the two names need a conversion.
  wide->dwFileAttributes = ansi.dwFileAttributes;
  wide->ftCreationTime = ansi.ftCreationTime;
  wide->ftLastAccessTime = ansi.ftLastAccessTime;
  wide->ftLastWriteTime = ansi.ftLastWriteTime;
  wide->nFileSizeHigh = ansi.nFileSizeHigh;
  wide->nFileSizeLow = ansi.nFileSizeLow;
  wide->dwReserved0 = ansi.dwReserved0;
  wide->dwReserved1 = ansi.dwReserved1;
  // cFileName has 260 bytes, of which WinApi_MemberFromAnsi takes at most 259 and then adds its
  // own terminator. The wide member has room for 260 units.
  WinApi_MemberFromAnsi(ansi.cFileName, sizeof ansi.cFileName, wide->cFileName, sizeof wide->cFileName);
  WinApi_MemberFromAnsi(ansi.cAlternateFileName, sizeof ansi.cAlternateFileName, wide->cAlternateFileName,
                        sizeof wide->cAlternateFileName);
}

}  // namespace

HANDLE WinAPI_FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  // The failure value is the one FindFirstFile itself uses, here and for a failed conversion, so
  // callers test for INVALID_HANDLE_VALUE and not for null.
  KV_WRAP_CHOOSE(FindFirstFileW, FindFirstFileA, INVALID_HANDLE_VALUE)
  if (WinApi_Wide()) return WinApi.FindFirstFileW(pattern, data);
  AnsiArg ansiPattern;
  if (!WinApi_ToAnsi(&ansiPattern, pattern, __LINE__)) return INVALID_HANDLE_VALUE;
  WIN32_FIND_DATAA ansi;
  // The copy back below runs even when nothing was found, so the record must not start with
  // leftover stack bytes.
  std::memset(&ansi, 0, sizeof ansi);
  HANDLE find = WinApi.FindFirstFileA(ansiPattern.Text, &ansi);
  if (data != nullptr) WinApi_FindDataFromAnsi(ansi, data);
  return find;
}

BOOL WinAPI_FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  KV_WRAP_CHOOSE(FindNextFileW, FindNextFileA, 0)
  if (WinApi_Wide()) return WinApi.FindNextFileW(find, data);
  // No text goes in, so nothing can fail before the call; only the names found have to be
  // converted on the way back.
  WIN32_FIND_DATAA ansi;
  std::memset(&ansi, 0, sizeof ansi);
  BOOL result = WinApi.FindNextFileA(find, &ansi);
  if (data != nullptr) WinApi_FindDataFromAnsi(ansi, data);
  return result;
}

BOOL WinAPI_GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  KV_WRAP_CHOOSE(GetMonitorInfoW, GetMonitorInfoA, 0)
  if (WinApi_Wide()) return WinApi.GetMonitorInfoW(monitor, info);
  if (info == nullptr) return WinApi.GetMonitorInfoA(monitor, nullptr);
  DWORD size;
  // The size member comes first in both the plain and the extended record, so it can be read
  // before the wrapper knows which one the caller passed.
  std::memcpy(&size, info, sizeof size);
  // Below 104 bytes the record is treated as the plain one, whose members are the same in both
  // forms. A caller's 40 goes straight through, while 104 takes the conversion below.
  if (size < sizeof(WinRec_MonitorInfoExW)) return WinApi.GetMonitorInfoA(monitor, info);  // no text in it
  WinRec_MonitorInfoExA ansi;
  std::memset(&ansi, 0, sizeof ansi);
  ansi.cbSize = sizeof ansi;
  BOOL result = WinApi.GetMonitorInfoA(monitor, reinterpret_cast<MONITORINFO*>(&ansi));
  // Starts from the caller's record, so that cbSize keeps its 104 and does not become the 72 of
  // the ANSI form.
  WinRec_MonitorInfoExW wide = WinApi_Load<WinRec_MonitorInfoExW>(info);
  wide.rcMonitor = ansi.rcMonitor;
  wide.rcWork = ansi.rcWork;
  wide.dwFlags = ansi.dwFlags;
  WinApi_MemberFromAnsi(ansi.szDevice, sizeof ansi.szDevice, wide.szDevice, sizeof wide.szDevice);
  WinApi_Store(info, wide);
  return result;
}

BOOL WinAPI_GetTextMetricsW(HDC dc, TEXTMETRICW* metrics) {
  KV_WRAP_CHOOSE(GetTextMetricsW, GetTextMetricsA, 0)
  if (WinApi_Wide()) return WinApi.GetTextMetricsW(dc, metrics);
  WinRec_TextMetricA ansi;
  std::memset(&ansi, 0, sizeof ansi);
  BOOL result = WinApi.GetTextMetricsA(dc, reinterpret_cast<TEXTMETRICA*>(&ansi));
  if (metrics != nullptr) {
    WinRec_TextMetricW wide;
    // The members end at byte 57 and the record has 60, so this also clears the three padding
    // bytes that WinApi_Store copies out.
    std::memset(&wide, 0, sizeof wide);
    // The eleven LONGs, 44 bytes, lead both forms and are copied as one block. The character
    // members after them have different widths and are assigned singly.
    std::memcpy(wide.Longs, ansi.Longs, sizeof wide.Longs);
    wide.tmFirstChar = ansi.tmFirstChar;  // widened, not converted
    wide.tmLastChar = ansi.tmLastChar;
    wide.tmDefaultChar = ansi.tmDefaultChar;
    wide.tmBreakChar = ansi.tmBreakChar;
    wide.tmItalic = ansi.tmItalic;
    wide.tmUnderlined = ansi.tmUnderlined;
    wide.tmStruckOut = ansi.tmStruckOut;
    wide.tmPitchAndFamily = ansi.tmPitchAndFamily;
    wide.tmCharSet = ansi.tmCharSet;
    WinApi_Store(metrics, wide);
  }
  return result;
}

BOOL WinAPI_GetVersionExW(OSVERSIONINFOW* info) {
  // Tested before the entries are looked at, so a null record gives 0 on the wide path as well.
  if (info == nullptr) return 0;
  KV_WRAP_CHOOSE(GetVersionExW, GetVersionExA, 0)
  if (WinApi_Wide()) return WinApi.GetVersionExW(info);
  WinRec_OsVersionInfoA ansi;
  std::memset(&ansi, 0, sizeof ansi);
  // GetVersionEx recognises the record's form by this size, so it must be set before the call: 148
  // for the ANSI form.
  ansi.Dwords[0] = sizeof ansi;
  BOOL result = WinApi.GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ansi));
  WinRec_OsVersionInfoW wide;
  std::memcpy(wide.Dwords, ansi.Dwords, sizeof wide.Dwords);  // the size member becomes 148
  WinApi_MemberFromAnsi(ansi.szCSDVersion, sizeof ansi.szCSDVersion, wide.szCSDVersion, sizeof wide.szCSDVersion);
  // Writes the 276 bytes of the plain wide record. Members that an extended record has after them
  // are left alone.
  WinApi_Store(info, wide);
  return result;
}

BOOL WinAPI_VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG conditionMask) {
  KV_WRAP_CHOOSE(VerifyVersionInfoW, VerifyVersionInfoA, 0)
  if (WinApi_Wide()) return WinApi.VerifyVersionInfoW(info, typeMask, conditionMask);
  if (info == nullptr) return WinApi.VerifyVersionInfoA(nullptr, typeMask, conditionMask);
  // All changes go into local copies; the caller's record is only read on this path.
  WinRec_OsVersionInfoExW wide = WinApi_Load<WinRec_OsVersionInfoExW>(info);
  WinRec_OsVersionInfoExA ansi;
  std::memset(&ansi, 0, sizeof ansi);
  std::memcpy(ansi.Dwords, wide.Dwords, sizeof ansi.Dwords);
  ansi.Dwords[0] = sizeof ansi;  // the ANSI record states its own size; the caller's stays unchanged
  // The source length is 128 units and the destination 128 bytes, so a text that grows in the char
  // encoding is cut to fit.
  WinApi_MemberToAnsi(wide.szCSDVersion, 128, ansi.szCSDVersion, sizeof ansi.szCSDVersion);
  ansi.wServicePackMajor = wide.wServicePackMajor;
  ansi.wServicePackMinor = wide.wServicePackMinor;
  ansi.wSuiteMask = wide.wSuiteMask;
  ansi.wProductType = wide.wProductType;
  ansi.wReserved = wide.wReserved;
  return WinApi.VerifyVersionInfoA(reinterpret_cast<OSVERSIONINFOEXA*>(&ansi), typeMask, conditionMask);
}

namespace {

// The window-class records differ between their A and W forms only in the
// type of the two names, which are converted when not null.
template <typename Record, typename AnsiRecord>
ATOM WinApi_RegisterClassAnsi(const void* windowClass, ATOM(WINAPI* ansiFunction)(const AnsiRecord*), int line) {
  // A null record goes to the ANSI function, which reports the error itself; WinApi_Load would
  // read through the pointer.
  if (windowClass == nullptr) return ansiFunction(nullptr);
  // Callers name the mirror type Record, while AnsiRecord is deduced from the function pointer.
  // The mirror must have the layout of that ANSI record.
  Record record = WinApi_Load<Record>(windowClass);
  AnsiArg menuName, className;
  if (!WinApi_ToAnsi(&menuName, static_cast<LPCWSTR>(record.lpszMenuName), line) ||
      !WinApi_ToAnsi(&className, static_cast<LPCWSTR>(record.lpszClassName), line)) {
    return 0;
  }
  // Only the two pointers in the copy change. A cbSize stays valid, since the extended record has
  // 80 bytes in both forms.
  record.lpszMenuName = menuName.Text;
  record.lpszClassName = className.Text;
  // menuName and className own the texts that the record points to, so they have to stay alive
  // through this call.
  return ansiFunction(reinterpret_cast<const AnsiRecord*>(&record));
}

}  // namespace

ATOM WinAPI_RegisterClassExW(const WNDCLASSEXW* windowClass) {
  KV_WRAP_CHOOSE(RegisterClassExW, RegisterClassExA, 0)
  if (WinApi_Wide()) return WinApi.RegisterClassExW(windowClass);
  // __LINE__ is taken here and not in the template, so a tracked block is recorded under the
  // wrapper that asked for it.
  return WinApi_RegisterClassAnsi<WinRec_WndClassEx>(windowClass, WinApi.RegisterClassExA, __LINE__);
}

ATOM WinAPI_RegisterClassW(const WNDCLASSW* windowClass) {
  KV_WRAP_CHOOSE(RegisterClassW, RegisterClassA, 0)
  if (WinApi_Wide()) return WinApi.RegisterClassW(windowClass);
  // This older record of 72 bytes has no size member and no small icon, hence the separate mirror
  // type.
  return WinApi_RegisterClassAnsi<WinRec_WndClass>(windowClass, WinApi.RegisterClassA, __LINE__);
}

BOOL WinAPI_InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  KV_WRAP_CHOOSE(InsertMenuItemW, InsertMenuItemA, 0)
  if (WinApi_Wide()) return WinApi.InsertMenuItemW(menu, item, byPosition, info);
  // The adapter is passed in place of the table entry; info may be null, which WinApi_MenuItemCall
  // handles.
  return WinApi_MenuItemCall(WinApi_InsertMenuItemA, menu, item, byPosition, info, __LINE__);
}

BOOL WinAPI_SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  KV_WRAP_CHOOSE(SetMenuItemInfoW, SetMenuItemInfoA, 0)
  if (WinApi_Wide()) return WinApi.SetMenuItemInfoW(menu, item, byPosition, info);
  // The same path as WinAPI_InsertMenuItemW, with only the ANSI function exchanged.
  return WinApi_MenuItemCall(WinApi_SetMenuItemInfoA, menu, item, byPosition, info, __LINE__);
}

BOOL WinAPI_GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
  KV_WRAP_CHOOSE(GetMenuItemInfoW, GetMenuItemInfoA, 0)
  if (WinApi_Wide()) return WinApi.GetMenuItemInfoW(menu, item, byPosition, info);
  if (info == nullptr) return WinApi.GetMenuItemInfoA(menu, item, byPosition, nullptr);
  // Two copies are kept: caller preserves the original text pointer and capacity, while ansi is
  // edited and handed to Windows.
  WinRec_MenuItemInfo caller = WinApi_Load<WinRec_MenuItemInfo>(info);
  WinRec_MenuItemInfo ansi = caller;
  bool text = (caller.fMask & KV_MIIM_TYPE) != 0 && caller.fType == KV_MFT_STRING;
  if (text) {
    ansi.dwTypeData = g_menuItemText;
    // A caller's cch of 5000 becomes 1024 here, while a cch of 64 stays as it is.
    if (ansi.cch > sizeof g_menuItemText) ansi.cch = sizeof g_menuItemText;  // never past the shared buffer
    // The buffer is shared between calls, so without this a failed call would hand the caller the
    // text of an earlier menu item.
    g_menuItemText[0] = 0;
  }
  BOOL result = WinApi.GetMenuItemInfoA(menu, item, byPosition, reinterpret_cast<MENUITEMINFOA*>(&ansi));
  WinRec_MenuItemInfo back = ansi;
  if (text) {
    // Puts the caller's own pointer back before the record is stored; otherwise info would end up
    // pointing at the shared buffer.
    back.dwTypeData = caller.dwTypeData;
    if (caller.dwTypeData != nullptr && caller.cch > 0) {
      // Guarantees an end for the conversion below, which reads up to a terminator.
      g_menuItemText[sizeof g_menuItemText - 1] = 0;
      // The capacity is the caller's original cch in wide units, doubled to bytes: 64 units allow
      // 128 bytes.
      Text_Convert(g_menuItemText, -1, GetNarrowEncoding(), caller.dwTypeData, static_cast<uint64_t>(caller.cch) * 2,
                   GetWideEncoding());
    }
  }
  WinApi_Store(info, back);
  return result;
}

UINT WinAPI_DragQueryFileW(HDROP drop, UINT file, LPWSTR name, UINT length) {
  KV_WRAP_CHOOSE(DragQueryFileW, DragQueryFileA, 0)
  if (WinApi_Wide()) return WinApi.DragQueryFileW(drop, file, name, length);
  // A null name only asks for a length or for the number of files, so no text comes back to
  // convert.
  if (name == nullptr) return WinApi.DragQueryFileA(drop, file, nullptr, length);
  char ansi[1024];
  // Some calls write no text, for example when file is 0xFFFFFFFF and only the number of files is
  // returned. The name then becomes empty.
  ansi[0] = 0;
  UINT count = length < sizeof ansi ? length : sizeof ansi;  // never past the wrapper's buffer
  UINT result = WinApi.DragQueryFileA(drop, file, ansi, count);
  // Ends the text at the last byte even if the ANSI function filled the whole buffer.
  ansi[sizeof ansi - 1] = 0;
  // length is in wide units and the conversion counts bytes, hence the doubling. With length 0
  // there is no room even for a terminator, and name is not touched.
  if (length > 0) Text_Convert(ansi, -1, GetNarrowEncoding(), name, static_cast<uint64_t>(length) * 2, GetWideEncoding());
  return result;
}

LSTATUS WinAPI_RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameLength) {
  KV_WRAP_CHOOSE(RegEnumKeyW, RegEnumKeyA, -1)
  if (WinApi_Wide()) return WinApi.RegEnumKeyW(key, index, name, nameLength);
  // The ANSI name gets a buffer of the caller's count in bytes.
  uint64_t size = nameLength;
  char stack[512];
  char* buffer = stack;
  // Up to 512 bytes stay on the stack. A longer buffer is a tracked block, and every way out after
  // this must reach the TrackedFree below.
  if (size > sizeof stack) {
    buffer = static_cast<char*>(TrackedAlloc(size, __FILE__, __LINE__));
    if (buffer == nullptr) return -1;
  }
  // If the call writes no name, the caller gets an empty text. The test matters because size 0 has
  // no first byte.
  if (size > 0) buffer[0] = 0;
  LSTATUS result = WinApi.RegEnumKeyA(key, index, name != nullptr ? buffer : nullptr, nameLength);
  if (name != nullptr && size > 0) {
    // The ANSI function saw size bytes, so the last one is forced to zero to bound the conversion.
    // The wide side then has the same count in units, size * 2 bytes.
    buffer[size - 1] = 0;
    Text_Convert(buffer, -1, GetNarrowEncoding(), name, size * 2, GetWideEncoding());
  }
  // Only a block from TrackedAlloc may be freed; comparing with stack tells the two cases apart.
  if (buffer != stack) TrackedFree(buffer);
  return result;
}

// The length is in wide units, as for GetCurrentDirectoryW: the directory
// fills the buffer only when all of it fits, and the result counts wide
// units (without the terminator on success, with it when the buffer is too
// small).
DWORD WinAPI_GetCurrentDirectoryW(DWORD length, LPWSTR buffer) {
  KV_WRAP_CHOOSE(GetCurrentDirectoryW, GetCurrentDirectoryA, 0)
  if (WinApi_Wide()) return WinApi.GetCurrentDirectoryW(length, buffer);
  char ansi[1024];
  // Reads into a local buffer first, because the caller's length is in wide units and says nothing
  // about the bytes the ANSI text needs.
  DWORD written = WinApi.GetCurrentDirectoryA(sizeof ansi, ansi);
  if (written == 0 || written >= sizeof ansi) return 0;  // a directory beyond 1023 bytes is refused
  // Measures the wide form in bytes, terminator included. An 8-letter ASCII path needs 18 bytes,
  // so units below is 9.
  int64_t needed = Text_Convert(ansi, -1, GetNarrowEncoding(), nullptr, 0, GetWideEncoding());
  if (needed <= 0) return 0;
  DWORD units = static_cast<DWORD>(needed / 2);
  // For that path a length of 8 returns 9 and leaves the buffer untouched, while a length of 9
  // copies the text and returns 8. A null buffer also returns the size needed.
  if (buffer == nullptr || units > length) return units;
  Text_Convert(ansi, -1, GetNarrowEncoding(), buffer, static_cast<uint64_t>(length) * 2, GetWideEncoding());
  return units - 1;
}

// The same contract as WinAPI_GetCurrentDirectoryW.
DWORD WinAPI_GetTempPathW(DWORD length, LPWSTR buffer) {
  KV_WRAP_CHOOSE(GetTempPathW, GetTempPathA, 0)
  if (WinApi_Wide()) return WinApi.GetTempPathW(length, buffer);
  char ansi[272];
  // 261 is the capacity told to Windows, and the check after it refuses any result that reaches
  // this number; the array itself is slightly larger.
  DWORD written = WinApi.GetTempPathA(261, ansi);
  if (written == 0 || written >= 261) return 0;
  int64_t needed = Text_Convert(ansi, -1, GetNarrowEncoding(), nullptr, 0, GetWideEncoding());
  if (needed <= 0) return 0;
  DWORD units = static_cast<DWORD>(needed / 2);
  // units includes the terminator, so units == length still fits exactly.
  if (buffer == nullptr || units > length) return units;
  Text_Convert(ansi, -1, GetNarrowEncoding(), buffer, static_cast<uint64_t>(length) * 2, GetWideEncoding());
  return units - 1;
}

UINT WinAPI_GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
  KV_WRAP_CHOOSE(GetTempFileNameW, GetTempFileNameA, 0)
  if (WinApi_Wide()) return WinApi.GetTempFileNameW(path, prefix, unique, tempFileName);
  AnsiArg ansiPath, ansiPrefix;
  // Both texts must convert before the ANSI function runs, since that call may create a file on
  // disk.
  if (!WinApi_ToAnsi(&ansiPath, path, __LINE__) || !WinApi_ToAnsi(&ansiPrefix, prefix, __LINE__)) return 0;
  char ansi[272];
  // Makes the buffer a valid empty text before the call.
  ansi[0] = 0;
  UINT result = WinApi.GetTempFileNameA(ansiPath.Text, ansiPrefix.Text, unique, ansi);
  // There is no length parameter, so tempFileName must hold MAX_PATH wide units, 260 * 2 = 520
  // bytes. The text is converted only after a successful call, and a name that does not fit turns
  // the result into 0.
  if (result != 0 && tempFileName != nullptr && WinApi_FromAnsi(ansi, tempFileName, MAX_PATH * 2) < 0) return 0;
  return result;
}

DWORD WinAPI_GetGlyphOutlineW(HDC dc, UINT character, UINT format, GLYPHMETRICS* metrics, DWORD bufferSize,
                              LPVOID buffer, const MAT2* matrix) {
  KV_WRAP_CHOOSE(GetGlyphOutlineW, GetGlyphOutlineA, 0)
  if (WinApi_Wide()) return WinApi.GetGlyphOutlineW(dc, character, format, metrics, bufferSize, buffer, matrix);
  // The character comes as a single code and not as a text, so it is translated by itself, without
  // an AnsiArg. The metrics, outline buffer and matrix are the same for both entries and pass
  // unchanged.
  UINT code = Text_ConvertChar(character, GetWideEncoding(), GetNarrowEncoding());
  return WinApi.GetGlyphOutlineA(dc, code, format, metrics, bufferSize, buffer, matrix);
}
#undef KV_WRAP_CHOOSE
