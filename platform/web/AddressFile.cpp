// The page's address file.
#include "platform/web/AddressFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/win/Exception.h"

namespace platform::web {

namespace {

// The constructor writes the address to a sibling file and renames it over the target, so a reader
// finds either the old line or the new one, whole. The destructor reads the file back and deletes
// it only while it still holds this object's address.
[[noreturn]] void CannotWrite(const std::string& path, int error) {
  throw win::Exception("The page's address cannot be written to " + path + ": " +
                       std::strerror(error));
}

}  // namespace

AddressFile::AddressFile(std::string path, std::string address)
    : path_(std::move(path)), address_(std::move(address)) {
  const std::string temporary = path_ + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) CannotWrite(temporary, errno);
  const std::string line = address_ + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
  // Saved at once, because close may change errno.
  const int error = errno;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) {
    // Likewise taken before unlink, so the message names the first failure.
    const int failure = written ? errno : error;
    ::unlink(temporary.c_str());
    CannotWrite(path_, failure);
  }
}

AddressFile::~AddressFile() {
  if (ReadAddressFile(path_) == address_) ::unlink(path_.c_str());
}

std::string ReadAddressFile(const std::string& path) {
  std::ifstream file(path);
  std::string address;
  // A missing file leaves the string empty.
  std::getline(file, address);
  return address;
}

}  // namespace platform::web
