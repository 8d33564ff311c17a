// Korvan: files and streams. A StreamInterface is an open stream as a loader
// sees it (six operations and a data value): over a path, through the current
// PathStreamTable, or over a block of memory. Also path analysis, the
// read-only file layer and write-only files, file handles ("File", kind 17)
// and formatted reading from them.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdint>

#include "KvSystem.h"

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------

// The six operations of one stream implementation; every call passes the
// stream's data value. Seek origins: 0 from the start, 1 from the current
// position, 2 from the end.
struct StreamOperations {
  int64_t (*Tell)(uint64_t data);
  int (*Seek)(uint64_t data, int64_t offset, int origin);
  uint64_t (*Read)(void* destination, uint64_t elementSize, uint64_t elementCount, uint64_t data);
  int (*Eof)(uint64_t data);
  int (*IdleCheck)(uint64_t data);  // 1 when no read of the stream is still running
  int (*Close)(uint64_t data);
};

// An open stream: the operations, then the value that names the stream to them.
struct StreamInterface {
  StreamOperations ops;
  uint64_t data;
};

// The data of a memory stream: the caller's block is never freed or changed.
struct MemoryStreamData {
  const void* block;
  int64_t size;
  int64_t position;  // 0 to size
  int endFlag;       // 1 after a read found no byte left
};

// The fixed operation sets: streams opened by PathStream_Open, and memory streams.
const StreamOperations* GetFileStreamOps();
const StreamOperations* GetMemoryStreamOps();

// A new stream over the block at position 0; null when out of memory.
MemoryStreamData* MemoryStream_Open(const void* block, int64_t size);
int64_t MemoryStream_Tell(uint64_t stream);
// Clamps the target into 0..size (an unknown origin targets 0) and clears
// the end flag; always 0.
int MemoryStream_Seek(uint64_t stream, int64_t offset, int origin);
// Whole elements read, as a file stream reads them: a trailing part smaller
// than one element stays unread. At the end sets the end flag and gives 0.
uint64_t MemoryStream_Read(void* destination, uint64_t elementSize, uint64_t count, uint64_t stream);
int MemoryStream_Eof(uint64_t stream);
int MemoryStream_IsIdle(uint64_t stream);
// Frees the record (never the block); 0.
int MemoryStream_Close(uint64_t stream);

// ---------------------------------------------------------------------------
// Found directory entries
// ---------------------------------------------------------------------------

constexpr int KV_FILE_FIND_NAME_UNITS = 260;

struct FileFindInfoW {
  WCHAR Name[KV_FILE_FIND_NAME_UNITS];  // zero-terminated
  int32_t IsDirectory;                  // 1 for a folder
  int64_t Size;
  DateTimeRecord Creation;
  DateTimeRecord LastWrite;
};

// The same with the name in the default char encoding.
struct FileFindInfo {
  char Name[KV_FILE_FIND_NAME_UNITS];
  int32_t IsDirectory;
  int64_t Size;
  DateTimeRecord Creation;
  DateTimeRecord LastWrite;
};

// Convert the name (cut at a whole character) and copy the other fields. 0.
int FileFindInfo_ToWide(const FileFindInfo* source, FileFindInfoW* destination);
int FileFindInfoW_ToNarrow(const FileFindInfoW* source, FileFindInfo* destination);

// ---------------------------------------------------------------------------
// The path stream table
// ---------------------------------------------------------------------------

// The 14 path operations through which every path of the library is opened
// and every folder browsed. Stream values are 0 for a failed open; find
// handles are -1 for a failed find. Wide text is UTF-16.
struct PathStreamTable {
  // cache: read ahead on a thread of its own; third: not read by the
  // library's layers (its callers pass 1); async: reads return at once and
  // their data is in place once IdleCheck gives 1.
  uint64_t (*Open)(const WCHAR* path, int cache, int third, int async);
  int (*Close)(uint64_t stream);
  int64_t (*Tell)(uint64_t stream);
  int (*Seek)(uint64_t stream, int64_t offset, int origin);
  uint64_t (*Read)(void* destination, uint64_t elementSize, uint64_t elementCount, uint64_t stream);
  int (*Eof)(uint64_t stream);
  int (*IdleCheck)(uint64_t stream);
  int (*IsArchive)(uint64_t stream);  // 1 inside an archive, 0 a plain file
  int (*ChDir)(const WCHAR* path);
  int (*GetDir)(WCHAR* destination);
  int (*GetDirS)(WCHAR* destination, uint64_t destinationBytes);  // may be null
  int64_t (*FindFirst)(const WCHAR* pattern, FileFindInfoW* info);
  int (*FindNext)(int64_t find, FileFindInfoW* info);
  int (*FindClose)(int64_t find);
};

// An application's table on text of the default char encoding; reached
// through adapters. It has no IsArchive entry; GetDirS may be null.
struct NarrowPathStreamTable {
  uint64_t (*Open)(const char* path, int cache, int third, int async);
  int (*Close)(uint64_t stream);
  int64_t (*Tell)(uint64_t stream);
  int (*Seek)(uint64_t stream, int64_t offset, int origin);
  uint64_t (*Read)(void* destination, uint64_t elementSize, uint64_t elementCount, uint64_t stream);
  int (*Eof)(uint64_t stream);
  int (*IdleCheck)(uint64_t stream);
  int (*ChDir)(const char* path);
  int (*GetDir)(char* destination);
  int (*GetDirS)(char* destination, uint64_t destinationBytes);
  int64_t (*FindFirst)(const char* pattern, FileFindInfo* info);
  int (*FindNext)(int64_t find, FileFindInfo* info);
  int (*FindClose)(int64_t find);
};

// Dispatchers: each calls the entry of the table current at the call.
uint64_t PathStream_Open(const WCHAR* path, int cache, int third, int async);
int PathStream_Close(uint64_t stream);
int64_t PathStream_Tell(uint64_t stream);
int PathStream_Seek(uint64_t stream, int64_t offset, int origin);
uint64_t PathStream_Read(void* destination, uint64_t elementSize, uint64_t elementCount, uint64_t stream);
int PathStream_Eof(uint64_t stream);
int PathStream_IsIdle(uint64_t stream);
int PathStream_IsArchive(uint64_t stream);
int PathStream_SetCurrentDir(const WCHAR* path);
// GetDirS with the size when the table has it, else GetDir.
int PathStream_GetCurrentDir(WCHAR* destination, uint64_t destinationBytes);
int64_t PathStream_FindFirst(const WCHAR* pattern, FileFindInfoW* info);
int PathStream_FindNext(int64_t find, FileFindInfoW* info);
int PathStream_FindClose(int64_t find);

// Forms for text of the default char encoding. A text whose wide form does
// not fit in 3072 bytes is refused (Open 0, FindFirst -1, the others -1)
// instead of being cut into another path. A failed find leaves the caller's
// record untouched.
uint64_t PathStream_OpenNarrow(const char* path, int cache, int third, int async);
int PathStream_SetCurrentDirNarrow(const char* path);
int64_t PathStream_FindFirstNarrow(const char* pattern, FileFindInfo* info);
int PathStream_FindNextNarrow(int64_t find, FileFindInfo* info);
// The table entry's result; -1 with an empty text when the directory does not
// fit in the destination.
int PathStream_GetCurrentDirNarrow(char* destination, uint64_t destinationBytes);

// The current table; other areas copy its entries.
PathStreamTable* GetPathStreamTable();
// Copies the 14 entries; null installs the default of the current mode. 0.
int ChangePathStreamTable(const PathStreamTable* table);
// Installs adapters over a narrow table (IsArchive keeps its entry); null as
// ChangePathStreamTable(null). 0.
int ChangePathStreamTableNarrow(const NarrowPathStreamTable* table);
// 1 when every entry but IdleCheck and IsArchive equals the current mode's default.
int IsDefaultPathStreamTable();
// Archive use on (nonzero) or off; a default table is replaced by the new
// mode's default at once, an application's table stays. 0.
int SetUseArchive(int flag);

// ---------------------------------------------------------------------------
// File utilities and archive settings
// ---------------------------------------------------------------------------

// Hand their value to the archive path layer and return its result.
int SetArchiveExtension(const char* extension);
int SetArchiveExtensionN(const char* extension, int length);
int SetArchiveKeyString(const char* keyString);  // null: the default key
int SetArchiveKeyStringN(const char* keyString, int length);
int SetArchivePlainFileFirst(int flag);

// 0 when the name matches the pattern ('*' any run, '?' any one unit,
// case-sensitive), else -1 or 1.
int Wildcard_CompareW(const WCHAR* name, const WCHAR* pattern);
int Wildcard_Compare(const char* name, const char* pattern);

// Append a backslash unless the text already ends with one (or is empty).
int Narrow_AppendBackslash(char* text, uint64_t bufferBytes);
int Wide_AppendBackslash(WCHAR* text, uint64_t bufferBytes);
// 16-bit units before the first 0 unit.
int Wide_LengthPlain(const WCHAR* text);

// ---------------------------------------------------------------------------
// Path analysis
// ---------------------------------------------------------------------------
// Paths are "\" or "/" separated; a drive is letters and digits before ":",
// a network path starts with two separators. A null folder means the current
// directory of the PathStreamTable. Results that do not fit their destination
// (or a component longer than 1535 units) give -1 and an empty text; nothing
// is ever cut into another path.

int MakeAbsolutePathW(const WCHAR* path, WCHAR* out, uint64_t outBytes, const WCHAR* folder);
int MakeAbsolutePathA(const char* path, char* out, uint64_t outBytes, const char* folder);
int MakeAbsolutePath(const char* path, char* out, uint64_t outBytes, const char* folder);
int MakeAbsolutePathUnbounded(const char* path, char* out, const char* folder);
int MakeAbsolutePathN(const char* path, int pathLength, char* out, const char* folder, int folderLength);

int MakePathRelativeW(const WCHAR* file, const WCHAR* base, WCHAR* out, uint64_t outBytes);
int MakePathRelative(const char* file, const char* base, char* out, uint64_t outBytes);

// Every output is optional (null) and written within its size in bytes.
int SplitDirAndFileNameW(const WCHAR* path, WCHAR* name, uint64_t nameBytes, WCHAR* folder, uint64_t folderBytes);
int SplitDirAndFileName(const char* path, char* name, uint64_t nameBytes, char* folder, uint64_t folderBytes);
int SplitBaseAndExtensionW(const WCHAR* path, WCHAR* base, uint64_t baseBytes, WCHAR* extension,
                           uint64_t extensionBytes);
int SplitBaseAndExtension(const char* path, char* base, uint64_t baseBytes, char* extension, uint64_t extensionBytes);
int AnalysePathW(const WCHAR* path, WCHAR* full, uint64_t fullBytes, WCHAR* folder, uint64_t folderBytes, WCHAR* name,
                 uint64_t nameBytes, WCHAR* base, uint64_t baseBytes, WCHAR* extension, uint64_t extensionBytes,
                 const WCHAR* currentFolder);
int AnalysePath(const char* path, char* full, uint64_t fullBytes, char* folder, uint64_t folderBytes, char* name,
                uint64_t nameBytes, char* base, uint64_t baseBytes, char* extension, uint64_t extensionBytes,
                const char* currentFolder);
// The units before the first separator (a network path: its two separators
// and the server) that fit with a terminator; the number copied.
int GetFirstPathComponentW(const WCHAR* path, WCHAR* out, uint64_t outBytes);
int GetPathRootW(const WCHAR* path, WCHAR* out, uint64_t outBytes);

// Every "\" becomes "/", in place. 0.
int SlashifyPathW(WCHAR* path);
int SlashifyPath(char* path);

// ---------------------------------------------------------------------------
// Operating-system file access: the read-only file layer
// ---------------------------------------------------------------------------
// The default PathStreamTable entries while no archive layer is in use.
// Stream values are the address of a ReadOnlyFileAccess record.

uint64_t ReadOnlyFile_Open(const WCHAR* path, int cache, int third, int async);
int ReadOnlyFile_Close(uint64_t file);
int64_t ReadOnlyFile_Tell(uint64_t file);
int ReadOnlyFile_Seek(uint64_t file, int64_t offset, int origin);
uint64_t ReadOnlyFile_Read(void* destination, uint64_t elementSize, uint64_t elementCount, uint64_t file);
int ReadOnlyFile_Eof(uint64_t file);  // -1 at the end, else 0
int ReadOnlyFile_IsIdle(uint64_t file);
int ReadOnlyFile_IsArchive(uint64_t file);  // always 0
int ReadOnlyFile_SetCurrentDir(const WCHAR* path);
int ReadOnlyFile_GetCurrentDir(WCHAR* destination);
int ReadOnlyFile_GetCurrentDirSized(WCHAR* destination, uint64_t destinationBytes);
int64_t ReadOnlyFile_FindFirst(const WCHAR* pattern, FileFindInfoW* info);
int ReadOnlyFile_FindNext(int64_t find, FileFindInfoW* info);
int ReadOnlyFile_FindClose(int64_t find);

// ---------------------------------------------------------------------------
// Write-only files, deletion and temporary files (Windows/KvFileWin.cpp)
// ---------------------------------------------------------------------------

// Deletes the file when it exists and creates it new for writing; null when it
// cannot be created.
HANDLE OutFile_Open(const WCHAR* path);
int OutFile_Close(HANDLE file);
// Origin 1 from the current position, 2 from the end, else from the start. 0.
int OutFile_Seek(HANDLE file, int32_t offset, int origin);
// Writes the block (in pieces of at most 0xFFFFFFFF bytes); stores the bytes
// written when asked. 0, or -1 when not every byte was written.
int OutFile_Write(HANDLE file, const void* data, uint64_t size, uint64_t* written);
// Formats (default char encoding, at most 4095 units) and writes the text
// with every line feed turned into carriage return and line feed. 0, or -1.
int OutFile_Printf(HANDLE file, const char* format, ...);
// Deletes the file; 0 whether or not it existed.
int EraseFile(const WCHAR* path);
// A new empty file "tmp..." in the temporary folder, with "." and the
// extension appended when one is given; its full path goes to outPath
// (within outBytes) when given. The handle (for writing), or null.
HANDLE OpenTempFile(WCHAR* outPath, uint64_t outBytes, const WCHAR* extension);

// ---------------------------------------------------------------------------
// File handles ("File", kind 17)
// ---------------------------------------------------------------------------
// Opens return 0 on failure (a valid file handle is never 0); FullyLoad -1.

int InitFileSystem();
int TermFileSystem();

int FileHandle_Open(const char* path, int asyncRead);
int FileHandle_OpenN(const char* path, int length, int asyncRead);
int FileHandle_OpenW(const WCHAR* path, int asyncRead, int asyncLoad);
int FileHandle_OpenMemory(const void* block, int64_t size);
int FileHandle_FullyLoad(const char* path);
int FileHandle_FullyLoadN(const char* path, int length);
int FileHandle_FullyLoadW(const WCHAR* path, int asyncLoad);
int FileHandle_Close(int handle);
int FileHandle_DeleteFullyLoaded(int handle);

// Bytes read (or 0 when queued in the asynchronous-load mode); -1.
int64_t FileHandle_Read(void* destination, int64_t size, int handle);
int FileHandle_Seek(int handle, int64_t offset, int origin);
int64_t FileHandle_Tell(int handle);
int64_t FileHandle_GetSize(int handle);
int FileHandle_Eof(int handle);
int FileHandle_IsIdle(int handle);
int FileHandle_SetTextEncoding(int handle, int encoding);
// One byte; -1 (0xFF) at the end; 0 for an invalid handle.
char FileHandle_GetChar(int handle);
// One line into destination (size in char units of the default char
// encoding), converted from the file's text encoding; line ends are consumed
// and not stored. Units stored, or -1 at the end.
int FileHandle_GetLine(char* destination, int size, int handle);
const void* FileHandle_GetImage(int handle);
int64_t FileHandle_GetImageSize(int handle);

// Fields stored, or -1.
int FileHandle_Scanf(int handle, const char* format, ...);
int FileHandle_VScanf(int handle, const char* format, va_list args);

int64_t File_GetSize(const char* path);
int64_t File_GetSizeN(const char* path, int length);
int64_t FileFind_First(const char* pattern, FileFindInfo* info);
int64_t FileFind_FirstN(const char* pattern, int length, FileFindInfo* info);
int FileFind_Next(int64_t find, FileFindInfo* info);
int FileFind_Close(int64_t find);

// A block: a count, then that many FileFindInfo records; -1 on failure.
int64_t FileInfoList_Create(const char* pattern);
int64_t FileInfoList_CreateN(const char* pattern, int length);
int FileInfoList_Count(int64_t list);
int FileInfoList_Get(int index, FileFindInfo* destination, int64_t list);
int FileInfoList_Free(int64_t list);
