// Korvan: the main window's menu bar and key accelerators (KvWindowMenu.cpp).
// Text-taking operations come narrow (default encoding), N (counted) and W
// (wide); an item is addressed by text when a text is given, else by id.
// Results are 0 on success and -1 on failure unless said otherwise.
#pragma once

#include "KvWindow.h"

// kind 0 adds under a parent (a parent id of KV_MENU_BAR_ID: the bar), kind 1
// inserts before a sibling; an item id of -1 chooses a free one.
int PutMenuItem(int kind, const char* parentText, int parentId, int separator, const char* itemText, int itemId);
int PutMenuItemN(int kind, const char* parentText, int parentLength, int parentId, int separator, const char* itemText,
                 int itemLength, int itemId);
int PutMenuItemW(int kind, const char16_t* parentText, int parentId, int separator, const char16_t* itemText,
                 int itemId);
int AppendMenuItemById(int parentId, const char* text, int id);
int AppendMenuItemByIdN(int parentId, const char* text, int length, int id);
int AppendMenuItemByIdW(int parentId, const char16_t* text, int id);
int AppendMenuItemByName(const char* parentText, const char* itemText);
int AppendMenuItemByNameN(const char* parentText, int parentLength, const char* itemText, int itemLength);
int AppendMenuItemByNameW(const char16_t* parentText, const char16_t* itemText);
int AppendMenuSeparatorById(int parentId);
int AppendMenuSeparatorByName(const char* parentText);
int AppendMenuSeparatorByNameN(const char* parentText, int length);
int AppendMenuSeparatorByNameW(const char16_t* parentText);
int InsertMenuItemById(int siblingId, int newId);
int InsertMenuItemByName(const char* siblingText, const char* itemText);
int InsertMenuItemByNameN(const char* siblingText, int siblingLength, const char* itemText, int itemLength);
int InsertMenuItemByNameW(const char16_t* siblingText, const char16_t* itemText);
int InsertMenuSeparatorById(int siblingId);
int InsertMenuSeparatorByName(const char* siblingText);
int InsertMenuSeparatorByNameN(const char* siblingText, int length);
int InsertMenuSeparatorByNameW(const char16_t* siblingText);
int RemoveMenuItem(const char* text, int id);
int RemoveMenuItemN(const char* text, int length, int id);
int RemoveMenuItemW(const char16_t* text, int id);
int RemoveMenuItemById(int id);
int RemoveMenuItemByName(const char* text);
int RemoveMenuItemByNameN(const char* text, int length);
int RemoveMenuItemByNameW(const char16_t* text);
int ClearMenuItems();
// 1 when the item was chosen since the last poll (and forgets that), 0 when
// not, -1 when no menu is in use.
int PollMenuItemSelected(const char* text, int id);
int PollMenuItemSelectedN(const char* text, int length, int id);
int PollMenuItemSelectedW(const char16_t* text, int id);
int PollMenuItemSelectedById(int id);
int PollMenuItemSelectedByName(const char* text);
int PollMenuItemSelectedByNameN(const char* text, int length);
int PollMenuItemSelectedByNameW(const char16_t* text);
int IsAnyMenuItemSelected();
int ClearMenuSelections();
// The id (0-65535) of the first record with the text; -1 when none.
int FindMenuItemId(const char* text);
int FindMenuItemIdN(const char* text, int length);
int FindMenuItemIdW(const char16_t* text);
int LookupMenuItemId(const char* text);
// The item's text as the menu holds it; the buffer must hold 127 characters
// and the terminator (converted, for the narrow form).
int GetMenuItemText(int id, char* buffer);
int GetMenuItemTextW(int id, char16_t* buffer);
int SetMenuItemEnabled(const char* text, int id, int enable);
int SetMenuItemEnabledN(const char* text, int length, int id, int enable);
int SetMenuItemEnabledW(const char16_t* text, int id, int enable);
int SetMenuItemEnabledById(int id, int enable);
int SetMenuItemEnabledByName(const char* text, int enable);
int SetMenuItemEnabledByNameN(const char* text, int length, int enable);
int SetMenuItemEnabledByNameW(const char16_t* text, int enable);
// Mark kind 0 none, 1 a check, 2 a radio mark.
int SetMenuItemCheckMark(const char* text, int id, int kind);
int SetMenuItemCheckMarkN(const char* text, int length, int id, int kind);
int SetMenuItemCheckMarkW(const char16_t* text, int id, int kind);
int SetMenuItemCheckMarkById(int id, int kind);
int SetMenuItemCheckMarkByName(const char* text, int kind);
int SetMenuItemCheckMarkByNameN(const char* text, int length, int kind);
int SetMenuItemCheckMarkByNameW(const char16_t* text, int kind);
int EnableMenu(int flag);
int IsMenuEnabled();
int ShowMenu(int flag);
int IsMenuShown();
int SetMenuAutoDisplay(int flag);
int LoadMenuFromResource(int resourceId);
// -1 as the id: no menu. The menu comes from the program module.
int AttachWindowMenu(int resourceId, MenuCommandCallback callback);
int SetMenuSelectCallback(MenuSelectCallback callback);
int AddAcceleratorKey(const char* text, int id, int keyCode, int control, int alt, int shift);
int AddAcceleratorKeyN(const char* text, int length, int id, int keyCode, int control, int alt, int shift);
int AddAcceleratorKeyW(const char16_t* text, int id, int keyCode, int control, int alt, int shift);
int AddAcceleratorKeyById(int id, int keyCode, int control, int alt, int shift);
int AddAcceleratorKeyByName(const char* text, int keyCode, int control, int alt, int shift);
int AddAcceleratorKeyByNameN(const char* text, int length, int keyCode, int control, int alt, int shift);
int AddAcceleratorKeyByNameW(const char16_t* text, int keyCode, int control, int alt, int shift);
int ClearAcceleratorKeys();
int EnableAcceleratorKeys(int flag);
// The message pump's per-pass step of the automatic display in exclusive
// full screen. 0.
int UpdateMenuAutoDisplay();

// ---- internal
int Menu_ShouldShow();
MenuItemRecord* Menu_FindItem(const char16_t* text, int id);
// 1 for a separator; 0 with the type, state, id, submenu and text (into the
// shared scratch buffer) read; -1 when reading fails.
int Menu_ReadItemInfo(HMENU menu, int position, MENUITEMINFOW* info);
HMENU Menu_GetSubmenu(const char16_t* text, int id);
int Menu_SearchTree(const char16_t* text, int id, HMENU menu, HMENU* foundMenu, int* foundPosition);
int Menu_RebuildItems(HMENU menu);
// The window procedure's WM_COMMAND of a menu item: callbacks, then the
// selection list.
void Menu_OnCommand(int id);
// Window creation: the item table rebuilt from a menu in use; the menu the
// window-mode window is created with (null for none).
int Menu_BuildIfInUse();
HMENU Menu_ForNewWindow();
// Window termination: the menu hidden and destroyed.
int Menu_Remove();
