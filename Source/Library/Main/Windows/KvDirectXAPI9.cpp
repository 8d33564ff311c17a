// Korvan: the DirectX call layer's wrappers of the Direct3D 9 methods: each a
// load of the object and a call through its method table.
#include "KvDirectXAPIPost.h"
#include "KvGraphics.h"
#include "KvGraphicsDirectX.h"
#include "KvWindow.h"

// Both accessors read the shared DirectX state on each call and do not test it for null, so the
// object has to exist. The checked creates below add that test for the device.
static IDirect3D9* Obj() { return static_cast<IDirect3D9*>(DirectX.D3D9Object); }
static IDirect3DDevice9* Dev9() { return static_cast<IDirect3DDevice9*>(DirectX.Device9); }

#define KV_DX_D3D9OBJ(R, Method, params, args) \
  R D3D9Obj_##Method params { return Obj()->Method args; }
#define KV_DX_D3D9DEV(R, Method, params, args) \
  R D3D9Dev_##Method params { return Dev9()->Method args; }
#define KV_DX_D3D9DEV_ANY(R, Method, params, args) \
  KV_DX_D3D9DEV(R, Method, params, args)           \
  KV_DX_DEFINE_ANY(R, D3D9Dev_##Method, params, args)
// args holds just the method's arguments, while all also includes self, because the ANY form has
// to pass on the object as well.
#define KV_DX_GIVEN_ANY(R, Name, Iface, Method, params, args, all) \
  R Name params { return self->Method args; }                      \
  KV_DX_DEFINE_ANY(R, Name, params, all)
#include "KvDirectXAPIList.h"

KV_DX_DEFINE_ANY(ULONG, D3D9Unk_Release, (IUnknown * object), (object))

int D3D9Dev_IsLost() { return Dev9()->TestCooperativeLevel() != S_OK ? 1 : 0; }

HRESULT D3D9Dev_CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** buffer, HANDLE* shared) {
  return Dev9()->CreateIndexBuffer(length, usage, format, pool, buffer, shared);
}

HRESULT D3D9Dev_CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** buffer, HANDLE* shared) {
  return Dev9()->CreateVertexBuffer(length, usage, fvf, pool, buffer, shared);
}

// The buffer creates as workers need them: 0 or -1, and -1 without a device
// (a worker may ask while the device is being re-created).
static int CreateIndexBufferChecked(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DIndexBuffer9** buffer) {
  // This test is made when the create actually runs, so a posted request also meets it at replay.
  if (DirectX.Device9 == nullptr) return -1;
  // Every result other than S_OK becomes -1, so callers of these forms cannot tell a lost device
  // from a lack of memory.
  return D3D9Dev_CreateIndexBuffer(length, usage, format, pool, buffer, nullptr) == S_OK ? 0 : -1;
}
static int CreateVertexBufferChecked(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** buffer) {
  if (DirectX.Device9 == nullptr) return -1;
  return D3D9Dev_CreateVertexBuffer(length, usage, fvf, pool, buffer, nullptr) == S_OK ? 0 : -1;
}

// Replay and Call belong to the same Post instance, chosen by the checked function. If one is
// changed to another function, the other must follow.
int D3D9Dev_CreateIndexBuffer_Replay(MainThreadRequest* request) {
  return kvdx::Post<&CreateIndexBufferChecked>::Replay(request);
}
int D3D9Dev_CreateIndexBuffer_AnyThread(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DIndexBuffer9** buffer, int worker) {
  // Worker 0 creates the buffer directly on the calling thread; any other value goes through Post.
  if (worker == 0) return CreateIndexBufferChecked(length, usage, format, pool, buffer);
  return kvdx::Post<&CreateIndexBufferChecked>::Call(D3D9Dev_CreateIndexBuffer_Replay, length, usage, format,
                                                     pool, buffer);
}
int D3D9Dev_CreateVertexBuffer_Replay(MainThreadRequest* request) {
  return kvdx::Post<&CreateVertexBufferChecked>::Replay(request);
}
int D3D9Dev_CreateVertexBuffer_AnyThread(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                         IDirect3DVertexBuffer9** buffer, int worker) {
  if (worker == 0) return CreateVertexBufferChecked(length, usage, fvf, pool, buffer);
  return kvdx::Post<&CreateVertexBufferChecked>::Call(D3D9Dev_CreateVertexBuffer_Replay, length, usage, fvf, pool,
                                                      buffer);
}

// ---------------------------------------------------------------------------
// Multisample fitting

// Presented windowed: window mode, or full screen at the desktop resolution.
static BOOL PresentedWindowed() {
  // Direct3D 9 answers multisample questions separately for windowed and full-screen use, so this
  // must agree with how the device is going to present.
  return WindowSystemState.windowMode != 0 || GraphicsSystem.actualFullScreenMode == 0;
}

// Lowers *type until the format accepts it; type 1 is still asked, type 0
// stops. False when the exact flag forbids lowering.
static bool FitTypeFor(D3DFORMAT format, D3DMULTISAMPLE_TYPE* type, DWORD* levels, int exact) {
  // Example: if type 4 is asked for and the format takes only 2, types 4 and 3 are refused and 2
  // is returned. Reaching 0 also returns true, with levels at 0, and means no multisampling.
  while (*type > 0) {
    *levels = 0;
    // Asks about adapter 0, the default one, and hardware rendering. Unlike the Direct3D 11 check,
    // S_OK is enough here even when no quality levels are reported.
    if (Obj()->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, format, PresentedWindowed(), *type, levels) == S_OK)
      return true;
    // Leaves *type as requested, so a caller that insists on it still sees its own value.
    if (exact) return false;
    *type = static_cast<D3DMULTISAMPLE_TYPE>(*type - 1);
  }
  return true;
}

// Fits type and quality in place for a colour format and a D16 depth buffer used together. Failure
// is possible only with the exact flag; otherwise the worst outcome is type 0 with quality 0 and a
// result of 0.
int D3D9Obj_FitMultiSample(D3DFORMAT format, D3DMULTISAMPLE_TYPE* type, DWORD* quality, int exact) {
  if (*type <= 0) {
    *quality = 0;
    return 0;
  }
  DWORD colourLevels = 0;
  DWORD depthLevels = 0;
  // The depth question starts from the type left by the colour question. If that is already 0 it
  // is skipped, as there is nothing left to fit.
  if (!FitTypeFor(format, type, &colourLevels, exact) ||
      (*type > 0 && !FitTypeFor(D3DFMT_D16, type, &depthLevels, exact))) {
    *quality = 0;
    return -1;
  }
  if (*type > 0) {
    // The quality must suit both surfaces, so the smaller figure counts. With 3 colour levels and
    // 1 depth level, only quality 0 remains.
    DWORD smaller = colourLevels < depthLevels ? colourLevels : depthLevels;
    // A format that accepts the type with no quality levels allows quality 0.
    DWORD allowed = smaller > 0 ? smaller - 1 : 0;
    // Quality is only ever lowered; a request within the limit is kept.
    if (*quality > allowed) *quality = allowed;
  } else {
    *quality = 0;
  }
  return 0;
}

int D3D9Obj_FitMultiSample_Replay(MainThreadRequest* request) {
  return kvdx::Post<&D3D9Obj_FitMultiSample>::Replay(request);
}
int D3D9Obj_FitMultiSample_AnyThread(D3DFORMAT format, D3DMULTISAMPLE_TYPE* type, DWORD* quality, int exact,
                                     int worker) {
  // Only worker 1 is posted here, while the buffer creates post for every nonzero value. A worker
  // of 2 would therefore run directly in this function and be posted in those.
  if (worker != 1) return D3D9Obj_FitMultiSample(format, type, quality, exact);
  return kvdx::Post<&D3D9Obj_FitMultiSample>::Call(D3D9Obj_FitMultiSample_Replay, format, type, quality, exact);
}
