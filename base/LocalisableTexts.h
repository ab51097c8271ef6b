// Localisable texts: getters named after their key, each with its English
// default, a translation table they consult, and the fixed text tables of the
// run engine and the scan.
#pragma once

#include <array>
#include <map>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::WideString;

// Translations by key (keys compare ignoring ASCII case). The program adds
// none, so every getter gives its English default; fill it before threads run.
class TranslationTable {
 public:
  // Throws platform::win::Exception for a key that is already there.
  void Add(std::string_view key, std::string_view value);
  void Clear();
  // The translation of the key, or nullptr.
  const AnsiString* Find(std::string_view key) const;

 private:
  std::map<AnsiString, size_t> keys_;  // upper-cased key -> index into values_
  std::vector<AnsiString> values_;
};

TranslationTable& Translations();

// The translation of the (trimmed) key, or the default.
AnsiString LookupText(std::string_view key, std::string_view defaultText);
AnsiString LocalizedTextA(std::string_view key, std::string_view defaultText);
// The same, widened from the system code page.
WideString LocalizedTextW(std::string_view key, std::string_view defaultText);

WideString txtOK();
WideString txtCancel();
WideString txtSkip();
WideString txtWeek();
WideString txtMonth();
WideString txtQuarter();
WideString txtError();
WideString txtUnknown();
WideString txtWaitingForExternal();
WideString txtCouldNotOpenINIFile();
WideString qRetry();
WideString txtOperationCanceled();
WideString txtErrorExecuting();
WideString txtExecuted();
WideString txtStillRunning();
WideString txtExecutedSuccessfully();
WideString txtDecisionTitle();
WideString txtHINWEISin();
WideString txtSekundenwird();
WideString txtAlsAntwort();
WideString sHinweis();
WideString userioDecisionTitle();
WideString DefaultInputCaption();
WideString txtButtonNo();
WideString txtButtonYes();
WideString txtNo();
WideString txtYes();
WideString txtButtonCancel();
WideString txtSourceFile();
WideString txtDestinationFile();
WideString txtTargetFile();
WideString txtTurnOffWarning();
WideString txtChoices();
WideString txtProgress();
WideString qAbort();
WideString txtPause();
WideString txtContinue();
WideString txtQuit();
WideString txtFiles();
AnsiString txtWebSpaceIsFull();
AnsiString txtFileNotAcceptedPossiblyTooBig();

// txtYes or txtNo.
WideString YesNoText(bool value);

// Whether a result text reports a failure: it holds, in any case, one of the
// words of failure ("FAIL", "ERROR", "CANCEL", "ACCESS", ...). It looks for
// words, not meanings: "0 errors" counts too.
bool IsFailureText(std::string_view text);

// --- Fixed text tables of the run engine and the scan --------------------------

inline constexpr std::array<std::string_view, 10> RunStateTexts = {
    "",         "Ready",     "Busy",    "Done",     "Problem",
    "Stopping", "Completed", "Warning", "Decision", "Choice"};

inline constexpr std::array<std::string_view, 14> CopyPhaseTexts = {
    "None",          "Copying",    "Moving",       "FindingResumePoint", "CopyingZIPFile",
    "Zipping",       "Encrypting", "Checksumming", "Retrying",           "CreatingTempFile",
    "WaitingForMD5", "Connecting", "Unzipping",    "Verifying"};

// Arrows of the symbol font, then the words.
inline constexpr std::array<std::string_view, 9> ActionSymbolTexts = {
    "\xE8", "\xE7", "\xEC", "\xEB", "\xEC\xE7", "\xEB\xE8", "MOVE", "DELETE", "Clean OV"};

inline constexpr std::array<std::string_view, 5> ConflictReasonTexts = {
    "read-only", "larger", "newer", "to be deleted", "a read-only folder to be deleted."};

inline constexpr std::array<std::u16string_view, 3> VolumeFullChoices = {
    u"Try again on same destination volume", u"Try again after I insert new disk",
    u"Don't retry this file"};

inline constexpr std::array<std::u16string_view, 5> FreeSpaceChoices = {
    u"Check again (same destination volume)", u"Check again after I insert new disk",
    u"Don't copy this file", u"Try copying this file anyway",
    u"Copy all files without checking free space"};

inline constexpr std::array<std::u16string_view, 3> RunRefusalChoices = {
    u"Do not run this profile", u"Confirm MOVING files",
    u"Confirm MOVING files and don't ask again"};

inline constexpr std::array<std::u16string_view, 3> ActionChoices = {
    u"Do nothing", u"Copy From Left To Right", u"Copy From Right To Left"};

inline constexpr std::array<std::string_view, 2> SwitchWords = {"OFF", "ON"};

inline constexpr std::array<std::string_view, 2> SideLetters = {"L", "R"};

// The home page and two further pages of the maker's site.
inline constexpr std::array<std::string_view, 3> MakerWebAddresses = {
    "https://www.pendrelsync.example/", "https://www.pendrelsync.example/support/",
    "https://www.pendrelsync.example/download/"};

}  // namespace base
