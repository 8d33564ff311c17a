// Korvan: the Direct3D 9 back end's shader sets: the base set (block A: the
// 2D vertex shader, the 2D pixel shaders and the mask shaders by file name;
// block B by slot; block C by file name), the plain-3D set and the model set
// (by slot), unpacked from the library's data; the light-combination tables;
// the shader objects made from them, the selection of the plain-3D and model
// shaders, and the release of all of it.
#include <cstdio>
#include <cstring>
#include <vector>

#include "KvArchive_.h"
#include "KvChar.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsLightTables.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvShaderArchive.h"
#include "KvShaderPacks.h"
#include "KvThreadLayer.h"

// Turns the packed Direct3D 9 shader programs into device objects and chooses which of them a draw
// binds. The InitBase, InitBase3D and InitModel functions decode a set into D3D9Sets, either as a
// memory archive searched by name or as a table of code pointers and sizes indexed by slot.
// ShaderSet_Create makes the 2D objects up front, while plain-3D and model objects are made when a
// draw first needs their slot and are then kept in D3D9Shaders. The selection functions reduce
// lights, fog, shadows and material codes to mixed-radix slot numbers, so their weights must agree
// with the order of programs in the packed sets. Objects are released separately from the unpacked
// code, which lets them be made again without another unpacking.
D3D9LightTables D3D9Lights;
D3D9ShaderSets D3D9Sets;
D3D9ShaderObjects D3D9Shaders;

// Each group starts where the one before it ends: 8 + 2352 = 2360, and the last one ends at 3014 +
// 560 = 3574, the slot count of the set. The counts equal the ranges of the digits that
// Graphics_D3D9_Shader_Select3D combines, for example 2 specular x 20 light x 4 fog x 4
// model-and-shadow values = 640 for group 4.
const int32_t D3D9Groups3DFirst[KV_D3D9_3D_GROUPS] = {0, 8, 2360, 2362, 2366, 3006, 3007, 3014};
const int32_t D3D9Groups3DCount[KV_D3D9_3D_GROUPS] = {8, 2352, 2, 4, 640, 1, 7, 560};

static_assert(KvShaderPack_D3D9BaseB_Slots == KV_D3D9_BASE_B_SLOTS, "block B has 512 slots");
static_assert(KvShaderPack_D3D9Shader3D_Slots == KV_D3D9_3D_SLOTS, "the plain-3D set has 3,574 slots");
static_assert(KvShaderPack_D3D9Model_Slots == KV_D3D9_MODEL_SLOTS, "the model set has 52,203 slots");

void Graphics_D3D9_ShaderArchive_BuildLightTables() {
  D3D9LightTables& t = D3D9Lights;
  Graphics_BuildLightCombinationTables(t.six, t.sixTypes, t.three, t.threeTypes, t.kinds, t.kindTypes);
}

namespace {

enum Text { kTextA, kTextB, kTextC, kText3D, kTextModel };

// Readers over blocks A and C of D3D9Sets. Set9DropBase closes them before it frees the blocks
// they were opened on.
ArchiveReader g_archiveA, g_archiveC;

// Takes the pointer by reference and nulls it, so a repeated release finds nothing to free.
void Set9FreeBlock(uint8_t*& block) {
  if (block != nullptr) KV_FREE(block);
  block = nullptr;
}

// The value of which picks the decoded text and size kept for that set, so two sets must not share
// one. The slot-table blocks ask for zeroed memory and the two archives do not.
uint8_t* Set9Unpack(char* text, Text which, bool zeroed, int64_t* size) {
  D3D9ShaderSets& s = D3D9Sets;
  return ShaderArchive_Unpack(text, &s.decoded[which], &s.decodedSize[which], zeroed, size);
}

// The size is tested before it is narrowed to 32 bits, so an oversized image fails here instead of
// reaching the archive code with a wrong length.
bool Set9OpenImage(ArchiveReader* reader, uint8_t* image, int64_t size) {
  Archive_Prepare(reader);
  return size <= INT32_MAX && Archive_OpenImage(reader, image, static_cast<int32_t>(size), 0, 0, nullptr, nullptr) == 0;
}

// Lays a size-table block out into parallel code and size tables.
bool Set9LayOutSlots(const uint8_t* block, int64_t size, int count, const uint8_t** code, int32_t* sizes) {
  // Static storage keeps this 52,203-entry table off the stack. The next call overwrites it, which
  // is why the entries are copied out to the caller's arrays. Those arrays are written after the
  // layout has succeeded, so a failure leaves them as they were.
  static ShaderArchiveCode slots[KV_D3D9_MODEL_SLOTS];
  if (count > KV_D3D9_MODEL_SLOTS || !ShaderArchive_LayOut(block, size, count, slots)) return false;
  for (int i = 0; i < count; ++i) {
    code[i] = slots[i].code;
    sizes[i] = slots[i].size;
  }
  return true;
}

// Unpacks one of the sets made on first use, under a handle kind's lock.
int Set9InitLate(int32_t& done, int kind, char* text, Text which, int count, uint8_t*& block, const uint8_t** code,
             int32_t* sizes) {
  if (done) return 1;
  HandleManager& manager = HandleManagers[kind];
  // The lock is taken only when the handle manager has been set up. The answer is kept in a local
  // so that leaving matches entering.
  const bool locked = manager.SetUp != 0;
  if (locked) EnterLock(&manager.Lock, __FILE__, __LINE__);
  int result = 1;
  // Tested again under the lock, because another thread may have unpacked the set while this one
  // was waiting.
  if (!done) {
    int64_t size = 0;
    block = Set9Unpack(text, which, true, &size);
    // On failure the block is freed and done stays 0, so the next request tries the unpacking
    // again.
    if (block == nullptr || !Set9LayOutSlots(block, size, count, code, sizes)) {
      Set9FreeBlock(block);
      result = 0;
    } else {
      done = 1;
    }
  }
  if (locked) LeaveLock(&manager.Lock);
  return result;
}

// Closes the base set's open archives and frees its blocks.
void Set9DropBase(bool openA, bool openC) {
  // The flags say which archives were really opened, so this also cleans up an InitBase that
  // stopped half way. The archives close first, since they read from the blocks freed after them.
  // The slot tables of block B are cleared with the block they describe.
  D3D9ShaderSets& s = D3D9Sets;
  if (openA) Archive_Close(&g_archiveA);
  if (openC) Archive_Close(&g_archiveC);
  Set9FreeBlock(s.blockA);
  Set9FreeBlock(s.blockB);
  Set9FreeBlock(s.blockC);
  std::memset(s.codeB, 0, sizeof s.codeB);
  std::memset(s.sizeB, 0, sizeof s.sizeB);
}

// Returns null for a closed archive, a null name or an absent entry, and writes size only on
// success. The result points into the archive's image rather than to a copy, so it lasts no longer
// than the base set does.
const uint8_t* Set9FindIn(ArchiveReader* reader, bool open, const char* name, int32_t* size) {
  if (!open || name == nullptr) return nullptr;
  uint32_t offset = 0, bytes = 0;
  if (Archive_GetEntryLocation(reader, KV_ENCODING_ASCII, name, &offset, &bytes) != 0) return nullptr;
  if (size != nullptr) *size = static_cast<int32_t>(bytes);
  return Archive_GetMemoryImage(reader) + offset;
}

template <typename Object>
void Set9ReleaseShader(Object*& object) {
  if (object != nullptr) D3D9Unk_Release(object);
  object = nullptr;
}

// Shader code as whole words: programs lie back to back in the sets, so one
// that does not start on a word boundary is copied to one that does (the
// copy lasts until the next call).
const DWORD* Set9Words(const uint8_t* code, int32_t size) {
  if (reinterpret_cast<uintptr_t>(code) % alignof(DWORD) == 0) return reinterpret_cast<const DWORD*>(code);
  static std::vector<DWORD> aligned;
  // Rounds up to whole words and fills them with zeros first: a 10-byte program takes (10 + 3) / 4
  // = 3 words, and the last two bytes stay 0.
  aligned.assign((static_cast<size_t>(size) + 3) / 4, 0);
  std::memcpy(aligned.data(), code, static_cast<size_t>(size));
  return aligned.data();
}

// Makes a pixel shader from a program of block A; true when the file is
// missing (the object stays null) or the shader was made.
bool Set9MakePixelA(const char* name, IDirect3DPixelShader9** out) {
  int32_t size = 0;
  const uint8_t* code = Graphics_D3D9_ShaderArchive_FindA(name, &size);
  // A missing file leaves *out untouched. It is null at that point because ShaderSet_Create
  // releases and nulls the whole object set before it gets here.
  if (code == nullptr) return true;
  return D3D9Dev_CreatePixelShader(Set9Words(code, size), out) == D3D_OK;
}

// The object of a plain-3D or model slot, made on first use; null when the
// slot has no program or the device refuses it.
IUnknown* Set9SlotObject(IUnknown** objects, const uint8_t* const* code, const int32_t* sizes, int slot, bool pixel) {
  // The table holds both shader kinds as IUnknown, and the callers cast the result back, so pixel
  // must match the kind of program in the slot. The slot must already be a valid index. A refusal
  // by the device is not remembered, so a later draw with the same slot asks the device again.
  if (objects[slot] != nullptr) return objects[slot];
  if (code[slot] == nullptr) return nullptr;
  if (pixel) {
    IDirect3DPixelShader9* made = nullptr;
    if (D3D9Dev_CreatePixelShader(Set9Words(code[slot], sizes[slot]), &made) != D3D_OK) return nullptr;
    objects[slot] = made;
  } else {
    IDirect3DVertexShader9* made = nullptr;
    if (D3D9Dev_CreateVertexShader(Set9Words(code[slot], sizes[slot]), &made) != D3D_OK) return nullptr;
    objects[slot] = made;
  }
  return objects[slot];
}

// Both stages must offer model 3.0, because the programs chosen on this condition are used as
// vertex and pixel pairs.
bool Set9Model30() { return D3D9Device.vertexShader30 && D3D9Device.pixelShader30; }

// The types (D3DLIGHTTYPE, 0 for none) of lights 0-5 as the shaders see them.
void Set9LightTypes(int types[6]) {
  const D3D9StateCache& c = D3D9State;
  // The mask keeps each type to one base-4 digit: point is 1, spot 2 and directional 3. With
  // lighting off, or for a disabled light, the digit is 0.
  for (int i = 0; i < 6; ++i) types[i] = c.lighting && c.lightEnabled[i] ? static_cast<int>(c.lights[i].Type) & 3 : 0;
}
// Folds the types into three kinds: none is 0, point and spot share 1, and directional is 2.
int Set9KindOf(int type) { return type == 0 ? 0 : type == 3 ? 2 : 1; }
// The light tables are built with the base set; the selections also work
// before it (the tables are the same every time).
const D3D9LightTables& Set9LightTables() {
  // The entry for a directional light 0 with no other light, index 3 * 1024, serves as the mark: a
  // zero there is taken to mean that the tables have not been filled yet.
  if (D3D9Lights.six[3 * 1024] == 0) Graphics_D3D9_ShaderArchive_BuildLightTables();
  return D3D9Lights;
}
// Reads the six types as base-4 digits with light 0 the highest. Directional, point and four empty
// lights give 3 * 1024 + 1 * 256 = 3328. The largest index is 4095.
int Set9Six(const int t[6]) { return Set9LightTables().six[t[0] * 1024 + t[1] * 256 + t[2] * 64 + t[3] * 16 + t[4] * 4 + t[5]]; }
// The same scheme for the first three lights: directional, point, none gives 3 * 16 + 1 * 4 = 52.
int Set9Three(const int t[6]) { return Set9LightTables().three[t[0] * 16 + t[1] * 4 + t[2]]; }
// Base 3 over the kinds instead of the types: directional, point, none gives 2 * 9 + 1 * 3 = 21.
int Set9Kinds(const int t[6]) { return Set9LightTables().kinds[Set9KindOf(t[0]) * 9 + Set9KindOf(t[1]) * 3 + Set9KindOf(t[2])]; }
int Set9FogDigit() {
  const D3D9StateCache& c = D3D9State;
  // Disabled fog and a mode outside 0 to 3 both become 0, which keeps the digit within the radix
  // of 4 that the slot formulas give it.
  return c.fogEnable && c.fogMode >= 0 && c.fogMode <= 3 ? c.fogMode : 0;
}
int Set9ShadowsInUse() { return GraphicsSystem.shadowMapSlotCount > 0 ? 1 : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// The sets

int Graphics_D3D9_ShaderArchive_InitBase() {
  D3D9ShaderSets& s = D3D9Sets;
  if (s.baseDone) return 1;
  Graphics_D3D9_ShaderArchive_BuildLightTables();
  int64_t sizeA = 0, sizeB = 0, sizeC = 0;
  bool openA = false, openC = false;
  // The steps are chained so that the first failure skips the rest. Each block must be unpacked
  // before its archive is opened or its slots are laid out, and openA and openC record how far the
  // chain came for Set9DropBase.
  bool ok = (s.blockA = Set9Unpack(KvShaderPack_D3D9BaseA, kTextA, false, &sizeA)) != nullptr &&
            (openA = Set9OpenImage(&g_archiveA, s.blockA, sizeA));
  ok = ok && (s.blockB = Set9Unpack(KvShaderPack_D3D9BaseB, kTextB, true, &sizeB)) != nullptr &&
       Set9LayOutSlots(s.blockB, sizeB, KV_D3D9_BASE_B_SLOTS, s.codeB, s.sizeB);
  ok = ok && (s.blockC = Set9Unpack(KvShaderPack_D3D9BaseC, kTextC, false, &sizeC)) != nullptr &&
       (openC = Set9OpenImage(&g_archiveC, s.blockC, sizeC));
  if (!ok) {
    Set9DropBase(openA, openC);
    return 0;
  }
  // Set last, since the name searches return null until this flag is up.
  s.baseDone = 1;
  return 1;
}

// Made on the first plain-3D draw under the graph handles' lock. Later calls return 1 at once.
int Graphics_D3D9_ShaderArchive_InitBase3D() {
  D3D9ShaderSets& s = D3D9Sets;
  return Set9InitLate(s.base3DDone, KV_HANDLEKIND_GRAPH, KvShaderPack_D3D9Shader3D, kText3D, KV_D3D9_3D_SLOTS, s.block3D,
                  s.code3D, s.size3D);
}

// Works like InitBase3D, but under the model base handles' lock.
int Graphics_D3D9_ShaderArchive_InitModel() {
  D3D9ShaderSets& s = D3D9Sets;
  return Set9InitLate(s.modelDone, KV_HANDLEKIND_MODELBASE, KvShaderPack_D3D9Model, kTextModel, KV_D3D9_MODEL_SLOTS,
                  s.blockModel, s.codeModel, s.sizeModel);
}

int Graphics_D3D9_ShaderArchive_FreeBase() {
  // One flag stands for both archives: InitBase sets it once both are open and closes whatever it
  // opened when it fails.
  Set9DropBase(D3D9Sets.baseDone != 0, D3D9Sets.baseDone != 0);
  D3D9Sets.baseDone = 0;
  return 1;
}

// Clears the code pointers together with the block they describe. Objects already made from these
// programs are not touched here; ShaderSet_Release deals with them.
int Graphics_D3D9_ShaderArchive_FreeBase3D() {
  D3D9ShaderSets& s = D3D9Sets;
  Set9FreeBlock(s.block3D);
  std::memset(s.code3D, 0, sizeof s.code3D);
  std::memset(s.size3D, 0, sizeof s.size3D);
  s.base3DDone = 0;
  return 1;
}

int Graphics_D3D9_ShaderArchive_FreeModel() {
  D3D9ShaderSets& s = D3D9Sets;
  Set9FreeBlock(s.blockModel);
  std::memset(s.codeModel, 0, sizeof s.codeModel);
  std::memset(s.sizeModel, 0, sizeof s.sizeModel);
  s.modelDone = 0;
  return 1;
}

const uint8_t* Graphics_D3D9_ShaderArchive_FindA(const char* name, int32_t* size) {
  return Set9FindIn(&g_archiveA, D3D9Sets.baseDone != 0, name, size);
}

const uint8_t* Graphics_D3D9_ShaderArchive_FindC(const char* name, int32_t* size) {
  return Set9FindIn(&g_archiveC, D3D9Sets.baseDone != 0, name, size);
}

// ---------------------------------------------------------------------------
// The base set's objects

int Graphics_D3D9_ShaderSet_Create() {
  // Releasing first makes a repeated call start from null objects. From here shaderSupport acts as
  // a running verdict: a stage runs while it is still 1, and a failed stage logs and clears it.
  // The function returns 1 either way, so callers learn whether shaders are in use from
  // shaderSupport.
  Graphics_D3D9_ShaderSet_Release();
  GraphicsSystem.shaderSupport = 0;
  D3D9ShaderObjects& o = D3D9Shaders;
  if (D3D9Device.vertexShader20 && D3D9Device.pixelShader20) {
    GraphicsSystem.shaderSupport = 1;
    if (!Graphics_D3D9_ShaderArchive_InitBase()) {
      LogWriteUtf16(u"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
      GraphicsSystem.shaderSupport = 0;
    }
  }
  if (GraphicsSystem.shaderSupport) {
    int32_t size = 0;
    const uint8_t* code = Graphics_D3D9_ShaderArchive_FindA("Base2DVertexShader.vso", &size);
    // A missing file does not count as a failure and leaves base2DVertex null. Only a refusal by
    // the device turns shader support off.
    if (code != nullptr && D3D9Dev_CreateVertexShader(Set9Words(code, size), &o.base2DVertex) != D3D_OK) {
      o.base2DVertex = nullptr;
      LogWriteUtf16(u"２Ｄ描画用基本頂点シェーダーオブジェクトの作成に失敗しました\n");
      GraphicsSystem.shaderSupport = 0;
    }
  }
  if (GraphicsSystem.shaderSupport) {
    char name[64];
    bool ok = true;
    // Makes 7 x 2 untextured and then 4 x 7 x 2 x 2 x 2 = 224 textured shaders. Each loop tests
    // ok, so the first refusal ends the whole nest.
    for (int type = 0; ok && type < 7; ++type) {
      for (int ach = 0; ok && ach < 2; ++ach) {
        Graphics_D3D9_BaseShaderName_Untextured(type, ach, name);
        ok = Set9MakePixelA(name, &o.untextured[type][ach]);
      }
    }
    for (int blend = 0; ok && blend < 4; ++blend) {
      for (int type = 0; ok && type < 7; ++type) {
        for (int colour = 0; ok && colour < 2; ++colour) {
          for (int alpha = 0; ok && alpha < 2; ++alpha) {
            for (int ach = 0; ok && ach < 2; ++ach) {
              Graphics_D3D9_BaseShaderName_Textured(blend, type, colour, alpha, ach, name);
              ok = Set9MakePixelA(name, &o.textured[blend][type][colour][alpha][ach]);
            }
          }
        }
      }
    }
    if (!ok) {
      LogWriteUtf16(u"基本シェーダーオブジェクトの作成に失敗しました\n");
      GraphicsSystem.shaderSupport = 0;
    }
  }
  if (GraphicsSystem.shaderSupport) {
    static const char* const kChannels[4] = {"cha", "chr", "chg", "chb"};
    bool ok = Set9MakePixelA("ps_mask_blend.pso", &o.maskBlend);
    for (int i = 0; ok && i < 4; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "ps_mask_blend_use_grhandle_%s.pso", kChannels[i]);
      ok = Set9MakePixelA(name, &o.maskChannel[i]);
      std::snprintf(name, sizeof name, "ps_mask_blend_use_grhandle_%s_reverse.pso", kChannels[i]);
      // The leading ok keeps the failure of the plain variant from being overwritten by the
      // success of the reversed one.
      ok = ok && Set9MakePixelA(name, &o.maskChannelReverse[i]);
    }
    if (!ok) {
      LogWriteUtf16(u"マスク処理用シェーダーオブジェクトの作成に失敗しました\n");
      GraphicsSystem.shaderSupport = 0;
    }
  }
  LogWriteUtf16(GraphicsSystem.shaderSupport ? u"プログラマブルシェーダーを使用します\n"
                                             : u"プログラマブルシェーダーを使用しません\n");
  static const float kVertexBase[4] = {0.0f, 1.0f, 0.0f, 0.0f}, kPixelBase[4] = {0.0f, 0.5f, 1.0f, 2.0f};
  // These base constants are stored whether or not shaders are in use.
  Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 0, 0, 0, kVertexBase, 1, 1);
  Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 3, 0, 0, kPixelBase, 1, 1);
  return 1;
}

int Graphics_D3D9_ShaderSet_Release() {
  D3D9ShaderObjects& o = D3D9Shaders;
  D3D9StateCache& c = D3D9State;
  // The device lets go of the shaders before they are released. Without a device those calls are
  // skipped, but the cached pointers are still cleared so that the state cache does not refer to
  // released objects.
  if (DirectX.Device9 != nullptr) {
    if (c.vertexShader != nullptr) D3D9Dev_SetVertexShader(nullptr);
    if (c.pixelShader != nullptr) D3D9Dev_SetPixelShader(nullptr);
  }
  c.vertexShader = nullptr;
  c.pixelShader = nullptr;
  c.vertexShaderLibrary = c.pixelShaderLibrary = 0;
  Set9ReleaseShader(o.base2DVertex);
  for (auto& byType : o.untextured) {
    for (auto& shader : byType) Set9ReleaseShader(shader);
  }
  IDirect3DPixelShader9** textured = &o.textured[0][0][0][0][0];
  // Walks the five-dimensional array as one flat run of 224 pointers.
  for (size_t i = 0; i < sizeof o.textured / sizeof *textured; ++i) Set9ReleaseShader(textured[i]);
  Set9ReleaseShader(o.maskBlend);
  for (int i = 0; i < 4; ++i) {
    Set9ReleaseShader(o.maskChannel[i]);
    Set9ReleaseShader(o.maskChannelReverse[i]);
  }
  // The slots become null, so Set9SlotObject makes the objects anew from the code that is still
  // unpacked.
  for (IUnknown*& object : o.objects3D) Set9ReleaseShader(object);
  for (IUnknown*& object : o.objectsModel) Set9ReleaseShader(object);
  return 0;
}

IDirect3DPixelShader9* Graphics_D3D9_BaseShader_Untextured(int set) {
  return set >= 0 && set < 7 ? D3D9Shaders.untextured[set][0] : nullptr;
}

IDirect3DPixelShader9* Graphics_D3D9_BaseShader_Textured(int set, int ignoreColour, int alphaVariant) {
  if (set < 0 || set >= 7) return nullptr;
  // The alpha index is inverted: alphaVariant 0 picks the ignore-alpha program. Set 2 with both
  // flags 0 reads textured[0][2][0][1][0], made from ps_blend0_type2_igcolor0_igtalpha1_ach0.pso.
  return D3D9Shaders.textured[0][set][ignoreColour ? 1 : 0][alphaVariant == 0 ? 1 : 0][0];
}

// ---------------------------------------------------------------------------
// Plain-3D shaders

void Graphics_D3D9_Shader_Select3D(int* vertexSlot, int* pixelSlot, int* pixelVertexSlot, int* pixelPixelSlot,
                                   int* perPixelEligible) {
  // Fills two pairs of slots: vertexSlot and pixelSlot for the default pair, pixelVertexSlot and
  // pixelPixelSlot for per-pixel lighting. The second pair stays -1 while a shadow map is drawn or
  // lighting is off.
  const D3D9DrawSettings& d = D3D9Draw;
  int mode = d.blendMode;
  // Mode 0 is refined before the blend row is looked up. A target with alpha asks for 14, but a
  // texture drawn with alpha blending is tested later and wins with 1.
  if (mode == 0) {
    if (d.targetHasAlpha) mode = 14;
    if (d.mainTexture != nullptr && d.textureAlphaBlend) mode = 1;
  }
  if (mode == 3) mode = 16;
  const D3D9BlendRow* row = Graphics_D3D9_BlendRow(mode);
  const int set = row != nullptr ? row->stageSet : 0;
  const int* first = D3D9Groups3DFirst;
  const int shadow = Set9ShadowsInUse(), fog = Set9FogDigit();
  *pixelVertexSlot = *pixelPixelSlot = -1;
  *perPixelEligible = 0;
  // Drawing into a shadow map uses one fixed pair, slots 2360 and 3006, whatever the lights, fog
  // and blend mode are.
  if (GraphicsSystem.shadowMapDrawing) {
    *vertexSlot = first[2];
    *pixelSlot = first[5];
    return;
  }
  // Without lighting the fog digit alone chooses the vertex program and the blend set alone the
  // pixel program.
  if (!D3D9State.lighting) {
    *vertexSlot = first[3] + fog;
    *pixelSlot = first[6] + set;
    return;
  }
  int t[6];
  Set9LightTypes(t);
  const D3DMATERIAL9& m = D3D9State.material;
  const int spec = m.Specular.r > 0.00001f || m.Specular.g > 0.00001f || m.Specular.b > 0.00001f ? 1 : 0;
  // The value 2 leaves room for the shadow bit beneath it, so sm3 + shadow is one digit from 0 to
  // 3.
  const int sm3 = Set9Model30() ? 2 : 0;
  // An example of the vertex formula below: specular 1, a three-light index of 5, fog 2, model 3.0
  // and shadows give 2366 + 1 + 2 * (5 + 20 * (2 + 4 * 3)) = 2937, inside group 4, which ends
  // before 3006.
  const int l6 = Set9Six(t);
  *vertexSlot = first[4] + spec + 2 * (Set9Three(t) + 20 * (fog + 4 * (sm3 + shadow)));
  *pixelSlot = first[7] + set + 7 * (spec + 2 * (Set9Kinds(t) + 10 * (sm3 + shadow)));
  *pixelVertexSlot = first[0] + fog + 4 * shadow;
  *pixelPixelSlot = first[1] + set + 7 * (spec + 2 * (l6 + 84 * shadow));
  const D3D9ShaderSets& s = D3D9Sets;
  *perPixelEligible = l6 != 0 && Set9Model30() && s.code3D[*pixelVertexSlot] != nullptr &&
                      s.code3D[*pixelPixelSlot] != nullptr;
}

void Graphics_D3D9_Shader_Normal3DDraw_Setup() {
  // When the set cannot be unpacked the draw keeps whatever shaders are bound.
  if (!Graphics_D3D9_ShaderArchive_InitBase3D()) return;
  const D3D9DrawSettings& d = D3D9Draw;
  const float g = d.ignoreTextureColour ? 1.0f : 0.0f;
  // This is 1 only when alpha blending, alpha testing and the depth buffer are all off.
  const float a = !d.textureAlphaBlend && !d.textureAlphaTest && !D3D9State.zEnable ? 1.0f : 0.0f;
  // Starts at -1, which no wanted value equals, so the first draw sends the constants. After that
  // they are sent again only when they change.
  static float sent[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
  const float want[4] = {g, g, g, a};
  if (std::memcmp(sent, want, sizeof want) != 0) {
    std::memcpy(sent, want, sizeof want);
    Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 3, 0, 23, want, 1, 1);
  }
  int vertexSlot = 0, pixelSlot = 0, pixelVertexSlot = -1, pixelPixelSlot = -1, eligible = 0;
  Graphics_D3D9_Shader_Select3D(&vertexSlot, &pixelSlot, &pixelVertexSlot, &pixelPixelSlot, &eligible);
  // The per-pixel pair is used when it is eligible and either four or more lights are enabled or
  // the device setting asks for it.
  const bool perVertex = !eligible || (GraphicsSystem.lightEnabledCount < 4 && !D3D9Device.perPixelLighting);
  if (!perVertex) {
    vertexSlot = pixelVertexSlot;
    pixelSlot = pixelPixelSlot;
  }
  IUnknown** objects = D3D9Shaders.objects3D;
  const uint8_t* const* code = D3D9Sets.code3D;
  const int32_t* sizes = D3D9Sets.size3D;
  IUnknown* vertex = Set9SlotObject(objects, code, sizes, vertexSlot, false);
  IUnknown* pixel = vertex != nullptr ? Set9SlotObject(objects, code, sizes, pixelSlot, true) : nullptr;
  // If the per-vertex pair cannot be made, an eligible per-pixel pair takes its place. Both stages
  // are replaced together so that a pair stays matched.
  if ((vertex == nullptr || pixel == nullptr) && perVertex && eligible) {
    vertex = Set9SlotObject(objects, code, sizes, pixelVertexSlot, false);
    pixel = vertex != nullptr ? Set9SlotObject(objects, code, sizes, pixelPixelSlot, true) : nullptr;
  }
  if (vertex == nullptr) {
    LogWriteUtf16(u"Graphics_D3D9_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました\n");
    return;
  }
  if (pixel == nullptr) {
    LogWriteUtf16(u"Graphics_D3D9_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました\n");
    return;
  }
  Graphics_D3D9_StateCache_BindVertexShader(static_cast<IDirect3DVertexShader9*>(vertex), 0);
  Graphics_D3D9_StateCache_BindPixelShader(static_cast<IDirect3DPixelShader9*>(pixel), 0);
  D3D9State.drawSetupDirty = 1;
}

// ---------------------------------------------------------------------------
// Model shaders. The model set's layout: [0, 3840) the kind-0 vertex
// programs with e != 0 by the code's digits below the kind; [3840, 3852)
// kind 0 with e = 0 by (x320 digit, m); [3852, 3855) kind 1 by the x320
// digit; [3855, 3867) kind 2 by (x320 digit, m); [3867, 3963) the
// shared-lighting vertex programs by lighting index; [3963, 42939) the
// shared-lighting pixel programs by lighting code; [42939, 42945) the six
// fixed pixel programs of the x230400 digit 3-8; 42945 the fixed program of
// the radix-3 digit 2; 42946 and [42947, 42959) those of digit 1; the rest
// is for the pixel programs model drawing composes under digit 0: 8,800 by
// shadow, second-texture blend, toon variant (none, toon kind 1 by its two
// gradation digits, toon kind 2 by sphere mode and diffuse gradation),
// specular map, tangents, light kinds and specular, from 42959.

namespace {

constexpr int kModelVertexKind0 = 0, kModelVertexFixed0 = 3840, kModelVertexKind1 = 3852, kModelVertexKind2 = 3855;
constexpr int kModelLightingVertex = 3867, kModelLightingVertexCount = 96;
constexpr int kModelLightingPixel = 3963;
constexpr int kModelPixelFixed = 42939, kModelPixelDigit2 = 42945, kModelPixelDigit1 = 42946;
constexpr int kModelPixelComposed = 42959, kModelToonVariants = 11;
// The product is the 8,800 composed programs, which end at 42959 + 8800 = 51759, below the 52,203
// slots of the set.
static_assert(kModelPixelComposed + 2 * 10 * 2 * 2 * kModelToonVariants * 5 * 2 <= KV_D3D9_MODEL_SLOTS,
              "the composed pixel programs fit the set");
// 38976 is 672 x 5 x 2 programs under top digit 0 plus 672 x 24 x 2 under top digit 1.
// LightingPixelSlot relies on this split.
static_assert(kModelLightingPixel + 38976 == kModelPixelFixed, "the shared-lighting pixel programs");

// Picks one digit of a mixed-radix code: weight is the product of the radices below it.
// Set9Digit(8000, 3840, 3) is 2.
int Set9Digit(int code, int weight, int radix) { return code / weight % radix; }

}  // namespace

int Graphics_D3D9_ModelShader_VertexSlot(int code) {
  if (code < 0) return -1;
  // On a 3.0 device a code whose x1920 digit is 0 moves to digit 1. The step stays within its
  // block of 3840, so the kind and the smaller digits do not change.
  if (D3D9Device.vertexShader30 && Set9Digit(code, 1920, 2) == 0) code += 1920;
  const int kind = Set9Digit(code, 3840, 3), e = Set9Digit(code, 2, 20), m = Set9Digit(code, 40, 4), d320 = Set9Digit(code, 320, 3);
  if (code >= 3840 * 3) return -1;
  // With e = 0 only two digits still matter: code 360 has m = 1 and x320 digit 1, giving 3840 + 1
  // * 4 + 1 = 3845. With e not 0 the code below the kind is the slot itself.
  if (kind == 0) return e != 0 ? kModelVertexKind0 + code % 3840 : kModelVertexFixed0 + d320 * 4 + m;
  if (kind == 1) return kModelVertexKind1 + d320;
  return kModelVertexKind2 + d320 * 4 + m;
}

int Graphics_D3D9_ModelShader_LightingVertexSlot(int index) {
  return index >= 0 && index < kModelLightingVertexCount ? kModelLightingVertex + index : -1;
}

int Graphics_D3D9_ModelShader_LightingPixelSlot(int code) {
  if (code < 0 || code >= 161280 * 2) return -1;
  // Low part: bit, L6 and two binary digits (672 combinations); then, under
  // top digit 0, a radix-5 digit and the shadow digit (10 x 672 programs),
  // under top digit 1, digits of radix 2, 2, 3, 2 (24) and the shadow digit.
  const int low = code % 672, shadow = Set9Digit(code, 80640, 2);
  if (Set9Digit(code, 161280, 2) == 0) {
    // Under top digit 0 the x672 digit has no programs and must be 0. Code 16133 has low part 5
    // and radix-5 digit 1, giving 3963 + 5 + 672 = 4640.
    if (Set9Digit(code, 672, 24) != 0) return -1;
    return kModelLightingPixel + low + 672 * (Set9Digit(code, 16128, 5) + 5 * shadow);
  }
  if (Set9Digit(code, 16128, 5) != 0) return -1;
  // Skips the 6,720 programs of top digit 0. Code 163303 has low part 7 and x672 digit 3, giving
  // 3963 + 6720 + 7 + 672 * 3 = 12706.
  return kModelLightingPixel + 6720 + low + 672 * (Set9Digit(code, 672, 24) + 24 * shadow);
}

int Graphics_D3D9_ModelShader_PixelSlot(int code) {
  if (code < 0) return -1;
  const int top = Set9Digit(code, 230400, 9);
  if (code >= 230400 * 9) return -1;
  // From top digit 3 upwards the lower digits are ignored: 230400 * 5 gives 42939 + 2 = 42941.
  if (top >= 3) return kModelPixelFixed + top - 3;
  const int digit3 = Set9Digit(code, 76800, 3);
  if (digit3 == 2) return kModelPixelDigit2;
  if (digit3 == 1) {
    if (Set9Digit(code, 1920, 2) == 0) return kModelPixelDigit1;
    return kModelPixelDigit1 + 1 + Set9Digit(code, 160, 2) + 2 * (Set9Digit(code, 320, 3) + 3 * Set9Digit(code, 960, 2));
  }
  // Top digits 1 and 2 are accepted with x76800 digit 1 or 2, handled above, but have no composed
  // programs.
  if (top != 0) return -1;
  // Digit 0: shadow, second-texture blend, toon variant, specular map,
  // tangents, light kinds and specular (the x38400 digit selects the same).
  const int toon = Set9Digit(code, 1920, 2), toon2 = Set9Digit(code, 960, 2), sphere = Set9Digit(code, 320, 3);
  const int diffuseGradation = Set9Digit(code, 160, 2), specularGradation = Set9Digit(code, 80, 2);
  int variant = 0;
  // Numbers the toon variants without gaps: 0 for none, 1 to 4 for the first kind, 5 to 10 for the
  // second. Digits that the chosen kind does not use must be 0, otherwise the code names no
  // program and gives -1.
  if (!toon) {
    if (toon2 || sphere || diffuseGradation || specularGradation) return -1;
  } else if (!toon2) {
    if (sphere) return -1;
    variant = 1 + diffuseGradation * 2 + specularGradation;
  } else {
    if (specularGradation) return -1;
    variant = 5 + sphere + 3 * diffuseGradation;
  }
  // Code 3207 = 1 + 2 * 3 + 320 + 960 + 1920 is toon kind 2 with sphere 1, so variant 6. The index
  // is 1 + 2 * (3 + 10 * 2 * 2 * 6) = 487 and the slot 43446.
  const int index =
      code % 2 + 2 * (Set9Digit(code, 2, 10) +
                      10 * (Set9Digit(code, 20, 2) +
                            2 * (Set9Digit(code, 40, 2) +
                                 2 * (variant + kModelToonVariants *
                                                    (Set9Digit(code, 3840, 5) + 5 * Set9Digit(code, 19200, 2))))));
  return kModelPixelComposed + index;
}

void Graphics_D3D9_ModelShader_RefreshVariantCodes() {
  D3D9ShaderObjects& o = D3D9Shaders;
  int t[6];
  Set9LightTypes(t);
  const int shadow = GraphicsSystem.shadowMapSlots[0] > 0 || GraphicsSystem.shadowMapSlots[1] > 0 ||
                             GraphicsSystem.shadowMapSlots[2] > 0
                         ? 1
                         : 0;
  // Adding 4 while a shadow map is drawn carries into the next digit: 2 * 20 * 24 * 4 = 3840 makes
  // the vertex code kind 1, and 2 * 9600 * 4 = 76800 makes the pixel code's x76800 digit 1.
  const int m = GraphicsSystem.shadowMapDrawing ? shadow + 4 : shadow;
  const int fog = Set9FogDigit();
  // The four values are the state's share of the vertex code, the pixel code, the lighting index
  // and the lighting code. They depend on the lights, fog and shadow slots, so they go stale when
  // those change until this runs again.
  o.modelVariant[0] = 2 * (Set9Three(t) + 20 * (fog + 24 * m));
  o.modelVariant[1] = 2 * (Set9Kinds(t) + 9600 * m);
  o.modelVariant[2] = fog + 24 * shadow;
  o.modelVariant[3] = 2 * (Set9Six(t) + 40320 * shadow);
  o.modelHighLight = t[3] != 0 || t[4] != 0 || t[5] != 0 ? 1 : 0;
}

int Graphics_D3D9_ModelShader_Select(int vertexCode, int lightingIndex, int pixelCode, int lightingCode) {
  // Returns 0 with the bindings unchanged when nothing suitable can be made. A negative vertexCode
  // or pixelCode means that stage is not wanted and keeps its present shader.
  if (!GraphicsSystem.shaderSupport || !Graphics_D3D9_ShaderArchive_InitModel()) return 0;
  IUnknown** objects = D3D9Shaders.objectsModel;
  const uint8_t* const* code = D3D9Sets.codeModel;
  const int32_t* sizes = D3D9Sets.sizeModel;
  const int vertexSlot = Graphics_D3D9_ModelShader_VertexSlot(vertexCode);
  const int pixelSlot = Graphics_D3D9_ModelShader_PixelSlot(pixelCode);
  const int sharedVertex = Graphics_D3D9_ModelShader_LightingVertexSlot(lightingIndex);
  const int sharedPixel = Graphics_D3D9_ModelShader_LightingPixelSlot(lightingCode);
  // The shared pair replaces lit, ordinary drawing only: vertex kind 0 and pixel digit 0, both
  // with a light digit other than 0. The slots are tested for -1 before they index the code table.
  const bool sharedUsable = Set9Model30() && vertexCode >= 0 && Set9Digit(vertexCode, 3840, 3) == 0 &&
                            Set9Digit(vertexCode, 2, 20) != 0 && pixelCode >= 0 && Set9Digit(pixelCode, 76800, 3) == 0 &&
                            Set9Digit(pixelCode, 230400, 9) < 3 && Set9Digit(pixelCode, 2, 10) != 0 && sharedVertex >= 0 &&
                            sharedPixel >= 0 && code[sharedVertex] != nullptr && code[sharedPixel] != nullptr;
  // A light beyond the third: the state's flag, or the light set the
  // lighting code names (a toon material switches device lighting off, and
  // the flag with it, before its programs are chosen; its programs still
  // light with every light of the code).
  const int lightSet = lightingCode >= 0 ? Set9Digit(lightingCode, 2, 84) : 0;
  const bool beyondThird = D3D9Shaders.modelHighLight || (lightSet != 0 && Set9LightTables().sixTypes[lightSet][3] != 0);
  const bool useShared = sharedUsable && (beyondThird || D3D9Device.perPixelLighting);
  IUnknown* vertex = nullptr;
  IUnknown* pixel = nullptr;
  if (useShared) {
    vertex = Set9SlotObject(objects, code, sizes, sharedVertex, false);
    pixel = Set9SlotObject(objects, code, sizes, sharedPixel, true);
  } else {
    if (vertexCode >= 0) vertex = vertexSlot >= 0 ? Set9SlotObject(objects, code, sizes, vertexSlot, false) : nullptr;
    if (pixelCode >= 0) pixel = pixelSlot >= 0 ? Set9SlotObject(objects, code, sizes, pixelSlot, true) : nullptr;
    // If one of the code's own programs cannot be made, both stages switch to the shared pair.
    // There is no fallback in the other direction.
    if (((vertexCode >= 0 && vertex == nullptr) || (pixelCode >= 0 && pixel == nullptr)) && sharedUsable) {
      vertex = Set9SlotObject(objects, code, sizes, sharedVertex, false);
      pixel = Set9SlotObject(objects, code, sizes, sharedPixel, true);
    }
  }
  const bool wantVertex = vertexCode >= 0 || useShared, wantPixel = pixelCode >= 0 || useShared;
  if ((wantVertex && vertex == nullptr) || (wantPixel && pixel == nullptr)) return 0;
  if (vertex != nullptr) Graphics_D3D9_StateCache_BindVertexShader(static_cast<IDirect3DVertexShader9*>(vertex), 0);
  if (pixel != nullptr) Graphics_D3D9_StateCache_BindPixelShader(static_cast<IDirect3DPixelShader9*>(pixel), 0);
  D3D9State.drawSetupDirty = 1;
  return 1;
}

// ---------------------------------------------------------------------------
// Names of the base set's 2D pixel shader variants

namespace {

// Copies the template and puts each digit ('0' + value) at its position.
bool Set9VariantName(const char* pattern, const int* positions, const int* values, const int* limits, int count,
                 char* out) {
  // Every value is checked before anything is written, so a refused combination leaves out
  // untouched. Limits may not exceed 10, since a value becomes a single character, and out needs
  // room for the pattern and its terminator.
  for (int i = 0; i < count; ++i) {
    if (values[i] < 0 || values[i] >= limits[i]) return false;
  }
  std::strcpy(out, pattern);
  for (int i = 0; i < count; ++i) out[positions[i]] = static_cast<char>('0' + values[i]);
  return true;
}

}  // namespace

bool Graphics_D3D9_BaseShaderName_Untextured(int type, int ach, char* out) {
  // Offsets of the two digits in the pattern: type 3 with ach 1 gives ps_nonetex_type3_ach1.pso.
  // Changing the pattern means counting these again.
  static const int positions[2] = {15, 20}, limits[2] = {7, 2};
  const int values[2] = {type, ach};
  return Set9VariantName("ps_nonetex_type0_ach0.pso", positions, values, limits, 2, out);
}

bool Graphics_D3D9_BaseShaderName_Textured(int blend, int type, int ignoreColour, int ignoreAlpha, int ach, char* out) {
  // The positions run in the order of the values below, from blend at 8 to ach at 38.
  static const int positions[5] = {8, 14, 23, 33, 38}, limits[5] = {4, 7, 2, 2, 2};
  const int values[5] = {blend, type, ignoreColour, ignoreAlpha, ach};
  return Set9VariantName("ps_blend0_type0_igcolor0_igtalpha0_ach0.pso", positions, values, limits, 5, out);
}

// ---------------------------------------------------------------------------
// Shut-down: the device is closed by the life cycle first; the unpacked sets
// go with the shader objects (the Base64 texts stay decoded).

int Graphics_D3D9_ShutDown() {
  // The objects go before the code they were made from. ShaderSet_Release copes with a device that
  // is already closed, because it tests for one before unbinding.
  Graphics_D3D9_ShaderSet_Release();
  Graphics_D3D9_ShaderArchive_FreeBase();
  Graphics_D3D9_ShaderArchive_FreeBase3D();
  Graphics_D3D9_ShaderArchive_FreeModel();
  return 0;
}
