// Korvan: playback of "Sound" handles: start (taking the play buffers in
// turn), stop, the playing state, pausing everything, the playing lists'
// maintenance, deletion once finished, and playing a file by name. Leans on
// sound handles, the SoundBuffer layer, the message pump and the loader.
#include <cstring>

#include "KvGraphicsGraphLoadInternal.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoundBeep.h"
#include "KvSoundHandle.h"
#include "KvSystem.h"

// A macro rather than a function, so that __FILE__ and __LINE__ name the place that takes the
// lock.
#define SOUND_LOCK(lock) EnterLock(&(lock), __FILE__, __LINE__)

static SoundHandleData* PlayableSound(int handle) {
  if (!SoundPlatform_IsOpen()) return nullptr;
  return SoundHandle_Lookup(handle, 0);
}

// Buffers in software (SelfMixing or capture) let a finishing sound simply stop looping.
static bool BlockMode() { return SoundSystem.SelfMixing || SoundSystem.CaptureMode; }

// Paused buffers answer from the state saved by PauseAllSounds, so a sound that was playing when
// paused still counts as playing, though its buffer is halted.
int SoundHandle_AnyBufferPlays(SoundHandleData* sound) {
  for (int i = 0; i < sound->PlayBufferCount; i++) {
    if (sound->PauseMarks[i]) {
      if (sound->SavedPlayStates[i]) return 1;
      continue;
    }
    // An invalid buffer counts as playing too, so the list upkeep does not drop or delete its
    // sound.
    if (!sound->Buffers[i].Valid) return 1;
    if (SoundBuffer_IsActive(&sound->Buffers[i]) != 0) return 1;  // -1 counts as playing
  }
  return 0;
}

// Takes the play buffers in turn: with three of them, index 2 is followed by 0. Returns 0 when the
// buffer is ready to start, 1 when it still plays and fromTop is 0, and -1 on failure.
int PrepareNextPlayBuffer(SoundHandleData* sound, int fromTop) {
  int position = 0, writeCursor = 0;
  // Read before the index moves on, because a resumed sound continues in the next buffer from
  // where the last one stood.
  SoundBuffer_ReadCursor(&sound->Buffers[sound->CurrentBuffer], &position, &writeCursor);
  sound->CurrentBuffer++;
  if (sound->CurrentBuffer >= sound->PlayBufferCount) sound->CurrentBuffer = 0;
  SoundBuffer* buffer = &sound->Buffers[sound->CurrentBuffer];
  if (!buffer->Valid) return -1;
  int active = SoundBuffer_IsActive(buffer);
  if (active < 0) return -1;
  if (active == 1) {
    if (!fromTop) return 1;
    // All buffers may be busy when a sound is started quickly in a row; the one whose turn it is
    // gets cut off and reused.
    SoundBuffer_Halt(buffer, 1);
  }
  SoundBuffer_MoveCursor(buffer, fromTop ? 0 : position);

  SoundHandle_ApplyStartSettings(sound, buffer);
  return 0;
}

// Brings the handle's settings into the buffer about to start. A "Next" value replaces the lasting
// one for a single start: its flag is cleared as it is used, so the following start falls back to
// the handle's own value.
void SoundHandle_ApplyStartSettings(SoundHandleData* sound, SoundBuffer* buffer) {
  for (int c = 0; c < 8; c++) {
    int gain = sound->ChannelGains[c];
    if (sound->NextGainFlags[c]) {
      gain = sound->NextGains[c];
      sound->NextGainFlags[c] = 0;
    }
    buffer->ChannelVolume[c] = gain;
  }
  SoundBuffer_ApplyGains(buffer);

  int pan = sound->Pan;
  if (sound->NextPanFlag) {
    pan = sound->NextPan;
    sound->NextPanFlag = 0;
  }
  if (pan < -10000) pan = -10000;
  if (pan > 10000) pan = 10000;
  SoundBuffer_SetBalance(buffer, pan);

  int frequency = sound->Frequency;
  if (sound->NextFrequencyFlag) {
    frequency = sound->NextFrequency;
    sound->NextFrequencyFlag = 0;
  }
  // The pitch factor works on top of whichever rate was chosen: 44100 with factor 1.5 gives 66150,
  // and fractions are cut off.
  if (sound->PitchFlag) frequency = (int)((float)frequency * sound->PitchFactor);
  SoundBuffer_SetRate(buffer, frequency);

  if (sound->Is3D) {
    Vector3F position3D = sound->Position3D, velocity = sound->Velocity3D;
    float radius = sound->Radius3D;
    if (sound->NextPositionFlag) position3D = sound->NextPosition, sound->NextPositionFlag = 0;
    if (sound->NextRadiusFlag) radius = sound->NextRadius, sound->NextRadiusFlag = 0;
    if (sound->NextVelocityFlag) velocity = sound->NextVelocity, sound->NextVelocityFlag = 0;
    SoundBuffer_Set3DPlace(buffer, &position3D);
    SoundBuffer_Set3DReach(buffer, radius);
    SoundBuffer_Set3DSpeed(buffer, &velocity);
    // Comes last, so that the 3D result is worked out once from the new place, reach and speed
    // together.
    SoundBuffer_Apply3D(buffer, 0);
  }
}

// The flags keep a handle that is started again while listed from being inserted twice, which
// would break the list's links. The two locks are taken one after the other, not nested.
void SoundHandle_EnterPlayingLists(SoundHandleData* sound) {
  if (sound->Is3D) {
    SOUND_LOCK(SoundSystem.Playing3DLock);
    if (!sound->InPlaying3DList) {
      sound->InPlaying3DList = 1;
      InsertHandleNode(&SoundSystem.Playing3DHead, &sound->Playing3DNode, sound->Header.Handle, sound);
    }
    LeaveLock(&SoundSystem.Playing3DLock);
  }
  SOUND_LOCK(SoundSystem.PlayingLock);
  if (!sound->InPlayingList) {
    sound->InPlayingList = 1;
    InsertHandleNode(&SoundSystem.PlayingHead, &sound->PlayingNode, sound->Header.Handle, sound);
  }
  LeaveLock(&SoundSystem.PlayingLock);
}

// Play type 0: pump messages until the sound stops or the program ends.
void SoundHandle_WaitForEnd(int handle) {
  if (RunMessagePump() != 0) return;
  // Comparing with 1 also ends the wait on -1, for instance when the handle is deleted by code
  // that runs from the message pump.
  while (IsSoundPlaying(handle) == 1) {
    SleepMs(1);
    if (RunMessagePump() != 0) return;
  }
}

int StartSound(int handle, int playType, int fromTop) {
  if (!SoundPlatform_IsOpen()) return -1;
  if (MustWaitWhileInactive()) WaitWhileInactive();
  // Looked up after the wait above, so that no record pointer is held while messages are being
  // handled.
  SoundHandleData* sound = PlayableSound(handle);
  if (sound == nullptr) return -1;
  if (sound->StreamFlag) return StartStreamSound(handle, playType, fromTop);
  int prepared = PrepareNextPlayBuffer(sound, fromTop);
  // Resuming a sound that already plays counts as success and leaves it alone.
  if (prepared == 1) return 0;
  if (prepared != 0) return -1;
  if (SoundBuffer_Start(&sound->Buffers[sound->CurrentBuffer], playType == KV_PLAYTYPE_LOOP) != 0) return -1;
  SoundHandle_EnterPlayingLists(sound);
  if (playType == KV_PLAYTYPE_NORMAL) SoundHandle_WaitForEnd(handle);
  return 0;
}

// Works in two passes: first every sound is prepared, then the prepared ones are started in a
// tight loop, so that slow preparation does not spread the starts apart.
int StartSoundBatch(const int* handles, int count, int playType, int fromTop) {
  if (!SoundSystem.Initialised || !SoundPlatform_IsOpen() || count < 0) return -1;
  HandleManager* manager = &HandleManagers[KV_HANDLEKIND_SOUND];
  SOUND_LOCK(manager->Lock);
  SoundHandleData* stackSounds[256];
  SoundBuffer* stackBuffers[256];
  SoundHandleData** sounds = stackSounds;
  SoundBuffer** buffers = stackBuffers;
  void* block = nullptr;
  if (count > 256) {
    // One block holds both pointer arrays at 8 bytes a pointer: 300 handles take 4800 bytes, with
    // the buffer pointers starting at byte 2400.
    block = KV_ALLOC((uint64_t)count * 16);
    if (block == nullptr) {
      LogPrintfUtf16(u"%d 個のサウンドデータのポインタを格納するメモリ領域の確保に失敗しました", count);
      LeaveLock(&manager->Lock);
      return -1;
    }
    sounds = (SoundHandleData**)block;
    buffers = (SoundBuffer**)((uint8_t*)block + (uint64_t)count * 8);
  }
  int taken = 0;
  for (int i = 0; i < count; i++) {
    SoundHandleData* sound = SoundHandle_Lookup(handles[i], 0);
    // Handles that cannot be found are left out; they do not fail the batch.
    if (sound == nullptr) continue;
    SoundBuffer* buffer = nullptr;
    if (sound->StreamFlag) {
      if (PrepareStreamStart(handles[i], sound, playType, fromTop, &buffer) != 0 || buffer == nullptr) continue;
    } else {
      PrepareNextPlayBuffer(sound, fromTop);
      buffer = &sound->Buffers[sound->CurrentBuffer];
    }
    sounds[taken] = sound;
    buffers[taken] = buffer;
    taken++;
  }
  for (int i = 0; i < taken; i++) {
    // A stream's buffer is a ring that must keep looping whatever the play type; its end is found
    // by RefillStream.
    if (SoundBuffer_Start(buffers[i], playType == KV_PLAYTYPE_LOOP || sounds[i]->StreamFlag) == 0)
      SoundHandle_EnterPlayingLists(sounds[i]);  // so that pausing and the list upkeep reach them
  }
  LeaveLock(&manager->Lock);

  // The wait begins after the handle lock is released, so other threads can use sounds during it.
  // It lasts until none of the started sounds plays.
  if (playType == KV_PLAYTYPE_NORMAL && taken > 0) {
    for (;;) {
      if (RunMessagePump() != 0) break;
      bool playing = false;
      for (int i = 0; i < taken && !playing; i++) playing = IsSoundPlaying(sounds[i]->Header.Handle) == 1;
      if (!playing) break;
      SleepMs(1);
    }
  }
  TrackedFree(block);
  return 0;
}

int HaltSound(int handle, int finish) {
  SoundHandleData* sound = PlayableSound(handle);
  if (sound == nullptr) return -1;
  if (sound->StreamFlag) return HaltStreamSound(handle, finish);
  for (int i = 0; i < sound->PlayBufferCount; i++) {
    SoundBuffer* buffer = &sound->Buffers[i];
    if (!finish) {
      // Without clearing these, a later PauseAllSounds(0) would start a sound that was stopped
      // during the pause.
      sound->PauseMarks[i] = 0;
      sound->SavedPlayStates[i] = 0;
    }
    if (!buffer->Valid) return -1;
    int active = SoundBuffer_IsActive(buffer);
    if (active < 0) return -1;
    if (active != 1) continue;
    if (!finish) {
      SoundBuffer_Halt(buffer, 1);
    } else if (BlockMode() || SoundSystem.XAudio2Ready) {
      // Clearing Loop is enough here: the current pass plays out and is not repeated.
      buffer->Loop = 0;
    } else {
      // The DirectSound loop setting is given at start, so the buffer is halted and started again
      // with loop 0. The cursor is not moved in between.
      SoundBuffer_Halt(buffer, 1);
      SoundBuffer_Start(buffer, 0);
    }
  }
  return 0;
}

int IsSoundPlaying(int handle) {
  SoundHandleData* sound = PlayableSound(handle);
  if (sound == nullptr) return -1;
  if (sound->StreamFlag) return IsStreamPlaying(handle);
  return SoundHandle_AnyBufferPlays(sound);
}

int PauseAllSounds(int pause) {
  if (!SoundSystem.Initialised || !SoundPlatform_IsOpen()) return -1;
  HandleManager* manager = &HandleManagers[KV_HANDLEKIND_SOUND];
  SOUND_LOCK(manager->Lock);
  // The list ends in a tail node that carries no sound, which is why the walk stops at the node
  // whose Next is null.
  for (HandleListNode* node = SoundSystem.PlayingHead.Next; node != nullptr && node->Next != nullptr;
       node = node->Next) {
    SoundHandleData* sound = (SoundHandleData*)node->Data;
    for (int i = 0; i < 10; i++) {
      SoundBuffer* buffer = &sound->Buffers[i];
      if (!buffer->Valid || SoundBuffer_HasOutput(buffer) == 0) continue;
      if (pause) {
        // A second pause must not save again: the buffer is halted by now, so its state would be
        // stored as 0 and it would not resume.
        if (sound->PauseMarks[i]) continue;
        int active = SoundBuffer_IsActive(buffer);
        if (active < 0) continue;
        sound->PauseMarks[i] = 1;
        sound->SavedPlayStates[i] = active == 1 ? 1 : 0;
        if (active == 1) SoundBuffer_Halt(buffer, 1);
      } else {
        // Buffers that were silent when paused merely lose their mark; those that were playing
        // start again with their own loop setting.
        if (sound->PauseMarks[i] && sound->SavedPlayStates[i]) SoundBuffer_Start(buffer, buffer->Loop);
        sound->PauseMarks[i] = 0;
      }
    }
  }
  Beep_Pause(pause);
  LeaveLock(&manager->Lock);
  return 0;
}

int SetSoundFinishDelete(int flag, int handle) {
  SoundHandleData* sound = PlayableSound(handle);
  if (sound == nullptr) return -1;
  int mark = flag != 0;
  // An unchanged flag returns early, as a second insert or unlink of the same node would damage
  // the list.
  if (mark == sound->DeleteWhenFinished) return 0;
  sound->DeleteWhenFinished = mark;
  if (mark) {
    InsertHandleNode(&SoundSystem.FinishDeleteHead, &sound->FinishDeleteNode, handle, sound);
  } else {
    UnlinkHandleNode(&sound->FinishDeleteNode);
  }
  return 0;
}

// Whether a listed handle still sounds; handles that are gone count as playing
// (they leave the list when they are deleted).
static bool ListedHandlePlays(int handle, SoundHandleData* sound, int noWait) {
  // The lookup comes first because sound may be dereferenced only while its handle exists.
  if (SoundHandle_Lookup(handle, noWait) == nullptr) return true;
  if (sound->StreamFlag) return IsStreamPlaying(handle) != 0;
  return SoundHandle_AnyBufferPlays(sound) != 0;
}

int PruneStoppedSounds() {
  if (!SoundPlatform_IsOpen()) return -1;
  SOUND_LOCK(SoundSystem.PlayingLock);
  HandleListNode* node = SoundSystem.PlayingHead.Next;
  while (node != nullptr && node->Next != nullptr) {
    SoundHandleData* sound = (SoundHandleData*)node->Data;
    // Started handles are loaded; this may run on the SoundProcessThread, which must not wait.
    if (!ListedHandlePlays(node->Handle, sound, 1)) {
      // Cleared together with the unlink, so that SoundHandle_EnterPlayingLists can insert the
      // sound at its next start.
      sound->InPlayingList = 0;
      UnlinkHandleNode(node);
      // The unlinked node's Next is not followed; the walk begins again from the head.
      node = SoundSystem.PlayingHead.Next;
      continue;
    }
    node = node->Next;
  }
  LeaveLock(&SoundSystem.PlayingLock);
  return 0;
}

// Deletes listed sounds that no longer play. A listed sound that has not been started yet does not
// play either, so the delete flag belongs on a sound that is already running.
int ReapFinishedSounds() {
  if (!SoundPlatform_IsOpen()) return -1;
  HandleListNode* node = SoundSystem.FinishDeleteHead.Next;
  while (node != nullptr && node->Next != nullptr) {
    int handle = node->Handle;
    if (SoundHandle_Lookup(handle, 0) != nullptr && !ListedHandlePlays(handle, (SoundHandleData*)node->Data, 0)) {
      DeleteHandle(handle, 0, 0);
      // The deletion takes the record and its list node away, so the walk must restart from the
      // head.
      node = SoundSystem.FinishDeleteHead.Next;
      continue;
    }
    node = node->Next;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// The one-shot sound
// ---------------------------------------------------------------------------

int PlaySoundFileW(const WCHAR* path, int playType) {
  // A single slot holds the one-shot sound: the previous one is deleted, even while it plays,
  // before the new file is loaded. The slot stays -1 until loading has succeeded, so after a
  // failure the other one-shot calls find no sound.
  if (!SoundPlatform_IsOpen()) return -1;
  if (SoundSystem.OneShotSound != -1) DeleteHandle(SoundSystem.OneShotSound, 0, 0);
  SoundSystem.OneShotSound = -1;
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  int handle = CreateSoundHandle(settings.Is3D, 0);
  if (handle < 0) return -1;
  WCHAR absolute[1024];
  if (MakeAbsolutePathW(path, absolute, sizeof absolute, nullptr) != 0 ||
      LoadSoundFileNow(&settings, handle, absolute, 1, -1, 0) != 0) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  SoundSystem.OneShotSound = handle;
  return StartSound(handle, playType, 1);
}
int PlaySoundFileN(const char* path, size_t length, int playType) {
  GraphNameAsWide wide(path, (int64_t)length);
  return wide.Ok() ? PlaySoundFileW(wide.Get(), playType) : -1;
}
int PlaySoundFile(const char* path, int playType) {
  GraphNameAsWide wide(path, -1);
  return wide.Ok() ? PlaySoundFileW(wide.Get(), playType) : -1;
}

// Having no one-shot sound is not an error; the call then does nothing and returns 0.
int SetOneShotSoundVolume(int volume) {
  if (SoundSystem.OneShotSound == -1) return 0;
  return AssignSoundVolume(volume, SoundSystem.OneShotSound);
}

int HaltOneShotSound() {
  if (SoundSystem.OneShotSound == -1) return 0;
  return HaltSound(SoundSystem.OneShotSound, 0);
}

int IsOneShotSoundPlaying() {
  if (!SoundPlatform_IsOpen()) return -1;
  if (SoundSystem.OneShotSound == -1) return 0;
  return IsSoundPlaying(SoundSystem.OneShotSound);
}
