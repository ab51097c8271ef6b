// An answer read from a server's folder is bounded by its limit, whatever size the server
// states, and a broken download is never a whole answer.
#include "scan/ListingExchangeFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"
#include "scan/WrappingFolderTraverse.h"

namespace scan {
namespace {

namespace pw = platform::win;

// A server that states a size for each file and sends its data in blocks, as a transport does.
class StatingServer : public tKZWrappingFolderTraverse {
 public:
  // statedSize is what the size query reports and is independent of data, so a case can make the
  // server understate what it sends. breaksOff makes the download fail after its data has gone
  // out.
  struct File {
    Int64 statedSize = 0;
    std::string data;
    bool breaksOff = false;
  };

  StatingServer() : tKZWrappingFolderTraverse(nullptr) {}

  int FindFirst(const WideString&, pw::DWORD, base::TSearchRecW&,
                const base::TListingOptions&) override {
    return int(pw::ERROR_PATH_NOT_FOUND);
  }
  int FindNext(base::TSearchRecW&) override { return int(pw::ERROR_NO_MORE_FILES); }
  void FindClose(base::TSearchRecW&) override {}

  bool GetFileSizeAndTime(const WideString& path, Int64& size, pw::FILETIME&) override {
    const auto found = files.find(pw::WideToUtf8(path));
    if (found == files.end()) {
      // Read looks at this code to answer Missing; without it the result would be Unreadable.
      ErrorCode = int(pw::ERROR_FILE_NOT_FOUND);
      return false;
    }
    size = found->second.statedSize;
    return true;
  }

  void GetToStream(base::TTransferArguments& arguments) override {
    ++downloads;
    const File& file = files.at(pw::WideToUtf8(arguments.Source));
    constexpr size_t kBlock = 16;
    // Small blocks let the limit strike in the middle of a transfer. Of 300 bytes against a limit
    // of 100, six blocks bring 96, and the seventh would reach 112, so Write throws out of this
    // loop.
    for (size_t at = 0; at < file.data.size(); at += kBlock) {
      const size_t count = std::min(kBlock, file.data.size() - at);
      arguments.Stream->Write(file.data.data() + at, int(count));
    }
    // Thrown after the last block, so the reader already holds all 40 bytes that were stated and
    // must still refuse them.
    if (file.breaksOff) throw pw::Exception(std::string_view("426 Connection closed"));
  }

  std::map<std::string, File> files;
  int downloads = 0;
};

// Runs each case through ServerExchangeFolder and checks the result, the content and the number of
// downloads. That number shows where a refusal happened: 0 when the size query was enough, 1 when
// the transfer had started.
TEST(ListingExchangeFolderTest, AServersAnswerIsReadWholeOrRefused) {
  constexpr Int64 kLimit = 100;
  struct Case {
    const char* name;
    std::optional<StatingServer::File> file;
    base::TAnswerRead read;
    int downloads;
  };
  const std::string small(40, 's');
  const std::string large(300, 'l');
  const Case cases[] = {
      {"whole", StatingServer::File{40, small}, base::TAnswerRead::Read, 1},
      {"stated too large", StatingServer::File{300, large}, base::TAnswerRead::TooLarge, 0},
      {"stated small, sends more", StatingServer::File{40, large}, base::TAnswerRead::TooLarge, 1},
      {"broken off", StatingServer::File{40, small, true}, base::TAnswerRead::Unreadable, 1},
      {"missing", std::nullopt, base::TAnswerRead::Missing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case starts the download count at 0.
    StatingServer server;
    if (c.file) server.files["ftp://host/f/answer"] = *c.file;
    const auto folder = ServerExchangeFolder(u"ftp://host/f", server);
    // Starting with text in it shows that Read empties the content on a refusal as well.
    std::string content = "left over";
    EXPECT_EQ(folder->Read(u"answer", kLimit, content), c.read);
    EXPECT_EQ(content, c.read == base::TAnswerRead::Read ? small : "");
    EXPECT_EQ(server.downloads, c.downloads);
  }
}

}  // namespace
}  // namespace scan
