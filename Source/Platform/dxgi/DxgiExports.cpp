// Korvan platform layer: the exports of dxgi.dll.
#include "dxgi/Dxgi.h"
#include "loader/PlatformModule.h"

namespace dxgi {

HRESULT WINAPI CreateDXGIFactory(REFIID iid, void** factory) { return Dxgi_CreateFactory(iid, factory); }
HRESULT WINAPI CreateDXGIFactory1(REFIID iid, void** factory) { return Dxgi_CreateFactory(iid, factory); }
// Only DXGI_CREATE_FACTORY_DEBUG (1) is a flag; no debug layer stands behind it.
HRESULT WINAPI CreateDXGIFactory2(UINT flags, REFIID iid, void** factory) {
  if ((flags & ~1u) != 0) {
    if (factory != nullptr) *factory = nullptr;
    return E_INVALIDARG;
  }
  return Dxgi_CreateFactory(iid, factory);
}

}  // namespace dxgi

namespace {
const PlatformExport g_dxgiExports[] = {
    KV_EXPORT(dxgi, CreateDXGIFactory),
    KV_EXPORT(dxgi, CreateDXGIFactory1),
    KV_EXPORT(dxgi, CreateDXGIFactory2),
};
}  // namespace

extern const PlatformModule Dxgi_Module = {"dxgi", g_dxgiExports, sizeof(g_dxgiExports) / sizeof(g_dxgiExports[0])};
