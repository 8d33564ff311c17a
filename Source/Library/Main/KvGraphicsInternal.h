// Korvan: the graphics core's internals shared between its files and its
// Windows layer, and the hooks into areas that the graphics core calls.
// Programs use KvGraphics.h: every call they make is declared there.
#pragma once

#include "KvBaseImage.h"
#include "KvGraphics.h"

struct BASEIMAGE;

// Submits what is pending before a state change: the back end's vertex batch
// and the batched model draws.
void Graphics_FlushQueued();
// The software renderer's draw bright from the record, or the back end's.
void Graphics_ApplyDrawBright();
// The draw target's size for the draw area (screen, graph or shadow map);
// -1 when the target has none.
int Graphics_GetTargetSize(int* width, int* height);

// Software back end (Windows/KvGraphicsSoftware.cpp).
int Graphics_SoftwareStartUp();
void Graphics_SoftwareShutDown();
void Graphics_SoftwareAfterSelectTarget(int target);

// Hooks into the application shell (KvGraphicsShellHooks.cpp): whether the
// library runs, whether the end was requested, and the wait while the main
// window is inactive.
int Graphics_ShellIsRunning();
int Graphics_ShellIsQuitRequested();
void Graphics_ShellWaitWhileInactive();

// The model area's batched draws; submitted before every state change.
int MV1_FlushBatchedDraw();

// Presentation (KvGraphicsPresent.cpp and the software back end); the
// frame's clear, present, reads and saves are public (KvGraphics.h).
// The platform present (Windows/KvGraphicsSoftPresent.cpp): the software
// screen to the window, or the device back end's present in hardware mode.
// 0, or -1 when the display area is empty or the layered-window lock fails.
int Graphics_PresentPlatform();
// The performance counter's ticks and their frequency per second.
int64_t Graphics_ClockTicks();
int64_t Graphics_ClockFrequency();

// Frame presentation, clearing and reading the screen (KvGraphicsPresent.cpp).
// CopyBackToFront for the back ends.
int Graphics_CopyAndPresent();
// Describes a rectangle of a draw target (-1: the current one, with its
// surface and mip level) as a BASEIMAGE, in place on the software path.
// 0, or -1 for a rectangle outside the target.
int Graphics_LockRenderTarget(const RECT* rect, BASEIMAGE* image, int target, int surface, int mip, int readOnly,
                              int extra);
int Graphics_UnlockRenderTarget();
// The pixel at (x, y) of the current draw target through a 1 x 1 lock (the
// caller draws what is pending first): 0xFFRRGGBB, or -1 when the lock fails;
// as four floats 0-1 (channels a float format lacks are 1.0), or all -1.0.
int Graphics_ReadTargetPixel(int x, int y);
FloatColor Graphics_ReadTargetPixelF(int x, int y);
// The graph records' internal mark: 1 when the record belongs to an internal
// graph, which survives the deletion of all graphs at the end of the system.
struct HandleHeader;
int Graph_IsInternalRecord(HandleHeader* record);
int Graphics_KeepGraphOnEnd(HandleHeader* record);
// The software image (MEMIMG) of a graph record, or null for a hardware graph.
MEMIMG* Graph_SoftwareImageOf(HandleHeader* record);

// Screen mode (KvGraphicsScreenMode.cpp).
struct ColorFormat;
// A bit depth with its four channel masks, as Graphics_AnalyzeColorMasks reads it.
struct ColorMaskSource {
  int32_t depth;
  uint32_t redMask, greenMask, blueMask, alphaMask;
};
// -1 keeps a value. 0, or -1 when no mode could be initialised.
int Graphics_ChangeScreenMode(int width, int height, int depth, int force, int refresh, int rebuild);
int Graphics_ChangeScreenModeForced();
int Graphics_SetScreenSizeValues(int width, int height);
// The ColorFormat of a user screen image's pixel format 0-4; null for others.
const ColorFormat* Graphics_GetUserScreenColorFormat(int format);
int Graphics_ChooseFullScreenMode();
int Graphics_FullScreenSize(int* width, int* height);
int Graphics_ComputeFullScreenRect();
int Graphics_DisplayToScreen(int x, int y, int* outX, int* outY);
int Graphics_ScreenToDisplay(int x, int y, int* outX, int* outY);
int Graphics_ResetScreenMode(int mode, int width, int height, int depth, int refresh);
// Forgets the application's restore function (start-up does this).
int Graphics_ClearRestoreCallback();
int Graphics_BindDepthBuffer();
int Graphics_AnalyzeColorMasks(const ColorMaskSource* source, ColorFormat* format);

// Software presentation (Windows/KvGraphicsSoftPresent.cpp).
// Keeps presenting the front screen every 32 ms while it is the draw target.
void CALLBACK Graphics_SoftwarePresentTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
void Graphics_StartSoftwarePresentTimer();
