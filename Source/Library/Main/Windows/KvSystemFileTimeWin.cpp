// Korvan: the shell's conversion of file times into local dates, for the
// find functions of the file area.
#include <cstring>

#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

int OsFileTimeToDateTime(const void* fileTime, DateTimeRecord* dateTime) {
  EnsureWinApiTable();
  std::memset(dateTime, 0, sizeof *dateTime);
  FILETIME utc, local;
  SYSTEMTIME time;
  std::memcpy(&utc, fileTime, sizeof utc);
  if (!WinApi.FileTimeToLocalFileTime || !WinApi.FileTimeToSystemTime) return 0;
  if (!WinApi.FileTimeToLocalFileTime(&utc, &local) || !WinApi.FileTimeToSystemTime(&local, &time)) return 0;
  System_StoreDateTime(time, dateTime);
  return 0;
}
