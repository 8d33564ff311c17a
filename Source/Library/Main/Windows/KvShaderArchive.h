// Korvan: the blocks of pre-compiled shader programs the library carries in
// its data: Base64 text of an LZ stream, decoded in place once a process and
// unpacked into a tracked block per use; the size-table form laid out in
// code slots. Shared by the Direct3D 11 and Direct3D 9 back ends.
#pragma once

#include <cstdint>

// One program inside an unpacked block (null and 0 for an empty slot).
struct ShaderArchiveCode {
  const uint8_t* code;
  int32_t size;
};

// Decodes `text` in place the first time (*decoded remembers it, with the
// decoded size) and unpacks its LZ stream into a new tracked block (zero-
// filled when asked); null on a damaged stream or a failed allocation.
uint8_t* ShaderArchive_Unpack(char* text, int32_t* decoded, int64_t* decodedSize, bool zeroed, int64_t* size);
// Lays out the size-table form: `count` 16-bit sizes, then the programs back
// to back; a size of 0 leaves its slot empty and takes no bytes. False when
// the block is shorter than its table says.
bool ShaderArchive_LayOut(const uint8_t* block, int64_t size, int count, ShaderArchiveCode* slots);
