// Korvan: the application shell. The library's life cycle (start-up in a
// fixed order, shut-down in another), the left-out switches, the end request,
// the last error and the fatal exit; the message pump and the wait while the
// window is inactive; the clocks and waits; random numbers, the profile (INI)
// reader, the clipboard and the battery level. The main window itself and its
// settings are the Windows layer's (Windows/KvWindow.h).
#pragma once

#include <cstdint>

// ---------------------------------------------------------------- life cycle
// The library's own record, zero at process start.
struct LibraryStateRecord {
  int running;            // 1 once start-up brought up the text-input buffer
  int startupInProgress;  // 1 while RunStartup runs
  int windowless;         // the main window is left out (graphics too)
  int noGraphics;         // graphics, images, movies, models and Live2D left out
  int noSound;            // sound conversion and the sound system left out
  int noInput;            // the input devices left out
  int quitRequested;      // the end request
  int asyncLoadMode;      // loads started now are queued to the load threads
  int lastErrorCode;
  char16_t lastErrorText[4096];  // 8192 bytes: 4095 UTF-16 units and the terminator
};
extern LibraryStateRecord LibraryState;

// 0 at once while running; otherwise runs the start-up under the API call
// lock. 0, or -1 when a stage failed (what had started is torn down again).
int LibraryStartup();
// 0 at once while not running; otherwise shuts down under the lock, then
// destroys the lock's events. 0.
int LibraryShutdown();
int IsLibraryRunning();
int RequestQuit();
int IsQuitRequested();
int ClearQuitRequest();
// A flag of exactly 1 also leaves graphics out.
int SetWindowlessMode(int flag);
int SetNoGraphicsMode(int flag);
int SetNoSoundMode(int flag);
int SetNoInputMode(int flag);
int IsNoGraphicsMode();
// Zeroes the global records of the window area (and, as they arrive, of the
// graphics, image and sound areas). 0.
int ZeroGlobalRecords();

// The fatal exit: logs the text, shuts down without the lock, destroys the
// lock and ends the process with exit code -1. Never returns.
[[noreturn]] void FatalError(const char16_t* text);
// As FatalError for UTF-16LE text; -1 (without exiting) only when the
// conversion buffer for a non-UTF-16 wide encoding cannot be allocated.
int FatalErrorUtf16(const char16_t* text);
// Formats into 1024 units (wide text in the wide encoding, UTF-16LE; plain %s
// takes wide text), then the fatal exit. -1 only where FatalErrorUtf16 gives it.
[[noreturn]] void FatalErrorFormat(const char16_t* format, ...);
int FatalErrorFormatUtf16(const char16_t* format, ...);

// One line on standard error for the person who ran the program, where the
// platform has an entry for it (ours has; Windows has none, and a program
// without a console shows such words nowhere): the program's name, ": ", then
// the text as Text_VFormat makes it from a UTF-16LE format whose plain %s
// takes UTF-16LE text. For a start-up refused for a reason the person can
// put right. 0, or -1 when there is nowhere to say it.
int System_SayOnStandardError(const char16_t* format, ...);

// The last error text holds 8192 bytes with its terminator: 4095 UTF-16 units.
constexpr int KV_LAST_ERROR_TEXT_BYTES = 8192;

// Stores code as the last error and copies the wide message (null: empty)
// into the last-error text, cut at a whole character when longer. 0.
int RecordLastError(int code, const char16_t* message);
// The code of the last RecordLastError; 0 before any.
int GetLastErrorCode();
// The last-error text in the default narrow encoding, within bufferBytes. 0.
int CopyLastErrorText(void* buffer, int bufferBytes);

// The asynchronous-load switch: loaders queue their work to the load threads
// only while it is on.
int SetAsyncLoadMode(int flag);
// 1 while the asynchronous-load mode is on, else 0 (GetAsyncLoadMode alike).
int IsAsyncLoadMode();
int GetAsyncLoadMode();

// ---------------------------------------------------------------- message pump
// Takes the API call lock, runs RunMessagePump, releases the lock. 0 to go
// on, -1 once the window was destroyed or WM_QUIT arrived (and on every later
// call).
int PumpMessages();
// The pump's body without the lock, for the library's own waits.
int RunMessagePump();
// Blocks, pumping, while the main window is inactive and callers must wait.
void WaitWhileInactive();
// 1 when a caller must block now (see WaitWhileInactive), else 0.
int MustWaitWhileInactive();
int IsAppActive();
int IsInactiveRunAllowed();
int SetInactiveRunAllowed(int flag);

// ---------------------------------------------------------------- clocks
// Local time: year, month, day, hour, minute, second.
struct DateTimeRecord {
  int32_t Year;
  int32_t Month;
  int32_t Day;
  int32_t Hour;
  int32_t Minute;
  int32_t Second;
};

// Milliseconds of the multimedia timer with bit 31 cleared (never negative,
// wraps after about 24.8 days); -1 when the timer function is missing.
int ClockMs();
// Microseconds: the performance counter scaled by its frequency when it is
// the clock source, else the multimedia timer times 1000; -1 without a timer.
int64_t ClockUs();
// Raw ticks of the clock source (GetTickFrequency per second); 0 before the
// Win32 table is filled.
uint64_t ClockTicks();
uint64_t GetTickFrequency();
uint64_t MsToTicks(uint64_t ms);
uint64_t UsToTicks(uint64_t us);
uint64_t NsToTicks(uint64_t ns);
uint64_t TicksToMs(uint64_t ticks);
uint64_t TicksToUs(uint64_t ticks);
uint64_t TicksToNs(uint64_t ticks);
uint64_t SecondsToTicks(uint64_t seconds);
uint64_t TicksToSeconds(uint64_t ticks);
// The conversions for an explicit tick frequency (the clock's conversions
// call these with GetTickFrequency).
uint64_t Clock_CountToTicks(uint64_t count, uint64_t unit, uint64_t frequency);
uint64_t Clock_TicksToCount(uint64_t ticks, uint64_t unit, uint64_t frequency);

// Fills the record with the local time. 0.
int QueryDateTime(DateTimeRecord* dateTime);
int GetLocalDateTime(DateTimeRecord* dateTime);
// Converts a file time (the address of a 64-bit FILETIME in UTC) into local
// date and time. 0 (the record is zeroed when the time cannot be converted).
int OsFileTimeToDateTime(const void* fileTime, DateTimeRecord* dateTime);
// Sleeps; negative values sleep 0. 0.
int SleepThread(int milliseconds);
// Waits for a key, joypad input or mouse button (after all are released);
// its code, or 0 when the pump ends.
int WaitForAnyInput();
// Waits that long, pumping messages; busy-waits the last 4 ms. 0.
int WaitMilliseconds(int milliseconds);

// ---------------------------------------------------------------- utilities
// Random numbers of the global Mersenne Twister: 0 to max (0 for max -1).
int RandomUpTo(int max);
uint32_t RandomRaw();
int SeedRandom(int seed);
// A generator of its own; null when its state cannot be allocated. A
// negative seed takes one from the global generator.
void* CreateRandomHandle(int seed);
int DeleteRandomHandle(void* handle);
int SeedRandomHandle(void* handle, int seed);
int RandomUpToWithHandle(void* handle, int max);
uint32_t RandomRawWithHandle(void* handle);

// Profile (INI) text as the Windows profile functions read it, from a memory
// image in any TextEncodingId (negative: the default narrow encoding; a
// byte-order mark wins). Names and the output are in the default narrow
// encoding; outputSize is in bytes. Returns the units written without the
// final terminator, -1 when a converted name cannot be allocated. A null
// section lists the sections, a null key the section's keys.
int GetPrivateProfileStringForMem(const char* section, const char* key, const char* defaultValue, char* output,
                                  int outputSize, const void* data, int dataSize, int encoding);
int GetPrivateProfileStringFromFile(const char* section, const char* key, const char* defaultValue, char* output,
                                    int outputSize, const char* filePath, int encoding);
// The value as a decimal int; the default when it is missing or empty.
int GetPrivateProfileIntForMem(const char* section, const char* key, int defaultValue, const void* data,
                               int dataSize, int encoding);
int GetPrivateProfileIntFromFile(const char* section, const char* key, int defaultValue, const char* filePath,
                                 int encoding);
int GetPrivateProfileStringForMemN(const char* section, int sectionLength, const char* key, int keyLength,
                                   const char* defaultValue, int defaultLength, char* output, int outputSize,
                                   const void* data, int dataSize, int encoding);
int GetPrivateProfileIntForMemN(const char* section, int sectionLength, const char* key, int keyLength,
                                int defaultValue, const void* data, int dataSize, int encoding);
// The file forms with counted texts; -1 when a terminated copy of a text
// cannot be allocated.
int GetPrivateProfileStringFromFileN(const char* section, int sectionLength, const char* key, int keyLength,
                                     const char* defaultValue, int defaultLength, char* output, int outputSize,
                                     const char* filePath, int filePathLength, int encoding);
int GetPrivateProfileIntFromFileN(const char* section, int sectionLength, const char* key, int keyLength,
                                  int defaultValue, const char* filePath, int filePathLength, int encoding);

// The clipboard's text. Writers return 0, or -1 for a null text or when no
// memory can be had. Readers: with a buffer, copy (cut to bufferSize bytes
// unless it is negative) and return 0; without one, return the bytes the
// clipboard's text takes; -1 when there is no text or no clipboard.
int ClipboardWriteText(const char* text);
int ClipboardWriteTextN(const char* text, int length);
int ClipboardWriteTextW(const char16_t* text);
int ClipboardWriteTextWN(const char16_t* text, int length);
int ClipboardReadText(char* buffer, int bufferSize);
int ClipboardReadTextW(char16_t* buffer, int bufferSize);

// 100 on AC power, else the battery's percentage; -1 when unknown.
int QueryBatteryLevel();
int DoubleToInt(double value);
int FloatToInt(float value);
