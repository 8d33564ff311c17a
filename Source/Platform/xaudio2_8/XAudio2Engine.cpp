// Korvan platform layer: the XAudio2 engines over FAudio's: the 2.8 engine
// that XAudio2_8.dll's XAudio2Create makes, and the 2.7 engine of the COM
// class, which FAudio builds in its 2.7 form and initialises on request. The
// reverb effects: 2.8's (with the late-field switch) and the 2.7 class's,
// both FAudio's reverb of the 2.7 parameter layout.
#include <atomic>
#include <cstring>
#include <new>

#include "loader/PlatformModule.h"
#include "xaudio2_8/XAudio2.h"
#include "xaudio2_8/XAudio2Adapters.h"

namespace xaudio2 {
namespace {

// Answers for IUnknown and, when `own` is given, for that one interface. Any other request gets
// E_NOINTERFACE and a null object. Success adds a reference that the caller must release.
HRESULT Query(IUnknown* self, REFIID iid, const IID* own, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualIID(iid, IID_IUnknown) && (own == nullptr || !IsEqualIID(iid, *own))) return E_NOINTERFACE;
  self->AddRef();
  *object = self;
  return S_OK;
}

// What both engine forms share: the FAudio engine, its reference count and
// the calls that wait for it to be initialised (the 2.8 engine is from the
// start). Engine-wide callbacks and the debug configuration are not offered:
// FAudio reports to its own log, and no caller of this platform registers
// for them.
template <class Base>
class EngineAdapter : public Base {
 public:
  // Takes over the caller's reference to `inner`; the last Release gives it back to FAudio.
  EngineAdapter(const FaudioApi* api, FAudio* inner, bool initialised)
      : Api(api), Inner(inner), Initialised(initialised) {}
  // Release deletes through this base class, so the destructor must be virtual for the derived
  // engine to be destroyed properly.
  virtual ~EngineAdapter() = default;

  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++Refs); }
  ULONG STDMETHODCALLTYPE Release() override {
    int left = --Refs;
    // The FAudio engine goes first, while Api and Inner can still be read. After the delete only
    // the local `left` is used, never a member.
    if (left == 0) {
      Api->FAudio_Release(Inner);
      delete this;
    }
    return static_cast<ULONG>(left < 0 ? 0 : left);
  }
  HRESULT STDMETHODCALLTYPE RegisterForCallbacks(void*) override { return E_NOTIMPL; }
  void STDMETHODCALLTYPE UnregisterForCallbacks(void*) override {}
  HRESULT STDMETHODCALLTYPE CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, UINT32 flags,
                                              float maxFrequencyRatio, IXAudio2VoiceCallback* callback,
                                              const XAUDIO2_VOICE_SENDS* sends,
                                              const XAUDIO2_EFFECT_CHAIN* chain) override {
    if (!Initialised) return E_FAIL;
    return Voice_CreateSource(Api, Inner, voice, format, flags, maxFrequencyRatio, callback, sends, chain);
  }
  HRESULT STDMETHODCALLTYPE CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT32 inputChannels,
                                              UINT32 inputSampleRate, UINT32 flags, UINT32 processingStage,
                                              const XAUDIO2_VOICE_SENDS* sends,
                                              const XAUDIO2_EFFECT_CHAIN* chain) override {
    if (!Initialised) return E_FAIL;
    return Voice_CreateSubmix(Api, Inner, voice, inputChannels, inputSampleRate, flags, processingStage, sends,
                              chain);
  }
  HRESULT STDMETHODCALLTYPE StartEngine() override {
    if (!Initialised) return E_FAIL;
    return static_cast<HRESULT>(Api->FAudio_StartEngine(Inner));
  }
  void STDMETHODCALLTYPE StopEngine() override {
    // There is no result to report a failure with, so a call before initialisation is simply
    // dropped.
    if (Initialised) Api->FAudio_StopEngine(Inner);
  }
  HRESULT STDMETHODCALLTYPE CommitChanges(UINT32 operationSet) override {
    if (!Initialised) return E_FAIL;
    return static_cast<HRESULT>(Api->FAudio_CommitOperationSet(Inner, operationSet));
  }
  void STDMETHODCALLTYPE GetPerformanceData(void* data) override {
    if (!Initialised || data == nullptr) return;
    // `data` is untyped, so the caller must provide room for a whole FAudioPerformanceData. Before
    // initialisation the buffer is left untouched.
    FAudioPerformanceData performance{};
    Api->FAudio_GetPerformanceData(Inner, &performance);
    std::memcpy(data, &performance, sizeof performance);
  }
  void STDMETHODCALLTYPE SetDebugConfiguration(const void*, void*) override {}

 protected:
  const FaudioApi* Api;
  FAudio* Inner;
  // Set from the start for the 2.8 engine; the 2.7 engine sets it in Initialize, and until then
  // the guarded calls do not reach FAudio.
  bool Initialised;
  // Starts at 1: the creator holds the first reference, without an AddRef.
  std::atomic<int> Refs{1};
};

class Engine28 final : public EngineAdapter<IXAudio2> {
 public:
  Engine28(const FaudioApi* api, FAudio* inner) : EngineAdapter(api, inner, true) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // With no interface of its own to compare, this engine answers for IUnknown only.
    return Query(this, iid, nullptr, object);
  }
  HRESULT STDMETHODCALLTYPE CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 inputChannels,
                                                 UINT32 inputSampleRate, UINT32 flags, const WCHAR* deviceId,
                                                 const XAUDIO2_EFFECT_CHAIN* chain,
                                                 AUDIO_STREAM_CATEGORY category) override {
    // Only the default device is offered.
    if (deviceId != nullptr && deviceId[0] != 0) return E_INVALIDARG;
    // The -1 selects the 2.8 form of Voice_CreateMastering; device indexes from the 2.7 engine are
    // never negative.
    return Voice_CreateMastering(Api, Inner, voice, inputChannels, inputSampleRate, flags, -1, chain, category);
  }
};

// The 2.7 engine: the device queries work before Initialize, the rest after.
class Engine27 final : public EngineAdapter<IXAudio2Legacy> {
 public:
  Engine27(const FaudioApi* api, FAudio* inner) : EngineAdapter(api, inner, false) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return Query(this, iid, &IID_IXAudio2_7, object);
  }
  HRESULT STDMETHODCALLTYPE GetDeviceCount(UINT32* count) override {
    if (count == nullptr) return E_POINTER;
    // Starts at 0, so a query that fails without setting it reports no devices.
    uint32_t n = 0;
    HRESULT hr = static_cast<HRESULT>(Api->FAudio_GetDeviceCount(Inner, &n));
    *count = n;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceDetails(UINT32 index, XAUDIO2_DEVICE_DETAILS* details) override {
    if (details == nullptr) return E_POINTER;
    // With two devices, indexes 0 and 1 pass and 2 is refused. If the count cannot be had it stays
    // 0, and every index is refused.
    if (index >= DeviceCount()) return E_INVALIDARG;
    FAudioDeviceDetails d{};
    HRESULT hr = static_cast<HRESULT>(Api->FAudio_GetDeviceDetails(Inner, index, &d));
    if (FAILED(hr)) return hr;
    // Cleared only once FAudio has succeeded, so a failure leaves the caller's record as it was.
    // The loop below fills 255 characters, and the zero left after them ends each string.
    std::memset(details, 0, sizeof *details);
    for (int i = 0; i < 255; ++i) {
      // Through uint16_t because FAudio's characters are signed 16-bit values: 0xFF21 is held as
      // -223, and would be sign-extended if WCHAR were wider.
      details->DeviceID[i] = static_cast<WCHAR>(static_cast<uint16_t>(d.DeviceID[i]));
      details->DisplayName[i] = static_cast<WCHAR>(static_cast<uint16_t>(d.DisplayName[i]));
    }
    details->Role = static_cast<XAUDIO2_DEVICE_ROLE>(d.Role);
    static_assert(sizeof(d.OutputFormat) == sizeof(details->OutputFormat));
    // The format is copied as raw bytes, which the size assertion above guards.
    std::memcpy(&details->OutputFormat, &d.OutputFormat, sizeof details->OutputFormat);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Initialize(UINT32 flags, UINT32 processor) override {
    if (Initialised) return E_FAIL;
    HRESULT hr = static_cast<HRESULT>(Api->FAudio_Initialize(Inner, flags, processor));
    // A failed attempt leaves the engine uninitialised, so the caller may try again; after a
    // success a second call gets E_FAIL.
    Initialised = SUCCEEDED(hr);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 inputChannels,
                                                 UINT32 inputSampleRate, UINT32 flags, UINT32 deviceIndex,
                                                 const XAUDIO2_EFFECT_CHAIN* chain) override {
    if (!Initialised) return E_FAIL;
    // This bound also protects the cast below: 0xFFFFFFFF would become -1, which stands for the
    // 2.8 form, but no count exceeds it, so it is refused here.
    if (deviceIndex >= DeviceCount()) return E_INVALIDARG;
    return Voice_CreateMastering(Api, Inner, voice, inputChannels, inputSampleRate, flags,
                                 static_cast<int>(deviceIndex), chain, AudioCategory_GameEffects);
  }

 private:
  UINT32 DeviceCount() {
    uint32_t n = 0;
    Api->FAudio_GetDeviceCount(Inner, &n);
    return n;
  }
};

// An FAudio effect made by `create`, wrapped.
HRESULT Effect_Make(decltype(&::FAudioCreateReverb) FaudioApi::*create, UINT32 parameterBytes,
                    IUnknown** effect) {
  if (effect == nullptr) return E_POINTER;
  *effect = nullptr;
  const FaudioApi* api = Faudio();
  if (api == nullptr) return E_FAIL;
  FAPO* fapo = nullptr;
  // `create` names an entry of the function table, not a function, so callers can choose one
  // before the library is known to be open. Both effect constructors must share the signature of
  // FAudioCreateReverb.
  HRESULT hr = static_cast<HRESULT>((api->*create)(&fapo, 0));
  // A success that yields no effect is turned into E_FAIL, so the wrapper below never gets a null
  // one.
  if (FAILED(hr) || fapo == nullptr) return FAILED(hr) ? hr : E_FAIL;
  *effect = Effect_Wrap(api, fapo, parameterBytes);
  return *effect != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

bool XAudio2_Present() { return Faudio_Present(); }

HRESULT WINAPI XAudio2Create(IXAudio2** engine, UINT32 flags, UINT32 processor) {
  if (engine == nullptr) return E_POINTER;
  *engine = nullptr;
  const FaudioApi* api = Faudio();
  if (api == nullptr) return E_FAIL;
  FAudio* inner = nullptr;
  HRESULT hr = static_cast<HRESULT>(api->FAudioCreate(&inner, flags, processor));
  if (FAILED(hr) || inner == nullptr) return FAILED(hr) ? hr : E_FAIL;
  auto* adapter = new (std::nothrow) Engine28(api, inner);
  if (adapter == nullptr) {
    // Without an adapter nothing else owns the FAudio engine, so it is released here.
    api->FAudio_Release(inner);
    return E_OUTOFMEMORY;
  }
  *engine = adapter;
  return S_OK;
}

// The 2.8 reverb's record is the 2.7 one and the late-field switch: FAudio's
// reverb of the 2.7 layout under it (see SetEffectParameters).
HRESULT WINAPI CreateAudioReverb(IUnknown** effect) {
  return Effect_Make(&FaudioApi::FAudioCreateReverb, kReverbBytes28, effect);
}

HRESULT WINAPI CreateAudioVolumeMeter(IUnknown** effect) {
  // The 0 tells the wrapper that this effect has no parameter record.
  return Effect_Make(&FaudioApi::FAudioCreateVolumeMeter, 0, effect);
}

HRESULT XAudio2_CreateLegacyEngine(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  const FaudioApi* api = Faudio();
  // The COM route reports a missing class where XAudio2Create returns E_FAIL for the same absence.
  if (api == nullptr) return REGDB_E_CLASSNOTREG;
  FAudio* inner = nullptr;
  // The 7 asks FAudio for its 2.7 form. The engine comes back uninitialised, which is why Engine27
  // starts with Initialised false.
  HRESULT hr = static_cast<HRESULT>(api->FAudioCOMConstructEXT(&inner, 7));
  if (FAILED(hr) || inner == nullptr) return FAILED(hr) ? hr : E_FAIL;
  auto* adapter = new (std::nothrow) Engine27(api, inner);
  if (adapter == nullptr) {
    api->FAudio_Release(inner);
    return E_OUTOFMEMORY;
  }
  // The adapter starts with one reference. If the interface is granted the count goes to 2, and
  // the Release below leaves 1 for the caller. If it is refused, that Release takes the count to 0
  // and frees both the adapter and the FAudio engine.
  hr = adapter->QueryInterface(iid, object);
  adapter->Release();
  return hr;
}

HRESULT XAudio2_CreateLegacyReverb(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Tested ahead of Effect_Make, which would report the absence as E_FAIL and not as an
  // unregistered class.
  if (!Faudio_Present()) return REGDB_E_CLASSNOTREG;
  IUnknown* effect = nullptr;
  HRESULT hr = Effect_Make(&FaudioApi::FAudioCreateReverb, kReverbBytes27, &effect);
  if (FAILED(hr)) return hr;
  // Same exchange as for the engine: the caller's reference comes from QueryInterface, and the
  // creating one is dropped whether or not that succeeded.
  hr = effect->QueryInterface(iid, object);
  effect->Release();
  return hr;
}

}  // namespace xaudio2

namespace {
const PlatformExport kXAudio2Exports[] = {
    KV_EXPORT(xaudio2, XAudio2Create),      KV_EXPORT(xaudio2, CreateAudioReverb),
    KV_EXPORT(xaudio2, CreateAudioVolumeMeter), KV_EXPORT(xaudio2, X3DAudioInitialize),
    KV_EXPORT(xaudio2, X3DAudioCalculate),
};
}  // namespace

// A const object at namespace scope is local to its source file by default; `extern` makes it
// visible to others. The presence function is stored, not called, so FAudio is not opened by this
// definition.
extern const PlatformModule Xaudio2_8_Module = {"xaudio2_8", kXAudio2Exports,
                                                sizeof(kXAudio2Exports) / sizeof(kXAudio2Exports[0]),
                                                xaudio2::XAudio2_Present};
