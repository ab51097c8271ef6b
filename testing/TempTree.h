// Temporary folders for tests: made fresh, removed with all they hold.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/win/Types.h"

namespace test_support {

using platform::win::WideString;

// A fresh folder below the system's temporary folder (or another parent),
// removed with all it holds when the object goes; Root() is empty when it
// could not be made.
class TempTree {
 public:
  explicit TempTree(const std::filesystem::path& parent = std::filesystem::temp_directory_path());
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Root() const { return root_; }
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }
  // The Windows form of a path inside the tree.
  WideString Path(const std::string& relative = "") const;

  void MakeFolder(const std::string& relative) const;
  // Makes the file's missing folders first.
  void WriteFile(const std::string& relative, const std::string& content = "") const;
  std::optional<std::string> ReadFile(const std::string& relative) const;
  // Sets the last-access and last-write times (seconds since 1970) of the entry itself,
  // a link not followed; false when that fails.
  bool SetModified(const std::string& relative, std::time_t seconds, long nanoseconds = 0) const;
  // The last-write time of the entry itself to the nanosecond; {-1, -1} when it has none.
  timespec Modified(const std::string& relative) const;
  // Whether anything (a link included) stands under that name.
  bool Exists(const std::string& relative) const;

 private:
  std::string root_;
};

// A fresh folder in the private temporary folder, removed with everything in it.
class ScratchFolder : public TempTree {
 public:
  ScratchFolder();
  const std::string& Path() const { return Root(); }
  std::string operator/(const std::string& name) const { return Host(name); }
};

// The whole content of a file given by its host path; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

}  // namespace test_support
