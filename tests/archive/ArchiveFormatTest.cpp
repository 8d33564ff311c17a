// The kva format: header checks, key derivation, scrambling, the header-table
// block and its tables, file key strings and the decoding of file data.
// Key reference values: Python's zlib (key bytes 0-3 = crc32(even bytes),
// 4-6 = low bytes of crc32(odd bytes), both little-endian).
#include "ArchiveTestSupport.h"
#include "KvArchive_Codec.h"
#include "KvArchive_Format.h"
#include "KvMemory.h"
#include "KvaTestWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using archivetest::Bytes;
using archivetest::Random;

// Returns the seven key bytes as a vector, so that a failed comparison prints them. A length of 0
// is passed on as it is, which lets the tests reach the measuring of zero-terminated keys.
Bytes KeyBytes(const char* s, uint64_t length) {
  ArchiveKey k;
  ArchiveKey_Derive(s, length, &k);
  return Bytes(k.Bytes, k.Bytes + 7);
}

TEST(ArchiveFormat, HeaderMagicAndVersion) {
  Bytes image = kvatest::BuildKva({{"a.txt", {'x'}}});
  ArchiveHeader h;
  EXPECT_EQ(Archive_ReadHeader(image.data(), image.size(), &h), 0);
  // 65 is the 64-byte header plus the one data byte of a.txt. Adding 0 makes a temporary, because
  // the test macro takes references and a packed field cannot be bound to one.
  EXPECT_EQ(h.BlockOffset + 0, 65u);
  EXPECT_EQ(Archive_ReadHeader(image.data(), 63, &h), -1);
  Bytes bad = image;
  bad[1] = 'W';
  EXPECT_EQ(Archive_ReadHeader(bad.data(), bad.size(), &h), -1);
  bad = image;
  // Bytes 2 and 3 hold the version, low byte first. This gives version 7; the later change of byte
  // 3 leaves the low byte at 8, so a reader that looked at the low byte alone would let it
  // through.
  bad[2] = 7;
  EXPECT_EQ(Archive_ReadHeader(bad.data(), bad.size(), &h), -1);
  bad = image;
  bad[3] = 1;  // version 0x108
  EXPECT_EQ(Archive_ReadHeader(bad.data(), bad.size(), &h), -1);
}

// Supported code pages come back unchanged and others fall back to 932. The refused values include
// close neighbours of supported ones, such as 32765 and 65000, so a range test would not pass.
TEST(ArchiveFormat, NameCodePages) {
  for (int cp : {932, 936, 949, 950, 1200, 1201, 1252, 32764, 32766, 32767, 65001}) EXPECT_EQ(Archive_NameCodePage((uint32_t)cp), cp);
  for (uint32_t cp : {0u, 437u, 1250u, 32765u, 65000u, 0xFFFFFFFFu}) EXPECT_EQ(Archive_NameCodePage(cp), 932) << cp;
}

TEST(ArchiveFormat, NameKeys) {
  struct Case {
    const char* text;
    TextEncodingId codePage;
    std::string name;  // upper-cased bytes written
    int consumed;
  } cases[] = {
      {"readme.txt", KV_ENCODING_SHIFTJIS, "README.TXT", 10},
      {"src/main.lua", KV_ENCODING_SHIFTJIS, "SRC", 3},
      {"Src\\main.lua", KV_ENCODING_SHIFTJIS, "SRC", 3},
      {"", KV_ENCODING_SHIFTJIS, "", 0},
      {"/x", KV_ENCODING_SHIFTJIS, "", 0},
      // Trail bytes 0x5C and 0x61 belong to their characters: no separator, no folding.
      {"\x95\x5C\x83\x61z\\rest", KV_ENCODING_SHIFTJIS, "\x95\x5C\x83\x61Z", 5},
      // Full-width and accented letters are not folded.
      {"\x82\x81" "b", KV_ENCODING_SHIFTJIS, "\x82\x81" "B", 3},
      {"\xE9t\xE9", KV_ENCODING_WINDOWS1252, "\xE9T\xE9", 3},
      {"caf\xC3\xA9/x", KV_ENCODING_UTF8, "CAF\xC3\xA9", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ArchiveNameKey key;
    // The filler is not zero, so the padding check below fails if the function leaves the padding
    // bytes unwritten.
    memset(&key, 0x77, sizeof key);
    int consumed = -1;
    ASSERT_EQ(Archive_MakeNameKey(c.codePage, &key, c.text, &consumed), 0);
    EXPECT_EQ(consumed, c.consumed);
    // Rounds up to a multiple of 4 with at least one zero after the name: 10 bytes become 12, 3
    // become 4, and an empty name still takes 4. The key's Length counts these four-byte groups.
    size_t padded = (c.name.size() + 4) / 4 * 4;
    EXPECT_EQ(key.Length, padded / 4);
    EXPECT_EQ(std::string((const char*)key.Name, c.name.size()), c.name);
    for (size_t i = c.name.size(); i < padded; i++) EXPECT_EQ(key.Name[i], 0);
    // The checksum covers the upper-cased bytes in 16 bits. "SRC" gives 83 + 82 + 67 = 232,
    // whether the text was "src" or "Src".
    uint16_t sum = 0;
    for (unsigned char b : c.name) sum = (uint16_t)(sum + b);
    EXPECT_EQ(key.CheckSum, sum);
  }
  // UTF-16: the capital is written as a whole unit.
  ArchiveNameKey key;
  int consumed = 0;
  ASSERT_EQ(Archive_MakeNameKey(KV_ENCODING_UTF16LE, &key, u"ab/c", &consumed), 0);
  // Consumed counts bytes, not characters: two UTF-16 units before the separator make 4. Those 4
  // bytes plus the terminator are padded to 8, hence a Length of 2.
  EXPECT_EQ(consumed, 4);
  EXPECT_EQ(key.Length, 2);
  EXPECT_EQ(memcmp(key.Name, "A\0B\0\0\0\0\0", 8), 0);
  // The padded name must fit the key's 1024 bytes.
  std::string longName(1023, 'n');
  // 1023 bytes and one zero fill the 1024 exactly, which is 256 groups of four. One more character
  // would need 1028 bytes, so the next call must fail.
  EXPECT_EQ(Archive_MakeNameKey(KV_ENCODING_SHIFTJIS, &key, longName.c_str(), nullptr), 0);
  EXPECT_EQ(key.Length, 256);
  longName += 'n';
  EXPECT_EQ(Archive_MakeNameKey(KV_ENCODING_SHIFTJIS, &key, longName.c_str(), nullptr), -1);
  // An unknown encoding is refused here, unlike in Archive_NameCodePage, which replaces it by 932.
  EXPECT_EQ(Archive_MakeNameKey(12345, &key, "a", nullptr), -1);
}

// Looks names up the way a reader would: a key made from the searched text is compared with the
// name entries of a real archive. The table check comes before the first entry access, since the
// offsets in the block are plain file data until then.
TEST(ArchiveFormat, NameKeysMatchStoredNames) {
  Bytes image = kvatest::BuildKva({{"Readme.Txt", {1}}, {"\x82\x81.txt", {2}}});
  ArchiveHeader h;
  ASSERT_EQ(Archive_ReadHeader(image.data(), image.size(), &h), 0);
  ArchiveKey k;
  ArchiveKey_Derive("QMWTRPLY", 8, &k);
  uint8_t* block = nullptr;
  ASSERT_EQ(Archive_DecodeHeaderBlock(&h, image.data() + h.BlockOffset, image.size() - h.BlockOffset, &k, &block), 0);
  ArchiveTables t;
  ASSERT_EQ(Archive_CheckTables(&h, block, KV_ENCODING_SHIFTJIS, &t), 0);
  const ArchiveDirEntry* root = Archive_DirEntryAt(&t, 0);
  auto matches = [&](const char* text) {
    ArchiveNameKey key;
    EXPECT_EQ(Archive_MakeNameKey(KV_ENCODING_SHIFTJIS, &key, text, nullptr), 0);
    // Counts the matches instead of stopping at the first, so a result of 1 also shows that no
    // second entry matched.
    int found = 0;
    for (uint64_t i = 0; i < root->EntryCount; i++) {
      // FirstEntryOffset is a byte offset into the file table, so the index is scaled by the
      // record size.
      const ArchiveFileEntry* e = Archive_FileEntryAt(&t, root->FirstEntryOffset + i * sizeof(ArchiveFileEntry));
      found += Archive_NameMatches(Archive_NameEntryAt(&t, e->NameOffset), &key);
    }
    return found;
  };
  EXPECT_EQ(matches("readme.txt"), 1);
  EXPECT_EQ(matches("README.TXT"), 1);
  EXPECT_EQ(matches("readme.tx"), 0);
  EXPECT_EQ(matches("\x82\x81.TXT"), 1);
  EXPECT_EQ(matches("\x82\x60.txt"), 0);  // full-width capital: a different name
  // The decoded block belongs to the caller. It goes last, after the final lookup through the
  // tables.
  TrackedFree(block);
}

TEST(ArchiveFormat, KeyDerivation) {
  EXPECT_EQ(KeyBytes("QMWTRPLY", 8), (Bytes{0x83, 0xbd, 0xe1, 0xcc, 0x94, 0x6d, 0x83}));
  EXPECT_EQ(KeyBytes("MyGameKey", 9), (Bytes{0x44, 0x0c, 0xd9, 0x1a, 0x28, 0x9b, 0x34}));
  EXPECT_EQ(KeyBytes("abcd", 4), (Bytes{0xfb, 0x78, 0x84, 0xe9, 0x9b, 0xbe, 0xcd}));
  // Shorter than 4 bytes: the default key string is appended.
  EXPECT_EQ(KeyBytes("xyz", 3), (Bytes{0xe9, 0x64, 0x16, 0x4f, 0x3c, 0x17, 0x45}));
  // Spells out the appending: a three-byte key must equal the eleven-byte text. The four-byte
  // "abcd" further down is long enough and must differ from its extended form.
  EXPECT_EQ(KeyBytes("xyz", 3), KeyBytes("xyzQMWTRPLY", 11));
  // Length 0 first measures "a" as one byte; that is shorter than 4, so the default string is
  // appended as well.
  EXPECT_EQ(KeyBytes("a", 0), KeyBytes("aQMWTRPLY", 9));
  EXPECT_NE(KeyBytes("abcd", 4), KeyBytes("abcdQMWTRPLY", 12));
  // The empty key and no key at all give the default key's.
  EXPECT_EQ(KeyBytes("", 0), KeyBytes("QMWTRPLY", 8));
  EXPECT_EQ(KeyBytes(nullptr, 0), KeyBytes("QMWTRPLY", 0));
  // Length 0 measures a zero-terminated key; an explicit length may include zeros.
  EXPECT_EQ(KeyBytes("MyGameKey", 0), KeyBytes("MyGameKey", 9));
  // With length 5 the zero and the "cd" after it take part in the key; with length 0 the measuring
  // stops at "ab", which is then extended.
  EXPECT_NE(KeyBytes("ab\0cd", 5), KeyBytes("ab", 0));
  // Long keys (file key strings reach about 2 KiB) stream through the CRC.
  std::string longKey(2039, 'k');
  // The cycle has an even period, so even positions hold A, C, E and odd ones B, D, F. Swapped
  // halves would therefore give other checksums.
  for (size_t i = 0; i < longKey.size(); i++) longKey[i] = (char)('A' + i % 26);
  std::string even, odd;
  for (size_t i = 0; i < longKey.size(); i++) (i % 2 ? odd : even) += longKey[i];
  // These checksums come from the library's own Crc32, so this part proves the split into halves
  // and the byte order; the fixed byte values above tie the CRC itself to zlib.
  uint32_t c1 = Crc32(even.data(), even.size()), c2 = Crc32(odd.data(), odd.size());
  Bytes expect = {(uint8_t)c1, (uint8_t)(c1 >> 8), (uint8_t)(c1 >> 16), (uint8_t)(c1 >> 24),
                  (uint8_t)c2, (uint8_t)(c2 >> 8), (uint8_t)(c2 >> 16)};
  EXPECT_EQ(KeyBytes(longKey.data(), longKey.size()), expect);
}

// Compares the function with the plain rule: byte i is XORed with the key byte at its file
// position modulo 7. The positions include one beyond 32 bits, and the lengths surround 56, the
// smallest common multiple of the 7-byte key and an 8-byte word.
TEST(ArchiveFormat, ScrambleFollowsTheBytewiseRule) {
  ArchiveKey key;
  ArchiveKey_Derive("MyGameKey", 0, &key);
  Bytes data = Random(200, 3);
  for (int64_t position : {0ll, 1ll, 6ll, 7ll, 13ll, 1000003ll, (1ll << 40) + 5}) {
    for (size_t start : {0u, 1u, 5u}) {
      for (size_t length : {0u, 1u, 6u, 7u, 55u, 56u, 57u, 63u, 120u, 190u}) {
        Bytes b = data;
        Archive_Scramble(b.data() + start, length, position, &key);
        // Walks the whole buffer, not just the scrambled range, so a write before or after the
        // range is caught too. With position 13, the first byte uses key byte 6 and the second key
        // byte 0.
        for (size_t i = 0; i < b.size(); i++) {
          uint8_t expect = data[i];
          if (i >= start && i < start + length) expect ^= key.Bytes[(uint64_t)(position + (int64_t)(i - start)) % 7];
          ASSERT_EQ(b[i], expect) << position << " " << start << " " << length << " " << i;
        }
        // XOR undoes itself, so a second pass at the same position must restore the data.
        Archive_Scramble(b.data() + start, length, position, &key);
        ASSERT_EQ(b, data);
      }
    }
  }
}

// An archive decoded with the library's functions.
struct Opened {
  ArchiveHeader header;
  // Owned by this struct and filled by Open; it stays null if decoding fails. Pass the struct by
  // pointer or reference, since a copy would free the same block again.
  uint8_t* block = nullptr;
  ArchiveTables tables;
  ~Opened() { if (block) TrackedFree(block); }
};

// Goes through the steps in the order they depend on each other: header, key, block, tables.
// Returns 0, or -1 at the first step that fails. If only the table check fails, the block is
// already held by o and is freed with it.
int Open(const Bytes& image, const std::string& key, Opened* o) {
  if (Archive_ReadHeader(image.data(), image.size(), &o->header) != 0) return -1;
  ArchiveKey k;
  // An empty key has size 0, which makes the derivation measure it, find nothing and use the
  // default key.
  ArchiveKey_Derive(key.c_str(), key.size(), &k);
  // Must come before the subtraction below: both values are unsigned, and an offset beyond the
  // image would wrap to a huge remaining size.
  if (o->header.BlockOffset > image.size()) return -1;
  if (Archive_DecodeHeaderBlock(&o->header, image.data() + o->header.BlockOffset, image.size() - o->header.BlockOffset,
                                &k, &o->block) != 0)
    return -1;
  return Archive_CheckTables(&o->header, o->block, Archive_NameCodePage(o->header.CodePage), &o->tables);
}

// Finds a file by its '/' path by comparing upper-case names (test-side lookup).
const ArchiveFileEntry* Find(const ArchiveTables& t, const std::string& path, const ArchiveDirEntry** dirOut) {
  // Starts at the root folder and takes one path part per round. Returns null when a part is
  // missing; dirOut is set only on success, to the folder that holds the file.
  const ArchiveDirEntry* dir = Archive_DirEntryAt(&t, 0);
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string part = kvatest::Upper(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    const ArchiveFileEntry* found = nullptr;
    for (uint64_t i = 0; i < dir->EntryCount; i++) {
      const ArchiveFileEntry* e = Archive_FileEntryAt(&t, dir->FirstEntryOffset + i * sizeof(ArchiveFileEntry));
      bool folder = (e->Attributes & KV_ARCHIVE_ATTRIBUTE_FOLDER) != 0;
      // The last part must be a file and the earlier ones folders, so entries of the other kind
      // are skipped and a file and a folder of the same name cannot be confused.
      if (folder == (slash == std::string::npos)) continue;
      const ArchiveNameEntry* n = Archive_NameEntryAt(&t, e->NameOffset);
      if (part == (const char*)Archive_UpperName(n)) found = e;
    }
    if (found == nullptr) return nullptr;
    if (slash == std::string::npos) {
      *dirOut = dir;
      return found;
    }
    // For a folder entry, DataOffset is not a place in the data area but the offset of its record
    // in the folder table.
    dir = Archive_DirEntryAt(&t, found->DataOffset);
    start = slash + 1;
  }
}

// Decodes one file with a key of its own, made from the archive key and the file's place in the
// folders. On the way it checks that key string against the one the test writer builds.
Bytes ReadFile(const Bytes& image, const Opened& o, const std::string& key, const std::string& path) {
  const ArchiveDirEntry* dir = nullptr;
  const ArchiveFileEntry* f = Find(o.tables, path, &dir);
  EXPECT_NE(f, nullptr) << path;
  // The check above only records a failure and goes on. The fatal kind cannot be used in a
  // function that returns a value, so the null entry is stopped here.
  if (f == nullptr) return {};
  char keyString[KV_ARCHIVE_FILE_KEY_BUFFER];
  int keyLength = Archive_BuildFileKeyString(&o.tables, key.data(), (int)key.size(), dir, f, keyString);
  EXPECT_EQ(std::string(keyString, (size_t)keyLength), kvatest::Writer::FileKeyString(key, path));
  ArchiveKey k;
  ArchiveKey_Derive(keyString, (uint64_t)keyLength, &k);
  bool keyed = (o.header.Flags & KV_ARCHIVE_FLAG_NOT_SCRAMBLED) == 0;
  uint64_t at = o.header.DataOffset + f->DataOffset;
  // Copies exactly the stored bytes, so a decoder that reads too far leaves this buffer instead of
  // running unnoticed into the next file's data.
  Bytes storedExact(image.begin() + (long)at, image.begin() + (long)at + Archive_StoredLength(f, o.header.HuffmanSpan));
  Bytes out(f->Size);
  EXPECT_EQ(Archive_DecodeFileData(f, o.header.HuffmanSpan, storedExact.data(), storedExact.size(), keyed ? &k : nullptr,
                                   out.data(), out.size()),
            0)
      << path;
  return out;
}

// The two flags after the data choose LZ and Huffman coding, and the list covers all four
// combinations. An empty file and a one-byte file are the smallest inputs.
std::vector<kvatest::File> SampleFiles() {
  Bytes text;
  // Repeats a 36-byte line until 6000 bytes are reached, which takes 167 lines or 6012 bytes and
  // gives LZ plenty of matches.
  const char* line = "local x = DrawImage(handle, 10, 20)\n";
  while (text.size() < 6000) text.insert(text.end(), line, line + strlen(line));
  std::vector<kvatest::File> files = {
      {"readme.txt", text, false, false},
      {"src/main.lua", text, true, false},
      {"src/lib/util.lua", Random(3000, 1, 7), false, true},
      {"img/sprites/hero.bmp", Random(5000, 2, 40), true, true},
      {"img/empty.dat", {}, true, true},
      {"img/one.bin", {0x42}, true, true},
      {"Mixed/Case/Name.Txt", text, true, true},
  };
  return files;
}

TEST(ArchiveFormat, ArchivesDecodeInEveryLayout) {
  struct Layout {
    const char* name;
    kvatest::Options options;
  };
  kvatest::Options keyed;
  kvatest::Options custom;
  custom.key = "MyGameKey";
  kvatest::Options shortKey;
  shortKey.key = "ab";
  kvatest::Options emptyKey;
  emptyKey.key = "";
  kvatest::Options plain;
  plain.scrambled = false;
  kvatest::Options unpackedBlock;
  unpackedBlock.blockUnpacked = true;
  kvatest::Options partial;
  // With span 1 only 2048 bytes of a payload are Huffman coded. The 3000 random bytes of util.lua
  // are stored without LZ, so they take the partial path.
  partial.span = 1;
  kvatest::Options utf8;
  utf8.codePage = 65001;
  Layout layouts[] = {{"default key", keyed}, {"own key", custom},     {"short key", shortKey},
                      {"empty key", emptyKey}, {"not scrambled", plain}, {"unpacked block", unpackedBlock},
                      {"partial Huffman", partial}, {"utf-8 names", utf8}};
  std::vector<kvatest::File> files = SampleFiles();
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    Bytes image = kvatest::BuildKva(files, l.options);
    Opened o;
    ASSERT_EQ(Open(image, l.options.key, &o), 0);
    // The comparison sits inside EXPECT_TRUE so that a mismatch reports the path and not thousands
    // of bytes.
    for (const kvatest::File& f : files) EXPECT_TRUE(ReadFile(image, o, l.options.key, f.path) == f.data) << f.path;
  }
}

// The smallest stream another producer may write: "22 1C" with 0x22 as the
// escape byte (S = 2, L = 12, the 0x22 escaped). Our packer would pick another
// escape byte and write 11 bytes; this one is just as valid.
TEST(ArchiveFormat, StreamsWithAnotherEscapeByteAreAccepted) {
  // Two little-endian sizes take 8 bytes and the escape byte 1. The data follows: 0x22 0x22 stands
  // for one 0x22, and 0x1C is a plain literal, 12 bytes in all.
  const Bytes spelled = {2, 0, 0, 0, 12, 0, 0, 0, 0x22, 0x22, 0x22, 0x1C};
  EXPECT_EQ(kvatest::OtherLz({0x22, 0x1C}, kvatest::LzStyle::LiteralOnly, 0x22), spelled);
  for (bool huffman : {false, true}) {
    for (bool keyed : {false, true}) {
      SCOPED_TRACE(huffman * 2 + keyed);
      kvatest::Options o;
      o.scrambled = keyed;
      kvatest::File f = {"DIR/F.BIN", {0x22, 0x1C}, true, huffman, kvatest::LzStyle::LiteralOnly, 0x22};
      Bytes image = kvatest::BuildKva({f}, o);
      Opened op;
      ASSERT_EQ(Open(image, o.key, &op), 0);
      const ArchiveDirEntry* dir;
      uint64_t lzSize = Find(op.tables, "DIR/F.BIN", &dir)->LzSize;  // packed field: copied before comparing
      EXPECT_EQ(lzSize, 12u);
      EXPECT_EQ(ReadFile(image, op, o.key, "DIR/F.BIN"), (Bytes{0x22, 0x1C}));
    }
  }
  // A stream may spend up to two bytes per unpacked byte (every byte escaped); one more cannot be valid.
  ArchiveFileEntry e = {};
  e.Size = 1000;
  e.HuffmanSize = KV_ARCHIVE_NONE;
  // 9 bytes of stream header and two per unpacked byte give 2009, the largest size accepted for
  // 1000 bytes. Without a Huffman part, the stored length is the LZ size itself.
  e.LzSize = 9 + 2 * 1000;
  EXPECT_EQ(Archive_StoredLength(&e, KV_ARCHIVE_HUFFMAN_WHOLE), 2009);
  e.LzSize++;
  EXPECT_EQ(Archive_StoredLength(&e, KV_ARCHIVE_HUFFMAN_WHOLE), -1);
}

TEST(ArchiveFormat, HuffmanSpanDecidesWholeOrPartial) {
  // Span 1: a payload of exactly 2048 bytes is coded whole, 2049 bytes partially.
  kvatest::Options o;
  o.span = 1;
  for (size_t n : {2047u, 2048u, 2049u, 5000u}) {
    SCOPED_TRACE(n);
    Bytes data = Random(n, (uint32_t)n, 9);
    Bytes image = kvatest::BuildKva({{"f.bin", data, false, true}}, o);
    Opened op;
    ASSERT_EQ(Open(image, o.key, &op), 0);
    const ArchiveDirEntry* dir;
    const ArchiveFileEntry* f = Find(op.tables, "f.bin", &dir);
    ASSERT_NE(f, nullptr);
    bool whole = n <= 2048;
    // In the partial case the bytes that are not coded follow as they are: one for 2049 and 2952
    // for 5000. The file is stored without LZ, so its payload is its full size n.
    EXPECT_EQ(Archive_StoredLength(f, 1), (int64_t)(whole ? f->HuffmanSize : f->HuffmanSize + n - 2048));
    EXPECT_TRUE(ReadFile(image, op, o.key, "f.bin") == data);
  }
}

// The key passed here is not the writer's, yet the archive must open, because the header flag says
// that nothing was scrambled.
TEST(ArchiveFormat, NotScrambledFlagIgnoresTheKey) {
  kvatest::Options o;
  o.scrambled = false;
  Bytes image = kvatest::BuildKva(SampleFiles(), o);
  Opened op;
  EXPECT_EQ(Open(image, "SomeOtherKey", &op), 0);
}

// Nothing compares keys directly. The wrong key turns the block into other bytes, and the decoding
// or the table check has to reject them.
TEST(ArchiveFormat, WrongKeyFailsCleanly) {
  Bytes image = kvatest::BuildKva(SampleFiles());
  Opened op;
  EXPECT_EQ(Open(image, "SomeOtherKey", &op), -1);
}

TEST(ArchiveFormat, FileKeyStringIsBoundedAt2040Bytes) {
  std::string path;
  // Thirty folder names of 100 letters, each with a slash, and the file name make 3038 characters,
  // well past the limit.
  for (int i = 0; i < 30; i++) path += std::string(100, (char)('a' + i % 26)) + "/";
  path += "file.bin";
  kvatest::Options o;
  o.scrambled = false;
  Bytes image = kvatest::BuildKva({{path, {1, 2, 3}}}, o);
  Opened op;
  ASSERT_EQ(Open(image, o.key, &op), 0);
  const ArchiveDirEntry* dir;
  const ArchiveFileEntry* f = Find(op.tables, path, &dir);
  ASSERT_NE(f, nullptr);
  char out[KV_ARCHIVE_FILE_KEY_BUFFER];
  // The filler shows where writing stops: 2039 characters, a zero at index 2039, and index 2040
  // still untouched.
  memset(out, 0x7F, sizeof out);
  int n = Archive_BuildFileKeyString(&op.tables, o.key.data(), (int)o.key.size(), dir, f, out);
  std::string full = kvatest::Writer::FileKeyString(o.key, path);
  EXPECT_EQ(n, 2039);
  EXPECT_EQ(std::string(out, (size_t)n), full.substr(0, 2039));
  EXPECT_EQ(out[2039], 0);
  EXPECT_EQ(out[2040], 0x7F);
}

// A block to damage: "A/B/f.txt" and "g.txt", not scrambled and unpacked, so
// the decoded block lies in the image as is.
struct DamageFixture {
  Bytes image;
  ArchiveHeader header;
  // Points into image and is not owned, so a change through Set damages the archive bytes
  // directly.
  uint8_t* block;
  // Copied with memcpy because the block starts right after the file data and need not be aligned
  // to 8 bytes.
  uint64_t U64(uint64_t at) { uint64_t v; memcpy(&v, block + at, 8); return v; }
  void Set(uint64_t at, uint64_t v) { memcpy(block + at, &v, 8); }
  // Gives the offset within the block of one 8-byte field of a 72-byte file record. The cases
  // below use field 0 for the name, 5 for the data offset, 6 for the size, 7 for the LZ size and 8
  // for the Huffman size.
  uint64_t File(uint64_t index, int field) { return header.FileTableOffset + index * 72 + (uint64_t)field * 8; }
  // The same for 32-byte folder records: field 1 is the parent, 2 the entry count and 3 the offset
  // of the first entry.
  uint64_t Dir(uint64_t index, int field) { return header.DirTableOffset + index * 32 + (uint64_t)field * 8; }
  DamageFixture() {
    kvatest::Options o;
    o.scrambled = false;
    o.blockUnpacked = true;
    image = kvatest::BuildKva({{"A/B/f.txt", Random(2000, 8), true, false}, {"g.txt", Bytes(10, 'g')}}, o);
    Archive_ReadHeader(image.data(), image.size(), &header);
    block = image.data() + header.BlockOffset;
  }
  int Check() { return Archive_CheckTables(&header, block, KV_ENCODING_SHIFTJIS, nullptr); }
};

TEST(ArchiveFormat, DamagedTablesAreRefused) {
  // File table: 0 root, 1 "A", 2 "g.txt", 3 "B", 4 "f.txt". Folder table: 0 root, 1 A, 2 B.
  struct Case {
    const char* name;
    // Each case changes one value. A count of 2^62 times 72 wraps to 0 in 64 bits, so a check that
    // multiplies first would accept it. The data case puts the 10 bytes of g.txt 9 bytes before
    // the end of the data area, one byte too far.
    void (*damage)(DamageFixture&);
  } cases[] = {
      {"root has a parent", [](DamageFixture& f) { f.Set(f.Dir(0, 1), 0); }},
      {"entry count beyond the file table", [](DamageFixture& f) { f.Set(f.Dir(0, 2), 1000); }},
      {"entry count that overflows", [](DamageFixture& f) { f.Set(f.Dir(0, 2), 1ull << 62); }},
      {"first entry between records", [](DamageFixture& f) { f.Set(f.Dir(0, 3), 73); }},
      {"folder whose parent is another folder", [](DamageFixture& f) { f.Set(f.Dir(2, 1), 0); }},
      {"folder pointing back at the root", [](DamageFixture& f) { f.Set(f.File(3, 5), 0); }},
      {"folder outside the folder table", [](DamageFixture& f) { f.Set(f.File(1, 5), 1u << 20); }},
      {"entries listed by two folders", [](DamageFixture& f) { f.Set(f.Dir(2, 3), f.U64(f.Dir(0, 3))); }},
      {"name outside the name table", [](DamageFixture& f) { f.Set(f.File(2, 0), f.header.FileTableOffset - 2); }},
      {"name without a terminator", [](DamageFixture& f) { f.block[f.U64(f.File(2, 0)) + 4 + 7] = 'X'; }},
      {"data beyond the data area",
       [](DamageFixture& f) { f.Set(f.File(2, 5), f.header.BlockOffset - f.header.DataOffset - 9); }},
      {"LZ size below the stream header", [](DamageFixture& f) { f.Set(f.File(4, 7), 5); }},
      {"Huffman part too small for its payload", [](DamageFixture& f) { f.Set(f.File(4, 8), 1); }},
      {"size beyond 2^63", [](DamageFixture& f) { f.Set(f.File(2, 6), 1ull << 63); }},
      {"file table offset beyond the block", [](DamageFixture& f) { f.header.FileTableOffset = f.header.BlockSize + 1; }},
  };
  {
    DamageFixture intact;
    // The undamaged fixture has to pass first; otherwise every refusal below could have another
    // cause.
    ASSERT_EQ(intact.Check(), 0);
  }
  for (const Case& c : cases) {
    // A new fixture for each case keeps one damage from hiding behind another.
    DamageFixture f;
    c.damage(f);
    EXPECT_EQ(f.Check(), -1) << c.name;
  }
}

TEST(ArchiveFormat, DamagedHeaderBlocksAreRefused) {
  Bytes image = kvatest::BuildKva(SampleFiles());
  ArchiveHeader h;
  ASSERT_EQ(Archive_ReadHeader(image.data(), image.size(), &h), 0);
  ArchiveKey k;
  ArchiveKey_Derive("QMWTRPLY", 8, &k);
  Bytes stored(image.begin() + (long)h.BlockOffset, image.end());
  uint8_t* block = nullptr;
  // Tries every seventh length of the stored block. Each prefix is incomplete, so all of them must
  // be refused.
  for (size_t cut = 0; cut < stored.size(); cut += 7) {
    std::unique_ptr<uint8_t[]> part(new uint8_t[cut + 1]);  // exact bytes (plus one for cut 0)
    std::copy(stored.begin(), stored.begin() + (long)cut, part.get());
    EXPECT_EQ(Archive_DecodeHeaderBlock(&h, part.get(), cut, &k, &block), -1) << cut;
  }
  ArchiveHeader other = h;
  other.BlockSize += 1;  // the LZ stream announces another size
  EXPECT_EQ(Archive_DecodeHeaderBlock(&other, stored.data(), stored.size(), &k, &block), -1);
  other = h;
  other.Flags |= KV_ARCHIVE_FLAG_BLOCK_UNPACKED;
  // An unpacked block is taken as it is, so its size must not exceed the stored bytes; here it is
  // one byte larger.
  other.BlockSize = (uint32_t)stored.size() + 1;
  EXPECT_EQ(Archive_DecodeHeaderBlock(&other, stored.data(), stored.size(), &k, &block), -1);
  EXPECT_EQ(Archive_DecodeHeaderBlock(&h, stored.data(), stored.size(), nullptr, &block), -1);  // keyed, no key
  // After all these failures the pointer is still null, so a caller has nothing to free.
  EXPECT_EQ(block, nullptr);
}

// Runs the same damage on all four combinations of LZ and Huffman coding. The archive is not
// scrambled, so the decoder gets no key and a changed byte reaches it directly.
TEST(ArchiveFormat, DamagedFileDataIsRefused) {
  Bytes data = Random(3000, 5, 12);
  kvatest::Options o;
  o.scrambled = false;
  for (bool lz : {false, true}) {
    for (bool huffman : {false, true}) {
      SCOPED_TRACE(lz * 2 + huffman);
      Bytes image = kvatest::BuildKva({{"f", data, lz, huffman}}, o);
      Opened op;
      ASSERT_EQ(Open(image, o.key, &op), 0);
      const ArchiveDirEntry* dir;
      const ArchiveFileEntry* f = Find(op.tables, "f", &dir);
      int64_t n = Archive_StoredLength(f, op.header.HuffmanSpan);
      // The data area starts right after the 64-byte header, and the entry's offset counts from
      // there.
      const uint8_t* stored = image.data() + 64 + f->DataOffset;
      Bytes out(data.size());
      // Too few stored bytes, too small an output.
      Bytes part(stored, stored + n - 1);
      EXPECT_EQ(Archive_DecodeFileData(f, op.header.HuffmanSpan, part.data(), part.size(), nullptr, out.data(), out.size()), -1);
      // The input is complete here, but the output is one byte short of the file's size, which
      // must be refused before anything is written past its end.
      EXPECT_EQ(Archive_DecodeFileData(f, op.header.HuffmanSpan, stored, (uint64_t)n, nullptr, out.data(), out.size() - 1), -1);
      // Any damaged byte: a result or -1, never an overrun.
      for (int64_t i = 0; i < n; i += 13) {
        Bytes damaged(stored, stored + n);
        damaged[(size_t)i] ^= 0x5A;
        int r = Archive_DecodeFileData(f, op.header.HuffmanSpan, damaged.data(), damaged.size(), nullptr, out.data(), out.size());
        // Both results are allowed: a changed byte in a file stored plainly, for example, still
        // decodes, just to other content.
        EXPECT_TRUE(r == 0 || r == -1);
      }
      if (lz) {  // an LZ stream announcing another unpacked size
        // The stream itself announces 3000 bytes while the changed entry says 3001. Without LZ
        // there is no second size to compare, so this runs for LZ files only.
        ArchiveFileEntry bigger = *f;
        bigger.Size += 1;
        Bytes big(bigger.Size);
        Bytes exact(stored, stored + n);
        EXPECT_EQ(Archive_DecodeFileData(&bigger, op.header.HuffmanSpan, exact.data(), exact.size(), nullptr, big.data(), big.size()), -1);
      }
    }
  }
}

}  // namespace
