// Korvan platform: minimal DirectShow base classes for filters of our own:
// reference counting, a filter with its state, clock and graph, an input pin
// that asks its filter to check and set each offered media type and hands
// it every sample, and the renderer built from them. A renderer draws each
// sample at once on the thread that delivers it (the graph paces delivery).
#pragma once

#include <atomic>
#include <mutex>

#include "dshow.h"

// Reference counting of an object that is not aggregated (the owner is kept
// for the record only). The object deletes itself at the last release.
class D_CUnknown {
 public:
  D_CUnknown(const WCHAR* name, IUnknown* owner) : name_(name), owner_(owner) {}
  virtual ~D_CUnknown() = default;
  ULONG NonDelegatingAddRef() { return ++references_; }
  ULONG NonDelegatingRelease() {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  IUnknown* GetOwner() const { return owner_; }
  const WCHAR* ObjectName() const { return name_; }

 private:
  const WCHAR* name_;
  IUnknown* owner_;
  std::atomic<ULONG> references_{1};
};

class D_CBaseFilter;

// A filter's input pin. Its references are its filter's.
class D_CBaseInputPin : public IPin, public IMemInputPin {
 public:
  D_CBaseInputPin(D_CBaseFilter* filter, const WCHAR* name);
  ~D_CBaseInputPin();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) override;
  HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
  HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

  bool IsConnected() const { return connected_ != nullptr; }

 private:
  D_CBaseFilter* filter_;
  const WCHAR* name_;
  IPin* connected_ = nullptr;
  AM_MEDIA_TYPE type_{};
};

// A filter: class identifier, state, clock, graph and name, and the pins
// its derived class lists.
class D_CBaseFilter : public IBaseFilter, public D_CUnknown {
 public:
  D_CBaseFilter(const WCHAR* name, IUnknown* owner, const CLSID& classId);
  ~D_CBaseFilter() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return NonDelegatingAddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return NonDelegatingRelease(); }

  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* classId) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD timeoutMs, FILTER_STATE* state) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override;
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* vendorInfo) override;

  virtual int GetPinCount() = 0;
  virtual IPin* GetPin(int index) = 0;
  // The pin's calls into its filter.
  virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT SetMediaType(const AM_MEDIA_TYPE* type);
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT EndOfStream() { return S_OK; }

  FILTER_STATE State() const { return state_.load(); }

 private:
  CLSID classId_;
  std::atomic<FILTER_STATE> state_{State_Stopped};
  IReferenceClock* clock_ = nullptr;
  IFilterGraph* graph_ = nullptr;  // not counted: the graph holds the filter
  WCHAR filterName_[128] = {};
};

// A filter's output pin: it connects by offering its filter's output type
// to the downstream input pin and delivers samples to that pin's
// IMemInputPin. Its references are its filter's.
class D_CBaseOutputPin : public IPin {
 public:
  D_CBaseOutputPin(D_CBaseFilter* filter, const WCHAR* name);
  virtual ~D_CBaseOutputPin();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE Disconnect() override;
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override;
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) override;
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) override;
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;
  HRESULT STDMETHODCALLTYPE EndOfStream() override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

  // The type this pin offers; S_OK, or an error when it has none yet.
  virtual HRESULT GetOfferedType(AM_MEDIA_TYPE* type) = 0;
  // Hands a sample to the connected input pin.
  HRESULT Deliver(IMediaSample* sample);
  HRESULT DeliverEndOfStream();
  bool IsConnected() const { return connected_ != nullptr; }

 protected:
  D_CBaseFilter* filter_;

 private:
  const WCHAR* name_;
  IPin* connected_ = nullptr;
  IMemInputPin* input_ = nullptr;
  AM_MEDIA_TYPE type_{};
};

// A renderer: one input pin "In"; each sample received while the filter is
// not stopped goes to DoRenderSample under the renderer's lock.
class D_CBaseRenderer : public D_CBaseFilter {
 public:
  D_CBaseRenderer(const CLSID& classId, const WCHAR* name, IUnknown* owner, HRESULT* result);
  ~D_CBaseRenderer() override = default;

  int GetPinCount() override { return 1; }
  D_CBaseInputPin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
  HRESULT Receive(IMediaSample* sample) override;
  virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
  // Samples rendered so far.
  LONG RenderedCount() const { return rendered_.load(); }

 protected:
  std::mutex receiveLock_;

 private:
  D_CBaseInputPin pin_;
  std::atomic<LONG> rendered_{0};
};

// The video renderer: a renderer of video samples.
class D_CBaseVideoRenderer : public D_CBaseRenderer {
 public:
  D_CBaseVideoRenderer(const CLSID& classId, const WCHAR* name, IUnknown* owner, HRESULT* result)
      : D_CBaseRenderer(classId, name, owner, result) {}
  ~D_CBaseVideoRenderer() override = default;
};

// Frees the format block of a media type (and its object) and empties it.
void FreeMediaType(AM_MEDIA_TYPE& type);
// Copies a media type with its own format block; E_OUTOFMEMORY when the
// block cannot be had (the copy is then empty).
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
