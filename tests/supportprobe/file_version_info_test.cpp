/*
 * Points TFileVersionInfo at fixture files and checks the version numbers, strings and icon it
 * then reports. SetFilename does the reading, and the accessors answer for the file named last, so
 * each test calls it first. A table of fixtures covers good files and those that must give zeros
 * and empty strings; further tests reuse one object, look at single pixels and read the project's
 * own library. The last test writes damaged copies into the fixture directory, which must
 * therefore be writable, and bounds the time of each read.
 */
#include "supportprobe/FileVersionInfo.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/supportprobe/support/Fixtures.h"

namespace fs = std::filesystem;

namespace quor::probe {
namespace {

using test::PeFixtureDirectory;

// One fixture and what must be read from it. A flag is enough for the strings, because all
// fixtures that have them carry the same six texts.
struct Expected {
  const char* file;
  std::array<uint32_t, 4> fileVersion;
  std::array<uint32_t, 4> productVersion;
  bool strings;
  const char* icon;  // "WxH" or nullptr
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Expected; failures then show the file name.
void PrintTo(const Expected& e, std::ostream* os) { *os << e.file; }

class FileVersionInfoCases : public ::testing::TestWithParam<Expected> {};

TEST_P(FileVersionInfoCases, ReadsNumbersStringsAndIcon) {
  const Expected& e = GetParam();
  TFileVersionInfo info;
  const std::string path = PeFixtureDirectory() + "/" + e.file;
  info.SetFilename(path);
  EXPECT_EQ(info.Filename(), path);
  // The outer parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ((std::array<uint32_t, 4>{info.FileMajorVer(), info.FileMinorVer(),
                                     info.FileReleaseVer(), info.FileBuildVer()}),
            e.fileVersion);
  EXPECT_EQ((std::array<uint32_t, 4>{info.ProductMajorVer(), info.ProductMinorVer(),
                                     info.ProductReleaseVer(), info.ProductBuildVer()}),
            e.productVersion);
  if (e.strings) {
    EXPECT_EQ(info.CompanyName(), "Fixture Company");
    EXPECT_EQ(info.FileDesription(), "Fixture library with strings");
    EXPECT_EQ(info.InternalName(), "versioned");
    EXPECT_EQ(info.LegalCopyRight(), "Copyright (C) Fixture Makers");
    EXPECT_EQ(info.OriginalName(), "versioned.dll");
    EXPECT_EQ(info.ProductName(), "Fixture Product");
  } else {
    // Joined, the six are empty only if each of them is.
    EXPECT_EQ(info.CompanyName() + info.FileDesription() + info.InternalName() +
                  info.LegalCopyRight() + info.OriginalName() + info.ProductName(),
              "");
  }
  if (e.icon) {
    // Stops the test here if there is no icon, before the optional is dereferenced below.
    ASSERT_TRUE(info.DefaultIcon().has_value());
    EXPECT_EQ(std::to_string(info.DefaultIcon()->width) + "x" +
                  std::to_string(info.DefaultIcon()->height),
              e.icon);
  } else {
    EXPECT_FALSE(info.DefaultIcon().has_value());
  }
}

// A missing file, a directory (".") and a bare icon file must read like a library without version:
// zeros, empty strings, no icon. 65535 is the largest value a 16-bit version part can hold.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FileVersionInfoCases,
    ::testing::Values(
        Expected{"versioned.dll", {5, 1, 2600, 1106}, {5, 1, 2600, 1106}, true, nullptr},
        // Strings for another code page: numbers only.
        Expected{"codepage.dll", {2, 3, 4, 5}, {6, 7, 8, 9}, false, nullptr},
        Expected{"noversion.dll", {0, 0, 0, 0}, {0, 0, 0, 0}, false, nullptr},
        Expected{"wide.dll", {65535, 65535, 65535, 65535}, {1, 0, 0, 0}, true, nullptr},
        // A 32-bit PE; its string table key is written in upper case.
        Expected{"icon32.dll", {1, 2, 3, 4}, {1, 2, 0, 0}, true, "32x32"},
        Expected{"missing.dll", {0, 0, 0, 0}, {0, 0, 0, 0}, false, nullptr},
        Expected{"fixture.ico", {0, 0, 0, 0}, {0, 0, 0, 0}, false, nullptr},
        Expected{".", {0, 0, 0, 0}, {0, 0, 0, 0}, false, nullptr}),
    [](const auto& info) {
      std::string name = info.param.file;
      for (char& c : name) {
        // Test names may hold only letters, digits and underscores, so "versioned.dll" becomes
        // "versioned_dll". The cast is needed because isalnum is undefined for negative char
        // values.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

TEST(FileVersionInfo, AFileWithoutVersionClearsWhatTheFileBeforeItSet) {
  TFileVersionInfo info;
  info.SetFilename(PeFixtureDirectory() + "/icon32.dll");
  // Makes sure that the first file did set something; otherwise the zeros below would prove
  // nothing.
  ASSERT_EQ(info.FileMajorVer(), 1u);
  info.SetFilename(PeFixtureDirectory() + "/noversion.dll");
  // With the numbers of icon32.dll left in place this sum would be 1 + 4 + 2 = 7.
  EXPECT_EQ(info.FileMajorVer() + info.FileBuildVer() + info.ProductMinorVer(), 0u);
  EXPECT_EQ(info.CompanyName() + info.ProductName(), "");
  EXPECT_FALSE(info.DefaultIcon().has_value());
}

TEST(FileVersionInfo, TheIconIsDecodedTopRowFirstWithTheTransparentColumn) {
  TFileVersionInfo info;
  info.SetFilename(PeFixtureDirectory() + "/icon32.dll");
  ASSERT_TRUE(info.DefaultIcon().has_value());
  const IconImage& icon = *info.DefaultIcon();
  // Four bytes a pixel, 4096 in all; the size is checked first because the lambda indexes without
  // a bounds check.
  ASSERT_EQ(icon.rgba.size(), 32u * 32u * 4u);
  auto pixel = [&](int x, int y) {
    // Rows follow each other from the top: pixel (5, 2) starts at byte (2 * 32 + 5) * 4 = 276.
    const uint8_t* p = &icon.rgba[(y * 32 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(5, 2), (std::array<int, 4>{255, 0, 0, 255}));   // red on top
  EXPECT_EQ(pixel(5, 30), (std::array<int, 4>{0, 0, 255, 255}));  // blue below
  // Only the alpha is checked; the colour under a transparent pixel is left open.
  EXPECT_EQ(pixel(0, 10)[3], 0);                                  // transparent
}

TEST(FileVersionInfo, OurOwnLibraryCarriesTheProjectVersion) {
  TFileVersionInfo info;
  info.SetFilename(QUOR_FTP_LIBRARY);
  // Three parts are compared; the build number is not held to anything.
  EXPECT_EQ(std::to_string(info.FileMajorVer()) + "." + std::to_string(info.FileMinorVer()) +
                "." + std::to_string(info.FileReleaseVer()),
            QUOR_PROJECT_VERSION);
  EXPECT_EQ(info.OriginalName(), "libQuorSecureFtpServer.so");
  EXPECT_EQ(info.FileDesription(), "Quor SecureFtpServer Control");
}

// Truncated and bit-flipped copies of every fixture: each reads in bounded time without a
// crash or (under AddressSanitizer) a read outside the file.
TEST(FileVersionInfoFuzz, DamagedFilesReadSafelyAndQuickly) {
  const fs::path dir = PeFixtureDirectory();
  const fs::path damaged = dir / "damaged.bin";
  // A fixed seed gives the same damage in every run, so a failure can be repeated.
  std::mt19937 random(20240611);
  auto readAndTime = [&](const std::vector<char>& bytes) {
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // the clock starts. Truncating removes the tail of a longer copy written before.
    std::ofstream(damaged, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto start = std::chrono::steady_clock::now();
    TFileVersionInfo info;
    info.SetFilename(damaged.string());
    return std::chrono::steady_clock::now() - start;
  };
  std::chrono::steady_clock::duration slowest{};
  int files = 0;
  for (const char* name : {"versioned.dll", "codepage.dll", "icon32.dll", "wide.dll"}) {
    std::ifstream in(dir / name, std::ios::binary);
    const std::vector<char> original{std::istreambuf_iterator<char>(in), {}};
    // A fixture that could not be opened would read as empty, leaving no prefixes to try and a
    // remainder by zero in the flips below.
    ASSERT_GT(original.size(), 1000u);
    // Prefixes of 0, 13, 26 bytes and so on, beginning with the empty file and stopping short of
    // the whole one.
    for (size_t length = 0; length < original.size(); length += 13) {
      slowest = std::max(slowest, readAndTime({original.begin(), original.begin() + length}));
      ++files;
    }
    for (int round = 0; round < 1500; ++round) {
      // Each round starts from the intact bytes, so damage does not pile up.
      std::vector<char> copy = original;
      const int flips = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < flips; ++i) {
        // Flips one bit of one byte; two flips may hit the same bit and cancel out.
        copy[random() % copy.size()] ^= static_cast<char>(1u << (random() % 8));
      }
      slowest = std::max(slowest, readAndTime(copy));
      ++files;
    }
  }
  // The bound holds for the slowest single read, not for the sum.
  EXPECT_LT(slowest, std::chrono::seconds(1)) << "over " << files << " damaged files";
}

}  // namespace
}  // namespace quor::probe
