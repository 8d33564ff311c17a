// Korvan: the on-screen log: printf- and puts-style text kept in up to 80
// lines, each unit with its own text and edge colour, drawn over every frame
// by the present while the log is visible, in the log's own edged font.
#include <cstdarg>
#include <cstring>

#include "KvChar.h"
#include "KvCharDefault.h"
#include "KvFont.h"
#include "KvGraphics.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvScreenLog.h"
#include "KvWindow.h"

// Keeps recent text as a grid of lines and draws it when ScreenLog_Draw is called. The print and
// puts calls pass through AddNarrow or AddWide into PutText, which hands characters to PutChar and
// breaks to NewLine, so wrapping and scrolling are settled when text is added and drawing just
// reads the grid. All of it works on the one OnScreenLog record, without a lock. The print calls,
// the setters and the drawing start the log on demand.
OnScreenLogState OnScreenLog;

namespace {

constexpr int kLines = KV_SCREENLOG_LINES;
constexpr int kUnits = KV_SCREENLOG_UNITS;

// A size used as a divisor: below 1 counts as 1.
int Divisor(int size) { return size < 1 ? 1 : size; }

int ScreenWidth() {
  int w = 0, h = 0;
  GetScreenSize(&w, &h);
  return w;
}
int ScreenHeight() {
  int w = 0, h = 0;
  GetScreenSize(&w, &h);
  return h;
}

// Whether the window and the graphics device exist.
int IsReady() {
  if (GetAppWindow() == nullptr || !GraphicsSystem.initialised) return 0;
  if (Graphics_IsHardwareMode()) return Backend_HasDevice() ? 1 : 0;
  return MemImg_IsValid(&GraphicsSystem.softwareScreen) ? 1 : 0;
}

bool Started() { return OnScreenLog.started || ScreenLog_Start() == 0; }

void EnsureFont() {
  OnScreenLogState& s = OnScreenLog;
  if (!s.rebuild) return;
  FontCreateParams params;
  Font_InitCreateParams(&params);
  const int handle = Font_CreateWithParams(&params, nullptr, s.fontSize, 4, KV_FONTTYPE_EDGE, -1, -1, 0, -1, 0);
  if (handle < 0) {
    // The flag is cleared below on failure too, so a font that cannot be made is not tried again
    // for every print and frame.
    s.ownFont = -2;
  } else {
    s.ownFont = handle;
    // Hands out the address of rebuild, so that losing the font raises the flag and the next
    // EnsureFont makes a new one.
    RegisterFontLostFlag(handle, &s.rebuild);
  }
  s.rebuild = 0;
}

// The font to use and its size: the caller's font when its size can be read
// (else it is forgotten), the own font otherwise.
int FontInUse(int* size) {
  OnScreenLogState& s = OnScreenLog;
  if (s.callerFont > 0) {
    const int callerSize = QueryFontSize(s.callerFont);
    if (callerSize >= 0) {
      *size = callerSize;
      return s.callerFont;
    }
    s.callerFont = 0;
  }
  *size = s.fontSize;
  return s.ownFont;
}

void ClearLine(int line) {
  std::memset(OnScreenLog.text[line], 0, sizeof OnScreenLog.text[line]);
  std::memset(OnScreenLog.colors[line], 0, sizeof OnScreenLog.colors[line]);
}

void NewLine() {
  OnScreenLogState& s = OnScreenLog;
  int size;
  FontInUse(&size);
  // Lines that fit on the screen, capped at the 80 stored: a height of 480 with size 16 gives 30,
  // so line runs from 0 to 29 and the next break scrolls.
  int visible = ScreenHeight() / Divisor(size);
  if (visible > kLines) visible = kLines;
  if (s.line + 1 < visible) {
    s.line++;
  } else {
    // Scrolls by moving each line up one, colours along with text since both arrays share their
    // indices; the oldest line is overwritten.
    for (int i = 1; i <= s.line; i++) {
      std::memcpy(s.text[i - 1], s.text[i], sizeof s.text[i]);
      std::memcpy(s.colors[i - 1], s.colors[i], sizeof s.colors[i]);
    }
  }
  ClearLine(s.line);
  s.column = 0;
  s.lineWidth = 0;
}

// Adds the character at text; the units it took (2 for a surrogate pair).
int PutChar(const WCHAR* text) {
  OnScreenLogState& s = OnScreenLog;
  // Reading text[1] stays within the string, since a high surrogate at its end is followed by the
  // terminator. A pair is handled whole so that a wrap cannot split it.
  const int units = text[0] >= 0xD800 && text[0] <= 0xDBFF && text[1] >= 0xDC00 && text[1] <= 0xDFFF ? 2 : 1;
  // Keeps one unit back for the terminator: at column 253 a single unit fits (254 < 255), at 254
  // it starts a new line.
  if (s.column + units >= kUnits) {
    NewLine();
  } else {
    int size;
    const int font = FontInUse(&size);
    int width = MeasureTextWithFontW(text, units, -1, font, 0);
    if (width < 0) width = 0;
    // A character that would reach the right edge wraps: with 632 pixels used on a 640 wide
    // screen, one of 8 makes 640 and goes to the next line.
    if (s.lineWidth + width >= ScreenWidth()) NewLine();
    s.lineWidth += width;
  }
  // Colours are fixed when a unit is written, so a later SetScreenLogColors leaves earlier text as
  // it was. Until that is called, text is white with a black edge.
  const int text0 = s.colorSet ? s.textColor : static_cast<int>(MakeScreenColor(255, 255, 255));
  const int edge0 = s.colorSet ? s.edgeColor : static_cast<int>(MakeScreenColor(0, 0, 0));
  for (int i = 0; i < units; i++) {
    s.text[s.line][s.column + i] = text[i];
    s.colors[s.line][s.column + i][0] = text0;
    s.colors[s.line][s.column + i][1] = edge0;
  }
  s.column += units;
  s.text[s.line][s.column] = 0;
  return units;
}

int PutText(const WCHAR* text) {
  EnsureFont();
  for (int i = 0; text[i] != 0;) {
    const WCHAR c = text[i];
    // Control codes 7 to 13 are not stored: tab becomes tabWidth spaces, line feed breaks the line
    // and the rest are dropped, so CR LF gives one break.
    if (c >= 7 && c <= 13) {
      if (c == 9) {
        for (int t = 0; t < OnScreenLog.tabWidth; t++) PutChar(u" ");
      } else if (c == 10) {
        NewLine();
      }
      i++;
      continue;
    }
    i += PutChar(text + i);
  }
  return 0;
}

// Adds wide text (and a line feed); the log becomes visible.
int AddWide(const WCHAR* text, bool lineBreak) {
  if (!Started()) return 0;
  OnScreenLog.visible = 1;
  PutText(text != nullptr ? text : u"");
  if (lineBreak) PutText(u"\n");
  return 0;
}

// Adds narrow text in the default encoding: converted on the stack when its
// length + 16 is at most 512, else in an allocation; -1 when that fails.
int AddNarrow(const char* text, int64_t length, bool lineBreak) {
  if (!Started()) return 0;
  if (text == nullptr) text = "";
  const int encoding = GetNarrowEncoding();
  if (length < 0) length = Text_Length(encoding, text);
  WCHAR local[512];
  WCHAR* wide = local;
  uint64_t bytes = sizeof local;
  // A length of 496 still fits the 512 units on the stack; 497 needs 513 units, so 1026 bytes are
  // allocated.
  if (length + 16 > 512) {
    bytes = static_cast<uint64_t>(length + 16) * 2;
    wide = static_cast<WCHAR*>(KV_ALLOC(bytes));
    if (wide == nullptr) return -1;
  }
  Text_Convert(text, length, encoding, wide, bytes, KV_ENCODING_UTF16LE);
  const int result = AddWide(wide, lineBreak);
  if (wide != local) KV_FREE(wide);
  return result;
}

}  // namespace

int ScreenLog_Start() {
  OnScreenLogState& s = OnScreenLog;
  if (!IsReady()) return -1;
  if (s.started) return 0;
  // The caller's font, the chosen colours and the area are not reset here, so they outlive a stop
  // and restart.
  s.started = 1;
  s.fontSize = 16;
  s.ownFont = -1;
  s.rebuild = 1;
  s.column = 0;
  s.visible = 0;
  s.tabWidth = 4;
  s.line = 0;
  s.lineWidth = 0;
  std::memset(s.text, 0, sizeof s.text);
  std::memset(s.colors, 0, sizeof s.colors);
  return 0;
}

int ScreenLog_Stop() {
  OnScreenLogState& s = OnScreenLog;
  if (!s.started) return 0;
  // A raised rebuild flag means the handle is already gone or was not made yet, so there is
  // nothing to delete.
  if (!s.rebuild && s.ownFont > 0) DeleteHandle(s.ownFont, 0, 0);
  s.rebuild = 1;
  s.ownFont = -1;
  s.started = 0;
  return 0;
}

int ScreenLog_Draw() {
  OnScreenLogState& s = OnScreenLog;
  if (!Started()) return 0;
  int left = s.area[0], top = s.area[1];
  int width = s.area[2] - s.area[0], height = s.area[3] - s.area[1];
  if (width == 0 || height == 0) {
    left = top = 0;
    width = ScreenWidth();
    height = ScreenHeight();
  }
  EnsureFont();
  int size;
  const int font = FontInUse(&size);
  int lines = height / Divisor(size);
  if (lines > kLines) lines = kLines;
  int y = top;
  for (int line = 0; line < lines; line++, y += size) {
    const WCHAR* text = s.text[line];
    int x = left;
    for (int start = 0; text[start] != 0;) {
      int end = start + 1;
      // Extends the run while both colours match, so neighbouring units of one colour pair take a
      // single draw call.
      while (text[end] != 0 && s.colors[line][end][0] == s.colors[line][start][0] &&
             s.colors[line][end][1] == s.colors[line][start][1])
        end++;
      const int color = s.colors[line][start][0], edge = s.colors[line][start][1];
      DrawTextWithFontW(x, y, text + start, end - start, static_cast<uint32_t>(color), font,
                        static_cast<uint32_t>(edge), 0);
      const int advance = MeasureTextWithFontW(text + start, end - start, -1, font, 0);
      if (advance > 0) x += advance;
      start = end;
    }
  }
  return 0;
}

int ScreenPrintWideText(const WCHAR* text) { return AddWide(text, false); }
int ScreenPutsWide(const WCHAR* text, int lineBreak) { return AddWide(text, lineBreak != 0); }
int ScreenPrintText(const char* text) { return AddNarrow(text, -1, false); }
int ScreenPuts(const char* text, int lineBreak) { return AddNarrow(text, -1, lineBreak != 0); }
int ScreenPutsN(const char* text, int64_t length, int lineBreak) {
  // Null text is replaced by an empty string further on, so its length must become 0 or the
  // conversion would read past that string.
  return AddNarrow(text, text == nullptr ? 0 : length, lineBreak != 0);
}

int ScreenVPrint(const char* format, va_list args) {
  if (!Started()) return 0;
  char text[2048];
  text[0] = 0;
  Narrow_VFormat(text, sizeof text, format, args);
  // Terminates the buffer whatever the formatter did; the text is at most 2047 bytes long.
  text[sizeof text - 1] = 0;
  return AddNarrow(text, -1, false);
}

int ScreenPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = ScreenVPrint(format, args);
  va_end(args);
  return result;
}

int ScreenPrintWide(const WCHAR* format, ...) {
  if (!Started()) return 0;
  WCHAR text[2048];
  text[0] = 0;
  va_list args;
  va_start(args, format);
  Wide_VFormat(text, 2048, format, args);
  va_end(args);
  text[2047] = 0;
  return AddWide(text, false);
}

int ScreenClear() {
  OnScreenLogState& s = OnScreenLog;
  if (Started()) {
    EnsureFont();
    std::memset(s.text, 0, sizeof s.text);
    std::memset(s.colors, 0, sizeof s.colors);
    s.column = s.line = s.lineWidth = 0;
  }
  // Hides the log even when it could not start; the next text added shows it again.
  s.visible = 0;
  return 0;
}

int SetScreenLogColors(int textColor, int edgeColor) {
  if (!Started()) return 0;
  OnScreenLog.colorSet = 1;
  OnScreenLog.textColor = textColor;
  OnScreenLog.edgeColor = edgeColor;
  return 0;
}

int SetScreenLogArea(int x1, int y1, int x2, int y2) {
  if (!Started()) return 0;
  OnScreenLog.area[0] = x1, OnScreenLog.area[1] = y1, OnScreenLog.area[2] = x2, OnScreenLog.area[3] = y2;
  return 0;
}

int SetScreenLogVisible(int flag) {
  if (!Started()) return 0;
  OnScreenLog.visible = flag;
  return 0;
}

int GetScreenLogVisible() { return OnScreenLog.started ? OnScreenLog.visible : 0; }

int SetScreenLogFont(int font) {
  if (!Started()) return 0;
  OnScreenLog.callerFont = font;
  return 0;
}

// A size of 0 or below selects 16.
int SetScreenLogFontSize(int size) {
  OnScreenLogState& s = OnScreenLog;
  if (!Started()) return 0;
  s.fontSize = size <= 0 ? 16 : size;
  // The own font was made at the old size, so it is dropped and EnsureFont below makes one at the
  // new size.
  if (s.ownFont >= 0) {
    DeleteFontHandle(s.ownFont);
    s.ownFont = -1;
    s.rebuild = 1;
  }
  EnsureFont();
  return 0;
}
