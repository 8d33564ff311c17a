// Korvan: the graphics core's Windows layer: the back-end choice, the Backend_
// dispatchers over the Direct3D 9 and Direct3D 11 forms, the DirectX call
// layer's opening steps and the software presentation through GDI.
#pragma once

#include <cstdint>

#include "KvGraphics.h"
#include "windows.h"

struct BASEIMAGE;

// BackendKind: 2 Direct3D 11, 1 Direct3D 9, 0 none (software renderer).
enum BackendKind : int32_t { KV_BACKEND_SOFTWARE = 0, KV_BACKEND_D3D9 = 1, KV_BACKEND_D3D11 = 2 };
// D3DApiLevel: 0 none, 1 Direct3D 9, 2 Direct3D 9Ex, 3 Direct3D 11.
enum D3DApiLevel : int32_t { KV_D3D_NONE = 0, KV_D3D_9 = 1, KV_D3D_9EX = 2, KV_D3D_11 = 3 };

// The back-end settings record (zero at process start).
struct BackendSettings {
  int32_t displayChanged;
  int32_t desktopComposition;  // 0 unset, 1 keep, 2 off
  int32_t kind;                // BackendKind
  int32_t d3d11Disallowed;
  int32_t multiThread;
  HWND presentWindow;
  double presentScaleX, presentScaleY;
  int32_t blackClearCount;
  int32_t gdiMode;
  int32_t d3d9ExOff;           // Direct3D 9Ex switched off
};
extern BackendSettings Backend;

// Every hardware operation: the Backend_ dispatcher and its two forms.
#define KV_BACKEND_INT(name, params, args) \
  int Backend_##name params;               \
  int D3D9_##name params;                  \
  int D3D11_##name params;
#define KV_BACKEND_VOID(name, params, args) \
  void Backend_##name params;               \
  void D3D9_##name params;                  \
  void D3D11_##name params;
#include "KvGraphicsBackendList.h"
#undef KV_BACKEND_INT
#undef KV_BACKEND_VOID

// Back-end life cycle.
int Backend_StartUp();
int Backend_StartUpLate();
int Backend_ShutDown();
// After the draw-target selection bound the new target.
void Backend_AfterSelectRenderTarget(int target);
int Backend_GetGdiMode();
int QueryD3DApiLevel();

// The two device back ends' own stages (each filled by its back end).
int D3D11_StartUp();
int D3D9_StartUp();
int D3D11_StartUpLate();
int D3D9_StartUpLate();
int D3D11_ShutDown();
int D3D9_ShutDown();

// Settings before start-up.
int ChooseD3DApiLevel(int level);
int SetHardwareAcceleration(int flag);
int AllowDirect3D11(int flag);
int SetMultiThreadDevice(int flag);
int SetDesktopCompositionOff(int flag);
int SetGdiMode(int flag);

// Video memory (KvGraphicsDirectDraw.cpp): total bytes and bytes in use of
// the adapter the screen is on; either output may be null. 0 or -1.
int Backend_QueryVideoMemory(uint64_t* total, uint64_t* used);
// The Direct3D 11 back end's answer from its device's adapter; -1 without one.
int D3D11_QueryVideoMemory(uint64_t* total, uint64_t* used);
