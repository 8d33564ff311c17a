// Korvan: reading the constant table that Direct3D 9 shader code carries in
// the comment block after its version token, to find a shader's constants by
// name. Every count and offset is checked against the comment block and the
// code's size before it is followed.
#include <cstdint>
#include <cstring>

#include "KvGraphicsD3D9State.h"

namespace {

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The table's bytes: from 12 bytes into the code to the comment block's end.
bool TableBytes(const uint8_t* code, size_t size, size_t* tableSize) {
  if (code == nullptr || size < 12 + 28 || reinterpret_cast<uintptr_t>(code) % 4 != 0) return false;
  uint32_t comment = Le32(code + 4);
  if ((comment & 0xFFFFu) != 0xFFFEu) return false;
  size_t words = comment >> 16;
  if (words * 4 + 8 > size || words * 4 < 4 + 28) return false;
  if (std::memcmp(code + 8, "CTAB", 4) != 0) return false;
  *tableSize = words * 4 - 4;
  return true;
}

}  // namespace

bool Graphics_D3D9_ConstantTable_Read(const uint8_t* code, size_t size, int* count, const D3D9ConstantInfo** first) {
  *count = 0;
  *first = nullptr;
  size_t tableSize = 0;
  if (!TableBytes(code, size, &tableSize)) return false;
  const uint8_t* table = code + 12;
  uint64_t declared = Le32(table), constants = Le32(table + 12), offset = Le32(table + 16);
  if (declared < 28 || declared > tableSize) return false;
  if (offset > tableSize || constants > (tableSize - offset) / sizeof(D3D9ConstantInfo)) return false;
  if (constants > 0 && (offset % 4) != 0) return false;
  *count = static_cast<int>(constants);
  *first = constants > 0 ? reinterpret_cast<const D3D9ConstantInfo*>(table + offset) : nullptr;
  return true;
}

const char* Graphics_D3D9_ConstantTable_Name(const uint8_t* code, size_t size, const D3D9ConstantInfo* entry) {
  size_t tableSize = 0;
  if (entry == nullptr || !TableBytes(code, size, &tableSize)) return nullptr;
  const uint8_t* table = code + 12;
  uint32_t at = entry->name;
  if (at >= tableSize) return nullptr;
  if (std::memchr(table + at, 0, tableSize - at) == nullptr) return nullptr;
  return reinterpret_cast<const char*>(table + at);
}

const D3D9ConstantInfo* Graphics_D3D9_ConstantTable_Find(const uint8_t* code, size_t size, const char16_t* name) {
  if (name == nullptr) return nullptr;
  char ascii[513];
  size_t n = 0;
  for (; name[n] != 0 && n < 512; ++n) ascii[n] = static_cast<char>(name[n] < 0x80 ? name[n] : '?');
  ascii[n] = 0;
  int count = 0;
  const D3D9ConstantInfo* first = nullptr;
  if (!Graphics_D3D9_ConstantTable_Read(code, size, &count, &first)) return nullptr;
  for (int i = 0; i < count; ++i) {
    const char* entryName = Graphics_D3D9_ConstantTable_Name(code, size, &first[i]);
    if (entryName != nullptr && std::strcmp(entryName, ascii) == 0) return &first[i];
  }
  return nullptr;
}
