/*
 * Checks the text getters against a table of getter, key and English default, first with no
 * translations loaded and then with one translation for each row. The translation table is a
 * single object shared by the whole process, so the fixture empties it after each of its tests.
 * The failure-word check and the fixed tables are tested without the fixture, as those tests add
 * no translations.
 */
#include "base/LocalisableTexts.h"

#include <gtest/gtest.h>

#include "platform/win/Exception.h"
#include "platform/win/Text.h"

namespace base {
namespace {

// The pointer type admits getters that return WideString; the two that return AnsiString don't fit
// and are checked by name in the tests.
struct Getter {
  WideString (*get)();
  const char* key;
  const char* english;
};

// Nothing ties this list to the header, so a new getter is tested only once it has a row here.
// Blanks at either end of a default, as in " seconds, ", are part of the expected text.
constexpr Getter kGetters[] = {
    {txtOK, "txtOK", "OK"},
    {txtCancel, "txtCancel", "Cancel"},
    {txtSkip, "txtSkip", "Skip"},
    {txtWeek, "txtWeek", "Week"},
    {txtMonth, "txtMonth", "Month"},
    {txtQuarter, "txtQuarter", "Quarter"},
    {txtError, "txtError", "Error"},
    {txtUnknown, "txtUnknown", "unknown"},
    {txtWaitingForExternal, "txtWaitingForExternal", "Waiting for external command to complete"},
    {txtCouldNotOpenINIFile, "txtCouldNotOpenINIFile", "Could not open INI file"},
    {qRetry, "qRetry", "Retry"},
    {txtOperationCanceled, "txtOperationCanceled", "Operation Canceled"},
    {txtErrorExecuting, "txtErrorExecuting", "Error executing"},
    {txtExecuted, "txtExecuted", "Executed"},
    {txtStillRunning, "txtStillRunning",
     "The command is still running, but the waiting period is over so we continue."},
    {txtExecutedSuccessfully, "txtExecutedSuccessfully", "Executed successfully"},
    {txtDecisionTitle, "txtDecisionTitle", "Question"},
    {txtHINWEISin, "txtHINWEISin", "NOTE: in "},
    {txtSekundenwird, "txtSekundenwird", " seconds, "},
    {txtAlsAntwort, "txtAlsAntwort", " will be assumed."},
    {sHinweis, "sHinweis", "NOTE"},
    {userioDecisionTitle, "userioDecisionTitle", "Question"},
    {DefaultInputCaption, "DefaultInputCaption", "Please specify:"},
    {txtButtonNo, "txtButtonNo", "&No"},
    {txtButtonYes, "txtButtonYes", "&Yes"},
    {txtNo, "txtNo", "No"},
    {txtYes, "txtYes", "Yes"},
    {txtButtonCancel, "txtButtonCancel", "&Cancel"},
    {txtSourceFile, "txtSourceFile", "Source File"},
    {txtDestinationFile, "txtDestinationFile", "Destination File"},
    {txtTargetFile, "txtTargetFile", "Target File"},
    {txtTurnOffWarning, "txtTurnOffWarning", "Turn this warning off"},
    {txtChoices, "txtChoices", " Choices "},
    {txtProgress, "txtProgress", "Progress"},
    {qAbort, "qAbort", "Do you wish to cancel the operation?"},
    {txtPause, "txtPause", "Pause"},
    {txtContinue, "txtContinue", "Continue"},
    {txtQuit, "txtQuit", "Quit"},
    {txtFiles, "txtFiles", "Files"},
};

class LocalisableTextsTest : public testing::Test {
 protected:
  // Entries left behind would replace the defaults in a later test, and adding the same key again
  // would throw.
  void TearDown() override { Translations().Clear(); }
};

TEST_F(LocalisableTextsTest, EveryGetterGivesItsEnglishDefault) {
  for (const auto& g : kGetters) EXPECT_EQ(g.get(), platform::win::AnsiToWide(g.english)) << g.key;
  EXPECT_EQ(txtWebSpaceIsFull(), "Your WebDAV storage space is full.");
  EXPECT_EQ(txtFileNotAcceptedPossiblyTooBig(),
            "File not accepted, possibly too big or disallowed name");
  EXPECT_EQ(YesNoText(true), u"Yes");
  EXPECT_EQ(YesNoText(false), u"No");
}

TEST_F(LocalisableTextsTest, EveryGetterLooksUpItsOwnKey) {
  // The value carries the key, so a getter that asks for the wrong key fails even where two
  // getters share a default, as the two "Question" titles do.
  for (const auto& g : kGetters) Translations().Add(g.key, std::string("T:") + g.key);
  Translations().Add("TXTWEBSPACEISFULL", "Voll");  // keys ignore case
  for (const auto& g : kGetters)
    EXPECT_EQ(g.get(), platform::win::AnsiToWide(std::string("T:") + g.key)) << g.key;
  EXPECT_EQ(txtWebSpaceIsFull(), "Voll");
  EXPECT_EQ(LookupText("  txtOK ", "OK"), "T:txtOK");
  // This key has no translation, so the default comes back widened: byte E4 becomes U+00E4.
  EXPECT_EQ(LocalizedTextW("txtNone", "Fallback \xE4"), u"Fallback \u00E4");
  // Differs from the "txtOK" added by the loop only in case, so it counts as a duplicate.
  EXPECT_THROW(Translations().Add("txtok", "again"), platform::win::Exception);
}

// "Nothing to be done" passes although it contains the letters "not", while "Access granted" is a
// failure because of "ACCESS".
TEST(IsFailureText, LooksForWordsNotMeanings) {
  struct Case {
    const char* text;
    bool failure;
  } cases[] = {
      {"Success", false},
      {"Nothing to be done", false},
      {"INCOMPLETE: 3 files", true},
      {"Access granted", true},
      {"0 errors", true},
      {"could not start", true},
      {"Canceled by user", true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsFailureText(c.text), c.failure) << c.text;
}

// Pins entries by index, the last one included in four of the tables, so an inserted or moved
// entry shows up here.
TEST(FixedTextTables, HoldTheStoredWordsInOrder) {
  EXPECT_EQ(RunStateTexts[0], "");
  EXPECT_EQ(RunStateTexts[9], "Choice");
  EXPECT_EQ(CopyPhaseTexts[3], "FindingResumePoint");
  EXPECT_EQ(CopyPhaseTexts[13], "Verifying");
  EXPECT_EQ(ActionSymbolTexts[5], "\xEB\xE8");
  EXPECT_EQ(ActionSymbolTexts[8], "Clean OV");
  EXPECT_EQ(SwitchWords[1], "ON");
}

}  // namespace
}  // namespace base
