// Korvan: loading soft images from image files and memory images, now or as
// a queued load on a load thread, with an optional conversion to ARGB8 or
// XRGB8. Leans on the image load core, KvHandle and KvASyncLoad.
#include "KvASyncLoad.h"
#include "KvBaseFunction.h"
#include "KvBaseImageInternal.h"
#include "KvBaseImageLoad.h"
#include "KvFile.h"
#include "KvMemory.h"
#include "KvSoftImage.h"
#include "KvSystem.h"

namespace {

enum SoftImageConversion { SoftImage_KeepFormat, SoftImage_ToARGB8, SoftImage_ToXRGB8 };

// Where a load reads from: a wide path (kind 0) or a memory image (kind 1).
struct SoftImageSource {
  int kind;
  const WCHAR* path;
  const void* data;
  int size;
};

}  // namespace

// Exactly the plain 32-bit layout with these alpha and filler masks: no
// blocks, no channels, no palette.
static bool SoftImage_IsExactly32(const ColorFormat* f, uint32_t alphaMask, uint32_t fillerMask) {
  return f->formatKind == 0 && f->channelCount == 0 && f->bitsPerChannel == 0 && f->floatFlag == 0 &&
         f->colorDepth == 32 && f->bytesPerPixel == 4 && f->maxPaletteIndex == 0 && f->fillerMask == fillerMask &&
         f->redMask == 0x00FF0000 && f->greenMask == 0x0000FF00 && f->blueMask == 0x000000FF &&
         f->alphaMask == alphaMask;
}

// Replaces the record's decoded image by a converted copy; 0 or -1 (the
// decoded pixels are freed either way when the conversion is needed).
static int SoftImage_Convert(BASEIMAGE* image, SoftImageConversion conversion) {
  const bool argb = conversion == SoftImage_ToARGB8;
  if (SoftImage_IsExactly32(&image->colorFormat, argb ? 0xFF000000 : 0, argb ? 0 : 0xFF000000)) return 0;
  BASEIMAGE decoded = *image;
  const int made = argb ? NewBaseImageARGB8(decoded.width, decoded.height, image)
                        : NewBaseImageXRGB8(decoded.width, decoded.height, image);
  // A copy that fails (blocks that cannot be decoded) would leave the new
  // image's pixels unwritten: that is a failed load, not a loaded image.
  const int copied = made == 0 ? CopyBaseImageAt(0, 0, &decoded, image) : -1;
  DiscardBaseImage(&decoded);
  return made == 0 && copied == 0 ? 0 : -1;
}

// Decodes into the record of the handle. From a job the handle test alone is
// made: the job's own pending load must not be waited for.
static int SoftImage_ReadCore(int handle, const ImageLoadSettings* settings, const SoftImageSource& source,
                              int fromJob, SoftImageConversion conversion) {
  SoftImageData* record = fromJob ? SoftImage_Find(handle) : SoftImage_Resolve(handle);
  if (!record) return -1;
  if (ReadImageUsingSettings(settings, source.kind == 0 ? source.path : nullptr, source.data, source.size,
                             source.kind, 0, 0, 0, &record->image, nullptr, nullptr) != 0)
    return -1;
  return conversion == SoftImage_KeepFormat ? 0 : SoftImage_Convert(&record->image, conversion);
}

// Packs the arguments of a queued load: the settings, the handle, then the
// absolute path or the caller's pointer and size.
static void SoftImage_Pack(void* area, int32_t* cursor, const ImageLoadSettings* settings, int handle,
                           const SoftImageSource& source) {
  PackLoadArgStruct(area, cursor, settings, (int)sizeof(*settings));
  PackLoadArgInt(area, cursor, handle);
  if (source.kind == 0) {
    PackLoadArgString(area, cursor, source.path);
  } else {
    PackLoadArgPointer(area, cursor, source.data);
    PackLoadArgInt(area, cursor, source.size);
  }
}

// Queues the load; 0, or -1 with nothing queued.
static int SoftImage_Queue(int handle, const ImageLoadSettings* settings, const SoftImageSource& source,
                           LoadProcessFunction job) {
  int32_t bytes = 0;
  SoftImage_Pack(nullptr, &bytes, settings, handle, source);
  LoadRequest* request = AllocLoadRequest(bytes);
  if (!request) return -1;
  int32_t cursor = 0;
  SoftImage_Pack(GetLoadRequestArgs(request), &cursor, settings, handle, source);
  request->Process = job;
  return QueueHandleLoadRequest(handle, request);
}

typedef int (*SoftImageReader)(int handle, const ImageLoadSettings* settings, const SoftImageSource& source,
                               int fromJob);

// The starter of every load path: a new handle, the settings of this moment,
// then the read now or a queued job. The handle, or -1 with no handle left.
static int SoftImage_Start(SoftImageSource source, int async, SoftImageReader read, LoadProcessFunction job) {
  WaitWhileInactive();  // returns at once unless the main window is inactive and callers must wait
  const int handle = NewHandle(KV_HANDLEKIND_SOFTIMAGE, 0, -1);
  if (handle < 0) return -1;
  ImageLoadSettings settings;
  SnapshotImageLoadSettings(&settings, 0);
  if (!async) {
    if (read(handle, &settings, source, 0) == 0) return handle;
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  // A queued file load reads an absolute path: a later change of the current
  // directory must not redirect it.
  WCHAR absolute[2048 / sizeof(WCHAR)];
  if (source.kind == 0) {
    if (!source.path || MakeAbsolutePathW(source.path, absolute, sizeof absolute, nullptr) != 0) {
      DeleteHandle(handle, 0, 0);
      return -1;
    }
    source.path = absolute;
  }
  if (SoftImage_Queue(handle, &settings, source, job) != 0) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

// The body of every job: unpack, read, record the result, end the load; a
// failed load deletes its handle.
static int SoftImage_RunJob(LoadRequest* request, int sourceKind, SoftImageReader read) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  // Copied out: the packed record may sit at any byte offset.
  ImageLoadSettings settings;
  CopyBytes(&settings, UnpackLoadArgStruct(args, &cursor), sizeof settings);
  const int handle = UnpackLoadArgInt(args, &cursor);
  SoftImageSource source = {sourceKind, nullptr, nullptr, 0};
  if (sourceKind == 0) {
    source.path = UnpackLoadArgString(args, &cursor);
  } else {
    source.data = UnpackLoadArgPointer(args, &cursor);
    source.size = UnpackLoadArgInt(args, &cursor);
  }
  const int result = read(handle, &settings, source, 1);
  if (SoftImageData* record = SoftImage_Find(handle)) record->header.LoadResult = result;
  EndHandleLoad(handle);
  if (result < 0) DeleteHandle(handle, 0, 0);
  return 0;
}

// ---------------------------------------------------------------------------
// The six load paths: reader, job and starter of each
// ---------------------------------------------------------------------------

static int SoftImage_ReadFile(int handle, const ImageLoadSettings* settings, const SoftImageSource& source,
                              int fromJob) {
  return SoftImage_ReadCore(handle, settings, source, fromJob, SoftImage_KeepFormat);
}
static int SoftImage_ReadFileARGB8(int handle, const ImageLoadSettings* settings, const SoftImageSource& source,
                                   int fromJob) {
  return SoftImage_ReadCore(handle, settings, source, fromJob, SoftImage_ToARGB8);
}
static int SoftImage_ReadFileXRGB8(int handle, const ImageLoadSettings* settings, const SoftImageSource& source,
                                   int fromJob) {
  return SoftImage_ReadCore(handle, settings, source, fromJob, SoftImage_ToXRGB8);
}
static int SoftImage_ReadMem(int handle, const ImageLoadSettings* settings, const SoftImageSource& source,
                             int fromJob) {
  return SoftImage_ReadCore(handle, settings, source, fromJob, SoftImage_KeepFormat);
}
static int SoftImage_ReadMemARGB8(int handle, const ImageLoadSettings* settings, const SoftImageSource& source,
                                  int fromJob) {
  return SoftImage_ReadCore(handle, settings, source, fromJob, SoftImage_ToARGB8);
}
static int SoftImage_ReadMemXRGB8(int handle, const ImageLoadSettings* settings, const SoftImageSource& source,
                                  int fromJob) {
  return SoftImage_ReadCore(handle, settings, source, fromJob, SoftImage_ToXRGB8);
}

static int SoftImage_FileLoadJob(LoadRequest* request) { return SoftImage_RunJob(request, 0, SoftImage_ReadFile); }
static int SoftImage_FileLoadJobARGB8(LoadRequest* request) {
  return SoftImage_RunJob(request, 0, SoftImage_ReadFileARGB8);
}
static int SoftImage_FileLoadJobXRGB8(LoadRequest* request) {
  return SoftImage_RunJob(request, 0, SoftImage_ReadFileXRGB8);
}
static int SoftImage_MemLoadJob(LoadRequest* request) { return SoftImage_RunJob(request, 1, SoftImage_ReadMem); }
static int SoftImage_MemLoadJobARGB8(LoadRequest* request) {
  return SoftImage_RunJob(request, 1, SoftImage_ReadMemARGB8);
}
static int SoftImage_MemLoadJobXRGB8(LoadRequest* request) {
  return SoftImage_RunJob(request, 1, SoftImage_ReadMemXRGB8);
}

static int SoftImage_StartFileLoad(const WCHAR* path, int async) {
  return SoftImage_Start({0, path, nullptr, 0}, async, SoftImage_ReadFile, SoftImage_FileLoadJob);
}
static int SoftImage_StartFileLoadARGB8(const WCHAR* path, int async) {
  return SoftImage_Start({0, path, nullptr, 0}, async, SoftImage_ReadFileARGB8, SoftImage_FileLoadJobARGB8);
}
static int SoftImage_StartFileLoadXRGB8(const WCHAR* path, int async) {
  return SoftImage_Start({0, path, nullptr, 0}, async, SoftImage_ReadFileXRGB8, SoftImage_FileLoadJobXRGB8);
}
static int SoftImage_StartMemLoad(const void* data, int size, int async) {
  return SoftImage_Start({1, nullptr, data, size}, async, SoftImage_ReadMem, SoftImage_MemLoadJob);
}
static int SoftImage_StartMemLoadARGB8(const void* data, int size, int async) {
  return SoftImage_Start({1, nullptr, data, size}, async, SoftImage_ReadMemARGB8, SoftImage_MemLoadJobARGB8);
}
static int SoftImage_StartMemLoadXRGB8(const void* data, int size, int async) {
  return SoftImage_Start({1, nullptr, data, size}, async, SoftImage_ReadMemXRGB8, SoftImage_MemLoadJobXRGB8);
}

// ---------------------------------------------------------------------------
// Public entries
// ---------------------------------------------------------------------------

// The narrow forms: the path as wide text (a null path stays null), then the
// starter in the asynchronous-load mode of this moment.
template <typename Start>
static int SoftImage_StartNarrow(const char* path, int64_t length, Start start) {
  BaseImage_WidePath wide(path, length);
  if (!wide.ok()) return -1;
  return start(wide.get(), IsAsyncLoadMode());
}

int LoadSoftImageFileW(const WCHAR* path) { return SoftImage_StartFileLoad(path, IsAsyncLoadMode()); }
int LoadSoftImageFileN(const char* path, int64_t length) {
  return SoftImage_StartNarrow(path, length, SoftImage_StartFileLoad);
}
int LoadSoftImageFile(const char* path) { return LoadSoftImageFileN(path, -1); }

int LoadSoftImageFileARGB8W(const WCHAR* path) { return SoftImage_StartFileLoadARGB8(path, IsAsyncLoadMode()); }
int LoadSoftImageFileARGB8N(const char* path, int64_t length) {
  return SoftImage_StartNarrow(path, length, SoftImage_StartFileLoadARGB8);
}
int LoadSoftImageFileARGB8(const char* path) { return LoadSoftImageFileARGB8N(path, -1); }

int LoadSoftImageFileXRGB8W(const WCHAR* path) { return SoftImage_StartFileLoadXRGB8(path, IsAsyncLoadMode()); }
int LoadSoftImageFileXRGB8N(const char* path, int64_t length) {
  return SoftImage_StartNarrow(path, length, SoftImage_StartFileLoadXRGB8);
}
int LoadSoftImageFileXRGB8(const char* path) { return LoadSoftImageFileXRGB8N(path, -1); }

int LoadSoftImageMem(const void* data, int size) { return SoftImage_StartMemLoad(data, size, IsAsyncLoadMode()); }
int LoadSoftImageMemARGB8(const void* data, int size) {
  return SoftImage_StartMemLoadARGB8(data, size, IsAsyncLoadMode());
}
int LoadSoftImageMemXRGB8(const void* data, int size) {
  return SoftImage_StartMemLoadXRGB8(data, size, IsAsyncLoadMode());
}
