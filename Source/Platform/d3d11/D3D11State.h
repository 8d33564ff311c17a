// Korvan platform layer: the immutable state objects of the Direct3D 11
// stand-in (blend, depth-stencil, rasterizer, sampler, input layout) as the
// GL values the draw applies, worked out once at creation.
#pragma once

#include <string>
#include <vector>

#include "d3d11/D3D11.h"
#include "d3d11/D3D11Blob.h"

namespace d3d11 {

struct BlendData {
  virtual ~BlendData() = default;
  D3D11_BLEND_DESC Desc{};
  struct Target {
    bool Enable;
    GLenum Src, Dst, Op, SrcAlpha, DstAlpha, OpAlpha;
    GLboolean Mask[4];
  } Targets[8]{};
  bool UsesFactor = false;
  bool Uniform = false;  // every target blends and writes alike (one non-indexed GL call sets them all)
};

struct DepthStencilData {
  virtual ~DepthStencilData() = default;
  D3D11_DEPTH_STENCIL_DESC Desc{};
  struct Face {
    GLenum Fail, DepthFail, Pass, Func;
  } Front{}, Back{};
  GLenum DepthFunc = GL_LESS;
};

struct RasterizerData {
  virtual ~RasterizerData() = default;
  D3D11_RASTERIZER_DESC Desc{};
};

struct SamplerData {
  virtual ~SamplerData() = default;
  D3D11_SAMPLER_DESC Desc{};
  GLuint Name = 0;
};

struct LayoutData {
  virtual ~LayoutData() = default;
  struct Element {
    std::string Semantic;
    UINT Index;
    UINT Slot;
    UINT Offset;
    GLint Size;        // 1-4, or GL_BGRA
    GLenum Type;
    GLboolean Normalised;
    bool Integer;
    UINT Step;         // 0 per vertex, else instances per element
  };
  std::vector<Element> Elements;
};

// Two targets' factors and operations are the same.
bool D3D11_SameBlendFuncs(const BlendData::Target& a, const BlendData::Target& b);
// Two targets blend and write alike (the factors of targets that do not blend
// are not compared).
bool D3D11_SameBlendTarget(const BlendData::Target& a, const BlendData::Target& b);

// The state data behind an object of this stand-in; null for any other.
BlendData* D3D11_BlendOf(ID3D11BlendState* state);
DepthStencilData* D3D11_DepthStencilOf(ID3D11DepthStencilState* state);
RasterizerData* D3D11_RasterizerOf(ID3D11RasterizerState* state);
SamplerData* D3D11_SamplerOf(ID3D11SamplerState* state);
LayoutData* D3D11_LayoutOf(ID3D11InputLayout* layout);

// The shader data behind a shader of this stand-in; null for any other.
struct ShaderData {
  virtual ~ShaderData() = default;
  GLuint Name = 0;       // compiled for being the last stage before the rasteriser
  GLuint PlainName = 0;  // a vertex shader without the epilogue, for use before a geometry shader
  int Stage = 0;
  ProgramBlob Program;
  uint64_t Serial = 0;   // unique per shader made, for the program cache
};
ShaderData* D3D11_ShaderOf(ID3D11DeviceChild* shader, int stage);
// The vertex shader compiled without the clip-space epilogue (made on first
// use; the shader itself when no epilogue is needed); 0 when it fails.
GLuint D3D11_PlainVertexShader(ShaderData& shader);

// The defaults Direct3D applies for a null state.
const D3D11_BLEND_DESC& D3D11_DefaultBlend();
const D3D11_DEPTH_STENCIL_DESC& D3D11_DefaultDepthStencil();
const D3D11_RASTERIZER_DESC& D3D11_DefaultRasterizer();

HRESULT D3D11_CreateBlendState(Device* device, const D3D11_BLEND_DESC* desc, ID3D11BlendState** state);
HRESULT D3D11_CreateDepthStencilState(Device* device, const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state);
HRESULT D3D11_CreateRasterizerState(Device* device, const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state);
HRESULT D3D11_CreateSamplerState(Device* device, const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state);
HRESULT D3D11_CreateInputLayout(Device* device, const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* code,
                                SIZE_T size, ID3D11InputLayout** layout);

// Converted values shared with the draw.
GLenum D3D11_GlCompare(D3D11_COMPARISON_FUNC func);

}  // namespace d3d11
