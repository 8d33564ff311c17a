// Korvan: the graphics core's global record and its life cycle: start-up and
// shut-down of the graphics system, the software screens, the defaults of
// every draw setting, the scratch buffers and the hardware blend table.
// Leans on the handles, the software renderer and the back-end layer.
#include "KvGraphics.h"

#include <cstddef>
#include <cstring>

#include "KvBaseImage.h"
#include "KvGraphicsGraph.h"
#include "KvDraw3D.h"
#include "KvGraphicsInternal.h"
#include "KvGraphicsShader.h"
#include "KvGraphicsWin.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvBaseImageLoad.h"
#include "KvFont.h"
#include "KvMask.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvShadowMap.h"
#include "KvLive2DCubism4.h"

// Brings the graphics core up and takes it down again around one global record, zero at process
// start, that the functions here share. Graphics_StartSystem fills in missing screen values,
// registers the handle kinds, starts the back end, resets the draw settings and presents a few
// cleared frames. Graphics_EndSystem undoes this, from the things that draw down to the handle
// kinds. The initialised flag decides how a failed start is undone: by hand before it is set,
// through Graphics_EndSystem after. Scratch buffers grow on demand and live until the shut-down.
GraphicsSystemState GraphicsSystem;

// The hardware blend table, one row per blend mode 0-37.
static const BlendTableRow BlendTable[KV_BLEND_MODE_COUNT] = {
    {0, KV_BT_COPY, KV_BT_COPY, 0},                                    // 0 none
    {1, KV_BT_S_AS_PLUS_D_INV_AS, KV_BT_S_AS_PLUS_D_INV_AS, 0},        // 1 alpha
    {1, KV_BT_S_AS_PLUS_D, KV_BT_S_AS_PLUS_D, 0},                      // 2 add
    {1, KV_BT_S_INV_CD, KV_BT_S_INV_AD, 0},                            // 3 inversion
    {1, KV_BT_D_CS, KV_BT_D_AS, 0},                                    // 4 multiply
    {1, KV_BT_S_AS_PLUS_D, KV_BT_S_AS_PLUS_D, 0},                      // 5
    {0, KV_BT_COPY, KV_BT_COPY, 0},                                    // 6
    {0, KV_BT_COPY, KV_BT_COPY, 0},                                    // 7
    {1, KV_BT_D, KV_BT_D, 0},                                          // 8
    {1, KV_BT_S_INV_CD, KV_BT_S_INV_AD, 0},                            // 9
    {1, KV_BT_S_AS_PLUS_D_INV_AS, KV_BT_S_AS_PLUS_D_INV_AS, 2},        // 10
    {1, KV_BT_D_CS, KV_BT_D_AS, 1},                                    // 11
    {1, KV_BT_S_AS_PLUS_D_INV_AS, KV_BT_S_AS_PLUS_D_INV_AS, 3},        // 12
    {1, KV_BT_S_AS_PLUS_D, KV_BT_S_AS_PLUS_D, 3},                      // 13
    {1, KV_BT_S, KV_BT_S, 0},                                          // 14
    {1, KV_BT_S_PLUS_D_INV_AS, KV_BT_S_PLUS_D_INV_AS, 0},              // 15
    {1, KV_BT_D_MINUS_S_AS, KV_BT_D_MINUS_S_AS, 0},                    // 16
    {1, KV_BT_S_PLUS_D_INV_AS, KV_BT_S_PLUS_D_INV_AS, 4},              // 17
    {1, KV_BT_S_PLUS_D, KV_BT_S_PLUS_D, 4},                            // 18
    {1, KV_BT_D_MINUS_S, KV_BT_D_MINUS_S, 4},                          // 19
    {1, KV_BT_S_PLUS_D_INV_AS, KV_BT_S_PLUS_D_INV_AS, 5},              // 20
    {1, KV_BT_S_PLUS_D_INV_AS, KV_BT_S_PLUS_D_INV_AS, 6},              // 21
    {1, KV_BT_S_PLUS_D, KV_BT_S_PLUS_D, 6},                            // 22
    {1, KV_BT_ZERO, KV_BT_ZERO, 0},                                    // 23
    {1, KV_BT_S_PLUS_D_INV_AS, KV_BT_S_PLUS_D_INV_AS, 0},              // 24
    {1, KV_BT_S_PLUS_D, KV_BT_D, 0},                                   // 25
    {1, KV_BT_S_CD_PLUS_D_INV_AS, KV_BT_D, 0},                         // 26
    {1, KV_BT_D_INV_CS, KV_BT_D_INV_AS, 0},                            // 27
    {1, KV_BT_S_AS_PLUS_D_INV_AS, KV_BT_S_PLUS_D_INV_AS, 0},           // 28
    {1, KV_BT_S_AS_PLUS_D, KV_BT_S_PLUS_D, 0},                         // 29
    {1, KV_BT_S_CD_PLUS_D_INV_AS, KV_BT_S_INV_AS_PLUS_D_INV_AS, 0},    // 30
    {1, KV_BT_S_PLUS_D_INV_CS, KV_BT_S_INV_AS_PLUS_D_INV_AS, 0},       // 31
    {1, KV_BT_CUSTOM, KV_BT_CUSTOM, 0},                                // 32 custom
    {1, KV_BT_D, KV_BT_S, 0},                                          // 33
    {1, KV_BT_D, KV_BT_S_INV_AD, 0},                                   // 34
    {1, KV_BT_D, KV_BT_D_AS, 0},                                       // 35
    {1, KV_BT_D_AS, KV_BT_S_INV_AD, 0},                                // 36
    {1, KV_BT_D_AS, KV_BT_D_AS, 0},                                    // 37
};

// The result points into the static table, so it stays valid for the whole run and is never freed.
// Mode 17, for example, gives S + D x (1 - As) for colour and alpha with shader variant 4.
const BlendTableRow* Graphics_GetBlendTableRow(int blendMode) {
  if (blendMode < 0 || blendMode >= KV_BLEND_MODE_COUNT) return nullptr;
  return &BlendTable[blendMode];
}

// Hands over the back end's vertices first and the batched model draws second.
// Graphics_ResetDrawSettings calls it once blending, brightness and add colour are back at their
// defaults.
void Graphics_FlushQueued() {
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
}

void Graphics_ApplyDrawBright() {
  // The back end is only told that the brightness changed, while the software renderer gets the
  // colour itself with the top byte masked off: 0xFF80FF40 arrives as 0x0080FF40. A directly drawn
  // user screen takes the software path even when a device exists.
  if (Graphics_IsHardwareMode()) Backend_DrawBrightChanged();
  else MemImg_SetColorScale(GraphicsSystem.drawBright & 0x00FFFFFFu);
}

// The keep filter of the graph deletion at the end: a graph survives while its
// record marks it internal (the kind's termination takes it later); the
// keep-on-delete-all mark never counts while the system is terminating.
int Graphics_KeepGraphOnEnd(HandleHeader* record) { return Graph_IsInternalRecord(record); }

// The handle kinds of the graphics core, registered in this order and
// terminated in the reverse order of their dependencies.
struct GraphicsKind {
  int kind;
  int maxCount;
  const char16_t* name;
  int recordSize;
  HandleInitCallback init;
  HandleTermCallback term;
};
// The shadow map row only contributes its kind: start-up calls ShadowMap_Initialize for it, so the
// count, name and size written in that row are not passed on.
static const GraphicsKind GraphicsKinds[] = {
    {KV_HANDLE_KIND_GRAPH, 262144, u"Graph", sizeof(HandleHeader), nullptr, nullptr},
    {KV_HANDLE_KIND_SHADER, 4096, u"Shader", sizeof(ShaderHandleData), Shader_InitRecord, Shader_Release},
    {KV_HANDLE_KIND_SHADERCONSTANTBUFFER, 32768, u"ShaderConstantBuffer", sizeof(ShaderConstantBufferHandleData),
     ConstantBuffer_InitRecord, ConstantBuffer_Release},
    {KV_HANDLE_KIND_VERTEXBUFFER, 16384, u"VertexBuffer", sizeof(VertexBufferHandleData), VertexBuffer_InitRecord,
     VertexBuffer_Release},
    {KV_HANDLE_KIND_INDEXBUFFER, 16384, u"IndexBuffer", sizeof(IndexBufferHandleData), IndexBuffer_InitRecord,
     IndexBuffer_Release},
    {KV_HANDLE_KIND_SHADOWMAP, 8192, u"ShadowMap", sizeof(HandleHeader), nullptr, nullptr},
};
// Shadow maps end first and graphs last. A kind added to GraphicsKinds has to be added here too,
// or it would stay registered after the shut-down.
static const int GraphicsKindTermOrder[] = {KV_HANDLE_KIND_SHADOWMAP, KV_HANDLE_KIND_VERTEXBUFFER,
                                            KV_HANDLE_KIND_INDEXBUFFER, KV_HANDLE_KIND_SHADER,
                                            KV_HANDLE_KIND_SHADERCONSTANTBUFFER, KV_HANDLE_KIND_GRAPH};

// After a failed registration this still walks the whole list, so TermHandleKind is also called
// for kinds the start-up loop had not reached.
static void TermGraphicsKinds() {
  for (int kind : GraphicsKindTermOrder) TermHandleKind(kind);
}

// Returns 0 at once when the system already runs, and -1 when a step fails. Screen values stored
// before the call are kept; only zeros are replaced by defaults.
int Graphics_StartSystem() {
  GraphicsSystemState& g = GraphicsSystem;
  if (g.initialised) return 0;
  // One missing side replaces both: a stored 800 x 0 becomes 640 x 480.
  if (g.screenWidth == 0 || g.screenHeight == 0) {
    g.screenWidth = g.drawSizeWidth = 640;
    g.screenHeight = g.drawSizeHeight = 480;
    Math_SetScreenSize(640, 480);
  }
  // The memory of a user screen dictates the depth, overriding one stored earlier: format 2 gives
  // 16 bits, format 3 gives 32.
  if (g.userScreenImage != nullptr) {
    g.colorBitDepth = g.userScreenFormat <= 2 ? 16 : 32;
  } else if (g.colorBitDepth == 0) {
    g.colorBitDepth = 16;
    MemImg_SetScreenPixelType(0);
  }
  for (const GraphicsKind& k : GraphicsKinds) {
    const int result = k.kind == KV_HANDLE_KIND_SHADOWMAP
                           ? ShadowMap_Initialize()
                           : InitHandleKind(k.kind, k.recordSize, k.maxCount, k.init, k.term, nullptr, k.name);
    if (result != 0) {
      // A kind that would not register leaves the others behind: undo them.
      TermGraphicsKinds();
      // The initialised flag is still 0 here, so a later call runs the whole start-up again.
      return -1;
    }
  }
  Graph_ConfigureKind();
  if (Backend_StartUp() != 0) {
    // The system is not initialised yet, so ending it would leave the handle
    // kinds registered above behind: they are terminated here.
    TermGraphicsKinds();
    Font_TerminateSystem();
    return -1;
  }
  // Set before the remaining steps so that Graphics_EndSystem, called when the late start-up
  // fails, does its full work instead of returning early.
  g.initialised = 1;
  // With a device, the software screens are made only when drawing goes straight into the user's
  // memory; without one they are needed in every case.
  if (g.hardwareRendering) {
    Backend_InitDevice();
    if (g.userScreenDirect) Graphics_CreateSoftwareScreens();
  } else {
    Graphics_CreateSoftwareScreens();
  }
  Graphics_ResetDrawSettings();
  MemImg_BuildTables();
  Font_InitializeSystem();
  Mask_Initialize();
  if (Backend_StartUpLate() != 0) {
    Graphics_EndSystem();
    return -1;
  }
  // Each pass clears and presents through the platform call directly, not through
  // Graphics_PresentFrame. The old time moves to previousPresentTime before a new one is taken, so
  // after the loop the two fields hold the fifth and the sixth present and the first frame-rate
  // query has real times to compare.
  for (int i = 0; i < 6; i++) {
    ClearRenderTarget(nullptr);
    g.presenting = 1;
    Graphics_PresentPlatform();
    g.previousPresentTime = g.lastPresentTime;
    g.presenting = 0;
    g.lastPresentTime = Graphics_ClockTicks();
  }
  return 0;
}

// Returns 0 in every case. Without a running system it ends the fonts and does nothing else.
int Graphics_EndSystem() {
  GraphicsSystemState& g = GraphicsSystem;
  Font_TerminateSystem();
  if (!g.initialised) return 0;
  // Stays raised through all the deletions below and is lowered together with initialised, so a
  // restart does not begin in the ending state.
  g.terminating = 1;
  Mask_Terminate();
  // Models go before the graphs and the vertex and index buffers, so nothing they draw with
  // disappears while they still exist.
  MV1_DeleteAllModels();
  MV1_DeleteAllModelBases();
  Live2D_DeleteAllModels();
  DeleteAllHandles(KV_HANDLE_KIND_GRAPH, Graphics_KeepGraphOnEnd);
  DeleteAllHandles(KV_HANDLE_KIND_SHADOWMAP, nullptr);
  Backend_ReleaseUploadTextures();
  DeleteAllHandles(KV_HANDLE_KIND_VERTEXBUFFER, nullptr);
  DeleteAllHandles(KV_HANDLE_KIND_INDEXBUFFER, nullptr);
  if (g.initialised) {
    DeleteAllHandles(KV_HANDLE_KIND_SHADERCONSTANTBUFFER, nullptr);
    DeleteAllHandles(KV_HANDLE_KIND_SHADER, nullptr);
  }
  DeleteAllLights();
  DeleteLight(g.defaultLight);
  g.defaultLight = -1;
  MemImg_Release(&g.softwareScreen);
  MemImg_Release(&g.workScreen);
  MemImg_Release(&g.textWorkImage[0]);
  MemImg_Release(&g.textWorkImage[1]);
  // After Graphics_CreateSoftwareScreens this points at softwareScreen, which has just been
  // released.
  g.softwareDrawTarget = nullptr;
  Backend_ShutDown();
  // Has to follow Backend_ShutDown: it clears hardwareRendering, and from then on
  // Graphics_IsHardwareMode answers false.
  Graphics_ForgetDevice();
  KV_FREE(g.create.dividedHandles);
  g.create.dividedHandles = nullptr;
  g.create.dividedCount = 0;
  TermGraphicsKinds();
  Graphics_FreeScratchBuffers();
  Graphics_FreeBoxShapeCaches();
  // The screen size and colour depth are not cleared here, so a following start finds them set and
  // skips its defaults.
  g.initialised = 0;
  g.terminating = 0;
  return 0;
}

// Only stores zeros and calls no device. A capability field that a back end fills needs its line
// here, or a later software start would still see the old device's value.
void Graphics_ForgetDevice() {
  GraphicsSystemState& g = GraphicsSystem;
  g.hardwareRendering = 0;
  g.nativeSubtract = 0;
  g.squareTexturesOnly = 0;
  g.renderTargetSlotCount = 0;
  g.nonPow2Conditional = 0;
  g.pow2Only = 0;
  g.maxTextureSize = g.maxTextureWidth = g.maxTextureHeight = 0;
  g.maxPrimitiveCount = g.maxVertexIndex = 0;
  g.shaderSupport = 0;
  g.featureFlag = 0;
  g.halfPixelCentres = 0;
  g.d3d9Flag = 0;
  g.vsyncChangeAllowed = 0;
  g.alphaWriteCapable = 0;
}

// Returns -1 as soon as one of the two screens cannot be made; the draw target is set only on full
// success.
int Graphics_CreateSoftwareScreens() {
  GraphicsSystemState& g = GraphicsSystem;
  // Only a depth of exactly 16 gives RGB565; any other value gives the 32-bit layout.
  int type = g.colorBitDepth == 16 ? MEMIMG_COLOR_RGB565 : MEMIMG_COLOR_XRGB8;
  if (MemImg_CreateScreen(&g.softwareScreen, g.screenWidth, g.screenHeight, type) != 0) {
    LogWriteUtf16(u"仮画面用の MEMIMG の作成に失敗しました\n");
    return -1;
  }
  // From here the screen's pixels are the user's own memory, so that memory must outlive the
  // running system, and the background fill below goes into it.
  if (g.userScreenDirect && !g.hardwareRendering) {
    g.softwareScreen.pixels = static_cast<uint8_t*>(g.userScreenImage);
  }
  if (MemImg_CreateScreen(&g.workScreen, g.screenWidth, g.screenHeight, type) != 0) {
    LogWriteUtf16(u"補助用の MEMIMG の作成に失敗しました\n");
    return -1;
  }
  std::memset(g.textWorkImage, 0, sizeof(g.textWorkImage));
  MemImg_Create(&g.textWorkImage[0], g.screenWidth, g.screenHeight, -1, 0, type, 0, 0, 0, nullptr);
  MemImg_Create(&g.textWorkImage[1], g.screenWidth, g.screenHeight, -1, 0, type, 0, 1, 0, nullptr);
  const ColorFormat* format = g.softwareScreen.store->format;
  // MemImg_FillRaw takes a finished pixel value, so the channels are packed in the screen's own
  // format first. In RGB565, red 255 with green and blue 0 becomes 0xF800. The screen must already
  // exist, as its store supplies the format.
  uint32_t background = PackColorForFormat(format, g.backgroundRed, g.backgroundGreen, g.backgroundBlue,
                                           g.backgroundAlpha);
  MemImg_FillRaw(&g.softwareScreen, nullptr, background);
  g.softwareDrawTarget = &g.softwareScreen;
  return 0;
}

// Works in layers: zero the settings, store the defaults that are not zero, pass on those the
// renderer must hear of, select the target, then reset matrices, projection and material.
int Graphics_ResetDrawSettings() {
  GraphicsSystemState& g = GraphicsSystem;
  // Every draw setting from the 2D depth settings through the camera is zeroed.
  size_t first = offsetof(GraphicsSystemState, depthTest2D);
  // The end is exclusive, so cameraCenterX and everything after it keep their values. The order of
  // declaration in the record decides what is reset: a new field placed inside this range is
  // wiped, and an owned pointer there would be lost.
  size_t last = offsetof(GraphicsSystemState, cameraCenterX);
  std::memset(reinterpret_cast<char*>(&g) + first, 0, last - first);
  for (int i = 0; i < KV_TEXTURE_STAGES; i++) {
    // The clearing has just left 0 in all 16 stages, so each of them gets 3 in all three
    // directions.
    if (g.textureAddressU[i] == 0) g.textureAddressU[i] = 3;
    if (g.textureAddressV[i] == 0) g.textureAddressV[i] = 3;
    if (g.textureAddressW[i] == 0) g.textureAddressW[i] = 3;
  }
  g.depth2D = 0.2f;
  g.blendGraph = -1;
  // The depth comparison depends on reverseDepth, which lies outside the cleared range and so
  // keeps its value through a reset.
  g.depthFunc2D = g.depthFunc3D = g.reverseDepth ? 7 : 4;
  g.lightsChanged = 1;
  g.drawSettingsChanged = 1;
  g.create.alphaTest = 1;
  ImageLoadGlobals.useTransColor = 1;
  g.drawMode = KV_FILTER_NEAREST;
  g.maxAnisotropy = 1;
  g.fillMode = 3;
  g.blendMode = KV_BLEND_NONE;
  g.blendParam = 0;
  MemImg_SetBlendState(0, 0);
  g.alphaTestMode = -1;
  g.drawBright = 0x00FFFFFFu;
  // Storing the full brightness is not enough; this call brings it to the renderer in use.
  Graphics_ApplyDrawBright();
  // The add colour starts unchanged at zero, so set it as a change would.
  g.addColor[0] = g.addColor[1] = g.addColor[2] = -1;
  SetAddColor(0, 0, 0);
  Graphics_FlushQueued();
  // fogEnable was cleared above, so these values only take effect once fog is switched on.
  g.fogMode = 3;
  g.fogColor = 0xFFFFFFFFu;
  g.fogStart = 0.0f;
  g.fogEnd = 1500.0f;
  if (Graphics_IsHardwareMode()) {
    Backend_SetFogMode(g.fogMode);
    Backend_SetFogColor(g.fogColor);
    Backend_SetFogRange(g.fogStart, g.fogEnd);
  }
  g.create.colorBitDepth = 0;
  // The stored target is the back screen, so selecting the front screen
  // presents nothing; the selection sizes the draw area to the screen.
  g.targetHandle[0] = KV_TARGET_BACK_SCREEN;
  g.targetSurface[0] = 0;
  g.targetMip[0] = 0;
  g.scale3D = 1.0f;  // the camera centre set by the selection scales by it
  SelectRenderTarget(KV_TARGET_FRONT_SCREEN);
  // The draw area lies beyond the cleared fields, so an earlier clip rectangle would survive
  // without this call.
  ResetClipRect();
  g.lightLastDeviceSlot = -1;
  // The clearing wrote 0 into defaultLight, so the field holds a usable handle only from here on.
  g.defaultLight = CreateDirectionalLight(Vector3F{1, -1, 1});
  // Identity for every transform; the projection settings are stored without
  // a rebuild (the next target selection rebuilds).
  Matrix4D* identities[] = {&g.transform2D, &g.world, &g.view, &g.projection, &g.areaViewport,
                            &g.areaViewportInverse, &g.viewport3D, &g.fullTransform, &g.fullInverse,
                            &g.worldView, &g.viewProjViewport, &g.billboard, &g.linearDepthInverse,
                            &g.userProjection};
  for (Matrix4D* m : identities) Mat_MakeIdentityD(m);
  // The float matrices are rounded copies of the double ones, so the loop above must finish first;
  // converted earlier, they would keep the old values.
  Mat_MakeFloatFromDouble(&g.transform2DF, &g.transform2D);
  Mat_MakeFloatFromDouble(&g.worldF, &g.world);
  Mat_MakeFloatFromDouble(&g.viewF, &g.view);
  Mat_MakeFloatFromDouble(&g.projectionF, &g.projection);
  Mat_MakeFloatFromDouble(&g.areaViewportF, &g.areaViewport);
  Mat_MakeFloatFromDouble(&g.areaViewportInverseF, &g.areaViewportInverse);
  Mat_MakeFloatFromDouble(&g.viewport3DF, &g.viewport3D);
  Mat_MakeFloatFromDouble(&g.fullTransformF, &g.fullTransform);
  Mat_MakeFloatFromDouble(&g.worldViewF, &g.worldView);
  Mat_MakeFloatFromDouble(&g.viewProjViewportF, &g.viewProjViewport);
  Mat_MakeFloatFromDouble(&g.billboardF, &g.billboard);
  Mat_MakeFloatFromDouble(&g.userProjectionF, &g.userProjection);
  g.textureTransform = Mat_Identity();
  g.projectionKind = 0;
  g.projNear = 10.0;
  g.projFar = 10000.0;
  g.projScale = 1.0;
  // 60 degrees: pi / 3 rounded to a float and stored as a double, hence the difference from pi / 3
  // in the eighth decimal.
  g.fieldOfView = 1.0471975803375244;
  g.orthoSize = 1.0;
  g.material = MaterialValues{{0.8f, 0.8f, 0.8f, 1.0f}, {0, 0, 0, 0}, {0.8f, 0.8f, 0.8f, 0.0f}, {0, 0, 0, 0}, 20.0f};
  g.materialChanged = 1;
  g.scale3D = 1.0f;
  g.drawSettingsChanged = 1;
  return 0;
}

// Buffers only grow. After a request for 4096 bytes, one for 1000 returns 0 and keeps the 4096,
// while one for 10000 reallocates. Growing may move the block, so callers read the pointer again
// after each call. A size of 0 or less succeeds without allocating, and an index outside 0-2 gives
// -1.
int Graphics_ReserveScratchBuffer(int index, int64_t size) {
  if (index < 0 || index > 2) return -1;
  GraphicsSystemState& g = GraphicsSystem;
  if (g.scratchSize[index] >= size) return 0;
  void* grown = KV_REALLOC(g.scratchBuffer[index], static_cast<uint64_t>(size));
  // Pointer and size are stored only after this test, so a failed growth leaves the old buffer and
  // its size in the record.
  if (grown == nullptr) return -1;
  g.scratchBuffer[index] = grown;
  g.scratchSize[index] = size;
  return 0;
}

int Graphics_FreeScratchBuffers() {
  for (int i = 0; i < 3; i++) {
    KV_FREE(GraphicsSystem.scratchBuffer[i]);
    GraphicsSystem.scratchBuffer[i] = nullptr;
    // The size must fall with the pointer, or the next Graphics_ReserveScratchBuffer would report
    // success for a buffer that is gone.
    GraphicsSystem.scratchSize[i] = 0;
  }
  KV_FREE(GraphicsSystem.vertexScratch);
  GraphicsSystem.vertexScratch = nullptr;
  GraphicsSystem.vertexScratchSize = 0;
  return 0;
}

// The two arguments change places on the way to NewHandle, which takes the async flag first. Its
// result is returned unchanged, failures included.
int Graphics_NewGraphHandle(int requestedHandle, int asyncFlag) {
  return NewHandle(KV_HANDLE_KIND_GRAPH, asyncFlag, requestedHandle);
}
