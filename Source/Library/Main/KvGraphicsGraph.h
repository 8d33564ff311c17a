// Korvan: graphs, the library's image objects. The "Graph" handle record,
// the image it shares with every graph cut from it, the texture and draw
// pieces, the creation settings and load snapshot, the creation request and
// the restore record; creation, transfer of pixels, the restore after a
// device loss, the built-in textures, and the per-graph queries, palettes and
// locks. Leans on the handles, the asynchronous loader, the image area, the
// software renderer (KvMemImg) and the back-end dispatch (KvGraphicsWin).
#pragma once

#include <cstddef>
#include <cstdint>

#include "KvASyncLoad.h"
#include "KvBaseImage.h"
#include "KvBaseImageLoad.h"
#include "KvGraphics.h"
#include "KvHandle.h"
#include "KvMemImg.h"

// ---------------------------------------------------------------------------
// Records

// The texture description of a new shared image: nineteen one-byte fields
// that the back ends turn into a device format through TextureFormatNumber.
struct TextureFormatDesc {
  uint8_t hardware;           // 1 device texture, 0 software image
  uint8_t cubeMap;
  uint8_t alpha;
  uint8_t renderTarget;
  uint8_t softwareImage;
  uint8_t managed;            // never for render targets
  uint8_t movieTexture;
  uint8_t chosenFormat;       // explicit format; 0 = derived from the rest
  uint8_t formatKind;         // ColorFormat kind; 1-7 are 4x4 block-compressed
  uint8_t mipLevels;          // 0 for software images
  uint8_t alphaTest;
  uint8_t floatFlag;
  uint8_t colorBitDepth;      // 4/8 palette, 16, 32, 64, 128
  uint8_t channelCount;       // 0 the ordinary four-channel layout, 1 or 2
  uint8_t channelBitDepth;    // 0 = from the colour bit depth
  uint8_t blendImage;
  uint8_t palette;            // software image of 8-bit palette indices
  uint8_t multiSampleCount;
  uint8_t multiSampleQuality;
};
static_assert(sizeof(TextureFormatDesc) == 19);

// TextureFormatNumber values with a name of their own (the full table is in
// TextureFormatIndexFromDesc).
constexpr int KV_TEXFMT_COUNT = 49;            // 0-48: hardware numbers (23 unused)
constexpr int KV_TEXFMT_SOFT_16 = 51;
constexpr int KV_TEXFMT_SOFT_16_ALPHA = 52;
constexpr int KV_TEXFMT_SOFT_32 = 53;
constexpr int KV_TEXFMT_SOFT_32_ALPHA = 54;

// The creation settings captured before every creation.
struct GraphCreateSettings {
  uint32_t transparentColor;       // 0x00RRGGBB
  int32_t colorBitDepth;           // 0 = the screen's
  int32_t floatFlag;
  int32_t channelCount;
  int32_t channelBitDepth;
  int32_t alphaTest;
  int32_t alphaChannel;
  int32_t cubeMap;
  int32_t blendImage;
  int32_t managed;
  int32_t movieTexture;
  int32_t chosenFormat;
  int32_t renderTarget;
  int32_t renderTargetAlpha;
  int32_t renderTargetFloat;
  int32_t renderTargetDepthBuffer;
  int32_t renderTargetMipLevels;   // 0 or less = 1
  int32_t renderTargetChannelCount;
  int32_t depthBitDepth;           // 16, 24 or 32
  int32_t multiSampleCount;        // at most 16
  int32_t multiSampleQuality;
  int32_t mipLevels;               // -1 full chain, 0 one level, n levels
  int32_t maxTextureSize;          // 0 = the device's
  int32_t noAlphaFile;
  int32_t noPaletteTextures;
  int32_t internal;
  int32_t keepOnDeleteAll;
  int32_t reuseHandle;             // 0 or less = none
  int32_t* nextDividedHandles;     // private copy, owned by the capture; null when none
  int32_t nextDividedCount;
  void* platformTexture;
};

// Everything a load or creation needs, captured at its call so that an
// asynchronous load sees the settings of its call. The movie-open settings
// join this record when the movie area exists.
struct GraphLoadParams {
  ImageLoadSettings image;
  GraphCreateSettings create;
  int32_t noTransparencyToAlpha;       // 0: transfers key the transparent colour to alpha 0
  int32_t keyToAlphaWithEdge;          // build alpha from the transparent colour before creation
  int32_t transparentFromFirstPixel;   // the top-left pixel replaces the transparent colour
  int32_t keepNoRestoreData;           // graphs made now record no GraphRestoreSource
};

// The block one creation runs; copied whole into an asynchronous request.
struct GraphCreateRequest {
  GraphLoadParams params;
  int32_t refill;             // fill existing graph(s) instead of creating
  int32_t targetHandle;       // the graph to fill; 0 or less = create one
  int32_t baseHandle;         // divided creation: the temporary graph that is cut
  const WCHAR* fileName;
  const void* memImage;
  int32_t memSize;
  const void* alphaMemImage;
  int32_t alphaMemSize;
  const BITMAPINFO* colorBitmap;
  const void* colorBits;
  const BITMAPINFO* alphaBitmap;
  const void* alphaBits;
  BASEIMAGE* image;
  BASEIMAGE* alphaImage;
  int32_t dividedCount, dividedColumns, dividedRows;
  int32_t floatGeometry;
  int32_t pieceWidth, pieceHeight;
  float pieceWidthF, pieceHeightF;
  int32_t stepX, stepY;       // 0 = the piece size
  float stepXF, stepYF;
  int32_t* handleArray;
  int32_t textureFlag;        // carried, not read
  int32_t mirror;
  int32_t movieSurfaceMode;   // 0 normal, 2 full colour
};

// What a graph is rebuilt from after a device loss; one allocation holds the
// header and the data it points at. Shared by every graph cut from one image.
struct GraphRestoreSource {
  WCHAR* fileName;            // absolute path, or null
  BASEIMAGE* image;           // private copy, pixels included
  BASEIMAGE* alphaImage;
  void* memImage;
  int32_t memSize;
  void* alphaMemImage;
  int32_t alphaMemSize;
  int32_t mirror;
  int32_t loadSetting;        // the image-load setting a re-read needs (compressed-image conversion)
  int32_t transparencyFlag;   // the first load flag of the creation
  int32_t refCount;
};

struct GraphBackendTexture;  // the back end's record of one texture; its contents are the back end's

// One device texture of a hardware image; listed row by row.
struct GraphTexturePiece {
  GraphBackendTexture* texture;
  int32_t x, y;                  // position in the image
  int32_t usedWidth, usedHeight; // texture size clipped to the image's edge
  int32_t textureWidth, textureHeight;
};

// Room the back ends have for their record of one texture.
constexpr int KV_GRAPH_BACKEND_TEXTURE_BYTES = 256;
struct GraphBackendTexture {
  alignas(16) uint8_t bytes[KV_GRAPH_BACKEND_TEXTURE_BYTES];
};

// The part of one texture piece that one graph shows.
struct GraphDrawVertex {
  float x, y;  // relative to the graph's top-left
  float u, v;
};
struct GraphDrawPiece {
  int32_t destX, destY;
  float destXF, destYF;
  int32_t srcX, srcY;            // inside the texture
  float srcXF, srcYF;
  int32_t width, height;
  float widthF, heightF;
  GraphDrawVertex vertex[4];     // top-left, top-right, bottom-left, bottom-right
  uint8_t onOrAboveDiagonal[4];  // same order
  GraphTexturePiece* piece;
};

// The image shared by a graph and every graph cut from it.
struct GraphSharedImage {
  int32_t refCount;
  int32_t textureFormat;         // TextureFormatNumber
  TextureFormatDesc format;
  uint32_t transparentColor;     // 0x00RRGGBB
  int32_t width, height;
  int32_t hasDepthBuffer;
  int32_t depthFormat;           // 0 16-bit, 1 24-bit, 2 32-bit
  int32_t restored;              // set by the built-in restore
  void* platformTexture;
  int32_t movie;                 // -1 when none
  int32_t studioRangeYuv;        // 1: Y, U, V samples in studio range (movie frame planes)
  // Hardware image store: the pieces and their back-end records follow this
  // header in the same allocation.
  int32_t mipCount;
  int32_t pieceCount;
  GraphTexturePiece* pieces;
  // Software image store: all pixels.
  MEMIMG memImg;
};

// The record of a "Graph" handle. Four draw pieces are held in place; a graph
// that needs more has its record enlarged by one GraphDrawPiece per extra piece.
constexpr int KV_GRAPH_INLINE_DRAW_PIECES = 4;
// A graph's draw pieces: the first KV_GRAPH_INLINE_DRAW_PIECES in the record
// itself, the others in the room a grown record has after it (the record is
// resized to hold them all). Indexed through a pointer, as an index past the
// inline ones is meant to reach into that room.
struct GraphDrawPieceList {
  GraphDrawPiece inlinePieces[KV_GRAPH_INLINE_DRAW_PIECES];
  GraphDrawPiece& operator[](std::ptrdiff_t i) {
    GraphDrawPiece* first = inlinePieces;
    return first[i];
  }
  const GraphDrawPiece& operator[](std::ptrdiff_t i) const {
    const GraphDrawPiece* first = inlinePieces;
    return first[i];
  }
};

struct GraphHandleData {
  HandleHeader header;
  int32_t* lostNotify;           // set to 1 when the graph is deleted
  GraphRestoreSource* restore;
  int32_t srcX, srcY;            // where the pixels lie in the source image
  float srcXF, srcYF;
  GraphSharedImage* shared;
  int32_t x, y;                  // position in the shared image
  float xF, yF;
  int32_t width, height;
  float widthF, heightF;
  BASEIMAGE* fullColorImage;
  int32_t locked;
  void* lockBuffer;
  int32_t lockPitch;
  int32_t internal;
  int32_t keepOnDeleteAll;
  int32_t dropOnDeviceLoss;
  MEMIMG memImg;                 // software: view of the shared MEMIMG
  int32_t drawPieceCount;        // hardware
  GraphDrawPieceList drawPieces;
};

// 1 for a hardware (device texture) graph.
inline bool Graph_IsHardware(const GraphHandleData* graph) { return graph->shared->format.hardware != 0; }

// The graph layer's settings and variables beside GraphicsSystemState: the
// creation settings the graphics core's own block does not hold, the four
// load flags, the divided-graph size check and the built-in texture handles.
// Zero at process start.
struct GraphLayerState {
  int32_t channelBitDepth;
  int32_t cubeMap;
  int32_t keepOnDeleteAll;
  int32_t reuseHandle;
  int32_t renderTargetChannelCount;
  int32_t renderTargetMipLevels;
  int32_t depthBitDepth;
  int32_t mipLevels;
  int32_t maxTextureSize;
  int32_t noPaletteTextures;
  void* platformTexture;
  int32_t noTransparencyToAlpha;
  int32_t keyToAlphaWithEdge;
  int32_t transparentFromFirstPixel;
  int32_t keepNoRestoreData;
  int32_t divideSizeCheckOff;
  // Built-in textures: 0 until made, -1 after their graph was deleted.
  int32_t whiteTexture;
  int32_t aaOutlineTexture[2];
  int32_t aaFrameTexture[2];
  int32_t aaLineTexture[2];
  int32_t aaFillTexture[2];
  int32_t noiseTexture;
};
extern GraphLayerState GraphLayer;

// ---------------------------------------------------------------------------
// Records, the handle kind and the captures (KvGraphicsGraph.cpp)

// Gives the "Graph" kind its record size and callbacks once the graphics
// core has registered it.
int Graph_ConfigureKind();
// The graph, or null. Without noWait a pending asynchronous load is finished
// or waited for first.
GraphHandleData* Graph_Lookup(int handle, int noWait);
int Graph_IsValidHandle(int handle);
int Graph_MipLevelSize(int width, int height, int level, int* outWidth, int* outHeight);
int Graph_IsMultisampleTarget(int handle);
int CaptureGraphCreateSettings(GraphCreateSettings* settings);
int CaptureGraphLoadParams(GraphLoadParams* params);
int CaptureGraphCreateSettingsAndFlags(GraphLoadParams* params);
int GetNoRestoreDataSwitch(int* out);
// Frees what a capture allocated (the divided handle list).
void Graph_ReleaseCapturedSettings(GraphCreateSettings* settings);
int InitScreenGraphSettings(GraphCreateSettings* settings, int colorBitDepth, int alpha);
int InitTextureGraphSettings(GraphCreateSettings* settings, int colorBitDepth, int alpha, int alphaTest);
void Graph_InitHandle(HandleHeader* record);
int Graph_TerminateHandle(HandleHeader* record);
void Graph_DumpHandle(HandleHeader* record);
// Drops one graph's share of its image; the last one frees it.
void Graph_ReleaseSharedImage(GraphSharedImage* shared);
// Restore-source references.
void Graph_ReleaseRestoreSource(GraphHandleData* graph);
void Graph_ShareRestoreSourceRecord(GraphHandleData* graph, GraphRestoreSource* source);

// ---------------------------------------------------------------------------
// Creation (KvGraphicsGraphCreate.cpp)

// The worker owns the request's captured divided-handle list and frees it
// before it returns; so do the front doors below, which hand it on.
int Graph_CreateWorker(GraphCreateRequest* request, int asyncAllowed, int inWorker);
// An image file into a new graph (refill 0, target -1) or into target, with
// the given settings (the worker frees their captured divided-handle list);
// onLoadThread: the call runs on a load thread and posts its device work.
int Graph_LoadFileWithParams(const GraphLoadParams* params, int refill, int target, const WCHAR* path, int textureFlag,
                             int mirror, int surfaceMode, int blendImage, int onLoadThread);
int Graph_CreateFromBaseImageWithParams(const GraphLoadParams* params, int refill, int target, BASEIMAGE* image,
                                        BASEIMAGE* alphaImage, int asyncAllowed, int inWorker);
int Graph_CreateFromMemoryWithParams(const GraphLoadParams* params, int refill, int target, const void* memImage,
                                     int memSize, const void* alphaMemImage, int alphaMemSize, int mirror,
                                     int asyncAllowed, int inWorker);
int Graph_CreateFromBitmapWithParams(const GraphLoadParams* params, int refill, int target,
                                     const BITMAPINFO* colorInfo, const void* colorBits,
                                     const BITMAPINFO* alphaInfo, const void* alphaBits, int asyncAllowed,
                                     int inWorker);
int Graph_LoadBitmapWithParams(const GraphLoadParams* params, int refill, int target, const BITMAPINFO* colorInfo,
                               const void* colorBits, const BITMAPINFO* alphaInfo, const void* alphaBits,
                               int asyncAllowed, int inWorker);
int NewGraphFromBaseImage(BASEIMAGE* image, BASEIMAGE* alphaImage, int inWorker);
int Graph_ReloadFromBaseImage(BASEIMAGE* image, BASEIMAGE* alphaImage, int handle);
int Graph_CreateBlank(const GraphCreateSettings* settings, int width, int height, int paletteFlag, int paletteBits,
                      int asyncAllowed, int inWorker);
int Graph_CreateDerived(int floatFlag, int x, float xF, int y, float yF, int width, float widthF, int height,
                        float heightF, int sourceGraph, int inWorker);
int Graph_OpenMovie(GraphCreateRequest* request, int handle, const WCHAR* fileName, const void* memImage,
                    int memSize, int movieFlag, int inWorker);

// Internal steps, shared with the divided-graph and loading code.
int Graph_RunCreateRequest(GraphCreateRequest* request, int inWorker);
// Reads the request's image: -1 none, 0 colour and alpha, 1 colour only.
// owned (out) is 1 when the images were read here and must be discarded.
int Graph_ReadRequestImage(GraphCreateRequest* request, BASEIMAGE* image, BASEIMAGE* alphaImage, int* owned);
int Graph_CreateFromBaseImage(const GraphLoadParams* params, int refill, int handle, BASEIMAGE* image,
                              BASEIMAGE* alphaImage, int inWorker);
int Graph_SetupFromImage(const GraphCreateSettings* settings, int handle, const BASEIMAGE* image,
                         const BASEIMAGE* alphaImage, int inWorker);
int Graph_SetupHandle(const GraphCreateSettings* settings, int handle, int width, int height, int alpha,
                      int paletteFlag, int paletteBits, int formatKind, int mipCount, int inWorker);
// Piece sizes of one dimension; the count, or -1 beyond 32 pieces.
int Graph_ListTextureSizes(int size, int maxOverride, int blockCompressed, int16_t* sizes);
int Graph_BuildTextureFormat(const GraphCreateSettings* settings, int width, int height, int alpha, int paletteFlag,
                             int paletteBits, int formatKind, int mipCount, TextureFormatDesc* desc);
int Graph_BuildDrawPieces(int handle, int floatGeometry, int inWorker);
int Graph_InitDerived(int handle, int floatFlag, int x, float xF, int y, float yF, int width, float widthF,
                      int height, float heightF, int sourceGraph, int inWorker);
int Graph_DeriveChecked(int handle, int floatFlag, int x, float xF, int y, float yF, int width, float widthF,
                        int height, float heightF, int sourceGraph, int inWorker);
int Graph_FinishCreateRequest(LoadRequest* request);
int Graph_FinishBlankRequest(LoadRequest* request);
// The divided-graph worker (KvGraphicsGraphDivided.cpp, with the divided loads).
int Graph_CreateDividedWorker(GraphCreateRequest* request, int asyncAllowed, int inWorker);

// ---------------------------------------------------------------------------
// Transfer of pixels (KvGraphicsGraphTransfer.cpp)

int Graph_TransferImage(const RECT* srcRect, int destX, int destY, int graph, const BASEIMAGE* image,
                        const BASEIMAGE* alphaImage, int blendImage, int transparencyFlag, int wholeImage,
                        int inWorker);
int Graph_WriteBaseImageRect(const BASEIMAGE* image, const BASEIMAGE* alphaImage, const RECT* srcRect, int x, int y,
                             int graph, int transparencyFlag, int inWorker);
int Graph_WriteImageAtSource(const BASEIMAGE* image, const BASEIMAGE* alphaImage, int x, int y, int graph,
                             int transparencyFlag, int inWorker);
// Geometry of a divided set: count, columns, rows, piece and step sizes.
struct GraphDivideGeometry {
  int32_t count, columns, rows;
  int32_t floatGeometry;
  int32_t pieceWidth, pieceHeight;
  float pieceWidthF, pieceHeightF;
  int32_t stepX, stepY;
  float stepXF, stepYF;
};
// Divided graphs cut from a BASEIMAGE pair with the current settings, at
// once, into handles (geometry.count of them); 0 or -1.
int NewDividedGraphsFromBaseImage(BASEIMAGE* image, BASEIMAGE* alphaImage, const GraphDivideGeometry* geometry,
                                  int* handles);
int Graph_WriteDivided(const BASEIMAGE* image, const BASEIMAGE* alphaImage, const GraphDivideGeometry* geometry,
                       const int32_t* handles, int mirrored, int transparencyFlag, int inWorker);
int Graph_ClipTileRect(const GraphDrawPiece* piece, int width, int height, int x, int y, PixelPoint base,
                       RECT* textureRect, RECT* sourceRect, int roundTo4);
int Graph_ClipTextureRect(const GraphTexturePiece* piece, int width, int height, int x, int y, PixelPoint base,
                          RECT* textureRect, RECT* sourceRect, int roundTo4);
int Graph_Fill(int graph, int red, int green, int blue, int alpha, int inWorker);
// Fills rect (null: the whole graph) of a software graph's view with the
// colour packed for its store (alpha where the store has it; index 0 for
// palette stores, red for single-channel ones). -1 without pixels.
int Graph_FillSoftwareRect(GraphHandleData* graph, const RECT* rect, int red, int green, int blue, int alpha);
int Graph_CopyFromTarget(int source, int surface, int mipLevel, int x1, int y1, int x2, int y2, int destX, int destY,
                         int graph);

// ---------------------------------------------------------------------------
// Restore after a device loss (KvGraphicsGraphRestore.cpp)

int Graph_SetRestoreSource(int keepNoRestoreData, int graph, const WCHAR* fileName, const ColorFormat* colorFormat,
                           const BITMAP* colorBitmap, const BITMAP* alphaBitmap, const void* memImage, int memSize,
                           const void* alphaMemImage, int alphaMemSize, const BASEIMAGE* image,
                           const BASEIMAGE* alphaImage, int mirror, int loadSetting, int transparencyFlag,
                           int sourceGraph, int inWorker);
int Graph_SetRestoreSourceData(int graph, const WCHAR* fileName, const ColorFormat* colorFormat,
                               const BITMAP* colorBitmap, const BITMAP* alphaBitmap, const void* memImage,
                               int memSize, const void* alphaMemImage, int alphaMemSize, const BASEIMAGE* image,
                               const BASEIMAGE* alphaImage, int mirror, int loadSetting, int transparencyFlag,
                               int sourceGraph, int inWorker);
int Graph_ShareRestoreSource(int graph, const WCHAR* fileName, int mirror, int loadSetting, int transparencyFlag,
                             int sourceGraph, int inWorker);
int DeleteGraphsMarkedForDeviceLoss();
int Graph_RestoreAll();

// ---------------------------------------------------------------------------
// Built-in textures (KvGraphicsGraphBuiltin.cpp)

int Graphics_GetWhiteTexture();
int Graphics_GetAAOutlineTexture(int coverage);
int Graphics_GetAAFrameTexture(int coverage);
int Graphics_GetAALineTexture(int coverage);
int Graphics_GetAAFillTexture(int coverage);
int Graphics_GetNoiseTexture();

// ---------------------------------------------------------------------------
// Queries, settings, palettes and locking (KvGraphicsGraphQuery.cpp)

int GetGraphDimensions(int graph, int* width, int* height);
int GetGraphDimensionsF(int graph, float* width, float* height);
int GetGraphTextureDimensions(int graph, int* width, int* height);
int GetGraphAreaInSharedImage(int graph, int* x, int* y, int* width, int* height);
int QueryGraphFileName(int graph, char* text);
int QueryGraphFileNameW(int graph, WCHAR* text);
int GetGraphMipLevelCount(int graph);
int CountGraphHandles();
int GetRenderTargetMultiSampleQuality(int samples);
int SetColorKey(int red, int green, int blue);
int GetColorKey(int* red, int* green, int* blue);
int GetGraphPaletteEntry(int graph, int index, int* red, int* green, int* blue);
int GetGraphOriginalPaletteEntry(int graph, int index, int* red, int* green, int* blue);
int SetGraphPaletteEntry(int graph, int index, uint32_t color);
int RevertGraphPalette(int graph);
int ReadScreenPixel(int x, int y);
FloatColor* ReadScreenPixelF(FloatColor* out, int x, int y);
int TextureFormatIndexFromDesc(const TextureFormatDesc* desc);
const ColorFormat* GetTextureFormatColorFormat(int number);
const ColorFormat* GetTextureColorFormat(int alpha, int alphaTest, int bits32, int renderTarget);
const ColorFormat* GetTextureColorFormatForDesc(const TextureFormatDesc* desc);
int LockGraphPixels(int graph, int* pitch, void** pixels, const ColorFormat** format, int option);
int UnlockGraphPixels(int graph);
int SetGraphLostNotify(int graph, int32_t* flag);
int SetGraphDropOnDeviceLoss(int graph, int flag);
int DeleteGraphHandle(int graph);
int CopyGraphDepthImage(int destination, int source);
int FillGraphColor(int graph, int red, int green, int blue, int alpha);
int CreateBlankGraph(int width, int height, int flag);
int CreateRenderTargetGraph(int width, int height, int alpha);
int SetNewGraphColorDepth(int bits);
int SetNewGraphChannelBits(int bits);
int SetNewGraphCubeMapFlag(int flag);
int SetNewGraphDeleteAllFlag(int flag);
int SetNewGraphHandleValue(int handle);
int SetNewRenderTargetChannelCount(int count);
int SetNewRenderTargetMipLevels(int count);
int SetNewRenderTargetDepthBits(int bits);
int SetNewRenderTargetMultiSample(int samples, int quality);
// The keep rule of the delete-all-graphs call.
int Graph_KeptByDeleteAll(HandleHeader* record);
