// The preview's commands on the scheduler's page, in headless Chromium
// (testing/browser/PreviewCommands.cjs): one changes the plan, one asks its question on the
// page and acts on the files at once, one starts the comparison program; the run that
// follows carries out the plan as changed.
#include <sys/stat.h>

#include "platform/win/TempFolder.h"
#include "scheduler/ProgramTesting.h"

namespace scheduler::program_testing {
namespace {

class PreviewCommandsProgramTest : public ProgramTest {
 protected:
  // A timed profile (so that the scheduler's grid lists it) from "left" to the server's
  // folder "backup", stored with the profile tool.
  void StoreFtpProfile(const std::string& name, const test_support::FtpServer& server) {
    const std::string url = FtpBackupFolder(server);
    const auto [code, text] = Tool({"--ini", Settings(), "--name", name, "--left", Host("left"),
                                    "--right", url, "--password-file", Host("password.txt")});
    ASSERT_EQ(code, kExitSuccess) << text;
    TimeAnHourAhead(name);
  }
};

TEST_F(PreviewCommandsProgramTest, ThePreviewsCommandsActFromThePage) {
  const test_support::FtpServer server(test_support::FtpServerKind::kPyftpdlib);
  scratch_.Folder().WriteFile("left/skip.txt", "not wanted");
  scratch_.Folder().WriteFile("left/gone.txt", "deleted now");
  scratch_.Folder().WriteFile("left/new.txt", "copied");
  scratch_.Folder().WriteFile("left/both.txt", "the left one");
  StoreFtpProfile("Commands", server);
  const std::string older = server.Root() + "/backup/both.txt";
  std::ofstream(older) << "server";
  // The left one is newer: the preview lists its copy.
  std::filesystem::last_write_time(
      older, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
  // The comparison program: writes the arguments it was given, one a line, and what the
  // second file holds.
  const std::string tool = Host("compare.sh");
  scratch_.Folder().WriteFile("compare.sh",
                              "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + Host("compared") +
                                  ".tmp'\ncat \"$2\" >> '" + Host("compared") + ".tmp'\nmv '" +
                                  Host("compared") + ".tmp' '" + Host("compared") + "'\n");
  ASSERT_EQ(::chmod(tool.c_str(), 0700), 0);
  UseSettingsFile([&] { base::WriteSetting("DiffTool", tool, "Main"); });
  ProgramProcess program({"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings()},
                         Host("timer.out"));
  const std::string address = PageAddress(Host("timer.out"));
  ASSERT_FALSE(address.empty());

  EXPECT_EQ(DriveThePage(PENDRELSYNC_PREVIEW_COMMANDS_TEST, address,
                         {"Commands", "skip.txt", "gone.txt", "both.txt"}),
            0)
      << ReadText(Host("browser.out"));

  EXPECT_FALSE(std::filesystem::exists(Host("left/gone.txt")));
  EXPECT_EQ(ReadText(Host("left/skip.txt")), "not wanted");
  for (const char* name : {"gone.txt", "skip.txt"})
    EXPECT_FALSE(std::filesystem::exists(server.Root() + "/backup/" + name)) << name;
  WaitUntil([&] { return ReadText(Host("timer.out")).find(" Commands: ") != std::string::npos; },
            60s);
  EXPECT_EQ(ReadText(server.Root() + "/backup/new.txt"), "copied") << ReadText(Host("timer.out"));
  // The server's file was compared as a private copy, deleted once the person said so.
  std::istringstream compared(ReadText(Host("compared")));
  std::string left, copy, content;
  std::getline(compared, left);
  std::getline(compared, copy);
  std::getline(compared, content);
  EXPECT_EQ(left, Host("left/both.txt"));
  EXPECT_EQ(content, "server");
  EXPECT_TRUE(copy.starts_with(platform::win::PrivateTempFolder() + "/")) << copy;
  EXPECT_FALSE(std::filesystem::exists(copy)) << copy;
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("timer.out"));
}

}  // namespace
}  // namespace scheduler::program_testing
