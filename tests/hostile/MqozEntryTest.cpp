// An MQOZ archive whose entry announces more than its packed data can hold:
// refused before anything of the announced size is allocated; honest entries,
// stored and deflated, still read.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AllocationProbe.h"
#include "KvLog.h"
#include "KvModelLoader2.h"
#include "MqoTestWriter.h"

namespace {

// The reader's result and the largest block it asked for.
std::pair<int, int64_t> ReadMqo(const std::string& bytes) {
  int result = 0;
  // The lambda writes result by reference, so the loader's return code gets out while the probe
  // returns the largest block. The model is created, read and released inside the probe, so its
  // own blocks count as well.
  const int64_t largest = hostile::LargestAllocation([&] {
    ModelLoadSource source{};
    source.FileImage = bytes.data();
    source.FileSize = static_cast<int32_t>(bytes.size());
    source.FilePath = u"hostile.mqoz";
    source.ModelName = u"hostile";
    auto model = std::make_unique<ReadModel>();
    ReadModel_Init(model.get());
    result = ModelLoader_ReadMqoModel(&source, model.get());
    // Runs after a refused read too, since ReadModel_Init has already prepared the model by then.
    ReadModel_Release(model.get());
  });
  return {result, largest};
}

TEST(MqozEntry, AnnouncedSizeBeyondThePackedData) {
  LogSetOutput(0);
  mqotest::Object triangle;
  triangle.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  triangle.faces = {"3 V(0 1 2)"};
  const std::string text = mqotest::Text({}, {triangle});
  std::string deflated = mqotest::Zip({{"m.mqo", text}});
  std::string stored = mqotest::Zip({{"m.mqo", text, true}});
  // Writes the size, low byte first, at offset 22, where a ZIP local file header keeps the
  // uncompressed size. This relies on the entry's header starting the archive. The zip is taken by
  // value, so one honest archive serves several cases; for 1u << 30 the four bytes become 0, 0, 0,
  // 0x40.
  auto setUnpacked = [](std::string zip, uint32_t size) {
    for (int i = 0; i < 4; ++i) zip[22 + i] = static_cast<char>(size >> (8 * i));
    return zip;
  };
  // Packed separately just for its length: deflate expands a byte into at most 1032, so length *
  // 1032 + 1 is the first size that is out of reach for the stream.
  const std::string deflatedPacked = mqotest::Deflate(text);
  struct Case {
    const char* what;
    std::string file;
    int result;
  } cases[] = {
      {"35 bytes: deflate, packed 0, unpacked 1 GiB", mqotest::AnnouncingZipEntry(), -1},
      {"deflate announcing 1032 times its packed size and one byte more",
       setUnpacked(deflated, static_cast<uint32_t>(deflatedPacked.size() * 1032 + 1)), -1},
      {"deflate announcing 1 GiB over a small stream", setUnpacked(deflated, 1u << 30), -1},
      {"stored announcing more than it holds", setUnpacked(stored, static_cast<uint32_t>(text.size() + 1)), -1},
      {"stored announcing 1 GiB", setUnpacked(stored, 1u << 30), -1},
      {"deflate announcing one byte less than the stream gives",
       setUnpacked(deflated, static_cast<uint32_t>(text.size() - 1)), -1},
      {"honest deflate", deflated, 0},
      {"honest stored", stored, 0},
  };
  for (const Case& c : cases) {
    const auto [result, largest] = ReadMqo(c.file);
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_LE(largest, hostile::AllowedAllocation(c.file.size())) << c.what;
  }
}

}  // namespace
