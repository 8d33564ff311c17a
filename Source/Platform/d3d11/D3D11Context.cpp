// Korvan platform layer: the immediate context of the Direct3D 11 stand-in:
// maps, updates, copies, resolves and clears. Dynamic resources hand out
// their CPU copy and upload it on Unmap (a WRITE_DISCARD of a buffer orphans
// its GL store); staging resources are CPU memory, filled at once by a copy
// into them. Calls that Direct3D would drop as invalid do nothing. The
// pipeline (bindings and draws) is D3D11Pipeline.h's.
#include "d3d11/D3D11.h"
#include "d3d11/D3D11Pipeline.h"

#include <cstring>

namespace d3d11 {

namespace {

using namespace glcore;

// Anything but READ counts as writing, and so would the 0 that marks an unmapped subresource.
// Unmap therefore turns away 0 before it asks.
bool Writes(D3D11_MAP type) { return type != D3D11_MAP_READ; }

// ---- buffers

void CopyBufferRange(BufferData& dst, UINT dstOffset, BufferData& src, UINT srcOffset, UINT size) {
  // Name tells where the bytes live: non-zero is a GL buffer, 0 is the Memory vector. The four
  // branches are the four pairings, so a copy between two GL buffers stays in GL, and a copy that
  // involves CPU memory is finished when the call returns. Ranges are not tested here; the caller
  // has already fitted both to their ByteWidth.
  if (dst.Name != 0 && src.Name != 0) {
    // The two copy targets exist for transfers, so binding here leaves the vertex, index and
    // uniform buffer bindings of the pipeline as they were.
    gl.glBindBuffer(GL_COPY_READ_BUFFER, src.Name);
    gl.glBindBuffer(GL_COPY_WRITE_BUFFER, dst.Name);
    gl.glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, srcOffset, dstOffset, size);
  } else if (src.Name != 0) {
    gl.glBindBuffer(GL_COPY_READ_BUFFER, src.Name);
    gl.glGetBufferSubData(GL_COPY_READ_BUFFER, srcOffset, size, dst.Memory.data() + dstOffset);
  } else if (dst.Name != 0) {
    gl.glBindBuffer(GL_COPY_WRITE_BUFFER, dst.Name);
    gl.glBufferSubData(GL_COPY_WRITE_BUFFER, dstOffset, size, src.Memory.data() + srcOffset);
  } else {
    // A buffer may be copied onto itself, and then the two ranges can overlap; memcpy would be
    // undefined there.
    std::memmove(dst.Memory.data() + dstOffset, src.Memory.data() + srcOffset, size);
  }
  gl.glBindBuffer(GL_COPY_READ_BUFFER, 0);
  gl.glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

// ---- textures

size_t TexelOffset(const TextureData& t, UINT sub, UINT x, UINT y, UINT z) {
  // The result is relative to the start of the subresource, not of Memory, so the caller adds
  // s.Offset or passes a pointer already there. With 4-byte texels, a RowPitch of 256 and a
  // DepthPitch of 4096, texel (3, 2, 1) lies at 4096 + 2 * 256 + 3 * 4 = 4620. In a
  // block-compressed format x and y must stand on a block corner, which BlockAligned has checked.
  const SubLayout& s = t.Subs[sub];
  return static_cast<size_t>(z) * s.DepthPitch + static_cast<size_t>(D3D11_RowCount(t.Info, y)) * s.RowPitch +
         D3D11_RowBytes(t.Info, x) - (x == 0 ? 0 : 0);
}

// The slice or depth coordinate GL's image copies take.
GLint ImageZ(const TextureData& t, UINT sub, UINT z) {
  // Subresources are numbered mip first, then slice: sub = mip + slice * MipLevels. With 4 mip
  // levels, sub 6 is mip 2 (6 % 4) of slice 1 (6 / 4). A 3D texture has no slices, so its z goes
  // through as the depth coordinate.
  return static_cast<GLint>(t.Target == GL_TEXTURE_3D ? z : sub / t.MipLevels);
}

// The mask must name only planes the format has. A packed depth-stencil format moves both planes
// in one blit; any other kind that is not colour is taken as depth alone.
GLbitfield BlitMask(const FormatInfo* f) {
  if (f->Kind == kColour) return GL_COLOR_BUFFER_BIT;
  return f->PixelFormat == GL_DEPTH_STENCIL ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : GL_DEPTH_BUFFER_BIT;
}

// Blits subresource to subresource through the device's two framebuffers
// (resolving when the source is multisampled).
void BlitSub(Device* device, TextureData& dst, UINT dstSub, TextureData& src, UINT srcSub, UINT w, UINT h) {
  // No box is taken: the blit starts at (0, 0) on both sides and keeps its size, so callers must
  // have shown that w x h fits both subresources.
  D3D11_TextureWritten(dst);
  // The attachment point comes from the source format and serves both sides. That works because
  // the callers let through only textures with the same GL internal format.
  GLenum attachment = D3D11_AttachmentOf(src.Info);
  GlCore_BindFramebuffers(device->DrawFramebuffer(), device->ReadFramebuffer());
  // The remainder is the mip level and the quotient the array slice, the same split as in ImageZ.
  D3D11_Attach(GL_READ_FRAMEBUFFER, attachment, src, srcSub % src.MipLevels, srcSub / src.MipLevels);
  D3D11_Attach(GL_DRAW_FRAMEBUFFER, attachment, dst, dstSub % dst.MipLevels, dstSub / dst.MipLevels);
  if (attachment == GL_COLOR_ATTACHMENT0) {
    const GLenum buffer = GL_COLOR_ATTACHMENT0;
    // Read and draw buffer selections belong to the framebuffer object, so they are set after
    // binding. A depth blit does not use them and leaves them alone.
    gl.glReadBuffer(buffer);
    gl.glDrawBuffers(1, &buffer);
  }
  // The pipeline's masks are opened for this one blit and put back straight after, so the next
  // draw finds the state it set.
  GlCore_OpenWriteMasks();
  // Depth and stencil blits accept GL_NEAREST only, and with equal rectangles no scaling takes
  // place, so one filter serves every format.
  gl.glBlitFramebuffer(0, 0, static_cast<GLint>(w), static_cast<GLint>(h), 0, 0, static_cast<GLint>(w),
                       static_cast<GLint>(h), BlitMask(src.Info), GL_NEAREST);
  GlCore_RestoreWriteMasks();
  // The two framebuffers are reused by later blits and clears. A depth texture left attached here,
  // with another sample count than the next colour target, would make that framebuffer incomplete.
  // Texture 0 detaches.
  gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
  gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
}

// Copies a box between subresources of two textures of one storage.
void CopyBox(Device* device, TextureData& dst, UINT dstSub, UINT dx, UINT dy, UINT dz, TextureData& src, UINT srcSub,
             UINT sx, UINT sy, UINT sz, UINT w, UINT h, UINT d) {
  // Picks the cheapest route that fits: a blit for multisampled textures, a GL image copy when
  // both sides are GL textures and the driver has it, and otherwise a pass through CPU memory.
  // Bounds, block alignment and matching formats are the caller's duty; nothing is tested again
  // here.
  D3D11_TextureWritten(dst);
  const SubLayout& ss = src.Subs[srcSub];
  const SubLayout& ds = dst.Subs[dstSub];
  // The offsets can be dropped because CopySubresourceRegion accepts a multisampled source only
  // for the whole width and height, placed at (0, 0).
  if (src.Samples > 1) {
    BlitSub(device, dst, dstSub, src, srcSub, w, h);
    return;
  }
  // The image copy also moves compressed blocks and 3D boxes without touching CPU memory, but it
  // needs a GL name on both sides, which a staging texture lacks.
  if (src.Name != 0 && dst.Name != 0 && GlCore_Caps().CopyImage) {
    gl.glCopyImageSubData(src.Name, src.Target, static_cast<GLint>(srcSub % src.MipLevels), static_cast<GLint>(sx),
                          static_cast<GLint>(sy), ImageZ(src, srcSub, sz), dst.Name, dst.Target,
                          static_cast<GLint>(dstSub % dst.MipLevels), static_cast<GLint>(dx), static_cast<GLint>(dy),
                          ImageZ(dst, dstSub, dz), static_cast<GLsizei>(w), static_cast<GLsizei>(h), static_cast<GLsizei>(d));
    return;
  }
  // The box must cover both subresources in full. Reading GL's data straight into the destination
  // overwrites all of it, so a partial copy would destroy texels outside the box.
  bool whole = sx == 0 && sy == 0 && sz == 0 && dx == 0 && dy == 0 && dz == 0 && w == ss.Width && h == ss.Height &&
               d == ss.Depth && w == ds.Width && h == ds.Height && d == ds.Depth;
  const uint8_t* from;
  std::vector<uint8_t> temp;
  if (src.Name == 0) {
    // A source in CPU memory already has the pitches of ss, so it is used in place with no
    // temporary.
    from = src.Memory.data() + ss.Offset;
  } else if (dst.Name == 0 && whole) {
    D3D11_ReadSub(src, srcSub, dst.Memory.data() + ds.Offset);  // straight into the staging memory
    return;
  } else {
    // The whole source subresource is fetched even for a small box, in the layout of ss.
    // TexelOffset then finds the first texel of the box, and the same two pitches step through it.
    temp.resize(static_cast<size_t>(ss.DepthPitch) * ss.Depth);
    D3D11_ReadSub(src, srcSub, temp.data());
    from = temp.data();
  }
  // The pitches are those of the source, because they describe the memory being read. WriteBox
  // serves a GL texture and a staging destination alike.
  D3D11_WriteBox(dst, dstSub, dx, dy, dz, w, h, d, from + TexelOffset(src, srcSub, sx, sy, sz), ss.RowPitch,
                 ss.DepthPitch);
}

// Compressed formats store 4 x 4 blocks, so a box must start on a block and end on one or at the
// edge of the subresource. In a mip 10 texels wide, right = 8 and right = 10 pass, the latter as
// the edge, while right = 6 is refused because it would cut a block.
bool BlockAligned(const TextureData& t, UINT sub, UINT x, UINT y, UINT right, UINT bottom) {
  if (t.Info->Kind != kCompressed) return true;
  const SubLayout& s = t.Subs[sub];
  return x % 4 == 0 && y % 4 == 0 && (right % 4 == 0 || right == s.Width) && (bottom % 4 == 0 || bottom == s.Height);
}

// GL internal formats are compared, not DXGI ones, so two DXGI formats that GL stores alike can be
// copied into each other. Index formats are left out: Probe offers them for buffers alone. Equal
// sample counts are needed too, since changing the count is the work of ResolveSubresource.
bool SameStorage(const TextureData& a, const TextureData& b) {
  return a.Info->Internal == b.Info->Internal && a.Info->Kind != kIndex && a.Samples == b.Samples;
}

// The context has no life of its own. The device creates it, deletes it in its destructor, and
// does the counting for both, so holding the context keeps the device alive and no reference cycle
// can form. Each call checks its arguments and the owning device first, then works on GL objects
// or CPU memory through the helpers above. Mapped, one entry per subresource, is the state that
// ties Map to the later Unmap.
class Context final : public Pipeline {
 public:
  explicit Context(Device* device) : Pipeline(device) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ID3D11DeviceChild) ||
        IsEqualIID(iid, IID_ID3D11DeviceContext)) {
      *object = static_cast<ID3D11DeviceContext*>(this);
      // This counts on the device, so a caller may release the device pointer and go on using the
      // context.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return device_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return device_->Release(); }
  void STDMETHODCALLTYPE GetDevice(ID3D11Device** device) override {
    if (device == nullptr) return;
    device_->AddRef();
    *device = device_;
  }
  HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT* size, void*) override {
    // Nothing can be stored, since both setters refuse, so a lookup reports size 0 and not found.
    if (size != nullptr) *size = 0;
    return DXGI_ERROR_NOT_FOUND;
  }
  HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE Map(ID3D11Resource* resource, UINT sub, D3D11_MAP type, UINT flags,
                                D3D11_MAPPED_SUBRESOURCE* mapped) override {
    // The output is cleared before any test, so a refused call leaves a null pointer and not stale
    // values.
    if (mapped != nullptr) *mapped = D3D11_MAPPED_SUBRESOURCE{nullptr, 0, 0};
    // DO_NOT_WAIT is accepted but changes nothing below. The range test leaves the five map types,
    // 1 to 5, which keeps 0 free to mean unmapped in Mapped.
    if (mapped == nullptr || (flags & ~D3D11_MAP_FLAG_DO_NOT_WAIT) != 0 || type < D3D11_MAP_READ ||
        type > D3D11_MAP_WRITE_NO_OVERWRITE) {
      return E_INVALIDARG;
    }
    ResourceData* r = D3D11_BufferOf(resource);
    TextureData* t = D3D11_TextureOf(resource);
    if (t != nullptr) r = t;
    // Mapped has one entry per subresource, so its size is also the bound for sub. A resource of
    // another device is refused.
    if (r == nullptr || r->Owner != device_ || sub >= r->Mapped.size()) return E_INVALIDARG;
    if (r->Usage == D3D11_USAGE_STAGING) {
      // Staging memory takes the plain read and write types. Each direction asked for needs its
      // own CPU access flag, so READ_WRITE on a resource made with the read flag alone fails.
      bool reads = type == D3D11_MAP_READ || type == D3D11_MAP_READ_WRITE;
      bool writes = type == D3D11_MAP_WRITE || type == D3D11_MAP_READ_WRITE;
      if (!(reads || writes) || (reads && (r->Cpu & D3D11_CPU_ACCESS_READ) == 0) ||
          (writes && (r->Cpu & D3D11_CPU_ACCESS_WRITE) == 0)) {
        return E_INVALIDARG;
      }
    } else if (r->Usage == D3D11_USAGE_DYNAMIC) {
      // Dynamic resources are for writing alone, and the caller must say whether the old contents
      // may be thrown away or are still in use.
      if (type != D3D11_MAP_WRITE_DISCARD && type != D3D11_MAP_WRITE_NO_OVERWRITE) return E_INVALIDARG;
    } else {
      return E_INVALIDARG;
    }
    // The type is kept because Unmap receives none and must choose between replacing the store and
    // updating it.
    r->Mapped[sub] = type;
    BufferData* b = t == nullptr ? static_cast<BufferData*>(r) : nullptr;
    if (b != nullptr && b->Usage == D3D11_USAGE_DYNAMIC && b->Name != 0) {
      // GL's store itself: a discard gives fresh storage (draws still reading
      // the old keep it), no-overwrite the store as it is without waiting,
      // and nothing is copied at the unmap.
      GLbitfield access = GL_MAP_WRITE_BIT | (type == D3D11_MAP_WRITE_DISCARD ? GL_MAP_INVALIDATE_BUFFER_BIT
                                                                              : GL_MAP_UNSYNCHRONIZED_BIT);
      gl.glBindBuffer(GL_COPY_WRITE_BUFFER, b->Name);
      // With the unsynchronized bit GL does not wait for draws in flight. The caller promises, by
      // NO_OVERWRITE, to leave alone the bytes those draws still read.
      void* store = gl.glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, static_cast<GLsizeiptr>(b->ByteWidth), access);
      gl.glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
      // If GL returns null, GlMapped stays false and control falls through to the CPU copy in
      // Memory. Unmap then sees the false flag and uploads that copy.
      if (store != nullptr) {
        b->GlMapped = true;
        *mapped = D3D11_MAPPED_SUBRESOURCE{store, b->ByteWidth, b->ByteWidth};
        return S_OK;
      }
    }
    if (t != nullptr) {
      // The pointer goes to the start of this subresource within the one block that holds them
      // all, so callers must step by the returned pitches and not by the texel width.
      const SubLayout& s = t->Subs[sub];
      *mapped = D3D11_MAPPED_SUBRESOURCE{t->Memory.data() + s.Offset, s.RowPitch, s.DepthPitch};
    } else {
      // A buffer has one row, so both pitches are its full size.
      UINT size = static_cast<UINT>(r->Memory.size());
      *mapped = D3D11_MAPPED_SUBRESOURCE{r->Memory.data(), size, size};
    }
    return S_OK;
  }

  void STDMETHODCALLTYPE Unmap(ID3D11Resource* resource, UINT sub) override {
    ResourceData* r = D3D11_BufferOf(resource);
    TextureData* t = D3D11_TextureOf(resource);
    if (t != nullptr) r = t;
    // An Unmap without a matching Map ends here, because its entry is 0. The entry is zeroed
    // below, so a second Unmap does nothing either.
    if (r == nullptr || r->Owner != device_ || sub >= r->Mapped.size() || r->Mapped[sub] == 0) return;
    D3D11_MAP type = r->Mapped[sub];
    r->Mapped[sub] = static_cast<D3D11_MAP>(0);
    BufferData* b = t == nullptr ? static_cast<BufferData*>(r) : nullptr;
    // The caller wrote into GL's own store, so unmapping is all that is left. The buffer must be
    // unmapped before a draw reads it.
    if (b != nullptr && b->GlMapped) {
      b->GlMapped = false;
      gl.glBindBuffer(GL_COPY_WRITE_BUFFER, b->Name);
      gl.glUnmapBuffer(GL_COPY_WRITE_BUFFER);
      gl.glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
      return;
    }
    // Staging resources stop here: their memory is the resource itself, and there is nothing to
    // upload.
    if (r->Usage != D3D11_USAGE_DYNAMIC || !Writes(type)) return;
    if (t != nullptr) {
      const SubLayout& s = t->Subs[sub];
      // Which texels the caller changed is not known, so the full subresource is uploaded, however
      // small the change.
      D3D11_WriteBox(*t, sub, 0, 0, 0, s.Width, s.Height, s.Depth, t->Memory.data() + s.Offset, s.RowPitch, s.DepthPitch);
      return;
    }
    gl.glBindBuffer(GL_COPY_WRITE_BUFFER, r->Name);
    if (type == D3D11_MAP_WRITE_DISCARD) {  // a fresh store: draws still reading the old one keep it
      gl.glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(r->Memory.size()), r->Memory.data(), GL_DYNAMIC_DRAW);
    } else {
      // NO_OVERWRITE keeps the existing store. The full copy is written back, which also holds
      // what earlier maps put in Memory.
      gl.glBufferSubData(GL_COPY_WRITE_BUFFER, 0, static_cast<GLsizeiptr>(r->Memory.size()), r->Memory.data());
    }
    gl.glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  }

  void STDMETHODCALLTYPE UpdateSubresource(ID3D11Resource* destination, UINT sub, const D3D11_BOX* box,
                                           const void* data, UINT rowPitch, UINT depthPitch) override {
    if (data == nullptr) return;
    if (BufferData* b = D3D11_BufferOf(destination)) {
      // Dynamic and immutable buffers are turned away: the first are written through Map, the
      // second are fixed at creation.
      if (b->Owner != device_ || sub != 0 || (b->Usage != D3D11_USAGE_DEFAULT && b->Usage != D3D11_USAGE_STAGING)) return;
      // Direct3D 11.0 updates a constant buffer as a whole, so a box drops the call.
      if (box != nullptr && (b->Bind & D3D11_BIND_CONSTANT_BUFFER) != 0) return;
      UINT left = box != nullptr ? box->left : 0;
      UINT right = box != nullptr ? box->right : b->ByteWidth;
      // The order test comes before right - left is used, as the unsigned difference would wrap.
      // The data pointer belongs to left, not to the start of the buffer: a box of 16 to 48 copies
      // 32 bytes from data[0] on to offset 16.
      if (left >= right || right > b->ByteWidth) return;
      if (b->Name == 0) {
        std::memcpy(b->Memory.data() + left, data, right - left);
        return;
      }
      gl.glBindBuffer(GL_COPY_WRITE_BUFFER, b->Name);
      gl.glBufferSubData(GL_COPY_WRITE_BUFFER, left, right - left, data);
      gl.glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
      return;
    }
    TextureData* t = D3D11_TextureOf(destination);
    // Multisampled and depth-stencil textures cannot be filled from CPU memory in Direct3D, so
    // they drop out with the wrong owners and usages.
    if (t == nullptr || t->Owner != device_ || sub >= t->SubCount() || t->Samples > 1 ||
        (t->Bind & D3D11_BIND_DEPTH_STENCIL) != 0 || (t->Usage != D3D11_USAGE_DEFAULT && t->Usage != D3D11_USAGE_STAGING)) {
      return;
    }
    const SubLayout& s = t->Subs[sub];
    D3D11_BOX b = box != nullptr ? *box : D3D11_BOX{0, 0, 0, s.Width, s.Height, s.Depth};
    if (b.left >= b.right || b.top >= b.bottom || b.front >= b.back) return;  // empty
    if (b.right > s.Width || b.bottom > s.Height || b.back > s.Depth) return;  // beyond the subresource
    if (!BlockAligned(*t, sub, b.left, b.top, b.right, b.bottom)) return;
    UINT w = b.right - b.left, h = b.bottom - b.top, d = b.back - b.front;
    // A pitch shorter than one row of the box would make rows overlap. The slice pitch matters
    // from the second slice on, so with d == 1 the caller may pass 0 for it.
    if (rowPitch < D3D11_RowBytes(t->Info, w)) return;
    if (d > 1 && depthPitch < rowPitch * D3D11_RowCount(t->Info, h)) return;
    D3D11_WriteBox(*t, sub, b.left, b.top, b.front, w, h, d, static_cast<const uint8_t*>(data), rowPitch, depthPitch);
  }

  void STDMETHODCALLTYPE CopySubresourceRegion(ID3D11Resource* destination, UINT dstSub, UINT x, UINT y, UINT z,
                                               ID3D11Resource* source, UINT srcSub, const D3D11_BOX* box) override {
    BufferData* db = D3D11_BufferOf(destination);
    BufferData* sb = D3D11_BufferOf(source);
    if (db != nullptr && sb != nullptr) {
      // For buffers x is a byte offset, and y and z are not looked at. An immutable destination is
      // refused; an immutable source is fine.
      if (db->Owner != device_ || sb->Owner != device_ || dstSub != 0 || srcSub != 0 || db->Usage == D3D11_USAGE_IMMUTABLE) return;
      UINT left = box != nullptr ? box->left : 0;
      UINT right = box != nullptr ? box->right : sb->ByteWidth;
      // Room is tested by subtraction, after x is known to lie within the buffer, so x + size
      // cannot overflow. With 100 bytes, x = 80 and a range of 30, 30 > 20 drops the call.
      if (left >= right || right > sb->ByteWidth || x > db->ByteWidth || right - left > db->ByteWidth - x) return;
      CopyBufferRange(*db, x, *sb, left, right - left);
      return;
    }
    TextureData* dt = D3D11_TextureOf(destination);
    TextureData* st = D3D11_TextureOf(source);
    // A buffer paired with a texture also ends here, because one of the two lookups gives null.
    if (dt == nullptr || st == nullptr || dt->Owner != device_ || st->Owner != device_ || !SameStorage(*dt, *st) ||
        dt->Usage == D3D11_USAGE_IMMUTABLE || dstSub >= dt->SubCount() || srcSub >= st->SubCount()) {
      return;
    }
    const SubLayout& ss = st->Subs[srcSub];
    const SubLayout& ds = dt->Subs[dstSub];
    D3D11_BOX b = box != nullptr ? *box : D3D11_BOX{0, 0, 0, ss.Width, ss.Height, ss.Depth};
    if (b.left >= b.right || b.top >= b.bottom || b.front >= b.back) return;
    if (b.right > ss.Width || b.bottom > ss.Height || b.back > ss.Depth) return;
    UINT w = b.right - b.left, h = b.bottom - b.top, d = b.back - b.front;
    // The same subtraction as for buffers, once per axis: the box has to fit whole, since it is
    // dropped and not clipped.
    if (x > ds.Width || w > ds.Width - x || y > ds.Height || h > ds.Height - y || z > ds.Depth || d > ds.Depth - z) return;
    // Both ends are tested, each against its own edge. A box that ends at the edge of the source
    // may land in the middle of the destination, where a partial block is not allowed.
    if (!BlockAligned(*st, srcSub, b.left, b.top, b.right, b.bottom) || !BlockAligned(*dt, dstSub, x, y, x + w, y + h)) return;
    // b.left and b.top need no test: with right <= Width, a width equal to the full Width forces
    // left to be 0, and likewise for the height.
    if (st->Samples > 1 && (w != ss.Width || h != ss.Height || x != 0 || y != 0 || ds.Width != w || ds.Height != h)) return;
    CopyBox(device_, *dt, dstSub, x, y, z, *st, srcSub, b.left, b.top, b.front, w, h, d);
  }

  void STDMETHODCALLTYPE CopyResource(ID3D11Resource* destination, ID3D11Resource* source) override {
    if (destination == source) return;
    BufferData* db = D3D11_BufferOf(destination);
    BufferData* sb = D3D11_BufferOf(source);
    // One buffer is enough to enter, so a buffer paired with a texture is refused here and does
    // not reach the texture lookups.
    if (db != nullptr || sb != nullptr) {
      if (db == nullptr || sb == nullptr || db->ByteWidth != sb->ByteWidth) return;
      CopySubresourceRegion(destination, 0, 0, 0, 0, source, 0, nullptr);
      return;
    }
    TextureData* dt = D3D11_TextureOf(destination);
    TextureData* st = D3D11_TextureOf(source);
    // Only the shape is compared here. Owner, format, sample count and usage are checked in
    // CopySubresourceRegion for each subresource.
    if (dt == nullptr || st == nullptr || dt->Dimension != st->Dimension || dt->Width != st->Width ||
        dt->Height != st->Height || dt->Depth != st->Depth || dt->MipLevels != st->MipLevels ||
        dt->ArraySize != st->ArraySize) {
      return;
    }
    for (UINT sub = 0; sub < st->SubCount(); ++sub) CopySubresourceRegion(destination, sub, 0, 0, 0, source, sub, nullptr);
  }

  void STDMETHODCALLTYPE ResolveSubresource(ID3D11Resource* destination, UINT dstSub, ID3D11Resource* source,
                                            UINT srcSub, DXGI_FORMAT format) override {
    TextureData* dt = D3D11_TextureOf(destination);
    TextureData* st = D3D11_TextureOf(source);
    const FormatInfo* f = D3D11_FindFormat(format);
    // The source must be multisampled and the destination a single-sampled GL texture; staging
    // memory, with Name 0, cannot be attached to a framebuffer. The format passed in, the source
    // and the destination must agree on the GL internal format.
    if (dt == nullptr || st == nullptr || f == nullptr || dt->Owner != device_ || st->Owner != device_ ||
        st->Samples <= 1 || dt->Samples != 1 || dt->Name == 0 || dstSub >= dt->SubCount() || srcSub >= st->SubCount() ||
        st->Info->Internal != dt->Info->Internal || f->Internal != st->Info->Internal || st->Info->Kind != kColour) {
      return;
    }
    const SubLayout& ds = dt->Subs[dstSub];
    // A multisampled texture has one mip level, so its own size is the size of the source. The
    // destination may be a lower mip: a 256 x 256 source fits mip 1 of a 512 x 512 texture.
    if (ds.Width != st->Width || ds.Height != st->Height) return;
    BlitSub(device_, *dt, dstSub, *st, srcSub, st->Width, st->Height);
  }

  // Clears ignore the scissor and the write masks, as Direct3D's do.
  void STDMETHODCALLTYPE ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT colour[4]) override {
    ViewData* v = D3D11_ViewOf(view);
    if (v == nullptr || colour == nullptr || v->Texture->Owner != device_) return;
    // The current read framebuffer is passed back in, so only the draw binding changes.
    GlCore_BindFramebuffers(device_->DrawFramebuffer(), GlCore_Shadow().ReadFramebuffer);
    D3D11_Attach(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, *v->Texture, v->FirstMip, v->FirstSlice);
    const GLenum buffer = GL_COLOR_ATTACHMENT0;
    // The 0 given to glClearBufferfv is a draw buffer index, not an attachment, so draw buffer 0
    // must first point at the attachment just made.
    gl.glDrawBuffers(1, &buffer);
    GlCore_OpenWriteMasks();
    gl.glClearBufferfv(GL_COLOR, 0, colour);
    GlCore_RestoreWriteMasks();
    gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  }

  void STDMETHODCALLTYPE ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, BYTE stencil) override {
    ViewData* v = D3D11_ViewOf(view);
    if (v == nullptr || v->Texture->Owner != device_ || (flags & (D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL)) == 0) return;
    const FormatInfo* f = v->Texture->Info;
    GLenum attachment = D3D11_AttachmentOf(f);
    bool hasStencil = attachment == GL_DEPTH_STENCIL_ATTACHMENT;
    bool clearDepth = (flags & D3D11_CLEAR_DEPTH) != 0;
    // A stencil clear on a format without stencil is dropped, while a depth clear in the same call
    // still goes ahead.
    bool clearStencil = hasStencil && (flags & D3D11_CLEAR_STENCIL) != 0;
    // On a software GL a clear to what the texture already holds is left out.
    TextureData& t = *v->Texture;
    // One pair of known values describes the whole texture, so it can be trusted only when there
    // is a single subresource.
    const bool tracked = GlCore_Caps().Software && t.SubCount() == 1;
    // Both halves must be met to skip. After a depth clear to 1.0, another to 1.0 returns here,
    // but asking for stencil 0 too, with the stencil still unknown, clears both again. Any code
    // that writes such a texture has to drop the known flags, or a needed clear would be lost.
    if (tracked && (!clearDepth || (t.DepthKnown && t.KnownDepth == depth)) &&
        (!clearStencil || (t.StencilKnown && t.KnownStencil == stencil))) {
      return;
    }
    GlCore_BindFramebuffers(device_->DrawFramebuffer(), GlCore_Shadow().ReadFramebuffer);
    D3D11_Attach(GL_DRAW_FRAMEBUFFER, attachment, t, v->FirstMip, v->FirstSlice);
    GlCore_OpenWriteMasks();
    if (clearDepth && clearStencil) {
      // Both planes go in one call, which spares the driver from preserving one while it clears
      // the other.
      gl.glClearBufferfi(GL_DEPTH_STENCIL, 0, depth, stencil);
    } else if (clearDepth) {
      gl.glClearBufferfv(GL_DEPTH, 0, &depth);
    } else if (clearStencil) {
      // The integer clear reads a GLint through the pointer, so the byte is widened first.
      const GLint value = stencil;
      gl.glClearBufferiv(GL_STENCIL, 0, &value);
    }
    GlCore_RestoreWriteMasks();
    gl.glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
    if (tracked) {
      // Only the plane just cleared becomes known; the other keeps its earlier state.
      if (clearDepth) t.DepthKnown = true, t.KnownDepth = depth;
      if (clearStencil) t.StencilKnown = true, t.KnownStencil = stencil;
    }
  }

  void STDMETHODCALLTYPE Flush() override { gl.glFlush(); }

  // ---- not offered: stream output, queries, predication, unordered access,
  // command lists, tessellation and compute stages
  void STDMETHODCALLTYPE Begin(ID3D11Asynchronous*) override {}
  void STDMETHODCALLTYPE End(ID3D11Asynchronous*) override {}
  // The device makes no queries, so there can be no valid object to ask about, and an error keeps
  // a polling caller from waiting for a result.
  HRESULT STDMETHODCALLTYPE GetData(ID3D11Asynchronous*, void*, UINT, UINT) override { return E_INVALIDARG; }
  void STDMETHODCALLTYPE SetPredication(ID3D11Predicate*, BOOL) override {}
  void STDMETHODCALLTYPE OMSetRenderTargetsAndUnorderedAccessViews(UINT, ID3D11RenderTargetView* const*, ID3D11DepthStencilView*, UINT, UINT, ID3D11UnorderedAccessView* const*, const UINT*) override {}
  void STDMETHODCALLTYPE SOSetTargets(UINT, ID3D11Buffer* const*, const UINT*) override {}
  void STDMETHODCALLTYPE DrawAuto() override {}
  void STDMETHODCALLTYPE DrawIndexedInstancedIndirect(ID3D11Buffer*, UINT) override {}
  void STDMETHODCALLTYPE DrawInstancedIndirect(ID3D11Buffer*, UINT) override {}
  void STDMETHODCALLTYPE Dispatch(UINT, UINT, UINT) override {}
  void STDMETHODCALLTYPE DispatchIndirect(ID3D11Buffer*, UINT) override {}
  void STDMETHODCALLTYPE CopyStructureCount(ID3D11Buffer*, UINT, ID3D11UnorderedAccessView*) override {}
  void STDMETHODCALLTYPE ClearUnorderedAccessViewUint(ID3D11UnorderedAccessView*, const UINT[4]) override {}
  void STDMETHODCALLTYPE ClearUnorderedAccessViewFloat(ID3D11UnorderedAccessView*, const FLOAT[4]) override {}
  void STDMETHODCALLTYPE GenerateMips(ID3D11ShaderResourceView*) override {}
  void STDMETHODCALLTYPE SetResourceMinLOD(ID3D11Resource*, FLOAT) override {}
  // SetResourceMinLOD stores nothing, so the answer is the default, the most detailed level.
  FLOAT STDMETHODCALLTYPE GetResourceMinLOD(ID3D11Resource*) override { return 0.0f; }
  void STDMETHODCALLTYPE ExecuteCommandList(ID3D11CommandList*, BOOL) override {}
  void STDMETHODCALLTYPE HSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override {}
  void STDMETHODCALLTYPE HSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override {}
  void STDMETHODCALLTYPE HSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override {}
  void STDMETHODCALLTYPE DSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override {}
  void STDMETHODCALLTYPE DSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override {}
  void STDMETHODCALLTYPE DSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override {}
  void STDMETHODCALLTYPE CSSetShaderResources(UINT, UINT, ID3D11ShaderResourceView* const*) override {}
  void STDMETHODCALLTYPE CSSetUnorderedAccessViews(UINT, UINT, ID3D11UnorderedAccessView* const*, const UINT*) override {}
  void STDMETHODCALLTYPE CSSetSamplers(UINT, UINT, ID3D11SamplerState* const*) override {}
  void STDMETHODCALLTYPE CSSetConstantBuffers(UINT, UINT, ID3D11Buffer* const*) override {}

  // ---- getters of what is never bound here
  template <typename T>
  static void Nulls(UINT count, T** out) {
    // Outputs are overwritten with null so that a caller who saves and restores state does not
    // release leftover pointers. A null array is allowed.
    for (UINT i = 0; out != nullptr && i < count; ++i) out[i] = nullptr;
  }
  template <typename T>
  static void NoShader(T** shader, UINT* count) {
    // A class instance count of 0 tells the caller that the instance array was not filled, so that
    // array is left untouched.
    if (shader != nullptr) *shader = nullptr;
    if (count != nullptr) *count = 0;
  }
  void STDMETHODCALLTYPE GetPredication(ID3D11Predicate** p, BOOL* v) override {
    Nulls(1, p);
    if (v != nullptr) *v = FALSE;
  }
  void STDMETHODCALLTYPE OMGetRenderTargetsAndUnorderedAccessViews(UINT n, ID3D11RenderTargetView** v, ID3D11DepthStencilView** d, UINT, UINT u, ID3D11UnorderedAccessView** uavs) override {
    Nulls(n, v);
    Nulls(1, d);
    Nulls(u, uavs);
  }
  void STDMETHODCALLTYPE SOGetTargets(UINT n, ID3D11Buffer** b) override { Nulls(n, b); }
  void STDMETHODCALLTYPE HSGetShaderResources(UINT, UINT n, ID3D11ShaderResourceView** v) override { Nulls(n, v); }
  void STDMETHODCALLTYPE HSGetShader(ID3D11HullShader** s, ID3D11ClassInstance**, UINT* n) override { NoShader(s, n); }
  void STDMETHODCALLTYPE HSGetSamplers(UINT, UINT n, ID3D11SamplerState** s) override { Nulls(n, s); }
  void STDMETHODCALLTYPE HSGetConstantBuffers(UINT, UINT n, ID3D11Buffer** b) override { Nulls(n, b); }
  void STDMETHODCALLTYPE DSGetShaderResources(UINT, UINT n, ID3D11ShaderResourceView** v) override { Nulls(n, v); }
  void STDMETHODCALLTYPE DSGetShader(ID3D11DomainShader** s, ID3D11ClassInstance**, UINT* n) override { NoShader(s, n); }
  void STDMETHODCALLTYPE DSGetSamplers(UINT, UINT n, ID3D11SamplerState** s) override { Nulls(n, s); }
  void STDMETHODCALLTYPE DSGetConstantBuffers(UINT, UINT n, ID3D11Buffer** b) override { Nulls(n, b); }
  void STDMETHODCALLTYPE CSGetShaderResources(UINT, UINT n, ID3D11ShaderResourceView** v) override { Nulls(n, v); }
  void STDMETHODCALLTYPE CSGetUnorderedAccessViews(UINT, UINT n, ID3D11UnorderedAccessView** v) override { Nulls(n, v); }
  void STDMETHODCALLTYPE CSGetShader(ID3D11ComputeShader** s, ID3D11ClassInstance**, UINT* n) override { NoShader(s, n); }
  void STDMETHODCALLTYPE CSGetSamplers(UINT, UINT n, ID3D11SamplerState** s) override { Nulls(n, s); }
  void STDMETHODCALLTYPE CSGetConstantBuffers(UINT, UINT n, ID3D11Buffer** b) override { Nulls(n, b); }

};

}  // namespace

ID3D11DeviceContext* D3D11_NewImmediateContext(Device* device) { return new Context(device); }
// Release goes to the device, so this is where the context really dies. The cast back to the
// concrete class makes the delete run its destructor.
void D3D11_DeleteImmediateContext(ID3D11DeviceContext* context) { delete static_cast<Context*>(context); }

}  // namespace d3d11
