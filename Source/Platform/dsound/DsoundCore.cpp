// Korvan platform layer: the DirectSound device and its buffers (see
// Dsound.h). The device is one stream of the audio core in the device's own
// format (float stereo at the device rate), so the core adds it unchanged;
// the mixing, rate conversion and the volume and pan laws are done here.
// Buffer memory is written by the application between Lock and Unlock
// without a lock, as on Windows; the play state is guarded by the device's
// mutex, which a render takes inside the core lock.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "audio/Audio.h"
#include "dsound/Dsound.h"
#include "dsound/DsoundTestHooks.h"

namespace dsound {

// Creates DirectSound device objects and mixes their buffers for the audio core. A new device does
// nothing until Initialize acquires the core's device and registers the object as a stream;
// CreateSoundBuffer fails before that. The application then fills a buffer between Lock and Unlock
// and starts it with Play, which only sets flags. The mixing happens when the core calls Read,
// which lets each playing buffer add itself through MixInto and move its own Position, the value
// GetCurrentPosition reports back. Buffers hold a reference on their device while the device keeps
// plain pointers to them, so a device outlives its buffers.
const char16_t kDeviceDescription[] = u"Primary Sound Driver";
const char16_t kDeviceModule[] = u"";

namespace {

// Hardware-style memory the device reports; buffers take their bytes from it.
constexpr DWORD kReportedMemory = 64u * 1024u * 1024u;

// Counters that make the next calls fail on purpose: FailCreate for secondary buffers and FailLock
// for Lock. Each forced failure takes one off its counter, so a value of 2 fails two calls and
// then normal work resumes.
DsoundFaults g_faults{};
// Devices and buffers alive together; the constructors add one and the destructors take one off,
// so a leaked reference shows as a count that does not return to its earlier value.
std::atomic<int> g_liveObjects{0};

// A level in hundredths of a decibel as a linear factor; -10000 is silence.
float Dsound_LevelGain(LONG level) {
  // The floor is handled apart because the power law would give 0.00001 there, not true silence.
  if (level <= DSBVOLUME_MIN) return 0.0f;
  // Amplitude changes tenfold per 20 dB, which is 2000 hundredths: -2000 gives 0.1 and -600 gives
  // about 0.5.
  return static_cast<float>(std::pow(10.0, level / 2000.0));
}

// Admits just the layouts the mixer has code for: mono or stereo, 8 or 16 bits. The frame size
// must agree with them, for example 2 channels * 16 / 8 = 4 bytes, because byte offsets are later
// divided by nBlockAlign.
bool Dsound_ValidPcm(const WAVEFORMATEX* f) {
  if (f == nullptr || f->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f->nChannels < 1 || f->nChannels > 2) return false;
  if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16) return false;
  if (f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return false;
  return f->nSamplesPerSec >= DSBFREQUENCY_MIN && f->nSamplesPerSec <= DSBFREQUENCY_MAX;
}

// Buffer needs only a pointer here; its methods that use the device's members are defined after
// Device is complete.
class Device;

// A primary buffer has no sample memory and adds nothing to the mix; it only stores settings. A
// secondary buffer owns its samples in Data, whose size and format stay fixed after construction,
// which is why Bytes, Frames and Format are read without the mutex for it.
class Buffer final : public IDirectSoundBuffer {
 public:
  Buffer(Device* device, const DSBUFFERDESC& desc, bool primary);
  ~Buffer();
  bool Allocate();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectSoundBuffer)) {
      AddRef();
      *object = static_cast<IDirectSoundBuffer*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetCaps(DSBCAPS* caps) override {
    if (caps == nullptr || caps->dwSize != sizeof(DSBCAPS)) return DSERR_INVALIDPARAM;
    caps->dwFlags = Flags;
    caps->dwBufferBytes = Primary ? 0 : Bytes;
    caps->dwUnlockTransferRate = 0;
    caps->dwPlayCpuOverhead = 0;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) override;
  HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format, DWORD sizeAllocated, DWORD* sizeWritten) override {
    if (format == nullptr) {
      if (sizeWritten == nullptr) return DSERR_INVALIDPARAM;
      *sizeWritten = sizeof(WAVEFORMATEX);
      return DS_OK;
    }
    // A caller may pass a structure without the trailing cbSize word; the copy below is then cut
    // to the size given, so nothing is written past the caller's memory.
    if (sizeAllocated < sizeof(WAVEFORMATEX) - sizeof(WORD)) return DSERR_INVALIDPARAM;
    DWORD n = std::min<DWORD>(sizeAllocated, sizeof(WAVEFORMATEX));
    WAVEFORMATEX copy = Format;
    copy.cbSize = 0;
    std::memcpy(format, &copy, n);
    if (sizeWritten != nullptr) *sizeWritten = n;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE GetVolume(LONG* volume) override;
  HRESULT STDMETHODCALLTYPE GetPan(LONG* pan) override;
  HRESULT STDMETHODCALLTYPE GetFrequency(DWORD* frequency) override;
  HRESULT STDMETHODCALLTYPE GetStatus(DWORD* status) override;
  HRESULT STDMETHODCALLTYPE Initialize(IDirectSound*, const DSBUFFERDESC*) override { return DSERR_ALREADYINITIALIZED; }
  HRESULT STDMETHODCALLTYPE Lock(DWORD offset, DWORD bytes, void** pointer1, DWORD* bytes1, void** pointer2,
                                 DWORD* bytes2, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE Play(DWORD reserved, DWORD priority, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(DWORD position) override;
  HRESULT STDMETHODCALLTYPE SetFormat(const WAVEFORMATEX* format) override;
  HRESULT STDMETHODCALLTYPE SetVolume(LONG volume) override;
  HRESULT STDMETHODCALLTYPE SetPan(LONG pan) override;
  HRESULT STDMETHODCALLTYPE SetFrequency(DWORD frequency) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Unlock(void* pointer1, DWORD bytes1, void* pointer2, DWORD bytes2) override;
  HRESULT STDMETHODCALLTYPE Restore() override { return DS_OK; }

  // Adds n device frames of this buffer into mix (float stereo). Device
  // mutex held.
  void MixInto(float* mix, uint32_t n, uint32_t deviceRate);

  Device* Owner;
  DWORD Flags;
  bool Primary;
  WAVEFORMATEX Format{};
  DWORD Bytes = 0;
  uint32_t Frames = 0;
  std::vector<uint8_t> Data;
  // Play state (device mutex).
  int Playing = 0;
  int Looping = 0;
  // Kept as a fraction so that resampling continues smoothly from one render to the next. It stays
  // at or above 0 and below Frames, which the mixing loop relies on when it reads a frame.
  double Position = 0.0;  // frames
  DWORD Frequency = 0;
  LONG Volume = 0;
  LONG Pan = 0;
  // Lock calls not yet matched by an Unlock. The count does not remember which regions were handed
  // out.
  int LockedRegions = 0;

 private:
  std::atomic<ULONG> refs_{1};
};

// Serves the application as IDirectSound and the core as an audio::AudioStream; the stream side is
// not reachable through QueryInterface. The pointers in buffers_ and primary_ carry no reference,
// so a buffer must take itself off through Forget before its memory goes.
class Device final : public IDirectSound, public audio::AudioStream {
 public:
  Device() { ++g_liveObjects; }
  ~Device() {
    // The stream has to leave the core before the mutex and the buffer list that Read uses are
    // destroyed.
    Shutdown();
    --g_liveObjects;
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirectSound)) {
      AddRef();
      *object = static_cast<IDirectSound*>(this);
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

  HRESULT STDMETHODCALLTYPE CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer,
                                              IUnknown* outer) override {
    if (buffer == nullptr) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (!initialised_) return DSERR_UNINITIALIZED;
    if (desc == nullptr || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
    if ((desc->dwFlags & DSBCAPS_LOCHARDWARE) != 0) return DSERR_INVALIDCALL;  // no hardware mixing
    if ((desc->dwFlags & (DSBCAPS_LOCSOFTWARE | DSBCAPS_LOCHARDWARE)) == (DSBCAPS_LOCSOFTWARE | DSBCAPS_LOCHARDWARE)) {
      return DSERR_INVALIDPARAM;
    }
    bool primary = (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) != 0;
    if (primary) {
      // A primary buffer takes neither size nor format from the caller; its format starts from a
      // default and is changed later by SetFormat.
      if (desc->dwBufferBytes != 0 || desc->lpwfxFormat != nullptr) return DSERR_INVALIDPARAM;
      std::lock_guard<std::mutex> guard(Mutex);
      if (primary_ != nullptr) {  // the one primary buffer, handed out again
        primary_->AddRef();
        *buffer = primary_;
        return DS_OK;
      }
    } else {
      if (desc->lpwfxFormat == nullptr) return DSERR_INVALIDPARAM;
      if (!Dsound_ValidPcm(desc->lpwfxFormat)) return DSERR_BADFORMAT;
      if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX) return DSERR_INVALIDPARAM;
      if (g_faults.FailCreate > 0) {
        --g_faults.FailCreate;
        return DSERR_CONTROLUNAVAIL;
      }
    }
    Buffer* made = new (std::nothrow) Buffer(this, *desc, primary);
    if (made == nullptr) return DSERR_OUTOFMEMORY;
    if (!made->Allocate()) {
      // The buffer is not in the list yet, so Forget finds nothing to remove and the byte total
      // stays right. This must run without the device mutex, since the destructor takes it through
      // Forget.
      made->Release();
      return DSERR_OUTOFMEMORY;
    }
    // From here a render can see the buffer, so it is listed only once its memory is filled with
    // silence.
    std::lock_guard<std::mutex> guard(Mutex);
    if (primary) {
      primary_ = made;
    } else {
      buffers_.push_back(made);
      bufferBytes_ += made->Bytes;
    }
    *buffer = made;
    return DS_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCaps(DSCAPS* caps) override {
    if (caps == nullptr || caps->dwSize != sizeof(DSCAPS)) return DSERR_INVALIDPARAM;
    if (!initialised_) return DSERR_UNINITIALIZED;
    // Clears everything after dwSize, which stays as the caller set it; fields not assigned below
    // are reported as zero.
    std::memset(reinterpret_cast<uint8_t*>(caps) + sizeof(DWORD), 0, sizeof(DSCAPS) - sizeof(DWORD));
    caps->dwFlags = DSCAPS_PRIMARYMONO | DSCAPS_PRIMARYSTEREO | DSCAPS_PRIMARY8BIT | DSCAPS_PRIMARY16BIT |
                    DSCAPS_CONTINUOUSRATE | DSCAPS_EMULDRIVER | DSCAPS_SECONDARYMONO | DSCAPS_SECONDARYSTEREO |
                    DSCAPS_SECONDARY8BIT | DSCAPS_SECONDARY16BIT;
    caps->dwMinSecondarySampleRate = DSBFREQUENCY_MIN;
    caps->dwMaxSecondarySampleRate = DSBFREQUENCY_MAX;
    caps->dwPrimaryBuffers = 1;
    std::lock_guard<std::mutex> guard(Mutex);
    caps->dwTotalHwMemBytes = kReportedMemory;
    // Capped so the subtraction cannot wrap below zero when the buffers exceed the reported total.
    // With 1 MiB in buffers, 63 MiB is reported free.
    uint64_t used = std::min<uint64_t>(bufferBytes_, kReportedMemory);
    caps->dwFreeHwMemBytes = static_cast<DWORD>(kReportedMemory - used);
    caps->dwMaxContigFreeHwMemBytes = caps->dwFreeHwMemBytes;
    return DS_OK;
  }

  HRESULT STDMETHODCALLTYPE DuplicateSoundBuffer(IDirectSoundBuffer*, IDirectSoundBuffer** duplicate) override {
    if (duplicate != nullptr) *duplicate = nullptr;
    return DSERR_INVALIDCALL;  // buffers are copied by their users
  }
  HRESULT STDMETHODCALLTYPE SetCooperativeLevel(HWND, DWORD level) override {
    if (!initialised_) return DSERR_UNINITIALIZED;
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    // Buffer::SetFormat reads this level, and changing the primary format needs at least
    // DSSCL_PRIORITY.
    level_ = level;
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE Compact() override { return initialised_ ? DS_OK : DSERR_UNINITIALIZED; }
  HRESULT STDMETHODCALLTYPE GetSpeakerConfig(DWORD* config) override {
    if (config == nullptr) return DSERR_INVALIDPARAM;
    *config = 4;  // stereo
    return DS_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSpeakerConfig(DWORD) override { return DS_OK; }

  HRESULT STDMETHODCALLTYPE Initialize(LPCGUID device) override {
    if (initialised_) return DSERR_ALREADYINITIALIZED;
    // Only the default device exists (null or an all-zero GUID).
    if (device != nullptr && !IsEqualGUID(*device, GUID{})) return DSERR_NODRIVER;
    // A failure here leaves initialised_ false, so Initialize may be tried again and Shutdown will
    // not release a device that was never acquired.
    if (audio::Audio_AcquireDevice() != 0) return DSERR_NODRIVER;
    audio::AudioFormat d = audio::Audio_DeviceFormat();
    // Set before the stream is added, because Read divides by this rate as soon as the core starts
    // to render.
    DeviceRate = d.Rate;
    Format = d;
    // Two channels of 32-bit float give the 8-byte frame, which matches the interleaved left and
    // right floats that Read writes.
    Format.Bits = 32;
    Format.ValidBits = 32;
    Format.Float = 1;
    Format.Channels = 2;
    Format.BlockAlign = 8;
    Format.Rate = d.Rate;
    audio::Audio_AddStream(this);
    audio::Audio_Lock();
    Running = 1;
    audio::Audio_Unlock();
    audio::Audio_NotifyData();
    initialised_ = true;
    return DS_OK;
  }

  // audio::AudioStream: the device always has frames; a render mixes them.
  uint32_t Available() override { return 1u << 24; }
  // Runs when the core renders. It returns the full count even when no buffer plays, so the stream
  // goes on as silence and does not end.
  uint32_t Read(uint8_t* out, uint32_t frames) override {
    float* mix = reinterpret_cast<float*>(out);
    // MixInto adds to what is there, so the block has to start at zero.
    std::memset(mix, 0, sizeof(float) * 2 * frames);
    std::lock_guard<std::mutex> guard(Mutex);
    for (Buffer* b : buffers_) {
      if (b->Playing) b->MixInto(mix, frames, DeviceRate);
    }
    return frames;
  }

  // Called from the buffer's destructor. A secondary buffer whose creation failed was never
  // listed, so not finding it is normal and leaves bufferBytes_ alone.
  void Forget(Buffer* buffer) {
    std::lock_guard<std::mutex> guard(Mutex);
    if (buffer == primary_) {
      primary_ = nullptr;
      return;
    }
    auto it = std::find(buffers_.begin(), buffers_.end(), buffer);
    if (it != buffers_.end()) {
      buffers_.erase(it);
      bufferBytes_ -= buffer->Bytes;
    }
  }

  DWORD Level() const { return level_; }

  // Since a render takes this mutex while inside the core lock, code holding it must not call
  // Audio_Lock, or the two threads could wait for each other. Initialize and Shutdown use the core
  // lock without holding this one.
  std::mutex Mutex;
  uint32_t DeviceRate = 48000;

 private:
  // Undoes Initialize: the stream is stopped under the core lock, then removed, and only then is
  // the device released. It does nothing if Initialize never succeeded.
  void Shutdown() {
    if (!initialised_) return;
    audio::Audio_Lock();
    Running = 0;
    audio::Audio_Unlock();
    audio::Audio_RemoveStream(this);
    audio::Audio_ReleaseDevice();
    initialised_ = false;
  }

  std::atomic<ULONG> refs_{1};
  bool initialised_ = false;
  DWORD level_ = 0;
  Buffer* primary_ = nullptr;
  std::vector<Buffer*> buffers_;
  uint64_t bufferBytes_ = 0;
};

Buffer::Buffer(Device* device, const DSBUFFERDESC& desc, bool primary)
    : Owner(device), Flags(desc.dwFlags), Primary(primary) {
  ++g_liveObjects;
  Owner->AddRef();  // a buffer keeps its device
  if (primary) {
    Format.wFormatTag = WAVE_FORMAT_PCM;
    Format.nChannels = 2;
    Format.nSamplesPerSec = 22050;
    Format.wBitsPerSample = 8;
    Format.nBlockAlign = 2;
    Format.nAvgBytesPerSec = 44100;
    Flags |= DSBCAPS_LOCSOFTWARE;
  } else {
    Format = *desc.lpwfxFormat;
    Format.cbSize = 0;
    // Drops a trailing part of a frame: 1001 bytes of 16-bit stereo become 1000 bytes, or 250
    // frames. Wrapping at the end therefore lands on a frame boundary.
    Bytes = desc.dwBufferBytes - desc.dwBufferBytes % Format.nBlockAlign;
    Frames = Bytes / Format.nBlockAlign;
    Frequency = Format.nSamplesPerSec;
    if ((Flags & (DSBCAPS_STATIC | DSBCAPS_LOCSOFTWARE)) == 0) Flags |= DSBCAPS_LOCSOFTWARE;
  }
}

Buffer::~Buffer() {
  // Forget must come first: Release may drop the last reference and delete the device, after which
  // Owner may not be touched.
  Owner->Forget(this);
  Owner->Release();
  --g_liveObjects;
}

bool Buffer::Allocate() {
  if (Primary) return true;
  try {
    // Silence is 0 for 16-bit and 128 for 8-bit samples.
    Data.assign(Bytes, Format.wBitsPerSample == 8 ? 128 : 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // A buffer without a whole frame is refused, since the cursor arithmetic takes a remainder by
  // Bytes and the mixer reads frame 0.
  return Frames > 0;
}

ULONG Buffer::Release() {
  ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT Buffer::GetCurrentPosition(DWORD* playCursor, DWORD* writeCursor) {
  if (Primary) {
    if (playCursor != nullptr) *playCursor = 0;
    if (writeCursor != nullptr) *writeCursor = 0;
    return DS_OK;
  }
  std::lock_guard<std::mutex> guard(Owner->Mutex);
  // The fraction is dropped first, so the cursor points at the start of a frame: position 10.75
  // with 4-byte frames gives byte 40.
  DWORD play = static_cast<DWORD>(Position) * Format.nBlockAlign;
  if (playCursor != nullptr) *playCursor = play;
  if (writeCursor != nullptr) {
    // While playing the write cursor leads by about 10 ms of the buffer's
    // own rate (whole frames), the part the mixer may already have taken.
    DWORD lead = Playing ? std::max<DWORD>(1, Format.nSamplesPerSec / 100) * Format.nBlockAlign : 0;
    *writeCursor = (play + lead) % Bytes;
  }
  return DS_OK;
}

HRESULT Buffer::GetVolume(LONG* volume) {
  if (volume == nullptr) return DSERR_INVALIDPARAM;
  if ((Flags & DSBCAPS_CTRLVOLUME) == 0) return DSERR_CONTROLUNAVAIL;
  std::lock_guard<std::mutex> guard(Owner->Mutex);
  *volume = Volume;
  return DS_OK;
}

HRESULT Buffer::GetPan(LONG* pan) {
  if (pan == nullptr) return DSERR_INVALIDPARAM;
  if ((Flags & DSBCAPS_CTRLPAN) == 0) return DSERR_CONTROLUNAVAIL;
  std::lock_guard<std::mutex> guard(Owner->Mutex);
  *pan = Pan;
  return DS_OK;
}

HRESULT Buffer::GetFrequency(DWORD* frequency) {
  if (frequency == nullptr) return DSERR_INVALIDPARAM;
  if (Primary || (Flags & DSBCAPS_CTRLFREQUENCY) == 0) return DSERR_CONTROLUNAVAIL;
  std::lock_guard<std::mutex> guard(Owner->Mutex);
  *frequency = Frequency;
  return DS_OK;
}

HRESULT Buffer::GetStatus(DWORD* status) {
  if (status == nullptr) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(Owner->Mutex);
  *status = (Playing ? DSBSTATUS_PLAYING : 0u) | (Playing && Looping ? DSBSTATUS_LOOPING : 0u);
  return DS_OK;
}

// Hands out pointers straight into Data, in two parts when the region runs past the end. The
// outputs are cleared before the later checks, so those failures leave null pointers and zero
// sizes.
HRESULT Buffer::Lock(DWORD offset, DWORD bytes, void** pointer1, DWORD* bytes1, void** pointer2, DWORD* bytes2,
                     DWORD flags) {
  if (pointer1 == nullptr || bytes1 == nullptr) return DSERR_INVALIDPARAM;
  *pointer1 = nullptr;
  *bytes1 = 0;
  if (pointer2 != nullptr) *pointer2 = nullptr;
  if (bytes2 != nullptr) *bytes2 = 0;
  if (Primary) return DSERR_PRIOLEVELNEEDED;  // the primary buffer is the device's
  if (g_faults.FailLock > 0) {
    --g_faults.FailLock;
    return DSERR_INVALIDCALL;
  }
  if ((flags & DSBLOCK_FROMWRITECURSOR) != 0) {
    DWORD write = 0;
    // GetCurrentPosition takes the device mutex itself, and std::mutex is not recursive, so Lock
    // may take it only afterwards.
    GetCurrentPosition(nullptr, &write);
    offset = write;
  }
  if ((flags & DSBLOCK_ENTIREBUFFER) != 0) bytes = Bytes;
  if (offset >= Bytes || bytes == 0 || bytes > Bytes) return DSERR_INVALIDPARAM;
  // With 1000 bytes, a lock of 400 at offset 800 gives 200 bytes there and 200 from the start. A
  // caller that passes no second pointer or size gets just the first part.
  DWORD first = std::min(bytes, Bytes - offset);
  *pointer1 = Data.data() + offset;
  *bytes1 = first;
  if (first < bytes && pointer2 != nullptr && bytes2 != nullptr) {
    *pointer2 = Data.data();
    *bytes2 = bytes - first;
  }
  std::lock_guard<std::mutex> guard(Owner->Mutex);
  ++LockedRegions;
  return DS_OK;
}

// Checks that both parts lie inside the buffer and that a lock is open. The samples need no
// copying, as they were written in place.
HRESULT Buffer::Unlock(void* pointer1, DWORD bytes1, void* pointer2, DWORD bytes2) {
  if (Primary) return DSERR_INVALIDCALL;
  auto inside = [this](void* p, DWORD n) {
    // A region that did not wrap comes back with a null second pointer, which is valid only with
    // zero bytes.
    if (p == nullptr) return n == 0;
    uint8_t* q = static_cast<uint8_t*>(p);
    // The size is compared with the space left and not added to the pointer, so a huge value
    // cannot overflow past the check.
    return q >= Data.data() && q <= Data.data() + Bytes && n <= static_cast<DWORD>(Data.data() + Bytes - q);
  };
  if (pointer1 == nullptr || !inside(pointer1, bytes1) || !inside(pointer2, bytes2)) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(Owner->Mutex);
  if (LockedRegions == 0) return DSERR_INVALIDCALL;
  --LockedRegions;
  return DS_OK;
}

HRESULT Buffer::Play(DWORD reserved, DWORD, DWORD flags) {
  if (reserved != 0) return DSERR_INVALIDPARAM;
  if (Primary && (flags & DSBPLAY_LOOPING) == 0) return DSERR_INVALIDPARAM;  // the primary buffer plays looping
  std::lock_guard<std::mutex> guard(Owner->Mutex);
  // Position is left alone, so Play resumes where Stop halted the buffer; on a playing buffer it
  // only changes the looping mode.
  Playing = 1;
  Looping = (flags & DSBPLAY_LOOPING) != 0 ? 1 : 0;
  return DS_OK;
}

HRESULT Buffer::Stop() {
  std::lock_guard<std::mutex> guard(Owner->Mutex);
  Playing = 0;
  return DS_OK;
}

HRESULT Buffer::SetCurrentPosition(DWORD position) {
  if (Primary) return DSERR_INVALIDCALL;
  if (position >= Bytes) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(Owner->Mutex);
  // Integer division rounds down to a whole frame: byte 10 with 4-byte frames becomes frame 2,
  // reported back as byte 8.
  Position = position / Format.nBlockAlign;
  return DS_OK;
}

HRESULT Buffer::SetFormat(const WAVEFORMATEX* format) {
  if (!Primary) return DSERR_INVALIDCALL;
  if (Owner->Level() < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
  if (!Dsound_ValidPcm(format)) return DSERR_BADFORMAT;
  std::lock_guard<std::mutex> guard(Owner->Mutex);
  // This is stored for GetFormat only; the stream to the core stays float stereo at the device
  // rate, and the mixer skips the primary buffer.
  Format = *format;
  Format.cbSize = 0;
  return DS_OK;
}

HRESULT Buffer::SetVolume(LONG volume) {
  if ((Flags & DSBCAPS_CTRLVOLUME) == 0 && !Primary) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(Owner->Mutex);
  Volume = volume;
  return DS_OK;
}

HRESULT Buffer::SetPan(LONG pan) {
  if ((Flags & DSBCAPS_CTRLPAN) == 0 && !Primary) return DSERR_CONTROLUNAVAIL;
  if (pan < DSBPAN_LEFT || pan > DSBPAN_RIGHT) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(Owner->Mutex);
  Pan = pan;
  return DS_OK;
}

HRESULT Buffer::SetFrequency(DWORD frequency) {
  if (Primary || (Flags & DSBCAPS_CTRLFREQUENCY) == 0) return DSERR_CONTROLUNAVAIL;
  // Replaced before the range check, because DSBFREQUENCY_ORIGINAL is itself below the smallest
  // allowed rate.
  if (frequency == DSBFREQUENCY_ORIGINAL) frequency = Format.nSamplesPerSec;
  if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
  std::lock_guard<std::mutex> guard(Owner->Mutex);
  Frequency = frequency;
  return DS_OK;
}

// Frame i of the buffer as float left and right.
template <int Bits, int Channels>
inline void Dsound_Frame(const uint8_t* data, uint32_t i, float* left, float* right) {
  // Samples are scaled to run from -1.0 to just under 1.0. For mono, index Channels - 1 is 0, so
  // the one sample goes to both sides. 8-bit samples are unsigned with 128 as the middle, so that
  // is taken off first.
  if constexpr (Bits == 16) {
    int16_t v[Channels];
    std::memcpy(v, data + static_cast<size_t>(i) * 2 * Channels, sizeof v);
    *left = v[0] * (1.0f / 32768.0f);
    *right = v[Channels - 1] * (1.0f / 32768.0f);
  } else {
    const uint8_t* p = data + static_cast<size_t>(i) * Channels;
    *left = (static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    *right = (static_cast<int>(p[Channels - 1]) - 128) * (1.0f / 128.0f);
  }
}

// The mixing loop of one sample layout: linear interpolation between frame
// i and the next (frame 0 after the last when looping, silence otherwise).
template <int Bits, int Channels>
void Dsound_MixLayout(Buffer* b, float* mix, uint32_t n, double step, float gainLeft, float gainRight) {
  const uint8_t* data = b->Data.data();
  const uint32_t frames = b->Frames;
  double pos = b->Position;
  for (uint32_t k = 0; k < n; ++k) {
    // The whole part picks the frame and the rest is the weight of the next one. A 22050 Hz buffer
    // on a 44100 Hz device has step 0.5, so the second output frame is halfway between frames 0
    // and 1.
    uint32_t i = static_cast<uint32_t>(pos);
    float f = static_cast<float>(pos - i);
    float al, ar, bl = 0.0f, br = 0.0f;
    Dsound_Frame<Bits, Channels>(data, i, &al, &ar);
    uint32_t j = i + 1;
    if (j < frames) {
      Dsound_Frame<Bits, Channels>(data, j, &bl, &br);
    } else if (b->Looping) {
      Dsound_Frame<Bits, Channels>(data, 0, &bl, &br);
    }
    mix[k * 2] += (al + (bl - al) * f) * gainLeft;
    mix[k * 2 + 1] += (ar + (br - ar) * f) * gainRight;
    pos += step;
    if (pos >= frames) {
      if (!b->Looping) {  // the end of a buffer played once stops it
        b->Playing = 0;
        // Rewinds so that the next Play starts from the beginning. The rest of the block keeps
        // what other buffers have added.
        pos = 0.0;
        break;
      }
      // A remainder and not one subtraction, since a large step can pass the end of a short buffer
      // several times: position 250.5 in 100 frames becomes 50.5.
      pos = std::fmod(pos, static_cast<double>(frames));
    }
  }
  b->Position = pos;
}

// Works out gains and step once per render, so a changed volume, pan or frequency takes effect
// from the next block. The caller holds the device mutex, which keeps these values steady during
// the loop.
void Buffer::MixInto(float* mix, uint32_t n, uint32_t deviceRate) {
  if (Primary || Frames == 0) return;
  float volume = Dsound_LevelGain(Volume);
  // A pan attenuates the other side by its value in hundredths of a decibel.
  float left = volume * (Pan > 0 ? Dsound_LevelGain(-Pan) : 1.0f);
  // Only one side is reduced. Pan 1000 leaves the right at full volume and brings the left to
  // about 0.32 of it; pan -1000 does the reverse.
  float right = volume * (Pan < 0 ? Dsound_LevelGain(Pan) : 1.0f);
  // Buffer frames consumed per device frame: 44100 Hz on a 48000 Hz device gives 0.91875.
  double step = static_cast<double>(Frequency) / deviceRate;
  bool stereo = Format.nChannels == 2;
  // Dsound_ValidPcm let in only these four layouts. Choosing the template here keeps the layout
  // test out of the loop over frames.
  if (Format.wBitsPerSample == 16) {
    stereo ? Dsound_MixLayout<16, 2>(this, mix, n, step, left, right)
           : Dsound_MixLayout<16, 1>(this, mix, n, step, left, right);
  } else {
    stereo ? Dsound_MixLayout<8, 2>(this, mix, n, step, left, right)
           : Dsound_MixLayout<8, 1>(this, mix, n, step, left, right);
  }
}

}  // namespace

HRESULT Dsound_CreateObject(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  Device* device = new (std::nothrow) Device();
  if (device == nullptr) return E_OUTOFMEMORY;
  // The new device starts with one reference and a successful query adds the caller's. The Release
  // below drops the first, so an unsupported interface deletes the device and leaves the output
  // null.
  HRESULT hr = device->QueryInterface(iid, object);
  device->Release();
  return hr;
}

HRESULT WINAPI DirectSoundEnumerateW(LPDSENUMCALLBACKW callback, LPVOID context) {
  if (callback == nullptr) return DSERR_INVALIDPARAM;
  // The null GUID stands for the default device, which Initialize accepts. The callback's answer
  // is not needed, as there is no second entry to go on to.
  callback(nullptr, reinterpret_cast<const WCHAR*>(kDeviceDescription), reinterpret_cast<const WCHAR*>(kDeviceModule),
           context);
  return DS_OK;
}

DsoundFaults* Dsound_Faults() { return &g_faults; }
void Dsound_ClearFaults() { g_faults = DsoundFaults{}; }
int Dsound_LiveObjects() { return g_liveObjects.load(); }

}  // namespace dsound
