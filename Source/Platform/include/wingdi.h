// Korvan platform layer: the GDI and display structures the library uses
// (device-independent bitmaps, display modes, display devices, monitors), with
// the exact 64-bit Windows layouts. Included from windows.h.
#pragma once

// ---------------------------------------------------------------- device-independent bitmaps
struct BITMAPINFOHEADER {
  // Set to 40 by the caller; longer headers start with the same members, and this size tells them
  // apart.
  DWORD biSize;
  // Rows are padded to a multiple of 4 bytes, so the stride follows from width and depth: (width *
  // bits + 31) / 32 * 4. For 3 pixels of 24 bits that is 103 / 32 = 3, times 4, or 12 bytes for 9
  // bytes of colour.
  LONG biWidth;
  LONG biHeight;  // positive: rows stored bottom-up; negative: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  // May be 0 for uncompressed BI_RGB images, so compute the size from stride and height instead of
  // trusting this member. Use the absolute height, as it can be negative.
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  // 0 stands for the full table of the depth, 256 entries at 8 bits, and not for an empty one.
  DWORD biClrUsed;
  DWORD biClrImportant;
};
typedef BITMAPINFOHEADER* LPBITMAPINFOHEADER;
static_assert(sizeof(BITMAPINFOHEADER) == 40 && offsetof(BITMAPINFOHEADER, biCompression) == 16 &&
              offsetof(BITMAPINFOHEADER, biClrImportant) == 36);

// Blue comes first in memory, the reverse of COLORREF, whose lowest byte is red. Pure red is
// 0x00FF0000 when this is read as a little-endian DWORD but 0x000000FF as a COLORREF, so a direct
// copy swaps red and blue.
struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};
static_assert(sizeof(RGBQUAD) == 4);

// The header, then the colour table (or the three DWORD masks of BI_BITFIELDS).
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  // Just the first entry of a table whose length depends on the image. Allocate 40 + 256 * 4 =
  // 1064 bytes for a full 8-bit table, or 40 + 12 = 52 for three masks; sizeof covers one entry
  // only.
  RGBQUAD bmiColors[1];
};
typedef BITMAPINFO* LPBITMAPINFO;
static_assert(sizeof(BITMAPINFO) == 44);

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  // The step from row to row in bytes, padding included; use it instead of width times pixel size.
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};
static_assert(sizeof(BITMAP) == 32 && offsetof(BITMAP, bmBits) == 24);

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};
// The two headers take 32 + 40 = 72 bytes and the masks end at 84. The handle needs 8-byte
// alignment, hence 4 bytes of padding before 88.
static_assert(sizeof(DIBSECTION) == 104 && offsetof(DIBSECTION, dsBitfields) == 72 &&
              offsetof(DIBSECTION, dshSection) == 88 && offsetof(DIBSECTION, dsOffset) == 96);

#define BI_RGB 0u
#define BI_RLE8 1u
#define BI_RLE4 2u
#define BI_BITFIELDS 3u
#define BI_JPEG 4u
#define BI_PNG 5u
#define DIB_RGB_COLORS 0u
#define DIB_PAL_COLORS 1u

#define SRCCOPY 0x00CC0020u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// ---------------------------------------------------------------- display modes
#define CCHDEVICENAME 32
// Counted in characters, so the same name takes 32 bytes in DEVMODEA and 64 in DEVMODEW, and the
// later offsets differ between the two.
#define CCHFORMNAME 32

struct POINTL {
  LONG x;
  LONG y;
};

// The fields of DEVMODEA and DEVMODEW, which differ only in their text.
template <typename Char>
struct KvDevModeFields {
  Char dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  // The size without driver data, which follows in dmDriverExtra bytes. The caller sets it first,
  // to 156 or 220, so that the callee can tell how much it may fill.
  WORD dmSize;
  WORD dmDriverExtra;
  // DM_ bits saying which members count. A width written without DM_PELSWIDTH set here is ignored
  // when the mode is applied.
  DWORD dmFields;
  // Printer and display settings share these 16 bytes: eight shorts on one side, a position and
  // two DWORDs on the other. Writing dmPosition therefore overwrites dmOrientation and its
  // neighbours.
  union {
    struct {
      short dmOrientation;
      short dmPaperSize;
      short dmPaperLength;
      short dmPaperWidth;
      short dmScale;
      short dmCopies;
      short dmDefaultSource;
      short dmPrintQuality;
    };
    struct {
      POINTL dmPosition;
      DWORD dmDisplayOrientation;
      DWORD dmDisplayFixedOutput;
    };
  };
  short dmColor;
  short dmDuplex;
  short dmYResolution;
  short dmTTOption;
  short dmCollate;
  Char dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  union {
    DWORD dmDisplayFlags;
    DWORD dmNup;
  };
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};
// A structure of its own and not a typedef, since windows.h has already declared the name with
// struct. The narrow text is BYTE, so string functions need a cast.
struct DEVMODEA : KvDevModeFields<BYTE> {};
struct DEVMODEW : KvDevModeFields<WCHAR> {};
static_assert(sizeof(DEVMODEA) == 156 && offsetof(DEVMODEA, dmFields) == 40 && offsetof(DEVMODEA, dmPosition) == 44 &&
              offsetof(DEVMODEA, dmBitsPerPel) == 104 && offsetof(DEVMODEA, dmDisplayFrequency) == 120);
// The wide name ends at 64 and four WORDs lead to dmFields at 72. The union runs from 76 to 92,
// five shorts to 102, the form name to 166 and dmLogPixels to 168.
static_assert(sizeof(DEVMODEW) == 220 && offsetof(DEVMODEW, dmFields) == 72 && offsetof(DEVMODEW, dmPosition) == 76 &&
              offsetof(DEVMODEW, dmBitsPerPel) == 168 && offsetof(DEVMODEW, dmDisplayFrequency) == 184);

#define DM_SPECVERSION 0x0401
#define DM_POSITION 0x00000020u
#define DM_BITSPERPEL 0x00040000u
#define DM_PELSWIDTH 0x00080000u
#define DM_PELSHEIGHT 0x00100000u
#define DM_DISPLAYFLAGS 0x00200000u
#define DM_DISPLAYFREQUENCY 0x00400000u

// Shares its parameter with the mode index, which counts up from 0; the two special values sit at
// the very top of the range so that they can't meet a real index.
#define ENUM_CURRENT_SETTINGS ((DWORD)-1)
#define ENUM_REGISTRY_SETTINGS ((DWORD)-2)

#define CDS_UPDATEREGISTRY 0x00000001u
#define CDS_TEST 0x00000002u
#define CDS_FULLSCREEN 0x00000004u
#define CDS_GLOBAL 0x00000008u
#define CDS_SET_PRIMARY 0x00000010u
#define CDS_NORESET 0x10000000u
#define CDS_RESET 0x40000000u
// Positive, while the failures below are negative: a "less than 0" test would miss that the mode
// isn't active until a restart.
#define DISP_CHANGE_RESTART 1
#define DISP_CHANGE_NOTUPDATED (-3)
#define DISP_CHANGE_BADFLAGS (-4)
#define DISP_CHANGE_BADPARAM (-5)

// ---------------------------------------------------------------- display devices and monitors
struct DISPLAY_DEVICEA {
  // Set to sizeof by the caller before the call, 424 here and 840 in the wide form, as the callee
  // uses it to check the structure.
  DWORD cb;
  CHAR DeviceName[32];
  CHAR DeviceString[128];
  DWORD StateFlags;
  CHAR DeviceID[128];
  CHAR DeviceKey[128];
};
static_assert(sizeof(DISPLAY_DEVICEA) == 424);

struct DISPLAY_DEVICEW {
  DWORD cb;
  WCHAR DeviceName[32];
  WCHAR DeviceString[128];
  DWORD StateFlags;
  WCHAR DeviceID[128];
  WCHAR DeviceKey[128];
};
static_assert(sizeof(DISPLAY_DEVICEW) == 840 && offsetof(DISPLAY_DEVICEW, StateFlags) == 324 &&
              offsetof(DISPLAY_DEVICEW, DeviceID) == 328);

#define DISPLAY_DEVICE_ATTACHED_TO_DESKTOP 0x00000001u
#define DISPLAY_DEVICE_PRIMARY_DEVICE 0x00000004u
// The same bit as DISPLAY_DEVICE_ATTACHED_TO_DESKTOP. Which one applies depends on whether the
// entry describes a monitor or an adapter.
#define DISPLAY_DEVICE_ACTIVE 0x00000001u
#define DISPLAY_DEVICE_ATTACHED 0x00000002u

struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  // The monitor's area less taskbars and docked bars. Both rectangles use virtual-screen
  // coordinates, which can be negative left of or above the primary monitor.
  RECT rcWork;
  DWORD dwFlags;
};
typedef MONITORINFO* LPMONITORINFO;
static_assert(sizeof(MONITORINFO) == 40);

// Extends the plain form, so its address passes as a MONITORINFO*. Only cbSize tells the callee
// about the name: with 104 it is filled in, with 40 it isn't.
struct MONITORINFOEXW : MONITORINFO {
  WCHAR szDevice[CCHDEVICENAME];
};
static_assert(sizeof(MONITORINFOEXW) == 104);

#define MONITORINFOF_PRIMARY 0x00000001u

// ---------------------------------------------------------------- fonts and text
#define LF_FACESIZE 32
#define LF_FULLFACESIZE 64

// The fields of the narrow and wide forms, which differ only in their text.
template <typename Char>
struct KvLogFontFields {
  LONG lfHeight;  // > 0: the cell height; < 0: the em height; 0: the default
  LONG lfWidth;
  // In tenths of a degree, so 900 turns the text by 90 degrees.
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  // Pitch in the low bits and family in the high ones: VARIABLE_PITCH with FF_SWISS is 0x22.
  BYTE lfPitchAndFamily;
  // 32 characters with the terminating zero; longer names have to be cut to 31.
  Char lfFaceName[LF_FACESIZE];
};
struct LOGFONTA : KvLogFontFields<CHAR> {};
struct LOGFONTW : KvLogFontFields<WCHAR> {};
static_assert(sizeof(LOGFONTA) == 60 && offsetof(LOGFONTA, lfFaceName) == 28);
static_assert(sizeof(LOGFONTW) == 92 && offsetof(LOGFONTW, lfFaceName) == 28);

// The narrow form holds its four characters in bytes, the wide one in WCHARs.
template <typename Char>
struct KvTextMetricFields {
  // The sum of ascent and descent. The em height is this less tmInternalLeading, which ties it to
  // a negative lfHeight.
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  Char tmFirstChar;
  Char tmLastChar;
  Char tmDefaultChar;
  Char tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};
// BYTE and not CHAR, so that characters from 0x80 up compare as positive numbers.
struct TEXTMETRICA : KvTextMetricFields<BYTE> {};
struct TEXTMETRICW : KvTextMetricFields<WCHAR> {};
static_assert(sizeof(TEXTMETRICA) == 56 && offsetof(TEXTMETRICA, tmItalic) == 48);
static_assert(sizeof(TEXTMETRICW) == 60 && offsetof(TEXTMETRICW, tmItalic) == 52);

// Appends four DWORD-sized members to either text metric. The base is padded to 4 bytes first, so
// 60 + 16 gives 76 for the wide form.
template <typename TextMetric>
struct KvNewTextMetric : TextMetric {
  DWORD ntmFlags;
  UINT ntmSizeEM;
  UINT ntmCellHeight;
  UINT ntmAvgWidth;
};
struct NEWTEXTMETRICA : KvNewTextMetric<TEXTMETRICA> {};
struct NEWTEXTMETRICW : KvNewTextMetric<TEXTMETRICW> {};
// Bit sets: 128 bits for Unicode ranges and 64 for code pages. Bit 33 of the ranges is bit 1 of
// fsUsb[1].
struct FONTSIGNATURE {
  DWORD fsUsb[4];
  DWORD fsCsb[2];
};
struct NEWTEXTMETRICEXA {
  NEWTEXTMETRICA ntmTm;
  FONTSIGNATURE ntmFontSig;
};
struct NEWTEXTMETRICEXW {
  NEWTEXTMETRICW ntmTm;
  FONTSIGNATURE ntmFontSig;
};
static_assert(sizeof(NEWTEXTMETRICW) == 76 && sizeof(NEWTEXTMETRICEXW) == 100 && sizeof(NEWTEXTMETRICEXA) == 96);

template <typename LogFont, typename Char>
struct KvEnumLogFontEx {
  // Must stay first: font enumeration hands the callback a LOGFONT pointer, and casting it back to
  // this type works because both start at the same address.
  LogFont elfLogFont;
  Char elfFullName[LF_FULLFACESIZE];
  Char elfStyle[LF_FACESIZE];
  Char elfScript[LF_FACESIZE];
};
struct ENUMLOGFONTEXA : KvEnumLogFontEx<LOGFONTA, BYTE> {};
struct ENUMLOGFONTEXW : KvEnumLogFontEx<LOGFONTW, WCHAR> {};
static_assert(sizeof(ENUMLOGFONTEXA) == 188 && sizeof(ENUMLOGFONTEXW) == 348 &&
              offsetof(ENUMLOGFONTEXW, elfScript) == 284);

// A 16.16 number whose value is the signed part plus fract / 65536. 1.5 is value 1 with fract
// 0x8000, and -0.25 is value -1 with fract 0xC000, as the fraction always adds.
struct FIXED {
  WORD fract;
  short value;
};
// Not the identity when zeroed; for unchanged outlines set eM11.value and eM22.value to 1.
struct MAT2 {
  FIXED eM11;
  FIXED eM12;
  FIXED eM21;
  FIXED eM22;
};
static_assert(sizeof(MAT2) == 16);

struct GLYPHMETRICS {
  UINT gmBlackBoxX;
  UINT gmBlackBoxY;
  POINT gmptGlyphOrigin;  // the black box's top-left, relative to the pen on the baseline (y up)
  // The distance to the next pen position, which may differ from the black box width; a space
  // advances without having any ink.
  short gmCellIncX;
  short gmCellIncY;
};
static_assert(sizeof(GLYPHMETRICS) == 20);

// A start and a count, so the last character is wcLow + cGlyphs - 1: 0x41 with 26 ends at 0x5A.
struct WCRANGE {
  WCHAR wcLow;
  USHORT cGlyphs;
};
struct GLYPHSET {
  DWORD cbThis;
  DWORD flAccel;
  DWORD cGlyphsSupported;
  DWORD cRanges;
  // Room for one range only. The header takes 16 bytes and cRanges entries of 4 bytes follow, so
  // three ranges need 28 bytes; ask for the size before allocating.
  WCRANGE ranges[1];
};
static_assert(sizeof(WCRANGE) == 4 && sizeof(GLYPHSET) == 20);

struct KERNINGPAIR {
  WORD wFirst;
  WORD wSecond;
  int iKernAmount;
};
static_assert(sizeof(KERNINGPAIR) == 8);

// The narrow form's output string is narrow; its glyphs are WCHARs as well.
template <typename String>
struct KvGcpResults {
  DWORD lStructSize;
  String lpOutString;
  UINT* lpOrder;
  int* lpDx;
  int* lpCaretPos;
  LPSTR lpClass;
  LPWSTR lpGlyphs;
  // On entry the room in the arrays, on return the number of glyphs used, so it has to be set
  // again before the structure is reused.
  UINT nGlyphs;
  int nMaxFit;
};
struct GCP_RESULTSA : KvGcpResults<LPSTR> {};
struct GCP_RESULTSW : KvGcpResults<LPWSTR> {};
static_assert(sizeof(GCP_RESULTSW) == 64 && offsetof(GCP_RESULTSW, lpGlyphs) == 48 && sizeof(GCP_RESULTSA) == 64);

// An all-ones DWORD, not a negative number: compare for equality, since a "less than 0" test on
// the unsigned result can't hold.
#define GDI_ERROR 0xFFFFFFFFu
#define CLR_INVALID 0xFFFFFFFFu

// The values 0 to 6 are codes of which one is chosen; GGO_GLYPH_INDEX and GGO_UNHINTED are bits
// added to it. GGO_GRAY8_BITMAP by glyph index is 0x86.
#define GGO_METRICS 0u
#define GGO_BITMAP 1u
#define GGO_NATIVE 2u
#define GGO_BEZIER 3u
#define GGO_GRAY2_BITMAP 4u
#define GGO_GRAY4_BITMAP 5u
// Despite the 8 the levels run from 0 to 64, so coverage has to be scaled to reach 255. Rows are
// padded to 4 bytes.
#define GGO_GRAY8_BITMAP 6u
#define GGO_GLYPH_INDEX 0x0080u
#define GGO_UNHINTED 0x0100u

#define GCP_GLYPHSHAPE 0x0010u
#define GCP_USEKERNING 0x0008u

#define ANSI_CHARSET 0
// Not zero: a LOGFONT cleared to zeros asks for ANSI_CHARSET, not for the default.
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define SHIFTJIS_CHARSET 128
#define HANGUL_CHARSET 129
#define GB2312_CHARSET 134
#define CHINESEBIG5_CHARSET 136
#define OEM_CHARSET 255

#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_NORMAL 400
#define FW_BOLD 700
#define FW_HEAVY 900

#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define CLEARTYPE_QUALITY 5

#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30

// tmPitchAndFamily: TMPF_FIXED_PITCH set means a variable-pitch font.
#define TMPF_FIXED_PITCH 0x01
// These share tmPitchAndFamily with the FF_ families, which use the high four bits; mask with 0xF0
// before comparing a family.
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04

#define RASTER_FONTTYPE 0x0001
#define DEVICE_FONTTYPE 0x0002
#define TRUETYPE_FONTTYPE 0x0004

#define TRANSPARENT 1
#define OPAQUE 2

#define OEM_FIXED_FONT 10
// Stock objects belong to the system, so code that selects one doesn't have to delete it.
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17

// ---------------------------------------------------------------- Uniscribe (usp10)
struct SCRIPT_STATE {
  // Odd levels run right to left and even ones left to right. The widths of this structure add up
  // to 16 bits, so widening a field would push the rest into a second WORD.
  WORD uBidiLevel : 5;
  WORD fOverrideDirection : 1;
  WORD fInhibitSymSwap : 1;
  WORD fCharShape : 1;
  WORD fDigitSubstitute : 1;
  WORD fInhibitLigate : 1;
  WORD fDisplayZWG : 1;
  WORD fArabicNumContext : 1;
  WORD fGcpClusters : 1;
  WORD fReserved : 1;
  WORD fEngineReserved : 2;
};
struct SCRIPT_ANALYSIS {
  WORD eScript : 10;
  WORD fRTL : 1;
  WORD fLayoutRTL : 1;
  WORD fLinkBefore : 1;
  WORD fLinkAfter : 1;
  WORD fLogicalOrder : 1;
  WORD fNoGlyphIndex : 1;
  SCRIPT_STATE s;
};
struct SCRIPT_ITEM {
  // Where the run starts. Its length is the next item's position less this one, which is why
  // itemizing adds a closing item and the array needs room for one more than the runs.
  int iCharPos;
  SCRIPT_ANALYSIS a;
};
struct SCRIPT_CONTROL {
  DWORD uDefaultLanguage : 16;
  DWORD fContextDigits : 1;
  DWORD fInvertPreBoundDir : 1;
  DWORD fInvertPostBoundDir : 1;
  DWORD fLinkStringBefore : 1;
  DWORD fLinkStringAfter : 1;
  DWORD fNeutralOverride : 1;
  DWORD fNumericOverride : 1;
  DWORD fLegacyBidiClass : 1;
  DWORD fMergeNeutralItems : 1;
  DWORD fUseStandardBidi : 1;
  DWORD fReserved : 6;
};
struct SCRIPT_VISATTR {
  WORD uJustification : 4;
  // Marks the first glyph of a cluster; a caret or line break placed between a cluster's glyphs
  // would split one written character.
  WORD fClusterStart : 1;
  WORD fDiacritic : 1;
  WORD fZeroWidth : 1;
  WORD fReserved : 1;
  WORD fShapeReserved : 8;
};
static_assert(sizeof(SCRIPT_STATE) == 2 && sizeof(SCRIPT_ANALYSIS) == 4 && sizeof(SCRIPT_ITEM) == 8 &&
              sizeof(SCRIPT_CONTROL) == 4 && sizeof(SCRIPT_VISATTR) == 2);

#define SCRIPT_UNDEFINED 0
// A failure by its sign, but from Uniscribe it means that the cache lacks data: repeat the call
// with a device context instead of giving up.
#define E_PENDING ((HRESULT)0x8000000A)
#define USP_E_SCRIPT_NOT_IN_FONT ((HRESULT)0x80040200)

// ---------------------------------------------------------------- regions
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
#define RGN_DIFF 4
#define RGN_COPY 5
// An empty region is a valid result and isn't zero; zero is left for the error case.
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RDH_RECTANGLES 1u

struct RGNDATAHEADER {
  DWORD dwSize;
  DWORD iType;
  DWORD nCount;
  DWORD nRgnSize;
  RECT rcBound;
};
static_assert(sizeof(RGNDATAHEADER) == 32);
struct RGNDATA {
  RGNDATAHEADER rdh;
  // Marks where the rectangles begin, at offset 32. Three of them need 32 + 3 * 16 = 80 bytes;
  // sizeof(RGNDATA) is 36 because of padding and would count too much.
  char Buffer[1];
};
struct XFORM {
  // Applied as x' = x * eM11 + y * eM21 + eDx and y' = x * eM12 + y * eM22 + eDy, so the
  // off-diagonal members are easily swapped.
  FLOAT eM11, eM12, eM21, eM22, eDx, eDy;
};

// ---------------------------------------------------------------- layered windows
struct BLENDFUNCTION {
  BYTE BlendOp;
  BYTE BlendFlags;
  // Scales the whole source: 255 leaves it unchanged and 0 makes it invisible, so a zeroed
  // structure draws nothing.
  BYTE SourceConstantAlpha;
  BYTE AlphaFormat;
};
static_assert(sizeof(BLENDFUNCTION) == 4);
#define AC_SRC_OVER 0x00
// Expects colours already multiplied by alpha: half-transparent pure red is stored as red 128 with
// alpha 128, not red 255.
#define AC_SRC_ALPHA 0x01
#define ULW_COLORKEY 0x00000001u
#define ULW_ALPHA 0x00000002u
#define ULW_OPAQUE 0x00000004u
// The LWA_ and ULW_ sets belong to different calls and agree only in their first two values, so
// keep each with its own call.
#define LWA_COLORKEY 0x00000001u
#define LWA_ALPHA 0x00000002u
