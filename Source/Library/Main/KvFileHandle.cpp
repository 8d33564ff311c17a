// Korvan: file handles ("File", kind 17): streams opened by path through the
// PathStreamTable, or memory images, read as bytes or as text converted into
// the default char encoding; opens, reads and seeks can run as asynchronous
// loads. Also the file system's start and end, size and find queries by path
// and lists of file information. Leans on KvHandle, KvASyncLoad and KvChar.
#include <cstring>

#include "KvASyncLoad.h"
#include "KvChar.h"
#include "KvCharDefault.h"
#include "KvFile.h"
#include "KvFileInternal.h"
#include "KvFileTestHooks.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "KvThreadLayer.h"

static constexpr int kFileHandleMax = 32768;
static constexpr int64_t kDetectBytes = 1048576;  // text checked by the encoding heuristic
static constexpr int kCharScratchBytes = 64;      // the most one character takes

static int FileSystemReady = 0;

// ---------------------------------------------------------------- the handle record

static FileHandleCheckHook TestCheckHook = nullptr;

FileHandleCheckHook FileHandle_SetTestCheckHook(FileHandleCheckHook hook) {
  return __atomic_exchange_n(&TestCheckHook, hook, __ATOMIC_ACQ_REL);
}

static bool IsFileHandle(int handle) {
  return handle > 0 && ((handle & KV_HANDLE_KIND_MASK) >> KV_HANDLE_KIND_SHIFT) == KV_HANDLEKIND_FILE;
}

FileHandleData* FileHandle_Get(int handle) {
  if (!IsFileHandle(handle)) return nullptr;
  HandleHeader* record = LookupHandle(handle);
  if (!record) return nullptr;
  const int32_t loads = __atomic_load_n(&record->LoadCount, __ATOMIC_ACQUIRE);
  if (loads != 0) {
    const int32_t slot = record->LoadRequestSlot;
    if (FileHandleCheckHook hook = __atomic_load_n(&TestCheckHook, __ATOMIC_ACQUIRE)) hook(handle);
    // The count and the slot were read without the lock: by now the load may
    // have ended and its request gone, which CompleteLoadNow refuses. Then,
    // as when the runner cannot take the request, the count is waited for.
    if ((loads != 1 || slot < 0 || CompleteLoadNow(slot) != 0) && WaitUntilLoaded(handle) != 0) return nullptr;
    record = LookupHandle(handle);
    if (!record || __atomic_load_n(&record->LoadCount, __ATOMIC_ACQUIRE) != 0) return nullptr;
  }
  FileHandleData* file = (FileHandleData*)record;
  return file->Stream.ops.Read ? file : nullptr;  // a handle whose open has not filled it
}

// The record as a job sees it: valid, its own load still counted.
static FileHandleData* FileHandle_FromJob(int handle) {
  return IsFileHandle(handle) ? (FileHandleData*)LookupHandle(handle) : nullptr;
}

static void FileHandle_InitRecord(HandleHeader*) {}

// Releases the stream and the image; the deletion goes on.
static int FileHandle_TermRecord(HandleHeader* record) {
  FileHandleData* file = (FileHandleData*)record;
  if (file->Type == FileHandleType_Normal) {
    if (file->OpenedStream) PathStream_Close(file->OpenedStream);
    file->OpenedStream = 0;
  } else if (file->Image) {
    if (file->Stream.ops.Close) file->Stream.ops.Close(file->Stream.data);
    file->Stream.data = 0;
    if (file->OwnsImage) KV_FREE(file->Image);
    file->Image = nullptr;
  }
  return 0;
}

static int64_t FileHandle_StreamSize(StreamInterface* stream) {
  const int64_t position = stream->ops.Tell(stream->data);
  stream->ops.Seek(stream->data, 0, 2);
  const int64_t size = stream->ops.Tell(stream->data);
  stream->ops.Seek(stream->data, position, 0);
  return size;
}

static void FileHandle_Dump(HandleHeader* record) {
  FileHandleData* file = (FileHandleData*)record;
  if (!file->Stream.ops.Tell) return;
  if (file->Type == FileHandleType_Normal) {
    const int64_t position = file->Stream.ops.Tell(file->Stream.data);
    LogPrintfWide(u"Handle:0x%08x Type:Normal    FileSize:%lld CurrentPos:%lld", record->Handle,
                  (long long)FileHandle_StreamSize(&file->Stream), (long long)position);
  } else {
    LogPrintfWide(u"Handle:0x%08x Type:FullyLoad FileSize:%lld CurrentPos:%lld", record->Handle,
                  (long long)file->ImageSize, (long long)file->Stream.ops.Tell(file->Stream.data));
  }
}

// ---------------------------------------------------------------- the file system

int InitFileSystem() {
  if (FileSystemReady) return -1;
  LogWriteUtf16(u"ファイルアクセス処理の初期化...");
  if (InitHandleKind(KV_HANDLEKIND_FILE, sizeof(FileHandleData), kFileHandleMax, FileHandle_InitRecord,
                     FileHandle_TermRecord, FileHandle_Dump, u"File") != 0 ||
      OsFile_Init() != 0) {
    LogWriteUtf16(u"失敗\n");
    return -1;
  }
  LogWriteUtf16(u"成功\n");
  FileSystemReady = 1;
  return 0;
}

int TermFileSystem() {
  if (!FileSystemReady || OsFile_Term() != 0) return -1;
  TermHandleKind(KV_HANDLEKIND_FILE);
  FileSystemReady = 0;
  return 0;
}

static bool EnsureFileSystem() { return FileSystemReady || InitFileSystem() == 0; }

// ---------------------------------------------------------------- queued work

// Queues a request built by pack (called twice: counting, then writing) for
// the handle. 0, or -1 (the request freed).
template <typename Pack>
static int FileHandle_Queue(int handle, LoadProcessFunction process, Pack pack) {
  int32_t bytes = 0;
  pack(nullptr, &bytes);
  LoadRequest* request = AllocLoadRequest(bytes);
  if (!request) return -1;
  int32_t cursor = 0;
  pack(GetLoadRequestArgs(request), &cursor);
  request->Process = process;
  return QueueHandleLoadRequest(handle, request);
}

// Ends a job's load with its result; a failed open deletes its handle.
static void FileHandle_EndJob(int handle, int result, bool deleteOnFailure) {
  if (FileHandleData* file = FileHandle_FromJob(handle)) file->Header.LoadResult = result;
  EndHandleLoad(handle);
  if (deleteOnFailure && result != 0) DeleteHandle(handle, 0, 0);
}

// ---------------------------------------------------------------- opening

static int FileHandle_OpenStep(int handle, const WCHAR* path, int asyncRead) {
  FileHandleData* file = FileHandle_FromJob(handle);
  if (!file || file->Type != FileHandleType_Normal) return -1;
  const uint64_t stream = PathStream_Open(path, 0, 1, asyncRead ? 1 : 0);
  if (!stream) return -1;
  file->OpenedStream = stream;
  file->Stream.ops = *GetFileStreamOps();
  file->Stream.data = stream;
  return 0;
}

typedef int (*FileHandleOpenStep)(int handle, const WCHAR* path, int asyncRead);

// A queued open: the handle, the absolute path and the asynchronous-read flag.
static int FileHandle_RunOpenJob(LoadRequest* request, FileHandleOpenStep step) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(args, &cursor);
  const WCHAR* path = UnpackLoadArgString(args, &cursor);
  const int asyncRead = UnpackLoadArgInt(args, &cursor);
  FileHandle_EndJob(handle, step(handle, path, asyncRead), true);
  return 0;
}

static int FileHandle_OpenJob(LoadRequest* request) { return FileHandle_RunOpenJob(request, FileHandle_OpenStep); }

// A new "File" handle of the type, or -1.
static int FileHandle_New(int type) {
  if (!EnsureFileSystem()) return -1;
  const int handle = NewHandle(KV_HANDLEKIND_FILE, 0, -1);
  if (handle < 0) return -1;
  FileHandleData* file = (FileHandleData*)LookupHandle(handle);
  file->Type = type;
  file->ImageSize = -1;
  return handle;
}

// Queues the open of an absolute form of the path (a later change of the
// current directory must not matter), or runs it now.
static int FileHandle_StartOpen(int handle, const WCHAR* path, int asyncLoad, LoadProcessFunction job,
                                FileHandleOpenStep step, int asyncRead) {
  if (!asyncLoad) return step(handle, path, asyncRead);
  WCHAR absolute[1024];
  if (MakeAbsolutePathW(path, absolute, sizeof absolute, nullptr) != 0) return -1;
  return FileHandle_Queue(handle, job, [&](void* area, int32_t* at) {
    PackLoadArgInt(area, at, handle);
    PackLoadArgString(area, at, absolute);
    PackLoadArgInt(area, at, asyncRead);
  });
}

int FileHandle_OpenW(const WCHAR* path, int asyncRead, int asyncLoad) {
  if (!path) return 0;
  const int handle = FileHandle_New(FileHandleType_Normal);
  if (handle < 0) return 0;
  if (FileHandle_StartOpen(handle, path, asyncLoad, FileHandle_OpenJob, FileHandle_OpenStep, asyncRead) != 0) {
    DeleteHandle(handle, 0, 0);
    return 0;
  }
  return handle;
}

int FileHandle_Open(const char* path, int asyncRead) {
  WCHAR wide[KV_FILE_PATH_UNITS];
  if (File_NarrowToWide(path, wide, sizeof wide) != 0) return 0;
  return FileHandle_OpenW(wide, asyncRead, IsAsyncLoadMode());
}

int FileHandle_OpenN(const char* path, int length, int asyncRead) {
  return File_CallCounted(path, length, 0, [&](const char* copy) { return FileHandle_Open(copy, asyncRead); });
}

// Makes the handle read the image through a memory stream. 0, or -1 when the
// stream cannot be made (the handle is left without an image).
static int FileHandle_SetImage(FileHandleData* file, void* image, int64_t size, int ownsImage) {
  MemoryStreamData* memory = MemoryStream_Open(image, size);
  if (!memory) return -1;
  file->OwnsImage = ownsImage;
  file->Image = image;
  file->ImageSize = size;
  file->Stream.ops = *GetMemoryStreamOps();
  file->Stream.data = (uint64_t)(uintptr_t)memory;
  return 0;
}

// Reads the whole file into a tracked block; a short read is a failure, never
// an image with a tail of stale bytes.
static int FileHandle_FullyLoadStep(int handle, const WCHAR* path, int) {
  FileHandleData* file = FileHandle_FromJob(handle);
  if (!file || file->Type != FileHandleType_FullyLoad) return -1;
  const uint64_t stream = PathStream_Open(path, 0, 1, 0);
  if (!stream) return -1;
  PathStream_Seek(stream, 0, 2);
  const int64_t size = PathStream_Tell(stream);
  PathStream_Seek(stream, 0, 0);
  void* image = size >= 0 ? KV_ALLOC(size > 0 ? (uint64_t)size : 1) : nullptr;
  const bool read = image && (size == 0 || PathStream_Read(image, (uint64_t)size, 1, stream) == 1);
  PathStream_Close(stream);
  if (!read || FileHandle_SetImage(file, image, size, 1) != 0) {
    KV_FREE(image);
    return -1;
  }
  return 0;
}

static int FileHandle_FullyLoadJob(LoadRequest* request) {
  return FileHandle_RunOpenJob(request, FileHandle_FullyLoadStep);
}

int FileHandle_FullyLoadW(const WCHAR* path, int asyncLoad) {
  if (!path) return -1;
  const int handle = FileHandle_New(FileHandleType_FullyLoad);
  if (handle < 0) return -1;
  if (FileHandle_StartOpen(handle, path, asyncLoad, FileHandle_FullyLoadJob, FileHandle_FullyLoadStep, 0) != 0) {
    DeleteHandle(handle, 0, 0);
    return -1;
  }
  return handle;
}

int FileHandle_FullyLoad(const char* path) {
  WCHAR wide[KV_FILE_PATH_UNITS];
  if (File_NarrowToWide(path, wide, sizeof wide) != 0) return -1;
  return FileHandle_FullyLoadW(wide, IsAsyncLoadMode());
}

int FileHandle_FullyLoadN(const char* path, int length) {
  return File_CallCounted(path, length, -1, [](const char* copy) { return FileHandle_FullyLoad(copy); });
}

int FileHandle_OpenMemory(const void* block, int64_t size) {
  const int handle = FileHandle_New(FileHandleType_FullyLoad);
  if (handle < 0) return 0;
  if (FileHandle_SetImage((FileHandleData*)LookupHandle(handle), (void*)block, size, 0) != 0) {
    DeleteHandle(handle, 0, 0);
    return 0;
  }
  return handle;
}

int FileHandle_Close(int handle) {
  if (!IsFileHandle(handle)) return -1;
  return DeleteHandle(handle, IsAsyncLoadMode(), 0);
}

int FileHandle_DeleteFullyLoaded(int handle) { return FileHandle_Close(handle); }

// ---------------------------------------------------------------- reading

static int64_t FileHandle_ReadStep(FileHandleData* file, void* destination, int64_t size) {
  return (int64_t)file->Stream.ops.Read(destination, 1, (uint64_t)size, file->Stream.data);
}

static int FileHandle_ReadJob(LoadRequest* request) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(args, &cursor);
  void* destination = UnpackLoadArgPointer(args, &cursor);
  const int64_t size = UnpackLoadArgInt64(args, &cursor);
  FileHandleData* file = FileHandle_FromJob(handle);
  FileHandle_EndJob(handle, file ? (int)FileHandle_ReadStep(file, destination, size) : -1, false);
  return 0;
}

static int FileHandle_SeekJob(LoadRequest* request) {
  const uint8_t* args = GetLoadRequestArgs(request);
  int32_t cursor = 0;
  const int handle = UnpackLoadArgInt(args, &cursor);
  const int64_t offset = UnpackLoadArgInt64(args, &cursor);
  const int origin = UnpackLoadArgInt(args, &cursor);
  FileHandleData* file = FileHandle_FromJob(handle);
  FileHandle_EndJob(handle, file ? file->Stream.ops.Seek(file->Stream.data, offset, origin) : -1, false);
  return 0;
}

int64_t FileHandle_Read(void* destination, int64_t size, int handle) {
  FileHandleData* file = FileHandle_Get(handle);
  if (!file || size < 0 || (!destination && size > 0)) return -1;
  if (!IsAsyncLoadMode()) return FileHandle_ReadStep(file, destination, size);
  return FileHandle_Queue(handle, FileHandle_ReadJob, [&](void* area, int32_t* at) {
    PackLoadArgInt(area, at, handle);
    PackLoadArgPointer(area, at, destination);
    PackLoadArgInt64(area, at, size);
  });
}

int FileHandle_Seek(int handle, int64_t offset, int origin) {
  FileHandleData* file = FileHandle_Get(handle);
  if (!file) return -1;
  if (!IsAsyncLoadMode()) return file->Stream.ops.Seek(file->Stream.data, offset, origin);
  return FileHandle_Queue(handle, FileHandle_SeekJob, [&](void* area, int32_t* at) {
    PackLoadArgInt(area, at, handle);
    PackLoadArgInt64(area, at, offset);
    PackLoadArgInt(area, at, origin);
  });
}

int64_t FileHandle_Tell(int handle) {
  FileHandleData* file = FileHandle_Get(handle);
  return file ? file->Stream.ops.Tell(file->Stream.data) : -1;
}

int64_t FileHandle_GetSize(int handle) {
  FileHandleData* file = FileHandle_Get(handle);
  return file ? FileHandle_StreamSize(&file->Stream) : -1;
}

// By position, not by the stream's end flag: 1 right after the last byte.
int FileHandle_Eof(int handle) {
  FileHandleData* file = FileHandle_Get(handle);
  if (!file) return -1;
  return file->Stream.ops.Tell(file->Stream.data) == FileHandle_StreamSize(&file->Stream) ? 1 : 0;
}

// Does not finish a pending load: 0 while one is pending.
int FileHandle_IsIdle(int handle) {
  if (!IsFileHandle(handle)) return -1;
  HandleHeader* record = LookupHandle(handle);
  if (!record) return -1;
  if (__atomic_load_n(&record->LoadCount, __ATOMIC_ACQUIRE) != 0) return 0;
  FileHandleData* file = (FileHandleData*)record;
  return file->Stream.ops.IdleCheck ? file->Stream.ops.IdleCheck(file->Stream.data) : -1;
}

int FileHandle_SetTextEncoding(int handle, int encoding) {
  FileHandleData* file = FileHandle_Get(handle);
  if (!file) return -1;
  file->TextEncoding = encoding;
  return 0;
}

const void* FileHandle_GetImage(int handle) {
  FileHandleData* file = FileHandle_Get(handle);
  return (file && file->Type == FileHandleType_FullyLoad) ? file->Image : nullptr;
}

int64_t FileHandle_GetImageSize(int handle) {
  FileHandleData* file = FileHandle_Get(handle);
  return (file && file->Type == FileHandleType_FullyLoad) ? file->ImageSize : -1;
}

// ---------------------------------------------------------------- text

void FileText_WaitIdle(StreamInterface* stream) {
  while (stream->ops.IdleCheck(stream->data) == 0) SleepMs(0);
}

int FileText_Encoding(const FileHandleData* file) {
  return file->TextEncoding != 0 ? file->TextEncoding : GetNarrowEncoding();
}

// Reads count bytes and waits for them; the bytes that arrived.
static uint64_t FileText_ReadBytes(StreamInterface* stream, void* destination, uint64_t elementSize) {
  const uint64_t got = stream->ops.Read(destination, elementSize, 1, stream->data);
  FileText_WaitIdle(stream);
  return got;
}

int FileText_DetectEncoding(FileHandleData* file) {
  StreamInterface* stream = &file->Stream;
  if (file->TextEncoding != 0 || stream->ops.Tell(stream->data) != 0) return 0;
  uint8_t head[3] = {0, 0, 0};
  const uint64_t got = stream->ops.Read(head, 1, 3, stream->data);
  FileText_WaitIdle(stream);
  if (got == 0) return -1;
  if (got >= 2 && head[0] == 0xFF && head[1] == 0xFE) {
    file->TextEncoding = KV_ENCODING_UTF16LE;
    stream->ops.Seek(stream->data, 2, 0);
    return 0;
  }
  if (got >= 2 && head[0] == 0xFE && head[1] == 0xFF) {
    file->TextEncoding = KV_ENCODING_UTF16BE;
    stream->ops.Seek(stream->data, 2, 0);
    return 0;
  }
  if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) {
    file->TextEncoding = KV_ENCODING_UTF8;
    stream->ops.Seek(stream->data, 3, 0);
    return 0;
  }
  // No mark: check the first MiB against each candidate. The first one whose
  // characters are all valid wins; else the one with the most valid ones.
  stream->ops.Seek(stream->data, 0, 2);
  int64_t size = stream->ops.Tell(stream->data);
  stream->ops.Seek(stream->data, 0, 0);
  if (size > kDetectBytes) size = kDetectBytes;
  if (size < 0) size = 0;
  uint8_t* text = (uint8_t*)KV_CALLOC((uint64_t)size + 4);
  if (!text) return 0;
  if (size > 0) stream->ops.Read(text, 1, (uint64_t)size, stream->data);
  FileText_WaitIdle(stream);
  stream->ops.Seek(stream->data, 0, 0);
  static const TextEncodingId candidates[] = {
      KV_ENCODING_UTF32LE, KV_ENCODING_UTF32BE, KV_ENCODING_UTF16LE, KV_ENCODING_UTF16BE, KV_ENCODING_SHIFTJIS,
      KV_ENCODING_UTF8,    KV_ENCODING_GBK,     KV_ENCODING_UHC,     KV_ENCODING_BIG5,
  };
  TextEncodingId best = 0;
  int bestCount = -1;
  for (TextEncodingId candidate : candidates) {
    int all = 0;
    const int count = Text_CheckEncoding(text, candidate, &all);
    if (all) {
      best = candidate;
      break;
    }
    if (count > bestCount) {
      best = candidate;
      bestCount = count;
    }
  }
  file->TextEncoding = best;
  KV_FREE(text);
  return 0;
}

// The most bytes one character of the encoding takes.
static int FileText_MaxCharBytes(int encoding) {
  switch (encoding) {
    case KV_ENCODING_UTF8: return 6;
    case KV_ENCODING_SHIFTJIS: case KV_ENCODING_GBK: case KV_ENCODING_UHC: case KV_ENCODING_BIG5: return 2;
    default: {
      const int unit = Text_UnitBytes(encoding);
      return unit == 2 ? 4 : unit;
    }
  }
}

int FileText_ReadChar(uint32_t* code, int unitSize, int* byteCount, StreamInterface* stream, int encoding) {
  uint8_t buffer[kCharScratchBytes + 8] = {};
  if (unitSize <= 0 || unitSize > 4 || FileText_ReadBytes(stream, buffer, (uint64_t)unitSize) == 0) return 0;
  int have = unitSize;
  const int limit = FileText_MaxCharBytes(encoding);
  // Add units until they make a whole character (the terminator behind them
  // marks where the known bytes end).
  for (;;) {
    const int size = Text_CharSize(buffer, encoding);
    if (size > 0 && size <= have) break;
    if (have + unitSize > limit) {  // no character: keep only its first unit
      stream->ops.Seek(stream->data, -(int64_t)(have - unitSize), 1);
      std::memset(buffer + unitSize, 0, (size_t)(have - unitSize));
      have = unitSize;
      break;
    }
    if (FileText_ReadBytes(stream, buffer + have, (uint64_t)unitSize) == 0) break;  // cut by the end of the file
    have += unitSize;
  }
  int bytes = 0;
  *code = Text_ReadChar(buffer, encoding, &bytes);
  if (bytes <= 0) *code = 0;
  if (byteCount) *byteCount = have;
  return 1;
}

char FileHandle_GetChar(int handle) {
  FileHandleData* file = FileHandle_Get(handle);
  if (!file) return 0;
  if (file->Stream.ops.Eof(file->Stream.data)) return (char)-1;
  uint8_t byte = 0;
  return FileText_ReadBytes(&file->Stream, &byte, 1) == 1 ? (char)byte : (char)-1;
}

int FileHandle_GetLine(char* destination, int size, int handle) {
  FileHandleData* file = FileHandle_Get(handle);
  if (!file || !destination) return -1;
  StreamInterface* stream = &file->Stream;
  if (stream->ops.Eof(stream->data) || FileText_DetectEncoding(file) != 0) return -1;
  const int encoding = FileText_Encoding(file);
  const int unit = Text_UnitBytes(encoding);
  const int narrow = GetNarrowEncoding();
  int stored = 0;  // bytes (units of the narrow encoding) stored
  while (stored < size - 1) {
    const int64_t before = stream->ops.Tell(stream->data);
    uint32_t code;
    if (!FileText_ReadChar(&code, unit, nullptr, stream, encoding) || code == 0) break;
    if (code == '\n') break;
    if (code == '\r') {
      const int64_t after = stream->ops.Tell(stream->data);
      uint32_t next;
      if (FileText_ReadChar(&next, unit, nullptr, stream, encoding)) {
        if (next != '\n') stream->ops.Seek(stream->data, after, 0);
        break;
      }
      destination[stored++] = '\r';  // the last byte of the file: kept with the line
      break;
    }
    uint8_t scratch[kCharScratchBytes];
    const uint32_t converted = Text_ConvertChar(code, encoding, narrow);
    const int bytes = converted ? Text_WriteCharSized(converted, narrow, scratch, sizeof scratch) : 0;
    if (bytes <= 0) continue;  // no such character in the char encoding
    if (stored + bytes > size - 1) {
      stream->ops.Seek(stream->data, before, 0);  // stays unread for the next line
      break;
    }
    std::memcpy(destination + stored, scratch, (size_t)bytes);
    stored += bytes;
  }
  if (size - stored >= 1) destination[stored] = 0;
  return stored;
}

// ---------------------------------------------------------------- queries by path

int64_t File_GetSize(const char* path) {
  const uint64_t stream = PathStream_OpenNarrow(path, 0, 1, 0);
  if (!stream) return -1;
  PathStream_Seek(stream, 0, 2);
  const int64_t size = PathStream_Tell(stream);
  PathStream_Close(stream);
  return size;
}

int64_t File_GetSizeN(const char* path, int length) {
  return File_CallCounted(path, length, int64_t{-1}, [](const char* copy) { return File_GetSize(copy); });
}

int64_t FileFind_First(const char* pattern, FileFindInfo* info) { return PathStream_FindFirstNarrow(pattern, info); }
int FileFind_Next(int64_t find, FileFindInfo* info) { return PathStream_FindNextNarrow(find, info); }
int FileFind_Close(int64_t find) { return PathStream_FindClose(find); }

int64_t FileFind_FirstN(const char* pattern, int length, FileFindInfo* info) {
  return File_CallCounted(pattern, length, int64_t{-1},
                          [&](const char* copy) { return FileFind_First(copy, info); });
}

// The list block: the count, then the records (kept 8-byte aligned).
struct FileInfoListBlock {
  int32_t Count;
  int32_t Reserved;
  FileFindInfo Entries[1];
};

static FileInfoListBlock* AsInfoList(int64_t list) {
  return (list == -1 || list == 0) ? nullptr : (FileInfoListBlock*)(uintptr_t)list;
}

// Counts the entries, then fills zeroed records in a second find. The folder
// may change in between: the count is what the second pass really filled.
int64_t FileInfoList_Create(const char* pattern) {
  int64_t find = PathStream_FindFirstNarrow(pattern, nullptr);
  if (find == -1) return -1;
  int64_t entries = 1;
  while (PathStream_FindNextNarrow(find, nullptr) != -1) ++entries;
  PathStream_FindClose(find);
  if (entries > INT32_MAX / (int64_t)sizeof(FileFindInfo)) return -1;
  FileInfoListBlock* block =
      (FileInfoListBlock*)KV_CALLOC(sizeof(FileInfoListBlock) + (uint64_t)(entries - 1) * sizeof(FileFindInfo));
  if (!block) return -1;
  int32_t filled = 0;
  find = PathStream_FindFirstNarrow(pattern, &block->Entries[0]);
  if (find != -1) {
    filled = 1;
    while (filled < entries && PathStream_FindNextNarrow(find, &block->Entries[filled]) != -1) ++filled;
    PathStream_FindClose(find);
  }
  block->Count = filled;
  return (int64_t)(uintptr_t)block;
}

int64_t FileInfoList_CreateN(const char* pattern, int length) {
  return File_CallCounted(pattern, length, int64_t{-1}, [](const char* copy) { return FileInfoList_Create(copy); });
}

int FileInfoList_Count(int64_t list) {
  FileInfoListBlock* block = AsInfoList(list);
  return block ? block->Count : -1;
}

int FileInfoList_Get(int index, FileFindInfo* destination, int64_t list) {
  FileInfoListBlock* block = AsInfoList(list);
  if (!block || !destination || index < 0 || index >= block->Count) return -1;
  *destination = block->Entries[index];
  return 0;
}

int FileInfoList_Free(int64_t list) {
  KV_FREE(AsInfoList(list));
  return 0;
}
