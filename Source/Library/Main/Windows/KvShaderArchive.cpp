// Korvan: unpacking the library's shader blocks (see KvShaderArchive.h).
#include "KvShaderArchive.h"

#include "KvArchive_Codec.h"
#include "KvMemory.h"

// Turns embedded Base64 text into shader bytes. The text is overwritten by its decoded form, so
// the decoded flag and size must stay with it between calls. A first LZ pass without output gives
// the size, and a second fills the block and must return the same count; an empty stream still
// gets a one-byte block, keeping null for failure.
uint8_t* ShaderArchive_Unpack(char* text, int32_t* decoded, int64_t* decodedSize, bool zeroed, int64_t* size) {
  if (text == nullptr) return nullptr;
  if (!*decoded) {
    int64_t bytes = DecodeBase64Blob(text, text);
    if (bytes < 0) return nullptr;
    *decodedSize = bytes;
    *decoded = 1;
  }
  const uint8_t* packed = reinterpret_cast<const uint8_t*>(text);
  int64_t unpacked = Archive_LzUnpackSized(packed, static_cast<uint64_t>(*decodedSize), nullptr, UINT64_MAX);
  if (unpacked < 0) return nullptr;
  uint64_t bytes = unpacked > 0 ? static_cast<uint64_t>(unpacked) : 1;
  auto* block = static_cast<uint8_t*>(zeroed ? KV_CALLOC(bytes) : KV_ALLOC(bytes));
  if (block == nullptr) return nullptr;
  if (Archive_LzUnpackSized(packed, static_cast<uint64_t>(*decodedSize), block, static_cast<uint64_t>(unpacked)) !=
      unpacked) {
    KV_FREE(block);
    return nullptr;
  }
  *size = unpacked;
  return block;
}

bool ShaderArchive_LayOut(const uint8_t* block, int64_t size, int count, ShaderArchiveCode* slots) {
  int64_t at = static_cast<int64_t>(count) * 2;
  if (count < 0 || block == nullptr || size < at) return false;
  for (int i = 0; i < count; ++i) {
    // Sizes are little-endian. With two sizes, 16 and 0, the table takes 4 bytes, slot 0 starts at
    // offset 4 and slot 1 is null.
    int32_t bytes = block[i * 2] | block[i * 2 + 1] << 8;
    if (size - at < bytes) return false;
    slots[i] = ShaderArchiveCode{bytes != 0 ? block + at : nullptr, bytes};
    at += bytes;
  }
  return true;
}
