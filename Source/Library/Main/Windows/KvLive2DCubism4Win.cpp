// Korvan: the Live2D layer's Windows side of the Cubism Core: loading the
// library, filling the entry tables by plain or decorated names, releasing it;
// the platform start and stop, the shader pack and the per-draw shader set-up.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "KvArchive_.h"
#include "KvArchive_Codec.h"
#include "KvGraphicsWin.h"
#include "KvLive2DCubism4.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvShaderPacks.h"
#include "KvUseCLibLive2DCubism4Core.h"
#include "KvUseCLibLive2DCubism4Renderer.h"

// Binds the Cubism Core DLL at run time and feeds the Live2D layer its shaders. Start fills the
// entry tables first, then records the backend in Live2DSystemState and unpacks that backend's
// shader archive into memory. Shaders are created from entries of that archive, and each draw
// picks a vertex and a pixel program and hands over their constants. The stored backend flag
// decides how constants travel, so start has to run before the draw calls. Stopping drops only the
// DLL and its tables; the shader pack has its own release.
CubismCoreApiTables CubismCoreApi = {};

namespace {

struct CoreEntryInfo {
  const char* name;
  int argumentCount;
};

// Built from the same entry list that sizes the tables, so one index serves the name, the argument
// count and both pointer tables.
const CoreEntryInfo kCoreEntries[kCubismCoreEntryCount] = {
#define KV_CORE_INFO(name, result, arguments, count) {#name, count},
    KV_CUBISM_CORE_ENTRIES(KV_CORE_INFO)
#undef KV_CORE_INFO
};

constexpr char16_t kCoreLibraryName[] = u"Live2DCubismCore.dll";
constexpr char kMissingPrefix[] = "Error : Live2D API ";
constexpr int kTabWidth = 8;

// The column at which the missing-entry line's message starts: the first tab
// stop after the longest decorated name.
int MissingEntryColumn() {
  int longest = 0;
  char name[64];
  for (int i = 0; i < kCubismCoreEntryCount; ++i) {
    CubismCore_DecoratedName(i, name, sizeof name);
    int length = static_cast<int>(std::strlen(name));
    if (length > longest) longest = length;
  }
  // The prefix is 19 columns without its terminator. With a longest name of 40, end is 59 and the
  // result 64; an end already on a stop, such as 64, moves on to 72, so at least one tab always
  // fits.
  int end = static_cast<int>(sizeof kMissingPrefix - 1) + longest;
  return (end / kTabWidth + 1) * kTabWidth;
}

// "Error : Live2D API <decorated name><tabs>を取得できませんでした\n".
void LogMissingEntry(int entry) {
  // Names are cut to 63 characters, so prefix, name and tabs stay within 88 units; the message
  // adds 12 and the terminator one.
  char16_t line[160];
  int at = 0;
  char name[64];
  CubismCore_DecoratedName(entry, name, sizeof name);
  for (const char* p = kMissingPrefix; *p != 0; ++p) line[at++] = static_cast<char16_t>(*p);
  for (const char* p = name; *p != 0; ++p) line[at++] = static_cast<char16_t>(*p);
  int column = MissingEntryColumn();
  int shown = at;  // every unit so far is one column wide
  // Each tab jumps to the next multiple of 8: from 39 towards 64 it takes four tabs, through 40,
  // 48 and 56.
  do {
    line[at++] = u'\t';
    shown = (shown / kTabWidth + 1) * kTabWidth;
  } while (shown < column);
  for (const char16_t* p = u"を取得できませんでした\n"; *p != 0; ++p) line[at++] = *p;
  line[at] = 0;
  LogWriteUtf16(line);
}

}  // namespace

const char* CubismCore_EntryName(int entry) { return kCoreEntries[entry].name; }

int CubismCore_EntryArgumentCount(int entry) { return kCoreEntries[entry].argumentCount; }

// Follows the 32-bit stdcall export form, where the suffix is the argument size in bytes at 4 per
// argument: two arguments give "@8". The entry index is not range-checked.
void CubismCore_DecoratedName(int entry, char* buffer, int bufferSize) {
  std::snprintf(buffer, static_cast<size_t>(bufferSize), "_%s@%d", kCoreEntries[entry].name,
                kCoreEntries[entry].argumentCount * 4);
}

int BindCubismCore() {
  Live2DSystemStateRecord& state = Live2DSystemState;
  if (state.coreModule != nullptr) return 0;
  bool pathSet = state.corePath[0] != 0;
  HMODULE module = LoadLibraryW(pathSet ? state.corePath : kCoreLibraryName);
  if (module == nullptr) {
    // Only a failure with a configured path is logged; without one, a DLL not found under the
    // default name gives a silent -1.
    if (pathSet) LogWriteUtf16(u"Live2DCubismCore.dll の読み込みに失敗しました\n");
    return -1;
  }
  LogWriteUtf16(u"Live2DCubismCore.dll の読み込みに成功しました\n");
  state.coreModule = module;

  for (int i = 0; i < kCubismCoreEntryCount; ++i)
    CubismCoreApi.plain[i] = reinterpret_cast<void (*)()>(GetProcAddress(module, kCoreEntries[i].name));
  auto* table = CubismCoreApi.plain;
  // csmGetVersion is the probe for the export style: if its plain name is absent, the whole
  // decorated table is filled and checked instead. The two styles are never mixed within one
  // check.
  if (CubismCoreApi.plain[kCore_csmGetVersion] == nullptr) {
    char name[64];
    for (int i = 0; i < kCubismCoreEntryCount; ++i) {
      CubismCore_DecoratedName(i, name, sizeof name);
      CubismCoreApi.decorated[i] = reinterpret_cast<void (*)()>(GetProcAddress(module, name));
    }
    table = CubismCoreApi.decorated;
  }
  // Stops at the first gap, so one log line appears even when several entries are missing.
  for (int i = 0; i < kCubismCoreEntryCount; ++i) {
    if (table[i] == nullptr) {
      LogMissingEntry(i);
      return -1;
    }
  }
  return 0;
}

int Live2D_UnbindCoreLibrary() {
  Live2DSystemStateRecord& state = Live2DSystemState;
  if (state.coreModule != nullptr) {
    FreeLibrary(state.coreModule);
    state.coreModule = nullptr;
  }
  // The pointers lead into the module just freed, so both tables are cleared, whichever one was in
  // use.
  for (int i = 0; i < kCubismCoreEntryCount; ++i) {
    CubismCoreApi.plain[i] = nullptr;
    CubismCoreApi.decorated[i] = nullptr;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Platform start and stop, the shader pack, the per-draw shader set-up

int Live2D_StartPlatform() {
  if (BindCubismCore() != 0) return -1;
  Live2DSystemStateRecord& state = Live2DSystemState;
  // Set before the pack is loaded; the draw set-up and the constant release both branch on it
  // later.
  state.direct3D11 = Backend.kind == KV_BACKEND_D3D11 ? 1 : 0;
  if (Backend.kind == KV_BACKEND_D3D9) return Live2D_SetupShaderPack(&state.packDecoded[0], KvShaderPack_Live2D9);
  if (Backend.kind == KV_BACKEND_D3D11) return Live2D_SetupShaderPack(&state.packDecoded[1], KvShaderPack_Live2D);
  return -1;
}

int Live2D_StopPlatform() {
  Live2D_UnbindCoreLibrary();
  return 0;
}

void Live2D_ReleaseShaderPack() {
  Live2DSystemStateRecord& state = Live2DSystemState;
  if (state.shaderPackImage == nullptr) return;
  // The reader works on the image's memory, so it is closed before the block is freed.
  Archive_Close(&state.shaderPackReader);
  TrackedFree(state.shaderPackImage);
  state.shaderPackImage = nullptr;
}

int Live2D_SetupShaderPack(int* decodedFlag, char* packText) {
  if (packText == nullptr) return -1;
  // Decoding overwrites the text in place and must happen once per pack, which is why the caller
  // keeps one flag for each. A null flag skips decoding and takes the text as already decoded.
  if (decodedFlag != nullptr && *decodedFlag == 0) {
    *decodedFlag = 1;
    DecodeBase64Blob(packText, packText);
  }
  // The old pack goes first, so any failure below leaves no pack loaded and later shader loads
  // return -1.
  Live2D_ReleaseShaderPack();
  // With a null target the call only yields the unpacked size; the second call does the unpacking
  // and must report the same size.
  const int64_t size = LzUnpack(packText, nullptr);
  if (size <= 0 || size > INT32_MAX) return -1;
  void* image = TrackedAlloc(static_cast<uint64_t>(size), "KvLive2DCubism4Win.cpp", __LINE__);
  if (image == nullptr) return -1;
  Live2DSystemStateRecord& state = Live2DSystemState;
  if (LzUnpack(packText, image) == size) {
    Archive_Prepare(&state.shaderPackReader);
    if (Archive_OpenImage(&state.shaderPackReader, image, static_cast<int32_t>(size), 0, 0, nullptr, nullptr) == 0) {
      state.shaderPackImage = image;
      return 0;
    }
  }
  TrackedFree(image);
  return -1;
}

int Live2D_LoadShaderFromPack(const char* entryName, int kind) {
  Live2DSystemStateRecord& state = Live2DSystemState;
  if (state.shaderPackImage == nullptr || entryName == nullptr) return -1;
  uint32_t offset = 0, size = 0;
  if (Archive_GetEntryLocation(&state.shaderPackReader, KV_ENCODING_ASCII, entryName, &offset, &size) != 0) return -1;
  // The entry is used where it lies in the unpacked image, with no copy made here.
  const uint8_t* code = Archive_GetMemoryImage(&state.shaderPackReader) + offset;
  return Live2DGraphics.ShaderNewFromBinary(kind, code, static_cast<int>(size), 0, 0, 0);
}

int Live2D_SetupDrawShaders(int constantBuffer, const float* block, int vertexIndex, int pixelIndex) {
  static const int kVertexSlots[3] = {kLive2DVertSetupMask, kLive2DVertNormal, kLive2DVertMasked};
  static const int kPixelSlots[7] = {kLive2DPixelSetupMask,     kLive2DPixelNormal,        kLive2DPixelMasked,
                                     kLive2DPixelMaskedInverted, kLive2DPixelNormalPremult, kLive2DPixelMaskedPremult,
                                     kLive2DPixelMaskedInvertedPremult};
  D_CubismShader_Korvan* shader = ExistingShaderInstance();
  if (shader == nullptr) return -1;
  const Live2DSystemStateRecord& state = Live2DSystemState;
  int vertex = shader->VertexProgram(vertexIndex);
  // A user shader above 0 replaces the built-in program for its slot. An index outside the table
  // skips this lookup and keeps what the shader instance returned.
  if (vertexIndex >= 0 && vertexIndex < 3 && state.userShaders[kVertexSlots[vertexIndex]] > 0)
    vertex = state.userShaders[kVertexSlots[vertexIndex]];
  Live2DGraphics.UseVertexShader(vertex);
  int pixel = shader->PixelProgram(pixelIndex);
  if (pixelIndex >= 0 && pixelIndex < 7 && state.userShaders[kPixelSlots[pixelIndex]] > 0)
    pixel = state.userShaders[kPixelSlots[pixelIndex]];
  Live2DGraphics.UsePixelShader(pixel);
  if (state.direct3D11) {
    Live2DGraphics.UploadConstantBuffer(constantBuffer);
    Live2DGraphics.BindConstantBuffer(constantBuffer, 0, 0);
    Live2DGraphics.BindConstantBuffer(constantBuffer, 1, 0);
  } else {
    // Without Direct3D 11 the block is read as 48 floats: two 4x4 matrices for vertex registers
    // 0-3 and 4-7, then four vectors for pixel registers 8-11. For r = 2, floats 40 to 43 go to
    // register 10.
    Matrix4F matrix;
    std::memcpy(matrix.m, block, sizeof matrix.m);
    Live2DGraphics.SetVertexShaderMatrix(0, &matrix);
    std::memcpy(matrix.m, block + 16, sizeof matrix.m);
    Live2DGraphics.SetVertexShaderMatrix(4, &matrix);
    for (int r = 0; r < 4; ++r) {
      Vector4F value{block[32 + r * 4], block[33 + r * 4], block[34 + r * 4], block[35 + r * 4]};
      Live2DGraphics.SetPixelShaderFloat4(8 + r, &value);
    }
  }
  return 0;
}

void Live2D_ReleaseDrawConstants() {
  // Direct3D 11 draws use the constant buffer and set no registers. The ranges below match those
  // written by the draw set-up, so change them together.
  if (Live2DSystemState.direct3D11) return;
  Live2DGraphics.ReleaseVertexShaderFloat4Range(0, 8);
  Live2DGraphics.ReleasePixelShaderFloat4Range(8, 4);
}
