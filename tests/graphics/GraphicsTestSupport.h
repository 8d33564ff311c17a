// Helpers of the graphics tests that start the library.
#pragma once

#include <stdlib.h>

#include <filesystem>

// Start-up refuses a second copy: a window of the same class in any process
// of the user's window directory. Each test process gets a directory of its
// own (under the current, temporary directory), so tests running side by
// side never see each other's windows.
inline void UsePrivateWindowDirectory() {
  std::filesystem::create_directory("run");
  std::filesystem::permissions("run", std::filesystem::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (std::filesystem::current_path() / "run").c_str(), 1);
}
