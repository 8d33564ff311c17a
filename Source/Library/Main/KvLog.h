// Korvan: the text log. Every write opens "Log.txt" (or the name, folder or
// dated name set before the log starts), appends one piece of text as UTF-8,
// copies it to the debugger output and closes the file again, so the file is
// complete even when the process dies. Lines start with the milliseconds
// since the log started, ":" and one tab per indentation level.
// Kind 0 is an application message, kind 1 one of the library's own.
#pragma once

#include <cstdarg>
#include <cstdint>

constexpr int KV_LOG_APP = 0;
constexpr int KV_LOG_LIBRARY = 1;

// The core writer: a nonzero error code is recorded as the last error
// (RecordLastError) even when the text is then filtered out. Returns -1 when
// an error code was given or the log cannot be started, else 0. A null text
// writes nothing.
int LogWrite(int kind, int errorCode, const char16_t* text);

// The writers by encoding of their text. Narrow text is in the default char
// encoding, wide text UTF-16. Each returns LogWrite's result, -1 when a
// conversion buffer cannot be allocated (nothing is written then); LogAppError
// always returns -1.
int LogWriteAppText(const char* text);
int LogWriteAppTextN(const char* text, int length);
int LogAppError(const char* text);
int LogWriteShiftJis(const char* text);
int LogWriteUtf16(const char16_t* text);
int LogWriteWide(const char16_t* text);
int LogErrorShiftJis(int errorCode, const char* text);
int LogErrorUtf16(int errorCode, const char16_t* text);
int LogErrorWide(int errorCode, const char16_t* text);

// The formatting writers: the text is formatted into 2048 bytes (narrow and
// Shift-JIS formats), 1024 units (UTF-16LE formats) or 2048 units (wide
// formats), then "\n" is appended when it still fits (Ln and Printf forms;
// not LogAppErrorPrintf). Shift-JIS formats take Shift-JIS char arguments;
// UTF-16LE and wide formats take UTF-16 text for plain %s and %c. Each
// returns its plain writer's result, -1 when the formatter fails (nothing is
// written); the LogAppError forms always return -1.
int LogPrintfApp(const char* format, ...);
int LogVPrintfApp(const char* format, va_list args);
int LogAppErrorPrintf(const char* format, ...);
int LogAppErrorVPrintf(const char* format, va_list args);
int LogAppErrorPrintfLn(const char* format, ...);
int LogAppErrorVPrintfLn(const char* format, va_list args);
int LogPrintfShiftJis(const char* format, ...);
int LogPrintfUtf16(const char16_t* format, ...);
int LogPrintfWide(const char16_t* format, ...);
int LogErrorPrintfNarrow(int errorCode, const char* format, ...);
int LogErrorPrintfUtf16(int errorCode, const char16_t* format, ...);
int LogErrorPrintfWide(int errorCode, const char16_t* format, ...);
int LogPrintfKind(int kind, int errorCode, const char16_t* format, ...);
// For the library's own writers (heaps, allocator): a wide format as a
// library message, with the line break appended when lineBreak is 1.
int Log_VPrintfWide(const char16_t* format, va_list args, int lineBreak);

// Settings, made before the log starts except the folder, which redirects the
// following writes. Names hold 255 units, folders 1535; a folder and name
// that together would not fit in a path of 1535 units are refused. 0, or -1
// when too long or a conversion buffer cannot be allocated. An empty text
// clears the setting.
int LogSetFileName(const char* name);
int LogSetFileNameN(const char* name, int length);
int LogSetFileNameWide(const char16_t* name);
int LogSetFolder(const char* folder);
int LogSetFolderN(const char* folder, int length);
int LogSetFolderWide(const char16_t* folder);
// Flag 0 switches off: all output, the library's messages, the time stamps.
int LogSetOutput(int flag);
int LogSetLibraryMessages(int flag);
int LogSetTimeStamps(int flag);
// 1: the file is named "Log" with the date and time ("Log2024_3_9_14_5_7.txt").
int LogSetDatedName(int value);

// One more (or one less, not below 0) tab after the time stamp. 0.
int LogIndent();
int LogOutdent();
int AppLogIndent();
int AppLogOutdent();

// Starts the log: chooses the file, deletes and re-creates it with a UTF-8
// byte-order mark. 0 (also when already open or output is off), or -1.
int LogStart();
// Closes the log; a later write starts it again (and re-creates the file). 0.
int LogStop();
