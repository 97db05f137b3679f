// Start's one reported failure goes through the error reporting both controls share.
#include <gtest/gtest.h>

#include "common/ErrorConstants.h"
#include "ftpserver/control/SecureFtpServer.h"
#include "platform/ErrorInfo.h"

namespace quor {
namespace {

TEST(StartErrorReport, AnInvalidRootIsPtFileWithTheServersOwnText) {
  Ref<SecureFtpServer> server = MakeRef<SecureFtpServer>();
  ClearErrorInfo();
  EXPECT_EQ(server->Start("/no/such/root/anywhere", 0, "127.0.0.1"), 0x800A2B5Eu);
  std::optional<ErrorInfo> info = TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->source, "Quor.SecureFtpServer.1");
  EXPECT_EQ(info->description, "Root directory is invalid or does not exist.");
  EXPECT_EQ(info->helpFile, "Quillnet.hlp");
  EXPECT_EQ(info->helpContext, static_cast<uint32_t>(ptFile));
}

}  // namespace
}  // namespace quor
