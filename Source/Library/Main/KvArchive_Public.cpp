// Korvan: the application's handles on the archive path layer's table: test
// whether an archive holds a file, read an archive into memory ahead of use,
// register an archive image held by the application, and give archives back.
// Archives are named by the path of their archive file, prepared as path
// resolution names them. Leans on the path layer, path analysis and KvChar.
#include "KvArchive_.h"
#include "KvCharDefault.h"
#include "KvFileInternal.h"

// The archive path as path resolution forms it: wide, absolute and, unless
// the layer keeps case, upper-cased. 0, or -1 when it does not fit.
static int PrepareArchivePath(const char* path, WCHAR* out) {
  WCHAR wide[KV_FILE_PATH_UNITS];
  if (path == nullptr || File_NarrowToWide(path, wide, sizeof wide) != 0) return -1;
  if (MakeAbsolutePathW(wide, out, KV_FILE_PATH_BYTES, nullptr) != 0) return -1;
  if (!ArchiveLayer_GetKeepCase()) Text_ToUpper(GetWideEncoding(), out);
  return 0;
}

int ArchiveHasFile(const char* archivePath, const char* filePath) {
  WCHAR path[KV_FILE_PATH_UNITS];
  if (PrepareArchivePath(archivePath, path) != 0) return -1;
  int slot = ArchiveLayer_Acquire(path, nullptr, 0, 0, 0, -1, 0, 0);
  if (slot == -1) return -1;
  ArchiveLayer_LockTable();  // the lookup moves the shared reader's current folder for its duration
  int found = filePath != nullptr &&
              Archive_GetEntryLocation(ArchiveLayer_GetReader(slot), GetNarrowEncoding(), filePath, nullptr, nullptr) == 0;
  ArchiveLayer_UnlockTable();
  ArchiveLayer_Release(slot);
  return found ? 1 : 0;
}

int IsArchiveLoadDone(const char* archivePath) {
  WCHAR path[KV_FILE_PATH_UNITS];
  if (PrepareArchivePath(archivePath, path) != 0) return 0;
  ArchiveReader* reader = ArchiveLayer_GetReader(ArchiveLayer_FindSlotByPath(path));
  return reader != nullptr ? Archive_CheckIdle(reader) : 0;
}

int LoadArchiveIntoMemory(const char* archivePath, int async) {
  WCHAR path[KV_FILE_PATH_UNITS];
  if (PrepareArchivePath(archivePath, path) != 0) return -1;
  // The reference taken keeps the archive loaded until ReleaseArchive.
  return ArchiveLayer_Acquire(path, nullptr, 0, 0, 0, -1, 1, async) == -1 ? -1 : 0;
}

int ReleaseArchive(const char* archivePath) {
  WCHAR path[KV_FILE_PATH_UNITS];
  if (PrepareArchivePath(archivePath, path) != 0) return 0;
  int slot = ArchiveLayer_FindSlotByPath(path);
  if (slot != -1) ArchiveLayer_ReleaseAndCloseUnused(slot);
  return 0;
}

int RegisterArchiveImage(void* image, int32_t size, const char* archivePath, int copy, int readOnly) {
  WCHAR path[KV_FILE_PATH_UNITS];
  if (image == nullptr || PrepareArchivePath(archivePath, path) != 0) return -1;
  return ArchiveLayer_Acquire(path, image, size, copy, readOnly, -1, 0, 0) == -1 ? -1 : 0;
}

int ReleaseArchiveImage(const void* image) {
  int slot = ArchiveLayer_FindSlotByImage(image);
  if (slot != -1) ArchiveLayer_ReleaseAndCloseUnused(slot);
  return 0;
}

// ---------------------------------------------------------------- explicit-length twins

// A terminated copy of a counted text (a null text stays null); false when
// the copy cannot be allocated.
namespace {
struct CountedText {
  char local[KV_FILE_COUNTED_LOCAL_BYTES];
  char* copy = nullptr;
  bool Take(const char* text, int length) {
    if (text == nullptr) return true;
    copy = File_CopyCounted(text, length, local);
    return copy != nullptr;
  }
  ~CountedText() {
    if (copy != nullptr) File_ReleaseCounted(copy, local);
  }
};
}  // namespace

int ArchiveHasFileN(const char* archivePath, int archivePathLength, const char* filePath, int filePathLength) {
  CountedText a, f;
  if (!a.Take(archivePath, archivePathLength) || !f.Take(filePath, filePathLength)) return -1;
  return ArchiveHasFile(a.copy, f.copy);
}

int IsArchiveLoadDoneN(const char* archivePath, int length) {
  CountedText a;
  if (!a.Take(archivePath, length)) return -1;
  return IsArchiveLoadDone(a.copy);
}

int LoadArchiveIntoMemoryN(const char* archivePath, int length, int async) {
  CountedText a;
  if (!a.Take(archivePath, length)) return -1;
  return LoadArchiveIntoMemory(a.copy, async);
}

int ReleaseArchiveN(const char* archivePath, int length) {
  CountedText a;
  if (!a.Take(archivePath, length)) return -1;
  return ReleaseArchive(a.copy);
}

int RegisterArchiveImageN(void* image, int32_t size, const char* archivePath, int length, int copy, int readOnly) {
  CountedText a;
  if (!a.Take(archivePath, length)) return -1;
  return RegisterArchiveImage(image, size, a.copy, copy, readOnly);
}
