// Korvan platform layer: the COM faces of Direct3D 9 surfaces, textures (2D,
// cube, volume) and vertex and index buffers. A texture owns its store and one
// surface per level and face; those surfaces count their references on the
// texture, as Direct3D 9's do. Every resource the application makes keeps the
// device alive; the device's own back buffer and depth buffer do not.
#include <cstring>
#include <new>

#include "d3d9/D3D9.h"
#include "d3d9/D3D9Pipeline.h"

namespace d3d9 {

namespace {

// References: the application's (refs_) and the device's bindings (binds_,
// as render target, texture, stream). Only the application's keep the device
// alive, so that a device holding its bound resources is still released; the
// object goes when both are gone.
class Counted {
 public:
  // The virtual members make the type polymorphic, which the dynamic_cast calls in D3D9_Hold and
  // D3D9_Drop depend on. As a base outside the template, it lets them reach any resource without
  // knowing its interface.
  virtual ~Counted() = default;
  // Hold and Drop must come in pairs, one pair for each binding; an object bound in two places is
  // held twice.
  virtual void Hold() = 0;
  virtual void Drop() = 0;
};

template <typename Interface>
class Resource : public Interface, public Counted {
 public:
  Resource(Device* device, bool holdsDevice) : device_(device), holdsDevice_(holdsDevice) {
    // Matches the first reference, which refs_ starts with. The device is counted once per
    // resource, however many references the application takes.
    if (holdsDevice_) D3D9_DeviceFace(device_)->AddRef();
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    ULONG now = ++refs_;
    // The application can get back an object it had released while the device still had it bound.
    // The count then goes from 0 to 1 and the device has to be kept alive again. Example: create
    // (refs 1), bind (binds 1), Release (refs 0, device let go), AddRef (refs 1, device held
    // again).
    if (now == 1 && holdsDevice_) D3D9_DeviceFace(device_)->AddRef();
    return now;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) {
      // Both members are copied first, since they cannot be read once the object has deleted
      // itself.
      Device* device = device_;
      bool holds = holdsDevice_;
      // With refs 0 and binds 1 the object stays, yet its hold on the device ends all the same.
      // Whichever of Release and Drop brings the second count to 0 does the deleting.
      if (binds_ == 0) delete this;
      // Last: the GL object is gone before the core may go; a bound object
      // lives on until the device drops it.
      if (holds) D3D9_DeviceFace(device)->Release();
    }
    return left;
  }
  void Hold() override { ++binds_; }
  void Drop() override {
    // The device reference is not touched here: Release already gave it back when refs_ reached 0.
    // The object may be gone after this line.
    if (--binds_ == 0 && refs_ == 0) delete this;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override {
    // The device is returned with a reference of its own, which the caller has to release.
    if (device == nullptr) return D3DERR_INVALIDCALL;
    *device = D3D9_DeviceFace(device_);
    (*device)->AddRef();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, const void*, DWORD, DWORD) override { return E_NOTIMPL; }
  // No private data is stored for a resource, so there is none to find or to free.
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, void*, DWORD*) override { return D3DERR_NOTFOUND_; }
  HRESULT STDMETHODCALLTYPE FreePrivateData(REFGUID) override { return D3DERR_NOTFOUND_; }
  DWORD STDMETHODCALLTYPE SetPriority(DWORD priority) override {
    // The priority is only remembered and handed back; it does not affect where the resource is
    // kept.
    DWORD old = priority_;
    priority_ = priority;
    return old;
  }
  DWORD STDMETHODCALLTYPE GetPriority() override { return priority_; }
  void STDMETHODCALLTYPE PreLoad() override {}
  ULONG References() const { return refs_.load(); }

 protected:
  static constexpr HRESULT D3DERR_NOTFOUND_ = static_cast<HRESULT>(0x88760866);
  virtual ~Resource() = default;
  // AddRef is virtual here, so a level surface counts on its texture. The cast picks the interface
  // base before the pointer becomes a void pointer, which could not be adjusted afterwards.
  HRESULT Give(void** object) {
    AddRef();
    *object = static_cast<Interface*>(this);
    return S_OK;
  }
  Device* device_;
  // False for the device's own surfaces and for level surfaces. If a surface the device owns held
  // the device in turn, the two would keep each other alive for good.
  bool holdsDevice_;
  std::atomic<ULONG> refs_{1};
  // Not atomic, unlike refs_, so Hold and Drop on one object must not run at the same time on
  // different threads.
  ULONG binds_ = 0;
  DWORD priority_ = 0;
};

// The interfaces that every resource kind here answers to; each class adds its own in
// QueryInterface.
bool IsResourceIid(REFIID iid) { return IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDirect3DResource9); }

// Comes in two forms. With a container it is a view of one level or face: it borrows the store and
// passes its counting on to the texture. Without one it owns the store and counts for itself. An
// implicit surface is of the second form but neither keeps the device alive nor counts as a
// default pool resource.
class Surface final : public Resource<IDirect3DSurface9> {
 public:
  // A surface of a texture (container set: references are the texture's) or
  // one standing alone (it owns the store).
  Surface(Device* device, Store* store, UINT sub, IUnknown* container, bool implicit)
      : Resource(device, container == nullptr && !implicit), store_(store), sub_(sub), container_(container),
        counted_(container == nullptr && !implicit && store->Pool == D3DPOOL_DEFAULT) {
    // Level surfaces are left out because their texture counts once for all of them; otherwise a
    // texture of 10 levels would count 11 times. The choice is kept in counted_ so that the
    // destructor takes back exactly what was added.
    if (counted_) D3D9_CountDefault(device_, 1);
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsResourceIid(iid) || IsEqualIID(iid, IID_IDirect3DSurface9)) return Give(object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    // For a level surface the number returned is the texture's count. Its own refs_ stays at the
    // initial 1 and plays no part.
    return container_ != nullptr ? container_->AddRef() : Resource::AddRef();
  }
  ULONG STDMETHODCALLTYPE Release() override {
    // The last release deletes the texture and this surface with it, so no member may be used
    // after the call.
    return container_ != nullptr ? container_->Release() : Resource::Release();
  }
  void Hold() override {
    if (container_ != nullptr) {
      // container_ is known only as IUnknown, so Counted is reached by a cast across the object's
      // bases. The result is used without a test: a container must be a class derived from
      // Counted, as the textures here are.
      dynamic_cast<Counted*>(container_)->Hold();
    } else {
      Resource::Hold();
    }
  }
  void Drop() override {
    if (container_ != nullptr) {
      // Can delete the texture and with it this surface, so nothing may follow that touches a
      // member.
      dynamic_cast<Counted*>(container_)->Drop();
    } else {
      Resource::Drop();
    }
  }
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_SURFACE; }
  HRESULT STDMETHODCALLTYPE GetContainer(REFIID iid, void** container) override {
    if (container == nullptr) return D3DERR_INVALIDCALL;
    // The container is the texture for a level surface and the device for one standing alone.
    // QueryInterface adds the reference that the caller has to release.
    if (container_ != nullptr) return container_->QueryInterface(iid, container);
    return D3D9_DeviceFace(device_)->QueryInterface(iid, container);
  }
  HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* desc) override {
    if (desc == nullptr) return D3DERR_INVALIDCALL;
    // The size is that of this level, the other fields are those of the whole store. A sample
    // count of 0 or 1 is reported as D3DMULTISAMPLE_NONE, a count of 4 as the type with the same
    // number.
    const SubLayout& l = store_->Subs[sub_];
    *desc = D3DSURFACE_DESC{store_->Info->Format,
                            D3DRTYPE_SURFACE,
                            store_->Usage,
                            store_->Pool,
                            static_cast<D3DMULTISAMPLE_TYPE>(store_->Samples > 1 ? store_->Samples : 0),
                            store_->Quality,
                            l.Width,
                            l.Height};
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
    if (locked == nullptr) return D3DERR_INVALIDCALL;
    // A surface is one slice deep, hence the slice range 0 to 1 and no place for a slice pitch.
    return D3D9_Lock(*store_, sub_, rect, 0, 1, flags, &locked->pBits, &locked->Pitch, nullptr);
  }
  HRESULT STDMETHODCALLTYPE UnlockRect() override { return D3D9_Unlock(*store_, sub_); }

  Store* StoreOf(UINT* sub) {
    // Callers that only want the store may pass null for the index.
    if (sub != nullptr) *sub = sub_;
    return store_;
  }
  // A level surface gives 0, since references to it are held on the texture and cannot be told
  // apart there.
  ULONG Outside() const { return container_ != nullptr ? 0 : refs_.load(); }
  // Lets the owning texture destroy its level surfaces through the private destructor, without
  // regard to their unused counts.
  void Delete() { delete this; }

 private:
  ~Surface() override {
    if (counted_) D3D9_CountDefault(device_, -1);
    // Only a surface standing alone frees the store. For a level surface it belongs to the
    // texture, which frees it after the surfaces; freeing it here would do so once per level.
    if (container_ == nullptr) {
      D3D9_FreeStore(*store_);
      delete store_;
    }
  }
  Store* store_;
  UINT sub_;
  // A plain pointer without a reference. The texture owns its surfaces and outlives them, and a
  // counted pointer back would keep both alive forever.
  IUnknown* container_;
  bool counted_;
};

// What the three texture kinds share: the store, its level surfaces, levels.
template <typename Interface>
class TextureBase : public Resource<Interface> {
 public:
  // The texture takes over the store and frees it in its destructor. The base constructor has
  // already taken the device reference.
  TextureBase(Device* device, Store* store) : Resource<Interface>(device, true), store_(store) {
    if (store_->Pool == D3DPOOL_DEFAULT) D3D9_CountDefault(device, 1);
    // Volume levels cannot be shown as surfaces, so a volume texture leaves surfaces_ empty.
    if (store_->Type != D3DRTYPE_VOLUMETEXTURE) {
      for (UINT sub = 0; sub < store_->SubCount(); ++sub) {
        // Surfaces are added in order, so surfaces_[sub] is the surface of store part sub. For a
        // cube with 4 levels that makes 24 entries, the levels of face 0 first.
        surfaces_.push_back(new Surface(device, store_, sub, static_cast<Interface*>(this), false));
      }
    }
  }
  DWORD STDMETHODCALLTYPE SetLOD(DWORD lod) override {
    DWORD old = lod_;
    // Only managed textures take a new value; in other pools the call changes nothing. The value
    // is limited to the last level: 9 on a texture with 5 levels becomes 4. The previous value is
    // returned either way.
    if (store_->Pool == D3DPOOL_MANAGED) lod_ = lod < store_->Levels ? lod : store_->Levels - 1;
    return old;
  }
  DWORD STDMETHODCALLTYPE GetLOD() override { return lod_; }
  DWORD STDMETHODCALLTYPE GetLevelCount() override { return store_->Levels; }
  // No texture of this stand-in generates its own levels (that usage is refused).
  HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return D3DERR_INVALIDCALL; }
  D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return D3DTEXF_NONE; }
  void STDMETHODCALLTYPE GenerateMipSubLevels() override {}
  Store* StoreOf() { return store_; }

 protected:
  ~TextureBase() override {
    // The surfaces go before the store they point into.
    for (Surface* s : surfaces_) s->Delete();
    // This needs a living device. Release guarantees it by letting go of the device only after the
    // delete.
    if (store_->Pool == D3DPOOL_DEFAULT) D3D9_CountDefault(this->device_, -1);
    D3D9_FreeStore(*store_);
    delete store_;
  }
  HRESULT LevelDesc(UINT sub, D3DSURFACE_DESC* desc) {
    // The index runs over all faces and levels, so a cube texture has to check the level on its
    // own first.
    if (desc == nullptr || sub >= surfaces_.size()) return D3DERR_INVALIDCALL;
    return surfaces_[sub]->GetDesc(desc);
  }
  HRESULT SurfaceAt(UINT sub, IDirect3DSurface9** surface) {
    if (surface == nullptr) return D3DERR_INVALIDCALL;
    *surface = nullptr;
    if (sub >= surfaces_.size()) return D3DERR_INVALIDCALL;
    // The reference lands on the texture. An application may therefore release the texture and go
    // on using the surface it got from it; the whole texture lives until that surface is released.
    surfaces_[sub]->AddRef();
    *surface = surfaces_[sub];
    return D3D_OK;
  }
  Store* store_;
  std::vector<Surface*> surfaces_;
  DWORD lod_ = 0;
};

// With a single face, the level number is also the index into the store's parts, so it is passed
// on unchanged.
class Texture final : public TextureBase<IDirect3DTexture9> {
 public:
  using TextureBase::TextureBase;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsResourceIid(iid) || IsEqualIID(iid, IID_IDirect3DBaseTexture9) || IsEqualIID(iid, IID_IDirect3DTexture9)) {
      return Give(object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_TEXTURE; }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override { return LevelDesc(level, desc); }
  HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override {
    return SurfaceAt(level, surface);
  }
  HRESULT STDMETHODCALLTYPE LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override {
    // locked must be tested before the call below, which takes the addresses of its fields.
    if (locked == nullptr || level >= store_->Levels) return D3DERR_INVALIDCALL;
    return D3D9_Lock(*store_, level, rect, 0, 1, flags, &locked->pBits, &locked->Pitch, nullptr);
  }
  HRESULT STDMETHODCALLTYPE UnlockRect(UINT level) override {
    if (level >= store_->Levels) return D3DERR_INVALIDCALL;
    return D3D9_Unlock(*store_, level);
  }
};

class CubeTexture final : public TextureBase<IDirect3DCubeTexture9> {
 public:
  using TextureBase::TextureBase;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsResourceIid(iid) || IsEqualIID(iid, IID_IDirect3DBaseTexture9) || IsEqualIID(iid, IID_IDirect3DCubeTexture9)) {
      return Give(object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_CUBETEXTURE; }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override {
    // LevelDesc accepts any index up to six times the level count. Without this test, level 7 of a
    // cube with 5 levels would quietly describe level 2 of face 1. The faces share their sizes, so
    // face 0 answers for all six.
    if (level >= store_->Levels) return D3DERR_INVALIDCALL;
    return LevelDesc(level, desc);
  }
  HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override {
    // The cast turns a negative face into a large number, so one comparison covers both ends. The
    // level needs its own test, because a level past the end would fall into the next face.
    if (static_cast<UINT>(face) >= 6 || level >= store_->Levels) {
      if (surface != nullptr) *surface = nullptr;
      return D3DERR_INVALIDCALL;
    }
    // The parts lie face by face: with 4 levels, face 2 at level 1 is part 2 * 4 + 1 = 9. LockRect
    // and UnlockRect use the same formula.
    return SurfaceAt(static_cast<UINT>(face) * store_->Levels + level, surface);
  }
  HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                                     DWORD flags) override {
    if (locked == nullptr || static_cast<UINT>(face) >= 6 || level >= store_->Levels) return D3DERR_INVALIDCALL;
    return D3D9_Lock(*store_, static_cast<UINT>(face) * store_->Levels + level, rect, 0, 1, flags, &locked->pBits,
                     &locked->Pitch, nullptr);
  }
  HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES face, UINT level) override {
    if (static_cast<UINT>(face) >= 6 || level >= store_->Levels) return D3DERR_INVALIDCALL;
    return D3D9_Unlock(*store_, static_cast<UINT>(face) * store_->Levels + level);
  }
};

class VolumeTexture final : public TextureBase<IDirect3DVolumeTexture9> {
 public:
  using TextureBase::TextureBase;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsResourceIid(iid) || IsEqualIID(iid, IID_IDirect3DBaseTexture9) ||
        IsEqualIID(iid, IID_IDirect3DVolumeTexture9)) {
      return Give(object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return D3DRTYPE_VOLUMETEXTURE; }
  HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) override {
    if (desc == nullptr || level >= store_->Levels) return D3DERR_INVALIDCALL;
    // Read straight from the store, since a volume texture has no level surfaces to ask.
    const SubLayout& l = store_->Subs[level];
    *desc = D3DVOLUME_DESC{store_->Info->Format, D3DRTYPE_VOLUME, store_->Usage, store_->Pool, l.Width, l.Height, l.Depth};
    return D3D_OK;
  }
  // Volumes as objects of their own are not made by this stand-in.
  HRESULT STDMETHODCALLTYPE GetVolumeLevel(UINT, IDirect3DVolume9** volume) override {
    if (volume != nullptr) *volume = nullptr;
    return D3DERR_NOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE LockBox(UINT level, D3DLOCKED_BOX* locked, const D3DBOX* box, DWORD flags) override {
    if (locked == nullptr || level >= store_->Levels) return D3DERR_INVALIDCALL;
    // No box means the whole level: no rectangle and the slices from 0 to the level's depth.
    if (box == nullptr) {
      return D3D9_Lock(*store_, level, nullptr, 0, store_->Subs[level].Depth, flags, &locked->pBits, &locked->RowPitch,
                       &locked->SlicePitch);
    }
    // The box has unsigned edges and RECT signed ones. A right or bottom edge above 0x7FFFFFFF
    // would turn negative in the conversion, so it is refused first.
    if (box->Right > 0x7FFFFFFFu || box->Bottom > 0x7FFFFFFFu) return D3DERR_INVALIDCALL;
    RECT rect{static_cast<LONG>(box->Left), static_cast<LONG>(box->Top), static_cast<LONG>(box->Right),
              static_cast<LONG>(box->Bottom)};
    return D3D9_Lock(*store_, level, &rect, box->Front, box->Back, flags, &locked->pBits, &locked->RowPitch,
                     &locked->SlicePitch);
  }
  HRESULT STDMETHODCALLTYPE UnlockBox(UINT level) override {
    if (level >= store_->Levels) return D3DERR_INVALIDCALL;
    return D3D9_Unlock(*store_, level);
  }
};

// Vertex and index buffers keep their bytes in memory in every pool; draws
// read them from there.
template <typename Interface>
class Buffer final : public Resource<Interface> {
 public:
  // The bytes start as zeros and the vector is not resized later, so pointers given out by Lock
  // stay valid as long as the buffer exists. The interface id and the type are passed in because
  // one template serves both buffer kinds.
  Buffer(Device* device, UINT length, DWORD usage, DWORD fvfOrFormat, D3DPOOL pool, const IID& iid,
         D3DRESOURCETYPE type)
      : Resource<Interface>(device, true), bytes_(length, 0), usage_(usage), fvfOrFormat_(fvfOrFormat), pool_(pool),
        iid_(iid), type_(type) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsResourceIid(iid) || IsEqualIID(iid, iid_)) return this->Give(object);
    *object = nullptr;
    return E_NOINTERFACE;
  }
  D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return type_; }
  HRESULT STDMETHODCALLTYPE Lock(UINT offset, UINT size, void** data, DWORD) override {
    if (data == nullptr) return D3DERR_INVALIDCALL;
    *data = nullptr;
    // The offset is checked first, so the subtraction cannot wrap. In a buffer of 100 bytes,
    // offset 90 with size 20 fails because only 10 are left. Size 0 sets no end of its own and
    // passes at any offset up to 100.
    if (offset > bytes_.size() || (size != 0 && size > bytes_.size() - offset)) return D3DERR_INVALIDCALL;
    // Locks are counted, so several may be open at once, each with its own Unlock. The flags are
    // not looked at: the pointer leads to the live bytes, and old contents stay even when a
    // discard is asked for.
    ++locks_;
    *data = bytes_.data() + offset;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE Unlock() override {
    // An Unlock without an open Lock is refused, which also keeps the count from wrapping below 0.
    if (locks_ == 0) return D3DERR_INVALIDCALL;
    --locks_;
    ++version_;
    return D3D_OK;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  DWORD FvfOrFormat() const { return fvfOrFormat_; }

 private:
  std::vector<uint8_t> bytes_;
  DWORD usage_;
  DWORD fvfOrFormat_;
  D3DPOOL pool_;
  IID iid_;
  D3DRESOURCETYPE type_;
  UINT locks_ = 0;
  UINT version_ = 0;
};

}  // namespace

IDirect3DSurface9* D3D9_NewSurface(Device* device, Store* store, bool implicit) {
  // The surface shows part 0 and takes over the store. If the allocation fails the result is null
  // and the store still belongs to the caller.
  return new (std::nothrow) Surface(device, store, 0, nullptr, implicit);
}

HRESULT D3D9_NewTexture(Device* device, Store* store, void** out) {
  // Each object is cast to its own interface before it goes into the void pointer, because the
  // caller will read it as that interface. The new object holds one reference, the caller's. For
  // any other type, out is not written and the store is not taken over.
  switch (store->Type) {
    case D3DRTYPE_TEXTURE: *out = static_cast<IDirect3DTexture9*>(new Texture(device, store)); break;
    case D3DRTYPE_CUBETEXTURE: *out = static_cast<IDirect3DCubeTexture9*>(new CubeTexture(device, store)); break;
    case D3DRTYPE_VOLUMETEXTURE: *out = static_cast<IDirect3DVolumeTexture9*>(new VolumeTexture(device, store)); break;
    default: return D3DERR_INVALIDCALL;
  }
  return D3D_OK;
}

HRESULT D3D9_NewBuffer(Device* device, bool index, UINT length, DWORD usage, DWORD fvfOrFormat, D3DPOOL pool,
                       void** out) {
  // The index flag picks the interface, its id and the resource type together; they must agree, or
  // QueryInterface and GetType would contradict the pointer that is handed out.
  if (index) {
    *out = static_cast<IDirect3DIndexBuffer9*>(new Buffer<IDirect3DIndexBuffer9>(
        device, length, usage, fvfOrFormat, pool, IID_IDirect3DIndexBuffer9, D3DRTYPE_INDEXBUFFER));
  } else {
    *out = static_cast<IDirect3DVertexBuffer9*>(new Buffer<IDirect3DVertexBuffer9>(
        device, length, usage, fvfOrFormat, pool, IID_IDirect3DVertexBuffer9, D3DRTYPE_VERTEXBUFFER));
  }
  return D3D_OK;
}

Store* D3D9_SurfaceStore(IDirect3DSurface9* surface, UINT* sub) {
  // The cast gives null for a null pointer and for an object of another class, and the caller then
  // gets no store.
  auto* s = dynamic_cast<Surface*>(surface);
  return s != nullptr ? s->StoreOf(sub) : nullptr;
}

Store* D3D9_TextureStore(IDirect3DBaseTexture9* texture) {
  // The three kinds are tried in turn because each has its own instance of the TextureBase
  // template, and these have no common base that offers the store.
  if (auto* t = dynamic_cast<Texture*>(texture)) return t->StoreOf();
  if (auto* t = dynamic_cast<CubeTexture*>(texture)) return t->StoreOf();
  if (auto* t = dynamic_cast<VolumeTexture*>(texture)) return t->StoreOf();
  return nullptr;
}

void D3D9_Hold(IUnknown* object) {
  // Null and objects that are not counted resources are passed over silently, so callers can hand
  // in whatever was bound. A level surface passes the hold on to its texture.
  if (auto* c = dynamic_cast<Counted*>(object)) c->Hold();
}

void D3D9_Drop(IUnknown* object) {
  // This may delete the object when the application has already released it, so the pointer must
  // not be used afterwards unless a reference is held.
  if (auto* c = dynamic_cast<Counted*>(object)) c->Drop();
}

const std::vector<uint8_t>* D3D9_BufferBytes(IUnknown* buffer, DWORD* fvfOrFormat) {
  if (auto* b = dynamic_cast<Buffer<IDirect3DVertexBuffer9>*>(buffer)) {
    if (fvfOrFormat != nullptr) *fvfOrFormat = b->FvfOrFormat();
    // Points to the buffer's own vector, not to a copy: it shows later writes through Lock and is
    // valid only while the buffer exists.
    return &b->Bytes();
  }
  if (auto* b = dynamic_cast<Buffer<IDirect3DIndexBuffer9>*>(buffer)) {
    if (fvfOrFormat != nullptr) *fvfOrFormat = b->FvfOrFormat();
    return &b->Bytes();
  }
  return nullptr;
}

ULONG D3D9_OutsideReferences(IDirect3DSurface9* surface) {
  auto* s = dynamic_cast<Surface*>(surface);
  // Null and level surfaces both give 0, so 0 does not prove that nobody uses the surface.
  return s != nullptr ? s->Outside() : 0;
}

}  // namespace d3d9
