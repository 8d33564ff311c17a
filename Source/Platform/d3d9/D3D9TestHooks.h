// Korvan platform layer: hooks for the Direct3D 9 stand-in's tests.
#pragma once

#include <d3d9.h>

namespace d3d9 {

// Puts a device of the stand-in into a cooperative state as a lost display
// would: D3DERR_DEVICELOST (the display is away), D3DERR_DEVICENOTRESET (it
// is back and waits for Reset) or D3D_OK.
void D3D9_TestSetCooperativeLevel(IDirect3DDevice9* device, HRESULT state);

}  // namespace d3d9
