// Korvan: soft sounds: the SoftSound record and its creation (plain sounds
// and players), loading from files and images, frame access as integers and
// floats, conversions, copying and deletion. Plain soft sounds take no lock;
// players are linked into the sound system's player list under the kind's lock.
#include "KvSoftSound.h"

#include <cmath>
#include <cstring>

#include "KvASyncLoad.h"
#include "KvFile.h"
#include "KvGraphicsGraphLoadInternal.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoundConvert.h"
#include "KvSoundHandle.h"
#include "KvSystem.h"

namespace {

// Each handle is made in two stages: an empty record is reserved first, then filled with a format
// and sample memory or with a player, either at once or by a queued job. Both routes run the same
// fill function, and a failed fill deletes the handle, so a handle returned by a queued call can
// still disappear later. Afterwards calls reach the record through the lookups, which decide
// whether to wait for a pending load and whether a player is acceptable. Frame access and the
// converting copies classify the format into a sample kind and share one set of readers and
// writers, which fixes the scale and clamping of stored values.
constexpr int kAbsolutePathBytes = 2048;

// The sign is tested first so that the -1 of a failed creation is refused before its bits are read
// as a kind.
bool IsSoftSoundHandle(int handle) {
  return handle >= 0 && ((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) == KV_HANDLEKIND_SOFTSOUND;
}

// The main thread waits while the window is inactive before making a handle.
void Create_WaitForWindow() {
  if (IsMainThread()) WaitWhileInactive();
}

// The result is narrowed to int, so both limits must themselves lie in the int range.
int Clamp(int64_t v, int64_t low, int64_t high) { return static_cast<int>(v < low ? low : (v > high ? high : v)); }

// Truncates toward zero and clamps; NaN gives 0.
int TruncClamp(double v, double low, double high) {
  if (!(v == v)) return 0;
  // The limits are tested before the cast because converting a double outside the int range is
  // undefined in C++. Values between them lose their fraction: -1.9 becomes -1.
  if (v <= low) return static_cast<int>(low);
  if (v >= high) return static_cast<int>(high);
  return static_cast<int>(v);
}

// ---- the stored value forms of one sample
enum SampleKind { kOther, kInt8, kInt16, kInt24, kInt32, kFloat };

// Tag 1 is integer PCM and tag 3 is float. Float is taken as 4 bytes without looking at the bit
// count, which holds because SetupSoftSoundRecord stores 32 for every float format. An integer
// width outside the four cases, such as 12, gives kOther, which the readers answer with zero and
// the writers ignore.
SampleKind KindOf(const WaveFormat& f) {
  if (f.FormatTag == 3) return kFloat;
  if (f.FormatTag != 1) return kOther;
  switch (f.BitsPerSample) {
    case 8: return kInt8;
    case 16: return kInt16;
    case 24: return kInt24;
    case 32: return kInt32;
    default: return kOther;
  }
}

// Integers come back in their own stored scale: 8-bit as 0 to 255, the wider forms signed. Float
// is the exception and is brought to the 16-bit scale, so a caller must know the format to
// interpret the number.
int ReadInt(const uint8_t* p, SampleKind kind) {
  switch (kind) {
    case kInt8: return p[0];
    case kInt16: {
      int16_t v;
      // Copying the bytes avoids any demand on the alignment of p and any type punning through a
      // cast pointer.
      std::memcpy(&v, p, 2);
      return v;
    }
    // The three bytes are moved to the top of a 32-bit word and shifted back down so that the sign
    // bit spreads. Bytes FF FF FF become 0xFFFFFF00, which is -256, and the shift by 8 gives -1.
    case kInt24: return static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) << 8) >> 8;
    case kInt32: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case kFloat: {
      float v;
      std::memcpy(&v, p, 4);
      // 0.5 reads as 16384. The clamp is to the int range and not to 16 bits, so an overdriven 2.0
      // reads as 65536.
      return TruncClamp(static_cast<double>(v) * 32768.0, -2147483648.0, 2147483647.0);
    }
    default: return 0;
  }
}

// Full scale maps to about -1 to 1. The 8-bit form is centred on 127: 127 gives 0, 255 gives
// exactly 1.0 and 0 gives -0.9921875. WriteFloat uses the same centre, and the two must change
// together.
float ReadFloat(const uint8_t* p, SampleKind kind) {
  switch (kind) {
    case kInt8: return static_cast<float>(p[0] - 127) * 0.0078125f;
    case kInt16: return static_cast<float>(ReadInt(p, kind)) / 32768.0f;
    case kInt24: return static_cast<float>(ReadInt(p, kind) / 8388608.0);
    // The division is done in double and rounded to float once at the end, because a float cannot
    // hold every 32-bit integer.
    case kInt32: return static_cast<float>(ReadInt(p, kind) / 2147483648.0);
    case kFloat: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    default: return 0.0f;
  }
}

// Stores the low bytes of v with no range check, so the callers clamp first. A float kind writes
// nothing here; WriteInt and WriteFloat store floats themselves.
void WriteRaw(uint8_t* p, SampleKind kind, int v) {
  switch (kind) {
    case kInt8: p[0] = static_cast<uint8_t>(v); break;
    case kInt16: {
      int16_t s = static_cast<int16_t>(v);
      std::memcpy(p, &s, 2);
      break;
    }
    case kInt24:
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      p[2] = static_cast<uint8_t>(v >> 16);
      break;
    case kInt32: std::memcpy(p, &v, 4); break;
    default: break;
  }
}

// The counterpart of ReadInt, with the same scale for each kind. Out-of-range values are clamped
// and do not wrap: 300 into an 8-bit sample stores 255, and 40000 into a 16-bit one stores 32767.
void WriteInt(uint8_t* p, SampleKind kind, int v) {
  switch (kind) {
    case kInt8: WriteRaw(p, kind, Clamp(v, 0, 255)); break;
    case kInt16: WriteRaw(p, kind, Clamp(v, -32768, 32767)); break;
    case kInt24: WriteRaw(p, kind, Clamp(v, -8388608, 8388607)); break;
    case kInt32: WriteRaw(p, kind, v); break;
    case kFloat: {
      // Undoes the 16-bit scale that ReadInt applies to floats: 16384 is stored as 0.5. No clamp
      // is made, so larger integers give values beyond 1.0.
      float f = static_cast<float>(v) / 32768.0f;
      std::memcpy(p, &f, 4);
      break;
    }
    default: break;
  }
}

// Scales, truncates toward zero and clamps. For 16 bits, 0.5 stores 16384, while 1.0 scales to
// 32768 and is held at 32767. For 8 bits, 0 stores 127, and -1.0 scales to -1 and is held at 0.
// NaN becomes 0 in the integer kinds, whereas a float destination takes the value unchanged.
void WriteFloat(uint8_t* p, SampleKind kind, float v) {
  switch (kind) {
    case kInt8: WriteRaw(p, kind, TruncClamp(static_cast<float>(v * 128.0f + 127.0f), 0.0, 255.0)); break;
    case kInt16: WriteRaw(p, kind, TruncClamp(static_cast<float>(v * 32768.0f), -32768.0, 32767.0)); break;
    case kInt24: WriteRaw(p, kind, TruncClamp(v * 8388608.0, -8388608.0, 8388607.0)); break;
    case kInt32: WriteRaw(p, kind, TruncClamp(v * 2147483648.0, -2147483648.0, 2147483647.0)); break;
    case kFloat: std::memcpy(p, &v, 4); break;
    default: break;
  }
}

// ---- record set-up

int SetupSoftSoundRecord(int handle, int isPlayer, int channels, int bits, int rate, int isFloat, int64_t frames) {
  auto* record = reinterpret_cast<SoftSoundData*>(LookupHandle(handle));
  if (record == nullptr) return -1;
  WaveFormat& f = record->Format;
  f.FormatTag = isFloat ? 3 : 1;
  // A float format ignores the bits argument and is 32 bits wide, which is what KindOf and the
  // 4-byte float copies count on.
  f.BitsPerSample = static_cast<uint16_t>(isFloat ? 32 : bits);
  f.Channels = static_cast<uint16_t>(channels);
  f.SamplesPerSec = static_cast<uint32_t>(rate);
  f.ExtraSize = 0;
  // Bytes in one frame over all channels: 2 channels of 16 bits give 4. FormatUsable has to run
  // first, as it keeps this product within 16 bits.
  f.BlockAlign = static_cast<uint16_t>(channels * (f.BitsPerSample / 8));
  f.AvgBytesPerSec = f.BlockAlign * f.SamplesPerSec;
  if (!isPlayer) {
    // The product may wrap for a huge count, which is harmless for an unsigned type: the next
    // statement allocates only if the division test shows that it fits.
    const uint64_t bytes = static_cast<uint64_t>(frames) * f.BlockAlign;
    // The zero test must stand before the division. With 4-byte frames, the largest accepted count
    // is INT64_MAX / 4.
    record->Samples = f.BlockAlign == 0 || frames > INT64_MAX / f.BlockAlign ? nullptr
                                                                              : static_cast<uint8_t*>(KV_ALLOC(bytes));
    if (record->Samples == nullptr) {
      LogWriteUtf16(u"ソフトハンドルの波形を格納するメモリ領域の確保に失敗しました in AddSoftSoundData\n");
      return -1;
    }
    // Set only once the memory is held, because FrameAt uses this count as the bound for reaching
    // into Samples.
    record->FrameCount = frames;
    record->IsPlayer = 0;
    return 0;
  }
  // Set before the player's own setup, since SoftSound_Terminate chooses between player release
  // and freeing Samples by this flag.
  record->IsPlayer = 1;
  return SoftSoundPlayer_Setup(record);
}

// Refuses formats whose frames have no bytes, and counts that cannot be held.
bool FormatUsable(int isPlayer, int channels, int bits, int rate, int64_t frames, int isFloat) {
  // A rate of 0 is accepted for a plain sound, whose memory size does not depend on it; the player
  // test further down asks for at least 1.
  if (channels < 1 || channels > 65535 || frames < 0 || rate < 0) return false;
  const int64_t align = static_cast<int64_t>(channels) * ((isFloat ? 32 : bits) / 8);
  // Bits are counted in whole bytes, so a 4-bit width gives 0 and is refused. The upper limit is
  // what the 16-bit BlockAlign can hold.
  if (align <= 0 || align > 65535) return false;
  // A player's sizes are kept in 32 bits: one second plus its lead must fit.
  if (isPlayer && (rate < 1 || align * rate > 0x3FFFFFFF)) return false;
  return true;
}

// Fills a reserved handle, called directly or from the queued job. With a source of 0 or above,
// the passed channels, bits, rate and float flag are replaced by those of the source, then checked
// like any others. On -1 the handle still exists, and the caller has to delete it.
int BuildSoftSoundHandle(int handle, int isPlayer, int channels, int bits, int rate, int64_t frames, int isFloat,
                         int source) {
  if (!SoundPlatform_IsOpen() || LookupHandle(handle) == nullptr) return -1;
  // The source must be a plain sound even when a player is being made, as the query refuses
  // players. Off the main thread it must also have finished loading, because the lookup does not
  // wait there.
  if (source >= 0 && QuerySoftSoundFormat(source, &channels, &bits, &rate, &isFloat) != 0) return -1;
  if (!FormatUsable(isPlayer, channels, bits, rate, frames, isFloat)) return -1;
  return SetupSoftSoundRecord(handle, isPlayer, channels, bits, rate, isFloat, frames);
}

// The arguments must be unpacked in exactly the order and types in which CreateSoftSoundHandle
// packs them, since the cursor alone tells where each one starts.
int RunSoftSoundCreateRequest(LoadRequest* request) {
  const uint8_t* area = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  int handle = UnpackLoadArgInt(area, &cursor);
  int isPlayer = UnpackLoadArgInt(area, &cursor);
  int channels = UnpackLoadArgInt(area, &cursor);
  int bits = UnpackLoadArgInt(area, &cursor);
  int rate = UnpackLoadArgInt(area, &cursor);
  int64_t frames = UnpackLoadArgInt64(area, &cursor);
  int isFloat = UnpackLoadArgInt(area, &cursor);
  int source = UnpackLoadArgInt(area, &cursor);
  int result = BuildSoftSoundHandle(handle, isPlayer, channels, bits, rate, frames, isFloat, source);
  HandleHeader* record = LookupHandle(handle);
  // The result is stored before the load is ended, so that whoever was waiting finds it in place.
  // Deleting a failed handle comes last, after its load no longer counts as pending.
  if (record != nullptr) record->LoadResult = result;
  EndHandleLoad(handle);
  if (result < 0) DeleteHandle(handle, 0, 0);
  return 0;
}

// ---- loading

int DecodeIntoSoftSound(const SoundLoadSettings* settings, int handle, const WCHAR* path, const void* image,
                        uint64_t size) {
  if (!SoundPlatform_IsOpen() || LookupHandle(handle) == nullptr) return -1;
  StreamInterface stream{};
  MemoryStreamData* memory = nullptr;
  uint64_t file = 0;
  // A path takes precedence over the memory image. Either way the converter sees just a table of
  // stream functions and a value to pass to them.
  if (path != nullptr) {
    file = PathStream_Open(path, 0, 1, 0);
    if (file == 0) return -1;
    stream = StreamInterface{*GetFileStreamOps(), file};
  } else {
    memory = MemoryStream_Open(image, static_cast<int64_t>(size));
    if (memory == nullptr) return -1;
    stream = StreamInterface{*GetMemoryStreamOps(), reinterpret_cast<uint64_t>(memory)};
  }
  // Closes whichever stream was opened and clears both variables, so a second call would do
  // nothing. Every exit after this point must go through it.
  auto closeStream = [&]() {
    if (file != 0) PathStream_Close(file);
    if (memory != nullptr) MemoryStream_Close(reinterpret_cast<uint64_t>(memory));
    file = 0;
    memory = nullptr;
  };
  SoundConvertState conversion;
  std::memset(&conversion, 0, sizeof conversion);
  if (SoundConvert_Setup(&conversion, &stream, settings->SkipFlags, settings->OggSampleBytes, settings->OggFileLayer) !=
      0) {
    LogWriteUtf16(u"ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました\n");
    closeStream();
    return -1;
  }
  WaveFormat format{};
  void* pcm = nullptr;
  uint64_t pcmSize = 0;
  if (SoundConvert_DecodeAll(&conversion, &format, &pcm, &pcmSize) != 0) {
    LogWriteUtf16(u"ソフトサウンド用の音声ファイルを格納するメモリ領域の確保に失敗しました\n");
    // The conversion was set up with the address of the stream, so it is released while the stream
    // is still open.
    SoundConvert_Release(&conversion);
    closeStream();
    TrackedFree(pcm);
    return -1;
  }
  SoundConvert_Release(&conversion);
  closeStream();
  const int isFloat = format.FormatTag == 3;
  // Bytes of an incomplete last frame are dropped: 10 bytes of 4-byte frames count as 2 frames.
  const int64_t frames = format.BlockAlign != 0 ? static_cast<int64_t>(pcmSize / format.BlockAlign) : 0;
  // The format comes from the decoded data, so it passes the same test as a caller's format before
  // any memory is sized from it.
  if (!FormatUsable(0, format.Channels, format.BitsPerSample, static_cast<int>(format.SamplesPerSec), frames, isFloat) ||
      SetupSoftSoundRecord(handle, 0, format.Channels, format.BitsPerSample, static_cast<int>(format.SamplesPerSec),
                           isFloat, frames) != 0) {
    TrackedFree(pcm);
    return -1;
  }
  auto* record = reinterpret_cast<SoftSoundData*>(LookupHandle(handle));
  // The record owns its own allocation, made by the setup call above. The decoded buffer is
  // temporary and is freed on both outcomes.
  std::memcpy(record->Samples, pcm, static_cast<size_t>(frames) * record->Format.BlockAlign);
  TrackedFree(pcm);
  return 0;
}

int RunSoftSoundLoadRequest(LoadRequest* request) {
  const uint8_t* area = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  SoundLoadSettings settings;
  // Copied out because a packed struct may start at any byte offset.
  std::memcpy(&settings, UnpackLoadArgStruct(area, &cursor), sizeof settings);
  int handle = UnpackLoadArgInt(area, &cursor);
  const WCHAR* path = UnpackLoadArgString(area, &cursor);
  const void* image = UnpackLoadArgPointer(area, &cursor);
  uint64_t size = UnpackLoadArgSize(area, &cursor);
  // The starter packs an empty string when loading from memory; turning it back into null makes
  // the decoder choose the image.
  if (path != nullptr && path[0] == 0) path = nullptr;
  int result = DecodeIntoSoftSound(&settings, handle, path, image, size);
  HandleHeader* record = LookupHandle(handle);
  if (record != nullptr) record->LoadResult = result;
  EndHandleLoad(handle);
  if (result < 0) DeleteHandle(handle, 0, 0);
  return 0;
}

// Queues the job that fills the handle, its arguments packed by pack (which
// counts them when given no area); the handle, or -1 with the handle deleted.
template <class Pack>
int QueueSoftSoundJob(int handle, Pack pack, int (*process)(LoadRequest*)) {
  LoadRequest* request = AllocLoadRequest(pack(nullptr));
  if (request == nullptr) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  pack(GetLoadRequestArgs(request));
  // Must be set before queuing, because a load thread may pick the request up as soon as it is
  // queued.
  request->Process = process;
  if (QueueHandleLoadRequest(handle, request) != 0) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

}  // namespace

// ---------------------------------------------------------------- lookups

SoftSoundData* SoftSound_Lookup(int handle, int wait) {
  if (!IsSoftSoundHandle(handle)) return nullptr;
  HandleHeader* record = LookupHandle(handle);
  if (record == nullptr) return nullptr;
  // Without wait, a handle that is still loading is returned as it stands, and its format and
  // samples may not be filled in yet.
  if (wait && record->LoadCount > 0) {
    if (!IsMainThread()) return nullptr;  // the waits serve the main thread only
    int slot = record->LoadRequestSlot;
    // A single pending request is completed on the spot if possible. With several requests, no
    // slot, or a failed attempt, the thread waits for the load instead.
    if (record->LoadCount > 1 || slot < 0 || CompleteLoadNow(slot) != 0) {
      if (WaitUntilLoaded(handle) != 0) return nullptr;
    }
    // Looked up again because a failed load deletes its handle, which would leave the earlier
    // pointer stale.
    record = LookupHandle(handle);
    if (record == nullptr) return nullptr;
  }
  if (record->DeleteQueued) return nullptr;
  return reinterpret_cast<SoftSoundData*>(record);
}

// The gate for everything that touches Samples or FrameCount: a player gives null here, as its
// setup does not go through the sample allocation.
SoftSoundData* SoftSound_LookupPlain(int handle, int wait) {
  SoftSoundData* record = SoftSound_Lookup(handle, wait);
  return record != nullptr && !record->IsPlayer ? record : nullptr;
}

// ---------------------------------------------------------------- creation

int CreateSoftSoundHandle(int isPlayer, int channels, int bits, int rate, int64_t frames, int isFloat, int source,
                          int async) {
  if (!SoundSystem.Initialised) return -1;
  if (frames < 0) return -1;
  Create_WaitForWindow();
  int handle = NewHandle(KV_HANDLEKIND_SOFTSOUND, 0, -1);
  if (handle < 0) return -1;
  // In this mode the handle is returned before the format has been checked. A bad format shows up
  // only when the job fails and deletes the handle.
  if (async) {
    // Runs twice inside QueueSoftSoundJob, first to count bytes and then to write them, both
    // before this function returns. That is why capturing the arguments by reference is sound.
    auto pack = [&](void* area) {
      int32_t cursor = 0;
      PackLoadArgInt(area, &cursor, handle);
      PackLoadArgInt(area, &cursor, isPlayer);
      PackLoadArgInt(area, &cursor, channels);
      PackLoadArgInt(area, &cursor, bits);
      PackLoadArgInt(area, &cursor, rate);
      PackLoadArgInt64(area, &cursor, frames);
      PackLoadArgInt(area, &cursor, isFloat);
      PackLoadArgInt(area, &cursor, source);
      return cursor;
    };
    return QueueSoftSoundJob(handle, pack, RunSoftSoundCreateRequest);
  }
  if (BuildSoftSoundHandle(handle, isPlayer, channels, bits, rate, frames, isFloat, source) != 0) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

// Integer samples with no source sound; the -1 makes the passed format count.
static int CreatePlain(int channels, int bits, int rate, int64_t frames) {
  return CreateSoftSoundHandle(0, channels, bits, rate, frames, 0, -1, IsAsyncLoadMode());
}
// The frame count is passed as 0 because the player branch of the setup does not use it.
static int CreatePlayer(int channels, int bits, int rate) {
  return CreateSoftSoundHandle(1, channels, bits, rate, 0, 0, -1, IsAsyncLoadMode());
}

int CreateSoftSoundMono8At22k(int64_t frames) { return CreatePlain(1, 8, 22050, frames); }
int CreateSoftSoundMono8At44k(int64_t frames) { return CreatePlain(1, 8, 44100, frames); }
int CreateSoftSoundMono16At22k(int64_t frames) { return CreatePlain(1, 16, 22050, frames); }
int CreateSoftSoundMono16At44k(int64_t frames) { return CreatePlain(1, 16, 44100, frames); }
int CreateSoftSoundStereo8At22k(int64_t frames) { return CreatePlain(2, 8, 22050, frames); }
int CreateSoftSoundStereo8At44k(int64_t frames) { return CreatePlain(2, 8, 44100, frames); }
int CreateSoftSoundStereo16At22k(int64_t frames) { return CreatePlain(2, 16, 22050, frames); }
// Lengths are in frames, not bytes or samples: 44100 frames here last one second and take 176400
// bytes.
int CreateSoftSoundStereo16At44k(int64_t frames) { return CreatePlain(2, 16, 44100, frames); }
int CreateSoftSoundLike(int source, int64_t frames) {
  // A negative source must stop here, since further down it means that the format arguments apply,
  // and those are all 0 in this call.
  if (source < 0) return -1;
  return CreateSoftSoundHandle(0, 0, 0, 0, frames, 0, source, IsAsyncLoadMode());
}
int CreateSoftSoundOfFormat(int channels, int bits, int rate, int64_t frames, int isFloat) {
  return CreateSoftSoundHandle(0, channels, bits, rate, frames, isFloat, -1, IsAsyncLoadMode());
}
int CreateSoftSoundPlayerMono8At22k() { return CreatePlayer(1, 8, 22050); }
int CreateSoftSoundPlayerMono8At44k() { return CreatePlayer(1, 8, 44100); }
int CreateSoftSoundPlayerMono16At22k() { return CreatePlayer(1, 16, 22050); }
int CreateSoftSoundPlayerMono16At44k() { return CreatePlayer(1, 16, 44100); }
int CreateSoftSoundPlayerStereo8At22k() { return CreatePlayer(2, 8, 22050); }
int CreateSoftSoundPlayerStereo8At44k() { return CreatePlayer(2, 8, 44100); }
int CreateSoftSoundPlayerStereo16At22k() { return CreatePlayer(2, 16, 22050); }
int CreateSoftSoundPlayerStereo16At44k() { return CreatePlayer(2, 16, 44100); }
// The model is a plain sound, not another player. A float model gives a float player, which the
// other player entries cannot make as they pass a float flag of 0.
int CreateSoftSoundPlayerLike(int source) {
  if (source < 0) return -1;
  return CreateSoftSoundHandle(1, 0, 0, 0, 0, 0, source, IsAsyncLoadMode());
}
int CreateSoftSoundPlayerOfFormat(int channels, int bits, int rate) { return CreatePlayer(channels, bits, rate); }

// ---------------------------------------------------------------- loading

int LoadSoftSoundUsingSettings(const SoundLoadSettings* settings, const WCHAR* path, const void* image, uint64_t size,
                               int async) {
  if (!SoundSystem.Initialised) return -1;
  Create_WaitForWindow();
  int handle = NewHandle(KV_HANDLEKIND_SOFTSOUND, 0, -1);
  if (handle < 0) return -1;
  if (async) {
    WCHAR absolute[kAbsolutePathBytes / 2];
    absolute[0] = 0;
    // A queued load gets an absolute path, so that a later change of the current directory cannot
    // redirect it. For a memory image the text stays empty.
    if (path != nullptr && MakeAbsolutePathW(path, absolute, sizeof absolute, nullptr) != 0) {
      DeleteHandle(handle, 0, 0);
      return -1;
    }
    auto pack = [&](void* area) {
      int32_t cursor = 0;
      PackLoadArgStruct(area, &cursor, settings, sizeof *settings);
      PackLoadArgInt(area, &cursor, handle);
      PackLoadArgString(area, &cursor, absolute);
      // The caller's pointer is packed, not the image bytes, so the image has to stay in memory
      // until the queued load has ended.
      PackLoadArgPointer(area, &cursor, image);
      PackLoadArgSize(area, &cursor, size);
      return cursor;
    };
    return QueueSoftSoundJob(handle, pack, RunSoftSoundLoadRequest);
  }
  if (DecodeIntoSoftSound(settings, handle, path, image, size) != 0) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

int LoadSoftSoundFileW(const WCHAR* path) {
  if (path == nullptr) return -1;
  SoundLoadSettings settings;
  // The settings are captured at the call, so later changes to them do not affect a load still in
  // the queue.
  SnapshotSoundLoadSettings(&settings);
  return LoadSoftSoundUsingSettings(&settings, path, nullptr, 0, IsAsyncLoadMode());
}
int LoadSoftSoundFileN(const char* path, size_t length) {
  GraphNameAsWide wide(path, static_cast<int64_t>(length));
  return wide.Ok() ? LoadSoftSoundFileW(wide.Get()) : -1;
}
int LoadSoftSoundFile(const char* path) {
  GraphNameAsWide wide(path, -1);
  return wide.Ok() ? LoadSoftSoundFileW(wide.Get()) : -1;
}
int LoadSoftSoundFromMemory(const void* image, size_t size) {
  if (image == nullptr) return -1;
  SoundLoadSettings settings;
  SnapshotSoundLoadSettings(&settings);
  return LoadSoftSoundUsingSettings(&settings, nullptr, image, size, IsAsyncLoadMode());
}

// ---------------------------------------------------------------- queries

int QuerySoftSoundFormat(int handle, int* channels, int* bits, int* rate, int* isFloat) {
  SoftSoundData* s = SoftSound_LookupPlain(handle, 1);
  if (s == nullptr) return -1;
  if (channels != nullptr) *channels = s->Format.Channels;
  if (bits != nullptr) *bits = s->Format.BitsPerSample;
  if (rate != nullptr) *rate = static_cast<int>(s->Format.SamplesPerSec);
  if (isFloat != nullptr) *isFloat = s->Format.FormatTag == 3;
  return 0;
}

int QuerySoftSoundPlayerFormat(int handle, int* channels, int* bits, int* rate) {
  SoftSoundData* s = SoftSound_Lookup(handle, 1);
  if (s == nullptr || !s->IsPlayer) return -1;
  if (channels != nullptr) *channels = s->Format.Channels;
  if (bits != nullptr) *bits = s->Format.BitsPerSample;
  if (rate != nullptr) *rate = static_cast<int>(s->Format.SamplesPerSec);
  return 0;
}

// An empty sound gives 0, so -1 stands for a bad handle or a player.
int64_t QuerySoftSoundLength(int handle) {
  SoftSoundData* s = SoftSound_LookupPlain(handle, 1);
  return s != nullptr ? s->FrameCount : -1;
}

// Does not wait for a pending load, so the sound should be finished before the pointer is used.
// The pointer belongs to the sound and ends with it, as SoftSound_Terminate frees the memory.
void* QuerySoftSoundDataPointer(int handle) {
  SoftSoundData* s = SoftSound_LookupPlain(handle, 0);
  return s != nullptr ? s->Samples : nullptr;
}

// ---------------------------------------------------------------- frame access

// The frame's bytes, or null for a bad handle, a player or a frame outside.
static uint8_t* FrameAt(int handle, int64_t frame, SoftSoundData** out) {
  SoftSoundData* s = SoftSound_LookupPlain(handle, 1);
  // Valid frames run from 0 to FrameCount - 1, so an empty sound has none.
  if (s == nullptr || frame < 0 || frame >= s->FrameCount) return nullptr;
  *out = s;
  // Channels are interleaved: with 4-byte frames, frame 10 starts at byte 40 and its second
  // channel at byte 42.
  return s->Samples + frame * s->Format.BlockAlign;
}

int FetchSoftSoundFrame(int handle, int64_t frame, int* left, int* right) {
  SoftSoundData* s = nullptr;
  uint8_t* p = FrameAt(handle, frame, &s);
  if (p == nullptr) return -1;
  const SampleKind kind = KindOf(s->Format);
  // A sample form that cannot be read still returns 0 but leaves the outputs as they were, so
  // callers should initialise them.
  if (kind == kOther) return 0;
  if (left != nullptr) *left = ReadInt(p, kind);
  // A mono sound reports silence on the right and does not repeat the left: 127 for 8 bits, the
  // centre used by ReadFloat, and 0 otherwise. Channels after the second are not reported.
  if (right != nullptr) {
    *right = s->Format.Channels >= 2 ? ReadInt(p + s->Format.BitsPerSample / 8, kind) : (kind == kInt8 ? 127 : 0);
  }
  return 0;
}

int FetchSoftSoundFrameF(int handle, int64_t frame, float* left, float* right) {
  SoftSoundData* s = nullptr;
  uint8_t* p = FrameAt(handle, frame, &s);
  if (p == nullptr) return -1;
  const SampleKind kind = KindOf(s->Format);
  if (kind == kOther) return 0;
  if (left != nullptr) *left = ReadFloat(p, kind);
  if (right != nullptr) *right = s->Format.Channels >= 2 ? ReadFloat(p + s->Format.BitsPerSample / 8, kind) : 0.0f;
  return 0;
}

// On a mono sound the right value is ignored, and channels after the second keep their contents.
// Values use the scale of WriteInt, so a float sound expects the 16-bit scale here.
int StoreSoftSoundFrame(int handle, int64_t frame, int left, int right) {
  SoftSoundData* s = nullptr;
  uint8_t* p = FrameAt(handle, frame, &s);
  if (p == nullptr) return -1;
  const SampleKind kind = KindOf(s->Format);
  WriteInt(p, kind, left);
  if (s->Format.Channels >= 2) WriteInt(p + s->Format.BitsPerSample / 8, kind, right);
  return 0;
}

int StoreSoftSoundFrameF(int handle, int64_t frame, float left, float right) {
  SoftSoundData* s = nullptr;
  uint8_t* p = FrameAt(handle, frame, &s);
  if (p == nullptr) return -1;
  const SampleKind kind = KindOf(s->Format);
  // Integer formats clamp, so 1.5 in a 16-bit sound stores 32767, while a float sound keeps 1.5.
  WriteFloat(p, kind, left);
  if (s->Format.Channels >= 2) WriteFloat(p + s->Format.BitsPerSample / 8, kind, right);
  return 0;
}

// ---------------------------------------------------------------- conversions and copy

int CopySoftSoundAsInt(int source, int destination) {
  // Neither lookup waits, so both sounds should have finished loading. Frame and channel counts
  // must match; sample rates are not compared, and no resampling takes place.
  SoftSoundData* a = SoftSound_LookupPlain(source, 0);
  SoftSoundData* b = SoftSound_LookupPlain(destination, 0);
  if (a == nullptr || b == nullptr || a->FrameCount != b->FrameCount || a->Format.Channels != b->Format.Channels ||
      a->Format.FormatTag == 1 || b->Format.FormatTag != 1)
    return -1;
  const SampleKind kind = KindOf(b->Format);
  // Samples are written only from float to 8 or 16 bits. Other integer widths return 0 with the
  // destination unchanged.
  if ((kind != kInt8 && kind != kInt16) || a->Format.FormatTag != 3) return 0;
  // Counts single samples, so 100 stereo frames give 200 steps; interleaving is the same on both
  // sides and channels need no separate handling.
  const int64_t n = a->FrameCount * a->Format.Channels;
  const auto* in = reinterpret_cast<const float*>(a->Samples);
  const int step = b->Format.BitsPerSample / 8;
  for (int64_t i = 0; i < n; ++i) WriteFloat(b->Samples + i * step, kind, in[i]);
  return 0;
}

int CopySoftSoundAsFloat(int source, int destination) {
  SoftSoundData* a = SoftSound_LookupPlain(source, 0);
  SoftSoundData* b = SoftSound_LookupPlain(destination, 0);
  if (a == nullptr || b == nullptr || a->FrameCount != b->FrameCount || a->Format.Channels != b->Format.Channels ||
      a->Format.FormatTag == 3 || b->Format.FormatTag != 3)
    return -1;
  // Only 8-bit and 16-bit sources are converted, and other source forms return 0 with the
  // destination unchanged. A 16-bit 16384 becomes 0.5.
  const SampleKind kind = KindOf(a->Format);
  if (kind != kInt8 && kind != kInt16) return 0;
  const int64_t n = a->FrameCount * a->Format.Channels;
  auto* out = reinterpret_cast<float*>(b->Samples);
  const int step = a->Format.BitsPerSample / 8;
  for (int64_t i = 0; i < n; ++i) out[i] = ReadFloat(a->Samples + i * step, kind);
  return 0;
}

int CopySoftSoundSamples(int source, int destination) {
  SoftSoundData* a = SoftSound_LookupPlain(source, 0);
  SoftSoundData* b = SoftSound_LookupPlain(destination, 0);
  if (a == nullptr || b == nullptr || a->FrameCount != b->FrameCount || a->Format.Channels != b->Format.Channels ||
      a->Format.BitsPerSample != b->Format.BitsPerSample || a->Format.FormatTag != b->Format.FormatTag)
    return -1;
  // Copying a sound onto itself is skipped because memcpy does not allow overlapping ranges. Equal
  // channels, bits and tag give both sounds the same frame size, so one byte count serves both.
  if (a != b) std::memcpy(b->Samples, a->Samples, static_cast<size_t>(a->FrameCount) * a->Format.BlockAlign);
  return 0;
}

// ---------------------------------------------------------------- deletion

int DiscardSoftSound(int handle) {
  // Also refuses a handle already marked for deletion, as the lookup returns null for it.
  SoftSoundData* s = SoftSound_Lookup(handle, 0);
  if (s == nullptr || s->IsPlayer) return -1;
  return DeleteHandle(handle, IsAsyncLoadMode(), 0);
}

int DiscardSoftSoundPlayer(int handle) {
  SoftSoundData* s = SoftSound_Lookup(handle, 0);
  if (s == nullptr || !s->IsPlayer) return -1;
  return DeleteHandle(handle, IsAsyncLoadMode(), 0);
}

// Accepts plain sounds and players alike, and passes 0 where the two discard functions pass the
// current load mode.
int DeleteSoftSound(int handle) {
  if (SoftSound_Lookup(handle, 0) == nullptr) return -1;
  return DeleteHandle(handle, 0, 0);
}

// Releases what the record owns, not the record itself. Samples is cleared after freeing so that
// no stale pointer remains in it.
int SoftSound_Terminate(HandleHeader* record) {
  auto* s = reinterpret_cast<SoftSoundData*>(record);
  if (s->IsPlayer) {
    SoftSoundPlayer_Release(s);
  } else {
    TrackedFree(s->Samples);
    s->Samples = nullptr;
  }
  return 0;
}

// A nonzero result means that the record is kept. Sounds and players share one handle kind, so
// each delete-all call passes the test that spares the other sort.
int SoftSound_SparePlayers(HandleHeader* record) { return reinterpret_cast<SoftSoundData*>(record)->IsPlayer != 0; }
int SoftSound_SpareSounds(HandleHeader* record) { return reinterpret_cast<SoftSoundData*>(record)->IsPlayer == 0; }
int DeleteAllSoftSounds() { return DeleteAllHandles(KV_HANDLEKIND_SOFTSOUND, SoftSound_SparePlayers); }
int DeleteAllSoftSoundPlayers() { return DeleteAllHandles(KV_HANDLEKIND_SOFTSOUND, SoftSound_SpareSounds); }
