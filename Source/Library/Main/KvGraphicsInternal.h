// Korvan: the graphics core's internals shared between its files and its
// Windows layer, and the hooks into areas that the graphics core calls.
#pragma once

#include "KvGraphics.h"
#include "KvSystemPending.h"

struct BASEIMAGE;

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
// The platform present (Windows/KvGraphicsSoftPresent.cpp): the software
// screen to the window, or the device back end's present in hardware mode.
// 0, or -1 when the display area is empty or the layered-window lock fails.
int Graphics_PresentPlatform();
// The performance counter's ticks and their frequency per second.
int64_t Graphics_ClockTicks();
int64_t Graphics_ClockFrequency();
int PresentScreen();
float GetFrameRate();
int GetDrawCallCount();
int ClearScreen();

// Frame presentation, clearing and reading the screen (KvGraphicsPresent.cpp).
int CopyBackToFront();
int Graphics_CopyAndPresent();
int ClearDepthBuffer(const RECT* rect);
int HasAlphaWriteCapability();
// Describes a rectangle of a draw target (-1: the current one, with its
// surface and mip level) as a BASEIMAGE, in place on the software path.
// 0, or -1 for a rectangle outside the target.
int Graphics_LockRenderTarget(const RECT* rect, BASEIMAGE* image, int target, int surface, int mip, int readOnly,
                              int extra);
int Graphics_UnlockRenderTarget();
int ReadRenderTargetRect(int x1, int y1, int x2, int y2, BASEIMAGE* destination);
int ReadRenderTargetRectAt(int x1, int y1, int x2, int y2, BASEIMAGE* destination, int destX, int destY);
// Saving a rectangle of the draw target: kind 0 BMP, 1 JPEG, 2 PNG, 3 DDS.
// 0, or -1 for a rectangle outside the target or when the writer failed.
int SaveScreenImage(int x1, int y1, int x2, int y2, const char* path, int kind, int jpegQuality, int jpegOption,
                    int pngLevel);
int SaveScreenImageN(int x1, int y1, int x2, int y2, const char* path, int64_t length, int kind, int jpegQuality,
                     int jpegOption, int pngLevel);
int SaveScreenImageW(int x1, int y1, int x2, int y2, const WCHAR* path, int kind, int jpegQuality, int jpegOption,
                     int pngLevel);
int SaveScreenImageAsBmp(int x1, int y1, int x2, int y2, const char* path);
int SaveScreenImageAsBmpN(int x1, int y1, int x2, int y2, const char* path, int64_t length);
int SaveScreenImageAsBmpW(int x1, int y1, int x2, int y2, const WCHAR* path);
int SaveScreenImageAsDds(int x1, int y1, int x2, int y2, const char* path);
int SaveScreenImageAsDdsN(int x1, int y1, int x2, int y2, const char* path, int64_t length);
int SaveScreenImageAsDdsW(int x1, int y1, int x2, int y2, const WCHAR* path);
int SaveScreenImageAsJpeg(int x1, int y1, int x2, int y2, const char* path, int quality, int option);
int SaveScreenImageAsJpegN(int x1, int y1, int x2, int y2, const char* path, int64_t length, int quality,
                           int option);
int SaveScreenImageAsJpegW(int x1, int y1, int x2, int y2, const WCHAR* path, int quality, int option);
int SaveScreenImageAsPng(int x1, int y1, int x2, int y2, const char* path, int level);
int SaveScreenImageAsPngN(int x1, int y1, int x2, int y2, const char* path, int64_t length, int level);
int SaveScreenImageAsPngW(int x1, int y1, int x2, int y2, const WCHAR* path, int level);
