// Korvan: "Sound" handles (kind 3): the record, its play buffers and held
// PCM, duplication and deletion (KvSoundHandle.cpp); loading and the
// creation settings (KvSoundLoad.cpp); starting, stopping and the playing
// lists (KvSoundPlay.cpp). Leans on the sound system, the SoundBuffer layer,
// the converter, the handle manager and the asynchronous-load system.
#pragma once

#include "KvSound.h"
#include "KvSoundConvert.h"
#include "KvSoundLevel.h"
#include "KvSoundLoad.h"
#include "KvSoundPlay.h"

// One data source of a streamed handle (KvSoundStream.cpp).
struct StreamSource {
  int8_t LoopCount;              // -1 (also 255) endless from the loop start; n: played n + 1 times
  int32_t DataKind;              // 0 decoded WAVE image, 2 file image in memory, 3 the file itself
  void* Data;                    // the image the source plays from, freed with the source
  int64_t DataSize;
  StreamInterface Stream;        // a memory stream over Data, Stream.data 0 when none
  int64_t LoopStart;             // frame an endless loop returns to
  int64_t LoopEnd;               // frame at which a pass ends, -1 the end of the data
  SoundConvertState Conversion;  // set up while the source exists
};

struct SoundHandleData {
  HandleHeader Header;
  HandleListNode List3DNode;
  int32_t Is3D;  // created for 3D playback
  int32_t InPlaying3DList;
  HandleListNode Playing3DNode;
  int32_t InPlayingList;
  HandleListNode PlayingNode;
  int32_t DeleteWhenFinished;
  HandleListNode FinishDeleteNode;
  int32_t PlayBufferCount;       // 1-10; a streamed handle has 1
  int32_t PauseMarks[10];        // held paused by PauseAllSounds
  int32_t SavedPlayStates[10];   // was playing when PauseAllSounds paused it
  SoundBuffer Buffers[10];
  WaveFormat Format;
  int32_t StreamFlag;            // 1 streamed, 0 the whole PCM is held
  int32_t StreamPlayType;
  int32_t BufferOwner;           // the streamed handle whose play buffer this one shares, -1 its own
  int32_t SharerCount;           // handles sharing this handle's stream play buffer
  int32_t BufferUser;            // the handle using this handle's stream play buffer, -1 none
  int32_t DeleteDeferred;         // deletion deferred while sharers remain
  int32_t StreamBufferBytes, StreamWritePosition, StreamSafeLimit;
  StreamSource Sources[4];       // at most three used
  uint8_t CloseStreamFlags[4];   // close the conversion's own stream at release
  int32_t SourceCount;
  // Stream play state (stream area).
  int32_t StreamCurrentSource, StreamRepeatCount;
  int64_t StreamSourcePosition;
  int32_t StreamFileBacked;
  int64_t StreamTotalSamples, StreamPlayedBytes;
  int32_t StreamLastCursor, StreamActive, StreamEndReached, StreamLoopQueued, StreamLastSourceEnded;
  int64_t StreamLoopStart;
  int32_t StreamFinishMode;
  int64_t StreamEndPosition;
  int32_t StreamCursorAtEnd;
  int64_t StreamLoopBoundary;
  HandleListNode StreamNode;
  int32_t PcmSize;               // bytes of the held PCM
  void* PcmBlock;                // shared with duplicates
  int32_t* PcmShareCount;        // handles sharing PcmBlock; both freed at 0
  int32_t CurrentBuffer;         // the play buffer that played last
  int32_t ReverbPreset;
  uint8_t ReverbParams[52];
  int32_t ChannelGains[8];       // hundredths of a decibel
  int32_t Pan;
  int32_t Frequency;
  Vector3F Position3D;
  float Radius3D;
  Vector3F Velocity3D;
  int32_t PitchFlag;
  float PitchFactor;
  // Values for the next start only, each with its flag.
  uint8_t NextGainFlags[8];
  uint8_t NextPanFlag, NextFrequencyFlag, NextPositionFlag, NextRadiusFlag, NextVelocityFlag;
  int32_t NextGains[8];
  int32_t NextPan;
  int32_t NextFrequency;
  Vector3F NextPosition;
  float NextRadius;
  Vector3F NextVelocity;
};

// ---------------------------------------------------------------- handles (KvSoundHandle.cpp)
// reuse: a handle value to make again, or -1.
int CreateSoundHandle(int is3D, int async, int reuse = -1);
// Deletes every "Sound" handle and forgets the one-shot sound; 0.
int DeleteAllSounds();
int SoundHandle_CreatePlayBuffers(const WaveFormat* format, int byteSize, int streamFlag, int bufferCount, int handle,
                                  int bufferSource, int worker);
// Copies the held PCM into every play buffer. 0 or -1 (logged).
int SoundHandle_TransferPcm(SoundHandleData* sound);
int SoundHandle_Terminate(HandleHeader* record);
void SoundHandle_Dump(HandleHeader* record);
// The record of a valid "Sound" handle, its pending load finished or waited
// for first unless worker is set; null otherwise.
SoundHandleData* SoundHandle_Lookup(int handle, int worker);

// The write region a stream refill obtained from its ring play buffer.
struct StreamFillRegion {
  uint32_t Offset;
  void* Pointer[2];
  uint32_t Length[2];
  uint32_t Written[2];
  uint32_t Free[2];
};
int FillRegionWithSilence(SoundHandleData* sound, StreamFillRegion* region, uint32_t bytes);
uint32_t FillRegionFromConversion(StreamFillRegion* region, SoundConvertState* conversion, uint32_t bytes);

// ---------------------------------------------------------------- loading (KvSoundLoad.cpp)
// The snapshot of the creation settings that every load works from.
struct SoundLoadSettings {
  int32_t Is3D;
  int32_t DataKind;
  int32_t PitchFlag;
  float PitchFactor;
  int32_t StretchFlag;
  float StretchRate;
  int64_t LoopStartMs;
  int64_t LoopStartSamples;
  int64_t LoopEndMs;
  int64_t LoopEndSamples;
  int32_t LoopIgnored;
  int32_t SkipFlags;
  int32_t OggSampleBytes;
  int32_t OggFileLayer;
};
// The global settings the snapshot is taken from; the pitch also in cents.
struct SoundCreateSettings {
  SoundLoadSettings Load;
  float PitchCents;
};
extern SoundCreateSettings SoundCreate;

// The defaults of the creation settings, set when the sound system starts.
int SoundLoad_ResetSettings();
int SnapshotSoundLoadSettings(SoundLoadSettings* settings);
int LoadSoundFileUsingSettings(const SoundLoadSettings* settings, const WCHAR* path, int bufferCount, int bufferSource,
                               int async, int worker);
int LoadSoundFileNow(const SoundLoadSettings* settings, int handle, const WCHAR* path, int bufferCount,
                     int bufferSource, int worker);
int LoadSoundImageUsingSettings(const SoundLoadSettings* settings, int create, int handle, const void* image,
                                uint64_t size, int bufferCount, int bufferSource, int async, int worker);
int LoadSoundImageNow(const SoundLoadSettings* settings, int handle, const void* image, uint64_t size,
                      int bufferCount, int bufferSource, int worker);
int MakeLoopFileName(const WCHAR* path, WCHAR* out, int outUnits);
int ReadLoopFile(const WCHAR* path, int64_t* start, int64_t* end);
// The LoopPointFile syntax on wide text (the first 239 units are read).
int ParseLoopText(const char16_t* text, int64_t* start, int64_t* end);

// ---------------------------------------------------------------- playback (KvSoundPlay.cpp)
int PrepareNextPlayBuffer(SoundHandleData* sound, int fromTop);
// 1 when some play buffer below the count plays (pause marks give the saved
// state; a buffer that is not valid counts as playing).
int SoundHandle_AnyBufferPlays(SoundHandleData* sound);

// Applies the handle's gains, pan, frequency (with the pitch factor) and 3D
// values to a buffer about to start; next-play values are used up.
void SoundHandle_ApplyStartSettings(SoundHandleData* sound, SoundBuffer* buffer);
// The playing list (and the playing-3D list for a 3D handle) gain the handle.
void SoundHandle_EnterPlayingLists(SoundHandleData* sound);
// Play type 0: pumps messages until the handle stops or the program ends.
void SoundHandle_WaitForEnd(int handle);

// ---------------------------------------------------------------- streams (KvSoundStream.cpp)
// Adds a source read from `stream` (data kind 0, 2 or 3); closeFlag tells the
// caller whether it may close the stream now (1) or must leave it to the
// handle (0). A loop area the file carries lands in settings when it holds none.
int AddStreamSource(SoundLoadSettings* settings, StreamInterface* stream, int loopCount, int handle, int dataKind,
                    int* closeFlag, int bufferSource, int worker);
int AddStreamSourceFromFile(SoundLoadSettings* settings, const WCHAR* path, int loopCount, int handle, int dataKind,
                            int bufferSource, int worker);
int AddStreamSourceFromMemory(SoundLoadSettings* settings, const void* image, uint64_t size, int loopCount, int handle,
                              int dataKind, int bufferSource, int worker);
int ReadWholeStream(StreamInterface* stream, void** block, int64_t* size);
int SetUpStreamSound(int handle, int worker);
int StartStreamSound(int handle, int playType, int fromTop);
int PrepareStreamStart(int handle, SoundHandleData* sound, int playType, int fromTop, SoundBuffer** buffer);
int HaltStreamSound(int handle, int finish);
int IsStreamPlaying(int handle);
int AcquireStreamBuffer(int handle, SoundHandleData* sound, SoundBuffer** buffer, int takeOver);
int TrackStreamPlayPosition(int handle, int cursor, int worker);
int64_t QueryStreamPositionBytes(int handle);
int64_t QueryStreamTimeMs(int handle);
int MoveStreamPositionBytes(int64_t bytes, int handle, int worker);
int SeekStreamToMs(int64_t milliseconds, int handle);
int RefillStream(int handle, int worker);
int AdvanceStreamSource(SoundHandleData* sound, StreamFillRegion* region, int cursor);

// ---------------------------------------------------------------- loop areas (KvSoundLoop.cpp)
int SetSoundLoopStartWorker(int64_t frames, int handle, int worker);
int SetSoundLoopEndWorker(int64_t frames, int handle, int worker);
int SetSoundLoopAreaMsWorker(int64_t start, int64_t end, int handle, int worker);
int SetSoundLoopAreaWorker(int64_t start, int64_t end, int handle, int worker);
// A loader's loop area (in milliseconds when inMs): an end at or past the end
// of the data loops to the end of the data. -1 when it cannot be applied.
int ApplyLoadedLoopAreaWorker(int64_t start, int64_t end, bool inMs, int handle, int worker);
