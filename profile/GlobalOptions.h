// Options of the section "Main" that the profile unit reads once, the FTP listing command,
// the scheduler timer's state, and small helpers of the option-value codec.
#pragma once

#include <atomic>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace profile {

using platform::win::AnsiString;
using platform::win::BYTE;
using platform::win::WideString;

class tSyncProfileBase;

// "CheckForR_LockingFiles" (yes/no); read by the run engine.
extern std::atomic<bool> CheckForR_LockingFiles;

// "RemoveFromFileNames" and the list whose comma text it is; read by the list builder.
WideString RemoveFromFileNames();
std::vector<WideString> RemoveFromFileNamesList();

// The account the shadow-copy helper programs run as ("VSSAccount", "VSSPassword",
// "VSSDomain", stored scrambled).
struct TVssAccount {
  WideString Account;
  WideString Password;
  WideString Domain;
};
TVssAccount VssAccount();

// Reads the options above from the section "Main"; once at start-up.
void LoadMainSectionSettings();
// Forgets them (program end).
void FreeMainSectionSettings();

// The FTP listing command of a listing mode: 1 "LIST -al", 2 "LIST -alR", 3 "LS -al",
// 4 "LS -alR" (2 and 4 only where the profile allows recursive listings), 5 the profile's
// own command, read once from the Main setting "FTPCommand" ("LIST" when none); any other
// mode, or 5 without a profile, "LIST". Recursive tells whether the command lists subfolders.
void ListCommandForMode(int mode, bool& recursive, tSyncProfileBase* profile, AnsiString& command);
// 1 and 2 give 1, 3 and 4 give 3, anything else 0.
void NonRecursiveListMode(int& mode);

// The scheduler timer's state as the scheduler last set it.
void SetSchedulerTimerState(bool enabled, bool known);
bool IsSchedulerTimerEnabled();
// Known and not enabled.
bool IsSchedulerTimerDisabled();

// The character's code unchanged.
inline BYTE ByteOfChar(char c) {
  return BYTE(c);
}
// DecodeSmallValueChar of a one-character text.
BYTE DecodeSmallValueCharC(char c);

}  // namespace profile
