#include "profile/OptionColumns.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "profile/ProfileOptionValue.h"

namespace profile {
namespace {

using platform::forms::MainLoop;
using platform::forms::MainLoopScope;
using platform::forms::VirtualClock;
using P = tSyncProfileBase;

class OptionColumnsTest : public ::testing::Test {
 protected:
  VirtualClock clock_{platform::win::EncodeDate(2024, 6, 1) + 0.5};
  MainLoop loop_{clock_};
  MainLoopScope scope_{loop_};
};

std::vector<const OptionField*> AllFields() {
  std::vector<const OptionField*> fields;
  for (const OptionColumn& c : OptionColumnTable()) {
    for (const OptionField& field : c.fields) fields.push_back(&field);
  }
  return fields;
}

// Values that differ from a new profile's, in the text the tool takes.
std::vector<std::string> SampleTexts(const OptionField& field) {
  switch (field.kind) {
    case OptionKind::Flag:
      return {"yes", "no"};
    case OptionKind::Number:
      return {std::to_string(field.low), std::to_string(field.high),
              std::to_string((field.low + (field.high - field.low) / 3) | field.requiredBits)};
    case OptionKind::Real:
      return {"2.5", "-1.25"};
    case OptionKind::DateTime:
      return {"2024-06-01 08:15:00", "2031-12-24 23:59:00"};
    case OptionKind::TimeOfDay:
      return {"22:30", "06:05"};
    case OptionKind::AdditionalTime:
      return {"06:45", "off"};
    case OptionKind::Path:
      return {"C:\\Sample", "sftp://backup.example/archive"};
    case OptionKind::Text:
    case OptionKind::Secret:
      return {"C:\\Sample", "x"};
  }
  return {};
}

// Fields kept only while another field holds a value: that setting first.
const std::map<std::string, std::pair<std::string, std::string>> kKeptOnlyWith = {
    {"LeftNet.UserName", {"LeftNet.Use", "yes"}},
    {"RightNet.UserName", {"RightNet.Use", "yes"}},
    {"LeftNet.Password", {"LeftNet.Use", "yes"}},
    {"RightNet.Password", {"RightNet.Use", "yes"}},
    {"EngineOption1329Bit2", {"UseFileAgeFilter", "yes"}},
    {"ZipPackagesK", {"UseZipPackages", "yes"}},
};

// A relative age limit is stored with the date filters off: it changes their columns too.
const std::set<std::string> kAgeLimits = {"AgeLimitHours", "MaxAgeDays", "MinAgeDays"};

bool Within(std::size_t column, const OptionColumn& c) {
  return column >= c.column && column < c.column + std::size_t(c.width);
}

// Whether the bytes differ only within the field's column.
testing::AssertionResult ChangedOnlyWithin(const AnsiString& before, const AnsiString& after,
                                           const OptionField& field) {
  const OptionColumn& c = ColumnOfField(field);
  for (std::size_t i = 0; i < before.size(); ++i) {
    const std::size_t column = i + 1;
    bool inside = Within(column, c);
    if (kAgeLimits.contains(field.name)) {
      inside = inside || Within(column, ColumnOfField(*FindOptionField("FileDateFrom"))) ||
               Within(column, ColumnOfField(*FindOptionField("FileDateTo")));
    }
    if (!inside && before[i] != after[i]) {
      return testing::AssertionFailure() << "column " << column << " changed too";
    }
  }
  return testing::AssertionSuccess();
}

// Every field of the table, set by name from text as the profile tool sets it, is written
// into its own column only and reads back as the same text: a wrong column, width or codec
// in the table, or a range the tool accepts but the column cannot keep, fails here.
TEST_F(OptionColumnsTest, EveryFieldSetByNameIsKeptInItsColumnAndReadsBack) {
  for (const OptionField* field : AllFields()) {
    const OptionColumn& c = ColumnOfField(*field);
    for (const std::string& text : SampleTexts(*field)) {
      SCOPED_TRACE(std::string(field->name) + "=" + text + " (column " + std::to_string(c.column) +
                   ")");
      P profile;
      profile.SetAdvancedDefaults();
      if (const auto needs = kKeptOnlyWith.find(field->name); needs != kKeptOnlyWith.end()) {
        ASSERT_FALSE(SetOptionFromText(*FindOptionField(needs->second.first), profile,
                                       needs->second.second));
      }
      const AnsiString before = profile.EncodeOptions(true);
      ASSERT_EQ(SetOptionFromText(*field, profile, text), std::nullopt);
      const AnsiString after = profile.EncodeOptions(true);
      EXPECT_TRUE(ChangedOnlyWithin(before, after, *field));

      P read;
      ASSERT_TRUE(read.Decode(after));
      EXPECT_EQ(OptionValueText(*field, read), text);
    }
  }
}

TEST_F(OptionColumnsTest, TheTableCoversTheValueOnceInColumnOrderAndNamesEachFieldOnce) {
  std::size_t next = 1;
  std::set<std::string> names;
  for (const OptionColumn& c : OptionColumnTable()) {
    EXPECT_EQ(c.column, next) << "a gap or an overlap before column " << c.column;
    next = c.column + std::size_t(c.width);
    for (const OptionField& field : c.fields) {
      EXPECT_TRUE(names.insert(field.name).second) << field.name << " named twice";
      if (field.formerName) {
        EXPECT_TRUE(names.insert(field.formerName).second) << field.formerName << " named twice";
      }
      EXPECT_EQ(FindOptionField(field.name), &field);
      if (field.kind == OptionKind::Number) {
        EXPECT_LT(field.low, field.high) << field.name;
      }
    }
  }
  EXPECT_EQ(next, kOptionValueLength + 1);
  // The settings comparison leaves out the run state: these columns, as stored profiles
  // have always been compared.
  std::vector<std::pair<std::size_t, std::size_t>> runState;
  for (const auto& [first, last] : RunStateColumns()) runState.emplace_back(first, last);
  EXPECT_EQ(runState, (std::vector<std::pair<std::size_t, std::size_t>>{{1757, 1766},
                                                                        {1737, 1752},
                                                                        {1702, 1735},
                                                                        {1389, 1393},
                                                                        {1249, 1253},
                                                                        {1088, 1107},
                                                                        {1026, 1030},
                                                                        {994, 998}}));
  EXPECT_EQ(FindOptionField("NoSuchOption"), nullptr);
  for (const char* name : {"PartialFileUpdating", "DetectMoves", "KeepBackupVersions",
                           "UseFolderMasks", "TimerOn", "IntervalMinutes", "LeftFtp.Port"}) {
    EXPECT_NE(FindOptionField(name), nullptr) << name;
  }
}

TEST_F(OptionColumnsTest, AValueAFieldDoesNotTakeIsRefusedWithWhatItTakesAndChangesNothing) {
  struct Case {
    const char* name;
    const char* text;
    const char* told;  // part of the problem told
  };
  const Case cases[] = {
      {"PartialFileUpdating", "maybe", "yes or no"},
      {"CopierCount", "0", "from 1 to 100"},
      {"CopierCount", "101", "from 1 to 100"},
      {"IntervalMinutes", "12x", "a whole number"},
      {"SpeedLimit", "fast", "a number"},
      {"NextRun", "2024-13-01", "YYYY-MM-DD"},
      {"TimeWindow.WindowStart", "25:00", "HH:MM"},
      {"AdditionalTimes[0]", "later", "or off"},
      {"MachineName", "a-name-longer-than-sixteen-bytes", "at most 16 bytes"},
      {"LeftPath", "sftp://ann:secret@backup.example/archive", "without a password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    P profile;
    const OptionField* field = FindOptionField(c.name);
    ASSERT_NE(field, nullptr);
    const std::string before = OptionValueText(*field, profile);
    const auto problem = SetOptionFromText(*field, profile, c.text);
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find(c.name), std::string::npos) << *problem;
    EXPECT_NE(problem->find(c.told), std::string::npos) << *problem;
    EXPECT_EQ(OptionValueText(*field, profile), before);
  }
}

// --list-options tells what each option does: no option is listed with only the place that
// keeps it.
TEST_F(OptionColumnsTest, EveryListedOptionHasAMeaning) {
  for (const OptionField* field : StoredOptionFields()) {
    const std::string meaning = OptionMeaning(*field);
    EXPECT_FALSE(meaning.empty()) << field->name;
    EXPECT_EQ(meaning.find("kept in column"), std::string::npos) << field->name << ": " << meaning;
  }
}

TEST_F(OptionColumnsTest, TheMeaningsThatDecideWhatARunDoesNameTheirValues) {
  struct Case {
    const char* name;
    std::vector<const char*> told;  // parts of the meaning
  };
  const Case cases[] = {
      {"RightFtp.TlsMode", {"0 no TLS", "1 implicit", "2 explicit"}},
      {"LeftFtp.TlsMode", {"0 no TLS", "1 implicit", "2 explicit"}},
      {"RightFtp.AuthCommand", {"0 automatic", "1 \"AUTH TLS\"", "2 \"AUTH SSL\""}},
      {"RightFtp.TransportMethod", {"3 SFTP", "4 WebDAV", "6 S3"}},
      {"ExactMirror", {"deleted", "AllowDeletions=yes"}},
      {"AllowDeletions", {"unattended", "deletes"}},
      {"UnattendedMode", {"unattended"}},
      {"SourceWins", {"AllowOverwriteNewer"}},
      {"DeletePercentLimit", {"percent", "deletes nothing"}},
      {"RunUponShutdown", {"log-on", "/STARTUP"}},
      {"EncryptionMode", {"1 file encryption with 3DES", "2 file encryption with AES"}},
      {"EngineOption709", {"not used by this program"}},
  };
  for (const Case& c : cases) {
    const OptionField* field = FindOptionField(c.name);
    ASSERT_NE(field, nullptr) << c.name;
    const std::string meaning = OptionMeaning(*field);
    for (const char* part : c.told) {
      EXPECT_NE(meaning.find(part), std::string::npos) << c.name << ": " << meaning;
    }
  }
}

// A field given a name of its own is still found by the name stored scripts used before.
TEST_F(OptionColumnsTest, ARenamedOptionIsFoundByItsFormerNameToo) {
  const std::pair<const char*, const char*> renamed[] = {
      {"UnattendedMode", "EngineOption1067"},
      {"SourceWins", "EngineOption1072F"},
      {"RecursiveListingsAllowed", "EngineOption1066"},
      {"StartWithCompleteRun", "EngineOption1256Bit2"},
      {"RightFtp.TimeOffsetHours", "RightFtp.ExtraValue"},
  };
  for (const auto& [name, former] : renamed) {
    const OptionField* field = FindOptionField(name);
    ASSERT_NE(field, nullptr) << name;
    EXPECT_EQ(FindOptionField(former), field) << former;
    EXPECT_STREQ(field->name, name);
  }
}

TEST_F(OptionColumnsTest, PasswordsAndURLsThatHoldOneAreKnownAsSuch) {
  P profile;
  profile.LeftPath = u"sftp://ann@backup.example/archive";
  EXPECT_FALSE(HoldsPassword(*FindOptionField("LeftPath"), profile));
  profile.LeftPath = u"sftp://ann:secret@backup.example/archive";
  EXPECT_TRUE(HoldsPassword(*FindOptionField("LeftPath"), profile));
  EXPECT_TRUE(HoldsPassword(*FindOptionField("EncryptionPassword"), profile));
  EXPECT_FALSE(HoldsPassword(*FindOptionField("MachineName"), profile));
}

}  // namespace
}  // namespace profile
