// Shared set-up of the tests on the fake Cubism Core: its file paths, a log
// captured in a folder of its own, and a fixture that binds the fake by path
// and makes models from descriptions.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FakeMocWriter.h"
#include "KvLive2DCubism4.h"
#include "KvLog.h"
#include "KvTempDir.h"
#include "KvUseCLibLive2DCubism4Model.h"
#include "KvWinAPI.h"
#include "Live2DTestSupport.h"

namespace live2dtest {

inline std::string FakeCoreFile(const char* folder = KV_FAKE_CORE_DIR) {
  return std::string(folder) + "/libLive2DCubismCore.so";
}

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The log of one test, in a temporary folder that is the current directory.
class LogCapture {
 public:
  LogCapture() {
    EnsureWinApiTable();
    LogStop();
    LogSetFolderWide(u"");
  }
  ~LogCapture() {
    LogStop();
    LogSetFolderWide(u"");
  }
  std::string Read() {
    LogStop();
    std::ifstream in("Log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  kvtest::ScopedTempDir temp_{"kvlive2dlog"};
};

// Returns the layer's Core binding and path to their state at process start.
inline void ResetCoreBinding() {
  Live2D_UnbindCoreLibrary();
  Live2DSystemState.corePath[0] = 0;
}

// A framework test on the fake Core bound by its path.
class CoreModelTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    std::u16string path = Wide(FakeCoreFile());
    ASSERT_EQ(0, SetLive2DCoreLibraryPathW(path.c_str()));
    LogCapture log;
    ASSERT_EQ(0, BindCubismCore());
  }
  void TearDown() override {
    for (D_CubismModel* model : models_) moc_->DisposeModel(model);
    models_.clear();
    if (moc_ != nullptr) {
      EXPECT_EQ(0, moc_->modelCount);
    }
    D_CubismMoc::DisposeMoc(moc_);
    moc_ = nullptr;
    ResetCoreBinding();
    FrameworkTest::TearDown();
  }
  // A model of the description (its moc kept by the fixture).
  D_CubismModel* Make(const std::string& description) {
    std::vector<uint8_t> bytes = FakeMocWriter::Write(description);
    if (moc_ == nullptr) moc_ = D_CubismMoc::ReviveMoc(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (moc_ == nullptr) return nullptr;
    D_CubismModel* model = moc_->InstantiateModel();
    if (model != nullptr) models_.push_back(model);
    return model;
  }
  const D_CubismId* Id(const char* text) { return Registry()->InternId(text); }

  D_CubismMoc* moc_ = nullptr;
  std::vector<D_CubismModel*> models_;
};

}  // namespace live2dtest
