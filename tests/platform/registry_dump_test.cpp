// What a stored name or value can make the dump print: never a line of its own, never a
// separator that is not one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/RegistryDump.h"

namespace fs = std::filesystem;

namespace quor {
namespace {

struct DumpCase {
  const char* name;
  std::string stored;
  std::string printed;  // between the quotes of the value line
};
void PrintTo(const DumpCase& c, std::ostream* out) { *out << c.name; }

class RegistryDumpEscapes : public ::testing::TestWithParam<DumpCase> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quor-registry-dump-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ASSERT_EQ(Registry::Open((dir_ / "registry.sqlite").string(), &registry_), kOk);
  }
  void TearDown() override {
    registry_.reset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::unique_ptr<Registry> registry_;
};

const DumpCase kCases[] = {
    {"Plain", "Ann Example", "Ann Example"},
    {"QuoteAndBackslash", "C:\\dir \"x\"", "C:\\\\dir \\\"x\\\""},
    {"ForgedKeyAfterLf", "Ann\nHKEY_CLASSES_ROOT\\CLSID\\{X}\\InprocServer32\n@ = \"/evil.so\"",
     "Ann\\nHKEY_CLASSES_ROOT\\\\CLSID\\\\{X}\\\\InprocServer32\\n@ = \\\"/evil.so\\\""},
    {"CarriageReturnOverwritesTheLine", "x\rHKEY_LOCAL_MACHINE\\K", "x\\rHKEY_LOCAL_MACHINE\\\\K"},
    {"CrLfAndTab", "a\r\n\tb", "a\\r\\n\\tb"},
    {"OtherControls", std::string("a\0b\x1b[2Jc\x7f", 9), "a\\x00b\\x1B[2Jc\\x7F"},
    {"NextLineAndUnicodeSeparators",
     "a\xC2\x85"
     "b\xE2\x80\xA8"
     "c\xE2\x80\xA9",
     "a\\u0085b\\u2028c\\u2029"},
    {"BackslashLookalikes", "\xEF\xBC\xBC \xE2\x88\x96 \xEF\xB9\xA8 \xE2\xA7\xB5 \xE2\xA7\xB9",
     "\\uFF3C \\u2216 \\uFE68 \\u29F5 \\u29F9"},
    {"OtherUtf8Stays", "J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x99\x82",
     "J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x99\x82"},
    {"BytesThatAreNoUtf8", "a\xFF\xC3(\xE2\x82", "a\\xFF\\xC3(\\xE2\\x82"},
};

TEST_P(RegistryDumpEscapes, AValueStaysOnItsLine) {
  ASSERT_EQ(registry_->WriteString(Hive::LocalMachine, "K", "Name", GetParam().stored), kOk);
  EXPECT_EQ(DumpRegistry(*registry_, "HKLM"),
            "HKEY_LOCAL_MACHINE\\K\nName = \"" + GetParam().printed + "\"\n");
}

// Names get the same treatment: a key name cannot hold the separator itself, but it can hold
// a line break or a look-alike of it.
TEST_P(RegistryDumpEscapes, AKeyNameAndAValueNameStayOnTheirLines) {
  const std::string& stored = GetParam().stored;
  if (stored.find('\\') != std::string::npos || stored.find('\0') != std::string::npos) {
    GTEST_SKIP() << "not a key name";
  }
  ASSERT_EQ(registry_->WriteString(Hive::LocalMachine, stored, stored, "v"), kOk);
  EXPECT_EQ(DumpRegistry(*registry_, "HKLM"),
            "HKEY_LOCAL_MACHINE\\" + GetParam().printed + "\n" + GetParam().printed + " = \"v\"\n");
}

INSTANTIATE_TEST_SUITE_P(Dump, RegistryDumpEscapes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor
