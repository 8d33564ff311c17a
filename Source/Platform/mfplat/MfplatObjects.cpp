// Korvan platform layer: mfplat's objects (attribute stores, media types,
// memory buffers, samples, asynchronous results) and its start-up.
#include <cstring>

#include "mfplat/Mfplat.h"
#include "ole32/Ole32.h"

namespace mfplat {
namespace {

// Implements the objects behind mfplat's creation functions and the count of start-ups. A created
// object starts with one reference that belongs to the caller, and it deletes itself when the last
// one is released. Attributes, MediaType and Sample take their storage and counting from
// AttributeStore, while MemoryBuffer and AsyncResult count for themselves. A Sample holds
// references to its media buffers and can join them into one. This lock guards the two counters
// below; the creation functions do not look at them.
std::mutex g_startLock;
// Successful starts not yet matched by a shutdown: two starts and one shutdown leave 1, which
// still counts as started.
int g_starts = 0;
int g_failingStarts = 0;  // test hook: starts still to fail

// AttributeStore leaves the IUnknown methods open, so each concrete class adds QueryInterface and
// forwards the counting. DropReference deletes through the store's virtual destructor, so the
// derived part is destroyed too.
class Attributes : public AttributeStore<IMFAttributes> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFAttributes)) {
      *object = static_cast<IMFAttributes*>(this);
      // The pointer handed out carries a reference of its own, which the caller must release.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
  ULONG STDMETHODCALLTYPE Release() override { return DropReference(); }
};

class MediaType : public AttributeStore<IMFMediaType> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // IMFMediaType derives from IMFAttributes, so one pointer serves all three interfaces, and
    // asking for IUnknown yields the same address each time.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFAttributes) || IsEqualIID(iid, IID_IMFMediaType)) {
      *object = static_cast<IMFMediaType*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
  ULONG STDMETHODCALLTYPE Release() override { return DropReference(); }
  // The major type is an ordinary attribute, so an unset one answers MF_E_ATTRIBUTENOTFOUND.
  HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override { return GetGUID(MF_MT_MAJOR_TYPE, major); }
  HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override {
    if (compressed == nullptr) return E_POINTER;
    GUID subtype;
    // A subtype that is missing or stored as something other than a GUID gives the same answer.
    // PCM, float and IYUV count as uncompressed, and any other subtype as compressed.
    if (FAILED(GetGUID(MF_MT_SUBTYPE, &subtype))) return MF_E_ATTRIBUTENOTFOUND;
    *compressed = !IsEqualGUID(subtype, MFAudioFormat_PCM) && !IsEqualGUID(subtype, MFAudioFormat_Float) &&
                  !IsEqualGUID(subtype, MFVideoFormat_IYUV);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRepresentation(GUID, LPVOID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID, LPVOID) override { return E_NOTIMPL; }
};

// A block of memory with a fixed capacity and a separate count of the bytes in use. A new buffer
// of 1024 bytes is zero-filled and reports a maximum of 1024 and a current length of 0.
class MemoryBuffer final : public IMFMediaBuffer {
 public:
  explicit MemoryBuffer(DWORD maxLength) : data_(maxLength) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFMediaBuffer)) {
      *object = static_cast<IMFMediaBuffer*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone once the object has deleted itself.
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  // Gives direct access to the storage and excludes nobody, which is why Unlock has nothing to
  // undo. The vector is never resized, so the address stays the same for the life of the buffer.
  HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) override {
    if (data == nullptr) return E_POINTER;
    *data = data_.data();
    if (maxLength) *maxLength = (DWORD)data_.size();
    if (currentLength) *currentLength = length_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) override {
    if (length == nullptr) return E_POINTER;
    *length = length_;
    return S_OK;
  }
  // Writing through the locked pointer does not change the length. The writer must set it here, or
  // a Sample that reads the buffer sees 0 bytes.
  HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) override {
    if (length > data_.size()) return E_INVALIDARG;
    length_ = length;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) override {
    if (length == nullptr) return E_POINTER;
    *length = (DWORD)data_.size();
    return S_OK;
  }

 private:
  std::vector<BYTE> data_;
  // Never above data_.size(), as SetCurrentLength refuses more.
  DWORD length_ = 0;
  std::atomic<ULONG> references_{1};
};

// A store of attributes plus a list of media buffers. Flags, time, duration and buffers are
// members and not attributes, so CopyAllItems and DeleteAllItems do not touch them.
class Sample : public AttributeStore<IMFSample> {
 public:
  // Gives back the buffer references; the base destructor then releases the objects held as
  // attributes.
  ~Sample() override { RemoveAllBuffers(); }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFAttributes) || IsEqualIID(iid, IID_IMFSample)) {
      *object = static_cast<IMFSample*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
  ULONG STDMETHODCALLTYPE Release() override { return DropReference(); }
  HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) override {
    if (flags == nullptr) return E_POINTER;
    *flags = flags_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) override {
    flags_ = flags;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) override {
    if (time == nullptr) return E_POINTER;
    // A flag is needed because 0 is a valid time: after SetSampleTime(0) this returns 0 with S_OK,
    // while a fresh sample has no time at all. The duration works the same way.
    if (!hasTime_) return MF_E_ATTRIBUTENOTFOUND;  // "no sample timestamp"
    *time = time_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) override {
    time_ = time;
    hasTime_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) override {
    if (duration == nullptr) return E_POINTER;
    if (!hasDuration_) return MF_E_ATTRIBUTENOTFOUND;
    *duration = duration_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) override {
    duration_ = duration;
    hasDuration_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = (DWORD)buffers_.size();
    return S_OK;
  }
  // The caller gets its own reference, so the buffer outlives its removal from the sample.
  HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override {
    if (buffer == nullptr) return E_POINTER;
    if (index >= buffers_.size()) return E_INVALIDARG;
    *buffer = buffers_[index];
    (*buffer)->AddRef();
    return S_OK;
  }
  // One buffer is handed out as it is; several are joined into a new one.
  HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override {
    if (buffer == nullptr) return E_POINTER;
    // Without any buffer there is nothing to hand out, not even an empty one.
    if (buffers_.empty()) return E_FAIL;
    // Joining changes the sample itself. Buffers with 100 and 50 bytes in use become one with a
    // capacity and length of 150, and a second call finds a single buffer and returns that same
    // one.
    if (buffers_.size() > 1) {
      DWORD total = 0;
      GetTotalLength(&total);
      IMFMediaBuffer* joined = nullptr;
      if (FAILED(MFCreateMemoryBuffer(total, &joined))) return E_OUTOFMEMORY;
      // The copy must come before RemoveAllBuffers, which may free the sources.
      CopyToBuffer(joined);
      RemoveAllBuffers();
      // No AddRef here: the reference from the creation becomes the sample's own. The caller's
      // reference is added below.
      buffers_.push_back(joined);
    }
    *buffer = buffers_[0];
    (*buffer)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) override {
    if (buffer == nullptr) return E_POINTER;
    // The sample keeps its own reference, and the caller still has to release its one. Adding a
    // buffer twice takes two references, which matches the one Release per entry on removal.
    buffer->AddRef();
    buffers_.push_back(buffer);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD index) override {
    if (index >= buffers_.size()) return E_INVALIDARG;
    // Released before the erase drops the pointer. Later buffers move down by one index.
    buffers_[index]->Release();
    buffers_.erase(buffers_.begin() + index);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override {
    for (IMFMediaBuffer* b : buffers_) b->Release();
    buffers_.clear();
    return S_OK;
  }
  // Adds up the bytes in use, not the capacities. It is also the size that
  // ConvertToContiguousBuffer allocates.
  HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) override {
    if (length == nullptr) return E_POINTER;
    DWORD total = 0;
    for (IMFMediaBuffer* b : buffers_) {
      DWORD n = 0;
      b->GetCurrentLength(&n);
      total += n;
    }
    *length = total;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* buffer) override {
    if (buffer == nullptr) return E_POINTER;
    DWORD total = 0, room = 0;
    GetTotalLength(&total);
    BYTE* out = nullptr;
    if (FAILED(buffer->Lock(&out, &room, nullptr))) return E_FAIL;
    // The room is checked before the first byte is written, so a destination that is too small
    // keeps its contents and length.
    if (room < total) {
      buffer->Unlock();
      return E_INVALIDARG;
    }
    // The next write position. With sources of 100 and 50 bytes the copies go to offsets 0 and
    // 100, and the destination's length is set to 150.
    DWORD at = 0;
    for (IMFMediaBuffer* b : buffers_) {
      BYTE* data = nullptr;
      DWORD n = 0;
      if (SUCCEEDED(b->Lock(&data, nullptr, &n))) {
        memcpy(out + at, data, n);
        at += n;
        b->Unlock();
      }
    }
    buffer->Unlock();
    return buffer->SetCurrentLength(at);
  }

 private:
  std::vector<IMFMediaBuffer*> buffers_;
  DWORD flags_ = 0;
  LONGLONG time_ = 0, duration_ = 0;
  bool hasTime_ = false, hasDuration_ = false;
};

// Carries the object, callback, state and status of one asynchronous operation. It holds
// references to the first three for its whole life, and each of them may be null.
class AsyncResult final : public IMFAsyncResult {
 public:
  AsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state)
      : object_(object), callback_(callback), state_(state) {
    if (object_) object_->AddRef();
    if (callback_) callback_->AddRef();
    if (state_) state_->AddRef();
  }
  ~AsyncResult() {
    if (object_) object_->Release();
    if (callback_) callback_->Release();
    if (state_) state_->Release();
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMFAsyncResult)) {
      *object = static_cast<IMFAsyncResult*>(this);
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
  HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) override {
    if (state == nullptr) return E_POINTER;
    // With no state stored the call fails and leaves the output untouched; otherwise the caller
    // receives a reference to release.
    if (state_ == nullptr) return E_POINTER;
    *state = state_;
    state_->AddRef();
    return S_OK;
  }
  // Returns the outcome recorded for the operation, not whether this call worked. It is S_OK until
  // SetStatus changes it.
  HRESULT STDMETHODCALLTYPE GetStatus() override { return status_; }
  HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) override {
    if (object == nullptr) return E_POINTER;
    if (object_ == nullptr) return E_POINTER;
    *object = object_;
    object_->AddRef();
    return S_OK;
  }
  // Lends the pointer without a reference, so it is good only while the caller keeps the result
  // alive. It may be null.
  IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() override { return state_; }
  // Not part of IMFAsyncResult; it lets MFInvokeCallback reach the callback and adds no reference.
  IMFAsyncCallback* Callback() const { return callback_; }

 private:
  IUnknown* object_;
  IMFAsyncCallback* callback_;
  IUnknown* state_;
  HRESULT status_ = S_OK;
  std::atomic<ULONG> references_{1};
};

}  // namespace

bool Mfplat_Started() {
  std::lock_guard<std::mutex> guard(g_startLock);
  return g_starts > 0;
}

void Mfplat_FailStartups(int count) {
  std::lock_guard<std::mutex> guard(g_startLock);
  // Replaces any failures still pending instead of adding to them, so 0 switches the hook off.
  g_failingStarts = count;
}

HRESULT WINAPI MFStartup(ULONG version, DWORD) {
  // Checked first, so a call with the wrong version neither uses up a planned failure nor counts
  // as a start.
  if (version != MF_VERSION) return (HRESULT)0xC00D36E3;  // MF_E_BAD_STARTUP_VERSION
  std::lock_guard<std::mutex> guard(g_startLock);
  // After Mfplat_FailStartups(2) two calls fail and leave g_starts alone, and the third one
  // counts.
  if (g_failingStarts > 0) {
    g_failingStarts--;
    return E_FAIL;
  }
  g_starts++;
  return S_OK;
}

HRESULT WINAPI MFShutdown() {
  std::lock_guard<std::mutex> guard(g_startLock);
  // A surplus shutdown is ignored. If the count fell to -1, the next start would only bring it
  // back to 0 and Mfplat_Started would stay false.
  if (g_starts > 0) g_starts--;
  return S_OK;
}

// The initial size is ignored, as the store grows on demand.
HRESULT WINAPI MFCreateAttributes(IMFAttributes** attributes, UINT32) {
  if (attributes == nullptr) return E_POINTER;
  *attributes = new Attributes();
  return S_OK;
}

HRESULT WINAPI MFCreateMediaType(IMFMediaType** type) {
  if (type == nullptr) return E_POINTER;
  *type = new MediaType();
  return S_OK;
}

HRESULT WINAPI MFCreateSample(IMFSample** sample) {
  if (sample == nullptr) return E_POINTER;
  *sample = new Sample();
  return S_OK;
}

HRESULT WINAPI MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer) {
  if (buffer == nullptr) return E_POINTER;
  *buffer = new MemoryBuffer(maxLength);
  return S_OK;
}

HRESULT WINAPI MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state,
                                   IMFAsyncResult** result) {
  if (result == nullptr) return E_POINTER;
  *result = new AsyncResult(object, callback, state);
  return S_OK;
}

HRESULT WINAPI MFInvokeCallback(IMFAsyncResult* result) {
  if (result == nullptr) return E_POINTER;
  // The cast relies on the result coming from MFCreateAsyncResult; an object of another class must
  // not be passed in.
  IMFAsyncCallback* callback = static_cast<AsyncResult*>(result)->Callback();
  if (callback == nullptr) return E_POINTER;
  // The callback's own answer is passed on. The caller's reference to the result keeps both it and
  // the callback alive during the call.
  return callback->Invoke(result);
}

HRESULT WINAPI MFCreateWaveFormatExFromMFMediaType(IMFMediaType* type, WAVEFORMATEX** format, UINT32* size,
                                                   UINT32 flags) {
  if (type == nullptr || format == nullptr) return E_POINTER;
  GUID major, subtype;
  UINT32 channels = 0, rate = 0, bits = 0;
  // The type must be audio and have a subtype, a channel count and a sample rate; the first one
  // missing ends the chain. The output is not written on this path.
  if (FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !IsEqualGUID(major, MFMediaType_Audio) ||
      FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || FAILED(type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels)) ||
      FAILED(type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)))
    return MF_E_INVALIDMEDIATYPE;
  // Optional, unlike the values above: bits stays 0 when the attribute is absent.
  type->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &bits);
  bool pcm = IsEqualGUID(subtype, MFAudioFormat_PCM), real = IsEqualGUID(subtype, MFAudioFormat_Float);
  if (!pcm && !real) return MF_E_INVALIDMEDIATYPE;
  // Mono and stereo get the short form unless the flag asks for the long one, while 6 channels
  // always get the long one.
  bool extensible = (flags & MFWaveFormatExConvertFlag_ForceExtensible) || channels > 2;
  UINT32 bytes = extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
  // In the short form the block is smaller than the pointer's type suggests, so the fields beyond
  // Format may be touched only when extensible is set. The caller frees it with CoTaskMemFree.
  auto* f = (WAVEFORMATEXTENSIBLE*)ole32::CoTaskMemAlloc(bytes);
  if (f == nullptr) return E_OUTOFMEMORY;
  // Zeroing also gives the short form its cbSize of 0, meaning that no extra bytes follow.
  memset(f, 0, bytes);
  f->Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : pcm ? WAVE_FORMAT_PCM : WAVE_FORMAT_IEEE_FLOAT;
  f->Format.nChannels = (WORD)channels;
  f->Format.nSamplesPerSec = rate;
  f->Format.wBitsPerSample = (WORD)bits;
  // Bytes per frame across all channels: 2 channels of 16 bits give 2 * 16 / 8 = 4, and at 44100
  // frames per second the next line gives 176400 bytes.
  f->Format.nBlockAlign = (WORD)(channels * bits / 8);
  f->Format.nAvgBytesPerSec = rate * f->Format.nBlockAlign;
  if (extensible) {
    // The bytes that follow WAVEFORMATEX in the long form: 40 - 18 = 22. The tag now only says
    // "extensible", so SubFormat has to tell PCM from float.
    f->Format.cbSize = 22;
    f->Samples.wValidBitsPerSample = (WORD)bits;
    f->SubFormat = pcm ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  }
  *format = &f->Format;
  if (size) *size = bytes;
  return S_OK;
}

}  // namespace mfplat
