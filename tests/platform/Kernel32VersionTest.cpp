// kernel32 and ntdll version queries, memory and power status.
#include "kernel32/Kernel32.h"
#include "ntdll/Ntdll.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using namespace kernel32;

// Checks the system facts a program asks for at start-up: Windows version, memory and power. The
// version tests expect one identity, 10.0 build 19045, from each query they make, and then compare
// requested versions against it. Memory figures come from the real machine, so only relations
// between them are checked. Power tests build a small folder tree of supplies, point the query at
// it and expect the Windows status codes derived from those files.
TEST(Kernel32Version, EveryQueryReportsWindows10Build19045) {
  OSVERSIONINFOW plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  ASSERT_TRUE(GetVersionExW(&plain));
  EXPECT_EQ(plain.dwMajorVersion, 10u);
  EXPECT_EQ(plain.dwMinorVersion, 0u);
  EXPECT_EQ(plain.dwBuildNumber, 19045u);
  EXPECT_EQ(plain.dwPlatformId, VER_PLATFORM_WIN32_NT);

  OSVERSIONINFOEXW extended{};
  extended.dwOSVersionInfoSize = sizeof extended;
  // A marker value: it shows that the call filled the extended fields too, and not just the part
  // shared with the shorter structure.
  extended.wProductType = 0xEE;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended)));
  EXPECT_EQ(extended.wProductType, VER_NT_WORKSTATION);
  EXPECT_EQ(extended.wServicePackMajor, 0);

  OSVERSIONINFOA narrow{};
  narrow.dwOSVersionInfoSize = sizeof narrow;
  ASSERT_TRUE(GetVersionExA(&narrow));
  EXPECT_EQ(narrow.dwBuildNumber, 19045u);

  OSVERSIONINFOW wrong{};
  // The size field tells the call which structure it was given, so a size that fits neither layout
  // is refused.
  wrong.dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionExW(&wrong));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  RTL_OSVERSIONINFOW rtl{};
  rtl.dwOSVersionInfoSize = sizeof rtl;
  EXPECT_EQ(ntdll::RtlGetVersion(&rtl), 0);
  EXPECT_EQ(rtl.dwMajorVersion, 10u);
  EXPECT_EQ(rtl.dwBuildNumber, 19045u);
  rtl.dwOSVersionInfoSize = 12;
  EXPECT_NE(ntdll::RtlGetVersion(&rtl), 0);
}

TEST(Kernel32Version, VerifyVersionInfoComparesLikeWindows) {
  struct Case {
    DWORD Major, Minor, Build;
    BYTE Condition;
    bool WithBuild;
    BOOL Expected;
  } cases[] = {
      {10, 0, 0, VER_GREATER_EQUAL, false, TRUE},
      {6, 1, 0, VER_GREATER_EQUAL, false, TRUE},  // 10.0 >= 6.1 although minor 0 < 1
      {6, 3, 0, VER_EQUAL, false, FALSE},
      {10, 0, 0, VER_EQUAL, false, TRUE},
      {10, 1, 0, VER_GREATER_EQUAL, false, FALSE},
      {10, 0, 22000, VER_GREATER_EQUAL, true, FALSE},  // not Windows 11
      {10, 0, 19045, VER_EQUAL, true, TRUE},
  };
  for (const Case& c : cases) {
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = c.Major;
    info.dwMinorVersion = c.Minor;
    info.dwBuildNumber = c.Build;
    // Build is compared only when the row asks for it; otherwise the 0 in the 10.0 VER_EQUAL row
    // would be held against 19045 and fail.
    DWORD mask = VER_MAJORVERSION | VER_MINORVERSION | (c.WithBuild ? VER_BUILDNUMBER : 0);
    ULONGLONG conditions = VerSetConditionMask(0, VER_MAJORVERSION, c.Condition);
    conditions = VerSetConditionMask(conditions, VER_MINORVERSION, c.Condition);
    if (c.WithBuild) conditions = VerSetConditionMask(conditions, VER_BUILDNUMBER, c.Condition);
    EXPECT_EQ(VerifyVersionInfoW(&info, mask, conditions), c.Expected) << c.Major << "." << c.Minor << "." << c.Build;
    if (!c.Expected) {
      // This error means the comparison was made and did not hold; a malformed request gives
      // ERROR_BAD_ARGUMENTS below.
      EXPECT_EQ(GetLastError(), ERROR_OLD_WIN_VERSION);
    }
  }
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof info;
  EXPECT_FALSE(VerifyVersionInfoW(&info, VER_MAJORVERSION, 0)) << "a type without a condition";
  EXPECT_EQ(GetLastError(), ERROR_BAD_ARGUMENTS);
  EXPECT_EQ(VerSetConditionMask(0, VER_MINORVERSION, VER_EQUAL), 1u);
  // Each version field has three bits in the mask, placed by the position of its type bit: minor
  // is bit 0 and shifts by 0, major is bit 1 and shifts by 3.
  EXPECT_EQ(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL), 3u << 3);
}

TEST(Kernel32Status, MemoryStatusFromProc) {
  MEMORYSTATUSEX full{};
  full.dwLength = sizeof full;
  ASSERT_TRUE(GlobalMemoryStatusEx(&full));
  EXPECT_GT(full.ullTotalPhys, 0u);
  EXPECT_LE(full.ullAvailPhys, full.ullTotalPhys);
  EXPECT_LE(full.dwMemoryLoad, 100u);
  EXPECT_GE(full.ullTotalPageFile, full.ullTotalPhys);
  full.dwLength = 32;
  EXPECT_FALSE(GlobalMemoryStatusEx(&full));

  MEMORYSTATUS plain{};
  GlobalMemoryStatus(&plain);
  // The older call has no size to check on entry and fills in the length itself.
  EXPECT_EQ(plain.dwLength, sizeof(MEMORYSTATUS));
  EXPECT_GT(plain.dwTotalPhys, 0u);
}

class PowerSupplies : public ::testing::Test {
 protected:
  void SetUp() override {
    // The array must be writable, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/kvpowerXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    Kernel32_SetPowerSupplyRoot(root_.c_str());
  }
  void TearDown() override {
    // The query is taken off the test folder before the folder is deleted.
    Kernel32_SetPowerSupplyRoot(nullptr);
    std::string command = "rm -rf " + root_;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Builds one supply as a folder with one file per attribute. Each temporary stream closes at the
  // end of its statement, so the contents are written before the status is queried.
  void Supply(const std::string& name, std::initializer_list<std::pair<const char*, const char*>> files) {
    std::string dir = root_ + "/" + name;
    mkdir(dir.c_str(), 0700);
    for (auto& f : files) std::ofstream(dir + "/" + f.first) << f.second << "\n";
  }
  std::string root_;
};

TEST_F(PowerSupplies, NoBatteryIsADesktopOnMains) {
  SYSTEM_POWER_STATUS status{};
  ASSERT_TRUE(GetSystemPowerStatus(&status));
  EXPECT_EQ(status.ACLineStatus, 1);
  // With no supplies in the folder, 128 means no system battery and 255 an unknown charge.
  EXPECT_EQ(status.BatteryFlag, 128);
  EXPECT_EQ(status.BatteryLifePercent, 255);
  EXPECT_FALSE(GetSystemPowerStatus(nullptr));
}

TEST_F(PowerSupplies, DischargingLaptop) {
  Supply("AC", {{"type", "Mains"}, {"online", "0"}});
  Supply("BAT0", {{"type", "Battery"}, {"present", "1"}, {"capacity", "25"}, {"status", "Discharging"},
                  {"energy_now", "20000000"}, {"power_now", "10000000"}});
  SYSTEM_POWER_STATUS status{};
  ASSERT_TRUE(GetSystemPowerStatus(&status));
  EXPECT_EQ(status.ACLineStatus, 0);
  EXPECT_EQ(status.BatteryLifePercent, 25);
  EXPECT_EQ(status.BatteryFlag, 2) << "low";
  // 20000000 of energy at a draw of 10000000 lasts 2 hours, which is 7200 seconds.
  EXPECT_EQ(status.BatteryLifeTime, 7200u);
}

TEST_F(PowerSupplies, ChargingBattery) {
  Supply("ADP1", {{"type", "Mains"}, {"online", "1"}});
  Supply("BAT1", {{"type", "Battery"}, {"capacity", "80"}, {"status", "Charging"}});
  SYSTEM_POWER_STATUS status{};
  ASSERT_TRUE(GetSystemPowerStatus(&status));
  EXPECT_EQ(status.ACLineStatus, 1);
  EXPECT_EQ(status.BatteryFlag, 1 | 8) << "high and charging";
  // All bits set means unknown: this battery has no energy or power files to work a time out from.
  EXPECT_EQ(status.BatteryLifeTime, 0xFFFFFFFFu);
}

}  // namespace
