// The sound converter's DirectShow decoder against a fake filter graph. The
// graph's Render puts a fake decoder behind our reader (it pulls the file
// through IAsyncReader), connects the decoder to our grabber and the grabber
// to a fake audio renderer; Run decodes on a thread of its own, each source
// byte becoming `expand` PCM bytes by a formula the test also computes. The
// cases: the bytes and format, the Null Renderer in the audio renderer's
// place, buffer growth in 1 MiB steps, each failure message with nothing left
// behind, and the memory reader's pull interface on its own.
#include <dshow.h>
#include <gtest/gtest.h>
#include <mmreg.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvMemoryTestHooks.h"
#include "SoundConvertTestSupport.h"
#include "SoundTestSupport.h"
#include "Windows/KvSoundConvertWin.h"
#include "Windows/KvUseCStrmBaseFilter.h"
#include "ole32/Ole32.h"

using namespace kvconvtest;
using soundtest::SoundTest;

namespace {

// The PCM byte k that the fake decoder makes of a source.
uint8_t PcmByte(const Bytes& source, size_t k, int expand) {
  // The position k is part of the value, so a chunk that is lost, repeated or out of order shows
  // up. With Source() and expand 4, byte 5 comes from source[1] = 36: 36 x 7 + 5 = 257, which
  // wraps to 1.
  return uint8_t(source[k / size_t(expand)] * 7 + k);
}

// The switches that the fakes read while the converter is working. The defaults describe a decode
// that succeeds; a test changes what it needs before it opens the source.
struct Options {
  int nullFailures = 0;  // Null Renderer creations that fail first
  bool graphFails = false;
  std::u16string failingFilter;  // AddFilter of this name fails
  bool renderFails = false;
  bool noAudioRenderer = false;
  bool pcmOut = true;  // else the decoder offers a compressed type the grabber refuses
  GUID formatType = FORMAT_WaveFormatEx;
  int formatTag = 1, channels = 2, rate = 44100;
  // Points at the interface that the graph's QueryInterface is to deny; null denies nothing extra.
  const IID* refused = nullptr;
  // What WaitForCompletion reports once the decoding thread is done.
  LONG endCode = EC_COMPLETE;
  int expand = 4;
  // PCM bytes in each delivered sample; the last one may be shorter.
  size_t chunk = 4608;
};
Options g_options;
// Raised in the fakes' constructors and lowered in their destructors, so zero after an open means
// that the references to them were given back. Atomic, as the graph works with a second thread.
std::atomic<int> g_live{0};  // fake filters and graphs alive
std::atomic<int> g_nullCreations{0};
// What the graph and the renderers saw; they are gone when the open returns.
std::vector<std::string> g_calls;
bool g_clockCleared = false;
// -1 until a renderer is destroyed and writes its total. That tells a renderer that got nothing
// (0) from one that was never made or is still alive.
long g_nullBytes = -1, g_audioBytes = -1;

// A media sample that lives on the stack of its user. Release lowers the count but never deletes,
// so a test can check afterwards that the count is back at 1.
class FakeSample final : public IMediaSample {
 public:
  std::vector<BYTE> data;
  REFERENCE_TIME start = 0, stop = 0;
  bool timed = false;
  // -1 means that no length was set, and then the whole buffer counts as data.
  LONG actual = -1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
    *buffer = data.data();
    return S_OK;
  }
  LONG STDMETHODCALLTYPE GetSize() override { return LONG(data.size()); }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    // Without SetTime there is no time to give. The decoder's samples are delivered in that state.
    if (!timed) return E_FAIL;
    *s = start;
    *e = stop;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    start = *s;
    stop = *e;
    timed = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return actual >= 0 ? actual : LONG(data.size()); }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override {
    actual = length;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
    *type = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  std::atomic<ULONG> references{1};
};

// The audio renderer the graph picks, and the Null Renderer: they count
// what reaches them.
class FakeRenderer final : public D_CBaseRenderer {
 public:
  // `seen` must point at something that outlives the renderer, because the total is written in the
  // destructor. Here it is one of the two globals.
  FakeRenderer(const WCHAR* name, long* seen) : D_CBaseRenderer(CLSID_NullRenderer, name, nullptr, nullptr), seen_(seen) {
    ++g_live;
  }
  ~FakeRenderer() override {
    *seen_ = bytes;
    --g_live;
  }
  // Any type is taken, so a connection to this renderer doesn't fail because of the format.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    // Called on the graph's decoding thread, hence the atomic counter.
    bytes += sample->GetActualDataLength();
    return S_OK;
  }
  std::atomic<long> bytes{0};

 private:
  long* seen_;
};

class FakeDecoder;
class DecoderOutput final : public D_CBaseOutputPin {
 public:
  explicit DecoderOutput(D_CBaseFilter* filter) : D_CBaseOutputPin(filter, u"Out") {}
  // The type is put together from g_options when the pins connect, so a test's changes take effect
  // as long as they are made before the open.
  HRESULT GetOfferedType(AM_MEDIA_TYPE* type) override {
    WAVEFORMATEX wave{};
    wave.wFormatTag = WORD(g_options.formatTag);
    wave.nChannels = WORD(g_options.channels);
    wave.nSamplesPerSec = DWORD(g_options.rate);
    // Two bytes per sample and channel: stereo gives 4 bytes a frame, and at 44,100 Hz 176,400
    // bytes a second.
    wave.nBlockAlign = WORD(g_options.channels * 2);
    wave.nAvgBytesPerSec = wave.nSamplesPerSec * wave.nBlockAlign;
    wave.wBitsPerSample = 16;
    AM_MEDIA_TYPE t{};
    t.majortype = MEDIATYPE_Audio;
    t.subtype = g_options.pcmOut ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_MPEG1Audio;
    // Changes the label alone: the block behind pbFormat is a WAVEFORMATEX even when another
    // format type is announced.
    t.formattype = g_options.formatType;
    t.cbFormat = sizeof wave;
    t.pbFormat = reinterpret_cast<BYTE*>(&wave);
    // `t` points at `wave` on this stack frame, so the caller must get a deep copy with a format
    // block of its own.
    return CopyMediaType(type, &t);
  }
};

// Pulls the whole source through the reader's IAsyncReader and pushes PCM.
class FakeDecoder final : public D_CBaseFilter {
 public:
  // Both pins get `this` as their owner. The output pin is a member too, so the pins live exactly
  // as long as the filter.
  FakeDecoder() : D_CBaseFilter(u"Decoder", nullptr, CLSID_FilterGraph), in_(this, u"In"), out_(this) { ++g_live; }
  ~FakeDecoder() override { --g_live; }
  int GetPinCount() override { return 2; }
  // Pin 0 is the input and pin 1 the output, in line with the count of 2; any other index gives
  // null.
  IPin* GetPin(int index) override { return index == 0 ? static_cast<IPin*>(&in_) : index == 1 ? &out_ : nullptr; }
  // Takes an MPEG audio byte stream and nothing else, so the reader's media type must match for
  // Render to succeed.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
    return IsEqualGUID(type->majortype, MEDIATYPE_Stream) && IsEqualGUID(type->subtype, MEDIASUBTYPE_MPEG1Audio)
               ? S_OK
               : S_FALSE;
  }
  HRESULT Receive(IMediaSample*) override { return E_UNEXPECTED; }  // it pulls
  IPin* Input() { return &in_; }
  DecoderOutput* Output() { return &out_; }
  // Runs on the graph's worker thread. It asks the pin in front of the input for IAsyncReader,
  // reads the whole source, then pushes the PCM out in chunks. If the input isn't connected or the
  // interface is missing, it returns with nothing delivered.
  void Decode() {
    IPin* upstream = nullptr;
    IAsyncReader* reader = nullptr;
    if (in_.ConnectedTo(&upstream) != S_OK) return;
    upstream->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    // Gives back the reference that ConnectedTo added. The reader interface holds one of its own.
    upstream->Release();
    if (reader == nullptr) return;
    LONGLONG total = 0, available = 0;
    reader->Length(&total, &available);
    Bytes source(static_cast<size_t>(total));
    // Reads 1000 bytes at a time, with a shorter last read: a source of 3001 bytes takes four, the
    // last of one byte.
    for (LONGLONG at = 0; at < total; at += 1000) {
      const LONG n = LONG(std::min<LONGLONG>(1000, total - at));
      reader->SyncRead(at, n, source.data() + at);
    }
    reader->Release();
    const size_t pcm = source.size() * size_t(g_options.expand);
    // One sample object is refilled for each delivery, so whoever receives it must take the data
    // before Deliver returns.
    FakeSample sample;
    // With the default chunk, 3001 x 4 = 12,004 bytes go out as 4608, 4608 and 2788.
    for (size_t k = 0; k < pcm; k += g_options.chunk) {
      sample.data.resize(std::min(g_options.chunk, pcm - k));
      for (size_t i = 0; i < sample.data.size(); i++) sample.data[i] = PcmByte(source, k + i, g_options.expand);
      // The result is ignored, so the decoder goes on to the end of the source even if the other
      // side reports an error.
      out_.Deliver(&sample);
    }
  }

 private:
  D_CBaseInputPin in_;
  DecoderOutput out_;
};

// The pin comes with a reference for the caller, which Render gives back after use.
IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) { return FindFilterPin(filter, int(direction)); }

// Walks a copy of the graph's filter list, so filters added later don't appear and can't disturb
// the position. The list holds no references of its own; it relies on the graph keeping the
// filters alive.
class FilterList final : public IEnumFilters {
 public:
  explicit FilterList(std::vector<IBaseFilter*> filters) : filters_(std::move(filters)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    // The count starts at 1, which belongs to the caller of EnumFilters.
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IBaseFilter** out, ULONG* fetched) override {
    ULONG got = 0;
    while (got < count && at_ < filters_.size()) {
      out[got] = filters_[at_++];
      // Each filter handed out carries a reference that the caller has to release.
      out[got++]->AddRef();
    }
    if (fetched) *fetched = got;
    // S_FALSE says that fewer than `count` were left; `fetched` tells how many were given.
    return got == count ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IEnumFilters**) override { return E_NOTIMPL; }

 private:
  std::vector<IBaseFilter*> filters_;
  size_t at_ = 0;
  ULONG references_ = 1;
};

class FakeGraph;

// IMediaFilter and IMediaEvent of the graph, as objects of their own.
class GraphClock final : public IMediaFilter {
 public:
  explicit GraphClock(FakeGraph* g) : graph_(g) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override;
  // The count is the graph's, so holding this interface keeps the whole graph alive.
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }

 private:
  // A plain pointer is enough: this object is a member of the graph and goes away with it.
  FakeGraph* graph_;
};

// Like GraphClock, a part of the graph that shares its reference count and its QueryInterface.
// WaitForCompletion is the one call with work behind it; the event queue isn't modelled.
class GraphEvents final : public IMediaEvent {
 public:
  explicit GraphEvents(FakeGraph* g) : graph_(g) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(LONG, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetEvent(LONG*, LONG_PTR*, LONG_PTR*, LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG timeoutMs, LONG* code) override;
  HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }

 private:
  FakeGraph* graph_;
};

// The graph that the converter builds in. It keeps one reference to each filter, makes its decoder
// and audio renderer in Render, decodes on worker_ after Run, and takes everything apart in its
// last Release.
class FakeGraph final : public IGraphBuilder, public IMediaControl {
 public:
  // Refers to the global list, because the tests read it when the graph is already gone.
  std::vector<std::string>& calls = g_calls;
  bool& clockCleared = g_clockCleared;

  FakeGraph() : clock_(this), events_(this) { ++g_live; }
  ~FakeGraph() { --g_live; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    *object = nullptr;
    // Checked before the known interfaces, so a test can take away one that the graph would
    // otherwise give.
    if (g_options.refused != nullptr && IsEqualIID(iid, *g_options.refused)) return E_NOINTERFACE;
    // IUnknown is reached through IGraphBuilder each time. The class has two bases that derive
    // from IUnknown, and a caller must get the same pointer whenever it asks.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IGraphBuilder) || IsEqualIID(iid, IID_IFilterGraph))
      *object = static_cast<IGraphBuilder*>(this);
    else if (IsEqualIID(iid, IID_IMediaControl))
      *object = static_cast<IMediaControl*>(this);
    else if (IsEqualIID(iid, IID_IMediaFilter))
      *object = &clock_;
    else if (IsEqualIID(iid, IID_IMediaEvent))
      *object = &events_;
    else
      return E_NOINTERFACE;
    // One count serves the graph, its clock part and its event part.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) {
      // The worker uses the decoder and its pins, so it must have ended before they are taken
      // apart.
      Join();
      // The graph takes its filters apart and lets go of them.
      for (IBaseFilter* f : filters_) {
        IEnumPins* pins = nullptr;
        f->EnumPins(&pins);
        IPin* pin = nullptr;
        while (pins->Next(1, &pin, nullptr) == S_OK) {
          // Connected pins hold on to each other. Without the disconnect, those references would
          // keep filters alive after the graph is gone.
          pin->Disconnect();
          pin->Release();
        }
        pins->Release();
        // Clears the filter's link to the graph, which is about to be deleted.
        f->JoinFilterGraph(nullptr, nullptr);
      }
      // A loop of its own, after all pins are disconnected: a filter deleted earlier could still
      // be the peer of a pin not yet reached.
      for (IBaseFilter* f : filters_) f->Release();
      delete this;
    }
    return left;
  }

  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    // Copies UTF-16 units into chars one by one, which is right for the ASCII filter names used
    // here. The call is noted before the test's failure takes effect.
    calls.push_back("AddFilter " + std::string(std::u16string_view(name).begin(), std::u16string_view(name).end()));
    if (!g_options.failingFilter.empty() && g_options.failingFilter == name) return E_FAIL;
    return Add(filter, name);
  }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** list) override {
    *list = new FilterList(filters_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Connect(IPin* output, IPin* input) override {
    calls.push_back("Connect");
    // Render connects its pins directly and not through here, so "Connect" in the list stands for
    // a call made by the converter.
    return output->Connect(input, nullptr);
  }
  // Decoder behind the reader; the decoder to the first free input that
  // takes its type (our grabber), that filter's output to an audio renderer;
  // a decoder nobody took goes to the audio renderer directly.
  HRESULT STDMETHODCALLTYPE Render(IPin* output) override {
    calls.push_back("Render");
    if (g_options.renderFails) return E_FAIL;
    decoder_ = new FakeDecoder;
    // Add takes a reference for the graph, so the one from `new` can go at once. decoder_ stays
    // valid as a plain pointer while filters_ holds the filter.
    Add(decoder_, u"Decoder");
    decoder_->Release();
    if (FAILED(output->Connect(decoder_->Input(), nullptr))) return E_FAIL;
    IPin* next = decoder_->Output();
    for (IBaseFilter* f : std::vector<IBaseFilter*>(filters_)) {
      if (f == decoder_) continue;
      IPin* in = FirstPin(f, PINDIR_INPUT);
      IPin* out = FirstPin(f, PINDIR_OUTPUT);
      IPin* other = nullptr;
      // An input counts as free if asking for its peer fails. If there is a peer, the reference to
      // it is given back on the next line.
      const bool free = in != nullptr && in->ConnectedTo(&other) != S_OK;
      if (other) other->Release();
      // On success the chain goes on from this filter's output. `next` stays a borrowed pointer
      // after the release below; the filter held in filters_ keeps its pin alive.
      if (free && next->Connect(in, nullptr) == S_OK) next = out;
      if (in) in->Release();
      if (out) out->Release();
      // Stops at the first filter that took the decoder's type.
      if (next != decoder_->Output()) break;
    }
    // Still reports success, so the failure comes later, when the converter looks for a renderer
    // to replace.
    if (g_options.noAudioRenderer) return S_OK;
    auto* audio = new FakeRenderer(u"Audio Renderer", &g_audioBytes);
    Add(audio, u"Audio Renderer");
    audio->Release();
    return next->Connect(audio->GetPin(0), nullptr);
  }
  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Abort() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override { return S_OK; }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(LONG, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Run() override {
    calls.push_back("Run");
    // The filters are set running before the worker starts, so the first sample already meets
    // filters that accept data.
    for (IBaseFilter* f : filters_) f->Run(0);
    worker_ = std::thread([this] {
      if (decoder_ != nullptr) decoder_->Decode();
      // done_ changes under the lock that Wait holds while it tests it, so the notification can't
      // slip in between the test and the wait.
      std::lock_guard<std::mutex> hold(lock_);
      done_ = true;
      ended_.notify_all();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Stop() override {
    // Waits for the decoding to finish before the filters are stopped, so Stop can block for as
    // long as the rest of the source takes.
    Join();
    for (IBaseFilter* f : filters_) f->Stop();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(LONG, OAFilterState*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenderFile(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE StopWhenReady() override { return E_NOTIMPL; }

  HRESULT Wait(LONG timeoutMs, LONG* code) {
    std::unique_lock<std::mutex> hold(lock_);
    // The condition is tested before waiting as well, so a decode that has already finished
    // returns at once. After a timeout the caller can simply ask again.
    if (!ended_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [this] { return done_; })) return VFW_E_TIMEOUT;  // still running
    *code = g_options.endCode;
    return S_OK;
  }

 private:
  // Holds a reference until the graph's last Release. It writes nothing to the call list, so the
  // filters that Render makes don't appear there.
  HRESULT Add(IBaseFilter* filter, LPCWSTR name) {
    filter->AddRef();
    filters_.push_back(filter);
    filter->JoinFilterGraph(this, name);
    return S_OK;
  }
  void Join() {
    // Stop and the last Release both come here; after the first join the thread is no longer
    // joinable and the second call does nothing.
    if (worker_.joinable()) worker_.join();
  }
  std::atomic<ULONG> references_{1};
  std::vector<IBaseFilter*> filters_;
  FakeDecoder* decoder_ = nullptr;
  GraphClock clock_;
  GraphEvents events_;
  std::thread worker_;
  std::mutex lock_;
  std::condition_variable ended_;
  bool done_ = false;
};
HRESULT GraphClock::QueryInterface(REFIID iid, void** object) { return graph_->QueryInterface(iid, object); }
ULONG GraphClock::AddRef() { return graph_->AddRef(); }
ULONG GraphClock::Release() { return graph_->Release(); }
HRESULT GraphClock::SetSyncSource(IReferenceClock* clock) {
  // A null clock makes a graph run as fast as it can instead of at playing speed. The test checks
  // that the converter asked for that.
  graph_->clockCleared = clock == nullptr;
  return S_OK;
}
HRESULT GraphEvents::QueryInterface(REFIID iid, void** object) { return graph_->QueryInterface(iid, object); }
ULONG GraphEvents::AddRef() { return graph_->AddRef(); }
ULONG GraphEvents::Release() { return graph_->Release(); }
HRESULT GraphEvents::WaitForCompletion(LONG timeoutMs, LONG* code) { return graph_->Wait(timeoutMs, code); }

HRESULT CreateGraph(REFIID iid, void** object) {
  if (g_options.graphFails) return E_FAIL;
  auto* graph = new FakeGraph;
  // On success the caller now has a reference of its own. The Release that follows drops the
  // creator's, and if the interface was refused, it deletes the graph.
  HRESULT result = graph->QueryInterface(iid, object);
  graph->Release();
  return result;
}
HRESULT CreateNullRenderer(REFIID iid, void** object) {
  // The counter goes up on failed tries too. With nullFailures = 1 the first call fails and the
  // second succeeds; with 2 both of them fail.
  if (g_nullCreations++ < g_options.nullFailures) return REGDB_E_CLASSNOTREG;
  auto* renderer = new FakeRenderer(u"Null Renderer", &g_nullBytes);
  HRESULT result = renderer->QueryInterface(iid, object);
  renderer->Release();
  return result;
}

class DirectShowMp3 : public SoundTest {
 protected:
  // The fakes report through globals, so these are put back to their starting values for each
  // test. Then the two class IDs are registered, so that creating a filter graph or a Null
  // Renderer yields the fakes.
  void SetUp() override {
    SoundTest::SetUp();
    g_options = Options{};
    g_live = 0;
    g_nullCreations = 0;
    g_calls.clear();
    g_clockCleared = false;
    g_nullBytes = g_audioBytes = -1;
    ASSERT_EQ(ole32::Ole32_RegisterTestClass(CLSID_FilterGraph, CreateGraph), 0);
    ASSERT_EQ(ole32::Ole32_RegisterTestClass(CLSID_NullRenderer, CreateNullRenderer), 0);
  }
  void TearDown() override {
    ole32::Ole32_ClearTestClasses();
    SoundTest::TearDown();
  }
  static Bytes Source(size_t n) {
    Bytes b(n);
    // 31 is odd, so the pattern runs through all 256 byte values before it repeats: 5, 36, 67 and
    // so on.
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 31 + 5);
    return b;
  }
  // Runs the decoder's set-up on a memory stream of the source.
  struct Run {
    Bytes source;
    MemoryStreamData* memory;
    SoundConvertState state{};
    int result;
    // The bytes are moved into the member before the stream is opened on them, so the pointer it
    // gets refers to data that lives as long as this object.
    explicit Run(Bytes bytes) : source(std::move(bytes)) {
      memory = MemoryStream_Open(source.data(), int64_t(source.size()));
      state.Stream.ops = *GetMemoryStreamOps();
      state.Stream.data = uint64_t(memory);
      result = SetupSoundConvertDirectShowMp3(&state);
    }
    ~Run() {
      // After a successful set-up the PCM buffer stays in the state, and this struct is what frees
      // it.
      TrackedFree(state.Decoder.DirectShow.Pcm);
      MemoryStream_Close(uint64_t(memory));
    }
  };
};

TEST_F(DirectShowMp3, TheGraphsPcmAndFormatReachTheConverter) {
  g_options.channels = 1;
  g_options.rate = 22050;
  g_options.nullFailures = 1;  // the second try, after COM is set up, finds it
  // Not a multiple of the decoder's 1000-byte reads, so the short last read is covered as well.
  const Bytes source = Source(3001);
  {
    Run run(source);
    ASSERT_EQ(run.result, 0) << Log();
    const SoundConvertState& s = run.state;
    EXPECT_EQ(s.DecoderKind, KV_SOUNDDECODER_DIRECTSHOW);
    EXPECT_EQ(s.OutputFormat.FormatTag, 1);
    EXPECT_EQ(s.OutputFormat.Channels, 1);
    EXPECT_EQ(s.OutputFormat.SamplesPerSec, 22050u);
    EXPECT_EQ(s.OutputFormat.BlockAlign, 2);
    EXPECT_EQ(s.OutputFormat.AvgBytesPerSec, 44100u);
    EXPECT_EQ(s.OutputFormat.BitsPerSample, 16);
    // Equal to AvgBytesPerSec: 22,050 frames of 2 bytes.
    EXPECT_EQ(s.StagingSize, 44100u) << "one second of PCM a step";
    const DirectShowDecoder& d = s.Decoder.DirectShow;
    ASSERT_EQ(d.Size, source.size() * 4);
    // The buffer starts at ten times the source, 30,010 bytes here, and the PCM takes 12,004 of
    // them.
    EXPECT_EQ(d.Capacity, source.size() * 10) << "no growth was needed";
    for (size_t k = 0; k < d.Size; k++) ASSERT_EQ(d.Pcm[k], PcmByte(source, k, 4)) << k;
    // One refused creation and one that worked.
    EXPECT_EQ(g_nullCreations, 2);
    EXPECT_TRUE(g_clockCleared);
    // The order matters: the grabber and the reader have to be in the graph before Render builds
    // the chain between them, and the Null Renderer is put in place before anything runs.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"AddFilter SampleGrabber", "AddFilter MemFile", "Render",
                                                         "AddFilter File Renderer", "Connect", "Run"}));
  }
  EXPECT_EQ(g_live, 0) << "graph and filters all released";
}

TEST_F(DirectShowMp3, TheNullRendererTakesTheAudioRenderersPlace) {
  const Bytes source = Source(1000);
  // The grabber's samples go on to the Null Renderer, none to the audio
  // renderer (each reports what it got when the graph lets it go).
  {
    Run run(source);
    ASSERT_EQ(run.result, 0) << Log();
  }
  EXPECT_EQ(g_nullBytes, long(source.size() * 4));
  // 0 and not -1: the audio renderer was made and destroyed, but no sample reached it.
  EXPECT_EQ(g_audioBytes, 0);
}

TEST_F(DirectShowMp3, TheDecodedPcmComesOutThroughTheConverter) {
  const Bytes source = Source(2000);
  Bytes pcm;
  WaveFormat format{};
  {
    // ACM takes no MP3 of this kind; Media Foundation is left out.
    Conversion conversion(source, KV_SOUNDSKIP_ACM | KV_SOUNDSKIP_ACM_MP3 | KV_SOUNDSKIP_MEDIAFOUNDATION);
    ASSERT_EQ(conversion.Result(), 0) << Log();
    // The same PCM, now read through the converter's general interface instead of straight from
    // the decoder's buffer. 2000 source bytes become 8000.
    ASSERT_TRUE(conversion.DecodeAll(&format, &pcm));
  }
  EXPECT_EQ(format.Channels, 2);
  ASSERT_EQ(pcm.size(), source.size() * 4);
  for (size_t k = 0; k < pcm.size(); k++) ASSERT_EQ(pcm[k], PcmByte(source, k, 4)) << k;
}

TEST_F(DirectShowMp3, ALongDecodeGrowsTheBufferInMebibyteSteps) {
  g_options.expand = 700;  // 3,000 bytes become 2,100,000: past ten times the source
  g_options.chunk = 65536;
  const Bytes source = Source(3000);
  Run run(source);
  ASSERT_EQ(run.result, 0) << Log();
  const DirectShowDecoder& d = run.state.Decoder.DirectShow;
  ASSERT_EQ(d.Size, 2100000u);
  // Starting from 30,000 bytes, one step gives 1,078,576 and a second gives 2,127,152, the first
  // size that holds 2,100,000.
  EXPECT_EQ(d.Capacity, 30000u + 2u * 0x100000u);
  // A sample of the positions is enough here. The stride of 997 falls on changing places in the
  // 65,536-byte chunks, and the last byte is checked by itself.
  for (size_t k = 0; k < d.Size; k += 997) ASSERT_EQ(d.Pcm[k], PcmByte(source, k, 700)) << k;
  EXPECT_EQ(d.Pcm[d.Size - 1], PcmByte(source, d.Size - 1, 700));
}

TEST_F(DirectShowMp3, EachFailureLogsItsStepAndLeavesNothing) {
  struct Case {
    const char* message;
    std::function<void()> arrange;
  } cases[] = {
      {"MP3変換用 NullRender の作成に失敗しました", [] { g_options.nullFailures = 2; }},
      {"MP3変換用 IGraphBuilder の作成に失敗しました", [] { g_options.graphFails = true; }},
      {"サンプルグラバフィルタのグラフへの追加に失敗しました", [] { g_options.failingFilter = u"SampleGrabber"; }},
      {"メモリファイルフィルタのグラフへの追加に失敗しました", [] { g_options.failingFilter = u"MemFile"; }},
      {"グラフの構築に失敗しました", [] { g_options.renderFails = true; }},
      {"ヌルレンダラーフィルタのグラフへの追加に失敗しました", [] { g_options.failingFilter = u"File Renderer"; }},
      {"既存レンダラーをNullレンダラーと交換する処理が失敗しました", [] { g_options.noAudioRenderer = true; }},
      {"音声が含まれていないか、オーディオフォーマットの取得に失敗しました。", [] { g_options.pcmOut = false; }},
      {"サポート外のストリームフォーマットです。", [] { g_options.formatType = FORMAT_VideoInfo; }},
      {"サポート外のオーディオフォーマットです。", [] { g_options.formatTag = 3; }},
      {"IMediaFilter の取得に失敗しました", [] { g_options.refused = &IID_IMediaFilter; }},
      {"IMediaControl の取得に失敗しました", [] { g_options.refused = &IID_IMediaControl; }},
      {"IMediaEvent の取得に失敗しました", [] { g_options.refused = &IID_IMediaEvent; }},
      {"MP3変換の途中でエラーが発生しました", [] { g_options.endCode = EC_ERRORABORT; }},
      {"MP3変換の途中でソフトが終了しました", [] { WindowSystemState.quitMessage = 1; }},
  };
  // Each case starts from the default options and breaks one thing, so the message that is logged
  // belongs to that step.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    g_options = Options{};
    // nullFailures counts from the first creation. Without this reset, the counts of the earlier
    // cases would use up the failures that a case asks for.
    g_nullCreations = 0;
    c.arrange();
    {
      Run run(Source(500));
      // Cleared right after the open, so that the quit request doesn't end the later cases too.
      WindowSystemState.quitMessage = 0;
      EXPECT_EQ(run.result, -1);
      EXPECT_EQ(run.state.Decoder.DirectShow.Pcm, nullptr);
      EXPECT_EQ(run.state.Decoder.DirectShow.Size, 0u);
      // A failed set-up must not claim the state, since another decoder may be tried on it
      // afterwards.
      EXPECT_NE(run.state.DecoderKind, KV_SOUNDDECODER_DIRECTSHOW);
      EXPECT_EQ(MemoryStream_Tell(uint64_t(run.memory)), 0) << "the next decoder reads from the top";
    }
    EXPECT_EQ(g_live, 0) << "graph and filters all released";
    EXPECT_TRUE(Has(Log(), c.message)) << Log();
  }
}

TEST_F(DirectShowMp3, AFailedPcmBufferFailsTheOpen) {
  // The set-up's second tracked allocation, after the source copy.
  Bytes source = Source(300);
  // Opened before the failure is armed, so the stream's own allocations aren't counted. That is
  // why the steps of Run are written out here.
  MemoryStreamData* memory = MemoryStream_Open(source.data(), int64_t(source.size()));
  SoundConvertState state{};
  state.Stream.ops = *GetMemoryStreamOps();
  state.Stream.data = uint64_t(memory);
  // The argument is how many allocations still succeed: the source copy goes through and the PCM
  // buffer fails.
  Memory_FailAllocation(1);
  const int result = SetupSoundConvertDirectShowMp3(&state);
  // Switches the failure off again before anything else allocates.
  Memory_FailAllocation(-1);
  MemoryStream_Close(uint64_t(memory));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(state.Decoder.DirectShow.Pcm, nullptr);
  EXPECT_TRUE(Has(Log(), "PCMデータを格納するメモリ領域の確保に失敗しました")) << Log();
  EXPECT_EQ(g_live, 0);
}

TEST_F(DirectShowMp3, AFailedGrowthDropsTheBufferAndFailsTheOpen) {
  // The first chunk of 65,536 bytes is already larger than the 30,000 bytes allocated at the
  // start, so the growth is needed at once.
  g_options.expand = 700;
  g_options.chunk = 65536;
  // The callback's growth is the first tracked allocation after the set-up's
  // own (the source copy and the PCM buffer).
  Bytes source = Source(3000);
  MemoryStreamData* memory = MemoryStream_Open(source.data(), int64_t(source.size()));
  SoundConvertState state{};
  state.Stream.ops = *GetMemoryStreamOps();
  state.Stream.data = uint64_t(memory);
  Memory_FailAllocation(2);
  const int result = SetupSoundConvertDirectShowMp3(&state);
  Memory_FailAllocation(-1);
  MemoryStream_Close(uint64_t(memory));
  // The fake graph still ends with EC_COMPLETE, so the failure can't come from the end code: the
  // open has to notice that the callback dropped the buffer.
  EXPECT_EQ(result, -1);
  EXPECT_EQ(state.Decoder.DirectShow.Pcm, nullptr);
  EXPECT_TRUE(Has(Log(), "PCMデータを格納するメモリ領域の再確保に失敗しました")) << Log();
  EXPECT_EQ(g_live, 0);
}

// The reader's pin on its own: lengths, synchronous reads past the end, and
// queued requests answered in order, with a flush waking a waiter.
TEST(MemReaderPin, ServesReadsAndRequests) {
  Bytes data(100);
  // Each byte holds its own position, so a value read back tells where it came from.
  for (int i = 0; i < 100; i++) data[size_t(i)] = uint8_t(i);
  D_CMemStream stream(data.data(), 100);
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Stream;
  // Starts as a failure, so S_OK must have been written by the constructor.
  HRESULT made = E_FAIL;
  D_CMemReader* reader = new D_CMemReader(&stream, &type, &made);
  ASSERT_EQ(made, S_OK);
  IAsyncReader* pull = nullptr;
  ASSERT_EQ(reader->GetPin(0)->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&pull)), S_OK);
  LONGLONG total = 0, available = 0;
  EXPECT_EQ(pull->Length(&total, &available), S_OK);
  EXPECT_EQ(total, 100);
  BYTE buffer[20] = {};
  EXPECT_EQ(pull->SyncRead(90, 10, buffer), S_OK);
  EXPECT_EQ(buffer[9], 99);
  EXPECT_EQ(pull->SyncRead(95, 10, buffer), S_FALSE) << "only five bytes were there";
  // A start beyond the end is a short read of nothing, not an error. A negative position is an
  // error.
  EXPECT_EQ(pull->SyncRead(200, 10, buffer), S_FALSE);
  EXPECT_EQ(pull->SyncRead(-1, 10, buffer), E_INVALIDARG);

  FakeSample a, b;
  a.data.resize(16);
  b.data.resize(16);
  // Requests give byte positions as times, 10,000,000 units to a byte: this one asks for bytes 10
  // to 26, as many as the 16-byte buffer holds.
  REFERENCE_TIME s = 10 * 10000000LL, e = 26 * 10000000LL;
  a.SetTime(&s, &e);
  // Bytes 92 to 108 of 100: eight are there, and the stop time must be brought back to 100.
  s = 92 * 10000000LL;
  e = 108 * 10000000LL;
  b.SetTime(&s, &e);
  // The second argument comes back unchanged from WaitForNext and tells the caller which request
  // was answered.
  EXPECT_EQ(pull->Request(&a, 1), S_OK);
  EXPECT_EQ(pull->Request(&b, 2), S_OK);
  IMediaSample* got = nullptr;
  DWORD_PTR user = 0;
  // A timeout of 0 doesn't wait, so the answer must be ready by now. The samples come back in the
  // order of the requests.
  EXPECT_EQ(pull->WaitForNext(0, &got, &user), S_OK);
  EXPECT_EQ(got, &a);
  EXPECT_EQ(user, 1u);
  EXPECT_EQ(a.data[0], 10);
  EXPECT_EQ(a.GetActualDataLength(), 16);
  // Gives back the reference that came with the answered sample; the counts are checked at the
  // end.
  got->Release();
  EXPECT_EQ(pull->WaitForNext(0, &got, &user), S_FALSE) << "the second ran past the end";
  EXPECT_EQ(got, &b);
  EXPECT_EQ(b.GetActualDataLength(), 8);
  EXPECT_EQ(b.stop, 100 * 10000000LL);
  got->Release();
  // Both requests have been handed out, so the queue is empty.
  EXPECT_EQ(pull->WaitForNext(0, &got, &user), VFW_E_TIMEOUT);

  std::thread waiter([&] {
    IMediaSample* none = nullptr;
    DWORD_PTR u = 0;
    EXPECT_EQ(pull->WaitForNext(INFINITE, &none, &u), VFW_E_WRONG_STATE_FLUSHING);
    EXPECT_EQ(none, nullptr);
  });
  // It doesn't matter whether the waiter is already blocked: the flushing state lasts until
  // EndFlush, so a wait that begins later is turned away too.
  pull->BeginFlush();
  // Must come before EndFlush. A waiter that began after the flush had ended would wait without
  // limit on an empty queue.
  waiter.join();
  EXPECT_EQ(pull->Request(&a, 3), VFW_E_WRONG_STATE_FLUSHING);
  pull->EndFlush();
  // Back to the one reference they started with. The refused request must not have kept one
  // either.
  EXPECT_EQ(a.references, 1u);
  EXPECT_EQ(b.references, 1u);
  pull->Release();
  reader->Release();
}

}  // namespace
