// The Direct3D 9 back end's system-memory pools against a fake device and a
// fake millisecond clock: the limit of 16 lent entries per shape, eviction of
// the least-lent idle entry when all 2048 are used, the 2 s upkeep, creation
// failures and a device loss that keeps the shapes.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../graphics/GraphicsLogScope.h"
#include "FakeDirectX.h"
#include "KvASyncLoad.h"
#include "KvGraphicsD3D9Pool.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "KvThreadLayer.h"
#include "KvWinAPI.h"

namespace {

// The pools read the time through WinApi.timeGetTime, which SetUp points at FakeTime. Time
// therefore stands still until a test adds to g_now, and idle times are exact to the millisecond.
DWORD g_now = 5000;
DWORD WINAPI FakeTime() { return g_now; }

// A device whose creators hand out fresh fake objects and count the live ones.
struct PoolDevice : Fake_IDirect3DDevice9Ex {
  // The device owns the fakes until the test ends, even when their count has dropped to 0. That
  // lets a test read Refs of a surface the pool has already released.
  std::vector<std::unique_ptr<Fake_IDirect3DSurface9>> surfaces;
  std::vector<std::unique_ptr<Fake_IDirect3DTexture9>> textures;
  int failNext = 0;  // creations still to refuse
  HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                        IDirect3DSurface9** surface, HANDLE* shared) override {
    // The base call records the creation before the refusal is decided, so refused creations
    // appear in CallsOf as well.
    Fake_IDirect3DDevice9Ex::CreateOffscreenPlainSurface(width, height, format, pool, surface, shared);
    if (failNext > 0) {
      --failNext;
      return E_OUTOFMEMORY;
    }
    surfaces.push_back(std::make_unique<Fake_IDirect3DSurface9>());
    *surface = surfaces.back().get();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                          D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) override {
    Fake_IDirect3DDevice9Ex::CreateTexture(width, height, levels, usage, format, pool, texture, shared);
    if (failNext > 0) {
      --failNext;
      return E_OUTOFMEMORY;
    }
    textures.push_back(std::make_unique<Fake_IDirect3DTexture9>());
    *texture = textures.back().get();
    return D3D_OK;
  }
  int LiveSurfaces() const {
    int live = 0;
    for (const auto& s : surfaces) live += s->Refs > 0 ? 1 : 0;
    return live;
  }
};

class D3D9PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedObjects_ = DirectX;
    ClockMs();  // fills the Win32 table first, so that the fake clock stays
    savedTime_ = WinApi.timeGetTime;
    savedMain_ = LoadSystem.MainThreadId;
    DirectX = DirectXObjects{};
    DirectX.Device9 = &device_;
    WinApi.timeGetTime = FakeTime;
    // The upkeep of the pools works only on the main thread, so the test's thread is made that
    // one.
    LoadSystem.MainThreadId = CurrentThreadId();
    g_now = 5000;
    // The pools are globals. They are emptied before each test and again in TearDown, there while
    // the fake device and its surfaces still exist, so that the count of live surfaces can be
    // checked.
    Graphics_D3D9_SysMemPools_Empty();
  }
  void TearDown() override {
    Graphics_D3D9_SysMemPools_Empty();
    EXPECT_EQ(device_.LiveSurfaces(), 0) << "every pooled object is released";
    DirectX = savedObjects_;
    WinApi.timeGetTime = savedTime_;
    LoadSystem.MainThreadId = savedMain_;
  }
  int Get(int width = 32, int height = 16) { return Graphics_D3D9_SysMemSurface_Get(width, height, D3DFMT_A8R8G8B8, 0); }

  PoolDevice device_;
  DirectXObjects savedObjects_;
  decltype(WinApi.timeGetTime) savedTime_ = nullptr;
  uint32_t savedMain_ = 0;
};

TEST_F(D3D9PoolTest, SixteenOfAShapeAreLentAtOnce) {
  std::vector<int> lent;
  for (int i = 0; i < 16; ++i) {
    lent.push_back(Get());
    ASSERT_GE(lent.back(), 0);
  }
  EXPECT_EQ(Get(), -1) << "the 17th of the shape";
  EXPECT_GE(Get(16, 16), 0) << "another shape is still lent";
  ASSERT_EQ(Graphics_D3D9_SysMemSurface_Release(lent[5], 0), 0);
  EXPECT_EQ(Get(), lent[5]) << "the returned entry is lent again";
  // UseCount counts how often an entry was lent, not how often it is out now: once at first and
  // once after its return.
  EXPECT_EQ(SysMemSurfacePool.Entries[lent[5]].UseCount, 2u);
  // Sixteen of the first shape and one of 16 x 16. The refused request made nothing, and neither
  // did the reused entry.
  EXPECT_EQ(device_.CallsOf("CreateOffscreenPlainSurface").size(), 17u) << "reuse makes nothing new";
  EXPECT_EQ(SysMemSurfacePool.UsedCount, 17);
}

TEST_F(D3D9PoolTest, AFullPoolEvictsTheLeastLentIdleEntryLastOfEquals) {
  // 2048 entries of distinct shapes, all returned; entries 10 and 20 lent
  // once, the others twice.
  for (int i = 0; i < KV_D3D9_POOL_ENTRIES; ++i) {
    // Width runs from 1 to 64 and height from 1 to 32, which gives 64 * 32 = 2048 different
    // shapes; entry 130 is 3 x 3. No request can reuse another's entry, so entry i belongs to step
    // i.
    int index = Get(1 + i % 64, 1 + i / 64);
    ASSERT_EQ(index, i);
    Graphics_D3D9_SysMemSurface_Release(index, 0);
    if (i != 10 && i != 20) {
      ASSERT_EQ(Get(1 + i % 64, 1 + i / 64), i);
      Graphics_D3D9_SysMemSurface_Release(i, 0);
    }
  }
  ASSERT_EQ(SysMemSurfacePool.UsedCount, KV_D3D9_POOL_ENTRIES);
  // Each entry caused exactly one creation, so surface 20 belongs to entry 20. The pointer is
  // taken now because the eviction puts a new surface into the entry.
  Fake_IDirect3DSurface9* evicted = device_.surfaces[20].get();
  int index = Get(100, 100);
  EXPECT_EQ(index, 20) << "the last of the two lent once";
  EXPECT_EQ(evicted->Refs, 0) << "its object is released";
  EXPECT_EQ(SysMemSurfacePool.Entries[20].Width, 100);
  // Entry 20 is lent out now, so 10 is the only idle entry left that was lent once.
  EXPECT_EQ(Get(101, 100), 10);
  // With every entry lent out nothing more is had.
  for (int i = 0; i < KV_D3D9_POOL_ENTRIES; ++i) {
    if (i != 10 && i != 20) ASSERT_EQ(Get(1 + i % 64, 1 + i / 64), i);
  }
  EXPECT_EQ(Get(102, 100), -1);
}

TEST_F(D3D9PoolTest, IdleEntriesGoAfterTwoSeconds) {
  int a = Get(), b = Get();
  Graphics_D3D9_SysMemSurface_Release(a, 0);
  g_now += 1000;
  Graphics_D3D9_SysMemSurface_Release(b, 0);
  g_now += 999;
  // At this point `a` has been idle for 1999 ms and `b` for 999 ms. One millisecond more takes `a`
  // to the limit and leaves `b` at 1000.
  ASSERT_EQ(D3D9_ServiceSysMemPools(), 0);
  EXPECT_EQ(SysMemSurfacePool.UsedCount, 2) << "1999 ms idle: kept";
  g_now += 1;
  D3D9_ServiceSysMemPools();
  EXPECT_EQ(SysMemSurfacePool.UsedCount, 1) << "2000 ms idle: released";
  EXPECT_FALSE(SysMemSurfacePool.Entries[a].Used);
  EXPECT_TRUE(SysMemSurfacePool.Entries[b].Used);
  // The shape is the same, so this lends the idle entry `b` again and makes no new surface; that
  // is why one surface is alive at the end.
  int c = Get();
  g_now += 5000;
  D3D9_ServiceSysMemPools();
  EXPECT_TRUE(SysMemSurfacePool.Entries[c].Used) << "a lent entry stays";
  EXPECT_EQ(device_.LiveSurfaces(), 1);
  LoadSystem.MainThreadId = CurrentThreadId() + 1;
  EXPECT_EQ(D3D9_ServiceSysMemPools(), -1) << "off the main thread the upkeep refuses";
}

TEST_F(D3D9PoolTest, ACreationFailureMakesRoomAndTriesOnce) {
  graphicstest::LogScope log;
  int idle = Get(8, 8);
  Graphics_D3D9_SysMemSurface_Release(idle, 0);
  int kept = Get(4, 4);
  device_.failNext = 1;
  int index = Get();
  EXPECT_GE(index, 0) << "the second try succeeds";
  // The new surface may have taken over the freed entry, so Used alone proves nothing; the width
  // of 8 tells whether the old shape is still there.
  EXPECT_FALSE(SysMemSurfacePool.Entries[idle].Used && SysMemSurfacePool.Entries[idle].Width == 8)
      << "the idle entry was freed";
  EXPECT_TRUE(SysMemSurfacePool.Entries[kept].Used) << "the lent one stays";
  // Two refusals use up the first try and the only repeat. The count of 2 below shows that the
  // failed request leaves no entry behind.
  device_.failNext = 2;
  EXPECT_EQ(Get(64, 64), -1);
  EXPECT_EQ(SysMemSurfacePool.UsedCount, 2);
  EXPECT_NE(log.Text().find("メモリサーフェスの作成に失敗しました PosNo.1  エラーコード:0x8007000e SizeX:64 SizeY:64 Format:21"),
            std::string::npos);
}

TEST_F(D3D9PoolTest, ADeviceLossKeepsTheShapes) {
  int surface = Get(20, 10);
  int texture = Graphics_D3D9_SysMemTexture_Get(0, 64, 32, 3, D3DFMT_X8R8G8B8, 0);
  ASSERT_GE(texture, 0);
  // Width, height and format are equal and only the number of levels differs, 2 instead of 3, so a
  // second entry is made.
  EXPECT_EQ(Graphics_D3D9_SysMemTexture_Get(0, 64, 32, 2, D3DFMT_X8R8G8B8, 0), texture + 1) << "levels are the shape";
  auto made = device_.CallsOf("CreateTexture");
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].Args[3], static_cast<double>(D3DUSAGE_DYNAMIC));
  EXPECT_EQ(made[0].Args[5], static_cast<double>(D3DPOOL_SYSTEMMEM));
  Graphics_D3D9_SysMemPools_ReleaseObjects();
  EXPECT_EQ(device_.LiveSurfaces(), 0);
  // Only the device objects are gone. The entry stays used and keeps its size and levels, from
  // which the recreation makes the objects again; a lent index thus stays valid across the loss.
  EXPECT_TRUE(SysMemSurfacePool.Entries[surface].Used);
  EXPECT_EQ(SysMemSurfacePool.Entries[surface].Width, 20);
  EXPECT_EQ(SysMemTexturePool.Entries[texture].LevelCount, 3);
  ASSERT_EQ(Graphics_D3D9_SysMemPools_RecreateObjects(), 0);
  EXPECT_NE(SysMemSurfacePool.Entries[surface].Surface, nullptr);
  EXPECT_NE(SysMemTexturePool.Entries[texture].Texture, nullptr);
  EXPECT_EQ(device_.LiveSurfaces(), 1);
  Graphics_D3D9_SysMemTexture_Release(texture, 0);
  Graphics_D3D9_SysMemTexture_Release(texture + 1, 0);
}

TEST_F(D3D9PoolTest, BadShapesAndIndicesAreRefused) {
  EXPECT_EQ(Get(0, 4), -1);
  EXPECT_EQ(Get(4, 40000), -1);
  EXPECT_EQ(Graphics_D3D9_SysMemSurface_Release(-1, 0), -1);
  EXPECT_EQ(Graphics_D3D9_SysMemSurface_Release(KV_D3D9_POOL_ENTRIES, 0), -1);
  // Index 7 lies inside the pool and only has nothing in it, which is accepted; -1 and
  // KV_D3D9_POOL_ENTRIES lie just outside either end and are refused.
  EXPECT_EQ(Graphics_D3D9_SysMemSurface_Release(7, 0), 0) << "an unused entry: nothing to return";
  DirectX.Device9 = nullptr;
  EXPECT_EQ(Get(), -1) << "no device";
}

}  // namespace
