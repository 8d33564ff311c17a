// Korvan: the Direct3D 11 objects of the graphics core's "Shader",
// "ShaderConstantBuffer", "VertexBuffer" and "IndexBuffer" handles: user
// shaders made from their compiled code (GLSL program blobs on this
// platform), user constant buffers, default-usage vertex and index buffers
// written by ranges, their release, and their re-creation after a device
// rebuild from the code and system copies the core keeps.
#include <cstring>

#include "KvDraw3D.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsShader.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"

namespace {

// The handle's record of a kind: without a worker flag the pending load is
// finished or waited for first.
template <class Record>
Record* Find(int handle, int kind, int worker) {
  // Nothing here checks that Record fits kind: the cast is right only if the caller names the
  // matching pair, such as ShaderHandleData with KV_HANDLE_KIND_SHADER. Callers test the result
  // for null before they use it.
  return reinterpret_cast<Record*>(Graphics_LookupLoaded(handle, kind, worker));
}

// Indexed directly by the shader kind, so the order (vertex, pixel, geometry) must follow the
// KV_SHADER_ values, and a kind must be range-checked before it is used here.
const char16_t* const kShaderFailures[3] = {u"頂点シェーダーの作成に失敗しました\n",
                                            u"ピクセルシェーダーの作成に失敗しました\n",
                                            u"ジオメトリシェーダーの作成に失敗しました\n"};

// A shader made on a load worker and dropped there was never bound.
void ReleaseShaderObject(int kind, IUnknown* object, int worker) {
  if (object == nullptr) return;
  // The cache compares objects by address. Dropping the pointer before the release keeps a later
  // object, which may be given the same address, from being taken for the one already bound.
  if (!worker) Graphics_D3D11_StateCache_Forget(object);
  // kind must be the one the object was made with, since it alone picks the release call.
  if (kind == KV_SHADER_VERTEX) D3D11VS_Release_AnyThread(object, worker);
  else if (kind == KV_SHADER_PIXEL) D3D11PS_Release_AnyThread(object, worker);
  else if (kind == KV_SHADER_GEOMETRY) D3D11GS_Release_AnyThread(object, worker);
}

// Makes the device object of a shader kind from code; null on failure.
IUnknown* CreateShaderObject(int kind, const void* code, int size, int worker) {
  // size must be above zero here, as a negative value would turn into a huge SIZE_T. Creation
  // tests this first, and the rebuild passes only a codeSize that was stored after that test.
  const SIZE_T bytes = static_cast<SIZE_T>(size);
  // Stays E_FAIL when kind matches no branch, so an unknown kind ends in the null return like a
  // refused shader.
  HRESULT result = E_FAIL;
  IUnknown* object = nullptr;
  if (kind == KV_SHADER_VERTEX) {
    // The creation call writes through a pointer of the exact interface type, so each branch needs
    // its own local before the object is widened to IUnknown.
    ID3D11VertexShader* shader = nullptr;
    result = D3D11Dev_CreateVertexShader_AnyThread(code, bytes, nullptr, &shader, worker);
    object = shader;
  } else if (kind == KV_SHADER_PIXEL) {
    ID3D11PixelShader* shader = nullptr;
    result = D3D11Dev_CreatePixelShader_AnyThread(code, bytes, nullptr, &shader, worker);
    object = shader;
  } else if (kind == KV_SHADER_GEOMETRY) {
    ID3D11GeometryShader* shader = nullptr;
    result = D3D11Dev_CreateGeometryShader_AnyThread(code, bytes, nullptr, &shader, worker);
    object = shader;
  }
  // Only S_OK with an object counts as success. Any other result, even a non-error code, gives
  // null, and an object that came with it is released first.
  if (result == S_OK && object != nullptr) return object;
  if (object != nullptr) ReleaseShaderObject(kind, object, worker);
  return nullptr;
}

}  // namespace


// ---------------------------------------------------------------------------
// Shaders

int Graphics_D3D11_Shader_CreateFromCode(int handle, int kind, const void* code, int size, int freeCode,
                                         int worker) {
  // With freeCode set this function owns code from the moment of the call: each failure return
  // runs through this lambda and the success path frees it at the end, so the caller must not
  // touch the block afterwards.
  auto fail = [&] {
    if (freeCode && code != nullptr) KV_FREE(const_cast<void*>(code));
    return -1;
  };
  // This look-up only proves the handle valid before the device work starts. The pointer is
  // fetched again before anything is written through it.
  ShaderHandleData* record = Find<ShaderHandleData>(handle, KV_HANDLE_KIND_SHADER, worker);
  if (record == nullptr) return fail();
  // Relies on the three kinds being consecutive, and also guards the kShaderFailures[kind]
  // look-ups below.
  if (kind < KV_SHADER_VERTEX || kind > KV_SHADER_GEOMETRY) return fail();
  // A Direct3D 9 program (the GLSL program blob behind "KVG9" and its
  // constant table) is for the other back end.
  if (code != nullptr && size >= 4 && std::memcmp(code, "KVG9", 4) == 0) {
    LogWriteUtf16(u"Direct3D 9 用に作られたシェーダーは Direct3D 11 では使えません\n");
    LogWriteUtf16(kShaderFailures[kind]);
    return fail();
  }
  // Null or empty code never reaches the device; it takes the same logged failure path as code the
  // device refuses.
  IUnknown* object = code != nullptr && size > 0 ? CreateShaderObject(kind, code, size, worker) : nullptr;
  if (object == nullptr) {
    LogWriteUtf16(kShaderFailures[kind]);
    DirectX_LogShaderCompilerMessage(u"d3d11.dll");
    return fail();
  }
  // The record gets its own copy because the caller's block may be freed, while the rebuild needs
  // the code again to make the shader on a new device.
  void* copy = KV_CALLOC(static_cast<uint64_t>(size));
  if (copy == nullptr) {
    LogWriteUtf16(u"メモリの確保に失敗しました");
    ReleaseShaderObject(kind, object, worker);
    return fail();
  }
  std::memcpy(copy, code, static_cast<size_t>(size));
  // The record may have moved while a worker waited for the main thread.
  record = Find<ShaderHandleData>(handle, KV_HANDLE_KIND_SHADER, 1);
  // The handle can be gone by now. Nothing refers to the copy or the new shader yet, so both are
  // given back here.
  if (record == nullptr) {
    KV_FREE(copy);
    ReleaseShaderObject(kind, object, worker);
    return fail();
  }
  // The record is written only after every step that can fail, so a failed creation leaves it as
  // it was.
  record->code = copy;
  record->codeSize = size;
  record->kind = kind;
  record->backend->object = object;
  if (freeCode) KV_FREE(const_cast<void*>(code));
  return 0;
}

// Drops only the device object. code, codeSize and kind stay in the record, which is what lets
// Graphics_D3D11_UserObjects_Recreate make the shader again. A second call finds a null object and
// does nothing.
int Graphics_D3D11_Shader_ReleaseHandleObject(ShaderHandleData* record) {
  if (record == nullptr || record->backend == nullptr) return 0;
  auto* object = static_cast<IUnknown*>(record->backend->object);
  if (object == nullptr) return 0;
  D3D11StateCache& c = D3D11State;
  // The cache must not keep an object that may be gone.
  if (c.vertexShader == static_cast<void*>(object)) Graphics_D3D11_StateCache_ClearVertexShader(0);
  if (c.pixelShader == static_cast<void*>(object)) Graphics_D3D11_StateCache_ClearPixelShader(0);
  if (c.geometryShader == static_cast<void*>(object)) Graphics_D3D11_StateCache_ClearGeometryShader();
  // Has to come after the cache checks above, which still need to recognise the address, and
  // before the pointer is cleared.
  ReleaseShaderObject(record->kind, object, 0);
  record->backend->object = nullptr;
  return 0;
}

int D3D11_CreateShader(int handle, int kind, const void* code, int size, int freeCode, int worker) {
  return Graphics_D3D11_Shader_CreateFromCode(handle, kind, code, size, freeCode, worker);
}
void D3D11_ReleaseShader(ShaderHandleData* shader) { Graphics_D3D11_Shader_ReleaseHandleObject(shader); }

// Direct3D 11 code carries no constant table: nothing is named in it.
int D3D11_GetShaderConstIndex(const char16_t*, ShaderHandleData*) { return 0; }
int D3D11_GetShaderConstCount(const char16_t*, ShaderHandleData*) { return 0; }
const float* D3D11_GetShaderConstDefault(const char16_t*, ShaderHandleData*) { return nullptr; }
// User constants reach Direct3D 11 shaders through constant buffers only.
int D3D11_SetShaderConstants(int, int, int, const void*, int, int) { return 0; }
void D3D11_ResetShaderConstRange(int, int, int, int) {}

// Resolves a selected handle to its device object on every call instead of keeping the pointer, so
// a shader re-created after a device rebuild is picked up by itself. Gives null for a handle of 0
// or less, and for a kind mismatch, such as a pixel shader's handle selected as the vertex shader.
static void* SelectedObject(int handle, int kind) {
  if (handle <= 0) return nullptr;
  ShaderHandleData* record = Shader_Lookup(handle, 0);
  if (record == nullptr || record->kind != kind || record->backend == nullptr) return nullptr;
  return record->backend->object;
}
ID3D11VertexShader* Graphics_D3D11_UserVertexShader() {
  return static_cast<ID3D11VertexShader*>(SelectedObject(GraphicsSystem.userVertexShader, KV_SHADER_VERTEX));
}
ID3D11GeometryShader* Graphics_D3D11_UserGeometryShader() {
  return static_cast<ID3D11GeometryShader*>(SelectedObject(GraphicsSystem.userGeometryShader, KV_SHADER_GEOMETRY));
}
ID3D11PixelShader* Graphics_D3D11_UserPixelShader() {
  return static_cast<ID3D11PixelShader*>(SelectedObject(GraphicsSystem.userPixelShader, KV_SHADER_PIXEL));
}

// ---------------------------------------------------------------------------
// Constant buffers

static D3D11ConstBuffer* ConstBufferOf(ShaderConstantBufferHandleData* record) {
  // Lets the functions below take a null record, a record without back-end data and a record
  // without a buffer as one case: null.
  return record != nullptr && record->backend != nullptr ? static_cast<D3D11ConstBuffer*>(record->backend->object)
                                                         : nullptr;
}

int Graphics_D3D11_ShaderConstBuffer_Create(int handle, int size, int worker) {
  if (Find<ShaderConstantBufferHandleData>(handle, KV_HANDLE_KIND_SHADERCONSTANTBUFFER, worker) == nullptr) return -1;
  D3D11ConstBuffer* buffer = Graphics_D3D11_ConstBuffer_Create(size, worker);
  if (buffer == nullptr) return -1;
  // Looked up afresh rather than reusing the first result, since the record may have moved during
  // creation. The worker flag of 1 skips finishing or waiting for a pending load, which the first
  // look-up has dealt with.
  auto* record = Find<ShaderConstantBufferHandleData>(handle, KV_HANDLE_KIND_SHADERCONSTANTBUFFER, 1);
  if (record == nullptr) {
    // No record is left to own the buffer, so it is deleted here.
    Graphics_D3D11_ConstBuffer_Delete(buffer);
    return -1;
  }
  record->backend->object = buffer;
  return 0;
}

int D3D11_CreateConstantBuffer(int handle, int size, int worker) {
  return Graphics_D3D11_ShaderConstBuffer_Create(handle, size, worker);
}
// Hands out the system copy, not device memory. What the caller writes there reaches the shaders
// only after D3D11_UpdateConstantBuffer.
void* D3D11_GetConstantBufferMemory(ShaderConstantBufferHandleData* record) {
  D3D11ConstBuffer* buffer = ConstBufferOf(record);
  return buffer == nullptr ? nullptr : buffer->system;
}
int D3D11_BindConstantBuffer(ShaderConstantBufferHandleData* record, int shaderKind, int slot) {
  D3D11ConstBuffer* buffer = ConstBufferOf(record);
  if (buffer == nullptr) return -1;
  // The bind calls take an array of buffers; the address of the local serves as an array of one,
  // starting at slot.
  if (shaderKind == KV_SHADER_VERTEX) Graphics_D3D11_ConstBuffer_BindVS(slot, 1, &buffer);
  else if (shaderKind == KV_SHADER_PIXEL) Graphics_D3D11_ConstBuffer_BindPS(slot, 1, &buffer);
  else if (shaderKind == KV_SHADER_GEOMETRY) Graphics_D3D11_ConstBuffer_BindGS(slot, 1, &buffer);
  return 0;
}
// Deletes the whole D3D11ConstBuffer, unlike the release before a device rebuild, which gives up
// just the device buffer inside it. Clearing the pointer makes a repeated call harmless.
int D3D11_ReleaseConstantBuffer(ShaderConstantBufferHandleData* record) {
  D3D11ConstBuffer* buffer = ConstBufferOf(record);
  if (buffer != nullptr) Graphics_D3D11_ConstBuffer_Delete(buffer);
  if (record != nullptr && record->backend != nullptr) record->backend->object = nullptr;
  return 0;
}
int D3D11_UpdateConstantBuffer(ShaderConstantBufferHandleData* record) {
  D3D11ConstBuffer* buffer = ConstBufferOf(record);
  // The inner device buffer is null between the release and the re-creation around a device
  // rebuild, or when re-creation failed; an update then returns -1.
  if (buffer == nullptr || buffer->buffer == nullptr) return -1;
  // The caller fills the system copy through a bare pointer, so no code has noted the change; it
  // is flagged here before the upload.
  buffer->changed = 1;
  return Graphics_D3D11_ConstBuffer_Upload(buffer);
}

// ---------------------------------------------------------------------------
// Vertex and index buffers

namespace {

// Makes a buffer with no initial data: its contents are undefined until WriteRange fills them. A
// count of 0 still yields a real 16-byte object, so such a record does not look like one whose
// creation failed.
ID3D11Buffer* CreateDefaultBuffer(int64_t bytes, UINT bind) {
  // A buffer of no bytes cannot exist on the device: one element's room stands in.
  if (bytes <= 0) bytes = 16;
  // Tested while the size is still 64 bits wide, before the cast to UINT could cut it short.
  if (bytes > 0x7FFFFFFF) return nullptr;
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = static_cast<UINT>(bytes);
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = bind;
  ID3D11Buffer* buffer = nullptr;
  if (D3D11Dev_CreateBuffer(&desc, nullptr, &buffer) != S_OK) return nullptr;
  return buffer;
}

// first and count are in elements and the box is in bytes: with 28-byte elements, first 10 and
// count 5 cover bytes 280 up to, but not including, 420. The range is not compared with the
// buffer's size, so callers must keep first + count within it.
int WriteRange(ID3D11Buffer* buffer, int elementSize, int first, const void* data, int count) {
  if (buffer == nullptr) return -1;
  if (count <= 0) return 0;
  D3D11_BOX box{};
  box.left = static_cast<UINT>(first) * static_cast<UINT>(elementSize);
  box.right = static_cast<UINT>(first + count) * static_cast<UINT>(elementSize);
  // A buffer is one row high and one slice deep. With bottom or back left at 0 the box would be
  // empty and nothing would be copied.
  box.bottom = 1;
  box.back = 1;
  // The two pitches are 0 because a buffer has no rows or slices to step over.
  D3D11Ctx_UpdateSubresource_AnyThread(buffer, 0, &box, data, 0, 0, 0);
  return 0;
}

// Serves vertex and index records alike, as both keep an ID3D11Buffer in backend->object. The
// record's system copy is left alone, so the rebuild can refill a new buffer from it.
template <class Record>
int ReleaseBufferObject(Record* record) {
  if (record == nullptr || record->backend == nullptr || record->backend->object == nullptr) return 0;
  auto* buffer = static_cast<ID3D11Buffer*>(record->backend->object);
  Graphics_D3D11_StateCache_Forget(buffer);
  D3D11Buf_Release(reinterpret_cast<IUnknown*>(buffer));
  record->backend->object = nullptr;
  return 0;
}

}  // namespace

int Graphics_D3D11_VertexBuffer_CreateObject(VertexBufferHandleData* record) {
  // Widened before multiplying: 100,000,000 elements of 28 bytes make 2,800,000,000, which
  // overflows an int but arrives intact in CreateDefaultBuffer, where it is refused.
  ID3D11Buffer* buffer = CreateDefaultBuffer(int64_t{record->count} * record->elementSize, D3D11_BIND_VERTEX_BUFFER);
  if (buffer == nullptr) {
    LogWriteUtf16(u"頂点バッファハンドル用の頂点バッファの作成に失敗しました\n");
    return -1;
  }
  // Overwrites the pointer without a release, so the record must hold no object at this point; the
  // rebuild tests for that before it calls.
  record->backend->object = buffer;
  return 0;
}
int Graphics_D3D11_IndexBuffer_CreateObject(IndexBufferHandleData* record) {
  ID3D11Buffer* buffer = CreateDefaultBuffer(int64_t{record->count} * record->elementSize, D3D11_BIND_INDEX_BUFFER);
  if (buffer == nullptr) {
    LogWriteUtf16(u"インデックスバッファハンドル用のインデックスバッファの作成に失敗しました\n");
    return -1;
  }
  record->backend->object = buffer;
  return 0;
}

int D3D11_CreateVertexBuffer(VertexBufferHandleData* record) { return Graphics_D3D11_VertexBuffer_CreateObject(record); }
// The record and its backend must exist, but the device buffer may be absent: WriteRange then
// returns -1.
int D3D11_WriteVertexBuffer(VertexBufferHandleData* record, int first, const void* data, int count) {
  return WriteRange(static_cast<ID3D11Buffer*>(record->backend->object), record->elementSize, first, data, count);
}
int D3D11_ReleaseVertexBuffer(VertexBufferHandleData* record) { return ReleaseBufferObject(record); }
int D3D11_CreateIndexBuffer(IndexBufferHandleData* record) { return Graphics_D3D11_IndexBuffer_CreateObject(record); }
int D3D11_WriteIndexBuffer(IndexBufferHandleData* record, int first, const void* data, int count) {
  return WriteRange(static_cast<ID3D11Buffer*>(record->backend->object), record->elementSize, first, data, count);
}
int D3D11_ReleaseIndexBuffer(IndexBufferHandleData* record) { return ReleaseBufferObject(record); }

// ---------------------------------------------------------------------------
// Device rebuild

// Runs fn on every live record of a kind.
template <class Record, class Fn>
static void ForEachRecord(int kind, Fn&& fn) {
  HandleManager& manager = HandleManagers[kind];
  // Slots is read only for a kind that is set up and has live handles.
  if (!manager.SetUp || manager.Count == 0) return;
  // Walks just the span of slots in use, with MaxCount as a second bound on the array. Slots
  // inside the span may be empty, hence the null test.
  for (int slot = manager.LowestSlot; slot <= manager.HighestSlot && slot < manager.MaxCount; ++slot) {
    HandleHeader* header = manager.Slots[slot];
    if (header != nullptr) fn(reinterpret_cast<Record*>(header));
  }
}

// First half of a device rebuild: lets go of each device object while the handles, shader code and
// system copies stay valid. Graphics_D3D11_UserObjects_Recreate is the second half and needs the
// new device.
void Graphics_D3D11_UserObjects_Release() {
  ForEachRecord<ShaderHandleData>(KV_HANDLE_KIND_SHADER, [](ShaderHandleData* r) {
    Graphics_D3D11_Shader_ReleaseHandleObject(r);
  });
  ForEachRecord<VertexBufferHandleData>(KV_HANDLE_KIND_VERTEXBUFFER,
                                        [](VertexBufferHandleData* r) { ReleaseBufferObject(r); });
  ForEachRecord<IndexBufferHandleData>(KV_HANDLE_KIND_INDEXBUFFER,
                                       [](IndexBufferHandleData* r) { ReleaseBufferObject(r); });
  // User constant buffers keep their records and system copies; only the
  // device buffer goes.
  ForEachRecord<ShaderConstantBufferHandleData>(
      KV_HANDLE_KIND_SHADERCONSTANTBUFFER, [](ShaderConstantBufferHandleData* r) {
        D3D11ConstBuffer* buffer = ConstBufferOf(r);
        if (buffer == nullptr || buffer->buffer == nullptr) return;
        // Not done through Graphics_D3D11_ConstBuffer_Delete, because the record goes on pointing
        // at this D3D11ConstBuffer and its contents are uploaded again later.
        Graphics_D3D11_StateCache_Forget(buffer->buffer);
        D3D11Buf_Release(reinterpret_cast<IUnknown*>(buffer->buffer));
        buffer->buffer = nullptr;
      });
}

// Fills in only what is absent, so records that still have their object are left alone and a
// second call retries just those that failed. One failure does not stop the others.
void Graphics_D3D11_UserObjects_Recreate() {
  ForEachRecord<ShaderHandleData>(KV_HANDLE_KIND_SHADER, [](ShaderHandleData* r) {
    // A record without code has had no successful creation, so there is nothing to rebuild from.
    if (r->backend->object != nullptr || r->code == nullptr) return;
    r->backend->object = CreateShaderObject(r->kind, r->code, r->codeSize, 0);
    // The kind is checked again because it indexes the three-entry message table.
    if (r->backend->object == nullptr && r->kind >= 0 && r->kind <= 2) LogWriteUtf16(kShaderFailures[r->kind]);
  });
  ForEachRecord<VertexBufferHandleData>(KV_HANDLE_KIND_VERTEXBUFFER, [](VertexBufferHandleData* r) {
    // The write follows only a successful creation and covers the whole buffer from element 0,
    // since the new one starts without contents. With a count of 0 the write returns at once.
    if (r->backend->object == nullptr && Graphics_D3D11_VertexBuffer_CreateObject(r) == 0)
      D3D11_WriteVertexBuffer(r, 0, r->system, r->count);
  });
  ForEachRecord<IndexBufferHandleData>(KV_HANDLE_KIND_INDEXBUFFER, [](IndexBufferHandleData* r) {
    if (r->backend->object == nullptr && Graphics_D3D11_IndexBuffer_CreateObject(r) == 0)
      D3D11_WriteIndexBuffer(r, 0, r->system, r->count);
  });
  ForEachRecord<ShaderConstantBufferHandleData>(
      KV_HANDLE_KIND_SHADERCONSTANTBUFFER, [](ShaderConstantBufferHandleData* r) {
        D3D11ConstBuffer* buffer = ConstBufferOf(r);
        if (buffer == nullptr || buffer->buffer != nullptr) return;
        D3D11_BUFFER_DESC desc{};
        // Direct3D 11 accepts constant buffers only in multiples of 16 bytes, and size goes in
        // unrounded, so it must already hold such a value.
        desc.ByteWidth = static_cast<UINT>(buffer->size);
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
        if (D3D11Dev_CreateBuffer(&desc, nullptr, &buffer->buffer) != S_OK) {
          // A null here marks the buffer as absent: updates return -1 and the next re-creation
          // tries again.
          buffer->buffer = nullptr;
          return;
        }
        // The new device buffer holds none of the old values, so the system copy counts as changed
        // even if the user wrote nothing since the last upload.
        buffer->changed = 1;
        Graphics_D3D11_ConstBuffer_Upload(buffer);
      });
}
