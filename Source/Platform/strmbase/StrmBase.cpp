// Korvan platform: the DirectShow base classes of strmbase.h.
#include <strmbase.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "ole32/Ole32.h"

namespace {

// Implements the shared half of DirectShow filters: connecting pins, handing samples on, and
// keeping the run state, clock and graph. An output pin offers its one type to the peer's
// ReceiveConnection; once accepted, Deliver passes samples to the peer's Receive, which checks
// connection and state before calling the filter. The renderer at the end serializes those calls
// around DoRenderSample. Pins have no reference count of their own and forward to their filter's.
// Each pin owns a deep copy of the connection's media type, and connecting requires a stopped
// filter.
const WCHAR kInputPinId[] = u"In";

// A one-pass enumerator over a filter's pins; it keeps the filter alive.
class PinEnumerator final : public IEnumPins {
 public:
  // Pins share their filter's lifetime, so this one reference also keeps valid the pins that Next
  // has yet to reach.
  explicit PinEnumerator(D_CBaseFilter* filter, int position) : filter_(filter), position_(position) {
    filter_->AddRef();
  }
  ~PinEnumerator() { filter_->Release(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumPins)) {
      *object = static_cast<IEnumPins*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Each pin returned carries a reference the caller must release. Running out early still hands
  // over what was found: asking for 3 when one pin is left stores one, sets fetched to 1 and
  // returns S_FALSE.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
    if (pins == nullptr) return E_POINTER;
    ULONG got = 0;
    while (got < count && position_ < filter_->GetPinCount()) {
      IPin* pin = filter_->GetPin(position_++);
      pin->AddRef();
      pins[got++] = pin;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  // The position moves even when it passes the end. With one pin, Skip(2) from the start leaves
  // position 2 and returns S_FALSE, and Next then yields nothing until Reset.
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    position_ += (int)count;
    return position_ <= filter_->GetPinCount() ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }
  // The copy starts at the current position and takes its own filter reference in the constructor,
  // so the two enumerators then move and end independently.
  HRESULT STDMETHODCALLTYPE Clone(IEnumPins** copy) override {
    if (copy == nullptr) return E_POINTER;
    *copy = new (std::nothrow) PinEnumerator(filter_, position_);
    return *copy ? S_OK : E_OUTOFMEMORY;
  }

 private:
  D_CBaseFilter* filter_;
  int position_;
  // Starts at one for the creator, which is why EnumPins and Clone return a new object without
  // calling AddRef.
  std::atomic<ULONG> references_{1};
};

}  // namespace

// Frees what the structure owns, not the structure itself. Zeroing it afterwards makes a second
// call do nothing, which the pins rely on when they free type_ at Disconnect and again on
// destruction.
void FreeMediaType(AM_MEDIA_TYPE& type) {
  if (type.pbFormat != nullptr) ole32::CoTaskMemFree(type.pbFormat);
  if (type.pUnk != nullptr) type.pUnk->Release();
  std::memset(&type, 0, sizeof type);
}

// Overwrites the target without freeing its old contents, so it must not own anything on entry. On
// success the caller owns the result and gives it back through FreeMediaType.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  *target = *source;
  // The structure copy above duplicated the source's pointer; it is dropped at once so that two
  // owners never free one block. A source with a size but no block ends up with size 0.
  target->pbFormat = nullptr;
  target->cbFormat = 0;
  if (source->cbFormat != 0 && source->pbFormat != nullptr) {
    target->pbFormat = static_cast<BYTE*>(ole32::CoTaskMemAlloc(source->cbFormat));
    if (target->pbFormat == nullptr) {
      // Clearing everything also removes the copied pUnk, for which no reference has been taken
      // yet, so a later FreeMediaType cannot release it.
      std::memset(target, 0, sizeof *target);
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    target->cbFormat = source->cbFormat;
  }
  if (target->pUnk != nullptr) target->pUnk->AddRef();
  return S_OK;
}

// ---------------------------------------------------------------- input pin

D_CBaseInputPin::D_CBaseInputPin(D_CBaseFilter* filter, const WCHAR* name) : filter_(filter), name_(name) {}

D_CBaseInputPin::~D_CBaseInputPin() {
  if (connected_ != nullptr) connected_->Release();
  FreeMediaType(type_);
}

HRESULT D_CBaseInputPin::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
    *object = static_cast<IPin*>(this);
  } else if (IsEqualIID(iid, IID_IMemInputPin)) {
    *object = static_cast<IMemInputPin*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}
// The pin is counted through its filter: a client holding only the pin keeps the whole filter
// alive, and filter_ itself is stored without a reference, which would otherwise form a cycle.
ULONG D_CBaseInputPin::AddRef() { return filter_->AddRef(); }
ULONG D_CBaseInputPin::Release() { return filter_->Release(); }

HRESULT D_CBaseInputPin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }  // input pins receive

// The receiving half of a connection, called from the output pin's Connect. Nothing in this pin
// changes until the checks, the copy and SetMediaType have all succeeded.
HRESULT D_CBaseInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
  if (connector == nullptr || type == nullptr) return E_POINTER;
  if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (filter_->State() != State_Stopped) return VFW_E_WRONG_STATE;
  // Anything but S_OK counts as a refusal, including the success code S_FALSE.
  if (filter_->CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  AM_MEDIA_TYPE copy;
  // Copying comes before SetMediaType so that running out of memory is found before the filter is
  // told of the new type.
  if (FAILED(CopyMediaType(&copy, type))) return E_OUTOFMEMORY;
  HRESULT set = filter_->SetMediaType(type);
  if (FAILED(set)) {
    FreeMediaType(copy);
    return set;
  }
  FreeMediaType(type_);
  // Plain assignment moves ownership of the format block and pUnk into type_, so copy must not be
  // freed after this.
  type_ = copy;
  connected_ = connector;
  connected_->AddRef();
  return S_OK;
}

// Ends only this side of the connection; the peer keeps its reference and type until its own
// Disconnect is called.
HRESULT D_CBaseInputPin::Disconnect() {
  if (connected_ == nullptr) return S_FALSE;
  connected_->Release();
  connected_ = nullptr;
  FreeMediaType(type_);
  return S_OK;
}

HRESULT D_CBaseInputPin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = connected_;
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

HRESULT D_CBaseInputPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  if (connected_ == nullptr) {
    std::memset(type, 0, sizeof *type);
    return VFW_E_NOT_CONNECTED;
  }
  // The caller receives a separate copy, which stays valid after a disconnect and is the caller's
  // to free.
  return CopyMediaType(type, &type_);
}

HRESULT D_CBaseInputPin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  std::memset(info, 0, sizeof *info);
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = PINDIR_INPUT;
  // Stops after 127 units, so the zeroed array keeps a terminator. The pFilter set above carries a
  // reference the caller releases.
  for (int i = 0; name_ != nullptr && name_[i] != 0 && i < 127; ++i) info->achName[i] = name_[i];
  return S_OK;
}

HRESULT D_CBaseInputPin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = PINDIR_INPUT;
  return S_OK;
}

// A pin's id is its name, in memory the caller frees with CoTaskMemFree.
HRESULT PinId(const WCHAR* name, LPWSTR* id) {
  if (id == nullptr) return E_POINTER;
  // One extra unit holds the terminator: "In" takes (2 + 1) * 2 = 6 bytes.
  const size_t bytes = (std::u16string_view(name).size() + 1) * sizeof(WCHAR);
  *id = static_cast<LPWSTR>(ole32::CoTaskMemAlloc(bytes));
  if (*id == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*id, name, bytes);
  return S_OK;
}

HRESULT D_CBaseInputPin::QueryId(LPWSTR* id) { return PinId(name_ != nullptr ? name_ : kInputPinId, id); }

HRESULT D_CBaseInputPin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  return filter_->CheckMediaType(type) == S_OK ? S_OK : S_FALSE;
}

HRESULT D_CBaseInputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types) *types = nullptr;
  return E_NOTIMPL;  // a renderer proposes no types of its own
}
HRESULT D_CBaseInputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
HRESULT D_CBaseInputPin::EndOfStream() { return filter_->EndOfStream(); }
// Flushing is accepted but not passed on to the filter.
HRESULT D_CBaseInputPin::BeginFlush() { return S_OK; }
HRESULT D_CBaseInputPin::EndFlush() { return S_OK; }
HRESULT D_CBaseInputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

HRESULT D_CBaseInputPin::GetAllocator(IMemAllocator** allocator) {
  if (allocator) *allocator = nullptr;
  return E_NOTIMPL;  // the upstream filter brings its own
}
// Accepts whichever allocator the upstream side picked without keeping a pointer to it.
HRESULT D_CBaseInputPin::NotifyAllocator(IMemAllocator*, BOOL) { return S_OK; }
HRESULT D_CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT D_CBaseInputPin::Receive(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  // A paused filter still takes samples; only the stopped state refuses them.
  if (filter_->State() == State_Stopped) return VFW_E_WRONG_STATE;
  return filter_->Receive(sample);
}

// Stops at the first result other than S_OK, success codes included, and returns it. If the second
// of three samples gives S_FALSE, processed is 1: the sample that stopped the loop is not counted.
HRESULT D_CBaseInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
  if (samples == nullptr) return E_POINTER;
  LONG done = 0;
  HRESULT result = S_OK;
  for (; done < count; ++done) {
    result = Receive(samples[done]);
    if (result != S_OK) break;
  }
  if (processed) *processed = done;
  return result;
}

// S_OK here means that Receive may block, as the renderer's does while it waits for its lock.
HRESULT D_CBaseInputPin::ReceiveCanBlock() { return S_OK; }

// ---------------------------------------------------------------- output pin

D_CBaseOutputPin::D_CBaseOutputPin(D_CBaseFilter* filter, const WCHAR* name) : filter_(filter), name_(name) {}

D_CBaseOutputPin::~D_CBaseOutputPin() {
  if (input_ != nullptr) input_->Release();
  if (connected_ != nullptr) connected_->Release();
  FreeMediaType(type_);
}

HRESULT D_CBaseOutputPin::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPin)) {
    *object = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}
ULONG D_CBaseOutputPin::AddRef() { return filter_->AddRef(); }
ULONG D_CBaseOutputPin::Release() { return filter_->Release(); }

// Drives the connection from the output side. This pin's fields are set only after the peer
// accepts, so every failure leaves it unconnected, and each failure after GetOfferedType succeeds
// frees the offered type.
HRESULT D_CBaseOutputPin::Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) {
  if (receivePin == nullptr) return E_POINTER;
  if (connected_ != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (filter_->State() != State_Stopped) return VFW_E_WRONG_STATE;
  AM_MEDIA_TYPE offered{};
  HRESULT got = GetOfferedType(&offered);
  if (FAILED(got)) return VFW_E_NO_TYPES;
  // A type the caller asks for must agree with ours where it names a part.
  if (type != nullptr && ((!IsEqualGUID(type->majortype, GUID{}) && !IsEqualGUID(type->majortype, offered.majortype)) ||
                          (!IsEqualGUID(type->subtype, GUID{}) && !IsEqualGUID(type->subtype, offered.subtype)))) {
    FreeMediaType(offered);
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT received = receivePin->ReceiveConnection(this, &offered);
  if (FAILED(received)) {
    FreeMediaType(offered);
    return received;
  }
  IMemInputPin* input = nullptr;
  // The result is ignored on purpose: input_ may stay null on a connected pin, and Deliver then
  // reports VFW_E_NOT_CONNECTED while DeliverEndOfStream still works through connected_.
  receivePin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input));  // absent for pull-model readers
  FreeMediaType(type_);
  type_ = offered;
  connected_ = receivePin;
  connected_->AddRef();
  // Keeps the reference QueryInterface returned, so no AddRef is needed; Disconnect or the
  // destructor releases it.
  input_ = input;
  return S_OK;
}

HRESULT D_CBaseOutputPin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }  // output pins connect

HRESULT D_CBaseOutputPin::Disconnect() {
  if (connected_ == nullptr) return S_FALSE;
  if (input_ != nullptr) input_->Release();
  input_ = nullptr;
  connected_->Release();
  connected_ = nullptr;
  FreeMediaType(type_);
  return S_OK;
}

HRESULT D_CBaseOutputPin::ConnectedTo(IPin** pin) {
  if (pin == nullptr) return E_POINTER;
  *pin = connected_;
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  connected_->AddRef();
  return S_OK;
}

HRESULT D_CBaseOutputPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  if (connected_ == nullptr) {
    std::memset(type, 0, sizeof *type);
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(type, &type_);
}

HRESULT D_CBaseOutputPin::QueryPinInfo(PIN_INFO* info) {
  if (info == nullptr) return E_POINTER;
  std::memset(info, 0, sizeof *info);
  info->pFilter = filter_;
  filter_->AddRef();
  info->dir = PINDIR_OUTPUT;
  for (int i = 0; name_ != nullptr && name_[i] != 0 && i < 127; ++i) info->achName[i] = name_[i];
  return S_OK;
}

HRESULT D_CBaseOutputPin::QueryDirection(PIN_DIRECTION* direction) {
  if (direction == nullptr) return E_POINTER;
  *direction = PINDIR_OUTPUT;
  return S_OK;
}

HRESULT D_CBaseOutputPin::QueryId(LPWSTR* id) { return PinId(name_ != nullptr ? name_ : u"Out", id); }

HRESULT D_CBaseOutputPin::QueryAccept(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  AM_MEDIA_TYPE offered{};
  if (FAILED(GetOfferedType(&offered))) return S_FALSE;
  // Unlike Connect, this has no wildcard: a zero GUID is compared like any other value.
  const bool same = IsEqualGUID(type->majortype, offered.majortype) && IsEqualGUID(type->subtype, offered.subtype);
  FreeMediaType(offered);
  return same ? S_OK : S_FALSE;
}

HRESULT D_CBaseOutputPin::EnumMediaTypes(IEnumMediaTypes** types) {
  if (types) *types = nullptr;
  return E_NOTIMPL;  // Connect offers the one type
}
HRESULT D_CBaseOutputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
HRESULT D_CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }  // called on input pins only
HRESULT D_CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT D_CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }
HRESULT D_CBaseOutputPin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

HRESULT D_CBaseOutputPin::Deliver(IMediaSample* sample) {
  if (input_ == nullptr) return VFW_E_NOT_CONNECTED;
  return input_->Receive(sample);
}

HRESULT D_CBaseOutputPin::DeliverEndOfStream() {
  if (connected_ == nullptr) return VFW_E_NOT_CONNECTED;
  return connected_->EndOfStream();
}

// ---------------------------------------------------------------- filter

D_CBaseFilter::D_CBaseFilter(const WCHAR* name, IUnknown* owner, const CLSID& classId)
    : D_CUnknown(name, owner), classId_(classId) {}

D_CBaseFilter::~D_CBaseFilter() {
  if (clock_ != nullptr) clock_->Release();
}

HRESULT D_CBaseFilter::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IBaseFilter) || IsEqualIID(iid, IID_IMediaFilter) ||
      IsEqualIID(iid, IID_IPersist)) {
    *object = static_cast<IBaseFilter*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT D_CBaseFilter::GetClassID(CLSID* classId) {
  if (classId == nullptr) return E_POINTER;
  *classId = classId_;
  return S_OK;
}
// The state changes only record the new value and finish at once, so GetState can ignore its
// timeout. The pins read this value to refuse samples when stopped and connections when not.
HRESULT D_CBaseFilter::Stop() {
  state_ = State_Stopped;
  return S_OK;
}
HRESULT D_CBaseFilter::Pause() {
  state_ = State_Paused;
  return S_OK;
}
HRESULT D_CBaseFilter::Run(REFERENCE_TIME) {
  state_ = State_Running;
  return S_OK;
}
HRESULT D_CBaseFilter::GetState(DWORD, FILTER_STATE* state) {
  if (state == nullptr) return E_POINTER;
  *state = state_.load();
  return S_OK;
}
HRESULT D_CBaseFilter::SetSyncSource(IReferenceClock* clock) {
  // The new clock is referenced before the old one is released, so setting the same clock again
  // cannot destroy it in between.
  if (clock != nullptr) clock->AddRef();
  if (clock_ != nullptr) clock_->Release();
  clock_ = clock;
  return S_OK;
}
HRESULT D_CBaseFilter::GetSyncSource(IReferenceClock** clock) {
  if (clock == nullptr) return E_POINTER;
  *clock = clock_;
  if (clock_ != nullptr) clock_->AddRef();
  return S_OK;
}
HRESULT D_CBaseFilter::EnumPins(IEnumPins** pins) {
  if (pins == nullptr) return E_POINTER;
  *pins = new (std::nothrow) PinEnumerator(this, 0);
  return *pins ? S_OK : E_OUTOFMEMORY;
}
// Matches the exact, case-sensitive string that each pin's QueryId returns, freeing that string on
// every pass. Pins that are null or give no id are skipped.
HRESULT D_CBaseFilter::FindPin(LPCWSTR id, IPin** pin) {
  if (id == nullptr || pin == nullptr) return E_POINTER;
  *pin = nullptr;
  for (int i = 0; i < GetPinCount(); ++i) {
    IPin* candidate = GetPin(i);
    LPWSTR name = nullptr;
    if (candidate == nullptr || FAILED(candidate->QueryId(&name))) continue;
    const bool same = std::u16string_view(name) == std::u16string_view(id);
    ole32::CoTaskMemFree(name);
    if (same) {
      *pin = candidate;
      candidate->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}
HRESULT D_CBaseFilter::QueryFilterInfo(FILTER_INFO* info) {
  if (info == nullptr) return E_POINTER;
  std::memcpy(info->achName, filterName_, sizeof filterName_);
  info->pGraph = graph_;
  if (graph_ != nullptr) graph_->AddRef();
  return S_OK;
}
HRESULT D_CBaseFilter::JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) {
  // Stored without AddRef, because the graph holds references to its filters and counting back
  // would form a cycle. The graph must therefore call this with null before it goes away.
  graph_ = graph;
  std::memset(filterName_, 0, sizeof filterName_);
  for (int i = 0; name != nullptr && name[i] != 0 && i < 127; ++i) filterName_[i] = name[i];
  return S_OK;
}
HRESULT D_CBaseFilter::QueryVendorInfo(LPWSTR* vendorInfo) {
  if (vendorInfo) *vendorInfo = nullptr;
  return E_NOTIMPL;
}
// Called by the input pin after CheckMediaType has accepted the type. The base keeps nothing,
// since the pin stores its own copy; a failure returned from here cancels the connection.
HRESULT D_CBaseFilter::SetMediaType(const AM_MEDIA_TYPE*) { return S_OK; }

// ---------------------------------------------------------------- renderer

D_CBaseRenderer::D_CBaseRenderer(const CLSID& classId, const WCHAR* name, IUnknown* owner, HRESULT* result)
    : D_CBaseFilter(name, owner, classId), pin_(this, kInputPinId) {
  // pin_ was given this before construction finished; its constructor only stores the pointer, and
  // must not call into the filter.
  if (result) *result = S_OK;
}

// The lock is held for the whole of DoRenderSample, so samples are rendered one at a time. The
// mutex is not recursive: DoRenderSample must not call Receive on the same renderer. rendered_
// goes up even when rendering fails.
HRESULT D_CBaseRenderer::Receive(IMediaSample* sample) {
  std::lock_guard<std::mutex> guard(receiveLock_);
  HRESULT result = DoRenderSample(sample);
  ++rendered_;
  return result;
}
