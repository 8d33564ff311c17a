// Korvan: the platform sound buffers (DirectSound and XAudio2) behind the
// SoundBuffer layer's platform mode, the library's own 3D model, and the
// reverb presets. The SoundBufferPlatform_* entries choose the half by the
// open output (KvSoundPlatformBuffer.cpp); each half keeps its objects in
// the SoundBuffer's platform fields.
#pragma once

#include "KvSound.h"

// ---- entries of the SoundBuffer layer (0, -1, or 2: use the record's fields)
int SoundBufferPlatform_Create(SoundBuffer* buffer, int byteSize, const WaveFormat* format, SoundBuffer* share, int is3D);
int SoundBufferPlatform_Setup3D(SoundBuffer* buffer, SoundBuffer* share, int is3D);
int SoundBufferPlatform_HasOutput(SoundBuffer* buffer);
int SoundBufferPlatform_IsActive(SoundBuffer* buffer);
int SoundBufferPlatform_Start(SoundBuffer* buffer, int loop);
int SoundBufferPlatform_Halt(SoundBuffer* buffer, int flag);
int SoundBufferPlatform_MapRegion(SoundBuffer* buffer, int offset, int count, void** pointer1, int* length1,
                                  void** pointer2, int* length2);
int SoundBufferPlatform_UnmapRegion(SoundBuffer* buffer, void* pointer1, int length1, void* pointer2, int length2);
int SoundBufferPlatform_ReadCursor(SoundBuffer* buffer, int* playCursor, int* writeCursor);
int SoundBufferPlatform_MoveCursor(SoundBuffer* buffer, int bytePosition);
int SoundBufferPlatform_SetRate(SoundBuffer* buffer, int frequency);
int SoundBufferPlatform_ReadRate(SoundBuffer* buffer, int* frequency);
int SoundBufferPlatform_ApplyGains(SoundBuffer* buffer);
int SoundBufferPlatform_Apply3D(SoundBuffer* buffer);
int SoundBufferPlatform_SetPlace(SoundBuffer* buffer, const Vector3F* position);
int SoundBufferPlatform_SetSpeed(SoundBuffer* buffer, const Vector3F* velocity);
int SoundBufferPlatform_SetFacing(SoundBuffer* buffer, const Vector3F* front, const Vector3F* up);
int SoundBufferPlatform_SetReach(SoundBuffer* buffer, float radius);
int SoundBufferPlatform_SetInnerReach(SoundBuffer* buffer, float radius);
int SoundBufferPlatform_SetConeAngles(SoundBuffer* buffer, float inner, float outer);
int SoundBufferPlatform_SetConeGains(SoundBuffer* buffer, float inner, float outer);
int SoundBufferPlatform_SetReverbPreset(SoundBuffer* buffer, int preset);
int SoundBufferPlatform_SetReverb(SoundBuffer* buffer, const void* params);
int SoundBufferPlatform_Cycle(SoundBuffer* buffer);
int SoundBufferPlatform_Release(SoundBuffer* buffer);

// The library's own 3D model: the 3D volume factor and 3D pan of a buffer
// from the listener, then its gains.
int SoundBuffer_ApplyOwn3D(SoundBuffer* buffer);

// 1 while XAudio2 is the open output.
int SoundPlatform_UsesXAudio2();

// The platform listener's cone: inner and outer angle, volume, low-pass and
// reverb (X3DAudio's cone layout; Windows/KvSoundWin.cpp).
const float* SoundPlatform_ListenerCone();

// ---- XAudio2 (Windows/KvSoundXAudio2.cpp)
// After the choice: device facts and X3DAudio (nothing unless XAudio2 opened).
int SoundPlatform_AfterXAudio2();
// 1 when XAudio2 was open and is closed now, 0 when it was not open.
int SoundPlatform_CloseXAudio2();
// 8 or 7 while the 2.8 or 2.7 runtime is open, else 0.
int SoundPlatform_XAudio2Version();

// ---- DirectSound (Windows/KvSoundDirectSound.cpp)
// After the choice: the silent buffer and the device report (nothing unless
// DirectSound was opened).
int SoundPlatform_AfterDirectSound();
// 1 when DirectSound was open and is closed now, 0 when it was not open.
int SoundPlatform_CloseDirectSound();
// 1 while the silent buffer plays.
int SoundPlatform_SilentBufferPlays();
int DirectSoundBuffer_Create(SoundBuffer* buffer, int byteSize, const WaveFormat* format, SoundBuffer* share);
int DirectSoundBuffer_Release(SoundBuffer* buffer);
int DirectSoundBuffer_IsActive(SoundBuffer* buffer);
int DirectSoundBuffer_Start(SoundBuffer* buffer, int loop);
int DirectSoundBuffer_Halt(SoundBuffer* buffer);
int DirectSoundBuffer_MapRegion(SoundBuffer* buffer, int offset, int count, void** pointer1, int* length1,
                                void** pointer2, int* length2);
int DirectSoundBuffer_UnmapRegion(SoundBuffer* buffer, void* pointer1, int length1, void* pointer2, int length2);
int DirectSoundBuffer_ReadCursor(SoundBuffer* buffer, int* playCursor, int* writeCursor);
int DirectSoundBuffer_MoveCursor(SoundBuffer* buffer, int bytePosition);
int DirectSoundBuffer_SetRate(SoundBuffer* buffer, int frequency);
int DirectSoundBuffer_ReadRate(SoundBuffer* buffer, int* frequency);
int DirectSoundBuffer_ApplyGains(SoundBuffer* buffer);
