// Runs the window-less server program (child/WindowlessServer.cpp) in a
// fresh folder of its own, with this process's environment changed as the
// test asks, and collects its standard output, standard error and exit code.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#ifndef KV_WINDOWLESS_SERVER
#error "KV_WINDOWLESS_SERVER names the window-less server program"
#endif

extern char** environ;

namespace nettest {

struct ServerRun {
  std::string Stdout, Stderr;
  // The exit code; -1000 when it did not end in time (it is then killed),
  // -2000 - signal when a signal ended it, -1 when it could not be started.
  int ExitCode = -1;
};

// The server program's own name, as it names itself in messages.
inline std::string WindowlessServerName() {
  return std::filesystem::path(KV_WINDOWLESS_SERVER).filename().string();
}

// Runs the program with the mode as its argument. `unset` names variables
// it does not get; `set` gives variables their values (XDG_RUNTIME_DIR is
// a private folder of the run's unless set here).
inline ServerRun RunWindowlessServer(const std::string& mode, const std::vector<std::string>& unset,
                                     std::vector<std::pair<std::string, std::string>> set) {
  ServerRun run;
  char pattern[] = "/tmp/kvwindowless-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return run;
  const std::string folder = pattern;
  std::ofstream(folder + "/data.txt", std::ios::binary) << "server data\n";
  const std::string runtime = folder + "/runtime";
  mkdir(runtime.c_str(), 0700);
  set.emplace_back("XDG_RUNTIME_DIR", runtime);

  // The environment is made here: the child only calls async-signal-safe
  // functions between fork and exec.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool keep = true;
    for (const std::string& gone : unset) keep = keep && name != gone;
    for (const auto& given : set) keep = keep && name != given.first;
    if (keep) environment.push_back(text);
  }
  for (const auto& given : set) environment.push_back(given.first + "=" + given.second);
  std::vector<char*> envp;
  for (std::string& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string argument = mode;
  char* argv[] = {const_cast<char*>(KV_WINDOWLESS_SERVER), argument.data(), nullptr};

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(folder.c_str()) != 0) _exit(127);
    execve(KV_WINDOWLESS_SERVER, argv, envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  // A generous limit: the run ends on its own long before, even under the
  // sanitizers on a loaded machine; the limit only catches a hang.
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  bool killed = false;
  while (pid > 0 && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 2, 1000) <= 0) continue;
    for (pollfd& p : fds) {
      if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char chunk[4096];
      const ssize_t n = read(p.fd, chunk, sizeof chunk);
      if (n > 0) {
        (&p == &fds[0] ? run.Stdout : run.Stderr).append(chunk, static_cast<size_t>(n));
      } else {
        close(p.fd);
        p.fd = -1;
      }
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    run.ExitCode = killed ? -1000 : WIFEXITED(status) ? WEXITSTATUS(status) : -2000 - WTERMSIG(status);
  }
  std::filesystem::remove_all(folder);
  return run;
}

}  // namespace nettest
