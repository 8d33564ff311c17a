// Korvan: internals shared by the files of the file area: the read-only file
// record and its access thread, the Windows half of file access (OsFile_),
// the text helpers of the path functions and the file-handle record.
#pragma once

#include "KvFile.h"
#include "KvHandle.h"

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

// Runs call on the terminated copy of an explicit-length text; failure when
// the copy cannot be made.
template <typename Result, typename Call>
Result File_CallCounted(const char* text, int length, Result failure, Call call) {
  char local[KV_FILE_COUNTED_LOCAL_BYTES];
  char* copy = File_CopyCounted(text, length, local);
  if (!copy) return failure;
  const Result result = call(copy);
  File_ReleaseCounted(copy, local);
  return result;
}

// The target of a seek clamped into 0..size (an overflowing sum clamps too);
// -1 for an origin other than 0, 1 and 2.
int File_SeekTarget(int64_t position, int64_t size, int64_t offset, int origin, int64_t* target);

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

// ---------------------------------------------------------------- file handles

enum FileHandleType {
  FileHandleType_Normal = 0,     // a stream opened by path
  FileHandleType_FullyLoad = 1,  // a memory image: a whole file read in, or a caller's block
};

// The record of a "File" handle, after the handle manager's header.
struct FileHandleData {
  HandleHeader Header;
  int32_t Type;
  StreamInterface Stream;  // file form (Normal) or memory form (FullyLoad)
  int32_t TextEncoding;    // 0 until detected or set
  uint64_t OpenedStream;   // the table's stream (Normal), 0 when none
  int32_t OwnsImage;
  void* Image;
  int64_t ImageSize;       // -1 until known
};

// The record of a live file handle once its pending load has finished, or null.
FileHandleData* FileHandle_Get(int handle);
// Sets the text encoding of a handle at position 0 whose encoding is 0, from
// a byte-order mark or by checking the first MiB against the candidates. 0,
// or -1 when not a byte could be read.
int FileText_DetectEncoding(FileHandleData* file);
// The text encoding of the handle's reads: its own, or the default char one.
int FileText_Encoding(const FileHandleData* file);
// Reads one character of the encoding (waiting for the stream's reads): 1
// with its code and the bytes consumed, 0 at the end of the file. A sequence
// that is no character of the encoding consumes one unit and reads as code 0.
int FileText_ReadChar(uint32_t* code, int unitSize, int* byteCount, StreamInterface* stream, int encoding);
// Waits until no read of the stream is running.
void FileText_WaitIdle(StreamInterface* stream);
// The scanner of FileHandle_Scanf: fields stored, or -1.
int FileText_Scan(FileHandleData* file, const char* format, va_list args);
