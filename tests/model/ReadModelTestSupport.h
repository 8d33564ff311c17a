// Helpers for the ReadModel tests: a fixture that runs each test in a fresh
// temporary directory (the log goes there too, so its messages can be read)
// and checks that the tracked allocator ends where it started, and builders
// of small meshes.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "KvLog.h"
#include "KvMemory.h"
#include "KvModel.h"
#include "KvModelReadModel.h"
#include "KvModelTestHooks.h"
#include "KvTempDir.h"

namespace readmodeltest {

class ReadModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<kvtest::ScopedTempDir>("kvreadmodel");
    LogStop();
    LogSetFolderWide(u"");
    LogSetOutput(1);
    // The model system's tables (handles of model bases) are made once, before
    // the allocator's count is taken.
    ModelTest_StartWithoutDevice();
    baseline_ = GetLiveBlockCount();
    model_ = std::make_unique<ReadModel>();
    ReadModel_Init(model_.get());
  }
  void TearDown() override {
    ReadModel_Release(model_.get());
    LogStop();
    EXPECT_EQ(GetLiveBlockCount(), baseline_);
    // The model system started above ends with the test: its tables would
    // otherwise count as blocks left behind by whichever test comes next.
    MV1_TerminateModelSystem();
    dir_.reset();
  }
  std::string Path(const std::string& name) const { return dir_->Path() + "/" + name; }
  std::string LogText() const {
    std::ifstream in(Path("Log.txt"), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  bool Logged(const std::string& text) const { return LogText().find(text) != std::string::npos; }

  ReadModel* model() { return model_.get(); }

  // A mesh on the frame with the given positions (x, y, z triples), one
  // normal (0, 0, 1) and triangles of corner position indices; every corner
  // uses normal 0 and material 0.
  ReadModelMesh* Mesh(ReadModelFrame* frame, const std::vector<float>& positions, const std::vector<int>& corners,
                      int cornersPerFace = 3) {
    ReadModel* m = model();
    ReadModelMesh* mesh = ReadModel_NewMesh(m, frame);
    mesh->PositionCount = static_cast<uint32_t>(positions.size() / 3);
    mesh->Positions = static_cast<Vector3F*>(
        ModelAllocChain_Alloc(sizeof(Vector3F) * (mesh->PositionCount + 1), &m->AllocChain, nullptr, 0));
    for (uint32_t i = 0; i < mesh->PositionCount; ++i)
      mesh->Positions[i] = Vector3F{positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
    mesh->NormalCount = 1;
    mesh->Normals = static_cast<Vector3F*>(ModelAllocChain_Alloc(sizeof(Vector3F), &m->AllocChain, nullptr, 0));
    mesh->Normals[0] = Vector3F{0, 0, 1};
    uint32_t faces = static_cast<uint32_t>(corners.size() / cornersPerFace);
    EXPECT_EQ(ReadModel_PrepareMeshFaces(m, mesh, faces, cornersPerFace), 0);
    for (uint32_t f = 0; f < faces; ++f) {
      mesh->Faces[f].CornerCount = cornersPerFace;
      for (int c = 0; c < cornersPerFace; ++c) mesh->Faces[f].PositionIndices[c] = corners[f * cornersPerFace + c];
    }
    return mesh;
  }

  // A skin weight of the frame with the given index on the listed positions.
  ReadModelSkinWeight* Weight(ReadModelMesh* mesh, int frameIndex, const std::vector<int>& positions,
                              float weight = 0.25f) {
    ReadModel* m = model();
    ReadModelSkinWeight* skin = ReadModel_NewSkinWeight(m);
    Mat_MakeIdentity(&skin->BindMatrix);
    skin->FrameIndex = frameIndex;
    skin->Count = static_cast<int>(positions.size());
    skin->Entries = static_cast<ReadModelSkinWeightEntry*>(ModelAllocChain_Alloc(
        sizeof(ReadModelSkinWeightEntry) * (positions.size() + 1), &m->AllocChain, nullptr, 0));
    for (size_t i = 0; i < positions.size(); ++i) skin->Entries[i] = {positions[i], weight};
    mesh->SkinWeights[mesh->SkinWeightCount++] = skin;
    return skin;
  }

  ModelLoadSettings Settings(int maxBones = 54) const {
    ModelLoadSettings settings{};
    settings.SmoothingAngle = 1.0f;
    settings.MaxBonesPerList = maxBones;
    return settings;
  }

  std::unique_ptr<kvtest::ScopedTempDir> dir_;
  std::unique_ptr<ReadModel> model_;
  int baseline_ = 0;
};

}  // namespace readmodeltest
