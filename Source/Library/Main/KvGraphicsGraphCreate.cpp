// Korvan: graph creation: the worker behind every creation from a file, a
// memory image, bitmaps or a BASEIMAGE pair (at once or queued to the
// asynchronous loader), empty graphs, derived graphs and the movie fallback.
// Leans on the handles, the loader, the image area and the graph set-up.
#include <cstring>

#include "KvFile.h"
#include "KvGraphicsGraph.h"
#include "KvGraphicsInternal.h"
#include "KvLog.h"
#include "KvMovie.h"
#include "KvMemory.h"

namespace {

// Counted in WCHAR units, while the MakeAbsolutePathW calls pass `sizeof path`, which is the same
// buffer measured in bytes.
constexpr int KV_GRAPH_PATH_UNITS = 2048;

// Zero and negative reuse handles both become -1, the value handed to NewHandle when no particular
// handle is wanted.
int ReuseValue(const GraphCreateSettings* s) { return s->reuseHandle > 0 ? s->reuseHandle : -1; }

// Raises a given handle's load count while a load worker fills it, so the
// main thread's lookups wait; 1 when raised.
int RaiseForWorker(int handle, int inWorker) { return inWorker && BeginHandleLoad(handle, -1) == 0 ? 1 : 0; }

// Queues a packed request for the handle and records the request on it. The
// count is raised before queuing, so that a worker that finishes at once
// finds it raised. 0, or -1 (the request is freed).
int QueueForHandle(LoadRequest* request, int handle) {
  BeginHandleLoad(handle, -1);
  int slot = QueueLoadRequest(request);
  if (slot < 0) {
    // Ownership of the request ends here on failure, so callers go straight to their own clean-up
    // and must not touch or free it again.
    TrackedFree(request);
    EndHandleLoad(handle);
    return -1;
  }
  // Record the request number under a second count, then drop the first.
  BeginHandleLoad(handle, slot);
  // With the load still pending the count goes 1, 2, 1. The remaining count belongs to the queued
  // job, and the finish function drops it with its own EndHandleLoad.
  EndHandleLoad(handle);
  return 0;
}

// The pixel value of (x, y) as 0x00RRGGBB.
uint32_t PixelRgb(BASEIMAGE* image, int x, int y) {
  int r = 0, g = 0, b = 0, a = 0;
  ReadBaseImagePixel(image, x, y, &r, &g, &b, &a);
  // Red 255, green 0, blue 255 gives 0xFF00FF. Alpha is left out, so comparing with a colour key
  // ignores the pixel's alpha.
  return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | static_cast<uint32_t>(b);
}

// The colour key turned into alpha: an ARGB8 copy in which key-coloured
// pixels have alpha 0 and take the colour of a non-key neighbour, so that
// filtering at the edges does not bleed the key colour in.
int KeyToAlphaWithEdge(BASEIMAGE* image, uint32_t key, BASEIMAGE* out) {
  // This refusal comes before the allocation, so there is nothing to free;
  // Graph_CreateFromBaseImage then carries on with the image as it was.
  if (image->colorFormat.formatKind != 0) return -1;
  if (NewBaseImageARGB8(image->width, image->height, out) != 0) return -1;
  int w = image->width, h = image->height;
  // A source without an alpha channel gets 255 for its non-key pixels, otherwise the copy keeps
  // the alpha it had.
  bool hasAlpha = image->colorFormat.alphaWidth != 0;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      int r, g, b, a;
      ReadBaseImagePixel(image, x, y, &r, &g, &b, &a);
      bool keyed = PixelRgb(image, x, y) == key;
      WriteBaseImagePixel(out, x, y, r, g, b, keyed ? 0 : (hasAlpha ? a : 255));
    }
  }
  // Left, up, right and down. A key pixel that touches the shape only diagonally keeps the key
  // colour.
  static const int dx[4] = {-1, 0, 1, 0}, dy[4] = {0, -1, 0, 1};
  // The second pass reads from the source and writes to the copy, so a colour spreads by one pixel
  // only. When several neighbours qualify, the last one scanned wins: for key pixel (5,5), the
  // colour from (4,5) is replaced by the one from (5,6).
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      if (PixelRgb(image, x, y) == key) continue;
      int r, g, b, a;
      ReadBaseImagePixel(image, x, y, &r, &g, &b, &a);
      for (int k = 0; k < 4; k++) {
        int nx = x + dx[k], ny = y + dy[k];
        if (nx < 0 || ny < 0 || nx >= w || ny >= h || PixelRgb(image, nx, ny) != key) continue;
        WriteBaseImagePixel(out, nx, ny, r, g, b, 0);
      }
    }
  }
  // From here the caller owns the copy and has to discard it.
  return 0;
}

// A Windows bitmap of uncompressed 8-bit palette, 24-bit or 32-bit rows as
// an XRGB8 image of its own. The image area's general bitmap conversion is
// not part of this build; other layouts are refused (-1).
int ImageFromPlainBitmap(const BITMAPINFO* info, const void* bits, BASEIMAGE* image) {
  const BITMAPINFOHEADER& h = info->bmiHeader;
  int depth = h.biBitCount;
  // Checked before anything is allocated, so a refusal leaves no image behind for the caller to
  // free.
  if (bits == nullptr || h.biCompression != 0 || (depth != 8 && depth != 24 && depth != 32)) return -1;
  int width = h.biWidth;
  // A negative height marks a bitmap stored top row first; the sign is dropped here and looked at
  // again when rows are picked.
  int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return -1;
  // Bitmap rows are padded to a multiple of four bytes. Three 24-bit pixels take 9 bytes and give
  // a pitch of 12; five 8-bit pixels give 8.
  int64_t pitch = (static_cast<int64_t>(width) * depth / 8 + 3) / 4 * 4;
  if (NewBaseImageXRGB8(width, height, image) != 0) return -1;
  for (int y = 0; y < height; y++) {
    // Bottom-up bitmaps are turned over so that the image starts with its top row: with height 4,
    // y 0 reads stored row 3.
    int row = h.biHeight < 0 ? y : height - 1 - y;
    const uint8_t* in = static_cast<const uint8_t*>(bits) + row * pitch;
    auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(image->pixels) + static_cast<int64_t>(y) * image->pitch);
    for (int x = 0; x < width; x++) {
      uint32_t b, g, r;
      if (depth == 8) {
        const RGBQUAD& q = info->bmiColors[in[x]];
        b = q.rgbBlue, g = q.rgbGreen, r = q.rgbRed;
      } else {
        const uint8_t* p = in + x * (depth / 8);
        // Bitmap pixels are stored blue, green, red. At 32 bits the fourth byte is skipped, so
        // alpha in such a bitmap is not carried over.
        b = p[0], g = p[1], r = p[2];
      }
      out[x] = (r << 16) | (g << 8) | b;
    }
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// The creation worker

int Graph_CreateWorker(GraphCreateRequest* request, int asyncAllowed, int inWorker) {
  // A single graph uses no reserved divided handles; the captured copy goes now.
  Graph_ReleaseCapturedSettings(&request->params.create);
  if (!inWorker) Graphics_ShellWaitWhileInactive();
  int handle;
  int raised = 0;
  int created = 0;
  // Three cases: a refill writes into an existing graph, a target of 0 or less asks for a new
  // handle, and a positive target is a handle the caller already made that is to be set up. Only
  // in the second case does this function own the handle.
  if (request->refill) {
    handle = request->targetHandle;
    // Off a worker, a refill is refused while the handle still has a load running, so two loads do
    // not write to the same graph.
    if (!inWorker && IsHandleLoading(handle) != 0) return -1;
    raised = RaiseForWorker(handle, inWorker);
  } else if (request->targetHandle <= 0) {
    handle = NewHandle(KV_HANDLE_KIND_GRAPH, 0, ReuseValue(&request->params.create));
    if (handle < 0) return -1;
    // Written back so that both the direct run and the packed copy of the request name the new
    // handle.
    request->targetHandle = handle;
    created = 1;
  } else {
    handle = request->targetHandle;
    raised = RaiseForWorker(handle, inWorker);
  }

  // Graph_FinishCreateRequest comes back here with asyncAllowed 0 and inWorker 1, so a queued
  // request runs below and is not queued a second time.
  if (asyncAllowed && !inWorker) {
    WCHAR path[KV_GRAPH_PATH_UNITS];
    const WCHAR* fullPath = nullptr;
    if (request->fileName != nullptr) {
      // The name is made absolute while the request is being queued, not when the worker runs. If
      // that fails, the name is passed on as given.
      if (MakeAbsolutePathW(request->fileName, path, sizeof path, nullptr) != 0) path[0] = 0;
      fullPath = path[0] != 0 ? path : request->fileName;
    }
    // Counting pass, then the packing pass into the request.
    int32_t count = 0;
    // Pass 0 packs into a null area and only moves the cursor, which gives the size to allocate.
    // Both passes run the same pack calls, so the size always matches what pass 1 writes.
    for (int pass = 0; pass < 2; pass++) {
      LoadRequest* queued = nullptr;
      void* area = nullptr;
      if (pass == 1) {
        queued = AllocLoadRequest(count);
        if (queued == nullptr) goto failed;
        queued->Process = Graph_FinishCreateRequest;
        area = GetLoadRequestArgs(queued);
      }
      int32_t cursor = 0;
      // The structure goes in with its raw pointers. The file name and the BASEIMAGE descriptors
      // are packed separately after it, but memory images, bitmap bits and pixel buffers are not,
      // so they must stay valid until the worker has used them.
      PackLoadArgStruct(area, &cursor, request, static_cast<int>(sizeof *request));
      PackLoadArgString(area, &cursor, fullPath);
      if (request->image != nullptr) PackLoadArgStruct(area, &cursor, request->image, sizeof(BASEIMAGE));
      if (request->alphaImage != nullptr) PackLoadArgStruct(area, &cursor, request->alphaImage, sizeof(BASEIMAGE));
      if (pass == 0) {
        count = cursor;
        continue;
      }
      // On failure QueueForHandle has already freed the request, so the failure path deals with
      // the handle alone.
      if (QueueForHandle(queued, handle) != 0) goto failed;
    }
    // The handle is returned before its load has run; the outcome is stored later in the handle's
    // LoadResult.
    return request->refill ? 0 : handle;
  }

  if (Graph_RunCreateRequest(request, inWorker) == 0) {
    if (raised) EndHandleLoad(handle);
    return request->refill ? 0 : handle;
  }
failed:
  // The raised count goes before the handle is deleted. A handle supplied by the caller is left in
  // place, and only one made by this call is deleted.
  if (raised) EndHandleLoad(handle);
  if (created) {
    DeleteHandle(handle, 0, inWorker);
    request->targetHandle = -1;
  }
  return -1;
}

// Runs a queued creation on a load worker. It unpacks in exactly the order Graph_CreateWorker
// packed (request, path, image, alpha image), so a change to one side has to be made on the other.
int Graph_FinishCreateRequest(LoadRequest* loadRequest) {
  const uint8_t* area = GetLoadRequestArgs(loadRequest);
  int32_t cursor = 0;
  GraphCreateRequest request;
  std::memcpy(static_cast<void*>(&request), UnpackLoadArgStruct(area, &cursor), sizeof request);
  const WCHAR* path = UnpackLoadArgString(area, &cursor);
  // The packed pointer serves only as a flag that a name was given; the usable text is the copy in
  // the request area.
  if (request.fileName != nullptr) request.fileName = path;
  BASEIMAGE image, alphaImage;
  if (request.image != nullptr) {
    // Only the descriptor is copied into a local. Its pixel pointer still refers to the buffer the
    // original caller supplied.
    std::memcpy(static_cast<void*>(&image), UnpackLoadArgStruct(area, &cursor), sizeof image);
    request.image = &image;
  }
  if (request.alphaImage != nullptr) {
    std::memcpy(static_cast<void*>(&alphaImage), UnpackLoadArgStruct(area, &cursor), sizeof alphaImage);
    request.alphaImage = &alphaImage;
  }
  int handle = request.targetHandle;
  // The target is positive by now, so the worker raises and drops a count of its own inside this
  // call. The count from queuing is still held until the EndHandleLoad below.
  int result = Graph_CreateWorker(&request, 0, 1);
  // Stored before the load ends, so that code waiting for the load finds the result in place. It
  // is the handle for a new graph, 0 for a refill and -1 on failure.
  if (HandleHeader* record = LookupHandle(handle)) record->LoadResult = result;
  // A new graph whose load failed goes once its load has ended.
  if (!request.refill && result < 0) SetHandleDeleteWhenLoaded(handle);
  EndHandleLoad(handle);
  return result;
}

// ---------------------------------------------------------------------------
// Running one request

int Graph_ReadRequestImage(GraphCreateRequest* request, BASEIMAGE* image, BASEIMAGE* alphaImage, int* owned) {
  *image = BASEIMAGE{};
  *alphaImage = BASEIMAGE{};
  *owned = 0;
  const GraphLoadParams& p = request->params;
  // With noAlphaFile set, the reader gets no place to put a separate alpha image.
  BASEIMAGE* alphaOut = p.create.noAlphaFile ? nullptr : alphaImage;
  // The result code steers the rest: 0 means colour plus a separate alpha image, 1 means colour
  // only, and a negative value means nothing was read, which includes a request with no source
  // set.
  int result = -1;
  if (request->fileName != nullptr) {
    result = ReadImageWithAlphaFileUsingSettings(&p.image, request->fileName, nullptr, 0, 0, nullptr, 0, 0, image,
                                                 alphaOut, 0, p.noTransparencyToAlpha);
    *owned = 1;
  } else if (request->memImage != nullptr) {
    int alphaKind = request->alphaMemImage != nullptr ? 1 : 2;
    result = ReadImageWithAlphaFileUsingSettings(&p.image, nullptr, request->memImage, request->memSize, 1,
                                                 request->alphaMemImage, request->alphaMemSize, alphaKind, image,
                                                 alphaImage, 0, p.noTransparencyToAlpha);
    *owned = 1;
  } else if (request->colorBitmap != nullptr) {
    // Returning at once is fine here: the conversion fails only before it has an image, so there
    // is nothing to discard.
    if (ImageFromPlainBitmap(request->colorBitmap, request->colorBits, image) != 0) return -1;
    result = 1;
    // An alpha bitmap that cannot be converted does not fail the request; the colour image is used
    // alone with result 1.
    if (request->alphaBitmap != nullptr && ImageFromPlainBitmap(request->alphaBitmap, request->alphaBits, alphaImage) == 0)
      result = 0;
    *owned = 1;
  } else if (request->image != nullptr) {
    *image = *request->image;
    // Only the descriptor was copied, so the pixels remain the caller's. `owned` stays 0 to keep
    // Graph_RunCreateRequest from discarding them.
    result = 1;
    if (request->alphaImage != nullptr) {
      *alphaImage = *request->alphaImage;
      result = 0;
    }
  }
  if (result < 0) {
    if (*owned) DiscardBaseImage(image);
    *owned = 0;
    return -1;
  }
  // Mirroring works in place. For a borrowed BASEIMAGE this changes the caller's own pixels, which
  // is why Graph_RunCreateRequest mirrors them again at the end.
  if (request->mirror == 1) {
    MirrorBaseImage(image);
    if (result == 0) MirrorBaseImage(alphaImage);
  }
  return result;
}

// Reads the source, builds or refills the graph, records where its contents can be restored from,
// then releases the pixels. A new graph whose file or memory source cannot be read as an image is
// tried as a movie.
int Graph_RunCreateRequest(GraphCreateRequest* request, int inWorker) {
  int handle = request->targetHandle;
  BASEIMAGE image, alphaImage;
  int owned = 0;
  int read = Graph_ReadRequestImage(request, &image, &alphaImage, &owned);
  if (read < 0) {
    if (request->refill) return -1;
    // Bitmaps and BASEIMAGE sources have no movie form, so a failed read is final for them.
    if (request->fileName == nullptr && request->memImage == nullptr) return -1;
    if (request->fileName != nullptr) {
      WCHAR path[KV_GRAPH_PATH_UNITS];
      if (MakeAbsolutePathW(request->fileName, path, sizeof path, nullptr) != 0) return -1;
      const PathStreamTable& ops = request->params.image.pathOps;
      // Opening the file through the request's own path functions tells a missing file, which is
      // logged as such, from one that exists but is no readable image and may be a movie. The
      // stream is closed again without being read.
      uint64_t stream = ops.Open != nullptr ? ops.Open(path, 0, 1, 0) : 0;
      if (stream == 0) {
        LogPrintfUtf16(u"画像ファイル %s がありません", reinterpret_cast<const char16_t*>(path));
        return -1;
      }
      ops.Close(stream);
    }
    if (Graph_OpenMovie(request, handle, request->fileName, request->memImage, request->memSize, 0, inWorker) != 0)
      return -1;
    Graph_Fill(handle, 0, 0, 0, 0, inWorker);
    return 0;
  }
  // The alpha descriptor counts only when the read returned 0; in other cases null keeps it out of
  // the steps below.
  BASEIMAGE* alpha = read == 0 ? &alphaImage : nullptr;
  int result = Graph_CreateFromBaseImage(&request->params, request->refill, handle, &image, alpha, inWorker);
  if (result == 0) {
    const GraphLoadParams& p = request->params;
    const bool byName = request->fileName != nullptr;
    const bool byMemory = !byName && request->memImage != nullptr;
    // One kind of source is recorded: the file name first, then the memory image, otherwise the
    // image pair. Bitmap requests fall in the last group, as their pixels were converted into
    // `image`. This has to come before the pixels are discarded or mirrored back.
    Graph_SetRestoreSource(p.keepNoRestoreData, handle, byName ? request->fileName : nullptr, nullptr, nullptr,
                           nullptr, byMemory ? request->memImage : nullptr, request->memSize,
                           byMemory ? request->alphaMemImage : nullptr, request->alphaMemSize,
                           byName || byMemory ? nullptr : &image, byName || byMemory ? nullptr : alpha,
                           request->mirror, p.image.convertCompressedOnLoad, p.noTransparencyToAlpha, -1, inWorker);
  }
  if (owned) {
    DiscardBaseImage(&image);
    if (alpha != nullptr) DiscardBaseImage(&alphaImage);
  } else if (request->mirror == 1) {
    // The caller's pixels go back to the orientation they had.
    MirrorBaseImage(&image);
    if (alpha != nullptr) MirrorBaseImage(&alphaImage);
  }
  return result;
}

// Turns decoded pixels into graph contents. A new graph is first set up to suit the image and then
// written; a refill is only written. On failure the handle stays, and deleting it is left to the
// caller.
int Graph_CreateFromBaseImage(const GraphLoadParams* params, int refill, int handle, BASEIMAGE* image,
                              BASEIMAGE* alphaImage, int inWorker) {
  BASEIMAGE keyed{};
  bool useKeyed = false;
  if (!refill && params->keyToAlphaWithEdge && !params->noTransparencyToAlpha) {
    // The key is masked to 24 bits because PixelRgb leaves the top byte 0. If the conversion is
    // refused, the unchanged image is used.
    if (KeyToAlphaWithEdge(image, params->create.transparentColor & 0x00FFFFFFu, &keyed) == 0) {
      useKeyed = true;
      image = &keyed;
    }
  }
  // Local descriptors take the recomputed masks so that the caller's structures stay as they were.
  // The pixel memory is still shared.
  BASEIMAGE local = *image, localAlpha{};
  if (alphaImage != nullptr) localAlpha = *alphaImage;
  RecomputeUnusedBitsMask(&local.colorFormat);
  if (alphaImage != nullptr) RecomputeUnusedBitsMask(&localAlpha.colorFormat);
  BASEIMAGE* alpha = alphaImage != nullptr ? &localAlpha : nullptr;
  int transfer = params->noTransparencyToAlpha ? 0 : 1;
  int result = -1;
  if (refill) {
    GraphHandleData* graph = Graph_Lookup(handle, inWorker);
    // A refill never scales or crops. A 64x32 image for a 64x64 graph is refused with -1, and so
    // is an alpha image whose size differs from the colour image.
    if (graph != nullptr && graph->width == local.width && graph->height == local.height &&
        (alpha == nullptr || (alpha->width == local.width && alpha->height == local.height))) {
      result = Graph_WriteImageAtSource(&local, alpha, 0, 0, handle, transfer, inWorker);
    }
  } else {
    GraphCreateSettings settings = params->create;
    settings.nextDividedHandles = nullptr;
    settings.nextDividedCount = 0;
    // The pixel at (0,0) replaces the configured key: a first pixel of red 0, green 128, blue 0
    // makes the key 0x008000.
    if (params->transparentFromFirstPixel == 1) settings.transparentColor = PixelRgb(&local, 0, 0);
    result = Graph_SetupFromImage(&settings, handle, &local, alpha, inWorker);
    if (result == 0) result = Graph_WriteImageAtSource(&local, alpha, 0, 0, handle, transfer, inWorker);
  }
  // `local` points into the keyed copy's pixels, so the copy can be discarded only after the
  // write.
  if (useKeyed) DiscardBaseImage(&keyed);
  return result;
}

// Derives the graph's storage format from the image's own format and hands it to
// Graph_SetupHandle. It works on a copy of the settings and copies no pixels.
int Graph_SetupFromImage(const GraphCreateSettings* settings, int handle, const BASEIMAGE* image,
                         const BASEIMAGE* alphaImage, int inWorker) {
  if (!GraphicsSystem.initialised) return -1;
  if (!inWorker) Graphics_ShellWaitWhileInactive();
  if (alphaImage != nullptr && (alphaImage->width != image->width || alphaImage->height != image->height)) return -1;
  GraphCreateSettings s = *settings;
  const ColorFormat& f = image->colorFormat;
  // An image made of six pictures is taken as the faces of a cube map.
  s.cubeMap = image->imageCount == 6 ? 1 : 0;
  bool hardware = Graphics_IsHardwareMode();
  // One byte per pixel with full 24-bit colour masks marks palette pixels. The palette is given up
  // when a separate alpha image exists, when palette textures are turned off, or when the palette
  // has alpha outside hardware mode.
  int palette = f.bytesPerPixel == 1 && f.redMask == 0xFF0000 && f.greenMask == 0xFF00 && f.blueMask == 0xFF &&
                        (hardware || f.alphaWidth == 0) && alphaImage == nullptr && !s.noPaletteTextures
                    ? 1
                    : 0;
  // When the image states its channel layout, that layout replaces the configured one. Render
  // targets keep float flag and channel count in fields of their own, but share the channel bit
  // depth.
  if (f.channelCount != 0 && f.bitsPerChannel != 0) {
    s.channelBitDepth = f.bitsPerChannel;
    if (s.renderTarget) {
      s.renderTargetFloat = f.floatFlag;
      s.renderTargetChannelCount = f.channelCount;
    } else {
      s.floatFlag = f.floatFlag;
      s.channelCount = f.channelCount;
    }
  }
  int alpha = alphaImage != nullptr || f.alphaWidth != 0 ? 1 : 0;
  // A mip count above 1 is passed on as it is, so 5 stays 5; 0 or 1 becomes -1.
  return Graph_SetupHandle(&s, handle, image->width, image->height, alpha, palette, 8, f.formatKind,
                           image->mipCount > 1 ? image->mipCount : -1, inWorker);
}

// ---------------------------------------------------------------------------
// Front doors of the worker

// A request of the given load snapshot for a new graph or a refill.
static GraphCreateRequest NewRequest(const GraphLoadParams* params, int refill, int target) {
  // Zero-initialised, so sources the front door does not fill in stay null and mirroring stays
  // off. Graph_ReadRequestImage picks its branch by which pointer is set.
  GraphCreateRequest request{};
  request.params = *params;
  request.refill = refill;
  request.targetHandle = target;
  return request;
}

// The images are borrowed. With asyncAllowed set and inWorker 0, their pixels must remain valid
// until the queued load has finished.
int Graph_CreateFromBaseImageWithParams(const GraphLoadParams* params, int refill, int target, BASEIMAGE* image,
                                        BASEIMAGE* alphaImage, int asyncAllowed, int inWorker) {
  GraphCreateRequest request = NewRequest(params, refill, target);
  request.image = image;
  request.alphaImage = alphaImage;
  return Graph_CreateWorker(&request, asyncAllowed, inWorker);
}

int Graph_CreateFromMemoryWithParams(const GraphLoadParams* params, int refill, int target, const void* memImage,
                                     int memSize, const void* alphaMemImage, int alphaMemSize, int mirror,
                                     int asyncAllowed, int inWorker) {
  GraphCreateRequest request = NewRequest(params, refill, target);
  // Pointers and sizes are stored as given. No copy is made here, so an asynchronous load reads
  // the caller's buffers later.
  request.memImage = memImage;
  request.memSize = memSize;
  request.alphaMemImage = alphaMemImage;
  request.alphaMemSize = alphaMemSize;
  request.mirror = mirror;
  return Graph_CreateWorker(&request, asyncAllowed, inWorker);
}

int Graph_CreateFromBitmapWithParams(const GraphLoadParams* params, int refill, int target,
                                     const BITMAPINFO* colorInfo, const void* colorBits,
                                     const BITMAPINFO* alphaInfo, const void* alphaBits, int asyncAllowed,
                                     int inWorker) {
  GraphCreateRequest request = NewRequest(params, refill, target);
  request.colorBitmap = colorInfo;
  request.colorBits = colorBits;
  request.alphaBitmap = alphaInfo;
  request.alphaBits = alphaBits;
  return Graph_CreateWorker(&request, asyncAllowed, inWorker);
}

int Graph_LoadBitmapWithParams(const GraphLoadParams* params, int refill, int target, const BITMAPINFO* colorInfo,
                               const void* colorBits, const BITMAPINFO* alphaInfo, const void* alphaBits,
                               int asyncAllowed, int inWorker) {
  return Graph_CreateFromBitmapWithParams(params, refill, target, colorInfo, colorBits, alphaInfo, alphaBits,
                                          asyncAllowed, inWorker);
}

int NewGraphFromBaseImage(BASEIMAGE* image, BASEIMAGE* alphaImage, int inWorker) {
  GraphLoadParams params;
  // Takes a snapshot of the current load settings. What the capture holds is released at the start
  // of Graph_CreateWorker, so there is nothing to free here.
  CaptureGraphLoadParams(&params);
  return Graph_CreateFromBaseImageWithParams(&params, 0, -1, image, alphaImage, 0, inWorker);
}

int Graph_ReloadFromBaseImage(BASEIMAGE* image, BASEIMAGE* alphaImage, int handle) {
  GraphLoadParams params;
  CaptureGraphLoadParams(&params);
  // Refills at once and returns 0 or -1, not the handle. The image must have the graph's exact
  // size.
  return Graph_CreateFromBaseImageWithParams(&params, 1, handle, image, alphaImage, 0, 0);
}

// ---------------------------------------------------------------------------
// Empty graphs

int Graph_CreateBlank(const GraphCreateSettings* settings, int width, int height, int paletteFlag, int paletteBits,
                      int asyncAllowed, int inWorker) {
  if (!inWorker) Graphics_ShellWaitWhileInactive();
  int handle = NewHandle(KV_HANDLE_KIND_GRAPH, 0, ReuseValue(settings));
  if (handle < 0) return -1;
  if (asyncAllowed && !inWorker) {
    int32_t count = 0;
    PackLoadArgStruct(nullptr, &count, settings, sizeof *settings);
    // The six zeros stand for the six integers packed below: handle, width, height, palette flag,
    // palette bits and alpha. Adding a value there means raising this count too.
    for (int i = 0; i < 6; i++) PackLoadArgInt(nullptr, &count, 0);
    LoadRequest* request = AllocLoadRequest(count);
    if (request != nullptr) {
      request->Process = Graph_FinishBlankRequest;
      uint8_t* area = GetLoadRequestArgs(request);
      int32_t cursor = 0;
      PackLoadArgStruct(area, &cursor, settings, sizeof *settings);
      PackLoadArgInt(area, &cursor, handle);
      PackLoadArgInt(area, &cursor, width);
      PackLoadArgInt(area, &cursor, height);
      PackLoadArgInt(area, &cursor, paletteFlag);
      PackLoadArgInt(area, &cursor, paletteBits);
      PackLoadArgInt(area, &cursor, settings->alphaChannel);
      // Success returns a handle whose set-up may not have run yet. If allocation or queuing
      // failed, control falls through and the new handle is deleted.
      if (QueueForHandle(request, handle) == 0) return handle;
    }
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  if (Graph_SetupHandle(settings, handle, width, height, settings->alphaChannel, paletteFlag, paletteBits, 0, -1,
                        inWorker) != 0) {
    DeleteHandle(handle, 0, inWorker);
    return -1;
  }
  return handle;
}

// Worker half of Graph_CreateBlank. It reads the settings and six integers in the order they were
// packed, sets the handle up, and then ends the load that QueueForHandle began.
int Graph_FinishBlankRequest(LoadRequest* loadRequest) {
  const uint8_t* area = GetLoadRequestArgs(loadRequest);
  int32_t cursor = 0;
  GraphCreateSettings settings;
  std::memcpy(static_cast<void*>(&settings), UnpackLoadArgStruct(area, &cursor), sizeof settings);
  int handle = UnpackLoadArgInt(area, &cursor);
  int width = UnpackLoadArgInt(area, &cursor);
  int height = UnpackLoadArgInt(area, &cursor);
  int paletteFlag = UnpackLoadArgInt(area, &cursor);
  int paletteBits = UnpackLoadArgInt(area, &cursor);
  int alpha = UnpackLoadArgInt(area, &cursor);
  int result = Graph_SetupHandle(&settings, handle, width, height, alpha, paletteFlag, paletteBits, 0, -1, 1);
  // On success this stores 0, while Graph_FinishCreateRequest stores the handle, so code reading
  // LoadResult should test for a negative value.
  if (HandleHeader* record = LookupHandle(handle)) record->LoadResult = result;
  // Marked before the load ends, so that the failed handle is deleted once its count has dropped.
  if (result != 0) SetHandleDeleteWhenLoaded(handle);
  EndHandleLoad(handle);
  return result;
}

// ---------------------------------------------------------------------------
// Derived graphs

int Graph_InitDerived(int handle, int floatFlag, int x, float xF, int y, float yF, int width, float widthF,
                      int height, float heightF, int sourceGraph, int inWorker) {
  GraphHandleData* source = Graph_Lookup(sourceGraph, inWorker);
  GraphHandleData* graph = Graph_Lookup(handle, 1);
  // The new graph must not have shared storage yet; overwriting that pointer would lose a
  // reference that was never given back.
  if (source == nullptr || graph == nullptr || source->shared == nullptr || graph->shared != nullptr) return -1;
  graph->shared = source->shared;
  // Both graphs now use the same storage, and this reference keeps it alive when either of them is
  // deleted first.
  ++graph->shared->refCount;
  Graph_ShareRestoreSourceRecord(graph, source->restore);
  // Offsets add up, so a graph can be derived from a derived one: a source at srcX 32 with x 8
  // gives 40. The rectangle is relative to the source graph, not to the underlying storage.
  graph->srcX = source->srcX + x;
  graph->srcY = source->srcY + y;
  graph->srcXF = source->srcXF + xF;
  graph->srcYF = source->srcYF + yF;
  graph->x = source->x + x;
  graph->y = source->y + y;
  graph->xF = source->xF + xF;
  graph->yF = source->yF + yF;
  // Sizes are stored unchecked here. Callers that cannot vouch for the rectangle should go through
  // Graph_DeriveChecked, which trims it first.
  graph->width = width;
  graph->height = height;
  graph->widthF = widthF;
  graph->heightF = heightF;
  graph->internal = source->internal;
  graph->keepOnDeleteAll = source->keepOnDeleteAll;
  return Graph_BuildDrawPieces(handle, floatFlag, inWorker);
}

int Graph_DeriveChecked(int handle, int floatFlag, int x, float xF, int y, float yF, int width, float widthF,
                        int height, float heightF, int sourceGraph, int inWorker) {
  GraphHandleData* source = Graph_Lookup(sourceGraph, inWorker);
  if (source == nullptr) return -1;
  // The top-left corner has to lie inside the source; a rectangle starting outside is refused, not
  // moved.
  if (x < 0 || y < 0 || x >= source->width || y >= source->height) return -1;
  if (xF < 0.0f || yF < 0.0f || xF >= source->widthF || yF >= source->heightF) return -1;
  // The part beyond the edge is cut off: on a source 64 wide, x 48 with width 32 becomes width 16.
  // Integer and float rectangles are trimmed separately because the graph keeps both.
  if (x + width > source->width) width = source->width - x;
  if (y + height > source->height) height = source->height - y;
  if (xF + widthF > source->widthF) widthF = source->widthF - xF;
  if (yF + heightF > source->heightF) heightF = source->heightF - yF;
  // A graph of no pixels shows nothing and could never be drawn or written.
  if (width <= 0 || height <= 0 || widthF <= 0.0f || heightF <= 0.0f) return -1;
  return Graph_InitDerived(handle, floatFlag, x, xF, y, yF, width, widthF, height, heightF, sourceGraph, inWorker);
}

int Graph_CreateDerived(int floatFlag, int x, float xF, int y, float yF, int width, float widthF, int height,
                        float heightF, int sourceGraph, int inWorker) {
  // Checking the source first avoids allocating a handle, or taking over the reuse handle, for a
  // call that cannot succeed.
  if (Graph_Lookup(sourceGraph, inWorker) == nullptr) return -1;
  // There are no creation settings in this call, so the reuse handle comes straight from the
  // global graph state.
  int handle = NewHandle(KV_HANDLE_KIND_GRAPH, 0, GraphLayer.reuseHandle > 0 ? GraphLayer.reuseHandle : -1);
  if (handle < 0) return -1;
  if (Graph_DeriveChecked(handle, floatFlag, x, xF, y, yF, width, widthF, height, heightF, sourceGraph, inWorker) !=
      0) {
    DeleteHandle(handle, 0, inWorker);
    return -1;
  }
  return handle;
}

// ---------------------------------------------------------------------------
// Movies

namespace {

// Adapts the movie's callback to the graph update. The 64-bit user value is the graph handle that
// Graph_OpenMovie registered.
void Graph_MovieFrameCallback(MovieHandleData* movie, uint64_t graph) {
  Graph_UpdateFromMovie(movie, static_cast<int>(graph));
}

}  // namespace

// Opens the source as a movie, sets the graph up as its texture and links the two. A failure after
// opening closes the movie again but leaves the graph handle, which Graph_CreateWorker deletes if
// it made it.
int Graph_OpenMovie(GraphCreateRequest* request, int handle, const WCHAR* fileName, const void* memImage, int memSize,
                    int, int inWorker) {
  // Used only in the log messages; a movie opened from memory has no name, so an empty one stands
  // in.
  const char16_t* name = fileName != nullptr ? reinterpret_cast<const char16_t*>(fileName) : u"";
  int width = 0, height = 0;
  MovieOpenParams params;
  SetupMovieOpenParams(&params);
  const int movie = MovieHandle_OpenWithParams(handle, &params, fileName, memImage,
                                               memSize > 0 ? static_cast<uint64_t>(memSize) : 0, &width, &height, 0,
                                               inWorker);
  MovieHandleData* m = movie < 0 ? nullptr : MovieHandle_Lookup(movie);
  if (m == nullptr) {
    LogPrintfUtf16(u"Image File Load Error : %s \n", name);
    return -1;
  }
  GraphCreateSettings settings = request->params.create;
  // Follows the screen's colour depth, or takes 16 when none is set.
  settings.colorBitDepth = GraphicsSystem.colorBitDepth != 0 ? GraphicsSystem.colorBitDepth : 16;
  settings.alphaChannel = 0;  // only platform decoders deliver ARGB frames
  settings.channelCount = settings.channelBitDepth = 0;
  settings.alphaTest = settings.cubeMap = settings.managed = 0;
  settings.mipLevels = 0;
  settings.movieTexture = 1;
  // Frames reach the graph as images, or through the YUV-to-RGB graph filter
  // where shaders allow (Graph_UpdateFromMovie).
  const int rightHalfAlpha = m->openParams.rightHalfAlpha;
  // With right-half alpha the frame holds colour on the left and alpha on the right, so the graph
  // is half as wide: a 1280-pixel frame makes a 640-pixel graph, which is then set up with alpha.
  const int graphWidth = rightHalfAlpha ? m->width / 2 : m->width;
  if (Graph_SetupHandle(&settings, handle, graphWidth, m->height, rightHalfAlpha || settings.alphaChannel, 0, 0, 0, 0,
                        inWorker) != 0) {
    LogPrintfUtf16(u"Graph Handle Setup Error : %s", name);
    MovieHandle_Close(movie);
    return -1;
  }
  GraphHandleData* graph = Graph_Lookup(handle, inWorker);
  if (graph == nullptr) {
    MovieHandle_Close(movie);
    return -1;
  }
  // Stored in the shared part, so graphs derived from this one refer to the same movie.
  graph->shared->movie = movie;
  // Registered last, when the graph is set up and linked, so that a frame arriving at once has
  // somewhere to go.
  MovieHandle_SetFrameCallback(movie, Graph_MovieFrameCallback, static_cast<uint64_t>(handle));
  return 0;
}
