// Korvan: single graphs made from image sources, and the refill and reload of
// existing graphs. Each public function captures the settings of its call
// into a creation request and hands it to the creation worker.
// Leans on the graph creation (KvGraphicsGraph.h), the soft images and the text encodings.
#include "KvGraphicsGraphLoad.h"

#include <cstring>

#include "KvChar.h"
#include "KvGraphicsGraphLoadInternal.h"
#include "KvGraphicsInternal.h"
#include "KvHandle.h"
#include "KvMemory.h"
#include "KvSoftImage.h"
#include "KvSystem.h"

// ---------------------------------------------------------------------------
// Shared pieces

GraphNameAsWide::GraphNameAsWide(const char* name, int64_t length) {
  // A null name returns with wide_ and failed_ as they were initialised, so this constructor
  // doesn't report it as a failure. Only a failed allocation sets failed_.
  if (name == nullptr) return;
  const TextEncodingId narrow = GetNarrowEncoding();
  const TextEncodingId wide = GetWideEncoding();
  // With equal encodings and no explicit length, the caller's pointer is used without a copy, so
  // that string must outlive this object. A text given by length still goes through the conversion
  // below, because it need not end in a terminator.
  if (narrow == wide && length < 0) {
    wide_ = reinterpret_cast<const WCHAR*>(name);  // already the wide form
    return;
  }
  const int64_t bytes = length < 0 ? Text_Length(narrow, name) : length;
  WCHAR* target = stack_;
  uint64_t targetBytes = sizeof(stack_);
  // Longer names move to the heap. For example, 500 bytes ask for 500 * 2 + 32 = 1032 bytes, which
  // leaves room for the terminator.
  if (bytes > 496) {
    // One narrow byte never gives more than one UTF-16 unit.
    targetBytes = static_cast<uint64_t>(bytes) * 2 + 32;
    heap_ = static_cast<WCHAR*>(KV_ALLOC(targetBytes));
    if (heap_ == nullptr) {
      failed_ = true;
      return;
    }
    target = heap_;
  }
  // Ends the buffer up front, so wide_ is an empty string rather than stray memory if the
  // conversion writes nothing.
  target[0] = 0;
  Text_Convert(name, length, narrow, target, targetBytes, wide);
  wide_ = target;
}

// heap_ is the only memory the object owns; the other two forms are stack_ and the caller's own
// string. In each case the pointer from Get() must not be used after the object is gone.
GraphNameAsWide::~GraphNameAsWide() { KV_FREE(heap_); }

// Frees only the repacked copies. bits_ and alphaBits_ may point at the caller's rows instead, and
// those stay with the caller.
RgbRowsAsDib::~RgbRowsAsDib() {
  KV_FREE(packed_);
  KV_FREE(alphaPacked_);
}

// Copies height rows of rowBytes from source (rows rowLength apart) into a
// new zeroed block of rows alignedPitch apart; null when it cannot be had.
static void* RepackRows(const void* source, int height, int64_t rowLength, int64_t rowBytes, int64_t alignedPitch) {
  // Only rowBytes are copied into each row, so the zero fill is what gives the padding at the row
  // ends a defined value.
  auto* block = static_cast<uint8_t*>(KV_CALLOC(static_cast<uint64_t>(alignedPitch * height)));
  if (block == nullptr) return nullptr;
  const auto* from = static_cast<const uint8_t*>(source);
  // Each row reads rowBytes, not rowLength, so the source need not hold the gap after its last
  // row.
  for (int y = 0; y < height; y++) std::memcpy(block + alignedPitch * y, from + rowLength * y, rowBytes);
  return block;
}

// Describes packed 24-bit rows as a DIB, whose rows must start on 4-byte boundaries. Rows already
// spaced that way are used in place; others are copied. The alpha rows must have the same width,
// height and pitch as the colour rows. Call it once per object, before Info() and the bits are
// used: a second call would overwrite the pointers to the first copies.
int RgbRowsAsDib::Prepare(int width, int height, int pitch, const void* rows, const void* alphaRows) {
  if (width <= 0 || height <= 0 || rows == nullptr) return -1;
  const int64_t rowBytes = static_cast<int64_t>(width) * 3;
  // The pitch is in bytes, and 0 means rows without gaps. A negative pitch fails the check below,
  // so bottom-up rows are not accepted.
  const int64_t rowLength = pitch == 0 ? rowBytes : pitch;
  if (rowLength < rowBytes) return -1;  // rows would overlap: the reads would run past them
  // Rounds up to a multiple of 4: a width of 5 gives 15 bytes and a pitch of 16, while a width of
  // 4 gives 12 and stays at 12.
  const int64_t alignedPitch = (rowBytes + 3) / 4 * 4;
  if (alignedPitch * height > 0x7FFFFFFF) return -1;
  bits_ = rows;
  alphaBits_ = alphaRows;
  // A DIB has no field for the pitch; readers derive it from the width. So a wider pitch is
  // repacked too, even when it is a multiple of 4: width 5 with pitch 20 becomes 16.
  if (rowLength != alignedPitch) {
    packed_ = RepackRows(rows, height, rowLength, rowBytes, alignedPitch);
    if (packed_ == nullptr) return -1;
    bits_ = packed_;
    if (alphaRows != nullptr) {
      alphaPacked_ = RepackRows(alphaRows, height, rowLength, rowBytes, alignedPitch);
      // The colour copy is not freed here; the destructor releases it.
      if (alphaPacked_ == nullptr) return -1;
      alphaBits_ = alphaPacked_;
    }
  }
  info_ = BITMAPINFO{};
  info_.bmiHeader.biSize = 40;
  info_.bmiHeader.biWidth = width;
  info_.bmiHeader.biHeight = -height;  // top row first
  info_.bmiHeader.biPlanes = 1;
  info_.bmiHeader.biBitCount = 24;
  return 0;
}

// Fills a request from the current settings and the source. Only the source's pointers are stored,
// not the data behind them. target counts only for a refill; otherwise the handle is set to -1.
// With keepDividedList nonzero the captured list stays in the request, and its release is left for
// later.
void GraphLoad_BeginRequest(GraphCreateRequest* request, const GraphSource& source, int refill, int target,
                            int keepDividedList) {
  std::memset(request, 0, sizeof(*request));
  CaptureGraphLoadParams(&request->params);
  // The capture may bring along a list of handles meant for a divided load. A single graph must
  // not consume it, so it is dropped before the request is used.
  if (!keepDividedList) GraphLoad_EndRequest(request);
  request->refill = refill;
  request->targetHandle = refill ? target : -1;
  request->fileName = source.fileName;
  request->memImage = source.memImage;
  request->memSize = source.memSize;
  request->alphaMemImage = source.alphaMemImage;
  request->alphaMemSize = source.alphaMemSize;
  request->colorBitmap = source.colorBitmap;
  request->colorBits = source.colorBits;
  request->alphaBitmap = source.alphaBitmap;
  request->alphaBits = source.alphaBits;
  request->image = source.image;
  request->alphaImage = source.alphaImage;
}

// Clears the list fields after the release, so that whoever reads the request next finds an empty
// list and not the released one.
void GraphLoad_EndRequest(GraphCreateRequest* request) {
  Graph_ReleaseCapturedSettings(&request->params.create);
  request->params.create.nextDividedHandles = nullptr;
  request->params.create.nextDividedCount = 0;
}

// Runs a single-graph request from the source: the new handle, 0 for a
// refill, or -1. blendImage 1 makes the graph for use as a blend image.
static int GraphLoad_Run(const GraphSource& source, int refill, int target, int textureFlag, int mirror,
                         int surfaceMode, int async, int blendImage = 0) {
  if (!GraphicsSystem.initialised) return -1;
  GraphCreateRequest request;
  GraphLoad_BeginRequest(&request, source, refill, target, 0);
  // Has to follow GraphLoad_BeginRequest, which zeroes the request and captures the settings. A
  // blendImage of 0 keeps the captured value instead of clearing it, which LoadBlendGraphFileW
  // depends on.
  if (blendImage) request.params.create.blendImage = 1;
  request.textureFlag = textureFlag;
  request.mirror = mirror;
  request.movieSurfaceMode = surfaceMode;
  return Graph_CreateWorker(&request, async, 0);
}

// A BASEIMAGE that shows the rectangle of image over the same pixels. -1
// unless the rectangle has a positive size and lies inside the image (block-
// compressed and mip-mapped images have no such view).
static int GraphLoad_RectView(const BASEIMAGE* image, int x, int y, int width, int height, BASEIMAGE* view) {
  if (image == nullptr || width <= 0 || height <= 0 || x < 0 || y < 0) return -1;
  // Subtracting from the image size avoids the overflow that x + width could give for a large x.
  // With an image 100 wide and a width of 30, x may be at most 70.
  if (x > image->width - width || y > image->height - height) return -1;
  // The right and bottom edges are exclusive. The checks above keep both sums within the image
  // size, so they cannot overflow.
  if (DeriveBaseImage(image, x, y, x + width, y + height, view) != 0) return -1;
  view->mipCount = 0;
  return 0;
}

// Gives a pointer into the soft image's own data, not a copy, so it is good only as long as the
// soft image exists. Null means the handle did not resolve.
BASEIMAGE* GraphLoad_SoftImage(int softImage) {
  SoftImageData* soft = SoftImage_Resolve(softImage);
  return soft != nullptr ? &soft->image : nullptr;
}

// ---------------------------------------------------------------------------
// New graphs from image files

int Graph_LoadFileWithParams(const GraphLoadParams* params, int refill, int target, const WCHAR* path, int textureFlag,
                             int mirror, int surfaceMode, int blendImage, int onLoadThread) {
  if (!GraphicsSystem.initialised || params == nullptr || path == nullptr) return -1;
  GraphCreateRequest request;
  GraphLoad_BeginRequest(&request, {.fileName = path}, refill, target, 0);
  // Replaces the settings just captured with those the caller took earlier. It must come after
  // GraphLoad_BeginRequest, which would wipe them, and before the blendImage override, which it
  // would overwrite.
  request.params = *params;
  if (blendImage) request.params.create.blendImage = 1;
  request.textureFlag = textureFlag;
  request.mirror = mirror;
  request.movieSurfaceMode = surfaceMode;
  return Graph_CreateWorker(&request, 0, onLoadThread);
}

int LoadImageToGraphW(const WCHAR* name, int textureFlag, int mirror, int surfaceMode) {
  return GraphLoad_Run({.fileName = name}, 0, -1, textureFlag, mirror, surfaceMode, IsAsyncLoadMode());
}

int LoadImageToGraphN(const char* name, int64_t length, int textureFlag, int mirror, int surfaceMode) {
  GraphNameAsWide wide(name, length);
  return wide.Ok() ? LoadImageToGraphW(wide.Get(), textureFlag, mirror, surfaceMode) : -1;
}

// A length of -1 marks the name as null-terminated, so the conversion measures it itself.
int LoadImageToGraph(const char* name, int textureFlag, int mirror, int surfaceMode) {
  return LoadImageToGraphN(name, -1, textureFlag, mirror, surfaceMode);
}

// noTexture has the opposite sense of textureFlag: the usual 0 becomes a texture flag of 1.
int LoadGraphFileW(const WCHAR* name, int noTexture) { return LoadImageToGraphW(name, !noTexture, 0, 0); }
int LoadGraphFileN(const char* name, int64_t length, int noTexture) {
  return LoadImageToGraphN(name, length, !noTexture, 0, 0);
}
int LoadGraphFile(const char* name, int noTexture) { return LoadImageToGraph(name, !noTexture, 0, 0); }

int LoadMirroredGraphFileW(const WCHAR* name, int noTexture) { return LoadImageToGraphW(name, !noTexture, 1, 0); }
int LoadMirroredGraphFileN(const char* name, int64_t length, int noTexture) {
  return LoadImageToGraphN(name, length, !noTexture, 1, 0);
}
int LoadMirroredGraphFile(const char* name, int noTexture) { return LoadImageToGraph(name, !noTexture, 1, 0); }

// Movies load with texture flag 0 and no mirroring; fullColor selects surface mode 2 in place of
// 0.
int LoadMovieAsGraphW(const WCHAR* name, int fullColor) { return LoadImageToGraphW(name, 0, 0, fullColor ? 2 : 0); }
int LoadMovieAsGraphN(const char* name, int64_t length, int fullColor) {
  return LoadImageToGraphN(name, length, 0, 0, fullColor ? 2 : 0);
}
int LoadMovieAsGraph(const char* name, int fullColor) { return LoadImageToGraph(name, 0, 0, fullColor ? 2 : 0); }

// Passes the blend choice through the shared creation settings, which GraphLoad_Run captures
// during the call. The old value is put back afterwards on success and failure alike, so later
// loads are unaffected.
int LoadBlendGraphFileW(const WCHAR* name) {
  const int previous = GraphicsSystem.create.blendImage;
  GraphicsSystem.create.blendImage = 1;
  const int result = LoadImageToGraphW(name, 1, 0, 0);
  GraphicsSystem.create.blendImage = previous;
  return result;
}
int LoadBlendGraphFileN(const char* name, int64_t length) {
  GraphNameAsWide wide(name, length);
  return wide.Ok() ? LoadBlendGraphFileW(wide.Get()) : -1;
}
int LoadBlendGraphFile(const char* name) { return LoadBlendGraphFileN(name, -1); }

// A return of 0 says that the file was loaded; the outcome of the drawing is not reported. Each
// call loads the file anew, so a picture drawn repeatedly is better kept as a graph.
int DrawImageFileAtW(int x, int y, const WCHAR* name, int transparency) {
  // Synchronous even in the asynchronous-load mode: the graph is drawn and
  // gone before the call returns.
  const int graph = GraphLoad_Run({.fileName = name}, 0, -1, 1, 0, 0, 0);
  if (graph < 0) return -1;
  DrawGraphAt(x, y, graph, transparency);
  DeleteHandle(graph, 0, 0);
  return 0;
}
int DrawImageFileAtN(int x, int y, const char* name, int64_t length, int transparency) {
  GraphNameAsWide wide(name, length);
  return wide.Ok() ? DrawImageFileAtW(x, y, wide.Get(), transparency) : -1;
}
int DrawImageFileAt(int x, int y, const char* name, int transparency) {
  return DrawImageFileAtN(x, y, name, -1, transparency);
}

// ---------------------------------------------------------------------------
// New graphs from data in memory

int CreateGraphFromMemoryFile(const void* image, int size, const void* alphaImage, int alphaSize, int textureFlag,
                              int mirror) {
  return GraphLoad_Run(GraphMemorySource(image, size, alphaImage, alphaSize), 0, -1, textureFlag, mirror, 0,
                       IsAsyncLoadMode());
}

int CreateGraphFromDib(const BITMAPINFO* info, const void* bits, const BITMAPINFO* alphaInfo, const void* alphaBits,
                       int textureFlag, int mirror) {
  return GraphLoad_Run(GraphDibSource(info, bits, alphaInfo, alphaBits), 0, -1, textureFlag, mirror, 0,
                       IsAsyncLoadMode());
}

int CreateGraphFromImagePair(BASEIMAGE* image, BASEIMAGE* alphaImage, int textureFlag, int mirror) {
  return GraphLoad_Run({.image = image, .alphaImage = alphaImage}, 0, -1, textureFlag, mirror, 0, IsAsyncLoadMode());
}
int CreateGraphFromImageEx(BASEIMAGE* image, int textureFlag, int mirror) {
  return CreateGraphFromImagePair(image, nullptr, textureFlag, mirror);
}
int CreateGraphFromImage(BASEIMAGE* image) { return CreateGraphFromImagePair(image, nullptr, 1, 0); }

int CreateGraphFromSoftImageHandle(int softImage) {
  BASEIMAGE* image = GraphLoad_SoftImage(softImage);
  return image != nullptr ? CreateGraphFromImage(image) : -1;
}

// Hands the blend choice to GraphLoad_Run as an argument, so the shared creation settings stay
// untouched, unlike in LoadBlendGraphFileW.
int CreateBlendGraphFromSoftImageHandle(int softImage) {
  BASEIMAGE* image = GraphLoad_SoftImage(softImage);
  return image != nullptr ? GraphLoad_Run({.image = image}, 0, -1, 1, 0, 0, IsAsyncLoadMode(), 1) : -1;
}

// A rectangle that leaves the image is refused, not clipped: for an image 64 wide, x 40 with width
// 32 returns -1, because x may be at most 32.
int CreateGraphFromImageRect(BASEIMAGE* image, int x, int y, int width, int height) {
  BASEIMAGE view;
  if (GraphLoad_RectView(image, x, y, width, height, &view) != 0) return -1;
  return CreateGraphFromImage(&view);
}

int CreateGraphFromSoftImageRect(int softImage, int x, int y, int width, int height) {
  BASEIMAGE* image = GraphLoad_SoftImage(softImage);
  return image != nullptr ? CreateGraphFromImageRect(image, x, y, width, height) : -1;
}

// A target of -1 asks for a new graph; any other value is refilled.
int CreateGraphFromRgbData(int width, int height, int pitch, const void* rows, const void* alphaRows, int target) {
  RgbRowsAsDib dib;
  if (dib.Prepare(width, height, pitch, rows, alphaRows) != 0) return -1;
  // At once, also in the asynchronous-load mode: the header and the repacked
  // rows live only until this call returns.
  const BITMAPINFO* alphaInfo = alphaRows != nullptr ? dib.Info() : nullptr;
  return GraphLoad_Run(GraphDibSource(dib.Info(), dib.Bits(), alphaInfo, dib.AlphaBits()), target != -1, target, 1, 0,
                       0, 0);
}

// Builds the graph directly through Graph_SetupFromImage, without a creation request or the
// worker, so the asynchronous-load mode is not consulted.
int CreateGraphForImage(const BASEIMAGE* image, const BASEIMAGE* alphaImage, int) {
  if (!GraphicsSystem.initialised || image == nullptr) return -1;
  Graphics_ShellWaitWhileInactive();
  GraphCreateSettings settings;
  CaptureGraphCreateSettings(&settings);
  // Only a positive reuseHandle is passed on; 0 and negative values become -1.
  int graph = Graphics_NewGraphHandle(settings.reuseHandle > 0 ? settings.reuseHandle : -1, 0);
  if (graph >= 0 && Graph_SetupFromImage(&settings, graph, image, alphaImage, 0) != 0) {
    // A handle whose setup failed is deleted, so the caller never receives a half-made graph. This
    // includes a handle taken from reuseHandle.
    DeleteHandle(graph, 0, 0);
    graph = -1;
  }
  // Reached on success and on failure, so the captured settings are released once either way. The
  // early return above comes before the capture and has nothing to release.
  Graph_ReleaseCapturedSettings(&settings);
  return graph;
}

// ---------------------------------------------------------------------------
// Refills and reloads of existing graphs

int RefillGraphFromMemoryFile(const void* image, int size, int graph, const void* alphaImage, int alphaSize,
                              int textureFlag, int mirror) {
  return GraphLoad_Run(GraphMemorySource(image, size, alphaImage, alphaSize), 1, graph, textureFlag, mirror, 0,
                       IsAsyncLoadMode());
}

int RefillGraphFromDib(const BITMAPINFO* info, const void* bits, int graph, const BITMAPINFO* alphaInfo,
                       const void* alphaBits, int textureFlag, int mirror) {
  return GraphLoad_Run(GraphDibSource(info, bits, alphaInfo, alphaBits), 1, graph, textureFlag, mirror, 0,
                       IsAsyncLoadMode());
}

// The refill functions differ from their creating counterparts in passing refill 1 and the
// existing graph as target, so success returns 0 and not a handle.
int RefillGraphFromImagePair(BASEIMAGE* image, BASEIMAGE* alphaImage, int graph, int textureFlag, int mirror) {
  return GraphLoad_Run({.image = image, .alphaImage = alphaImage}, 1, graph, textureFlag, mirror, 0, IsAsyncLoadMode());
}
int RefillGraphFromImageEx(BASEIMAGE* image, int graph, int textureFlag, int mirror) {
  return RefillGraphFromImagePair(image, nullptr, graph, textureFlag, mirror);
}
int RefillGraphFromImage(BASEIMAGE* image, int graph) { return RefillGraphFromImagePair(image, nullptr, graph, 1, 0); }

int RefillGraphFromSoftImageHandle(int softImage, int graph) {
  BASEIMAGE* image = GraphLoad_SoftImage(softImage);
  return image != nullptr ? RefillGraphFromImage(image, graph) : -1;
}

int RefillGraphFromImageRect(BASEIMAGE* image, int x, int y, int width, int height, int graph) {
  BASEIMAGE view;
  if (GraphLoad_RectView(image, x, y, width, height, &view) != 0) return -1;
  return RefillGraphFromImage(&view, graph);
}

// Fails with -1 either when the soft image does not resolve or when the rectangle is refused; in
// both cases no request is made and the graph is left as it was.
int RefillGraphFromSoftImageRect(int softImage, int x, int y, int width, int height, int graph) {
  BASEIMAGE* image = GraphLoad_SoftImage(softImage);
  return image != nullptr ? RefillGraphFromImageRect(image, x, y, width, height, graph) : -1;
}

int RefillGraphFromRgbData(int width, int height, int pitch, const void* rows, int graph, const void* alphaRows) {
  return CreateGraphFromRgbData(width, height, pitch, rows, alphaRows, graph);
}

// Takes no texture flag or surface mode from the caller: a reload runs with texture flag 1 and
// surface mode 0, whatever the graph was first loaded with.
int ReloadGraphFileW(const WCHAR* name, int graph, int mirror) {
  return GraphLoad_Run({.fileName = name}, 1, graph, 1, mirror, 0, IsAsyncLoadMode());
}
int ReloadGraphFileN(const char* name, int64_t length, int graph, int mirror) {
  GraphNameAsWide wide(name, length);
  return wide.Ok() ? ReloadGraphFileW(wide.Get(), graph, mirror) : -1;
}
int ReloadGraphFile(const char* name, int graph, int mirror) { return ReloadGraphFileN(name, -1, graph, mirror); }

int ReloadMirroredGraphFileW(const WCHAR* name, int graph) { return ReloadGraphFileW(name, graph, 1); }
int ReloadMirroredGraphFileN(const char* name, int64_t length, int graph) {
  return ReloadGraphFileN(name, length, graph, 1);
}
int ReloadMirroredGraphFile(const char* name, int graph) { return ReloadGraphFileN(name, -1, graph, 1); }

// The 0 is fixed and says nothing about whether each graph could be restored.
int RestoreAllGraphs() {
  Graph_RestoreAll();
  return 0;
}
