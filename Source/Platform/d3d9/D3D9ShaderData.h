// Korvan platform layer: what the Direct3D 9 stand-in keeps of a shader
// object: the compiled stage, the blob's binding table and its register
// ranges.
#pragma once

#include <string>
#include <vector>

#include "d3d11/D3D11Blob.h"
#include "d3d9/D3D9.h"

namespace d3d9 {

struct ShaderRegisters {
  uint8_t Kind;  // d3d11::kFloatRegisterEntry, kIntRegisterEntry or kBoolRegisterEntry
  int First;
  int Count;
  std::string Name;  // the GLSL uniform (an array of Count, or one)
};

struct ShaderProgram {
  virtual ~ShaderProgram() = default;
  GLuint Name = 0;
  // Pixel stages over fixed-function vertices (made on first use), by flat
  // colour inputs and fog (D3D9_FixedVertexPixelStage); [0][0] stays 0.
  GLuint FixedVertexNames[2][5] = {};
  bool Pixel = false;
  uint64_t Serial = 0;
  d3d11::ProgramBlob Program;
  std::vector<uint8_t> Function;  // the blob as given
  std::vector<ShaderRegisters> Registers;
  // A pixel shader's inputs TEXCOORD0-7: the components each is declared
  // with (float 1 to vec4 4; 0 not read).
  uint8_t CoordSizes[8] = {};
};

// Makes a shader object (IDirect3DVertexShader9 or IDirect3DPixelShader9 in
// *out) from a program blob; D3DERR_INVALIDCALL for byte code or a bad blob.
HRESULT D3D9_NewShader(IDirect3DDevice9* device, bool pixel, const DWORD* function, void** out);
ShaderProgram* D3D9_ShaderProgram(IUnknown* shader);
// A shader object is going: the device's programs linked with it go too.
void D3D9_ForgetShader(IDirect3DDevice9* device, uint64_t serial);
// A pixel shader's stage over fixed-function vertices. Flat: its COLOR0 and
// COLOR1 inputs declared flat (flat-shaded vertices). Fog 1-4: Direct3D 9's
// fog blend after the shader, as after any pixel shader of the versions that
// run over fixed-function vertices: 1 the vertex stage's fog factor (vFog),
// 2-4 table fog (D3DFOG mode + 1) on its depth (vDepth); 0 none. The
// shader's own stage for neither; 0 when it does not compile.
GLuint D3D9_FixedVertexPixelStage(ShaderProgram* program, bool flat, int fog);
// Direct3D 9's fog blend of the colour variable `colour` as GLSL statements:
// table 0 by the vertex stage's fog factor vFog, else by that D3DFOG mode on
// vDepth; reads uniforms uFog (start, end, density) and uFogColour.
std::string D3D9_FogBlendText(int table, const std::string& colour);
// Compiles one stage; 0 (GL's info log written to the debug log) on failure.
GLuint D3D9_CompileStage(GLenum type, const std::string& text);
// A vertex stage's text with Direct3D 9's pixel centres applied after its
// main (uniform uKvViewport: x, y, width, height of the viewport; uniform
// uKvNudge: the move in half pixels, D3D9_PixelNudge).
std::string D3D9_VertexWrapper(const std::string& text);
// A pixel stage's text with Direct3D 9's alpha test applied to its colour 0
// after its main (uniform uKvAlphaFunc: a D3DCMP function, 0 for no test;
// uniform uKvAlphaRef: the reference 0-255); the text as it is when it has
// no colour output to test.
// With fog 1-4 (as D3D9_FixedVertexPixelStage) the fog blend comes first.
std::string D3D9_PixelWrapper(const std::string& text, const d3d11::ProgramBlob& blob, int fog = 0);
// The move (x, y, in half pixels) from Direct3D 9's pixel centres to GL's for
// a primitive type.
void D3D9_PixelNudge(D3DPRIMITIVETYPE type, float* nudge);

}  // namespace d3d9
