// Korvan: the XAudio2 output: its set-up in the output choice (the 2.8
// runtime library, else the COM-registered 2.7 runtime with X3DAudio), the
// reverb presets converted to native parameters, the close, and the XAudio2
// half of the platform sound buffers: a source voice per SoundBuffer fed in
// slices from its WaveDataBlock by the voice callback, for 3D buffers a
// submix voice carrying the reverb effect, and X3DAudio's matrix, filters
// and Doppler factor.
#include <xaudio2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "KvLog.h"
#include "KvMemory.h"
#include "KvSound.h"
#include "KvSoundPlatform.h"
#include "KvSoundXAudio2.h"
#include "KvSound3D.h"
#include "KvSystem.h"
#include "Windows/KvWinAPI.h"

namespace {

// Activation contexts passed to CoCreateInstance: in-process only for the 2.7 reverb effect, the
// wide set for the 2.7 engine.
constexpr DWORD kClsctxInprocServer = 0x1;
constexpr DWORD kClsctxAll = 0x17;

// The published I3DL2 presets, in the table's order (Forest first).
const XAUDIO2FX_REVERB_I3DL2_PARAMETERS kI3dl2Presets[30] = {
    {100, -1000, -3300, 0.0f, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 79.0f, 100.0f, 5000.0f},     // forest
    {100, -10000, 0, 0.0f, 1.00f, 0.50f, -10000, 0.020f, -10000, 0.040f, 100.0f, 100.0f, 5000.0f},   // default
    {100, -1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f},     // generic
    {100, -1000, -6000, 0.0f, 0.17f, 0.10f, -1204, 0.001f, 207, 0.002f, 100.0f, 100.0f, 5000.0f},    // padded cell
    {100, -1000, -454, 0.0f, 0.40f, 0.83f, -1646, 0.002f, 53, 0.003f, 100.0f, 100.0f, 5000.0f},      // room
    {100, -1000, -1200, 0.0f, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 100.0f, 60.0f, 5000.0f},     // bathroom
    {100, -1000, -6000, 0.0f, 0.50f, 0.10f, -1376, 0.003f, -1104, 0.004f, 100.0f, 100.0f, 5000.0f},  // living room
    {100, -1000, -300, 0.0f, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 100.0f, 100.0f, 5000.0f},       // stone room
    {100, -1000, -476, 0.0f, 4.32f, 0.59f, -789, 0.020f, -289, 0.030f, 100.0f, 100.0f, 5000.0f},     // auditorium
    {100, -1000, -500, 0.0f, 3.92f, 0.70f, -1230, 0.020f, -2, 0.029f, 100.0f, 100.0f, 5000.0f},      // concert hall
    {100, -1000, 0, 0.0f, 2.91f, 1.30f, -602, 0.015f, -302, 0.022f, 100.0f, 100.0f, 5000.0f},        // cave
    {100, -1000, -698, 0.0f, 7.24f, 0.33f, -1166, 0.020f, 16, 0.030f, 100.0f, 100.0f, 5000.0f},      // arena
    {100, -1000, -1000, 0.0f, 10.05f, 0.23f, -602, 0.020f, 198, 0.030f, 100.0f, 100.0f, 5000.0f},    // hangar
    {100, -1000, -4000, 0.0f, 0.30f, 0.10f, -1831, 0.002f, -1630, 0.030f, 100.0f, 100.0f, 5000.0f},  // carpeted hallway
    {100, -1000, -300, 0.0f, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 100.0f, 100.0f, 5000.0f},     // hallway
    {100, -1000, -237, 0.0f, 2.70f, 0.79f, -1214, 0.013f, 395, 0.020f, 100.0f, 100.0f, 5000.0f},     // stone corridor
    {100, -1000, -270, 0.0f, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 100.0f, 100.0f, 5000.0f},      // alley
    {100, -1000, -800, 0.0f, 1.49f, 0.67f, -2273, 0.007f, -2217, 0.011f, 50.0f, 100.0f, 5000.0f},    // city
    {100, -1000, -2500, 0.0f, 1.49f, 0.21f, -2780, 0.300f, -2014, 0.100f, 27.0f, 100.0f, 5000.0f},   // mountains
    {100, -1000, -1000, 0.0f, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 100.0f, 100.0f, 5000.0f},   // quarry
    {100, -1000, -2000, 0.0f, 1.49f, 0.50f, -2466, 0.179f, -2514, 0.100f, 21.0f, 100.0f, 5000.0f},   // plain
    {100, -1000, 0, 0.0f, 1.65f, 1.50f, -1363, 0.008f, -1153, 0.012f, 100.0f, 100.0f, 5000.0f},      // parking lot
    {100, -1000, -1000, 0.0f, 2.81f, 0.14f, 429, 0.014f, 648, 0.021f, 80.0f, 60.0f, 5000.0f},        // sewer pipe
    {100, -1000, -4000, 0.0f, 1.49f, 0.10f, -449, 0.007f, 1700, 0.011f, 100.0f, 100.0f, 5000.0f},    // underwater
    {100, -1000, -600, 0.0f, 1.10f, 0.83f, -400, 0.005f, 500, 0.010f, 100.0f, 100.0f, 5000.0f},      // small room
    {100, -1000, -600, 0.0f, 1.30f, 0.83f, -1000, 0.010f, -200, 0.020f, 100.0f, 100.0f, 5000.0f},    // medium room
    {100, -1000, -600, 0.0f, 1.50f, 0.83f, -1600, 0.020f, -1000, 0.040f, 100.0f, 100.0f, 5000.0f},  // large room
    {100, -1000, -600, 0.0f, 1.80f, 0.70f, -1300, 0.015f, -800, 0.030f, 100.0f, 100.0f, 5000.0f},    // medium hall
    {100, -1000, -600, 0.0f, 1.80f, 0.70f, -2000, 0.030f, -1400, 0.060f, 100.0f, 100.0f, 5000.0f},   // large hall
    {100, -1000, -200, 0.0f, 1.30f, 0.90f, 0, 0.002f, 0, 0.010f, 100.0f, 75.0f, 5000.0f},            // plate
};

// The distance curves every 3D voice's emitter points at.
X3DAUDIO_DISTANCE_CURVE_POINT g_volumePoints[2] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
// Distances are fractions of the emitter's CurveDistanceScaler. With the starting scaler of 14 the
// low-frequency share is gone at 3.5 units, while the volume reaches zero at 14.
X3DAUDIO_DISTANCE_CURVE_POINT g_lfePoints[3] = {{0.0f, 1.0f}, {0.25f, 0.0f}, {1.0f, 0.0f}};
// The reverb send grows with distance before it fades: 0.5 at the emitter, full at three quarters
// of the reach (10.5 units for a scaler of 14), zero at the edge.
X3DAUDIO_DISTANCE_CURVE_POINT g_reverbPoints[3] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};
X3DAUDIO_DISTANCE_CURVE g_volumeCurve = {g_volumePoints, 2};
X3DAUDIO_DISTANCE_CURVE g_lfeCurve = {g_lfePoints, 3};
X3DAUDIO_DISTANCE_CURVE g_reverbCurve = {g_reverbPoints, 3};

// The open output, one per process. Engine is set on the 2.8 path and Legacy on the 2.7 path;
// helpers pick the interface by which of the two is not null.
struct XAudio2State {
  // Written as one of the last steps of a successful open, so 0 also covers a set-up that failed
  // half-way.
  int Version = 0;  // 8 or 7 while open
  HMODULE Module = nullptr;     // XAudio2_8.dll
  HMODULE X3DModule = nullptr;  // X3DAudio1_7.dll (2.7)
  PFN_XAudio2Create Create = nullptr;
  PFN_CreateAudioVolumeMeter CreateMeter = nullptr;
  PFN_CreateAudioReverb CreateReverb = nullptr;
  PFN_X3DAudioInitialize X3DInitialize = nullptr;
  PFN_X3DAudioCalculate X3DCalculate = nullptr;
  IXAudio2* Engine = nullptr;
  IXAudio2Legacy* Legacy = nullptr;
  IXAudio2MasteringVoice* Master = nullptr;
  // Stereo is the fallback when the device cannot be asked for its layout. Channels and
  // ChannelMask must agree, because X3DAudio sizes its matrix by them.
  UINT32 Channels = 2;
  DWORD ChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  X3DAUDIO_HANDLE X3D{};
  XAUDIO2FX_REVERB_PARAMETERS Presets[30]{};  // the 2.7 form uses Common only
} g_x;

// The voice callback and the X3DAudio state of one XAudio2 SoundBuffer.
class VoiceState final : public IXAudio2VoiceCallback {
 public:
  // The owner is borrowed. The buffer holds this object in VoiceCallback and deletes it in
  // DropVoiceObjects, so the back pointer stays good for the callback's life.
  explicit VoiceState(SoundBuffer* owner) : Owner(owner) {}
  void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) override;
  void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override {}
  void STDMETHODCALLTYPE OnStreamEnd() override {}
  void STDMETHODCALLTYPE OnBufferStart(void*) override {}
  // Called on XAudio2's own thread when a submitted slice is finished or flushed. The play
  // position jumps to the end of what has been queued so far, so it moves in slices and not frame
  // by frame.
  void STDMETHODCALLTYPE OnBufferEnd(void* context) override {
    SoundBuffer* b = static_cast<SoundBuffer*>(context);
    if (b != nullptr) b->PlayPosition = b->MixPosition;
  }
  void STDMETHODCALLTYPE OnLoopEnd(void*) override {}
  void STDMETHODCALLTYPE OnVoiceError(void*, HRESULT) override {}

  SoundBuffer* Owner;
  // After XAudio2Buffer_Setup3D this points at Cone and Azimuths of the same object. A plain copy
  // into another VoiceState would keep pointing into the source, so the pointers must be set again
  // after copying.
  X3DAUDIO_EMITTER Emitter{};
  X3DAUDIO_CONE Cone{};
  float Azimuths[8]{};
};

// These three give the buffer's untyped members their types back. They return null when nothing
// was made, which the callers use as the test for a missing voice, a 2D buffer or a missing state.
IXAudio2SourceVoice* Voice_Of(SoundBuffer* b) { return static_cast<IXAudio2SourceVoice*>(b->PlatformBuffer); }
IXAudio2SubmixVoice* Submix_Of(SoundBuffer* b) { return static_cast<IXAudio2SubmixVoice*>(b->SubmixVoice); }
VoiceState* State_Of(SoundBuffer* b) { return static_cast<VoiceState*>(b->VoiceCallback); }

// The reverb effect accepts a parameter block of its own exact size: 52 bytes of common fields for
// 2.7, and 4 more for DisableLateField in 2.8.
UINT32 ReverbBytes() { return g_x.Version == 8 ? 56u : 52u; }

// The published I3DL2-to-native conversion (the late-field switch cleared).
void ConvertI3dl2(const XAUDIO2FX_REVERB_I3DL2_PARAMETERS& in, XAUDIO2FX_REVERB_PARAMETERS* out) {
  XAUDIO2FX_REVERB_PARAMETERS_27& n = out->Common;
  n.RearDelay = XAUDIO2FX_REVERB_DEFAULT_REAR_DELAY;
  n.PositionLeft = XAUDIO2FX_REVERB_DEFAULT_POSITION;
  n.PositionRight = XAUDIO2FX_REVERB_DEFAULT_POSITION;
  n.PositionMatrixLeft = XAUDIO2FX_REVERB_DEFAULT_POSITION_MATRIX;
  n.PositionMatrixRight = XAUDIO2FX_REVERB_DEFAULT_POSITION_MATRIX;
  n.RoomSize = XAUDIO2FX_REVERB_DEFAULT_ROOM_SIZE;
  n.LowEQCutoff = XAUDIO2FX_REVERB_DEFAULT_LOW_EQ_CUTOFF;
  n.HighEQCutoff = XAUDIO2FX_REVERB_DEFAULT_HIGH_EQ_CUTOFF;
  // I3DL2 levels are hundredths of a decibel and the native ones are decibels, so -1000 becomes
  // -10.0. The reflections and reverb gains below are divided likewise.
  n.RoomFilterMain = static_cast<float>(in.Room) / 100.0f;
  n.RoomFilterHF = static_cast<float>(in.RoomHF) / 100.0f;
  // A ratio of 1 or more means the high frequencies ring longer than the low ones. The longer time
  // then becomes the decay time and the low band is cut instead: the cave's 2.91 s at 1.30 gives
  // about 3.78 s.
  if (in.DecayHFRatio >= 1.0f) {
    int index = static_cast<int>(-4.0 * std::log10(in.DecayHFRatio));
    // The limit of -8 keeps the gain step in 0 to 8, where 8 is no cut; without it the cast to
    // BYTE would wrap to a large value.
    if (index < -8) index = -8;
    n.LowEQGain = static_cast<BYTE>(index < 0 ? index + 8 : 8);
    n.HighEQGain = 8;
    n.DecayTime = in.DecayTime * in.DecayHFRatio;
  } else {
    // The cast truncates towards zero. For the hangar's ratio 0.23, 4 * log10 is about -2.55, the
    // index is -2 and HighEQGain becomes 6.
    int index = static_cast<int>(4.0 * std::log10(in.DecayHFRatio));
    if (index < -8) index = -8;
    n.LowEQGain = 8;
    n.HighEQGain = static_cast<BYTE>(index < 0 ? index + 8 : 8);
    n.DecayTime = in.DecayTime;
  }
  // Seconds to whole milliseconds, held between 1 and one below the effect's maximum. The
  // mountains' 0.300 s is 300 ms, which meets the limit of 300 and becomes 299.
  float reflectionsDelay = in.ReflectionsDelay * 1000.0f;
  if (reflectionsDelay >= XAUDIO2FX_REVERB_MAX_REFLECTIONS_DELAY) {
    reflectionsDelay = static_cast<float>(XAUDIO2FX_REVERB_MAX_REFLECTIONS_DELAY - 1);
  } else if (reflectionsDelay <= 1) {
    reflectionsDelay = 1;
  }
  n.ReflectionsDelay = static_cast<UINT32>(reflectionsDelay);
  float reverbDelay = in.ReverbDelay * 1000.0f;
  // The same upper limit for the late reverb, whose maximum is 85: the plain's 0.100 s becomes 84
  // ms. There is no lower limit of 1 here, so a delay of 0 passes.
  if (reverbDelay >= XAUDIO2FX_REVERB_MAX_REVERB_DELAY) {
    reverbDelay = static_cast<float>(XAUDIO2FX_REVERB_MAX_REVERB_DELAY - 1);
  }
  n.ReverbDelay = static_cast<BYTE>(reverbDelay);
  n.ReflectionsGain = in.Reflections / 100.0f;
  n.ReverbGain = in.Reverb / 100.0f;
  // Percent to the effect's steps of 0 to 15, rounded down: 79 percent gives 11. I3DL2 has a
  // single diffusion value, so the early and late stages share it.
  n.EarlyDiffusion = static_cast<BYTE>(15.0f * in.Diffusion / 100.0f);
  n.LateDiffusion = n.EarlyDiffusion;
  n.Density = in.Density;
  n.RoomFilterFreq = in.HFReference;
  n.WetDryMix = in.WetDryMix;
  out->DisableLateField = 0;
}

// The last step of both set-up paths. XAudio2Ready is raised after the table is filled, since
// SoundPlatform_ReverbPreset hands out entries on the strength of that flag.
void ConvertPresets() {
  for (int i = 0; i < 30; ++i) ConvertI3dl2(kI3dl2Presets[i], &g_x.Presets[i]);
  SoundSystem.XAudio2Ready = 1;
}

HRESULT CreateCom(const CLSID& clsid, DWORD context, const IID& iid, void** object) {
  *object = nullptr;
  // The COM entry point is reached through a function table and may be absent. The caller's
  // pointer was cleared above, so a failure leaves null and not a stale value.
  if (WinApi.CoCreateInstance == nullptr) return E_FAIL;
  return WinApi.CoCreateInstance(clsid, nullptr, context, iid, object);
}

// Gives null when the library has no such export, so the results must be tested before they are
// called.
template <class F>
F Lookup(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Everything the set-up made, given back (a failed set-up or the close).
void ReleaseAll() {
  // The order matters: the mastering voice goes before its engine, and both before FreeLibrary,
  // because their code lies in the library. Source and submix voices that still send to the master
  // must already be destroyed, or XAudio2 will not destroy it.
  if (g_x.Master != nullptr) g_x.Master->DestroyVoice();
  if (g_x.Engine != nullptr) g_x.Engine->Release();
  if (g_x.Legacy != nullptr) g_x.Legacy->Release();
  if (g_x.Module != nullptr) FreeLibrary(g_x.Module);
  if (g_x.X3DModule != nullptr) FreeLibrary(g_x.X3DModule);
  // Every other field goes back to its default, Version 0 included, but the converted presets are
  // carried over. XAudio2Ready, cleared below, is what closes them to SoundPlatform_ReverbPreset.
  XAudio2State fresh;
  std::memcpy(fresh.Presets, g_x.Presets, sizeof fresh.Presets);
  g_x = fresh;
  SoundSystem.XAudio2Ready = 0;
  SoundOutput.OutputObject = nullptr;
}

// Expects Module to be loaded. On failure it returns with whatever was made still in g_x, and the
// caller gives that back through ReleaseAll.
int Open28() {
  LogWriteUtf16(u"XAudio2_8.dll を使用します\n");
  g_x.Create = Lookup<PFN_XAudio2Create>(g_x.Module, "XAudio2Create");
  g_x.CreateMeter = Lookup<PFN_CreateAudioVolumeMeter>(g_x.Module, "CreateAudioVolumeMeter");
  g_x.CreateReverb = Lookup<PFN_CreateAudioReverb>(g_x.Module, "CreateAudioReverb");
  // In 2.8 the X3DAudio functions are exports of the same library, so X3DModule stays null on this
  // path.
  g_x.X3DInitialize = Lookup<PFN_X3DAudioInitialize>(g_x.Module, "X3DAudioInitialize");
  g_x.X3DCalculate = Lookup<PFN_X3DAudioCalculate>(g_x.Module, "X3DAudioCalculate");
  LogWriteUtf16(u"XAudio2 インターフェースの取得と初期化を行います....  ");
  HRESULT hr = g_x.Create != nullptr ? g_x.Create(&g_x.Engine, 0, XAUDIO2_DEFAULT_PROCESSOR) : E_FAIL;
  if (FAILED(hr) || g_x.Engine == nullptr) {
    // Cleared so that ReleaseAll does not call Release through a pointer left by a failed create.
    g_x.Engine = nullptr;
    LogWriteUtf16(u"初期化に失敗しました\n");
    LogPrintfUtf16(u"エラーコード %x", static_cast<unsigned>(hr));
    return -1;
  }
  SoundOutput.OutputObject = g_x.Engine;
  LogWriteUtf16(u"成功 Ver2.8\n");
  if (FAILED(g_x.Engine->CreateMasteringVoice(&g_x.Master, XAUDIO2_DEFAULT_CHANNELS,
                                              static_cast<UINT32>(SoundSystem.OutputFrequency), 0, nullptr, nullptr,
                                              AudioCategory_GameEffects)) ||
      g_x.Master == nullptr) {
    g_x.Master = nullptr;
    LogWriteUtf16(u"XAudio2MasteringVoiceの作成に失敗しました\n");
    return -1;
  }
  // Without positioning or the reverb factory 3D buffers could not work, so a library lacking them
  // fails the whole set-up, though the engine and master already exist.
  if (g_x.X3DInitialize == nullptr || g_x.X3DCalculate == nullptr || g_x.CreateReverb == nullptr) return -1;
  g_x.Version = 8;
  ConvertPresets();
  return 0;
}

// The 2.7 path: a COM object that must be initialized in a second step, with X3DAudio in a library
// of its own. COM has to be initialized on the calling thread beforehand. As in Open28, a failure
// leaves the cleaning up to the caller.
int Open27() {
  LogWriteUtf16(u"XAudio2 インターフェースの取得を行います....  ");
  void* object = nullptr;
  if (FAILED(CreateCom(CLSID_XAudio2_7, kClsctxAll, IID_IXAudio2_7, &object)) || object == nullptr) {
    SoundOutput.OutputObject = nullptr;
    LogWriteUtf16(u"XAudio2インターフェースの取得に失敗しました\n");
    return -1;
  }
  g_x.Legacy = static_cast<IXAudio2Legacy*>(object);
  SoundOutput.OutputObject = g_x.Legacy;
  LogPrintfUtf16(u"成功 Ver2.%d\n", 7);
  LogWriteUtf16(u"引き続きインターフェースの初期化処理...  ");
  // The 2.7 object cannot create voices until Initialize has succeeded.
  HRESULT hr = g_x.Legacy->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR);
  if (FAILED(hr)) {
    LogWriteUtf16(u"初期化に失敗しました\n");
    LogPrintfUtf16(u"エラーコード %x", static_cast<unsigned>(hr));
    return -1;
  }
  LogWriteUtf16(u"成功\n");
  LogWriteUtf16(u"X3DAudio.DLL の読み込み中... ");
  g_x.X3DModule = LoadLibraryW(u"X3DAudio1_7.dll");
  // X3DAudio is a condition for this output: without it the engine that was already initialized is
  // given up as well.
  if (g_x.X3DModule == nullptr) {
    LogWriteUtf16(u"失敗、X3DAudio、XAudio2は使用しません\n");
    return -1;
  }
  LogWriteUtf16(u"成功\n");
  g_x.X3DInitialize = Lookup<PFN_X3DAudioInitialize>(g_x.X3DModule, "X3DAudioInitialize");
  g_x.X3DCalculate = Lookup<PFN_X3DAudioCalculate>(g_x.X3DModule, "X3DAudioCalculate");
  // The 2.7 call takes a device index where 2.8 takes a device name and a stream category. Index 0
  // is the default device, the same one SoundPlatform_AfterXAudio2 asks for its details.
  if (FAILED(g_x.Legacy->CreateMasteringVoice(&g_x.Master, XAUDIO2_DEFAULT_CHANNELS,
                                              static_cast<UINT32>(SoundSystem.OutputFrequency), 0, 0, nullptr)) ||
      g_x.Master == nullptr) {
    g_x.Master = nullptr;
    LogWriteUtf16(u"XAudio2MasteringVoiceの作成に失敗しました\n");
    return -1;
  }
  if (g_x.X3DInitialize == nullptr || g_x.X3DCalculate == nullptr) return -1;
  g_x.Version = 7;
  ConvertPresets();
  return 0;
}

// The ratio limit of 1024 is set at creation and caps later SetFrequencyRatio calls. Null sends
// connect the voice straight to the mastering voice.
HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, IXAudio2VoiceCallback* callback,
                          const XAUDIO2_VOICE_SENDS* sends) {
  if (g_x.Engine != nullptr) return g_x.Engine->CreateSourceVoice(voice, format, 0, 1024.0f, callback, sends, nullptr);
  if (g_x.Legacy != nullptr) return g_x.Legacy->CreateSourceVoice(voice, format, 0, 1024.0f, callback, sends, nullptr);
  return E_FAIL;
}

// The submix runs at the same rate as the mastering voice. XAudio2 demands one input rate among
// the destinations of a voice, and a 3D source voice sends to both.
HRESULT CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT32 channels, const XAUDIO2_EFFECT_CHAIN* chain) {
  UINT32 rate = static_cast<UINT32>(SoundSystem.OutputFrequency);
  if (g_x.Engine != nullptr) return g_x.Engine->CreateSubmixVoice(voice, channels, rate, 0, 0, nullptr, chain);
  if (g_x.Legacy != nullptr) return g_x.Legacy->CreateSubmixVoice(voice, channels, rate, 0, 0, nullptr, chain);
  return E_FAIL;
}

// What a failed create made, given back.
void DropVoiceObjects(SoundBuffer* buffer) {
  // The source voice goes first: it sends to the submix, which cannot be destroyed while something
  // feeds it. DestroyVoice also waits for a running callback to end, so the state may be deleted
  // only after it. Missing objects are skipped, and the members are cleared, so a second call does
  // nothing. Wave is left alone.
  if (Voice_Of(buffer) != nullptr) Voice_Of(buffer)->DestroyVoice();
  if (Submix_Of(buffer) != nullptr) Submix_Of(buffer)->DestroyVoice();
  if (buffer->ReverbEffect != nullptr) static_cast<IUnknown*>(buffer->ReverbEffect)->Release();
  delete State_Of(buffer);
  buffer->PlatformBuffer = buffer->SubmixVoice = buffer->ReverbEffect = buffer->VoiceCallback = nullptr;
}

// Hundredths of a decibel to an amplitude factor: 0 gives 1.0, -600 gives about 0.501 and -2000
// gives 0.1.
float LevelGain(int level) { return static_cast<float>(std::pow(10.0, level / 2000.0)); }

}  // namespace

// ---------------------------------------------------------------- the voice callback

void VoiceState::OnVoiceProcessingPassStart(UINT32 bytesRequired) {
  // Runs on XAudio2's thread before the voice is processed and queues at least bytesRequired bytes
  // where the wave allows, going on from MixPosition. It must stay short, as the audio engine
  // waits for it.
  SoundBuffer* b = Owner;
  IXAudio2SourceVoice* voice = Voice_Of(b);
  if (b->Wave == nullptr || voice == nullptr || bytesRequired == 0) return;
  // The doubled copy is used where there is one. Positions count frames, not bytes, so they mean
  // the same place in both forms.
  const uint8_t* data = b->Wave->ExpandedData != nullptr ? b->Wave->ExpandedData : b->Wave->Data;
  // VoiceChannels and not Format.Channels: a 16-bit mono wave played from its doubled copy has
  // frames of 4 bytes.
  const UINT32 frameSize = b->Format.BitsPerSample * b->VoiceChannels / 8;
  if (frameSize == 0 || bytesRequired < frameSize) return;  // less than a frame: nothing this pass
  // A sixtieth of a second, 735 frames at 44100 Hz. The floor of 1 keeps the loop advancing at
  // rates below 60.
  const UINT32 slice = std::max<UINT32>(1, b->Format.SamplesPerSec / 60);
  const UINT32 frames = static_cast<UINT32>(std::max(b->FrameCount, 0));
  UINT32 position = static_cast<UINT32>(std::max(b->MixPosition, 0));
  UINT32 queued = 0;
  while (queued < bytesRequired) {
    if (position >= frames) {
      // The end of a wave that does not loop: the position is stored before the halt, because this
      // return skips the store at the bottom.
      if (!b->Loop) {
        b->MixPosition = static_cast<int32_t>(position);
        SoundBuffer_Halt(b, 0);
        return;
      }
      position = 0;
      // An empty looping wave would otherwise wrap to 0 again and again and hang the audio thread.
      if (frames == 0) break;
    }
    UINT32 n = std::min(slice, frames - position);
    UINT32 bytes = n * frameSize;
    // A slice is cut down when it alone exceeds the whole request: for 16-bit stereo, 2940 bytes
    // against a request of 1764 becomes 441 frames. The test is against the full request and not
    // the rest, so the last slice may overshoot; a request of 4000 queues 5880. The check for a
    // full frame above keeps n at 1 or more.
    if (bytes > bytesRequired) {
      n = bytesRequired / frameSize;
      bytes = n * frameSize;
    }
    XAUDIO2_BUFFER submit{};
    submit.AudioBytes = bytes;
    // XAudio2 copies the small descriptor but reads the samples in place, so the wave must stay
    // allocated while slices are queued. The widening keeps the byte offset from overflowing 32
    // bits.
    submit.pAudioData = data + static_cast<size_t>(position) * frameSize;
    // Comes back as the argument of OnBufferEnd.
    submit.pContext = b;
    voice->SubmitSourceBuffer(&submit, nullptr);
    position += n;
    queued += bytes;
  }
  b->MixPosition = static_cast<int32_t>(position);
}

// ---------------------------------------------------------------- set-up and close

int SoundPlatform_OpenXAudio2() {
  LogWriteUtf16(u"XAudio2 の初期化を行います\n");
  LogIndent();
  g_x.Module = LoadLibraryW(u"XAudio2_8.dll");
  // The choice rests on whether the 2.8 library loads. If it loads and its set-up then fails, 2.7
  // is not tried.
  int result = g_x.Module != nullptr ? Open28() : Open27();
  if (result < 0) {
    ReleaseAll();
    LogOutdent();
    return -1;
  }
  return 0;
}

// The second step after a successful open: finds the speaker layout and prepares X3DAudio for it.
// It must run before the first XAudio2Buffer_Apply3D, which uses the handle and the channel count.
// With no open output it does nothing and reports 0.
int SoundPlatform_AfterXAudio2() {
  if (g_x.Version == 0) return 0;
  if (g_x.Version == 7) {
    XAUDIO2_DEVICE_DETAILS details{};
    if (SUCCEEDED(g_x.Legacy->GetDeviceDetails(0, &details))) {
      LogIndent();
      LogPrintfUtf16(u"Device Name : %s", reinterpret_cast<const char16_t*>(details.DisplayName));
      LogPrintfUtf16(u"チャンネル数:%d", details.OutputFormat.Format.nChannels);
      LogPrintfUtf16(u"ビット精度:%dbit", details.OutputFormat.Format.wBitsPerSample);
      LogPrintfUtf16(u"サンプリングレート:%dHz", details.OutputFormat.Format.nSamplesPerSec);
      LogOutdent();
      g_x.Channels = details.OutputFormat.Format.nChannels;
      g_x.ChannelMask = details.OutputFormat.dwChannelMask;
    }
  } else {
    DWORD mask = 0;
    if (SUCCEEDED(g_x.Master->GetChannelMask(&mask))) g_x.ChannelMask = mask;
    UINT32 count = 0;
    // Counts the speakers: m &= m - 1 clears the lowest set bit, so the mask 0x3F takes six rounds
    // and gives 6 channels. If the query failed, the stereo mask gives 2.
    for (DWORD m = g_x.ChannelMask; m != 0; m &= m - 1) ++count;
    g_x.Channels = count;
  }
  // The speed of sound in units per second, which makes one unit of position a metre for the
  // Doppler factor.
  g_x.X3DInitialize(g_x.ChannelMask, 343.5f, g_x.X3D);
  return 0;
}

// Returns 1 when something was closed and 0 when nothing was open. Release the buffers first, as
// their voices send to the mastering voice destroyed here.
int SoundPlatform_CloseXAudio2() {
  if (g_x.Version == 0) return 0;
  ReleaseAll();
  return 1;
}

int SoundPlatform_ReverbPreset(void* destination, int preset) {
  if (!SoundOutput.XAudio2Selected || !SoundSystem.XAudio2Ready) return -1;
  // A null destination answers whether presets are available at all; it is tested before the
  // index, so the index does not matter then.
  if (destination == nullptr) return 0;
  // The unsigned cast turns a negative index into a large one, so one comparison rejects both
  // ends.
  if (static_cast<unsigned>(preset) >= 30u) return -1;
  // The common 52 bytes are copied for both versions, and the destination must have room for them.
  std::memcpy(destination, &g_x.Presets[preset].Common, sizeof(XAUDIO2FX_REVERB_PARAMETERS_27));
  return 0;
}

int SoundPlatform_XAudio2Version() { return g_x.Version; }

// ---------------------------------------------------------------- buffers

int XAudio2Buffer_Create(SoundBuffer* buffer, int byteSize, const WaveFormat* format, SoundBuffer* share, int is3D) {
  // Builds in order of need: reverb and submix, the wave, the callback, then the source voice that
  // refers to them. With a share, its format and length replace the arguments and its wave is used
  // jointly.
  WaveFormat f{};
  if (share != nullptr) {
    f = share->Format;
    byteSize = share->FrameCount * share->Format.BlockAlign;
  } else {
    if (format == nullptr) return -1;
    f = *format;
  }
  if (byteSize < 0 || f.Channels == 0 || f.BlockAlign == 0) return -1;
  // Cleared before anything is made, so DropVoiceObjects can undo a create that stops at any later
  // point. The buffer must not hold voices yet, as their pointers would be lost here.
  buffer->PlatformBuffer = buffer->SubmixVoice = buffer->ReverbEffect = buffer->VoiceCallback = nullptr;
  if (is3D) {
    IUnknown* effect = nullptr;
    if (g_x.Version == 8) {
      if (g_x.CreateReverb == nullptr || FAILED(g_x.CreateReverb(&effect))) effect = nullptr;
    } else {
      void* object = nullptr;
      if (SUCCEEDED(CreateCom(CLSID_AudioReverb_7, kClsctxInprocServer, IID_IUnknown, &object))) {
        effect = static_cast<IUnknown*>(object);
      }
    }
    if (effect == nullptr) return -1;
    // The buffer keeps its own reference to the effect, which DropVoiceObjects releases after the
    // submix is gone.
    buffer->ReverbEffect = effect;
    XAUDIO2_EFFECT_DESCRIPTOR descriptor{effect, TRUE, f.Channels};
    XAUDIO2_EFFECT_CHAIN chain{1, &descriptor};
    IXAudio2SubmixVoice* submix = nullptr;
    if (FAILED(CreateSubmixVoice(&submix, f.Channels, &chain)) || submix == nullptr) {
      DropVoiceObjects(buffer);
      return -1;
    }
    buffer->SubmixVoice = submix;
    // A new 3D buffer starts on preset 0. The whole block is stored and ReverbBytes picks how much
    // of it this version is given.
    std::memcpy(buffer->ReverbParams, &g_x.Presets[0], sizeof(XAUDIO2FX_REVERB_PARAMETERS));
    submix->SetEffectParameters(0, buffer->ReverbParams, ReverbBytes(), XAUDIO2_COMMIT_NOW);
    // Off until XAudio2Buffer_Start enables it, so an idle buffer costs no reverb processing.
    submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
  }
  WAVEFORMATEX voiceFormat{};
  voiceFormat.wFormatTag = f.FormatTag;
  voiceFormat.nChannels = f.Channels;
  voiceFormat.nSamplesPerSec = f.SamplesPerSec;
  voiceFormat.nAvgBytesPerSec = f.AvgBytesPerSec;
  voiceFormat.nBlockAlign = f.BlockAlign;
  voiceFormat.wBitsPerSample = f.BitsPerSample;
  // A mono 2D wave is played as stereo from a doubled copy, so that pan has a left and a right
  // volume to work on. A 3D wave stays mono, as X3DAudio's matrix spreads it over the speakers.
  // For 16-bit mono the block grows from 2 to 4 bytes.
  const bool expand = !is3D && f.Channels == 1;
  if (expand) {
    voiceFormat.nChannels = 2;
    voiceFormat.nBlockAlign = static_cast<WORD>(f.BitsPerSample * 2 / 8);
    voiceFormat.nAvgBytesPerSec = voiceFormat.nBlockAlign * f.SamplesPerSec;
  }
  buffer->VoiceChannels = voiceFormat.nChannels;
  if (share != nullptr) {
    buffer->Wave = share->Wave;
    // The count pairs this buffer with the joint wave. A doubled copy belongs to the block, so it
    // is shared as well.
    if (buffer->Wave != nullptr) buffer->Wave->RefCount++;
  } else {
    buffer->Wave = WaveDataBlock_Alloc(byteSize);
    if (buffer->Wave != nullptr && expand) {
      // The size is widened before doubling, since twice a large int would overflow. The 16 extra
      // bytes lie behind the audio data and are not cleared.
      buffer->Wave->ExpandedData = static_cast<uint8_t*>(KV_ALLOC(static_cast<uint64_t>(byteSize) * 2 + 16));
      if (buffer->Wave->ExpandedData == nullptr) {
        DropVoiceObjects(buffer);
        return -1;  // the caller drops the block
      }
      std::memset(buffer->Wave->ExpandedData, 0, static_cast<size_t>(byteSize) * 2);
    }
  }
  if (buffer->Wave == nullptr) {
    DropVoiceObjects(buffer);
    return -1;
  }
  // Made before the source voice, because XAudio2 takes the callback at creation and it cannot be
  // changed later.
  VoiceState* state = new (std::nothrow) VoiceState(buffer);
  if (state == nullptr) {
    DropVoiceObjects(buffer);
    return -1;
  }
  buffer->VoiceCallback = state;
  // The dry path and the reverb path of a 3D voice. USEFILTER gives each send its own filter,
  // without which SetOutputFilterParameters in XAudio2Buffer_Apply3D would fail.
  XAUDIO2_SEND_DESCRIPTOR sendList[2] = {{XAUDIO2_SEND_USEFILTER, g_x.Master},
                                         {XAUDIO2_SEND_USEFILTER, Submix_Of(buffer)}};
  XAUDIO2_VOICE_SENDS sends{2, sendList};
  IXAudio2SourceVoice* voice = nullptr;
  if (FAILED(CreateSourceVoice(&voice, &voiceFormat, state, is3D ? &sends : nullptr)) || voice == nullptr) {
    // As in the failures above, Wave stays in the buffer for the caller to drop.
    DropVoiceObjects(buffer);
    return -1;
  }
  buffer->PlatformBuffer = voice;
  if (share != nullptr) {
    // The source's gains, rate and pan on the new voice.
    buffer->Format = f;
    std::memcpy(buffer->ChannelVolume, share->ChannelVolume, sizeof buffer->ChannelVolume);
    buffer->Pan = share->Pan;
    // Must follow the stores of PlatformBuffer, Format, VoiceChannels and Pan, which it reads.
    XAudio2Buffer_ApplyGains(buffer);
    if (share->Frequency > 0) XAudio2Buffer_SetRate(buffer, share->Frequency);
  }
  return 0;
}

// Fills the emitter and cone; the callback state from XAudio2Buffer_Create must exist. A share
// passes on its position, speed, facing and curves as they are now, and later changes to one do
// not reach the other.
int XAudio2Buffer_Setup3D(SoundBuffer* buffer, SoundBuffer* share) {
  VoiceState* state = State_Of(buffer);
  if (state == nullptr) return -1;
  if (share != nullptr && State_Of(share) != nullptr) {
    state->Emitter = State_Of(share)->Emitter;
    state->Cone = State_Of(share)->Cone;
    std::memcpy(state->Azimuths, State_Of(share)->Azimuths, sizeof state->Azimuths);
  } else {
    // With both angles 0 the outer values hold in all directions, and those are 1.0, so a new
    // emitter sounds equally loud all round. The inner values of 0 start to count once the angles
    // are widened.
    state->Cone = X3DAUDIO_CONE{0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    X3DAUDIO_EMITTER& e = state->Emitter;
    e = X3DAUDIO_EMITTER{};
    e.OrientFront = X3DAUDIO_VECTOR{0, 0, 1};
    e.OrientTop = X3DAUDIO_VECTOR{0, 1, 0};
    e.InnerRadius = 2.0f;
    e.InnerRadiusAngle = 3.14159265f / 4.0f;
    // Must equal the source channel count XAudio2Buffer_Apply3D gives to X3DAudio.
    e.ChannelCount = buffer->Format.Channels;
    e.ChannelRadius = 0.1f;
    e.pVolumeCurve = &g_volumeCurve;
    e.pLFECurve = &g_lfeCurve;
    e.pReverbCurve = &g_reverbCurve;
    e.CurveDistanceScaler = 14.0f;
    e.DopplerScaler = 1.0f;
  }
  // Needed on both branches: after a copy these still point into the share's state, which may be
  // deleted first.
  state->Emitter.pCone = &state->Cone;
  state->Emitter.pChannelAzimuths = state->Azimuths;
  return 0;
}

int XAudio2Buffer_Start(SoundBuffer* buffer) {
  IXAudio2SourceVoice* voice = Voice_Of(buffer);
  if (voice == nullptr) return -1;
  // Set before the voice starts, as the callback may run at once on another thread; set
  // afterwards, it could overwrite the 0 of a halt that had already happened.
  buffer->Playing = 1;
  voice->Start(0, XAUDIO2_COMMIT_NOW);
  if (Submix_Of(buffer) != nullptr) {
    Submix_Of(buffer)->EnableEffect(0, XAUDIO2_COMMIT_NOW);
    // 1 stands for sounding. XAudio2Buffer_Cycle moves it to 2 when it first sees the voice
    // stopped, and to 0 when the tail is over.
    buffer->ReverbTailState = 1;
    buffer->StopTime = 0;
  }
  return 0;
}

int XAudio2Buffer_Halt(SoundBuffer* buffer, int flag) {
  IXAudio2SourceVoice* voice = Voice_Of(buffer);
  if (voice == nullptr) return -1;
  // Stop keeps the queued slices, so a later start goes on where it left off unless
  // XAudio2Buffer_MoveCursor flushed them.
  voice->Stop(0, XAUDIO2_COMMIT_NOW);
  // A nonzero flag cuts the reverb at once; with 0 it rings on until XAudio2Buffer_Cycle switches
  // it off.
  if (flag && Submix_Of(buffer) != nullptr) Submix_Of(buffer)->DisableEffect(0, XAUDIO2_COMMIT_NOW);
  buffer->Playing = 0;
  return 0;
}

// Brings the doubled copy up to date after samples were written into Data. It takes two ranges, so
// a write that wraps round the end of the block can be given in one call. A block without a copy
// needs nothing and gives 0.
int XAudio2Buffer_Mirror(SoundBuffer* buffer, void* pointer1, int length1, void* pointer2, int length2) {
  WaveDataBlock* block = buffer->Wave;
  if (block == nullptr || block->ExpandedData == nullptr) return 0;
  const int bits = buffer->Format.BitsPerSample;
  if (bits != 16 && bits != 8) return 0;
  const int step = bits / 8;
  auto mirror = [&](void* pointer, int length) {
    if (pointer == nullptr || length <= 0) return;
    const uint8_t* p = static_cast<const uint8_t*>(pointer);
    // The pointer must lie inside the block, as its offset there decides where the copy goes. The
    // length is then cut at the block's end.
    if (p < block->Data || p >= block->Data + block->Size) return;
    const size_t offset = static_cast<size_t>(p - block->Data);
    const size_t bytes = std::min<size_t>(static_cast<size_t>(length), block->Size - offset);
    // j counts samples. For 16 bits, offset 100 and length 8 cover samples 50 to 53, which land in
    // bytes 200 to 215 of the copy.
    for (size_t j = offset / step, end = (offset + bytes) / step; j < end; ++j) {
      if (bits == 16) {
        int16_t s;
        std::memcpy(&s, block->Data + j * 2, 2);
        std::memcpy(block->ExpandedData + j * 4, &s, 2);
        std::memcpy(block->ExpandedData + j * 4 + 2, &s, 2);
      } else {
        block->ExpandedData[j * 2] = block->ExpandedData[j * 2 + 1] = block->Data[j];
      }
    }
  };
  mirror(pointer1, length1);
  mirror(pointer2, length2);
  return 0;
}

int XAudio2Buffer_MoveCursor(SoundBuffer* buffer, int bytePosition) {
  IXAudio2SourceVoice* voice = Voice_Of(buffer);
  if (voice == nullptr || buffer->Format.BlockAlign == 0) return -1;
  // Bytes of the original wave to frames: 1000 in 16-bit mono is frame 500, whether or not a
  // doubled copy is played. Both cursors are set before the flush, because flushed slices still
  // raise OnBufferEnd, which copies MixPosition.
  buffer->PlayPosition = buffer->MixPosition = bytePosition / buffer->Format.BlockAlign;
  voice->FlushSourceBuffers();
  return 0;
}

int XAudio2Buffer_SetRate(SoundBuffer* buffer, int frequency) {
  IXAudio2SourceVoice* voice = Voice_Of(buffer);
  if (voice == nullptr || buffer->Format.SamplesPerSec == 0) return -1;
  // The pitch is a ratio to the wave's own rate: 22050 on a 44100 Hz wave gives 0.5. Zero or a
  // negative frequency returns to the original rate.
  float ratio = frequency > 0 ? static_cast<float>(frequency) / buffer->Format.SamplesPerSec : 1.0f;
  voice->SetFrequencyRatio(ratio, XAUDIO2_COMMIT_NOW);
  return 0;
}

// Combines the channel levels and pan into one set of volumes, computed afresh from the buffer's
// fields, so repeated calls do not pile up.
int XAudio2Buffer_ApplyGains(SoundBuffer* buffer) {
  IXAudio2SourceVoice* voice = Voice_Of(buffer);
  if (voice == nullptr) return -1;
  float gains[8];
  for (int i = 0; i < 8; ++i) gains[i] = LevelGain(buffer->ChannelVolume[i]);
  const int c = std::min<int>(buffer->Format.Channels, 8);
  if (c == 1 || c == 2) {
    // A mono wave has one level of its own; its doubled right channel takes the same one before
    // pan is applied.
    if (c == 1) gains[1] = gains[0];
    // Pan lowers the far side and leaves the near one: -600 keeps the left and multiplies the
    // right by about 0.501. The positive case negates Pan, since LevelGain attenuates for negative
    // values.
    if (buffer->Pan < 0) gains[1] *= LevelGain(buffer->Pan);
    if (buffer->Pan > 0) gains[0] *= LevelGain(-buffer->Pan);
  }
  // XAudio2 wants the voice's own channel count here, which is 2 for a doubled mono wave.
  voice->SetChannelVolumes(std::min<UINT32>(buffer->VoiceChannels, 8), gains, XAUDIO2_COMMIT_NOW);
  return 0;
}

// Works out the 3D result from the stored emitter and the current listener and sends it to the
// voice. Nothing in this section calls it after a setter, so it must be run again once the emitter
// or listener has changed.
int XAudio2Buffer_Apply3D(SoundBuffer* buffer) {
  IXAudio2SourceVoice* voice = Voice_Of(buffer);
  VoiceState* state = State_Of(buffer);
  if (voice == nullptr || state == nullptr || g_x.X3DCalculate == nullptr) return -1;
  UINT32 flags = X3DAUDIO_CALCULATE_MATRIX | X3DAUDIO_CALCULATE_LPF_DIRECT | X3DAUDIO_CALCULATE_LPF_REVERB |
                 X3DAUDIO_CALCULATE_REVERB | X3DAUDIO_CALCULATE_DOPPLER;
  // Asked for only when the layout has a low-frequency speaker to redirect to.
  if ((g_x.ChannelMask & SPEAKER_LOW_FREQUENCY) != 0) flags |= X3DAUDIO_CALCULATE_REDIRECT_TO_LFE;
  X3DAUDIO_CONE cone{};
  // Copied byte by byte, so the listener cone kept by the platform code must have the layout of
  // X3DAUDIO_CONE. The local copy need only live until the calculation below.
  std::memcpy(&cone, SoundPlatform_ListenerCone(), sizeof cone);
  X3DAUDIO_LISTENER listener{};
  const SoundPlatformListener& l = SoundListenerPlatform;
  listener.OrientFront = X3DAUDIO_VECTOR{l.Front.x, l.Front.y, l.Front.z};
  listener.OrientTop = X3DAUDIO_VECTOR{l.Top.x, l.Top.y, l.Top.z};
  listener.Position = X3DAUDIO_VECTOR{l.Position.x, l.Position.y, l.Position.z};
  listener.Velocity = X3DAUDIO_VECTOR{l.Velocity.x, l.Velocity.y, l.Velocity.z};
  listener.pCone = &cone;
  float matrix[256] = {};
  X3DAUDIO_DSP_SETTINGS dsp{};
  dsp.pMatrixCoefficients = matrix;
  dsp.SrcChannelCount = buffer->Format.Channels;
  dsp.DstChannelCount = g_x.Channels;
  // Checked before the calculation, which writes source times destination coefficients into the
  // fixed array.
  if (dsp.SrcChannelCount * dsp.DstChannelCount > 256) return -1;
  g_x.X3DCalculate(g_x.X3D, &listener, &state->Emitter, flags, &dsp);
  const float kPiOverSix = 3.14159265f / 6.0f;
  // X3DAudio's coefficient becomes XAudio2's filter frequency: 1.0 gives 2 * sin(30 degrees) =
  // 1.0, fully open, and 0.5 gives about 0.518.
  XAUDIO2_FILTER_PARAMETERS direct{LowPassFilter, 2.0f * std::sin(dsp.LPFDirectCoefficient * kPiOverSix), 1.0f};
  XAUDIO2_FILTER_PARAMETERS reverb{LowPassFilter, 2.0f * std::sin(dsp.LPFReverbCoefficient * kPiOverSix), 1.0f};
  voice->SetFrequencyRatio(dsp.DopplerFactor, XAUDIO2_COMMIT_NOW);
  voice->SetOutputMatrix(g_x.Master, buffer->Format.Channels, g_x.Channels, matrix, XAUDIO2_COMMIT_NOW);
  if (Submix_Of(buffer) != nullptr) {
    float levels[64];
    // Capped at 8 so that n * n fits the 64 levels. Each cell gets the same reverb level, so each
    // source channel feeds each submix channel.
    const UINT32 n = std::min<UINT32>(buffer->Format.Channels, 8);
    for (UINT32 i = 0; i < n * n; ++i) levels[i] = dsp.ReverbLevel;
    voice->SetOutputMatrix(Submix_Of(buffer), n, n, levels, XAUDIO2_COMMIT_NOW);
  }
  voice->SetOutputFilterParameters(g_x.Master, &direct, XAUDIO2_COMMIT_NOW);
  if (Submix_Of(buffer) != nullptr) voice->SetOutputFilterParameters(Submix_Of(buffer), &reverb, XAUDIO2_COMMIT_NOW);
  return 0;
}

// Like the setters below, this stores the value in the emitter or cone; it is heard after the next
// XAudio2Buffer_Apply3D. It gives -1 when the buffer has no callback state.
int XAudio2Buffer_SetPlace(SoundBuffer* buffer, const Vector3F* position) {
  if (State_Of(buffer) == nullptr) return -1;
  State_Of(buffer)->Emitter.Position = X3DAUDIO_VECTOR{position->x, position->y, position->z};
  return 0;
}

int XAudio2Buffer_SetSpeed(SoundBuffer* buffer, const Vector3F* velocity) {
  if (State_Of(buffer) == nullptr) return -1;
  State_Of(buffer)->Emitter.Velocity = X3DAUDIO_VECTOR{velocity->x, velocity->y, velocity->z};
  return 0;
}

// X3DAudio expects front and up to be unit vectors at right angles; they are stored as given.
int XAudio2Buffer_SetFacing(SoundBuffer* buffer, const Vector3F* front, const Vector3F* up) {
  if (State_Of(buffer) == nullptr) return -1;
  State_Of(buffer)->Emitter.OrientFront = X3DAUDIO_VECTOR{front->x, front->y, front->z};
  State_Of(buffer)->Emitter.OrientTop = X3DAUDIO_VECTOR{up->x, up->y, up->z};
  return 0;
}

// Stretches the distance curves. With a radius of 100 the volume is 0.5 at 50 and zero from 100,
// the low-frequency share ends at 25 and the reverb peaks at 75.
int XAudio2Buffer_SetReach(SoundBuffer* buffer, float radius) {
  if (State_Of(buffer) == nullptr) return -1;
  State_Of(buffer)->Emitter.CurveDistanceScaler = radius;
  return 0;
}

int XAudio2Buffer_SetInnerReach(SoundBuffer* buffer, float radius) {
  if (State_Of(buffer) == nullptr) return -1;
  State_Of(buffer)->Emitter.InnerRadius = radius;
  return 0;
}

// Angles are in radians, from 0 to two pi, with the inner one no larger than the outer.
int XAudio2Buffer_SetConeAngles(SoundBuffer* buffer, float inner, float outer) {
  if (State_Of(buffer) == nullptr) return -1;
  State_Of(buffer)->Cone.InnerAngle = inner;
  State_Of(buffer)->Cone.OuterAngle = outer;
  return 0;
}

// Only the volumes change; the cone's filter and reverb factors stay as XAudio2Buffer_Setup3D left
// them.
int XAudio2Buffer_SetConeGains(SoundBuffer* buffer, float inner, float outer) {
  if (State_Of(buffer) == nullptr) return -1;
  State_Of(buffer)->Cone.InnerVolume = inner;
  State_Of(buffer)->Cone.OuterVolume = outer;
  return 0;
}

int XAudio2Buffer_SetReverbPreset(SoundBuffer* buffer, int preset) {
  if (Submix_Of(buffer) == nullptr || static_cast<unsigned>(preset) >= 30u) return -1;
  // Kept in the buffer as well as sent to the effect, because ReverbTailMs reads the decay time
  // from there.
  std::memcpy(buffer->ReverbParams, &g_x.Presets[preset], sizeof(XAUDIO2FX_REVERB_PARAMETERS));
  Submix_Of(buffer)->SetEffectParameters(0, buffer->ReverbParams, ReverbBytes(), XAUDIO2_COMMIT_NOW);
  return 0;
}

int XAudio2Buffer_SetReverb(SoundBuffer* buffer, const void* params) {
  if (Submix_Of(buffer) == nullptr || params == nullptr) return -1;
  XAUDIO2FX_REVERB_PARAMETERS native{};
  // The caller gives the 52-byte common form that SoundPlatform_ReverbPreset hands out. The field
  // 2.8 adds is filled in here, with the late reverb left on.
  std::memcpy(&native.Common, params, sizeof native.Common);
  native.DisableLateField = 0;
  std::memcpy(buffer->ReverbParams, &native, sizeof native);
  Submix_Of(buffer)->SetEffectParameters(0, buffer->ReverbParams, ReverbBytes(), XAUDIO2_COMMIT_NOW);
  return 0;
}

namespace {

// How long the reverb sounds on after its voice stopped: 3000 ms, or the
// decay time (to 60 dB below) of a longer reverb, which a hall or a hangar
// has; cut at 3000 ms its tail would still be plainly heard.
int64_t ReverbTailMs(const SoundBuffer* buffer) {
  XAUDIO2FX_REVERB_PARAMETERS p{};
  std::memcpy(&p, buffer->ReverbParams, sizeof p);
  const float decay = p.Common.DecayTime;
  constexpr int64_t kShortest = 3000, kLongest = 0x3FFFFFFF;  // within the clock's wrap
  // An infinite or NaN decay falls back to the shortest tail, as neither can be rounded to an
  // integer. The hangar's 10.05 s passes both limits and gives 10050 ms.
  if (!std::isfinite(decay) || decay * 1000.0f <= static_cast<float>(kShortest)) return kShortest;
  if (decay * 1000.0f >= static_cast<float>(kLongest)) return kLongest;
  return static_cast<int64_t>(std::lround(decay * 1000.0f));
}

}  // namespace

// To be called regularly for a 3D buffer: 0 while the voice or its reverb tail still sounds, -1
// once nothing is left or for a buffer without a submix.
int XAudio2Buffer_Cycle(SoundBuffer* buffer) {
  if (Submix_Of(buffer) == nullptr || buffer->ReverbTailState == 0) return -1;
  if (buffer->Playing) return 0;
  if (buffer->ReverbTailState == 1) {
    buffer->ReverbTailState = 2;
    // The tail is timed from this call, the first to find the voice stopped, and not from the halt
    // itself.
    buffer->StopTime = ClockMs();
    return 0;
  }
  // The millisecond clock counts in 31 bits; a reading below the stop time wrapped.
  int32_t now = ClockMs();
  // For a stop at 2147483392 and a reading of 256 after the wrap, 256 + 2147483648 - 2147483392
  // gives 512 ms.
  int64_t elapsed = now >= buffer->StopTime ? static_cast<int64_t>(now) - buffer->StopTime
                                            : static_cast<int64_t>(now) + 0x80000000LL - buffer->StopTime;
  if (elapsed < ReverbTailMs(buffer)) return 0;
  buffer->ReverbTailState = 0;
  Submix_Of(buffer)->DisableEffect(0, XAUDIO2_COMMIT_NOW);
  return -1;
}

int XAudio2Buffer_Release(SoundBuffer* buffer) {
  // Must come before the wave is freed, since the source voice reads its samples in place until it
  // is destroyed.
  DropVoiceObjects(buffer);
  return 0;
}
