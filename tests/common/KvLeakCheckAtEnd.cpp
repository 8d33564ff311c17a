// Sanitizer builds: LeakSanitizer's check runs when the last test is done,
// not at exit. At exit the drivers' atexit handlers (Mesa's queues and
// rasterizer threads, SDL's) tear their threads down while the leak check's
// tracer stops and reads every thread of the process, and a thread caught
// half-gone makes the tracer itself crash ("Tracer caught signal 11"), which
// fails a test that passed. After the last test those threads are alive and
// idle. Blocks still held by them or by globals are reachable either way, so
// the check reports the same leaks; once it has run, the one at exit is off.
//
// A thread that a test or the library started for one job may still be on its
// way out when the last test ends (later on a loaded machine). The check waits
// until the process's threads have stayed the same, none of them exiting, for
// a tenth of a second (at most three seconds), so that it does not stop the
// world in the middle of such an exit either.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace {

// The process's threads; false when one of them is exiting (zombie or dead).
bool ThreadsNow(std::set<std::string>* ids) {
  ids->clear();
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const std::string id = entry.path().filename().string();
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size()) {
      const char state = line[close + 2];
      if (state == 'Z' || state == 'X' || state == 'x') return false;
    }
    ids->insert(id);
  }
  return !error;
}

void WaitForSteadyThreads() {
  using namespace std::chrono;
  const auto end = steady_clock::now() + seconds(3);
  std::set<std::string> before, now;
  int steady = 0;
  while (steady < 5 && steady_clock::now() < end) {
    std::this_thread::sleep_for(milliseconds(20));
    const bool settled = ThreadsNow(&now);
    steady = settled && now == before ? steady + 1 : 0;
    before.swap(now);
  }
}

class KvLeakCheckAtEnd final : public ::testing::Environment {
 public:
  void TearDown() override {
    WaitForSteadyThreads();
    __lsan_do_leak_check();
  }
};

[[maybe_unused]] ::testing::Environment* const kvLeakCheckAtEnd =
    ::testing::AddGlobalTestEnvironment(new KvLeakCheckAtEnd);

}  // namespace
