// Korvan: the entries of sound areas not built yet that the sound system,
// the SoundBuffer layer and the kind registration call. Each carries the name
// its area gives it; a platform sound-buffer operation fails (-1; there is no
// DirectSound or XAudio2 buffer before that area exists), a step or release
// does nothing. When an area lands, delete its block here and in
// KvSoundPending.cpp.
#pragma once

#include "KvSound.h"

// ---- sound handles
int DeleteAllSounds();

// ---- platform sound buffers (DirectSound and XAudio2)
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
