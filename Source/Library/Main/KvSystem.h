// Korvan: the application shell's services that the foundation leans on: the
// millisecond clock, the local date and time, the library's last error and
// the asynchronous-load mode. The shell's start-up, shut-down and message
// pump join this file later.
#pragma once

#include <cstdint>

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

// Fills the record with the local time. 0.
int QueryDateTime(DateTimeRecord* dateTime);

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
// 1 while the asynchronous-load mode is on, else 0.
int IsAsyncLoadMode();
