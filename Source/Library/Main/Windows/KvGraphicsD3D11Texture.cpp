// Korvan: the Direct3D 11 back end's graph textures: the device objects of
// every texture piece (plain, mip-mapped, cube, render target with or
// without multisampling and its own depth buffer), their release, and the
// upload of image rectangles with the lower mip levels built on the way.
// Leans on the DirectX call layer (any-thread forms for load workers), the
// image area's transcoder and halving, and the graph records.
#include <algorithm>
#include <cstring>

#include "KvASyncLoad.h"
#include "KvBaseImageLoad.h"
#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvShadowMap.h"

// Turns each piece of a shared graph image into Direct3D 11 textures and views, fills them from
// CPU images and takes them down again. Creation has to come before a transfer, because the
// transfer reads the texture pointer from the piece record and fails on null. A transfer clips the
// source rectangle against the pieces, then takes the single-level or the mip path, and both end
// in UpdateSubresource calls. Release goes through the state cache first, so that no bound slot
// keeps a dead pointer. Main-thread transfers share the one scratch block declared here, while
// load workers allocate their own.
D3D11TransferBuffer D3D11Transfer;

namespace {

// Kinds 1 to 7 count as block-compressed; 0 and negative values do not, so a caller may pass a
// negative kind for an absent image.
bool IsBlockKind(int kind) { return kind >= 1 && kind <= 7; }
// The block kinds a texture takes unconverted (DXT2 and DXT4 never).
bool IsUploadableBlock(int kind) { return kind == 1 || kind == 3 || kind == 5 || kind == 6 || kind == 7; }

// A mipCount of 0 or 1 both mean one level, so the loops and pointer arrays sized from this have
// at least one entry. Creation, release and transfer must agree on this count, since the arrays do
// not store their own length.
int LevelCount(const GraphSharedImage* image) { return image->mipCount > 1 ? image->mipCount : 1; }
int FaceCount(const GraphSharedImage* image) { return image->format.cubeMap ? 6 : 1; }

// A texture or view of a graph may still be a bound target.
template <typename T>
void ReleaseAs(T*& object, ULONG (*release)(IUnknown*)) {
  // The cache has to forget the pointer while the object is still alive. Were the order reversed,
  // a new object allocated at the same address could be taken for one already bound.
  if (object != nullptr) {
    Graphics_D3D11_StateCache_Forget(object);
    release(object);
  }
  object = nullptr;
}

// The level count must be the one the views were created with, because it is the only record of
// the array's length. Each pointer is nulled after its release, so a second call on the same piece
// does nothing.
void ReleaseDepthObjects(D3D11TextureData* t, int levels) {
  if (t->depthViews != nullptr) {
    for (int i = 0; i < levels; ++i) ReleaseAs(t->depthViews[i], D3D11DSV_Release);
    KV_FREE(t->depthViews);
    t->depthViews = nullptr;
  }
  if (t->depthShaderView != nullptr) {
    Graphics_D3D11_ShaderResourceView_Release(t->depthShaderView);
    t->depthShaderView = nullptr;
  }
  ReleaseAs(t->depthTexture, D3D11Tex2D_Release);
}

// Room for a transfer: the common buffer on the main thread, a private
// block for a load worker (the caller frees it). Null when it cannot be had.
uint8_t* TransferRoom(uint32_t bytes, int worker, const char16_t* workerMessage) {
  // The common block is shared and unguarded, so a worker must not touch it. A worker's block
  // belongs to that one transfer and goes back through FreeRoom; the common block stays allocated
  // for the next main-thread transfer.
  if (worker) {
    auto* block = static_cast<uint8_t*>(KV_ALLOC(bytes));
    if (block == nullptr) LogWriteUtf16(workerMessage);
    return block;
  }
  if (Graphics_D3D11_Texture_SetupCommonBuffer(bytes) != 0) return nullptr;
  return D3D11Transfer.block;
}

// The worker flag must match the one given to TransferRoom. With worker 0 the pointer is the
// common block, and freeing it here would leave D3D11Transfer pointing at released memory.
void FreeRoom(uint8_t* block, int worker) {
  if (worker && block != nullptr) KV_FREE(block);
}

const char16_t* const kDxtMessage = u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";

}  // namespace

// ---------------------------------------------------------------------------
// Creation and release

int Graphics_D3D11_Texture_Create(GraphSharedImage* image, int worker) {
  // Returns -1 without a device and 0 for a software image, which needs no device objects. Most
  // objects are made only where the record still holds null, so a repeated call fills gaps instead
  // of replacing textures. On failure, what was already made stays in the records until
  // Graphics_D3D11_Texture_Release is called.
  if (!D3D11Dev_Exists()) return -1;
  if (!image->format.hardware) return 0;
  // A texture supplied from outside is borrowed: its pointer is stored without adding a reference,
  // and release compares against platformTexture to leave it alone.
  const bool outside = image->platformTexture != nullptr;
  const DXGI_FORMAT format = static_cast<DXGI_FORMAT>(Graphics_D3D11_FormatOfTexture(image->textureFormat));
  // An outside texture may have a format with no table entry, since its real format is read from
  // its own description further down.
  if (!outside && format == 0) {
    LogWriteUtf16(u"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    return -1;
  }
  const TextureFormatDesc& desc = image->format;
  const bool cube = desc.cubeMap != 0;
  const bool target = desc.renderTarget != 0;
  const int levels = LevelCount(image);
  const int faces = FaceCount(image);
  // One sample is the default, and it holds for cube maps, outside textures and devices below
  // feature level 10.0. Otherwise count and quality go by address into the fitting call, and
  // everything below uses the values it leaves, so that the colour and depth textures agree in
  // sampling.
  UINT count = 1, quality = 0;
  if (!outside && desc.multiSampleCount != 0 && !cube && D3D11Settings.featureLevel >= D3D_FEATURE_LEVEL_10_0) {
    count = desc.multiSampleCount;
    quality = desc.multiSampleQuality;
    D3D11Dev_FitMultiSample_AnyThread(format, &count, &quality, 0, worker);
  }
  const int screenSamples = GraphicsSystem.multiSampleCount;
  // The clamp keeps an out-of-range depthFormat inside the three-entry lookups: 5 becomes 2 and -1
  // becomes 0. One index picks the texture, shader view and depth-stencil formats, which must stay
  // compatible with one another.
  const int depthIndex = std::clamp(image->depthFormat, 0, 2);
  const DXGI_FORMAT depthFormat = static_cast<DXGI_FORMAT>(D3D11Backend.depthTextureFormats[depthIndex]);
  const DXGI_FORMAT depthViewFormat = static_cast<DXGI_FORMAT>(D3D11Backend.depthViewFormats[depthIndex]);
  const DXGI_FORMAT depthStencilFormat = static_cast<DXGI_FORMAT>(D3D11Backend.depthStencilFormats[depthIndex]);

  for (int p = 0; p < image->pieceCount; ++p) {
    GraphTexturePiece& piece = image->pieces[p];
    D3D11TextureData* t = D3D11TextureOf(piece);
    image->format.managed = 0;
    t->format = format;
    if (outside) {
      t->texture = static_cast<ID3D11Texture2D*>(image->platformTexture);
      // The description supplies the actual format, which the shader view below uses and
      // D3D11_NeedsImageDecode later reads from the record.
      D3D11_TEXTURE2D_DESC od{};
      D3D11Tex2D_GetDesc(t->texture, &od);
      t->format = od.Format;
    } else {
      D3D11_TEXTURE2D_DESC td{};
      td.Width = static_cast<UINT>(piece.textureWidth);
      td.Height = static_cast<UINT>(piece.textureHeight);
      td.MipLevels = static_cast<UINT>(levels);
      td.ArraySize = static_cast<UINT>(faces);
      td.Format = format;
      td.Usage = D3D11_USAGE_DEFAULT;
      td.BindFlags = D3D11_BIND_SHADER_RESOURCE | (target ? D3D11_BIND_RENDER_TARGET : 0);
      td.MiscFlags = cube ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;
      // The multisampled texture is made in addition to the ordinary one, not in its place. The
      // target views are made on it, while the shader view and image uploads use the
      // single-sampled texture, which is why SampleDesc is set again before the second creation.
      if (t->multisampleTexture == nullptr && count > 1) {
        td.SampleDesc = {count, quality};
        if (D3D11Dev_CreateTexture2D_AnyThread(&td, nullptr, &t->multisampleTexture, worker) != S_OK) {
          t->multisampleTexture = nullptr;
          LogWriteUtf16(u"マルチサンプルテクスチャの作成に失敗しました\n");
          return -1;
        }
      }
      if (t->texture == nullptr) {
        td.SampleDesc = {1, 0};
        if (D3D11Dev_CreateTexture2D_AnyThread(&td, nullptr, &t->texture, worker) != S_OK) {
          t->texture = nullptr;
          LogWriteUtf16(u"テクスチャの作成に失敗しました\n");
          return -1;
        }
      }
      if (target) {
        const int viewCount = faces * levels;
        // One pointer for each face and level. The array must start out as nulls, because the loop
        // takes a non-null entry for a finished view and release walks the whole array even after
        // a creation that stopped halfway.
        if (t->targetViews == nullptr) {
          t->targetViews = static_cast<ID3D11RenderTargetView**>(KV_CALLOC(sizeof(void*) * viewCount));
          if (t->targetViews == nullptr) {
            LogWriteUtf16(
                u"テクスチャ用レンダーターゲットビューのアドレスを保存するためのメモリの確保に失敗しました\n");
            return -1;
          }
        }
        for (int face = 0; face < faces; ++face) {
          for (int level = 0; level < levels; ++level) {
            // Views are laid out face by face, with the levels of a face side by side. A cube with
            // 4 levels has 24 entries, and face 2, level 1 sits at 2 * 4 + 1 = 9.
            // Graphics_D3D11_Graph_TargetView uses the same formula.
            ID3D11RenderTargetView*& view = t->targetViews[face * levels + level];
            if (view != nullptr) continue;
            D3D11_RENDER_TARGET_VIEW_DESC rd{};
            rd.Format = format;
            // A cube face is addressed as a one-slice window of a texture array. A multisampled
            // view has no level to choose, so its description needs nothing beyond the dimension.
            if (cube) {
              rd.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
              rd.Texture2DArray.MipSlice = static_cast<UINT>(level);
              rd.Texture2DArray.FirstArraySlice = static_cast<UINT>(face);
              rd.Texture2DArray.ArraySize = 1;
            } else if (count > 1) {
              rd.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
            } else {
              rd.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
              rd.Texture2D.MipSlice = static_cast<UINT>(level);
            }
            ID3D11Texture2D* of = t->multisampleTexture != nullptr ? t->multisampleTexture : t->texture;
            if (D3D11Dev_CreateRenderTargetView_AnyThread(of, &rd, &view, worker) != S_OK) {
              view = nullptr;
              LogPrintfUtf16(
                  u"テクスチャ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                  static_cast<int>(format), piece.textureWidth, piece.textureHeight);
              return -1;
            }
          }
        }
        // The depth rule: a target whose sampling differs from the screen's,
        // or one that asks, gets a depth buffer of its own.
        const bool own = (screenSamples == 1 && count > 1) || (screenSamples > 1 && count == 1) ||
                         image->hasDepthBuffer != 0;
        // The old depth objects go before the new ones are made, so a repeated call neither leaks
        // them nor keeps a depth buffer that is no longer wanted. For example, with 4 screen
        // samples and a target count of 1, own is true and a fresh buffer follows; with 4 and 4 it
        // depends on hasDepthBuffer.
        ReleaseDepthObjects(t, levels);
        if (own) {
          D3D11_TEXTURE2D_DESC dd{};
          dd.Width = static_cast<UINT>(piece.textureWidth);
          dd.Height = static_cast<UINT>(piece.textureHeight);
          dd.MipLevels = static_cast<UINT>(levels);
          // A single slice serves all faces of a cube target, so the depth views are counted by
          // level alone. Sampling has to match the colour target, as Direct3D refuses to bind a
          // target and a depth buffer with different sample counts.
          dd.ArraySize = 1;
          dd.Format = depthFormat;
          dd.SampleDesc = {count, quality};
          dd.Usage = D3D11_USAGE_DEFAULT;
          dd.BindFlags = D3D11_BIND_DEPTH_STENCIL |
                         (depthFormat == DXGI_FORMAT_D16_UNORM ? 0 : D3D11_BIND_SHADER_RESOURCE);
          if (D3D11Dev_CreateTexture2D_AnyThread(&dd, nullptr, &t->depthTexture, worker) != S_OK) {
            t->depthTexture = nullptr;
            // Some devices refuse a depth texture that shaders can also read, so the second
            // attempt asks for depth use only. The shader view for it then cannot be made and
            // stays null, which creation accepts.
            dd.BindFlags = D3D11_BIND_DEPTH_STENCIL;
            if (D3D11Dev_CreateTexture2D_AnyThread(&dd, nullptr, &t->depthTexture, worker) != S_OK) {
              t->depthTexture = nullptr;
              LogWriteUtf16(u"書き込み専用マルチサンプル深度テクスチャの作成に失敗しました\n");
              return -1;
            }
          }
          t->depthViews = static_cast<ID3D11DepthStencilView**>(KV_CALLOC(sizeof(void*) * levels));
          if (t->depthViews == nullptr) {
            LogWriteUtf16(u"深度バッファ用深度ステンシルビューのアドレスを保存するためのメモリの確保に失敗しました\n");
            return -1;
          }
          for (int level = 0; level < levels; ++level) {
            D3D11_DEPTH_STENCIL_VIEW_DESC vd{};
            // The texture, its depth-stencil view and its shader view each use a format of their
            // own, since a resource that serves both as depth buffer and as shader input is read
            // through different formats.
            vd.Format = depthStencilFormat;
            if (count > 1) {
              vd.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
            } else {
              vd.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
              vd.Texture2D.MipSlice = static_cast<UINT>(level);
            }
            if (D3D11Dev_CreateDepthStencilView_AnyThread(t->depthTexture, &vd, &t->depthViews[level], worker) !=
                S_OK) {
              t->depthViews[level] = nullptr;
              LogWriteUtf16(u"深度バッファ用深度ステンシルビューの作成に失敗しました\n");
              return -1;
            }
          }
        }
      }
    }
    if (t->shaderView == nullptr) {
      D3D11_SHADER_RESOURCE_VIEW_DESC sd{};
      // Uses the piece's recorded format instead of the local one, because for an outside texture
      // only the record holds the right value.
      sd.Format = static_cast<DXGI_FORMAT>(t->format);
      if (cube) {
        sd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
        sd.TextureCube.MipLevels = static_cast<UINT>(levels);
      } else {
        sd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        sd.Texture2D.MipLevels = static_cast<UINT>(levels);
      }
      if (D3D11Dev_CreateShaderResourceView_AnyThread(t->texture, &sd, &t->shaderView, worker) != S_OK) {
        t->shaderView = nullptr;
        LogPrintfUtf16(u"テクスチャ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                       static_cast<int>(sd.Format), piece.textureWidth, piece.textureHeight);
        return -1;
      }
    }
    // Depth in D16_UNORM was created without the shader-resource flag, so no view is tried for it.
    if (t->depthTexture != nullptr && t->depthShaderView == nullptr && depthFormat != DXGI_FORMAT_D16_UNORM) {
      D3D11_SHADER_RESOURCE_VIEW_DESC sd{};
      sd.Format = depthViewFormat;
      sd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
      sd.Texture2D.MipLevels = static_cast<UINT>(levels);
      if (D3D11Dev_CreateShaderResourceView_AnyThread(t->depthTexture, &sd, &t->depthShaderView, worker) != S_OK)
        t->depthShaderView = nullptr;  // a depth view is optional
    }
    // New textures hold undefined contents, so targets start as transparent black and depth as
    // 1.0, the far end of the range. Outside textures are skipped: their contents belong to their
    // owner, and no target views were made for them here.
    if (target && !outside) {
      const float clear[4] = {0, 0, 0, 0};
      for (int i = 0; i < faces * levels; ++i) {
        if (t->targetViews[i] != nullptr) D3D11Ctx_ClearRenderTargetView_AnyThread(t->targetViews[i], clear, worker);
      }
      if (t->depthViews != nullptr) {
        for (int i = 0; i < levels; ++i) {
          if (t->depthViews[i] != nullptr)
            D3D11Ctx_ClearDepthStencilView_AnyThread(t->depthViews[i], D3D11_CLEAR_DEPTH, 1.0f, 0, worker);
        }
      }
    }
  }
  return 0;
}

// Needs the image's format, mipCount and platformTexture unchanged since creation, as the first
// two give the array lengths and the last tells a borrowed texture from an owned one. Every
// pointer is nulled, so calling it twice, or after a failed creation, releases nothing a second
// time.
int Graphics_D3D11_Texture_Release(GraphSharedImage* image) {
  if (!image->format.hardware) return 0;
  const int levels = LevelCount(image);
  const int views = FaceCount(image) * levels;
  for (int p = 0; p < image->pieceCount; ++p) {
    D3D11TextureData* t = D3D11TextureOf(image->pieces[p]);
    if (t->targetViews != nullptr) {
      for (int i = 0; i < views; ++i) ReleaseAs(t->targetViews[i], D3D11RTV_Release);
      KV_FREE(t->targetViews);
      t->targetViews = nullptr;
    }
    if (t->shaderView != nullptr) {
      Graphics_D3D11_ShaderResourceView_Release(t->shaderView);
      t->shaderView = nullptr;
    }
    ReleaseAs(t->multisampleTexture, D3D11Tex2D_Release);
    // Only a texture made here is released. A borrowed one merely has its pointer cleared by the
    // next line.
    if (t->texture != nullptr && t->texture != image->platformTexture) ReleaseAs(t->texture, D3D11Tex2D_Release);
    t->texture = nullptr;
    ReleaseDepthObjects(t, levels);
  }
  return 0;
}

// Takes over the caller's reference: the view must not be used afterwards, and the caller nulls
// its own pointer. Null is accepted and ignored.
int Graphics_D3D11_ShaderResourceView_Release(ID3D11ShaderResourceView* view) {
  if (view == nullptr) return 0;
  bool unbound = false;
  for (int slot = 0; slot < KV_D3D11_VIEW_SLOTS; ++slot) {
    if (D3D11State.views[slot] != view) continue;
    // Queued draws may still rely on this view, so they go out before the first slot is cleared.
    // One flush is enough for all slots, which is why unbound guards it; the same view can sit in
    // several slots at once.
    if (!unbound) Graphics_D3D11_FlushQueuedDraws();
    ID3D11ShaderResourceView* none = nullptr;
    Graphics_D3D11_StateCache_BindTextureViews(slot, 1, &none);
    D3D11State.views[slot] = nullptr;
    unbound = true;
  }
  if (unbound && D3D11Dev_Exists()) {
    // The cached draw texture is dropped and the setup marked dirty, so that the next draw binds
    // its textures anew and does not trust state from before the unbinding.
    if (!D3D11State.forceRefresh) Graphics_D3D11_FlushQueuedDraws();
    D3D11Draw.texture = nullptr;
    D3D11Draw.textureView = nullptr;
    D3D11Draw.textureChanged = 1;
    D3D11Draw.shaderSelectionDirty = 1;
    D3D11State.drawSetupDirty = 1;
  }
  // A view kept as the bound image or blend texture must not outlive it there.
  if (D3D11Draw.textureView == view) {
    D3D11Draw.texture = nullptr;
    D3D11Draw.textureView = nullptr;
    D3D11Draw.textureChanged = 1;
    D3D11Draw.shaderSelectionDirty = 1;
  }
  if (D3D11Draw.blendTextureView == view) {
    D3D11Draw.blendTexture = nullptr;
    D3D11Draw.blendTextureView = nullptr;
    D3D11Draw.textureChanged = 1;
    D3D11Draw.shaderSelectionDirty = 1;
  }
  // The release comes last, after the slots and the remembered draw textures have let go of the
  // pointer.
  D3D11SRV_Release(view);
  return 0;
}

// Whether an image of a block kind must be decoded before it goes into a
// texture of a DXGI format (0 for plain pixels and for no image).
static int BlockNeedsDecode(uint32_t format, int kind) {
  // A block image can go up untouched only where its kind and the texture's format are an exact
  // pair. Kind 1 in a BC1_UNORM texture gives 0, but in a BC3_UNORM texture it gives 1. Kinds 2
  // and 4 have no pair and give 1 for any format.
  if (kind < 0 || !IsBlockKind(kind)) return 0;
  switch (kind) {
    case 1: return format != DXGI_FORMAT_BC1_UNORM;
    case 3: return format != DXGI_FORMAT_BC2_UNORM;
    case 5: return format != DXGI_FORMAT_BC3_UNORM;
    case 6: return format != DXGI_FORMAT_BC7_UNORM;
    case 7: return format != DXGI_FORMAT_BC7_UNORM_SRGB;
    default: return 1;  // DXT2 and DXT4
  }
}

void Graphics_D3D11_Texture_CheckBlockFormat(const GraphSharedImage* image, int kind, int* decode, int alphaKind,
                                             int* alphaDecode) {
  // A software image has no block-compressed storage, so there any block kind has to be decoded.
  // Either result pointer may be null when the caller does not need that answer.
  const bool hardware = image->format.hardware != 0;
  const uint32_t format = hardware ? Graphics_D3D11_FormatOfTexture(image->textureFormat) : 0;
  if (decode != nullptr) *decode = hardware ? BlockNeedsDecode(format, kind) : IsBlockKind(kind) ? 1 : 0;
  if (alphaDecode != nullptr)
    *alphaDecode = hardware ? BlockNeedsDecode(format, alphaKind) : alphaKind >= 0 && IsBlockKind(alphaKind) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Transfer

int Graphics_D3D11_Texture_SetupCommonBuffer(uint32_t bytes) {
  // The block only grows, and growth does not keep the old contents, so a caller must finish with
  // it before asking again. A request that fits returns at once; one for 0 bytes still allocates
  // 1, so that success means a non-null block.
  D3D11TransferBuffer& b = D3D11Transfer;
  if (bytes <= b.size && b.block != nullptr) return 0;
  if (b.block != nullptr) KV_FREE(b.block);
  b.block = static_cast<uint8_t*>(KV_ALLOC(bytes > 0 ? bytes : 1));
  // After a failed growth nothing is held, so no later transfer writes
  // through the freed or missing block.
  b.size = b.block != nullptr ? bytes : 0;
  if (b.block == nullptr) {
    LogWriteUtf16(u"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_Texture_SetupCommonBuffer]\n");
    return -1;
  }
  return 0;
}

void Graphics_D3D11_Texture_TerminateCommonBuffer() {
  if (D3D11Transfer.block != nullptr) KV_FREE(D3D11Transfer.block);
  // Resetting pointer and size together lets a later setup call start from nothing.
  D3D11Transfer = D3D11TransferBuffer{};
}

int Graphics_D3D11_Texture_TransferImage(const RECT* source, int destX, int destY, int handle,
                                         const BASEIMAGE* image, const BASEIMAGE* alpha, int redAsAlpha,
                                         int transparent, int pieceMode, int worker) {
  // Clips the source rectangle, placed at destX and destY, against each piece and uploads the
  // overlap. An empty rectangle is a success with no work. When one piece fails the loop stops
  // with -1, and pieces handled before it keep their new pixels.
  if (!D3D11Dev_Exists()) return -1;
  // Drawing that is still queued may sample this texture, so it has to go out before the pixels
  // change.
  Backend_FlushVertices(worker);
  if (!worker) MV1_FlushBatchedDraw();
  if (source->right - source->left <= 0 || source->bottom - source->top <= 0) return 0;
  GraphHandleData* graph = Graph_Lookup(handle, worker);
  if (graph == nullptr || graph->shared == nullptr) return -1;
  GraphSharedImage* shared = graph->shared;
  const bool block = IsBlockKind(image->colorFormat.formatKind);
  // Block-compressed textures have no pixel format; only their whole
  // uploads of unconverted blocks need none.
  const ColorFormat* format =
      Graphics_D3D11_LookupColorFormat(Graphics_D3D11_FormatOfTexture(shared->textureFormat));
  if (format == nullptr && !block) return -1;
  const int width = source->right - source->left, height = source->bottom - source->top;
  const PixelPoint base{static_cast<int>(source->left), static_cast<int>(source->top)};
  // The level count of the texture, not that of the image, picks the path: a texture with mip
  // levels must have all of them refreshed, or distant drawing would show old pixels.
  auto transfer = [&](const GraphTexturePiece& piece, const RECT& textureRect, const RECT& imageRect) {
    ID3D11Texture2D* texture = D3D11TextureOf(piece)->texture;
    if (texture == nullptr) return -1;
    if (shared->mipCount <= 1)
      return Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
          shared, &imageRect, &textureRect, texture, piece.textureWidth, piece.textureHeight, piece.usedWidth,
          piece.usedHeight, image, alpha, format, redAsAlpha, transparent, worker);
    return Graphics_D3D11_Texture_MipMapTransfer(shared, &imageRect, &textureRect, texture, piece.textureWidth,
                                                 piece.textureHeight, image, alpha, format, redAsAlpha, transparent,
                                                 worker);
  };
  // Mode 1 walks the textures of the shared image, whatever part of it this handle shows. Other
  // modes walk the handle's own draw pieces, so that a handle covering part of an image changes
  // only that part. A nonzero clip result means there is nothing to upload for the piece.
  if (pieceMode == 1) {
    for (int p = 0; p < shared->pieceCount; ++p) {
      RECT tex{}, src{};
      if (Graph_ClipTextureRect(&shared->pieces[p], width, height, destX, destY, base, &tex, &src, block) != 0)
        continue;
      if (transfer(shared->pieces[p], tex, src) != 0) return -1;
    }
  } else {
    for (int p = 0; p < graph->drawPieceCount; ++p) {
      const GraphDrawPiece& tile = graph->drawPieces[p];
      RECT tex{}, src{};
      if (Graph_ClipTileRect(&tile, width, height, destX, destY, base, &tex, &src, block) != 0) continue;
      if (transfer(*tile.piece, tex, src) != 0) return -1;
    }
  }
  return 0;
}

int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(const GraphSharedImage* shared, const RECT* imageRect,
                                                         const RECT* textureRect, ID3D11Texture2D* texture,
                                                         int textureWidth, int textureHeight, int usedWidth,
                                                         int usedHeight, const BASEIMAGE* image,
                                                         const BASEIMAGE* alpha, const ColorFormat* format,
                                                         int redAsAlpha, int transparent, int worker) {
  const int kind = image->colorFormat.formatKind;
  // Kinds 2 and 4 are not counted as blocks here, so they go on to the transcoding path and need a
  // pixel format.
  const bool block = IsUploadableBlock(kind);
  if (!block && format == nullptr) return -1;
  const int bpp = format != nullptr ? format->bytesPerPixel : 0;
  const int rectWidth = imageRect->right - imageRect->left, rectHeight = imageRect->bottom - imageRect->top;
  const bool wholeTexture = textureRect->left == 0 && textureRect->top == 0 && textureRect->right == textureWidth &&
                            textureRect->bottom == textureHeight;
  int extendRight = 0, extendDown = 0;
  uint8_t* room = nullptr;
  uint32_t pitch = 0;
  if (!block) {
    // When the used area ends short of the texture, its last column and row are repeated once, so
    // that filtering at the edge blends with the same colour instead of leftover texels. With 100
    // of 128 columns used and a rectangle ending at 100, the box ends at 101. A rectangle that
    // stops earlier needs no border.
    extendRight = usedWidth < textureWidth && textureRect->right == usedWidth ? 1 : 0;
    extendDown = usedHeight < textureHeight && textureRect->bottom == usedHeight ? 1 : 0;
    pitch = static_cast<uint32_t>((usedWidth + extendRight) * bpp);
    // The room is sized for the whole used area plus the border, which covers any rectangle
    // clipped to that area, and it is reused for each cube face.
    const uint32_t bytes = static_cast<uint32_t>(usedHeight + extendDown) * pitch;
    room = TransferRoom(bytes, worker,
                        u"テクスチャに画像を転送するためのメモリの確保に失敗しました["
                        u"Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt]\n");
    if (room == nullptr) return -1;
  }
  const int slices = shared->format.cubeMap ? 6 : 1;
  for (int slice = 0; slice < slices; ++slice) {
    if (block) {
      // Blocks are uploaded only as a full texture. For a partial rectangle the message is logged,
      // the slice keeps its old contents and the result is still 0.
      if (!wholeTexture) {
        LogWriteUtf16(kDxtMessage);
        continue;
      }
      // colorDepth is bits per pixel. At 4 bits, a 256 by 256 slice takes 256 * 256 * 4 / 8 =
      // 32768 bytes, and the row pitch is 4 / 2 * 256 = 512, which is 64 blocks of 8 bytes. A
      // pitch counts one row of blocks, that is four pixel rows.
      const int bits = image->colorFormat.colorDepth;
      D3D11_BOX box{0, 0, 0, static_cast<UINT>(textureWidth), static_cast<UINT>(textureHeight), 1};
      const uint8_t* data = static_cast<const uint8_t*>(image->pixels) +
                            static_cast<size_t>(slice) * (static_cast<size_t>(image->width) * image->height * bits / 8);
      D3D11Ctx_UpdateSubresource_AnyThread(texture, static_cast<UINT>(slice), &box, data,
                                           static_cast<UINT>(bits / 2 * textureWidth), 0, worker);
      continue;
    }
    const uint8_t* pixels =
        static_cast<const uint8_t*>(image->pixels) + static_cast<size_t>(slice) * image->height * image->pitch;
    const void* alphaPixels = nullptr;
    if (alpha != nullptr && alpha->pixels != nullptr)
      alphaPixels =
          static_cast<const uint8_t*>(alpha->pixels) + static_cast<size_t>(slice) * alpha->height * alpha->pitch;
    // The transparent colour becomes alpha only if the texture has alpha bits and no separate
    // alpha image supplies them; an alpha image takes precedence.
    const bool keyToAlpha = transparent && format->alphaWidth != 0 && alphaPixels == nullptr;
    TranscodePixelRect(room, static_cast<int>(pitch), format, pixels, image->pitch, &image->colorFormat, alphaPixels,
                       alphaPixels != nullptr ? alpha->pitch : 0, alphaPixels != nullptr ? &alpha->colorFormat : nullptr,
                       PixelPoint{0, 0}, *imageRect, 0, keyToAlpha ? 1 : 0, static_cast<int>(shared->transparentColor),
                       GetDitherMode(), 0, redAsAlpha, 0, 0);
    // Copies the last converted row to the one below it: for a rectangle 60 rows high, row 59 goes
    // to row 60. This must follow the transcoding, which fills the source row.
    if (extendDown && rectHeight > 0) {
      std::memcpy(room + static_cast<size_t>(rectHeight) * pitch, room + static_cast<size_t>(rectHeight - 1) * pitch,
                  static_cast<size_t>(rectWidth) * bpp);
    }
    if (extendRight && rectWidth > 0 && (bpp == 2 || bpp == 4)) {
      for (int row = 0; row < rectHeight; ++row) {
        uint8_t* line = room + static_cast<size_t>(row) * pitch;
        std::memcpy(line + static_cast<size_t>(rectWidth) * bpp, line + static_cast<size_t>(rectWidth - 1) * bpp,
                    static_cast<size_t>(bpp));
      }
      if (extendDown && rectHeight > 0) {
        // The corner texel lies outside both the copied row and the copied column. It takes the
        // pixel one row up and one to the left, the last real pixel of the rectangle.
        uint8_t* corner = room + static_cast<size_t>(rectHeight) * pitch + static_cast<size_t>(rectWidth) * bpp;
        std::memcpy(corner, corner - pitch - bpp, static_cast<size_t>(bpp));
      }
    }
    D3D11_BOX box{static_cast<UINT>(textureRect->left),
                  static_cast<UINT>(textureRect->top),
                  0,
                  static_cast<UINT>(textureRect->right + extendRight),
                  static_cast<UINT>(textureRect->bottom + extendDown),
                  1};
    D3D11Ctx_UpdateSubresource_AnyThread(texture, static_cast<UINT>(slice), &box, room, pitch, 0, worker);
  }
  FreeRoom(room, worker);
  return 0;
}

int Graphics_D3D11_Texture_MipMapTransfer(const GraphSharedImage* shared, const RECT* imageRect,
                                          const RECT* textureRect, ID3D11Texture2D* texture, int textureWidth,
                                          int textureHeight, const BASEIMAGE* image, const BASEIMAGE* alpha,
                                          const ColorFormat* format, int redAsAlpha, int transparent, int worker) {
  // Three ways, tried in order: the image's own block levels as they are, the image's own pixel
  // levels converted one by one, or level 0 converted and the rest halved from it. The first two
  // need a full-texture rectangle and an image with at least as many levels as the texture.
  const int levels = LevelCount(shared);
  const int slices = shared->format.cubeMap ? 6 : 1;
  const int kind = image->colorFormat.formatKind;
  const bool block = IsBlockKind(kind);
  const bool wholeTexture = textureRect->left == 0 && textureRect->top == 0 && textureRect->right == textureWidth &&
                            textureRect->bottom == textureHeight;
  const int imageLevels = image->mipCount > 1 ? image->mipCount : 1;
  if (wholeTexture && imageLevels >= levels && block) {
    // Every level's blocks as they are.
    const uint8_t* data = static_cast<const uint8_t*>(image->pixels);
    const int bits = image->colorFormat.colorDepth;
    for (int slice = 0; slice < slices; ++slice) {
      int w = textureWidth, h = textureHeight;
      for (int level = 0; level < levels; ++level) {
        // Sizes round up to whole 4 by 4 blocks, and bits * 2 is the bytes in one block. At 4
        // bits, a level 16 wide has 4 * 4 * 2 = 32 bytes a row, while one 2 wide still takes a
        // full block of 8 bytes and a box 4 wide.
        const UINT pitch = static_cast<UINT>((w + 3) / 4 * bits * 2);
        const size_t bytes = static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4) * bits * 2;
        D3D11_BOX box{0, 0, 0, static_cast<UINT>((w + 3) / 4 * 4), static_cast<UINT>((h + 3) / 4 * 4), 1};
        // Direct3D numbers subresources with all levels of a slice together, so level 1 of face 2
        // in a 4-level cube is 1 + 2 * 4 = 9.
        D3D11Ctx_UpdateSubresource_AnyThread(texture, static_cast<UINT>(level + slice * levels), &box, data, pitch, 0,
                                             worker);
        data += bytes;
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
      }
    }
    return 0;
  }
  const bool alphaLevels = alpha == nullptr || alpha->pixels == nullptr || alpha->mipCount >= image->mipCount;
  if (wholeTexture && imageLevels >= levels && !block && format != nullptr && alphaLevels &&
      image->width == textureWidth && image->height == textureHeight) {
    // The image's own levels, each converted to the texture's format (the
    // image keeps the layout of its file: 24-bit pixels, or red and blue
    // the other way round).
    const int bpp = format->bytesPerPixel;
    // Level 0 is the largest, so a room of its size serves every level. Each conversion packs its
    // rows at w * bpp, and the upload has to use the same pitch.
    uint8_t* room = TransferRoom(static_cast<uint32_t>(textureWidth * textureHeight * bpp), worker,
                                 u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
    if (room == nullptr) return -1;
    const bool hasAlpha = alpha != nullptr && alpha->pixels != nullptr;
    const int keyToAlpha = transparent && format->alphaWidth != 0 && !hasAlpha ? 1 : 0;
    int result = 0;
    for (int slice = 0; slice < slices && result == 0; ++slice) {
      int w = textureWidth, h = textureHeight;
      for (int level = 0; level < levels; ++level) {
        if (ConvertBaseImagePlainLevel(image, hasAlpha ? alpha : nullptr, slice, level, format, room, w * bpp,
                                       keyToAlpha, static_cast<int>(shared->transparentColor), GetDitherMode(),
                                       redAsAlpha) != 0) {
          // The break leaves the level loop and the result test ends the slice loop, so that
          // control still reaches FreeRoom and a worker's block is not leaked.
          result = -1;
          break;
        }
        D3D11_BOX box{0, 0, 0, static_cast<UINT>(w), static_cast<UINT>(h), 1};
        D3D11Ctx_UpdateSubresource_AnyThread(texture, static_cast<UINT>(level + slice * levels), &box, room,
                                             static_cast<UINT>(w * bpp), 0, worker);
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
      }
    }
    FreeRoom(room, worker);
    return result;
  }
  // Blocks that do not cover the full texture, or come with too few levels, cannot be halved here.
  // They are logged and left out, with 0 as the result.
  if (block) {
    LogWriteUtf16(kDxtMessage);
    return 0;
  }
  if (format == nullptr) return -1;
  const int rectWidth = textureRect->right - textureRect->left, rectHeight = textureRect->bottom - textureRect->top;
  // Rounding up to powers of two lets each level halve evenly down to 1. A 100 by 60 rectangle
  // gives W = 128 and H = 64.
  int W = 1, H = 1;
  while (W < rectWidth) W *= 2;
  while (H < rectHeight) H *= 2;
  const int bpp = format->bytesPerPixel;
  const uint32_t pitch = static_cast<uint32_t>(W * bpp);
  // The room is two buffers of level 0 size. At 4 bytes a pixel and 128 by 64, pitch is 512 and
  // half is 32768, so 65536 bytes are asked for.
  const uint32_t half = pitch * static_cast<uint32_t>(H);
  uint8_t* room = TransferRoom(half * 2, worker,
                               u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
  if (room == nullptr) return -1;
  for (int slice = 0; slice < slices; ++slice) {
    int sw = W, sh = H;
    for (int level = 0; level < levels; ++level) {
      // Even levels are built in the first half and odd ones in the second, so a level is never
      // written over the one it is read from. Level 2 may overwrite level 0, which has been
      // uploaded by then.
      uint8_t* into = room + (level % 2 == 1 ? half : 0);
      if (level == 0) {
        const uint8_t* pixels =
            static_cast<const uint8_t*>(image->pixels) + static_cast<size_t>(slice) * image->height * image->pitch;
        const void* alphaPixels = nullptr;
        if (alpha != nullptr && alpha->pixels != nullptr)
          alphaPixels =
              static_cast<const uint8_t*>(alpha->pixels) + static_cast<size_t>(slice) * alpha->height * alpha->pitch;
        const bool keyToAlpha = transparent && format->alphaWidth != 0 && alphaPixels == nullptr;
        TranscodePixelRect(into, static_cast<int>(pitch), format, pixels, image->pitch, &image->colorFormat,
                           alphaPixels, alphaPixels != nullptr ? alpha->pitch : 0,
                           alphaPixels != nullptr ? &alpha->colorFormat : nullptr, PixelPoint{0, 0}, *imageRect, 0,
                           keyToAlpha ? 1 : 0, static_cast<int>(shared->transparentColor), GetDitherMode(), 0,
                           redAsAlpha, 0, 0);
      } else {
        const uint8_t* from = room + ((level - 1) % 2 == 1 ? half : 0);
        // sw and sh are the size of the level being read, so they are halved only after the call.
        // The pitch stays that of level 0 throughout, as each level sits in the top left corner of
        // its buffer.
        HalvePixelRect(format, into, static_cast<int>(pitch), from, static_cast<int>(pitch), 0, 0, 0, 0, sw, sh);
        sw = std::max(1, sw / 2);
        sh = std::max(1, sh / 2);
      }
      // The destination shrinks with the level: columns 64 to 192 become 8 to 24 at level 3.
      D3D11_BOX box{static_cast<UINT>(textureRect->left >> level), static_cast<UINT>(textureRect->top >> level), 0,
                    static_cast<UINT>(textureRect->right >> level), static_cast<UINT>(textureRect->bottom >> level),
                    1};
      // Shifting can make a small rectangle vanish: columns 0 to 4 at level 3 become 0 to 0. An
      // empty box would upload nothing, so it is widened to one texel and the smallest levels are
      // still refreshed.
      if (box.right == box.left) box.right++;
      if (box.bottom == box.top) box.bottom++;
      D3D11Ctx_UpdateSubresource_AnyThread(texture, static_cast<UINT>(level + slice * levels), &box, into, pitch, 0,
                                           worker);
    }
  }
  FreeRoom(room, worker);
  return 0;
}

// ---------------------------------------------------------------------------
// Queries

int Graphics_D3D11_Texture_MaxMultiSampleQuality(int samples) {
  // Describes an ordinary render target from the current creation settings and asks the device
  // what quality that format allows. Sample counts above 16 are lowered to 16, and negative ones
  // become 0 before the query. No device, no matching format or a failed query gives -1.
  samples = std::min(samples, 16);
  if (!D3D11Dev_Exists()) return -1;
  GraphCreateSettings settings{};
  // The captured settings are a local copy, so forcing a plain render target does not disturb the
  // caller's creation state. They must be released after the format is built, since the build
  // reads them.
  CaptureGraphCreateSettings(&settings);
  settings.renderTarget = 1;
  settings.cubeMap = 0;
  TextureFormatDesc desc{};
  Graph_BuildTextureFormat(&settings, 256, 256, settings.renderTargetAlpha, 0, 0, 0, 0, &desc);
  Graph_ReleaseCapturedSettings(&settings);
  const uint32_t format = Graphics_D3D11_FormatOfTexture(TextureFormatIndexFromDesc(&desc));
  if (format == 0) return -1;
  // The quality goes in as 10000 by address, and the value the fitting call leaves there is the
  // answer.
  UINT count = static_cast<UINT>(std::max(samples, 0)), quality = 10000;
  if (D3D11Dev_FitMultiSample(static_cast<DXGI_FORMAT>(format), &count, &quality, 1) != 0) return -1;
  return static_cast<int>(quality);
}

// The getters below look only at the first draw piece, so for an image split into several pieces
// they speak for that one alone. A missing handle, an empty piece list or a null piece gives null.
static D3D11TextureData* FirstTileTexture(GraphHandleData* graph) {
  if (graph == nullptr || graph->drawPieceCount < 1 || graph->drawPieces[0].piece == nullptr) return nullptr;
  return D3D11TextureOf(*graph->drawPieces[0].piece);
}

ID3D11Texture2D* Graphics_D3D11_Graph_GetTexture(GraphHandleData* graph) {
  D3D11TextureData* t = FirstTileTexture(graph);
  return t != nullptr ? t->texture : nullptr;
}

ID3D11RenderTargetView* Graphics_D3D11_Graph_GetRenderTargetView(GraphHandleData* graph) {
  D3D11TextureData* t = FirstTileTexture(graph);
  // Entry 0 is face 0, level 0. The array is absent for images that are not render targets and for
  // outside textures, hence the null test.
  return t != nullptr && t->targetViews != nullptr ? t->targetViews[0] : nullptr;
}

ID3D11DepthStencilView* Graphics_D3D11_Graph_GetDepthStencilView(GraphHandleData* graph) {
  D3D11TextureData* t = FirstTileTexture(graph);
  return t != nullptr && t->depthViews != nullptr ? t->depthViews[0] : nullptr;
}

ID3D11RenderTargetView* Graphics_D3D11_Graph_TargetView(GraphHandleData* graph, int face, int level) {
  if (graph == nullptr || graph->shared == nullptr || !graph->shared->format.renderTarget) return nullptr;
  D3D11TextureData* t = FirstTileTexture(graph);
  const int levels = LevelCount(graph->shared);
  // Face and level come from the caller and index a bare pointer array, so both are checked
  // against the counts it was created with. A plain texture accepts only face 0.
  if (t == nullptr || t->targetViews == nullptr || face < 0 || face >= FaceCount(graph->shared) || level < 0 ||
      level >= levels)
    return nullptr;
  return t->targetViews[face * levels + level];
}

int Graphics_D3D11_Graph_CopyDepthImage(GraphHandleData*, GraphHandleData*) { return 0; }

// A "Graph" handle set as a shader texture gives its first piece's view, a
// "ShadowMap" handle its colour texture's.
ID3D11ShaderResourceView* Graphics_D3D11_ShaderTextureView(int handle) {
  // Handles are tried as a shadow map first and as a graph second. A software graph has no device
  // texture, so it gives null like an unknown handle.
  if (ShadowMapHandleData* shadowMap = ShadowMap_Lookup(handle, 0))
    return Graphics_D3D11_ShadowMapOwnView(shadowMap);
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->shared == nullptr || !graph->shared->format.hardware) return nullptr;
  D3D11TextureData* t = FirstTileTexture(graph);
  return t != nullptr ? t->shaderView : nullptr;
}

// ---------------------------------------------------------------------------
// The graphics core's entries

// The core asks with the record of an image's first piece, which keeps the
// format its texture was made in.
void D3D11_NeedsImageDecode(const GraphBackendTexture* texture, int kind, int* decode, int alphaKind,
                            int* alphaDecode) {
  // The recorded format is the one the texture really has, including one supplied from outside,
  // where Graphics_D3D11_Texture_CheckBlockFormat goes by the image's format index instead.
  const uint32_t format = reinterpret_cast<const D3D11TextureData*>(texture->bytes)->format;
  if (decode != nullptr) *decode = BlockNeedsDecode(format, kind);
  if (alphaDecode != nullptr) *alphaDecode = BlockNeedsDecode(format, alphaKind);
}
int D3D11_TransferImage(const RECT* source, int destX, int destY, int graph, const BASEIMAGE* image,
                        const BASEIMAGE* alpha, int redAsAlpha, int transparent, int wholeImage, int worker) {
  // wholeImage arrives as pieceMode, so a value of 1 uploads through the shared image's pieces and
  // any other value through the handle's draw pieces.
  return Graphics_D3D11_Texture_TransferImage(source, destX, destY, graph, image, alpha, redAsAlpha, transparent,
                                              wholeImage, worker);
}
int D3D11_CopyDepthImage(GraphHandleData* dest, GraphHandleData* source) {
  return Graphics_D3D11_Graph_CopyDepthImage(dest, source);
}
int D3D11_CreateImageTextures(GraphSharedImage* image, int worker) {
  return Graphics_D3D11_Texture_Create(image, worker);
}
void D3D11_ReleaseImageTextures(GraphSharedImage* image) { Graphics_D3D11_Texture_Release(image); }
int D3D11_GetMultiSampleQuality(int samples) { return Graphics_D3D11_Texture_MaxMultiSampleQuality(samples); }
