// Korvan platform layer: test-only hooks of the Direct3D 11 stand-in. They
// make the device report less than it can, so that callers' paths for older
// feature levels and missing formats can be exercised on any machine.
#pragma once

#include <d3d11.h>

namespace d3d11 {

// Devices made from now on report at most this feature level (0: no cap).
void D3D11_TestCapFeatureLevel(D3D_FEATURE_LEVEL cap);
// Devices made from now on know nothing of the format: CheckFormatSupport
// answers E_FAIL and creation with it fails.
void D3D11_TestHideFormat(DXGI_FORMAT format, bool hidden);
// Device creation from now on fails (DXGI_ERROR_UNSUPPORTED) while set.
void D3D11_TestRefuseDevices(bool refuse);
// No cap, nothing hidden, devices made.
void D3D11_TestReset();

}  // namespace d3d11
