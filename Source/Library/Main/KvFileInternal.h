// Korvan: internals shared by the files of the file area: the read-only file
// record and its access thread, the Windows half of file access (OsFile_),
// the text helpers of the path functions and the file-handle record.
#pragma once

#include "KvFile.h"

// ---------------------------------------------------------------- text helpers

// Paths travel in buffers of this many bytes (1536 UTF-16 units).
constexpr int KV_FILE_PATH_BYTES = 3072;
constexpr int KV_FILE_PATH_UNITS = KV_FILE_PATH_BYTES / 2;

// Convert a terminated text between the default char and wchar_t encodings.
// 0, or -1 when the whole text (terminator included) does not fit in outBytes,
// in which case out holds an empty text (when it has room for one).
int File_NarrowToWide(const char* text, WCHAR* out, uint64_t outBytes);
int File_WideToNarrow(const WCHAR* text, char* out, uint64_t outBytes);

// The explicit-length forms: copies length units of text into local (512
// bytes) or, when length + 1 exceeds that, into an allocated buffer of
// length + 16 bytes. The terminated copy, or null when the allocation fails.
constexpr int KV_FILE_COUNTED_LOCAL_BYTES = 512;
char* File_CopyCounted(const char* text, int length, char* local);
void File_ReleaseCounted(char* copy, const char* local);

// ---------------------------------------------------------------- read-only files

constexpr int KV_FILE_CACHE_BYTES = 131072;  // the read-ahead of a cached file
constexpr int KV_FILE_CACHE_IDLE_MS = 100;   // idle time before the read-ahead

enum FileAccessCommand {
  FileAccess_Open = 0,
  FileAccess_CloseFile = 1,
  FileAccess_Read = 2,
  FileAccess_Seek = 3,
  FileAccess_End = 4,
};

// Shared by a threaded file's requester and its FileAccessThread. The done
// event hands it back and forth: the requester writes a command only once
// the done event is set, the thread acts only once the command event is set.
struct FileAccessBlock {
  uint32_t ThreadId;
  HANDLE Thread;
  HANDLE File;          // owned by the thread from its open to its end
  HANDLE CommandEvent;  // manual reset, created clear
  HANDLE DoneEvent;     // manual reset, created set
  int32_t Command;
  int32_t Ended;
  int32_t OpenFailed;
  WCHAR Path[KV_FILE_PATH_UNITS];
  void* ReadDestination;
  int64_t ReadPosition;
  uint32_t ReadSize;     // requested; after the command, the bytes delivered
  int64_t SeekPosition;
  uint8_t* Cache;        // KV_FILE_CACHE_BYTES, or null
  int64_t CacheStart;    // file position of the cache's first byte
  int64_t CacheFill;     // bytes held, read atomically by tests
};

// One open read-only file, allocated zeroed by ReadOnlyFile_Open.
struct ReadOnlyFileAccess {
  int32_t EndFlag;   // set by a read that finds nothing left, cleared by a seek
  int64_t Position;
  int64_t Size;      // taken once at open
  int32_t Async;     // reads return at once; OsFile_IsIdle tells when done
  HANDLE Direct;     // the handle of direct (unthreaded) access
  int32_t Threaded;  // 1 when the cache or the asynchronous flag is set
  int32_t CacheFlag;
  FileAccessBlock Block;
};

// One open find.
struct FileFindRecord {
  HANDLE Find;
};

// The Windows half (Windows/KvFileWin.cpp).
int OsFile_OpenRead(ReadOnlyFileAccess* file, const WCHAR* path, int cache);
int OsFile_CloseRead(ReadOnlyFileAccess* file);
// Reads elementSize x count bytes at the record's position; the bytes read
// (with the asynchronous flag: the bytes requested, delivered later).
uint64_t OsFile_ReadBytes(void* destination, uint64_t elementSize, uint64_t count, ReadOnlyFileAccess* file);
int OsFile_SeekRead(ReadOnlyFileAccess* file, int64_t position);
int OsFile_IsIdle(uint64_t file);
int OsFile_SetCurrentDir(const WCHAR* path);
int OsFile_GetCurrentDir(WCHAR* destination, uint64_t destinationBytes);
int OsFile_FindFirst(FileFindRecord* find, const WCHAR* pattern, FileFindInfoW* info);
int OsFile_FindNext(int64_t find, FileFindInfoW* info);
int OsFile_FindClose(FileFindRecord* find);
int OsFile_Seek64(HANDLE file, int64_t position);
int OsFile_Init();
int OsFile_Term();

// ---------------------------------------------------------------- archive path layer
// The settings of the archive path layer, handed on by the public setters.
int ArchiveLayer_SetExtension(const WCHAR* extension);
int ArchiveLayer_SetKeyString(const char* keyString);
int ArchiveLayer_SetPlainFileFirst(int flag);
