// Fuzz target: Huffman blocks. Any bytes must decode to a result or -1 within
// the block and the output; coding the input and decoding it again must give
// the input back.
#include "KvArchive_Codec.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t announced = Archive_HuffmanDecodeSized(data, size, nullptr, 0);
  if (announced >= 0 && (uint64_t)announced <= (uint64_t)size * 8 && announced <= (1 << 22)) {
    std::vector<uint8_t> out((size_t)announced + 1);
    int64_t n = Archive_HuffmanDecodeSized(data, size, out.data(), (uint64_t)announced);
    if (n != -1 && n != announced) abort();
  }

  if (size <= (1 << 16)) {
    std::vector<uint8_t> coded(HuffmanEncode(data, size, nullptr));
    if (HuffmanEncode(data, size, coded.data()) != coded.size()) abort();
    std::vector<uint8_t> back(size + 1);
    if (Archive_HuffmanDecodeSized(coded.data(), coded.size(), back.data(), size) != (int64_t)size) abort();
    if (size != 0 && memcmp(back.data(), data, size) != 0) abort();
  }
  return 0;
}
