// Korvan: the sound system's Windows layer: the choice of the audio output
// (DirectMusic, ASIO, waveOut, WASAPI, XAudio2, DirectSound, in that order)
// and its close. The SelfMixing outputs live in KvSoundWasapi.cpp,
// KvSoundWaveOut.cpp and KvSoundAsio.cpp, DirectSound in
// KvSoundDirectSound.cpp, XAudio2 in KvSoundXAudio2.cpp; DirectMusic is
// tried through COM and fails as on a system without it until its layer
// exists.
#include <unknwn.h>

#include <cstring>

#include "KvLog.h"
#include "KvSound.h"
#include "KvMusic.h"
#include "KvSoundPending.h"
#include "KvSoundPlatform.h"
#include "Windows/KvWinAPI.h"

namespace {

// {D2AC2892-B39B-11D1-8704-00600893B1BD}
constexpr CLSID kClsidDirectMusicLoader = {0xD2AC2892, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
// {19E7C08C-0A44-4E6A-A116-595A7CD5DE8C}
constexpr IID kIidDirectMusicLoader8 = {0x19E7C08C, 0x0A44, 0x4E6A, {0xA1, 0x16, 0x59, 0x5A, 0x7C, 0xD5, 0xDE, 0x8C}};
// {D2AC2881-B39B-11D1-8704-00600893B1BD}
constexpr CLSID kClsidDirectMusicPerformance = {0xD2AC2881, 0xB39B, 0x11D1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD}};
// {679C4137-C62E-4147-B2B4-9D569ACB254C}
constexpr IID kIidDirectMusicPerformance8 = {0x679C4137, 0xC62E, 0x4147, {0xB2, 0xB4, 0x9D, 0x56, 0x9A, 0xCB, 0x25, 0x4C}};
constexpr DWORD kClsctxInprocServer = 0x1;

IUnknown* g_musicLoader = nullptr;
IUnknown* g_musicPerformance = nullptr;

// The platform listener's cone (X3DAudio's listener under XAudio2).
struct PlatformListenerCone {
  float InnerAngle, OuterAngle, InnerVolume, OuterVolume, InnerLpf, OuterLpf, InnerReverb, OuterReverb;
} g_listenerCone;

HRESULT Sound_CreateCom(const CLSID& clsid, DWORD context, const IID& iid, void** object) {
  *object = nullptr;
  if (WinApi.CoCreateInstance == nullptr) return E_FAIL;
  return WinApi.CoCreateInstance(clsid, nullptr, context, iid, object);
}

void Sound_ReleaseCom(IUnknown*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// MIDI modes 1 and 2: the DirectMusic loader and performance. 1 when both
// exist (the DirectMusic set-up follows), 0 when the choice goes on in mode 0.
int Sound_TryDirectMusicObjects() {
  SoundOutput.XAudio2Selected = 0;
  LogWriteUtf16(u"DirectSound8 の初期化を行います\n");
  void* object = nullptr;
  if (FAILED(Sound_CreateCom(kClsidDirectMusicLoader, kClsctxInprocServer, kIidDirectMusicLoader8, &object))) {
    LogWriteUtf16(u"DirectMusicLoader8 オブジェクトの作成に失敗しました\n");
    LogWriteUtf16(u"前バージョンでの初期化処理に移ります\n");
    SoundSystem.MidiMode = 0;
    return 0;
  }
  g_musicLoader = static_cast<IUnknown*>(object);
  if (FAILED(Sound_CreateCom(kClsidDirectMusicPerformance, kClsctxInprocServer, kIidDirectMusicPerformance8, &object))) {
    Sound_ReleaseCom(g_musicLoader);
    LogWriteUtf16(u"DirectMusicPerformance オブジェクトの作成に失敗しました\n");
    SoundSystem.MidiMode = 0;
    return 0;
  }
  g_musicPerformance = static_cast<IUnknown*>(object);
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

// DirectMusic set-up after its two objects exist: the DirectMusic area
// builds it; until then the set-up fails, which ends the start-up.
int SoundPlatform_OpenDirectMusic() {
  Sound_ReleaseCom(g_musicPerformance);
  Sound_ReleaseCom(g_musicLoader);
  return -1;
}

int SoundPlatform_CloseOutput() {
  Music_DeleteTempFile();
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
