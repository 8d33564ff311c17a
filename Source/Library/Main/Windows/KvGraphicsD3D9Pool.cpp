// Korvan: the Direct3D 9 back end's pools of system-memory surfaces and
// textures. Both pools live on the main thread: a worker's Get and Release
// hand themselves to it. An entry keeps its shape from its first lending
// until the upkeep, an eviction, a creation failure or emptying frees it; a
// device loss releases the objects only, and they are made again with the
// device.
#include "KvGraphicsD3D9Pool.h"

#include "KvASyncLoad.h"
#include "KvDirectXAPIPost.h"
#include "KvGraphicsDirectX.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"

// Static storage starts zeroed, so both pools begin with no used entries, null objects and a
// UsedCount of 0.
SystemMemorySurfacePool SysMemSurfacePool;
SystemMemoryTexturePool SysMemTexturePool;

namespace {

// One latch per pool, set at the first logged dump and not reset here, so the long listing of
// entries appears once per run.
bool g_surfaceFailedOnce = false;
bool g_textureFailedOnce = false;

// The object slot of an entry, for the shared walks.
IDirect3DSurface9*& ObjectOf(SystemMemorySurfaceEntry& e) { return e.Surface; }
IDirect3DBaseTexture9*& ObjectOf(SystemMemoryTextureEntry& e) { return e.Texture; }

// Drops the object but keeps the shape and the Used and InUse flags, which is what a device loss
// needs. ObjectOf returns a reference, so the null lands in the entry itself and a second call
// does nothing.
template <typename Entry>
void ReleaseObject(Entry& e) {
  if (ObjectOf(e) != nullptr) D3D9Unk_Release(ObjectOf(e));
  ObjectOf(e) = nullptr;
}

// The entry must be in use by the pool (Used set), because UsedCount goes down without a check.
// The object is released before the entry is wiped, since wiping first would lose the pointer and
// leak it.
template <typename Pool>
void FreeEntry(Pool& pool, int index) {
  auto& e = pool.Entries[index];
  ReleaseObject(e);
  e = {};
  --pool.UsedCount;
}

// Surfaces have neither cube flag nor levels; the two unnamed parameters only give both overloads
// the same call form for PoolGet.
bool SameShape(const SystemMemorySurfaceEntry& e, int width, int height, D3DFORMAT format, int, int) {
  return e.Width == width && e.Height == height && e.Format == format;
}
bool SameShape(const SystemMemoryTextureEntry& e, int width, int height, D3DFORMAT format, int cube, int levels) {
  // The cube flag is stored as 0 or 1, so a caller's other nonzero value is reduced the same way
  // here and in SetShape; otherwise such an entry would never be found again.
  return e.Width == width && e.Height == height && e.Format == format && e.CubeMap == (cube != 0 ? 1 : 0) &&
         e.LevelCount == levels;
}
void SetShape(SystemMemorySurfaceEntry& e, int width, int height, D3DFORMAT format, int, int) {
  e.Width = static_cast<int16_t>(width);
  e.Height = static_cast<int16_t>(height);
  e.Format = format;
}
void SetShape(SystemMemoryTextureEntry& e, int width, int height, D3DFORMAT format, int cube, int levels) {
  e.Width = static_cast<int16_t>(width);
  e.Height = static_cast<int16_t>(height);
  e.Format = format;
  e.CubeMap = cube != 0 ? 1 : 0;
  e.LevelCount = static_cast<uint8_t>(levels);
}
int CreateObject(SystemMemorySurfaceEntry* e) { return Graphics_D3D9_SysMemSurface_CreateObject(e); }
int CreateObject(SystemMemoryTextureEntry* e) { return Graphics_D3D9_SysMemTexture_CreateObject(e); }

// With idleOnly false, lent entries are freed too, and the indices their borrowers hold no longer
// stand for anything.
template <typename Pool>
void ReleaseEntries(Pool& pool, bool idleOnly) {
  for (int i = 0; i < KV_D3D9_POOL_ENTRIES && pool.UsedCount > 0; ++i) {
    auto& e = pool.Entries[i];
    if (e.Used && (!idleOnly || !e.InUse)) FreeEntry(pool, i);
  }
}

// The pools' lending, shared by surfaces and textures.
template <typename Pool>
int PoolGet(Pool& pool, int width, int height, D3DFORMAT format, int cube, int levels) {
  // The limits are those of the entry's fields: int16_t sizes and uint8_t levels. A width of 40000
  // would be stored as -25536, so SameShape could never match it again.
  if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF || levels < 0 || levels > 255) return -1;
  int firstFree = -1, lastUsed = -1, lent = 0, seen = 0;
  // Counting the used entries lets the walk stop at the last of them instead of going through all
  // 2048.
  for (int i = 0; i < KV_D3D9_POOL_ENTRIES && seen < pool.UsedCount; ++i) {
    auto& e = pool.Entries[i];
    if (!e.Used) {
      if (firstFree < 0) firstFree = i;
      continue;
    }
    ++seen;
    lastUsed = i;
    if (!SameShape(e, width, height, format, cube, levels)) continue;
    if (!e.InUse) {
      // An entry whose object went with a lost device gets a new one.
      if (ObjectOf(e) == nullptr && CreateObject(&e) != 0) return -1;
      // A reused entry keeps its count growing, so shapes that are wanted often survive the
      // eviction below.
      ++e.UseCount;
      e.InUse = 1;
      return i;
    }
    // A new entry is made only when those of the shape are all lent and fewer than 16, so no shape
    // ever holds more than 16 entries, and reaching the limit means none is idle.
    if (++lent >= KV_D3D9_POOL_SHAPE_LIMIT) return -1;
  }
  int slot;
  if (pool.UsedCount >= KV_D3D9_POOL_ENTRIES) {
    // Full: the idle entry lent out least often goes (the last of equals).
    int victim = -1;
    uint32_t fewest = UINT32_MAX;
    for (int i = 0; i < KV_D3D9_POOL_ENTRIES; ++i) {
      const auto& e = pool.Entries[i];
      // The comparison takes equals, so idle counts of 3, 1, 1 evict the third. It also lets an
      // entry whose count is UINT32_MAX be chosen.
      if (e.Used && !e.InUse && e.UseCount <= fewest) {
        fewest = e.UseCount;
        victim = i;
      }
    }
    if (victim < 0) return -1;
    FreeEntry(pool, victim);
    slot = victim;
  } else {
    // With slots 0, 1 and 3 used, the gap at 2 is taken. With 0 to 2 used there is no gap and the
    // next slot is 3; an empty pool gives 0. The pool is not full here, so the index stays in
    // range.
    slot = firstFree >= 0 ? firstFree : lastUsed + 1;
  }
  auto& e = pool.Entries[slot];
  e = {};
  SetShape(e, width, height, format, cube, levels);
  e.UseCount = 1;
  // Used is still 0 while the object is being made, so the release of idle entries passes over
  // this slot and its shape is intact for the second try.
  if (CreateObject(&e) != 0) {
    // Room made from every idle entry, then once more.
    ReleaseEntries(pool, true);
    if (CreateObject(&e) != 0) {
      e = {};
      return -1;
    }
  }
  // Marked and counted only after the object exists, so a failure leaves UsedCount right without
  // any undoing.
  e.Used = 1;
  e.InUse = 1;
  ++pool.UsedCount;
  return slot;
}

// An index already returned still gives 0 and keeps its first return time. Nothing ties an index
// to its borrower, so callers must release only what they currently hold.
template <typename Pool>
int PoolRelease(Pool& pool, int index) {
  if (index < 0 || index >= KV_D3D9_POOL_ENTRIES) return -1;
  auto& e = pool.Entries[index];
  if (e.Used && e.InUse) {
    e.InUse = 0;
    e.ReturnTime = static_cast<uint32_t>(ClockMs());
  }
  return 0;
}

template <typename Pool>
void PoolUpkeep(Pool& pool, uint32_t now) {
  for (int i = 0; i < KV_D3D9_POOL_ENTRIES && pool.UsedCount > 0; ++i) {
    auto& e = pool.Entries[i];
    // Unsigned subtraction survives the wrap of the 32-bit clock: a return at 0xFFFFFFF0 seen at
    // 0x10 is 32 ms old. The test is strict, so 1999 ms stays and 2000 ms goes.
    if (e.Used && !e.InUse && now - e.ReturnTime > KV_D3D9_POOL_IDLE_MS) FreeEntry(pool, i);
  }
}

int SurfaceGetMain(int width, int height, D3DFORMAT format) {
  return PoolGet(SysMemSurfacePool, width, height, format, 0, 0);
}
int SurfaceReleaseMain(int index) { return PoolRelease(SysMemSurfacePool, index); }
// Takes its arguments in the public order, while PoolGet wants cube and levels last. These are all
// plain ints, so a swapped pair would compile without a word.
int TextureGetMain(int cube, int width, int height, int levels, D3DFORMAT format) {
  return PoolGet(SysMemTexturePool, width, height, format, cube, levels);
}
int TextureReleaseMain(int index) { return PoolRelease(SysMemTexturePool, index); }

// Each replay must name the same Main function as the Post::Call it is passed to, since the Post
// type is built from that function.
int SurfaceGetReplay(MainThreadRequest* r) { return kvdx::Post<&SurfaceGetMain>::Replay(r); }
int SurfaceReleaseReplay(MainThreadRequest* r) { return kvdx::Post<&SurfaceReleaseMain>::Replay(r); }
int TextureGetReplay(MainThreadRequest* r) { return kvdx::Post<&TextureGetMain>::Replay(r); }
int TextureReleaseReplay(MainThreadRequest* r) { return kvdx::Post<&TextureReleaseMain>::Replay(r); }

// The line must hold its conversions in this order: error code, width, height, format, block
// count, bytes, KBytes. The KByte figure is divided in 64 bits before it is narrowed.
void LogCreationFailure(const char16_t* line, HRESULT error, int width, int height, D3DFORMAT format) {
  int blocks = GetLiveBlockCount();
  int64_t bytes = GetLiveBlockBytes();
  LogPrintfUtf16(line, static_cast<unsigned>(error), width, height, static_cast<int>(format), blocks,
                    static_cast<int>(bytes), static_cast<int>(bytes / 1024));
}

}  // namespace

// The pools have no lock. Any caller off the main thread must therefore pass a nonzero worker
// flag, which sends the work to the main thread and brings its result back.
int Graphics_D3D9_SysMemSurface_Get(int width, int height, D3DFORMAT format, int worker) {
  if (worker != 0) return kvdx::Post<&SurfaceGetMain>::Call(SurfaceGetReplay, width, height, format);
  return SurfaceGetMain(width, height, format);
}

int Graphics_D3D9_SysMemSurface_Release(int index, int worker) {
  if (worker != 0) return kvdx::Post<&SurfaceReleaseMain>::Call(SurfaceReleaseReplay, index);
  return SurfaceReleaseMain(index);
}

int Graphics_D3D9_SysMemTexture_Get(int cube, int width, int height, int levels, D3DFORMAT format, int worker) {
  if (worker != 0) return kvdx::Post<&TextureGetMain>::Call(TextureGetReplay, cube, width, height, levels, format);
  return TextureGetMain(cube, width, height, levels, format);
}

int Graphics_D3D9_SysMemTexture_Release(int index, int worker) {
  if (worker != 0) return kvdx::Post<&TextureReleaseMain>::Call(TextureReleaseReplay, index);
  return TextureReleaseMain(index);
}

int Graphics_D3D9_SysMemSurface_CreateObject(SystemMemorySurfaceEntry* e) {
  IDirect3DSurface9* surface = nullptr;
  // Without a device the call counts as D3DERR_INVALIDCALL, so it is logged and fails like a
  // refused creation.
  HRESULT made =
      D3D9Dev_Exists() ? D3D9Dev_CreateOffscreenPlainSurface(e->Width, e->Height, e->Format, D3DPOOL_SYSTEMMEM, &surface, nullptr)
                       : D3DERR_INVALIDCALL;
  if (made == D3D_OK && surface != nullptr) {
    e->Surface = surface;
    return 0;
  }
  LogCreationFailure(
      u"メモリサーフェスの作成に失敗しました PosNo.1  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d "
      u"総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)",
      made, e->Width, e->Height, e->Format);
  if (!g_surfaceFailedOnce) {
    g_surfaceFailedOnce = true;
    LogCreationFailure(
        u"メモリサーフェスの作成に失敗しました PosNo.2  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d "
        u"総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)",
        made, e->Width, e->Height, e->Format);
    SystemMemorySurfacePool& p = SysMemSurfacePool;
    LogPrintfUtf16(u"非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：%d", p.UsedCount);
    for (int i = 0; i < KV_D3D9_POOL_ENTRIES; ++i) {
      const SystemMemorySurfaceEntry& u = p.Entries[i];
      // When PoolGet is making a new entry, that entry is not listed, as its Used flag is not yet
      // set; one being remade after a device loss is.
      if (!u.Used) continue;
      LogPrintfUtf16(u"No%d. UseFlag:%d UseCount:%d SizeX:%d SizeY:%d Format:%d", i, u.InUse, u.UseCount, u.Width,
                        u.Height, static_cast<int>(u.Format));
    }
  }
  return -1;
}

int Graphics_D3D9_SysMemTexture_CreateObject(SystemMemoryTextureEntry* e) {
  HRESULT made = D3DERR_INVALIDCALL;
  IDirect3DBaseTexture9* texture = nullptr;
  if (D3D9Dev_Exists()) {
    // The two creation calls need pointers of their own interface types, so each fills a local one
    // that is then stored as the common base.
    if (e->CubeMap) {
      IDirect3DCubeTexture9* cube = nullptr;
      // Only the width goes into a cube map, as its edge length; the height still counts when
      // SameShape compares.
      made = D3D9Dev_CreateCubeTexture(e->Width, e->LevelCount, D3DUSAGE_DYNAMIC, e->Format, D3DPOOL_SYSTEMMEM, &cube,
                                       nullptr);
      texture = cube;
    } else {
      IDirect3DTexture9* plain = nullptr;
      made = D3D9Dev_CreateTexture(e->Width, e->Height, e->LevelCount, D3DUSAGE_DYNAMIC, e->Format, D3DPOOL_SYSTEMMEM,
                                   &plain, nullptr);
      texture = plain;
    }
  }
  if (made == D3D_OK && texture != nullptr) {
    e->Texture = texture;
    return 0;
  }
  // Returns before the one-time listing and leaves its latch alone, so the first failure of a
  // plain texture still gets the listing.
  if (e->CubeMap) {
    LogCreationFailure(
        u"メモリキューブマップテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d "
        u"総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)",
        made, e->Width, e->Height, e->Format);
    return -1;
  }
  const char16_t* line =
      u"メモリテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d "
      u"総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)";
  LogCreationFailure(line, made, e->Width, e->Height, e->Format);
  if (!g_textureFailedOnce) {
    g_textureFailedOnce = true;
    LogCreationFailure(line, made, e->Width, e->Height, e->Format);
    SystemMemoryTexturePool& p = SysMemTexturePool;
    LogPrintfUtf16(u"非管理テクスチャへのデータ転送用システムメモリ配置テクスチャの数：%d", p.UsedCount);
    for (int i = 0; i < KV_D3D9_POOL_ENTRIES; ++i) {
      const SystemMemoryTextureEntry& u = p.Entries[i];
      if (!u.Used) continue;
      LogPrintfUtf16(u"No%d. UseFlag:%d UseCount:%d CubeMap:%d SizeX:%d SizeY:%d MipMapCount:%d Format:%d", i, u.InUse,
                        u.UseCount, u.CubeMap, u.Width, u.Height, u.LevelCount, static_cast<int>(u.Format));
    }
  }
  return -1;
}

void Graphics_D3D9_SysMemPools_Empty() {
  ReleaseEntries(SysMemSurfacePool, false);
  ReleaseEntries(SysMemTexturePool, false);
}

void Graphics_D3D9_SysMemSurfacePool_Release(int idleOnly) { ReleaseEntries(SysMemSurfacePool, idleOnly != 0); }
void Graphics_D3D9_SysMemTexturePool_Release(int idleOnly) { ReleaseEntries(SysMemTexturePool, idleOnly != 0); }

// Freed entries hold null and are skipped by ReleaseObject. Lent entries stay lent, so borrowers'
// indices outlive the device, though the object is null until it is made again.
void Graphics_D3D9_SysMemPools_ReleaseObjects() {
  for (SystemMemorySurfaceEntry& e : SysMemSurfacePool.Entries) ReleaseObject(e);
  for (SystemMemoryTextureEntry& e : SysMemTexturePool.Entries) ReleaseObject(e);
}

// A failure does not stop the walk. The failed entry keeps its shape with a null object, and
// PoolGet tries once more when it next lends that entry.
int Graphics_D3D9_SysMemPools_RecreateObjects() {
  int result = 0;
  for (SystemMemorySurfaceEntry& e : SysMemSurfacePool.Entries) {
    if (e.Used && e.Surface == nullptr && Graphics_D3D9_SysMemSurface_CreateObject(&e) != 0) result = -1;
  }
  for (SystemMemoryTextureEntry& e : SysMemTexturePool.Entries) {
    if (e.Used && e.Texture == nullptr && Graphics_D3D9_SysMemTexture_CreateObject(&e) != 0) result = -1;
  }
  return result;
}

// The message-pump upkeep: idle entries go after 2 s. Main thread only.
int D3D9_ServiceSysMemPools() {
  if (!IsMainThread()) return -1;
  uint32_t now = static_cast<uint32_t>(ClockMs());
  PoolUpkeep(SysMemSurfacePool, now);
  PoolUpkeep(SysMemTexturePool, now);
  return 0;
}
