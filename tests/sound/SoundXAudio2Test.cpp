// The XAudio2 output against recording fakes: a fake "XAudio2_8.dll" (and
// the 2.7 engine as a COM class with a fake "X3DAudio1_7.dll") entered
// through the loader's and ole32's test hooks, fake voices that record what
// the library asks of them and call the voice callback as the engine's
// processing thread would, and a fake X3DAudioCalculate with known results.
// The fakes stand in for the platform's own modules, which are made absent
// (FAudio hidden) while they run.
// Then the platform's modules on FAudio, through SDL's disk driver: the same
// sounds as on the default output, reverb against FAudio driven here, and
// Doppler against X3DAudio's formula.
#include <xaudio2.h>

#include <FAudio.h>
#include <FAudioFX.h>
// The speaker masks are the platform headers' own, of the same values.
#define _SPEAKER_POSITIONS_
#include <F3DAudio.h>

#include <functional>
#include <map>
#include <thread>

#include "KvSound3D.h"
#include "KvSoundHandle.h"
#include "KvSoundPlatform.h"
#include "SoundTestSupport.h"
#include "loader/LoaderTestHooks.h"
#include "ole32/Ole32.h"
#include "xaudio2_8/Faudio.h"

namespace soundtest {
namespace soundxaudio2test {
namespace {

// What one fake voice was asked to do. Vectors such as EffectParams and Submitted keep the whole
// history in call order, so a test can tell the parameters given at creation (index 0) from later
// ones. The maps are keyed by destination voice and hold the last value set for it. Submitted
// copies the buffer descriptors but not the audio: pAudioData still points into the library's wave
// block, and tests compare it with addresses there.
struct Record {
  std::vector<std::vector<uint8_t>> EffectParams;
  int EffectEnabled = -1;  // -1 never set
  int Enables = 0, Disables = 0;
  std::vector<float> ChannelVolumes;
  std::map<IXAudio2Voice*, std::vector<float>> Matrices;
  std::map<IXAudio2Voice*, XAUDIO2_FILTER_PARAMETERS> Filters;
  std::vector<XAUDIO2_BUFFER> Submitted;
  int Started = 0, Stopped = 0, Flushes = 0;
  // -1 marks that no ratio has been set yet; the ratios that the tests expect are positive, so a
  // missing call cannot pass for a correct one.
  float Ratio = -1;
  bool Destroyed = false;
};

// Base is the voice interface to implement. The methods here are the ones that source, submix and
// mastering voices share, so one recording body serves the three kinds. Setters that no test looks
// at return S_OK, and the getters leave the caller's output untouched, so nothing under test may
// rely on reading a value back from a fake.
template <class Base>
class FakeVoiceT : public Base {
 public:
  Record R;
  void STDMETHODCALLTYPE GetVoiceDetails(XAUDIO2_VOICE_DETAILS*) override {}
  HRESULT STDMETHODCALLTYPE SetOutputVoices(const XAUDIO2_VOICE_SENDS*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetEffectChain(const XAUDIO2_EFFECT_CHAIN*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableEffect(UINT32, UINT32) override {
    R.EffectEnabled = 1;
    ++R.Enables;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DisableEffect(UINT32, UINT32) override {
    R.EffectEnabled = 0;
    ++R.Disables;
    return S_OK;
  }
  void STDMETHODCALLTYPE GetEffectState(UINT32, BOOL*) override {}
  // Copies the bytes, since the caller's structure need only live for the call. The length of the
  // stored vector is the size passed in, which lets a test tell the 56-byte reverb parameters of
  // 2.8 from the 52-byte form of 2.7.
  HRESULT STDMETHODCALLTYPE SetEffectParameters(UINT32, const void* p, UINT32 bytes, UINT32) override {
    R.EffectParams.emplace_back(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetEffectParameters(UINT32, void*, UINT32) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS*, UINT32) override { return S_OK; }
  void STDMETHODCALLTYPE GetFilterParameters(XAUDIO2_FILTER_PARAMETERS*) override {}
  // Keeps the last filter for this destination. A source with two sends therefore has two entries,
  // one for the mastering voice and one for the submix.
  HRESULT STDMETHODCALLTYPE SetOutputFilterParameters(IXAudio2Voice* d, const XAUDIO2_FILTER_PARAMETERS* p,
                                                      UINT32) override {
    R.Filters[d] = *p;
    return S_OK;
  }
  void STDMETHODCALLTYPE GetOutputFilterParameters(IXAudio2Voice*, XAUDIO2_FILTER_PARAMETERS*) override {}
  HRESULT STDMETHODCALLTYPE SetVolume(float, UINT32) override { return S_OK; }
  void STDMETHODCALLTYPE GetVolume(float*) override {}
  HRESULT STDMETHODCALLTYPE SetChannelVolumes(UINT32 n, const float* v, UINT32) override {
    R.ChannelVolumes.assign(v, v + n);
    return S_OK;
  }
  void STDMETHODCALLTYPE GetChannelVolumes(UINT32, float*) override {}
  // The matrix holds s x t coefficients, source channels times destination channels: a mono source
  // into two speakers gives 2 floats, and the same source into a mono submix gives 1. A later call
  // for the same destination replaces the earlier matrix.
  HRESULT STDMETHODCALLTYPE SetOutputMatrix(IXAudio2Voice* d, UINT32 s, UINT32 t, const float* m, UINT32) override {
    R.Matrices[d].assign(m, m + s * t);
    return S_OK;
  }
  void STDMETHODCALLTYPE GetOutputMatrix(IXAudio2Voice*, UINT32, UINT32, float*) override {}
  // Only marks the voice. The object stays owned by EngineRecord (or is its Master member), so the
  // record can still be read after TermSoundSystem has destroyed the voices.
  void STDMETHODCALLTYPE DestroyVoice() override { R.Destroyed = true; }
};

// A source voice that plays nothing by itself. Its creation arguments are kept for the tests, and
// time moves on only when a test calls Pass, which makes the feeding of buffers deterministic.
class FakeSource : public FakeVoiceT<IXAudio2SourceVoice> {
 public:
  WAVEFORMATEX Format{};
  IXAudio2VoiceCallback* Callback = nullptr;
  std::vector<XAUDIO2_SEND_DESCRIPTOR> Sends;
  float MaxRatio = 0;
  HRESULT STDMETHODCALLTYPE Start(UINT32, UINT32) override {
    ++R.Started;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop(UINT32, UINT32) override {
    ++R.Stopped;
    return S_OK;
  }
  // Stores a copy of the descriptor and reports success. The buffer counts as finished when Pass
  // calls OnBufferEnd for it, not before.
  HRESULT STDMETHODCALLTYPE SubmitSourceBuffer(const XAUDIO2_BUFFER* b, const XAUDIO2_BUFFER_WMA*) override {
    R.Submitted.push_back(*b);
    return S_OK;
  }
  // Counts the flush and nothing more: Submitted keeps its entries as a history, and no
  // OnBufferEnd is sent for the buffers flushed.
  HRESULT STDMETHODCALLTYPE FlushSourceBuffers() override {
    ++R.Flushes;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Discontinuity() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ExitLoop(UINT32) override { return S_OK; }
  void STDMETHODCALLTYPE GetState(XAUDIO2_VOICE_STATE*, UINT32) override {}
  HRESULT STDMETHODCALLTYPE SetFrequencyRatio(float ratio, UINT32) override {
    R.Ratio = ratio;
    return S_OK;
  }
  void STDMETHODCALLTYPE GetFrequencyRatio(float*) override {}
  HRESULT STDMETHODCALLTYPE SetSourceSampleRate(UINT32) override { return S_OK; }

  // One pass of the engine's processing thread: asks for bytes, then ends
  // the buffers it was given in that pass.
  void Pass(UINT32 bytes) {
    // The callback runs on a thread of its own, as it would in the engine, and the join makes the
    // pass synchronous: when Pass returns, the test can read R and the library's positions without
    // further locking. The caller must hold no lock that the callback takes, or the join would
    // wait for ever.
    std::thread([this, bytes] {
      // The count is taken before the callback submits anything, so the loop below ends the
      // buffers of this pass and does not end those of an earlier pass a second time.
      size_t before = R.Submitted.size();
      Callback->OnVoiceProcessingPassStart(bytes);
      // The buffers end in the order submitted, each handing back its own pContext. The size is
      // read again on each turn, so a buffer submitted from inside OnBufferEnd would be ended in
      // this pass too.
      for (size_t i = before; i < R.Submitted.size(); ++i) Callback->OnBufferEnd(R.Submitted[i].pContext);
    }).join();
  }
};

// A submix voice that keeps the channel count, rate and effect it was created with. The library
// gives a 3D sound one of these to carry its reverb.
class FakeSubmix : public FakeVoiceT<IXAudio2SubmixVoice> {
 public:
  UINT32 Channels = 0, Rate = 0;
  XAUDIO2_EFFECT_DESCRIPTOR Effect{};
};

class FakeMaster : public FakeVoiceT<IXAudio2MasteringVoice> {
 public:
  // Front left and front right give the mask 3, the value the 2.8 set-up test expects to find
  // passed on to X3DAudioInitialize.
  DWORD Mask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  UINT32 Rate = 0;
  HRESULT STDMETHODCALLTYPE GetChannelMask(DWORD* mask) override {
    *mask = Mask;
    return S_OK;
  }
};

class FakeEffect : public IUnknown {
 public:
  int Refs = 1;
  // Answers whatever interface is asked for with itself and adds a reference, so the caller owes
  // one Release.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** o) override {
    *o = this;
    ++Refs;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++Refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --Refs; }
};

// What both engine forms share.
struct EngineRecord {
  // The first reference belongs to the test. The library's own comes from the AddRef in
  // FakeXAudio2Create or CreateLegacy, so a count back at 1 means the library has released the
  // engine.
  int Refs = 1;
  std::vector<std::unique_ptr<FakeSource>> Sources;
  std::vector<std::unique_ptr<FakeSubmix>> Submixes;
  FakeMaster Master;
  int MasterCategory = -1;
  // 99 is a start value that no test expects: finding device 0 afterwards proves that the call was
  // made and passed 0. MasterCategory starts at -1 in the same way.
  UINT32 MasterDevice = 99;
  int FailMaster = 0;
  // Records the arguments and hands out the voice. A null send list leaves Sends empty, which the
  // tests read as the default output. The sends and the format are copied because the caller's
  // structures need only last for the call.
  HRESULT CreateSource(IXAudio2SourceVoice** v, const WAVEFORMATEX* f, float maxRatio, IXAudio2VoiceCallback* c,
                       const XAUDIO2_VOICE_SENDS* s) {
    auto voice = std::make_unique<FakeSource>();
    voice->Format = *f;
    voice->Callback = c;
    voice->MaxRatio = maxRatio;
    if (s != nullptr) voice->Sends.assign(s->pSends, s->pSends + s->SendCount);
    *v = voice.get();
    // The raw pointer was given out before the move. It stays valid because the vector holds
    // unique_ptrs: when the vector grows, the pointers move but the voices do not.
    Sources.push_back(std::move(voice));
    return S_OK;
  }
  HRESULT CreateSubmix(IXAudio2SubmixVoice** v, UINT32 channels, UINT32 rate, const XAUDIO2_EFFECT_CHAIN* chain) {
    auto voice = std::make_unique<FakeSubmix>();
    voice->Channels = channels;
    voice->Rate = rate;
    // The descriptor is kept only when the chain has exactly one effect; otherwise Effect stays
    // zeroed and the checks on it fail. The fake takes no reference on the effect, so the effect's
    // count reflects the library's own calls alone.
    if (chain != nullptr && chain->EffectCount == 1) voice->Effect = chain->pEffectDescriptors[0];
    *v = voice.get();
    Submixes.push_back(std::move(voice));
    return S_OK;
  }
};

// The engine in its 2.8 form, which FakeXAudio2Create hands out. Voice creation goes through the
// shared EngineRecord, so the tests look at voices in the same way whichever form made them.
class FakeEngine : public IXAudio2 {
 public:
  EngineRecord E;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++E.Refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --E.Refs; }
  HRESULT STDMETHODCALLTYPE RegisterForCallbacks(void*) override { return S_OK; }
  void STDMETHODCALLTYPE UnregisterForCallbacks(void*) override {}
  HRESULT STDMETHODCALLTYPE CreateSourceVoice(IXAudio2SourceVoice** v, const WAVEFORMATEX* f, UINT32, float r,
                                              IXAudio2VoiceCallback* c, const XAUDIO2_VOICE_SENDS* s,
                                              const XAUDIO2_EFFECT_CHAIN*) override {
    return E.CreateSource(v, f, r, c, s);
  }
  HRESULT STDMETHODCALLTYPE CreateSubmixVoice(IXAudio2SubmixVoice** v, UINT32 c, UINT32 r, UINT32, UINT32,
                                              const XAUDIO2_VOICE_SENDS*, const XAUDIO2_EFFECT_CHAIN* chain) override {
    return E.CreateSubmix(v, c, r, chain);
  }
  HRESULT STDMETHODCALLTYPE CreateMasteringVoice(IXAudio2MasteringVoice** v, UINT32, UINT32 rate, UINT32,
                                                 const WCHAR*, const XAUDIO2_EFFECT_CHAIN*,
                                                 AUDIO_STREAM_CATEGORY category) override {
    // Fails before anything is written, so the caller gets no voice and E.Master keeps its start
    // values. The engine reference stays with the caller, who must still release it.
    if (E.FailMaster) return E_FAIL;
    E.Master.Rate = rate;
    E.MasterCategory = category;
    *v = &E.Master;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE StartEngine() override { return S_OK; }
  void STDMETHODCALLTYPE StopEngine() override {}
  HRESULT STDMETHODCALLTYPE CommitChanges(UINT32) override { return S_OK; }
  void STDMETHODCALLTYPE GetPerformanceData(void*) override {}
  void STDMETHODCALLTYPE SetDebugConfiguration(const void*, void*) override {}
};

// The engine in its 2.7 form, created by class ID. It differs from the 2.8 form in having device
// queries and a separate Initialize, and in choosing the device by index instead of by a string
// and stream category.
class FakeLegacy : public IXAudio2Legacy {
 public:
  EngineRecord E;
  int Initialised = 0;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++E.Refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --E.Refs; }
  HRESULT STDMETHODCALLTYPE GetDeviceCount(UINT32* n) override {
    *n = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceDetails(UINT32, XAUDIO2_DEVICE_DETAILS* d) override {
    // Clears the whole record first, so fields not set below read as 0. The name is then copied
    // with its terminator: 14 UTF-16 units, 28 bytes.
    std::memset(d, 0, sizeof *d);
    std::memcpy(d->DisplayName, u"Fake Speakers", sizeof(u"Fake Speakers"));
    // Six channels, 24 bits and 48000 Hz are distinctive values that the 2.7 set-up test looks for
    // in the log. They differ from the 44100 Hz and the two-speaker mask used elsewhere, so a
    // default cannot be mistaken for them.
    d->OutputFormat.Format.nChannels = 6;
    d->OutputFormat.Format.wBitsPerSample = 24;
    d->OutputFormat.Format.nSamplesPerSec = 48000;
    d->OutputFormat.dwChannelMask = 0x3F;  // 5.1, with the low-frequency speaker
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Initialize(UINT32, UINT32) override {
    // Counted rather than flagged, so a second call during set-up would show.
    ++Initialised;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterForCallbacks(void*) override { return S_OK; }
  void STDMETHODCALLTYPE UnregisterForCallbacks(void*) override {}
  HRESULT STDMETHODCALLTYPE CreateSourceVoice(IXAudio2SourceVoice** v, const WAVEFORMATEX* f, UINT32, float r,
                                              IXAudio2VoiceCallback* c, const XAUDIO2_VOICE_SENDS* s,
                                              const XAUDIO2_EFFECT_CHAIN*) override {
    return E.CreateSource(v, f, r, c, s);
  }
  HRESULT STDMETHODCALLTYPE CreateSubmixVoice(IXAudio2SubmixVoice** v, UINT32 c, UINT32 r, UINT32, UINT32,
                                              const XAUDIO2_VOICE_SENDS*, const XAUDIO2_EFFECT_CHAIN* chain) override {
    return E.CreateSubmix(v, c, r, chain);
  }
  HRESULT STDMETHODCALLTYPE CreateMasteringVoice(IXAudio2MasteringVoice** v, UINT32, UINT32 rate, UINT32,
                                                 UINT32 device, const XAUDIO2_EFFECT_CHAIN*) override {
    E.Master.Rate = rate;
    E.MasterDevice = device;
    *v = &E.Master;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE StartEngine() override { return S_OK; }
  void STDMETHODCALLTYPE StopEngine() override {}
  HRESULT STDMETHODCALLTYPE CommitChanges(UINT32) override { return S_OK; }
  void STDMETHODCALLTYPE GetPerformanceData(void*) override {}
  void STDMETHODCALLTYPE SetDebugConfiguration(const void*, void*) override {}
};

// The fakes' shared state: the engine the module hands out, the effects made,
// what X3DAudio was given.
struct Fakes {
  // Engine and Legacy are borrowed from the fixture, which owns them and sets both pointers in
  // SetUp. The create functions dereference them unchecked, so they must be set before
  // InitSoundSystem runs.
  FakeEngine* Engine = nullptr;
  FakeLegacy* Legacy = nullptr;
  // Owns the effects, because FakeEffect::Release does not delete. Resetting g_fakes destroys
  // them, so their counts have to be checked before that.
  std::vector<std::unique_ptr<FakeEffect>> Effects;
  UINT32 X3DMask = 0;
  float X3DSpeed = 0;
  UINT32 CalcFlags = 0;
  UINT32 CalcSrc = 0, CalcDst = 0;
  X3DAUDIO_EMITTER CalcEmitter{};
  X3DAUDIO_LISTENER CalcListener{};
  // The cone is copied by value during the call, apart from the listener that points to it.
  // CalcEmitter is a shallow copy: its curve pointers still lead into the library's memory, and
  // the 3D test follows them after the call, so it relies on those curves outliving the call.
  X3DAUDIO_CONE CalcCone{};
} g_fakes;

HRESULT WINAPI FakeXAudio2Create(IXAudio2** engine, UINT32, UINT32) {
  // The caller receives a reference of its own, as from any COM factory; the test's first
  // reference stays in place underneath it.
  g_fakes.Engine->AddRef();
  *engine = g_fakes.Engine;
  return S_OK;
}
// The new effect's count already starts at 1 and that reference passes to the caller, so no AddRef
// is needed here.
HRESULT WINAPI FakeCreateReverb(IUnknown** effect) {
  g_fakes.Effects.push_back(std::make_unique<FakeEffect>());
  *effect = g_fakes.Effects.back().get();
  return S_OK;
}
// A meter is the same fake as a reverb and lands in the same list, so TearDown also catches a
// meter that was not released.
HRESULT WINAPI FakeCreateMeter(IUnknown** effect) { return FakeCreateReverb(effect); }
// Keeps the arguments and leaves the handle unwritten, which is enough because FakeX3DCalculate
// ignores the handle.
HRESULT WINAPI FakeX3DInitialize(UINT32 mask, float speed, X3DAUDIO_HANDLE) {
  g_fakes.X3DMask = mask;
  g_fakes.X3DSpeed = speed;
  return S_OK;
}
// Known results: matrix coefficient i is 0.1 (i + 1); the other outputs fixed.
void WINAPI FakeX3DCalculate(const X3DAUDIO_HANDLE, const X3DAUDIO_LISTENER* listener,
                             const X3DAUDIO_EMITTER* emitter, UINT32 flags, X3DAUDIO_DSP_SETTINGS* dsp) {
  // The arguments are stored before the results are written. The listener's cone is dereferenced
  // without a check, so this fake needs a listener that has one. With one source and two
  // destination channels the loop below writes 0.1 and 0.2.
  g_fakes.CalcFlags = flags;
  g_fakes.CalcSrc = dsp->SrcChannelCount;
  g_fakes.CalcDst = dsp->DstChannelCount;
  g_fakes.CalcEmitter = *emitter;
  g_fakes.CalcListener = *listener;
  g_fakes.CalcCone = *listener->pCone;
  for (UINT32 i = 0; i < dsp->SrcChannelCount * dsp->DstChannelCount; ++i) dsp->pMatrixCoefficients[i] = 0.1f * (i + 1);
  dsp->LPFDirectCoefficient = 0.5f;
  dsp->LPFReverbCoefficient = 0.25f;
  dsp->ReverbLevel = 0.3f;
  dsp->DopplerFactor = 1.25f;
}

const PlatformExport kXAudio28Exports[] = {
    KvExport("XAudio2Create", &FakeXAudio2Create),
    KvExport("CreateAudioVolumeMeter", &FakeCreateMeter),
    KvExport("CreateAudioReverb", &FakeCreateReverb),
    KvExport("X3DAudioInitialize", &FakeX3DInitialize),
    KvExport("X3DAudioCalculate", &FakeX3DCalculate),
};
// The last number is the count of the export array and must change with it. The engine, the
// effects and X3DAudio come from this one module in 2.8.
const PlatformModule kXAudio28 = {"xaudio2_8", kXAudio28Exports, 5};
const PlatformExport kX3DAudio17Exports[] = {
    KvExport("X3DAudioInitialize", &FakeX3DInitialize),
    KvExport("X3DAudioCalculate", &FakeX3DCalculate),
};
// Under 2.7 the module supplies the two X3DAudio functions alone; the engine and the reverb are
// made through the classes that Use27 registers.
const PlatformModule kX3DAudio17 = {"x3daudio1_7", kX3DAudio17Exports, 2};

// The factory registered for the 2.7 engine class. It ignores the interface asked for, and the
// cast fixes which pointer type the void pointer carries.
HRESULT CreateLegacy(REFIID, void** object) {
  g_fakes.Legacy->AddRef();
  *object = static_cast<IXAudio2Legacy*>(g_fakes.Legacy);
  return S_OK;
}
HRESULT CreateReverbClass(REFIID, void** object) { return FakeCreateReverb(reinterpret_cast<IUnknown**>(object)); }

// A library name that cannot be opened: FAudio is absent.
constexpr char kNoFaudio[] = "libKvNoSuchFAudio.so.0";

// A fake millisecond clock in place of timeGetTime.
DWORD g_now = 1000;
// Installed in WinApi.timeGetTime by the tests that measure reverb tails. Time stands still until
// a test assigns g_now, so limits can be checked to the millisecond. SetUp does not reset g_now,
// so such a test sets its own start value.
DWORD WINAPI FakeTime() { return g_now; }

// The fixture for the tests on fakes. A test first calls Use28 or Use27 (or registers part of it
// to provoke a failure), then InitSoundSystem, and then inspects the voices recorded in engine_ or
// legacy_. The output is already switched to XAudio2 by SetUp.
class XAudio2Test : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    WindowSystemState.logicalProcessors = 1;  // no worker ticking 3D behind the test
    // Clears what an earlier test recorded before the pointers to the new engines are stored; in
    // the other order the reset would wipe them.
    g_fakes = Fakes{};
    engine_ = std::make_unique<FakeEngine>();
    legacy_ = std::make_unique<FakeLegacy>();
    g_fakes.Engine = engine_.get();
    g_fakes.Legacy = legacy_.get();
    savedTime_ = WinApi.timeGetTime;
    xaudio2::Faudio_UseLibraryForTest(kNoFaudio);  // the platform's own modules absent
    ASSERT_EQ(SetXAudio2Output(1), 0);
  }
  void TearDown() override {
    // The sound system goes down first, while the fake engines and modules still exist, because it
    // calls DestroyVoice and Release on them. Tests that already shut it down skip this step.
    if (SoundSystem.Initialised) TermSoundSystem();
    xaudio2::Faudio_UseLibraryForTest(nullptr);
    WinApi.timeGetTime = savedTime_;
    Loader_UnregisterTestModule(&kXAudio28);
    Loader_UnregisterTestModule(&kX3DAudio17);
    ole32::Ole32_ClearTestClasses();
    SetSoundCreate3DFlag(0);
    WindowSystemState.logicalProcessors = 2;
    SoundTest::TearDown();
    // Checked after everything else is torn down, when no holder should remain, and before the
    // reset below destroys the effects.
    for (auto& e : g_fakes.Effects) EXPECT_EQ(e->Refs, 0) << "an effect was not released";
    g_fakes = Fakes{};
  }
  // A fatal assertion in a helper leaves the helper, not the test: if registration fails, the test
  // is marked as failed but goes on to its next line.
  void Use28() { ASSERT_TRUE(Loader_RegisterTestModule(&kXAudio28)); }
  // 2.7 needs three parts: the engine class, the reverb class and the X3DAudio module. Leaving out
  // the last is how the fallback test makes set-up fail halfway.
  void Use27() {
    ASSERT_EQ(ole32::Ole32_RegisterTestClass(CLSID_XAudio2_7, CreateLegacy), 0);
    ASSERT_EQ(ole32::Ole32_RegisterTestClass(CLSID_AudioReverb_7, CreateReverbClass), 0);
    ASSERT_TRUE(Loader_RegisterTestModule(&kX3DAudio17));
  }
  // Makes a sound with sox and loads it. The text in synth must name x.wav as its output, since
  // that is the file loaded. The 3D flag is global and applies to sounds created while it is set,
  // so it is cleared straight after the load to keep later sounds plain.
  int Load(const char* synth, int is3D) {
    EXPECT_TRUE(Shell(std::string("sox -n ") + synth));
    SetSoundCreate3DFlag(is3D);
    int h = LoadSoundFile("x.wav", 1, -1);
    SetSoundCreate3DFlag(0);
    return h;
  }
  // The newest source voice of the 2.8 engine, or null when none was made. Tests call it right
  // after Load, so it is the voice of the sound just loaded; duplicating a sound may make further
  // voices.
  FakeSource* LastSource() { return engine_->E.Sources.empty() ? nullptr : engine_->E.Sources.back().get(); }

  std::unique_ptr<FakeEngine> engine_;
  std::unique_ptr<FakeLegacy> legacy_;
  // The real clock function, saved in SetUp and put back in TearDown whether or not the test
  // replaced it.
  DWORD (*savedTime_)() = nullptr;
};

TEST_F(XAudio2Test, Version28SetUpLogsAndInitialisesX3DAudio) {
  Use28();
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundPlatform_XAudio2Version(), 8);
  EXPECT_EQ(SoundPlatform_UsesXAudio2(), 1);
  std::string log = Log();
  size_t a = log.find("XAudio2 の初期化を行います");
  size_t b = log.find("XAudio2_8.dll を使用します");
  size_t c = log.find("XAudio2 インターフェースの取得と初期化を行います....  成功 Ver2.8");
  size_t d = log.find("XAudio2 の初期化は正常に終了しました");
  // Only d needs a check against npos. npos is the largest size_t, so if a, b or c were missing,
  // one of the three order checks below would fail.
  ASSERT_NE(d, std::string::npos) << log;
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_LT(c, d);
  EXPECT_EQ(log.find("DirectSound"), std::string::npos);
  EXPECT_EQ(engine_->E.Master.Rate, 44100u);
  EXPECT_EQ(engine_->E.MasterCategory, AudioCategory_GameEffects);
  // 3 is the channel mask that FakeMaster reports.
  EXPECT_EQ(g_fakes.X3DMask, 3u);
  EXPECT_FLOAT_EQ(g_fakes.X3DSpeed, 343.5f);
  // Shut down inside the test so that the destroyed voice and the engine's count can be looked at
  // while the fixture still owns them.
  ASSERT_EQ(TermSoundSystem(), 0);
  EXPECT_TRUE(engine_->E.Master.R.Destroyed);
  EXPECT_EQ(engine_->E.Refs, 1) << "the engine was released";
}

// Set-up by way of the 2.7 class. The details that FakeLegacy reports must come out in the log,
// and one Initialize call is expected.
TEST_F(XAudio2Test, Version27SetUpReadsTheDeviceDetails) {
  Use27();
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundPlatform_XAudio2Version(), 7);
  EXPECT_EQ(legacy_->Initialised, 1);
  EXPECT_EQ(legacy_->E.MasterDevice, 0u);
  std::string log = Log();
  for (const char* line : {"XAudio2 インターフェースの取得を行います....  成功 Ver2.7", "引き続きインターフェースの初期化処理...  成功",
                           "X3DAudio.DLL の読み込み中... 成功", "Device Name : Fake Speakers", "チャンネル数:6",
                           "ビット精度:24bit", "サンプリングレート:48000Hz", "XAudio2 の初期化は正常に終了しました"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // 0x3F is the mask in the device details. FakeMaster would have answered 3, so this shows which
  // source 2.7 set-up uses for the speaker layout.
  EXPECT_EQ(g_fakes.X3DMask, 0x3Fu);
}

// Only the engine class is registered, so the engine is obtained and then loading X3DAudio fails.
// InitSoundSystem still returns 0, because falling back to DirectSound is a success; the checks
// are that XAudio2 is deselected and the engine already obtained is given back.
TEST_F(XAudio2Test, Version27WithoutX3DAudioFallsBackToDirectSound) {
  ASSERT_EQ(ole32::Ole32_RegisterTestClass(CLSID_XAudio2_7, CreateLegacy), 0);
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundOutput.XAudio2Selected, 0);
  std::string log = Log();
  EXPECT_NE(log.find("失敗、X3DAudio、XAudio2は使用しません"), std::string::npos);
  EXPECT_NE(log.find("DirectSound の初期化は正常に終了しました"), std::string::npos);
  EXPECT_EQ(legacy_->E.Refs, 1) << "the engine was released";
}

// The failure comes one step later than in the test above: engine and module are there, but the
// mastering voice is refused. FailMaster has to be set before InitSoundSystem. A version of 0
// means that XAudio2 is not in use.
TEST_F(XAudio2Test, MasteringVoiceFailureFallsBackToDirectSound) {
  Use28();
  engine_->E.FailMaster = 1;
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_NE(Log().find("XAudio2MasteringVoiceの作成に失敗しました"), std::string::npos);
  EXPECT_EQ(SoundPlatform_XAudio2Version(), 0);
  EXPECT_EQ(engine_->E.Refs, 1);
}

// A mono sound outside 3D is given to the engine as stereo, which is what lets pan work as two
// channel volumes. The expected format follows from that: 2 channels x 2 bytes make a 4-byte
// block, and 44100 x 4 = 176400 bytes a second.
TEST_F(XAudio2Test, MonoVoiceWithout3DPlaysThroughAStereoCopy) {
  Use28();
  ASSERT_EQ(InitSoundSystem(), 0);
  int h = Load("-r 44100 -c 1 -b 16 x.wav synth 0.01 sine 300", 0);
  ASSERT_NE(h, -1);
  FakeSource* voice = LastSource();
  ASSERT_NE(voice, nullptr);
  EXPECT_EQ(voice->Format.nChannels, 2);
  EXPECT_EQ(voice->Format.nBlockAlign, 4);
  EXPECT_EQ(voice->Format.nAvgBytesPerSec, 44100u * 4);
  EXPECT_FLOAT_EQ(voice->MaxRatio, 1024.0f);
  EXPECT_TRUE(voice->Sends.empty()) << "the default output";
  SoundBuffer* b = &SoundHandle_Lookup(h, 0)->Buffers[0];
  EXPECT_EQ(b->VoiceChannels, 2u);
  void* p1 = nullptr;
  void* p2 = nullptr;
  int n1 = 0, n2 = 0;
  // Byte 10 of the mono data is sample 5, at 2 bytes a sample. In the stereo copy that sample is
  // frame 5, at byte 5 x 4 = 20, which is where the check reads after the region is unmapped.
  ASSERT_EQ(SoundBuffer_MapRegion(b, 10, 2, &p1, &n1, &p2, &n2), 0);
  int16_t sample = 1000;
  std::memcpy(p1, &sample, 2);
  ASSERT_EQ(SoundBuffer_UnmapRegion(b, p1, n1, p2, n2), 0);
  int16_t frame[2];
  std::memcpy(frame, b->Wave->ExpandedData + 5 * 4, 4);
  EXPECT_EQ(frame[0], 1000);
  EXPECT_EQ(frame[1], 1000);
  // The held samples came through the same mirror: frame 6 holds sample 6 twice.
  int16_t held;
  // Byte 12 of the mono data is sample 6; its stereo frame starts at byte 24. Nothing wrote to it
  // through the map, so it shows that the copy was also filled when the sound was loaded.
  std::memcpy(&held, b->Wave->Data + 12, 2);
  std::memcpy(frame, b->Wave->ExpandedData + 6 * 4, 4);
  EXPECT_EQ(frame[0], held);
  EXPECT_EQ(frame[1], held);
}

// Follows the feeding of a stereo 16-bit sound, 4 bytes a frame. A sixtieth of a second at 44100
// Hz is 735 frames, the largest slice. The passes below take the position from 0 to 100, 835, 1570
// and finally 2205.
TEST_F(XAudio2Test, FeedingInSlicesOfASixtiethOfASecondAndStoppingAtTheEnd) {
  Use28();
  ASSERT_EQ(InitSoundSystem(), 0);
  int h = Load("-r 44100 -c 2 -b 16 x.wav synth 0.05 sine 300", 0);  // 2205 frames
  ASSERT_NE(h, -1);
  FakeSource* voice = LastSource();
  SoundBuffer* b = &SoundHandle_Lookup(h, 0)->Buffers[0];
  ASSERT_EQ(b->FrameCount, 2205);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  EXPECT_EQ(voice->R.Started, 1);
  EXPECT_EQ(IsSoundPlaying(h), 1);
  // The counts of stops and flushes are compared with a reading taken just before, because loading
  // and starting may already have added to them.
  const int stopped = voice->R.Stopped;
  voice->Pass(2);  // less than a frame: nothing
  EXPECT_TRUE(voice->R.Submitted.empty());
  // 400 bytes are 100 frames, fewer than a slice, so one buffer of exactly that size is expected.
  voice->Pass(400);  // a slice larger than the request is cut to whole frames of it
  ASSERT_EQ(voice->R.Submitted.size(), 1u);
  EXPECT_EQ(voice->R.Submitted[0].AudioBytes, 400u);
  // 4000 bytes are 1000 frames. One slice of 735 does not cover that, so a second whole slice
  // follows: 1470 frames in all, more than was asked for. The second starts at frame 100 + 735 =
  // 835.
  voice->Pass(4000);  // slices of 735 frames until the request is covered
  ASSERT_EQ(voice->R.Submitted.size(), 3u);
  EXPECT_EQ(voice->R.Submitted[1].AudioBytes, 735u * 4);
  EXPECT_EQ(voice->R.Submitted[2].AudioBytes, 735u * 4);
  EXPECT_EQ(voice->R.Submitted[2].pAudioData - voice->R.Submitted[0].pAudioData, 835 * 4);
  EXPECT_EQ(b->MixPosition, 1570);
  EXPECT_EQ(b->PlayPosition, 1570) << "the ends of the buffers move the play position";
  // Asks for 25000 frames when 2205 - 1570 = 635 are left. The voice must supply just those, in
  // slices within the limit, and then stop itself.
  voice->Pass(100000);
  for (const XAUDIO2_BUFFER& s : voice->R.Submitted) EXPECT_LE(s.AudioBytes, 735u * 4);
  EXPECT_EQ(voice->R.Submitted.back().pAudioData + voice->R.Submitted.back().AudioBytes,
            b->Wave->Data + 2205 * 4) << "fed to the end";
  EXPECT_EQ(voice->R.Stopped, stopped + 1) << "a voice that does not loop halts at its end";
  EXPECT_EQ(IsSoundPlaying(h), 0);

  // The ratio is the wanted frequency over the file's own: 22050 / 44100 = 0.5. A frequency of 0
  // stands for the file's own, so the ratio goes back to 1.
  ASSERT_EQ(AssignSoundFrequency(22050, h), 0);
  EXPECT_FLOAT_EQ(voice->R.Ratio, 0.5f);
  ASSERT_EQ(AssignSoundFrequency(0, h), 0);
  EXPECT_FLOAT_EQ(voice->R.Ratio, 1.0f);
  const int flushes = voice->R.Flushes;
  // 400 bytes at 4 bytes a frame is frame 100. Buffers already queued belong to the old position,
  // so moving must flush them, once.
  ASSERT_EQ(MoveSoundPositionBytes(400, h), 0);
  EXPECT_EQ(b->MixPosition, 100);
  EXPECT_EQ(voice->R.Flushes, flushes + 1);
}

// The sound has 441 frames, fewer than a 735-frame slice, so a slice is cut where the sound ends
// and the next begins at frame 0.
TEST_F(XAudio2Test, LoopingVoiceWrapsAndFinishingEndsTheLoop) {
  Use28();
  ASSERT_EQ(InitSoundSystem(), 0);
  int h = Load("-r 44100 -c 2 -b 16 x.wav synth 0.01 sine 300", 0);  // 441 frames
  FakeSource* voice = LastSource();
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_LOOP, 1), 0);
  // 600 frames are wanted: one run of 441 falls short and a second brings the total to 882. The
  // position is then back at the start, so the later pass of 441 frames plays exactly one more
  // run.
  voice->Pass(600 * 4);
  ASSERT_EQ(voice->R.Submitted.size(), 2u);
  EXPECT_EQ(voice->R.Submitted[0].AudioBytes, 441u * 4);
  EXPECT_EQ(voice->R.Submitted[1].AudioBytes, 441u * 4) << "wrapped to the start";
  const int stopped = voice->R.Stopped;
  // This form of halt ends the loop rather than the sound: the voice still counts as playing until
  // the run in progress reaches its end, and stops in the pass that gets there.
  ASSERT_EQ(HaltSound(h, 1), 0);
  EXPECT_EQ(IsSoundPlaying(h), 1);
  voice->Pass(441 * 4);
  EXPECT_EQ(IsSoundPlaying(h), 0);
  EXPECT_EQ(voice->R.Stopped, stopped + 1);
}

// Checks the whole path of a 3D sound: a submix carrying the reverb, a source that sends to both
// the mastering voice and the submix, the Forest parameters at creation, and then the results of
// FakeX3DCalculate carried to the voices when the sound starts.
TEST_F(XAudio2Test, ThreeDimensionalVoiceGetsASubmixWithForestThenX3DAudioResults) {
  Use28();
  ASSERT_EQ(InitSoundSystem(), 0);
  int h = Load("-r 44100 -c 1 -b 16 x.wav synth 0.05 sine 300", 1);
  ASSERT_NE(h, -1);
  ASSERT_EQ(engine_->E.Submixes.size(), 1u);
  FakeSubmix* submix = engine_->E.Submixes[0].get();
  FakeSource* voice = LastSource();
  EXPECT_EQ(submix->Channels, 1u);
  EXPECT_EQ(submix->Rate, 44100u);
  EXPECT_EQ(submix->Effect.InitialState, TRUE);
  EXPECT_EQ(submix->Effect.OutputChannels, 1u);
  ASSERT_EQ(submix->R.EffectParams.size(), 1u);
  // 56 bytes are the 52 bytes of parameters shared with 2.7 and the 4-byte DisableLateField that
  // 2.8 adds.
  EXPECT_EQ(submix->R.EffectParams[0].size(), 56u);
  EXPECT_EQ(submix->R.EffectEnabled, 0) << "disabled until the voice starts";
  EXPECT_EQ(voice->Format.nChannels, 1) << "a 3D voice is not expanded";
  ASSERT_EQ(voice->Sends.size(), 2u);
  EXPECT_EQ(voice->Sends[0].pOutputVoice, &engine_->E.Master);
  EXPECT_EQ(voice->Sends[1].pOutputVoice, submix);
  EXPECT_EQ(voice->Sends[0].Flags, XAUDIO2_SEND_USEFILTER);

  // Forest as the published conversion gives it.
  XAUDIO2FX_REVERB_PARAMETERS forest;
  std::memcpy(&forest, submix->R.EffectParams[0].data(), sizeof forest);
  EXPECT_FLOAT_EQ(forest.Common.WetDryMix, 100.0f);
  EXPECT_EQ(forest.Common.ReflectionsDelay, 162u);
  EXPECT_EQ(forest.Common.ReverbDelay, 84) << "88 ms bounded below 85";
  EXPECT_EQ(forest.Common.EarlyDiffusion, 11) << "15 x 79 / 100";
  EXPECT_EQ(forest.Common.HighEQGain, 7) << "4 log10(0.54) truncated is -1";
  EXPECT_EQ(forest.Common.LowEQGain, 8);
  EXPECT_FLOAT_EQ(forest.Common.RoomFilterHF, -33.0f);
  EXPECT_FLOAT_EQ(forest.Common.ReflectionsGain, -25.6f);
  EXPECT_FLOAT_EQ(forest.Common.ReverbGain, -6.13f);
  EXPECT_FLOAT_EQ(forest.Common.DecayTime, 1.49f);
  EXPECT_EQ(forest.DisableLateField, 0);

  // Position and velocity are set before the start, so the calculation made by the time StartSound
  // returns already uses them. The emitter checks below look for these same numbers.
  ASSERT_EQ(SetSound3DPosition(Vector3F{3, 0, 4}, h), 0);
  ASSERT_EQ(SetSound3DVelocity(Vector3F{0, 0, -2}, h), 0);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_LOOP, 1), 0);
  EXPECT_EQ(submix->R.EffectEnabled, 1);
  EXPECT_EQ(g_fakes.CalcFlags, X3DAUDIO_CALCULATE_MATRIX | X3DAUDIO_CALCULATE_LPF_DIRECT |
                                   X3DAUDIO_CALCULATE_LPF_REVERB | X3DAUDIO_CALCULATE_REVERB |
                                   X3DAUDIO_CALCULATE_DOPPLER);
  EXPECT_EQ(g_fakes.CalcSrc, 1u);
  EXPECT_EQ(g_fakes.CalcDst, 2u);
  EXPECT_FLOAT_EQ(g_fakes.CalcEmitter.Position.x, 3.0f);
  EXPECT_FLOAT_EQ(g_fakes.CalcEmitter.Velocity.z, -2.0f);
  EXPECT_FLOAT_EQ(g_fakes.CalcEmitter.CurveDistanceScaler, 14.0f);
  EXPECT_FLOAT_EQ(g_fakes.CalcEmitter.InnerRadius, 2.0f);
  EXPECT_EQ(g_fakes.CalcEmitter.pVolumeCurve->PointCount, 2u);
  EXPECT_EQ(g_fakes.CalcEmitter.pLFECurve->PointCount, 3u);
  EXPECT_FLOAT_EQ(g_fakes.CalcEmitter.pReverbCurve->pPoints[1].DSPSetting, 1.0f);
  EXPECT_FLOAT_EQ(g_fakes.CalcCone.OuterVolume, 0.75f);
  EXPECT_FLOAT_EQ(voice->R.Ratio, 1.25f) << "the Doppler factor";
  // The fake gave the matrix 0.1, 0.2 for one source and two speakers. It goes to the mastering
  // voice as it is, while the reverb level 0.3 becomes a 1 x 1 matrix towards the submix.
  std::vector<float> direct = voice->R.Matrices[&engine_->E.Master];
  ASSERT_EQ(direct.size(), 2u);
  EXPECT_FLOAT_EQ(direct[0], 0.1f);
  EXPECT_FLOAT_EQ(direct[1], 0.2f);
  std::vector<float> wet = voice->R.Matrices[submix];
  ASSERT_EQ(wet.size(), 1u);
  EXPECT_FLOAT_EQ(wet[0], 0.3f);
  const double pi = std::acos(-1.0);
  // A low-pass coefficient k becomes the filter frequency 2 sin(k pi / 6). The direct path's 0.5
  // gives 0.5176 and the reverb path's 0.25 gives 0.2611; a coefficient of 1 gives 1, the highest
  // value XAudio2 accepts.
  EXPECT_NEAR(voice->R.Filters[&engine_->E.Master].Frequency, 2 * std::sin(0.5 * pi / 6), 1e-6);
  EXPECT_NEAR(voice->R.Filters[submix].Frequency, 2 * std::sin(0.25 * pi / 6), 1e-6);
  EXPECT_FLOAT_EQ(voice->R.Filters[submix].OneOverQ, 1.0f);
  EXPECT_EQ(voice->R.Filters[submix].Type, LowPassFilter);
}

// Steps a stopped 3D sound through its tail. ReverbTailState is 1 while the voice plays, 2 once a
// cycle has seen it stopped, and 0 when the tail is over. The sound stays in the playing list
// through states 1 and 2, because that list is what gives it the cycles that end the tail.
TEST_F(XAudio2Test, ReverbTailLastsThreeSecondsOnTheClock) {
  Use28();
  WinApi.timeGetTime = FakeTime;
  g_now = 5000;
  ASSERT_EQ(InitSoundSystem(), 0);
  int h = Load("-r 44100 -c 1 -b 16 x.wav synth 0.05 sine 300", 1);
  FakeSubmix* submix = engine_->E.Submixes[0].get();
  SoundHandleData* s = SoundHandle_Lookup(h, 0);
  SoundBuffer* b = &s->Buffers[0];
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_LOOP, 1), 0);
  EXPECT_EQ(b->ReverbTailState, 1);
  ASSERT_EQ(Update3DSounds(), 0);
  EXPECT_EQ(s->InPlaying3DList, 1) << "a playing voice needs cycles";
  ASSERT_EQ(SoundBuffer_Halt(b, 0), 0);  // stopped without silencing the reverb
  EXPECT_EQ(submix->R.EffectEnabled, 1);
  // The stop time is taken by the cycle that first finds the voice stopped, not by the halt
  // itself. The clock has not moved, so it reads 5000.
  ASSERT_EQ(Update3DSounds(), 0);
  EXPECT_EQ(b->ReverbTailState, 2);
  EXPECT_EQ(b->StopTime, 5000);
  // 2999 ms after the stop the tail must still run; at 8000, exactly 3000 ms, it must end. The
  // pair pins the limit to the millisecond.
  g_now = 7999;
  ASSERT_EQ(Update3DSounds(), 0);
  EXPECT_EQ(b->ReverbTailState, 2);
  EXPECT_EQ(s->InPlaying3DList, 1);
  g_now = 8000;
  ASSERT_EQ(Update3DSounds(), 0);
  EXPECT_EQ(b->ReverbTailState, 0);
  EXPECT_EQ(submix->R.EffectEnabled, 0);
  EXPECT_EQ(s->InPlaying3DList, 0) << "the tail is over";

  // The millisecond clock wraps at 2^31: a reading below the stop time.
  g_now = 0x7FFFFF00u;
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_LOOP, 1), 0);
  ASSERT_EQ(SoundBuffer_Halt(b, 0), 0);
  // Cycles the buffer directly. 0 means that it needs more cycles and -1 that it is finished. This
  // first call records the stop time just below the wrap.
  EXPECT_EQ(SoundBuffer_Cycle3D(b), 0);
  g_now = 0x80000000u + 2000;  // 2256 ms later, read as 2000
  EXPECT_EQ(SoundBuffer_Cycle3D(b), 0);
  // 256 ms up to the wrap and 2800 after it make 3056 ms, past the limit. A plain subtraction of
  // the two readings would be negative and the tail would not end, so this result depends on the
  // wrap being added back.
  g_now = 0x80000000u + 2800;
  EXPECT_EQ(SoundBuffer_Cycle3D(b), -1);
  EXPECT_EQ(b->ReverbTailState, 0);
}

// A reverb that decays for longer than 3 s keeps its sound in the playing
// list for its decay time (to 60 dB below), not 3 s.
TEST_F(XAudio2Test, ReverbTailLastsTheDecayTimeOfALongerReverb) {
  Use28();
  WinApi.timeGetTime = FakeTime;
  ASSERT_EQ(InitSoundSystem(), 0);
  int h = Load("-r 44100 -c 1 -b 16 x.wav synth 0.05 sine 300", 1);
  SoundHandleData* s = SoundHandle_Lookup(h, 0);
  SoundBuffer* b = &s->Buffers[0];
  // Starts from the Forest preset and changes the decay time alone, so the three cases differ in
  // how their parameters are set and in how long they decay.
  SoundReverbParams long45{};
  ASSERT_EQ(QueryReverbPresetParams(&long45, 0), 0);
  long45.DecayTime = 4.5f;
  struct Case {
    const char* Label;
    int Preset;  // -1: the explicit parameters above
    DWORD TailMs;
  };
  // The expected tail is the longer of 3000 ms and the decay time: 1.49 s stays at 3000, while
  // 10.05 s gives 10050 and 4.5 s gives 4500.
  for (const Case& c : {Case{"forest, 1.49 s", 0, 3000}, Case{"hangar, 10.05 s", 12, 10050},
                        Case{"explicit, 4.5 s", -1, 4500}}) {
    SCOPED_TRACE(c.Label);
    ASSERT_EQ(c.Preset >= 0 ? SetSoundReverbPreset(c.Preset, h) : SetSoundReverbParams(&long45, h), 0);
    // Every case starts again at 20000, although the case before may have ended later. That works
    // because the earlier tail is over and the new start and halt lead to a new stop time.
    g_now = 20000;
    ASSERT_EQ(StartSound(h, KV_PLAYTYPE_LOOP, 1), 0);
    ASSERT_EQ(SoundBuffer_Halt(b, 0), 0);
    ASSERT_EQ(Update3DSounds(), 0);  // seen stopped at 20000
    // One millisecond before the end the sound must still be listed; the update at exactly the end
    // removes it.
    g_now = 20000 + c.TailMs - 1;
    ASSERT_EQ(Update3DSounds(), 0);
    EXPECT_EQ(s->InPlaying3DList, 1) << "the tail still sounds";
    g_now = 20000 + c.TailMs;
    ASSERT_EQ(Update3DSounds(), 0);
    EXPECT_EQ(s->InPlaying3DList, 0) << "the tail is over";
  }
}

// Checks the Plate preset field by field, then that the same bytes reach the effect, first as a
// preset and then as explicit parameters.
TEST_F(XAudio2Test, PresetsAndParametersReachTheSubmix) {
  Use28();
  ASSERT_EQ(InitSoundSystem(), 0);
  int h = Load("-r 44100 -c 1 -b 16 x.wav synth 0.05 sine 300", 1);
  FakeSubmix* submix = engine_->E.Submixes[0].get();
  SoundReverbParams plate{};
  ASSERT_EQ(QueryReverbPresetParams(&plate, 29), 0);
  EXPECT_FLOAT_EQ(plate.WetDryMix, 100.0f);
  EXPECT_EQ(plate.ReflectionsDelay, 2u);
  EXPECT_EQ(plate.ReverbDelay, 10);
  EXPECT_EQ(plate.RearDelay, 5);
  EXPECT_EQ(plate.PositionLeft, 6);
  EXPECT_EQ(plate.PositionMatrixRight, 27);
  EXPECT_EQ(plate.EarlyDiffusion, 15);
  EXPECT_EQ(plate.LateDiffusion, 15);
  EXPECT_EQ(plate.LowEQGain, 8);
  EXPECT_EQ(plate.LowEQCutoff, 4);
  EXPECT_EQ(plate.HighEQGain, 8) << "4 log10(0.9) truncates to 0";
  EXPECT_EQ(plate.HighEQCutoff, 6);
  EXPECT_FLOAT_EQ(plate.RoomFilterFreq, 5000.0f);
  EXPECT_FLOAT_EQ(plate.RoomFilterMain, -10.0f);
  EXPECT_FLOAT_EQ(plate.RoomFilterHF, -2.0f);
  EXPECT_FLOAT_EQ(plate.ReflectionsGain, 0.0f);
  EXPECT_FLOAT_EQ(plate.ReverbGain, 0.0f);
  EXPECT_FLOAT_EQ(plate.DecayTime, 1.3f);
  EXPECT_FLOAT_EQ(plate.Density, 75.0f);
  EXPECT_FLOAT_EQ(plate.RoomSize, 100.0f);
  // Presets run from 0 to 29, so 30 is refused. The record passed in is compared again below, so
  // the refused call must leave it as it was.
  EXPECT_EQ(QueryReverbPresetParams(&plate, 30), -1);

  ASSERT_EQ(SetSoundReverbPreset(29, h), 0);
  // The first entry is the Forest set made at creation, so the preset is the second. The
  // comparison covers sizeof plate, the part before the switch for the late field.
  ASSERT_EQ(submix->R.EffectParams.size(), 2u);
  EXPECT_EQ(std::memcmp(submix->R.EffectParams[1].data(), &plate, sizeof plate), 0);
  // The handle's record started as preset 0 and keeps it.
  SoundReverbParams record{}, forest{};
  ASSERT_EQ(QuerySoundReverbParams(&record, h), 0);
  ASSERT_EQ(QueryReverbPresetParams(&forest, 0), 0);
  EXPECT_EQ(std::memcmp(&record, &forest, sizeof record), 0);

  SoundReverbParams mine = plate;
  mine.DecayTime = 4.5f;
  ASSERT_EQ(SetSoundReverbParams(&mine, h), 0);
  ASSERT_EQ(submix->R.EffectParams.size(), 3u);
  ASSERT_EQ(submix->R.EffectParams[2].size(), 56u);
  EXPECT_EQ(std::memcmp(submix->R.EffectParams[2].data(), &mine, sizeof mine), 0);
  // Starts at 1 so that a 0 read from byte 52, just after the shared parameters, comes from the
  // recorded data and not from the initial value.
  BOOL late = 1;
  std::memcpy(&late, submix->R.EffectParams[2].data() + 52, 4);
  EXPECT_EQ(late, 0);
}

// Volume and pan count in hundredths of a decibel, with 10000 as full volume. -600 is -6 dB, a
// factor of 0.501. A pan of -1500 lowers the right channel by a further 15 dB, a factor of 0.178,
// so the right ends at about 0.089. There are two values for this mono file because it plays
// through a stereo copy.
TEST_F(XAudio2Test, GainsAndPanBecomeChannelVolumes) {
  Use28();
  ASSERT_EQ(InitSoundSystem(), 0);
  int h = Load("-r 44100 -c 1 -b 16 x.wav synth 0.05 sine 300", 0);
  FakeSource* voice = LastSource();
  ASSERT_EQ(AssignSoundVolume(10000 - 600, h), 0);
  ASSERT_EQ(AssignSoundPan(-1500, h), 0);
  ASSERT_EQ(voice->R.ChannelVolumes.size(), 2u);
  EXPECT_NEAR(voice->R.ChannelVolumes[0], std::pow(10.0, -600 / 2000.0), 1e-6);
  EXPECT_NEAR(voice->R.ChannelVolumes[1], std::pow(10.0, -600 / 2000.0) * std::pow(10.0, -1500 / 2000.0), 1e-6);
}

// Destroyed voices are checked here; that the effects are released too is checked by TearDown,
// which wants each count at 0. The duplicate is there because two sounds share one wave block, and
// shutting down has to cope with both users.
TEST_F(XAudio2Test, ShutDownReleasesVoicesAndEffects) {
  Use28();
  ASSERT_EQ(InitSoundSystem(), 0);
  int h = Load("-r 44100 -c 1 -b 16 x.wav synth 0.05 sine 300", 1);
  ASSERT_NE(h, -1);
  int dup = DuplicateSoundHandle(h, 1);
  ASSERT_NE(dup, -1);
  SoundBuffer* a = &SoundHandle_Lookup(h, 0)->Buffers[0];
  SoundBuffer* b = &SoundHandle_Lookup(dup, 0)->Buffers[0];
  EXPECT_EQ(a->Wave, b->Wave) << "a duplicate shares the wave block";
  ASSERT_EQ(TermSoundSystem(), 0);
  for (auto& v : engine_->E.Sources) EXPECT_TRUE(v->R.Destroyed);
  for (auto& v : engine_->E.Submixes) EXPECT_TRUE(v->R.Destroyed);
}


// ---------------------------------------------------------------- on FAudio

// FAudio opens the device at the mastering voice's rate, the output
// frequency; the default output is compared at the same rate.
constexpr double kFaudioRate = 44100.0;
constexpr double kDefaultRate = 44100.0;

struct Stereo {
  std::vector<float> Left, Right;
};

// Splits interleaved left and right samples. A last sample without a partner, as a file cut off
// mid-frame could have, is dropped.
Stereo ReadStereo(const std::string& path) {
  std::vector<float> all = ReadRaw<float>(path);
  Stereo out;
  for (size_t i = 0; i + 1 < all.size(); i += 2) {
    out.Left.push_back(all[i]);
    out.Right.push_back(all[i + 1]);
  }
  return out;
}

// Where the signal first reaches `threshold` in magnitude, in samples, between
// that sample and the one before; -1 when it never does.
double Onset(const std::vector<float>& x, float threshold) {
  for (size_t i = 1; i < x.size(); ++i) {
    if (std::fabs(x[i]) >= threshold) {
      double a = std::fabs(x[i - 1]), b = std::fabs(x[i]);
      return static_cast<double>(i - 1) + (threshold - a) / (b - a);
    }
  }
  return -1;
}

// The last sample at or above `threshold` in magnitude.
size_t LastLoud(const std::vector<float>& x, float threshold) {
  for (size_t i = x.size(); i-- > 0;) {
    if (std::fabs(x[i]) >= threshold) return i;
  }
  return 0;
}

// x at `t` seconds after `onset` (samples at `rate`), linearly interpolated.
double At(const std::vector<float>& x, double onset, double rate, double t) {
  double position = onset + t * rate;
  if (position < 0) return 0;
  size_t i = static_cast<size_t>(position);
  if (i + 1 >= x.size()) return 0;
  double f = position - static_cast<double>(i);
  return x[i] * (1 - f) + x[i + 1] * f;
}

// A 16-bit mono WAV file of the samples.
void WriteWav(const std::string& path, const std::vector<int16_t>& samples, int rate) {
  auto u32 = [](std::string* o, uint32_t v) { o->append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](std::string* o, uint16_t v) { o->append(reinterpret_cast<const char*>(&v), 2); };
  std::string o = "RIFF";
  u32(&o, static_cast<uint32_t>(36 + samples.size() * 2));
  o += "WAVEfmt ";
  u32(&o, 16);
  u16(&o, 1);
  u16(&o, 1);
  u32(&o, static_cast<uint32_t>(rate));
  u32(&o, static_cast<uint32_t>(rate * 2));
  u16(&o, 2);
  u16(&o, 16);
  o += "data";
  u32(&o, static_cast<uint32_t>(samples.size() * 2));
  o.append(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
  std::ofstream(path, std::ios::binary) << o;
}

// The energy left after each sample (backward integration), in dB below the total.
std::vector<double> EnergyDecay(const std::vector<float>& x, size_t from) {
  std::vector<double> left(x.size() - from);
  double sum = 0;
  for (size_t i = x.size(); i-- > from;) {
    sum += static_cast<double>(x[i]) * x[i];
    left[i - from] = sum;
  }
  const double total = std::max(sum, 1e-30);
  for (double& v : left) v = 10 * std::log10(std::max(v, 1e-30) / total);
  return left;
}

// The decay time to 60 dB below, from the slope of the energy decay between
// -5 and -25 dB (samples at `rate`).
double DecayTime60(const std::vector<double>& decay, double rate) {
  size_t a = 0, b = 0;
  while (a < decay.size() && decay[a] > -5) ++a;
  b = a;
  while (b < decay.size() && decay[b] > -25) ++b;
  if (b >= decay.size()) return -1;
  return static_cast<double>(b - a) / rate * 3.0;
}

// The fixture for the tests on the real FAudio library. SDL's disk driver writes what would be
// played to a file, which the tests read back as interleaved floats and measure.
class FaudioOutputTest : public SoundDiskTest {
 protected:
  void SetUp() override {
    SoundDiskTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running. Without the library the sound
    // system would quietly fall back to DirectSound, and the tests would report far less obvious
    // errors.
    ASSERT_TRUE(xaudio2::Faudio_Present()) << "FAudio's library (Debian's libfaudio0) could not be opened";
  }
  void TearDown() override {
    // Makes the library visible again after the test that hides it, and clears the two global
    // creation settings in case a test stopped between setting and clearing them.
    xaudio2::Faudio_UseLibraryForTest(nullptr);
    SetSoundCreate3DFlag(0);
    SetSoundCreateDataKind(0);
    SoundDiskTest::TearDown();
  }
  // The next run's disk file.
  std::string NextFile() {
    std::string file = dir_->Path() + "/run" + std::to_string(++runs_) + ".raw";
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    return file;
  }
  // The sound system on XAudio2 (FAudio on the disk driver) or on the default
  // output (on the audio core's manual driver at the same rate, which plays
  // only as frames are pulled, however late): `start` makes and starts a
  // sound; it plays until it ends or for `stopAfterMs`, then `tailMs` more.
  Stereo Record(bool useXAudio2, const std::function<int()>& start, int stopAfterMs, int tailMs,
                std::string* log = nullptr) {
    std::string file = NextFile();
    // The manual driver is chosen before InitSoundSystem, so that the device is opened on it.
    if (!useXAudio2) audio::Audio_SetManualDriver(1, static_cast<uint32_t>(kFaudioRate), 1);
    EXPECT_EQ(SetXAudio2Output(useXAudio2 ? 1 : 0), 0);
    EXPECT_EQ(InitSoundSystem(), 0);
    EXPECT_EQ(SoundPlatform_UsesXAudio2(), useXAudio2 ? 1 : 0);
    int h = start();
    EXPECT_NE(h, -1);
    Stereo pulled;
    // 10 ms of the sound: waited for on XAudio2, pulled on the manual driver.
    auto step = [&] {
      if (useXAudio2) {
        SleepMs(10);
        return;
      }
      // 441 frames are 10 ms at 44100 Hz, the same step as the sleep on the other path, so both
      // ways count played milliseconds alike.
      std::vector<float> frames(441 * 2);
      EXPECT_EQ(audio::Audio_ManualPull(frames.data(), 441, 3000), 441u);
      for (size_t i = 0; i < frames.size(); i += 2) {
        pulled.Left.push_back(frames[i]);
        pulled.Right.push_back(frames[i + 1]);
      }
    };
    // The limit of 5000 ms keeps a sound that does not end from hanging the test. A stopAfterMs of
    // 0 lets the sound run to its own end.
    for (int played = 0; played < 5000 && IsSoundPlaying(h) == 1; played += 10) {
      if (stopAfterMs > 0 && played >= stopAfterMs) HaltSound(h, 0);
      step();
    }
    for (int played = 0; played < tailMs; played += 10) step();
    // The log is taken before shutting down. After that, TermSoundSystem closes the output, so the
    // disk file is complete by the time it is read.
    if (log != nullptr) *log = Log();
    TermSoundSystem();
    if (!useXAudio2) {
      // Puts the driver setting back, so that the next session does not open on the manual driver.
      audio::Audio_SetManualDriver(0, 0, 0);
      return pulled;
    }
    return ReadStereo(file);
  }
  int runs_ = 0;
};

// The level of a channel in dB relative to the amplitude `full` (a sine of
// that peak), over `seconds` from `from` seconds after `onset`; -120 for silence.
double LevelDb(const std::vector<float>& x, double onset, double from, double seconds, double full) {
  double sum = 0;
  int n = 0;
  for (double t = from; t < from + seconds; t += 1.0 / kFaudioRate, ++n) {
    const double v = At(x, onset, kFaudioRate, t);
    sum += v * v;
  }
  const double rms = n > 0 ? std::sqrt(sum / n) : 0;
  return rms > 0 ? std::max(-120.0, 20 * std::log10(rms / (full / std::sqrt(2.0)))) : -120.0;
}

// Where the louder channel first reaches `threshold`.
double StereoOnset(const Stereo& s, float threshold) {
  const double a = Onset(s.Left, threshold), b = Onset(s.Right, threshold);
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

// Sounds, streams, loops, volume, pan and frequency on XAudio2 give the
// samples the default output gives, within what the two resamplers differ by.
TEST_F(FaudioOutputTest, SoundsPlayAsOnTheDefaultOutput) {
  struct Case {
    const char* Label;
    const char* Synth;
    int DataKind;  // 3: streamed from the file
    int Loop;
    int Volume;  // 0-255, -1 untouched
    int Pan;
    int Frequency;
    double Seconds;  // what is compared, from the onset
  };
  // Seconds follows from the file's length and the frequency: 0.2 s played at 22050 Hz lasts 0.4
  // s, and at 30000 Hz it lasts 0.294 s. The looped file of 0.1 s holds exactly 44 cycles of 440
  // Hz, so the tone runs on smoothly over the join, and 0.35 s of it cover three joins.
  const Case cases[] = {
      {"mono tone", "-c 1 x.wav synth 0.3 sine 440 vol 0.5", 0, 0, -1, 0, 0, 0.3},
      {"stereo tones panned right", "-c 2 x.wav synth 0.3 sine 440 sine 660 vol 0.5", 0, 0, -1, 1500, 0, 0.3},
      {"volume 128", "-c 1 x.wav synth 0.3 sine 440 vol 0.5", 0, 0, 128, 0, 0, 0.3},
      {"half frequency", "-c 1 x.wav synth 0.2 sine 440 vol 0.5", 0, 0, -1, 0, 22050, 0.4},
      {"frequency 30000", "-c 1 x.wav synth 0.2 sine 440 vol 0.5", 0, 0, -1, 0, 30000, 0.29},
      {"loop of 44 cycles", "-c 1 x.wav synth 0.1 sine 440 vol 0.5", 0, 1, -1, 0, 0, 0.35},
      {"stream", "-c 2 x.wav synth 0.3 sine 440 sine 660 vol 0.5", 3, 0, -1, -800, 0, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    ASSERT_TRUE(Shell(std::string("sox -n -r 44100 -b 16 ") + c.Synth));
    // Volume, pan and frequency are set before the start, so the first samples already carry them.
    // The data kind is a global creation setting and is put back straight after the load.
    auto start = [&] {
      SetSoundCreateDataKind(c.DataKind);
      int h = LoadSoundFile("x.wav", 1, -1);
      SetSoundCreateDataKind(0);
      if (h == -1) return -1;
      if (c.Volume >= 0) ChangeSoundVolume(c.Volume, h);
      if (c.Pan != 0) AssignSoundPan(c.Pan, h);
      if (c.Frequency != 0) AssignSoundFrequency(c.Frequency, h);
      StartSound(h, c.Loop ? KV_PLAYTYPE_LOOP : KV_PLAYTYPE_BACK, 1);
      return h;
    };
    // A loop does not end by itself, so it is halted after 450 ms, beyond the 0.35 s that are
    // compared.
    const int stopAfter = c.Loop ? 450 : 0;
    std::string log;
    Stereo mine = Record(true, start, stopAfter, 60, &log);
    Stereo reference = Record(false, start, stopAfter, 60);
    EXPECT_TRUE(Has(log, "XAudio2 インターフェースの取得と初期化を行います....  成功 Ver2.8")) << log;
    EXPECT_TRUE(Has(log, "XAudio2 の初期化は正常に終了しました")) << log;
    // One onset, taken on the left, serves both channels of a recording, so a shift between left
    // and right would show as a difference. In the case panned right the left tone is 15 dB down,
    // with a peak of about 0.089, still well above the 0.01 looked for.
    const double onsetMine = Onset(mine.Left, 0.01f), onsetReference = Onset(reference.Left, 0.01f);
    ASSERT_GE(onsetMine, 0) << "nothing through XAudio2";
    ASSERT_GE(onsetReference, 0) << "nothing through the default output";
    for (int channel = 0; channel < 2; ++channel) {
      const std::vector<float>& a = channel == 0 ? mine.Left : mine.Right;
      const std::vector<float>& b = channel == 0 ? reference.Left : reference.Right;
      double sum = 0, power = 0;
      int n = 0, off = 0;  // samples further apart than the resamplers' difference
      // Leaves out 10 ms at each end, where the onset and the cut-off of the sound fall. Both
      // recordings are read by interpolation at the same time after their own onsets.
      for (double t = 0.01; t < c.Seconds - 0.01; t += 1.0 / kFaudioRate, ++n) {
        double x = At(a, onsetMine, kFaudioRate, t), y = At(b, onsetReference, kDefaultRate, t);
        if (std::fabs(x - y) > 0.001) ++off;
        sum += (x - y) * (x - y);
        power += y * y;
      }
      // Two silent recordings would agree perfectly, so the reference must carry some power.
      EXPECT_GT(power / n, 0.001) << "channel " << channel << " is silent";
      EXPECT_EQ(off, 0) << "channel " << channel << ": samples off by more than 0.03";
      EXPECT_LT(std::sqrt(sum / n), 0.01) << "channel " << channel;
    }
    if (!c.Loop) {
      // The length runs from the onset to the last loud sample and must agree within 2 ms. Loops
      // are left out, because the moment they are halted depends on the clock.
      const double endMine = (LastLoud(mine.Left, 0.01f) - onsetMine) / kFaudioRate;
      const double endReference = (LastLoud(reference.Left, 0.01f) - onsetReference) / kDefaultRate;
      EXPECT_NEAR(endMine, endReference, 0.002) << "the sound lasts as long";
    }
  }
}

// The 30 presets are FAudio's own I3DL2 presets, converted as FAudio converts
// them; a click through a preset's reverb decays as the same reverb driven
// here directly, at the preset's decay time; and the sound stays in the
// playing list after it stopped while its tail sounds.
TEST_F(FaudioOutputTest, ReverbPresetsReachFaudiosReverb) {
  const FAudioFXReverbI3DL2Parameters presets[30] = {
      FAUDIOFX_I3DL2_PRESET_FOREST,     FAUDIOFX_I3DL2_PRESET_DEFAULT,       FAUDIOFX_I3DL2_PRESET_GENERIC,
      FAUDIOFX_I3DL2_PRESET_PADDEDCELL, FAUDIOFX_I3DL2_PRESET_ROOM,          FAUDIOFX_I3DL2_PRESET_BATHROOM,
      FAUDIOFX_I3DL2_PRESET_LIVINGROOM, FAUDIOFX_I3DL2_PRESET_STONEROOM,     FAUDIOFX_I3DL2_PRESET_AUDITORIUM,
      FAUDIOFX_I3DL2_PRESET_CONCERTHALL, FAUDIOFX_I3DL2_PRESET_CAVE,         FAUDIOFX_I3DL2_PRESET_ARENA,
      FAUDIOFX_I3DL2_PRESET_HANGAR,     FAUDIOFX_I3DL2_PRESET_CARPETEDHALLWAY, FAUDIOFX_I3DL2_PRESET_HALLWAY,
      FAUDIOFX_I3DL2_PRESET_STONECORRIDOR, FAUDIOFX_I3DL2_PRESET_ALLEY,      FAUDIOFX_I3DL2_PRESET_CITY,
      FAUDIOFX_I3DL2_PRESET_MOUNTAINS,  FAUDIOFX_I3DL2_PRESET_QUARRY,        FAUDIOFX_I3DL2_PRESET_PLAIN,
      FAUDIOFX_I3DL2_PRESET_PARKINGLOT, FAUDIOFX_I3DL2_PRESET_SEWERPIPE,     FAUDIOFX_I3DL2_PRESET_UNDERWATER,
      FAUDIOFX_I3DL2_PRESET_SMALLROOM,  FAUDIOFX_I3DL2_PRESET_MEDIUMROOM,    FAUDIOFX_I3DL2_PRESET_LARGEROOM,
      FAUDIOFX_I3DL2_PRESET_MEDIUMHALL, FAUDIOFX_I3DL2_PRESET_LARGEHALL,     FAUDIOFX_I3DL2_PRESET_PLATE,
  };
  // A tenth of a second of silence that begins with eight loud samples. So short a sound leaves
  // the reverb's tail almost alone in the recording from 20 ms on.
  std::vector<int16_t> click(4410, 0);
  for (int i = 0; i < 8; ++i) click[static_cast<size_t>(i)] = 24000;
  WriteWav(dir_->Path() + "/click.wav", click, 44100);

  struct Case {
    int Preset;
  };
  for (const Case& c : {Case{4}, Case{24}}) {  // room (0.4 s) and small room (1.1 s)
    SCOPED_TRACE(c.Preset);
    FAudioFXReverbParameters native{};
    // The reference parameters come from FAudio's own conversion of the preset, so they do not
    // depend on the code under test.
    ReverbConvertI3DL2ToNative(&presets[c.Preset], &native);
    int inList = -1;
    auto start = [&] {
      // The comparison of the 30 presets runs in the first case alone. It sits inside the start
      // function because the presets can be queried only while the sound system is up on XAudio2.
      if (c.Preset == 4) {
        for (int p = 0; p < 30; ++p) {
          SoundReverbParams mine{};
          FAudioFXReverbParameters theirs{};
          ReverbConvertI3DL2ToNative(&presets[p], &theirs);
          EXPECT_EQ(QueryReverbPresetParams(&mine, p), 0);
          static_assert(sizeof mine == sizeof theirs);
          const float a[9] = {mine.WetDryMix, mine.RoomFilterFreq, mine.RoomFilterMain, mine.RoomFilterHF,
                              mine.ReflectionsGain, mine.ReverbGain, mine.DecayTime, mine.Density, mine.RoomSize};
          const float b[9] = {theirs.WetDryMix, theirs.RoomFilterFreq, theirs.RoomFilterMain, theirs.RoomFilterHF,
                              theirs.ReflectionsGain, theirs.ReverbGain, theirs.DecayTime, theirs.Density,
                              theirs.RoomSize};
          for (int k = 0; k < 9; ++k) EXPECT_NEAR(a[k], b[k], 1e-4) << "preset " << p << " float " << k;
          EXPECT_EQ(mine.ReflectionsDelay, theirs.ReflectionsDelay) << "preset " << p;
          // The EQ gain step is the whole part of 4 log10(decay HF ratio); where
          // that is an integer (a ratio of 0.1) single and double precision
          // may land on either side of it.
          const double step = 4 * std::log10(static_cast<double>(presets[p].DecayHFRatio));
          const int slack = std::fabs(step - std::round(step)) < 1e-5 ? 1 : 0;
          EXPECT_NEAR(mine.LowEQGain, theirs.LowEQGain, slack) << "preset " << p;
          EXPECT_NEAR(mine.HighEQGain, theirs.HighEQGain, slack) << "preset " << p;
          // The two gains were compared above with their own tolerance. Copying them over lets the
          // byte comparison below cover the 12 single-byte fields from ReverbDelay on without
          // failing on a rounding already allowed.
          mine.LowEQGain = theirs.LowEQGain;
          mine.HighEQGain = theirs.HighEQGain;
          EXPECT_EQ(std::memcmp(&mine.ReverbDelay, &theirs.ReverbDelay, 12), 0)
              << "preset " << p << " delays, positions, diffusions and cut-offs";
        }
      }
      SetSoundCreate3DFlag(1);
      int h = LoadSoundFile("click.wav", 1, -1);
      SetSoundCreate3DFlag(0);
      if (h == -1) return -1;
      SetSound3DPosition(Vector3F{0, 0, 1}, h);
      SetSoundReverbPreset(c.Preset, h);
      StartSound(h, KV_PLAYTYPE_BACK, 1);
      // Waits for the click to end and then reads the list flag while the system is still up,
      // which is when a stopped sound with a tail must still be listed. Record then finds the
      // sound finished and goes straight on to the tail.
      for (int waited = 0; waited < 3000 && IsSoundPlaying(h) == 1; waited += 5) SleepMs(5);
      inList = SoundHandle_Lookup(h, 0)->InPlaying3DList;
      return h;
    };
    // The decay time and 300 ms more: a decay of 0.4 s gives about 700 ms, enough for the fall to
    // -25 dB that DecayTime60 needs.
    const int tailMs = static_cast<int>(native.DecayTime * 1000) + 300;
    Stereo mine = Record(true, start, 0, tailMs);
    EXPECT_EQ(inList, 1) << "a stopped sound stays in the playing list while its tail sounds";

    // FAudio itself: the click into the same reverb (a mono submix), nothing dry.
    std::string file = NextFile();
    FAudio* engine = nullptr;
    ASSERT_EQ(FAudioCreate(&engine, 0, FAUDIO_DEFAULT_PROCESSOR), 0u);
    FAudioMasteringVoice* master = nullptr;
    ASSERT_EQ(FAudio_CreateMasteringVoice8(engine, &master, 0, 44100, 0, nullptr, nullptr, FAudioStreamCategory_GameEffects), 0u);
    FAPO* reverb = nullptr;
    ASSERT_EQ(FAudioCreateReverb(&reverb, 0), 0u);
    // The effect starts switched on and has one output channel, which must match the mono submix
    // it is put into.
    FAudioEffectDescriptor effect{reverb, 1, 1};
    FAudioEffectChain chain{1, &effect};
    FAudioSubmixVoice* submix = nullptr;
    ASSERT_EQ(FAudio_CreateSubmixVoice(engine, &submix, 1, 44100, 0, 0, nullptr, &chain), 0u);
    // To the effect itself: the voice's own path keeps a copy FAudio does not free.
    reverb->SetParameters(reverb, &native, sizeof native);
    // The submix holds its own reference from creation, so the one from FAudioCreateReverb can be
    // dropped here.
    reverb->Release(reverb);
    FAudioSendDescriptor send{0, submix};
    // The submix is the only send. Nothing goes straight to the mastering voice, so the file holds
    // the output of the reverb voice alone.
    FAudioVoiceSends sends{1, &send};
    FAudioWaveFormatEx format{1, 1, 44100, 88200, 2, 16, 0};
    FAudioSourceVoice* source = nullptr;
    ASSERT_EQ(FAudio_CreateSourceVoice(engine, &source, &format, 0, 2.0f, nullptr, &sends, nullptr), 0u);
    FAudioBuffer buffer{};
    buffer.Flags = FAUDIO_END_OF_STREAM;
    buffer.AudioBytes = static_cast<uint32_t>(click.size() * 2);
    buffer.pAudioData = reinterpret_cast<const uint8_t*>(click.data());
    ASSERT_EQ(FAudioSourceVoice_SubmitSourceBuffer(source, &buffer, nullptr), 0u);
    ASSERT_EQ(FAudioSourceVoice_Start(source, 0, FAUDIO_COMMIT_NOW), 0u);
    SleepMs(100 + tailMs);
    // The source goes first, then the submix it feeds, then the mastering voice: a voice that
    // still receives from another cannot be destroyed.
    FAudioVoice_DestroyVoice(source);
    FAudioVoice_DestroyVoice(submix);
    FAudioVoice_DestroyVoice(master);
    FAudio_Release(engine);
    Stereo theirs = ReadStereo(file);

    // The wet part: from 20 ms after the click.
    const double onsetMine = Onset(mine.Left, 0.001f), onsetTheirs = Onset(theirs.Left, 0.0001f);
    ASSERT_GE(onsetMine, 0);
    ASSERT_GE(onsetTheirs, 0);
    std::vector<double> decayMine = EnergyDecay(mine.Left, static_cast<size_t>(onsetMine) + 882);
    std::vector<double> decayTheirs = EnergyDecay(theirs.Left, static_cast<size_t>(onsetTheirs) + 882);
    const double t60Mine = DecayTime60(decayMine, kFaudioRate), t60Theirs = DecayTime60(decayTheirs, kFaudioRate);
    // Two checks with different aims: within 2 % of the same reverb driven directly, which shows
    // that the right parameters arrived, and within 15 % of the nominal decay time, which is
    // looser because a measured decay only approximates it.
    EXPECT_NEAR(t60Mine, t60Theirs, 0.02 * t60Theirs) << "decays as FAudio's reverb with these parameters";
    EXPECT_NEAR(t60Mine, native.DecayTime, 0.15 * native.DecayTime) << "the tail follows the decay time";
  }
}

// Emitters and a listener coming toward each other and going away: the pitch moves by
// X3DAudio's Doppler factor, (c - scaler * listener component) / (c - scaler
// * emitter component), the components along the emitter-to-listener line.
TEST_F(FaudioOutputTest, DopplerFollowsTheVelocities) {
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 x.wav synth 0.35 sine 1000 vol 0.5"));
  const double c = 343.5;
  struct Case {
    const char* Label;
    Vector3F Position, Velocity, ListenerVelocity;
  };
  const Case cases[] = {
      {"toward", {0, 0, 5}, {0, 0, -40}, {0, 0, 0}},
      {"away", {0, 0, 5}, {0, 0, 40}, {0, 0, 0}},
      {"across and toward", {3, 0, 4}, {-30, 0, 0}, {0, 0, 0}},
      {"listener toward", {0, 0, 5}, {0, 0, 0}, {0, 0, 20}},
      {"both away", {0, 0, 5}, {0, 0, 15}, {0, 0, -10}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Label);
    // Listener at the origin: the emitter-to-listener direction is -position.
    const double d = std::sqrt(k.Position.x * k.Position.x + k.Position.y * k.Position.y + k.Position.z * k.Position.z);
    // The speed along the line from emitter to listener, positive when moving in that direction.
    // For the first case it is -(-40 x 5) / 5 = 40, so the factor is 343.5 / (343.5 - 40) = 1.132
    // and the 1000 Hz tone should be heard at about 1132 Hz. In the third case 30 m/s across the
    // line leaves 18 along it, a factor of 1.055.
    auto component = [&](const Vector3F& v) { return -(v.x * k.Position.x + v.y * k.Position.y + v.z * k.Position.z) / d; };
    const double factor = (c - component(k.ListenerVelocity)) / (c - component(k.Velocity));
    auto start = [&] {
      SetSoundCreate3DFlag(1);
      int h = LoadSoundFile("x.wav", 1, -1);
      SetSoundCreate3DFlag(0);
      if (h == -1) return -1;
      // The velocities are set before the start, so the pitch is shifted from the first sample and
      // stays constant over the stretch measured.
      SetListenerVelocity(k.ListenerVelocity);
      SetSound3DPosition(k.Position, h);
      SetSound3DVelocity(k.Velocity, h);
      StartSound(h, KV_PLAYTYPE_BACK, 1);
      return h;
    };
    std::string log;
    Stereo mine = Record(true, start, 0, 50, &log);
    const double onset = Onset(mine.Left, 0.001f);
    ASSERT_GE(onset, 0) << log;
    // Skips 50 ms after the onset and measures 0.2 s. At the highest factor, 1.132, the 0.35 s
    // tone still lasts about 0.31 s, so the stretch lies inside it in every case.
    const size_t from = static_cast<size_t>(onset) + 2205;
    ASSERT_GT(mine.Left.size(), from + 8820);
    std::vector<float> part(mine.Left.begin() + static_cast<long>(from), mine.Left.begin() + static_cast<long>(from) + 8820);
    // The search covers 15 Hz either side of the expected pitch. The smallest shift among the
    // cases is about 55 Hz, so an unshifted tone lies outside the range and cannot satisfy the
    // check.
    EXPECT_NEAR(DominantFrequency(part, kFaudioRate, 1000.0 * factor - 15, 1000.0 * factor + 15), 1000.0 * factor, 0.5)
        << factor;
  }
}

// A listener the game never placed stands at the origin, facing +z with +y
// up, at rest: a 3D sound to its left, to its right and behind it is heard
// with the levels X3DAudio gives for that listener. The reference is FAudio
// driven here the way the XAudio2 output drives it for a new 3D sound (its
// emitter, curves and cone; the matrix and low-pass towards the speakers;
// the reverb level and low-pass towards a submix carrying the Forest reverb).
// The same holds after a restart that followed a placement: the placement
// does not carry over.
TEST_F(FaudioOutputTest, ANeverPlacedListenerHearsEachSoundFromItsSide) {
  constexpr double kPeak = 0.5;
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 x.wav synth 0.6 sine 500 vol 0.5"));
  // The tone that sox makes, built here for the reference: 26460 samples are 0.6 s, and 16384 is
  // half of full scale, as `vol 0.5` gives.
  std::vector<int16_t> tone(26460);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<int16_t>(std::lround(16384.0 * std::sin(2 * M_PI * 500.0 * static_cast<double>(i) / 44100.0)));
  }

  // FAudio with F3DAudio's results for the start-up listener.
  auto reference = [&](Vector3F position) {
    F3DAUDIO_HANDLE x3d{};
    F3DAudioInitialize(0x3, 343.5f, x3d);
    // The angles are full cone angles of 150 and 330 degrees. A source straight behind is 180
    // degrees off the front, outside the half angle of 165, so it gets the outer volume 0.75, more
    // low-pass and the full reverb level.
    F3DAUDIO_CONE listenerCone{2.617994f, 5.759587f, 1.0f, 0.75f, 0.0f, 0.25f, 0.708f, 1.0f};
    F3DAUDIO_LISTENER listener{{0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}, &listenerCone};
    F3DAUDIO_CONE emitterCone{0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    // Curve distances are fractions of CurveDistanceScaler, 14 m. The volume falls in a straight
    // line to 0 at 14 m: at 2 m it is about 0.857 and at 5 m about 0.643. The reverb rises
    // instead, from half at the emitter to full at 10.5 m, and then falls to 0.
    F3DAUDIO_DISTANCE_CURVE_POINT volumePoints[2] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
    F3DAUDIO_DISTANCE_CURVE_POINT lfePoints[3] = {{0.0f, 1.0f}, {0.25f, 0.0f}, {1.0f, 0.0f}};
    F3DAUDIO_DISTANCE_CURVE_POINT reverbPoints[3] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};
    F3DAUDIO_DISTANCE_CURVE volumeCurve{volumePoints, 2}, lfeCurve{lfePoints, 3}, reverbCurve{reverbPoints, 3};
    float azimuths[1] = {0.0f};
    F3DAUDIO_EMITTER emitter{};
    emitter.pCone = &emitterCone;
    emitter.OrientFront = {0, 0, 1};
    emitter.OrientTop = {0, 1, 0};
    emitter.Position = {position.x, position.y, position.z};
    emitter.InnerRadius = 2.0f;
    emitter.InnerRadiusAngle = 3.14159265f / 4.0f;
    emitter.ChannelCount = 1;
    emitter.ChannelRadius = 0.1f;
    emitter.pChannelAzimuths = azimuths;
    emitter.pVolumeCurve = &volumeCurve;
    emitter.pLFECurve = &lfeCurve;
    emitter.pReverbCurve = &reverbCurve;
    emitter.CurveDistanceScaler = 14.0f;
    emitter.DopplerScaler = 1.0f;
    float matrix[2] = {};
    F3DAUDIO_DSP_SETTINGS dsp{};
    dsp.pMatrixCoefficients = matrix;
    dsp.SrcChannelCount = 1;
    dsp.DstChannelCount = 2;
    F3DAudioCalculate(x3d, &listener, &emitter,
                      F3DAUDIO_CALCULATE_MATRIX | F3DAUDIO_CALCULATE_LPF_DIRECT | F3DAUDIO_CALCULATE_LPF_REVERB |
                          F3DAUDIO_CALCULATE_REVERB | F3DAUDIO_CALCULATE_DOPPLER,
                      &dsp);

    std::string file = NextFile();
    Stereo out;
    FAudio* engine = nullptr;
    EXPECT_EQ(FAudioCreate(&engine, 0, FAUDIO_DEFAULT_PROCESSOR), 0u);
    // An empty recording is returned, whose onset is -1, so the caller's assertion reports the
    // case as silent.
    if (engine == nullptr) return out;
    FAudioMasteringVoice* master = nullptr;
    EXPECT_EQ(FAudio_CreateMasteringVoice8(engine, &master, 2, 44100, 0, nullptr, nullptr,
                                           FAudioStreamCategory_GameEffects),
              0u);
    FAPO* reverb = nullptr;
    EXPECT_EQ(FAudioCreateReverb(&reverb, 0), 0u);
    FAudioEffectDescriptor effect{reverb, 1, 1};
    FAudioEffectChain chain{1, &effect};
    FAudioSubmixVoice* submix = nullptr;
    EXPECT_EQ(FAudio_CreateSubmixVoice(engine, &submix, 1, 44100, 0, 0, nullptr, &chain), 0u);
    const FAudioFXReverbI3DL2Parameters forest = FAUDIOFX_I3DL2_PRESET_FOREST;
    FAudioFXReverbParameters native{};
    ReverbConvertI3DL2ToNative(&forest, &native);
    reverb->SetParameters(reverb, &native, sizeof native);
    reverb->Release(reverb);
    FAudioSendDescriptor sends[2] = {{FAUDIO_SEND_USEFILTER, master}, {FAUDIO_SEND_USEFILTER, submix}};
    FAudioVoiceSends sendList{2, sends};
    FAudioWaveFormatEx format{1, 1, 44100, 88200, 2, 16, 0};
    FAudioSourceVoice* source = nullptr;
    EXPECT_EQ(FAudio_CreateSourceVoice(engine, &source, &format, 0, 1024.0f, nullptr, &sendList, nullptr), 0u);
    const float kPiOverSix = 3.14159265f / 6.0f;
    // The same conversion of low-pass coefficients into filter frequencies that the test on the
    // fakes checks for the library, here for the path to the speakers and for the path to the
    // reverb.
    FAudioFilterParameters direct{FAudioLowPassFilter, 2.0f * std::sin(dsp.LPFDirectCoefficient * kPiOverSix), 1.0f};
    FAudioFilterParameters wet{FAudioLowPassFilter, 2.0f * std::sin(dsp.LPFReverbCoefficient * kPiOverSix), 1.0f};
    FAudioSourceVoice_SetFrequencyRatio(source, dsp.DopplerFactor, FAUDIO_COMMIT_NOW);
    FAudioVoice_SetOutputMatrix(source, master, 1, 2, matrix, FAUDIO_COMMIT_NOW);
    // The reverb level is a single number, so its address serves as the 1 x 1 matrix from the mono
    // source to the mono submix.
    FAudioVoice_SetOutputMatrix(source, submix, 1, 1, &dsp.ReverbLevel, FAUDIO_COMMIT_NOW);
    FAudioVoice_SetOutputFilterParameters(source, master, &direct, FAUDIO_COMMIT_NOW);
    FAudioVoice_SetOutputFilterParameters(source, submix, &wet, FAUDIO_COMMIT_NOW);
    FAudioBuffer buffer{};
    buffer.Flags = FAUDIO_END_OF_STREAM;
    buffer.AudioBytes = static_cast<uint32_t>(tone.size() * 2);
    buffer.pAudioData = reinterpret_cast<const uint8_t*>(tone.data());
    EXPECT_EQ(FAudioSourceVoice_SubmitSourceBuffer(source, &buffer, nullptr), 0u);
    EXPECT_EQ(FAudioSourceVoice_Start(source, 0, FAUDIO_COMMIT_NOW), 0u);
    // Covers the tone of 0.6 s with some time to spare for the start of the device.
    SleepMs(800);
    FAudioVoice_DestroyVoice(source);
    FAudioVoice_DestroyVoice(submix);
    FAudioVoice_DestroyVoice(master);
    FAudio_Release(engine);
    return ReadStereo(file);
  };

  struct Case {
    const char* Label;
    Vector3F Position;
  };
  const Case cases[] = {
      {"2 m to the left", {-2, 0, 0}},
      {"2 m to the right", {2, 0, 0}},
      {"3 m behind", {0, 0, -3}},
      {"5 m ahead to the right", {3, 0, 4}},
  };
  // Twice: as started, and after a restart that followed a placement facing
  // +x from elsewhere.
  for (int restarted = 0; restarted < 2; ++restarted) {
    // A session in which the listener is placed at x = 5 facing +x, then shut down. If that
    // placement carried over, the sounds of the second round would be heard from other sides and
    // the levels would differ from the reference.
    if (restarted) {
      auto place = [&] {
        EXPECT_EQ(SetListenerPlacement(Vector3F{1, 0, 0}, Vector3F{5, 0, 0}, Vector3F{0, 1, 0}), 0);
        return 0;
      };
      ASSERT_EQ(SetXAudio2Output(1), 0);
      ASSERT_EQ(InitSoundSystem(), 0);
      place();
      TermSoundSystem();
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.Label) + (restarted ? ", after a restart" : ""));
      auto start = [&] {
        SetSoundCreate3DFlag(1);
        int h = LoadSoundFile("x.wav", 1, -1);
        SetSoundCreate3DFlag(0);
        if (h == -1) return -1;
        SetSound3DPosition(c.Position, h);
        StartSound(h, KV_PLAYTYPE_BACK, 1);
        return h;
      };
      Stereo mine = Record(true, start, 0, 100);
      Stereo theirs = reference(c.Position);
      // Uses whichever channel begins first, since a sound at one side may hardly reach the other.
      // The threshold is low because distance and the cone reduce the level.
      const double onsetMine = StereoOnset(mine, 0.0005f), onsetTheirs = StereoOnset(theirs, 0.0005f);
      ASSERT_GE(onsetMine, 0) << "nothing through XAudio2";
      ASSERT_GE(onsetTheirs, 0) << "nothing through FAudio";
      for (int channel = 0; channel < 2; ++channel) {
        // Measures 0.35 s from 0.1 s after the onset, well inside the 0.6 s tone, so neither its
        // start nor its end affects the level. Comparing left and right separately is what shows
        // the side.
        const double a = LevelDb(channel == 0 ? mine.Left : mine.Right, onsetMine, 0.1, 0.35, kPeak);
        const double b = LevelDb(channel == 0 ? theirs.Left : theirs.Right, onsetTheirs, 0.1, 0.35, kPeak);
        EXPECT_NEAR(a, b, 0.5) << (channel == 0 ? "left" : "right");
      }
    }
  }
}

// Without FAudio's library the modules and classes are absent, and the
// library falls back to DirectSound.
TEST_F(FaudioOutputTest, WithoutFaudioTheModulesAreAbsentAndDirectSoundPlays) {
  // FaudioOutputTest::SetUp has just checked that the library is present; hiding it here is undone
  // in TearDown.
  xaudio2::Faudio_UseLibraryForTest(kNoFaudio);
  EXPECT_EQ(LoadLibraryW(u"XAudio2_8.dll"), nullptr);
  EXPECT_EQ(LoadLibraryW(u"X3DAudio1_7.dll"), nullptr);
  void* object = nullptr;
  EXPECT_EQ(WinApi.CoCreateInstance(CLSID_XAudio2_7, nullptr, 0x17, IID_IXAudio2_7, &object), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(WinApi.CoCreateInstance(CLSID_AudioReverb_7, nullptr, 0x1, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  // The two refused creations above must leave the pointer null, so a caller that looks at the
  // pointer instead of the result is not misled.
  EXPECT_EQ(object, nullptr);
  ASSERT_TRUE(Shell("sox -n -r 44100 -c 1 -b 16 x.wav synth 0.2 sine 440 vol 0.5"));
  std::string file = NextFile();
  ASSERT_EQ(SetXAudio2Output(1), 0);
  ASSERT_EQ(InitSoundSystem(), 0);
  EXPECT_EQ(SoundPlatform_UsesXAudio2(), 0);
  EXPECT_EQ(SoundPlatform_XAudio2Version(), 0);
  std::string log = Log();
  EXPECT_TRUE(Has(log, "XAudio2インターフェースの取得に失敗しました")) << log;
  EXPECT_TRUE(Has(log, "DirectSound の初期化は正常に終了しました")) << log;
  SoundReverbParams params{};
  // The presets belong to the XAudio2 output, so the query is refused while DirectSound is in use.
  EXPECT_EQ(QueryReverbPresetParams(&params, 0), -1);
  int h = LoadSoundFile("x.wav", 1, -1);
  ASSERT_NE(h, -1);
  ASSERT_EQ(StartSound(h, KV_PLAYTYPE_BACK, 1), 0);
  for (int waited = 0; waited < 3000 && IsSoundPlaying(h) == 1; waited += 10) SleepMs(10);
  TermSoundSystem();
  Stereo heard = ReadStereo(file);
  // A clear onset in the disk file shows that the fallback produces sound and does not merely
  // report success.
  const double onset = Onset(heard.Left, 0.01f);
  ASSERT_GE(onset, 0) << "DirectSound plays the sound";
}

// A mono emitter 5 m in front of a listener at the origin.
X3DAUDIO_EMITTER PlainEmitter() {
  X3DAUDIO_EMITTER emitter{};
  emitter.OrientFront = {0, 0, 1};
  emitter.OrientTop = {0, 1, 0};
  emitter.Position = {0, 0, 5};
  emitter.ChannelCount = 1;
  emitter.CurveDistanceScaler = 1;
  emitter.DopplerScaler = 1;
  return emitter;
}

// The adapters refuse what FAudio must not see, with an error; what is well
// formed reaches FAudio and reads back.
TEST_F(FaudioOutputTest, AdaptersRefuseBadInput) {
  NextFile();
  HMODULE module = LoadLibraryW(u"XAudio2_8.dll");
  ASSERT_NE(module, nullptr);
  // The address goes through a plain function pointer type before it gets its real signature, a
  // usual step between unrelated function types.
  auto create = reinterpret_cast<PFN_XAudio2Create>(reinterpret_cast<void (*)()>(GetProcAddress(module, "XAudio2Create")));
  auto createReverb =
      reinterpret_cast<PFN_CreateAudioReverb>(reinterpret_cast<void (*)()>(GetProcAddress(module, "CreateAudioReverb")));
  auto x3dInitialize = reinterpret_cast<PFN_X3DAudioInitialize>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "X3DAudioInitialize")));
  auto x3dCalculate = reinterpret_cast<PFN_X3DAudioCalculate>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "X3DAudioCalculate")));
  ASSERT_TRUE(create != nullptr && createReverb != nullptr && x3dInitialize != nullptr && x3dCalculate != nullptr);
  IXAudio2* engine = nullptr;
  ASSERT_EQ(create(&engine, 0, XAUDIO2_DEFAULT_PROCESSOR), S_OK);
  IXAudio2MasteringVoice* master = nullptr;
  ASSERT_EQ(engine->CreateMasteringVoice(&master, 2, 44100, 0, nullptr, nullptr, AudioCategory_GameEffects), S_OK);
  IUnknown* reverb = nullptr;
  ASSERT_EQ(createReverb(&reverb), S_OK);
  XAUDIO2_EFFECT_DESCRIPTOR effect{reverb, TRUE, 1};
  XAUDIO2_EFFECT_CHAIN chain{1, &effect};
  IXAudio2SubmixVoice* submix = nullptr;
  ASSERT_EQ(engine->CreateSubmixVoice(&submix, 1, 44100, 0, 0, nullptr, &chain), S_OK);
  reverb->Release();  // the voice holds it
  WAVEFORMATEX mono{1, 1, 44100, 88200, 2, 16, 0};
  XAUDIO2_SEND_DESCRIPTOR sendList[2] = {{XAUDIO2_SEND_USEFILTER, master}, {XAUDIO2_SEND_USEFILTER, submix}};
  XAUDIO2_VOICE_SENDS sends{2, sendList};
  IXAudio2SourceVoice* voice = nullptr;
  ASSERT_EQ(engine->CreateSourceVoice(&voice, &mono, 0, 4.0f, nullptr, &sends, nullptr), S_OK);

  struct FormatCase {
    const char* Label;
    WAVEFORMATEX Format;
  };
  // The fields are tag, channels, rate, bytes a second, block size, bits and extra size. In
  // \"block size off\", for example, two 16-bit channels need a block of 4 bytes and 2 is given.
  // The output pointer must stay null after a refusal.
  for (const FormatCase& c : {FormatCase{"12 bits", {1, 1, 44100, 88200, 2, 12, 0}},
                              FormatCase{"no channels", {1, 0, 44100, 0, 0, 16, 0}},
                              FormatCase{"500 Hz", {1, 1, 500, 1000, 2, 16, 0}},
                              FormatCase{"block size off", {1, 2, 44100, 176400, 2, 16, 0}},
                              FormatCase{"64-bit float", {3, 1, 44100, 352800, 8, 64, 0}},
                              FormatCase{"extensible without extension", {0xFFFE, 1, 44100, 88200, 2, 16, 0}},
                              FormatCase{"ADPCM", {2, 1, 44100, 22050, 512, 4, 0}}}) {
    IXAudio2SourceVoice* refused = nullptr;
    EXPECT_EQ(engine->CreateSourceVoice(&refused, &c.Format, 0, 2.0f, nullptr, nullptr, nullptr), E_INVALIDARG)
        << c.Label;
    EXPECT_EQ(refused, nullptr) << c.Label;
  }
  IXAudio2SourceVoice* refused = nullptr;
  EXPECT_EQ(engine->CreateSourceVoice(&refused, nullptr, 0, 2.0f, nullptr, nullptr, nullptr), E_INVALIDARG);
  // A voice with the right interface that the adapter did not make. It has no FAudio voice behind
  // it, so it has to be recognised and refused rather than cast.
  FakeSubmix stranger;
  XAUDIO2_SEND_DESCRIPTOR strangerSend{0, &stranger};
  XAUDIO2_VOICE_SENDS strangerSends{1, &strangerSend};
  EXPECT_EQ(engine->CreateSourceVoice(&refused, &mono, 0, 2.0f, nullptr, &strangerSends, nullptr), E_INVALIDARG)
      << "a voice that is not FAudio's";
  FakeEffect foreign;
  XAUDIO2_EFFECT_DESCRIPTOR foreignEffect{&foreign, TRUE, 1};
  XAUDIO2_EFFECT_CHAIN foreignChain{1, &foreignEffect};
  EXPECT_EQ(engine->CreateSourceVoice(&refused, &mono, 0, 2.0f, nullptr, nullptr, &foreignChain), E_INVALIDARG)
      << "an effect that is not FAudio's";

  int16_t samples[64] = {};
  struct BufferCase {
    const char* Label;
    XAUDIO2_BUFFER Buffer;
  };
  // The array holds 64 mono frames in 128 bytes. 127 bytes would cut the last frame in half; a
  // play region of 10 from frame 60 ends at 70, and a loop of 20 from frame 50 also ends at 70,
  // both past 64.
  const auto* data = reinterpret_cast<const BYTE*>(samples);
  for (const BufferCase& c : {BufferCase{"no data", {0, 128, nullptr, 0, 0, 0, 0, 0, nullptr}},
                              BufferCase{"half a frame", {0, 127, data, 0, 0, 0, 0, 0, nullptr}},
                              BufferCase{"play region past the end", {0, 128, data, 60, 10, 0, 0, 0, nullptr}},
                              BufferCase{"loop past the end", {0, 128, data, 0, 0, 50, 20, 1, nullptr}}}) {
    EXPECT_EQ(voice->SubmitSourceBuffer(&c.Buffer, nullptr), E_INVALIDARG) << c.Label;
  }
  XAUDIO2_BUFFER good{0, 128, data, 0, 0, 0, 0, 0, nullptr};
  EXPECT_EQ(voice->SubmitSourceBuffer(&good, nullptr), S_OK);

  XAUDIO2FX_REVERB_PARAMETERS params{};
  params.Common = XAUDIO2FX_REVERB_PARAMETERS_27{50, 10, 20, 5, 6, 6, 27, 27, 15, 15, 8, 4, 8, 6,
                                                 5000, 0, -10, -5, 5, 1.5f, 90, 100};
  EXPECT_EQ(submix->SetEffectParameters(0, &params, sizeof params, XAUDIO2_COMMIT_NOW), S_OK);
  XAUDIO2FX_REVERB_PARAMETERS back{};
  // Set to 7 so that the comparison below can succeed only if the read-back writes this field as
  // well; the parameters sent have 0 there.
  back.DisableLateField = 7;
  // FAudio takes new parameters at its next processing pass.
  for (int waited = 0; waited < 2000; waited += 10) {
    EXPECT_EQ(submix->GetEffectParameters(0, &back, sizeof back), S_OK);
    if (std::memcmp(&back, &params, sizeof params) == 0) break;
    SleepMs(10);
  }
  EXPECT_EQ(std::memcmp(&back, &params, sizeof params), 0) << "the parameters read back";
  struct ReverbCase {
    const char* Label;
    // A plain function pointer, which is possible because the lambdas in the table capture
    // nothing. Each changes one field of a copy of the accepted parameters.
    void (*Spoil)(XAUDIO2FX_REVERB_PARAMETERS*);
    UINT32 Bytes;
    UINT32 Index;
    HRESULT Result;
  };
  const ReverbCase reverbCases[] = {
      {"2.7 size on the 2.8 reverb", [](XAUDIO2FX_REVERB_PARAMETERS*) {}, 52, 0, E_INVALIDARG},
      {"no second effect", [](XAUDIO2FX_REVERB_PARAMETERS*) {}, 56, 1, E_INVALIDARG},
      {"decay under 0.1 s", [](XAUDIO2FX_REVERB_PARAMETERS* p) { p->Common.DecayTime = 0.05f; }, 56, 0, E_INVALIDARG},
      {"wet/dry not a number", [](XAUDIO2FX_REVERB_PARAMETERS* p) { p->Common.WetDryMix = std::nanf(""); }, 56, 0,
       E_INVALIDARG},
      {"reflections delay 301 ms", [](XAUDIO2FX_REVERB_PARAMETERS* p) { p->Common.ReflectionsDelay = 301; }, 56, 0,
       E_INVALIDARG},
      {"high EQ cut-off 15", [](XAUDIO2FX_REVERB_PARAMETERS* p) { p->Common.HighEQCutoff = 15; }, 56, 0, E_INVALIDARG},
      {"room size 0", [](XAUDIO2FX_REVERB_PARAMETERS* p) { p->Common.RoomSize = 0; }, 56, 0, E_INVALIDARG},
      {"late field switched off", [](XAUDIO2FX_REVERB_PARAMETERS* p) { p->DisableLateField = 1; }, 56, 0, E_NOTIMPL},
      {"late field switch 2", [](XAUDIO2FX_REVERB_PARAMETERS* p) { p->DisableLateField = 2; }, 56, 0, E_INVALIDARG},
  };
  for (const ReverbCase& c : reverbCases) {
    XAUDIO2FX_REVERB_PARAMETERS spoilt = params;
    c.Spoil(&spoilt);
    EXPECT_EQ(submix->SetEffectParameters(c.Index, &spoilt, c.Bytes, XAUDIO2_COMMIT_NOW), c.Result) << c.Label;
  }
  // Reads the effect again after the refused calls. It must still hold the accepted set, so a
  // refusal may not apply part of what it was given.
  EXPECT_EQ(submix->GetEffectParameters(0, &back, sizeof back), S_OK);
  EXPECT_EQ(std::memcmp(&back, &params, sizeof params), 0) << "refused parameters left the effect as it was";

  // The source has one channel, the mastering voice two and the submix one; a matrix is accepted
  // when its counts match both ends. A null destination is refused here because the source has two
  // outputs and the call would not say which one is meant.
  float matrix[4] = {1, 0.5f, 0, 0};
  EXPECT_EQ(voice->SetOutputMatrix(master, 1, 2, matrix, XAUDIO2_COMMIT_NOW), S_OK);
  EXPECT_EQ(voice->SetOutputMatrix(master, 2, 2, matrix, XAUDIO2_COMMIT_NOW), E_INVALIDARG) << "source channels";
  EXPECT_EQ(voice->SetOutputMatrix(submix, 1, 2, matrix, XAUDIO2_COMMIT_NOW), E_INVALIDARG) << "submix channels";
  EXPECT_EQ(voice->SetOutputMatrix(nullptr, 1, 2, matrix, XAUDIO2_COMMIT_NOW), E_INVALIDARG) << "two outputs";
  EXPECT_EQ(submix->SetOutputMatrix(voice, 1, 1, matrix, XAUDIO2_COMMIT_NOW), E_INVALIDARG) << "not its output";
  // Spoilt only after the calls above that need good numbers; this call repeats the first one, so
  // the coefficient is the sole difference.
  matrix[1] = std::nanf("");
  EXPECT_EQ(voice->SetOutputMatrix(master, 1, 2, matrix, XAUDIO2_COMMIT_NOW), E_INVALIDARG) << "not a number";
  // 2.0 is above XAudio2's highest filter frequency of 1.0, so it is refused, and the same filter
  // at 0.5 is accepted.
  XAUDIO2_FILTER_PARAMETERS filter{LowPassFilter, 2.0f, 1.0f};
  EXPECT_EQ(voice->SetOutputFilterParameters(master, &filter, XAUDIO2_COMMIT_NOW), E_INVALIDARG);
  filter.Frequency = 0.5f;
  EXPECT_EQ(voice->SetOutputFilterParameters(master, &filter, XAUDIO2_COMMIT_NOW), S_OK);
  const float volumes[2] = {1, 1};
  EXPECT_EQ(voice->SetChannelVolumes(2, volumes, XAUDIO2_COMMIT_NOW), E_INVALIDARG) << "a mono voice";
  EXPECT_EQ(voice->SetChannelVolumes(1, volumes, XAUDIO2_COMMIT_NOW), S_OK);
  EXPECT_EQ(voice->SetFrequencyRatio(std::nanf(""), XAUDIO2_COMMIT_NOW), E_INVALIDARG);

  // X3DAudio: malformed records leave the results untouched.
  X3DAUDIO_HANDLE x3d{};
  EXPECT_EQ(x3dInitialize(0, 343.5f, x3d), E_INVALIDARG);
  ASSERT_EQ(x3dInitialize(SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT, 343.5f, x3d), S_OK);
  // A distance curve needs at least two points, with distances rising from 0 to 1. The first curve
  // has a single point and the second steps back from 0.8 to 0.4.
  X3DAUDIO_DISTANCE_CURVE_POINT onePoint[1] = {{0.0f, 1.0f}};
  X3DAUDIO_DISTANCE_CURVE shortCurve{onePoint, 1};
  X3DAUDIO_DISTANCE_CURVE_POINT backwards[3] = {{0.0f, 1.0f}, {0.8f, 0.5f}, {0.4f, 0.0f}};
  X3DAUDIO_DISTANCE_CURVE backwardsCurve{backwards, 3};
  struct CalcCase {
    const char* Label;
    void (*Spoil)(X3DAUDIO_EMITTER*, X3DAUDIO_DSP_SETTINGS*);
  };
  // The lambdas in the table must not capture, or they would not convert to function pointers;
  // static pointers are how they reach the two local curves. They are assigned apart from the
  // declaration so that a repeated run of the test points them at the curves of that run.
  static X3DAUDIO_DISTANCE_CURVE* s_short;
  static X3DAUDIO_DISTANCE_CURVE* s_backwards;
  s_short = &shortCurve;
  s_backwards = &backwardsCurve;
  const CalcCase calcCases[] = {
      {"no matrix", [](X3DAUDIO_EMITTER*, X3DAUDIO_DSP_SETTINGS* d) { d->pMatrixCoefficients = nullptr; }},
      {"source channels off", [](X3DAUDIO_EMITTER*, X3DAUDIO_DSP_SETTINGS* d) { d->SrcChannelCount = 2; }},
      {"two channels without azimuths",
       [](X3DAUDIO_EMITTER* e, X3DAUDIO_DSP_SETTINGS* d) { e->ChannelCount = d->SrcChannelCount = 2; }},
      {"a one-point curve", [](X3DAUDIO_EMITTER* e, X3DAUDIO_DSP_SETTINGS*) { e->pVolumeCurve = s_short; }},
      {"a curve going back", [](X3DAUDIO_EMITTER* e, X3DAUDIO_DSP_SETTINGS*) { e->pReverbCurve = s_backwards; }},
      {"position not a number", [](X3DAUDIO_EMITTER* e, X3DAUDIO_DSP_SETTINGS*) { e->Position.x = std::nanf(""); }},
      {"distance scaler 0", [](X3DAUDIO_EMITTER* e, X3DAUDIO_DSP_SETTINGS*) { e->CurveDistanceScaler = 0; }},
  };
  X3DAUDIO_LISTENER listener{{0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0}, nullptr};
  for (const CalcCase& c : calcCases) {
    X3DAUDIO_EMITTER emitter = PlainEmitter();
    // X3DAudioCalculate returns nothing, so a refusal can be seen only in the outputs. They are
    // filled with -7, a value a calculation would not give, and must still hold it afterwards.
    float coefficients[4] = {-7, -7, -7, -7};
    X3DAUDIO_DSP_SETTINGS dsp{};
    dsp.pMatrixCoefficients = coefficients;
    dsp.SrcChannelCount = 1;
    dsp.DstChannelCount = 2;
    dsp.DopplerFactor = -7;
    c.Spoil(&emitter, &dsp);
    x3dCalculate(x3d, &listener, &emitter, X3DAUDIO_CALCULATE_MATRIX | X3DAUDIO_CALCULATE_DOPPLER, &dsp);
    EXPECT_EQ(dsp.DopplerFactor, -7) << c.Label;
    EXPECT_EQ(coefficients[0], -7) << c.Label;
  }
  x3dCalculate(x3d, nullptr, nullptr, X3DAUDIO_CALCULATE_MATRIX, nullptr);  // nothing to do, and no fault
  // A 5.1 handle with a matrix counted for two speakers: two coefficients written, no more.
  X3DAUDIO_HANDLE sixSpeakers{};
  ASSERT_EQ(x3dInitialize(0x3F, 343.5f, sixSpeakers), S_OK);
  {
    X3DAUDIO_EMITTER emitter = PlainEmitter();
    // Room for eight coefficients, of which one source and two destination channels should use the
    // first two. The other six show whether the handle's six speakers were used as the count
    // instead, which would write past a caller's smaller array.
    float coefficients[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
    X3DAUDIO_DSP_SETTINGS dsp{};
    dsp.pMatrixCoefficients = coefficients;
    dsp.SrcChannelCount = 1;
    dsp.DstChannelCount = 2;
    x3dCalculate(sixSpeakers, &listener, &emitter, X3DAUDIO_CALCULATE_MATRIX, &dsp);
    for (int i = 2; i < 8; ++i) EXPECT_EQ(coefficients[i], -7) << i;
  }

  // Senders go before the voices they feed. A final count of 0 shows that neither the voices nor
  // the refused calls left a reference on the engine.
  voice->DestroyVoice();
  submix->DestroyVoice();
  master->DestroyVoice();
  EXPECT_EQ(engine->Release(), 0u);
  FreeLibrary(module);
}

// The 2.7 engine class: device queries before Initialize, voices only after.
TEST_F(FaudioOutputTest, Version27ClassInitialisesOnRequest) {
  NextFile();
  void* object = nullptr;
  ASSERT_EQ(WinApi.CoCreateInstance(CLSID_XAudio2_7, nullptr, 0x17, IID_IXAudio2_7, &object), S_OK);
  auto* engine = static_cast<IXAudio2Legacy*>(object);
  UINT32 devices = 0;
  ASSERT_EQ(engine->GetDeviceCount(&devices), S_OK);
  ASSERT_GE(devices, 1u);
  XAUDIO2_DEVICE_DETAILS details{};
  ASSERT_EQ(engine->GetDeviceDetails(0, &details), S_OK);
  EXPECT_GE(details.OutputFormat.Format.nChannels, 1);
  // Indices run from 0 to devices - 1, so the count itself is the first one out of range. The same
  // index is tried on the mastering voice below.
  EXPECT_EQ(engine->GetDeviceDetails(devices, &details), E_INVALIDARG);
  IXAudio2MasteringVoice* master = nullptr;
  EXPECT_EQ(engine->CreateMasteringVoice(&master, 2, 44100, 0, 0, nullptr), E_FAIL) << "before Initialize";
  ASSERT_EQ(engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR), S_OK);
  EXPECT_EQ(engine->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR), E_FAIL) << "once only";
  EXPECT_EQ(engine->CreateMasteringVoice(&master, 2, 44100, 0, devices, nullptr), E_INVALIDARG);
  ASSERT_EQ(engine->CreateMasteringVoice(&master, 2, 44100, 0, 0, nullptr), S_OK);
  void* effectObject = nullptr;
  ASSERT_EQ(WinApi.CoCreateInstance(CLSID_AudioReverb_7, nullptr, 0x1, IID_IUnknown, &effectObject), S_OK);
  auto* reverb = static_cast<IUnknown*>(effectObject);
  XAUDIO2_EFFECT_DESCRIPTOR effect{reverb, TRUE, 1};
  XAUDIO2_EFFECT_CHAIN chain{1, &effect};
  IXAudio2SubmixVoice* submix = nullptr;
  ASSERT_EQ(engine->CreateSubmixVoice(&submix, 1, 44100, 0, 0, nullptr, &chain), S_OK);
  reverb->Release();
  XAUDIO2FX_REVERB_PARAMETERS params{};
  params.Common = XAUDIO2FX_REVERB_PARAMETERS_27{100, 10, 20, 5, 6, 6, 27, 27, 15, 15, 8, 4, 8, 6,
                                                 5000, 0, -10, -5, 5, 1.5f, 90, 100};
  // The 2.7 reverb takes the 52 bytes of the common part. The 56-byte form is refused here, the
  // mirror image of the size check on the 2.8 reverb.
  EXPECT_EQ(submix->SetEffectParameters(0, &params.Common, 52, XAUDIO2_COMMIT_NOW), S_OK);
  EXPECT_EQ(submix->SetEffectParameters(0, &params, 56, XAUDIO2_COMMIT_NOW), E_INVALIDARG) << "the 2.8 size";
  submix->DestroyVoice();
  master->DestroyVoice();
  EXPECT_EQ(engine->Release(), 0u);
}

}  // namespace
}  // namespace soundxaudio2test
}  // namespace soundtest
