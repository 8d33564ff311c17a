// Korvan: model drawing on the Direct3D 11 back end: the shader choice of a
// triangle list over the model pack's 18 tables, the lazily made model
// shader objects and input layouts, the user shaders of model drawing, the
// model vertex writer, the model code's scratch memory and the CPU skinning
// of free-bone lists.
#include "KvModelD3D11.h"

#include <climits>
#include <cstdint>
#include <cstring>

#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsShader.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvModel.h"

// Tables 1-18 of the model pack in slot order.
const int32_t ModelShaderTableCount[KV_MODEL_SHADER_TABLES + 1] = {0,  2,  48, 192, 72,  240, 18,  6,   24, 6,
                                                                   24, 960, 24, 2,   8,   10,  320, 120, 400};
const int32_t ModelShaderTableFirst[KV_MODEL_SHADER_TABLES + 1] = {0,   0,    2,    50,   242,  314,  554,
                                                                   572, 578,  602,  608,  632,  1592, 1616,
                                                                   1618, 1626, 1636, 1956, 2076};
static_assert(2076 + 400 == KV_D3D11_MODEL_SLOTS, "the tables fill the model pack");

namespace {

// Kinds of the back end's light slots 0-2 (0 for a disabled slot).
void LightKinds(int kinds[3]) {
  const D3D11StateCache& c = D3D11State;
  for (int i = 0; i < 3; ++i) {
    int type = c.lightEnabled[i] ? static_cast<int>(c.lights[i].Type) : 0;
    kinds[i] = type >= 1 && type <= 3 ? type : 0;
  }
}

int EnabledLights() {
  int count = 0;
  for (int i = 0; i < KV_D3D11_LIGHT_SLOTS; ++i) count += D3D11State.lightEnabled[i] ? 1 : 0;
  return count;
}

int Slot(int table, int index) {
  if (index < 0 || index >= ModelShaderTableCount[table]) return -1;
  return ModelShaderTableFirst[table] + index;
}

bool HasCode(int slot) { return slot >= 0 && slot < KV_D3D11_MODEL_SLOTS && D3D11Packs.model[slot].size > 0; }

}  // namespace

int Graphics_D3D11_LightPattern20() {
  int k[3];
  LightKinds(k);
  // The ranks hold only for non-increasing kinds, which the light system's
  // fill order (directional, spot, point) gives.
  return D3D11Packs.threeLights[k[0] * 16 + k[1] * 4 + k[2]];
}

int Graphics_D3D11_LightPattern10() {
  int k[3];
  LightKinds(k);
  auto fold = [](int kind) { return kind == 0 ? 0 : kind == 3 ? 2 : 1; };
  return D3D11Packs.reducedLights[fold(k[0]) * 9 + fold(k[1]) * 3 + fold(k[2])];
}

int Graphics_D3D11_ModelShaderTables_Setup() { return Graphics_D3D11_ShaderPack_OpenModel(); }

void* Graphics_D3D11_ModelShader(int slot, int vertex) {
  if (!HasCode(slot)) return nullptr;
  D3D11ModelShader& m = D3D11Shaders.model[slot];
  if (m.object != nullptr) return m.object;
  const D3D11ShaderCode& code = D3D11Packs.model[slot];
  if (vertex) {
    ID3D11VertexShader* made = nullptr;
    if (D3D11Dev_CreateVertexShader(code.code, static_cast<SIZE_T>(code.size), nullptr, &made) != S_OK ||
        made == nullptr)
      return nullptr;
    m.object = made;
    m.kind = KV_D3D11_VS;
  } else {
    ID3D11PixelShader* made = nullptr;
    if (D3D11Dev_CreatePixelShader(code.code, static_cast<SIZE_T>(code.size), nullptr, &made) != S_OK ||
        made == nullptr)
      return nullptr;
    m.object = made;
    m.kind = KV_D3D11_PS;
  }
  return m.object;
}

// The input signature of model layout group (tangent + 2 x skinning): the
// per-vertex lighting shader of that group without shadow, fog or lights.
int Graphics_D3D11_Shader_ModelLayoutSignature(int group, D3D11ShaderCode* code) {
  if (group < 0 || group >= 6 || !Graphics_D3D11_ModelShaderTables_Setup()) return -1;
  int slot = Slot(11, group * 80);
  if (Graphics_D3D11_ModelShader(slot, 1) == nullptr) return -1;
  *code = D3D11Packs.model[slot];
  return 0;
}

// ---------------------------------------------------------------------------
// User shaders

static void* UserShaderObject(int handle, int kind) {
  ShaderHandleData* record = handle > 0 ? Shader_Lookup(handle, 0) : nullptr;
  if (record == nullptr || record->kind != kind || record->backend == nullptr) return nullptr;
  return record->backend->object;
}

int Graphics_D3D11_StateCache_BindVertexShaderHandle(int handle) {
  void* object = UserShaderObject(handle, KV_SHADER_VERTEX);
  if (object == nullptr) return -1;
  return Graphics_D3D11_StateCache_BindVertexShader(static_cast<ID3D11VertexShader*>(object), 0);
}

int Graphics_D3D11_StateCache_BindGeometryShaderHandle(int handle) {
  void* object = UserShaderObject(handle, KV_SHADER_GEOMETRY);
  if (object == nullptr) return -1;
  return Graphics_D3D11_StateCache_BindGeometryShader(static_cast<ID3D11GeometryShader*>(object));
}

int Graphics_D3D11_StateCache_BindPixelShaderHandle(int handle) {
  void* object = UserShaderObject(handle, KV_SHADER_PIXEL);
  if (object == nullptr) return -1;
  return Graphics_D3D11_StateCache_BindPixelShader(static_cast<ID3D11PixelShader*>(object), 0);
}

// ---------------------------------------------------------------------------
// The choice

void MV1_D3D11_ShaderChoice(ModelMesh* mesh, int skinning, int outline, ModelShaderChoice* out) {
  const ModelMaterial* m = mesh != nullptr ? mesh->Material : nullptr;
  const ModelBaseMaterial* base = m != nullptr ? m->BaseData : nullptr;
  const D3D11StateCache& c = D3D11State;
  const int skin = skinning == 1 || skinning == 2 ? skinning : 0;  // free bones draw as rigid
  const int t = base != nullptr && base->NormalLayerCount > 0 ? 1 : 0;
  const int fog = c.fogEnable && c.fogMode >= 0 && c.fogMode <= 3 ? c.fogMode : 0;
  const int shadow = Graphics_D3D11_ShadowMapsInUse() ? 1 : 0;
  const int kind = base != nullptr ? base->Type : 0;
  const int toon = kind == 1 || kind == 2 ? kind : 0;

  // Alpha test: the reference always, the comparison for the shaders that
  // read it.
  const int testOn = m != nullptr && m->AlphaTestEnable ? 1 : 0;
  const int a = Graphics_D3D11_Shader_AlphaTestVariant(testOn, testOn ? m->AlphaTestMode : 5);
  Graphics_D3D11_StateCache_SetAlphaTestRef(testOn ? m->AlphaTestParameter : -1);
  if (a) Graphics_D3D11_StateCache_SetAlphaTestFunc(m->AlphaTestMode);

  int second = 0;
  if (m != nullptr && m->DiffuseLayerCount >= 2) {
    int type = m->DiffuseLayers[1].LayerValue;
    second = type >= 0 && type <= 3 ? type + 1 : 0;  // unknown blend types lay nothing over
  }
  const int d = m != nullptr && m->DiffuseGradationBlendType == 2 ? 1 : 0;
  const int s = m != nullptr && m->SpecularGradationBlendType == 1 ? 1 : 0;
  int sphere = 0;
  if (m != nullptr && m->SphereMapTexture >= 0) sphere = m->SphereMapBlendType == 1 ? 2 : m->SphereMapBlendType == 2 ? 1 : 0;
  const int lights = EnabledLights();

  *out = ModelShaderChoice{-1, -1, -1, -1, 0, t, skin};
  const int st = skin * 2 + t;
  if (outline && GraphicsSystem.shadowMapDrawing) {
    out->vertexSlot = Slot(7, st);
    out->pixelSlot = Slot(13, a);
  } else if (outline) {
    out->vertexSlot = Slot(8, st * 4 + fog);
    out->pixelSlot = Slot(15, a);
  } else if (ModelSystem.DrawShaderMode == 1) {
    out->perPixelVertex = out->vertexSlot = Slot(2, st * 4);
    out->perPixelPixel = out->pixelSlot = Slot(1, t);
    out->usePerPixel = 1;
    return;
  } else if (GraphicsSystem.shadowMapDrawing) {
    out->vertexSlot = Slot(9, st);
    if (toon == 1)
      out->pixelSlot = Slot(12, d * 2 + a);
    else if (toon == 2)
      out->pixelSlot = Slot(12, ((3 + sphere) * 2) * 2 + a);
    else
      out->pixelSlot = Slot(13, a);
  } else if (kind >= 3 && kind <= 8) {
    out->vertexSlot = Slot(10, st * 4);
    out->pixelSlot = Slot(6, kind * 2 + a);
  } else if (c.lightingEnable) {
    const int p20 = Graphics_D3D11_LightPattern20(), p10 = Graphics_D3D11_LightPattern10();
    out->vertexSlot = Slot(11, (((shadow * 3 + skin) * 2 + t) * 4 + fog) * 20 + p20);
    if (toon == 1)
      out->pixelSlot = Slot(16, ((((shadow * 2 + d) * 2 + s) * 2 + t) * 10 + p10) * 2 + a);
    else if (toon == 2)
      out->pixelSlot = Slot(17, ((shadow * 3 + sphere) * 10 + p10) * 2 + a);
    else
      out->pixelSlot = Slot(18, (((shadow * 5 + second) * 2 + t) * 10 + p10) * 2 + a);
    if (lights > 0) {
      const int n = (lights > 6 ? 6 : lights) - 1;
      out->perPixelVertex = Slot(2, ((shadow * 3 + skin) * 2 + t) * 4 + fog);
      if (toon == 1)
        out->perPixelPixel = Slot(3, ((((shadow * 2 + d) * 2 + s) * 2 + t) * 6 + n) * 2 + a);
      else if (toon == 2)
        out->perPixelPixel = Slot(4, ((shadow * 3 + sphere) * 6 + n) * 2 + a);
      else
        out->perPixelPixel = Slot(5, (((shadow * 5 + second) * 2 + t) * 6 + n) * 2 + a);
    }
  } else {
    out->vertexSlot = Slot(10, st * 4 + fog);
    if (toon != 0)
      out->pixelSlot = Slot(14, ((toon - 1) * 2 + (toon == 1 ? d : 0)) * 2 + a);
    else
      out->pixelSlot = Slot(15, second * 2 + a);
  }
  const bool available = HasCode(out->perPixelVertex) && HasCode(out->perPixelPixel);
  if (!available) out->perPixelVertex = out->perPixelPixel = -1;
  out->usePerPixel = available && (lights > 3 || D3D11Backend.modelShading) ? 1 : 0;
}

int MV1_D3D11_ShaderSetup(ModelMesh* mesh, int skinning, int outline) {
  if (!Graphics_D3D11_ModelShaderTables_Setup()) return 0;
  ModelShaderChoice choice;
  MV1_D3D11_ShaderChoice(mesh, skinning, outline, &choice);

  bool library = true;
  if (ModelSystem.UseUserShader) {
    const GraphicsSystemState& g = GraphicsSystem;
    bool failed = false;
    if (g.userVertexShader > 0 && Graphics_D3D11_StateCache_BindVertexShaderHandle(g.userVertexShader) != 0)
      failed = true;
    if (!failed && g.userGeometryShader > 0 &&
        Graphics_D3D11_StateCache_BindGeometryShaderHandle(g.userGeometryShader) != 0)
      failed = true;
    if (!failed && g.userPixelShader > 0 && Graphics_D3D11_StateCache_BindPixelShaderHandle(g.userPixelShader) != 0)
      failed = true;
    library = failed;
  }

  if (library) {
    const bool perPixel = choice.usePerPixel != 0;
    const int vertexSlot = perPixel ? choice.perPixelVertex : choice.vertexSlot;
    const int pixelSlot = perPixel ? choice.perPixelPixel : choice.pixelSlot;
    auto* vertex = static_cast<ID3D11VertexShader*>(Graphics_D3D11_ModelShader(vertexSlot, 1));
    if (vertex == nullptr) {
      LogWriteUtf16(perPixel ? u"MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その１\n"
                             : u"MV1_D3D11_ShaderSetup で頂点シェーダーの作成に失敗しました その２\n");
      return 0;
    }
    Graphics_D3D11_StateCache_BindVertexShader(vertex, 0);
    if (D3D11State.geometryShader != nullptr) Graphics_D3D11_StateCache_ClearGeometryShader();
    auto* pixel = static_cast<ID3D11PixelShader*>(Graphics_D3D11_ModelShader(pixelSlot, 0));
    if (pixel == nullptr) {
      LogWriteUtf16(perPixel ? u"MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その１\n"
                             : u"MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２\n");
      return 0;
    }
    Graphics_D3D11_StateCache_BindPixelShader(pixel, 0);
  }

  if (Graphics_D3D11_InputLayout_Model_Create(choice.tangent, choice.skinning) != 0) return 0;
  Graphics_D3D11_StateCache_BindInputLayout(D3D11Backend.modelLayouts[choice.tangent + 2 * choice.skinning]);
  return 1;
}

// ---------------------------------------------------------------------------
// Model vertices

int MV1_D3D11_VertexSize(int tangent, int skinning) {
  return (tangent ? 88 : 64) + (skinning == 1 ? 20 : skinning == 2 ? 40 : 0);
}

uint8_t* MV1_D3D11_WriteVertex(uint8_t* cursor, const Vector3F* position, const Vector3F* normal,
                               const uint8_t* diffuse, const uint8_t* specular, const float* uv0, const float* uv1,
                               const Vector3F* tangent, const Vector3F* binormal, const uint8_t* indices0,
                               const float* weights0, const uint8_t* indices1, const float* weights1) {
  static const Vector3F kZero{0, 0, 0};
  static const uint8_t kWhite[4] = {255, 255, 255, 255};
  std::memcpy(cursor, position != nullptr ? position : &kZero, 12);
  std::memcpy(cursor + 12, normal != nullptr ? normal : &kZero, 12);
  const uint8_t* colours[2] = {diffuse != nullptr ? diffuse : kWhite, specular != nullptr ? specular : kWhite};
  for (int c = 0; c < 2; ++c) {
    uint8_t* at = cursor + 24 + c * 4;
    at[0] = colours[c][2];
    at[1] = colours[c][1];
    at[2] = colours[c][0];
    at[3] = colours[c][3];
  }
  const float* set0 = uv0;
  const float* set1 = uv1 != nullptr ? uv1 : uv0;
  const float sets[2][4] = {{set0 != nullptr ? set0[0] : 0.0f, set0 != nullptr ? set0[1] : 0.0f, 1.0f, 1.0f},
                            {set1 != nullptr ? set1[0] : 0.0f, set1 != nullptr ? set1[1] : 0.0f, 1.0f, 1.0f}};
  std::memcpy(cursor + 32, sets, 32);
  uint8_t* at = cursor + 64;
  if (tangent != nullptr) {
    std::memcpy(at, tangent, 12);
    at += 12;
  }
  if (binormal != nullptr) {
    std::memcpy(at, binormal, 12);
    at += 12;
  }
  auto blend = [&at](const uint8_t* indices, const float* weights) {
    if (indices != nullptr) {
      for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(indices[i] * 3);
      at += 4;
    }
    if (weights != nullptr) {
      std::memcpy(at, weights, 16);
      at += 16;
    }
  };
  blend(indices0, weights0);
  blend(indices1, weights1);
  return at;
}

// ---------------------------------------------------------------------------
// The model code's scratch memory

namespace {
struct CommonBuffer {
  void* block;
  int64_t size;
};
CommonBuffer g_common;
}  // namespace

int MV1_D3D11_ReserveCommonBuffer(int64_t size) {
  if (size <= g_common.size) return 0;
  MV1_D3D11_FreeCommonBuffer();
  constexpr int64_t kSpare = 16384;
  if (size > INT64_MAX - kSpare - 15) {
    LogPrintfUtf16(u"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )\n", -1);
    return -1;
  }
  const int64_t rounded = (size + kSpare + 15) / 16 * 16;
  g_common.block = KV_ALLOC(static_cast<uint64_t>(rounded));
  if (g_common.block == nullptr) {
    LogPrintfUtf16(u"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )\n",
                   rounded > INT32_MAX ? INT32_MAX : static_cast<int>(rounded));
    return -1;
  }
  g_common.size = rounded;
  return 0;
}

int MV1_D3D11_FreeCommonBuffer() {
  if (g_common.block != nullptr) KV_FREE(g_common.block);
  g_common = CommonBuffer{nullptr, 0};
  return 0;
}

int MV1_D3D11_EndModelDrawing() { return MV1_D3D11_FreeCommonBuffer(); }
void* MV1_D3D11_CommonBuffer() { return g_common.block; }
int64_t MV1_D3D11_CommonBufferSize() { return g_common.size; }

// ---------------------------------------------------------------------------
// CPU skinning of free-bone lists

namespace {

template <typename Real, typename Matrix>
void SkinVertices(const uint8_t* vertices, int stride, int count, int maxPairs, const Matrix* const* bones,
                  int boneCount, const float* shapePositions, uint8_t* out, int outStride) {
  for (int i = 0; i < count; ++i) {
    const uint8_t* v = vertices + static_cast<size_t>(i) * static_cast<size_t>(stride);
    float position[3], normal[3];
    std::memcpy(position, shapePositions != nullptr ? shapePositions + i * 3 : reinterpret_cast<const float*>(v), 12);
    std::memcpy(normal, v + 16, 12);
    const uint8_t* pairs = v + 32;
    Real m[3][4] = {};
    int32_t first = -1;
    float firstWeight = 0;
    if (maxPairs > 0) {
      std::memcpy(&first, pairs, 4);
      std::memcpy(&firstWeight, pairs + 4, 4);
    }
    if (first >= 0 && first < boneCount && firstWeight == 1.0f && bones[first] != nullptr) {
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) m[r][c] = static_cast<Real>(bones[first]->m[r][c]);
    } else {
      for (int p = 0; p < maxPairs; ++p) {
        int32_t index = 0;
        float weight = 0;
        std::memcpy(&index, pairs + p * 8, 4);
        std::memcpy(&weight, pairs + p * 8 + 4, 4);
        if (index == -1) break;
        if (weight == 0.0f || index < 0 || index >= boneCount || bones[index] == nullptr) continue;
        const Real w = static_cast<Real>(weight);
        for (int r = 0; r < 3; ++r)
          for (int c = 0; c < 4; ++c) m[r][c] += w * static_cast<Real>(bones[index]->m[r][c]);
      }
    }
    float result[6];
    for (int r = 0; r < 3; ++r) {
      result[r] = static_cast<float>(m[r][0] * position[0] + m[r][1] * position[1] + m[r][2] * position[2] + m[r][3]);
      result[3 + r] = static_cast<float>(m[r][0] * normal[0] + m[r][1] * normal[1] + m[r][2] * normal[2]);
    }
    uint8_t* o = out + static_cast<size_t>(i) * static_cast<size_t>(outStride);
    std::memcpy(o, result, 24);
  }
}

}  // namespace

void MV1_D3D11_SkinFreeBoneVertices(const uint8_t* vertices, int stride, int count, int maxPairs,
                                    const Matrix34T* const* bones, int boneCount, const float* shapePositions,
                                    uint8_t* out, int outStride) {
  SkinVertices<float>(vertices, stride, count, maxPairs, bones, boneCount, shapePositions, out, outStride);
}

void MV1_D3D11_SkinFreeBoneVerticesD(const uint8_t* vertices, int stride, int count, int maxPairs,
                                     const Matrix34TD* const* bones, int boneCount, const float* shapePositions,
                                     uint8_t* out, int outStride) {
  SkinVertices<double>(vertices, stride, count, maxPairs, bones, boneCount, shapePositions, out, outStride);
}
