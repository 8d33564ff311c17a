// Korvan: the Direct3D 11 back end's life: the order in which its pieces are
// made at start-up, the base state the device starts from, the screen-mode
// reset (in place, keeping the device, or rebuilding everything), the
// release of device objects and the order of shut-down.
#include <cstring>

#include "KvGraphicsD3D11.h"
#include "KvGraphicsD3D11Texture.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvImageFilter.h"
#include "KvInput.h"
#include "KvLog.h"
#include "KvMask.h"
#include "KvSystem.h"
#include "KvWindow.h"

// Brings the back end up and down in dependency order. StartBackend opens the DLLs, makes the
// device and then what is built on it, and ShutDownBackend, also its clean-up after a failed step,
// takes these apart and closes the device and DLLs near the end. ApplyBaseState then fills the
// state cache with starting values and maps the vertex batch. ResetScreenMode either keeps the
// device, when a mode change is in progress and marked as in place, or releases everything and
// runs StartBackend again. The state shared between these steps lives in the global cache, batch,
// draw settings and graphics system records.
int Graphics_D3D11_VertexBatchBuffer_Create() {
  LogWriteUtf16(u"標準描画用の頂点バッファの作成.... ");
  D3D11_BUFFER_DESC desc{};
  desc.ByteWidth = KV_D3D11_BATCH_BYTES;
  // Dynamic usage with CPU write access is what lets ApplyBaseState map the buffer with
  // WRITE_DISCARD.
  desc.Usage = D3D11_USAGE_DYNAMIC;
  desc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
  if (D3D11Dev_CreateBuffer(&desc, nullptr, &D3D11Batch.vertexBuffer) != S_OK) {
    // Null marks the buffer as absent, which both the release and ApplyBaseState test for.
    D3D11Batch.vertexBuffer = nullptr;
    LogWriteUtf16(u"失敗\n");
    return -1;
  }
  LogWriteUtf16(u"成功\n");
  return 0;
}

void Graphics_D3D11_VertexBatchBuffer_Release() {
  VertexBatch& v = D3D11Batch;
  if (v.vertexBuffer != nullptr) {
    // A buffer still mapped is unmapped while it exists. The cache's pointer goes too: a new
    // buffer at the same address would otherwise look already bound.
    if (v.mappedData != nullptr) D3D11Ctx_Unmap(v.vertexBuffer, 0);
    if (D3D11State.vertexBuffer == v.vertexBuffer) D3D11State.vertexBuffer = nullptr;
    D3D11Buf_Release(v.vertexBuffer);
  }
  v.vertexBuffer = nullptr;
  v.mappedData = nullptr;
  v.writePos = nullptr;
}

static bool InPlaceChange() {
  const GraphicsSystemState& g = GraphicsSystem;
  return g.modeChangeInProgress && g.modeChangeInPlace;
}

static bool Exclusive() { return IsWindowedMode() == 0 && GraphicsSystem.actualFullScreenMode != 0; }

int Graphics_D3D11_StartBackend() {
  bool hadSub = false;
  if (InPlaceChange()) {
    // Read before the release below, so that the sub back buffer can be set up again at the end if
    // there was one.
    hadSub = D3D11Backend.sub.texture != nullptr;
    Graphics_D3D11_SubBackBuffer_Release();
  } else {
    if (D3D11_OpenDll() < 0 || DXGI_OpenDll(1) < 0) return -1;
    // The device comes first because the rest is made from it. The chain stops at the first
    // failure, and ShutDownBackend then clears away whatever was made.
    if (Graphics_D3D11_SetupDevice() != 0 || Graphics_D3D11_VertexBatchBuffer_Create() != 0 ||
        Graphics_D3D11_Shader_CreateLibrarySet() != 0 || Graphics_D3D11_ConstBuffer_InitializeLibrary() != 0 ||
        Graphics_D3D11_InputLayout_Standard_Create() != 0) {
      Graphics_D3D11_ShutDownBackend();
      return -1;
    }
    Graphics_D3D11_BrightnessVolume_Create();
    if (Graphics_D3D11_BlitTexture_Initialize() != 0) {
      Graphics_D3D11_ShutDownBackend();
      return -1;
    }
  }
  if (Graphics_D3D11_DepthBuffer_Build() != 0) {
    Graphics_D3D11_ShutDownBackend();
    return -1;
  }
  // The sub back buffer is made for exclusive full screen, or when an in-place change has just
  // released one; otherwise the setup is not called.
  if ((Exclusive() || hadSub) && Graphics_D3D11_SubBackBuffer_Setup() != 0) {
    Graphics_D3D11_ShutDownBackend();
    return -1;
  }
  GraphicsSystem.hardwareRendering = 1;
  Graphics_RecordOutputOffset();
  return 0;
}

int Graphics_D3D11_StartUp() { return Graphics_D3D11_StartBackend() == -1 ? -1 : 0; }

int Graphics_D3D11_StartUpLate() {
  Graphics_D3D11_StateCache_Resend();
  Graphics_D3D11_ClearTargets();
  const char16_t kApiName[] = u"DirectX 11";
  // The size takes in the terminator: ten characters and the zero make 22 bytes.
  std::memcpy(WindowSystemState.graphicsApiName, kApiName, sizeof kApiName);
  return 0;
}

void Graphics_D3D11_ApplyBaseState() {
  ImageFilter_ResetShaderHandles();
  const D3D11OutputTarget& main = D3D11Backend.targets[0];
  Graphics_D3D11_StateCache_SetInitialValues(main.backBuffer, main.backBufferTarget);
  D3D11DrawSettings& d = D3D11Draw;
  D3D11State.forceRefresh = 1;
  d.texture = nullptr;
  d.textureView = nullptr;
  d.blendTexture = nullptr;
  d.blendTextureView = nullptr;
  d.alphaTestMode = -1;
  d.alphaTestRef = 0;
  d.blendImageType = 0;
  d.blendBorderParam = -1;
  d.ignoreImageColor = 0;
  d.litOpaqueSwitch = 0;
  d.shaderSwitch1 = d.shaderSwitch2 = 0;
  d.keepDestAlpha = 0;
  d.alphaBlendNeeded = 0;
  d.alphaTestUsable = 0;
  D3D11State.forceRefresh = 0;
  Graphics_D3D11_StateCache_Resend();

  VertexBatch& v = D3D11Batch;
  v.vertexCount = 0;
  v.vertexSpace = 0;
  v.vertexKind = 1;
  // Full white leaves shape colours as they are, since scaling by 255 / 255 changes nothing.
  v.drawColor = 0xFFFFFFFF;
  v.discard = 0;
  // Both flags make the next draw prepare its state from scratch, as the settings above were
  // written directly and not through their setters.
  D3D11State.drawSetupDirty = 1;
  d.shaderSelectionDirty = 1;
  // The batch stays mapped between draws, so a buffer that is already mapped is left alone. If the
  // map fails, writePos becomes null together with mappedData.
  if (v.vertexBuffer != nullptr && v.mappedData == nullptr) {
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (D3D11Ctx_Map(v.vertexBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) == S_OK) {
      v.mappedData = static_cast<uint8_t*>(mapped.pData);
    }
    v.writePos = v.mappedData;
  }
}

int Graphics_D3D11_RestoreDeviceState() {
  if (!D3D11Dev_Exists()) return -1;
  D3D11StateCache& c = D3D11State;
  D3D11DrawSettings& d = D3D11Draw;
  // The calls below hand the cache its own values, which the setters would skip as unchanged;
  // forcing makes them reach the device.
  c.forceRefresh = 1;
  Graphics_D3D11_DrawSet_Texture(nullptr, nullptr);
  c.drawSetupDirty = 1;
  D3D11Batch.vertexCount = 0;
  int params[7];
  // The setter gets a copy, so it does not read its parameters from the record it is updating. The
  // matrix, ambient light and lights below are copied likewise.
  std::memcpy(params, d.blendParams, sizeof params);
  Graphics_D3D11_DrawSet_BlendMode(d.blendMode, params, 0, 0);
  Graphics_D3D11_DrawSet_IgnoreImageColor(d.ignoreImageColor);
  Graphics_D3D11_DrawSet_LitOpaqueSwitch(d.litOpaqueSwitch);
  Graphics_D3D11_DrawSet_ShaderSwitch1(d.shaderSwitch1);
  Graphics_D3D11_DrawSet_ShaderSwitch2(d.shaderSwitch2);
  Graphics_D3D11_DrawSet_KeepDestAlpha(d.keepDestAlpha);
  // A negative value means the samplers were last set one by one, so there is no common value to
  // replay.
  if (c.commonAnisotropy >= 0) Graphics_D3D11_StateCache_SetMaxAnisotropy(c.commonAnisotropy, -1);
  for (int i = 0; i < KV_D3D11_SAMPLER_COUNT; ++i) {
    const D3D11_SAMPLER_DESC s = c.samplerDescs[i];
    if (Graphics_D3D11_StateCache_SetAddressModeU(s.AddressU, i) == 0 &&
        Graphics_D3D11_StateCache_SetAddressModeV(s.AddressV, i) == 0) {
      Graphics_D3D11_StateCache_SetAddressModeW(s.AddressW, i);
    }
  }
  Matrix4F texture = c.textureMatrix;
  Graphics_D3D11_StateCache_SetTextureMatrix(c.textureMatrixEnable, &texture);
  Graphics_D3D11_StateCache_SetPrimitiveTopology(c.topology);
  Graphics_D3D11_StateCache_EnableFog(c.fogEnable);
  Graphics_D3D11_StateCache_SetFogMode(c.fogMode);
  Graphics_D3D11_StateCache_SetFogColor(c.fogColor);
  Graphics_D3D11_StateCache_SetFogStartEnd(c.fogStart, c.fogEnd);
  Graphics_D3D11_StateCache_SetFogDensity(c.fogDensity);
  Graphics_D3D11_StateCache_EnableFog2(c.fog2Enable);
  Graphics_D3D11_StateCache_SetFog2Mode(c.fog2Mode);
  Graphics_D3D11_StateCache_SetFog2Color(c.fog2Color);
  Graphics_D3D11_StateCache_SetFog2StartEnd(c.fog2Start, c.fog2End);
  Graphics_D3D11_StateCache_SetFog2Density(c.fog2Density1, c.fog2Density2);
  const GraphicsSystemState& g = GraphicsSystem;
  Graphics_D3D11_StateCache_LoadWorldMatrix(&g.worldF);
  Graphics_D3D11_StateCache_LoadViewMatrix(&g.viewF);
  Graphics_D3D11_WriteProjectionMatrix();
  float ambient[4];
  std::memcpy(ambient, c.ambientLight, sizeof ambient);
  Graphics_D3D11_StateCache_SetAmbientLight(ambient);
  Graphics_D3D11_StateCache_EnableLighting(c.lightingEnable);
  for (int i = 0; i < KV_D3D11_LIGHT_SLOTS; ++i) {
    // highestLight is an inclusive index: with 2, lights 0, 1 and 2 are replayed.
    if (i > c.highestLight) break;
    D3DLIGHT9 light = c.lights[i];
    Graphics_D3D11_StateCache_LoadLight(i, &light);
    Graphics_D3D11_StateCache_EnableLight(i, c.lightEnabled[i]);
  }
  c.forceRefresh = 0;
  Graphics_D3D11_StateCache_Resend();
  return 0;
}

int Graphics_D3D11_ResetScreenMode(int kind, int width, int height, int colorDepth, int refreshRate) {
  GraphicsSystemState& g = GraphicsSystem;
  D3D11BackendState& b = D3D11Backend;
  const bool inPlace = InPlaceChange();
  if (!inPlace) {
    // The callback comes before the release, while the user's device objects still exist.
    if (b.deviceLostCallback != nullptr) b.deviceLostCallback(b.deviceLostData, width, height, colorDepth);
    if (!LibraryState.noGraphics) Graphics_D3D11_ReleaseDeviceObjects();
  }
  if (kind == 1) {
    Graphics_SetScreenSizeValues(width, height);
    g.refreshRate = refreshRate;
    g.colorBitDepth = colorDepth;
  } else {
    StopInputDevices();
    StartInputDevices();
  }
  if (LibraryState.noGraphics) return 0;
  // Has to be set before StartBackend, whose Exclusive test reads it.
  g.actualFullScreenMode = g.requestedFullScreenMode;
  Graphics_D3D11_StartBackend();
  if (!inPlace) Graphics_D3D11_RecreateHandleObjects();
  Mask_RebuildSurfaces();
  if (g.modeChangeInProgress || !g.modeChangeInPlace) {
    // A restore without in-place changes has no size (-1): the swap chain is
    // kept as it is.
    if (width > 0 && height > 0) {
      int index = b.currentTarget;
      // A plain windowed change can resize the existing swap chain; full screen, or a window whose
      // style is changing, gets a new one.
      if (IsWindowedMode() != 0 && !WindowSystemState.styleChanging) {
        Graphics_D3D11_OutputTarget_Resize(index, (uint32_t)width, (uint32_t)height);
      } else {
        Graphics_D3D11_OutputTarget_Rebuild(index);
      }
      SetClipRect(0, 0, width, height);
    }
    return 0;
  }
  // Reached when no change is in progress but in-place changes are enabled. InPlaceChange was then
  // false, so the device has been rebuilt, and the recorded state is replayed before the restored
  // callback runs.
  Graphics_D3D11_RestoreDeviceState();
  if (b.deviceRestoredCallback != nullptr) b.deviceRestoredCallback(b.deviceRestoredData);
  Graphics_D3D11_StateCache_Resend();
  const RECT& area = g.requestedDrawArea;
  SetClipRect(area.left, area.top, area.right, area.bottom);
  return 0;
}

void Graphics_D3D11_ReleaseDeviceObjects() {
  Mask_FreeSurfaces();
  Graphics_D3D11_ReleaseHandleObjects();
  Graphics_D3D11_ShutDownBackend();
}

int Graphics_D3D11_RecreateHandleObjects() {
  Graphics_D3D11_UserObjects_Recreate();
  Graphics_D3D11_ShadowMap_RecreateAll();
  return 0;
}

void Graphics_D3D11_ReleaseHandleObjects() {
  Graphics_D3D11_UserObjects_Release();
  Graphics_D3D11_ShadowMap_ReleaseAll();
  D3D11StateCache& c = D3D11State;
  // The objects are gone, so the record must not name them: a new object at an old address would
  // compare equal and its bind would be skipped.
  std::memset(c.views, 0, sizeof c.views);
  c.inputLayout = nullptr;
  c.vertexShader = nullptr;
  c.geometryShader = nullptr;
  c.pixelShader = nullptr;
  c.indexBuffer = nullptr;
  c.vertexBuffer = nullptr;
  std::memset(c.targets, 0, sizeof c.targets);
  std::memset(c.targetDescs, 0, sizeof c.targetDescs);
  std::memset(c.targetViews, 0, sizeof c.targetViews);
  c.depthTexture = nullptr;
  c.depthView = nullptr;
}

void Graphics_D3D11_ShutDownBackend() {
  D3D11BackendState& b = D3D11Backend;
  Graphics_D3D11_BlitTexture_Terminate();
  Graphics_D3D11_StateCache_ReleaseSamplerStates();
  Graphics_D3D11_StateCache_ReleaseRasterizerStates();
  Graphics_D3D11_StateCache_ReleaseDepthStencilStates();
  Graphics_D3D11_StateCache_ReleaseBlendStates();
  Graphics_D3D11_SharedVertexBuffer_Release();
  Graphics_D3D11_SharedIndexBuffer_Release(DXGI_FORMAT_R16_UINT);
  Graphics_D3D11_SharedIndexBuffer_Release(DXGI_FORMAT_R32_UINT);
  Graphics_D3D11_VertexBatchBuffer_Release();
  Graphics_D3D11_InputLayout_Standard_Release();
  Graphics_D3D11_InputLayout_Model_Release();
  ImageFilter_D3D11_ReleaseShaders();
  Graphics_D3D11_Shader_ReleaseAll();
  Graphics_D3D11_ConstBuffer_TerminateLibrary();
  D3D11OutputTarget& main = b.targets[0];
  // DXGI requires a swap chain to leave full screen before it is released, so this precedes
  // closing the output targets.
  if (b.fullScreenState && main.swapChain != nullptr) {
    b.fullScreenState = 0;
    DXGISwap_SetFullscreenState(main.swapChain, FALSE, nullptr);
  }
  Graphics_D3D11_DepthBuffer_Release();
  Graphics_D3D11_SubBackBuffer_Release();
  Graphics_D3D11_BrightnessVolume_Release();
  Graphics_D3D11_Texture_TerminateCommonBuffer();
  Graphics_D3D11_Desktop_Release();
  for (int i = 0; i < KV_D3D11_OUTPUT_TARGETS; ++i) {
    if (b.targets[i].inUse) Graphics_D3D11_OutputTarget_Close(nullptr, i);
  }
  // The device and factory close before the DLLs that hold their code.
  D3D11Dev_Close();
  DXGIFac_Close();
  D3D11_CloseDll();
  DXGI_CloseDll(1);
  D3D11_DumpLiveObjects();
  // Nothing the cache recorded exists any more.
  D3D11StateCache& c = D3D11State;
  std::memset(c.samplers, 0, sizeof c.samplers);
  c.raster = nullptr;
  c.depth = nullptr;
  c.blend = nullptr;
  Graphics_D3D11_ReleaseHandleObjects();
  std::memset(c.lights, 0, sizeof c.lights);
  std::memset(c.lightEnabled, 0, sizeof c.lightEnabled);
  c.lightingEnable = 0;
  std::memset(c.ambientLight, 0, sizeof c.ambientLight);
}

void Graphics_D3D11_ShutDown() {
  // ShutDownBackend also serves mode resets and leaves the shader packs open for the next
  // StartBackend; the final end closes them as well.
  Graphics_D3D11_ShutDownBackend();
  // The packs' blocks are the library's memory, which its end frees: a later
  // start opens them again.
  Graphics_D3D11_ShaderPack_CloseBase();
  Graphics_D3D11_ShaderPack_Close3D();
  Graphics_D3D11_ShaderPack_CloseModel();
}

// ---------------------------------------------------------------------------
// The graphics core's stages

int D3D11_StartUp() { return Graphics_D3D11_StartUp(); }
int D3D11_StartUpLate() { return Graphics_D3D11_StartUpLate(); }
int D3D11_ShutDown() {
  Graphics_D3D11_ShutDown();
  return 0;
}
int D3D11_ResetScreenMode(int mode, int width, int height, int depth, int refresh) {
  return Graphics_D3D11_ResetScreenMode(mode, width, height, depth, refresh);
}
void D3D11_InitDevice() { Graphics_D3D11_ApplyBaseState(); }
void D3D11_ReleaseDeviceObjects() { Graphics_D3D11_ReleaseDeviceObjects(); }
int D3D11_Present() { return Graphics_D3D11_PresentFrame(); }
