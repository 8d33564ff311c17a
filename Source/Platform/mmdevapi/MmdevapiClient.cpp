// Korvan platform layer: WASAPI's audio client, render client and clock. A
// client is a stream of the audio core: a ring of frames in the client's
// format that the render client fills and the device drains (an underrun
// plays silence). Shared mode takes the device's mix format; exclusive mode
// any PCM or float format (the core converts the rate), timer- or
// event-driven.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "audio/Audio.h"
#include "audio/AudioTestHooks.h"
#include "kernel32/Kernel32.h"
#include "mmdevapi/Mmdevapi.h"
#include "ole32/Ole32.h"

namespace mmdevapi {

namespace {

// Turns WASAPI calls into frames queued on a stream that the audio core drains.
// Mmdevapi_CreateAudioClient acquires the device and makes the client, and Initialize checks the
// format, sizes the ring and adds the stream to the core. Frames then go from a staging buffer
// into the ring and leave it through ClientStream::Read. The render client and the clock keep a
// reference to the audio client and forward to it. Once the stream is added, the client touches
// the ring positions under Audio_Lock. Start needs a successful Initialize first, and an event
// handle if the stream is event-driven.
constexpr REFERENCE_TIME kDefaultPeriod = 100000;  // 10 ms
constexpr REFERENCE_TIME kMinimumPeriod = 30000;   // 3 ms

// The SubFormat lies in the 22 bytes that follow the plain WAVEFORMATEX, so cbSize is checked
// before the cast; a shorter extensible format counts as not float.
bool Mmdevapi_IsFloat(const WAVEFORMATEX* format) {
  if (format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) return true;
  if (format->wFormatTag != WAVE_FORMAT_EXTENSIBLE || format->cbSize < 22) return false;
  return IsEqualGUID(reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
}

// The core's layout of a format the client can play, or false.
bool Mmdevapi_ReadFormat(const WAVEFORMATEX* format, audio::AudioFormat* out) {
  if (format == nullptr) return false;
  bool isFloat = Mmdevapi_IsFloat(format);
  // A plain format has no separate count of valid bits, so the container size stands for both; an
  // extensible one replaces it below.
  uint16_t valid = format->wBitsPerSample;
  if (format->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    if (format->cbSize < 22) return false;
    const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format);
    if (!isFloat && !IsEqualGUID(ext->SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) return false;
    valid = ext->Samples.wValidBitsPerSample;
  } else if (format->wFormatTag != WAVE_FORMAT_PCM && format->wFormatTag != WAVE_FORMAT_IEEE_FLOAT) {
    return false;
  }
  uint16_t bits = format->wBitsPerSample;
  // Float is taken at 32 bits only, while PCM may use 8, 16, 24 or 32.
  if (isFloat ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32)) return false;
  // Valid bits may be fewer than the container's, as with 24 valid bits in a 32-bit sample, but
  // not zero and not more.
  if (valid == 0 || valid > bits) return false;
  if (format->nChannels < 1 || format->nChannels > 8) return false;
  if (format->nSamplesPerSec < 8000 || format->nSamplesPerSec > 384000) return false;
  // The ring is addressed in whole blocks, so padding between samples is refused: 16-bit stereo
  // must give 16 / 8 * 2 = 4 bytes. Note that out is written only after the last check has passed.
  if (format->nBlockAlign != bits / 8 * format->nChannels) return false;
  out->Rate = format->nSamplesPerSec;
  out->Channels = format->nChannels;
  out->Bits = bits;
  out->ValidBits = valid;
  out->Float = isFloat ? 1 : 0;
  out->BlockAlign = format->nBlockAlign;
  return true;
}

// ValidBits and BlockAlign are not compared, so formats that differ only in valid bits count as
// the same.
bool Mmdevapi_SameFormat(const audio::AudioFormat& a, const audio::AudioFormat& b) {
  return a.Rate == b.Rate && a.Channels == b.Channels && a.Bits == b.Bits && a.Float == b.Float;
}

// The client's ring of frames, drained by the core.
class ClientStream final : public audio::AudioStream {
 public:
  uint32_t Available() override { return Queued; }
  // Copies up to the requested frames and returns how many were real. On an underrun the result is
  // smaller than the request, and the rest of out is left untouched.
  uint32_t Read(uint8_t* out, uint32_t frames) override {
    uint32_t n = std::min(frames, Queued);
    for (uint32_t done = 0; done < n;) {
      // A copy stops at the end of the ring and goes on from its start. With Capacity 960, ReadPos
      // 900 and 100 frames to read, the first pass copies 60 and the second 40.
      uint32_t part = std::min(n - done, Capacity - ReadPos);
      std::memcpy(out + static_cast<size_t>(done) * Format.BlockAlign, Ring.data() + static_cast<size_t>(ReadPos) * Format.BlockAlign,
                  static_cast<size_t>(part) * Format.BlockAlign);
      ReadPos = (ReadPos + part) % Capacity;
      done += part;
    }
    Queued -= n;
    Played += frames;  // the device clock moves on through an underrun too
    // Due when a full reported buffer fits again. With BufferFrames 480 and Capacity 960, that is
    // once 480 frames or fewer remain queued.
    SignalDue = EventDriven && Capacity - Queued >= BufferFrames;
    return n;
  }
  // Raises the event that Read marked as due, so the client wakes after the frames have left the
  // ring and finds the space free.
  void AfterRender() override {
    if (SignalDue && Event != nullptr) kernel32::SetEvent(Event);
  }

  std::vector<uint8_t> Ring;
  uint32_t Capacity = 0;      // frames the ring holds
  uint32_t BufferFrames = 0;  // what GetBufferSize reports
  uint32_t ReadPos = 0;
  // Frames waiting in the ring. The write position is not stored but follows from ReadPos plus
  // Queued, so these two must change together.
  uint32_t Queued = 0;
  // Frames the device has asked for since the start or the last Reset, at the stream's own rate;
  // this is the position the clock reports.
  uint64_t Played = 0;
  int EventDriven = 0;
  int SignalDue = 0;
  HANDLE Event = nullptr;
};

class AudioClient;

// Front for the audio client's TakeBuffer and GiveBuffer. It keeps no buffer state itself, so
// several render clients of one audio client share the same pending buffer.
class RenderClient final : public IAudioRenderClient {
 public:
  explicit RenderClient(AudioClient* owner);
  ~RenderClient();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is copied to a local because the object may be gone by the return. The atomic
    // decrement lets exactly one caller see zero.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 frames, BYTE** data) override;
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 frames, DWORD flags) override;

 private:
  std::atomic<ULONG> refs_{1};
  AudioClient* owner_;
};

// Reports the stream's position through the owner's ReadClock, and keeps the owner alive even
// after the application has released its audio client.
class Clock final : public IAudioClock {
 public:
  explicit Clock(AudioClient* owner);
  ~Clock();
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE GetFrequency(UINT64* frequency) override;
  HRESULT STDMETHODCALLTYPE GetPosition(UINT64* position, UINT64* counterPosition) override;
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override {
    if (characteristics == nullptr) return E_POINTER;
    *characteristics = 0;
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  AudioClient* owner_;
};

// Owns the stream, its ring and the staging buffer. It starts uninitialised, and one successful
// Initialize fixes format and sizes for the rest of its life.
class AudioClient final : public IAudioClient {
 public:
  AudioClient() = default;
  ~AudioClient() {
    // The core holds a pointer to stream_, so the stream must leave the core before the members
    // are destroyed. The device release pairs with the acquire in Mmdevapi_CreateAudioClient.
    if (added_) audio::Audio_RemoveStream(&stream_);
    audio::Audio_ReleaseDevice();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IAudioClient)) {
      *object = static_cast<IAudioClient*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE mode, DWORD streamFlags, REFERENCE_TIME bufferDuration,
                                       REFERENCE_TIME periodicity, const WAVEFORMATEX* format, const GUID*) override {
    if (format == nullptr) return E_POINTER;
    if (initialised_) return AUDCLNT_E_ALREADY_INITIALIZED;
    // A refusal of another kind, such as E_INVALIDARG for an unknown share mode, is also reported
    // as an unsupported format. Past this check Mmdevapi_ReadFormat cannot fail, so its result is
    // not tested again.
    HRESULT supported = IsFormatSupported(mode, format, nullptr);
    if (supported != S_OK) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    audio::AudioFormat f{};
    Mmdevapi_ReadFormat(format, &f);
    const bool eventDriven = (streamFlags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0;
    // An exclusive event-driven stream has one buffer per period, so both durations must be equal.
    if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE && eventDriven && periodicity != bufferDuration) return E_INVALIDARG;
    REFERENCE_TIME duration = std::max<REFERENCE_TIME>(bufferDuration, kMinimumPeriod);
    // Durations are in units of 100 ns, and the division rounds up so the buffer is not shorter
    // than requested. 30000 units at 44100 Hz are 132.3 frames and become 133; at 48000 Hz they
    // are exactly 144.
    uint32_t frames = static_cast<uint32_t>((duration * static_cast<int64_t>(f.Rate) + 9999999) / 10000000);
    if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE) {
      audio::MmdevapiFaults* faults = audio::Mmdevapi_Faults();
      if (faults->NotAlignedOnce) {
        // Cleared before returning, so the refusal happens once and the next Initialize on this
        // client can succeed, because initialised_ is still 0.
        faults->NotAlignedOnce = 0;
        uint32_t align = faults->AlignFrames > 0 ? static_cast<uint32_t>(faults->AlignFrames) : 64;
        // With an alignment of 64, 133 frames become 192. GetBufferSize hands this out so the
        // caller can work out a new duration.
        alignedFrames_ = (frames + align - 1) / align * align;  // the next aligned size
        return AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED;
      }
    } else if (!audio::Audio_IsManual()) {
      // SDL takes its period in one piece: the ring keeps three of them.
      uint64_t device = audio::Audio_DeviceChunkFrames() * static_cast<uint64_t>(f.Rate) / audio::Audio_DeviceFormat().Rate;
      // A short request would run dry between two device reads. With a device chunk of 1024 frames
      // at the same rate, a request of 144 frames is raised to 3072.
      frames = std::max<uint32_t>(frames, static_cast<uint32_t>(device * 3));
    }
    stream_.Format = f;
    stream_.BufferFrames = frames;
    stream_.EventDriven = eventDriven ? 1 : 0;
    // An event-driven ring holds two buffers, so the client can fill one while the device still
    // drains the other. GetBufferSize keeps reporting a single one.
    stream_.Capacity = eventDriven ? frames * 2 : frames;
    stream_.Ring.assign(static_cast<size_t>(stream_.Capacity) * f.BlockAlign, 0);
    staging_.assign(static_cast<size_t>(stream_.Capacity) * f.BlockAlign, 0);
    exclusive_ = mode == AUDCLNT_SHAREMODE_EXCLUSIVE;
    initialised_ = 1;
    // Added last, since the core may use the stream from here on and needs its format, sizes and
    // ring in place.
    audio::Audio_AddStream(&stream_);
    added_ = 1;
    return S_OK;
  }
  // Before initialisation there is an answer only if Initialize has refused an unaligned size; a
  // zero alignedFrames_ means it has not.
  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* frames) override {
    if (frames == nullptr) return E_POINTER;
    if (!initialised_) {
      if (alignedFrames_ == 0) return AUDCLNT_E_NOT_INITIALIZED;
      *frames = alignedFrames_;  // the aligned size after BUFFER_SIZE_NOT_ALIGNED
      return S_OK;
    }
    *frames = stream_.BufferFrames;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* latency) override {
    if (latency == nullptr) return E_POINTER;
    if (!initialised_) return AUDCLNT_E_NOT_INITIALIZED;
    *latency = static_cast<REFERENCE_TIME>(stream_.BufferFrames) * 10000000 / stream_.Format.Rate;
    return S_OK;
  }
  // Counts frames already in the ring. Frames taken with GetBuffer but not yet released are not
  // included.
  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* frames) override {
    if (frames == nullptr) return E_POINTER;
    if (!initialised_) return AUDCLNT_E_NOT_INITIALIZED;
    audio::Audio_Lock();
    *frames = stream_.Queued;
    audio::Audio_Unlock();
    return S_OK;
  }
  // Exclusive mode accepts whatever Mmdevapi_ReadFormat can describe, while shared mode must also
  // match the device's format. No closest match is offered, so that pointer is set to null.
  HRESULT STDMETHODCALLTYPE IsFormatSupported(AUDCLNT_SHAREMODE mode, const WAVEFORMATEX* format,
                                              WAVEFORMATEX** closest) override {
    if (closest != nullptr) *closest = nullptr;
    if (format == nullptr) return E_POINTER;
    audio::AudioFormat f{};
    if (!Mmdevapi_ReadFormat(format, &f)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    if (mode == AUDCLNT_SHAREMODE_EXCLUSIVE) {
      return audio::Mmdevapi_Faults()->RefuseExclusive ? AUDCLNT_E_UNSUPPORTED_FORMAT : S_OK;
    }
    if (mode != AUDCLNT_SHAREMODE_SHARED) return E_INVALIDARG;
    return Mmdevapi_SameFormat(f, audio::Audio_DeviceFormat()) ? S_OK : AUDCLNT_E_UNSUPPORTED_FORMAT;
  }
  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** format) override {
    if (format == nullptr) return E_POINTER;
    audio::AudioFormat d = audio::Audio_DeviceFormat();
    // The block passes to the caller, who frees it with CoTaskMemFree, so it has to come from the
    // COM allocator.
    auto* ext = static_cast<WAVEFORMATEXTENSIBLE*>(ole32::CoTaskMemAlloc(sizeof(WAVEFORMATEXTENSIBLE)));
    if (ext == nullptr) return E_OUTOFMEMORY;
    std::memset(ext, 0, sizeof *ext);
    ext->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    ext->Format.nChannels = d.Channels;
    ext->Format.nSamplesPerSec = d.Rate;
    ext->Format.nBlockAlign = d.BlockAlign;
    ext->Format.nAvgBytesPerSec = d.Rate * d.BlockAlign;
    ext->Format.wBitsPerSample = d.Bits;
    // The size of the extensible part. Mmdevapi_ReadFormat refuses less, so this is needed for a
    // client to pass the mix format back to Initialize.
    ext->Format.cbSize = 22;
    ext->Samples.wValidBitsPerSample = d.ValidBits;
    ext->dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    ext->SubFormat = d.Float ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    *format = &ext->Format;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* defaultPeriod, REFERENCE_TIME* minimumPeriod) override {
    if (defaultPeriod == nullptr && minimumPeriod == nullptr) return E_POINTER;
    if (defaultPeriod != nullptr) *defaultPeriod = kDefaultPeriod;
    if (minimumPeriod != nullptr) *minimumPeriod = kMinimumPeriod;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Start() override {
    if (!initialised_) return AUDCLNT_E_NOT_INITIALIZED;
    if (stream_.EventDriven && stream_.Event == nullptr) return AUDCLNT_E_EVENTHANDLE_NOT_SET;
    audio::Audio_Lock();
    bool wasRunning = stream_.Running != 0;
    stream_.Running = 1;
    // An empty event-driven ring has room at once, so the event is set here for clients that wait
    // before writing their first buffer. The decision is made under the lock, the signal after it.
    bool signal = stream_.EventDriven && stream_.Capacity - stream_.Queued >= stream_.BufferFrames;
    audio::Audio_Unlock();
    if (wasRunning) return AUDCLNT_E_NOT_STOPPED;
    if (signal) kernel32::SetEvent(stream_.Event);
    audio::Audio_NotifyData();
    return S_OK;
  }
  // Queued frames and the clock position are kept, so a later Start resumes where the stream
  // stopped. Stopping an idle stream gives S_FALSE.
  HRESULT STDMETHODCALLTYPE Stop() override {
    if (!initialised_) return AUDCLNT_E_NOT_INITIALIZED;
    audio::Audio_Lock();
    int was = stream_.Running;
    stream_.Running = 0;
    audio::Audio_Unlock();
    return was ? S_OK : S_FALSE;
  }
  // Drops queued frames and sets the clock back to zero, on a stopped stream only; a running one
  // is left unchanged.
  HRESULT STDMETHODCALLTYPE Reset() override {
    if (!initialised_) return AUDCLNT_E_NOT_INITIALIZED;
    audio::Audio_Lock();
    HRESULT result = S_OK;
    if (stream_.Running) {
      result = AUDCLNT_E_NOT_STOPPED;
    } else {
      stream_.Queued = 0;
      stream_.ReadPos = 0;
      stream_.Played = 0;
    }
    audio::Audio_Unlock();
    return result;
  }
  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE event) override {
    if (event == nullptr) return E_INVALIDARG;
    if (!initialised_) return AUDCLNT_E_NOT_INITIALIZED;
    if (!stream_.EventDriven) return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
    // The handle is stored as given and not duplicated, so the caller must keep it open while the
    // stream can signal it.
    stream_.Event = event;
    return S_OK;
  }
  // Makes a new object per call. Its count starts at 1, and that reference belongs to the caller.
  HRESULT STDMETHODCALLTYPE GetService(REFIID iid, void** service) override {
    if (service == nullptr) return E_POINTER;
    *service = nullptr;
    if (!initialised_) return AUDCLNT_E_NOT_INITIALIZED;
    if (IsEqualIID(iid, IID_IAudioRenderClient)) {
      *service = static_cast<IAudioRenderClient*>(new RenderClient(this));
      return S_OK;
    }
    if (IsEqualIID(iid, IID_IAudioClock)) {
      *service = static_cast<IAudioClock*>(new Clock(this));
      return S_OK;
    }
    return E_NOINTERFACE;
  }

  // Lends out the staging buffer, which is one contiguous block even where the free part of the
  // ring wraps. The free space found here can only grow until GiveBuffer, since the device just
  // removes frames. A request for zero frames succeeds with a null pointer and leaves nothing
  // pending.
  HRESULT TakeBuffer(UINT32 frames, BYTE** data) {
    if (data == nullptr) return E_POINTER;
    *data = nullptr;
    if (pending_ != 0) return AUDCLNT_E_OUT_OF_ORDER;
    audio::Audio_Lock();
    uint32_t free = stream_.Capacity - stream_.Queued;
    audio::Audio_Unlock();
    if (frames > free) return AUDCLNT_E_BUFFER_TOO_LARGE;
    if (frames == 0) return S_OK;
    pending_ = frames;
    *data = staging_.data();
    return S_OK;
  }
  HRESULT GiveBuffer(UINT32 frames, DWORD flags) {
    // Fewer frames than taken are allowed, and zero gives the buffer back unused. Too many are
    // refused with pending_ unchanged, so the caller can release again with a valid count.
    if (frames > pending_) return AUDCLNT_E_INVALID_SIZE;
    if (frames == 0 && pending_ == 0) return S_OK;
    pending_ = 0;
    const uint32_t align = stream_.Format.BlockAlign;
    if (flags & AUDCLNT_BUFFERFLAGS_SILENT) {
      // 8-bit PCM is unsigned with its midpoint at 128; the other formats are silent at zero.
      std::memset(staging_.data(), stream_.Format.Bits == 8 ? 128 : 0, static_cast<size_t>(frames) * align);
    }
    audio::Audio_Lock();
    // The first free frame: ReadPos 900 with 100 queued in a ring of 960 gives 1000 % 960 = 40.
    uint32_t write = (stream_.ReadPos + stream_.Queued) % stream_.Capacity;
    for (uint32_t done = 0; done < frames;) {
      uint32_t part = std::min(frames - done, stream_.Capacity - write);
      std::memcpy(stream_.Ring.data() + static_cast<size_t>(write) * align, staging_.data() + static_cast<size_t>(done) * align,
                  static_cast<size_t>(part) * align);
      write = (write + part) % stream_.Capacity;
      done += part;
    }
    stream_.Queued += frames;
    audio::Audio_Unlock();
    audio::Audio_NotifyData();
    return S_OK;
  }
  // Position divided by frequency is the time in seconds, so 24000 at 48000 Hz is half a second.
  // Either pointer may be null when its value is not wanted.
  HRESULT ReadClock(UINT64* frequency, UINT64* position) {
    if (frequency != nullptr) *frequency = stream_.Format.Rate;
    if (position != nullptr) {
      audio::Audio_Lock();
      *position = stream_.Played;
      audio::Audio_Unlock();
    }
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  ClientStream stream_;
  // As large as the whole ring, so a request that TakeBuffer accepts always fits.
  std::vector<uint8_t> staging_;
  // Frames lent out by TakeBuffer and not yet given back; nonzero blocks a second GetBuffer.
  uint32_t pending_ = 0;
  uint32_t alignedFrames_ = 0;
  int initialised_ = 0;
  int exclusive_ = 0;
  int added_ = 0;
};

// The reference taken here keeps owner_ valid for as long as this object lives; the destructor
// returns it.
RenderClient::RenderClient(AudioClient* owner) : owner_(owner) { owner_->AddRef(); }
RenderClient::~RenderClient() { owner_->Release(); }
HRESULT RenderClient::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IAudioRenderClient)) {
    *object = static_cast<IAudioRenderClient*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}
HRESULT RenderClient::GetBuffer(UINT32 frames, BYTE** data) { return owner_->TakeBuffer(frames, data); }
HRESULT RenderClient::ReleaseBuffer(UINT32 frames, DWORD flags) { return owner_->GiveBuffer(frames, flags); }

Clock::Clock(AudioClient* owner) : owner_(owner) { owner_->AddRef(); }
Clock::~Clock() { owner_->Release(); }
HRESULT Clock::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IAudioClock)) {
    *object = static_cast<IAudioClock*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}
HRESULT Clock::GetFrequency(UINT64* frequency) {
  if (frequency == nullptr) return E_POINTER;
  return owner_->ReadClock(frequency, nullptr);
}
HRESULT Clock::GetPosition(UINT64* position, UINT64* counterPosition) {
  if (position == nullptr) return E_POINTER;
  if (counterPosition != nullptr) *counterPosition = 0;
  return owner_->ReadClock(nullptr, position);
}

}  // namespace

// The device is acquired before the client exists because the client's destructor releases it.
// Activate has already checked that object is not null.
HRESULT Mmdevapi_CreateAudioClient(void** object) {
  if (audio::Audio_AcquireDevice() != 0) return AUDCLNT_E_DEVICE_INVALIDATED;
  *object = static_cast<IAudioClient*>(new AudioClient);
  return S_OK;
}

}  // namespace mmdevapi
