// Korvan: the read-only file layer: the PathStreamTable entries that open
// plain files. Keeps each file's position, size and end flag and leaves the
// operating system to the Windows half (Windows/KvFileWin.cpp), which reads
// directly or through the file's own FileAccessThread.
#include "KvFile.h"
#include "KvFileInternal.h"
#include "KvMemory.h"

static ReadOnlyFileAccess* AsReadOnlyFile(uint64_t file) { return (ReadOnlyFileAccess*)(uintptr_t)file; }

uint64_t ReadOnlyFile_Open(const WCHAR* path, int cache, int, int async) {
  if (!path) return 0;
  ReadOnlyFileAccess* file = (ReadOnlyFileAccess*)KV_CALLOC(sizeof(ReadOnlyFileAccess));
  if (!file) return 0;
  file->Async = async != 0;
  if (OsFile_OpenRead(file, path, cache) != 0) {
    KV_FREE(file);
    return 0;
  }
  return (uint64_t)(uintptr_t)file;
}

int ReadOnlyFile_Close(uint64_t handle) {
  ReadOnlyFileAccess* file = AsReadOnlyFile(handle);
  if (!file || OsFile_CloseRead(file) != 0) return -1;
  KV_FREE(file);
  return 0;
}

int64_t ReadOnlyFile_Tell(uint64_t handle) {
  ReadOnlyFileAccess* file = AsReadOnlyFile(handle);
  return file ? file->Position : -1;
}

// Clamps the target into 0..size. An unknown origin, or a position the
// operating system refuses, changes nothing and gives -1.
int ReadOnlyFile_Seek(uint64_t handle, int64_t offset, int origin) {
  ReadOnlyFileAccess* file = AsReadOnlyFile(handle);
  if (!file) return -1;
  int64_t target;
  if (File_SeekTarget(file->Position, file->Size, offset, origin, &target) != 0) return -1;
  if (OsFile_SeekRead(file, target) != 0) return -1;
  file->Position = target;
  file->EndFlag = 0;
  return 0;
}

// Whole elements only: a trailing part smaller than one element is never
// read. A synchronous read that delivers less than asked (the file shrank
// under us) also sets the end flag, so a reader looping until Eof stops.
uint64_t ReadOnlyFile_Read(void* destination, uint64_t elementSize, uint64_t elementCount, uint64_t handle) {
  ReadOnlyFileAccess* file = AsReadOnlyFile(handle);
  if (!file || elementSize == 0) return 0;
  if (file->Position >= file->Size) {
    file->EndFlag = 1;
    return 0;
  }
  const uint64_t remaining = (uint64_t)(file->Size - file->Position);
  if (elementCount > remaining / elementSize) elementCount = remaining / elementSize;
  if (elementCount == 0) {
    file->EndFlag = 1;
    return 0;
  }
  const uint64_t requested = elementSize * elementCount;
  const uint64_t bytes = OsFile_ReadBytes(destination, elementSize, elementCount, file);
  file->Position += (int64_t)bytes;
  if (bytes < requested) file->EndFlag = 1;
  return bytes / elementSize;
}

int ReadOnlyFile_Eof(uint64_t handle) {
  ReadOnlyFileAccess* file = AsReadOnlyFile(handle);
  return (!file || file->EndFlag) ? -1 : 0;
}

int ReadOnlyFile_IsIdle(uint64_t handle) { return OsFile_IsIdle(handle); }

int ReadOnlyFile_IsArchive(uint64_t) { return 0; }

int ReadOnlyFile_SetCurrentDir(const WCHAR* path) { return OsFile_SetCurrentDir(path); }

int ReadOnlyFile_GetCurrentDir(WCHAR* destination) { return OsFile_GetCurrentDir(destination, 0x7FFFFFFF); }

int ReadOnlyFile_GetCurrentDirSized(WCHAR* destination, uint64_t destinationBytes) {
  return OsFile_GetCurrentDir(destination, destinationBytes);
}

int64_t ReadOnlyFile_FindFirst(const WCHAR* pattern, FileFindInfoW* info) {
  FileFindRecord* find = (FileFindRecord*)KV_CALLOC(sizeof(FileFindRecord));
  if (!find) return -1;
  if (OsFile_FindFirst(find, pattern, info) != 0) {
    KV_FREE(find);
    return -1;
  }
  return (int64_t)(uintptr_t)find;
}

int ReadOnlyFile_FindNext(int64_t find, FileFindInfoW* info) { return OsFile_FindNext(find, info); }

int ReadOnlyFile_FindClose(int64_t handle) {
  FileFindRecord* find = (FileFindRecord*)(uintptr_t)handle;
  if (handle == -1 || !find || OsFile_FindClose(find) != 0) return -1;
  KV_FREE(find);
  return 0;
}
