// Korvan: the graphics core's view of the application shell: whether the
// library runs, whether the end was requested, and the wait while the main
// window is inactive that the draw-setting setters make.
#include "KvGraphicsInternal.h"
#include "KvSystem.h"
#include "KvWindow.h"

int Graphics_ShellIsRunning() { return LibraryState.running; }

int Graphics_ShellIsQuitRequested() { return LibraryState.quitRequested; }

// Waits only when the main window is not active and no activation change is
// being processed (a setter run from the activation replay must not block).
void Graphics_ShellWaitWhileInactive() {
  if (WindowSystemState.active || WindowSystemState.inActivation) return;
  WaitWhileInactive();
}
