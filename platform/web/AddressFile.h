// The file that tells the page's address to the program's own user: the address holds the
// access token, so the file is open to its owner alone.
#pragma once

#include <string>

namespace platform::web {

// Writes the address (0600, replaced in one step) and removes the file at its end, unless
// another process has written its own address there since.
class AddressFile {
 public:
  // Throws platform::win::Exception, naming the file, when it cannot be written.
  AddressFile(std::string path, std::string address);
  ~AddressFile();
  AddressFile(const AddressFile&) = delete;
  AddressFile& operator=(const AddressFile&) = delete;

 private:
  std::string path_;
  std::string address_;
};

// The address the file holds; empty when there is none.
std::string ReadAddressFile(const std::string& path);

}  // namespace platform::web
