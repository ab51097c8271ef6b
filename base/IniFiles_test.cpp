/*
 * Runs two INI classes against real files in a temporary folder. TKZMemIniFile loads the text when
 * it is built, changes it in memory and writes it in UpdateFile, while TKZIniFile puts a change
 * into the file within the call itself. The tests lay out files, work on them through one or more
 * such objects and then compare the bytes, modes and names that are left. Some start from the
 * debris of an interrupted rewrite, made by hand or by killing a forked writer, and check what the
 * next load or rewrite makes of it. One test needs no file and covers the hashed list alone.
 */
#include "base/IniFiles.h"

#include <acl/libacl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "base/RetryPause.h"
#include "platform/win/FormatSettings.h"
#include "platform/win/TempFolder.h"
#include "platform/win/Text.h"
#include "testing/Processes.h"
#include "testing/TempTree.h"

namespace base {
namespace {

namespace win = platform::win;
using Lines = std::vector<AnsiString>;

// gtest builds a new fixture for each test, so no file carries over from one to the next. The
// retry pause is replaced by an empty function, so a rewrite that has to retry doesn't slow the
// run.
class IniFiles : public ::testing::Test {
 protected:
  AnsiString Name(const std::string& file) const { return win::WideToAnsi(folder_.Path(file)); }
  // A missing file reads as "?", which none of the expected texts equals, so a comparison can tell
  // it from an empty file.
  std::string Read(const std::string& file) const { return folder_.ReadFile(file).value_or("?"); }
  mode_t Mode(const std::string& file) const {
    // Zeroed first, so that a failed stat yields mode 0 and the comparison with 0600 fails instead
    // of reading garbage.
    struct stat info {};
    ::stat(folder_.Host(file).c_str(), &info);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    return info.st_mode & 07777;
  }
  // The iterator gives the entries in no defined order, so they are sorted to be comparable with a
  // fixed list. Lock, backup and temporary files are listed too.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Root())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::TempTree folder_{win::PrivateTempFolder()};
  ScopedRetryPause noPause_{[](int) {}};
};

TEST_F(IniFiles, MemoryFileReadsTheLinesAsTheyAreTrimmedAndFindsTheLastOfEqualNames) {
  // CR LF, a lone LF and a lone CR each end a line here. The first line stands before any section
  // and turns up in none of the results below.
  folder_.WriteFile("a.ini",
                    "dropped=before any section\r\n"
                    "[Main]\r\n"
                    "; a comment=1\r\n"
                    "  Key = 1\r\n"
                    "key=2\n"
                    "  spaced  =  value with blanks   \r"
                    "bare line\r\n"
                    "[ Other ]\r\n"
                    "x=other\r\n"
                    "[MAIN]\r\n"
                    "late=yes\r\n");
  TKZMemIniFile ini(Name("a.ini"));
  EXPECT_FALSE(ini.Modified);
  // The later "[MAIN]" hides the first section of that name.
  EXPECT_EQ(ini.ReadString("main", "late", "-"), "yes");
  // Sections of equal name are not merged: "[MAIN]" has no such key, and the search doesn't go
  // back to "[Main]", which has two.
  EXPECT_EQ(ini.ReadString("main", "key", "-"), "-");
  EXPECT_EQ(ini.ReadString("Other", "X", "-"), "other");
  EXPECT_EQ(ini.ReadString("nothing", "x", "default"), "default");

  Lines sections, names, values;
  ini.ReadSections(sections);
  EXPECT_EQ(sections, (Lines{"Main", "Other", "MAIN"}));
  // This removes the last section of that name and no other, so "[Main]" becomes reachable and its
  // keys can be read from here on.
  ini.EraseSection("main");
  EXPECT_EQ(ini.ReadString("MAIN", "Key", "-"), "2");
  EXPECT_EQ(ini.ReadString("Main", "SPACED", "-"), "  value with blanks");
  ini.ReadSection("Main", names);
  // The comment line is gone altogether, while the line without "=" stays and counts as a key with
  // an empty name.
  EXPECT_EQ(names, (Lines{"Key", "key", "spaced", ""}));
  ini.ReadSectionValues("Main", values);
  // Lines lose the blanks at both ends, and names also those before "=". Blanks right after "="
  // belong to the value and stay, so "  Key = 1" becomes "Key= 1".
  EXPECT_EQ(values, (Lines{"Key= 1", "key=2", "spaced=  value with blanks", "bare line"}));
  EXPECT_TRUE(ini.ValueExists("main", "SPACED"));
  EXPECT_FALSE(ini.ValueExists("main", "late"));
}

TEST_F(IniFiles, EqualNamesInASectionReadTheLastOne) {
  folder_.WriteFile("dup.ini", "[S]\r\nname=1\r\nname=2\r\n");
  TKZMemIniFile ini(Name("dup.ini"));
  EXPECT_EQ(ini.ReadString("S", "name", ""), "2");
  // One call deletes one line, the last match, so the earlier "name=1" comes back into view.
  ini.DeleteKey("S", "NAME");
  EXPECT_EQ(ini.ReadString("S", "name", ""), "1");
}

TEST_F(IniFiles, OnlyChangesAreWrittenThroughATemporaryFileThatOnlyTheOwnerMayRead) {
  TKZMemIniFile ini(Name("new.ini"));
  ini.WriteString("Main", "a", "1");
  ini.WriteString("Main", "b", "2");
  ini.WriteString("Second", "c", "3");
  EXPECT_TRUE(ini.Modified);
  ini.UpdateFile();
  EXPECT_FALSE(ini.Modified);
  // The memory file puts an empty line after each section, the last one included.
  EXPECT_EQ(Read("new.ini"), "[Main]\r\na=1\r\nb=2\r\n\r\n[Second]\r\nc=3\r\n\r\n");
  EXPECT_EQ(Mode("new.ini"), 0600u);
  // The lock file stays after the rewrite and the temporary file doesn't. There is no backup,
  // because there was no old file to keep.
  EXPECT_EQ(Files(), (std::vector<std::string>{"new.ini", "new.ini.lock"}));

  ini.WriteString("main", "a", "1");  // the section matches without regard to case
  // Writing the value that is already there is no change, so a later UpdateFile has nothing to
  // save.
  EXPECT_FALSE(ini.Modified);
  ini.WriteString("Main", "a", "one");
  EXPECT_TRUE(ini.Modified);
}

TEST_F(IniFiles, ARewriteKeepsTheOldFileAsBackupWithItsOwnerGroupModeAndAcl) {
  folder_.WriteFile("s.ini", "[Main]\r\nold=1\r\n");
  // The entry for user 4711 can't be expressed in mode bits, so copying the mode alone would lose
  // it. The resulting mode is 0644, which also differs from the 0600 that a new file gets.
  acl_t acl = acl_from_text("u::rw-,u:4711:r--,g::r--,m::r--,o::r--");
  ASSERT_EQ(acl_set_file(folder_.Host("s.ini").c_str(), ACL_TYPE_ACCESS, acl), 0);
  acl_free(acl);
  struct stat before {};
  ::stat(folder_.Host("s.ini").c_str(), &before);

  TKZMemIniFile ini(Name("s.ini"));
  ini.WriteString("Main", "new", "2");
  ini.UpdateFile();

  EXPECT_EQ(Read("s.ini"), "[Main]\r\nold=1\r\nnew=2\r\n\r\n");
  EXPECT_EQ(Read("s.ini.bak"), "[Main]\r\nold=1\r\n");
  struct stat after {};
  ::stat(folder_.Host("s.ini").c_str(), &after);
  // The rewritten file is a new one put in place of the old, so owner, group, mode and ACL have to
  // be carried over explicitly.
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mode, before.st_mode);
  acl = acl_get_file(folder_.Host("s.ini").c_str(), ACL_TYPE_ACCESS);
  // Numeric IDs keep the text the same whether or not the machine has a user 4711. The returned
  // string is allocated by libacl and has to go back through acl_free.
  char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
  EXPECT_STREQ(text, "user::rw-,user:4711:r--,group::r--,mask::r--,other::r--");
  acl_free(text);
  acl_free(acl);
}

TEST_F(IniFiles, BackupsRotateUnlessTheSecondIsMuchLarger) {
  // With 500 and 2000 bytes the second backup stays and the first is overwritten. With 1500 and
  // 2000 the first replaces the second, and without a second backup the first moves into the free
  // place.
  const struct {
    std::size_t bakSize;
    std::size_t bak2Size;
    std::size_t keptBak2Size;
  } cases[] = {{500, 2000, 2000}, {1500, 2000, 1500}, {500, 0, 500}};
  for (const auto& c : cases) {
    folder_.WriteFile("r.ini", "[A]\r\nx=1\r\n");
    folder_.WriteFile("r.ini.bak", std::string(c.bakSize, 'b'));
    // The round before left a second backup, which would turn a case of size 0 into a different
    // one.
    std::filesystem::remove(folder_.Host("r.ini.bak2"));
    if (c.bak2Size) folder_.WriteFile("r.ini.bak2", std::string(c.bak2Size, 'c'));
    TKZMemIniFile ini(Name("r.ini"));
    ini.WriteString("A", "x", "2");
    ini.UpdateFile();
    EXPECT_EQ(Read("r.ini.bak"), "[A]\r\nx=1\r\n");
    EXPECT_EQ(Read("r.ini.bak2").size(), c.keptBak2Size) << c.bakSize << "/" << c.bak2Size;
  }
}

// A start keeps the settings as it found them, by the rewrite's rule, and leaves the file
// itself as it was.
TEST_F(IniFiles, AStartKeepsTheFileAsItsFirstBackupByTheRewritesRule) {
  const struct {
    std::size_t bakSize;  // 0: none
    std::size_t bak2Size;
    std::size_t keptBak2Size;
  } cases[] = {{0, 0, 0}, {500, 0, 500}, {1500, 2000, 1500}, {500, 2000, 2000}};
  for (const auto& c : cases) {
    folder_.WriteFile("s.ini", "[A]\r\nx=1\r\n");
    ::chmod(folder_.Host("s.ini").c_str(), 0600);
    for (const auto& [name, size] :
         {std::pair{"s.ini.bak", c.bakSize}, {"s.ini.bak2", c.bak2Size}}) {
      std::filesystem::remove(folder_.Host(name));
      if (size) folder_.WriteFile(name, std::string(size, 'b'));
    }
    // Called directly, without an INI object: the text must end up in the backup while the file
    // itself stays in place.
    RotateIniBackups(folder_.Path("s.ini"));
    EXPECT_EQ(Read("s.ini"), "[A]\r\nx=1\r\n");
    EXPECT_EQ(Read("s.ini.bak"), "[A]\r\nx=1\r\n") << c.bakSize << "/" << c.bak2Size;
    EXPECT_EQ(Mode("s.ini.bak"), 0600u);
    // A missing second backup has to count as size 0 here, so Read with its one-character "?"
    // won't do.
    EXPECT_EQ(folder_.ReadFile("s.ini.bak2").value_or("").size(), c.keptBak2Size)
        << c.bakSize << "/" << c.bak2Size;
  }
  // Without a file there is nothing to keep, and the call must return without an exception and
  // without creating an empty backup.
  RotateIniBackups(folder_.Path("none.ini"));
  EXPECT_FALSE(folder_.Exists("none.ini.bak"));
}

TEST_F(IniFiles, AMissingFileLoadsFromItsFirstBackup) {
  // The backups appear from the highest number down, and each round expects the one just written.
  // So ".bak" wins over ".bak2", that over ".bak3", and ".bak4" serves when it is alone.
  for (const char* name : {"m.ini.bak4", "m.ini.bak3", "m.ini.bak2", "m.ini.bak"}) {
    folder_.WriteFile(name, std::string("[S]\r\nfrom=") + name + "\r\n");
    EXPECT_EQ(TKZMemIniFile(Name("m.ini")).ReadString("S", "from", ""), name);
  }
  folder_.WriteFile("m.ini", "[S]\r\nfrom=m.ini\r\n");
  EXPECT_EQ(TKZMemIniFile(Name("m.ini")).ReadString("S", "from", ""), "m.ini");
}

TEST_F(IniFiles, ACrashBeforeTheRenameLeavesTheOldTextReadable) {
  // What a rewrite leaves when it stops after writing the new text: F moved
  // to F.bak, the new text in the temporary file.
  folder_.WriteFile("c.ini.bak", "[S]\r\nv=old\r\n");
  folder_.WriteFile("c.ini.12345.$$$", "[S]\r\nv=new\r\n");
  TKZMemIniFile ini(Name("c.ini"));
  // The text in the temporary file is ignored even though it is newer, since nothing tells whether
  // it was written to its end.
  EXPECT_EQ(ini.ReadString("S", "v", ""), "old");
  ini.WriteString("S", "w", "1");
  ini.UpdateFile();
  EXPECT_EQ(Read("c.ini"), "[S]\r\nv=old\r\nw=1\r\n\r\n");
}

// Readers in another process never find the file missing or half-written.
TEST_F(IniFiles, TheFileIsThereWholeWhileItIsRewritten) {
  folder_.WriteFile("w.ini", "[S]\r\nv=0\r\n");
  const bool neverMissing = test_support::RunInTwoProcesses([&](int process) {
    if (process == 0) {
      TKZMemIniFile ini(Name("w.ini"));
      for (int round = 1; round <= 40; ++round) {
        ini.WriteString("S", "v", std::to_string(round));
        ini.UpdateFile();
      }
      // The file "done" is the signal between the two processes: the writer creates it after its
      // last rewrite, and the reader stops when it sees it.
      folder_.WriteFile("done", "");
      return true;
    }
    // The limit on the reads ends the loop even if the writer fails before it creates "done".
    for (int read = 0; read < 1'000'000 && !folder_.Exists("done"); ++read) {
      const auto content = folder_.ReadFile("w.ini");
      if (!content || !content->starts_with("[S]\r\nv=") || !content->ends_with("\r\n"))
        return false;
    }
    return true;
  });
  EXPECT_TRUE(neverMissing);
  EXPECT_EQ(Read("w.ini"), "[S]\r\nv=40\r\n\r\n");
  // The backup holds the text of the round before the last, as each rewrite keeps the file it
  // replaces.
  EXPECT_EQ(Read("w.ini.bak"), "[S]\r\nv=39\r\n\r\n");
}

TEST_F(IniFiles, TemporaryFilesOfWritersThatDiedGoWithTheNextRewrite) {
  // The first two names have a number between the file name and ".$$$" and must go. "x1" is no
  // number and "e.ini" is another file, so those two must stay.
  for (const char* name : {"d.ini.12345.$$$", "d.ini.7.$$$", "d.ini.x1.$$$", "e.ini.1.$$$"}) {
    folder_.WriteFile(name, "left over");
  }
  TKZMemIniFile ini(Name("d.ini"));
  ini.WriteString("S", "v", "1");
  ini.UpdateFile();
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"d.ini", "d.ini.lock", "d.ini.x1.$$$", "e.ini.1.$$$"}));
}

// Starts a writer that rewrites the file until it dies, and kills it while its temporary file
// is there, as a crash or kill -9 in the middle of a rewrite does. False when no rewrite was
// caught in time.
bool KillAWriterInItsRewrite(const AnsiString& name, const std::function<int()>& temporaryFiles) {
  const pid_t writer = ::fork();
  if (writer < 0) return false;
  // The child stays in this loop until it is killed, so it doesn't return into the test and run
  // the rest of it a second time.
  if (writer == 0) {
    TKZMemIniFile ini(name);
    for (int round = 0;; ++round) {
      ini.WriteString("S", "v", std::to_string(round));
      ini.UpdateFile();
    }
  }
  // The temporary file exists for a moment only, so the parent polls without a pause and gives up
  // after 20 seconds.
  bool caught = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!caught && std::chrono::steady_clock::now() < end) {
    if (temporaryFiles() == 0) continue;
    ::kill(writer, SIGSTOP);
    // SIGSTOP takes effect with a delay. WUNTRACED makes waitpid return once the writer has really
    // stopped, and from then on the folder no longer changes.
    int status = 0;
    ::waitpid(writer, &status, WUNTRACED);
    // The writer may have finished that rewrite between the first count and the stop, so the count
    // is repeated. If the file is gone, the writer runs on and the polling starts again.
    caught = temporaryFiles() > 0;
    if (!caught) ::kill(writer, SIGCONT);
  }
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  return caught;
}

TEST_F(IniFiles, TemporaryFilesOfKilledWritersGoWithTheNextRewriteOfEitherKind) {
  struct Case {
    const char* file;
    std::function<void(const AnsiString&)> rewrite;
  };
  const Case cases[] = {
      {"memory.ini",
       [](const AnsiString& name) {
         TKZMemIniFile ini(name);
         ini.WriteString("S", "next", "1");
         ini.UpdateFile();
       }},
      {"by-value.ini",
       [](const AnsiString& name) {
         TKZIniFile(win::AnsiToWide(name)).WriteString("S", "next", "1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto temporaryFiles = [&] {
      // The dot after the name keeps other files out, and the ending leaves out the lock file and
      // the backups, which begin the same way.
      return int(std::ranges::count_if(Files(), [&](const std::string& file) {
        return file.starts_with(std::string(c.file) + ".") && file.ends_with(".$$$");
      }));
    };
    ASSERT_TRUE(KillAWriterInItsRewrite(Name(c.file), temporaryFiles));
    // The killed writer did many rewrites or few, but just the one it died in may leave a file.
    ASSERT_EQ(temporaryFiles(), 1);
    c.rewrite(Name(c.file));
    EXPECT_EQ(temporaryFiles(), 0);
    EXPECT_EQ(TKZMemIniFile(Name(c.file)).ReadString("S", "next", ""), "1");
  }
}

TEST_F(IniFiles, AFailedRewriteKeepsTheChangesForTheNextAttempt) {
  int pauses = 0;
  // Takes the place of the fixture's empty pause in this test. With real waiting, 19 pauses of 250
  // ms would take 4.75 seconds.
  ScopedRetryPause counted([&](int milliseconds) {
    EXPECT_EQ(milliseconds, 250);
    ++pauses;
  });
  TKZMemIniFile ini(Name("missing-folder/x.ini"));
  ini.WriteString("S", "a", "1");
  try {
    ini.UpdateFile();
    FAIL() << "no exception";
  } catch (const EKZIniFileException& e) {
    EXPECT_NE(e.Code(), 0u) << "the code of the failed creation travels with the exception";
  }
  EXPECT_EQ(pauses, 19);
  // Modified must stay set after the failure, or the second UpdateFile below would see nothing to
  // write and the value would be lost.
  EXPECT_TRUE(ini.Modified);
  folder_.MakeFolder("missing-folder");
  ini.UpdateFile();
  EXPECT_EQ(Read("missing-folder/x.ini"), "[S]\r\na=1\r\n\r\n");
}

TEST_F(IniFiles, QuestionMarksInTheNameBecomeXAndWideNamesStayWhole) {
  TKZMemIniFile ini(Name("what?.ini"));
  EXPECT_EQ(ini.FileName(), folder_.Path("whatx.ini"));
  folder_.WriteFile("Настройки.ini", "[S]\r\nv=1\r\n");
  // This name is passed as wide text and skips the ANSI conversion that Name() does, which may not
  // be able to hold Cyrillic letters.
  TKZMemIniFile wide(folder_.Path("Настройки.ini"));
  EXPECT_EQ(wide.ReadString("S", "v", ""), "1");
}

TEST_F(IniFiles, TypedValuesReadBackAndBadTextGivesTheDefault) {
  // Fixes the separators and date patterns, so that the texts expected below don't depend on the
  // settings in force.
  win::ScopedFormatSettings formats{win::TFormatSettings{}};
  TKZMemIniFile ini(Name("typed.ini"));
  // The whole text must be a number: "1abc" isn't read as 1, and "0x" without digits or a value
  // beyond 32 bits gives the default of -1 as well.
  const struct {
    const char* text;
    int value;
  } integers[] = {{"0x1F", 31}, {"0X10", 16}, {"-12", -12}, {" 7", 7},          {"1abc", -1},
                  {"0x", -1},   {"", -1},     {"0xZZ", -1}, {"99999999999", -1}};
  for (const auto& c : integers) {
    ini.WriteString("T", "i", c.text);
    EXPECT_EQ(ini.ReadInteger("T", "i", -1), c.value) << c.text;
  }
  ini.WriteBool("T", "b", true);
  EXPECT_EQ(ini.ReadString("T", "b", ""), "1");
  EXPECT_TRUE(ini.ReadBool("T", "b", false));
  EXPECT_TRUE(ini.ReadBool("T", "missing", true));

  ini.WriteFloat("T", "f", 2.5);
  EXPECT_EQ(ini.ReadString("T", "f", ""), "2.5");
  EXPECT_EQ(ini.ReadFloat("T", "f", 0), 2.5);
  const TDateTime moment = 45292.75;  // 2024-01-01 18:00
  ini.WriteDateTime("T", "dt", moment);
  EXPECT_EQ(ini.ReadString("T", "dt", ""), "2024-01-01 18:00:00");
  EXPECT_EQ(ini.ReadDateTime("T", "dt", 0), moment);
  ini.WriteDate("T", "d", moment);
  // WriteDate keeps the whole days and WriteTime the fraction: 45292.75 splits into 45292.0 and
  // 0.75, which is 18 of 24 hours.
  EXPECT_EQ(ini.ReadDate("T", "d", 0), 45292.0);
  ini.WriteTime("T", "t", moment);
  EXPECT_EQ(ini.ReadString("T", "t", ""), "18:00:00");
  EXPECT_EQ(ini.ReadTime("T", "t", 0), 0.75);
  ini.WriteString("T", "bad", "not a date");
  EXPECT_EQ(ini.ReadDate("T", "bad", 1.0), 1.0);
  EXPECT_EQ(ini.ReadFloat("T", "bad", 1.5), 1.5);

  // The length is given explicitly, because the leading zero byte would otherwise end the string
  // at once.
  TMemoryStream in(std::string("\x00\x7f\xff", 3));
  ini.WriteBinaryStream("T", "bin", in);
  EXPECT_EQ(ini.ReadString("T", "bin", ""), "007FFF");
  TMemoryStream out(std::string("ab"));
  // Reading adds the bytes at the stream's position and doesn't clear what is there, so "ab"
  // survives in front of the three new ones.
  out.SetPosition(2);
  EXPECT_EQ(ini.ReadBinaryStream("T", "bin", out), 3);
  EXPECT_EQ(out.Bytes(), std::string("ab\x00\x7f\xff", 5));
  EXPECT_EQ(ini.ReadBinaryStream("T", "missing", out), 0);
}

TEST_F(IniFiles, SectionsWithAPrefixIgnoringCase) {
  TKZMemIniFile ini(Name("p.ini"));
  for (const char* section : {"Profile A", "profile b", "Main", "Prof"}) {
    ini.WriteString(section, "x", "1");
  }
  Lines found;
  ini.ReadSectionsWithPrefix("PROFILE", found);
  // The names come back in their own case and in file order. "Prof" is shorter than the prefix and
  // doesn't match.
  EXPECT_EQ(found, (Lines{"Profile A", "profile b"}));
}

TEST(KZHashedStringList, FindsTheLastEqualLineAndFollowsChanges) {
  EXPECT_EQ(TKZStringHash::Hash("AB"), 0x146u);
  TKZHashedStringList list;
  list.Add("a=1");
  list.Add("B=2");
  list.Add("A=3");
  list.Add("no separator");
  EXPECT_EQ(list.IndexOfName("a"), 2);
  EXPECT_EQ(list.IndexOf("b=2"), 1);
  EXPECT_EQ(list.IndexOfName("no separator"), -1);
  // Deleting moves the later lines down by one and Put changes a name in place, so a hash built by
  // the lookups above must not be used with its old positions.
  list.Delete(0);
  EXPECT_EQ(list.IndexOf("B=2"), 0);
  list.Put(1, "c=4");
  EXPECT_EQ(list.IndexOfName("A"), -1);
  EXPECT_EQ(list.IndexOfName("C"), 1);

  // With true the list tells upper from lower case.
  TKZHashedStringList exact(true);
  exact.Add("Name=1");
  EXPECT_EQ(exact.IndexOfName("name"), -1);
  EXPECT_EQ(exact.IndexOfName("Name"), 0);
}

TEST_F(IniFiles, FileBackedIniWritesEveryCallToTheFile) {
  {
    TKZIniFile ini(folder_.Path("f.ini"));
    ini.WriteString("Main", "a", "  padded  ");
    ini.WriteString("Main", "b", "2");
    ini.WriteString("Other", "c", "3");
    EXPECT_EQ(Mode("f.ini"), 0600u);
    // The second object works on the same file, and neither keeps a copy of its own: what one
    // deletes, the other no longer finds.
    TKZIniFile second(folder_.Path("f.ini"));
    EXPECT_EQ(second.ReadString("main", "A", ""), "padded");
    Lines names, sections, values;
    second.ReadSection("Main", names);
    EXPECT_EQ(names, (Lines{"a", "b"}));
    second.ReadSections(sections);
    EXPECT_EQ(sections, (Lines{"Main", "Other"}));
    second.ReadSectionValues("Main", values);
    EXPECT_EQ(values, (Lines{"a=padded", "b=2"}));
    EXPECT_TRUE(second.ValueExists("MAIN", "B"));
    second.DeleteKey("Main", "b");
    second.EraseSection("Other");
    EXPECT_FALSE(ini.ValueExists("Main", "b"));
    ini.ReadSections(sections);
    EXPECT_EQ(sections, (Lines{"Main"}));
  }
  // The blanks around "padded" are in the file and are trimmed by reading. Unlike the memory file,
  // this class adds no empty line after a section.
  EXPECT_EQ(Read("f.ini"), "[Main]\r\na=  padded  \r\n");

  // Building the object doesn't touch the missing folder: the write raises the error, and a read
  // just gives the default.
  TKZIniFile lost(folder_.Path("no-such-folder/f.ini"));
  try {
    lost.WriteString("S", "a", "1");
    FAIL() << "no exception";
  } catch (const EKZIniFileException& e) {
    EXPECT_EQ(e.Message(), u"Error 3 writing to INI file " + folder_.Path("no-such-folder/f.ini") +
                               u"\r\nThe system cannot find the path specified.");
    EXPECT_EQ(e.Code(), 3u);
  }
  EXPECT_EQ(lost.ReadString("S", "a", "default"), "default");
}

TEST_F(IniFiles, BothKindsReadTheSameWhateverTheLineEndsOrAUtf8Mark) {
  for (const std::string start : {"", "\xEF\xBB\xBF"}) {
    for (const std::string end : {"\r\n", "\n", "\r"}) {
      // The last line has no line end, so the new section added below must not be glued to "b=2".
      folder_.WriteFile("e.ini", start + "[Main]" + end + "a=1" + end + "[Other]" + end + "b=2");
      TKZIniFile(folder_.Path("e.ini")).WriteString("Main", "c", "3");
      TKZIniFile(folder_.Path("e.ini")).WriteString("New", "d", "4");
      TKZMemIniFile memory(Name("e.ini"));
      TKZIniFile file(folder_.Path("e.ini"));
      for (TKZCustomINIFile* ini :
           {static_cast<TKZCustomINIFile*>(&memory), static_cast<TKZCustomINIFile*>(&file)}) {
        Lines sections, values;
        ini->ReadSections(sections);
        EXPECT_EQ(sections, (Lines{"Main", "Other", "New"}));
        ini->ReadSectionValues("Main", values);
        EXPECT_EQ(values, (Lines{"a=1", "c=3"}));
        EXPECT_EQ(ini->ReadString("Other", "b", "-") + ini->ReadString("New", "d", "-"), "24");
      }
    }
  }
}

TEST_F(IniFiles, Utf16TextIsReportedAsAFileThatIsNotReadAndStaysUntouched) {
  // The length of 8 covers the two mark bytes and three UTF-16 characters, whose zero bytes would
  // cut the text short.
  const std::string utf16("\xFF\xFE[\0M\0]\0", 8);
  folder_.WriteFile("w.ini", utf16);
  try {
    TKZMemIniFile memory(Name("w.ini"));
    FAIL() << "no exception";
  } catch (const EKZIniFileException& e) {
    EXPECT_EQ(e.Message(), u"Cannot read file \"" + folder_.Path("w.ini") +
                               u"\". Data of this type is not supported.");
  }
  // The memory file fails as soon as it is built, since it loads there, while this class reports
  // the text when it is asked to write.
  TKZIniFile file(folder_.Path("w.ini"));
  try {
    file.WriteString("M", "a", "1");
    FAIL() << "no exception";
  } catch (const EKZIniFileException& e) {
    EXPECT_EQ(e.Message(), u"Error 1630 writing to INI file " + folder_.Path("w.ini") +
                               u"\r\nData of this type is not supported.");
  }
  EXPECT_EQ(Read("w.ini"), utf16);
}

}  // namespace
}  // namespace base
