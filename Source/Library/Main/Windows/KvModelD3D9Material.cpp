// Korvan: the material, blend and texture set-up of Direct3D 9 model meshes
// and their toon outlines, and the digits each material adds to the model
// shader codes. Blending and stages go through one blend description per
// mesh that the state cache applies.
#include <cmath>
#include <cstring>

#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraph.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelD3D9.h"

namespace {

// While a shadow map is drawn, the mesh set-up uses cull mode 0 and blend mode 0 in place of the
// mesh's own; outlines keep their blend mode.
bool D9MatShadowPass() { return GraphicsSystem.shadowMapDrawing != 0; }

int D9MatLightingSwitch() { return GraphicsSystem.lightingOff ? 0 : 1; }

// Takes away the value of one digit of a code.
int D9MatClearDigit(int code, int weight, int values) {
  // Subtracting digit times weight leaves the other digits as they are: a digit of 3 at weight 40
  // lowers the code by 120.
  return code - D3D9ModelCode_Digit(code, weight, values) * weight;
}

D3DCOLORVALUE D9MatColour(const ColorF& c) { return D3DCOLORVALUE{c.r, c.g, c.b, c.a}; }

ColorF D9MatScaled(const ColorF& c, const ColorF& scale, bool on) {
  if (!on) return c;
  return ColorF{c.r * scale.r, c.g * scale.g, c.b * scale.b, c.a * scale.a};
}

void D9MatLoad(const D3DMATERIAL9& material, const float* extra) {
  GraphicsSystem.materialChanged = 1;
  Graphics_D3D9_StateCache_LoadMaterial(&material, extra);
}

// A built-in texture's graph, made on first use (which may end the scene).
int D9MatBuiltin(int32_t* handle) {
  // The handle is looked up on every call because the graph it names may not exist yet or any
  // more. It is read through the pointer again at the return, so a handle stored by the creation
  // call is the one handed back.
  if (Graph_Lookup(*handle, 0) == nullptr) MV1_CreateFallbackTextures();
  Graphics_D3D9_EnsureSceneBegun();
  return *handle;
}
int D9MatWhite() { return D9MatBuiltin(&ModelSystem.FallbackTextureHandle); }
int D9MatBlack() { return D9MatBuiltin(&ModelSystem.FallbackBlackTextureHandle); }
int D9MatToon(int which) {
  const int graph = MV1_GetBuiltinToonTexture(which);
  Graphics_D3D9_EnsureSceneBegun();
  return graph;
}

// The diffuse gradation of a toon material without a texture of its own:
// toon kind 1 takes the built-in toon texture its negative index names (the
// first one otherwise), toon kind 2 reads white, as Direct3D 11 does.
int D9MatGradationFallback(int kind, int index) {
  if (kind == 2) return D9MatWhite();
  // Index -3 gives toon texture -3. Index 4, reached when that model texture yields no graph,
  // gives -1.
  return D9MatToon(index < 0 ? index : -1);
}

// Filter 1 is linear without mipmaps and filter 2 anisotropic with linear mipmaps. Any other value
// reads the nearest texel without mipmaps.
void D9MatFilters(int filter, int sampler) {
  int min = D3DTEXF_POINT, mag = D3DTEXF_POINT, mip = D3DTEXF_NONE;
  if (filter == 1) min = mag = D3DTEXF_LINEAR;
  if (filter == 2) min = D3DTEXF_ANISOTROPIC, mag = D3DTEXF_LINEAR, mip = D3DTEXF_LINEAR;
  Graphics_D3D9_StateCache_SetSamplerFilter(sampler, D3DSAMP_MINFILTER, min);
  Graphics_D3D9_StateCache_SetSamplerFilter(sampler, D3DSAMP_MAGFILTER, mag);
  Graphics_D3D9_StateCache_SetSamplerFilter(sampler, D3DSAMP_MIPFILTER, mip);
}

// Gradation lookups run from 0 to 1 and beyond: clamped as on the
// fixed-function stages.
void D9MatToonStageClamp(int sampler) {
  Graphics_D3D9_StateCache_SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, sampler);
}

void D9MatClampLinear(int sampler) {
  Graphics_D3D9_StateCache_SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, sampler);
  Graphics_D3D9_StateCache_SetSamplerFilter(sampler, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  Graphics_D3D9_StateCache_SetSamplerFilter(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  Graphics_D3D9_StateCache_SetSamplerFilter(sampler, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
}

// Materials also hold negative indices, for no texture or for a built-in toon texture, so an index
// out of range is an ordinary case and gives null.
const ModelTexture* D9MatTexture(const ModelHandleData* model, int index) {
  if (model == nullptr || index < 0 || index >= model->BaseData->TextureCount) return nullptr;
  return &model->Textures[index];
}

// A stage bound to a model texture also takes its sampling (W clamps).
int D9MatTextureStage(const ModelHandleData* model, int index, int stage) {
  const ModelTexture* t = D9MatTexture(model, index);
  // With no model texture the sampler is left untouched and 0 comes back. Callers that need a
  // texture test for a result above 0 and put a built-in one in its place.
  if (t == nullptr) return 0;
  Graphics_D3D9_StateCache_SetAddressModes(t->AddressModeU, t->AddressModeV, D3DTADDRESS_CLAMP, stage);
  D9MatFilters(t->FilterMode, stage);
  return MV1_ModelTextureGraph(t, false);
}

D3D9StageRecord D9MatStage(int texture, int coordinates, int colourOp, int colour1, int colour2, int alphaOp,
                           int alpha1, int alpha2) {
  D3D9StageRecord r{};
  // Going through uint32_t keeps a negative handle from being sign-extended into the upper half of
  // the 64-bit field.
  r.texture = static_cast<uint64_t>(static_cast<uint32_t>(texture));
  r.texCoordIndex = coordinates;
  // The result goes to CURRENT by default; the toon cascade sets this to 1 on the one stage whose
  // result has to wait in TEMP.
  r.resultTemp = 0;
  r.colourOp = static_cast<int16_t>(colourOp);
  r.colourArg1 = static_cast<int16_t>(colour1);
  r.colourArg2 = static_cast<int16_t>(colour2);
  r.alphaOp = static_cast<int16_t>(alphaOp);
  r.alphaArg1 = static_cast<int16_t>(alpha1);
  r.alphaArg2 = static_cast<int16_t>(alpha2);
  return r;
}

int D9MatBlendMode(const ModelMesh* mesh) {
  // A mesh value of -1 means that the material's blend mode counts.
  return mesh->DrawBlendMode != -1 ? mesh->DrawBlendMode : mesh->Material->DrawBlendMode;
}

// Blend enable and factors of a mode; false for a mode without factors of
// its own (the back end's current ones stay).
bool D9MatFactors(int mode, bool premultiplied, bool outline, int32_t* blend, int32_t* src, int32_t* dest,
                  int32_t* op) {
  // Premultiplied colour already contains its alpha, so it is added with factor ONE; SRCALPHA
  // would darken it twice (0.5 at half alpha would come out as 0.25). An outline takes its colour
  // straight from the material and keeps SRCALPHA.
  const int alphaSource = premultiplied && !outline ? D3DBLEND_ONE : D3DBLEND_SRCALPHA;
  switch (mode) {
    // False is returned here too, so the caller keeps the current factors and switches blending
    // off itself.
    case 0: *blend = 0; return false;
    case 1: *blend = 1, *src = alphaSource, *dest = D3DBLEND_INVSRCALPHA, *op = D3DBLENDOP_ADD; return true;
    case 2: *blend = 1, *src = alphaSource, *dest = D3DBLEND_ONE, *op = D3DBLENDOP_ADD; return true;
    case 3:
      if (outline) return false;
      *blend = 1, *src = alphaSource, *dest = D3DBLEND_ONE, *op = D3DBLENDOP_REVSUBTRACT;
      return true;
    case 4:
    // The target is multiplied by the source colour: white leaves it as it is and black turns it
    // black.
    case 11: *blend = 1, *src = D3DBLEND_ZERO, *dest = D3DBLEND_SRCCOLOR, *op = D3DBLENDOP_ADD; return true;
    case 10: *blend = 1, *src = D3DBLEND_SRCALPHA, *dest = D3DBLEND_INVSRCALPHA, *op = D3DBLENDOP_ADD; return true;
    case 14:
      if (outline) return false;
      *blend = 1, *src = D3DBLEND_ONE, *dest = D3DBLEND_ZERO, *op = D3DBLENDOP_ADD;
      return true;
    default: return false;
  }
}

// Alpha test, texture factor and blend of a mesh or its outline.
void D9MatDescribeBlend(D3D9BlendDescription* d, const ModelMesh* mesh, bool outline) {
  const ModelMaterial* m = mesh->Material;
  const ModelHandleData* model = mesh->Container->Model;
  const D3D9StateCache& s = D3D9State;
  d->alphaTestEnable = m->AlphaTestEnable ? 1 : 0;
  d->alphaFunc = m->AlphaTestMode;
  d->alphaRef = m->AlphaTestParameter;
  d->separateAlphaEnable = 0;
  d->srcBlendAlpha = d->destBlendAlpha = d->blendOpAlpha = -1;
  // As with the blend mode, -1 on the mesh hands the choice to the material.
  const int parameter = mesh->DrawBlendParameter != -1 ? mesh->DrawBlendParameter : m->DrawBlendParameter;
  // The blend parameter times the opacity rate becomes the alpha of the texture factor, over
  // white. Parameter 200 at rate 0.5 gives 100, so the factor is 0x64FFFFFF. The clamp has to come
  // before the shift, because only eight bits are left for the value.
  int alpha = static_cast<int>(static_cast<float>(parameter) * mesh->EffectiveDrawMaterial.OpacityRate);
  alpha = alpha < 0 ? 0 : alpha > 255 ? 255 : alpha;
  d->textureFactor = static_cast<uint32_t>(alpha) << 24 | 0xFFFFFFu;
  // The back end's current blend values, kept by modes without factors.
  d->alphaBlendEnable = s.alphaBlendEnable;
  d->srcBlend = s.srcBlend;
  d->destBlend = s.destBlend;
  d->blendOp = s.blendOp;
  // A shadow pass draws meshes unblended. Outlines keep their mode, and
  // MV1_D3D9_SetupOutlineTextures passes the same mode to its closing stages.
  const int mode = D9MatShadowPass() && !outline ? 0 : D9MatBlendMode(mesh);
  const bool premultiplied = model != nullptr && model->UsePremultipliedAlpha;
  // The locals start from the cached values, so they hold something valid even if D9MatFactors
  // writes none of them.
  int32_t blend = d->alphaBlendEnable, src = d->srcBlend, dest = d->destBlend, op = d->blendOp;
  const bool own = D9MatFactors(mode, premultiplied, outline, &blend, &src, &dest, &op);
  if (mode == 0) d->alphaBlendEnable = 0;
  if (own) {
    d->alphaBlendEnable = blend;
    d->srcBlend = src;
    d->destBlend = dest;
    d->blendOp = op;
  }
}

int D9MatKind(const ModelMesh* mesh) {
  const ModelBaseMaterial* b = mesh->Material->BaseData;
  // A material without base data counts as kind 0 and takes the plain path, neither toon nor one
  // of the kinds 3 to 8.
  return b != nullptr ? b->Type : 0;
}

bool D9MatToonKind(int kind) { return kind == 1 || kind == 2; }

void D9MatSetSpecular(int flag) { Graphics_D3D9_StateCache_EnableSpecular(flag); }

// The factor stage (when the factor's alpha is below 255) and the closing
// DISABLE stage, from stage `at`; the stage count.
int D9MatCloseCascade(D3D9BlendDescription* d, int at, int mode) {
  // At alpha 255 the factor would change nothing and its stage is left out. With `at` 1 and alpha
  // 100 the factor stage is 1, DISABLE is 2 and the count is 3; at alpha 255 DISABLE is 1 and the
  // count is 2.
  if ((d->textureFactor >> 24) < 255) {
    // Mode 11 multiplies the target by the source colour, so scaling the alpha would not fade it.
    // The colour is blended towards the white factor instead: at alpha 100 a black texel becomes
    // about 0.61 and darkens the target only to that share. The other modes scale the alpha.
    if (mode == 11)
      d->stages[at++] = D9MatStage(0, 0, D3DTOP_BLENDFACTORALPHA, D3DTA_CURRENT, D3DTA_TFACTOR, D3DTOP_SELECTARG1,
                                   D3DTA_CURRENT, D3DTA_CURRENT);
    else
      d->stages[at++] = D9MatStage(0, 0, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_MODULATE,
                                   D3DTA_CURRENT, D3DTA_TFACTOR);
  }
  d->stages[at++] = D9MatStage(0, 0, D3DTOP_DISABLE, D3DTA_CURRENT, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_CURRENT,
                               D3DTA_CURRENT);
  return at;
}

}  // namespace

// ---------------------------------------------------------------------------
// Textures of models

int MV1_ModelTextureGraph(const ModelTexture* t, bool skipOwnForBump) {
  if (t == nullptr) return -1;
  // The first source that applies wins: a graph the user set on this model's texture, the
  // texture's own image, a user graph on the shared base texture, then the base image.
  if (t->UserGraphSet == 1) return t->UserGraphHandle;
  // With skipOwnForBump a texture flagged as a bump image passes over its own image and falls
  // through to the base texture. The fixed-function sphere map asks for this; D9MatTextureStage
  // does not.
  if (t->UseOwnImage == 1 && !(skipOwnForBump && t->BumpImageFlag)) return t->GraphHandle;
  const ModelBaseTexture* b = t->BaseData;
  if (b == nullptr) return -1;
  if (b->UserGraphSet == 1) return b->UserGraphHandle;
  return b->GraphHandle;
}

D3D9ModelShaderCodes MV1_D3D9_BaseShaderCodes() {
  // Entries 1 and 2 change places between the variant table and the struct, so the two orders must
  // not be taken for one another.
  const int32_t* v = D3D9Shaders.modelVariant;
  return D3D9ModelShaderCodes{v[0], v[2], v[1], v[3]};
}

// ---------------------------------------------------------------------------
// Mesh material

int MV1_D3D9_SetupMeshMaterial(D3D9ModelShaderCodes* codes, D3D9BlendDescription* d, ModelMesh* mesh,
                               int* specular) {
  const ModelMaterial* m = mesh->Material;
  // A return of 0 means that there is nothing to draw; codes, description and specular flag are
  // then unwritten and no device state has been changed.
  if (m == nullptr) return 0;
  const DrawMaterialState& s = mesh->EffectiveDrawMaterial;
  const bool scale = s.UseColorScale != 0;
  D3DMATERIAL9 material{};
  material.Diffuse = D9MatColour(D9MatScaled(m->DiffuseColor, s.Diffuse, scale));
  // Tested after the colour scale, so a mesh faded out by its draw state alone is skipped as well.
  if (material.Diffuse.a <= 0.0000001f) return 0;
  material.Ambient = D9MatColour(D9MatScaled(m->AmbientColor, s.Ambient, scale));
  material.Specular = D9MatColour(D9MatScaled(m->SpecularColor, s.Specular, scale));
  material.Emissive = D9MatColour(D9MatScaled(m->EmissiveColor, s.Emissive, scale));
  material.Power = m->SpecularPower;
  D9MatLoad(material, m->TypeParameters);
  const ModelBaseMesh* b = mesh->BaseMesh;
  Graphics_D3D9_StateCache_SetCullMode(D9MatShadowPass() ? 0 : b->BackCulling);
  SetAddColor(m->DrawAddColor[0], m->DrawAddColor[1], m->DrawAddColor[2]);

  *d = D3D9BlendDescription{};
  // Only the alpha test, texture factor and blend are filled in here. The stages and the final
  // stage count come from MV1_D3D9_SetupMeshTextures, which has to run on the same description
  // afterwards.
  D9MatDescribeBlend(d, mesh, false);
  d->stageCount = m->DiffuseLayerCount;

  const int kind = D9MatKind(mesh);
  const bool shaders = GraphicsSystem.shaderSupport == 1;
  // Specular is on if the vertices carry a specular colour or if any channel of the scaled
  // material colour is above 0.00001.
  int spec = b->UseVertexSpecularColor || material.Specular.r > 0.00001f || material.Specular.g > 0.00001f ||
                     material.Specular.b > 0.00001f
                 ? 1 : 0;
  // The fixed-function toon cascade reads the specular colour as a stage argument. With the
  // device's specular switch on, it would be added once more after the last stage.
  if (!shaders && D9MatToonKind(kind)) spec = 0;
  *specular = spec;
  D9MatSetSpecular(spec);
  if (shaders || !D9MatToonKind(kind)) {
    Graphics_D3D9_StateCache_SetDiffuseFromVertex(b->UseVertexDiffuseColor ? 1 : 0);
    Graphics_D3D9_StateCache_SetSpecularFromVertex(b->UseVertexSpecularColor ? 1 : 0);
  } else {
    // Device lighting is off for toon kinds, so their fixed-function stages take both colours from
    // the vertices.
    Graphics_D3D9_StateCache_SetDiffuseFromVertex(1);
    Graphics_D3D9_StateCache_SetSpecularFromVertex(1);
  }
  // Kinds 1 to 8 turn device lighting off whatever the global switch says; only the remaining
  // kinds follow it.
  Graphics_D3D9_StateCache_EnableLighting(kind >= 1 && kind <= 8 ? 0 : D9MatLightingSwitch());

  D3D9ModelShaderCodes& c = *codes;
  // The digits are cleared before anything is added below. Normal mapping and specular add 160 and
  // 1 to the vertex code again, and if those digits were still set the sum would carry into the
  // next digit.
  if (kind >= 3 && kind <= 8) {
    c.vertex = D9MatClearDigit(c.vertex, 1, 2);
    c.vertex = D9MatClearDigit(c.vertex, 2, 20);
    c.vertex = D9MatClearDigit(c.vertex, 40, 4);
    c.vertex = D9MatClearDigit(c.vertex, 160, 2);
    c.vertex = D9MatClearDigit(c.vertex, 3840, 3);
    c.pixel = D9MatClearDigit(c.pixel, 2, 10);
    c.pixelPixel = D9MatClearDigit(c.pixelPixel, 2, 84);
    // The kind itself is a digit of the pixel code: kind 5 adds 1152000.
    c.pixel += kind * 230400;
  }
  if (kind == 1) {
    c.pixel += 1920, c.pixelPixel += 161280;
    if (m->DiffuseGradationBlendType == 2) c.pixel += 160, c.pixelPixel += 1344;
    // The digit needs specular to be on; without it there is no highlight for the gradation to
    // colour.
    if (m->SpecularGradationBlendType == 1 && spec) c.pixel += 80, c.pixelPixel += 672;
  }
  if (kind == 2) {
    // Each addition sets a digit of its own, so they can be made in any order. A kind 2 material
    // with gradation type 2, sphere map type 1 and specular adds 2880 + 160 + 640 + 1 = 3681 to
    // the pixel code.
    c.pixel += 2880, c.pixelPixel += 169344;
    // The gradation multiplies (blend type 2) or is laid over by its alpha,
    // as on the fixed-function stages.
    if (m->DiffuseGradationBlendType == 2) c.pixel += 160, c.pixelPixel += 1344;
    if (m->SphereMapTexture >= 0) {
      if (m->SphereMapBlendType == 2) c.pixel += 320, c.pixelPixel += 2688;
      if (m->SphereMapBlendType == 1) c.pixel += 640, c.pixelPixel += 5376;
    }
  }
  if (m->DiffuseLayerCount >= 2) {
    // The type is raised by one so that a second layer of type 0 differs from having no second
    // layer. Type 2 adds 11520 and 48384.
    const int type = m->DiffuseLayers[1].LayerValue;
    c.pixel += (type + 1) * 3840;
    c.pixelPixel += (type + 1) * 16128;
  }
  const ModelBaseMaterial* bm = m->BaseData;
  // MV1_D3D9_SetupMeshTextures tests the same condition before it binds the normal map to stage 1.
  // The two must agree, or the chosen shader and the bound textures no longer match.
  if (bm != nullptr && bm->NormalLayerCount > 0) {
    c.vertex += 160, c.pixel += 20, c.pixelVertexIndex += 4, c.pixelPixel += 168;
  }
  if (spec) c.vertex += 1, c.pixel += 1, c.pixelPixel += 1;
  if (m->SpecularLayerCount > 0) c.pixel += 40, c.pixelPixel += 336;
  return 1;
}

// ---------------------------------------------------------------------------
// Mesh textures

void MV1_D3D9_SetupMeshTextures(ModelBaseHandleData*, D3D9BlendDescription* d, ModelMesh* mesh, int shaderMode,
                                int* specular) {
  const ModelMaterial* m = mesh->Material;
  ModelHandleData* model = mesh->Container->Model;
  const int kind = D9MatKind(mesh);
  const bool toon = D9MatToonKind(kind);
  // The material set-up decided this by shader support in general; here it is decided again by how
  // this mesh is really drawn, since fixed function can be asked for even where shaders are
  // supported.
  if (!shaderMode && toon) *specular = 0;
  D9MatSetSpecular(*specular);

  // Texture scale of the diffuse layers.
  float scaleU = 1.0f, scaleV = 1.0f;
  bool scaled = false;
  // One scale serves all layers: the first of up to eight whose scale differs from 1 by more than
  // 0.0001. With layer 0 at 1 and layer 1 at 2, both are scaled by 2.
  for (int i = 0; i < m->DiffuseLayerCount && i < 8; ++i) {
    const ModelTexture* t = D9MatTexture(model, m->DiffuseLayers[i].Texture);
    if (t != nullptr && (std::fabs(t->ScaleU - 1.0f) > 0.0001f || std::fabs(t->ScaleV - 1.0f) > 0.0001f)) {
      scaleU = t->ScaleU, scaleV = t->ScaleV, scaled = true;
      break;
    }
  }
  const ModelFrame* frame = mesh->Container;
  const int first = m->DiffuseLayerCount > 0 ? D9MatTextureStage(model, m->DiffuseLayers[0].Texture, 0) : 0;
  // White multiplies neutrally, so a mesh without a diffuse texture shows its plain material or
  // vertex colour.
  const int diffuse = first > 0 ? first : D9MatWhite();

  if (shaderMode) {
    float rows[2][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}};
    if (frame->TextureAddressTransformUsed || scaled) {
      const Matrix4F& t = frame->TextureAddressTransform;
      // Columns 0 and 1 of the matrix become the two rows, so each new coordinate is the dot
      // product of one row with the old coordinates. Without a transform or scale the identity
      // rows above are sent.
      for (int r = 0; r < 4; ++r) rows[0][r] = t.m[r][0], rows[1][r] = t.m[r][1];
      rows[0][0] *= scaleU;
      rows[1][1] *= scaleV;
    }
    Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 0, 2, 88, rows, 2, 1);
    // Every stage starts at texture 0, which the test on stage 6 further down relies on to tell
    // that nothing was bound there.
    for (int i = 0; i < 16; ++i) d->stages[i] = D3D9StageRecord{0, 0, -1, -1, -1, -1, -1, -1, -1};
    // In shader mode each texture has a fixed stage, and a missing one does not move the others: 0
    // diffuse, 1 normal, 2 specular, 3 and 4 the gradations, 5 sphere map, 6 the brightness
    // lookup, 7 second diffuse layer, 8 to 10 shadow maps.
    d->stages[0].texture = static_cast<uint32_t>(diffuse);
    int count = 1;
    const ModelBaseMaterial* bm = m->BaseData;
    if (bm != nullptr && bm->NormalLayerCount > 0) {
      d->stages[1].texture = static_cast<uint32_t>(D9MatTextureStage(model, bm->NormalLayers[0].Texture, 1));
      d->stages[1].texCoordIndex = 1;
      count = 2;
    }
    // Toon meshes fill this stage even without a specular layer, with white in place of the map.
    if (m->SpecularLayerCount > 0 || toon) {
      const int spec = m->SpecularLayerCount > 0 ? D9MatTextureStage(model, m->SpecularLayers[0].Texture, 2) : 0;
      d->stages[2].texture = static_cast<uint32_t>(spec > 0 ? spec : D9MatWhite());
      d->stages[2].texCoordIndex = 2;
      count = 3;
    }
    if (toon) {
      int g = m->DiffuseGradationTexture >= 0 ? D9MatTextureStage(model, m->DiffuseGradationTexture, 3) : 0;
      if (g <= 0) g = D9MatGradationFallback(kind, m->DiffuseGradationTexture);
      // Has to follow D9MatTextureStage, which sets the address modes stored with the texture.
      D9MatToonStageClamp(3);
      d->stages[3].texture = static_cast<uint32_t>(g);
      d->stages[3].texCoordIndex = 3;
      int sg = m->SpecularGradationTexture >= 0 ? D9MatTextureStage(model, m->SpecularGradationTexture, 4) : 0;
      // The default here is built-in toon texture -2, whereas the diffuse gradation falls back to
      // -1.
      if (sg <= 0) sg = D9MatToon(m->SpecularGradationTexture < 0 ? m->SpecularGradationTexture : -2);
      D9MatToonStageClamp(4);
      d->stages[4].texture = static_cast<uint32_t>(sg);
      d->stages[4].texCoordIndex = 4;
      count = 5;
      if (m->SphereMapTexture >= 0) {
        const ModelTexture* sphere = D9MatTexture(model, m->SphereMapTexture);
        int st = D9MatTextureStage(model, m->SphereMapTexture, 5);
        if (sphere == nullptr || (sphere->BaseData != nullptr && sphere->BaseData->FallbackUsed)) st = 0;
        if (st <= 0) st = m->SphereMapBlendType == 2 ? D9MatWhite() : D9MatBlack();
        d->stages[5].texture = static_cast<uint32_t>(st);
        d->stages[5].texCoordIndex = 5;
        count = 6;
      }
      D9MatClampLinear(6);
      const float colour[4] = {m->OutlineColor.r, m->OutlineColor.g, m->OutlineColor.b, m->OutlineColor.a};
      // The reciprocal is sent to the shader: width 0.5 gives 2. A width of 0 sends 0 and avoids
      // the division.
      const float w = m->OutlineWidth != 0.0f ? 1.0f / m->OutlineWidth : 0.0f;
      const float inverse[4] = {w, w, w, w};
      Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 3, 2, 6, colour, 1, 1);
      Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 3, 2, 7, inverse, 1, 1);
    }
    if (m->DiffuseLayerCount >= 2) {
      d->stages[7].texture = static_cast<uint32_t>(D9MatTextureStage(model, m->DiffuseLayers[1].Texture, 7));
      d->stages[7].texCoordIndex = 7;
      count = 8;
    }
    for (int i = 0; i < 3; ++i) {
      // An empty slot is skipped without moving the others up: if only slot 1 is set, stage 9 is
      // filled and 8 and 10 stay empty.
      if (GraphicsSystem.shadowMapSlots[i] <= 0) continue;
      d->stages[8 + i].texture = static_cast<uint32_t>(GraphicsSystem.shadowMapSlots[i]);
      d->stages[8 + i].texCoordIndex = 8 + i;
      D9MatClampLinear(8 + i);
    }
    // Eleven stages are handed over whichever of them are filled; only a user shader's textures
    // can raise the number.
    count = 11;
    if (ModelSystem.UseUserShader) {
      const GraphicsSystemState& g = GraphicsSystem;
      // User textures replace the model's stage by stage, and a stage without one keeps the
      // model's texture. Beyond the count, gaps are emptied: a texture on stage 12 alone leaves 11
      // empty and makes the count 13.
      for (int stage = 0; stage < 16; ++stage) {
        const int handle = g.shaderTextures[stage];
        if (handle <= 0) {
          if (stage >= count) d->stages[stage].texture = 0;
          continue;
        }
        d->stages[stage].texture = static_cast<uint32_t>(handle);
        Graphics_D3D9_StateCache_SetAddressModes(g.textureAddressU[stage], g.textureAddressV[stage],
                                                 g.textureAddressW[stage], stage);
        D9MatFilters(g.drawMode, stage);
        if (stage + 1 > count) count = stage + 1;
      }
    }
    d->stageCount = count;
    Graphics_D3D9_StateCache_ApplyUserBlend(d, 1, 1, 1);
    // This lookup is a raw device texture and not a graph handle, so it cannot go through the
    // description and is bound after it has been applied. The cache record is written by hand as
    // well; otherwise the cache would misjudge what stage 6 holds the next time it compares.
    if (kind == 1 && d->stages[6].texture == 0 && D3D9Device.maxBrightnessTexture != nullptr) {
      D3D9Dev_SetTexture(6, D3D9Device.maxBrightnessTexture);
      D3D9State.stages[6].texture = reinterpret_cast<uintptr_t>(D3D9Device.maxBrightnessTexture);
    }
    Graphics_D3D9_StateCache_ResetTexCoordIndices();
    return;
  }

  // Fixed function: a stage cascade.
  if (scaled) {
    // Worked on as a copy, so the scale does not build up in the frame's own matrix from draw to
    // draw.
    Matrix4F t = frame->TextureAddressTransformUsed ? frame->TextureAddressTransform : Mat_Identity();
    t.m[0][0] *= scaleU;
    t.m[1][1] *= scaleV;
    for (int stage = 0; stage < 4; ++stage) Graphics_SetTextureTransform(1, &t, stage);
  } else {
    for (int stage = 0; stage < 4; ++stage)
      Graphics_SetTextureTransform(frame->TextureAddressTransformUsed, &frame->TextureAddressTransform, stage);
  }
  d->stages[0] = D9MatStage(diffuse, 0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE,
                            D3DTA_DIFFUSE);
  int at = 1;
  if (toon) {
    // The stage of the diffuse gradation: 1, or 2 once a sphere map has taken stage 1. Later
    // stages are counted from it. Kind 2 with a sphere map runs diffuse 0, sphere 1, gradation 2,
    // specular 3, then the closing stages from 4.
    int g = 1;
    // A sphere map whose texture has no image reads white (blend type 2) or black.
    const ModelTexture* sphere = D9MatTexture(model, m->SphereMapTexture);
    if (kind == 2 && m->SphereMapTexture >= 0 && m->SphereMapBlendType != 3) {
      Graphics_D3D9_StateCache_SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, 1);
      D9MatFilters(sphere != nullptr ? sphere->FilterMode : 1, 1);
      int st = MV1_ModelTextureGraph(sphere, true);
      if (sphere == nullptr || (sphere->BaseData != nullptr && sphere->BaseData->FallbackUsed)) st = 0;
      if (st <= 0) st = m->SphereMapBlendType == 2 ? D9MatWhite() : D9MatBlack();
      // Blend type 1 adds the sphere map and 2 multiplies it; any other type
      // leaves it out (its stage passes the colour on), as the shader codes
      // give it no sphere digit.
      const int type = m->SphereMapBlendType;
      const int op = type == 1 ? D3DTOP_ADD : type == 2 ? D3DTOP_MODULATE : D3DTOP_SELECTARG2;
      d->stages[1] = D9MatStage(st, 2, op, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT,
                                D3DTA_CURRENT);
      g = 2;
    }
    int gradation = m->DiffuseGradationTexture >= 0 ? D9MatTextureStage(model, m->DiffuseGradationTexture, g) : 0;
    if (gradation <= 0) gradation = D9MatGradationFallback(kind, m->DiffuseGradationTexture);
    // Overrides the address modes that D9MatTextureStage may just have set from the texture.
    Graphics_D3D9_StateCache_SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, g);
    d->stages[g] = D9MatStage(gradation, 1,
                              m->DiffuseGradationBlendType == 2 ? D3DTOP_MODULATE : D3DTOP_BLENDTEXTUREALPHA,
                              D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT);
    at = g + 1;
    if (kind == 1) {
      // A temporary register lets the shaded colour wait in TEMP while the next stage multiplies
      // the specular gradation by the specular colour; a third stage joins the two. Without it a
      // single stage puts the gradation straight onto the colour.
      const bool temp = D3D9Device.tempRegister != 0;
      const int type = m->SpecularGradationBlendType;
      // Without the temporary register an additive gradation passes over the model's texture and
      // takes a built-in one below.
      int spec = m->SpecularGradationTexture >= 0 && !(!temp && type == 1)
                     ? D9MatTextureStage(model, m->SpecularGradationTexture, g + 1)
                     : 0;
      if (spec <= 0) spec = D9MatToon(m->SpecularGradationTexture < 0 ? m->SpecularGradationTexture : -2);
      Graphics_D3D9_StateCache_SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP, g + 1);
      if (temp) {
        d->stages[g].resultTemp = 1;
        d->stages[g + 1] = D9MatStage(spec, 2, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_SPECULAR, D3DTOP_SELECTARG1,
                                      D3DTA_CURRENT, D3DTA_CURRENT);
        // Type 1 adds the highlight to the waiting colour, other types blend it over by the
        // current alpha. Either way the alpha is taken back from TEMP.
        d->stages[g + 2] = type == 1 ? D9MatStage(0, 0, D3DTOP_ADD, D3DTA_TEMP, D3DTA_CURRENT, D3DTOP_SELECTARG1,
                                                  D3DTA_TEMP, D3DTA_CURRENT)
                                     : D9MatStage(0, 0, D3DTOP_BLENDCURRENTALPHA, D3DTA_CURRENT, D3DTA_TEMP,
                                                  D3DTOP_SELECTARG1, D3DTA_TEMP, D3DTA_CURRENT);
        at = g + 3;
      } else {
        d->stages[g + 1] = D9MatStage(spec, 2, type == 1 ? D3DTOP_ADD : D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE,
                                      D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_CURRENT);
        at = g + 2;
      }
    } else {
      // Kind 2 has no specular gradation stage here: the specular colour is added as it is.
      d->stages[g + 1] = D9MatStage(0, 0, D3DTOP_ADD, D3DTA_SPECULAR, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT,
                                    D3DTA_CURRENT);
      at = g + 2;
    }
  } else if (m->DiffuseLayerCount >= 2) {
    const int second = D9MatTextureStage(model, m->DiffuseLayers[1].Texture, 1);
    // Layer type 0 and unknown types lay the second texture over the first by its alpha.
    // MODULATE2X doubles the product, so 0.5 times 0.5 stays 0.5.
    int op = D3DTOP_BLENDTEXTUREALPHA;
    switch (m->DiffuseLayers[1].LayerValue) {
      case 1: op = D3DTOP_ADD; break;
      case 2: op = D3DTOP_MODULATE; break;
      case 3: op = D3DTOP_MODULATE2X; break;
      default: break;
    }
    d->stages[1] = D9MatStage(second, 1, op, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG1, D3DTA_CURRENT,
                              D3DTA_CURRENT);
    at = 2;
  }
  // Has to be the same mode as D9MatDescribeBlend used, shadow pass included, or the factor stage
  // would fade the mesh for a different blend.
  const int mode = D9MatShadowPass() ? 0 : D9MatBlendMode(mesh);
  // Replaces the provisional count from the material set-up and includes the DISABLE stage.
  d->stageCount = D9MatCloseCascade(d, at, mode);
  Graphics_D3D9_StateCache_ApplyUserBlend(d, 0, 1, 0);
}

// ---------------------------------------------------------------------------
// Outline

int MV1_D3D9_SetupOutlineMaterial(D3D9BlendDescription* d, ModelMesh* mesh, float width) {
  const ModelMaterial* m = mesh->Material;
  D3DMATERIAL9 material{};
  // Alpha is fixed at 1; the outline's opacity comes from the texture factor that
  // D9MatDescribeBlend computes from the blend parameter. The other colours stay zero.
  material.Diffuse = D3DCOLORVALUE{m->OutlineColor.r, m->OutlineColor.g, m->OutlineColor.b, 1.0f};
  D9MatLoad(material, m->TypeParameters);
  const float w[4] = {width, width, width, width};
  Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 0, 2, 42, w, 1, 1);
  // Fixed for outlines, whatever the mesh's own culling setting, and in shadow passes too.
  Graphics_D3D9_StateCache_SetCullMode(2);
  SetAddColor(m->DrawAddColor[0], m->DrawAddColor[1], m->DrawAddColor[2]);
  // The stages stay as the mesh's texture set-up left them.
  D9MatDescribeBlend(d, mesh, true);
  // Provisional: MV1_D3D9_SetupOutlineTextures sets the count that is applied.
  d->stageCount = 1;
  D9MatSetSpecular(0);
  return Graphics_D3D9_StateCache_EnableLighting(0);
}

void MV1_D3D9_SetupOutlineTextures(ModelBaseHandleData*, D3D9BlendDescription* d, ModelMesh* mesh, int shaderMode) {
  const int white = D9MatWhite();
  if (shaderMode) {
    // Only stage 0 is replaced. Stages 1 and 2 are applied as the mesh left them, so the
    // description has to be the one its textures were set up in.
    d->stages[0].texture = static_cast<uint32_t>(white);
    d->stages[0].texCoordIndex = 0;
    d->stageCount = 3;
    Graphics_D3D9_StateCache_ApplyUserBlend(d, 1, 1, 1);
    Graphics_D3D9_StateCache_ResetTexCoordIndices();
    return;
  }
  // White times the diffuse colour gives the plain outline colour, and everything from stage 1 on
  // is overwritten by the closing stages.
  d->stages[0] = D9MatStage(white, 0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE,
                            D3DTA_DIFFUSE);
  d->stageCount = D9MatCloseCascade(d, 1, D9MatBlendMode(mesh));
  Graphics_D3D9_StateCache_ApplyUserBlend(d, 0, 1, 0);
}
