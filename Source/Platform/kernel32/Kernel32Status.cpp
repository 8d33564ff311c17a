// Korvan platform layer: memory and power status, read from Linux's
// /proc/meminfo and /sys/class/power_supply.
#include "kernel32/Kernel32.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace kernel32 {

namespace {

constexpr DWORDLONG kUserAddressSpace = 0x7FFFFFFE0000ull;  // 128 TiB, the 64-bit user space of Windows

// Guards g_powerRoot alone; readers copy the path under it and let go before touching any file.
std::mutex g_powerLock;
std::string g_powerRoot = "/sys/class/power_supply";

// The value of a "Name:   1234 kB" line of /proc/meminfo, in bytes.
bool Status_MemInfo(const std::string& text, const char* name, DWORDLONG* bytes) {
  // The newline put before both the name and the text ties the match to a line start, the first
  // line included.
  std::string key = std::string("\n") + name + ":";
  // Positions here are one higher than in text, so the next statement subtracts 1. For "MemTotal:
  // 1000 kB", at is 0 and the key has 10 characters; parsing starts at index 9, just past the
  // colon, and gives 1024000.
  size_t at = ("\n" + text).find(key);
  // The output stays untouched here, so a caller's starting value of 0 stands for a missing line.
  if (at == std::string::npos) return false;
  *bytes = std::strtoull(text.c_str() + at + key.size() - 1, nullptr, 10) * 1024ull;
  return true;
}

// A file that cannot be opened reads as empty text. Trailing newlines are cut so that callers can
// compare with plain words such as "1" or "Mains".
std::string Status_ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream content;
  content << file.rdbuf();
  std::string text = content.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

BOOL WINAPI GlobalMemoryStatusEx(LPMEMORYSTATUSEX status) {
  // The caller must fill in dwLength before the call.
  if (status == nullptr || status->dwLength != sizeof(MEMORYSTATUSEX)) {
    Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string meminfo = Status_ReadFile("/proc/meminfo");
  DWORDLONG total = 0, available = 0, swapTotal = 0, swapFree = 0;
  // A zero total is refused because it is the divisor of the load below.
  if (!Status_MemInfo(meminfo, "MemTotal", &total) || total == 0) {
    Kernel32_SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  if (!Status_MemInfo(meminfo, "MemAvailable", &available)) Status_MemInfo(meminfo, "MemFree", &available);
  Status_MemInfo(meminfo, "SwapTotal", &swapTotal);
  Status_MemInfo(meminfo, "SwapFree", &swapFree);
  // The values are unsigned, so total - available would wrap without this cap.
  if (available > total) available = total;
  DWORDLONG used = 0;  // this process's address space
  std::string statm = Status_ReadFile("/proc/self/statm");
  // The first field of statm is the program's size in pages; parsing stops at the space after it.
  used = std::strtoull(statm.c_str(), nullptr, 10) * static_cast<DWORDLONG>(sysconf(_SC_PAGESIZE));
  // Total 16000 and available 4000 give 12000 * 100 / 16000 = 75 percent.
  status->dwMemoryLoad = static_cast<DWORD>((total - available) * 100 / total);
  status->ullTotalPhys = total;
  status->ullAvailPhys = available;
  status->ullTotalPageFile = total + swapTotal;
  status->ullAvailPageFile = available + swapFree;
  status->ullTotalVirtual = kUserAddressSpace;
  status->ullAvailVirtual = used < kUserAddressSpace ? kUserAddressSpace - used : 0;
  status->ullAvailExtendedVirtual = 0;
  return TRUE;
}

void WINAPI GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (status == nullptr) return;
  MEMORYSTATUSEX full{};
  full.dwLength = sizeof full;
  *status = MEMORYSTATUS{};
  status->dwLength = sizeof(MEMORYSTATUS);
  // With no return value to report failure, the caller sees zeros in all fields but dwLength.
  if (!GlobalMemoryStatusEx(&full)) return;
  status->dwMemoryLoad = full.dwMemoryLoad;
  status->dwTotalPhys = full.ullTotalPhys;
  status->dwAvailPhys = full.ullAvailPhys;
  status->dwTotalPageFile = full.ullTotalPageFile;
  status->dwAvailPageFile = full.ullAvailPageFile;
  status->dwTotalVirtual = full.ullTotalVirtual;
  status->dwAvailVirtual = full.ullAvailVirtual;
}

void Kernel32_SetPowerSupplyRoot(const char* path) {
  std::lock_guard<std::mutex> hold(g_powerLock);
  // Null restores the default directory.
  g_powerRoot = path == nullptr ? "/sys/class/power_supply" : path;
}

// A machine with no battery reports mains power and "no system battery", as
// a desktop does on Windows. Batteries are summed by their energy.
BOOL WINAPI GetSystemPowerStatus(SYSTEM_POWER_STATUS* status) {
  if (status == nullptr) {
    Kernel32_SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string root;
  {
    std::lock_guard<std::mutex> hold(g_powerLock);
    root = g_powerRoot;
  }
  int mains = -1;  // -1 unknown, 0 offline, 1 online
  int batteries = 0, percentSum = 0;
  bool charging = false, discharging = false;
  double energyNow = 0, powerNow = 0;
  // A directory that cannot be opened leaves no batteries and unknown mains, which ends as mains
  // power.
  if (DIR* dir = opendir(root.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::string base = root + "/" + entry->d_name + "/";
      std::string type = Status_ReadFile(base + "type");
      if (type == "Mains") {
        if (Status_ReadFile(base + "online") == "1") {
          // One online supply wins whatever the listing order; offline is noted only while nothing
          // is known.
          mains = 1;
        } else if (mains < 0) {
          mains = 0;
        }
      } else if (type == "Battery" && Status_ReadFile(base + "present") != "0") {
        std::string capacity = Status_ReadFile(base + "capacity");
        // A battery without a reading is left out entirely, so it cannot pull the average down.
        if (capacity.empty()) continue;
        batteries++;
        percentSum += std::atoi(capacity.c_str());
        std::string state = Status_ReadFile(base + "status");
        charging = charging || state == "Charging";
        discharging = discharging || state == "Discharging";
        energyNow += std::atof(Status_ReadFile(base + "energy_now").c_str());
        powerNow += std::atof(Status_ReadFile(base + "power_now").c_str());
      }
    }
    closedir(dir);
  }
  *status = SYSTEM_POWER_STATUS{};
  status->BatteryLifeTime = 0xFFFFFFFFu;
  status->BatteryFullLifeTime = 0xFFFFFFFFu;
  if (batteries == 0) {
    // Unknown mains counts as online here; only a supply read as offline gives 0.
    status->ACLineStatus = mains == 0 ? 0 : 1;
    status->BatteryFlag = 128;
    status->BatteryLifePercent = 255;
    return TRUE;
  }
  // With no mains entry, the batteries' own state decides.
  if (mains < 0) mains = discharging ? 0 : 1;
  // Each battery weighs the same: 80 and 41 give 121 / 2 = 60.
  int percent = percentSum / batteries;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  status->ACLineStatus = static_cast<BYTE>(mains);
  status->BatteryLifePercent = static_cast<BYTE>(percent);
  // Below 5 must be tested before below 33, which covers it too: 80 gives 1, 50 gives 0, 20 gives
  // 2 and 4 gives 4. Charging adds 8, so 80 becomes 9.
  BYTE flag = percent > 66 ? 1 : percent < 5 ? 4 : percent < 33 ? 2 : 0;
  if (charging) flag |= 8;
  status->BatteryFlag = flag;
  // Energy over power is hours, turned into seconds: 50000000 / 10000000 * 3600 = 18000. Without
  // both readings the time stays unknown.
  if (discharging && energyNow > 0 && powerNow > 0) {
    status->BatteryLifeTime = static_cast<DWORD>(energyNow / powerNow * 3600.0);
  }
  return TRUE;
}

}  // namespace kernel32
