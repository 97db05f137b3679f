/*
 * Pins down how the store behaves through its public calls: how key paths and names are matched,
 * what missing things read as, what deletion takes with it, and what survives closing. The fixture
 * opens a new store in a temporary directory for each test, so a test sees only the keys it wrote
 * itself. Reads tell an absent value (no result) from an empty one (empty text), and many of the
 * checks rest on that difference. The last test needs no store: it changes environment variables,
 * which belong to the whole process, and puts the store setting back at the end.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace quor {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quor-registry-XXXXXX";
    dir_ = mkdtemp(tmpl);
    file_ = (dir_ / "registry.sqlite").string();
    ASSERT_EQ(Registry::Open(file_, &registry_), kOk);
  }
  void TearDown() override {
    // The store is closed before its directory goes.
    registry_.reset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::string file_;
  std::unique_ptr<Registry> registry_;
};

TEST_F(RegistryTest, KeysAndValueNamesIgnoreAsciiCaseAndKeepTheFirstSpelling) {
  ASSERT_EQ(registry_->WriteString(Hive::LocalMachine, "SOFTWARE\\Quor\\Support", "Name", "Ann"),
            kOk);
  EXPECT_EQ(registry_->ReadString(Hive::LocalMachine, "software\\QUOR\\support", "NAME"), "Ann");
  ASSERT_EQ(registry_->WriteString(Hive::LocalMachine, "Software\\quor\\SUPPORT", "name", "Bo"),
            kOk);
  // The write in other case reached the same value and replaced its data. The two listings below
  // show one entry each, still in the first spelling.
  EXPECT_EQ(registry_->ReadString(Hive::LocalMachine, "SOFTWARE\\Quor\\Support", "Name"), "Bo");
  EXPECT_EQ(registry_->SubKeys(Hive::LocalMachine, "software"), std::vector<std::string>{"Quor"});
  EXPECT_EQ(registry_->ValueNames(Hive::LocalMachine, "SOFTWARE\\Quor\\Support"),
            std::vector<std::string>{"Name"});
  // Only ASCII folds: other bytes compare as they are.
  ASSERT_EQ(registry_->CreateKey(Hive::LocalMachine, "\xC3\x84pfel"), kOk);
  // The UTF-8 forms of the two letters differ in their second byte, 84 against A4, and are
  // therefore different keys.
  EXPECT_FALSE(registry_->KeyExists(Hive::LocalMachine, "\xC3\xA4pfel"));
}

TEST_F(RegistryTest, PathsIgnoreLeadingAndDoubledSeparators) {
  ASSERT_EQ(registry_->WriteString(Hive::ClassesRoot, "\\CLSID\\{X}\\InprocServer32", "", "/a"),
            kOk);
  // Empty parts between separators do not count, so the doubled and the trailing one change
  // nothing, and {x} finds {X}.
  EXPECT_EQ(registry_->ReadString(Hive::ClassesRoot, "CLSID\\\\{x}\\InprocServer32\\", ""), "/a");
  // The empty path names the hive itself.
  EXPECT_TRUE(registry_->KeyExists(Hive::ClassesRoot, ""));
}

TEST_F(RegistryTest, HivesAreSeparate) {
  ASSERT_EQ(registry_->WriteString(Hive::ClassesRoot, "CLSID", "", "classes"), kOk);
  EXPECT_FALSE(registry_->KeyExists(Hive::LocalMachine, "CLSID"));
  EXPECT_EQ(registry_->ReadString(Hive::LocalMachine, "CLSID", ""), std::nullopt);
}

TEST_F(RegistryTest, MissingKeyAndMissingValueReadAsNothingAndCreateNothing) {
  EXPECT_EQ(registry_->ReadString(Hive::LocalMachine, "A\\B", "V"), std::nullopt);
  // The read of A\B above must not have created the parent A on its way.
  EXPECT_FALSE(registry_->KeyExists(Hive::LocalMachine, "A"));
  ASSERT_EQ(registry_->CreateKey(Hive::LocalMachine, "A\\B"), kOk);
  EXPECT_EQ(registry_->ReadString(Hive::LocalMachine, "A\\B", "V"), std::nullopt);
  // Creating a key gives it no default value: it reads as nothing, not as empty text.
  EXPECT_EQ(registry_->ReadString(Hive::LocalMachine, "A\\B", ""), std::nullopt);
  // Creating a key that is already there succeeds and, as the listing shows, adds no second one.
  EXPECT_EQ(registry_->CreateKey(Hive::LocalMachine, "A\\B"), kOk);
  EXPECT_EQ(registry_->SubKeys(Hive::LocalMachine, "A"), std::vector<std::string>{"B"});
}

TEST_F(RegistryTest, ValuesKeepEveryByte) {
  // The explicit length carries the text past the embedded zero, where a plain literal would end.
  const std::string text("line one\r\nline two\0after zero \xE2\x82\xAC", 31);
  ASSERT_EQ(registry_->WriteString(Hive::LocalMachine, "K", "Description", text), kOk);
  EXPECT_EQ(registry_->ReadString(Hive::LocalMachine, "K", "Description"), text);
  ASSERT_EQ(registry_->WriteString(Hive::LocalMachine, "K", "Empty", ""), kOk);
  // An empty value is stored and comes back as empty text, distinct from the absent result.
  EXPECT_EQ(registry_->ReadString(Hive::LocalMachine, "K", "Empty"), "");
}

TEST_F(RegistryTest, DeleteTreeRemovesTheKeyItsSubkeysAndValuesButNotItsSiblings) {
  // {AB} begins with the same characters as {A} without being below it, so a delete that matched
  // by bare text prefix would take it as well.
  for (const char* key : {"CLSID\\{A}\\InprocServer32", "CLSID\\{A}\\ProgID", "CLSID\\{AB}",
                          "CLSID\\{B}\\InprocServer32"}) {
    // The data is the key's own path, so a later read shows which key it came from.
    ASSERT_EQ(registry_->WriteString(Hive::ClassesRoot, key, "", key), kOk);
  }
  ASSERT_EQ(registry_->DeleteTree(Hive::ClassesRoot, "clsid\\{a}"), kOk);
  EXPECT_FALSE(registry_->KeyExists(Hive::ClassesRoot, "CLSID\\{A}"));
  EXPECT_FALSE(registry_->KeyExists(Hive::ClassesRoot, "CLSID\\{A}\\ProgID"));
  EXPECT_EQ(registry_->SubKeys(Hive::ClassesRoot, "CLSID"),
            (std::vector<std::string>{"{AB}", "{B}"}));
  EXPECT_EQ(registry_->ReadString(Hive::ClassesRoot, "CLSID\\{B}\\InprocServer32", ""),
            "CLSID\\{B}\\InprocServer32");
  // A key written again after removal starts empty: no value of the old one comes back.
  ASSERT_EQ(registry_->CreateKey(Hive::ClassesRoot, "CLSID\\{A}\\InprocServer32"), kOk);
  EXPECT_EQ(registry_->ReadString(Hive::ClassesRoot, "CLSID\\{A}\\InprocServer32", ""),
            std::nullopt);
  // Deleting what is not there counts as success, but the empty path, which would mean the whole
  // hive, is refused.
  EXPECT_EQ(registry_->DeleteTree(Hive::ClassesRoot, "CLSID\\{missing}"), kOk);
  EXPECT_EQ(registry_->DeleteTree(Hive::ClassesRoot, ""), kInvalidArgument);
}

TEST_F(RegistryTest, DeleteValueAndEnumerationOrder) {
  ASSERT_EQ(registry_->WriteString(Hive::ClassesRoot, "K", "", "default"), kOk);
  ASSERT_EQ(registry_->WriteString(Hive::ClassesRoot, "K", "ThreadingModel", "Both"), kOk);
  ASSERT_EQ(registry_->WriteString(Hive::ClassesRoot, "K", "Z", "z"), kOk);
  // The default value is listed under its empty name.
  EXPECT_EQ(registry_->ValueNames(Hive::ClassesRoot, "K"),
            (std::vector<std::string>{"", "ThreadingModel", "Z"}));
  ASSERT_EQ(registry_->DeleteValue(Hive::ClassesRoot, "K", "threadingmodel"), kOk);
  EXPECT_EQ(registry_->ValueNames(Hive::ClassesRoot, "K"), (std::vector<std::string>{"", "Z"}));
  // As with trees, a missing key is no error when deleting a value.
  EXPECT_EQ(registry_->DeleteValue(Hive::ClassesRoot, "Missing", "X"), kOk);
}

TEST_F(RegistryTest, TwoConnectionsSeeEachOthersWritesAndReopeningKeepsEverything) {
  std::unique_ptr<Registry> other;
  ASSERT_EQ(Registry::Open(file_, &other), kOk);
  for (int i = 0; i < 20; ++i) {
    // Odd numbers go through the second connection and even ones through the first, so each writes
    // 10 of the 20 values and the count below needs both sets.
    Registry& writer = i % 2 ? *other : *registry_;
    ASSERT_EQ(writer.WriteString(Hive::LocalMachine, "Shared", "V" + std::to_string(i), "x"), kOk);
  }
  EXPECT_EQ(registry_->ValueNames(Hive::LocalMachine, "Shared").size(), 20u);
  other.reset();
  // Both connections are closed first, so the V19 read after reopening can only come from the
  // file.
  registry_.reset();
  ASSERT_EQ(Registry::Open(file_, &registry_), kOk);
  EXPECT_EQ(registry_->ReadString(Hive::LocalMachine, "Shared", "V19"), "x");
}

TEST_F(RegistryTest, AFileThatIsNoStoreAndAnUnreachableFileFailToOpen) {
  const std::string junk = (dir_ / "junk").string();
  // Filler without the header that a SQLite file starts with.
  std::ofstream(junk) << std::string(4096, 'j');
  std::unique_ptr<Registry> registry;
  EXPECT_EQ(Registry::Open(junk, &registry), kFail);
  // A failed open leaves the caller's pointer empty.
  EXPECT_EQ(registry, nullptr);
  // Open does not create missing parent directories.
  EXPECT_EQ(Registry::Open((dir_ / "no" / "such" / "dir" / "r.sqlite").string(), &registry),
            kFail);
}

TEST(RegistryLocation, EnvironmentChoosesTheFile) {
  const char* saved = getenv("QUOR_REGISTRY");
  // Copied at once, because the setenv and unsetenv calls below may invalidate the pointer getenv
  // returned.
  std::string keep = saved ? saved : "";
  setenv("QUOR_REGISTRY", "/tmp/elsewhere.sqlite", 1);
  EXPECT_EQ(Registry::DefaultLocation(), "/tmp/elsewhere.sqlite");
  // Removed so that XDG_DATA_HOME decides; the store's own subdirectory and file name are then
  // added to it, whereas QUOR_REGISTRY was taken as the complete path.
  unsetenv("QUOR_REGISTRY");
  setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(Registry::DefaultLocation(), "/tmp/xdg/quor/registry.sqlite");
  unsetenv("XDG_DATA_HOME");
  // A null pointer means the variable was not set before, and then it stays unset.
  if (saved) setenv("QUOR_REGISTRY", keep.c_str(), 1);
}

}  // namespace
}  // namespace quor
