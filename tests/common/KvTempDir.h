// A fresh temporary directory that is the current directory while the object
// lives; the previous one is restored and the directory removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kvtest {

class ScopedTempDir {
 public:
  explicit ScopedTempDir(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    path_ = pattern;
    char previous[4096];
    if (getcwd(previous, sizeof previous) != nullptr) previous_ = previous;
    EXPECT_EQ(chdir(path_.c_str()), 0);
  }
  ~ScopedTempDir() {
    if (!previous_.empty()) {
      EXPECT_EQ(chdir(previous_.c_str()), 0);
    }
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace kvtest
