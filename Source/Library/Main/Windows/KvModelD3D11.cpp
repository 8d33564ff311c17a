// Korvan: model drawing on the Direct3D 11 back end: the shader choice of a
// triangle list over the model pack's 18 tables, the lazily made model
// shader objects and input layouts, the user shaders of model drawing, the
// model vertex writer, the model code's scratch memory and the CPU skinning
// of free-bone lists.
#include "KvModelD3D11.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsShader.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelBackend.h"

// Tables 1-18 of the model pack in slot order.
const int32_t ModelShaderTableCount[KV_MODEL_SHADER_TABLES + 1] = {0,  2,  48, 192, 72,  240, 18,  6,   24, 6,
                                                                   24, 960, 24, 2,   8,   10,  320, 120, 400};
// The first slot of a table is the sum of the counts before it: table 3 starts at 2 + 48 = 50,
// table 4 at 50 + 192 = 242. Entry 0 is a filler because tables count from 1. A changed count
// moves the start of the tables after it, and the assertion below checks only the last one.
const int32_t ModelShaderTableFirst[KV_MODEL_SHADER_TABLES + 1] = {0,   0,    2,    50,   242,  314,  554,
                                                                   572, 578,  602,  608,  632,  1592, 1616,
                                                                   1618, 1626, 1636, 1956, 2076};
static_assert(2076 + 400 == KV_D3D11_MODEL_SLOTS, "the tables fill the model pack");

namespace {

// Kinds of the back end's light slots 0-2 (0 for a disabled slot).
void LightKinds(int kinds[3]) {
  const D3D11StateCache& c = D3D11State;
  for (int i = 0; i < 3; ++i) {
    // A disabled slot or a type outside 1 to 3 becomes 0, so a kind fits in the two bits that
    // Graphics_D3D11_LightPattern20 gives it.
    int type = c.lightEnabled[i] ? static_cast<int>(c.lights[i].Type) : 0;
    kinds[i] = type >= 1 && type <= 3 ? type : 0;
  }
}

// Counts over the whole range of light slots, unlike LightKinds, which looks at the first three.
// The difference is what lets the shader choice notice a fourth light.
int EnabledLights() {
  int count = 0;
  for (int i = 0; i < KV_D3D11_LIGHT_SLOTS; ++i) count += D3D11State.lightEnabled[i] ? 1 : 0;
  return count;
}

// Turns a table and an index within it into a slot of the pack: Slot(11, 80) is 632 + 80 = 712. An
// index outside the table gives -1, which HasCode and Graphics_D3D11_ModelShader take as no
// shader. The table number itself isn't checked and must be 1 to 18.
int Slot(int table, int index) {
  if (index < 0 || index >= ModelShaderTableCount[table]) return -1;
  return ModelShaderTableFirst[table] + index;
}

// A size of 0 marks a slot for which the pack holds no shader.
bool HasCode(int slot) { return slot >= 0 && slot < KV_D3D11_MODEL_SLOTS && D3D11Packs.model[slot].size > 0; }

}  // namespace

// Ranks the kinds of the first three lights. Four kinds in three slots, in non-increasing order,
// make 20 combinations, which is the radix the vertex index of table 11 uses. Kinds 3, 1, 0 look
// up entry 3 * 16 + 1 * 4 + 0 = 52.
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
  // Merges kinds 1 and 2, which leaves three kinds and 10 non-increasing combinations for the
  // pixel shader tables. The fold keeps the order of the kinds, so sorted input stays sorted: 3,
  // 2, 1 becomes 2, 1, 1 and looks up entry 18 + 3 + 1 = 22.
  auto fold = [](int kind) { return kind == 0 ? 0 : kind == 3 ? 2 : 1; };
  return D3D11Packs.reducedLights[fold(k[0]) * 9 + fold(k[1]) * 3 + fold(k[2])];
}

// Nonzero means success here, whereas Graphics_D3D11_InitModelShaders turns the same result into 0
// or -1.
int Graphics_D3D11_ModelShaderTables_Setup() { return Graphics_D3D11_ShaderPack_OpenModel(); }

// Model loads make sure the model shader set is ready before they build.
int Graphics_D3D11_InitModelShaders() { return Graphics_D3D11_ShaderPack_OpenModel() != 0 ? 0 : -1; }
int D3D11_InitModelShaders() { return Graphics_D3D11_InitModelShaders(); }

// Makes the shader of a slot on first use and returns the stored object from then on. The caller
// casts the untyped result according to the vertex flag, so a slot has to be asked for with the
// same flag each time. A failed creation stores nothing, and a later call tries again.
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
    // Records which interface the object has, since the returned pointer doesn't tell.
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
  // Steps of 80 skip the 4 fog modes times 20 light patterns of table 11, with the shadow digit at
  // 0. Group 3 (tangent 1, skinning 1) gives index 240 and slot 872. The numbering must stay in
  // step with the vertex index built in MV1_D3D11_ShaderChoice.
  int slot = Slot(11, group * 80);
  if (Graphics_D3D11_ModelShader(slot, 1) == nullptr) return -1;
  *code = D3D11Packs.model[slot];
  return 0;
}

// ---------------------------------------------------------------------------
// User shaders

static void* UserShaderObject(int handle, int kind) {
  // Returns null for a handle of 0 or less, a missing record, a shader of another stage or one
  // without a device object. The kind test is what makes the casts in the three binding functions
  // below valid.
  ShaderHandleData* record = handle > 0 ? Shader_Lookup(handle, 0) : nullptr;
  if (record == nullptr || record->kind != kind || record->backend == nullptr) return nullptr;
  return record->backend->object;
}

int Graphics_D3D11_StateCache_BindVertexShaderHandle(int handle) {
  void* object = UserShaderObject(handle, KV_SHADER_VERTEX);
  // Returning before the state cache is touched leaves the shader bound so far in place; the
  // geometry and pixel forms do the same.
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
  // Works out slots without making or binding a shader, though it does send the alpha test
  // settings to the state cache. The indices below are mixed-radix numbers: each digit is
  // multiplied by the sizes of those after it, and the product of the sizes has to match the
  // table's count. A missing mesh, material or base is allowed and falls back to 0 for the values
  // read from it.
  const ModelMaterial* m = mesh != nullptr ? mesh->Material : nullptr;
  const ModelBaseMaterial* base = m != nullptr ? m->BaseData : nullptr;
  const D3D11StateCache& c = D3D11State;
  const int skin = skinning == 1 || skinning == 2 ? skinning : 0;  // free bones draw as rigid
  const int t = base != nullptr && base->NormalLayerCount > 0 ? 1 : 0;
  // Fog that is off or has a mode outside 0 to 3 takes digit 0, so the digit stays within its four
  // values.
  const int fog = c.fogEnable && c.fogMode >= 0 && c.fogMode <= 3 ? c.fogMode : 0;
  const int shadow = Graphics_D3D11_ShadowMapsInUse() ? 1 : 0;
  const int kind = base != nullptr ? base->Type : 0;
  const int toon = kind == 1 || kind == 2 ? kind : 0;

  // Alpha test: the reference always, the comparison for the shaders that
  // read it.
  const int testOn = m != nullptr && m->AlphaTestEnable ? 1 : 0;
  const int a = Graphics_D3D11_Shader_AlphaTestVariant(testOn, testOn ? m->AlphaTestMode : 5);
  // The reference is also sent when the test is off, as -1, so the value of an earlier material
  // doesn't linger.
  Graphics_D3D11_StateCache_SetAlphaTestRef(testOn ? m->AlphaTestParameter : -1);
  if (a) Graphics_D3D11_StateCache_SetAlphaTestFunc(m->AlphaTestMode);

  int second = 0;
  if (m != nullptr && m->DiffuseLayerCount >= 2) {
    // Digit 0 stands for no second layer, so blend types 0 to 3 move up to 1 to 4. That makes the
    // five values by which tables 5, 15 and 18 are spaced.
    int type = m->DiffuseLayers[1].LayerValue;
    second = type >= 0 && type <= 3 ? type + 1 : 0;  // unknown blend types lay nothing over
  }
  const int d = m != nullptr && m->DiffuseGradationBlendType == 2 ? 1 : 0;
  const int s = m != nullptr && m->SpecularGradationBlendType == 1 ? 1 : 0;
  int sphere = 0;
  // The digits run opposite to the blend types: type 1 becomes 2 and type 2 becomes 1. No sphere
  // map, or another type, gives 0.
  if (m != nullptr && m->SphereMapTexture >= 0) sphere = m->SphereMapBlendType == 1 ? 2 : m->SphereMapBlendType == 2 ? 1 : 0;
  const int lights = EnabledLights();

  *out = ModelShaderChoice{-1, -1, -1, -1, 0, t, skin};
  // Skinning and tangent share one number from 0 to 5, the same grouping that the input layouts
  // and Graphics_D3D11_Shader_ModelLayoutSignature use.
  const int st = skin * 2 + t;
  // The order of these branches matters. An outline is settled before anything else, so neither
  // DrawShaderMode nor the material's type changes how it is drawn, and its shadow map form must
  // be tested before the plain one.
  if (outline && GraphicsSystem.shadowMapDrawing) {
    out->vertexSlot = Slot(7, st);
    out->pixelSlot = Slot(13, a);
  } else if (outline) {
    out->vertexSlot = Slot(8, st * 4 + fog);
    out->pixelSlot = Slot(15, a);
  } else if (ModelSystem.DrawShaderMode == 1) {
    // Fills both pairs with the same slots and returns past the availability test at the end. If
    // the pack lacks one of them there is no fallback, and MV1_D3D11_ShaderSetup returns 0. The
    // fog digit stays at 0.
    out->perPixelVertex = out->vertexSlot = Slot(2, st * 4);
    out->perPixelPixel = out->pixelSlot = Slot(1, t);
    out->usePerPixel = 1;
    return;
  } else if (GraphicsSystem.shadowMapDrawing) {
    out->vertexSlot = Slot(9, st);
    // Toon type 2 shares table 12 with type 1 and starts behind it: type 1 uses indices 0 to 3,
    // type 2 uses 12 to 21. Sphere digit 2 with alpha test variant 1 gives (3 + 2) * 2 * 2 + 1 =
    // 21.
    if (toon == 1)
      out->pixelSlot = Slot(12, d * 2 + a);
    else if (toon == 2)
      out->pixelSlot = Slot(12, ((3 + sphere) * 2) * 2 + a);
    else
      out->pixelSlot = Slot(13, a);
  } else if (kind >= 3 && kind <= 8) {
    // Types 3 to 8 ignore lights and fog, hence the fog digit of 0. The type itself is the pixel
    // digit, so they fall on indices 6 to 17 of the 18 in table 6.
    out->vertexSlot = Slot(10, st * 4);
    out->pixelSlot = Slot(6, kind * 2 + a);
  } else if (c.lightingEnable) {
    const int p20 = Graphics_D3D11_LightPattern20(), p10 = Graphics_D3D11_LightPattern10();
    // With shadow 1, skinning 1, no tangent, fog 2 and pattern 5 the index is ((1 * 3 + 1) * 2 * 4
    // + 2) * 20 + 5 = 685, so slot 1317. The largest digits give 959, the last of the table's 960.
    out->vertexSlot = Slot(11, (((shadow * 3 + skin) * 2 + t) * 4 + fog) * 20 + p20);
    if (toon == 1)
      out->pixelSlot = Slot(16, ((((shadow * 2 + d) * 2 + s) * 2 + t) * 10 + p10) * 2 + a);
    else if (toon == 2)
      out->pixelSlot = Slot(17, ((shadow * 3 + sphere) * 10 + p10) * 2 + a);
    else
      out->pixelSlot = Slot(18, (((shadow * 5 + second) * 2 + t) * 10 + p10) * 2 + a);
    if (lights > 0) {
      // The per-pixel tables tell lights apart by number, not by kind, and stop at six: one light
      // gives n = 0, and six or more give 5. Without lights this block is skipped and the
      // per-pixel slots stay at -1.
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
    // The gradation digit d counts for toon type 1 alone; type 2 has 0 in its place, which keeps
    // it at indices 4 and 5 of table 14.
    if (toon != 0)
      out->pixelSlot = Slot(14, ((toon - 1) * 2 + (toon == 1 ? d : 0)) * 2 + a);
    else
      out->pixelSlot = Slot(15, second * 2 + a);
  }
  // A per-pixel vertex shader is of use only with its pixel shader, so one without code rules out
  // both. The per-pixel pair is preferred above three lights because the light patterns of the
  // per-vertex pair cover slots 0 to 2 only; modelShading asks for it with fewer lights.
  const bool available = HasCode(out->perPixelVertex) && HasCode(out->perPixelPixel);
  if (!available) out->perPixelVertex = out->perPixelPixel = -1;
  out->usePerPixel = available && (lights > 3 || D3D11Backend.modelShading) ? 1 : 0;
}

// Binds shaders and input layout for one mesh and returns 1, or 0 on failure, the reverse of the 0
// and -1 used by most functions here. A failure can come after the vertex shader has been bound,
// so the caller mustn't draw on 0.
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
    // One user shader that can't be bound turns the whole draw over to the library shaders, which
    // then replace the stages already set. A stage whose handle is 0 isn't a failure: with user
    // shaders on, it keeps whatever was bound before.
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
    // The library shaders have no geometry stage, so one left by a user shader would otherwise run
    // between them.
    if (D3D11State.geometryShader != nullptr) Graphics_D3D11_StateCache_ClearGeometryShader();
    auto* pixel = static_cast<ID3D11PixelShader*>(Graphics_D3D11_ModelShader(pixelSlot, 0));
    if (pixel == nullptr) {
      LogWriteUtf16(perPixel ? u"MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その１\n"
                             : u"MV1_D3D11_ShaderSetup でピクセルシェーダーの作成に失敗しました その２\n");
      return 0;
    }
    Graphics_D3D11_StateCache_BindPixelShader(pixel, 0);
  }

  // The layout follows the mesh's vertex format, not the shader, so it is set the same way for
  // user shaders, whose inputs must fit it. Tangent 1 with skinning 2 uses layout 1 + 2 * 2 = 5.
  if (Graphics_D3D11_InputLayout_Model_Create(choice.tangent, choice.skinning) != 0) return 0;
  Graphics_D3D11_StateCache_BindInputLayout(D3D11Backend.modelLayouts[choice.tangent + 2 * choice.skinning]);
  return 1;
}

// ---------------------------------------------------------------------------
// Model vertices

int MV1_D3D11_VertexSize(int tangent, int skinning) {
  // The fixed part is 12 bytes of position, 12 of normal, 8 of colours and 32 of texture
  // coordinates, 64 in all. Tangent and binormal add 24, and a blend set adds 4 indices and 4
  // float weights, 20 bytes. The sizes must match what MV1_D3D11_WriteVertex writes.
  return (tangent ? 88 : 64) + (skinning == 1 ? 20 : skinning == 2 ? 40 : 0);
}

// Writes one vertex and returns the position behind it, so calls can be chained. The fixed 64
// bytes are written in any case, with defaults for null pointers, but a null tangent, binormal or
// blend part takes no space at all. The caller must therefore pass exactly the parts that the
// buffer's stride allows for.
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
    // Swaps the first and third bytes and leaves the second and the alpha: 10, 20, 30, 255 is
    // stored as 30, 20, 10, 255.
    at[0] = colours[c][2];
    at[1] = colours[c][1];
    at[2] = colours[c][0];
    at[3] = colours[c][3];
  }
  const float* set0 = uv0;
  // A mesh with one texture coordinate set repeats it as the second; without a set, both are 0, 0.
  // The last two components are 1 in each case.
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
      // The stored index is three times the bone slot and has to fit a byte. Slot 53, the last of
      // the 54 a list can have, becomes 159; a slot above 85 would wrap.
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
  // The buffer only grows, so a request that fits, or one of 0 or less, returns at once and keeps
  // the block and its contents.
  if (size <= g_common.size) return 0;
  // The old block goes before the new one is made. Its contents aren't carried over, pointers to
  // it become invalid, and after a failure below there is no buffer at all.
  MV1_D3D11_FreeCommonBuffer();
  constexpr int64_t kSpare = 16384;
  // Keeps the addition in the rounding below from overflowing.
  if (size > INT64_MAX - kSpare - 15) {
    LogPrintfUtf16(u"モデル処理用の汎用バッファの作成に失敗しました( サイズ %d byte )\n", -1);
    return -1;
  }
  // The spare bytes let somewhat larger requests pass without a new allocation. A request for 100
  // bytes gives 16499 / 16 = 1031 whole units, or 16496 bytes.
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
  // The size must go to 0 along with the pointer, or the next reservation would take the freed
  // block for one that fits.
  g_common = CommonBuffer{nullptr, 0};
  return 0;
}

int MV1_D3D11_EndModelDrawing() { return MV1_D3D11_FreeCommonBuffer(); }
// Null until a reservation has allocated, and valid only until the buffer is freed or has to grow.
void* MV1_D3D11_CommonBuffer() { return g_common.block; }
int64_t MV1_D3D11_CommonBufferSize() { return g_common.size; }

// ---------------------------------------------------------------------------
// CPU skinning of free-bone lists

namespace {

// Blends each vertex's bone matrices into one and writes the moved position and normal, 24 bytes,
// at the head of the output vertex. The rest of that vertex isn't touched, so colours and texture
// coordinates must already be there. Sums run in Real and are narrowed to float at the end, which
// keeps the precision of double matrices until then.
template <typename Real, typename Matrix>
void SkinVertices(const uint8_t* vertices, int stride, int count, int maxPairs, const Matrix* const* bones,
                  int boneCount, const float* shapePositions, uint8_t* out, int outStride) {
  for (int i = 0; i < count; ++i) {
    const uint8_t* v = vertices + static_cast<size_t>(i) * static_cast<size_t>(stride);
    float position[3], normal[3];
    // Shape positions are packed three floats to a vertex in list order, and replace the position
    // at the start of the source vertex.
    std::memcpy(position, shapePositions != nullptr ? shapePositions + i * 3 : reinterpret_cast<const float*>(v), 12);
    std::memcpy(normal, v + 16, 12);
    // A source vertex holds its normal at byte 16 and, from byte 32, pairs of a bone index and a
    // float weight, 8 bytes each.
    const uint8_t* pairs = v + 32;
    Real m[12] = {};  // three rows of four
    int32_t first = -1;
    float firstWeight = 0;
    if (maxPairs > 0) {
      std::memcpy(&first, pairs, 4);
      std::memcpy(&firstWeight, pairs + 4, 4);
    }
    // A first bone with the full weight of 1 settles the vertex: its matrix is copied without a
    // blend and later pairs aren't read.
    if (first >= 0 && first < boneCount && firstWeight == 1.0f && bones[first] != nullptr) {
      const auto* src = &bones[first]->m[0][0];
      for (int e = 0; e < 12; ++e) m[e] = static_cast<Real>(src[e]);
    } else {
      for (int p = 0; p < maxPairs; ++p) {
        int32_t index = 0;
        float weight = 0;
        std::memcpy(&index, pairs + p * 8, 4);
        std::memcpy(&weight, pairs + p * 8 + 4, 4);
        // Index -1 ends the pairs, while the next line only passes over an unusable one. The
        // remaining weights aren't rescaled: if one of two bones at 0.5 is missing, the matrix has
        // half its size. With no usable pair it stays zero and the vertex lands on the origin.
        if (index == -1) break;
        if (weight == 0.0f || index < 0 || index >= boneCount || bones[index] == nullptr) continue;
        const Real w = static_cast<Real>(weight);
        const auto* src = &bones[index]->m[0][0];
        for (int e = 0; e < 12; ++e) m[e] += w * static_cast<Real>(src[e]);
      }
    }
    // The position by the blend, the normal by its inverse transpose up to a
    // positive factor (the vertex program makes it unit length).
    float result[6];
    Real n[3];
    Matrix34_NormalCofactors(n, normal, m);
    for (int r = 0; r < 3; ++r) {
      const Real* row = m + r * 4;
      result[r] = static_cast<float>(row[0] * position[0] + row[1] * position[1] + row[2] * position[2] + row[3]);
      result[3 + r] = static_cast<float>(n[r]);
    }
    std::memcpy(out + static_cast<size_t>(i) * static_cast<size_t>(outStride), result, 24);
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

// ---------------------------------------------------------------------------
// Model vertex buffers

int MV1_D3D11_ListSkinning(const ModelBaseHandleData* base, const ModelBaseTriangleList* list) {
  // Gives the skinning number used for the chain, stride and layout. A rigid list in a batched
  // base counts as skinned by one set, since its copies need a bone index to find their own
  // matrix. Type 3 is skinned on the CPU and so has no blend data. An unknown type gives -1, and
  // such a list gets no buffer space.
  switch (list->VertexType) {
    case 0: return base->BatchDrawEnabled ? 1 : 0;
    case 1: return 1;
    case 2: return 2;
    case 3: return 0;
    default: return -1;
  }
}

ModelBufferBlock* MV1_D3D11_FirstBlock(const ModelBaseHandleData* base, int skinning, int tangent) {
  if (skinning < 0 || skinning > 2 || tangent < 0 || tangent > 1) return nullptr;
  return static_cast<ModelBufferBlock*>(base->BackendVertexBuffers.Chain[skinning][tangent][KV_MODEL_D3D11_SUBSLOT]);
}

namespace {

int ListTangent(const ModelBaseTriangleList* list) {
  // Tests the same NormalLayerCount as the shader choice. The two have to agree, or the input
  // layout wouldn't fit the stride of the block.
  const ModelBaseMesh* mesh = list->Container;
  return mesh != nullptr && mesh->Material != nullptr && mesh->Material->NormalLayerCount > 0 ? 1 : 0;
}

// Copies of a list's geometry in its block: the cap of a batched base (at
// least 1), else 1.
int Instances(const ModelBaseHandleData* base, const ModelBaseTriangleList* list) {
  if (!base->BatchDrawEnabled) return 1;
  return list->BatchDrawCount > 1 ? list->BatchDrawCount : 1;
}

ModelListPlacement* PlacementOf(const ModelBaseTriangleList* list) {
  return static_cast<ModelListPlacement*>(list->BackendVertexBuffer);
}

// A buffer a draw may have left bound leaves the state cache and the device
// first; a load worker's buffers were never drawn from.
void ReleaseBuffer(ID3D11Buffer*& buffer, int worker) {
  if (buffer != nullptr && !worker) Graphics_D3D11_StateCache_Forget(buffer);
  if (buffer != nullptr) D3D11Buf_Release_AnyThread(reinterpret_cast<IUnknown*>(buffer), worker);
  buffer = nullptr;
}

void FreeCopies(ModelBufferBlock* block) {
  if (block->Vertices != nullptr) KV_FREE(block->Vertices);
  if (block->Indices != nullptr) KV_FREE(block->Indices);
  // DropBlock frees the copies again for blocks that have already been uploaded, so the pointers
  // must be null by then.
  block->Vertices = nullptr;
  block->Indices = nullptr;
}

// Unlinks a block from its chain, releases and frees it, and forgets it in
// every list that lies in it.
void DropBlock(ModelBaseHandleData* base, int k, int t, ModelBufferBlock* block, int worker) {
  // A reference to the head of the chain, so that removing the first block moves the head itself.
  void*& first = base->BackendVertexBuffers.Chain[k][t][KV_MODEL_D3D11_SUBSLOT];
  if (block->Prev != nullptr) block->Prev->Next = block->Next;
  if (block->Next != nullptr) block->Next->Prev = block->Prev;
  if (first == block) first = block->Next;
  base->BackendVertexBuffers.Count[k][t][KV_MODEL_D3D11_SUBSLOT]--;
  for (int i = 0; i < base->TriangleListCount; ++i) {
    ModelListPlacement* p = PlacementOf(&base->TriangleLists[i]);
    // The placement is emptied but stays allocated, so a list in a dropped block reads as having
    // no place. DropAll frees the placements.
    if (p != nullptr && p->Block == block) *p = ModelListPlacement{nullptr, 0, 0, 0};
  }
  FreeCopies(block);
  ReleaseBuffer(block->BackendPart.VertexBuffer, worker);
  ReleaseBuffer(block->BackendPart.IndexBuffer, worker);
  KV_FREE(block);
}

// Releases every block of every chain and every list's placement.
void DropAll(ModelBaseHandleData* base, int worker) {
  ModelBackendVertexBufferTable& table = base->BackendVertexBuffers;
  for (int k = 0; k < 3; ++k) {
    for (int t = 0; t < 2; ++t) {
      // DropBlock moves the head on with each call, which is what ends the loop.
      while (table.Chain[k][t][KV_MODEL_D3D11_SUBSLOT] != nullptr)
        DropBlock(base, k, t, static_cast<ModelBufferBlock*>(table.Chain[k][t][KV_MODEL_D3D11_SUBSLOT]), worker);
      table.Count[k][t][KV_MODEL_D3D11_SUBSLOT] = 0;
    }
  }
  // The placements go last because DropBlock still writes to them.
  for (int i = 0; i < base->TriangleListCount; ++i) {
    ModelBaseTriangleList& list = base->TriangleLists[i];
    if (list.BackendVertexBuffer != nullptr) KV_FREE(list.BackendVertexBuffer);
    list.BackendVertexBuffer = nullptr;
  }
  // Lets MV1_D3D11_BuildBaseBuffersOf build again.
  table.Ready = 0;
}

const Vector3F* At3(const void* data, size_t offset) {
  return reinterpret_cast<const Vector3F*>(static_cast<const uint8_t*>(data) + offset);
}

// Writes instance copy `copy` of a list's vertices at `out`.
// A free-bone list's vertices are written only outside a batched base (or
// for its CPU skinning copy, `single`).
// Shaped positions, when given, replace the list's own (by mesh vertex).
void WriteListVertices(const ModelBaseHandleData* base, const ModelBaseTriangleList& list, int k, int t, int copy,
                       uint8_t* out, bool single = false, const ModelShapePosition* shaped = nullptr) {
  // Both the list's mesh and the mesh's frame are read without a test and must exist. The output
  // needs VertexCount times MV1_D3D11_VertexSize(t, k) bytes, so k and t must be those the block
  // was sized with.
  const ModelBaseMesh* mesh = list.Container;
  const ModelBaseFrame* frame = mesh->Container;
  const bool batched = base != nullptr && base->BatchDrawEnabled != 0 && !single;
  static const ModelBaseNormal kNoNormal{};
  for (int i = 0; i < list.VertexCount; ++i) {
    const auto* mv = reinterpret_cast<const ModelBaseMeshVertex*>(
        reinterpret_cast<const uint8_t*>(mesh->Vertices) +
        static_cast<size_t>(list.MeshVertexIndices[i]) * static_cast<size_t>(mesh->VertexStride));
    // A normal index outside the frame's array gives a zero normal, tangent and binormal instead
    // of a read out of bounds.
    const ModelBaseNormal& n = mv->NormalIndex >= 0 && mv->NormalIndex < frame->NormalCount
                                   ? frame->Normals[mv->NormalIndex] : kNoNormal;
    const float* uv0 = mesh->UVSetCount >= 1 ? mv->UVs : nullptr;
    const float* uv1 = mesh->UVSetCount >= 2 ? mv->UVs + mesh->UVUnitCount : nullptr;
    uint8_t diffuse[4], specular[4];
    std::memcpy(diffuse, &mv->DiffuseColor, 4);
    std::memcpy(specular, &mv->SpecularColor, 4);
    const Vector3F* tangent = t ? &n.Tangent : nullptr;
    const Vector3F* binormal = t ? &n.Binormal : nullptr;
    const size_t at = static_cast<size_t>(i);
    const void* data = MV1_TriangleListVertices(&list);
    const Vector3F* position = nullptr;
    uint8_t slots0[4] = {}, slots1[4] = {};
    float weights0[4] = {1, 0, 0, 0}, weights1[4] = {};
    const uint8_t* indices0 = nullptr;
    const float* w0 = nullptr;
    const uint8_t* indices1 = nullptr;
    const float* w1 = nullptr;
    // Each copy of a skinned list has its own run of bone slots. With 10 bones, bone 3 of copy 2
    // is slot 23. The batch limit keeps the slots of the last copy below 54.
    const int shift = copy * list.UseBoneCount;
    switch (list.VertexType) {
      case 0:
        position = At3(data, at * 32);
        // In a batched base, a rigid vertex is tied with weight 1 to the slot numbered like its
        // copy, so copies can be placed separately.
        if (k == 1) {
          slots0[0] = static_cast<uint8_t>(copy);
          indices0 = slots0, w0 = weights0;
        }
        break;
      case 1: {
        // A 48-byte source vertex: four weights first, the position at 16 and the four bone
        // indices at 44.
        const uint8_t* v = static_cast<const uint8_t*>(data) + at * 48;
        position = At3(v, 16);
        std::memcpy(weights0, v, 16);
        for (int j = 0; j < 4; ++j) slots0[j] = static_cast<uint8_t>(v[44 + j] + shift);
        indices0 = slots0, w0 = weights0;
        break;
      }
      case 2: {
        // A 64-byte source vertex: eight weights first, the position at 48, and the bone indices
        // split between bytes 44 and 60.
        const uint8_t* v = static_cast<const uint8_t*>(data) + at * 64;
        position = At3(v, 48);
        std::memcpy(weights0, v, 16);
        std::memcpy(weights1, v + 16, 16);
        for (int j = 0; j < 4; ++j) {
          slots0[j] = static_cast<uint8_t>(v[44 + j] + shift);
          slots1[j] = static_cast<uint8_t>(v[60 + j] + shift);
        }
        indices0 = slots0, w0 = weights0, indices1 = slots1, w1 = weights1;
        break;
      }
      default:
        // The space stays reserved in the block, and MV1_D3D11_SkinFreeBoneList uploads to it
        // later.
        if (batched) return;  // skinned on the CPU before each draw
        position = At3(data, at * list.VertexStride);
        break;
    }
    if (shaped != nullptr) position = &shaped[list.MeshVertexIndices[i]].Position;
    out = MV1_D3D11_WriteVertex(out, position, &n.Normal, diffuse, specular, uv0, uv1, tangent, binormal, indices0, w0,
                                indices1, w1);
  }
}

}  // namespace

void MV1_D3D11_WriteShapedListVertices(const ModelBaseHandleData* base, const ModelBaseTriangleList* list,
                                       const ModelShapePosition* shaped, uint8_t* out) {
  const int k = MV1_D3D11_ListSkinning(base, list);
  // Free-bone lists are left out because their shaped positions enter through the CPU skinning
  // instead. For the others, copy 0 alone is written.
  if (k < 0 || list->VertexType == 3) return;
  WriteListVertices(base, *list, k, ListTangent(list), 0, out, false, shaped);
}

int MV1_D3D11_BuildBaseBuffers(int baseHandle, int, int worker) {
  ModelBaseHandleData* base = worker ? MV1_LookupLoadingModelBase(baseHandle) : MV1_LookupModelBase(baseHandle);
  if (base == nullptr) return -1;
  return MV1_D3D11_BuildBaseBuffersOf(base, worker);
}

int MV1_D3D11_BuildBaseBuffersOf(ModelBaseHandleData* base, int worker) {
  ModelBackendVertexBufferTable& table = base->BackendVertexBuffers;
  // Makes a repeated call harmless: blocks that are already built stay as they are. To rebuild,
  // the buffers have to be released first.
  if (table.Ready) return 0;
  for (int k = 0; k < 3; ++k)
    for (int t = 0; t < 2; ++t) {
      table.Chain[k][t][KV_MODEL_D3D11_SUBSLOT] = nullptr;
      table.Count[k][t][KV_MODEL_D3D11_SUBSLOT] = 0;
    }
  // The tail of each chain, where the next list of that skinning and tangent is placed.
  ModelBufferBlock* last[3][2] = {};
  // Undoes everything built so far, including placements, so a failed build leaves the base as if
  // none had begun.
  auto fail = [&]() {
    DropAll(base, worker);
    return -1;
  };
  // Placing the lists.
  for (int i = 0; i < base->TriangleListCount; ++i) {
    ModelBaseTriangleList& list = base->TriangleLists[i];
    const int k = MV1_D3D11_ListSkinning(base, &list);
    if (k < 0 || list.Container == nullptr) continue;
    const int t = ListTangent(&list);
    const int64_t n = Instances(base, &list);
    const int64_t vertices = static_cast<int64_t>(list.VertexCount) * n;
    const int64_t indices = (static_cast<int64_t>(list.IndexCount) + list.OutlineIndexCount) * n;
    ModelBufferBlock*& block = last[k][t];
    // An empty block takes a list of whatever size, so one that exceeds the limits alone still
    // gets a block. A list that would bring a filled block to a limit starts a new one.
    const bool empty = block != nullptr && block->VertexCount == 0 && block->IndexCount == 0;
    if (block == nullptr || (!empty && (block->VertexCount + vertices >= KV_MODEL_BLOCK_VERTEX_LIMIT ||
                                        block->IndexCount + indices >= KV_MODEL_BLOCK_INDEX_LIMIT))) {
      auto* made = static_cast<ModelBufferBlock*>(KV_CALLOC(sizeof(ModelBufferBlock)));
      if (made == nullptr) return fail();
      made->Backend = &made->BackendPart;
      made->Prev = block;
      if (block != nullptr)
        block->Next = made;
      else
        table.Chain[k][t][KV_MODEL_D3D11_SUBSLOT] = made;
      table.Count[k][t][KV_MODEL_D3D11_SUBSLOT]++;
      // The name refers to the entry in last, so this also moves the tail of the chain.
      block = made;
    }
    // The counts are summed in 64 bits, and this test comes before the casts to 32 bits below that
    // depend on it.
    if (block->VertexCount + vertices > INT32_MAX || block->IndexCount + indices > INT32_MAX) return fail();
    // The triangle indices of all copies come first and the outline indices behind them. A list
    // with 300 indices and 4 copies that starts at index 1000 has its outlines from 2200 on.
    auto* placement = PlacementOf(&list);
    if (placement == nullptr) {
      placement = static_cast<ModelListPlacement*>(KV_CALLOC(sizeof(ModelListPlacement)));
      if (placement == nullptr) return fail();
      list.BackendVertexBuffer = placement;
    }
    *placement = ModelListPlacement{block, block->VertexCount, block->IndexCount,
                                    block->IndexCount + static_cast<int32_t>(list.IndexCount * n)};
    block->VertexCount += static_cast<int32_t>(vertices);
    block->IndexCount += static_cast<int32_t>(indices);
  }
  // A last block that received no index goes.
  for (int k = 0; k < 3; ++k)
    for (int t = 0; t < 2; ++t)
      if (last[k][t] != nullptr && last[k][t]->IndexCount == 0) DropBlock(base, k, t, last[k][t], worker);
  // Buffers and copies.
  for (int k = 0; k < 3; ++k) {
    for (int t = 0; t < 2; ++t) {
      for (auto* b = MV1_D3D11_FirstBlock(base, k, t); b != nullptr; b = b->Next) {
        b->Stride = MV1_D3D11_VertexSize(t, k);
        const int64_t vertexBytes = static_cast<int64_t>(b->Stride) * b->VertexCount;
        const int64_t indexBytes = static_cast<int64_t>(b->IndexCount) * 2;
        if (vertexBytes == 0 || indexBytes == 0) continue;  // dropped below
        // A buffer's size is a 32-bit field, so a larger block fails instead of being cut short.
        if (vertexBytes > UINT32_MAX || indexBytes > UINT32_MAX) return fail();
        // The buffers are created without contents. The system memory copies are filled first and
        // uploaded once all lists are written.
        D3D11_BUFFER_DESC desc{static_cast<UINT>(vertexBytes), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
        if (D3D11Dev_CreateBuffer_AnyThread(&desc, nullptr, &b->BackendPart.VertexBuffer, worker) != S_OK ||
            b->BackendPart.VertexBuffer == nullptr) {
          b->BackendPart.VertexBuffer = nullptr;
          return fail();
        }
        b->Vertices = static_cast<uint8_t*>(KV_CALLOC(static_cast<uint64_t>(vertexBytes)));
        if (b->Vertices == nullptr) return fail();
        desc.ByteWidth = static_cast<UINT>(indexBytes);
        desc.BindFlags = D3D11_BIND_INDEX_BUFFER;
        if (D3D11Dev_CreateBuffer_AnyThread(&desc, nullptr, &b->BackendPart.IndexBuffer, worker) != S_OK ||
            b->BackendPart.IndexBuffer == nullptr) {
          b->BackendPart.IndexBuffer = nullptr;
          return fail();
        }
        b->Indices = static_cast<uint16_t*>(KV_CALLOC(static_cast<uint64_t>(indexBytes)));
        if (b->Indices == nullptr) return fail();
      }
    }
  }
  // Vertices and indices of every list.
  for (int i = 0; i < base->TriangleListCount; ++i) {
    const ModelBaseTriangleList& list = base->TriangleLists[i];
    const ModelListPlacement* p = PlacementOf(&list);
    // Passes over lists that were never placed and those whose block was dropped.
    if (p == nullptr || p->Block == nullptr || p->Block->Vertices == nullptr || p->Block->Indices == nullptr) continue;
    const int k = MV1_D3D11_ListSkinning(base, &list), t = ListTangent(&list);
    const int n = Instances(base, &list);
    ModelBufferBlock* b = p->Block;
    for (int copy = 0; copy < n; ++copy)
      WriteListVertices(base, list, k, t, copy,
                        b->Vertices + (static_cast<size_t>(p->FirstVertex) +
                                       static_cast<size_t>(copy) * static_cast<size_t>(list.VertexCount)) *
                                          static_cast<size_t>(b->Stride));
    for (int copy = 0; copy < n; ++copy) {
      // Indices count from the list's first vertex, not from the block's, so a draw has to supply
      // FirstVertex as its base vertex. The batch limit keeps them within 16 bits: a list of 1000
      // vertices has at most 65 copies, with 64999 as the highest index.
      const uint16_t add = static_cast<uint16_t>(copy * list.VertexCount);
      uint16_t* tri = b->Indices + p->FirstIndex + static_cast<size_t>(copy) * list.IndexCount;
      for (int j = 0; j < list.IndexCount; ++j) tri[j] = static_cast<uint16_t>(list.Indices[j] + add);
      uint16_t* outline = b->Indices + p->FirstOutlineIndex + static_cast<size_t>(copy) * list.OutlineIndexCount;
      for (int j = 0; j < list.OutlineIndexCount; ++j) outline[j] = static_cast<uint16_t>(list.OutlineIndices[j] + add);
    }
  }
  // Upload; a block without both buffers goes.
  for (int k = 0; k < 3; ++k) {
    for (int t = 0; t < 2; ++t) {
      for (auto* b = MV1_D3D11_FirstBlock(base, k, t); b != nullptr;) {
        // Read before DropBlock can free the block.
        ModelBufferBlock* next = b->Next;
        if (b->BackendPart.VertexBuffer == nullptr || b->BackendPart.IndexBuffer == nullptr) {
          DropBlock(base, k, t, b, worker);
        } else {
          // For a buffer the box counts bytes from left to right, with a height and depth of 1.
          D3D11_BOX box{0, 0, 0, static_cast<UINT>(b->Stride * b->VertexCount), 1, 1};
          D3D11Ctx_UpdateSubresource_AnyThread(b->BackendPart.VertexBuffer, 0, &box, b->Vertices, 0, 0, worker);
          box.right = static_cast<UINT>(b->IndexCount * 2);
          D3D11Ctx_UpdateSubresource_AnyThread(b->BackendPart.IndexBuffer, 0, &box, b->Indices, 0, 0, worker);
          FreeCopies(b);
        }
        b = next;
      }
    }
  }
  table.Ready = 1;
  // Models that already use this base and aren't being loaded get their own vertex buffers now.
  // The results aren't checked, so a failure there doesn't undo the base.
  for (ModelHandleData* m = base->FirstModel; m != nullptr; m = m->NextModel)
    if (m->Header.LoadCount == 0) MV1_Backend_CreateModelVertexBuffers(m->Header.Handle, worker);
  return 0;
}

int MV1_D3D11_ReleaseBaseBuffers(int baseHandle) {
  ModelBaseHandleData* base = MV1_LookupModelBase(baseHandle);
  if (base == nullptr) return -1;
  return MV1_D3D11_ReleaseBaseBuffersOf(base);
}

int MV1_D3D11_ReleaseBaseBuffersOf(ModelBaseHandleData* base) {
  if (!base->BackendVertexBuffers.Ready) return 0;
  // Passes worker 0, so the buffers also leave the state cache in case a draw left them bound.
  DropAll(base, 0);
  for (ModelHandleData* m = base->FirstModel; m != nullptr; m = m->NextModel)
    if (m->Header.LoadCount == 0) MV1_Backend_ReleaseModelVertexBuffers(m->Header.Handle);
  return 0;
}

int MV1_D3D11_FreeTriangleListCpuVertices(ModelBaseTriangleList* list) {
  if (list->BackendTempVertices != nullptr) KV_FREE(list->BackendTempVertices);
  // With the pointer null, the next skinning of the list allocates and fills a new copy.
  list->BackendTempVertices = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Batch limits

// The smallest of 65536 / vertices, 65536 / indices and 54 / bones; a count
// of 0 limits nothing beyond a count of 1 would.
static int32_t BatchLimit(int32_t vertices, int32_t indices, int32_t bones) {
  // For 1000 vertices, 3000 indices and 10 bones the quotients are 65, 21 and 5, so the limit is
  // 5. A count above its dividend gives 0, which Instances treats as a single copy.
  int32_t limit = 65536 / (vertices > 0 ? vertices : 1);
  int32_t byIndices = 65536 / (indices > 0 ? indices : 1);
  int32_t byBones = KV_MODEL_LIST_BONE_MAX / (bones > 0 ? bones : 1);
  if (byIndices < limit) limit = byIndices;
  if (byBones < limit) limit = byBones;
  return limit;
}

void MV1_D3D11_SetupBatchDrawLimits(ModelBaseHandleData* base) {
  base->BatchDrawMaxCount = BatchLimit(base->BatchMinVertexCount, base->BatchMinIndexCount, base->BatchMinBoneCount);
  for (int i = 0; i < base->TriangleListCount; i++) {
    ModelBaseTriangleList& list = base->TriangleLists[i];
    if (list.VertexType > 2) {
      // Free-bone lists are never batched, but keep room for one copy.
      if (list.BatchDrawCount < 1) list.BatchDrawCount = 1;
      continue;
    }
    // A rigid list needs one matrix per copy, whatever its bone count says.
    int32_t bones = list.VertexType == 0 ? 1 : list.UseBoneCount;
    // A list without vertices or indices has no cap of its own: never drawn.
    if (list.VertexCount <= 0 || list.IndexCount + list.OutlineIndexCount <= 0) {
      // Instances still counts this 0 as one copy, so the list keeps a placement if it has
      // vertices or indices.
      list.BatchDrawCount = 0;
      continue;
    }
    list.BatchDrawCount = BatchLimit(list.VertexCount, list.IndexCount + list.OutlineIndexCount, bones);
  }
}

// ---------------------------------------------------------------------------
// CPU skinning of a free-bone list before its draw

namespace {
// The list's cached vertex copy (BackendTempVertices): valid for this draw,
// its stride, then the vertices.
struct CpuSkinCopy {
  // Cleared when the vertices must be skinned again. The memory and the parts that skinning
  // doesn't change are kept.
  int32_t valid;
  int32_t stride;
  // Brings the header to 16 bytes, where the vertices begin.
  int64_t reserved;
  uint8_t bytes[];
};
}  // namespace

void MV1_D3D11_InvalidateCpuSkinning(ModelBaseMesh* mesh) {
  // The copies belong to the base and are shared by its models, so this has to run before a draw
  // with other bone matrices or shapes; otherwise the previous result is drawn.
  for (int i = 0; i < mesh->TriangleListCount; ++i) {
    auto* copy = static_cast<CpuSkinCopy*>(mesh->TriangleLists[i].BackendTempVertices);
    if (copy != nullptr) copy->valid = 0;
  }
}

int MV1_D3D11_SkinFreeBoneList(ModelBaseFrame* baseFrame, ModelBaseTriangleList* list, ModelFrame* frame,
                               ModelTriangleList* modelList) {
  auto* copy = static_cast<CpuSkinCopy*>(list->BackendTempVertices);
  // The current result is already in the copy and, if the list has a buffer, was uploaded with it.
  if (copy != nullptr && copy->valid) return 0;
  const int t = ListTangent(list);
  const ModelListPlacement* placement = PlacementOf(list);
  // Skinning 0 matches what MV1_D3D11_ListSkinning gives a type 3 list, so the copy has the same
  // stride as its block.
  const int stride = MV1_D3D11_VertexSize(t, 0);
  const int count = list->VertexCount > 0 ? list->VertexCount : 0;
  if (copy == nullptr) {
    copy = static_cast<CpuSkinCopy*>(
        KV_ALLOC(sizeof(CpuSkinCopy) + static_cast<uint64_t>(count) * static_cast<uint64_t>(stride)));
    if (copy == nullptr) return -1;
    copy->valid = 0;
    copy->stride = stride;
    copy->reserved = 0;
    // Runs once per copy to write colours, texture coordinates and tangents. Later calls replace
    // only the position and normal in front. Passing no base and setting single makes the
    // free-bone case write its vertices instead of returning.
    WriteListVertices(nullptr, *list, 0, t, 0, copy->bytes, true);
    list->BackendTempVertices = copy;
  }
  const int boneCount = baseFrame != nullptr ? baseFrame->UseSkinBoneCount : 0;
  ModelMatrixSlot** slots = frame != nullptr ? frame->SkinBoneMatrixPointers : nullptr;
  const ModelListShapeBuffers* own = modelList != nullptr ? MV1_D3D11_ShapeBuffersOf(modelList) : nullptr;
  const float* shaped = own != nullptr ? own->Positions : nullptr;
  const uint8_t* vertices = MV1_TriangleListVertices(list);
  const int pairs = list->MaxBoneBlendCount;
  // The bone table gathered once for the vertex loop.
  constexpr int kLocal = KV_MODEL_LIST_BONE_MAX;
  if (Model_UsesDoubleMatrices()) {
    const Matrix34TD* local[kLocal];
    std::vector<const Matrix34TD*> many;
    // Up to 54 bones use the array on the stack; more go to the vector, which is resized before
    // its data is taken. The vector is declared outside the expression so that the table stays
    // valid through the skinning call.
    const Matrix34TD** table = boneCount <= kLocal ? local : (many.resize(static_cast<size_t>(boneCount)), many.data());
    // A missing frame or matrix becomes a null entry, which SkinVertices leaves out of the blend.
    for (int b = 0; b < boneCount; ++b) table[b] = slots != nullptr && slots[b] != nullptr ? &slots[b]->D : nullptr;
    MV1_D3D11_SkinFreeBoneVerticesD(vertices, list->VertexStride, count, pairs, table, boneCount, shaped, copy->bytes,
                                    stride);
  } else {
    const Matrix34T* local[kLocal];
    std::vector<const Matrix34T*> many;
    const Matrix34T** table = boneCount <= kLocal ? local : (many.resize(static_cast<size_t>(boneCount)), many.data());
    for (int b = 0; b < boneCount; ++b) table[b] = slots != nullptr && slots[b] != nullptr ? &slots[b]->F : nullptr;
    MV1_D3D11_SkinFreeBoneVertices(vertices, list->VertexStride, count, pairs, table, boneCount, shaped, copy->bytes,
                                   stride);
  }
  copy->valid = 1;
  if (placement != nullptr && placement->Block != nullptr && placement->Block->BackendPart.VertexBuffer != nullptr &&
      count > 0) {
    // The range is in bytes within the shared block: first vertex 100, 50 vertices and stride 64
    // give 6400 to 9600. Neighbouring lists in the block aren't touched.
    D3D11_BOX box{static_cast<UINT>(placement->FirstVertex * stride), 0, 0,
                  static_cast<UINT>((placement->FirstVertex + count) * stride), 1, 1};
    D3D11Ctx_UpdateSubresource(placement->Block->BackendPart.VertexBuffer, 0, &box, copy->bytes, 0, 0);
  }
  return 0;
}
