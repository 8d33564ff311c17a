// Korvan platform layer: swap chains of the Direct3D 11 stand-in, made by
// the DXGI factory (D3D11SwapChain.cpp).
#pragma once

#include <dxgi.h>

namespace d3d11 {

// A swap chain for a device of this stand-in on the window user32 shows for
// `window`. DXGI_ERROR_INVALID_CALL for another device, a window without an
// SDL window, a headless device, or a description it cannot take (formats
// R8G8B8A8_UNORM and B8G8R8A8_UNORM; a size of 0 takes the client area's).
HRESULT D3D11_CreateSwapChain(IUnknown* factory, IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                              BOOL windowed, IDXGISwapChain1** out);

}  // namespace d3d11
