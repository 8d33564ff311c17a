// Korvan: the ASIO output of the SelfMixing mixer: the driver list from the
// registry, the driver's set-up, and the buffer-switch callback that mixes
// straight into the driver's two channel buffers.
#include <mmreg.h>

#include <cstring>

#include "KvLog.h"
#include "KvSound.h"
#include "Windows/KvSoundAsio.h"
#include "Windows/KvWinAPI.h"
#include "Windows/KvWindow.h"

namespace {

// Drives one ASIO driver as the output of the software mixer. Asio_Open lists the registered
// drivers, loads the chosen one, copies its sample format into SoundSystem.Mix, makes two output
// channel buffers and starts it. From then on the driver calls Asio_BufferSwitch whenever it wants
// a half-buffer filled. Everything lives in the single g_asio state, which the callbacks read, so
// buffers, mix format and work buffer must be ready before Start and the driver must be stopped
// before they go.
const HKEY kHkeyClassesRoot = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
constexpr REGSAM kKeyRead = 0x20019;
constexpr int kDriverLimit = 32;

struct AsioDriverEntry {
  CLSID Clsid;
  char16_t Name[256];
};

// Maps a driver's sample type number to the layout the mixer must write. Bits is the container and
// ValidBits the part in use: type 24 stores 16 valid bits in a 32-bit container.
struct AsioSampleTypeEntry {
  int Type;
  const char16_t* Name;
  int Bits, ValidBits, Float, BigEndian;
};

const AsioSampleTypeEntry kSampleTypes[] = {
    {0, u"ASIOSTInt16MSB", 16, 16, 0, 1},      {1, u"ASIOSTInt24MSB", 24, 24, 0, 1},
    {2, u"ASIOSTInt32MSB", 32, 32, 0, 1},      {3, u"ASIOSTFloat32MSB", 32, 32, 1, 1},
    {4, u"ASIOSTFloat64MSB", 64, 64, 1, 1},    {8, u"ASIOSTInt32MSB16", 32, 16, 0, 1},
    {9, u"ASIOSTInt32MSB18", 32, 18, 0, 1},    {10, u"ASIOSTInt32MSB20", 32, 20, 0, 1},
    {11, u"ASIOSTInt32MSB24", 32, 24, 0, 1},   {16, u"ASIOSTInt16LSB", 16, 16, 0, 0},
    {17, u"ASIOSTInt24LSB", 24, 24, 0, 0},     {18, u"ASIOSTInt32LSB", 32, 32, 0, 0},
    {19, u"ASIOSTFloat32LSB", 32, 32, 1, 0},   {20, u"ASIOSTFloat64LSB", 64, 64, 1, 0},
    {24, u"ASIOSTInt32LSB16", 32, 16, 0, 0},   {25, u"ASIOSTInt32LSB18", 32, 18, 0, 0},
    {26, u"ASIOSTInt32LSB20", 32, 20, 0, 0},   {27, u"ASIOSTInt32LSB24", 32, 24, 0, 0},
    {32, u"ASIOSTDSDInt8LSB1", 8, 8, 0, 0},    {33, u"ASIOSTDSDInt8MSB1", 8, 8, 0, 1},
};

// Callbacks belongs here and not on the stack, because the driver goes on using the struct after
// CreateBuffers returns. BuffersMade tells the clean-up whether DisposeBuffers is due.
struct AsioState {
  AsioDriverEntry Drivers[kDriverLimit];
  int DriverCount;
  IAsioDriver* Driver;
  int32_t MinimumSize, MaximumSize, PreferredSize, Granularity, BufferSize;
  AsioBufferInfo Buffers[2];
  AsioCallbacks Callbacks;
  int BuffersMade;
};
AsioState g_asio;

// Called by the driver while it plays. `index` names the half-buffer that is free to write; both
// channels are mixed into that half, then OutputReady tells the driver the data is there.
void Asio_BufferSwitch(int32_t index, AsioBool) {
  AsioState& a = g_asio;
  if (index < 0 || index > 1) return;
  SelfMixing_MixFrames(a.Buffers[0].Buffers[index], a.Buffers[1].Buffers[index], SoundSystem.Mix.Format.BitsPerSample / 8,
                       a.BufferSize);
  a.Driver->OutputReady();
}

// Keeps the byte rate in step with the new rate: 48000 Hz with a BlockAlign of 8 gives 384000.
// Format is a copy of Extensible.Format and has to be refreshed with it.
void Asio_SampleRateChanged(double rate) {
  SoundMixFormat& m = SoundSystem.Mix;
  m.Extensible.Format.SamplesPerSec = static_cast<uint32_t>(rate);
  m.Extensible.Format.AvgBytesPerSec = m.Extensible.Format.SamplesPerSec * m.Extensible.Format.BlockAlign;
  m.Format = m.Extensible.Format;
}

// Answers 0 to every selector, which tells the driver that no optional host feature is supported.
int32_t Asio_Message(int32_t, int32_t, void*, double*) { return 0; }


// Reads one driver's class and file into the list. The run-time table has no
// RegCloseKey: the registry keeps the few keys the driver list opens. 1: listed or skipped,
// 0: the enumeration ends here.
int Asio_ReadDriver(HKEY asioKey, int index) {
  AsioState& a = g_asio;
  char16_t keyName[256] = {};
  // The enumeration runs out here: an index past the last key fails and ends the caller's loop.
  if (WinApi.RegEnumKeyW(asioKey, static_cast<DWORD>(index), keyName, 256) != ERROR_SUCCESS) return 0;
  LogPrintfUtf16(u"ASIOドライバNo.%d のドライバキー名は %s です", index, keyName);
  HKEY driverKey = nullptr;
  if (WinApi.RegOpenKeyExW(asioKey, keyName, 0, kKeyRead, &driverKey) != ERROR_SUCCESS) return 0;
  LogPrintfUtf16(u"ASIOドライバNo.%d のドライバキー階層の取得に成功しました", index);

  char16_t clsidText[129] = {};
  // Size in bytes: 256 bytes fill 128 characters, leaving the 129th for the terminator set after
  // the query. The path below follows the same scheme with 512 bytes in 257 characters.
  DWORD size = 256;
  int result = 0;
  HKEY clsidRoot = nullptr, classKey = nullptr, serverKey = nullptr;
  // Runs once; `break` is the common way out. Until `result` becomes 1, a failed step ends the
  // whole enumeration and not just this driver.
  do {
    if (WinApi.RegQueryValueExW(driverKey, u"clsid", nullptr, nullptr, reinterpret_cast<LPBYTE>(clsidText), &size) !=
        ERROR_SUCCESS) {
      break;
    }
    clsidText[128] = 0;
    DWORD length = 0;
    while (length < 128 && clsidText[length] != 0) ++length;
    // Both ids are lowered before they are compared, as registry text may use either case for the
    // hex digits.
    WinApi.CharLowerBuffW(clsidText, length);
    LogPrintfUtf16(u"ASIOドライバNo.%d のCLSIDは %s です", index, clsidText);
    if (WinApi.RegOpenKeyW(kHkeyClassesRoot, u"clsid", &clsidRoot) != ERROR_SUCCESS) break;
    char16_t className[1024] = {};
    bool found = false;
    // Walks the registered classes until one matches, which leaves its key name in className for
    // the open that follows.
    for (DWORD j = 0; WinApi.RegEnumKeyW(clsidRoot, j, className, 1024) == ERROR_SUCCESS; ++j) {
      DWORD classLength = 0;
      while (classLength < 1023 && className[classLength] != 0) ++classLength;
      WinApi.CharLowerBuffW(className, classLength);
      // Compares the terminator as well, so a longer key name that merely begins with the id does
      // not match.
      if (std::memcmp(className, clsidText, (length + 1) * sizeof(char16_t)) == 0 && classLength == length) {
        found = true;
        break;
      }
    }
    if (!found) break;
    LogPrintfUtf16(u"ASIOドライバNo.%d のCLSIDの情報を発見しました", index);
    if (WinApi.RegOpenKeyExW(clsidRoot, className, 0, kKeyRead, &classKey) != ERROR_SUCCESS) break;
    LogPrintfUtf16(u"ASIOドライバNo.%d のCLSIDの情報階層の取得に成功しました", index);
    if (WinApi.RegOpenKeyExW(classKey, u"InprocServer32", 0, kKeyRead, &serverKey) != ERROR_SUCCESS) break;
    LogPrintfUtf16(u"ASIOドライバNo.%d のドライバのパスキーの取得に成功しました", index);
    char16_t path[257] = {};
    DWORD pathSize = 512;
    if (WinApi.RegQueryValueExW(serverKey, nullptr, nullptr, nullptr, reinterpret_cast<LPBYTE>(path), &pathSize) !=
        ERROR_SUCCESS) {
      break;
    }
    path[256] = 0;
    LogPrintfUtf16(u"ASIOドライバNo.%d のドライバのパスは %s です", index, path);
    // From here a missing DLL, or a path that names a directory, skips this driver and lets the
    // listing go on. An id that cannot be parsed still ends it.
    result = 1;
    WIN32_FIND_DATAW data{};
    HANDLE find = WinApi.FindFirstFileW(path, &data);
    if (find == INVALID_HANDLE_VALUE || find == nullptr) {
      LogPrintfUtf16(u"ASIOドライバNo.%d のドライバDllの存在が確認できませんでした", index);
      break;
    }
    WinApi.FindClose(find);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) break;
    LogPrintfUtf16(u"ASIOドライバNo.%d のドライバDllの存在が確認できました", index);
    // The entry is filled in place but counts only once DriverCount goes up, so a half-filled one
    // is overwritten by the next driver.
    AsioDriverEntry& entry = a.Drivers[a.DriverCount];
    if (FAILED(WinApi.CLSIDFromString(clsidText, &entry.Clsid))) {
      result = 0;
      break;
    }
    std::memset(entry.Name, 0, sizeof entry.Name);
    DWORD nameSize = sizeof entry.Name - sizeof(char16_t);
    if (WinApi.RegQueryValueExW(driverKey, u"description", nullptr, nullptr, reinterpret_cast<LPBYTE>(entry.Name),
                                &nameSize) != ERROR_SUCCESS) {
      // Without a description the registry key name serves as the driver's name; both arrays hold
      // 256 characters.
      std::memcpy(entry.Name, keyName, sizeof entry.Name);
    }
    entry.Name[255] = 0;
    ++a.DriverCount;
    LogPrintfUtf16(u"ASIOドライバNo.%d のドライバをリストに追加しました", index);
  } while (false);
  return result;
}

void Asio_ListDrivers() {
  AsioState& a = g_asio;
  LogPrintfUtf16(u"ASIOドライバの列挙を開始します");
  HKEY asioKey = nullptr;
  if (WinApi.RegOpenKeyW(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u)), u"software\\asio", &asioKey) ==
      ERROR_SUCCESS) {
    // `index` counts registry keys while DriverCount counts accepted drivers, so they drift apart
    // after a skip: if key 0 is skipped, key 1 lands in Drivers[0]. The limit keeps the writes
    // inside the array.
    for (int index = 0; a.DriverCount < kDriverLimit; ++index) {
      if (index == 0) LogPrintfUtf16(u"ASIOドライバのレジストリ階層を取得しました");
      if (!Asio_ReadDriver(asioKey, index)) break;
    }
    }
  LogPrintfUtf16(u"ASIOドライバの列挙が完了しました");
}

// Common failure exit of Asio_Open once the log is indented: undoes the driver as far as it got,
// takes the indent back and switches ASIO and self-mixing off. Returns -1 so the caller can return
// the call itself.
int Asio_Fail(const char16_t* message) {
  AsioState& a = g_asio;
  if (a.Driver != nullptr) {
    if (a.BuffersMade) a.Driver->DisposeBuffers();
    a.Driver->Release();
  }
  a.Driver = nullptr;
  a.BuffersMade = 0;
  LogOutdent();
  LogWriteUtf16(message);
  SoundOutput.AsioOn = 0;
  SoundSystem.SelfMixing = 0;
  return -1;
}

}  // namespace

// Returns 0 with the driver playing, or -1 with it released and SelfMixing cleared.
int Asio_Open() {
  AsioState& a = g_asio;
  SoundOutputApi& o = SoundOutput;
  SoundSystem.SelfMixing = 1;
  LogWriteUtf16(u"ASIO の初期化を行います\n");
  // Does its own clean-up instead of calling Asio_Fail, because the log has not been indented yet
  // and there is no driver to release.
  if (WinApi.RegOpenKeyW == nullptr || WinApi.RegOpenKeyExW == nullptr || WinApi.RegEnumKeyW == nullptr ||
      WinApi.RegQueryValueExW == nullptr || WinApi.FindFirstFileW == nullptr || WinApi.CharLowerBuffW == nullptr ||
      WinApi.CLSIDFromString == nullptr) {
    LogWriteUtf16(u"ASIO の使用に必要な API が使用できませんでした\n");
    o.AsioOn = 0;
    SoundSystem.SelfMixing = 0;
    return -1;
  }
  LogIndent();
  Asio_ListDrivers();
  if (a.DriverCount == 0) return Asio_Fail(u"ASIOドライバがみつかりませんでした\n");

  // The wanted index is clamped to the list and written back, so the caller can see which driver
  // was used: with 3 drivers, 7 becomes 2 and -1 becomes 0.
  int index = o.AsioDriverIndex < 0 ? 0 : (o.AsioDriverIndex >= a.DriverCount ? a.DriverCount - 1 : o.AsioDriverIndex);
  o.AsioDriverIndex = index;
  LogPrintfUtf16(u"ASIOドライバをロードします");
  void* object = nullptr;
  if (WinApi.CoCreateInstance == nullptr ||
      FAILED(WinApi.CoCreateInstance(a.Drivers[index].Clsid, nullptr, 0x1, a.Drivers[index].Clsid, &object)) ||
      object == nullptr) {
    return Asio_Fail(u"ASIOドライバのロードに失敗しました\n");
  }
  a.Driver = static_cast<IAsioDriver*>(object);
  LogPrintfUtf16(u"ASIOドライバをロードに成功しました");
  LogPrintfUtf16(u"ASIOを初期化します");
  // Init returns a boolean, so nonzero is success here, unlike the calls below, where kAsioOk is
  // 0.
  if (!a.Driver->Init(GetAppWindow())) return Asio_Fail(u"ASIOの初期化に失敗しました\n");
  LogPrintfUtf16(u"ASIOを初期化に成功しました");
  LogPrintfUtf16(u"ASIOのバッファサイズを取得します");
  if (a.Driver->GetBufferSize(&a.MinimumSize, &a.MaximumSize, &a.PreferredSize, &a.Granularity) != kAsioOk) {
    return Asio_Fail(u"ASIOの作成可能なバッファサイズの取得に失敗しました\n");
  }
  // A requested size counts only when parameters were set, and is held to the driver's range: with
  // 64 to 2048 allowed, 4096 becomes 2048. Otherwise the driver's preferred size is used.
  if (o.AsioParamsSet && o.AsioBufferSize >= 0) {
    a.BufferSize = o.AsioBufferSize < a.MinimumSize ? a.MinimumSize
                   : (o.AsioBufferSize > a.MaximumSize ? a.MaximumSize : o.AsioBufferSize);
  } else {
    a.BufferSize = a.PreferredSize;
  }
  LogPrintfUtf16(u"ASIOのバッファサイズの取得に成功しました");
  LogPrintfUtf16(u"\t最小バッファサイズ   : %d", a.MinimumSize);
  LogPrintfUtf16(u"\t最大バッファサイズ   : %d", a.MaximumSize);
  LogPrintfUtf16(u"\t優先バッファサイズ   : %d", a.PreferredSize);
  LogPrintfUtf16(u"\tバッファサイズの粒度 : %d", a.Granularity);
  LogPrintfUtf16(u"\t使用するバッファサイズ : %d", a.BufferSize);

  std::memset(a.Buffers, 0, sizeof a.Buffers);
  a.Buffers[0].ChannelNum = 0;
  a.Buffers[1].ChannelNum = 1;
  LogPrintfUtf16(u"ASIOのチャンネル情報を取得します");
  AsioChannelInfo info{};
  // Output channel 0 is asked, and its sample type is used for both channels.
  info.Channel = 0;
  info.IsInput = 0;
  if (a.Driver->GetChannelInfo(&info) != kAsioOk) return Asio_Fail(u"ASIOのチャンネル情報の取得に失敗しました\n");
  const AsioSampleTypeEntry* type = nullptr;
  for (const AsioSampleTypeEntry& entry : kSampleTypes) {
    if (entry.Type == info.Type) type = &entry;
  }
  LogPrintfUtf16(u"ASIOのチャンネル情報の取得に成功しました");
  LogPrintfUtf16(u"\tフォーマットタイプ : %s", type != nullptr ? type->Name : u"");

  const int rate = o.AsioParamsSet && o.AsioSampleRate > 0 ? o.AsioSampleRate : 44100;
  LogPrintfUtf16(u"ASIOのサンプルレートを %dHz に設定します", rate);
  // A refused rate is only logged. The driver then keeps its own rate, and the mix format is built
  // from the rate read back below.
  LogPrintfUtf16(a.Driver->SetSampleRate(rate) != kAsioOk ? u"ASIOのサンプルレートの設定に失敗しました"
                                                           : u"ASIOのサンプルレートの設定に成功しました");
  LogPrintfUtf16(u"ASIOのサンプルレートを取得します");
  double actual = 0.0;
  if (a.Driver->GetSampleRate(&actual) != kAsioOk) return Asio_Fail(u"ASIOのサンプルレートの取得に失敗しました\n");
  LogPrintfUtf16(u"ASIOのサンプルレートの取得に成功しました");
  LogPrintfUtf16(u"\tサンプルレート : %.3f", actual);

  SoundMixFormat& m = SoundSystem.Mix;
  std::memset(&m, 0, sizeof m);
  const int bits = type != nullptr ? type->Bits : 0;
  m.Extensible.Format.FormatTag = WAVE_FORMAT_EXTENSIBLE;
  m.Extensible.Format.Channels = 2;
  m.Extensible.Format.SamplesPerSec = static_cast<uint32_t>(actual);
  m.Extensible.Format.BitsPerSample = static_cast<uint16_t>(bits);
  // Bytes for one sample of both channels: 32-bit samples give 32 * 2 / 8 = 8, and at 44100 Hz a
  // byte rate of 352800.
  m.Extensible.Format.BlockAlign = static_cast<uint16_t>(bits * 2 / 8);
  m.Extensible.Format.AvgBytesPerSec = m.Extensible.Format.SamplesPerSec * m.Extensible.Format.BlockAlign;
  m.Extensible.Format.ExtraSize = 22;
  m.Extensible.ValidBitsPerSample = static_cast<uint16_t>(type != nullptr ? type->ValidBits : 0);
  m.Extensible.ChannelMask = 3;
  m.Extensible.SubFormat = type != nullptr && type->Float ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
  m.Format = m.Extensible.Format;
  m.ValidBits = m.Extensible.ValidBitsPerSample;
  m.IsFloat = type != nullptr && type->Float ? 1 : 0;
  m.IsBigEndian = type != nullptr ? type->BigEndian : 0;
  m.RightJustified = 1;

  LogPrintfUtf16(u"ASIOのバッファを作成します");
  a.Callbacks = AsioCallbacks{Asio_BufferSwitch, Asio_SampleRateChanged, Asio_Message, nullptr};
  if (a.Driver->CreateBuffers(a.Buffers, 2, a.BufferSize, &a.Callbacks) != kAsioOk) {
    return Asio_Fail(u"ASIOのバッファー作成に失敗しました\n");
  }
  a.BuffersMade = 1;
  LogPrintfUtf16(u"ASIOのバッファの作成に成功しました");
  // Must come before Start, since the first buffer switch may arrive at once and mixes through
  // this work buffer.
  if (SelfMixing_SetupWorkBuffer(m.IsFloat, a.BufferSize) < 0) {
    return Asio_Fail(u"自前ミキシング作業用バッファの確保に失敗しました\n");
  }
  // ASIO has no output object of its own, so a non-null marker stands in for one; it is never to
  // be dereferenced. It is taken back if Start fails.
  o.OutputObject = reinterpret_cast<void*>(1);
  LogPrintfUtf16(u"ASIOのサウンドの再生を開始します");
  if (a.Driver->Start() != kAsioOk) {
    o.OutputObject = nullptr;
    return Asio_Fail(u"ASIOのサウンドの再生の開始に失敗しました\n");
  }
  LogOutdent();
  LogWriteUtf16(u"ASIO の初期化に成功しました\n");
  return 0;
}

// Stops the driver first, so that no buffer switch runs while the buffers are disposed of and the
// driver is released. May be called with no driver open. Resetting DriverCount lets the next open
// list the drivers afresh from entry 0.
int Asio_Close() {
  AsioState& a = g_asio;
  if (a.Driver != nullptr) {
    a.Driver->Stop();
    if (a.BuffersMade) a.Driver->DisposeBuffers();
    a.Driver->Release();
  }
  a.Driver = nullptr;
  a.BuffersMade = 0;
  a.DriverCount = 0;
  return 0;
}
