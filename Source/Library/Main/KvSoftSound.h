// Korvan: "SoftSound" handles (kind 4): plain soft sounds (PCM frames held in
// memory, read and written frame by frame) and soft sound players (frames
// queued at run time, fed into a looping play buffer). Also the operations
// built on them: resampling and time stretch, WAV images and saving, sound
// capture and spectrum analysis. Leans on the sound system, the SoundBuffer
// layer, the converter, the handle manager and the asynchronous-load system.
#pragma once

#include <windows.h>

#include <cstdint>

#include "KvRingBuffer.h"
#include "KvSound.h"

struct SoundLoadSettings;

// The record of a SoftSound handle.
struct SoftSoundData {
  HandleHeader Header;
  int32_t IsPlayer;  // 0 plain soft sound, 1 player
  WaveFormat Format;
  int64_t FrameCount;  // plain
  uint8_t* Samples;    // plain: FrameCount * BlockAlign bytes
  HandleListNode PlayerNode;  // player: entry in the sound system's player list
  int32_t QueuedFrames;       // player: frames waiting in Queue
  RingBuffer Queue;
  int32_t PausedByPauseAll;
  int32_t WasPlayingAtPause;
  SoundBuffer PlayBuffer;
  int32_t BufferBytes;
  int32_t WritePosition;
  int32_t EndPosition;        // -1 none
  int32_t LastPlayPosition;
  int32_t EndPassed;
  int32_t LeadBytes;
  int32_t Playing;
};

// ---------------------------------------------------------------- creation (KvSoftSound.cpp)
int CreateSoftSoundMono8At22k(int64_t frames);
int CreateSoftSoundMono8At44k(int64_t frames);
int CreateSoftSoundMono16At22k(int64_t frames);
int CreateSoftSoundMono16At44k(int64_t frames);
int CreateSoftSoundStereo8At22k(int64_t frames);
int CreateSoftSoundStereo8At44k(int64_t frames);
int CreateSoftSoundStereo16At22k(int64_t frames);
int CreateSoftSoundStereo16At44k(int64_t frames);
int CreateSoftSoundLike(int source, int64_t frames);
int CreateSoftSoundOfFormat(int channels, int bits, int rate, int64_t frames, int isFloat);
int CreateSoftSoundPlayerMono8At22k();
int CreateSoftSoundPlayerMono8At44k();
int CreateSoftSoundPlayerMono16At22k();
int CreateSoftSoundPlayerMono16At44k();
int CreateSoftSoundPlayerStereo8At22k();
int CreateSoftSoundPlayerStereo8At44k();
int CreateSoftSoundPlayerStereo16At22k();
int CreateSoftSoundPlayerStereo16At44k();
int CreateSoftSoundPlayerLike(int source);
int CreateSoftSoundPlayerOfFormat(int channels, int bits, int rate);
// The common creator: the new handle or -1; async queues the record's set-up.
int CreateSoftSoundHandle(int isPlayer, int channels, int bits, int rate, int64_t frames, int isFloat, int source,
                          int async);

// ---------------------------------------------------------------- loading
int LoadSoftSoundFile(const char* path);
int LoadSoftSoundFileN(const char* path, size_t length);
int LoadSoftSoundFileW(const WCHAR* path);
int LoadSoftSoundFromMemory(const void* image, size_t size);
int LoadSoftSoundUsingSettings(const SoundLoadSettings* settings, const WCHAR* path, const void* image,
                               uint64_t size, int async);

// ---------------------------------------------------------------- queries and frames
int QuerySoftSoundFormat(int handle, int* channels, int* bits, int* rate, int* isFloat);
int QuerySoftSoundPlayerFormat(int handle, int* channels, int* bits, int* rate);
int64_t QuerySoftSoundLength(int handle);
void* QuerySoftSoundDataPointer(int handle);
int FetchSoftSoundFrame(int handle, int64_t frame, int* left, int* right);
int FetchSoftSoundFrameF(int handle, int64_t frame, float* left, float* right);
int StoreSoftSoundFrame(int handle, int64_t frame, int left, int right);
int StoreSoftSoundFrameF(int handle, int64_t frame, float left, float right);
int CopySoftSoundAsInt(int source, int destination);
int CopySoftSoundAsFloat(int source, int destination);
int CopySoftSoundSamples(int source, int destination);

// ---------------------------------------------------------------- deletion and kind callbacks
int DiscardSoftSound(int handle);
int DiscardSoftSoundPlayer(int handle);
// Deletes a plain soft sound now (the loaders' temporaries).
int DeleteSoftSound(int handle);
int SoftSound_Terminate(HandleHeader* record);
int SoftSound_SparePlayers(HandleHeader* record);
int SoftSound_SpareSounds(HandleHeader* record);
int DeleteAllSoftSounds();
int DeleteAllSoftSoundPlayers();
// The record of a valid SoftSound handle (wait: finish or wait for its load
// first, on the main thread), or null.
SoftSoundData* SoftSound_Lookup(int handle, int wait);
// The record of a plain soft sound (wait: finish or wait for its load first),
// or null for a bad handle or a player.
SoftSoundData* SoftSound_LookupPlain(int handle, int wait);

// ---------------------------------------------------------------- players (KvSoftSoundPlayer.cpp)
int FeedPlayerFromSoftSound(int player, int softSound, int64_t first, int count);
int FeedPlayerFromMemory(int player, const void* data, int frames);
int FeedPlayerOneFrame(int player, int left, int right);
int RunSoftSoundPlayer(int player);
int HaltSoftSoundPlayer(int player);
int IsSoftSoundPlayerStarted(int player);
int RewindSoftSoundPlayer(int player);
int QuerySoftSoundPlayerStock(int player, int* unplayedFrames);
int IsSoftSoundPlayerDrained(int player);
int PauseAllSoftSoundPlayers(int pause);
int FeedSoftSoundPlayers();
int ServiceSoftSoundPlayer(SoftSoundData* player);
// Sets up a new player's queue and play buffer and links it (record set-up).
int SoftSoundPlayer_Setup(SoftSoundData* player);
void SoftSoundPlayer_Release(SoftSoundData* player);

// ---------------------------------------------------------------- pitch and stretch (KvSoundStretch.cpp)
int ResampleSoftSound(int source, int destination);
int TimeStretchSoftSound(int source, int destination);
// A step's advance A for a period p at the length ratio c = Ns / Nd * 512: the
// source moves A and the destination p + A when stretching (c < 512), the
// destination A and the source p + A when compressing.
int64_t TimeStretch_StepAdvance(int64_t c, int64_t p);
int SetupSoundWithPitchAndStretch(int handle, const SoundLoadSettings* settings, int softSound, int bufferCount,
                                  int worker);

// ---------------------------------------------------------------- WAV images, saving, capture (KvSoundWave.cpp)
// The header of a WAV image (46 or 82 bytes for an 18-byte format block):
// writes it to header (room for 64 + formatSize bytes) and returns its length.
int WriteWaveFileHeader(uint8_t* header, const void* format, int formatSize, uint64_t sampleSize);
int BuildWaveFileImage(void** image, uint64_t* imageSize, const void* format, int formatSize, const void* samples,
                       uint64_t sampleSize);
int SaveSoftSoundFile(int handle, const char* path);
int SaveSoftSoundFileN(int handle, const char* path, size_t length);
int SaveSoftSoundFileW(int handle, const WCHAR* path);
int SetSoundCaptureMode(int flag);
int BeginSoundCapture(const WCHAR* path);
int StepSoundCapture(int frames);
int FinishSoundCapture();

// ---------------------------------------------------------------- spectrum (KvSoundSpectrum.cpp)
int AnalyseSoftSoundSpectrumComplex(int handle, int channel, int64_t first, int frames, float* out1, float* out2,
                                    int outCount);
int AnalyseSoftSoundSpectrum(int handle, int channel, int64_t first, int frames, float* out, int outCount);
int Spectrum_FreeWorkTables();
