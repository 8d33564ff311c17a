// Korvan: the path stream table: the one replaceable table of 14 path
// operations through which every path of the library is opened and every
// folder browsed; its dispatchers, the forms for narrow text and the adapters
// over an application's narrow table. Leans on KvChar for the conversions.
#include <cstring>

#include "KvChar.h"
#include "KvFile.h"
#include "KvFileInternal.h"

// The narrow adapters convert paths into buffers of this many bytes.
static constexpr int kAdapterNarrowBytes = 1536;

// ---------------------------------------------------------------- state

#define KV_READ_ONLY_FILE_TABLE                                                                             \
  {                                                                                                         \
    ReadOnlyFile_Open, ReadOnlyFile_Close, ReadOnlyFile_Tell, ReadOnlyFile_Seek, ReadOnlyFile_Read,         \
        ReadOnlyFile_Eof, ReadOnlyFile_IsIdle, ReadOnlyFile_IsArchive, ReadOnlyFile_SetCurrentDir,          \
        ReadOnlyFile_GetCurrentDir, ReadOnlyFile_GetCurrentDirSized, ReadOnlyFile_FindFirst,                \
        ReadOnlyFile_FindNext, ReadOnlyFile_FindClose                                                       \
  }

static const PathStreamTable ReadOnlyFileTable = KV_READ_ONLY_FILE_TABLE;

// The default table with archive use on is the archive path layer's. That
// layer is not built yet: until it is, both modes install the read-only file
// layer, so every path opens as a plain file and SetUseArchive(1) keeps the
// file layer. Replace the archive-mode entry here when the layer lands.
static const PathStreamTable* PathStream_DefaultTable(int useArchive) {
  (void)useArchive;
  return &ReadOnlyFileTable;
}

// Plain globals without a lock: installing a table is not synchronised with
// the streams in progress, as the callers expect.
static PathStreamTable CurrentTable = KV_READ_ONLY_FILE_TABLE;
static int UseArchive = 1;
static NarrowPathStreamTable NarrowCopy;

static const StreamOperations FileStreamOps = {
    PathStream_Tell, PathStream_Seek, PathStream_Read, PathStream_Eof, PathStream_IsIdle, PathStream_Close,
};

const StreamOperations* GetFileStreamOps() { return &FileStreamOps; }

// ---------------------------------------------------------------- dispatchers
// An installed table may leave entries null; such an entry gives the
// operation's failure value instead of a call through null.

uint64_t PathStream_Open(const WCHAR* path, int cache, int third, int async) {
  return CurrentTable.Open ? CurrentTable.Open(path, cache, third, async) : 0;
}
int PathStream_Close(uint64_t stream) { return CurrentTable.Close ? CurrentTable.Close(stream) : -1; }
int64_t PathStream_Tell(uint64_t stream) { return CurrentTable.Tell ? CurrentTable.Tell(stream) : -1; }
int PathStream_Seek(uint64_t stream, int64_t offset, int origin) {
  return CurrentTable.Seek ? CurrentTable.Seek(stream, offset, origin) : -1;
}
uint64_t PathStream_Read(void* destination, uint64_t elementSize, uint64_t elementCount, uint64_t stream) {
  return CurrentTable.Read ? CurrentTable.Read(destination, elementSize, elementCount, stream) : 0;
}
int PathStream_Eof(uint64_t stream) { return CurrentTable.Eof ? CurrentTable.Eof(stream) : 1; }
int PathStream_IsIdle(uint64_t stream) { return CurrentTable.IdleCheck ? CurrentTable.IdleCheck(stream) : -1; }
int PathStream_IsArchive(uint64_t stream) { return CurrentTable.IsArchive ? CurrentTable.IsArchive(stream) : -1; }
int PathStream_SetCurrentDir(const WCHAR* path) { return CurrentTable.ChDir ? CurrentTable.ChDir(path) : -1; }

int PathStream_GetCurrentDir(WCHAR* destination, uint64_t destinationBytes) {
  if (CurrentTable.GetDirS) return CurrentTable.GetDirS(destination, destinationBytes);
  return CurrentTable.GetDir ? CurrentTable.GetDir(destination) : -1;
}

int64_t PathStream_FindFirst(const WCHAR* pattern, FileFindInfoW* info) {
  return CurrentTable.FindFirst ? CurrentTable.FindFirst(pattern, info) : -1;
}
int PathStream_FindNext(int64_t find, FileFindInfoW* info) {
  return CurrentTable.FindNext ? CurrentTable.FindNext(find, info) : -1;
}
int PathStream_FindClose(int64_t find) { return CurrentTable.FindClose ? CurrentTable.FindClose(find) : -1; }

// ---------------------------------------------------------------- narrow forms

uint64_t PathStream_OpenNarrow(const char* path, int cache, int third, int async) {
  WCHAR wide[KV_FILE_PATH_UNITS];
  if (File_NarrowToWide(path, wide, sizeof wide) != 0) return 0;
  return PathStream_Open(wide, cache, third, async);
}

int PathStream_SetCurrentDirNarrow(const char* path) {
  WCHAR wide[KV_FILE_PATH_UNITS];
  if (File_NarrowToWide(path, wide, sizeof wide) != 0) return -1;
  return PathStream_SetCurrentDir(wide);
}

int64_t PathStream_FindFirstNarrow(const char* pattern, FileFindInfo* info) {
  WCHAR wide[KV_FILE_PATH_UNITS];
  if (File_NarrowToWide(pattern, wide, sizeof wide) != 0) return -1;
  FileFindInfoW found;
  int64_t find = PathStream_FindFirst(wide, &found);
  if (find != -1 && info) FileFindInfoW_ToNarrow(&found, info);
  return find;
}

int PathStream_FindNextNarrow(int64_t find, FileFindInfo* info) {
  FileFindInfoW found;
  int result = PathStream_FindNext(find, &found);
  if (result != -1 && info) FileFindInfoW_ToNarrow(&found, info);
  return result;
}

int PathStream_GetCurrentDirNarrow(char* destination, uint64_t destinationBytes) {
  WCHAR wide[KV_FILE_PATH_UNITS];
  wide[0] = 0;
  int result = PathStream_GetCurrentDir(wide, sizeof wide);
  if (File_WideToNarrow(wide, destination, destinationBytes) != 0) return -1;
  return result;
}

// ---------------------------------------------------------------- found entries

// Converts the name (read only up to its last unit, so a name without
// terminator stays inside its record) and copies the other fields.
template <typename From, typename To>
static int FileFindInfo_Convert(const From* source, int fromEncoding, To* destination, int toEncoding) {
  From copy = *source;
  copy.Name[KV_FILE_FIND_NAME_UNITS - 1] = 0;
  destination->Name[0] = 0;
  Text_Convert(copy.Name, -1, fromEncoding, destination->Name, sizeof destination->Name, toEncoding);
  destination->IsDirectory = copy.IsDirectory;
  destination->Size = copy.Size;
  destination->Creation = copy.Creation;
  destination->LastWrite = copy.LastWrite;
  return 0;
}

int FileFindInfo_ToWide(const FileFindInfo* source, FileFindInfoW* destination) {
  return FileFindInfo_Convert(source, GetNarrowEncoding(), destination, GetWideEncoding());
}

int FileFindInfoW_ToNarrow(const FileFindInfoW* source, FileFindInfo* destination) {
  return FileFindInfo_Convert(source, GetWideEncoding(), destination, GetNarrowEncoding());
}

// ---------------------------------------------------------------- narrow adapters

static uint64_t NarrowAdapter_Open(const WCHAR* path, int cache, int third, int async) {
  char narrow[kAdapterNarrowBytes];
  if (!NarrowCopy.Open || File_WideToNarrow(path, narrow, sizeof narrow) != 0) return 0;
  return NarrowCopy.Open(narrow, cache, third, async);
}

static int NarrowAdapter_Close(uint64_t stream) { return NarrowCopy.Close ? NarrowCopy.Close(stream) : -1; }
static int64_t NarrowAdapter_Tell(uint64_t stream) { return NarrowCopy.Tell ? NarrowCopy.Tell(stream) : -1; }
static int NarrowAdapter_Seek(uint64_t stream, int64_t offset, int origin) {
  return NarrowCopy.Seek ? NarrowCopy.Seek(stream, offset, origin) : -1;
}
static uint64_t NarrowAdapter_Read(void* destination, uint64_t elementSize, uint64_t count, uint64_t stream) {
  return NarrowCopy.Read ? NarrowCopy.Read(destination, elementSize, count, stream) : 0;
}
static int NarrowAdapter_Eof(uint64_t stream) { return NarrowCopy.Eof ? NarrowCopy.Eof(stream) : 1; }
static int NarrowAdapter_IdleCheck(uint64_t stream) { return NarrowCopy.IdleCheck ? NarrowCopy.IdleCheck(stream) : -1; }

static int NarrowAdapter_ChDir(const WCHAR* path) {
  char narrow[kAdapterNarrowBytes];
  if (!NarrowCopy.ChDir || File_WideToNarrow(path, narrow, sizeof narrow) != 0) return -1;
  return NarrowCopy.ChDir(narrow);
}

// The caller's directory in a local narrow buffer; converted into destination
// within destinationBytes.
static int NarrowAdapter_ReadDir(WCHAR* destination, uint64_t destinationBytes) {
  char narrow[kAdapterNarrowBytes];
  narrow[0] = 0;
  int result;
  if (NarrowCopy.GetDirS) {
    result = NarrowCopy.GetDirS(narrow, sizeof narrow);
  } else if (NarrowCopy.GetDir) {
    result = NarrowCopy.GetDir(narrow);
  } else {
    return -1;
  }
  narrow[sizeof narrow - 1] = 0;
  if (File_NarrowToWide(narrow, destination, destinationBytes) != 0) return -1;
  return result;
}

// Without a size: a directory of the 1536-byte buffer needs at most 1536 units.
static int NarrowAdapter_GetDir(WCHAR* destination) { return NarrowAdapter_ReadDir(destination, KV_FILE_PATH_BYTES); }
static int NarrowAdapter_GetDirS(WCHAR* destination, uint64_t destinationBytes) {
  return NarrowAdapter_ReadDir(destination, destinationBytes);
}

static int64_t NarrowAdapter_FindFirst(const WCHAR* pattern, FileFindInfoW* info) {
  char narrow[kAdapterNarrowBytes];
  if (!NarrowCopy.FindFirst || File_WideToNarrow(pattern, narrow, sizeof narrow) != 0) return -1;
  FileFindInfo found;
  std::memset(&found, 0, sizeof found);
  int64_t find = NarrowCopy.FindFirst(narrow, &found);
  if (find != -1 && info) FileFindInfo_ToWide(&found, info);
  return find;
}

static int NarrowAdapter_FindNext(int64_t find, FileFindInfoW* info) {
  if (!NarrowCopy.FindNext) return -1;
  FileFindInfo found;
  std::memset(&found, 0, sizeof found);
  int result = NarrowCopy.FindNext(find, &found);
  if (result != -1 && info) FileFindInfo_ToWide(&found, info);
  return result;
}

static int NarrowAdapter_FindClose(int64_t find) { return NarrowCopy.FindClose ? NarrowCopy.FindClose(find) : -1; }

// ---------------------------------------------------------------- table management

PathStreamTable* GetPathStreamTable() { return &CurrentTable; }

int ChangePathStreamTable(const PathStreamTable* table) {
  CurrentTable = table ? *table : *PathStream_DefaultTable(UseArchive);
  return 0;
}

int ChangePathStreamTableNarrow(const NarrowPathStreamTable* table) {
  if (!table) return ChangePathStreamTable(nullptr);
  NarrowCopy = *table;
  int (*isArchive)(uint64_t) = CurrentTable.IsArchive;  // the one entry the adapters leave alone
  CurrentTable = PathStreamTable{
      NarrowAdapter_Open,  NarrowAdapter_Close,     NarrowAdapter_Tell,   NarrowAdapter_Seek,
      NarrowAdapter_Read,  NarrowAdapter_Eof,       NarrowAdapter_IdleCheck, isArchive,
      NarrowAdapter_ChDir, NarrowAdapter_GetDir,    NarrowAdapter_GetDirS, NarrowAdapter_FindFirst,
      NarrowAdapter_FindNext, NarrowAdapter_FindClose,
  };
  return 0;
}

int IsDefaultPathStreamTable() {
  const PathStreamTable& d = *PathStream_DefaultTable(UseArchive);
  const PathStreamTable& c = CurrentTable;
  return c.Open == d.Open && c.Close == d.Close && c.Tell == d.Tell && c.Seek == d.Seek && c.Read == d.Read &&
         c.Eof == d.Eof && c.ChDir == d.ChDir && c.GetDir == d.GetDir && c.GetDirS == d.GetDirS &&
         c.FindFirst == d.FindFirst && c.FindNext == d.FindNext && c.FindClose == d.FindClose;
}

int SetUseArchive(int flag) {
  int use = flag != 0;
  if (use == UseArchive) return 0;
  int wasDefault = IsDefaultPathStreamTable();
  UseArchive = use;
  if (wasDefault) ChangePathStreamTable(nullptr);
  return 0;
}
