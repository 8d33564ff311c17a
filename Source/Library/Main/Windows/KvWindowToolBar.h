// Korvan: the main window's toolbar (KvWindowToolBar.cpp): a platform toolbar
// control along the top of the client area in window mode, its button images
// cut from one bitmap strip, up to 64 buttons and separators. Results are 0
// on success and -1 on failure unless said otherwise.
#pragma once

#include "KvWindow.h"

// Sets up, replaces (a file or a bitmap resource id) or removes (null file
// and a negative id) the toolbar. The narrow and N forms take the default
// narrow encoding.
int CreateToolBar(const char* file, int imageCount, int resourceId);
int CreateToolBarN(const char* file, int length, int imageCount, int resourceId);
int CreateToolBarW(const char16_t* file, int imageCount, int resourceId);
// type 0 push button, 1 check button, 2 check button of a group, 3 separator;
// state 0 released, 1 pressed, 2 disabled, 3 disabled and pressed.
int AppendToolBarButton(int type, int state, int image, int id);
int AppendToolBarSeparator();
int RemoveAllToolBarButtons();
// 0 or 1 (a push button in state 0: clicked since the last read); -1 on failure.
int ReadToolBarButtonState(int id);
int ChangeToolBarButtonState(int id, int state);
// The toolbar window's height; 0 without a toolbar.
int MeasureToolBar();
// The first record that is no separator with the id; -1 when none.
int ToolBar_FindButton(int id);
// Window termination's part: the toolbar and its bitmap go. 0.
int ToolBar_Remove();
// A WM_COMMAND id: 1 when it belongs to a toolbar button (a push button then
// counts as clicked), 0 when it goes on to the menu.
int ToolBar_HandleCommand(int id);
