// Korvan platform layer: the drawing half of the Direct3D 9 stand-in. The
// device hands a draw the state it has recorded (a DrawView); the drawer
// turns the fixed-function part of it into GLSL generated from a state key
// and cached per key, or links the bound program blobs, carries render,
// sampler and stage states to GL and draws from user memory or from the
// bound buffers.
//
// Coordinates: Direct3D 9 puts pixel centres on integers. Pre-transformed
// vertices (XYZRHW, POSITIONT) are taken as such, and transformed ones are
// moved by half a pixel in clip space, so that a vertex at x = 10 is the
// centre of pixel 10 either way. Draws run under GL's lower-left clip origin
// with rows mirrored by the vertex stages, where GL's ties on edges follow
// Direct3D 9's top-left rule (D3D9_PixelNudge).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "d3d9/D3D9.h"

namespace d3d9 {

// One vertex element as the drawer reads it (a declaration's, or one made
// from an FVF code).
struct Element {
  uint16_t Offset;
  uint8_t Type;   // D3DDECLTYPE
  uint8_t Usage;  // D3DDECLUSAGE
  uint8_t Index;
};

// Elements and stride of an FVF code; false for codes the stand-in does not
// read (blend weights with pre-transformed positions, no position).
bool D3D9_ElementsOfFvf(DWORD fvf, std::vector<Element>* elements, UINT* stride);

// A vertex declaration object of the stand-in and its elements (null for
// any other object).
HRESULT D3D9_NewDeclaration(IDirect3DDevice9* device, const D3DVERTEXELEMENT9* elements,
                            IDirect3DVertexDeclaration9** out);
const std::vector<Element>* D3D9_DeclarationElements(IDirect3DVertexDeclaration9* declaration);

// The bytes behind a vertex or index buffer of the stand-in (null for any
// other object).
const std::vector<uint8_t>* D3D9_BufferBytes(IUnknown* buffer, DWORD* fvfOrFormat);

constexpr UINT kDrawTargets = 4;
constexpr UINT kDrawSamplers = 21;  // 0-15, then D3DDMAPSAMPLER and the vertex samplers 257-260

struct DrawLight {
  DWORD Index;
  D3DLIGHT9 Light;
};

// What one draw reads of the device's recorded state.
struct DrawView {
  IDirect3DSurface9* const* Targets;  // kDrawTargets
  IDirect3DSurface9* Depth;
  IDirect3DBaseTexture9* const* Textures;  // kDrawSamplers
  const DWORD* RenderStates;               // 256
  const DWORD (*StageStates)[33];          // 8 stages
  const DWORD (*SamplerStates)[14];        // kDrawSamplers
  D3DVIEWPORT9 Viewport;
  RECT Scissor;
  D3DMATERIAL9 Material;
  std::vector<DrawLight> Lights;  // enabled lights, at most 8, by index
  D3DMATRIX World, View, Projection, Texture[8];
  DWORD Fvf;
  IDirect3DVertexDeclaration9* Declaration;
  IDirect3DVertexShader9* VertexShader;
  IDirect3DPixelShader9* PixelShader;
  const float (*VsFloat)[4];
  const int (*VsInt)[4];
  const BOOL* VsBool;
  const float (*PsFloat)[4];
  const int (*PsInt)[4];
  const BOOL* PsBool;
  IDirect3DVertexBuffer9* Stream;
  UINT StreamOffset, StreamStride;
  IDirect3DIndexBuffer9* Indices;
};

// Where the vertices and indices of one draw come from.
struct DrawCall {
  D3DPRIMITIVETYPE Type;
  UINT PrimitiveCount;
  // Vertices: user memory (UP forms) or the stream-0 buffer.
  const void* Vertices;  // null: from the buffer
  UINT Stride;           // UP forms
  UINT FirstVertex;      // first vertex read (DrawPrimitive) or base vertex (indexed)
  INT BaseVertex;
  UINT MinIndex, VertexCount;
  // Indices: none, user memory or the index buffer.
  bool Indexed;
  const void* IndexData;  // null: from the buffer
  bool Index32;
  UINT StartIndex;
};

class Drawer {
 public:
  Drawer();
  ~Drawer();
  HRESULT Draw(const DrawView& view, const DrawCall& call);
  // The GL objects go (the core is about to be released).
  void Release();
  // A shader object is going: the programs linked with it go too.
  void ForgetShader(uint64_t serial);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Vertices a primitive count of a type takes; 0 for an unknown type.
UINT D3D9_VertexCountOf(D3DPRIMITIVETYPE type, UINT primitives);

}  // namespace d3d9
