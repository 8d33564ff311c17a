// Korvan: the kva archive format, version 8: the on-disk records, key
// derivation and scrambling, and the checked decoding of the header-table
// block and of a file's stored data (LZ, Huffman and XOR layers).
#pragma once

#include "KvChar.h"

#include <cstdint>

constexpr uint32_t KV_ARCHIVE_VERSION = 8;
constexpr uint32_t KV_ARCHIVE_HEADER_SIZE = 64;
constexpr uint32_t KV_ARCHIVE_FLAG_NOT_SCRAMBLED = 0x01;  // nothing in the archive is scrambled
constexpr uint32_t KV_ARCHIVE_FLAG_BLOCK_UNPACKED = 0x02;  // the header-table block is stored as is
constexpr uint32_t KV_ARCHIVE_ATTRIBUTE_FOLDER = 0x10;
constexpr uint32_t KV_ARCHIVE_HUFFMAN_WHOLE = 255;         // Huffman span: the whole payload is coded
constexpr uint32_t KV_ARCHIVE_KEY_STRING_MAX = 63;
constexpr uint32_t KV_ARCHIVE_FILE_KEY_BUFFER = 2048;
constexpr uint32_t KV_ARCHIVE_FILE_KEY_LIMIT = 2040;       // a file key string with its terminator stays within this

// Size, offset and parent fields that are unused hold all ones.
const uint64_t KV_ARCHIVE_NONE = UINT64_MAX;

// The key string used when none is given, and appended to keys shorter than 4 bytes.
extern const char KV_ARCHIVE_DEFAULT_KEY[];

// The records are the file's bytes: little-endian and at any alignment inside
// a decoded block, hence packed. Read fields by value; never bind a reference
// or pointer to one (std::max, push_back and the like take references).
#pragma pack(push, 1)
struct ArchiveHeader {
  char Magic[2];              // "KV"
  uint16_t Version;           // 8
  uint32_t BlockSize;         // decoded header-table block
  uint64_t DataOffset;        // data area in the file
  uint64_t BlockOffset;       // stored header-table block, running to the end of the file
  uint64_t FileTableOffset;   // inside the decoded block
  uint64_t DirTableOffset;    // inside the decoded block
  uint32_t CodePage;          // of the stored names
  uint32_t Flags;             // KV_ARCHIVE_FLAG_
  uint8_t HuffmanSpan;        // in 1024-byte units; KV_ARCHIVE_HUFFMAN_WHOLE
  uint8_t Reserved[15];
};

// Followed by the upper-case name and the name as stored, Length * 4 bytes
// each, zero-padded.
struct ArchiveNameEntry {
  uint16_t Length;    // in 4-byte units
  uint16_t CheckSum;  // sum of the bytes of the upper-case copy
};

struct ArchiveFileEntry {
  uint64_t NameOffset;      // in the name table
  uint64_t Attributes;      // KV_ARCHIVE_ATTRIBUTE_FOLDER
  uint64_t CreationTime;    // OS file times
  uint64_t LastAccessTime;
  uint64_t LastWriteTime;
  uint64_t DataOffset;      // file: in the data area; folder: its ArchiveDirEntry in the folder table
  uint64_t Size;            // S: unpacked size
  uint64_t LzSize;          // L: LZ-packed payload, or KV_ARCHIVE_NONE
  uint64_t HuffmanSize;     // H: Huffman-coded part, or KV_ARCHIVE_NONE
};

struct ArchiveDirEntry {
  uint64_t FileEntryOffset;   // the folder's own ArchiveFileEntry
  uint64_t ParentOffset;      // KV_ARCHIVE_NONE for the root (offset 0)
  uint64_t EntryCount;
  uint64_t FirstEntryOffset;  // entries are consecutive in the file table
};
#pragma pack(pop)

static_assert(sizeof(ArchiveHeader) == 64, "ArchiveHeader is 64 bytes");
static_assert(__builtin_offsetof(ArchiveHeader, CodePage) == 40, "ArchiveHeader layout");
static_assert(__builtin_offsetof(ArchiveHeader, HuffmanSpan) == 48, "ArchiveHeader layout");
static_assert(sizeof(ArchiveNameEntry) == 4, "ArchiveNameEntry is 4 bytes");
static_assert(sizeof(ArchiveFileEntry) == 72, "ArchiveFileEntry is 72 bytes");
static_assert(sizeof(ArchiveDirEntry) == 32, "ArchiveDirEntry is 32 bytes");

struct ArchiveKey {
  uint8_t Bytes[7];
};

// A decoded header-table block whose tables Archive_CheckTables has verified:
// every folder reachable from the root, its entries, their names and the
// stored-data ranges of its files lie inside their tables and the data area;
// every folder's parent is the folder that lists it. The root's own file
// entry is the producer's choice and is not read.
struct ArchiveTables {
  const uint8_t* Block;
  uint64_t BlockSize;
  const uint8_t* NameTable;
  uint64_t NameTableSize;
  const uint8_t* FileTable;
  uint64_t FileTableSize;
  const uint8_t* DirTable;
  uint64_t DirTableSize;
  TextEncodingId NameCodePage;  // of the stored names
  int NameUnitBytes;            // its code unit: 1, 2 or 4
};

// The lookup key of one path component: the twin of an ArchiveNameEntry header.
struct ArchiveNameKey {
  uint8_t Name[1024];  // upper-cased (a-z only), zero-padded
  uint16_t CheckSum;   // sum of the bytes written
  uint16_t Length;     // in 4-byte units
};

// Copies and checks the 64-byte header at the start of `bytes`: -1 when fewer
// than 64 bytes are given or the magic or version is wrong.
int Archive_ReadHeader(const void* bytes, uint64_t size, ArchiveHeader* out);

// The code page of the names for a stored code-page field: accepted pages as
// they are, anything else 932.
TextEncodingId Archive_NameCodePage(uint32_t stored);

// Builds the key of the first component of `text` (in `codePage`), which ends
// at the end of the text, "\\" or "/"; the bytes read, separator excluded,
// go to *consumed when it is not null. 0, or -1 for an unsupported code page
// or a name whose padded length exceeds the key's 1024 bytes.
int Archive_MakeNameKey(TextEncodingId codePage, ArchiveNameKey* out, const void* text, int* consumed);
// 1 when a stored name (its upper-case copy) matches the key, else 0.
int Archive_NameMatches(const ArchiveNameEntry* name, const ArchiveNameKey* key);

// Derives the 7-byte key of a key string of `length` bytes (0: measured as a
// zero-terminated text; a null string is empty). Strings shorter than 4 bytes
// have the default key string appended first.
void ArchiveKey_Derive(const char* keyString, uint64_t length, ArchiveKey* out);

// XORs byte i of the buffer with key byte (position + i) mod 7; the same call
// scrambles and unscrambles.
void Archive_Scramble(void* buffer, uint64_t length, int64_t position, const ArchiveKey* key);

// Decodes the header-table block from its `storedSize` stored bytes into a new
// block of header->BlockSize bytes (freed with TrackedFree), unscrambling with
// `key` unless the header says nothing is scrambled. 0, or -1 for a damaged
// block or a failed allocation.
int Archive_DecodeHeaderBlock(const ArchiveHeader* header, const void* stored, uint64_t storedSize,
                              const ArchiveKey* key, uint8_t** outBlock);

// Checks the tables of a decoded block and fills `out`. 0, or -1 when any
// reachable record lies outside its table or the folder tree is not a tree.
int Archive_CheckTables(const ArchiveHeader* header, const uint8_t* block, TextEncodingId nameCodePage,
                        ArchiveTables* out);

// Records by table offset; null when the record does not lie inside its table.
const ArchiveFileEntry* Archive_FileEntryAt(const ArchiveTables* tables, uint64_t offset);
const ArchiveDirEntry* Archive_DirEntryAt(const ArchiveTables* tables, uint64_t offset);
const ArchiveNameEntry* Archive_NameEntryAt(const ArchiveTables* tables, uint64_t offset);
// The upper-case copy of a name entry (zero-terminated in its code unit).
const uint8_t* Archive_UpperName(const ArchiveNameEntry* name);
// The name as stored (zero-terminated in its code unit).
const uint8_t* Archive_StoredName(const ArchiveNameEntry* name);

// Number of stored bytes of a file, or -1 when its sizes contradict each other.
int64_t Archive_StoredLength(const ArchiveFileEntry* file, uint8_t huffmanSpan);

// Decodes a file's stored bytes (`storedSize` readable, still scrambled unless
// `key` is null) into `out`, which must hold file->Size bytes. 0, or -1 for
// damaged data, a too small output or a failed allocation.
int Archive_DecodeFileData(const ArchiveFileEntry* file, uint8_t huffmanSpan, const void* stored, uint64_t storedSize,
                           const ArchiveKey* key, void* out, uint64_t outCapacity);

// Writes the key string of a file's data: the archive's key string, the
// file's upper-case name, then the upper-case names of its folders from `dir`
// (the folder that lists the file) up to, not including, the root, appended
// as texts of the names' code page. `out` holds KV_ARCHIVE_FILE_KEY_BUFFER
// bytes; the text and its terminator stay within KV_ARCHIVE_FILE_KEY_LIMIT.
// Returns the key string length plus the appended units times the unit size,
// or -1 for records outside the tables.
int Archive_BuildFileKeyString(const ArchiveTables* tables, const char* keyString, int keyLength,
                               const ArchiveDirEntry* dir, const ArchiveFileEntry* file, char* out);
