// The Direct3D 9 objects of shader, shadow-map and buffer handles: the
// usable shader model from the adapter's capabilities, user shaders with
// their constant table (and the refusals), shadow maps' formats, the
// constants of empty shadow-map slots, device buffers written by ranges,
// and the constant-buffer forms that Direct3D 9 does not have.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../platform/D3D9Fixture.h"
#include "FakeDirectX.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsShader.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvMemory.h"
#include "KvShadowMap.h"

namespace {

// An adapter whose capabilities the test sets.
struct CapsObject : Fake_IDirect3D9Ex {
  D3DCAPS9 give{};
  HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override {
    // The base call goes first so that the query lands in the fake's call record, which the last
    // check of the test reads; whatever it writes to `caps` is then replaced by `give`.
    Fake_IDirect3D9Ex::GetDeviceCaps(adapter, type, caps);
    *caps = give;
    return D3D_OK;
  }
};

TEST(D3D9ShaderModel, FromTheAdaptersShaderVersions) {
  // DirectX and GraphicsSystem are globals and this test has no fixture, so it saves and restores
  // them itself. The checks are EXPECT and not ASSERT, because an early return would skip the
  // restoring lines at the end.
  const DirectXObjects saved = DirectX;
  const int32_t savedShaders = GraphicsSystem.shaderSupport;
  CapsObject object;
  Fake_IDirect3DDevice9Ex device;
  DirectX = DirectXObjects{};
  DirectX.D3D9Object = &object;
  DirectX.Device9 = &device;
  GraphicsSystem.shaderSupport = 1;
  // The model is the version times 100, and 0 means none. The pixel version counts most: 2.0 gives
  // 200 whether the vertex version is 3.0 or 1.1, and 1.4 gives 0. 300 needs 3.0 on both sides.
  struct Case {
    DWORD vertex, pixel;
    int model;
  } cases[] = {{D3DVS_VERSION(3, 0), D3DPS_VERSION(2, 0), 200},
               {D3DVS_VERSION(1, 1), D3DPS_VERSION(2, 0), 200},
               {D3DVS_VERSION(1, 1), D3DPS_VERSION(1, 4), 0},
               {D3DVS_VERSION(3, 0), D3DPS_VERSION(3, 0), 300}};
  for (const Case& c : cases) {
    object.give.VertexShaderVersion = c.vertex;
    object.give.PixelShaderVersion = c.pixel;
    EXPECT_EQ(Graphics_D3D9_GetShaderModel(), c.model) << std::hex << c.vertex << " " << c.pixel;
  }
  // With a device and the library's shaders off: 0 without asking.
  GraphicsSystem.shaderSupport = 0;
  // The rows above have each asked for the capabilities, so the record is emptied before the check
  // that no further query is made.
  object.Calls.clear();
  EXPECT_EQ(Graphics_D3D9_GetShaderModel(), 0);
  EXPECT_TRUE(object.CallsOf("GetDeviceCaps").empty());
  DirectX = saved;
  GraphicsSystem.shaderSupport = savedShaders;
}

TEST(D3D9ConstantBuffers, DoNotExist) {
  // The refusals are -1 for the calls with a result code and a null pointer for the memory. Null
  // buffers are passed, so these functions must answer without reading their argument.
  EXPECT_EQ(D3D9_CreateConstantBuffer(1, 16, 0), -1);
  EXPECT_EQ(D3D9_GetConstantBufferMemory(nullptr), nullptr);
  EXPECT_EQ(D3D9_BindConstantBuffer(nullptr, 0, 0), -1);
  EXPECT_EQ(D3D9_UpdateConstantBuffer(nullptr), -1);
  EXPECT_EQ(D3D9_ReleaseConstantBuffer(nullptr), -1);
}

// The back end works on globals, so this fixture saves each one it changes in SetUp, points the
// library at the fixture's device, and puts everything back in TearDown before the base class
// takes the device away. A test may therefore change D3D9Device, DirectX or the shadow-map slots
// freely, even set the device to null.
class D3D9ObjectsTest : public d3d9test::D3D9Test {
 protected:
  void SetUp() override {
    D3D9Test::SetUp();
    ASSERT_NE(device_, nullptr);
    savedObjects_ = DirectX;
    savedInfo_ = D3D9Device;
    savedShaders_ = GraphicsSystem.shaderSupport;
    std::memcpy(savedSlots_, GraphicsSystem.shadowMapSlots, sizeof savedSlots_);
    DirectX.Device9 = device_;
    DirectX.D3D9Object = object_;
    // The state cache holds what was last bound. It is emptied here and again in TearDown, so that
    // nothing remembered from one test's device counts as already set on the next one.
    D3D9State = D3D9StateCache{};
    // The copy is taken before the table is initialised, since Init replaces the contents that
    // TearDown has to bring back. TearDown copies it back first and deletes it afterwards.
    table_ = new D3D9ShaderConstantTable;
    *table_ = D3D9ConstTable;
    Graphics_D3D9_ConstTable_Init(&D3D9ConstTable);
  }
  void TearDown() override {
    D3D9ConstTable = *table_;
    delete table_;
    std::memcpy(GraphicsSystem.shadowMapSlots, savedSlots_, sizeof savedSlots_);
    DirectX = savedObjects_;
    D3D9Device = savedInfo_;
    GraphicsSystem.shaderSupport = savedShaders_;
    D3D9State = D3D9StateCache{};
    D3D9Test::TearDown();
  }
  // Four floats of a register of the library's layer.
  static const float* Layer0(int kind, int reg) {
    // Each kind has four layers in a row and the library's is the first, hence 4 * kind. A
    // register is four floats, so 16 bytes: kind 3, register 21 is layers[12] at byte 336, and
    // element [3] of the result is its w.
    return reinterpret_cast<const float*>(D3D9ConstTable.layers[4 * kind].values + 16 * reg);
  }
  DirectXObjects savedObjects_;
  D3D9DeviceInfo savedInfo_{};
  int32_t savedShaders_ = 0;
  int32_t savedSlots_[3] = {};
  D3D9ShaderConstantTable* table_ = nullptr;
};

TEST_F(D3D9ObjectsTest, ShadowMapFormatsFollowDepthAndFloatFlag) {
  // Entries 42 and 43 hold the same format on purpose. The created texture cannot tell them apart,
  // so only the number stored in textureFormat[0] shows that the float flag picked 43 and its
  // absence 42.
  D3D9Device.formats[42] = D3DFMT_R16F;
  D3D9Device.formats[43] = D3DFMT_R16F;
  D3D9Device.formats[44] = D3DFMT_R32F;
  D3D9Device.depthFormats[0] = D3DFMT_D16;
  D3D9Device.depthFormats[2] = D3DFMT_D32;
  // The float flag matters only at 16 bits. A 24-bit map takes the same entries as a 32-bit one:
  // number 44 with depth index 2.
  struct Case {
    int bits, isFloat, number, depthIndex;
  } cases[] = {{16, 1, 43, 0}, {16, 0, 42, 0}, {32, 1, 44, 2}, {24, 0, 44, 2}};
  for (const Case& c : cases) {
    ShadowMapHandleData map{};
    map.width = 16;
    map.height = 8;
    map.bitDepth = c.bits;
    map.floatFormat = c.isFloat;
    ASSERT_EQ(Graphics_D3D9_ShadowMap_CreateObjects(&map, 0), 0) << c.bits;
    EXPECT_EQ(map.textureFormat[0], c.number);
    EXPECT_EQ(map.textureFormat[1], c.depthIndex);
    // The backend slots are untyped, so each cast must name the type that was stored: the texture
    // in slot 0 and the depth surface in slot 2. Slot 1 is only checked for being filled and
    // emptied with the others.
    auto* texture = static_cast<IDirect3DTexture9*>(map.backend[0]);
    auto* depth = static_cast<IDirect3DSurface9*>(map.backend[2]);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(map.backend[1], nullptr);
    ASSERT_NE(depth, nullptr);
    D3DSURFACE_DESC desc{};
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3D9Device.formats[c.number]);
    EXPECT_EQ(desc.Usage & D3DUSAGE_RENDERTARGET, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
    // `desc` is used again here: up to this line it describes level 0 of the texture, from here on
    // the depth surface.
    depth->GetDesc(&desc);
    EXPECT_EQ(desc.Format, D3D9Device.depthFormats[c.depthIndex]);
    EXPECT_EQ(desc.Width, 16u);
    Graphics_D3D9_ShadowMap_ReleaseObjects(&map);
    EXPECT_EQ(map.backend[0], nullptr);
    EXPECT_EQ(map.backend[1], nullptr);
    EXPECT_EQ(map.backend[2], nullptr);
  }
  // No device format for the number: refused, nothing made.
  D3D9Device.formats[44] = D3DFMT_UNKNOWN;
  // floatFormat stays 0, and 32 bits without the flag also lead to number 44, whose entry has just
  // been made unknown.
  ShadowMapHandleData map{};
  map.width = map.height = 8;
  map.bitDepth = 32;
  EXPECT_EQ(Graphics_D3D9_ShadowMap_CreateObjects(&map, 0), -1);
  EXPECT_EQ(map.backend[2], nullptr);
}

TEST_F(D3D9ObjectsTest, EmptyShadowSlotsSendNeutralConstants) {
  GraphicsSystem.shadowMapSlots[0] = GraphicsSystem.shadowMapSlots[1] = GraphicsSystem.shadowMapSlots[2] = 0;
  Graphics_D3D9_ShadowMap_SendParams();
  // Sixteen floats from c18 cover c18 to c21. They read as 1, 0, 1, 1, 1 three times, as often as
  // there are slots, running on across the register borders, and then a single 0 in c21.w, the
  // place of the switch tested below.
  std::vector<float> params(Layer0(3, 18), Layer0(3, 18) + 16);
  const std::vector<float> want = {1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 0};
  EXPECT_EQ(params, want);
  // The switch reaches c21.w.
  EXPECT_EQ(Graphics_D3D9_SetShadowMapSwitch(1), 0);
  EXPECT_FLOAT_EQ(Layer0(3, 21)[3], 1.0f);
  EXPECT_EQ(Graphics_D3D9_SetShadowMapSwitch(0), 0);
  EXPECT_FLOAT_EQ(Layer0(3, 21)[3], 0.0f);
  Graphics_D3D9_ShadowMap_SendMatrices();
  // c44 to c55 are twelve registers, four for each of the three slots, and with empty slots each
  // one holds 0, 0, 0, -1.
  for (int reg = 44; reg < 56; ++reg) {
    const float* r = Layer0(0, reg);
    EXPECT_EQ(std::vector<float>(r, r + 4), (std::vector<float>{0, 0, 0, -1})) << "VS c" << reg;
  }
  DirectX.Device9 = nullptr;
  EXPECT_EQ(Graphics_D3D9_SetShadowMapSwitch(1), -1) << "without device";
}

TEST_F(D3D9ObjectsTest, BufferWritesChangeOnlyTheirRange) {
  // Device buffers are made only when the device can process vertices, as the last part of this
  // test shows, so the flag must be set before the first creation.
  D3D9Device.hardwareVertexProcessing = 1;
  GraphicsBackendArea vbArea{}, ibArea{};
  std::vector<uint8_t> vertices(4 * 48, 0x11);
  VertexBufferHandleData vb{};
  vb.type = 0;
  vb.elementSize = 48;
  vb.count = 4;
  // The handle data only points at the vector's bytes and at the area on the stack; both must
  // outlive the calls that use `vb`.
  vb.system = vertices.data();
  vb.backend = &vbArea;
  ASSERT_EQ(Graphics_D3D9_VertexBuffer_CreateObject(&vb, 1), 0);
  ASSERT_NE(vbArea.object, nullptr);
  std::vector<uint8_t> two(2 * 48, 0x77);
  // Start and count are in vertices, not bytes: from vertex 1, two vertices of 48 bytes, so bytes
  // 48 to 143 change and the rest keep 0x11.
  ASSERT_EQ(Graphics_D3D9_VertexBuffer_Write(&vb, 1, two.data(), 2), 0);
  auto* buffer = static_cast<IDirect3DVertexBuffer9*>(vbArea.object);
  void* bytes = nullptr;
  ASSERT_EQ(buffer->Lock(0, 0, &bytes, D3DLOCK_READONLY), D3D_OK);
  // The bytes are copied out and the buffer unlocked before the comparison, because a failing
  // ASSERT in the loop leaves the test at once and would leave the buffer locked.
  std::vector<uint8_t> got(static_cast<uint8_t*>(bytes), static_cast<uint8_t*>(bytes) + 4 * 48);
  buffer->Unlock();
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], i >= 48 && i < 3 * 48 ? 0x77 : 0x11) << "byte " << i;
  }
  EXPECT_EQ(Graphics_D3D9_VertexBuffer_ReleaseObject(&vb), 0);
  EXPECT_EQ(vbArea.object, nullptr);
  EXPECT_EQ(Graphics_D3D9_VertexBuffer_Write(&vb, 0, two.data(), 1), 0) << "no device buffer: nothing to write";

  std::vector<uint32_t> indices = {1, 2, 3, 4, 5};
  IndexBufferHandleData ib{};
  ib.type = 1;
  ib.elementSize = 4;
  ib.count = 5;
  ib.system = indices.data();
  ib.backend = &ibArea;
  ASSERT_EQ(Graphics_D3D9_IndexBuffer_CreateObject(&ib, 1), 0);
  const uint32_t nine[2] = {9, 9};
  // Two indices from position 3 replace the 4 and the 5, the last two of the five.
  ASSERT_EQ(Graphics_D3D9_IndexBuffer_Write(&ib, 3, nine, 2), 0);
  auto* index = static_cast<IDirect3DIndexBuffer9*>(ibArea.object);
  ASSERT_EQ(index->Lock(0, 0, &bytes, D3DLOCK_READONLY), D3D_OK);
  std::vector<uint32_t> readBack(static_cast<uint32_t*>(bytes), static_cast<uint32_t*>(bytes) + 5);
  index->Unlock();
  EXPECT_EQ(readBack, (std::vector<uint32_t>{1, 2, 3, 9, 9}));
  Graphics_D3D9_IndexBuffer_ReleaseObject(&ib);

  // Without hardware vertex processing and vertex shader 2.0 the handle
  // keeps only its system-memory copy.
  D3D9Device.hardwareVertexProcessing = 0;
  // Both flags are cleared, and creation still returns 0: doing without a device buffer is no
  // failure. Both areas were emptied by the releases above, so a null object afterwards means that
  // nothing was made.
  D3D9Device.vertexShader20 = 0;
  EXPECT_EQ(Graphics_D3D9_VertexBuffer_CreateObject(&vb, 1), 0);
  EXPECT_EQ(vbArea.object, nullptr);
  EXPECT_EQ(Graphics_D3D9_IndexBuffer_CreateObject(&ib, 1), 0);
  EXPECT_EQ(ibArea.object, nullptr);
  // With the flags off, creation succeeds without making anything, so the flag is set again for
  // the refusal below to come from the type.
  D3D9Device.hardwareVertexProcessing = 1;
  vb.type = 2;
  EXPECT_EQ(Graphics_D3D9_VertexBuffer_CreateObject(&vb, 0), -1) << "an unknown vertex type";
}

class D3D9ShaderObjectTest : public D3D9ObjectsTest {
 protected:
  void SetUp() override {
    D3D9ObjectsTest::SetUp();
    // The kind must be registered before NewHandle can give out shaders. TearDown ends it before
    // the base class runs, while DirectX still names the test's device, since the tests leave
    // their handles undeleted.
    ASSERT_EQ(InitHandleKind(KV_HANDLE_KIND_SHADER, sizeof(ShaderHandleData), 16, Shader_InitRecord, Shader_Release,
                             nullptr, u"Shader"),
              0);
  }
  void TearDown() override {
    TermHandleKind(KV_HANDLE_KIND_SHADER);
    Graphics_D3D9_ShaderArchive_FreeBase();
    D3D9ObjectsTest::TearDown();
  }
  // Shader creation takes over the block it is given and frees it, on failure too. Each call
  // therefore needs a fresh block from KV_ALLOC, and the caller must neither free it nor pass
  // memory it does not own, such as the archive's.
  static void* Copy(const void* code, size_t size) {
    void* block = KV_ALLOC(size);
    std::memcpy(block, code, size);
    return block;
  }
};

TEST_F(D3D9ShaderObjectTest, ProjectProgramsBecomeShadersWithConstants) {
  ASSERT_EQ(Graphics_D3D9_ShaderArchive_InitBase(), 1);
  int32_t size = 0;
  const uint8_t* code = Graphics_D3D9_ShaderArchive_FindA("ps_nonetex_type0_ach0.pso", &size);
  ASSERT_NE(code, nullptr);
  const int handle = NewHandle(KV_HANDLE_KIND_SHADER, 0, -1);
  ASSERT_GT(handle, 0);
  // The archive's program goes in as a copy, because creation frees what it gets while the archive
  // keeps its own bytes until TearDown.
  ASSERT_EQ(Graphics_D3D9_Shader_CreateObject(handle, KV_SHADER_PIXEL, Copy(code, size), size, 1, 0), 0);
  ShaderHandleData* record = Shader_Lookup(handle, 0);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->backend->object, nullptr);
  EXPECT_EQ(record->kind, KV_SHADER_PIXEL);
  EXPECT_EQ(record->backend->constantCount, 2);
  EXPECT_EQ(Graphics_D3D9_Shader_GetConstRegister(u"g_addColour", record), 22);
  // Binding by handle checks the record's kind, so the same handle is taken as a pixel shader and
  // refused as a vertex shader.
  EXPECT_EQ(Graphics_D3D9_StateCache_BindPixelShaderHandle(handle), 0);
  EXPECT_EQ(Graphics_D3D9_StateCache_BindVertexShaderHandle(handle), -1) << "not a vertex shader";
  EXPECT_EQ(Graphics_D3D9_Shader_ReleaseObject(record), 0);
  EXPECT_EQ(record->backend->object, nullptr);
  EXPECT_EQ(D3D9State.pixelShader, nullptr) << "the cache lets the released shader go";
  // The handle itself is still alive here; the refusal comes from its record no longer having a
  // device object.
  EXPECT_EQ(Graphics_D3D9_StateCache_BindPixelShaderHandle(handle), -1);
}

TEST_F(D3D9ShaderObjectTest, RefusedShadersFreeTheGivenCode) {
  const int handle = NewHandle(KV_HANDLE_KIND_SHADER, 0, -1);
  ASSERT_GT(handle, 0);
  const uint32_t bytecode[4] = {0xFFFF0300u, 0x0000FFFFu, 0, 0};
  // Kind 2 does not exist on Direct3D 9; the code goes all the same (a leak
  // would show in the sanitizer run).
  EXPECT_EQ(Graphics_D3D9_Shader_CreateObject(handle, KV_SHADER_GEOMETRY, Copy(bytecode, 16), 16, 1, 0), -1);
  // Direct3D 9 byte code is refused by the device.
  EXPECT_EQ(Graphics_D3D9_Shader_CreateObject(handle, KV_SHADER_PIXEL, Copy(bytecode, 16), 16, 1, 0), -1);
  // Both refusals must leave the handle usable and its record without an object.
  EXPECT_EQ(Shader_Lookup(handle, 0)->backend->object, nullptr);
  // An invalid handle.
  EXPECT_EQ(Graphics_D3D9_Shader_CreateObject(handle + 1, KV_SHADER_PIXEL, Copy(bytecode, 16), 16, 1, 0), -1);
}

}  // namespace

namespace {

class D3D9DeviceLossTest : public D3D9ObjectsTest {
 protected:
  void SetUp() override {
    D3D9ObjectsTest::SetUp();
    ASSERT_EQ(InitHandleKind(KV_HANDLE_KIND_VERTEXBUFFER, sizeof(VertexBufferHandleData), 16, VertexBuffer_InitRecord,
                             VertexBuffer_Release, nullptr, u"VertexBuffer"),
              0);
  }
  void TearDown() override {
    TermHandleKind(KV_HANDLE_KIND_VERTEXBUFFER);
    D3D9ObjectsTest::TearDown();
  }
};

TEST_F(D3D9DeviceLossTest, BuffersComeBackFromTheirSystemCopies) {
  D3D9Device.hardwareVertexProcessing = 1;
  const int handle = NewHandle(KV_HANDLE_KIND_VERTEXBUFFER, 0, -1);
  ASSERT_GT(handle, 0);
  // A real handle is used here and not a structure on the stack: the release and recreate calls
  // below take no arguments, so they have to find the record among the living handles.
  auto* record = reinterpret_cast<VertexBufferHandleData*>(LookupHandle(handle));
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->backend, nullptr);
  std::vector<uint8_t> copy(3 * 48);
  // The step of 7 gives all 144 bytes different values (they would repeat only after 256), so a
  // shifted or partial refill shows in the comparison.
  for (size_t i = 0; i < copy.size(); ++i) copy[i] = static_cast<uint8_t>(i * 7);
  record->type = 0;
  record->elementSize = 48;
  record->count = 3;
  record->system = copy.data();
  ASSERT_EQ(Graphics_D3D9_VertexBuffer_CreateObject(record, 1), 0);
  Graphics_D3D9_UserObjects_Release();
  EXPECT_EQ(record->backend->object, nullptr);
  Graphics_D3D9_UserObjects_Recreate();
  auto* buffer = static_cast<IDirect3DVertexBuffer9*>(record->backend->object);
  ASSERT_NE(buffer, nullptr);
  void* bytes = nullptr;
  ASSERT_EQ(buffer->Lock(0, 0, &bytes, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(std::memcmp(bytes, copy.data(), copy.size()), 0) << "refilled from the system copy";
  buffer->Unlock();
  Graphics_D3D9_VertexBuffer_ReleaseObject(record);
  // The bytes belong to the vector. The record lets go of them before TearDown ends the handle
  // kind, whose release function must not find them there.
  record->system = nullptr;
}

}  // namespace
