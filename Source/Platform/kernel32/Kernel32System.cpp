// Korvan platform layer: kernel32 last error, clocks, system information,
// process exit, debugger output and the platform's own line for the user.
#include "kernel32/Kernel32.h"
#include "kernel32/Kernel32Clock.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <errno.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace kernel32 {
namespace {

// A Windows program never sees SIGPIPE: a write to a closed pipe or socket
// (the X server's among them) fails with an error instead. It is ignored
// from the moment the platform is loaded, for every thread.
const bool g_pipeSignalIgnored = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
thread_local DWORD t_lastError = ERROR_SUCCESS;

std::atomic<int64_t> g_fakeClockNs{-1};

uint64_t System_MonotonicNs() { return Kernel32_ClockNs(); }
}  // namespace

uint64_t Kernel32_ClockNs() {
  const int64_t fake = g_fakeClockNs.load(std::memory_order_relaxed);
  if (fake >= 0) return static_cast<uint64_t>(fake);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

void Kernel32_SetFakeClockNs(int64_t nanoseconds) { g_fakeClockNs.store(nanoseconds, std::memory_order_relaxed); }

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

// Ends the process at once with the code: open C streams are flushed, but no
// static destructor runs while other threads may still use the objects.
void WINAPI ExitProcess(UINT exitCode) {
  fflush(nullptr);
  _exit(static_cast<int>(exitCode));
}

namespace {
// The debugger's output is standard error, and only while KV_DEBUG_OUTPUT is
// set to something other than "" or "0": without a debugger Windows shows
// these strings nowhere.
bool System_DebugOutputOn() {
  const char* value = getenv("KV_DEBUG_OUTPUT");
  return value != nullptr && value[0] != 0 && !(value[0] == '0' && value[1] == 0);
}

void System_DebugWrite(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t written = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (written <= 0) {
      if (written < 0 && errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(written);
  }
}
}  // namespace

void WINAPI OutputDebugStringW(LPCWSTR text) {
  if (text == nullptr || !System_DebugOutputOn()) return;
  std::string utf8;
  Kernel32_WideToUtf8(text, &utf8);  // a stray surrogate shows as U+FFFD
  System_DebugWrite(utf8);
}

// This platform's own entry (Windows has none: the library finds it absent
// there, where a program without a console shows such words nowhere).
void WINAPI Korvan_SayOnStandardError(LPCWSTR text) {
  if (text == nullptr) return;
  std::string line = program_invocation_short_name;
  line += ": ";
  std::string utf8;
  Kernel32_WideToUtf8(text, &utf8);
  line += utf8;
  line += '\n';
  std::fflush(stderr);  // after what the program's own stream holds
  System_DebugWrite(line);
}

void WINAPI OutputDebugStringA(LPCSTR text) {
  if (text == nullptr || !System_DebugOutputOn()) return;
  std::u16string wide;
  if (!Kernel32_AnsiToWide(text, &wide)) return;
  OutputDebugStringW(wide.c_str());
}

}  // namespace kernel32
