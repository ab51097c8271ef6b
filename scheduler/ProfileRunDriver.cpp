// The registered run driver, and the stand-in that refuses every run while none is.
#include "scheduler/ProfileRunDriver.h"

namespace scheduler {

namespace {

class TNoRunDriver final : public TProfileRunDriver {
 public:
  std::unique_ptr<profile::tSyncProfileBase> CreateProfile() override {
    return std::make_unique<profile::tSyncProfileBase>();
  }
  TProfileRunOutcome Run(profile::tSyncProfileBase&, const TProfileRunRequest&) override {
    TProfileRunOutcome outcome;
    outcome.ResultText = kNoRunDriverText;
    return outcome;
  }
};

std::unique_ptr<TProfileRunDriver>& Driver() {
  // Created at the first call, so a driver can be registered even during static initialisation.
  static std::unique_ptr<TProfileRunDriver> driver;
  return driver;
}

}  // namespace

void SetProfileRunDriver(std::unique_ptr<TProfileRunDriver> driver) {
  // Destroys the previous driver, so references to it end here.
  Driver() = std::move(driver);
}

TProfileRunDriver& ProfileRunDriver() {
  static TNoRunDriver none;
  return Driver() ? *Driver() : none;
}

bool HasProfileRunDriver() {
  return Driver() != nullptr;
}

}  // namespace scheduler
