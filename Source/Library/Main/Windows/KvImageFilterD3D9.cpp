// Korvan: the Direct3D 9 frame of the graph filters: the pass set bracketed
// by the base draw parameters, the work render targets, the assembly of a
// multi-piece source, the filter pixel shaders made from the base set's
// third block (and its channel-mix table), and one pass: a pre-transformed
// quad (40-byte vertices, or 84-byte ones with eight coordinate pairs for the
// resampling filters) drawn with the pass's shader, its constants in layer 1
// of the constant table as pixel float4 registers from c0.
#include <cstring>

#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvImageFilter.h"
#include "KvImageFilterDevice.h"
#include "KvLog.h"
#include "KvShadowMap.h"

namespace {

// The work render targets: (channel type, width class, height class, slot).
int32_t g_filter9Work[3][18][18][2];
// False until the first request for a work texture fills the table with -1; static storage starts
// as zeros, which the cache test would not read as empty.
bool g_filter9WorkCleared = false;

// What the pass set changed and gives back at its end.
struct Filter9BaseDrawParams {
  // True between push and pop. It keeps a second push from overwriting the saved state with the
  // pass set's own settings, and makes a pop without a push do nothing.
  bool pushed;
  IDirect3DSurface9* targets[8];
  IDirect3DSurface9* depth;
  int32_t depthTest, lighting, fog, layers;
};
Filter9BaseDrawParams g_filter9Base;

// The first texture piece of a graph as a pass reads it.
struct Filter9Piece {
  IDirect3DBaseTexture9* texture;
  // Null for a shadow map, which has no texture record of this kind; callers that need the
  // surfaces must check it.
  D3D9TextureData* data;
  int x, y, width, height;         // the graph's part of the texture
  int textureWidth, textureHeight;
};

// A shadow map's depth texture, or null for any other handle.
ShadowMapHandleData* Filter9ShadowMap(int handle) { return handle > 0 ? ShadowMap_Lookup(handle, 0) : nullptr; }

// Resolves a handle to the texture a pass samples. Shadow maps are tried first and count as one
// piece covering their whole texture. It fails when there is no texture or a texture size is not
// positive, since callers divide by that size.
bool Filter9FirstPiece(int handle, Filter9Piece* out) {
  if (const ShadowMapHandleData* map = Filter9ShadowMap(handle)) {
    auto* texture = static_cast<IDirect3DBaseTexture9*>(map->backend[0]);
    if (texture == nullptr || map->width <= 0 || map->height <= 0) return false;
    *out = Filter9Piece{texture, nullptr, 0, 0, map->width, map->height, map->width, map->height};
    return true;
  }
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->drawPieceCount < 1 || graph->drawPieces[0].piece == nullptr) return false;
  const GraphDrawPiece& piece = graph->drawPieces[0];
  D3D9TextureData* data = D3D9TextureOf(*piece.piece);
  if (data->texture == nullptr || piece.piece->textureWidth <= 0 || piece.piece->textureHeight <= 0) return false;
  *out = Filter9Piece{data->texture, data, piece.srcX, piece.srcY, piece.width, piece.height,
                      piece.piece->textureWidth, piece.piece->textureHeight};
  // A graph held in one piece uses its own size instead of the piece's.
  if (graph->drawPieceCount == 1) out->width = graph->width, out->height = graph->height;
  return true;
}

// The surface a pass draws into: the back screen's, a shadow map's, or a
// graph's (its multisample surface when it has one).
IDirect3DSurface9* Filter9TargetSurface(int handle) {
  // Tested before any lookup, because this value names a screen and not a graph.
  if (handle == KV_TARGET_BACK_SCREEN)
    return D3D9Present.subBackBuffer != nullptr ? D3D9Present.subBackBuffer : D3D9Device.backBuffer;
  if (ShadowMapHandleData* map = Filter9ShadowMap(handle)) return Graphics_D3D9_ShadowMap_TargetSurface(map);
  Filter9Piece piece{};
  if (!Filter9FirstPiece(handle, &piece) || piece.data == nullptr) return nullptr;
  if (piece.data->multisample != nullptr) return piece.data->multisample;
  return piece.data->surfaces[0];
}

// The device state of a quad pass: blending by the output blend flag, the
// textures in samplers 0-2 with the sampling asked for, no vertex shader,
// the pixel shader given (none: the first texture copied by the stages).
void Filter9Apply(IDirect3DPixelShader9* shader, int outputBlend, IDirect3DBaseTexture9* const textures[3],
                  int sampling, int wrapThird, uint32_t fvf) {
  D3D9BlendDescription desc{};
  desc.alphaFunc = D3DCMP_ALWAYS;
  // Only the value 1 blends: a source alpha of 0.25 gives a quarter source and three quarters
  // target. Any other value uses factors one and zero, which overwrite the target.
  desc.alphaBlendEnable = outputBlend == 1 ? 1 : 0;
  desc.textureFactor = 0xFFFFFFFFu;
  desc.srcBlend = outputBlend == 1 ? D3DBLEND_SRCALPHA : D3DBLEND_ONE;
  desc.destBlend = outputBlend == 1 ? D3DBLEND_INVSRCALPHA : D3DBLEND_ZERO;
  desc.blendOp = D3DBLENDOP_ADD;
  desc.srcBlendAlpha = desc.destBlendAlpha = desc.blendOpAlpha = -1;
  desc.stageCount = 3;
  for (int i = 0; i < 3; ++i) {
    desc.stages[i] = D3D9StageRecord{reinterpret_cast<uint64_t>(textures[i]), i, -1, -1, -1, -1, -1, -1, -1};
  }
  // Stage 0 passes the texture through untouched and stage 1 ends the chain, so without a pixel
  // shader the vertex colour has no effect.
  desc.stages[0].alphaArg1 = desc.stages[0].colourArg1 = D3DTA_TEXTURE;
  desc.stages[0].alphaOp = desc.stages[0].colourOp = D3DTOP_SELECTARG1;
  desc.stages[1].alphaOp = desc.stages[1].colourOp = D3DTOP_DISABLE;
  desc.stages[1].alphaArg1 = desc.stages[1].colourArg1 = D3DTA_TEXTURE;
  desc.stages[1].alphaArg2 = desc.stages[1].colourArg2 = D3DTA_DIFFUSE;
  Graphics_D3D9_StateCache_ApplyUserBlend(&desc, 0, 0, 0);
  Graphics_D3D9_StateCache_SetDrawMode(sampling != 0 ? 1 : 0);
  for (int i = 0; i < 3; ++i) {
    // Clamping keeps samples beyond an edge on the border texels instead of fetching the opposite
    // side. Only the third texture can repeat, when wrapThird asks for it.
    const int mode = i == 2 && wrapThird ? D3DTADDRESS_WRAP : D3DTADDRESS_CLAMP;
    Graphics_D3D9_StateCache_SetAddressModes(mode, mode, mode, i);
  }
  Graphics_D3D9_StateCache_EnableDepthTest(0);
  // The vertices carry finished screen positions (XYZRHW), so no vertex shader takes part.
  Graphics_D3D9_StateCache_ClearVertexShader(0);
  if (shader != nullptr) Graphics_D3D9_StateCache_BindPixelShader(shader, 0);
  // DrawPrimitiveUP leaves stream 0 of the device without a buffer; unbinding it through the cache
  // beforehand keeps the cache in step with the device.
  Graphics_D3D9_StateCache_BindVertexBuffer(nullptr, 0);
  Graphics_D3D9_StateCache_BindIndexBuffer(nullptr);
  Graphics_D3D9_StateCache_UseFVF(fvf);
}

// Draws four vertices as a strip of two triangles. The stride must match the vertex format last
// given to Filter9Apply.
void Filter9Draw(const void* vertices, UINT stride) {
  Graphics_D3D9_EnsureSceneBegun();
  D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, vertices, stride);
  ++GraphicsSystem.drawCallCounter;
}

// The field order is fixed by the vertex format: position 16 bytes, two colours 8, two coordinate
// pairs 16, together 40.
struct Filter9Vertex {
  float x, y, z, rhw;
  uint32_t diffuse, specular;
  float u0, v0, u1, v1;
};
static_assert(sizeof(Filter9Vertex) == 40);
// Has no specular colour, so its format flags must leave that out as well: 16 + 4 + 16 floats of 4
// bytes make 84.
struct Filter9WideVertex {
  float x, y, z, rhw;
  uint32_t diffuse;
  float uv[16];
};
static_assert(sizeof(Filter9WideVertex) == 84);

// A rectangle of a texture copied into a surface by the stages, point
// sampled, without blending.
int Filter9CopyQuad(const Filter9Piece& from, const RECT& source, IDirect3DSurface9* dest, const RECT& to) {
  if (dest == nullptr) return -1;
  // Draws still queued belong to the old target and must go out before another one is bound.
  Graphics_D3D9_FlushQueuedDraws();
  Graphics_D3D9_StateCache_BindRenderTarget(dest, 0);
  IDirect3DBaseTexture9* const textures[3] = {from.texture, nullptr, nullptr};
  Filter9Apply(nullptr, 0, textures, 0, 0, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2);
  const D3D9ScreenQuadState quadState(0, 1, D3D9ScreenQuadState::kSamplers);
  const float tw = static_cast<float>(from.textureWidth), th = static_cast<float>(from.textureHeight);
  // Corner order is top left, top right, bottom left, bottom right, the zigzag a triangle strip
  // needs to cover the rectangle.
  const int xs[4] = {0, 1, 0, 1}, ys[4] = {0, 0, 1, 1};
  Filter9Vertex quad[4];
  for (int i = 0; i < 4; ++i) {
    const float x = static_cast<float>(xs[i] ? to.right : to.left), y = static_cast<float>(ys[i] ? to.bottom : to.top);
    const float u = (xs[i] ? source.right : source.left) / tw, v = (ys[i] ? source.bottom : source.top) / th;
    // Direct3D 9 puts pixel centres on whole coordinates, so the quad moves by half a pixel to
    // line up with the texels. For a 4-texel row drawn 4 pixels wide it spans -0.5 to 3.5, and
    // pixel 0 samples at 0.125, the centre of texel 0.
    quad[i] = Filter9Vertex{x - 0.5f, y - 0.5f, 0.0f, 1.0f, 0xFFFFFFFFu, 0u, u, v, u, v};
  }
  Filter9Draw(quad, sizeof(Filter9Vertex));
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The pass set

int ImageFilter_D3D9_BeginPasses(ImageFilterRequest* r, const ImageFilterParams* p) {
  int useWork = 1;
  // Set before the device check, so the request has its pass count even when nothing is pushed.
  r->passCount = ImageFilter_PassCount(KV_BACKEND_D3D9, r, p, &useWork);
  r->useWork = 1;
  if (DirectX.Device9 == nullptr || GraphicsSystem.shaderSupport != 1) return 0;
  Graphics_D3D9_FlushQueuedDraws();
  Graphics_D3D9_EnsureSceneBegun();
  return ImageFilter_D3D9_PushBaseDrawParams(r->outputBlend);
}

int ImageFilter_D3D9_EndPasses(ImageFilterRequest*) { return ImageFilter_D3D9_PopBaseDrawParams(); }

// Saves the draw state the passes disturb and switches it off. Every path returns 0, including the
// ones that find no device or state already pushed.
int ImageFilter_D3D9_PushBaseDrawParams(int) {
  Filter9BaseDrawParams& b = g_filter9Base;
  if (b.pushed || DirectX.Device9 == nullptr) return 0;
  D3D9StateCache& c = D3D9State;
  Graphics_D3D9_FlushQueuedDraws();
  b.pushed = true;
  for (int slot = 0; slot < 8; ++slot) {
    b.targets[slot] = c.renderTargets[slot];
    // Slots 1 to 7 are emptied so that a pass writes to target 0 alone. Slot 0 stays bound because
    // Direct3D 9 does not allow it to be empty.
    if (slot > 0 && b.targets[slot] != nullptr) Graphics_D3D9_StateCache_BindRenderTarget(nullptr, slot);
  }
  b.depthTest = c.zEnable;
  b.lighting = c.lighting;
  b.fog = c.fogEnable;
  b.layers = D3D9ConstTable.activeMask;
  Graphics_D3D9_StateCache_EnableDepthTest(0);
  Graphics_D3D9_StateCache_EnableLighting(0);
  Graphics_D3D9_StateCache_EnableFog(0);
  b.depth = nullptr;
  // The call adds a reference to the surface it returns, which the pop gives up after setting the
  // surface back.
  if (D3D9Dev_GetDepthStencilSurface(&b.depth) != D3D_OK) b.depth = nullptr;
  // Direct3D 9 wants a depth surface at least as large as the target; with none attached, a work
  // texture may be larger than the screen.
  D3D9Dev_SetDepthStencilSurface(nullptr);
  return 0;
}

int ImageFilter_D3D9_PopBaseDrawParams() {
  Filter9BaseDrawParams& b = g_filter9Base;
  if (!b.pushed) return 0;
  b.pushed = false;
  // Without a device there is nothing to restore, so the saved state is just forgotten.
  if (DirectX.Device9 == nullptr) {
    b = Filter9BaseDrawParams{};
    return 0;
  }
  Graphics_D3D9_FlushQueuedDraws();
  D3D9Dev_SetDepthStencilSurface(b.depth);
  if (b.depth != nullptr) D3D9Unk_Release(b.depth);
  b.depth = nullptr;
  for (int slot = 0; slot < 8; ++slot) {
    if (b.targets[slot] != nullptr) Graphics_D3D9_StateCache_BindRenderTarget(b.targets[slot], slot);
  }
  const RECT& a = GraphicsSystem.drawArea;
  // Binding target 0 resets the device's viewport to the whole surface, so the draw area is set
  // again after the targets are back. The counter is raised for this one call only.
  D3D9State.forceRefresh++;
  Graphics_D3D9_StateCache_SetViewportRect(a.left, a.top, a.right, a.bottom);
  D3D9State.forceRefresh--;
  Graphics_D3D9_StateCache_EnableLighting(b.lighting);
  Graphics_D3D9_StateCache_EnableFog(b.fog);
  Graphics_D3D9_StateCache_EnableDepthTest(b.depthTest);
  Graphics_D3D9_ConstTable_SelectLayers(&D3D9ConstTable, b.layers);
  // The next draw derives its blend, stages and shaders again.
  D3D9Draw.blendStale = 1;
  D3D9Draw.textureChanged = 1;
  D3D9State.drawSetupDirty = 1;
  return 0;
}

int ImageFilter_D3D9_SetupPassTarget(ImageFilterRequest* r, int* source, int* output) {
  // Both graphs must have a channel type the filters know, otherwise no pass is set up.
  if (ImageFilter_ChannelType(*source) < 0 || ImageFilter_ChannelType(r->destGraph) < 0) return -1;
  if (GraphicsSystem.shaderSupport != 1) {
    *output = r->destGraph;
    return 0;
  }
  // The shared routine makes the choice of textures; this back end only supplies the functions
  // that create a work texture and assemble the source.
  return ImageFilter_SetupPassTargetWith(r, source, output, ImageFilter_D3D9_GetWorkTexture, ImageFilter_D3D9_Assemble);
}

int ImageFilter_D3D9_CopyResult(ImageFilterRequest* r, int lastOutput, int lastResult) {
  // A failed last pass leaves nothing to copy and is not reported again here.
  if (lastResult < 0 || GraphicsSystem.shaderSupport != 1) return 0;
  // An output that is the destination itself needs no copy.
  if (lastOutput == r->destGraph) return 0;
  Graphics_D3D9_FlushQueuedDraws();
  const int x = r->destPos[0], y = r->destPos[1];
  const int divisor = r->divisor > 0 ? r->divisor : 1;
  // The size of the reduced result: a source 640 wide with divisor 4 leaves 160 columns to copy.
  const int w = (r->srcRect[2] - r->srcRect[0]) / divisor, h = (r->srcRect[3] - r->srcRect[1]) / divisor;
  if (Filter9ShadowMap(r->destGraph) != nullptr) {
    // A shadow map takes the output through its render surface, drawn
    // inside the pass set's draw settings.
    const RECT area{x, y, x + w, y + h};
    ImageFilter_D3D9_PushBaseDrawParams(0);
    const int result = ImageFilter_D3D9_CopyRect(lastOutput, &area, r->destGraph, &area);
    ImageFilter_D3D9_PopBaseDrawParams();
    return result;
  }
  // The output is read at the destination position, not at 0, 0, because DrawPass places its quad
  // there in work textures too.
  return Graph_CopyFromTarget(lastOutput, 0, 0, x, y, x + w, y + h, x, y, r->destGraph);
}

// Returns the cached target for this channel type, size class and slot, creating it on first need.
// The two slots let one work texture be read while the other is written.
int ImageFilter_D3D9_GetWorkTexture(int channelType, int width, int height, int slot) {
  if (!g_filter9WorkCleared) {
    // Filling every byte with 0xFF makes each 32-bit entry -1, the mark for no texture.
    std::memset(g_filter9Work, 0xFF, sizeof g_filter9Work);
    g_filter9WorkCleared = true;
  }
  const int type = channelType < 0 ? 0 : channelType > 2 ? 2 : channelType;
  // A class is the exponent of a power of two: classes 9 and 8 give 512 x 256. Requests of the
  // same classes share one texture, and a class must stay below 18 to fit the table.
  const int wc = ImageFilter_SizeClass(width), hc = ImageFilter_SizeClass(height);
  int32_t& cached = g_filter9Work[type][wc][hc][slot != 0 ? 1 : 0];
  // The lookup catches a handle that was deleted in the meantime; it is then created anew.
  if (cached != -1 && Graph_Lookup(cached, 0) != nullptr) return cached;
  GraphCreateSettings settings;
  InitScreenGraphSettings(&settings, 32, 1);
  // Types 1 and 2 are four-channel float targets with 16 and 32 bits per channel; type 0 keeps the
  // ordinary screen graph settings.
  if (type != 0) {
    settings.floatFlag = 1;
    settings.renderTargetFloat = 1;
    settings.channelCount = 4;
    settings.channelBitDepth = type == 2 ? 32 : 16;
  }
  const int handle = Graph_CreateBlank(&settings, 1 << wc, 1 << hc, 0, 0, 0, 0);
  if (handle < 0) {
    LogPrintfUtf16(u"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", 1 << wc, 1 << hc);
    // The entry stays empty, so the next request tries again.
    cached = -1;
    return -1;
  }
  cached = handle;
  // The registered address points into the static table, so it remains valid however long the
  // graph lives.
  SetHandleLostFlag(handle, &cached);
  return handle;
}

// Draws the pieces of a split graph side by side into one target, so that a pass can sample the
// source as a single texture. A missing piece ends it with -1, with the earlier pieces already
// drawn.
int ImageFilter_D3D9_Assemble(int source, int work) {
  GraphHandleData* graph = Graph_Lookup(source, 0);
  IDirect3DSurface9* target = Filter9TargetSurface(work);
  if (graph == nullptr || target == nullptr) return -1;
  for (int i = 0; i < graph->drawPieceCount; i++) {
    const GraphDrawPiece& piece = graph->drawPieces[i];
    if (piece.piece == nullptr) return -1;
    D3D9TextureData* data = D3D9TextureOf(*piece.piece);
    if (data->texture == nullptr) return -1;
    // The part and its size stay zero because Filter9CopyQuad takes its rectangle separately and
    // reads only the texture and the texture size.
    const Filter9Piece from{data->texture, data, 0, 0, 0, 0, piece.piece->textureWidth, piece.piece->textureHeight};
    const RECT in{piece.srcX, piece.srcY, piece.srcX + piece.width, piece.srcY + piece.height};
    // A piece with destX 1024 and width 256 lands in columns 1024 to 1280 of the target.
    const RECT to{piece.destX, piece.destY, piece.destX + piece.width, piece.destY + piece.height};
    if (Filter9CopyQuad(from, in, target, to) != 0) return -1;
  }
  return 0;
}

int ImageFilter_D3D9_CopyRect(int source, const RECT* from, int dest, const RECT* to) {
  Filter9Piece piece{};
  if (!Filter9FirstPiece(source, &piece)) return -1;
  // The caller's rectangle is relative to the graph, so it moves by the place of the first piece
  // in its texture. Further pieces are not read.
  const RECT in{from->left + piece.x, from->top + piece.y, from->right + piece.x, from->bottom + piece.y};
  return Filter9CopyQuad(piece, in, Filter9TargetSurface(dest), *to);
}

// ---------------------------------------------------------------------------
// Shaders

int ImageFilter_D3D9_NewShader(const void* code, uint32_t size) {
  if (DirectX.Device9 == nullptr) return -1;
  return ImageFilter_NewShaderHandle(code, size);
}

// Looks the bytecode up by name in the shader archive and makes a handle of it; an unknown name or
// empty code gives -1.
int ImageFilter_D3D9_LoadShader(const char* name, int) {
  int32_t size = 0;
  const uint8_t* code = Graphics_D3D9_ShaderArchive_FindC(name, &size);
  if (code == nullptr || size <= 0) return -1;
  return ImageFilter_D3D9_NewShader(code, static_cast<uint32_t>(size));
}

int ImageFilter_D3D9_TableShader(int number) {
  // Code exists only once the base set is loaded, and single slots may still be empty.
  if (number < 0 || number >= KV_D3D9_BASE_B_SLOTS || !D3D9Sets.baseDone || D3D9Sets.codeB[number] == nullptr)
    return -1;
  return ImageFilter_D3D9_NewShader(D3D9Sets.codeB[number], static_cast<uint32_t>(D3D9Sets.sizeB[number]));
}

void ImageFilter_D3D9_ReleaseShaders() { ImageFilter_DeleteShaderHandles(); }

// ---------------------------------------------------------------------------
// One pass

int ImageFilter_D3D9_DrawPass(int shader, ImageFilterRequest* r, int sampling, int divisor, int second,
                              const float* corners, int third, int wrapThird) {
  Filter9Piece source{};
  if (!Filter9FirstPiece(r->sourceGraph, &source)) return -1;
  IDirect3DSurface9* dest = Filter9TargetSurface(r->destGraph);
  if (dest == nullptr) return -1;
  auto* pixelShader = static_cast<IDirect3DPixelShader9*>(ImageFilter_ShaderDeviceObject(shader));
  if (pixelShader == nullptr) return -1;
  if (divisor < 1) divisor = 1;
  const int w = r->srcRect[2] - r->srcRect[0], h = r->srcRect[3] - r->srcRect[1];
  // A later pass reads what the one before it wrote at the destination position.
  const int sx = (r->passIndex > 0 ? r->destPos[0] : r->srcRect[0]) + source.x;
  const int sy = (r->passIndex > 0 ? r->destPos[1] : r->srcRect[1]) + source.y;
  // Integer division drops the remainder: a width of 101 with divisor 4 draws 25 columns.
  const int dx = r->destPos[0], dy = r->destPos[1], dw = w / divisor, dh = h / divisor;
  // The second texture's corners, in its texture's coordinates.
  Filter9Piece secondPiece{};
  float s0[2] = {0, 0}, s1[2] = {0, 0};
  // A blend request brings its own second graph, which takes the place of the argument.
  const int secondGraph = r->isBlend ? r->blendGraph : second;
  if (secondGraph != -1 || r->isBlend) {
    if (!Filter9FirstPiece(secondGraph, &secondPiece)) return -1;
    const float tw = static_cast<float>(secondPiece.textureWidth), th = static_cast<float>(secondPiece.textureHeight);
    // By default the second texture's whole part is stretched over the quad.
    int x1 = secondPiece.x, y1 = secondPiece.y, x2 = secondPiece.x + secondPiece.width,
        y2 = secondPiece.y + secondPiece.height;
    if (r->isBlend && r->useBlendPos) {
      x1 = r->blendX1 + secondPiece.x, y1 = r->blendY1 + secondPiece.y;
      // Without scaling the far corner lies one source size from the near one, so texels and
      // source pixels match one to one. With blendX1 32, w 256, no piece offset and a 512-wide
      // texture, u runs from 0.0625 to 0.5625.
      x2 = (r->scaleBlend ? r->blendX2 : r->blendX1 + w) + secondPiece.x;
      y2 = (r->scaleBlend ? r->blendY2 : r->blendY1 + h) + secondPiece.y;
    }
    s0[0] = x1 / tw, s0[1] = y1 / th, s1[0] = x2 / tw, s1[1] = y2 / th;
  }
  Filter9Piece thirdPiece{};
  if (third != -1 && !Filter9FirstPiece(third, &thirdPiece)) return -1;
  IDirect3DBaseTexture9* textures[3] = {source.texture, secondPiece.texture, thirdPiece.texture};
  // A texture the pass also draws into is read from a copy in work slot 1.
  for (int i = 1; i < 3; ++i) {
    const Filter9Piece& p = i == 1 ? secondPiece : thirdPiece;
    // Surfaces are compared instead of handles, as reading and writing clash on the device's
    // surface. The null test comes first because an absent texture has no graph to look up.
    if (p.texture == nullptr || Filter9TargetSurface(i == 1 ? secondGraph : third) != dest) continue;
    const int work = ImageFilter_D3D9_GetWorkTexture(0, p.textureWidth, p.textureHeight, 1);
    Filter9Piece copy{};
    if (work < 0 || !Filter9FirstPiece(work, &copy)) return -1;
    const RECT all{0, 0, p.textureWidth, p.textureHeight};
    if (Filter9CopyQuad(p, all, Filter9TargetSurface(work), all) != 0) return -1;
    textures[i] = copy.texture;
  }
  Graphics_D3D9_FlushQueuedDraws();
  MV1_FlushBatchedDraw();
  // Bound only now, since a copy made above leaves the work surface as target 0.
  Graphics_D3D9_StateCache_BindRenderTarget(dest, 0);
  const float tw = static_cast<float>(source.textureWidth), th = static_cast<float>(source.textureHeight);
  const int xs[4] = {0, 1, 0, 1}, ys[4] = {0, 0, 1, 1};
  if (corners != nullptr) {
    // The resampling filters: each corner's place and its eight pairs.
    Filter9Apply(pixelShader, r->outputBlend, textures, sampling, wrapThird,
                 D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX8);
    // The pass samples as it set above; the rest of what a draw left goes.
    const D3D9ScreenQuadState quadState(0, 0, D3D9ScreenQuadState::kSamplers);
    Filter9WideVertex quad[4];
    for (int i = 0; i < 4; ++i) {
      // Each corner takes 21 floats: the position in the first two, the sixteen coordinates from
      // the sixth on, with the three between not read. Four corners need 84 floats, in the strip
      // order of the other quads. The divisor and the source rectangle play no part in this form.
      const float* c = corners + 21 * i;
      quad[i] = Filter9WideVertex{c[0] - 0.5f, c[1] - 0.5f, 0.0f, 1.0f, 0u, {}};
      for (int k = 0; k < 16; ++k) quad[i].uv[k] = c[5 + k];
    }
    Filter9Draw(quad, sizeof(Filter9WideVertex));
    return 0;
  }
  Filter9Apply(pixelShader, r->outputBlend, textures, sampling, wrapThird,
               D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2);
  const D3D9ScreenQuadState quadState(0, 0, D3D9ScreenQuadState::kSamplers);
  Filter9Vertex quad[4];
  for (int i = 0; i < 4; ++i) {
    const float x = static_cast<float>(dx + xs[i] * dw), y = static_cast<float>(dy + ys[i] * dh);
    // The coordinates span the full source size while the position spans the divided one: with w
    // 256 and divisor 4, 64 pixels cover 256 texels, four per pixel.
    const float u = (sx + xs[i] * w) / tw, v = (sy + ys[i] * h) / th;
    quad[i] = Filter9Vertex{x - 0.5f, y - 0.5f, 0.0f, 1.0f, 0u, 0u, u, v, xs[i] ? s1[0] : s0[0], ys[i] ? s1[1] : s0[1]};
  }
  Filter9Draw(quad, sizeof(Filter9Vertex));
  return 0;
}

int ImageFilter_D3D9_RunPass(ImageFilterRequest* r, int slot, const char* name, const float* constants, int count,
                             int sampling, int divisor, int second, int, const float* corners, int third,
                             int wrapThird) {
  if (DirectX.Device9 == nullptr || GraphicsSystem.shaderSupport != 1) return -1;
  // The slot alone identifies the shader, so a slot must always come with the same name; the name
  // is read only while the slot is empty. A failed load is not stored, and the next call tries
  // again.
  if (ImageFilterShaderCache[slot] < 0) {
    const int shader = ImageFilter_D3D9_LoadShader(name, 1);
    if (shader < 0) {
      ImageFilter_LogShaderFailure(name);
      return -1;
    }
    ImageFilter_StoreShader(slot, shader);
  }
  float registers[KV_D3D9_CONST_REGISTERS * 4] = {};
  // Rounds up to whole registers: 6 constants take 2, and the last two floats stay zero from the
  // initialiser. The count must not exceed four times KV_D3D9_CONST_REGISTERS, the size of the
  // buffer.
  const int used = count > 0 ? (count + 3) / 4 : 0;
  if (count > 0) std::memcpy(registers, constants, sizeof(float) * count);
  // This selection outlasts the pass; the pop brings back the layers saved by the push.
  Graphics_D3D9_ConstTable_SelectLayers(&D3D9ConstTable, 3);
  if (used > 0) Graphics_D3D9_ConstTable_SetValues(&D3D9ConstTable, 3, 1, 0, registers, used, 1);
  const int result =
      ImageFilter_D3D9_DrawPass(ImageFilterShaderCache[slot], r, sampling, divisor, second, corners, third, wrapThird);
  // Flushed before the constants are cleared, so that no pending draw loses them.
  Graphics_D3D9_FlushQueuedDraws();
  // Clears just the registers this pass set, also after a failed draw, so the next pass does not
  // inherit them.
  if (used > 0) Graphics_D3D9_ConstTable_ClearRange(&D3D9ConstTable, 3, 1, 0, used);
  return result;
}
