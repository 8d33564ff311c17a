// Korvan: the library's own DirectShow filters on the base classes: a block
// of memory read as a stream, an asynchronous reader filter that serves such
// a stream to a pulling decoder, and a sample grabber that passes samples of
// one accepted media type through and shows each one to a callback.
#pragma once

#include <strmbase.h>

#include <condition_variable>
#include <deque>
#include <mutex>

// A block of memory read as a stream (no read-rate limit). It does not own
// the block.
class D_CMemStream {
 public:
  D_CMemStream(const BYTE* data, LONGLONG length);
  // Moves the read position; E_INVALIDARG outside 0..length.
  HRESULT SetPointer(LONGLONG position);
  // Reads up to bytes from the position; S_FALSE when fewer were there.
  HRESULT Read(BYTE* buffer, DWORD bytes, DWORD* read);
  LONGLONG Size(LONGLONG* available = nullptr) const;
  std::mutex& Lock() { return lock_; }

 private:
  const BYTE* data_;
  LONGLONG length_;
  LONGLONG position_ = 0;
  std::mutex lock_;
};

class D_CMemReader;

// The reader's output pin: it offers the reader's media type and serves reads
// through IAsyncReader (the downstream filter pulls).
class D_CAsyncOutputPin final : public D_CBaseOutputPin, public IAsyncReader {
 public:
  D_CAsyncOutputPin(D_CMemReader* reader, D_CMemStream* stream);
  ~D_CAsyncOutputPin() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return D_CBaseOutputPin::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return D_CBaseOutputPin::Release(); }
  HRESULT GetOfferedType(AM_MEDIA_TYPE* type) override;

  HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                             IMemAllocator** actual) override;
  HRESULT STDMETHODCALLTYPE Request(IMediaSample* sample, DWORD_PTR user) override;
  HRESULT STDMETHODCALLTYPE WaitForNext(DWORD timeoutMs, IMediaSample** sample, DWORD_PTR* user) override;
  HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* sample) override;
  HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  HRESULT STDMETHODCALLTYPE Length(LONGLONG* total, LONGLONG* available) override;
  HRESULT STDMETHODCALLTYPE BeginFlush() override;
  HRESULT STDMETHODCALLTYPE EndFlush() override;

 private:
  // Reads the bytes a sample's times name into it.
  HRESULT ReadIntoSample(IMediaSample* sample);

  D_CMemReader* reader_;
  D_CMemStream* stream_;
  std::mutex queueLock_;
  std::condition_variable queueReady_;
  struct Done {
    IMediaSample* sample;
    DWORD_PTR user;
    HRESULT result;
  };
  std::deque<Done> done_;
  bool flushing_ = false;
};

// The asynchronous reader filter over a memory stream: one output pin "Out"
// offering the media type given at creation. It does not own the stream.
class D_CMemReader final : public D_CBaseFilter {
 public:
  D_CMemReader(D_CMemStream* stream, const AM_MEDIA_TYPE* type, HRESULT* result);
  ~D_CMemReader() override;

  int GetPinCount() override { return 1; }
  IPin* GetPin(int index) override { return index == 0 ? &pin_ : nullptr; }
  HRESULT CheckMediaType(const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }  // no input pin
  HRESULT Receive(IMediaSample*) override { return E_UNEXPECTED; }
  const AM_MEDIA_TYPE& Type() const { return type_; }

 private:
  AM_MEDIA_TYPE type_{};
  D_CAsyncOutputPin pin_;
};

// The grabber's callback: the sample, its start and stop times (null when it
// has none) and whether its type changed, and the user data.
typedef HRESULT (*D_SAMPLECALLBACK)(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                    BOOL typeChanged, void* user);

// {a3c7b9e2-41d6-4f0e-9c58-2b6e1d7f0a31}: the grabber's own interface.
inline constexpr IID IID_D_IGrabberSample = {0xa3c7b9e2, 0x41d6, 0x4f0e, {0x9c, 0x58, 0x2b, 0x6e, 0x1d, 0x7f, 0x0a, 0x31}};

struct D_IGrabberSample : IUnknown {
  // The one type the input pin accepts (a null major or subtype accepts any).
  virtual HRESULT STDMETHODCALLTYPE SetAcceptedMediaType(const AM_MEDIA_TYPE* type) = 0;
  // The media type of the connected input; VFW_E_NOT_CONNECTED before.
  virtual HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCallback(D_SAMPLECALLBACK callback, void* user) = 0;
};

class D_CSampleGrabber;

class D_CGrabberOutputPin final : public D_CBaseOutputPin {
 public:
  D_CGrabberOutputPin(D_CSampleGrabber* grabber);
  HRESULT GetOfferedType(AM_MEDIA_TYPE* type) override;

 private:
  D_CSampleGrabber* grabber_;
};

// The sample grabber: input pin "In" accepting the set type, output pin "Out"
// passing each sample on unchanged after the callback has seen it.
class D_CSampleGrabber final : public D_CBaseFilter, public D_IGrabberSample {
 public:
  explicit D_CSampleGrabber(HRESULT* result);
  ~D_CSampleGrabber() override;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return D_CBaseFilter::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return D_CBaseFilter::Release(); }

  int GetPinCount() override { return 2; }
  IPin* GetPin(int index) override;
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

  HRESULT STDMETHODCALLTYPE SetAcceptedMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE SetCallback(D_SAMPLECALLBACK callback, void* user) override;

 private:
  friend class D_CGrabberOutputPin;
  AM_MEDIA_TYPE accepted_{};
  D_SAMPLECALLBACK callback_ = nullptr;
  void* user_ = nullptr;
  std::mutex lock_;
  D_CBaseInputPin input_;
  D_CGrabberOutputPin output_;
};
