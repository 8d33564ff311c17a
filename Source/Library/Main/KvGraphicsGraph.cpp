// Korvan: the "Graph" handle kind: its record size and callbacks, the lookup
// every graph operation starts with, the captures of the creation settings,
// and the reference counts of shared images and restore sources.
// Leans on the handles, the asynchronous loader and the back-end dispatch.
#include "KvGraphicsGraph.h"

#include <cstring>

#include "KvGraphicsInternal.h"
#include "KvGraphicsWin.h"
#include "KvLog.h"
#include "KvMovie.h"
#include "KvMemory.h"

// The capture functions below merge these fields with GraphicsSystem.create into one settings
// block. They only read them, so a later change here affects the next capture and not a block
// already filled.
GraphLayerState GraphLayer;

int Graph_ConfigureKind() {
  HandleManager* manager = &HandleManagers[KV_HANDLE_KIND_GRAPH];
  if (manager->SetUp == 0) return -1;
  // Set before any graph exists: the graphics core registers the kind with
  // the bare header and no callbacks, and calls this right after.
  if (manager->Count != 0) return -1;
  // This size covers the four inline draw pieces only; a graph that needs more has its own record
  // enlarged. Records made before this point would be too small for the GraphHandleData casts in
  // the callbacks, hence the test for a zero count above.
  manager->RecordSize = static_cast<int32_t>(sizeof(GraphHandleData));
  manager->InitCallback = Graph_InitHandle;
  manager->TermCallback = Graph_TerminateHandle;
  manager->DumpCallback = Graph_DumpHandle;
  return 0;
}

// Checks sign and kind bits first, then the record, then any pending load. The kind test is what
// makes the final cast valid, because LookupHandle returns a plain header. The pointer should not
// be held across anything that can resize or delete the graph.
GraphHandleData* Graph_Lookup(int handle, int noWait) {
  if (handle < 0) return nullptr;
  if (((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) != KV_HANDLE_KIND_GRAPH) return nullptr;
  HandleHeader* record = LookupHandle(handle);
  if (record == nullptr) return nullptr;
  if (noWait == 0 && record->LoadCount > 0) {
    // With LoadCount 1 and slot 3, CompleteLoadNow(3) runs the load here and a result of 0 skips
    // the wait. With LoadCount 2 the test stops at its first part and goes straight to
    // WaitUntilLoaded.
    int slot = record->LoadRequestSlot;
    // One request of our own: run it now; several, or one already running
    // elsewhere, are waited for.
    if (record->LoadCount > 1 || slot < 0 || CompleteLoadNow(slot) != 0) {
      if (WaitUntilLoaded(handle) != 0) return nullptr;
    }
    // The load may have moved the record (more draw pieces) or deleted it.
    record = LookupHandle(handle);
    if (record == nullptr) return nullptr;
  }
  // A graph waiting in the deletion queue (its load failed) is gone already.
  if (record->DeleteQueued) return nullptr;
  return reinterpret_cast<GraphHandleData*>(record);
}

// Passes noWait as 0, so asking about a graph that is still loading can block until the load ends.
int Graph_IsValidHandle(int handle) { return Graph_Lookup(handle, 0) != nullptr ? 1 : 0; }

int Graph_MipLevelSize(int width, int height, int level, int* outWidth, int* outHeight) {
  // Halving rounds down and the minimum of 1 is applied only after the loop. For 5x3 at level 2
  // the width goes 5, 2, 1 and the height 3, 1, 0, which is reported as 1x1. Level 0 leaves the
  // size as it is.
  for (int i = 0; i < level; i++) {
    width /= 2;
    height /= 2;
  }
  if (outWidth != nullptr) *outWidth = width <= 0 ? 1 : width;
  if (outHeight != nullptr) *outHeight = height <= 0 ? 1 : height;
  return 0;
}

int Graph_IsMultisampleTarget(int handle) {
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  // Graph_IsHardware reads through shared, so the null test has to come first. A bad handle gives
  // the same 0 as a graph without multisampling.
  if (graph == nullptr || graph->shared == nullptr) return 0;
  return Graph_IsHardware(graph) && graph->shared->format.multiSampleCount != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Captures

int CaptureGraphCreateSettings(GraphCreateSettings* settings) {
  const GraphCreateBlock& c = GraphicsSystem.create;
  const GraphLayerState& l = GraphLayer;
  *settings = GraphCreateSettings{};
  // Drops the top byte: 0xFFFF00FF is stored as 0x00FF00FF.
  settings->transparentColor = static_cast<uint32_t>(c.transparentColor) & 0x00FFFFFFu;
  settings->colorBitDepth = c.colorBitDepth;
  settings->channelBitDepth = l.channelBitDepth;
  settings->alphaTest = c.alphaTest;
  settings->alphaChannel = c.alphaChannel;
  settings->cubeMap = l.cubeMap;
  settings->blendImage = c.blendImage;
  // The stored switch is a negative one, so it is inverted here; renderTargetDepthBuffer below is
  // treated the same way.
  settings->managed = c.managedOff == 0 ? 1 : 0;
  settings->chosenFormat = c.textureFormat;
  settings->renderTarget = c.renderTarget;
  settings->renderTargetAlpha = c.renderTargetAlpha;
  settings->renderTargetFloat = c.renderTargetFloat;
  settings->renderTargetDepthBuffer = c.renderTargetNoDepth == 0 ? 1 : 0;
  settings->renderTargetMipLevels = l.renderTargetMipLevels;
  settings->renderTargetChannelCount = l.renderTargetChannelCount;
  settings->depthBitDepth = l.depthBitDepth;
  settings->multiSampleCount = c.multiSampleCount;
  settings->multiSampleQuality = c.multiSampleQuality;
  settings->mipLevels = l.mipLevels;
  settings->maxTextureSize = l.maxTextureSize;
  settings->noAlphaFile = c.noAlphaFile;
  settings->noPaletteTextures = l.noPaletteTextures;
  settings->keepOnDeleteAll = l.keepOnDeleteAll;
  settings->reuseHandle = l.reuseHandle;
  settings->platformTexture = l.platformTexture;
  // The list is copied so that an asynchronous creation does not depend on the caller's array. The
  // reset above overwrites an earlier pointer without freeing it, so a block that still owns a
  // list must be released before it is captured into again.
  if (c.dividedHandles != nullptr && c.dividedCount > 0) {
    int bytes = c.dividedCount * 4;
    auto* copy = static_cast<int32_t*>(KV_ALLOC(static_cast<uint64_t>(bytes)));
    // A failed allocation is only logged: the list stays null with count 0, and the capture still
    // returns 0.
    if (copy == nullptr) {
      LogPrintfUtf16(u"分割画像グラフィックハンドル値指定用配列のメモリ %dbyte の確保に失敗しました", bytes);
    } else {
      std::memcpy(copy, c.dividedHandles, static_cast<size_t>(bytes));
      settings->nextDividedHandles = copy;
      settings->nextDividedCount = c.dividedCount;
    }
  }
  return 0;
}

void Graph_ReleaseCapturedSettings(GraphCreateSettings* settings) {
  KV_FREE(settings->nextDividedHandles);
  settings->nextDividedHandles = nullptr;
  settings->nextDividedCount = 0;
}

// Leaves image and keepNoRestoreData untouched; CaptureGraphLoadParams fills those itself.
int CaptureGraphCreateSettingsAndFlags(GraphLoadParams* params) {
  CaptureGraphCreateSettings(&params->create);
  params->noTransparencyToAlpha = GraphLayer.noTransparencyToAlpha;
  params->keyToAlphaWithEdge = GraphLayer.keyToAlphaWithEdge;
  params->transparentFromFirstPixel = GraphLayer.transparentFromFirstPixel;
  return 0;
}

int CaptureGraphLoadParams(GraphLoadParams* params) {
  // Must come before the captures, since it wipes the whole record, including a divided list
  // pointer.
  std::memset(static_cast<void*>(params), 0, sizeof *params);
  SnapshotImageLoadSettings(&params->image, 0);
  CaptureGraphCreateSettingsAndFlags(params);
  params->keepNoRestoreData = GraphLayer.keepNoRestoreData;
  return 0;
}

int GetNoRestoreDataSwitch(int* out) {
  *out = GraphLayer.keepNoRestoreData;
  return 0;
}

// Builds the settings from the arguments and constants alone, so the current creation settings
// have no influence. managed stays 0, as render targets are never managed.
int InitScreenGraphSettings(GraphCreateSettings* settings, int colorBitDepth, int alpha) {
  *settings = GraphCreateSettings{};
  settings->transparentColor = 0xFF00FF;
  settings->colorBitDepth = colorBitDepth;
  settings->alphaChannel = alpha;
  settings->renderTargetAlpha = alpha;
  settings->renderTarget = 1;
  settings->mipLevels = 1;
  settings->noAlphaFile = 1;
  return 0;
}

// The counterpart for plain textures: renderTarget stays 0 and managed is set.
int InitTextureGraphSettings(GraphCreateSettings* settings, int colorBitDepth, int alpha, int alphaTest) {
  *settings = GraphCreateSettings{};
  settings->transparentColor = 0xFF00FF;
  settings->colorBitDepth = colorBitDepth;
  settings->alphaChannel = alpha;
  settings->alphaTest = alphaTest;
  settings->managed = 1;
  settings->mipLevels = 1;
  settings->noAlphaFile = 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Shared records

void Graph_ReleaseRestoreSource(GraphHandleData* graph) {
  GraphRestoreSource* source = graph->restore;
  graph->restore = nullptr;
  if (source == nullptr) return;
  if (--source->refCount > 0) return;
  // The copies of the images live in the same allocation; only the records
  // describe them.
  KV_FREE(source);
}

void Graph_ShareRestoreSourceRecord(GraphHandleData* graph, GraphRestoreSource* source) {
  // Without this test, sharing a source the graph already holds as its last user would free it and
  // then count up a freed record.
  if (graph->restore == source) return;
  Graph_ReleaseRestoreSource(graph);
  if (source == nullptr) return;
  ++source->refCount;
  graph->restore = source;
}

// With three graphs on one image the first two calls only lower the count, 3 to 2 to 1; the third
// frees everything.
void Graph_ReleaseSharedImage(GraphSharedImage* shared) {
  if (--shared->refCount > 0) return;
  // The movie that feeds the image goes with the last graph that shows it.
  if (shared->movie != -1) {
    MovieHandle_Close(shared->movie);
    shared->movie = -1;
  }
  // The hardware pieces and their back-end records lie in the same allocation as this header, so
  // the textures have to be released before it is freed.
  if (shared->format.hardware) Backend_ReleaseImageTextures(shared);
  else MemImg_Release(&shared->memImg);
  KV_FREE(shared);
}

// ---------------------------------------------------------------------------
// Kind callbacks

void Graph_InitHandle(HandleHeader*) {}

int Graph_TerminateHandle(HandleHeader* record) {
  GraphicsSystemState& g = GraphicsSystem;
  auto* graph = reinterpret_cast<GraphHandleData*>(record);
  int handle = record->Handle;
  // At least slot 0 is checked, even when the count is 0, and never more than the arrays hold.
  int slots = g.renderTargetSlotCount > 0 ? g.renderTargetSlotCount : 1;
  if (slots > KV_RENDER_TARGET_SLOTS) slots = KV_RENDER_TARGET_SLOTS;
  for (int slot = 0; slot < slots; slot++) {
    if (g.targetHandle[slot] != handle) continue;
    // Slot 0 must always have a target, so it falls back to the front screen, while a higher slot
    // is simply unbound. Both happen before the image is released below, so no slot keeps a
    // texture that is gone.
    if (slot == 0) {
      SelectRenderTarget(KV_TARGET_FRONT_SCREEN);
    } else if (g.hardwareRendering) {
      g.targetHandle[slot] = -1;
      g.targetSurface[slot] = 0;
      g.targetMip[slot] = 0;
      Backend_RefreshTargetAlphaState();
      Backend_BindRenderTarget(slot, -1, 0, 0);
    }
  }
  if (g.depthTarget == handle && g.initialised) {
    Graphics_ShellWaitWhileInactive();
    // The recorded depth target changes only if the back end accepted the switch.
    if (Backend_SetDepthTarget(nullptr) == 0) {
      g.depthTarget = KV_TARGET_BACK_SCREEN;
      Backend_SetupDepthBuffer();
    }
  }
  // For a software graph this is a view of the shared image's pixels, so it goes before the share
  // that keeps them.
  MemImg_Release(&graph->memImg);
  if (graph->shared != nullptr) {
    Graph_ReleaseSharedImage(graph->shared);
    graph->shared = nullptr;
  }
  if (graph->fullColorImage != nullptr) {
    DiscardBaseImage(graph->fullColorImage);
    KV_FREE(graph->fullColorImage);
    graph->fullColorImage = nullptr;
  }
  KV_FREE(graph->lockBuffer);
  graph->lockBuffer = nullptr;
  Graph_ReleaseRestoreSource(graph);
  // The flag belongs to the caller and is written at deletion, so it must live at least as long as
  // the graph.
  if (graph->lostNotify != nullptr) *graph->lostNotify = 1;
  return 0;
}

void Graph_DumpHandle(HandleHeader* record) {
  auto* graph = reinterpret_cast<GraphHandleData*>(record);
  const char16_t* file = graph->restore != nullptr && graph->restore->fileName != nullptr
                             ? reinterpret_cast<const char16_t*>(graph->restore->fileName)
                             : u"None";
  LogPrintfUtf16(u"Handle:0x%08x Size:%dx%d UsePos:%d,%d File:%s", record->Handle, graph->width, graph->height,
                 graph->x, graph->y, file);
}

// Internal graphs (built-in textures and the like) outlive the graph deletion
// at the graphics system's end; the kind's termination takes them later.
int Graph_IsInternalRecord(HandleHeader* record) {
  return reinterpret_cast<GraphHandleData*>(record)->internal != 0 ? 1 : 0;
}

// The software renderer's image of a graph; null for a hardware graph.
MEMIMG* Graph_SoftwareImageOf(HandleHeader* record) {
  // The returned address lies inside the handle record and goes stale if that record is moved or
  // deleted.
  auto* graph = reinterpret_cast<GraphHandleData*>(record);
  if (graph->shared == nullptr || Graph_IsHardware(graph)) return nullptr;
  return &graph->memImg;
}

int Graph_KeptByDeleteAll(HandleHeader* record) {
  auto* graph = reinterpret_cast<GraphHandleData*>(record);
  if (graph->internal) return 1;
  // The keep flag protects a graph only while the system runs; once terminating is set, only
  // internal graphs are kept.
  return graph->keepOnDeleteAll && !GraphicsSystem.terminating ? 1 : 0;
}
