// The body of the DirectX .x fuzz targets: an input without the "xof "
// signature gets the target's header in front, so that mutations reach the
// parser at once. Any bytes must give a read model or a failure, never a read
// outside the input.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "KvModelLoader0.h"

inline int FuzzXImage(const uint8_t* data, size_t size, const char* header) {
  std::vector<uint8_t> image;
  if (size < 4 || std::memcmp(data, "xof ", 4) != 0) image.assign(header, header + 16);
  image.insert(image.end(), data, data + size);
  ModelLoadSource source{};
  source.FileImage = image.data();
  source.FileSize = static_cast<int32_t>(image.size());
  source.FilePath = u"fuzz.x";
  source.ModelName = u"fuzz";
  auto model = std::make_unique<ReadModel>();
  ReadModel_Init(model.get());
  ModelLoader_ReadXModel(&source, model.get());
  ReadModel_Release(model.get());
  return 0;
}
