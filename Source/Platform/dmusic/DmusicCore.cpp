// Korvan platform layer: DirectMusic's objects (see Dmusic.h).
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "audio/Audio.h"
#include "audio/AudioMidi.h"
#include "dmusic/Dmusic.h"
#include "dsound/Dsound.h"

namespace dmusic {

// A const array at namespace scope is private to its source file by default; the extern
// declaration in Dmusic.h, included above, makes it visible to others.
const char16_t kPortDescription[] = u"Korvan General MIDI Synthesizer";

namespace {

// REFERENCE_TIME counts units of 100 nanoseconds.
constexpr LONGLONG kDmusicUnitsPerSecond = 10000000;  // REFERENCE_TIME
// 120 quarters a minute are 2 a second, and 2 * 768 = 1536. The rate is fixed, so the music time
// from GetTime does not follow the tempo of the file being played.
constexpr LONGLONG kDmusicTicksPerSecond = 1536;  // 768 a quarter at 120 bpm

// Reference counting shared by the objects here.
template <class Interface>
class DmusicCounted : public Interface {
 public:
  // Release deletes through this class, so the destructor must be virtual for the derived one to
  // run, such as the performance's, which closes its audio.
  virtual ~DmusicCounted() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // S_OK and a new reference when `iid` is IUnknown or one of `known`.
  HRESULT DmusicAnswer(REFIID iid, void** object, std::initializer_list<const GUID*> known) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // All the interfaces listed by a class here are answered with the same pointer, so each class
    // may list only its own interface and the ones that interface derives from.
    bool match = IsEqualIID(iid, IID_IUnknown);
    for (const GUID* id : known) match = match || IsEqualIID(iid, *id);
    if (!match) return E_NOINTERFACE;
    // The reference belongs to the caller and is taken only on a match; on E_NOINTERFACE the
    // caller gets null and the count is unchanged.
    AddRef();
    *object = static_cast<Interface*>(this);
    return S_OK;
  }

 private:
  // Starts at 1 for the creator, who queries the wanted interface and then releases this first
  // reference.
  std::atomic<ULONG> refs_{1};
};

// ---------------------------------------------------------------- DirectMusic

class DmusicObject final : public DmusicCounted<IDirectMusic8> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return DmusicAnswer(iid, object, {&IID_IDirectMusic, &IID_IDirectMusic8});
  }
  HRESULT STDMETHODCALLTYPE EnumPort(DWORD index, LPDMUS_PORTCAPS caps) override {
    // The caller must fill in dwSize first, as usual for DirectX structures.
    if (caps == nullptr || caps->dwSize != sizeof(DMUS_PORTCAPS)) return E_INVALIDARG;
    // S_FALSE tells the caller that the ports have run out. It is a success code, so an
    // enumerating loop has to compare with S_OK.
    if (index > 0) return S_FALSE;
    // Clears dwSize too, which is why it is set again next. Fields not set below read as zero, and
    // the description gets its terminator from here.
    std::memset(caps, 0, sizeof *caps);
    caps->dwSize = sizeof *caps;
    caps->dwClass = DMUS_PC_OUTPUTCLASS;
    caps->dwMaxChannelGroups = 1000;
    caps->dwMaxVoices = 256;
    caps->dwMaxAudioChannels = 2;
    // Stops one short of the array's end, so the last element keeps the zero from memset even for
    // a description that fills the array.
    for (size_t i = 0; i + 1 < DMUS_MAX_DESCRIPTION && kPortDescription[i] != 0; ++i)
      caps->wszDescription[i] = static_cast<WCHAR>(kPortDescription[i]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateMusicBuffer(void*, IDirectMusicBuffer**, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreatePort(REFGUID, void*, IDirectMusicPort**, IUnknown*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumMasterClock(DWORD, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMasterClock(GUID*, IReferenceClock**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMasterClock(REFGUID) override { return E_NOTIMPL; }
  // Reports success without doing anything, as does SetDirectSound, so that a program's usual
  // setup goes through.
  HRESULT STDMETHODCALLTYPE Activate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetDefaultPort(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDirectSound(IDirectSound*, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetExternalMasterClock(IReferenceClock*) override { return E_NOTIMPL; }
};

// ---------------------------------------------------------------- segments

class DmusicSegment final : public DmusicCounted<IDirectMusicSegment8> {
 public:
  // Takes over the bytes of the file; the loader has already checked that they are a standard MIDI
  // file.
  explicit DmusicSegment(std::vector<uint8_t> data) : Data(std::move(data)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return DmusicAnswer(iid, object, {&IID_IDirectMusicSegment8});
  }
  HRESULT STDMETHODCALLTYPE GetLength(MUSIC_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetLength(MUSIC_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRepeats(DWORD* repeats) override {
    if (repeats == nullptr) return E_POINTER;
    *repeats = Repeats;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetRepeats(DWORD repeats) override {
    // Takes effect at the next play: PlaySegmentEx turns the number into a loop count when it
    // loads the segment, so a change does not reach one already playing.
    Repeats = repeats;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultResolution(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultResolution(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrack(REFGUID, DWORD, DWORD, IDirectMusicTrack**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrackGroup(IDirectMusicTrack*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InsertTrack(IDirectMusicTrack*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveTrack(IDirectMusicTrack*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InitPlay(IDirectMusicSegmentState**, IUnknown*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGraph(IDirectMusicGraph**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGraph(IDirectMusicGraph*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddNotificationType(REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveNotificationType(REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParam(REFGUID, DWORD, DWORD, MUSIC_TIME, MUSIC_TIME*, void*) override {
    return E_NOTIMPL;
  }
  // The standard-MIDI-file switch is the only parameter: the data is one already.
  HRESULT STDMETHODCALLTYPE SetParam(REFGUID type, DWORD, DWORD, MUSIC_TIME, void*) override {
    return IsEqualGUID(type, GUID_StandardMIDIFile) ? S_OK : E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Clone(MUSIC_TIME, MUSIC_TIME, IDirectMusicSegment**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStartPoint(MUSIC_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStartPoint(MUSIC_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetLoopPoints(MUSIC_TIME, MUSIC_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetLoopPoints(MUSIC_TIME*, MUSIC_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPChannelsUsed(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTrackConfig(REFGUID, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAudioPathConfig(IUnknown**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Compose(MUSIC_TIME, IDirectMusicSegment*, IDirectMusicSegment*,
                                    IDirectMusicSegment**) override {
    return E_NOTIMPL;
  }
  // The synthesiser holds every General MIDI instrument: nothing to download.
  HRESULT STDMETHODCALLTYPE Download(IUnknown* target) override { return target != nullptr ? S_OK : E_POINTER; }
  HRESULT STDMETHODCALLTYPE Unload(IUnknown* target) override { return target != nullptr ? S_OK : E_POINTER; }

  // Constant for the segment's life. The performance gives the synthesiser a pointer into it and
  // holds a reference while the segment is current, so the bytes outlive their use.
  const std::vector<uint8_t> Data;
  // Extra plays after the first: 0 plays the segment once.
  DWORD Repeats = 0;
};

// Our own segments only (the performance reads their data).
DmusicSegment* Dmusic_SegmentOf(IUnknown* object) {
  if (object == nullptr) return nullptr;
  IDirectMusicSegment8* segment = nullptr;
  // Asks for the interface first, since `object` may be any COM object; the cast below then
  // rejects segments implemented elsewhere. The result is a borrowed pointer: a caller that keeps
  // it must add its own reference.
  if (FAILED(object->QueryInterface(IID_IDirectMusicSegment8, reinterpret_cast<void**>(&segment)))) return nullptr;
  segment->Release();  // the caller holds the object
  return dynamic_cast<DmusicSegment*>(segment);
}

// ---------------------------------------------------------------- loader

class DmusicLoader final : public DmusicCounted<IDirectMusicLoader8> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return DmusicAnswer(iid, object, {&IID_IDirectMusicLoader8});
  }
  // Segments of standard MIDI files in memory; the loader keeps no cache.
  HRESULT STDMETHODCALLTYPE GetObject(LPDMUS_OBJECTDESC desc, REFIID iid, LPVOID* object) override {
    if (object == nullptr || desc == nullptr) return E_POINTER;
    *object = nullptr;
    // dwValidData says which fields the caller filled in, so a class GUID without its flag is not
    // looked at.
    if ((desc->dwValidData & DMUS_OBJ_CLASS) == 0 || !IsEqualGUID(desc->guidClass, CLSID_DirectMusicSegment))
      return E_INVALIDARG;
    // Descriptions by file name or other means are a feature this loader lacks, not a bad
    // argument, hence the different error.
    if ((desc->dwValidData & DMUS_OBJ_MEMORY) == 0) return E_NOTIMPL;
    // The length is signed 64-bit; zero and negative values are refused before the conversion to
    // size_t.
    if (desc->pbMemData == nullptr || desc->llMemLength <= 0) return E_INVALIDARG;
    const size_t size = static_cast<size_t>(desc->llMemLength);
    if (!audio::Midi_IsStandardFile(desc->pbMemData, size)) return E_FAIL;
    // Copies the bytes, so the caller may free its memory as soon as the call returns.
    DmusicSegment* segment = new (std::nothrow) DmusicSegment(std::vector<uint8_t>(desc->pbMemData, desc->pbMemData + size));
    if (segment == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = segment->QueryInterface(iid, object);
    // With a successful query the caller holds the one remaining reference; with an unknown `iid`
    // this frees the segment again.
    segment->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE SetObject(LPDMUS_OBJECTDESC) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSearchDirectory(REFGUID, const WCHAR*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ScanDirectory(REFGUID, const WCHAR*, const WCHAR*) override { return E_NOTIMPL; }
  // With no cache, nothing is stored: S_FALSE says so without failing the call. EnumObject answers
  // the same way because there is nothing to list.
  HRESULT STDMETHODCALLTYPE CacheObject(IUnknown*) override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE ReleaseObject(IUnknown* object) override { return object != nullptr ? S_OK : E_POINTER; }
  HRESULT STDMETHODCALLTYPE ClearCache(REFGUID) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableCache(REFGUID, BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnumObject(REFGUID, DWORD, LPDMUS_OBJECTDESC) override { return S_FALSE; }
  void STDMETHODCALLTYPE CollectGarbage() override {}
  HRESULT STDMETHODCALLTYPE ReleaseObjectByUnknown(IUnknown* object) override {
    return object != nullptr ? S_OK : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE LoadObjectFromFile(REFGUID, REFIID, const WCHAR*, void**) override { return E_NOTIMPL; }
};

// ---------------------------------------------------------------- performance

// The performance's voice in the audio core: the synthesiser, the segment it
// plays and the frames rendered so far (the performance's clock).
class DmusicPerformanceStream final : public audio::AudioStream {
 public:
  // While running, the stream offers a fixed 1048576 frames however little music is left. It never
  // runs dry, because Read fills the rest with silence.
  uint32_t Available() override { return Running ? 1u << 20 : 0; }
  uint32_t Read(uint8_t* out, uint32_t frames) override {
    float* samples = reinterpret_cast<float*>(out);
    // A finished segment stays in Current until it is stopped or replaced, so both conditions are
    // needed.
    if (Current != nullptr && !Synth.Finished()) {
      Synth.Render(samples, frames);
      // The samples are interleaved stereo floats, two per frame: 480 frames are 960 samples.
      for (uint32_t i = 0; i < 2 * frames; ++i) samples[i] *= Gain;
    } else {
      std::memset(samples, 0, frames * sizeof(float) * 2);
    }
    // Silence counts as well, so the performance's time runs on between segments. It stands still
    // only while the core does not read the stream.
    Rendered += frames;
    return frames;
  }

  audio::MidiSynth Synth;
  // False when the synthesiser could not be opened, as without a soundfont. The stream then
  // renders silence and keeps time.
  bool SynthReady = false;
  DmusicSegment* Current = nullptr;  // referenced while it is the primary segment
  uint64_t Rendered = 0;
  // A linear factor, not decibels; ApplyVolume derives it from the master volume.
  float Gain = 1.0f;
};

// A null stream_ means the audio is not set up. InitAudio creates the stream, Close destroys it,
// and afterwards InitAudio may be called again. The audio core reads the stream on its own, so
// fields they share are touched under Audio_Lock while the stream is attached.
class DmusicPerformance final : public DmusicCounted<IDirectMusicPerformance8> {
 public:
  // A program may release the performance without CloseDown; the stream must still leave the audio
  // core before its memory goes.
  ~DmusicPerformance() override { Close(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return DmusicAnswer(iid, object, {&IID_IDirectMusicPerformance8});
  }

  HRESULT STDMETHODCALLTYPE InitAudio(IDirectMusic** music, IDirectSound** sound, HWND, DWORD, DWORD channels, DWORD,
                                      DMUS_AUDIOPARAMS* params) override {
    if (stream_ != nullptr) return E_FAIL;  // initialised already
    if (channels == 0) return E_INVALIDARG;
    if (params != nullptr && params->dwSize != sizeof(DMUS_AUDIOPARAMS)) return E_INVALIDARG;
    // Each successful acquire needs one release: the failure paths below give it back themselves,
    // and after success Close does.
    if (audio::Audio_AcquireDevice() != 0) return E_FAIL;
    auto* stream = new (std::nothrow) DmusicPerformanceStream();
    if (stream == nullptr) {
      audio::Audio_ReleaseDevice();
      return E_OUTOFMEMORY;
    }
    const audio::AudioFormat out = audio::Audio_DeviceFormat();
    // Must agree with what Read writes: two 32-bit floats, eight bytes a frame. The rate is the
    // device's own and also the one the synthesiser is opened with, so rendered frames measure
    // real playing time.
    stream->Format = audio::AudioFormat{out.Rate, 2, 32, 32, 1, 8};
    // Without a soundfont the audio is set up all the same; segments then fail to play.
    stream->SynthReady = stream->Synth.Open(out.Rate) == audio::MidiSynth::kOpened;
    IDirectSound* device = nullptr;
    // The caller asks for a DirectSound device by passing a pointer that holds null. An object it
    // already has is left alone, and the performance does not use it.
    if (sound != nullptr && *sound == nullptr) {
      if (FAILED(dsound::Dsound_CreateObject(IID_IDirectSound, reinterpret_cast<void**>(&device))) ||
          FAILED(device->Initialize(nullptr))) {
        // The object may exist although its Initialize failed, so it has to be released here.
        if (device != nullptr) device->Release();
        delete stream;
        audio::Audio_ReleaseDevice();
        return E_FAIL;
      }
    }
    IDirectMusic8* made = nullptr;
    // The same convention as for `sound`: made only when the pointer is given and holds null.
    if (music != nullptr && *music == nullptr &&
        FAILED(Dmusic_CreateDirectMusic(IID_IDirectMusic, reinterpret_cast<void**>(&made)))) {
      if (device != nullptr) device->Release();
      delete stream;
      audio::Audio_ReleaseDevice();
      return E_FAIL;
    }
    // Nothing below can fail. Until here all was held in locals, so a failed call leaves the
    // performance uninitialised and the caller's pointers unchanged.
    stream_ = stream;
    stream_->Running = 1;
    // Brings in a master volume set before InitAudio, when there was no stream to apply it to.
    ApplyVolume();
    // Comes after the format, the running flag and the gain are set, because from here on the core
    // may call Read.
    audio::Audio_AddStream(stream_);
    if (device != nullptr) *sound = device;
    if (made != nullptr) *music = made;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE PlaySegmentEx(IUnknown* source, WCHAR*, IUnknown*, DWORD flags, LONGLONG start,
                                          IDirectMusicSegmentState** state, IUnknown*, IUnknown*) override {
    // No segment state objects are made; the caller gets null even when the play succeeds.
    if (state != nullptr) *state = nullptr;
    if (stream_ == nullptr || !stream_->SynthReady) return E_FAIL;
    DmusicSegment* segment = Dmusic_SegmentOf(source);
    if (segment == nullptr) return E_INVALIDARG;
    // Only an immediate start of a primary segment is played.
    if ((flags & DMUS_SEGF_SECONDARY) != 0 || start != 0) return E_NOTIMPL;
    // Turns repeats into total plays: 0 becomes 1, 3 becomes 4, and -1 stands for endless. The
    // infinite value must be tested first, since it would also pass the second test. That test
    // caps the count so that adding 1 cannot overflow an int.
    const int loops = segment->Repeats == DMUS_SEG_REPEAT_INFINITE ? -1
                      : segment->Repeats >= 0x7FFFFFFFu ? 0x7FFFFFFF
                                                         : static_cast<int>(segment->Repeats) + 1;
    // The current segment and the synthesiser's contents change together under the lock, so the
    // other methods that take it do not see one without the other.
    audio::Audio_Lock();
    DmusicSegment* old = stream_->Current;
    // Cleared before loading, so a failed load leaves nothing playing: the previous segment does
    // not resume.
    stream_->Current = nullptr;
    const bool loaded = stream_->Synth.Load(segment->Data.data(), segment->Data.size(), loops);
    if (loaded) {
      // Taken before the old reference is dropped, so replaying the current segment never lets its
      // count reach zero.
      segment->AddRef();
      stream_->Current = segment;
      stream_->Synth.Play();
    }
    audio::Audio_Unlock();
    // Dropped after the lock, since it may be the last reference and destroy the segment; by then
    // the synthesiser has been given the new data.
    if (old != nullptr) old->Release();
    audio::Audio_NotifyData();
    return loaded ? S_OK : E_FAIL;
  }

  // Stops at once, whatever time or flags are given. Null stops whatever is playing; a segment of
  // ours that is not current is left alone and the call still succeeds.
  HRESULT STDMETHODCALLTYPE StopEx(IUnknown* object, LONGLONG, DWORD) override {
    if (stream_ == nullptr) return S_OK;
    DmusicSegment* segment = object != nullptr ? Dmusic_SegmentOf(object) : nullptr;
    if (object != nullptr && segment == nullptr) return E_INVALIDARG;
    audio::Audio_Lock();
    DmusicSegment* old = nullptr;
    if (segment == nullptr || segment == stream_->Current) {
      old = stream_->Current;
      stream_->Current = nullptr;
      // The synthesiser lets go of the segment before the release below, which may free the bytes
      // it was playing.
      stream_->Synth.Unload();
    }
    audio::Audio_Unlock();
    if (old != nullptr) old->Release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop(IDirectMusicSegment* segment, IDirectMusicSegmentState*, MUSIC_TIME at,
                                 DWORD flags) override {
    return StopEx(segment, at, flags);
  }

  HRESULT STDMETHODCALLTYPE IsPlaying(IDirectMusicSegment* segment, IDirectMusicSegmentState*) override {
    if (stream_ == nullptr) return E_FAIL;
    DmusicSegment* ours = Dmusic_SegmentOf(segment);
    // Covers null as well as segments not made by this loader.
    if (ours == nullptr) return E_POINTER;
    audio::Audio_Lock();
    // The segment being current is not enough, as it remains so after its last repeat has ended.
    const bool playing = ours == stream_->Current && !stream_->Synth.Finished();
    audio::Audio_Unlock();
    return playing ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* now, MUSIC_TIME* music) override {
    if (stream_ == nullptr) return E_FAIL;
    audio::Audio_Lock();
    // Count and rate are copied under the lock; the arithmetic can then run without holding up the
    // audio.
    const uint64_t frames = stream_->Rendered;
    const uint32_t rate = stream_->Format.Rate;
    audio::Audio_Unlock();
    // Multiplies before dividing to keep fractions of a second: 72000 frames at 48000 Hz give
    // 15000000 units, 1.5 seconds, and 2304 music ticks. Either pointer may be null.
    if (now != nullptr) *now = static_cast<REFERENCE_TIME>(frames * kDmusicUnitsPerSecond / rate);
    if (music != nullptr) *music = static_cast<MUSIC_TIME>(frames * kDmusicTicksPerSecond / rate);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetGlobalParam(REFGUID type, void* param, DWORD size) override {
    if (!IsEqualGUID(type, GUID_PerfMasterVolume)) return E_NOTIMPL;
    if (param == nullptr || size != sizeof(LONG)) return E_INVALIDARG;
    // Returns the clamped value that SetGlobalParam kept, which may differ from the one the
    // program passed.
    std::memcpy(param, &volume_, sizeof volume_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetGlobalParam(REFGUID type, void* param, DWORD size) override {
    if (!IsEqualGUID(type, GUID_PerfMasterVolume)) return E_NOTIMPL;
    if (param == nullptr || size != sizeof(LONG)) return E_INVALIDARG;
    LONG volume;
    std::memcpy(&volume, param, sizeof volume);
    // Out-of-range volumes are pulled to the nearest limit instead of being refused.
    volume_ = volume < DMUS_VOLUME_MIN ? DMUS_VOLUME_MIN : volume > DMUS_VOLUME_MAX ? DMUS_VOLUME_MAX : volume;
    ApplyVolume();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CloseDown() override {
    // Does nothing when the audio was never set up or is already closed, so repeated calls
    // succeed.
    Close();
    return S_OK;
  }

  // Slots the library never calls.
  HRESULT STDMETHODCALLTYPE Init(IDirectMusic**, IDirectSound*, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PlaySegment(IDirectMusicSegment* segment, DWORD flags, LONGLONG start,
                                        IDirectMusicSegmentState** state) override {
    // The older call takes the same path, so its limits are the same: a primary segment, started
    // immediately.
    return PlaySegmentEx(segment, nullptr, nullptr, flags, start, state, nullptr, nullptr);
  }
  HRESULT STDMETHODCALLTYPE GetSegmentState(IDirectMusicSegmentState**, MUSIC_TIME) override { return E_NOTIMPL; }
  // Accepted but not kept, like the bumper length: segments start at once, so there is no lead
  // time to adjust.
  HRESULT STDMETHODCALLTYPE SetPrepareTime(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetPrepareTime(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBumperLength(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetBumperLength(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SendPMsg(void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MusicToReferenceTime(MUSIC_TIME, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReferenceToMusicTime(REFERENCE_TIME, MUSIC_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AllocPMsg(ULONG, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FreePMsg(void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetGraph(IDirectMusicGraph**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetGraph(IDirectMusicGraph*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetNotificationHandle(HANDLE, REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetNotificationPMsg(void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddNotificationType(REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveNotificationType(REFGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddPort(IDirectMusicPort*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemovePort(IDirectMusicPort*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AssignPChannelBlock(DWORD, IDirectMusicPort*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AssignPChannel(DWORD, IDirectMusicPort*, DWORD, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE PChannelInfo(DWORD, IDirectMusicPort**, DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DownloadInstrument(void*, DWORD, void**, void*, DWORD, IDirectMusicPort**, DWORD*,
                                               DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invalidate(MUSIC_TIME, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParam(REFGUID, DWORD, DWORD, MUSIC_TIME, MUSIC_TIME*, void*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetParam(REFGUID, DWORD, DWORD, MUSIC_TIME, void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetLatencyTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetQueueTime(REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AdjustTime(REFERENCE_TIME) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetResolvedTime(REFERENCE_TIME, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MIDIToMusic(BYTE, void*, BYTE, BYTE, WORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MusicToMIDI(WORD, void*, BYTE, BYTE, BYTE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE TimeToRhythm(MUSIC_TIME, void*, WORD*, BYTE*, BYTE*, short*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RhythmToTime(WORD, BYTE, BYTE, short, void*, MUSIC_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ClonePMsg(void*, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateAudioPath(IUnknown*, BOOL, IDirectMusicAudioPath**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CreateStandardAudioPath(DWORD, DWORD, BOOL, IDirectMusicAudioPath**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetDefaultAudioPath(IDirectMusicAudioPath*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDefaultAudioPath(IDirectMusicAudioPath**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParamEx(REFGUID, DWORD, DWORD, DWORD, MUSIC_TIME, MUSIC_TIME*, void*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetObjectInPath(DWORD, DWORD, DWORD, REFGUID, DWORD, REFGUID, void**) override {
    return E_NOTIMPL;
  }

 private:
  void ApplyVolume() {
    if (stream_ == nullptr) return;
    // The volume is in hundredths of a decibel, and 20 dB is a factor of ten in amplitude, hence
    // the 2000: 0 gives 1.0, -2000 gives 0.1. At -10000 and below the formula would leave a faint
    // 0.00001, so that case is set to true silence.
    const float gain = volume_ <= -10000 ? 0.0f : static_cast<float>(std::pow(10.0, volume_ / 2000.0));
    audio::Audio_Lock();
    stream_->Gain = gain;
    audio::Audio_Unlock();
  }

  void Close() {
    if (stream_ == nullptr) return;
    // The order matters: the stream leaves the core first, so that it is no longer read while its
    // segment is released and its memory freed. The device is given back last, when nothing here
    // uses it.
    audio::Audio_RemoveStream(stream_);
    if (stream_->Current != nullptr) stream_->Current->Release();
    delete stream_;
    stream_ = nullptr;
    audio::Audio_ReleaseDevice();
  }

  DmusicPerformanceStream* stream_ = nullptr;
  // Kept here and not in the stream, so it can be set before InitAudio and survives CloseDown. 0
  // is full, unattenuated volume.
  LONG volume_ = 0;
};

template <class Object>
HRESULT Dmusic_Make(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  Object* made = new (std::nothrow) Object();
  if (made == nullptr) return E_OUTOFMEMORY;
  // On success the query adds the caller's reference and the release below removes the creation
  // one; on failure that release deletes the object, and `object` stays null.
  const HRESULT hr = made->QueryInterface(iid, object);
  made->Release();
  return hr;
}

}  // namespace

// Besides serving the class registry, this makes the object that InitAudio hands to a program
// asking for one.
HRESULT Dmusic_CreateDirectMusic(REFIID iid, void** object) { return Dmusic_Make<DmusicObject>(iid, object); }
HRESULT Dmusic_CreateLoader(REFIID iid, void** object) { return Dmusic_Make<DmusicLoader>(iid, object); }
HRESULT Dmusic_CreatePerformance(REFIID iid, void** object) { return Dmusic_Make<DmusicPerformance>(iid, object); }

}  // namespace dmusic
