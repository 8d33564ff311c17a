// Korvan platform layer: ntdll's RtlGetVersion, the same version kernel32 gives.
#include "kernel32/Kernel32.h"
#include "ntdll/Ntdll.h"

namespace ntdll {

// Fills the caller's version record with the numbers from Kernel32_FillVersion, using the declared
// size to tell which of two record forms it has.
LONG WINAPI RtlGetVersion(RTL_OSVERSIONINFOW* info) {
  constexpr LONG kInvalidParameter = static_cast<LONG>(0xC000000D);
  if (info == nullptr ||
      (info->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOW) && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW))) {
    return kInvalidParameter;
  }
  kernel32::Kernel32_FillVersion(&info->dwMajorVersion, &info->dwMinorVersion, &info->dwBuildNumber, &info->dwPlatformId);
  for (auto& c : info->szCSDVersion) c = 0;
  // The longer form starts with the same fields, so the cast only adds the tail, which a short
  // record has no room for.
  if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
    auto* extended = reinterpret_cast<OSVERSIONINFOEXW*>(info);
    extended->wServicePackMajor = 0;
    extended->wServicePackMinor = 0;
    extended->wSuiteMask = 0x0100;
    extended->wProductType = VER_NT_WORKSTATION;
    extended->wReserved = 0;
  }
  return 0;
}

}  // namespace ntdll
