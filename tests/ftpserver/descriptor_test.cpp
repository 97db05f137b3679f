/*
 * Checks that the library's class descriptors agree with the live objects, that the objects can be
 * created by name or class id, and that the module's unload answer follows objects and locks.
 * Registration comes before the tests that use descriptors or the class table, while the factory
 * test goes to the library directly.
 */
#include "ftpserver/control/SecureFtpServer.h"
#include "ftpserver/control/SecureFtpServerLibrary.h"
#include "ftpserver/engine/FtpModule.h"
#include "platform/ClassTable.h"
#include "platform/ComponentModule.h"
#include "tests/support/DescriptorCheck.h"

namespace quor {
namespace {

TEST(SecureFtpServerDescriptor, DescribesEveryMemberTheObjectsAnswer) {
  RegisterSecureFtpServerClasses();
  for (const ClassDescriptor* c : SecureFtpServerLibrary().classes) {
    testing::ExpectDescriptorMatchesObject(*c);
  }
}

TEST(SecureFtpServerDescriptor, TypeLibraryListsEveryMemberWithItsDispId) {
  testing::ExpectTypeLibraryLists(SecureFtpServerLibrary());
}

TEST(SecureFtpServerDescriptor, ClassTableCreatesBothClassesByEitherProgIdAndClassId) {
  RegisterSecureFtpServerClasses();
  // Class ids go through the same lookup as ProgIds, one written in lower case and one in upper
  // case.
  for (const char* key :
       {"Quor.SecureFtpServer", "Quor.SecureFtpServer.1", "{d5b52c25-8de7-48bc-869d-e3ace527baca}",
        "Quor.SecureDataConnection", "Quor.SecureDataConnection.1",
        "{4E4549F3-BC1E-4085-834B-5C3E1D2402A3}"}) {
    Ref<DispatchObject> object;
    EXPECT_EQ(ClassTable::CreateByProgId(key, &object), kOk) << key;
    EXPECT_TRUE(object) << key;
  }
}

TEST(SecureFtpServerDescriptor, UnloadWaitsForTheLastObjectAndTheLastLock) {
  ComponentModule& module = ftp::FtpModule();
  ClassFactory* raw = nullptr;
  ASSERT_EQ(GetClassFactory(SecureFtpServerLibrary(), module, kSecureFtpServerClassId, &raw), kOk);
  Ref<ClassFactory> factory = Ref<ClassFactory>::Adopt(raw);
  // The factory is already held here, so holding a factory does not by itself keep the module
  // loaded.
  ASSERT_EQ(module.CanUnloadNow(), kOk);
  Ref<DispatchObject> object;
  ASSERT_EQ(factory->CreateInstance(&object), kOk);
  EXPECT_TRUE(RefCast<SecureFtpServer>(object));
  EXPECT_EQ(module.CanUnloadNow(), kFalse);
  // The cast above left no lasting reference, so this drops the last one.
  object.Reset();
  EXPECT_EQ(module.CanUnloadNow(), kOk);
  factory->LockServer(true);
  EXPECT_EQ(module.CanUnloadNow(), kFalse);
  factory->LockServer(false);
  EXPECT_EQ(module.CanUnloadNow(), kOk);
}

TEST(SecureFtpServerDescriptor, AClassIdTheLibraryDoesNotHoldIsNotAvailable) {
  // Must still be null after the failed lookup.
  ClassFactory* none = nullptr;
  EXPECT_EQ(GetClassFactory(SecureFtpServerLibrary(), ftp::FtpModule(),
                            "{00000000-0000-0000-0000-000000000001}", &none),
            kClassNotAvailable);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace quor
