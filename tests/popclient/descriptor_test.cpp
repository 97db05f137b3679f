/*
 * Checks that SecurePop's descriptors and type library match what the live object answers, and
 * that the class table creates it by either program id and by class id.
 */
#include "platform/ClassTable.h"
#include "popclient/SecurePop.h"
#include "popclient/SecurePopLibrary.h"
#include "tests/support/DescriptorCheck.h"

namespace quor {
namespace {

TEST(SecurePopDescriptor, DescribesEveryMemberTheObjectAnswers) {
  RegisterSecurePopClasses();
  for (const ClassDescriptor* c : SecurePopLibrary().classes) {
    testing::ExpectDescriptorMatchesObject(*c);
  }
}

TEST(SecurePopDescriptor, TypeLibraryListsEveryMemberWithItsDispId) {
  testing::ExpectTypeLibraryLists(SecurePopLibrary());
}

TEST(SecurePopDescriptor, ClassTableCreatesByTheClassIdsOfTheRegistration) {
  RegisterSecurePopClasses();
  for (const char* key :
       {"Quor.SecurePop", "Quor.SecurePop.1", "{9E69603A-CF41-11D3-B364-00C04F79563A}"}) {
    // Declared inside the loop, so an object made by an earlier key cannot satisfy the cast.
    Ref<DispatchObject> object;
    EXPECT_EQ(ClassTable::CreateByProgId(key, &object), kOk) << key;
    EXPECT_TRUE(RefCast<SecurePop>(object)) << key;
  }
}

}  // namespace
}  // namespace quor
