// Korvan: the Direct3D 11 back end's library draw set-ups: the normal one of
// 2D and unlit drawing (pixel shader, alpha test, colour factor and blend
// state from the draw-settings record) and the 3D one of lit vertices
// (shaders of the 3D pack, chosen by lights, fog and shadow maps). Leans on
// the state cache, the draw settings, the vertex batch and the shader packs.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvLog.h"

namespace {

// The draw mode with its remaps: 0 becomes 14 on a target with alpha, 3 becomes 16.
int BaseMode(int mode) {
  if (mode < 0 || mode >= KV_D3D11_BLEND_MODES) mode = 0;
  if (mode == 0 && D3D11Backend.targetHasAlpha) mode = 14;
  if (mode == 3) mode = 16;
  return mode;
}

// The library buffer 4 colour factor in effect (its first four floats).
bool FactorDiffers(const float* factor) {
  const float* pixel = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_PIXEL);
  return pixel == nullptr || std::memcmp(pixel, factor, 4 * sizeof(float)) != 0;
}

// Wipe border values for a border size above 1 (all integer divisions truncate).
void WipeFactor(int p, int n, float* s, float* w) {
  int scale = 1280, threshold = 1024, gain = 64;
  *s = 4.0f;
  if (n > 128) {
    scale = 512, threshold = 256, gain = 255;
    *s = 1.0f;
  } else if (n > 64) {
    scale = 768, threshold = 512, gain = 128;
    *s = 2.0f;
  }
  int q = scale - scale * p / 255;
  if (q >= threshold)
    *w = static_cast<float>((q - threshold) * gain / 256) / 255.0f;
  else
    *w = static_cast<float>(255 - q * 255 / threshold) / -255.0f;
}

}  // namespace

int Graphics_D3D11_Shader_AlphaTestVariant(int enable, int func) { return enable && func != 5 ? 1 : 0; }

// The plain image n stands in for textured[2n]: the image alone, stage set 0,
// the image's colour used, n the image's alpha left out, the default alpha test.
ID3D11PixelShader* Graphics_D3D11_Shader_Chosen() {
  const D3D11ShaderObjects& s = D3D11Shaders;
  ID3D11PixelShader* bound = D3D11State.pixelShader;
  for (int n = 0; n < KV_D3D11_PLAIN_SLOTS; ++n) {
    if (bound != nullptr && bound == s.plain[n]) return s.textured[2 * n];
  }
  return bound;
}

namespace {

// The lowest alpha byte of the batch's textured 2D vertices (their colours
// are B, G, R, A bytes).
int LowestVertexAlpha(const uint8_t* vertices, int count) {
  int lowest = 255;
  for (int i = 0; i < count && lowest > 0; ++i) {
    uint32_t colour = 0;
    std::memcpy(&colour, vertices + static_cast<size_t>(i) * sizeof(D3D11Vertex2DTex) + offsetof(D3D11Vertex2DTex, color),
                sizeof colour);
    lowest = std::min(lowest, static_cast<int>(colour >> 24));
  }
  return lowest;
}

// True for an image texture whose texels all read within 0-1 (unsigned
// normalised formats), so that times a vertex colour they need no clamping
// to 1. Not for a texture that is also a draw target: llvmpipe's fast path of
// this short shader (Mesa 22) reads a texture kept in the window's byte order
// with red and blue swapped, and which order a draw target is kept in is the
// GL's choice.
bool PlainImageTexture(ID3D11Texture2D* texture) {
  if (texture == nullptr) return false;
  D3D11_TEXTURE2D_DESC desc{};
  D3D11Tex2D_GetDesc(texture, &desc);
  if ((desc.BindFlags & D3D11_BIND_RENDER_TARGET) != 0) return false;
  switch (desc.Format) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_B5G6R5_UNORM:
    case DXGI_FORMAT_B5G5R5A1_UNORM:
    case DXGI_FORMAT_B4G4R4A4_UNORM:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_R8G8_UNORM:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16G16_UNORM:
    case DXGI_FORMAT_BC1_UNORM:
    case DXGI_FORMAT_BC2_UNORM:
    case DXGI_FORMAT_BC3_UNORM:
    case DXGI_FORMAT_BC7_UNORM:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Graphics_D3D11_Shader_UsePlainWhenSame(const uint8_t* vertices, int count) {
  D3D11ShaderObjects& s = D3D11Shaders;
  D3D11StateCache& c = D3D11State;
  ID3D11PixelShader* chosen = Graphics_D3D11_Shader_Chosen();
  ID3D11PixelShader* want = chosen;
  const float* p = Graphics_D3D11_ConstBuffer_LibraryFloats(KV_D3D11_CB_PIXEL);
  // Nothing added (addColour 0), so the colour, an image texel within 0-1
  // times the vertex colour, needs no clamping; no multiplication by alpha
  // (misc.x 0); and an alpha test ("greater" than the reference r) that
  // passes every pixel: any alpha when r is below 0; with the image's alpha
  // left out the alpha is the vertices' own, which passes when every
  // vertex's alpha byte is above r. No fog either (the plain image has none).
  const bool fog = c.fogEnable && c.fogMode >= 1 && c.fogMode <= 3;
  if (!fog && p != nullptr && p[16] == 0.0f && p[17] == 0.0f && p[18] == 0.0f && p[4] == 0.0f && chosen != nullptr &&
      (chosen == s.textured[0] || chosen == s.textured[2]) && PlainImageTexture(D3D11Draw.texture)) {
    const float reference = std::floor(p[5] * 255.0f + 0.5f);
    for (int n = 0; n < KV_D3D11_PLAIN_SLOTS; ++n) {
      if (chosen != s.textured[2 * n] || s.plainRefused[n]) continue;
      if (reference >= 0.0f && (n == 0 || static_cast<float>(LowestVertexAlpha(vertices, count)) <= reference)) continue;
      if (s.plain[n] == nullptr && Graphics_D3D11_CreatePixelShaderList(&D3D11Packs.plain[n], &s.plain[n], 1) != 0) {
        s.plain[n] = nullptr;
        s.plainRefused[n] = 1;
        continue;
      }
      want = s.plain[n];
    }
  }
  if (want == c.pixelShader) return;
  D3D11Ctx_PSSetShader(want, nullptr, 0);
  c.pixelShader = want;
}

int Graphics_D3D11_Shader_NormalDraw_Setup() {
  if (!D3D11Dev_Exists()) return -1;
  D3D11DrawSettings& d = D3D11Draw;
  D3D11StateCache& c = D3D11State;
  VertexBatch& v = D3D11Batch;
  d.shaderSelectionDirty = 0;
  d.textureChanged = 0;
  c.drawSetupDirty = 1;

  int mode = BaseMode(d.blendMode);
  if (d.texture != nullptr && (mode == 0 || mode == 14)) {
    bool toAlpha = d.blendTexture == nullptr
                       ? d.alphaBlendNeeded == 1
                       : d.blendImageType == 1 ||
                             ((d.blendImageType == 0 || d.blendImageType == 2) &&
                              (d.alphaBlendNeeded == 1 || d.alphaTestUsable == 1));
    if (toAlpha) mode = 1;
  }
  const D3D11BlendModeRow& row = D3D11BlendModeTable[mode];
  const int k = row.shaderKind;
  const bool rowBlend = row.blend.BlendEnable != 0;
  int noAlpha = d.alphaBlendNeeded || d.alphaTestUsable ? 0 : 1;
  if (noAlpha && c.depthDesc.DepthEnable && d.blendTexture == nullptr) noAlpha = 0;

  bool testOn = d.alphaTestMode != -1;
  int testFunc = d.alphaTestMode, testRef = d.alphaTestRef;
  bool factorSet = false;
  float factor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  ID3D11PixelShader* shader = nullptr;
  ID3D11ShaderResourceView* views[11] = {};
  int viewCount = 0;
  int nonDefault = Graphics_D3D11_Shader_AlphaTestVariant(testOn, testFunc);
  auto entry = [&](int ignore, int variant) { return ((k * 2 + ignore) * 2 + variant) * 2 + nonDefault; };

  if (d.texture == nullptr) {
    v.vertexKind = 0;
    v.discard = 0;
    shader = D3D11Shaders.untextured[k * 2 + nonDefault];
  } else if (d.blendTexture == nullptr) {
    v.vertexKind = 1;
    v.discard = 0;
    if (d.alphaTestMode == -1) {
      if (d.alphaTestUsable == 1) {
        testOn = true, testFunc = 5, testRef = 16;
      } else if (rowBlend && row.alphaTestWanted == 1) {
        testOn = true, testFunc = 5, testRef = 0;
      }
    }
    nonDefault = Graphics_D3D11_Shader_AlphaTestVariant(testOn, testFunc);
    shader = D3D11Shaders.textured[entry(d.ignoreImageColor ? 1 : 0, noAlpha)];
    views[0] = d.textureView;
    viewCount = 1;
  } else {
    v.vertexKind = 2;
    views[0] = d.textureView;
    views[1] = d.blendTextureView;
    viewCount = 2;
    int group = -1;
    switch (d.blendImageType) {
      case 0:
        if (d.alphaTestMode == -1 && (d.alphaTestUsable == 1 || rowBlend || d.alphaBlendNeeded == 1))
          testOn = true, testFunc = 5, testRef = 0;
        factor[3] = static_cast<float>(d.blendType0Param) / 255.0f;
        factorSet = true;
        group = 1;
        v.discard = 0;
        break;
      case 1:
        v.discard = d.blendBorderParam == 255 ? 1 : 0;
        if (d.blendBorderSize <= 1) {
          mode = 0;
          testOn = true, testFunc = 7;
          testRef = d.blendBorderParam == 0 && (d.alphaBlendNeeded || d.alphaTestUsable) ? 1 : d.blendBorderParam;
          factor[0] = factor[1] = factor[3] = 0.0f;
          factor[2] = 1.0f;
        } else {
          testOn = false;
          factor[0] = factor[1] = 0.0f;
          WipeFactor(d.blendBorderParam, d.blendBorderSize, &factor[2], &factor[3]);
        }
        factorSet = true;
        group = 2;
        break;
      case 2:
        if (d.alphaTestMode == -1 && rowBlend) testOn = true, testFunc = 5, testRef = 0;
        group = 3;
        v.discard = 0;
        break;
      default:
        break;
    }
    nonDefault = Graphics_D3D11_Shader_AlphaTestVariant(testOn, testFunc);
    if (group > 0) shader = D3D11Shaders.textured[group * 56 + entry(d.ignoreImageColor ? 1 : 0, noAlpha)];
  }
  c.alphaTestNonDefault = nonDefault;
  Graphics_D3D11_VertexBatch_Map();

  if (Graphics_D3D11_ShadowMapsInUse()) {
    for (int slot = 0; slot < 3; ++slot) {
      ID3D11ShaderResourceView* view = Graphics_D3D11_ShadowMapView(slot);
      if (view == nullptr) continue;
      views[8 + slot] = view;
      if (Graphics_D3D11_StateCache_SetAddressModeU(3, 8 + slot) == 0 &&
          Graphics_D3D11_StateCache_SetAddressModeV(3, 8 + slot) == 0)
        Graphics_D3D11_StateCache_SetAddressModeW(3, 8 + slot);
      Graphics_D3D11_StateCache_SetSamplerFilter(0x15, 8 + slot);
      viewCount = 9 + slot;
    }
  }
  if (viewCount > 0) Graphics_D3D11_StateCache_BindTextureViews(0, viewCount, views);

  int wantRef = testOn ? testRef : -1, wantFunc = testOn ? testFunc : 5;
  if (c.alphaTestRef != wantRef) Graphics_D3D11_StateCache_SetAlphaTestRef(wantRef);
  if (c.alphaTestFunc != wantFunc) Graphics_D3D11_StateCache_SetAlphaTestFunc(wantFunc);
  if (factorSet && FactorDiffers(factor))
    Graphics_D3D11_StateCache_SetModulateRGBA(factor[0], factor[1], factor[2], factor[3]);

  const int* p = d.blendParams;
  const int want[9] = {mode, p[0], p[1], p[2], p[3], p[4], p[5], p[6], d.keepDestAlpha};
  if (std::memcmp(want, c.blendKey, sizeof want) != 0)
    Graphics_D3D11_StateCache_SelectBlend(mode, p[0], p[1], p[2], p[3], p[4], p[5], p[6], d.keepDestAlpha);

  if (Graphics_D3D11_Shader_Chosen() != shader) {
    D3D11Ctx_PSSetShader(shader, nullptr, 0);
    c.pixelShader = shader;
    c.pixelShaderNormal = 1;
  }
  return 0;
}

void Graphics_D3D11_Shader_Select3D(int* vertexSlot, int* pixelSlot) {
  const D3D11DrawSettings& d = D3D11Draw;
  const D3D11StateCache& c = D3D11State;
  int mode = d.blendMode < 0 || d.blendMode >= KV_D3D11_BLEND_MODES ? 0 : d.blendMode;
  if (mode == 0) {
    if (d.texture != nullptr && d.alphaBlendNeeded == 1)
      mode = 1;
    else if (D3D11Backend.targetHasAlpha)
      mode = 14;
  }
  if (mode == 3) mode = 16;
  const int k = D3D11BlendModeTable[mode].shaderKind;
  const int a = c.alphaTestNonDefault ? 1 : 0;
  const int shadow = Graphics_D3D11_ShadowMapsInUse() ? 1 : 0;
  const int f = c.fogEnable && c.fogMode >= 0 && c.fogMode <= 3 ? c.fogMode : 0;  // the packs know modes 0-3
  const int32_t* first = D3D11Groups3DFirst;
  const D3D11ShaderCode* code = D3D11Packs.shader3D;
  if (GraphicsSystem.shadowMapDrawing) {
    *vertexSlot = first[KV_3D_C];
    *pixelSlot = first[KV_3D_F] + a;
    return;
  }
  if (!c.lightingEnable) {
    *vertexSlot = first[KV_3D_D] + f;
    *pixelSlot = first[KV_3D_G] + k * 2 + a;
    return;
  }
  int t[6];
  for (int i = 0; i < 6; ++i) t[i] = c.lightEnabled[i] ? static_cast<int>(c.lights[i].Type) & 3 : 0;
  int l6 = D3D11Packs.sixLights[t[0] * 1024 + t[1] * 256 + t[2] * 64 + t[3] * 16 + t[4] * 4 + t[5]];
  int l3 = D3D11Packs.threeLights[t[0] * 16 + t[1] * 4 + t[2]];
  auto kind = [](int type) { return type == 0 ? 0 : type == 3 ? 2 : 1; };
  int r = D3D11Packs.reducedLights[kind(t[0]) * 9 + kind(t[1]) * 3 + kind(t[2])];
  int vertexA = first[KV_3D_A] + shadow * 4 + f;
  int pixelB = first[KV_3D_B] + ((shadow * 84 + l6) * 7 + k) * 2 + a;
  if ((GraphicsSystem.lightEnabledCount > 3 || D3D11Backend.modelShading) && code[vertexA].size != 0 &&
      code[pixelB].size != 0) {
    *vertexSlot = vertexA;
    *pixelSlot = pixelB;
    return;
  }
  *vertexSlot = first[KV_3D_E] + (shadow * 4 + f) * 20 + l3;
  *pixelSlot = first[KV_3D_H] + ((shadow * 10 + r) * 7 + k) * 2 + a;
}

int Graphics_D3D11_Shader_Normal3DDraw_Setup() {
  if (!Graphics_D3D11_ShaderPack_Open3D()) return 0;
  D3D11DrawSettings& d = D3D11Draw;
  D3D11StateCache& c = D3D11State;
  int opaque = !d.alphaBlendNeeded && !d.alphaTestUsable && !c.depthDesc.DepthEnable ? 1 : 0;
  if (opaque != d.litOpaqueSwitch) Graphics_D3D11_DrawSet_LitOpaqueSwitch(opaque);
  int vertexSlot = 0, pixelSlot = 0;
  Graphics_D3D11_Shader_Select3D(&vertexSlot, &pixelSlot);
  const D3D11ShaderCode& vertexCode = D3D11Packs.shader3D[vertexSlot];
  const D3D11ShaderCode& pixelCode = D3D11Packs.shader3D[pixelSlot];
  ID3D11DeviceChild*& vertexObject = D3D11Shaders.objects3D[vertexSlot];
  ID3D11DeviceChild*& pixelObject = D3D11Shaders.objects3D[pixelSlot];
  if (vertexObject == nullptr) {
    ID3D11VertexShader* made = nullptr;
    if (vertexCode.size == 0 ||
        D3D11Dev_CreateVertexShader(vertexCode.code, static_cast<SIZE_T>(vertexCode.size), nullptr, &made) != S_OK) {
      LogWriteUtf16(u"Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました\n");
      return 0;
    }
    vertexObject = made;
  }
  auto* vertex = static_cast<ID3D11VertexShader*>(vertexObject);
  if (c.vertexShader != vertex || c.forceRefresh) {
    D3D11Ctx_VSSetShader(vertex, nullptr, 0);
    c.vertexShader = vertex;
    c.vertexShaderNormal = 0;
    c.drawSetupDirty = 1;
  }
  if (c.geometryShader != nullptr) Graphics_D3D11_StateCache_ClearGeometryShader();
  if (pixelObject == nullptr) {
    ID3D11PixelShader* made = nullptr;
    if (pixelCode.size == 0 ||
        D3D11Dev_CreatePixelShader(pixelCode.code, static_cast<SIZE_T>(pixelCode.size), nullptr, &made) != S_OK) {
      LogWriteUtf16(u"Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました\n");
      return 0;
    }
    pixelObject = made;
  }
  auto* pixel = static_cast<ID3D11PixelShader*>(pixelObject);
  if (c.pixelShader != pixel || c.forceRefresh) {
    D3D11Ctx_PSSetShader(pixel, nullptr, 0);
    c.pixelShader = pixel;
    c.pixelShaderNormal = 0;
    c.drawSetupDirty = 1;
  }
  return 1;
}
