// Korvan: the beep: a sine tone of a settable frequency on three play
// buffers of half a second each, kept filled a block at a time by the
// stream refill. A frequency change moves to the next buffer; a buffer
// comes in muted and goes out muted, each for 16 ms, so the tone starts,
// stops and changes without clicks.
#include <cstring>

#include "KvBaseFunction.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoundBeep.h"
#include "KvSystem.h"

namespace {

constexpr int kBeepFrames = 22050;
// One refill is an eighth of a second. Four blocks make 22,048 frames, two fewer than the buffer
// holds, so block edges shift on each round and a block can run over the buffer's end.
constexpr int kBlockFrames = 5512;
constexpr int kFadeMs = 16;

// Holds the "Sound" kind's lock for a scope, so each early return releases it. StartBeep holds it
// while calling SetBeepFrequency, which takes it again, so the lock must allow the same thread to
// enter twice.
struct SoundKindHold {
  SoundKindHold() { EnterLock(&HandleManagers[KV_HANDLEKIND_SOUND].Lock, __FILE__, __LINE__); }
  ~SoundKindHold() { LeaveLock(&HandleManagers[KV_HANDLEKIND_SOUND].Lock); }
};

bool BlockMode() { return SoundSystem.SelfMixing || SoundSystem.CaptureMode; }

void Beep_SetMainGain(BeepRecord& r, int gain) {
  if (!r.Buffer.Valid) return;
  r.Buffer.ChannelVolume[0] = gain;
  SoundBuffer_ApplyGains(&r.Buffer);
}

// Muted, looping, at full volume 16 ms from now.
void Beep_StartRecord(BeepRecord& r, int now) {
  // Muting comes before the start, otherwise the first samples would sound at the old gain.
  // Clearing FadeOut below also cancels a pending stop; left set, it would make Beep_Service halt
  // the restarted buffer.
  Beep_SetMainGain(r, -10000);
  SoundBuffer_Start(&r.Buffer, 1);
  r.FadeIn = 1;
  r.FadeInStart = now;
  r.FadeOut = 0;
  r.FadeOutStart = 0;
}

// 16 ms or more since `start`, or the clock went backwards.
bool Beep_Due(int now, int start) { return now - start >= kFadeMs || now < start; }

}  // namespace

int CreateBeepBuffers() {
  WaveFormat f{};
  f.FormatTag = 1;
  f.Channels = 1;
  f.SamplesPerSec = 44100;
  f.BitsPerSample = 16;
  f.BlockAlign = 2;
  f.AvgBytesPerSec = 88200;
  for (BeepRecord& r : SoundSystem.Beep) {
    // A buffer that is already valid counts as a failure, so ReleaseBeepBuffers has to run before
    // the buffers can be made again.
    if (r.Buffer.Valid || SoundBuffer_Create(&r.Buffer, kBeepFrames * 2, &f, nullptr, 0) < 0) {
      LogWriteUtf16(u"BEEP音用のサウンドバッファの作成に失敗しました\n");
      return -1;
    }
    r.Buffer.Frequency = -1;
    for (int& v : r.Buffer.ChannelVolume) v = 0;
    r.Buffer.Pan = 0;
    SoundBuffer_ApplyGains(&r.Buffer);
  }
  return 0;
}

int ReleaseBeepBuffers() {
  for (BeepRecord& r : SoundSystem.Beep) {
    if (r.Buffer.Valid && SoundBuffer_IsActive(&r.Buffer) == 1) SoundBuffer_Halt(&r.Buffer, 0);
    if (r.Buffer.Valid) SoundBuffer_Release(&r.Buffer);
    // The table must be freed before the memset, which wipes the only pointer to it.
    TrackedFree(r.Period);
    std::memset(&r, 0, sizeof r);
  }
  // A frequency of 0 means none has been chosen, and StartBeep then picks 1500 Hz.
  SoundSystem.BeepFrequency = 0;
  SoundSystem.BeepOn = 0;
  SoundSystem.BeepCurrent = 0;
  return 0;
}

int RefillBeepBuffer(int index) {
  if (index < 0 || index > 2) return -1;
  BeepRecord& r = SoundSystem.Beep[index];
  void* part[2] = {};
  int length[2] = {};
  // Positions count frames and the buffer counts bytes, hence the factor 2 for 16-bit mono. A
  // block that crosses the buffer's end comes back as two parts.
  if (!r.Buffer.Valid || r.Period == nullptr || r.PeriodFrames <= 0 ||
      SoundBuffer_MapRegion(&r.Buffer, r.WritePosition * 2, kBlockFrames * 2, &part[0], &length[0], &part[1],
                            &length[1]) < 0) {
    LogWriteUtf16(u"BEEP音用のサウンドバッファのロックに失敗しました\n");
    return -1;
  }
  for (int p = 0; p < 2; ++p) {
    auto* out = static_cast<int16_t*>(part[p]);
    for (int i = 0; out != nullptr && i < length[p] / 2; ++i) {
      out[i] = r.Period[r.Phase];
      if (++r.WritePosition >= kBeepFrames) r.WritePosition = 0;
      // Phase wraps at the period and WritePosition at the buffer's end, each on its own. The wave
      // therefore runs on smoothly even though the buffer is no whole number of periods.
      if (++r.Phase >= r.PeriodFrames) r.Phase = 0;
    }
  }
  if (!BlockMode()) SoundBuffer_UnmapRegion(&r.Buffer, part[0], length[0], part[1], length[1]);
  return 0;
}

int SetBeepFrequency(int frequency) {
  if (frequency <= 0 || frequency > 22050) return -1;
  SoundKindHold hold;
  SoundSystemState& s = SoundSystem;
  if (frequency == s.BeepFrequency) return 0;
  const int previous = s.BeepCurrent;
  const int next = (s.BeepCurrent + 1) % 3;
  BeepRecord& r = s.Beep[next];
  if (r.Buffer.Valid) SoundBuffer_Halt(&r.Buffer, 0);
  r.WritePosition = r.Phase = 0;
  r.FadeIn = r.FadeInStart = r.FadeOut = r.FadeOutStart = 0;
  // Whole frames only: 1500 Hz gives 29 frames, which sounds at about 1521 Hz. The upper limit of
  // 22,050 Hz keeps the period at 2 frames or more.
  const int period = 44100 / frequency;
  if (r.Period == nullptr || r.PeriodCapacity < period) {
    // The new table is allocated before the old one is freed, so a failure leaves the record with
    // a table that matches its capacity.
    auto* table = static_cast<int16_t*>(TrackedAlloc(static_cast<uint64_t>(period) * 2, __FILE__, __LINE__));
    if (table == nullptr) {
      LogWriteUtf16(u"BEEP音用の作業用メモリの確保に失敗しました\n");
      return -1;
    }
    TrackedFree(r.Period);
    r.Period = table;
    r.PeriodCapacity = period;
  }
  r.PeriodFrames = period;
  for (int i = 0; i < period; ++i) {
    float sine = 0.0f, cosine = 0.0f;
    SineCosineTableF(static_cast<float>(2.0 * 3.14159265358979323846 * i / period), &sine, &cosine);
    r.Period[i] = static_cast<int16_t>(sine * 32765.0f);
  }
  // The first block is written before the new frequency and index are stored. If it fails, the
  // current record stays the one in use.
  if (RefillBeepBuffer(next) < 0) return -1;
  s.BeepFrequency = frequency;
  s.BeepCurrent = next;
  if (s.BeepOn) {
    const int now = ClockMs();
    BeepRecord& old = s.Beep[previous];
    Beep_SetMainGain(old, -10000);
    old.FadeOut = 1;
    old.FadeOutStart = now;
    Beep_StartRecord(r, now);
  }
  return 0;
}

int StartBeep() {
  if (!SoundPlatform_IsOpen()) return -1;
  SoundKindHold hold;
  SoundSystemState& s = SoundSystem;
  if (s.BeepOn) return 0;
  if (s.BeepFrequency == 0 && SetBeepFrequency(1500) < 0) return -1;
  Beep_StartRecord(s.Beep[s.BeepCurrent], ClockMs());
  s.BeepOn = 1;
  return 0;
}

int StopBeep() {
  if (!SoundPlatform_IsOpen()) return -1;
  SoundKindHold hold;
  SoundSystemState& s = SoundSystem;
  if (!s.BeepOn) return 0;
  BeepRecord& r = s.Beep[s.BeepCurrent];
  Beep_SetMainGain(r, -5000);
  // A pending fade-in has to be cancelled, or Beep_Service would raise the gain to full again
  // during the fade-out. The buffer itself is halted there, once 16 ms have passed.
  r.FadeIn = r.FadeInStart = 0;
  r.FadeOut = 1;
  r.FadeOutStart = ClockMs();
  s.BeepOn = 0;
  return 0;
}

int Beep_Service() {
  const int now = ClockMs();
  for (int i = 0; i < 3; ++i) {
    BeepRecord& r = SoundSystem.Beep[i];
    if (r.Buffer.Valid && SoundBuffer_IsActive(&r.Buffer) == 1) {
      int cursor = 0;
      SoundBuffer_ReadCursor(&r.Buffer, &cursor, nullptr);
      cursor /= 2;
      int ahead = r.WritePosition - cursor;
      // The distance is taken around the ring: write position 1,000 and cursor 21,000 give
      // -20,000, then 2,050 frames. That is no more than one block, so another is written, and the
      // lead stays at 11,024 frames or less after it.
      if (ahead < 0) ahead += kBeepFrames;
      if (ahead <= kBlockFrames) RefillBeepBuffer(i);
    }
    if (r.FadeIn && Beep_Due(now, r.FadeInStart)) {
      Beep_SetMainGain(r, 0);
      r.FadeIn = r.FadeInStart = 0;
    }
    if (r.FadeOut && Beep_Due(now, r.FadeOutStart)) {
      if (r.Buffer.Valid) SoundBuffer_Halt(&r.Buffer, 0);
      r.FadeOut = r.FadeOutStart = 0;
    }
  }
  return 0;
}

int Beep_Pause(int pause) {
  SoundSystemState& s = SoundSystem;
  if (!s.BeepOn) return 0;
  // Only the current record is paused or restarted; one still fading out after a frequency change
  // is left to Beep_Service.
  SoundBuffer* buffer = &s.Beep[s.BeepCurrent].Buffer;
  if (!buffer->Valid) return -1;
  return pause ? SoundBuffer_Halt(buffer, 0) : SoundBuffer_Start(buffer, 1);
}
