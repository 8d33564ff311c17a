// Korvan: the kva archive format: header and table checks, key derivation,
// scrambling, and decoding of the table block and of file data.
// Leans on the LZ and Huffman codecs, CRC32 and the tracked allocator.
#include "KvArchive_Format.h"
#include "KvArchive_Codec.h"
#include "KvMemory.h"

#include <cstring>

const char KV_ARCHIVE_DEFAULT_KEY[] = "QMWTRPLY";

namespace {

const uint64_t kFileEntrySize = sizeof(ArchiveFileEntry);
const uint64_t kDirEntrySize = sizeof(ArchiveDirEntry);

// start + length <= limit, without overflow.
bool InRange(uint64_t start, uint64_t length, uint64_t limit) {
  return start <= limit && length <= limit - start;
}

// A bit per table record, to refuse records reached twice.
struct Visited {
  uint8_t* bits;
  bool TestAndSet(uint64_t index) {
    uint8_t mask = (uint8_t)(1u << (index & 7));
    bool was = (bits[index >> 3] & mask) != 0;
    bits[index >> 3] |= mask;
    return was;
  }
};

// 1 when the unit at `p` (of `unitBytes` bytes) is zero.
bool UnitIsZero(const uint8_t* p, int unitBytes) {
  for (int i = 0; i < unitBytes; i++)
    if (p[i] != 0) return false;
  return true;
}

bool NameIsValid(const ArchiveTables* t, uint64_t offset) {
  const ArchiveNameEntry* name = Archive_NameEntryAt(t, offset);
  if (name == nullptr) return false;
  const uint8_t* upper = Archive_UpperName(name);
  const uint8_t* stored = Archive_StoredName(name);
  uint64_t copyBytes = (uint64_t)name->Length * 4;
  // Both copies end in at least one zero unit, so they read as terminated texts.
  return UnitIsZero(upper + copyBytes - t->NameUnitBytes, t->NameUnitBytes) &&
         UnitIsZero(stored + copyBytes - t->NameUnitBytes, t->NameUnitBytes);
}

uint64_t ReadU32(const uint8_t* p) {
  return (uint64_t)p[0] | (uint64_t)p[1] << 8 | (uint64_t)p[2] << 16 | (uint64_t)p[3] << 24;
}

}  // namespace

int Archive_ReadHeader(const void* bytes, uint64_t size, ArchiveHeader* out) {
  if (bytes == nullptr || size < KV_ARCHIVE_HEADER_SIZE) return -1;
  ArchiveHeader h;
  memcpy(&h, bytes, sizeof h);
  if (h.Magic[0] != 'K' || h.Magic[1] != 'V' || h.Version != KV_ARCHIVE_VERSION) return -1;
  if (out != nullptr) *out = h;
  return 0;
}

TextEncodingId Archive_NameCodePage(uint32_t stored) {
  switch (stored) {
    case 932: case 936: case 949: case 950: case 1200: case 1201: case 1252:
    case 32764: case 32766: case 32767: case 65001:
      return (TextEncodingId)stored;
    default:
      return KV_ENCODING_SHIFTJIS;
  }
}

int Archive_MakeNameKey(TextEncodingId codePage, ArchiveNameKey* out, const void* text, int* consumed) {
  if (Text_UnitBytes(codePage) < 0) return -1;
  const uint8_t* at = (const uint8_t*)text;
  uint64_t written = 0;
  uint32_t sum = 0;
  while (true) {
    int size = 0;
    uint32_t code = Text_ReadChar(at, codePage, &size);
    if (code == 0 || code == '\\' || code == '/' || size <= 0) break;
    // Only a-z are folded; every other character is copied as it is.
    uint64_t room = sizeof out->Name - written;
    int bytes = size;
    if (code >= 'a' && code <= 'z') {
      bytes = Text_WriteCharSized(code - 'a' + 'A', codePage, out->Name + written, room);
      if (bytes == 0) return -1;
    } else {
      if ((uint64_t)size > room) return -1;
      memcpy(out->Name + written, at, (size_t)size);
    }
    for (int i = 0; i < bytes; i++) sum += out->Name[written + (uint64_t)i];
    written += (uint64_t)bytes;
    at += size;
  }
  uint64_t padded = (written + 4) / 4 * 4;  // one to four zero bytes after the name
  if (padded > sizeof out->Name) return -1;
  memset(out->Name + written, 0, (size_t)(padded - written));
  out->CheckSum = (uint16_t)sum;
  out->Length = (uint16_t)(padded / 4);
  if (consumed != nullptr) *consumed = (int)(at - (const uint8_t*)text);
  return 0;
}

int Archive_NameMatches(const ArchiveNameEntry* name, const ArchiveNameKey* key) {
  return name->Length == key->Length && name->CheckSum == key->CheckSum &&
         memcmp(Archive_UpperName(name), key->Name, (size_t)key->Length * 4) == 0;
}

void ArchiveKey_Derive(const char* keyString, uint64_t length, ArchiveKey* out) {
  if (keyString == nullptr) length = 0, keyString = "";
  if (length == 0) length = strlen(keyString);
  char shortKey[3 + sizeof KV_ARCHIVE_DEFAULT_KEY];
  if (length < 4) {
    memcpy(shortKey, keyString, length);
    memcpy(shortKey + length, KV_ARCHIVE_DEFAULT_KEY, sizeof KV_ARCHIVE_DEFAULT_KEY - 1);
    keyString = shortKey;
    length += sizeof KV_ARCHIVE_DEFAULT_KEY - 1;
  }
  // CRC32 of the bytes at even positions, then of those at odd positions,
  // gathered a scratch-full at a time.
  uint32_t crc[2] = {0, 0};
  uint8_t scratch[1024];
  for (int parity = 0; parity < 2; parity++) {
    uint64_t fill = 0;
    for (uint64_t i = (uint64_t)parity; i < length; i += 2) {
      scratch[fill++] = (uint8_t)keyString[i];
      if (fill == sizeof scratch) crc[parity] = Archive_Crc32Update(crc[parity], scratch, fill), fill = 0;
    }
    crc[parity] = Archive_Crc32Update(crc[parity], scratch, fill);
  }
  for (int i = 0; i < 4; i++) out->Bytes[i] = (uint8_t)(crc[0] >> (8 * i));
  for (int i = 0; i < 3; i++) out->Bytes[4 + i] = (uint8_t)(crc[1] >> (8 * i));
}

void Archive_Scramble(void* buffer, uint64_t length, int64_t position, const ArchiveKey* key) {
  uint8_t* p = (uint8_t*)buffer;
  int index = (int)(position % 7);
  if (index < 0) index += 7;
  for (; length != 0 && index != 0; length--, index = (index + 1) % 7) *p++ ^= key->Bytes[index];
  // The key repeats every 7 bytes, so 56 bytes take seven 64-bit words of it.
  if (length >= 56) {
    uint8_t pattern[56];
    for (int i = 0; i < 56; i++) pattern[i] = key->Bytes[i % 7];
    uint64_t words[7];
    memcpy(words, pattern, sizeof words);
    for (; length >= 56; length -= 56, p += 56) {
      for (int w = 0; w < 7; w++) {
        uint64_t v;
        memcpy(&v, p + 8 * w, 8);
        v ^= words[w];
        memcpy(p + 8 * w, &v, 8);
      }
    }
  }
  for (index = 0; length != 0; length--, index = (index + 1) % 7) *p++ ^= key->Bytes[index];
}

int Archive_DecodeHeaderBlock(const ArchiveHeader* header, const void* stored, uint64_t storedSize,
                              const ArchiveKey* key, uint8_t** outBlock) {
  *outBlock = nullptr;
  bool keyed = (header->Flags & KV_ARCHIVE_FLAG_NOT_SCRAMBLED) == 0;
  if ((keyed && key == nullptr) || stored == nullptr) return -1;
  uint64_t blockSize = header->BlockSize;

  if (header->Flags & KV_ARCHIVE_FLAG_BLOCK_UNPACKED) {
    if (storedSize < blockSize) return -1;
    uint8_t* block = (uint8_t*)KV_ALLOC(blockSize);
    if (block == nullptr) return -1;
    memcpy(block, stored, blockSize);
    if (keyed) Archive_Scramble(block, blockSize, 0, key);
    *outBlock = block;
    return 0;
  }

  // Stored: Huffman coding of an LZ stream that unpacks to exactly the block.
  if (storedSize == 0) return -1;
  uint8_t* coded = (uint8_t*)KV_ALLOC(storedSize);
  if (coded == nullptr) return -1;
  memcpy(coded, stored, storedSize);
  if (keyed) Archive_Scramble(coded, storedSize, 0, key);
  int64_t lzSize = Archive_HuffmanDecodeSized(coded, storedSize, nullptr, 0);
  uint8_t* lz = nullptr;
  uint8_t* block = nullptr;
  // Sizes are checked against what the stored bytes can hold before anything is allocated for them.
  // The LZ stream may come from any producer: it is held to what a valid stream can be, not to what
  // our own packer writes.
  bool ok = lzSize >= KV_ARCHIVE_LZ_HEADER_SIZE && (uint64_t)lzSize <= Archive_LzPackedMax(blockSize) &&
            (uint64_t)lzSize / 8 <= storedSize && blockSize <= Archive_LzUnpackBound((uint64_t)lzSize) &&
            (lz = (uint8_t*)KV_ALLOC((uint64_t)lzSize)) != nullptr &&
            Archive_HuffmanDecodeSized(coded, storedSize, lz, (uint64_t)lzSize) == lzSize && ReadU32(lz) == blockSize &&
            (block = (uint8_t*)KV_ALLOC(blockSize)) != nullptr &&
            Archive_LzUnpackSized(lz, (uint64_t)lzSize, block, blockSize) == (int64_t)blockSize;
  if (lz != nullptr) KV_FREE(lz);
  KV_FREE(coded);
  if (!ok) {
    if (block != nullptr) KV_FREE(block);
    return -1;
  }
  *outBlock = block;
  return 0;
}

const ArchiveFileEntry* Archive_FileEntryAt(const ArchiveTables* t, uint64_t offset) {
  if (!InRange(offset, kFileEntrySize, t->FileTableSize)) return nullptr;
  return (const ArchiveFileEntry*)(t->FileTable + offset);
}

const ArchiveDirEntry* Archive_DirEntryAt(const ArchiveTables* t, uint64_t offset) {
  if (!InRange(offset, kDirEntrySize, t->DirTableSize)) return nullptr;
  return (const ArchiveDirEntry*)(t->DirTable + offset);
}

const ArchiveNameEntry* Archive_NameEntryAt(const ArchiveTables* t, uint64_t offset) {
  if (!InRange(offset, sizeof(ArchiveNameEntry), t->NameTableSize)) return nullptr;
  const ArchiveNameEntry* name = (const ArchiveNameEntry*)(t->NameTable + offset);
  uint64_t copyBytes = (uint64_t)name->Length * 4;
  if (name->Length == 0 || !InRange(offset + sizeof(ArchiveNameEntry), 2 * copyBytes, t->NameTableSize)) return nullptr;
  return name;
}

const uint8_t* Archive_UpperName(const ArchiveNameEntry* name) {
  return (const uint8_t*)(name + 1);
}

const uint8_t* Archive_StoredName(const ArchiveNameEntry* name) {
  return (const uint8_t*)(name + 1) + (uint64_t)name->Length * 4;
}

int Archive_CheckTables(const ArchiveHeader* header, const uint8_t* block, TextEncodingId nameCodePage,
                        ArchiveTables* out) {
  uint64_t size = header->BlockSize;
  uint64_t fileAt = header->FileTableOffset;
  uint64_t dirAt = header->DirTableOffset;
  int nameUnitBytes = Text_UnitBytes(nameCodePage);
  if (block == nullptr || fileAt > size || dirAt > size || nameUnitBytes < 0) return -1;
  // The name table starts the block; each other table runs to the next one or the end.
  ArchiveTables t;
  t.Block = block;
  t.BlockSize = size;
  t.NameTable = block;
  t.NameTableSize = fileAt < dirAt ? fileAt : dirAt;
  t.FileTable = block + fileAt;
  t.FileTableSize = (fileAt <= dirAt ? dirAt : size) - fileAt;
  t.DirTable = block + dirAt;
  t.DirTableSize = (dirAt > fileAt ? size : fileAt) - dirAt;
  t.NameCodePage = nameCodePage;
  t.NameUnitBytes = nameUnitBytes;

  const ArchiveDirEntry* root = Archive_DirEntryAt(&t, 0);
  if (root == nullptr || root->ParentOffset != KV_ARCHIVE_NONE) return -1;

  // Walk the tree from the root. Every folder must be listed once, by its
  // parent, and every entry by one folder: so no walk over the tree loops and
  // the work stays linear in the table sizes.
  uint64_t fileCount = t.FileTableSize / kFileEntrySize;
  uint64_t dirCount = t.DirTableSize / kDirEntrySize;
  uint64_t fileBitBytes = (fileCount + 7) / 8, dirBitBytes = (dirCount + 7) / 8;
  uint64_t* pending = (uint64_t*)KV_CALLOC(dirCount * sizeof(uint64_t) + fileBitBytes + dirBitBytes);
  if (pending == nullptr) return -1;
  Visited filesSeen = {(uint8_t*)(pending + dirCount)};
  Visited dirsSeen = {filesSeen.bits + fileBitBytes};
  int result = 0;

  uint64_t pendingCount = 1;  // the root, at offset 0
  dirsSeen.TestAndSet(0);
  while (pendingCount != 0 && result == 0) {
    uint64_t dirOffset = pending[--pendingCount];
    const ArchiveDirEntry* dir = Archive_DirEntryAt(&t, dirOffset);
    if (dirOffset != 0) {
      const ArchiveFileEntry* own = Archive_FileEntryAt(&t, dir->FileEntryOffset);
      if (own == nullptr || !NameIsValid(&t, own->NameOffset)) { result = -1; break; }
    }
    uint64_t first = dir->FirstEntryOffset, count = dir->EntryCount;
    if (count != 0 && (first % kFileEntrySize != 0 || first > t.FileTableSize ||
                       count > (t.FileTableSize - first) / kFileEntrySize)) { result = -1; break; }
    for (uint64_t i = 0; i < count; i++) {
      uint64_t entryOffset = first + i * kFileEntrySize;
      const ArchiveFileEntry* entry = (const ArchiveFileEntry*)(t.FileTable + entryOffset);
      if (filesSeen.TestAndSet(entryOffset / kFileEntrySize) || !NameIsValid(&t, entry->NameOffset)) { result = -1; break; }
      if (entry->Attributes & KV_ARCHIVE_ATTRIBUTE_FOLDER) {
        uint64_t childOffset = entry->DataOffset;
        const ArchiveDirEntry* child = Archive_DirEntryAt(&t, childOffset);
        // A folder's own entry is the one that lists it: walks can climb back to the
        // parent and carry on after it without a stack.
        if (child == nullptr || childOffset % kDirEntrySize != 0 || child->ParentOffset != dirOffset ||
            child->FileEntryOffset != entryOffset || dirsSeen.TestAndSet(childOffset / kDirEntrySize)) {
          result = -1;
          break;
        }
        pending[pendingCount++] = childOffset;
        continue;
      }
      int64_t stored = Archive_StoredLength(entry, header->HuffmanSpan);
      if (stored < 0) { result = -1; break; }
      if (stored != 0) {
        // The stored bytes lie in the data area, which ends where the table block begins.
        if (header->DataOffset > header->BlockOffset ||
            !InRange(entry->DataOffset, (uint64_t)stored, header->BlockOffset - header->DataOffset)) { result = -1; break; }
      }
    }
  }
  KV_FREE(pending);
  if (result == 0 && out != nullptr) *out = t;
  return result;
}

int64_t Archive_StoredLength(const ArchiveFileEntry* file, uint8_t huffmanSpan) {
  uint64_t s = file->Size, l = file->LzSize, h = file->HuffmanSize;
  if (s > (uint64_t)INT64_MAX) return -1;
  if (s == 0) return 0;
  uint64_t payload = s;
  if (l != KV_ARCHIVE_NONE) {
    // Any producer's stream is accepted (its escape byte need not be the rarest one); the
    // decoder's own checks keep a damaged stream from going anywhere.
    if (l < KV_ARCHIVE_LZ_HEADER_SIZE || l > Archive_LzPackedMax(s) || s > Archive_LzUnpackBound(l)) return -1;
    payload = l;
  }
  if (h == KV_ARCHIVE_NONE) return (int64_t)payload;
  if (h == 0 || h > (uint64_t)INT64_MAX) return -1;
  uint64_t span = (uint64_t)huffmanSpan * 1024;
  if (huffmanSpan == KV_ARCHIVE_HUFFMAN_WHOLE || payload <= 2 * span) {
    if (payload / 8 > h) return -1;  // every code takes at least one bit
    return (int64_t)h;
  }
  if (span / 4 > h) return -1;
  uint64_t middle = payload - 2 * span;
  if (middle > (uint64_t)INT64_MAX - h) return -1;
  return (int64_t)(h + middle);
}

int Archive_DecodeFileData(const ArchiveFileEntry* file, uint8_t huffmanSpan, const void* stored, uint64_t storedSize,
                           const ArchiveKey* key, void* out, uint64_t outCapacity) {
  int64_t storedLength = Archive_StoredLength(file, huffmanSpan);
  uint64_t s = file->Size;
  if (storedLength < 0 || (uint64_t)storedLength > storedSize || s > outCapacity) return -1;
  if (s == 0) return 0;
  bool lz = file->LzSize != KV_ARCHIVE_NONE;
  bool huffman = file->HuffmanSize != KV_ARCHIVE_NONE;
  uint64_t payloadSize = lz ? file->LzSize : s;

  if (!lz && !huffman) {  // stored as is
    memcpy(out, stored, s);
    if (key != nullptr) Archive_Scramble(out, s, (int64_t)s, key);
    return 0;
  }

  uint8_t* plain = (uint8_t*)KV_ALLOC((uint64_t)storedLength);
  if (plain == nullptr) return -1;
  memcpy(plain, stored, (uint64_t)storedLength);
  if (key != nullptr) Archive_Scramble(plain, (uint64_t)storedLength, (int64_t)s, key);

  int result = -1;
  uint8_t* payload = plain;  // the payload when no Huffman layer lies over it
  uint8_t* decoded = nullptr;
  if (huffman) {
    uint64_t h = file->HuffmanSize;
    uint64_t span = (uint64_t)huffmanSpan * 1024;
    bool whole = huffmanSpan == KV_ARCHIVE_HUFFMAN_WHOLE || payloadSize <= 2 * span;
    // Without LZ the Huffman layer decodes straight into the caller's output.
    decoded = lz ? (uint8_t*)KV_ALLOC(payloadSize) : (uint8_t*)out;
    if (decoded == nullptr) goto done;
    if (whole) {
      if (Archive_HuffmanDecodeSized(plain, h, decoded, payloadSize) != (int64_t)payloadSize) goto done;
    } else {
      // First and last span bytes are coded together; the middle follows the coded part.
      if (Archive_HuffmanDecodeSized(plain, h, nullptr, 0) != (int64_t)(2 * span)) goto done;
      uint8_t* ends = (uint8_t*)KV_ALLOC(2 * span);
      if (ends == nullptr) goto done;
      bool ok = Archive_HuffmanDecodeSized(plain, h, ends, 2 * span) == (int64_t)(2 * span);
      if (ok) {
        memcpy(decoded, ends, span);
        memcpy(decoded + span, plain + h, payloadSize - 2 * span);
        memcpy(decoded + payloadSize - span, ends + span, span);
      }
      KV_FREE(ends);
      if (!ok) goto done;
    }
    payload = decoded;
  }
  if (lz) {
    if (ReadU32(payload) != s || Archive_LzUnpackSized(payload, payloadSize, out, s) != (int64_t)s) goto done;
  } else if (payload != out) {
    memcpy(out, payload, s);
  }
  result = 0;
done:
  if (decoded != nullptr && decoded != out) KV_FREE(decoded);
  KV_FREE(plain);
  return result;
}

int Archive_BuildFileKeyString(const ArchiveTables* t, const char* keyString, int keyLength,
                               const ArchiveDirEntry* dir, const ArchiveFileEntry* file, char* out) {
  if (keyLength < 0 || keyLength > (int)KV_ARCHIVE_KEY_STRING_MAX || file == nullptr || dir == nullptr) return -1;
  if (keyLength > 0) memcpy(out, keyString, (size_t)keyLength);
  memset(out + keyLength, 0, 4);  // a terminator in any unit size
  const int keyUnits = Text_Length(t->NameCodePage, out);

  auto append = [&](uint64_t nameOffset) -> bool {
    if (!NameIsValid(t, nameOffset)) return false;
    Text_AppendSized(t->NameCodePage, out, KV_ARCHIVE_FILE_KEY_LIMIT, Archive_UpperName(Archive_NameEntryAt(t, nameOffset)));
    return true;
  };
  if (!append(file->NameOffset)) return -1;
  // Parents of a checked table end at the root; the step limit guards unchecked records.
  for (uint64_t steps = 0; dir->ParentOffset != KV_ARCHIVE_NONE; steps++) {
    const ArchiveFileEntry* own = Archive_FileEntryAt(t, dir->FileEntryOffset);
    if (own == nullptr || !append(own->NameOffset) || steps > t->DirTableSize / kDirEntrySize) return -1;
    dir = Archive_DirEntryAt(t, dir->ParentOffset);
    if (dir == nullptr) return -1;
  }
  return keyLength + (Text_Length(t->NameCodePage, out) - keyUnits) * t->NameUnitBytes;
}
