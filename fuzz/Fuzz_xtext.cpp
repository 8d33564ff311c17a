// Fuzz target: DirectX .x text files (see XFuzzInput.h).
#include "XFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzXImage(data, size, "xof 0303txt 0032");
}
