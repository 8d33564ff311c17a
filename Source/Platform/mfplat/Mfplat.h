// Korvan platform layer: mfplat.dll, Media Foundation's platform objects:
// start-up, attribute stores, media types, memory buffers, samples and
// asynchronous results. The source reader (mfreadwrite) builds on them.
#pragma once

#include <windows.h>
#include <mfapi.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace mfplat {

HRESULT WINAPI MFStartup(ULONG version, DWORD flags);
HRESULT WINAPI MFShutdown();
HRESULT WINAPI MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);
HRESULT WINAPI MFCreateMediaType(IMFMediaType** type);
HRESULT WINAPI MFCreateSample(IMFSample** sample);
HRESULT WINAPI MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
HRESULT WINAPI MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state,
                                   IMFAsyncResult** result);
// Calls the result's callback on the calling thread.
HRESULT WINAPI MFInvokeCallback(IMFAsyncResult* result);
// The wave format of an audio type (PCM or float subtype) in task memory:
// WAVEFORMATEX, or WAVEFORMATEXTENSIBLE when asked for or beyond two channels.
HRESULT WINAPI MFCreateWaveFormatExFromMFMediaType(IMFMediaType* type, WAVEFORMATEX** format, UINT32* size,
                                                   UINT32 flags);

// True between a successful MFStartup and its MFShutdown (the source reader
// refuses to work otherwise).
bool Mfplat_Started();
// Test hook: the next `count` MFStartup calls fail with E_FAIL.
void Mfplat_FailStartups(int count);

// The value of one attribute.
struct AttributeValue {
  MF_ATTRIBUTE_TYPE Type;
  UINT64 Integer = 0;
  double Real = 0;
  GUID Guid{};
  std::u16string Text;
  std::vector<UINT8> Blob;
  IUnknown* Object = nullptr;  // holds a reference
};

// An attribute store under a lock, the common part of every attribute-bearing
// object; Interface is IMFAttributes or an interface derived from it.
template <class Interface>
class AttributeStore : public Interface {
 public:
  AttributeStore() = default;
  virtual ~AttributeStore() { DeleteAllItems(); }

  HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) override;
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, const PROPVARIANT& value, BOOL* result) override;
  HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* other, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) override;
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override;
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override;
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override;
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override;
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) override;
  HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) override;
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) override;
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override;
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* written) override;
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) override;
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID iid, LPVOID* object) override;
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, const PROPVARIANT& value) override;
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override;
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override;
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override;
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override;
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override;
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override;
  HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) override;
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* object) override;
  HRESULT STDMETHODCALLTYPE LockStore() override;
  HRESULT STDMETHODCALLTYPE UnlockStore() override;
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override;
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override;
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override;

 protected:
  // Reference counting for the concrete classes.
  ULONG AddReference() { return ++references_; }
  ULONG DropReference() {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  struct Item {
    GUID Key;
    AttributeValue Value;
  };
  Item* Find(REFGUID key);
  HRESULT Put(REFGUID key, AttributeValue value);

  std::recursive_mutex lock_;
  std::vector<Item> items_;
  std::atomic<ULONG> references_{1};
};

}  // namespace mfplat
