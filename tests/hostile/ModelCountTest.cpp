// Model files whose first count announces far more records than the file
// holds: each reader refuses them (-1) without allocating for the count.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "AllocationProbe.h"
#include "KvLog.h"
#include "KvModelLoaderPmx.h"
#include "KvModelLoaderVMD.h"
#include "PmdTestWriter.h"
#include "PmxTestWriter.h"
#include "VmdTestWriter.h"

namespace {

void SetCount(std::string& file, size_t at, uint32_t count) { std::memcpy(&file[at], &count, 4); }

// A reader of whole model images: its result.
typedef std::function<int(const std::string&)> Reader;

int ReadWith(int (*read)(const ModelLoadSource*, ReadModel*), const std::string& bytes) {
  ModelLoadSource source{};
  source.FileImage = bytes.data();
  source.FileSize = static_cast<int32_t>(bytes.size());
  source.FilePath = u"hostile";
  source.ModelName = u"hostile";
  auto model = std::make_unique<ReadModel>();
  ReadModel_Init(model.get());
  const int result = read(&source, model.get());
  ReadModel_Release(model.get());
  return result;
}

TEST(ModelCount, FirstCountBeyondTheFile) {
  LogSetOutput(0);
  pmxtest::Model pmx;  // "PMX ", version, 9 header bytes, then four texts: the name in UTF-16
  pmx.vertices.resize(3);
  const size_t pmxVertexCount = 4 + 4 + 1 + 8 + (4 + 2 * pmx.name.size()) + 3 * 4;
  pmdtest::Model pmd;  // "Pmd", version, a 20-byte name and a 256-byte comment
  pmd.vertices.resize(3);
  const size_t pmdVertexCount = 3 + 4 + 20 + 256;
  vmdtest::Motion vmd;  // a 30-byte signature and a 20-byte model name
  vmd.bones = {vmdtest::BoneKey{"arm", 1}, vmdtest::BoneKey{"arm", 2}, vmdtest::BoneKey{"leg", 3}};
  const size_t vmdBoneKeyCount = 30 + 20;
  struct Case {
    const char* what;
    std::string file;
    size_t countAt;
    Reader read;
  } cases[] = {
      {"PMX vertices", pmxtest::Write(pmx), pmxVertexCount,
       [](const std::string& b) { return ReadWith(ModelLoader_ReadPmxModel, b); }},
      {"PMD vertices", pmdtest::Write(pmd), pmdVertexCount,
       [](const std::string& b) { return ReadWith(ModelLoader_ReadPmdModel, b); }},
      {"VMD bone keys", vmdtest::Write(vmd), vmdBoneKeyCount,
       [](const std::string& b) {
         VmdMotionData motion;
         const int result = Vmd_ReadMotionData(&motion, b.data(), b.size());
         if (result == 0) Vmd_ReleaseMotionData(&motion);
         return result;
       }},
  };
  for (Case& c : cases) {
    ASSERT_LE(c.countAt + 4, c.file.size()) << c.what;
    uint32_t written = 0;
    std::memcpy(&written, &c.file[c.countAt], 4);
    ASSERT_EQ(written, 3u) << c.what << ": the count's place";
    for (uint32_t count : {0x0FFFFFF0u, 0x7FFFFFF0u, 0xFFFFFFF0u}) {
      std::string file = c.file;
      SetCount(file, c.countAt, count);
      int result = 0;
      const int64_t largest = hostile::LargestAllocation([&] { result = c.read(file); });
      EXPECT_EQ(result, -1) << c.what << " " << count;
      EXPECT_LE(largest, hostile::AllowedAllocation(file.size())) << c.what << " " << count;
    }
  }
}

}  // namespace
