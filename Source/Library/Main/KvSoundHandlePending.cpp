// Korvan: entries of the sound areas not built yet that sound handles,
// loading and playback call (streams, loop-area and volume setters). Each fails with -1 until its area lands;
// nothing that calls them reports success for work not done.
#include "KvSoundHandle.h"

int AddStreamSourceFromFile(const SoundLoadSettings*, const WCHAR*, int, int, int, int, int) { return -1; }
int AddStreamSourceFromMemory(const SoundLoadSettings*, const void*, uint64_t, int, int, int, int, int) { return -1; }
int SetUpStreamSound(int, int) { return -1; }
int StartStreamSound(int, int, int) { return -1; }
int PrepareStreamStart(int, SoundHandleData*, int, int, SoundBuffer**) { return -1; }
int HaltStreamSound(int, int) { return -1; }
int IsStreamPlaying(int) { return -1; }
int SetSoundLoopAreaMsWorker(int64_t, int64_t, int, int) { return -1; }
int SetSoundLoopAreaWorker(int64_t, int64_t, int, int) { return -1; }
int AssignSoundVolume(int, int) { return -1; }
