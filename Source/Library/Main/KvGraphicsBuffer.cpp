// Korvan: "VertexBuffer", "IndexBuffer" and "ShaderConstantBuffer" handles:
// creation with a 32-byte-aligned system copy inside the record, writes and
// uploads of element ranges, the constant buffers' memory, binding and
// upload; and the tangents and binormals of shader vertices. The device
// buffers are the active back end's.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "KvASyncLoad.h"
#include "KvDraw3D.h"
#include "KvGraphics.h"
#include "KvGraphicsShader.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"

// ---------------------------------------------------------------------------
// Kind callbacks

void VertexBuffer_InitRecord(HandleHeader* record) {
  auto* buffer = reinterpret_cast<VertexBufferHandleData*>(record);
  // The back-end data lives inside the record itself, so this pointer holds only while the record
  // stays where it is. AttachSystemCopy sets it again after growing the record.
  buffer->backend = &buffer->backendArea;
}
int VertexBuffer_Release(HandleHeader* record) {
  Backend_ReleaseVertexBuffer(reinterpret_cast<VertexBufferHandleData*>(record));
  return 0;
}
void IndexBuffer_InitRecord(HandleHeader* record) {
  auto* buffer = reinterpret_cast<IndexBufferHandleData*>(record);
  buffer->backend = &buffer->backendArea;
}
int IndexBuffer_Release(HandleHeader* record) {
  Backend_ReleaseIndexBuffer(reinterpret_cast<IndexBufferHandleData*>(record));
  return 0;
}
void ConstantBuffer_InitRecord(HandleHeader* record) {
  auto* buffer = reinterpret_cast<ShaderConstantBufferHandleData*>(record);
  buffer->backend = &buffer->backendArea;
}
int ConstantBuffer_Release(HandleHeader* record) {
  Backend_ReleaseConstantBuffer(reinterpret_cast<ShaderConstantBufferHandleData*>(record));
  return 0;
}

static VertexBufferHandleData* FindVertexBuffer(int handle) {
  // The last argument is 0 here, while the set-up functions pass 1 to avoid waiting for their own
  // load. A null result makes the callers below return -1 or a null pointer.
  return reinterpret_cast<VertexBufferHandleData*>(Graphics_LookupLoaded(handle, KV_HANDLE_KIND_VERTEXBUFFER, 0));
}
static IndexBufferHandleData* FindIndexBuffer(int handle) {
  return reinterpret_cast<IndexBufferHandleData*>(Graphics_LookupLoaded(handle, KV_HANDLE_KIND_INDEXBUFFER, 0));
}
static ShaderConstantBufferHandleData* FindConstantBuffer(int handle) {
  return reinterpret_cast<ShaderConstantBufferHandleData*>(
      Graphics_LookupLoaded(handle, KV_HANDLE_KIND_SHADERCONSTANTBUFFER, 0));
}

int VertexBuffer_GetVertexCount(const VertexBufferHandleData* buffer) {
  // Returns -1 for a null record, which keeps it apart from a valid buffer of 0 vertices.
  return buffer == nullptr ? -1 : buffer->count;
}
int IndexBuffer_GetIndexCount(const IndexBufferHandleData* buffer) { return buffer == nullptr ? -1 : buffer->count; }

// ---------------------------------------------------------------------------
// Set-up

namespace {

// Grows the record by a 32-byte-aligned block of bytes and points the
// record's system copy and back-end data at their places; false when the
// block cannot be had (logged).
template <class Record>
bool AttachSystemCopy(int handle, int64_t bytes) {
  constexpr int64_t kFields = static_cast<int64_t>(sizeof(Record));
  // The 31 spare bytes leave room to round the start of the copy up to a multiple of 32, wherever
  // the record ends.
  const int64_t size = kFields + 31 + bytes;
  // The sum is formed in 64 bits and checked before the cast, so an oversized request fails here
  // instead of wrapping to a small int.
  if (bytes < 0 || size > 0x7FFFFFFF || ResizeHandleRecord(handle, static_cast<int>(size)) != 0) {
    LogWriteUtf16(u"メモリの確保に失敗しました");
    return false;
  }
  // Growing the record may move it, so it is looked up afresh; pointers fetched before the resize
  // must not be used afterwards.
  auto* record = reinterpret_cast<Record*>(LookupHandle(handle));
  if (record == nullptr) return false;
  const uintptr_t after = reinterpret_cast<uintptr_t>(record) + sizeof(Record);
  // Rounds up to the next multiple of 32. If the fields end at address 1100, then 1100 + 31 = 1131
  // and clearing the low five bits gives 1120, using 20 of the spare bytes.
  record->system = reinterpret_cast<void*>((after + 31) & ~uintptr_t{31});
  record->backend = &record->backendArea;
  return true;
}

// The set-up runs inside the new handle's own load (asynchronous mode): the
// handle is only validated, never waited for, or it would wait for itself.
int SetupVertexBuffer(int handle, int count, int type) {
  auto* record = reinterpret_cast<VertexBufferHandleData*>(
      Graphics_LookupLoaded(handle, KV_HANDLE_KIND_VERTEXBUFFER, 1));
  // A count of 0 passes and leads to a system copy of zero bytes.
  if (record == nullptr || count < 0) return -1;
  int size;
  if (type == 0) {
    // Bytes per vertex, which WriteVertexBuffer and UploadVertexBuffer later use to turn an
    // element number into a byte offset.
    size = 48;
  } else if (type == 1) {
    // The larger vertex type is accepted only where shaders are supported.
    if (!GraphicsSystem.shaderSupport) return -1;
    size = 88;
  } else {
    LogWriteUtf16(u"頂点タイプの値が不正です\n");
    return -1;
  }
  record->type = type;
  record->count = count;
  record->elementSize = size;
  // The type, count and element size are filled in first because the back end receives nothing but
  // the record. On failure NewBuffer deletes the handle, so no clean-up is needed here.
  if (Backend_CreateVertexBuffer(record) < 0) return -1;
  // Widened before multiplying: 100,000,000 vertices of 48 bytes make 4,800,000,000, which an int
  // cannot hold and AttachSystemCopy then refuses. The local record pointer is not used after this
  // call.
  return AttachSystemCopy<VertexBufferHandleData>(handle, int64_t{count} * size) ? 0 : -1;
}

int SetupIndexBuffer(int handle, int count, int type) {
  auto* record = reinterpret_cast<IndexBufferHandleData*>(
      Graphics_LookupLoaded(handle, KV_HANDLE_KIND_INDEXBUFFER, 1));
  if (record == nullptr || count < 0) return -1;
  int size;
  if (type == 0) {
    // Bytes per index: type 0 holds 16-bit indices and type 1 holds 32-bit ones.
    size = 2;
  } else if (type == 1) {
    size = 4;
  } else {
    LogWriteUtf16(u"インデックスタイプの値が不正です\n");
    return -1;
  }
  record->type = type;
  record->count = count;
  record->elementSize = size;
  if (Backend_CreateIndexBuffer(record) < 0) return -1;
  return AttachSystemCopy<IndexBufferHandleData>(handle, int64_t{count} * size) ? 0 : -1;
}

// Common path for vertex and index buffers: takes a handle, runs the kind's set-up on it and
// returns either a fully set-up handle or -1.
int NewBuffer(int kind, int count, int type, int async, int (*setup)(int, int, int)) {
  const int handle = NewHandle(kind, async, -1);
  if (handle < 0) return -1;
  const int result = setup(handle, count, type);
  // The load is ended whether or not the set-up worked, and before a failed handle is deleted.
  if (async) EndHandleLoad(handle);
  if (result < 0) {
    DeleteHandle(handle, 0, async);
    return -1;
  }
  return handle;
}

// first >= 0 and first + count <= total, count >= 0, without overflow.
bool RangeInside(int first, int count, int total) {
  // The 64-bit sum keeps a first near the int limit from wrapping. With a total of 10, first 8 and
  // count 2 pass, count 3 fails, and first 10 with count 0 is a valid empty range.
  return first >= 0 && count >= 0 && int64_t{first} + count <= total;
}

}  // namespace

int VertexBuffer_New(int count, int type, int async) {
  return NewBuffer(KV_HANDLE_KIND_VERTEXBUFFER, count, type, async, SetupVertexBuffer);
}
int IndexBuffer_New(int count, int type, int async) {
  return NewBuffer(KV_HANDLE_KIND_INDEXBUFFER, count, type, async, SetupIndexBuffer);
}
int CreateVertexBuffer(int count, int type) { return VertexBuffer_New(count, type, IsAsyncLoadMode()); }
int CreateIndexBuffer(int count, int type) { return IndexBuffer_New(count, type, IsAsyncLoadMode()); }

static int ConstantBuffer_RunCreate(LoadRequest* request) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  // The arguments must be read in the order ConstantBuffer_New packed them: the handle, then the
  // size.
  const int handle = UnpackLoadArgInt(args, &cursor);
  const int size = UnpackLoadArgInt(args, &cursor);
  const int result = Backend_CreateConstantBuffer(handle, size, 1);
  // The result is stored before the load is ended, so it is in place once the handle stops
  // counting as loading. The lookup is checked because the record may no longer be found.
  if (HandleHeader* record = LookupHandle(handle)) record->LoadResult = result;
  EndHandleLoad(handle);
  if (result < 0) DeleteHandle(handle, 0, 0);
  return 0;
}

int ConstantBuffer_New(int size, int async, int onLoadThread) {
  const GraphicsSystemState& g = GraphicsSystem;
  // Constant buffers need a device, shader support and an initialised graphics system; without
  // them no handle is taken.
  if (Backend_HasDevice() == 0 || !g.shaderSupport || !g.initialised) return -1;
  const int handle = NewHandle(KV_HANDLE_KIND_SHADERCONSTANTBUFFER, onLoadThread, -1);
  if (handle < 0) return -1;
  // A caller already on a load thread creates the buffer directly below; only an asynchronous call
  // from elsewhere queues a request.
  if (async && !onLoadThread) {
    int32_t bytes = 0;
    // Packing into a null block only advances the count, which gives the size to allocate. The
    // same calls in the same order then write the values.
    PackLoadArgInt(nullptr, &bytes, handle);
    PackLoadArgInt(nullptr, &bytes, size);
    LoadRequest* request = AllocLoadRequest(bytes);
    if (request != nullptr) {
      int32_t cursor = 0;
      PackLoadArgInt(GetLoadRequestArgs(request), &cursor, handle);
      PackLoadArgInt(GetLoadRequestArgs(request), &cursor, size);
      request->Process = ConstantBuffer_RunCreate;
      // The handle is returned before the buffer exists. If creation fails later,
      // ConstantBuffer_RunCreate deletes the handle, so a valid return value does not yet mean
      // success.
      if (QueueHandleLoadRequest(handle, request) == 0) return handle;
    }
    // Reached when the request could not be allocated or queued; the handle is given back so that
    // it does not stay behind without a buffer.
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  const int result = Backend_CreateConstantBuffer(handle, size, onLoadThread);
  if (onLoadThread) EndHandleLoad(handle);
  if (result >= 0) return handle;
  DeleteHandle(handle, 0, onLoadThread);
  return -1;
}

int CreateShaderConstantBuffer(int size) { return ConstantBuffer_New(size, IsAsyncLoadMode(), 0); }

// ---------------------------------------------------------------------------
// Contents

int WriteVertexBuffer(int first, const void* data, int count, int handle) {
  VertexBufferHandleData* record = FindVertexBuffer(handle);
  // A bad handle or range is turned away before either copy is touched.
  if (record == nullptr || !RangeInside(first, count, record->count)) return -1;
  if (count > 0 && data == nullptr) return -1;
  const size_t size = static_cast<size_t>(record->elementSize);
  // Updates the system copy first; with 48-byte vertices, first 10 starts at byte 480. The source
  // must not overlap this copy, as memcpy forbids it; vertices edited in place go through
  // UploadVertexBuffer instead.
  if (count > 0) std::memcpy(static_cast<uint8_t*>(record->system) + first * size, data, count * size);
  // If the back end fails, -1 is returned but the system copy already holds the new vertices.
  return Backend_WriteVertexBuffer(record, first, data, count) < 0 ? -1 : 0;
}

int WriteIndexBuffer(int first, const void* data, int count, int handle) {
  IndexBufferHandleData* record = FindIndexBuffer(handle);
  if (record == nullptr || !RangeInside(first, count, record->count)) return -1;
  if (count > 0 && data == nullptr) return -1;
  const size_t size = static_cast<size_t>(record->elementSize);
  // Same order as for vertices: system copy, then device buffer, so a failed device write still
  // leaves the indices in the system copy.
  if (count > 0) std::memcpy(static_cast<uint8_t*>(record->system) + first * size, data, count * size);
  return Backend_WriteIndexBuffer(record, first, data, count) < 0 ? -1 : 0;
}

int UploadVertexBuffer(int handle, int first, int count) {
  VertexBufferHandleData* record = FindVertexBuffer(handle);
  if (record == nullptr || !RangeInside(first, count, record->count)) return -1;
  // Sends elements that are already in the system copy, typically after the caller changed them
  // through GetVertexBufferMemory.
  const uint8_t* data = static_cast<const uint8_t*>(record->system) + static_cast<size_t>(first) * record->elementSize;
  return Backend_WriteVertexBuffer(record, first, data, count) < 0 ? -1 : 0;
}

int UploadIndexBuffer(int handle, int first, int count) {
  IndexBufferHandleData* record = FindIndexBuffer(handle);
  if (record == nullptr || !RangeInside(first, count, record->count)) return -1;
  const uint8_t* data = static_cast<const uint8_t*>(record->system) + static_cast<size_t>(first) * record->elementSize;
  return Backend_WriteIndexBuffer(record, first, data, count) < 0 ? -1 : 0;
}

void* GetVertexBufferMemory(int handle) {
  VertexBufferHandleData* record = FindVertexBuffer(handle);
  // Hands out the record's own system copy, not a duplicate. Changes made through it reach the
  // device buffer only with UploadVertexBuffer, and the pointer must not outlive the handle.
  return record == nullptr ? nullptr : record->system;
}
void* GetIndexBufferMemory(int handle) {
  IndexBufferHandleData* record = FindIndexBuffer(handle);
  return record == nullptr ? nullptr : record->system;
}
void* GetConstantBufferMemory(int handle) {
  ShaderConstantBufferHandleData* record = FindConstantBuffer(handle);
  // Constant buffers have no system copy set up by AttachSystemCopy, so the back end supplies the
  // memory. UploadConstantBuffer then passes the changes on.
  return record == nullptr ? nullptr : Backend_GetConstantBufferMemory(record);
}
int UploadConstantBuffer(int handle) {
  ShaderConstantBufferHandleData* record = FindConstantBuffer(handle);
  return record == nullptr ? -1 : Backend_UpdateConstantBuffer(record);
}
int BindConstantBuffer(int handle, int shaderKind, int slot) {
  ShaderConstantBufferHandleData* record = FindConstantBuffer(handle);
  return record == nullptr ? -1 : Backend_BindConstantBuffer(record, shaderKind, slot);
}

// ---------------------------------------------------------------------------
// Deletion

int DeleteVertexBufferHandle(int handle) { return DeleteHandle(handle, IsAsyncLoadMode(), 0); }
int DeleteIndexBuffer(int handle) { return DeleteHandle(handle, IsAsyncLoadMode(), 0); }
int DeleteShaderConstantBuffer(int handle) { return DeleteHandle(handle, IsAsyncLoadMode(), 0); }
int DeleteAllVertexBuffers() { return DeleteAllHandles(KV_HANDLE_KIND_VERTEXBUFFER, nullptr); }
int DeleteAllIndexBuffers() { return DeleteAllHandles(KV_HANDLE_KIND_INDEXBUFFER, nullptr); }
int DeleteAllShaderConstantBuffers() {
  // Before initialisation there is nothing to delete, and that is reported as success.
  if (!GraphicsSystem.initialised) return 0;
  return DeleteAllHandles(KV_HANDLE_KIND_SHADERCONSTANTBUFFER, nullptr);
}

// ---------------------------------------------------------------------------
// Tangents and binormals

namespace {

constexpr float kTangentEpsilon = 1e-7f;  // the float 0x33D6BF95

float Component(const Vector3F& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }
// The conditional yields the member itself, so the assignment writes into the vector; a k other
// than 0 or 1 selects z.
void SetComponent(Vector3F* v, int k, float value) { (k == 0 ? v->x : k == 1 ? v->y : v->z) = value; }

Vector3F Cross(Vector3F a, Vector3F b) {
  Vector3F out;
  Vec_MakeCross(&out, a, b);
  return out;
}

// Clears the tangents of the vertices in use, adds up each triangle's directions at its corners,
// then makes every used vertex's pair unit length and perpendicular. Vertices that no index names
// keep their old values, and the vertex normals are neither read nor changed.
template <class Index>
int ComputeTangents(ShaderVertex3D* vertices, int vertexCount, const Index* indices, int triangles) {
  // No triangles is success even with null pointers, so this test comes before the argument
  // checks.
  if (triangles <= 0) return 0;
  if (vertices == nullptr || indices == nullptr || vertexCount <= 0) return -1;
  const int64_t indexCount = int64_t{triangles} * 3;
  // Every index must name a vertex: checked before anything is written.
  for (int64_t i = 0; i < indexCount; ++i)
    if (static_cast<int64_t>(indices[i]) >= vertexCount) return -1;
  // One byte per vertex marks those named by an index. Both the clearing and the final pass rely
  // on it to leave the others alone.
  auto* used = static_cast<uint8_t*>(KV_ALLOC(static_cast<uint64_t>(vertexCount)));
  if (used == nullptr) {
    LogWriteUtf16(u"頂点の接線と従法線の作成作業に必要なメモリ領域の確保に失敗しました\n");
    return -1;
  }
  std::memset(used, 0, static_cast<size_t>(vertexCount));
  for (int64_t i = 0; i < indexCount; ++i) used[indices[i]] = 1;
  for (int i = 0; i < vertexCount; ++i) {
    if (!used[i]) continue;
    vertices[i].tangent = Vector3F{0, 0, 0};
    vertices[i].binormal = Vector3F{0, 0, 0};
  }
  for (int64_t t = 0; t < triangles; ++t) {
    ShaderVertex3D& a = vertices[indices[t * 3]];
    ShaderVertex3D& b = vertices[indices[t * 3 + 1]];
    ShaderVertex3D& c = vertices[indices[t * 3 + 2]];
    const float du1 = b.u - a.u, dv1 = b.v - a.v, du2 = c.u - a.u, dv2 = c.v - a.v;
    // Twice the signed area of the triangle in texture space; it is 0 when the three texture
    // coordinates lie on one line.
    const float o = dv2 * du1 - du2 * dv1;
    Vector3F tangent{}, binormal{};
    for (int k = 0; k < 3; ++k) {
      const float e1 = Component(b.position, k) - Component(a.position, k);
      const float e2 = Component(c.position, k) - Component(a.position, k);
      // Solves the edges for the change in position per unit of u (-tt / o) and of v (-ff / o),
      // one axis at a time. With edges (2,0,0) for uv (1,0) and (0,3,0) for uv (0,1), o is 1; on x
      // tt is -2, giving tangent 2, and on y ff is -3, giving binormal 3.
      const float tt = e2 * dv1 - dv2 * e1;
      const float ff = du2 * e1 - e2 * du1;
      // o = 0 never divides: the component then counts as a plain 1.0.
      if (o * o + tt * tt + ff * ff >= kTangentEpsilon && o != 0.0f) {
        SetComponent(&tangent, k, -tt / o);
        SetComponent(&binormal, k, -ff / o);
      } else {
        SetComponent(&tangent, k, 1.0f);
        SetComponent(&binormal, k, 0.0f);
      }
    }
    // Sums are left unnormalised, so corners shared through the same index blend their triangles,
    // and longer directions weigh more.
    for (ShaderVertex3D* v : {&a, &b, &c}) {
      Vec_MakeSum(&v->tangent, v->tangent, tangent);
      Vec_MakeSum(&v->binormal, v->binormal, binormal);
    }
  }
  for (int i = 0; i < vertexCount; ++i) {
    if (!used[i]) continue;
    const Vector3F t = Vec_Norm(vertices[i].tangent);
    // The summed binormal need not be at right angles to the tangent, so it is rebuilt through two
    // cross products. A tangent (1,0,0) with binormal (3,4,0) gives n (0,0,1) and then b (0,1,0),
    // on the same side as before.
    const Vector3F n = Vec_Norm(Cross(t, vertices[i].binormal));
    const Vector3F b = Vec_Norm(Cross(n, t));
    vertices[i].tangent = t;
    vertices[i].binormal = b;
  }
  // There is no return between the allocation and this point, so the marks are released exactly
  // once.
  KV_FREE(used);
  return 0;
}

}  // namespace

int ComputeIndexedTangents16(ShaderVertex3D* vertices, int vertexCount, const uint16_t* indices, int triangles) {
  return ComputeTangents(vertices, vertexCount, indices, triangles);
}
int ComputeIndexedTangents32(ShaderVertex3D* vertices, int vertexCount, const uint32_t* indices, int triangles) {
  return ComputeTangents(vertices, vertexCount, indices, triangles);
}

int ComputePolygonTangents(ShaderVertex3D* vertices, int triangles) {
  if (triangles <= 0) return 0;
  // Checked in 64 bits before the int product below; the largest triangle count that passes is
  // 715,827,882.
  if (int64_t{triangles} * 3 > 0x7FFFFFFF) return -1;
  const int count = triangles * 3;
  auto* indices = static_cast<uint32_t*>(KV_ALLOC(static_cast<uint64_t>(count) * sizeof(uint32_t)));
  if (indices == nullptr) {
    LogWriteUtf16(u"頂点インデックスを格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  // Numbers the vertices 0, 1, 2 and so on, so each belongs to a single triangle. Corners at equal
  // positions are therefore not blended, unlike vertices shared through an index buffer.
  for (int i = 0; i < count; ++i) indices[i] = static_cast<uint32_t>(i);
  const int result = ComputeIndexedTangents32(vertices, count, indices, triangles);
  KV_FREE(indices);
  return result;
}
