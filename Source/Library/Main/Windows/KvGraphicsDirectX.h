// Korvan: the DirectX call layer's record of every platform graphics object
// and its opening and closing steps.
#pragma once

#include <cstdint>

#include "windows.h"

struct IDirectDraw7;

struct DirectXObjects {
  HMODULE D3D11Module;
  HMODULE DxgiModule;
  HMODULE D3D9Module;
  IDirectDraw7* DDrawObject;       // vertical-blank waits and the video-memory figure
  int64_t MeasuredVBlankInterval;  // performance-counter ticks; -1 when not measured
  int64_t LastVBlankTime;          // performance-counter time at the end of the last paced wait
};
extern DirectXObjects DirectX;

// 0, or -1 when the module cannot be loaded (logged).
int D3D11_OpenDll();
int D3D11_CloseDll();
// A failure also frees d3d11.dll.
int DXGI_OpenDll(int log);
int DXGI_CloseDll(int log);
int D3D9_OpenDll();
int D3D9_CloseDll();

// ---- DirectDraw 7 (KvGraphicsDirectDraw.cpp): the vertical blank and the
// size of video memory. Main thread only.
// 0, or -1 with error 0x01020001 (no object) or 0x01020002 (no Initialize)
// recorded; on failure no object remains.
int DDraw7_Open();
int DDraw7_Close();
IDirectDraw7* DDraw7_Instance();
// Either output may be null. -1 without an object or when the query fails.
int DDraw7_QueryVideoMemory(uint32_t* total, uint32_t* free);
// Measures the blank interval (10 intervals agreeing within 1 ms, at most 60
// waits); MeasuredVBlankInterval stays -1 when they never agree.
void DDraw7_MeasureVBlank();
// Waits for the next blank, sleeping through the frame in 1 ms steps and
// blocking in the platform only for its last 3 ms. Returns at once without
// an object.
void DDraw7_WaitVBlankPaced();
// Waits for `count` blanks (0: until a blank is in progress). 0, or -1
// without an object or when the message pump reported the end.
int DDraw7_WaitVBlanks(int count);
