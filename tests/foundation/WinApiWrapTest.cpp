// The wide-or-ANSI wrappers on their ANSI path (WideApiUsable forced to 0):
// texts and records converted to and from the default char encoding (932).
// ANSI functions the platform lacks are replaced by recording fakes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "KvChar.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvMemoryTestHooks.h"
#include "KvWinAPIRecords.h"
#include "KvTempDir.h"
#include "KvWinAPIWrap.h"

namespace {

// What the last fake saw.
struct Seen {
  // Stays 0 when a wrapper gives up before it reaches the ANSI function.
  int Calls = 0;
  // Copies, not pointers, because the converted texts sit in buffers of the wrapper that are gone
  // once it returns.
  std::string Text1, Text2;
  // Tells a null argument from an empty text, since both leave Text1 empty.
  bool Null1 = false;
  // Compared with the caller's address to see whether the wrapper passed the caller's memory on or
  // put its own buffer in its place.
  const void* Pointer = nullptr;
  // Taken inside the fake, the only moment at which a block that the wrapper allocates and frees
  // around the call can be seen.
  int64_t LiveBytesDuringCall = 0;
  // Holds whatever number the fake in use picks: a record size, a length, flags or a character
  // code.
  uint64_t Number = 0;
  // Raw bytes of the ANSI display mode record, kept for checks after the wrapper's temporary
  // record is gone.
  uint8_t Record[1024];
};
Seen g_seen;

// Overwrites Null1 and both texts on each call. Fakes that pass nullptr merely to count the call
// must therefore set Null1 afterwards, as FakeDragQueryFileA does.
void Record(const char* first, const char* second = nullptr) {
  ++g_seen.Calls;
  g_seen.Null1 = first == nullptr;
  g_seen.Text1 = first != nullptr ? first : "";
  g_seen.Text2 = second != nullptr ? second : "";
  g_seen.LiveBytesDuringCall = GetLiveBlockBytes();
}

class WinApiWrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureWinApiTable();
    InitDefaultEncodings();
    // Copied after the table is filled but before the flag is forced, so TearDown brings back the
    // real functions and the real WideApiUsable together.
    saved_ = WinApi;
    WinApi.WideApiUsable = 0;
    g_seen = Seen{};
  }
  void TearDown() override { WinApi = saved_; }
  WinApiTable saved_;
};

HMODULE WINAPI FakeGetModuleHandleA(LPCSTR name) {
  Record(name);
  return reinterpret_cast<HMODULE>(0x1234);
}

TEST_F(WinApiWrapTest, NullTextReachesTheAnsiFunctionAsNull) {
  WinApi.GetModuleHandleA = FakeGetModuleHandleA;
  EXPECT_EQ(WinAPI_GetModuleHandleW(nullptr), reinterpret_cast<HMODULE>(0x1234));
  EXPECT_TRUE(g_seen.Null1);
  WinAPI_GetModuleHandleW(u"モジュール.dll");
  EXPECT_FALSE(g_seen.Null1);
  // Five katakana of two bytes each in code page 932, followed by the four ASCII bytes of the
  // extension.
  EXPECT_EQ(g_seen.Text1, "\x83\x82\x83\x57\x83\x85\x81\x5B\x83\x8B.dll");
}

// 82 units fit the 512-byte stack buffer (508 bytes); 83 need a tracked block
// of 514 bytes, given back before the wrapper returns.
TEST_F(WinApiWrapTest, LongTextsUseATrackedBlock) {
  WinApi.GetModuleHandleA = FakeGetModuleHandleA;
  std::u16string text(82, u'a');
  int64_t before = GetLiveBlockBytes();
  WinAPI_GetModuleHandleW(text.c_str());
  EXPECT_EQ(g_seen.LiveBytesDuringCall, before);
  EXPECT_EQ(g_seen.Text1, std::string(82, 'a'));
  // One more unit costs six more bytes, from 508 to 514. That passes 512 and moves the conversion
  // from the stack to a block.
  text += u'b';
  WinAPI_GetModuleHandleW(text.c_str());
  EXPECT_EQ(g_seen.LiveBytesDuringCall, before + 514);
  EXPECT_EQ(g_seen.Text1, std::string(82, 'a') + "b");
  EXPECT_EQ(GetLiveBlockBytes(), before);
}

HWND WINAPI FakeFindWindowA(LPCSTR className, LPCSTR windowName) {
  Record(className, windowName);
  return reinterpret_cast<HWND>(0x99);
}

TEST_F(WinApiWrapTest, FailedBufferGivesTheFailureValueWithoutACall) {
  WinApi.FindWindowA = FakeFindWindowA;
  LogSetOutput(0);  // the failed allocation dumps the blocks to the log
  HeapLogSink previous = Heap_SetLogSink([](const char16_t*) {});
  // From here on large system allocations are meant to fail. The earlier setting is kept so that
  // it can be put back before the last call of the test.
  int previousFailure = Memory_SetSysAllocFailure(1);
  std::u16string huge(8 * 1024 * 1024, u'x');  // a 48 MiB conversion buffer
  int64_t before = GetLiveBlockBytes();
  // The null comes from the wrapper itself; had the fake been reached, the result would be 0x99.
  EXPECT_EQ(WinAPI_FindWindowW(u"class", huge.c_str()), nullptr);
  EXPECT_EQ(g_seen.Calls, 0);
  EXPECT_EQ(GetLiveBlockBytes(), before);  // the first argument's buffer is given back too
  // Undone in the reverse order of the setup, so allocation works again before the log is switched
  // back on.
  Memory_SetSysAllocFailure(previousFailure);
  Heap_SetLogSink(previous);
  LogSetOutput(1);
  EXPECT_EQ(WinAPI_FindWindowW(u"class", u"窓"), reinterpret_cast<HWND>(0x99));
  EXPECT_EQ(g_seen.Text1, "class");
  EXPECT_EQ(g_seen.Text2, "\x91\x8B");
}

// Works on a copy and leaves Dwords[0] as it came, so the size that the wrapper filled in travels
// back to the caller's record.
BOOL WINAPI FakeGetVersionExA(OSVERSIONINFOA* info) {
  Record(nullptr);
  WinRec_OsVersionInfoA record;
  std::memcpy(&record, info, sizeof record);
  g_seen.Number = record.Dwords[0];
  record.Dwords[1] = 10;
  record.Dwords[2] = 1;
  record.Dwords[3] = 19045;
  record.Dwords[4] = 2;
  // The last two bytes are あ in code page 932, so the test can tell a real conversion from a plain
  // widening of bytes.
  std::strcpy(record.szCSDVersion, "Service Pack \x82\xA0");
  std::memcpy(info, &record, sizeof record);
  return 1;
}

TEST_F(WinApiWrapTest, GetVersionEx) {
  WinApi.GetVersionExA = FakeGetVersionExA;
  WinApi.GetVersionExW = [](OSVERSIONINFOW*) -> BOOL {
    Record(nullptr);
    return 1;
  };
  // A null record must be refused on both paths before either function is called, hence the same
  // call with the flag at 0 and at 1.
  EXPECT_EQ(WinAPI_GetVersionExW(nullptr), 0);
  WinApi.WideApiUsable = 1;
  EXPECT_EQ(WinAPI_GetVersionExW(nullptr), 0);
  EXPECT_EQ(g_seen.Calls, 0);
  WinApi.WideApiUsable = 0;

  WinRec_OsVersionInfoExW wide;
  // Marks every byte, so a member that the wrapper does not write still reads 0x5555 at the end.
  std::memset(&wide, 0x55, sizeof wide);
  wide.Dwords[0] = sizeof wide;
  EXPECT_EQ(WinAPI_GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&wide)), 1);
  // The ANSI function is given the plain record, five DWORDs and 128 text bytes, 20 + 128 = 148,
  // although the caller announced the longer Ex record.
  EXPECT_EQ(g_seen.Number, 148u);
  EXPECT_EQ(wide.Dwords[0], 148u);  // the caller's size member becomes the ANSI size
  EXPECT_EQ(wide.Dwords[3], 19045u);
  EXPECT_EQ(std::u16string(wide.szCSDVersion), u"Service Pack あ");
  EXPECT_EQ(wide.wServicePackMajor, 0x5555);  // beyond the plain record: untouched
}

// Looks at the size first and writes only when it is that of the Ex record, so the plain 40-byte
// buffer of the first call is never overrun.
BOOL WINAPI FakeGetMonitorInfoA(HMONITOR, MONITORINFO* info) {
  Record(nullptr);
  g_seen.Pointer = info;
  DWORD size;
  std::memcpy(&size, info, 4);
  g_seen.Number = size;
  if (size == sizeof(WinRec_MonitorInfoExA)) {
    WinRec_MonitorInfoExA record;
    std::memcpy(&record, info, sizeof record);
    record.rcMonitor = RECT{0, 0, 1920, 1080};
    record.rcWork = RECT{0, 0, 1920, 1040};
    record.dwFlags = 1;
    std::strcpy(record.szDevice, "\\\\.\\DISPLAY1");
    std::memcpy(info, &record, sizeof record);
  }
  return 1;
}

TEST_F(WinApiWrapTest, GetMonitorInfo) {
  WinApi.GetMonitorInfoA = FakeGetMonitorInfoA;
  // The size is the first little-endian DWORD of the record, so a first byte of 40 followed by
  // zeros reads as 40.
  uint8_t plain[40] = {40};
  EXPECT_EQ(WinAPI_GetMonitorInfoW(nullptr, reinterpret_cast<MONITORINFO*>(plain)), 1);
  EXPECT_EQ(g_seen.Pointer, plain);  // the caller's own record

  WinRec_MonitorInfoExW wide{};
  wide.cbSize = sizeof wide;
  EXPECT_EQ(WinAPI_GetMonitorInfoW(nullptr, reinterpret_cast<MONITORINFO*>(&wide)), 1);
  // The ANSI record takes 40 + 32 = 72 bytes and the wide one 40 + 32 * 2 = 104. Here the caller's
  // cbSize keeps the wide value, unlike the size in GetVersionEx.
  EXPECT_EQ(g_seen.Number, 72u);
  EXPECT_EQ(wide.cbSize, 104u);
  EXPECT_EQ(wide.rcWork.bottom, 1040);
  EXPECT_EQ(wide.dwFlags, 1u);
  EXPECT_EQ(std::u16string(wide.szDevice), u"\\\\.\\DISPLAY1");
}

BOOL WINAPI FakeGetMenuItemInfoA(HMENU, UINT, BOOL, MENUITEMINFOA* info) {
  Record(nullptr);
  WinRec_MenuItemInfo record;
  std::memcpy(&record, info, sizeof record);
  // Pointer and length are noted as received, before the fake changes the record, because the
  // tests check what the wrapper passed in.
  g_seen.Pointer = record.dwTypeData;
  g_seen.Number = record.cch;
  if (record.dwTypeData != nullptr) std::strcpy(static_cast<char*>(record.dwTypeData), "\x83\x81\x83\x6A\x83\x85\x81\x5B");
  record.wID = 77;
  record.cch = 4;
  std::memcpy(info, &record, sizeof record);
  return 1;
}

TEST_F(WinApiWrapTest, GetMenuItemInfoConvertsOnlyStringItems) {
  WinApi.GetMenuItemInfoA = FakeGetMenuItemInfoA;
  char16_t text[128] = u"old";
  WinRec_MenuItemInfo item{};
  item.cbSize = sizeof item;
  item.fMask = KV_MIIM_TYPE;
  item.fType = KV_MFT_STRING;
  item.dwTypeData = text;
  item.cch = 128;
  EXPECT_EQ(WinAPI_GetMenuItemInfoW(nullptr, 0, 0, reinterpret_cast<MENUITEMINFOW*>(&item)), 1);
  EXPECT_NE(g_seen.Pointer, text);  // the wrapper's buffer
  EXPECT_EQ(std::u16string(text), u"メニュー");
  // The record carried the wrapper's buffer during the call. The caller's pointer has to be put
  // back, or the caller would be left with the address of a buffer that no longer exists.
  EXPECT_EQ(item.dwTypeData, text);
  EXPECT_EQ(item.wID, 77u);
  EXPECT_EQ(item.cch, 4u);

  // Without MIIM_TYPE, or for a non-string item, the caller's pointer goes to
  // the ANSI function and nothing is converted.
  char raw[64] = {};
  // The first pass lacks the mask bit and the second has it with a type other than string. Either
  // condition alone must be enough to skip the conversion.
  for (UINT mask : {0x2u, KV_MIIM_TYPE}) {
    item.fMask = mask;
    item.fType = mask == KV_MIIM_TYPE ? 0x4 : 0;
    // Set anew in each pass, because the fake writes its text into raw and leaves cch at 4.
    item.dwTypeData = raw;
    item.cch = 64;
    WinAPI_GetMenuItemInfoW(nullptr, 0, 0, reinterpret_cast<MENUITEMINFOW*>(&item));
    EXPECT_EQ(g_seen.Pointer, raw);
    EXPECT_EQ(item.dwTypeData, raw);
    EXPECT_STREQ(raw, "\x83\x81\x83\x6A\x83\x85\x81\x5B");
  }
}

TEST_F(WinApiWrapTest, GetMenuItemInfoNeverPassesBeyondItsBuffer) {
  WinApi.GetMenuItemInfoA = FakeGetMenuItemInfoA;
  std::u16string text(5000, u'x');
  WinRec_MenuItemInfo item{};
  item.fMask = KV_MIIM_TYPE;
  item.dwTypeData = text.data();
  // The caller's buffer really has room for 5000 units, but the ANSI function writes to the
  // wrapper's smaller buffer, so that one's size must limit the length passed.
  item.cch = 5000;
  WinAPI_GetMenuItemInfoW(nullptr, 0, 0, reinterpret_cast<MENUITEMINFOW*>(&item));
  EXPECT_LE(g_seen.Number, 1024u);
}

// The two results differ, 9 for a null name and 12 otherwise, so the test can tell which kind of
// call came through.
UINT WINAPI FakeDragQueryFileA(HDROP, UINT, LPSTR name, UINT length) {
  Record(nullptr);
  g_seen.Number = length;
  g_seen.Null1 = name == nullptr;
  if (name == nullptr) return 9;
  std::strcpy(name, "\x83\x74\x83\x40\x83\x43\x83\x8B.txt");  // ファイル.txt
  return 12;
}

TEST_F(WinApiWrapTest, DragQueryFile) {
  WinApi.DragQueryFileA = FakeDragQueryFileA;
  EXPECT_EQ(WinAPI_DragQueryFileW(nullptr, 0, nullptr, 0), 9u);
  EXPECT_TRUE(g_seen.Null1);
  char16_t name[5000];
  EXPECT_EQ(WinAPI_DragQueryFileW(nullptr, 0, name, 5000), 12u);
  EXPECT_EQ(g_seen.Number, 1024u);  // clamped to the wrapper's buffer
  EXPECT_EQ(std::u16string(name), u"ファイル.txt");
  // The length passed on is the smaller of the caller's and 1024: 5000 was cut to 1024, while 9
  // stays 9.
  EXPECT_EQ(WinAPI_DragQueryFileW(nullptr, 0, name, 9), 12u);
  EXPECT_EQ(g_seen.Number, 9u);
}

LONG WINAPI FakeChangeDisplaySettingsA(DEVMODEA* mode, DWORD flags) {
  Record(nullptr);
  g_seen.Number = flags;
  g_seen.Null1 = mode == nullptr;
  if (mode != nullptr) std::memcpy(g_seen.Record, mode, sizeof(WinRec_DevModeA));
  return 0;
}

TEST_F(WinApiWrapTest, ChangeDisplaySettingsCopiesEveryMember) {
  WinApi.ChangeDisplaySettingsA = FakeChangeDisplaySettingsA;
  // A null mode must arrive as null and not as an empty record, since Windows takes null as the
  // request to return to the default mode.
  EXPECT_EQ(WinAPI_ChangeDisplaySettingsW(nullptr, 4), 0);
  EXPECT_TRUE(g_seen.Null1);
  WinRec_DevModeW wide{};
  std::u16string device = u"\\\\.\\DISPLAY2";
  // The extra unit copies the terminator: 12 characters and a zero make 26 bytes. The form name
  // below takes 6 bytes in the same way.
  std::memcpy(wide.dmDeviceName, device.c_str(), (device.size() + 1) * 2);
  std::memcpy(wide.dmFormName, u"形式", 6);
  wide.dmSize = sizeof wide;
  // The numeric members from here on get values that differ from one another, so a member that is
  // skipped or mixed up with another shows in the checks.
  wide.dmFields = 0x1C0000;
  wide.dmPrinterOrDisplay[3] = 9;
  wide.dmCollate = 2;
  wide.dmLogPixels = 96;
  wide.dmBitsPerPel = 32;
  wide.dmPelsWidth = 1280;
  wide.dmPelsHeight = 720;
  wide.dmDisplayFrequency = 60;
  wide.dmPanningHeight = 5;
  EXPECT_EQ(WinAPI_ChangeDisplaySettingsW(reinterpret_cast<DEVMODEW*>(&wide), 4), 0);
  WinRec_DevModeA ansi;
  std::memcpy(&ansi, g_seen.Record, sizeof ansi);
  EXPECT_STREQ(reinterpret_cast<char*>(ansi.dmDeviceName), "\\\\.\\DISPLAY2");
  EXPECT_STREQ(reinterpret_cast<char*>(ansi.dmFormName), "\x8C\x60\x8E\xAE");
  EXPECT_EQ(ansi.dmSize, 156);  // the ANSI record's own size
  EXPECT_EQ(ansi.dmFields, 0x1C0000u);
  EXPECT_EQ(ansi.dmPrinterOrDisplay[3], 9);
  EXPECT_EQ(ansi.dmCollate, 2);
  EXPECT_EQ(ansi.dmLogPixels, 96);
  EXPECT_EQ(ansi.dmBitsPerPel, 32u);
  EXPECT_EQ(ansi.dmPelsWidth, 1280u);
  EXPECT_EQ(ansi.dmPelsHeight, 720u);
  EXPECT_EQ(ansi.dmDisplayFrequency, 60u);
  EXPECT_EQ(ansi.dmPanningHeight, 5u);
}

BOOL WINAPI FakeEnumDisplaySettingsA(LPCSTR device, DWORD, DEVMODEA* mode) {
  Record(device);
  WinRec_DevModeA record;
  std::memcpy(&record, mode, sizeof record);
  // Read before the record is filled: the size must be the ANSI one, 156, even though the caller
  // set dmSize to that of the wide record.
  g_seen.Number = record.dmSize;
  std::strcpy(reinterpret_cast<char*>(record.dmDeviceName), "\x89\xE6\x96\xCA");  // 画面
  record.dmPelsWidth = 800;
  record.dmDisplayFrequency = 75;
  std::memcpy(mode, &record, sizeof record);
  return 1;
}

TEST_F(WinApiWrapTest, EnumDisplaySettingsFillsTheWideRecord) {
  WinApi.EnumDisplaySettingsA = FakeEnumDisplaySettingsA;
  WinRec_DevModeW wide{};
  wide.dmSize = sizeof wide;
  EXPECT_EQ(WinAPI_EnumDisplaySettingsW(u"DEV", 0, reinterpret_cast<DEVMODEW*>(&wide)), 1);
  EXPECT_EQ(g_seen.Text1, "DEV");
  EXPECT_EQ(g_seen.Number, 156u);
  EXPECT_EQ(std::u16string(wide.dmDeviceName), u"画面");
  EXPECT_EQ(wide.dmPelsWidth, 800u);
  EXPECT_EQ(wide.dmDisplayFrequency, 75u);
}

BOOL WINAPI FakeEnumDisplayDevicesA(LPCSTR, DWORD, DISPLAY_DEVICEA* info, DWORD) {
  Record(nullptr);
  WinRec_DisplayDeviceA record;
  std::memcpy(&record, info, sizeof record);
  // The fake leaves cb as it received it, so the caller's record later shows what the wrapper
  // sent.
  g_seen.Number = record.cb;
  std::strcpy(record.DeviceName, "\\\\.\\DISPLAY1");
  std::strcpy(record.DeviceString, "\x83\x82\x83\x6A\x83\x5E");  // モニタ
  std::strcpy(record.DeviceID, "ID");
  std::strcpy(record.DeviceKey, "KEY");
  record.StateFlags = 5;
  std::memcpy(info, &record, sizeof record);
  return 1;
}

TEST_F(WinApiWrapTest, EnumDisplayDevices) {
  WinApi.EnumDisplayDevicesA = FakeEnumDisplayDevicesA;
  WinRec_DisplayDeviceW wide{};
  wide.cb = sizeof wide;
  EXPECT_EQ(WinAPI_EnumDisplayDevicesW(nullptr, 0, reinterpret_cast<DISPLAY_DEVICEW*>(&wide), 0), 1);
  // 424 is 4 + 32 + 128 + 4 + 128 + 128 with one byte per character. The caller's cb comes back
  // with this value too, as with GetVersionEx and not as with GetMonitorInfo.
  EXPECT_EQ(g_seen.Number, 424u);
  EXPECT_EQ(wide.cb, 424u);
  EXPECT_EQ(wide.StateFlags, 5u);
  EXPECT_EQ(std::u16string(wide.DeviceName), u"\\\\.\\DISPLAY1");
  EXPECT_EQ(std::u16string(wide.DeviceString), u"モニタ");
  EXPECT_EQ(std::u16string(wide.DeviceKey), u"KEY");
}

BOOL WINAPI FakeGetTextMetricsA(HDC, TEXTMETRICA* metrics) {
  WinRec_TextMetricA record{};
  record.Longs[0] = 16;
  record.Longs[10] = 96;
  record.tmFirstChar = 0x20;
  // This value and the 0x81 below lie above 0x7F, so a copy through a signed char would turn 0xFC
  // into 0xFFFC in the wide record.
  record.tmLastChar = 0xFC;
  record.tmDefaultChar = 0x81;
  record.tmBreakChar = 0x20;
  record.tmItalic = 1;
  record.tmCharSet = 128;
  std::memcpy(metrics, &record, sizeof record);
  return 1;
}

TEST_F(WinApiWrapTest, GetTextMetricsWidensCharacters) {
  WinApi.GetTextMetricsA = FakeGetTextMetricsA;
  WinRec_TextMetricW wide;
  // The fill is nonzero and matches none of the expected values, so a member that the wrapper
  // forgot cannot pass by chance.
  std::memset(&wide, 0xEE, sizeof wide);
  EXPECT_EQ(WinAPI_GetTextMetricsW(nullptr, reinterpret_cast<TEXTMETRICW*>(&wide)), 1);
  EXPECT_EQ(wide.Longs[0], 16);
  EXPECT_EQ(wide.Longs[10], 96);
  EXPECT_EQ(wide.tmLastChar, 0xFC);  // widened, not converted
  EXPECT_EQ(wide.tmDefaultChar, 0x81);
  EXPECT_EQ(wide.tmItalic, 1);
  EXPECT_EQ(wide.tmCharSet, 128);
}

ATOM WINAPI FakeRegisterClassExA(const WNDCLASSEXA* windowClass) {
  WinRec_WndClassEx record;
  std::memcpy(&record, windowClass, sizeof record);
  // The class name goes to Text1 and the menu name to Text2, where a null menu name leaves an
  // empty text.
  Record(static_cast<const char*>(record.lpszClassName), static_cast<const char*>(record.lpszMenuName));
  g_seen.Number = static_cast<uint64_t>(record.cbWndExtra);
  return 0xC001;
}

TEST_F(WinApiWrapTest, RegisterClassExConvertsItsNames) {
  WinApi.RegisterClassExA = FakeRegisterClassExA;
  WinRec_WndClassEx windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.cbWndExtra = 24;
  windowClass.lpszClassName = u"ＫＶクラス";
  EXPECT_EQ(WinAPI_RegisterClassExW(reinterpret_cast<const WNDCLASSEXW*>(&windowClass)), 0xC001);
  EXPECT_EQ(g_seen.Text1, "\x82\x6A\x82\x75\x83\x4E\x83\x89\x83\x58");
  EXPECT_EQ(g_seen.Text2, "");  // no menu name: null stays null
  EXPECT_EQ(g_seen.Number, 24u);
}

DWORD WINAPI FakeGetGlyphOutlineA(HDC, UINT character, UINT, GLYPHMETRICS*, DWORD, LPVOID, const MAT2*) {
  g_seen.Number = character;
  return 1;
}

TEST_F(WinApiWrapTest, GetGlyphOutlineConvertsTheCharacter) {
  WinApi.GetGlyphOutlineA = FakeGetGlyphOutlineA;
  WinAPI_GetGlyphOutlineW(nullptr, u'あ', 0, nullptr, 0, nullptr, nullptr);
  // The two bytes of あ in code page 932, 0x82 and 0xA0, are packed into one number with the lead
  // byte on top.
  EXPECT_EQ(g_seen.Number, 0x82A0u);
}

// No fakes are planted, because on the ANSI path these wrappers are expected to answer by
// themselves, with a fixed failure value or by working on the wide text directly.
TEST_F(WinApiWrapTest, FunctionsWithoutAnAnsiCall) {
  EXPECT_EQ(WinAPI_EnumFontFamiliesExW(nullptr, nullptr, nullptr, 0, 0), -1);
  EXPECT_EQ(WinAPI_GetCharacterPlacementW(nullptr, u"x", 1, 0, nullptr, 0), 0u);
  char16_t text[] = u"ABC Äx YZ";
  // Six units cover the three letters, the space, Ä and x. Ä stays because it is not in A to Z,
  // and YZ stays because it lies beyond the length.
  EXPECT_EQ(WinAPI_CharLowerBuffW(text, 6), 6u);
  EXPECT_EQ(std::u16string(text), u"abc Äx YZ");  // A to Z only, within the length
  EXPECT_EQ(WinAPI_lstrlenW(u"日本語"), 3);
  EXPECT_LT(WinAPI_lstrcmpW(u"abc", u"abd"), 0);
  char16_t copy[8];
  EXPECT_EQ(WinAPI_lstrcpyW(copy, u"copy"), copy);
  EXPECT_EQ(std::u16string(copy), u"copy");
  char16_t small[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(WinAPI_lstrcpynW(small, u"abcdef", 4), small);
  EXPECT_EQ(std::u16string(small), u"abc");  // cut and terminated, as lstrcpynW
}

TEST_F(WinApiWrapTest, PassThroughChoosesTheAnsiEntry) {
  // Static, because only lambdas without captures convert to the plain function pointers of the
  // table. They are zeroed below so that a repeated run starts from the same counts.
  static int wideCalls, ansiCalls;
  wideCalls = ansiCalls = 0;
  WinApi.SendMessageW = [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return ++wideCalls; };
  WinApi.SendMessageA = [](HWND, UINT, WPARAM, LPARAM message) -> LRESULT { return ++ansiCalls + message; };
  // The ANSI lambda adds its count of 1 to the message parameter of 100, which also shows that the
  // argument arrives unchanged.
  EXPECT_EQ(WinAPI_SendMessageW(nullptr, 0, 0, 100), 101);
  WinApi.WideApiUsable = 1;
  EXPECT_EQ(WinAPI_SendMessageW(nullptr, 0, 0, 100), 1);
  WinApi.SendMessageW = nullptr;  // a function the system lacks fails
  EXPECT_EQ(WinAPI_SendMessageW(nullptr, 0, 0, 100), 0);
}

// The platform's own ANSI file functions, with Japanese names.
class WinApiWrapFileTest : public WinApiWrapTest {
 protected:
  // Must be declared before dir_, which refers to its path. The tests use relative names and look
  // for the files under dir_, so they rely on this directory being the current one.
  kvtest::ScopedTempDir dir{"kvwraptest"};
  const std::string& dir_ = dir.Path();
};

TEST_F(WinApiWrapFileTest, FilesAndFind) {
  // CREATE_NEW fails when the file already exists, so success also shows that the directory
  // started without it.
  HANDLE file = WinAPI_CreateFileW(u"日本語.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The file was opened without sharing, so it has to be closed before the delete further down can
  // succeed.
  WinApi.CloseHandle(file);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/日本語.txt"));

  WIN32_FIND_DATAW data{};
  HANDLE find = WinAPI_FindFirstFileW(u"*.txt", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"日本語.txt");
  // The directory holds a single match, so the second step of the search must report that there is
  // nothing more.
  EXPECT_EQ(WinAPI_FindNextFileW(find, &data), 0);
  WinApi.FindClose(find);

  EXPECT_NE(WinAPI_DeleteFileW(u"日本語.txt"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/日本語.txt"));
}

TEST_F(WinApiWrapFileTest, CurrentDirectoryCountsWideUnits) {
  ASSERT_NE(WinAPI_SetCurrentDirectoryW(u"."), 0);
  std::filesystem::create_directory(dir_ + "/漢字");
  ASSERT_NE(WinAPI_SetCurrentDirectoryW(u"漢字"), 0);
  char16_t ansiPath[1024], widePath[1024];
  DWORD ansiLength = WinAPI_GetCurrentDirectoryW(1024, ansiPath);
  WinApi.WideApiUsable = 1;
  DWORD wideLength = WinAPI_GetCurrentDirectoryW(1024, widePath);
  // 漢字 is two wide units but four bytes in code page 932, so returning the ANSI byte count would
  // give a length at least two too large.
  EXPECT_EQ(ansiLength, wideLength);
  EXPECT_EQ(std::u16string(ansiPath), std::u16string(widePath));
  // The last three units are the backslash and the two characters of the new directory.
  EXPECT_EQ(std::u16string(ansiPath).substr(ansiLength - 3), u"\\漢字");

  // Too small: the size needed (with the terminator), the buffer untouched.
  WinApi.WideApiUsable = 0;
  char16_t small[4] = {u'q', 0};
  // A successful call returns the length without the terminator, but a buffer that is too small
  // gets the size to allocate, which is one more.
  EXPECT_EQ(WinAPI_GetCurrentDirectoryW(4, small), ansiLength + 1);
  EXPECT_EQ(std::u16string(small), u"q");
}

TEST_F(WinApiWrapFileTest, TempPathAndName) {
  char16_t path[MAX_PATH + 1];
  DWORD length = WinAPI_GetTempPathW(MAX_PATH + 1, path);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(path[length - 1], u'\\');
  char16_t name[MAX_PATH];
  // With a unique number of 0 Windows picks the name and also creates the file, which is why the
  // test deletes it at the end.
  ASSERT_NE(WinAPI_GetTempFileNameW(u".", u"tmp", 0, name), 0u);
  std::u16string text(name);
  EXPECT_NE(text.find(u"tmp"), std::u16string::npos);
  WinAPI_DeleteFileW(name);
}

}  // namespace
