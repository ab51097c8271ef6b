// The list building's remote traverser factory.
#include "transports/RemoteSides.h"

#include "scan/RemoteTraverser.h"
#include "transports/FTPFolderTraverse.h"

namespace transports {

// Installs a factory that creates the traverser for the side's method code and then gives it the
// side's settings; when Create returns null, the null is passed on to the caller.
void RegisterRemoteSides() {
  scan::SetRemoteTraverserFactory(
      [](profile::TFTPSettings& settings,
         scan::tRemoteSideOwner& owner) -> std::unique_ptr<scan::tRemoteFolderTraverse> {
        std::unique_ptr<tKZFTPFolderTraverse> traverser =
            tKZFTPFolderTraverse::Create(&owner, settings.TransportMethod);
        if (traverser) traverser->SetSideSettings(settings);
        return traverser;
      });
}

}  // namespace transports
