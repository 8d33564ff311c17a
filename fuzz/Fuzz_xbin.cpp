// Fuzz target: DirectX .x binary files with 32-bit floats (see XFuzzInput.h).
#include "XFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzXImage(data, size, "xof 0303bin 0032");
}
