// The DirectShow movie path against a recording fake of the filter graph
// (IGraphBuilder, IMediaControl, IMediaSeeking, IBasicAudio) whose
// RenderFile connects the movie renderer with offered media types and whose
// Run pushes samples from a thread: call order, each failure message, the
// renderer's media-type checks, pitches, flips, YUV conversions and planes,
// the RGB8 palette, frames handed over whole while samples stream in, and a
// renderer destroyed exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvBackendRecorder.h"
#include "KvLog.h"
#include "KvMovie.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "Windows/KvMoviePlatform.h"
#include "Windows/KvMovieRender.h"
#include "ole32/Ole32.h"

namespace {

// Exercises the DirectShow branch of the movie calls, with no codec or real filter graph behind
// it. The fixture registers a factory for the filter graph class, so an open receives the test's
// fake graph, adds its renderer to it and has it render the file. What the graph offers or refuses
// is read during the open, so tests arrange it beforehand. Control calls end up as strings in one
// list, and samples flow from the graph's thread through the renderer's pin into the frame image.
// Other tests drive a renderer directly, and teardown checks that references and renderers are
// gone.
std::string Guid(const GUID& g) {
  if (IsEqualGUID(g, TIME_FORMAT_FRAME)) return "FRAME";
  if (IsEqualGUID(g, TIME_FORMAT_MEDIA_TIME)) return "MEDIA_TIME";
  return "?";
}

// A media type with a VIDEOINFOHEADER block (and a colour table for RGB8).
struct MediaType {
  // The type's pbFormat points into this object's own block. Moving the object keeps the vector's
  // buffer and so the pointer, but in a copy the pointer still leads to the source's block and has
  // to be set again.
  AM_MEDIA_TYPE type{};
  std::vector<BYTE> block;
  MediaType(const GUID& subtype, int width, int height, int bits, const GUID& major = MEDIATYPE_Video,
            const GUID& format = FORMAT_VideoInfo, size_t extra = 0) {
    // The extra bytes lie right behind the header, where a colour table goes, and stay zero until
    // a test fills them.
    block.assign(sizeof(VIDEOINFOHEADER) + extra, 0);
    VIDEOINFOHEADER header{};
    header.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header.bmiHeader.biWidth = width;
    header.bmiHeader.biHeight = height;
    header.bmiHeader.biBitCount = static_cast<WORD>(bits);
    std::memcpy(block.data(), &header, sizeof header);
    type.majortype = major;
    type.subtype = subtype;
    type.formattype = format;
    type.cbFormat = static_cast<ULONG>(block.size());
    type.pbFormat = block.data();
  }
};

// A sample owned by the test or the pushing thread. Its reference count is a constant and nothing
// deletes it, so a receiver has to finish with the bytes before its call returns.
class FakeSample final : public IMediaSample {
 public:
  std::vector<BYTE> data;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) override {
    *buffer = data.data();
    return S_OK;
  }
  // The size and the actual data length both follow the vector, so resizing data is all it takes
  // to make a short sample.
  LONG STDMETHODCALLTYPE GetSize() override { return static_cast<LONG>(data.size()); }
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return static_cast<LONG>(data.size()); }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG) override { return E_NOTIMPL; }
  // S_FALSE with a null type is DirectShow's answer for a media type that has not changed since
  // the last sample.
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) override {
    *type = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
};

// The upstream end of the connection: a pin that only exists.
class FakeOutputPin final : public IPin {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The references are counted but nothing is freed at zero: the pin is a member of the graph and
  // lives as long as it does.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* d) override {
    *d = PINDIR_OUTPUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
  std::atomic<ULONG> references{1};
};

// The recording filter graph.
class FakeGraph final : public IGraphBuilder, public IMediaControl, public IMediaSeeking, public IBasicAudio {
 public:
  std::vector<std::string> calls;
  std::vector<MediaType> offered;  // offered to the renderer in this order
  int accepted = -1;               // the index of the type the renderer took
  // Results that AddFilter and RenderFile return if they are failures. Both calls are recorded
  // before they fail.
  HRESULT addFilterResult = S_OK, renderResult = S_OK;
  const IID* refused = nullptr;  // an interface the graph does not give
  // Times are in units of 100 ns, so 20,000,000 is 2 s. Over 20 frames that makes 1,000,000 units,
  // or 100 ms, a frame.
  LONGLONG stop100ns = 20000000, stopFrames = 20, duration = 20000000, position = 0;
  OAFilterState state = State_Stopped;
  std::function<void(FakeSample&, int)> fill;  // the content of sample k
  // With 0, Run starts no thread. With more, fill has to be set first, because the thread calls it
  // for each sample.
  int samplesToPush = 0;
  // Atomic because the pushing thread raises it while the test's thread polls it.
  std::atomic<int> pushed{0};
  std::atomic<ULONG> references{1};

  ~FakeGraph() { Join(); }
  // Can be called repeatedly, as a joined thread is no longer joinable. Destroying a thread that
  // is still joinable would end the process, so the destructor calls this too.
  void Join() {
    if (pusher_.joinable()) pusher_.join();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // Tested before the known interfaces, so a test can withhold one the graph otherwise has.
    if (refused != nullptr && IsEqualIID(iid, *refused)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    // Each interface is a separate base with its own table of methods, so the pointer has to be
    // cast to the one asked for. IUnknown goes through IGraphBuilder every time, which keeps the
    // object's identity the same for COM.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IGraphBuilder) || IsEqualIID(iid, IID_IFilterGraph))
      *object = static_cast<IGraphBuilder*>(this);
    else if (IsEqualIID(iid, IID_IMediaControl))
      *object = static_cast<IMediaControl*>(this);
    else if (IsEqualIID(iid, IID_IMediaSeeking))
      *object = static_cast<IMediaSeeking*>(this);
    else if (IsEqualIID(iid, IID_IBasicAudio))
      *object = static_cast<IBasicAudio*>(this);
    else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    // Counts the pointer just handed out. The refusing paths return earlier and add nothing, so a
    // balanced caller brings the count back to where it was.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references;
    // The last reference takes the graph apart but leaves the object in place, so its fields can
    // still be read until it is deleted. The thread is joined first, or a sample could reach a pin
    // that is being disconnected.
    if (left == 0) {
      // The graph lets go of its filters when its last reference goes.
      Join();
      if (filter_ != nullptr) {
        filter_->JoinFilterGraph(nullptr, nullptr);
        // The pin belongs to the filter, so it has to be disconnected before the filter's
        // reference is dropped, which may destroy both.
        if (pin_ != nullptr) pin_->Disconnect();
        filter_->Release();
        filter_ = nullptr;
      }
      calls.push_back("Destroyed");
    }
    return left;
  }

  // IFilterGraph and IGraphBuilder
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) override {
    calls.push_back("AddFilter " + std::string(name ? std::u16string_view(name).begin() : nullptr,
                                               name ? std::u16string_view(name).end() : nullptr));
    // A failed add stores no filter and takes no reference, which leaves the renderer entirely to
    // the caller.
    if (FAILED(addFilterResult) || filter == nullptr) return FAILED(addFilterResult) ? addFilterResult : E_POINTER;
    filter_ = filter;
    // The graph's own reference, given back when the graph's count reaches zero. The filter is
    // told its graph but by DirectShow's rules holds no reference to it, since the two would
    // otherwise keep each other alive.
    filter_->AddRef();
    filter_->JoinFilterGraph(this, name);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Connect(IPin*, IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Render(IPin*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR) override {
    std::u16string_view path(file);
    calls.push_back("RenderFile " + std::string(path.begin(), path.end()));
    if (FAILED(renderResult)) return renderResult;
    // FindPin adds a reference that is released at once. From then on pin_ is a borrowed pointer,
    // good as long as filter_ is held.
    if (filter_ == nullptr || filter_->FindPin(u"In", &pin_) != S_OK) return E_FAIL;
    pin_->Release();  // the filter keeps it
    // Stops at the first type the renderer takes and notes its index. If it takes none, the render
    // fails as it would for a file without a usable stream.
    for (size_t i = 0; i < offered.size(); ++i) {
      if (pin_->ReceiveConnection(&upstream_, &offered[i].type) == S_OK) {
        accepted = static_cast<int>(i);
        return S_OK;
      }
    }
    return E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Abort() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override { return S_OK; }

  // IDispatch (not used)
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(LONG, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  // IMediaControl: Run starts the filter and pushes the samples from a thread.
  HRESULT STDMETHODCALLTYPE Run() override {
    calls.push_back("Run");
    state = State_Running;
    // The renderer is put into its running state before the thread exists, so the first sample
    // already finds it running.
    if (filter_ != nullptr) filter_->Run(0);
    // A later Run, such as the one after a loop, does not push the samples again. Assigning a new
    // thread over one still joinable would also end the process.
    if (samplesToPush > 0 && pin_ != nullptr && !pusher_.joinable()) {
      pusher_ = std::thread([this] {
        IMemInputPin* input = nullptr;
        pin_->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));
        // One sample object serves the whole stream. The next fill overwrites its bytes as soon as
        // Receive returns, so a renderer that held on to the buffer instead of copying would show
        // mixed frames.
        FakeSample sample;
        for (int k = 0; k < samplesToPush; ++k) {
          fill(sample, k);
          input->Receive(&sample);
          // Raised after Receive has returned, so a count of 1000 means the renderer has finished
          // with all 1000 samples.
          ++pushed;
        }
        input->Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Pause() override {
    calls.push_back("Pause");
    state = State_Paused;
    if (filter_ != nullptr) filter_->Pause();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    state = State_Stopped;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(LONG, OAFilterState* s) override {
    *s = state;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RenderFile(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE StopWhenReady() override { return E_NOTIMPL; }

  // IMediaSeeking
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override {
    calls.push_back("SetTimeFormat " + Guid(*format));
    // Remembered so that GetStopPosition can answer in the chosen unit: 20 in frames, 20,000,000
    // in media time.
    frames_ = IsEqualGUID(*format, TIME_FORMAT_FRAME);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* value) override {
    calls.push_back("GetDuration");
    *value = duration;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* value) override {
    calls.push_back("GetStopPosition");
    *value = frames_ ? stopFrames : stop100ns;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* value) override {
    *value = position;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD stopFlags) override {
    // The flags are written as plain numbers: 1 is an absolute position, and 0 leaves the stop
    // position as it is.
    calls.push_back("SetPositions " + std::to_string(*current) + " " + std::to_string(currentFlags) + " " +
                    std::to_string(stopFlags));
    // Stored so that a position asked for after a seek is the one sought. Nothing else in the
    // graph moves it, so time passes only when a test sets it.
    position = *current;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetRate(double rate) override {
    calls.push_back("SetRate " + std::to_string(rate));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRate(double*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

  // IBasicAudio
  HRESULT STDMETHODCALLTYPE put_Volume(LONG volume) override {
    calls.push_back("put_Volume " + std::to_string(volume));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Volume(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_Balance(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_Balance(LONG*) override { return E_NOTIMPL; }

 private:
  IBaseFilter* filter_ = nullptr;
  IPin* pin_ = nullptr;
  FakeOutputPin upstream_;
  bool frames_ = false;
  std::thread pusher_;
};

// The factory is a plain function without a context argument, so the graph reaches it through this
// pointer. It owns nothing and has to be set before a movie is opened.
FakeGraph* g_graph = nullptr;

// QueryInterface adds a reference, so the movie's count comes on top of the one the test holds
// from the start.
HRESULT CreateFakeGraph(REFIID iid, void** object) { return g_graph->QueryInterface(iid, object); }

// BT.601 full range, as the renderer's converters compute it.
void FullRange(int y, int u, int v, int* b, int* g, int* r) {
  // Clamps and then cuts off the fraction. For y 20, u 40, v 200 red is 120.944 and becomes 120,
  // while green at -1.136 and blue at -135.936 both become 0.
  auto clamp = [](double x) { return x < 0 ? 0 : x > 255 ? 255 : static_cast<int>(x); };
  *r = clamp(y + 1.402 * (v - 128));
  *g = clamp(y - 0.344 * (u - 128) - 0.714 * (v - 128));
  *b = clamp(y + 1.772 * (u - 128));
}

class MovieDirectShowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kvtest::ScopedTempDir("kvdshow");
    // The file has to exist for the open, but its bytes are filler: the fake graph records the
    // path and does not read it.
    std::ofstream(dir_->Path() + "/movie.avi", std::ios::binary) << std::string(100, 'm');
    SetWindowlessMode(1);
    // Set before start-up so that the log lands in the temporary folder, where LogText looks for
    // it.
    LogSetFolder(dir_->Path().c_str());
    ASSERT_EQ(LibraryStartup(), 0);
    InitializeMovieSystem();
    // With Media Foundation off, the opens in these tests go to the filter graph. Teardown turns
    // it on again before the library shuts down.
    EnableMovieMediaFoundation(0);
  }
  static void TearDownTestSuite() {
    EnableMovieMediaFoundation(1);
    TerminateMovieSystem();
    LibraryShutdown();
    delete dir_;
  }
  void SetUp() override {
    graph_ = new FakeGraph();
    g_graph = graph_;
    ASSERT_EQ(ole32::Ole32_RegisterTestClass(CLSID_FilterGraph, CreateFakeGraph), 0);
    // Renderers are counted for the whole process, so the tests compare with this starting count
    // and not with zero.
    livesBefore_ = MovieRender_LiveCount();
  }
  void TearDown() override {
    // Closing has to come before the reference check, because an open movie still holds interfaces
    // of the graph.
    if (movie_ >= 0) MovieHandle_Close(movie_);
    ole32::Ole32_ClearTestClasses();
    // The movie has released its references; ours is the last, and with it
    // the graph lets go of the renderer.
    EXPECT_EQ(graph_->references.load(), 1u);
    // Dropping the last reference makes the graph release the renderer, which the live count then
    // confirms. The memory is freed separately below, since Release does not do it.
    graph_->Release();
    EXPECT_EQ(MovieRender_LiveCount(), livesBefore_) << "every renderer destroyed";
    delete graph_;
    g_graph = nullptr;
  }
  std::u16string Path() const {
    const std::string p = dir_->Path() + "/movie.avi";
    return std::u16string(p.begin(), p.end());
  }
  MovieHandleData* Open() {
    movie_ = OpenMovieFile(Path().c_str(), &width_, &height_, 0);
    return movie_ < 0 ? nullptr : MovieHandle_Lookup(movie_);
  }
  // Reads the whole log anew at each call. Tests take its length before an action and look at what
  // follows, so older messages cannot satisfy them.
  static std::string LogText() {
    std::ifstream in(dir_->Path() + "/Log.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  static kvtest::ScopedTempDir* dir_;
  FakeGraph* graph_ = nullptr;
  int movie_ = -1, width_ = 0, height_ = 0, livesBefore_ = 0;
};

kvtest::ScopedTempDir* MovieDirectShowTest::dir_ = nullptr;

TEST_F(MovieDirectShowTest, OpenCallsTheGraphInOrderAndControlsIt) {
  // The negative height marks a top-down picture, and the open reports it as 6.
  graph_->offered.emplace_back(MEDIASUBTYPE_RGB32, 8, -6, 32);
  MovieHandleData* m = Open();
  ASSERT_NE(m, nullptr) << LogText();
  // The graph receives the path with backslashes, although the caller passed forward slashes.
  std::string backslashed = dir_->Path() + "/movie.avi";
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  // The stop position is asked for twice, first in 100 ns units and then in frames, and the
  // quotient is the frame time: 20,000,000 / 20 = 1,000,000. The format goes back to media time
  // before the duration is read and for the seeks that come later.
  const std::vector<std::string> expected = {"AddFilter MovieRenderer",  "RenderFile " + backslashed,
                                             "GetStopPosition",          "SetTimeFormat FRAME",
                                             "GetStopPosition",          "SetTimeFormat MEDIA_TIME",
                                             "GetDuration"};
  EXPECT_EQ(graph_->calls, expected);
  EXPECT_EQ(width_, 8);
  EXPECT_EQ(height_, 6);
  EXPECT_EQ(m->frameTime, 1000000) << "2 s over 20 frames";
  EXPECT_EQ(MovieHandle_CountFrames(movie_), 20);
  EXPECT_EQ(MovieHandle_FrameDurationUs(movie_), 100000);
  graph_->calls.clear();
  MovieHandle_Start(movie_, 1, 0);
  // Volume runs from 0 to 10000 and is passed on as attenuation from -10000 to 0. Out-of-range
  // values are clamped first: -5 acts as 0 and gives -10000, and 20000 acts as 10000 and gives 0.
  MovieHandle_ApplyVolume(10000, movie_);
  MovieHandle_ApplyVolume(-5, movie_);
  MovieHandle_ApplyVolume(20000, movie_);
  MovieHandle_SetSpeed(movie_, 2.0);
  // Seeks reach the graph in 100 ns units: frame 3 is 3 * 1,000,000, and 250 ms is 250 * 10,000 =
  // 2,500,000.
  MovieHandle_JumpToFrame(movie_, 3);
  MovieHandle_JumpToTime(movie_, 250);
  // 2,500,000 / 1,000,000 is cut to frame 2, while the current time stays at the exact 250 ms and
  // does not drop to that frame's start.
  graph_->position = 2500000;
  EXPECT_EQ(MovieHandle_CurrentFrame(movie_), 2);
  EXPECT_EQ(MovieHandle_CurrentTime(movie_), 250);
  MovieHandle_Suspend(movie_, 0);
  const std::vector<std::string> control = {"Run",
                                            "put_Volume 0",
                                            "put_Volume -10000",
                                            "put_Volume 0",
                                            "SetRate 2.000000",
                                            "SetPositions 3000000 1 0",
                                            "SetPositions 2500000 1 0",
                                            "Pause"};
  EXPECT_EQ(graph_->calls, control);
  // The end: a movie played once pauses; a looping one goes back to 0.
  graph_->calls.clear();
  MovieHandle_Start(movie_, 1, 0);
  // A position equal to the stop position already counts as the end.
  graph_->position = graph_->stop100ns;
  MovieHandle_UpdateFrame(movie_);
  EXPECT_EQ(m->isPlaying, 0);
  EXPECT_EQ(m->isPaused, 1);
  // The position is still at the end, so the next update has to loop. The list is cleared after
  // this start, so the Run expected below comes from the update and follows the seek to 0.
  MovieHandle_Start(movie_, 2, 0);
  graph_->calls.clear();
  MovieHandle_UpdateFrame(movie_);
  EXPECT_EQ(graph_->calls, (std::vector<std::string>{"SetPositions 0 1 0", "Run"}));
}

TEST_F(MovieDirectShowTest, EachFailureLogsItsMessageAndReleasesWhatItGot) {
  struct Case {
    const char* message;
    std::function<void(FakeGraph*)> arrange;
  } cases[] = {
      {"Could not add renderer filter to graph!", [](FakeGraph* g) { g->addFilterResult = E_FAIL; }},
      {"QueryInterface Error : IID_IBasicAudio", [](FakeGraph* g) { g->refused = &IID_IBasicAudio; }},
      {"QueryInterface Error : IID_IMediaControl", [](FakeGraph* g) { g->refused = &IID_IMediaControl; }},
      {"QueryInterface Error : IID_IMediaSeeking", [](FakeGraph* g) { g->refused = &IID_IMediaSeeking; }},
      {"Movie File Open Error : ", [](FakeGraph* g) { g->renderResult = E_FAIL; }},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh graph, since a failing open leaves its traces in the one it used. The
    // fixture's graph stays untouched for teardown.
    auto* graph = new FakeGraph();
    graph->offered.emplace_back(MEDIASUBTYPE_RGB32, 8, 6, 32);
    g_graph = graph;
    c.arrange(graph);
    const size_t before = LogText().size();
    EXPECT_EQ(Open(), nullptr) << c.message;
    const std::string added = LogText().substr(before);
    EXPECT_NE(added.find(c.message), std::string::npos) << added;
    // The one reference left is the test's own. In the AddFilter case the graph took none on the
    // renderer, so the open itself has to have released it for the live count below to come out
    // right.
    EXPECT_EQ(graph->references.load(), 1u) << c.message << ": the graph's interfaces are released";
    graph->Release();  // the graph lets go of the renderer
    EXPECT_EQ(MovieRender_LiveCount(), livesBefore_) << c.message << ": the renderer is destroyed once";
    delete graph;
  }
  // The last case's graph has been deleted, so the factory has to lead back to the fixture's
  // before the next open.
  g_graph = graph_;
  const size_t before = LogText().size();
  const std::u16string missing = u"/no/such/movie.avi";
  EXPECT_LT(OpenMovieFile(missing.c_str(), nullptr, nullptr, 0), 0);
  EXPECT_NE(LogText().substr(before).find("Movie File Open Error : /no/such/movie.avi"), std::string::npos);
}

TEST_F(MovieDirectShowTest, RendererChecksTypesInItsOrderAndRefusesTheRest) {
  // No graph takes part here. The creator hands over one reference, which the Release at the end
  // gives back.
  D_CMovieRender* r = CreateMovieRenderer(nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  struct Case {
    GUID subtype;
    int format;
  } accepted[] = {{MEDIASUBTYPE_RGB24, 0}, {MEDIASUBTYPE_RGB32, 1},  {MEDIASUBTYPE_YV12, 2},   {MEDIASUBTYPE_NV12, 3},
                  {MEDIASUBTYPE_YUY2, 4},  {MEDIASUBTYPE_UYVY, 5},   {MEDIASUBTYPE_YVYU, 6},   {MEDIASUBTYPE_NV11, 7},
                  {MEDIASUBTYPE_RGB565, 8}, {MEDIASUBTYPE_RGB555, 9}, {MEDIASUBTYPE_RGB8, 10}};
  // The expected numbers are the values the renderer keeps in its format field, from 0 for RGB24
  // to 10 for RGB8. Reordering its list of subtypes would change them.
  for (const Case& c : accepted) {
    MediaType t(c.subtype, 4, 4, 32);
    EXPECT_EQ(r->CheckMediaType(&t.type), S_OK);
    EXPECT_EQ(r->format, c.format);
  }
  // The error tells what was wrong: E_INVALIDARG for an unsuitable format block, E_FAIL for
  // another major type or subtype, and E_POINTER for null.
  MediaType info2(MEDIASUBTYPE_RGB32, 4, 4, 32, MEDIATYPE_Video, FORMAT_VideoInfo2);
  EXPECT_EQ(r->CheckMediaType(&info2.type), E_INVALIDARG);
  MediaType audio(MEDIASUBTYPE_RGB32, 4, 4, 32, MEDIATYPE_Audio);
  EXPECT_EQ(r->CheckMediaType(&audio.type), E_FAIL);
  MediaType iyuv(MEDIASUBTYPE_IYUV, 4, 4, 12);
  EXPECT_EQ(r->CheckMediaType(&iyuv.type), E_FAIL);
  EXPECT_EQ(r->format, 10) << "a refusal leaves the format";
  EXPECT_EQ(r->CheckMediaType(nullptr), E_POINTER);
  // Format blocks that cannot describe a frame.
  MediaType shortBlock(MEDIASUBTYPE_RGB32, 4, 4, 32);
  // The block itself is complete but its stated size is smaller than a VIDEOINFOHEADER, so the
  // check has to go by cbFormat before it reads the header.
  shortBlock.type.cbFormat = 20;
  EXPECT_EQ(r->CheckMediaType(&shortBlock.type), E_INVALIDARG);
  // A negative width has no meaning, unlike a negative height, which stands for a top-down
  // picture.
  MediaType wide(MEDIASUBTYPE_RGB32, -3, 4, 32);
  EXPECT_EQ(r->CheckMediaType(&wide.type), E_INVALIDARG);
  r->Release();
}

TEST_F(MovieDirectShowTest, PitchesFlipsAndFirstBuffers) {
  struct Case {
    GUID subtype;
    int width, pitch;
  } cases[] = {{MEDIASUBTYPE_RGB24, 1, 4}, {MEDIASUBTYPE_RGB565, 3, 8}, {MEDIASUBTYPE_RGB555, 2, 4},
               {MEDIASUBTYPE_RGB8, 5, 8},  {MEDIASUBTYPE_RGB32, 3, 12}};
  // Rows are rounded up to a multiple of 4 bytes: one RGB24 pixel takes 3 and gets 4, three RGB565
  // pixels take 6 and get 8. The header says 32 bits in all cases, so the pixel size has to come
  // from the subtype.
  for (const Case& c : cases) {
    D_CMovieRender* r = CreateMovieRenderer(nullptr, nullptr);
    MediaType t(c.subtype, c.width, 2, 32);
    ASSERT_EQ(r->CheckMediaType(&t.type), S_OK);
    ASSERT_EQ(r->SetMediaType(&t.type), S_OK);
    EXPECT_EQ(r->pitch, c.pitch);
    EXPECT_EQ(r->imageBuffer, nullptr) << "the first type makes no buffer before a sample";
    r->Release();
  }
  // Bottom-up RGB32 (positive height) is stored top row first; top-down as is.
  for (int height : {3, -3}) {
    D_CMovieRender* r = CreateMovieRenderer(nullptr, nullptr);
    MediaType t(MEDIASUBTYPE_RGB32, 2, height, 32);
    r->CheckMediaType(&t.type);
    r->SetMediaType(&t.type);
    r->Run(0);
    FakeSample s;
    // A row is 2 pixels of 4 bytes, and its first byte is 0, 10 or 20, which names the row it came
    // from.
    for (int row = 0; row < 3; ++row)
      for (int i = 0; i < 8; ++i) s.data.push_back(static_cast<BYTE>(row * 10 + i));
    EXPECT_EQ(r->DoRenderSample(&s), S_OK);
    ASSERT_NE(r->imageBuffer, nullptr);
    EXPECT_EQ(r->frameReady, 1);
    for (int row = 0; row < 3; ++row) {
      // With height 3 the first stored row is the sample's row 2, so its first byte is 20. With -3
      // it is row 0.
      const int source = height > 0 ? 2 - row : row;
      EXPECT_EQ(r->imageBuffer[row * 8], source * 10) << height;
    }
    // A sample shorter than a frame is skipped.
    r->frameReady = 0;
    // A frame needs 24 bytes and this sample has 10. The renderer still answers S_OK, so the
    // stream goes on, but marks no new frame.
    s.data.resize(10);
    EXPECT_EQ(r->DoRenderSample(&s), S_OK);
    EXPECT_EQ(r->frameReady, 0);
    EXPECT_EQ(r->DoRenderSample(nullptr), E_POINTER);
    r->Release();
  }
}

TEST_F(MovieDirectShowTest, EveryYuvSubtypeToXrgbAndPlanes) {
  // A width of 8 leaves two chroma columns even for NV11, which halves the width twice, and the
  // even height suits the formats that halve rows.
  const int w = 8, h = 4;
  std::vector<int> Y(w * h), U(w * h), V(w * h);  // full-resolution sources
  for (int i = 0; i < w * h; ++i) {
    // All values fit a byte: Y runs from 20 to 237, U from 40 to 160 and V from 56 to 200. The
    // chroma patterns repeat after 9 and 7 pixels, which do not match the row of 8, so a wrong row
    // or column shows.
    Y[i] = 20 + 7 * i;
    U[i] = 40 + 5 * (i % 9) * 3;
    V[i] = 200 - 6 * (i % 7) * 4;
  }
  struct Layout {
    GUID subtype;
    int sx, sy;  // chroma subsampling shifts
  } layouts[] = {{MEDIASUBTYPE_YV12, 1, 1}, {MEDIASUBTYPE_NV12, 1, 1}, {MEDIASUBTYPE_YUY2, 1, 0},
                 {MEDIASUBTYPE_UYVY, 1, 0}, {MEDIASUBTYPE_YVYU, 1, 0}, {MEDIASUBTYPE_NV11, 2, 0}};
  for (const Layout& l : layouts) {
    // The chroma of pixel (x, y) is the source's at the block's first pixel.
    auto u = [&](int x, int y) { return U[(y >> l.sy << l.sy) * w + (x >> l.sx << l.sx)]; };
    auto v = [&](int x, int y) { return V[(y >> l.sy << l.sy) * w + (x >> l.sx << l.sx)]; };
    FakeSample s;
    const int cw = w >> l.sx, ch = h >> l.sy;
    // The packed formats store two pixels in four bytes that share one U and one V. They differ in
    // the order of those bytes alone.
    if (IsEqualGUID(l.subtype, MEDIASUBTYPE_YUY2) || IsEqualGUID(l.subtype, MEDIASUBTYPE_UYVY) ||
        IsEqualGUID(l.subtype, MEDIASUBTYPE_YVYU)) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; x += 2) {
          const int y0 = Y[y * w + x], y1 = Y[y * w + x + 1], uu = u(x, y), vv = v(x, y);
          std::vector<int> quad = IsEqualGUID(l.subtype, MEDIASUBTYPE_YUY2)   ? std::vector<int>{y0, uu, y1, vv}
                                  : IsEqualGUID(l.subtype, MEDIASUBTYPE_UYVY) ? std::vector<int>{uu, y0, vv, y1}
                                                                              : std::vector<int>{y0, vv, y1, uu};
          for (int b : quad) s.data.push_back(static_cast<BYTE>(b));
        }
    } else {
      for (int i = 0; i < w * h; ++i) s.data.push_back(static_cast<BYTE>(Y[i]));
      // YV12 has two separate chroma planes with V before U. NV12 and NV11 store one plane of U, V
      // pairs, and NV11 keeps the full number of rows.
      if (IsEqualGUID(l.subtype, MEDIASUBTYPE_YV12)) {
        for (int y = 0; y < ch; ++y)
          for (int x = 0; x < cw; ++x) s.data.push_back(static_cast<BYTE>(v(x << l.sx, y << l.sy)));
        for (int y = 0; y < ch; ++y)
          for (int x = 0; x < cw; ++x) s.data.push_back(static_cast<BYTE>(u(x << l.sx, y << l.sy)));
      } else {
        for (int y = 0; y < ch; ++y)
          for (int x = 0; x < cw; ++x) {
            s.data.push_back(static_cast<BYTE>(u(x << l.sx, y << l.sy)));
            s.data.push_back(static_cast<BYTE>(v(x << l.sx, y << l.sy)));
          }
      }
    }
    kvtest::RecorderScope scope;  // a device with shader model 3.0: planes are kept
    // Set before the renderer is created and takes its sample, because the plane checks below
    // depend on this answer.
    scope.recorder.SetResult("GetShaderModel", 300);
    D_CMovieRender* r = CreateMovieRenderer(nullptr, nullptr);
    MediaType t(l.subtype, w, h, 16);
    ASSERT_EQ(r->CheckMediaType(&t.type), S_OK);
    r->SetMediaType(&t.type);
    r->Run(0);
    ASSERT_EQ(r->DoRenderSample(&s), S_OK);
    ASSERT_NE(r->imageBuffer, nullptr);
    ASSERT_NE(r->planeBuffer, nullptr);
    EXPECT_EQ(r->uvWidth, cw);
    EXPECT_EQ(r->uvHeight, ch);
    int worst = 0, planeErrors = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int b, g, rr;
        FullRange(Y[y * w + x], u(x, y), v(x, y), &b, &g, &rr);
        // Pixels are 4 bytes in the order blue, green, red, and rows are found through the
        // renderer's pitch and not the width.
        const uint8_t* p = r->imageBuffer + y * r->pitch + 4 * x;
        worst = std::max({worst, std::abs(p[0] - b), std::abs(p[1] - g), std::abs(p[2] - rr)});
        planeErrors += r->planeBuffer[y * r->yPitch + x] != Y[y * w + x];
      }
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) {
        // The kept chroma plane is U, V pairs for every layout, so YV12's two planes are expected
        // interleaved and the packed formats taken apart.
        planeErrors += r->uvPlane[y * r->uvPitch + 2 * x] != u(x << l.sx, y << l.sy);
        planeErrors += r->uvPlane[y * r->uvPitch + 2 * x + 1] != v(x << l.sx, y << l.sy);
      }
    // One step of difference is allowed, since the reference cuts fractions off and a converter
    // may round them.
    EXPECT_LE(worst, 1) << "XRGB of subtype " << std::hex << l.subtype.Data1;
    EXPECT_EQ(planeErrors, 0) << "planes of subtype " << std::hex << l.subtype.Data1;
    r->Release();
  }
}

TEST_F(MovieDirectShowTest, Rgb8FrameImageTakesThePaletteOfTheType) {
  // The 1024 extra bytes hold 256 table entries of 4 bytes, directly behind the header.
  MediaType t(MEDIASUBTYPE_RGB8, 4, -2, 8, MEDIATYPE_Video, FORMAT_VideoInfo, 1024);
  for (int i = 0; i < 256; ++i) {
    BYTE* entry = t.block.data() + sizeof(VIDEOINFOHEADER) + 4 * i;
    // Entries are blue, green, red and a reserved byte. The three colours follow different rules,
    // so swapped channels would show. The 7 in the reserved byte must not come through as alpha,
    // which is expected to be 255.
    entry[0] = static_cast<BYTE>(i), entry[1] = static_cast<BYTE>(255 - i), entry[2] = static_cast<BYTE>(i / 2);
    entry[3] = 7;
  }
  graph_->offered.push_back(t);
  // push_back copied the type, and the copy's pointer still led to the block of t.
  graph_->offered.back().type.pbFormat = graph_->offered.back().block.data();
  MovieHandleData* m = Open();
  ASSERT_NE(m, nullptr);
  const ColorFormat& f = m->frameImage.colorFormat;
  EXPECT_EQ(f.colorDepth, 8);
  for (int i : {0, 1, 100, 255}) {
    EXPECT_EQ(f.palette[i].blue, i);
    EXPECT_EQ(f.palette[i].green, 255 - i);
    EXPECT_EQ(f.palette[i].red, i / 2);
    EXPECT_EQ(f.palette[i].alpha, 255);
  }
  // A block without the table leaves the palette empty rather than reading past it.
  D_CMovieRender* r = CreateMovieRenderer(nullptr, nullptr);
  // Claims RGB8 but its block ends with the header, so the palette has to stay zero. The byte
  // checked is the green of entry 9, at 4 * 9 + 1.
  MediaType bare(MEDIASUBTYPE_RGB8, 4, 2, 8);
  r->CheckMediaType(&bare.type);
  r->SetMediaType(&bare.type);
  EXPECT_EQ(r->palette[4 * 9 + 1], 0);
  r->Release();
}

// 1,000 samples stream in while the main thread takes frames: every frame
// drawn is whole (one sample's value everywhere).
TEST_F(MovieDirectShowTest, FramesStayWholeWhileSamplesStreamIn) {
  const int w = 64, h = 48;
  graph_->offered.emplace_back(MEDIASUBTYPE_RGB32, w, -h, 32);
  graph_->samplesToPush = 1000;
  // A sample is filled with one value, its number modulo 256. Neighbouring samples differ, so a
  // frame put together from two of them contains two values.
  graph_->fill = [](FakeSample& s, int k) { s.data.assign(static_cast<size_t>(w * h * 4), static_cast<BYTE>(k)); };
  MovieHandleData* m = Open();
  ASSERT_NE(m, nullptr);
  struct Check {
    int frames = 0, torn = 0;
  } check;
  MovieHandle_SetFrameCallback(
      movie_,
      [](MovieHandleData* movie, uint64_t data) {
        auto* c = reinterpret_cast<Check*>(data);
        const uint8_t* p = static_cast<const uint8_t*>(movie->frameImage.pixels);
        ++c->frames;
        // Compares all bytes, row padding included, with the first one and counts a torn frame
        // once.
        for (int i = 1; i < movie->frameImage.pitch * movie->frameImage.height; ++i)
          if (p[i] != p[0]) {
            ++c->torn;
            break;
          }
      },
      reinterpret_cast<uint64_t>(&check));
  // Starts the graph and with it the pushing thread. The position stays at 0, so the movie does
  // not reach its end while the loop below draws.
  MovieHandle_Start(movie_, 1, 0);
  while (graph_->pushed.load() < 1000) MovieHandle_UpdateFrame(movie_);
  graph_->Join();
  // The loop can end after the last sample has arrived but before an update has taken it, so one
  // more update follows once the thread is done.
  MovieHandle_UpdateFrame(movie_);
  EXPECT_GT(check.frames, 0);
  EXPECT_EQ(check.torn, 0);
  // Sample 999 is filled with 999 - 3 * 256 = 231.
  EXPECT_EQ(static_cast<const uint8_t*>(m->frameImage.pixels)[0], 999 % 256) << "the last sample is shown";
}

}  // namespace
