// Fuzz target: LZ streams. Any bytes must unpack to a result or -1 without
// touching memory outside the stream and the output; packing the input and
// unpacking it again must give the input back.
#include "KvArchive_Codec.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t announced = Archive_LzUnpackSized(data, size, nullptr, 0);
  if (announced >= 0 && (uint64_t)announced <= Archive_LzUnpackBound(size) && announced <= (1 << 22)) {
    std::vector<uint8_t> out((size_t)announced + 1);
    int64_t n = Archive_LzUnpackSized(data, size, out.data(), (uint64_t)announced);
    if (n != -1 && n != announced) abort();
    uint32_t packedSize;
    memcpy(&packedSize, data + 4, 4);
    if (packedSize <= size && LzUnpack(data, out.data()) != n) abort();
  }

  // Packing time grows with the chains of repetitive inputs: round-trip one
  // in eight small inputs, so that most of the time goes to the unpacker.
  if (size <= 1024 && size % 8 == 0) {
    std::vector<uint8_t> packed(Archive_LzPackBound(size));
    int64_t p = LzPack(data, (uint32_t)size, packed.data());
    if (p < 9 || (uint64_t)p > packed.size()) abort();
    packed.resize((size_t)p);
    std::vector<uint8_t> back(size + 1);
    if (Archive_LzUnpackSized(packed.data(), packed.size(), back.data(), size) != (int64_t)size) abort();
    if (size != 0 && memcmp(back.data(), data, size) != 0) abort();
  }
  return 0;
}
