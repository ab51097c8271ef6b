// The profile import window and its unseen use by the scheduler.
#include "windows/ImportProfiles.h"

#include <algorithm>

#include "base/ByteEscapes.h"
#include "base/SettingsStore.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "profile/SyncProfileBase.h"
#include "ui/FileUtilities.h"
#include "ui/UserIO.h"

namespace windows {

namespace {

constexpr char kProfilesSection[] = "Profiles";
constexpr std::u16string_view kOptionPrefix = u"opt_";

// Names that differ only in case count as equal, so the stable sort in LoadProfileList keeps them
// in file order.
bool LessIgnoringCase(const AnsiString& a, const AnsiString& b) {
  return platform::win::CompareStringA(platform::win::NORM_IGNORECASE, a, b) ==
         platform::win::CSTR_LESS_THAN;
}

// The profile's own name: stored value names are encoded and carry the option prefix.
WideString ListedName(const AnsiString& valueName) {
  // Decoding comes first because the prefix is compared with the decoded text: a decoded
  // "opt_Alpha" is listed as "Alpha", and a name without the prefix stays whole.
  WideString name = base::DecodeIniValueName(valueName);
  if (name.starts_with(kOptionPrefix)) name.erase(0, kOptionPrefix.size());
  return name;
}

// Points the settings store at another INI file for its lifetime; the program's own store
// comes back however the scope ends.
class StoreSwitch {
 public:
  // Both current stores are remembered before Use replaces them. Reading and writing go through
  // separate pointers, so the two are switched together.
  explicit StoreSwitch(std::shared_ptr<base::TKZCustomINIFile> other)
      : ownRead_(base::KZUseIniRead.load()), own_(base::KZUseIni.load()) {
    Use(std::move(other));
  }
  // Runs after an early UseOwn as well; storing the same pointers again changes nothing.
  ~StoreSwitch() { UseOwn(); }
  StoreSwitch(const StoreSwitch&) = delete;
  StoreSwitch& operator=(const StoreSwitch&) = delete;

  void Use(std::shared_ptr<base::TKZCustomINIFile> other) {
    base::KZUseIniRead.store(other);
    base::KZUseIni.store(std::move(other));
  }
  void UseOwn() {
    base::KZUseIniRead.store(ownRead_);
    base::KZUseIni.store(own_);
  }

 private:
  // Holding shared ownership keeps the program's own store alive while another one is in its
  // place.
  const std::shared_ptr<base::TKZCustomINIFile> ownRead_;
  const std::shared_ptr<base::TKZCustomINIFile> own_;
};

}  // namespace

void TCheckListBox::SetEntries(std::vector<WideString> entries) {
  Items = std::move(entries);
  // The marks run parallel to Items. Filling Items directly would leave the two out of step, and
  // Checked would then throw for an index without a mark.
  checked_.assign(Items.size(), false);
  SetItemIndex(-1);
}

void TCheckListBox::CheckAll(bool checked) {
  std::fill(checked_.begin(), checked_.end(), checked);
}

TFImportProfiles::TFImportProfiles() : tKZForm(u"FImportProfiles") {
  SetCaption(u"Import Profiles");
  SetBounds(Left(), Top(), 635, 339);
  Label1.SetCaption(u"Select the profiles to import:");
  btOK.SetCaption(u"OK");
  btOK.ModalResult = platform::forms::mrOk;
  btOK.OnClick = [this] { btOKClick(true); };
  btCancel.SetCaption(u"Cancel");
  btCancel.ModalResult = platform::forms::mrCancel;
  btCancel.Cancel = true;
  btAll.SetCaption(u"All");
  btAll.OnClick = [this] { btAllClick(); };
  btNone.SetCaption(u"None");
  btNone.OnClick = [this] { btNoneClick(); };
}

bool TFImportProfiles::LoadProfileList(const WideString& iniFile) {
  // The old file and its entries go first, so a failed open leaves an empty list and no file to
  // import from.
  importFile_.reset();
  CLB.SetEntries({});
  importFile_ = ui::OpenIniFileWithRetry(iniFile, nullptr, true);
  if (!importFile_) return false;
  std::vector<AnsiString> valueNames;
  importFile_->ReadSection(kProfilesSection, valueNames);
  // Sorting uses the stored names, before decoding and before the prefix is removed.
  std::stable_sort(valueNames.begin(), valueNames.end(), LessIgnoringCase);
  std::vector<WideString> names;
  for (const AnsiString& valueName : valueNames) names.push_back(ListedName(valueName));
  CLB.SetEntries(std::move(names));
  return !CLB.Items.empty();
}

void TFImportProfiles::btOKClick(bool byPerson) {
  const int imported = ImportChecked();
  // Called even when nothing was imported.
  if (ProfileListChanged) ProfileListChanged();
  if (byPerson) {
    ui::ESCWarning(std::to_string(imported) + " profiles have been imported.", false);
  } else {
    ImportedTotal += imported;
  }
}

int TFImportProfiles::ImportChecked() {
  if (!importFile_) return 0;
  int imported = 0;
  for (int i = 0; i < int(CLB.Items.size()); ++i) {
    // A profile that cannot be read is left out of the count and does not stop the others.
    if (CLB.Checked(i) && ImportProfile(CLB.Items[std::size_t(i)])) ++imported;
  }
  return imported;
}

// Read from the import file, saved into the program's own settings; false when the import
// file does not hold a readable profile of that name.
bool TFImportProfiles::ImportProfile(const WideString& name) {
  profile::tSyncProfileBase profile(name);
  // The order matters: ReadFromReg must see the import file, and SaveToReg must run after UseOwn,
  // or the profile would be written back into the import file. On a failed read the destructor
  // restores the store.
  StoreSwitch store(importFile_);
  if (!profile.ReadFromReg()) return false;
  store.UseOwn();
  profile.SaveToReg();
  return true;
}

AnsiString ImportProfilesSilently(const WideString& iniFile) {
  TFImportProfiles window;
  // The result can be ignored: after a failed open the list is empty, nothing gets checked, and
  // the count stays 0.
  window.LoadProfileList(iniFile);
  // Judged by the entries listed, not by those imported, so a file with one readable and one
  // damaged profile yields no name.
  const bool single = window.CLB.Items.size() == 1;
  window.btAllClick();
  window.btOKClick(false);
  if (!single || window.ImportedTotal == 0) return {};
  return platform::win::WideToUtf8(window.CLB.Items.front());
}

}  // namespace windows
