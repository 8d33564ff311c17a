// Korvan platform layer: DXGI on the GL core. One factory class (answering up
// to IDXGIFactory6), one adapter (the machine's GL renderer) and one output
// (the primary display as user32 names it). Swap chains come later.
#pragma once

#include <dxgi.h>

namespace dxgi {

// The factory asked for by `iid` (IDXGIFactory to IDXGIFactory6, IUnknown).
HRESULT Dxgi_CreateFactory(REFIID iid, void** factory);
// A new adapter object whose parent is `factory` (referenced; may be null).
IDXGIAdapter1* Dxgi_NewAdapter(IDXGIFactory* factory);
// A duplication of the output's desktop for a Direct3D 11 device;
// DXGI_ERROR_UNSUPPORTED without an X display.
HRESULT Dxgi_DuplicateOutput(IUnknown* device, IDXGIOutputDuplication** duplication);
// True when the object is an adapter of this stand-in.
bool Dxgi_IsAdapter(IUnknown* object);

}  // namespace dxgi
