// The profile's SSH algorithm bit sets as the algorithm names the SSH client offers. Bit i
// of a set enables algorithm number i of its kind; numbers of algorithms the client does
// not have, and of no encryption, no integrity, DES and ARCFOUR, offer nothing.
#pragma once

#include <cstdint>

#include "platform/ssh/Session.h"

namespace transports::sftp {

// Ciphers (bits 0 to 30), key exchanges (bits 1 to 6), MACs (bits 0 to 13), host keys (bits 0
// to 7), each list in the client's order of preference.
platform::ssh::Algorithms AlgorithmsOfBits(std::uint32_t ciphers, std::uint32_t keyExchanges,
                                           std::uint32_t macs, std::uint32_t hostKeys);

}  // namespace transports::sftp
