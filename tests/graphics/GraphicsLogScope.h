// A test that writes to the log (the back-end start-up logs why Direct3D was
// not available) writes into a temporary directory of its own and closes the
// log afterwards, forgetting its folder: the log keeps the folder of its first
// write, and a later test of the same process must find its own log.
#pragma once

#include "KvLog.h"
#include "KvTempDir.h"

namespace graphicstest {

class LogScope {
 public:
  ~LogScope() {
    LogStop();
    LogSetFolderWide(u"");
  }

 private:
  kvtest::ScopedTempDir temp_{"kvgraphicslog"};
};

}  // namespace graphicstest
