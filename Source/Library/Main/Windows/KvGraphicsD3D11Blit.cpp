// Korvan: the Direct3D 11 back end's texture blit: one textured quad from a
// rectangle of a texture into a rectangle of a render target, outside the
// normal drawing path (sub back buffer copies, draw-target and desktop
// copies, the filters' and masks' passes), with fixed state objects of its
// own; the state cache's state is put back afterwards. Leans on the common
// vertex buffer, the copy input layouts and shaders, and the call layer.
#include <cfloat>
#include <cstring>
#include <initializer_list>

#include "KvGraphicsD3D11.h"
#include "KvLog.h"

// Copies one textured quad into a render target with direct calls to the device context, leaving
// the state cache's records untouched. Initialize creates the fixed state objects that the blit
// binds, so it has to succeed first, and Terminate releases them. A blit submits queued draws,
// builds four vertices from rectangles or from given corners, uploads them, binds its own state
// and draws. It then binds again what the cache has on record, which is why the cache must not be
// updated on the way.
D3D11BlitObjects D3D11Blit;

namespace {

// The full LOD range leaves mip selection unclamped. MaxAnisotropy and ComparisonFunc have no
// effect with the point and linear filters used here.
D3D11_SAMPLER_DESC SamplerDesc(D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE address) {
  D3D11_SAMPLER_DESC d{};
  d.Filter = filter;
  d.AddressU = d.AddressV = d.AddressW = address;
  d.MipLODBias = 0.0f;
  d.MaxAnisotropy = 16;
  d.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
  d.MinLOD = -FLT_MAX;
  d.MaxLOD = FLT_MAX;
  return d;
}

// The plain form is source * 1 + target * 0, an overwrite. The alpha form weights by source alpha,
// in the alpha channel too: at source alpha 0.5, colour 0.8 over 0.2 gives 0.4 + 0.1 = 0.5.
D3D11_BLEND_DESC BlendDesc(bool alpha) {
  D3D11_BLEND_DESC d{};
  for (D3D11_RENDER_TARGET_BLEND_DESC& t : d.RenderTarget) {
    t.BlendEnable = TRUE;
    t.SrcBlend = t.SrcBlendAlpha = D3D11_BLEND_ONE;
    t.DestBlend = t.DestBlendAlpha = D3D11_BLEND_ZERO;
    t.BlendOp = t.BlendOpAlpha = D3D11_BLEND_OP_ADD;
    t.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  }
  if (alpha) {
    // Slot 0 is enough: IndependentBlendEnable stays FALSE from the zero initialisation, so
    // Direct3D applies this slot to all targets.
    D3D11_RENDER_TARGET_BLEND_DESC& t = d.RenderTarget[0];
    t.SrcBlend = t.SrcBlendAlpha = D3D11_BLEND_SRC_ALPHA;
    t.DestBlend = t.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  }
  return d;
}

template <typename Object>
void Release(D3D11LiveKind kind, Object*& object) {
  // Clearing the caller's pointer makes a repeated release do nothing and lets Initialize see that
  // the object is gone.
  if (object != nullptr) D3D11_ReleaseCounted(kind, object);
  object = nullptr;
}

// Returns true in all cases so that it can follow a failed creation behind &&: the message is
// logged only if the creation failed, and the condition then holds.
bool Failed(const char16_t* message) {
  LogWriteUtf16(message);
  return true;
}

// The rectangle, or all of a texture of that size.
RECT Whole(const RECT* rect, const D3D11_TEXTURE2D_DESC& desc) {
  // A given rectangle is passed on as it is, without clipping to the texture.
  if (rect != nullptr) return *rect;
  return RECT{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)};
}

}  // namespace

// Objects that already exist are kept. The first failure logs its message and returns -1, leaving
// what was created before it for Terminate to release.
int Graphics_D3D11_BlitTexture_Initialize() {
  D3D11BlitObjects& b = D3D11Blit;
  LogWriteUtf16(u"画像の単純転送処理の初期化... ");
  if (b.copyBlend == nullptr) {
    D3D11_BLEND_DESC copy = BlendDesc(false), alpha = BlendDesc(true);
    if (D3D11Dev_CreateBlendState(&copy, &b.copyBlend) != S_OK &&
        Failed(u"単純転送用の ID3D11BlendState の作成に失敗しました\n"))
      return -1;
    if (D3D11Dev_CreateBlendState(&alpha, &b.alphaBlend) != S_OK &&
        Failed(u"単純アルファブレンド転送用の ID3D11BlendState の作成に失敗しました\n"))
      return -1;
  }
  // The order is fixed by the blit, which picks index 0 for point, 1 for bilinear and 2 for the
  // wrapping third texture.
  const struct {
    D3D11_FILTER filter;
    D3D11_TEXTURE_ADDRESS_MODE address;
    const char16_t* message;
  } samplers[3] = {
      {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP,
       u"最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
      {D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP,
       u"バイリニア補間単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
      {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_WRAP,
       u"最近点サンプリング及びWRAP単純転送用の ID3D11SamplerState の作成に失敗しました\n"},
  };
  for (int i = 0; i < 3; ++i) {
    if (b.samplers[i] != nullptr) continue;
    D3D11_SAMPLER_DESC desc = SamplerDesc(samplers[i].filter, samplers[i].address);
    if (D3D11Dev_CreateSamplerState(&desc, &b.samplers[i]) != S_OK && Failed(samplers[i].message)) return -1;
  }
  if (b.raster == nullptr) {
    D3D11_RASTERIZER_DESC desc{};
    desc.FillMode = D3D11_FILL_SOLID;
    // Clockwise triangles count as front faces, which matches the corner order of the blit's
    // strip. A target rectangle flipped along one axis would turn the winding round and be culled.
    // Scissoring stays off from the zero initialisation.
    desc.CullMode = D3D11_CULL_BACK;
    desc.FrontCounterClockwise = FALSE;
    desc.DepthClipEnable = TRUE;
    if (D3D11Dev_CreateRasterizerState(&desc, &b.raster) != S_OK &&
        Failed(u"単純転送用の ID3D11RasterizerState の作成に失敗しました\n"))
      return -1;
  }
  if (b.depth == nullptr) {
    D3D11_DEPTH_STENCIL_DESC desc{};
    desc.DepthEnable = FALSE;
    desc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    desc.DepthFunc = D3D11_COMPARISON_ALWAYS;
    desc.StencilEnable = FALSE;
    desc.StencilReadMask = desc.StencilWriteMask = 0xFF;
    // Zero is not a member of the stencil operation and comparison enums, so both faces get valid
    // values although stencil is off.
    for (D3D11_DEPTH_STENCILOP_DESC* face : {&desc.FrontFace, &desc.BackFace}) {
      face->StencilFailOp = face->StencilDepthFailOp = face->StencilPassOp = D3D11_STENCIL_OP_KEEP;
      face->StencilFunc = D3D11_COMPARISON_ALWAYS;
    }
    if (D3D11Dev_CreateDepthStencilState(&desc, &b.depth) != S_OK &&
        Failed(u"単純転送用の ID3D11DepthStencilState の作成に失敗しました\n"))
      return -1;
  }
  LogWriteUtf16(u"成功\n");
  return 0;
}

int Graphics_D3D11_BlitTexture_Terminate() {
  D3D11BlitObjects& b = D3D11Blit;
  for (ID3D11SamplerState*& s : b.samplers) Release(KV_D3D11_SAMPLERSTATE, s);
  Release(KV_D3D11_RASTERSTATE, b.raster);
  Release(KV_D3D11_DEPTHSTATE, b.depth);
  Release(KV_D3D11_BLENDSTATE, b.copyBlend);
  Release(KV_D3D11_BLENDSTATE, b.alphaBlend);
  return 0;
}

int Graphics_D3D11_BlitTexture(ID3D11Texture2D* source, ID3D11ShaderResourceView* sourceView, const RECT* sourceRect,
                               ID3D11Texture2D* dest, ID3D11RenderTargetView* destView, const RECT* destRect,
                               int bilinear, int alphaBlend, ID3D11VertexShader* vertexShader,
                               ID3D11PixelShader* pixelShader, ID3D11Texture2D* second,
                               ID3D11ShaderResourceView* secondView, const RECT* secondRect, const float* corners,
                               ID3D11Texture2D* third, ID3D11ShaderResourceView* thirdView, uint8_t thirdWrap) {
  // Queued draws come earlier in drawing order and may touch the source or the target, so they go
  // out first.
  Graphics_D3D11_FlushQueuedDraws();
  D3D11_TEXTURE2D_DESC sourceDesc{}, destDesc{}, secondDesc{};
  D3D11Tex2D_GetDesc(source, &sourceDesc);
  D3D11Tex2D_GetDesc(dest, &destDesc);
  if (second != nullptr) D3D11Tex2D_GetDesc(second, &secondDesc);
  const float dw = static_cast<float>(destDesc.Width), dh = static_cast<float>(destDesc.Height);
  // These sizes are divisors below. An empty texture means nothing to copy and counts as success.
  if (dw <= 0.0f || dh <= 0.0f || sourceDesc.Width == 0 || sourceDesc.Height == 0) return 0;

  // Sized for the larger vertex form, 18 floats or 72 bytes. The rectangle form uses 6 floats, 24
  // bytes: x, y, u, v and a second u, v that stays zero without a second texture.
  float vertices[4 * 18] = {};
  int stride = 24;
  if (corners == nullptr) {
    RECT s = Whole(sourceRect, sourceDesc), d = Whole(destRect, destDesc);
    RECT t = second != nullptr ? Whole(secondRect, secondDesc) : RECT{};
    const float sw = static_cast<float>(sourceDesc.Width), sh = static_cast<float>(sourceDesc.Height);
    const float tw = secondDesc.Width > 0 ? static_cast<float>(secondDesc.Width) : 1.0f;
    const float th = secondDesc.Height > 0 ? static_cast<float>(secondDesc.Height) : 1.0f;
    for (int i = 0; i < 4; ++i) {
      // Bit 0 selects right and bit 1 bottom, giving top left, top right, bottom left, bottom
      // right, the order a triangle strip needs for a quad.
      bool right = (i & 1) != 0, bottom = (i & 2) != 0;
      float* v = &vertices[i * 6];
      // Pixels become clip coordinates from -1 to 1: x 160 on a target 640 wide gives 320 / 640 -
      // 1 = -0.5. Y is negated because clip space points up while pixel rows count down.
      v[0] = 2.0f * static_cast<float>(right ? d.right : d.left) / dw - 1.0f;
      v[1] = -(2.0f * static_cast<float>(bottom ? d.bottom : d.top) / dh - 1.0f);
      v[2] = static_cast<float>(right ? s.right : s.left) / sw;
      v[3] = static_cast<float>(bottom ? s.bottom : s.top) / sh;
      if (second != nullptr) {
        v[4] = static_cast<float>(right ? t.right : t.left) / tw;
        v[5] = static_cast<float>(bottom ? t.bottom : t.top) / th;
      }
    }
  } else {
    stride = 72;
    for (int i = 0; i < 4; ++i) {
      // Each corner takes 21 floats: a pixel position in the first two and 16 texture coordinate
      // values from index 5, copied unchanged. Indices 2 to 4 are not read, and the three
      // rectangles are ignored in this form.
      const float* c = &corners[i * 21];
      float* v = &vertices[i * 18];
      v[0] = 2.0f * c[0] / dw - 1.0f;
      v[1] = -(2.0f * c[1] / dh - 1.0f);
      std::memcpy(&v[2], &c[5], 16 * sizeof(float));
    }
  }
  // Needs 96 bytes for rectangles or 288 for corners. Both early exits here come before any
  // binding, so there is nothing to put back, and they return 0 as well.
  if (Graphics_D3D11_SharedVertexBuffer_Reserve(4 * stride) != 0) return 0;
  ID3D11Buffer* buffer = D3D11Backend.commonVertexBuffer;
  if (!Graphics_D3D11_SharedBuffer_Fill(buffer, vertices, 4 * stride)) return 0;

  D3D11BlitObjects& b = D3D11Blit;
  D3D11StateCache& c = D3D11State;
  // Bound before the source view: Direct3D 11 refuses a shader view of a texture that is still
  // bound for output, as the source may be from earlier drawing. No depth view is attached.
  D3D11Ctx_OMSetRenderTargets(1, &destView, nullptr);
  D3D11Ctx_PSSetShaderResources(0, 1, &sourceView);
  if (secondView != nullptr) D3D11Ctx_PSSetShaderResources(1, 1, &secondView);
  if (thirdView != nullptr) D3D11Ctx_PSSetShaderResources(2, 1, &thirdView);
  D3D11_VIEWPORT viewport{0.0f, 0.0f, dw, dh, 0.0f, 1.0f};
  D3D11Ctx_RSSetViewports(1, &viewport);
  ID3D11SamplerState* sampler = b.samplers[bilinear ? 1 : 0];
  D3D11Ctx_PSSetSamplers(0, 1, &sampler);
  if (second != nullptr) D3D11Ctx_PSSetSamplers(1, 1, &sampler);
  if (third != nullptr) {
    // Wrapping applies to the third texture alone and always uses point sampling; otherwise it
    // shares the sampler chosen by bilinear.
    ID3D11SamplerState* thirdSampler = thirdWrap ? b.samplers[2] : sampler;
    D3D11Ctx_PSSetSamplers(2, 1, &thirdSampler);
  }
  D3D11Ctx_RSSetState(b.raster);
  D3D11Ctx_OMSetDepthStencilState(b.depth, 0);
  const FLOAT factor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  D3D11Ctx_OMSetBlendState(alphaBlend ? b.alphaBlend : b.copyBlend, factor, 0xFFFFFFFFu);
  D3D11Ctx_IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // The input layout follows the vertex form, so a vertex shader supplied by the caller must
  // accept the inputs of that form.
  D3D11Ctx_IASetInputLayout(corners != nullptr ? D3D11Backend.copy8Layout : D3D11Backend.copyLayout);
  D3D11Ctx_PSSetShader(pixelShader != nullptr ? pixelShader : D3D11Shaders.copyPixel, nullptr, 0);
  ID3D11VertexShader* standard = corners != nullptr ? D3D11Shaders.copy8Vertex : D3D11Shaders.copyVertex;
  D3D11Ctx_VSSetShader(vertexShader != nullptr ? vertexShader : standard, nullptr, 0);
  // The cache tells whether a geometry shader is bound; it would otherwise run on the quad. The
  // same test decides below whether to bind it again.
  if (c.geometryShader != nullptr) D3D11Ctx_GSSetShader(nullptr, nullptr, 0);
  const UINT strides[1] = {static_cast<UINT>(stride)}, offsets[1] = {0};
  D3D11Ctx_IASetVertexBuffers(0, 1, &buffer, strides, offsets);
  D3D11Ctx_Draw(4, 0);
  ++GraphicsSystem.drawCallCounter;

  // Back to the state cache's state.
  const UINT cachedStrides[1] = {static_cast<UINT>(c.vertexStride)};
  D3D11Ctx_IASetVertexBuffers(0, 1, &c.vertexBuffer, cachedStrides, offsets);
  D3D11Ctx_VSSetShader(c.vertexShader, nullptr, 0);
  D3D11Ctx_PSSetShader(c.pixelShader, nullptr, 0);
  if (c.geometryShader != nullptr) D3D11Ctx_GSSetShader(c.geometryShader, nullptr, 0);
  D3D11Ctx_IASetInputLayout(c.inputLayout);
  D3D11Ctx_IASetPrimitiveTopology(static_cast<D3D11_PRIMITIVE_TOPOLOGY>(c.topology));
  D3D11Ctx_OMSetBlendState(c.blend, factor, 0xFFFFFFFFu);
  D3D11Ctx_OMSetDepthStencilState(c.depth, 0);
  D3D11Ctx_RSSetState(c.raster);
  D3D11Ctx_PSSetSamplers(0, 1, &c.samplers[0]);
  if (second != nullptr) D3D11Ctx_PSSetSamplers(1, 1, &c.samplers[1]);
  if (thirdView != nullptr) D3D11Ctx_PSSetSamplers(2, 1, &c.samplers[2]);
  // The targets go back before the cached views: a cached view may belong to the texture just
  // written, and it can be bound only once that texture has left the output.
  Graphics_D3D11_StateCache_ApplyRenderTargets();
  D3D11Ctx_RSSetViewports(1, &c.viewport);
  D3D11Ctx_PSSetShaderResources(0, 1, &c.views[0]);
  if (secondView != nullptr) D3D11Ctx_PSSetShaderResources(1, 1, &c.views[1]);
  if (thirdView != nullptr) D3D11Ctx_PSSetShaderResources(2, 1, &c.views[2]);
  return 0;
}
