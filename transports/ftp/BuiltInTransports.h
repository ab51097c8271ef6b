// The transports this program has, installed as the remote traverser's transport factory.
#pragma once

namespace transports {

// Method codes 1 and 2 make their FTP transports, and every code without a protocol of its
// own (0 and 5 among them) the default FTP transport; 3 makes the SFTP transport, 4 the
// WebDAV transport, 6 the S3 transport, 7 the HTTP transport.
void RegisterBuiltInTransports();

}  // namespace transports
