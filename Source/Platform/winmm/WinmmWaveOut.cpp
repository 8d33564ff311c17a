// Korvan platform layer: winmm's waveOut over the audio output core. A device
// is a stream of the core that plays its written headers in order; a played
// header is marked done and handed back through WOM_DONE on the device's
// callback thread, from which the owner may write again.
#include <SDL.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "audio/Audio.h"
#include "winmm/Winmm.h"

namespace winmm {

namespace {

// Plays caller-owned buffers through one audio stream and reports each finished one from a
// separate thread. waveOutWrite puts a header on queue_, Read copies its bytes out and passes it
// to Finish, and CallbackLoop takes it from done_ and calls the owner. The core lock guards
// queue_, offset_ and the header flags; doneLock_ guards done_, calling_ and stop_. Where both are
// held, the core lock is taken first. The HWAVEOUT is the object's own address, valid from
// waveOutOpen until waveOutClose deletes it.
class WaveOutDevice final : public audio::AudioStream {
 public:
  uint32_t Available() override {
    uint64_t bytes = 0;
    for (WAVEHDR* h : queue_) bytes += h->dwBufferLength;
    // The front header is partly played: with two 4000-byte headers, offset_ 1000 and 4-byte
    // frames, 7000 bytes remain, giving 1750 frames.
    bytes -= offset_;
    return static_cast<uint32_t>(std::min<uint64_t>(bytes / Format.BlockAlign, UINT32_MAX));
  }
  uint32_t Read(uint8_t* out, uint32_t frames) override {
    size_t want = static_cast<size_t>(frames) * Format.BlockAlign;
    size_t done = 0;
    // One read may span headers: wanting 2048 bytes with 1000 left in the front one takes those,
    // then 1048 from the next. A queue that runs dry gives a short count. Queued lengths are
    // non-zero whole frames, so each pass advances and the result is never a split frame.
    while (done < want && !queue_.empty()) {
      WAVEHDR* h = queue_.front();
      size_t part = std::min<size_t>(want - done, h->dwBufferLength - offset_);
      std::memcpy(out + done, h->lpData + offset_, part);
      done += part;
      offset_ += static_cast<uint32_t>(part);
      if (offset_ >= h->dwBufferLength) {
        queue_.pop_front();
        offset_ = 0;
        Finish(h);
      }
    }
    return static_cast<uint32_t>(done / Format.BlockAlign);
  }
  // Finish only queues; the wake-up comes here, once per render however many headers ended in it.
  void AfterRender() override { wake_.notify_all(); }

  // Marks a header done and queues it for WOM_DONE. Core lock held.
  void Finish(WAVEHDR* h) {
    // The flags change before the header reaches done_, so the owner already sees it as done in
    // WOM_DONE and can write it again from there.
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    std::lock_guard<std::mutex> guard(doneLock_);
    done_.push_back(h);
  }

  void Start() {
    thread_ = std::thread([this] { CallbackLoop(); });
  }
  void StopThread() {
    {
      // Setting stop_ under the lock keeps the change from falling between the thread's test of
      // its condition and its sleep, where the wake-up would be lost.
      std::lock_guard<std::mutex> guard(doneLock_);
      stop_ = 1;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // Core lock held.
  void Queue(WAVEHDR* h) { queue_.push_back(h); }
  // Core lock held: every header not played yet is done.
  void FinishAll() {
    // Headers finish in the order they were written, the partly played front one first; its
    // unplayed bytes are dropped.
    while (!queue_.empty()) {
      WAVEHDR* h = queue_.front();
      queue_.pop_front();
      Finish(h);
    }
    offset_ = 0;
  }
  // Waits until the callback thread has handed back every done header.
  void Drain() {
    wake_.notify_all();
    std::unique_lock<std::mutex> guard(doneLock_);
    // An empty done_ is not enough, as the last header leaves it before its callback runs;
    // calling_ covers that gap. A call from within the callback would wait for itself, so this
    // belongs on other threads.
    drained_.wait(guard, [this] { return done_.empty() && !calling_; });
  }

  // These three are set before Start and not changed afterwards, so the callback thread reads them
  // without a lock.
  HWAVEOUT Handle = nullptr;
  LPWAVECALLBACK Callback = nullptr;
  DWORD_PTR Instance = 0;

 private:
  void CallbackLoop() {
    std::unique_lock<std::mutex> guard(doneLock_);
    for (;;) {
      wake_.wait(guard, [this] { return stop_ || !done_.empty(); });
      if (!done_.empty()) {
        WAVEHDR* h = done_.front();
        done_.pop_front();
        calling_ = 1;
        // The callback runs unlocked because it may call waveOutWrite, whose Finish takes
        // doneLock_; holding it here would deadlock.
        guard.unlock();
        if (Callback != nullptr) Callback(Handle, WOM_DONE, Instance, reinterpret_cast<DWORD_PTR>(h), 0);
        guard.lock();
        calling_ = 0;
        drained_.notify_all();
        continue;
      }
      // Reached only with done_ empty, so headers still waiting when stop_ is set are handed back
      // before the thread ends.
      if (stop_) break;
    }
    drained_.notify_all();
    guard.unlock();
    SDL_TLSCleanup();  // what SDL kept for the game's callback on this thread
  }

  std::deque<WAVEHDR*> queue_;  // written, not yet played (core lock)
  uint32_t offset_ = 0;         // bytes of the front header played
  std::mutex doneLock_;
  std::condition_variable wake_, drained_;
  std::deque<WAVEHDR*> done_;
  int calling_ = 0;
  int stop_ = 0;
  std::thread thread_;
};

WaveOutDevice* WaveOut_Device(HWAVEOUT handle) { return reinterpret_cast<WaveOutDevice*>(handle); }

}  // namespace

MMRESULT WINAPI waveOutOpen(LPHWAVEOUT waveOut, UINT deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                            DWORD_PTR instance, DWORD flags) {
  if (format == nullptr) return MMSYSERR_INVALPARAM;
  if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
  const DWORD kind = flags & CALLBACK_TYPEMASK;
  if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION) return MMSYSERR_INVALFLAG;
  bool isFloat = format->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  if (format->wFormatTag != WAVE_FORMAT_PCM && !isFloat) return WAVERR_BADFORMAT;
  uint16_t bits = format->wBitsPerSample;
  // The block size must agree with the rest: 16-bit stereo needs nBlockAlign 4. Later divisions by
  // BlockAlign rely on it being non-zero, which these checks ensure.
  if ((isFloat && bits != 32) || (!isFloat && bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
      format->nChannels < 1 || format->nChannels > 8 || format->nSamplesPerSec < 1000 ||
      format->nSamplesPerSec > 384000 || format->nBlockAlign != bits / 8 * format->nChannels) {
    return WAVERR_BADFORMAT;
  }
  // The query is answered after the format checks but before the device is acquired, so it leaves
  // nothing to release.
  if (waveOut == nullptr) return MMSYSERR_NOERROR;  // a format query
  *waveOut = nullptr;
  if (audio::Audio_AcquireDevice() != 0) return MMSYSERR_BADDEVICEID;
  auto* device = new WaveOutDevice;
  device->Format = audio::AudioFormat{format->nSamplesPerSec, format->nChannels, bits, bits,
                                      static_cast<uint16_t>(isFloat ? 1 : 0), format->nBlockAlign};
  device->Handle = reinterpret_cast<HWAVEOUT>(device);
  device->Callback = kind == CALLBACK_FUNCTION ? reinterpret_cast<LPWAVECALLBACK>(callback) : nullptr;
  device->Instance = instance;
  device->Running = 1;
  // Format, handle and callback are filled in before the thread starts and the stream joins the
  // core, since both use them from then on.
  device->Start();
  audio::Audio_AddStream(device);
  *waveOut = device->Handle;
  // WOM_OPEN arrives on the opening thread, before this function returns and after the handle has
  // been stored.
  if (device->Callback != nullptr) device->Callback(device->Handle, WOM_OPEN, instance, 0, 0);
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutClose(HWAVEOUT waveOut) {
  if (waveOut == nullptr) return MMSYSERR_INVALHANDLE;
  WaveOutDevice* device = WaveOut_Device(waveOut);
  audio::Audio_Lock();
  // Only unplayed frames count as busy; headers already played but not yet handed back are waited
  // for by Drain below.
  bool busy = device->Available() > 0;
  audio::Audio_Unlock();
  if (busy) return WAVERR_STILLPLAYING;
  // The order matters: the stream leaves the core, pending WOM_DONE calls finish, and the thread
  // is joined before WOM_CLOSE, so that message comes last and the object is deleted with no
  // thread left using it.
  audio::Audio_RemoveStream(device);
  device->Drain();
  device->StopThread();
  if (device->Callback != nullptr) device->Callback(waveOut, WOM_CLOSE, device->Instance, 0, 0);
  delete device;
  audio::Audio_ReleaseDevice();
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT waveOut, WAVEHDR* header, UINT size) {
  if (waveOut == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR) || header->lpData == nullptr) return MMSYSERR_INVALPARAM;
  // Preparing only sets the flag that waveOutWrite demands; the header and its data stay the
  // caller's and must outlive playback.
  header->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT waveOut, WAVEHDR* header, UINT size) {
  if (waveOut == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  audio::Audio_Lock();
  // Read under the core lock because a render may be finishing this same header and changing its
  // flags.
  bool queued = (header->dwFlags & WHDR_INQUEUE) != 0;
  if (!queued) header->dwFlags &= ~WHDR_PREPARED;
  audio::Audio_Unlock();
  return queued ? WAVERR_STILLPLAYING : MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutWrite(HWAVEOUT waveOut, WAVEHDR* header, UINT size) {
  if (waveOut == nullptr) return MMSYSERR_INVALHANDLE;
  if (header == nullptr || size < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  WaveOutDevice* device = WaveOut_Device(waveOut);
  audio::Audio_Lock();
  // A header still queued is refused, so the same one cannot stand in queue_ twice.
  if (header->dwFlags & WHDR_INQUEUE) {
    audio::Audio_Unlock();
    return WAVERR_STILLPLAYING;
  }
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  // Whole frames only: a partial frame at the end is not played.
  header->dwBufferLength -= header->dwBufferLength % device->Format.BlockAlign;
  // With 4-byte frames a 3-byte buffer trims to 0. Such a header skips the queue, where it would
  // add no frames to Available, and is reported done at once.
  if (header->dwBufferLength == 0) {
    device->Finish(header);
  } else {
    device->Queue(header);
  }
  audio::Audio_Unlock();
  // Wakes the callback thread for a header finished just above, without waiting for a render.
  device->AfterRender();
  audio::Audio_NotifyData();
  return MMSYSERR_NOERROR;
}

MMRESULT WINAPI waveOutReset(HWAVEOUT waveOut) {
  if (waveOut == nullptr) return MMSYSERR_INVALHANDLE;
  WaveOutDevice* device = WaveOut_Device(waveOut);
  audio::Audio_Lock();
  // Running stays set, so headers written after the reset play without reopening the device.
  device->FinishAll();
  audio::Audio_Unlock();
  device->Drain();  // every WOM_DONE is delivered before the reset returns
  return MMSYSERR_NOERROR;
}

}  // namespace winmm
