// Korvan: the MME waveOut output of the SelfMixing mixer: two headers that
// alternate, each refilled by the mixer when the device hands it back.
#include <mmsystem.h>

#include <cstring>

#include "KvLog.h"
#include "KvMemory.h"
#include "KvSound.h"
#include "Windows/KvWinAPI.h"

namespace {

// Both headers point into Block and are in the device's queue while it plays, so neither may move
// or be freed before the device is reset. BufferFrames is the length of one header, not of the
// pair.
struct WaveOutState {
  HWAVEOUT Device;
  WAVEHDR Headers[2];
  uint8_t* Block;
  int BufferFrames;
  // Tells the callback to stop queueing; set before each waveOutReset that may return queued
  // headers.
  volatile int Stopping;
};
WaveOutState g_waveOut;

// Runs on a thread of the system. For WOM_DONE the first parameter is the address of the finished
// header, which is refilled and queued behind the other one.
void CALLBACK WaveOut_Done(HWAVEOUT device, UINT message, DWORD_PTR, DWORD_PTR param, DWORD_PTR) {
  WaveOutState& w = g_waveOut;
  // waveOutReset hands back the queued headers with WOM_DONE too. Without the Stopping test they
  // would be queued again, and unpreparing them would fail.
  if (message != WOM_DONE || w.Stopping) return;
  WAVEHDR* header = reinterpret_cast<WAVEHDR*>(param) == &w.Headers[0] ? &w.Headers[0] : &w.Headers[1];
  const SoundMixFormat& m = SoundSystem.Mix;
  auto* data = reinterpret_cast<uint8_t*>(header->lpData);
  SelfMixing_MixFrames(data, data + m.Format.BitsPerSample / 8, m.Format.BlockAlign, w.BufferFrames);
  WinApi.waveOutWrite(device, header, sizeof(WAVEHDR));
}

// Clearing WaveOutOn sends the loop in SoundPlatform_OpenOutput on to the next output. The device
// and block are not released here; callers do that first.
int WaveOut_Fail(const char16_t* message) {
  LogOutdent();
  LogWriteUtf16(message);
  SoundOutput.WaveOutOn = 0;
  SoundSystem.SelfMixing = 0;
  return -1;
}

}  // namespace

int WaveOut_Open() {
  WaveOutState& w = g_waveOut;
  SoundOutputApi& o = SoundOutput;
  SoundSystem.SelfMixing = 1;
  LogWriteUtf16(u"MME waveOut の初期化を行います\n");
  LogIndent();
  // An earlier close leaves this at 1, which would keep the callback from refilling anything.
  w.Stopping = 0;

  const int rate = o.WaveOutParamsSet && o.WaveOutSampleRate > 0 ? o.WaveOutSampleRate : 44100;
  // By default a header lasts a thirtieth of a second: 44100 / 30 = 1470 frames, or 5880 bytes at
  // 4 bytes a frame.
  w.BufferFrames = o.WaveOutParamsSet && o.WaveOutBufferFrames > 0 ? o.WaveOutBufferFrames : rate / 30;
  WAVEFORMATEX device{};
  device.wFormatTag = WAVE_FORMAT_PCM;
  device.nChannels = 2;
  device.wBitsPerSample = 16;
  device.nBlockAlign = 4;
  device.nSamplesPerSec = static_cast<DWORD>(rate);
  device.nAvgBytesPerSec = device.nSamplesPerSec * 4;

  SoundMixFormat& m = SoundSystem.Mix;
  // The mixer gets the same 16-bit stereo format as the device, in extensible form. Clearing
  // everything first leaves the float and big-endian flags at 0.
  std::memset(&m, 0, sizeof m);
  m.Extensible.Format.FormatTag = WAVE_FORMAT_EXTENSIBLE;
  m.Extensible.Format.Channels = 2;
  m.Extensible.Format.SamplesPerSec = static_cast<uint32_t>(rate);
  m.Extensible.Format.BitsPerSample = 16;
  m.Extensible.Format.BlockAlign = 4;
  m.Extensible.Format.AvgBytesPerSec = static_cast<uint32_t>(rate) * 4;
  m.Extensible.Format.ExtraSize = 22;
  m.Extensible.ValidBitsPerSample = 16;
  m.Extensible.ChannelMask = 3;
  m.Extensible.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  m.Format = m.Extensible.Format;
  m.ValidBits = 16;
  LogPrintfUtf16(u"チャンネル数  　   : %d ch", 2);
  LogPrintfUtf16(u"量子化ビット深度   : %d bit", 16);
  LogPrintfUtf16(u"有効ビット深度　   : %d bit", 16);
  LogPrintfUtf16(u"サンプリングレート : %d Hz", rate);
  LogWriteUtf16(u"データ形式         : 整数型\n");
  LogPrintfUtf16(u"遅延時間           : %.3f ms", static_cast<double>(w.BufferFrames) / rate * 1000.0);

  if (SelfMixing_SetupWorkBuffer(0, w.BufferFrames) < 0) return WaveOut_Fail(u"自前ミキシング作業用バッファの確保に失敗しました\n");
  if (WinApi.waveOutOpen == nullptr ||
      WinApi.waveOutOpen(&w.Device, WAVE_MAPPER, &device, reinterpret_cast<DWORD_PTR>(WaveOut_Done), 0,
                         CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
    w.Device = nullptr;
    return WaveOut_Fail(u"waveOutOpen が失敗しました\n");
  }
  const int bytes = w.BufferFrames * 4;
  // One allocation holds both buffers, the second starting bytes after the first; at the default
  // rate that is 11760 bytes in all.
  w.Block = static_cast<uint8_t*>(TrackedAlloc(static_cast<uint64_t>(bytes) * 2, __FILE__, __LINE__));
  if (w.Block == nullptr) {
    WinApi.waveOutReset(w.Device);
    WinApi.waveOutClose(w.Device);
    w.Device = nullptr;
    return WaveOut_Fail(u"waveOutWrite 用のバッファの確保に失敗しました\n");
  }
  for (int i = 0; i < 2; ++i) {
    // Preparing a header requires its flags to be 0.
    std::memset(&w.Headers[i], 0, sizeof(WAVEHDR));
    w.Headers[i].lpData = reinterpret_cast<LPSTR>(w.Block + i * bytes);
    w.Headers[i].dwBufferLength = static_cast<DWORD>(bytes);
    w.Headers[i].dwLoops = 1;
  }
  if (WinApi.waveOutPrepareHeader(w.Device, &w.Headers[0], sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    WinApi.waveOutReset(w.Device);
    WinApi.waveOutClose(w.Device);
    w.Device = nullptr;
    TrackedFree(w.Block);
    w.Block = nullptr;
    return WaveOut_Fail(u"waveOutPrepareHeader が失敗しました\n");
  }
  if (WinApi.waveOutPrepareHeader(w.Device, &w.Headers[1], sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
    WinApi.waveOutReset(w.Device);
    // Only the first header was prepared by now, so only that one is undone, before the device
    // closes.
    WinApi.waveOutUnprepareHeader(w.Device, &w.Headers[0], sizeof(WAVEHDR));
    WinApi.waveOutClose(w.Device);
    w.Device = nullptr;
    TrackedFree(w.Block);
    w.Block = nullptr;
    return WaveOut_Fail(u"waveOutPrepareHeader が失敗しました\n");
  }
  // Both headers are filled and queued at the start, so one plays while the callback refills the
  // other.
  for (int i = 0; i < 2; ++i) {
    uint8_t* data = reinterpret_cast<uint8_t*>(w.Headers[i].lpData);
    SelfMixing_MixFrames(data, data + 2, 4, w.BufferFrames);
    if (WinApi.waveOutWrite(w.Device, &w.Headers[i], sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
      // The first header may already be playing when the second write fails. The flag must be up
      // before the reset, or the callback would queue that header again during the clean-up.
      w.Stopping = 1;
      WinApi.waveOutReset(w.Device);
      WinApi.waveOutUnprepareHeader(w.Device, &w.Headers[0], sizeof(WAVEHDR));
      WinApi.waveOutUnprepareHeader(w.Device, &w.Headers[1], sizeof(WAVEHDR));
      WinApi.waveOutClose(w.Device);
      w.Device = nullptr;
      TrackedFree(w.Block);
      w.Block = nullptr;
      return WaveOut_Fail(u"waveOutWrite が失敗しました\n");
    }
  }
  LogOutdent();
  LogWriteUtf16(u"MME waveOut の初期化は正常に終了しました\n");
  // There is no real object to store. The non-null mark shows that an output is open:
  // SoundPlatform_OpenOutput refuses a second one, and SoundPlatform_CloseOutput knows there is
  // something to close.
  o.OutputObject = reinterpret_cast<void*>(1);
  return 0;
}

int WaveOut_Close() {
  WaveOutState& w = g_waveOut;
  // The order matters: stop the refills, reset to get the headers back, unprepare them, close the
  // device, and only then free the memory they point to.
  w.Stopping = 1;
  if (w.Device != nullptr) {
    WinApi.waveOutReset(w.Device);
    WinApi.waveOutUnprepareHeader(w.Device, &w.Headers[0], sizeof(WAVEHDR));
    WinApi.waveOutUnprepareHeader(w.Device, &w.Headers[1], sizeof(WAVEHDR));
    WinApi.waveOutClose(w.Device);
    w.Device = nullptr;
  }
  TrackedFree(w.Block);
  w.Block = nullptr;
  return 0;
}
