// Korvan: the Windows half of file access: read-only files read directly or
// through a FileAccessThread of their own (with an optional 128 KiB
// read-ahead), finds, the current directory, write-only and temporary files.
// Every call goes through the WinApiTable; texts through the WinAPI_ wrappers.
#include <atomic>
#include <cstring>

#include "KvCharDefault.h"
#include "KvCharFormat.h"
#include "KvFile.h"
#include "KvFileInternal.h"
#include "KvFileTestHooks.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "KvWinAPI.h"
#include "KvWinAPIWrap.h"

static constexpr uint64_t kPieceBytes = 0xFFFFFFFFull;  // the most one platform read or write moves

// Test hooks: hold the threads before their read commands; count the threads.
static std::atomic<int> TestHold{0};
static std::atomic<int> ThreadsStarted{0};

int FileAccess_SetTestHold(int hold) { return TestHold.exchange(hold); }
int FileAccess_GetThreadsStarted() { return ThreadsStarted.load(); }
int64_t FileAccess_GetCacheFill(uint64_t file) {
  ReadOnlyFileAccess* record = (ReadOnlyFileAccess*)(uintptr_t)file;
  return __atomic_load_n(&record->Block.CacheFill, __ATOMIC_ACQUIRE);
}

static HANDLE OpenForReading(const WCHAR* path) {
  return WinAPI_CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
}

static void WaitForDone(FileAccessBlock* block) { WinApi.WaitForSingleObject(block->DoneEvent, INFINITE); }

// Hands the block's command to the thread; the done event must be set.
static void IssueCommand(FileAccessBlock* block, int command) {
  block->Command = command;
  WinApi.ResetEvent(block->DoneEvent);
  WinApi.SetEvent(block->CommandEvent);
}

// ---------------------------------------------------------------- the access thread

// Reads up to size bytes at position; a position the system refuses delivers
// nothing rather than bytes from wherever the file happens to stand.
static uint32_t ReadAt(HANDLE file, int64_t position, void* destination, uint32_t size) {
  if (OsFile_Seek64(file, position) != 0) return 0;
  DWORD got = 0;
  WinApi.ReadFile(file, destination, size, &got, nullptr);
  return got;
}

// The idle read-ahead: fills the cache after its content.
static void FillCache(FileAccessBlock* block) {
  const int64_t fill = block->CacheFill;
  if (!block->File || fill >= KV_FILE_CACHE_BYTES) return;
  uint32_t got = ReadAt(block->File, block->CacheStart + fill, block->Cache + fill, (uint32_t)(KV_FILE_CACHE_BYTES - fill));
  __atomic_store_n(&block->CacheFill, fill + got, __ATOMIC_RELEASE);
}

static void RunRead(FileAccessBlock* block) {
  while (TestHold.load()) WinApi.Sleep(1);
  uint8_t* destination = (uint8_t*)block->ReadDestination;
  int64_t position = block->ReadPosition;
  uint32_t size = block->ReadSize;
  uint32_t delivered = 0;
  const int64_t fill = block->CacheFill;
  if (block->Cache && fill > 0 && block->CacheStart == position) {
    const uint32_t fromCache = (int64_t)size < fill ? size : (uint32_t)fill;
    std::memcpy(destination, block->Cache, fromCache);
    std::memmove(block->Cache, block->Cache + fromCache, (size_t)(fill - fromCache));
    destination += fromCache;
    position += fromCache;
    size -= fromCache;
    delivered += fromCache;
    block->CacheStart += fromCache;
    __atomic_store_n(&block->CacheFill, fill - fromCache, __ATOMIC_RELEASE);
  }
  if (size > 0) {
    const uint32_t got = ReadAt(block->File, position, destination, size);
    delivered += got;
    if (block->Cache) {
      block->CacheStart = position + got;
      __atomic_store_n(&block->CacheFill, (int64_t)0, __ATOMIC_RELEASE);
    }
  }
  block->ReadSize = delivered;  // the bytes that arrived, from the cache and the file
}

// Serves one threaded file: open, read, seek, close and end commands, and
// with a cache the read-ahead whenever no command came for 100 ms.
static DWORD WINAPI FileAccessThread(LPVOID argument) {
  FileAccessBlock* block = (FileAccessBlock*)argument;
  for (;;) {
    if (block->Cache) {
      if (WinApi.WaitForSingleObject(block->CommandEvent, KV_FILE_CACHE_IDLE_MS) == WAIT_TIMEOUT) {
        FillCache(block);
        continue;
      }
    } else {
      WinApi.WaitForSingleObject(block->CommandEvent, INFINITE);
    }
    WinApi.ResetEvent(block->CommandEvent);
    WinApi.ResetEvent(block->DoneEvent);
    switch (block->Command) {
      case FileAccess_Open: {
        HANDLE file = OpenForReading(block->Path);
        if (file == INVALID_HANDLE_VALUE) {
          block->OpenFailed = 1;
          WinApi.SetEvent(block->DoneEvent);
          block->Ended = 1;
          return 1;
        }
        block->File = file;
        break;
      }
      case FileAccess_CloseFile:
        if (block->File) WinApi.CloseHandle(block->File);
        block->File = nullptr;
        break;
      case FileAccess_Read:
        RunRead(block);
        break;
      case FileAccess_Seek:
        if (block->File) OsFile_Seek64(block->File, block->SeekPosition);
        if (block->Cache) {
          block->CacheStart = block->SeekPosition;
          __atomic_store_n(&block->CacheFill, (int64_t)0, __ATOMIC_RELEASE);
        }
        break;
      case FileAccess_End:
        if (block->File) WinApi.CloseHandle(block->File);
        block->File = nullptr;
        WinApi.SetEvent(block->DoneEvent);
        block->Ended = 1;
        return 1;
      default:
        break;
    }
    WinApi.SetEvent(block->DoneEvent);
  }
}

// Releases what a threaded open made: the thread (after it has left), the
// events and the cache.
static void ReleaseThreaded(FileAccessBlock* block) {
  if (block->Thread) {
    WinApi.WaitForSingleObject(block->Thread, INFINITE);
    WinApi.CloseHandle(block->Thread);
  }
  if (block->CommandEvent) WinApi.CloseHandle(block->CommandEvent);
  if (block->DoneEvent) WinApi.CloseHandle(block->DoneEvent);
  KV_FREE(block->Cache);
  block->Thread = block->CommandEvent = block->DoneEvent = nullptr;
  block->Cache = nullptr;
}

// ---------------------------------------------------------------- read-only files

int OsFile_OpenRead(ReadOnlyFileAccess* file, const WCHAR* path, int cache) {
  EnsureWinApiTable();
  FileAccessBlock* block = &file->Block;
  file->CacheFlag = cache != 0;
  block->Cache = nullptr;
  file->Threaded = (cache || file->Async) ? 1 : 0;
  // The thread opens the path from the block; one that does not fit is refused.
  if (file->Threaded && Wide_LengthPlain(path) >= KV_FILE_PATH_UNITS) return -1;

  HANDLE handle = OpenForReading(path);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  DWORD high = 0;
  const DWORD low = WinApi.GetFileSize(handle, &high);
  if (low == INVALID_FILE_SIZE && WinApi.GetLastError() != 0) {
    WinApi.CloseHandle(handle);
    return -1;
  }
  file->Size = (int64_t)(((uint64_t)high << 32) | low);
  if (!file->Threaded) {
    file->Direct = handle;
    return 0;
  }
  WinApi.CloseHandle(handle);

  if (cache) {
    block->Cache = (uint8_t*)KV_ALLOC(KV_FILE_CACHE_BYTES);
    if (!block->Cache) {
      LogWriteUtf16(u"ファイル読み込みキャッシュ用メモリの確保に失敗しました\n");
      return -1;
    }
  }
  block->File = nullptr;
  block->CommandEvent = WinApi.CreateEventA(nullptr, TRUE, FALSE, nullptr);
  block->DoneEvent = WinApi.CreateEventA(nullptr, TRUE, TRUE, nullptr);
  DWORD threadId = 0;
  if (block->CommandEvent && block->DoneEvent)
    block->Thread = WinApi.CreateThread(nullptr, 0, FileAccessThread, block, 0, &threadId);
  if (!block->Thread) {
    ReleaseThreaded(block);
    LogWriteUtf16(u"ファイルアクセス専用スレッドの作成に失敗しました\n");
    return -1;
  }
  ThreadsStarted.fetch_add(1);
  block->ThreadId = threadId;
  WinApi.SetThreadPriority(block->Thread, THREAD_PRIORITY_LOWEST);

  std::memcpy(block->Path, path, ((size_t)Wide_LengthPlain(path) + 1) * sizeof(WCHAR));
  IssueCommand(block, FileAccess_Open);
  WaitForDone(block);
  if (block->OpenFailed) {
    ReleaseThreaded(block);
    LogWriteUtf16(u"ファイルのオープンに失敗しました\n");
    return -1;
  }
  return 0;
}

int OsFile_CloseRead(ReadOnlyFileAccess* file) {
  if (!file->Threaded) {
    if (!WinApi.CloseHandle(file->Direct)) return -1;
    file->Direct = nullptr;
    return 0;
  }
  FileAccessBlock* block = &file->Block;
  WaitForDone(block);
  IssueCommand(block, FileAccess_End);
  WaitForDone(block);
  ReleaseThreaded(block);
  return 0;
}

uint64_t OsFile_ReadBytes(void* destination, uint64_t elementSize, uint64_t count, ReadOnlyFileAccess* file) {
  const uint64_t requested = elementSize * count;
  uint8_t* at = (uint8_t*)destination;
  uint64_t delivered = 0;
  if (!file->Threaded) {
    while (delivered < requested) {
      const uint64_t left = requested - delivered;
      const DWORD piece = (DWORD)(left > kPieceBytes ? kPieceBytes : left);
      DWORD got = 0;
      WinApi.ReadFile(file->Direct, at + delivered, piece, &got, nullptr);  // got: the bytes read, also on failure
      delivered += got;
      if (got != piece) break;
    }
    return delivered;
  }
  // Threaded: one command at a time, each below 4 GiB. With the asynchronous
  // flag only the last piece is still running when this returns.
  FileAccessBlock* block = &file->Block;
  int64_t position = file->Position;
  for (uint64_t issued = 0; issued < requested;) {
    const uint64_t left = requested - issued;
    const uint32_t piece = (uint32_t)(left > kPieceBytes ? kPieceBytes : left);
    WaitForDone(block);
    block->ReadDestination = at + issued;
    block->ReadPosition = position;
    block->ReadSize = piece;
    IssueCommand(block, FileAccess_Read);
    issued += piece;
    position += piece;
    if (file->Async) continue;
    WaitForDone(block);
    delivered += block->ReadSize;
    if (block->ReadSize != piece) break;
  }
  return file->Async ? requested : delivered;
}

int OsFile_SeekRead(ReadOnlyFileAccess* file, int64_t position) {
  if (!file->Threaded) return OsFile_Seek64(file->Direct, position);
  FileAccessBlock* block = &file->Block;
  WaitForDone(block);
  block->SeekPosition = position;
  IssueCommand(block, FileAccess_Seek);
  return 0;
}

int OsFile_IsIdle(uint64_t handle) {
  ReadOnlyFileAccess* file = (ReadOnlyFileAccess*)(uintptr_t)handle;
  if (!file) return -1;
  if (!file->Threaded) return 1;
  return WinApi.WaitForSingleObject(file->Block.DoneEvent, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

int OsFile_Seek64(HANDLE file, int64_t position) {
  LONG high = (LONG)(position >> 32);
  const DWORD low = WinApi.SetFilePointer(file, (LONG)(uint32_t)position, &high, FILE_BEGIN);
  if (low == INVALID_SET_FILE_POINTER && WinApi.GetLastError() != 0) return -1;
  return 0;
}

int OsFile_Init() { return 0; }
int OsFile_Term() { return 0; }

// ---------------------------------------------------------------- directories

int OsFile_SetCurrentDir(const WCHAR* path) {
  EnsureWinApiTable();
  return WinAPI_SetCurrentDirectoryW(path);
}

int OsFile_GetCurrentDir(WCHAR* destination, uint64_t destinationBytes) {
  EnsureWinApiTable();
  const uint64_t units = destinationBytes / 2;
  return (int)WinAPI_GetCurrentDirectoryW((DWORD)(units > 0x7FFFFFFF ? 0x7FFFFFFF : units), destination);
}

static void FillFindInfo(const WIN32_FIND_DATAW* data, FileFindInfoW* info) {
  if (!info) return;
  int length = 0;
  while (length < KV_FILE_FIND_NAME_UNITS - 1 && data->cFileName[length] != 0) ++length;
  std::memcpy(info->Name, data->cFileName, (size_t)length * sizeof(WCHAR));
  info->Name[length] = 0;
  info->IsDirectory = (data->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  info->Size = (int64_t)(((uint64_t)data->nFileSizeHigh << 32) | data->nFileSizeLow);
  OsFileTimeToDateTime(&data->ftCreationTime, &info->Creation);
  OsFileTimeToDateTime(&data->ftLastWriteTime, &info->LastWrite);
}

int OsFile_FindFirst(FileFindRecord* find, const WCHAR* pattern, FileFindInfoW* info) {
  EnsureWinApiTable();
  WIN32_FIND_DATAW data;
  find->Find = WinAPI_FindFirstFileW(pattern, &data);
  if (find->Find == INVALID_HANDLE_VALUE || !find->Find) return -1;
  FillFindInfo(&data, info);
  return 0;
}

int OsFile_FindNext(int64_t handle, FileFindInfoW* info) {
  FileFindRecord* find = (FileFindRecord*)(uintptr_t)handle;
  if (handle == -1 || !find) return -1;
  WIN32_FIND_DATAW data;
  if (!WinAPI_FindNextFileW(find->Find, &data)) return -1;
  FillFindInfo(&data, info);
  return 0;
}

int OsFile_FindClose(FileFindRecord* find) { return WinApi.FindClose(find->Find) ? 0 : -1; }

// ---------------------------------------------------------------- write-only files

HANDLE OutFile_Open(const WCHAR* path) {
  EnsureWinApiTable();
  WinAPI_DeleteFileW(path);  // a missing file is fine; one in use makes the create fail
  HANDLE file = WinAPI_CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

int OutFile_Close(HANDLE file) { return WinApi.CloseHandle(file) ? 0 : -1; }

int OutFile_Seek(HANDLE file, int32_t offset, int origin) {
  const DWORD method = origin == 1 ? FILE_CURRENT : origin == 2 ? FILE_END : FILE_BEGIN;
  WinApi.SetFilePointer(file, offset, nullptr, method);
  return 0;
}

int OutFile_Write(HANDLE file, const void* data, uint64_t size, uint64_t* written) {
  const uint8_t* at = (const uint8_t*)data;
  uint64_t total = 0;
  while (total < size) {
    const uint64_t left = size - total;
    const DWORD piece = (DWORD)(left > kPieceBytes ? kPieceBytes : left);
    DWORD done = 0;
    WinApi.WriteFile(file, at + total, piece, &done, nullptr);  // done: the bytes written, also on failure
    total += done;
    if (done != piece) break;  // a short piece ends the write
  }
  if (written) *written = total;
  return total == size ? 0 : -1;
}

// Every line feed byte becomes carriage return and line feed. Scanning bytes
// is safe in every default char encoding: no second byte of a double-byte
// character and no UTF-8 continuation byte is 0x0A. The output buffer holds
// twice the formatter's, so no inserted carriage return ever overflows it.
int OutFile_Printf(HANDLE file, const char* format, ...) {
  char text[4096];
  char out[sizeof text * 2];
  const int encoding = GetNarrowEncoding();
  va_list args;
  va_start(args, format);
  const int length = Text_VFormat(encoding, 0, encoding, GetWideEncoding(), text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return -1;
  int used = 0;
  for (int i = 0; i < length; ++i) {
    if (text[i] == '\n') out[used++] = '\r';
    out[used++] = text[i];
  }
  return OutFile_Write(file, out, (uint64_t)used, nullptr);
}

int EraseFile(const WCHAR* path) {
  EnsureWinApiTable();
  WinAPI_DeleteFileW(path);
  return 0;
}

// The platform makes the unique "tmp" file itself. With an extension that
// name only reserves the new one: it is deleted once the file with the
// extension exists, instead of being left behind in the temporary folder.
HANDLE OpenTempFile(WCHAR* outPath, uint64_t outBytes, const WCHAR* extension) {
  EnsureWinApiTable();
  WCHAR folder[KV_FILE_PATH_UNITS], unique[KV_FILE_PATH_UNITS], path[KV_FILE_PATH_UNITS];
  const DWORD folderLength = WinAPI_GetTempPathW(KV_FILE_PATH_UNITS, folder);
  if (folderLength == 0 || folderLength >= KV_FILE_PATH_UNITS) return nullptr;
  Wide_AppendBackslash(folder, sizeof folder);
  if (WinAPI_GetTempFileNameW(folder, u"tmp", 0, unique) == 0) return nullptr;
  bool fits = MakeAbsolutePathW(unique, path, sizeof path, nullptr) == 0;
  if (fits && extension) {
    fits = Wide_LengthPlain(path) + 1 + Wide_LengthPlain(extension) < KV_FILE_PATH_UNITS;
    if (fits) {
      Wide_AppendSized(path, sizeof path, u".");
      Wide_AppendSized(path, sizeof path, extension);
    }
  }
  const uint64_t pathBytes = ((uint64_t)Wide_LengthPlain(path) + 1) * sizeof(WCHAR);
  if (fits && outPath && pathBytes > outBytes) fits = false;  // a caller needs the whole path to use the file
  HANDLE file = INVALID_HANDLE_VALUE;
  if (fits) {
    WinAPI_DeleteFileW(path);
    file = WinAPI_CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (!fits || extension) WinAPI_DeleteFileW(unique);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  if (outPath) std::memcpy(outPath, path, (size_t)pathBytes);
  return file;
}
