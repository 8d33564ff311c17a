// Korvan platform layer: moving texels between GL textures and memory for
// the Direct3D 11 stand-in. Uploads take the caller's pitches through GL's
// unpack row length and image height where they are whole pixels, else row
// by row; block-compressed and D24S8 data are repacked first (D24S8 words
// turn between Direct3D's depth-low and GL's depth-high layout).
#include "d3d11/D3D11.h"

#include <cstring>

namespace d3d11 {

namespace {

using namespace glcore;

// Moves texel boxes between memory and the textures that TextureData describes, and attaches those
// textures to framebuffers. Writes and reads first split on t.Name: 0 means the bytes live in
// t.Memory at the offsets in t.Subs, otherwise GL does the transfer. A subresource number splits
// into mip = sub % MipLevels and slice = sub / MipLevels, and the slice becomes a cube face or an
// array layer. GL transfers bind on this one scratch unit, which spares the bindings draws sample
// from but leaves the unit active.
constexpr GLenum kScratchUnit = GL_TEXTURE0 + 47;  // never a unit draws use

void BindForTransfer(const TextureData& t) {
  gl.glActiveTexture(kScratchUnit);
  gl.glBindTexture(t.Target, t.Name);
}

GLenum FaceTarget(const TextureData& t, UINT slice) {
  return t.Target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + slice : t.Target;
}

// Turns each 32-bit word by 8 bits in place, so the stencil byte changes ends. With toGl,
// 0x12ABCDEF (stencil 0x12 on top, depth ABCDEF below) becomes 0xABCDEF12, and the other direction
// undoes it. The memcpy calls avoid a misaligned 32-bit access.
void Rotate24(uint8_t* data, size_t bytes, bool toGl) {
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    uint32_t w;
    std::memcpy(&w, data + i, 4);
    w = toGl ? (w << 8) | (w >> 24) : (w >> 8) | (w << 24);
    std::memcpy(data + i, &w, 4);
  }
}

// Copies rows of a box between two layouts.
void CopyRows(uint8_t* to, UINT toRow, UINT toSlice, const uint8_t* from, UINT fromRow, UINT fromSlice, UINT rowBytes,
              UINT rows, UINT depth) {
  for (UINT z = 0; z < depth; ++z) {
    for (UINT y = 0; y < rows; ++y) {
      std::memcpy(to + static_cast<size_t>(z) * toSlice + static_cast<size_t>(y) * toRow,
                  from + static_cast<size_t>(z) * fromSlice + static_cast<size_t>(y) * fromRow, rowBytes);
    }
  }
}

void SubImage(const TextureData& t, GLint level, UINT slice, GLint x, GLint y, GLint z, GLsizei w, GLsizei h, GLsizei d,
              const void* pixels, GLsizei compressedSize) {
  const FormatInfo* f = t.Info;
  bool layered = t.Target == GL_TEXTURE_2D_ARRAY || t.Target == GL_TEXTURE_3D;
  // GL addresses an array layer through z, so the slice replaces the caller's z here. A 3D texture
  // keeps its z, and its slice is not used.
  if (t.Target == GL_TEXTURE_2D_ARRAY) z = static_cast<GLint>(slice);
  if (f->Kind == kCompressed) {
    if (layered) {
      gl.glCompressedTexSubImage3D(t.Target, level, x, y, z, w, h, d, f->Internal, compressedSize, pixels);
    } else {
      gl.glCompressedTexSubImage2D(FaceTarget(t, slice), level, x, y, w, h, f->Internal, compressedSize, pixels);
    }
  } else if (layered) {
    gl.glTexSubImage3D(t.Target, level, x, y, z, w, h, d, f->PixelFormat, f->Type, pixels);
  } else {
    gl.glTexSubImage2D(FaceTarget(t, slice), level, x, y, w, h, f->PixelFormat, f->Type, pixels);
  }
}

}  // namespace

void D3D11_WriteBox(TextureData& t, UINT sub, UINT x, UINT y, UINT z, UINT w, UINT h, UINT d, const uint8_t* data,
                    UINT rowPitch, UINT depthPitch) {
  D3D11_TextureWritten(t);
  const FormatInfo* f = t.Info;
  const SubLayout& s = t.Subs[sub];
  UINT rowBytes = D3D11_RowBytes(f, w);
  UINT rows = D3D11_RowCount(f, h);
  // A single slice needs no depth pitch from the caller, so it is derived from the rows. That also
  // keeps the depthPitch % rowPitch test below from forcing a repack over an unrelated value.
  if (depthPitch == 0 || d == 1) depthPitch = rowPitch * rows;
  if (t.Name == 0) {  // staging: CPU memory
    uint8_t* base = t.Memory.data() + s.Offset + static_cast<size_t>(z) * s.DepthPitch +
                    static_cast<size_t>(D3D11_RowCount(f, y)) * s.RowPitch + D3D11_RowBytes(f, x);
    CopyRows(base, s.RowPitch, s.DepthPitch, data, rowPitch, depthPitch, rowBytes, rows, d);
    return;
  }
  UINT mip = sub % t.MipLevels;
  UINT slice = sub / t.MipLevels;
  BindForTransfer(t);
  gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // GL counts row length in pixels and image height in rows, so both pitches must divide evenly.
  // With 4-byte pixels a pitch of 1024 becomes a row length of 256, while a pitch of 1026 leaves a
  // remainder of 2 and is copied into tight rows first.
  bool repack = f->Kind == kCompressed || f->Swap24 || rowPitch % f->Bytes != 0 || depthPitch % rowPitch != 0;
  std::vector<uint8_t> packed;
  const uint8_t* pixels = data;
  if (repack) {
    packed.resize(static_cast<size_t>(rowBytes) * rows * d);
    CopyRows(packed.data(), rowBytes, rowBytes * rows, data, rowPitch, depthPitch, rowBytes, rows, d);
    if (f->Swap24) Rotate24(packed.data(), packed.size(), true);
    pixels = packed.data();
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
  } else {
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPitch / f->Bytes));
    gl.glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, static_cast<GLint>(depthPitch / rowPitch));
  }
  SubImage(t, static_cast<GLint>(mip), slice, static_cast<GLint>(x), static_cast<GLint>(y), static_cast<GLint>(z),
           static_cast<GLsizei>(w), static_cast<GLsizei>(h), static_cast<GLsizei>(d), pixels,
           static_cast<GLsizei>(static_cast<size_t>(rowBytes) * rows * d));
  // These unpack settings belong to the context and not to the texture, so a value left here would
  // skew the next upload that expects tight rows.
  gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl.glPixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
}

// Fills `out` with DepthPitch * Depth bytes, which the caller must have room for. Multisampled
// textures return false, since GL has no direct image read for them.
bool D3D11_ReadSub(TextureData& t, UINT sub, uint8_t* out) {
  const SubLayout& s = t.Subs[sub];
  size_t bytes = static_cast<size_t>(s.DepthPitch) * s.Depth;
  if (t.Name == 0) {
    std::memcpy(out, t.Memory.data() + s.Offset, bytes);
    return true;
  }
  if (t.Samples > 1) return false;
  UINT mip = sub % t.MipLevels;
  UINT slice = sub / t.MipLevels;
  const FormatInfo* f = t.Info;
  BindForTransfer(t);
  gl.glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  gl.glPixelStorei(GL_PACK_IMAGE_HEIGHT, 0);
  std::vector<uint8_t> layers;
  uint8_t* to = out;
  if (t.Target == GL_TEXTURE_2D_ARRAY) {  // GL reads every layer of the level
    // The buffer takes the whole level and one layer is copied out. With 6 layers of 4096 bytes,
    // 24576 bytes are read and slice 2 starts at byte 8192.
    layers.resize(bytes * t.ArraySize);
    to = layers.data();
  }
  GLenum target = FaceTarget(t, slice);
  if (f->Kind == kCompressed) {
    gl.glGetCompressedTexImage(target, static_cast<GLint>(mip), to);
  } else {
    gl.glGetTexImage(target, static_cast<GLint>(mip), f->PixelFormat, f->Type, to);
  }
  if (!layers.empty()) std::memcpy(out, layers.data() + bytes * slice, bytes);
  if (f->Swap24) Rotate24(out, bytes, false);
  return true;
}

void D3D11_Attach(GLenum target, GLenum attachment, const TextureData& t, UINT mip, UINT slice) {
  // For a 3D texture the slice is a depth layer, for an array it is the array layer. Cube faces
  // and plain 2D textures go through the 2D call with a face target.
  if (t.Target == GL_TEXTURE_2D_ARRAY || t.Target == GL_TEXTURE_3D) {
    gl.glFramebufferTextureLayer(target, attachment, t.Name, static_cast<GLint>(mip), static_cast<GLint>(slice));
  } else {
    gl.glFramebufferTexture2D(target, attachment, FaceTarget(t, slice), t.Name, static_cast<GLint>(mip));
  }
}

}  // namespace d3d11
