// Keyboard input: the key table behind GetKeyboardState and the key messages
// (virtual keys, scan codes, DirectInput key codes), and the DirectInput
// keyboard: immediate state, buffered data, acquisition and cooperative
// levels. Runs on SDL's dummy video driver with key events pushed into SDL.
#include "InputTestSupport.h"
#include "user32/User32TestHooks.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace inputtest;

// The program's own table from virtual key to key code (the first row of a
// virtual key wins, so Enter reads as the main Enter through Win32 state).
const std::pair<int, int> kProgramTable[] = {
    {65, 30},  {66, 48},  {67, 46},  {68, 32},  {69, 18},  {70, 33},  {71, 34},  {72, 35},  {73, 23},  {74, 36},
    {75, 37},  {76, 38},  {77, 50},  {78, 49},  {79, 24},  {80, 25},  {81, 16},  {82, 19},  {83, 31},  {84, 20},
    {85, 22},  {86, 47},  {87, 17},  {88, 45},  {89, 21},  {90, 44},  {48, 11},  {49, 2},   {50, 3},   {51, 4},
    {52, 5},   {53, 6},   {54, 7},   {55, 8},   {56, 9},   {57, 10},  {37, 203}, {38, 200}, {39, 205}, {40, 208},
    {187, 39}, {186, 146}, {219, 26}, {221, 27}, {192, 145}, {226, 43}, {188, 51}, {222, 144}, {223, 41}, {189, 12},
    {220, 125}, {190, 52}, {191, 53}, {46, 211}, {27, 1},   {32, 57},  {8, 14},   {9, 15},   {13, 28},  {144, 69},
    {96, 82},  {97, 79},  {98, 80},  {99, 81},  {100, 75}, {101, 76}, {102, 77}, {103, 71}, {104, 72}, {105, 73},
    {106, 55}, {107, 78}, {109, 74}, {110, 83}, {111, 181}, {13, 156}, {160, 42}, {161, 54}, {162, 29}, {163, 157},
    {33, 201}, {34, 209}, {35, 207}, {36, 199}, {45, 210}, {164, 56}, {165, 184}, {145, 70}, {93, 221}, {20, 58},
    {44, 183}, {19, 197}, {91, 219}, {92, 220}, {244, 148}, {28, 121}, {29, 123}, {242, 112}, {112, 59}, {113, 60},
    {114, 61}, {115, 62}, {116, 63}, {117, 64}, {118, 65}, {119, 66}, {120, 67}, {121, 68}, {122, 87}, {123, 88},
};

// Keys follow the layout forced for the test, back to the display's at the end.
struct ForcedLayout {
  explicit ForcedLayout(int japanese) { user32::User32_ForceKeyboardLayout(japanese); }
  ~ForcedLayout() { user32::User32_ForceKeyboardLayout(-1); }
};

int ProgramCodeOf(int virtualKey) {
  for (const auto& row : kProgramTable) {
    if (row.first == virtualKey) return row.second;
  }
  return -1;
}

TEST(InputKeyTable, EveryKeyGivesTheSameCodeThroughWin32StateAndDirectInput) {
  ForcedLayout japanese(1);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(user32::GetKeyboardLayout(0)), 0x04110411u);
  bool produced[256] = {};
  int keys = 0;
  for (int usage = 0; usage < 256; ++usage) {
    BYTE vk = 0, scan = 0, code = 0;
    bool extended = false;
    if (!user32::User32_KeyOfUsage(usage, &vk, &scan, &extended, &code)) continue;
    ++keys;
    produced[code] = true;
    EXPECT_NE(scan, 0) << "usage " << usage;
    if (usage == SDL_SCANCODE_KP_ENTER) {
      EXPECT_EQ(vk, VK_RETURN);
      EXPECT_EQ(code, 156) << "DirectInput tells the numeric-pad Enter apart";
      EXPECT_TRUE(extended);
      continue;
    }
    EXPECT_EQ(ProgramCodeOf(vk), code) << "usage " << usage << " virtual key " << int(vk);
  }
  EXPECT_GE(keys, 105);
  for (const auto& row : kProgramTable) {
    if (row.first == 223) continue;  // VK_OEM_8 has no key on the Japanese layout
    EXPECT_TRUE(produced[row.second]) << "no key gives code " << row.second;
  }
}

// The keys whose codes differ between the layouts, as Windows gives them:
// virtual keys and DIK_ codes of the Japanese 106/109-key layout and of the
// US 101/102-key layout. The scan code is the key's place: the same in both.
TEST(InputKeyTable, PunctuationKeysFollowTheLayout) {
  struct Row {
    int Usage;
    BYTE Scan;
    BYTE JapaneseKey, JapaneseCode;
    BYTE UsKey, UsCode;
  };
  const Row rows[] = {
      {0x2E, 0x0D, VK_OEM_7, 0x90, VK_OEM_PLUS, 0x0D},   // ^ (DIK_CIRCUMFLEX) / = (DIK_EQUALS)
      {0x2F, 0x1A, VK_OEM_3, 0x91, VK_OEM_4, 0x1A},      // @ (DIK_AT) / [ (DIK_LBRACKET)
      {0x30, 0x1B, VK_OEM_4, 0x1A, VK_OEM_6, 0x1B},      // [ (DIK_LBRACKET) / ] (DIK_RBRACKET)
      {0x31, 0x2B, VK_OEM_6, 0x1B, VK_OEM_5, 0x2B},      // ] (DIK_RBRACKET) / \ (DIK_BACKSLASH)
      {0x33, 0x27, VK_OEM_PLUS, 0x27, VK_OEM_1, 0x27},   // ; (DIK_SEMICOLON) both
      {0x34, 0x28, VK_OEM_1, 0x92, VK_OEM_7, 0x28},      // : (DIK_COLON) / ' (DIK_APOSTROPHE)
      {0x35, 0x29, VK_OEM_ENLW, 0x94, VK_OEM_3, 0x29},   // kanji (DIK_KANJI) / ` (DIK_GRAVE)
      {0x64, 0x56, VK_OEM_102, 0x2B, VK_OEM_102, 0x56},  // as the ro key (DIK_BACKSLASH) / the 102nd key (DIK_OEM_102)
      {0x2D, 0x0C, VK_OEM_MINUS, 0x0C, VK_OEM_MINUS, 0x0C},
      {0x36, 0x33, VK_OEM_COMMA, 0x33, VK_OEM_COMMA, 0x33},
  };
  for (int japanese : {1, 0}) {
    ForcedLayout layout(japanese);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(user32::GetKeyboardLayout(0)), japanese ? 0x04110411u : 0x04090409u);
    for (const Row& r : rows) {
      BYTE vk = 0, scan = 0, code = 0;
      bool extended = true;
      ASSERT_TRUE(user32::User32_KeyOfUsage(r.Usage, &vk, &scan, &extended, &code)) << r.Usage;
      EXPECT_EQ(vk, japanese ? r.JapaneseKey : r.UsKey) << "layout " << japanese << " usage " << r.Usage;
      EXPECT_EQ(code, japanese ? r.JapaneseCode : r.UsCode) << "layout " << japanese << " usage " << r.Usage;
      EXPECT_EQ(scan, r.Scan) << "usage " << r.Usage;
      EXPECT_FALSE(extended);
    }
    // The DirectInput keyboard lists the codes of the layout's keys.
    BYTE codes[256];
    int count = user32::User32_DirectInputKeyCodes(codes);
    auto listed = [&](int code) { return std::find(codes, codes + count, code) != codes + count; };
    EXPECT_EQ(listed(0x90), japanese == 1) << "DIK_CIRCUMFLEX";
    EXPECT_EQ(listed(0x28), japanese == 0) << "DIK_APOSTROPHE";
    EXPECT_TRUE(listed(0x9C)) << "DIK_NUMPADENTER";
  }
}

class InputKeyboardTest : public InputWindowTest {};

TEST_F(InputKeyboardTest, KeyMessagesCarryScanCodesAndKeyStateFollows) {
  struct Case {
    int Japanese;
    SDL_Scancode Key;
    UINT Message;
    WPARAM VirtualKey;
    int Scan;
    bool Extended;
  };
  const Case cases[] = {
      {1, SDL_SCANCODE_A, WM_KEYDOWN, 'A', 0x1E, false},
      {1, SDL_SCANCODE_APOSTROPHE, WM_KEYDOWN, VK_OEM_1, 0x28, false},  // ':' on the Japanese layout
      {0, SDL_SCANCODE_APOSTROPHE, WM_KEYDOWN, VK_OEM_7, 0x28, false},  // ''' on the US layout
      {0, SDL_SCANCODE_LEFTBRACKET, WM_KEYDOWN, VK_OEM_4, 0x1A, false},
      {1, SDL_SCANCODE_KP_ENTER, WM_KEYDOWN, VK_RETURN, 0x1C, true},
      {1, SDL_SCANCODE_RCTRL, WM_KEYDOWN, VK_CONTROL, 0x1D, true},
      {1, SDL_SCANCODE_UP, WM_KEYDOWN, VK_UP, 0x48, true},
      {1, SDL_SCANCODE_F10, WM_SYSKEYDOWN, VK_F10, 0x44, false},
      {1, SDL_SCANCODE_INTERNATIONAL3, WM_KEYDOWN, VK_OEM_5, 0x7D, false},  // ￥
  };
  for (const Case& c : cases) {
    ForcedLayout layout(c.Japanese);
    Messages().clear();
    PushKey(c.Key, true);
    Drain();
    BYTE keys[256];
    ASSERT_TRUE(user32::GetKeyboardState(keys));
    std::vector<Seen> downs = Of(WM_KEYDOWN, WM_SYSKEYDOWN);
    ASSERT_FALSE(downs.empty()) << c.Key;
    EXPECT_EQ(downs[0].Message, c.Message) << c.Key;
    EXPECT_EQ(downs[0].WParam, c.VirtualKey) << c.Key;
    EXPECT_EQ((downs[0].LParam >> 16) & 0xFF, c.Scan) << c.Key;
    EXPECT_EQ(((downs[0].LParam >> 24) & 1) != 0, c.Extended) << c.Key;
    EXPECT_EQ(keys[c.VirtualKey] & 0x80, 0x80) << c.Key;
    PushKey(c.Key, false);
    Drain();
    ASSERT_TRUE(user32::GetKeyboardState(keys));
    EXPECT_EQ(keys[c.VirtualKey] & 0x80, 0) << c.Key;
  }
  // The right-hand keys set their own virtual key beside the side-less one.
  PushKey(SDL_SCANCODE_RSHIFT, true);
  Drain();
  BYTE keys[256];
  ASSERT_TRUE(user32::GetKeyboardState(keys));
  EXPECT_EQ(keys[VK_RSHIFT] & 0x80, 0x80);
  EXPECT_EQ(keys[VK_SHIFT] & 0x80, 0x80);
  EXPECT_EQ(keys[VK_LSHIFT] & 0x80, 0);
  PushKey(SDL_SCANCODE_RSHIFT, false);
  Drain();
}

// Every key of a chord goes down and up before the program takes its
// messages (a busy frame, or a quick chord): TranslateMessage makes the
// character from the modifiers held when the key went down, not from the
// key table as it stands once the chord is over. The characters are the
// ones Windows' TranslateMessage gives for these keys on a US keyboard.
TEST_F(InputKeyboardTest, TranslateMessageUsesTheModifiersHeldAtTheKey) {
  struct Step {
    SDL_Scancode Key;
    bool Down;
  };
  struct Case {
    const char* Name;
    std::vector<Step> Steps;
    UINT Message;  // the one character message expected, 0 for none
    WPARAM Char;
  };
  const SDL_Scancode ctrl = SDL_SCANCODE_LCTRL, shift = SDL_SCANCODE_LSHIFT, alt = SDL_SCANCODE_LALT;
  const Case cases[] = {
      {"Ctrl+V", {{ctrl, true}, {SDL_SCANCODE_V, true}, {SDL_SCANCODE_V, false}, {ctrl, false}}, WM_CHAR, 0x16},
      {"Ctrl+C", {{ctrl, true}, {SDL_SCANCODE_C, true}, {SDL_SCANCODE_C, false}, {ctrl, false}}, WM_CHAR, 0x03},
      {"right Ctrl+X",
       {{SDL_SCANCODE_RCTRL, true}, {SDL_SCANCODE_X, true}, {SDL_SCANCODE_X, false}, {SDL_SCANCODE_RCTRL, false}},
       WM_CHAR, 0x18},
      {"Ctrl+Enter",
       {{ctrl, true}, {SDL_SCANCODE_RETURN, true}, {SDL_SCANCODE_RETURN, false}, {ctrl, false}}, WM_CHAR, 0x0A},
      {"Ctrl+Backspace",
       {{ctrl, true}, {SDL_SCANCODE_BACKSPACE, true}, {SDL_SCANCODE_BACKSPACE, false}, {ctrl, false}}, WM_CHAR, 0x7F},
      {"Ctrl+[",
       {{ctrl, true}, {SDL_SCANCODE_LEFTBRACKET, true}, {SDL_SCANCODE_LEFTBRACKET, false}, {ctrl, false}}, WM_CHAR,
       0x1B},
      {"Ctrl released before the key", {{ctrl, true}, {ctrl, false}, {SDL_SCANCODE_V, true}, {SDL_SCANCODE_V, false}},
       0, 0},
      {"Ctrl pressed after the key, still held",
       {{SDL_SCANCODE_V, true}, {SDL_SCANCODE_V, false}, {ctrl, true}}, 0, 0},
      {"Enter, Ctrl pressed after it",
       {{SDL_SCANCODE_RETURN, true}, {SDL_SCANCODE_RETURN, false}, {ctrl, true}}, WM_CHAR, 0x0D},
      {"Ctrl+Alt+V", {{ctrl, true}, {alt, true}, {SDL_SCANCODE_V, true}, {SDL_SCANCODE_V, false}, {alt, false},
                      {ctrl, false}}, 0, 0},
      {"Alt+Shift+A", {{alt, true}, {shift, true}, {SDL_SCANCODE_A, true}, {SDL_SCANCODE_A, false}, {shift, false},
                       {alt, false}}, WM_SYSCHAR, 'A'},
      {"Alt+A, Shift pressed after it",
       {{alt, true}, {SDL_SCANCODE_A, true}, {SDL_SCANCODE_A, false}, {shift, true}, {shift, false}, {alt, false}},
       WM_SYSCHAR, 'a'},
      {"Alt+Shift+1", {{alt, true}, {shift, true}, {SDL_SCANCODE_1, true}, {SDL_SCANCODE_1, false}, {shift, false},
                       {alt, false}}, 0, 0},
  };
  ForcedLayout layout(0);
  for (const Case& c : cases) {
    Messages().clear();
    for (const Step& step : c.Steps) PushKey(step.Key, step.Down);
    Drain();
    std::vector<Seen> chars;
    for (const Seen& s : Messages()) {
      if (s.Message == WM_CHAR || s.Message == WM_SYSCHAR || s.Message == WM_DEADCHAR || s.Message == WM_SYSDEADCHAR) {
        chars.push_back(s);
      }
    }
    EXPECT_EQ(chars.size(), c.Message == 0 ? 0u : 1u) << c.Name;
    if (c.Message != 0 && chars.size() == 1) {
      EXPECT_EQ(chars[0].Message, c.Message) << c.Name;
      EXPECT_EQ(chars[0].WParam, c.Char) << c.Name;
    }
    // Keys still held are let go before the next case.
    for (SDL_Scancode key : {ctrl, shift, alt}) PushKey(key, false);
    Drain();
  }
}

// GetKeyState answers as of the key and button messages the thread has
// taken, while GetAsyncKeyState already has the whole chord let go.
TEST_F(InputKeyboardTest, GetKeyStateFollowsTheMessagesTaken) {
  struct Expect {
    UINT Message;
    WPARAM WParam;
    std::vector<std::pair<int, SHORT>> States;  // virtual key, GetKeyState once the message is taken
  };
  const SHORT held = static_cast<SHORT>(0x8000), up = 0;
  const SHORT capsBefore = user32::GetKeyState(VK_CAPITAL);  // other tests of the process may have left it on
  ASSERT_EQ(capsBefore & ~1, 0);
  const SHORT toggled = static_cast<SHORT>(capsBefore ^ 1);
  PushKey(SDL_SCANCODE_RCTRL, true);
  PushKey(SDL_SCANCODE_V, true);
  PushKey(SDL_SCANCODE_V, false);
  PushKey(SDL_SCANCODE_RCTRL, false);
  PushKey(SDL_SCANCODE_CAPSLOCK, true);
  PushKey(SDL_SCANCODE_CAPSLOCK, false);
  PushButton(SDL_BUTTON_LEFT, true);
  PushButton(SDL_BUTTON_LEFT, false);
  const Expect expected[] = {
      {WM_KEYDOWN, VK_CONTROL, {{VK_CONTROL, held}, {VK_RCONTROL, held}, {VK_LCONTROL, up}, {'V', up}}},
      {WM_KEYDOWN, 'V', {{VK_CONTROL, held}, {'V', held}}},
      {WM_KEYUP, 'V', {{VK_CONTROL, held}, {'V', up}}},
      {WM_KEYUP, VK_CONTROL, {{VK_CONTROL, up}, {VK_RCONTROL, up}}},
      {WM_KEYDOWN, VK_CAPITAL, {{VK_CAPITAL, static_cast<SHORT>(held | toggled)}}},
      {WM_KEYUP, VK_CAPITAL, {{VK_CAPITAL, toggled}}},  // 1 when it went on, 0 when off
      {WM_LBUTTONDOWN, MK_LBUTTON, {{VK_LBUTTON, held}}},
      {WM_LBUTTONUP, 0, {{VK_LBUTTON, up}}},
  };
  size_t next = 0;
  MSG m;
  while (user32::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (next < std::size(expected) && m.message == expected[next].Message && m.wParam == expected[next].WParam) {
      for (const auto& [key, state] : expected[next].States) {
        EXPECT_EQ(user32::GetKeyState(key), state) << "message " << next << ", key " << key;
      }
      ++next;
    }
    user32::DispatchMessageW(&m);
  }
  EXPECT_EQ(next, std::size(expected)) << "messages seen in order";
  EXPECT_EQ(user32::GetAsyncKeyState(VK_CONTROL), 0);
  EXPECT_EQ(user32::GetKeyState(-1), 0);
  EXPECT_EQ(user32::GetKeyState(256), 0);

  // The key table is the taking thread's own: another thread has taken no key message.
  PushKey(SDL_SCANCODE_LSHIFT, true);
  Drain();
  EXPECT_EQ(user32::GetKeyState(VK_SHIFT), held);
  SHORT elsewhere = -1;
  std::thread([&elsewhere] { elsewhere = user32::GetKeyState(VK_SHIFT); }).join();
  EXPECT_EQ(elsewhere, 0);
  PushKey(SDL_SCANCODE_LSHIFT, false);
  Drain();

  // A key message the program posts itself moves no key; Caps Lock goes off again.
  ASSERT_TRUE(user32::PostMessageW(window_, WM_KEYDOWN, 'Q', 0));
  Drain();
  EXPECT_EQ(user32::GetKeyState('Q'), 0);
  PushKey(SDL_SCANCODE_CAPSLOCK, true);
  PushKey(SDL_SCANCODE_CAPSLOCK, false);
  Drain();
  EXPECT_EQ(user32::GetKeyState(VK_CAPITAL), capsBefore);
}

class DirectInputKeyboardTest : public InputWindowTest {
 protected:
  void SetUp() override {
    InputWindowTest::SetUp();
    di_ = CreateDirectInput();
    ASSERT_NE(di_, nullptr);
    ASSERT_EQ(di_->CreateDevice(GUID_SysKeyboard, &keyboard_, nullptr), DI_OK);
    ASSERT_EQ(keyboard_->SetDataFormat(&KeyboardFormat().Format), DI_OK);
  }
  void TearDown() override {
    if (keyboard_ != nullptr) keyboard_->Release();
    if (di_ != nullptr) di_->Release();
    InputWindowTest::TearDown();
  }
  IDirectInput8W* di_ = nullptr;
  IDirectInputDevice8W* keyboard_ = nullptr;
};

TEST_F(DirectInputKeyboardTest, StateAndBufferedDataFollowInjectedKeys) {
  DIPROPDWORD size = DwordProperty(DIPH_DEVICE, 0, 4);
  ASSERT_EQ(keyboard_->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
  ASSERT_EQ(keyboard_->SetCooperativeLevel(window_, DISCL_FOREGROUND | DISCL_EXCLUSIVE), DI_OK);
  HANDLE event = kernel32::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(keyboard_->SetEventNotification(event), DI_OK);
  BYTE state[256];
  EXPECT_EQ(keyboard_->GetDeviceState(sizeof state, state), DIERR_NOTACQUIRED);
  ASSERT_EQ(keyboard_->Acquire(), DI_OK);
  EXPECT_EQ(keyboard_->Acquire(), DI_NOEFFECT);

  PushKey(SDL_SCANCODE_Z, true);
  PushKey(SDL_SCANCODE_Z, true, true);  // an auto-repeat is no new DirectInput data
  PushKey(SDL_SCANCODE_KP_ENTER, true);
  Drain();
  EXPECT_EQ(kernel32::WaitForSingleObject(event, 0), WAIT_OBJECT_0) << "new data signals the event";
  ASSERT_EQ(keyboard_->GetDeviceState(sizeof state, state), DI_OK);
  EXPECT_EQ(state[44], 0x80);   // Z
  EXPECT_EQ(state[156], 0x80);  // numeric-pad Enter
  EXPECT_EQ(state[28], 0);      // the main Enter is another key
  EXPECT_EQ(state[45], 0);
  EXPECT_EQ(keyboard_->GetDeviceState(255, state), DIERR_INVALIDPARAM);

  PushKey(SDL_SCANCODE_Z, false);
  PushKey(SDL_SCANCODE_KP_ENTER, false);
  PushKey(SDL_SCANCODE_X, true);  // the fifth press overflows a buffer of four
  Drain();
  DIDEVICEOBJECTDATA data[8] = {};
  DWORD count = 8;
  EXPECT_EQ(keyboard_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), data, &count, DIGDD_PEEK), DI_BUFFEROVERFLOW);
  ASSERT_EQ(count, 4u);
  const DWORD offsets[4] = {44, 156, 44, 156};
  const DWORD values[4] = {0x80, 0x80, 0, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(data[i].dwOfs, offsets[i]) << i;
    EXPECT_EQ(data[i].dwData, values[i]) << i;
    if (i > 0) {
      EXPECT_GT(data[i].dwSequence, data[i - 1].dwSequence) << i;
    }
  }
  DIDEVICEOBJECTDATA_DX3 old[2];
  count = 2;
  EXPECT_EQ(keyboard_->GetDeviceData(sizeof old[0], reinterpret_cast<DIDEVICEOBJECTDATA*>(old), &count, 0),
            DI_BUFFEROVERFLOW);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(old[1].dwOfs, 156u);
  count = INFINITE;
  EXPECT_EQ(keyboard_->GetDeviceData(sizeof(DIDEVICEOBJECTDATA), nullptr, &count, 0), DI_OK);
  EXPECT_EQ(count, 2u) << "a null buffer with INFINITE flushes";
  count = 1;
  EXPECT_EQ(keyboard_->GetDeviceData(20, data, &count, 0), DIERR_INVALIDPARAM);

  EXPECT_EQ(keyboard_->SetEventNotification(nullptr), DIERR_ACQUIRED);
  EXPECT_EQ(keyboard_->Unacquire(), DI_OK);
  EXPECT_EQ(keyboard_->SetEventNotification(nullptr), DI_OK);
  kernel32::CloseHandle(event);
  PushKey(SDL_SCANCODE_X, false);
  Drain();
}

TEST_F(DirectInputKeyboardTest, ForegroundAccessEndsWithActivation) {
  ASSERT_EQ(keyboard_->SetCooperativeLevel(window_, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE), DI_OK);
  ASSERT_EQ(keyboard_->Acquire(), DI_OK);
  EXPECT_EQ(keyboard_->SetCooperativeLevel(window_, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE), DIERR_ACQUIRED);
  user32::ShowWindow(window_, SW_MINIMIZE);  // deactivates the application
  BYTE state[256];
  EXPECT_EQ(keyboard_->GetDeviceState(sizeof state, state), DIERR_INPUTLOST);
  EXPECT_EQ(keyboard_->GetDeviceState(sizeof state, state), DIERR_NOTACQUIRED);
  EXPECT_EQ(keyboard_->Acquire(), DIERR_OTHERAPPHASPRIO);
  ASSERT_EQ(keyboard_->SetCooperativeLevel(window_, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE), DI_OK);
  EXPECT_EQ(keyboard_->Acquire(), DI_OK) << "the background level does not need the focus";
  user32::ShowWindow(window_, SW_RESTORE);
}

TEST_F(DirectInputKeyboardTest, RefusesBadLevelsFormatsAndProperties) {
  struct Level {
    HWND Window;
    DWORD Flags;
    HRESULT Expected;
  };
  const Level levels[] = {
      {nullptr, DISCL_BACKGROUND | DISCL_EXCLUSIVE, DIERR_UNSUPPORTED},
      {nullptr, DISCL_FOREGROUND | DISCL_NONEXCLUSIVE, E_HANDLE},
      {reinterpret_cast<HWND>(0x1234), DISCL_BACKGROUND | DISCL_NONEXCLUSIVE, E_HANDLE},
      {nullptr, DISCL_BACKGROUND, DIERR_INVALIDPARAM},
      {nullptr, DISCL_FOREGROUND | DISCL_BACKGROUND | DISCL_NONEXCLUSIVE, DIERR_INVALIDPARAM},
      {nullptr, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE | 0x100, DIERR_INVALIDPARAM},
      {nullptr, DISCL_BACKGROUND | DISCL_NONEXCLUSIVE, DI_OK},
  };
  for (const Level& l : levels) EXPECT_EQ(keyboard_->SetCooperativeLevel(l.Window, l.Flags), l.Expected) << l.Flags;

  DIOBJECTDATAFORMAT missing = {&GUID_XAxis, 0, kAnyAxis, 0};  // a keyboard has no axis and it is not optional
  DIDATAFORMAT bad{sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 0, 4, 1, &missing};
  EXPECT_EQ(keyboard_->SetDataFormat(&bad), DIERR_INVALIDPARAM);
  DIOBJECTDATAFORMAT outside = {&GUID_Key, 4, DIDFT_BUTTON | DIDFT_MAKEINSTANCE(30), 0};
  DIDATAFORMAT beyond{sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 0, 4, 1, &outside};
  EXPECT_EQ(keyboard_->SetDataFormat(&beyond), DIERR_INVALIDPARAM) << "an offset past the data";
  DIDATAFORMAT noObjects{sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), 0, 4, 3, nullptr};
  EXPECT_EQ(keyboard_->SetDataFormat(&noObjects), DIERR_INVALIDPARAM);
  DIDATAFORMAT odd = KeyboardFormat().Format;
  odd.dwDataSize = 255;
  EXPECT_EQ(keyboard_->SetDataFormat(&odd), DIERR_INVALIDPARAM);

  DIPROPDWORD size = DwordProperty(DIPH_DEVICE, 0, 8);
  size.diph.dwSize = 16;
  EXPECT_EQ(keyboard_->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DIERR_INVALIDPARAM);
  size = DwordProperty(DIPH_DEVICE, 5, 8);
  EXPECT_EQ(keyboard_->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DIERR_INVALIDPARAM);
  DIPROPRANGE range = RangeProperty(DIPH_DEVICE, 0, -10, 10);
  EXPECT_EQ(keyboard_->SetProperty(DIPROP_RANGE, &range.diph), DIERR_UNSUPPORTED);
  size = DwordProperty(DIPH_DEVICE, 0, 0);
  EXPECT_EQ(keyboard_->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DI_OK);
  ASSERT_EQ(keyboard_->Acquire(), DI_OK);
  DWORD count = 1;
  DIDEVICEOBJECTDATA data;
  EXPECT_EQ(keyboard_->GetDeviceData(sizeof data, &data, &count, 0), DIERR_NOTBUFFERED);
  EXPECT_EQ(keyboard_->SetProperty(DIPROP_BUFFERSIZE, &size.diph), DIERR_ACQUIRED);
  EXPECT_EQ(keyboard_->SetDataFormat(&KeyboardFormat().Format), DIERR_ACQUIRED);

  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(keyboard_->GetCapabilities(&caps), DI_OK);
  EXPECT_EQ(GET_DIDEVICE_TYPE(caps.dwDevType), DI8DEVTYPE_KEYBOARD);
  EXPECT_GE(caps.dwButtons, 100u);
  EXPECT_EQ(caps.dwAxes, 0u);
  caps.dwSize = 40;
  EXPECT_EQ(keyboard_->GetCapabilities(&caps), DIERR_INVALIDPARAM);
}

TEST(DirectInputObject, VersionsInitializationAndInterfaces) {
  HINSTANCE instance = reinterpret_cast<HINSTANCE>(0x1000);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(dinput8::DirectInput8Create(instance, 0x0700, IID_IDirectInput8W, &out, nullptr), DIERR_OLDDIRECTINPUTVERSION);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(dinput8::DirectInput8Create(instance, 0x0900, IID_IDirectInput8W, &out, nullptr), DIERR_BETADIRECTINPUTVERSION);
  EXPECT_EQ(dinput8::DirectInput8Create(instance, 0x0800, IID_IDirectInput8A, &out, nullptr), E_NOINTERFACE);
  EXPECT_EQ(dinput8::DirectInput8Create(instance, 0x0800, IID_IDirectInput8W, &out, reinterpret_cast<IUnknown*>(8)),
            DIERR_NOAGGREGATION);

  // As CoCreateInstance makes it: every call waits for Initialize.
  IDirectInput8W* di = nullptr;
  ASSERT_EQ(dinput8::Dinput8_CreateObject(IID_IDirectInput8W, reinterpret_cast<void**>(&di)), S_OK);
  IDirectInputDevice8W* device = nullptr;
  EXPECT_EQ(di->CreateDevice(GUID_SysMouse, &device, nullptr), DIERR_NOTINITIALIZED);
  EXPECT_EQ(di->Initialize(instance, 0x0500), DIERR_OLDDIRECTINPUTVERSION);
  ASSERT_EQ(di->Initialize(instance, DIRECTINPUT_VERSION), DI_OK);
  EXPECT_EQ(di->CreateDevice(GUID_Joystick, &device, nullptr), DIERR_DEVICENOTREG);
  ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &device, nullptr), DI_OK);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(device->QueryInterface(dinput8::kIidUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(device->QueryInterface(IID_IDirectInputDevice8A, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE);
  EXPECT_EQ(di->GetDeviceStatus(GUID_SysKeyboard), DI_OK);
  EXPECT_EQ(device->Release(), 0u);
  EXPECT_EQ(di->Release(), 0u);
}

}  // namespace
