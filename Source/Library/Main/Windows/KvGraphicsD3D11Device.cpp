// Korvan: the Direct3D 11 back end's device: the adapter listing, the device
// with everything decided once per device (capabilities by feature level,
// the DXGI format behind each texture format number, depth and screen
// formats, all logged), the DXGI formats as ColorFormats, the settings made
// before start-up (adapter, lowest feature level, WARP, BGRA) and the
// brightness volume texture.
#include <algorithm>
#include <cstring>
#include <vector>

#include "KvBaseImage.h"
#include "KvChar.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Mask.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "KvWindow.h"

// ---------------------------------------------------------------------------
// Adapters

int Graphics_D3D11_ListAdapters() {
  D3D11AdapterTable& table = D3D11Adapters;
  // The listing is done once; later calls keep the first result, so adapter numbers stay stable
  // for the settings that store them.
  if (table.listed) return 0;
  bool madeFactory = false;
  // With no DXGI factory open yet, as when a setting is made before start-up, a temporary one is
  // opened here and closed again at the end. A factory that already exists is used and left open.
  if (!DXGIFac_Exists()) {
    if (DXGI_OpenDll(1) != 0) return -1;
    if (DXGIFac_Open(1) != 0) {
      DXGI_CloseDll(1);
      return -1;
    }
    madeFactory = true;
  }
  LogWriteUtf16(u"IDXGIAdapter を列挙\n");
  table.adapterCount = 0;
  // Since a failed enumeration ends the loop, index and adapterCount advance together, and the
  // logged number is also the table index. With the newer factory interface the order is by GPU
  // preference, high performance first; otherwise it is the plain DXGI order.
  for (UINT index = 0; table.adapterCount < KV_D3D11_MAX_ADAPTERS; ++index) {
    IDXGIAdapter* adapter = nullptr;
    HRESULT found = DXGIFac_Has6() ? DXGIFac_EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                                        IID_IDXGIAdapter,
                                                                        reinterpret_cast<void**>(&adapter))
                                   : DXGIFac_EnumAdapters(index, &adapter);
    if (found < 0 || adapter == nullptr) break;
    D3D11AdapterEntry& entry = table.adapters[table.adapterCount];
    entry = D3D11AdapterEntry{};
    DXGIAdp_GetDesc(adapter, &entry.desc);
    // The shift by 20 turns bytes into megabytes: 8589934592 bytes are logged as 8192MB.
    LogPrintfUtf16(u"\tAdapter No.%d Desc:%s  VRAM:%dMB", (int)index, reinterpret_cast<const char16_t*>(entry.desc.Description),
                   (int)(entry.desc.DedicatedVideoMemory >> 20));
    // An adapter that drives no monitor stays in the table with outputCount 0, which
    // SetD3D11AdapterIndex refuses.
    for (UINT o = 0; o < KV_D3D11_MAX_OUTPUTS; ++o) {
      IDXGIOutput* output = nullptr;
      if (DXGIAdp_EnumOutputs(adapter, o, &output) < 0 || output == nullptr) break;
      DXGI_OUTPUT_DESC desc{};
      DXGIOut_GetDesc(output, &desc);
      D3D11AdapterOutput& out = entry.outputs[entry.outputCount++];
      std::memcpy(out.deviceName, desc.DeviceName, sizeof out.deviceName);
      out.desktop = desc.DesktopCoordinates;
      out.attached = desc.AttachedToDesktop;
      LogPrintfUtf16(u"\t\tOutput Device No.%d Name:%s ( %d, %d )-( %d, %d )", (int)o,
                     reinterpret_cast<const char16_t*>(out.deviceName), (int)out.desktop.left, (int)out.desktop.top,
                     (int)out.desktop.right, (int)out.desktop.bottom);
      D3D11Unk_Release(output);
    }
    D3D11Unk_Release(adapter);
    ++table.adapterCount;
  }
  if (madeFactory) {
    DXGIFac_Close();
    DXGI_CloseDll(1);
  }
  // Set only after a complete pass, so a call that failed to open DXGI can be repeated.
  table.listed = 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Formats

namespace {

// Pairs a DXGI format with the text that the log lines print for it.
struct FormatName {
  uint32_t format;
  const char16_t* name;
};
const FormatName kFormatNames[] = {
    {DXGI_FORMAT_R32G32B32A32_FLOAT, u"DXGI_FORMAT_R32G32B32A32_FLOAT"},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, u"DXGI_FORMAT_R16G16B16A16_FLOAT"},
    {DXGI_FORMAT_R16G16B16A16_UNORM, u"DXGI_FORMAT_R16G16B16A16_UNORM"},
    {DXGI_FORMAT_R32G32_FLOAT, u"DXGI_FORMAT_R32G32_FLOAT"},
    {DXGI_FORMAT_R8G8B8A8_UNORM, u"DXGI_FORMAT_R8G8B8A8_UNORM"},
    {DXGI_FORMAT_R16G16_FLOAT, u"DXGI_FORMAT_R16G16_FLOAT"},
    {DXGI_FORMAT_R16G16_UNORM, u"DXGI_FORMAT_R16G16_UNORM"},
    {DXGI_FORMAT_D32_FLOAT, u"DXGI_FORMAT_D32_FLOAT"},
    {DXGI_FORMAT_R32_FLOAT, u"DXGI_FORMAT_R32_FLOAT"},
    {DXGI_FORMAT_D24_UNORM_S8_UINT, u"DXGI_FORMAT_D24_UNORM_S8_UINT"},
    {DXGI_FORMAT_R8G8_UNORM, u"DXGI_FORMAT_R8G8_UNORM"},
    {DXGI_FORMAT_R16_FLOAT, u"DXGI_FORMAT_R16_FLOAT"},
    {DXGI_FORMAT_D16_UNORM, u"DXGI_FORMAT_D16_UNORM"},
    {DXGI_FORMAT_R16_UNORM, u"DXGI_FORMAT_R16_UNORM"},
    {DXGI_FORMAT_R8_UNORM, u"DXGI_FORMAT_R8_UNORM"},
    {DXGI_FORMAT_BC1_UNORM, u"DXGI_FORMAT_BC1_UNORM"},
    {DXGI_FORMAT_BC2_UNORM, u"DXGI_FORMAT_BC2_UNORM"},
    {DXGI_FORMAT_BC3_UNORM, u"DXGI_FORMAT_BC3_UNORM"},
    {DXGI_FORMAT_B5G6R5_UNORM, u"DXGI_FORMAT_B5G6R5_UNORM"},
    {DXGI_FORMAT_B5G5R5A1_UNORM, u"DXGI_FORMAT_B5G5R5A1_UNORM"},
    {DXGI_FORMAT_B8G8R8A8_UNORM, u"DXGI_FORMAT_B8G8R8A8_UNORM"},
    {DXGI_FORMAT_B8G8R8X8_UNORM, u"DXGI_FORMAT_B8G8R8X8_UNORM"},
    {DXGI_FORMAT_BC7_UNORM, u"DXGI_FORMAT_BC7_UNORM"},
    {DXGI_FORMAT_BC7_UNORM_SRGB, u"DXGI_FORMAT_BC7_UNORM_SRGB"},
    {DXGI_FORMAT_B4G4R4A4_UNORM, u"DXGI_FORMAT_B4G4R4A4_UNORM"},
};

// Returns a string literal, so the result never needs freeing. A format missing from the table, 0
// included, is reported as unknown.
const char16_t* FormatNameOf(uint32_t format) {
  for (const FormatName& f : kFormatNames) {
    if (f.format == format) return f.name;
  }
  return u"DXGI_FORMAT_UNKNOWN";
}

// What a candidate format must be able to do; Passes turns each value into the support bits to
// look for.
enum Test { kTexture, kRender, kDepth };

// Asks the open device, so it gives meaningful answers only after the device has been created. A
// failed query counts as not supported.
bool Passes(uint32_t format, Test test) {
  UINT support = 0;
  if (D3D11Dev_CheckFormatSupport(static_cast<DXGI_FORMAT>(format), &support) != S_OK) return false;
  switch (test) {
    case kTexture: return (support & D3D11_FORMAT_SUPPORT_TEXTURE2D) != 0;
    case kRender: {
      // A render format must also work as a texture, so both bits are required; a format with only
      // one of them fails.
      const UINT both = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET;
      return (support & both) == both;
    }
    case kDepth: return (support & D3D11_FORMAT_SUPPORT_DEPTH_STENCIL) != 0;
  }
  return false;
}

// The first candidate (up to four, ended by 0) that passes, or 0.
uint32_t FirstPassing(const uint32_t* candidates, Test test) {
  // The limit of four is needed because a full list, such as that of entry 29, has no 0 at its
  // end. A shorter array must contain the 0, as c6 in ChooseTextureFormats does, or the loop would
  // read past it.
  for (int i = 0; i < 4 && candidates[i] != 0; ++i) {
    if (Passes(candidates[i], test)) return candidates[i];
  }
  return 0;
}

// The entries 24-48: candidates, test, the choice's line and the missing line.
struct ChannelEntry {
  // Index into formatTable at which the choice is stored.
  int number;
  Test test;
  // In order of preference. Slots left out of the initialiser become 0, which ends the list for
  // FirstPassing.
  uint32_t candidates[4];
  // Must hold exactly one %s, which receives the name of the chosen format; the missing line is
  // written as it stands.
  const char16_t* found;
  const char16_t* missing;
};
constexpr uint32_t R8 = DXGI_FORMAT_R8_UNORM, RG8 = DXGI_FORMAT_R8G8_UNORM, RGBA8 = DXGI_FORMAT_R8G8B8A8_UNORM;
constexpr uint32_t R16 = DXGI_FORMAT_R16_UNORM, RG16 = DXGI_FORMAT_R16G16_UNORM, RGBA16 = DXGI_FORMAT_R16G16B16A16_UNORM;
constexpr uint32_t R16F = DXGI_FORMAT_R16_FLOAT, RG16F = DXGI_FORMAT_R16G16_FLOAT, RGBA16F = DXGI_FORMAT_R16G16B16A16_FLOAT;
constexpr uint32_t R32F = DXGI_FORMAT_R32_FLOAT, RG32F = DXGI_FORMAT_R32G32_FLOAT, RGBA32F = DXGI_FORMAT_R32G32B32A32_FLOAT;
constexpr uint32_t B565 = DXGI_FORMAT_B5G6R5_UNORM, B5551 = DXGI_FORMAT_B5G5R5A1_UNORM, BGRX8 = DXGI_FORMAT_B8G8R8X8_UNORM;
constexpr uint32_t B4444 = DXGI_FORMAT_B4G4R4A4_UNORM;

// Fallbacks keep at least the wanted number of channels. Entry 30, for example, tries R32F, then
// RG32F, then RGBA32F, and gives up precision only at the end with RGBA16F. Entries with a single
// candidate, such as 24, have no fallback and end as 0 when it fails.
const ChannelEntry kChannelEntries[] = {
    {24, kTexture, {RGBA16}, u"ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる ABGR 整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {25, kTexture, {RGBA16F}, u"ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できるABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {26, kTexture, {RGBA32F, RGBA16F}, u"ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できるABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {27, kTexture, {R8, RG8, RGBA8}, u"１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {28, kTexture, {R16, RG16, RGBA16}, u"１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {29, kTexture, {R16F, RG16F, RGBA16F, RGBA32F}, u"１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {30, kTexture, {R32F, RG32F, RGBA32F, RGBA16F}, u"１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {31, kTexture, {RG8, RGBA8}, u"２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {32, kTexture, {RG16, RGBA16}, u"２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {33, kTexture, {RG16F, RGBA16F, RGBA32F}, u"２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {34, kTexture, {RG32F, RGBA32F, RGBA16F}, u"２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {35, kRender, {B565, BGRX8, RGBA8}, u"描画用 16bit カラーフォーマットは %s です",
     u"使用できる 16bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {36, kRender, {BGRX8, RGBA8}, u"描画用 32bit カラーフォーマットは %s です",
     u"使用できる 32bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {37, kRender, {RGBA8}, u"描画用アルファ付き 32bit カラーフォーマットは %s です",
     u"使用できるアルファ付き 32bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {38, kRender, {RGBA16}, u"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {39, kRender, {RGBA16F}, u"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {40, kRender, {RGBA32F, RGBA16F}, u"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {41, kRender, {R8, RG8, RGBA8}, u"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {42, kRender, {R16, RG16, RGBA16}, u"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {43, kRender, {R16F, RG16F, RGBA16F, RGBA32F}, u"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {44, kRender, {R32F, RG32F, RGBA32F, RGBA16F}, u"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {45, kRender, {RG8, RGBA8}, u"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {46, kRender, {RG16, RGBA16}, u"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {47, kRender, {RG16F, RGBA16F, RGBA32F}, u"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {48, kRender, {RG32F, RGBA32F, RGBA16F}, u"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
};

// A compressed kind: its format when it is a texture format, else the
// fallback; the line ends in the format's name or "使えません".
uint32_t ChooseCompressed(uint32_t format, uint32_t fallback, const char16_t* head, const char16_t* tail) {
  bool usable = Passes(format, kTexture);
  if (usable) {
    LogPrintfUtf16(u"%s%s", head, tail);
  } else {
    LogPrintfUtf16(u"%s使えません", head);
  }
  return usable ? format : fallback;
}

// Fills three slots, for 16, 24 and 32 bits, each with a texture, a shader view and a
// depth-stencil format. A slot whose own format is unsupported copies the slot before it, so they
// must be decided in rising order.
void ChooseDepthFormats() {
  D3D11BackendState& b = D3D11Backend;
  // The 16-bit slot is taken without a support test and is the base that the other two can fall
  // back on.
  b.depthTextureFormats[0] = b.depthStencilFormats[0] = DXGI_FORMAT_D16_UNORM;
  b.depthViewFormats[0] = DXGI_FORMAT_R16_UNORM;
  const char16_t* name16 = FormatNameOf(DXGI_FORMAT_D16_UNORM);
  LogPrintfUtf16(u"16bit Zバッファフォーマットは %s です", name16);
  const char16_t* name24 = name16;
  if (Passes(DXGI_FORMAT_D24_UNORM_S8_UINT, kDepth)) {
    // The texture is typeless because the same memory is seen in two ways: as D24_UNORM_S8_UINT
    // when depth is written and as R24_UNORM_X8_TYPELESS when a shader reads it, the latter
    // exposing only the depth part.
    b.depthTextureFormats[1] = DXGI_FORMAT_R24G8_TYPELESS;
    b.depthViewFormats[1] = DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
    b.depthStencilFormats[1] = DXGI_FORMAT_D24_UNORM_S8_UINT;
    name24 = FormatNameOf(DXGI_FORMAT_D24_UNORM_S8_UINT);
  } else {
    b.depthTextureFormats[1] = b.depthTextureFormats[0];
    b.depthViewFormats[1] = b.depthViewFormats[0];
    b.depthStencilFormats[1] = b.depthStencilFormats[0];
  }
  LogPrintfUtf16(u"24bit Zバッファフォーマットは %s です", name24);
  // Starts from the 24-bit result so that the log names what is really used. If D24 passes and D32
  // fails, slot 2 holds the 24-bit formats and this line prints the D24 name.
  const char16_t* name32 = name24;
  if (Passes(DXGI_FORMAT_D32_FLOAT, kDepth)) {
    b.depthTextureFormats[2] = DXGI_FORMAT_R32_TYPELESS;
    b.depthViewFormats[2] = DXGI_FORMAT_R32_FLOAT;
    b.depthStencilFormats[2] = DXGI_FORMAT_D32_FLOAT;
    name32 = FormatNameOf(DXGI_FORMAT_D32_FLOAT);
  } else {
    b.depthTextureFormats[2] = b.depthTextureFormats[1];
    b.depthViewFormats[2] = b.depthViewFormats[1];
    b.depthStencilFormats[2] = b.depthStencilFormats[1];
  }
  LogPrintfUtf16(u"32bit Zバッファフォーマットは %s です", name32);
}

// Later entries read earlier ones: 7 uses 6, 12 uses 10, 13 to 18 use 9, and 49 uses 35 or 36.
// Moving an assignment ahead of the one it reads would pick up the 0 left by the clearing.
void ChooseTextureFormats() {
  uint32_t* t = D3D11Backend.formatTable;
  std::memset(D3D11Backend.formatTable, 0, sizeof D3D11Backend.formatTable);
  const uint32_t c6[] = {B565, B5551, 0};
  // Prefers 5-6-5, then 5-5-5-1; when neither can be sampled, the 16-bit entry becomes a 32-bit
  // RGBA8 one.
  t[6] = FirstPassing(c6, kTexture);
  if (t[6] == 0) t[6] = RGBA8;
  LogPrintfUtf16(u"16bit カラーフォーマットは %s です", FormatNameOf(t[6]));
  t[7] = Passes(BGRX8, kTexture) ? BGRX8 : t[6];
  LogPrintfUtf16(u"32bit カラーフォーマットは %s です", FormatNameOf(t[7]));
  t[8] = Passes(B4444, kTexture) ? B4444 : RGBA8;
  LogPrintfUtf16(u"アルファ付き 16bit カラーフォーマットは %s です", FormatNameOf(t[8]));
  t[9] = RGBA8;
  LogPrintfUtf16(u"アルファ付き 32bit カラーフォーマットは %s です", FormatNameOf(t[9]));
  t[10] = Passes(B5551, kTexture) ? B5551 : RGBA8;
  LogPrintfUtf16(u"アルファテスト用 16bit カラーフォーマットは %s です", FormatNameOf(t[10]));
  t[11] = RGBA8;
  LogPrintfUtf16(u"アルファテスト用 32bit カラーフォーマットは %s です", FormatNameOf(t[11]));
  // These numbers involve no choice and get RGBA8 whatever the device supports.
  for (int i = 0; i <= 5; ++i) t[i] = RGBA8;
  // BC1 can carry at most one bit of alpha, so it falls back on the alpha-test entry 10; the other
  // compressed kinds fall back on entry 9, which has full alpha.
  t[12] = ChooseCompressed(DXGI_FORMAT_BC1_UNORM, t[10], u"ＤＸＴ１テクスチャフォーマットは",
                           u" DXGI_FORMAT_BC1_UNORM です");
  // DXGI has no separate format for DXT2 or DXT4, so entries 13 and 15 are given the uncompressed
  // format without any test.
  t[13] = t[9];
  LogPrintfUtf16(u"ＤＸＴ２テクスチャフォーマットは使えません");
  t[14] = ChooseCompressed(DXGI_FORMAT_BC2_UNORM, t[9], u"ＤＸＴ３テクスチャフォーマットは",
                           u" DXGI_FORMAT_BC2_UNORM です");
  t[15] = t[9];
  LogPrintfUtf16(u"ＤＸＴ４テクスチャフォーマットは使えません");
  t[16] = ChooseCompressed(DXGI_FORMAT_BC3_UNORM, t[9], u"ＤＸＴ５テクスチャフォーマットは",
                           u" DXGI_FORMAT_BC3_UNORM です");
  t[17] = ChooseCompressed(DXGI_FORMAT_BC7_UNORM, t[9], u"BC7_UNORM テクスチャフォーマットは",
                           u" DXGI_FORMAT_BC7_UNORM です");
  t[18] = ChooseCompressed(DXGI_FORMAT_BC7_UNORM_SRGB, t[9], u"BC7_UNORM_SRGB テクスチャフォーマットは",
                           u" DXGI_FORMAT_BC7_UNORM_SRGB です");
  for (const ChannelEntry& e : kChannelEntries) {
    // A 0 may remain here, meaning that the device offers nothing suitable for this number;
    // Graphics_D3D11_FormatOfTexture then returns 0 for it.
    t[e.number] = FirstPassing(e.candidates, e.test);
    if (t[e.number] != 0) {
      LogPrintfUtf16(e.found, FormatNameOf(t[e.number]));
    } else {
      LogWriteUtf16(e.missing);
    }
  }
  // Follows the screen's colour depth as set at this moment. It has to come after the loop, which
  // fills entries 35 and 36.
  t[49] = GraphicsSystem.colorBitDepth == 32 ? t[36] : t[35];
  t[50] = R8;
}

// Derives the limits from D3D11Settings.featureLevel alone, without asking the device, so that
// value must already be the level in use.
void SetCapabilities() {
  GraphicsSystemState& g = GraphicsSystem;
  g.nativeSubtract = 1;
  g.squareTexturesOnly = 0;
  g.halfPixelCentres = 1;
  g.vsyncChangeAllowed = 1;
  g.alphaWriteCapable = 1;
  g.maxVertexIndex = 0xFFFF;
  int level = D3D11Settings.featureLevel;
  // The -1 marks a level that the switch doesn't know; the limits in GraphicsSystem then keep the
  // values they had.
  int size = -1, primitives = -1, targets = -1;
  bool low = false;
  switch (level) {
    case D3D_FEATURE_LEVEL_11_1:
    case D3D_FEATURE_LEVEL_11_0: size = 16384, primitives = 0x7FFFFFFF, targets = 8; break;
    case D3D_FEATURE_LEVEL_10_1:
    case D3D_FEATURE_LEVEL_10_0: size = 8192, primitives = 0x7FFFFFFF, targets = 8; break;
    // From here down the level counts as low: nonPow2Conditional keeps its earlier value, and
    // modelShading is switched off below. At level 9_3, for instance, textures go up to 4096 and
    // four render targets can be bound, against 16384 and eight at 11_0.
    case D3D_FEATURE_LEVEL_9_3: size = 4096, primitives = 0xFFFFF, targets = 4, low = true; break;
    case D3D_FEATURE_LEVEL_9_2: size = 2048, primitives = 0xFFFFF, targets = 1, low = true; break;
    case D3D_FEATURE_LEVEL_9_1: size = 2048, primitives = 0xFFFF, targets = 1, low = true; break;
    default: break;
  }
  if (size > 0) {
    g.maxTextureWidth = g.maxTextureHeight = size;
    g.maxPrimitiveCount = primitives;
    g.renderTargetSlotCount = targets;
    g.pow2Only = 0;
    if (!low) g.nonPow2Conditional = 0;
    if (low) D3D11Backend.modelShading = 0;
  }
  // Width and height are equal after a known level; the minimum matters only when the switch left
  // earlier values in place.
  g.maxTextureSize = g.maxTextureWidth < g.maxTextureHeight ? g.maxTextureWidth : g.maxTextureHeight;
  // No level in the switch gives more than 8, so this only limits a count that was kept from
  // before.
  if (g.renderTargetSlotCount > 8) g.renderTargetSlotCount = 8;
  D3D11State.drawSetupDirty = 1;
}

const char16_t* LevelName(int level) {
  switch (level) {
    case D3D_FEATURE_LEVEL_9_1: return u"D3D_FEATURE_LEVEL_9_1";
    case D3D_FEATURE_LEVEL_9_2: return u"D3D_FEATURE_LEVEL_9_2";
    case D3D_FEATURE_LEVEL_9_3: return u"D3D_FEATURE_LEVEL_9_3";
    case D3D_FEATURE_LEVEL_10_0: return u"D3D_FEATURE_LEVEL_10_0";
    case D3D_FEATURE_LEVEL_10_1: return u"D3D_FEATURE_LEVEL_10_1";
    case D3D_FEATURE_LEVEL_11_0: return u"D3D_FEATURE_LEVEL_11_0";
    case D3D_FEATURE_LEVEL_11_1: return u"D3D_FEATURE_LEVEL_11_1";
  }
  return u"";
}

}  // namespace

// A result of 0 means either a number out of range or one for which the device has no format; the
// caller can't tell the two apart.
uint32_t Graphics_D3D11_FormatOfTexture(int number) {
  if (number < 0 || number >= KV_D3D11_TEXTURE_FORMATS) return 0;
  return D3D11Backend.formatTable[number];
}

// The per-device choices of an opened device (capabilities, depth and
// texture formats, the mask's formats), as the set-up makes them.
void Graphics_D3D11_Device_Choose() {
  // Makes the same choices in the same order as Graphics_D3D11_SetupDevice, so a step added to one
  // belongs in the other too. The device must be open, because the format tests query it.
  SetCapabilities();
  ChooseDepthFormats();
  ChooseTextureFormats();
  Graphics_D3D11_Mask_ChooseFormats();
}

// Closes the previous device, then builds up in dependency order: factory, adapter list, device,
// output target, and only then the limits and formats that depend on the opened device. Any
// failure among the opening steps returns -1 before the choices are made.
int Graphics_D3D11_SetupDevice() {
  D3D11Dev_Close();
  if (DXGIFac_Open(1) != 0) return -1;
  // Comes after the factory is opened, so the listing uses that one instead of opening and closing
  // its own.
  if (Graphics_D3D11_ListAdapters() != 0) return -1;
  if (D3D11Dev_Open() != 0) return -1;
  if (Graphics_D3D11_OutputTarget_Open(GetOutputWindow(), 1) < 0) return -1;
  D3D11Backend.currentTarget = 0;

  GraphicsSystemState& g = GraphicsSystem;
  // The rectangle is taken from the monitor in use, and only in full screen with a non-zero mode;
  // without a monitor it keeps its old value.
  if (IsWindowedMode() == 0 && g.actualFullScreenMode != 0) {
    if (const MonitorDesc* monitor = Graphics_MonitorInUse()) {
      g.fullScreenRect = RECT{monitor->left, monitor->top, monitor->right, monitor->bottom};
    }
  }
  SetCapabilities();

  const D3D11AdapterTable& table = D3D11Adapters;
  const char16_t* description = u"";
  int index = D3D11Settings.adapterIndex;
  // An index outside the table leaves the description empty, so nothing is read from an entry that
  // was never listed.
  if (index >= 0 && index < table.adapterCount) {
    description = reinterpret_cast<const char16_t*>(table.adapters[index].desc.Description);
  }
  LogPrintfUtf16(u"Graphics Device:%s", description);
  char16_t* name = WindowSystemState.graphicsDeviceName;
  size_t units = sizeof WindowSystemState.graphicsDeviceName / sizeof name[0];
  size_t n = 0;
  // Copies at most one unit less than the field holds, leaving room for the terminator: a field of
  // 8 units would take 7 characters. A longer description is cut.
  for (; n + 1 < units && description[n] != 0; ++n) name[n] = description[n];
  name[n] = 0;

  LogPrintfUtf16(u"画面のフォーマットは %s です", FormatNameOf(DXGI_FORMAT_R8G8B8A8_UNORM));
  ChooseDepthFormats();
  ChooseTextureFormats();
  Graphics_D3D11_Mask_ChooseFormats();

  LogPrintfUtf16(u"使用する機能レベル:%s", LevelName(D3D11Settings.featureLevel));
  LogPrintfUtf16(u"同時にレンダリングできるバッファの数:%d", g.renderTargetSlotCount);
  LogPrintfUtf16(u"最大テクスチャサイズ　幅:%d 高さ:%d", g.maxTextureWidth, g.maxTextureHeight);
  // Called only for its side effect: the first lookup builds the table of ColorFormats, so lookups
  // after set-up merely read it. The null result for the unknown format is dropped.
  Graphics_D3D11_LookupColorFormat(DXGI_FORMAT_UNKNOWN);
  return 0;
}

// Returns a pointer into static storage, which stays valid for the life of the program and must
// not be freed. Formats that aren't listed, such as the compressed and depth ones, give null.
const ColorFormat* Graphics_D3D11_LookupColorFormat(uint32_t format) {
  // Describes a format in one of two ways: by colour masks, with channels and bits 0, or by
  // channel count and bits per channel, with the masks 0.
  struct Entry {
    uint32_t format;
    int depth;
    uint32_t r, g, b, a;
    int channels, bits, floatFlag;
  };
  // Masks apply to the pixel read as a little-endian integer. In R8G8B8A8 red is the first byte,
  // hence 0x000000FF, while in B8G8R8X8 it is the third, hence 0x00FF0000. In rows without masks
  // the depth is channels times bits: 4 x 16 gives 64, 2 x 8 gives 16.
  static const Entry kEntries[] = {
      {DXGI_FORMAT_B5G6R5_UNORM, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0},
      {DXGI_FORMAT_B5G5R5A1_UNORM, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},
      {DXGI_FORMAT_B4G4R4A4_UNORM, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0},
      {DXGI_FORMAT_R8G8B8A8_UNORM, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000u, 0, 0, 0},
      {DXGI_FORMAT_B8G8R8X8_UNORM, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 0, 0, 0},
      {DXGI_FORMAT_B8G8R8A8_UNORM, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000u, 0, 0, 0},
      {DXGI_FORMAT_R16G16B16A16_UNORM, 64, 0, 0, 0, 0, 4, 16, 0},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, 64, 0, 0, 0, 0, 4, 16, 1},
      {DXGI_FORMAT_R32G32B32A32_FLOAT, 128, 0, 0, 0, 0, 4, 32, 1},
      {DXGI_FORMAT_R8_UNORM, 8, 0, 0, 0, 0, 1, 8, 0},
      {DXGI_FORMAT_R16_UNORM, 16, 0, 0, 0, 0, 1, 16, 0},
      {DXGI_FORMAT_R16_FLOAT, 16, 0, 0, 0, 0, 1, 16, 1},
      {DXGI_FORMAT_R32_FLOAT, 32, 0, 0, 0, 0, 1, 32, 1},
      {DXGI_FORMAT_R8G8_UNORM, 16, 0, 0, 0, 0, 2, 8, 0},
      {DXGI_FORMAT_R16G16_UNORM, 32, 0, 0, 0, 0, 2, 16, 0},
      {DXGI_FORMAT_R16G16_FLOAT, 32, 0, 0, 0, 0, 2, 16, 1},
      {DXGI_FORMAT_R32G32_FLOAT, 64, 0, 0, 0, 0, 2, 32, 1},
  };
  constexpr int kCount = sizeof kEntries / sizeof kEntries[0];
  // Runs parallel to kEntries: formats[i] describes kEntries[i], which is how the search below
  // gets from one to the other.
  static ColorFormat formats[kCount];
  static bool built = false;
  if (!built) {
    for (int i = 0; i < kCount; ++i) {
      const Entry& e = kEntries[i];
      InitColorFormatFromMasks(&formats[i], e.depth, e.r, e.g, e.b, e.a, e.channels, e.bits, e.floatFlag);
    }
    built = true;
  }
  for (int i = 0; i < kCount; ++i) {
    if (kEntries[i].format == format) return &formats[i];
  }
  return nullptr;
}

int Graphics_D3D11_Device_Query() { return D3D11Dev_Exists() ? 1 : 0; }

// ---------------------------------------------------------------------------
// Settings made before start-up

static bool SettingsLocked() { return IsLibraryRunning() != 0; }

// Works before start-up only. Besides storing the index, it looks for a monitor driven by this
// adapter and makes it the display, so that the window and the device end up on the same hardware.
int SetD3D11AdapterIndex(int index) {
  if (SettingsLocked()) return -1;
  Graphics_D3D11_ListAdapters();
  if (GraphicsSystem.monitors == nullptr) SetupMonitorList();
  const D3D11AdapterTable& table = D3D11Adapters;
  // An adapter without outputs is refused, because there would be no display to select for it.
  if (index < 0 || index >= table.adapterCount || table.adapters[index].outputCount <= 0) return -1;
  D3D11Backend.adapterChosen = 1;
  D3D11Settings.adapterIndex = index;
  const D3D11AdapterEntry& adapter = table.adapters[index];
  // Adapter outputs and monitors come from separate lists, and the device name is what links them.
  // The first monitor that matches any output of the adapter wins.
  for (int m = 0; m < GraphicsSystem.monitorCount; ++m) {
    const MonitorDesc& monitor = GraphicsSystem.monitors[m];
    for (int o = 0; o < adapter.outputCount; ++o) {
      const char16_t* name = reinterpret_cast<const char16_t*>(adapter.outputs[o].deviceName);
      int i = 0;
      while (i < 32 && name[i] != 0 && name[i] == monitor.deviceName[i]) ++i;
      // Names are equal when all 32 units matched or when both ended at the same place. DISPLAY1
      // against DISPLAY10 stops where the first one ends, but the second still has a 0 digit
      // there, so they differ.
      if (i == 32 || (name[i] == 0 && monitor.deviceName[i] == 0)) {
        SelectDisplay(m);
        return 0;
      }
    }
  }
  return -1;
}

// A null LUID withdraws an earlier choice by clearing adapterChosen; the stored index is left as
// it is.
int SetD3D11AdapterLuid(const void* luid) {
  if (SettingsLocked()) return -1;
  if (luid == nullptr) {
    D3D11Backend.adapterChosen = 0;
    return 0;
  }
  Graphics_D3D11_ListAdapters();
  if (GraphicsSystem.monitors == nullptr) SetupMonitorList();
  const D3D11AdapterTable& table = D3D11Adapters;
  for (int a = 0; a < table.adapterCount; ++a) {
    // Compares the 8 bytes of a LUID, its 4-byte low and 4-byte high parts. The matching table
    // position is passed on to SetD3D11AdapterIndex, which stores the choice and selects the
    // display.
    if (std::memcmp(&table.adapters[a].desc.AdapterLuid, luid, 8) == 0) {
      SetD3D11AdapterIndex(a);
      return 0;
    }
  }
  return -1;
}

LUID GetD3D11AdapterLuid() {
  LUID luid{};
  int index = D3D11Settings.adapterIndex;
  // Only an adapter picked through the setters is reported; in other cases, the index being out of
  // range included, the LUID stays zeroed.
  if (D3D11Backend.adapterChosen && index >= 0 && index < D3D11Adapters.adapterCount) {
    luid = D3D11Adapters.adapters[index].desc.AdapterLuid;
  }
  return luid;
}

int SetD3D11MinFeatureLevel(int level) {
  if (SettingsLocked()) return -1;
  // Stored as given; the value isn't compared with the known feature levels here.
  D3D11Settings.minFeatureLevel = level;
  return 0;
}

int SetD3D11UseWarp(int flag) {
  if (SettingsLocked()) return -1;
  // Any non-zero flag is stored as 1.
  D3D11Settings.useWarp = flag != 0;
  return 0;
}

int SetD3D11BgraSupport(int flag) {
  if (SettingsLocked()) return -1;
  D3D11Settings.bgraSupport = flag != 0;
  return 0;
}

int GetD3D11BgraSupport() { return D3D11Settings.bgraSupport; }

// ---------------------------------------------------------------------------
// Brightness volume

void ConvertRgbToMaxBrightness(int red, int green, int blue, uint8_t* outRed, uint8_t* outGreen, uint8_t* outBlue) {
  // Black has no hue to scale up, so it becomes white; this also keeps the largest channel, a
  // divisor below, from being 0.
  if (red + green + blue == 0) {
    *outRed = *outGreen = *outBlue = 255;
    return;
  }
  // Only the upper end is limited; values above 255 count as 255.
  int c[3] = {red > 255 ? 255 : red, green > 255 ? 255 : green, blue > 255 ? 255 : blue};
  int hi = 0, lo = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[hi]) hi = i;
    if (c[i] < c[lo]) lo = i;
  }
  // All greys become white. Past this test M - m is above 0, and hi and lo are different indices.
  if (c[hi] == c[lo]) {
    *outRed = *outGreen = *outBlue = 255;
    return;
  }
  // The indices 0, 1 and 2 add up to 3, so this yields the remaining one.
  int mid = 3 - hi - lo;
  int32_t M = c[hi], m = c[lo], X = c[mid];
  // For (200, 100, 50): q1 = 150 * 255 / 200 = 191, q2 = -50 * 255 / 150 = -85, t = 170 * 191 /
  // 255 = 127. The result is (255, 128, 64), the colour scaled until its largest channel is full.
  int32_t q1 = (M - m) * 255 / M;
  // Zero or negative: 0 when the middle channel equals the smallest, which makes t equal to q1,
  // and -255 when it equals the largest, which makes t 0.
  int32_t q2 = (m - X) * 255 / (M - m);
  int32_t t = (255 + q2) * q1 / 255;
  int out[3];
  out[hi] = 255;
  out[mid] = 255 - t;
  out[lo] = 255 - q1;
  *outRed = static_cast<uint8_t>(out[0]);
  *outGreen = static_cast<uint8_t>(out[1]);
  *outBlue = static_cast<uint8_t>(out[2]);
}

// Every texel is ConvertRgbToMaxBrightness of (2x, 2y, 2z). Halving all
// three channels leaves both quotients as they are, so the two divisions by
// changing divisors are read from tables over the halved values: q1 by the
// largest and smallest channel, -q2 by the spans largest - smallest and
// third - smallest. A channel equal to the largest gives 255 and one equal
// to the smallest 255 - q1, which is what the conversion gives channels that
// tie.
void FillMaxBrightnessVolume(uint8_t* texels, int rowPitch, int slicePitch) {
  // Two tables of 128 x 128 bytes in one block. Row 0 stays unused, because the fill loop skips
  // texels whose largest and smallest values are equal.
  std::vector<uint8_t> tables(2 * 128 * 128);
  uint8_t* q1Of = tables.data();            // [M][m]: (M - m) * 255 / M
  uint8_t* q2Of = tables.data() + 128 * 128;  // [M - m][X - m]: (X - m) * 255 / (M - m), that is -q2
  for (int a = 1; a < 128; ++a) {
    // With b no larger than a, both quotients lie between 0 and 255 and fit a byte.
    for (int b = 0; b <= a; ++b) {
      q1Of[a * 128 + b] = static_cast<uint8_t>((a - b) * 255 / a);
      q2Of[a * 128 + b] = static_cast<uint8_t>(b * 255 / a);
    }
  }
  for (int z = 0; z < 128; ++z) {
    for (int y = 0; y < 128; ++y) {
      uint8_t* p = texels + static_cast<size_t>(z) * slicePitch + static_cast<size_t>(y) * rowPitch;
      for (int x = 0; x < 128; ++x, p += 4) {
        const int hi = std::max({x, y, z}), lo = std::min({x, y, z});
        // Besides the greys, the darkest corner is set to white, where the conversion itself would
        // not always give white: at (7, 0, 0) it would yield one full channel and two empty ones.
        if (hi == lo || (x < 8 && y < 8 && z < 8)) {
          p[0] = p[1] = p[2] = p[3] = 255;
          continue;
        }
        // Works on values, not positions, so it also holds when two coordinates are equal.
        const int third = x + y + z - hi - lo;
        const int q1 = q1Of[hi * 128 + lo];
        // For the values 100, 50 and 25, half of 200, 100 and 50: q1 is 75 * 255 / 100 = 191, the
        // second table gives 25 * 255 / 75 = 85, and t is 170 * 191 / 255 = 127, the same as in
        // the conversion.
        const int t = (255 - q2Of[(hi - lo) * 128 + (third - lo)]) * q1 / 255;
        auto channel = [&](int v) { return static_cast<uint8_t>(v == hi ? 255 : v == lo ? 255 - q1 : 255 - t); };
        // The first byte belongs to z and the third to x, so the order of the coordinates is the
        // reverse of the order of the colour bytes.
        p[0] = channel(z), p[1] = channel(y), p[2] = channel(x), p[3] = 255;
      }
    }
  }
}

// Copes with a half-built pair, which the creation below relies on when a later step fails.
// Clearing the pointers makes a second call harmless.
static void ReleaseBrightnessVolume() {
  D3D11BackendState& d = D3D11Backend;
  if (d.brightnessView != nullptr) D3D11SRV_Release(d.brightnessView);
  if (d.brightnessVolume != nullptr) D3D11Tex3D_Release(d.brightnessVolume);
  d.brightnessView = nullptr;
  d.brightnessVolume = nullptr;
}

void Graphics_D3D11_BrightnessVolume_Release() { ReleaseBrightnessVolume(); }

// Overwrites both pointers without releasing them, so an earlier volume must be released before
// this is called again. On failure both are null again when it returns.
int Graphics_D3D11_BrightnessVolume_Create() {
  D3D11BackendState& d = D3D11Backend;
  if (!D3D11Dev_Exists()) return -1;
  d.brightnessVolume = nullptr;
  d.brightnessView = nullptr;
  D3D11_TEXTURE3D_DESC desc{};
  desc.Width = desc.Height = desc.Depth = 128;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.Usage = D3D11_USAGE_DEFAULT;
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
  // Created without initial data; the texels are uploaded at the end, once the view and the memory
  // for them exist.
  if (D3D11Dev_CreateTexture3D_AnyThread(&desc, nullptr, &d.brightnessVolume, 0) != S_OK) {
    d.brightnessVolume = nullptr;
    LogWriteUtf16(u"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
    return -1;
  }
  D3D11_SHADER_RESOURCE_VIEW_DESC view{};
  view.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
  view.Texture3D.MostDetailedMip = 0;
  view.Texture3D.MipLevels = 1;
  if (D3D11Dev_CreateShaderResourceView(d.brightnessVolume, &view, &d.brightnessView) != S_OK) {
    d.brightnessView = nullptr;
    LogWriteUtf16(u"RGBカラーを輝度を最大にしたRGB値に変換する為のボリュームテクスチャ用シェーダーリソースビューの作成に失敗しました");
    ReleaseBrightnessVolume();
    return -1;
  }
  // 0x800000 bytes are 128 x 128 x 128 texels of 4 bytes each.
  auto* texels = static_cast<uint8_t*>(KV_ALLOC(0x800000));
  if (texels == nullptr) {
    LogWriteUtf16(u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用メモリの確保に失敗しました\n");
    ReleaseBrightnessVolume();
    return -1;
  }
  // The pitches describe a tightly packed volume: 128 texels x 4 bytes = 512 per row, and 512 x
  // 128 rows = 65536 per slice. The upload has to be given the same two values.
  FillMaxBrightnessVolume(texels, 512, 65536);
  // Right, bottom and back are exclusive, so the box covers the whole volume.
  D3D11_BOX box{0, 0, 0, 128, 128, 128};
  D3D11Ctx_UpdateSubresource(d.brightnessVolume, 0, &box, texels, 512, 65536);
  // UpdateSubresource has taken its copy of the data by the time it returns, so the memory can be
  // freed at once.
  KV_FREE(texels);
  return 0;
}
