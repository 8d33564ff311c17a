// Korvan: the graphics core's internals shared between its files and its
// Windows layer, and the hooks into areas that the graphics core calls.
#pragma once

#include "KvGraphics.h"

// Submits what is pending before a state change: the back end's vertex batch
// and the batched model draws.
void Graphics_FlushPending();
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

// Presentation (KvGraphicsPresent.cpp and the software back end).
int ClearRenderTarget(const RECT* rect);
int Graphics_PresentFrame();
// The platform present: the software screen to the window, or the device
// back end's present in hardware mode. 0, or -1 when nothing was shown.
int Graphics_PlatformPresent();
// The performance counter's ticks and their frequency per second.
int64_t Graphics_ClockTicks();
int64_t Graphics_ClockFrequency();
int PresentScreen();
float GetFrameRate();
int GetDrawCallCount();
int ClearScreen();

// The graph records' internal mark: 1 when the record belongs to an internal
// graph, which survives the deletion of all graphs at the end of the system.
struct HandleHeader;
int Graph_IsInternalRecord(HandleHeader* record);
int Graphics_KeepGraphOnEnd(HandleHeader* record);
// The software image (MEMIMG) of a graph record, or null for a hardware graph.
MEMIMG* Graph_SoftwareImageOf(HandleHeader* record);
