// The public model files of ../shared/corpora beside the checkout, and a
// fixture that starts what loading them needs: the headless Direct3D 11
// device, the model system and its shaders. A test on a machine without the
// folder is skipped with a message.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "KvBaseFunction.h"
#include "KvD3D11Headless.h"
#include "KvModel.h"
#include "KvModelD3D11.h"

namespace corpus {

inline const char* const kModels = KV_CORPUS_MODELS;

inline bool ModelsPresent() { return std::filesystem::is_directory(kModels); }

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ModelsPresent())
      GTEST_SKIP() << "no public model files at " << kModels << " (../shared/corpora beside the checkout)";
    BuildSineTable();
    const char* failed = graphics_.Start(64, 64);
    ASSERT_EQ(failed, nullptr) << failed;
    ASSERT_EQ(MV1_InitializeModelSystem(), 0);
    ASSERT_EQ(Graphics_D3D11_InitModelShaders(), 0);
    started_ = true;
  }
  void TearDown() override {
    if (!started_) return;
    MV1_TerminateModelSystem();
    Graphics_D3D11_InputLayout_Model_Release();
    graphics_.Stop();
  }
  kvtest::D3D11HeadlessGraphics graphics_;
  bool started_ = false;
};

}  // namespace corpus
