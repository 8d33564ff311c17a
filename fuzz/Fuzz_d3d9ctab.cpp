// Fuzz target: the constant-table walk over Direct3D 9 shader code. Every
// entry handed back lies inside the code, and every name ends inside it.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "KvGraphicsD3D9State.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Shader code is whole words.
  std::vector<uint32_t> words((size + 3) / 4, 0);
  if (size > 0) std::memcpy(words.data(), data, size);
  const uint8_t* code = reinterpret_cast<const uint8_t*>(words.data());
  int count = 0;
  const D3D9ConstantInfo* first = nullptr;
  if (!Graphics_D3D9_ConstantTable_Read(code, size, &count, &first)) return 0;
  const uint8_t* end = code + size;
  for (int i = 0; i < count; ++i) {
    const uint8_t* at = reinterpret_cast<const uint8_t*>(&first[i]);
    if (at < code || at + sizeof(D3D9ConstantInfo) > end) abort();
    const char* name = Graphics_D3D9_ConstantTable_Name(code, size, &first[i]);
    if (name != nullptr && reinterpret_cast<const uint8_t*>(name) + std::strlen(name) >= end) abort();
  }
  Graphics_D3D9_ConstantTable_Find(code, size, u"g_colour");
  return 0;
}
