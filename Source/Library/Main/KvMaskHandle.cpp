// Korvan: "Mask" handles: byte planes made blank, from image files, from
// image files in memory, or cut as tiles from one image, now or as queued
// loads on the load threads; the block write, the queries and the deletion.
// An image becomes mask bytes through its first byte per pixel (the blue
// channel of 24- and 32-bit RGB). Leans on KvHandle, KvASyncLoad and the
// image readers.
#include <cstring>

#include "KvASyncLoad.h"
#include "KvBaseImage.h"
#include "KvBaseImageInternal.h"
#include "KvBaseImageLoad.h"
#include "KvFile.h"
#include "KvMask.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "KvThreadLayer.h"

// ---------------------------------------------------------------------------
// Records

void Mask_InitHandleData(HandleHeader*) {}

// The null test covers a handle deleted before its bytes were allocated. Mask_InitHandleData
// writes nothing, so that test needs the fields of a new record to start out as zero. Clearing the
// pointer keeps a second call from freeing the block twice.
int Mask_ReleaseHandleData(HandleHeader* record) {
  MaskHandleData* mask = reinterpret_cast<MaskHandleData*>(record);
  if (mask->bytes != nullptr) KV_FREE(mask->bytes);
  mask->bytes = nullptr;
  return 0;
}

// The record without waiting for its load: the handle test alone.
static MaskHandleData* Mask_Find(int handle) {
  // The kind bits are compared before the lookup, so that a handle of another kind is never cast
  // to a MaskHandleData. Negative values, which the creators return on failure, are refused first.
  if (handle < 0 || (handle & KV_HANDLE_KIND_MASK) != (KV_HANDLEKIND_MASK << KV_HANDLE_KIND_SHIFT)) return nullptr;
  return reinterpret_cast<MaskHandleData*>(LookupHandle(handle));
}

// Callers that need finished bytes or a final size come through here with noWait 0. With noWait
// set, the record is returned as it stands, even in the middle of a load or after a failed one.
MaskHandleData* Mask_Lookup(int handle, int noWait) {
  MaskHandleData* record = Mask_Find(handle);
  if (record == nullptr || noWait) return record;
  // The acquire load pairs with the end of a load on another thread: once the count reads as zero,
  // the fields the worker wrote before it can be read.
  if (__atomic_load_n(&record->header.LoadCount, __ATOMIC_ACQUIRE) != 0) {
    const int slot = record->header.LoadRequestSlot;
    // With one load pending and a known slot, this thread first tries to complete the request
    // itself. A negative answer, or more than one pending load, falls back to waiting for the load
    // threads.
    int waited = record->header.LoadCount == 1 && slot >= 0 ? CompleteLoadNow(slot) : -1;
    if (waited < 0) waited = WaitUntilLoaded(handle);
    if (waited < 0) return nullptr;
    record = Mask_Find(handle);  // a failed queued load deletes the handle
    if (record == nullptr) return nullptr;
  }
  return record->header.LoadResult < 0 ? nullptr : record;
}

// Rows are padded to a multiple of four bytes: a width of 5 gives a pitch of 8, so a 5 by 3 mask
// takes 24 zeroed bytes. An empty mask still gets a one-byte block, so null bytes mean that
// nothing was allocated. On failure *bytes is null and *pitch is untouched.
int Mask_AllocBytes(uint8_t** bytes, int32_t* pitch, int width, int height) {
  *bytes = nullptr;
  if (width < 0 || height < 0) return -1;
  const int p = (width + 3) & ~3;
  const uint64_t size = static_cast<uint64_t>(p) * static_cast<uint64_t>(height);
  uint8_t* block = static_cast<uint8_t*>(KV_ALLOC(size > 0 ? size : 1));
  if (block == nullptr) return -1;
  std::memset(block, 0, size);
  *bytes = block;
  *pitch = p;
  return 0;
}

// ---------------------------------------------------------------------------
// Images into mask bytes

static bool IsPlainRgb(const ColorFormat& f) {
  // The masks matter as much as the depth: only with blue in the lowest bits is the first byte of
  // a pixel the blue one that Mask_BlitBaseImage copies.
  return f.formatKind == 0 && f.floatFlag == 0 && f.channelCount == 0 && (f.colorDepth == 24 || f.colorDepth == 32) &&
         f.redMask == 0xff0000 && f.greenMask == 0xff00 && f.blueMask == 0xff;
}

// Copies a region of the mask's own size, whose top left corner is x, y in the image. It uses
// Mask_Find and not Mask_Lookup because the load workers call it while their own load is still
// counted; waiting here would be waiting for themselves.
int Mask_BlitBaseImage(BASEIMAGE* image, int x, int y, int mask) {
  if (!MaskSystem.initialized) return -1;
  MaskHandleData* record = Mask_Find(mask);
  if (record == nullptr) return -1;
  // The region must lie inside the image: nothing outside it is read.
  if (x < 0 || y < 0 || static_cast<int64_t>(x) + record->width > image->width ||
      static_cast<int64_t>(y) + record->height > image->height || record->bytes == nullptr) {
    // An empty mask has nothing to copy, so a region that fails the test still counts as success
    // for it.
    return record->width == 0 || record->height == 0 ? 0 : -1;
  }
  BASEIMAGE converted{};
  BASEIMAGE* source = image;
  // Any other layout is first copied into a temporary RGB image of the same size, so that the copy
  // loop has to know only pixels of 3 or 4 bytes.
  if (!IsPlainRgb(image->colorFormat)) {
    if (NewBaseImageRGB8(image->width, image->height, &converted) != 0) return -1;
    if (CopyBaseImageAt(0, 0, image, &converted) != 0) {
      DiscardBaseImage(&converted);
      return -1;
    }
    source = &converted;
  }
  const int step = source->colorFormat.colorDepth == 24 ? 3 : 4;
  const uint8_t* pixels = static_cast<const uint8_t*>(source->pixels);
  for (int r = 0; r < record->height; r++) {
    // The region offset is applied per row in bytes. With x 10, y 2, a pitch of 96 and 24-bit
    // pixels, the first row starts at 2 * 96 + 10 * 3 = 222.
    const uint8_t* row = pixels + static_cast<int64_t>(y + r) * source->pitch + static_cast<int64_t>(x) * step;
    uint8_t* out = record->bytes + static_cast<size_t>(r) * record->pitch;
    for (int c = 0; c < record->width; c++) out[c] = row[c * step];
  }
  // Only the temporary copy is released here; the image passed in stays with the caller, which may
  // cut further tiles from it.
  if (source == &converted) DiscardBaseImage(&converted);
  return 0;
}

// Where a load reads from: a wide path (kind 0) or a memory image (kind 1).
struct MaskSource {
  int kind;
  const WCHAR* path;
  const void* data;
  int size;
};

// Reads the image of a load; 0 or -1. A file read of a single mask expands
// block-compressed images; the other reads leave them to the conversion.
static int ReadSourceImage(const MaskSource& source, BASEIMAGE* image, bool expandBlocks) {
  std::memset(image, 0, sizeof *image);
  if (source.kind == 0) {
    if (ReadImageOrDibW(source.path, nullptr, 0, 0, 0, 0, 0, image, nullptr, nullptr) != 0) return -1;
    if (expandBlocks && image->colorFormat.formatKind != 0 && DecompressBaseImageBlocks(image, 1) != 0) {
      DiscardBaseImage(image);
      return -1;
    }
    return 0;
  }
  if (source.data == nullptr || source.size <= 0) return -1;
  return ReadImageIntoBaseImageW(nullptr, source.data, source.size, 1, image, 0) == 0 ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Workers

static int Mask_MakeBlankNow(int handle, int width, int height) {
  if (!MaskSystem.initialized) return -1;
  MaskHandleData* record = Mask_Find(handle);
  if (record == nullptr) return -1;
  if (Mask_AllocBytes(&record->bytes, &record->pitch, width, height) != 0) return -1;
  record->width = width;
  record->height = height;
  return 0;
}

// Runs either in the calling thread or on a load thread, and leaves the deletion of a failed
// handle to its caller.
static int Mask_LoadSourceNow(int handle, const MaskSource& source) {
  if (!MaskSystem.initialized) return -1;
  if (Mask_Find(handle) == nullptr) return -1;
  BASEIMAGE image;
  if (ReadSourceImage(source, &image, source.kind == 0) != 0) return -1;
  // Looked up again because reading the image can take long, and the handle may have gone in the
  // meantime. The image must then be discarded here, since no one else holds it.
  MaskHandleData* record = Mask_Find(handle);
  if (record == nullptr || Mask_AllocBytes(&record->bytes, &record->pitch, image.width, image.height) != 0) {
    DiscardBaseImage(&image);
    return -1;
  }
  // The size has to be in the record before the blit, which takes the extent of its copy from
  // there.
  record->width = image.width;
  record->height = image.height;
  const int result = Mask_BlitBaseImage(&image, 0, 0, handle);
  DiscardBaseImage(&image);
  return result < 0 ? -1 : 0;
}

// The grid a tile load cuts from one image. count may be smaller than columns times rows; the
// cutting then stops early, although the whole grid must still fit the image.
struct TileLayout {
  int count, columns, rows, tileWidth, tileHeight;
};

static int Mask_LoadTilesFromSourceNow(const MaskSource& source, const TileLayout& t, const int* handles) {
  if (!MaskSystem.initialized) return -1;
  BASEIMAGE image;
  if (ReadSourceImage(source, &image, false) != 0) return -1;
  // The products are formed in 64 bits so that large arguments cannot wrap around and pass. Four
  // columns of 32 need an image at least 128 wide, and both rows of a 4 by 2 grid must fit even
  // when count is 5.
  if (t.tileWidth < 0 || t.tileHeight < 0 || static_cast<int64_t>(t.tileWidth) * t.columns > image.width ||
      static_cast<int64_t>(t.rows) * t.tileHeight > image.height) {
    DiscardBaseImage(&image);
    return -1;
  }
  int k = 0;
  // Handles are filled row by row. With 4 columns of 32 by 16 tiles, handles[5] is row 1, column
  // 1, and is cut from x 32, y 16.
  for (int row = 0; row < t.rows && k < t.count; row++) {
    for (int column = 0; column < t.columns && k < t.count; column++, k++) {
      MaskHandleData* record = Mask_Find(handles[k]);
      // Tiles finished before a failure keep their bytes for the moment; the callers answer -1 by
      // deleting the whole set of handles, so no partial set remains.
      if (record == nullptr || Mask_AllocBytes(&record->bytes, &record->pitch, t.tileWidth, t.tileHeight) != 0) {
        DiscardBaseImage(&image);
        return -1;
      }
      record->width = t.tileWidth;
      record->height = t.tileHeight;
      if (Mask_BlitBaseImage(&image, column * t.tileWidth, row * t.tileHeight, handles[k]) < 0) {
        DiscardBaseImage(&image);
        return -1;
      }
    }
  }
  DiscardBaseImage(&image);
  return 0;
}

// ---------------------------------------------------------------------------
// Queued loads

// Ends the load of every handle of a request that still exists, with the
// worker's result; a failed worker's handles are deleted.
static void FinishHandles(const int* handles, int count, int result) {
  for (int i = 0; i < count; i++) {
    if (MaskHandleData* record = Mask_Find(handles[i])) {
      // The result goes in before the load is ended: Mask_Lookup reads LoadResult as soon as it
      // sees the count at zero, and would otherwise take an old value for the outcome.
      record->header.LoadResult = result;
      EndHandleLoad(handles[i]);
    }
  }
  // Deletion waits for a second loop, after the load of each existing handle has been ended with
  // its result.
  if (result < 0) {
    for (int i = 0; i < count; i++) DeleteHandle(handles[i], 0, 0);
  }
}

// The arguments carry no tags, so they must be unpacked in exactly the order in which
// Mask_MakeBlank packs them: handle, width, height. The return value is 0 even for a failed load;
// the outcome travels through FinishHandles.
static int Mask_RunBlankRequest(LoadRequest* request) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(args, &cursor);
  const int width = UnpackLoadArgInt(args, &cursor);
  const int height = UnpackLoadArgInt(args, &cursor);
  FinishHandles(&handle, 1, Mask_MakeBlankNow(handle, width, height));
  return 0;
}

static int Mask_RunSourceRequest(LoadRequest* request, int kind) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(args, &cursor);
  MaskSource source{kind, nullptr, nullptr, 0};
  // Which arguments follow the handle depends on the kind, as in the pack of Mask_StartSource: one
  // string for a file, a pointer and a size for memory.
  if (kind == 0) {
    source.path = UnpackLoadArgString(args, &cursor);
  } else {
    source.data = UnpackLoadArgPointer(args, &cursor);
    source.size = UnpackLoadArgInt(args, &cursor);
  }
  FinishHandles(&handle, 1, Mask_LoadSourceNow(handle, source));
  return 0;
}
static int Mask_RunFileRequest(LoadRequest* request) { return Mask_RunSourceRequest(request, 0); }
static int Mask_RunFromMemoryRequest(LoadRequest* request) { return Mask_RunSourceRequest(request, 1); }

// Unlike the single load, the source comes first and the handles last, because the length of the
// handle block is known only once count has been unpacked. The order mirrors the pack in
// Mask_StartTiles.
static int Mask_RunTilesRequest(LoadRequest* request, int kind) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  MaskSource source{kind, nullptr, nullptr, 0};
  if (kind == 0) {
    source.path = UnpackLoadArgString(args, &cursor);
  } else {
    source.data = UnpackLoadArgPointer(args, &cursor);
    source.size = UnpackLoadArgInt(args, &cursor);
  }
  TileLayout t;
  t.count = UnpackLoadArgInt(args, &cursor);
  t.columns = UnpackLoadArgInt(args, &cursor);
  t.rows = UnpackLoadArgInt(args, &cursor);
  t.tileWidth = UnpackLoadArgInt(args, &cursor);
  t.tileHeight = UnpackLoadArgInt(args, &cursor);
  // Copied out: the packed block may sit at any byte offset.
  int* handles = static_cast<int*>(KV_ALLOC(static_cast<uint64_t>(t.count) * sizeof(int)));
  if (handles == nullptr) return 0;  // the handles stay loading; nothing can be told
  std::memcpy(handles, UnpackLoadArgStruct(args, &cursor), static_cast<size_t>(t.count) * sizeof(int));
  FinishHandles(handles, t.count, Mask_LoadTilesFromSourceNow(source, t, handles));
  KV_FREE(handles);
  return 0;
}
static int Mask_RunTilesFileRequest(LoadRequest* request) { return Mask_RunTilesRequest(request, 0); }
static int Mask_RunTilesFromMemoryRequest(LoadRequest* request) { return Mask_RunTilesRequest(request, 1); }

// Packs with a null area to measure, then into the request; queues it and
// begins the load of every handle under the kind's lock, so that the worker
// cannot end a load before it was begun. 0, or -1 with nothing queued.
template <class Pack>
static int QueueRequest(Pack pack, LoadProcessFunction process, const int* handles, int count) {
  int32_t bytes = 0;
  // The same pack runs twice, so it must advance the cursor equally with and without an area; a
  // difference would make the second pass write past the request or leave a gap.
  pack(nullptr, &bytes);
  LoadRequest* request = AllocLoadRequest(bytes);
  if (request == nullptr) return -1;
  int32_t cursor = 0;
  pack(GetLoadRequestArgs(request), &cursor);
  request->Process = process;
  DebugCriticalSection* lock = &HandleManagers[KV_HANDLEKIND_MASK].Lock;
  EnterLock(lock, __FILE__, __LINE__);
  const int slot = QueueLoadRequest(request);
  // A refused request was never handed over, so it is freed here. The handles remain the caller's
  // to delete.
  if (slot < 0) {
    LeaveLock(lock);
    KV_FREE(request);
    return -1;
  }
  for (int i = 0; i < count; i++) BeginHandleLoad(handles[i], slot);
  LeaveLock(lock);
  return 0;
}

// A queued file load reads an absolute path, whatever the current folder
// later becomes. False when the path cannot be made absolute.
static bool AbsolutePath(const WCHAR* path, WCHAR* out, uint64_t bytes) {
  return path != nullptr && MakeAbsolutePathW(path, out, bytes, nullptr) == 0;
}

// ---------------------------------------------------------------------------
// Single creations

int Mask_MakeBlank(int width, int height, int async) {
  if (!MaskSystem.initialized) return -1;
  WaitWhileInactive();
  const int handle = NewHandle(KV_HANDLEKIND_MASK, 0, -1);
  if (handle < 0) return -1;
  if (!async) {
    if (Mask_MakeBlankNow(handle, width, height) == 0) return handle;
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  auto pack = [&](void* area, int32_t* cursor) {
    PackLoadArgInt(area, cursor, handle);
    PackLoadArgInt(area, cursor, width);
    PackLoadArgInt(area, cursor, height);
  };
  if (QueueRequest(pack, Mask_RunBlankRequest, &handle, 1) != 0) {
    DeleteHandle(handle, 1, 0);
    return -1;
  }
  return handle;
}

// The source is taken by value because a queued file load replaces its path with the absolute one.
// A direct load uses the path as given, since it reads before anything can change the current
// folder.
static int Mask_StartSource(MaskSource source, int async) {
  if (!MaskSystem.initialized) return -1;
  WaitWhileInactive();
  const int handle = NewHandle(KV_HANDLEKIND_MASK, 0, -1);
  if (handle < 0) return -1;
  if (!async) {
    if (Mask_LoadSourceNow(handle, source) == 0) return handle;
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  WCHAR absolute[2048];
  if (source.kind == 0) {
    if (!AbsolutePath(source.path, absolute, sizeof absolute)) {
      DeleteHandle(handle, 1, 0);
      return -1;
    }
    source.path = absolute;
  }
  // Capturing by reference holds because QueueRequest runs the pack both times before it returns,
  // while the absolute path and the handle are still on this stack.
  auto pack = [&](void* area, int32_t* cursor) {
    PackLoadArgInt(area, cursor, handle);
    if (source.kind == 0) {
      PackLoadArgString(area, cursor, source.path);
    } else {
      PackLoadArgPointer(area, cursor, source.data);
      PackLoadArgInt(area, cursor, source.size);
    }
  };
  if (QueueRequest(pack, source.kind == 0 ? Mask_RunFileRequest : Mask_RunFromMemoryRequest, &handle, 1) != 0) {
    DeleteHandle(handle, 1, 0);
    return -1;
  }
  return handle;
}

int CreateBlankMask(int width, int height) { return Mask_MakeBlank(width, height, IsAsyncLoadMode()); }

int LoadMaskImageW(const WCHAR* path) { return Mask_StartSource({0, path, nullptr, 0}, IsAsyncLoadMode()); }

int LoadMaskImageN(const char* path, int64_t length) {
  BaseImage_WidePath wide(path, length);
  if (!wide.ok()) return -1;
  return LoadMaskImageW(wide.get());
}

int LoadMaskImage(const char* path) { return LoadMaskImageN(path, -1); }

int CreateMaskFromMemory(const void* image, int size) {
  return Mask_StartSource({1, nullptr, image, size}, IsAsyncLoadMode());
}

// ---------------------------------------------------------------------------
// Tiles

// Deletes the count handles of a tile creation; the file form marks every
// entry -1 afterwards.
static void DeleteTileHandles(int* handles, int count, bool markRefused) {
  for (int i = 0; i < count; i++) DeleteHandle(handles[i], 0, 0);
  if (markRefused) {
    for (int i = 0; i < count; i++) handles[i] = -1;
  }
}

// Returns 0 and not a handle; the new handles go into the caller's array, which must have room for
// count entries. Creation is all or nothing: a failure at any step before queueing succeeds
// deletes the whole set.
static int Mask_StartTiles(MaskSource source, const TileLayout& t, int* handles, int async) {
  WaitWhileInactive();
  if (t.count <= 0 || handles == nullptr) return -1;
  const bool file = source.kind == 0;
  // Cleared first, because a failure in the next loop passes the entire array to
  // DeleteTileHandles; entries not reached by then hold 0 and not whatever number the caller left
  // there.
  for (int i = 0; i < t.count; i++) handles[i] = 0;
  for (int i = 0; i < t.count; i++) {
    handles[i] = NewHandle(KV_HANDLEKIND_MASK, 0, -1);
    if (handles[i] < 0) {
      DeleteTileHandles(handles, t.count, file);
      return -1;
    }
  }
  if (!async) {
    if (Mask_LoadTilesFromSourceNow(source, t, handles) == 0) return 0;
    DeleteTileHandles(handles, t.count, file);
    return -1;
  }
  WCHAR absolute[2048];
  if (file) {
    if (!AbsolutePath(source.path, absolute, sizeof absolute)) {
      DeleteTileHandles(handles, t.count, file);
      return -1;
    }
    source.path = absolute;
  }
  auto pack = [&](void* area, int32_t* cursor) {
    if (file) {
      PackLoadArgString(area, cursor, source.path);
    } else {
      PackLoadArgPointer(area, cursor, source.data);
      PackLoadArgInt(area, cursor, source.size);
    }
    PackLoadArgInt(area, cursor, t.count);
    PackLoadArgInt(area, cursor, t.columns);
    PackLoadArgInt(area, cursor, t.rows);
    PackLoadArgInt(area, cursor, t.tileWidth);
    PackLoadArgInt(area, cursor, t.tileHeight);
    // The handle numbers themselves travel in the request, so the worker does not depend on the
    // caller's array, which may be gone or changed when the load runs.
    PackLoadArgStruct(area, cursor, handles, t.count * static_cast<int>(sizeof(int)));
  };
  if (QueueRequest(pack, file ? Mask_RunTilesFileRequest : Mask_RunTilesFromMemoryRequest, handles, t.count) != 0) {
    DeleteTileHandles(handles, t.count, file);
    return -1;
  }
  return 0;
}

int LoadMaskTilesW(const WCHAR* path, int count, int columns, int rows, int tileWidth, int tileHeight,
                   int* handles) {
  return Mask_StartTiles({0, path, nullptr, 0}, {count, columns, rows, tileWidth, tileHeight}, handles,
                         IsAsyncLoadMode());
}

int LoadMaskTilesN(const char* path, int64_t length, int count, int columns, int rows, int tileWidth,
                   int tileHeight, int* handles) {
  BaseImage_WidePath wide(path, length);
  if (!wide.ok()) return -1;
  return LoadMaskTilesW(wide.get(), count, columns, rows, tileWidth, tileHeight, handles);
}

int LoadMaskTiles(const char* path, int count, int columns, int rows, int tileWidth, int tileHeight, int* handles) {
  return LoadMaskTilesN(path, -1, count, columns, rows, tileWidth, tileHeight, handles);
}

int CreateMaskTilesFromMemory(const void* image, int size, int count, int columns, int rows, int tileWidth,
                              int tileHeight, int* handles) {
  return Mask_StartTiles({1, nullptr, image, size}, {count, columns, rows, tileWidth, tileHeight}, handles,
                         IsAsyncLoadMode());
}

// ---------------------------------------------------------------------------
// Other calls

int DeleteMaskHandle(int mask) { return DeleteHandle(mask, IsAsyncLoadMode(), 0); }

// The size must match the mask exactly; no part of a mask can be written. A null data pointer
// changes nothing and still returns 0, though only for a valid mask of that size.
int WriteMaskData(int width, int height, const void* data, int mask) {
  MaskHandleData* record = Mask_Lookup(mask, 0);
  if (record == nullptr) return -1;
  if (width != record->width || height != record->height) return -1;
  WaitWhileInactive();
  if (data == nullptr || record->bytes == nullptr) return 0;
  // The whole block into the mask's own bytes: they are the mask's size.
  const uint8_t* source = static_cast<const uint8_t*>(data);
  for (int r = 0; r < height; r++) {
    // The incoming rows are packed without padding while the mask's rows are pitch bytes apart.
    // For a width of 5, row 2 is read from offset 10 and written to offset 16.
    std::memcpy(record->bytes + static_cast<size_t>(r) * record->pitch, source + static_cast<size_t>(r) * width,
                static_cast<size_t>(width));
  }
  return 0;
}

// Waits for a queued load, since the size of a mask from an image is unknown until the image has
// been read. Either pointer may be null when only the other value is wanted.
int GetMaskDimensions(int* width, int* height, int mask) {
  MaskHandleData* record = Mask_Lookup(mask, 0);
  if (record == nullptr) return -1;
  if (width != nullptr) *width = record->width;
  if (height != nullptr) *height = record->height;
  return 0;
}

// The image borrows the mask's bytes and copies nothing: writes through it change the mask, its
// pixels are not its own to free, and it must not be used after the mask has been deleted.
int GetMaskAsBaseImage(BASEIMAGE* image, int mask) {
  MaskHandleData* record = Mask_Lookup(mask, 0);
  if (record == nullptr) return -1;
  std::memset(image, 0, sizeof *image);
  InitColorFormatGray8(&image->colorFormat);
  image->width = record->width;
  image->height = record->height;
  image->pitch = record->pitch;
  image->pixels = record->bytes;
  image->mipCount = 0;
  image->imageCount = 0;
  return 0;
}
