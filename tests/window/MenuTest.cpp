// The menu's item table, selections and key accelerators, built before
// start-up (the menu and its table survive until a window takes them), and
// the window state queries that read what the window procedure recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvWinAPI.h"
#include "KvWindow.h"
#include "KvWindowMenu.h"
#include "KvWindowState.h"

namespace {

// Builds menus through the by-name and by-id calls and checks both sides of the result: the
// records found by Menu_FindItem and the platform menu read back through WinApi. User actions are
// imitated by handing messages straight to WindowProcedure with a null window, so no message loop
// runs. All tests share the process-wide record W, and the menu fixture clears the menu, keys and
// callbacks after each test, which is why chosen ids start at 0 again. The window state tests have
// no fixture and prepare the fields or messages they read themselves.
WindowSystemStateRecord& W = WindowSystemState;

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureWinApiTable(); }
  // Everything cleared here lives in process-wide state, so a menu, key or callback left behind
  // would change the ids and calls seen by the next test.
  void TearDown() override {
    EnableAcceleratorKeys(0);
    ClearAcceleratorKeys();
    EnableMenu(0);
    W.menuCommandCallback = nullptr;
    W.menuSelectCallback = nullptr;
  }

  // The platform menu's text of an item (by position) as the user sees it.
  static std::u16string TextAt(HMENU menu, int position) {
    char16_t text[128] = {};
    MENUITEMINFOW info{};
    // The platform checks the structure's size, so it must be set before the call.
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE;
    info.dwTypeData = reinterpret_cast<LPWSTR>(text);
    // Counted in characters, not bytes, and matches the length of the array above.
    info.cch = 128;
    // TRUE makes the number a position rather than an id. The marker text keeps a missing item
    // apart from one whose text is empty.
    if (!WinApi.GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &info)) return u"<none>";
    return text;
  }
  // Reads type and state through the item's record, so it also depends on the recorded menu handle
  // and position being up to date. An unknown name leaves the flags at 0.
  static MENUITEMINFOW InfoOf(const char16_t* name) {
    MenuItemRecord* r = Menu_FindItem(name, -1);
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_TYPE | MIIM_STATE;
    if (r != nullptr) WinApi.GetMenuItemInfoW(r->menuHandle, static_cast<UINT>(r->position), TRUE, &info);
    return info;
  }
  // The upper half of wParam and lParam are 0, the form a WM_COMMAND has when it comes from a
  // menu.
  static void Choose(int id) { WindowProcedure(nullptr, WM_COMMAND, static_cast<WPARAM>(id), 0); }
};

// After B takes id 2 the next chosen id is 3: numbering goes on behind the taken id, and 1 stays
// unused. E asks for 5, so F receives 6.
TEST_F(MenuTest, ChosenIdsCountUpSkippingTakenOnes) {
  struct Step {
    const char* text;
    int id;        // -1: chosen
    int expected;  // the id the item gets
  };
  const Step steps[] = {{"A", -1, 0}, {"B", 2, 2}, {"C", -1, 3}, {"D", -1, 4}, {"E", 5, 5}, {"F", -1, 6}};
  for (const Step& s : steps) {
    // Each step depends on the ids given before it, so a failure has to end the test here.
    ASSERT_EQ(PutMenuItem(0, nullptr, KV_MENU_BAR_ID, 0, s.text, s.id), 0) << s.text;
    EXPECT_EQ(FindMenuItemId(s.text), s.expected) << s.text;
  }
  EXPECT_EQ(IsMenuEnabled(), 1) << "the first item switched the menu on";
  EXPECT_EQ(WinApi.GetMenuItemCount(W.menu), 6);
  EXPECT_EQ(FindMenuItemId("nothing"), -1);
}

// A null parent name stands for the menu bar. File begins as a plain item and gains a submenu only
// when Open is added under it.
TEST_F(MenuTest, AChildTurnsItsParentIntoAPopupThatKeepsItsId) {
  ASSERT_EQ(AppendMenuItemByName(nullptr, "File"), 0);
  EXPECT_EQ(WinApi.GetSubMenu(W.menu, 0), nullptr);
  ASSERT_EQ(AppendMenuItemByName("File", "Open"), 0);
  HMENU sub = WinApi.GetSubMenu(W.menu, 0);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(TextAt(sub, 0), u"Open");
  // Becoming a popup must not renumber the item, or callers holding the id would lose it.
  EXPECT_EQ(FindMenuItemId("File"), 0);
  EXPECT_EQ(FindMenuItemId("Open"), 1);
  // A parent that does not exist: the item goes to the bar.
  ASSERT_EQ(AppendMenuItemByName("Nowhere", "Help"), 0);
  EXPECT_EQ(TextAt(W.menu, 1), u"Help");
}

// Records carry positions, so each insertion or removal has to renumber the items behind it. Ids
// do not move: C keeps id 2 while its position goes from 2 to 3, then 4, and back to 3.
TEST_F(MenuTest, InsertionShiftsLaterRecordsAndRemovalRebuilds) {
  for (const char* name : {"A", "B", "C"}) ASSERT_EQ(AppendMenuItemByName(nullptr, name), 0);
  ASSERT_EQ(InsertMenuItemByName("B", "N"), 0);
  const std::u16string order[] = {u"A", u"N", u"B", u"C"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(TextAt(W.menu, i), order[i]);
  EXPECT_EQ(Menu_FindItem(u"B", -1)->position, 2);
  EXPECT_EQ(Menu_FindItem(u"C", -1)->position, 3);
  char16_t text[128];
  ASSERT_EQ(GetMenuItemTextW(2, text), 0) << "C by its id after the rebuild";
  EXPECT_EQ(std::u16string(text), u"C");
  // An insertion by id gives the new item an empty text.
  ASSERT_EQ(InsertMenuItemById(1, 40), 0);  // before B (id 1)
  EXPECT_EQ(TextAt(W.menu, 2), u"");
  // A null name makes the search go by id alone. The bar now reads A, N, the empty item, B, C.
  EXPECT_EQ(Menu_FindItem(nullptr, 40)->position, 2);

  ASSERT_EQ(RemoveMenuItemByName("N"), 0);
  EXPECT_EQ(Menu_FindItem(u"C", -1)->position, 3);
  // Removing a name or id that is not there fails with -1.
  EXPECT_EQ(RemoveMenuItemByName("N"), -1);
  EXPECT_EQ(RemoveMenuItemById(999), -1);
}

// Separators take up records too, so a full table of 128 refuses them as well, whether appended or
// inserted.
TEST_F(MenuTest, The129thItemAndThenASeparatorAreRefused) {
  for (int i = 0; i < 128; ++i) ASSERT_EQ(AppendMenuItemById(KV_MENU_BAR_ID, ("I" + std::to_string(i)).c_str(), -1), 0);
  EXPECT_EQ(W.menuItemCount, 128);
  EXPECT_EQ(AppendMenuItemById(KV_MENU_BAR_ID, "I128", -1), -1);
  EXPECT_EQ(AppendMenuSeparatorByName(nullptr), -1);
  EXPECT_EQ(InsertMenuSeparatorByName("I3"), -1);
  EXPECT_EQ(WinApi.GetMenuItemCount(W.menu), 128) << "nothing was added to the menu";
}

TEST_F(MenuTest, SelectionsAreRecordedOnceAndAtMost64) {
  // More items than the 64 selections that can be held, so that the limit reached below is that of
  // the selection list.
  for (int i = 0; i < 70; ++i) ASSERT_EQ(AppendMenuItemById(KV_MENU_BAR_ID, ("S" + std::to_string(i)).c_str(), -1), 0);
  // The same item chosen twice before anyone asks leaves a single entry.
  Choose(3);
  Choose(3);
  EXPECT_EQ(IsAnyMenuItemSelected(), 1);
  // Polling takes the entry out, so the second poll for the same item gives 0.
  EXPECT_EQ(PollMenuItemSelectedByName("S3"), 1);
  EXPECT_EQ(PollMenuItemSelectedByName("S3"), 0);
  EXPECT_EQ(PollMenuItemSelectedByName("unknown"), 0);
  EXPECT_EQ(IsAnyMenuItemSelected(), 0);
  // 65 different ids, 0 to 64, one more than fits.
  for (int i = 0; i < 65; ++i) Choose(i);
  EXPECT_EQ(W.menuSelectionCount, 64);
  EXPECT_EQ(PollMenuItemSelectedById(64), 0) << "the 65th was not recorded";
  EXPECT_EQ(PollMenuItemSelectedById(63), 1);
  EXPECT_EQ(PollMenuItemSelectedById(0), 1) << "oldest first, later entries moved down";
  // Entries 63 and 0 are gone by now, and id 1 has moved into the front slot.
  EXPECT_EQ(W.menuSelections[0], 1);
  ClearMenuSelections();
  EXPECT_EQ(IsAnyMenuItemSelected(), 0);
  EnableMenu(0);
  // -1 means that no menu is in use, as opposed to 0 for an item that was not chosen.
  EXPECT_EQ(PollMenuItemSelectedById(1), -1) << "no menu in use";
}

// The callbacks are plain function pointers without a context argument, so they record their calls
// in a shared list.
std::vector<std::pair<std::string, int>> g_calls;
void OnCommand(int id) { g_calls.emplace_back("command", id); }
void OnSelect(const char* text, int id) { g_calls.emplace_back(text, id); }

TEST_F(MenuTest, ACommandCallsTheCallbacksWithTheItemsText) {
  // The list outlives a test, so the count checked below needs it empty.
  g_calls.clear();
  ASSERT_EQ(AppendMenuItemByName(nullptr, "Quit"), 0);
  W.menuCommandCallback = OnCommand;
  SetMenuSelectCallback(OnSelect);
  Choose(0);
  ASSERT_EQ(g_calls.size(), 2u);
  // One command reaches both callbacks, the one that gets just the id before the one that also
  // gets the text.
  EXPECT_EQ(g_calls[0], (std::pair<std::string, int>("command", 0)));
  EXPECT_EQ(g_calls[1], (std::pair<std::string, int>("Quit", 0)));
}

// A search by name returns the first matching record, and its order can change. Appending puts a
// record at the end, while an insertion rebuilds the records by walking the menu with children
// right after their parent, so the same name can then yield another id.
TEST_F(MenuTest, TheFirstMatchIsTheFirstInDepthFirstOrderAfterARebuild) {
  ASSERT_EQ(AppendMenuItemByName(nullptr, "A"), 0);              // id 0
  ASSERT_EQ(AppendMenuItemById(KV_MENU_BAR_ID, "Dup", 20), 0);   // on the bar, after A
  ASSERT_EQ(AppendMenuItemById(0, "Dup", 10), 0);                // under A
  EXPECT_EQ(FindMenuItemId("Dup"), 20) << "records in the order of adding";
  ASSERT_EQ(InsertMenuItemByName(nullptr, "Z"), 0);              // appends to the bar and rebuilds
  EXPECT_EQ(FindMenuItemId("Dup"), 10) << "A, A/Dup, Dup, Z";
}

// Kind 0 clears the mark, 2 sets a radio mark, and 1 or another non-zero value such as 7 sets a
// check mark.
TEST_F(MenuTest, CheckMarksAndRadioMarks) {
  ASSERT_EQ(AppendMenuItemByName(nullptr, "M"), 0);
  struct Case {
    int kind;
    bool checked, radio;
  };
  // The order of the rows matters: going from 2 to 1 shows that the radio flag is removed and does
  // not linger from the earlier mark.
  for (Case c : {Case{1, true, false}, Case{2, true, true}, Case{0, false, false}, Case{2, true, true},
                 Case{1, true, false}, Case{7, true, false}}) {
    ASSERT_EQ(SetMenuItemCheckMarkByName("M", c.kind), 0);
    MENUITEMINFOW info = InfoOf(u"M");
    EXPECT_EQ((info.fState & MFS_CHECKED) != 0, c.checked) << c.kind;
    EXPECT_EQ((info.fType & MFT_RADIOCHECK) != 0, c.radio) << c.kind;
  }
  EXPECT_EQ(SetMenuItemCheckMarkByName("none", 1), -1);
  ASSERT_EQ(SetMenuItemEnabledByName("M", 0), 0);
  EXPECT_EQ(InfoOf(u"M").fState & MFS_GRAYED, MFS_GRAYED);
  ASSERT_EQ(SetMenuItemEnabledByName("M", 1), 0);
  EXPECT_EQ(InfoOf(u"M").fState & MFS_GRAYED, 0u);
}

// Keys are stored with the menu item's id as their command, so a key needs both a menu and an
// existing item. The table is rebuilt with every key that is added.
TEST_F(MenuTest, AcceleratorsAreAddedRebuiltAndDestroyed) {
  EXPECT_EQ(AddAcceleratorKeyById(0, 0x18, 1, 0, 0), -1) << "no menu";
  ASSERT_EQ(AppendMenuItemByName(nullptr, "Open"), 0);
  ASSERT_EQ(AppendMenuItemByName(nullptr, "Save"), 0);
  EXPECT_EQ(AddAcceleratorKeyByName("Nothing", 0x18, 1, 0, 0), -1);
  ASSERT_EQ(AddAcceleratorKeyByName("Open", 0x18, 1, 0, 0), 0);  // Ctrl+O (key code of O)
  ASSERT_EQ(AddAcceleratorKeyById(1, 0x1F, 1, 1, 1), 0);          // Ctrl+Alt+Shift+S
  ASSERT_EQ(AddAcceleratorKeyById(1, 0, 0, 0, 0), 0);             // a key code without a virtual key
  ASSERT_NE(W.acceleratorTable, nullptr);
  ACCEL entries[8] = {};
  // A null destination with count 0 asks only for the number of entries.
  ASSERT_EQ(WinApi.CopyAcceleratorTableW(W.acceleratorTable, nullptr, 0), 3);
  ASSERT_EQ(WinApi.CopyAcceleratorTableW(W.acceleratorTable, entries, 8), 3);
  // Pressing keys is described by flags: FVIRTKEY and FNOINVERT are in each entry, and the three
  // arguments after the key code add control, alt and shift. A key code with no virtual key still
  // makes an entry, with 65535 as its key.
  const ACCEL expected[] = {{FVIRTKEY | FNOINVERT | FCONTROL, 'O', 0},
                            {FVIRTKEY | FNOINVERT | FCONTROL | FALT | FSHIFT, 'S', 1},
                            {FVIRTKEY | FNOINVERT, 65535, 1}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].fVirt, expected[i].fVirt) << i;
    EXPECT_EQ(entries[i].key, expected[i].key) << i;
    EXPECT_EQ(entries[i].cmd, expected[i].cmd) << i;
  }
  EnableAcceleratorKeys(0);
  EXPECT_EQ(W.acceleratorTable, nullptr);
  // Switching the keys off also dropped the three earlier ones, so this addition starts from
  // nothing.
  ASSERT_EQ(AddAcceleratorKeyByName("Save", 0x1F, 0, 0, 1), 0);
  EXPECT_EQ(WinApi.CopyAcceleratorTableW(W.acceleratorTable, nullptr, 0), 1) << "a new table of one entry";
}

// The existing menu is given up even though its replacement cannot be loaded; the failure does not
// bring Old back.
TEST_F(MenuTest, AResourceThatCannotBeLoadedLeavesNoMenuInUse) {
  ASSERT_EQ(AppendMenuItemByName(nullptr, "Old"), 0);
  EXPECT_EQ(AttachWindowMenu(4321, nullptr), -1);
  EXPECT_EQ(IsMenuEnabled(), 0);
  EXPECT_EQ(W.menu, nullptr);
  EXPECT_EQ(LoadMenuFromResource(4321), -1);
}

// ---------------------------------------------------------------- window state queries

TEST(WindowStateTest, FlagsAreReportedAndClearedAsAsked) {
  EnsureWinApiTable();
  // The record is shared by the whole process, so an earlier paint must not count here.
  W.paintSeen = 0;
  WindowProcedure(nullptr, WM_PAINT, 0, 0);
  EXPECT_EQ(TakePaintSeen(), 1);
  EXPECT_EQ(TakePaintSeen(), 0);

  W.waitingInactive = 1;
  // An argument of 0 reads the flag and leaves it, 1 reads and clears it. That is why the second
  // call still sees 1 and the third sees 0.
  EXPECT_EQ(TakeInactiveWait(0), 1);
  EXPECT_EQ(TakeInactiveWait(1), 1);
  EXPECT_EQ(TakeInactiveWait(0), 0);

  // Bit 29 of lParam says that Alt was held when the key was pressed.
  WindowProcedure(nullptr, WM_SYSCHAR, u'a', 0x20000000);  // Alt+A
  EXPECT_EQ(TakeSystemCharW(1), u'a');
  EXPECT_EQ(TakeSystemCharW(1), 0);
  WindowProcedure(nullptr, WM_SYSCHAR, u'a', 0x20000000);
  EXPECT_EQ(TakeSystemChar(0), 'a');
  EXPECT_EQ(TakeSystemChar(1), 'a');
  EXPECT_EQ(TakeSystemChar(1), 0);
}

// Reads figures that do not need a window. Outputs start from impossible values, so one that is
// never stored fails its check.
TEST(WindowStateTest, MachineFiguresFrameBoundsAndDpi) {
  EnsureWinApiTable();
  double figureA = -1, figureB = -1, total = -1;
  char os[1024], api[1024], cpu[1024], driver[1024], device[1024];
  int mhz = -1;
  EXPECT_EQ(GetMachineInfo(os, api, cpu, &mhz, nullptr, &total, driver, device, &figureA, &figureB), 0);
  EXPECT_EQ(figureA, 0.0);
  EXPECT_EQ(figureB, 0.0);
  // Each output is optional, and leaving out all of them still succeeds.
  EXPECT_EQ(GetMachineInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

  // No window to ask the composition about: the last recorded rectangle.
  HWND saved = W.mainWindow;
  W.mainWindow = nullptr;
  W.windowRect = RECT{11, 22, 333, 444};
  RECT bounds{};
  EXPECT_EQ(GetWindowFrameBounds(&bounds), 0);
  EXPECT_EQ(bounds.left, 11);
  EXPECT_EQ(bounds.bottom, 444);
  // W outlives the test, so the window handle has to be put back.
  W.mainWindow = saved;

  // The two pairs start from different values; if neither call stored anything, the comparison
  // would fail.
  int x = -1, y = -1, x0 = -2, y0 = -2;
  ASSERT_EQ(GetDisplayDpi(&x0, &y0, 0), 0);
  ASSERT_EQ(GetDisplayDpi(&x, &y, -1), 0) << "no monitor chosen: the default one";
  EXPECT_EQ(x, x0);
  EXPECT_EQ(y, y0);
  int untouched = 7;
  EXPECT_EQ(GetDisplayDpi(&untouched, nullptr, 1000), -1);
  // A monitor number that does not exist must leave the caller's variable alone.
  EXPECT_EQ(untouched, 7);
}

}  // namespace
