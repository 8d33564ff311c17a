// Fuzz target: Metasequoia files. The input is read as an MQO text or an MQOZ
// archive; an input with neither signature gets the MQO header lines in
// front, so that mutations reach the text parser at once. Any bytes must give
// a read model or a failure, never a read outside the input.
#include <cstring>
#include <memory>
#include <vector>

#include "KvModelLoader2.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kHeader[] = "Metasequoia Document\r\nFormat Text Ver 1.0\r\n";
  std::vector<uint8_t> image;
  bool known = (size >= 20 && std::memcmp(data, kHeader, 20) == 0) || (size >= 2 && data[0] == 'P' && data[1] == 'K');
  if (!known) image.assign(kHeader, kHeader + sizeof(kHeader) - 1);
  image.insert(image.end(), data, data + size);
  image.push_back(0);
  ModelLoadSource source{};
  source.FileImage = image.data();
  source.FileSize = static_cast<int32_t>(image.size() - 1);
  source.FilePath = u"fuzz.mqo";
  source.ModelName = u"fuzz";
  auto model = std::make_unique<ReadModel>();
  ReadModel_Init(model.get());
  ModelLoader_ReadMqoModel(&source, model.get());
  ReadModel_Release(model.get());
  return 0;
}
