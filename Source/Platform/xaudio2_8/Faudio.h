// Korvan platform layer: FAudio, the Linux library the XAudio2 and X3DAudio
// modules stand on. It is optional: opened when first asked for, and while
// it cannot be opened (or lacks a function) the modules are absent, as on a
// Windows without the runtime. Its headers are used as usual; every function
// the modules call is listed here and reached through the table.
#pragma once

// First: mmreg.h names the speakers, and F3DAudio.h then leaves them alone.
#include <xaudio2.h>

#include <F3DAudio.h>
#include <FAPO.h>
#include <FAudio.h>
#include <FAudioFX.h>

namespace xaudio2 {

#define KV_FAUDIO_FUNCTIONS(X)                                                                              \
  X(FAudioCreate) X(FAudioCOMConstructEXT) X(FAudio_AddRef) X(FAudio_Release) X(FAudio_GetDeviceCount)    \
  X(FAudio_GetDeviceDetails) X(FAudio_Initialize) X(FAudio_CreateSourceVoice) X(FAudio_CreateSubmixVoice) \
  X(FAudio_CreateMasteringVoice) X(FAudio_CreateMasteringVoice8) X(FAudio_StartEngine) X(FAudio_StopEngine) \
  X(FAudio_CommitOperationSet) X(FAudio_GetPerformanceData) X(FAudioVoice_GetVoiceDetails)               \
  X(FAudioVoice_SetOutputVoices) X(FAudioVoice_SetEffectChain) X(FAudioVoice_EnableEffect)                \
  X(FAudioVoice_DisableEffect) X(FAudioVoice_GetEffectState) X(FAudioVoice_SetEffectParameters)          \
  X(FAudioVoice_GetEffectParameters) X(FAudioVoice_SetFilterParameters) X(FAudioVoice_GetFilterParameters) \
  X(FAudioVoice_SetOutputFilterParameters) X(FAudioVoice_GetOutputFilterParameters) X(FAudioVoice_SetVolume) \
  X(FAudioVoice_GetVolume) X(FAudioVoice_SetChannelVolumes) X(FAudioVoice_GetChannelVolumes)              \
  X(FAudioVoice_SetOutputMatrix) X(FAudioVoice_GetOutputMatrix) X(FAudioVoice_DestroyVoice)               \
  X(FAudioSourceVoice_Start) X(FAudioSourceVoice_Stop) X(FAudioSourceVoice_SubmitSourceBuffer)            \
  X(FAudioSourceVoice_FlushSourceBuffers) X(FAudioSourceVoice_Discontinuity) X(FAudioSourceVoice_ExitLoop) \
  X(FAudioSourceVoice_GetState) X(FAudioSourceVoice_SetFrequencyRatio) X(FAudioSourceVoice_GetFrequencyRatio) \
  X(FAudioSourceVoice_SetSourceSampleRate) X(FAudioMasteringVoice_GetChannelMask) X(FAudioCreateReverb)    \
  X(FAudioCreateVolumeMeter) X(F3DAudioInitialize8) X(F3DAudioCalculate)

struct FaudioApi {
#define KV_FAUDIO_FIELD(name) decltype(&::name) name;
  KV_FAUDIO_FUNCTIONS(KV_FAUDIO_FIELD)
#undef KV_FAUDIO_FIELD
};

// The library's functions, opening it on first use; null while it cannot be
// opened or lacks one of them.
const FaudioApi* Faudio();
inline bool Faudio_Present() { return Faudio() != nullptr; }

// Test hook: the library opened from now on is `soname` (a name that cannot
// be opened makes FAudio absent); null goes back to the installed one. A
// library opened before stays open: objects made from it may still live.
void Faudio_UseLibraryForTest(const char* soname);

}  // namespace xaudio2
