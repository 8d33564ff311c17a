// Korvan platform layer: user32's contact with SDL2 (with User32MenuBar.cpp,
// which draws the menu bar and opens the menus' popup windows). SDL's video and
// event functions run on the process's main thread only (the SDL thread);
// everything here checks that before touching SDL. Windows are made so that an
// OpenGL context can attach later, and framebuffer acceleration is off so that
// GDI output can use the plain window surface.
#include "glcore/Glcore.h"
#include "joystick/Joystick.h"
#include "user32/User32State.h"
#include "user32/User32XGuard.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/shape.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace user32 {

namespace {

constexpr const char* kWindowKey = "korvan.hwnd";
bool g_videoReady = false;
bool g_textInputStarted = false;
std::map<Uint32, std::vector<std::string>> g_drops;  // files of a drop in progress, by SDL window id
// The modifiers SDL gave the last key event. A key's text comes right after
// the key; SDL's current modifiers may already hold keys pressed later in
// the same pump.
Uint16 g_keyEventMods = KMOD_NONE;
// The last event was the down of a key that the composing input method
// takes and that types a character. When the input method does not answer
// SDL in time, SDL delivers the key after all, and the key's own character
// as text right behind it, from the same X event; the input method's result
// comes later, from its own messages. That character is the composition's.
bool g_imeKeyText = false;

void Sdl_InputEvent(const SDL_Event& e);

HWND Sdl_WindowOf(Uint32 windowId) {
  SDL_Window* window = windowId == 0 ? nullptr : SDL_GetWindowFromID(windowId);
  return window == nullptr ? nullptr : static_cast<HWND>(SDL_GetWindowData(window, kWindowKey));
}

// ---------------------------------------------------------------- windows the X server took away
// A window another client destroyed (xdotool windowclose, a window manager's
// kill) and an X server that went away end the program as a closed window
// does: the X error and the lost connection are noted here and turned into
// WM_CLOSE by the next pump, instead of Xlib's default of ending the process
// from inside the failed call (whose exit handlers then hang or abort in
// SDL's shut-down on the broken connection).
std::mutex g_xLock;  // the window lists below; never held across an Xlib call
std::map<unsigned long, Uint32> g_xWindows;  // X window id -> SDL window id, for windows alive
std::vector<unsigned long> g_xLost;          // X windows reported gone, for the next pump
std::atomic<bool> g_xWindowLost{false};
std::atomic<bool> g_displayLost{false};

void Sdl_NoteLostWindow(unsigned long xid) {
  std::lock_guard<std::mutex> hold(g_xLock);
  if (g_xWindows.count(xid) == 0) return;
  g_xLost.push_back(xid);
  g_xWindowLost.store(true);
}

// Any X error: a window of ours that the server no longer knows is gone;
// no error ends the process (one may arrive for a request made just before
// the window went).
int Sdl_XError(Display*, XErrorEvent* e) {
  if (e->error_code == BadWindow || e->error_code == BadDrawable) Sdl_NoteLostWindow(e->resourceid);
  return 0;
}

// The innermost guard of each thread (see User32XGuard.h): a lost server
// jumps back to it. Only C frames (SDL, Xlib, Mesa) lie between the two.
struct XGuardFrame {
  jmp_buf Jump;
  XGuardFrame* Outer;
};
thread_local XGuardFrame* t_xGuard = nullptr;

std::mutex g_ownLock;
std::vector<Display*> g_ownConnections;  // connections whose loss Xlib leaves to us

bool Sdl_HandlesLoss(Display* display) {
  std::lock_guard<std::mutex> hold(g_ownLock);
  for (Display* own : g_ownConnections) {
    if (own == display) return true;
  }
  return false;
}

void Sdl_XDisplayLost(Display*, void*) { g_displayLost.store(true); }

// Mesa's GLX speaks to the server through XCB, whose replies on a broken
// connection are null, and it reads them without a check: the loss shows
// as a fault inside a guarded call, with no word from Xlib first. Such a
// fault, taken while the server no longer accepts connections, ends the
// guarded call as Xlib's report does. Any other fault keeps the action it
// had (the default crash, or a sanitizer's report).
struct sigaction g_faultBefore[2];
char g_serverSocket[2][108];  // abstract and path name of the local display's socket
size_t g_serverSocketLength[2] = {0, 0};

bool Sdl_ServerAnswers() {
  for (int i = 0; i < 2; ++i) {
    if (g_serverSocketLength[i] == 0) continue;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // cannot tell: taken as alive
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, g_serverSocket[i], g_serverSocketLength[i]);
    const int answered = connect(fd, reinterpret_cast<sockaddr*>(&address),
                                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + g_serverSocketLength[i]));
    close(fd);
    if (answered == 0) return true;
  }
  return false;
}

// Whether one of our connections to the local display has been closed by
// the server: a socket of this process whose peer is the display's socket
// and that reads as hung up.
bool Sdl_ConnectionHungUp() {
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_un peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sun_family != AF_UNIX) continue;
    const size_t name = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
    bool display = false;
    for (int i = 0; i < 2 && !display; ++i) {
      const size_t want = g_serverSocketLength[i] - (i == 1 ? 1 : 0);  // a path name's zero may be left out
      display = want != 0 && name >= want && std::memcmp(peer.sun_path, g_serverSocket[i], want) == 0;
    }
    if (!display) continue;
    pollfd state{fd, POLLIN | POLLRDHUP, 0};
    if (poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) return true;
  }
  return false;
}

// The server is gone when a connection of ours was hung up on or it takes
// no new ones. A server on its way out may still take connections for a
// moment after it has dropped ours: it is asked again for up to 2 s before
// the fault is taken as a fault of its own.
bool Sdl_ServerGone() {
  if (g_serverSocketLength[0] == 0) return false;  // not a local display: cannot tell
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (Sdl_ConnectionHungUp() || !Sdl_ServerAnswers()) return true;
    timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return false;
}

void Sdl_FaultInGuard(int signal, siginfo_t* info, void* context) {
  XGuardFrame* frame = t_xGuard;
  if (frame != nullptr && (g_displayLost.load() || Sdl_ServerGone())) {
    g_displayLost.store(true);
    t_xGuard = frame->Outer;
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signal);
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    longjmp(frame->Jump, 1);
  }
  const struct sigaction& before = g_faultBefore[signal == SIGSEGV ? 0 : 1];
  if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
    before.sa_sigaction(signal, info, context);
    return;
  }
  if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN && before.sa_handler != nullptr) {
    before.sa_handler(signal);
    return;
  }
  sigaction(signal, &before, nullptr);  // the fault happens again, with the action it had
}

bool Sdl_CatchFaultsInGuards() {
  // The local display ":N" (or "unix:N") listens on /tmp/.X11-unix/XN.
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && std::strncmp(display, "unix:", 5) == 0) display += 4;
  if (display != nullptr && display[0] == ':') {
    int number = std::atoi(display + 1);
    std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    g_serverSocket[0][0] = 0;  // the abstract name: the path after a zero byte
    std::memcpy(g_serverSocket[0] + 1, path.data(), path.size());
    g_serverSocketLength[0] = path.size() + 1;
    std::memcpy(g_serverSocket[1], path.data(), path.size());
    g_serverSocket[1][path.size()] = 0;
    g_serverSocketLength[1] = path.size() + 1;
  }
  struct sigaction action {};
  action.sa_sigaction = Sdl_FaultInGuard;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGSEGV, &action, &g_faultBefore[0]) == 0 && sigaction(SIGBUS, &action, &g_faultBefore[1]) == 0;
}

// The X server went away: Xlib calls on the connection fail from now on.
// Xlib calls this in place of printing the loss, then the connection's exit
// handler in place of exit(). Inside a guard the call that found the loss
// ends there; outside one, Xlib's call returns its failure to the caller,
// which on our own connections is all that happens. A connection that is
// not ours (one SDL opened before our first window could name it) would
// end the process in Xlib's exit(): it is given our exit handler first.
int Sdl_XServerLost(Display* display) {
  g_displayLost.store(true);
  if (XGuardFrame* frame = t_xGuard) {
    t_xGuard = frame->Outer;
    longjmp(frame->Jump, 1);
  }
  if (!Sdl_HandlesLoss(display)) {
    // Too late for this connection to take another exit handler (Xlib has
    // read it): what is left is to end as a lost window ends, now.
    std::fprintf(stderr, "%s: the X server went away\n", program_invocation_short_name);
    std::fflush(nullptr);
    _exit(0);
  }
  return 0;
}

void Sdl_OwnConnection(Display* display) {
  if (display == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(g_ownLock);
    for (Display* own : g_ownConnections) {
      if (own == display) return;
    }
    g_ownConnections.push_back(display);
  }
  XSetIOErrorExitHandler(display, Sdl_XDisplayLost, nullptr);
}

// On the SDL thread, after the events: WM_CLOSE for each window gone, or to
// the main window when the X server is gone.
void Sdl_CloseLostWindows() {
  if (g_displayLost.load()) {
    static bool posted = false;
    if (!posted) User32_OnQuit();
    posted = true;
    return;
  }
  if (!g_xWindowLost.exchange(false)) return;
  std::vector<Uint32> closed;
  {
    std::lock_guard<std::mutex> hold(g_xLock);
    for (unsigned long xid : g_xLost) {
      auto found = g_xWindows.find(xid);
      if (found == g_xWindows.end()) continue;
      closed.push_back(found->second);
      g_xWindows.erase(found);  // one WM_CLOSE per window
    }
    g_xLost.clear();
  }
  for (Uint32 id : closed) {
    HWND window = Sdl_WindowOf(id);
    if (window != nullptr) User32_OnClose(window);
  }
}

// Records an X window of ours; the first one's connection gets the lost-server
// handler.
void Sdl_TrackXWindow(SDL_Window* sdl) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(sdl, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Sdl_OwnConnection(info.info.x11.display);
  std::lock_guard<std::mutex> hold(g_xLock);
  g_xWindows[info.info.x11.window] = SDL_GetWindowID(sdl);
}

// The frames window managers put our windows in (the ancestor just below
// the root), each with the X window it holds. A window manager that moves a
// frame without telling the window inside (XWayland's moves a window that
// way) is heard of through the frame.
std::map<unsigned long, unsigned long> g_xFrames;  // frame -> our X window, under g_xLock

void Sdl_ForgetXWindow(SDL_Window* sdl) {
  const Uint32 id = SDL_GetWindowID(sdl);
  std::lock_guard<std::mutex> hold(g_xLock);
  for (auto at = g_xWindows.begin(); at != g_xWindows.end(); ++at) {
    if (at->second != id) continue;
    const unsigned long xid = at->first;
    g_xWindows.erase(at);
    for (auto frame = g_xFrames.begin(); frame != g_xFrames.end();) {
      frame = frame->second == xid ? g_xFrames.erase(frame) : std::next(frame);
    }
    break;
  }
}

// One of our windows was put in another parent: the frame that holds it now
// is watched (on SDL's connection, so that its moves come as SDL's events).
void Sdl_Reparented(const XReparentEvent& e) {
  {
    std::lock_guard<std::mutex> hold(g_xLock);
    if (g_xWindows.count(e.window) == 0) return;
  }
  ::Window frame = e.window;
  XGuard_Run([&] {
    const ::Window root = DefaultRootWindow(e.display);
    for (int depth = 0; depth < 16; ++depth) {
      ::Window treeRoot = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(e.display, frame, &treeRoot, &parent, &children, &count)) return;
      if (children != nullptr) XFree(children);
      if (parent == 0 || parent == root) break;
      frame = parent;
    }
    if (frame != e.window) XSelectInput(e.display, frame, StructureNotifyMask);
  });
  std::lock_guard<std::mutex> hold(g_xLock);
  for (auto at = g_xFrames.begin(); at != g_xFrames.end();) {
    at = at->second == e.window ? g_xFrames.erase(at) : std::next(at);
  }
  if (frame != e.window) g_xFrames[frame] = e.window;
}

// The window of ours whose frame this is, or null; a frame destroyed is
// forgotten.
HWND Sdl_WindowOfFrame(unsigned long frame, bool destroyed) {
  Uint32 id = 0;
  {
    std::lock_guard<std::mutex> hold(g_xLock);
    auto found = g_xFrames.find(frame);
    if (found == g_xFrames.end()) return nullptr;
    if (destroyed) {
      g_xFrames.erase(found);
      return nullptr;
    }
    auto window = g_xWindows.find(found->second);
    if (window == g_xWindows.end()) return nullptr;
    id = window->second;
  }
  return Sdl_WindowOf(id);
}

// ---------------------------------------------------------------- keyboard layout
// Key codes follow the layout the display uses (User32Input.cpp). An X
// server tells it by name: the layouts of the keyboard's groups stand, comma
// separated, in the root window's XKB rule names (as setxkbmap sets them),
// and the group in use picks one. Without an X server the keys SDL reads
// from the layout tell: '@' and ':' right of P and L are the Japanese board's.
bool Sdl_XLayoutIsJapanese(bool* japanese) {
  if (XGuard_Lost()) return false;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XGuard_OwnConnection(display);
  // Only plain data is held across the Xlib calls.
  char names[1024];
  size_t length = 0;
  unsigned group = 0;
  Atom property = XInternAtom(display, "_XKB_RULES_NAMES", True);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (property != None &&
      XGetWindowProperty(display, DefaultRootWindow(display), property, 0, sizeof names / 4, False, XA_STRING, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr && format == 8) {
    length = count < sizeof names ? count : sizeof names;
    std::memcpy(names, data, length);
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) group = state.group;
  }
  if (data != nullptr) XFree(data);
  XGuard_ForgetConnection(display);
  XCloseDisplay(display);
  // rules, model, layouts, variants, options: each ended by a zero byte
  std::string text(names, length);
  size_t at = 0;
  for (int field = 0; field < 2 && at != std::string::npos; ++field) {
    at = text.find('\0', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos || at >= text.size()) return false;
  std::string layouts = text.substr(at, text.find('\0', at) - at);
  if (layouts.empty()) return false;
  std::vector<std::string> groups;
  for (size_t from = 0; from <= layouts.size();) {
    size_t comma = layouts.find(',', from);
    if (comma == std::string::npos) comma = layouts.size();
    groups.push_back(layouts.substr(from, comma - from));
    from = comma + 1;
  }
  *japanese = groups[group < groups.size() ? group : 0] == "jp";
  return true;
}

void Sdl_ReadKeyboardLayout() {
  bool japanese = false;
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::string(driver) != "x11" || !Sdl_XLayoutIsJapanese(&japanese)) {
    japanese = SDL_GetKeyFromScancode(SDL_SCANCODE_LEFTBRACKET) == SDLK_AT &&
               SDL_GetKeyFromScancode(SDL_SCANCODE_APOSTROPHE) == SDLK_COLON;
  }
  User32_SetKeyboardLayout(japanese);
}

void Sdl_ClosePointerDisplay();

void Sdl_Quit() {
  // On a connection to a server that is gone SDL's shut-down can only fail:
  // the process ends without it.
  Sdl_ClosePointerDisplay();
  if (g_videoReady && !g_displayLost.load()) SDL_Quit();
  g_videoReady = false;
}

void Sdl_WindowEvent(const SDL_WindowEvent& e) {
  HWND window = Sdl_WindowOf(e.windowID);
  if (window == nullptr) {
    if (e.event == SDL_WINDOWEVENT_EXPOSED) MenuBar_OnPopupEvent(e.windowID, 3, 0, 0);
    if (e.event == SDL_WINDOWEVENT_FOCUS_LOST) MenuBar_OnPopupEvent(e.windowID, 4, 0, 0);
    return;
  }
  switch (e.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED: User32_OnFocus(window, true); break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      if (MenuBar_HasFocus()) break;  // the window's own menu took the keys: it stays active
      MenuBar_Close(window);
      User32_OnFocus(window, false);
      break;
    case SDL_WINDOWEVENT_MINIMIZED: User32_OnMinimized(window); break;
    case SDL_WINDOWEVENT_MAXIMIZED: User32_OnMaximized(window); break;
    case SDL_WINDOWEVENT_RESTORED: User32_OnRestored(window); break;
    case SDL_WINDOWEVENT_MOVED:
    case SDL_WINDOWEVENT_SIZE_CHANGED: User32_OnPlaced(window); break;
    case SDL_WINDOWEVENT_EXPOSED:
      MenuBar_Draw(window);
      Controls_Present(window);
      User32_Invalidate(window);
      break;
    case SDL_WINDOWEVENT_CLOSE: User32_OnClose(window); break;
    default: break;
  }
}

// A property of an X window changed: when it is the window manager's state
// of one of ours, the window follows X.
void Sdl_StateChanged(const XPropertyEvent& e) {
  Atom state = None;
  XGuard_Run([&] { state = XInternAtom(e.display, "_NET_WM_STATE", True); });
  if (state == None || e.atom != state) return;
  Uint32 id = 0;
  {
    std::lock_guard<std::mutex> hold(g_xLock);
    auto it = g_xWindows.find(e.window);
    if (it == g_xWindows.end()) return;
    id = it->second;
  }
  HWND window = Sdl_WindowOf(id);
  if (window != nullptr) User32_OnPlaced(window);
}

// One character: the most a single key press types.
bool Sdl_OneCharacter(const std::u16string& text) {
  return text.size() == 1 || (text.size() == 2 && text[0] >= 0xD800 && text[0] < 0xDC00);
}

void Sdl_Event(const SDL_Event& e) {
  const bool keyText = g_imeKeyText;
  g_imeKeyText = false;
  Sdl_InputEvent(e);
  switch (e.type) {
    case SDL_QUIT:
      User32_OnQuit();
      break;
    case SDL_WINDOWEVENT:
      Sdl_WindowEvent(e.window);
      break;
    case SDL_SYSWMEVENT:
      if (e.syswm.msg == nullptr || e.syswm.msg->subsystem != SDL_SYSWM_X11) break;
      // SDL passes DestroyNotify on: a window another client destroyed.
      if (e.syswm.msg->msg.x11.event.type == DestroyNotify) {
        Sdl_NoteLostWindow(e.syswm.msg->msg.x11.event.xdestroywindow.window);
      }
      // The window manager changed a window's state: it follows what X
      // shows (SDL tells only a change from the state it last knew, and a
      // state taken from X meanwhile leaves that behind).
      if (e.syswm.msg->msg.x11.event.type == PropertyNotify) Sdl_StateChanged(e.syswm.msg->msg.x11.event.xproperty);
      if (e.syswm.msg->msg.x11.event.type == ReparentNotify) Sdl_Reparented(e.syswm.msg->msg.x11.event.xreparent);
      if (e.syswm.msg->msg.x11.event.type == DestroyNotify) {
        Sdl_WindowOfFrame(e.syswm.msg->msg.x11.event.xdestroywindow.window, true);
      }
      // A frame of ours moved or changed size: the window inside may have
      // moved with it, without a word of its own.
      if (e.syswm.msg->msg.x11.event.type == ConfigureNotify) {
        const XConfigureEvent& configure = e.syswm.msg->msg.x11.event.xconfigure;
        if (HWND window = Sdl_WindowOfFrame(configure.window, false)) User32_OnPlaced(window);
        // One of our windows: X's or its window manager's answer to a
        // request of ours (a synthetic one where it keeps the window as it
        // is, ICCCM 4.1.5).
        Uint32 id = 0;
        {
          std::lock_guard<std::mutex> hold(g_xLock);
          auto found = g_xWindows.find(configure.window);
          if (found != g_xWindows.end()) id = found->second;
        }
        if (HWND window = id != 0 ? Sdl_WindowOf(id) : nullptr) {
          User32_OnConfigured(window, configure.serial, configure.send_event != 0, configure.width, configure.height);
        }
      }
      break;
    case SDL_KEYMAPCHANGED:
      Sdl_ReadKeyboardLayout();
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      g_keyEventMods = e.key.keysym.mod;
      if (MenuBar_OnKey(e.key.keysym.scancode, e.type == SDL_KEYDOWN)) break;
      g_imeKeyText = User32_OnKey(Sdl_WindowOf(e.key.windowID), e.key.keysym.scancode, e.type == SDL_KEYDOWN,
                                  e.key.repeat != 0, (e.key.keysym.mod & KMOD_ALT) != 0,
                                  (e.key.keysym.mod & KMOD_NUM) != 0);
      break;
    case SDL_TEXTINPUT: {
      std::u16string text = User32_Utf16(e.text.text);
      if (keyText && Sdl_OneCharacter(text)) break;  // the character of a key the input method took
      User32_OnText(Sdl_WindowOf(e.text.windowID), text, (g_keyEventMods & KMOD_ALT) != 0,
                    (g_keyEventMods & KMOD_CTRL) != 0);
      break;
    }
    case SDL_MOUSEMOTION: {
      HWND window = Sdl_WindowOf(e.motion.windowID);
      if (window == nullptr) {
        MenuBar_OnPopupEvent(e.motion.windowID, 0, e.motion.x, e.motion.y);
      } else if (!MenuBar_OnMouseMove(window, e.motion.x, e.motion.y)) {
        User32_OnMouseMove(window, e.motion.x, e.motion.y);
      }
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      HWND window = Sdl_WindowOf(e.button.windowID);
      bool down = e.type == SDL_MOUSEBUTTONDOWN;
      if (window == nullptr) {
        MenuBar_OnPopupEvent(e.button.windowID, down ? 1 : 2, e.button.x, e.button.y);
      } else if (!MenuBar_OnMouseButton(window, down, e.button.x, e.button.y)) {
        User32_OnMouseButton(window, e.button.button, down, e.button.x, e.button.y);
      }
      break;
    }
    case SDL_DROPBEGIN:
      g_drops[e.drop.windowID].clear();
      break;
    case SDL_DROPFILE:
      if (e.drop.file != nullptr) {
        g_drops[e.drop.windowID].push_back(e.drop.file);
        SDL_free(e.drop.file);
      }
      break;
    case SDL_DROPCOMPLETE: {
      std::vector<std::string> files;
      files.swap(g_drops[e.drop.windowID]);
      g_drops.erase(e.drop.windowID);
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      if (!files.empty()) User32_OnDropFiles(Sdl_WindowOf(e.drop.windowID), files, x, y);
      break;
    }
    case SDL_MOUSEWHEEL: {
      int x = 0, y = 0;
      SDL_GetGlobalMouseState(&x, &y);
      int sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
      User32_OnMouseWheel(Sdl_WindowOf(e.wheel.windowID), sign * e.wheel.x, sign * e.wheel.y, x, y);
      break;
    }
    default:
      break;
  }
}

}  // namespace

bool XGuard_Lost() { return g_displayLost.load(); }

bool XGuard_RunRaw(void (*call)(void* data), void* data) {
  if (g_displayLost.load()) return false;
  static const bool faultsCaught = Sdl_CatchFaultsInGuards();
  (void)faultsCaught;
  XGuardFrame frame;
  frame.Outer = t_xGuard;
  if (setjmp(frame.Jump) != 0) return false;  // the jump has put the outer guard back
  t_xGuard = &frame;
  call(data);
  t_xGuard = frame.Outer;
  return !g_displayLost.load();
}

void XGuard_OwnConnection(void* display) { Sdl_OwnConnection(static_cast<Display*>(display)); }

void XGuard_ForgetConnection(void* display) {
  std::lock_guard<std::mutex> hold(g_ownLock);
  for (auto at = g_ownConnections.begin(); at != g_ownConnections.end(); ++at) {
    if (*at != display) continue;
    g_ownConnections.erase(at);
    return;
  }
}

namespace {

// Whether a thread is the SDL thread does not change in its life, so each
// thread asks the kernel once; a fork makes every thread ask again.
std::atomic<unsigned> g_forkGeneration{1};
thread_local unsigned t_sdlThreadGeneration = 0;
thread_local bool t_onSdlThread = false;

void Sdl_OnFork() { g_forkGeneration.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

bool Sdl_OnSdlThread() {
  static const bool forkHandler = pthread_atfork(nullptr, nullptr, Sdl_OnFork) == 0;
  (void)forkHandler;
  const unsigned generation = g_forkGeneration.load(std::memory_order_relaxed);
  if (t_sdlThreadGeneration != generation) {
    t_onSdlThread = static_cast<pid_t>(syscall(SYS_gettid)) == getpid();
    t_sdlThreadGeneration = generation;
  }
  return t_onSdlThread;
}

namespace {

// Said once on standard error when video cannot start for a window: a
// program whose window never comes would otherwise run on without a word.
// The line begins with the program's own name (the host's is "korvan").
void Sdl_SayNoDisplay(const char* reason) {
  static bool said = false;
  if (said) return;
  said = true;
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  const char* display = std::getenv("DISPLAY");
  if (driver != nullptr && *driver == 0) driver = nullptr;
  std::fprintf(stderr,
               "%s: no display: video driver %s%s%s could not start (%s, DISPLAY=%s%s%s); DISPLAY must name a "
               "running X server, or SDL_VIDEODRIVER=offscreen runs without a window on purpose\n",
               program_invocation_short_name, driver != nullptr ? "\"" : "",
               driver != nullptr ? driver : "(SDL's choice)", driver != nullptr ? "\"" : "",
               reason != nullptr && *reason != 0 ? reason : "no reason given", display != nullptr ? "\"" : "",
               display != nullptr ? display : "unset", display != nullptr ? "\"" : "");
  std::fflush(stderr);
}

// A process that shows no windows (the library started window-less) needs
// no display: without one its video runs on SDL's driver without a screen,
// chosen here (g_displayless), and nothing is said.
std::atomic<bool> g_windowless{false};
bool g_displayless = false;

const char* Sdl_NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0 ? value : nullptr;
}

// Starts video on the driver SDL_VIDEODRIVER names, else on SDL's choice
// among the drivers with a screen. False, with the reason, when none came up.
bool Sdl_StartOnDisplay(std::string* reason) {
  int started = -1;
  if (!XGuard_Run([&started] { started = SDL_InitSubSystem(SDL_INIT_VIDEO); })) {
    *reason = "the X server went away while video started";
    return false;
  }
  if (started != 0) {
    *reason = SDL_GetError();
    return false;
  }
  const char* chosen = SDL_GetCurrentVideoDriver();
  if (Sdl_NonEmptyEnv("SDL_VIDEODRIVER") == nullptr && chosen != nullptr &&
      (std::strcmp(chosen, "offscreen") == 0 || std::strcmp(chosen, "dummy") == 0)) {
    // SDL fell back to a driver without a screen: a window nobody sees is
    // no window. Only a driver asked for by name runs so.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    *reason = "no X server or Wayland compositor answered";
    return false;
  }
  return true;
}

// The display-less path of a window-less process: SDL's driver without a
// screen, as SDL_VIDEODRIVER=offscreen would choose it.
bool Sdl_StartDisplayless() {
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  SDL_ResetHint(SDL_HINT_VIDEODRIVER);
  return started;
}

bool Sdl_VideoStarted(bool displayless) {
  g_videoReady = true;
  g_displayless = displayless;
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  Sdl_ReadKeyboardLayout();
  std::atexit(Sdl_Quit);
  joystick::Joy_Start();  // so that pads coming and going reach the windows from the start
  return true;
}

}  // namespace

void Sdl_SetWindowless(bool windowless) { g_windowless.store(windowless); }

bool Sdl_EnsureVideo() {
  // No display now is no display later: each way is tried once.
  static bool displayTried = false, displaylessTried = false;
  if (g_videoReady) return true;
  if (!Sdl_OnSdlThread()) return false;
  const bool windowless = g_windowless.load();
  const bool driverNamed = Sdl_NonEmptyEnv("SDL_VIDEODRIVER") != nullptr;
  // A window-less process tries a display only where the environment names
  // one (or a driver): it is not sent looking for a desktop that is not there.
  const bool displayNamed =
      driverNamed || Sdl_NonEmptyEnv("DISPLAY") != nullptr || Sdl_NonEmptyEnv("WAYLAND_DISPLAY") != nullptr;
  const bool tryDisplay = !displayTried && (!windowless || displayNamed);
  const bool tryDisplayless = windowless && !driverNamed && !displaylessTried;
  if (!tryDisplay && !tryDisplayless) return false;
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");         // user32 turns SIGINT/SIGTERM into WM_CLOSE itself
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");  // closing a window is WM_CLOSE, not a quit
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");  // candidates come from the IME's own window: IMM cannot hand them out
  SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");  // a click that activates a window reaches it, as on Windows
  // A window in full screen of its own display mode that loses the focus is
  // minimised by its owner (the library's deactivation), as on Windows.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  if (tryDisplay) {
    displayTried = true;
    // Set first, so that SDL's own X error handler passes errors on to it.
    XSetErrorHandler(Sdl_XError);
    XSetIOErrorHandler(Sdl_XServerLost);
    std::string reason;
    if (Sdl_StartOnDisplay(&reason)) return Sdl_VideoStarted(false);
    if (!windowless) {
      Sdl_SayNoDisplay(reason.c_str());
      return false;
    }
  }
  if (!tryDisplayless) return false;
  displaylessTried = true;
  return Sdl_StartDisplayless() && Sdl_VideoStarted(true);
}

bool Sdl_TopLevelWindowsAllowed() {
  // The windows of a window-less process are not shown: they need no display.
  if (g_windowless.load()) return true;
  if (!Sdl_EnsureVideo() || XGuard_Lost()) return false;
  if (g_displayless) {
    // Video came up without a screen while the process was window-less.
    Sdl_SayNoDisplay("no X server or Wayland compositor answered");
    return false;
  }
  return true;
}

namespace {

// SDL makes no window wider or taller than this (it refuses: "Window is too
// large."), though it lets one grow past it afterwards.
constexpr int kLargestWindow = 16384;

}  // namespace

bool Sdl_WindowSizeAllowed(int width, int height) {
  return g_windowless.load() || (width <= kLargestWindow && height <= kLargestWindow);
}

void Sdl_SayWindowTooLarge(int width, int height) {
  std::fprintf(stderr, "%s: cannot show a window of %d x %d pixels: a window is at most %d x %d here\n",
               program_invocation_short_name, width, height, kLargestWindow, kLargestWindow);
  std::fflush(stderr);
}

namespace {

// The X connection and window behind an SDL window; false for another driver.
bool Sdl_XWindow(void* sdl, Display** display, ::Window* xwindow);

// A window's place is its client's (the window rectangle less the frame of
// its style), whatever frame a window manager draws around it: the window
// asks for static gravity, so that a window manager keeps the client where
// it is put when it maps it, frames it or takes its frame away. SDL keeps
// the other size hints when it changes them.
void Sdl_KeepClientPlace(void* sdl) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!Sdl_XWindow(sdl, &display, &xwindow)) return;
  XGuard_Run([&] {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    long given = 0;
    if (!XGetWMNormalHints(display, xwindow, hints, &given)) hints->flags = 0;
    if ((hints->flags & PWinGravity) == 0 || hints->win_gravity != StaticGravity) {
      hints->flags |= PWinGravity;
      hints->win_gravity = StaticGravity;
      XSetWMNormalHints(display, xwindow, hints);
    }
    XFree(hints);
  });
}

}  // namespace

void* Sdl_CreateWindow(HWND window, const std::u16string& title, const RECT& client, DWORD style) {
  if (!Sdl_EnsureVideo()) return nullptr;
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if ((style & WS_CAPTION) != WS_CAPTION && (style & WS_THICKFRAME) == 0) flags |= SDL_WINDOW_BORDERLESS;
  if (style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
  int width = client.right - client.left, height = client.bottom - client.top;
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  std::string utf8 = User32_Utf8(title);
  const char* text = utf8.c_str();
  SDL_Window* sdl = nullptr;
  bool made = XGuard_Run([&] {
    sdl = SDL_CreateWindow(text, client.left, client.top, width, height, flags | SDL_WINDOW_OPENGL);
    // A video driver without OpenGL (the dummy one) still gets a window.
    if (sdl == nullptr) sdl = SDL_CreateWindow(text, client.left, client.top, width, height, flags);
  });
  if (!made || sdl == nullptr) return nullptr;  // a window half made on a lost server is left to the process's end
  SDL_SetWindowData(sdl, kWindowKey, window);
  Sdl_TrackXWindow(sdl);
  Sdl_KeepClientPlace(sdl);
  bool shown = XGuard_Run([&] {
    SDL_ShowWindow(sdl);
    if (!g_textInputStarted) SDL_StartTextInput();
  });
  if (!shown) return nullptr;
  g_textInputStarted = true;
  return sdl;
}

namespace {

// SDL calls on a window: on the SDL thread, and not once the X server is
// gone (SDL would wait for the server's answer to showing or hiding it for
// ever).
bool Sdl_WindowCalls(void* sdl) { return sdl != nullptr && Sdl_OnSdlThread() && !g_displayLost.load(); }

}  // namespace

void Sdl_DestroyWindow(void* sdl) {
  if (!g_videoReady || !Sdl_WindowCalls(sdl)) return;
  glcore::GlCore_WindowClosing(sdl);
  Sdl_ForgetXWindow(static_cast<SDL_Window*>(sdl));
  XGuard_Run([sdl] { SDL_DestroyWindow(static_cast<SDL_Window*>(sdl)); });
}

void Sdl_ShowWindow(void* sdl, bool show) {
  if (!Sdl_WindowCalls(sdl)) return;
  auto* window = static_cast<SDL_Window*>(sdl);
  XGuard_Run([window, show] { show ? SDL_ShowWindow(window) : SDL_HideWindow(window); });
}

void Sdl_Minimize(void* sdl) {
  if (Sdl_WindowCalls(sdl)) XGuard_Run([sdl] { SDL_MinimizeWindow(static_cast<SDL_Window*>(sdl)); });
}

void Sdl_Maximize(void* sdl) {
  if (Sdl_WindowCalls(sdl)) XGuard_Run([sdl] { SDL_MaximizeWindow(static_cast<SDL_Window*>(sdl)); });
}

void Sdl_Restore(void* sdl) {
  if (Sdl_WindowCalls(sdl)) XGuard_Run([sdl] { SDL_RestoreWindow(static_cast<SDL_Window*>(sdl)); });
}

void Sdl_Raise(void* sdl) {
  if (Sdl_WindowCalls(sdl)) XGuard_Run([sdl] { SDL_RaiseWindow(static_cast<SDL_Window*>(sdl)); });
}

unsigned long Sdl_SetGeometry(void* sdl, const RECT& client) {
  if (!Sdl_WindowCalls(sdl)) return 0;
  auto* window = static_cast<SDL_Window*>(sdl);
  const int width = std::max<int>(1, client.right - client.left), height = std::max<int>(1, client.bottom - client.top);
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!Sdl_XWindow(sdl, &display, &xwindow)) {
    XGuard_Run([&] {
      SDL_SetWindowPosition(window, client.left, client.top);
      SDL_SetWindowSize(window, width, height);
    });
    return 0;
  }
  // Place and size asked of X directly: SDL would take away the frame it
  // last heard of, which is stale for a while after a window manager frames
  // the window anew (back from full screen, a caption given), and it would
  // take the size asked for its own before X shows it, which a window
  // manager may refuse (SDL hears of no change then). SDL follows what X
  // reports, its surface too. With static gravity the client goes where it
  // is put.
  Sdl_KeepClientPlace(sdl);
  const bool resizable = (SDL_GetWindowFlags(window) & SDL_WINDOW_RESIZABLE) != 0;
  unsigned long serial = 0;
  XGuard_Run([&] {
    int nowWidth = 0, nowHeight = 0;
    SDL_GetWindowSize(window, &nowWidth, &nowHeight);
    const bool sized = nowWidth != width || nowHeight != height;
    if (sized && !resizable) {
      // A window of fixed size is fixed at its new size (its minimum and
      // maximum), as SDL keeps it.
      XSizeHints* hints = XAllocSizeHints();
      if (hints != nullptr) {
        long given = 0;
        if (!XGetWMNormalHints(display, xwindow, hints, &given)) hints->flags = 0;
        hints->flags |= PMinSize | PMaxSize;
        hints->min_width = hints->max_width = width;
        hints->min_height = hints->max_height = height;
        XSetWMNormalHints(display, xwindow, hints);
        XFree(hints);
      }
    }
    serial = NextRequest(display);
    if (sized) {
      XMoveResizeWindow(display, xwindow, client.left, client.top, static_cast<unsigned>(width),
                        static_cast<unsigned>(height));
    } else {
      XMoveWindow(display, xwindow, client.left, client.top);
    }
    XFlush(display);
  });
  return serial;
}

namespace {

// The X connection and window behind an SDL window; false for another driver.
bool Sdl_XWindow(void* sdl, Display** display, ::Window* xwindow) {
  if (!Sdl_WindowCalls(sdl)) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdl), &info) || info.subsystem != SDL_SYSWM_X11) return false;
  *display = info.info.x11.display;
  *xwindow = info.info.x11.window;
  return true;
}

// The 32-bit items of a window property (atoms, windows, cardinals), at
// most `capacity` of them; their count (0 when there is no such property).
// Plain C data only: it runs inside a guard.
int Sdl_XProperty(Display* display, ::Window xwindow, const char* name, Atom type, unsigned long* items,
                  int capacity) {
  Atom property = XInternAtom(display, name, False);
  Atom actualType = 0;
  int format = 0, count = 0;
  unsigned long got = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, xwindow, property, 0, capacity, False, type, &actualType, &format, &got, &after,
                         &data) == Success &&
      data != nullptr && format == 32 && actualType == type) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // Xlib hands 32-bit items as longs
    for (; count < capacity && static_cast<unsigned long>(count) < got; ++count) items[count] = values[count];
  }
  if (data != nullptr) XFree(data);
  return count;
}

}  // namespace

bool Sdl_WindowManaged(void* sdl) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!Sdl_XWindow(sdl, &display, &xwindow)) return false;
  bool managed = false;
  XGuard_Run([&] {
    // A window manager names its check window on the root window and on
    // the check window itself (a stale name on the root alone says nothing).
    unsigned long check = 0, self = 0;
    if (Sdl_XProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &check, 1) != 1 ||
        check == 0) {
      return;
    }
    managed = Sdl_XProperty(display, check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &self, 1) == 1 && self == check;
  });
  return managed;
}

namespace {

// Whether X shows the window in the state named, and in the second one too
// where one is named (_NET_WM_STATE).
bool Sdl_InStates(void* sdl, const char* name, const char* second = nullptr) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!Sdl_XWindow(sdl, &display, &xwindow)) return false;
  bool first = false, other = second == nullptr;
  XGuard_Run([&] {
    const Atom firstAtom = XInternAtom(display, name, False);
    const Atom otherAtom = second != nullptr ? XInternAtom(display, second, False) : 0;
    unsigned long states[32];
    const int count = Sdl_XProperty(display, xwindow, "_NET_WM_STATE", XA_ATOM, states, 32);
    for (int i = 0; i < count; ++i) {
      first = first || states[i] == firstAtom;
      other = other || (second != nullptr && states[i] == otherAtom);
    }
  });
  return first && other;
}

}  // namespace

bool Sdl_MaximizedNow(void* sdl) {
  return Sdl_InStates(sdl, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
}

bool Sdl_FullScreenNow(void* sdl) { return Sdl_InStates(sdl, "_NET_WM_STATE_FULLSCREEN"); }

bool Sdl_FrameExtents(void* sdl, RECT* extents) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!Sdl_XWindow(sdl, &display, &xwindow)) return false;
  unsigned long sides[4] = {};
  int count = 0;
  XGuard_Run([&] { count = Sdl_XProperty(display, xwindow, "_NET_FRAME_EXTENTS", XA_CARDINAL, sides, 4); });
  if (count != 4) return false;
  *extents = RECT{static_cast<LONG>(sides[0]), static_cast<LONG>(sides[2]), static_cast<LONG>(sides[1]),
                  static_cast<LONG>(sides[3])};
  return true;
}

XPlacement Sdl_XGeometry(void* sdl, RECT* surface) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!Sdl_XWindow(sdl, &display, &xwindow)) {
    // Another video driver: as SDL last heard it.
    if (!Sdl_WindowCalls(sdl)) return XPlacement::kUnknown;
    auto* window = static_cast<SDL_Window*>(sdl);
    int x = 0, y = 0, width = 0, height = 0;
    SDL_GetWindowPosition(window, &x, &y);
    SDL_GetWindowSize(window, &width, &height);
    *surface = RECT{x, y, x + width, y + height};
    return XPlacement::kSettled;
  }
  XPlacement placement = XPlacement::kUnknown;
  XGuard_Run([&] {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, xwindow, &attributes)) return;
    int x = 0, y = 0;
    ::Window child = 0;
    const ::Window root = DefaultRootWindow(display);
    if (!XTranslateCoordinates(display, xwindow, root, 0, 0, &x, &y, &child)) return;
    *surface = RECT{x, y, x + attributes.width, y + attributes.height};
    placement = XPlacement::kSettled;
    // Hidden by the window manager, or not shown: the place says nothing yet.
    const Atom hiddenAtom = XInternAtom(display, "_NET_WM_STATE_HIDDEN", False);
    unsigned long states[32];
    const int count = Sdl_XProperty(display, xwindow, "_NET_WM_STATE", XA_ATOM, states, 32);
    bool hidden = attributes.map_state != IsViewable;
    for (int i = 0; i < count; ++i) hidden = hidden || states[i] == hiddenAtom;
    if (hidden) {
      placement = XPlacement::kHidden;
      return;
    }
    // The frame the window manager put it in (the ancestor just below the
    // root) holds the window once the window manager is done, whatever its
    // shape: sides of any size, a border of the frame's own X window
    // (fluxbox), a handle below, more than the sides it tells. While openbox
    // animates a minimise or a restore it moves and shrinks the frame to a
    // strip, and the window inside passes through places outside it.
    ::Window frame = xwindow;
    for (int depth = 0; depth < 16; ++depth) {
      ::Window treeRoot = 0, parent = 0, *children = nullptr;
      unsigned int childCount = 0;
      if (!XQueryTree(display, frame, &treeRoot, &parent, &children, &childCount)) return;
      if (children != nullptr) XFree(children);
      if (parent == 0 || parent == root) break;
      frame = parent;
    }
    if (frame == xwindow) return;  // not reparented: no frame to check
    XWindowAttributes frameAttributes{};
    if (!XGetWindowAttributes(display, frame, &frameAttributes)) return;
    // The frame's inside (its place is that of its border's outer corner on
    // the root window), where its children show.
    const long left = frameAttributes.x + frameAttributes.border_width;
    const long top = frameAttributes.y + frameAttributes.border_width;
    const bool holds = x >= left && y >= top && x + attributes.width <= left + frameAttributes.width &&
                       y + attributes.height <= top + frameAttributes.height;
    if (!holds) placement = XPlacement::kMoving;
  });
  return placement;
}

XFocus Sdl_XFocus(void* sdl) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!Sdl_XWindow(sdl, &display, &xwindow)) return XFocus::kUnknown;
  XFocus place = XFocus::kNowhere;
  XGuard_Run([&] {
    const ::Window root = DefaultRootWindow(display);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    unsigned long state = 0;
    if (Sdl_XProperty(display, xwindow, "WM_STATE", wmState, &state, 1) == 1 && state == IconicState) {
      place = XFocus::kElsewhere;
      return;
    }
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // The focused window's way up to the root: whether it is ours (or one
    // inside it), and whether it is (or lies in) another client's window.
    bool client = false;
    ::Window at = focus;
    for (int depth = 0; depth < 32 && at != None && at != PointerRoot && at != root; ++depth) {
      if (at == xwindow) {
        place = XFocus::kHere;
        return;
      }
      unsigned long item = 0;
      if (Sdl_XProperty(display, at, "WM_STATE", wmState, &item, 1) == 1) client = true;
      ::Window treeRoot = 0, parent = 0, *children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display, at, &treeRoot, &parent, &children, &count)) break;
      if (children != nullptr) XFree(children);
      at = parent;
    }
    // The window manager's word on the active window, where it keeps one
    // (it names ours still while it frames it anew, and another one as soon
    // as the player went there); without it, X's focus tells.
    const Atom activeName = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long got = 0, after = 0;
    unsigned char* data = nullptr;
    const bool told = XGetWindowProperty(display, root, activeName, 0, 1, False, XA_WINDOW, &type, &format, &got,
                                         &after, &data) == Success &&
                      data != nullptr && type == XA_WINDOW && format == 32 && got == 1;
    const unsigned long active = told ? *reinterpret_cast<const unsigned long*>(data) : 0;
    if (data != nullptr) XFree(data);
    if (told ? active != None && active != xwindow : client) place = XFocus::kElsewhere;
  });
  return place;
}

void Sdl_SetResizable(void* sdl, bool resizable) {
  if (!Sdl_WindowCalls(sdl)) return;
  XGuard_Run([&] { SDL_SetWindowResizable(static_cast<SDL_Window*>(sdl), resizable ? SDL_TRUE : SDL_FALSE); });
}

void Sdl_SetDecorated(void* sdl, bool decorated) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!Sdl_XWindow(sdl, &display, &xwindow)) {
    if (Sdl_WindowCalls(sdl)) SDL_SetWindowBordered(static_cast<SDL_Window*>(sdl), decorated ? SDL_TRUE : SDL_FALSE);
    return;
  }
  XGuard_Run([&] {
    // Motif's hints: the decorations field given, and all of them or none.
    const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    long value[5] = {2, 0, decorated ? 1 : 0, 0, 0};
    XChangeProperty(display, xwindow, hints, hints, 32, PropModeReplace, reinterpret_cast<unsigned char*>(value), 5);
    XFlush(display);
  });
}

bool Sdl_ExclusiveFullScreen(void* sdl) {
  if (!Sdl_WindowCalls(sdl)) return false;
  return (SDL_GetWindowFlags(static_cast<SDL_Window*>(sdl)) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN;
}

void Sdl_SetSizeHints(void* sdl, bool resizable, int width, int height) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (width < 1 || height < 1 || !Sdl_XWindow(sdl, &display, &xwindow)) return;
  XGuard_Run([&] {
    XSizeHints* hints = XAllocSizeHints();
    if (hints == nullptr) return;
    long given = 0;
    if (!XGetWMNormalHints(display, xwindow, hints, &given)) hints->flags = 0;
    if (!resizable) {
      hints->flags |= PMinSize | PMaxSize;
      hints->min_width = hints->max_width = width;
      hints->min_height = hints->max_height = height;
    } else if ((hints->flags & PMaxSize) != 0 && hints->min_width == hints->max_width &&
               hints->min_height == hints->max_height) {
      hints->flags &= ~(PMinSize | PMaxSize);  // a fixed size left behind
    }
    XSetWMNormalHints(display, xwindow, hints);
    XFree(hints);
    XFlush(display);
  });
}

namespace {

// Names the display a full-screen window is to cover, by its Xinerama
// index, where there are several (_NET_WM_FULLSCREEN_MONITORS); a window
// manager that does not know the message takes the display the window
// stands on.
void Sdl_FullScreenMonitors(Display* display, ::Window xwindow, const RECT& bounds) {
  int count = 0;
  XineramaScreenInfo* screens = XineramaIsActive(display) ? XineramaQueryScreens(display, &count) : nullptr;
  long index = -1;
  for (int i = 0; i < count; ++i) {
    const XineramaScreenInfo& s = screens[i];
    if (s.x_org == bounds.left && s.y_org == bounds.top && s.x_org + s.width == bounds.right &&
        s.y_org + s.height == bounds.bottom) {
      index = i;
    }
  }
  if (screens != nullptr) XFree(screens);
  if (count < 2 || index < 0) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = xwindow;
  e.xclient.message_type = XInternAtom(display, "_NET_WM_FULLSCREEN_MONITORS", False);
  e.xclient.format = 32;
  for (int i = 0; i < 4; ++i) e.xclient.data.l[i] = index;  // top, bottom, left, right
  e.xclient.data.l[4] = 1;  // from an application
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace

bool Sdl_SetFullScreen(void* sdl, bool fullScreen, const RECT& bounds) {
  if (!Sdl_WindowCalls(sdl)) return false;
  auto* window = static_cast<SDL_Window*>(sdl);
  // A display mode of its own (ChangeDisplaySettings, a swap chain's full
  // screen) is SDL's exclusive full screen: left as it is.
  if ((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN) return false;
  Display* display = nullptr;
  ::Window xwindow = 0;
  const bool x11 = Sdl_XWindow(sdl, &display, &xwindow);
  bool asked = false;
  XGuard_Run([&] {
    if (!fullScreen) {
      asked = SDL_SetWindowFullscreen(window, 0) == 0;
      return;
    }
    if (x11) Sdl_FullScreenMonitors(display, xwindow, bounds);
    if (x11 && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP) {
      // SDL holds the window full screen still, and took that back from the
      // window manager for a minimise: asked of the window manager again,
      // with any size allowed meanwhile (a window manager refuses full screen
      // to a window of fixed size), as SDL asks it.
      if ((SDL_GetWindowFlags(window) & SDL_WINDOW_RESIZABLE) == 0) {
        XSizeHints* hints = XAllocSizeHints();
        if (hints != nullptr) {
          long given = 0;
          if (XGetWMNormalHints(display, xwindow, hints, &given)) {
            hints->flags &= ~(PMinSize | PMaxSize);
            XSetWMNormalHints(display, xwindow, hints);
          }
          XFree(hints);
        }
      }
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = xwindow;
      e.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
      e.xclient.format = 32;
      e.xclient.data.l[0] = 1;  // add
      e.xclient.data.l[1] = static_cast<long>(XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False));
      e.xclient.data.l[3] = 1;  // from an application
      XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
      XFlush(display);
      asked = true;
      return;
    }
    // SDL asks for the display the window stands on (and lets a window of
    // fixed size be sized for it meanwhile).
    SDL_SetWindowPosition(window, bounds.left, bounds.top);
    asked = SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
    if (x11) XFlush(display);
  });
  return asked;
}

void Sdl_SetTitle(void* sdl, const std::u16string& title) {
  if (!Sdl_WindowCalls(sdl)) return;
  std::string utf8 = User32_Utf8(title);
  const char* text = utf8.c_str();
  XGuard_Run([sdl, text] { SDL_SetWindowTitle(static_cast<SDL_Window*>(sdl), text); });
}

void Sdl_PumpEvents() {
  if (!g_videoReady || !Sdl_OnSdlThread()) return;
  SDL_Event e;
  if (g_displayLost.load()) {
    // Events already queued are still handled; SDL's own pump would read the
    // broken connection.
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) Sdl_Event(e);
  } else {
    // One guard per event read: the handlers run C++ code, no jump across them.
    int got = 0;
    while (XGuard_Run([&] { got = SDL_PollEvent(&e); }) && got == 1) Sdl_Event(e);
  }
  Sdl_CloseLostWindows();
}

namespace {

// SDL counts a 24-bit visual's 4-byte pixels as 24 bits and 555 as 15; the
// desktop of Windows reads 32 and 16 for them.
int Sdl_ModeBits(Uint32 format) {
  int bits = SDL_BITSPERPIXEL(format);
  if (SDL_BYTESPERPIXEL(format) == 4) return 32;
  return bits == 15 ? 16 : bits;
}

User32DisplayMode Sdl_Mode(const SDL_DisplayMode& mode) {
  // A server that does not tell its refresh rate (Xvfb) is taken as the common 60 Hz.
  return User32DisplayMode{mode.w, mode.h, Sdl_ModeBits(mode.format), mode.refresh_rate > 0 ? mode.refresh_rate : 60};
}

bool Sdl_SameMode(const User32DisplayMode& a, const User32DisplayMode& b) {
  return a.Width == b.Width && a.Height == b.Height && a.Bits == b.Bits && a.Refresh == b.Refresh;
}

std::mutex g_displayLock;
std::vector<SdlDisplay> g_displays;  // the last reading, under g_displayLock

bool Sdl_ReadDisplays(std::vector<SdlDisplay>* displays) {
  int count = SDL_GetNumVideoDisplays();
  if (count < 1) return false;
  const char* driver = SDL_GetCurrentVideoDriver();
  for (int i = 0; i < count; ++i) {
    SdlDisplay d;
    SDL_Rect r{}, u{};
    SDL_DisplayMode desktop{};
    if (SDL_GetDisplayBounds(i, &r) != 0 || SDL_GetDesktopDisplayMode(i, &desktop) != 0) return false;
    int usable = -1;  // the work area is read from the server; the rest SDL keeps
    XGuard_Run([&] { usable = SDL_GetDisplayUsableBounds(i, &u); });
    if (usable != 0) u = r;
    d.Bounds = RECT{r.x, r.y, r.x + r.w, r.y + r.h};
    d.Usable = RECT{u.x, u.y, u.x + u.w, u.y + u.h};
    const char* name = SDL_GetDisplayName(i);
    d.Name = name != nullptr ? name : "";
    d.Driver = driver != nullptr ? driver : "";
    d.Desktop = Sdl_Mode(desktop);
    int modes = SDL_GetNumDisplayModes(i);
    for (int m = 0; m < modes; ++m) {
      SDL_DisplayMode mode{};
      if (SDL_GetDisplayMode(i, m, &mode) != 0) continue;
      User32DisplayMode entry = Sdl_Mode(mode);
      bool seen = false;
      for (const User32DisplayMode& have : d.Modes) seen = seen || Sdl_SameMode(have, entry);
      if (!seen) d.Modes.push_back(entry);
    }
    bool hasDesktop = false;
    for (const User32DisplayMode& have : d.Modes) hasDesktop = hasDesktop || Sdl_SameMode(have, d.Desktop);
    if (!hasDesktop) d.Modes.insert(d.Modes.begin(), d.Desktop);
    displays->push_back(d);
  }
  return true;
}

}  // namespace

bool Sdl_Displays(std::vector<SdlDisplay>* displays) {
  std::vector<SdlDisplay> fresh;
  if (Sdl_OnSdlThread() && Sdl_EnsureVideo() && Sdl_ReadDisplays(&fresh)) {
    std::lock_guard<std::mutex> hold(g_displayLock);
    g_displays = fresh;
  }
  std::lock_guard<std::mutex> hold(g_displayLock);
  *displays = g_displays;
  return !displays->empty();
}

bool Sdl_SetFullscreenMode(void* sdl, const User32DisplayMode* mode) {
  if (sdl == nullptr || !Sdl_OnSdlThread()) return false;
  auto* window = static_cast<SDL_Window*>(sdl);
  if (mode == nullptr) return SDL_SetWindowFullscreen(window, 0) == 0;
  SDL_DisplayMode wanted{};
  wanted.w = mode->Width;
  wanted.h = mode->Height;
  wanted.refresh_rate = mode->Refresh;
  SDL_DisplayMode closest{};
  int display = SDL_GetWindowDisplayIndex(window);
  if (display < 0 || SDL_GetClosestDisplayMode(display, &wanted, &closest) == nullptr) return false;
  return SDL_SetWindowDisplayMode(window, &closest) == 0 && SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) == 0;
}

bool Sdl_SetShape(void* sdl, const std::vector<RECT>* rects) {
  if (sdl == nullptr || !Sdl_OnSdlThread()) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdl), &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  ::Window xwindow = info.info.x11.window;
  int event = 0, error = 0;
  if (!XShapeQueryExtension(display, &event, &error)) return false;
  if (rects == nullptr) {
    XShapeCombineMask(display, xwindow, ShapeBounding, 0, 0, None, ShapeSet);
    XShapeCombineMask(display, xwindow, ShapeInput, 0, 0, None, ShapeSet);
  } else {
    std::vector<XRectangle> shape;
    shape.reserve(rects->size());
    for (const RECT& r : *rects) {
      if (r.right <= r.left || r.bottom <= r.top) continue;
      shape.push_back(XRectangle{static_cast<short>(r.left), static_cast<short>(r.top),
                                 static_cast<unsigned short>(r.right - r.left), static_cast<unsigned short>(r.bottom - r.top)});
    }
    // One request: a window without an input shape of its own takes input
    // within its bounding shape only, so the bounding shape does for both.
    XShapeCombineRectangles(display, xwindow, ShapeBounding, 0, 0, shape.data(), static_cast<int>(shape.size()), ShapeSet,
                            Unsorted);
  }
  XFlush(display);
  return true;
}

void Sdl_SetOpacity(void* sdl, float opacity) {
  if (sdl != nullptr && Sdl_OnSdlThread()) SDL_SetWindowOpacity(static_cast<SDL_Window*>(sdl), opacity);
}

bool Sdl_GetClipboard(std::u16string* text) {
  if (!Sdl_EnsureVideo()) return false;
  char* utf8 = SDL_GetClipboardText();
  if (utf8 == nullptr) return false;
  *text = User32_Utf16(utf8);
  SDL_free(utf8);
  return true;
}

void Sdl_ShowCursor(bool show) {
  if (g_videoReady && Sdl_OnSdlThread()) SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

namespace {

// A connection of our own that asks the X server where the pointer is and
// who holds the clipboard. SDL's global mouse state follows only the motion
// SDL hears of, and a warp made by another client (XWarpPointer, xdotool)
// brings none. Opened on first use by the process that uses it, closed with
// SDL.
Display* g_pointerDisplay = nullptr;
pid_t g_pointerDisplayOwner = 0;
bool g_pointerDisplayTried = false;

// SDL's window that took the clipboard when this process last set it (None
// before): the clipboard is ours while that window owns the selection.
::Window g_clipboardWindow = None;

Display* Sdl_PointerDisplay() {
  if (g_pointerDisplayOwner != getpid()) {  // a fork's child does not speak on its parent's connection
    g_pointerDisplay = nullptr;
    g_pointerDisplayTried = false;
  }
  if (g_pointerDisplay != nullptr || g_pointerDisplayTried || XGuard_Lost()) return g_pointerDisplay;
  g_pointerDisplayTried = true;
  g_pointerDisplayOwner = getpid();
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::string(driver) != "x11") return nullptr;
  g_pointerDisplay = XOpenDisplay(nullptr);
  XGuard_OwnConnection(g_pointerDisplay);
  return g_pointerDisplay;
}

void Sdl_ClosePointerDisplay() {
  if (g_pointerDisplay != nullptr && g_pointerDisplayOwner == getpid()) {
    XGuard_ForgetConnection(g_pointerDisplay);
    if (!g_displayLost.load()) XCloseDisplay(g_pointerDisplay);
  }
  g_pointerDisplay = nullptr;
  g_pointerDisplayTried = false;
  g_clipboardWindow = None;  // SDL's windows go with it
}

// The pointer on the X server's screen that holds it; false without an X
// server to ask.
bool Sdl_XPointer(int* x, int* y) {
  Display* display = Sdl_PointerDisplay();
  if (display == nullptr) return false;
  int rootX = 0, rootY = 0;
  const bool asked = XGuard_Run([&] {
    ::Window root = 0, child = 0;
    int windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
  });
  if (!asked) return false;
  *x = rootX;
  *y = rootY;
  return true;
}

// The owner of the CLIPBOARD selection (None: nobody); false without an X
// server to ask.
bool Sdl_XClipboardOwner(::Window* owner) {
  Display* display = Sdl_PointerDisplay();
  if (display == nullptr) return false;
  ::Window found = None;
  const bool asked = XGuard_Run([&] { found = XGetSelectionOwner(display, XInternAtom(display, "CLIPBOARD", False)); });
  if (!asked) return false;
  *owner = found;
  return true;
}

// The SDL number of an X button (1 left, 2 middle, 3 right, 8 and 9 the
// side buttons); 0 for the wheel's and the others.
unsigned Sdl_ButtonOfX(unsigned xButton) {
  if (xButton >= 1 && xButton <= 3) return xButton;
  if (xButton == 8 || xButton == 9) return xButton - 8 + SDL_BUTTON_X1;
  return 0;
}

// Looks through Xlib's queue without taking anything: the buttons of the
// presses and releases waiting there.
Bool Sdl_NoteQueuedButton(Display*, XEvent* e, XPointer arg) {
  if (e->type == ButtonPress || e->type == ButtonRelease) {
    const unsigned button = Sdl_ButtonOfX(e->xbutton.button);
    if (button != 0) *reinterpret_cast<unsigned*>(arg) |= 1u << (button - 1);
  }
  return False;
}

}  // namespace

bool Sdl_SetClipboard(const std::u16string& text) {
  if (!Sdl_EnsureVideo() || SDL_SetClipboardText(User32_Utf8(text).c_str()) != 0) return false;
  // SDL has taken the selection by the time it returns (its last request
  // waited for the server's answer): the owner now is SDL's window.
  ::Window owner = None;
  if (Sdl_XClipboardOwner(&owner)) g_clipboardWindow = owner;
  return true;
}

SdlClipboardHolder Sdl_ClipboardHolder() {
  ::Window owner = None;
  if (!Sdl_EnsureVideo() || !Sdl_XClipboardOwner(&owner)) return SdlClipboardHolder::Unknown;
  if (owner == None) return SdlClipboardHolder::Nobody;
  return owner == g_clipboardWindow ? SdlClipboardHolder::Us : SdlClipboardHolder::Other;
}

bool Sdl_ButtonsOnX(void* sdl, unsigned* held, unsigned* pending) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!Sdl_XWindow(sdl, &display, &xwindow)) return false;
  unsigned mask = 0, queued = 0;
  // Asked over SDL's own connection: every event the server made before it
  // answers is then in Xlib's queue, or read into SDL's already.
  const bool asked = XGuard_Run([&] {
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    XQueryPointer(display, xwindow, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
    XEvent e;
    XCheckIfEvent(display, &e, Sdl_NoteQueuedButton, reinterpret_cast<XPointer>(&queued));
  });
  if (!asked) return false;
  SDL_Event events[64];
  const int count = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP);
  for (int i = 0; i < count; ++i) {
    if (events[i].button.button >= 1 && events[i].button.button <= 5) queued |= 1u << (events[i].button.button - 1);
  }
  *held = ((mask & Button1Mask) != 0 ? 1u << (SDL_BUTTON_LEFT - 1) : 0) |
          ((mask & Button2Mask) != 0 ? 1u << (SDL_BUTTON_MIDDLE - 1) : 0) |
          ((mask & Button3Mask) != 0 ? 1u << (SDL_BUTTON_RIGHT - 1) : 0);
  *pending = queued;
  return true;
}

void Sdl_ReleaseButtons(void* sdl, unsigned buttons) {
  Display* display = nullptr;
  ::Window xwindow = 0;
  if (!Sdl_XWindow(sdl, &display, &xwindow)) return;
  // SDL keeps a button it heard go down held until it hears it go up, and
  // drops the next press meanwhile: it hears the release from its own
  // window, as the X server would have sent it there (X numbers the side
  // buttons 8 and 9).
  XGuard_Run([&] {
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display, xwindow, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask);
    for (int button = 1; button <= 5; ++button) {
      if ((buttons & (1u << (button - 1))) == 0) continue;
      XEvent e{};
      e.xbutton.type = ButtonRelease;
      e.xbutton.display = display;
      e.xbutton.window = xwindow;
      e.xbutton.root = root;
      e.xbutton.time = CurrentTime;
      e.xbutton.x = windowX;
      e.xbutton.y = windowY;
      e.xbutton.x_root = rootX;
      e.xbutton.y_root = rootY;
      e.xbutton.state = mask;
      e.xbutton.button = button >= SDL_BUTTON_X1 ? button - SDL_BUTTON_X1 + 8 : button;
      e.xbutton.same_screen = True;
      XSendEvent(display, xwindow, False, 0, &e);  // to the window's own client: SDL
    }
    XFlush(display);
  });
}

bool Sdl_GlobalMouse(int* x, int* y) {
  if (!Sdl_EnsureVideo()) return false;
  if (!Sdl_XPointer(x, y)) SDL_GetGlobalMouseState(x, y);  // no X server: the driver's own record
  return true;
}

bool Sdl_WarpMouse(int x, int y) { return Sdl_EnsureVideo() && SDL_WarpMouseGlobal(x, y) == 0; }

bool Sdl_PointerInWindow(void* sdl, int* x, int* y) {
  Display* sdlDisplay = nullptr;
  ::Window xwindow = 0;
  if (!Sdl_XWindow(sdl, &sdlDisplay, &xwindow)) return false;
  Display* display = Sdl_PointerDisplay();  // a window is known by its id on any connection
  if (display == nullptr) return false;
  bool same = false;
  int windowX = 0, windowY = 0;
  const bool asked = XGuard_Run([&] {
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0;
    unsigned mask = 0;
    same = XQueryPointer(display, xwindow, &root, &child, &rootX, &rootY, &windowX, &windowY, &mask) == True;
  });
  if (!asked || !same) return false;
  *x = windowX;
  *y = windowY;
  return true;
}

bool Sdl_WarpMouseInWindow(void* sdl, int x, int y) {
  if (!Sdl_WindowCalls(sdl)) return false;
  return XGuard_Run([&] { SDL_WarpMouseInWindow(static_cast<SDL_Window*>(sdl), x, y); });
}

bool Sdl_ClipMouse(void* sdl, const RECT* rect, bool grab) {
  if (sdl == nullptr || !Sdl_OnSdlThread()) return false;
  auto* window = static_cast<SDL_Window*>(sdl);
  if (rect == nullptr) {
    SDL_SetWindowMouseGrab(window, SDL_FALSE);
    return SDL_SetWindowMouseRect(window, nullptr) == 0;
  }
  if (grab) {
    SDL_SetWindowMouseRect(window, nullptr);
    SDL_SetWindowMouseGrab(window, SDL_TRUE);
    return SDL_GetWindowMouseGrab(window) == SDL_TRUE;
  }
  SDL_SetWindowMouseGrab(window, SDL_FALSE);
  SDL_Rect r{rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
  return SDL_SetWindowMouseRect(window, &r) == 0;
}

void Sdl_ScreenSaver(bool enabled) {
  if (!Sdl_EnsureVideo()) return;
  if (enabled) {
    SDL_EnableScreenSaver();
  } else {
    SDL_DisableScreenSaver();
  }
}

bool Sdl_ScreenSaverEnabled() { return Sdl_EnsureVideo() ? SDL_IsScreenSaverEnabled() == SDL_TRUE : true; }

// ---------------------------------------------------------------- input beside the window messages

namespace {

// The cursor of a composition of UTF-8 text in UTF-16 units, from SDL's
// cursor in code points. An input method that gives no cursor (SDL's -1:
// fcitx sends its preedit without one) types on at the composition's end,
// so that is where its cursor is.
int Sdl_CompositionCursor(const char* text, int points) {
  if (points < 0) points = INT_MAX;
  int units = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0 && points > 0; ++p) {
    if ((*p & 0xC0) == 0x80) continue;
    units += *p >= 0xF0 ? 2 : 1;
    --points;
  }
  return units;
}

int Sdl_DirectInputButton(int sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
  }
}

// What SDL reports besides the window messages of Sdl_Event: DirectInput's
// relative mouse, IME compositions, touch contacts and game controllers.
void Sdl_InputEvent(const SDL_Event& e) {
  switch (e.type) {
    case SDL_MOUSEMOTION:
      User32_OnRawMouse(e.motion.xrel, e.motion.yrel, 0, -1, false);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      int button = Sdl_DirectInputButton(e.button.button);
      if (button >= 0) User32_OnRawMouse(0, 0, 0, button, e.type == SDL_MOUSEBUTTONDOWN);
      break;
    }
    case SDL_MOUSEWHEEL: {
      int sign = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1;
      if (e.wheel.y != 0) User32_OnRawMouse(0, 0, sign * e.wheel.y * WHEEL_DELTA, -1, false);
      break;
    }
    case SDL_TEXTEDITING:
      User32_OnTextEditing(Sdl_WindowOf(e.edit.windowID), User32_Utf16(e.edit.text),
                           Sdl_CompositionCursor(e.edit.text, e.edit.start));
      break;
    case SDL_TEXTEDITING_EXT:
      if (e.editExt.text != nullptr) {
        User32_OnTextEditing(Sdl_WindowOf(e.editExt.windowID), User32_Utf16(e.editExt.text),
                             Sdl_CompositionCursor(e.editExt.text, e.editExt.start));
        SDL_free(e.editExt.text);
      }
      break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP:
      User32_OnFinger(Sdl_WindowOf(e.tfinger.windowID), e.tfinger.fingerId, e.tfinger.x, e.tfinger.y,
                      e.type == SDL_FINGERDOWN ? 0 : e.type == SDL_FINGERMOTION ? 1 : 2);
      break;
    case SDL_JOYDEVICEADDED:
      if (joystick::Joy_OnDeviceAdded(e.jdevice.which)) User32_BroadcastDeviceChange();
      break;
    case SDL_JOYDEVICEREMOVED:
      if (joystick::Joy_OnDeviceRemoved(e.jdevice.which)) User32_BroadcastDeviceChange();
      break;
    case SDL_JOYAXISMOTION:
      joystick::Joy_OnInput(e.jaxis.which);
      break;
    case SDL_JOYHATMOTION:
      joystick::Joy_OnInput(e.jhat.which);
      break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      joystick::Joy_OnInput(e.jbutton.which);
      break;
    default:
      break;
  }
}

}  // namespace

void Sdl_SetTextInput(bool on) {
  if (!Sdl_EnsureVideo()) return;
  if (on) {
    SDL_StartTextInput();
  } else {
    SDL_StopTextInput();
  }
  g_textInputStarted = true;  // the IME's state is the caller's from now on
}

bool Sdl_TextInputActive() { return g_videoReady && SDL_IsTextInputActive() == SDL_TRUE; }

void Sdl_ClearComposition() {
  if (g_videoReady && Sdl_OnSdlThread()) SDL_ClearComposition();
}

void User32_SetImeRect(HWND window, const RECT& client) {
  // Every frame may place it anew: the input method hears of changes only.
  static SDL_Rect placed{-1, -1, -1, -1};
  auto* sdl = static_cast<SDL_Window*>(User32_SdlWindowOf(window));
  if (sdl == nullptr || !g_videoReady || !Sdl_WindowCalls(sdl) || SDL_GetKeyboardFocus() != sdl) return;
  // SDL's window holds the menu bar above the client area.
  SDL_Rect rect{client.left, client.top + User32_BarHeight(window), client.right - client.left, client.bottom - client.top};
  if (rect.x == placed.x && rect.y == placed.y && rect.w == placed.w && rect.h == placed.h) return;
  placed = rect;
  XGuard_Run([&rect] { SDL_SetTextInputRect(&rect); });
}

void User32_SetTextInput(bool on) { Sdl_SetTextInput(on); }
bool User32_TextInputActive() { return Sdl_TextInputActive(); }
void User32_ClearComposition() { Sdl_ClearComposition(); }

}  // namespace user32
