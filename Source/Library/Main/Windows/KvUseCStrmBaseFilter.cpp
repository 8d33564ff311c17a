// Korvan: the memory stream, the asynchronous reader filter and the sample
// grabber of KvUseCStrmBaseFilter.h.
#include "Windows/KvUseCStrmBaseFilter.h"

#include <chrono>
#include <cstring>

namespace {

// Serves a block of memory to a DirectShow graph and taps samples flowing through one. A
// downstream filter pulls bytes from the reader's output pin, either at once through SyncRead and
// SyncReadAligned or as a Request collected later by WaitForNext; both ways end in the shared
// stream, whose position is guarded by its own lock. Finished requests wait in a queue under a
// second lock, which BeginFlush and EndFlush also use. The grabber is pushed instead: Receive
// shows each sample to the callback and then delivers it downstream, with the accepted type and
// callback guarded by the filter's lock.
const WCHAR kReaderName[] = u"MemReader";
const WCHAR kGrabberName[] = u"SampleGrabber";
const WCHAR kOutputPinId[] = u"Out";
const WCHAR kInputPinId[] = u"In";
// {6c1f0b52-8d3a-4e57-a0c4-93e2b1f6d804}, {6c1f0b53-...}: the filters' class identifiers.
constexpr CLSID kReaderClass = {0x6c1f0b52, 0x8d3a, 0x4e57, {0xa0, 0xc4, 0x93, 0xe2, 0xb1, 0xf6, 0xd8, 0x04}};
constexpr CLSID kGrabberClass = {0x6c1f0b53, 0x8d3a, 0x4e57, {0xa0, 0xc4, 0x93, 0xe2, 0xb1, 0xf6, 0xd8, 0x04}};
// Sample times of the pull model are byte positions in 100 ns units.
constexpr LONGLONG kUnitsPerByte = 10000000;

}  // namespace

// ---------------------------------------------------------------- memory stream

D_CMemStream::D_CMemStream(const BYTE* data, LONGLONG length) : data_(data), length_(length < 0 ? 0 : length) {}

// The end itself is a valid position: with length 10, SetPointer(10) succeeds and the following
// Read finds 0 bytes. A refused position leaves the old one in place.
HRESULT D_CMemStream::SetPointer(LONGLONG position) {
  if (position < 0 || position > length_) return E_INVALIDARG;
  position_ = position;
  return S_OK;
}

// Takes no lock itself: callers hold Lock() from SetPointer through Read, because position_ is
// shared. With length 10, position 8 and bytes 4, it copies 2, moves to 10 and returns S_FALSE.
HRESULT D_CMemStream::Read(BYTE* buffer, DWORD bytes, DWORD* read) {
  if (buffer == nullptr && bytes > 0) return E_POINTER;
  LONGLONG left = length_ - position_;
  DWORD n = left < LONGLONG(bytes) ? DWORD(left) : bytes;
  if (n > 0) std::memcpy(buffer, data_ + position_, n);
  position_ += n;
  if (read != nullptr) *read = n;
  return n == bytes ? S_OK : S_FALSE;
}

LONGLONG D_CMemStream::Size(LONGLONG* available) const {
  if (available != nullptr) *available = length_;
  return length_;
}

// ---------------------------------------------------------------- reader's pin

D_CAsyncOutputPin::D_CAsyncOutputPin(D_CMemReader* reader, D_CMemStream* stream)
    : D_CBaseOutputPin(reader, kOutputPinId), reader_(reader), stream_(stream) {}

// Gives back the reference Request took on each sample that WaitForNext never handed out.
D_CAsyncOutputPin::~D_CAsyncOutputPin() {
  for (Done& d : done_) d.sample->Release();
}

HRESULT D_CAsyncOutputPin::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IAsyncReader)) {
    *object = static_cast<IAsyncReader*>(this);
    AddRef();
    return S_OK;
  }
  return D_CBaseOutputPin::QueryInterface(iid, object);
}

HRESULT D_CAsyncOutputPin::GetOfferedType(AM_MEDIA_TYPE* type) { return CopyMediaType(type, &reader_->Type()); }

HRESULT D_CAsyncOutputPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                            IMemAllocator** actual) {
  if (properties == nullptr || actual == nullptr) return E_POINTER;
  *actual = nullptr;
  // The reader keeps no allocator of its own: the puller's is used, with
  // byte alignment (any position can be read).
  if (preferred == nullptr) return VFW_E_NO_ALLOCATOR;
  ALLOCATOR_PROPERTIES wanted = *properties, got{};
  if (wanted.cbAlign == 0) wanted.cbAlign = 1;
  HRESULT set = preferred->SetProperties(&wanted, &got);
  if (FAILED(set)) return set;
  preferred->AddRef();
  *actual = preferred;
  return S_OK;
}

// Turns the sample's times into a byte range. Times 20000000 to 50000000 mean bytes 2 up to but
// not including 5, so 3 bytes are read.
HRESULT D_CAsyncOutputPin::ReadIntoSample(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) return E_INVALIDARG;
  const LONGLONG position = start / kUnitsPerByte, end = stop / kUnitsPerByte;
  if (position < 0 || end < position) return E_INVALIDARG;
  LONGLONG length = end - position;
  // Besides protecting the sample's buffer, this keeps length within a LONG, so the later casts to
  // DWORD and LONG lose nothing.
  if (length > sample->GetSize()) return E_INVALIDARG;
  BYTE* buffer = nullptr;
  if (FAILED(sample->GetPointer(&buffer))) return E_POINTER;
  DWORD read = 0;
  HRESULT result;
  {
    // Positioning and reading form one step; without the lock another read could move the position
    // in between.
    std::lock_guard<std::mutex> hold(stream_->Lock());
    result = stream_->SetPointer(position);
    if (SUCCEEDED(result)) result = stream_->Read(buffer, DWORD(length), &read);
  }
  if (FAILED(result)) return result;
  sample->SetActualDataLength(LONG(read));
  if (LONGLONG(read) < length) {
    // The stop time shrinks to what was read. If bytes 2 to 5 are asked of a 4-byte block, 2 bytes
    // arrive and the stop becomes 40000000.
    REFERENCE_TIME newStop = (position + LONGLONG(read)) * kUnitsPerByte;
    sample->SetTime(&start, &newStop);
    return S_FALSE;
  }
  return S_OK;
}

// Returns S_OK even when the read failed: the read's own result travels in the queue entry and
// comes out of WaitForNext. The queue lock is dropped during the read, so a flush can begin
// meanwhile; the sample is still queued and then returned with the flushing code.
HRESULT D_CAsyncOutputPin::Request(IMediaSample* sample, DWORD_PTR user) {
  if (sample == nullptr) return E_POINTER;
  std::unique_lock<std::mutex> hold(queueLock_);
  if (flushing_) return VFW_E_WRONG_STATE_FLUSHING;
  hold.unlock();
  // Memory reads complete at once: the request is done when it is queued.
  HRESULT result = ReadIntoSample(sample);
  hold.lock();
  sample->AddRef();
  done_.push_back(Done{sample, user, result});
  queueReady_.notify_one();
  return S_OK;
}

// While flushing, each call still hands back one queued sample, with the flushing code, so the
// caller recovers its samples; once the queue is empty the sample stays null. A timeout of 0 only
// polls.
HRESULT D_CAsyncOutputPin::WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD_PTR* user) {
  if (sample == nullptr || user == nullptr) return E_POINTER;
  *sample = nullptr;
  *user = 0;
  std::unique_lock<std::mutex> hold(queueLock_);
  auto ready = [this] { return !done_.empty() || flushing_; };
  if (timeoutMs == INFINITE) {
    queueReady_.wait(hold, ready);
  } else if (!queueReady_.wait_for(hold, std::chrono::milliseconds(timeoutMs), ready)) {
    return VFW_E_TIMEOUT;
  }
  if (done_.empty()) return VFW_E_WRONG_STATE_FLUSHING;
  Done d = done_.front();
  done_.pop_front();
  *sample = d.sample;  // the reference taken at the request goes to the caller
  *user = d.user;
  return flushing_ ? VFW_E_WRONG_STATE_FLUSHING : d.result;
}

HRESULT D_CAsyncOutputPin::SyncReadAligned(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  return ReadIntoSample(sample);
}

HRESULT D_CAsyncOutputPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  if (buffer == nullptr && length > 0) return E_POINTER;
  if (position < 0 || length < 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> hold(stream_->Lock());
  HRESULT result = stream_->SetPointer(position);
  if (FAILED(result)) return S_FALSE;  // nothing there
  DWORD read = 0;
  return stream_->Read(buffer, DWORD(length), &read);
}

HRESULT D_CAsyncOutputPin::Length(LONGLONG* total, LONGLONG* available) {
  if (total == nullptr || available == nullptr) return E_POINTER;
  *total = stream_->Size(available);
  return S_OK;
}

// Wakes every waiter, since the flag alone satisfies their condition. Queued entries are kept for
// WaitForNext to drain.
HRESULT D_CAsyncOutputPin::BeginFlush() {
  std::lock_guard<std::mutex> hold(queueLock_);
  flushing_ = true;
  queueReady_.notify_all();
  return S_OK;
}

HRESULT D_CAsyncOutputPin::EndFlush() {
  std::lock_guard<std::mutex> hold(queueLock_);
  flushing_ = false;
  return S_OK;
}

// ---------------------------------------------------------------- reader

D_CMemReader::D_CMemReader(D_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result)
    : D_CBaseFilter(kReaderName, nullptr, kReaderClass), pin_(this, stream) {
  // A null stream takes precedence in the reported result, but the type is copied either way, and
  // the destructor frees it.
  HRESULT copied = type != nullptr ? CopyMediaType(&type_, type) : E_POINTER;
  if (result != nullptr) *result = stream == nullptr ? E_POINTER : copied;
}

D_CMemReader::~D_CMemReader() { FreeMediaType(type_); }

// ---------------------------------------------------------------- grabber

D_CGrabberOutputPin::D_CGrabberOutputPin(D_CSampleGrabber* grabber)
    : D_CBaseOutputPin(grabber, kOutputPinId), grabber_(grabber) {}

HRESULT D_CGrabberOutputPin::GetOfferedType(AM_MEDIA_TYPE* type) {
  // Samples pass through unchanged: the output carries the input's type.
  return grabber_->input_.ConnectionMediaType(type);
}

D_CSampleGrabber::D_CSampleGrabber(HRESULT* result)
    : D_CBaseFilter(kGrabberName, nullptr, kGrabberClass), input_(this, kInputPinId), output_(this) {
  if (result != nullptr) *result = S_OK;
}

D_CSampleGrabber::~D_CSampleGrabber() { FreeMediaType(accepted_); }

HRESULT D_CSampleGrabber::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_D_IGrabberSample)) {
    *object = static_cast<D_IGrabberSample*>(this);
    AddRef();
    return S_OK;
  }
  return D_CBaseFilter::QueryInterface(iid, object);
}

IPin* D_CSampleGrabber::GetPin(int index) {
  if (index == 0) return static_cast<IPin*>(&input_);
  if (index == 1) return &output_;
  return nullptr;
}

// Major type and subtype are tested separately, so a filter set to one major type with a null
// subtype takes every subtype of it. The format block is not compared.
HRESULT D_CSampleGrabber::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> hold(lock_);
  if (!IsEqualGUID(accepted_.majortype, GUID{}) && !IsEqualGUID(accepted_.majortype, type->majortype)) return S_FALSE;
  if (!IsEqualGUID(accepted_.subtype, GUID{}) && !IsEqualGUID(accepted_.subtype, type->subtype)) return S_FALSE;
  return S_OK;
}

HRESULT D_CSampleGrabber::Receive(IMediaSample* sample) {
  D_SAMPLECALLBACK callback;
  void* user;
  {
    // Function and user data are copied as a pair and the lock is released before the call, so the
    // callback may itself call SetCallback or SetAcceptedMediaType without deadlock.
    std::lock_guard<std::mutex> hold(lock_);
    callback = callback_;
    user = user_;
  }
  if (callback != nullptr) {
    REFERENCE_TIME start = 0, stop = 0;
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    callback(sample, timed ? &start : nullptr, timed ? &stop : nullptr, FALSE, user);
  }
  // The callback's return value does not affect delivery. With no output connected the sample ends
  // here and the upstream filter sees success.
  return output_.IsConnected() ? output_.Deliver(sample) : S_OK;
}

HRESULT D_CSampleGrabber::EndOfStream() { return output_.IsConnected() ? output_.DeliverEndOfStream() : S_OK; }

HRESULT D_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE* type) {
  // CheckMediaType reads the accepted type under the same lock, so it cannot see one that is half
  // replaced. An existing connection is not rechecked here.
  std::lock_guard<std::mutex> hold(lock_);
  FreeMediaType(accepted_);
  if (type == nullptr) return S_OK;  // anything
  return CopyMediaType(&accepted_, type);
}

HRESULT D_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  return input_.ConnectionMediaType(type);
}

// A Receive that has already copied the old pair may still call the old callback after this
// returns, so the old user data must outlive that call.
HRESULT D_CSampleGrabber::SetCallback(D_SAMPLECALLBACK callback, void* user) {
  std::lock_guard<std::mutex> hold(lock_);
  callback_ = callback;
  user_ = user;
  return S_OK;
}
