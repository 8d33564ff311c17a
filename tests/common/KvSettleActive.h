// Display tests of the library's own window: pumps until the X server's focus
// events have settled with the window active. Inactive running is allowed
// meanwhile, so the pump does not wait for the activation it is waiting for.
#pragma once

#include <SDL.h>

#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWindow.h"

namespace kvtest {

inline bool SettleAppWindowActive() {
  SetInactiveRunAllowed(1);
  for (int i = 0; i < 20; ++i) PumpMessages();
  for (int i = 0; i < 1000 && !IsAppActive(); ++i) {
    WinApi.SetForegroundWindow(GetAppWindow());
    PumpMessages();
    SDL_Delay(1);
  }
  SetInactiveRunAllowed(0);
  return IsAppActive() == 1;
}

}  // namespace kvtest
