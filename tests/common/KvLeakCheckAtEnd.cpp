// Sanitizer builds: LeakSanitizer's check runs when the last test is done,
// not at exit. At exit the drivers' atexit handlers (Mesa's queues and
// rasterizer threads, SDL's) tear their threads down while the leak check's
// tracer stops and reads every thread of the process, and a thread caught
// half-gone makes the tracer itself crash ("Tracer caught signal 11"), which
// fails a test that passed. After the last test those threads are alive and
// idle. Blocks still held by them or by globals are reachable either way, so
// the check reports the same leaks; once it has run, the one at exit is off.
// A thread the last test's tear-down set going away (a driver queue of a
// released context) can still be on its way out then: the check waits until
// the process's thread count has held still for a few samples (at most half a
// second) before it stops the threads.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

#include <chrono>
#include <thread>

namespace {

int KvThreadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

class KvLeakCheckAtEnd final : public ::testing::Environment {
 public:
  void TearDown() override {
    int last = KvThreadCount(), steady = 0;
    for (int sample = 0; sample < 50 && steady < 3; ++sample) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const int now = KvThreadCount();
      steady = now == last ? steady + 1 : 0;
      last = now;
    }
    __lsan_do_leak_check();
  }
};

[[maybe_unused]] ::testing::Environment* const kvLeakCheckAtEnd =
    ::testing::AddGlobalTestEnvironment(new KvLeakCheckAtEnd);

}  // namespace
