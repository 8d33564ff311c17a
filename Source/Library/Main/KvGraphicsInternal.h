// Korvan: the graphics core's internals shared between its files and its
// Windows layer, and the hooks into areas that the graphics core calls.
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
// frame's clear and present are public (KvGraphics.h).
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
// The pixel at (x, y) of the current draw target through a 1 x 1 lock (the
// caller draws what is pending first): 0xFFRRGGBB, or -1 when the lock fails;
// as four floats 0-1 (channels a float format lacks are 1.0), or all -1.0.
int Graphics_ReadTargetPixel(int x, int y);
FloatColor Graphics_ReadTargetPixelF(int x, int y);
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
// Copies from draw targets into graphs. CopyRenderTargetToGraph: the
// rectangle of the current draw target into a graph of exactly its size.
// CopyGraphTargetToGraph: from a graph (never the screen) into another.
int CopyRenderTargetToGraph(int x1, int y1, int x2, int y2, int graph);
int CopyGraphTargetToGraph(int source, int x1, int y1, int x2, int y2, int destX, int destY, int destination);
// 1 when the graph can be a draw target, 0 when not, -1 for a bad handle.
int IsRenderTargetGraph(int graph);
// Puts a graph (or -1, none) into a render-target slot; slot 0 at surface 0,
// mip 0 is SelectRenderTarget, the rest needs a device. 0 or -1.
int BindRenderTarget(int slot, int handle, int surface, int mip);
// Makes a graph's depth buffer the one drawing uses (-2: the screen's).
// 0, or -1 before initialisation or when the back end refuses.
int SelectDepthTargetGraph(int handle);
// Fills the connected area of the draw target around (x, y) with a screen
// colour (MakeScreenColor); borderColor -1: the area of the seed's colour,
// else everything up to the pixels of the border colour. 0.
int FloodFill(int x, int y, uint32_t fillColor, int borderColor);
// Saving a rectangle of a graph (kinds as SaveScreenImage). A whole hardware
// graph saved as DDS keeps every face and mip level and gives the writer's
// result. 0, or -1 for a bad graph, a rectangle outside it or a failed writer.
int SaveGraphImage(int graph, int x1, int y1, int x2, int y2, const char* path, int kind, int jpegQuality,
                   int jpegOption, int pngLevel);
int SaveGraphImageN(int graph, int x1, int y1, int x2, int y2, const char* path, int64_t length, int kind,
                    int jpegQuality, int jpegOption, int pngLevel);
int SaveGraphImageW(int graph, int x1, int y1, int x2, int y2, const WCHAR* path, int kind, int jpegQuality,
                    int jpegOption, int pngLevel);
int SaveGraphImageAsBmp(int graph, int x1, int y1, int x2, int y2, const char* path);
int SaveGraphImageAsBmpN(int graph, int x1, int y1, int x2, int y2, const char* path, int64_t length);
int SaveGraphImageAsBmpW(int graph, int x1, int y1, int x2, int y2, const WCHAR* path);
int SaveGraphImageAsDds(int graph, int x1, int y1, int x2, int y2, const char* path);
int SaveGraphImageAsDdsN(int graph, int x1, int y1, int x2, int y2, const char* path, int64_t length);
int SaveGraphImageAsDdsW(int graph, int x1, int y1, int x2, int y2, const WCHAR* path);
int SaveGraphImageAsJpeg(int graph, int x1, int y1, int x2, int y2, const char* path, int quality, int option);
int SaveGraphImageAsJpegN(int graph, int x1, int y1, int x2, int y2, const char* path, int64_t length, int quality,
                          int option);
int SaveGraphImageAsJpegW(int graph, int x1, int y1, int x2, int y2, const WCHAR* path, int quality, int option);
int SaveGraphImageAsPng(int graph, int x1, int y1, int x2, int y2, const char* path, int level);
int SaveGraphImageAsPngN(int graph, int x1, int y1, int x2, int y2, const char* path, int64_t length, int level);
int SaveGraphImageAsPngW(int graph, int x1, int y1, int x2, int y2, const WCHAR* path, int level);
// The graph records' internal mark: 1 when the record belongs to an internal
// graph, which survives the deletion of all graphs at the end of the system.
struct HandleHeader;
int Graph_IsInternalRecord(HandleHeader* record);
int Graphics_KeepGraphOnEnd(HandleHeader* record);
// The software image (MEMIMG) of a graph record, or null for a hardware graph.
MEMIMG* Graph_SoftwareImageOf(HandleHeader* record);

// Screen mode (KvGraphicsScreenMode.cpp).
struct ColorFormat;
struct DisplayMode;
typedef void (*BeforeResetCallback)(void* data, int width, int height, int depth);
typedef void (*AfterResetCallback)(void* data);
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
int SelectFullScreenResolutionMode(int mode);
int SetFullScreenScalingFilter(int filter, int second);
int SetLowResolutionEmulation(int flag);
int SetScreenMultiSample(int count, int quality);
int Enable3D(int flag);
int Enable3DAcceleration(int flag);
int DisableHardwareGraphics(int flag);
int UseSoftwareRendering(int flag);
int AttachUserScreenImage(void* pixels, int format);
int Graphics_ChooseFullScreenMode();
int Graphics_FullScreenSize(int* width, int* height);
int Graphics_ComputeFullScreenRect();
int Graphics_DisplayToScreen(int x, int y, int* outX, int* outY);
int Graphics_ScreenToDisplay(int x, int y, int* outX, int* outY);
int Graphics_ResetScreenMode(int mode, int width, int height, int depth, int refresh);
int RebuildGraphicsDevice();
int RunGraphRestore();
int SetBeforeScreenResetCallback(BeforeResetCallback callback, void* data);
int SetAfterScreenResetCallback(AfterResetCallback callback, void* data);
int SetGraphRestoreHandler(int (*handler)());
int SetGraphRestorePoint(int (*handler)());
int HasRestoreCallback();
// Forgets the application's restore function (start-up does this).
int Graphics_ClearRestoreCallback();
int SetDepthBufferMode(int width, int height, int bits);
int SetDepthBufferSize(int width, int height);
int SetDepthBufferBitDepth(int bits);
int Graphics_BindDepthBuffer();
int GetScreenSize(int* width, int* height);
int GetScreenModeValues(int* width, int* height, int* depth);
int GetScreenBitDepth();
int GetScreenColorDepth();
int GetDisplayRefreshRate();
int Is3DEnabled();
int IsSoftwareRenderMode();
int GetActualFullScreenMode();
int GetFullScreenResolutionModes(int* requested, int* actual);
int IsDisplayModeChanged();
int GetFullScreenDisplayMode(DisplayMode* mode);
int QueryVideoMemory(int* total, int* free);
int QueryVideoMemoryBytes(uint64_t* total, uint64_t* used);
int GetUsableShaderModel();
int Graphics_AnalyzeColorMasks(const ColorMaskSource* source, ColorFormat* format);

// Software presentation (Windows/KvGraphicsSoftPresent.cpp).
// Keeps presenting the front screen every 32 ms while it is the draw target.
void CALLBACK Graphics_SoftwarePresentTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
void Graphics_StartSoftwarePresentTimer();
// Before start-up only: the part of the screen that presentation shows.
int SetScreenDisplayArea(int left, int top, int right, int bottom);
