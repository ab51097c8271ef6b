// The transports this program has, installed as the remote traverser's transport factory.
#pragma once

namespace transports {

// Method code 2 makes the FTP transport; so do the other FTP codes (0, 1, 5 and any code
// without a protocol of its own) until their own FTP transports exist; method code 4 makes
// the WebDAV transport, 6 the S3 transport. The other protocols raise as before.
void RegisterBuiltInTransports();

}  // namespace transports
