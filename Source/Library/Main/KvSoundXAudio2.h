// Korvan: the XAudio2 half of the platform sound buffers: a source voice per
// SoundBuffer fed from its WaveDataBlock, and for 3D buffers a submix voice
// carrying the reverb effect, driven by X3DAudio.
#pragma once

#include "KvSound.h"

int XAudio2Buffer_Create(SoundBuffer* buffer, int byteSize, const WaveFormat* format, SoundBuffer* share, int is3D);
int XAudio2Buffer_Setup3D(SoundBuffer* buffer, SoundBuffer* share);
int XAudio2Buffer_Start(SoundBuffer* buffer);
int XAudio2Buffer_Halt(SoundBuffer* buffer, int flag);
int XAudio2Buffer_Mirror(SoundBuffer* buffer, void* pointer1, int length1, void* pointer2, int length2);
int XAudio2Buffer_MoveCursor(SoundBuffer* buffer, int bytePosition);
int XAudio2Buffer_SetRate(SoundBuffer* buffer, int frequency);
int XAudio2Buffer_ApplyGains(SoundBuffer* buffer);
int XAudio2Buffer_Apply3D(SoundBuffer* buffer);
int XAudio2Buffer_SetPlace(SoundBuffer* buffer, const Vector3F* position);
int XAudio2Buffer_SetSpeed(SoundBuffer* buffer, const Vector3F* velocity);
int XAudio2Buffer_SetFacing(SoundBuffer* buffer, const Vector3F* front, const Vector3F* up);
int XAudio2Buffer_SetReach(SoundBuffer* buffer, float radius);
int XAudio2Buffer_SetInnerReach(SoundBuffer* buffer, float radius);
int XAudio2Buffer_SetConeAngles(SoundBuffer* buffer, float inner, float outer);
int XAudio2Buffer_SetConeGains(SoundBuffer* buffer, float inner, float outer);
int XAudio2Buffer_SetReverbPreset(SoundBuffer* buffer, int preset);
int XAudio2Buffer_SetReverb(SoundBuffer* buffer, const void* params);
int XAudio2Buffer_Cycle(SoundBuffer* buffer);
int XAudio2Buffer_Release(SoundBuffer* buffer);
