// Korvan platform layer: the pixel stores of the Direct3D 9 stand-in and the
// transfers between them and memory. Row 0 of every GL image is the top row
// of the Direct3D surface, so memory rows and GL rows match one to one.
// Locks follow Direct3D 9: only lockable stores lock, one lock per level and
// face, rectangles inside the level (block-aligned for DXT); a GL-only store
// is read into a copy at lock (unless DISCARD) and written back at unlock
// (unless READONLY).
#include <cstring>

#include "d3d9/D3D9.h"

namespace d3d9 {

namespace {

using namespace glcore;

constexpr GLenum kScratchUnit = GL_TEXTURE0 + 47;  // never a unit draws use

// Leaves the scratch unit active with the texture bound to it, and nothing here puts the earlier
// unit back. Code that binds textures after a transfer must select its own unit first.
void BindForTransfer(const Store& s) {
  gl.glActiveTexture(kScratchUnit);
  gl.glBindTexture(s.Target, s.Name);
}

// GL numbers the six cube faces consecutively in Direct3D's order (+X, -X, +Y, -Y, +Z, -Z), so
// adding the index is enough: face 3 gives NEGATIVE_Y.
GLenum FaceTarget(const Store& s, UINT face) {
  return s.Target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : s.Target;
}

// Copies rowBytes of each row and leaves the padding up to the next row untouched. The offsets are
// computed in size_t so that a large volume does not overflow 32 bits. The two ranges must not
// overlap.
void CopyRows(uint8_t* to, UINT toRow, UINT toSlice, const uint8_t* from, UINT fromRow, UINT fromSlice, UINT rowBytes,
              UINT rows, UINT depth) {
  for (UINT z = 0; z < depth; ++z) {
    for (UINT y = 0; y < rows; ++y) {
      std::memcpy(to + static_cast<size_t>(z) * toSlice + static_cast<size_t>(y) * toRow,
                  from + static_cast<size_t>(z) * fromSlice + static_cast<size_t>(y) * fromRow, rowBytes);
    }
  }
}

// Uploads a box into the GL object of a store.
void GlWriteBox(Store& s, UINT sub, UINT x, UINT y, UINT z, UINT w, UINT h, UINT d, const uint8_t* data, UINT rowPitch,
                UINT slicePitch) {
  const FormatInfo* f = s.Info;
  // Subresources are numbered face by face, levels innermost, as D3D9_MakeStore lays them out.
  // With 3 levels, sub 7 is level 1 of face 2.
  UINT level = sub % s.Levels;
  UINT face = sub / s.Levels;
  UINT rowBytes = D3D9_RowBytes(f, w);
  UINT rows = D3D9_RowCount(f, h);
  // A single slice needs no slice pitch, so whatever the caller passed is replaced. An odd value
  // then cannot force a repack below.
  if (slicePitch == 0 || d == 1) slicePitch = rowPitch * rows;
  BindForTransfer(s);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  std::vector<uint8_t> packed;
  const uint8_t* pixels = data;
  // GL takes strides only in whole pixels and whole rows. A row pitch of 64 with 4-byte pixels
  // becomes a row length of 16, but a pitch of 66 cannot be expressed, so those rows are first
  // copied tightly together. Compressed data always takes the copy.
  bool repack = f->Kind == kCompressed || rowPitch % f->Bytes != 0 || slicePitch % rowPitch != 0;
  if (repack) {
    packed.resize(static_cast<size_t>(rowBytes) * rows * d);
    CopyRows(packed.data(), rowBytes, rowBytes * rows, data, rowPitch, slicePitch, rowBytes, rows, d);
    pixels = packed.data();
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
  } else {
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPitch / f->Bytes));
    gl.glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(slicePitch / rowPitch));
  }
  GLsizei size = static_cast<GLsizei>(static_cast<size_t>(rowBytes) * rows * d);
  GLint lx = static_cast<GLint>(x), ly = static_cast<GLint>(y), lz = static_cast<GLint>(z);
  if (s.Target == GL_TEXTURE_3D) {
    gl.glTexSubImage3D(s.Target, static_cast<GLint>(level), lx, ly, lz, static_cast<GLsizei>(w), static_cast<GLsizei>(h),
                       static_cast<GLsizei>(d), f->PixelFormat, f->Type, pixels);
  } else if (f->Kind == kCompressed) {
    gl.glCompressedTexSubImage2D(FaceTarget(s, face), static_cast<GLint>(level), lx, ly, static_cast<GLsizei>(w),
                                 static_cast<GLsizei>(h), f->Internal, size, pixels);
  } else {
    gl.glTexSubImage2D(FaceTarget(s, face), static_cast<GLint>(level), lx, ly, static_cast<GLsizei>(w),
                       static_cast<GLsizei>(h), f->PixelFormat, f->Type, pixels);
  }
  // Puts the strides back to tight, since they are context state and would skew any later upload
  // that does not set them.
  gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl.glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
}

// Edges are half-open: right and bottom lie one past the last pixel. Empty and inverted rectangles
// are refused, and null stands for the whole level.
bool RectInside(const Store& s, const SubLayout& sub, const RECT* r) {
  if (r == nullptr) return true;
  // Ruling out negative edges first keeps the casts to UINT below from turning them into huge
  // values.
  if (r->left < 0 || r->top < 0 || r->left >= r->right || r->top >= r->bottom) return false;
  if (static_cast<UINT>(r->right) > sub.Width || static_cast<UINT>(r->bottom) > sub.Height) return false;
  if (s.Info->Kind == kCompressed) {
    if (r->left % 4 != 0 || r->top % 4 != 0) return false;
    // A far edge may be unaligned only where it is the level's own edge. In a level 10 wide, 8 to
    // 10 passes but 4 to 6 does not.
    if (r->right % 4 != 0 && static_cast<UINT>(r->right) != sub.Width) return false;
    if (r->bottom % 4 != 0 && static_cast<UINT>(r->bottom) != sub.Height) return false;
  }
  return true;
}

}  // namespace

// The caller fills in format, sizes, levels, faces, samples, type and pool beforehand. The layout
// is computed for every store, even one without memory, because locks and read-backs take their
// pitches and sizes from it.
bool D3D9_MakeStore(Store& s) {
  const FormatInfo* f = s.Info;
  s.Subs.clear();
  size_t offset = 0;
  for (UINT face = 0; face < s.Faces; ++face) {
    for (UINT level = 0; level < s.Levels; ++level) {
      SubLayout l{};
      l.Offset = offset;
      l.Width = D3D9_MipSize(s.Width, level);
      l.Height = D3D9_MipSize(s.Height, level);
      l.Depth = D3D9_MipSize(s.Depth, level);
      l.RowPitch = D3D9_RowBytes(f, l.Width);
      l.SlicePitch = l.RowPitch * D3D9_RowCount(f, l.Height);
      // Offsets run on through all faces in one block. If the levels of a face take 64, 16 and 4
      // bytes, they start at 0, 64 and 80, and the next face starts at 84.
      offset += static_cast<size_t>(l.SlicePitch) * l.Depth;
      s.Subs.push_back(l);
    }
  }
  s.Locks.assign(s.SubCount(), Store::LockState{});
  if (s.InMemory()) s.Memory.assign(offset, 0);
  // Stores in these two pools stop here without a GL object, so their pixels exist in Memory
  // alone.
  if (s.Pool == D3DPOOL_SYSTEMMEM || s.Pool == D3DPOOL_SCRATCH) return true;

  if (s.Type == D3DRTYPE_CUBETEXTURE) {
    s.Target = GL_TEXTURE_CUBE_MAP;
  } else if (s.Type == D3DRTYPE_VOLUMETEXTURE) {
    s.Target = GL_TEXTURE_3D;
  } else {
    s.Target = s.Samples > 1 ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
  }
  s.Name = GlCore_NewTexture();
  if (s.Name == 0) return false;
  BindForTransfer(s);
  // Takes out an error left by earlier calls, so that the check after the allocation does not
  // blame this store for it.
  gl.glGetError();
  // A multisample texture has a single level and cannot be filled from memory, so the level loop
  // does not apply to it.
  if (s.Samples > 1) {
    gl.glTexImage2DMultisample(s.Target, static_cast<GLsizei>(s.Samples), f->Internal, static_cast<GLsizei>(s.Width),
                               static_cast<GLsizei>(s.Height), GL_TRUE);
  } else {
    for (UINT face = 0; face < s.Faces; ++face) {
      for (UINT level = 0; level < s.Levels; ++level) {
        const SubLayout& l = s.Subs[face * s.Levels + level];
        GLint lv = static_cast<GLint>(level);
        GLsizei w = static_cast<GLsizei>(l.Width), h = static_cast<GLsizei>(l.Height), d = static_cast<GLsizei>(l.Depth);
        if (s.Target == GL_TEXTURE_3D) {
          gl.glTexImage3D(s.Target, lv, static_cast<GLint>(f->Internal), w, h, d, 0, f->PixelFormat, f->Type, nullptr);
        } else if (f->Kind == kCompressed) {
          // Compressed levels get zero blocks at creation, while the other formats pass null and
          // have undefined content until something is written.
          std::vector<uint8_t> zero(l.SlicePitch, 0);
          gl.glCompressedTexImage2D(FaceTarget(s, face), lv, f->Internal, w, h, 0, static_cast<GLsizei>(l.SlicePitch),
                                    zero.data());
        } else {
          gl.glTexImage2D(FaceTarget(s, face), lv, static_cast<GLint>(f->Internal), w, h, 0, f->PixelFormat, f->Type,
                          nullptr);
        }
      }
    }
    gl.glTexParameteri(s.Target, GL_TEXTURE_BASE_LEVEL, 0);
    // GL's default maximum level is 1000. Without this limit, a texture with a shorter chain would
    // count as incomplete under mipmap filtering.
    gl.glTexParameteri(s.Target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(s.Levels - 1));
    static const GLenum kSwizzle[4] = {GL_TEXTURE_SWIZZLE_R, GL_TEXTURE_SWIZZLE_G, GL_TEXTURE_SWIZZLE_B,
                                       GL_TEXTURE_SWIZZLE_A};
    for (int i = 0; i < 4; ++i) {
      // A zero entry keeps GL's default for that channel. GL_ZERO is itself 0, so the table cannot
      // ask for a constant zero channel.
      if (f->Swizzle[i] != 0) gl.glTexParameteri(s.Target, kSwizzle[i], static_cast<GLint>(f->Swizzle[i]));
    }
  }
  if (gl.glGetError() != GL_NO_ERROR) {
    GlCore_DeleteTexture(s.Name);
    s.Name = 0;
    s.Memory.clear();
    return false;
  }
  // New GL images hold undefined bits; Direct3D 9 gives zeros here in
  // practice and the library relies on render targets it clears itself, so
  // memory-backed stores are uploaded once to match.
  if (s.InMemory()) {
    for (UINT sub = 0; sub < s.SubCount(); ++sub) D3D9_UploadSub(s, sub);
  }
  return true;
}

// Clearing the name makes a second call harmless. Subs and Locks are kept, so the layout outlives
// the pixels.
void D3D9_FreeStore(Store& s) {
  if (s.Name != 0) GlCore_DeleteTexture(s.Name);
  s.Name = 0;
  s.Memory.clear();
  s.Memory.shrink_to_fit();
}

// Pushes one whole level from Memory to GL, and does nothing unless the store has both.
void D3D9_UploadSub(Store& s, UINT sub) {
  if (!s.InGl() || !s.InMemory()) return;
  const SubLayout& l = s.Subs[sub];
  GlWriteBox(s, sub, 0, 0, 0, l.Width, l.Height, l.Depth, s.Memory.data() + l.Offset, l.RowPitch, l.SlicePitch);
}

// Writes the same box to both copies of a store that has two, so they stay in step. Nothing is
// checked here: the box must lie inside the level, with x and y on block edges for DXT.
void D3D9_WriteBox(Store& s, UINT sub, UINT x, UINT y, UINT z, UINT w, UINT h, UINT d, const uint8_t* data,
                   UINT rowPitch, UINT slicePitch) {
  const FormatInfo* f = s.Info;
  if (s.InMemory()) {
    const SubLayout& l = s.Subs[sub];
    UINT rows = D3D9_RowCount(f, h);
    UINT fromSlice = slicePitch == 0 || d == 1 ? rowPitch * rows : slicePitch;
    // Positions are turned into stored rows and bytes, not pixels: in a DXT format, y = 8 is two
    // rows of blocks down.
    uint8_t* base = s.Memory.data() + l.Offset + static_cast<size_t>(z) * l.SlicePitch +
                    static_cast<size_t>(D3D9_RowCount(f, y)) * l.RowPitch + D3D9_RowBytes(f, x);
    CopyRows(base, l.RowPitch, l.SlicePitch, data, rowPitch, fromSlice, D3D9_RowBytes(f, w), rows, d);
  }
  if (s.InGl()) GlWriteBox(s, sub, x, y, z, w, h, d, data, rowPitch, slicePitch);
}

// Fills `out` with the whole level in the store's own layout, so it must hold SlicePitch * Depth
// bytes. Memory is preferred when present, which avoids a GL read-back.
bool D3D9_ReadSub(Device* device, Store& s, UINT sub, uint8_t* out) {
  (void)device;
  const SubLayout& l = s.Subs[sub];
  size_t bytes = static_cast<size_t>(l.SlicePitch) * l.Depth;
  if (s.InMemory()) {
    std::memcpy(out, s.Memory.data() + l.Offset, bytes);
    return true;
  }
  if (!s.InGl()) return false;
  const FormatInfo* f = s.Info;
  // GL must write rows without padding to match the layout. At the default alignment of 4, a
  // 6-byte row would take 8 bytes and run past the end of `out`.
  gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  gl.glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
  // glGetTexImage cannot read a multisample texture, so the image is blitted to a plain store and
  // that one is read instead.
  if (s.Samples > 1) {
    // Resolved through a one-sample copy.
    Store plain;
    plain.Info = f;
    plain.Width = s.Width;
    plain.Height = s.Height;
    plain.Usage = s.Usage;
    if (!D3D9_MakeStore(plain)) return false;
    GLuint fbo[2] = {GlCore_NewFramebuffer(), GlCore_NewFramebuffer()};
    GlCore_BindFramebuffers(fbo[0], fbo[1]);
    GLenum attachment = D3D9_AttachmentOf(f);
    D3D9_Attach(GL_READ_FRAMEBUFFER, attachment, s, 0);
    D3D9_Attach(GL_DRAW_FRAMEBUFFER, attachment, plain, 0);
    GLbitfield mask = f->Kind == kDepth ? GL_DEPTH_BUFFER_BIT | (f->Stencil ? GL_STENCIL_BUFFER_BIT : 0u) : GL_COLOR_BUFFER_BIT;
    GlCore_OpenWriteMasks();
    // Both rectangles have the same size because a multisample blit may not scale, and GL_NEAREST
    // is the only filter GL allows for depth and stencil.
    gl.glBlitFramebuffer(0, 0, static_cast<GLint>(s.Width), static_cast<GLint>(s.Height), 0, 0,
                         static_cast<GLint>(s.Width), static_cast<GLint>(s.Height), mask, GL_NEAREST);
    GlCore_RestoreWriteMasks();
    GlCore_BindFramebuffers(0, 0);
    GlCore_DeleteFramebuffer(fbo[0]);
    GlCore_DeleteFramebuffer(fbo[1]);
    bool read = D3D9_ReadSub(device, plain, 0, out);
    D3D9_FreeStore(plain);
    return read;
  }
  UINT level = sub % s.Levels;
  UINT face = sub / s.Levels;
  BindForTransfer(s);
  if (f->Kind == kCompressed) {
    gl.glGetCompressedTexImage(FaceTarget(s, face), static_cast<GLint>(level), out);
  } else {
    gl.glGetTexImage(FaceTarget(s, face), static_cast<GLint>(level), f->PixelFormat, f->Type, out);
  }
  return true;
}

// The framebuffer must already be bound to `target`. Volume stores do not fit, as
// glFramebufferTexture2D takes no 3D target.
void D3D9_Attach(GLenum target, GLenum attachment, const Store& s, UINT sub) {
  UINT level = sub % s.Levels;
  UINT face = sub / s.Levels;
  gl.glFramebufferTexture2D(target, attachment, FaceTarget(s, face), s.Name, static_cast<GLint>(level));
}

// Slices are half-open like the rectangle: front 1 and back 3 lock slices 1 and 2. A refused lock
// leaves *bits null.
HRESULT D3D9_Lock(Store& s, UINT sub, const RECT* rect, UINT front, UINT back, DWORD flags, void** bits, INT* rowPitch,
                  INT* slicePitch) {
  if (bits == nullptr) return D3DERR_INVALIDCALL;
  *bits = nullptr;
  if (!s.Lockable || sub >= s.SubCount() || s.Locks[sub].Locked) return D3DERR_INVALIDCALL;
  const SubLayout& l = s.Subs[sub];
  if (!RectInside(s, l, rect) || front >= back || back > l.Depth) return D3DERR_INVALIDCALL;
  Store::LockState& lock = s.Locks[sub];
  RECT whole{0, 0, static_cast<LONG>(l.Width), static_cast<LONG>(l.Height)};
  lock.Rect = rect != nullptr ? *rect : whole;
  lock.Front = front;
  lock.Back = back;
  lock.Flags = flags;
  uint8_t* base = nullptr;
  if (s.InMemory()) {
    base = s.Memory.data() + l.Offset;
  } else {
    // The copy spans the whole level even for a small rectangle, so the address arithmetic and
    // pitches are the same as for Memory. With DISCARD it starts as zeros, and pixels the caller
    // leaves unwritten go back as zeros.
    lock.Buffer.resize(static_cast<size_t>(l.SlicePitch) * l.Depth);
    if ((flags & D3DLOCK_DISCARD) == 0 && !D3D9_ReadSub(s.Owner, s, sub, lock.Buffer.data())) return D3DERR_INVALIDCALL;
    base = lock.Buffer.data();
  }
  // Set only once every check and the read-back have succeeded, so a failed lock can be tried
  // again.
  lock.Locked = true;
  const FormatInfo* f = s.Info;
  *bits = base + static_cast<size_t>(front) * l.SlicePitch +
          static_cast<size_t>(D3D9_RowCount(f, static_cast<UINT>(lock.Rect.top))) * l.RowPitch +
          D3D9_RowBytes(f, static_cast<UINT>(lock.Rect.left));
  // The pitches are those of the full level, not of the locked rectangle.
  if (rowPitch != nullptr) *rowPitch = static_cast<INT>(l.RowPitch);
  if (slicePitch != nullptr) *slicePitch = static_cast<INT>(l.SlicePitch);
  return D3D_OK;
}

HRESULT D3D9_Unlock(Store& s, UINT sub) {
  if (sub >= s.SubCount() || !s.Locks[sub].Locked) return D3DERR_INVALIDCALL;
  Store::LockState& lock = s.Locks[sub];
  const SubLayout& l = s.Subs[sub];
  // Stores without a GL object need no transfer, since the caller wrote straight into Memory.
  if ((lock.Flags & D3DLOCK_READONLY) == 0 && s.InGl()) {
    const uint8_t* base = s.InMemory() ? s.Memory.data() + l.Offset : lock.Buffer.data();
    const FormatInfo* f = s.Info;
    UINT x = static_cast<UINT>(lock.Rect.left), y = static_cast<UINT>(lock.Rect.top);
    // Recomputes the address D3D9_Lock handed out, so the two expressions must change together.
    const uint8_t* from = base + static_cast<size_t>(lock.Front) * l.SlicePitch +
                          static_cast<size_t>(D3D9_RowCount(f, y)) * l.RowPitch + D3D9_RowBytes(f, x);
    // Only the locked box is sent: edges 8 and 24 give a width of 16. Anything written outside it
    // does not reach GL.
    GlWriteBox(s, sub, x, y, lock.Front, static_cast<UINT>(lock.Rect.right) - x, static_cast<UINT>(lock.Rect.bottom) - y,
               lock.Back - lock.Front, from, l.RowPitch, l.SlicePitch);
  }
  lock.Locked = false;
  // The copy is freed here, so for a GL-only store the pointer from the lock is invalid from now
  // on.
  lock.Buffer.clear();
  lock.Buffer.shrink_to_fit();
  return D3D_OK;
}

}  // namespace d3d9
