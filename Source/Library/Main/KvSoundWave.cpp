// Korvan: WAV written three ways: file images in memory (the loaders hand PCM
// they hold to the load-from-memory path through them), soft sounds saved as
// files, and sound capture, which records what the Sound handles play as
// 16-bit stereo at 44,100 Hz while the application drives the clock.
#include <cstring>

#include "KvFile.h"
#include "KvGraphicsGraphLoadInternal.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoftSound.h"
#include "KvSoundHandle.h"
#include "KvSoundPlatform.h"

namespace {

// The capture in progress.
int g_capturing = 0;
// Counts frames, not bytes: FinishSoundCapture multiplies it by 4 to get the data size for the
// header.
uint64_t g_capturedFrames = 0;
// Non-null exactly while g_capturing is 1; BeginSoundCapture sets the pair and FinishSoundCapture
// clears it.
HANDLE g_captureFile = nullptr;

// memcpy because the header offsets need not be aligned; the bytes go out in host order, which
// must be little-endian for a RIFF file.
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
uint32_t Clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

WaveFormat FormatOf(const SoftSoundData* s) {
  WaveFormat f{};
  f.FormatTag = s->Format.FormatTag;
  f.Channels = s->Format.Channels;
  f.SamplesPerSec = s->Format.SamplesPerSec;
  f.BitsPerSample = s->Format.BitsPerSample;
  // Bytes per frame: 16-bit stereo gives 2 * (16 / 8) = 4.
  f.BlockAlign = static_cast<uint16_t>(f.Channels * (f.BitsPerSample / 8));
  f.AvgBytesPerSec = f.BlockAlign * f.SamplesPerSec;
  f.ExtraSize = 0;
  return f;
}

}  // namespace

// ---------------------------------------------------------------- images

int WriteWaveFileHeader(uint8_t* h, const void* format, int formatSize, uint64_t sampleSize) {
  const uint64_t F = static_cast<uint64_t>(formatSize);
  // The plain form takes F + 28 bytes besides the samples; RF64 is chosen once that whole image no
  // longer fits 32 bits.
  const bool rf64 = sampleSize + F + 28 > 0xFFFFFFFFull;
  uint8_t* p = h;
  if (!rf64) {
    std::memcpy(p, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: an 18-byte format with 100 bytes of samples
    // makes a 146-byte image and stores 138.
    Put32(p + 4, static_cast<uint32_t>(sampleSize + F + 20));
    std::memcpy(p + 8, "WAVEfmt ", 8);
    p += 16;
  } else {
    uint16_t align = 0;
    // The block alignment sits at byte 12 of the format. A shorter format leaves align at 0, and
    // the sample count below is then written as 0.
    if (formatSize >= 14) std::memcpy(&align, static_cast<const uint8_t*>(format) + 12, 2);
    std::memcpy(p, "RF64", 4);
    // All ones tells readers to take the real size from the ds64 chunk.
    Put32(p + 4, 0xFFFFFFFFu);
    std::memcpy(p + 8, "WAVEds64", 8);
    // The ds64 body: three 64-bit values and the 32-bit length of an empty table, 3 * 8 + 4 = 28.
    Put32(p + 16, 28);
    Put64(p + 20, sampleSize + F + 56);
    Put64(p + 28, sampleSize);
    Put64(p + 36, align != 0 ? sampleSize / align : 0);
    Put32(p + 44, 0);
    std::memcpy(p + 48, "fmt ", 4);
    p += 52;
  }
  // Both branches leave p just behind "fmt ", so the rest is shared.
  Put32(p, static_cast<uint32_t>(F));
  std::memcpy(p + 4, format, F);
  p += 4 + F;
  std::memcpy(p, "data", 4);
  Put32(p + 4, rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(sampleSize));
  // F + 28 for RIFF, F + 64 for RF64; callers size their buffers by these figures.
  return static_cast<int>(p + 8 - h);
}

int BuildWaveFileImage(void** image, uint64_t* imageSize, const void* format, int formatSize, const void* samples,
                       uint64_t sampleSize) {
  if (image == nullptr || imageSize == nullptr || format == nullptr || formatSize < 0 || formatSize > 0xFFFF ||
      (samples == nullptr && sampleSize > 0))
    return -1;
  const uint64_t F = static_cast<uint64_t>(formatSize);
  // 64 is the larger header overhead, so total below cannot wrap in either form.
  if (sampleSize > UINT64_MAX - F - 64) return -1;
  // Must stay the same test as in WriteWaveFileHeader, or the block allocated would not match the
  // header written into it.
  const bool rf64 = sampleSize + F + 28 > 0xFFFFFFFFull;
  const uint64_t total = sampleSize + F + (rf64 ? 64 : 28);
  auto* out = static_cast<uint8_t*>(KV_ALLOC(total));
  if (out == nullptr) {
    LogWriteUtf16(u"仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
    return -1;
  }
  const int header = WriteWaveFileHeader(out, format, formatSize, sampleSize);
  if (sampleSize > 0) std::memcpy(out + header, samples, sampleSize);
  *image = out;
  *imageSize = total;
  return 0;
}

// ---------------------------------------------------------------- saving

int SaveSoftSoundFileW(int handle, const WCHAR* path) {
  SoftSoundData* s = SoftSound_LookupPlain(handle, 1);
  if (s == nullptr || path == nullptr) return -1;
  // Opened only after the handle and path have passed, so a bad handle leaves no file behind.
  HANDLE file = OutFile_Open(path);
  if (file == nullptr) return -1;
  const WaveFormat format = FormatOf(s);
  const uint64_t D = static_cast<uint64_t>(format.BlockAlign) * static_cast<uint64_t>(s->FrameCount);
  // Room for the longer RF64 header around this format.
  uint8_t header[64 + sizeof format];
  const int length = WriteWaveFileHeader(header, &format, static_cast<int>(sizeof format), D);
  OutFile_Write(file, header, static_cast<uint64_t>(length), nullptr);
  if (D > 0) OutFile_Write(file, s->Samples, D, nullptr);
  OutFile_Close(file);
  return 0;
}

int SaveSoftSoundFileN(int handle, const char* path, size_t length) {
  GraphNameAsWide wide(path, static_cast<int64_t>(length));
  return wide.Ok() ? SaveSoftSoundFileW(handle, wide.Get()) : -1;
}

int SaveSoftSoundFile(int handle, const char* path) {
  GraphNameAsWide wide(path, -1);
  return wide.Ok() ? SaveSoftSoundFileW(handle, wide.Get()) : -1;
}

// ---------------------------------------------------------------- capture

int SetSoundCaptureMode(int flag) {
  // Folded to 0 or 1, so that 5 after 1 counts as no change and keeps the loaded sounds.
  flag = flag != 0;
  if (flag == SoundSystem.CaptureMode) return 0;
  if (SoundSystem.Initialised) DeleteAllSounds();
  SoundSystem.CaptureMode = flag;
  return 0;
}

int BeginSoundCapture(const WCHAR* path) {
  if (!SoundSystem.CaptureMode || g_capturing || path == nullptr) return -1;
  HANDLE file = OutFile_Open(path);
  if (file == nullptr) {
    LogWriteUtf16(u"サウンドキャプチャ保存用のファイルが開けませんでした。\n");
    return -1;
  }
  // Holds the header's place, 12 + 8 + 18 + 8 = 46 bytes, until FinishSoundCapture knows the
  // sizes.
  const uint8_t room[46] = {};
  OutFile_Write(file, room, sizeof room, nullptr);
  g_captureFile = file;
  g_capturing = 1;
  g_capturedFrames = 0;
  return 0;
}

// Advances the playing sounds by the given number of frames. Without a capture in progress block
// stays null and the buffers are still pulled, so playback moves on unrecorded.
int StepSoundCapture(int frames) {
  if (!SoundSystem.CaptureMode || frames < 0) return -1;
  int16_t* block = nullptr;
  if (g_capturing) {
    // Four bytes per stereo 16-bit frame, zeroed so that a step with nothing playing records
    // silence.
    block = static_cast<int16_t*>(TrackedCalloc(static_cast<uint64_t>(frames) * 4, __FILE__, __LINE__));
    if (block == nullptr) return -1;
  }
  HandleManager& m = HandleManagers[KV_HANDLEKIND_SOUND];
  if (m.SetUp) {
    // The handle lock is taken before the mixer lock and released after it; code taking both must
    // keep this order to avoid a deadlock.
    EnterLock(&m.Lock, __FILE__, __LINE__);
    EnterLock(&SoundSystem.MixerLock, __FILE__, __LINE__);
    for (int slot = m.LowestSlot; m.Count > 0 && slot <= m.HighestSlot; ++slot) {
      HandleHeader* record = m.Slots[slot];
      if (record == nullptr || record->LoadCount > 0) continue;
      auto* sound = reinterpret_cast<SoundHandleData*>(record);
      // A stream uses its first buffer only; other sounds are capped at 10, so a count of 12
      // visits 10.
      const int count = sound->StreamFlag ? 1 : (sound->PlayBufferCount < 10 ? sound->PlayBufferCount : 10);
      for (int i = 0; i < count; ++i) {
        SoundBuffer* b = &sound->Buffers[i];
        if (b->Valid && b->Playing) SoundBuffer_PullFrames(b, frames, block);
      }
    }
    LeaveLock(&SoundSystem.MixerLock);
    LeaveLock(&m.Lock);
  }
  if (g_capturing) {
    // Written after both locks are released, so the disk does not hold up other threads.
    OutFile_Write(g_captureFile, block, static_cast<uint64_t>(frames) * 4, nullptr);
    g_capturedFrames += static_cast<uint64_t>(frames);
    TrackedFree(block);
  }
  return 0;
}

int FinishSoundCapture() {
  // CaptureMode is not tested, so a capture can still be finished after the mode was switched off.
  if (!g_capturing) return -1;
  WaveFormat f{};
  f.FormatTag = 1;
  f.Channels = 2;
  f.SamplesPerSec = 44100;
  f.AvgBytesPerSec = 176400;
  f.BlockAlign = 4;
  f.BitsPerSample = 16;
  f.ExtraSize = 0;
  // The header is always the RIFF form; a capture past 4 GiB keeps its data
  // and gives the largest sizes the form can hold.
  const uint64_t D = g_capturedFrames * 4;
  uint8_t header[46];
  std::memcpy(header, "RIFF", 4);
  // The 46-byte header less the first 8 bytes: one second is 176,400 bytes of data and stores
  // 176,438.
  Put32(header + 4, Clamp32(D + 38));
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Put32(header + 16, 18);
  std::memcpy(header + 20, &f, 18);
  std::memcpy(header + 38, "data", 4);
  Put32(header + 42, Clamp32(D));
  // Back to the start, over the 46 zero bytes; the samples behind them stay untouched.
  OutFile_Seek(g_captureFile, 0, 0);
  OutFile_Write(g_captureFile, header, sizeof header, nullptr);
  OutFile_Close(g_captureFile);
  g_captureFile = nullptr;
  g_capturing = 0;
  return 0;
}
