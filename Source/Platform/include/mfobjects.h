// Korvan platform: the Media Foundation object interfaces the library uses:
// attribute stores, media types, buffers and samples, asynchronous callbacks
// and results, and byte streams.
#pragma once

#include <windows.h>

#include "mmdeviceapi.h"
#include "mmreg.h"
#include "unknwn.h"

// Declares COM contracts as pure virtual interfaces, so what is fixed here is method order,
// signatures and identifiers. A keyed store is the common base: a media type and a sample both
// inherit it and append their own methods. Media data travels as a sample that lists buffers, and
// bytes are reached only between a buffer's Lock and Unlock. Asynchronous stream work starts with
// a Begin call, comes back through the callback's Invoke with a result object, and is finished by
// passing that result to the matching End call.
typedef ULONGLONG QWORD;
typedef uint8_t UINT8;
// Media Foundation times count 100-nanosecond units, so one second is 10,000,000. The type is
// signed, which lets differences and relative offsets go below zero.
typedef LONGLONG MFTIME;

// The values are PROPVARIANT type tags, so an attribute's type can be compared directly with a
// value's vt: 21 equals VT_UI8 and 31 equals VT_LPWSTR. The blob tag 4113 is 0x1011, the vector
// bit 0x1000 combined with the unsigned byte tag 0x11.
enum MF_ATTRIBUTE_TYPE {
  MF_ATTRIBUTE_UINT32 = 19,
  MF_ATTRIBUTE_UINT64 = 21,
  MF_ATTRIBUTE_DOUBLE = 5,
  MF_ATTRIBUTE_GUID = 72,
  MF_ATTRIBUTE_STRING = 31,
  MF_ATTRIBUTE_BLOB = 4113,
  MF_ATTRIBUTE_IUNKNOWN = 13,
};
// Chooses whose items Compare walks through: those of the object called, those of the argument,
// both sets in full, only the keys they share, or the smaller set.
enum MF_ATTRIBUTES_MATCH_TYPE {
  MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
  MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
  MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
  MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
  MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

// The cast matters: as an unsigned literal the code would be a large positive number, while as a
// signed HRESULT its top bit makes it negative, which is what FAILED tests.
#define MF_E_ATTRIBUTENOTFOUND ((HRESULT)0xC00D36E6)
#define MF_E_INVALIDTYPE ((HRESULT)0xC00D36B4)
#define MF_E_INVALIDMEDIATYPE ((HRESULT)0xC00D36B4)
#define MF_E_INVALIDSTREAMNUMBER ((HRESULT)0xC00D36B3)
#define MF_E_UNSUPPORTED_BYTESTREAM_TYPE ((HRESULT)0xC00D36C4)
#define MF_E_INVALIDREQUEST ((HRESULT)0xC00D36B2)
#define MF_E_NOTACCEPTING ((HRESULT)0xC00D36B5)
#define MF_E_SHUTDOWN ((HRESULT)0xC00D3E85)

// {2cd2d921-c447-44a7-a13c-4adabfc247e3}
inline constexpr IID IID_IMFAttributes = {0x2cd2d921, 0xc447, 0x44a7, {0xa1, 0x3c, 0x4a, 0xda, 0xbf, 0xc2, 0x47, 0xe3}};
// {44ae0fa8-ea31-4109-8d2e-4cae4997c555}
inline constexpr IID IID_IMFMediaType = {0x44ae0fa8, 0xea31, 0x4109, {0x8d, 0x2e, 0x4c, 0xae, 0x49, 0x97, 0xc5, 0x55}};
// {045fa593-8799-42b8-bc8d-8968c6453507}
inline constexpr IID IID_IMFMediaBuffer = {0x045fa593, 0x8799, 0x42b8, {0xbc, 0x8d, 0x89, 0x68, 0xc6, 0x45, 0x35, 0x07}};
// {c40a00f2-b93a-4d80-ae8c-5a1c634f58e4}
inline constexpr IID IID_IMFSample = {0xc40a00f2, 0xb93a, 0x4d80, {0xae, 0x8c, 0x5a, 0x1c, 0x63, 0x4f, 0x58, 0xe4}};
// {a27003cf-2354-4f2a-8d6a-ab7cff15437e}
inline constexpr IID IID_IMFAsyncCallback = {0xa27003cf, 0x2354, 0x4f2a, {0x8d, 0x6a, 0xab, 0x7c, 0xff, 0x15, 0x43, 0x7e}};
// {ac6b7889-0740-4d51-8619-905994a55cc6}
inline constexpr IID IID_IMFAsyncResult = {0xac6b7889, 0x0740, 0x4d51, {0x86, 0x19, 0x90, 0x59, 0x94, 0xa5, 0x5c, 0xc6}};
// {ad4c1b00-4bf7-422f-9175-756693d9130d}
inline constexpr IID IID_IMFByteStream = {0xad4c1b00, 0x4bf7, 0x422f, {0x91, 0x75, 0x75, 0x66, 0x93, 0xd9, 0x13, 0x0d}};

// Callers reach these methods by vtable slot, so their order is binary contract. The 30 methods
// follow IUnknown's three and fill slots 3 to 32; inserting or moving one would shift the derived
// media type and sample interfaces too.
struct IMFAttributes : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, const PROPVARIANT& value, BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* other, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) = 0;
  // The size counts wide characters and must leave room for the terminator, while the returned
  // length leaves it out. A stored "abc" reports length 3 and needs a buffer of 4.
  virtual HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) = 0;
  // The callee allocates the text and the caller frees it with CoTaskMemFree; GetAllocatedBlob
  // follows the same ownership rule.
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* written) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) = 0;
  // The object comes back with a reference added for the caller, who must release it.
  virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID iid, LPVOID* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, const PROPVARIANT& value) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) = 0;
  virtual HRESULT STDMETHODCALLTYPE DeleteAllItems() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* object) = 0;
  // Keeps other threads out of the store until UnlockStore, so a lock must be paired with an
  // unlock on every path, including failures.
  virtual HRESULT STDMETHODCALLTYPE LockStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE UnlockStore() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) = 0;
  // Indexes run from 0 to the count less one. Hold LockStore around GetCount and the whole loop,
  // because a change by another thread could alter the count or the item at an index.
  virtual HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) = 0;
  // The destination's previous items are removed first, so this replaces its contents and does not
  // merge into them.
  virtual HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) = 0;
};

struct IMFMediaType : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) = 0;
  // Types that differ give S_FALSE, which still passes SUCCEEDED. Compare the result with S_OK for
  // full equality, or read the flags to learn which parts agree.
  virtual HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* other, DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRepresentation(GUID representation, LPVOID* data) = 0;
  // Needs the same representation GUID that was given to GetRepresentation, since it decides how
  // the block is released.
  virtual HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID representation, LPVOID data) = 0;
};

struct IMFMediaBuffer : IUnknown {
  // The pointer may be used only until the matching Unlock. The maximum length bounds writing and
  // the current length bounds reading; either length pointer may be null when not wanted.
  virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** data, DWORD* maxLength, DWORD* currentLength) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) = 0;
  // Writing through the locked pointer does not change the valid length, so a producer must set it
  // after filling the buffer or consumers will see the old count. It cannot exceed the maximum
  // length.
  virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) = 0;
};

struct IMFSample : IMFAttributes {
  virtual HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) = 0;
  // A sample may have no time stamp, and then this fails, so check the result before using the
  // value.
  virtual HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) = 0;
  // Counted in 100-nanosecond units like the sample time: 480 audio frames at 48,000 Hz last 10
  // ms, which is 100,000.
  virtual HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
  // With several buffers, their data is merged into one new buffer that replaces them in the
  // sample. A sole buffer is returned as it is. The caller releases the returned reference.
  virtual HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) = 0;
  // Later buffers move down by one index, so a loop that removes several should run from the
  // highest index.
  virtual HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD index) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveAllBuffers() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) = 0;
  // The destination's maximum length must hold the sample's total length, so query GetTotalLength
  // before allocating it.
  virtual HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* buffer) = 0;
};

// Declared ahead because the callback's Invoke takes a pointer to the result, which is defined
// after it.
struct IMFAsyncResult;
struct IMFAsyncCallback : IUnknown {
  // An implementation may return E_NOTIMPL to accept the default behaviour and work queue.
  virtual HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) = 0;
};
struct IMFAsyncResult : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) = 0;
  // The return value is itself the outcome of the asynchronous operation, so a failure here means
  // the operation failed, not the query.
  virtual HRESULT STDMETHODCALLTYPE GetStatus() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) = 0;
  // Returns a borrowed pointer, unlike GetState, whose caller owns a reference. Do not release it,
  // and do not keep it beyond the result's lifetime without adding a reference.
  virtual IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() = 0;
};

// Capability bits are combined: a readable, seekable stream without write access reports 1 + 4 =
// 5.
#define MFBYTESTREAM_IS_READABLE 0x00000001u
#define MFBYTESTREAM_IS_WRITABLE 0x00000002u
#define MFBYTESTREAM_IS_SEEKABLE 0x00000004u
// The fixed underlying type gives every int a defined enum value. Without it, converting a number
// outside the enumerators' small range would be undefined, and an implementation could not
// reliably reject it.
enum MFBYTESTREAM_SEEK_ORIGIN : int { msoBegin = 0, msoCurrent = 1 };  // callers may pass any int

struct IMFByteStream : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLength(QWORD* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLength(QWORD length) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD position) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* end) = 0;
  // Fewer bytes than requested may arrive, so use the returned count. Reading at the end of the
  // stream succeeds with a count of 0.
  virtual HRESULT STDMETHODCALLTYPE Read(BYTE* buffer, ULONG size, ULONG* read) = 0;
  // The buffer must stay valid until the operation completes. The callback then calls EndRead once
  // with its result to obtain the byte count.
  virtual HRESULT STDMETHODCALLTYPE BeginRead(BYTE* buffer, ULONG size, IMFAsyncCallback* callback, IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult* result, ULONG* read) = 0;
  virtual HRESULT STDMETHODCALLTYPE Write(const BYTE* buffer, ULONG size, ULONG* written) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE* buffer, ULONG size, IMFAsyncCallback* callback,
                                               IUnknown* state) = 0;
  virtual HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult* result, ULONG* written) = 0;
  // The offset is signed and relative to the origin: from position 100, msoCurrent with -20 leads
  // to 80.
  virtual HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                                         QWORD* position) = 0;
  virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
};
