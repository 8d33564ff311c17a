// Korvan: music handles and the one-shot music player. In MIDI mode 0 a
// Music handle plays through the MCI "sequencer" from a temporary copy of
// its MIDI file; the window procedure's MCI notification at the end closes
// the device or, for a looping play, starts it again from the top. Data the
// sequencer refuses plays as a Sound handle instead. In modes 1 and 2 each
// Music handle holds a DirectMusic segment of its data; the performance
// plays it, and the per-frame step follows its playing state. Leans on the
// handle manager, the path streams, the temporary files, the sound loader
// and the message pump.
#include "KvMusic.h"

#include <dmusici.h>
#include <mmsystem.h>

#include <cstring>

#include "KvASyncLoad.h"
#include "KvGraphicsGraphLoadInternal.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoundHandle.h"
#include "KvSoundPlatform.h"
#include "KvSystem.h"
#include "Windows/KvWinAPI.h"
#include "Windows/KvWindow.h"
#include "Windows/KvWindowResource.h"

namespace {

// Counted in WCHAR units, not bytes; the call that fills the buffer passes sizeof instead.
constexpr int kTempPathUnits = 1536;

// One record for the whole player. Current follows the handle PlayMusicHandle started, OneShot the
// handle the one-shot player owns. The two overlap when a one-shot piece plays, but a handle
// played directly is Current without being OneShot.
struct MusicState {
  int OneShot;         // 0 none
  // Tells which family of calls OneShot belongs to: the Sound handle functions when set, the Music
  // handle functions when clear.
  int OneShotIsSound;
  int Current;         // the last handle PlayMusicHandle started
  int Playing;         // the sequencer plays
  // Set for playType 3. In mode 0 MidiNotify reads it to choose between restarting and closing, so
  // it has to be cleared before a stop.
  int Loop;
  MCIDEVICEID Device;  // 0 none
  // An empty string means that there is no file to delete.
  WCHAR TempPath[kTempPathUnits];
  // Set once the sequencer plays from the file; MusicPlatform_Stop deletes the file only then.
  int TempInUse;
};
MusicState g_music;

bool Mode0() { return SoundSystem.MidiMode == 0; }

// Turns a handle into its record, or null when the handle is of another kind, gone or queued for
// deletion. A load job passes worker = 1 to skip the wait, because it would otherwise wait for its
// own load to finish. After a wait the record is looked up afresh, since the handle may have been
// deleted meanwhile.
MusicHandleData* Music_Lookup(int handle, int worker) {
  if (handle <= 0 || ((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) != KV_HANDLEKIND_MUSIC) return nullptr;
  HandleHeader* record = LookupHandle(handle);
  if (record == nullptr) return nullptr;
  if (!worker && record->LoadCount > 0) {
    if (WaitUntilLoaded(handle) != 0) return nullptr;
    record = LookupHandle(handle);
    if (record == nullptr) return nullptr;
  }
  if (record->DeleteQueued) return nullptr;
  return reinterpret_cast<MusicHandleData*>(record);
}

// The entry point is reached through a pointer. When it is absent the result is a nonzero error,
// so callers take their ordinary failure path.
MCIERROR Mci(MCIDEVICEID device, UINT message, DWORD_PTR flags, void* parameters) {
  if (WinApi.mciSendCommandW == nullptr) return MCIERR_UNRECOGNIZED_COMMAND;
  return WinApi.mciSendCommandW(device, message, flags, reinterpret_cast<DWORD_PTR>(parameters));
}

// Harmless when no device is open. Playing and Loop are left as they are; MidiNotify clears
// Playing itself after calling this.
void CloseDevice() {
  if (g_music.Device != 0) Mci(g_music.Device, MCI_CLOSE, 0, nullptr);
  g_music.Device = 0;
}

// ---- modes 1 and 2: DirectMusic

IDirectMusicSegment8* Music_SegmentOf(MusicHandleData* record) { return static_cast<IDirectMusicSegment8*>(record->Segment); }

// A segment of the record's data, downloaded to the performance.
int MusicPlatform_LoadDirectMusic(MusicHandleData* record) {
  IDirectMusicLoader8* loader = SoundPlatform_MusicLoader();
  IDirectMusicPerformance8* performance = SoundPlatform_MusicPerformance();
  if (loader == nullptr || performance == nullptr) return -1;
  DMUS_OBJECTDESC desc{};
  desc.dwSize = sizeof desc;
  // DMUS_OBJ_MEMORY makes the loader read straight from the record's own copy, so Data has to
  // outlive the segment. MusicHandle_Terminate keeps that order by releasing the segment before it
  // frees the bytes.
  desc.dwValidData = DMUS_OBJ_MEMORY | DMUS_OBJ_CLASS;
  desc.guidClass = CLSID_DirectMusicSegment;
  desc.pbMemData = static_cast<BYTE*>(record->Data);
  desc.llMemLength = record->DataSize;
  // The loader caches objects by class; clearing the segments keeps this request from being
  // answered with one loaded earlier.
  loader->ClearCache(CLSID_DirectMusicSegment);
  IDirectMusicSegment8* segment = nullptr;
  if (FAILED(loader->GetObject(&desc, IID_IDirectMusicSegment8, reinterpret_cast<void**>(&segment))) ||
      segment == nullptr) {
    LogWriteUtf16(u"ミュージックデータから DirectMusicSegment8 を取得する処理が失敗しました\n");
    return -1;
  }
  record->Segment = segment;
  // Marks the segment as a standard MIDI file. This has to come before the download, because it
  // affects which instruments are downloaded.
  segment->SetParam(GUID_StandardMIDIFile, 0xFFFFFFFFu, 0, 0, nullptr);
  segment->Download(performance);
  return 0;
}

// Milliseconds of the performance's clock; -1 when it cannot be read.
int64_t Music_PerformanceMs() {
  IDirectMusicPerformance8* performance = SoundPlatform_MusicPerformance();
  REFERENCE_TIME now = 0;
  if (performance == nullptr || FAILED(performance->GetTime(&now, nullptr))) return -1;
  // REFERENCE_TIME counts 100 ns units, so 25,000,000 becomes 2500 ms.
  return now / 10000;
}

// Starts the segment and notes the clock for QueryMusicHandlePosition. The Playing flag is not set
// here; PlayMusicHandle does that after a success.
int MusicPlatform_PlayDirectMusic(MusicHandleData* record, int playType) {
  IDirectMusicPerformance8* performance = SoundPlatform_MusicPerformance();
  IDirectMusicSegment8* segment = Music_SegmentOf(record);
  if (performance == nullptr || segment == nullptr) return -1;
  // The value counts extra passes: 0 plays the segment once, and playType 3 repeats it until it is
  // stopped.
  segment->SetRepeats(playType == 3 ? DMUS_SEG_REPEAT_INFINITE : 0);
  if (FAILED(performance->PlaySegmentEx(segment, nullptr, nullptr, DMUS_SEGF_REFTIME, 0, nullptr, nullptr, nullptr)))
    return -1;
  const int64_t now = Music_PerformanceMs();
  record->StartTime = static_cast<int32_t>(now < 0 ? 0 : now);
  // Forgets an earlier play of the same handle, so that ProcessMusicHandles waits to see this one
  // running before it can count as ended.
  record->SeenPlaying = 0;
  g_music.TempInUse = 0;
  return 0;
}

int MusicPlatform_StopDirectMusic(MusicHandleData* record) {
  IDirectMusicPerformance8* performance = SoundPlatform_MusicPerformance();
  if (performance == nullptr || record->Segment == nullptr) return -1;
  return FAILED(performance->StopEx(Music_SegmentOf(record), 0, 0)) ? -1 : 0;
}

// Unloads the segment from the performance and lets it go.
int MusicPlatform_Release(MusicHandleData* record) {
  IDirectMusicSegment8* segment = Music_SegmentOf(record);
  if (Mode0() || segment == nullptr) return 0;
  // Cleared before the calls below, so a second release finds nothing to do.
  record->Segment = nullptr;
  int result = 0;
  IDirectMusicPerformance8* performance = SoundPlatform_MusicPerformance();
  if (performance == nullptr || FAILED(segment->Unload(performance))) result = -1;
  IDirectMusicLoader8* loader = SoundPlatform_MusicLoader();
  // The loader holds a reference of its own besides the record's. Both are dropped, even when the
  // unload failed and the result is -1.
  if (loader != nullptr) loader->ReleaseObjectByUnknown(segment);
  segment->Release();
  return result;
}

// Mode 0 needs no preparation at load time; the sequencer gets its file when play starts.
int MusicPlatform_Load(MusicHandleData* record) { return Mode0() ? 0 : MusicPlatform_LoadDirectMusic(record); }

// Makes `handle` the one-shot handle, deleting the previous one.
void SetOneShot(int handle, int isSound) {
  // The field is emptied before the deletion, so nothing run by DeleteHandle sees the old handle
  // as the one-shot. Passing the present handle again keeps it alive, and passing 0 just drops it.
  const int previous = g_music.OneShot;
  g_music.OneShot = 0;
  if (previous != 0 && previous != handle) DeleteHandle(previous, 0, 0);
  g_music.OneShot = handle;
  g_music.OneShotIsSound = handle != 0 ? isSound : 0;
}

// Mode 0: the data plays as a sound when the sequencer refuses it.
int PlayAsSound(const void* data, uint64_t size, int volume, int playType) {
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  settings.DataKind = 2;
  // The sound is loaded before SetOneShot runs, because SetOneShot deletes the previous one-shot
  // handle and that may be the very Music handle that owns these bytes.
  const int sound = LoadSoundImageUsingSettings(&settings, 1, -1, data, size, 1, -1, 0, 0);
  if (sound < 0) {
    SetOneShot(0, 0);
    return -1;
  }
  ChangeSoundVolume(volume, sound);
  SetOneShot(sound, 1);
  StartSound(sound, playType, 1);
  return 0;
}

// Starts the data by the way the MIDI mode asks for. In mode 0 there are three outcomes: the
// sequencer plays and Device is set, the data plays as a sound and Device stays 0, or -1.
// PlayMusicHandle tells the first two apart by Device.
int MusicPlatform_Play(int handle, int playType) {
  MusicHandleData* record = Music_Lookup(handle, 0);
  if (record == nullptr) return -1;
  if (!Mode0()) return MusicPlatform_PlayDirectMusic(record, playType);
  // The old file goes first, since OpenTempFile writes a new name over the only record of its
  // path.
  Music_DeleteTempFile();
  HANDLE file = OpenTempFile(g_music.TempPath, sizeof g_music.TempPath, u"mid");
  if (file == nullptr) return -1;
  DWORD written = 0;
  const BOOL wrote = WinApi.WriteFile(file, record->Data, static_cast<DWORD>(record->DataSize), &written, nullptr);
  // Closed before MCI opens the same file by name.
  WinApi.CloseHandle(file);
  MCI_OPEN_PARMSW open{};
  open.lpstrDeviceType = u"sequencer";
  open.lpstrElementName = g_music.TempPath;
  // The tests run left to right, so the sequencer is opened only on a complete copy. A failed or
  // short write leads to the sound fallback just as a refused open does.
  if (!wrote || written != record->DataSize || Mci(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, &open) != 0) {
    Music_DeleteTempFile();
    return PlayAsSound(record->Data, static_cast<uint64_t>(record->DataSize), record->Volume, playType);
  }
  g_music.Device = open.wDeviceID;
  MCI_STATUS_PARMS status{};
  status.dwItem = MCI_SEQ_STATUS_PORT;
  const char16_t* failure = nullptr;
  if (Mci(g_music.Device, MCI_STATUS, MCI_STATUS_ITEM, &status) != 0) {
    // From here on a failure gives -1 without the sound fallback of this function; PlayMusicFileW
    // then tries the file as a sound itself.
    failure = u"ＭＩＤＩ演奏開始処理でエラーが起きました１\n";
  } else if (status.dwReturn != MIDI_MAPPER_PORT) {
    failure = u"ＭＩＤＩ演奏開始処理でエラーが起きました２\n";
  } else {
    MCI_PLAY_PARMS play{};
    // MCI_NOTIFY posts a message to this window when the piece ends, and its handling leads to
    // MidiNotify.
    play.dwCallback = reinterpret_cast<DWORD_PTR>(WindowSystemState.mainWindow);
    if (Mci(g_music.Device, MCI_PLAY, MCI_NOTIFY, &play) != 0) failure = u"ＭＩＤＩ演奏に失敗しました\n";
  }
  if (failure != nullptr) {
    // The device is closed before the file is deleted, because the sequencer plays from that file.
    CloseDevice();
    LogWriteUtf16(failure);
    Music_DeleteTempFile();
    return -1;
  }
  g_music.TempInUse = 1;
  return 0;
}

// Callers clear Loop first. With Loop still 1 in mode 0, MidiNotify would start the piece from the
// top instead of closing the device.
int MusicPlatform_Stop(MusicHandleData* record) {
  if (Mode0()) {
    MidiNotify();  // with the loop flag clear it closes the device
    // Gives notifications already in the queue a chance to arrive while Playing is 0, when
    // MidiNotify ignores them, rather than during the next play.
    for (int i = 0; i < 5; ++i) RunMessagePump();
  } else if (MusicPlatform_StopDirectMusic(record) != 0) {
    return -1;
  }
  // Only after the device is closed, as it reads from the file.
  if (g_music.TempInUse) Music_DeleteTempFile();
  return 0;
}

// ---- loading

int StoreMusicData(int handle, const void* data, uint64_t size, int worker) {
  // Gives the record a private copy of the data, so the caller's buffer is free once this returns.
  // If the DirectMusic load fails the copy stays with the record, and MusicHandle_Terminate frees
  // it when the failed handle is deleted.
  MusicHandleData* record = Music_Lookup(handle, worker);
  if (record == nullptr) return -1;
  // At least one byte is asked for, so that null means a failed allocation and not empty data.
  void* copy = KV_ALLOC(size > 0 ? size : 1);
  if (copy == nullptr) {
    LogWriteUtf16(u"ミュージックデータを一時的に保存しておくメモリ領域の確保に失敗しました\n");
    return -1;
  }
  if (size > 0) std::memcpy(copy, data, size);
  record->Data = copy;
  record->DataSize = static_cast<int64_t>(size);
  if (MusicPlatform_Load(record) != 0) return -1;
  record->Playing = 0;
  return 0;
}

int LoadMusicFileNow(int handle, const WCHAR* path, int worker) {
  uint64_t stream = PathStream_Open(path, 0, 1, 0);
  if (stream == 0) {
    LogPrintfUtf16(u"Music File Open Error : %s", path);
    return -1;
  }
  // The size is found by seeking to the end and back; a negative position is treated like a failed
  // allocation.
  PathStream_Seek(stream, 0, 2);
  const int64_t size = PathStream_Tell(stream);
  PathStream_Seek(stream, 0, 0);
  void* bytes = size >= 0 ? KV_ALLOC(static_cast<uint64_t>(size) + 1) : nullptr;
  if (bytes == nullptr) {
    LogPrintfUtf16(u"Music File Memory Alloc Error : %s", path);
    PathStream_Close(stream);
    return -1;
  }
  // The count actually read is what gets stored, so a short read keeps just the bytes that
  // arrived.
  const uint64_t got = size > 0 ? PathStream_Read(bytes, 1, static_cast<uint64_t>(size), stream) : 0;
  PathStream_Close(stream);
  const int result = StoreMusicData(handle, bytes, got, worker);
  TrackedFree(bytes);
  return result;
}

// A queued load: the handle, then the path or the image (pointer and size).
int LoadMusicJob(LoadRequest* request) {
  // The arguments are taken out in the order LoadMusic packed them. A change on either side has to
  // be made on both.
  const uint8_t* area = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(area, &cursor);
  const int isFile = UnpackLoadArgInt(area, &cursor);
  int result;
  if (isFile) {
    result = LoadMusicFileNow(handle, UnpackLoadArgString(area, &cursor), 1);
  } else {
    // Read in its own statement because both unpack calls move the cursor, and C++ does not fix
    // the order in which the arguments of one call are evaluated.
    const void* data = UnpackLoadArgPointer(area, &cursor);
    result = StoreMusicData(handle, data, UnpackLoadArgSize(area, &cursor), 1);
  }
  HandleHeader* record = LookupHandle(handle);
  // Stored before EndHandleLoad, so the result is in place when the load counts as finished.
  if (record != nullptr) record->LoadResult = result;
  EndHandleLoad(handle);
  // A failed load removes its handle, although LoadMusic has already returned it to the caller;
  // later lookups then fail.
  if (result < 0) DeleteHandle(handle, 0, 0);
  return 0;
}

// Creates the handle and loads a file (path) or an image (data, size).
int LoadMusic(const WCHAR* path, const void* data, uint64_t size, int async) {
  if (!SoundSystem.Initialised) return -1;
  if (MustWaitWhileInactive()) WaitWhileInactive();
  WCHAR absolute[2048];
  // The path is made absolute now, because the current directory may have changed by the time a
  // queued job opens the file.
  if (path != nullptr && MakeAbsolutePathW(path, absolute, sizeof absolute, nullptr) != 0) return -1;
  const int handle = NewHandle(KV_HANDLEKIND_MUSIC, async, -1);
  if (handle < 0) return -1;
  if (async) {
    // Run twice: with a null area it only yields the number of bytes needed, then it fills the
    // request. Using the same code for both keeps size and layout in step.
    auto pack = [&](void* area) {
      int32_t cursor = 0;
      PackLoadArgInt(area, &cursor, handle);
      PackLoadArgInt(area, &cursor, path != nullptr);
      if (path != nullptr) {
        PackLoadArgString(area, &cursor, absolute);
      } else {
        // Only the address and size travel with the request, so the caller has to keep the image
        // in place until the load is done.
        PackLoadArgPointer(area, &cursor, data);
        PackLoadArgSize(area, &cursor, size);
      }
      return cursor;
    };
    LoadRequest* request = AllocLoadRequest(pack(nullptr));
    if (request != nullptr) {
      pack(GetLoadRequestArgs(request));
      request->Process = LoadMusicJob;
      if (QueueHandleLoadRequest(handle, request) == 0) return handle;
    }
    // Reached when the request could not be allocated or queued, so no job will finish this
    // handle.
    DeleteHandle(handle, 1, 0);
    return -1;
  }
  const int result = path != nullptr ? LoadMusicFileNow(handle, absolute, 0) : StoreMusicData(handle, data, size, 0);
  if (result != 0) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

}  // namespace

// ---------------------------------------------------------------------------
// Music handles
// ---------------------------------------------------------------------------

int NewMusicHandle() { return NewHandle(KV_HANDLEKIND_MUSIC, 0, -1); }

// Takes the load mode as an argument so that PlayMusicFileW can force a finished load whatever the
// global mode is.
int LoadMusicFileUsingMode(const WCHAR* path, int async) { return LoadMusic(path, nullptr, 0, async); }
int LoadMusicFileW(const WCHAR* path) { return LoadMusicFileUsingMode(path, IsAsyncLoadMode()); }
int LoadMusicFileN(const char* path, size_t length) {
  GraphNameAsWide wide(path, static_cast<int64_t>(length));
  return wide.Ok() ? LoadMusicFileW(wide.Get()) : -1;
}
int LoadMusicFile(const char* path) {
  GraphNameAsWide wide(path, -1);
  return wide.Ok() ? LoadMusicFileW(wide.Get()) : -1;
}
int LoadMusicFromMemory(const void* data, size_t size) { return LoadMusic(nullptr, data, size, IsAsyncLoadMode()); }

int LoadMusicFromResourceW(const WCHAR* name, const WCHAR* type) {
  const void* data = nullptr;
  int size = 0;
  if (FindModuleResource(name, type, &data, &size) != 0) return -1;
  return LoadMusicFromMemory(data, static_cast<size_t>(size));
}
int LoadMusicFromResource(const char* name, const char* type) {
  const void* data = nullptr;
  int size = 0;
  if (FindModuleResourceA(name, type, &data, &size) != 0) return -1;
  return LoadMusicFromMemory(data, static_cast<size_t>(size));
}
int LoadMusicFromResourceN(const char* name, size_t nameLength, const char* type, size_t typeLength) {
  const void* data = nullptr;
  int size = 0;
  if (FindModuleResourceN(name, static_cast<int>(nameLength), type, static_cast<int>(typeLength), &data, &size) != 0)
    return -1;
  return LoadMusicFromMemory(data, static_cast<size_t>(size));
}

// playType 0 waits here until the piece ends, 3 loops, and other values return at once. Whatever
// handle played before is stopped first, since Device, Loop and Current describe a single play.
int PlayMusicHandle(int handle, int playType) {
  if (!SoundSystem.Initialised) return -1;
  // Noted before the play, because the sound fallback puts a different handle into OneShot.
  const bool oneShot = handle == g_music.OneShot;
  if (MustWaitWhileInactive()) WaitWhileInactive();
  if (Music_Lookup(handle, 0) == nullptr) return -1;
  if (g_music.Current != 0) StopMusicHandle(g_music.Current);
  if (MusicPlatform_Play(handle, playType) != 0) return -1;
  // The data may have played as a sound instead; the one-shot handle is then that sound.
  MusicHandleData* record = Music_Lookup(handle, 0);
  // In mode 0 a zero Device means that the data went to a sound, and the music state is then left
  // untouched. The record is looked up again because the fallback may have deleted the handle.
  if (record != nullptr && (!Mode0() || g_music.Device != 0)) {
    g_music.Playing = 1;
    g_music.Current = handle;
    g_music.Loop = playType == 3;
    record->Playing = 1;
  }
  if (playType != 0) return 0;
  for (;;) {
    // A nonzero result ends the wait early; the piece is then stopped below just as at its normal
    // end.
    if (RunMessagePump() != 0) break;
    if (oneShot) {
      const int shot = g_music.OneShot;
      // OneShot is read afresh in the loop, so the wait follows the fallback sound. Comparing with
      // 1 also ends the wait when the handle is gone and the answer is -1.
      if (shot == 0 || (g_music.OneShotIsSound ? IsSoundPlaying(shot) : IsMusicHandlePlaying(shot)) != 1) {
        StopMusic();
        return 0;
      }
    } else if (IsMusicHandlePlaying(handle) == 0) {
      StopMusicHandle(handle);
      return 0;
    }
    SleepMs(1);
  }
  if (oneShot) {
    StopMusic();
  } else {
    StopMusicHandle(handle);
  }
  return 0;
}

int StopMusicHandle(int handle) {
  MusicHandleData* record = Music_Lookup(handle, 0);
  if (record == nullptr) return -1;
  // Only the handle that plays is stopped; another handle's stop leaves it alone.
  if (handle == g_music.Current) {
    // Cleared first, so that the stop closes the sequencer rather than restarting it.
    g_music.Loop = 0;
    if (MusicPlatform_Stop(record) != 0) return -1;
    g_music.Current = 0;
  }
  // Looked up again because stopping runs the message pump, during which the handle may have been
  // deleted.
  record = Music_Lookup(handle, 0);
  if (record != nullptr) record->Playing = 0;
  return 0;
}

// 1 or 0, or -1 for an invalid handle. Mode 0 derives the answer from the shared state; the other
// modes return the flag that ProcessMusicHandles keeps up to date.
int IsMusicHandlePlaying(int handle) {
  MusicHandleData* record = Music_Lookup(handle, 0);
  if (record == nullptr) return -1;
  if (Mode0()) return g_music.Playing && handle == g_music.Current && g_music.Device != 0 ? 1 : 0;
  return record->Playing;
}

int QueryMusicHandlePosition(int handle) {
  MusicHandleData* record = Music_Lookup(handle, 0);
  if (record == nullptr) return -1;
  if (!Mode0()) {
    const int64_t now = Music_PerformanceMs();
    if (!record->Playing || now < 0) return -1;
    // Time since the start of the play, not the place within the piece: a 10 s piece on its third
    // pass gives about 25000 after 25 s.
    return static_cast<int>(now - record->StartTime);
  }
  if (handle != g_music.Current || !g_music.Playing || g_music.Device == 0) return -1;
  MCI_SET_PARMS set{};
  // Set before the position is asked for, so that the sequencer answers in milliseconds.
  set.dwTimeFormat = MCI_FORMAT_MILLISECONDS;
  MCI_STATUS_PARMS status{};
  status.dwItem = MCI_STATUS_POSITION;
  if (Mci(g_music.Device, MCI_SET, MCI_SET_TIME_FORMAT, &set) != 0 ||
      Mci(g_music.Device, MCI_STATUS, MCI_STATUS_ITEM, &status) != 0)
    return -1;
  return static_cast<int>(status.dwReturn);
}

int SetMusicHandleVolume(int volume, int handle) {
  MusicHandleData* record = Music_Lookup(handle, 0);
  if (record == nullptr) return -1;
  // Kept for a later play: PlayAsSound gives this volume to the fallback sound. The calls below
  // change what is heard now, which is shared and not tied to this handle.
  record->Volume = volume;
  if (g_music.OneShot != 0 && g_music.OneShotIsSound) return ChangeSoundVolume(volume, g_music.OneShot);
  return SetMusicVolume(volume);
}

// Serves both the end notification and MusicPlatform_Stop. When a piece ends by itself, Current
// and the temporary file remain; the next stop or play clears them.
int MidiNotify() {
  if (!Mode0()) return 0;
  if (g_music.Loop == 1 && g_music.Device != 0) {
    MCI_PLAY_PARMS play{};
    play.dwCallback = reinterpret_cast<DWORD_PTR>(WindowSystemState.mainWindow);
    play.dwFrom = 0;
    Mci(g_music.Device, MCI_PLAY, MCI_FROM | MCI_NOTIFY, &play);
    g_music.Playing = 1;
  } else if (g_music.Playing) {
    CloseDevice();
    g_music.Playing = 0;
  }
  return 0;
}

// Modes 1 and 2 poll DirectMusic here; mode 0 follows the MCI notification.
// A segment counts as ended only after it was once seen playing.
int ProcessMusicHandles() {
  IDirectMusicPerformance8* performance = SoundPlatform_MusicPerformance();
  if (Mode0() || performance == nullptr || !HandleManagers[KV_HANDLEKIND_MUSIC].SetUp) return 0;
  // The list ends in a node without a successor, which carries no record, so the walk stops before
  // it.
  for (HandleListNode* node = HandleManagers[KV_HANDLEKIND_MUSIC].LiveHead.Next; node != nullptr && node->Next != nullptr;
       node = node->Next) {
    auto* record = static_cast<MusicHandleData*>(node->Data);
    if (record == nullptr || !record->Playing || record->Segment == nullptr) continue;
    const bool plays = performance->IsPlaying(Music_SegmentOf(record), nullptr) == S_OK;
    // For example, a first poll that finds the segment not yet playing leaves Playing at 1; the
    // next sees it run and sets SeenPlaying; the first poll after the end then clears Playing.
    if (!record->SeenPlaying) {
      if (plays) record->SeenPlaying = 1;
    } else {
      record->Playing = plays ? 1 : 0;
    }
  }
  return 0;
}

// The order matters: the playback is stopped while the record is whole, then the segment is
// released, and only then are the bytes it was loaded from freed.
int MusicHandle_Terminate(HandleHeader* header) {
  MusicHandleData* record = reinterpret_cast<MusicHandleData*>(header);
  const int handle = header->Handle;
  if (handle == g_music.Current) {
    g_music.Loop = 0;
    MusicPlatform_Stop(record);
    g_music.Current = 0;
  }
  if (handle == g_music.OneShot) g_music.OneShot = 0;
  MusicPlatform_Release(record);
  if (record->Data != nullptr) {
    std::memset(record->Data, 0, static_cast<size_t>(record->DataSize));
    TrackedFree(record->Data);
  }
  record->Data = nullptr;
  record->DataSize = 0;
  return 0;
}

// Emptying the path makes repeated calls harmless. In mode 0 the device has to be closed before
// this is called.
int Music_DeleteTempFile() {
  if (g_music.TempPath[0] != 0) EraseFile(g_music.TempPath);
  g_music.TempPath[0] = 0;
  g_music.TempInUse = 0;
  return 0;
}

int Music_OneShotHandle() { return g_music.OneShot; }
int Music_OneShotIsSound() { return g_music.OneShotIsSound; }

// ---------------------------------------------------------------------------
// The one-shot player
// ---------------------------------------------------------------------------

int PlayMusicFileW(const WCHAR* path, int playType) {
  if (!SoundSystem.Initialised) return -1;
  // The previous one-shot is deleted before the new file is loaded, so it is gone even if this
  // call fails.
  SetOneShot(0, 0);
  const int handle = LoadMusicFileUsingMode(path, 0);
  if (handle < 0) return -1;
  SetOneShot(handle, 0);
  // A success may already mean a sound, through the fallback in mode 0. On a failure the Music
  // handle is dropped and the file is loaded once more as a sound.
  if (PlayMusicHandle(handle, playType) == 0) return 0;
  SetOneShot(0, 0);
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  settings.DataKind = 2;
  WCHAR absolute[2048];
  const int sound = CreateSoundHandle(settings.Is3D, 0);
  if (sound < 0) return -1;
  if (MakeAbsolutePathW(path, absolute, sizeof absolute, nullptr) != 0 ||
      LoadSoundFileNow(&settings, sound, absolute, 1, -1, 0) != 0) {
    DeleteHandle(sound, 0, 0);
    return -1;
  }
  SetOneShot(sound, 1);
  StartSound(sound, playType, 1);
  return 0;
}
int PlayMusicFileN(const char* path, size_t length, int playType) {
  GraphNameAsWide wide(path, static_cast<int64_t>(length));
  return wide.Ok() ? PlayMusicFileW(wide.Get(), playType) : -1;
}
int PlayMusicFile(const char* path, int playType) {
  GraphNameAsWide wide(path, -1);
  return wide.Ok() ? PlayMusicFileW(wide.Get(), playType) : -1;
}

int PlayMusicFromMemory(const void* data, size_t size, int playType) {
  if (!SoundSystem.Initialised) return -1;
  SetOneShot(0, 0);
  const int handle = LoadMusic(nullptr, data, size, 0);
  // Here the sound below is tried only when no Music handle could be made; a failed play returns
  // -1, though in mode 0 MusicPlatform_Play has its own fallback for data the sequencer refuses.
  if (handle >= 0) {
    SetOneShot(handle, 0);
    return PlayMusicHandle(handle, playType) == 0 ? 0 : -1;
  }
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  const int sound = LoadSoundImageUsingSettings(&settings, 1, -1, data, size, 1, -1, 0, 0);
  if (sound < 0) return -1;
  SetOneShot(sound, 1);
  StartSound(sound, playType, 1);
  return 0;
}

int PlayMusicFromResourceW(const WCHAR* name, const WCHAR* type, int playType) {
  const void* data = nullptr;
  int size = 0;
  if (FindModuleResource(name, type, &data, &size) != 0) return -1;
  return PlayMusicFromMemory(data, static_cast<size_t>(size), playType);
}
int PlayMusicFromResource(const char* name, const char* type, int playType) {
  const void* data = nullptr;
  int size = 0;
  if (FindModuleResourceA(name, type, &data, &size) != 0) return -1;
  return PlayMusicFromMemory(data, static_cast<size_t>(size), playType);
}
int PlayMusicFromResourceN(const char* name, size_t nameLength, const char* type, size_t typeLength, int playType) {
  const void* data = nullptr;
  int size = 0;
  if (FindModuleResourceN(name, static_cast<int>(nameLength), type, static_cast<int>(typeLength), &data, &size) != 0)
    return -1;
  return PlayMusicFromMemory(data, static_cast<size_t>(size), playType);
}

// Stops and deletes the one-shot, whichever kind it is. The fields are emptied before the
// deletion, so the local copy is what DeleteHandle receives.
int StopMusic() {
  const int shot = g_music.OneShot;
  if (shot == 0) return 0;
  if (g_music.OneShotIsSound) {
    HaltSound(shot, 0);
  } else {
    StopMusicHandle(shot);
  }
  g_music.OneShot = 0;
  g_music.OneShotIsSound = 0;
  DeleteHandle(shot, 0, 0);
  return 0;
}

int IsMusicPlaying() {
  const int shot = g_music.OneShot;
  if (shot == 0) return 0;
  // The comparison folds the -1 of an invalid handle into 0.
  return (g_music.OneShotIsSound ? IsSoundPlaying(shot) : IsMusicHandlePlaying(shot)) == 1 ? 1 : 0;
}

int QueryMusicPosition() {
  // A one-shot that plays as a sound has no position here and gives -1.
  if (g_music.OneShot == 0 || g_music.OneShotIsSound || IsMusicPlaying() != 1) return -1;
  return QueryMusicHandlePosition(g_music.OneShot);
}

int SetMusicVolume(int volume) {
  if (g_music.OneShot != 0 && g_music.OneShotIsSound) return ChangeSoundVolume(volume, g_music.OneShot);
  IDirectMusicPerformance8* performance = SoundPlatform_MusicPerformance();
  if (Mode0() || performance == nullptr) return 0;  // the sequencer has no volume
  const int64_t master = SoundSystem.MusicMasterVolume;
  // Levels are in hundredths of a decibel, from -10000 for silence up to the master volume. With a
  // master of -2000, volume 128 gives -10000 + 8000 * 128 / 256 = -6000. 255 is taken apart
  // because 255 / 256 would fall just short of the master.
  LONG level = volume == 255 ? static_cast<LONG>(master) : static_cast<LONG>(-10000 + (master + 10000) * volume / 256);
  performance->SetGlobalParam(GUID_PerfMasterVolume, &level, sizeof level);
  return 0;
}

// ---------------------------------------------------------------------------
// Background sounds
// ---------------------------------------------------------------------------

int LoadBackgroundSoundW(const WCHAR* path) {
  // The shared load setting is changed for this one call and put back afterwards, whether or not
  // the load succeeded.
  const int kept = SoundCreate.Load.DataKind;
  int length = 0;
  while (path[length] != 0) ++length;
  auto lower = [&](int i) { return path[i] >= u'A' && path[i] <= u'Z' ? path[i] - u'A' + u'a' : path[i]; };
  // Compares the last three characters, with ASCII letters in either case: "A.WAV" selects kind 3
  // and "a.ogg" kind 2. The length test comes first so that a short name is not read before its
  // start.
  const bool wav = length >= 3 && lower(length - 3) == u'w' && lower(length - 2) == u'a' && lower(length - 1) == u'v';
  SoundCreate.Load.DataKind = wav ? 3 : 2;
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  const int handle = LoadSoundFileUsingSettings(&settings, path, 1, -1, IsAsyncLoadMode(), 0);
  SoundCreate.Load.DataKind = kept;
  return handle;
}
int LoadBackgroundSoundN(const char* path, size_t length) {
  GraphNameAsWide wide(path, static_cast<int64_t>(length));
  return wide.Ok() ? LoadBackgroundSoundW(wide.Get()) : -1;
}
int LoadBackgroundSound(const char* path) {
  GraphNameAsWide wide(path, -1);
  return wide.Ok() ? LoadBackgroundSoundW(wide.Get()) : -1;
}
