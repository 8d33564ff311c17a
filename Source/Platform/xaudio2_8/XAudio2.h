// Korvan platform layer: XAudio2_8.dll and X3DAudio1_7.dll over FAudio, and
// the 2.7 engine and AudioReverb COM classes. The objects handed out are thin
// adapters: each holds the FAudio object it stands for and forwards to it.
#pragma once

#include <xaudio2.h>

namespace xaudio2 {

// XAudio2_8.dll's functions.
HRESULT WINAPI XAudio2Create(IXAudio2** engine, UINT32 flags, UINT32 processor);
HRESULT WINAPI CreateAudioReverb(IUnknown** effect);
HRESULT WINAPI CreateAudioVolumeMeter(IUnknown** effect);
// X3DAudio, in both modules.
HRESULT WINAPI X3DAudioInitialize(UINT32 speakerChannelMask, float speedOfSound, X3DAUDIO_HANDLE handle);
void WINAPI X3DAudioCalculate(const X3DAUDIO_HANDLE handle, const X3DAUDIO_LISTENER* listener,
                              const X3DAUDIO_EMITTER* emitter, UINT32 flags, X3DAUDIO_DSP_SETTINGS* settings);

// The COM classes (ole32's registry): REGDB_E_CLASSNOTREG while FAudio is absent.
HRESULT XAudio2_CreateLegacyEngine(REFIID iid, void** object);
HRESULT XAudio2_CreateLegacyReverb(REFIID iid, void** object);

// Whether the modules and classes are there (FAudio could be opened).
bool XAudio2_Present();

}  // namespace xaudio2
