// Korvan platform layer: game controllers over SDL2 (see Joystick.h). Every
// attached device is kept open while it stays attached; game controllers are
// opened as such too, for their known layout.
#include "joystick/Joystick.h"

#include <SDL.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

namespace joystick {

namespace {

// Keeps a list of open SDL devices and answers device, layout, pad, slot and rumble requests from
// it. A reading first goes through Joy_Refresh, which on the SDL thread updates SDL and lets
// Joy_SyncLocked open, close and slot devices; on another thread it returns at once, and the last
// refreshed state is read. Lookups go by instance id with g_lock held. Joy_Start must have
// succeeded before a device is seen. The event functions remember which devices were announced and
// pass news to the one listener, which they call without the lock.
constexpr Uint32 kRumbleSliceMs = 0xFFFF;      // the longest rumble SDL plays in one request
// Under half of a 65.5-second slice, so a renewal can come some 35 seconds late before the motors
// stop.
constexpr Uint32 kRumbleRefreshMs = 30000;     // an endless rumble is asked for again this often

// Where a joystick that SDL knows no layout of shows its axes, in order: two
// sticks' worth fills X, Y and then Z, Rz (where a second stick sits under
// DirectInput), the rest follows in Rx, Ry and the sliders.
constexpr JoyAxis kPlainAxisOrder[kAxisCount] = {kAxisX, kAxisY, kAxisZ, kAxisRz, kAxisRx, kAxisRy, kSlider0, kSlider1};

// Copied freely into and within g_pads, so it has no destructor: the two handles are closed only
// in Joy_SyncLocked and Joy_Quit.
struct Pad {
  SDL_Joystick* Joy = nullptr;
  SDL_GameController* Controller = nullptr;
  bool XboxLayout = false;  // a controller of the Xbox family: the layout of its Windows driver
  JoyDevice Info;
  // The last requested motor speeds, kept so that an endless rumble can be sent again unchanged.
  WORD Low = 0;
  WORD High = 0;
  bool Endless = false;
  Uint32 SentAt = 0;
};

// Not recursive: functions ending in Locked expect it to be held, and code that holds it must not
// call the public functions that take it.
std::mutex g_lock;  // guards everything below
bool g_started = false;
std::vector<Pad> g_pads;  // in order of attachment
// Kept apart from g_pads because a refresh may open a device before its added event is handled;
// that event must still count as news.
std::set<int> g_announced;
int g_slots[4] = {-1, -1, -1, -1};
std::atomic<void (*)(int)> g_listener{nullptr};

// On Linux the main thread's id equals the process id, so no thread id has to be stored.
bool Joy_OnSdlThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

// Decodes UTF-8 into UTF-16; null gives an empty string. For the bytes C3 A9, the lead byte leaves
// 3 and one byte follows: (3 << 6) | 0x29 = 0xE9.
std::u16string Joy_Utf16(const char* text) {
  std::u16string out;
  if (text == nullptr) return out;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != 0) {
    uint32_t c = *p++;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    c &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
    // The check for a continuation byte also fails on the terminating zero, so a sequence cut
    // short does not read past the end of the text.
    for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i) c = (c << 6) | (*p++ & 0x3F);
    if (c >= 0x10000) {
      // Above 0xFFFF a surrogate pair is needed: 0x1F3AE less 0x10000 is 0xF3AE, which splits into
      // 0xD83C and 0xDFAE.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// The pointer goes into the vector, so it holds only while g_lock is held and until g_pads next
// grows or shrinks.
Pad* Joy_PadLocked(int id) {
  for (Pad& p : g_pads) {
    if (p.Info.Id == id) return &p;
  }
  return nullptr;
}

void Joy_Describe(Pad* pad) {
  JoyDevice& d = pad->Info;
  d.Id = SDL_JoystickInstanceID(pad->Joy);
  d.Name = Joy_Utf16(SDL_JoystickName(pad->Joy));
  d.Vendor = SDL_JoystickGetVendor(pad->Joy);
  d.Product = SDL_JoystickGetProduct(pad->Joy);
  d.Controller = pad->Controller != nullptr;
  d.Rumble = SDL_JoystickHasRumble(pad->Joy) == SDL_TRUE;
  if (d.Controller) {
    SDL_GameControllerType type = SDL_GameControllerGetType(pad->Controller);
    pad->XboxLayout = type == SDL_CONTROLLER_TYPE_XBOX360 || type == SDL_CONTROLLER_TYPE_XBOXONE;
    d.AxisMask = (1u << kAxisX) | (1u << kAxisY) | (1u << kAxisZ) | (1u << kAxisRx) | (1u << kAxisRy);
    // The mask and the count below must agree with what Joy_ReadLayout fills in: with the Xbox
    // layout both triggers share Z and Rz stays unused, which leaves five axes.
    if (!pad->XboxLayout) d.AxisMask |= 1u << kAxisRz;
    d.Axes = pad->XboxLayout ? 5 : 6;
    d.Buttons = 10;
    d.Povs = 1;
  } else {
    // SDL answers a negative count on failure, which becomes 0 here; the upper limits keep the
    // read loops inside JoyLayout's arrays.
    d.Axes = std::clamp(SDL_JoystickNumAxes(pad->Joy), 0, static_cast<int>(kAxisCount));
    d.AxisMask = 0;
    // Four axes land on X, Y, Z and Rz, bits 0, 1, 2 and 5, which gives 0x27.
    for (int i = 0; i < d.Axes; ++i) d.AxisMask |= 1u << kPlainAxisOrder[i];
    d.Buttons = std::clamp(SDL_JoystickNumButtons(pad->Joy), 0, kMaxButtons);
    d.Povs = std::clamp(SDL_JoystickNumHats(pad->Joy), 0, kMaxPovs);
  }
}

void Joy_SendRumbleLocked(Pad* pad) {
  Uint32 duration = (pad->Low == 0 && pad->High == 0) ? 0 : kRumbleSliceMs;
  SDL_JoystickRumble(pad->Joy, pad->Low, pad->High, duration);
  pad->SentAt = SDL_GetTicks();
}

// Matches the open devices with SDL's list: opens new ones, closes the ones
// that went away, keeps the XInput slots, and renews endless rumbles.
void Joy_SyncLocked() {
  int count = SDL_NumJoysticks();
  for (int i = 0; i < count; ++i) {
    // The index i is only a place in SDL's present list; the instance id is what identifies an
    // open device.
    int id = SDL_JoystickGetDeviceInstanceID(i);
    if (id < 0 || Joy_PadLocked(id) != nullptr) continue;
    Pad pad;
    pad.Joy = SDL_JoystickOpen(i);
    if (pad.Joy == nullptr) continue;
    // If this open fails, Controller stays null and the device is served as a plain joystick.
    if (SDL_IsGameController(i)) pad.Controller = SDL_GameControllerOpen(i);
    Joy_Describe(&pad);
    g_pads.push_back(pad);
  }
  for (auto it = g_pads.begin(); it != g_pads.end();) {
    if (SDL_JoystickGetAttached(it->Joy)) {
      ++it;
      continue;
    }
    // The slot is freed while the entry still holds the id. The other slots are left alone, so no
    // remaining controller changes its number.
    for (int& slot : g_slots) {
      if (slot == it->Info.Id) slot = -1;
    }
    if (it->Controller != nullptr) SDL_GameControllerClose(it->Controller);
    SDL_JoystickClose(it->Joy);
    it = g_pads.erase(it);
  }
  // Runs after the removals, so a slot freed in this pass can be given out again at once. With
  // slots {3, 5, -1, -1}, if 3 leaves and 7 arrives, the result is {7, 5, -1, -1}. A fifth
  // controller waits here without a slot until one is free.
  for (Pad& p : g_pads) {
    if (!p.Info.Controller || std::find(std::begin(g_slots), std::end(g_slots), p.Info.Id) != std::end(g_slots)) continue;
    for (int& slot : g_slots) {
      if (slot < 0) {
        slot = p.Info.Id;
        break;
      }
    }
  }
  Uint32 now = SDL_GetTicks();
  for (Pad& p : g_pads) {
    // The unsigned difference stays right when the millisecond counter wraps. Renewal happens only
    // in a sync, so it depends on refreshes from the SDL thread.
    if (p.Endless && (p.Low != 0 || p.High != 0) && now - p.SentAt >= kRumbleRefreshMs) Joy_SendRumbleLocked(&p);
  }
}

// Refreshes SDL's state and our list; only the SDL thread may.
void Joy_Refresh() {
  if (!Joy_OnSdlThread()) return;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_started) return;
  }
  // Called with g_lock released, so a callback that SDL runs during the update can enter this
  // module without a deadlock.
  SDL_JoystickUpdate();
  std::lock_guard<std::mutex> hold(g_lock);
  Joy_SyncLocked();
}

DWORD Joy_Pov(bool up, bool down, bool left, bool right) {
  // Opposite directions cancel out. Right and down give dx = 1 and dy = 1, so row 2, column 2:
  // 13500, while up and down together read as centred.
  int dx = (right ? 1 : 0) - (left ? 1 : 0);
  int dy = (down ? 1 : 0) - (up ? 1 : 0);
  static const DWORD kAngles[3][3] = {{31500, 0, 4500}, {27000, 0xFFFFFFFFu, 9000}, {22500, 18000, 13500}};
  return kAngles[dy + 1][dx + 1];
}

void Joy_Quit() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_started) return;
  for (Pad& p : g_pads) {
    if (p.Controller != nullptr) SDL_GameControllerClose(p.Controller);
    SDL_JoystickClose(p.Joy);
  }
  g_pads.clear();
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK);
  g_started = false;
}

}  // namespace

// Once started, it answers true on any thread; the first start has to come from the SDL thread. A
// refusal elsewhere changes nothing, so a later call can still succeed.
bool Joy_Start() {
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_started) return true;
  }
  if (!Joy_OnSdlThread()) return false;
  // A window without focus (or none at all, under the dummy video driver)
  // must still see its pads: DirectInput reads them in the background too.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) != 0) return false;
  // Controller events repeat the joystick events that the pump already turns
  // into notifications; keep them out of the queue.
  const Uint32 kQuiet[] = {SDL_CONTROLLERAXISMOTION,     SDL_CONTROLLERBUTTONDOWN,     SDL_CONTROLLERBUTTONUP,
                           SDL_CONTROLLERDEVICEADDED,    SDL_CONTROLLERDEVICEREMOVED,  SDL_CONTROLLERDEVICEREMAPPED,
                           SDL_CONTROLLERTOUCHPADDOWN,   SDL_CONTROLLERTOUCHPADMOTION, SDL_CONTROLLERTOUCHPADUP,
                           SDL_CONTROLLERSENSORUPDATE,   SDL_JOYBATTERYUPDATED,        SDL_JOYBALLMOTION};
  for (Uint32 type : kQuiet) SDL_EventState(type, SDL_IGNORE);
  std::lock_guard<std::mutex> hold(g_lock);
  g_started = true;
  Joy_SyncLocked();
  for (const Pad& p : g_pads) g_announced.insert(p.Info.Id);  // present from the start: nothing changed
  std::atexit(Joy_Quit);
  return true;
}

std::vector<JoyDevice> Joy_Devices() {
  Joy_Refresh();
  std::lock_guard<std::mutex> hold(g_lock);
  std::vector<JoyDevice> out;
  for (const Pad& p : g_pads) out.push_back(p.Info);
  return out;
}

// Does not refresh, so it answers from the list as the last sync left it, and *device is written
// only on success.
bool Joy_Find(int id, JoyDevice* device) {
  std::lock_guard<std::mutex> hold(g_lock);
  Pad* p = Joy_PadLocked(id);
  if (p == nullptr) return false;
  *device = p->Info;
  return true;
}

bool Joy_ReadLayout(int id, JoyLayout* layout) {
  Joy_Refresh();
  std::lock_guard<std::mutex> hold(g_lock);
  Pad* p = Joy_PadLocked(id);
  // A detached device stays in the list until the next sync on the SDL thread, so attachment is
  // checked again here.
  if (p == nullptr || !SDL_JoystickGetAttached(p->Joy)) return false;
  *layout = JoyLayout{};
  if (p->Controller != nullptr) {
    SDL_GameController* c = p->Controller;
    layout->Axis[kAxisX] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    layout->Axis[kAxisY] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
    int left = std::clamp(static_cast<int>(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT)), 0, 32767);
    int right = std::clamp(static_cast<int>(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT)), 0, 32767);
    if (p->XboxLayout) {
      // Both triggers share one axis and cancel when pulled equally: left alone gives 32767, right
      // alone -32767.
      layout->Axis[kAxisZ] = std::clamp(left - right, -32768, 32767);
      layout->Axis[kAxisRx] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
      layout->Axis[kAxisRy] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY);
    } else {
      // The right stick on Z and Rz; each trigger its own axis, at the bottom
      // of its range when let go.
      layout->Axis[kAxisZ] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
      layout->Axis[kAxisRz] = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY);
      // Stretches 0..32767 over the full signed range: 0 gives -32768, 16384 gives 0, 32767 gives
      // 32767. The largest product, 2147385345, still fits a 32-bit int.
      layout->Axis[kAxisRx] = left * 65535 / 32767 - 32768;
      layout->Axis[kAxisRy] = right * 65535 / 32767 - 32768;
    }
    static const SDL_GameControllerButton kButtons[10] = {
        SDL_CONTROLLER_BUTTON_A,           SDL_CONTROLLER_BUTTON_B,         SDL_CONTROLLER_BUTTON_X,
        SDL_CONTROLLER_BUTTON_Y,           SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
        SDL_CONTROLLER_BUTTON_BACK,        SDL_CONTROLLER_BUTTON_START,     SDL_CONTROLLER_BUTTON_LEFTSTICK,
        SDL_CONTROLLER_BUTTON_RIGHTSTICK};
    for (int i = 0; i < 10; ++i) layout->Button[i] = SDL_GameControllerGetButton(c, kButtons[i]) ? 1 : 0;
    layout->Pov[0] = Joy_Pov(SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP),
                             SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN),
                             SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT),
                             SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT));
    return true;
  }
  for (int i = 0; i < p->Info.Axes; ++i) layout->Axis[kPlainAxisOrder[i]] = SDL_JoystickGetAxis(p->Joy, i);
  for (int i = 0; i < p->Info.Buttons; ++i) layout->Button[i] = SDL_JoystickGetButton(p->Joy, i) ? 1 : 0;
  for (int i = 0; i < p->Info.Povs; ++i) {
    Uint8 hat = SDL_JoystickGetHat(p->Joy, i);
    layout->Pov[i] = Joy_Pov(hat & SDL_HAT_UP, hat & SDL_HAT_DOWN, hat & SDL_HAT_LEFT, hat & SDL_HAT_RIGHT);
  }
  return true;
}

bool Joy_ReadPad(int id, PadState* pad) {
  Joy_Refresh();
  std::lock_guard<std::mutex> hold(g_lock);
  Pad* p = Joy_PadLocked(id);
  if (p == nullptr || p->Controller == nullptr || !SDL_JoystickGetAttached(p->Joy)) return false;
  SDL_GameController* c = p->Controller;
  static const struct {
    SDL_GameControllerButton Button;
    WORD Bit;
  } kBits[] = {
      {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},      {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
      {SDL_CONTROLLER_BUTTON_START, 0x0010},        {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
      {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
      {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100}, {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
      {SDL_CONTROLLER_BUTTON_A, 0x1000},            {SDL_CONTROLLER_BUTTON_B, 0x2000},
      {SDL_CONTROLLER_BUTTON_X, 0x4000},            {SDL_CONTROLLER_BUTTON_Y, 0x8000},
  };
  *pad = PadState{};
  for (const auto& b : kBits) {
    if (SDL_GameControllerGetButton(c, b.Button)) pad->Buttons |= b.Bit;
  }
  auto trigger = [c](SDL_GameControllerAxis axis) {
    int v = std::clamp(static_cast<int>(SDL_GameControllerGetAxis(c, axis)), 0, 32767);
    // Integer division rounds down, so 16384 gives 127 and only a full pull gives 255.
    return static_cast<BYTE>(v * 255 / 32767);
  };
  auto up = [c](SDL_GameControllerAxis axis) {  // SDL's Y grows downwards, XInput's upwards
    // Negating -32768 gives 32768, which does not fit a SHORT; without the clamp a stick pushed
    // fully up would read as fully down.
    return static_cast<SHORT>(std::clamp(-static_cast<int>(SDL_GameControllerGetAxis(c, axis)), -32768, 32767));
  };
  pad->LeftTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
  pad->RightTrigger = trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
  pad->LeftX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
  pad->LeftY = up(SDL_CONTROLLER_AXIS_LEFTY);
  pad->RightX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
  pad->RightY = up(SDL_CONTROLLER_AXIS_RIGHTY);
  return true;
}

int Joy_SlotDevice(int slot) {
  if (slot < 0 || slot > 3) return -1;
  Joy_Refresh();
  std::lock_guard<std::mutex> hold(g_lock);
  return g_slots[slot];
}

bool Joy_SetRumble(int id, WORD low, WORD high, DWORD durationMs) {
  std::lock_guard<std::mutex> hold(g_lock);
  Pad* p = Joy_PadLocked(id);
  if (p == nullptr || !p->Info.Rumble) return false;
  p->Endless = durationMs == INFINITE;
  // A timed rumble shorter than a slice goes out as one request with its own length; with Endless
  // false, the sync does not renew it.
  if (!p->Endless && durationMs < kRumbleSliceMs) {
    p->Low = low;
    p->High = high;
    bool silent = durationMs == 0 || (low == 0 && high == 0);
    SDL_JoystickRumble(p->Joy, silent ? 0 : low, silent ? 0 : high, silent ? 0 : durationMs);
    p->SentAt = SDL_GetTicks();
    return true;
  }
  // Stored before sending, because Joy_SendRumbleLocked takes the speeds from the pad.
  p->Low = low;
  p->High = high;
  Joy_SendRumbleLocked(p);
  return true;
}

bool Joy_OnDeviceAdded(int deviceIndex) {
  // The id is read before the refresh, since an update may change SDL's device list and with it
  // what the index refers to.
  int id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
  if (id < 0) return false;
  Joy_Refresh();
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_started) return false;
  // True only the first time an id is seen; devices present at Joy_Start were entered there and so
  // give false.
  return g_announced.insert(id).second;
}

bool Joy_OnDeviceRemoved(int id) {
  Joy_Refresh();
  bool changed;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    changed = g_announced.erase(id) > 0;
  }
  // The lock is released by now, so the listener can call back into this module, for instance to
  // read a layout. It hears of the removal even when the id had not been announced.
  void (*listener)(int) = g_listener.load();
  if (listener != nullptr) listener(id);
  return changed;
}

void Joy_OnInput(int id) {
  // Loaded once into a local, so the null check and the call use the same pointer even if
  // Joy_SetListener runs in between.
  void (*listener)(int) = g_listener.load();
  if (listener != nullptr) listener(id);
}

void Joy_SetListener(void (*listener)(int id)) { g_listener.store(listener); }

}  // namespace joystick
