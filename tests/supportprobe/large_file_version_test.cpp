// Files far larger than their headers (installers carry their payload after the sections):
// the version shows, and only the headers and the version data are read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "supportprobe/FileVersionInfo.h"
#include "tests/supportprobe/support/Fixtures.h"

namespace fs = std::filesystem;

namespace quor::probe {
namespace {

constexpr uint64_t kLargeSize = 300ull << 20;  // past every whole-file limit worth having
constexpr uint64_t kMostBytesRead = 8ull << 20;

struct LargeCase {
  const char* name;
  const char* fixture;  // a PE fixture, or nullptr for our own library
  const char* version;  // major.minor.release.build; nullptr for the project's version
  bool icon;
};
void PrintTo(const LargeCase& c, std::ostream* out) {
  *out << c.name;
}

// Bytes this process has read through system calls so far; nothing where the kernel does
// not count them.
std::optional<uint64_t> BytesRead() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return std::nullopt;
}

std::string ProjectVersion() {
  std::string version = QUOR_PROJECT_VERSION;
  for (size_t dots = std::count(version.begin(), version.end(), '.'); dots < 3; ++dots) {
    version += ".0";
  }
  return version;
}

class LargeFileVersion : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeFileVersion, ShowsTheVersionReadingOnlyTheHeadersAndTheVersionData) {
  const LargeCase& c = GetParam();
  const std::string source =
      c.fixture ? test::PeFixtureDirectory() + "/" + c.fixture : std::string(QUOR_FTP_LIBRARY);
  const std::string version = c.version ? c.version : ProjectVersion();
  char tmpl[] = "/tmp/quor-large-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  const fs::path large = dir / "setup.exe";
  fs::copy_file(source, large);
  // A sparse tail: the payload costs no disk and, unless the reader reads it, no time.
  fs::resize_file(large, kLargeSize);

  const std::optional<uint64_t> before = BytesRead();
  TFileVersionInfo info;
  info.SetFilename(large.string());
  const std::optional<uint64_t> after = BytesRead();

  EXPECT_EQ(std::to_string(info.FileMajorVer()) + "." + std::to_string(info.FileMinorVer()) + "." +
                std::to_string(info.FileReleaseVer()) + "." + std::to_string(info.FileBuildVer()),
            version);
  EXPECT_EQ(info.DefaultIcon().has_value(), c.icon);
  if (before && after) {
    EXPECT_LT(*after - *before, kMostBytesRead);
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Files, LargeFileVersion,
                         ::testing::Values(LargeCase{"Pe64", "versioned.dll", "5.1.2600.1106",
                                                     false},
                                           LargeCase{"Pe32WithIcon", "icon32.dll", "1.2.3.4", true},
                                           LargeCase{"OurElfLibrary", nullptr, nullptr, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::probe
