// Fuzz target: VMD motion data. The input is read as a VMD image with its
// size; an input without the signature gets it in front, so that mutations
// reach the key sections at once. Any bytes must give motion data or a
// failure, never a read outside the input.
#include <cstring>
#include <vector>

#include "KvModelLoaderVMD.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kSignature[30] = "Vocaloid Motion Data 0002";
  std::vector<uint8_t> image;
  if (size < 26 || std::memcmp(data, kSignature, 26) != 0) image.assign(kSignature, kSignature + 30);
  image.insert(image.end(), data, data + size);
  VmdMotionData motion;
  if (Vmd_ReadMotionData(&motion, image.data(), image.size()) == 0) Vmd_ReleaseMotionData(&motion);
  return 0;
}
