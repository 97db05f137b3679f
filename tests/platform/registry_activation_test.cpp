// Creation through the store stops with "class not registered" at whichever link of
// ProgID -> CLSID -> InprocServer32 -> library -> DllGetClassObject is missing; the dump
// shows the store sorted, escaped and with the default value first.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/RegistryActivation.h"
#include "platform/RegistryDump.h"

namespace fs = std::filesystem;

namespace quor {
namespace {

// Serves both as the data of a CLSID value and, braces included, as the name of the class's own
// key.
constexpr const char* kClassId = "{11111111-2222-3333-4444-555555555555}";

class RegistryActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quor-activation-XXXXXX";
    dir_ = mkdtemp(tmpl);
    ASSERT_EQ(Registry::Open((dir_ / "r.sqlite").string(), &registry_), kOk);
  }
  void TearDown() override {
    // Close the store first, so that no connection is open on files being removed.
    registry_.reset();
    fs::remove_all(dir_);
  }
  void Write(const std::string& key, const std::string& name, const std::string& data) {
    // A failed ASSERT returns from this helper only; the calling test is marked failed but carries
    // on.
    ASSERT_EQ(registry_->WriteString(Hive::ClassesRoot, key, name, data), kOk);
  }
  // For calls that are expected to fail: besides returning the code, it checks that no object was
  // handed out.
  HResult Create(const char* key) {
    Ref<DispatchObject> object;
    HResult hr = CreateThroughRegistry(*registry_, key, &object);
    EXPECT_FALSE(object);
    return hr;
  }
  fs::path dir_;
  std::unique_ptr<Registry> registry_;
};

TEST_F(RegistryActivationTest, ResolvesAProgIdDirectlyOrThroughCurVerAndAClassIdWithAKey) {
  Write("Quor.Direct\\CLSID", "", kClassId);
  // This name has no CLSID of its own, so the lookup has to go on to Quor.Indirect.1 and read the
  // class id there.
  Write("Quor.Indirect\\CurVer", "", "Quor.Indirect.1");
  Write("Quor.Indirect.1\\CLSID", "", kClassId);
  Write(std::string("CLSID\\") + kClassId, "", "Test Class");
  EXPECT_EQ(ResolveClassId(*registry_, "quor.direct"), kClassId);
  EXPECT_EQ(ResolveClassId(*registry_, "Quor.Indirect"), kClassId);
  // A class id resolves to itself because its key was written above; one without a key gives an
  // empty string.
  EXPECT_EQ(ResolveClassId(*registry_, kClassId), kClassId);
  EXPECT_EQ(ResolveClassId(*registry_, "{00000000-0000-0000-0000-000000000000}"), "");
  EXPECT_EQ(ResolveClassId(*registry_, "Quor.Missing"), "");
  EXPECT_EQ(ResolveClassId(*registry_, ""), "");
}

TEST_F(RegistryActivationTest, EachMissingLinkEndsWithClassNotRegistered) {
  EXPECT_EQ(Create("Quor.Missing"), kClassNotRegistered);
  Write("Quor.Test\\CLSID", "", kClassId);
  // The ProgID now yields a class id, but nothing is stored under CLSID for it yet.
  EXPECT_EQ(Create("Quor.Test"), kClassNotRegistered);  // no class key
  Write(std::string("CLSID\\") + kClassId, "", "Test Class");
  EXPECT_EQ(Create("Quor.Test"), kClassNotRegistered);  // no InprocServer32
  // From here on the value is present and only its data changes, which moves the failure on to the
  // library.
  const std::string server = std::string("CLSID\\") + kClassId + "\\InprocServer32";
  Write(server, "", (dir_ / "no such library.so").string());
  EXPECT_EQ(Create("Quor.Test"), kClassNotRegistered);
  // A real library that is no component library: it has no DllGetClassObject.
  Write(server, "", "libsqlite3.so.0");
  EXPECT_EQ(Create("Quor.Test"), kClassNotRegistered);
}

TEST_F(RegistryActivationTest, DumpIsSortedWithoutRegardToCaseEscapedAndDefaultFirst) {
  // Keys and names go in out of order, so the sorted output below cannot come from insertion
  // order.
  Write("b\\Sub", "", "x");
  Write("A", "zeta", "say \"hi\"");
  Write("A", "", "C:\\path");
  Write("A", "Alpha", "1");
  // Creating a nested key also creates its parent, which is why Software gets a line of its own in
  // the dump.
  ASSERT_EQ(registry_->CreateKey(Hive::LocalMachine, "Software\\Quor"), kOk);
  EXPECT_EQ(DumpRegistry(*registry_, ""),
            "HKEY_CLASSES_ROOT\\A\n"
            "@ = \"C:\\\\path\"\n"
            "Alpha = \"1\"\n"
            "zeta = \"say \\\"hi\\\"\"\n"
            "HKEY_CLASSES_ROOT\\b\n"
            "HKEY_CLASSES_ROOT\\b\\Sub\n"
            "@ = \"x\"\n"
            "HKEY_LOCAL_MACHINE\\Software\n"
            "HKEY_LOCAL_MACHINE\\Software\\Quor\n");
  // The short hive name, the other case and the trailing separator are accepted, while the output
  // keeps the full hive name and the stored spelling b.
  EXPECT_EQ(DumpRegistry(*registry_, "HKCR\\B\\"),
            "HKEY_CLASSES_ROOT\\b\nHKEY_CLASSES_ROOT\\b\\Sub\n@ = \"x\"\n");
  // A known hive without such a key gives empty text; a hive name that is not recognised gives no
  // result at all, as the next check shows.
  EXPECT_EQ(DumpRegistry(*registry_, "HKEY_CLASSES_ROOT\\Nothing"), "");
  EXPECT_EQ(DumpRegistry(*registry_, "HKEY_USERS\\x"), std::nullopt);
}

}  // namespace
}  // namespace quor
