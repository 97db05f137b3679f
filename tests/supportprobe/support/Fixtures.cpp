/*
 * Runs a Python script to fill a temporary directory with PE files, on first use only, and deletes
 * the directory when the static object is destroyed at exit.
 */
#include "tests/supportprobe/support/Fixtures.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>

extern char** environ;

namespace quor::probe::test {
namespace {

struct Built {
  std::string dir;
  bool ok = false;
  Built() {
    char tmpl[] = "/tmp/quor-pe-fixtures-XXXXXX";
    dir = mkdtemp(tmpl);
    std::string python = "python3", script = QUOR_PE_FIXTURE_BUILDER;
    char* argv[] = {python.data(), script.data(), dir.data(), nullptr};
    pid_t pid;
    int status = 0;
    // The order matters: status means nothing until waitpid has filled it, and WEXITSTATUS only
    // counts after a normal exit.
    ok = posix_spawnp(&pid, "python3", nullptr, nullptr, argv, environ) == 0 &&
         waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ~Built() { std::filesystem::remove_all(dir); }
};

}  // namespace

const std::string& PeFixtureDirectory() {
  static Built built;
  EXPECT_TRUE(built.ok) << "building the PE fixtures failed";
  return built.dir;
}

}  // namespace quor::probe::test
