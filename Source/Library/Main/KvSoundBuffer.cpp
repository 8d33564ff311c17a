// Korvan: the SoundBuffer layer. In block mode (SelfMixing or capture on)
// a buffer plays a reference-counted WaveDataBlock through the mixer list;
// otherwise every operation goes to the platform sound buffers
// (SoundBufferPlatform_*), whose answer 2 means "use the record's fields".
// Leans on the mixer lock and lists of SoundSystemState, the tracked
// allocator and vector math.
#include <cmath>
#include <cstring>

#include "KvBaseFunction.h"
#include "KvMemory.h"
#include "KvSound.h"
#include "KvSoundPlatform.h"

namespace {

// The mode is worked out afresh at every call and not stored in the buffer, so changing either
// flag also switches the path taken by buffers that already exist.
inline bool Block_Mode() { return SoundSystem.SelfMixing || SoundSystem.CaptureMode; }
// Turns hundredths of a decibel into a linear factor: 0 gives 1.0, -600 about 0.5 and -2000 gives
// 0.1.
inline float Level_Gain(int level) { return static_cast<float>(std::pow(10.0, level / 2000.0)); }

// The result is signed, and its size is the share taken off the opposite side. Pan 2000 gives 1 -
// 0.1 = 0.9, so PullFrames plays the left side at 0.1 and leaves the right side alone. The two
// ends return exactly -1 and 1, so that the far side becomes fully silent instead of keeping a
// faint remainder.
float Pan_Gain(int pan) {
  if (pan <= -10000) return -1.0f;
  if (pan >= 10000) return 1.0f;
  if (pan == 0) return 0.0f;
  float g = 1.0f - Level_Gain(-(pan < 0 ? -pan : pan));
  return pan < 0 ? -g : g;
}

// Forwards a platform result: 2 keeps the record's way, negative fails.
inline int Platform_Result(int result) { return result < 0 ? -1 : result; }

// The comparison is strict, and a NaN compares false, so a NaN counts as a change.
bool Near(float a, float b, float tolerance) { return std::fabs(a - b) < tolerance; }
bool NearVector(const Vector3F& a, const Vector3F& b, float tolerance) {
  return Near(a.x, b.x, tolerance) && Near(a.y, b.y, tolerance) && Near(a.z, b.z, tolerance);
}

// Applies 3D now when the buffer plays, else leaves it dirty.
int Buffer_After3DChange(SoundBuffer* buffer) {
  // Set before anything can fail: if the buffer is idle or the platform refuses, the flag stays up
  // and a later SoundBuffer_Apply3D still sends the values.
  buffer->Dirty3D = 1;
  // A platform buffer's play state is the platform's (DirectSound keeps no
  // playing field in the record).
  int playing = Block_Mode() ? buffer->Playing : SoundBufferPlatform_IsActive(buffer) == 1;
  if (buffer->Valid && playing) {
    // Capture mode skips the platform call but still clears the flag below. Self mixing alone does
    // not skip it.
    if (!SoundSystem.CaptureMode && SoundBufferPlatform_Apply3D(buffer) < 0) return -1;
    buffer->Dirty3D = 0;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- wave blocks

WaveDataBlock* WaveDataBlock_Alloc(int size) {
  // A size of 0 passes and yields a block with a header and no usable samples.
  if (size < 0) return nullptr;
  // Header and samples share one allocation. The 40 extra bytes pay for the alignment of the
  // samples below.
  auto* raw = static_cast<uint8_t*>(TrackedAlloc(sizeof(WaveDataBlock) + static_cast<uint64_t>(size) + 40, __FILE__, __LINE__));
  if (raw == nullptr) return nullptr;
  auto* block = reinterpret_cast<WaveDataBlock*>(raw);
  // Adds 39 to the header's end and rounds down to a multiple of 16. If the header ended at
  // address 1000, the samples would start at 1039 rounded down to 1024. The gap is thus 24 to 39
  // bytes, which stays within the 40 reserved.
  uintptr_t data = (reinterpret_cast<uintptr_t>(raw) + sizeof(WaveDataBlock) + 39) & ~static_cast<uintptr_t>(15);
  block->Data = reinterpret_cast<uint8_t*>(data);
  // Must be null from the start, because WaveDataBlock_Drop frees whatever non-null pointer it
  // finds here.
  block->ExpandedData = nullptr;
  block->Size = size;
  // This first reference belongs to the caller, who gives it back through WaveDataBlock_Drop.
  block->RefCount = 1;
  return block;
}

// Gives back one reference, and the last one frees the block. The samples need no call of their
// own since they lie inside the block's allocation; only ExpandedData is separate. Null is
// accepted, so the failure paths of SoundBuffer_Create can call this whether or not a block was
// attached.
void WaveDataBlock_Drop(WaveDataBlock* block) {
  if (block == nullptr) return;
  if (--block->RefCount > 0) return;
  if (block->ExpandedData != nullptr) TrackedFree(block->ExpandedData);
  TrackedFree(block);
}

// ---------------------------------------------------------------- create and release

int SoundBuffer_Create(SoundBuffer* buffer, int byteSize, const WaveFormat* format, SoundBuffer* share, int is3D) {
  // A valid buffer is refused untouched, so its wave reference cannot be overwritten and lost. A
  // new record must therefore arrive with Valid at 0. InMixerList, which SoundBuffer_Start reads,
  // is not set here and must come in as 0 too.
  if (buffer->Valid) return -1;
  // Cleared before the mode is chosen, since the platform failure path drops whatever Wave holds.
  buffer->Wave = nullptr;
  buffer->ReverbTailState = 0;
  buffer->StopTime = 0;
  buffer->Is3D = is3D;
  if (Block_Mode()) {
    if (share != nullptr) {
      buffer->Wave = share->Wave;
      // Sharing adds a reference to the same block and copies no samples, so samples written
      // through one buffer are heard from the other. The byteSize argument plays no part here.
      if (buffer->Wave != nullptr) buffer->Wave->RefCount++;
    } else {
      buffer->Wave = WaveDataBlock_Alloc(byteSize);
    }
    // Reached with null when the allocation failed or when the shared buffer has no block.
    if (buffer->Wave == nullptr) return -1;
  } else if (SoundBufferPlatform_Create(buffer, byteSize, format, share, is3D) < 0) {
    WaveDataBlock_Drop(buffer->Wave);
    buffer->Wave = nullptr;
    return -1;
  }
  // These positions count frames, not bytes; callers' byte offsets are converted with BlockAlign.
  buffer->Playing = buffer->PlayPosition = buffer->MixPosition = 0;
  buffer->ResamplePosition = buffer->ResampleFraction = 0.0;
  buffer->Resampling = buffer->Loop = 0;
  // Neutral gains stand until SoundBuffer_ApplyGains works them out from Pan and ChannelVolume.
  buffer->PanGain = 0.0f;
  buffer->VolumeGain = 1.0f;
  buffer->ClockSynchronised = 0;
  buffer->CaptureHalfFrame = 0;
  buffer->StartFrame = 0;
  buffer->RateChanged = 0;
  // A shared buffer takes over the settings of its source but keeps its own play positions, which
  // were set to 0 above, so the two play independently.
  if (share != nullptr) {
    buffer->Pan = share->Pan;
    std::memcpy(buffer->ChannelVolume, share->ChannelVolume, sizeof buffer->ChannelVolume);
    buffer->Frequency = share->Frequency;
    buffer->RateChanged = share->RateChanged;
    buffer->FrameCount = share->FrameCount;
    buffer->Format = share->Format;
  } else {
    buffer->Pan = 0;
    std::memset(buffer->ChannelVolume, 0, sizeof buffer->ChannelVolume);
    // A Frequency of -1 stands for the format's own rate, which is how SoundBuffer_ReadRate
    // reports it.
    buffer->Frequency = -1;
    // Only whole frames count: 10 bytes with a BlockAlign of 4 make 2 frames. Without a format, or
    // with a BlockAlign of 0, the count is 0, which avoids the division and makes
    // SoundBuffer_MoveCursor refuse every position.
    buffer->FrameCount = format != nullptr && format->BlockAlign != 0 ? byteSize / format->BlockAlign : 0;
    if (format != nullptr) buffer->Format = *format;
  }
  if (!is3D) {
    // Valid is set as the last step on both successful paths, so a creation that fails halfway
    // leaves the record marked unusable.
    buffer->Valid = 1;
    return 0;
  }
  buffer->Dirty3D = 1;
  // By now the platform buffer exists, so a failure here has to undo it and the wave reference
  // before returning.
  if (!Block_Mode() && SoundBufferPlatform_Setup3D(buffer, share, is3D) < 0) {
    SoundBufferPlatform_Release(buffer);
    WaveDataBlock_Drop(buffer->Wave);
    buffer->Wave = nullptr;
    return -1;
  }
  // The 3D setters compare new values with these fields and return early when nothing changed, so
  // the fields need definite starting values. Without a source the buffer sits at the origin,
  // facing along +z with +y up.
  if (share != nullptr) {
    buffer->Position3D = share->Position3D;
    buffer->Front3D = share->Front3D;
    buffer->Up3D = share->Up3D;
    buffer->Velocity3D = share->Velocity3D;
    buffer->ConeInnerAngle = share->ConeInnerAngle;
    buffer->ConeOuterAngle = share->ConeOuterAngle;
    buffer->ConeInnerVolume = share->ConeInnerVolume;
    buffer->ConeOuterVolume = share->ConeOuterVolume;
    buffer->AudibleRadius = share->AudibleRadius;
    buffer->InnerRadius = share->InnerRadius;
  } else {
    buffer->Position3D = Vector3F{0.0f, 0.0f, 0.0f};
    buffer->Front3D = Vector3F{0.0f, 0.0f, 1.0f};
    buffer->Up3D = Vector3F{0.0f, 1.0f, 0.0f};
    buffer->Velocity3D = Vector3F{0.0f, 0.0f, 0.0f};
  }
  buffer->Valid = 1;
  return 0;
}

// Passes no size and no format, because SoundBuffer_Create takes the frame count and format from
// the source.
int SoundBuffer_Share(SoundBuffer* buffer, SoundBuffer* source, int is3D) {
  return SoundBuffer_Create(buffer, 0, nullptr, source, is3D);
}

int SoundBuffer_Release(SoundBuffer* buffer) {
  if (!buffer->Valid) return -1;
  // Halting takes the buffer off the mixer list under the lock. It has to come before the block is
  // dropped, or the list could still lead to samples that are gone.
  if (buffer->Playing == 1) SoundBuffer_Halt(buffer, 0);
  SoundBufferPlatform_Release(buffer);
  // Other buffers that share the block keep it alive through their own references.
  WaveDataBlock_Drop(buffer->Wave);
  buffer->Wave = nullptr;
  buffer->Valid = 0;
  return 0;
}

// ---------------------------------------------------------------- play state

int SoundBuffer_Start(SoundBuffer* buffer, int loop) {
  if (!buffer->Valid) return -1;
  if (!Block_Mode()) {
    // Loop is recorded in platform mode too, while the play state itself is left to the platform.
    buffer->Loop = loop;
    return SoundBufferPlatform_Start(buffer, loop) < 0 ? -1 : 0;
  }
  SoundSystemState& s = SoundSystem;
  // The lock covers the list change and the fields set with it, so that a holder of the lock sees
  // them change together.
  EnterLock(&s.MixerLock, __FILE__, __LINE__);
  buffer->Loop = loop;
  // A buffer already on the list only gets its Loop and Playing fields renewed. Its StartFrame
  // stays, so starting it twice does not shift the reported position.
  if (!buffer->InMixerList) {
    InsertDataNode(&s.MixerHead, &buffer->ListNode, buffer);
    buffer->InMixerList = 1;
    // The 44100 fallback keeps the division below from dividing by zero when no output rate is
    // set.
    double outRate = s.Mix.Format.SamplesPerSec != 0 ? s.Mix.Format.SamplesPerSec : 44100.0;
    // The moment, in the buffer's own frames, at which its frame 0 would have played. With
    // MixerClock 88200, output rate 44100, a 22050 Hz buffer and MixPosition 1000, it is 44100 -
    // 1000 = 43100. SoundBuffer_ReadCursor subtracts it from the device clock to find the frame
    // being heard.
    buffer->StartFrame =
        DoubleToInt64(static_cast<double>(s.MixerClock) * buffer->Format.SamplesPerSec / outRate) - buffer->MixPosition;
    buffer->ClockSynchronised = 1;
  }
  buffer->Playing = 1;
  LeaveLock(&s.MixerLock);
  return 0;
}

// In block mode the positions are left alone, so a later SoundBuffer_Start resumes where the
// buffer stopped and computes a new StartFrame. The flag only matters to the platform.
int SoundBuffer_Halt(SoundBuffer* buffer, int flag) {
  if (!buffer->Valid) return -1;
  if (!Block_Mode()) return SoundBufferPlatform_Halt(buffer, flag) < 0 ? -1 : 0;
  EnterLock(&SoundSystem.MixerLock, __FILE__, __LINE__);
  // The test lets a buffer that was never started, or was already halted, be halted without
  // unlinking its node a second time.
  if (buffer->InMixerList) {
    UnlinkDataNode(&buffer->ListNode);
    buffer->InMixerList = 0;
  }
  buffer->Playing = 0;
  LeaveLock(&SoundSystem.MixerLock);
  return 0;
}

int SoundBuffer_IsActive(SoundBuffer* buffer) {
  if (!buffer->Valid) return -1;
  if (!Block_Mode()) {
    int result = SoundBufferPlatform_IsActive(buffer);
    // An answer of 2 hands the question back to the record; 0, 1 and negative answers pass through
    // unchanged.
    return result == 2 ? buffer->Playing : result;
  }
  return buffer->Playing;
}

// An invalid buffer answers 0 here, not the -1 of the other calls, so the result can be used as a
// plain yes or no.
int SoundBuffer_HasOutput(SoundBuffer* buffer) {
  if (!buffer->Valid) return 0;
  if (!Block_Mode()) return SoundBufferPlatform_HasOutput(buffer);
  return 1;
}

// ---------------------------------------------------------------- sample access

int SoundBuffer_MapRegion(SoundBuffer* buffer, int offset, int count, void** pointer1, int* length1, void** pointer2,
                          int* length2) {
  if (!buffer->Valid) return -1;
  if (!Block_Mode()) {
    int result = Platform_Result(SoundBufferPlatform_MapRegion(buffer, offset, count, pointer1, length1, pointer2, length2));
    // Only the answer 2 falls through to the block code below, which then needs buffer->Wave to be
    // set.
    if (result != 2) return result;
  }
  const int align = buffer->Format.BlockAlign;
  if (align == 0 || buffer->Wave == nullptr || offset < 0 || count < 0) return -1;
  const int F = buffer->FrameCount;
  // Offset and count should be whole frames, since the lengths of a wrapped region are computed
  // from these rounded values while pointer1 uses the raw offset.
  const int o = offset / align, n = count / align;
  if (o >= F || count > buffer->Wave->Size) return -1;
  uint8_t* data = buffer->Wave->Data;
  // A region that runs past the last frame is split in two, the second part starting at the front
  // of the data. With 100 frames of 4 bytes, offset 360 and count 80, o is 90 and n is 20: the
  // first part gets 10 frames (40 bytes) and the second the other 10.
  if (o + n <= F) {
    *pointer1 = data + offset;
    *length1 = count;
    if (pointer2 != nullptr) *pointer2 = nullptr;
    if (length2 != nullptr) *length2 = 0;
  } else {
    *pointer1 = data + offset;
    *length1 = (F - o) * align;
    // A caller that passes no second pointer can still tell that the region wrapped, because
    // length1 is then shorter than the count.
    if (pointer2 != nullptr) *pointer2 = data;
    if (length2 != nullptr) *length2 = (n - (F - o)) * align;
  }
  return 0;
}

int SoundBuffer_UnmapRegion(SoundBuffer* buffer, void* pointer1, int length1, void* pointer2, int length2) {
  if (!buffer->Valid) return -1;
  // The answer 2 becomes success, as the block path has nothing to undo: the mapped pointers lead
  // straight into the block's samples.
  if (!Block_Mode()) return Platform_Result(SoundBufferPlatform_UnmapRegion(buffer, pointer1, length1, pointer2, length2)) < 0 ? -1 : 0;
  return 0;
}

int SoundBuffer_ReadCursor(SoundBuffer* buffer, int* playCursor, int* writeCursor) {
  if (!buffer->Valid) return -1;
  if (!Block_Mode()) {
    int result = Platform_Result(SoundBufferPlatform_ReadCursor(buffer, playCursor, writeCursor));
    if (result != 2) return result;
    // When the record decides, both cursors are the same position.
    int position = buffer->PlayPosition * buffer->Format.BlockAlign;
    if (playCursor != nullptr) *playCursor = position;
    if (writeCursor != nullptr) *writeCursor = position;
    return 0;
  }
  const int align = buffer->Format.BlockAlign;
  const int F = buffer->FrameCount;
  // In block mode the write cursor is the mixer's position. The play cursor starts out the same
  // and is replaced below when the device clock can say what is really being heard.
  if (writeCursor != nullptr) *writeCursor = buffer->PlayPosition * align;
  if (playCursor == nullptr) return 0;
  *playCursor = buffer->PlayPosition * align;
  uint64_t P = 0, Q = 0;
  // The clock is only a valid measure while frames have run at the format's own rate without a
  // jump since SoundBuffer_Start. If one condition fails, or the device gives no answer, the
  // mixer's position stands.
  if (!SoundSystem.ClockPositionOff && !SoundSystem.CaptureMode && buffer->Playing && buffer->ClockSynchronised && !buffer->RateChanged &&
      (buffer->Frequency <= 0 || buffer->Frequency == static_cast<int>(buffer->Format.SamplesPerSec)) &&
      Wasapi_PlayedFrames(&P, &Q) == 0 && Q != 0) {
    // P / Q is taken as seconds and scaled to the buffer's rate: P 96000, Q 48000 and 22050 Hz
    // give 44100 frames.
    int64_t c = DoubleToInt64(static_cast<double>(buffer->Format.SamplesPerSec) * static_cast<double>(P) / static_cast<double>(Q));
    // The device has not yet reached the buffer's first frame, so the cursor stays at the start
    // instead of going negative.
    if (c < buffer->StartFrame) {
      *playCursor = 0;
    } else {
      int64_t d = c - buffer->StartFrame;
      // With 100 frames and d at 250, a looping buffer reports frame 50 and a one-shot buffer
      // reports 100, one past its last frame.
      if (d < F) {
        *playCursor = static_cast<int>(d) * align;
      } else if (buffer->Loop && F > 0) {
        *playCursor = static_cast<int>(d % F) * align;
      } else {
        *playCursor = F * align;
      }
    }
  }
  return 0;
}

int SoundBuffer_MoveCursor(SoundBuffer* buffer, int bytePosition) {
  if (!buffer->Valid) return -1;
  const int align = buffer->Format.BlockAlign;
  // The end position itself is refused: a buffer of 100 frames accepts frames 0 to 99. A byte
  // position inside a frame is rounded down to that frame's start.
  if (align == 0 || bytePosition < 0 || bytePosition / align >= buffer->FrameCount) return -1;
  if (!Block_Mode()) {
    int result = Platform_Result(SoundBufferPlatform_MoveCursor(buffer, bytePosition));
    return result < 0 ? -1 : 0;
  }
  const int frame = bytePosition / align;
  // All positions move together under the lock, so the mixer cannot pick up a mixture of old and
  // new ones.
  EnterLock(&SoundSystem.MixerLock, __FILE__, __LINE__);
  buffer->PlayPosition = buffer->MixPosition = frame;
  buffer->ResamplePosition = frame;
  buffer->ResampleFraction = 0.0;
  buffer->CaptureHalfFrame = 0;
  // At the native rate the resample position now equals the mix position exactly, so plain mixing
  // can take over.
  if (buffer->Frequency < 0 || buffer->Frequency == static_cast<int>(buffer->Format.SamplesPerSec)) buffer->Resampling = 0;
  // StartFrame no longer matches the position after a jump. With this cleared,
  // SoundBuffer_ReadCursor uses the mixer's position until the buffer is put on the list again.
  buffer->ClockSynchronised = 0;
  LeaveLock(&SoundSystem.MixerLock);
  return 0;
}

// ---------------------------------------------------------------- rate

int SoundBuffer_SetRate(SoundBuffer* buffer, int frequency) {
  if (!buffer->Valid) return -1;
  // A rate of 0 asks for the format's own rate and is stored as -1.
  buffer->Frequency = frequency == 0 ? -1 : frequency;
  if (buffer->Frequency > 0 && buffer->Frequency != static_cast<int>(buffer->Format.SamplesPerSec)) {
    // Resampling takes up at the frame the mixer has reached, so a change of rate does not jump.
    buffer->Resampling = 1;
    buffer->ResamplePosition = buffer->MixPosition;
    buffer->ResampleFraction = 0.0;
  } else if (std::fabs(buffer->ResamplePosition - buffer->MixPosition) < 0.0001) {
    // Back at the native rate, resampling ends only if its position lies on the mix position:
    // 100.5 against 100 keeps it on.
    buffer->Resampling = 0;
  }
  // Also set when the rate returns to the native one. From then on SoundBuffer_ReadCursor leaves
  // the device clock aside, because StartFrame assumes a constant rate.
  buffer->RateChanged = 1;
  if (!Block_Mode()) return Platform_Result(SoundBufferPlatform_SetRate(buffer, frequency)) < 0 ? -1 : 0;
  return 0;
}

int SoundBuffer_ReadRate(SoundBuffer* buffer, int* frequency) {
  if (!buffer->Valid) return -1;
  if (!Block_Mode()) {
    int result = Platform_Result(SoundBufferPlatform_ReadRate(buffer, frequency));
    if (result != 2) return result;
  }
  *frequency = buffer->Frequency > 0 ? buffer->Frequency : static_cast<int>(buffer->Format.SamplesPerSec);
  return 0;
}

// ---------------------------------------------------------------- volume and pan

int SoundBuffer_SetGain(SoundBuffer* buffer, int channel, int level) {
  if (!buffer->Valid || channel < 0 || channel > 7) return -1;
  // The level is stored as given, in hundredths of a decibel. In block mode only channel 0 shapes
  // a plain buffer, and only channels 0 and 1 a 3D one.
  buffer->ChannelVolume[channel] = level;
  return SoundBuffer_ApplyGains(buffer);
}

int SoundBuffer_SetAllChannelGains(SoundBuffer* buffer, int level) {
  if (!buffer->Valid) return -1;
  for (int& v : buffer->ChannelVolume) v = level;
  return SoundBuffer_ApplyGains(buffer);
}

int SoundBuffer_ReadChannelGain(SoundBuffer* buffer, int channel, int* level) {
  if (!buffer->Valid || channel < 0 || channel > 7) return -1;
  if (level != nullptr) *level = buffer->ChannelVolume[channel];
  return 0;
}

int SoundBuffer_SetBalance(SoundBuffer* buffer, int pan) {
  if (!buffer->Valid) return -1;
  // Clamped on storing: 12000 becomes 10000. SoundBuffer_CombineLevels relies on this range to
  // keep its shares from going negative.
  buffer->Pan = pan < -10000 ? -10000 : (pan > 10000 ? 10000 : pan);
  return SoundBuffer_ApplyGains(buffer);
}

int SoundBuffer_ReadBalance(SoundBuffer* buffer, int* pan) {
  if (!buffer->Valid) return -1;
  if (pan != nullptr) *pan = buffer->Pan;
  return 0;
}

// The left and right levels of a 3D buffer: its channel volumes 0 and 1
// weighted by the 3D pan and the 3D volume factor, in hundredths of a
// decibel clamped to -10000..0.
void SoundBuffer_Levels3D(const SoundBuffer* buffer, int* left, int* right) {
  // With both volumes at 0, Pan3D at 0.5 and VolumeFactor3D at 0.5, the left factor is 1 * 0.5 *
  // 0.5 = 0.25 and the right is 0.5, which give the levels -1204 and -602.
  float a = Level_Gain(buffer->ChannelVolume[0]);
  float b = Level_Gain(buffer->ChannelVolume[1]);
  float q = buffer->Pan3D, f = buffer->VolumeFactor3D;
  if (q < 0.0f) a = a * (q + 1.0f);
  if (q > 0.0f) b = b * (1.0f - q);
  a *= f;
  b *= f;
  auto level = [](float factor) {
    // Silence is answered first, because the logarithm of 0 is not finite and could not be
    // converted to an integer.
    if (factor <= 0.0f) return -10000;
    double l = 20.0 * std::log10(factor) * 100.0;
    if (l < -10000.0) return -10000;
    if (l > 0.0) return 0;
    return static_cast<int>(l);
  };
  *left = level(a);
  *right = level(b);
}

// One pan and one level for left and right levels and the buffer's pan.
void SoundBuffer_CombineLevels(const SoundBuffer* buffer, int l, int r, int* pan, int* level) {
  int p = buffer->Pan;
  // Shifts the levels to a scale of 0 to 10000 and reduces the side the pan leads away from. A Pan
  // of 2500 leaves 7500 / 10000 of the left and all of the right.
  int L = p >= 0 ? 10000 - p : 10000;
  int R = p < 0 ? 10000 + p : 10000;
  int lv = (l + 10000) * L / 10000;
  int rv = (r + 10000) * R / 10000;
  int c, d;
  // The louder side gives the level and the ratio of the sides gives the pan. With l at 0, r at
  // -5000 and Pan at 0, lv is 10000 and rv 5000, so c is -5000 and d is 0. The louder side is also
  // the divisor; two silent sides are equal and take the last branch, which does not divide.
  if (lv > rv) {
    c = -10000 - static_cast<int>(-10000.0f / lv * rv);
    d = lv - 10000;
  } else if (lv < rv) {
    c = 10000 - static_cast<int>(10000.0f / rv * lv);
    d = rv - 10000;
  } else {
    c = 0;
    d = lv - 10000;
  }
  *pan = c;
  *level = d;
}

int SoundBuffer_ApplyGains(SoundBuffer* buffer) {
  if (!buffer->Valid) return -1;
  if (!Block_Mode()) return Platform_Result(SoundBufferPlatform_ApplyGains(buffer)) < 0 ? -1 : 0;
  // A plain buffer has one level and one pan. A 3D buffer has two levels, which are first folded
  // into one level and one pan; its own Pan is already part of that result and is not applied
  // again.
  if (!buffer->Is3D) {
    int v = buffer->ChannelVolume[0];
    // At the bottom of the range the gain is exactly 0, where the formula would leave 0.00001.
    buffer->VolumeGain = v <= -10000 ? 0.0f : Level_Gain(v);
    buffer->PanGain = Pan_Gain(buffer->Pan);
    return 0;
  }
  int l = 0, r = 0, c = 0, d = 0;
  SoundBuffer_Levels3D(buffer, &l, &r);
  SoundBuffer_CombineLevels(buffer, l, r, &c, &d);
  buffer->VolumeGain = d <= -10000 ? 0.0f : Level_Gain(d);
  buffer->PanGain = Pan_Gain(c);
  return 0;
}

// ---------------------------------------------------------------- 3D

int SoundBuffer_Apply3D(SoundBuffer* buffer, int force) {
  if (!buffer->Valid || !buffer->Is3D) return -1;
  // Without force, nothing is sent when nothing changed since the last successful apply.
  if (!force && !buffer->Dirty3D) return 0;
  // On failure the flag stays set, so the next call tries again.
  if (!SoundSystem.CaptureMode && SoundBufferPlatform_Apply3D(buffer) < 0) return -1;
  buffer->Dirty3D = 0;
  return 0;
}

int SoundBuffer_Set3DPlace(SoundBuffer* buffer, const Vector3F* position) {
  if (!buffer->Is3D) return -1;
  // A small move is ignored and also not stored, so slow drift adds up against the last stored
  // position: steps of 0.0004 along one axis get through on the third, at 0.0012.
  if (NearVector(buffer->Position3D, *position, 0.001f)) return 0;
  buffer->Position3D = *position;
  if (SoundBufferPlatform_SetPlace(buffer, position) < 0) return -1;
  return Buffer_After3DChange(buffer);
}

int SoundBuffer_Set3DSpeed(SoundBuffer* buffer, const Vector3F* velocity) {
  if (!buffer->Is3D) return -1;
  // The tolerance is per axis, so a change on one axis is enough to pass.
  if (NearVector(buffer->Velocity3D, *velocity, 0.001f)) return 0;
  buffer->Velocity3D = *velocity;
  if (SoundBufferPlatform_SetSpeed(buffer, velocity) < 0) return -1;
  return Buffer_After3DChange(buffer);
}

int SoundBuffer_Set3DFacing(SoundBuffer* buffer, const Vector3F* point, const Vector3F* up) {
  if (!buffer->Is3D) return -1;
  Vector3F scaled{}, front{}, side{}, newUp{};
  // Position3D is multiplied by OneMetreScale to bring it to the scale of the point before the two
  // are subtracted.
  Vec_MakeScaled(&scaled, buffer->Position3D, SoundSystem.OneMetreScale);
  Vec_MakeDifference(&front, *point, scaled);
  Vec_MakeNormalized(&front, front);
  // Two cross products turn the given up vector into one at right angles to front. With front
  // (0,0,1) and up (0,1,1), newUp becomes (0,1,0). Up must not be parallel to front, or the side
  // vector vanishes and leaves no direction to normalize.
  Vec_MakeCross(&side, front, *up);
  Vec_MakeCross(&newUp, side, front);
  Vec_MakeNormalized(&newUp, newUp);
  // Compared after normalizing, so another point along the same line of sight counts as no change.
  if (NearVector(buffer->Front3D, front, 1e-4f) && NearVector(buffer->Up3D, newUp, 1e-4f)) return 0;
  buffer->Front3D = front;
  buffer->Up3D = newUp;
  if (SoundBufferPlatform_SetFacing(buffer, &front, &newUp) < 0) return -1;
  return Buffer_After3DChange(buffer);
}

int SoundBuffer_Set3DReach(SoundBuffer* buffer, float radius) {
  if (!buffer->Is3D) return -1;
  if (Near(buffer->AudibleRadius, radius, 0.001f)) return 0;
  buffer->AudibleRadius = radius;
  if (SoundBufferPlatform_SetReach(buffer, radius) < 0) return -1;
  return Buffer_After3DChange(buffer);
}

int SoundBuffer_Set3DInnerReach(SoundBuffer* buffer, float radius) {
  if (!buffer->Is3D) return -1;
  if (Near(buffer->InnerRadius, radius, 0.001f)) return 0;
  buffer->InnerRadius = radius;
  if (SoundBufferPlatform_SetInnerReach(buffer, radius) < 0) return -1;
  return Buffer_After3DChange(buffer);
}

int SoundBuffer_Set3DConeAngles(SoundBuffer* buffer, float inner, float outer) {
  if (!buffer->Is3D) return -1;
  // Both angles must be unchanged to return early; if one moved, the pair is sent together.
  if (Near(buffer->ConeInnerAngle, inner, 0.001f) && Near(buffer->ConeOuterAngle, outer, 0.001f)) return 0;
  buffer->ConeInnerAngle = inner;
  buffer->ConeOuterAngle = outer;
  if (SoundBufferPlatform_SetConeAngles(buffer, inner, outer) < 0) return -1;
  return Buffer_After3DChange(buffer);
}

int SoundBuffer_Set3DConeGains(SoundBuffer* buffer, float inner, float outer) {
  if (!buffer->Is3D) return -1;
  if (Near(buffer->ConeInnerVolume, inner, 0.001f) && Near(buffer->ConeOuterVolume, outer, 0.001f)) return 0;
  buffer->ConeInnerVolume = inner;
  buffer->ConeOuterVolume = outer;
  if (SoundBufferPlatform_SetConeGains(buffer, inner, outer) < 0) return -1;
  return Buffer_After3DChange(buffer);
}

int SoundBuffer_SetReverbPreset(SoundBuffer* buffer, int preset) {
  if (!buffer->Valid || !buffer->Is3D) return -1;
  // The platform's answer is not passed on, so outside the checks above this reports success.
  if (!SoundSystem.CaptureMode) SoundBufferPlatform_SetReverbPreset(buffer, preset);
  return 0;
}

int SoundBuffer_SetReverb(SoundBuffer* buffer, const void* params) {
  if (!buffer->Valid || !buffer->Is3D) return -1;
  if (!SoundSystem.CaptureMode && SoundBufferPlatform_SetReverb(buffer, params) < 0) return -1;
  return 0;
}

int SoundBuffer_Cycle3D(SoundBuffer* buffer) {
  if (!buffer->Valid) return -1;
  // Block mode has no platform buffer to work on, so this fails instead of reporting success.
  if (Block_Mode()) return -1;
  return SoundBufferPlatform_Cycle(buffer) < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- capture pull

int SoundBuffer_PullFrames(SoundBuffer* buffer, int frames, int16_t* destination) {
  if (!buffer->Valid) return -1;
  // Outside capture mode the call succeeds without moving the position.
  if (!SoundSystem.CaptureMode || frames <= 0) return 0;
  const WaveFormat& f = buffer->Format;
  const int F = buffer->FrameCount;
  if (F <= 0 || buffer->Wave == nullptr) return 0;
  const bool half = f.SamplesPerSec == 22050;
  // When the format cannot be mixed or no destination is given, the sound is left out but the
  // position below still advances, so the buffer ends at the same time as if it had been heard.
  const bool usable = destination != nullptr && (f.SamplesPerSec == 44100 || half) &&
                      (f.BitsPerSample == 8 || f.BitsPerSample == 16) && (f.Channels == 1 || f.Channels == 2);
  if (usable) {
    const uint8_t* data = buffer->Wave->Data;
    auto frameAt = [&](int i, int& l, int& r) {
      const uint8_t* p = data + static_cast<size_t>(i) * f.BlockAlign;
      if (f.BitsPerSample == 16) {
        int16_t v[2] = {0, 0};
        // Copies one or two 16-bit samples without requiring the data to be aligned. A mono sample
        // goes to both sides.
        std::memcpy(v, p, f.Channels == 2 ? 4 : 2);
        l = v[0];
        r = f.Channels == 2 ? v[1] : v[0];
      } else {
        l = SoundSystem.Byte8Table[p[0]];
        r = f.Channels == 2 ? SoundSystem.Byte8Table[p[1]] : l;
      }
    };
    float gl = buffer->VolumeGain, gr = buffer->VolumeGain;
    // Only the side opposite the pan is lowered: a PanGain of 0.9 multiplies the left by 0.1.
    if (buffer->PanGain > 0.0f) gl *= 1.0f - buffer->PanGain;
    if (buffer->PanGain < 0.0f) gr *= 1.0f + buffer->PanGain;
    // Adds to what the destination already holds, so several buffers can be pulled into one block,
    // which must hold two samples for each frame. Sums are clamped: 30000 plus 5000 gives 32767
    // instead of wrapping to a negative value.
    auto add = [&](int k, int l, int r) {
      int vl = destination[k * 2] + static_cast<int>(l * gl);
      int vr = destination[k * 2 + 1] + static_cast<int>(r * gr);
      destination[k * 2] = static_cast<int16_t>(vl < -32768 ? -32768 : (vl > 32767 ? 32767 : vl));
      destination[k * 2 + 1] = static_cast<int16_t>(vr < -32768 ? -32768 : (vr > 32767 ? 32767 : vr));
    };
    int i = buffer->PlayPosition;
    int phase = half ? buffer->CaptureHalfFrame : 0;
    for (int k = 0; k < frames; ++k) {
      // A one-shot buffer leaves the rest of the destination as it was.
      if (i >= F) {
        if (!buffer->Loop) break;
        i = 0;
      }
      int l, r;
      frameAt(i, l, r);
      if (!half) {
        add(k, l, r);
        ++i;
        continue;
      }
      // At half rate each source frame yields two output frames, first itself and then the
      // midpoint to its successor: 100 followed by 200 gives 100, 150.
      if (phase == 0) {
        add(k, l, r);
        phase = 1;
      } else {
        // After the last frame of a one-shot buffer the successor is silence, so 100 is followed
        // by 50. A looping buffer uses its first frame.
        int nl = 0, nr = 0;
        if (i + 1 < F) {
          frameAt(i + 1, nl, nr);
        } else if (buffer->Loop) {
          frameAt(0, nl, nr);
        }
        add(k, l + (nl - l) / 2, r + (nr - r) / 2);
        phase = 0;
        ++i;
      }
    }
  }
  // A half-rate buffer carries an odd output frame over to the next pull, so
  // that uneven steps play what one step of their sum plays.
  const int k = half ? (buffer->CaptureHalfFrame + frames) / 2 : frames;
  // Must follow the computation of k, which needs the old value. Starting from 0, a pull of 3
  // moves 1 source frame and carries 1; the next pull of 3 moves 2 and carries 0.
  if (half) buffer->CaptureHalfFrame = (buffer->CaptureHalfFrame + frames) & 1;
  // Reaching the end exactly already counts as finished, so a one-shot buffer stops in the pull
  // that delivers its last frame.
  if (buffer->PlayPosition + k >= F) {
    if (!buffer->Loop) {
      buffer->PlayPosition = buffer->MixPosition = F;
      buffer->Playing = 0;
    } else {
      // Position 90 plus 20 in a buffer of 100 frames gives 10. The remainder covers pulls longer
      // than the whole buffer.
      buffer->PlayPosition = buffer->MixPosition = (buffer->PlayPosition + k - F) % F;
    }
  } else {
    buffer->PlayPosition += k;
    buffer->MixPosition += k;
  }
  return 0;
}

// ---------------------------------------------------------------- resampling routine

int SoundBuffer_Resample(const void* source, int sourceFrames, void* destination, int destinationFrames, int channels,
                         int sourceBits, int destinationBits, float step, int loop, int* outPosition, float* position,
                         int* ended, int* framesWritten) {
  const auto* src = static_cast<const uint8_t*>(source);
  const int srcBytes = sourceBits / 8;
  auto sampleAt = [&](int frame, int channel) -> int {
    if (frame >= sourceFrames) {
      if (!loop) return sourceBits == 8 && destinationBits == 8 ? 128 : 0;
      // Only the frame right after the last one can be asked for, as the second point of the
      // interpolation, so wrapping to 0 is enough.
      frame = 0;
    }
    const uint8_t* p = src + (static_cast<size_t>(frame) * channels + channel) * srcBytes;
    if (sourceBits == 16) {
      int16_t v;
      std::memcpy(&v, p, 2);
      // Moves signed 16-bit to unsigned 8-bit: -32768 becomes 0, 0 becomes 128 and 32767 becomes
      // 255.
      return destinationBits == 8 ? (v >> 8) + 128 : v;
    }
    return destinationBits == 16 ? SoundSystem.Byte8Table[p[0]] : p[0];
  };
  float pos = *position;
  int written = 0;
  if (ended != nullptr) *ended = 0;
  auto* dst = static_cast<uint8_t*>(destination);
  while (written < destinationFrames) {
    if (pos >= sourceFrames) {
      if (loop && sourceFrames > 0) {
        // Subtracting keeps the fraction, so 100.5 in a source of 100 frames goes on at 0.5. A
        // step longer than the source passes here several times.
        pos -= sourceFrames;
        continue;
      }
      pos = static_cast<float>(sourceFrames);
      if (ended != nullptr) *ended = 1;
      break;
    }
    int i = static_cast<int>(pos);
    // The fraction in 15 bits. At position 2.25, t is 8192, and between samples 100 and 200 the
    // value is 100 + (100 * 8192 >> 15) = 125. The largest 16-bit difference, 65535, times the
    // largest t, 32767, still fits in a 32-bit integer.
    int t = static_cast<int>((pos - i) * 32768.0f);
    for (int c = 0; c < channels; ++c) {
      int a = sampleAt(i, c), b = sampleAt(i + 1, c);
      int value = a + ((b - a) * t >> 15);
      if (destinationBits == 16) {
        int16_t v = static_cast<int16_t>(value);
        std::memcpy(dst + (static_cast<size_t>(written) * channels + c) * 2, &v, 2);
      } else {
        dst[static_cast<size_t>(written) * channels + c] = static_cast<uint8_t>(value);
      }
    }
    ++written;
    // The step is in source frames per output frame, so 0.5 doubles the number of frames.
    pos += step;
  }
  *position = pos;
  // Rounded down to a whole frame. The exact value goes back through position, and passing it to
  // the next call joins the two pieces without a jump.
  if (outPosition != nullptr) *outPosition = static_cast<int>(pos);
  if (framesWritten != nullptr) *framesWritten = written;
  return 0;
}
