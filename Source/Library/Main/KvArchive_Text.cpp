// Korvan: CRC32 and the text forms of data blocks (Base64 and 128-character
// blobs) that carry built-in data in the program. Stands on nothing.
#include "KvArchive_Codec.h"

#include <array>
#include <cstring>

namespace {

// Eight tables: the first is the classic byte table, the others let the loop
// take eight bytes per step. Built at compile time, so no thread ever races
// to fill them.
constexpr std::array<std::array<uint32_t, 256>, 8> MakeCrcTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; i++)
    for (int s = 1; s < 8; s++) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr auto kCrcTables = MakeCrcTables();

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value 0-127 -> character: 0x31-0x7E, 0xA1-0xA2, 0x21-0x30, 0xA3-0xC2.
constexpr std::array<uint8_t, 128> MakeText128Alphabet() {
  std::array<uint8_t, 128> a{};
  int n = 0;
  for (int c = 0x31; c <= 0x7E; c++) a[n++] = (uint8_t)c;
  for (int c = 0xA1; c <= 0xA2; c++) a[n++] = (uint8_t)c;
  for (int c = 0x21; c <= 0x30; c++) a[n++] = (uint8_t)c;
  for (int c = 0xA3; c <= 0xC2; c++) a[n++] = (uint8_t)c;
  return a;
}

constexpr auto kText128Alphabet = MakeText128Alphabet();

// Character -> value; characters outside the alphabet read as 0.
constexpr std::array<uint8_t, 256> MakeBase64Reverse() {
  std::array<uint8_t, 256> r{};
  for (int i = 0; i < 64; i++) r[(uint8_t)kBase64Alphabet[i]] = (uint8_t)i;
  return r;
}

constexpr std::array<uint8_t, 256> MakeText128Reverse() {
  std::array<uint8_t, 256> r{};
  for (int i = 0; i < 128; i++) r[kText128Alphabet[i]] = (uint8_t)i;
  return r;
}

constexpr auto kBase64Reverse = MakeBase64Reverse();
constexpr auto kText128Reverse = MakeText128Reverse();

// Characters [0, length) of a text that is either `textLength` long or, when
// that is UINT64_MAX, ends at its first zero character: 1 when all exist.
bool TextHolds(const char* text, uint64_t textLength, uint64_t length) {
  if (textLength != UINT64_MAX) return length <= textLength;
  return memchr(text, 0, length) == nullptr;
}

// Base64 of 1 to 3 bytes into count + 1 characters (4 for a full group).
void EncodeBase64Group(const uint8_t* in, int count, char* out) {
  uint32_t v = (uint32_t)in[0] << 16;
  if (count > 1) v |= (uint32_t)in[1] << 8;
  if (count > 2) v |= in[2];
  for (int i = 0; i <= count; i++) out[i] = kBase64Alphabet[(v >> (18 - 6 * i)) & 63];
}

// count + 1 characters (1 to 3 bytes) back into bytes. Reads every character
// before writing, so the output may overlap the text behind the read position.
void DecodeBase64Group(const char* in, int count, uint8_t* out) {
  uint32_t v = 0;
  for (int i = 0; i <= count; i++) v |= (uint32_t)kBase64Reverse[(uint8_t)in[i]] << (18 - 6 * i);
  for (int i = 0; i < count; i++) out[i] = (uint8_t)(v >> (16 - 8 * i));
}

// 1 to 7 bytes into count + 1 seven-bit characters (8 for a full group).
void EncodeText128Group(const uint8_t* in, int count, char* out) {
  uint64_t v = 0;
  for (int i = 0; i < count; i++) v |= (uint64_t)in[i] << (56 - 8 * i);  // MSB-first in bits 63..8
  for (int i = 0; i <= count; i++) out[i] = (char)kText128Alphabet[(v >> (57 - 7 * i)) & 127];
}

void DecodeText128Group(const char* in, int count, uint8_t* out) {
  uint64_t v = 0;
  for (int i = 0; i <= count; i++) v |= (uint64_t)kText128Reverse[(uint8_t)in[i]] << (57 - 7 * i);
  for (int i = 0; i < count; i++) out[i] = (uint8_t)(v >> (56 - 8 * i));
}

// A text form: groups of up to `group` bytes, each written as one character
// more than its bytes; the 4 size bytes come first, coded the same way.
struct BlobForm {
  uint32_t group;
  void (*encode)(const uint8_t* in, int count, char* out);
  void (*decode)(const char* in, int count, uint8_t* out);
};

const BlobForm kBase64Form = {3, EncodeBase64Group, DecodeBase64Group};
const BlobForm kText128Form = {7, EncodeText128Group, DecodeText128Group};

uint64_t FormLength(const BlobForm& f, uint64_t n) {
  return n / f.group * (f.group + 1) + (n % f.group ? n % f.group + 1 : 0);
}

// Writes `n` bytes as groups; returns the characters written.
uint64_t EncodeGroups(const BlobForm& f, const uint8_t* in, uint64_t n, char* out) {
  char* w = out;
  uint64_t i = 0;
  for (; n - i >= f.group; i += f.group, w += f.group + 1) f.encode(in + i, (int)f.group, w);
  if (i < n) f.encode(in + i, (int)(n - i), w);
  return FormLength(f, n);
}

// Reads `n` bytes from groups. Group by group every character is read before
// its bytes are written, and bytes never pass the characters still to read.
void DecodeGroups(const BlobForm& f, const char* text, uint64_t n, uint8_t* out) {
  uint64_t i = 0;
  for (; n - i >= f.group; i += f.group, text += f.group + 1) f.decode(text, (int)f.group, out + i);
  if (i < n) f.decode(text, (int)(n - i), out + i);
}

uint64_t EncodeBlob(const BlobForm& f, const void* data, uint32_t size, char* out) {
  uint64_t length = FormLength(f, 4) + FormLength(f, size);
  if (out == nullptr) return length;
  uint8_t sizeBytes[4] = {(uint8_t)size, (uint8_t)(size >> 8), (uint8_t)(size >> 16), (uint8_t)(size >> 24)};
  uint64_t at = EncodeGroups(f, sizeBytes, 4, out);
  EncodeGroups(f, (const uint8_t*)data, size, out + at);
  return length;
}

int64_t DecodeBlob(const BlobForm& f, const char* text, uint64_t textLength, void* out, uint64_t outCapacity) {
  uint64_t sizeChars = FormLength(f, 4);
  if (text == nullptr || !TextHolds(text, textLength, sizeChars)) return -1;
  uint8_t sizeBytes[4];
  DecodeGroups(f, text, 4, sizeBytes);
  uint32_t size = (uint32_t)sizeBytes[0] | (uint32_t)sizeBytes[1] << 8 | (uint32_t)sizeBytes[2] << 16 |
                  (uint32_t)sizeBytes[3] << 24;
  // A sized text must hold the data its size announces before the size is
  // handed out (the caller allocates by it); a zero-terminated one is read
  // no further than the size characters when no output is given.
  const uint64_t length = sizeChars + FormLength(f, size);
  if (out == nullptr) return textLength != UINT64_MAX && length > textLength ? -1 : static_cast<int64_t>(size);
  if (size > outCapacity || !TextHolds(text, textLength, length)) return -1;
  DecodeGroups(f, text + sizeChars, size, (uint8_t*)out);
  return size;
}

}  // namespace

uint32_t Archive_Crc32Update(uint32_t crc, const void* data, uint64_t size) {
  const uint8_t* p = (const uint8_t*)data;
  uint32_t c = ~crc;
  while (size >= 8) {
    uint32_t lo, hi;
    memcpy(&lo, p, 4);  // little-endian host
    memcpy(&hi, p + 4, 4);
    lo ^= c;
    c = kCrcTables[7][lo & 0xFF] ^ kCrcTables[6][(lo >> 8) & 0xFF] ^ kCrcTables[5][(lo >> 16) & 0xFF] ^
        kCrcTables[4][lo >> 24] ^ kCrcTables[3][hi & 0xFF] ^ kCrcTables[2][(hi >> 8) & 0xFF] ^
        kCrcTables[1][(hi >> 16) & 0xFF] ^ kCrcTables[0][hi >> 24];
    p += 8;
    size -= 8;
  }
  while (size--) c = (c >> 8) ^ kCrcTables[0][(c ^ *p++) & 0xFF];
  return ~c;
}

uint32_t Crc32(const void* data, uint64_t size) {
  return Archive_Crc32Update(0, data, size);
}

uint64_t EncodeBase64Blob(const void* data, uint32_t size, char* out) {
  return EncodeBlob(kBase64Form, data, size, out);
}

int64_t Archive_DecodeBase64BlobSized(const char* text, uint64_t textLength, void* out, uint64_t outCapacity) {
  return DecodeBlob(kBase64Form, text, textLength, out, outCapacity);
}

int64_t DecodeBase64Blob(const char* text, void* out) {
  return DecodeBlob(kBase64Form, text, UINT64_MAX, out, UINT64_MAX);
}

uint64_t EncodeText128Blob(const void* data, uint32_t size, char* out) {
  return EncodeBlob(kText128Form, data, size, out);
}

int64_t Archive_DecodeText128BlobSized(const char* text, uint64_t textLength, void* out, uint64_t outCapacity) {
  return DecodeBlob(kText128Form, text, textLength, out, outCapacity);
}

int64_t DecodeText128Blob(const char* text, void* out) {
  return DecodeBlob(kText128Form, text, UINT64_MAX, out, UINT64_MAX);
}
