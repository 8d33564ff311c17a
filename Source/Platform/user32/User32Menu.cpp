// Korvan platform layer: menus as objects (CreateMenu, the item functions,
// LoadMenuW from module resources in the standard and the extended template)
// and key accelerator tables (TranslateAcceleratorW over the key table). The
// menu bar a window shows is drawn by User32MenuBar.cpp.
#include "kernel32/Kernel32.h"
#include "user32/User32State.h"

#include <cstring>
#include <functional>

namespace user32 {

namespace {

// Keeps menus and accelerator tables as heap objects in maps of the shared state, each found by
// its handle value and guarded by one mutex. The functions ending in Locked expect that mutex to
// be held; the exported ones take it themselves, so none of them may be called while it is held.
// Narrow item calls are turned into wide ones and meet in Menu_Insert, Menu_Set and Menu_Get,
// which find the item and then copy fields by mask. Resource loading reads the raw bytes, builds a
// menu tree or an entry list from them, and hands back a handle.
constexpr UINT kTextlessTypes = 0x0004u /* MFT_BITMAP */ | MFT_SEPARATOR | 0x0100u /* MFT_OWNERDRAW */;
// Insert and set refuse a mask with a bit outside this set before they look at the menu.
constexpr UINT kMaskKnown = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_TYPE | MIIM_DATA |
                            MIIM_STRING | MIIM_BITMAP | MIIM_FTYPE;

// The menu that holds an item and the item's index: by position in `menu`,
// or by command id anywhere in `menu` and its submenus (depth first).
bool Menu_LocateLocked(HMENU menu, UINT item, bool byPosition, Menu** holder, size_t* index) {
  // The lookup sets the invalid-handle error itself, so a caller that gets false has to find out
  // whether the menu or the item was missing.
  Menu* m = User32_MenuLocked(menu);
  if (m == nullptr) return false;
  if (byPosition) {
    if (item >= m->Items.size()) return false;
    *holder = m;
    *index = item;
    return true;
  }
  for (size_t i = 0; i < m->Items.size(); ++i) {
    const MenuItem& it = m->Items[i];
    // An item with a submenu never matches by id, so it can be reached by position only. If a
    // popup item and an entry inside it both have id 5, a search for 5 finds the inner one. Among
    // duplicates the first in depth-first order wins.
    if (it.Sub == nullptr && (it.Type & MFT_SEPARATOR) == 0 && it.Id == item) {
      *holder = m;
      *index = i;
      return true;
    }
    if (it.Sub != nullptr && Menu_LocateLocked(it.Sub, item, false, holder, index)) return true;
  }
  return false;
}

// Two sizes are accepted: the full structure and the shorter one that ends before hbmpItem. Code
// that touches hbmpItem must therefore check cbSize first.
bool Menu_InfoSizeOk(UINT size) { return size == sizeof(MENUITEMINFOW) || size == offsetof(MENUITEMINFOW, hbmpItem); }

void Menu_DestroyLocked(HMENU menu) {
  User32State& s = User32_State();
  auto found = s.Menus.find(reinterpret_cast<uint64_t>(menu));
  // A handle that is already gone is passed over without an error, which lets the recursion meet
  // the same submenu twice.
  if (found == s.Menus.end()) return;
  Menu* m = found->second;
  // The map entry goes before the submenus are visited. A menu reached again through its own
  // submenus is then no longer found, so the recursion ends and nothing is deleted twice. The
  // object itself stays alive until the loop over its items is done.
  s.Menus.erase(found);
  for (const MenuItem& it : m->Items) {
    if (it.Sub != nullptr) Menu_DestroyLocked(it.Sub);
  }
  delete m;
}

// Applies the fields of `info` that its mask names to an item; false (with
// the error set) for a submenu handle that is no menu.
bool Menu_ApplyLocked(MenuItem* item, const MENUITEMINFOW& info, const std::u16string* text) {
  // Tested before the first write, so a refusal leaves the item as it was. A null submenu handle
  // is allowed and detaches the submenu.
  if ((info.fMask & MIIM_SUBMENU) && info.hSubMenu != nullptr && User32_MenuLocked(info.hSubMenu) == nullptr) return false;
  // MIIM_TYPE replaces type and text together: a bitmap, separator or owner-drawn item loses its
  // text. MIIM_FTYPE and MIIM_STRING below change one of the two and keep the other.
  if (info.fMask & MIIM_TYPE) {
    item->Type = info.fType;
    if ((info.fType & kTextlessTypes) == 0) {
      item->Text = text != nullptr ? *text : std::u16string();
    } else {
      item->Text.clear();
    }
  }
  if (info.fMask & MIIM_FTYPE) item->Type = info.fType;
  if ((info.fMask & MIIM_STRING) && text != nullptr) item->Text = *text;
  if (info.fMask & MIIM_STATE) item->State = info.fState;
  if (info.fMask & MIIM_ID) item->Id = info.wID;
  // Only the link changes here. A submenu that was attached before is not destroyed and remains
  // valid under its own handle.
  if (info.fMask & MIIM_SUBMENU) item->Sub = info.hSubMenu;
  if (info.fMask & MIIM_CHECKMARKS) {
    item->Checked = info.hbmpChecked;
    item->Unchecked = info.hbmpUnchecked;
  }
  if (info.fMask & MIIM_DATA) item->Data = info.dwItemData;
  if ((info.fMask & MIIM_BITMAP) && info.cbSize == sizeof(MENUITEMINFOW)) item->Bitmap = info.hbmpItem;
  return true;
}

// Wide text of a narrow item info (the default code page).
std::u16string Menu_WideOf(LPCSTR text) {
  if (text == nullptr) return std::u16string();
  // With -1 as the length the count includes the terminator: "File" gives 5, the buffer gets 5
  // units, and the resize at the end brings the string back to 4. A result of 0 or less is taken
  // as a failure and yields empty text.
  int length = kernel32::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (length <= 0) return std::u16string();
  std::u16string wide(static_cast<size_t>(length), u'\0');
  kernel32::MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<LPWSTR>(wide.data()), length);
  wide.resize(static_cast<size_t>(length - 1));
  return wide;
}

// A narrow item info as the wide one (same layout) and its text; null for null.
const MENUITEMINFOW* Menu_WideInfo(const MENUITEMINFOA* info, MENUITEMINFOW* wide, std::u16string* text) {
  if (info == nullptr) return nullptr;
  static_assert(sizeof(MENUITEMINFOA) == sizeof(MENUITEMINFOW));
  std::memcpy(wide, info, sizeof *wide);
  // For the textless types dwTypeData need not point to a string, so it must not be read as one.
  // This holds even when MIIM_STRING is set along with MIIM_TYPE.
  if ((info->fMask & (MIIM_TYPE | MIIM_STRING)) && !((info->fMask & MIIM_TYPE) && (info->fType & kTextlessTypes))) {
    *text = Menu_WideOf(info->dwTypeData);
  }
  // The dwTypeData of the copy still points to the narrow characters. Whoever receives the copy
  // must take the text from the separate string, as Menu_Insert and Menu_Set do.
  return wide;
}

// The wide counterpart of the text rule in Menu_WideInfo: a string is read only if the mask asks
// for text and the type can have one. A null pointer counts as empty text.
std::u16string Menu_TextOf(const MENUITEMINFOW& info) {
  if (!(info.fMask & (MIIM_TYPE | MIIM_STRING)) || info.dwTypeData == nullptr) return std::u16string();
  if ((info.fMask & MIIM_TYPE) && (info.fType & kTextlessTypes) != 0) return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(info.dwTypeData));
}

BOOL Menu_Insert(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info, const std::u16string& text) {
  if (info == nullptr || !Menu_InfoSizeOk(info->cbSize) || (info->fMask & ~kMaskKnown) != 0) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Menu* holder = User32_MenuLocked(menu);
  if (holder == nullptr) return FALSE;
  size_t index = holder->Items.size();  // past the end, or an id not found: appended
  // With three items, position 1 inserts before the second one, while 3 or 0xFFFFFFFF leaves the
  // index at 3 and appends.
  if (byPosition) {
    if (item < holder->Items.size()) index = item;
  } else {
    Menu* found = nullptr;
    size_t at = 0;
    // The id may be found in a submenu. The holder then changes too, and the new item lands in
    // that submenu just before the match, not in the menu that was passed in.
    if (Menu_LocateLocked(menu, item, false, &found, &at)) {
      holder = found;
      index = at;
    }
  }
  // The item is completed on its own first, so a bad submenu handle leaves the menu unchanged.
  MenuItem fresh;
  if (!Menu_ApplyLocked(&fresh, *info, &text)) return FALSE;
  holder->Items.insert(holder->Items.begin() + static_cast<ptrdiff_t>(index), fresh);
  return TRUE;
}

BOOL Menu_Set(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info, const std::u16string& text) {
  if (info == nullptr || !Menu_InfoSizeOk(info->cbSize) || (info->fMask & ~kMaskKnown) != 0) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Menu* holder = nullptr;
  size_t index = 0;
  if (!Menu_LocateLocked(menu, item, byPosition != FALSE, &holder, &index)) {
    // A failed search has two causes. If the handle is bad, this second lookup sets that error
    // again and it stands; if the menu exists, the item was missing and the error says so.
    if (User32_MenuLocked(menu) != nullptr) User32_SetError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  // The changes go into a copy that is stored only once all of them have been accepted.
  MenuItem changed = holder->Items[index];
  if (!Menu_ApplyLocked(&changed, *info, &text)) return FALSE;
  holder->Items[index] = changed;
  return TRUE;
}

// Reads an item: every field but the text into `info`, the text returned.
bool Menu_Get(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info, std::u16string* text) {
  if (info == nullptr || !Menu_InfoSizeOk(info->cbSize)) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return false;
  }
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Menu* holder = nullptr;
  size_t index = 0;
  if (!Menu_LocateLocked(menu, item, byPosition != FALSE, &holder, &index)) {
    if (User32_MenuLocked(menu) != nullptr) User32_SetError(ERROR_MENU_ITEM_NOT_FOUND);
    return false;
  }
  // This reference is good only under the lock, since another thread could change the item list.
  // Fields and text are copied out, which lets the callers convert and truncate the text after the
  // lock is released.
  const MenuItem& it = holder->Items[index];
  if (info->fMask & (MIIM_TYPE | MIIM_FTYPE)) info->fType = it.Type;
  if (info->fMask & MIIM_STATE) info->fState = it.State;
  if (info->fMask & MIIM_ID) info->wID = it.Id;
  if (info->fMask & MIIM_SUBMENU) info->hSubMenu = it.Sub;
  if (info->fMask & MIIM_CHECKMARKS) {
    info->hbmpChecked = it.Checked;
    info->hbmpUnchecked = it.Unchecked;
  }
  if (info->fMask & MIIM_DATA) info->dwItemData = it.Data;
  if ((info->fMask & MIIM_BITMAP) && info->cbSize == sizeof(MENUITEMINFOW)) info->hbmpItem = it.Bitmap;
  *text = it.Text;
  return true;
}

// ---------------------------------------------------------------- menu templates

// Reads a menu template from a resource's bytes; every read is bounded.
struct TemplateReader {
  const BYTE* Bytes;
  size_t Size;
  size_t At = 0;
  // Stays set once a read has run past the end. The position never moves back, so a reader can
  // take several fields in a row and test this once.
  bool Fail = false;
  WORD Word() {
    // A read that does not fit yields 0 and leaves the position where it is, so no byte beyond
    // Size is touched.
    if (At + 2 > Size) {
      Fail = true;
      return 0;
    }
    // Put together from single bytes, low byte first, so the data may start at any address: 0x34
    // 0x12 becomes 0x1234.
    WORD v = static_cast<WORD>(Bytes[At] | (Bytes[At + 1] << 8));
    At += 2;
    return v;
  }
  DWORD Dword() {
    // The low half is read in a statement of its own because C++ does not fix the order in which
    // the two operands of | are evaluated.
    DWORD low = Word();
    return low | (static_cast<DWORD>(Word()) << 16);
  }
  std::u16string Text() {
    std::u16string text;
    for (;;) {
      WORD c = Word();
      // Testing Fail keeps a text without a terminator from being taken as complete: the part read
      // so far is returned, and the caller sees the flag.
      if (Fail || c == 0) return text;
      text.push_back(static_cast<char16_t>(c));
    }
  }
  // Rounds up relative to the start of the resource, not to the memory address: 18 becomes 20, and
  // 20 stays. The result may lie past Size, which matters only if another read follows.
  void AlignDword() { At = (At + 3) & ~static_cast<size_t>(3); }
};

constexpr int kTemplateDepth = 32;  // nesting beyond this is taken as a broken template

// Standard template items up to the one marked MF_END, into `menu`.
bool Template_ReadItems(TemplateReader* r, HMENU menu, int depth) {
  // The top level has depth 0, so levels 0 to 32 are read and a deeper one makes the whole load
  // fail. This bounds the recursion whatever the data holds.
  if (depth > kTemplateDepth) return false;
  for (;;) {
    WORD flags = r->Word();
    if (r->Fail) return false;
    MenuItem item;
    // The two kinds of entry differ in layout: a popup has flags, text and then its own items,
    // while a plain entry has an id between flags and text.
    if (flags & MF_POPUP) {
      item.Text = r->Text();
      // CreateMenu takes the lock itself, so it has to run before the block that holds it.
      HMENU sub = CreateMenu();
      if (sub == nullptr) return false;
      item.Sub = sub;
      {
        User32State& s = User32_State();
        std::lock_guard<std::mutex> hold(s.Lock);
        // The submenu is linked to its parent before its items are read. If reading fails further
        // down, destroying the root also frees this branch.
        User32_MenuLocked(menu)->Items.push_back(item);
      }
      if (!Template_ReadItems(r, sub, depth + 1)) return false;
    } else {
      item.Id = r->Word();
      item.Text = r->Text();
      if (r->Fail) return false;
      if (flags == 0 && item.Id == 0 && item.Text.empty()) item.Type = MFT_SEPARATOR;
      User32State& s = User32_State();
      std::lock_guard<std::mutex> hold(s.Lock);
      User32_MenuLocked(menu)->Items.push_back(item);
    }
    if (r->Fail) return false;
    {
      User32State& s = User32_State();
      std::lock_guard<std::mutex> hold(s.Lock);
      // The last item is still the one added in this round, since the recursion appends to the
      // submenu and not to this menu.
      MenuItem& added = User32_MenuLocked(menu)->Items.back();
      added.Type |= flags & (MF_MENUBARBREAK | MF_MENUBREAK);
      added.State = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
      // MFS_GRAYED covers both bits, so an entry marked just grayed (1) or just disabled (2) ends
      // up with state 3.
      if (added.State & (MF_GRAYED | MF_DISABLED)) added.State |= MFS_GRAYED;
    }
    // Tested last because the entry that carries the mark is itself an item. On a popup it ends
    // this level, after the popup's own items have been read.
    if (flags & MF_END) return true;
  }
}

// Extended template items (MENUEX): type, state, id, flags (0x01 a popup
// with a help id and items of its own, 0x80 the last), text, DWORD-aligned.
bool Template_ReadExItems(TemplateReader* r, HMENU menu, int depth) {
  if (depth > kTemplateDepth) return false;
  for (;;) {
    MenuItem item;
    item.Type = r->Dword();
    item.State = r->Dword();
    item.Id = r->Dword();
    WORD flags = r->Word();
    item.Text = r->Text();
    // The fixed fields take 14 bytes. With the text "A" and its terminator an item that starts at
    // 0 ends at 18, and the next field, a help id or the next item, starts at 20.
    r->AlignDword();
    if (r->Fail) return false;
    if (flags & 0x01) {
      // The value is not kept, but it must be read to bring the position to the popup's first
      // item.
      r->Dword();  // help id
      if (r->Fail) return false;
      item.Sub = CreateMenu();
      if (item.Sub == nullptr) return false;
    }
    {
      User32State& s = User32_State();
      std::lock_guard<std::mutex> hold(s.Lock);
      User32_MenuLocked(menu)->Items.push_back(item);
    }
    // As in the standard template, the submenu already hangs in its parent here, so a failure
    // leaves nothing that the root does not reach.
    if (item.Sub != nullptr && !Template_ReadExItems(r, item.Sub, depth + 1)) return false;
    if (flags & 0x80) return true;
  }
}

HMENU Menu_FromTemplate(const BYTE* bytes, size_t size) {
  TemplateReader r{bytes, size};
  WORD version = r.Word();
  WORD offset = r.Word();
  if (r.Fail || version > 1) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HMENU menu = CreateMenu();
  if (menu == nullptr) return nullptr;
  bool ok;
  if (version == 0) {
    // The position is 4 after the two header words, and the offset counts from there: 0 puts the
    // first item at byte 4.
    r.At += offset;
    ok = r.At < size && Template_ReadItems(&r, menu, 0);
  } else {
    // An offset of 4 gives position 8, just behind the help id.
    r.At += offset;  // from the end of the offset field: the help id and any more header
    ok = r.At < size && Template_ReadExItems(&r, menu, 0);
  }
  if (!ok) {
    // Frees the partly built tree. The error is set afterwards, so it is the one the caller sees,
    // whichever step failed.
    DestroyMenu(menu);
    User32_SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return menu;
}

// A resource's bytes; false with the error set when it is not there.
bool Menu_ResourceBytes(HINSTANCE instance, LPCWSTR name, LPCWSTR type, const BYTE** bytes, DWORD* size) {
  HRSRC found = kernel32::FindResourceW(instance, name, type);
  if (found == nullptr) return false;
  HGLOBAL loaded = kernel32::LoadResource(instance, found);
  *bytes = static_cast<const BYTE*>(kernel32::LockResource(loaded));
  *size = kernel32::SizeofResource(instance, found);
  // The bytes belong to the module's resource, and the callers here do not free them. Both copy
  // what they need before they return.
  return *bytes != nullptr;
}

}  // namespace

// The pointer is valid only while the lock is held, because another thread may destroy the menu
// once it is released. Callers can return failure directly, as the error is already set.
Menu* User32_MenuLocked(HMENU menu) {
  User32State& s = User32_State();
  auto found = s.Menus.find(reinterpret_cast<uint64_t>(menu));
  if (found == s.Menus.end()) {
    User32_SetError(ERROR_INVALID_MENU_HANDLE);
    return nullptr;
  }
  return found->second;
}

// ---------------------------------------------------------------- menus

HMENU WINAPI CreateMenu() {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  // The map entry owns the object, and Menu_DestroyLocked deletes it.
  auto* m = new Menu();
  m->Handle = reinterpret_cast<HMENU>(User32_NewHandleLocked());
  s.Menus[reinterpret_cast<uint64_t>(m->Handle)] = m;
  return m->Handle;
}

// Bar menus and popup menus are the same kind of object; what differs is where the handle is used.
HMENU WINAPI CreatePopupMenu() { return CreateMenu(); }

// The menu and its submenus go; a window that shows it shows no items.
BOOL WINAPI DestroyMenu(HMENU menu) {
  User32State& s = User32_State();
  {
    std::lock_guard<std::mutex> hold(s.Lock);
    // Checked here because Menu_DestroyLocked says nothing about an unknown handle, and the caller
    // needs both FALSE and the error.
    if (User32_MenuLocked(menu) == nullptr) return FALSE;
    Menu_DestroyLocked(menu);
  }
  return TRUE;
}

BOOL WINAPI IsMenu(HMENU menu) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  // Asks the map directly, because User32_MenuLocked would set the last error for what is only a
  // question.
  return s.Menus.count(reinterpret_cast<uint64_t>(menu)) != 0 ? TRUE : FALSE;
}

int WINAPI GetMenuItemCount(HMENU menu) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Menu* m = User32_MenuLocked(menu);
  // An empty menu gives 0, so -1 stands for a bad handle alone.
  return m == nullptr ? -1 : static_cast<int>(m->Items.size());
}

HMENU WINAPI GetSubMenu(HMENU menu, int position) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Menu* m = User32_MenuLocked(menu);
  // The sign is tested before the cast, which would turn a negative position into a huge one. Null
  // is also the answer for an item without a submenu; only a bad menu handle sets an error.
  if (m == nullptr || position < 0 || static_cast<size_t>(position) >= m->Items.size()) return nullptr;
  return m->Items[static_cast<size_t>(position)].Sub;
}

BOOL WINAPI InsertMenuItemW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  return Menu_Insert(menu, item, byPosition, info, info != nullptr ? Menu_TextOf(*info) : std::u16string());
}

BOOL WINAPI InsertMenuItemA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info) {
  MENUITEMINFOW wide;
  std::u16string text;
  // The text is passed by reference, so it does not matter which argument is evaluated first:
  // Menu_WideInfo has filled it before the body of Menu_Insert runs.
  return Menu_Insert(menu, item, byPosition, Menu_WideInfo(info, &wide, &text), text);
}

BOOL WINAPI SetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
  return Menu_Set(menu, item, byPosition, info, info != nullptr ? Menu_TextOf(*info) : std::u16string());
}

BOOL WINAPI SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOA* info) {
  MENUITEMINFOW wide;
  std::u16string text;
  return Menu_Set(menu, item, byPosition, Menu_WideInfo(info, &wide, &text), text);
}

// The text goes into dwTypeData (cch units with the terminator; cch becomes
// the units written); with no buffer or cch 0, cch becomes the text's length.
BOOL WINAPI GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
  std::u16string text;
  if (!Menu_Get(menu, item, byPosition, info, &text)) return FALSE;
  if (info->fMask & (MIIM_TYPE | MIIM_STRING)) {
    // For MIIM_TYPE, Menu_Get has just written fType, so this tests the type of the stored item
    // and not what the caller passed in.
    if ((info->fMask & MIIM_TYPE) && (info->fType & kTextlessTypes) != 0) {
      info->cch = 0;
    } else if (info->dwTypeData == nullptr || info->cch == 0) {
      info->cch = static_cast<UINT>(text.size());
    } else {
      // cch is at least 1 here, so the subtraction cannot wrap. For "Open" and a cch of 3, two
      // units are copied, the terminator follows and cch becomes 2.
      size_t n = text.size() < info->cch - 1 ? text.size() : info->cch - 1;
      std::memcpy(info->dwTypeData, text.data(), n * sizeof(char16_t));
      info->dwTypeData[n] = 0;
      info->cch = static_cast<UINT>(n);
    }
  }
  return TRUE;
}

BOOL WINAPI GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOA* info) {
  std::u16string text;
  // The cast relies on the equal layout of the two structures. Menu_Get never touches dwTypeData,
  // so the narrow buffer is not mistaken for a wide one.
  if (!Menu_Get(menu, item, byPosition, reinterpret_cast<MENUITEMINFOW*>(info), &text)) return FALSE;
  if (info->fMask & (MIIM_TYPE | MIIM_STRING)) {
    if ((info->fMask & MIIM_TYPE) && (info->fType & kTextlessTypes) != 0) {
      info->cch = 0;
      return TRUE;
    }
    auto wide = reinterpret_cast<LPCWSTR>(text.c_str());
    // The text's length is passed explicitly, so the count is in bytes of the code page without a
    // terminator, and it may exceed the number of wide units.
    int needed = kernel32::WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), nullptr, 0, nullptr,
                                               nullptr);
    if (info->dwTypeData == nullptr || info->cch == 0) {
      info->cch = static_cast<UINT>(needed);
    } else {
      // Converted in full first, since WideCharToMultiByte fails on a buffer that is too small
      // instead of cutting the text short.
      std::string narrow(static_cast<size_t>(needed), '\0');
      kernel32::WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(text.size()), narrow.data(), needed, nullptr,
                                    nullptr);
      size_t n = narrow.size() < info->cch - 1 ? narrow.size() : info->cch - 1;
      std::memcpy(info->dwTypeData, narrow.data(), n);
      info->dwTypeData[n] = 0;
      info->cch = static_cast<UINT>(n);
    }
  }
  return TRUE;
}

// A popup item takes its submenu with it.
BOOL WINAPI DeleteMenu(HMENU menu, UINT position, UINT flags) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Menu* holder = nullptr;
  size_t index = 0;
  if (!Menu_LocateLocked(menu, position, (flags & MF_BYPOSITION) != 0, &holder, &index)) {
    if (User32_MenuLocked(menu) != nullptr) User32_SetError(ERROR_MENU_ITEM_NOT_FOUND);
    return FALSE;
  }
  // Saved before the erase, which removes the item that holds it. The item leaves its menu first,
  // so no entry there names the submenu while it is destroyed.
  HMENU sub = holder->Items[index].Sub;
  holder->Items.erase(holder->Items.begin() + static_cast<ptrdiff_t>(index));
  if (sub != nullptr) Menu_DestroyLocked(sub);
  return TRUE;
}

// The previous state (MF_GRAYED, MF_DISABLED bits), or -1 for an item that
// does not exist.
BOOL WINAPI EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Menu* holder = nullptr;
  size_t index = 0;
  // A bad menu handle gives -1 as well, and only in that case is an error set.
  if (!Menu_LocateLocked(menu, item, (enable & MF_BYPOSITION) != 0, &holder, &index)) return -1;
  MenuItem& it = holder->Items[index];
  BOOL previous = static_cast<BOOL>(it.State & (MF_GRAYED | MF_DISABLED));
  // Both bits are cleared first, so a call with neither flag enables the item. One that was grayed
  // returns 3 and is left with 0 in these bits; others, such as the check mark, stay.
  it.State &= ~MFS_GRAYED;
  if (enable & MF_GRAYED) {
    it.State |= MFS_GRAYED;
  } else if (enable & MF_DISABLED) {
    it.State |= MF_DISABLED;
  }
  return previous;
}

HMENU WINAPI LoadMenuW(HINSTANCE instance, LPCWSTR name) {
  const BYTE* bytes = nullptr;
  DWORD size = 0;
  if (!Menu_ResourceBytes(instance, name, RT_MENU, &bytes, &size)) return nullptr;
  return Menu_FromTemplate(bytes, size);
}

HMENU WINAPI LoadMenuA(HINSTANCE instance, LPCSTR name) {
  // A resource number travels in the pointer itself. It must be passed on as it is, since reading
  // it as a string would access an invalid address.
  if (IS_INTRESOURCE(name)) return LoadMenuW(instance, reinterpret_cast<LPCWSTR>(name));
  std::u16string wide = Menu_WideOf(name);
  return LoadMenuW(instance, reinterpret_cast<LPCWSTR>(wide.c_str()));
}

HMENU WINAPI GetMenu(HWND window) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  Window* w = User32_WindowLocked(window);
  // In a window that is no child, Id holds the menu handle. A child window has no menu, so its Id
  // must not be returned as one.
  if (w == nullptr || (w->Style & WS_CHILD) != 0) return nullptr;
  return reinterpret_cast<HMENU>(w->Id);
}

BOOL WINAPI DrawMenuBar(HWND window) {
  // TRUE means that the window exists, not that something was drawn: MenuBar_Draw returns at once
  // off the SDL thread or when the window shows no bar.
  if (!IsWindow(window)) return FALSE;
  MenuBar_Draw(window);
  return TRUE;
}

// ---------------------------------------------------------------- accelerators

HACCEL WINAPI CreateAcceleratorTableW(ACCEL* entries, int count) {
  if (entries == nullptr || count <= 0) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  auto* table = new AcceleratorTable();
  // The entries are copied, so the caller may free or reuse its array right away.
  table->Entries.assign(entries, entries + count);
  auto handle = User32_NewHandleLocked();
  s.Accelerators[handle] = table;
  return reinterpret_cast<HACCEL>(handle);
}

// An entry holds numbers and no text, so there is nothing to convert.
HACCEL WINAPI CreateAcceleratorTableA(ACCEL* entries, int count) { return CreateAcceleratorTableW(entries, count); }

// Without a buffer: the number of entries; else the number copied.
int WINAPI CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  auto found = s.Accelerators.find(reinterpret_cast<uint64_t>(table));
  if (found == s.Accelerators.end()) {
    User32_SetError(ERROR_INVALID_ACCEL_HANDLE);
    return 0;
  }
  const std::vector<ACCEL>& all = found->second->Entries;
  if (entries == nullptr) return static_cast<int>(all.size());
  int n = count < static_cast<int>(all.size()) ? count : static_cast<int>(all.size());
  for (int i = 0; i < n; ++i) entries[i] = all[static_cast<size_t>(i)];
  // A negative count makes n negative: the loop copies nothing and the result is 0.
  return n < 0 ? 0 : n;
}

int WINAPI CopyAcceleratorTableA(HACCEL table, ACCEL* entries, int count) {
  return CopyAcceleratorTableW(table, entries, count);
}

BOOL WINAPI DestroyAcceleratorTable(HACCEL table) {
  User32State& s = User32_State();
  std::lock_guard<std::mutex> hold(s.Lock);
  auto found = s.Accelerators.find(reinterpret_cast<uint64_t>(table));
  if (found == s.Accelerators.end()) {
    User32_SetError(ERROR_INVALID_ACCEL_HANDLE);
    return FALSE;
  }
  delete found->second;
  s.Accelerators.erase(found);
  return TRUE;
}

// An accelerator resource: 8-byte entries (flags, key, command, padding), the
// last with flag 0x80.
HACCEL WINAPI LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name) {
  const BYTE* bytes = nullptr;
  DWORD size = 0;
  if (!Menu_ResourceBytes(instance, name, RT_ACCELERATOR, &bytes, &size)) return nullptr;
  std::vector<ACCEL> entries;
  // The list ends at the marked entry or where fewer than 8 bytes remain, so a missing end mark
  // does no harm and a partial entry is ignored.
  for (DWORD at = 0; at + 8 <= size; at += 8) {
    WORD flags = static_cast<WORD>(bytes[at] | (bytes[at + 1] << 8));
    ACCEL entry{};
    // The end mark is masked off so that it does not get into the table: flags 0x89 give 0x09, a
    // virtual key with Ctrl, and end the list.
    entry.fVirt = static_cast<BYTE>(flags & 0x7F);
    entry.key = static_cast<WORD>(bytes[at + 2] | (bytes[at + 3] << 8));
    entry.cmd = static_cast<WORD>(bytes[at + 4] | (bytes[at + 5] << 8));
    entries.push_back(entry);
    if (flags & 0x80) break;
  }
  if (entries.empty()) {
    User32_SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return CreateAcceleratorTableW(entries.data(), static_cast<int>(entries.size()));
}

// A key press (WM_KEYDOWN, WM_SYSKEYDOWN) that matches an FVIRTKEY entry with
// exactly the modifiers held (Ctrl, Alt, Shift as they were at that key; for
// a message made by hand, from the key table now) becomes
// WM_COMMAND(MAKEWPARAM(command, 1)) to the window: TRUE. Other messages are
// left alone at once.
int WINAPI TranslateAcceleratorW(HWND window, HACCEL table, MSG* message) {
  if (message == nullptr || table == nullptr ||
      (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN)) {
    return 0;
  }
  WORD command = 0;
  // Kept apart from the command because 0 is a possible command id.
  bool matched = false;
  {
    User32State& s = User32_State();
    std::lock_guard<std::mutex> hold(s.Lock);
    auto found = s.Accelerators.find(reinterpret_cast<uint64_t>(table));
    if (found == s.Accelerators.end()) {
      User32_SetError(ERROR_INVALID_ACCEL_HANDLE);
      return 0;
    }
    if (User32_WindowLocked(window) == nullptr) return 0;
    BYTE held = User32_KeyModifiersLocked(message);
    for (const ACCEL& entry : found->second->Entries) {
      // An entry without FVIRTKEY stands for a character, while a key-down message carries a
      // virtual key code, so the two must not be compared.
      if ((entry.fVirt & FVIRTKEY) == 0 || entry.key != message->wParam) continue;
      // The modifiers must be equal, not merely included: Ctrl+S (FCONTROL, 0x08) does not fire
      // while Ctrl and Shift (0x0C) are held. If several entries match, the first one wins.
      if ((entry.fVirt & (FCONTROL | FALT | FSHIFT)) != held) continue;
      command = entry.cmd;
      matched = true;
      break;
    }
  }
  if (!matched) return 0;
  // Sent after the lock is released, because the window procedure may call menu functions that
  // take it. The 1 in the high word tells an accelerator from a menu choice, which has 0 there.
  // The handler's result is dropped; the return value says only that the key was used.
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(command, 1), 0);
  return 1;
}

int WINAPI TranslateAcceleratorA(HWND window, HACCEL table, MSG* message) {
  return TranslateAcceleratorW(window, table, message);
}

}  // namespace user32
