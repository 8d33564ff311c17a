// Korvan platform layer: the GLSL program blobs the Direct3D 11 stand-in
// takes in place of compiled HLSL. Little-endian: "KVGL", u16 version 1, u8
// stage (0 vertex, 1 pixel, 2 geometry), u8 0, u32 total size, u32 text
// offset, u32 text length, u32 entry count, u32 entry offset; the stage's
// GLSL text; entries of 6 bytes {u8 kind (0 constant buffer, 1 texture,
// 2 input, 3 output), u8 slot or semantic index, u16 name offset, u16
// semantic offset (0: none)}, their zero-terminated strings at offsets from
// the blob's start. Every offset, length and count is checked against the
// blob's size before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace d3d11 {

enum ProgramStage : uint8_t { kVertexStage = 0, kPixelStage = 1, kGeometryStage = 2 };
enum ProgramEntryKind : uint8_t {
  kConstantBufferEntry = 0, kTextureEntry = 1, kInputEntry = 2, kOutputEntry = 3,
  // Direct3D 9 programs only: a range of float4, int4 or bool registers
  // (slot = first register, semantic = the register count in decimal).
  kFloatRegisterEntry = 4, kIntRegisterEntry = 5, kBoolRegisterEntry = 6
};

struct ProgramEntry {
  ProgramEntryKind Kind;
  uint8_t Slot;  // slot, or the semantic index of an input or output
  std::string Name;
  std::string Semantic;
};

struct ProgramBlob {
  ProgramStage Stage;
  std::string Text;
  std::vector<ProgramEntry> Entries;
};

enum BlobResult {
  kBlobRead,          // *out holds the program
  kBlobCompiledHlsl,  // DXBC or Direct3D 9 shader tokens: not a GLSL blob
  kBlobMalformed,     // anything else that is not a whole, consistent blob
};

// `registers`: the register-range entries of Direct3D 9 programs are allowed.
BlobResult D3D11_ReadProgramBlob(const void* data, size_t size, ProgramBlob* out, bool registers = false);

// A pixel stage's GLSL with Direct3D's texel addressing: Direct3D turns a
// texture coordinate into texels in fixed point with 8 bits below the texel,
// rounded to the nearest step, before it picks the nearest texel, so a
// coordinate within half a step below a texel boundary (one on the boundary
// up to the rounding of the interpolation, above all) picks the texel that
// starts there, where GL's float walk picks either. Every texture() on a 2D
// sampler has a coordinate within half a step (1/512 texel) of a texel
// boundary moved a quarter step past it, which picks the same texels as that
// rounding; filtered samples move as little as the rounding moves them, and
// not at all away from the boundaries. texture() on other samplers is passed
// on.
std::string D3D11_WithTexelSteps(const std::string& text);

}  // namespace d3d11
