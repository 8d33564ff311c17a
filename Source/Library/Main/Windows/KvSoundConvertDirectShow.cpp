// Korvan: the sound converter's DirectShow decoder (decoder 4). The whole MP3
// is copied into memory and played through a filter graph as fast as it
// runs: our reader serves the copy, the graph's decoder turns it into PCM,
// our grabber collects every sample into one growing buffer, and a Null
// Renderer stands where the graph put its audio renderer. Fill and seek then
// hand out that PCM.
#include <dshow.h>
#include <mmreg.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "KvLog.h"
#include "KvMemory.h"
#include "KvSoundConvert.h"
#include "KvSystem.h"
#include "Windows/KvSoundConvertWin.h"
#include "Windows/KvUseCStrmBaseFilter.h"
#include "Windows/KvWinAPI.h"

namespace {

// Decodes a whole MP3 up front and then serves the PCM from memory. The set-up builds a filter
// graph around an in-memory copy of the source, runs it without a clock and waits for completion,
// while the sample callback appends the output to a buffer in the decoder state. The graph and the
// source copy are gone when set-up returns; only the PCM and its positions stay. Fill copies the
// next piece to the staging buffer and Seek moves the read position, both without touching
// DirectShow.
constexpr uint32_t kGrowthStep = 0x100000;  // the PCM buffer grows in steps of 1 MiB
constexpr int64_t kMaxSourceBytes = 0x7FFFFFFF;
constexpr DWORD kInProcServer = 0x1, kInProcHandler = 0x2;  // class contexts

void Fail(const char16_t* message) { LogPrintfUtf16(u"%s", message); }

// Takes the pointer by reference and clears it, so a second call does nothing.
template <typename T>
void ReleaseAndClear(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Everything one decode makes; released in reverse order whatever happened.
struct Graph {
  uint8_t* source = nullptr;
  D_CMemStream* stream = nullptr;
  D_CMemReader* reader = nullptr;
  IBaseFilter* nullRenderer = nullptr;
  IGraphBuilder* graph = nullptr;
  D_CSampleGrabber* grabber = nullptr;
  IMediaFilter* mediaFilter = nullptr;
  IMediaControl* control = nullptr;
  IMediaEvent* event = nullptr;

  // Runs on every way out of the set-up. Stopping comes first, so no sample is still on its way
  // while the filters go. The stream is deleted only after the reader that uses it, and the source
  // bytes last, as the stream serves from them.
  ~Graph() {
    if (control != nullptr) control->Stop();
    ReleaseAndClear(event);
    ReleaseAndClear(control);
    ReleaseAndClear(mediaFilter);
    ReleaseAndClear(grabber);
    ReleaseAndClear(nullRenderer);
    ReleaseAndClear(graph);  // the graph lets go of the filters it holds
    ReleaseAndClear(reader);
    delete stream;
    if (source != nullptr) TrackedFree(source);
  }
};

// The first filter of the graph that has a connected input pin and no output
// pin: the audio renderer the graph chose. Its pin comes back counted.
IPin* FindRendererInput(IGraphBuilder* graph) {
  IEnumFilters* filters = nullptr;
  if (FAILED(graph->EnumFilters(&filters)) || filters == nullptr) return nullptr;
  IPin* found = nullptr;
  IBaseFilter* filter = nullptr;
  // The test on `found` comes first, so after a hit no further filter is fetched that would then
  // have to be released.
  while (found == nullptr && filters->Next(1, &filter, nullptr) == S_OK) {
    IPin* input = FindFilterPin(filter, PINDIR_INPUT);
    IPin* output = FindFilterPin(filter, PINDIR_OUTPUT);
    IPin* upstream = nullptr;
    // ConnectedTo fails on an unconnected pin, which rules out filters that merely sit in the
    // graph. The pin it returns is counted and is dropped at once, as only the answer matters.
    if (input != nullptr && output == nullptr && input->ConnectedTo(&upstream) == S_OK) {
      upstream->Release();
      found = input;
      // Hands the reference to `found`; clearing `input` keeps the release below from taking it
      // away.
      input = nullptr;
    }
    if (input != nullptr) input->Release();
    if (output != nullptr) output->Release();
    filter->Release();
  }
  filters->Release();
  return found;
}

}  // namespace

// Returns the filter's first pin of the given direction, connected or not, or null when there is
// none or no filter. The pin comes back counted and the caller releases it.
IPin* FindFilterPin(IBaseFilter* filter, int direction) {
  IEnumPins* pins = nullptr;
  if (filter == nullptr || FAILED(filter->EnumPins(&pins)) || pins == nullptr) return nullptr;
  IPin* pin = nullptr;
  IPin* found = nullptr;
  while (found == nullptr && pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && int(d) == direction) {
      found = pin;
    } else {
      pin->Release();
    }
  }
  pins->Release();
  return found;
}

// Called by the grabber for each decoded sample and appends its bytes to the PCM buffer. It
// returns 0 even when it drops the sample, so the graph runs on to its end; set-up recognises a
// failed growth by the null Pcm.
HRESULT SoundConvertDirectShowMp3_OnSample(IMediaSample* sample, REFERENCE_TIME*, REFERENCE_TIME*, BOOL,
                                           void* user) {
  auto* state = static_cast<SoundConvertState*>(user);
  DirectShowDecoder* d = &state->Decoder.DirectShow;
  if (d->Pcm == nullptr || sample == nullptr) return 0;
  BYTE* data = nullptr;
  if (FAILED(sample->GetPointer(&data)) || data == nullptr) return 0;
  const LONG length = sample->GetActualDataLength();
  if (length <= 0) return 0;
  // Added in 64 bits, because the 32-bit sum could wrap and pass the capacity test.
  const uint64_t needed = uint64_t(d->Size) + uint64_t(length);
  if (needed > d->Capacity) {
    // Grows by whole steps until the sample fits: with a capacity of 5000000 and 5003608 bytes
    // needed, one step gives 6048576.
    uint64_t capacity = d->Capacity;
    while (capacity < needed) capacity += kGrowthStep;
    // Capacity and Size are 32-bit fields, so a buffer beyond 4 GiB - 1 counts as a failed
    // allocation.
    uint8_t* grown = capacity <= 0xFFFFFFFFu ? static_cast<uint8_t*>(KV_ALLOC(capacity)) : nullptr;
    if (grown == nullptr) {
      // Every later sample is dropped too; the open reports the loss.
      TrackedFree(d->Pcm);
      d->Pcm = nullptr;
      return 0;
    }
    std::memcpy(grown, d->Pcm, d->Size);
    TrackedFree(d->Pcm);
    d->Pcm = grown;
    d->Capacity = uint32_t(capacity);
  }
  std::memcpy(d->Pcm + d->Size, data, size_t(length));
  d->Size += uint32_t(length);
  return 0;
}

// Returns 0 with the PCM ready in `state`, or -1 with the decoder state zeroed and the stream
// rewound for another decoder to try.
int SetupSoundConvertDirectShowMp3(SoundConvertState* state) {
  EnsureWinApiTable();
  DirectShowDecoder* d = &state->Decoder.DirectShow;
  std::memset(d, 0, sizeof *d);
  if (WinApi.CoCreateInstance == nullptr) return -1;
  Graph g;
  StreamInterface* stream = &state->Stream;
  // Runs before the destructor of `g`, so once the graph is running it must be stopped before this
  // frees the PCM buffer the callback writes to.
  auto fail = [d, stream](const char16_t* message) {
    if (message != nullptr) Fail(message);
    stream->ops.Seek(stream->data, 0, SEEK_SET);  // the next decoder starts from the top
    if (d->Pcm != nullptr) TrackedFree(d->Pcm);
    std::memset(d, 0, sizeof *d);
    return -1;
  };

  // The whole compressed stream into memory.
  stream->ops.Seek(stream->data, 0, SEEK_END);
  const int64_t size = stream->ops.Tell(stream->data);
  stream->ops.Seek(stream->data, 0, SEEK_SET);
  if (size <= 0 || size > kMaxSourceBytes) return fail(nullptr);
  g.source = static_cast<uint8_t*>(KV_ALLOC(uint64_t(size)));
  if (g.source == nullptr) return fail(nullptr);
  if (stream->ops.Read(g.source, 1, uint64_t(size), stream->data) != uint64_t(size)) return fail(nullptr);

  g.stream = new (std::nothrow) D_CMemStream(g.source, size);
  if (g.stream == nullptr) return fail(u"MP3変換用 D_CMemStream の作成に失敗しました");
  AM_MEDIA_TYPE streamType{};
  streamType.majortype = MEDIATYPE_Stream;
  streamType.subtype = MEDIASUBTYPE_MPEG1Audio;
  // Starts as a failure, so the filter counts as made only if its constructor reports success.
  HRESULT made = E_OUTOFMEMORY;
  g.reader = new (std::nothrow) D_CMemReader(g.stream, &streamType, &made);
  if (g.reader == nullptr || FAILED(made)) return fail(u"MP3変換用 D_CMemReader の作成に失敗しました");

  if (FAILED(WinApi.CoCreateInstance(CLSID_NullRenderer, nullptr, kInProcServer, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&g.nullRenderer)))) {
    // A first failure may mean that COM is not initialised on this thread, so it is initialised
    // and the creation tried once more.
    if (WinApi.CoInitializeEx != nullptr) WinApi.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    g.nullRenderer = nullptr;
    if (FAILED(WinApi.CoCreateInstance(CLSID_NullRenderer, nullptr, kInProcServer, IID_IBaseFilter,
                                       reinterpret_cast<void**>(&g.nullRenderer)))) {
      g.nullRenderer = nullptr;
      return fail(u"MP3変換用 NullRender の作成に失敗しました");
    }
  }
  if (FAILED(WinApi.CoCreateInstance(CLSID_FilterGraph, nullptr, kInProcServer | kInProcHandler,
                                     IID_IGraphBuilder, reinterpret_cast<void**>(&g.graph)))) {
    g.graph = nullptr;
    return fail(u"MP3変換用 IGraphBuilder の作成に失敗しました");
  }

  made = E_OUTOFMEMORY;
  g.grabber = new (std::nothrow) D_CSampleGrabber(&made);
  if (g.grabber == nullptr || FAILED(made)) return fail(u"MP3変換用 D_CSampleGrabber の作成に失敗しました");
  AM_MEDIA_TYPE pcmType{};
  pcmType.majortype = MEDIATYPE_Audio;
  pcmType.subtype = MEDIASUBTYPE_PCM;
  if (FAILED(g.grabber->SetAcceptedMediaType(&pcmType)))
    return fail(u"サンプルグラバフィルタのメディアタイプの設定に失敗しました");
  // The grabber joins the graph before Render, which tries filters already present when it builds
  // the chain. Since it accepts only PCM, it ends up behind the decoder.
  if (FAILED(g.graph->AddFilter(g.grabber, u"SampleGrabber")))
    return fail(u"サンプルグラバフィルタのグラフへの追加に失敗しました");
  if (FAILED(g.graph->AddFilter(g.reader, u"MemFile"))) return fail(u"メモリファイルフィルタのグラフへの追加に失敗しました");
  if (FAILED(g.graph->Render(g.reader->GetPin(0)))) return fail(u"グラフの構築に失敗しました");

  // Added only after Render, so that the graph has already chosen an audio renderer of its own for
  // FindRendererInput to find.
  if (FAILED(g.graph->AddFilter(g.nullRenderer, u"File Renderer")))
    return fail(u"ヌルレンダラーフィルタのグラフへの追加に失敗しました");
  {
    // The graph's own audio renderer gives way to the Null Renderer.
    IPin* rendererInput = FindRendererInput(g.graph);
    IPin* upstream = nullptr;
    IPin* nullInput = FindFilterPin(g.nullRenderer, PINDIR_INPUT);
    bool swapped = rendererInput != nullptr && nullInput != nullptr && rendererInput->ConnectedTo(&upstream) == S_OK;
    if (swapped) {
      // Each Disconnect frees only its own side, so both pins are disconnected before the upstream
      // one can be joined to the Null Renderer.
      swapped = SUCCEEDED(upstream->Disconnect()) && SUCCEEDED(rendererInput->Disconnect()) &&
                SUCCEEDED(g.graph->Connect(upstream, nullInput));
    }
    if (upstream != nullptr) upstream->Release();
    if (nullInput != nullptr) nullInput->Release();
    if (rendererInput != nullptr) rendererInput->Release();
    if (!swapped) return fail(u"既存レンダラーをNullレンダラーと交換する処理が失敗しました");
  }

  AM_MEDIA_TYPE connected{};
  if (FAILED(g.grabber->GetConnectedMediaType(&connected)))
    return fail(u"音声が含まれていないか、オーディオフォーマットの取得に失敗しました。");
  // 16 bytes is the plain PCM header without the trailing cbSize field; the copy below takes what
  // is there and leaves the rest zero.
  if (!IsEqualGUID(connected.formattype, FORMAT_WaveFormatEx) || connected.pbFormat == nullptr ||
      connected.cbFormat < 16) {
    FreeMediaType(connected);
    return fail(u"サポート外のストリームフォーマットです。");
  }
  WAVEFORMATEX wave{};
  std::memcpy(&wave, connected.pbFormat, connected.cbFormat < sizeof wave ? connected.cbFormat : sizeof wave);
  FreeMediaType(connected);
  if (wave.wFormatTag != 1) return fail(u"サポート外のオーディオフォーマットです。");
  // Both are used as factors or divisors below and in Seek, so zero is refused.
  if (wave.nChannels == 0 || wave.nBlockAlign == 0) return fail(u"サポート外のオーディオフォーマットです。");
  WaveFormat& out = state->OutputFormat;
  std::memset(&out, 0, sizeof out);
  out.FormatTag = wave.wFormatTag;
  out.Channels = wave.nChannels;
  out.SamplesPerSec = wave.nSamplesPerSec;
  out.BlockAlign = wave.nBlockAlign;
  // Derived from BlockAlign instead of taken from the block: 4 bytes at 44100 Hz give 176400 bytes
  // a second, and 4 * 8 / 2 channels gives 16 bits.
  out.AvgBytesPerSec = uint32_t(wave.nBlockAlign) * wave.nSamplesPerSec;
  out.BitsPerSample = uint16_t(wave.nBlockAlign * 8 / wave.nChannels);
  out.ExtraSize = 0;

  if (FAILED(g.grabber->SetCallback(SoundConvertDirectShowMp3_OnSample, state))) return fail(u"コールバック関数を設定できません");
  // A starting size only, as the callback grows the buffer when the PCM is longer: a 3000000-byte
  // MP3 starts with 30000000 bytes. The product must fit 32 bits, which limits the source to
  // 429496729 bytes.
  const uint64_t capacity = uint64_t(size) * 10;
  d->Pcm = capacity <= 0xFFFFFFFFu ? static_cast<uint8_t*>(KV_ALLOC(capacity)) : nullptr;
  if (d->Pcm == nullptr) return fail(u"PCMデータを格納するメモリ領域の確保に失敗しました");
  d->Capacity = uint32_t(capacity);
  d->Size = 0;

  if (FAILED(g.graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&g.mediaFilter)))) {
    g.mediaFilter = nullptr;
    return fail(u"IMediaFilter の取得に失敗しました");
  }
  g.mediaFilter->SetSyncSource(nullptr);  // no clock: as fast as the graph runs
  if (FAILED(g.graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&g.control)))) {
    g.control = nullptr;
    return fail(u"IMediaControl の取得に失敗しました");
  }
  if (FAILED(g.graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&g.event)))) {
    g.event = nullptr;
    return fail(u"IMediaEvent の取得に失敗しました");
  }
  g.control->Run();
  // Waits in slices of 100 ms and pumps window messages in between, so the program stays
  // responsive during a long decode. A timeout returns something other than S_OK and goes round
  // again.
  for (;;) {
    if (RunMessagePump() != 0) {
      g.control->Stop();  // the streaming thread stops writing before the buffer goes
      return fail(u"MP3変換の途中でソフトが終了しました");
    }
    LONG code = 0;
    if (g.event->WaitForCompletion(100, &code) != S_OK) continue;
    if (code == EC_ERRORABORT) {
      g.control->Stop();
      return fail(u"MP3変換の途中でエラーが発生しました");
    }
    if (code == EC_COMPLETE) break;
  }
  // Stopped before Pcm and Size are relied on, so that the callback no longer changes them.
  g.control->Stop();
  if (d->Pcm == nullptr) return fail(u"PCMデータを格納するメモリ領域の再確保に失敗しました");
  // Detaches `state` from the grabber, which is about to be released with the graph.
  g.grabber->SetCallback(nullptr, nullptr);
  state->DecoderKind = KV_SOUNDDECODER_DIRECTSHOW;
  state->StagingSize = out.AvgBytesPerSec;  // one second of PCM a step
  return 0;
}

// Stages the next piece of PCM, or returns -1 at the end. With 400000 bytes and a staging size of
// 176400, the calls give 176400, 176400 and 47200, and the fourth returns -1.
int SoundConvert_FillDirectShowMp3(SoundConvertState* state) {
  DirectShowDecoder* d = &state->Decoder.DirectShow;
  if (d->ReadPosition >= d->Size) return -1;
  uint64_t n = d->Size - d->ReadPosition;
  if (n > state->StagingSize) n = state->StagingSize;
  std::memcpy(state->Staging, d->Pcm + d->ReadPosition, n);
  state->StagedBytes = n;
  d->ReadPosition += uint32_t(n);
  return 0;
}

// Turns a sample number into a byte offset: sample 1000 with a BlockAlign of 4 is byte 4000. A
// target past the end is held to Size, so the next Fill returns -1.
int SoundConvert_SeekDirectShowMp3(SoundConvertState* state, int64_t sample) {
  DirectShowDecoder* d = &state->Decoder.DirectShow;
  uint64_t position = uint64_t(sample) * state->OutputFormat.BlockAlign;
  if (position > d->Size) position = d->Size;
  state->OutputPosition = position;
  d->ReadPosition = uint32_t(position);
  // Whatever is still staged belongs to the old position and is dropped, so the next read has to
  // fill again.
  state->StagedBytes = 0;
  state->StagingReadPosition = 0;
  return 0;
}
