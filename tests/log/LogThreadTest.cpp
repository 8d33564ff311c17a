// Logging from many threads while others allocate, free and fail to allocate:
// the allocator writes its dump to the log under its lock while the log
// allocates long lines under its own, so both must be taken in one order.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KvLog.h"
#include "KvMemory.h"
#include "LogTestSupport.h"

namespace {

using logtest::LogTest;

constexpr int kLoggers = 8;
constexpr int kLinesEach = 60;

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST_F(LogTest, ThreadsLogWhileOthersAllocateAndFail) {
  LogSetTimeStamps(0);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kLoggers; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLinesEach; ++i) {
        // Every third line is long enough to need an allocated line buffer.
        std::string body = i % 3 == 0 ? std::string(1200, static_cast<char>('a' + t)) : "short";
        std::ostringstream line;
        line << "T" << t << " L" << i << " " << body << "\n";
        LogWriteWide(Widen(line.str()).c_str());
      }
    });
  }
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&stop, &failures, t] {
      std::vector<void*> blocks;
      int round = 0;
      while (!stop.load()) {
        blocks.push_back(KV_ALLOC(static_cast<uint64_t>(16 + (round * 37 + t) % 5000)));
        if (blocks.size() > 20) {
          KV_FREE(blocks.front());
          blocks.erase(blocks.begin());
        }
        if (round % 25 == t) {  // a request no heap can serve: dump under the allocator's lock
          if (KV_ALLOC(uint64_t{1} << 62) == nullptr) failures.fetch_add(1);
        }
        ++round;
      }
      for (void* block : blocks) KV_FREE(block);
    });
  }
  for (int t = 0; t < kLoggers; ++t) threads[t].join();
  stop.store(true);
  for (size_t t = kLoggers; t < threads.size(); ++t) threads[t].join();
  EXPECT_GT(failures.load(), 0);

  // Every logged line is there once and whole.
  std::string bytes = LogBytes();
  ASSERT_EQ(bytes.compare(0, 3, logtest::kBom), 0);
  std::map<std::string, int> seen;
  std::istringstream in(bytes.substr(3));
  std::string line;
  while (std::getline(in, line)) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '\r');
    line.pop_back();
    if (line.empty() || line[0] != 'T') continue;  // the allocator's dumps
    ++seen[line];
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kLoggers * kLinesEach));
  for (int t = 0; t < kLoggers; ++t) {
    for (int i = 0; i < kLinesEach; ++i) {
      std::string body = i % 3 == 0 ? std::string(1200, static_cast<char>('a' + t)) : "short";
      std::ostringstream expected;
      expected << "T" << t << " L" << i << " " << body;
      EXPECT_EQ(seen[expected.str()], 1) << expected.str().substr(0, 20);
    }
  }
}

}  // namespace
