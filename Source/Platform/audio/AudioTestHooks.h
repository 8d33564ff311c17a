// Korvan platform layer: test hooks of the audio output core and its
// stand-ins. Only tests include this header.
#pragma once

#include <cstdint>

namespace audio {

// From the next device open on: the manual driver with this device format
// (rate; 1 float32 stereo, 0 int16 stereo), or SDL again (manual 0). The
// device must be closed (no references held).
void Audio_SetManualDriver(int manual, uint32_t rate, int isFloat);
// Manual driver: renders `frames` device frames into `out` (device format,
// interleaved stereo), a period or less at a time: each render waits (at
// most `waitMs` in all) until every running stream has frames, then reads
// what all of them hold; once the wait has run out, a stream still empty
// underruns (silence). Device events and callbacks fire as on SDL.
// Returns the frames rendered (0 when the manual device is not open).
uint32_t Audio_ManualPull(void* out, uint32_t frames, int waitMs);
// Reports a new default render device to every listener, from a platform
// thread; returns once they were told.
void Audio_SignalDefaultDeviceChange();
// Marks the open device lost, as SDL does when the device goes away: the
// listeners are told, and the next Audio_AcquireDevice opens a new one.
void Audio_SignalDeviceLost();
// Manual driver: 0 pulls its only output (an open device is lost, no device
// opens and pulls give nothing), 1 plugs it in again; the listeners are told
// either way. Audio_SetManualDriver plugs it in.
void Audio_SetManualOutputPresent(int present);
// Number of streams in the core (0 once every stand-in let go).
int Audio_StreamCount();

// WASAPI fault hooks (mmdevapi), each cleared by Mmdevapi_ClearFaults:
struct MmdevapiFaults {
  int RefuseExclusive;      // IsFormatSupported/Initialize refuse every exclusive format
  int NotAlignedOnce;       // the next exclusive Initialize fails with BUFFER_SIZE_NOT_ALIGNED
  int AlignFrames;          // the buffer frames are then rounded up to a multiple of this (default 64)
  int FailActivate;         // IMMDevice::Activate fails
  int FailEnumerator;       // no default endpoint
};
MmdevapiFaults* Mmdevapi_Faults();
void Mmdevapi_ClearFaults();

}  // namespace audio
