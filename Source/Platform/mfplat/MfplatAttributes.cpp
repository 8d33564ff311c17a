// Korvan platform layer: mfplat's attribute store, shared by attribute
// objects, media types and samples. Values are typed; asking for another type
// than the stored one answers MF_E_INVALIDTYPE, a missing key
// MF_E_ATTRIBUTENOTFOUND.
#include <cstring>

#include "mfplat/Mfplat.h"
#include "ole32/Ole32.h"

namespace mfplat {

// Keeps typed values under GUID keys in a plain vector that is searched from front to back. The
// setters build an AttributeValue and pass it to Put, which replaces or appends, so a key occurs
// at most once; the getters look the key up with Find, check the stored type and copy the value
// out. Find takes no lock itself: its callers hold lock_ and use the returned pointer only while
// they hold it, since a change to the vector can move the items. The store owns one reference on
// each object it holds, given back on replacement, deletion or destruction.
template <class I>
typename AttributeStore<I>::Item* AttributeStore<I>::Find(REFGUID key) {
  for (Item& item : items_)
    if (IsEqualGUID(item.Key, key)) return &item;
  return nullptr;
}

// Takes over the value together with the object reference in it, which the caller must already
// have added. A replaced item keeps its place in the vector, so its index does not change, and it
// may change its type.
template <class I>
HRESULT AttributeStore<I>::Put(REFGUID key, AttributeValue value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (Item* item = Find(key)) {
    // The old reference has to go before the assignment below overwrites the only pointer to it.
    if (item->Value.Object) item->Value.Object->Release();
    item->Value = std::move(value);
  } else {
    items_.push_back(Item{key, std::move(value)});
  }
  return S_OK;
}

namespace {
// The property form of a value: integers, doubles and nothing else (the
// library reads times through PROPVARIANT; other types have no form here).
HRESULT ToPropVariant(const AttributeValue& v, PROPVARIANT* out) {
  // Clearing first means that a type without a property form leaves an empty variant behind, not
  // stale contents.
  memset(out, 0, sizeof *out);
  switch (v.Type) {
    // Both integer widths come out as VT_UI8: a stored UINT32 of 7 gives uhVal 7 under VT_UI8, so
    // a reader cannot tell the two apart here and has to ask GetItemType.
    case MF_ATTRIBUTE_UINT32:
    case MF_ATTRIBUTE_UINT64:
      out->vt = VT_UI8;
      out->uhVal = v.Integer;
      return S_OK;
    default: return E_NOTIMPL;
  }
}
}  // namespace

template <class I>
HRESULT AttributeStore<I>::GetItem(REFGUID key, PROPVARIANT* value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Item* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  // A null value turns the call into a test for whether the key exists, whatever the type of the
  // item.
  return value ? ToPropVariant(item->Value, value) : S_OK;
}

template <class I>
HRESULT AttributeStore<I>::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Item* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  if (type == nullptr) return E_POINTER;
  *type = item->Value.Type;
  return S_OK;
}

// A missing key or a value without a property form is not an error: the call succeeds and the
// result is false. The && chain matters, because mine is filled only once ToPropVariant has run.
// As integers convert to VT_UI8, the caller's variant must carry that tag to match.
template <class I>
HRESULT AttributeStore<I>::CompareItem(REFGUID key, const PROPVARIANT& value, BOOL* result) {
  if (result == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Item* item = Find(key);
  PROPVARIANT mine;
  *result = item != nullptr && ToPropVariant(item->Value, &mine) == S_OK && value.vt == mine.vt &&
            value.uhVal == mine.uhVal;
  return S_OK;
}

template <class I>
HRESULT AttributeStore<I>::Compare(IMFAttributes*, MF_ATTRIBUTES_MATCH_TYPE, BOOL*) {
  return E_NOTIMPL;
}

// Generates one getter per scalar type. The order of the checks decides the answer: a missing key
// comes first, then a wrong type, and only then a null pointer, so a null pointer with an absent
// key gives MF_E_ATTRIBUTENOTFOUND. Nothing is converted between types, so GetUINT32 on a stored
// UINT64 fails even if the number would fit.
#define KV_TYPED_GET(Name, T, kind, field)                                  \
  template <class I>                                                        \
  HRESULT AttributeStore<I>::Name(REFGUID key, T* value) {                  \
    std::lock_guard<std::recursive_mutex> guard(lock_);                     \
    Item* item = Find(key);                                                 \
    if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;                     \
    if (item->Value.Type != kind) return MF_E_INVALIDTYPE;                  \
    if (value == nullptr) return E_POINTER;                                 \
    *value = (T)item->Value.field;                                          \
    return S_OK;                                                            \
  }
// The narrowing cast loses nothing, since SetUINT32 is what stores items of this type.
KV_TYPED_GET(GetUINT32, UINT32, MF_ATTRIBUTE_UINT32, Integer)
KV_TYPED_GET(GetUINT64, UINT64, MF_ATTRIBUTE_UINT64, Integer)
KV_TYPED_GET(GetDouble, double, MF_ATTRIBUTE_DOUBLE, Real)
KV_TYPED_GET(GetGUID, GUID, MF_ATTRIBUTE_GUID, Guid)
#undef KV_TYPED_GET

template <class I>
HRESULT AttributeStore<I>::GetStringLength(REFGUID key, UINT32* length) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Item* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  if (item->Value.Type != MF_ATTRIBUTE_STRING) return MF_E_INVALIDTYPE;
  // The length leaves out the terminator, so a caller must add one before sizing a buffer for
  // GetString.
  if (length) *length = (UINT32)item->Value.Text.size();
  return S_OK;
}

template <class I>
HRESULT AttributeStore<I>::GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Item* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  if (item->Value.Type != MF_ATTRIBUTE_STRING) return MF_E_INVALIDTYPE;
  const std::u16string& text = item->Value.Text;
  // The size is in characters and must cover the terminator: "abc" needs 4 and copies 8 bytes,
  // while a size of 3 is refused without writing anything.
  if (value == nullptr || size < text.size() + 1) return E_INVALIDARG;
  memcpy(value, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  if (length) *length = (UINT32)text.size();
  return S_OK;
}

// The same copy as GetString, but into task memory that passes to the caller, who frees it with
// CoTaskMemFree. The length again excludes the terminator.
template <class I>
HRESULT AttributeStore<I>::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Item* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  if (item->Value.Type != MF_ATTRIBUTE_STRING) return MF_E_INVALIDTYPE;
  if (value == nullptr) return E_POINTER;
  const std::u16string& text = item->Value.Text;
  *value = (LPWSTR)ole32::CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR));
  if (*value == nullptr) return E_OUTOFMEMORY;
  memcpy(*value, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
  if (length) *length = (UINT32)text.size();
  return S_OK;
}

template <class I>
HRESULT AttributeStore<I>::GetBlobSize(REFGUID key, UINT32* size) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Item* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  if (item->Value.Type != MF_ATTRIBUTE_BLOB) return MF_E_INVALIDTYPE;
  if (size) *size = (UINT32)item->Value.Blob.size();
  return S_OK;
}

template <class I>
HRESULT AttributeStore<I>::GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* written) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Item* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  if (item->Value.Type != MF_ATTRIBUTE_BLOB) return MF_E_INVALIDTYPE;
  const std::vector<UINT8>& blob = item->Value.Blob;
  // A null buffer is refused even for an empty blob; GetBlobSize is the way to ask for the size
  // alone.
  if (buffer == nullptr || size < blob.size()) return E_INVALIDARG;
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!blob.empty()) memcpy(buffer, blob.data(), blob.size());
  if (written) *written = (UINT32)blob.size();
  return S_OK;
}

template <class I>
HRESULT AttributeStore<I>::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Item* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  if (item->Value.Type != MF_ATTRIBUTE_BLOB) return MF_E_INVALIDTYPE;
  if (buffer == nullptr) return E_POINTER;
  // An empty blob still allocates one byte, so a null pointer after the call can only mean that
  // memory ran out, while the reported size stays 0.
  const std::vector<UINT8>& blob = item->Value.Blob;
  *buffer = (UINT8*)ole32::CoTaskMemAlloc(blob.empty() ? 1 : blob.size());
  if (*buffer == nullptr) return E_OUTOFMEMORY;
  if (!blob.empty()) memcpy(*buffer, blob.data(), blob.size());
  if (size) *size = (UINT32)blob.size();
  return S_OK;
}

template <class I>
HRESULT AttributeStore<I>::GetUnknown(REFGUID key, REFIID iid, LPVOID* object) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  Item* item = Find(key);
  if (item == nullptr) return MF_E_ATTRIBUTENOTFOUND;
  if (item->Value.Type != MF_ATTRIBUTE_IUNKNOWN) return MF_E_INVALIDTYPE;
  if (object == nullptr) return E_POINTER;
  // QueryInterface adds the reference that the caller must release. An item may hold a null
  // object; its key then exists with its type, but there is no interface to give.
  return item->Value.Object ? item->Value.Object->QueryInterface(iid, object) : E_NOINTERFACE;
}

template <class I>
HRESULT AttributeStore<I>::SetItem(REFGUID key, const PROPVARIANT& value) {
  // Only 64-bit integers are accepted. A signed one is kept by its bits, so -1 is stored as
  // 0xFFFFFFFFFFFFFFFF.
  AttributeValue v;
  if (value.vt == VT_UI8 || value.vt == VT_I8) {
    v.Type = MF_ATTRIBUTE_UINT64;
    v.Integer = value.uhVal;
    return Put(key, std::move(v));
  }
  return MF_E_INVALIDTYPE;
}

// Deleting a key that is not there also succeeds. Later items move down by one index.
template <class I>
HRESULT AttributeStore<I>::DeleteItem(REFGUID key) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (size_t i = 0; i < items_.size(); i++) {
    if (IsEqualGUID(items_[i].Key, key)) {
      if (items_[i].Value.Object) items_[i].Value.Object->Release();
      items_.erase(items_.begin() + (long)i);
      // Keys are unique, so there is nothing left to look for.
      break;
    }
  }
  return S_OK;
}

// Also runs from the destructor, which is how the store's object references are given back when
// the owner dies.
template <class I>
HRESULT AttributeStore<I>::DeleteAllItems() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  for (Item& item : items_)
    if (item.Value.Object) item.Value.Object->Release();
  items_.clear();
  return S_OK;
}

template <class I>
HRESULT AttributeStore<I>::SetUINT32(REFGUID key, UINT32 value) {
  AttributeValue v;
  v.Type = MF_ATTRIBUTE_UINT32;
  v.Integer = value;
  return Put(key, std::move(v));
}
template <class I>
HRESULT AttributeStore<I>::SetUINT64(REFGUID key, UINT64 value) {
  AttributeValue v;
  v.Type = MF_ATTRIBUTE_UINT64;
  v.Integer = value;
  return Put(key, std::move(v));
}
template <class I>
HRESULT AttributeStore<I>::SetDouble(REFGUID key, double value) {
  AttributeValue v;
  v.Type = MF_ATTRIBUTE_DOUBLE;
  v.Real = value;
  return Put(key, std::move(v));
}
template <class I>
HRESULT AttributeStore<I>::SetGUID(REFGUID key, REFGUID value) {
  AttributeValue v;
  v.Type = MF_ATTRIBUTE_GUID;
  v.Guid = value;
  return Put(key, std::move(v));
}
template <class I>
HRESULT AttributeStore<I>::SetString(REFGUID key, LPCWSTR value) {
  // A null string is an error, while an empty one is stored as a text of length 0.
  if (value == nullptr) return E_POINTER;
  AttributeValue v;
  v.Type = MF_ATTRIBUTE_STRING;
  v.Text = value;
  return Put(key, std::move(v));
}
template <class I>
HRESULT AttributeStore<I>::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) {
  // A null pointer is allowed with size 0 and stores an empty blob.
  if (buffer == nullptr && size != 0) return E_POINTER;
  AttributeValue v;
  v.Type = MF_ATTRIBUTE_BLOB;
  v.Blob.assign(buffer, buffer + size);
  return Put(key, std::move(v));
}
template <class I>
HRESULT AttributeStore<I>::SetUnknown(REFGUID key, IUnknown* object) {
  AttributeValue v;
  v.Type = MF_ATTRIBUTE_IUNKNOWN;
  v.Object = object;
  // The reference must be added before Put runs. If the same object is set again under its key,
  // Put releases the old reference first, and without the new one the object could be destroyed
  // while it is being stored.
  if (object) object->AddRef();
  return Put(key, std::move(v));
}

// Holds the store's own mutex until UnlockStore, so a caller can make several calls as one step,
// such as GetCount followed by GetItemByIndex. The mutex is recursive, so the holding thread can
// still use the other methods. Each lock needs its own unlock on the same thread.
template <class I>
HRESULT AttributeStore<I>::LockStore() {
  lock_.lock();
  return S_OK;
}
template <class I>
HRESULT AttributeStore<I>::UnlockStore() {
  lock_.unlock();
  return S_OK;
}

template <class I>
HRESULT AttributeStore<I>::GetCount(UINT32* count) {
  if (count == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  *count = (UINT32)items_.size();
  return S_OK;
}

template <class I>
HRESULT AttributeStore<I>::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (index >= items_.size()) return E_INVALIDARG;
  // The key is written before the value is converted, so it is valid even when the call then
  // returns E_NOTIMPL for a type without a property form.
  if (key) *key = items_[index].Key;
  return value ? ToPropVariant(items_[index].Value, value) : S_OK;
}

// Replaces the destination's contents instead of merging into them. It goes through the public
// setters, so the destination may be any implementation of IMFAttributes and makes its own copies
// and references.
template <class I>
HRESULT AttributeStore<I>::CopyAllItems(IMFAttributes* destination) {
  if (destination == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  destination->DeleteAllItems();
  for (const Item& item : items_) {
    const AttributeValue& v = item.Value;
    // Choosing the setter by the stored type keeps UINT32 and UINT64 apart, which the PROPVARIANT
    // route would not.
    switch (v.Type) {
      case MF_ATTRIBUTE_UINT32: destination->SetUINT32(item.Key, (UINT32)v.Integer); break;
      case MF_ATTRIBUTE_UINT64: destination->SetUINT64(item.Key, v.Integer); break;
      case MF_ATTRIBUTE_DOUBLE: destination->SetDouble(item.Key, v.Real); break;
      case MF_ATTRIBUTE_GUID: destination->SetGUID(item.Key, v.Guid); break;
      case MF_ATTRIBUTE_STRING: destination->SetString(item.Key, v.Text.c_str()); break;
      case MF_ATTRIBUTE_BLOB: destination->SetBlob(item.Key, v.Blob.data(), (UINT32)v.Blob.size()); break;
      case MF_ATTRIBUTE_IUNKNOWN: destination->SetUnknown(item.Key, v.Object); break;
    }
  }
  return S_OK;
}

// The member bodies live in this source file, so other files can link only against the
// instantiations listed here. A store over a further interface needs its own line.
template class AttributeStore<IMFAttributes>;
template class AttributeStore<IMFMediaType>;
template class AttributeStore<IMFSample>;

}  // namespace mfplat
