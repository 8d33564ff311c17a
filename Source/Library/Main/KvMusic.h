// Korvan: music. "Music" handles hold a MIDI file and play it through the
// MCI sequencer (MIDI mode 0); a one-shot player loads, plays and forgets a
// file, an image or a resource, and plays data that is not MIDI as a sound;
// background sounds load as streamed sounds. 0 or -1 unless noted.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>

#include "KvHandle.h"

// The "Music" record.
struct MusicHandleData {
  HandleHeader Header;
  int32_t Playing;
  int32_t SeenPlaying;
  int32_t Volume;  // 0-255
  void* Data;      // the MIDI file
  int64_t DataSize;
  int32_t StartTime;
  void* Segment;
};

int NewMusicHandle();
int LoadMusicFile(const char* path);
int LoadMusicFileN(const char* path, size_t length);
int LoadMusicFileW(const WCHAR* path);
int LoadMusicFileUsingMode(const WCHAR* path, int async);
int LoadMusicFromMemory(const void* data, size_t size);
int LoadMusicFromResource(const char* name, const char* type);
int LoadMusicFromResourceN(const char* name, size_t nameLength, const char* type, size_t typeLength);
int LoadMusicFromResourceW(const WCHAR* name, const WCHAR* type);
// playType 0 waits for the end, 1 returns at once, 3 loops.
int PlayMusicHandle(int handle, int playType);
int StopMusicHandle(int handle);
int IsMusicHandlePlaying(int handle);        // 1 or 0
int QueryMusicHandlePosition(int handle);    // milliseconds, or -1
int SetMusicHandleVolume(int volume, int handle);  // 0-255

// The one-shot player.
int PlayMusicFile(const char* path, int playType);
int PlayMusicFileN(const char* path, size_t length, int playType);
int PlayMusicFileW(const WCHAR* path, int playType);
int PlayMusicFromMemory(const void* data, size_t size, int playType);
int PlayMusicFromResource(const char* name, const char* type, int playType);
int PlayMusicFromResourceN(const char* name, size_t nameLength, const char* type, size_t typeLength, int playType);
int PlayMusicFromResourceW(const WCHAR* name, const WCHAR* type, int playType);
int StopMusic();
int IsMusicPlaying();
int QueryMusicPosition();  // milliseconds, or -1 when nothing plays
int SetMusicVolume(int volume);

// A sound for background music: streamed from the file for ".wav", else
// from the file's image in memory; one play buffer. The handle or -1.
int LoadBackgroundSound(const char* path);
int LoadBackgroundSoundN(const char* path, size_t length);
int LoadBackgroundSoundW(const WCHAR* path);

// The message pump's music step, and the window procedure's MCI notification.
int ProcessMusicHandles();
int MidiNotify();

// The "Music" kind's terminate callback and the sound system's shut-down step.
int MusicHandle_Terminate(HandleHeader* record);
int Music_DeleteTempFile();

// The one-shot handle (0 none) and whether it is a Sound handle.
int Music_OneShotHandle();
int Music_OneShotIsSound();
