// Korvan: the DirectX call layer's record of every platform graphics object
// and its opening and closing steps.
#pragma once

#include "windows.h"

struct DirectXObjects {
  HMODULE D3D11Module;
  HMODULE DxgiModule;
  HMODULE D3D9Module;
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
