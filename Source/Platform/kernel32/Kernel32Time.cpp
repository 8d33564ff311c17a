// Korvan platform layer: kernel32 local time and file times.
// A FILETIME counts 100 ns intervals since 1601-01-01 00:00 UTC; values from
// 2^63 up are invalid, as on Windows. Dates use the proleptic Gregorian
// calendar throughout.
#include "kernel32/Kernel32.h"

#include <time.h>

namespace kernel32 {
namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = kTicksPerSecond * 86400;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr int64_t kDaysFrom1601To1970 = 134774;

BOOL Time_Fail(DWORD error) {
  Kernel32_SetLastError(error);
  return FALSE;
}

uint64_t Time_Value(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Year, month and day of a day count from 1970-01-01 (may be negative).
void Time_CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;  // from 0000-03-01, so that leap days end each 4-year block
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March = 0
  *day = static_cast<unsigned>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  *month = static_cast<unsigned>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace

// Times before 1601 give 0 and times past the FILETIME range its maximum.
uint64_t Kernel32_FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  if (seconds < -kSecondsFrom1601To1970) return 0;
  if (seconds > INT64_MAX / kTicksPerSecond - kSecondsFrom1601To1970 - 1) return static_cast<uint64_t>(INT64_MAX);
  int64_t ticks = (seconds + kSecondsFrom1601To1970) * kTicksPerSecond + nanoseconds / 100;
  return ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
}

void WINAPI GetLocalTime(LPSYSTEMTIME time) {
  if (time == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  time->wSecond = static_cast<WORD>(local.tm_sec);
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

// Shifts a UTC file time by the offset of the local time zone in effect at
// that moment (daylight saving included as it was then).
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
  if (fileTime == nullptr || localFileTime == nullptr) return Time_Fail(ERROR_INVALID_PARAMETER);
  uint64_t value = Time_Value(*fileTime);
  if (value > static_cast<uint64_t>(INT64_MAX)) return Time_Fail(ERROR_INVALID_PARAMETER);
  time_t seconds = static_cast<time_t>(static_cast<int64_t>(value) / kTicksPerSecond - kSecondsFrom1601To1970);
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return Time_Fail(ERROR_INVALID_PARAMETER);
  int64_t shifted;
  if (__builtin_add_overflow(static_cast<int64_t>(value), static_cast<int64_t>(local.tm_gmtoff) * kTicksPerSecond,
                             &shifted) ||
      shifted < 0) {
    return Time_Fail(ERROR_INVALID_PARAMETER);
  }
  localFileTime->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(shifted));
  localFileTime->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(shifted) >> 32);
  return TRUE;
}

BOOL WINAPI FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  if (fileTime == nullptr || systemTime == nullptr) return Time_Fail(ERROR_INVALID_PARAMETER);
  uint64_t value = Time_Value(*fileTime);
  if (value > static_cast<uint64_t>(INT64_MAX)) return Time_Fail(ERROR_INVALID_PARAMETER);
  int64_t days = static_cast<int64_t>(value / kTicksPerDay);
  int64_t ticksOfDay = static_cast<int64_t>(value % kTicksPerDay);
  int64_t year;
  unsigned month, day;
  Time_CivilFromDays(days - kDaysFrom1601To1970, &year, &month, &day);
  systemTime->wYear = static_cast<WORD>(year);
  systemTime->wMonth = static_cast<WORD>(month);
  systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  systemTime->wDay = static_cast<WORD>(day);
  systemTime->wHour = static_cast<WORD>(ticksOfDay / (kTicksPerSecond * 3600));
  systemTime->wMinute = static_cast<WORD>(ticksOfDay / (kTicksPerSecond * 60) % 60);
  systemTime->wSecond = static_cast<WORD>(ticksOfDay / kTicksPerSecond % 60);
  systemTime->wMilliseconds = static_cast<WORD>(ticksOfDay / 10000 % 1000);
  return TRUE;
}

}  // namespace kernel32
