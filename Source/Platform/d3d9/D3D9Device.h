// Korvan platform layer: the Direct3D 9 device of the stand-in (plain and
// 9Ex), and the fixed capability profile the object and the device report.
#pragma once

#include "d3d9/D3D9.h"

namespace d3d9 {

// The one capability profile: shader model 3.0, 8 blend stages, texture
// sizes and anisotropy from GL, 4 simultaneous render targets.
void D3D9_FillCaps(D3DCAPS9* caps);

// Whether the format can be a back buffer or a display format.
bool D3D9_DisplayFormat(D3DFORMAT format);
bool D3D9_BackBufferFormat(D3DFORMAT format);

// Creates a device on the GL core for the object (referenced); *out null and
// an error when the parameters are refused or GL is not available.
HRESULT D3D9_CreateDevice(IDirect3D9* object, bool ex, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS* parameters,
                          D3DDISPLAYMODEEX* fullscreenMode, IDirect3DDevice9Ex** out);

// The primary monitor's handle.
HMONITOR D3D9_PrimaryMonitor();

}  // namespace d3d9

namespace d3d9 {
// The exports of d3d9.dll.
IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion);
HRESULT WINAPI Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** object);
}  // namespace d3d9
