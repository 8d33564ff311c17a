// Korvan platform layer: the adapters between the XAudio2 interfaces and
// FAudio's objects, shared by the engine and the voices.
#pragma once

#include <xaudio2.h>

#include "xaudio2_8/Faudio.h"

namespace xaudio2 {

// The reverb effect's parameter record size for each runtime form.
constexpr UINT32 kReverbBytes27 = sizeof(XAUDIO2FX_REVERB_PARAMETERS_27);
constexpr UINT32 kReverbBytes28 = sizeof(XAUDIO2FX_REVERB_PARAMETERS);

// An effect handed to the caller as IUnknown; `parameterBytes` is the size
// of its parameter record (0 for an effect without parameters).
IUnknown* Effect_Wrap(const FaudioApi* api, FAPO* fapo, UINT32 parameterBytes);

// Voices. Creation converts the format, sends and effect chain, makes the
// FAudio voice and its adapter; the result is FAudio's or E_INVALIDARG for
// input FAudio must not see (an unknown output voice or effect, an
// unsupported format).
HRESULT Voice_CreateSource(const FaudioApi* api, FAudio* engine, IXAudio2SourceVoice** voice,
                           const WAVEFORMATEX* format, UINT32 flags, float maxFrequencyRatio,
                           IXAudio2VoiceCallback* callback, const XAUDIO2_VOICE_SENDS* sends,
                           const XAUDIO2_EFFECT_CHAIN* chain);
HRESULT Voice_CreateSubmix(const FaudioApi* api, FAudio* engine, IXAudio2SubmixVoice** voice, UINT32 channels,
                           UINT32 sampleRate, UINT32 flags, UINT32 stage, const XAUDIO2_VOICE_SENDS* sends,
                           const XAUDIO2_EFFECT_CHAIN* chain);
// `deviceIndex` < 0: the 2.8 form (device id and category); else the 2.7 form.
HRESULT Voice_CreateMastering(const FaudioApi* api, FAudio* engine, IXAudio2MasteringVoice** voice, UINT32 channels,
                              UINT32 sampleRate, UINT32 flags, int deviceIndex, const XAUDIO2_EFFECT_CHAIN* chain,
                              AUDIO_STREAM_CATEGORY category);

}  // namespace xaudio2
