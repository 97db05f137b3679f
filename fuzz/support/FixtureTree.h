// A small directory tree for the fuzz targets that reach the file system, and the check
// that nothing beside it was touched.
//
// Layout, in a fresh temporary directory BASE:
//   BASE/root/             the server's root: files, subdirectories, a name with a quote,
//                          and symbolic links that lead out of it (to the sentinel, both
//                          relative and absolute) and within it
//   BASE/rootside/         the sentinel: its name extends the root's, so a containment
//                          test that compares prefixes without a separator lets it in
// Whatever a target does inside the root is undone by Reset. CheckOutsideUntouched aborts
// the process (a fuzzer finding) when BASE's entries, the sentinel's entries, times or
// contents differ from what they were when the tree was made.
//
// One per process, used from the fuzzing thread only; the destructor removes BASE.
#pragma once

#include <string>

namespace quor::fuzz {

class FixtureTree {
 public:
  FixtureTree();
  ~FixtureTree();
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;

  // The root without a trailing separator.
  const std::string& Root() const { return root_; }
  // BASE/rootside.
  const std::string& Sentinel() const { return sentinel_; }
  // The root's contents back to the fixture (the root itself recreated if it went).
  void Reset();
  void CheckOutsideUntouched() const;

 private:
  std::string Snapshot() const;

  std::string base_;
  std::string root_;
  std::string sentinel_;
  std::string snapshot_;
};

}  // namespace quor::fuzz
