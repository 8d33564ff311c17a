// Korvan: the sound system's Windows layer: the choice of the audio output
// (DirectMusic, ASIO, waveOut, WASAPI, XAudio2, DirectSound, in that order)
// and its close. The SelfMixing outputs live in KvSoundWasapi.cpp,
// KvSoundWaveOut.cpp and KvSoundAsio.cpp, DirectSound in
// KvSoundDirectSound.cpp; XAudio2 and DirectMusic are tried through COM and
// the loader, and fail as on a system without them until their layers exist.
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
// {5A508685-A254-4FBA-9B82-9A24B00306AF}
constexpr CLSID kClsidXAudio2Version27 = {0x5A508685, 0xA254, 0x4FBA, {0x9B, 0x82, 0x9A, 0x24, 0xB0, 0x03, 0x06, 0xAF}};
// {8BCF1F58-9FE7-4583-8AC6-E2ADC465C8BB}
constexpr IID kIidXAudio2Version27 = {0x8BCF1F58, 0x9FE7, 0x4583, {0x8A, 0xC6, 0xE2, 0xAD, 0xC4, 0x65, 0xC8, 0xBB}};
constexpr DWORD kClsctxInprocServer = 0x1;
constexpr DWORD kClsctxAll = 0x17;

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
  // The XAudio2 details belong to its set-up, which fails before this point
  // until its platform layer exists.
  if (!SoundOutput.AsioOn && !SoundOutput.WaveOutOn && SoundOutput.WasapiOff && !SoundOutput.XAudio2Selected) {
    SoundPlatform_AfterDirectSound();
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

// Presets exist only under XAudio2, which is not open before its layer exists.
int SoundPlatform_ReverbPreset(void* destination, int preset) {
  if (!SoundOutput.XAudio2Selected || !SoundSystem.XAudio2Ready) return -1;
  if (destination == nullptr || preset < 0 || preset > 29) return 0;
  return -1;
}

// DirectMusic set-up after its two objects exist: the DirectMusic area
// builds it; until then the set-up fails, which ends the start-up.
int SoundPlatform_OpenDirectMusic() {
  Sound_ReleaseCom(g_musicPerformance);
  Sound_ReleaseCom(g_musicLoader);
  return -1;
}

int SoundPlatform_OpenXAudio2() {
  LogWriteUtf16(u"XAudio2 の初期化を行います\n");
  LogIndent();
  HMODULE module = LoadLibraryW(u"XAudio2_8.dll");
  if (module != nullptr) {
    // The XAudio2 2.8 runtime is driven by the XAudio2 area; until it exists
    // the module is given back and the attempt fails.
    FreeLibrary(module);
    LogOutdent();
    return -1;
  }
  LogWriteUtf16(u"XAudio2 インターフェースの取得を行います....  ");
  void* object = nullptr;
  if (FAILED(Sound_CreateCom(kClsidXAudio2Version27, kClsctxAll, kIidXAudio2Version27, &object))) {
    SoundOutput.OutputObject = nullptr;
    LogWriteUtf16(u"XAudio2インターフェースの取得に失敗しました\n");
    LogOutdent();
    return -1;
  }
  static_cast<IUnknown*>(object)->Release();  // driven by the XAudio2 area, as above
  LogOutdent();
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
    } else {
      SoundPlatform_CloseDirectSound();
    }
  }
  SoundOutput.OutputObject = nullptr;
  SoundSystem.SelfMixing = 0;
  return 0;
}
