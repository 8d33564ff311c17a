// Korvan platform layer: kernel32 last error, clocks, system information and
// the current directory shown in the drive namespace (Z:\ is the Linux root).
#include "kernel32/Kernel32.h"

#include <time.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace kernel32 {
namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;

uint64_t System_MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}
}  // namespace

void Kernel32_SetLastError(DWORD error) { t_lastError = error; }
DWORD WINAPI GetLastError() { return t_lastError; }

// The counter ticks in nanoseconds of the monotonic clock.
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (count == nullptr) return FALSE;
  count->QuadPart = static_cast<LONGLONG>(System_MonotonicNs());
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (frequency == nullptr) return FALSE;
  frequency->QuadPart = 1000000000;
  return TRUE;
}

DWORD WINAPI GetTickCount() { return static_cast<DWORD>(System_MonotonicNs() / 1000000u); }

void WINAPI GetSystemInfo(LPSYSTEM_INFO info) {
  if (info == nullptr) return;
  long processors = sysconf(_SC_NPROCESSORS_ONLN);
  if (processors < 1) processors = 1;
  if (processors > 64) processors = 64;
  *info = SYSTEM_INFO{};
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwPageSize = static_cast<DWORD>(sysconf(_SC_PAGESIZE));
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(0x10000);
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(0x7FFFFFFEFFFFull);
  info->dwActiveProcessorMask = processors >= 64 ? ~0ull : ((1ull << processors) - 1);
  info->dwNumberOfProcessors = static_cast<DWORD>(processors);
  info->dwProcessorType = 8664;
  info->dwAllocationGranularity = 65536;
  info->wProcessorLevel = 6;
}

// Returns "Z:" and the working directory with '\' separators. With a buffer
// too small, returns the length needed including the terminator.
DWORD WINAPI GetCurrentDirectoryW(DWORD length, LPWSTR buffer) {
  std::string cwd(PATH_MAX, '\0');
  if (getcwd(cwd.data(), cwd.size()) == nullptr) {
    Kernel32_SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  cwd.resize(cwd.find('\0'));
  // UTF-8 to UTF-16, with '/' turned into '\'.
  std::u16string wide = u"Z:";
  for (size_t i = 0; i < cwd.size();) {
    unsigned char c = static_cast<unsigned char>(cwd[i]);
    uint32_t code = c;
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) code = c & (0x3F >> extra);
    for (size_t k = 1; k <= extra && i + k < cwd.size(); ++k) code = (code << 6) | (cwd[i + k] & 0x3F);
    i += extra + 1;
    if (code == '/') code = '\\';
    if (code >= 0x10000) {
      code -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(code));
    }
  }
  if (wide == u"Z:\\") wide = u"Z:\\";
  else if (wide.size() > 3 && wide.back() == u'\\') wide.pop_back();
  if (buffer == nullptr || length < wide.size() + 1) return static_cast<DWORD>(wide.size() + 1);
  for (size_t i = 0; i < wide.size(); ++i) buffer[i] = wide[i];
  buffer[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

}  // namespace kernel32
