// The translation lookup and the English defaults of the text getters.
#include "base/LocalisableTexts.h"

#include "base/BasicUtils.h"
#include "base/TextHelpers.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"

namespace base {

// Keys are held in upper case, so "txtOK" and "TXTOK" are the same key and the second one throws,
// leaving the first text in place. Blanks around a key are kept here while LookupText trims them,
// so keys must come in without any.
void TranslationTable::Add(std::string_view key, std::string_view value) {
  // The map holds the text's index, taken before the text is appended: the third text gets 2.
  // Nothing may remove or reorder single values, or the indexes of the others would point to wrong
  // texts.
  const auto [entry, added] = keys_.emplace(UpperCaseAscii(key), values_.size());
  if (!added) throw platform::win::Exception("Duplicate text key: " + AnsiString(key));
  values_.emplace_back(value);
}

// Both go together, as the indexes in keys_ mean nothing without values_.
void TranslationTable::Clear() {
  keys_.clear();
  values_.clear();
}

// Null when the key is unknown. The pointer leads into the table, so use or copy the text before
// the next Add or Clear.
const AnsiString* TranslationTable::Find(std::string_view key) const {
  const auto entry = keys_.find(UpperCaseAscii(key));
  if (entry == keys_.end() || entry->second >= values_.size()) return nullptr;
  return &values_[entry->second];
}

// Built at the first call, so it can be used while other static objects are still being set up.
// All getters share this one table, and its methods take no lock.
TranslationTable& Translations() {
  static TranslationTable table;
  return table;
}

// A translation counts as soon as its key exists: an empty one is returned as empty, not replaced
// by the default. The text is copied, so it outlasts a later Clear.
AnsiString LookupText(std::string_view key, std::string_view defaultText) {
  const AnsiString* translation = Translations().Find(TrimBlanks(key));
  return translation ? *translation : AnsiString(defaultText);
}

AnsiString LocalizedTextA(std::string_view key, std::string_view defaultText) {
  return LookupText(key, defaultText);
}

// Converts after the lookup, so translation and default alike go through AnsiToWide and must be in
// the encoding it expects.
WideString LocalizedTextW(std::string_view key, std::string_view defaultText) {
  return platform::win::AnsiToWide(LookupText(key, defaultText));
}

// Like the getters below, it looks its text up at each call: a translation added later shows at
// the next call, while a text kept by the caller stays as it was.
WideString txtOK() {
  return LocalizedTextW("txtOK", "OK");
}
WideString txtCancel() {
  return LocalizedTextW("txtCancel", "Cancel");
}
WideString txtSkip() {
  return LocalizedTextW("txtSkip", "Skip");
}
WideString txtWeek() {
  return LocalizedTextW("txtWeek", "Week");
}
WideString txtMonth() {
  return LocalizedTextW("txtMonth", "Month");
}
WideString txtQuarter() {
  return LocalizedTextW("txtQuarter", "Quarter");
}
WideString txtError() {
  return LocalizedTextW("txtError", "Error");
}
WideString txtUnknown() {
  return LocalizedTextW("txtUnknown", "unknown");
}
WideString txtWaitingForExternal() {
  return LocalizedTextW("txtWaitingForExternal", "Waiting for external command to complete");
}
WideString txtCouldNotOpenINIFile() {
  return LocalizedTextW("txtCouldNotOpenINIFile", "Could not open INI file");
}
WideString qRetry() {
  return LocalizedTextW("qRetry", "Retry");
}
WideString txtOperationCanceled() {
  return LocalizedTextW("txtOperationCanceled", "Operation Canceled");
}
WideString txtErrorExecuting() {
  return LocalizedTextW("txtErrorExecuting", "Error executing");
}
WideString txtExecuted() {
  return LocalizedTextW("txtExecuted", "Executed");
}
WideString txtStillRunning() {
  return LocalizedTextW(
      "txtStillRunning",
      "The command is still running, but the waiting period is over so we continue.");
}
WideString txtExecutedSuccessfully() {
  return LocalizedTextW("txtExecutedSuccessfully", "Executed successfully");
}
WideString txtDecisionTitle() {
  return LocalizedTextW("txtDecisionTitle", "Question");
}
// This text and the next two carry their own blanks, so that values can be set between them:
// "NOTE: in " 10 " seconds, " Yes " will be assumed." Lookup trims keys but not texts, so
// translations must bring these blanks too.
WideString txtHINWEISin() {
  return LocalizedTextW("txtHINWEISin", "NOTE: in ");
}
WideString txtSekundenwird() {
  return LocalizedTextW("txtSekundenwird", " seconds, ");
}
WideString txtAlsAntwort() {
  return LocalizedTextW("txtAlsAntwort", " will be assumed.");
}
WideString sHinweis() {
  return LocalizedTextW("sHinweis", "NOTE");
}
// Same default as txtDecisionTitle under a key of its own: translating one leaves the other in
// English.
WideString userioDecisionTitle() {
  return LocalizedTextW("userioDecisionTitle", "Question");
}
WideString DefaultInputCaption() {
  return LocalizedTextW("DefaultInputCaption", "Please specify:");
}
// The "&" marks the button's access key in Windows captions. txtNo has the plain word for running
// text, and each is translated by itself.
WideString txtButtonNo() {
  return LocalizedTextW("txtButtonNo", "&No");
}
WideString txtButtonYes() {
  return LocalizedTextW("txtButtonYes", "&Yes");
}
WideString txtNo() {
  return LocalizedTextW("txtNo", "No");
}
WideString txtYes() {
  return LocalizedTextW("txtYes", "Yes");
}
WideString txtButtonCancel() {
  return LocalizedTextW("txtButtonCancel", "&Cancel");
}
WideString txtSourceFile() {
  return LocalizedTextW("txtSourceFile", "Source File");
}
WideString txtDestinationFile() {
  return LocalizedTextW("txtDestinationFile", "Destination File");
}
WideString txtTargetFile() {
  return LocalizedTextW("txtTargetFile", "Target File");
}
WideString txtTurnOffWarning() {
  return LocalizedTextW("txtTurnOffWarning", "Turn this warning off");
}
WideString txtChoices() {
  return LocalizedTextW("txtChoices", " Choices ");
}
WideString txtProgress() {
  return LocalizedTextW("txtProgress", "Progress");
}
WideString qAbort() {
  return LocalizedTextW("qAbort", "Do you wish to cancel the operation?");
}
WideString txtPause() {
  return LocalizedTextW("txtPause", "Pause");
}
WideString txtContinue() {
  return LocalizedTextW("txtContinue", "Continue");
}
WideString txtQuit() {
  return LocalizedTextW("txtQuit", "Quit");
}
WideString txtFiles() {
  return LocalizedTextW("txtFiles", "Files");
}
// This getter and the next return the narrow text as the table holds it, without the conversion to
// wide characters.
AnsiString txtWebSpaceIsFull() {
  return LocalizedTextA("txtWebSpaceIsFull", "Your WebDAV storage space is full.");
}
AnsiString txtFileNotAcceptedPossiblyTooBig() {
  return LocalizedTextA("txtFileNotAcceptedPossiblyTooBig",
                        "File not accepted, possibly too big or disallowed name");
}

// Gives the translated word, so the result is for display and cannot be compared with "Yes" or
// "No".
WideString YesNoText(bool value) {
  return value ? txtYes() : txtNo();
}

// Looks for pieces of English words: "INCOMPL" is found in "INCOMPLETE", "FAIL" in "FAILED" and
// "FAILURE". The list is not translated, so a message in another language counts only if it
// happens to contain one of them.
bool IsFailureText(std::string_view text) {
  static const std::vector<AnsiString> kFailureWords = {
      "INCOMPL", "FAIL", "CANCEL", "ABORT", "ERROR", "INSUFF", "PROBL", "NOT START", "ACCESS"};
  return ContainsAnyTextA(text, kFailureWords);
}

}  // namespace base
