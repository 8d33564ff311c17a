// Korvan: loop areas of "Sound" handles and the conversion of a handle that
// holds decoded PCM into a streamed handle of the same value. The loop area
// lives in the first stream source; setting it on a held sound streams the
// sound first. Leans on the stream area, sound handles and the WAV builder.
#include <cstring>

#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoftSound.h"
#include "KvSoundHandle.h"
#include "KvSoundLevel.h"
#include "KvSoundPlay.h"

namespace {

// Holds the sound kind's handle lock for as long as the object lives, so every early return in the
// setters below releases it.
struct SoundKindHold {
  SoundKindHold() { EnterLock(&HandleManagers[KV_HANDLEKIND_SOUND].Lock, __FILE__, __LINE__); }
  ~SoundKindHold() { LeaveLock(&HandleManagers[KV_HANDLEKIND_SOUND].Lock); }
};

// Length in frames, the unit loop points are checked in. A held sound derives it from bytes:
// 176400 bytes with a BlockAlign of 4 are 44100 frames. With a BlockAlign of 0 the result is -1,
// which makes the setters' range check refuse every value, even -1.
int64_t TotalFrames(const SoundHandleData* sound) {
  if (sound->StreamFlag) return sound->StreamTotalSamples;
  return sound->Format.BlockAlign != 0 ? sound->PcmSize / sound->Format.BlockAlign : -1;
}

// The handle streamed (a held sound is converted unless worker), or null.
SoundHandleData* StreamedForLoop(int handle, int worker) {
  SoundHandleData* sound = SoundHandle_Lookup(handle, worker);
  if (sound == nullptr || sound->StreamFlag) return sound;
  if (worker || ConvertSoundToStream(handle) != 0) return nullptr;
  // The conversion deletes the handle and creates it again under the same value, so the record is
  // looked up afresh; the earlier pointer must not be used any more.
  return SoundHandle_Lookup(handle, worker);
}

// Data already decoded past a changed loop is decoded again: the stream
// moves to where it plays now.
int Redecode(int handle, int worker) {
  SoundHandleData* sound = SoundHandle_Lookup(handle, worker);
  if (sound == nullptr) return -1;
  // The position is tracked before StreamPlayedBytes is read, and that count is then the target of
  // the move.
  TrackStreamPlayPosition(handle, -1, worker);
  return MoveStreamPositionBytes(sound->StreamPlayedBytes, handle, worker);
}

// The milliseconds form's frames; -1 passes through.
int64_t MsToFrames(int64_t ms, int handle, int worker, bool* ok) {
  // The -1 result is ambiguous: it is both the "no point" value and the failure value. Callers
  // must test ok, which is false for an unknown handle or for milliseconds below -1.
  SoundHandleData* sound = SoundHandle_Lookup(handle, worker);
  *ok = sound != nullptr && ms >= -1;
  if (!*ok || ms == -1) return -1;
  return static_cast<int64_t>(MillisecondsToFrames(sound->Format.SamplesPerSec, static_cast<uint64_t>(ms)));
}

}  // namespace

int SetSoundLoopStartWorker(int64_t frames, int handle, int worker) {
  if (!SoundSystem.Initialised || !SoundPlatform_IsOpen()) return -1;
  SoundKindHold hold;
  SoundHandleData* sound = SoundHandle_Lookup(handle, worker);
  // The range is checked before any conversion, so a bad value fails and leaves a held sound as it
  // was.
  if (sound == nullptr || frames < -1 || frames >= TotalFrames(sound)) return -1;
  // Clearing returns before the streaming step, so a held sound stays held.
  if (frames == -1) {
    sound->Sources[0].LoopStart = 0;
    sound->Sources[0].LoopCount = 0;
    return 0;
  }
  // From here on only the record returned by this call is valid, since a conversion replaces the
  // one looked up above.
  sound = StreamedForLoop(handle, worker);
  if (sound == nullptr) return -1;
  if (sound->SourceCount > 1) {
    LogWriteUtf16(u"二つ以上の音声ファイルから作成されたサウンドハンドルにループポイントを指定する事は出来ません\n");
    return -1;
  }
  StreamSource* source = &sound->Sources[0];
  source->LoopStart = frames;
  SoundConvert_SetStartSample(&source->Conversion, frames);
  // Turns looping on; the clearing branch above writes 0 to turn it off.
  source->LoopCount = -1;
  // A stream whose end was already written must loop instead.
  if (sound->StreamEndReached) return Redecode(handle, worker);
  return 0;
}

int SetSoundLoopEndWorker(int64_t frames, int handle, int worker) {
  if (!SoundSystem.Initialised || !SoundPlatform_IsOpen()) return -1;
  SoundKindHold hold;
  SoundHandleData* sound = SoundHandle_Lookup(handle, worker);
  if (sound == nullptr || frames < -1 || frames >= TotalFrames(sound)) return -1;
  // Unlike the start setter, this streams a held sound even when the end is only being cleared.
  sound = StreamedForLoop(handle, worker);
  if (sound == nullptr) return -1;
  // Tested before the source count, so clearing the end also succeeds on a sound made from several
  // files.
  if (frames == -1) {
    sound->Sources[0].LoopEnd = -1;
    return 0;
  }
  if (sound->SourceCount > 1) {
    LogWriteUtf16(u"二つ以上の音声ファイルから作成されたサウンドハンドルにループ開始位置を指定する事は出来ません\n");
    return -1;
  }
  sound->Sources[0].LoopEnd = frames;
  // The source position is in bytes, so the frame number is scaled: an end at frame 44100 with a
  // BlockAlign of 4 is byte 176400. A source read to byte 200000 has already passed it, and the
  // stream must be decoded again to turn back at the new end.
  if (sound->StreamSourcePosition >= frames * sound->Format.BlockAlign || sound->StreamEndReached)
    return Redecode(handle, worker);
  return 0;
}

int SetSoundLoopAreaWorker(int64_t start, int64_t end, int handle, int worker) {
  // An end of -1 can never pass this test, while a start of -1 with an end of 0 or more does and
  // clears the start.
  if (!(start < end)) return -1;
  if (SetSoundLoopStartWorker(start, handle, worker) != 0) return -1;
  // When this call fails, the start set just before stays in force.
  return SetSoundLoopEndWorker(end, handle, worker);
}

int SetSoundLoopAreaMsWorker(int64_t start, int64_t end, int handle, int worker) {
  if (!(start < end)) return -1;
  bool ok1 = false, ok2 = false;
  // Both values are converted before either is set, so a bad handle or time changes nothing.
  const int64_t first = MsToFrames(start, handle, worker, &ok1);
  const int64_t last = MsToFrames(end, handle, worker, &ok2);
  if (!ok1 || !ok2) return -1;
  if (SetSoundLoopStartWorker(first, handle, worker) != 0) return -1;
  return SetSoundLoopEndWorker(last, handle, worker);
}

int ApplyLoadedLoopAreaWorker(int64_t start, int64_t end, bool inMs, int handle, int worker) {
  if (!(start < end)) return -1;
  if (inMs) {
    bool ok1 = false, ok2 = false;
    start = MsToFrames(start, handle, worker, &ok1);
    end = MsToFrames(end, handle, worker, &ok2);
    if (!ok1 || !ok2) return -1;
  }
  {
    // The block limits the hold to the length check; the setters below take the lock themselves.
    SoundKindHold hold;
    SoundHandleData* sound = SoundHandle_Lookup(handle, worker);
    if (sound == nullptr) return -1;
    // Tags such as LOOPSTART alone name the data's length as the end, which
    // no loop end may reach: that loop runs to the end of the data.
    if (end >= TotalFrames(sound)) end = -1;
  }
  // The two setters are called directly because the area form would refuse an end that has just
  // become -1.
  if (SetSoundLoopStartWorker(start, handle, worker) != 0) return -1;
  return SetSoundLoopEndWorker(end, handle, worker);
}

// The public forms pass worker 0, which permits converting a held sound to a stream.
int SetSoundLoopStart(int64_t frames, int handle) { return SetSoundLoopStartWorker(frames, handle, 0); }
int SetSoundLoopEnd(int64_t frames, int handle) { return SetSoundLoopEndWorker(frames, handle, 0); }
int SetSoundLoopArea(int64_t start, int64_t end, int handle) { return SetSoundLoopAreaWorker(start, end, handle, 0); }
int SetSoundLoopAreaMs(int64_t start, int64_t end, int handle) {
  return SetSoundLoopAreaMsWorker(start, end, handle, 0);
}
int SetSoundLoopStartMs(int64_t milliseconds, int handle) {
  bool ok = false;
  // At 44100 samples per second, 500 milliseconds become frame 22050.
  const int64_t frames = MsToFrames(milliseconds, handle, 0, &ok);
  return ok ? SetSoundLoopStartWorker(frames, handle, 0) : -1;
}
int SetSoundLoopEndMs(int64_t milliseconds, int handle) {
  bool ok = false;
  const int64_t frames = MsToFrames(milliseconds, handle, 0, &ok);
  return ok ? SetSoundLoopEndWorker(frames, handle, 0) : -1;
}

// Reads the stored points without converting a held sound. Either output may be null when the
// caller doesn't need it.
int QuerySoundLoopArea(int64_t* start, int64_t* end, int handle) {
  if (!SoundPlatform_IsOpen()) return -1;
  SoundHandleData* sound = SoundHandle_Lookup(handle, 0);
  if (sound == nullptr) return -1;
  if (start != nullptr) *start = sound->Sources[0].LoopStart;
  if (end != nullptr) *end = sound->Sources[0].LoopEnd;
  return 0;
}

int QuerySoundLoopAreaMs(int64_t* start, int64_t* end, int handle) {
  int64_t first = 0, last = 0;
  if (QuerySoundLoopArea(&first, &last, handle) != 0) return -1;
  SoundHandleData* sound = SoundHandle_Lookup(handle, 0);
  const uint64_t rate = sound->Format.SamplesPerSec;
  // Negative values such as -1 are passed on unscaled, since they mark a missing point and are not
  // times.
  if (start != nullptr) *start = first < 0 ? first : static_cast<int64_t>(FramesToMilliseconds(rate, first));
  if (end != nullptr) *end = last < 0 ? last : static_cast<int64_t>(FramesToMilliseconds(rate, last));
  return 0;
}

int ConvertSoundToStream(int handle) {
  if (!SoundPlatform_IsOpen()) return -1;
  SoundHandleData* sound = SoundHandle_Lookup(handle, 0);
  if (sound == nullptr) return -1;
  if (sound->StreamFlag) return 0;
  void* image = nullptr;
  uint64_t imageSize = 0;
  // The WAV image is built from the PCM block while the old handle still exists; a failure here
  // leaves the sound untouched.
  if (BuildWaveFileImage(&image, &imageSize, &sound->Format, static_cast<int>(sizeof sound->Format), sound->PcmBlock,
                         static_cast<uint64_t>(sound->PcmSize)) != 0)
    return -1;
  // The playing state must be read before the handle is deleted; it is put back on the new stream
  // at the end.
  const int volume = QuerySoundChannelVolume(0, handle);
  const int64_t position = QuerySoundPositionBytes(handle);
  const int frequency = QuerySoundFrequency(handle);
  const int pan = QuerySoundPan(handle);
  const int is3D = sound->Is3D;
  HaltSound(handle, 0);
  DeleteHandle(handle, 0, 0);

  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  // The snapshot holds the current load settings, so the old sound's own 3D flag replaces the one
  // in it.
  settings.Is3D = is3D;
  MemoryStreamData* memory = MemoryStream_Open(image, static_cast<int64_t>(imageSize));
  StreamInterface stream{*GetMemoryStreamOps(), reinterpret_cast<uint64_t>(memory)};
  int closeFlag = 0;
  // The caller keeps using its handle value, so getting any other value counts as failure.
  const bool made = memory != nullptr && CreateSoundHandle(is3D, 0, handle) == handle;
  const bool added = made && AddStreamSource(&settings, &stream, 0, handle, 0, &closeFlag, -1, 0) == 0;
  // The memory stream is closed before the image it was opened on is freed.
  if (memory != nullptr) MemoryStream_Close(reinterpret_cast<uint64_t>(memory));
  TrackedFree(image);
  // The old sound is already deleted at this point, so a failure cannot bring it back.
  if (!added) {
    LogWriteUtf16(u"ストリームサウンドハンドルの作成に失敗しました\n");
    return -1;
  }
  AssignSoundVolume(volume, handle);
  MoveSoundPositionBytes(position, handle);
  AssignSoundFrequency(frequency, handle);
  AssignSoundPan(pan, handle);
  return 0;
}
