// Korvan: the XAudio2 half of the platform sound buffers is not built yet.
// The XAudio2 set-up fails before it opens an output, so no XAudio2 buffer
// can exist: every entry fails (-1), the release has nothing to release.
#include "KvSoundXAudio2.h"

int XAudio2Buffer_Create(SoundBuffer*, int, const WaveFormat*, SoundBuffer*, int) { return -1; }
int XAudio2Buffer_Setup3D(SoundBuffer*, SoundBuffer*) { return -1; }
int XAudio2Buffer_Start(SoundBuffer*) { return -1; }
int XAudio2Buffer_Halt(SoundBuffer*, int) { return -1; }
int XAudio2Buffer_Mirror(SoundBuffer*, void*, int, void*, int) { return -1; }
int XAudio2Buffer_MoveCursor(SoundBuffer*, int) { return -1; }
int XAudio2Buffer_SetRate(SoundBuffer*, int) { return -1; }
int XAudio2Buffer_ApplyGains(SoundBuffer*) { return -1; }
int XAudio2Buffer_Apply3D(SoundBuffer*) { return -1; }
int XAudio2Buffer_SetPlace(SoundBuffer*, const Vector3F*) { return -1; }
int XAudio2Buffer_SetSpeed(SoundBuffer*, const Vector3F*) { return -1; }
int XAudio2Buffer_SetFacing(SoundBuffer*, const Vector3F*, const Vector3F*) { return -1; }
int XAudio2Buffer_SetReach(SoundBuffer*, float) { return -1; }
int XAudio2Buffer_SetInnerReach(SoundBuffer*, float) { return -1; }
int XAudio2Buffer_SetConeAngles(SoundBuffer*, float, float) { return -1; }
int XAudio2Buffer_SetConeGains(SoundBuffer*, float, float) { return -1; }
int XAudio2Buffer_SetReverbPreset(SoundBuffer*, int) { return -1; }
int XAudio2Buffer_SetReverb(SoundBuffer*, const void*) { return -1; }
int XAudio2Buffer_Cycle(SoundBuffer*) { return -1; }
int XAudio2Buffer_Release(SoundBuffer*) { return 0; }
