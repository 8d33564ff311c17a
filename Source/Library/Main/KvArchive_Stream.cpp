// Korvan: archive file streams: one file inside an open archive read as a
// byte stream. Plain entries are read straight from the archive and
// unscrambled on the fly; LZ- and Huffman-coded entries are decoded whole at
// open (asynchronous streams on an archive file: once their bytes arrived).
// Leans on the archive reader and format and on the read-only file layer.
#include "KvArchive_.h"
#include "KvMemory.h"
#include "KvThreadLayer.h"

#include <cstring>

namespace {

constexpr int64_t kMaxRead = 0x7FFFFFFF;  // the count delivered is a 32-bit int

bool IsKeyed(const ArchiveStream* s) { return s->NotScrambled == 0; }

int64_t SizeOf(const ArchiveStream* s) { return (int64_t)s->Entry->Size; }

void FreeBuffers(ArchiveStream* s) {
  if (s->Decoded != nullptr) KV_FREE(s->Decoded);
  if (s->Work != nullptr) KV_FREE(s->Work);
  if (s->File != 0) ReadOnlyFile_Close(s->File);
  s->Decoded = nullptr;
  s->Work = nullptr;
  s->File = 0;
}

int FailOpen(ArchiveStream* s) {
  FreeBuffers(s);
  memset(s, 0, sizeof *s);
  return -1;
}

// Decodes the stored bytes in the work buffer into the decoded data.
int DecodeWork(ArchiveStream* s) {
  const ArchiveReader* r = s->Reader;
  return Archive_DecodeFileData(s->Entry, r->Header.HuffmanSpan, s->Work, (uint64_t)s->StoredLength,
                                IsKeyed(s) ? &s->Key : nullptr, s->Decoded, s->Entry->Size);
}

// Completes a pending state once the stream's file is idle; with `wait` it
// polls until then. 1 when nothing is pending any more, else 0.
int CompleteQueuedRead(ArchiveStream* s, bool wait) {
  if (s->QueuedState == 0) return 1;
  while (s->File != 0 && ReadOnlyFile_IsIdle(s->File) == 0) {
    if (!wait) return 0;
    SleepMs(1);
  }
  if (s->QueuedState == 1) {
    // The whole stored data was asked for; a short read leaves a stream that delivers nothing.
    if (s->QueuedLength != s->StoredLength || DecodeWork(s) != 0) s->Failed = 1;
    KV_FREE(s->Work);
    s->Work = nullptr;
  } else if (IsKeyed(s)) {
    Archive_Scramble(s->QueuedBuffer, (uint64_t)s->QueuedLength,
                     SizeOf(s) + (s->QueuedFilePosition - (int64_t)s->StoredStart), &s->Key);
  }
  s->QueuedState = 0;
  s->QueuedBuffer = nullptr;
  return 1;
}

}  // namespace

int ArchiveStream_Open(ArchiveStream* s, ArchiveReader* r, const void* path, int async) {
  memset(s, 0, sizeof *s);
  if (r == nullptr || r->Block == nullptr || path == nullptr) return -1;
  Archive_CompleteQueuedRead(r);
  s->Reader = r;
  s->Async = async ? 1 : 0;
  const ArchiveDirEntry* folder = nullptr;
  const ArchiveFileEntry* e = Archive_FindFile(r, path, &folder);
  if (e == nullptr) return FailOpen(s);
  s->Entry = e;
  s->StoredStart = r->Header.DataOffset + e->DataOffset;
  s->StoredLength = Archive_StoredLength(e, r->Header.HuffmanSpan);  // checked when the archive opened
  if (s->StoredLength < 0) return FailOpen(s);
  if (!r->InMemory) {
    // Every stream has its own file position.
    s->File = ReadOnlyFile_Open(r->Path, 0, 1, 0);
    if (s->File == 0) return FailOpen(s);
  }
  s->NotScrambled = r->NotScrambled;
  if (IsKeyed(s)) {
    char keyString[KV_ARCHIVE_FILE_KEY_BUFFER];
    int n = Archive_FileKeyString(r, folder, e, keyString);
    if (n < 0) return FailOpen(s);
    ArchiveKey_Derive(keyString, (uint64_t)n, &s->Key);
  }
  if (e->LzSize == KV_ARCHIVE_NONE && e->HuffmanSize == KV_ARCHIVE_NONE) return 0;  // read in place

  const uint64_t size = e->Size;
  s->Decoded = (uint8_t*)KV_ALLOC(size != 0 ? size : 1);
  if (s->Decoded == nullptr) return FailOpen(s);
  if (r->InMemory) {
    // An image is unscrambled in place unless it is kept read-only.
    const ArchiveKey* key = IsKeyed(s) && r->ReadOnly ? &s->Key : nullptr;
    if (Archive_DecodeFileData(e, r->Header.HuffmanSpan, r->Image + s->StoredStart, (uint64_t)s->StoredLength, key,
                               s->Decoded, size) != 0)
      return FailOpen(s);
    return 0;
  }
  s->Work = (uint8_t*)KV_ALLOC(s->StoredLength != 0 ? (uint64_t)s->StoredLength : 1);
  if (s->Work == nullptr || ReadOnlyFile_Seek(s->File, (int64_t)s->StoredStart, 0) != 0) return FailOpen(s);
  if (s->Async) {
    // One read of all stored bytes; unscrambling and decoding wait for its completion.
    s->QueuedLength = s->StoredLength != 0 ? (int64_t)ReadOnlyFile_Read(s->Work, 1, (uint64_t)s->StoredLength, s->File) : 0;
    s->QueuedState = 1;
    return 0;
  }
  if (Archive_ReadUnscramble(s->Work, (uint64_t)s->StoredLength, s->File, nullptr, -1) != 0 || DecodeWork(s) != 0)
    return FailOpen(s);
  KV_FREE(s->Work);
  s->Work = nullptr;
  return 0;
}

int ArchiveStream_Read(ArchiveStream* s, void* buffer, uint64_t count) {
  if (s->Entry == nullptr) return 0;
  CompleteQueuedRead(s, true);
  if (s->EndFlag) return 0;
  const int64_t size = SizeOf(s);
  if (s->Position >= size || s->Failed) {
    s->EndFlag = 1;
    return 0;
  }
  int64_t n = size - s->Position;
  if ((uint64_t)n > count) n = (int64_t)count;
  if (n > kMaxRead) n = kMaxRead;
  const ArchiveReader* r = s->Reader;
  if (s->Decoded != nullptr) {
    memcpy(buffer, s->Decoded + s->Position, (size_t)n);
  } else if (r->InMemory) {
    memcpy(buffer, r->Image + s->StoredStart + (uint64_t)s->Position, (size_t)n);
    if (r->ReadOnly && IsKeyed(s)) Archive_Scramble(buffer, (uint64_t)n, size + s->Position, &s->Key);
  } else {
    const int64_t filePosition = (int64_t)s->StoredStart + s->Position;
    if (ReadOnlyFile_Tell(s->File) != filePosition && ReadOnlyFile_Seek(s->File, filePosition, 0) != 0) return 0;
    n = (int64_t)ReadOnlyFile_Read(buffer, 1, (uint64_t)n, s->File);
    if (s->Async) {
      // The bytes are valid once ArchiveStream_IsIdle (or any other operation) completes the read.
      s->QueuedState = 2;
      s->QueuedFilePosition = filePosition;
      s->QueuedBuffer = buffer;
      s->QueuedLength = n;
    } else if (IsKeyed(s)) {
      Archive_Scramble(buffer, (uint64_t)n, size + s->Position, &s->Key);
    }
  }
  s->Position += n;
  s->EndFlag = 0;
  return (int)n;
}

int ArchiveStream_Seek(ArchiveStream* s, int64_t offset, int origin) {
  if (s->Entry == nullptr) return 0;
  CompleteQueuedRead(s, true);
  const int64_t size = SizeOf(s);
  int64_t base = origin == 1 ? s->Position : origin == 2 ? size : 0;
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? 0 : size;
  s->Position = target < 0 ? 0 : target > size ? size : target;
  s->EndFlag = 0;
  return 0;
}

int64_t ArchiveStream_Tell(ArchiveStream* s) {
  CompleteQueuedRead(s, true);
  return s->Position;
}

int ArchiveStream_Eof(ArchiveStream* s) {
  CompleteQueuedRead(s, true);
  return s->EndFlag ? -1 : 0;
}

int ArchiveStream_IsIdle(ArchiveStream* s) { return CompleteQueuedRead(s, false); }

int ArchiveStream_Close(ArchiveStream* s) {
  CompleteQueuedRead(s, true);
  FreeBuffers(s);
  memset(s, 0, sizeof *s);
  return 0;
}

int64_t ArchiveStream_Size(ArchiveStream* s) { return s->Entry != nullptr ? SizeOf(s) : 0; }
