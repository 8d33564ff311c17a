// Korvan: the WASAPI output of the SelfMixing mixer: set-up (shared mode
// with the device's mix format, or exclusive mode with a format of its own),
// the play thread that feeds the render client, the endpoint notification
// sink D_CMMNotificationClient and the reopening after a device change. When
// the device is gone and no other is there, the output stays chosen and
// waits, silent, until a device is plugged in; the mixer's state is kept.
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <cstring>

#include "KvBaseFunction.h"
#include "KvLog.h"
#include "KvSound.h"
#include "KvSystem.h"
#include "Windows/KvWinAPI.h"

namespace {

// The endpoint notification sink: reports a new default render device.
class D_CMMNotificationClient final : public IMMNotificationClient {
 public:
  // Answers for two interface ids. A match adds a reference that the caller must release; other
  // ids get a null pointer and E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMMNotificationClient)) {
      AddRef();
      *object = static_cast<IMMNotificationClient*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because refs_ can no longer be read once the object has
    // deleted itself.
    ULONG left = --refs_;
    if (left == 0) {
      if (held_ != nullptr) held_->Release();
      delete this;
    }
    return left;
  }
  // Device arrivals and removals matter here only through the change of default they cause, so
  // these callbacks just report success.
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override;
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }

 private:
  // Starts at one: the reference of the code that creates the sink, kept in WasapiState::Notify
  // and given back by Wasapi_Drop.
  std::atomic<ULONG> refs_{1};
  IUnknown* held_ = nullptr;
};

// The one output's state, shared by the set-up, the play thread and the notification sink without
// a lock. Interface pointers are null when not held. The play thread reads Client, Render, Period
// and BufferFrames directly, so they may change or go only while that thread is not running.
struct WasapiState {
  IMMDeviceEnumerator* Enumerator;
  D_CMMNotificationClient* Notify;
  IMMDevice* Device;
  IAudioClient* Client;
  IAudioRenderClient* Render;
  IAudioClock* Clock;
  // All in units of 100 ns, so 10000 is one millisecond.
  REFERENCE_TIME DefaultPeriod, MinimumPeriod, Period;
  UINT32 BufferFrames;
  // Exists in exclusive mode only; shared mode is paced by sleeping.
  HANDLE Event;
  HANDLE Thread;
  // The play thread's loop condition: set before the thread is created, cleared before it is
  // joined.
  volatile int Run;
  int Exclusive;  // the mode of the open output
  // Set on the system's notification thread and taken by Wasapi_ConsumeDeviceChange, hence atomic.
  std::atomic<int> DeviceChanged;
  // Set up again after a device change: a failure keeps the output chosen
  // (the mixer goes on), and without a device the output waits for one.
  int Reopening;
  int Waiting;        // no device: only the enumerator listens for one
  int RetryPending;   // waiting while an endpoint exists: try again RetryDelayMs after RetryFromMs
  int RetryFromMs;
  int RetryDelayMs;   // a second, twice as long after each try that fails again, at most half a minute
  int RetryDue;       // the step reopens because the delay ran out, not for a report
};
WasapiState g_wasapi;

// Windows reports a new default once per role, so the filter keeps one report for each change. The
// callback just leaves a flag: reopening from here would unregister the sink inside its own
// callback, which the audio API forbids.
HRESULT D_CMMNotificationClient::OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) {
  if (flow == eRender && role == eConsole) g_wasapi.DeviceChanged = 1;
  return S_OK;
}

template <typename T>
void Wasapi_Drop(T*& object) {
  // The null test lets a half-finished set-up be released, and nulling the pointer makes a second
  // release do nothing.
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Releases everything the set-up made, in reverse.
void Wasapi_ReleaseAll() {
  WasapiState& w = g_wasapi;
  Wasapi_Drop(w.Render);
  Wasapi_Drop(w.Clock);
  if (w.Event != nullptr) {
    WinApi.CloseHandle(w.Event);
    w.Event = nullptr;
  }
  Wasapi_Drop(w.Client);
  Wasapi_Drop(w.Device);
  // Unregistering needs both pointers, so it comes before either is dropped; after it no callback
  // can reach the sink.
  if (w.Enumerator != nullptr && w.Notify != nullptr) w.Enumerator->UnregisterEndpointNotificationCallback(w.Notify);
  Wasapi_Drop(w.Enumerator);
  Wasapi_Drop(w.Notify);
}

// A failure that gives WASAPI up: the output choice moves on.
int Wasapi_Fail(const char16_t* message) {
  Wasapi_ReleaseAll();
  LogOutdent();
  if (message != nullptr) LogWriteUtf16(message);
  // At start-up WasapiOff sends the loop in SoundPlatform_OpenOutput on to the next output. During
  // a reopening both flags stay as they are, so the mixer keeps its state and Wasapi_Reopen can
  // wait for a device.
  if (!g_wasapi.Reopening) {
    SoundSystem.SelfMixing = 0;
    SoundOutput.WasapiOff = 1;
  }
  return -1;
}

// An exclusive-mode failure: the next pass tries shared mode.
int Wasapi_FailExclusive(const char16_t* message) {
  Wasapi_ReleaseAll();
  LogOutdent();
  if (message != nullptr) LogWriteUtf16(message);
  LogWriteUtf16(u"排他モードでの初期化に失敗したので共有モードでの初期化を試行します\n");
  // Only the wish for exclusive mode is cleared. g_wasapi.Exclusive still says what was tried, and
  // Wasapi_Reopen compares the two to decide on a second pass in shared mode.
  SoundOutput.WasapiExclusive = 0;
  return -1;
}

// Searched with the rate as the outer loop: all five layouts at 44100 are tried before the first
// one at 48000.
const int kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
struct SampleLayout {
  // Bits is the size of the container and Valid the part of it that carries sound: {32, 24, 0} is
  // 24-bit integer sound in 32-bit samples.
  int Bits, Valid, Float;
};
const SampleLayout kLayouts[] = {{16, 16, 0}, {24, 24, 0}, {32, 24, 0}, {32, 32, 0}, {32, 32, 1}};

void Wasapi_BuildFormat(MixFormatExtensible* f, int rate, const SampleLayout& layout) {
  std::memset(f, 0, sizeof *f);
  f->Format.FormatTag = WAVE_FORMAT_EXTENSIBLE;
  f->Format.Channels = 2;
  f->Format.SamplesPerSec = static_cast<uint32_t>(rate);
  f->Format.BitsPerSample = static_cast<uint16_t>(layout.Bits);
  // Bytes in one stereo frame: 16-bit samples give 16 * 2 / 8 = 4, packed 24-bit samples give 6.
  // At 44100 Hz the 16-bit layout thus needs 176400 bytes a second.
  f->Format.BlockAlign = static_cast<uint16_t>(layout.Bits * 2 / 8);
  f->Format.AvgBytesPerSec = f->Format.SamplesPerSec * f->Format.BlockAlign;
  // The extension after the basic header: 2 bytes of valid bits, 4 of channel mask and 16 of
  // sub-format.
  f->Format.ExtraSize = 22;
  f->ValidBitsPerSample = static_cast<uint16_t>(layout.Valid);
  f->ChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  f->SubFormat = layout.Float ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
}

// Takes a chosen format as the mix format.
void Wasapi_SetMixFormat(const MixFormatExtensible& f) {
  // The play thread reads this format for each buffer, so it is set before that thread exists.
  SoundMixFormat& m = SoundSystem.Mix;
  m.Extensible = f;
  m.Format = f.Format;
  m.ValidBits = f.ValidBitsPerSample;
  m.IsFloat = IsEqualGUID(f.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) ? 1 : 0;
  m.IsBigEndian = 0;
}

void Wasapi_LogFormat() {
  const SoundMixFormat& m = SoundSystem.Mix;
  LogPrintfUtf16(u"チャンネル数  　   : %d ch", m.Format.Channels);
  LogPrintfUtf16(u"量子化ビット深度   : %d bit", m.Format.BitsPerSample);
  LogPrintfUtf16(u"有効ビット深度　   : %d bit", m.ValidBits);
  LogPrintfUtf16(u"サンプリングレート : %d Hz", static_cast<int>(m.Format.SamplesPerSec));
  LogWriteUtf16(m.IsFloat ? u"データ形式         : 浮動小数点型\n" : u"データ形式         : 整数型\n");
}

// Initialises the client from SoundSystem.Mix, so Wasapi_SetMixFormat must have run. Event-driven
// exclusive mode requires the buffer duration and the period to be equal; shared mode requires a
// period of 0 and here takes w.Period as the buffer length.
HRESULT Wasapi_Initialise() {
  WasapiState& w = g_wasapi;
  const auto* format = reinterpret_cast<const WAVEFORMATEX*>(&SoundSystem.Mix.Extensible);
  if (w.Exclusive) {
    return w.Client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, w.Period, w.Period,
                                format, nullptr);
  }
  return w.Client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, w.Period, 0, format, nullptr);
}

int Wasapi_Reactivate() {
  WasapiState& w = g_wasapi;
  // A client whose Initialize failed is replaced by a fresh one before the next try. If the
  // activation fails, Client stays null and the caller's failure path releases the rest.
  Wasapi_Drop(w.Client);
  void* client = nullptr;
  if (FAILED(w.Device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, &client))) return -1;
  w.Client = static_cast<IAudioClient*>(client);
  return 0;
}

void Wasapi_MixInto(BYTE* data, UINT32 frames) {
  const SoundMixFormat& m = SoundSystem.Mix;
  // Left and right are interleaved: the right pointer starts one sample later, and both advance by
  // a whole frame. With 16-bit stereo that is an offset of 2 and a step of 4 bytes.
  SelfMixing_MixFrames(data, data + m.Format.BitsPerSample / 8, m.Format.BlockAlign, static_cast<int>(frames));
  // Channels beyond the first two are silent.
  if (m.Format.Channels > 2) {
    // With six channels of 32 bits a frame has 24 bytes; the mixer fills the first 8 and the other
    // 16 are cleared here.
    const int sample = m.Format.BitsPerSample / 8;
    for (UINT32 i = 0; i < frames; ++i) {
      std::memset(data + static_cast<size_t>(i) * m.Format.BlockAlign + 2 * sample, 0,
                  static_cast<size_t>(m.Format.BlockAlign - 2 * sample));
    }
  }
}

DWORD WINAPI Wasapi_PlayThread(LPVOID) {
  WasapiState& w = g_wasapi;
  while (w.Run) {
    if (!w.Exclusive) {
      // Half a period in milliseconds, so the buffer is topped up before it runs dry: a period of
      // 100000 (10 ms) sleeps 5 ms. Periods under 2 ms divide to 0 and are raised to 1, which
      // keeps the loop from spinning.
      int64_t sleep = w.Period / 20000;
      SleepMs(static_cast<uint32_t>(sleep < 1 ? 1 : sleep));
      UINT32 queued = 0;
      // A failed call, as after the device is lost, skips this round. The thread goes on until Run
      // is cleared; the reopening is done elsewhere.
      if (FAILED(w.Client->GetCurrentPadding(&queued))) continue;
      // Frames still queued belong to the device. Asking GetBuffer for more than the remainder
      // would fail.
      UINT32 free = w.BufferFrames - queued;
      if (free == 0) continue;
      BYTE* data = nullptr;
      if (FAILED(w.Render->GetBuffer(free, &data))) continue;
      Wasapi_MixInto(data, free);
      w.Render->ReleaseBuffer(free, 0);
    } else {
      // The time limit brings the loop back to its Run test even when a lost device no longer
      // signals the event.
      if (WinApi.WaitForSingleObject(w.Event, 2000) != WAIT_OBJECT_0) continue;
      // Wasapi_Close signals the same event to end the wait, so a wake-up may mean stop rather
      // than a buffer to fill.
      if (!w.Run) break;
      UINT32 frames = 0;
      // In exclusive mode each event hands over a whole buffer, so no padding is subtracted.
      if (FAILED(w.Client->GetBufferSize(&frames))) continue;
      BYTE* data = nullptr;
      if (FAILED(w.Render->GetBuffer(frames, &data))) continue;
      Wasapi_MixInto(data, frames);
      w.Render->ReleaseBuffer(frames, 0);
    }
  }
  return 0;
}

}  // namespace

// Returns 0 with the play thread running, or -1 with everything released. Outside a reopening each
// failure clears WasapiExclusive or sets WasapiOff; without that, the caller's loop would repeat
// the same attempt for ever.
int Wasapi_Open() {
  WasapiState& w = g_wasapi;
  SoundOutputApi& o = SoundOutput;
  SoundSystem.SelfMixing = 1;
  LogWriteUtf16(u"WASAPI の初期化を行います\n");
  LogIndent();
  w.Exclusive = o.WasapiExclusive ? 1 : 0;
  // Cleared before the sink is registered, so a change that arrives during the set-up is kept for
  // Wasapi_ConsumeDeviceChange.
  w.DeviceChanged = 0;

  void* object = nullptr;
  if (WinApi.CoCreateInstance == nullptr ||
      FAILED(WinApi.CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, &object))) {
    return Wasapi_Fail(u"IMMDeviceEnumerator の取得に失敗しました\n");
  }
  w.Enumerator = static_cast<IMMDeviceEnumerator*>(object);
  w.Notify = new D_CMMNotificationClient;
  // Registered before the default endpoint is fetched, so a change between the two steps is still
  // reported.
  w.Enumerator->RegisterEndpointNotificationCallback(w.Notify);
  if (FAILED(w.Enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &w.Device))) {
    return Wasapi_Fail(u"IMMDevice の取得に失敗しました\n");
  }

  IPropertyStore* store = nullptr;
  if (SUCCEEDED(w.Device->OpenPropertyStore(STGM_READ, &store))) {
    // Starts out empty, so PropVariantClear has a valid value even when GetValue fails.
    PROPVARIANT name{};
    if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &name)) && name.vt == VT_LPWSTR && name.pwszVal != nullptr) {
      LogPrintfUtf16(u"デバイス名 : %s", name.pwszVal);
    }
    if (WinApi.PropVariantClear != nullptr) WinApi.PropVariantClear(&name);
    store->Release();
  }

  void* client = nullptr;
  if (FAILED(w.Device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, &client))) {
    return Wasapi_Fail(u"オーディオクライアントの取得に失敗しました\n");
  }
  w.Client = static_cast<IAudioClient*>(client);

  w.Client->GetDevicePeriod(&w.DefaultPeriod, &w.MinimumPeriod);
  LogPrintfUtf16(u"デフォルト遅延時間 : %.3f ms", w.DefaultPeriod / 10000.0);
  LogPrintfUtf16(u"最小遅延時間       : %.3f ms", w.MinimumPeriod / 10000.0);
  if (o.WasapiParamsSet && o.WasapiPeriod >= 0) {
    // A requested period below the device's minimum is raised to it: with a minimum of 30000, a
    // request of 10000 becomes 30000 (3 ms). A negative request takes the default period.
    w.Period = o.WasapiPeriod < w.MinimumPeriod ? w.MinimumPeriod : o.WasapiPeriod;
  } else {
    w.Period = w.DefaultPeriod;
  }
  LogPrintfUtf16(u"遅延時間           : %.3f ms", w.Period / 10000.0);

  MixFormatExtensible format{};
  if (w.Exclusive) {
    int rate = o.WasapiParamsSet && o.WasapiSampleRate > 0 ? o.WasapiSampleRate : 44100;
    Wasapi_BuildFormat(&format, rate, kLayouts[0]);
    // Compared with S_OK because S_FALSE, which means the format is not supported as given, would
    // pass a SUCCEEDED test.
    if (w.Client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, reinterpret_cast<WAVEFORMATEX*>(&format), nullptr) != S_OK) {
      LogPrintfUtf16(u"デバイスが指定のフォーマットに非対応だったため他のフォーマットでの初期化を試みます");
      bool found = false;
      for (int r : kRates) {
        for (const SampleLayout& layout : kLayouts) {
          Wasapi_BuildFormat(&format, r, layout);
          if (w.Client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, reinterpret_cast<WAVEFORMATEX*>(&format), nullptr) == S_OK) {
            found = true;
            break;
          }
        }
        if (found) break;
      }
      if (!found) {
        Wasapi_ReleaseAll();
        LogOutdent();
        LogWriteUtf16(u"WASAPI の排他モードがサポートするフォーマットが見つかりませんでした\n");
        LogWriteUtf16(u"排他モードの初期化に失敗したので共有モードの初期化を試行します\n");
        o.WasapiExclusive = 0;
        return -1;
      }
    }
  } else {
    WAVEFORMATEX* mix = nullptr;
    if (FAILED(w.Client->GetMixFormat(&mix)) || mix == nullptr) {
      return Wasapi_Fail(u"WASAPI の共有モードのサウンドフォーマットの取得に失敗しました\n");
    }
    // Only a block with at least 22 extra bytes holds the full extensible structure; copying that
    // size from a shorter one would read past its end.
    if (mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mix->cbSize >= 22) {
      std::memcpy(&format, mix, sizeof format);
    } else {
      std::memcpy(&format.Format, mix, sizeof(WaveFormat));
      // The plain header is passed on without an extension. The valid bits and sub-format filled
      // in next let Wasapi_SetMixFormat derive its fields the same way for both kinds.
      format.Format.ExtraSize = 0;
      format.ValidBitsPerSample = mix->wBitsPerSample;
      format.SubFormat = mix->wFormatTag == WAVE_FORMAT_IEEE_FLOAT ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    }
    WinApi.CoTaskMemFree(mix);
  }
  Wasapi_SetMixFormat(format);
  Wasapi_LogFormat();

  HRESULT result = Wasapi_Initialise();
  bool formatChanged = false;
  if (result == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) {
    LogPrintfUtf16(u"オーディオクライアントの初期化が AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED エラーで失敗しました、遅延時間を調整します");
    UINT32 frames = 0;
    // After this error GetBufferSize gives the next aligned frame count. The period follows as
    // frames * 10000000 / rate: 480 frames at 48000 Hz give 100000, or 10 ms. The product is taken
    // in 128 bits so that it cannot overflow.
    w.Client->GetBufferSize(&frames);
    LogPrintfUtf16(u"オーディオクライアントのバッファサンプル数 : %d sample", static_cast<int>(frames));
    uint32_t product[4];
    MultiplyU64ToU128(frames, 10000000, product);
    uint64_t period = 0;
    DivideU128ByU64(product, SoundSystem.Mix.Format.SamplesPerSec, &period);
    w.Period = static_cast<REFERENCE_TIME>(period);
    LogPrintfUtf16(u"調整後の遅延時間   : %.1f μs ( %.3f ms )", w.Period / 10.0, w.Period / 10000.0);
    if (Wasapi_Reactivate() < 0) {
      const char16_t* message = u"オーディオクライアントの再取得に失敗しました\n";
      return w.Exclusive ? Wasapi_FailExclusive(message) : Wasapi_Fail(message);
    }
    result = Wasapi_Initialise();
  }
  if (FAILED(result) && w.Exclusive) {
    // Tries up to 30 pairs, since a format reported as supported can still fail to initialise. l
    // starts at -1 so that the first step lands on layout 0; after layout 4 it wraps and the rate
    // moves on. When the rates run out, result still holds the last error.
    for (int r = 0, l = -1; FAILED(result);) {
      if (++l == static_cast<int>(sizeof kLayouts / sizeof kLayouts[0])) {
        l = 0;
        if (++r == static_cast<int>(sizeof kRates / sizeof kRates[0])) break;
      }
      MixFormatExtensible next{};
      Wasapi_BuildFormat(&next, kRates[r], kLayouts[l]);
      Wasapi_SetMixFormat(next);
      formatChanged = true;
      if (Wasapi_Reactivate() < 0) return Wasapi_FailExclusive(u"オーディオクライアントの再取得に失敗しました\n");
      result = Wasapi_Initialise();
    }
  }
  // Written out rather than left to Wasapi_Fail because the message carries the error code; the
  // effect on the flags is the same.
  if (FAILED(result)) {
    Wasapi_ReleaseAll();
    LogOutdent();
    LogPrintfUtf16(u"オーディオクライアントの初期化に失敗しました　エラーコード：%08x", static_cast<unsigned>(result));
    if (w.Exclusive) {
      LogWriteUtf16(u"排他モードでの初期化に失敗したので共有モードでの初期化を試行します\n");
      o.WasapiExclusive = 0;
      return -1;
    }
    if (!w.Reopening) {
      SoundSystem.SelfMixing = 0;
      o.WasapiOff = 1;
    }
    return -1;
  }

  void* clock = nullptr;
  if (FAILED(w.Client->GetService(IID_IAudioClock, &clock))) {
    return Wasapi_Fail(u"オーディオクロックの取得に失敗しました\n");
  }
  w.Clock = static_cast<IAudioClock*>(clock);
  if (formatChanged) {
    LogPrintfUtf16(u"フォーマットに変更があったためフォーマット情報を再出力");
    Wasapi_LogFormat();
  }
  if (w.Exclusive) {
    // Auto-reset and unsignalled, so one signal wakes the play thread once. An event-driven client
    // cannot start until it has this handle.
    w.Event = WinApi.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (w.Event == nullptr) return Wasapi_FailExclusive(u"イベントオブジェクトの作成に失敗しました\n");
    if (FAILED(w.Client->SetEventHandle(w.Event))) {
      return Wasapi_FailExclusive(u"イベントオブジェクトの設定に失敗しました\n");
    }
  }
  void* render = nullptr;
  if (FAILED(w.Client->GetService(IID_IAudioRenderClient, &render))) {
    const char16_t* message = u"オーディオレンダラーの取得に失敗しました\n";
    return w.Exclusive ? Wasapi_FailExclusive(message) : Wasapi_Fail(message);
  }
  w.Render = static_cast<IAudioRenderClient*>(render);

  w.Client->GetBufferSize(&w.BufferFrames);
  BYTE* data = nullptr;
  // The stream begins with one buffer of silence, which gives the play thread time to deliver its
  // first mix. Zero bytes are silence in the integer and float layouts alike.
  if (SUCCEEDED(w.Render->GetBuffer(w.BufferFrames, &data)) && data != nullptr) {
    std::memset(data, 0, static_cast<size_t>(w.BufferFrames) * SoundSystem.Mix.Format.BlockAlign);
    w.Render->ReleaseBuffer(w.BufferFrames, 0);
  }

  // BufferFrames is the most the play thread asks for at once, and the work buffer must exist
  // before that thread first mixes.
  if (SelfMixing_SetupWorkBuffer(SoundSystem.Mix.IsFloat, static_cast<int>(w.BufferFrames)) < 0) {
    return Wasapi_Fail(u"自前ミキシング作業用バッファの確保に失敗しました\n");
  }
  // Set before the thread is created; otherwise its loop could end at once.
  w.Run = 1;
  DWORD id = 0;
  w.Thread = WinApi.CreateThread(nullptr, 0, Wasapi_PlayThread, nullptr, 0, &id);
  if (w.Thread == nullptr) {
    w.Run = 0;
    return Wasapi_Fail(u"オーディオ再生用スレッドの作成に失敗しました\n");
  }
  WinApi.SetThreadPriority(w.Thread, THREAD_PRIORITY_TIME_CRITICAL);
  w.Client->Start();
  LogWriteUtf16(w.Exclusive ? u"動作モード         : 排他モード\n" : u"動作モード         : 共有モード\n");
  LogOutdent();
  LogWriteUtf16(u"WASAPI の初期化は正常に終了しました\n");
  return 0;
}

// Ends both an open output and a waiting one, which has just the enumerator and sink to release.
// RetryDelayMs is left alone, so that Wasapi_WaitForDevice can double it after a failed retry.
int Wasapi_Close() {
  WasapiState& w = g_wasapi;
  if (w.Thread != nullptr) {
    w.Run = 0;
    // Wakes an exclusive-mode thread at once instead of after up to two seconds. The join must
    // finish before Client and Render are released, because the thread still uses them.
    if (w.Event != nullptr) WinApi.SetEvent(w.Event);
    WinApi.WaitForSingleObject(w.Thread, INFINITE);
    WinApi.CloseHandle(w.Thread);
    w.Thread = nullptr;
  }
  if (w.Client != nullptr) w.Client->Stop();
  Wasapi_ReleaseAll();
  w.Waiting = 0;
  w.RetryPending = 0;
  return 0;
}

// Position divided by frequency is the time played in seconds: 96000 at a frequency of 48000 is 2
// s. Without a clock, as while waiting for a device, it returns -1 and leaves both outputs
// untouched.
int Wasapi_PlayedFrames(uint64_t* position, uint64_t* frequency) {
  WasapiState& w = g_wasapi;
  if (w.Clock == nullptr) return -1;
  UINT64 f = 0, p = 0;
  if (FAILED(w.Clock->GetFrequency(&f)) || FAILED(w.Clock->GetPosition(&p, nullptr))) return -1;
  *position = p;
  *frequency = f;
  return 0;
}

// Returns 1 when the output should be reopened, and takes the report in doing so. It answers 0
// when no output is chosen, or when WASAPI is neither open nor waiting.
int Wasapi_ConsumeDeviceChange() {
  WasapiState& w = g_wasapi;
  if (SoundOutput.OutputObject == nullptr || (w.Client == nullptr && !w.Waiting)) return 0;
  w.RetryDue = 0;
  // A report wins over the timer and leaves RetryDue at 0, so the delay starts again from one
  // second if that reopening fails.
  if (w.DeviceChanged.exchange(0) != 0) return 1;
  // The mask keeps the elapsed time right when a 31-bit clock wraps: from 0x7FFFFFF0 to 0x10 gives
  // 0x20, or 32 ms.
  w.RetryDue = w.Waiting && w.RetryPending && ((ClockMs() - w.RetryFromMs) & 0x7FFFFFFF) >= w.RetryDelayMs ? 1 : 0;
  return w.RetryDue;
}

namespace {

// Without a device the output waits, silent: an enumerator of its own
// listens for the next default device. When an endpoint is there already
// (it came while the set-up ran, or it did not open) the set-up is tried
// again later: a second, then twice as long each time it fails again.
void Wasapi_WaitForDevice(int retried) {
  WasapiState& w = g_wasapi;
  // Successive failed retries wait 1000, 2000, 4000, 8000, 16000 and then 30000 ms.
  w.RetryDelayMs = retried ? (w.RetryDelayMs < 15000 ? w.RetryDelayMs * 2 : 30000) : 1000;
  w.Waiting = 1;
  w.RetryPending = 0;
  w.RetryFromMs = ClockMs();
  void* object = nullptr;
  if (WinApi.CoCreateInstance == nullptr ||
      FAILED(WinApi.CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, &object))) {
    // Without an enumerator no report can come, so the timer is the one way back.
    w.RetryPending = 1;
    return;
  }
  w.Enumerator = static_cast<IMMDeviceEnumerator*>(object);
  w.Notify = new D_CMMNotificationClient;
  w.Enumerator->RegisterEndpointNotificationCallback(w.Notify);
  IMMDevice* device = nullptr;
  // Asked after registering, so a device that arrives in between is noticed by the report or by
  // this query. The endpoint is just probed and released; the retry opens it.
  if (SUCCEEDED(w.Enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device))) {
    device->Release();
    w.RetryPending = 1;
  }
}

}  // namespace

int Wasapi_Reopen() {
  WasapiState& w = g_wasapi;
  SoundOutputApi& o = SoundOutput;
  // Both values are read before Wasapi_Close, which clears Waiting.
  const int wasWaiting = w.Waiting;
  const int retried = w.Waiting && w.RetryDue;
  w.RetryDue = 0;
  Wasapi_Close();
  w.Reopening = 1;
  // A second pass follows only if exclusive mode itself failed. A missing device leaves
  // WasapiExclusive set, so shared mode is not tried in vain.
  int result = Wasapi_Open();
  // An exclusive-mode failure falls back to shared mode, as in the output choice.
  if (result < 0 && !o.WasapiExclusive && w.Exclusive) result = Wasapi_Open();
  w.Reopening = 0;
  if (result == 0) {
    if (wasWaiting) LogWriteUtf16(u"オーディオ出力デバイスが接続されたので WASAPI の出力を再開しました\n");
    return 0;
  }
  // Logged when the output is first lost, not again after each failed retry.
  if (!wasWaiting) LogWriteUtf16(u"オーディオ出力デバイスが失われました、デバイスが接続されるまで無音で待機します\n");
  Wasapi_WaitForDevice(retried);
  return -1;
}
