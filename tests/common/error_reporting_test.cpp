// Error numbers become error results with the error information both controls share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ErrorConstants.h"
#include "common/RaiseError.h"
#include "platform/ErrorInfo.h"

namespace quor {
namespace {

// One error number and what reporting it must yield. The result carries the number in its low half
// under 0x800A: 11102 is 0x2B5E and becomes 0x800A2B5E.
struct ReportCase {
  int32_t number;
  HResult result;
  const char* text;
};

class ErrorReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ErrorReport, ResultHelpFileContextAndText) {
  const ReportCase& c = GetParam();
  // Drops what an earlier report may have left, so the information taken below can only come from
  // this one.
  ClearErrorInfo();
  EXPECT_EQ(ErrorText(c.number), c.text);
  EXPECT_EQ(ReportError(c.number, ErrorText(c.number), "Quor.SecurePop.1"), c.result);
  std::optional<ErrorInfo> info = TakeErrorInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->source, "Quor.SecurePop.1");
  EXPECT_EQ(info->helpFile, "Quillnet.hlp");
  // The help context is the bare number without the 0x800A half; 4242 keeps its own number here
  // although its text is the one for ptError.
  EXPECT_EQ(info->helpContext, static_cast<uint32_t>(c.number));
  EXPECT_EQ(info->description, c.text);
  EXPECT_EQ(info->interfaceId, "{00000000-0000-0000-0000-000000000000}");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorReport,
    ::testing::Values(ReportCase{ptProtocol, 0x800A2B5Du, "An error has occured in the the protocol"},
                      ReportCase{ptBlocked, 0x800A2EEBu, "User thread is blocking in another method"},
                      ReportCase{ptNotConnected, 0x800A2749u, "Not connected"},
                      ReportCase{zipError, 0x800A36B1u, "An error occured during a zip operation"},
                      // Not a member: the text of ptError.
                      ReportCase{4242, 0x800A1092u, "Unexpected error"}));

TEST(ErrorReport, NumberZeroIsSuccessAndLeavesNoInformation) {
  ClearErrorInfo();
  EXPECT_EQ(ReportError(0, "Ok", "Quor.SecurePop.1"), kOk);
  EXPECT_FALSE(TakeErrorInfo());
}

// A control whose error routine is being watched.
struct Watched : ErrorRaisingControl {
  // Both overrides write to the same list, so it shows the order of the calls as well as their
  // number.
  std::vector<std::string> log;
  void ReturnToIdle() override { log.push_back("idle"); }
  void RaiseErrorEvent(int32_t number, const std::string& description) override {
    log.push_back("Error " + std::to_string(number) + " " + description);
  }
  std::string_view ErrorSource() const override { return "Quor.Test.1"; }
};

TEST(RaiseError, IdleThenEventThenResult) {
  Watched control;
  // The control goes idle before its event is raised, so a handler of the event already finds the
  // operation ended.
  EXPECT_EQ(RaiseError(control, ptFile), 0x800A2B5Eu);
  const std::vector<std::string> expected = {
      "idle", "Error 11102 An error has occured while performing a File I/O operation."};
  EXPECT_EQ(control.log, expected);
  EXPECT_EQ(TakeErrorInfo()->source, "Quor.Test.1");
}

TEST(RaiseError, ARefusalLeavesTheRunningOperationAlone) {
  Watched control;
  // Unlike RaiseError, a refusal does not call ReturnToIdle: the single log entry is the event,
  // with ptBlocked as 12011.
  EXPECT_EQ(RaiseRefusal(control, ptBlocked), ErrorResult(ptBlocked));
  ASSERT_EQ(control.log.size(), 1u);
  EXPECT_EQ(control.log[0].rfind("Error 12011", 0), 0u);
}

}  // namespace
}  // namespace quor
