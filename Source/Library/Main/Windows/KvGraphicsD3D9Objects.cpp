// Korvan: the Direct3D 9 objects of the graphics core's "Shader",
// "ShadowMap", "VertexBuffer" and "IndexBuffer" handles: user shaders made
// from their code with the code's constant table kept for name lookups, the
// usable shader model, the application's shader constants routed into the
// constant table, the shadow maps' textures and surfaces with the constants
// the library's shaders read (PS c18-c21, VS c44-c55), and device vertex and
// index buffers written by ranges. Shader constant buffers do not exist on
// Direct3D 9.
#include <cstring>

#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsShader.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvShadowMap.h"

namespace {

// Holds the last value given to Graphics_D3D9_SetShadowMapSwitch.
// Graphics_D3D9_ShadowMap_SendParams reduces it to 1.0 or 0.0 and sends it as the last of its
// sixteen floats, c21.w.
int g_shadowMapSwitch = 0;

// The cast relies on the record type matching the handle kind passed beside it, so both must be
// changed together. The result can be null and has to be tested before use.
template <class Record>
Record* D3D9LoadedRecord(int handle, int kind, int noWait) {
  return reinterpret_cast<Record*>(Graphics_LookupLoaded(handle, kind, noWait));
}

// The shadow map in use slot j when its handle is a live "ShadowMap" handle.
ShadowMapHandleData* D3D9ShadowMapInSlot(int slot) {
  // The slot is used as an index without a check, so callers pass 0 to 2 only. A handle of 0 or
  // below counts as an empty slot and is never looked up.
  const int handle = GraphicsSystem.shadowMapSlots[slot];
  return handle > 0 ? ShadowMap_Lookup(handle, 0) : nullptr;
}

// The values are indices into the map record's backend array of untyped pointers, so their order
// decides which object each entry holds.
enum D3D9ShadowObject { kShadowTexture, kShadowSurface, kShadowDepth };

// The search runs over the code copy kept in the record, not over the device object, so names
// still resolve while the device objects are released.
const D3D9ConstantInfo* D3D9FindShaderConstant(const char16_t* name, const ShaderHandleData* shader) {
  if (shader == nullptr || shader->code == nullptr || shader->codeSize <= 0) return nullptr;
  return Graphics_D3D9_ConstantTable_Find(static_cast<const uint8_t*>(shader->code),
                                          static_cast<size_t>(shader->codeSize), name);
}

// Locks a range of a device buffer and copies into it.
template <typename Buffer, typename Lock, typename Unlock>
int D3D9WriteRange(Buffer* buffer, int elementSize, int first, const void* data, int count, Lock lock, Unlock unlock,
               const char16_t* failure) {
  // A missing device object counts as success, because the create functions return 0 without
  // making one when the device lacks the needed vertex processing. This test comes first, so the
  // arguments are not looked at in that case.
  if (buffer == nullptr) return 0;
  if (first < 0 || count < 0 || elementSize <= 0 || data == nullptr) return -1;
  void* at = nullptr;
  // Positions and counts are in elements, the lock works in bytes: first 10 and count 6 with
  // 2-byte elements lock 12 bytes at offset 20.
  const UINT offset = static_cast<UINT>(first) * static_cast<UINT>(elementSize);
  const UINT bytes = static_cast<UINT>(count) * static_cast<UINT>(elementSize);
  if (lock(buffer, offset, bytes, &at, 0) != D3D_OK || at == nullptr) {
    LogWriteUtf16(failure);
    return -1;
  }
  std::memcpy(at, data, bytes);
  unlock(buffer);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shaders

int Graphics_D3D9_Shader_CreateObject(int handle, int kind, const void* code, int size, int freeSource, int worker) {
  // Every failure leaves through here, so with freeSource set the given code is consumed whether
  // the call succeeds or not, and the caller must not touch it afterwards. A null message fails
  // without logging.
  auto fail = [&](const char16_t* message) {
    if (message != nullptr) LogWriteUtf16(message);
    if (freeSource && code != nullptr) KV_FREE(const_cast<void*>(code));
    return -1;
  };
  // A dead handle is refused before any allocation or device call, and silently, since fail gets
  // no message.
  if (D3D9LoadedRecord<ShaderHandleData>(handle, KV_HANDLE_KIND_SHADER, worker) == nullptr) return fail(nullptr);
  if (kind != KV_SHADER_VERTEX && kind != KV_SHADER_PIXEL) {
    return fail(u"対応していないタイプのシェーダーを作成しようとしました\n");
  }
  // A program made for Direct3D 11 (a GLSL program blob without the
  // Direct3D 9 constant table in front) is refused, as the other back end
  // refuses one made for this one.
  if (code != nullptr && size >= 4 && std::memcmp(code, "KVGL", 4) == 0) {
    // This message names the cause; fail then adds the same line that a failed device creation
    // logs for that kind.
    LogWriteUtf16(u"Direct3D 11 用に作られたシェーダーは Direct3D 9 では使えません\n");
    return fail(kind == KV_SHADER_VERTEX ? u"頂点シェーダーの作成に失敗しました\n"
                                         : u"ピクセルシェーダーの作成に失敗しました\n");
  }
  // The record keeps a copy; the device reads the copy, which starts on a
  // word boundary wherever the given code lies.
  void* copy = code != nullptr && size > 0 ? KV_CALLOC(static_cast<uint64_t>(size)) : nullptr;
  // Only a failed allocation ends here. Missing code or a size of 0 leaves copy null without an
  // error yet, and the branches below report it as a creation failure.
  if (code != nullptr && size > 0 && copy == nullptr) return fail(u"メモリの確保に失敗しました");
  if (copy != nullptr) std::memcpy(copy, code, static_cast<size_t>(size));
  IUnknown* object = nullptr;
  if (kind == KV_SHADER_VERTEX) {
    IDirect3DVertexShader9* shader = nullptr;
    // The null test comes first, so the device is never asked to read a missing program. The copy
    // still belongs to this function here and has to be freed on failure, apart from the source
    // that fail handles.
    if (copy == nullptr ||
        D3D9Dev_CreateVertexShader_AnyThread(static_cast<const DWORD*>(copy), &shader, worker) != D3D_OK ||
        shader == nullptr) {
      if (copy != nullptr) KV_FREE(copy);
      fail(u"頂点シェーダーの作成に失敗しました\n");
      DirectX_LogShaderCompilerMessage(u"d3d9.dll");
      return -1;
    }
    // Both kinds are held as IUnknown from here on, so one release path serves both; record->kind
    // is what later tells the binders which interface to cast back to.
    object = shader;
  } else {
    IDirect3DPixelShader9* shader = nullptr;
    if (copy == nullptr ||
        D3D9Dev_CreatePixelShader_AnyThread(static_cast<const DWORD*>(copy), &shader, worker) != D3D_OK ||
        shader == nullptr) {
      if (copy != nullptr) KV_FREE(copy);
      fail(u"ピクセルシェーダーの作成に失敗しました\n");
      DirectX_LogShaderCompilerMessage(u"d3d9.dll");
      return -1;
    }
    object = shader;
  }
  // The record may have moved while a worker waited for the main thread.
  ShaderHandleData* record = D3D9LoadedRecord<ShaderHandleData>(handle, KV_HANDLE_KIND_SHADER, 1);
  // The handle may have been deleted in the meantime. Neither the copy nor the device object has
  // an owner yet, so both are given up here before failing.
  if (record == nullptr) {
    KV_FREE(copy);
    D3D9Unk_Release_AnyThread(object, worker);
    return fail(nullptr);
  }
  // From this point the record owns the copy. It outlives the device object, which lets
  // Graphics_D3D9_UserObjects_Recreate build the shader again.
  record->code = copy;
  record->codeSize = size;
  record->kind = kind;
  int count = 0;
  const D3D9ConstantInfo* first = nullptr;
  // The table is read from the copy, not from the given code, because the record keeps the
  // resulting pointer while the source may be freed a few lines on. The result is not tested, so
  // count and first start at 0 and null.
  Graphics_D3D9_ConstantTable_Read(static_cast<const uint8_t*>(copy), static_cast<size_t>(size), &count, &first);
  record->backend->object = object;
  record->backend->constantCount = count;
  record->backend->constantTable = first;
  if (freeSource) KV_FREE(const_cast<void*>(code));
  return 0;
}

// Only the device object goes. The code, its size and the constant table stay in the record for
// name lookups and for re-creation. A shader without an object gives 0, so a repeated call does
// nothing.
int Graphics_D3D9_Shader_ReleaseObject(ShaderHandleData* shader) {
  if (shader == nullptr || shader->backend == nullptr || shader->backend->object == nullptr) return 0;
  auto* object = static_cast<IUnknown*>(shader->backend->object);
  D3D9StateCache& c = D3D9State;
  // The cache must not keep an object that is gone.
  if (static_cast<void*>(c.vertexShader) == static_cast<void*>(object)) Graphics_D3D9_StateCache_ClearVertexShader(0);
  // A shader can sit in either slot of the cache, and the two slots have different pointer types,
  // hence the comparison by plain address.
  if (static_cast<void*>(c.pixelShader) == static_cast<void*>(object)) Graphics_D3D9_StateCache_ClearPixelShader(0);
  Graphics_D3D9_StateCache_Forget(object);
  // The release follows the cache clean-up, since a later object may be given the same address.
  // Clearing the pointer afterwards is what marks the shader as missing for
  // Graphics_D3D9_UserObjects_Recreate.
  D3D9Unk_Release(object);
  shader->backend->object = nullptr;
  return 0;
}

// Gives the number of registers the constant takes. The result -1 covers an unknown name as well
// as a shader without code.
int Graphics_D3D9_Shader_GetConstCount(const char16_t* name, ShaderHandleData* shader) {
  const D3D9ConstantInfo* entry = D3D9FindShaderConstant(name, shader);
  return entry != nullptr ? entry->registerCount : -1;
}

int Graphics_D3D9_Shader_GetConstRegister(const char16_t* name, ShaderHandleData* shader) {
  const D3D9ConstantInfo* entry = D3D9FindShaderConstant(name, shader);
  return entry != nullptr ? entry->registerIndex : -1;
}

// The result points into the record's own code copy, so it must not be freed and ends with that
// copy.
const float* Graphics_D3D9_Shader_GetConstDefault(const char16_t* name, ShaderHandleData* shader) {
  const D3D9ConstantInfo* entry = D3D9FindShaderConstant(name, shader);
  // An offset of 0 means the constant has no default. A found entry also proves that shader and
  // its code are not null and that codeSize is positive, which the lines below rely on.
  if (entry == nullptr || entry->defaultValue == 0) return nullptr;
  // The values must lie inside the code: 16 bytes a register.
  const uint64_t at = 12ull + entry->defaultValue;
  // The offset counts from byte 12 of the code. With an offset of 100 and 2 registers, the values
  // start at 112 and take 32 bytes, so the code must be at least 144 bytes long. A register count
  // of 0 is treated as 1.
  const uint64_t bytes = 16ull * (entry->registerCount > 0 ? entry->registerCount : 1);
  // Floats are read in place, so the start must lie on a 4-byte boundary. The sum is formed in 64
  // bits and cannot wrap before the comparison.
  if (at % 4 != 0 || at + bytes > static_cast<uint64_t>(shader->codeSize)) return nullptr;
  return reinterpret_cast<const float*>(static_cast<const uint8_t*>(shader->code) + at);
}

// Answers 0, 200 or 300. It also works before a device exists, by asking the Direct3D object for
// the capabilities of adapter 0; once there is a device, shaderSupport can force the answer to 0.
int Graphics_D3D9_GetShaderModel() {
  if (DirectX.Device9 != nullptr && GraphicsSystem.shaderSupport == 0) return 0;
  D3DCAPS9 caps{};
  if (DirectX.D3D9Object == nullptr || D3D9Obj_GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps) != D3D_OK) return 0;
  // The low word holds major and minor version, a byte each, so version 3.0 reads as 0x300 once
  // the shader type in the high word is masked off.
  const uint32_t v = caps.VertexShaderVersion & 0xFFFFu, p = caps.PixelShaderVersion & 0xFFFFu;
  if (v < 0x200 && p < 0x200) return 0;
  // 300 needs both stages, while 0 was returned only when both fell short of 2.0. So vertex 3.0
  // with pixel 2.0 gives 200, and so does pixel 2.0 without vertex shaders.
  if (v >= 0x300 && p >= 0x300) return 300;
  return 200;
}

// The archive call reports success as nonzero, which is turned here into the 0 and -1 used by the
// neighbouring functions.
int Graphics_D3D9_InitModelShaders() { return Graphics_D3D9_ShaderArchive_InitModel() != 0 ? 0 : -1; }

void Graphics_D3D9_ResetShaderConstRange(int kind, int layer, int first, int count) {
  Graphics_D3D9_ConstTable_ClearRange(&D3D9ConstTable, kind, layer, first, count);
}

// The values go into D3D9ConstTable, the same table that the shadow map constants are written to,
// so registers c18-c21 of the pixel stage and c44-c55 of the vertex stage are shared ground.
int Graphics_D3D9_SetShaderConstValues(int kind, int layer, int first, const void* values, int count, int markUsed) {
  Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, kind, layer, first, values, count, markUsed);
  return 0;
}

// ---------------------------------------------------------------------------
// Shadow maps

int Graphics_D3D9_SetShadowMapSwitch(int value) {
  if (DirectX.Device9 == nullptr) return -1;
  // While a forced refresh is on, the value is sent even if it has not changed, and the queue is
  // not flushed here.
  if (!D3D9State.forceRefresh) {
    if (g_shadowMapSwitch == value) return 0;
    // Draws still in the queue were issued under the old value, so they have to go out before the
    // constant changes.
    Graphics_D3D9_FlushQueuedDraws();
  }
  // The assignment must come before the send, which reads this variable.
  g_shadowMapSwitch = value;
  Graphics_D3D9_ShadowMap_SendParams();
  return 0;
}

// Fills only the missing objects, so it serves both first creation and re-creation. If a step
// fails, what was already made stays in the record, where Graphics_D3D9_ShadowMap_ReleaseObjects
// finds it.
int Graphics_D3D9_ShadowMap_CreateObjects(ShadowMapHandleData* map, int worker) {
  if (map == nullptr) return -1;
  // Picks the index into D3D9Device.formats: 43 for 16-bit float, 42 for other 16-bit maps, and 44
  // for every other bit depth, where floatFormat is not consulted.
  const int number = map->bitDepth == 16 ? (map->floatFormat ? 43 : 42) : 44;
  const int depthIndex = map->bitDepth == 16 ? 0 : 2;
  map->textureFormat[0] = number;
  map->textureFormat[1] = depthIndex;
  const D3DFORMAT format = D3D9Device.formats[number];
  if (format == D3DFMT_UNKNOWN) {
    LogWriteUtf16(u"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    return -1;
  }
  void** objects = map->backend;
  // The depth surface is made with the map's own width and height, so that it fits the texture it
  // is used with as a target.
  if (objects[kShadowDepth] == nullptr) {
    IDirect3DSurface9* depth = nullptr;
    if (D3D9Dev_CreateDepthStencilSurface_AnyThread(static_cast<UINT>(map->width), static_cast<UINT>(map->height),
                                                   D3D9Device.depthFormats[depthIndex], D3DMULTISAMPLE_NONE, 0, FALSE,
                                                   &depth, nullptr, worker) != D3D_OK ||
        depth == nullptr) {
      LogWriteUtf16(u"シャドウマップ用深度サーフェスの作成に失敗しました\n");
      return -1;
    }
    objects[kShadowDepth] = depth;
  }
  if (objects[kShadowTexture] != nullptr) return 0;
  IDirect3DTexture9* texture = nullptr;
  // A render target has to live in the default pool, and such resources must be released before a
  // device reset; Graphics_D3D9_UserObjects_Release does that. One level is enough, as only level
  // 0 is drawn to.
  if (D3D9Dev_CreateTexture_AnyThread(static_cast<UINT>(map->width), static_cast<UINT>(map->height), 1,
                                      D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture, nullptr,
                                      worker) != D3D_OK ||
      texture == nullptr) {
    LogWriteUtf16(u"シャドウマップ用テクスチャの作成に失敗しました\n");
    return -1;
  }
  objects[kShadowTexture] = texture;
  IDirect3DSurface9* surface = nullptr;
  // GetSurfaceLevel adds a reference of its own, so the surface is stored and later released
  // separately from the texture.
  if (D3D9Tex_GetSurfaceLevel_AnyThread(texture, 0, &surface, worker) != D3D_OK || surface == nullptr) {
    LogWriteUtf16(u"シャドウマップ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
    return -1;
  }
  objects[kShadowSurface] = surface;
  return 0;
}

void Graphics_D3D9_ShadowMap_ReleaseObjects(ShadowMapHandleData* map) {
  if (map == nullptr) return;
  // The surface is let go before the texture it belongs to. Empty entries are skipped, so a map
  // that was only partly created can be passed too.
  for (D3D9ShadowObject which : {kShadowDepth, kShadowSurface, kShadowTexture}) {
    if (map->backend[which] == nullptr) continue;
    // Its texture may still be bound to a stage, its surface as a target.
    Graphics_D3D9_StateCache_Forget(map->backend[which]);
    D3D9Unk_Release(static_cast<IUnknown*>(map->backend[which]));
    map->backend[which] = nullptr;
  }
}

int Graphics_D3D9_ShadowMap_BeforeDraw() {
  Graphics_D3D9_ModelShader_RefreshVariantCodes();
  return 0;
}

void Graphics_D3D9_ShadowMap_AfterDraw() { Graphics_D3D9_ModelShader_RefreshVariantCodes(); }

// Only cached state is marked here. The constants are not sent; that is left to
// Graphics_D3D9_ShadowMap_SendParams and Graphics_D3D9_ShadowMap_SendMatrices.
void Graphics_D3D9_ShadowMap_UseChanged() {
  Graphics_D3D9_ModelShader_RefreshVariantCodes();
  D3D9Draw.blendStale = 1;
  D3D9State.drawSetupDirty = 1;
  // Samplers 8-10 change hands between the maps (linear) and the draw mode:
  // the next preparation applies the draw mode again.
  D3D9State.drawMode = 3;
}

// Sampler 8 belongs to slot 0, 9 to slot 1 and 10 to slot 2. The range is tested first, which
// keeps the slot index within bounds.
bool Graphics_D3D9_ShadowMapSampler(int sampler) {
  return sampler >= 8 && sampler <= 10 && D3D9ShadowMapInSlot(sampler - 8) != nullptr;
}

void Graphics_D3D9_ShadowMap_SendParams() {
  // Five floats a slot, packed without padding: bias, gradation and three light factors. Slot 1
  // therefore starts at values[5], which is c19.y, and slot 2 at values[10], which is c20.z. The
  // sixteenth float is the switch.
  float values[16];
  const GraphicsSystemState& g = GraphicsSystem;
  // There are three light factors a slot, so enabled lights beyond the third are left out.
  const int lights = g.lightEnabledCount < 3 ? g.lightEnabledCount : 3;
  for (int j = 0; j < 3; ++j) {
    float* p = values + 5 * j;
    // The factors start at 1, so an unused light position, a missing light or an empty slot keeps
    // 1; only an explicit exclusion sets 0.
    p[2] = p[3] = p[4] = 1.0f;
    const ShadowMapHandleData* map = D3D9ShadowMapInSlot(j);
    if (map == nullptr) {
      p[0] = 1.0f;
      p[1] = 0.0f;
      continue;
    }
    p[0] = map->depthBias;
    p[1] = map->gradation;
    for (int k = 0; k < lights; ++k) {
      const int index = g.lightEnabledList[k];
      const LightHandleData* light = index >= 0 && index < KV_LIGHT_SLOTS ? g.lights[index] : nullptr;
      // The factor's place is the position in the enabled list, not the light's own index. With
      // lights 4 and 0 enabled and light 0 excluded from slot 1, k is 1 and the zero lands in
      // values[8], which is c20.x.
      if (light != nullptr && light->shadowMapExcluded[j]) p[2 + k] = 0.0f;
    }
  }
  values[15] = g_shadowMapSwitch != 0 ? 1.0f : 0.0f;
  // Writes four registers from c18 of the pixel stage in one piece, empty slots included, so
  // nothing from an earlier map remains.
  Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 3, 0, 18, values, 4, 1);
}

void Graphics_D3D9_ShadowMap_SendMatrices() {
  for (int j = 0; j < 3; ++j) {
    float rows[16];
    const ShadowMapHandleData* map = D3D9ShadowMapInSlot(j);
    for (int r = 0; r < 4; ++r) {
      // The matrix is transposed, so each register holds one column and a shader can form each
      // output component with a single dot product. An empty slot gets (0, 0, 0, -1) in all four
      // registers, which takes any position with w of 1 to -1 in every component.
      for (int c = 0; c < 4; ++c) rows[r * 4 + c] = map != nullptr ? map->viewProjection.m[c][r] : (c == 3 ? -1.0f : 0.0f);
    }
    // Four registers a slot: slots 0, 1 and 2 start at c44, c48 and c52.
    Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 0, 0, 44 + 4 * j, rows, 4, 1);
  }
}

// ---------------------------------------------------------------------------
// Index and vertex buffers

int Graphics_D3D9_IndexBuffer_CreateObject(IndexBufferHandleData* buffer, int copy) {
  if (buffer == nullptr || buffer->backend == nullptr) return -1;
  // Without hardware vertex processing or 2.0 vertex shaders no device buffer is made, yet the
  // call succeeds. The object stays null, and later writes return 0 without doing anything.
  if (!D3D9Device.hardwareVertexProcessing && !D3D9Device.vertexShader20) return 0;
  IDirect3DIndexBuffer9* made = nullptr;
  const UINT bytes = static_cast<UINT>(buffer->count) * static_cast<UINT>(buffer->elementSize);
  // Type 1 means 32-bit indices, any other type 16-bit. The buffer is write-only in the default
  // pool, so its contents cannot be read back and have to come from the system copy after a device
  // loss.
  if (D3D9Dev_CreateIndexBuffer_AnyThread(bytes, D3DUSAGE_WRITEONLY, buffer->type == 1 ? D3DFMT_INDEX32 : D3DFMT_INDEX16,
                                          D3DPOOL_DEFAULT, &made, 0) != D3D_OK ||
      made == nullptr) {
    LogWriteUtf16(u"インデックスバッファの作成に失敗しました\n");
    return -1;
  }
  // The object must be stored before the copy, because the write function takes it from the
  // record.
  buffer->backend->object = made;
  if (copy) Graphics_D3D9_IndexBuffer_Write(buffer, 0, buffer->system, buffer->count);
  return 0;
}

// The range is given in indices, not bytes. A record without a backend is an error, while a
// backend without a device object is a write that succeeds with no effect.
int Graphics_D3D9_IndexBuffer_Write(IndexBufferHandleData* buffer, int first, const void* data, int count) {
  if (buffer == nullptr || buffer->backend == nullptr) return -1;
  return D3D9WriteRange(static_cast<IDirect3DIndexBuffer9*>(buffer->backend->object), buffer->elementSize, first, data, count,
                    D3D9IB_Lock, D3D9IB_Unlock, u"インデックスバッファのロックに失敗しました\n");
}

int Graphics_D3D9_IndexBuffer_ReleaseObject(IndexBufferHandleData* buffer) {
  if (buffer == nullptr || buffer->backend == nullptr || buffer->backend->object == nullptr) return 0;
  // The cache has to drop the buffer while the pointer is still valid, hence before the release.
  Graphics_D3D9_StateCache_Forget(buffer->backend->object);
  D3D9Unk_Release(static_cast<IUnknown*>(buffer->backend->object));
  buffer->backend->object = nullptr;
  return 0;
}

int Graphics_D3D9_VertexBuffer_CreateObject(VertexBufferHandleData* buffer, int copy) {
  if (buffer == nullptr || buffer->backend == nullptr) return -1;
  if (!D3D9Device.hardwareVertexProcessing && !D3D9Device.vertexShader20) return 0;
  if (buffer->type != 0 && buffer->type != 1) return -1;
  IDirect3DVertexBuffer9* made = nullptr;
  const UINT bytes = static_cast<UINT>(buffer->count) * static_cast<UINT>(buffer->elementSize);
  // Type 0 is created with the fixed vertex format code 0x2D2; type 1 passes 0, a buffer without
  // such a code.
  if (D3D9Dev_CreateVertexBuffer_AnyThread(bytes, D3DUSAGE_WRITEONLY, buffer->type == 0 ? 0x2D2 : 0, D3DPOOL_DEFAULT,
                                           &made, 0) != D3D_OK ||
      made == nullptr) {
    LogWriteUtf16(u"頂点バッファの作成に失敗しました\n");
    return -1;
  }
  buffer->backend->object = made;
  // The whole buffer is refilled from the system copy. Only re-creation asks for this; the
  // D3D9_CreateVertexBuffer form passes 0.
  if (copy) Graphics_D3D9_VertexBuffer_Write(buffer, 0, buffer->system, buffer->count);
  return 0;
}

int Graphics_D3D9_VertexBuffer_Write(VertexBufferHandleData* buffer, int first, const void* data, int count) {
  if (buffer == nullptr || buffer->backend == nullptr) return -1;
  return D3D9WriteRange(static_cast<IDirect3DVertexBuffer9*>(buffer->backend->object), buffer->elementSize, first, data,
                    count, D3D9VB_Lock, D3D9VB_Unlock, u"頂点バッファのロックに失敗しました\n");
}

int Graphics_D3D9_VertexBuffer_ReleaseObject(VertexBufferHandleData* buffer) {
  if (buffer == nullptr || buffer->backend == nullptr || buffer->backend->object == nullptr) return 0;
  Graphics_D3D9_StateCache_Forget(buffer->backend->object);
  D3D9Unk_Release(static_cast<IUnknown*>(buffer->backend->object));
  // The null pointer is what lets Graphics_D3D9_UserObjects_Recreate see that this buffer has to
  // be made again.
  buffer->backend->object = nullptr;
  return 0;
}

// ---------------------------------------------------------------------------
// Device release and re-creation: every handle's device objects go before
// the device does and come back from the code and system copies the
// records keep.

namespace {

// Calls fn for each occupied slot of one handle kind. The cast requires that the record begins
// with its HandleHeader and that Record is the type stored under that kind.
template <class Record, class Fn>
void ForEachD3D9Record(int kind, Fn&& fn) {
  HandleManager& manager = HandleManagers[kind];
  // A kind that was not set up, or that has no handles, is left before its slot table is touched.
  if (!manager.SetUp || manager.Count == 0) return;
  // HighestSlot is inclusive; the second bound keeps the index inside the table. Slots between the
  // two ends may be empty.
  for (int slot = manager.LowestSlot; slot <= manager.HighestSlot && slot < manager.MaxCount; ++slot) {
    HandleHeader* header = manager.Slots[slot];
    if (header != nullptr) fn(reinterpret_cast<Record*>(header));
  }
}

}  // namespace

// The handles themselves stay valid: only device objects are released, and the records keep what
// Graphics_D3D9_UserObjects_Recreate needs.
void Graphics_D3D9_UserObjects_Release() {
  ForEachD3D9Record<ShaderHandleData>(KV_HANDLE_KIND_SHADER,
                                      [](ShaderHandleData* r) { Graphics_D3D9_Shader_ReleaseObject(r); });
  ForEachD3D9Record<VertexBufferHandleData>(KV_HANDLE_KIND_VERTEXBUFFER, [](VertexBufferHandleData* r) {
    Graphics_D3D9_VertexBuffer_ReleaseObject(r);
  });
  ForEachD3D9Record<IndexBufferHandleData>(KV_HANDLE_KIND_INDEXBUFFER, [](IndexBufferHandleData* r) {
    Graphics_D3D9_IndexBuffer_ReleaseObject(r);
  });
  ForEachD3D9Record<ShadowMapHandleData>(KV_HANDLE_KIND_SHADOWMAP,
                                         [](ShadowMapHandleData* r) { Graphics_D3D9_ShadowMap_ReleaseObjects(r); });
}

void Graphics_D3D9_UserObjects_Recreate() {
  ForEachD3D9Record<ShaderHandleData>(KV_HANDLE_KIND_SHADER, [](ShaderHandleData* r) {
    // Shaders that still have an object are skipped, so none is overwritten and leaked. The
    // constant table needs no new reading, as it was left in the record together with the
    // unchanged code.
    if (r->backend == nullptr || r->backend->object != nullptr || r->code == nullptr) return;
    const DWORD* code = static_cast<const DWORD*>(r->code);
    if (r->kind == KV_SHADER_VERTEX) {
      IDirect3DVertexShader9* shader = nullptr;
      // A failure is logged and the loop goes on to the next shader. The object stays null, and
      // the binders then answer -1 for that handle.
      if (D3D9Dev_CreateVertexShader(code, &shader) == D3D_OK) r->backend->object = shader;
      else LogWriteUtf16(u"頂点シェーダーの作成に失敗しました\n");
    } else if (r->kind == KV_SHADER_PIXEL) {
      IDirect3DPixelShader9* shader = nullptr;
      if (D3D9Dev_CreatePixelShader(code, &shader) == D3D_OK) r->backend->object = shader;
      else LogWriteUtf16(u"ピクセルシェーダーの作成に失敗しました\n");
    }
  });
  ForEachD3D9Record<VertexBufferHandleData>(KV_HANDLE_KIND_VERTEXBUFFER, [](VertexBufferHandleData* r) {
    if (r->backend != nullptr && r->backend->object == nullptr) Graphics_D3D9_VertexBuffer_CreateObject(r, 1);
  });
  ForEachD3D9Record<IndexBufferHandleData>(KV_HANDLE_KIND_INDEXBUFFER, [](IndexBufferHandleData* r) {
    if (r->backend != nullptr && r->backend->object == nullptr) Graphics_D3D9_IndexBuffer_CreateObject(r, 1);
  });
  ForEachD3D9Record<ShadowMapHandleData>(KV_HANDLE_KIND_SHADOWMAP, [](ShadowMapHandleData* r) {
    // Objects that still exist are kept by the create function itself. Only the surfaces come
    // back, not what was drawn into them, so the maps have to be rendered again.
    if (r->width > 0 && r->height > 0) Graphics_D3D9_ShadowMap_CreateObjects(r, 0);
  });
}

// The surface is lent without an added reference; the map stays its owner, and the caller must not
// release it. Null means no map or no surface yet.
IDirect3DSurface9* Graphics_D3D9_ShadowMap_TargetSurface(ShadowMapHandleData* map) {
  return map != nullptr ? static_cast<IDirect3DSurface9*>(map->backend[kShadowSurface]) : nullptr;
}

IDirect3DSurface9* Graphics_D3D9_ShadowMap_DepthSurface(ShadowMapHandleData* map) {
  return map != nullptr ? static_cast<IDirect3DSurface9*>(map->backend[kShadowDepth]) : nullptr;
}

// ---------------------------------------------------------------------------
// The shader-handle binders of the draw preparation

int Graphics_D3D9_StateCache_BindPixelShaderHandle(int handle) {
  ShaderHandleData* shader = handle > 0 ? Shader_Lookup(handle, 0) : nullptr;
  // The kind test guards the cast below: a vertex shader's handle passed here gives -1 instead of
  // being treated as a pixel shader.
  if (shader == nullptr || shader->kind != KV_SHADER_PIXEL || shader->backend == nullptr ||
      shader->backend->object == nullptr)
    return -1;
  return Graphics_D3D9_StateCache_BindPixelShader(static_cast<IDirect3DPixelShader9*>(shader->backend->object), 0);
}

int Graphics_D3D9_StateCache_BindVertexShaderHandle(int handle) {
  ShaderHandleData* shader = handle > 0 ? Shader_Lookup(handle, 0) : nullptr;
  // The same checks as for pixel shaders with the kind reversed; on -1 the bound shader is left as
  // it was.
  if (shader == nullptr || shader->kind != KV_SHADER_VERTEX || shader->backend == nullptr ||
      shader->backend->object == nullptr)
    return -1;
  return Graphics_D3D9_StateCache_BindVertexShader(static_cast<IDirect3DVertexShader9*>(shader->backend->object), 0);
}

IDirect3DVertexShader9* Graphics_D3D9_BaseShader_Vertex2D() { return D3D9Shaders.base2DVertex; }

// ---------------------------------------------------------------------------
// The back-end forms

int D3D9_CreateShader(int handle, int kind, const void* code, int size, int freeSource, int worker) {
  return Graphics_D3D9_Shader_CreateObject(handle, kind, code, size, freeSource, worker);
}
void D3D9_ReleaseShader(ShaderHandleData* shader) { Graphics_D3D9_Shader_ReleaseObject(shader); }
// The index returned is the constant's register number, or -1 when the name is not found.
int D3D9_GetShaderConstIndex(const char16_t* name, ShaderHandleData* shader) {
  return Graphics_D3D9_Shader_GetConstRegister(name, shader);
}
const float* D3D9_GetShaderConstDefault(const char16_t* name, ShaderHandleData* shader) {
  return Graphics_D3D9_Shader_GetConstDefault(name, shader);
}
int D3D9_GetShaderConstCount(const char16_t* name, ShaderHandleData* shader) {
  return Graphics_D3D9_Shader_GetConstCount(name, shader);
}
int D3D9_GetShaderModel() { return Graphics_D3D9_GetShaderModel(); }
int D3D9_InitModelShaders() { return Graphics_D3D9_InitModelShaders(); }
void D3D9_ResetShaderConstRange(int kind, int layer, int first, int count) {
  Graphics_D3D9_ResetShaderConstRange(kind, layer, first, count);
}
int D3D9_SetShaderConstants(int kind, int layer, int first, const void* data, int count, int markUsed) {
  return Graphics_D3D9_SetShaderConstValues(kind, layer, first, data, count, markUsed);
}
// Shader constant buffers do not exist on Direct3D 9.
int D3D9_CreateConstantBuffer(int, int, int) { return -1; }
void* D3D9_GetConstantBufferMemory(ShaderConstantBufferHandleData*) { return nullptr; }
int D3D9_BindConstantBuffer(ShaderConstantBufferHandleData*, int, int) { return -1; }
int D3D9_ReleaseConstantBuffer(ShaderConstantBufferHandleData*) { return -1; }
int D3D9_UpdateConstantBuffer(ShaderConstantBufferHandleData*) { return -1; }
int D3D9_CreateShadowMap(ShadowMapHandleData* map, int worker) { return Graphics_D3D9_ShadowMap_CreateObjects(map, worker); }
void D3D9_ReleaseShadowMap(ShadowMapHandleData* map) { Graphics_D3D9_ShadowMap_ReleaseObjects(map); }
int D3D9_ShadowMapDrawSetup() { return Graphics_D3D9_ShadowMap_BeforeDraw(); }
void D3D9_ShadowMapDrawEnd() { Graphics_D3D9_ShadowMap_AfterDraw(); }
void D3D9_ShadowMapUseChanged() { Graphics_D3D9_ShadowMap_UseChanged(); }
void D3D9_UpdateShadowMapParams() { Graphics_D3D9_ShadowMap_SendParams(); }
void D3D9_UpdateShadowMapMatrices() { Graphics_D3D9_ShadowMap_SendMatrices(); }
// No copy is asked for, so the new buffer's contents are undefined until D3D9_WriteIndexBuffer
// fills them.
int D3D9_CreateIndexBuffer(IndexBufferHandleData* buffer) { return Graphics_D3D9_IndexBuffer_CreateObject(buffer, 0); }
int D3D9_WriteIndexBuffer(IndexBufferHandleData* buffer, int first, const void* data, int count) {
  return Graphics_D3D9_IndexBuffer_Write(buffer, first, data, count);
}
int D3D9_ReleaseIndexBuffer(IndexBufferHandleData* buffer) { return Graphics_D3D9_IndexBuffer_ReleaseObject(buffer); }
int D3D9_CreateVertexBuffer(VertexBufferHandleData* buffer) { return Graphics_D3D9_VertexBuffer_CreateObject(buffer, 0); }
int D3D9_WriteVertexBuffer(VertexBufferHandleData* buffer, int first, const void* data, int count) {
  return Graphics_D3D9_VertexBuffer_Write(buffer, first, data, count);
}
int D3D9_ReleaseVertexBuffer(VertexBufferHandleData* buffer) { return Graphics_D3D9_VertexBuffer_ReleaseObject(buffer); }
