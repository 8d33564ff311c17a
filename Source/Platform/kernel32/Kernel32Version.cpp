// Korvan platform layer: the version kernel32 reports: Windows 10 (10.0,
// build 19045, no service pack, a workstation), whatever the Linux kernel is,
// since that is the system the library's version checks are written for.
#include "kernel32/Kernel32.h"

namespace kernel32 {

namespace {

constexpr DWORD kMajor = 10;
constexpr DWORD kMinor = 0;
constexpr DWORD kBuild = 19045;
// The only suite bit reported; Version_Fill writes it and Version_Verify tests against it, so the
// two agree.
constexpr WORD kSuiteSingleUserTerminalServer = 0x0100;

// What the wide and narrow structures have in common for a check, so that Version_Verify need not
// depend on the character type.
struct VersionRequest {
  DWORD Major, Minor, Build, Platform;
  WORD ServicePackMajor, ServicePackMinor, Suite;
  BYTE ProductType;
};

// Condition of one type bit in a mask made by VerSetConditionMask: three bits
// per type, at three times the type's bit position.
int Version_Condition(DWORDLONG conditionMask, DWORD typeBit) {
  // typeBit must not be 0, or the loop has no end. VER_BUILDNUMBER (4) gives position 2, so its
  // condition is in bits 6 to 8.
  int position = 0;
  while ((typeBit >> position) != 1) ++position;
  return static_cast<int>((conditionMask >> (3 * position)) & 7);
}

// The reported value is on the left: VER_GREATER asks for a system newer than the wanted one.
// VER_AND and VER_OR, meant for suites, end in the default and fail.
bool Version_Compare(uint64_t current, uint64_t wanted, int condition) {
  switch (condition) {
    case VER_EQUAL: return current == wanted;
    case VER_GREATER: return current > wanted;
    case VER_GREATER_EQUAL: return current >= wanted;
    case VER_LESS: return current < wanted;
    case VER_LESS_EQUAL: return current <= wanted;
    default: return false;
  }
}

// Checks the request itself before comparing anything, so a malformed one gives
// ERROR_BAD_ARGUMENTS and only a well-formed one that doesn't hold gives ERROR_OLD_WIN_VERSION.
BOOL Version_Verify(const VersionRequest& wanted, DWORD typeMask, DWORDLONG conditionMask) {
  if (typeMask == 0 || (typeMask & ~0xFFu) != 0) {
    Kernel32_SetLastError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  // Each type asked for needs a condition of its own, even a minor version whose condition is then
  // not used below.
  for (DWORD bit = 1; bit <= VER_PRODUCT_TYPE; bit <<= 1) {
    if ((typeMask & bit) && Version_Condition(conditionMask, bit) == 0) {
      Kernel32_SetLastError(ERROR_BAD_ARGUMENTS);
      return FALSE;
    }
  }
  bool ok = true;
  // Major, minor and service pack compare as one version number, under the
  // condition of the most significant part asked for: 10.0 is at least 6.1.
  const DWORD parts[4] = {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR, VER_SERVICEPACKMINOR};
  const uint64_t current[4] = {kMajor, kMinor, 0, 0};
  const uint64_t asked[4] = {wanted.Major, wanted.Minor, wanted.ServicePackMajor, wanted.ServicePackMinor};
  uint64_t currentNumber = 0, askedNumber = 0;
  int condition = 0;
  // Parts not asked for are left out of both numbers, so they stay aligned. Asking for 6.1 by
  // major and minor compares 10 * 65536 + 0 = 655360 with 6 * 65536 + 1 = 393217.
  for (int i = 0; i < 4; ++i) {
    if (!(typeMask & parts[i])) continue;
    if (condition == 0) condition = Version_Condition(conditionMask, parts[i]);
    currentNumber = (currentNumber << 16) | current[i];
    // Cut to 16 bits so that a large part can't spill into the more significant one; four parts
    // then just fill 64 bits.
    askedNumber = (askedNumber << 16) | (asked[i] & 0xFFFF);
  }
  // A condition of 0 here means that none of the four parts was asked for, since the loop above
  // refused missing conditions.
  if (condition != 0) ok = ok && Version_Compare(currentNumber, askedNumber, condition);
  if (typeMask & VER_BUILDNUMBER) ok = ok && Version_Compare(kBuild, wanted.Build, Version_Condition(conditionMask, VER_BUILDNUMBER));
  if (typeMask & VER_PLATFORMID) {
    ok = ok && Version_Compare(VER_PLATFORM_WIN32_NT, wanted.Platform, Version_Condition(conditionMask, VER_PLATFORMID));
  }
  if (typeMask & VER_PRODUCT_TYPE) {
    ok = ok && Version_Compare(VER_NT_WORKSTATION, wanted.ProductType, Version_Condition(conditionMask, VER_PRODUCT_TYPE));
  }
  if (typeMask & VER_SUITENAME) {
    int suite = Version_Condition(conditionMask, VER_SUITENAME);
    // VER_AND wants no bit beyond the reported one, VER_OR wants that bit among those given. A
    // mask of 0x0300 fails the first and passes the second; 0 does the reverse.
    if (suite == VER_AND) {
      ok = ok && (wanted.Suite & ~kSuiteSingleUserTerminalServer) == 0;
    } else if (suite == VER_OR) {
      ok = ok && (wanted.Suite & kSuiteSingleUserTerminalServer) != 0;
    } else {
      ok = false;
    }
  }
  if (!ok) Kernel32_SetLastError(ERROR_OLD_WIN_VERSION);
  return ok ? TRUE : FALSE;
}

// The size the caller stored in the structure tells which layout it has; a size that is neither of
// the two fails before anything is written.
template <typename Info>
BOOL Version_Fill(Info* info, DWORD plainSize, DWORD extendedSize, DWORD extendedOffset) {
  if (info == nullptr || (info->dwOSVersionInfoSize != plainSize && info->dwOSVersionInfoSize != extendedSize)) {
    Kernel32_SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  DWORD size = info->dwOSVersionInfoSize;
  Kernel32_FillVersion(&info->dwMajorVersion, &info->dwMinorVersion, &info->dwBuildNumber, &info->dwPlatformId);
  for (auto& c : info->szCSDVersion) c = 0;
  // A caller with the plain size owns no memory past szCSDVersion, so the rest is written for the
  // extended size only.
  if (size == extendedSize) {
    // The extended fields follow the plain ones: no service pack, the single-user suite, a workstation.
    auto* bytes = reinterpret_cast<BYTE*>(info) + extendedOffset;
    WORD suite = kSuiteSingleUserTerminalServer;
    // Info is the plain type, so the extended fields are reached by byte: two service pack words,
    // the suite with its low byte first (0x00, 0x01), the product type and a reserved byte.
    bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0;
    bytes[4] = static_cast<BYTE>(suite & 0xFF);
    bytes[5] = static_cast<BYTE>(suite >> 8);
    bytes[6] = VER_NT_WORKSTATION;
    bytes[7] = 0;
  }
  return TRUE;
}

template <typename Info>
BOOL Version_VerifyInfo(const Info* info, DWORD typeMask, DWORDLONG conditionMask) {
  if (info == nullptr) {
    Kernel32_SetLastError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  return Version_Verify(VersionRequest{info->dwMajorVersion, info->dwMinorVersion, info->dwBuildNumber, info->dwPlatformId,
                                       info->wServicePackMajor, info->wServicePackMinor, info->wSuiteMask, info->wProductType},
                        typeMask, conditionMask);
}

}  // namespace

// All four pointers are written without a check and must not be null.
void Kernel32_FillVersion(DWORD* major, DWORD* minor, DWORD* build, DWORD* platform) {
  *major = kMajor;
  *minor = kMinor;
  *build = kBuild;
  *platform = VER_PLATFORM_WIN32_NT;
}

BOOL WINAPI GetVersionExW(OSVERSIONINFOW* info) {
  return Version_Fill(info, sizeof(OSVERSIONINFOW), sizeof(OSVERSIONINFOEXW), offsetof(OSVERSIONINFOEXW, wServicePackMajor));
}

BOOL WINAPI GetVersionExA(OSVERSIONINFOA* info) {
  return Version_Fill(info, sizeof(OSVERSIONINFOA), sizeof(OSVERSIONINFOEXA), offsetof(OSVERSIONINFOEXA, wServicePackMajor));
}

BOOL WINAPI VerifyVersionInfoW(OSVERSIONINFOEXW* info, DWORD typeMask, DWORDLONG conditionMask) {
  return Version_VerifyInfo(info, typeMask, conditionMask);
}

BOOL WINAPI VerifyVersionInfoA(OSVERSIONINFOEXA* info, DWORD typeMask, DWORDLONG conditionMask) {
  return Version_VerifyInfo(info, typeMask, conditionMask);
}

// Records the condition of the most significant type bit given, as Windows does.
ULONGLONG WINAPI VerSetConditionMask(ULONGLONG conditionMask, DWORD typeMask, BYTE condition) {
  // Conditions are ORed in and old ones are not cleared, so start from 0 and set each type once:
  // VER_EQUAL (1) followed by VER_GREATER (2) for one type reads back as 3, VER_GREATER_EQUAL.
  if (typeMask == 0) return conditionMask;
  condition &= 7;
  for (int position = 7; position >= 0; --position) {
    if (typeMask & (1u << position)) return conditionMask | (static_cast<ULONGLONG>(condition) << (3 * position));
  }
  return conditionMask;
}

}  // namespace kernel32
