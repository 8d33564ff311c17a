// Korvan platform layer: mmdevapi (WASAPI) over the audio output core. One
// render endpoint, the default device, whose audio clients are streams of
// the core; the enumerator is a COM class of ole32's registry.
#pragma once

#include <audioclient.h>
#include <mmdeviceapi.h>

namespace mmdevapi {
#define KV_E_NOTFOUND ((HRESULT)0x80070490)
// CLSID_MMDeviceEnumerator's factory (ole32's class registry).
HRESULT Mmdevapi_CreateEnumerator(REFIID iid, void** object);
// The default endpoint's friendly name.
extern const char16_t kFriendlyName[];
}  // namespace mmdevapi
