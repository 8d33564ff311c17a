// Fuzz target: PMX models. The input is read as a PMX image; an input without
// the signature and version gets them in front, so that mutations reach the
// header and the sections at once. Any bytes must give a read model or a
// failure, never a read outside the input.
#include <cstring>
#include <memory>
#include <vector>

#include "KvModelLoaderPmx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint8_t kHead[8] = {'P', 'M', 'X', ' ', 0x00, 0x00, 0x00, 0x40};
  std::vector<uint8_t> image;
  if (size < 4 || std::memcmp(data, kHead, 4) != 0) image.assign(kHead, kHead + 8);
  image.insert(image.end(), data, data + size);
  image.push_back(0);
  for (int mode = 1; mode <= 2; ++mode) {
    ModelLoadSource source{};
    source.Settings.PhysicsMode = mode;
    source.FileImage = image.data();
    source.FileSize = static_cast<int32_t>(image.size() - 1);
    source.FilePath = u"fuzz.pmx";
    source.ModelName = u"fuzz";
    auto model = std::make_unique<ReadModel>();
    ReadModel_Init(model.get());
    ModelLoader_ReadPmxModel(&source, model.get());
    ReadModel_Release(model.get());
  }
  return 0;
}
