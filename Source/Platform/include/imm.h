// Korvan platform layer: the IMM32 types and constants the library uses
// (input contexts, composition strings, candidate lists, IME notifications),
// with Windows values and layouts. Included from windows.h.
#pragma once

// One candidate list as ImmGetCandidateListW hands it out: the header, then
// dwCount offsets (bytes from the start of the block) of terminated strings.
struct CANDIDATELIST {
  DWORD dwSize;
  DWORD dwStyle;
  DWORD dwCount;
  DWORD dwSelection;
  DWORD dwPageStart;
  DWORD dwPageSize;
  DWORD dwOffset[1];
};
typedef CANDIDATELIST* LPCANDIDATELIST;
static_assert(sizeof(CANDIDATELIST) == 28);

// The text handed to the IME for reconversion (WM_IME_REQUEST, IMR_RECONVERTSTRING).
struct RECONVERTSTRING {
  DWORD dwSize;
  DWORD dwVersion;
  DWORD dwStrLen;
  DWORD dwStrOffset;
  DWORD dwCompStrLen;
  DWORD dwCompStrOffset;
  DWORD dwTargetStrLen;
  DWORD dwTargetStrOffset;
};
static_assert(sizeof(RECONVERTSTRING) == 32);

// Where the IME's composition window goes (ImmSetCompositionWindow), in the
// client coordinates of the context's window.
struct COMPOSITIONFORM {
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
};
typedef COMPOSITIONFORM* LPCOMPOSITIONFORM;
static_assert(sizeof(COMPOSITIONFORM) == 28);

// Where the IME's candidate window dwIndex (0..3) goes (ImmSetCandidateWindow).
struct CANDIDATEFORM {
  DWORD dwIndex;
  DWORD dwStyle;
  POINT ptCurrentPos;
  RECT rcArea;
};
typedef CANDIDATEFORM* LPCANDIDATEFORM;
static_assert(sizeof(CANDIDATEFORM) == 32);

// Styles of the two forms.
#define CFS_DEFAULT 0x0000u
#define CFS_RECT 0x0001u
#define CFS_POINT 0x0002u
#define CFS_FORCE_POSITION 0x0020u
#define CFS_CANDIDATEPOS 0x0040u
#define CFS_EXCLUDE 0x0080u

// ImmGetCompositionStringW indexes (also the lParam bits of WM_IME_COMPOSITION).
#define GCS_COMPREADSTR 0x0001u
#define GCS_COMPREADATTR 0x0002u
#define GCS_COMPREADCLAUSE 0x0004u
#define GCS_COMPSTR 0x0008u
#define GCS_COMPATTR 0x0010u
#define GCS_COMPCLAUSE 0x0020u
#define GCS_CURSORPOS 0x0080u
#define GCS_DELTASTART 0x0100u
#define GCS_RESULTREADSTR 0x0200u
#define GCS_RESULTREADCLAUSE 0x0400u
#define GCS_RESULTSTR 0x0800u
#define GCS_RESULTCLAUSE 0x1000u
#define IMM_ERROR_NODATA (-1)
#define IMM_ERROR_GENERAL (-2)

// Composition attributes (GCS_COMPATTR).
#define ATTR_INPUT 0x00
#define ATTR_TARGET_CONVERTED 0x01
#define ATTR_CONVERTED 0x02
#define ATTR_TARGET_NOTCONVERTED 0x03

// ImmSetCompositionStringW indexes.
#define SCS_SETSTR (GCS_COMPREADSTR | GCS_COMPSTR)
#define SCS_CHANGEATTR (GCS_COMPREADATTR | GCS_COMPATTR)
#define SCS_CHANGECLAUSE (GCS_COMPREADCLAUSE | GCS_COMPCLAUSE)
#define SCS_SETRECONVERTSTRING 0x00010000u
#define SCS_QUERYRECONVERTSTRING 0x00020000u

// ImmNotifyIME actions and their indexes.
#define NI_OPENCANDIDATE 0x0010u
#define NI_CLOSECANDIDATE 0x0011u
#define NI_SELECTCANDIDATESTR 0x0012u
#define NI_CHANGECANDIDATELIST 0x0013u
#define NI_COMPOSITIONSTR 0x0015u
#define NI_SETCANDIDATE_PAGESTART 0x0016u
#define NI_SETCANDIDATE_PAGESIZE 0x0017u
#define CPS_COMPLETE 0x0001u
#define CPS_CONVERT 0x0002u
#define CPS_REVERT 0x0003u
#define CPS_CANCEL 0x0004u

// Conversion modes (ImmGetConversionStatus).
#define IME_CMODE_ALPHANUMERIC 0x0000u
#define IME_CMODE_NATIVE 0x0001u
#define IME_CMODE_KATAKANA 0x0002u
#define IME_CMODE_FULLSHAPE 0x0008u
#define IME_CMODE_ROMAN 0x0010u
// Sentence modes (ImmGetConversionStatus).
#define IME_SMODE_NONE 0x0000u

// WM_IME_NOTIFY commands.
#define IMN_CLOSESTATUSWINDOW 0x0001u
#define IMN_OPENSTATUSWINDOW 0x0002u
#define IMN_CHANGECANDIDATE 0x0003u
#define IMN_CLOSECANDIDATE 0x0004u
#define IMN_OPENCANDIDATE 0x0005u
#define IMN_SETCONVERSIONMODE 0x0006u
#define IMN_SETSENTENCEMODE 0x0007u
#define IMN_SETOPENSTATUS 0x0008u
#define IMN_SETCANDIDATEPOS 0x0009u

// WM_IME_REQUEST commands.
#define IMR_RECONVERTSTRING 0x0004u
