// Korvan: the kva archive area above the format: the archive reader (an open
// archive from its file, a whole-file read or a caller's memory image), the
// streams that read one archived file, the archive path layer that is the
// default PathStreamTable, and the application's archive functions.
#pragma once

#include "KvArchive_Format.h"
#include "KvFile.h"

#include <cstdint>

constexpr int KV_ARCHIVE_PATH_UNITS = 1024;        // the path an archive was opened from
constexpr int KV_ARCHIVE_PATTERN_BYTES = 1536;     // a listing's name pattern, in the names' code page
constexpr int KV_ARCHIVE_CONVERTED_PATH_BYTES = 4096;  // a lookup path converted into the names' code page
constexpr int KV_ARCHIVE_FOUND_NAME_BYTES = 520;   // a found name in the wide code page

// ---------------------------------------------------------------------------
// Archive reader
// ---------------------------------------------------------------------------

// One open kva archive. A plain record: zero-filled it is closed.
struct ArchiveReader {
  ArchiveHeader Header;
  TextEncodingId NameCodePage;         // of the stored names; 932 for memory images
  uint64_t ArchiveFile;                // ReadOnlyFile_ value of an archive read from its file, else 0
  uint8_t* Image;                      // the whole archive when held in memory, else null
  uint8_t* Block;                      // the decoded header-table block (owned)
  ArchiveTables Tables;                // checked tables inside Block
  const ArchiveDirEntry* CurrentDir;
  WCHAR Path[KV_ARCHIVE_PATH_UNITS];
  uint8_t NotScrambled;                // header flags bit 0
  ArchiveKey Key;                      // of the key string
  char KeyString[KV_ARCHIVE_KEY_STRING_MAX + 1];
  int KeyLength;
  int InMemory;                        // 1: held as a memory image
  int CallerImage;                     // 1: the image came from the caller, 0: read from the file
  int64_t ImageSize;
  int Copied;                          // 1: the reader holds its own copy of the caller's image
  int ReadOnly;                        // 1: the caller's image is kept scrambled; reads unscramble
  const void* CallerImagePointer;      // the caller's image when a copy was made
  int ReadQueued;                      // a whole-file read still to be completed
  uint64_t QueuedFile;
};

// A running folder listing.
struct ArchiveFind {
  ArchiveReader* Reader;
  uint8_t Pattern[KV_ARCHIVE_PATTERN_BYTES];  // upper-cased, in the names' code page
  const ArchiveDirEntry* Folder;
  int32_t Index;                               // next position to examine
};

int Archive_Prepare(ArchiveReader* reader);
int Archive_Dispose(ArchiveReader* reader);

// Opening: 0, or -1 with nothing kept (the reader stays closed). A null key
// string is the default one. Damaged tables, offsets outside the archive and
// folder cycles are refused at open.
int Archive_OpenFile(ArchiveReader* reader, const WCHAR* path, const char* keyString);
int Archive_OpenFileToMemory(ArchiveReader* reader, const WCHAR* path, const char* keyString, int async);
int Archive_OpenImage(ArchiveReader* reader, void* image, int32_t size, int copy, int readOnly, const char* keyString,
                      const WCHAR* path);
// Releases everything and zero-fills the reader; a caller's image that was
// unscrambled in place is scrambled back to exactly its bytes. Always 0.
int Archive_Close(ArchiveReader* reader);
// 1 when no whole-file read is pending (completing it once its file is idle),
// 0 while it still runs.
int Archive_CheckIdle(ArchiveReader* reader);
// Completes a pending read; the memory image, or null.
const uint8_t* Archive_GetMemoryImage(ArchiveReader* reader);
// Polls Archive_CheckIdle until nothing is pending.
void Archive_CompleteQueuedRead(ArchiveReader* reader);

// Lookups. Paths are in the archive's name code page unless a code page is given.
int Archive_GetEntryLocation(ArchiveReader* reader, TextEncodingId pathCodePage, const void* path, uint32_t* offset,
                             uint32_t* size);
int Archive_ChangeDir(ArchiveReader* reader, TextEncodingId pathCodePage, const void* path);
int Archive_EnterPath(ArchiveReader* reader, const void* path, int restore, ArchiveNameKey* lastKey);
int Archive_EnterFolder(ArchiveReader* reader, const ArchiveNameKey* key);
// The file's entry (and the folder that lists it), or null; the current folder is unchanged.
const ArchiveFileEntry* Archive_FindFile(ArchiveReader* reader, const void* path, const ArchiveDirEntry** folder);
// A new listing (freed with TrackedFree, or by the path layer), or -1 when the
// folder does not exist or nothing matches.
int64_t Archive_FindFirst(ArchiveReader* reader, const void* pattern, FileFindInfoW* info);
int Archive_FindNext(ArchiveFind* find, FileFindInfoW* info);
// The next matching position from find->Index on, stored in find->Index (the
// caller moves past it); 0, or -1 when none is left.
int Archive_FindNextEntry(ArchiveFind* find, FileFindInfoW* info);
// 0 when the name matches the pattern ('?' one character, '*' any run, with
// backtracking), else -1. Both in the archive's name code page.
int Archive_MatchWildcard(const ArchiveReader* reader, const void* name, const void* pattern);
// XORs the stored data of every file below the folder in the memory image with
// its file key; -1 when the reader is not in memory or not keyed.
int Archive_UnscrambleAll(ArchiveReader* reader, const ArchiveDirEntry* folder, char* scratch);
// Reads length bytes at the file's position (waiting until it is idle) and
// unscrambles them at position (-1: the file position before the read) when a
// key is given. 0, or -1 when fewer bytes arrived.
int Archive_ReadUnscramble(void* buffer, uint64_t length, uint64_t file, const ArchiveKey* key, int64_t position);
int Archive_FreeBlock(void* block);
// The file key string of a file (buffer of KV_ARCHIVE_FILE_KEY_BUFFER bytes); its length, or -1.
int Archive_FileKeyString(const ArchiveReader* reader, const ArchiveDirEntry* folder, const ArchiveFileEntry* file,
                          char* out);

// ---------------------------------------------------------------------------
// Archive file streams
// ---------------------------------------------------------------------------

struct ArchiveStream {
  ArchiveReader* Reader;
  const ArchiveFileEntry* Entry;
  uint8_t* Decoded;       // the whole file of a coded entry, else null
  uint8_t* Work;          // stored bytes until a pending decode has run
  uint64_t File;          // the stream's own ReadOnlyFile_ value (archives read from their file)
  uint8_t NotScrambled;
  ArchiveKey Key;
  int32_t EndFlag;
  int64_t Position;       // 0 to S
  int32_t Async;
  int32_t QueuedState;   // 0 none, 1 stored bytes to decode, 2 a direct read to unscramble
  int64_t QueuedFilePosition;
  void* QueuedBuffer;
  int64_t QueuedLength;
  uint64_t StoredStart;   // the stored bytes' position in the archive
  int64_t StoredLength;
  int32_t Failed;         // a deferred decode failed: the stream delivers nothing
};

int ArchiveStream_Open(ArchiveStream* stream, ArchiveReader* reader, const void* path, int async);
int ArchiveStream_Read(ArchiveStream* stream, void* buffer, uint64_t count);
int ArchiveStream_Seek(ArchiveStream* stream, int64_t offset, int origin);
int64_t ArchiveStream_Tell(ArchiveStream* stream);
int ArchiveStream_Eof(ArchiveStream* stream);
int ArchiveStream_IsIdle(ArchiveStream* stream);
int ArchiveStream_Close(ArchiveStream* stream);
int64_t ArchiveStream_Size(ArchiveStream* stream);

// ---------------------------------------------------------------------------
// Archive path layer: the default PathStreamTable
// ---------------------------------------------------------------------------

constexpr int KV_ARCHIVE_LAYER_ARCHIVES = 4096;
constexpr int KV_ARCHIVE_LAYER_FILES = 32768;
constexpr int KV_ARCHIVE_LAYER_PATH_UNITS = 520;
constexpr uint64_t KV_ARCHIVE_LAYER_STREAM_BASE = 0xF0000000u;

int ArchiveLayer_Init();
int ArchiveLayer_Term();

uint64_t ArchiveLayer_Open(const WCHAR* path, int cache, int third, int async);
int ArchiveLayer_Close(uint64_t stream);
int64_t ArchiveLayer_Tell(uint64_t stream);
int ArchiveLayer_Seek(uint64_t stream, int64_t offset, int origin);
uint64_t ArchiveLayer_Read(void* buffer, uint64_t elementSize, uint64_t count, uint64_t stream);
int ArchiveLayer_Eof(uint64_t stream);
int ArchiveLayer_IsIdle(uint64_t stream);
int ArchiveLayer_IsArchive(uint64_t stream);
int ArchiveLayer_SetCurrentDir(const WCHAR* path);
int ArchiveLayer_GetCurrentDir(WCHAR* buffer);
int ArchiveLayer_GetCurrentDirSized(WCHAR* buffer, uint64_t bufferBytes);
int64_t ArchiveLayer_FindFirst(const WCHAR* pattern, FileFindInfoW* info);
int ArchiveLayer_FindNext(int64_t find, FileFindInfoW* info);
int ArchiveLayer_FindClose(int64_t find);

int ArchiveLayer_Acquire(const WCHAR* path, void* image, int32_t imageSize, int copy, int readOnly, int slotHint,
                         int wholeFile, int async);
int ArchiveLayer_Release(int slot);
int ArchiveLayer_CloseUnused();
int ArchiveLayer_ResolvePath(const WCHAR* path, int* slot, void* innerPath, uint64_t innerPathBytes);
int64_t ArchiveLayer_LoadFile(const WCHAR* path, void* buffer, int bufferSize);
int ArchiveLayer_SetKeepCase(int flag);
int ArchiveLayer_GetKeepCase();

// For the public functions: the slot of the open archive whose path equals
// `path` exactly, or of the archive opened from `image`; -1 when none.
int ArchiveLayer_FindSlotByPath(const WCHAR* path);
int ArchiveLayer_FindSlotByImage(const void* image);
// The reader of an occupied slot, else null.
ArchiveReader* ArchiveLayer_GetReader(int slot);
// The reference count of an occupied slot, else -1; the number of open archives.
int ArchiveLayer_GetReferenceCount(int slot);
int ArchiveLayer_CountArchives();
// Gives back one reference, then closes the archives without references. 0.
int ArchiveLayer_ReleaseAndCloseUnused(int slot);
// Hold the layer lock around lookups in a shared reader (they move its current folder).
int ArchiveLayer_LockTable();
int ArchiveLayer_UnlockTable();

// ---------------------------------------------------------------------------
// Archive public functions (texts in the default char encoding)
// ---------------------------------------------------------------------------

int ArchiveHasFile(const char* archivePath, const char* filePath);
int ArchiveHasFileN(const char* archivePath, int archivePathLength, const char* filePath, int filePathLength);
int IsArchiveLoadDone(const char* archivePath);
int IsArchiveLoadDoneN(const char* archivePath, int length);
int LoadArchiveIntoMemory(const char* archivePath, int async);
int LoadArchiveIntoMemoryN(const char* archivePath, int length, int async);
int ReleaseArchive(const char* archivePath);
int ReleaseArchiveN(const char* archivePath, int length);
int RegisterArchiveImage(void* image, int32_t size, const char* archivePath, int copy, int readOnly);
int RegisterArchiveImageN(void* image, int32_t size, const char* archivePath, int length, int copy, int readOnly);
int ReleaseArchiveImage(const void* image);
