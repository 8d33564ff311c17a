// Korvan: the on-screen log: text drawn over every frame by the present
// while visible, kept in up to 80 lines of 254 units, each unit with its own
// text and edge colour. Calls made before the window and the graphics device
// exist do nothing and return 0.
#pragma once

#include <cstdarg>
#include <cstdint>

constexpr int KV_SCREENLOG_LINES = 80;
constexpr int KV_SCREENLOG_UNITS = 255;  // per line, with the terminator

struct OnScreenLogState {
  int started;
  int callerFont;   // SetScreenLogFont; 0 or less: none
  int ownFont;      // -1 none yet, -2 the library's default font
  int32_t rebuild;  // 1: the own font must be made (again); set when it is deleted
  int column;       // units in the current line
  int line;         // the current line
  char16_t text[KV_SCREENLOG_LINES][KV_SCREENLOG_UNITS];
  int colors[KV_SCREENLOG_LINES][KV_SCREENLOG_UNITS][2];  // text and edge colour of each unit
  int colorSet;
  int textColor, edgeColor;
  int visible;
  int fontSize;
  int tabWidth;
  int lineWidth;    // pixels used in the current line
  int area[4];      // x1, y1, x2, y2; no width or height: the whole screen
};
extern OnScreenLogState OnScreenLog;

int ScreenPrint(const char* format, ...);
int ScreenVPrint(const char* format, va_list args);
int ScreenPrintWide(const char16_t* format, ...);
int ScreenPrintText(const char* text);
int ScreenPrintWideText(const char16_t* text);
int ScreenPuts(const char* text, int lineBreak);
int ScreenPutsN(const char* text, int64_t length, int lineBreak);
int ScreenPutsWide(const char16_t* text, int lineBreak);
int ScreenClear();
int SetScreenLogColors(int textColor, int edgeColor);
int SetScreenLogArea(int x1, int y1, int x2, int y2);
int SetScreenLogVisible(int flag);
int GetScreenLogVisible();
int SetScreenLogFont(int font);
int SetScreenLogFontSize(int size);
int ScreenLog_Start();
int ScreenLog_Stop();
int ScreenLog_Draw();
