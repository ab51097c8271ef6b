// How the failures of our network clients (platform/ftp, platform/http, platform/ssh, and the
// ones they share from platform/net) become the remote sides' error kinds: one mapping for
// every transport, so that a time-out, a broken connection or a refused certificate is the
// same kind with the same text whichever protocol met it.
#pragma once

namespace transports {

// Raises the failure being handled (call inside a catch block) as its EKZFTPError kind: a
// user abort as EKZFTPCanceled; a closed connection, no connection, a time-out and a failed
// socket call with their texts; a refused certificate with how to trust it; an answer beyond
// bounds as EKZFTPAnswerTooLong; an FTP reply with its code (452 and 552 as a full storage,
// another restart point as EKZFTPResumeRefused); an HTTP status with its code (413 and 507
// as a full storage) and a broken HTTP answer as the server's reply; an SFTP status (no such
// path, permission denied) and a broken SSH connection (EKZFTPSocketError) as their kinds;
// any other failure of the clients as EKZFTPError with its text. Anything else passes
// unchanged.
[[noreturn]] void RaiseClientFailure();

// Runs a client step and raises its failures as RaiseClientFailure does.
template <typename Step>
auto WithTransportErrors(Step step) -> decltype(step()) {
  try {
    return step();
  } catch (...) {  // the client's failure raised as its transport error
    RaiseClientFailure();
  }
}

}  // namespace transports
