// Korvan: loading sound files and images into "Sound" handles: the creation
// settings and their snapshot, the choice between holding the decoded PCM
// and streaming, the asynchronous load jobs, and the "_loop.txt" side file.
// Leans on the converter, sound handles, the path layer and the load system.
#include <cmath>
#include <cstring>

#include "KvASyncLoad.h"
#include "KvChar.h"
#include "KvGraphicsGraphLoadInternal.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoftSound.h"
#include "KvSoundHandle.h"
#include "KvSoundPlatform.h"
#include "KvSystem.h"
#include "KvWindowResource.h"

// Turns a sound file, a file image in memory, raw PCM, a soft sound or a module resource into a
// sound handle. Public entries take a snapshot of the global creation settings, create the handle,
// then either run the load in place or queue a job that carries the snapshot, the handle and the
// arguments. Both ways end in the same Now functions, which pick a soft-sound pass for pitch or
// stretch, a stream, or decoded PCM held by the handle. A failed load deletes the handle if the
// load created it. The loop-point parser feeds the file path: a side file beside the sound can
// supply the loop area when the settings give none.
SoundCreateSettings SoundCreate;

// Counted in UTF-16 units, while the next constant is in bytes. A path too long for this only
// means that no side file is looked for; the load goes on.
constexpr int kLoopNameUnits = 1536;
constexpr int kAbsolutePathBytes = 2048 * 2;

// Zero is the right start for the flags, loop bounds and skip flags, but not for the two rates,
// where 1.0 means unchanged. Until this has run, the zero-initialised global holds a pitch factor
// and stretch rate of 0.
int SoundLoad_ResetSettings() {
  memset(&SoundCreate, 0, sizeof SoundCreate);
  SoundCreate.Load.DataKind = 0;
  SoundCreate.Load.PitchFactor = 1.0f;
  SoundCreate.Load.StretchRate = 1.0f;
  SoundCreate.Load.OggSampleBytes = 2;
  return 0;
}

// Copies the global settings so that a load works on its own set. With kind 0 and a loop area such
// as samples 0 to 44100, the copy gets kind 2, because a looped sound is streamed; the global
// keeps kind 0. An ignored loop leaves the kind alone, and a kind the caller chose is kept.
int SnapshotSoundLoadSettings(SoundLoadSettings* settings) {
  *settings = SoundCreate.Load;
  // Equal bounds mean that no area is set, so the zeros left by the reset count as none.
  bool loopGiven = settings->LoopStartMs != settings->LoopEndMs || settings->LoopStartSamples != settings->LoopEndSamples;
  if (settings->DataKind == 0 && loopGiven && !settings->LoopIgnored) settings->DataKind = 2;
  return 0;
}

// The same test as in the snapshot, used again once a load is under way to decide whether to look
// for loop points elsewhere. Either unit is enough.
static bool LoopAreaGiven(const SoundLoadSettings* s) {
  return s->LoopStartMs != s->LoopEndMs || s->LoopStartSamples != s->LoopEndSamples;
}

// Applies a given or found loop area after a load. A loop area that cannot
// be applied (it starts past the data, say) leaves the sound without one:
// the load itself has succeeded.
static void ApplyLoopArea(const SoundLoadSettings* s, int handle, int worker) {
  // Milliseconds win when both units are set; samples are used only if the two millisecond bounds
  // are equal.
  if (s->LoopIgnored) return;
  if (s->LoopStartMs != s->LoopEndMs) {
    ApplyLoadedLoopAreaWorker(s->LoopStartMs, s->LoopEndMs, true, handle, worker);
  } else if (s->LoopStartSamples != s->LoopEndSamples) {
    ApplyLoadedLoopAreaWorker(s->LoopStartSamples, s->LoopEndSamples, false, handle, worker);
  }
}

// Queues a load job for a handle: `pack` writes the job's arguments into
// the area it is given and returns their size (a null area only counts).
// 0, or -1 when the request cannot be made or queued.
template <class Pack>
static int QueueSoundLoadJob(int handle, LoadProcessFunction job, Pack pack) {
  // The packer runs twice, first with a null area to get the size, then to fill the area. Both
  // runs must therefore pack the same arguments in the same order, or the writes will not match
  // the allocated size.
  LoadRequest* request = AllocLoadRequest(pack(nullptr));
  if (request == nullptr) return -1;
  pack(GetLoadRequestArgs(request));
  // The job function has to be in place before the request is queued, since a worker may pick it
  // up at once.
  request->Process = job;
  return QueueHandleLoadRequest(handle, request) != 0 ? -1 : 0;
}

// A sound load job's arguments begin with the settings snapshot; returns the
// argument area with the cursor past it.
static const uint8_t* UnpackSoundJobSettings(LoadRequest* request, int32_t* cursor, SoundLoadSettings* settings) {
  // Each job packs its settings first, which is why this shared step can read them before the
  // job's own arguments. The cursor is left on the next argument.
  const uint8_t* area = GetLoadRequestArgs(request);
  memcpy(settings, UnpackLoadArgStruct(area, cursor), sizeof *settings);
  return area;
}

// The end of a load job: its result becomes the handle's load result; a
// failed load deletes the handle when the job made it.
static void EndSoundLoadJob(int handle, int result, bool deleteOnFailure) {
  // The result is stored before the load is ended, so whoever sees the load as finished finds the
  // result already there. Deletion comes last, after the load has ended, and only for a handle the
  // load itself made; a caller's own handle stays, with the failure recorded in it.
  HandleHeader* record = LookupHandle(handle);
  if (record != nullptr) record->LoadResult = result;
  EndHandleLoad(handle);
  if (result < 0 && deleteOnFailure) DeleteHandle(handle, 0, 0);
}

// ---------------------------------------------------------------------------
// Loading by path
// ---------------------------------------------------------------------------

static int LoadSoundFileJob(LoadRequest* request) {
  // Arguments must be unpacked in the order in which LoadSoundFileUsingSettings packs them:
  // settings, handle, path, buffer count, buffer source. The area holds no names to check against,
  // so a change on one side needs the same change on the other.
  int32_t cursor = 0;
  SoundLoadSettings settings;
  const uint8_t* area = UnpackSoundJobSettings(request, &cursor, &settings);
  int handle = UnpackLoadArgInt(area, &cursor);
  const WCHAR* path = UnpackLoadArgString(area, &cursor);
  int bufferCount = UnpackLoadArgInt(area, &cursor);
  int bufferSource = UnpackLoadArgInt(area, &cursor);
  // The 1 marks the call as running on a load worker. The handle was made for this request, so a
  // failure deletes it.
  EndSoundLoadJob(handle, LoadSoundFileNow(&settings, handle, path, bufferCount, bufferSource, 1), true);
  return 0;
}

// Creates the handle first, then loads into it. When queued, it returns the handle before any data
// is read, and a later failure shows up as the handle's load result and its deletion. When run in
// place, failure is returned as -1 and the handle is gone.
int LoadSoundFileUsingSettings(const SoundLoadSettings* settings, const WCHAR* path, int bufferCount, int bufferSource,
                               int async, int worker) {
  if (!SoundPlatform_IsOpen()) return -1;
  // On a load worker the handle starts loading, and the load ends below.
  int handle = CreateSoundHandle(settings->Is3D, worker);
  if (handle < 0) return -1;
  WCHAR absolute[kAbsolutePathBytes / 2];
  // The path is made absolute for the in-place load too, not just the queued one. The size passed
  // is in bytes: 4096, which is 2048 units.
  if (MakeAbsolutePathW(path, absolute, sizeof absolute, nullptr) != 0) {
    DeleteHandle(handle, async, worker);
    return -1;
  }
  // A worker never queues a second job; it falls through and loads in place.
  if (async && !worker) {
    // Capturing by reference works because the packer is only called before QueueSoundLoadJob
    // returns, while the locals still exist.
    int queued = QueueSoundLoadJob(handle, LoadSoundFileJob, [&](void* area) {
      int32_t cursor = 0;
      PackLoadArgStruct(area, &cursor, settings, sizeof *settings);
      PackLoadArgInt(area, &cursor, handle);
      PackLoadArgString(area, &cursor, absolute);
      PackLoadArgInt(area, &cursor, bufferCount);
      PackLoadArgInt(area, &cursor, bufferSource);
      return cursor;
    });
    if (queued != 0) {
      DeleteHandle(handle, 1, 0);
      return -1;
    }
    return handle;
  }
  int result = LoadSoundFileNow(settings, handle, absolute, bufferCount, bufferSource, worker);
  // Closes the load that creating the handle on a worker began. It comes before the failure check
  // so that it happens on both outcomes, and before any deletion.
  if (worker) EndHandleLoad(handle);
  if (result != 0) {
    DeleteHandle(handle, async, worker);
    return -1;
  }
  return handle;
}

// Loads into an existing handle and returns 0 or -1; deleting the handle on failure is left to the
// caller. It settles the loop area first, because that can change the data kind, then takes one of
// three routes: pitch or stretch through a soft sound, streaming by path, or reading the whole
// file and passing it on as an image.
int LoadSoundFileNow(const SoundLoadSettings* given, int handle, const WCHAR* path, int bufferCount, int bufferSource,
                     int worker) {
  if (!SoundPlatform_IsOpen()) return -1;
  // A working copy, since a side file may change the loop area and the kind, and the caller's
  // settings must not change.
  SoundLoadSettings settings = *given;
  // The side file is a fallback: an area given in the settings wins, and ignoring loops skips the
  // lookup. A missing or malformed side file is not an error. When it is used, kind 0 becomes 2,
  // as in the snapshot.
  if (!LoopAreaGiven(&settings) && !settings.LoopIgnored) {
    WCHAR loopName[kLoopNameUnits];
    int64_t start, end;
    if (MakeLoopFileName(path, loopName, kLoopNameUnits) == 0 && ReadLoopFile(loopName, &start, &end) == 0) {
      settings.LoopStartSamples = start;
      settings.LoopEndSamples = end;
      if (settings.DataKind == 0) settings.DataKind = 2;
    }
  }
  // Clamped here because LoadSoundImageNow refuses counts above 10: a request for 12 buffers loads
  // with 10 instead of failing.
  if (bufferCount > 10) bufferCount = 10;

  // Pitch and stretch come before the kind check, so with either flag set the sound goes through a
  // soft sound even if a streamed kind was asked for.
  if (settings.PitchFlag || settings.StretchFlag) {
    // The soft sound is made at once, also on a load worker, so it is
    // complete when it is used below.
    SoundLoadSettings fresh;
    SnapshotSoundLoadSettings(&fresh);
    int soft = LoadSoftSoundUsingSettings(&fresh, path, nullptr, 0, 0);
    if (soft < 0) {
      LogPrintfUtf16(u"Sound File Load Error 2 : %s", path);
      return -1;
    }
    int r = SetupSoundWithPitchAndStretch(handle, &settings, soft, bufferCount, worker);
    // Released before the result is checked, so both outcomes free it. It is only an intermediate;
    // the handle has been set up from it by now.
    DeleteSoftSound(soft);
    if (r < 0) {
      LogPrintfUtf16(u"Sound File Setup Error %d : %s", -r, path);
      return -1;
    }
    ApplyLoopArea(&settings, handle, worker);
    return 0;
  }

  // Any kind but 0 streams, and the source is attached by path instead of being read whole here.
  // The source must be added before the stream is set up, and the loop area can only be applied
  // once the sound exists.
  if (settings.DataKind != 0) {
    if (AddStreamSourceFromFile(&settings, path, 0, handle, settings.DataKind, bufferSource, worker) != 0) return -1;
    if (SetUpStreamSound(handle, worker) != 0) return -1;
    ApplyLoopArea(&settings, handle, worker);
    return 0;
  }

  uint64_t stream = PathStream_Open(path, 0, 1, 0);
  if (stream == 0) {
    LogPrintfUtf16(u"File Open Error : %s", path);
    LogPrintfUtf16(u"Sound File Load Error : %s", path);
    return -1;
  }
  // Seeks to the end to learn the size, then back to the start for the read. A negative size is
  // treated like a failed allocation.
  PathStream_Seek(stream, 0, 2);
  int64_t size = PathStream_Tell(stream);
  PathStream_Seek(stream, 0, 0);
  void* image = size >= 0 ? KV_ALLOC((uint64_t)size) : nullptr;
  if (image == nullptr) {
    LogPrintfUtf16(u"File Load : Memory Alloc Error : %s", path);
    LogPrintfUtf16(u"Sound File Load Error : %s", path);
    PathStream_Close(stream);
    return -1;
  }
  // The number of bytes actually read is what gets decoded, so a short read does not pass unread
  // memory to the decoder.
  uint64_t got = size > 0 ? PathStream_Read(image, 1, (uint64_t)size, stream) : 0;
  PathStream_Close(stream);
  // Uses the existing handle, so success returns 0. Async is 0 on purpose: a queued job would hold
  // only a pointer to the buffer that the next line frees. On a worker this call opens and closes
  // its own load on the handle, inside the one the job ends.
  int result = LoadSoundImageUsingSettings(&settings, 0, handle, image, got, bufferCount, -1, 0, worker);
  TrackedFree(image);
  if (result < 0) {
    LogPrintfUtf16(u"Sound File Setup Error : %s", path);
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Loading an image
// ---------------------------------------------------------------------------

static int LoadSoundImageJob(LoadRequest* request) {
  // Unpacks in the packing order of LoadSoundImageUsingSettings. The create flag travels along so
  // that a failed job deletes only a handle made for it. The image arrives as a bare pointer, so
  // its bytes must still be valid now.
  int32_t cursor = 0;
  SoundLoadSettings settings;
  const uint8_t* area = UnpackSoundJobSettings(request, &cursor, &settings);
  int create = UnpackLoadArgInt(area, &cursor);
  int handle = UnpackLoadArgInt(area, &cursor);
  const void* image = UnpackLoadArgPointer(area, &cursor);
  uint64_t size = UnpackLoadArgSize(area, &cursor);
  int bufferCount = UnpackLoadArgInt(area, &cursor);
  int bufferSource = UnpackLoadArgInt(area, &cursor);
  EndSoundLoadJob(handle, LoadSoundImageNow(&settings, handle, image, size, bufferCount, bufferSource, 1), create != 0);
  return 0;
}

// With create set, the handle argument is replaced by a new handle, which is returned on success;
// without it, the image is loaded into the given handle and success is 0. Failure is -1 either
// way, and a handle that belongs to the caller is never deleted here.
int LoadSoundImageUsingSettings(const SoundLoadSettings* settings, int create, int handle, const void* image,
                                uint64_t size, int bufferCount, int bufferSource, int async, int worker) {
  if (!SoundPlatform_IsOpen()) return -1;
  if (create) {
    handle = CreateSoundHandle(settings->Is3D, worker);
    if (handle < 0) return -1;
  } else if (worker) {
    // A new handle starts loading when it is created on a worker; an existing one has to be marked
    // by hand, so that the EndHandleLoad below has a begin to match.
    BeginHandleLoad(handle, -1);
  }
  // On a worker the load runs in place even if async is set, as in the file version.
  if (!async || worker) {
    int result = LoadSoundImageNow(settings, handle, image, size, bufferCount, bufferSource, worker);
    if (worker) EndHandleLoad(handle);
    if (result != 0) {
      if (create) DeleteHandle(handle, async, worker);
      return -1;
    }
    return create ? handle : 0;
  }
  // Only the image's address and size are packed, not its bytes. The caller must keep the memory
  // valid until the job has finished.
  int queued = QueueSoundLoadJob(handle, LoadSoundImageJob, [&](void* area) {
    int32_t cursor = 0;
    PackLoadArgStruct(area, &cursor, settings, sizeof *settings);
    PackLoadArgInt(area, &cursor, create);
    PackLoadArgInt(area, &cursor, handle);
    PackLoadArgPointer(area, &cursor, image);
    PackLoadArgSize(area, &cursor, size);
    PackLoadArgInt(area, &cursor, bufferCount);
    PackLoadArgInt(area, &cursor, bufferSource);
    return cursor;
  });
  if (queued != 0) {
    if (create) DeleteHandle(handle, 1, 0);
    return -1;
  }
  return create ? handle : 0;
}

// Attaches the image as the handle's single stream source, builds the stream and applies the loop
// area, in that order. The kind must already be a streamed one: the first caller gets here only
// with a nonzero kind and the second sets 2 beforehand.
static int StreamImage(SoundLoadSettings* settings, int handle, const void* image, uint64_t size,
                       int bufferSource, int worker) {
  if (AddStreamSourceFromMemory(settings, image, size, 0, handle, settings->DataKind, bufferSource, worker) != 0)
    return -1;
  if (SetUpStreamSound(handle, worker) != 0) return -1;
  ApplyLoopArea(settings, handle, worker);
  return 0;
}

// Decodes an image into the handle, or streams it. The kind is not final until after decoding: a
// kind 0 request still turns into a stream if the data has its own loop points, is too long, or
// gets no play buffers. Returns 0 or -1 and leaves the handle's deletion to the caller. Unlike the
// file version, it rejects more than 10 buffers.
int LoadSoundImageNow(const SoundLoadSettings* given, int handle, const void* image, uint64_t size, int bufferCount,
                      int bufferSource, int worker) {
  if (!SoundPlatform_IsOpen() || bufferCount > 10) return -1;
  SoundLoadSettings settings = *given;

  if (settings.PitchFlag || settings.StretchFlag) {
    int soft = LoadSoftSoundUsingSettings(&settings, nullptr, image, size, 0);  // complete when used
    if (soft < 0) {
      LogWriteUtf16(u"LoadSoundMemByMemImageBase Error 1\n");
      return -1;
    }
    int r = SetupSoundWithPitchAndStretch(handle, &settings, soft, bufferCount, worker);
    DeleteSoftSound(soft);
    if (r < 0) {
      LogPrintfUtf16(u"LoadSoundMemByMemImageBase Error %d", -r);
      return -1;
    }
    return 0;
  }

  if (settings.DataKind != 0) return StreamImage(&settings, handle, image, size, bufferSource, worker);

  // The decoder reads through a stream interface, so the image is wrapped in a memory stream. From
  // here on, each exit closes it, after releasing the conversion if its setup succeeded.
  MemoryStreamData* memory = MemoryStream_Open(image, (int64_t)size);
  if (memory == nullptr) return -1;
  StreamInterface stream{*GetMemoryStreamOps(), (uint64_t)memory};
  SoundConvertState conversion;
  memset(&conversion, 0, sizeof conversion);
  if (SoundConvert_Setup(&conversion, &stream, settings.SkipFlags, settings.OggSampleBytes, settings.OggFileLayer) !=
      0) {
    LogWriteUtf16(u"音声ファイルのＰＣＭへの変換に失敗しました\n");
    MemoryStream_Close((uint64_t)memory);
    return -1;
  }
  WaveFormat format;
  void* pcm = nullptr;
  uint64_t pcmSize = 0;
  // On success the decoded block belongs to this function until it is either freed or stored in
  // the handle.
  if (SoundConvert_DecodeAll(&conversion, &format, &pcm, &pcmSize) != 0) {
    LogWriteUtf16(u"音声ファイルを格納するメモリ領域の確保に失敗しました\n");
    SoundConvert_Release(&conversion);
    MemoryStream_Close((uint64_t)memory);
    return -1;
  }
  int64_t loopStart = -1, loopEnd = -1;
  // The data's own loop points come last in line: settings first, then the side file, which
  // LoadSoundFileNow has already written into the settings. They must be read before the
  // conversion is released.
  if (!LoopAreaGiven(&settings) && !settings.LoopIgnored) SoundConvert_GetLoopArea(&conversion, &loopStart, &loopEnd);
  SoundConvert_Release(&conversion);
  MemoryStream_Close((uint64_t)memory);

  // A loop area in the file, or a sound longer than 180 s, is streamed from
  // the image; so is one whose play buffers cannot be made.
  bool stream_ = false;
  // Both bounds must be found; the initial -1 marks a missing one. Storing them as samples is
  // enough, since the millisecond bounds are known to be equal here and ApplyLoopArea will move on
  // to the samples.
  if (loopStart >= 0 && loopEnd >= 0) {
    settings.LoopStartSamples = loopStart;
    settings.LoopEndSamples = loopEnd;
    stream_ = true;
  }
  // The zero check guards the division. That division drops the fraction, so at 176400 bytes per
  // second (44100 Hz, 16-bit stereo) streaming starts at 181 whole seconds, or 31928400 bytes. The
  // last test keeps the size within the 32-bit casts below.
  if (format.AvgBytesPerSec == 0 || pcmSize / format.AvgBytesPerSec > 180 || pcmSize > 0x7FFFFFFF) stream_ = true;
  // Play buffers are only attempted if nothing has called for streaming yet. Failing to make them
  // is not an error but the last reason to stream.
  if (!stream_ &&
      SoundHandle_CreatePlayBuffers(&format, (int)pcmSize, 0, bufferCount, handle, -1, worker) != 0)
    stream_ = true;
  if (stream_) {
    // The stream decodes from the image itself, so the finished PCM is no longer needed and must
    // be freed before this return.
    TrackedFree(pcm);
    settings.DataKind = 2;
    return StreamImage(&settings, handle, image, size, bufferSource, worker);
  }

  // The PCM can be shared between handles, so its user count lives in a block of its own. Until
  // the fields below are filled, the handle does not know the PCM, which is why a failure here has
  // to free it directly.
  SoundHandleData* sound = SoundHandle_Lookup(handle, 1);
  int32_t* count = sound != nullptr ? (int32_t*)KV_ALLOC(sizeof(int32_t)) : nullptr;
  if (count == nullptr) {
    if (sound != nullptr) LogWriteUtf16(u"サウンドデータの参照数を保存するメモリ領域の確保に失敗しました\n");
    TrackedFree(pcm);
    return -1;
  }
  // All fields are filled before the transfer, which is given nothing but the sound. The count
  // starts at 1 for this handle. Once PcmBlock is set, the PCM belongs to the handle and must not
  // be freed here.
  sound->Frequency = (int32_t)format.SamplesPerSec;
  *count = 1;
  sound->Format = format;
  sound->PcmBlock = pcm;
  sound->PcmSize = (int32_t)pcmSize;
  sound->PcmShareCount = count;
  if (SoundHandle_TransferPcm(sound) != 0) return -1;  // the handle's deletion frees the PCM
  // One way to arrive here with a loop area is LoadSoundFromSoftSound, which turns kind 3 into 0
  // after the snapshot has already passed over it.
  ApplyLoopArea(&settings, handle, worker);
  return 0;
}

// ---------------------------------------------------------------------------
// Public entries
// ---------------------------------------------------------------------------

int LoadSoundFileW(const WCHAR* path, int bufferCount, int sourceHandle) {
  // The other path-based entries for a single file end up here, after turning their names into
  // wide strings. Whether the load is queued depends on the async mode at the moment of the call.
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  return LoadSoundFileUsingSettings(&settings, path, bufferCount, sourceHandle, IsAsyncLoadMode(), 0);
}
int LoadSoundFileN(const char* path, size_t length, int bufferCount, int sourceHandle) {
  // The converted name lives until the call returns. That is long enough for a queued load too,
  // because the request is given the absolute path built from it.
  GraphNameAsWide wide(path, (int64_t)length);
  return wide.Ok() ? LoadSoundFileW(wide.Get(), bufferCount, sourceHandle) : -1;
}
int LoadSoundFile(const char* path, int bufferCount, int sourceHandle) {
  GraphNameAsWide wide(path, -1);
  return wide.Ok() ? LoadSoundFileW(wide.Get(), bufferCount, sourceHandle) : -1;
}
int LoadSoundFileWithBufferCountW(const WCHAR* path, int bufferCount) { return LoadSoundFileW(path, bufferCount, -1); }
int LoadSoundFileWithBufferCountN(const char* path, size_t length, int bufferCount) {
  return LoadSoundFileN(path, length, bufferCount, -1);
}
int LoadSoundFileWithBufferCount(const char* path, int bufferCount) { return LoadSoundFile(path, bufferCount, -1); }

int LoadSoundImage(const void* image, size_t size, int bufferCount, int sourceHandle) {
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  // Asks for a new handle, so the -1 passed as the handle is a placeholder that is overwritten.
  return LoadSoundImageUsingSettings(&settings, 1, -1, image, size, bufferCount, sourceHandle, IsAsyncLoadMode(), 0);
}
int LoadSoundImageWithBufferCount(const void* image, size_t size, int bufferCount) {
  return LoadSoundImage(image, size, bufferCount, -1);
}

// A pair is one streamed sound: source 1 played once, then source 2 looped.
// The file form makes its paths absolute only for a queued request (the
// current folder may change before the job runs).
static int LoadSoundFilePairNow(const SoundLoadSettings* given, int handle, const WCHAR* path1, const WCHAR* path2,
                                int worker) {
  if (!SoundPlatform_IsOpen()) return -1;
  SoundLoadSettings settings = *given;
  // The order of these calls is the play order, and the third argument sets the looping: 0 plays
  // the first source once, -1 repeats the second. If the second cannot be added, the handle is
  // left with one source, and the callers delete it. Unlike a single load, this neither looks for
  // a side file nor calls ApplyLoopArea.
  if (AddStreamSourceFromFile(&settings, path1, 0, handle, settings.DataKind, -1, worker) != 0) return -1;
  if (AddStreamSourceFromFile(&settings, path2, -1, handle, settings.DataKind, -1, worker) != 0) return -1;
  return SetUpStreamSound(handle, worker);
}

static int LoadSoundImagePairNow(const SoundLoadSettings* given, int handle, const void* image1, uint64_t size1,
                                 const void* image2, uint64_t size2, int worker) {
  if (!SoundPlatform_IsOpen()) return -1;
  SoundLoadSettings settings = *given;
  // Same scheme as the file pair, with each source read from memory.
  if (AddStreamSourceFromMemory(&settings, image1, size1, 0, handle, settings.DataKind, -1, worker) != 0) return -1;
  if (AddStreamSourceFromMemory(&settings, image2, size2, -1, handle, settings.DataKind, -1, worker) != 0) return -1;
  return SetUpStreamSound(handle, worker);
}

static int LoadSoundFilePairJob(LoadRequest* request) {
  // Reads back what LoadSoundFilePairUsingSettings packs: settings, handle, first path, second
  // path. Swapping the two strings on one side only would swap intro and loop.
  int32_t cursor = 0;
  SoundLoadSettings settings;
  const uint8_t* area = UnpackSoundJobSettings(request, &cursor, &settings);
  int handle = UnpackLoadArgInt(area, &cursor);
  const WCHAR* path1 = UnpackLoadArgString(area, &cursor);
  const WCHAR* path2 = UnpackLoadArgString(area, &cursor);
  EndSoundLoadJob(handle, LoadSoundFilePairNow(&settings, handle, path1, path2, 1), true);
  return 0;
}

static int LoadSoundImagePairJob(LoadRequest* request) {
  // Each pointer is followed by its size, first image then second, matching the packer in
  // LoadSoundImagePairUsingSettings.
  int32_t cursor = 0;
  SoundLoadSettings settings;
  const uint8_t* area = UnpackSoundJobSettings(request, &cursor, &settings);
  int handle = UnpackLoadArgInt(area, &cursor);
  const void* image1 = UnpackLoadArgPointer(area, &cursor);
  uint64_t size1 = UnpackLoadArgSize(area, &cursor);
  const void* image2 = UnpackLoadArgPointer(area, &cursor);
  uint64_t size2 = UnpackLoadArgSize(area, &cursor);
  EndSoundLoadJob(handle, LoadSoundImagePairNow(&settings, handle, image1, size1, image2, size2, 1), true);
  return 0;
}

static int LoadSoundFilePairUsingSettings(const SoundLoadSettings* settings, const WCHAR* path1, const WCHAR* path2,
                                          int async) {
  if (!SoundPlatform_IsOpen()) return -1;
  int handle = CreateSoundHandle(settings->Is3D, 0);
  if (handle < 0) return -1;
  // Starts as a failure, so a path that cannot be made absolute skips the queueing and falls into
  // the same cleanup as a failed load.
  int result = -1;
  if (async) {
    WCHAR absolute1[kAbsolutePathBytes / 2], absolute2[kAbsolutePathBytes / 2];
    if (MakeAbsolutePathW(path1, absolute1, sizeof absolute1, nullptr) == 0 &&
        MakeAbsolutePathW(path2, absolute2, sizeof absolute2, nullptr) == 0)
      result = QueueSoundLoadJob(handle, LoadSoundFilePairJob, [&](void* area) {
        int32_t cursor = 0;
        PackLoadArgStruct(area, &cursor, settings, sizeof *settings);
        PackLoadArgInt(area, &cursor, handle);
        PackLoadArgString(area, &cursor, absolute1);
        PackLoadArgString(area, &cursor, absolute2);
        return cursor;
      });
  } else {
    result = LoadSoundFilePairNow(settings, handle, path1, path2, 0);
  }
  if (result != 0) {
    DeleteHandle(handle, async, 0);
    return -1;
  }
  return handle;
}

// The images are not copied: the caller keeps them valid until the load has
// finished.
static int LoadSoundImagePairUsingSettings(const SoundLoadSettings* settings, const void* image1, uint64_t size1,
                                           const void* image2, uint64_t size2, int async) {
  if (!SoundPlatform_IsOpen()) return -1;
  int handle = CreateSoundHandle(settings->Is3D, 0);
  if (handle < 0) return -1;
  int result = -1;
  // Both branches leave 0 or -1 in the result, so one cleanup below serves a request that could
  // not be queued and a load that failed in place.
  if (async) {
    result = QueueSoundLoadJob(handle, LoadSoundImagePairJob, [&](void* area) {
      int32_t cursor = 0;
      PackLoadArgStruct(area, &cursor, settings, sizeof *settings);
      PackLoadArgInt(area, &cursor, handle);
      PackLoadArgPointer(area, &cursor, image1);
      PackLoadArgSize(area, &cursor, size1);
      PackLoadArgPointer(area, &cursor, image2);
      PackLoadArgSize(area, &cursor, size2);
      return cursor;
    });
  } else {
    result = LoadSoundImagePairNow(settings, handle, image1, size1, image2, size2, 0);
  }
  if (result != 0) {
    DeleteHandle(handle, async, 0);
    return -1;
  }
  return handle;
}

int LoadSoundFilePairW(const WCHAR* path1, const WCHAR* path2) {
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  return LoadSoundFilePairUsingSettings(&settings, path1, path2, IsAsyncLoadMode());
}
int LoadSoundFilePairN(const char* path1, size_t length1, const char* path2, size_t length2) {
  GraphNameAsWide wide1(path1, (int64_t)length1), wide2(path2, (int64_t)length2);
  return wide1.Ok() && wide2.Ok() ? LoadSoundFilePairW(wide1.Get(), wide2.Get()) : -1;
}
int LoadSoundFilePair(const char* path1, const char* path2) {
  GraphNameAsWide wide1(path1, -1), wide2(path2, -1);
  return wide1.Ok() && wide2.Ok() ? LoadSoundFilePairW(wide1.Get(), wide2.Get()) : -1;
}
int LoadSoundImagePair(const void* image1, size_t size1, const void* image2, size_t size2) {
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  return LoadSoundImagePairUsingSettings(&settings, image1, size1, image2, size2, IsAsyncLoadMode());
}

// Wraps the samples and their format in a wave file image so that the normal image loader can be
// used, with one play buffer. It runs in place whatever the async mode, because the temporary
// image is freed before returning.
int LoadSoundPcm(const void* pcm, size_t size, const void* format, int formatBytes) {
  if (!SoundPlatform_IsOpen()) return -1;
  void* image = nullptr;
  uint64_t imageSize = 0;
  if (BuildWaveFileImage(&image, &imageSize, format, formatBytes, pcm, size) != 0) return -1;
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  int handle = CreateSoundHandle(settings.Is3D, 0);
  int result = handle < 0 ? -1 : LoadSoundImageNow(&settings, handle, image, imageSize, 1, -1, 0);
  TrackedFree(image);
  // Creating the handle may be what failed, so the handle is checked before it is deleted.
  if (result != 0) {
    if (handle >= 0) DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

// Like LoadSoundPcm, goes through a temporary wave image and ignores the async mode. The samples
// are only read, so the soft sound remains the caller's to delete.
int LoadSoundFromSoftSound(int softSound, int bufferCount) {
  if (!SoundPlatform_IsOpen()) return -1;
  SoftSoundData* soft = SoftSound_LookupPlain(softSound, 1);
  if (soft == nullptr) return -1;
  void* image = nullptr;
  uint64_t imageSize = 0;
  // Widened before multiplying so that the product is formed in 64 bits: 100000 frames of 4 bytes
  // give 400000 bytes.
  const uint64_t bytes = (uint64_t)soft->FrameCount * soft->Format.BlockAlign;
  if (BuildWaveFileImage(&image, &imageSize, &soft->Format, (int)sizeof soft->Format, soft->Samples, bytes) != 0)
    return -1;
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  if (settings.DataKind == 3) settings.DataKind = 0;  // there is no file to decode from
  int handle = CreateSoundHandle(settings.Is3D, 0);
  int result = handle < 0 ? -1 : LoadSoundImageNow(&settings, handle, image, imageSize, bufferCount, -1, 0);
  TrackedFree(image);
  if (result != 0) {
    if (handle >= 0) DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

// ---------------------------------------------------------------------------
// Creation settings
// ---------------------------------------------------------------------------

int SetSoundCreatePitchRate(float cents) {
  // Values next to zero switch the pitch step off altogether, so such sounds skip the soft-sound
  // pass.
  if (cents > -1e-7f && cents < 1e-7f) {
    SoundCreate.Load.PitchFlag = 0;
    SoundCreate.Load.PitchFactor = 1.0f;
    SoundCreate.PitchCents = 0.0f;
  } else {
    SoundCreate.Load.PitchFlag = 1;
    SoundCreate.PitchCents = cents;
    // 1200 cents make an octave: 1200 gives a factor of 2.0, -1200 gives 0.5, and 0 would give
    // 1.0. The cents are stored beside the factor so the getter returns exactly what was set.
    SoundCreate.Load.PitchFactor = powf(2.0f, cents / 1200.0f);
  }
  return 0;
}

int SetSoundCreateTimeStretchRate(float rate) {
  // Written as a negated comparison so that NaN is refused along with zero and negative rates; the
  // second test refuses infinity. A refused rate leaves the earlier setting in place.
  if (!(rate > 0.0f) || !std::isfinite(rate)) return -1;
  // A rate of 1 turns the flag off, so an unchanged tempo does not force loads through the
  // soft-sound pass.
  if (rate > 0.9999999f && rate < 1.0000001f) {
    SoundCreate.Load.StretchFlag = 0;
    SoundCreate.Load.StretchRate = 1.0f;
  } else {
    SoundCreate.Load.StretchFlag = 1;
    SoundCreate.Load.StretchRate = rate;
  }
  return 0;
}

float GetSoundCreatePitchRate() { return SoundCreate.PitchCents; }
float GetSoundCreateTimeStretchRate() { return SoundCreate.Load.StretchRate; }
int GetSoundCreateDataKind() { return SoundCreate.Load.DataKind; }
int GetSoundCreateLoopIgnored() { return SoundCreate.Load.LoopIgnored; }
int GetSoundDecoderSkipFlags() { return SoundCreate.Load.SkipFlags; }
int GetSoundCreateLoopMs(int64_t* start, int64_t* end) {
  // Either pointer may be null when only one bound is wanted.
  if (start) *start = SoundCreate.Load.LoopStartMs;
  if (end) *end = SoundCreate.Load.LoopEndMs;
  return 0;
}
int GetSoundCreateLoopSamples(int64_t* start, int64_t* end) {
  if (start) *start = SoundCreate.Load.LoopStartSamples;
  if (end) *end = SoundCreate.Load.LoopEndSamples;
  return 0;
}

// ---------------------------------------------------------------------------
// The loop-point side file
// ---------------------------------------------------------------------------

int MakeLoopFileName(const WCHAR* path, WCHAR* out, int outUnits) {
  // Swaps the extension for the suffix, or appends the suffix if there is no dot. For "bgm.ogg"
  // the last dot is at 3, so three units are kept and the result is "bgm_loop.txt", which needs 13
  // units with its terminator. If it does not fit, -1 is returned and nothing is written.
  int length = 0;
  while (path[length] != 0) length++;
  int dot = length;
  for (int i = length - 1; i >= 0; i--)
    if (path[i] == u'.') {
      dot = i;
      break;
    }
  static const char16_t suffix[] = u"_loop.txt";
  int suffixUnits = (int)(sizeof suffix / 2);  // with the terminator
  if (dot + suffixUnits > outUnits) return -1;
  memcpy(out, path, (size_t)dot * 2);
  memcpy(out + dot, suffix, sizeof suffix);
  return 0;
}

// A digit run read as a signed 32-bit number; false when it holds more.
static bool ReadLoopNumber(const char16_t* text, int* at, int length, int64_t* value) {
  // The range check after each digit keeps the 64-bit total far from overflow, however long the
  // run is. The position stops on the first non-digit, and a run without digits returns false.
  int64_t v = 0;
  bool any = false;
  while (*at < length && text[*at] >= u'0' && text[*at] <= u'9') {
    v = v * 10 + (text[*at] - u'0');
    if (v > 0x7FFFFFFF) return false;
    (*at)++;
    any = true;
  }
  *value = v;
  return any;
}

static bool Matches(const char16_t* text, int at, int length, const char16_t* word) {
  // Checks the length first, so a word cut off by the end of the text does not match and nothing
  // past it is read.
  for (int i = 0; word[i] != 0; i++)
    if (at + i >= length || text[at + i] != word[i]) return false;
  return true;
}

// Takes a start and then either an end or a length. "LOOPSTART=1000 LOOPLENGTH=500" gives 1000 to
// 1500, and "LOOPSTART=1000 LOOPEND=1500" gives the same. Words are matched in upper case only,
// anything between the word and the equals sign or the number is skipped, and the outputs are
// written only on success.
int ParseLoopText(const char16_t* text, int64_t* start, int64_t* end) {
  // Only the first 239 units are looked at, so both entries must fit within them.
  int length = 0;
  while (length < 239 && text[length] != 0) length++;
  int at = 0;
  // The first "L" must begin LOOPSTART.
  while (at < length && text[at] != u'L') at++;
  if (at >= length || !Matches(text, at, length, u"LOOPSTART")) return -1;
  at += 9;
  while (at < length && text[at] != u'=') at++;
  if (at >= length) return -1;
  while (at < length && !(text[at] >= u'0' && text[at] <= u'9')) at++;
  int64_t first;
  if (!ReadLoopNumber(text, &at, length, &first)) return -1;
  if (at >= length) return -1;  // a character must end the number
  // Steps over the character that ended the first number. If the second word followed the digits
  // directly, its "L" would be lost here, so the two entries need a separator.
  at++;
  while (at < length && text[at] != u'L') at++;
  if (at >= length) return -1;
  bool isEnd = Matches(text, at, length, u"LOOPEND");
  bool isLength = Matches(text, at, length, u"LOOPLENGTH");
  if (!isEnd && !isLength) return -1;
  at += isLength ? 10 : 7;
  while (at < length && text[at] != u'=') at++;
  if (at >= length) return -1;
  while (at < length && !(text[at] >= u'0' && text[at] <= u'9')) at++;
  int64_t second;
  if (!ReadLoopNumber(text, &at, length, &second)) return -1;
  // The sum is made in 64 bits, so two numbers near the 32-bit limit do not overflow. An empty or
  // reversed area is refused, which also rules out a length of 0.
  int64_t last = isLength ? first + second : second;
  if (first >= last) return -1;
  *start = first;
  *end = last;
  return 0;
}

// Reads the whole file, works out its encoding, converts it to UTF-16 and parses it. Returns -1 if
// it cannot be opened, read or understood, which LoadSoundFileNow takes as having no loop points.
int ReadLoopFile(const WCHAR* path, int64_t* start, int64_t* end) {
  uint64_t stream = PathStream_Open(path, 0, 1, 0);
  if (stream == 0) return -1;
  PathStream_Seek(stream, 0, 2);
  int64_t size = PathStream_Tell(stream);
  PathStream_Seek(stream, 0, 0);
  uint8_t* bytes = size >= 0 ? (uint8_t*)KV_ALLOC((uint64_t)size + 4) : nullptr;
  if (bytes == nullptr) {
    LogPrintfUtf16(u"File Load : Memory Alloc Error : %s", path);
    PathStream_Close(stream);
    return -1;
  }
  uint64_t got = size > 0 ? PathStream_Read(bytes, 1, (uint64_t)size, stream) : 0;
  PathStream_Close(stream);
  int result = -1;
  // Three bytes are needed for the longest byte order mark tested below; a shorter file could not
  // hold the words anyway.
  if (got >= 3) {
    // Text without a byte order mark is taken as Shift-JIS. The loop words and digits are plain
    // ASCII, so UTF-8 without a mark reads the same for them.
    TextEncodingId encoding = KV_ENCODING_SHIFTJIS;
    uint64_t skip = 0;
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) encoding = KV_ENCODING_UTF16LE, skip = 2;
    else if (bytes[0] == 0xFE && bytes[1] == 0xFF) encoding = KV_ENCODING_UTF16BE, skip = 2;
    else if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) encoding = KV_ENCODING_UTF8, skip = 3;
    uint64_t textBytes = got - skip;
    int unitBytes = Text_UnitBytes(encoding);
    // One source byte never gives more than one UTF-16 unit.
    uint64_t wideBytes = (textBytes + 2) * 2;
    char16_t* wide = (char16_t*)KV_ALLOC(wideBytes);
    if (wide != nullptr) {
      // Leaves an empty string if the conversion writes nothing, so the parser fails cleanly
      // instead of reading unset memory.
      wide[0] = 0;
      // The length is given in code units: 100 bytes of UTF-16 are 50 units, and a stray odd byte
      // at the end is dropped by the division.
      Text_Convert(bytes + skip, (int64_t)(textBytes / (uint64_t)unitBytes), encoding, wide, wideBytes,
                   KV_ENCODING_UTF16LE);
      result = ParseLoopText(wide, start, end);
      TrackedFree(wide);
    }
  }
  TrackedFree(bytes);
  return result;
}

// ---------------------------------------------------------------------------
// Resources of the program
// ---------------------------------------------------------------------------

int LoadSoundResourceW(const WCHAR* name, const WCHAR* type, int bufferCount) {
  // The resource is loaded as an ordinary image, straight from where it lies. With async loading
  // on, only its address is queued, so the data must stay available until the job is done.
  const void* data = nullptr;
  int size = 0;
  if (FindModuleResource(name, type, &data, &size) != 0) return -1;
  return LoadSoundImage(data, (size_t)size, bufferCount, -1);
}
int LoadSoundResource(const char* name, const char* type, int bufferCount) {
  const void* data = nullptr;
  int size = 0;
  if (FindModuleResourceA(name, type, &data, &size) != 0) return -1;
  return LoadSoundImage(data, (size_t)size, bufferCount, -1);
}
int LoadSoundResourceN(const char* name, size_t nameLength, const char* type, size_t typeLength, int bufferCount) {
  const void* data = nullptr;
  int size = 0;
  if (FindModuleResourceN(name, (int)nameLength, type, (int)typeLength, &data, &size) != 0) return -1;
  return LoadSoundImage(data, (size_t)size, bufferCount, -1);
}
