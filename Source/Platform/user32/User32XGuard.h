// Korvan platform layer: calls into SDL, Xlib and GL that may find the X
// server gone. Xlib reports a lost connection from inside whatever call found
// it, and SDL and Mesa go on using the broken connection when that call
// returns (and crash or wait for ever on it). Such calls run inside a guard:
// the loss ends the guarded call instead, and every later guarded call is
// skipped. Windows has no such event; the window then ends as closed.
#pragma once

#include <type_traits>

namespace user32 {

// True once the X server of our windows has gone away.
bool XGuard_Lost();

// Runs call(data) under the guard. The call may only run C code (SDL, Xlib,
// GL) and must hold nothing that needs a destructor: a loss jumps out of it.
// Returns false when the server is gone, before or during the call.
bool XGuard_RunRaw(void (*call)(void* data), void* data);

template <class F>
bool XGuard_Run(F&& call) {
  using Call = std::remove_reference_t<F>;
  return XGuard_RunRaw([](void* data) { (*static_cast<Call*>(data))(); }, &call);
}

// A connection of our own (not SDL's): a loss on it ends the calls on it,
// never the process. Call right after XOpenDisplay; the argument is a Display*.
void XGuard_OwnConnection(void* display);
// The connection is about to be closed.
void XGuard_ForgetConnection(void* display);

}  // namespace user32
