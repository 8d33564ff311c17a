// Korvan: loading models. The public load functions (path in narrow, counted
// or wide text, or a file image in memory with the application's file-read
// callbacks) make a "Model" handle and run the load at once or queue it to a
// load worker. The load reads the file whole and offers it to the user
// loaders (memory images only), the MV1 reader and the format loaders in a
// fixed order; the first base built becomes the model.
// Leans on the handles, the asynchronous loader, the file layer, the model
// load settings, the MV1 reader, the format loaders and model creation.
#include <cstring>

#include "KvASyncLoad.h"
#include "KvFile.h"
#include "KvHandle.h"
#include "KvLog.h"
#include "KvModel.h"
#include "KvModelBackend.h"
#include "KvModelLoaders.h"
#include "KvSystem.h"
#include "Windows/KvGraphicsWin.h"

int MV1_FlushBatchedDraw();

#include "KvModelTestHooks.h"

namespace {

// Counted in WCHAR units with the terminator included, so at most 2047 characters fit.
// MV1_SplitFolderAndName is given this count, while MakeAbsolutePathW is given the buffer's size
// in bytes.
constexpr int kPathUnits = 2048;

// Null means the back end's own shader setup is used; a set hook replaces it entirely.
ModelShaderCheckHook ShaderCheckHook;

// The back end's model shaders must be ready before a model is worth loading.
int PrepareModelShaders() { return ShaderCheckHook != nullptr ? ShaderCheckHook() : Backend_InitModelShaders(); }

// The built-in chain after the user loaders: MV1 first, then the formats.
int RunBuiltinLoaders(const ModelLoadSource* source, int async) {
  // Order decides who wins: a loader is tried only after all those before it have returned a
  // negative value for the same source.
  static int (*const kLoaders[])(const ModelLoadSource*, int) = {
      MV1_LoadMv1Image, ModelLoader_ReadMqo, ModelLoader_ReadX, ModelLoader_ReadPmx, ModelLoader_ReadPmd,
      ModelLoader_ReadVmdOnly};
  for (auto* loader : kLoaders) {
    const int base = loader(source, async);
    if (base >= 0) return base;
  }
  return -1;
}

// The model of a new base; the base goes when the model cannot be made.
int MakeModelOrDropBase(int modelHandle, int baseHandle, int async) {
  // Zero is success here, unlike the loaders, whose success is any value of zero or more. On
  // failure the base is deleted at once, so callers have no base left to clean up.
  if (MV1MakeModel(modelHandle, baseHandle, async) == 0) return 0;
  DeleteHandle(baseHandle, IsAsyncLoadMode(), 0);
  return -1;
}

// The end of a failed start: what is queued is drawn, the handle goes.
int DropStartedHandle(int modelHandle) {
  // Always returns -1, so a failed start can return this call directly.
  Backend_FlushVertices(0);
  MV1_FlushBatchedDraw();
  DeleteHandle(modelHandle, IsAsyncLoadMode(), 0);
  return -1;
}

// Stores a job's result in the handle, ends its load and drops the handle
// when the load failed.
int FinishJob(int modelHandle, int result) {
  // The handle may no longer be found by the time the job ends, hence the null check. The result
  // is stored before EndHandleLoad, and the handle is deleted only after its load has been ended.
  // A failed job returns its own negative result, a successful one whatever EndHandleLoad gave.
  HandleHeader* record = LookupHandle(modelHandle);
  if (record != nullptr) record->LoadResult = result;
  const int ended = EndHandleLoad(modelHandle);
  if (result < 0) {
    DeleteHandle(modelHandle, 0, 0);
    return result;
  }
  return ended;
}

// Worker side of MV1_LoadModelWithSettingsW. The arguments are found only by their position behind
// the cursor, so the order here must mirror the packing there: settings, handle, path, folder,
// name. A change to one side needs the same change to the other.
int LoadModelFileTask(LoadRequest* request) {
  const uint8_t* area = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  ModelLoadSettings settings;
  std::memcpy(&settings, UnpackLoadArgStruct(area, &cursor), sizeof settings);
  const int modelHandle = UnpackLoadArgInt(area, &cursor);
  const WCHAR* path = UnpackLoadArgString(area, &cursor);
  const WCHAR* folder = UnpackLoadArgString(area, &cursor);
  const WCHAR* name = UnpackLoadArgString(area, &cursor);
  return FinishJob(modelHandle, MV1_LoadModelFileCore(&settings, modelHandle, path, folder, name, 1));
}

// Worker side of MV1_LoadModelFromMemoryWithSettings, with the same rule on argument order. The
// image arrives as a bare pointer, so the application's buffer must stay valid until
// MV1_LoadModelImageCore has copied it; the callbacks and userData must stay usable through the
// load.
int LoadModelImageTask(LoadRequest* request) {
  const uint8_t* area = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  ModelLoadSettings settings;
  std::memcpy(&settings, UnpackLoadArgStruct(area, &cursor), sizeof settings);
  const int modelHandle = UnpackLoadArgInt(area, &cursor);
  const void* image = UnpackLoadArgPointer(area, &cursor);
  const int size = UnpackLoadArgInt(area, &cursor);
  auto read = reinterpret_cast<ModelFileReadFunction>(UnpackLoadArgPointer(area, &cursor));
  auto release = reinterpret_cast<ModelFileReleaseFunction>(UnpackLoadArgPointer(area, &cursor));
  void* userData = UnpackLoadArgPointer(area, &cursor);
  return FinishJob(modelHandle,
                   MV1_LoadModelImageCore(&settings, modelHandle, image, size, read, release, userData, 1));
}

}  // namespace

// Gives code outside this file access to the check, which itself has internal linkage.
int MV1_PrepareModelShaders() { return PrepareModelShaders(); }

// Hands back the previous hook so a test can restore it afterwards; passing null returns to the
// back end's own setup.
ModelShaderCheckHook ModelTest_SetShaderCheckHook(ModelShaderCheckHook hook) {
  ModelShaderCheckHook previous = ShaderCheckHook;
  ShaderCheckHook = hook;
  return previous;
}

// ---------------------------------------------------------------- public entry points

int MV1_LoadModelW(const WCHAR* path) {
  ModelLoadSettings settings;
  std::memset(&settings, 0, sizeof settings);
  // The settings are captured at the time of the call and travel with the load by value, so a
  // queued job works from this copy.
  MV1_CaptureLoadSettings(&settings);
  return MV1_LoadModelWithSettingsW(&settings, path, IsAsyncLoadMode());
}

int MV1_LoadModelWithLength(const char* path, int length) {
  if (path == nullptr) return -1;
  // A negative length is turned into 0 because MV1_WithWide is given -1 for text without a count,
  // as MV1_LoadModel does. Passed through, a length of -1 would be taken as that case instead of
  // as empty text.
  return MV1_WithWide(path, length < 0 ? 0 : length, [](const WCHAR* wide) { return MV1_LoadModelW(wide); });
}

int MV1_LoadModel(const char* path) {
  if (path == nullptr) return -1;
  return MV1_WithWide(path, -1, [](const WCHAR* wide) { return MV1_LoadModelW(wide); });
}

int MV1_LoadModelFromMemory(const void* image, int size, ModelFileReadFunction read,
                            ModelFileReleaseFunction release, void* userData) {
  ModelLoadSettings settings;
  std::memset(&settings, 0, sizeof settings);
  MV1_CaptureLoadSettings(&settings);
  return MV1_LoadModelFromMemoryWithSettings(&settings, image, size, read, release, userData, IsAsyncLoadMode());
}

// ---------------------------------------------------------------- starting a load

int MV1_LoadModelWithSettingsW(const ModelLoadSettings* settings, const WCHAR* path, int async) {
  if (path == nullptr) return -1;
  WCHAR name[kPathUnits], folder[kPathUnits];
  // Done before the handle is made, so a path that cannot be split returns without anything to
  // undo.
  if (MV1_SplitFolderAndName(path, name, kPathUnits, folder, kPathUnits) != 0) return -1;
  WaitWhileInactive();
  const int modelHandle = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
  if (modelHandle < 0) return -1;

  if (async) {
    // With a null area the pack calls only advance the count. The same five calls are then
    // repeated on the real area, and both runs must stay identical or the request would be
    // allocated with the wrong size.
    int32_t bytes = 0;
    PackLoadArgStruct(nullptr, &bytes, settings, sizeof *settings);
    PackLoadArgInt(nullptr, &bytes, modelHandle);
    PackLoadArgString(nullptr, &bytes, path);
    PackLoadArgString(nullptr, &bytes, folder);
    PackLoadArgString(nullptr, &bytes, name);
    LoadRequest* request = AllocLoadRequest(bytes);
    if (request != nullptr) {
      uint8_t* area = GetLoadRequestArgs(request);
      int32_t cursor = 0;
      PackLoadArgStruct(area, &cursor, settings, sizeof *settings);
      PackLoadArgInt(area, &cursor, modelHandle);
      PackLoadArgString(area, &cursor, path);
      PackLoadArgString(area, &cursor, folder);
      PackLoadArgString(area, &cursor, name);
      // Set before queueing, since a worker may pick the request up as soon as it is queued.
      request->Process = LoadModelFileTask;
      // A returned handle means only that the load was queued. The outcome comes later through
      // FinishJob, which deletes the handle if the load failed.
      if (QueueHandleLoadRequest(modelHandle, request) == 0) return modelHandle;
    }
    return DropStartedHandle(modelHandle);
  }
  if (MV1_LoadModelFileCore(settings, modelHandle, path, folder, name, 0) >= 0) return modelHandle;
  return DropStartedHandle(modelHandle);
}

int MV1_LoadModelFromMemoryWithSettings(const ModelLoadSettings* settings, const void* image, int size,
                                        ModelFileReadFunction read, ModelFileReleaseFunction release,
                                        void* userData, int async) {
  // A size of 0 is accepted and goes on to the loaders as an empty image.
  if (image == nullptr || size < 0) return -1;
  WaitWhileInactive();
  const int modelHandle = NewHandle(KV_HANDLEKIND_MODEL, 0, -1);
  if (modelHandle < 0) return -1;

  if (async) {
    int32_t bytes = 0;
    // Pass 0 packs into a null area, so the cursor ends as the byte count needed; pass 1 allocates
    // that many bytes and packs for real. Sharing one set of pack calls keeps the two passes in
    // step. A failed allocation or a refused queueing leaves the loop and drops the handle below.
    for (int pass = 0; pass < 2; pass++) {
      LoadRequest* request = nullptr;
      uint8_t* area = nullptr;
      if (pass == 1) {
        request = AllocLoadRequest(bytes);
        if (request == nullptr) break;
        area = GetLoadRequestArgs(request);
      }
      int32_t cursor = 0;
      PackLoadArgStruct(area, &cursor, settings, sizeof *settings);
      PackLoadArgInt(area, &cursor, modelHandle);
      PackLoadArgPointer(area, &cursor, image);
      PackLoadArgInt(area, &cursor, size);
      PackLoadArgPointer(area, &cursor, reinterpret_cast<const void*>(read));
      PackLoadArgPointer(area, &cursor, reinterpret_cast<const void*>(release));
      PackLoadArgPointer(area, &cursor, userData);
      if (pass == 0) {
        bytes = cursor;
        continue;
      }
      request->Process = LoadModelImageTask;
      if (QueueHandleLoadRequest(modelHandle, request) == 0) return modelHandle;
    }
    return DropStartedHandle(modelHandle);
  }
  if (MV1_LoadModelImageCore(settings, modelHandle, image, size, read, release, userData, 0) >= 0) return modelHandle;
  return DropStartedHandle(modelHandle);
}

// ---------------------------------------------------------------- the load

int MV1_LoadModelFileCore(const ModelLoadSettings* settings, int modelHandle, const WCHAR* path, const WCHAR* folder,
                          const WCHAR* name, int async) {
  // Used only in log messages; the file itself is opened with the path as given.
  WCHAR fullPath[kPathUnits];
  if (MakeAbsolutePathW(path, fullPath, sizeof fullPath, nullptr) != 0) {
    std::memset(fullPath, 0, sizeof fullPath);
    // Copies at most 2047 units, indexes 0 to 2046, so the last unit keeps its zero from the
    // memset and a longer path is cut but still terminated.
    for (int i = 0; i < kPathUnits - 1 && path[i] != 0; i++) fullPath[i] = path[i];
  }
  if (!ModelSystem.Initialized || PrepareModelShaders() < 0) return -1;

  const uint64_t stream = PathStream_Open(path, 0, 0, 0);
  if (stream == 0) {
    LogPrintfUtf16(u"Model File Open Error : %s\n", fullPath);
    return -1;
  }
  // The size is taken from the position at the end of the file; without the seek back, the read
  // would start there.
  PathStream_Seek(stream, 0, SEEK_END);
  const int64_t size = PathStream_Tell(stream);
  PathStream_Seek(stream, 0, SEEK_SET);
  uint8_t* image = nullptr;
  // The size must fit the 32-bit FileSize, with room for one extra byte. The largest accepted file
  // is 2147483646 bytes, giving an allocation of 2147483647. A negative or larger size leaves the
  // image null and ends in the allocation error below.
  if (size >= 0 && size < INT32_MAX) image = static_cast<uint8_t*>(KV_MODEL_ALLOC(uint64_t(size) + 1));
  if (image == nullptr) {
    LogPrintfUtf16(u"Model File Memory Alloc Error : %s\n", fullPath);
    PathStream_Close(stream);
    return -1;
  }
  // The file is read as one element of its full size, so 1 means everything arrived and a partial
  // read counts as failure. An empty file skips the read.
  if (size > 0 && PathStream_Read(image, uint64_t(size), 1, stream) != 1) {
    // A file that cannot be read whole is one nobody can take.
    PathStream_Close(stream);
    TrackedFree(image);
    LogPrintfUtf16(u"Model File Open Error : %s\n", fullPath);
    return -1;
  }
  // A zero byte follows the data but is not counted in FileSize, so a loader that scans the image
  // as text meets a terminator.
  image[size] = 0;
  PathStream_Close(stream);

  ModelLoadSource source;
  std::memset(&source, 0, sizeof source);
  source.Settings = *settings;
  source.FileImage = image;
  source.FileSize = int32_t(size);
  // The source borrows the caller's strings and the image, all of which are good only for the
  // duration of the loader calls.
  source.FilePath = path;
  source.ModelName = name;
  source.Folder = folder;
  source.FileCallbacks = nullptr;

  const int baseHandle = RunBuiltinLoaders(&source, async);
  if (baseHandle < 0) {
    TrackedFree(image);
    return -1;
  }
  MV1_Backend_CreateBaseVertexBuffers(baseHandle, 1, async);
  // The image is freed once the vertex buffers are made, before the model is built, so a base must
  // not keep pointers into it.
  TrackedFree(image);
  if (MakeModelOrDropBase(modelHandle, baseHandle, async) != 0) {
    LogPrintfUtf16(u"MV1MakeModel Error : %s\n", fullPath);
    return -1;
  }
  return 0;
}

int MV1_LoadModelImageCore(const ModelLoadSettings* settings, int modelHandle, const void* fileImage, int size,
                           ModelFileReadFunction read, ModelFileReleaseFunction release, void* userData, int async) {
  if (!ModelSystem.Initialized || PrepareModelShaders() < 0) return -1;
  if (fileImage == nullptr || size < 0) return -1;
  // The load works on its own copy, which adds the terminating zero byte: an image of 100 bytes
  // takes 101. Once copied, the loaders read this block and not the application's buffer.
  auto* image = static_cast<uint8_t*>(KV_MODEL_ALLOC(uint64_t(size) + 1));
  if (image == nullptr) {
    LogWriteUtf16(u"モデルファイルイメージのデータを格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  if (size > 0) std::memcpy(image, fileImage, size_t(size));
  image[size] = 0;

  // Lives on this stack frame and is reached through the source, so a loader must not keep the
  // pointer after it returns.
  ModelFileReadCallbacks callbacks;
  callbacks.Read = read;
  callbacks.Release = release;
  callbacks.UserData = userData;
  ModelLoadSource source;
  std::memset(&source, 0, sizeof source);
  source.Settings = *settings;
  source.FileImage = image;
  source.FileSize = size;
  source.FilePath = u"";
  source.ModelName = u"";
  source.Folder = nullptr;
  source.FileCallbacks = &callbacks;

  int baseHandle = -1;
  // User loaders run in slot order, empty slots are skipped, and the first result of zero or more
  // ends the search. They receive only the source, without the async flag. The built-in loaders
  // run only if none of them gave a base.
  for (int i = 0; i < ModelSystem.LoaderCount && baseHandle < 0; i++) {
    ModelLoaderFunction loader = ModelSystem.Loaders[i];
    if (loader != nullptr) baseHandle = loader(&source);
  }
  if (baseHandle < 0) baseHandle = RunBuiltinLoaders(&source, async);
  if (baseHandle < 0) {
    TrackedFree(image);
    return -1;
  }
  MV1_Backend_CreateBaseVertexBuffers(baseHandle, 1, async);
  // Both outcomes below need the copy gone, so it is freed here once, ahead of model creation.
  TrackedFree(image);
  if (MakeModelOrDropBase(modelHandle, baseHandle, async) != 0) {
    LogWriteUtf16(u"モデルファイルイメージからのモデル基本データからモデルデータへの変換に失敗しました\n");
    return -1;
  }
  return 0;
}
