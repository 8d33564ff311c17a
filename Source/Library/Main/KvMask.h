// Korvan: the mask area: the mask screen (a byte plane that decides where
// drawing lands while masking is effective), mask handles with their byte
// planes, the calls that write into the mask screen, and the brackets every
// draw call passes through. In software drawing is redirected into a work
// image and copied back through the mask; on a device the device mask layer
// (Backend_Mask_*, KvMaskWin.cpp) does the redirection and the composite.
// Main thread only, except the workers of queued mask loads.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>

#include "KvBaseImage.h"
#include "KvHandle.h"
#include "KvMemImg.h"

// The mask area's one global record (zero at process start).
struct MaskSystemState {
  int32_t initialized;
  int32_t width;        // only grows while bytes exist
  int32_t height;
  uint8_t* bytes;       // pitch x height; null while no mask screen is allocated
  int32_t pitch;        // width raised to a multiple of 4
  int32_t screenGraph;  // graph the device layers use instead of the bytes; 0 none
  int32_t graphChannel; // 0 alpha, 1 red, 2 green, 3 blue
  int32_t reverse;      // 0: drawing survives where the mask is 0; else where it is not
  int32_t pendingAfter; // a bracket over the whole draw area waits for its after-step
  int32_t created;      // from OpenMaskScreen until CloseMaskScreen
  int32_t useMask;      // the flag last given to Mask_EnableScreen
  int32_t effective;    // useMask and created: every draw call tests it
  int32_t nesting;      // draw brackets open
  int32_t workImageValid;
  MEMIMG workImage;     // receives software drawing while masking is effective
};
extern MaskSystemState MaskSystem;

// The record of a "Mask" handle.
struct MaskHandleData {
  HandleHeader header;
  uint8_t* bytes;  // pitch x height, zeroed at allocation; null until filled
  int32_t pitch;
  int32_t width;
  int32_t height;
};

// Whether draw calls must bracket their drawing (the effective flag).
inline int Mask_IsInUse() { return MaskSystem.effective; }

// ---------------------------------------------------------------------------
// Mask screen (KvMask.cpp)

int Mask_Initialize();
int Mask_Terminate();
int DeleteAllMasks();
int Mask_FreeSurfaces();
int Mask_RebuildSurfaces();
int Mask_AllocScreen(int created, int width, int height);
int OpenMaskScreen();
int CloseMaskScreen();
int Mask_EnableScreen(int flag);
int ClearMaskScreen(int flag);
int IsMaskScreenInUse();
int Mask_IsScreenInUse();
int SetMaskReversed(int flag);
int UseGraphAsMaskScreen(int graph);
int SelectMaskGraphChannel(int channel);
int CopyMaskScreenToMask(int x1, int y1, int x2, int y2, int mask);
// Runs a pending after-step over the draw area (when masking is effective)
// and clears the request.
void Mask_FinishDeferredAfterStep(const RECT* drawArea);
// The draw-target switch: masking off (the flag remembered in *saved), the
// mask screen grown for a new w x h target (not for a shadow map), then
// Mask_EndTargetSwitch with the remembered flag once the target is switched.
void Mask_BeginTargetSwitch(int* saved, int newWidth, int newHeight, int shadowMap);
void Mask_EndTargetSwitch(int saved);

// ---------------------------------------------------------------------------
// Draw brackets (KvMask.cpp): both clip the rectangle in place and return 0.

int Mask_PrepareBeforeDraw(RECT* rect);
int Mask_CompositeAfterDraw(RECT* rect);

// ---------------------------------------------------------------------------
// Mask handles (KvMaskHandle.cpp)

void Mask_InitHandleData(HandleHeader* record);
int Mask_ReleaseHandleData(HandleHeader* record);
// The record of a valid mask handle, its pending load finished first
// (noWait 0) or not (noWait 1); null for anything else.
MaskHandleData* Mask_Lookup(int handle, int noWait);
int Mask_AllocBytes(uint8_t** bytes, int32_t* pitch, int width, int height);
int Mask_BlitBaseImage(BASEIMAGE* image, int x, int y, int mask);
int Mask_MakeBlank(int width, int height, int async);
int CreateBlankMask(int width, int height);
int LoadMaskImage(const char* path);
int LoadMaskImageN(const char* path, int64_t length);
int LoadMaskImageW(const WCHAR* path);
int CreateMaskFromMemory(const void* image, int size);
int LoadMaskTiles(const char* path, int count, int columns, int rows, int tileWidth, int tileHeight, int* handles);
int LoadMaskTilesN(const char* path, int64_t length, int count, int columns, int rows, int tileWidth,
                   int tileHeight, int* handles);
int LoadMaskTilesW(const WCHAR* path, int count, int columns, int rows, int tileWidth, int tileHeight,
                   int* handles);
int CreateMaskTilesFromMemory(const void* image, int size, int count, int columns, int rows, int tileWidth,
                              int tileHeight, int* handles);
int DeleteMaskHandle(int mask);
int WriteMaskData(int width, int height, const void* data, int mask);
int GetMaskDimensions(int* width, int* height, int mask);
int GetMaskAsBaseImage(BASEIMAGE* image, int mask);
// The bitmap is a GDI bitmap handle (KvMaskWin.cpp).
int BlitBitmapToMask(HBITMAP bitmap, int x, int y, int mask);

// ---------------------------------------------------------------------------
// Drawing onto the mask screen (KvMaskDraw.cpp)

int DrawMaskAt(int x, int y, int mask, int mode);
int TileMaskOnScreen(int x1, int y1, int x2, int y2, int mask);
int TileMaskDataOnScreen(int x1, int y1, int x2, int y2, int width, int height, const void* data);
int DrawMaskDataAt(int x, int y, int width, int height, const void* data, int mode);
int Mask_CopyBytesRect(int x, int y, uint8_t* dest, int destPitch, int width, int height, const uint8_t* source,
                       int mode);
int DrawTextToMask(int x, int y, int flag, const char* text);
int DrawTextToMaskWithFont(int x, int y, int flag, int font, const char* text);
int DrawTextToMaskN(int x, int y, int flag, const char* text, int64_t length);
int DrawTextToMaskWithFontN(int x, int y, int flag, int font, const char* text, int64_t length);
int DrawTextToMaskW(int x, int y, int flag, const WCHAR* text, int length);
int DrawTextToMaskWithFontW(int x, int y, int flag, int font, const WCHAR* text, int length);
int DrawFormattedTextToMask(int x, int y, int flag, const char* format, ...);
int DrawFormattedTextToMaskV(int x, int y, int flag, const char* format, va_list args);
int DrawFormattedTextToMaskWithFont(int x, int y, int flag, int font, const char* format, ...);
int DrawFormattedTextToMaskWithFontV(int x, int y, int flag, int font, const char* format, va_list args);
int DrawFormattedTextToMaskW(int x, int y, int flag, const WCHAR* format, ...);
int DrawFormattedTextToMaskWithFontW(int x, int y, int flag, int font, const WCHAR* format, ...);

// ---------------------------------------------------------------------------
// The device mask layer (KvMaskWin.cpp): each switch calls the form of the
// active back end (Direct3D 9 or 11); without one it does nothing and
// returns 0.

int Backend_Mask_SaveOldSurfaces();
int Backend_Mask_CreateSurfaces(int width, int height);
int Backend_Mask_CarryOverSurfaces(int oldWidth, int oldHeight);
int Backend_Mask_PrepareBeforeDraw(const RECT* rect);
int Backend_Mask_CompositeAfterDraw(const RECT* rect);
int Backend_Mask_FillScreen(int flag);
int Backend_Mask_ReleaseSurfaces();
int Backend_Mask_SelectRenderTarget();
int Backend_Mask_UpdateRect(const RECT* rect);

// On a device: hardware rendering on and no user screen drawn directly.
bool Mask_OnDevice();
