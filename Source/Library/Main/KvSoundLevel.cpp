// Korvan: volume, pan and frequency of "Sound" handles (now or for the next
// start), play positions and lengths, and the creation settings of later
// sounds. Works on the handles' play buffers through the SoundBuffer layer;
// a streamed handle's positions go through the stream area.
#include "KvSoundLevel.h"

#include <cmath>

#include "KvBaseFunction.h"
#include "KvSoundHandle.h"

namespace {

// A closed sound platform gives the same null as a bad handle, so callers need only one test.
// Worker 0 lets the lookup finish or wait for a pending load, so even a plain setter or query may
// block here.
SoundHandleData* Sound_Find(int handle) {
  if (!SoundPlatform_IsOpen()) return nullptr;
  return SoundHandle_Lookup(handle, 0);
}

// Decibel steps of the caller scales: 50 per decade, or 10 with the flag.
double CurveK() { return SoundSystem.VolumeCurveFlag == 0 ? 50.0 : 10.0; }

// The play buffer a start would sound through: a streamed handle's ring
// (its own, or the one it borrows), else the current buffer.
SoundBuffer* Sound_StartBuffer(SoundHandleData* sound) {
  if (sound->StreamFlag) {
    if (sound->BufferOwner >= 0) {
      // Worker 1 keeps this inner lookup from waiting on the owner's load. If the owner no longer
      // resolves, the handle's own first buffer is used instead.
      SoundHandleData* owner = SoundHandle_Lookup(sound->BufferOwner, 1);
      if (owner != nullptr) return &owner->Buffers[0];
    }
    return &sound->Buffers[0];
  }
  return &sound->Buffers[sound->CurrentBuffer];
}

// Every valid buffer below the count gets all channel gains.
int Sound_SetAllGains(int gain, int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  for (int i = 0; i < sound->PlayBufferCount; ++i) {
    SoundBuffer* b = &sound->Buffers[i];
    // A buffer that is not valid is skipped without failing the call; Sound_SetChannelGain returns
    // -1 in the same case.
    if (!b->Valid) continue;
    // The channel values are written directly and applied once per buffer, rather than once per
    // channel.
    for (int& v : b->ChannelVolume) v = gain;
    SoundBuffer_ApplyGains(b);
  }
  // The handle keeps the gain as well, because SoundHandle_ApplyStartSettings sets up a starting
  // buffer from the handle's values, not from what the buffer held before.
  for (int32_t& g : sound->ChannelGains) g = gain;
  return 0;
}

// One channel of every buffer; the handle's gain only once all took it.
int Sound_SetChannelGain(int channel, int gain, int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  // The unsigned cast turns a negative channel into a large number, so one comparison rejects both
  // ends of the range 0-7.
  if (static_cast<unsigned>(channel) > 7u) return -1;
  for (int i = 0; i < sound->PlayBufferCount; ++i) {
    if (!sound->Buffers[i].Valid) return -1;
    if (SoundBuffer_SetGain(&sound->Buffers[i], channel, gain) < 0) return -1;
  }
  sound->ChannelGains[channel] = gain;
  return 0;
}

// Touches no play buffer: the gains wait in the record with their flags until the next start uses
// them up, and ChannelGains stays as it was.
int Sound_SetNextGains(int first, int last, int gain, int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  // Checking first alone is enough because callers pass either 0 to 7 or the same channel twice. A
  // new caller with another range must keep last at 7 or below.
  if (static_cast<unsigned>(first) > 7u) return -1;
  for (int c = first; c <= last; ++c) {
    sound->NextGains[c] = gain;
    sound->NextGainFlags[c] = 1;
  }
  return 0;
}

int Sound_SetPan(int pan, int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  const int bounded = pan < -10000 ? -10000 : (pan > 10000 ? 10000 : pan);
  for (int i = 0; i < sound->PlayBufferCount; ++i) {
    SoundBuffer* b = &sound->Buffers[i];
    if (!b->Valid) continue;
    b->Pan = bounded;
    SoundBuffer_ApplyGains(b);
  }
  sound->Pan = pan;
  return 0;
}

int Sound_SetNextPan(int pan, int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  sound->NextPan = pan;
  sound->NextPanFlag = 1;
  return 0;
}

// Reads the gain from the buffer a start would use, not from ChannelGains, so a handle sharing a
// stream buffer reports its owner's value.
int Sound_ReadGain(int channel, int handle, int* gain) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  return SoundBuffer_ReadChannelGain(Sound_StartBuffer(sound), channel, gain);
}

}  // namespace

// ---------------------------------------------------------------- conversions

int VolumeNumberToGain(int volume) {
  // Zero and below are caught first because the logarithm has no value there; -10000 is the floor
  // of the gain scale.
  if (volume <= 0) return -10000;
  // With 50 steps, 128 gives log10(128/255) * 50 * 100, cut to -1496; with 10 steps it gives -299.
  // 255 gives 0, and larger volumes give positive gains, which is why the next-play setters cap at
  // 255 first.
  const int gain = static_cast<int>(std::log10(volume / 255.0) * CurveK() * 100.0);
  return gain < -10000 ? -10000 : gain;
}

// Undoes the logarithm with the curve in force now, so a gain set under the other curve flag reads
// back as a different number. With 50 steps, -1496 gives a power of about 0.502 and comes back as
// 128.
int GainToVolumeNumber(int gain) {
  const float power = powf(10.0f, static_cast<float>(gain) / static_cast<float>(CurveK()) / 100.0f);
  return static_cast<int>(static_cast<double>(power) / 0.9999999999 * 256.0);
}

int PanNumberToPan(int pan) {
  const double k = CurveK();
  if (pan > 255) pan = 255;
  // Both extremes return before the logarithm, whose argument would reach 0 at 255 or -255.
  if (pan <= -255) return -10000;
  if (pan == 0) return 0;
  if (pan == 255) return 10000;
  if (pan > 0) {
    // The result grows as the opposite side is attenuated: with 50 steps, 128 leaves 127/255 and
    // gives 1513, and -128 gives -1513 below. Near the ends the curve passes the limit, as 254
    // would give about 12032, hence the bound.
    const int value = static_cast<int>(-k * 100.0 * std::log10((255 - pan) / 255.0));
    return value > 10000 ? 10000 : value;
  }
  const int value = static_cast<int>(k * 100.0 * std::log10((pan + 255) / 255.0));
  return value < -10000 ? -10000 : value;
}

// ---------------------------------------------------------------- volume

int ChangeSoundVolume(int volume, int handle) { return Sound_SetAllGains(VolumeNumberToGain(volume), handle); }

int ChangeSoundChannelVolume(int channel, int volume, int handle) {
  return Sound_SetChannelGain(channel, VolumeNumberToGain(volume), handle);
}

// Takes the gain scale shifted up by 10000 and ignores the volume curve: 10000 means gain 0, 8500
// means -1500, and 0 or less ends at -10000.
int AssignSoundVolume(int volume, int handle) {
  return Sound_SetAllGains(volume - 10000 < -10000 ? -10000 : volume - 10000, handle);
}

int AssignSoundChannelVolume(int channel, int volume, int handle) {
  return Sound_SetChannelGain(channel, volume - 10000 < -10000 ? -10000 : volume - 10000, handle);
}

int ChangeNextPlayVolume(int volume, int handle) {
  return Sound_SetNextGains(0, 7, VolumeNumberToGain(volume > 255 ? 255 : volume), handle);
}

int ChangeNextPlayChannelVolume(int channel, int volume, int handle) {
  return Sound_SetNextGains(channel, channel, VolumeNumberToGain(volume > 255 ? 255 : volume), handle);
}

// Same shifted scale as AssignSoundVolume, but bounded at both ends: 12000 gives 0, 8500 gives
// -1500, -5 gives -10000.
static int NextPlayGain(int volume) {
  const int gain = volume - 10000;
  return gain < -10000 ? -10000 : (gain > 0 ? 0 : gain);
}

int AssignNextPlayVolume(int volume, int handle) { return Sound_SetNextGains(0, 7, NextPlayGain(volume), handle); }

int AssignNextPlayChannelVolume(int channel, int volume, int handle) {
  return Sound_SetNextGains(channel, channel, NextPlayGain(volume), handle);
}

// Reverses the shift of the Assign setters, so a gain of -1500 reads as 8500. Valid gains start at
// -10000 and so give 0 or more, which leaves -1 free for failure.
int QuerySoundChannelVolume(int channel, int handle) {
  int gain = 0;
  if (Sound_ReadGain(channel, handle, &gain) < 0) return -1;
  return gain + 10000;
}

int QuerySoundChannelVolumeNumber(int channel, int handle) {
  int gain = 0;
  if (Sound_ReadGain(channel, handle, &gain) < 0) return -1;
  return GainToVolumeNumber(gain);
}

// Channel 0 stands for the whole sound. That holds while all channels were set together; after a
// single-channel change the others may differ.
int QuerySoundVolume(int handle) { return QuerySoundChannelVolume(0, handle); }
int QuerySoundVolumeNumber(int handle) { return QuerySoundChannelVolumeNumber(0, handle); }

// Affects later conversions only, for pan numbers as well as volumes. Gains and pans already
// stored in handles or buffers are not recomputed.
int SetSoundVolumeCurveFlag(int flag) {
  SoundSystem.VolumeCurveFlag = flag;
  return 0;
}

// ---------------------------------------------------------------- pan

int ChangeSoundPan(int pan, int handle) { return Sound_SetPan(PanNumberToPan(pan), handle); }
int ChangeNextPlayPan(int pan, int handle) { return Sound_SetNextPan(PanNumberToPan(pan), handle); }

int AssignSoundPan(int pan, int handle) {
  return Sound_SetPan(pan < -10000 ? -10000 : (pan > 10000 ? 10000 : pan), handle);
}

int AssignNextPlayPan(int pan, int handle) { return Sound_SetNextPan(pan, handle); }

// The result is on the -10000 to 10000 scale of AssignSoundPan, not the -255 to 255 numbers that
// ChangeSoundPan takes.
int QuerySoundPan(int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  int pan = 0;
  SoundBuffer_ReadBalance(Sound_StartBuffer(sound), &pan);
  return pan;
}

// ---------------------------------------------------------------- frequency

int AssignSoundFrequency(int frequency, int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  // -1 is treated as 0, and 0 goes to the buffers without the pitch factor.
  if (frequency == -1) frequency = 0;
  int rate = frequency;
  // Only the buffers get the pitched rate: 44100 with a factor of 1.5 sets 66150, while the handle
  // keeps 44100. Storing the product would apply the factor a second time at the next start.
  if (sound->PitchFlag && rate != 0) rate = static_cast<int>(static_cast<float>(rate) * sound->PitchFactor);
  for (int i = 0; i < sound->PlayBufferCount; ++i) SoundBuffer_SetRate(&sound->Buffers[i], rate);
  sound->Frequency = frequency;
  return 0;
}

int ResetSoundFrequency(int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  // Goes through AssignSoundFrequency, so a handle with a pitch factor returns to its format's
  // rate times that factor.
  return AssignSoundFrequency(static_cast<int>(sound->Format.SamplesPerSec), handle);
}

// The pitch factor is not applied here; SoundHandle_ApplyStartSettings adds it when the sound
// starts.
int AssignNextPlayFrequency(int frequency, int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  sound->NextFrequency = frequency;
  sound->NextFrequencyFlag = 1;
  return 0;
}

int QuerySoundFrequency(int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  SoundBuffer* buffer = Sound_StartBuffer(sound);
  int rate = 0;
  // An unusable buffer or a failed read gives 0; -1 is kept for a handle that cannot be found.
  if (!buffer->Valid || SoundBuffer_ReadRate(buffer, &rate) < 0) return 0;
  return rate;
}

// ---------------------------------------------------------------- positions and times

uint64_t FramesToMilliseconds(uint64_t rate, uint64_t frames) {
  if (rate == 0) return 0;
  uint32_t product[4];
  MultiplyU64ToU128(frames, 1000, product);
  uint64_t quotient = 0;
  DivideU128ByU64(product, rate, &quotient);
  return quotient;
}

// Rounds down as well, so a round trip can lose a millisecond: 1 ms at 44100 is 44 frames, and 44
// frames convert back to 0 ms.
uint64_t MillisecondsToFrames(uint64_t rate, uint64_t milliseconds) {
  uint32_t product[4];
  MultiplyU64ToU128(rate, milliseconds, product);
  uint64_t quotient = 0;
  DivideU128ByU64(product, 1000, &quotient);
  return quotient;
}

int64_t QuerySoundPositionBytes(int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  if (sound->StreamFlag) return QueryStreamPositionBytes(handle);
  int position = 0;
  if (SoundBuffer_ReadCursor(&sound->Buffers[sound->CurrentBuffer], &position, nullptr) < 0) return -1;
  return position;
}

int64_t QuerySoundPosition(int handle) {
  // A block size of 0 is refused here because the byte position is divided by it below.
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr || sound->Format.BlockAlign == 0) return -1;
  const int64_t bytes = QuerySoundPositionBytes(handle);
  return bytes < 0 ? -1 : bytes / sound->Format.BlockAlign;
}

int64_t QuerySoundTimeMs(int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr || sound->Format.BlockAlign == 0) return -1;
  if (sound->StreamFlag) return QueryStreamTimeMs(handle);
  const int64_t bytes = QuerySoundPositionBytes(handle);
  // Failure must be caught before the cast to unsigned, where -1 would turn into a huge frame
  // count.
  if (bytes < 0) return -1;
  return static_cast<int64_t>(
      FramesToMilliseconds(sound->Format.SamplesPerSec, static_cast<uint64_t>(bytes / sound->Format.BlockAlign)));
}

int64_t QuerySoundLengthMs(int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  const int64_t frames = QuerySoundTotalSamples(handle);
  if (frames < 0) return -1;
  return static_cast<int64_t>(FramesToMilliseconds(sound->Format.SamplesPerSec, static_cast<uint64_t>(frames)));
}

int MoveSoundPositionBytes(int64_t bytes, int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  if (sound->StreamFlag) return MoveStreamPositionBytes(bytes, handle, 0);
  // The buffer layer takes an int offset, so a larger position is refused rather than cut short by
  // the cast.
  if (bytes < 0 || bytes > INT32_MAX) return -1;
  return SoundBuffer_MoveCursor(&sound->Buffers[sound->CurrentBuffer], static_cast<int>(bytes));
}

int MoveSoundPosition(int64_t frames, int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  // Streamed and held sounds both pass through the byte version, which picks the path: frame 250
  // with 4-byte blocks becomes byte 1000.
  return MoveSoundPositionBytes(frames * sound->Format.BlockAlign, handle);
}

int SeekSoundToMs(int64_t milliseconds, int handle) {
  SoundHandleData* sound = Sound_Find(handle);
  if (sound == nullptr) return -1;
  if (sound->StreamFlag) return SeekStreamToMs(milliseconds, handle);
  if (milliseconds < 0) return -1;
  const uint64_t frames = MillisecondsToFrames(sound->Format.SamplesPerSec, static_cast<uint64_t>(milliseconds));
  // Bounds the frame count before it is made signed and multiplied by the block size;
  // MoveSoundPositionBytes then checks the byte offset itself.
  if (frames > static_cast<uint64_t>(INT32_MAX)) return -1;
  return MoveSoundPositionBytes(static_cast<int64_t>(frames) * sound->Format.BlockAlign, handle);
}

// ---------------------------------------------------------------- creation settings

int SetSoundCreateDataKind(int kind) {
  if (static_cast<unsigned>(kind) > 3u) return -1;
  // Kind 1 is stored as 0, so the setting only ever receives 0, 2 or 3 from here, the kinds a
  // StreamSource knows.
  SoundCreate.Load.DataKind = kind == 1 ? 0 : kind;
  return 0;
}

int SetSoundCreateLoopIgnored(int flag) {
  SoundCreate.Load.LoopIgnored = flag;
  return 0;
}

// Stores an area in one unit (none unless start < end) and clears the other.
static int SetCreateLoop(int64_t start, int64_t end, int64_t* setStart, int64_t* setEnd, int64_t* clearStart,
                         int64_t* clearEnd) {
  // An empty or reversed pair stores 0 and 0, so passing equal values removes an earlier area.
  // Clearing the other unit means a load never finds areas in both samples and milliseconds.
  const bool area = start < end;
  *setStart = area ? start : 0;
  *setEnd = area ? end : 0;
  *clearStart = *clearEnd = 0;
  return 0;
}

int SetSoundCreateLoopSamples(int64_t start, int64_t end) {
  SoundLoadSettings& l = SoundCreate.Load;
  return SetCreateLoop(start, end, &l.LoopStartSamples, &l.LoopEndSamples, &l.LoopStartMs, &l.LoopEndMs);
}

int SetSoundCreateLoopMs(int64_t start, int64_t end) {
  SoundLoadSettings& l = SoundCreate.Load;
  return SetCreateLoop(start, end, &l.LoopStartMs, &l.LoopEndMs, &l.LoopStartSamples, &l.LoopEndSamples);
}

int SetSoundDecoderSkipFlags(int flags) {
  SoundCreate.Load.SkipFlags = flags;
  return 0;
}

// Written to the sound system's shared state, not to SoundCreate, so it is not part of the
// snapshot a load works from.
int SetSoundMixerPositionFlag(int flag) {
  SoundSystem.ClockPositionOff = flag;
  return 0;
}
