// Runs a shell command (an independent tool such as ImageMagick) and returns
// what it wrote to its standard output; empty when it could not be started.
#pragma once

#include <cstdio>
#include <string>

namespace kvtest {

inline std::string CommandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  pclose(pipe);
  return out;
}

}  // namespace kvtest
