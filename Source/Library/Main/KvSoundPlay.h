// Korvan: making a loaded "Sound" handle sound: start (play type 0 waits
// for the end, 3 loops, others return at once), stop, the playing state,
// pausing everything, deletion once finished, and playing a file by name.
// 0 success, -1 failure unless noted.
#pragma once

#include <windows.h>

#include <cstdint>

constexpr int KV_PLAYTYPE_NORMAL = 0;  // returns when the sound has stopped
constexpr int KV_PLAYTYPE_BACK = 1;    // returns at once
constexpr int KV_PLAYTYPE_LOOP = 3;    // loops

// fromTop 1 restarts from the beginning; 0 resumes where the last play
// buffer stands and does nothing while it plays.
int StartSound(int handle, int playType, int fromTop);
int StartSoundBatch(const int* handles, int count, int playType, int fromTop);
// finish 0 stops now; otherwise the sound plays to its end without looping.
int HaltSound(int handle, int finish);
int IsSoundPlaying(int handle);  // 1, 0, or -1 for a bad handle
int PauseAllSounds(int pause);
int SetSoundFinishDelete(int flag, int handle);
int PlaySoundFile(const char* path, int playType);
int PlaySoundFileN(const char* path, size_t length, int playType);
int PlaySoundFileW(const WCHAR* path, int playType);
int SetOneShotSoundVolume(int volume);
int HaltOneShotSound();
int IsOneShotSoundPlaying();
// Per-tick maintenance of the playing lists.
int PruneStoppedSounds();
int ReapFinishedSounds();

// Handles (KvSoundHandle.cpp).
int DuplicateSoundHandle(int handle, int bufferCount);
void DeleteSoundHandle(int handle);
int64_t QuerySoundTotalSamples(int handle);
int GetSoundMixerPositionFlag();
