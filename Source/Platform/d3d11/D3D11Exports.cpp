// Korvan platform layer: the exports of d3d11.dll.
#include <cstring>
#include <string>

#include "d3d11/D3D11.h"
#include "glcore/Glcore.h"
#include "loader/PlatformModule.h"

namespace d3d11 {
HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                                 ID3D11Device** device, D3D_FEATURE_LEVEL* obtained, ID3D11DeviceContext** context);

// The platform's own: the GL compiler's message about the last shader the
// Direct3D stand-ins could not make for not compiling (empty when the last
// one compiled): up to size - 1 bytes and a zero into buffer; the message's
// length in bytes.
UINT WINAPI Korvan_GetShaderCompilerMessage(char* buffer, UINT size) {
  const std::string text = glcore::GlCore_ShaderMessage();
  if (buffer != nullptr && size > 0) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<UINT>(text.size());
}

}  // namespace d3d11

namespace {
const PlatformExport g_d3d11Exports[] = {
    KV_EXPORT(d3d11, D3D11CreateDevice),
    KV_EXPORT(d3d11, Korvan_GetShaderCompilerMessage),
};
}  // namespace

extern const PlatformModule D3d11_Module = {"d3d11", g_d3d11Exports,
                                            sizeof(g_d3d11Exports) / sizeof(g_d3d11Exports[0])};
