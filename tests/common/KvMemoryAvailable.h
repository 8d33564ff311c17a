// How much memory the machine can still give a test without swapping
// (MemAvailable of /proc/meminfo); tests that need gigabytes skip below it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace kvtest {

// Bytes available, or -1 when the figure cannot be read.
inline int64_t AvailableMemoryBytes() {
  std::ifstream in("/proc/meminfo");
  const std::string key = "MemAvailable:";
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, key.size(), key) == 0) return std::stoll(line.substr(key.size())) * 1024;  // in KiB
  }
  return -1;
}

// Whether at least bytes are available (an unreadable figure counts as no).
inline bool HasMemoryFor(int64_t bytes) { return AvailableMemoryBytes() >= bytes; }

}  // namespace kvtest
