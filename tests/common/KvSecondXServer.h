// A second X server for a test that runs under one already (tests/xvfb-test):
// a fresh Xvfb that picks a free display number itself and says which on a
// pipe, ended with the object. Programs started with DISPLAY set to
// `Display()` show there.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace kvtest {

class SecondXServer {
 public:
  SecondXServer() {
    int numberPipe[2];
    if (pipe2(numberPipe, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The number goes to descriptor 3; the server's own chatter nowhere.
      dup2(numberPipe[1], 3);
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(numberPipe[1]);
    // The server writes its number once it listens; end of file means it
    // did not start.
    std::string number;
    char c;
    while (pid_ > 0 && read(numberPipe[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(numberPipe[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~SecondXServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  SecondXServer(const SecondXServer&) = delete;
  SecondXServer& operator=(const SecondXServer&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace kvtest
