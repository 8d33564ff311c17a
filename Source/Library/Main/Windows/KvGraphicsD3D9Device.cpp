// Korvan: what the Direct3D 9 back end decides once per device. The device's
// capabilities go into D3D9Device and the graphics state; every kind of
// texture, render target and depth buffer the core can ask for gets the first
// Direct3D 9 format of its candidate list that the adapter accepts for the
// back buffer's format; a timing test picks how the back buffer is read.
#include "KvGraphicsD3D9.h"

#include <cstring>

#include "KvGraphics.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsDirectX.h"
#include "KvLog.h"
#include "KvSystem.h"

// Finds out what the adapter can do and stores the answers in D3D9Device and GraphicsSystem.
// RecordCaps reduces the raw capabilities to flags and limits, and LogCaps prints what it stored,
// so it has to come after. ChooseFormats fills the numbered format table and records the back
// buffer's format, which TestBackBufferLock then uses to time two ways of copying pixels out of
// the back buffer. Apart from these, one function translates Direct3D formats into the core's
// colour formats and another builds a lookup volume texture.
D3D9DeviceInfo D3D9Device;

namespace {

// Without a chosen display this is adapter 0, the Direct3D 9 default adapter.
UINT Adapter() {
  const GraphicsSystemState& g = GraphicsSystem;
  return g.displayIndexSet ? static_cast<UINT>(g.displayIndex) : 0;
}

// An unlisted format gives an empty string and not null, so the result can go straight to a %s.
// The DXT formats are missing here because ChooseFormats carries their names in its own table.
const char16_t* NameOf(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_X8R8G8B8: return u"D3DFMT_X8R8G8B8";
    case D3DFMT_A8R8G8B8: return u"D3DFMT_A8R8G8B8";
    case D3DFMT_R5G6B5: return u"D3DFMT_R5G6B5";
    case D3DFMT_X1R5G5B5: return u"D3DFMT_X1R5G5B5";
    case D3DFMT_A1R5G5B5: return u"D3DFMT_A1R5G5B5";
    case D3DFMT_A4R4G4B4: return u"D3DFMT_A4R4G4B4";
    case D3DFMT_A16B16G16R16: return u"D3DFMT_A16B16G16R16";
    case D3DFMT_A16B16G16R16F: return u"D3DFMT_A16B16G16R16F";
    case D3DFMT_A32B32G32R32F: return u"D3DFMT_A32B32G32R32F";
    case D3DFMT_G16R16: return u"D3DFMT_G16R16";
    case D3DFMT_R16F: return u"D3DFMT_R16F";
    case D3DFMT_G16R16F: return u"D3DFMT_G16R16F";
    case D3DFMT_R32F: return u"D3DFMT_R32F";
    case D3DFMT_G32R32F: return u"D3DFMT_G32R32F";
    case D3DFMT_L8: return u"D3DFMT_L8";
    case D3DFMT_A8L8: return u"D3DFMT_A8L8";
    case D3DFMT_L16: return u"D3DFMT_L16";
    case D3DFMT_D16: return u"D3DFMT_D16";
    case D3DFMT_D24X8: return u"D3DFMT_D24X8";
    case D3DFMT_D32: return u"D3DFMT_D32";
    default: return u"";
  }
}

// Asks whether the format works as a texture with the given usage while the adapter runs in the
// back buffer's format. Usage 0 stands for a plain texture that is sampled.
bool Accepts(D3DFORMAT backBuffer, DWORD usage, D3DFORMAT format) {
  return D3D9Obj_CheckDeviceFormat(Adapter(), D3DDEVTYPE_HAL, backBuffer, usage, D3DRTYPE_TEXTURE, format) == D3D_OK;
}

// One entry of the format table chosen from its candidates.
struct Choice {
  // Index of the entry in D3D9Device.formats that Choose writes.
  int Number;
  // Passed to Accepts; 0 for plain textures, D3DUSAGE_RENDERTARGET for formats that are drawn
  // into.
  DWORD Usage;
  // In order of preference. Unfilled places are zero, which is D3DFMT_UNKNOWN and ends a list
  // shorter than four.
  D3DFORMAT Candidates[4];
  const char16_t* Chosen;  // with %s for the name
  const char16_t* None;    // ends its own line
  bool Fail;               // no candidate: device creation fails
};

// Entries 24-48 (35's candidates depend on the back buffer and are set there).
const Choice kChoices[] = {
    {24, 0, {D3DFMT_A16B16G16R16}, u"ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できるABGR整数16ビット型カラーフォーマットがありませんでした\n", false},
    {25, 0, {D3DFMT_A16B16G16R16F}, u"ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できるABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n", false},
    {26, 0, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, u"ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できるABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n", false},
    {27, 0, {D3DFMT_A8R8G8B8}, u"１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル整数8ビット型カラーフォーマットがありませんでした\n", false},
    {28, 0, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}, u"１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル整数16ビット型カラーフォーマットがありませんでした\n", false},
    {29, 0, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     u"１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n", false},
    {30, 0, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n", false},
    {31, 0, {D3DFMT_A8R8G8B8}, u"２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル整数8ビット型カラーフォーマットがありませんでした\n", false},
    {32, 0, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}, u"２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル整数16ビット型カラーフォーマットがありませんでした\n", false},
    {33, 0, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     u"２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n", false},
    {34, 0, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n", false},
    {35, D3DUSAGE_RENDERTARGET, {}, u"描画用 16bit カラーフォーマットは %s です",
     u"使用できる描画用 16bit カラーフォーマットがありませんでした\n", false},
    {36, D3DUSAGE_RENDERTARGET, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, u"描画用 32bit カラーフォーマットは %s です",
     u"使用できる描画用 32bit カラーフォーマットがありませんでした\n", false},
    {37, D3DUSAGE_RENDERTARGET, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, u"描画用アルファ付き 32bit カラーフォーマットは %s です",
     u"使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n", false},
    {38, D3DUSAGE_RENDERTARGET, {D3DFMT_A16B16G16R16}, u"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした\n", false},
    {39, D3DUSAGE_RENDERTARGET, {D3DFMT_A16B16G16R16F}, u"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n", false},
    {40, D3DUSAGE_RENDERTARGET, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n", false},
    {41, D3DUSAGE_RENDERTARGET, {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A8R8G8B8},
     u"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル整数8ビット型カラーフォーマットがありませんでした\n", false},
    {42, D3DUSAGE_RENDERTARGET, {D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16},
     u"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル整数16ビット型カラーフォーマットがありませんでした\n", false},
    {43, D3DUSAGE_RENDERTARGET, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     u"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n", false},
    {44, D3DUSAGE_RENDERTARGET, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n", false},
    {45, D3DUSAGE_RENDERTARGET, {D3DFMT_A8L8, D3DFMT_A8R8G8B8}, u"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数8ビット型カラーフォーマットがありませんでした\n", false},
    {46, D3DUSAGE_RENDERTARGET, {D3DFMT_G16R16, D3DFMT_A16B16G16R16},
     u"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数16ビット型カラーフォーマットがありませんでした\n", false},
    {47, D3DUSAGE_RENDERTARGET, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     u"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n", false},
    {48, D3DUSAGE_RENDERTARGET, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     u"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n", false},
};

// The 16- and 32-bit colour kinds without which nothing is drawn.
const Choice kRequired[] = {
    {6, 0, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, u"16bit カラーフォーマットは %s です",
     u"使用できる 16bit カラーフォーマットが見つかりませんでした\n", true},
    {8, 0, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}, u"アルファ付き 16bit カラーフォーマットは %s です",
     u"使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n", true},
    {9, 0, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, u"アルファ付き 32bit カラーフォーマットは %s です",
     u"使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n", true},
    {10, 0, {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, u"アルファテスト用 16bit カラーフォーマットは %s です",
     u"使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n", true},
    {11, 0, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4}, u"アルファテスト用 32bit カラーフォーマットは %s です",
     u"使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n", true},
};

// Takes the first accepted candidate into the entry and logs it; false when
// none is accepted (the entry is 0 and its line logged).
bool Choose(const Choice& c, D3DFORMAT backBuffer, D3DFORMAT* table) {
  table[c.Number] = D3DFMT_UNKNOWN;
  // Entry 29, for example, tries R16F, G16R16F, A16B16G16R16F and A32B32G32R32F in turn. If the
  // adapter refuses the first and accepts the second, the entry becomes G16R16F and the wider ones
  // are not asked about.
  for (D3DFORMAT candidate : c.Candidates) {
    if (candidate == D3DFMT_UNKNOWN) break;
    if (!Accepts(backBuffer, c.Usage, candidate)) continue;
    table[c.Number] = candidate;
    // The render-target lines name X1R5G5B5 by its older name.
    const char16_t* name = NameOf(candidate);
    if ((c.Number == 35 || c.Number == 36) && candidate == D3DFMT_X1R5G5B5) name = u"D3DFMT_R5G5B5";
    LogPrintfUtf16(c.Chosen, name);
    return true;
  }
  LogWriteUtf16(c.None);
  return false;
}

// The callers dereference the result without a test, so a number passed here must have a row in
// kRequired.
const Choice* RequiredEntry(int number) {
  for (const Choice& c : kRequired) {
    if (c.Number == number) return &c;
  }
  return nullptr;
}

// Fills the 16-, 24- and 32-bit entries, each with the nearest format that passes. An adapter that
// offers D32 but not D24X8 ends up with D16, D32, D32; one that passes neither gets D16 in all
// three.
void ChooseDepthFormats(D3DFORMAT backBuffer) {
  D3DFORMAT* depth = D3D9Device.depthFormats;
  auto passes = [&](D3DFORMAT f) {
    return Graphics_D3D9_CheckDepthFormat(Adapter(), D3DDEVTYPE_HAL, backBuffer, backBuffer, f) == 0;
  };
  // Taken without a test, as the format the other two entries fall back to.
  depth[0] = D3DFMT_D16;
  LogPrintfUtf16(u"16bit Zバッファフォーマットは %s です", NameOf(depth[0]));
  depth[1] = passes(D3DFMT_D24X8) ? D3DFMT_D24X8 : passes(D3DFMT_D32) ? D3DFMT_D32 : D3DFMT_D16;
  LogPrintfUtf16(u"24bit Zバッファフォーマットは %s です", NameOf(depth[1]));
  // With no candidate passing, the 32-bit request takes the 24-bit entry's format.
  depth[2] = passes(D3DFMT_D32) ? D3DFMT_D32 : passes(D3DFMT_D24X8) ? D3DFMT_D24X8 : passes(D3DFMT_D16) ? D3DFMT_D16 : depth[1];
  LogPrintfUtf16(u"32bit Zバッファフォーマットは %s です", NameOf(depth[2]));
}

// Reports to the log which formats a vertex shader could sample. The answers are not stored, so
// nothing in the format table depends on them.
void LogVertexTextures(D3DFORMAT backBuffer) {
  struct Line {
    D3DFORMAT Format;
    const char16_t* Usable;
    const char16_t* NotUsable;
  };
  static const Line kLines[] = {
      {D3DFMT_A8R8G8B8, u"A8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
       u"A8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
      {D3DFMT_X8R8G8B8, u"X8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
       u"X8R8G8B8 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
      {D3DFMT_R5G6B5, u"R5G6B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
       u"R5G6B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
      {D3DFMT_A1R5G5B5, u"A1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
       u"A1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
      {D3DFMT_X1R5G5B5, u"X1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できます\n",
       u"X1R5G5B5 カラーフォーマットは頂点テクスチャフェッチに使用できません\n"},
  };
  for (const Line& l : kLines) {
    LogWriteUtf16(Accepts(backBuffer, D3DUSAGE_QUERY_VERTEXTEXTURE, l.Format) ? l.Usable : l.NotUsable);
  }
}

}  // namespace

// A depth format has to pass two tests: it must exist as a depth-stencil surface in this adapter
// format, and it must be usable together with the render target's format. Returns 0 when both pass
// and -1 otherwise, so a caller must compare with 0 and not treat the result as a truth value.
int Graphics_D3D9_CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT renderTargetFormat,
                                   D3DFORMAT depthFormat) {
  if (D3D9Obj_CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depthFormat) !=
      D3D_OK) {
    return -1;
  }
  return D3D9Obj_CheckDepthStencilMatch(adapter, type, adapterFormat, renderTargetFormat, depthFormat) == D3D_OK ? 0 : -1;
}

void Graphics_D3D9_RecordCaps(const D3DCAPS9& caps) {
  D3D9DeviceInfo& d = D3D9Device;
  GraphicsSystemState& g = GraphicsSystem;
  d.caps = caps;
  // Replaces a reported size of zero in the stored copy. The texture limits further down read that
  // copy and not the argument, so that they get the 256 as well.
  if (d.caps.MaxTextureWidth == 0) d.caps.MaxTextureWidth = 256;
  if (d.caps.MaxTextureHeight == 0) d.caps.MaxTextureHeight = 256;
  d.textureBlendStages = static_cast<int32_t>(caps.MaxTextureBlendStages);
  d.tempRegister = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) != 0 ? 1 : 0;
  d.nativeBlendOp = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0 ? 1 : 0;
  // shadersOff has to be set before this call; it clears the shader flags whatever the device
  // reports.
  if (d.shadersOff) {
    d.vertexShader20 = d.pixelShader20 = d.vertexShader30 = d.pixelShader30 = 0;
  } else {
    // The low word holds the version as major and minor bytes and the high word tags the shader
    // type, so 0xFFFE0300 becomes 0x300, version 3.0.
    uint32_t vs = caps.VertexShaderVersion & 0xFFFF, ps = caps.PixelShaderVersion & 0xFFFF;
    d.vertexShader20 = vs >= 0x200 ? 1 : 0;
    d.pixelShader20 = ps >= 0x200 ? 1 : 0;
    // Direct3D 9 requires 3.0 vertex and pixel shaders to be used together, so both flags are set
    // or neither is. A device with vertex 3.0 and pixel 2.0 keeps its two 2.0 flags and gets 0 for
    // both 3.0 flags.
    d.vertexShader30 = d.pixelShader30 = vs >= 0x300 && ps >= 0x300 ? 1 : 0;
  }
  // Capped at eight slots, however many the device reports.
  g.renderTargetSlotCount = caps.NumSimultaneousRTs > 8 ? 8 : static_cast<int32_t>(caps.NumSimultaneousRTs);
  g.nativeSubtract = d.nativeBlendOp;
  g.pow2Only = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0 ? 1 : 0;
  g.squareTexturesOnly = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0 ? 1 : 0;
  g.nonPow2Conditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0 ? 1 : 0;
  g.maxTextureWidth = static_cast<int32_t>(d.caps.MaxTextureWidth);
  g.maxTextureHeight = static_cast<int32_t>(d.caps.MaxTextureHeight);
  // The smaller side, so that a square of this size fits both limits: 4096 by 2048 gives 2048.
  g.maxTextureSize = g.maxTextureWidth < g.maxTextureHeight ? g.maxTextureWidth : g.maxTextureHeight;
  g.maxPrimitiveCount = static_cast<int32_t>(caps.MaxPrimitiveCount);
  g.maxVertexIndex = static_cast<int32_t>(caps.MaxVertexIndex);
  // Direct3D 9: pixel centres on integers (the flag is 0: the drawing front
  // end moves coordinates that name pixel boundaries by half a pixel), no
  // vertical-sync change without a reset, alpha written to targets.
  g.halfPixelCentres = 0;
  g.vsyncChangeAllowed = 0;
  g.alphaWriteCapable = 1;
}

// Prints the stored values, so the log shows a substituted texture size of 256 and the capped
// target count, not the raw report.
void Graphics_D3D9_LogCaps() {
  const D3D9DeviceInfo& d = D3D9Device;
  const GraphicsSystemState& g = GraphicsSystem;
  LogPrintfUtf16(u"一度に描画できるプリミティブの最大数:%d", static_cast<int>(d.caps.MaxPrimitiveCount));
  LogPrintfUtf16(u"対応している最大頂点インデックス:%d", static_cast<int>(d.caps.MaxVertexIndex));
  LogPrintfUtf16(u"同時にレンダリングできるバッファの数:%d", g.renderTargetSlotCount);
  LogPrintfUtf16(u"最大テクスチャサイズ　幅:%d 高さ:%d", static_cast<int>(d.caps.MaxTextureWidth),
                 static_cast<int>(d.caps.MaxTextureHeight));
  LogPrintfUtf16(u"テクスチャステージテンポラリレジスタ：%s", d.tempRegister ? u"使用可" : u"使用不可");
  LogPrintfUtf16(u"減算合成のハードウェア対応：%s", d.nativeBlendOp ? u"ネイティブ" : u"エミュレート");
  unsigned deviceVs = d.caps.VertexShaderVersion & 0xFFFF;
  // Without hardware vertex processing the device's own version is the emulated one, and the
  // hardware's version is taken from DirectX.D3D9VertexShaderVersion.
  if (DirectX.D3D9HardwareVertex) {
    LogPrintfUtf16(u"ハードウェア頂点シェーダーバージョンコード：%x", deviceVs);
    LogPrintfUtf16(u"エミュレーション頂点シェーダーバージョンコード：エミュレーション無し");
  } else {
    LogPrintfUtf16(u"ハードウェア頂点シェーダーバージョンコード：%x", DirectX.D3D9VertexShaderVersion & 0xFFFF);
    LogPrintfUtf16(u"エミュレーション頂点シェーダーバージョンコード：%x", deviceVs);
  }
  LogPrintfUtf16(u"ピクセルシェーダーバージョンコード：%x", d.caps.PixelShaderVersion & 0xFFFF);
}

// Fills the table in dependency order, since later entries copy or fall back to earlier ones.
// Returns -1 as soon as one of the required entries 6, 8, 9, 10 or 11 finds no format; a gap
// elsewhere is logged and leaves D3DFMT_UNKNOWN. GraphicsSystem.colorBitDepth has to be set
// beforehand, as it decides which entries the screen-depth ones copy.
int Graphics_D3D9_ChooseFormats(D3DFORMAT backBuffer) {
  D3D9DeviceInfo& d = D3D9Device;
  D3DFORMAT* t = d.formats;
  d.backBufferFormat = backBuffer;
  const char16_t* screen = NameOf(backBuffer);
  // Another format is reported but does not stop the selection. Its name is blanked, because
  // NameOf also knows formats that are not accepted as a back buffer here.
  if (backBuffer != D3DFMT_X8R8G8B8 && backBuffer != D3DFMT_R5G6B5 && backBuffer != D3DFMT_X1R5G5B5) {
    LogPrintfUtf16(u"バックバッファが対応していないフォーマット %d です", static_cast<int>(backBuffer));
    screen = u"";
  }
  LogPrintfUtf16(u"画面のフォーマットは %s です", screen);
  ChooseDepthFormats(backBuffer);
  // Cleared first, so that an early return leaves the unreached entries at D3DFMT_UNKNOWN and not
  // at values from an earlier call.
  for (int i = 0; i < KV_D3D9_TEXTURE_FORMATS; ++i) t[i] = D3DFMT_UNKNOWN;

  if (!Choose(*RequiredEntry(6), backBuffer, t)) return -1;
  // Entry 7 takes entry 6's 16-bit format when X8R8G8B8 is refused, which is why entry 6 comes
  // first and why this entry cannot fail.
  t[7] = Accepts(backBuffer, 0, D3DFMT_X8R8G8B8) ? D3DFMT_X8R8G8B8 : t[6];
  LogPrintfUtf16(u"32bit カラーフォーマットは %s です", NameOf(t[7]));
  for (int number : {8, 9, 10, 11}) {
    if (!Choose(*RequiredEntry(number), backBuffer, t)) return -1;
  }
  const GraphicsSystemState& g = GraphicsSystem;
  // A depth of 0 counts as 16.
  bool screen16 = (g.colorBitDepth == 0 ? 16 : g.colorBitDepth) == 16;
  // These three pairs follow the screen's depth. At 16 bits they take entries 6, 8 and 10,
  // otherwise the 32-bit counterparts 7, 9 and 11.
  t[0] = t[1] = screen16 ? t[6] : t[7];
  t[2] = t[3] = screen16 ? t[8] : t[9];
  t[4] = t[5] = screen16 ? t[10] : t[11];

  // A compressed format that the adapter refuses is replaced by the uncompressed entry named in
  // Fallback. DXT1 takes entry 10, the 16-bit alpha-test format, and the others entry 9, the
  // 32-bit format with alpha; both have to be filled by now.
  static const struct {
    int Number;
    D3DFORMAT Format;
    int Fallback;
    const char16_t* Line;
    const char16_t* Name;
  } kBlocks[] = {
      {12, D3DFMT_DXT1, 10, u"ＤＸＴ１テクスチャフォーマットは%s", u"D3DFMT_DXT1 です"},
      {13, D3DFMT_DXT2, 9, u"ＤＸＴ２テクスチャフォーマットは%s", u"D3DFMT_DXT2 です"},
      {14, D3DFMT_DXT3, 9, u"ＤＸＴ３テクスチャフォーマットは%s", u"D3DFMT_DXT3 です"},
      {15, D3DFMT_DXT4, 9, u"ＤＸＴ４テクスチャフォーマットは%s", u"D3DFMT_DXT4 です"},
      {16, D3DFMT_DXT5, 9, u"ＤＸＴ５テクスチャフォーマットは%s", u"D3DFMT_DXT5 です"},
  };
  for (const auto& b : kBlocks) {
    bool usable = Accepts(backBuffer, 0, b.Format);
    t[b.Number] = usable ? b.Format : t[b.Fallback];
    LogPrintfUtf16(b.Line, usable ? b.Name : u"使えません");
  }
  t[17] = t[18] = t[9];

  // The result of Choose is ignored here, because these kinds are optional: a missing one stays
  // D3DFMT_UNKNOWN and the rest are still chosen.
  for (const Choice& c : kChoices) {
    if (c.Number != 35) {
      Choose(c, backBuffer, t);
      continue;
    }
    // The 16-bit render target prefers the back buffer's own 16-bit format.
    Choice first = c;
    // A back buffer that is not R5G6B5 starts with X1R5G5B5. For X8R8G8B8 the order is therefore
    // X1R5G5B5, R5G6B5, X8R8G8B8, and the empty fourth place ends the list.
    D3DFORMAT own = backBuffer == D3DFMT_R5G6B5 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
    first.Candidates[0] = own;
    first.Candidates[1] = own == D3DFMT_R5G6B5 ? D3DFMT_X1R5G5B5 : D3DFMT_R5G6B5;
    first.Candidates[2] = D3DFMT_X8R8G8B8;
    Choose(first, backBuffer, t);
  }
  bool screen32 = (g.colorBitDepth == 0 ? 16 : g.colorBitDepth) == 32;
  // Copies render-target entries that the loop above has just chosen, so it cannot move before
  // that loop.
  t[49] = screen32 ? t[36] : t[35];
  t[50] = screen32 ? t[11] : t[10];
  // The mask screen is drawn into in the back buffer's format, with an alpha
  // channel where the device allows, so that drawing into a graph with alpha
  // keeps its alpha through the mask; the mask bytes go into an alpha
  // channel, eight bits wide where the device allows.
  d.maskColorFormat = Accepts(backBuffer, D3DUSAGE_RENDERTARGET, backBuffer) ? backBuffer : D3DFMT_UNKNOWN;
  if (backBuffer == D3DFMT_X8R8G8B8 && Accepts(backBuffer, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8))
    d.maskColorFormat = D3DFMT_A8R8G8B8;
  d.maskAlphaFormat = D3DFMT_UNKNOWN;
  // Tried from eight alpha bits to four to one, and the first accepted wins. The test asks for a
  // dynamic texture, and if none passes the format stays D3DFMT_UNKNOWN.
  for (D3DFORMAT alpha : {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5}) {
    if (Accepts(backBuffer, D3DUSAGE_DYNAMIC, alpha)) {
      d.maskAlphaFormat = alpha;
      break;
    }
  }
  LogVertexTextures(backBuffer);
  return 0;
}

// Measures whether locking the back buffer is faster than copying it through a temporary render
// target, and sets backBufferLock accordingly. It needs d.backBuffer and the format that
// ChooseFormats stored.
void Graphics_D3D9_TestBackBufferLock() {
  D3D9DeviceInfo& d = D3D9Device;
  const GraphicsSystemState& g = GraphicsSystem;
  // Set first, so that the early returns below leave locking off.
  d.backBufferLock = 0;
  // Direct3D 9 does not let a multisampled back buffer be locked, so there is nothing to time.
  if (g.multiSampleCount > 0) {
    LogWriteUtf16(u"フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n");
    return;
  }
  const ColorFormat* format = Graphics_D3D9_ColorFormatFromD3DFormat(d.backBufferFormat);
  // Four bytes per pixel are assumed for a format missing from the colour table.
  int pixelBytes = format != nullptr ? format->bytesPerPixel : 4;
  int width = g.screenWidth > 0 ? g.screenWidth : 640, height = g.screenHeight > 0 ? g.screenHeight : 480;
  int64_t lockTime = -1, targetTime = -1;
  for (int pass = 0; pass < 3; ++pass) {
    // Both times restart at -1 in each pass, so the decision rests on the third pass alone, and a
    // failure there is not hidden by an earlier success.
    lockTime = targetTime = -1;
    // Halved until the square fits the screen: 640 by 480 keeps 256, 320 by 200 gives 128.
    int e = 256;
    while (e > width || e > height) e /= 2;
    RECT square{0, 0, e, e};
    IDirect3DSurface9* memory = nullptr;
    IDirect3DSurface9* second = nullptr;
    IDirect3DSurface9* target = nullptr;
    D3DLOCKED_RECT to{}, from{};
    bool memoryLocked = false;
    // Runs once; a break leaves the pass early and still reaches the releases after the loop.
    do {
      // Lock path: the back buffer's square straight into memory.
      if (d.backBuffer == nullptr ||
          D3D9Dev_CreateOffscreenPlainSurface(e, e, d.backBufferFormat, D3DPOOL_SYSTEMMEM, &memory, nullptr) != D3D_OK ||
          D3D9Surf_LockRect(memory, &to, &square, 0) != D3D_OK) {
        break;
      }
      memoryLocked = true;
      // The clock starts after the memory surface has been created and locked, so the lock path is
      // charged only for locking, copying and unlocking the back buffer.
      uint64_t start = ClockTicks();
      if (D3D9Surf_LockRect(d.backBuffer, &from, &square, D3DLOCK_READONLY) != D3D_OK) break;
      // Copied row by row, because the two surfaces may have different pitches.
      for (int y = 0; y < e; ++y) {
        std::memcpy(static_cast<uint8_t*>(to.pBits) + static_cast<size_t>(y) * to.Pitch,
                    static_cast<const uint8_t*>(from.pBits) + static_cast<size_t>(y) * from.Pitch,
                    static_cast<size_t>(e) * pixelBytes);
      }
      D3D9Surf_UnlockRect(d.backBuffer);
      lockTime = static_cast<int64_t>(ClockTicks() - start);
      // Render-target path: a copy of the square read back from a target.
      start = ClockTicks();
      // The target is copied into a system-memory surface of the same size and format, as
      // GetRenderTargetData requires. A failure at any step leaves targetTime at -1.
      if (D3D9Dev_CreateRenderTarget(e, e, d.backBufferFormat, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr) != D3D_OK ||
          D3D9Dev_CreateOffscreenPlainSurface(e, e, d.backBufferFormat, D3DPOOL_SYSTEMMEM, &second, nullptr) != D3D_OK ||
          D3D9Dev_StretchRect(d.backBuffer, &square, target, nullptr, D3DTEXF_NONE) != D3D_OK ||
          D3D9Dev_GetRenderTargetData(target, second) != D3D_OK ||
          D3D9Surf_LockRect(second, &from, nullptr, D3DLOCK_READONLY) != D3D_OK) {
        break;
      }
      for (int y = 0; y < e; ++y) {
        std::memcpy(static_cast<uint8_t*>(to.pBits) + static_cast<size_t>(y) * to.Pitch,
                    static_cast<const uint8_t*>(from.pBits) + static_cast<size_t>(y) * from.Pitch,
                    static_cast<size_t>(e) * pixelBytes);
      }
      D3D9Surf_UnlockRect(second);
      D3D9Unk_Release(second);
      // Set to null after the release, so that the cleanup below does not release the surface a
      // second time.
      second = nullptr;
      D3D9Unk_Release(target);
      target = nullptr;
      targetTime = static_cast<int64_t>(ClockTicks() - start);
    } while (false);
    // The memory surface stays locked through both copies, which write to the same place, and is
    // unlocked here before its release.
    if (memoryLocked) D3D9Surf_UnlockRect(memory);
    if (second != nullptr) D3D9Unk_Release(second);
    if (target != nullptr) D3D9Unk_Release(target);
    if (memory != nullptr) D3D9Unk_Release(memory);
  }
  // Without a time for both paths there is nothing to compare, and locking stays off.
  if (lockTime < 0 || targetTime < 0) {
    LogWriteUtf16(u"バックバッファはロックできません\n");
    return;
  }
  // Nanoseconds are for the log; the choice below compares raw ticks, and a tie goes to the render
  // target.
  int lockNs = static_cast<int>(TicksToNs(static_cast<uint64_t>(lockTime)));
  int targetNs = static_cast<int>(TicksToNs(static_cast<uint64_t>(targetTime)));
  LogPrintfUtf16(u"バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec", lockNs, targetNs);
  if (lockTime < targetTime) {
    d.backBufferLock = 1;
    LogWriteUtf16(u"バックバッファロックを使用します\n");
  } else {
    LogWriteUtf16(u"バックバッファロックを使用しません\n");
  }
}

// Describes a Direct3D format in the core's terms, or returns null for one not in the table, such
// as the DXT formats. The result points into a static array, so it stays valid and must not be
// freed.
const ColorFormat* Graphics_D3D9_ColorFormatFromD3DFormat(D3DFORMAT format) {
  struct Entry {
    D3DFORMAT format;
    int depth;
    // Used by packed formats: R5G6B5 has 0xF800, 0x7E0 and 0x1F for red, green and blue and no
    // alpha mask.
    uint32_t r, g, b, a;
    // Used by formats described by channels, whose masks are all 0: G16R16F is two channels of 16
    // bits with the float flag set, 32 bits deep.
    int channels, bits, floatFlag;
  };
  static const Entry kEntries[] = {
      {D3DFMT_R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
      {D3DFMT_A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0},
      {D3DFMT_X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
      {D3DFMT_R5G6B5, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
      {D3DFMT_X1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0},
      {D3DFMT_A1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
      {D3DFMT_A4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
      {D3DFMT_R3G3B2, 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
      {D3DFMT_A8R3G3B2, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0},
      {D3DFMT_X4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0},
      {D3DFMT_A2B10G10R10, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000u, 0, 0, 0},
      {D3DFMT_A8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, 0, 0, 0},
      {D3DFMT_X8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
      {D3DFMT_G16R16, 32, 0, 0, 0, 0, 2, 16, 0},
      {D3DFMT_A2R10G10B10, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u, 0, 0, 0},
      {D3DFMT_A16B16G16R16, 64, 0, 0, 0, 0, 4, 16, 0},
      {D3DFMT_L8, 8, 0, 0, 0, 0, 1, 8, 0},
      {D3DFMT_A8L8, 16, 0, 0, 0, 0, 2, 8, 0},
      {D3DFMT_V8U8, 16, 0, 0, 0, 0, 2, 8, 0},
      {D3DFMT_L16, 16, 0, 0, 0, 0, 1, 16, 0},
      {D3DFMT_R16F, 16, 0, 0, 0, 0, 1, 16, 1},
      {D3DFMT_G16R16F, 32, 0, 0, 0, 0, 2, 16, 1},
      {D3DFMT_A16B16G16R16F, 64, 0, 0, 0, 0, 4, 16, 1},
      {D3DFMT_R32F, 32, 0, 0, 0, 0, 1, 32, 1},
      {D3DFMT_G32R32F, 64, 0, 0, 0, 0, 2, 32, 1},
      {D3DFMT_A32B32G32R32F, 128, 0, 0, 0, 0, 4, 32, 1},
  };
  constexpr int kCount = sizeof kEntries / sizeof kEntries[0];
  static ColorFormat formats[kCount];
  static bool built = false;
  // Converts the whole table on the first call. kEntries and formats share their index, which the
  // search below relies on.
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

// ---------------------------------------------------------------------------
// The full-brightness volume texture

int Graphics_D3D9_MaxBrightnessTexture_Create() {
  // Returns 0 once the volume is built and -1 on failure or without a device. A texture from an
  // earlier call is released first, so calling again replaces it.
  D3D9DeviceInfo& d = D3D9Device;
  if (DirectX.Device9 == nullptr) return -1;
  if (d.maxBrightnessTexture != nullptr) D3D9Unk_Release(d.maxBrightnessTexture);
  d.maxBrightnessTexture = nullptr;
  IDirect3DVolumeTexture9* source = nullptr;
  const char16_t* failure = nullptr;
  // A texture in the default pool without dynamic usage cannot be locked. The volume is therefore
  // written into a system-memory twin and transferred with UpdateTexture, which needs equal sizes
  // and formats. At four bytes a texel, each of the two takes 128 * 128 * 128 * 4 bytes, or 8 MiB.
  if (D3D9Dev_CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &d.maxBrightnessTexture,
                                  nullptr) != D3D_OK ||
      d.maxBrightnessTexture == nullptr) {
    failure = u"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n";
  } else if (D3D9Dev_CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &source,
                                         nullptr) != D3D_OK ||
             source == nullptr) {
    failure = u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失敗しました\n";
  } else {
    D3DLOCKED_BOX locked{};
    if (source->LockBox(0, &locked, nullptr, 0) != D3D_OK) {
      failure = u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに失敗しました\n";
    } else {
      FillMaxBrightnessVolume(static_cast<uint8_t*>(locked.pBits), locked.RowPitch, locked.SlicePitch);
      // The source has to be unlocked before UpdateTexture reads it.
      source->UnlockBox(0);
      D3D9Dev_UpdateTexture(source, d.maxBrightnessTexture);
    }
  }
  // The twin is needed only for the transfer and is released on success and failure alike.
  if (source != nullptr) D3D9Unk_Release(source);
  if (failure == nullptr) return 0;
  LogWriteUtf16(failure);
  // Drops the destination when a later step failed, so that the field is null and does not hold a
  // texture that was not filled.
  if (d.maxBrightnessTexture != nullptr) D3D9Unk_Release(d.maxBrightnessTexture);
  d.maxBrightnessTexture = nullptr;
  return -1;
}
