// Korvan: the sound system's Windows layer: the choice of the audio output
// (DirectMusic, ASIO, waveOut, WASAPI, XAudio2, DirectSound, in that order)
// and its close. The SelfMixing outputs live in KvSoundWasapi.cpp,
// KvSoundWaveOut.cpp and KvSoundAsio.cpp, DirectSound in
// KvSoundDirectSound.cpp, XAudio2 in KvSoundXAudio2.cpp; DirectMusic's
// set-up is here, its music player in KvMusic.cpp.
#include <dmusici.h>
#include <unknwn.h>

#include <cstring>

#include "KvLog.h"
#include "KvSound.h"
#include "KvSound3D.h"
#include "KvMusic.h"
#include "KvSoundPlatform.h"
#include "Windows/KvWinAPI.h"

namespace {

constexpr DWORD kClsctxInprocServer = 0x1;

IDirectMusicLoader8* g_musicLoader = nullptr;
IDirectMusicPerformance8* g_musicPerformance = nullptr;
int g_directMusicOpen = 0;  // the performance's audio is initialised

// The platform listener's cone (X3DAudio's listener under XAudio2).
struct PlatformListenerCone {
  float InnerAngle, OuterAngle, InnerVolume, OuterVolume, InnerLpf, OuterLpf, InnerReverb, OuterReverb;
} g_listenerCone;

HRESULT Sound_CreateCom(const CLSID& clsid, DWORD context, const IID& iid, void** object) {
  *object = nullptr;
  if (WinApi.CoCreateInstance == nullptr) return E_FAIL;
  return WinApi.CoCreateInstance(clsid, nullptr, context, iid, object);
}

template <class Interface>
void Sound_ReleaseCom(Interface*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// MIDI modes 1 and 2: the DirectMusic loader and performance. 1 when both
// exist (the DirectMusic set-up follows), 0 when the choice goes on in mode 0.
int Sound_TryDirectMusicObjects() {
  SoundOutput.XAudio2Selected = 0;
  LogWriteUtf16(u"DirectSound8 の初期化を行います\n");
  void* object = nullptr;
  if (FAILED(Sound_CreateCom(CLSID_DirectMusicLoader, kClsctxInprocServer, IID_IDirectMusicLoader8, &object))) {
    LogWriteUtf16(u"DirectMusicLoader8 オブジェクトの作成に失敗しました\n");
    LogWriteUtf16(u"前バージョンでの初期化処理に移ります\n");
    SoundSystem.MidiMode = 0;
    return 0;
  }
  g_musicLoader = static_cast<IDirectMusicLoader8*>(object);
  if (FAILED(Sound_CreateCom(CLSID_DirectMusicPerformance, kClsctxInprocServer, IID_IDirectMusicPerformance8, &object))) {
    Sound_ReleaseCom(g_musicLoader);
    LogWriteUtf16(u"DirectMusicPerformance オブジェクトの作成に失敗しました\n");
    SoundSystem.MidiMode = 0;
    return 0;
  }
  g_musicPerformance = static_cast<IDirectMusicPerformance8*>(object);
  return 1;
}

}  // namespace

int SoundPlatform_OpenOutput() {
  SoundOutputApi& o = SoundOutput;
  if (o.OutputObject != nullptr) return -1;
  for (;;) {
    if (SoundSystem.MidiMode == 1 || SoundSystem.MidiMode == 2) {
      if (!Sound_TryDirectMusicObjects()) continue;
      if (SoundPlatform_OpenDirectMusic() < 0) return -1;
      break;
    }
    if (o.AsioOn) {
      SoundSystem.SelfMixing = 1;
      if (Asio_Open() == 0) break;
      o.AsioOn = 0;
      SoundSystem.SelfMixing = 0;
      continue;
    }
    if (o.WaveOutOn) {
      SoundSystem.SelfMixing = 1;
      if (WaveOut_Open() == 0) break;
      o.WaveOutOn = 0;
      SoundSystem.SelfMixing = 0;
      continue;
    }
    if (!o.WasapiOff) {
      if (Wasapi_Open() == 0) {
        o.OutputObject = reinterpret_cast<void*>(1);
        break;
      }
      continue;
    }
    if (o.XAudio2Selected) {
      if (SoundPlatform_OpenXAudio2() == 0) break;
      o.OutputObject = nullptr;
      o.XAudio2Selected = 0;
      continue;
    }
    if (SoundPlatform_OpenDirectSound() < 0) return -1;
    break;
  }
  return SoundPlatform_AfterChoice();
}

int SoundPlatform_AfterChoice() {
  if (!SoundOutput.AsioOn && !SoundOutput.WaveOutOn && SoundOutput.WasapiOff) {
    if (SoundOutput.XAudio2Selected) {
      SoundPlatform_AfterXAudio2();
    } else {
      SoundPlatform_AfterDirectSound();
    }
  }
  // Every start places the platform listener afresh: at the origin, facing
  // +z with +y up, at rest. X3DAudio reads it before the game places one,
  // and a listener placed before a restart does not carry over.
  SoundPlatformListener& l = SoundListenerPlatform;
  l.Front = Vector3F{0.0f, 0.0f, 1.0f};
  l.Top = Vector3F{0.0f, 1.0f, 0.0f};
  l.Position = Vector3F{0.0f, 0.0f, 0.0f};
  l.Velocity = Vector3F{0.0f, 0.0f, 0.0f};
  PlatformListenerCone& cone = g_listenerCone;
  cone.InnerAngle = 2.617994f;
  cone.OuterAngle = 5.759587f;
  cone.InnerVolume = 1.0f;
  cone.OuterVolume = 0.75f;
  cone.InnerLpf = 0.0f;
  cone.OuterLpf = 0.25f;
  cone.InnerReverb = 0.708f;
  cone.OuterReverb = 1.0f;
  return 0;
}

const float* SoundPlatform_ListenerCone() { return &g_listenerCone.InnerAngle; }

int SoundPlatform_SetListenerConeAngles(float inner, float outer) {
  g_listenerCone.InnerAngle = inner;
  g_listenerCone.OuterAngle = outer;
  return 0;
}

int SoundPlatform_SetListenerConeVolumes(float inner, float outer) {
  g_listenerCone.InnerVolume = inner;
  g_listenerCone.OuterVolume = outer;
  return 0;
}

// DirectMusic set-up after its two objects exist: the port report, then
// the performance's audio, whose DirectSound device becomes the output
// object. A failure returns -1 and the start-up shuts the system down.
int SoundPlatform_OpenDirectMusic() {
  void* object = nullptr;
  if (FAILED(Sound_CreateCom(CLSID_DirectMusic, kClsctxInprocServer, IID_IDirectMusic, &object))) {
    LogWriteUtf16(u"DirectMusic オブジェクトの取得に失敗しました\n");
    return -1;
  }
  IDirectMusic* music = static_cast<IDirectMusic*>(object);
  IDirectMusic8* music8 = nullptr;
  if (FAILED(music->QueryInterface(IID_IDirectMusic8, reinterpret_cast<void**>(&music8)))) {
    music->Release();
    LogWriteUtf16(u"DirectMusic8 オブジェクトの取得に失敗しました\n");
    return -1;
  }
  for (DWORD index = 0;; ++index) {
    DMUS_PORTCAPS caps{};
    caps.dwSize = sizeof caps;
    if (music8->EnumPort(index, &caps) != S_OK) break;
    caps.wszDescription[DMUS_MAX_DESCRIPTION - 1] = 0;
    LogPrintfUtf16(u"%s  Device%d:%s ", caps.dwClass == DMUS_PC_OUTPUTCLASS ? u"Output port" : u"Input port",
                   static_cast<int>(index), caps.wszDescription);
  }
  music8->Release();
  music->Release();
  DMUS_AUDIOPARAMS params{};
  params.dwSize = sizeof params;
  params.fInitNow = TRUE;
  params.dwValidData = DMUS_AUDIOPARAMS_FEATURES | DMUS_AUDIOPARAMS_SAMPLERATE;
  params.dwFeatures = DMUS_AUDIOF_ALL;
  params.dwSampleRate = 44100;
  IDirectSound* sound = nullptr;
  const DWORD path = SoundSystem.MidiMode == 1 ? DMUS_APATH_SHARED_STEREOPLUSREVERB : DMUS_APATH_DYNAMIC_STEREO;
  if (FAILED(g_musicPerformance->InitAudio(nullptr, &sound, nullptr, path, 64, DMUS_AUDIOF_ALL, &params)) ||
      sound == nullptr) {
    if (sound != nullptr) sound->Release();
    LogWriteUtf16(u"DirectMusicPerformanceオブジェクトの初期化に失敗しました\n");
    return -1;
  }
  g_directMusicOpen = 1;
  SoundOutput.OutputObject = sound;
  LONG master = 0;
  if (SUCCEEDED(g_musicPerformance->GetGlobalParam(GUID_PerfMasterVolume, &master, sizeof master)))
    SoundSystem.MusicMasterVolume = master;
  return 0;
}

IDirectMusicLoader8* SoundPlatform_MusicLoader() { return g_musicLoader; }
IDirectMusicPerformance8* SoundPlatform_MusicPerformance() { return g_directMusicOpen ? g_musicPerformance : nullptr; }

int SoundPlatform_CloseOutput() {
  Music_DeleteTempFile();
  if (g_directMusicOpen) {
    // The performance's DirectSound device is the output; the performance closes with it.
    g_directMusicOpen = 0;
    if (SoundOutput.OutputObject != nullptr) static_cast<IDirectSound*>(SoundOutput.OutputObject)->Release();
    SoundOutput.OutputObject = nullptr;
    g_musicPerformance->CloseDown();
  }
  Sound_ReleaseCom(g_musicPerformance);
  Sound_ReleaseCom(g_musicLoader);
  if (SoundOutput.OutputObject != nullptr) {
    if (SoundOutput.WaveOutOn) {
      WaveOut_Close();
    } else if (SoundOutput.AsioOn) {
      Asio_Close();
    } else if (!SoundOutput.WasapiOff) {
      Wasapi_Close();
    } else if (!SoundPlatform_CloseXAudio2()) {
      SoundPlatform_CloseDirectSound();
    }
  }
  SoundOutput.OutputObject = nullptr;
  SoundSystem.SelfMixing = 0;
  return 0;
}
