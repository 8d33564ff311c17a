// Sanitizer builds: LeakSanitizer's check runs when the last test is done,
// not at exit, while the drivers' threads (Mesa's queues and rasterizer
// threads, SDL's) are alive and idle rather than being torn down by their
// atexit handlers. Blocks still held by them or by globals are reachable
// either way, so the check reports the same leaks; once it has run, the one at
// exit is off.
//
// AddressSanitizer's __tls_get_addr hook is off in these programs (it can be
// turned back on with ASAN_OPTIONS). The hook records each block of dynamic
// thread-local storage (the TLS of a library loaded with dlopen, Mesa's and
// LLVM's among them) for the leak check to scan. For a block that starts 16
// bytes into a page, the clang 14 runtime takes the 16 bytes before it for the
// header an old glibc put there, but they are the allocator's own chunk header:
// the "start" it reads is the chunk's thread and stack ids, and the tracer
// crashes reading memory there ("Tracer caught signal 11: addr=0x1a28"), which
// fails a program whose tests all passed. Whether a block lands there depends
// on the order of allocations between threads, so it struck one run in many
// and more often on a loaded machine. The leak check needs no record of these
// blocks: they are allocated by the dynamic linker, and it counts everything
// the dynamic linker allocates as reachable and scans it.
#include <gtest/gtest.h>
#include <sanitizer/lsan_interface.h>

extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace {

class KvLeakCheckAtEnd final : public ::testing::Environment {
 public:
  void TearDown() override { __lsan_do_leak_check(); }
};

[[maybe_unused]] ::testing::Environment* const kvLeakCheckAtEnd =
    ::testing::AddGlobalTestEnvironment(new KvLeakCheckAtEnd);

}  // namespace
