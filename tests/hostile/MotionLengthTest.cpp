// VMD motions whose last key lies far out in time. The conversion samples a
// motion at every half frame (bones, and the baking of the whole model) or
// every frame (the camera) up to its last key, so one key at frame 2^28 would
// cost gigabytes and minutes for a file of a few hundred bytes. A motion may
// make at most 65536 samples per key the file holds; one beyond that is
// refused before anything is sampled or allocated for it, and one within it
// still loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "AllocationProbe.h"
#include "KvModelLoaderPmx.h"
#include "KvModelLoaderVMD.h"
#include "MotionTestFiles.h"
#include "PmxTestWriter.h"
#include "ReadModelTestSupport.h"
#include "VmdTestWriter.h"

namespace {

constexpr uint64_t kSamplesPerKey = 65536;
constexpr uint32_t kFar = 0x10000000;

using motiontest::Chain;
using motiontest::MemoryFiles;

vmdtest::Motion Bones(uint32_t lastFrame) {
  vmdtest::Motion m;
  m.bones = {vmdtest::BoneKey{"arm", 0}, vmdtest::BoneKey{"arm", lastFrame}};
  return m;
}

vmdtest::Motion Cameras(uint32_t lastFrame) {
  vmdtest::Motion m;
  m.cameras.resize(2);
  m.cameras[1].frame = lastFrame;
  return m;
}

class MotionLength : public readmodeltest::ReadModelTest {
 protected:
  // The PMX model read with the motion beside it (walk000.vmd), half-frame
  // keys kept: the result and the largest block asked for.
  std::pair<int, int64_t> ReadPmxWith(const std::string& motion) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    files_ = MemoryFiles{};
    files_.files = {{"walk000.vmd", motion}};
    pmx_ = pmxtest::Write(Chain());
    callbacks_ = ModelFileReadCallbacks{motiontest::ReadMemoryFile, motiontest::ReleaseMemoryFile, &files_};
    ModelLoadSource source{};
    source.Settings.PhysicsMode = 1;
    source.Settings.PhysicsDoubleKeys = 1;
    source.FileImage = pmx_.data();
    source.FileSize = static_cast<int32_t>(pmx_.size());
    source.FilePath = u"";
    source.ModelName = u"walk";
    source.FileCallbacks = &callbacks_;
    int result = 0;
    const int64_t largest = hostile::LargestAllocation([&] { result = ModelLoader_ReadPmxModel(&source, model()); });
    return {result, largest};
  }
  // A lone motion read as a model: the result and the largest block.
  std::pair<int, int64_t> ReadLone(const std::string& motion) {
    ReadModel_Release(model());
    ReadModel_Init(model());
    ModelLoadSource source{};
    source.FileImage = motion.data();
    source.FileSize = static_cast<int32_t>(motion.size());
    source.FilePath = u"";
    source.ModelName = u"";
    int result = 0;
    const int64_t largest = hostile::LargestAllocation([&] { result = ModelLoader_ReadVmdOnlyModel(&source, model()); });
    return {result, largest};
  }
  // The largest key count of the model's key sets.
  int32_t MostKeys() {
    int32_t most = 0;
    for (ReadModelAnimKeySet* s = model()->FirstAnimKeySet; s != nullptr; s = s->Next) most = std::max(most, s->KeyCount);
    return most;
  }
  // The model's whole size: the PMX and the motion beside it.
  size_t Input(const std::string& motion) const { return pmx_.size() + motion.size(); }

  MemoryFiles files_;
  ModelFileReadCallbacks callbacks_{};
  std::string pmx_;
};

TEST_F(MotionLength, BoneKeysOnAModel) {
  // Two keys: 2 x 65536 half frames at most, frames 0 to 65535 (2 x 65535 + 1).
  const uint32_t lastInside = static_cast<uint32_t>((2 * kSamplesPerKey - 1) / 2);
  for (uint32_t last : {kFar, lastInside + 1}) {
    const std::string motion = vmdtest::Write(Bones(last));
    const auto [result, largest] = ReadPmxWith(motion);
    EXPECT_EQ(result, 0) << last << ": the model loads without the motion";
    EXPECT_LE(largest, hostile::AllowedAllocation(Input(motion))) << last;
    EXPECT_LE(MostKeys(), 2) << last << ": no samples were made";
  }
  const auto [result, largest] = ReadPmxWith(vmdtest::Write(Bones(lastInside)));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(MostKeys(), int32_t(2 * uint64_t{lastInside} + 1)) << "every half frame of the arm";
}

TEST_F(MotionLength, FaceKeyFarOutWouldMakeTheWholeModelBakeThatLong) {
  // One bone key at frame 0 and a face key at the last frame: the arm needs
  // one sample, but the model is baked at every half frame up to the face
  // key. Two keys allow frames 0 to 65535.
  const uint32_t lastInside = static_cast<uint32_t>((2 * kSamplesPerKey - 1) / 2);
  auto motion = [](uint32_t last) {
    vmdtest::Motion m;
    m.bones = {vmdtest::BoneKey{"arm", 0}};
    m.faces = {vmdtest::FaceKey{"smile", last, 1.0f}};
    return vmdtest::Write(m);
  };
  auto errors = [&] {
    const std::string log = LogText();
    int n = 0;
    for (size_t at = log.find("PMX Load Error"); at != std::string::npos; at = log.find("PMX Load Error", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(ReadPmxWith(motion(lastInside)).first, 0);
  EXPECT_EQ(errors(), 0) << "baked: " << LogText();
  EXPECT_EQ(model()->AnimSetCount, 1);
  for (uint32_t last : {lastInside + 1, kFar}) {
    const int before = errors();
    const std::string file = motion(last);
    const auto [result, largest] = ReadPmxWith(file);
    EXPECT_EQ(result, 0) << last << ": the model loads without the motion";
    EXPECT_LE(largest, hostile::AllowedAllocation(Input(file))) << last;
    EXPECT_EQ(errors(), before + 1) << last << ": the baking is refused";
  }
}

TEST_F(MotionLength, CameraKeysOfALoneMotion) {
  // Two keys: 2 x 65536 camera frames at most, frames 0 to 131071.
  const uint32_t lastInside = static_cast<uint32_t>(2 * kSamplesPerKey - 1);
  for (uint32_t last : {kFar, lastInside + 1}) {
    const std::string motion = vmdtest::Write(Cameras(last));
    const auto [result, largest] = ReadLone(motion);
    EXPECT_EQ(result, -1) << last;
    EXPECT_LE(largest, hostile::AllowedAllocation(motion.size())) << last;
  }
  const auto [result, largest] = ReadLone(vmdtest::Write(Cameras(lastInside)));
  EXPECT_EQ(result, 0) << LogText();
  EXPECT_EQ(MostKeys(), int32_t(lastInside + 1)) << "every frame of the camera";
  // Bone keys of a lone motion drive nothing and are not sampled: far out, they still load.
  const std::string bones = vmdtest::Write(Bones(kFar));
  const auto [boneResult, boneLargest] = ReadLone(bones);
  EXPECT_EQ(boneResult, 0);
  EXPECT_LE(boneLargest, hostile::AllowedAllocation(bones.size()));
}

}  // namespace
