// Korvan: the Direct3D 9 back end's life: building the device and recording
// what it can do, the depth buffer and sub back buffer, the base state the
// device starts from, the release of every device object and their
// re-creation after a lost device or a screen-mode change, the application's
// reset callbacks, the Direct3D 9Ex choice, dialog-box mode and activation.
#include <cstring>

#include "KvASyncLoad.h"
#include "KvDraw3D.h"
#include "KvDrawShape.h"
#include "KvGraphics.h"
#include "KvGraphicsD3D9.h"
#include "KvGraphicsD3D9Batch.h"
#include "KvGraphicsD3D9Pool.h"
#include "KvGraphicsD3D9State.h"
#include "KvGraphicsD3D9Texture.h"
#include "KvGraphicsDirectX.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvImageFilter.h"
#include "KvImageFilterDevice.h"
#include "KvInput.h"
#include "KvLog.h"
#include "KvMask.h"
#include "KvMemImg.h"
#include "KvModel.h"
#include "KvSystem.h"
#include "KvWindow.h"

namespace {

// A null callback means none is registered. Neither a reset nor a shutdown clears these four, so
// one registration serves every later reset until the application replaces it.
BeforeResetCallback g_d9LostCallback = nullptr;
void* g_d9LostData = nullptr;
AfterResetCallback g_d9RestoreCallback = nullptr;
void* g_d9RestoreData = nullptr;

// Gives null when no device is open, so code that dereferences the result must run after a
// successful D3D9Dev_Open.
IDirect3DDevice9* D9Device() { return static_cast<IDirect3DDevice9*>(DirectX.Device9); }

// Doubles from 1 until n is reached: 640 gives 1024, 512 stays 512, and zero or a negative number
// gives 1. The stop at 1 << 30 keeps the shift from overflowing an int.
int D9PowerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n && p < (1 << 30)) p <<= 1;
  return p;
}

// Takes the pointer by reference and nulls it, so a second call on the same field does nothing.
// Graphics_D3D9_Close counts on this when only part of the set was built.
void D9ReleaseSurface(IDirect3DSurface9*& surface) {
  if (surface != nullptr) D3D9Unk_Release(surface);
  surface = nullptr;
}

// Every live record of a handle kind.
template <class Record, class Fn>
void D9ForEachRecord(int kind, Fn&& fn) {
  // Walks the slots from LowestSlot to HighestSlot inclusive and skips the empty ones. The cast to
  // Record works only because a record begins with its HandleHeader, so that header must stay the
  // first member of any record type used here.
  HandleManager& manager = HandleManagers[kind];
  if (!manager.SetUp || manager.Count == 0) return;
  for (int slot = manager.LowestSlot; slot <= manager.HighestSlot && slot < manager.MaxCount; ++slot) {
    HandleHeader* header = manager.Slots[slot];
    if (header != nullptr) fn(reinterpret_cast<Record*>(header));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Device creation

int Graphics_D3D9_BuildDevice() {
  if (DirectX.D3D9Object == nullptr) return -1;
  // Any earlier device goes first, and both scene flags drop with it, since a new device has no
  // scene open.
  D3D9Dev_Close();
  D3D9State.inScene = 0;
  D3D9Present.sceneOpen = 0;
  GraphicsSystemState& g = GraphicsSystem;
  // The opening with the settings as they are, then 32-bit colour, then
  // 800 x 600, then 1024 x 768. When none opens, the screen keeps the
  // settings it had, for the back end that starts instead.
  const int savedWidth = g.screenWidth, savedHeight = g.screenHeight, savedDepth = g.colorBitDepth;
  // The changes add up: the 800 x 600 try already runs with 32-bit colour if the try before it set
  // that. A result of -2 uses up one of the three further tries, because it changes the Direct3D
  // object and not the settings.
  int opened = D3D9Dev_Open();
  for (int attempt = 1; opened != 0 && attempt <= 3; ++attempt) {
    if (opened == -2) {
      // The Ex device failed: the plain object is taken and the same
      // settings tried once more.
      if (D3D9Obj_Open() != 0) return -1;
    } else if (attempt == 1) {
      g.colorBitDepth = 32;
      MemImg_SetScreenPixelType(1);
    } else if (attempt == 2) {
      Graphics_SetScreenSizeValues(800, 600);
    } else {
      Graphics_SetScreenSizeValues(1024, 768);
    }
    opened = D3D9Dev_Open();
  }
  // The size is put back only if a try changed it, but colour depth and pixel type are always
  // rewritten. The pixel type has to follow the depth: 1 for 32-bit, 0 for anything else.
  if (opened != 0) {
    if (g.screenWidth != savedWidth || g.screenHeight != savedHeight) Graphics_SetScreenSizeValues(savedWidth, savedHeight);
    g.colorBitDepth = savedDepth;
    MemImg_SetScreenPixelType(savedDepth == 32 ? 1 : 0);
    return -1;
  }
  DDraw7_MeasureVBlank();
  Graphics_RecordOutputOffset();
  D3D9StateCache& s = D3D9State;
  // The new device has no shader, declaration or vertex format set, so the cache must not go on
  // naming those of the device before it.
  s.vertexShader = nullptr;
  s.pixelShader = nullptr;
  s.vertexDecl = nullptr;
  s.fvf = 0;
  IDirect3DSurface9* back = nullptr;
  if (D9Device()->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) != D3D_OK || back == nullptr) {
    LogWriteUtf16(u"バックバッファの取得に失敗しました\n");
    return -1;
  }
  // GetBackBuffer hands over one reference and two fields share it. Graphics_D3D9_Close releases
  // it through D3D9Device.backBuffer and only nulls the copy in D3D9Present.
  D3D9Device.backBuffer = back;
  D3D9Present.backBuffer = back;
  LogWriteUtf16(u"成功\n");

  // Zeroed first, so that if the query fails the recorded capabilities read as none and not as
  // stack garbage.
  D3DCAPS9 caps{};
  D9Device()->GetDeviceCaps(&caps);
  Graphics_D3D9_RecordCaps(caps);
  s.drawSetupDirty = 1;
  D3DADAPTER_IDENTIFIER9 id{};
  // The adapter's name goes to the log only; failing to get it does not stop the start.
  if (D3D9Obj_GetAdapterIdentifier(0, 0, &id) == D3D_OK) {
    LogPrintfShiftJis("Driver:%s  Description:%s", id.Driver, id.Description);
  }
  // The formats are chosen from what the back buffer really has, which may differ from the first
  // request after the retries above. A failure here returns with the device still open, and
  // Graphics_D3D9_Open then closes it.
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  if (Graphics_D3D9_ChooseFormats(desc.Format) != 0) return -1;
  Graphics_D3D9_LogCaps();
  Graphics_D3D9_TestBackBufferLock();
  return 0;
}

// ---------------------------------------------------------------------------
// Depth buffer and sub back buffer

int Graphics_D3D9_MakeScreenDepthSurface(int formatIndex) {
  // Uses the size already stored in depthWidth and depthHeight, and formatIndex picks from
  // depthFormats. The multisample settings are the screen's own, because Direct3D 9 needs the
  // depth surface and render target to agree on them. The old surface must be released beforehand,
  // as depthBuffer is simply overwritten on success.
  D3D9DeviceInfo& d = D3D9Device;
  const GraphicsSystemState& g = GraphicsSystem;
  IDirect3DSurface9* surface = nullptr;
  if (D3D9Dev_CreateDepthStencilSurface(static_cast<UINT>(d.depthWidth), static_cast<UINT>(d.depthHeight),
                                        d.depthFormats[formatIndex], static_cast<D3DMULTISAMPLE_TYPE>(g.multiSampleCount),
                                        static_cast<DWORD>(g.multiSampleQuality), TRUE, &surface, nullptr) != D3D_OK ||
      surface == nullptr) {
    LogWriteUtf16(u"Ｚバッファの作成に失敗しました\n");
    return -1;
  }
  d.depthBuffer = surface;
  return 0;
}

int Graphics_D3D9_CreateDepthBuffer() {
  if (DirectX.Device9 == nullptr) return -1;
  D3D9DeviceInfo& d = D3D9Device;
  // The old surface goes before the new one is made, so after a failure depthBuffer is null and
  // not a stale pointer.
  D9ReleaseSurface(d.depthBuffer);
  LogWriteUtf16(u"Ｚバッファを作成します.... ");
  const GraphicsSystemState& g = GraphicsSystem;
  // The user's size counts only when both sides are positive. Otherwise each side is worked out
  // again from the current screen, so it follows a mode change: 1280 x 720 gives 2048 x 1024.
  // Rounding up also keeps the buffer at least as large as the screen, which Direct3D 9 requires
  // of a depth surface.
  if (!(d.userDepthSize && d.depthWidth > 0 && d.depthHeight > 0)) {
    d.depthWidth = D9PowerOfTwoAtLeast(g.screenWidth > 0 ? g.screenWidth : 1);
    d.depthHeight = D9PowerOfTwoAtLeast(g.screenHeight > 0 ? g.screenHeight : 1);
  }
  int index = 0;
  if (d.userDepthBits && d.depthBits != 0) {
    // Index 0 is the 16-bit choice, 1 the 24-bit and 2 the 32-bit; any other user value falls back
    // to index 0. With no user choice depthBits itself is set to 16, so the record matches what is
    // built.
    index = d.depthBits == 24 ? 1 : d.depthBits == 32 ? 2 : 0;
  } else {
    d.depthBits = 16;
  }
  if (Graphics_D3D9_MakeScreenDepthSurface(index) != 0) return -1;
  IDirect3DSurface9* surface = d.depthBuffer;
  D3D9Dev_SetDepthStencilSurface(surface);
  // A fresh surface has undefined contents. 1.0 is the far end of the depth range, so with a
  // less-or-equal test the first thing drawn at any pixel passes.
  D3D9Dev_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  LogWriteUtf16(u"成功\n");
  return 0;
}

int Graphics_D3D9_PrepareSubBackBuffer() {
  D3D9PresentState& p = D3D9Present;
  // An existing sub back buffer is kept as it is, so repeated calls cost nothing and do not
  // disturb the picture.
  if (p.subBackBuffer != nullptr) return 0;
  if (DirectX.Device9 == nullptr) return -1;
  // Queued draws were meant for the present target. They have to be carried out before the copy
  // below, or they would be missing from the picture that moves across.
  Graphics_D3D9_FlushQueuedDraws();
  Graphics_D3D9_EnsureSceneEnded();
  const GraphicsSystemState& g = GraphicsSystem;
  const int width = g.screenWidth, height = g.screenHeight;
  D3DFORMAT format = D3D9Device.backBufferFormat;
  // A texture is tried first so the picture can be sampled later, but Direct3D 9 textures cannot
  // be multisampled, so with multisampling on the plain render target below is used. With pow2Only
  // set, 640 x 480 becomes a 1024 x 512 texture.
  if (g.multiSampleCount == 0) {
    const int tw = GraphicsSystem.pow2Only ? D9PowerOfTwoAtLeast(width) : width;
    const int th = GraphicsSystem.pow2Only ? D9PowerOfTwoAtLeast(height) : height;
    IDirect3DTexture9* texture = nullptr;
    if (D3D9Dev_CreateTexture(static_cast<UINT>(tw), static_cast<UINT>(th), 1, D3DUSAGE_RENDERTARGET, format,
                              D3DPOOL_DEFAULT, &texture, nullptr) != D3D_OK) {
      LogPrintfUtf16(u"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                     static_cast<int>(format), tw, th);
      // Failing to create the texture is not final: the null pointer leads on to the plain render
      // target. Failing to get its surface is final and returns -1.
      texture = nullptr;
    }
    if (texture != nullptr) {
      if (texture->GetSurfaceLevel(0, &p.subBackBuffer) != D3D_OK) {
        LogWriteUtf16(u"サブバックバッファ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
        D3D9Unk_Release(texture);
        return -1;
      }
      // The texture and its level 0 surface each hold a reference of their own, so
      // Graphics_D3D9_Close releases both. subBackBufferTexture stays null when the plain render
      // target is used.
      p.subBackBufferTexture = texture;
      p.subWidth = tw, p.subHeight = th, p.subFormat = format;
    }
  }
  if (p.subBackBuffer == nullptr) {
    if (D3D9Dev_CreateRenderTarget(static_cast<UINT>(width), static_cast<UINT>(height), format,
                                   static_cast<D3DMULTISAMPLE_TYPE>(g.multiSampleCount),
                                   static_cast<DWORD>(g.multiSampleQuality), FALSE, &p.subBackBuffer,
                                   nullptr) != D3D_OK) {
      LogWriteUtf16(u"サブバックバッファの作成に失敗しました\n");
      p.subBackBuffer = nullptr;
      return -1;
    }
    p.subWidth = width, p.subHeight = height, p.subFormat = format;
  }
  // The picture so far moves to the new target and the back buffer is filled with 0, so drawing
  // carries on from the same image.
  D3D9Dev_StretchRect(p.backBuffer, nullptr, p.subBackBuffer, nullptr, D3DTEXF_NONE);
  D3D9Dev_ColorFill(p.backBuffer, nullptr, 0);
  // forceRefresh is raised just for this bind, so that it is not skipped as a repeat, and then
  // gets its former value back for a caller that had already raised it.
  const int saved = D3D9State.forceRefresh;
  D3D9State.forceRefresh = 1;
  Graphics_D3D9_StateCache_BindRenderTarget(p.subBackBuffer, 0);
  D3D9State.forceRefresh = saved;
  return 0;
}

// ---------------------------------------------------------------------------
// Opening and closing

void Graphics_D3D9_Close() {
  // Objects made from the device go first, then the device, the Direct3D object, DirectDraw and
  // last the DLL whose code they all run. Graphics_D3D9_Open also calls this after a partial
  // start, so each pointer released here is tested for null.
  Graphics_D3D9_EnsureSceneEnded();
  Graphics_D3D9_VertexDecl_ReleaseAll();
  Graphics_D3D9_ShaderSet_Release();
  D3D9DeviceInfo& d = D3D9Device;
  D9ReleaseSurface(d.depthBuffer);
  D3D9PresentState& p = D3D9Present;
  D9ReleaseSurface(p.subBackBuffer);
  if (p.subBackBufferTexture != nullptr) D3D9Unk_Release(p.subBackBufferTexture);
  p.subBackBufferTexture = nullptr;
  D9ReleaseSurface(d.backBuffer);
  // Only the pointer is dropped here; the reference it shared was released through d.backBuffer
  // just above.
  p.backBuffer = nullptr;
  if (d.maxBrightnessTexture != nullptr) D3D9Unk_Release(d.maxBrightnessTexture);
  d.maxBrightnessTexture = nullptr;
  D3D9Dev_Close();
  D3D9State.inScene = 0;
  p.sceneOpen = 0;
  D3D9Obj_Close();
  DDraw7_Close();
  D3D9_CloseDll();
  // Nothing the cache recorded exists any more.
  D3D9StateCache& s = D3D9State;
  s.pixelShader = nullptr, s.vertexShader = nullptr, s.vertexDecl = nullptr, s.fvf = 0;
  s.vertexBuffer = nullptr, s.indexBuffer = nullptr;
  std::memset(s.renderTargets, 0, sizeof s.renderTargets);
  for (D3D9StageRecord& r : s.stages) r.texture = 0;
  D3D9Draw.mainTexture = nullptr;
  D3D9Draw.blendTexture = nullptr;
}

int Graphics_D3D9_Open() {
  GraphicsSystemState& g = GraphicsSystem;
  // Stays 0 until every required part exists, so a failed open leaves hardware rendering marked as
  // off.
  g.hardwareRendering = 0;
  // The condition groups as (exRefused || d3d9ExOff) ? 1 : 0. Marking Direct3D 9Ex as failed in
  // advance is how the choice made in Graphics_D3D9_SelectDirect3D9Ex reaches the code that opens
  // the Direct3D object.
  DirectX.D3D9ExFailed = D3D9Device.exRefused || Backend.d3d9ExOff ? 1 : 0;
  // The && chain fixes the order and stops at the first failure, as each step needs the one
  // before: DLL, DirectDraw, Direct3D object, device, depth buffer.
  bool ok = D3D9_OpenDll() == 0 && DDraw7_Open() == 0 && D3D9Obj_Open() == 0;
  ok = ok && Graphics_D3D9_BuildDevice() == 0;
  ok = ok && Graphics_D3D9_CreateDepthBuffer() == 0;
  if (!ok) {
    Graphics_D3D9_Close();
    return -1;
  }
  // From here on results are not checked: the back end counts as open even if shaders,
  // declarations or the sub back buffer could not be made.
  Graphics_D3D9_ShaderSet_Create();
  if (g.shaderSupport) {
    Graphics_D3D9_VertexDecl_CreateAll();
    Graphics_D3D9_MaxBrightnessTexture_Create();  // model materials do without it
    // Made at opening only for full screen with a nonzero actualFullScreenMode.
    // Graphics_D3D9_ResetScreenMode therefore updates that mode before it calls this function.
    if (WindowSystemState.windowMode == 0 && g.actualFullScreenMode != 0) Graphics_D3D9_PrepareSubBackBuffer();
  }
  g.hardwareRendering = 1;
  g.d3d9Flag = 1;
  return 0;
}

int Graphics_D3D9_StartUp() {
  // The constant table is set up here and not in Graphics_D3D9_Open, because a reset also goes
  // through Open and would otherwise start the table afresh each time.
  if (Graphics_D3D9_Open() != 0) return -1;
  Graphics_D3D9_ConstTable_Init(&D3D9ConstTable);
  Graphics_D3D9_ConstTable_SelectLayers(&D3D9ConstTable, 1);
  return 0;
}

// ---------------------------------------------------------------------------
// Base state

int Graphics_D3D9_InitDeviceState() {
  if (DirectX.Device9 == nullptr) return -1;
  GraphicsSystemState& g = GraphicsSystem;
  D3D9StateCache& s = D3D9State;
  ImageFilter_ResetShaderHandles();
  if (Graphics_D3D9_VertexBatch_Init() != 0) return -1;
  // Direct3D's address modes start at 1, so 0 means nobody has chosen one yet and clamp is filled
  // in. Modes set earlier by the application are kept.
  for (int i = 0; i < KV_TEXTURE_STAGES; ++i) {
    if (g.textureAddressU[i] == 0) g.textureAddressU[i] = D3DTADDRESS_CLAMP;
    if (g.textureAddressV[i] == 0) g.textureAddressV[i] = D3DTADDRESS_CLAMP;
    if (g.textureAddressW[i] == 0) g.textureAddressW[i] = D3DTADDRESS_CLAMP;
  }
  for (int i = 0; i < 16; ++i) {
    D3D9Dev_SetSamplerState(static_cast<DWORD>(i), D3DSAMP_ADDRESSU, static_cast<DWORD>(g.textureAddressU[i]));
    D3D9Dev_SetSamplerState(static_cast<DWORD>(i), D3DSAMP_ADDRESSV, static_cast<DWORD>(g.textureAddressV[i]));
    D3D9Dev_SetSamplerState(static_cast<DWORD>(i), D3DSAMP_ADDRESSW, static_cast<DWORD>(g.textureAddressW[i]));
    // Modes 0 to 2 use one filter for all samplers, while any other mode sends each sampler's
    // recorded filters. Anisotropic filtering does not exist between mip levels, so mode 2 uses
    // linear there.
    int mag = -1, min = -1, mip = -1;
    switch (s.drawMode) {
      case 0: mag = min = mip = D3DTEXF_POINT; break;
      case 1: mag = min = mip = D3DTEXF_LINEAR; break;
      case 2: mag = min = D3DTEXF_ANISOTROPIC, mip = D3DTEXF_LINEAR; break;
      default: mag = s.magFilter[i], min = s.minFilter[i], mip = s.mipFilter[i]; break;
    }
    D3D9Dev_SetSamplerState(static_cast<DWORD>(i), D3DSAMP_MAGFILTER, static_cast<DWORD>(mag));
    D3D9Dev_SetSamplerState(static_cast<DWORD>(i), D3DSAMP_MINFILTER, static_cast<DWORD>(min));
    D3D9Dev_SetSamplerState(static_cast<DWORD>(i), D3DSAMP_MIPFILTER, static_cast<DWORD>(mip));
    s.magFilter[i] = mag, s.minFilter[i] = min, s.mipFilter[i] = mip;
    s.maxAnisotropy[i] = 1;
  }
  // The four vertex texture samplers are numbered apart from the pixel samplers, from
  // D3DVERTEXTEXTURESAMPLER0 up, so the loop above does not reach them.
  for (int i = 0; i < 4; ++i) {
    const DWORD sampler = D3DVERTEXTEXTURESAMPLER0 + static_cast<DWORD>(i);
    D3D9Dev_SetSamplerState(sampler, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    D3D9Dev_SetSamplerState(sampler, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    D3D9Dev_SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    D3D9Dev_SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    D3D9Dev_SetSamplerState(sampler, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  }
  // SetRenderState takes only a DWORD, and the fog range must arrive as the float's bit pattern:
  // 1.0f is sent as 0x3F800000, not as the integer 1. Copying the bytes does this without a
  // conversion.
  const float fogEnd = 1.0f, fogStart = 0.0f;
  DWORD fogEndBits, fogStartBits;
  std::memcpy(&fogEndBits, &fogEnd, 4);
  std::memcpy(&fogStartBits, &fogStart, 4);
  const struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } base[] = {{D3DRS_CULLMODE, D3DCULL_NONE},        {D3DRS_LIGHTING, TRUE},
              {D3DRS_SHADEMODE, D3DSHADE_FLAT},      {D3DRS_DITHERENABLE, FALSE},
              {D3DRS_SPECULARENABLE, TRUE},          {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
              {D3DRS_NORMALIZENORMALS, TRUE},        {D3DRS_FOGENABLE, FALSE},
              {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},    {D3DRS_FOGCOLOR, 0},
              {D3DRS_FOGSTART, fogStartBits},        {D3DRS_FOGEND, fogEndBits}};
  for (const auto& b : base) D3D9Dev_SetRenderState(b.state, b.value);

  // The cache's start values.
  D3D9Dev_GetMaterial(&s.material);
  s.alphaTestEnable = s.alphaRef = s.alphaFunc = s.alphaBlendEnable = s.separateAlphaEnable = 0;
  s.srcBlend = s.destBlend = s.blendOp = s.srcBlendAlpha = s.destBlendAlpha = s.blendOpAlpha = 0;
  s.textureFactor = 0;
  s.stagesInUse = 0;
  for (D3D9StageRecord& r : s.stages) {
    r = D3D9StageRecord{0, 0, 0, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_DIFFUSE,
                        D3DTOP_DISABLE};
  }
  s.lighting = 1;
  s.allAnisotropy = 1;
  s.shadeMode = D3DSHADE_FLAT;
  // Depth testing is recorded as on with writing off, so a draw tests against the buffer but
  // leaves it unchanged until writing is enabled.
  s.zEnable = 1, s.zFunc = D3DCMP_LESSEQUAL, s.zWrite = 0;
  s.cullMode = 0, s.depthBias = 0, s.fillMode = D3DFILL_SOLID;
  s.fogEnable = 0, s.fogMode = 0, s.fogColor = 0, s.fogStart = 0.0f, s.fogEnd = 1.0f;
  s.specular = 1;
  for (int i = 0; i < 16; ++i) {
    s.addressU[i] = g.textureAddressU[i], s.addressV[i] = g.textureAddressV[i], s.addressW[i] = g.textureAddressW[i];
  }
  s.viewport = D3DVIEWPORT9{0, 0, static_cast<DWORD>(g.screenWidth), static_cast<DWORD>(g.screenHeight), 0.0f, 1.0f};
  std::memset(s.renderTargets, 0, sizeof s.renderTargets);
  // The sub back buffer takes the place of the real one whenever it exists, as it may already have
  // been bound while the device was opened.
  s.renderTargets[0] = D3D9Present.subBackBuffer != nullptr ? D3D9Present.subBackBuffer : D3D9Device.backBuffer;
  // 3 is outside the modes 0 to 2, so from now on the per-sampler filters recorded in the loop
  // above are what counts. It must come after that loop, which still reads the old mode.
  s.drawMode = 3;
  s.drawSetupDirty = 1;
  D3D9DrawSettings& d = D3D9Draw;
  d = D3D9DrawSettings{};
  d.alphaTestFunc = -1;
  d.blendStale = 1;
  d.textureChanged = 1;
  D3D9DrawMore = D3D9DrawExtra{};

  D3D9DrawMore.drawColour = 0xFFFFFFFFu;
  D3D9Batch.is3D = 0;
  D3D9Batch.kind = KV_D3D9_BATCH_TEXTURED;
  Graphics_D3D9_VertexBatch_Empty();
  // Both flags are cleared before the scene is begun below, so an old value cannot pass for a
  // scene that is already open.
  s.inScene = 0;
  D3D9Present.sceneOpen = 0;
  Graphics_D3D9_StateCache_Resend();
  Graphics_D3D9_EnsureSceneBegun();
  Graphics_D3D9_PrepareDraw(0);
  // The batch starts as a point list holding nothing drawable.
  D3D9Batch.is3D = 0;
  D3D9Batch.kind = KV_D3D9_BATCH_TEXTURED;
  D3D9Batch.primitive = D3DPT_POINTLIST;
  Graphics_D3D9_VertexBatch_Empty();
  return 0;
}

// Measures the x offsets of the spans that fill circles and ellipses: a
// white circle of radius 10 at (16, 16) must reach column 26 and leave column
// 5 alone; while the left edge spills over, the left offset moves to -0.1 and
// then 0.0. The trial area is painted back with the background colour after
// each try. Reads compare colours, not raw values: the device read carries an
// alpha of 255, which a test against 0 would always take for a spill.
int Graphics_D3D9_StartUpLate() {
  Graphics_D3D9_StateCache_Resend();
  float* offsets = D3D9Device.spanEdgeOffsets;
  offsets[0] = offsets[1] = -0.5f;
  const GraphicsSystemState& g = GraphicsSystem;
  const uint32_t white = MakeScreenColor(255, 255, 255);
  const uint32_t background = MakeScreenColor(g.backgroundRed, g.backgroundGreen, g.backgroundBlue);
  const float lefts[2] = {-0.1f, 0.0f};
  // The first pass measures -0.5. If it fails, the second measures -0.1, and if that fails too,
  // 0.0 is stored without another measurement. Only the left offset, offsets[0], ever moves.
  for (int attempt = 0; attempt < 2; ++attempt) {
    DrawCircleShape(16, 16, 10, white, 1, 1);
    const int outside = ReadScreenPixel(5, 16), inside = ReadScreenPixel(26, 16);
    DrawRectangle(5, 5, 28, 28, background, 1, 1);
    if (outside == -1 || inside == -1) return 0;  // nothing to measure with: the offsets stay
    // Masking with 0xFFFFFF drops the alpha byte, so 0xFFFFFFFF and 0x00FFFFFF both count as
    // white.
    const bool spills = (static_cast<uint32_t>(outside) & 0xFFFFFFu) == 0xFFFFFFu;
    const bool reaches = (static_cast<uint32_t>(inside) & 0xFFFFFFu) == 0xFFFFFFu;
    if (!spills && reaches) return 0;
    offsets[0] = lefts[attempt];
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Releasing and re-creating

void Graphics_D3D9_ReleaseHandleObjects() {
  // Only images held in hardware own device textures. The handles and their shared records stay,
  // which lets Graphics_D3D9_RecreateHandleObjects walk the same records and build the textures
  // again.
  D9ForEachRecord<GraphHandleData>(KV_HANDLE_KIND_GRAPH, [](GraphHandleData* graph) {
    if (graph->shared != nullptr && graph->shared->format.hardware) Graphics_D3D9_ReleaseImageTextures(graph->shared);
  });
  Graphics_D3D9_UserObjects_Release();
  Graphics_D3D9_SysMemTexturePool_Release(0);
  Graphics_D3D9_SysMemSurfacePool_Release(0);
}

int Graphics_D3D9_RecreateHandleObjects() {
  // The system-memory pools come back before the images and the user objects, the reverse of the
  // order in which they were released.
  Graphics_D3D9_SysMemPools_RecreateObjects();
  D9ForEachRecord<GraphHandleData>(KV_HANDLE_KIND_GRAPH, [](GraphHandleData* graph) {
    if (graph->shared != nullptr && graph->shared->format.hardware) Graphics_D3D9_CreateImageTextures(graph->shared, 0);
  });
  Graphics_D3D9_UserObjects_Recreate();
  return 0;
}

void Graphics_D3D9_ReleaseDeviceObjects() {
  MV1_ReleaseAllVertexBuffers();  // default-pool model buffers, built again after the reset
  Mask_FreeSurfaces();
  ImageFilter_D3D9_ReleaseShaders();  // empties the filter shader slots too
  Graphics_D3D9_ReleaseHandleObjects();
  // Comes last because it drops the device itself, and everything released above was made from
  // that device. The vertex batch and the pools' own records are left alone here; D3D9_ShutDown is
  // what disposes of them.
  Graphics_D3D9_Close();
}

int Graphics_D3D9_ReinitDeviceState() {
  if (DirectX.Device9 == nullptr) return -1;
  D3D9StateCache& s = D3D9State;
  const GraphicsSystemState& g = GraphicsSystem;
  // Most setters below are handed the value the cache already holds, which would look like no
  // change. forceRefresh stays 1 until the end so that the new device, which knows none of these
  // values, receives them.
  s.forceRefresh = 1;
  D3D9Dev_SetRenderState(D3DRS_DITHERENABLE, FALSE);
  s.drawSetupDirty = 1;
  // The texture this named may have been released with the old device, so the pointer must not be
  // compared or used again.
  D3D9Draw.mainTexture = nullptr;
  Graphics_D3D9_VertexBatch_Empty();
  // A copy, so that a setter which writes to D3D9Draw cannot change a value still waiting to be
  // sent.
  const D3D9DrawSettings d = D3D9Draw;
  Graphics_D3D9_SetDrawBlendMode(d.blendMode, D3D9DrawMore.customBlend, d.textureAlphaTest, d.textureAlphaBlend);
  Graphics_D3D9_SetIgnoreImageColor(d.ignoreTextureColour);
  Graphics_D3D9_SetKeepDestinationAlpha(d.keepDestAlpha);
  Graphics_D3D9_StateCache_SetCullMode(s.cullMode);
  if (s.drawMode >= 0 && s.drawMode <= 2) Graphics_D3D9_StateCache_SetDrawMode(s.drawMode);
  Graphics_D3D9_StateCache_SetShadeMode(s.shadeMode);
  if (s.allAnisotropy > 0) Graphics_D3D9_StateCache_SetMaxAnisotropy(s.allAnisotropy, -1);
  for (int i = 0; i < 8; ++i) Graphics_D3D9_StateCache_SetAddressModes(s.addressU[i], s.addressV[i], s.addressW[i], i);
  Graphics_D3D9_StateCache_EnableFog(s.fogEnable);
  Graphics_D3D9_StateCache_SetFogMode(s.fogMode);
  Graphics_D3D9_StateCache_SetFogColor(s.fogColor);
  Graphics_D3D9_StateCache_SetFogRange(s.fogStart, s.fogEnd);
  Graphics_D3D9_StateCache_SetFogDensity(s.fogDensity);
  Graphics_D3D9_StateCache_EnableDepthTest(s.zEnable);
  Graphics_D3D9_StateCache_EnableDepthWrite(s.zWrite);
  Graphics_D3D9_StateCache_SetDepthFunc(s.zFunc);
  Graphics_D3D9_StateCache_SetDepthBias(s.depthBias);
  Graphics_D3D9_StateCache_SetFillMode(s.fillMode);
  Graphics_D3D9_StateCache_LoadWorldMatrix(&g.worldF);
  Graphics_D3D9_StateCache_LoadViewMatrix(&g.viewF);
  Graphics_D3D9_RefreshProjection();
  // Material and extra values are copied out first, since the call would otherwise get pointers
  // into the very cache it updates.
  const D3DMATERIAL9 material = s.material;
  float extra[4];
  std::memcpy(extra, s.materialExtra, sizeof extra);
  Graphics_D3D9_StateCache_LoadMaterial(&material, extra);
  Graphics_D3D9_StateCache_EnableSpecular(s.specular);
  Graphics_D3D9_StateCache_SetDiffuseFromVertex(s.diffuseFromVertex);
  Graphics_D3D9_StateCache_SetSpecularFromVertex(s.specularFromVertex);
  Graphics_D3D9_StateCache_SetAmbient(Graphics_D3D9_AmbientArgb());
  Graphics_D3D9_StateCache_EnableLighting(s.lighting);
  // maxLight is an index and so is included; the limit of 256 guards the array. Direct3D light
  // types start at 1, so Type 0 marks a slot that was never set, and it is passed over.
  for (int i = 0; i <= s.maxLight && i < 256; ++i) {
    const D3DLIGHT9 light = s.lights[i];
    if (light.Type == 0) continue;
    Graphics_D3D9_StateCache_SetLight(i, &light);
    Graphics_D3D9_StateCache_EnableLight(i, s.lightEnabled[i]);
  }
  const RECT& a = g.drawArea;
  // An area with no width or height is not sent, which leaves the viewport and scissor as they
  // were.
  if (a.right > a.left && a.bottom > a.top) {
    Graphics_D3D9_StateCache_SetViewportRect(a.left, a.top, a.right, a.bottom);
    Graphics_D3D9_EnsureSceneEnded();
    Graphics_D3D9_StateCache_SetScissorRect(&a);
  }
  Graphics_D3D9_StateCache_ResetTexCoordIndices();
  // Marks blend and texture as out of date, so the next draw sets them up again and does not rely
  // on what was bound before the reset.
  D3D9Draw.blendStale = 1;
  D3D9Draw.textureChanged = 1;
  Graphics_D3D9_StateCache_ApplyBlendState(nullptr, 0, 1, 1);
  s.forceRefresh = 0;
  Graphics_D3D9_StateCache_Resend();
  return 0;
}

// Mode 1 changes to the given screen settings; mode 0 rebuilds with the present ones and also puts
// the clip area and matrices back. The order is fixed: release, change the settings, open,
// re-create the images, bind, resend the state, then let the application restore its own contents.
int Graphics_D3D9_ResetScreenMode(int mode, int width, int height, int depth, int refresh) {
  GraphicsSystemState& g = GraphicsSystem;
  // Runs before anything is released, so the application can still reach its device objects. It
  // gets the size and depth passed in, not the ones now in force.
  if (g_d9LostCallback != nullptr) g_d9LostCallback(g_d9LostData, width, height, depth);
  if (!LibraryState.noGraphics) Backend_ReleaseDeviceObjects();
  // The settings change only after the old objects are gone and before Graphics_D3D9_Open reads
  // them. Any other mode keeps the settings and restarts the input devices instead.
  if (mode == 1) {
    Graphics_SetScreenSizeValues(width, height);
    g.colorBitDepth = depth;
    g.refreshRate = refresh;
    MemImg_SetScreenPixelType(depth == 32 ? 1 : 0);
  } else {
    StopInputDevices();
    StartInputDevices();
  }
  // Without graphics the settings or input devices above are still updated, but there is nothing
  // to rebuild.
  if (LibraryState.noGraphics) return 0;
  g.actualFullScreenMode = g.requestedFullScreenMode;
  if (Graphics_D3D9_Open() != 0) return 0;
  // Must come before the render target is bound below, since the target may be one of these images
  // and needs its new texture first.
  Graphics_D3D9_RecreateHandleObjects();
  Mask_RebuildSurfaces();
  // The matrices are saved now because binding a render target can replace them; the mode 0 block
  // further down loads them back. In mode 1 they are left to follow the new screen.
  Matrix4D view{}, projection{}, viewport{};
  if (mode == 0) view = g.view, projection = g.projection, viewport = g.viewport3D;
  Backend_BindRenderTarget(0, g.targetHandle[0], g.targetSurface[0], 0);
  Graphics_D3D9_ReinitDeviceState();
  // Graphs marked for deletion go before the restore functions run, so no restore is spent on
  // them, and the application's callback comes after both.
  DeleteGraphsMarkedForDeviceLoss();
  RunGraphRestore();
  if (g_d9RestoreCallback != nullptr) g_d9RestoreCallback(g_d9RestoreData);
  Graphics_D3D9_StateCache_Resend();
  MV1_RebuildAllVertexBuffers(0);
  if (mode == 0) {
    // Area and world matrix are copied before the calls, which may write to the same fields they
    // were read from.
    const RECT area = g.requestedDrawArea;
    SetClipRect(area.left, area.top, area.right, area.bottom);
    const Matrix4D world = g.world;
    LoadWorldMatrixD(&world);
    LoadViewMatrixD(&view);
    LoadProjectionMatrixD(&projection);
    LoadViewportMatrixD(&viewport);
  }
  // Slot 0 was bound earlier, so this starts at 1. Both the device's slot count and the array size
  // limit it, and slots without a target handle are skipped.
  for (int slot = 1; slot < g.renderTargetSlotCount && slot < KV_RENDER_TARGET_SLOTS; ++slot) {
    if (g.targetHandle[slot] != 0) Backend_BindRenderTarget(slot, g.targetHandle[slot], g.targetSurface[slot], 0);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Settings and window events

int Graphics_D3D9_AllowDialogBoxes(int flag) {
  // Having no device counts as success, but the flag is not remembered for a device opened later.
  if (DirectX.Device9 == nullptr) return 0;
  Graphics_D3D9_EnsureSceneEnded();
  D3D9Dev_SetDialogBoxMode(flag ? TRUE : FALSE);
  return 0;
}

int Graphics_D3D9_SelectDirect3D9Ex(int flag) {
  // The choice is read when the back end opens, so it is refused once the library runs. An
  // accepted call also clears no3D and rules out Direct3D 11, whichever way the flag points: flag
  // 0 refuses 9Ex, anything else permits it.
  if (Graphics_ShellIsRunning()) return -1;
  GraphicsSystem.no3D = 0;
  Backend.d3d11Disallowed = 1;
  D3D9Device.exRefused = flag == 0 ? 1 : 0;
  Backend.d3d9ExOff = D3D9Device.exRefused;
  return 0;
}

int Graphics_D3D9_OnActivate() {
  if (DirectX.Device9 == nullptr) return 0;
  Graphics_D3D9_EnsureSceneEnded();
  // The costly rebuild happens only if the device was really lost; an ordinary switch back to the
  // window just ends the scene.
  if (D3D9Dev_IsLost()) RebuildGraphicsDevice();
  return 0;
}

// ---------------------------------------------------------------------------
// The graphics core's entries

int D3D9_StartUp() { return Graphics_D3D9_StartUp(); }
int D3D9_StartUpLate() { return Graphics_D3D9_StartUpLate(); }
int D3D9_ShutDown() {
  // Follows the release order of a reset and then also frees what a reset keeps: the shader sets,
  // the vertex batch and the system-memory pools. Filter shaders and image textures go before
  // Close, while their device still exists.
  ImageFilter_D3D9_ReleaseShaders();
  Graphics_D3D9_ReleaseHandleObjects();
  Graphics_D3D9_Close();
  Graphics_D3D9_ShutDown();  // the shader sets
  Graphics_D3D9_VertexBatch_Release();
  Graphics_D3D9_SysMemPools_Empty();
  return 0;
}
int D3D9_ResetScreenMode(int mode, int width, int height, int depth, int refresh) {
  return Graphics_D3D9_ResetScreenMode(mode, width, height, depth, refresh);
}
int D3D9_OnActivate() { return Graphics_D3D9_OnActivate(); }
// The result is dropped, so a caller is not told when there is no device or the vertex batch could
// not be set up.
void D3D9_InitDevice() { Graphics_D3D9_InitDeviceState(); }
void D3D9_ReleaseDeviceObjects() { Graphics_D3D9_ReleaseDeviceObjects(); }
int D3D9_HasDevice() { return D3D9Dev_Exists(); }
int D3D9_SetUseEx(int flag) { return Graphics_D3D9_SelectDirect3D9Ex(flag); }
// Holds one callback at a time: a new one replaces the old and null turns it off. The data pointer
// is stored as given and must stay valid for as long as the callback is registered.
int D3D9_SetBeforeResetCallback(BeforeResetCallback callback, void* data) {
  g_d9LostCallback = callback;
  g_d9LostData = data;
  return 0;
}
int D3D9_SetAfterResetCallback(AfterResetCallback callback, void* data) {
  g_d9RestoreCallback = callback;
  g_d9RestoreData = data;
  return 0;
}
// Gives the real back buffer even while drawing goes to the sub back buffer. No reference is
// added, and the pointer is dead after the next Graphics_D3D9_Close.
void* Graphics_D3D9_GetBackBuffer() { return D3D9Device.backBuffer; }
int D3D9_SetDepthBufferMode(int width, int height, int bits) {
  return Graphics_D3D9_SetDepthBufferFormat(width, height, bits);
}
