// Korvan: model drawing on the Direct3D 11 back end: the model shader
// tables (the model pack's slots in their 18 tables) and the choice of the
// shader pair for a triangle list.
#pragma once

#include <cstdint>

struct ModelMesh;

// The model pack's tables: first slot of table 1-18 (index 0 unused) and
// their sizes.
constexpr int KV_MODEL_SHADER_TABLES = 18;
extern const int32_t ModelShaderTableFirst[KV_MODEL_SHADER_TABLES + 1];
extern const int32_t ModelShaderTableCount[KV_MODEL_SHADER_TABLES + 1];

// The two candidate pairs of a triangle list (model pack slots, -1 for none)
// and the dimensions they came from.
struct ModelShaderChoice {
  int32_t vertexSlot, pixelSlot;            // the per-vertex pair (always)
  int32_t perPixelVertex, perPixelPixel;    // the per-pixel pair, -1 when none
  int32_t usePerPixel;                      // the per-pixel pair is the one to use
  int32_t tangent, skinning;                // of the input layout
};

// Chooses the pairs for a mesh's triangle list of a skinning kind (3 free
// bones counts as 0) in the normal pass or the outline pass (outline 1); also
// sets the alpha-test reference (and comparison) of the material.
void MV1_D3D11_ShaderChoice(ModelMesh* mesh, int skinning, int outline, ModelShaderChoice* out);
// Chooses, creates when missing and binds the shader pair and input layout of
// a triangle list; 1 when bound, 0 when the tables cannot be set up or a
// shader cannot be made.
int MV1_D3D11_ShaderSetup(ModelMesh* mesh, int skinning, int outline);
// The model pack unpacked (once, under the back end's lock): 1 ready, 0 not.
int Graphics_D3D11_ModelShaderTables_Setup();
// The light-pattern ranks of the back end's light slots 0-2: of 20 (kinds
// 0 none, 1 point, 2 spot, 3 directional) and of 10 (folded kinds).
int Graphics_D3D11_LightPattern20();
int Graphics_D3D11_LightPattern10();
// The model shader object of a pack slot, made when missing; null when the
// slot has no code or the device refuses it.
void* Graphics_D3D11_ModelShader(int slot, int vertex);
// Binds the user shader of a "Shader" handle to its stage; -1 for a bad
// handle or a shader of another stage.
int Graphics_D3D11_StateCache_BindVertexShaderHandle(int handle);
int Graphics_D3D11_StateCache_BindGeometryShaderHandle(int handle);
int Graphics_D3D11_StateCache_BindPixelShaderHandle(int handle);
