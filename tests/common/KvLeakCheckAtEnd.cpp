// Sanitizer builds: LeakSanitizer's check runs when the last test is done,
// not at exit. At exit the drivers' atexit handlers (Mesa's queues and
// rasterizer threads, SDL's) tear their threads down while the leak check's
// tracer stops and reads every thread of the process, and a thread caught
// half-gone makes the tracer itself crash ("Tracer caught signal 11"), which
// fails a test that passed. After the last test those threads are alive and
// idle. Blocks still held by them or by globals are reachable either way, so
// the check reports the same leaks; once it has run, the one at exit is off.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

namespace {

class KvLeakCheckAtEnd final : public ::testing::Environment {
 public:
  void TearDown() override { __lsan_do_leak_check(); }
};

[[maybe_unused]] ::testing::Environment* const kvLeakCheckAtEnd =
    ::testing::AddGlobalTestEnvironment(new KvLeakCheckAtEnd);

}  // namespace
