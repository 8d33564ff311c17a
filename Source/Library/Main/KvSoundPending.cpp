// Korvan: the not-yet-built sound areas' entries (see KvSoundPending.h).
#include "KvSoundPending.h"

// ---- sound handles: the records hold nothing of their own yet
int DeleteAllSounds() {
  DeleteAllHandles(KV_HANDLEKIND_SOUND, nullptr);
  SoundSystem.OneShotSound = -1;
  return 0;
}

// ---- platform sound buffers: none can exist before DirectSound and XAudio2
int SoundBufferPlatform_Create(SoundBuffer*, int, const WaveFormat*, SoundBuffer*, int) { return -1; }
int SoundBufferPlatform_Setup3D(SoundBuffer*, SoundBuffer*, int) { return -1; }
int SoundBufferPlatform_HasOutput(SoundBuffer*) { return 0; }
int SoundBufferPlatform_IsActive(SoundBuffer*) { return -1; }
int SoundBufferPlatform_Start(SoundBuffer*, int) { return -1; }
int SoundBufferPlatform_Halt(SoundBuffer*, int) { return -1; }
int SoundBufferPlatform_MapRegion(SoundBuffer*, int, int, void**, int*, void**, int*) { return -1; }
int SoundBufferPlatform_UnmapRegion(SoundBuffer*, void*, int, void*, int) { return -1; }
int SoundBufferPlatform_ReadCursor(SoundBuffer*, int*, int*) { return -1; }
int SoundBufferPlatform_MoveCursor(SoundBuffer*, int) { return -1; }
int SoundBufferPlatform_SetRate(SoundBuffer*, int) { return -1; }
int SoundBufferPlatform_ReadRate(SoundBuffer*, int*) { return -1; }
int SoundBufferPlatform_ApplyGains(SoundBuffer*) { return -1; }
int SoundBufferPlatform_Apply3D(SoundBuffer*) { return -1; }
// The emitter setters only record values in the X3DAudio emitter, which does
// not exist before the XAudio2 area: nothing to record yet.
int SoundBufferPlatform_SetPlace(SoundBuffer*, const Vector3F*) { return 0; }
int SoundBufferPlatform_SetSpeed(SoundBuffer*, const Vector3F*) { return 0; }
int SoundBufferPlatform_SetFacing(SoundBuffer*, const Vector3F*, const Vector3F*) { return 0; }
int SoundBufferPlatform_SetReach(SoundBuffer*, float) { return 0; }
int SoundBufferPlatform_SetInnerReach(SoundBuffer*, float) { return 0; }
int SoundBufferPlatform_SetConeAngles(SoundBuffer*, float, float) { return 0; }
int SoundBufferPlatform_SetConeGains(SoundBuffer*, float, float) { return 0; }
int SoundBufferPlatform_SetReverbPreset(SoundBuffer*, int) { return -1; }
int SoundBufferPlatform_SetReverb(SoundBuffer*, const void*) { return -1; }
int SoundBufferPlatform_Cycle(SoundBuffer*) { return -1; }
int SoundBufferPlatform_Release(SoundBuffer*) { return 0; }
