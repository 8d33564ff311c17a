// Korvan: "Shader" handles: creation from compiled code in memory or files
// (now or through the asynchronous loader), the constant-table queries, the
// user shader selection and the user constant registers. The shader objects
// are the active back end's (Backend_CreateShader and its kin).
#include "KvGraphicsShader.h"

#include <cstdio>
#include <cstring>

#include "KvASyncLoad.h"
#include "KvFile.h"
#include "KvGraphics.h"
#include "KvGraphicsGraphLoadInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"

// ---------------------------------------------------------------------------
// Records and lookups

HandleHeader* Graphics_LookupLoaded(int handle, int kind, int noWait) {
  // A negative handle is a failed creation. The kind check makes a handle of another type give
  // null here, so that callers may cast the record to their own type.
  if (handle < 0 || ((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) != kind) return nullptr;
  HandleHeader* record = LookupHandle(handle);
  if (record == nullptr) return nullptr;
  // With noWait set, a record that is still loading is returned as it is; the caller must not
  // count on its load being finished.
  if (noWait == 0 && record->LoadCount > 0) {
    // One request of our own runs now; several, or one running elsewhere,
    // are waited for.
    const int slot = record->LoadRequestSlot;
    // The tests run left to right: CompleteLoadNow is tried only for a single request with a valid
    // slot, and its 0 result skips the wait altogether.
    if (record->LoadCount > 1 || slot < 0 || CompleteLoadNow(slot) != 0) {
      if (WaitUntilLoaded(handle) != 0) return nullptr;
    }
    // The old pointer may be stale by now: a failed load deletes its own handle, as
    // Shader_RunCreate does. Hence the second lookup and null test.
    record = LookupHandle(handle);
    if (record == nullptr) return nullptr;
  }
  // A record waiting to be deleted can still be found by number but is treated as gone.
  return record->DeleteQueued ? nullptr : record;
}

void Shader_InitRecord(HandleHeader* record) {
  auto* shader = reinterpret_cast<ShaderHandleData*>(record);
  // The pointer leads into the record itself, so a byte copy of the record would still point at
  // the old one's area.
  shader->backend = &shader->backendArea;
}

int Shader_Release(HandleHeader* record) {
  auto* shader = reinterpret_cast<ShaderHandleData*>(record);
  GraphicsSystemState& g = GraphicsSystem;
  const int handle = record->Handle;
  // The selections hold plain handle numbers. Clearing them here keeps a deleted shader from
  // staying selected in its slot.
  if (g.userVertexShader == handle) g.userVertexShader = 0;
  if (g.userGeometryShader == handle) g.userGeometryShader = 0;
  if (g.userPixelShader == handle) g.userPixelShader = 0;
  // The back end lets go of its objects while the code block still exists; the block is freed
  // after that.
  Backend_ReleaseShader(shader);
  if (shader->code != nullptr) KV_FREE(shader->code);
  // Cleared so that a second release finds nothing to free and Shader_CheckLibraryVertexStage sees
  // no code.
  shader->code = nullptr;
  shader->codeSize = 0;
  return 0;
}

ShaderHandleData* Shader_Lookup(int handle, int noWait) {
  // The cast relies on the kind check inside Graphics_LookupLoaded.
  return reinterpret_cast<ShaderHandleData*>(Graphics_LookupLoaded(handle, KV_HANDLE_KIND_SHADER, noWait));
}

// A device that runs shaders and a started graphics system.
static bool ShadersUsable() {
  return Backend_HasDevice() != 0 && GraphicsSystem.shaderSupport != 0 && GraphicsSystem.initialised != 0;
}

int Shader_NewHandle(int onLoadThread) {
  if (!ShadersUsable()) return -1;
  // The record's shader kind is not set here, unlike in NewShaderOfKind, and UseShader compares
  // that kind.
  return NewHandle(KV_HANDLE_KIND_SHADER, onLoadThread, -1);
}

// A new handle that knows its kind from the start; -1 when none can be had.
static int NewShaderOfKind(int kind, int onLoadThread) {
  const int handle = NewHandle(KV_HANDLE_KIND_SHADER, onLoadThread, -1);
  if (handle < 0) return -1;
  if (auto* record = reinterpret_cast<ShaderHandleData*>(LookupHandle(handle))) record->kind = kind;
  return handle;
}

// ---------------------------------------------------------------------------
// Creation

static int Shader_RunCreate(LoadRequest* request) {
  // The unpacking order must be the one Shader_PackCreate writes: handle, kind, code, size,
  // freeCode. A swap on one side alone would misread everything after it.
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(args, &cursor);
  const int kind = UnpackLoadArgInt(args, &cursor);
  // The request carries the address and not the bytes, so the code has to stay valid until this
  // has run.
  const void* code = UnpackLoadArgPointer(args, &cursor);
  const int size = UnpackLoadArgInt(args, &cursor);
  const int freeCode = UnpackLoadArgInt(args, &cursor);
  const int result = Backend_CreateShader(handle, kind, code, size, freeCode, 1);
  // The result is recorded before the load is ended, so it is in place for whoever was waiting.
  // The lookup is tested because the handle may be gone.
  if (HandleHeader* record = LookupHandle(handle)) record->LoadResult = result;
  EndHandleLoad(handle);
  // Deletion comes last, after the load has ended. Failure is passed on through LoadResult and the
  // deleted handle; the function itself returns 0 either way.
  if (result < 0) DeleteHandle(handle, 0, 0);
  return 0;
}

static void Shader_PackCreate(void* area, int32_t* cursor, int handle, int kind, const void* code, int size,
                              int freeCode) {
  // Used twice for each request: with a null area it only adds up the bytes in the cursor, then it
  // writes for real. Sharing the code keeps the measured size equal to the written one.
  PackLoadArgInt(area, cursor, handle);
  PackLoadArgInt(area, cursor, kind);
  PackLoadArgPointer(area, cursor, code);
  PackLoadArgInt(area, cursor, size);
  PackLoadArgInt(area, cursor, freeCode);
}

int Shader_NewFromBinary(int kind, const void* code, int size, int freeCode, int async, int onLoadThread) {
  // The range test relies on the vertex and geometry kinds being the lowest and highest of the
  // three.
  if (!ShadersUsable() || kind < KV_SHADER_VERTEX || kind > KV_SHADER_GEOMETRY) return -1;
  const int handle = NewShaderOfKind(kind, onLoadThread);
  if (handle < 0) return -1;
  // A caller already on the load thread creates the shader directly instead of queueing another
  // request.
  if (async && !onLoadThread) {
    int32_t bytes = 0;
    Shader_PackCreate(nullptr, &bytes, handle, kind, code, size, freeCode);
    LoadRequest* request = AllocLoadRequest(bytes);
    if (request != nullptr) {
      int32_t cursor = 0;
      Shader_PackCreate(GetLoadRequestArgs(request), &cursor, handle, kind, code, size, freeCode);
      // Set before the request is queued, since the loader may pick it up from then on.
      request->Process = Shader_RunCreate;
      if (QueueHandleLoadRequest(handle, request) == 0) return handle;
    }
    // Reached when no request could be allocated or the queue refused it; the new handle must not
    // outlive the failure.
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  const int result = Backend_CreateShader(handle, kind, code, size, freeCode, onLoadThread);
  // The load is ended before a failed handle is deleted, the same order as in Shader_RunCreate.
  if (onLoadThread) EndHandleLoad(handle);
  if (result >= 0) return handle;
  DeleteHandle(handle, 0, onLoadThread);
  return -1;
}

int Shader_ReadFile(int handle, int kind, const WCHAR* path, int onLoadThread) {
  // onLoadThread doubles as noWait. On the load thread this handle's own load is still open, so
  // waiting for it here would be waiting for itself.
  if (Shader_Lookup(handle, onLoadThread) == nullptr) return -1;
  const uint64_t stream = PathStream_Open(path, 0, 1, 0);
  if (stream == 0) return -1;
  // The size is found by seeking to the end and asking for the position; the second seek goes back
  // so that the read starts at byte 0.
  PathStream_Seek(stream, 0, SEEK_END);
  const int64_t size = PathStream_Tell(stream);
  PathStream_Seek(stream, 0, SEEK_SET);
  if (size <= 0 || size > 0x7FFFFFFF) {
    // Nothing a back end could take: an empty file or one beyond 2 GiB.
    PathStream_Close(stream);
    return -1;
  }
  void* block = KV_ALLOC(static_cast<uint64_t>(size));
  if (block == nullptr) {
    PathStream_Close(stream);
    LogWriteUtf16(u"シェーダーのバイナリデータを格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  const uint64_t read = PathStream_Read(block, 1, static_cast<uint64_t>(size), stream);
  PathStream_Close(stream);
  // A short read counts as failure, and the block is freed here because no back end has been given
  // it yet.
  if (read != static_cast<uint64_t>(size)) {
    KV_FREE(block);
    return -1;
  }
  // The 1 before onLoadThread is freeCode: the block is handed over with the call and is not freed
  // here. The narrowing to int relies on the size test above.
  return Backend_CreateShader(handle, kind, block, static_cast<int>(size), 1, onLoadThread);
}

static int Shader_RunRead(LoadRequest* request) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(args, &cursor);
  const int kind = UnpackLoadArgInt(args, &cursor);
  const WCHAR* path = UnpackLoadArgString(args, &cursor);
  // The final 1 says that this runs on the load thread, which also keeps the lookup inside from
  // waiting.
  const int result = Shader_ReadFile(handle, kind, path, 1);
  if (HandleHeader* record = LookupHandle(handle)) record->LoadResult = result;
  EndHandleLoad(handle);
  if (result < 0) DeleteHandle(handle, 0, 0);
  return 0;
}

static void Shader_PackRead(void* area, int32_t* cursor, int handle, int kind, const WCHAR* path) {
  // Shader_RunRead unpacks in this order. The path makes the request's size vary, which is why a
  // measuring pass comes first.
  PackLoadArgInt(area, cursor, handle);
  PackLoadArgInt(area, cursor, kind);
  PackLoadArgString(area, cursor, path);
}

int Shader_LoadFromFile(int kind, const WCHAR* path, int async) {
  if (!ShadersUsable() || path == nullptr || kind < KV_SHADER_VERTEX || kind > KV_SHADER_GEOMETRY) return -1;
  const int handle = NewShaderOfKind(kind, 0);
  if (handle < 0) return -1;
  if (async) {
    WCHAR absolute[2048];
    // The path is made absolute before queueing, because a relative one would be resolved later,
    // when the current directory may have changed. The buffer size is passed in bytes, not
    // characters.
    if (MakeAbsolutePathW(path, absolute, sizeof absolute, nullptr) == 0) {
      int32_t bytes = 0;
      Shader_PackRead(nullptr, &bytes, handle, kind, absolute);
      LoadRequest* request = AllocLoadRequest(bytes);
      if (request != nullptr) {
        int32_t cursor = 0;
        Shader_PackRead(GetLoadRequestArgs(request), &cursor, handle, kind, absolute);
        request->Process = Shader_RunRead;
        if (QueueHandleLoadRequest(handle, request) == 0) return handle;
      }
    }
  } else if (Shader_ReadFile(handle, kind, path, 0) >= 0) {
    return handle;
  }
  // Shared exit for the failures above: an unresolved path, no request, a refused queue or a
  // failed read. The handle was made before all of them.
  DeleteHandle(handle, 0, 0);
  return -1;
}

int CreateVertexShaderFromMemory(const void* code, int size) {
  // The 0 is freeCode: the memory remains the caller's. In asynchronous mode it must stay valid
  // until the load has run, since only its address is queued.
  return Shader_NewFromBinary(KV_SHADER_VERTEX, code, size, 0, IsAsyncLoadMode(), 0);
}
int CreatePixelShaderFromMemory(const void* code, int size) {
  return Shader_NewFromBinary(KV_SHADER_PIXEL, code, size, 0, IsAsyncLoadMode(), 0);
}
int CreateGeometryShaderFromMemory(const void* code, int size) {
  return Shader_NewFromBinary(KV_SHADER_GEOMETRY, code, size, 0, IsAsyncLoadMode(), 0);
}

static int LoadShaderNarrow(int kind, const char* path, int64_t length) {
  if (path == nullptr) return -1;
  // The N forms pass a byte count here, the others -1. The wide copy lives until this function
  // returns.
  GraphNameAsWide wide(path, length);
  return wide.Ok() ? Shader_LoadFromFile(kind, wide.Get(), IsAsyncLoadMode()) : -1;
}

int LoadVertexShaderFile(const char* path) { return LoadShaderNarrow(KV_SHADER_VERTEX, path, -1); }
int LoadVertexShaderFileN(const char* path, size_t length) {
  return LoadShaderNarrow(KV_SHADER_VERTEX, path, static_cast<int64_t>(length));
}
int LoadVertexShaderFileW(const WCHAR* path) { return Shader_LoadFromFile(KV_SHADER_VERTEX, path, IsAsyncLoadMode()); }
int LoadPixelShaderFile(const char* path) { return LoadShaderNarrow(KV_SHADER_PIXEL, path, -1); }
int LoadPixelShaderFileN(const char* path, size_t length) {
  return LoadShaderNarrow(KV_SHADER_PIXEL, path, static_cast<int64_t>(length));
}
int LoadPixelShaderFileW(const WCHAR* path) { return Shader_LoadFromFile(KV_SHADER_PIXEL, path, IsAsyncLoadMode()); }
int LoadGeometryShaderFile(const char* path) { return LoadShaderNarrow(KV_SHADER_GEOMETRY, path, -1); }
int LoadGeometryShaderFileN(const char* path, size_t length) {
  return LoadShaderNarrow(KV_SHADER_GEOMETRY, path, static_cast<int64_t>(length));
}
int LoadGeometryShaderFileW(const WCHAR* path) {
  return Shader_LoadFromFile(KV_SHADER_GEOMETRY, path, IsAsyncLoadMode());
}

// ---------------------------------------------------------------------------
// Constant-table queries

int GetShaderConstRegisterCountW(const WCHAR* name, int shader) {
  // With noWait 0 this waits for a shader still loading, so a query straight after an asynchronous
  // creation blocks until the load ends.
  ShaderHandleData* record = Shader_Lookup(shader, 0);
  if (record == nullptr || name == nullptr) return -1;
  return Backend_GetShaderConstCount(name, record);
}
int GetShaderConstRegisterW(const WCHAR* name, int shader) {
  ShaderHandleData* record = Shader_Lookup(shader, 0);
  if (record == nullptr || name == nullptr) return -1;
  return Backend_GetShaderConstIndex(name, record);
}
const float* GetShaderConstDefaultFloatsW(const WCHAR* name, int shader) {
  ShaderHandleData* record = Shader_Lookup(shader, 0);
  // Failure is a null pointer here, not the -1 of the two queries above.
  if (record == nullptr || name == nullptr) return nullptr;
  return Backend_GetShaderConstDefault(name, record);
}

int GetShaderConstRegisterCount(const char* name, int shader) {
  // The null test must come before strlen, which runs ahead of the callee's own check. A null name
  // then passes as length 0 and the N form returns -1.
  return GetShaderConstRegisterCountN(name, name == nullptr ? 0 : std::strlen(name), shader);
}
int GetShaderConstRegisterCountN(const char* name, size_t length, int shader) {
  if (name == nullptr) return -1;
  GraphNameAsWide wide(name, static_cast<int64_t>(length));
  return wide.Ok() ? GetShaderConstRegisterCountW(wide.Get(), shader) : -1;
}
int GetShaderConstRegister(const char* name, int shader) {
  return GetShaderConstRegisterN(name, name == nullptr ? 0 : std::strlen(name), shader);
}
int GetShaderConstRegisterN(const char* name, size_t length, int shader) {
  if (name == nullptr) return -1;
  GraphNameAsWide wide(name, static_cast<int64_t>(length));
  return wide.Ok() ? GetShaderConstRegisterW(wide.Get(), shader) : -1;
}
const float* GetShaderConstDefaultFloats(const char* name, int shader) {
  return GetShaderConstDefaultFloatsN(name, name == nullptr ? 0 : std::strlen(name), shader);
}
const float* GetShaderConstDefaultFloatsN(const char* name, size_t length, int shader) {
  if (name == nullptr) return nullptr;
  GraphNameAsWide wide(name, static_cast<int64_t>(length));
  return wide.Ok() ? GetShaderConstDefaultFloatsW(wide.Get(), shader) : nullptr;
}

// ---------------------------------------------------------------------------
// The pixel stage's inputs

namespace {

uint32_t Le32(const uint8_t* p) {
  // Reads byte by byte, so neither alignment nor the host's byte order matters: 01 02 00 00 gives
  // 513. The last byte is widened to unsigned before its shift, since 0x80 or more shifted by 24
  // does not fit a signed int.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The first input of a pixel shader's program blob ("KVGL", or "KVG9" and
// a comment token before it) that is not one of `allowed`, into *name; false
// when there is none or the code is not such a blob.
bool FirstOtherInput(const uint8_t* code, size_t size, const char* const* allowed, int allowedCount,
                     char (&name)[64]) {
  if (size >= 8 && std::memcmp(code, "KVG9", 4) == 0) {
    // The upper half of the token counts 32-bit words after the 8 bytes of tag and token:
    // 0x0003FFFE means 8 + 3 * 4 = 20 bytes to skip.
    const size_t skip = 8 + static_cast<size_t>(Le32(code + 4) >> 16) * 4;
    // Without the test against size, the subtraction below would wrap around to a huge unsigned
    // value.
    if ((Le32(code + 4) & 0xFFFFu) != 0xFFFEu || skip > size) return false;
    code += skip;
    size -= skip;
  }
  // The last header field read is at bytes 24 to 27, hence 28 as the minimum.
  if (size < 28 || std::memcmp(code, "KVGL", 4) != 0) return false;
  const size_t total = Le32(code + 8), count = Le32(code + 20), entries = Le32(code + 24);
  // The order of the tests counts: entries is known to be within total before the subtraction,
  // which therefore cannot wrap. Dividing avoids a product that might overflow: with total 100 and
  // entries 40, at most 10 entries of 6 bytes fit.
  if (total > size || entries > total || count > (total - entries) / 6) return false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = code + entries + i * 6;
    // Bytes 2 and 3 of an entry give the offset of its name from the start of the blob, low byte
    // first.
    const size_t at = e[2] | e[3] << 8;
    if (e[0] != 2 || at >= total) continue;
    const char* text = reinterpret_cast<const char*>(code + at);
    const size_t length = strnlen(text, total - at);
    // The name has no terminator before the end of the blob, so strcmp and snprintf would read
    // past it; such an entry is skipped.
    if (length == total - at) continue;
    bool known = false;
    for (int k = 0; k < allowedCount && !known; ++k) known = std::strcmp(text, allowed[k]) == 0;
    if (known) continue;
    // A name longer than 63 characters is cut to fit, with its terminator. The caller's buffer is
    // written only on this path.
    std::snprintf(name, sizeof name, "%s", text);
    return true;
  }
  return false;
}

}  // namespace

int Shader_CheckLibraryVertexStage() {
  const GraphicsSystemState& g = GraphicsSystem;
  // The check concerns a user pixel shader fed by the library's own vertex stage; with a user
  // vertex or geometry shader selected there is nothing to compare.
  if (g.userPixelShader <= 0 || g.userVertexShader > 0 || g.userGeometryShader > 0) return 0;
  const ShaderHandleData* record = Shader_Lookup(g.userPixelShader, 0);
  // Without stored code no verdict is possible, and the answer is 0, as for a match.
  if (record == nullptr || record->code == nullptr || record->codeSize <= 0) return 0;
  // The 4 in the call below is the length of this list and must grow with it.
  static const char* const kWritten[] = {"COLOR0", "COLOR1", "TEXCOORD0", "TEXCOORD1"};
  // Zeroed in full because the loop below copies all 64 bytes, including those after the
  // terminator, which snprintf leaves alone.
  char name[64] = {};
  if (!FirstOtherInput(static_cast<const uint8_t*>(record->code), static_cast<size_t>(record->codeSize), kWritten, 4,
                       name))
    return 0;
  char16_t wide[64];  // GLSL names are ASCII
  for (size_t i = 0; i < sizeof name; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  LogPrintfUtf16(u"ピクセルシェーダーの入力 %s はライブラリの頂点シェーダーが出力しません", wide);  // Printf ends the line
  return -1;
}

// ---------------------------------------------------------------------------
// Selection

static int UseShader(int handle, int kind, int32_t* selection) {
  // Zero or a negative handle deselects and succeeds, so passing on the -1 of a failed load also
  // clears the slot.
  if (handle <= 0) {
    *selection = 0;
    return 0;
  }
  ShaderHandleData* record = Shader_Lookup(handle, 0);
  // The kind must match the slot: a pixel shader handed to UseVertexShader gives -1, and the
  // previous selection stays. The lookup before it waits for a load in progress.
  if (record == nullptr || record->kind != kind) return -1;
  *selection = handle;
  return 0;
}

// Only the number is stored, so the selection does not keep the shader alive; Shader_Release
// clears it on deletion.
int UseVertexShader(int handle) { return UseShader(handle, KV_SHADER_VERTEX, &GraphicsSystem.userVertexShader); }
int UsePixelShader(int handle) { return UseShader(handle, KV_SHADER_PIXEL, &GraphicsSystem.userPixelShader); }
int UseGeometryShader(int handle) {
  return UseShader(handle, KV_SHADER_GEOMETRY, &GraphicsSystem.userGeometryShader);
}

// ---------------------------------------------------------------------------
// Constant registers

namespace {

// The register types handed to the back end, and the stages' limits.
enum ConstType : int { kVsFloat = 0, kVsInt = 1, kVsBool = 2, kPsFloat = 3, kPsInt = 4, kPsBool = 5 };
constexpr int kUserArea = 3;
// Indexed by ConstType, so the order has to follow the enum: vertex float, int, bool, then the
// same for pixel.
constexpr int kLimits[6] = {256, 16, 16, 224, 16, 16};

// first >= 0 and first + count <= the type's limit (count >= 0), in 64 bits.
bool RangeFits(int type, int first, int64_t count) {
  // For vertex floats, first 250 with count 6 ends at 256 and fits, while count 7 does not. In 32
  // bits a large first plus count could overflow and slip under the limit.
  return first >= 0 && count >= 0 && int64_t{first} + count <= kLimits[type];
}

// Hands count registers of the type to the back end; 0 also without shader capability.
int Send(int type, int first, const void* data, int count) {
  // Comes before the range test, so on a device without shader support even a bad range gives 0.
  if (!GraphicsSystem.shaderSupport) return 0;
  if (!RangeFits(type, first, count)) return -1;
  Backend_SetShaderConstants(type, kUserArea, first, data, count, 1);
  return 0;
}

// A single register, tested as an unsigned value below the limit.
int SendOne(int type, int reg, const void* data) {
  if (!GraphicsSystem.shaderSupport) return 0;
  // One comparison covers both ends: -1 turns into 4294967295 and fails like any register that is
  // too high.
  if (static_cast<unsigned>(reg) >= static_cast<unsigned>(kLimits[type])) return -1;
  Backend_SetShaderConstants(type, kUserArea, reg, data, 1, 1);
  return 0;
}

// Each value spread over the four components of its register; count
// registers from first. Large arrays go through a heap block.
template <class T>
int SendSpread(int type, int first, const T* values, int count) {
  if (!GraphicsSystem.shaderSupport) return 0;
  if (!RangeFits(type, first, count)) return -1;
  // An empty range is passed on without looking at values, so a null pointer is accepted with
  // count 0.
  if (count == 0) return Send(type, first, nullptr, 0);
  if (values == nullptr) return -1;
  // Sized for 256 registers, the largest entry in kLimits; the range test above is what keeps the
  // loop inside it. Values 2 and 5 become 2, 2, 2, 2, 5, 5, 5, 5 in two registers.
  T spread[256 * 4];
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < 4; ++c) spread[i * 4 + c] = values[i];
  return Send(type, first, spread, count);
}

// count matrices, each as four registers, transposed when asked.
int SendMatrices(int type, int first, const Matrix4F* matrices, int count, bool transpose) {
  if (!GraphicsSystem.shaderSupport) return 0;
  // The product is formed in 64 bits: a count of 1 << 30 times 4 would not fit in an int.
  if (!RangeFits(type, first, int64_t{count} * 4)) return -1;
  if (count == 0) return Send(type, first, nullptr, 0);
  if (matrices == nullptr) return -1;
  // 64 matrices of four registers fill the largest limit of 256. Copying into this array leaves
  // the caller's matrices untouched, transposed or not.
  Matrix4F rows[64];
  for (int i = 0; i < count; ++i)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) rows[i].m[r][c] = transpose ? matrices[i].m[c][r] : matrices[i].m[r][c];
  return Send(type, first, rows, count * 4);
}

int SendArray(int type, int first, const void* values, int count) {
  // Null is refused only when values would be read; without shader support the call falls through
  // to Send, which returns 0.
  if (GraphicsSystem.shaderSupport && count > 0 && values == nullptr) return -1;
  return Send(type, first, values, count);
}

// Boolean registers take one int32_t each, so the values go on as they are, without the fourfold
// spread used for floats and ints.
int SendBools(int type, int first, const int32_t* values, int count) {
  if (!GraphicsSystem.shaderSupport) return 0;
  if (!RangeFits(type, first, count)) return -1;
  if (count > 0 && values == nullptr) return -1;
  return Send(type, first, values, count);
}

}  // namespace

int SetVertexShaderFloat4(int reg, const Vector4F* value) { return SendOne(kVsFloat, reg, value); }
int SetVertexShaderFloat4Array(int first, const Vector4F* values, int count) {
  return SendArray(kVsFloat, first, values, count);
}
int SetVertexShaderFloat(int reg, float value) {
  // The scalar fills all four components, so it does not matter which one the shader reads.
  const float v[4] = {value, value, value, value};
  return SendOne(kVsFloat, reg, v);
}
int SetVertexShaderFloatArray(int first, const float* values, int count) {
  return SendSpread(kVsFloat, first, values, count);
}
int SetVertexShaderInt4(int reg, const int32_t* value) { return SendOne(kVsInt, reg, value); }
// The count is in registers: the array must hold four ints for each one, so a count of 3 needs 12.
int SetVertexShaderInt4Array(int first, const int32_t* values, int count) {
  return SendArray(kVsInt, first, values, count);
}
int SetVertexShaderInt(int reg, int value) {
  const int32_t v[4] = {value, value, value, value};
  return SendOne(kVsInt, reg, v);
}
// Here the count is in plain ints, and each takes a whole register of its own.
int SetVertexShaderIntArray(int first, const int32_t* values, int count) {
  return SendSpread(kVsInt, first, values, count);
}
int SetVertexShaderBool(int reg, int value) {
  const int32_t v = value;
  return SendOne(kVsBool, reg, &v);
}
int SetVertexShaderBoolArray(int first, const int32_t* values, int count) {
  return SendBools(kVsBool, first, values, count);
}
int SetVertexShaderMatrix(int first, const Matrix4F* matrix) {
  return SendMatrices(kVsFloat, first, matrix, 1, false);
}
// A matrix takes four registers, so first advances by 4 for each one: three matrices from register
// 8 fill 8 to 19.
int SetVertexShaderMatrixArray(int first, const Matrix4F* matrices, int count) {
  return SendMatrices(kVsFloat, first, matrices, count, false);
}
int SetVertexShaderMatrixTransposed(int first, const Matrix4F* matrix) {
  return SendMatrices(kVsFloat, first, matrix, 1, true);
}
int SetVertexShaderMatrixTransposedArray(int first, const Matrix4F* matrices, int count) {
  return SendMatrices(kVsFloat, first, matrices, count, true);
}

int SetPixelShaderFloat4(int reg, const Vector4F* value) { return SendOne(kPsFloat, reg, value); }
// Pixel float registers end at 223: first 220 with count 4 is accepted, count 5 is refused with
// -1.
int SetPixelShaderFloat4Array(int first, const Vector4F* values, int count) {
  return SendArray(kPsFloat, first, values, count);
}
int SetPixelShaderFloat(int reg, float value) {
  const float v[4] = {value, value, value, value};
  return SendOne(kPsFloat, reg, v);
}
int SetPixelShaderFloatArray(int first, const float* values, int count) {
  return SendSpread(kPsFloat, first, values, count);
}
int SetPixelShaderInt4(int reg, const int32_t* value) { return SendOne(kPsInt, reg, value); }
int SetPixelShaderInt4Array(int first, const int32_t* values, int count) {
  return SendArray(kPsInt, first, values, count);
}
int SetPixelShaderInt(int reg, int value) {
  const int32_t v[4] = {value, value, value, value};
  return SendOne(kPsInt, reg, v);
}
int SetPixelShaderIntArray(int first, const int32_t* values, int count) {
  return SendSpread(kPsInt, first, values, count);
}
int SetPixelShaderBool(int reg, int value) {
  const int32_t v = value;
  return SendOne(kPsBool, reg, &v);
}
int SetPixelShaderBoolArray(int first, const int32_t* values, int count) {
  return SendBools(kPsBool, first, values, count);
}
int SetPixelShaderMatrix(int first, const Matrix4F* matrix) { return SendMatrices(kPsFloat, first, matrix, 1, false); }
// The pixel limit of 224 registers leaves room for 56 matrices from register 0, against 64 in the
// vertex stage.
int SetPixelShaderMatrixArray(int first, const Matrix4F* matrices, int count) {
  return SendMatrices(kPsFloat, first, matrices, count, false);
}
int SetPixelShaderMatrixTransposed(int first, const Matrix4F* matrix) {
  return SendMatrices(kPsFloat, first, matrix, 1, true);
}
int SetPixelShaderMatrixTransposedArray(int first, const Matrix4F* matrices, int count) {
  return SendMatrices(kPsFloat, first, matrices, count, true);
}

// The resets bound start + count by the register file (256 float registers,
// of which the setters reach 224); a negative count is an empty range.
static int ResetRange(int type, int limit, int start, int count) {
  if (!GraphicsSystem.shaderSupport) return 0;
  // For float registers, start 200 with count 56 reaches 256 and passes; count 57 is refused. The
  // sum is formed in 64 bits so that it cannot overflow.
  if (start < 0 || int64_t{start} + count > limit) return -1;
  if (count < 0) count = 0;
  Backend_ResetShaderConstRange(type, kUserArea, start, count);
  return 0;
}
int ResetPixelShaderFloatConstants(int start, int count) { return ResetRange(kPsFloat, 256, start, count); }
int ResetPixelShaderIntConstants(int start, int count) { return ResetRange(kPsInt, 16, start, count); }
int ResetPixelShaderBoolConstants(int start, int count) { return ResetRange(kPsBool, 16, start, count); }

// Float registers that user code no longer sets (the library's own shaders
// set theirs again); Direct3D 11 keeps no such registers.
static int ReleaseFloat4Range(int type, int start, int count) {
  // The range is checked before support and back end are looked at, so a bad range gives -1
  // everywhere. ResetRange tests support first.
  if (start < 0 || int64_t{start} + count > 256) return -1;
  if (!GraphicsSystem.shaderSupport || Backend.kind == KV_BACKEND_D3D11) return 0;
  return ResetRange(type, 256, start, count);
}
int ReleaseVertexShaderFloat4Range(int start, int count) { return ReleaseFloat4Range(kVsFloat, start, count); }
int ReleasePixelShaderFloat4Range(int start, int count) { return ReleaseFloat4Range(kPsFloat, start, count); }

// ---------------------------------------------------------------------------
// Deletion

int DeleteShaderHandle(int handle) { return DeleteHandle(handle, IsAsyncLoadMode(), 0); }

int DeleteAllShaders() {
  // Before the graphics system has started this succeeds without touching the handle table.
  if (!GraphicsSystem.initialised) return 0;
  return DeleteAllHandles(KV_HANDLE_KIND_SHADER, nullptr);
}
