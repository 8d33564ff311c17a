// Korvan: the public functions that read and change single graphs and the
// settings for graphs made from now on: sizes, file names, mip levels,
// palettes of software graphs, the colour key, pixel reads of the draw
// target, texture format numbers and their colour formats, locking, the
// lost-notification and drop flags, deletion, filling and empty graphs.
// Leans on the handles, the image area, the software renderer and the back end.
#include <cstring>

#include "KvChar.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsWin.h"
#include "KvSystem.h"

namespace {

bool IsScreen(int value) { return value == KV_TARGET_BACK_SCREEN || value == KV_TARGET_FRONT_SCREEN; }

// An unset depth of 0 counts as 16, so the callers that test for 8, 16 or 32 do not have to handle
// 0.
int ScreenDepth() { return GraphicsSystem.colorBitDepth == 0 ? 16 : GraphicsSystem.colorBitDepth; }

// The palette store of a software palette graph, or null.
MemImgPixelStore* PaletteStore(int handle, int index) {
  // The range check comes before the lookup because callers use the index directly on the palette
  // array. RevertGraphPalette passes 0 just to get the store.
  if (index < 0 || index > 255) return nullptr;
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->shared == nullptr || graph->shared->format.hardware) return nullptr;
  MemImgPixelStore* store = graph->memImg.store;
  if (store == nullptr || !store->usePalette || store->palette == nullptr) return nullptr;
  // Only these two colour types are let through, because the palette readers and writers tell
  // entry widths apart by them: 2 bytes for RGB565, 4 bytes otherwise.
  if (store->colorType != MEMIMG_COLOR_RGB565 && store->colorType != MEMIMG_COLOR_XRGB8) return nullptr;
  return store;
}

// The palette is passed apart from the store so that the current and the base palette share this
// code; the store supplies just the entry width and the colour format.
int ReadPaletteEntry(const MemImgPixelStore* store, const void* palette, int index, int* red, int* green, int* blue) {
  uint32_t value = store->colorType == MEMIMG_COLOR_RGB565 ? static_cast<const uint16_t*>(palette)[index]
                                                           : static_cast<const uint32_t*>(palette)[index];
  const ColorFormat* format = MemImg_LookupColorFormat(store->colorType, 0, 0);
  UnpackColorForFormat(format, value, red, green, blue, nullptr);
  return 0;
}

// The colour formats of the hardware texture numbers, built on first use.
ColorFormat TextureColorFormats[KV_TEXFMT_COUNT];
// Turned true as the last step of the build; GetTextureFormatColorFormat tests it before it hands
// out an entry.
bool TextureColorFormatsBuilt = false;

// The index into the table is the texture format number. Numbers that get no layout below, 0 to 5
// and 23, stay all zero from the memset.
void BuildTextureColorFormats() {
  ColorFormat* t = TextureColorFormats;
  std::memset(static_cast<void*>(t), 0, sizeof TextureColorFormats);
  InitColorFormatR5G6B5(&t[6]);
  InitColorFormatR5G6B5(&t[35]);
  InitColorFormatXRGB8(&t[7]);
  InitColorFormatXRGB8(&t[36]);
  InitColorFormatARGB4(&t[8]);
  InitColorFormatARGB8(&t[9]);
  InitColorFormatARGB8(&t[11]);
  InitColorFormatARGB8(&t[37]);
  InitColorFormatA1R5G5B5(&t[10]);
  // Kinds 1 to 11 land on numbers 12 to 22, so kind 3 is entry 14. Each starts from the ARGB8
  // layout, and its kind and depth are written afterwards because the initialiser fills the whole
  // format.
  for (int kind = 1; kind <= 11; kind++) {
    ColorFormat& f = t[11 + kind];
    InitColorFormatARGB8(&f);
    f.formatKind = static_cast<uint8_t>(kind);
    f.colorDepth = static_cast<uint8_t>(kind == 1 ? 4 : 8);
  }
  // Channel formats: four channels 16-bit integer and 16/32-bit float, then
  // one and two channels in integer 8/16 and float 16/32; the render-target
  // twins share the layouts.
  struct Channel {
    // number is the table index, count the channels per pixel and bits the width of one channel.
    int number, count, bits, isFloat;
  };
  const Channel channels[] = {
      {24, 4, 16, 0}, {25, 4, 16, 1}, {26, 4, 32, 1}, {27, 1, 8, 0},  {28, 1, 16, 0}, {29, 1, 16, 1},
      {30, 1, 32, 1}, {31, 2, 8, 0},  {32, 2, 16, 0}, {33, 2, 16, 1}, {34, 2, 32, 1}, {38, 4, 16, 0},
      {39, 4, 16, 1}, {40, 4, 32, 1}, {41, 1, 8, 0},  {42, 1, 16, 0}, {43, 1, 16, 1}, {44, 1, 32, 1},
      {45, 2, 8, 0},  {46, 2, 16, 0}, {47, 2, 16, 1}, {48, 2, 32, 1},
  };
  for (const Channel& c : channels) {
    // The pixel size is channels times channel width: entry 26 has 4 channels of 32 bits, so 128
    // bits. All four colour masks are 0 here, and the layout is given by the last three arguments
    // instead.
    InitColorFormatFromMasks(&t[c.number], c.count * c.bits, 0, 0, 0, 0, c.count, c.bits, c.isFloat);
  }
  TextureColorFormatsBuilt = true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Queries

int GetGraphDimensions(int handle, int* width, int* height) {
  // Works on locals and writes the results last, so a failed call leaves the caller's variables
  // untouched. Either pointer may be null.
  int w, h;
  if (IsScreen(handle)) {
    w = GraphicsSystem.screenWidth;
    h = GraphicsSystem.screenHeight;
  } else if (GraphHandleData* graph = Graph_Lookup(handle, 0)) {
    w = graph->width;
    h = graph->height;
  } else {
    return -1;  // shadow maps answer here once their kind exists
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

int GetGraphDimensionsF(int handle, float* width, float* height) {
  float w, h;
  if (IsScreen(handle)) {
    w = static_cast<float>(GraphicsSystem.screenWidth);
    h = static_cast<float>(GraphicsSystem.screenHeight);
  } else if (GraphHandleData* graph = Graph_Lookup(handle, 0)) {
    // Graphs keep a float size beside the whole one, so a graph made with a fractional size
    // reports it here unrounded.
    w = graph->widthF;
    h = graph->heightF;
  } else {
    return -1;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

int GetGraphTextureDimensions(int handle, int* width, int* height) {
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->shared == nullptr) return -1;
  // The graph's own size is the answer for software graphs and for hardware graphs without pieces.
  // Otherwise the first piece's texture size replaces it, which can differ from the graph's size.
  int w = graph->width, h = graph->height;
  if (graph->shared->format.hardware && graph->shared->pieceCount > 0) {
    w = graph->shared->pieces[0].textureWidth;
    h = graph->shared->pieces[0].textureHeight;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

int GetGraphAreaInSharedImage(int handle, int* x, int* y, int* width, int* height) {
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr) return -1;
  // For a graph that shows a rectangle of another graph's image, x and y are where that rectangle
  // starts in the shared image.
  if (x != nullptr) *x = graph->x;
  if (y != nullptr) *y = graph->y;
  if (width != nullptr) *width = graph->width;
  if (height != nullptr) *height = graph->height;
  return 0;
}

// Returns the length in WCHAR units without the terminator. Call it with a null text first to
// learn the length, then pass a buffer of at least length + 1 units. Graphs without a recorded
// file name give -1.
int QueryGraphFileNameW(int handle, WCHAR* text) {
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->restore == nullptr || graph->restore->fileName == nullptr) return -1;
  const WCHAR* name = graph->restore->fileName;
  int length = 0;
  while (name[length] != 0) length++;
  if (text != nullptr) std::memcpy(text, name, (static_cast<size_t>(length) + 1) * sizeof(WCHAR));
  return length;
}

int QueryGraphFileName(int handle, char* text) {
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->restore == nullptr || graph->restore->fileName == nullptr) return -1;
  // The name is converted here first, so a null text still yields the length in bytes. A name that
  // cannot be converted into this buffer gives -1, and the caller's text is not touched.
  char buffer[2048];
  int64_t bytes = Text_Convert(graph->restore->fileName, -1, GetWideEncoding(), buffer, sizeof buffer,
                               GetNarrowEncoding());
  if (bytes <= 0) return -1;
  int length = static_cast<int>(std::strlen(buffer));
  if (text != nullptr) std::memcpy(text, buffer, static_cast<size_t>(length) + 1);
  return length;
}

int GetGraphMipLevelCount(int handle) {
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || graph->shared == nullptr) return -1;
  // A software graph has just its one image, hence one level.
  return graph->shared->format.hardware ? graph->shared->mipCount : 1;
}

int CountGraphHandles() { return GetHandleCount(KV_HANDLE_KIND_GRAPH); }

int GetRenderTargetMultiSampleQuality(int samples) {
  if (!Graphics_IsHardwareMode()) return -1;
  // Clamped to 16, the same ceiling SetNewRenderTargetMultiSample applies, so a request for 32
  // samples asks about 16.
  return Backend_GetMultiSampleQuality(samples > 16 ? 16 : samples);
}

// ---------------------------------------------------------------------------
// Colour key, palettes and pixels

int SetColorKey(int red, int green, int blue) {
  // On an 8-bit screen the key is left as it is, yet the call reports success; GetColorKey returns
  // -1 there.
  if (ScreenDepth() == 8) return 0;
  // Packed as 0xRRGGBB: red 255, green 0, blue 128 becomes 0xFF0080. The masks keep a channel from
  // spilling into its neighbour, so 256 counts as 0.
  uint32_t key = (static_cast<uint32_t>(red & 0xFF) << 16) | (static_cast<uint32_t>(green & 0xFF) << 8) |
                 static_cast<uint32_t>(blue & 0xFF);
  // The key lives in two places, the graph creation settings and the image loader's globals. Both
  // must be written together, or loading and creation would work with different keys.
  GraphicsSystem.create.transparentColor = static_cast<int32_t>(key);
  ImageLoadGlobals.transColor = key;
  return 0;
}

int GetColorKey(int* red, int* green, int* blue) {
  if (ScreenDepth() == 8) return -1;
  uint32_t key = static_cast<uint32_t>(GraphicsSystem.create.transparentColor);
  if (red != nullptr) *red = (key >> 16) & 0xFF;
  if (green != nullptr) *green = (key >> 8) & 0xFF;
  if (blue != nullptr) *blue = key & 0xFF;
  return 0;
}

int GetGraphPaletteEntry(int handle, int index, int* red, int* green, int* blue) {
  MemImgPixelStore* store = PaletteStore(handle, index);
  if (store == nullptr) return -1;
  return ReadPaletteEntry(store, store->palette, index, red, green, blue);
}

int GetGraphOriginalPaletteEntry(int handle, int index, int* red, int* green, int* blue) {
  MemImgPixelStore* store = PaletteStore(handle, index);
  // The base palette is the unchanged copy that RevertGraphPalette restores from; a store without
  // one has no original entry to report.
  if (store == nullptr || store->basePalette == nullptr) return -1;
  return ReadPaletteEntry(store, store->basePalette, index, red, green, blue);
}

int SetGraphPaletteEntry(int handle, int index, uint32_t color) {
  MemImgPixelStore* store = PaletteStore(handle, index);
  if (store == nullptr) return -1;
  int red, green, blue;
  SplitScreenColor(color, &red, &green, &blue);
  const ColorFormat* format = MemImg_LookupColorFormat(store->colorType, 0, 0);
  // Alpha is packed as 0, then the format's filler bits are set on top, so the entry has them set
  // whatever the colour is.
  uint32_t value = PackColorForFormat(format, red, green, blue, 0) | format->fillerMask;
  if (store->colorType == MEMIMG_COLOR_RGB565) static_cast<uint16_t*>(store->palette)[index] = static_cast<uint16_t>(value);
  else static_cast<uint32_t*>(store->palette)[index] = value;
  // Data derived from the store was made with the old entry and must be dropped after the palette
  // changes.
  MemImg_InvalidateDerived(store);
  return 0;
}

int RevertGraphPalette(int handle) {
  MemImgPixelStore* store = PaletteStore(handle, 0);
  if (store == nullptr || store->basePalette == nullptr) return -1;
  // A store that gives no entry count is treated as having a full palette of 256. With 4-byte
  // entries that copies 1024 bytes, with 2-byte entries 512.
  int count = store->paletteCount > 0 ? store->paletteCount : 256;
  int entry = store->colorType == MEMIMG_COLOR_RGB565 ? 2 : 4;
  std::memcpy(store->palette, store->basePalette, static_cast<size_t>(count) * entry);
  MemImg_InvalidateDerived(store);
  return 0;
}

namespace {

// The software image a pixel read looks at, with its size.
const MEMIMG* ReadTarget() {
  // Only a software graph set as target 0 is read directly; everything else falls back to the
  // software screen.
  int target = GraphicsSystem.targetHandle[0];
  if (GraphHandleData* graph = Graph_Lookup(target, 0)) {
    if (graph->shared != nullptr && !graph->shared->format.hardware) return &graph->memImg;
  }
  return &GraphicsSystem.softwareScreen;
}

bool InsideTarget(int x, int y) {
  // Without a recorded target size the screen size sets the bounds.
  int width = GraphicsSystem.targetWidth, height = GraphicsSystem.targetHeight;
  if (width <= 0 || height <= 0) {
    width = GraphicsSystem.screenWidth;
    height = GraphicsSystem.screenHeight;
  }
  return x >= 0 && y >= 0 && x < width && y < height;
}

// The raw value in software, -1 when it cannot be read.
int64_t ReadSoftwarePixel(int x, int y) {
  // The 64-bit result keeps failure apart from pixels: a 32-bit value of 0xFFFFFFFF comes back as
  // 4294967295, not as -1.
  const MEMIMG* image = ReadTarget();
  // The image is checked again although InsideTarget has passed, since its size can differ from
  // the recorded target size and the read below relies on it.
  if (!MemImg_IsValid(image) || x >= image->width || y >= image->height) return -1;
  // The row offset is computed in 64 bits so that a large y times the pitch does not overflow an
  // int.
  const uint8_t* row = image->pixels + static_cast<int64_t>(y) * image->store->pitch;
  int depth = ScreenDepth();
  if (depth == 16) {
    uint16_t v;
    std::memcpy(&v, row + x * 2, 2);
    return v;
  }
  if (depth == 32) {
    uint32_t v;
    std::memcpy(&v, row + x * 4, 4);
    return v;
  }
  // Other depths, such as 8, have no direct colour value to return.
  return -1;
}

}  // namespace

int ReadScreenPixel(int x, int y) {
  if (!InsideTarget(x, y)) return -1;
  if (Graphics_IsHardwareMode()) return Backend_GetPixel(x, y);
  return static_cast<int>(ReadSoftwarePixel(x, y));
}

// The result starts as -1 in all four channels, which is what the caller sees when the point lies
// outside the target or the software read fails. The returned pointer lets the call be used inside
// an expression.
FloatColor* ReadScreenPixelF(FloatColor* out, int x, int y) {
  *out = FloatColor{-1.0f, -1.0f, -1.0f, -1.0f};
  if (!InsideTarget(x, y)) return out;
  if (Graphics_IsHardwareMode()) return Backend_GetPixelF(out, x, y);
  int64_t value = ReadSoftwarePixel(x, y);
  if (value < 0) return out;
  // Only depths 16 and 32 get this far, because ReadSoftwarePixel has returned -1 for the others.
  const ColorFormat* format =
      MemImg_LookupColorFormat(ScreenDepth() == 16 ? MEMIMG_COLOR_RGB565 : MEMIMG_COLOR_XRGB8, 0, 0);
  int r, g, b, a;
  UnpackColorForFormat(format, static_cast<uint32_t>(value), &r, &g, &b, &a);
  *out = FloatColor{r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
  return out;
}

// ---------------------------------------------------------------------------
// Texture formats

const ColorFormat* GetTextureFormatColorFormat(int number) {
  if (number < 0 || number >= KV_TEXFMT_COUNT) return nullptr;
  // The table is filled on the first valid request. The returned pointer refers to that static
  // table, so the caller must not free it.
  if (!TextureColorFormatsBuilt) BuildTextureColorFormats();
  return &TextureColorFormats[number];
}

const ColorFormat* GetTextureColorFormat(int alpha, int alphaTest, int bits32, int renderTarget) {
  TextureFormatDesc desc{};
  desc.alpha = alpha ? 1 : 0;
  desc.alphaTest = alphaTest ? 1 : 0;
  desc.renderTarget = renderTarget ? 1 : 0;
  // Texture depth is either 32 or 16 here, so bits32 0 asks for a 16-bit format.
  desc.colorBitDepth = bits32 ? 32 : 16;
  return GetTextureFormatColorFormat(TextureFormatIndexFromDesc(&desc));
}

const ColorFormat* GetTextureColorFormatForDesc(const TextureFormatDesc* desc) {
  return GetTextureFormatColorFormat(TextureFormatIndexFromDesc(desc));
}

// ---------------------------------------------------------------------------
// Locking, flags and per-graph operations

int LockGraphPixels(int handle, int* pitch, void** pixels, const ColorFormat** format, int option) {
  // The screen can be locked only in software mode. This path sets no locked flag, so repeated
  // calls succeed and hand out the same memory.
  if (IsScreen(handle)) {
    if (Graphics_IsHardwareMode()) return -1;
    MEMIMG* screen = &GraphicsSystem.softwareScreen;
    if (!MemImg_IsValid(screen)) return -1;
    if (pitch != nullptr) *pitch = screen->store->pitch;
    if (pixels != nullptr) *pixels = screen->pixels;
    if (format != nullptr) *format = screen->store->format;
    return 0;
  }
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  // Locks do not nest: a second lock fails until UnlockGraphPixels clears the flag.
  if (graph == nullptr || graph->shared == nullptr || graph->locked) return -1;
  graph->locked = 1;
  if (graph->shared->format.hardware) {
    const ColorFormat* lockedFormat = nullptr;
    if (Backend_LockGraph(graph, &lockedFormat, option) != 0) {
      // Nothing is locked, so the graph is not either: a later lock may try
      // again and no unlock is owed to the back end.
      graph->locked = 0;
      return -1;
    }
    // The pitch and buffer are read from a freshly looked up record, not through the pointer taken
    // before the back end call.
    graph = Graph_Lookup(handle, 1);
    if (pitch != nullptr) *pitch = graph->lockPitch;
    if (pixels != nullptr) *pixels = graph->lockBuffer;
    if (format != nullptr) *format = lockedFormat;
    return 0;
  }
  // A software lock hands out the image's own memory, so writes take effect directly and nothing
  // is copied back on unlock. The option matters only to the back end.
  MEMIMG* image = &graph->memImg;
  if (pitch != nullptr) *pitch = image->store->pitch;
  if (pixels != nullptr) *pixels = image->pixels;
  if (format != nullptr) *format = image->store->format;
  return 0;
}

int UnlockGraphPixels(int handle) {
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr || !graph->locked) return -1;
  // Cleared before the back end call, so the graph counts as unlocked even when that call fails
  // and -1 is returned.
  graph->locked = 0;
  if (graph->shared->format.hardware) return Backend_UnlockGraph(graph) == 0 ? 0 : -1;
  // The pixels may have changed under the lock.
  MemImg_InvalidateDerived(graph->memImg.store);
  return 0;
}

int SetGraphLostNotify(int handle, int32_t* flag) {
  GraphHandleData* graph = Graph_Lookup(handle, 0);
  if (graph == nullptr) return -1;
  // The graph keeps the address, so the caller's variable must outlive its registration. It is
  // reset to 0 at once; a null flag ends the registration.
  graph->lostNotify = flag;
  if (flag != nullptr) *flag = 0;
  return 0;
}

int SetGraphDropOnDeviceLoss(int handle, int flag) {
  GraphHandleData* graph = Graph_Lookup(handle, 1);
  if (graph == nullptr) return -1;
  graph->dropOnDeviceLoss = flag != 0 ? 1 : 0;
  return 0;
}

int DeleteGraphHandle(int handle) {
  // DeleteHandle takes handles of other kinds too, so the kind bits are checked first to keep this
  // call to graphs.
  if (((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) != KV_HANDLE_KIND_GRAPH) return -1;
  return DeleteHandle(handle, IsAsyncLoadMode(), 0);
}

int CopyGraphDepthImage(int destination, int source) {
  GraphHandleData* dest = Graph_Lookup(destination, 0);
  GraphHandleData* src = Graph_Lookup(source, 0);
  dest = Graph_Lookup(destination, 0);  // the source's load may have moved it
  if (dest == nullptr || src == nullptr || dest->shared == nullptr || src->shared == nullptr) return -1;
  // Depth images are copied by the back end, so both graphs must be hardware graphs.
  if (!dest->shared->format.hardware || !src->shared->format.hardware) return -1;
  return Backend_CopyDepthImage(dest, src) == 0 ? 0 : -1;
}

int FillGraphColor(int handle, int red, int green, int blue, int alpha) {
  return Graph_Fill(handle, red, green, blue, alpha, 0);
}

int CreateBlankGraph(int width, int height, int) {
  GraphCreateSettings settings;
  CaptureGraphCreateSettings(&settings);
  // A single blank graph has no use for the resources the capture holds, such as a preset handle
  // list for divided graphs. They are released at once; the plain settings stay usable for the
  // creation below.
  Graph_ReleaseCapturedSettings(&settings);
  return Graph_CreateBlank(&settings, width, height, 0, 0, IsAsyncLoadMode(), 0);
}

int CreateRenderTargetGraph(int width, int height, int alpha) {
  // A render target with alpha is refused unless hardware rendering is on.
  if (alpha && !GraphicsSystem.hardwareRendering) return -1;
  GraphCreateSettings settings;
  CaptureGraphCreateSettings(&settings);
  Graph_ReleaseCapturedSettings(&settings);
  // Set after the capture, which would otherwise overwrite these fields. The change stays in this
  // local copy, so later graphs are not affected.
  settings.renderTarget = 1;
  settings.renderTargetAlpha = alpha;
  return Graph_CreateBlank(&settings, width, height, 0, 0, IsAsyncLoadMode(), 0);
}

// ---------------------------------------------------------------------------
// Creation settings

int SetNewGraphColorDepth(int bits) {
  GraphicsSystem.create.colorBitDepth = bits;
  return 0;
}
int SetNewGraphChannelBits(int bits) {
  GraphLayer.channelBitDepth = bits;
  return 0;
}
int SetNewGraphCubeMapFlag(int flag) {
  GraphLayer.cubeMap = flag != 0 ? 1 : 0;
  return 0;
}
int SetNewGraphDeleteAllFlag(int flag) {
  // Stored inverted: flag 0 means the new graphs survive a delete-all, while a nonzero flag lets
  // them be deleted with the rest.
  GraphLayer.keepOnDeleteAll = flag == 0 ? 1 : 0;
  return 0;
}
int SetNewGraphHandleValue(int handle) {
  GraphLayer.reuseHandle = handle;
  return 0;
}
int SetNewRenderTargetChannelCount(int count) {
  GraphLayer.renderTargetChannelCount = count;
  return 0;
}
int SetNewRenderTargetMipLevels(int count) {
  // There is at least one level, so 0 and negative counts become 1.
  GraphLayer.renderTargetMipLevels = count <= 0 ? 1 : count;
  return 0;
}
int SetNewRenderTargetDepthBits(int bits) {
  // Only 24 and 32 are taken as given; any other value, 0 included, becomes 16.
  GraphLayer.depthBitDepth = bits == 24 || bits == 32 ? bits : 16;
  return 0;
}
int SetNewRenderTargetMultiSample(int samples, int quality) {
  // Only the upper end is limited: 32 becomes 16, while smaller counts pass through unchanged.
  GraphicsSystem.create.multiSampleCount = samples > 16 ? 16 : samples;
  GraphicsSystem.create.multiSampleQuality = quality;
  return 0;
}
