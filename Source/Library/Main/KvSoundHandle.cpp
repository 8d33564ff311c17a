// Korvan: "Sound" handles: creation, play buffers and the held PCM shared
// with duplicates, deletion through the kind's terminate callback, the dump
// line, and the stream refill's two fill routines. Leans on the sound system
// (lists and locks), the SoundBuffer layer and the handle manager.
#include <cstring>

#include "KvASyncLoad.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoundHandle.h"
#include "KvSoundPlatform.h"
#include "KvSystem.h"

// A macro rather than a function, so that __FILE__ and __LINE__ name the place that takes the
// lock.
#define SOUND_LOCK(lock) EnterLock(&(lock), __FILE__, __LINE__)

// Turns a handle into its record, or null for a negative handle, another kind, an unknown one or
// one queued for deletion. With worker 0 it first finishes a pending load; a nonzero worker skips
// that, so the record may still be incomplete.
SoundHandleData* SoundHandle_Lookup(int handle, int worker) {
  if (handle < 0) return nullptr;
  if (((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) != KV_HANDLEKIND_SOUND) return nullptr;
  HandleHeader* record = LookupHandle(handle);
  if (record == nullptr) return nullptr;
  if (!worker && record->LoadCount > 0) {
    int slot = record->LoadRequestSlot;
    // A single pending load with a known request slot is completed on the spot; with several
    // pending, no slot, or a failed attempt, the call waits instead. The record is looked up again
    // after either, since it may have gone or moved meanwhile.
    if (record->LoadCount > 1 || slot < 0 || CompleteLoadNow(slot) != 0) {
      if (WaitUntilLoaded(handle) != 0) return nullptr;
    }
    record = LookupHandle(handle);
    if (record == nullptr) return nullptr;
  }
  if (record->DeleteQueued) return nullptr;
  return reinterpret_cast<SoundHandleData*>(record);
}

int DeleteAllSounds() {
  DeleteAllHandles(KV_HANDLEKIND_SOUND, nullptr);
  SoundSystem.OneShotSound = -1;
  return 0;
}

int CreateSoundHandle(int is3D, int async, int reuse) {
  int handle = NewHandle(KV_HANDLEKIND_SOUND, async, reuse);
  if (handle < 0) return -1;
  SoundHandleData* sound = reinterpret_cast<SoundHandleData*>(LookupHandle(handle));
  sound->Is3D = is3D;
  sound->BufferOwner = -1;
  sound->BufferUser = -1;
  if (is3D) {
    SOUND_LOCK(SoundSystem.List3DLock);
    // SoundHandle_Terminate tests Is3D to decide whether to unlink this node, so the flag has to
    // keep its value for the life of the handle.
    InsertHandleNode(&SoundSystem.List3DHead, &sound->List3DNode, handle, sound);
    LeaveLock(&SoundSystem.List3DLock);
  }
  return handle;
}

static void ReleasePlayBuffers(SoundHandleData* sound, int count) {
  for (int i = 0; i < count; i++) {
    SoundBuffer* buffer = &sound->Buffers[i];
    if (!buffer->Valid) continue;
    if (SoundBuffer_IsActive(buffer) == 1) SoundBuffer_Halt(buffer, 1);
    SoundBuffer_Release(buffer);
    memset(buffer, 0, sizeof *buffer);
  }
}

// A stream gets one buffer and joins the stream list; a normal sound gets up to ten, which share
// sample memory where that succeeds. With bufferSource set, the source's format and size replace
// the arguments.
int SoundHandle_CreatePlayBuffers(const WaveFormat* format, int byteSize, int streamFlag, int bufferCount, int handle,
                                  int bufferSource, int worker) {
  if (!SoundPlatform_IsOpen()) return -1;
  SoundHandleData* sound = SoundHandle_Lookup(handle, worker);
  if (sound == nullptr) return -1;
  SoundHandleData* source = nullptr;
  if (bufferSource >= 0) {
    source = SoundHandle_Lookup(bufferSource, 0);
    if (source == nullptr || streamFlag) return -1;
    sound = SoundHandle_Lookup(handle, 1);  // finishing the source's load may have moved records
    if (sound == nullptr) return -1;
    format = &source->Format;
    byteSize = source->PcmSize;
  }
  if (bufferCount < 1) bufferCount = 1;  // a sound that can never play is of no use
  if (bufferCount > 10) bufferCount = 10;

  if (streamFlag) {
    if (SoundBuffer_Create(&sound->Buffers[0], byteSize, format, nullptr, sound->Is3D) != 0) {
      LogWriteUtf16(u"ストリーム風サウンドバッファの作成に失敗しました\n");
      return -1;
    }
    sound->PlayBufferCount = 1;
  } else {
    int made = 0;
    for (int i = 0; i < bufferCount; i++) {
      SoundBuffer* share = nullptr;
      if (i == 0 && source != nullptr) share = &source->Buffers[0];
      if (i >= 1) share = source != nullptr ? &source->Buffers[0] : &sound->Buffers[0];
      int shared = share != nullptr && SoundBuffer_Create(&sound->Buffers[i], 0, nullptr, share, sound->Is3D) == 0;
      if (i == 0 && !shared) {
        if (SoundBuffer_Create(&sound->Buffers[0], byteSize, format, nullptr, sound->Is3D) != 0) {
          ReleasePlayBuffers(sound, made);
          LogWriteUtf16(u"DirectSoundBuffer の作成に失敗しました\n");
          return -1;
        }
      } else if (!shared) {
        // A failed extra buffer ends the loop without an error: with 5 asked for and the fourth
        // failing, made stays 3 and the handle keeps three.
        break;
      }
      made++;
    }
    sound->PlayBufferCount = made;
  }
  // Set only once the buffers exist. SoundHandle_Terminate unlinks StreamNode when it sees the
  // flag, so a failed creation must not have raised it.
  sound->StreamFlag = streamFlag;
  if (streamFlag) {
    SOUND_LOCK(SoundSystem.StreamLock);
    InsertHandleNode(&SoundSystem.StreamHead, &sound->StreamNode, sound->Header.Handle, sound);
    LeaveLock(&SoundSystem.StreamLock);
  }
  return 0;
}

int SoundHandle_TransferPcm(SoundHandleData* sound) {
  for (int i = 0; i < sound->PlayBufferCount; i++) {
    SoundBuffer* buffer = &sound->Buffers[i];
    void *part1 = nullptr, *part2 = nullptr;
    int length1 = 0, length2 = 0;
    if (!buffer->Valid ||
        SoundBuffer_MapRegion(buffer, 0, sound->PcmSize, &part1, &length1, &part2, &length2) != 0) {
      LogWriteUtf16(u"サウンドデータの転送に失敗しました_1\n");
      return -1;
    }
    // The mapped region can come back in two parts, so the block is split to fit: 1000 bytes over
    // parts of 600 and 400 go out as 600 and then 400.
    int first = length1 < sound->PcmSize ? length1 : sound->PcmSize;
    memcpy(part1, sound->PcmBlock, (size_t)first);
    int rest = sound->PcmSize - first;
    if (rest > length2) rest = length2;
    if (part2 != nullptr && rest > 0) memcpy(part2, (const uint8_t*)sound->PcmBlock + first, (size_t)rest);
    if (SoundBuffer_UnmapRegion(buffer, part1, length1, part2, length2) != 0) {
      LogWriteUtf16(u"サウンドデータの転送に失敗しました_2\n");
      return -1;
    }
  }
  return 0;
}

int DuplicateSoundHandle(int handle, int bufferCount) {
  if (!SoundPlatform_IsOpen()) return -1;
  SoundHandleData* source = SoundHandle_Lookup(handle, 0);
  if (source == nullptr || source->StreamFlag) return -1;
  int duplicate = CreateSoundHandle(source->Is3D, 0);
  if (duplicate < 0) return -1;
  // Creating the new handle may move records, so the pointer from before is not used again.
  source = SoundHandle_Lookup(handle, 0);
  SoundHandleData* copy = reinterpret_cast<SoundHandleData*>(LookupHandle(duplicate));
  if (source == nullptr || copy == nullptr) {
    DeleteHandle(duplicate, 0, 0);
    return -1;
  }
  copy->Format = source->Format;
  copy->PcmBlock = source->PcmBlock;
  copy->PcmSize = source->PcmSize;
  copy->PcmShareCount = source->PcmShareCount;
  // The duplicate counts as a holder before its buffers are made, so that the DeleteHandle on the
  // failure paths below gives back what was taken. A count of 1 becomes 2 here, and the block is
  // freed only when termination brings it to 0.
  if (copy->PcmShareCount != nullptr) (*copy->PcmShareCount)++;

  if (bufferCount > 10) bufferCount = 10;
  if (copy->Is3D) bufferCount = 1;
  if (SoundHandle_CreatePlayBuffers(&copy->Format, copy->PcmSize, 0, bufferCount, duplicate, handle, 0) != 0) {
    LogWriteUtf16(u"複製サウンドの DirectSoundBuffer の作成に失敗しました\n");
    DeleteHandle(duplicate, 0, 0);
    return -1;
  }
  copy = reinterpret_cast<SoundHandleData*>(LookupHandle(duplicate));
  source = reinterpret_cast<SoundHandleData*>(LookupHandle(handle));
  copy->Frequency = (int32_t)copy->Format.SamplesPerSec;
  copy->PitchFlag = source->PitchFlag;
  copy->PitchFactor = source->PitchFactor;
  // The PCM is copied even though the buffers may share the source's memory, because buffer 0 can
  // have fallen back to memory of its own, which does not hold the sound yet.
  if (SoundHandle_TransferPcm(copy) != 0) {
    DeleteHandle(duplicate, 0, 0);
    return -1;
  }
  return duplicate;
}

void DeleteSoundHandle(int handle) { DeleteHandle(handle, IsAsyncLoadMode(), 0); }

// Stops the sound, takes it off the lists, then frees what it owns. A result of 0 means done; 1
// means that a stream's buffer is still shared and the deletion is put off.
int SoundHandle_Terminate(HandleHeader* record) {
  SoundHandleData* sound = reinterpret_cast<SoundHandleData*>(record);
  if (sound->StreamFlag) {
    HaltStreamSound(sound->Header.Handle, 0);
  } else if (sound->Buffers[0].Valid) {
    HaltSound(sound->Header.Handle, 0);
  }
  if (sound->Is3D) {
    SOUND_LOCK(SoundSystem.List3DLock);
    UnlinkHandleNode(&sound->List3DNode);
    LeaveLock(&SoundSystem.List3DLock);
    SOUND_LOCK(SoundSystem.Playing3DLock);
    // The flag is tested and cleared under the list's lock, together with the unlinking, so the
    // node is not taken out twice.
    if (sound->InPlaying3DList) {
      sound->InPlaying3DList = 0;
      UnlinkHandleNode(&sound->Playing3DNode);
    }
    LeaveLock(&SoundSystem.Playing3DLock);
  }
  SOUND_LOCK(SoundSystem.PlayingLock);
  if (sound->InPlayingList) {
    sound->InPlayingList = 0;
    UnlinkHandleNode(&sound->PlayingNode);
  }
  LeaveLock(&SoundSystem.PlayingLock);
  if (sound->DeleteWhenFinished) {
    sound->DeleteWhenFinished = 0;
    UnlinkHandleNode(&sound->FinishDeleteNode);
  }

  if (!sound->StreamFlag) {
    ReleasePlayBuffers(sound, sound->PlayBufferCount);
    // With two holders the first termination brings the count to 1 and leaves the block, the
    // second reaches 0 and frees block and counter together.
    if (sound->PcmShareCount != nullptr && --*sound->PcmShareCount == 0) {
      TrackedFree(sound->PcmBlock);
      TrackedFree(sound->PcmShareCount);
    }
    sound->PcmBlock = nullptr;
    sound->PcmShareCount = nullptr;
    return 0;
  }

  if (sound->BufferOwner != -1) {
    SoundHandleData* owner = SoundHandle_Lookup(sound->BufferOwner, 0);
    if (owner != nullptr) {
      owner->SharerCount--;
      if (owner != sound && owner->DeleteDeferred == 1) DeleteHandle(sound->BufferOwner, 0, 0);
    }
  }
  if (sound->SharerCount != 0) {
    // Other handles still use this stream's buffer, so its sources and buffer stay. The mark lets
    // a sharer's termination ask for this deletion again.
    sound->DeleteDeferred = 1;
    return 1;
  }
  SOUND_LOCK(SoundSystem.StreamLock);
  UnlinkHandleNode(&sound->StreamNode);
  LeaveLock(&SoundSystem.StreamLock);
  for (int i = 0; i < sound->SourceCount; i++) {
    StreamSource* source = &sound->Sources[i];
    // The conversion goes first because its decoder may still use Data and the stream.
    // Conversion.Stream is read again below, so the release has to leave that member in place.
    SoundConvert_Release(&source->Conversion);
    TrackedFree(source->Data);
    source->Data = nullptr;
    if (sound->CloseStreamFlags[i] == 1 && source->DataKind == 3 && source->Conversion.Stream.data != 0)
      source->Conversion.Stream.ops.Close(source->Conversion.Stream.data);
    if (source->Stream.data != 0) source->Stream.ops.Close(source->Stream.data);
  }
  ReleasePlayBuffers(sound, 1);
  return 0;
}

void SoundHandle_Dump(HandleHeader* record) {
  SoundHandleData* sound = reinterpret_cast<SoundHandleData*>(record);
  const WaveFormat& f = sound->Format;
  if (sound->StreamFlag) {
    LogPrintfUtf16(u"Handle:0x%08x Type:Stream SamplePerSec:%d BitsPerSample:%d Channels:%d", sound->Header.Handle,
                   (int)f.SamplesPerSec, (int)f.BitsPerSample, (int)f.Channels);
  } else {
    int samples = f.BlockAlign != 0 ? sound->PcmSize / (int32_t)f.BlockAlign : 0;
    LogPrintfUtf16(u"Handle:0x%08x Type:Normal SamplePerSec:%d BitsPerSample:%d Channels:%d Samples:%d",
                   sound->Header.Handle, (int)f.SamplesPerSec, (int)f.BitsPerSample, (int)f.Channels, samples);
  }
}

// Counts sample frames, not single values: 176400 bytes with a BlockAlign of 4 give 44100. A
// stream answers from its stored total, and a BlockAlign of 0 gives -1 instead of a division by
// zero.
int64_t QuerySoundTotalSamples(int handle) {
  SoundHandleData* sound = SoundHandle_Lookup(handle, 0);
  if (sound == nullptr || !SoundPlatform_IsOpen()) return -1;
  if (sound->StreamFlag) return sound->StreamTotalSamples;
  if (sound->Format.BlockAlign == 0) return -1;
  return sound->PcmSize / sound->Format.BlockAlign;
}

// ---------------------------------------------------------------------------
// The stream refill's fill routines
// ---------------------------------------------------------------------------

int FillRegionWithSilence(SoundHandleData* sound, StreamFillRegion* region, uint32_t bytes) {
  int value = sound->Format.BitsPerSample == 8 ? 127 : 0;
  // Fills up the first part, then the second, behind what is already written: with 100 and 300
  // bytes free, a request for 250 puts 100 in one and 150 in the other. Bytes beyond the free
  // space are dropped without an error.
  for (int part = 0; part < 2 && bytes > 0; part++) {
    if (region->Free[part] == 0) continue;
    uint32_t n = bytes < region->Free[part] ? bytes : region->Free[part];
    memset((uint8_t*)region->Pointer[part] + region->Written[part], value, n);
    region->Written[part] += n;
    region->Free[part] -= n;
    bytes -= n;
  }
  return 0;
}

// Decodes straight into the region and returns the bytes written. Fewer than asked means that the
// region is full or the conversion gave nothing more, so the caller has to compare the two.
uint32_t FillRegionFromConversion(StreamFillRegion* region, SoundConvertState* conversion, uint32_t bytes) {
  uint32_t written = 0;
  for (int part = 0; part < 2 && bytes > 0; part++) {
    while (bytes > 0 && region->Free[part] > 0) {
      uint32_t want = bytes < region->Free[part] ? bytes : region->Free[part];
      uint32_t got = (uint32_t)SoundConvert_Run(conversion, (uint8_t*)region->Pointer[part] + region->Written[part], want);
      if (got == 0 && SoundConvert_IsAtEnd(conversion)) return written;
      region->Written[part] += got;
      region->Free[part] -= got;
      bytes -= got;
      written += got;
      // Without any progress the inner loop would never end.
      if (got == 0) return written;
    }
  }
  return written;
}

// 1 while play positions in software mode come from the mixer's read
// position instead of the output clock (SoundBuffer_ReadCursor reads it).
int GetSoundMixerPositionFlag() { return SoundSystem.ClockPositionOff; }
