#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "glcore/Glcore.h"

namespace {

// A device made while another thread unloads a library (SDL's ALSA hot-plug
// thread closes the plug-ins it probed) pins the GL drivers loaded: neither
// thread waits for the other. The race runs in a child process, so that a
// deadlock ends in the parent's bounded wait rather than in a hung test.
TEST(GlCoreDrivers, PinnedWhileAnotherThreadUnloadsALibrary) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // One of the libraries pinned, so that each pass has one to load.
    if (dlopen("libGLdispatch.so.0", RTLD_NOW) == nullptr) _exit(3);
    std::atomic<bool> done{false};
    std::atomic<int> cycles{0};
    // A library nothing else loads: each close unloads it.
    std::thread unloader([&done, &cycles] {
      while (!done.load()) {
        void* library = dlopen("libBrokenLocale.so.1", RTLD_NOW);
        if (library != nullptr) dlclose(library);
        ++cycles;
        std::this_thread::sleep_for(std::chrono::microseconds(100));  // room for the other thread
      }
    });
    while (cycles.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 500; ++i) glcore::GlCore_KeepDriversLoaded();
    done = true;
    unloader.join();
    _exit(0);
  }
  int status = 0;
  pid_t ended = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the two threads waited for each other";
  }
  ASSERT_EQ(ended, child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: libGLdispatch could not be loaded";
}

}  // namespace
