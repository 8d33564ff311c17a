// Korvan: the DirectSound output: the device set-up of the output choice,
// the silent buffer and device report after it, the close, and the
// DirectSound half of the platform sound buffers (one secondary buffer per
// SoundBuffer, volume and pan set from the record's levels).
#include <dsound.h>

#include <algorithm>
#include <cstring>

#include "KvLog.h"
#include "KvSound.h"
#include "KvSoundPlatform.h"
#include "Windows/KvWinAPI.h"

namespace {

constexpr DWORD kClsctxAll = 0x17;
// Controls must be requested when a buffer is created. Without DSBCAPS_CTRLFREQUENCY, for
// instance, SetFrequency fails later and DirectSoundBuffer_SetRate returns -1.
constexpr DWORD kFullControls = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS |
                                DSBCAPS_GETCURRENTPOSITION2;
constexpr DWORD kFallbackControls = DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME;

IDirectSoundBuffer* g_primary = nullptr;
// A looping buffer of zeros. It stays null when its creation or lock fails, and the output remains
// open without it.
IDirectSoundBuffer* g_silent = nullptr;
int g_open = 0;  // the DirectSound object is the open output

IDirectSound* DirectSound_Device() { return static_cast<IDirectSound*>(SoundOutput.OutputObject); }

// Used only for secondary buffers; the primary adds its own location flag. DSBCAPS_STATIC merely
// prefers on-board memory, while DSBCAPS_LOCSOFTWARE forces software mixing.
DWORD DirectSound_Location() {
  return SoundOutput.DirectSoundSoftware ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC;
}

// The rates and alignment are copied as given, not recomputed, so the record has to be consistent
// already. With cbSize 0 no extension bytes follow the structure.
WAVEFORMATEX DirectSound_Format(const WaveFormat& f) {
  WAVEFORMATEX w{};
  w.wFormatTag = f.FormatTag;
  w.nChannels = f.Channels;
  w.nSamplesPerSec = f.SamplesPerSec;
  w.nAvgBytesPerSec = f.AvgBytesPerSec;
  w.nBlockAlign = f.BlockAlign;
  w.wBitsPerSample = f.BitsPerSample;
  w.cbSize = 0;
  return w;
}

// A secondary buffer with the full controls, or with pan and volume only
// when that fails; null when both fail.
IDirectSoundBuffer* DirectSound_MakeSecondary(const WAVEFORMATEX& format, DWORD bytes) {
  IDirectSound* device = DirectSound_Device();
  if (device == nullptr) return nullptr;
  // The descriptor takes a pointer to a non-const format, so a local copy is passed; it outlives
  // both creation attempts.
  WAVEFORMATEX f = format;
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DirectSound_Location() | kFullControls;
  desc.dwBufferBytes = bytes;
  desc.lpwfxFormat = &f;
  IDirectSoundBuffer* buffer = nullptr;
  if (SUCCEEDED(device->CreateSoundBuffer(&desc, &buffer, nullptr))) return buffer;
  // The second attempt gives up frequency control, global focus and the exact play position. A
  // buffer made this way falls silent when the focus goes to another application, and it keeps the
  // playback rate of its format.
  desc.dwFlags = DirectSound_Location() | kFallbackControls;
  buffer = nullptr;
  if (SUCCEEDED(device->CreateSoundBuffer(&desc, &buffer, nullptr))) return buffer;
  return nullptr;
}

const char16_t* OkNo(DWORD flags, DWORD bit) { return (flags & bit) != 0 ? u"OK" : u"NO"; }

// Called once for each device during the enumeration; returning TRUE asks for the next one.
BOOL CALLBACK DirectSound_LogDevice(LPGUID, const WCHAR* description, const WCHAR* module, LPVOID) {
  LogPrintfUtf16(u"Module Name : %15s   Description : %s ", reinterpret_cast<const char16_t*>(module),
                 reinterpret_cast<const char16_t*>(description));
  return TRUE;
}

// 18000 bytes are 9000 mono samples of 2 bytes, so at 22050 Hz the loop lasts about 0.41 seconds.
// A failure is only logged and leaves g_silent null.
void DirectSound_MakeSilentBuffer() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = 22050;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 2;
  f.nAvgBytesPerSec = 44100;
  g_silent = DirectSound_MakeSecondary(f, 18000);
  if (g_silent == nullptr) {
    LogWriteUtf16(u"無音バッファの作成に失敗しました");
    return;
  }
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (FAILED(g_silent->Lock(0, 18000, &p1, &n1, &p2, &n2, 0))) {
    LogWriteUtf16(u"無音バッファのロックに失敗しました");
    g_silent->Release();
    g_silent = nullptr;
    return;
  }
  // A new buffer's contents are undefined, so both locked pieces are zeroed before playback. The
  // second pointer is null when the lock does not wrap.
  std::memset(p1, 0, n1);
  if (p2 != nullptr) std::memset(p2, 0, n2);
  g_silent->Unlock(p1, n1, p2, n2);
  g_silent->Play(0, 0, DSBPLAY_LOOPING);
}

// Needs an open device, which SoundPlatform_AfterDirectSound checks first. Every return path has
// to undo both log indents.
void DirectSound_ReportDevice() {
  IDirectSound* device = DirectSound_Device();
  LogIndent();
  DSCAPS caps{};
  // GetCaps rejects a structure whose dwSize is not set. As the rest starts at zero, a failed call
  // would be reported as zeros and NO.
  caps.dwSize = sizeof caps;
  device->GetCaps(&caps);
  LogWriteUtf16(u"DirectSound デバイスを列挙します\n");
  LogIndent();
  HMODULE module = LoadLibraryW(u"DSound.DLL");
  if (module == nullptr) {
    LogWriteUtf16(u"DSOUND.DLL のロードに失敗しました\n");
    LogOutdent();
    LogOutdent();
    return;
  }
  auto enumerate = reinterpret_cast<LPDIRECTSOUNDENUMERATEW>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "DirectSoundEnumerateW")));
  if (enumerate == nullptr) {
    FreeLibrary(module);
    LogWriteUtf16(u"DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
    LogOutdent();
    LogOutdent();
    return;
  }
  // The enumeration is synchronous: all callbacks have returned before the module is freed below.
  enumerate(DirectSound_LogDevice, nullptr);
  LogOutdent();
  LogPrintfUtf16(u"最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
                 caps.dwMaxSecondarySampleRate / 1000.0, caps.dwMinSecondarySampleRate / 1000.0);
  LogPrintfUtf16(u"総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB \n", caps.dwTotalHwMemBytes / 1024.0,
                 caps.dwFreeHwMemBytes / 1024.0);
  LogWriteUtf16(u"利用可能サンプリング精度\n");
  LogPrintfUtf16(u"  Primary    16bit = %s  8bit = %s ", OkNo(caps.dwFlags, DSCAPS_PRIMARY16BIT),
                 OkNo(caps.dwFlags, DSCAPS_PRIMARY8BIT));
  LogPrintfUtf16(u"  Secondary  16bit = %s  8bit = %s \n", OkNo(caps.dwFlags, DSCAPS_SECONDARY16BIT),
                 OkNo(caps.dwFlags, DSCAPS_SECONDARY8BIT));
  LogWriteUtf16(u"利用可能チャンネル\n");
  LogPrintfUtf16(u"  Primary    MONO = %s   STEREO = %s ", OkNo(caps.dwFlags, DSCAPS_PRIMARYMONO),
                 OkNo(caps.dwFlags, DSCAPS_PRIMARYSTEREO));
  LogPrintfUtf16(u"  Secondary  MONO = %s   STEREO = %s \n", OkNo(caps.dwFlags, DSCAPS_SECONDARYMONO),
                 OkNo(caps.dwFlags, DSCAPS_SECONDARYSTEREO));
  LogOutdent();
  FreeLibrary(module);
}

IDirectSoundBuffer* Buffer_Of(SoundBuffer* buffer) { return static_cast<IDirectSoundBuffer*>(buffer->PlatformBuffer); }

}  // namespace

// ---------------------------------------------------------------- set-up and close

int SoundPlatform_OpenDirectSound() {
  LogWriteUtf16(u"DirectSound の初期化を行います\n");
  LogWriteUtf16(u"DirectSound インターフェースの取得を行います....  ");
  void* object = nullptr;
  if (WinApi.CoCreateInstance == nullptr ||
      FAILED(WinApi.CoCreateInstance(CLSID_DirectSound, nullptr, kClsctxAll, IID_IDirectSound, &object))) {
    SoundOutput.OutputObject = nullptr;
    LogWriteUtf16(u"DirectSoundインターフェースの取得に失敗しました\n");
    return -1;
  }
  IDirectSound* device = static_cast<IDirectSound*>(object);
  SoundOutput.OutputObject = device;
  LogWriteUtf16(u"成功\n");
  LogWriteUtf16(u"引き続きインターフェースの初期化処理...  ");
  // An object obtained through CoCreateInstance has to be initialized before other calls; null
  // selects the default playback device.
  HRESULT hr = device->Initialize(nullptr);
  if (FAILED(hr)) {
    LogWriteUtf16(u"初期化に失敗しました\n");
    LogPrintfUtf16(u"エラーコード %x", static_cast<unsigned>(hr));
    device->Release();
    SoundOutput.OutputObject = nullptr;
    return -1;
  }
  LogWriteUtf16(u"成功\n");
  // The level has to be set before buffers can play, and DSSCL_PRIORITY is what permits the
  // SetFormat call on the primary buffer below.
  if (FAILED(device->SetCooperativeLevel(WinApi.GetDesktopWindow != nullptr ? WinApi.GetDesktopWindow() : nullptr, DSSCL_PRIORITY))) {
    LogWriteUtf16(u"DirectSoundの協調レベルの設定に失敗しました\n");
    device->Release();
    SoundOutput.OutputObject = nullptr;
    return -1;
  }
  // A primary buffer must be described with zero bytes and a null format, so both fields keep
  // their zeros; the format is set separately afterwards.
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER | (SoundOutput.DirectSoundSoftware ? DSBCAPS_LOCSOFTWARE : 0u);
  if (FAILED(device->CreateSoundBuffer(&desc, &g_primary, nullptr))) {
    g_primary = nullptr;
    LogWriteUtf16(u"DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
    device->Release();
    SoundOutput.OutputObject = nullptr;
    return -1;
  }
  DSCAPS caps{};
  caps.dwSize = sizeof caps;
  device->GetCaps(&caps);
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  // Picks the best format the device reports. With stereo, 16 bit and a 48000 Hz maximum this
  // gives 2 channels, 44100 Hz, a block of 4 bytes and 176400 bytes per second.
  f.nChannels = (caps.dwFlags & DSCAPS_PRIMARYSTEREO) != 0 ? 2 : 1;
  f.wBitsPerSample = (caps.dwFlags & DSCAPS_PRIMARY16BIT) != 0 ? 16 : 8;
  f.nSamplesPerSec = std::min<DWORD>(caps.dwMaxSecondarySampleRate, 44100);
  f.nBlockAlign = static_cast<WORD>(f.nChannels * f.wBitsPerSample / 8);
  f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
  // Not fatal: the primary buffer keeps its previous format and the open still succeeds.
  if (FAILED(g_primary->SetFormat(&f))) {
    LogWriteUtf16(u"DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
  }
  // Set only once everything above exists, because the close and the follow-up step do nothing
  // while it is 0.
  g_open = 1;
  return 0;
}

int SoundPlatform_AfterDirectSound() {
  if (!g_open || DirectSound_Device() == nullptr) return 0;
  DirectSound_MakeSilentBuffer();
  DirectSound_ReportDevice();
  return 0;
}

// Returns 1 when it closed an open output and 0 when there was none, so a repeated call is
// harmless. The buffers are released before the device that created them.
int SoundPlatform_CloseDirectSound() {
  if (!g_open) return 0;
  g_open = 0;
  if (g_primary != nullptr) {
    g_primary->Stop();
    g_primary->Release();
    g_primary = nullptr;
  }
  if (g_silent != nullptr) {
    g_silent->Stop();
    g_silent->Release();
    g_silent = nullptr;
  }
  if (DirectSound_Device() != nullptr) DirectSound_Device()->Release();
  SoundOutput.OutputObject = nullptr;
  LogWriteUtf16(u"DirectSound の終了処理は正常に終了しました\n");
  return 1;
}

int SoundPlatform_SilentBufferPlays() {
  if (g_silent == nullptr) return 0;
  DWORD status = 0;
  // A failed status query counts as not playing.
  return SUCCEEDED(g_silent->GetStatus(&status)) && (status & DSBSTATUS_PLAYING) != 0 ? 1 : 0;
}

// ---------------------------------------------------------------- buffers

int DirectSoundBuffer_Create(SoundBuffer* buffer, int byteSize, const WaveFormat* format, SoundBuffer* share) {
  WaveFormat f{};
  if (share != nullptr) {
    f = share->Format;
    byteSize = share->FrameCount * share->Format.BlockAlign;
  } else {
    if (format == nullptr) return -1;
    f = *format;
  }
  // Checked after both branches, so a share without frames is refused too.
  if (byteSize <= 0) return -1;
  IDirectSoundBuffer* made = DirectSound_MakeSecondary(DirectSound_Format(f), static_cast<DWORD>(byteSize));
  if (made == nullptr) return -1;
  buffer->PlatformBuffer = made;
  return 0;
}

// Drops the reference stored by DirectSoundBuffer_Create; clearing the pointer turns a second call
// into a no-op.
int DirectSoundBuffer_Release(SoundBuffer* buffer) {
  if (Buffer_Of(buffer) != nullptr) Buffer_Of(buffer)->Release();
  buffer->PlatformBuffer = nullptr;
  return 0;
}

// Three results: 1 playing, 0 stopped, -1 without a buffer or when the query fails. Testing for
// nonzero would take an error for playing.
int DirectSoundBuffer_IsActive(SoundBuffer* buffer) {
  DWORD status = 0;
  if (Buffer_Of(buffer) == nullptr || FAILED(Buffer_Of(buffer)->GetStatus(&status))) return -1;
  return (status & DSBSTATUS_PLAYING) != 0 ? 1 : 0;
}

// Playback starts at the current cursor, not at the beginning; DirectSoundBuffer_MoveCursor sets
// it beforehand.
int DirectSoundBuffer_Start(SoundBuffer* buffer, int loop) {
  if (Buffer_Of(buffer) == nullptr) return -1;
  return FAILED(Buffer_Of(buffer)->Play(0, 0, loop ? DSBPLAY_LOOPING : 0u)) ? -1 : 0;
}

// Stop leaves the cursor where it is, so a later start resumes from there.
int DirectSoundBuffer_Halt(SoundBuffer* buffer) {
  if (Buffer_Of(buffer) == nullptr) return -1;
  return FAILED(Buffer_Of(buffer)->Stop()) ? -1 : 0;
}

// The buffer is circular, so a region may come back in two pieces. Mapping 2000 bytes at offset
// 3000 of a 4000-byte buffer gives 1000 bytes at the end and 1000 at the start; without a wrap the
// second pointer is null and its length 0.
int DirectSoundBuffer_MapRegion(SoundBuffer* buffer, int offset, int count, void** pointer1, int* length1,
                                void** pointer2, int* length2) {
  if (Buffer_Of(buffer) == nullptr || offset < 0 || count <= 0) return -1;
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (FAILED(Buffer_Of(buffer)->Lock(static_cast<DWORD>(offset), static_cast<DWORD>(count), &p1, &n1, &p2, &n2, 0))) {
    return -1;
  }
  if (pointer1 != nullptr) *pointer1 = p1;
  if (length1 != nullptr) *length1 = static_cast<int>(n1);
  if (pointer2 != nullptr) *pointer2 = p2;
  if (length2 != nullptr) *length2 = static_cast<int>(n2);
  return 0;
}

// Takes the pointers from DirectSoundBuffer_MapRegion, with the number of bytes actually written
// to each piece.
int DirectSoundBuffer_UnmapRegion(SoundBuffer* buffer, void* pointer1, int length1, void* pointer2, int length2) {
  if (Buffer_Of(buffer) == nullptr) return -1;
  return FAILED(Buffer_Of(buffer)->Unlock(pointer1, static_cast<DWORD>(length1), pointer2, static_cast<DWORD>(length2)))
             ? -1
             : 0;
}

// Both cursors are byte offsets. The data between the play and the write cursor is already
// committed to playback, so new data belongs behind the write cursor.
int DirectSoundBuffer_ReadCursor(SoundBuffer* buffer, int* playCursor, int* writeCursor) {
  DWORD play = 0, write = 0;
  if (Buffer_Of(buffer) == nullptr || FAILED(Buffer_Of(buffer)->GetCurrentPosition(&play, &write))) return -1;
  if (playCursor != nullptr) *playCursor = static_cast<int>(play);
  if (writeCursor != nullptr) *writeCursor = static_cast<int>(write);
  return 0;
}

int DirectSoundBuffer_MoveCursor(SoundBuffer* buffer, int bytePosition) {
  if (Buffer_Of(buffer) == nullptr || bytePosition < 0) return -1;
  return FAILED(Buffer_Of(buffer)->SetCurrentPosition(static_cast<DWORD>(bytePosition))) ? -1 : 0;
}

// Zero is allowed: it is DSBFREQUENCY_ORIGINAL, which restores the rate of the buffer's format.
int DirectSoundBuffer_SetRate(SoundBuffer* buffer, int frequency) {
  if (Buffer_Of(buffer) == nullptr || frequency < 0) return -1;
  return FAILED(Buffer_Of(buffer)->SetFrequency(static_cast<DWORD>(frequency))) ? -1 : 0;
}

int DirectSoundBuffer_ReadRate(SoundBuffer* buffer, int* frequency) {
  DWORD value = 0;
  if (Buffer_Of(buffer) == nullptr || FAILED(Buffer_Of(buffer)->GetFrequency(&value))) return -1;
  if (frequency != nullptr) *frequency = static_cast<int>(value);
  return 0;
}

// Levels are hundredths of a decibel: 0 is full volume, -10000 is silence.
int DirectSoundBuffer_ApplyGains(SoundBuffer* buffer) {
  IDirectSoundBuffer* b = Buffer_Of(buffer);
  if (b == nullptr) return -1;
  int channels = std::min<int>(buffer->Format.Channels, 8);
  int volume0 = std::clamp(buffer->ChannelVolume[0], -10000, 0);
  // From three channels on, the 3D and combining steps are bypassed: the first channel's volume
  // and the record's pan go directly to the buffer.
  if (channels >= 3) {
    if (FAILED(b->SetVolume(volume0))) return -1;
    return FAILED(b->SetPan(buffer->Pan)) ? -1 : 0;
  }
  // Left and right both start from the first channel's volume; only a 3D buffer has them adjusted
  // before they are combined into one pan and one level.
  int l = volume0, r = volume0;
  if (buffer->Is3D) SoundBuffer_Levels3D(buffer, &l, &r);
  int pan = 0, level = 0;
  SoundBuffer_CombineLevels(buffer, l, r, &pan, &level);
  // DirectSound rejects values out of range, so a pan of -12000 becomes -10000 and a level of 300
  // becomes 0. If setting the pan fails, the volume stays unchanged.
  if (FAILED(b->SetPan(std::clamp(pan, -10000, 10000)))) return -1;
  return FAILED(b->SetVolume(std::clamp(level, -10000, 0))) ? -1 : 0;
}
