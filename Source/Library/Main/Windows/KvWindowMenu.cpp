// Korvan: the main window's menu bar and key accelerators. One platform menu
// bar is kept; every item that is not a separator is mirrored in a table of up
// to 128 records (menu, position, 16-bit id, text) so that items can be
// addressed by id or by text. Chosen items are recorded (up to 64, no
// duplicates) for the application to poll. One accelerator table turns key
// combinations into item commands; the message pump passes every message
// through it.
#include <cstring>
#include <optional>

#include "KvChar.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvInput.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWinAPIWrap.h"
#include "KvWindow.h"
#include "KvWindowMenu.h"

namespace {

// A reference, not a copy: the writes below change the shared window state, where the menu handle,
// item table, selections and accelerator table are kept.
WindowSystemStateRecord& W = WindowSystemState;

// Passed as cbSize, which the system checks; 80 bytes is the size of MENUITEMINFOW in a 64-bit
// build.
constexpr UINT kMenuItemInfoSize = 80;
// The scratch buffer the item texts are read into.
char16_t g_itemText[KV_MENU_TEXT];

// The loop stops at the first difference or at the end of a, so equal last units mean that both
// texts ended together. "Fi" against "File" stops at 0 and 'l' and gives false. Case counts.
bool Menu_SameText(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

int Menu_TextLength(const char16_t* text) {
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Copies a text cut to 127 units.
void Menu_CopyText(char16_t* destination, const char16_t* source) {
  int n = 0;
  // A null source leaves n at 0, so the destination becomes an empty text.
  if (source != nullptr) {
    for (; n < KV_MENU_TEXT - 1 && source[n] != 0; ++n) destination[n] = source[n];
  }
  destination[n] = 0;
}

bool Menu_FullScreenModeZero() { return GetActualFullScreenMode() == 0; }

// The redraw step after a change of an item.
void Menu_Redraw() {
  // A bar that should not be visible needs no drawing. Otherwise DrawMenuBar has to be called,
  // because the system does not repaint the bar by itself when its items change.
  if (Menu_ShouldShow() != 1) return;
  if (Graphics_IsHardwareMode()) Backend_SetDialogBoxMode(1);
  if (WinApi.DrawMenuBar != nullptr) WinApi.DrawMenuBar(W.mainWindow);
}

// A narrow text as wide (null stays null): Ok() false when the conversion
// buffer cannot be allocated.
struct NarrowArg {
  // Text points into Held, so a NarrowArg must live until the call that uses Text has returned.
  // The wrappers keep it as a local variable for that reason.
  std::optional<WideText> Held;
  const char16_t* Text = nullptr;
  NarrowArg(const char* text, int length) {
    if (text == nullptr) return;
    Held.emplace(text, length);
    Text = Held->Text;
  }
  // A null text counts as success, since null is a valid argument that means "address by id" or
  // "the bar itself".
  bool Ok() const { return !Held.has_value() || Held->Ok(); }
};

}  // namespace

// ---------------------------------------------------------------- internal operations

int Menu_ShouldShow() {
  // These conditions rule the bar out whatever the screen mode is.
  if (W.mainWindow == nullptr || W.menuInUse != 1 || W.menuHidden == 1) return 0;
  // Over a full-screen mode other than 0, the bar shows only if auto display is off or the cursor
  // is in the top strip. With windowMode 0, mode 1 and menuAutoDisplayOff 0, a menuHoverCount of 0
  // gives 0 and a count of 1 gives 1.
  return W.menuAutoDisplayOff == 1 || W.windowMode || Menu_FullScreenModeZero() || W.menuHoverCount != 0 ? 1 : 0;
}

// A non-null text decides alone and the id is then ignored. Ids compare by their low 16 bits, so
// 65537 finds item 1 and -1 finds item 65535. With duplicates the first record wins. The pointer
// leads into the shared table and is stale once the table is rebuilt.
MenuItemRecord* Menu_FindItem(const char16_t* text, int id) {
  for (int i = 0; i < W.menuItemCount; ++i) {
    MenuItemRecord& r = W.menuItems[i];
    if (text != nullptr ? Menu_SameText(r.text, text) : r.id == static_cast<uint16_t>(id & 0xFFFF)) return &r;
  }
  return nullptr;
}

// Returns 0 for an item, 1 for a separator and -1 on failure. The item's text lands in the shared
// g_itemText, so a caller must use it before the next read overwrites it.
int Menu_ReadItemInfo(HMENU menu, int position, MENUITEMINFOW* info) {
  std::memset(info, 0, sizeof *info);
  info->cbSize = kMenuItemInfoSize;
  // The first query asks for the type alone, so separators are recognised before a text buffer is
  // involved.
  info->fMask = MIIM_TYPE;
  if (!WinAPI_GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, info)) return -1;
  if (info->fType & MFT_SEPARATOR) return 1;
  std::memset(info, 0, sizeof *info);
  info->cbSize = kMenuItemInfoSize;
  info->fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_TYPE;
  info->dwTypeData = reinterpret_cast<LPWSTR>(g_itemText);
  // The system overwrites cch with the length of the text it found, so the capacity has to be set
  // anew before a read.
  info->cch = KV_MENU_TEXT;
  // Emptied first, so that an item without text does not appear to carry the text of the one read
  // before.
  g_itemText[0] = 0;
  if (!WinAPI_GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, info)) return -1;
  return 0;
}

// Gives the submenu below a recorded item and creates it on first use, which is how a plain item
// turns into a parent. Null means that the item is unknown or the submenu could not be attached.
HMENU Menu_GetSubmenu(const char16_t* text, int id) {
  MenuItemRecord* record = Menu_FindItem(text, id);
  if (record == nullptr) return nullptr;
  HMENU sub = WinApi.GetSubMenu(record->menuHandle, record->position);
  if (sub != nullptr) return sub;
  sub = WinApi.CreateMenu();
  if (sub == nullptr) return nullptr;
  MENUITEMINFOW info;
  if (Menu_ReadItemInfo(record->menuHandle, record->position, &info) != 0) {
    // Until it is attached, the new menu belongs to no parent and has to be destroyed here. Once
    // attached, it is destroyed along with the parent menu.
    WinApi.DestroyMenu(sub);
    return nullptr;
  }
  // The structure still holds the state, id and text just read, so writing it back changes nothing
  // but the submenu.
  info.fMask |= MIIM_SUBMENU;
  info.hSubMenu = sub;
  if (!WinAPI_SetMenuItemInfoW(record->menuHandle, static_cast<UINT>(record->position), TRUE, &info)) {
    WinApi.DestroyMenu(sub);
    return nullptr;
  }
  return sub;
}

// Walks the live menu depth first instead of the record table, so it also reaches items for which
// the table had no room. Returns 1 when found, 0 when not and -1 when a menu cannot be counted.
int Menu_SearchTree(const char16_t* text, int id, HMENU menu, HMENU* foundMenu, int* foundPosition) {
  int count = WinApi.GetMenuItemCount(menu);
  if (count < 0) return -1;
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info;
    int read = Menu_ReadItemInfo(menu, i, &info);
    if (read != 0) continue;  // unreadable items and separators match nothing
    // The whole id is compared here, while Menu_FindItem looks at the low 16 bits. The text must
    // be compared before descending, because the recursion overwrites g_itemText.
    bool match = text != nullptr ? Menu_SameText(g_itemText, text) : static_cast<int>(info.wID) == id;
    if (match) {
      *foundMenu = menu;
      *foundPosition = i;
      return 1;
    }
    if (info.hSubMenu != nullptr) {
      int deeper = Menu_SearchTree(text, id, info.hSubMenu, foundMenu, foundPosition);
      // Both a hit and a failure end the search and pass up unchanged through the outer levels.
      if (deeper != 0) return deeper;
    }
  }
  return 0;
}

// Appends records for this menu and its submenus, parent before children. It does not reset
// menuItemCount, so a caller must set it to 0 first or the old records stay in front.
int Menu_RebuildItems(HMENU menu) {
  if (menu == nullptr) return 0;
  int count = WinApi.GetMenuItemCount(menu);
  if (count < 0) return -1;
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info;
    int read = Menu_ReadItemInfo(menu, i, &info);
    if (read < 0) return -1;
    if (read == 1) continue;
    // When the table is full, further items get no record, but the walk goes on and reports
    // success.
    if (W.menuItemCount < KV_MENU_ITEMS) {
      MenuItemRecord& r = W.menuItems[W.menuItemCount++];
      r.menuHandle = menu;
      // Positions count separators too: in a menu of Open, separator, Exit the record of Exit has
      // position 2.
      r.position = static_cast<int16_t>(i);
      r.id = static_cast<uint16_t>(info.wID & 0xFFFF);
      Menu_CopyText(r.text, g_itemText);
    }
    if (info.hSubMenu != nullptr && Menu_RebuildItems(info.hSubMenu) < 0) return -1;
  }
  return 0;
}

// ---------------------------------------------------------------- building

int PutMenuItemW(int kind, const char16_t* parentText, int parentId, int separator, const char16_t* itemText,
                 int itemId) {
  // Kind 0 appends below a parent and kind 1 inserts in front of a sibling; another kind leaves
  // target null and fails. The other append and insert functions end up here.
  EnsureWinApiTable();
  // Separators take no record, yet they are refused as well once the table is full.
  if (W.ending != 0 || W.menuItemCount >= KV_MENU_ITEMS) return -1;
  // The first item switches the menu on. EnableMenu creates the bar and resets the item count, so
  // it must run before a record slot is chosen.
  if (W.menuInUse == 0) EnableMenu(1);
  if (W.menu == nullptr) return -1;
  HMENU target = nullptr;
  int position = 0;
  if (kind == 0) {
    if (parentId == KV_MENU_BAR_ID) {
      target = W.menu;
    } else {
      target = Menu_GetSubmenu(parentText, parentId);
      // An unknown parent is not an error: the item goes to the end of the bar.
      if (target == nullptr) target = W.menu;
    }
    position = WinApi.GetMenuItemCount(target);
  } else if (kind == 1) {
    MenuItemRecord* sibling = Menu_FindItem(parentText, parentId);
    if (sibling != nullptr) {
      target = sibling->menuHandle;
      // Inserting at the sibling's own position pushes the sibling one place down.
      position = sibling->position;
    } else {
      target = W.menu;
      position = WinApi.GetMenuItemCount(target);
    }
  }
  // GetMenuItemCount reports failure as -1, which must not reach the insertion as a position.
  if (target == nullptr || position < 0) return -1;
  MENUITEMINFOW info{};
  info.cbSize = kMenuItemInfoSize;
  if (separator == 1) {
    info.fMask = MIIM_TYPE;
    info.fType = MFT_SEPARATOR;
    if (!WinAPI_InsertMenuItemW(target, static_cast<UINT>(position), TRUE, &info)) return -1;
  } else {
    // An id of -1 asks for a free one, searched upwards from the record count. With three records
    // of ids 0, 1 and 3, candidate 3 is taken and 4 is used. The loop ends because there are far
    // fewer records than the 65536 possible ids.
    if (itemId == -1) {
      uint32_t candidate = static_cast<uint32_t>(W.menuItemCount) & 0xFFFF;
      for (;;) {
        bool taken = false;
        for (int i = 0; i < W.menuItemCount && !taken; ++i) taken = W.menuItems[i].id == candidate;
        if (!taken) break;
        candidate = (candidate + 1) & 0xFFFF;
      }
      itemId = static_cast<int>(candidate);
    }
    // The slot after the last record is filled before it is counted, so a failed insertion leaves
    // the table as it was. The menu gets the text from this slot, cut to the same length, so later
    // searches by text agree in both places.
    MenuItemRecord& record = W.menuItems[W.menuItemCount];
    Menu_CopyText(record.text, itemText);  // no text (an insertion by id): an empty one
    info.fMask = MIIM_STATE | MIIM_ID | MIIM_TYPE;
    info.fType = MFT_STRING;
    info.fState = 0;
    info.wID = static_cast<UINT>(itemId);
    info.dwTypeData = reinterpret_cast<LPWSTR>(record.text);
    info.cch = static_cast<UINT>(Menu_TextLength(record.text));
    if (!WinAPI_InsertMenuItemW(target, static_cast<UINT>(position), TRUE, &info)) return -1;
    if (W.menuItemCount < KV_MENU_ITEMS) {
      record.menuHandle = target;
      record.position = static_cast<int16_t>(position);
      record.id = static_cast<uint16_t>(itemId & 0xFFFF);
      W.menuItemCount += 1;
    }
  }
  // The first item on the bar changes the frame of the window, so the style is applied again.
  // restyleNoActivate is raised just for this one call.
  if ((W.windowMode || Menu_FullScreenModeZero()) && target == W.menu && WinApi.GetMenuItemCount(W.menu) == 1) {
    W.restyleNoActivate = 1;
    ApplyWindowStyle(0);
    W.restyleNoActivate = 0;
  }
  Menu_Redraw();
  // An insertion moves the later items of that menu down by one, so their recorded positions would
  // be wrong. The rebuild also puts the records in tree order, which decides who wins among equal
  // texts. An append moves nothing and needs no rebuild.
  if (kind == 1) {
    W.menuItemCount = 0;
    Menu_RebuildItems(W.menu);
  }
  return 0;
}

int PutMenuItem(int kind, const char* parentText, int parentId, int separator, const char* itemText, int itemId) {
  return PutMenuItemN(kind, parentText, -1, parentId, separator, itemText, -1, itemId);
}

int PutMenuItemN(int kind, const char* parentText, int parentLength, int parentId, int separator, const char* itemText,
                 int itemLength, int itemId) {
  NarrowArg parent(parentText, parentLength), item(itemText, itemLength);
  if (!parent.Ok() || !item.Ok()) return -1;
  return PutMenuItemW(kind, parent.Text, parentId, separator, item.Text, itemId);
}

int AppendMenuItemByIdW(int parentId, const char16_t* text, int id) {
  return PutMenuItemW(0, nullptr, parentId, 0, text, id);
}
int AppendMenuItemById(int parentId, const char* text, int id) { return AppendMenuItemByIdN(parentId, text, -1, id); }
int AppendMenuItemByIdN(int parentId, const char* text, int length, int id) {
  NarrowArg item(text, length);
  return item.Ok() ? AppendMenuItemByIdW(parentId, item.Text, id) : -1;
}

int AppendMenuItemByNameW(const char16_t* parentText, const char16_t* itemText) {
  // With a text given, the -1 is ignored by the lookup; without one, the bar itself is the parent.
  return PutMenuItemW(0, parentText, parentText != nullptr ? -1 : KV_MENU_BAR_ID, 0, itemText, -1);
}
int AppendMenuItemByName(const char* parentText, const char* itemText) {
  return AppendMenuItemByNameN(parentText, -1, itemText, -1);
}
int AppendMenuItemByNameN(const char* parentText, int parentLength, const char* itemText, int itemLength) {
  NarrowArg parent(parentText, parentLength), item(itemText, itemLength);
  if (!parent.Ok() || !item.Ok()) return -1;
  return AppendMenuItemByNameW(parent.Text, item.Text);
}

int AppendMenuSeparatorById(int parentId) { return PutMenuItemW(0, nullptr, parentId, 1, nullptr, -1); }

int AppendMenuSeparatorByNameW(const char16_t* parentText) {
  return PutMenuItemW(0, parentText, parentText != nullptr ? -1 : KV_MENU_BAR_ID, 1, nullptr, -1);
}
int AppendMenuSeparatorByName(const char* parentText) { return AppendMenuSeparatorByNameN(parentText, -1); }
int AppendMenuSeparatorByNameN(const char* parentText, int length) {
  NarrowArg parent(parentText, length);
  return parent.Ok() ? AppendMenuSeparatorByNameW(parent.Text) : -1;
}

int InsertMenuItemById(int siblingId, int newId) { return PutMenuItemW(1, nullptr, siblingId, 0, nullptr, newId); }

int InsertMenuItemByNameW(const char16_t* siblingText, const char16_t* itemText) {
  // With a null sibling text the bar's id is looked up as an item id; if no record has it, the new
  // item goes to the end of the bar.
  return PutMenuItemW(1, siblingText, siblingText != nullptr ? -1 : KV_MENU_BAR_ID, 0, itemText, -1);
}
int InsertMenuItemByName(const char* siblingText, const char* itemText) {
  return InsertMenuItemByNameN(siblingText, -1, itemText, -1);
}
int InsertMenuItemByNameN(const char* siblingText, int siblingLength, const char* itemText, int itemLength) {
  NarrowArg sibling(siblingText, siblingLength), item(itemText, itemLength);
  if (!sibling.Ok() || !item.Ok()) return -1;
  return InsertMenuItemByNameW(sibling.Text, item.Text);
}

int InsertMenuSeparatorById(int siblingId) { return PutMenuItemW(1, nullptr, siblingId, 1, nullptr, -1); }

int InsertMenuSeparatorByNameW(const char16_t* siblingText) {
  return PutMenuItemW(1, siblingText, siblingText != nullptr ? -1 : KV_MENU_BAR_ID, 1, nullptr, -1);
}
int InsertMenuSeparatorByName(const char* siblingText) { return InsertMenuSeparatorByNameN(siblingText, -1); }
int InsertMenuSeparatorByNameN(const char* siblingText, int length) {
  NarrowArg sibling(siblingText, length);
  return sibling.Ok() ? InsertMenuSeparatorByNameW(sibling.Text) : -1;
}

// ---------------------------------------------------------------- removal and clearing

int RemoveMenuItemW(const char16_t* text, int id) {
  EnsureWinApiTable();
  HMENU found = nullptr;
  int position = 0;
  if (W.menuInUse == 0 || Menu_SearchTree(text, id, W.menu, &found, &position) != 1) return -1;
  // DeleteMenu also destroys a submenu below the item, and the items after it move up by one.
  // Records of both kinds would be stale, so the table is rebuilt from the live menu.
  WinApi.DeleteMenu(found, static_cast<UINT>(position), MF_BYPOSITION);
  W.menuItemCount = 0;
  Menu_RebuildItems(W.menu);
  Menu_Redraw();
  return 0;
}
int RemoveMenuItem(const char* text, int id) { return RemoveMenuItemN(text, -1, id); }
int RemoveMenuItemN(const char* text, int length, int id) {
  NarrowArg item(text, length);
  return item.Ok() ? RemoveMenuItemW(item.Text, id) : -1;
}
int RemoveMenuItemById(int id) { return RemoveMenuItemW(nullptr, id); }
int RemoveMenuItemByNameW(const char16_t* text) { return RemoveMenuItemW(text, -1); }
int RemoveMenuItemByName(const char* text) { return RemoveMenuItemByNameN(text, -1); }
int RemoveMenuItemByNameN(const char* text, int length) {
  NarrowArg item(text, length);
  return item.Ok() ? RemoveMenuItemByNameW(item.Text) : -1;
}

int ClearMenuItems() {
  EnsureWinApiTable();
  if (W.menuInUse == 0) return -1;
  // Created before the old bar is touched, so a failure here leaves the present menu intact.
  HMENU fresh = WinApi.CreateMenu();
  if (fresh == nullptr) return -1;
  // ShowMenu(0) below overwrites menuHidden, so the wish is saved to be restored for the new bar.
  int wasHidden = W.menuHidden;
  if (W.menu != nullptr) {
    ShowMenu(0);
    // ShowMenu returns early when menuShown is already 0, but UpdateMenuAutoDisplay can have
    // attached the bar without changing menuShown. A bar still attached must come off the window
    // before it is destroyed.
    if (Window_IsExclusiveFullScreen() && W.menuAttached == 1) {
      WinApi.SetMenu(W.mainWindow, nullptr);
      W.menuAttached = 0;
    }
    WinApi.DestroyMenu(W.menu);
  }
  W.menu = fresh;
  ShowMenu(wasHidden ? 0 : 1);
  if (Window_IsExclusiveFullScreen() && W.menuAttached == 0 && W.menuShown == 1) {
    WinApi.SetMenu(W.mainWindow, W.menu);
    W.menuAttached = 1;
  }
  W.menuSelectionCount = 0;
  W.menuItemCount = 0;
  return 0;
}

// ---------------------------------------------------------------- selections

int PollMenuItemSelectedW(const char16_t* text, int id) {
  if (W.menuInUse == 0) return -1;
  if (text != nullptr) {
    MenuItemRecord* record = Menu_FindItem(text, -1);
    id = record != nullptr ? record->id : -1;
  }
  for (int i = 0; i < W.menuSelectionCount; ++i) {
    if (W.menuSelections[i] != id) continue;
    // Closes the gap and keeps the order: polling 7 in 5, 7, 9 leaves 5, 9 and a count of 2.
    for (int j = i + 1; j < W.menuSelectionCount; ++j) W.menuSelections[j - 1] = W.menuSelections[j];
    W.menuSelectionCount -= 1;
    return 1;
  }
  return 0;
}
int PollMenuItemSelected(const char* text, int id) { return PollMenuItemSelectedN(text, -1, id); }
int PollMenuItemSelectedN(const char* text, int length, int id) {
  NarrowArg item(text, length);
  return item.Ok() ? PollMenuItemSelectedW(item.Text, id) : -1;
}
int PollMenuItemSelectedById(int id) { return PollMenuItemSelectedW(nullptr, id); }
int PollMenuItemSelectedByNameW(const char16_t* text) { return PollMenuItemSelectedW(text, -1); }
int PollMenuItemSelectedByName(const char* text) { return PollMenuItemSelectedByNameN(text, -1); }
int PollMenuItemSelectedByNameN(const char* text, int length) {
  NarrowArg item(text, length);
  return item.Ok() ? PollMenuItemSelectedByNameW(item.Text) : -1;
}

int IsAnyMenuItemSelected() { return W.menuSelectionCount != 0 ? 1 : 0; }

int ClearMenuSelections() {
  W.menuSelectionCount = 0;
  return 0;
}

// Both callbacks run before the choice is recorded, and they run even if the id is already waiting
// or the list is full.
void Menu_OnCommand(int id) {
  if (W.menuInUse != 1) return;
  if (W.menuCommandCallback != nullptr) W.menuCommandCallback(id);
  if (W.menuSelectCallback != nullptr) {
    // GetMenuItemText is not told the size of its buffer, so this one allows four bytes for each
    // UTF-16 unit of the longest text.
    char text[KV_MENU_TEXT * 4];
    // If the id has no readable item, the buffer is left alone and the callback gets an empty
    // text.
    text[0] = 0;
    GetMenuItemText(id, text);
    W.menuSelectCallback(text, id);
  }
  for (int i = 0; i < W.menuSelectionCount; ++i) {
    if (W.menuSelections[i] == id) return;
  }
  // When the list is full, the new choice is dropped and the older ones stay.
  if (W.menuSelectionCount < KV_MENU_SELECTIONS) W.menuSelections[W.menuSelectionCount++] = id;
}

// ---------------------------------------------------------------- queries

int FindMenuItemIdW(const char16_t* text) {
  if (W.menuInUse == 0 || text == nullptr) return -1;
  MenuItemRecord* record = Menu_FindItem(text, -1);
  return record != nullptr ? record->id : -1;
}
int FindMenuItemId(const char* text) { return FindMenuItemIdN(text, -1); }
int FindMenuItemIdN(const char* text, int length) {
  NarrowArg item(text, length);
  return item.Ok() ? FindMenuItemIdW(item.Text) : -1;
}
int LookupMenuItemId(const char* text) { return FindMenuItemId(text); }

// The table supplies the menu and position, but the text comes from the live menu. The buffer
// needs room for KV_MENU_TEXT units, since no size is passed.
int GetMenuItemTextW(int id, char16_t* buffer) {
  if (W.menuInUse == 0) return -1;
  MenuItemRecord* record = Menu_FindItem(nullptr, id);
  if (record == nullptr) return -1;
  MENUITEMINFOW info;
  if (Menu_ReadItemInfo(record->menuHandle, record->position, &info) != 0) return -1;
  std::memcpy(buffer, g_itemText, (Menu_TextLength(g_itemText) + 1) * sizeof(char16_t));
  return 0;
}

int GetMenuItemText(int id, char* buffer) {
  if (W.menuInUse == 0) return -1;
  MenuItemRecord* record = Menu_FindItem(nullptr, id);
  if (record == nullptr) return -1;
  MENUITEMINFOW info;
  if (Menu_ReadItemInfo(record->menuHandle, record->position, &info) != 0) return -1;
  Text_ConvertUnbounded(KV_ENCODING_UTF16LE, g_itemText, GetNarrowEncoding(), buffer);
  return 0;
}

// ---------------------------------------------------------------- enabling and marks

int SetMenuItemEnabledW(const char16_t* text, int id, int enable) {
  EnsureWinApiTable();
  if (W.menuInUse == 0) return -1;
  MenuItemRecord* record = Menu_FindItem(text, id);
  if (record == nullptr) return -1;
  // Just the value 1 enables the item; other values grey it. The state lives in the platform menu
  // and not in the record, so no rebuild is needed.
  WinApi.EnableMenuItem(record->menuHandle, static_cast<UINT>(record->position),
                        MF_BYPOSITION | (enable == 1 ? MF_ENABLED : MF_GRAYED));
  Menu_Redraw();
  return 0;
}
int SetMenuItemEnabled(const char* text, int id, int enable) { return SetMenuItemEnabledN(text, -1, id, enable); }
int SetMenuItemEnabledN(const char* text, int length, int id, int enable) {
  NarrowArg item(text, length);
  return item.Ok() ? SetMenuItemEnabledW(item.Text, id, enable) : -1;
}
int SetMenuItemEnabledById(int id, int enable) { return SetMenuItemEnabledW(nullptr, id, enable); }
int SetMenuItemEnabledByNameW(const char16_t* text, int enable) { return SetMenuItemEnabledW(text, -1, enable); }
int SetMenuItemEnabledByName(const char* text, int enable) { return SetMenuItemEnabledByNameN(text, -1, enable); }
int SetMenuItemEnabledByNameN(const char* text, int length, int enable) {
  NarrowArg item(text, length);
  return item.Ok() ? SetMenuItemEnabledByNameW(item.Text, enable) : -1;
}

// Reads the item's information, changes the mark and writes it back by position, so the id and
// submenu stay. Kind 0 removes the mark, 1 sets a check mark and 2 a radio mark; another kind
// writes the item back unchanged.
int SetMenuItemCheckMarkW(const char16_t* text, int id, int kind) {
  if (W.menuInUse == 0) return -1;
  EnsureWinApiTable();
  MenuItemRecord* record = Menu_FindItem(text, id);
  if (record == nullptr) return -1;
  MENUITEMINFOW info;
  // The read leaves dwTypeData pointing at g_itemText. The write below sets type and text
  // together, so this is what gives the item its own text back.
  Menu_ReadItemInfo(record->menuHandle, record->position, &info);
  switch (kind) {
    case 0:
      info.fState &= ~MFS_CHECKED;
      info.fType &= ~MFT_RADIOCHECK;
      break;
    case 1:
      info.fType &= ~MFT_RADIOCHECK;
      info.fState |= MFS_CHECKED;
      info.hbmpChecked = nullptr;
      break;
    case 2:
      info.fState |= MFS_CHECKED;
      // MFT_STRING is zero, so the item remains a text item although the whole type is replaced.
      info.fType = MFT_RADIOCHECK;
      info.hbmpChecked = nullptr;
      break;
    default:
      break;
  }
  if (kind >= 0 && kind <= 2) info.fMask |= MIIM_TYPE;
  WinAPI_SetMenuItemInfoW(record->menuHandle, static_cast<UINT>(record->position), TRUE, &info);
  Menu_Redraw();
  return 0;
}
int SetMenuItemCheckMark(const char* text, int id, int kind) { return SetMenuItemCheckMarkN(text, -1, id, kind); }
int SetMenuItemCheckMarkN(const char* text, int length, int id, int kind) {
  NarrowArg item(text, length);
  return item.Ok() ? SetMenuItemCheckMarkW(item.Text, id, kind) : -1;
}
int SetMenuItemCheckMarkById(int id, int kind) { return SetMenuItemCheckMarkW(nullptr, id, kind); }
int SetMenuItemCheckMarkByNameW(const char16_t* text, int kind) { return SetMenuItemCheckMarkW(text, -1, kind); }
int SetMenuItemCheckMarkByName(const char* text, int kind) { return SetMenuItemCheckMarkByNameN(text, -1, kind); }
int SetMenuItemCheckMarkByNameN(const char* text, int length, int kind) {
  NarrowArg item(text, length);
  return item.Ok() ? SetMenuItemCheckMarkByNameW(item.Text, kind) : -1;
}

// ---------------------------------------------------------------- the bar as a whole

int EnableMenu(int flag) {
  EnsureWinApiTable();
  // A repeated call with the same flag must stop here, or the item records and waiting selections
  // would be reset below.
  if (flag == W.menuInUse) return 0;
  if (flag != 0) {
    if (W.menu == nullptr) {
      W.menu = WinApi.CreateMenu();
      if (W.menu == nullptr) return -1;
    }
    // This has to come before ShowMenu, which does nothing while no menu is in use. menuShown is 0
    // so that ShowMenu sees a change and attaches the bar.
    W.menuInUse = 1;
    W.menuShown = 0;
    ShowMenu(1);
  } else {
    if (W.menu != nullptr) {
      // Takes the bar off the window before it is destroyed, and must run while menuInUse is still
      // 1.
      ShowMenu(0);
      WinApi.DestroyMenu(W.menu);
      W.menu = nullptr;
    }
    W.menuInUse = 0;
  }
  W.menuSelectionCount = 0;
  W.menuItemCount = 0;
  return 0;
}

int IsMenuEnabled() { return W.menuInUse; }

// menuHidden holds the caller's wish, menuAttached whether the window has the bar, and menuShown
// the last result of Menu_ShouldShow. Work is done when that result changes.
int ShowMenu(int flag) {
  if (W.menuInUse != 1) return 0;
  EnsureWinApiTable();
  // Stored even without a window, so that Menu_ForNewWindow can honour it when one is created.
  W.menuHidden = flag == 0 ? 1 : 0;
  if (W.mainWindow == nullptr) return 0;
  int d = Menu_ShouldShow();
  if (d == W.menuShown) return 0;
  if (d == 1 && W.menuAttached == 0) {
    WinApi.SetMenu(W.mainWindow, W.menu);
    W.menuAttached = 1;
  } else if (d == 0 && W.menuAttached == 1) {
    WinApi.SetMenu(W.mainWindow, nullptr);
    W.menuAttached = 0;
  }
  if (W.windowMode || Menu_FullScreenModeZero()) ApplyWindowStyle(0);
  WinApi.UpdateWindow(W.mainWindow);
  W.menuShown = d;
  return 0;
}

// Reports the wish and not what is on the screen: it gives 1 even while the bar is out of sight in
// a full-screen mode.
int IsMenuShown() { return W.menuHidden == 0 ? 1 : 0; }

// Stored inverted. It changes no display by itself; the next call of ShowMenu takes it into
// account.
int SetMenuAutoDisplay(int flag) {
  W.menuAutoDisplayOff = flag == 0 ? 1 : 0;
  return 0;
}

// A resource module set by the application goes first, then the program instance, then the module
// of the running executable.
static HMODULE Menu_ResourceModule() {
  if (W.resourceModule != nullptr) return W.resourceModule;
  return W.instance != nullptr ? W.instance : WinApi.GetModuleHandleW(nullptr);
}

static HMODULE Menu_ProgramModule() { return W.instance != nullptr ? W.instance : WinApi.GetModuleHandleW(nullptr); }

// Replaces the bar by one from a resource and shows it, even if the old one was hidden. Loading
// comes first, so a missing resource leaves the present menu alone. If a menu was already in use,
// waiting selections are kept.
int LoadMenuFromResource(int resourceId) {
  EnsureWinApiTable();
  HMENU loaded = WinAPI_LoadMenuW(Menu_ResourceModule(), MAKEINTRESOURCEW(resourceId));
  if (loaded == nullptr) return -1;
  bool haveBar = true;
  if (W.menuInUse != 1) {
    if (W.menu == nullptr) {
      W.menu = WinApi.CreateMenu();
      haveBar = W.menu != nullptr;
    }
    if (haveBar) {
      W.menuInUse = 1;
      W.menuShown = 0;
      ShowMenu(1);
      W.menuSelectionCount = 0;
      W.menuItemCount = 0;
    }
  }
  if (haveBar && W.menu != nullptr) {
    ShowMenu(0);
    WinApi.DestroyMenu(W.menu);
  }
  W.menu = loaded;
  // With menuShown at 0, ShowMenu finds a change and attaches the new handle.
  W.menuShown = 0;
  ShowMenu(1);
  W.menuItemCount = 0;
  Menu_RebuildItems(W.menu);
  return 0;
}

// Unlike LoadMenuFromResource, this destroys the old bar before loading, so a failed load ends
// with no menu in use. It also keeps a hidden bar hidden. An id of -1 just removes the menu.
int AttachWindowMenu(int resourceId, MenuCommandCallback callback) {
  EnsureWinApiTable();
  int wasHidden = W.menuHidden;
  if (W.menu != nullptr) {
    ShowMenu(0);
    WinApi.DestroyMenu(W.menu);
    W.menu = nullptr;
  }
  if (resourceId == -1) {
    W.menuInUse = 0;
  } else {
    HMENU loaded = WinAPI_LoadMenuW(Menu_ProgramModule(), MAKEINTRESOURCEW(resourceId));
    if (loaded == nullptr) {
      W.menuInUse = 0;  // no menu bar exists any more: no menu is in use
      W.menuItemCount = 0;
      return -1;
    }
    W.menu = loaded;
    W.menuInUse = 1;
    ShowMenu(wasHidden ? 0 : 1);
    // Replaced after a successful load. After a call with -1 the earlier callback stays stored,
    // but Menu_OnCommand does not reach it while no menu is in use.
    W.menuCommandCallback = callback;
  }
  W.menuItemCount = 0;
  // After a removal the handle is null and the rebuild does nothing.
  Menu_RebuildItems(W.menu);
  return 0;
}

int SetMenuSelectCallback(MenuSelectCallback callback) {
  W.menuSelectCallback = callback;
  return 0;
}

int UpdateMenuAutoDisplay() {
  EnsureWinApiTable();
  // The automatic display applies to full-screen modes other than 0; elsewhere the bar does not
  // depend on the cursor.
  if (W.windowMode || Menu_FullScreenModeZero()) return 0;
  int x = 0, y = 0;
  Window_GetCursorPosition(&x, &y);
  if (Graphics_IsHardwareMode()) {
    // In hardware mode the bar is attached once and stays so wherever the cursor is. menuShown is
    // not updated here, which ClearMenuItems allows for.
    if (W.menu != nullptr && W.menuAttached == 0) {
      WinApi.SetMenu(W.mainWindow, W.menu);
      W.menuAttached = 1;
    }
    if (y < 60) SetMouseDisplay(W.mouseDisplaySetting);
  } else {
    // The hover count feeds Menu_ShouldShow, and ShowMenu below acts on it with the wish
    // unchanged. With auto display on, y = 59 brings the bar in and y = 60 takes it away.
    W.menuHoverCount = y < 60 ? 1 : 0;
    SetGdiMode(Backend_GetGdiMode());
    SetMouseDisplay(W.mouseDisplaySetting);
    ShowMenu(W.menuHidden ? 0 : 1);
  }
  return 0;
}

// ---------------------------------------------------------------- window creation and termination

int Menu_BuildIfInUse() {
  if (W.menuInUse != 1) return 0;
  W.menuItemCount = 0;
  Menu_RebuildItems(W.menu);
  return 0;
}

// The caller gets the bar to create the window with, so the flags are set as if ShowMenu had
// attached it. Otherwise a later ShowMenu(1) would attach it a second time.
HMENU Menu_ForNewWindow() {
  if (W.menuInUse != 1 || W.menu == nullptr || W.menuHidden == 1 || !W.windowMode) return nullptr;
  W.menuAttached = 1;
  W.menuShown = 1;
  return W.menu;
}

// A second call finds menuInUse at 0 and does nothing, so the handle is not destroyed twice.
int Menu_Remove() {
  if (W.menuInUse != 1) return 0;
  EnsureWinApiTable();
  if (W.menu != nullptr) {
    ShowMenu(0);
    WinApi.DestroyMenu(W.menu);
    W.menu = nullptr;
  }
  W.menuInUse = 0;
  W.menuSelectionCount = 0;
  W.menuItemCount = 0;
  return 0;
}

// ---------------------------------------------------------------- accelerators

int AddAcceleratorKeyW(const char16_t* text, int id, int keyCode, int control, int alt, int shift) {
  EnsureWinApiTable();
  if (W.menuInUse == 0) return -1;
  MenuItemRecord* record = Menu_FindItem(text, id);
  if (record == nullptr) return -1;
  if (W.acceleratorsEnabled == 0) {
    EnableAcceleratorKeys(1);
    // EnableAcceleratorKeys turns the request into 0 once the program is ending, so the result has
    // to be checked.
    if (W.acceleratorsEnabled == 0) return -1;
  }
  int count = 1;
  // With a null buffer the call returns the number of entries. A table of 2 gives a count of 3:
  // entries 0 and 1 are copied and entry 2 is the new one.
  if (W.acceleratorTable != nullptr) count = WinApi.CopyAcceleratorTableW(W.acceleratorTable, nullptr, 0) + 1;
  auto* entries = static_cast<ACCEL*>(KV_ALLOC(static_cast<uint64_t>(count) * sizeof(ACCEL)));
  if (entries == nullptr) return -1;
  if (W.acceleratorTable != nullptr) WinApi.CopyAcceleratorTableW(W.acceleratorTable, entries, count - 1);
  ACCEL& last = entries[count - 1];
  // FVIRTKEY makes the key a virtual-key code and not a character; the Ctrl, Alt and Shift flags
  // depend on it.
  last.fVirt = FVIRTKEY | FNOINVERT;
  if (control != 0) last.fVirt |= FCONTROL;
  if (alt != 0) last.fVirt |= FALT;
  if (shift != 0) last.fVirt |= FSHIFT;
  last.key = static_cast<WORD>(KeyCodeToVirtualKey(keyCode));
  // The entry is tied to the item's id at this moment. Removing the item later does not remove its
  // key combination.
  last.cmd = record->id;
  HACCEL table = WinAPI_CreateAcceleratorTableW(entries, count);
  std::memset(entries, 0, static_cast<size_t>(count) * sizeof(ACCEL));
  KV_FREE(entries);
  if (table == nullptr) return -1;
  // The old table goes after the new one exists, so a failure above keeps the earlier combinations
  // working.
  if (W.acceleratorTable != nullptr) WinApi.DestroyAcceleratorTable(W.acceleratorTable);
  W.acceleratorTable = table;
  return 0;
}
int AddAcceleratorKey(const char* text, int id, int keyCode, int control, int alt, int shift) {
  return AddAcceleratorKeyN(text, -1, id, keyCode, control, alt, shift);
}
int AddAcceleratorKeyN(const char* text, int length, int id, int keyCode, int control, int alt, int shift) {
  NarrowArg item(text, length);
  return item.Ok() ? AddAcceleratorKeyW(item.Text, id, keyCode, control, alt, shift) : -1;
}
int AddAcceleratorKeyById(int id, int keyCode, int control, int alt, int shift) {
  return AddAcceleratorKeyW(nullptr, id, keyCode, control, alt, shift);
}
int AddAcceleratorKeyByNameW(const char16_t* text, int keyCode, int control, int alt, int shift) {
  // The id 0 is ignored when a text is given; a null text would address item 0.
  return AddAcceleratorKeyW(text, 0, keyCode, control, alt, shift);
}
int AddAcceleratorKeyByName(const char* text, int keyCode, int control, int alt, int shift) {
  return AddAcceleratorKeyByNameN(text, -1, keyCode, control, alt, shift);
}
int AddAcceleratorKeyByNameN(const char* text, int length, int keyCode, int control, int alt, int shift) {
  NarrowArg item(text, length);
  return item.Ok() ? AddAcceleratorKeyByNameW(item.Text, keyCode, control, alt, shift) : -1;
}

// Drops the combinations but leaves acceleratorsEnabled alone, so the next added key simply starts
// a new table.
int ClearAcceleratorKeys() {
  EnsureWinApiTable();
  if (W.acceleratorTable != nullptr) WinApi.DestroyAcceleratorTable(W.acceleratorTable);
  W.acceleratorTable = nullptr;
  return 0;
}

int EnableAcceleratorKeys(int flag) {
  if (W.ending == 1) flag = 0;
  W.acceleratorsEnabled = flag;
  // Switching off also discards the combinations; switching on again starts with none, and they
  // must be added anew.
  if (flag == 0 && W.acceleratorTable != nullptr) {
    EnsureWinApiTable();
    WinApi.DestroyAcceleratorTable(W.acceleratorTable);
    W.acceleratorTable = nullptr;
  }
  return 0;
}
