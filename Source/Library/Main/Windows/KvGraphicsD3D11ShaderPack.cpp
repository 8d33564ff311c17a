// Korvan: the Direct3D 11 back end's shader packs (the base pack with its
// channel-mix set and filter archive, the 3D pack and the model pack) kept
// as Base64 text of LZ streams in the library's data, unpacked in memory and
// laid out in slots; the light-combination tables; the library's shader
// objects made from them and their release. Leans on the archive codecs and
// reader, the tracked allocator and the call layer.
#include <cstring>

#include "KvArchive_.h"
#include "KvArchive_Codec.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsLightTables.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvShaderArchive.h"
#include "KvShaderPacks.h"
#include "KvThreadLayer.h"

// Unpacks the shader packs held as text into memory blocks, and makes and releases the shader
// objects of the base pack. Unpack yields a block, the layout step points slots into it, and the
// create lists read their code through those slots, so a block has to outlive the use of its
// slots. Building the library set opens the base pack, while the 3D and model packs open on
// request under a lock. A ready flag goes up only after unpacking and layout have both succeeded,
// and closing drops it so that the pack can be opened again.
D3D11ShaderPacks D3D11Packs;
D3D11ShaderObjects D3D11Shaders;

// Each group starts where the one before it ends: 8 + 2352 = 2360, then 2360 + 2 = 2362. The last
// ends at 2542 + 280 = 2822, the slot count of the 3D pack, so a changed count moves every later
// start.
const int32_t D3D11Groups3DFirst[KV_3D_GROUPS] = {0, 8, 2360, 2362, 2366, 2526, 2528, 2542};
const int32_t D3D11Groups3DCount[KV_3D_GROUPS] = {8, 2352, 2, 4, 160, 2, 14, 280};

static_assert(KvShaderPack_Base_Slots == KV_D3D11_BASE_SLOTS, "the base pack's manifest has 259 slots");
static_assert(KvShaderPack_BaseChannelMix_Slots == KV_D3D11_CHANNELMIX_SLOTS, "the channel-mix set has 512 slots");
static_assert(KvShaderPack_Shader3D_Slots == KV_D3D11_3D_SLOTS, "the 3D pack has 2,822 slots");
static_assert(KvShaderPack_Model_Slots == KV_D3D11_MODEL_SLOTS, "the model pack has 2,476 slots");
static_assert(KvShaderPack_BasePlain_Slots == KV_D3D11_PLAIN_SLOTS, "the plain image has 2 slots");

namespace {

// These values index both the decoded flags and the sizes array in Unpack, so a new entry needs
// room in both.
enum Blob { kBaseBlob, kChannelMixBlob, kFilterBlob, k3DBlob, kModelBlob, kPlainBlob };

ArchiveReader g_filterArchive;
int64_t g_filterImageSize;

// Unpacks a pack into a new tracked block (zero-filled when asked); null on
// a damaged stream or a failed allocation. Each text is decoded once.
uint8_t* Unpack(char* text, int which, bool zeroed, int64_t* size) {
  // Static, so a size lasts as long as its decoded flag; closing a pack clears neither, and a
  // reopening finds both.
  static int64_t sizes[6];
  return ShaderArchive_Unpack(text, &D3D11Packs.decoded[which], &sizes[which], zeroed, size);
}

void FreeBlock(uint8_t*& block) {
  if (block != nullptr) KV_FREE(block);
  block = nullptr;
}

// Opens one of the packs that load on first use, under the "Graph" kind's lock.
int OpenLate(int32_t& ready, uint8_t*& block, char* text, int which, int count, D3D11ShaderCode* slots) {
  if (ready) return 1;
  HandleManager& graphs = HandleManagers[KV_HANDLEKIND_GRAPH];
  bool locked = graphs.SetUp != 0;
  if (locked) EnterLock(&graphs.Lock, __FILE__, __LINE__);
  int result = 1;
  // Tested again under the lock, because another thread may have opened the pack while this one
  // waited.
  if (!ready) {
    int64_t size = 0;
    block = Unpack(text, which, true, &size);
    // On failure the block is freed and the flag stays 0, so a later call tries again from the
    // start.
    if (block == nullptr || !Graphics_D3D11_ShaderPack_LayOut(block, size, count, slots)) {
      FreeBlock(block);
      result = 0;
    } else {
      ready = 1;
    }
  }
  if (locked) LeaveLock(&graphs.Lock);
  return result;
}

template <typename Object>
void ReleaseObject(D3D11LiveKind kind, Object*& object) {
  if (object != nullptr) D3D11_ReleaseCounted(kind, object);
  object = nullptr;
}

// The array is taken by reference, so N follows its declaration and no count has to be kept in
// step by hand.
template <typename Object, int N>
void ReleaseTable(D3D11LiveKind kind, Object* (&objects)[N]) {
  for (Object*& object : objects) ReleaseObject(kind, object);
}

}  // namespace

// ---------------------------------------------------------------------------
// Packs

bool Graphics_D3D11_ShaderPack_LayOut(const uint8_t* block, int64_t size, int count, D3D11ShaderCode* slots) {
  // A block begins with one 16-bit little-endian size per slot, followed by the codes back to
  // back. With two slots and the bytes 05 00 00 01, the sizes are 5 and 256, the codes start at
  // offsets 4 and 9, and the block needs at least 265 bytes.
  int64_t at = static_cast<int64_t>(count) * 2;
  if (count < 0 || block == nullptr || size < at) return false;
  for (int i = 0; i < count; ++i) {
    int32_t bytes = block[i * 2] | block[i * 2 + 1] << 8;
    // Since at never passes size, the difference cannot go negative. Slots before a failing one
    // are already filled by then, so the result must be checked before they are used.
    if (size - at < bytes) return false;
    // An empty slot gets a null pointer instead of the address of the next slot's code.
    slots[i] = D3D11ShaderCode{bytes != 0 ? block + at : nullptr, bytes};
    at += bytes;
  }
  return true;
}

void Graphics_D3D11_ShaderPack_BuildLightTables() {
  D3D11ShaderPacks& p = D3D11Packs;
  Graphics_BuildLightCombinationTables(p.sixLights, p.sixLightTypes, p.threeLights, p.threeLightTypes, p.reducedLights,
                                       p.reducedLightTypes);
}

int Graphics_D3D11_ShaderPack_OpenBase() {
  D3D11ShaderPacks& p = D3D11Packs;
  if (p.baseReady) return 1;
  // Done before any unpacking, so the light tables are filled even when a pack fails to open.
  Graphics_D3D11_ShaderPack_BuildLightTables();
  int64_t size = 0;
  // The steps are chained through ok: after the first failure the rest are skipped, and their
  // blocks stay null for the clean-up below.
  bool ok = (p.baseBlock = Unpack(KvShaderPack_Base, kBaseBlob, false, &size)) != nullptr &&
            Graphics_D3D11_ShaderPack_LayOut(p.baseBlock, size, KV_D3D11_BASE_SLOTS, p.base);
  ok = ok && (p.channelMixBlock = Unpack(KvShaderPack_BaseChannelMix, kChannelMixBlob, false, &size)) != nullptr &&
       Graphics_D3D11_ShaderPack_LayOut(p.channelMixBlock, size, KV_D3D11_CHANNELMIX_SLOTS, p.channelMix);
  ok = ok && (p.filterImage = Unpack(KvShaderPack_BaseFilter, kFilterBlob, false, &g_filterImageSize)) != nullptr;
  ok = ok && (p.plainBlock = Unpack(KvShaderPack_BasePlain, kPlainBlob, false, &size)) != nullptr &&
       Graphics_D3D11_ShaderPack_LayOut(p.plainBlock, size, KV_D3D11_PLAIN_SLOTS, p.plain);
  if (ok) {
    Archive_Prepare(&g_filterArchive);
    // The size is checked before it is narrowed to 32 bits for the archive reader, which reports
    // success as 0.
    ok = g_filterImageSize <= INT32_MAX &&
         Archive_OpenImage(&g_filterArchive, p.filterImage, static_cast<int32_t>(g_filterImageSize), 0, 0, nullptr,
                           nullptr) == 0;
  }
  if (!ok) {
    FreeBlock(p.baseBlock);
    FreeBlock(p.channelMixBlock);
    FreeBlock(p.filterImage);
    FreeBlock(p.plainBlock);
    return 0;
  }
  p.baseReady = 1;
  return 1;
}

int Graphics_D3D11_ShaderPack_CloseBase() {
  D3D11ShaderPacks& p = D3D11Packs;
  if (!p.baseReady) return 1;
  FreeBlock(p.baseBlock);
  // The reader is disposed of before the image it was opened on is freed.
  Archive_Dispose(&g_filterArchive);
  FreeBlock(p.channelMixBlock);
  FreeBlock(p.filterImage);
  FreeBlock(p.plainBlock);
  // The slots point into the blocks just freed, so they are cleared along with them.
  std::memset(p.base, 0, sizeof p.base);
  std::memset(p.plain, 0, sizeof p.plain);
  std::memset(p.channelMix, 0, sizeof p.channelMix);
  p.baseReady = 0;
  return 1;
}

ArchiveReader* Graphics_D3D11_ShaderPack_FilterArchive() { return D3D11Packs.baseReady ? &g_filterArchive : nullptr; }

int Graphics_D3D11_ShaderPack_Open3D() {
  D3D11ShaderPacks& p = D3D11Packs;
  return OpenLate(p.ready3D, p.block3D, KvShaderPack_Shader3D, k3DBlob, KV_D3D11_3D_SLOTS, p.shader3D);
}

int Graphics_D3D11_ShaderPack_OpenModel() {
  D3D11ShaderPacks& p = D3D11Packs;
  return OpenLate(p.readyModel, p.modelBlock, KvShaderPack_Model, kModelBlob, KV_D3D11_MODEL_SLOTS, p.model);
}

int Graphics_D3D11_ShaderPack_Close3D() {
  // No ready test is needed: a null block is passed over, and clearing empty slots changes
  // nothing.
  FreeBlock(D3D11Packs.block3D);
  std::memset(D3D11Packs.shader3D, 0, sizeof D3D11Packs.shader3D);
  D3D11Packs.ready3D = 0;
  return 1;
}

int Graphics_D3D11_ShaderPack_CloseModel() {
  FreeBlock(D3D11Packs.modelBlock);
  std::memset(D3D11Packs.model, 0, sizeof D3D11Packs.model);
  D3D11Packs.readyModel = 0;
  return 1;
}

// ---------------------------------------------------------------------------
// Shader objects

int Graphics_D3D11_CreateVertexShaderList(const D3D11ShaderCode* code, ID3D11VertexShader** objects, int count) {
  for (int i = 0; i < count; ++i) {
    if (D3D11Dev_CreateVertexShader(code[i].code, static_cast<SIZE_T>(code[i].size), nullptr, &objects[i]) != S_OK) {
      objects[i] = nullptr;
      // The failing index is folded into a negative result, so that index 0 differs from success:
      // index 0 gives -1 and index 5 gives -6. The caller gets it back as -1 - result. Objects
      // made before the failure stay in the table.
      return -1 - i;
    }
  }
  return 0;
}

int Graphics_D3D11_CreatePixelShaderList(const D3D11ShaderCode* code, ID3D11PixelShader** objects, int count) {
  for (int i = 0; i < count; ++i) {
    if (D3D11Dev_CreatePixelShader(code[i].code, static_cast<SIZE_T>(code[i].size), nullptr, &objects[i]) != S_OK) {
      objects[i] = nullptr;
      return -1 - i;
    }
  }
  return 0;
}

int Graphics_D3D11_Shader_CreateLibrarySet() {
  // Objects from an earlier call go first, as the lists below overwrite the pointers without
  // releasing them.
  Graphics_D3D11_Shader_ReleaseAll();
  LogWriteUtf16(u"シェーダーコード関係の初期化.... ");
  GraphicsSystem.shaderSupport = 1;
  if (!Graphics_D3D11_ShaderPack_OpenBase()) {
    LogWriteUtf16(u"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
    GraphicsSystem.shaderSupport = 0;
    return -1;
  }
  D3D11ShaderPacks& p = D3D11Packs;
  D3D11BackendState& b = D3D11Backend;
  D3D11ShaderObjects& s = D3D11Shaders;
  // The input layouts take their signatures from these codes.
  for (int i = 0; i < 8; ++i) b.baseVertexCode[i] = p.base[i];
  // These copies, like the eight above, hold pointers into the base block and are good only while
  // the base pack stays open.
  b.copyVertexCode = p.base[256];
  b.copy8VertexCode = p.base[257];

  struct Group {
    int first, count;
    ID3D11VertexShader** vertex;
    ID3D11PixelShader** pixel;
    const char16_t* message;
  };
  // The groups cover base slots 0 to 258 without a gap. Each row sets just one of vertex and
  // pixel, and that choice picks the create call.
  const Group groups[] = {
      {0, 8, b.baseVertexShaders, nullptr,
       u"標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
      {8, 14, nullptr, s.untextured,
       u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) No.%d の作成に失敗しました\n"},
      {22, 224, nullptr, s.textured,
       u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.%d の作成に失敗しました\n"},
      {246, 1, nullptr, &s.mask, u"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
      {247, 1, nullptr, &s.reverseMask,
       u"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
      {248, 4, nullptr, s.maskGraph, u"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
      {252, 4, nullptr, s.reverseMaskGraph,
       u"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
      {256, 1, &s.copyVertex, nullptr, u"単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
      {257, 1, &s.copy8Vertex, nullptr,
       u"テクスチャ座標8個の単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
      {258, 1, nullptr, &s.copyPixel, u"単純転送用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
  };
  for (const Group& g : groups) {
    int result = g.vertex != nullptr ? Graphics_D3D11_CreateVertexShaderList(&p.base[g.first], g.vertex, g.count)
                                     : Graphics_D3D11_CreatePixelShaderList(&p.base[g.first], g.pixel, g.count);
    if (result != 0) {
      // The logged number counts from 0 within the group: a result of -3 in the group starting at
      // slot 22 logs 2, which is base slot 24.
      LogPrintfUtf16(g.message, -1 - result);
      GraphicsSystem.shaderSupport = 0;
      return -1;
    }
  }
  LogWriteUtf16(u"成功\n");
  return 0;
}

int Graphics_D3D11_Shader_ReleaseAll() {
  if (!D3D11Dev_Exists()) return -1;
  Graphics_D3D11_StateCache_ClearVertexShader(0);
  D3D11StateCache& c = D3D11State;
  // The pixel shader is unbound before its object is released; forceRefresh forces this even when
  // the cache holds null.
  if (c.pixelShader != nullptr || c.forceRefresh) {
    D3D11Ctx_PSSetShader(nullptr, nullptr, 0);
    c.pixelShader = nullptr;
    c.pixelShaderNormal = 0;
    c.drawSetupDirty = 1;
  }
  D3D11ShaderObjects& s = D3D11Shaders;
  ReleaseTable(KV_D3D11_VS, D3D11Backend.baseVertexShaders);
  ReleaseTable(KV_D3D11_PS, s.untextured);
  ReleaseTable(KV_D3D11_PS, s.textured);
  ReleaseObject(KV_D3D11_PS, s.mask);
  ReleaseObject(KV_D3D11_PS, s.reverseMask);
  ReleaseTable(KV_D3D11_PS, s.maskGraph);
  ReleaseTable(KV_D3D11_PS, s.reverseMaskGraph);
  ReleaseObject(KV_D3D11_VS, s.copyVertex);
  ReleaseObject(KV_D3D11_VS, s.copy8Vertex);
  ReleaseObject(KV_D3D11_PS, s.copyPixel);
  ReleaseTable(KV_D3D11_PS, s.plain);
  std::memset(s.plainRefused, 0, sizeof s.plainRefused);
  for (int group = 0; group < KV_3D_GROUPS; ++group) {
    // The 3D objects of both stages share one array, so the group decides under which kind each is
    // released.
    bool vertex = group == KV_3D_A || group == KV_3D_C || group == KV_3D_D || group == KV_3D_E;
    for (int i = 0; i < D3D11Groups3DCount[group]; ++i)
      ReleaseObject(vertex ? KV_D3D11_VS : KV_D3D11_PS, s.objects3D[D3D11Groups3DFirst[group] + i]);
  }
  // Model entries carry their own kind, so no group table is needed here.
  for (D3D11ModelShader& m : s.model) {
    if (m.object != nullptr) D3D11_ReleaseCounted(m.kind, m.object);
    m.object = nullptr;
  }
  return 0;
}
