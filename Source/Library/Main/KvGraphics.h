// Korvan: the graphics core: the one global graphics record, the system's life
// cycle, the draw settings (fog among them), the screen mode and the frame's
// present and clear, reading, copying and saving the draw target, the draw
// state snapshot, the draw target and area, the projection and the view
// frustum. Leans on the handles, the software renderer (KvMemImg), the vector
// math and the back-end dispatch (KvGraphicsWin).
#pragma once

#include <cstdint>

#include "KvMemImg.h"
#include "KvVectorMath.h"

// Handle kinds the graphics core registers.
constexpr int KV_HANDLE_KIND_GRAPH = 1;
constexpr int KV_HANDLE_KIND_SHADER = 12;
constexpr int KV_HANDLE_KIND_VERTEXBUFFER = 15;
constexpr int KV_HANDLE_KIND_INDEXBUFFER = 16;
constexpr int KV_HANDLE_KIND_SHADOWMAP = 18;
constexpr int KV_HANDLE_KIND_SHADERCONSTANTBUFFER = 19;

// Draw target values besides graph handles.
constexpr int KV_TARGET_BACK_SCREEN = -2;
constexpr int KV_TARGET_FRONT_SCREEN = -4;
constexpr int KV_TARGET_USER_VIEW = -6;

constexpr int KV_TEXTURE_STAGES = 16;
constexpr int KV_LIGHT_SLOTS = 4096;
constexpr int KV_LIGHT_ENABLED_LIST = 256;
constexpr int KV_RENDER_TARGET_SLOTS = 8;

// Blend modes with a name of their own; the hardware back ends know 0-37.
enum BlendMode : int32_t {
  KV_BLEND_NONE = 0,
  KV_BLEND_ALPHA = 1,
  KV_BLEND_ADD = 2,
  KV_BLEND_SUB = 3,
  KV_BLEND_MUL = 4,
  KV_BLEND_CUSTOM = 32,
};
constexpr int KV_BLEND_MODE_COUNT = 38;

enum TextureFilterMode : int32_t {
  KV_FILTER_NEAREST = 0,
  KV_FILTER_BILINEAR = 1,
  KV_FILTER_ANISOTROPIC = 2,
};

// One row of the hardware blend table: S source colour, D destination colour,
// As/Ad source/destination alpha, Cs/Cd source/destination colour.
enum BlendTerm : int32_t {
  KV_BT_ZERO,           // 0
  KV_BT_COPY,           // S (blending off)
  KV_BT_S,              // S
  KV_BT_D,              // D
  KV_BT_S_AS_PLUS_D_INV_AS,  // S x As + D x (1 - As)
  KV_BT_S_AS_PLUS_D,    // S x As + D
  KV_BT_S_INV_CD,       // S x (1 - Cd)
  KV_BT_S_INV_AD,       // S x (1 - Ad)
  KV_BT_D_CS,           // D x Cs
  KV_BT_D_AS,           // D x As
  KV_BT_S_PLUS_D_INV_AS,     // S + D x (1 - As)
  KV_BT_D_MINUS_S_AS,   // D - S x As
  KV_BT_S_PLUS_D,       // S + D
  KV_BT_D_MINUS_S,      // D - S
  KV_BT_S_CD_PLUS_D_INV_AS,  // S x Cd + D x (1 - As)
  KV_BT_D_INV_CS,       // D x (1 - Cs)
  KV_BT_D_INV_AS,       // D x (1 - As)
  KV_BT_S_INV_AS_PLUS_D_INV_AS,  // S x (1 - As) + D x (1 - As)
  KV_BT_S_PLUS_D_INV_CS,     // S + D x (1 - Cs)
  KV_BT_CUSTOM,         // the seven values of SetCustomBlending
};
struct BlendTableRow {
  int32_t enable;   // 0 off, 1 on
  int32_t colour;   // BlendTerm
  int32_t alpha;    // BlendTerm
  int32_t variant;  // pixel-shader colour variant of the back end
};
// The blend table the hardware back ends draw by, indexed by blend mode;
// null for modes outside 0-37.
const BlendTableRow* Graphics_GetBlendTableRow(int blendMode);

// The display mode chosen for full screen.
struct DisplayMode {
  int32_t width, height, colorBits, refreshRate;
};

// Camera placement (the drawing front end's part of the record).
struct CameraState {
  Vector3D eye, target, up;
  double vertical, horizontal, twist;
};

// The default material, in the order of a Direct3D material.
struct MaterialValues {
  float diffuse[4], ambient[4], specular[4], emissive[4];
  float power;
};

// The graph-creation settings that every graph creation captures.
struct GraphCreateBlock {
  int32_t renderTarget;
  int32_t renderTargetAlpha;
  int32_t renderTargetFloat;
  int32_t renderTargetNoDepth;  // stored inverted; the capture turns it back
  int32_t multiSampleCount;
  int32_t multiSampleQuality;
  int32_t alphaChannel;
  int32_t noAlphaFile;
  int32_t alphaTest;            // colour key
  int32_t blendImage;
  int32_t switchC;              // stored inverted
  int32_t switchB;
  int32_t managedOff;
  int32_t textureFormat;
  int32_t colorBitDepth;        // 0: the screen's depth
  int32_t transparentColor;
  int32_t* dividedHandles;
  int32_t dividedCount;
  int32_t noRestoreData;        // the keep-no-restore-data load flag
};

// The graphics core's single global record: zero at process start, never
// freed. Back ends, fonts, masks, filters, movies and models read it directly.
struct GraphicsSystemState {
  // Life cycle
  int32_t initialised;
  int32_t terminating;
  int (*graphRestoreHandler)();
  int32_t hardwareRendering;     // a Direct3D back end with a device is in use
  int32_t no3D;                  // draw everything with the software renderer
  int32_t modeChangeInPlace;
  int32_t multiSampleCount, multiSampleQuality;
  int32_t nativeSubtract;
  // Device capabilities (filled by the back ends)
  int32_t squareTexturesOnly;
  int32_t renderTargetSlotCount;
  int32_t nonPow2Conditional;
  int32_t pow2Only;
  int32_t maxTextureSize, maxTextureWidth, maxTextureHeight;
  int32_t maxPrimitiveCount, maxVertexIndex;
  int32_t shaderSupport;
  int32_t featureFlag;
  int32_t halfPixelCentres;
  int32_t d3d9Flag;
  int32_t vsyncChangeAllowed;
  int32_t alphaWriteCapable;
  int32_t drawCallsLastFrame, drawCallCounter;
  int64_t lastPresentTime, previousPresentTime;

  // Software screens
  MEMIMG softwareScreen;
  MEMIMG workScreen;
  MEMIMG textWorkImage[2];
  MEMIMG* softwareDrawTarget;
  MEMIMG* softwareBlendGraph;

  // Screen
  int32_t screenWidth, screenHeight;  // 0: 640 x 480
  int32_t drawSizeWidth, drawSizeHeight;
  int32_t colorBitDepth;              // 0 reads as 16
  int32_t refreshRate;
  void* userScreenImage;
  int32_t userScreenFormat;
  int32_t userScreenDirect;           // software renderer draws into the user's memory
  int32_t lowResolutionEmulation;
  int32_t requestedFullScreenMode, actualFullScreenMode;
  int32_t fullScreenFilter, fullScreenFilterSecond;
  DisplayMode fullScreenDisplayMode;
  RECT fullScreenRect;
  int32_t outputOffsetX, outputOffsetY;
  int32_t noVSync;
  int32_t graphDisplayAreaSet;
  RECT graphDisplayArea;
  int32_t backgroundColorSet;
  int32_t backgroundRed, backgroundGreen, backgroundBlue, backgroundAlpha;
  int32_t presenting;
  int32_t modeChangeInProgress;
  int32_t previousScreenWidth, previousScreenHeight;
  // Monitor list (built on first use by the Windows layer)
  int32_t displayIndexSet, displayIndex;
  int32_t monitorCount;
  struct MonitorDesc* monitors;
  int32_t primaryMonitor;
  int32_t drawScreenLocked;

  // Graph creation settings
  GraphCreateBlock create;

  // Work buffers of the drawing front end
  void* scratchBuffer[3];
  int64_t scratchSize[3];
  void* vertexScratch;          // colour-scaled copies of primitive vertices
  int64_t vertexScratchSize;

  // Draw settings: from depth2D through material are zeroed by the reset
  int32_t depthTest2D, depthWrite2D, depthFunc2D, depthBias2D;
  int32_t depthTest3D, depthWrite3D, depthFunc3D, depthBias3D;
  int32_t fillMode;
  int32_t cullMode;
  int32_t textureAddressU[KV_TEXTURE_STAGES];
  int32_t textureAddressV[KV_TEXTURE_STAGES];
  int32_t textureAddressW[KV_TEXTURE_STAGES];
  int32_t fogEnable, fogMode;
  uint32_t fogColor;
  float fogStart, fogEnd, fogDensity;
  int32_t heightFogEnable, heightFogMode;
  uint32_t heightFogColor;
  float heightFogStart, heightFogEnd, heightFogDensityA, heightFogDensity;
  float depth2D;
  int32_t drawMode;                   // TextureFilterMode
  int32_t maxAnisotropy;
  int32_t blendMode, blendParam;
  int32_t customBlend[7];
  int32_t aaOpen, aaBlendChanged, aaSavedBlendMode, aaSavedBlendParam;
  int32_t aaDrawModeChanged, aaSavedDrawMode;
  uint32_t aaSavedDrawBright;
  int32_t blendGraph, blendGraphBorderParam, blendGraphBorderSize, blendGraphKind;
  int32_t blendGraphX, blendGraphY, blendGraphPositionMode;
  int32_t alphaTestMode, alphaTestRef;
  uint32_t drawBright;                // 0x00RRGGBB
  float addColorF[3];
  int32_t addColor[3];
  int32_t keepDestAlpha;
  int32_t ignoreImageColor;
  int32_t noSpecular;
  // 2D / 3D state sent to the back end
  int32_t state2DSet, state3DSet, worldSent, viewSent, projectionSent, textureTransformSent;
  // Transforms
  Matrix4D transform2D; Matrix4F transform2DF;
  int32_t transform2DOn;               // a 2D transform is loaded
  Matrix4D world; Matrix4F worldF;
  Matrix4D view; Matrix4F viewF;
  Matrix4D projection; Matrix4F projectionF;
  int32_t projectionKind;             // 0 perspective, 1 orthographic, 2 user
  double projNear, projFar, projScale, fieldOfView, orthoSize;
  Matrix4D userProjection; Matrix4F userProjectionF;
  Matrix4D areaViewport, areaViewportInverse; Matrix4F areaViewportF, areaViewportInverseF;
  Matrix4D viewport3D; Matrix4F viewport3DF;
  Matrix4D fullTransform; Matrix4F fullTransformF;  // world x view x projection x viewport
  int32_t fullTransformValid;
  Matrix4D fullInverse; Matrix4F fullInverseF;
  int32_t fullInverseValid;
  Matrix4D worldView; Matrix4F worldViewF;
  Matrix4D viewProjViewport; Matrix4F viewProjViewportF;
  Matrix4D billboard; Matrix4F billboardF;
  Vector3D frustumCorners[8];
  Vector4D frustumPlanes[6];
  Matrix4D linearDepthInverse;
  int32_t linearDepthInverseValid;
  int32_t textureTransformUse;
  Matrix4F textureTransform;
  int32_t shaderTextures[KV_TEXTURE_STAGES];
  MaterialValues material;
  int32_t materialChanged;
  // Lights and camera
  int32_t lightsChanged;
  int32_t defaultLight;
  CameraState camera;
  double cameraCenterX, cameraCenterY;
  // end of the zeroed draw settings

  // Draw target
  int32_t targetHandle[KV_RENDER_TARGET_SLOTS];
  int32_t targetSurface[KV_RENDER_TARGET_SLOTS];
  int32_t targetMip[KV_RENDER_TARGET_SLOTS];
  RECT requestedDrawArea;
  RECT drawArea;
  float drawAreaF[4];
  int32_t emptyDrawArea;
  int32_t targetWidth, targetHeight;
  float scale3D;
  int32_t keepView;
  int32_t farCornerFlag;
  int32_t depthTarget;
  int32_t reverseDepth;
  int32_t modelMatrixDouble;  // model matrices in double precision (set before start-up)
  // Shadow maps: selecting one as the draw target, drawing into one (its
  // handle), and the three use slots (0 = empty) with their count.
  int32_t shadowMapSetup, shadowMapDrawing, shadowMapDrawn;
  // The user shaders the shader draws use ("Shader" handles, 0 for none).
  int32_t userVertexShader, userGeometryShader, userPixelShader;
  int32_t shadowMapSlots[3];
  int32_t shadowMapSlotCount;
  // The two shader switches the back ends pass to their shaders (A is the
  // inverse of its setter's flag), and the double-precision start-up flag.
  int32_t shaderSwitchA, shaderSwitchB;
  int32_t doublePrecision;

  int32_t drawSettingsChanged;
  int32_t textInProgress;  // 1 while the text core draws or measures

  // Options of graph creation and drawing (KvDrawOptions.cpp)
  int32_t blendParamAsAlpha;  // the blend parameter is the draw alpha also in blend mode 0
  int32_t localOrigin;        // 3D primitives and shapes drawn around their first point

  // Lights (KvDrawLight.cpp): the table of light records, index = handle
  // bits 0-17, beside the generic handle kinds.
  struct LightHandleData* lights[KV_LIGHT_SLOTS];
  int32_t lightCount;
  int32_t lightUsedRange;     // one past the highest slot handed out
  int32_t lightNextCheck;     // 0-254
  int32_t lightEnabledCount;  // device slots given by the last Graphics_ApplyLights
  int32_t lightLastDeviceSlot;
  int32_t lightEnabledList[KV_LIGHT_ENABLED_LIST];
  int32_t lightsForceResend;  // set by a back end that rebuilt its device
  int32_t lightingOff;
  int32_t vertexDiffuseOff, vertexSpecularOff;
  // The user vertex and geometry shaders read textures: the pixel stage's
  // texture bindings go to their stages too.
  int32_t vertexShaderReadsTextures, geometryShaderReadsTextures;

  // The box batch's arrays (KvDraw3DShape.cpp), kept between calls and freed
  // at shut-down; capacities in boxes.
  struct LitVertex* boxCornerVertices;  // 8 a box
  int32_t boxCornerVerticesCapacity;
  struct LitVertex* boxFaceVertices;    // 24 a box
  int32_t boxFaceVerticesCapacity;
  uint16_t* boxFaceIndices;             // 36 a box
  int32_t boxFaceIndicesCapacity;
  uint16_t* boxCornerFillIndices;       // 36 a box
  int32_t boxCornerFillIndicesCapacity;
  uint16_t* boxCornerLineIndices;       // 24 a box
  int32_t boxCornerLineIndicesCapacity;
};

extern GraphicsSystemState GraphicsSystem;

// Hardware mode: a device back end draws and no user screen is drawn directly.
inline bool Graphics_IsHardwareMode() {
  return GraphicsSystem.hardwareRendering != 0 && GraphicsSystem.userScreenDirect == 0;
}

// ---------------------------------------------------------------------------
// Life cycle (KvGraphics.cpp)

int Graphics_StartSystem();
int Graphics_EndSystem();
// Once the back end has shut down: the hardware-rendering flag and the
// capabilities the device reported go back to their state at process start,
// so that a later start-up on the software renderer does not take itself for
// a device.
void Graphics_ForgetDevice();
int Graphics_CreateSoftwareScreens();
int Graphics_ResetDrawSettings();
int Graphics_ReserveScratchBuffer(int index, int64_t size);
int Graphics_FreeScratchBuffers();
int Graphics_NewGraphHandle(int requestedHandle, int asyncFlag);

// ---------------------------------------------------------------------------
// Draw settings (KvGraphicsSettings.cpp)

int SetBlending(int blendMode, int blendParam);
int SetCustomBlending(int enable, int srcColor, int destColor, int colorOp, int srcAlpha, int destAlpha,
                      int alphaOp, int blendParam);
int SetBrightness(int red, int green, int blue);
int SetAddColor(int red, int green, int blue);
int SetTextureFilter(int mode);
int SetAlphaTest(int mode, int reference);
int SetClearColor(int red, int green, int blue, int alpha);
int SetIgnoreImageColor(int flag);
int SetSpecularEnabled(int flag);
int SetCullingMode(int mode);
int SetBackFaceCulling(int mode);
int EnableFog(int flag);
// Fog modes (SelectFogMode, SelectHeightFogMode): 0 none, 1 exponential and
// 2 exponential squared (by the density), 3 linear from the range's start to
// its end (the mode at start-up).
int SelectFogMode(int mode);
int SetFogRgb(int red, int green, int blue);
int SetFogRange(float start, float end);
int SetFogDensityLevel(float density);
int EnableHeightFog(int flag);
int SelectHeightFogMode(int mode);
int SetHeightFogRgb(int red, int green, int blue);
int SetHeightFogRange(float start, float end);
int SetHeightFogDensity(float first, float density);
int SetTextureWrap(int mode, int stage);
int SetTextureWrapUV(int modeU, int modeV, int stage);
int SetTextureCoordTransform(float translateU, float translateV, float scaleU, float scaleV, float centreU,
                             float centreV, float angle);
int SetTextureCoordMatrix(const Matrix4F* matrix);
int ResetTextureCoordTransform();
int UseDepthTest(int flag);
int UseDepthTest3D(int flag);
int UseDepthWrite(int flag);
int UseDepthWrite3D(int flag);
int SetDepthFunc(int func);
int SetDepthFunc3D(int func);
int SetDepthBias(int bias);
int SetDepthBias3D(int bias);
int SetAlphaChannelWrite(int flag);
int SetDraw2DDepth(float depth);
int Set3DScale(float scale);
int SetVSyncWait(int flag);
int SetBlendImagePosition(int x, int y);
int SetBlendImagePositionMode(int mode);
int SetAnisotropyLimit(int value);
int BeginAntiAliasedDraw();
int EndAntiAliasedDraw();
int SetCreateRenderTargetGraph(int flag);
int SetCreateDrawableGraph(int flag);
int SetCreateRenderTargetAlpha(int flag);
int SetCreateRenderTargetFloat(int flag);
int SetCreateRenderTargetDepthBuffer(int flag);
int SetCreateRenderTargetMultiSample(int count, int quality);
int SetCreateAlphaChannel(int flag);
int SetCreateUseAlphaFile(int flag);
int SetCreateColorKey(int flag);
int SetCreateColorKeyEx(int flag);
int SetCreateBlendImage(int flag);
int SetCreateSwitchC(int flag);

int GetBlending(int* blendMode, int* blendParam);
int GetCustomBlending(int* enable, int* srcColor, int* destColor, int* colorOp, int* srcAlpha, int* destAlpha,
                      int* alphaOp, int* blendParam);
int GetBrightness(int* red, int* green, int* blue);
int GetAddColor(int* red, int* green, int* blue);
int GetTextureFilter();
int GetAlphaTest(int* mode, int* reference);
int GetIgnoreImageColor();
int GetClearColor(int* red, int* green, int* blue, int* alpha);
int GetCullingMode();
int GetFogRgb(int* red, int* green, int* blue);
float GetFogDensityLevel();
int IsFogEnabled();
int GetFogModeValue();
int GetFogRange(float* start, float* end);
int GetVSyncWait();
int GetAlphaChannelWrite();
// The back end's half-pixel flag, whatever the name says: 1 where pixel
// centres sit half a pixel in (Direct3D 11), 0 where they sit on integer
// coordinates (Direct3D 9); see KvGraphicsShader.h.
int HasIntegerPixelCenters();
int GetCreateRenderTargetGraph();
int GetCreateRenderTargetDepthBuffer();
int GetCreateColorKey();
int GetCreateRenderTargetAlpha();
int GetCreateRenderTargetFloat();
int GetCreateColorBitDepth();
int GetCreateAlphaChannel();
int GetCreateAlphaChannelEx();
int GetCreateColorKeyEx();
int GetCreateBlendImage();
int GetCreateManagedOffSwitch();
int GetCreateTextureFormat();
int GetCreateKeepRestoreData();
int GetCreateSwitchB();
int GetHeightFogRgb(int* red, int* green, int* blue);
int GetHeightFogDensity(float* first, float* density);
int IsHeightFogEnabled();
int GetHeightFogModeValue();
int GetHeightFogRange(float* start, float* end);
// Brings the device fog in line with the settings before model drawing.
int Graphics_ApplyFogToHardware();
// graph 0 or less: no blend image; kind 0 (one value 0-255), 1 (border
// parameter and size, 0-255 each) or 2 (no value); -1 for another kind or an
// invalid graph, changing nothing.
int SetBlendImage(int graph, int borderParam, int borderSize);
int SetBlendImageParam(int graph, int kind, int first, int second);
int SetBlendImageParamV(int graph, int kind, const int* values);

// ---------------------------------------------------------------------------
// Screen mode and frames (KvGraphicsScreenMode.cpp, KvGraphicsPresent.cpp)

// 0; -1 for a size of 0 or less or a depth other than 0, 8, 16, 32; -2 when
// the change fell back to 640 x 480. Before start-up only stores.
int SetScreenMode(int width, int height, int depth, int refresh);
// Clears the rectangle (null or a negative corner: the whole draw target) to
// the background colour, after a pending mask step. 0.
int ClearRenderTarget(const RECT* rect);
// Ends the frame: pending mask step, on-screen log, the back end's present,
// frame timing. 0, or -1 when the library is ending or not started.
int Graphics_PresentFrame();
// PresentScreen: Graphics_PresentFrame; CopyBackToFront: the same after the
// back end prepares the copy of the back screen. ClearScreen: the whole draw
// target as ClearRenderTarget(null); ClearDepthBuffer: the device's depth
// buffer (nothing on the software renderer), 0.
int PresentScreen();
int CopyBackToFront();
int ClearScreen();
int ClearDepthBuffer(const RECT* rect);
// Frames per second between the last two presents; draw calls of the last frame.
float GetFrameRate();
int GetDrawCallCount();
int HasAlphaWriteCapability();

// Screen settings, most of them before start-up: the full-screen resolution
// mode (0 desktop, 1 desktop or else 3, 2 integer multiple, 3 largest mode),
// its scaling filter, 320 x 240 emulation, multisampling, 3D and hardware
// switches, and a program's own screen memory (pixel formats 0-4).
int SelectFullScreenResolutionMode(int mode);
int SetFullScreenScalingFilter(int filter, int second);
int SetLowResolutionEmulation(int flag);
int SetScreenMultiSample(int count, int quality);
int Enable3D(int flag);
int Enable3DAcceleration(int flag);
int DisableHardwareGraphics(int flag);
int UseSoftwareRendering(int flag);
int AttachUserScreenImage(void* pixels, int format);
// Before start-up only: the part of the screen that presentation shows.
int SetScreenDisplayArea(int left, int top, int right, int bottom);
// Device loss: rebuilding the device, the graph restore, and the program's
// callbacks around a reset and its restore function (null: the built-in one).
typedef void (*BeforeResetCallback)(void* data, int width, int height, int depth);
typedef void (*AfterResetCallback)(void* data);
int RebuildGraphicsDevice();
int RunGraphRestore();
int SetBeforeScreenResetCallback(BeforeResetCallback callback, void* data);
int SetAfterScreenResetCallback(AfterResetCallback callback, void* data);
int SetGraphRestoreHandler(int (*handler)());
int SetGraphRestorePoint(int (*handler)());
int HasRestoreCallback();
int SetDepthBufferMode(int width, int height, int bits);
int SetDepthBufferSize(int width, int height);
int SetDepthBufferBitDepth(int bits);
// Queries of the screen mode, the device and its video memory.
int GetScreenSize(int* width, int* height);
int GetScreenModeValues(int* width, int* height, int* depth);
int GetScreenBitDepth();
int GetScreenColorDepth();
int GetDisplayRefreshRate();
int Is3DEnabled();
int IsSoftwareRenderMode();
int GetActualFullScreenMode();
int GetFullScreenResolutionModes(int* requested, int* actual);
int IsDisplayModeChanged();
int GetFullScreenDisplayMode(DisplayMode* mode);
int QueryVideoMemory(int* total, int* free);
int QueryVideoMemoryBytes(uint64_t* total, uint64_t* used);
int GetUsableShaderModel();

// ---------------------------------------------------------------------------
// Reading, copying and saving the draw target (KvGraphicsPresent.cpp)

// A rectangle of the draw target copied into a BASEIMAGE at (0, 0) or at
// (destX, destY); -1 for a rectangle outside the target or a destination too small.
int ReadRenderTargetRect(int x1, int y1, int x2, int y2, BASEIMAGE* destination);
int ReadRenderTargetRectAt(int x1, int y1, int x2, int y2, BASEIMAGE* destination, int destX, int destY);
// Saving a rectangle of the draw target: kind 0 BMP, 1 JPEG, 2 PNG, 3 DDS.
// 0, or -1 for a rectangle outside the target or when the writer failed.
int SaveScreenImage(int x1, int y1, int x2, int y2, const char* path, int kind, int jpegQuality, int jpegOption,
                    int pngLevel);
int SaveScreenImageN(int x1, int y1, int x2, int y2, const char* path, int64_t length, int kind, int jpegQuality,
                     int jpegOption, int pngLevel);
int SaveScreenImageW(int x1, int y1, int x2, int y2, const WCHAR* path, int kind, int jpegQuality, int jpegOption,
                     int pngLevel);
int SaveScreenImageAsBmp(int x1, int y1, int x2, int y2, const char* path);
int SaveScreenImageAsBmpN(int x1, int y1, int x2, int y2, const char* path, int64_t length);
int SaveScreenImageAsBmpW(int x1, int y1, int x2, int y2, const WCHAR* path);
int SaveScreenImageAsDds(int x1, int y1, int x2, int y2, const char* path);
int SaveScreenImageAsDdsN(int x1, int y1, int x2, int y2, const char* path, int64_t length);
int SaveScreenImageAsDdsW(int x1, int y1, int x2, int y2, const WCHAR* path);
int SaveScreenImageAsJpeg(int x1, int y1, int x2, int y2, const char* path, int quality, int option);
int SaveScreenImageAsJpegN(int x1, int y1, int x2, int y2, const char* path, int64_t length, int quality,
                           int option);
int SaveScreenImageAsJpegW(int x1, int y1, int x2, int y2, const WCHAR* path, int quality, int option);
int SaveScreenImageAsPng(int x1, int y1, int x2, int y2, const char* path, int level);
int SaveScreenImageAsPngN(int x1, int y1, int x2, int y2, const char* path, int64_t length, int level);
int SaveScreenImageAsPngW(int x1, int y1, int x2, int y2, const WCHAR* path, int level);
// Copies from draw targets into graphs. CopyRenderTargetToGraph: the
// rectangle of the current draw target into a graph of exactly its size.
// CopyGraphTargetToGraph: from a graph (never the screen) into another.
int CopyRenderTargetToGraph(int x1, int y1, int x2, int y2, int graph);
int CopyGraphTargetToGraph(int source, int x1, int y1, int x2, int y2, int destX, int destY, int destination);
// 1 when the graph can be a draw target, 0 when not, -1 for a bad handle.
int IsRenderTargetGraph(int graph);
// Puts a graph (or -1, none) into a render-target slot; slot 0 at surface 0,
// mip 0 is SelectRenderTarget, the rest needs a device. 0 or -1.
int BindRenderTarget(int slot, int handle, int surface, int mip);
// Makes a graph's depth buffer the one drawing uses (-2: the screen's).
// 0, or -1 before initialisation or when the back end refuses.
int SelectDepthTargetGraph(int handle);
// Fills the connected area of the draw target around (x, y) with a screen
// colour (MakeScreenColor); borderColor -1: the area of the seed's colour,
// else everything up to the pixels of the border colour. 0.
int FloodFill(int x, int y, uint32_t fillColor, int borderColor);
// Saving a rectangle of a graph (kinds as SaveScreenImage). A whole hardware
// graph saved as DDS keeps every face and mip level and gives the writer's
// result. 0, or -1 for a bad graph, a rectangle outside it or a failed writer.
int SaveGraphImage(int graph, int x1, int y1, int x2, int y2, const char* path, int kind, int jpegQuality,
                   int jpegOption, int pngLevel);
int SaveGraphImageN(int graph, int x1, int y1, int x2, int y2, const char* path, int64_t length, int kind,
                    int jpegQuality, int jpegOption, int pngLevel);
int SaveGraphImageW(int graph, int x1, int y1, int x2, int y2, const WCHAR* path, int kind, int jpegQuality,
                    int jpegOption, int pngLevel);
int SaveGraphImageAsBmp(int graph, int x1, int y1, int x2, int y2, const char* path);
int SaveGraphImageAsBmpN(int graph, int x1, int y1, int x2, int y2, const char* path, int64_t length);
int SaveGraphImageAsBmpW(int graph, int x1, int y1, int x2, int y2, const WCHAR* path);
int SaveGraphImageAsDds(int graph, int x1, int y1, int x2, int y2, const char* path);
int SaveGraphImageAsDdsN(int graph, int x1, int y1, int x2, int y2, const char* path, int64_t length);
int SaveGraphImageAsDdsW(int graph, int x1, int y1, int x2, int y2, const WCHAR* path);
int SaveGraphImageAsJpeg(int graph, int x1, int y1, int x2, int y2, const char* path, int quality, int option);
int SaveGraphImageAsJpegN(int graph, int x1, int y1, int x2, int y2, const char* path, int64_t length, int quality,
                          int option);
int SaveGraphImageAsJpegW(int graph, int x1, int y1, int x2, int y2, const WCHAR* path, int quality, int option);
int SaveGraphImageAsPng(int graph, int x1, int y1, int x2, int y2, const char* path, int level);
int SaveGraphImageAsPngN(int graph, int x1, int y1, int x2, int y2, const char* path, int64_t length, int level);
int SaveGraphImageAsPngW(int graph, int x1, int y1, int x2, int y2, const WCHAR* path, int level);

// ---------------------------------------------------------------------------
// Draw state snapshot, 2D and 3D state, subtract emulation (KvGraphicsState.cpp)

struct DrawStateSnapshot {
  int32_t hardware3D;
  int32_t reserved;
  int32_t background[4];
  int32_t blendMode;
  int32_t blendParam;
  int32_t drawMode;
  int32_t vsyncWait;
  int32_t drawTarget;
  Matrix4D view;
  Matrix4D projection;
  Matrix4D viewport3D;
  Matrix4D world;
  int32_t projectionKind;
  double fieldOfView;
  double orthoSize;
  double projNear, projFar;
  double projScale;
  Matrix4D userProjection;
  int32_t drawArea[4];
  int32_t textureAddress[3][KV_TEXTURE_STAGES];
  int32_t maxAnisotropy;
  int32_t cullMode;
};

int Graphics_SaveDrawState(DrawStateSnapshot* snapshot);
int Graphics_RestoreDrawState(const DrawStateSnapshot* snapshot);
// The active back end re-sends its cached device state and re-applies the
// blend mode and draw preparation after foreign code changed the device: 0,
// or -1 without a device; nothing (0) on the software renderer.
int Graphics_ResyncDeviceState();
void Graphics_Enter2DState();
void Graphics_Enter3DState(int skipWorld);
void Graphics_SubtractEmulationBegin(const RECT* rect);
// Advances the movie of every graph bound to a shader texture slot.
void Graphics_UpdateShaderTextureMovies();
void Graphics_SubtractEmulationEnd(const RECT* rect);

// ---------------------------------------------------------------------------
// Draw target, draw area, projection, view frustum (KvGraphicsTarget.cpp)

int SelectRenderTarget(int handle);
int SetClipRect(int left, int top, int right, int bottom);
int ResetClipRect();
int GetClipRect(RECT* rect);
int GetRenderTarget();
int GetActiveRenderTarget();
int GetRenderTargetSlotCount();
int GetResetViewOnTargetChange();
int GetFrustumFarFlag();
int Graphics_ResetTargetView(int handle);
int SetProjectionScale(float scale);
int SetProjectionScaleD(double scale);
int SetOrthoSize(float size);
int SetOrthoSizeD(double size);
int Graphics_RebuildProjection();
int Graphics_ApplyProjectionMatrixD(const Matrix4D* matrix);
int Graphics_UpdateViewFrustum();
int Graphics_SetTextureTransform(int use, const Matrix4F* matrix, int stage);
int Graphics_SendWorldMatrix(const Matrix4F* matrix);
int Graphics_RefreshTargetAlpha();
