// How the list building gets a remote side: the remote traverser over the transport of the
// side's method code.
#pragma once

namespace transports {

// Makes the list building open remote sides with the remote traverser; a side whose method
// code has no transport built in is refused as before.
void RegisterRemoteSides();

}  // namespace transports
