// Shared by the input tests: a shown (so active) window on SDL's dummy video
// driver whose procedure records every message, helpers that push SDL events
// the way SDL reports real input, and the three standard DirectInput data
// formats as a program carries them.
#pragma once

#include "kernel32/Kernel32.h"
#include "user32/User32.h"

#include <SDL.h>
#include <dinput.h>

#include "dinput8/Dinput8.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace inputtest {

// Opens a window for each test and turns pushed SDL events into recorded window messages. The Push
// helpers queue events stamped with the window's SDL id, Drain pumps them through the message
// loop, RecordingProc stores what arrives, and Of filters the record by message number. The record
// and the hook are statics shared by the whole process, so SetUp resets both before each test. The
// later part builds data formats, property structures and a DirectInput object for device tests.
struct Seen {
  HWND Window;
  UINT Message;
  WPARAM WParam;
  LPARAM LParam;
};

inline std::vector<Seen>& Messages() {
  static std::vector<Seen> seen;
  return seen;
}

// Called inside the procedure for every message; a test may set it to read
// state (such as the IME's strings) at the moment a message arrives.
inline std::function<void(const Seen&)>& OnMessage() {
  static std::function<void(const Seen&)> hook;
  return hook;
}

inline LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Seen s{window, message, wParam, lParam};
  Messages().push_back(s);
  // The message is stored before the hook runs, so the hook finds it last in Messages(). The hook
  // receives the local s, not the vector's element, so it stays valid even if the vector is
  // cleared or grows meanwhile.
  if (OnMessage()) OnMessage()(s);
  return user32::DefWindowProcW(window, message, wParam, lParam);
}

class InputWindowTest : public ::testing::Test {
 protected:
  static constexpr const WCHAR* kClass = u"KvInputTest";

  void SetUp() override {
    // The final 0 keeps a driver already named in the environment. This has to come before the
    // window is created, because SDL reads the variable when its video part starts.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    Messages().clear();
    OnMessage() = nullptr;
    WNDCLASSEXW info{};
    info.cbSize = sizeof info;
    info.lpfnWndProc = RecordingProc;
    info.lpszClassName = kClass;
    ASSERT_NE(user32::RegisterClassExW(&info), 0);
    window_ = user32::CreateWindowExW(0, kClass, u"Input", WS_POPUP | WS_VISIBLE, 100, 50, 320, 200, nullptr, nullptr,
                                      nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    sdl_ = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(window_));
    ASSERT_NE(sdl_, nullptr);
    // Messages caused by creating and showing the window are pumped out and then dropped, so a
    // test sees only what it triggers itself.
    Drain();
    Messages().clear();
  }

  void TearDown() override {
    // The hook goes first: it may refer to locals of the test body, which are gone by now, and
    // destroying the window can still send messages.
    OnMessage() = nullptr;
    if (user32::IsWindow(window_)) user32::DestroyWindow(window_);
    Drain();
    // The name must be free again for the next SetUp, and a class can be unregistered only once
    // its windows are gone.
    EXPECT_TRUE(user32::UnregisterClassW(kClass, nullptr));
  }

  // Turns pending SDL events into messages and dispatches them all.
  void Drain() {
    MSG m;
    // PeekMessageW returns at once when the queue is empty, so the loop ends instead of waiting.
    // Messages posted during translation or dispatch are picked up by a later pass.
    while (user32::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      user32::TranslateMessage(&m);
      user32::DispatchMessageW(&m);
    }
  }

  // Both bounds are inclusive, so passing the same number twice selects a single message. The
  // copies keep their order of arrival.
  std::vector<Seen> Of(UINT first, UINT last) const {
    std::vector<Seen> out;
    for (const Seen& s : Messages()) {
      if (s.Message >= first && s.Message <= last) out.push_back(s);
    }
    return out;
  }

  // Only queues the event; nothing reaches the procedure before Drain. Pushing does not change
  // SDL's own keyboard state, and only the scancode is filled in, so the keycode stays 0.
  void PushKey(SDL_Scancode scancode, bool down, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(sdl_);
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = scancode;
    SDL_PushEvent(&e);
  }

  // The position and the relative movement are independent inputs; nothing here makes dx and dy
  // agree with earlier positions.
  void PushMotion(int x, int y, int dx, int dy) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(sdl_);
    e.motion.x = x;
    e.motion.y = y;
    e.motion.xrel = dx;
    e.motion.yrel = dy;
    SDL_PushEvent(&e);
  }

  void PushButton(Uint8 button, bool down, int x = 10, int y = 10) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = SDL_GetWindowID(sdl_);
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  }

  void PushWheel(int y, bool flipped = false) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = SDL_GetWindowID(sdl_);
    e.wheel.y = y;
    // Only the direction flag changes; y is passed on with its sign untouched.
    e.wheel.direction = flipped ? SDL_MOUSEWHEEL_FLIPPED : SDL_MOUSEWHEEL_NORMAL;
    SDL_PushEvent(&e);
  }

  HWND window_ = nullptr;
  // Borrowed from user32; the fixture never destroys it directly.
  SDL_Window* sdl_ = nullptr;
};

// ---------------------------------------------------------------- DirectInput

// A DirectInput object made as a program makes it (the instance handle only
// has to be non-null).
inline IDirectInput8W* CreateDirectInput();

// ---------------------------------------------------------------- DirectInput data formats

struct DataFormat {
  // Format.rgodf points into this vector's storage, so the vector must not grow after
  // construction, and a copied DataFormat would still point at the original's objects.
  std::vector<DIOBJECTDATAFORMAT> Objects;
  DIDATAFORMAT Format{};

  DataFormat(DWORD flags, DWORD dataSize, std::vector<DIOBJECTDATAFORMAT> objects) : Objects(std::move(objects)) {
    Format.dwSize = sizeof(DIDATAFORMAT);
    Format.dwObjSize = sizeof(DIOBJECTDATAFORMAT);
    Format.dwFlags = flags;
    Format.dwDataSize = dataSize;
    // Taken from the member, since the parameter has already been moved from.
    Format.dwNumObjs = static_cast<DWORD>(Objects.size());
    Format.rgodf = Objects.data();
  }
};

constexpr DWORD kAnyAxis = DIDFT_AXIS | DIDFT_ANYINSTANCE;
constexpr DWORD kAnyButton = DIDFT_BUTTON | DIDFT_ANYINSTANCE;
constexpr DWORD kAnyPov = DIDFT_POV | DIDFT_ANYINSTANCE;

// 256 bytes, one per key code.
inline const DataFormat& KeyboardFormat() {
  static const DataFormat format = [] {
    std::vector<DIOBJECTDATAFORMAT> objects;
    for (DWORD i = 0; i < 256; ++i) {
      // The index is both the byte offset and the key instance, so key code 0x1E reports in byte
      // 0x1E.
      objects.push_back({&GUID_Key, i, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_MAKEINSTANCE(i), 0});
    }
    return DataFormat(DIDF_RELAXIS, 256, objects);
  }();
  return format;
}

// DIMOUSESTATE2: X and Y must exist, the wheel and the buttons may.
inline const DataFormat& MouseFormat() {
  static const DataFormat format = [] {
    std::vector<DIOBJECTDATAFORMAT> objects = {
        {&GUID_XAxis, DIMOFS_X, kAnyAxis, 0},
        {&GUID_YAxis, DIMOFS_Y, kAnyAxis, 0},
        {&GUID_ZAxis, DIMOFS_Z, DIDFT_OPTIONAL | kAnyAxis, 0},
    };
    // A null GUID accepts a button of any kind. The buttons fill bytes 12 to 19, right after three
    // 4-byte axes, which completes the 20-byte structure.
    for (DWORD i = 0; i < 8; ++i) objects.push_back({nullptr, DIMOFS_BUTTON0 + i, DIDFT_OPTIONAL | kAnyButton, 0});
    return DataFormat(DIDF_RELAXIS, sizeof(DIMOUSESTATE2), objects);
  }();
  return format;
}

// DIJOYSTATE: 44 objects, all optional.
inline const DataFormat& JoystickFormat() {
  static const DataFormat format = [] {
    const GUID* axes[6] = {&GUID_XAxis, &GUID_YAxis, &GUID_ZAxis, &GUID_RxAxis, &GUID_RyAxis, &GUID_RzAxis};
    std::vector<DIOBJECTDATAFORMAT> objects;
    // Six axes take offsets 0 to 20; sliders follow at 24, hats at 32 and buttons at 48 to 79,
    // giving 80 bytes.
    for (DWORD i = 0; i < 6; ++i) objects.push_back({axes[i], i * 4, DIDFT_OPTIONAL | kAnyAxis, DIDOI_ASPECTPOSITION});
    for (DWORD i = 0; i < 2; ++i) objects.push_back({&GUID_Slider, DIJOFS_SLIDER(i), DIDFT_OPTIONAL | kAnyAxis, DIDOI_ASPECTPOSITION});
    for (DWORD i = 0; i < 4; ++i) objects.push_back({&GUID_POV, DIJOFS_POV(i), DIDFT_OPTIONAL | kAnyPov, 0});
    for (DWORD i = 0; i < 32; ++i) objects.push_back({nullptr, DIJOFS_BUTTON(i), DIDFT_OPTIONAL | kAnyButton, 0});
    return DataFormat(DIDF_ABSAXIS, sizeof(DIJOYSTATE), objects);
  }();
  return format;
}

inline DIPROPDWORD DwordProperty(DWORD how, DWORD object, DWORD value) {
  DIPROPDWORD p{};
  // dwSize covers the whole structure and dwHeaderSize only the header. What object means depends
  // on how, for example an offset or an object id.
  p.diph.dwSize = sizeof p;
  p.diph.dwHeaderSize = sizeof p.diph;
  p.diph.dwHow = how;
  p.diph.dwObj = object;
  p.dwData = value;
  return p;
}

inline DIPROPRANGE RangeProperty(DWORD how, DWORD object, LONG min, LONG max) {
  DIPROPRANGE p{};
  p.diph.dwSize = sizeof p;
  p.diph.dwHeaderSize = sizeof p.diph;
  p.diph.dwHow = how;
  p.diph.dwObj = object;
  p.lMin = min;
  p.lMax = max;
  return p;
}

inline IDirectInput8W* CreateDirectInput() {
  static int program;
  IDirectInput8W* di = nullptr;
  // A failed EXPECT does not stop the function, so the caller has to cope with a null result. On
  // success the caller owns the reference and releases it.
  EXPECT_EQ(dinput8::DirectInput8Create(reinterpret_cast<HINSTANCE>(&program), DIRECTINPUT_VERSION, IID_IDirectInput8W,
                                        reinterpret_cast<void**>(&di), nullptr),
            DI_OK);
  return di;
}

}  // namespace inputtest
