// Catches what this process writes to standard error (file descriptor 2)
// while the object lives: the descriptor is pointed at an unnamed temporary
// file and put back by Text() or at destruction. For lines that the library
// or the platform write for the user.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace kvtest {

class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(2);
    if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), 2) < 0) Restore();
  }
  ~StderrCapture() {
    Restore();
    if (file_ != nullptr) std::fclose(file_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Whether standard error is being caught (false when it could not be).
  bool Active() const { return saved_ >= 0; }

  // Ends the capture and returns everything written during it.
  std::string Text() {
    Restore();
    std::string text;
    if (file_ == nullptr) return text;
    std::rewind(file_);
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, n);
    return text;
  }

 private:
  void Restore() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
  }

  FILE* file_ = nullptr;
  int saved_ = -1;
};

}  // namespace kvtest
