// The model system inside the library's start-up and shut-down (SDL's dummy
// video driver): it comes up only on a hardware device. With the software
// renderer it stays down and every model call fails as with a bad handle;
// started for a test without a device, shut-down deletes models before
// bases, ends the back end's model state and frees every block, and handles
// from before a restart never validate.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "KvGraphicsWin.h"
#include "KvSystem.h"
#include "KvTempDir.h"
#include "KvWindow.h"
#include "ModelTestSupport.h"

namespace {

using modeltest::BackendCalls;

class ModelGate : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("kvmodelgate");
    std::filesystem::create_directory(temp_->Path() + "/run");
    std::filesystem::permissions(temp_->Path() + "/run", std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", (temp_->Path() + "/run").c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ChangeWindowMode(1);
    BackendCalls().clear();
    ModelTest_SetBackendCallHook(modeltest::RecordBackendCall);
  }
  void TearDown() override {
    if (IsLibraryRunning()) LibraryShutdown();
    SetHardwareAcceleration(1);
    ModelTest_SetBackendCallHook(nullptr);
    temp_.reset();
  }
  static void ExpectSystemDown(int someHandle) {
    EXPECT_EQ(ModelSystem.Initialized, 0);
    EXPECT_EQ(HandleManagers[KV_HANDLEKIND_MODELBASE].SetUp, 0);
    EXPECT_EQ(HandleManagers[KV_HANDLEKIND_MODEL].SetUp, 0);
    EXPECT_EQ(MV1_DeleteModel(someHandle), -1);
    EXPECT_EQ(MV1_LookupModel(someHandle), nullptr);
    EXPECT_EQ(MV1_LookupModelBase(someHandle), nullptr);
    EXPECT_EQ(MV1_DeleteAllModels(), -1);
    EXPECT_EQ(MV1_DeleteAllModelBases(), -1);
  }
  std::optional<kvtest::ScopedTempDir> temp_;
};

TEST_F(ModelGate, SoftwareRendererLeavesTheSystemDown) {
  ASSERT_EQ(SetHardwareAcceleration(0), 0);
  ASSERT_EQ(LibraryStartup(), 0);
  EXPECT_EQ(GraphicsSystem.hardwareRendering, 0);
  EXPECT_EQ(Backend.kind, KV_BACKEND_SOFTWARE);
  ExpectSystemDown((KV_HANDLEKIND_MODEL << KV_HANDLE_KIND_SHIFT) | 3);
  EXPECT_EQ(LibraryShutdown(), 0);
  EXPECT_TRUE(BackendCalls().empty()) << "an end without a start touches nothing";
}

TEST_F(ModelGate, ShutDownEndsAStartedSystemCompletely) {
  // A run without models first: what start-up and shut-down themselves
  // leave behind (caches made once) is not the models' doing.
  ASSERT_EQ(SetHardwareAcceleration(0), 0);
  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(ModelTest_StartWithoutDevice(), 0);
  EXPECT_EQ(LibraryShutdown(), 0);
  const int reference = GetLiveBlockCount();
  BackendCalls().clear();

  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(ModelTest_StartWithoutDevice(), 0);
  int lonely = modeltest::BuildBase();
  int base = modeltest::BuildBase();
  int a = modeltest::MakeModel(base), b = modeltest::MakeModel(base);
  ASSERT_GE(b, 0);
  EXPECT_EQ(LibraryShutdown(), 0);
  EXPECT_EQ(ModelSystem.Initialized, 0);
  const std::vector<std::string> expected = {
      "MV1_Backend_ReleaseModelVertexBuffers", "MV1_Backend_ReleaseModelVertexBuffers",
      "MV1_Backend_ReleaseBaseVertexBuffers", "MV1_Backend_ReleaseBaseVertexBuffers", "MV1_Backend_Terminate"};
  std::vector<std::string> seen;
  for (const std::string& call : BackendCalls()) {
    if (call.find("Release") != std::string::npos || call == "MV1_Backend_Terminate") seen.push_back(call);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(GetLiveBlockCount(), reference) << "no model block survives shut-down";

  ASSERT_EQ(LibraryStartup(), 0);
  ASSERT_EQ(ModelTest_StartWithoutDevice(), 0);
  int fresh = modeltest::BuildBase();
  for (int old : {lonely, base, a, b}) EXPECT_EQ(LookupHandle(old), nullptr) << "an old handle validated";
  EXPECT_NE(LookupHandle(fresh), nullptr);
  EXPECT_EQ(LibraryShutdown(), 0);
}

}  // namespace
