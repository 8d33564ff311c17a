// Korvan platform layer: what GL stores behind each D3DFORMAT the stand-in
// knows, and what this machine's GL can do with each. The packed 16- and
// 32-bit formats use GL's packed types whose bit layout is Direct3D 9's
// (ARGB formats moved as BGRA with the reversed types); formats without some
// channels read them through texture swizzles as Direct3D 9 samplers do
// (missing colour channels 1 for the float and two-channel formats,
// luminance copied to red, green and blue, X read as 1).
#include <mutex>

#include "d3d9/D3D9.h"
#include "kernel32/Kernel32.h"

namespace d3d9 {

namespace {

using namespace glcore;

// Short names for swizzle entries, in the order red, green, blue, alpha. An A8L8 texel with L 0x80
// and A 0xFF lands in GL_RG8 as red 0x80 and green 0xFF, and {R, R, R, G} samples it as (0x80,
// 0x80, 0x80, 0xFF).
constexpr GLenum R = GL_RED, G = GL_GREEN, O = GL_ONE, Z = GL_ZERO;

// The byte count is per texel for colour and depth rows, but per 4x4 block for the compressed
// ones. A row's position is also its index into Probe::Support, and lookups hand out pointers into
// this array, so it has to stay one constant table.
const FormatInfo g_formats[] = {
    // format, kind, internal, transfer format, type, bytes, swizzle, lockable depth, stencil, name
    {D3DFMT_R8G8B8, kColour, GL_RGB8, GL_BGR, GL_UNSIGNED_BYTE, 3, {}, false, false, "R8G8B8"},
    {D3DFMT_A8R8G8B8, kColour, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, {}, false, false, "A8R8G8B8"},
    {D3DFMT_X8R8G8B8, kColour, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, {0, 0, 0, O}, false, false, "X8R8G8B8"},
    {D3DFMT_R5G6B5, kColour, GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2, {}, false, false, "R5G6B5"},
    {D3DFMT_X1R5G5B5, kColour, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, {0, 0, 0, O}, false, false, "X1R5G5B5"},
    {D3DFMT_A1R5G5B5, kColour, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 2, {}, false, false, "A1R5G5B5"},
    {D3DFMT_A4R4G4B4, kColour, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, {}, false, false, "A4R4G4B4"},
    {D3DFMT_R3G3B2, kColour, GL_R3_G3_B2, GL_RGB, GL_UNSIGNED_BYTE_3_3_2, 1, {}, false, false, "R3G3B2"},
    {D3DFMT_A8, kColour, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, {Z, Z, Z, R}, false, false, "A8"},
    {D3DFMT_X4R4G4B4, kColour, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 2, {0, 0, 0, O}, false, false, "X4R4G4B4"},
    {D3DFMT_A2B10G10R10, kColour, GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, {}, false, false, "A2B10G10R10"},
    {D3DFMT_A8B8G8R8, kColour, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, {}, false, false, "A8B8G8R8"},
    {D3DFMT_X8B8G8R8, kColour, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, {0, 0, 0, O}, false, false, "X8B8G8R8"},
    {D3DFMT_G16R16, kColour, GL_RG16, GL_RG, GL_UNSIGNED_SHORT, 4, {0, 0, O, 0}, false, false, "G16R16"},
    {D3DFMT_A2R10G10B10, kColour, GL_RGB10_A2, GL_BGRA, GL_UNSIGNED_INT_2_10_10_10_REV, 4, {}, false, false, "A2R10G10B10"},
    {D3DFMT_A16B16G16R16, kColour, GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT, 8, {}, false, false, "A16B16G16R16"},
    {D3DFMT_L8, kColour, GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, {R, R, R, O}, false, false, "L8"},
    {D3DFMT_A8L8, kColour, GL_RG8, GL_RG, GL_UNSIGNED_BYTE, 2, {R, R, R, G}, false, false, "A8L8"},
    {D3DFMT_V8U8, kColour, GL_RG8_SNORM, GL_RG, GL_BYTE, 2, {0, 0, O, O}, false, false, "V8U8"},
    {D3DFMT_L16, kColour, GL_R16, GL_RED, GL_UNSIGNED_SHORT, 2, {R, R, R, O}, false, false, "L16"},
    {D3DFMT_R16F, kColour, GL_R16F, GL_RED, GL_HALF_FLOAT, 2, {0, O, O, 0}, false, false, "R16F"},
    {D3DFMT_G16R16F, kColour, GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, {0, 0, O, 0}, false, false, "G16R16F"},
    {D3DFMT_A16B16G16R16F, kColour, GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, {}, false, false, "A16B16G16R16F"},
    {D3DFMT_R32F, kColour, GL_R32F, GL_RED, GL_FLOAT, 4, {0, O, O, 0}, false, false, "R32F"},
    {D3DFMT_G32R32F, kColour, GL_RG32F, GL_RG, GL_FLOAT, 8, {0, 0, O, 0}, false, false, "G32R32F"},
    {D3DFMT_A32B32G32R32F, kColour, GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, {}, false, false, "A32B32G32R32F"},
    // DXT2 and DXT4 hold premultiplied colour in the layout of DXT3 and DXT5.
    {D3DFMT_DXT1, kCompressed, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 0, 8, {}, false, false, "DXT1"},
    {D3DFMT_DXT2, kCompressed, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, {}, false, false, "DXT2"},
    {D3DFMT_DXT3, kCompressed, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 0, 16, {}, false, false, "DXT3"},
    {D3DFMT_DXT4, kCompressed, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, {}, false, false, "DXT4"},
    {D3DFMT_DXT5, kCompressed, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 0, 16, {}, false, false, "DXT5"},
    {D3DFMT_D16_LOCKABLE, kDepth, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, {}, true, false, "D16_LOCKABLE"},
    {D3DFMT_D16, kDepth, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 2, {}, false, false, "D16"},
    {D3DFMT_D24X8, kDepth, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, {}, false, false, "D24X8"},
    // D24S8: Direct3D's word (depth in the high 24 bits) is GL's 24_8 word.
    {D3DFMT_D24S8, kDepth, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, {}, false, true, "D24S8"},
    {D3DFMT_D32, kDepth, GL_DEPTH_COMPONENT32, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, 4, {}, false, false, "D32"},
};
// Counted from the table, so a new row is probed and gets its Support entry with no other change
// here.
constexpr size_t kFormatCount = sizeof(g_formats) / sizeof(g_formats[0]);

// Held by D3D9_Probe while it checks or fills g_probe, so two threads arriving first do not both
// run the probe.
std::mutex g_probeLock;
// Done means the probe was attempted; Available means a GL context was acquired and the results
// were filled in.
Probe g_probe{};

// Whether a texture of the format can be made on the target, and whether it
// completes a framebuffer as a colour or depth attachment.
bool Probe_Texture(const FormatInfo& f, GLenum target) {
  GLuint texture = GlCore_NewTexture();
  gl.glActiveTexture(GL_TEXTURE0 + 47);
  gl.glBindTexture(target, texture);
  // Takes a pending error off first, so that the check after the uploads reports on this format
  // and not on an earlier call.
  gl.glGetError();
  if (f.Kind == kCompressed) {
    // A 4x4 image is exactly one block: 8 bytes for DXT1, 16 for the others. Each upload reads
    // f.Bytes from the start of this zeroed buffer, so the six cube faces share the same data.
    std::vector<uint8_t> block(static_cast<size_t>(f.Bytes) * 6, 0);
    if (target == GL_TEXTURE_CUBE_MAP) {
      for (GLenum face = 0; face < 6; ++face) {
        gl.glCompressedTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, f.Internal, 4, 4, 0, f.Bytes, block.data());
      }
    } else if (target == GL_TEXTURE_3D) {
      gl.glCompressedTexImage3D(target, 0, f.Internal, 4, 4, 1, 0, f.Bytes, block.data());
    } else {
      gl.glCompressedTexImage2D(target, 0, f.Internal, 4, 4, 0, f.Bytes, block.data());
    }
  } else if (target == GL_TEXTURE_CUBE_MAP) {
    for (GLenum face = 0; face < 6; ++face) {
      // A null pointer allocates storage without filling it, yet GL still checks that the transfer
      // format and type suit the internal format, so the whole table row is tested.
      gl.glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, static_cast<GLint>(f.Internal), 1, 1, 0, f.PixelFormat,
                      f.Type, nullptr);
    }
  } else if (target == GL_TEXTURE_3D) {
    gl.glTexImage3D(target, 0, static_cast<GLint>(f.Internal), 1, 1, 1, 0, f.PixelFormat, f.Type, nullptr);
  } else {
    gl.glTexImage2D(target, 0, static_cast<GLint>(f.Internal), 1, 1, 0, f.PixelFormat, f.Type, nullptr);
  }
  bool made = gl.glGetError() == GL_NO_ERROR;
  gl.glBindTexture(target, 0);
  GlCore_DeleteTexture(texture);
  return made;
}

// Meant to follow a successful Probe_Texture for the same format: that call has already read the
// error flag, and this one does not clear it before its own work.
bool Probe_Renderable(const FormatInfo& f) {
  GLuint texture = GlCore_NewTexture();
  GLuint fbo = GlCore_NewFramebuffer();
  gl.glActiveTexture(GL_TEXTURE0 + 47);
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  gl.glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f.Internal), 1, 1, 0, f.PixelFormat, f.Type, nullptr);
  // Unbound before it is attached, so the texture is not bound for sampling on this unit while it
  // is a framebuffer image.
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  GlCore_BindFramebuffers(fbo, fbo);
  gl.glFramebufferTexture2D(GL_FRAMEBUFFER, D3D9_AttachmentOf(&f), GL_TEXTURE_2D, texture, 0);
  // The error test covers both the allocation and the attachment; the status is asked for only if
  // neither failed.
  bool complete = gl.glGetError() == GL_NO_ERROR && gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  GlCore_BindFramebuffers(0, 0);
  GlCore_DeleteFramebuffer(fbo);
  GlCore_DeleteTexture(texture);
  return complete;
}

// Needs a current GL context, which D3D9_Probe acquires around the call. Limits come first, then
// one Support entry per table row.
void Probe_Run(Probe& p) {
  const GlCaps& caps = GlCore_Caps();
  GLint size = 0, volume = 0, aniso = 1;
  gl.glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
  gl.glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &volume);
  // The query is an invalid enum without the anisotropy extension; aniso then keeps its starting
  // value of 1.
  if (caps.Anisotropy) gl.glGetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &aniso);
  gl.glGetError();
  p.MaxTexture = size;
  p.MaxVolume = volume;
  p.MaxAnisotropy = aniso > 0 ? aniso : 1;
  p.MaxSamples = caps.MaxSamples;
  // Sized before the loop so that entries match g_formats by index; a row that is skipped keeps
  // the default FormatSupport.
  p.Support.assign(kFormatCount, FormatSupport{});
  for (size_t i = 0; i < kFormatCount; ++i) {
    const FormatInfo& f = g_formats[i];
    FormatSupport& s = p.Support[i];
    // Without S3TC the five DXT rows are left at their defaults and no upload is tried.
    if (f.Kind == kCompressed && !caps.S3tc) continue;
    s.Texture = Probe_Texture(f, GL_TEXTURE_2D);
    // Cube and volume support are tried only once the plain 2D texture works.
    s.Cube = s.Texture && Probe_Texture(f, GL_TEXTURE_CUBE_MAP);
    // GL keeps S3TC blocks to 2D images: no volume textures of them.
    s.Volume = s.Texture && f.Kind == kColour && Probe_Texture(f, GL_TEXTURE_3D);
    // GL applies swizzles when sampling, not when drawing: a target stored as GL_R8 would receive
    // the shader's red output where A8 needs its alpha.
    if (s.Texture && f.Kind == kColour && f.Format != D3DFMT_A8 && f.Format != D3DFMT_V8U8) s.Target = Probe_Renderable(f);
    // D3D9_AttachmentOf selects the attachment point, so D24S8 is tested as depth and stencil
    // together and D16 as depth alone.
    if (s.Texture && f.Kind == kDepth) s.DepthTarget = Probe_Renderable(f);
  }
}

}  // namespace

// Linear search; null for a format outside the table. The result points into g_formats, which
// D3D9_SupportOf relies on to recover the index.
const FormatInfo* D3D9_FindFormat(D3DFORMAT format) {
  for (const FormatInfo& f : g_formats) {
    if (f.Format == format) return &f;
  }
  return nullptr;
}

// Gives the whole table in Support order; count must not be null.
const FormatInfo* D3D9_Formats(size_t* count) {
  *count = kFormatCount;
  return g_formats;
}

// Expects a non-null entry. Anything that is not depth, compressed formats included, maps to the
// first colour attachment.
GLenum D3D9_AttachmentOf(const FormatInfo* f) {
  if (f->Kind != kDepth) return GL_COLOR_ATTACHMENT0;
  return f->Stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
}

// The first caller pays for the probe and later ones get the stored result. Nothing here writes
// g_probe once Done is set, so the reference can be read after the lock is released.
const Probe& D3D9_Probe() {
  std::lock_guard<std::mutex> hold(g_probeLock);
  if (g_probe.Done) return g_probe;
  if (GlCore_Acquire()) {
    Probe_Run(g_probe);
    GlCore_Release();
    g_probe.Available = true;
  }
  // Set even when no context could be acquired, so a failure is remembered too and the probe is
  // not tried again.
  g_probe.Done = true;
  return g_probe;
}

// Null means either an unknown format or no GL; a known format that GL rejected still gets an
// entry, with its flags unset.
const FormatSupport* D3D9_SupportOf(D3DFORMAT format) {
  const Probe& p = D3D9_Probe();
  const FormatInfo* f = D3D9_FindFormat(format);
  if (f == nullptr || !p.Available) return nullptr;
  // The row's offset is the index: A8R8G8B8 is the second row, so f - g_formats is 1 and
  // Support[1] is returned. Available was checked first because Support is filled only by a probe
  // that ran.
  return &p.Support[static_cast<size_t>(f - g_formats)];
}

// Passes the text on unchanged; no line ending is added.
void D3D9_Log(const char* text) { kernel32::OutputDebugStringA(text); }

}  // namespace d3d9
