// Korvan platform layer: dsound ("DSound.DLL") over the audio output core.
// One device object mixes its playing secondary buffers into one stream of
// the core: each buffer is resampled linearly by its frequency to the device
// rate and weighted by its volume and pan. The device object is a COM class
// of ole32's registry (CLSID_DirectSound); the DLL exports the device list.
#pragma once

#include <dsound.h>

namespace dsound {
// CLSID_DirectSound's factory (ole32's class registry).
HRESULT Dsound_CreateObject(REFIID iid, void** object);
HRESULT WINAPI DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context);
// The device's one entry in the device list.
extern const char16_t kDeviceDescription[];
extern const char16_t kDeviceModule[];
}  // namespace dsound
