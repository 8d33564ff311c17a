// Korvan: streamed sounds. A streamed "Sound" handle plays through one ring
// play buffer (1 s, or 13 s when it decodes from the file while playing);
// the refill, every tick, decodes the next stretch of its sources into the
// part of the ring the play cursor has passed. Up to three sources play one
// after the other, each with a repeat count and a loop area; a whole
// sequence can loop. Several handles may share one ring: the one started
// last sounds. The per-tick refill also keeps the beep's buffers filled.
// Leans on sound handles, the converter, the SoundBuffer layer and the
// path and memory streams.
#include "KvSoundStream.h"

#include <cstring>

#include "KvChar.h"
#include "KvGraphicsGraphLoadInternal.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoftSound.h"
#include "KvSoundBeep.h"
#include "KvSoundHandle.h"
#include "KvSystem.h"

namespace {

// Stands in StreamWritePosition while the first fill is outstanding. Being negative, it cannot be
// mistaken for a ring offset.
constexpr int32_t kInitialFillDue = -800;

// Holds the sound handle lock for a scope. The functions here nest it, for instance
// StartStreamSound around HaltStreamSound, so the lock must allow the same thread to enter again.
struct SoundKindHold {
  SoundKindHold() { EnterLock(&HandleManagers[KV_HANDLEKIND_SOUND].Lock, __FILE__, __LINE__); }
  ~SoundKindHold() { LeaveLock(&HandleManagers[KV_HANDLEKIND_SOUND].Lock); }
};

bool SystemReady() { return SoundSystem.Initialised && SoundPlatform_IsOpen(); }

// b x ceil(x / b) and b x floor(x / b).
int64_t BlocksUp(int64_t x, int64_t b) { return b * ((x + b - 1) / b); }
// Byte counts are kept to whole frames, since a split frame would shift the channels: with 4-byte
// frames 22050 becomes 22048 here and 22052 in BlocksUp.
int64_t BlocksDown(int64_t x, int64_t b) { return b * (x / b); }

// The byte counts of a handle's format, in 1/256 s where the table says so.
struct StreamTiming {
  // Lead, InitialFill and LeastRefill are in bytes; Target512 is a time in 1/512 s.
  int64_t Lead, InitialFill, Target512, LeastRefill;
};

// 256/256 is one second and 3328/256 is 13 s. At 44100 Hz, 16 bit stereo, that is 176400 or
// 2293200 bytes.
int64_t RingBytes(const WaveFormat& f, int fileBacked) {
  const int64_t a = f.AvgBytesPerSec, b = f.BlockAlign;
  return BlocksUp(a * (fileBacked ? 3328 : 256) / 256, b);
}

// The lead is 0.75 s for sources in memory and 12.75 s for file-backed ones, in both cases a
// quarter second less than the ring. The least refill of 1/8 s therefore fits into the free part.
// Target512 is 0.375 s or 12 s.
StreamTiming Timing(const SoundHandleData* sound) {
  const int64_t a = sound->Format.AvgBytesPerSec, b = sound->Format.BlockAlign;
  const int64_t lead = a * (sound->StreamFileBacked ? 3264 : 192) / 256;
  return {BlocksUp(lead, b), BlocksDown(lead, b), sound->StreamFileBacked ? 6144 : 192, BlocksDown(a / 8, b)};
}

// The ring offset where the next byte of the region goes.
int64_t RegionPosition(const StreamFillRegion* region, int64_t ring) {
  // A region that wraps has its second part at ring offset 0, so once the first part is full
  // Written[1] is itself the offset. In a ring of 1000 with Offset 900 and 50 bytes in the second
  // part, the next byte goes to 50.
  if (region->Free[0] > 0 || region->Length[1] == 0) return (region->Offset + region->Written[0]) % ring;
  return region->Written[1];
}

void CloseSourceStream(StreamSource* source) {
  if (source->Stream.data != 0) source->Stream.ops.Close(source->Stream.data);
  // Zero marks the stream as closed, so a second call does nothing.
  source->Stream.data = 0;
}

// Opens a memory stream over the source's data block and sets its conversion up over it.
int SetUpOverData(StreamSource* source, const SoundLoadSettings* settings) {
  // On success the stream reads from source->Data while the sound plays, so that block must live
  // as long as the source. On failure the stream is closed here, but the data stays with the
  // caller to free.
  MemoryStreamData* memory = MemoryStream_Open(source->Data, source->DataSize);
  if (memory == nullptr) return -1;
  source->Stream = StreamInterface{*GetMemoryStreamOps(), reinterpret_cast<uint64_t>(memory)};
  if (SoundConvert_Setup(&source->Conversion, &source->Stream, settings->SkipFlags, settings->OggSampleBytes,
                         settings->OggFileLayer) != 0) {
    CloseSourceStream(source);
    return -1;
  }
  return 0;
}

// Kind 0: the stream decoded whole, kept as a RIFF WAVE image the source plays from.
int AddDecodedSource(StreamSource* source, const SoundLoadSettings* settings, StreamInterface* stream) {
  void* bytes = nullptr;
  int64_t size = 0;
  // The data passes through three blocks: the raw file, the decoded samples, and the wave image
  // that the source keeps. The first two are freed here on the way.
  if (ReadWholeStream(stream, &bytes, &size) != 0) {
    LogWriteUtf16(u"音声データの読み込みに失敗しました");
    return -1;
  }
  MemoryStreamData* memory = MemoryStream_Open(bytes, size);
  WaveFormat format{};
  void* pcm = nullptr;
  uint64_t pcmSize = 0;
  int decoded = -1;
  if (memory != nullptr) {
    StreamInterface over{*GetMemoryStreamOps(), reinterpret_cast<uint64_t>(memory)};
    SoundConvertState conversion;
    std::memset(&conversion, 0, sizeof conversion);
    if (SoundConvert_Setup(&conversion, &over, settings->SkipFlags, settings->OggSampleBytes,
                           settings->OggFileLayer) == 0) {
      decoded = SoundConvert_DecodeAll(&conversion, &format, &pcm, &pcmSize);
      // The order matters: the conversion reads through the memory stream, and the stream reads
      // from bytes, so they are let go in that order.
      SoundConvert_Release(&conversion);
    }
    MemoryStream_Close(reinterpret_cast<uint64_t>(memory));
  }
  TrackedFree(bytes);
  if (decoded != 0) {
    LogWriteUtf16(u"音声データの変換に失敗しました");
    return -1;
  }
  void* image = nullptr;
  uint64_t imageSize = 0;
  int built = BuildWaveFileImage(&image, &imageSize, &format, static_cast<int>(sizeof format), pcm, pcmSize);
  TrackedFree(pcm);
  if (built != 0) return -1;
  source->Data = image;
  source->DataSize = static_cast<int64_t>(imageSize);
  if (SetUpOverData(source, settings) != 0) {
    LogWriteUtf16(u"音声データの変換に失敗しました");
    TrackedFree(source->Data);
    source->Data = nullptr;
    return -1;
  }
  return 0;
}

// Undoes a source whose adding failed after its conversion was set up.
void DropSource(StreamSource* source) {
  // The conversion goes first, then the stream it reads from, then the data under the stream. The
  // cleared record can be filled again by a later attempt.
  SoundConvert_Release(&source->Conversion);
  CloseSourceStream(source);
  TrackedFree(source->Data);
  std::memset(source, 0, sizeof *source);
}

// Counts one pass through each source, without repeats. Sources whose decoded size is not positive
// add nothing.
int64_t TotalFrames(SoundHandleData* sound) {
  int64_t total = 0;
  for (int i = 0; i < sound->SourceCount; ++i) {
    const int64_t bytes = SoundConvert_DecodedSize(&sound->Sources[i].Conversion);
    if (bytes > 0) total += bytes / sound->Format.BlockAlign;
  }
  return total;
}

// Clearing StreamActive is what makes the next SetUpStreamSound move the cursor to 0, seek the
// source and fill the ring again.
void Rewind(SoundHandleData* sound) {
  sound->StreamLoopQueued = 0;
  sound->StreamLastSourceEnded = 0;
  sound->StreamSourcePosition = 0;
  sound->StreamPlayedBytes = 0;
  sound->StreamCurrentSource = 0;
  sound->StreamRepeatCount = 0;
  sound->StreamActive = 0;
}

// C strictly inside the stretch from W forward to S: more than the lead waits.
bool CursorInFullWindow(int64_t W, int64_t S, int64_t C) {
  if (W < S) return W < C && C < S;
  if (W > S) return C < S || C > W;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sources
// ---------------------------------------------------------------------------

int CreateEmptySound(int reuse) {
  if (!SoundSystem.Initialised) return -1;
  return NewHandle(KV_HANDLEKIND_SOUND, 0, reuse);
}

int ReadWholeStream(StreamInterface* stream, void** block, int64_t* size) {
  // The size is found by seeking to the end and asking for the position. A negative answer is
  // handled like a failed allocation.
  stream->ops.Seek(stream->data, 0, 2);
  const int64_t bytes = stream->ops.Tell(stream->data);
  stream->ops.Seek(stream->data, 0, 0);
  // The extra byte keeps the request above zero, so an empty stream still gets a block.
  void* data = bytes >= 0 ? KV_ALLOC(static_cast<uint64_t>(bytes) + 1) : nullptr;
  if (data == nullptr) {
    LogWriteUtf16(u"ストリームの読み込みに必要なメモリの確保に失敗しました");
    return -1;
  }
  const uint64_t got = bytes > 0 ? stream->ops.Read(data, 1, static_cast<uint64_t>(bytes), stream->data) : 0;
  *block = data;
  *size = static_cast<int64_t>(got);
  return 0;
}

// Adds one source to the handle. Kind 0 is decoded whole now, kind 2 keeps the undecoded data in
// memory, and kind 3 reads from the given stream during playback. The first source fixes the
// format and obtains the ring; later ones must match it. closeFlag tells the caller whether its
// stream is finished with (1) or still in use by the source (0).
int AddStreamSource(SoundLoadSettings* settings, StreamInterface* stream, int loopCount, int handle, int dataKind,
                    int* closeFlag, int bufferSource, int worker) {
  if (!SoundPlatform_IsOpen()) return -1;
  SoundHandleData* sound = SoundHandle_Lookup(handle, worker);
  if (sound == nullptr) return -1;
  if (dataKind != 0 && dataKind != 2 && dataKind != 3) return -1;
  const int index = sound->SourceCount;
  // A handle that holds decoded PCM has play buffers but no sources.
  if ((index > 0 || sound->PlayBufferCount > 0) && !sound->StreamFlag) {
    LogWriteUtf16(u"ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
    return -1;
  }
  if (index > 0) {
    SoundBuffer* buffer = nullptr;
    // No takeover is asked for: if another handle is using the shared ring, this sound is not
    // playing and the source may be added.
    if (AcquireStreamBuffer(handle, sound, &buffer, 0) == 0 &&
        (!buffer->Valid || SoundBuffer_IsActive(buffer) == 1)) {
      LogWriteUtf16(u"既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
      return -1;
    }
    if (index >= 3) {
      LogWriteUtf16(u"ストリーム風サウンドの制御データ領域がいっぱいです\n");
      return -1;
    }
    // The ring of a handle whose first source is held in memory is one
    // second long, shorter than the lead a file-backed source needs.
    if (dataKind == 3 && sound->Sources[0].DataKind != 3) {
      LogWriteUtf16(u"音声データのオープンに失敗しました");
      return -1;
    }
  }

  StreamSource* source = &sound->Sources[index];
  std::memset(source, 0, sizeof *source);
  source->DataKind = dataKind;
  // -1 means no loop end, so the source plays to the end of its data.
  source->LoopEnd = -1;
  stream->ops.Seek(stream->data, 0, 0);
  if (dataKind == 0) {
    if (AddDecodedSource(source, settings, stream) != 0) {
      std::memset(source, 0, sizeof *source);
      return -1;
    }
    *closeFlag = 1;
  } else if (dataKind == 2) {
    if (ReadWholeStream(stream, &source->Data, &source->DataSize) != 0) {
      LogWriteUtf16(u"音声データの読み込みに失敗しました");
      std::memset(source, 0, sizeof *source);
      return -1;
    }
    if (SetUpOverData(source, settings) != 0) {
      TrackedFree(source->Data);
      std::memset(source, 0, sizeof *source);
      LogWriteUtf16(u"音声データのオープンに失敗しました");
      return -1;
    }
    *closeFlag = 1;
  } else {
    if (SoundConvert_Setup(&source->Conversion, stream, settings->SkipFlags, settings->OggSampleBytes,
                           settings->OggFileLayer) != 0) {
      std::memset(source, 0, sizeof *source);
      LogWriteUtf16(u"音声データのオープンに失敗しました");
      return -1;
    }
    *closeFlag = 0;
  }
  // Equal start and end mean that the settings hold no loop area. The one found in the data is
  // then handed back through settings; the source's own LoopStart and LoopEnd are not set here.
  if (dataKind != 0 && !settings->LoopIgnored && settings->LoopStartMs == settings->LoopEndMs &&
      settings->LoopStartSamples == settings->LoopEndSamples) {
    int64_t start = -1, end = -1;
    if (SoundConvert_GetLoopArea(&source->Conversion, &start, &end) == 0) {
      settings->LoopStartSamples = start;
      settings->LoopEndSamples = end;
    }
  }

  WaveFormat format{};
  SoundConvert_GetOutputFormat(&source->Conversion, &format);
  // All sources go into one ring that plays at a single format, so the whole structure is compared
  // byte for byte.
  if (index > 0 && std::memcmp(&format, &sound->Format, sizeof format) != 0) {
    DropSource(source);
    LogWriteUtf16(u"フォーマットの違う音声データは同時に使うことは出来ません");
    return -1;
  }
  if (index == 0) {
    // Later steps divide by both values, the block rounding and the refill timing among them.
    if (format.BlockAlign == 0 || format.AvgBytesPerSec == 0) {
      DropSource(source);
      LogWriteUtf16(u"音声データのオープンに失敗しました");
      return -1;
    }
    sound->Format = format;
    SoundHandleData* owner = bufferSource >= 0 ? SoundHandle_Lookup(bufferSource, 0) : nullptr;
    sound = SoundHandle_Lookup(handle, 1);  // a finished load may have moved the records
    if (owner != nullptr) owner = SoundHandle_Lookup(bufferSource, 1);
    if (sound == nullptr) return -1;
    source = &sound->Sources[index];
    // Sharing needs a different handle that is a stream, owns its ring itself and has the same
    // format. If one of these fails, the sound quietly gets a ring of its own.
    if (owner != nullptr && owner != sound && owner->StreamFlag && owner->BufferOwner == -1 &&
        std::memcmp(&owner->Format, &format, sizeof format) == 0) {
      // RefillStreamSounds walks this list under the same lock.
      EnterLock(&SoundSystem.StreamLock, __FILE__, __LINE__);
      sound->StreamFlag = 1;
      sound->PlayBufferCount = 1;
      InsertHandleNode(&SoundSystem.StreamHead, &sound->StreamNode, handle, sound);
      LeaveLock(&SoundSystem.StreamLock);
      sound->BufferOwner = bufferSource;
      sound->StreamBufferBytes = owner->StreamBufferBytes;
      owner->SharerCount++;
    } else {
      const int64_t ring = RingBytes(format, dataKind == 3);
      // The ring length is passed on as an int, so a format with a very high byte rate is refused
      // instead of being cut short.
      if (ring > INT32_MAX ||
          SoundHandle_CreatePlayBuffers(&format, static_cast<int>(ring), 1, 1, handle, -1, worker) != 0) {
        DropSource(source);
        return -1;
      }
      // Creating the buffers may have changed where the record lies, so both sound and source,
      // which points into it, are fetched again.
      sound = SoundHandle_Lookup(handle, 1);
      if (sound == nullptr) return -1;
      source = &sound->Sources[index];
      sound->BufferOwner = -1;
      sound->StreamBufferBytes = static_cast<int32_t>(ring);
    }
    sound->Frequency = static_cast<int32_t>(format.SamplesPerSec);
    sound->SharerCount = 0;
    // -1 means that no handle is using the ring yet.
    sound->BufferUser = -1;
  }
  if (dataKind == 3) sound->StreamFileBacked = 1;
  // Held in 8 bits: -1 repeats without end, 0 plays once, and 2 plays three times in all.
  source->LoopCount = static_cast<int8_t>(loopCount);
  sound->SourceCount = index + 1;
  sound->StreamTotalSamples = TotalFrames(sound);
  return 0;
}

int AddStreamSourceFromFile(SoundLoadSettings* settings, const WCHAR* path, int loopCount, int handle, int dataKind,
                            int bufferSource, int worker) {
  uint64_t file = PathStream_Open(path, 0, 1, 0);
  if (file == 0) {
    LogPrintfUtf16(u"Sound File Open Error : %s", path);
    return -1;
  }
  StreamInterface stream{*GetFileStreamOps(), file};
  int closeFlag = 0;
  if (AddStreamSource(settings, &stream, loopCount, handle, dataKind, &closeFlag, bufferSource, worker) != 0) {
    PathStream_Close(file);
    LogPrintfUtf16(u"Sound File Setup Error : %s", path);
    return -1;
  }
  // With kind 3 the source goes on reading from this file, so it must stay open after a successful
  // add.
  if (closeFlag == 1) PathStream_Close(file);
  SoundHandleData* sound = SoundHandle_Lookup(handle, 1);
  if (sound != nullptr) sound->CloseStreamFlags[sound->SourceCount - 1] = 1;
  return 0;
}

int AddStreamSourceFromMemory(SoundLoadSettings* settings, const void* image, uint64_t size, int loopCount, int handle,
                              int dataKind, int bufferSource, int worker) {
  MemoryStreamData* memory = MemoryStream_Open(image, static_cast<int64_t>(size));
  if (memory == nullptr) {
    LogWriteUtf16(u"ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
    return -1;
  }
  StreamInterface stream{*GetMemoryStreamOps(), reinterpret_cast<uint64_t>(memory)};
  int closeFlag = 0;
  // Kind 3 becomes 2, which copies the image. After the call the source no longer depends on the
  // caller's memory.
  if (AddStreamSource(settings, &stream, loopCount, handle, dataKind == 3 ? 2 : dataKind, &closeFlag, bufferSource,
                      worker) != 0) {
    MemoryStream_Close(reinterpret_cast<uint64_t>(memory));
    LogWriteUtf16(u"ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
    return -1;
  }
  if (closeFlag == 1) MemoryStream_Close(reinterpret_cast<uint64_t>(memory));
  SoundHandleData* sound = SoundHandle_Lookup(handle, 1);
  if (sound != nullptr) sound->CloseStreamFlags[sound->SourceCount - 1] = 1;
  return 0;
}

int AddStreamSourceFromStream(StreamInterface* stream, int loopCount, int handle, int dataKind, int* closeFlag,
                              int bufferSource) {
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  int ignored = 0;
  return AddStreamSource(&settings, stream, loopCount, handle, dataKind, closeFlag != nullptr ? closeFlag : &ignored,
                         bufferSource, 0);
}

int AddStreamSourceFromFileW(const WCHAR* path, int loopCount, int handle, int dataKind, int bufferSource) {
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  return AddStreamSourceFromFile(&settings, path, loopCount, handle, dataKind, bufferSource, 0);
}
int AddStreamSourceFromFileN(const char* path, size_t length, int loopCount, int handle, int dataKind,
                             int bufferSource) {
  GraphNameAsWide wide(path, static_cast<int64_t>(length));
  return wide.Ok() ? AddStreamSourceFromFileW(wide.Get(), loopCount, handle, dataKind, bufferSource) : -1;
}
int AddStreamSourceFromFile(const char* path, int loopCount, int handle, int dataKind, int bufferSource) {
  GraphNameAsWide wide(path, -1);
  return wide.Ok() ? AddStreamSourceFromFileW(wide.Get(), loopCount, handle, dataKind, bufferSource) : -1;
}
int AddStreamSourceFromMemory(const void* image, uint64_t size, int loopCount, int handle, int dataKind,
                              int bufferSource) {
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  return AddStreamSourceFromMemory(&settings, image, size, loopCount, handle, dataKind, bufferSource, 0);
}

// ---------------------------------------------------------------------------
// The ring buffer and its users
// ---------------------------------------------------------------------------

int AcquireStreamBuffer(int handle, SoundHandleData* sound, SoundBuffer** buffer, int takeOver) {
  if (!sound->StreamFlag) {
    *buffer = &sound->Buffers[0];
    return 0;
  }
  SoundHandleData* owner = sound;
  if (sound->BufferOwner != -1) {
    owner = SoundHandle_Lookup(sound->BufferOwner, 0);
    if (owner == nullptr) return -1;
  }
  *buffer = &owner->Buffers[0];
  if (owner->BufferUser != -1 && owner->BufferUser != handle) {
    if (!takeOver) return -1;
    HaltStreamSound(owner->BufferUser, 0);
  }
  owner->BufferUser = handle;
  return 0;
}

// Gets the ring ready before the start: cursor to 0, source at its position, first stretch filled.
// It does nothing if another handle holds the ring or if StreamActive shows that the setup still
// stands.
int SetUpStreamSound(int handle, int worker) {
  if (!SystemReady()) return -1;
  SoundHandleData* sound = SoundHandle_Lookup(handle, worker);
  if (sound == nullptr || !sound->StreamFlag || sound->SourceCount == 0) return 0;
  if (!worker && IsStreamPlaying(handle) == 1) return 0;
  SoundBuffer* buffer = nullptr;
  if (AcquireStreamBuffer(handle, sound, &buffer, 0) != 0 || sound->StreamActive) return 0;
  SoundBuffer_MoveCursor(buffer, 0);
  sound->StreamWritePosition = kInitialFillDue;
  sound->StreamSafeLimit = -1;
  sound->StreamLastCursor = 0;
  sound->StreamEndReached = 0;
  // Positions are kept in bytes and the converter seeks in frames, hence the division.
  SoundConvert_SeekSample(&sound->Sources[sound->StreamCurrentSource].Conversion,
                          sound->StreamSourcePosition / sound->Format.BlockAlign);
  {
    // Set under the lock and after the fields above, since the periodic refill works on a sound as
    // soon as it is active.
    SoundKindHold hold;
    sound->StreamActive = 1;
  }
  // The write position still holds the marker, so this call makes the first fill and the ring has
  // data before playback starts.
  RefillStream(handle, worker);
  return 0;
}
int SetUpStreamSound(int handle) { return SetUpStreamSound(handle, 0); }

// Decides whether a start resumes or begins again. If no rewind happens, StreamActive stays set,
// SetUpStreamSound leaves the ring alone, and playback goes on with the data and cursor already
// there.
int PrepareStreamStart(int handle, SoundHandleData* sound, int playType, int fromTop, SoundBuffer** buffer) {
  *buffer = nullptr;
  // Takes the ring over from whichever handle used it; that handle is stopped.
  AcquireStreamBuffer(handle, sound, buffer, 1);
  if (!fromTop && IsStreamPlaying(handle) == 1) return 1;
  // Besides stopping, this brings StreamPlayedBytes up to date, which the test further down
  // depends on.
  HaltStreamSound(handle, 0);
  // Bit 2 is set in the loop type 3 and clear in 0 and 1, so 3 ^ 1 = 2 marks a change between
  // looping and not looping. Once the last source has ended, the ring was filled for the old type
  // and must be built again.
  if (((playType ^ sound->StreamPlayType) & 2) != 0 && sound->StreamLastSourceEnded) Rewind(sound);
  if (fromTop) {
    sound->StreamLastSourceEnded = 0;
    // A sound that has not played yet keeps its prepared ring, so nothing is decoded twice.
    if (sound->StreamPlayedBytes != 0) Rewind(sound);
  }
  sound->StreamPlayType = playType;
  sound->StreamFinishMode = 0;
  SetUpStreamSound(handle, 0);
  if (sound->BufferOwner == -1 && sound->Buffers[0].Valid) SoundHandle_ApplyStartSettings(sound, &sound->Buffers[0]);
  return 0;
}

int StartStreamSound(int handle, int playType, int fromTop) {
  if (!SystemReady()) return -1;
  {
    SoundKindHold hold;
    SoundHandleData* sound = SoundHandle_Lookup(handle, 0);
    if (sound == nullptr) return -1;
    SoundBuffer* buffer = nullptr;
    if (PrepareStreamStart(handle, sound, playType, fromTop, &buffer) != 0 || buffer == nullptr) return -1;
    // The ring loops whatever playType says; looping the sound itself is the work of
    // AdvanceStreamSource.
    if (SoundBuffer_Start(buffer, 1) != 0) return -1;
    SoundHandle_EnterPlayingLists(sound);
  }
  // Outside the scope above, so that the handle lock is not held for the length of the sound.
  if (playType == 0) SoundHandle_WaitForEnd(handle);
  return 0;
}

// A sound whose ring is in use by another handle does not play. During a pause the saved state
// answers. An invalid buffer or a failed query counts as playing.
int IsStreamPlaying(int handle) {
  if (!SoundPlatform_IsOpen()) return -1;
  SoundHandleData* sound = SoundHandle_Lookup(handle, 0);
  if (sound == nullptr) return -1;
  SoundBuffer* buffer = nullptr;
  if (AcquireStreamBuffer(handle, sound, &buffer, 0) != 0) return 0;
  if (sound->PauseMarks[0]) return sound->SavedPlayStates[0] != 0 ? 1 : 0;
  if (buffer->Valid && SoundBuffer_IsActive(buffer) == 0) return 0;
  return 1;
}

int HaltStreamSound(int handle, int finish) {
  if (!SystemReady()) return -1;
  SoundKindHold hold;
  SoundHandleData* sound = SoundHandle_Lookup(handle, 0);
  if (sound == nullptr) return -1;
  // The last stretch is counted while the cursor still stands where the sound is being stopped.
  TrackStreamPlayPosition(handle, -1, 0);
  SoundBuffer* buffer = nullptr;
  if (AcquireStreamBuffer(handle, sound, &buffer, 0) != 0) return 0;
  // The sound is not halted: AdvanceStreamSource sees the mode, drops further repeats, and lets
  // the last source end because type 3 has been turned into 1.
  if (finish) {
    sound->StreamFinishMode = 1;
    if (sound->StreamPlayType == 3) sound->StreamPlayType = 1;
    return 0;
  }
  if (sound->BufferOwner != -1) {
    SoundHandleData* owner = SoundHandle_Lookup(sound->BufferOwner, 0);
    // A sharing handle gives the ring back when stopped, so that others can claim it without a
    // takeover.
    if (owner != nullptr) owner->BufferUser = -1;
  }
  if (!buffer->Valid) return -1;
  const int active = SoundBuffer_IsActive(buffer);
  if (active < 0) return -1;
  if (active == 1) SoundBuffer_Halt(buffer, 1);
  sound->PauseMarks[0] = 0;
  sound->SavedPlayStates[0] = 0;
  return 0;
}

// ---------------------------------------------------------------------------
// Positions
// ---------------------------------------------------------------------------

int TrackStreamPlayPosition(int handle, int cursor, int worker) {
  if (!SoundPlatform_IsOpen()) return -1;
  SoundHandleData* sound = SoundHandle_Lookup(handle, worker);
  if (sound == nullptr) return -1;
  SoundBuffer* buffer = nullptr;
  if (!sound->StreamFlag || AcquireStreamBuffer(handle, sound, &buffer, 0) != 0 || !sound->StreamActive) return 0;
  int C = cursor;
  if (C == -1 && SoundBuffer_ReadCursor(buffer, &C, nullptr) != 0) return 0;
  const int c = sound->StreamLastCursor;
  if (C == c) return 0;
  const int64_t R = sound->StreamBufferBytes, B = sound->StreamLoopBoundary;
  // Tests whether the queued loop boundary B lies in the stretch just played, from c up to C. If
  // the cursor has wrapped, that stretch is the tail after c plus the start up to C.
  const bool passed = sound->StreamLoopQueued && (c < C ? (c < B && B <= C) : (B > c || B <= C));
  if (!passed) {
    // The double remainder handles the wrap: with R = 1000, going from 900 to 100 gives -800, then
    // 200.
    sound->StreamPlayedBytes += ((C - c) % R + R) % R;
  } else {
    // Past the boundary the position counts on from the loop start. With R = 1000, B = 950 and C =
    // 100, 150 bytes of the new pass have been played.
    sound->StreamPlayedBytes = sound->StreamLoopStart + (C >= B ? C - B : C + R - B);
    // Frees the single boundary slot, so that AdvanceStreamSource may queue the next loop.
    sound->StreamLoopQueued = 0;
  }
  sound->StreamLastCursor = C;
  return 0;
}

int64_t QueryStreamPositionBytes(int handle) {
  if (!SystemReady()) return -1;
  SoundKindHold hold;
  SoundHandleData* sound = SoundHandle_Lookup(handle, 0);
  if (sound == nullptr) return -1;
  TrackStreamPlayPosition(handle, -1, 0);
  return sound->StreamPlayedBytes;
}

int64_t QueryStreamTimeMs(int handle) {
  if (!SystemReady()) return -1;
  SoundKindHold hold;
  SoundHandleData* sound = SoundHandle_Lookup(handle, 0);
  if (sound == nullptr || sound->Format.BlockAlign == 0) return -1;
  TrackStreamPlayPosition(handle, -1, 0);
  const int64_t ms = static_cast<int64_t>(
      FramesToMilliseconds(sound->Format.SamplesPerSec,
                           static_cast<uint64_t>(sound->StreamPlayedBytes / sound->Format.BlockAlign)));
  const int64_t length = QuerySoundLengthMs(handle);
  // The byte count can run beyond the length, for example through repeats, so the time is held at
  // the length when that is known.
  return length >= 0 && ms > length ? length : ms;
}

// Stops the sound, sets the new position and starts it again if it was playing. Sounds with more
// than one source cannot be moved, and neither can positions beyond the total; such a sound
// resumes from where it was and the result is -1.
int MoveStreamPositionBytes(int64_t bytes, int handle, int worker) {
  const bool playing = IsStreamPlaying(handle) == 1;
  HaltStreamSound(handle, 0);
  if (!SystemReady()) return -1;
  bool moved = false;
  {
    SoundKindHold hold;
    SoundHandleData* sound = SoundHandle_Lookup(handle, worker);
    if (sound != nullptr && bytes >= 0 && sound->Format.BlockAlign != 0 &&
        bytes / sound->Format.BlockAlign <= sound->StreamTotalSamples && sound->SourceCount <= 1) {
      // With 4-byte frames, 1003 becomes 1000.
      const int64_t position = bytes - bytes % sound->Format.BlockAlign;  // whole frames only
      sound->StreamCurrentSource = 0;
      sound->StreamRepeatCount = 0;
      sound->StreamLoopQueued = 0;
      sound->StreamPlayedBytes = position;
      sound->StreamSourcePosition = position;
      // The ring still holds data from the old place; this makes the next start fill it anew.
      sound->StreamActive = 0;
      moved = true;
    }
  }
  if (playing) {
    SoundHandleData* sound = SoundHandle_Lookup(handle, worker);
    if (sound != nullptr) StartStreamSound(handle, sound->StreamPlayType, 0);
  }
  return moved ? 0 : -1;
}

int SeekStreamToMs(int64_t milliseconds, int handle) {
  if (!SystemReady()) return -1;
  SoundHandleData* sound = SoundHandle_Lookup(handle, 0);
  if (sound == nullptr || milliseconds < 0) return -1;
  const uint64_t frames = MillisecondsToFrames(sound->Format.SamplesPerSec, static_cast<uint64_t>(milliseconds));
  return MoveStreamPositionBytes(static_cast<int64_t>(frames) * sound->Format.BlockAlign, handle, 0);
}

// ---------------------------------------------------------------------------
// The refill
// ---------------------------------------------------------------------------

int AdvanceStreamSource(SoundHandleData* sound, StreamFillRegion* region, int cursor) {
  const int64_t b = sound->Format.BlockAlign;
  const int64_t ring = sound->StreamBufferBytes;
  StreamSource* source = &sound->Sources[sound->StreamCurrentSource];
  sound->StreamRepeatCount++;
  if (!sound->StreamFinishMode && source->LoopCount == -1) {
    // Just one boundary can be remembered. Until the cursor has passed it, a further loop would
    // overwrite it and spoil the played position.
    if (sound->StreamLoopQueued) return -1;
    // LoopStart is in frames, the positions are in bytes.
    sound->StreamSourcePosition = sound->StreamLoopStart = source->LoopStart * b;
    sound->StreamLoopQueued = 1;
    sound->StreamLoopBoundary = RegionPosition(region, ring);
  } else if (sound->StreamFinishMode || sound->StreamRepeatCount > source->LoopCount) {
    const bool last = sound->StreamCurrentSource == sound->SourceCount - 1;
    if (last && sound->StreamPlayType == 3 && sound->StreamLoopQueued) return -1;
    sound->StreamRepeatCount = 0;
    if (last) {
      sound->StreamLastSourceEnded = 1;
      if (sound->StreamPlayType != 3) {
        sound->StreamEndReached = 1;
        sound->StreamEndPosition = RegionPosition(region, ring);
        // Kept so that RefillStream can tell, even across the wrap, when the cursor has left the
        // stretch that leads up to the end.
        sound->StreamCursorAtEnd = cursor;
        // Silence follows the last sample, so the cursor does not run into old ring data before
        // the end is noticed.
        FillRegionWithSilence(sound, region, static_cast<uint32_t>(Timing(sound).LeastRefill));
        return 0;
      }
      sound->StreamCurrentSource = 0;
      sound->StreamLoopStart = 0;
      sound->StreamLoopQueued = 1;
      sound->StreamLoopBoundary = RegionPosition(region, ring);
    } else {
      sound->StreamCurrentSource++;
    }
    sound->StreamSourcePosition = 0;
  } else {
    sound->StreamSourcePosition = 0;
  }
  SoundConvert_SeekSample(&sound->Sources[sound->StreamCurrentSource].Conversion, sound->StreamSourcePosition / b);
  return 0;
}

namespace {

// Maps [start, start + amount) of the ring as a fill region.
bool MapFill(SoundBuffer* buffer, int64_t start, int64_t amount, StreamFillRegion* region) {
  std::memset(region, 0, sizeof *region);
  void* part[2] = {};
  int length[2] = {};
  if (SoundBuffer_MapRegion(buffer, static_cast<int>(start), static_cast<int>(amount), &part[0], &length[0], &part[1],
                            &length[1]) != 0)
    return false;
  region->Offset = static_cast<uint32_t>(start);
  for (int p = 0; p < 2; ++p) {
    region->Pointer[p] = part[p];
    region->Length[p] = part[p] != nullptr ? static_cast<uint32_t>(length[p]) : 0;
    region->Free[p] = region->Length[p];
  }
  return true;
}

uint32_t UnmapFill(SoundBuffer* buffer, StreamFillRegion* region) {
  // The full mapped lengths are given back, not just the bytes written; the written count is
  // returned for moving the write position.
  SoundBuffer_UnmapRegion(buffer, region->Pointer[0], static_cast<int>(region->Length[0]), region->Pointer[1],
                          static_cast<int>(region->Length[1]));
  return region->Written[0] + region->Written[1];
}

// Moves W past what a refill wrote and places S the lead behind it.
void AdvanceWrite(SoundHandleData* sound, uint32_t written, int64_t lead) {
  const int64_t ring = sound->StreamBufferBytes;
  const int64_t W = (sound->StreamWritePosition + written) % ring;
  // Bytes from S up to W are the lead. While the cursor lies in that stretch, no more than the
  // lead is waiting and a refill is allowed.
  int64_t S = W - lead;
  if (S < 0) S += ring;
  sound->StreamWritePosition = static_cast<int32_t>(W);
  sound->StreamSafeLimit = static_cast<int32_t>(S);
}

}  // namespace

// Writes the next stretch into the ring. In order it tracks the cursor, handles a sound whose end
// is already written, works out how much to fill, and decodes until that is full. -1 can also just
// mean that enough is queued.
int RefillStream(int handle, int worker) {
  if (!SystemReady()) return -1;
  SoundHandleData* sound = SoundHandle_Lookup(handle, worker);
  if (sound == nullptr) return -1;
  SoundBuffer* buffer = nullptr;
  if (!sound->StreamFlag || AcquireStreamBuffer(handle, sound, &buffer, 0) != 0 || !sound->StreamActive) return 0;
  SoundKindHold hold;
  // Looked up again, because the record may have changed or gone while this thread waited for the
  // lock.
  sound = SoundHandle_Lookup(handle, worker);
  if (sound == nullptr) return -1;
  // Done before filling, as it clears a loop boundary that has been passed and so lets a further
  // loop be queued.
  TrackStreamPlayPosition(handle, -1, worker);
  if (AcquireStreamBuffer(handle, sound, &buffer, 0) != 0) return 0;
  const StreamTiming timing = Timing(sound);
  const int64_t a = sound->Format.AvgBytesPerSec, b = sound->Format.BlockAlign;
  const int64_t ring = sound->StreamBufferBytes;
  const int64_t W = sound->StreamWritePosition, S = sound->StreamSafeLimit;

  if (sound->StreamEndReached) {
    int C = 0;
    if (SoundBuffer_ReadCursor(buffer, &C, nullptr) != 0) return -1;
    const int64_t A = sound->StreamCursorAtEnd, E = sound->StreamEndPosition;
    // A cursor that stood at the end when it was written has nothing left to play.
    const bool over = A == E || (A < E && (C < A || C > E)) || (A > E && C > E && C < A);
    if (over) {
      SoundBuffer_Halt(buffer, 0);
      sound->StreamEndReached = 0;
      sound->StreamLoopQueued = 0;
      sound->StreamSourcePosition = 0;
      sound->StreamPlayedBytes = 0;
      sound->StreamCurrentSource = 0;
      sound->StreamRepeatCount = 0;
      sound->StreamActive = 0;
      return 0;
    }
    if (CursorInFullWindow(W, S, C)) return -1;
    StreamFillRegion region;
    // Until the cursor has passed the end, silence is added ahead of it just as sound data would
    // be.
    if (!MapFill(buffer, W, timing.LeastRefill, &region)) return -1;
    FillRegionWithSilence(sound, &region, static_cast<uint32_t>(timing.LeastRefill));
    AdvanceWrite(sound, UnmapFill(buffer, &region), timing.Lead);
    return 0;
  }

  const bool initial = W == kInitialFillDue;
  // A stopped ring is not refilled; the first fill is the exception, since it comes before the
  // start.
  if (buffer->Valid && SoundBuffer_IsActive(buffer) == 0 && !initial) return 0;
  int64_t start = W, amount = timing.LeastRefill;
  int C = 0;
  if (initial) {
    start = 0;
    amount = timing.InitialFill;
  } else {
    if (SoundBuffer_ReadCursor(buffer, &C, nullptr) != 0) return -1;
    if (CursorInFullWindow(W, S, C)) return -1;
    const int64_t queued = ((W - C) % ring + ring) % ring;
    // What is still queued, in 1/512 s. For a source in memory the target is 192: with q = 64, a =
    // 176400 the fill is 128/512 s, or 44100 bytes. At or above the target the least refill of 1/8
    // s is used.
    const int64_t q = queued * 512 / a;
    if (q < timing.Target512) amount = BlocksDown((timing.Target512 - q) * a / 512, b);
  }
  if (!buffer->Valid || amount <= 0) return buffer->Valid ? 0 : -1;
  StreamFillRegion region;
  if (!MapFill(buffer, start, amount, &region)) return -1;

  uint32_t remaining = static_cast<uint32_t>(amount);
  while (remaining > 0 && !sound->StreamEndReached) {
    const int current = sound->StreamCurrentSource;
    StreamSource* source = &sound->Sources[current];
    uint32_t n = remaining;
    bool limited = false;
    // Cuts the request at the loop end: with LoopEnd 1000, 4-byte frames and position 3600, just
    // 400 bytes are taken.
    if (source->LoopEnd != -1 && sound->StreamSourcePosition + n > source->LoopEnd * b) {
      const int64_t left = source->LoopEnd * b - sound->StreamSourcePosition;
      n = left > 0 ? static_cast<uint32_t>(left) : 0;
      limited = true;
    }
    const uint32_t k = n > 0 ? FillRegionFromConversion(&region, &source->Conversion, n) : 0;
    if (k == 0) {
      if (!SoundConvert_IsAtEnd(&source->Conversion) && !limited) break;  // the decoder gives nothing more now
      // Sources without data cannot keep this loop turning: repeats run out, and endless loops get
      // -1 once a boundary is queued.
      if (AdvanceStreamSource(sound, &region, C) < 0) break;
    } else {
      remaining -= k;
      sound->StreamSourcePosition += k;
    }
    // Stops at the loop end. The next refill finds nothing left before it, asks for 0 bytes and so
    // moves on to the loop start.
    if (sound->StreamCurrentSource == current && source->LoopEnd != -1 &&
        sound->StreamSourcePosition >= source->LoopEnd * b)
      break;
  }
  const uint32_t written = UnmapFill(buffer, &region);
  if (initial) {
    sound->StreamWritePosition = static_cast<int32_t>(written % ring);
    // The cursor stands at 0 after the first fill, so the stretch from 0 up to the write position
    // is what waits to be played.
    sound->StreamSafeLimit = 0;
    return 0;
  }
  AdvanceWrite(sound, written, timing.Lead);
  return 0;
}

int RefillStreamSoundNow(int handle) { return RefillStream(handle, 0); }

int RefillStreamSounds() {
  if (!SoundPlatform_IsOpen()) return -1;
  // The handle lock is taken before the stream lock. RefillStream takes the handle lock again
  // inside.
  SoundKindHold hold;
  EnterLock(&SoundSystem.StreamLock, __FILE__, __LINE__);
  for (HandleListNode* node = SoundSystem.StreamHead.Next; node != nullptr && node->Next != nullptr;
       node = node->Next) {
    // The result is ignored: a sound with enough queued also gives -1, and one failing stream must
    // not keep the others from being filled.
    if (static_cast<SoundHandleData*>(node->Data)->StreamActive) RefillStream(node->Handle, 0);
  }
  LeaveLock(&SoundSystem.StreamLock);
  Beep_Service();
  return 0;
}
