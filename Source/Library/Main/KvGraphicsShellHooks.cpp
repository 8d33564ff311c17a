// Korvan: the graphics core's view of the application shell. Until the shell's
// start-up joins the library nothing starts it, so the library never counts as
// running, no end is requested and no main window exists to wait for.
#include "KvGraphicsInternal.h"

int Graphics_ShellIsRunning() { return 0; }
int Graphics_ShellIsQuitRequested() { return 0; }
void Graphics_ShellWaitWhileInactive() {}
