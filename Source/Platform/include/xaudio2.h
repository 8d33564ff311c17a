// Korvan platform: the XAudio2 and X3DAudio interfaces. "XAudio2_8.dll" and
// "X3DAudio1_7.dll", and the 2.7 engine and AudioReverb COM classes, stand on
// FAudio (xaudio2_8/) and are there only while its library can be opened.
// Voices have the 2.8 method order; the 2.7 engine object differs in its
// leading device methods (IXAudio2Legacy).
#pragma once

#include <mmreg.h>
#include <unknwn.h>
#include <windows.h>

// Declares the binary contract through which a program drives XAudio2 and X3DAudio: plain
// structures, abstract interfaces whose methods are called by vtable position, class ids and
// function pointer types for the exported entry points. An engine object creates the voices; a
// source voice takes buffers through SubmitSourceBuffer, reports through IXAudio2VoiceCallback,
// and passes its sound on along its send list. X3DAudio stands apart: it turns listener and
// emitter geometry into plain numbers, which the caller then applies to voices. Nothing here holds
// state, so field order, method order and calling convention are what an edit can break.
#define XAUDIO2_COMMIT_NOW 0u
#define XAUDIO2_DEFAULT_CHANNELS 0u
#define XAUDIO2_DEFAULT_SAMPLERATE 0u
#define XAUDIO2_DEFAULT_PROCESSOR 0x00000001u
// Goes into the Flags of one send. The filter that SetOutputFilterParameters sets works only on a
// send made with this flag.
#define XAUDIO2_SEND_USEFILTER 0x0080u
// Goes into XAUDIO2_BUFFER::Flags on the last buffer of a sound, so that running dry after it
// counts as a normal end and OnStreamEnd follows.
#define XAUDIO2_END_OF_STREAM 0x0040u
#define XAUDIO2_MAX_BUFFER_BYTES 0x80000000u

enum XAUDIO2_FILTER_TYPE { LowPassFilter, BandPassFilter, HighPassFilter, NotchFilter };
enum AUDIO_STREAM_CATEGORY { AudioCategory_Other = 0, AudioCategory_GameEffects = 6 };

// Needed ahead of its definition because a send descriptor points to a voice.
struct IXAudio2Voice;

// AudioBytes counts bytes, while the play and loop fields count sample frames. With 16-bit stereo
// a frame takes 4 bytes, so 4000 bytes hold 1000 frames, and PlayBegin 200 with PlayLength 0 (to
// the end) plays 800 of them.
struct XAUDIO2_BUFFER {
  UINT32 Flags;
  UINT32 AudioBytes;
  // The samples are read in place, so this memory must stay valid and unchanged until the voice
  // has finished with the buffer, which OnBufferEnd reports.
  const BYTE* pAudioData;
  UINT32 PlayBegin;
  UINT32 PlayLength;
  UINT32 LoopBegin;
  UINT32 LoopLength;
  UINT32 LoopCount;
  // Handed back untouched to the buffer callbacks and in XAUDIO2_VOICE_STATE, so a caller can tell
  // which buffer is meant.
  void* pContext;
};

struct XAUDIO2_BUFFER_WMA {
  // Running totals, not sizes: packets that decode to 4096 and 2048 bytes are listed as 4096,
  // 6144.
  const UINT32* pDecodedPacketCumulativeBytes;
  UINT32 PacketCount;
};

struct XAUDIO2_SEND_DESCRIPTOR {
  UINT32 Flags;
  IXAudio2Voice* pOutputVoice;
};

// A null pointer to this structure and an empty list differ: null sends the voice to the mastering
// voice, while SendCount 0 leaves it with no output.
struct XAUDIO2_VOICE_SENDS {
  UINT32 SendCount;
  XAUDIO2_SEND_DESCRIPTOR* pSends;
};

struct XAUDIO2_EFFECT_DESCRIPTOR {
  IUnknown* pEffect;
  BOOL InitialState;
  UINT32 OutputChannels;
};

// Effects run in array order, and the index that EnableEffect and SetEffectParameters take is the
// position in this array.
struct XAUDIO2_EFFECT_CHAIN {
  UINT32 EffectCount;
  XAUDIO2_EFFECT_DESCRIPTOR* pEffectDescriptors;
};

struct XAUDIO2_FILTER_PARAMETERS {
  XAUDIO2_FILTER_TYPE Type;
  // Not in hertz but 2 * sin(pi * cutoff / sample rate): 1000 Hz at 48000 Hz gives about 0.131,
  // and the top value 1.0 stands for a sixth of the sample rate.
  float Frequency;
  float OneOverQ;
};

struct XAUDIO2_VOICE_DETAILS {
  UINT32 CreationFlags;
  UINT32 ActiveFlags;
  UINT32 InputChannels;
  UINT32 InputSampleRate;
};

struct XAUDIO2_VOICE_STATE {
  void* pCurrentBufferContext;
  UINT32 BuffersQueued;
  // Counted in sample frames. In 32 bits the count would wrap after about 24.8 hours at 48000 Hz.
  UINT64 SamplesPlayed;
};

// The 2.7 engine's device description.
enum XAUDIO2_DEVICE_ROLE { NotDefaultDevice = 0, DefaultConsoleDevice = 1, GlobalDefaultDevice = 0xF };
struct XAUDIO2_DEVICE_DETAILS {
  WCHAR DeviceID[256];
  WCHAR DisplayName[256];
  XAUDIO2_DEVICE_ROLE Role;
  // Its dwChannelMask is the speaker mask that X3DAudioInitialize takes.
  WAVEFORMATEXTENSIBLE OutputFormat;
};

// The voice callback: called on the engine's processing thread.
struct IXAudio2VoiceCallback {
  // bytesRequired is what must be submitted at once to keep the voice from starving; it is 0 when
  // enough is queued. The work done here delays the whole audio pass, so it must not block.
  virtual void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) = 0;
  virtual void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() = 0;
  virtual void STDMETHODCALLTYPE OnStreamEnd() = 0;
  virtual void STDMETHODCALLTYPE OnBufferStart(void* context) = 0;
  virtual void STDMETHODCALLTYPE OnBufferEnd(void* context) = 0;
  virtual void STDMETHODCALLTYPE OnLoopEnd(void* context) = 0;
  virtual void STDMETHODCALLTYPE OnVoiceError(void* context, HRESULT error) = 0;
};

// Not derived from IUnknown: a voice has no reference count, its first vtable slot is
// GetVoiceDetails, and it lives until DestroyVoice. A method inserted or moved here also shifts
// the slots of the derived voices.
struct IXAudio2Voice {
  virtual void STDMETHODCALLTYPE GetVoiceDetails(XAUDIO2_VOICE_DETAILS* details) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutputVoices(const XAUDIO2_VOICE_SENDS* sends) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetEffectChain(const XAUDIO2_EFFECT_CHAIN* chain) = 0;
  // With operationSet XAUDIO2_COMMIT_NOW the change takes effect without a commit; any other
  // number holds it back until the engine's CommitChanges is called with that number, so that
  // changes to several voices land together.
  virtual HRESULT STDMETHODCALLTYPE EnableEffect(UINT32 index, UINT32 operationSet) = 0;
  virtual HRESULT STDMETHODCALLTYPE DisableEffect(UINT32 index, UINT32 operationSet) = 0;
  virtual void STDMETHODCALLTYPE GetEffectState(UINT32 index, BOOL* enabled) = 0;
  // The block is untyped, so its byte count must fit the effect: the two native reverb structures
  // below take 52 and 56 bytes.
  virtual HRESULT STDMETHODCALLTYPE SetEffectParameters(UINT32 index, const void* parameters, UINT32 bytes,
                                                        UINT32 operationSet) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEffectParameters(UINT32 index, void* parameters, UINT32 bytes) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS* parameters,
                                                        UINT32 operationSet) = 0;
  virtual void STDMETHODCALLTYPE GetFilterParameters(XAUDIO2_FILTER_PARAMETERS* parameters) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOutputFilterParameters(IXAudio2Voice* destination,
                                                              const XAUDIO2_FILTER_PARAMETERS* parameters,
                                                              UINT32 operationSet) = 0;
  virtual void STDMETHODCALLTYPE GetOutputFilterParameters(IXAudio2Voice* destination,
                                                           XAUDIO2_FILTER_PARAMETERS* parameters) = 0;
  // A linear amplitude factor, not decibels: 1.0 leaves the sound as it is and 0.5 lowers it by
  // about 6 dB.
  virtual HRESULT STDMETHODCALLTYPE SetVolume(float volume, UINT32 operationSet) = 0;
  virtual void STDMETHODCALLTYPE GetVolume(float* volume) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetChannelVolumes(UINT32 channels, const float* volumes, UINT32 operationSet) = 0;
  virtual void STDMETHODCALLTYPE GetChannelVolumes(UINT32 channels, float* volumes) = 0;
  // The level from source channel s to destination channel d is matrix[sourceChannels * d + s].
  // For 2 channels into 6 the array has 12 floats, and source 1 into destination 2 is element 5.
  virtual HRESULT STDMETHODCALLTYPE SetOutputMatrix(IXAudio2Voice* destination, UINT32 sourceChannels,
                                                    UINT32 destinationChannels, const float* matrix,
                                                    UINT32 operationSet) = 0;
  virtual void STDMETHODCALLTYPE GetOutputMatrix(IXAudio2Voice* destination, UINT32 sourceChannels,
                                                 UINT32 destinationChannels, float* matrix) = 0;
  // Must not be called from a voice callback, since it waits for the processing thread to let go
  // of the voice. Voices that send to this one have to be redirected or destroyed first.
  virtual void STDMETHODCALLTYPE DestroyVoice() = 0;
};

struct IXAudio2SourceVoice : IXAudio2Voice {
  virtual HRESULT STDMETHODCALLTYPE Start(UINT32 flags, UINT32 operationSet) = 0;
  // Stopping keeps the queue and the play position, so a later Start goes on from there; call
  // FlushSourceBuffers after it to drop the queue.
  virtual HRESULT STDMETHODCALLTYPE Stop(UINT32 flags, UINT32 operationSet) = 0;
  virtual HRESULT STDMETHODCALLTYPE SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer,
                                                       const XAUDIO2_BUFFER_WMA* bufferWma) = 0;
  virtual HRESULT STDMETHODCALLTYPE FlushSourceBuffers() = 0;
  virtual HRESULT STDMETHODCALLTYPE Discontinuity() = 0;
  // Playback leaves the loop when it next reaches the loop's end and runs on through the rest of
  // the buffer.
  virtual HRESULT STDMETHODCALLTYPE ExitLoop(UINT32 operationSet) = 0;
  virtual void STDMETHODCALLTYPE GetState(XAUDIO2_VOICE_STATE* state, UINT32 flags) = 0;
  // Scales speed and pitch together: 2.0 is an octave up. The maxFrequencyRatio given to
  // CreateSourceVoice is the ceiling.
  virtual HRESULT STDMETHODCALLTYPE SetFrequencyRatio(float ratio, UINT32 operationSet) = 0;
  virtual void STDMETHODCALLTYPE GetFrequencyRatio(float* ratio) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSourceSampleRate(UINT32 rate) = 0;
};

struct IXAudio2SubmixVoice : IXAudio2Voice {};

struct IXAudio2MasteringVoice : IXAudio2Voice {
  virtual HRESULT STDMETHODCALLTYPE GetChannelMask(DWORD* channelMask) = 0;
};

// The 2.8 engine.
struct IXAudio2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RegisterForCallbacks(void* callback) = 0;
  virtual void STDMETHODCALLTYPE UnregisterForCallbacks(void* callback) = 0;
  // Needs an existing mastering voice, so CreateMasteringVoice comes first.
  virtual HRESULT STDMETHODCALLTYPE CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format,
                                                      UINT32 flags, float maxFrequencyRatio,
                                                      IXAudio2VoiceCallback* callback,
                                                      const XAUDIO2_VOICE_SENDS* sends,
                                                      const XAUDIO2_EFFECT_CHAIN* chain) = 0;
  // processingStage orders the mixing: a submix voice may send only to submix voices of a higher
  // stage, which rules out cycles.
  virtual HRESULT STDMETHODCALLTYPE CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT32 inputChannels,
                                                      UINT32 inputSampleRate, UINT32 flags, UINT32 processingStage,
                                                      const XAUDIO2_VOICE_SENDS* sends,
                                                      const XAUDIO2_EFFECT_CHAIN* chain) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 inputChannels,
                                                         UINT32 inputSampleRate, UINT32 flags, const WCHAR* deviceId,
                                                         const XAUDIO2_EFFECT_CHAIN* chain,
                                                         AUDIO_STREAM_CATEGORY category) = 0;
  virtual HRESULT STDMETHODCALLTYPE StartEngine() = 0;
  virtual void STDMETHODCALLTYPE StopEngine() = 0;
  virtual HRESULT STDMETHODCALLTYPE CommitChanges(UINT32 operationSet) = 0;
  virtual void STDMETHODCALLTYPE GetPerformanceData(void* data) = 0;
  virtual void STDMETHODCALLTYPE SetDebugConfiguration(const void* configuration, void* reserved) = 0;
};

// The 2.7 engine (a COM class): device queries and an explicit Initialize
// come first; its mastering voice takes a device index.
struct IXAudio2Legacy : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDeviceCount(UINT32* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeviceDetails(UINT32 index, XAUDIO2_DEVICE_DETAILS* details) = 0;
  // Has to succeed before voices are created; an engine from XAudio2Create needs no such step.
  virtual HRESULT STDMETHODCALLTYPE Initialize(UINT32 flags, UINT32 processor) = 0;
  virtual HRESULT STDMETHODCALLTYPE RegisterForCallbacks(void* callback) = 0;
  virtual void STDMETHODCALLTYPE UnregisterForCallbacks(void* callback) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format,
                                                      UINT32 flags, float maxFrequencyRatio,
                                                      IXAudio2VoiceCallback* callback,
                                                      const XAUDIO2_VOICE_SENDS* sends,
                                                      const XAUDIO2_EFFECT_CHAIN* chain) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT32 inputChannels,
                                                      UINT32 inputSampleRate, UINT32 flags, UINT32 processingStage,
                                                      const XAUDIO2_VOICE_SENDS* sends,
                                                      const XAUDIO2_EFFECT_CHAIN* chain) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 inputChannels,
                                                         UINT32 inputSampleRate, UINT32 flags, UINT32 deviceIndex,
                                                         const XAUDIO2_EFFECT_CHAIN* chain) = 0;
  virtual HRESULT STDMETHODCALLTYPE StartEngine() = 0;
  virtual void STDMETHODCALLTYPE StopEngine() = 0;
  virtual HRESULT STDMETHODCALLTYPE CommitChanges(UINT32 operationSet) = 0;
  virtual void STDMETHODCALLTYPE GetPerformanceData(void* data) = 0;
  virtual void STDMETHODCALLTYPE SetDebugConfiguration(const void* configuration, void* reserved) = 0;
};

typedef HRESULT(WINAPI* PFN_XAudio2Create)(IXAudio2** engine, UINT32 flags, UINT32 processor);
// The new effect comes with a reference that the caller owns. It goes into
// XAUDIO2_EFFECT_DESCRIPTOR::pEffect.
typedef HRESULT(WINAPI* PFN_CreateAudioReverb)(IUnknown** effect);
typedef HRESULT(WINAPI* PFN_CreateAudioVolumeMeter)(IUnknown** effect);

// {5A508685-A254-4FBA-9B82-9A24B00306AF}
inline constexpr CLSID CLSID_XAudio2_7 = {0x5A508685, 0xA254, 0x4FBA, {0x9B, 0x82, 0x9A, 0x24, 0xB0, 0x03, 0x06, 0xAF}};
// {8BCF1F58-9FE7-4583-8AC6-E2ADC465C8BB}
inline constexpr IID IID_IXAudio2_7 = {0x8BCF1F58, 0x9FE7, 0x4583, {0x8A, 0xC6, 0xE2, 0xAD, 0xC4, 0x65, 0xC8, 0xBB}};
// {6A93130E-1D53-41D1-A9CF-E758800BB179}
inline constexpr CLSID CLSID_AudioReverb_7 = {0x6A93130E, 0x1D53, 0x41D1, {0xA9, 0xCF, 0xE7, 0x58, 0x80, 0x0B, 0xB1, 0x79}};

// ---------------------------------------------------------------- reverb

#define XAUDIO2FX_REVERB_DEFAULT_REAR_DELAY 5
#define XAUDIO2FX_REVERB_DEFAULT_POSITION 6
#define XAUDIO2FX_REVERB_DEFAULT_POSITION_MATRIX 27
// The EQ cutoffs are step numbers: low is 50 + 50 * 4 = 250 Hz, high is 1000 + 500 * 6 = 4000 Hz.
#define XAUDIO2FX_REVERB_DEFAULT_LOW_EQ_CUTOFF 4
#define XAUDIO2FX_REVERB_DEFAULT_HIGH_EQ_CUTOFF 6
#define XAUDIO2FX_REVERB_DEFAULT_ROOM_SIZE 100.0f
#define XAUDIO2FX_REVERB_MAX_REFLECTIONS_DELAY 300
#define XAUDIO2FX_REVERB_MAX_REVERB_DELAY 85

// The reverb effect's native parameters; the 2.8 runtime appends the
// late-field switch.
#pragma pack(push, 1)
struct XAUDIO2FX_REVERB_PARAMETERS_27 {
  float WetDryMix;
  UINT32 ReflectionsDelay;
  BYTE ReverbDelay, RearDelay, PositionLeft, PositionRight, PositionMatrixLeft, PositionMatrixRight;
  BYTE EarlyDiffusion, LateDiffusion, LowEQGain, LowEQCutoff, HighEQGain, HighEQCutoff;
  float RoomFilterFreq, RoomFilterMain, RoomFilterHF, ReflectionsGain, ReverbGain, DecayTime, Density, RoomSize;
};
struct XAUDIO2FX_REVERB_PARAMETERS {
  XAUDIO2FX_REVERB_PARAMETERS_27 Common;
  BOOL DisableLateField;
};
#pragma pack(pop)
// Two 4-byte fields, 12 single bytes and 8 floats make 8 + 12 + 32 = 52; the added BOOL makes 56.
// A changed field that alters the size stops the build here.
static_assert(sizeof(XAUDIO2FX_REVERB_PARAMETERS_27) == 52);
static_assert(sizeof(XAUDIO2FX_REVERB_PARAMETERS) == 56);

// An I3DL2 reverb description (levels in hundredths of a decibel, times in seconds).
struct XAUDIO2FX_REVERB_I3DL2_PARAMETERS {
  float WetDryMix;
  int32_t Room, RoomHF;
  float RoomRolloffFactor, DecayTime, DecayHFRatio;
  int32_t Reflections;
  // In seconds, while the native ReflectionsDelay is whole milliseconds: 0.007 here is 7 there.
  float ReflectionsDelay;
  int32_t Reverb;
  float ReverbDelay, Diffusion, Density, HFReference;
};

// ---------------------------------------------------------------- X3DAudio

#define X3DAUDIO_HANDLE_BYTESIZE 20
// An array type, so as a parameter it decays to a pointer: the caller provides the 20 bytes, and
// sizeof inside a callee gives the pointer's size.
typedef BYTE X3DAUDIO_HANDLE[X3DAUDIO_HANDLE_BYTESIZE];

#define X3DAUDIO_CALCULATE_MATRIX 0x00000001u
#define X3DAUDIO_CALCULATE_DELAY 0x00000002u
#define X3DAUDIO_CALCULATE_LPF_DIRECT 0x00000004u
#define X3DAUDIO_CALCULATE_LPF_REVERB 0x00000008u
#define X3DAUDIO_CALCULATE_REVERB 0x00000010u
#define X3DAUDIO_CALCULATE_DOPPLER 0x00000020u
#define X3DAUDIO_CALCULATE_EMITTER_ANGLE 0x00000040u
#define X3DAUDIO_CALCULATE_ZEROCENTER 0x00010000u
#define X3DAUDIO_CALCULATE_REDIRECT_TO_LFE 0x00020000u

#define SPEAKER_FRONT_LEFT 0x1u
#define SPEAKER_FRONT_RIGHT 0x2u
#define SPEAKER_FRONT_CENTER 0x4u
#define SPEAKER_LOW_FREQUENCY 0x8u

struct X3DAUDIO_VECTOR {
  float x, y, z;
};

struct X3DAUDIO_CONE {
  float InnerAngle, OuterAngle, InnerVolume, OuterVolume, InnerLPF, OuterLPF, InnerReverb, OuterReverb;
};

// Distance runs from 0 to 1 and is stretched by the emitter's CurveDistanceScaler: with a scaler
// of 50, a point at 0.5 lies 25 units away.
struct X3DAUDIO_DISTANCE_CURVE_POINT {
  float Distance;
  float DSPSetting;
};

struct X3DAUDIO_DISTANCE_CURVE {
  X3DAUDIO_DISTANCE_CURVE_POINT* pPoints;
  UINT32 PointCount;
};

struct X3DAUDIO_LISTENER {
  // The front and top vectors must have unit length and be at right angles to each other.
  X3DAUDIO_VECTOR OrientFront, OrientTop, Position, Velocity;
  X3DAUDIO_CONE* pCone;
};

struct X3DAUDIO_EMITTER {
  X3DAUDIO_CONE* pCone;
  X3DAUDIO_VECTOR OrientFront, OrientTop, Position, Velocity;
  float InnerRadius, InnerRadiusAngle;
  UINT32 ChannelCount;
  float ChannelRadius;
  float* pChannelAzimuths;
  X3DAUDIO_DISTANCE_CURVE* pVolumeCurve;
  X3DAUDIO_DISTANCE_CURVE* pLFECurve;
  X3DAUDIO_DISTANCE_CURVE* pLPFDirectCurve;
  X3DAUDIO_DISTANCE_CURVE* pLPFReverbCurve;
  X3DAUDIO_DISTANCE_CURVE* pReverbCurve;
  float CurveDistanceScaler;
  float DopplerScaler;
};

struct X3DAUDIO_DSP_SETTINGS {
  // The caller provides this array, with room for SrcChannelCount * DstChannelCount floats, and
  // sets both counts before the call. Its element order is that of SetOutputMatrix.
  float* pMatrixCoefficients;
  float* pDelayTimes;
  UINT32 SrcChannelCount, DstChannelCount;
  float LPFDirectCoefficient, LPFReverbCoefficient, ReverbLevel, DopplerFactor, EmitterToListenerAngle;
  float EmitterToListenerDistance, EmitterVelocityComponent, ListenerVelocityComponent;
};

typedef HRESULT(WINAPI* PFN_X3DAudioInitialize)(UINT32 speakerChannelMask, float speedOfSound, X3DAUDIO_HANDLE handle);
typedef void(WINAPI* PFN_X3DAudioCalculate)(const X3DAUDIO_HANDLE handle, const X3DAUDIO_LISTENER* listener,
                                            const X3DAUDIO_EMITTER* emitter, UINT32 flags,
                                            X3DAUDIO_DSP_SETTINGS* settings);
