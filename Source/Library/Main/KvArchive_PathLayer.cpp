// Korvan: the archive path layer, the default PathStreamTable: every path is
// opened inside a kva archive named like one of its folders ("FOLDER.KVA",
// resolved from the root down) or else as a plain file. Keeps the shared
// table of open archives with reference counts, the table of open files and a
// one-entry cache of the last archive found. Leans on the archive reader and
// streams, the read-only file layer, path analysis, locks and the log.
#include "KvArchive_.h"
#include "KvCharDefault.h"
#include "KvFileInternal.h"
#include "KvLog.h"
#include "KvMemory.h"
#include "KvThreadLayer.h"

#include <atomic>
#include <cstring>

namespace {

constexpr int kExtensionUnits = 64;
// Limit of the converted path inside an archive, terminator included. ArchiveLayer_ResolvePath
// fails on a longer one, so ArchiveLayer_Open then tries the plain file only.
constexpr int kInnerPathBytes = 1536;
// The low 28 bits of a stream handle hold the index into Layer.Files; the bits above must equal
// KV_ARCHIVE_LAYER_STREAM_BASE or FileOf rejects the handle.
constexpr uint64_t kSlotMask = 0x0FFFFFFF;

// One open archive, allocated on its own so that the address of Reader holds while other slots
// change. At zero references it stays open for reuse until CloseUnusedLocked or ArchiveLayer_Term
// closes it.
struct ArchiveTableEntry {
  int32_t ReferenceCount;
  ArchiveReader Reader;
  WCHAR Path[KV_ARCHIVE_LAYER_PATH_UNITS];
};

// An open stream. Kind selects the valid fields: Plain for 0, ArchiveSlot and Stream for 1. Kind 1
// owns one reference on its slot until ArchiveLayer_Close.
struct ArchiveLayerFile {
  int32_t Kind;  // 0 plain file, 1 inside an archive
  uint64_t Plain;
  int ArchiveSlot;
  ArchiveStream Stream;
};

// A running search; its address is the handle given to the caller. Kind 1 owns Find and one
// reference on ArchiveSlot, Kind 0 owns DiskFind.
struct ArchiveLayerFind {
  int32_t Kind;  // 0 disk, 1 archive
  int ArchiveSlot;
  ArchiveFind* Find;
  int64_t DiskFind;
};

struct ArchiveLayerState {
  std::atomic<int> State;  // 0 uninitialised, 1 initialising, 2 initialised
  DebugCriticalSection Lock;
  int KeepCase;
  ArchiveTableEntry* Archives[KV_ARCHIVE_LAYER_ARCHIVES];
  int ArchiveCount;
  ArchiveLayerFile* Files[KV_ARCHIVE_LAYER_FILES];
  int FileCount;
  WCHAR Extension[kExtensionUnits];
  int ExtensionLength;  // 0: the default
  int PlainFileFirst;
  int HasKeyString;
  char KeyString[KV_ARCHIVE_KEY_STRING_MAX + 1];
  // The last archive found by path resolution.
  int CacheSlot;
  // The full archive path, extension included. Its first CachePrefix units are the folder path, so
  // one buffer serves both the prefix comparison and the reopening.
  WCHAR CachePath[KV_FILE_PATH_UNITS];
  int CachePrefix;  // units of the folder path that named it; 0: empty
};

// Static storage starts as zeros, which is a valid start: uninitialised, both tables empty, the
// default extension, archives before plain files and no cached archive.
ArchiveLayerState Layer;

// A macro rather than a function, so that the file and line passed on are those of the place that
// takes the lock.
#define LAYER_LOCK() EnterLock(&Layer.Lock, __FILE__, __LINE__)
#define LAYER_UNLOCK() LeaveLock(&Layer.Lock)

void EnsureInit() {
  if (Layer.State.load(std::memory_order_acquire) != 2) ArchiveLayer_Init();
}

bool IsSeparator(WCHAR c) { return c == u'\\' || c == u'/'; }

// Maps a handle back to its table entry, or null for a foreign, out-of-range or closed one. A slot
// is reused after closing, so an old handle can name a newer stream.
ArchiveLayerFile* FileOf(uint64_t stream) {
  if ((stream & ~kSlotMask) != KV_ARCHIVE_LAYER_STREAM_BASE) return nullptr;
  uint64_t slot = stream & kSlotMask;
  return slot < (uint64_t)KV_ARCHIVE_LAYER_FILES ? Layer.Files[slot] : nullptr;
}

// Only the two failure values are caught. Anything else is taken as a pointer, so it must come
// from ArchiveLayer_FindFirst and not have been closed yet.
ArchiveLayerFind* FindOf(int64_t find) {
  return (find == -1 || find == 0) ? nullptr : (ArchiveLayerFind*)(uintptr_t)find;
}

bool SlotInUse(int slot) { return slot >= 0 && slot < KV_ARCHIVE_LAYER_ARCHIVES && Layer.Archives[slot] != nullptr; }

// Appends the archive extension (or the default) after a dot.
bool AppendExtension(WCHAR* path, int at, int capacity) {
  const WCHAR* ext = Layer.ExtensionLength != 0 ? Layer.Extension : Layer.KeepCase ? u"kva" : u"KVA";
  int n = Wide_LengthPlain(ext);
  // Room for the dot, n units and the terminator: a folder path of 10 units with a 3-unit
  // extension needs 10 + 1 + 3 + 1 = 15.
  if (at + 1 + n + 1 > capacity) return false;
  path[at] = u'.';
  memcpy(path + at + 1, ext, (size_t)n * sizeof(WCHAR));
  path[at + 1 + n] = 0;
  return true;
}

// Closes every archive without references; the lock is held.
void CloseUnusedLocked() {
  for (int i = 0; i < KV_ARCHIVE_LAYER_ARCHIVES; i++) {
    ArchiveTableEntry* e = Layer.Archives[i];
    if (e == nullptr || e->ReferenceCount > 0) continue;
    // The reader lives inside the entry, so it must be closed before the entry is freed.
    Archive_Close(&e->Reader);
    KV_FREE(e);
    Layer.Archives[i] = nullptr;
    Layer.ArchiveCount--;
  }
}

// Opens the archive of `path` through its first whole attempt: the slot with
// one reference, or -1. The lock is held.
int AcquireLocked(const WCHAR* path, void* image, int32_t imageSize, int copy, int readOnly, int slotHint,
                  int wholeFile, int async) {
  // The hint may be out of date, its slot closed or reused for another archive, so it counts only
  // if the stored path matches exactly. Passing -1 skips this step.
  if (SlotInUse(slotHint) && Wide_Compare(Layer.Archives[slotHint]->Path, path) == 0) {
    Layer.Archives[slotHint]->ReferenceCount++;
    return slotHint;
  }
  int freeSlot = -1;
  for (int i = 0; i < KV_ARCHIVE_LAYER_ARCHIVES; i++) {
    ArchiveTableEntry* e = Layer.Archives[i];
    if (e == nullptr) {
      if (freeSlot < 0) freeSlot = i;
    } else if (Wide_CompareNoCase(e->Path, path) == 0) {
      // An archive already open under this path is shared as it is: the image, copy, read-only,
      // whole-file and key choices of this call have no effect on it.
      e->ReferenceCount++;
      return i;
    }
  }
  if (Layer.ArchiveCount >= KV_ARCHIVE_LAYER_ARCHIVES) {
    // A full table is the one case where opening an archive evicts others. Only those without
    // references go; if all are in use, the call fails.
    CloseUnusedLocked();
    if (Layer.ArchiveCount >= KV_ARCHIVE_LAYER_ARCHIVES) return -1;
    freeSlot = -1;
  }
  if (freeSlot < 0)
    for (int i = 0; i < KV_ARCHIVE_LAYER_ARCHIVES && freeSlot < 0; i++)
      if (Layer.Archives[i] == nullptr) freeSlot = i;
  if (freeSlot < 0) return -1;

  ArchiveTableEntry* entry = (ArchiveTableEntry*)KV_CALLOC(sizeof(ArchiveTableEntry));
  if (entry == nullptr) return -1;
  const char* key = Layer.HasKeyString ? Layer.KeyString : nullptr;
  int opened = image != nullptr ? Archive_OpenImage(&entry->Reader, image, imageSize, copy, readOnly, key, path)
               : wholeFile      ? Archive_OpenFileToMemory(&entry->Reader, path, key, async)
                                : Archive_OpenFile(&entry->Reader, path, key);
  if (opened != 0) {
    KV_FREE(entry);
    return -1;
  }
  // The entry joins the table only after a successful open, already holding the caller's
  // reference, so a failed open leaves nothing to undo there.
  entry->ReferenceCount = 1;
  memcpy(entry->Path, path, ((size_t)Wide_LengthPlain(path) + 1) * sizeof(WCHAR));
  Layer.Archives[freeSlot] = entry;
  Layer.ArchiveCount++;
  return freeSlot;
}

// The walk of path resolution over the absolute path A: each folder with the
// archive extension, from the root down. The slot, or -1; *innerStart is the
// index in A just past the archive's folder and its separator.
int WalkForArchive(const WCHAR* a, int* innerStart) {
  // For C:\DATA\CHARA\A.PNG with the default extension this tries C:.KVA, then C:\DATA.KVA, then
  // C:\DATA\CHARA.KVA. If the second opens, folderLength is 7 and *innerStart is 8, which leaves
  // CHARA\A.PNG as the inner path.
  WCHAR candidate[KV_FILE_PATH_UNITS];
  int folderLength = 0, i = 0, componentLength = 0;
  if (IsSeparator(a[0]) && IsSeparator(a[1])) {  // a network path keeps its two separators
    candidate[0] = a[0], candidate[1] = a[1];
    folderLength = i = 2;
  }
  for (;; i++) {
    WCHAR c = a[i];
    if (c == 0) return -1;  // the last component is never an archive
    if (!IsSeparator(c)) {
      if (folderLength + 1 >= KV_FILE_PATH_UNITS) return -1;
      candidate[folderLength++] = c;
      componentLength++;
      continue;
    }
    // An empty component, as a doubled separator gives, ends the search. The leading pair of a
    // network path would end it too had it not been stepped over above.
    if (componentLength == 0) return -1;
    WCHAR archivePath[KV_FILE_PATH_UNITS];
    memcpy(archivePath, candidate, (size_t)folderLength * sizeof(WCHAR));
    if (!AppendExtension(archivePath, folderLength, KV_FILE_PATH_UNITS)) return -1;
    int slot = AcquireLocked(archivePath, nullptr, 0, 0, 0, -1, 0, 0);
    if (slot != -1) {
      // Remembers the hit for ArchiveLayer_ResolvePath. The cache holds no reference of its own:
      // the archive may be closed meanwhile and is then reopened from CachePath.
      memcpy(Layer.CachePath, archivePath, sizeof archivePath);
      Layer.CachePrefix = folderLength;
      Layer.CacheSlot = slot;
      *innerStart = i + 1;
      return slot;
    }
    // AppendExtension has just shown that more than one unit is left, so this needs no check.
    // Separators are stored as backslashes whichever kind the path used.
    candidate[folderLength++] = u'\\';
    componentLength = 0;
  }
}

// Gives back one reference; the lock is held.
int ReleaseLocked(int slot) {
  if (!SlotInUse(slot) || Layer.Archives[slot]->ReferenceCount <= 0) return -1;
  Layer.Archives[slot]->ReferenceCount--;
  return 0;
}

// Opens the path as a file inside an archive. On success the reference taken by
// ArchiveLayer_ResolvePath passes to f; if the archive lacks the file it is given back, and the
// archive stays open for the next lookup.
bool TryArchive(ArchiveLayerFile* f, const WCHAR* path, int async) {
  int slot;
  char inner[kInnerPathBytes];
  if (ArchiveLayer_ResolvePath(path, &slot, inner, sizeof inner) != 0) return false;
  if (ArchiveStream_Open(&f->Stream, &Layer.Archives[slot]->Reader, inner, async) != 0) {
    ReleaseLocked(slot);
    return false;
  }
  f->Kind = 1;
  f->ArchiveSlot = slot;
  return true;
}

bool TryPlain(ArchiveLayerFile* f, const WCHAR* path, int cache, int async) {
  f->Plain = ReadOnlyFile_Open(path, cache, 1, async);
  if (f->Plain == 0) return false;
  f->Kind = 0;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- life cycle

int ArchiveLayer_Init() {
  // Only the thread that moves State from 0 to 1 does the setup. Others wait until it leaves 1 and
  // get -1, as does a call on a layer that is already initialised; EnsureInit ignores that result.
  int expected = 0;
  if (!Layer.State.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
    while (Layer.State.load(std::memory_order_acquire) == 1) SleepMs(0);  // another thread is setting up
    return -1;
  }
  InitLock(&Layer.Lock);
  LAYER_LOCK();
  CloseUnusedLocked();
  LAYER_UNLOCK();
  // Published last, with release order: a thread that reads 2 in EnsureInit goes straight on to
  // use the lock.
  Layer.State.store(2, std::memory_order_release);
  return 0;
}

// Closes every archive whatever its reference count, so streams and searches inside archives must
// be closed before this call. Returns -1 unless the layer is initialised.
int ArchiveLayer_Term() {
  int expected = 2;
  if (!Layer.State.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return -1;
  LAYER_LOCK();
  for (int i = 0; i < KV_ARCHIVE_LAYER_ARCHIVES; i++) {
    if (Layer.Archives[i] == nullptr) continue;
    Archive_Close(&Layer.Archives[i]->Reader);
    KV_FREE(Layer.Archives[i]);
    Layer.Archives[i] = nullptr;
  }
  Layer.ArchiveCount = 0;
  LAYER_UNLOCK();
  DeleteLock(&Layer.Lock);
  Layer.State.store(0, std::memory_order_release);
  return 0;
}

// ---------------------------------------------------------------- the archive table

int ArchiveLayer_Acquire(const WCHAR* path, void* image, int32_t imageSize, int copy, int readOnly, int slotHint,
                         int wholeFile, int async) {
  // A longer path could not be stored whole, and a cut one would name another archive.
  if (path == nullptr || Wide_LengthPlain(path) >= KV_ARCHIVE_LAYER_PATH_UNITS) return -1;
  EnsureInit();
  LAYER_LOCK();
  int slot = AcquireLocked(path, image, imageSize, copy, readOnly, slotHint, wholeFile, async);
  LAYER_UNLOCK();
  return slot;
}

int ArchiveLayer_Release(int slot) {
  EnsureInit();
  LAYER_LOCK();
  int result = ReleaseLocked(slot);
  LAYER_UNLOCK();
  return result;
}

int ArchiveLayer_CloseUnused() {
  EnsureInit();
  LAYER_LOCK();
  CloseUnusedLocked();
  LAYER_UNLOCK();
  return 0;
}

// Takes the lock twice, once for each step. It closes all archives without references, not just
// this slot, and returns 0 even if the slot was invalid.
int ArchiveLayer_ReleaseAndCloseUnused(int slot) {
  ArchiveLayer_Release(slot);
  ArchiveLayer_CloseUnused();
  return 0;
}

// Compares case exactly, unlike the table search in AcquireLocked, and takes neither the lock nor
// a reference. The slot stays meaningful only while the caller holds the table lock or a
// reference.
int ArchiveLayer_FindSlotByPath(const WCHAR* path) {
  for (int i = 0; i < KV_ARCHIVE_LAYER_ARCHIVES; i++)
    if (Layer.Archives[i] != nullptr && Wide_Compare(Layer.Archives[i]->Path, path) == 0) return i;
  return -1;
}

int ArchiveLayer_FindSlotByImage(const void* image) {
  if (image == nullptr) return -1;
  for (int i = 0; i < KV_ARCHIVE_LAYER_ARCHIVES; i++) {
    const ArchiveTableEntry* e = Layer.Archives[i];
    if (e == nullptr || !e->Reader.CallerImage) continue;
    // A reader working on a copy has its own Image address, so the pointer the caller first gave
    // is compared instead.
    const void* given = e->Reader.Copied ? e->Reader.CallerImagePointer : e->Reader.Image;
    if (given == image) return i;
  }
  return -1;
}

// The pointer leads into the table entry and dies with it; hold a reference on the slot while
// using it.
ArchiveReader* ArchiveLayer_GetReader(int slot) { return SlotInUse(slot) ? &Layer.Archives[slot]->Reader : nullptr; }

int ArchiveLayer_GetReferenceCount(int slot) { return SlotInUse(slot) ? Layer.Archives[slot]->ReferenceCount : -1; }

int ArchiveLayer_CountArchives() { return Layer.ArchiveCount; }

int ArchiveLayer_LockTable() {
  EnsureInit();
  return LAYER_LOCK();
}

int ArchiveLayer_UnlockTable() { return LAYER_UNLOCK(); }

// ---------------------------------------------------------------- path resolution

int ArchiveLayer_ResolvePath(const WCHAR* path, int* outSlot, void* innerPath, uint64_t innerPathBytes) {
  if (path == nullptr) return -1;
  EnsureInit();
  // ArchiveLayer_Open and ArchiveLayer_FindFirst call this with the lock already held, so the lock
  // must allow its owner to enter again.
  LAYER_LOCK();
  const TextEncodingId wide = GetWideEncoding();
  WCHAR a[KV_FILE_PATH_UNITS], upper[KV_FILE_PATH_UNITS];
  if (MakeAbsolutePathW(path, a, sizeof a, nullptr) != 0) {
    LAYER_UNLOCK();
    return -1;
  }
  const int length = Wide_LengthPlain(a);
  memcpy(upper, a, ((size_t)length + 1) * sizeof(WCHAR));
  Text_ToUpper(wide, upper);
  const WCHAR* names = Layer.KeepCase ? a : upper;  // archive names: own case only with keep-case

  int slot = -1, innerStart = 0;
  const int prefix = Layer.CachePrefix;
  // The separator test keeps a cached C:\DATA from matching C:\DATABASE\X. A miss only costs the
  // walk from the root.
  if (prefix > 0 && prefix < length && memcmp(names, Layer.CachePath, (size_t)prefix * sizeof(WCHAR)) == 0 &&
      IsSeparator(names[prefix])) {
    slot = AcquireLocked(Layer.CachePath, nullptr, 0, 0, 0, Layer.CacheSlot, 0, 0);
    innerStart = prefix + 1;
  } else {
    slot = WalkForArchive(names, &innerStart);
  }
  if (slot == -1) {
    LAYER_UNLOCK();
    return -1;
  }
  // The inner path comes from the upper-case copy even with keep-case, which affects only the
  // archive's own name. On success the caller owns one reference on *outSlot and must release it.
  if (innerPath != nullptr &&
      Text_Convert(upper + innerStart, -1, wide, innerPath, innerPathBytes, Layer.Archives[slot]->Reader.NameCodePage) <= 0) {
    ReleaseLocked(slot);  // an inner path that does not fit would name another file
    LAYER_UNLOCK();
    return -1;
  }
  *outSlot = slot;
  LAYER_UNLOCK();
  return 0;
}

// ---------------------------------------------------------------- the PathStreamTable entries

uint64_t ArchiveLayer_Open(const WCHAR* path, int cache, int, int async) {
  if (path == nullptr) return 0;
  EnsureInit();
  LAYER_LOCK();
  if (Layer.FileCount >= KV_ARCHIVE_LAYER_FILES) {
    LAYER_UNLOCK();
    LogWriteUtf16(u"同時に開けるファイルの数が限界を超えました\n");
    return 0;
  }
  int slot = 0;
  while (slot < KV_ARCHIVE_LAYER_FILES && Layer.Files[slot] != nullptr) slot++;
  ArchiveLayerFile* f = slot < KV_ARCHIVE_LAYER_FILES ? (ArchiveLayerFile*)KV_CALLOC(sizeof(ArchiveLayerFile)) : nullptr;
  if (f == nullptr) {
    LAYER_UNLOCK();
    LogWriteUtf16(u"ファイルの情報を格納するメモリの確保に失敗しました\n");
    return 0;
  }
  // The second way is tried only if the first fails. The lock stays held throughout, so the free
  // slot found above cannot be taken by another thread.
  bool opened = Layer.PlainFileFirst ? TryPlain(f, path, cache, async) || TryArchive(f, path, async)
                                     : TryArchive(f, path, async) || TryPlain(f, path, cache, async);
  if (!opened) {
    KV_FREE(f);
    LAYER_UNLOCK();
    return 0;
  }
  Layer.Files[slot] = f;
  Layer.FileCount++;
  LAYER_UNLOCK();
  return KV_ARCHIVE_LAYER_STREAM_BASE + (uint64_t)slot;
}

int ArchiveLayer_Close(uint64_t stream) {
  EnsureInit();
  LAYER_LOCK();
  ArchiveLayerFile* f = FileOf(stream);
  if (f == nullptr) {
    LAYER_UNLOCK();
    return -1;
  }
  if (f->Kind == 1) {
    // The last reference may go before the stream is closed, because the held lock keeps other
    // threads from closing unused archives until both steps are done.
    ReleaseLocked(f->ArchiveSlot);
    ArchiveStream_Close(&f->Stream);
  } else {
    ReadOnlyFile_Close(f->Plain);
  }
  KV_FREE(f);
  Layer.Files[stream & kSlotMask] = nullptr;
  Layer.FileCount--;
  LAYER_UNLOCK();
  return 0;
}

// This and the other stream calls below, up to ArchiveLayer_IsArchive, take no lock, so a stream
// must not be closed by one thread while another uses it.
int64_t ArchiveLayer_Tell(uint64_t stream) {
  ArchiveLayerFile* f = FileOf(stream);
  if (f == nullptr) return -1;
  return f->Kind == 1 ? ArchiveStream_Tell(&f->Stream) : ReadOnlyFile_Tell(f->Plain);
}

int ArchiveLayer_Seek(uint64_t stream, int64_t offset, int origin) {
  ArchiveLayerFile* f = FileOf(stream);
  if (f == nullptr) return -1;
  return f->Kind == 1 ? ArchiveStream_Seek(&f->Stream, offset, origin) : ReadOnlyFile_Seek(f->Plain, offset, origin);
}

// Whole elements read. An invalid stream reads nothing (0): the count is
// unsigned, and -1 would read as an enormous count.
uint64_t ArchiveLayer_Read(void* buffer, uint64_t elementSize, uint64_t count, uint64_t stream) {
  ArchiveLayerFile* f = FileOf(stream);
  if (f == nullptr || elementSize == 0) return 0;
  if (f->Kind == 0) return ReadOnlyFile_Read(buffer, elementSize, count, f->Plain);
  uint64_t bytes;
  // A wrapped product would ask for far too little: 2^33 elements of 2^31 bytes would become 0.
  // The largest value asks for as much as there is instead.
  if (__builtin_mul_overflow(elementSize, count, &bytes)) bytes = UINT64_MAX;
  int got = ArchiveStream_Read(&f->Stream, buffer, bytes);
  return got > 0 ? (uint64_t)got / elementSize : 0;
}

int ArchiveLayer_Eof(uint64_t stream) {
  ArchiveLayerFile* f = FileOf(stream);
  if (f == nullptr) return -1;
  return f->Kind == 1 ? ArchiveStream_Eof(&f->Stream) : ReadOnlyFile_Eof(f->Plain);
}

int ArchiveLayer_IsIdle(uint64_t stream) {
  ArchiveLayerFile* f = FileOf(stream);
  if (f == nullptr) return -1;
  return f->Kind == 1 ? ArchiveStream_IsIdle(&f->Stream) : ReadOnlyFile_IsIdle(f->Plain);
}

int ArchiveLayer_IsArchive(uint64_t stream) {
  ArchiveLayerFile* f = FileOf(stream);
  return f == nullptr ? -1 : f->Kind;
}

int ArchiveLayer_SetCurrentDir(const WCHAR* path) {
  Wide_SetCurrentDir(path);
  return 0;
}

int ArchiveLayer_GetCurrentDir(WCHAR* buffer) {
  Wide_GetCurrentDir(buffer, 0x7FFFFFFF);
  return 0;
}

int ArchiveLayer_GetCurrentDirSized(WCHAR* buffer, uint64_t bufferBytes) {
  Wide_GetCurrentDir(buffer, bufferBytes);
  return 0;
}

int64_t ArchiveLayer_FindFirst(const WCHAR* pattern, FileFindInfoW* info) {
  if (pattern == nullptr) return -1;
  EnsureInit();
  ArchiveLayerFind* find = (ArchiveLayerFind*)KV_CALLOC(sizeof(ArchiveLayerFind));
  if (find == nullptr) return -1;
  LAYER_LOCK();
  int slot;
  char inner[kInnerPathBytes];
  int64_t result;
  // Archives come first here whatever PlainFileFirst says. Once the pattern resolves into an
  // archive the disk is not searched, even if nothing in the archive matches.
  if (ArchiveLayer_ResolvePath(pattern, &slot, inner, sizeof inner) == 0) {
    find->Kind = 1;
    find->ArchiveSlot = slot;
    result = Archive_FindFirst(&Layer.Archives[slot]->Reader, inner, info);
    if (result == -1) ReleaseLocked(slot);
    else find->Find = (ArchiveFind*)(uintptr_t)result;
  } else {
    find->Kind = 0;
    result = find->DiskFind = ReadOnlyFile_FindFirst(pattern, info);
  }
  LAYER_UNLOCK();
  if (result == -1) {
    KV_FREE(find);
    return -1;
  }
  return (int64_t)(uintptr_t)find;
}

int ArchiveLayer_FindNext(int64_t handle, FileFindInfoW* info) {
  ArchiveLayerFind* find = FindOf(handle);
  if (find == nullptr) return -1;
  return find->Kind == 1 ? Archive_FindNext(find->Find, info) : ReadOnlyFile_FindNext(find->DiskFind, info);
}

int ArchiveLayer_FindClose(int64_t handle) {
  ArchiveLayerFind* find = FindOf(handle);
  if (find == nullptr) return -1;
  if (find->Kind == 1) {
    // The handle owns the archive search, which is freed before the reference that keeps its
    // archive open is given back.
    KV_FREE(find->Find);
    ArchiveLayer_Release(find->ArchiveSlot);
  } else {
    ReadOnlyFile_FindClose(find->DiskFind);
  }
  KV_FREE(find);
  return 0;
}

// ---------------------------------------------------------------- helpers and settings

int64_t ArchiveLayer_LoadFile(const WCHAR* path, void* buffer, int bufferSize) {
  uint64_t stream = ArchiveLayer_Open(path, 0, 1, 0);
  if (stream == 0) return 0;
  ArchiveLayer_Seek(stream, 0, 2);
  int64_t size = ArchiveLayer_Tell(stream);
  ArchiveLayer_Seek(stream, 0, 0);
  // The size is returned even when nothing is copied, so a null buffer asks for the size first: a
  // 5000-byte file with a 4096-byte buffer returns 5000 and leaves the buffer alone. A failed open
  // returns 0, like an empty file.
  if (buffer != nullptr && size >= 0 && size <= (int64_t)bufferSize) ArchiveLayer_Read(buffer, 1, (uint64_t)size, stream);
  ArchiveLayer_Close(stream);
  return size;
}

// Takes the extension without its dot, which AppendExtension adds. Null, empty or 64 units and
// longer selects the default; 63 units is the longest that fits with the terminator.
int ArchiveLayer_SetExtension(const WCHAR* extension) {
  int n = extension != nullptr ? Wide_LengthPlain(extension) : 0;
  if (n < 1 || n >= kExtensionUnits) {
    Layer.ExtensionLength = 0;
    return 0;
  }
  memcpy(Layer.Extension, extension, ((size_t)n + 1) * sizeof(WCHAR));
  Layer.ExtensionLength = n;
  return 0;
}

// Keeps its own copy, cut to KV_ARCHIVE_KEY_STRING_MAX bytes; null removes the key. AcquireLocked
// passes the key only when it opens an archive, so one already in the table is not reopened with
// the new key.
int ArchiveLayer_SetKeyString(const char* keyString) {
  if (keyString == nullptr) {
    Layer.HasKeyString = 0;
    return 0;
  }
  size_t n = strnlen(keyString, KV_ARCHIVE_KEY_STRING_MAX);
  memcpy(Layer.KeyString, keyString, n);
  Layer.KeyString[n] = 0;
  Layer.HasKeyString = 1;
  return 0;
}

int ArchiveLayer_SetPlainFileFirst(int flag) {
  Layer.PlainFileFirst = flag != 0;
  return 0;
}

// With the flag set, archive paths keep the caller's case and the default extension is lower case;
// otherwise both are upper case. A custom extension is used as given in either mode.
int ArchiveLayer_SetKeepCase(int flag) {
  Layer.KeepCase = flag != 0;
  return 0;
}

int ArchiveLayer_GetKeepCase() { return Layer.KeepCase; }
