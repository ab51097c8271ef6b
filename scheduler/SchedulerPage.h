// The scheduler window drawn for a person on the local web page: the page's presenter, the
// scheduler panel (grid, status, tray actions, a run or a cancel per profile) and the file in
// the run folder that tells the page's address.
#pragma once

#include <memory>
#include <string>

#include "platform/forms/MainLoop.h"
#include "platform/forms/Presenter.h"
#include "platform/web/AddressFile.h"
#include "platform/web/WebPresenter.h"

namespace scheduler {

class TFSyncMainCommon;

// The file of the run folder that holds the page's address.
inline constexpr char kPageAddressFile[] = "pendrelsync-page.url";

class TSchedulerPage {
 public:
  // Serves the page on the port "WebPagePort" of "Main" (a free one when unset or 0) and
  // makes it the process's presenter; null, having said why on standard error, when it cannot
  // be served (the scheduler then runs unattended, as before).
  static std::unique_ptr<TSchedulerPage> Open(TFSyncMainCommon& form,
                                              platform::forms::MainLoop& loop,
                                              const std::string& runFolder);

  TSchedulerPage(TFSyncMainCommon& form, platform::forms::MainLoop& loop, int port,
                 const std::string& runFolder);
  const std::string& Address() const { return address_; }

 private:
  platform::web::WebPresenter presenter_;
  std::string address_;
  platform::web::AddressFile addressFile_;
  platform::forms::PresenterScope presenterScope_;
};

}  // namespace scheduler
