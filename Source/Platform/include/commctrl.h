// Korvan platform layer: the common controls' interface (comctl32): the
// toolbar control's class name, button record, states, styles and messages.
#pragma once

#include <windows.h>

#define TOOLBARCLASSNAMEW u"ToolbarWindow32"

// A button of a toolbar (TB_ADDBUTTONSW): 32 bytes on 64-bit Windows.
struct TBBUTTON {
  int iBitmap;    // image index in the control's bitmap strip
  int idCommand;  // the WM_COMMAND id a click sends
  BYTE fsState;   // TBSTATE_
  BYTE fsStyle;   // TBSTYLE_
  BYTE bReserved[6];
  DWORD_PTR dwData;
  INT_PTR iString;
};
static_assert(sizeof(TBBUTTON) == 32, "TBBUTTON is 32 bytes");
typedef TBBUTTON* LPTBBUTTON;

// TB_ADDBITMAP's bitmap: without an instance, nID is the bitmap handle.
struct TBADDBITMAP {
  HINSTANCE hInst;
  UINT_PTR nID;
};

// TB_REPLACEBITMAP: the old bitmap handle to the new one, with its image count.
struct TBREPLACEBITMAP {
  HINSTANCE hInstOld;
  UINT_PTR nIDOld;
  HINSTANCE hInstNew;
  UINT_PTR nIDNew;
  int nButtons;
};

#define TBSTATE_CHECKED 0x01
#define TBSTATE_PRESSED 0x02
#define TBSTATE_ENABLED 0x04
#define TBSTATE_HIDDEN 0x08
#define TBSTATE_INDETERMINATE 0x10
#define TBSTATE_WRAP 0x20

#define TBSTYLE_BUTTON 0x00
#define TBSTYLE_SEP 0x01
#define TBSTYLE_CHECK 0x02
#define TBSTYLE_GROUP 0x04
#define TBSTYLE_CHECKGROUP (TBSTYLE_GROUP | TBSTYLE_CHECK)

#define TB_SETSTATE (WM_USER + 17)
#define TB_GETSTATE (WM_USER + 18)
#define TB_ADDBITMAP (WM_USER + 19)
#define TB_DELETEBUTTON (WM_USER + 22)
#define TB_BUTTONCOUNT (WM_USER + 24)
#define TB_BUTTONSTRUCTSIZE (WM_USER + 30)
#define TB_SETBITMAPSIZE (WM_USER + 32)
#define TB_REPLACEBITMAP (WM_USER + 46)
#define TB_ADDBUTTONSW (WM_USER + 68)

#define BN_CLICKED 0
