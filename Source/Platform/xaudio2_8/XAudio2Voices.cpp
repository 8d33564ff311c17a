// Korvan platform layer: XAudio2's voices and effects over FAudio's. Every
// voice and effect adapter is listed while it lives, so that the voices and
// effects a caller names (output voices, effect chains) are turned back into
// FAudio's own, and anything else is refused before FAudio sees it.
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "xaudio2_8/XAudio2Adapters.h"

namespace xaudio2 {
namespace {

// ---------------------------------------------------------------- effects

class EffectAdapter final : public IUnknown {
 public:
  // The adapter takes over one reference to the FAPO and gives it back when its own count reaches
  // zero. Its count starts at 1, which is the reference the caller of Effect_Wrap receives.
  EffectAdapter(const FaudioApi* api, FAPO* fapo, UINT32 bytes) : Api(api), Fapo(fapo), ParameterBytes(bytes) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++Refs); }
  ULONG STDMETHODCALLTYPE Release() override;

  const FaudioApi* Api;
  FAPO* Fapo;
  // The exact size of the effect's parameter record. Chain_Convert copies it into the voice, which
  // then refuses parameter calls of another size.
  UINT32 ParameterBytes;
  std::atomic<int> Refs{1};
};

// Guards the three maps below. It is not recursive, so code that holds it must not call
// Effect_Find, Voice_Find, SetOutputs or Voice_Register, each of which takes it itself.
std::mutex g_registryLock;
// Keyed by the pointer the caller holds. A lookup compares addresses and never reads through the
// pointer, so a null, foreign or already released effect is simply not found.
std::unordered_map<const IUnknown*, EffectAdapter*> g_effects;
std::unordered_map<const IXAudio2Voice*, FAudioVoice*> g_voices;
std::unordered_map<const FAudio*, FAudioVoice*> g_masters;  // each engine's mastering voice

// IUnknown is the one interface answered. The result is cleared first so that a refused caller is
// left with null, and a granted one gets a reference of its own to release.
HRESULT EffectAdapter::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!IsEqualIID(iid, IID_IUnknown)) return E_NOINTERFACE;
  AddRef();
  *object = static_cast<IUnknown*>(this);
  return S_OK;
}

ULONG EffectAdapter::Release() {
  int left = --Refs;
  if (left == 0) {
    {
      // The adapter leaves the map before its FAPO is released, so that a chain converted from
      // then on cannot pick up an effect that is going away. The inner scope drops the lock before
      // the call into FAudio.
      std::lock_guard<std::mutex> hold(g_registryLock);
      g_effects.erase(this);
    }
    // This gives back the adapter's reference alone. A voice that has the effect in its chain
    // holds its own, so a caller may release the effect once the voice has been made and the
    // effect goes on running.
    Fapo->Release(Fapo);
    delete this;
  }
  return static_cast<ULONG>(left < 0 ? 0 : left);
}

EffectAdapter* Effect_Find(const IUnknown* effect) {
  std::lock_guard<std::mutex> hold(g_registryLock);
  auto found = g_effects.find(effect);
  return found == g_effects.end() ? nullptr : found->second;
}

// Turns a caller's voice into FAudio's by address alone. Null means the voice is not listed: it
// was never made here, or DestroyVoice has already removed it.
FAudioVoice* Voice_Find(const IXAudio2Voice* voice) {
  std::lock_guard<std::mutex> hold(g_registryLock);
  auto found = g_voices.find(voice);
  return found == g_voices.end() ? nullptr : found->second;
}

// The published ranges of the reverb's parameters; the 2.8 record also has
// the late-field switch (0 or 1).
bool Reverb_Valid(const void* parameters, UINT32 bytes) {
  // The caller must have checked that bytes is one of the two reverb sizes. With the shorter
  // record the copy leaves the late-field switch at zero, and the last test skips it by size.
  XAUDIO2FX_REVERB_PARAMETERS p{};
  std::memcpy(&p, parameters, bytes);
  const XAUDIO2FX_REVERB_PARAMETERS_27& c = p.Common;
  // The finite test keeps out NaN and infinity. It also gives meaning to the 1e30 limit on
  // DecayTime: practically any finite time from 0.1 up passes, but infinity does not.
  auto within = [](float v, float low, float high) { return std::isfinite(v) && v >= low && v <= high; };
  return within(c.WetDryMix, 0.0f, 100.0f) && c.ReflectionsDelay <= 300 && c.ReverbDelay <= 85 &&
         c.RearDelay <= 5 && c.PositionLeft <= 30 && c.PositionRight <= 30 && c.PositionMatrixLeft <= 30 &&
         c.PositionMatrixRight <= 30 && c.EarlyDiffusion <= 15 && c.LateDiffusion <= 15 && c.LowEQGain <= 12 &&
         c.LowEQCutoff <= 9 && c.HighEQGain <= 8 && c.HighEQCutoff <= 14 &&
         within(c.RoomFilterFreq, 20.0f, 20000.0f) && within(c.RoomFilterMain, -100.0f, 0.0f) &&
         within(c.RoomFilterHF, -100.0f, 0.0f) && within(c.ReflectionsGain, -100.0f, 20.0f) &&
         within(c.ReverbGain, -100.0f, 20.0f) && within(c.DecayTime, 0.1f, 1e30f) &&
         within(c.Density, 0.0f, 100.0f) && within(c.RoomSize, 1.0f, 100.0f) &&
         (bytes < kReverbBytes28 || p.DisableLateField == 0 || p.DisableLateField == 1);
}

// An effect chain in FAudio's terms, with the parameter sizes of its effects.
struct ChainCopy {
  // Descriptors, ParameterBytes and Effects grow together, so one index names the same effect in
  // all three.
  std::vector<FAudioEffectDescriptor> Descriptors;
  std::vector<UINT32> ParameterBytes;
  std::vector<FAPO*> Effects;
  FAudioEffectChain Chain{};
  // No chain and a chain of zero effects both give null, so FAudio sees the same request for
  // either. The pointer leads into this object, which must outlive the FAudio call. A copy of the
  // object would still point at the descriptors of the one it was copied from.
  const FAudioEffectChain* Get() const { return Descriptors.empty() ? nullptr : &Chain; }
};

// Rewrites the caller's chain with FAudio's own effects. It stops at the first effect that is not
// listed, leaving the output partly filled, so callers drop the copy on false. A null chain is
// valid and leaves the output empty.
bool Chain_Convert(const XAUDIO2_EFFECT_CHAIN* chain, ChainCopy* out) {
  if (chain == nullptr) return true;
  if (chain->EffectCount > 64 || (chain->EffectCount > 0 && chain->pEffectDescriptors == nullptr)) return false;
  for (UINT32 i = 0; i < chain->EffectCount; ++i) {
    const XAUDIO2_EFFECT_DESCRIPTOR& d = chain->pEffectDescriptors[i];
    EffectAdapter* effect = Effect_Find(d.pEffect);
    if (effect == nullptr) return false;
    // InitialState is a BOOL, in which any nonzero value means true, so it is reduced to exactly 1
    // or 0.
    out->Descriptors.push_back(FAudioEffectDescriptor{effect->Fapo, d.InitialState ? 1 : 0, d.OutputChannels});
    out->ParameterBytes.push_back(effect->ParameterBytes);
    out->Effects.push_back(effect->Fapo);
  }
  // The address of the descriptors is taken only after the last push_back, because growing the
  // vector may move its storage.
  out->Chain.EffectCount = static_cast<uint32_t>(out->Descriptors.size());
  out->Chain.pEffectDescriptors = out->Descriptors.data();
  return true;
}

struct SendsCopy {
  std::vector<FAudioSendDescriptor> Descriptors;
  FAudioVoiceSends Sends{};
  // Null and an empty list are different requests and must stay apart: null sends the voice to the
  // engine's mastering voice, while a given list with no entries leaves it without outputs. The
  // count alone cannot tell them apart, hence the flag.
  const FAudioVoiceSends* Get(bool given) const { return given ? &Sends : nullptr; }
};

// Works as Chain_Convert does, for output voices: the count is bounded before the loop, one
// unlisted voice refuses the whole list, and null succeeds with nothing converted.
bool Sends_Convert(const XAUDIO2_VOICE_SENDS* sends, SendsCopy* out) {
  if (sends == nullptr) return true;
  if (sends->SendCount > 256 || (sends->SendCount > 0 && sends->pSends == nullptr)) return false;
  for (UINT32 i = 0; i < sends->SendCount; ++i) {
    FAudioVoice* target = Voice_Find(sends->pSends[i].pOutputVoice);
    if (target == nullptr) return false;
    out->Descriptors.push_back(FAudioSendDescriptor{sends->pSends[i].Flags, target});
  }
  out->Sends.SendCount = static_cast<uint32_t>(out->Descriptors.size());
  out->Sends.pSends = out->Descriptors.data();
  return true;
}

// The formats FAudio mixes: integer PCM of 8, 16, 24 or 32 bits and 32-bit
// float, plain or in the extensible form.
bool Format_Convert(const WAVEFORMATEX* in, FAudioWaveFormatExtensible* out) {
  if (in == nullptr) return false;
  std::memset(out, 0, sizeof *out);
  // Only the plain header is read at first, because a caller with a plain format need not have any
  // bytes after it. The longer extensible form is copied once the tag and cbSize say that it is
  // there.
  std::memcpy(&out->Format, in, sizeof(WAVEFORMATEX));
  WORD tag = in->wFormatTag;
  if (tag == WAVE_FORMAT_EXTENSIBLE) {
    // The extensible form adds 22 bytes to the plain header. A smaller cbSize would mean that the
    // copy below reads past the caller's record.
    if (in->cbSize < 22) return false;
    std::memcpy(out, in, sizeof(WAVEFORMATEXTENSIBLE));
    // The low half of the subformat's first field holds the plain format tag, so the checks on bit
    // depth below serve both forms. The rest of the identifier must match too: the shift tests the
    // upper half, and the 12 compared bytes cover Data2, Data3 and Data4.
    tag = static_cast<WORD>(out->SubFormat.Data1);
    static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    if ((out->SubFormat.Data1 >> 16) != 0 || std::memcmp(&out->SubFormat.Data2, kTail + 2, 12) != 0) return false;
  } else {
    // A plain format may carry any cbSize. It is set to zero because no extra bytes were copied
    // for it.
    out->Format.cbSize = 0;
  }
  const FAudioWaveFormatEx& f = out->Format;
  if (f.nChannels == 0 || f.nChannels > 64 || f.nSamplesPerSec < 1000 || f.nSamplesPerSec > 200000) return false;
  bool bitsOk = tag == 1 ? (f.wBitsPerSample == 8 || f.wBitsPerSample == 16 || f.wBitsPerSample == 24 ||
                            f.wBitsPerSample == 32)
                         : tag == 3 && f.wBitsPerSample == 32;
  // The block size must be exactly one sample for each channel: 2 channels of 16 bits give 2 * 16
  // / 8 = 4 bytes, and 6 channels of 24 bits give 18. Later frame arithmetic divides by this
  // value, and the checks above keep it from being zero.
  return bitsOk && f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

// ---------------------------------------------------------------- voices

template <class Base>
class VoiceAdapter : public Base {
 public:
  // A new adapter is not ready for use: Engine, Effects, LastEffectChannels and Outputs are filled
  // in by Voice_Register. Until then Effects is shorter than EffectBytes whenever the voice has a
  // chain, and SendEffectParameters would index past its end.
  VoiceAdapter(const FaudioApi* api, FAudioVoice* inner, std::vector<UINT32> effectBytes)
      : Api(api), Inner(inner), EffectBytes(std::move(effectBytes)) {}
  virtual ~VoiceAdapter() = default;

  void STDMETHODCALLTYPE GetVoiceDetails(XAUDIO2_VOICE_DETAILS* details) override {
    if (details == nullptr) return;
    FAudioVoiceDetails d{};
    Api->FAudioVoice_GetVoiceDetails(Inner, &d);
    *details = XAUDIO2_VOICE_DETAILS{d.CreationFlags, d.ActiveFlags, d.InputChannels, d.InputSampleRate};
  }
  HRESULT STDMETHODCALLTYPE SetOutputVoices(const XAUDIO2_VOICE_SENDS* sends) override {
    SendsCopy copy;
    if (!Sends_Convert(sends, &copy)) return E_INVALIDARG;
    HRESULT hr = static_cast<HRESULT>(Api->FAudioVoice_SetOutputVoices(Inner, copy.Get(sends != nullptr)));
    // The list of outputs follows only what FAudio accepted. After a failure the voice still sends
    // where it did before, and Output must go on matching that.
    if (SUCCEEDED(hr)) SetOutputs(copy, sends != nullptr);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE SetEffectChain(const XAUDIO2_EFFECT_CHAIN* chain) override {
    ChainCopy copy;
    if (!Chain_Convert(chain, &copy)) return E_INVALIDARG;
    HRESULT hr = static_cast<HRESULT>(Api->FAudioVoice_SetEffectChain(Inner, copy.Get()));
    if (SUCCEEDED(hr)) {
      // These three describe the chain now in force and change together, after FAudio has taken
      // it. They decide which effect indices and record sizes are accepted and how wide an output
      // matrix must be.
      EffectBytes = copy.ParameterBytes;
      Effects = copy.Effects;
      LastEffectChannels = copy.Descriptors.empty() ? 0 : copy.Descriptors.back().OutputChannels;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE EnableEffect(UINT32 index, UINT32 operationSet) override {
    // EffectBytes has one entry for each effect of the current chain, so its size is the bound on
    // the index. A voice without effects refuses every index.
    if (index >= EffectBytes.size()) return E_INVALIDARG;
    return static_cast<HRESULT>(Api->FAudioVoice_EnableEffect(Inner, index, operationSet));
  }
  HRESULT STDMETHODCALLTYPE DisableEffect(UINT32 index, UINT32 operationSet) override {
    if (index >= EffectBytes.size()) return E_INVALIDARG;
    return static_cast<HRESULT>(Api->FAudioVoice_DisableEffect(Inner, index, operationSet));
  }
  void STDMETHODCALLTYPE GetEffectState(UINT32 index, BOOL* enabled) override {
    if (enabled == nullptr) return;
    *enabled = FALSE;
    // An index outside the chain reads as disabled, since the result has already been cleared and
    // the call has no way to return an error.
    if (index >= EffectBytes.size()) return;
    int32_t state = 0;
    Api->FAudioVoice_GetEffectState(Inner, index, &state);
    *enabled = state != 0 ? TRUE : FALSE;
  }
  // Only a record of the effect's own size, and for the reverb only values
  // within its ranges, reach FAudio.
  HRESULT STDMETHODCALLTYPE SetEffectParameters(UINT32 index, const void* parameters, UINT32 bytes,
                                                UINT32 operationSet) override {
    if (index >= EffectBytes.size() || parameters == nullptr || bytes == 0 || bytes != EffectBytes[index]) {
      return E_INVALIDARG;
    }
    // The reverb is recognised by the size of its record alone. An effect of another kind with
    // either of these sizes would be held to the reverb's ranges as well.
    if (bytes == kReverbBytes27 || bytes == kReverbBytes28) {
      if (!Reverb_Valid(parameters, bytes)) return E_INVALIDARG;
      // FAudio's reverb takes the common part; its late field is always on.
      XAUDIO2FX_REVERB_PARAMETERS p{};
      std::memcpy(&p, parameters, bytes);
      // A switch of 1 is a valid value that cannot be carried out, so it gets E_NOTIMPL, while 2
      // has already been refused by Reverb_Valid with E_INVALIDARG. In the shorter record the
      // field stays zero and this test passes.
      if (p.DisableLateField != 0) return E_NOTIMPL;
      return SendEffectParameters(index, &p.Common, kReverbBytes27, operationSet);
    }
    return SendEffectParameters(index, parameters, bytes, operationSet);
  }
  HRESULT STDMETHODCALLTYPE GetEffectParameters(UINT32 index, void* parameters, UINT32 bytes) override {
    if (index >= EffectBytes.size() || parameters == nullptr || bytes == 0 || bytes != EffectBytes[index]) {
      return E_INVALIDARG;
    }
    if (bytes == kReverbBytes27 || bytes == kReverbBytes28) {
      XAUDIO2FX_REVERB_PARAMETERS p{};
      // FAudio is asked for the common part whichever size the caller uses. For the longer record
      // the late-field switch comes from the zeroed local and reads as 0, which agrees with what
      // SetEffectParameters lets through. The caller's memory is written only on success.
      HRESULT hr = static_cast<HRESULT>(Api->FAudioVoice_GetEffectParameters(Inner, index, &p.Common, kReverbBytes27));
      if (SUCCEEDED(hr)) std::memcpy(parameters, &p, bytes);
      return hr;
    }
    return static_cast<HRESULT>(Api->FAudioVoice_GetEffectParameters(Inner, index, parameters, bytes));
  }
  HRESULT STDMETHODCALLTYPE SetFilterParameters(const XAUDIO2_FILTER_PARAMETERS* parameters,
                                                UINT32 operationSet) override {
    FAudioFilterParameters p{};
    if (!Filter_Convert(parameters, &p)) return E_INVALIDARG;
    return static_cast<HRESULT>(Api->FAudioVoice_SetFilterParameters(Inner, &p, operationSet));
  }
  void STDMETHODCALLTYPE GetFilterParameters(XAUDIO2_FILTER_PARAMETERS* parameters) override {
    if (parameters == nullptr) return;
    FAudioFilterParameters p{};
    Api->FAudioVoice_GetFilterParameters(Inner, &p);
    *parameters = XAUDIO2_FILTER_PARAMETERS{static_cast<XAUDIO2_FILTER_TYPE>(p.Type), p.Frequency, p.OneOverQ};
  }
  HRESULT STDMETHODCALLTYPE SetOutputFilterParameters(IXAudio2Voice* destination,
                                                      const XAUDIO2_FILTER_PARAMETERS* parameters,
                                                      UINT32 operationSet) override {
    FAudioFilterParameters p{};
    FAudioVoice* target = Output(destination);
    // Output gives null for a voice this one does not send to, so a listed voice is still refused
    // here unless it is among the current outputs.
    if (target == nullptr || !Filter_Convert(parameters, &p)) return E_INVALIDARG;
    return static_cast<HRESULT>(Api->FAudioVoice_SetOutputFilterParameters(Inner, target, &p, operationSet));
  }
  void STDMETHODCALLTYPE GetOutputFilterParameters(IXAudio2Voice* destination,
                                                   XAUDIO2_FILTER_PARAMETERS* parameters) override {
    FAudioVoice* target = Output(destination);
    if (parameters == nullptr || target == nullptr) return;
    FAudioFilterParameters p{};
    Api->FAudioVoice_GetOutputFilterParameters(Inner, target, &p);
    *parameters = XAUDIO2_FILTER_PARAMETERS{static_cast<XAUDIO2_FILTER_TYPE>(p.Type), p.Frequency, p.OneOverQ};
  }
  HRESULT STDMETHODCALLTYPE SetVolume(float volume, UINT32 operationSet) override {
    if (!std::isfinite(volume)) return E_INVALIDARG;
    return static_cast<HRESULT>(Api->FAudioVoice_SetVolume(Inner, volume, operationSet));
  }
  void STDMETHODCALLTYPE GetVolume(float* volume) override {
    if (volume != nullptr) Api->FAudioVoice_GetVolume(Inner, volume);
  }
  HRESULT STDMETHODCALLTYPE SetChannelVolumes(UINT32 channels, const float* volumes, UINT32 operationSet) override {
    // FAudio reads as many floats as the count says, so the count must equal the voice's input
    // channels. It is checked before the loop that reads the caller's array.
    if (volumes == nullptr || channels != InputChannels()) return E_INVALIDARG;
    for (UINT32 i = 0; i < channels; ++i) {
      if (!std::isfinite(volumes[i])) return E_INVALIDARG;
    }
    return static_cast<HRESULT>(Api->FAudioVoice_SetChannelVolumes(Inner, channels, volumes, operationSet));
  }
  void STDMETHODCALLTYPE GetChannelVolumes(UINT32 channels, float* volumes) override {
    if (volumes != nullptr && channels == InputChannels()) Api->FAudioVoice_GetChannelVolumes(Inner, channels, volumes);
  }
  HRESULT STDMETHODCALLTYPE SetOutputMatrix(IXAudio2Voice* destination, UINT32 sourceChannels,
                                            UINT32 destinationChannels, const float* matrix,
                                            UINT32 operationSet) override {
    FAudioVoice* target = Output(destination);
    // Both sides of the matrix are checked against the real voices before an element is read. A
    // mono voice whose last effect puts out 2 channels, sent to a 6-channel voice, must pass 2 and
    // 6, and the loop then reads 12 floats.
    if (target == nullptr || matrix == nullptr || sourceChannels != OutputChannels() ||
        destinationChannels != InputChannelsOf(target)) {
      return E_INVALIDARG;
    }
    for (UINT32 i = 0; i < sourceChannels * destinationChannels; ++i) {
      if (!std::isfinite(matrix[i])) return E_INVALIDARG;
    }
    return static_cast<HRESULT>(
        Api->FAudioVoice_SetOutputMatrix(Inner, target, sourceChannels, destinationChannels, matrix, operationSet));
  }
  void STDMETHODCALLTYPE GetOutputMatrix(IXAudio2Voice* destination, UINT32 sourceChannels,
                                         UINT32 destinationChannels, float* matrix) override {
    FAudioVoice* target = Output(destination);
    // A mismatch leaves the caller's matrix untouched, because the call cannot report an error and
    // writing a matrix of another shape could overrun the array.
    if (target == nullptr || matrix == nullptr || sourceChannels != OutputChannels() ||
        destinationChannels != InputChannelsOf(target)) {
      return;
    }
    Api->FAudioVoice_GetOutputMatrix(Inner, target, sourceChannels, destinationChannels, matrix);
  }
  void STDMETHODCALLTYPE DestroyVoice() override {
    {
      // The voice is unlisted before FAudio destroys it, so that no other call can turn its
      // address into a voice that no longer exists. The lock is dropped before FAudio is called.
      std::lock_guard<std::mutex> hold(g_registryLock);
      g_voices.erase(this);
      auto master = g_masters.find(Engine);
      // The engine's entry goes only if it names this voice. Destroying a source or submix voice
      // must leave the mastering voice listed, because later voices without sends look it up.
      if (master != g_masters.end() && master->second == Inner) g_masters.erase(master);
    }
    Api->FAudioVoice_DestroyVoice(Inner);
    // The adapter is gone after this line. A derived class must copy what it still needs before it
    // calls this method, as SourceAdapter does with its shim.
    delete this;
  }

 protected:
  static bool Filter_Convert(const XAUDIO2_FILTER_PARAMETERS* in, FAudioFilterParameters* out) {
    // The cast to unsigned turns a negative type into a very large number, so one comparison
    // covers both ends of the range.
    if (in == nullptr || static_cast<unsigned>(in->Type) > NotchFilter) return false;
    if (!std::isfinite(in->Frequency) || in->Frequency < 0.0f || in->Frequency > 1.0f) return false;
    // Zero is excluded at the low end and 1.5 is included at the high end. Frequency above accepts
    // both of its ends, 0 and 1.
    if (!std::isfinite(in->OneOverQ) || in->OneOverQ <= 0.0f || in->OneOverQ > 1.5f) return false;
    *out = FAudioFilterParameters{static_cast<FAudioFilterType>(in->Type), in->Frequency, in->OneOverQ};
    return true;
  }
  // Parameters for now go to the effect itself, which takes them up at its
  // next pass (its parameter blocks are made to be written beside the
  // processing thread): FAudio's voice would keep a copy of its own for the
  // mixer that it does not free when the effect never runs again.
  HRESULT SendEffectParameters(UINT32 index, const void* parameters, UINT32 bytes, UINT32 operationSet) {
    // The index is not checked here; the caller has compared it with EffectBytes, which has the
    // same length as Effects. SetParameters returns nothing, so this path reports success, whereas
    // a deferred operation set goes through the voice and returns FAudio's result.
    if (operationSet == XAUDIO2_COMMIT_NOW) {
      Effects[index]->SetParameters(Effects[index], parameters, bytes);
      return S_OK;
    }
    return static_cast<HRESULT>(Api->FAudioVoice_SetEffectParameters(Inner, index, parameters, bytes, operationSet));
  }
  UINT32 InputChannelsOf(FAudioVoice* voice) {
    FAudioVoiceDetails d{};
    Api->FAudioVoice_GetVoiceDetails(voice, &d);
    return d.InputChannels;
  }
  UINT32 InputChannels() { return InputChannelsOf(Inner); }
  // What the voice gives its outputs: the last effect's output channels, else its input channels.
  UINT32 OutputChannels() { return LastEffectChannels != 0 ? LastEffectChannels : InputChannels(); }
  // One of the voice's outputs in FAudio's terms; null names the only one.
  // Null when the voice does not send to it.
  FAudioVoice* Output(IXAudio2Voice* destination) {
    // With two or more outputs, or with none, a null destination is ambiguous or empty and is
    // refused.
    if (destination == nullptr) return Outputs.size() == 1 ? Outputs[0] : nullptr;
    FAudioVoice* target = Voice_Find(destination);
    // An unlisted destination makes target null. It matches nothing here, because no null voice is
    // ever put into Outputs.
    for (FAudioVoice* output : Outputs) {
      if (output == target) return target;
    }
    return nullptr;
  }

 public:
  // Where the voice sends: the given voices, or without sends the engine's
  // mastering voice (none for the mastering voice itself).
  void SetOutputs(const SendsCopy& sends, bool given) {
    Outputs.clear();
    if (given) {
      for (const FAudioSendDescriptor& d : sends.Descriptors) {
        FAudioVoice* output = d.pOutputVoice;  // a copy: FAudio's records are packed
        Outputs.push_back(output);
      }
      return;
    }
    std::lock_guard<std::mutex> hold(g_registryLock);
    auto master = g_masters.find(Engine);
    // The comparison with Inner matters when SetOutputVoices is called with null on the mastering
    // voice itself, which would otherwise be recorded as its own output. If the engine has no
    // mastering voice, the list stays empty.
    if (master != g_masters.end() && master->second != Inner) Outputs.push_back(master->second);
  }

 public:
  const FaudioApi* Api;
  // The key for finding the mastering voice in g_masters. It must be set before SetOutputs runs
  // without sends.
  FAudio* Engine = nullptr;
  FAudioVoice* Inner;
  std::vector<UINT32> EffectBytes;
  std::vector<FAPO*> Effects;  // held by FAudio's voice while in its chain
  // The output channels of the last effect in the chain; zero stands for a voice without effects.
  UINT32 LastEffectChannels = 0;
  std::vector<FAudioVoice*> Outputs;
};

// The voice callback as FAudio calls it, forwarded to the caller's.
struct CallbackShim {
  FAudioVoiceCallback Base;  // first: FAudio hands back its address
  IXAudio2VoiceCallback* Target;
  // The bytes of one frame of the source's format, used by Shim_PassStart to turn frames into
  // bytes.
  UINT32 FrameBytes;
};

// The cast holds only for a callback that is the Base of a CallbackShim, which is the only kind
// Voice_CreateSource hands to FAudio.
IXAudio2VoiceCallback* Target_Of(FAudioVoiceCallback* callback) {
  return reinterpret_cast<CallbackShim*>(callback)->Target;
}

void FAUDIOCALL Shim_BufferEnd(FAudioVoiceCallback* c, void* context) { Target_Of(c)->OnBufferEnd(context); }
void FAUDIOCALL Shim_BufferStart(FAudioVoiceCallback* c, void* context) { Target_Of(c)->OnBufferStart(context); }
void FAUDIOCALL Shim_LoopEnd(FAudioVoiceCallback* c, void* context) { Target_Of(c)->OnLoopEnd(context); }
void FAUDIOCALL Shim_StreamEnd(FAudioVoiceCallback* c) { Target_Of(c)->OnStreamEnd(); }
void FAUDIOCALL Shim_VoiceError(FAudioVoiceCallback* c, void* context, uint32_t error) {
  Target_Of(c)->OnVoiceError(context, static_cast<HRESULT>(error));
}
void FAUDIOCALL Shim_PassEnd(FAudioVoiceCallback* c) { Target_Of(c)->OnVoiceProcessingPassEnd(); }
// FAudio asks for what the pass consumes, without the frames its resampler
// interpolates towards beyond it: a caller that queues exactly that leaves a
// converted rate a sample short where the pass ends. The request is rounded
// up by those frames; once queued, they stay ahead.
constexpr UINT32 kResamplerReachFrames = 2;
void FAUDIOCALL Shim_PassStart(FAudioVoiceCallback* c, uint32_t bytes) {
  // With 4-byte frames a request for 1920 bytes becomes 1920 + 2 * 4 = 1928. A request of zero
  // stays zero, so a voice that needs nothing is not asked for data.
  if (bytes > 0) bytes += kResamplerReachFrames * reinterpret_cast<CallbackShim*>(c)->FrameBytes;
  Target_Of(c)->OnVoiceProcessingPassStart(bytes);
}

class SourceAdapter final : public VoiceAdapter<IXAudio2SourceVoice> {
 public:
  using VoiceAdapter::VoiceAdapter;
  FAudioSourceVoice* Source() { return Inner; }

  HRESULT STDMETHODCALLTYPE Start(UINT32 flags, UINT32 operationSet) override {
    return static_cast<HRESULT>(Api->FAudioSourceVoice_Start(Source(), flags, operationSet));
  }
  HRESULT STDMETHODCALLTYPE Stop(UINT32 flags, UINT32 operationSet) override {
    return static_cast<HRESULT>(Api->FAudioSourceVoice_Stop(Source(), flags, operationSet));
  }
  // The play and loop regions must lie within the data, in whole frames.
  HRESULT STDMETHODCALLTYPE SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer,
                                               const XAUDIO2_BUFFER_WMA* bufferWma) override {
    // The formats accepted at creation are uncompressed, so a WMA record is refused. FrameBytes is
    // tested for zero before the remainder is taken, since the conditions run from left to right
    // and a division by zero would follow otherwise.
    if (buffer == nullptr || bufferWma != nullptr || buffer->pAudioData == nullptr || buffer->AudioBytes == 0 ||
        buffer->AudioBytes > XAUDIO2_MAX_BUFFER_BYTES || FrameBytes == 0 || buffer->AudioBytes % FrameBytes != 0) {
      return E_INVALIDARG;
    }
    const uint64_t frames = buffer->AudioBytes / FrameBytes;
    // The sums are made in 64 bits because two large 32-bit values could wrap round to a small one
    // and pass. For 4000 bytes of 4-byte frames there are 1000 frames: a start of 900 with length
    // 100 ends at 1000 and passes, and length 101 is refused.
    const uint64_t playEnd = static_cast<uint64_t>(buffer->PlayBegin) + buffer->PlayLength;
    if (buffer->PlayBegin >= frames || playEnd > frames) return E_INVALIDARG;
    // A play length of zero means to the end of the data, so the loop is then measured against the
    // whole buffer. Otherwise it must end within the play region: with play 0 to 500, a loop from
    // 400 of length 200 ends at 600 and is refused. Without a loop count the loop fields are not
    // checked.
    if (buffer->LoopCount > 0 &&
        static_cast<uint64_t>(buffer->LoopBegin) + buffer->LoopLength > (buffer->PlayLength ? playEnd : frames)) {
      return E_INVALIDARG;
    }
    FAudioBuffer b{};
    b.Flags = buffer->Flags;
    b.AudioBytes = buffer->AudioBytes;
    // The samples are not copied here; FAudio gets the caller's own pointer, so the data must stay
    // in place until the voice has finished with the buffer.
    b.pAudioData = buffer->pAudioData;
    b.PlayBegin = buffer->PlayBegin;
    b.PlayLength = buffer->PlayLength;
    b.LoopBegin = buffer->LoopBegin;
    b.LoopLength = buffer->LoopLength;
    b.LoopCount = buffer->LoopCount;
    b.pContext = buffer->pContext;
    return static_cast<HRESULT>(Api->FAudioSourceVoice_SubmitSourceBuffer(Source(), &b, nullptr));
  }
  HRESULT STDMETHODCALLTYPE FlushSourceBuffers() override {
    return static_cast<HRESULT>(Api->FAudioSourceVoice_FlushSourceBuffers(Source()));
  }
  HRESULT STDMETHODCALLTYPE Discontinuity() override {
    return static_cast<HRESULT>(Api->FAudioSourceVoice_Discontinuity(Source()));
  }
  HRESULT STDMETHODCALLTYPE ExitLoop(UINT32 operationSet) override {
    return static_cast<HRESULT>(Api->FAudioSourceVoice_ExitLoop(Source(), operationSet));
  }
  void STDMETHODCALLTYPE GetState(XAUDIO2_VOICE_STATE* state, UINT32 flags) override {
    if (state == nullptr) return;
    FAudioVoiceState s{};
    Api->FAudioSourceVoice_GetState(Source(), &s, flags);
    *state = XAUDIO2_VOICE_STATE{s.pCurrentBufferContext, s.BuffersQueued, s.SamplesPlayed};
  }
  HRESULT STDMETHODCALLTYPE SetFrequencyRatio(float ratio, UINT32 operationSet) override {
    if (!std::isfinite(ratio)) return E_INVALIDARG;
    return static_cast<HRESULT>(Api->FAudioSourceVoice_SetFrequencyRatio(Source(), ratio, operationSet));
  }
  void STDMETHODCALLTYPE GetFrequencyRatio(float* ratio) override {
    if (ratio != nullptr) Api->FAudioSourceVoice_GetFrequencyRatio(Source(), ratio);
  }
  HRESULT STDMETHODCALLTYPE SetSourceSampleRate(UINT32 rate) override {
    // The same limits as Format_Convert sets for the rate at creation.
    if (rate < 1000 || rate > 200000) return E_INVALIDARG;
    return static_cast<HRESULT>(Api->FAudioSourceVoice_SetSourceSampleRate(Source(), rate));
  }
  void STDMETHODCALLTYPE DestroyVoice() override {
    // The base method deletes this adapter, so the pointer is saved first; reading the field
    // afterwards would touch freed memory.
    CallbackShim* shim = Shim;
    VoiceAdapter::DestroyVoice();  // FAudio calls the callback no more once the voice is gone
    delete shim;
  }

  CallbackShim* Shim = nullptr;
  // Set after construction by Voice_CreateSource. While it is zero, SubmitSourceBuffer refuses
  // every buffer.
  UINT32 FrameBytes = 0;
};

class SubmixAdapter final : public VoiceAdapter<IXAudio2SubmixVoice> {
 public:
  using VoiceAdapter::VoiceAdapter;
};

class MasteringAdapter final : public VoiceAdapter<IXAudio2MasteringVoice> {
 public:
  using VoiceAdapter::VoiceAdapter;
  HRESULT STDMETHODCALLTYPE GetChannelMask(DWORD* channelMask) override {
    if (channelMask == nullptr) return E_POINTER;
    uint32_t mask = 0;
    HRESULT hr = static_cast<HRESULT>(Api->FAudioMasteringVoice_GetChannelMask(Inner, &mask));
    *channelMask = mask;
    return hr;
  }
};

// Lists the adapter and fills in what it needs to check its callers.
template <class Adapter>
void Voice_Register(Adapter* adapter, FAudio* engine, const ChainCopy& chain, const SendsCopy& sends,
                    bool sendsGiven) {
  adapter->Engine = engine;
  adapter->Effects = chain.Effects;
  adapter->LastEffectChannels = chain.Descriptors.empty() ? 0 : chain.Descriptors.back().OutputChannels;
  // SetOutputs takes the registry lock when no sends were given, so it must run before the lock is
  // taken below. The adapter is also complete by the time it is listed and other voices can name
  // it as an output.
  adapter->SetOutputs(sends, sendsGiven);
  std::lock_guard<std::mutex> hold(g_registryLock);
  g_voices[adapter] = adapter->Inner;
}

}  // namespace

// Ownership of the FAPO passes to this function whatever the outcome: the adapter keeps it, or it
// is released here when there is no memory for one. The caller must not release it after a null
// result.
IUnknown* Effect_Wrap(const FaudioApi* api, FAPO* fapo, UINT32 parameterBytes) {
  auto* effect = new (std::nothrow) EffectAdapter(api, fapo, parameterBytes);
  if (effect == nullptr) {
    fapo->Release(fapo);
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(g_registryLock);
  g_effects[effect] = effect;
  return effect;
}

HRESULT Voice_CreateSource(const FaudioApi* api, FAudio* engine, IXAudio2SourceVoice** voice,
                           const WAVEFORMATEX* format, UINT32 flags, float maxFrequencyRatio,
                           IXAudio2VoiceCallback* callback, const XAUDIO2_VOICE_SENDS* sends,
                           const XAUDIO2_EFFECT_CHAIN* chain) {
  if (voice == nullptr) return E_POINTER;
  *voice = nullptr;
  FAudioWaveFormatExtensible f{};
  ChainCopy chainCopy;
  SendsCopy sendsCopy;
  // All the input is checked and converted before anything is allocated, so this return has
  // nothing to undo.
  if (!Format_Convert(format, &f) || !Chain_Convert(chain, &chainCopy) || !Sends_Convert(sends, &sendsCopy) ||
      !std::isfinite(maxFrequencyRatio) || maxFrequencyRatio > 1024.0f) {
    return E_INVALIDARG;
  }
  CallbackShim* shim = nullptr;
  if (callback != nullptr) {
    // The functions are matched to FAudio's callback record by position. Several share a
    // signature, so swapping two such as buffer end and buffer start would still compile. The shim
    // is complete before the voice is created, since FAudio receives its address in that call.
    shim = new (std::nothrow) CallbackShim{{Shim_BufferEnd, Shim_BufferStart, Shim_LoopEnd, Shim_StreamEnd,
                                            Shim_VoiceError, Shim_PassEnd, Shim_PassStart},
                                           callback, f.Format.nBlockAlign};
    if (shim == nullptr) return E_OUTOFMEMORY;
  }
  FAudioSourceVoice* inner = nullptr;
  HRESULT hr = static_cast<HRESULT>(api->FAudio_CreateSourceVoice(
      engine, &inner, &f.Format, flags, maxFrequencyRatio, shim != nullptr ? &shim->Base : nullptr,
      sendsCopy.Get(sends != nullptr), chainCopy.Get()));
  // FAudio took no voice, so the shim is still ours to free. A success code that comes without a
  // voice is turned into E_FAIL, so that S_OK means a usable voice.
  if (FAILED(hr) || inner == nullptr) {
    delete shim;
    return FAILED(hr) ? hr : E_FAIL;
  }
  auto* adapter = new (std::nothrow) SourceAdapter(api, inner, chainCopy.ParameterBytes);
  if (adapter == nullptr) {
    // The voice goes before the shim, because FAudio may call through the shim for as long as the
    // voice exists.
    api->FAudioVoice_DestroyVoice(inner);
    delete shim;
    return E_OUTOFMEMORY;
  }
  adapter->Shim = shim;
  adapter->FrameBytes = f.Format.nBlockAlign;
  Voice_Register(adapter, engine, chainCopy, sendsCopy, sends != nullptr);
  *voice = adapter;
  return S_OK;
}

HRESULT Voice_CreateSubmix(const FaudioApi* api, FAudio* engine, IXAudio2SubmixVoice** voice, UINT32 channels,
                           UINT32 sampleRate, UINT32 flags, UINT32 stage, const XAUDIO2_VOICE_SENDS* sends,
                           const XAUDIO2_EFFECT_CHAIN* chain) {
  if (voice == nullptr) return E_POINTER;
  *voice = nullptr;
  ChainCopy chainCopy;
  SendsCopy sendsCopy;
  // Unlike the mastering voice, a submix voice must name its channels and rate; zero is refused
  // for both.
  if (channels == 0 || channels > 64 || sampleRate < 1000 || sampleRate > 200000 ||
      !Chain_Convert(chain, &chainCopy) || !Sends_Convert(sends, &sendsCopy)) {
    return E_INVALIDARG;
  }
  FAudioSubmixVoice* inner = nullptr;
  HRESULT hr = static_cast<HRESULT>(api->FAudio_CreateSubmixVoice(engine, &inner, channels, sampleRate, flags, stage,
                                                                  sendsCopy.Get(sends != nullptr), chainCopy.Get()));
  if (FAILED(hr) || inner == nullptr) return FAILED(hr) ? hr : E_FAIL;
  auto* adapter = new (std::nothrow) SubmixAdapter(api, inner, chainCopy.ParameterBytes);
  if (adapter == nullptr) {
    api->FAudioVoice_DestroyVoice(inner);
    return E_OUTOFMEMORY;
  }
  Voice_Register(adapter, engine, chainCopy, sendsCopy, sends != nullptr);
  *voice = adapter;
  return S_OK;
}

HRESULT Voice_CreateMastering(const FaudioApi* api, FAudio* engine, IXAudio2MasteringVoice** voice, UINT32 channels,
                              UINT32 sampleRate, UINT32 flags, int deviceIndex, const XAUDIO2_EFFECT_CHAIN* chain,
                              AUDIO_STREAM_CATEGORY category) {
  if (voice == nullptr) return E_POINTER;
  *voice = nullptr;
  ChainCopy chainCopy;
  // Zero is allowed for channels and for the rate, where XAudio2 takes it as a request for the
  // default.
  if (channels > 64 || (sampleRate != 0 && (sampleRate < 1000 || sampleRate > 200000)) ||
      !Chain_Convert(chain, &chainCopy)) {
    return E_INVALIDARG;
  }
  FAudioMasteringVoice* inner = nullptr;
  // A negative index means that no device was chosen: the version 8 call gets a null device and
  // carries the stream category. With an index of zero or more the older call is used, which takes
  // the device number and no category.
  HRESULT hr = deviceIndex < 0
                   ? static_cast<HRESULT>(api->FAudio_CreateMasteringVoice8(engine, &inner, channels, sampleRate,
                                                                            flags, nullptr, chainCopy.Get(),
                                                                            static_cast<FAudioStreamCategory>(category)))
                   : static_cast<HRESULT>(api->FAudio_CreateMasteringVoice(engine, &inner, channels, sampleRate, flags,
                                                                           static_cast<uint32_t>(deviceIndex),
                                                                           chainCopy.Get()));
  if (FAILED(hr) || inner == nullptr) return FAILED(hr) ? hr : E_FAIL;
  auto* adapter = new (std::nothrow) MasteringAdapter(api, inner, chainCopy.ParameterBytes);
  if (adapter == nullptr) {
    api->FAudioVoice_DestroyVoice(inner);
    return E_OUTOFMEMORY;
  }
  {
    // The inner scope releases the lock before Voice_Register, which takes it again and would
    // otherwise deadlock. From here on, voices created on this engine without sends have this
    // voice recorded as their output.
    std::lock_guard<std::mutex> hold(g_registryLock);
    g_masters[engine] = inner;
  }
  // The mastering voice is registered with an empty list marked as given, so its outputs stay
  // empty and calls that need a destination are refused.
  Voice_Register(adapter, engine, chainCopy, SendsCopy{}, true);
  *voice = adapter;
  return S_OK;
}

}  // namespace xaudio2
