// Korvan: the entries of areas not built yet that start-up, shut-down, the
// message pump and the window call. Each carries the name its area will
// give it and does nothing yet: a start or step returns 0 (there is nothing
// to start), a query answers what its area answers with nothing set up, and
// an operation that would have to produce something reports failure. When an
// area lands, delete its block here and in KvSystemPending.cpp; its own
// definitions take over the calls.
#pragma once

#include <windows.h>

#include <cstdint>

#include "KvInput.h"  // the input area the pump and the window call

// The mask system's pending step: composites what was drawn since it was
// asked for over the draw area (when masks are in use) and clears the request.
void Mask_PendingAfterDrawStep(const RECT* drawArea);
// The mask brackets of every draw call: whether the mask screen is in use
// (never, before the mask system exists: nothing sets the flag but tests of
// the brackets), and the steps before and after a draw over its clamped
// rectangle (nothing to copy without a mask screen; they count their calls
// and keep the last rectangle, which is all there is to see of them).
struct MaskPendingState {
  int32_t inUse;
  int32_t prepareCount, compositeCount;
  RECT lastPrepared, lastComposited;
};
extern MaskPendingState MaskPending;
inline int Mask_IsInUse() { return MaskPending.inUse; }
void Mask_PrepareBeforeDraw(const RECT* rect);
void Mask_CompositeAfterDraw(const RECT* rect);

// ---- images and movies
int SoftImage_Initialize();
int SoftImage_Terminate();
int DeleteAllSoftImages();
int InitializeMovieSystem();
int TerminateMovieSystem();
int SuspendAllMovies();
int ResumeAllMovies();
int TheoraDecode_StartupHook();
// Advances a playing movie to its clock's frame and hands the frame to the
// graph that shows it. -1: no movie can be open before the movie area exists.
int MovieHandle_UpdateFrame(int movie, int flag);
// The movies' hook after the graphics device was rebuilt.
int PrepareResumeAllMovies();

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

// ---- masks (the graphics system starts and ends them)
int Mask_StartSystem();
int Mask_EndSystem();


// ---- sound
int RefillStreamSounds();
int Update3DSounds();

// ---- models, Live2D
int MV1_RestoreAfterDeviceReset();
int Live2D_DeleteAllModels();
int Live2D_InitializeSystem();
int Live2D_TerminateSystem();
