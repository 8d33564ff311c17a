// Korvan: the software back end: what runs when no device back end opened.
// The software renderer draws into the software screen; presentation to the
// window and the vertical-blank wait join here later.
#include "KvGraphicsInternal.h"

// The DirectDraw open that gives the vertical-blank wait is optional at
// start-up; without it presentation runs without the wait.
int Graphics_SoftwareStartUp() { return 0; }

void Graphics_SoftwareShutDown() {}

// Drawing straight onto the front screen becomes visible through the 32 ms
// present timer, which stops itself once another target is selected.
void Graphics_SoftwareAfterSelectTarget(int target) {
  if (target == KV_TARGET_FRONT_SCREEN) Graphics_StartSoftwarePresentTimer();
}
