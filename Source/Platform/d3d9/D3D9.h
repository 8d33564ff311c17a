// Korvan platform layer: Direct3D 9 (and 9Ex) on the GL core shared with the
// Direct3D 11 stand-in. The format table (what GL stores behind each
// D3DFORMAT, in Direct3D 9's byte layout), what the GL of this machine can do
// with each format, the pixel stores behind surfaces and textures, and the
// transfers between them and memory.
#pragma once

#include <d3d9.h>

#include <atomic>
#include <vector>

#include "glcore/Glcore.h"

namespace d3d9 {

enum FormatKind : uint8_t { kColour, kCompressed, kDepth };

// One D3DFORMAT as GL holds it. Memory layouts are Direct3D 9's; GL's
// transfer format and type are chosen so that the same bytes move unchanged.
struct FormatInfo {
  D3DFORMAT Format;
  FormatKind Kind;
  GLenum Internal;     // GL internal format (the compressed format for blocks)
  GLenum PixelFormat;  // transfer format
  GLenum Type;         // transfer type
  uint8_t Bytes;       // bytes per pixel, or per 4 x 4 block
  GLenum Swizzle[4];   // what a sampler reads for r, g, b, a (0: the channel itself)
  bool Lockable;       // depth formats: whether a lock may read and write them
  bool Stencil;        // depth formats with a stencil part
  const char* Name;
};

const FormatInfo* D3D9_FindFormat(D3DFORMAT format);
const FormatInfo* D3D9_Formats(size_t* count);

// What the GL of this machine does with each format of the table, found once
// (a short-lived context when none lives).
struct FormatSupport {
  bool Texture;     // 2D textures and surfaces
  bool Cube;
  bool Volume;
  bool Target;      // colour render target
  bool DepthTarget; // depth-stencil surface
};
struct Probe {
  bool Done;
  bool Available;  // GL could be reached at all
  int MaxTexture;
  int MaxVolume;
  int MaxAnisotropy;
  int MaxSamples;
  std::vector<FormatSupport> Support;  // parallel to the format table
};
const Probe& D3D9_Probe();
const FormatSupport* D3D9_SupportOf(D3DFORMAT format);

inline UINT D3D9_RowBytes(const FormatInfo* f, UINT width) {
  return f->Kind == kCompressed ? (width + 3) / 4 * f->Bytes : width * f->Bytes;
}
inline UINT D3D9_RowCount(const FormatInfo* f, UINT height) {
  return f->Kind == kCompressed ? (height + 3) / 4 : height;
}
inline UINT D3D9_MipSize(UINT size, UINT level) {
  UINT s = level < 32 ? size >> level : 0;
  return s > 0 ? s : 1;
}
// One 8-bit channel of a D3DCOLOR (shift 16 red, 8 green, 0 blue, 24 alpha), 0 to 1.
inline float D3D9_Channel(D3DCOLOR colour, int shift) {
  return static_cast<float>((colour >> shift) & 0xFFu) / 255.0f;
}

class Device;

// One level of one face of a store, in memory with natural pitches.
struct SubLayout {
  size_t Offset;
  UINT Width, Height, Depth;
  UINT RowPitch, SlicePitch;
};

// The pixels behind a surface or a texture. DEFAULT-pool stores live in GL
// only; SYSTEMMEM and SCRATCH stores in memory only; MANAGED stores keep both
// and upload on unlock.
struct Store {
  Device* Owner = nullptr;
  D3DRESOURCETYPE Type = D3DRTYPE_SURFACE;
  const FormatInfo* Info = nullptr;
  D3DPOOL Pool = D3DPOOL_DEFAULT;
  DWORD Usage = 0;
  UINT Width = 0, Height = 0, Depth = 1, Levels = 1, Faces = 1;
  UINT Samples = 1;
  DWORD Quality = 0;
  bool Lockable = false;  // whether LockRect is allowed at all
  GLuint Name = 0;
  GLenum Target = 0;      // GL_TEXTURE_2D, _CUBE_MAP, _3D, _2D_MULTISAMPLE
  std::vector<uint8_t> Memory;
  std::vector<SubLayout> Subs;       // face * Levels + level
  struct LockState {
    bool Locked = false;
    DWORD Flags = 0;
    RECT Rect{};
    UINT Front = 0, Back = 1;
    std::vector<uint8_t> Buffer;  // a GL-only store's copy of the sub
  };
  std::vector<LockState> Locks;  // per sub

  bool InGl() const { return Name != 0; }
  bool InMemory() const { return Pool != D3DPOOL_DEFAULT; }
  bool IsTarget() const { return (Usage & D3DUSAGE_RENDERTARGET) != 0; }
  bool IsDepth() const { return Info->Kind == kDepth; }
  UINT SubCount() const { return Faces * Levels; }
};

// Makes the store's GL object and memory for its shape; false (nothing kept)
// when GL refuses.
bool D3D9_MakeStore(Store& s);
void D3D9_FreeStore(Store& s);

// Writes a box of a sub from memory with the given pitches.
void D3D9_WriteBox(Store& s, UINT sub, UINT x, UINT y, UINT z, UINT w, UINT h, UINT d, const uint8_t* data,
                   UINT rowPitch, UINT slicePitch);
// Reads a whole sub into memory with natural pitches (a multisampled store is
// resolved first).
bool D3D9_ReadSub(Device* device, Store& s, UINT sub, uint8_t* out);
// Uploads a whole sub of a store that keeps memory (MANAGED) to its GL object.
void D3D9_UploadSub(Store& s, UINT sub);
// Attaches a sub's level of a GL store to a framebuffer target.
void D3D9_Attach(GLenum target, GLenum attachment, const Store& s, UINT sub);
GLenum D3D9_AttachmentOf(const FormatInfo* f);

// Locking by the Direct3D 9 rules: the sub's rectangle (whole when null),
// flags READONLY, DISCARD, NOOVERWRITE.
HRESULT D3D9_Lock(Store& s, UINT sub, const RECT* rect, UINT front, UINT back, DWORD flags, void** bits,
                  INT* rowPitch, INT* slicePitch);
HRESULT D3D9_Unlock(Store& s, UINT sub);

// The store behind a surface of this stand-in, and the sub the surface shows;
// null for any other object.
Store* D3D9_SurfaceStore(IDirect3DSurface9* surface, UINT* sub);
Store* D3D9_TextureStore(IDirect3DBaseTexture9* texture);

// Resource creation (D3D9Resource.cpp): arguments checked by the device.
// `implicit` surfaces (a swap chain's back buffer, the automatic depth buffer)
// are owned by the device and keep no reference on it.
IDirect3DSurface9* D3D9_NewSurface(Device* device, Store* store, bool implicit);
HRESULT D3D9_NewTexture(Device* device, Store* store, void** out);
HRESULT D3D9_NewBuffer(Device* device, bool index, UINT length, DWORD usage, DWORD fvfOrFormat, D3DPOOL pool,
                       void** out);
// The device's own references on what it has bound: they keep the object,
// not the device.
void D3D9_Hold(IUnknown* object);
void D3D9_Drop(IUnknown* object);
// References on a surface held outside the device (0 for a surface of a
// texture).
ULONG D3D9_OutsideReferences(IDirect3DSurface9* surface);

// The device's COM face and its count of live DEFAULT-pool resources made by
// the application (a plain device resets only when none is left).
IDirect3DDevice9* D3D9_DeviceFace(Device* device);
void D3D9_CountDefault(Device* device, int delta);

// Writes a debug log line (only when platform debugging is switched on).
void D3D9_Log(const char* text);

}  // namespace d3d9
