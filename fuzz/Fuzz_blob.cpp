// Fuzz target: Base64 and 128-character blobs, as sized texts and as
// zero-terminated texts, decoded into a separate output and in place.
#include "KvArchive_Codec.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

typedef int64_t (*SizedDecoder)(const char*, uint64_t, void*, uint64_t);
// This form gets no output size, so the caller must already have made room for the whole result.
typedef int64_t (*TextDecoder)(const char*, void*);

// Asks for the decoded size with a null output, then decodes three ways and compares the results.
// Texts that are refused or announce more than 4 MiB end here.
void Exercise(const char* text, size_t size, SizedDecoder sized, TextDecoder terminated) {
  int64_t announced = sized(text, size, nullptr, 0);
  if (announced < 0 || announced > (1 << 22)) return;
  // The extra byte keeps the pointer from being null when the announced size is 0, as a null
  // output only asks for the size.
  std::vector<uint8_t> out((size_t)announced + 1);
  int64_t n = sized(text, size, out.data(), (uint64_t)announced);
  if (n != -1 && n != announced) abort();

  // The fuzzer's bytes have no closing zero, so a copy gets one. This decode writes to out again,
  // and the in-place result is compared with what it leaves there.
  std::vector<char> zeroTerminated(text, text + size);
  zeroTerminated.push_back(0);
  int64_t z = terminated(zeroTerminated.data(), out.data());
  if (z != -1 && z != announced) abort();

  if (announced <= (int64_t)size) {  // in place, as built-in texts are decoded
    std::vector<char> buffer(text, text + size);
    int64_t p = sized(buffer.data(), buffer.size(), buffer.data(), buffer.size());
    // Decoding over its own text must succeed or fail just as the separate decode did.
    if (p != n) abort();
    if (p > 0 && memcmp(buffer.data(), out.data(), (size_t)p) != 0) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = (const char*)data;
  Exercise(text, size, Archive_DecodeBase64BlobSized, DecodeBase64Blob);
  Exercise(text, size, Archive_DecodeText128BlobSized, DecodeText128Blob);

  if (size <= (1 << 16)) {  // encode, then decode back
    std::vector<char> t(EncodeBase64Blob(data, (uint32_t)size, nullptr));
    EncodeBase64Blob(data, (uint32_t)size, t.data());
    // One byte more than needed, so the pointer is not null for empty input; the capacity passed
    // is still exactly size.
    std::vector<uint8_t> back(size + 1);
    if (Archive_DecodeBase64BlobSized(t.data(), t.size(), back.data(), size) != (int64_t)size) abort();
    if (size != 0 && memcmp(back.data(), data, size) != 0) abort();
    std::vector<char> t7(EncodeText128Blob(data, (uint32_t)size, nullptr));
    EncodeText128Blob(data, (uint32_t)size, t7.data());
    if (Archive_DecodeText128BlobSized(t7.data(), t7.size(), back.data(), size) != (int64_t)size) abort();
    if (size != 0 && memcmp(back.data(), data, size) != 0) abort();
  }
  return 0;
}
