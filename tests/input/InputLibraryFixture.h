// Shared by the input area's tests: the library started with its main window
// (SDL's dummy video driver, or Xvfb for the display tests), allowed to run
// while inactive so that no query blocks, and helpers that push SDL events
// the way SDL reports real keys, buttons, wheels and pads. Each test starts
// from the input record a new process has.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KvInput.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWinAPI.h"
#include "KvWindow.h"
#include "user32/User32.h"

namespace inputtest {

class InputLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("kvinputtest");
    std::string dir = temp_->Path();
    std::filesystem::create_directory(dir + "/run");
    std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    std::memset(&InputState, 0, sizeof InputState);
    ChangeWindowMode(1);
    SetInactiveRunAllowed(1);
  }

  void TearDown() override {
    // Keys a test left down are let go while the window still hears of it:
    // the key state outlives the library, as a held key outlives a program.
    if (IsLibraryRunning() && sdl_ != nullptr && !held_.empty()) {
      for (SDL_Scancode scancode : std::vector<SDL_Scancode>(held_)) PushKey(scancode, false);
      NextMillisecond();
    }
    if (IsLibraryRunning()) LibraryShutdown();
    for (SDL_Joystick* joystick : opened_) SDL_JoystickClose(joystick);
    for (int id : attached_) {
      for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
      }
    }
    SetInactiveRunAllowed(0);
    std::memset(&InputState, 0, sizeof InputState);
    temp_.reset();
  }

  // Starts the library; input starts with it unless `input` is false.
  void Start(bool input = true) {
    SetNoInputMode(input ? 0 : 1);
    ASSERT_EQ(LibraryStartup(), 0);
    SetNoInputMode(0);
    sdl_ = static_cast<SDL_Window*>(user32::User32_SdlWindowOf(GetAppWindow()));
    ASSERT_NE(sdl_, nullptr);
  }

  // Pumps until the X server's focus events settled with the window active
  // (display tests).
  bool SettleActive() {
    for (int i = 0; i < 20; ++i) PumpMessages();
    for (int i = 0; i < 1000 && !IsAppActive(); ++i) {
      WinApi.SetForegroundWindow(GetAppWindow());
      PumpMessages();
      SDL_Delay(1);
    }
    return IsAppActive() == 1;
  }

  // Lets the multimedia clock move on, so that the next read is not skipped
  // as one within the same millisecond, and pumps what was pushed.
  static void NextMillisecond() {
    SDL_Delay(2);
    PumpMessages();
  }

  void PushKey(SDL_Scancode scancode, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = SDL_GetWindowID(sdl_);
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = scancode;
    SDL_PushEvent(&e);
    std::erase(held_, scancode);
    if (down) held_.push_back(scancode);
  }

  void PushButton(Uint8 button, bool down, int x, int y) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = SDL_GetWindowID(sdl_);
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
  }

  void PushWheel(int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = SDL_GetWindowID(sdl_);
    e.wheel.y = y;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    SDL_PushEvent(&e);
  }

  // A game controller (XInput serves it; DirectInput sees its twin).
  SDL_Joystick* AttachPad(Uint16 vendor = 0x045E, Uint16 product = 0x028E) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.vendor_id = vendor;
    d.product_id = product;
    d.name = "Virtual Pad";
    d.userdata = &rumble_;
    d.Rumble = RecordRumble;
    return Attach(d);
  }

  // A plain stick: four axes (or `axes`), eight buttons, one hat (DirectInput and winmm only).
  SDL_Joystick* AttachStick(Uint16 vendor = 0x054C, Uint16 product = 0x05C4, bool rumble = false, int axes = 4) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_FLIGHT_STICK;
    d.naxes = static_cast<Uint16>(axes);
    d.nbuttons = 8;
    d.nhats = 1;
    d.vendor_id = vendor;
    d.product_id = product;
    d.name = "Virtual Stick";
    if (rumble) {
      d.userdata = &rumble_;
      d.Rumble = RecordRumble;
    }
    return Attach(d);
  }

  struct Rumble {
    int Calls = 0;
    Uint16 Low = 0;
    Uint16 High = 0;
  };
  static int SDLCALL RecordRumble(void* data, Uint16 low, Uint16 high) {
    auto* r = static_cast<Rumble*>(data);
    r->Calls++;
    r->Low = low;
    r->High = high;
    return 0;
  }

  // Pulls a pad out, as a cable coming loose: SDL forgets it at once, the
  // library hears of it when it next reads or pumps.
  void Detach(SDL_Joystick* joystick) {
    int id = SDL_JoystickInstanceID(joystick);
    std::erase(opened_, joystick);
    SDL_JoystickClose(joystick);
    std::erase(attached_, id);
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
  }

  std::optional<kvtest::ScopedTempDir> temp_;
  SDL_Window* sdl_ = nullptr;
  Rumble rumble_;

 private:
  SDL_Joystick* Attach(const SDL_VirtualJoystickDesc& desc) {
    int index = SDL_JoystickAttachVirtualEx(&desc);
    EXPECT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    EXPECT_NE(joystick, nullptr);
    opened_.push_back(joystick);
    attached_.push_back(SDL_JoystickInstanceID(joystick));
    return joystick;
  }

  std::vector<SDL_Joystick*> opened_;
  std::vector<SDL_Scancode> held_;
  std::vector<int> attached_;
};

}  // namespace inputtest
