// The folder in which a run and the answering instance beside a side's files exchange the
// listing request and the listing: a folder of this machine, or a folder on the side's
// server reached through the side's remote traverser. What is read from it is untrusted:
// every read is bounded.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/FolderTraverse.h"
#include "base/RemoteExchange.h"

namespace scan {

using platform::win::Int64;
using platform::win::WideString;

class TExchangeFolder {
 public:
  explicit TExchangeFolder(const WideString& folder) : folder_(folder) {}
  virtual ~TExchangeFolder() = default;

  // The path or URL of a name in the folder.
  WideString PathOf(const WideString& name) const;
  // Puts `content` there whole under `name`; false with the reason in `why`.
  virtual bool Place(const WideString& name, std::string_view content, std::string& why) = 0;
  // A file of that name is there.
  virtual bool Holds(const WideString& name) = 0;
  // Reads the whole file, when it holds at most `maxBytes` bytes.
  virtual base::TAnswerRead Read(const WideString& name, Int64 maxBytes, std::string& content) = 0;
  // True when no file of that name is left.
  virtual bool Remove(const WideString& name) = 0;
  // How often a wait looks for an answer, in tenths of a second: a look at a server is a
  // request to it.
  virtual int TenthsBetweenLooks() const = 0;

 private:
  WideString folder_;
};

// A folder of this machine (or a network path).
std::unique_ptr<TExchangeFolder> LocalExchangeFolder(const WideString& folder);
// A folder on a server, named by its URL, through the side's remote traverser, which must
// outlive it.
std::unique_ptr<TExchangeFolder> ServerExchangeFolder(const WideString& folderUrl,
                                                      base::tKZFolderTraverse& server);

}  // namespace scan
