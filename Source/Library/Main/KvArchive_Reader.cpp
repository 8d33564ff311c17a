// Korvan: the archive reader: one open kva archive, from its file (tables in
// memory, data read on demand), from a whole-file read, or from a caller's
// memory image; its current folder, lookups by path and folder listings.
// Leans on the archive format, the read-only file layer and the text layer.
#include "KvArchive_.h"
#include "KvArchive_Codec.h"
#include "KvChar.h"
#include "KvFile.h"
#include "KvMemory.h"
#include "KvSystem.h"
#include "KvThreadLayer.h"

#include <cstring>

namespace {

const uint64_t kFileEntrySize = sizeof(ArchiveFileEntry);

bool IsKeyed(const ArchiveReader* r) { return r->NotScrambled == 0; }

const ArchiveDirEntry* RootOf(const ArchiveReader* r) { return Archive_DirEntryAt(&r->Tables, 0); }

const ArchiveFileEntry* EntryOf(const ArchiveReader* r, const ArchiveDirEntry* dir, uint64_t index) {
  return (const ArchiveFileEntry*)(r->Tables.FileTable + dir->FirstEntryOffset + index * kFileEntrySize);
}

bool IsFolder(const ArchiveFileEntry* e) { return (e->Attributes & KV_ARCHIVE_ATTRIBUTE_FOLDER) != 0; }

void StoreKey(ArchiveReader* r, const char* keyString) {
  const char* k = keyString != nullptr ? keyString : KV_ARCHIVE_DEFAULT_KEY;
  size_t n = strnlen(k, KV_ARCHIVE_KEY_STRING_MAX);
  memcpy(r->KeyString, k, n);
  r->KeyString[n] = 0;
  r->KeyLength = (int)n;
  ArchiveKey_Derive(r->KeyString, n, &r->Key);
}

void StorePath(ArchiveReader* r, const WCHAR* path) {
  r->Path[0] = 0;
  if (path == nullptr) return;
  int n = 0;
  while (n < KV_ARCHIVE_PATH_UNITS - 1 && path[n] != 0) r->Path[n] = path[n], n++;
  r->Path[n] = 0;
}

// Decodes and checks the tables from the stored block; the current folder is the root.
int DecodeTables(ArchiveReader* r, const uint8_t* stored, uint64_t storedSize) {
  uint8_t* block = nullptr;
  r->NotScrambled = (r->Header.Flags & KV_ARCHIVE_FLAG_NOT_SCRAMBLED) ? 1 : 0;
  if (Archive_DecodeHeaderBlock(&r->Header, stored, storedSize, &r->Key, &block) != 0) return -1;
  if (Archive_CheckTables(&r->Header, block, r->NameCodePage, &r->Tables) != 0) {
    KV_FREE(block);
    return -1;
  }
  r->Block = block;
  r->CurrentDir = RootOf(r);
  return 0;
}

// Releases what a failed open took and leaves the reader zeroed.
int FailOpen(ArchiveReader* r, uint64_t file, uint8_t* ownedImage) {
  if (file != 0) ReadOnlyFile_Close(file);
  if (ownedImage != nullptr) KV_FREE(ownedImage);
  if (r->Block != nullptr) KV_FREE(r->Block);
  memset(r, 0, sizeof *r);
  return -1;
}

// The common start of the openers from a file: the reader zeroed, the key
// stored, the archive file opened (no cache, no asynchronous reading) and its
// path stored. The file, or 0 with the reader zeroed.
uint64_t StartFileOpen(ArchiveReader* r, const WCHAR* path, const char* keyString) {
  memset(r, 0, sizeof *r);
  StoreKey(r, keyString);
  uint64_t file = ReadOnlyFile_Open(path, 0, 1, 0);
  if (file == 0) {
    memset(r, 0, sizeof *r);
    return 0;
  }
  StorePath(r, path);
  return file;
}

// The size of an open file, from a seek to its end; -1.
int64_t FileSize(uint64_t file) { return ReadOnlyFile_Seek(file, 0, 2) == 0 ? ReadOnlyFile_Tell(file) : -1; }

// Calls visit(folder, entry) for every file below `top`, walking the checked
// tree through the folders' parent and own-entry offsets (no stack, no allocation).
template <typename Visit>
void ForEachFileBelow(const ArchiveReader* r, const ArchiveDirEntry* top, Visit visit) {
  const ArchiveDirEntry* d = top;
  uint64_t i = 0;
  while (true) {
    if (i < d->EntryCount) {
      const ArchiveFileEntry* e = EntryOf(r, d, i);
      if (IsFolder(e)) {
        d = Archive_DirEntryAt(&r->Tables, e->DataOffset);
        i = 0;
        continue;
      }
      visit(d, e);
      i++;
      continue;
    }
    if (d == top) return;
    const ArchiveDirEntry* parent = Archive_DirEntryAt(&r->Tables, d->ParentOffset);
    i = (d->FileEntryOffset - parent->FirstEntryOffset) / kFileEntrySize + 1;
    d = parent;
  }
}

// The character at `text` in the code page, its size in *size (0 at the end).
uint32_t CharAt(TextEncodingId cp, const uint8_t* text, int* size) {
  uint32_t c = Text_ReadChar(text, cp, size);
  if (c == 0 || *size <= 0) *size = 0, c = 0;
  return c;
}

bool IsSeparator(uint32_t c) { return c == '\\' || c == '/'; }

bool HasSeparator(TextEncodingId cp, const uint8_t* text) {
  for (int size;;) {
    uint32_t c = CharAt(cp, text, &size);
    if (size == 0) return false;
    if (IsSeparator(c)) return true;
    text += size;
  }
}

// 1 when the whole text is the ASCII text `ascii` in the code page.
bool IsWhole(TextEncodingId cp, const uint8_t* text, const char* ascii) {
  for (int size;; ascii++) {
    uint32_t c = CharAt(cp, text, &size);
    if (c != (uint8_t)*ascii) return false;
    if (c == 0) return true;
    text += size;
  }
}

// The walk of Archive_EnterPath. *failedAtLast tells whether a failure came
// from the path's last component (one that no separator follows).
int EnterPathWalk(ArchiveReader* r, const uint8_t* path, int restore, ArchiveNameKey* lastKey, bool* failedAtLast) {
  TextEncodingId cp = r->NameCodePage;
  const ArchiveDirEntry* start = r->CurrentDir;
  ArchiveNameKey key;
  *failedAtLast = false;
  if (IsWhole(cp, path, ".")) return 0;
  if (IsWhole(cp, path, "\\") || IsWhole(cp, path, "/")) {
    r->CurrentDir = RootOf(r);
    return 0;
  }
  if (IsWhole(cp, path, "..")) {
    if (r->CurrentDir->ParentOffset == KV_ARCHIVE_NONE) return -1;
    r->CurrentDir = Archive_DirEntryAt(&r->Tables, r->CurrentDir->ParentOffset);
    return 0;
  }
  if (!HasSeparator(cp, path)) {
    if (Archive_MakeNameKey(cp, &key, path, nullptr) != 0) return -1;
    if (lastKey != nullptr) *lastKey = key;
    *failedAtLast = true;
    return Archive_EnterFolder(r, &key);
  }
  const uint8_t* at = path;
  while (true) {
    int consumed = 0, size = 0;
    if (Archive_MakeNameKey(cp, &key, at, &consumed) != 0) break;
    at += consumed;
    CharAt(cp, at, &size);
    if (consumed == 0) {  // a leading or doubled separator
      if (size == 0) return 0;
      r->CurrentDir = RootOf(r);
      at += size;
      continue;
    }
    if (lastKey != nullptr) *lastKey = key;
    bool last = size == 0;
    if (Archive_EnterFolder(r, &key) != 0) {
      *failedAtLast = last;
      break;
    }
    if (last) return 0;
    at += size;
    if (CharAt(cp, at, &size) == 0) return 0;  // one separator, then the end
  }
  if (restore) r->CurrentDir = start;
  return -1;
}

// The first non-folder entry of the folder whose name matches the key.
const ArchiveFileEntry* LookUpFile(const ArchiveReader* r, const ArchiveDirEntry* dir, const ArchiveNameKey* key) {
  for (uint64_t i = 0; i < dir->EntryCount; i++) {
    const ArchiveFileEntry* e = EntryOf(r, dir, i);
    if (!IsFolder(e) && Archive_NameMatches(Archive_NameEntryAt(&r->Tables, e->NameOffset), key)) return e;
  }
  return nullptr;
}

// Converts a path into the names' code page when the code pages differ. The
// text to use, or null when it does not fit.
const uint8_t* InNameCodePage(const ArchiveReader* r, TextEncodingId pathCodePage, const void* path, uint8_t* buffer) {
  if (pathCodePage == r->NameCodePage) return (const uint8_t*)path;
  if (Text_Convert(path, -1, pathCodePage, buffer, KV_ARCHIVE_CONVERTED_PATH_BYTES, r->NameCodePage) <= 0) return nullptr;
  return buffer;
}

// Writes the ASCII text into `out` in the code page (at most 3 characters).
void AsciiInCodePage(TextEncodingId cp, const char* ascii, uint8_t* out, uint64_t outBytes) {
  memset(out, 0, outBytes);
  uint64_t at = 0;
  for (; *ascii != 0; ascii++) at += (uint64_t)Text_WriteCharSized((uint8_t)*ascii, cp, out + at, outBytes - at - 4);
}

}  // namespace

// ---------------------------------------------------------------- opening and closing

int Archive_Prepare(ArchiveReader* reader) {
  memset(reader, 0, sizeof *reader);
  return 0;
}

int Archive_Dispose(ArchiveReader* reader) {
  Archive_Close(reader);
  memset(reader, 0, sizeof *reader);
  return 0;
}

int Archive_OpenFile(ArchiveReader* r, const WCHAR* path, const char* keyString) {
  if (r->ArchiveFile != 0 || r->Image != nullptr || path == nullptr) return -1;
  uint64_t file = StartFileOpen(r, path, keyString);
  if (file == 0) return -1;
  uint8_t head[KV_ARCHIVE_HEADER_SIZE];
  if (ReadOnlyFile_Read(head, 1, 4, file) != 4 || head[0] != 'K' || head[1] != 'V' ||
      (head[2] | head[3] << 8) != (int)KV_ARCHIVE_VERSION || ReadOnlyFile_Read(head + 4, 1, 60, file) != 60 ||
      Archive_ReadHeader(head, sizeof head, &r->Header) != 0)
    return FailOpen(r, file, nullptr);
  r->NameCodePage = Archive_NameCodePage(r->Header.CodePage);
  int64_t fileSize = FileSize(file);
  if (fileSize < 0 || r->Header.BlockOffset > (uint64_t)fileSize) return FailOpen(r, file, nullptr);
  uint64_t storedSize = (uint64_t)fileSize - r->Header.BlockOffset;
  uint8_t* stored = (uint8_t*)KV_ALLOC(storedSize != 0 ? storedSize : 1);
  if (stored == nullptr) return FailOpen(r, file, nullptr);
  // The table block decoder unscrambles its own copy.
  int result = ReadOnlyFile_Seek(file, (int64_t)r->Header.BlockOffset, 0) == 0 &&
                       Archive_ReadUnscramble(stored, storedSize, file, nullptr, -1) == 0
                   ? DecodeTables(r, stored, storedSize)
                   : -1;
  KV_FREE(stored);
  if (result != 0) return FailOpen(r, file, nullptr);
  r->ArchiveFile = file;
  return 0;
}

int Archive_OpenFileToMemory(ArchiveReader* r, const WCHAR* path, const char* keyString, int async) {
  if (r->ArchiveFile != 0 || r->Image != nullptr || path == nullptr) return -1;
  uint64_t file = StartFileOpen(r, path, keyString);
  if (file == 0) return -1;
  int64_t size = FileSize(file);
  if (size < (int64_t)KV_ARCHIVE_HEADER_SIZE || ReadOnlyFile_Seek(file, 0, 0) != 0) return FailOpen(r, file, nullptr);
  uint8_t* image = (uint8_t*)KV_ALLOC((uint64_t)size);
  if (image == nullptr) return FailOpen(r, file, nullptr);
  r->ImageSize = size;
  if (ReadOnlyFile_Read(image, 1, 4, file) != 4 || image[0] != 'K' || image[1] != 'V' ||
      ReadOnlyFile_Seek(file, 0, 0) != 0 || ReadOnlyFile_Read(image, 1, (uint64_t)size, file) != (uint64_t)size ||
      Archive_ReadHeader(image, (uint64_t)size, &r->Header) != 0)
    return FailOpen(r, file, image);
  r->NameCodePage = Archive_NameCodePage(r->Header.CodePage);
  if (r->Header.BlockOffset > (uint64_t)size ||
      DecodeTables(r, image + r->Header.BlockOffset, (uint64_t)size - r->Header.BlockOffset) != 0)
    return FailOpen(r, file, image);
  r->Image = image;
  r->InMemory = 1;
  r->QueuedFile = file;
  __atomic_store_n(&r->ReadQueued, 1, __ATOMIC_RELEASE);
  if (!async) Archive_CompleteQueuedRead(r);
  return 0;
}

int Archive_OpenImage(ArchiveReader* r, void* image, int32_t size, int copy, int readOnly, const char* keyString,
                      const WCHAR* path) {
  if (r->ArchiveFile != 0 || r->Image != nullptr || image == nullptr || size < (int32_t)KV_ARCHIVE_HEADER_SIZE)
    return -1;
  memset(r, 0, sizeof *r);
  StoreKey(r, keyString);
  StorePath(r, path);
  r->ImageSize = size;
  uint8_t* owned = nullptr;
  if (copy) {
    owned = (uint8_t*)KV_ALLOC((uint64_t)size);
    if (owned == nullptr) return FailOpen(r, 0, nullptr);
    memcpy(owned, image, (size_t)size);
    r->CallerImagePointer = image;
  }
  uint8_t* bytes = owned != nullptr ? owned : (uint8_t*)image;
  if (Archive_ReadHeader(bytes, (uint64_t)size, &r->Header) != 0) return FailOpen(r, 0, owned);
  r->Header.CodePage = 0;  // names of a memory image are always read as 932
  r->NameCodePage = KV_ENCODING_SHIFTJIS;
  if (r->Header.BlockOffset > (uint64_t)size ||
      DecodeTables(r, bytes + r->Header.BlockOffset, (uint64_t)size - r->Header.BlockOffset) != 0)
    return FailOpen(r, 0, owned);
  r->Image = bytes;
  r->InMemory = 1;
  r->CallerImage = 1;
  r->Copied = copy ? 1 : 0;
  r->ReadOnly = (!copy && readOnly) ? 1 : 0;
  if (IsKeyed(r) && !r->ReadOnly) {
    char scratch[KV_ARCHIVE_FILE_KEY_BUFFER];
    Archive_UnscrambleAll(r, RootOf(r), scratch);
  }
  return 0;
}

int Archive_Close(ArchiveReader* r) {
  if (r->ArchiveFile == 0 && r->Image == nullptr) return 0;
  Archive_CompleteQueuedRead(r);
  if (r->CallerImage && !r->Copied && !r->ReadOnly && IsKeyed(r)) {
    // Scramble the caller's image back: it gets exactly the bytes it gave.
    char scratch[KV_ARCHIVE_FILE_KEY_BUFFER];
    Archive_UnscrambleAll(r, RootOf(r), scratch);
  }
  if (r->Block != nullptr) KV_FREE(r->Block);
  if (r->ArchiveFile != 0) ReadOnlyFile_Close(r->ArchiveFile);
  if (r->Image != nullptr) {
    if (!r->CallerImage || r->Copied) KV_FREE(r->Image);
  }
  memset(r, 0, sizeof *r);
  return 0;
}

int Archive_CheckIdle(ArchiveReader* r) {
  // 0 nothing pending, 1 pending, 2 being completed by another caller.
  int state = __atomic_load_n(&r->ReadQueued, __ATOMIC_ACQUIRE);
  if (state == 0) return 1;
  if (state == 2 || ReadOnlyFile_IsIdle(r->QueuedFile) == 0) return 0;
  int expected = 1;
  if (!__atomic_compare_exchange_n(&r->ReadQueued, &expected, 2, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return 0;
  ReadOnlyFile_Close(r->QueuedFile);
  r->QueuedFile = 0;
  if (IsKeyed(r)) {
    char scratch[KV_ARCHIVE_FILE_KEY_BUFFER];
    Archive_UnscrambleAll(r, RootOf(r), scratch);
  }
  __atomic_store_n(&r->ReadQueued, 0, __ATOMIC_RELEASE);
  return 1;
}

void Archive_CompleteQueuedRead(ArchiveReader* r) {
  while (Archive_CheckIdle(r) == 0) SleepMs(0);
}

const uint8_t* Archive_GetMemoryImage(ArchiveReader* r) {
  Archive_CompleteQueuedRead(r);
  return r->InMemory ? r->Image : nullptr;
}

int Archive_UnscrambleAll(ArchiveReader* r, const ArchiveDirEntry* folder, char* scratch) {
  if (!r->InMemory || r->Image == nullptr || !IsKeyed(r) || folder == nullptr) return -1;
  const uint64_t dataArea = r->Header.DataOffset;
  ForEachFileBelow(r, folder, [&](const ArchiveDirEntry* dir, const ArchiveFileEntry* e) {
    int64_t stored = Archive_StoredLength(e, r->Header.HuffmanSpan);  // checked at open
    if (stored <= 0) return;
    int n = Archive_BuildFileKeyString(&r->Tables, r->KeyString, r->KeyLength, dir, e, scratch);
    if (n < 0) return;
    ArchiveKey key;
    ArchiveKey_Derive(scratch, (uint64_t)n, &key);
    Archive_Scramble(r->Image + dataArea + e->DataOffset, (uint64_t)stored, (int64_t)e->Size, &key);
  });
  return 0;
}

int Archive_ReadUnscramble(void* buffer, uint64_t length, uint64_t file, const ArchiveKey* key, int64_t position) {
  if (position == -1) position = ReadOnlyFile_Tell(file);
  uint64_t got = length != 0 ? ReadOnlyFile_Read(buffer, 1, length, file) : 0;
  while (ReadOnlyFile_IsIdle(file) == 0) SleepMs(1);
  if (got != length) return -1;
  if (key != nullptr) Archive_Scramble(buffer, length, position, key);
  return 0;
}

int Archive_FreeBlock(void* block) {
  if (block != nullptr) KV_FREE(block);
  return 0;
}

int Archive_FileKeyString(const ArchiveReader* r, const ArchiveDirEntry* folder, const ArchiveFileEntry* file,
                          char* out) {
  return Archive_BuildFileKeyString(&r->Tables, r->KeyString, r->KeyLength, folder, file, out);
}

// ---------------------------------------------------------------- lookups

int Archive_GetEntryLocation(ArchiveReader* r, TextEncodingId pathCodePage, const void* path, uint32_t* offset,
                             uint32_t* size) {
  if (r->Block == nullptr || path == nullptr) return -1;
  Archive_CompleteQueuedRead(r);
  uint8_t converted[KV_ARCHIVE_CONVERTED_PATH_BYTES];
  const uint8_t* p = InNameCodePage(r, pathCodePage, path, converted);
  if (p == nullptr) return -1;
  const ArchiveFileEntry* e = Archive_FindFile(r, p, nullptr);
  if (e == nullptr) return -1;
  if (offset != nullptr) *offset = (uint32_t)(r->Header.DataOffset + e->DataOffset);
  if (size != nullptr) *size = (uint32_t)e->Size;
  return 0;
}

int Archive_ChangeDir(ArchiveReader* r, TextEncodingId pathCodePage, const void* path) {
  if (r->Block == nullptr || path == nullptr) return -1;
  Archive_CompleteQueuedRead(r);
  uint8_t converted[KV_ARCHIVE_CONVERTED_PATH_BYTES];
  const uint8_t* p = InNameCodePage(r, pathCodePage, path, converted);
  if (p == nullptr) return -1;
  return Archive_EnterPath(r, p, 1, nullptr);
}

int Archive_EnterPath(ArchiveReader* r, const void* path, int restore, ArchiveNameKey* lastKey) {
  if (r->Block == nullptr || path == nullptr) return -1;
  bool failedAtLast;
  return EnterPathWalk(r, (const uint8_t*)path, restore, lastKey, &failedAtLast);
}

int Archive_EnterFolder(ArchiveReader* r, const ArchiveNameKey* key) {
  if (r->Block == nullptr) return -1;
  const ArchiveDirEntry* dir = r->CurrentDir;
  for (uint64_t i = 0; i < dir->EntryCount; i++) {
    const ArchiveFileEntry* e = EntryOf(r, dir, i);
    if (IsFolder(e) && Archive_NameMatches(Archive_NameEntryAt(&r->Tables, e->NameOffset), key)) {
      r->CurrentDir = Archive_DirEntryAt(&r->Tables, e->DataOffset);
      return 0;
    }
  }
  return -1;
}

const ArchiveFileEntry* Archive_FindFile(ArchiveReader* r, const void* path, const ArchiveDirEntry** folder) {
  if (r->Block == nullptr || path == nullptr) return nullptr;
  Archive_CompleteQueuedRead(r);
  const ArchiveDirEntry* saved = r->CurrentDir;
  ArchiveNameKey key;
  const ArchiveFileEntry* found = nullptr;
  const uint8_t* p = (const uint8_t*)path;
  if (!HasSeparator(r->NameCodePage, p)) {
    if (Archive_MakeNameKey(r->NameCodePage, &key, p, nullptr) == 0) found = LookUpFile(r, r->CurrentDir, &key);
  } else {
    // Every folder must exist; only a last component that is not a folder is looked up as a file.
    bool failedAtLast;
    if (EnterPathWalk(r, p, 0, &key, &failedAtLast) != 0 && failedAtLast) found = LookUpFile(r, r->CurrentDir, &key);
  }
  if (found != nullptr && folder != nullptr) *folder = r->CurrentDir;
  r->CurrentDir = saved;
  return found;
}

// ---------------------------------------------------------------- listings

int Archive_MatchWildcard(const ArchiveReader* r, const void* name, const void* pattern) {
  TextEncodingId cp = r->NameCodePage;
  const uint8_t* n = (const uint8_t*)name;
  const uint8_t* p = (const uint8_t*)pattern;
  const uint8_t* starPattern = nullptr;  // just after the last star seen
  const uint8_t* starName = nullptr;     // where the name stood when that star was tried
  int ps, ns;
  bool nameHasDot = false;
  for (const uint8_t* at = n; !nameHasDot;) {
    uint32_t c = CharAt(cp, at, &ns);
    if (ns == 0) break;
    nameHasDot = c == '.';
    at += ns;
  }
  while (true) {
    uint32_t pc = CharAt(cp, p, &ps);
    if (pc == '*') {
      while (pc == '*') p += ps, pc = CharAt(cp, p, &ps);
      starPattern = p;
      starName = n;
      continue;
    }
    uint32_t nc = CharAt(cp, n, &ns);
    if (nc == 0) {
      // At the name's end the pattern may keep stars and, for a name without
      // a dot, a dot that precedes a star or ends the pattern: so "*.*" lists
      // every name and "*." the names without a dot, as the disk listing does.
      while (pc != 0) {
        int nextSize;
        uint32_t next = CharAt(cp, p + ps, &nextSize);
        if (pc != '*' && !(pc == '.' && !nameHasDot && (next == 0 || next == '*'))) break;
        p += ps;
        pc = CharAt(cp, p, &ps);
      }
      if (pc == 0) return 0;
    } else if (pc != 0 && (pc == '?' || pc == nc)) {
      p += ps;
      n += ns;
      continue;
    }
    // Mismatch: let the last star take one more character of the name.
    if (starPattern == nullptr || CharAt(cp, starName, &ns) == 0) return -1;
    starName += ns;
    n = starName;
    p = starPattern;
  }
}

int64_t Archive_FindFirst(ArchiveReader* r, const void* pattern, FileFindInfoW* info) {
  if (r->Block == nullptr || pattern == nullptr) return -1;
  Archive_CompleteQueuedRead(r);
  TextEncodingId cp = r->NameCodePage;
  const uint8_t* text = (const uint8_t*)pattern;
  // Split after the last separator or ':'.
  const uint8_t* split = nullptr;
  int splitSize = 0;
  for (const uint8_t* at = text;;) {
    int size;
    uint32_t c = CharAt(cp, at, &size);
    if (size == 0) break;
    if (IsSeparator(c) || c == ':') split = at, splitSize = size;
    at += size;
  }
  const uint8_t* namePart = split != nullptr ? split + splitSize : text;
  // A separator at the start keeps itself as the folder part, so "/*" lists the root.
  uint64_t folderBytes = split == nullptr ? 0 : (uint64_t)(split == text ? splitSize : split - text);
  uint64_t nameBytes = (uint64_t)Text_Length(cp, namePart) * (uint64_t)Text_UnitBytes(cp);
  if (folderBytes + 4 > KV_ARCHIVE_PATTERN_BYTES || nameBytes + 4 > KV_ARCHIVE_PATTERN_BYTES) return -1;

  ArchiveFind* find = (ArchiveFind*)KV_CALLOC(sizeof(ArchiveFind));
  if (find == nullptr) return -1;
  find->Reader = r;
  memcpy(find->Pattern, namePart, nameBytes);
  Text_ToUpper(cp, find->Pattern);
  find->Folder = r->CurrentDir;
  if (folderBytes != 0) {
    uint8_t folder[KV_ARCHIVE_PATTERN_BYTES] = {};
    memcpy(folder, text, folderBytes);
    Text_ToUpper(cp, folder);
    const ArchiveDirEntry* saved = r->CurrentDir;
    int entered = Archive_EnterPath(r, folder, 0, nullptr);
    find->Folder = r->CurrentDir;
    r->CurrentDir = saved;
    if (entered != 0) {
      KV_FREE(find);
      return -1;
    }
  }
  find->Index = 0;
  if (Archive_FindNextEntry(find, info) != 0) {
    KV_FREE(find);
    return -1;
  }
  find->Index++;
  return (int64_t)(uintptr_t)find;
}

int Archive_FindNext(ArchiveFind* find, FileFindInfoW* info) {
  if (find == nullptr || Archive_FindNextEntry(find, info) != 0) return -1;
  find->Index++;
  return 0;
}

int Archive_FindNextEntry(ArchiveFind* find, FileFindInfoW* info) {
  ArchiveReader* r = find->Reader;
  if (r == nullptr || r->Block == nullptr) return -1;
  Archive_CompleteQueuedRead(r);
  TextEncodingId cp = r->NameCodePage;
  const ArchiveDirEntry* dir = find->Folder;
  // The folder's entries, then "." and, below the root, "..".
  uint64_t count = dir->EntryCount;
  uint64_t total = count + (dir->ParentOffset == KV_ARCHIVE_NONE ? 1 : 2);
  uint8_t dot[16], dotDot[16];
  AsciiInCodePage(cp, ".", dot, sizeof dot);
  AsciiInCodePage(cp, "..", dotDot, sizeof dotDot);
  for (uint64_t index = (uint64_t)(find->Index < 0 ? 0 : find->Index); index < total && index < INT32_MAX; index++) {
    const ArchiveFileEntry* e = index < count ? EntryOf(r, dir, index) : nullptr;
    const ArchiveNameEntry* name = e != nullptr ? Archive_NameEntryAt(&r->Tables, e->NameOffset) : nullptr;
    const uint8_t* upper = e != nullptr ? Archive_UpperName(name) : index == count ? dot : dotDot;
    if (Archive_MatchWildcard(r, upper, find->Pattern) != 0) continue;
    find->Index = (int32_t)index;
    if (info == nullptr) return 0;
    memset(info, 0, sizeof *info);
    if (e == nullptr) {
      info->Name[0] = u'.';
      info->Name[1] = index == count ? 0 : u'.';
      info->IsDirectory = 1;
      return 0;
    }
    if (Text_Convert(Archive_StoredName(name), -1, cp, info->Name, KV_ARCHIVE_FOUND_NAME_BYTES, GetWideEncoding()) <= 0)
      info->Name[0] = 0;
    info->IsDirectory = IsFolder(e) ? 1 : 0;
    info->Size = (int64_t)e->Size;
    uint64_t created = e->CreationTime, written = e->LastWriteTime;
    OsFileTimeToDateTime(&created, &info->Creation);
    OsFileTimeToDateTime(&written, &info->LastWrite);
    return 0;
  }
  return -1;
}
