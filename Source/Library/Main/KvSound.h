// Korvan: the sound system's shared records and its internal interface: the
// global SoundSystemState, the output choice (SoundOutputApi), the
// SoundBuffer play unit with its WaveDataBlock, and the SelfMixing mixer.
// Leans on the handle manager, the locks, the log and the tracked allocator.
#pragma once

#include <windows.h>

#include <cstdint>

#include "KvHandle.h"
#include "KvSoundConvert.h"
#include "KvThreadLayer.h"
#include "KvVectorMath.h"

// ---------------------------------------------------------------- formats
// WaveFormat, the PCM format of a sound, is the converter's (KvSoundConvert.h).

// The output format of the SelfMixing outputs: a WAVEFORMATEXTENSIBLE, the
// copy of its first 18 bytes and what the mixer needs of it.
#pragma pack(push, 1)
struct MixFormatExtensible {
  WaveFormat Format;
  uint16_t ValidBitsPerSample;
  uint32_t ChannelMask;
  GUID SubFormat;
};
#pragma pack(pop)
static_assert(sizeof(MixFormatExtensible) == 40);

struct SoundMixFormat {
  MixFormatExtensible Extensible;
  WaveFormat Format;    // copy of Extensible.Format
  int32_t ValidBits;
  int32_t IsFloat;      // 1: IEEE float samples
  int32_t IsBigEndian;  // 1: samples are written most significant byte first
  int32_t RightJustified;  // 1: integer samples with fewer valid bits sit at the low end (ASIO)
};

// ---------------------------------------------------------------- SoundBuffer
// The reference-counted samples of block-mode buffers; one tracked allocation.
struct WaveDataBlock {
  uint8_t* Data;          // 16-byte aligned, inside the allocation
  uint8_t* ExpandedData;  // stereo copy of a mono block for XAudio2, else null
  int32_t Size;           // bytes of Data
  int32_t RefCount;
};

struct SoundBuffer {
  int32_t Valid;
  int32_t Pan;               // -10000 .. 10000
  int32_t ChannelVolume[8];  // hundredths of a decibel, 0 full level
  int32_t Frequency;         // Hz given to SoundBuffer_SetRate, -1 none
  int32_t RateChanged;
  int32_t FrameCount;
  WaveFormat Format;
  WaveDataBlock* Wave;
  int32_t Playing;
  int32_t PlayPosition;      // frames
  int32_t MixPosition;       // frames
  double ResamplePosition;   // frames
  double ResampleFraction;   // the fraction f that the mixer's last pass left (ResamplePosition
                             // = MixPosition + f, which rounds), so that the next pass goes on exactly
  int32_t Resampling;
  int32_t Loop;
  float PanGain;             // -1 .. 1
  float VolumeGain;
  int32_t ReverbTailState;
  int32_t StopTime;
  int32_t ClockSynchronised;
  int32_t CaptureHalfFrame;  // 1: a half-rate buffer's capture stopped between its frame and the midpoint
  int64_t StartFrame;
  int32_t InMixerList;
  DataListNode ListNode;
  int32_t Is3D;
  Vector3F Position3D, Front3D, Up3D, Velocity3D;
  float ConeInnerAngle, ConeOuterAngle, ConeInnerVolume, ConeOuterVolume;
  float AudibleRadius, InnerRadius;
  int32_t Dirty3D;
  float VolumeFactor3D, Pan3D;
  // Platform objects (DirectSound buffer or XAudio2 voice and its 3D state);
  // the platform sound-buffer layer fills them.
  void* PlatformBuffer;
  void* SubmixVoice;
  void* ReverbEffect;
  void* VoiceCallback;
  uint8_t ReverbParams[56];
  uint32_t VoiceChannels;
};

// ---------------------------------------------------------------- global state
struct SoundListener {
  Vector3F Position, Front, Up, Side, Velocity;
  float InnerAngle, OuterAngle, InnerVolume, OuterVolume;
};

// One of the beep's three play buffers: 22,050 frames of 16-bit mono at
// 44,100 Hz, refilled a block at a time from one period of the tone.
struct BeepRecord {
  SoundBuffer Buffer;
  int32_t WritePosition;  // frames, 0-22,049
  int32_t Phase;          // index into the period table
  int32_t PeriodFrames;
  int16_t* Period;        // one period of the tone
  int32_t PeriodCapacity;
  int32_t FadeIn, FadeInStart;    // full volume 16 ms after the start (ClockMs)
  int32_t FadeOut, FadeOutStart;  // stopped 16 ms after the start
};

struct SoundSystemState {
  int32_t Initialised;
  int32_t OutputFrequency;
  float OneMetreScale;
  int32_t OneMetreScaleSet;
  SoundListener Listener;
  int32_t MidiMode;
  int32_t OneShotSound;
  int32_t MusicMasterVolume;
  SoundMixFormat Mix;
  int32_t SelfMixing;
  int32_t CaptureMode;
  int32_t XAudio2Ready;
  int32_t ClockPositionOff;  // the playback Part's switch: cursors from the play position only
  int32_t VolumeCurveFlag;   // volume and pan numbers: 0 the 50-per-decade curve, else 10
  uint64_t MixerClock;

  DebugCriticalSection List3DLock, Playing3DLock, MixerLock, PlayingLock, StreamLock;
  HandleListNode List3DHead, List3DTail;
  HandleListNode StreamHead, StreamTail;
  HandleListNode PlayerHead, PlayerTail;
  HandleListNode FinishDeleteHead, FinishDeleteTail;
  HandleListNode PlayingHead, PlayingTail;
  HandleListNode Playing3DHead, Playing3DTail;
  DataListNode MixerHead, MixerTail;

  // SelfMixing mixer (KvSoundMixer.cpp)
  int32_t WorkFloat;
  int32_t WorkFrames;
  void* WorkBuffer;
  int32_t LimiterActive;
  float LimiterGain;
  int32_t LimiterCounter;
  int32_t LimiterRelease;

  int16_t SineTable[65536];
  int16_t Byte8Table[256];

  // The beep (KvSoundBeep.cpp).
  BeepRecord Beep[3];
  int32_t BeepFrequency;  // 0 until set
  int32_t BeepOn;
  int32_t BeepCurrent;    // 0-2
};
extern SoundSystemState SoundSystem;

// The open output and the switches that choose it.
struct SoundOutputApi {
  void* OutputObject;  // IDirectSound / IXAudio2, or 1 for the SelfMixing outputs
  int32_t XAudio2Selected;
  int32_t WasapiOff;
  int32_t AsioOn;
  int32_t WaveOutOn;
  int32_t DirectSoundSoftware;
  int32_t AsioParamsSet, AsioBufferSize, AsioSampleRate;
  int32_t WaveOutParamsSet, WaveOutBufferFrames, WaveOutSampleRate;
  int32_t WasapiParamsSet, WasapiExclusive, WasapiPeriod, WasapiSampleRate;
  int32_t AsioDriverIndex;
  ThreadRecord ThreadRecordData;
  HANDLE Thread;
  uint32_t ThreadId;
  volatile int32_t ThreadStop;  // 0 running, 1 asked to stop, 2 stopped
};
extern SoundOutputApi SoundOutput;

// ---------------------------------------------------------------- sound system
int InitSoundSystem();
int TermSoundSystem();
int SoundPlatform_IsOpen();
void* SoundPlatform_OutputObject();
int SoundPlatform_ReverbPreset(void* destination, int preset);
float AmplitudeToDecibels(float ratio);
int SoundPlatform_SetListenerConeAngles(float inner, float outer);
int SoundPlatform_SetListenerConeVolumes(float inner, float outer);
int SetAsioOutput(int flag, int bufferSize, int sampleRate);
int SetWaveOutOutput(int flag, int bufferFrames, int sampleRate);
int SetWasapiOutput(int flag, int exclusive, int devicePeriod, int sampleRate);
int SetXAudio2Output(int flag);
int SetAsioDriverIndex(int index);
int SetDirectSoundSoftwareBuffers(int flag);
int SelectMidiMode(int mode);
int StepSoundSystem();
// The main thread's platform step: reopens WASAPI on a new default device.
int SoundPlatform_Step();

// The kind callbacks of the "Sound" record made here.
void InitSoundRecord(HandleHeader* record);

// ---------------------------------------------------------------- outputs (Windows layer)
int SoundPlatform_OpenOutput();
int SoundPlatform_CloseOutput();
int Wasapi_Open();
int Wasapi_Close();
int Wasapi_PlayedFrames(uint64_t* position, uint64_t* frequency);
int Wasapi_ConsumeDeviceChange();  // 1 once after a reported default-device change (or a retry is due)
// Closes WASAPI and sets it up again on the default device; without one the
// output waits for a device (0 reopened, -1 waiting).
int Wasapi_Reopen();
int WaveOut_Open();
int WaveOut_Close();
int Asio_Open();
int Asio_Close();
// The DirectSound, XAudio2 and DirectMusic set-ups of the output choice.
int SoundPlatform_OpenDirectSound();
int SoundPlatform_OpenXAudio2();
int SoundPlatform_OpenDirectMusic();
// MIDI modes 1 and 2: the DirectMusic loader and the performance (null
// until the performance's audio is set up).
struct IDirectMusicLoader8;
struct IDirectMusicPerformance8;
IDirectMusicLoader8* SoundPlatform_MusicLoader();
IDirectMusicPerformance8* SoundPlatform_MusicPerformance();
int SoundPlatform_AfterChoice();

// ---------------------------------------------------------------- SoundBuffer
int SoundBuffer_Create(SoundBuffer* buffer, int byteSize, const WaveFormat* format, SoundBuffer* share, int is3D);
int SoundBuffer_Share(SoundBuffer* buffer, SoundBuffer* source, int is3D);
int SoundBuffer_Release(SoundBuffer* buffer);
int SoundBuffer_Start(SoundBuffer* buffer, int loop);
int SoundBuffer_Halt(SoundBuffer* buffer, int flag);
int SoundBuffer_IsActive(SoundBuffer* buffer);
int SoundBuffer_HasOutput(SoundBuffer* buffer);
int SoundBuffer_MapRegion(SoundBuffer* buffer, int offset, int count, void** pointer1, int* length1, void** pointer2,
                          int* length2);
int SoundBuffer_UnmapRegion(SoundBuffer* buffer, void* pointer1, int length1, void* pointer2, int length2);
int SoundBuffer_ReadCursor(SoundBuffer* buffer, int* playCursor, int* writeCursor);
int SoundBuffer_MoveCursor(SoundBuffer* buffer, int bytePosition);
int SoundBuffer_SetRate(SoundBuffer* buffer, int frequency);
int SoundBuffer_ReadRate(SoundBuffer* buffer, int* frequency);
int SoundBuffer_SetGain(SoundBuffer* buffer, int channel, int level);
int SoundBuffer_SetAllChannelGains(SoundBuffer* buffer, int level);
int SoundBuffer_ReadChannelGain(SoundBuffer* buffer, int channel, int* level);
int SoundBuffer_SetBalance(SoundBuffer* buffer, int pan);
int SoundBuffer_ReadBalance(SoundBuffer* buffer, int* pan);
int SoundBuffer_ApplyGains(SoundBuffer* buffer);
// The 3D levels of a buffer (hundredths of a decibel, -10000..0) and the one
// pan and level that left and right levels give with the buffer's pan.
void SoundBuffer_Levels3D(const SoundBuffer* buffer, int* left, int* right);
void SoundBuffer_CombineLevels(const SoundBuffer* buffer, int left, int right, int* pan, int* level);
int SoundBuffer_Apply3D(SoundBuffer* buffer, int force);
int SoundBuffer_Set3DPlace(SoundBuffer* buffer, const Vector3F* position);
int SoundBuffer_Set3DSpeed(SoundBuffer* buffer, const Vector3F* velocity);
int SoundBuffer_Set3DFacing(SoundBuffer* buffer, const Vector3F* point, const Vector3F* up);
int SoundBuffer_Set3DReach(SoundBuffer* buffer, float radius);
int SoundBuffer_Set3DInnerReach(SoundBuffer* buffer, float radius);
int SoundBuffer_Set3DConeAngles(SoundBuffer* buffer, float inner, float outer);
int SoundBuffer_Set3DConeGains(SoundBuffer* buffer, float inner, float outer);
int SoundBuffer_SetReverbPreset(SoundBuffer* buffer, int preset);
int SoundBuffer_SetReverb(SoundBuffer* buffer, const void* params);
int SoundBuffer_Cycle3D(SoundBuffer* buffer);
int SoundBuffer_PullFrames(SoundBuffer* buffer, int frames, int16_t* destination);
int SoundBuffer_Resample(const void* source, int sourceFrames, void* destination, int destinationFrames,
                         int channels, int sourceBits, int destinationBits, float step, int loop, int* outPosition,
                         float* position, int* ended, int* framesWritten);
// A new block of `size` bytes (reference count 1), or null.
WaveDataBlock* WaveDataBlock_Alloc(int size);
// Drops one reference; frees the block at 0.
void WaveDataBlock_Drop(WaveDataBlock* block);

// ---------------------------------------------------------------- SelfMixing mixer
int SelfMixing_SetupWorkBuffer(int isFloat, int frames);
int SelfMixing_MixFrames(void* left, void* right, int stride, int frames);
void SelfMixing_FreeWorkBuffer();
