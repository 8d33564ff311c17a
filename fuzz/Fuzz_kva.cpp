// Fuzz target: kva archive images. The header, the header-table block and its
// tables are decoded and checked; then every file that the checked tables
// list gets its key string and its stored data decoded, as a reader would.
#include "KvArchive_Codec.h"
#include "KvArchive_Format.h"
#include "KvMemory.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ArchiveHeader h;
  if (Archive_ReadHeader(data, size, &h) != 0 || h.BlockOffset > size) return 0;
  ArchiveKey key;
  ArchiveKey_Derive(KV_ARCHIVE_DEFAULT_KEY, 0, &key);
  uint8_t* block = nullptr;
  if (Archive_DecodeHeaderBlock(&h, data + h.BlockOffset, size - h.BlockOffset, &key, &block) != 0) return 0;
  ArchiveTables t;
  if (Archive_CheckTables(&h, block, Archive_NameCodePage(h.CodePage), &t) == 0) {
    bool keyed = (h.Flags & KV_ARCHIVE_FLAG_NOT_SCRAMBLED) == 0;
    // The checked folders form a tree, so this walk ends.
    std::vector<uint64_t> folders = {0};
    while (!folders.empty()) {
      uint64_t at = folders.back();
      folders.pop_back();
      const ArchiveDirEntry* dir = Archive_DirEntryAt(&t, at);
      if (dir == nullptr) abort();
      for (uint64_t i = 0; i < dir->EntryCount; i++) {
        const ArchiveFileEntry* f = Archive_FileEntryAt(&t, dir->FirstEntryOffset + i * sizeof(ArchiveFileEntry));
        if (f == nullptr || Archive_NameEntryAt(&t, f->NameOffset) == nullptr) abort();
        if (f->Attributes & KV_ARCHIVE_ATTRIBUTE_FOLDER) {
          uint64_t child = f->DataOffset;  // packed field: copy before binding a reference
          folders.push_back(child);
          continue;
        }
        char keyString[KV_ARCHIVE_FILE_KEY_BUFFER];
        int keyLength = Archive_BuildFileKeyString(&t, KV_ARCHIVE_DEFAULT_KEY, 8, dir, f, keyString);
        if (keyLength < 0 || keyLength >= (int)KV_ARCHIVE_FILE_KEY_LIMIT) abort();
        ArchiveKey fileKey;
        ArchiveKey_Derive(keyString, (uint64_t)keyLength, &fileKey);
        int64_t stored = Archive_StoredLength(f, h.HuffmanSpan);
        if (stored < 0) abort();  // the table check refuses such entries
        uint64_t start = h.DataOffset + f->DataOffset;
        if (start > size || (uint64_t)stored > size - start || f->Size > (1 << 22)) continue;
        std::vector<uint8_t> out(f->Size + 1);
        Archive_DecodeFileData(f, h.HuffmanSpan, data + start, (uint64_t)stored, keyed ? &fileKey : nullptr, out.data(),
                               f->Size);
      }
    }
  }
  TrackedFree(block);
  return 0;
}
