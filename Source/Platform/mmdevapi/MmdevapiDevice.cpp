// Korvan platform layer: the device enumerator, the default render endpoint
// and its property store. Notification clients registered with an enumerator
// hear of a new default device (or a lost one, or the first output plugged
// in after none) from a platform thread. Without any output there is no
// default endpoint.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "audio/Audio.h"
#include "audio/AudioTestHooks.h"
#include "mmdevapi/Mmdevapi.h"
#include "ole32/Ole32.h"

namespace mmdevapi {

// Hands out the COM objects that lead an application to an audio client. Mmdevapi_CreateEnumerator
// makes the enumerator, which gives out the default endpoint, and the endpoint in turn opens its
// property store or activates an audio client. The enumerator also ties notification clients to
// the core's device-change reports through one listener per registration. Fault settings at the
// end of the code are shared by the whole process and can make these steps and the audio client's
// fail.
const char16_t kFriendlyName[] = u"SDL Audio Output";
HRESULT Mmdevapi_CreateAudioClient(void** object);

namespace {

// Reference counting and interface lookup for the classes below. The destructor is virtual because
// Release deletes through this base, and a new object starts with one reference that belongs to
// its creator.
template <typename Interface>
class ComObject : public Interface {
 public:
  virtual ~ComObject() = default;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Answers for IUnknown and for own, the one interface the derived class implements. Success adds
  // a reference; a refusal sets the result to null.
  HRESULT Answer(REFIID iid, REFIID own, void** object) {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, own)) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  std::atomic<ULONG> refs_{1};
};

// Read-only store with a single property, the friendly name, so index 0 is the only valid one.
class PropertyStore final : public ComObject<IPropertyStore> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, IID_IPropertyStore, object);
  }
  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
    if (key == nullptr) return E_POINTER;
    if (index != 0) return E_INVALIDARG;
    *key = PKEY_Device_FriendlyName;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (value == nullptr) return E_POINTER;
    // Zeroing makes the value VT_EMPTY, which also holds if the allocation below fails.
    std::memset(value, 0, sizeof *value);
    if (!IsEqualGUID(key.fmtid, PKEY_Device_FriendlyName.fmtid) || key.pid != PKEY_Device_FriendlyName.pid) {
      return S_OK;  // VT_EMPTY, as for a property the store does not have
    }
    // The size covers the terminating zero: 16 characters and the terminator make 17 units or 34
    // bytes. The caller owns the copy and frees it with PropVariantClear or CoTaskMemFree.
    auto* text = static_cast<char16_t*>(ole32::CoTaskMemAlloc(sizeof kFriendlyName));
    if (text == nullptr) return E_OUTOFMEMORY;
    std::memcpy(text, kFriendlyName, sizeof kFriendlyName);
    value->vt = VT_LPWSTR;
    value->pwszVal = text;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, const PROPVARIANT&) override { return E_ACCESSDENIED_STORE; }
  HRESULT STDMETHODCALLTYPE Commit() override { return E_ACCESSDENIED_STORE; }

 private:
  static constexpr HRESULT E_ACCESSDENIED_STORE = (HRESULT)0x80070005;
};

// Holds no state of its own, so separate Device objects stand for the same endpoint and report the
// same id.
class Device final : public ComObject<IMMDevice> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, IID_IMMDevice, object);
  }
  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IAudioClient)) return E_NOINTERFACE;
    if (audio::Mmdevapi_Faults()->FailActivate) return AUDCLNT_E_DEVICE_INVALIDATED;
    return Mmdevapi_CreateAudioClient(object);
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** store) override {
    if (store == nullptr) return E_POINTER;
    *store = new PropertyStore;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    if (id == nullptr) return E_POINTER;
    // Must stay equal to the id that Listener passes on, or clients could not match a notification
    // to this device.
    static const char16_t kId[] = u"{0.0.0.00000000}.{korvan-default-render}";
    auto* text = static_cast<char16_t*>(ole32::CoTaskMemAlloc(sizeof kId));
    if (text == nullptr) return E_OUTOFMEMORY;
    std::memcpy(text, kId, sizeof kId);
    *id = text;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    if (state == nullptr) return E_POINTER;
    *state = DEVICE_STATE_ACTIVE;
    return S_OK;
  }
};

// Carries the core's device-change report to one registered client.
struct Listener final : audio::IAudioDeviceListener {
  // The enumerator takes a reference for this pointer when registering and returns it in Drop.
  IMMNotificationClient* Client;
  void DefaultDeviceChanged() override {
    Client->OnDefaultDeviceChanged(eRender, eConsole, u"{0.0.0.00000000}.{korvan-default-render}");
  }
};

class Enumerator final : public ComObject<IMMDeviceEnumerator> {
 public:
  ~Enumerator() override {
    // The client references and listeners still registered are given up here, so the core keeps no
    // pointer to a deleted listener.
    for (Listener* listener : listeners_) Drop(listener);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return Answer(iid, IID_IMMDeviceEnumerator, object);
  }
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection** devices) override {
    if (devices != nullptr) *devices = nullptr;
    return E_NOTIMPL;
  }
  // Only render endpoints are known, and the roles up to eCommunications all lead to the same
  // device. The output count is asked on each call, so the answer can change as devices come and
  // go.
  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** endpoint) override {
    if (endpoint == nullptr) return E_POINTER;
    *endpoint = nullptr;
    if (flow != eRender || role > eCommunications || audio::Mmdevapi_Faults()->FailEnumerator) return KV_E_NOTFOUND;
    if (audio::Audio_OutputDeviceCount() == 0) return KV_E_NOTFOUND;  // no output at all
    *endpoint = new Device;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR, IMMDevice** device) override {
    if (device == nullptr) return E_POINTER;
    *device = nullptr;
    return KV_E_NOTFOUND;
  }
  // The same client may be registered twice; it then has two listeners, hears each change twice
  // and needs two calls to unregister.
  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (client == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    auto* listener = new Listener;
    listener->Client = client;
    // Client and its reference are in place before the listener is added to the core, since a
    // report may arrive on another thread right after that.
    client->AddRef();
    listeners_.push_back(listener);
    audio::Audio_AddListener(listener);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
    if (client == nullptr) return E_POINTER;
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < listeners_.size(); ++i) {
      if (listeners_[i]->Client == client) {
        Drop(listeners_[i]);
        // Erasing shifts the later entries, so the loop returns at once instead of going on with a
        // stale index.
        listeners_.erase(listeners_.begin() + static_cast<long>(i));
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

 private:
  // The listener leaves the core first, while its client is still referenced; only then are the
  // reference returned and the memory freed.
  static void Drop(Listener* listener) {
    audio::Audio_RemoveListener(listener);
    listener->Client->Release();
    delete listener;
  }
  // Guards listeners_ against registering and unregistering from different threads.
  std::mutex lock_;
  std::vector<Listener*> listeners_;
};

}  // namespace

HRESULT Mmdevapi_CreateEnumerator(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  auto* enumerator = new Enumerator;
  HRESULT result = enumerator->QueryInterface(iid, object);
  // Gives back the creator's reference. After a successful query the caller's one remains; after a
  // refused one the count reaches zero and the enumerator is deleted.
  enumerator->Release();
  return result;
}

}  // namespace mmdevapi

namespace audio {
namespace {
MmdevapiFaults g_faults{0, 0, 64, 0, 0};
}
// Returns the live settings, not a copy, so a change takes effect at the next call that reads
// them.
MmdevapiFaults* Mmdevapi_Faults() { return &g_faults; }
// Repeats the starting values of g_faults, so the two lists must be changed together.
void Mmdevapi_ClearFaults() { g_faults = MmdevapiFaults{0, 0, 64, 0, 0}; }
}  // namespace audio
