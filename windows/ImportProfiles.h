// The profile import window: copies profiles from another settings INI file into the
// program's own settings. A person picks them in a check list; the scheduler uses the same
// window unseen to take over a profile that another process handed over in a file.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/IniFiles.h"
#include "platform/forms/Controls.h"
#include "ui/KZForm.h"

namespace windows {

using platform::win::AnsiString;
using platform::win::WideString;

// A list box whose entries each carry a check mark.
class TCheckListBox : public platform::forms::TListBox {
 public:
  using TListBox::TListBox;

  // New entries, none checked.
  void SetEntries(std::vector<WideString> entries);
  bool Checked(int index) const { return checked_.at(std::size_t(index)); }
  void SetChecked(int index, bool checked) { checked_.at(std::size_t(index)) = checked; }
  void CheckAll(bool checked);

 private:
  std::vector<bool> checked_;
};

class TFImportProfiles : public ui::tKZForm {
 public:
  TFImportProfiles();

  platform::forms::TLabel Label1{this};
  TCheckListBox CLB{this};
  platform::forms::TButton btOK{this};
  platform::forms::TButton btCancel{this};
  platform::forms::TButton btAll{this};
  platform::forms::TButton btNone{this};

  // Opens the file (closing one opened before) and lists the profiles of its section
  // "Profiles", sorted; true when there is at least one.
  bool LoadProfileList(const WideString& iniFile);
  void btAllClick() { CLB.CheckAll(true); }
  void btNoneClick() { CLB.CheckAll(false); }
  // Imports the checked profiles. A person's click reports how many were imported; a silent
  // run adds the count to ImportedTotal.
  void btOKClick(bool byPerson);

  int ImportedTotal = 0;
  // Refreshes the main window's profile list after an import; none: there is no list.
  std::function<void()> ProfileListChanged;

 private:
  int ImportChecked();
  bool ImportProfile(const WideString& name);

  std::shared_ptr<base::TKZMemIniFile> importFile_;
};

// The scheduler's unseen use: imports every profile of the file. The name of the profile
// when the file held exactly one and it was imported; empty otherwise.
AnsiString ImportProfilesSilently(const WideString& iniFile);

}  // namespace windows
