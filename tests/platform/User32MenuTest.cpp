// user32 menus and accelerator tables without a display: items put, read and
// changed; a popup item taking its submenu; menu and accelerator resources
// compiled by windres and loaded in both menu template forms; a damaged
// template refused; accelerators turning key presses into WM_COMMAND; a menu
// bar taking its height from the client area.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "KvResFile.h"
#include "KvTempDir.h"
#include "kernel32/Kernel32.h"
#include "user32/User32.h"
#include "user32/User32State.h"

namespace user32menutest {

namespace {

using namespace user32;

// The address of a function-local static serves as the module handle. Each call returns the same
// address, so what the fixture registers under it is found by later loads.
HMODULE TestModule() {
  static int anchor;
  return reinterpret_cast<HMODULE>(&anchor);
}

// Resources 100 and 200 hold similar menus in the plain MENU and the extended MENUEX form, and 300
// is the accelerator table. The constants are defined in the script itself, so it includes no
// header. Adding or removing a resource changes the count that SetUpTestSuite expects.
const char kScript[] = R"(
#define VK_F5 0x74
#define MFT_SEPARATOR 0x800
#define MFT_STRING 0
#define MFS_GRAYED 3
100 MENU
BEGIN
  POPUP "&File"
  BEGIN
    MENUITEM "&Open\tCtrl+O", 101
    MENUITEM SEPARATOR
    MENUITEM "&Save", 102, GRAYED
    MENUITEM "Check", 103, CHECKED
  END
  MENUITEM "Help", 104
END
200 MENUEX
BEGIN
  POPUP "Edit", 300
  BEGIN
    MENUITEM "Cut", 301
    MENUITEM "", 0, MFT_SEPARATOR
    MENUITEM "Paste", 302, MFT_STRING, MFS_GRAYED
  END
END
300 ACCELERATORS
BEGIN
  "O", 101, VIRTKEY, CONTROL
  VK_F5, 104, VIRTKEY
END
)";

// A copy of one menu item as Read found it. The submenu handle is only borrowed: it still belongs
// to the menu that was read.
struct Item {
  UINT type, state, id;
  HMENU sub;
  std::u16string text;
};

// Reads one item by position. On failure the type is 0xFFFFFFFF, which no expected item has, so a
// missing item shows up as a mismatch. Text is cut to 63 characters, as the buffer also holds the
// terminator.
Item Read(HMENU menu, int position) {
  char16_t text[64] = {};
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  // MIIM_TYPE asks for the type and the text together, so no separate MIIM_STRING is needed.
  info.fMask = MIIM_TYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU;
  info.dwTypeData = reinterpret_cast<LPWSTR>(text);
  info.cch = 64;
  if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info)) return Item{0xFFFFFFFFu, 0, 0, nullptr, u""};
  return Item{info.fType, info.fState, info.wID, info.hSubMenu, text};
}

// Compiles the script once for the whole suite. A failure is only remembered here, so tests that
// build their menus by hand still run without windres.
class User32Menu : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kvtest::ScopedTempDir dir("kvmenu");
    std::vector<uint8_t> res = kvtest::CompileResources(dir.Path(), "menu", kScript);
    // Three is the number of resources in kScript. Empty compiler output stops the test before
    // registration is tried.
    registered_ = !res.empty() && kvtest::RegisterResFile(TestModule(), res) == 3;
  }
  static bool registered_;
};
bool User32Menu::registered_ = false;

TEST_F(User32Menu, ItemsArePutReadChangedAndDeleted) {
  HMENU bar = CreateMenu(), sub = CreateMenu();
  ASSERT_NE(bar, nullptr);
  // The same structure is filled again for each insertion, so the mask set here holds for all
  // three items.
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_TYPE | MIIM_ID | MIIM_STATE;
  info.dwTypeData = const_cast<LPWSTR>(u"Second");
  info.wID = 2;
  ASSERT_TRUE(InsertMenuItemW(bar, 0, TRUE, &info));
  info.dwTypeData = const_cast<LPWSTR>(u"First");
  info.wID = 1;
  // Inserting at 0 pushes "Second" from position 0 to position 1.
  ASSERT_TRUE(InsertMenuItemW(bar, 0, TRUE, &info));
  info.dwTypeData = const_cast<LPWSTR>(u"Last");
  info.wID = 3;
  ASSERT_TRUE(InsertMenuItemW(bar, 99, TRUE, &info)) << "a position past the end appends";
  EXPECT_EQ(GetMenuItemCount(bar), 3);
  EXPECT_EQ(Read(bar, 0).text, u"First");
  EXPECT_EQ(Read(bar, 2).text, u"Last");

  // The text's length without a buffer; a short buffer takes what fits.
  MENUITEMINFOW ask{};
  ask.cbSize = sizeof ask;
  ask.fMask = MIIM_STRING;
  // With dwTypeData null, only the length comes back in cch: 6 for "Second", without the
  // terminator.
  ASSERT_TRUE(GetMenuItemInfoW(bar, 1, TRUE, &ask));
  EXPECT_EQ(ask.cch, 6u);
  char16_t small[4];
  ask.dwTypeData = reinterpret_cast<LPWSTR>(small);
  ask.cch = 4;
  // On input cch counts the whole buffer, so 4 leaves room for three letters and the terminator.
  // On output it holds the letters copied, which is 3.
  ASSERT_TRUE(GetMenuItemInfoW(bar, 1, TRUE, &ask));
  EXPECT_EQ(std::u16string(small), u"Sec");
  EXPECT_EQ(ask.cch, 3u);
  // By command id, and the narrow form.
  char narrow[16] = {};
  MENUITEMINFOA a{};
  a.cbSize = sizeof a;
  a.fMask = MIIM_STRING;
  a.dwTypeData = narrow;
  a.cch = 16;
  // FALSE makes the second argument a command id: 3 is "Last", which lies at position 2.
  ASSERT_TRUE(GetMenuItemInfoA(bar, 3, FALSE, &a));
  EXPECT_STREQ(narrow, "Last");
  EXPECT_FALSE(GetMenuItemInfoW(bar, 77, FALSE, &ask));

  // The middle item becomes a popup; deleting it takes the submenu along.
  MENUITEMINFOW popup{};
  popup.cbSize = sizeof popup;
  popup.fMask = MIIM_SUBMENU;
  popup.hSubMenu = sub;
  // Only MIIM_SUBMENU is set, so this call gives the item at position 1 its submenu. From here on
  // the submenu belongs to the bar.
  ASSERT_TRUE(SetMenuItemInfoW(bar, 1, TRUE, &popup));
  EXPECT_EQ(GetSubMenu(bar, 1), sub);
  // By command, 1 means the item whose id is 1. That is "First" at position 0, not the popup at
  // position 1. The return value is the state before the change, here 0 for enabled.
  EXPECT_EQ(EnableMenuItem(bar, 1, MF_BYCOMMAND | MF_GRAYED), 0);
  EXPECT_EQ(Read(bar, 0).state & MFS_GRAYED, MFS_GRAYED);
  // The previous state comes back again, now the grayed state set two lines earlier. An item that
  // does not exist gives -1 instead, which keeps it apart from 0.
  EXPECT_EQ(EnableMenuItem(bar, 0, MF_BYPOSITION | MF_ENABLED), static_cast<BOOL>(MFS_GRAYED));
  EXPECT_EQ(EnableMenuItem(bar, 9, MF_BYPOSITION), -1);
  ASSERT_TRUE(DeleteMenu(bar, 1, MF_BYPOSITION));
  EXPECT_FALSE(IsMenu(sub));
  EXPECT_EQ(GetMenuItemCount(bar), 2);
  ASSERT_TRUE(DestroyMenu(bar));
  EXPECT_EQ(GetMenuItemCount(bar), -1);
  // A handle that was already destroyed is refused, not destroyed again.
  EXPECT_FALSE(DestroyMenu(bar));
  info.fMask = 0x80000000u;
  EXPECT_FALSE(InsertMenuItemW(CreateMenu(), 0, TRUE, &info)) << "an unknown mask bit";
}

TEST_F(User32Menu, MenusOfBothTemplateFormsLoadFromResources) {
  if (kvtest::WindresPath() == nullptr) GTEST_SKIP() << "windres (binutils-mingw-w64) is not installed";
  // With windres present, a failed compilation or registration is an error and not a reason to
  // skip.
  ASSERT_TRUE(registered_);
  HMENU menu = LoadMenuW(TestModule(), MAKEINTRESOURCEW(100));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  Item file = Read(menu, 0);
  EXPECT_EQ(file.text, u"&File");
  ASSERT_NE(file.sub, nullptr);
  struct Expect {
    UINT type, state, id;
    const char16_t* text;
  };
  // The GRAYED and CHECKED keywords of the plain form must arrive as MFS_ state bits, and the
  // separator as its own type with id 0 and no text.
  const Expect fileItems[] = {{MFT_STRING, 0, 101, u"&Open\tCtrl+O"},
                              {MFT_SEPARATOR, 0, 0, u""},
                              {MFT_STRING, MFS_GRAYED, 102, u"&Save"},
                              {MFT_STRING, MFS_CHECKED, 103, u"Check"}};
  ASSERT_EQ(GetMenuItemCount(file.sub), 4);
  for (int i = 0; i < 4; ++i) {
    Item it = Read(file.sub, i);
    EXPECT_EQ(it.type, fileItems[i].type) << i;
    EXPECT_EQ(it.state, fileItems[i].state) << i;
    EXPECT_EQ(it.id, fileItems[i].id) << i;
    EXPECT_EQ(it.text, fileItems[i].text) << i;
  }
  Item help = Read(menu, 1);
  EXPECT_EQ(help.text, u"Help");
  EXPECT_EQ(help.id, 104u);
  EXPECT_EQ(help.sub, nullptr);
  // The string "#100" names the same resource as the integer 100.
  EXPECT_EQ(LoadMenuA(TestModule(), "#100") != nullptr, true);

  HMENU ex = LoadMenuW(TestModule(), MAKEINTRESOURCEW(200));
  ASSERT_NE(ex, nullptr);
  Item edit = Read(ex, 0);
  EXPECT_EQ(edit.text, u"Edit");
  // In the extended form a popup can carry an id of its own, which the plain form has no field
  // for.
  EXPECT_EQ(edit.id, 300u);
  ASSERT_NE(edit.sub, nullptr);
  ASSERT_EQ(GetMenuItemCount(edit.sub), 3);
  EXPECT_EQ(Read(edit.sub, 0).id, 301u);
  EXPECT_EQ(Read(edit.sub, 1).type, MFT_SEPARATOR);
  EXPECT_EQ(Read(edit.sub, 2).state, MFS_GRAYED);
  EXPECT_EQ(Read(edit.sub, 2).text, u"Paste");

  // kScript has no menu 999. The damaged-template test registers a broken one under that number,
  // so null is right whichever test runs first.
  EXPECT_EQ(LoadMenuW(TestModule(), MAKEINTRESOURCEW(999)), nullptr);
}

TEST_F(User32Menu, DamagedTemplatesAreRefused) {
  if (kvtest::WindresPath() == nullptr) GTEST_SKIP() << "windres (binutils-mingw-w64) is not installed";
  ASSERT_TRUE(registered_);
  // The vector is static so that the bytes outlive this test. When the outer vector grows, the
  // inner vectors are moved and their buffers stay where they are, so pointers already registered
  // remain valid.
  static std::vector<std::vector<uint8_t>> kept;  // resources keep pointing at their bytes
  for (int id : {100, 200}) {
    HRSRC found = kernel32::FindResourceW(TestModule(), MAKEINTRESOURCEW(id), RT_MENU);
    ASSERT_NE(found, nullptr);
    auto* bytes = static_cast<const uint8_t*>(kernel32::LockResource(kernel32::LoadResource(TestModule(), found)));
    DWORD size = kernel32::SizeofResource(TestModule(), found);
    // Each cut is shorter than the full size, so no complete template is tried. Steps of 3 end at
    // odd and even offsets, and so also in the middle of 16-bit fields.
    for (DWORD cut = 0; cut < size; cut += 3) {
      kept.emplace_back(bytes, bytes + cut);
      // Each cut gets a resource number of its own: menu 100 cut at 6 becomes 1106, and menu 200
      // cut at 6 becomes 1206.
      WORD name = static_cast<WORD>(1000 + id + cut);
      ASSERT_TRUE(kernel32::Resource_Register(TestModule(), RT_MENU, MAKEINTRESOURCEW(name), kept.back().data(), cut));
      EXPECT_EQ(LoadMenuW(TestModule(), MAKEINTRESOURCEW(name)), nullptr) << id << " cut at " << cut;
    }
  }
  // A template whose popups never end nests no deeper than the reader allows.
  std::vector<uint8_t> deep(4, 0);
  // Each six bytes are one popup: flags 0x0010, the letter x and a terminator. A popup's items
  // follow it directly, so each entry lies inside the one before, 5000 levels deep.
  for (int i = 0; i < 5000; ++i) deep.insert(deep.end(), {0x10, 0, 'x', 0, 0, 0});
  kept.push_back(deep);
  ASSERT_TRUE(kernel32::Resource_Register(TestModule(), RT_MENU, MAKEINTRESOURCEW(999), kept.back().data(),
                                          static_cast<DWORD>(deep.size())));
  EXPECT_EQ(LoadMenuW(TestModule(), MAKEINTRESOURCEW(999)), nullptr);
}

std::vector<WPARAM> g_commands;
// Records the wParam of each WM_COMMAND and still passes all messages on to the default procedure.
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) g_commands.push_back(wParam);
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(User32Menu, AcceleratorsFromAResourceTranslateKeyPresses) {
  if (kvtest::WindresPath() == nullptr) GTEST_SKIP() << "windres (binutils-mingw-w64) is not installed";
  ASSERT_TRUE(registered_);
  HACCEL table = LoadAcceleratorsW(TestModule(), MAKEINTRESOURCEW(300));
  ASSERT_NE(table, nullptr);
  ACCEL entries[4] = {};
  // There is room for four entries, but the result is the number copied, which is 2.
  ASSERT_EQ(CopyAcceleratorTableW(table, entries, 4), 2);
  EXPECT_EQ(entries[0].fVirt, FVIRTKEY | FCONTROL);
  EXPECT_EQ(entries[0].key, 'O');
  EXPECT_EQ(entries[0].cmd, 101);
  EXPECT_EQ(entries[1].fVirt, FVIRTKEY);
  EXPECT_EQ(entries[1].key, 0x74);
  EXPECT_EQ(entries[1].cmd, 104);

  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = RecordingProc;
  cls.lpszClassName = u"KvAccelTest";
  ASSERT_NE(RegisterClassExW(&cls), 0);
  HWND window = CreateWindowExW(0, u"KvAccelTest", u"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  g_commands.clear();
  // The message is built by hand and not queued. It carries no modifiers, so whether Ctrl is down
  // must come from the keyboard state that User32_OnKey changes.
  MSG key{window, WM_KEYDOWN, 'O', 0, 0, {}, 0};
  EXPECT_EQ(TranslateAcceleratorW(window, table, &key), 0) << "without Ctrl";
  User32_OnKey(window, 0xE0, true, false, false);  // left Ctrl held
  EXPECT_EQ(TranslateAcceleratorW(window, table, &key), 1);
  // Ctrl is still held, but only key presses are translated, not characters.
  MSG character{window, WM_CHAR, 'O', 0, 0, {}, 0};
  EXPECT_EQ(TranslateAcceleratorW(window, table, &character), 0);
  MSG f5{window, WM_KEYDOWN, 0x74, 0, 0, {}, 0};
  EXPECT_EQ(TranslateAcceleratorW(window, table, &f5), 0) << "F5 wants no Ctrl";
  User32_OnKey(window, 0xE0, false, false, false);
  EXPECT_EQ(TranslateAcceleratorW(window, table, &f5), 1);
  // Only the two accepted presses sent a command. They arrived without any pumping, so the command
  // is sent and not posted.
  ASSERT_EQ(g_commands.size(), 2u);
  // The high word 1 marks a command from an accelerator: 101 with 1 above it is 0x10065.
  EXPECT_EQ(g_commands[0], MAKEWPARAM(101, 1));
  EXPECT_EQ(g_commands[1], MAKEWPARAM(104, 1));

  ASSERT_TRUE(DestroyAcceleratorTable(table));
  EXPECT_EQ(TranslateAcceleratorW(window, table, &f5), 0);
  EXPECT_EQ(CopyAcceleratorTableW(table, nullptr, 0), 0);
  EXPECT_EQ(CreateAcceleratorTableW(entries, 0), nullptr);
  DestroyWindow(window);
  MSG drain;
  // Empties this thread's queue so that no message is left for a later test.
  while (PeekMessageW(&drain, nullptr, 0, 0, PM_REMOVE)) {
  }
  UnregisterClassW(u"KvAccelTest", nullptr);
}

TEST_F(User32Menu, AMenuBarTakesItsRowsFromTheClientArea) {
  WNDCLASSEXW cls{};
  cls.cbSize = sizeof cls;
  cls.lpfnWndProc = DefWindowProcW;
  cls.lpszClassName = u"KvMenuBarTest";
  ASSERT_NE(RegisterClassExW(&cls), 0);
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  HWND window = CreateWindowExW(0, u"KvMenuBarTest", u"", style, 10, 10, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  RECT before{}, after{}, windowBefore{}, windowAfter{};
  GetClientRect(window, &before);
  GetWindowRect(window, &windowBefore);
  HMENU menu = CreateMenu();
  // The menu has no items, yet it must take a bar's height.
  ASSERT_TRUE(SetMenu(window, menu));
  EXPECT_EQ(GetMenu(window), menu);
  GetClientRect(window, &after);
  GetWindowRect(window, &windowAfter);
  EXPECT_EQ(std::memcmp(&windowBefore, &windowAfter, sizeof(RECT)), 0) << "the window keeps its rectangle";
  RECT withMenu{0, 0, 100, 100}, without{0, 0, 100, 100};
  AdjustWindowRectEx(&withMenu, style, TRUE, 0);
  AdjustWindowRectEx(&without, style, FALSE, 0);
  // Both rectangles have the same frame, so it cancels out and only the height of the bar remains.
  EXPECT_EQ(before.bottom - after.bottom, (withMenu.bottom - withMenu.top) - (without.bottom - without.top));
  EXPECT_EQ(after.right, before.right);
  // Taking the menu off the window does not destroy it, so it can be attached again below.
  ASSERT_TRUE(SetMenu(window, nullptr));
  GetClientRect(window, &after);
  EXPECT_EQ(after.bottom, before.bottom);
  EXPECT_FALSE(SetMenu(window, reinterpret_cast<HMENU>(0x1234)));
  // Attached again so that destroying the window has a menu to take along.
  ASSERT_TRUE(SetMenu(window, menu));
  DestroyWindow(window);
  EXPECT_FALSE(IsMenu(menu)) << "a window's menu goes with it";
  UnregisterClassW(u"KvMenuBarTest", nullptr);
}

}  // namespace

}  // namespace user32menutest
