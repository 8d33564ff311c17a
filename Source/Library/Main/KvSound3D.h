// Korvan: 3D sound at the handle and listener level: the length of one
// metre, each 3D sound's place, reach, speed, cone and facing, next-play 3D
// values, reverb per sound or for all, the listener, and the refresh and
// per-tick processing of 3D sounds (KvSound3D.cpp).
#pragma once

#include <cstdint>

#include "KvSound.h"

// The reverb parameter record handed to the platform (52 bytes, the native
// layout of the older XAudio2 runtime).
#pragma pack(push, 1)
struct SoundReverbParams {
  float WetDryMix;  // percent
  uint32_t ReflectionsDelay;
  uint8_t ReverbDelay, RearDelay, PositionLeft, PositionRight, PositionMatrixLeft, PositionMatrixRight;
  uint8_t EarlyDiffusion, LateDiffusion, LowEQGain, LowEQCutoff, HighEQGain, HighEQCutoff;
  float RoomFilterFreq, RoomFilterMain, RoomFilterHF, ReflectionsGain, ReverbGain, DecayTime, Density, RoomSize;
};
#pragma pack(pop)
static_assert(sizeof(SoundReverbParams) == 52);

int SetSoundCreate3DFlag(int flag);
int SetSound3DOneMetre(float length);
int SetSound3DPosition(Vector3F position, int handle);
int SetSound3DRadius(float radius, int handle);
int SetSound3DInnerRadius(float radius, int handle);
int SetSound3DVelocity(Vector3F velocity, int handle);
int SetSound3DConeAngles(float inner, float outer, int handle);
int SetSound3DConeVolumes(float inner, float outer, int handle);
int SetSound3DFacing(Vector3F point, Vector3F up, int handle);
int SetSound3DFacingPoint(Vector3F point, int handle);  // up (0, 1, 0)
int SetNextPlay3DPosition(Vector3F position, int handle);
int SetNextPlay3DRadius(float radius, int handle);
int SetNextPlay3DVelocity(Vector3F velocity, int handle);
int SetSoundReverbPreset(int preset, int handle);
int SetSoundReverbParams(const SoundReverbParams* params, int handle);
int SetAllSoundsReverbPreset(int preset, int playingOnly);
int SetAllSoundsReverbParams(const SoundReverbParams* params, int playingOnly);
int QuerySoundReverbParams(SoundReverbParams* params, int handle);
int QueryReverbPresetParams(SoundReverbParams* params, int preset);
int SetListenerPlacement(Vector3F position, Vector3F point, Vector3F up);
int SetListenerPlacementPoint(Vector3F position, Vector3F point);  // up (0, 1, 0)
int SetListenerVelocity(Vector3F velocity);
int SetListenerConeAngles(float inner, float outer);
int SetListenerConeVolumes(float inner, float outer);
int Refresh3DSounds();
int Update3DSounds();

// The platform listener's front, top, position and velocity (X3DAudio's
// listener under XAudio2).
struct SoundPlatformListener {
  Vector3F Front, Top, Position, Velocity;
};
extern SoundPlatformListener SoundListenerPlatform;
int SoundPlatform_SetListenerPlacement();
int SoundPlatform_SetListenerVelocity(Vector3F velocity);
