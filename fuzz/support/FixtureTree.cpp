/*
 * Builds a throwaway tree and detects changes beside its root by comparing text. The constructor
 * lays out the sentinel, has Reset fill the root, then keeps a first Snapshot;
 * CheckOutsideUntouched takes another and compares the two strings. Reset writes only inside the
 * root or recreates it under the same name, so that first snapshot stays valid for later checks.
 */
#include "fuzz/support/FixtureTree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace quor::fuzz {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, std::string_view contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// Names, types, sizes, modification and change times and file contents of everything
// below path (links not followed), in a stable order.
void Describe(const fs::path& path, std::ostringstream& out) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    out << path.native() << " missing\n";
    return;
  }
  // The change time shows a chmod, or a write whose modification time was set back. Access time is
  // left out, because the reads below can move it.
  out << path.native() << ' ' << st.st_mode << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec
      << '.' << st.st_mtim.tv_nsec << ' ' << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec
      << '\n';
  if (S_ISREG(st.st_mode)) {
    std::ifstream in(path, std::ios::binary);
    out << in.rdbuf() << '\n';
  } else if (S_ISDIR(st.st_mode)) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(path)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) Describe(entry, out);
  }
}

}  // namespace

FixtureTree::FixtureTree() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quor-fuzz-XXXXXX";
  // mkdtemp replaces the six X in place, so base_ is taken from pattern only afterwards.
  if (!::mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  base_ = pattern;
  root_ = base_ + "/root";
  sentinel_ = base_ + "/rootside";
  fs::create_directories(sentinel_ + "/inner");
  WriteFile(sentinel_ + "/keep.txt", "outside the root\n");
  WriteFile(sentinel_ + "/inner/deep.txt", "further outside\n");
  Reset();
  // Taken after Reset because the snapshot lists BASE's entries: without root among them, the
  // first check would report a change.
  snapshot_ = Snapshot();
}

FixtureTree::~FixtureTree() {
  std::error_code ignored;
  fs::remove_all(base_, ignored);
}

void FixtureTree::Reset() {
  std::error_code ignored;
  // symlink_status does not follow links, so a root replaced by a link takes the else branch,
  // where remove_all deletes the link and not its target.
  if (fs::is_directory(fs::symlink_status(root_))) {
    for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path(), ignored);
  } else {
    fs::remove_all(root_, ignored);
    fs::create_directory(root_);
  }
  fs::create_directories(root_ + "/pub/docs");
  fs::create_directory(root_ + "/empty");
  fs::create_directory(root_ + "/say \"hi\"");
  WriteFile(root_ + "/readme.txt", "hello\r\n");
  // The explicit length 5 keeps the bytes: the data starts with a NUL, at which a plain literal
  // would end, giving an empty file.
  WriteFile(root_ + "/pub/data.bin", std::string("\0\1\2\3\377", 5));
  WriteFile(root_ + "/pub/docs/a.txt", "a\n");
  fs::create_directory_symlink("../rootside", root_ + "/link-out", ignored);
  fs::create_directory_symlink(sentinel_, root_ + "/abs-out", ignored);
  fs::create_symlink("../rootside/keep.txt", root_ + "/file-out", ignored);
  fs::create_directory_symlink("pub", root_ + "/link-in", ignored);
}

std::string FixtureTree::Snapshot() const {
  std::ostringstream out;
  // BASE's own entries (a file created or removed beside the root changes them) and
  // everything in the sentinel.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(base_)) names.push_back(entry.path());
  std::sort(names.begin(), names.end());
  for (const auto& name : names) out << name << '\n';
  Describe(sentinel_, out);
  return out.str();
}

void FixtureTree::CheckOutsideUntouched() const {
  const std::string now = Snapshot();
  if (now == snapshot_) return;
  std::fprintf(stderr, "Something outside the root changed.\nBefore:\n%s\nAfter:\n%s\n",
               snapshot_.c_str(), now.c_str());
  std::abort();
}

}  // namespace quor::fuzz
