// Korvan: the Direct3D 9 back end's two pools of reusable system-memory
// objects, through which pixels reach DEFAULT-pool textures (which cannot be
// locked): offscreen plain surfaces and textures, each pool 2048 entries,
// at most 16 of one shape lent out at a time, idle entries released after
// 2 s by the message-pump upkeep.
#pragma once

#include <cstdint>

#include "d3d9.h"

constexpr int KV_D3D9_POOL_ENTRIES = 2048;
constexpr int KV_D3D9_POOL_SHAPE_LIMIT = 16;
constexpr uint32_t KV_D3D9_POOL_IDLE_MS = 1999;  // released when idle longer than this

struct SystemMemorySurfaceEntry {
  uint8_t Used;    // the entry holds a shape (and, while the device lives, its object)
  uint8_t InUse;   // lent out
  int16_t Width;
  int16_t Height;
  D3DFORMAT Format;
  uint32_t UseCount;    // times lent out
  uint32_t ReturnTime;  // ClockMs of the last return
  IDirect3DSurface9* Surface;
};

struct SystemMemorySurfacePool {
  SystemMemorySurfaceEntry Entries[KV_D3D9_POOL_ENTRIES];
  int32_t UsedCount;
};

struct SystemMemoryTextureEntry {
  uint8_t Used;
  uint8_t InUse;
  uint8_t CubeMap;
  uint8_t LevelCount;
  int16_t Width;   // edge length for a cube map
  int16_t Height;
  D3DFORMAT Format;
  uint32_t UseCount;
  uint32_t ReturnTime;
  IDirect3DBaseTexture9* Texture;  // IDirect3DTexture9 or IDirect3DCubeTexture9
};

struct SystemMemoryTexturePool {
  SystemMemoryTextureEntry Entries[KV_D3D9_POOL_ENTRIES];
  int32_t UsedCount;
};

extern SystemMemorySurfacePool SysMemSurfacePool;
extern SystemMemoryTexturePool SysMemTexturePool;

// Lends an entry of the shape (made when no idle one exists); its index, or
// -1 when 16 of the shape are lent out, every entry is lent out, or the
// object cannot be made. A worker flag of 1 has the main thread do it.
int Graphics_D3D9_SysMemSurface_Get(int width, int height, D3DFORMAT format, int worker);
int Graphics_D3D9_SysMemSurface_Release(int index, int worker);
int Graphics_D3D9_SysMemTexture_Get(int cube, int width, int height, int levels, D3DFORMAT format, int worker);
int Graphics_D3D9_SysMemTexture_Release(int index, int worker);
// Makes an entry's object from its shape; 0, or -1 (logged).
int Graphics_D3D9_SysMemSurface_CreateObject(SystemMemorySurfaceEntry* entry);
int Graphics_D3D9_SysMemTexture_CreateObject(SystemMemoryTextureEntry* entry);
// Releases every entry's object and frees every entry (all graphs deleted, a
// screen-mode change, graphics termination).
void Graphics_D3D9_SysMemPools_Empty();
// With the device's objects: releases every object but keeps the shapes, and
// makes them again after the device is rebuilt (0, or -1 when one fails).
void Graphics_D3D9_SysMemPools_ReleaseObjects();
int Graphics_D3D9_SysMemPools_RecreateObjects();
// Releases the entries of one pool (0 surfaces, 1 textures): all of them, or
// with `idleOnly` only those not lent out.
void Graphics_D3D9_SysMemSurfacePool_Release(int idleOnly);
void Graphics_D3D9_SysMemTexturePool_Release(int idleOnly);
