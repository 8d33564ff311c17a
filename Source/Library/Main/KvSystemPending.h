// Korvan: the entries of areas not built yet that start-up, shut-down, the
// message pump and the window call. Each carries the name its area will
// give it and does nothing yet: a start or step returns 0 (there is nothing
// to start), a query answers what its area answers with nothing set up, and
// an operation that would have to produce something reports failure. When an
// area lands, delete its block here and in KvSystemPending.cpp; its own
// definitions take over the calls.
#pragma once

#include "KvMovie.h"
#include "KvMovieTheora.h"

#include <windows.h>

#include <cstdint>

#include "KvInput.h"  // the input area the pump and the window call

// ---- images and movies
int SoftImage_Initialize();
int SoftImage_Terminate();
int DeleteAllSoftImages();

// ---- graphics core (no screen set: 640 x 480, 16-bit, desktop full-screen mode)
int Graphics_StartSystem();
int Graphics_EndSystem();
int GetScreenSize(int* width, int* height);
int GetScreenBitDepth();
int GetActualFullScreenMode();
int Graphics_ChooseFullScreenMode();
int Graphics_FullScreenSize(int* width, int* height);
int Graphics_ChangeScreenModeForced();
int Graphics_ClearRestoreCallback();
int HasRestoreCallback();
int SelectRenderTarget(int target);
int CopyBackToFront();
// Full-screen display <-> screen coordinates (screen mode); -1: not converted.
int Graphics_DisplayToScreen(int x, int y, int* outX, int* outY);
int Graphics_ScreenToDisplay(int x, int y, int* outX, int* outY);



// ---- sound
int RefillStreamSounds();

// ---- models
int MV1_RestoreAfterDeviceReset();
