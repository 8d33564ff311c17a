// Korvan platform layer: the exports of d3d11.dll.
#include "d3d11/D3D11.h"
#include "loader/PlatformModule.h"

namespace d3d11 {
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);
}  // namespace d3d11

namespace {
const PlatformExport g_d3d11Exports[] = {
    KV_EXPORT(d3d11, D3D11CreateDevice),
};
}  // namespace

extern const PlatformModule D3d11_Module = {"d3d11", g_d3d11Exports,
                                            sizeof(g_d3d11Exports) / sizeof(g_d3d11Exports[0])};
