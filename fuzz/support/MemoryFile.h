// A file that lives in memory for a whole fuzz run, rewritten for each input, for readers
// that take a path.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace quor::fuzz {

class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("fuzz-input", MFD_CLOEXEC)) {
    if (fd_ < 0) Die("memfd_create");
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { close(fd_); }

  // Opening this path opens the same file anew, as a reader given a file name does.
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  void Write(const void* data, size_t size) {
    if (ftruncate(fd_, 0) != 0 || pwrite(fd_, data, size, 0) != static_cast<ssize_t>(size)) {
      Die("writing the file");
    }
  }
  void Cut(uint64_t size) {
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) Die("cutting the file");
  }
  std::string Read() const {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = pread(fd_, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  [[noreturn]] static void Die(const char* what) {
    std::perror(what);
    std::abort();
  }
  int fd_;
};

}  // namespace quor::fuzz
