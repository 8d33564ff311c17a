// Korvan platform layer: the audio output core (see Audio.h). One device,
// any number of streams in their own formats; each render converts every
// running stream to float stereo at the device rate (linear interpolation
// when the rates differ) and sums them.
#include <SDL.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/Audio.h"
#include "audio/AudioTestHooks.h"
#include "kernel32/Kernel32.h"

namespace audio {

namespace {

struct CoreState {
  std::recursive_mutex Lock;              // streams, their state, the device
  std::condition_variable_any DataArrived;  // manual pulls wait on it
  AudioStream* Streams = nullptr;
  // Streams handed over to the core (still in Streams while they run).
  std::vector<std::unique_ptr<AudioStream>> HandedOver;
  // The device (DeviceLock, taken before Lock, never inside it).
  std::mutex DeviceLock;
  int Refs = 0;
  std::atomic<int> Open{0};
  // The device went away and is not open again yet: its users keep their
  // references, and the watcher opens it again once SDL lists an output.
  std::atomic<int> Lost{0};
  int ManualWanted = 0;
  std::atomic<int> ManualAbsent{0};  // the manual driver's output is pulled
  uint32_t ManualRate = 48000;
  int ManualFloat = 1;
  std::atomic<int> Manual{0};  // the open device is the manual driver
  AudioFormat Device{};
  uint32_t ChunkFrames = 0;
  SDL_AudioDeviceID SdlDevice = 0;
  // SDL's audio subsystem, once started, stays up (see Audio_StartSdl).
  int SdlUp = 0;
  std::string SdlDriver;
  int ExitHandler = 0;
  // Renders in progress outside the lock (their AfterRender steps).
  std::mutex RenderLock;
  std::condition_variable RenderDone;
  int Rendering = 0;
  // The watcher of the SDL device and of SDL's list of outputs; it waits on
  // DeviceLock.
  std::thread Watcher;
  std::condition_variable WatchWake;
  int WatchStop = 0;
  int LastCount = -1;  // outputs SDL listed at the watcher's last look
  // No output to open: SDL lists none, or one went away a moment ago and
  // the server may still be taking it down (see Audio_WatchDevice).
  int Unavailable = 0;
  std::chrono::steady_clock::time_point UnsettledAt{};  // the last loss or change of SDL's list
  // Listeners of default-device changes.
  std::mutex ListenerLock;
  std::vector<IAudioDeviceListener*> Listeners;
};

CoreState& Core() {
  static CoreState* state = new CoreState;  // outlives static destruction: SDL's thread may still call in
  return *state;
}

AudioFormat Audio_StereoFormat(uint32_t rate, int isFloat) {
  AudioFormat f{};
  f.Rate = rate;
  f.Channels = 2;
  f.Bits = isFloat ? 32 : 16;
  f.ValidBits = f.Bits;
  f.Float = static_cast<uint16_t>(isFloat ? 1 : 0);
  f.BlockAlign = static_cast<uint16_t>(f.Bits / 8 * 2);
  return f;
}

// One sample of `format` at p as a float in -1..1.
inline float Audio_Sample(const AudioFormat& format, const uint8_t* p) {
  switch (format.Bits) {
    case 8:
      return (static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    case 16: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v * (1.0f / 32768.0f);
    }
    case 24: {
      int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                                       static_cast<uint32_t>(p[2]) << 24);
      return static_cast<float>(v * (1.0 / 2147483648.0));
    }
    case 32: {
      if (format.Float) {
        float v;
        std::memcpy(&v, p, 4);
        return v;
      }
      int32_t v;
      std::memcpy(&v, p, 4);
      return static_cast<float>(v * (1.0 / 2147483648.0));
    }
    case 64: {
      double v;
      std::memcpy(&v, p, 8);
      return static_cast<float>(v);
    }
    default:
      return 0.0f;
  }
}

// Converts `frames` frames to float stereo into out (overwriting).
void Audio_ToStereo(const AudioFormat& format, const uint8_t* in, uint32_t frames, float* out) {
  const int step = format.Bits / 8;
  for (uint32_t i = 0; i < frames; ++i) {
    const uint8_t* frame = in + static_cast<size_t>(i) * format.BlockAlign;
    float left = Audio_Sample(format, frame);
    float right = format.Channels >= 2 ? Audio_Sample(format, frame + step) : left;
    out[i * 2] = left;
    out[i * 2 + 1] = right;
  }
}

// Input frames a stream is read for n device frames.
uint32_t Audio_FramesNeeded(const AudioStream* stream, uint32_t n, uint32_t deviceRate) {
  if (stream->Format.Rate == deviceRate) return n;
  double ratio = static_cast<double>(stream->Format.Rate) / deviceRate;
  return static_cast<uint32_t>(std::floor(stream->ResamplePos + n * ratio)) + 1;
}

// Device frames a stream can fill from `available` input frames.
uint32_t Audio_DeviceFramesFrom(const AudioStream* stream, uint32_t available, uint32_t deviceRate) {
  if (stream->Format.Rate == deviceRate) return available;
  if (available == 0) return 0;
  double ratio = static_cast<double>(stream->Format.Rate) / deviceRate;
  double frames = std::floor((available - 1 - stream->ResamplePos) / ratio);
  uint32_t n = frames < 0 ? 0 : frames > 4e9 ? 4000000000u : static_cast<uint32_t>(frames);
  // Guards the rounding: the render must not read more than is there.
  while (n > 0 && Audio_FramesNeeded(stream, n, deviceRate) > available) --n;
  return n;
}

struct RenderScratch {
  std::vector<uint8_t> Bytes;
  std::vector<float> Frames;
};

// Reads one stream for n device frames and adds it into mix. Lock held.
void Audio_RenderStream(AudioStream* stream, uint32_t n, uint32_t deviceRate, float* mix, RenderScratch& scratch) {
  uint32_t need = Audio_FramesNeeded(stream, n, deviceRate);
  size_t bytes = static_cast<size_t>(need) * stream->Format.BlockAlign;
  if (scratch.Bytes.size() < bytes) scratch.Bytes.resize(bytes);
  uint32_t got = stream->Read(scratch.Bytes.data(), need);
  if (got < need) {  // an underrun plays silence
    std::memset(scratch.Bytes.data() + static_cast<size_t>(got) * stream->Format.BlockAlign, 0,
                bytes - static_cast<size_t>(got) * stream->Format.BlockAlign);
    if (stream->Format.Bits == 8) {
      std::memset(scratch.Bytes.data() + static_cast<size_t>(got) * stream->Format.BlockAlign, 128,
                  bytes - static_cast<size_t>(got) * stream->Format.BlockAlign);
    }
  }
  if (stream->Format.Rate == deviceRate) {
    Audio_AccumulateFrames(stream->Format, scratch.Bytes.data(), n, mix);
    return;
  }
  if (scratch.Frames.size() < static_cast<size_t>(need) * 2 + 2) scratch.Frames.resize(static_cast<size_t>(need) * 2 + 2);
  float* frames = scratch.Frames.data() + 2;  // frames[-2], frames[-1]: the previous frame
  frames[-2] = stream->PrevLeft;
  frames[-1] = stream->PrevRight;
  Audio_ToStereo(stream->Format, scratch.Bytes.data(), need, frames);
  double ratio = static_cast<double>(stream->Format.Rate) / deviceRate;
  double pos = stream->ResamplePos;
  for (uint32_t k = 0; k < n; ++k) {
    double p = pos + k * ratio;
    int i = static_cast<int>(std::floor(p));
    float f = static_cast<float>(p - i);
    const float* a = frames + i * 2;
    // Raising the rate, the last position may lie past the last frame read:
    // the frame after it is not read yet, and that position keeps the last.
    const float* b = i + 1 < static_cast<int>(need) ? a + 2 : a;
    mix[k * 2] += a[0] + (b[0] - a[0]) * f;
    mix[k * 2 + 1] += a[1] + (b[1] - a[1]) * f;
  }
  stream->ResamplePos = pos + n * ratio - need;
  stream->PrevLeft = frames[(need - 1) * 2];
  stream->PrevRight = frames[(need - 1) * 2 + 1];
}

// Renders n device frames as float stereo into mix; runs the streams'
// AfterRender steps once the lock is released.
void Audio_Render(float* mix, uint32_t n) {
  CoreState& c = Core();
  static thread_local RenderScratch scratch;
  std::memset(mix, 0, sizeof(float) * 2 * n);
  std::vector<AudioStream*> rendered;
  {
    std::lock_guard<std::recursive_mutex> guard(c.Lock);
    for (AudioStream* s = c.Streams; s != nullptr; s = s->NextStream) {
      if (!s->Running) continue;
      Audio_RenderStream(s, n, c.Device.Rate, mix, scratch);
      rendered.push_back(s);
    }
    std::lock_guard<std::mutex> renderGuard(c.RenderLock);
    ++c.Rendering;
  }
  for (AudioStream* s : rendered) s->AfterRender();
  std::lock_guard<std::mutex> renderGuard(c.RenderLock);
  --c.Rendering;
  c.RenderDone.notify_all();
}

void Audio_SdlCallback(void*, Uint8* out, int bytes) {
  Audio_Render(reinterpret_cast<float*>(out), static_cast<uint32_t>(bytes) / 8);
}

void Audio_TellListeners() {
  CoreState& c = Core();
  std::lock_guard<std::mutex> guard(c.ListenerLock);
  for (IAudioDeviceListener* listener : c.Listeners) listener->DefaultDeviceChanged();
}

// The end of a thread of our own that may have called SDL: SDL keeps an
// error text for each thread that met an error (a device that would not
// open, say) and frees it only for the threads it started itself, so ours
// hand theirs back as they end.
void Audio_ThreadEnds() { SDL_TLSCleanup(); }

void Audio_TellListenersAndEnd() {
  Audio_TellListeners();
  Audio_ThreadEnds();
}

// SDL's own messages (the disk driver announces itself at the critical
// level) go where a Windows program's debug output goes: nowhere unless the
// debug switch is on; the program's standard error stays its own.
void Audio_SdlLog(void*, int, SDL_LogPriority, const char* message) {
  std::string line = std::string("SDL: ") + message + "\n";
  kernel32::OutputDebugStringA(line.c_str());
}

void Audio_DebugLine(const char* text) { kernel32::OutputDebugStringA(text); }

// Opens the SDL device on the default output. DeviceLock held, Lock not.
int Audio_OpenSdlDevice() {
  CoreState& c = Core();
  SDL_AudioSpec want{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 512;
  want.callback = Audio_SdlCallback;
  SDL_AudioSpec have{};
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) return -1;
  c.ChunkFrames = have.samples != 0 ? have.samples : 512;
  c.SdlDevice = device;
  SDL_PauseAudioDevice(device, 0);
  return 0;
}

// Closes the SDL device; SDL's subsystem stays. DeviceLock held, Lock not
// (the device's callback may be waiting for it).
void Audio_CloseSdlDevice() {
  CoreState& c = Core();
  if (c.SdlDevice == 0) return;
  SDL_CloseAudioDevice(c.SdlDevice);
  c.SdlDevice = 0;
}

// How long the outputs must stay as they are after a loss or a change of
// SDL's list before a device opens. SDL's PulseAudio driver crashes when
// the server answers its question for the default output while there is
// none, and a stream that starts on an output the server is taking down
// makes it ask just then.
constexpr std::chrono::milliseconds kSettleTime(150);

// The watcher's look at SDL's list of outputs: keeps Unavailable. DeviceLock
// held. 1 when outputs became available again.
int Audio_CheckOutputs() {
  CoreState& c = Core();
  const int count = SDL_GetNumAudioDevices(0);
  const auto now = std::chrono::steady_clock::now();
  if (count != c.LastCount) c.UnsettledAt = now;
  c.LastCount = count;
  if (count == 0) c.Unavailable = 1;
  if (c.Unavailable && count != 0 && now - c.UnsettledAt >= kSettleTime) {
    c.Unavailable = 0;
    return 1;
  }
  return 0;
}

// Watches the SDL device and SDL's list of outputs. SDL stops a device that
// went away (the last output pulled, or the server dropped the stream): the
// device is closed and the listeners hear of it. Once SDL lists an output
// again and the outputs have settled, the device opens again on the default
// output while it has users, and the listeners hear of the new device.
void Audio_WatchDevice() {
  CoreState& c = Core();
  std::unique_lock<std::mutex> device(c.DeviceLock);
  while (!c.WatchStop) {
    c.WatchWake.wait_for(device, std::chrono::milliseconds(50));
    if (c.WatchStop) break;
    bool tell = false;
    if (c.SdlDevice != 0 && SDL_GetAudioDeviceStatus(c.SdlDevice) == SDL_AUDIO_STOPPED) {
      Audio_CloseSdlDevice();
      c.Lost = 1;
      c.Unavailable = 1;
      c.UnsettledAt = std::chrono::steady_clock::now();
      tell = true;
      Audio_DebugLine("audio: the output device was lost\n");
    }
    if (Audio_CheckOutputs()) {
      tell = true;
      if (c.Lost && c.Open && !c.Manual && c.SdlDevice == 0 && c.Refs > 0) {
        if (Audio_OpenSdlDevice() == 0) {
          c.Lost = 0;
          Audio_DebugLine("audio: the output device is open again\n");
        } else {  // tried again a second later
          c.Unavailable = 1;
          c.UnsettledAt = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
      }
    }
    if (tell) {
      device.unlock();
      Audio_TellListeners();
      device.lock();
    }
  }
  device.unlock();
  Audio_ThreadEnds();
}

// Stops the watcher and SDL's audio subsystem. DeviceLock held by `device`;
// released while the watcher ends.
void Audio_StopSdl(std::unique_lock<std::mutex>& device) {
  CoreState& c = Core();
  if (c.Watcher.joinable()) {
    c.WatchStop = 1;
    c.WatchWake.notify_all();
    std::thread watcher = std::move(c.Watcher);
    device.unlock();
    watcher.join();
    device.lock();
  }
  Audio_CloseSdlDevice();
  if (c.SdlUp) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  c.SdlUp = 0;
  c.SdlDriver.clear();
  c.LastCount = -1;
}

void Audio_AtExit() {
  CoreState& c = Core();
  std::unique_lock<std::mutex> device(c.DeviceLock);
  Audio_StopSdl(device);
}

// Starts SDL's audio subsystem unless it runs. Once up it stays up while the
// program runs, also without users: SDL's PulseAudio driver crashes when it
// starts while the server has no output (it reads the missing default
// output's name), and a device that goes away is replaced by opening a new
// device, not by starting SDL again. Only a request for another driver
// (SDL_AUDIODRIVER) starts it anew, while no device is open.
int Audio_StartSdl(std::unique_lock<std::mutex>& device) {
  CoreState& c = Core();
  if (c.SdlUp && SDL_WasInit(SDL_INIT_AUDIO) == 0) Audio_StopSdl(device);  // SDL was shut down under it
  if (c.SdlUp && c.SdlDevice == 0 && c.Refs == 0) {
    const char* wanted = SDL_GetHint(SDL_HINT_AUDIODRIVER);
    if (wanted != nullptr && *wanted != 0 && strcasecmp(wanted, c.SdlDriver.c_str()) != 0) Audio_StopSdl(device);
  }
  if (c.SdlUp) return 0;
  SDL_LogSetOutputFunction(Audio_SdlLog, nullptr);
  Audio_PulseGuardInstalled();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return -1;
  c.SdlUp = 1;
  const char* driver = SDL_GetCurrentAudioDriver();
  c.SdlDriver = driver != nullptr ? driver : "";
  c.LastCount = SDL_GetNumAudioDevices(0);
  c.Unavailable = c.LastCount == 0 ? 1 : 0;
  c.UnsettledAt = std::chrono::steady_clock::now() - kSettleTime;
  c.WatchStop = 0;
  c.Watcher = std::thread(Audio_WatchDevice);
  if (!c.ExitHandler) {
    c.ExitHandler = 1;
    std::atexit(Audio_AtExit);
  }
  return 0;
}

// Takes the handed-over streams that stopped running (every one with `all`)
// out of the core and deletes them once no render uses them. Core lock not
// held.
void Audio_DropHandedOver(bool all) {
  CoreState& c = Core();
  std::vector<std::unique_ptr<AudioStream>> dropped;
  {
    std::lock_guard<std::recursive_mutex> guard(c.Lock);
    for (auto it = c.HandedOver.begin(); it != c.HandedOver.end();) {
      if (!all && (*it)->Running) {
        ++it;
        continue;
      }
      for (AudioStream** p = &c.Streams; *p != nullptr; p = &(*p)->NextStream) {
        if (*p == it->get()) {
          *p = (*p)->NextStream;
          break;
        }
      }
      dropped.push_back(std::move(*it));
      it = c.HandedOver.erase(it);
    }
  }
  if (dropped.empty()) return;
  std::unique_lock<std::mutex> render(c.RenderLock);
  c.RenderDone.wait(render, [&c] { return c.Rendering == 0; });
}

}  // namespace

void Audio_AccumulateFrames(const AudioFormat& format, const uint8_t* in, uint32_t frames, float* mix) {
  const int step = format.Bits / 8;
  if (format.Bits == 16 && format.Channels == 2) {
    for (uint32_t i = 0; i < frames; ++i) {
      int16_t v[2];
      std::memcpy(v, in + static_cast<size_t>(i) * format.BlockAlign, 4);
      mix[i * 2] += v[0] * (1.0f / 32768.0f);
      mix[i * 2 + 1] += v[1] * (1.0f / 32768.0f);
    }
    return;
  }
  if (format.Bits == 32 && format.Float && format.Channels == 2) {
    for (uint32_t i = 0; i < frames; ++i) {
      float v[2];
      std::memcpy(v, in + static_cast<size_t>(i) * format.BlockAlign, 8);
      mix[i * 2] += v[0];
      mix[i * 2 + 1] += v[1];
    }
    return;
  }
  for (uint32_t i = 0; i < frames; ++i) {
    const uint8_t* frame = in + static_cast<size_t>(i) * format.BlockAlign;
    float left = Audio_Sample(format, frame);
    float right = format.Channels >= 2 ? Audio_Sample(format, frame + step) : left;
    mix[i * 2] += left;
    mix[i * 2 + 1] += right;
  }
}

int Audio_AcquireDevice() {
  CoreState& c = Core();
  std::unique_lock<std::mutex> device(c.DeviceLock);
  if (c.Open && c.Manual) {
    if (c.ManualAbsent) return -1;
    if (c.Lost) {  // a lost manual device is replaced
      c.Open = 0;
      c.Lost = 0;
    }
  }
  if (!c.Open) {
    c.Lost = 0;
    if (c.ManualWanted) {
      if (c.ManualAbsent) return -1;
      c.Manual = 1;
      c.Device = Audio_StereoFormat(c.ManualRate, c.ManualFloat);
      c.ChunkFrames = c.ManualRate / 100;
    } else {
      c.Manual = 0;
      if (Audio_StartSdl(device) != 0) return -1;
      c.Device = Audio_StereoFormat(48000, 1);  // what the SDL device is opened with
      if (c.Unavailable || SDL_GetNumAudioDevices(0) == 0 || Audio_OpenSdlDevice() != 0) return -1;
    }
    c.Open = 1;
  } else if (c.Lost) {  // SDL's device went away: a new user opens it again at once, or fails
    if (c.SdlDevice == 0) {
      if (c.Unavailable || SDL_GetNumAudioDevices(0) == 0 || Audio_OpenSdlDevice() != 0) return -1;
    }
    c.Lost = 0;
  }
  ++c.Refs;
  return 0;
}

void Audio_ReleaseDevice() {
  CoreState& c = Core();
  std::unique_lock<std::mutex> device(c.DeviceLock);
  if (c.Refs <= 0) return;
  if (--c.Refs > 0) {
    device.unlock();
    Audio_DropHandedOver(false);
    return;
  }
  if (c.Open && !c.Manual) Audio_CloseSdlDevice();
  c.Open = 0;
  c.Lost = 0;
  device.unlock();
  Audio_DropHandedOver(true);  // their sound ends with the device
}

int Audio_OutputDeviceCount() {
  CoreState& c = Core();
  std::unique_lock<std::mutex> device(c.DeviceLock);
  if (c.ManualWanted || (c.Open && c.Manual)) return c.ManualAbsent ? 0 : 1;
  if (Audio_StartSdl(device) != 0) return -1;
  const int count = SDL_GetNumAudioDevices(0);
  return c.Unavailable ? 0 : count;
}

AudioFormat Audio_DeviceFormat() { return Core().Device; }
uint32_t Audio_DeviceChunkFrames() { return Core().ChunkFrames; }
int Audio_IsManual() { return Core().Manual; }

void Audio_AddStream(AudioStream* stream) {
  CoreState& c = Core();
  std::lock_guard<std::recursive_mutex> guard(c.Lock);
  stream->NextStream = c.Streams;
  c.Streams = stream;
}

void Audio_HandOverStream(std::unique_ptr<AudioStream> stream) {
  CoreState& c = Core();
  {
    std::lock_guard<std::recursive_mutex> guard(c.Lock);
    c.HandedOver.push_back(std::move(stream));
  }
  Audio_DropHandedOver(false);
}

void Audio_RemoveStream(AudioStream* stream) {
  CoreState& c = Core();
  {
    std::lock_guard<std::recursive_mutex> guard(c.Lock);
    for (AudioStream** p = &c.Streams; *p != nullptr; p = &(*p)->NextStream) {
      if (*p == stream) {
        *p = stream->NextStream;
        break;
      }
    }
    stream->NextStream = nullptr;
  }
  std::unique_lock<std::mutex> render(c.RenderLock);
  c.RenderDone.wait(render, [&c] { return c.Rendering == 0; });
}

void Audio_Lock() { Core().Lock.lock(); }
void Audio_Unlock() { Core().Lock.unlock(); }

void Audio_NotifyData() {
  CoreState& c = Core();
  std::lock_guard<std::recursive_mutex> guard(c.Lock);
  c.DataArrived.notify_all();
}

void Audio_AddListener(IAudioDeviceListener* listener) {
  CoreState& c = Core();
  std::lock_guard<std::mutex> guard(c.ListenerLock);
  c.Listeners.push_back(listener);
}

void Audio_RemoveListener(IAudioDeviceListener* listener) {
  CoreState& c = Core();
  std::lock_guard<std::mutex> guard(c.ListenerLock);
  c.Listeners.erase(std::remove(c.Listeners.begin(), c.Listeners.end(), listener), c.Listeners.end());
}

// ---------------------------------------------------------------- test hooks

void Audio_SetManualDriver(int manual, uint32_t rate, int isFloat) {
  CoreState& c = Core();
  std::lock_guard<std::mutex> device(c.DeviceLock);
  c.ManualWanted = manual;
  c.ManualRate = rate != 0 ? rate : 48000;
  c.ManualFloat = isFloat;
  c.ManualAbsent = 0;
}

void Audio_SetManualOutputPresent(int present) {
  CoreState& c = Core();
  {
    std::lock_guard<std::mutex> device(c.DeviceLock);
    c.ManualAbsent = present ? 0 : 1;
    if (!present && c.Open && c.Manual) c.Lost = 1;
  }
  std::thread teller(Audio_TellListenersAndEnd);
  teller.join();
}

uint32_t Audio_ManualPull(void* out, uint32_t frames, int waitMs) {
  CoreState& c = Core();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  std::vector<float> mix;
  uint32_t done = 0;
  while (done < frames) {
    uint32_t n = 0;
    AudioFormat device{};
    {
      std::unique_lock<std::recursive_mutex> guard(c.Lock);
      if (!c.Open || !c.Manual || c.ManualAbsent) return done;
      device = c.Device;
      n = std::min(frames - done, c.ChunkFrames);
      // Waits until every running stream can give frames; the render then
      // reads what all of them hold, at most a period. A stream that hands
      // back its buffers only once they are read (waveOut) may hold less
      // than a period and is not waited for beyond that.
      uint32_t ready = n;
      c.DataArrived.wait_until(guard, deadline, [&] {
        ready = n;
        for (AudioStream* s = c.Streams; s != nullptr; s = s->NextStream) {
          if (s->Running) ready = std::min(ready, Audio_DeviceFramesFrom(s, s->Available(), c.Device.Rate));
        }
        return ready > 0;
      });
      if (ready > 0) n = ready;  // else the wait ran out: the short streams underrun
    }
    mix.resize(static_cast<size_t>(n) * 2);
    Audio_Render(mix.data(), n);
    uint8_t* target = static_cast<uint8_t*>(out) + static_cast<size_t>(done) * device.BlockAlign;
    if (device.Float) {
      std::memcpy(target, mix.data(), sizeof(float) * 2 * n);
    } else {
      for (uint32_t i = 0; i < n * 2; ++i) {
        float v = std::round(mix[i] * 32768.0f);
        int16_t s = static_cast<int16_t>(std::clamp(v, -32768.0f, 32767.0f));
        std::memcpy(target + i * 2, &s, 2);
      }
    }
    done += n;
  }
  return done;
}

void Audio_SignalDefaultDeviceChange() {
  std::thread teller(Audio_TellListenersAndEnd);
  teller.join();
}

void Audio_SignalDeviceLost() {
  CoreState& c = Core();
  {
    std::lock_guard<std::mutex> device(c.DeviceLock);
    c.Lost = 1;
  }
  std::thread teller(Audio_TellListenersAndEnd);
  teller.join();
}

int Audio_StreamCount() {
  CoreState& c = Core();
  std::lock_guard<std::recursive_mutex> guard(c.Lock);
  int count = 0;
  for (AudioStream* s = c.Streams; s != nullptr; s = s->NextStream) ++count;
  return count;
}

}  // namespace audio
