// A test that writes to the log (the back-end start-up logs why Direct3D was
// not available) writes into a temporary directory of its own and closes the
// log afterwards, forgetting its folder: the log keeps the folder of its first
// write, and a later test of the same process must find its own log.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "KvLog.h"
#include "KvTempDir.h"

namespace graphicstest {

class LogScope {
 public:
  // A log another test opened (in its own directory) is closed and its folder
  // forgotten first, so that this test's lines land in this test's directory.
  LogScope() {
    LogStop();
    LogSetFolderWide(u"");
  }
  // What the log holds so far (the log is stopped first, so it is complete).
  std::string Text() const {
    LogStop();
    std::ifstream in("Log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  ~LogScope() {
    LogStop();
    LogSetFolderWide(u"");
  }

 private:
  kvtest::ScopedTempDir temp_{"kvgraphicslog"};
};

}  // namespace graphicstest
