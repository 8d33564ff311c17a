// Korvan platform layer: the audio output core. Every audio stand-in (WASAPI,
// waveOut, later DirectSound and the MIDI sequencer) is a stream of this
// core; the core mixes its running streams into one output device. The
// device is SDL2 audio (float32 stereo at 48,000 Hz; SDL_AUDIODRIVER picks
// SDL's driver), or, for tests, the manual driver, which advances only when
// a test pulls frames from it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

namespace audio {

// The sample layout of a stream or of the device.
struct AudioFormat {
  uint32_t Rate;
  uint16_t Channels;
  uint16_t Bits;       // container bits of one sample: 8, 16, 24, 32 or 64
  uint16_t ValidBits;  // integer samples are left-justified in their container
  uint16_t Float;      // 1: IEEE float samples (32 or 64 bits)
  uint16_t BlockAlign;
};

// One client of the core. The core calls Available and Read with its lock
// held, while it renders; AfterRender runs on the same thread after the lock
// is released (signal events, hand finished buffers back).
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Frames ready to be read now.
  virtual uint32_t Available() = 0;
  // Copies at most `frames` frames into `out` (in Format); the frames read.
  virtual uint32_t Read(uint8_t* out, uint32_t frames) = 0;
  virtual void AfterRender() {}

  AudioFormat Format{};
  int Running = 0;  // changed under the core lock (Audio_Lock)

  // Rate conversion state, kept by the core.
  double ResamplePos = 0.0;
  float PrevLeft = 0.0f, PrevRight = 0.0f;
  // The next stream of the core's list.
  AudioStream* NextStream = nullptr;
};

// Opens the device when it is not open (or was lost): 0, or -1 when no
// device can be had (also while SDL lists no output). Every user holds one
// reference; the device closes with the last Audio_ReleaseDevice. A device
// that goes away while it has users opens again by itself on the default
// output once one exists; its streams play on.
int Audio_AcquireDevice();
void Audio_ReleaseDevice();
// Output devices there are now: 0 when none, -1 when SDL's audio cannot start.
int Audio_OutputDeviceCount();
// The device's format (valid while a reference is held).
AudioFormat Audio_DeviceFormat();
// Frames the device takes per render (its period).
uint32_t Audio_DeviceChunkFrames();
// 1 when the device is the manual driver.
int Audio_IsManual();

// Adds a stream (not running) to the core, or takes it out again; removal
// waits until no render uses the stream.
void Audio_AddStream(AudioStream* stream);
void Audio_RemoveStream(AudioStream* stream);
// Hands a stream that is in the core over to it: the core deletes it once it
// stops running (its Read clears Running) or when the device closes,
// whichever comes first. For sound that outlives its owner, such as the
// release of notes after a sequencer is closed; it holds no device
// reference of its own. Not from within a render.
void Audio_HandOverStream(std::unique_ptr<AudioStream> stream);
// The core lock, for changes of a stream's state that a render must not see
// half done. Re-entrant.
void Audio_Lock();
void Audio_Unlock();
// A producer wrote frames: wakes a manual pull that waits for them.
void Audio_NotifyData();

// Endpoint listeners (IMMNotificationClient) of the default device: they are
// told on a platform thread when the default render device changes, when
// the device is lost, and when an output appears where there was none.
struct IAudioDeviceListener {
  virtual void DefaultDeviceChanged() = 0;
};
void Audio_AddListener(IAudioDeviceListener* listener);
void Audio_RemoveListener(IAudioDeviceListener* listener);

// 1 when SDL's PulseAudio driver asks the server for its information through
// the guard that keeps a missing default output's name from crashing it
// (AudioPulseGuard.cpp); 0 where libpulse is not in the program.
int Audio_PulseGuardInstalled();

// Converts n frames of `format` at `in` into float stereo, added into `mix`.
void Audio_AccumulateFrames(const AudioFormat& format, const uint8_t* in, uint32_t frames, float* mix);

}  // namespace audio
