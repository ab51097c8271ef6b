// A settings store of its own for a test: an empty INI file in a temporary folder that
// reads, writes and deletes of the settings store go to for the scope (header only: the
// testing library itself links no base).
#pragma once

#include <memory>

#include "base/SettingsStore.h"
#include "testing/TempTree.h"

namespace test_support {

class ScratchSettings {
 public:
  ScratchSettings() {
    folder_.WriteFile("settings.ini", "");
    ini_ = std::make_shared<base::TKZIniFile>(folder_.Path("settings.ini"));
    base::KZUseIni = ini_;
    base::KZUseIniRead = ini_;
  }
  ~ScratchSettings() {
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }
  ScratchSettings(const ScratchSettings&) = delete;
  ScratchSettings& operator=(const ScratchSettings&) = delete;

  base::TKZCustomINIFile& Ini() const { return *ini_; }

 private:
  TempTree folder_;
  std::shared_ptr<base::TKZIniFile> ini_;
};

}  // namespace test_support
