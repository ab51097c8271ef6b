#include "base/KZExceptionReport.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "base/SecretParameters.h"
#include "base/UserHooks.h"
#include "platform/win/CommandLine.h"
#include "platform/win/StackText.h"

namespace base {
namespace report_test {

using platform::win::WideString;

class EDiskTrouble : public platform::win::Exception {
 public:
  using Exception::Exception;
};

[[gnu::noinline]] void RaiseDiskTrouble() {
  throw EDiskTrouble(u"Disk trouble");
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + "<no CR LF>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// A command line with secrets, and a record of the warnings shown.
class ExceptionReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i <= platform::win::ParamCount(); ++i) {
      savedCommandLine_.push_back(platform::win::ParamStr(i));
    }
    platform::win::SetCommandLine({u"/opt/pendrelsync/pendrelsync", u"/INSTALL", u"/USER=ann",
                                   u"/pass=s3cret", u"/LEFT=ftp://bob:pw@host/x"});
    savedHooks_ = InstalledUserHooks();
    InstalledUserHooks().Warning = [this](const WideString& text) { warnings_.push_back(text); };
  }
  void TearDown() override {
    platform::win::SetCommandLine(savedCommandLine_);
    InstalledUserHooks() = savedHooks_;
  }

  static EDiskTrouble Caught() {
    try {
      RaiseDiskTrouble();
    } catch (const EDiskTrouble& error) {
      return error;
    }
    return EDiskTrouble(u"not raised");
  }

  std::vector<WideString> savedCommandLine_;
  UserHooks savedHooks_;
  std::vector<WideString> warnings_;
};

TEST_F(ExceptionReportTest, ReportNamesWhereWhatWhichProgramParametersAndStack) {
  const EDiskTrouble error = Caught();
  const std::vector<std::string> lines = Lines(ExceptionReportText(error, "While copying"));
  ASSERT_GE(lines.size(), 14u);

  char address[16];
  std::snprintf(address, sizeof address, "%08X",
                unsigned(platform::win::CodeOffset(error.Address())));
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(std::string("Application Error At ") + address +
                                            " on \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")))
      << lines[0];
  EXPECT_EQ(lines[1], "Exception EDiskTrouble: Disk trouble");
  EXPECT_EQ(lines[2], "Executable: " + platform::win::ExecutablePath());
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("Size: [1-9]\\d*"))) << lines[3];
  const std::vector<std::string> middle(lines.begin() + 4, lines.begin() + 12);
  EXPECT_EQ(middle, (std::vector<std::string>{
                        "While copying", "Parameter: /INSTALL", "Parameter: /USER=********",
                        "Parameter: /pass=********", "Parameter: /LEFT=ftp://bob:********@host/x",
                        "", "Stack Trace", "-----------"}));
  EXPECT_NE(lines[12].find("RaiseDiskTrouble"), std::string::npos) << lines[12];
  EXPECT_EQ(lines.back(), "-----------");
}

TEST_F(ExceptionReportTest, WrittenReportHasNoExtraTextAndEndsWithAnEmptyLine) {
  std::ostringstream file;
  WriteExceptionReport(std::runtime_error("plain"), file);
  const std::vector<std::string> lines = Lines(file.str());
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[0].substr(0, 30), "Application Error At 00000000 ");
  EXPECT_EQ(lines[1], "Exception runtime_error: plain");
  EXPECT_EQ(lines[4], "Parameter: /INSTALL");
  EXPECT_EQ(lines[lines.size() - 2], "-----------");
  EXPECT_EQ(lines.back(), "");
}

TEST_F(ExceptionReportTest, ASoftExceptionIsJustItsMessageAndOnlyItWarns) {
  const SoftException soft(u"Volume not found");
  EXPECT_EQ(ExceptionReportText(soft, "ignored"), "Volume not found");
  std::ostringstream file;
  WriteExceptionReport(soft, file);
  EXPECT_EQ(file.str(), "Volume not found\r\n");

  ShowExceptionReport(soft, true, "Check the drive.");
  ShowExceptionReport(Caught(), true, "Not shown.");
  EXPECT_EQ(warnings_, (std::vector<WideString>{u"Volume not found\r\nCheck the drive."}));
}

TEST(MaskSecretParameter, HidesAccountsAndPasswords) {
  const struct {
    const char16_t* parameter;
    const char16_t* expected;
  } cases[] = {
      {u"/PASS=top secret", u"/PASS=********"},
      {u"/User=DOMAIN\\ann", u"/User=********"},
      {u"/SETFTPPASS=x", u"/SETFTPPASS=********"},
      {u"/SETFTPUSER=bob", u"/SETFTPUSER=********"},
      {u"/SETENCRPASS=", u"/SETENCRPASS=********"},
      {u"/RUNX=Daily backup", u"/RUNX=Daily backup"},
      {u"/PASSIVE", u"/PASSIVE"},
      {u"/RIGHT=sftp://bob:p@ss@host/dir", u"/RIGHT=sftp://bob:********@host/dir"},
      {u"/RIGHT=ftp://bob:pw{.:CRED:.}host/", u"/RIGHT=ftp://bob:********{.:CRED:.}host/"},
      {u"/RIGHT=ftp://host/dir/a@b.txt", u"/RIGHT=ftp://host/dir/a@b.txt"},
      {u"C:\\Data\\a@b", u"C:\\Data\\a@b"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecretParameter(c.parameter), c.expected);
}

}  // namespace report_test
}  // namespace base
