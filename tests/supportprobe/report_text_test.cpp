/*
 * Checks the pure text functions behind the report with literal input and output: platform line,
 * version lines, line breaks and the component list. No window, registry or file is involved.
 */
#include "supportprobe/ReportText.h"

#include <gtest/gtest.h>

#include "supportprobe/ProbeSettings.h"

namespace quor::probe {
namespace {

TEST(ReportText, PlatformTextTakesThreeNumbersOfTheRelease) {
  const struct {
    const char* release;
    const char* numbers;
  } cases[] = {{"6.1.0-28-amd64", "6.1.0"}, {"6.18.44-fc-v1782", "6.18.44"},
               {"5.4", "5.4.0"},            {"4.19.0.7", "4.19.0"},
               {"", "0.0.0"},               {"weird", "0.0.0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(PlatformText(c.release, "#1 SMP"),
              std::string("Platform : Linux\r\nVersion: ") + c.numbers + " #1 SMP")
        << c.release;
  }
  // An empty kernel version string leaves the blank, as an empty service pack did.
  EXPECT_EQ(PlatformText("6.1.0", ""), "Platform : Linux\r\nVersion: 6.1.0 ");
}

// "Not Found" has 9 characters and gets 12 blanks, so the path starts after 21. A version of 20
// gets one blank; from 21 on the path follows directly, with no separator.
TEST(ReportText, VersionLinesPadToColumn21OnlyWhenShorter) {
  EXPECT_EQ(VersionLine("Not Found", "/a b"), "Not Found            /a b\r\n");
  EXPECT_EQ(VersionLine(std::string(20, '9'), "/p"), std::string(20, '9') + " /p\r\n");
  EXPECT_EQ(VersionLine(std::string(21, '9'), "/p"), std::string(21, '9') + "/p\r\n");
  EXPECT_EQ(VersionLine(std::string(23, '9'), "/p"), std::string(23, '9') + "/p\r\n");
  EXPECT_EQ(VersionNumber(5, 1, 2600, 1106), "5.1.2600.1106");
}

TEST(ReportText, EveryLineBreakOfTheEntriesBecomesCrLf) {
  EXPECT_EQ(WithCrLf("a\nb\r\nc\rd\n"), "a\r\nb\r\nc\r\nd\r\n");
  Entries entries{"N", "A", "one\ntwo"};
  const std::string report = ReportText(entries, "P", "V\r\n", "S");
  EXPECT_NE(report.find("Problem Description : \r\n\r\none\r\ntwo\r\n\r\n****"),
            std::string::npos);
  // The last 7 characters are the S and three CR LF pairs.
  EXPECT_EQ(report.substr(report.size() - 7), "S\r\n\r\n\r\n");
}

TEST(ComponentList, ClassIdsWithOptionalLocalMarker) {
  // Of six lines two survive: the comment, the blank line, the plain word and the id without its
  // closing brace are skipped without an error.
  const std::vector<Component> list = ParseComponentList(
      "# comment\n\n{D5B52C25-8DE7-48BC-869D-E3ACE527BACA}  # SecureFtpServer\n"
      "  {9E69603A-CF41-11D3-B364-00C04F79563A} LOCAL\n"
      "not-a-class-id\n{D5B52C25-8DE7-48BC-869D-E3ACE527BACA\n");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].classId, "{D5B52C25-8DE7-48BC-869D-E3ACE527BACA}");
  EXPECT_FALSE(list[0].localServer);
  EXPECT_TRUE(list[1].localServer);
}

}  // namespace
}  // namespace quor::probe
