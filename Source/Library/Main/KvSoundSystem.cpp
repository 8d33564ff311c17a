// Korvan: the sound system's start-up and shut-down, its global records, the
// output setters and the SoundProcessThread. Leans on the handle manager, the
// locks, the log, the outputs of the Windows layer (KvSoundWin.cpp and its
// siblings) and the sound handles and streams.
#include <cmath>
#include <cstring>

#include "KvASyncLoad.h"
#include "KvBaseFunction.h"
#include "KvLog.h"
#include "KvSound.h"
#include "KvSound3D.h"
#include "KvSoftSound.h"
#include "KvSoundHandle.h"
#include "KvMusic.h"
#include "KvSoundBeep.h"
#include "KvSoundPlatform.h"
#include "KvSystem.h"
#include "KvSoundStream.h"
#include "Windows/KvWinAPI.h"
#include "Windows/KvWindow.h"

// Starts and stops the sound system around two shared records, SoundSystem for the running state
// and SoundOutput for the chosen output and its thread. The setters record the choice of output
// beforehand; InitSoundSystem then makes the handle kinds, locks, lists and tables, opens the
// output and starts the thread, in that order. The thread refills streams, updates 3D sounds and
// feeds the soft sound players under the handle managers' locks. A start-up step that fails hands
// over to TermSoundSystem, which therefore has to cope with a half-built system and tests what
// exists before taking it down.
SoundSystemState SoundSystem;
SoundOutputApi SoundOutput;

namespace {

int g_locksMade = 0;  // the five locks exist (also after a start-up that failed)

// The guard keeps a repeated start-up from initialising live locks again. TermSoundSystem clears
// the flag after the last of the five is deleted.
void Sound_MakeLocks() {
  if (g_locksMade) return;
  InitLock(&SoundSystem.List3DLock);
  InitLock(&SoundSystem.Playing3DLock);
  InitLock(&SoundSystem.MixerLock);
  InitLock(&SoundSystem.PlayingLock);
  InitLock(&SoundSystem.StreamLock);
  g_locksMade = 1;
}

// Runs on each start-up once the handle kinds exist, and before the output is opened, so the lists
// are ready by the time sounds are handled.
void Sound_MakeLists() {
  SoundSystemState& s = SoundSystem;
  SetupHandleNodeList(&s.List3DHead, &s.List3DTail);
  SetupHandleNodeList(&s.StreamHead, &s.StreamTail);
  SetupHandleNodeList(&s.PlayerHead, &s.PlayerTail);
  SetupHandleNodeList(&s.FinishDeleteHead, &s.FinishDeleteTail);
  SetupHandleNodeList(&s.PlayingHead, &s.PlayingTail);
  SetupHandleNodeList(&s.Playing3DHead, &s.Playing3DTail);
  SetupDataNodeList(&s.MixerHead, &s.MixerTail);
}

void Sound_FillTables() {
  // Single precision throughout: the angle, the sine and the scaling; the
  // product is truncated toward zero.
  constexpr float kTwoPi = 6.283185307179586f;
  for (int k = 0; k < 65536; ++k) {
    // One full turn is spread over 65536 entries, so a 16-bit phase can index the table directly.
    // Entry 0 is 0, entry 16384 is a quarter turn and holds the peak, about 16384, and entry 49152
    // holds about -16384.
    const float angle = kTwoPi * static_cast<float>(k) / 65536.0f;
    SoundSystem.SineTable[k] = static_cast<int16_t>(std::sin(angle) * 16384.0f);
  }
  // Widens an unsigned 8-bit sample to the whole signed 16-bit range: 0 gives -32768, 128 gives
  // 128 and 255 gives 65535 - 32768 = 32767. Multiplying by 257 rather than 256 is what lets the
  // top value reach 32767.
  for (int k = 0; k < 256; ++k) SoundSystem.Byte8Table[k] = static_cast<int16_t>(k * 257 - 32768);
}

void Sound_SetListenerDefaults() {
  SoundListener& l = SoundSystem.Listener;
  l.Position = Vector3F{0.0f, 0.0f, 0.0f};
  l.Front = Vector3F{0.0f, 0.0f, 1.0f};
  l.Up = Vector3F{0.0f, 1.0f, 0.0f};
  l.Velocity = Vector3F{0.0f, 0.0f, 0.0f};
  // Side is the cross product of Front and Up: (0,0,1) x (0,1,0) = (-1,0,0). A change to either
  // default needs this one changed with it.
  l.Side = Vector3F{-1.0f, 0.0f, 0.0f};
  // The angles are in radians: 150 degrees inside and 330 degrees outside.
  l.InnerAngle = 2.617994f;
  l.OuterAngle = 5.759587f;
  l.InnerVolume = 1.0f;
  l.OuterVolume = 0.75f;
}

void InitMusicRecord(HandleHeader* record) { reinterpret_cast<MusicHandleData*>(record)->Volume = 255; }

// The thread's work, every 10 ms, one kind lock at a time.
void Sound_ProcessLoop() {
  // ThreadStop is a handshake: 0 while running, 1 when a stop is asked for, 2 when the loop has
  // ended. Initialised must already be set when the thread starts, or the loop ends on its first
  // test.
  while (SoundOutput.ThreadStop != 1 && SoundSystem.Initialised) {
    EnterLock(&HandleManagers[KV_HANDLEKIND_SOUND].Lock, __FILE__, __LINE__);
    RefillStreamSounds();
    Update3DSounds();
    PruneStoppedSounds();
    LeaveLock(&HandleManagers[KV_HANDLEKIND_SOUND].Lock);
    EnterLock(&HandleManagers[KV_HANDLEKIND_SOFTSOUND].Lock, __FILE__, __LINE__);
    FeedSoftSoundPlayers();
    LeaveLock(&HandleManagers[KV_HANDLEKIND_SOFTSOUND].Lock);
    SleepMs(10);
  }
  // Set on every way out of the loop, because SoundPlatform_StopThread waits for this value and
  // would otherwise spin for ever.
  SoundOutput.ThreadStop = 2;
}

DWORD WINAPI SoundProcessThread(LPVOID) {
  Sound_ProcessLoop();
  return 0;
}

int SoundPlatform_StartThread() {
  SoundOutput.ThreadStop = 0;
  // With a single logical processor no thread is made and Thread stays as it was. A failed
  // CreateThread is not an error either; the function returns 0 in both cases.
  if (WindowSystemState.logicalProcessors > 1 && WinApi.CreateThread != nullptr) {
    DWORD id = 0;
    // Created suspended so that the id is stored and the priority raised before the first pass
    // runs.
    SoundOutput.Thread = WinApi.CreateThread(nullptr, 0, SoundProcessThread, nullptr, CREATE_SUSPENDED, &id);
    if (SoundOutput.Thread != nullptr) {
      SoundOutput.ThreadId = id;
      WinApi.SetThreadPriority(SoundOutput.Thread, THREAD_PRIORITY_TIME_CRITICAL);
      WinApi.ResumeThread(SoundOutput.Thread);
    }
  }
  // The success message is for XAudio2 and DirectSound alone; it is skipped when WaveOut, ASIO or
  // WASAPI is in use.
  if (!SoundOutput.WaveOutOn && !SoundOutput.AsioOn && SoundOutput.WasapiOff) {
    if (SoundOutput.XAudio2Selected) {
      LogOutdent();
      LogWriteUtf16(u"XAudio2 の初期化は正常に終了しました\n");
    } else {
      LogWriteUtf16(u"DirectSound の初期化は正常に終了しました\n");
    }
  }
  return 0;
}

// Asks the thread to stop and waits for its answer, keeping the pump going.
void SoundPlatform_StopThread() {
  if (SoundOutput.Thread == nullptr) return;
  SoundOutput.ThreadStop = 1;
  while (SoundOutput.ThreadStop != 2) {
    // The waiting main thread still handles its window's messages, so the window does not freeze
    // and a thread that depends on them can go on to its answer.
    if (IsMainThread() && GetAppWindow() != nullptr) RunMessagePump();
    SleepMs(2);
  }
  WinApi.CloseHandle(SoundOutput.Thread);
  SoundOutput.Thread = nullptr;
  SoundOutput.ThreadId = 0;
}

}  // namespace

// ---------------------------------------------------------------- start-up and shut-down

int InitSoundSystem() {
  // A second call while running is refused and changes nothing.
  if (SoundSystem.Initialised) return -1;
  EnsureWinApiTable();
  // A frequency or scale chosen before start-up is kept; the defaults fill in only what was not
  // set.
  if (SoundSystem.OutputFrequency == 0) SoundSystem.OutputFrequency = 44100;
  if (!SoundSystem.OneMetreScaleSet) SoundSystem.OneMetreScale = 1.0f;

  // The kinds are made in turn and the first failure stops the chain. The numbers are the limits
  // given for each kind: 32768 sounds, 8192 soft sounds and 256 music handles.
  if (InitHandleKind(KV_HANDLEKIND_SOUND, sizeof(SoundHandleData), 32768, InitSoundRecord, SoundHandle_Terminate,
                     SoundHandle_Dump, u"Sound") < 0 ||
      InitHandleKind(KV_HANDLEKIND_SOFTSOUND, sizeof(SoftSoundData), 8192, nullptr, SoftSound_Terminate, nullptr,
                     u"SoftSound") < 0 ||
      InitHandleKind(KV_HANDLEKIND_MUSIC, sizeof(MusicHandleData), 256, InitMusicRecord, MusicHandle_Terminate,
                     nullptr, u"Music") < 0) {
    TermSoundSystem();
    return -1;
  }
  Sound_MakeLocks();
  Sound_MakeLists();
  Sound_FillTables();
  SoundSystem.MixerClock = 0;

  if (SoundPlatform_OpenOutput() < 0) {
    TermSoundSystem();
    return -1;
  }
  Sound_SetListenerDefaults();
  SoundLoad_ResetSettings();

  // Set before the thread starts, since its loop runs only while this is non-zero, and before the
  // later steps that can fail, so that TermSoundSystem then deletes the handles too.
  SoundSystem.Initialised = 1;
  DeleteAllSounds();
  SoundSystem.OneShotSound = -1;
  DeleteAllSoftSounds();
  DeleteAllSoftSoundPlayers();

  if (SoundPlatform_StartThread() < 0) {
    TermSoundSystem();
    return -1;
  }
  // Half a second's worth of samples: at 44100 samples per second this is 22050.
  if (SoundSystem.SelfMixing) SoundSystem.LimiterRelease = static_cast<int32_t>(SoundSystem.Mix.Format.SamplesPerSec / 2);
  if (CreateBeepBuffers() == 0) return 0;
  TermSoundSystem();
  return -1;
}

int TermSoundSystem() {
  LogWriteUtf16(u"サウンド関連の終了処理... ");
  // The thread goes first, because its loop enters the handle managers' locks and walks the
  // handles that are removed below.
  SoundPlatform_StopThread();
  ReleaseBeepBuffers();
  FinishSoundCapture();
  // After a start-up that failed early there are no sounds, soft sounds or players to delete, so
  // these calls wait for the flag.
  if (SoundSystem.Initialised) {
    DeleteAllSounds();
    DeleteAllSoftSounds();
    DeleteAllSoftSoundPlayers();
  }
  if (HandleManagers[KV_HANDLEKIND_MUSIC].SetUp) DeleteAllHandles(KV_HANDLEKIND_MUSIC, nullptr);
  TermHandleKind(KV_HANDLEKIND_SOUND);
  TermHandleKind(KV_HANDLEKIND_SOFTSOUND);
  Spectrum_FreeWorkTables();
  TermHandleKind(KV_HANDLEKIND_MUSIC);
  if (g_locksMade) {
    DeleteLock(&SoundSystem.List3DLock);
    DeleteLock(&SoundSystem.Playing3DLock);
    DeleteLock(&SoundSystem.PlayingLock);
    DeleteLock(&SoundSystem.StreamLock);
  }
  // The output is closed before the mixer's lock and work buffer go, as it may still be using them
  // until then.
  if (SoundPlatform_CloseOutput() < 0) return -1;
  if (g_locksMade) {
    DeleteLock(&SoundSystem.MixerLock);  // the outputs are stopped now
    g_locksMade = 0;
  }
  SelfMixing_FreeWorkBuffer();
  SoundSystem.Initialised = 0;
  LogWriteUtf16(u"完了\n");
  return 0;
}

// ---------------------------------------------------------------- queries

int SoundPlatform_IsOpen() { return SoundOutput.OutputObject != nullptr ? 1 : 0; }
void* SoundPlatform_OutputObject() { return SoundOutput.OutputObject; }

float AmplitudeToDecibels(float ratio) {
  // Zero has no logarithm, so silence gives the most negative finite float instead of minus
  // infinity.
  if (ratio == 0.0f) return -3.4028235e38f;
  return static_cast<float>(20.0 * Log10D(ratio));
}

// Handed to InitHandleKind as the initialiser of sound records. The reverb preset is filled in
// only while an output object exists; the other fields are set regardless. Both buffer links start
// at -1.
void InitSoundRecord(HandleHeader* record) {
  auto* sound = reinterpret_cast<SoundHandleData*>(record);
  if (SoundPlatform_IsOpen()) SoundPlatform_ReverbPreset(sound->ReverbParams, 0);
  for (int i = 0; i < 8; ++i) {
    sound->ChannelGains[i] = 0;
    sound->NextGainFlags[i] = 0;
  }
  sound->Position3D = Vector3F{0.0f, 0.0f, 0.0f};
  sound->Velocity3D = Vector3F{0.0f, 0.0f, 0.0f};
  sound->Radius3D = 14.0f;
  sound->PitchFlag = 0;
  sound->PitchFactor = 0.0f;
  sound->BufferOwner = -1;
  sound->BufferUser = -1;
}

// ---------------------------------------------------------------- setters (only while down)

int SetAsioOutput(int flag, int bufferSize, int sampleRate) {
  // The choice is read at start-up, so it cannot change under a running system. Choosing ASIO
  // drops WaveOut and XAudio2; turning it off clears only ASIO's own fields and selects nothing
  // else.
  if (SoundSystem.Initialised) return -1;
  SoundOutputApi& o = SoundOutput;
  if (flag) {
    o.AsioOn = 1;
    o.WaveOutOn = 0;
    o.XAudio2Selected = 0;
    o.AsioParamsSet = 1;
    o.AsioBufferSize = bufferSize;
    o.AsioSampleRate = sampleRate;
  } else {
    o.AsioOn = 0;
    o.AsioParamsSet = 0;
    o.AsioBufferSize = 0;
    o.AsioSampleRate = 0;
  }
  return 0;
}

int SetWaveOutOutput(int flag, int bufferFrames, int sampleRate) {
  if (SoundSystem.Initialised) return -1;
  SoundOutputApi& o = SoundOutput;
  if (flag) {
    o.WaveOutOn = 1;
    // WASAPI's flag is inverted: 1 means it is not used. Choosing WaveOut has to raise it as well
    // as clear the other two outputs.
    o.WasapiOff = 1;
    o.XAudio2Selected = 0;
    o.AsioOn = 0;
    o.WaveOutParamsSet = 1;
    o.WaveOutBufferFrames = bufferFrames;
    o.WaveOutSampleRate = sampleRate;
  } else {
    o.WaveOutOn = 0;
    o.WaveOutParamsSet = 0;
    o.WaveOutBufferFrames = 0;
    o.WaveOutSampleRate = 0;
  }
  return 0;
}

int SetWasapiOutput(int flag, int exclusive, int devicePeriod, int sampleRate) {
  if (SoundSystem.Initialised) return -1;
  SoundOutputApi& o = SoundOutput;
  if (flag) {
    o.XAudio2Selected = 0;
    o.WasapiOff = 0;
    o.AsioOn = 0;
    o.WaveOutOn = 0;
    o.WasapiParamsSet = 1;
    o.WasapiExclusive = exclusive;
    o.WasapiPeriod = devicePeriod;
    o.WasapiSampleRate = sampleRate;
  } else {
    o.WasapiParamsSet = 0;
    o.WasapiExclusive = 0;
    o.WasapiPeriod = 0;
    o.WasapiSampleRate = 0;
    // Turning WASAPI off leaves the other choices alone, so one made earlier still stands.
    o.WasapiOff = 1;
  }
  return 0;
}

int SetXAudio2Output(int flag) {
  if (SoundSystem.Initialised) return -1;
  if (flag) {
    SoundOutput.XAudio2Selected = 1;
    SoundOutput.WasapiOff = 1;
    SoundOutput.AsioOn = 0;
    SoundOutput.WaveOutOn = 0;
  } else {
    // Only the XAudio2 flag falls; WasapiOff stays 1 if it was raised, so WASAPI does not come
    // back by itself.
    SoundOutput.XAudio2Selected = 0;
  }
  return 0;
}

int SetAsioDriverIndex(int index) {
  if (SoundSystem.Initialised) return -1;
  SoundOutput.AsioDriverIndex = index;
  return 0;
}

int SetDirectSoundSoftwareBuffers(int flag) {
  SoundOutput.DirectSoundSoftware = flag;
  return 0;
}

// Modes 0 to 2 are accepted. A new mode on a running system forces a full restart, which deletes
// every sound, soft sound and music handle; the caller then gets the result of the start-up.
// Before start-up the mode is just stored.
int SelectMidiMode(int mode) {
  if (mode < 0 || mode > 2) return -1;
  if (mode == SoundSystem.MidiMode) return 0;
  SoundSystem.MidiMode = mode;
  if (!SoundSystem.Initialised) return 0;
  TermSoundSystem();
  return InitSoundSystem();
}

int StepSoundSystem() { return SoundPlatform_Step(); }

// Reopens the WASAPI output after a device change has been reported, and returns 0 whether or not
// there was one.
int SoundPlatform_Step() {
  if (!Wasapi_ConsumeDeviceChange()) return 0;
  Wasapi_Reopen();
  return 0;
}
