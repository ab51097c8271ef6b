// The S3 transport against s3rver: the bucket check, listings in pages and recursive ones,
// renames, the upload limit; whole two-way runs of a profile with an S3 side, and the requests
// of an upload through the traverser.
#include "transports/s3/SyncFTPAmazon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "base/BasicUtils.h"
#include "base/ProgramSwitches.h"
#include "base/SettingsStore.h"
#include "testing/FakeTransport.h"
#include "testing/RemoteProfileRunTesting.h"
#include "testing/TestServers.h"
#include "transports/FTPFolderTraverse.h"

namespace transports {
namespace {

using test_support::S3Server;

// Tests TdmAmazon against local S3 servers at three levels. The first fixture calls the transport
// directly, the second adds failures chosen by server switches, and the third runs a whole profile
// while a second transport looks into the bucket. Objects go in through FTPPut and come back
// through FTPGetToStream or the listing, and logged requests show what was sent on the way.
// Connecting comes first, because it makes the bucket. Names without a leading "/" belong to the
// current folder, which Listed changes as a side effect.
class S3TransportTest : public ::testing::Test {
 protected:
  explicit S3TransportTest(std::string bucket = "pages") {
    TTransportParameters parameters;
    parameters.Host = std::move(bucket);
    parameters.User = S3Server::kKeyId;
    parameters.Password = S3Server::kSecret;
    transport_.FTPSetParameters(parameters);
    transport_.Storage.S3ServiceHost = server_.ServiceHost();
    // Uses parameters.Host because bucket was moved from above. server_ can be used here since
    // members are constructed before the constructor's body runs.
    transport_.Storage.Resolve = server_.Resolve({parameters.Host});
  }

  // The file size is passed as 0 whatever the content. Tests that read the object back show that
  // the bytes come from the stream and not from this figure.
  void Put(const std::string& name, const std::string& content) {
    base::TMemoryStream source(content);
    transport_.FTPPut(source, nullptr, name, 0, 0);
  }
  std::string Get(const std::string& name) {
    base::TMemoryStream destination;
    transport_.FTPGetToStream(name, destination, false);
    return destination.Bytes();
  }
  // "name" for files, "name/" for folders, sorted.
  std::set<std::string> Listed(const std::string& folder, const std::string& specifier = "") {
    transport_.FTPChangeDir(folder);
    transport_.FTPListDirectory(specifier, true, true);
    std::set<std::string> names;
    for (const TIdFTPListItem& item : *transport_.FTPDirectoryListing()) {
      // The set would merge a file and a folder of the same name; the "/" keeps them apart.
      names.insert(item.FileName + (item.ItemType == TIdDirItemType::ditDirectory ? "/" : ""));
    }
    return names;
  }

  // Declared first, so the registry is in place before the server and the transport are
  // constructed and goes away after both.
  test_support::ScratchRegistry registry_;
  S3Server server_;
  TdmAmazon transport_;
};

TEST_F(S3TransportTest, AMissingBucketIsMadeOnConnectWithoutAQuestion) {
  transport_.FTPConnect(20000, true);
  std::string buckets;
  transport_.Storage.ListBuckets(buckets);
  EXPECT_NE(buckets.find("<Name>pages</Name>"), std::string::npos) << buckets;
  // Found among the account's buckets the next time.
  transport_.FTPConnect(20000, true);
  EXPECT_FALSE(transport_.ForeignBucket);
}

TEST_F(S3TransportTest, ListingABucketThatIsNotThereSaysSo) {
  try {
    // FTPConnect has not run, so nothing has made the bucket yet.
    Listed("/");
    FAIL() << "listed";
  } catch (const EKZFTPProtocolReplyError& error) {
    EXPECT_STREQ(error.what(), "Bucket does not exist");
  }
}

TEST_F(S3TransportTest, ABucketNameOutsideTheAllowedCharactersIsRefused) {
  // "ab" holds only letters and is refused for its length; the others each hold a character that
  // is not allowed.
  for (const char* name : {"ab", "with space", "slash/name", "ümlaut"}) {
    EXPECT_FALSE(TdmAmazon::IsBucketNameAllowed(name)) << name;
  }
  EXPECT_TRUE(TdmAmazon::IsBucketNameAllowed("My_Bucket-1.example"));
  // Set directly, so the check must happen on connecting. Three characters long, so the blank is
  // the reason for the refusal and not the length.
  transport_.Bucket = "a b";
  EXPECT_THROW(transport_.FTPConnect(20000, true), EKZFTPProtocolReplyError);
}

// Pages of two keys: some pages hold folders alone, whose marker must still move on.
TEST_F(S3TransportTest, AListingInSmallPagesReturnsEveryKeyAndFolderOnce) {
  transport_.FTPConnect(20000, true);
  transport_.FTPChangeDir("/");
  for (const char* name : {"d/a1/x.txt", "d/a2/x.txt", "d/a3/x.txt", "d/a4/x.txt", "d/f1.txt",
                           "d/f2.txt", "d/f3.txt", "top.txt"}) {
    Put(name, name);
  }
  // Set after the uploads. The three files alone exceed one page of two keys, so the listing has
  // to follow markers.
  transport_.PageKeyLimit = 2;
  const std::set<std::string> expected{"a1/", "a2/", "a3/", "a4/", "f1.txt", "f2.txt", "f3.txt"};
  EXPECT_EQ(Listed("/d"), expected);
  // Listed returns a set, which hides duplicates. The size of the raw listing shows whether an
  // entry came twice, such as a folder repeated on the next page.
  EXPECT_EQ(transport_.FTPDirectoryListing()->size(), expected.size());
  // One object asked for by its name; a mask lists the folder from the text before "*".
  EXPECT_EQ(Listed("/d", "f2.txt"), (std::set<std::string>{"f2.txt"}));
  EXPECT_EQ(Listed("/d", "f*.txt"), (std::set<std::string>{"f1.txt", "f2.txt", "f3.txt"}));
  // The leading "/" makes this a name from the bucket's root although the current folder is now
  // "/d". Each object holds its own name, so a mix-up would show.
  EXPECT_EQ(Get("/d/f3.txt"), "d/f3.txt");
}

TEST_F(S3TransportTest, ARecursiveListingGivesWholeKeysAndNoFolders) {
  transport_.FTPConnect(20000, true);
  transport_.FTPChangeDir("/");
  for (const char* name : {"r/a/b/deep.txt", "r/a/mid.txt", "r/top.txt"}) Put(name, "x");
  // Mode 2 is what ListingIsRecursive tests. Names then keep the listed folder, "r/a/mid.txt" and
  // not "a/mid.txt".
  transport_.Settings.ListingMode = 2;
  transport_.PageKeyLimit = 2;
  EXPECT_EQ(Listed("/r"), (std::set<std::string>{"r/a/b/deep.txt", "r/a/mid.txt", "r/top.txt"}));
  EXPECT_TRUE(transport_.ListingIsRecursive());
  EXPECT_FALSE(transport_.ListingNamesAreRelative());
}

TEST_F(S3TransportTest, ARenameCopiesThenDeletesTheSource) {
  transport_.FTPConnect(20000, true);
  transport_.FTPChangeDir("/m");
  Put("old name.txt", "moved");
  // The old name belongs to the current folder "/m", the new one starts at the root, so the object
  // changes folders.
  transport_.FTPRename("old name.txt", "/n/new.txt", nullptr);
  EXPECT_EQ(Get("/n/new.txt"), "moved");
  EXPECT_EQ(Listed("/m"), (std::set<std::string>{}));
  // A source that is not there is not copied, and nothing is deleted.
  EXPECT_THROW(transport_.FTPRename("missing.txt", "other.txt", nullptr), EKZFTPError);
  EXPECT_EQ(Listed("/m"), (std::set<std::string>{}));
  EXPECT_THROW(transport_.FTPRename("x.txt", "", nullptr), platform::win::Exception);
  // "?" is a name's character, not the start of a query.
  Put("what?.txt", "question");
  // If "?" began a query, both names would reach the key "what" and this upload would overwrite
  // the first one's content.
  Put("what", "unrelated");
  EXPECT_EQ(Get("what?.txt"), "question");
  EXPECT_EQ(Get("what"), "unrelated");
  Put("empty.txt", "");
  EXPECT_EQ(Get("empty.txt"), "");
}

TEST_F(S3TransportTest, AnUploadBeyondFiveGibibytesIsRefusedBeforeAnyRequest) {
  transport_.FTPConnect(20000, true);
  transport_.FTPChangeDir("/");
  base::TMemoryStream source("small");
  // The stream holds five bytes; the limit is judged by the size argument alone, so the test needs
  // no large data.
  EXPECT_THROW(transport_.FTPPut(source, nullptr, "big.bin", kS3MaxObjectSize + 1, 0), EKZFTPError);
  EXPECT_EQ(Listed("/"), (std::set<std::string>{}));
  // Exactly the limit is still accepted: the bound is inclusive.
  transport_.FTPPut(source, nullptr, "big.bin", kS3MaxObjectSize, 0);
  EXPECT_EQ(Listed("/"), (std::set<std::string>{"big.bin"}));
}

// Against the scripted service: paging as the provider pages, and the failures it can give.
class S3ScriptedTest : public ::testing::Test {
 protected:
  void StartServer(std::vector<std::string> quirks = {}) {
    // The new server is running before the assignment destroys the old one. A test may call
    // StartServer repeatedly; transport_ stays the same object and is pointed at the new server
    // and connected again.
    server_ = std::make_unique<S3Server>(test_support::S3ServerKind::kScripted, std::move(quirks));
    TTransportParameters parameters;
    parameters.Host = "scripted";
    parameters.User = S3Server::kKeyId;
    parameters.Password = S3Server::kSecret;
    transport_.FTPSetParameters(parameters);
    transport_.Storage.S3ServiceHost = server_->ServiceHost();
    transport_.Storage.Resolve = server_->Resolve({"scripted"});
    transport_.FTPConnect(20000, true);
    transport_.FTPChangeDir("/");
  }
  void Put(const std::string& name, const std::string& content) {
    base::TMemoryStream source(content);
    transport_.FTPPut(source, nullptr, name, 0, 0);
  }
  std::string Get(const std::string& name) {
    base::TMemoryStream destination;
    transport_.FTPGetToStream(name, destination, false);
    return destination.Bytes();
  }
  int Sent(const std::string& method) const {
    const std::vector<std::string> requests = server_->Requests();
    return int(std::count_if(requests.begin(), requests.end(), [&](const std::string& line) {
      // Header lines are logged with two leading blanks, so only request lines match. Repeated
      // attempts count one by one, and so do requests sent while connecting.
      return line.starts_with(method + " /");
    }));
  }
  std::set<std::string> Listed(const std::string& folder) {
    transport_.FTPChangeDir(folder);
    transport_.FTPListDirectory("", true, true);
    std::set<std::string> names;
    for (const TIdFTPListItem& item : *transport_.FTPDirectoryListing()) {
      names.insert(item.FileName + (item.ItemType == TIdDirItemType::ditDirectory ? "/" : ""));
    }
    return names;
  }

  test_support::ScratchRegistry registry_;
  // A pointer, because each test picks its switches before the server starts. It is declared
  // before transport_, so the transport is destroyed first.
  std::unique_ptr<S3Server> server_;
  TdmAmazon transport_;
};

// Folders count towards a page's keys: pages of folders alone name no key to go on after.
TEST_F(S3ScriptedTest, PagesOfFoldersAloneGoOnToTheLastPage) {
  StartServer();
  for (const char* name : {"p/a1/x", "p/a2/x", "p/a3/x", "p/a4/x", "p/a5/x", "p/f1.txt"}) {
    Put(name, "x");
  }
  transport_.PageKeyLimit = 2;
  // The pages are a1/ a2/, then a3/ a4/, then a5/ f1.txt. The first two name no object, so their
  // next marker has to come from the last folder prefix.
  EXPECT_EQ(Listed("/p"), (std::set<std::string>{"a1/", "a2/", "a3/", "a4/", "a5/", "f1.txt"}));
  EXPECT_EQ(Sent("GET"), 3 + 1);  // three pages, and the bucket check
}

// A copy that failed after its "200 OK" leaves the source where it was.
TEST_F(S3ScriptedTest, ARenameWhoseCopyIsNotConfirmedKeepsTheSource) {
  StartServer({"--copy-error"});
  Put("keep.txt", "only copy");
  EXPECT_THROW(transport_.FTPRename("keep.txt", "moved.txt", nullptr), EKZFTPError);
  // Counting requests shows that no delete was even tried, which the listing alone could not tell
  // from a delete that failed.
  EXPECT_EQ(Sent("DELETE"), 0);
  EXPECT_EQ(Listed("/"), (std::set<std::string>{"keep.txt"}));
}

TEST_F(S3ScriptedTest, FailuresCarryTheServiceWordsAndOnlySomeAreRepeated) {
  // puts counts every attempt of the upload: with two internal errors, two PUTs fail and the third
  // succeeds, which makes 3. A refusal such as "Forbidden" is final after 1.
  struct Case {
    std::vector<std::string> quirks;
    bool upload;          // else a delete
    std::string message;  // empty: succeeds
    int puts;
  } cases[] = {
      {{"--delete-200"}, false, "OK", 1},
      {{"--wrong-etag"},
       true,
       "MD5 Checksum Mismatch After Upload: 9A0364B9E99BB480DD25E1F0284C8555",
       1},
      {{"--internal-error", "2"}, true, "", 3},
      {{"--forbidden-put"}, true, "Forbidden", 1},
      {{"--continue-only"}, true, "", 2},
      // Refused for its declared digest, never stored damaged.
      {{"--damaged-first-put"}, true, "", 2},
  };
  for (const Case& c : cases) {
    StartServer(c.quirks);
    // Connecting may send a PUT of its own to make the bucket; subtracting this count leaves the
    // upload's attempts.
    const int putsBefore = Sent("PUT");
    std::string message;
    try {
      if (c.upload) {
        Put("f.txt", "content");
      } else {
        // The object must exist before it can be deleted. This upload is the one PUT the delete
        // case expects.
        Put("f.txt", "content");
        transport_.FTPDeleteFile("f.txt");
      }
    } catch (const std::exception& error) {
      message = error.what();
    }
    EXPECT_EQ(message, c.message) << c.quirks.front();
    EXPECT_EQ(Sent("PUT") - putsBefore, c.puts) << c.quirks.front();
    if (c.upload && c.message.empty()) {
      // Success must also mean intact content, above all where the first attempt arrived damaged.
      EXPECT_EQ(Get("f.txt"), "content") << c.quirks.front();
    }
  }
}

// A bucket that is another account's but can be listed gets uploads its owner controls;
// a side set to ASCII transfers makes them public.
TEST_F(S3ScriptedTest, UploadsToAnotherAccountsBucketGrantItsOwnerControl) {
  StartServer({"--foreign-bucket"});
  EXPECT_TRUE(transport_.ForeignBucket);
  Put("owned.txt", "x");
  // ForeignBucket is still true here, so the second upload shows that PublicRead takes precedence
  // over the owner's grant.
  transport_.PublicRead = true;
  Put("public.txt", "x");
  const std::vector<std::string> requests = server_->Requests();
  const auto acl = [&](const std::string& name) {
    // Matches the whole request line, which holds the key without the bucket. The loop then moves
    // on to the grant's header line, and substr(2) drops its indent.
    auto line = std::find(requests.begin(), requests.end(), "PUT /" + name);
    for (; line != requests.end() && !line->starts_with("  x-amz-acl:"); ++line) {
    }
    return line == requests.end() ? std::string() : line->substr(2);
  };
  EXPECT_EQ(acl("owned.txt"), "x-amz-acl: bucket-owner-full-control");
  EXPECT_EQ(acl("public.txt"), "x-amz-acl: public-read");
}

TEST_F(S3ScriptedTest, ABucketNameTakenByAnotherAccountIsSaidSo) {
  try {
    StartServer({"--bucket-taken"});
    FAIL() << "connected";
  } catch (const EKZFTPProtocolReplyError& error) {
    EXPECT_STREQ(error.what(),
                 "Bucket name is not available because it is used by another Amazon S3 customer.");
  }
  // The one PUT is the attempt to make the bucket; a name that is taken is not tried again.
  EXPECT_EQ(Sent("PUT"), 1);
}

// An abort ends the repeats of a failing call at once.
TEST_F(S3ScriptedTest, AnAbortStopsTheRepeats) {
  StartServer({"--internal-error", "1000"});
  std::string message;
  std::thread upload([&] {
    // An exception leaving a thread's function would end the whole program, so it is caught here.
    // The main thread reads message only after join.
    try {
      Put("never.txt", "x");
    } catch (const std::exception& error) {
      message = error.what();
    }
  });
  // Waits until a PUT has been logged, so that the abort meets a call in progress. The limit of
  // 500 times 10 ms, about five seconds, keeps a failed start from hanging the test.
  for (int waited = 0; waited < 500 && Sent("PUT") == 0; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  transport_.FTPAbort();
  upload.join();
  EXPECT_FALSE(message.empty());
  // Leaves room for one repeat that had already begun when the abort came.
  EXPECT_LE(Sent("PUT"), 2);
}

// A body of no stated length runs until the server closes; the user's cancel ends it.
TEST_F(S3ScriptedTest, TheCancelHookEndsADownloadOfNoStatedLength) {
  StartServer({"--unsized-get"});
  Put("long.bin", std::string(200000, 'x'));
  EXPECT_EQ(Get("long.bin").size(), 200000u);
  TS3Storage::InstallCancelHook([] { return true; });
  EXPECT_THROW(Get("long.bin"), EKZFTPCanceled);
  // The hook is static and would cancel transfers of later tests too. EXPECT_THROW lets the test
  // run on after a failure, so this line is still reached.
  TS3Storage::InstallCancelHook(nullptr);
}

// A 307 is followed once, with the first attempt's header lines.
TEST_F(S3ScriptedTest, ARedirectedDownloadIsAskedForOnceMoreAtItsLocation) {
  StartServer({"--redirect-get"});
  Put("r.txt", "redirected");
  EXPECT_EQ(Get("r.txt"), "redirected");
  std::vector<std::string> dates;
  for (const std::string& line : server_->Requests()) {
    if (line.starts_with("  Date: ")) dates.push_back(line);
  }
  // Stops the test here if there are fewer than two lines, since the indexes below would wrap
  // around.
  ASSERT_GE(dates.size(), 2u);
  EXPECT_EQ(dates[dates.size() - 1], dates[dates.size() - 2]);
  // The download and its repeat make two, the bucket check one.
  EXPECT_EQ(Sent("GET"), 2 + 1);
}

// Whole two-way runs between a local folder and a bucket's folder "data".
class S3ProfileRunTest : public testing::RemoteProfileRunTest {
 protected:
  S3ProfileRunTest() {
    // The settings lead the engine's own transport to the server. bucket_ is a separate one, set
    // up by hand and never connected, so a run or a traverser must have made the bucket before
    // bucket_ is used.
    base::WriteSetting(kS3ServiceHostSetting, server_.ServiceHost(), "Main");
    base::WriteSetting(kS3ServiceAddressSetting, "127.0.0.1", "Main");
    bucket_.Storage.S3ServiceHost = server_.ServiceHost();
    bucket_.Storage.Resolve = server_.Resolve({"runs"});
    bucket_.Bucket = "runs";
    bucket_.Storage.AccessKeyId = S3Server::kKeyId;
    bucket_.Storage.SecretKey = S3Server::kSecret;
    bucket_.FTPChangeDir("/data");
  }

  // The last "data" is the URL's folder inside bucket "runs"; the first belongs to the server's
  // own directory.
  std::string RemoteFolder() const override { return server_.Folder() + "/data/runs/data"; }
  WideString RemoteUrl() const override {
    return WithLogOn("S3://runs/data", S3Server::kKeyId, S3Server::kSecret);
  }
  void ShapeRemoteSide(profile::TFTPSettings& side) const override {
    side.TransportMethod = method_code::kS3;
  }

  std::optional<std::string> Object(const std::string& name) {
    try {
      base::TMemoryStream destination;
      bucket_.FTPGetToStream(name, destination, false);
      return destination.Bytes();
    } catch (const std::exception&) {
      // Any failure reads as "no such object", so callers can compare with a content or test for
      // absence.
      return std::nullopt;
    }
  }
  void PutObject(const std::string& name, const std::string& content) {
    base::TMemoryStream source(content);
    bucket_.FTPPut(source, nullptr, name, 0, 0);
  }

  S3Server server_;
  TdmAmazon bucket_;
};

TEST_F(S3ProfileRunTest, ATwoWayProfileSyncsWithABucketAndThenHasNothingToDo) {
  tree_.WriteFile("local/a.txt", "alpha");
  tree_.WriteFile("local/sub/b.txt", "beta");
  EXPECT_EQ(Run(), u"2 copied") << Log();
  EXPECT_EQ(Object("a.txt"), "alpha");
  EXPECT_EQ(Object("sub/b.txt"), "beta");

  PutObject("c.txt", "gamma");
  PutObject("deeper/d.txt", "delta");
  EXPECT_EQ(Run(), u"2 copied") << Log();
  EXPECT_EQ(tree_.ReadFile("local/c.txt"), "gamma");
  EXPECT_EQ(tree_.ReadFile("local/deeper/d.txt"), "delta");
  EXPECT_EQ(Run(), u"Nothing to be done") << Log();

  // One file is removed on each side. Both were in step after the last run, so a missing one
  // counts as deleted and is removed from the other side, not copied back.
  std::filesystem::remove(tree_.Host("local/a.txt"));
  bucket_.FTPDeleteFile("c.txt");
  EXPECT_EQ(Run(), u"0 copied, 2 deleted") << Log();
  EXPECT_FALSE(Object("a.txt"));
  EXPECT_FALSE(tree_.Exists("local/c.txt"));
  EXPECT_EQ(Run(), u"Nothing to be done") << Log();
}

// The requests one upload through the traverser sends, from its thread's protocol log,
// where every request is logged as it is signed.
struct TUploadRequests {
  int puts = 0;
  int copies = 0;
  int deletes = 0;
};

TUploadRequests RequestsOf(const std::string& log) {
  TUploadRequests requests;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("Signing \"PUT")) ++requests.puts;
    if (line.starts_with("Signing \"DELETE")) ++requests.deletes;
    if (line.starts_with("x-amz-copy-source:")) ++requests.copies;
  }
  // A copy is a PUT with a copy source header and was counted in both. Two PUT lines, one with
  // that header, give puts 1 and copies 1.
  requests.puts -= requests.copies;
  return requests;
}

TEST_F(S3ProfileRunTest, AnUploadReplacingAnObjectIsOnePutStraightToItsKey) {
  tree_.WriteFile("local/a.txt", "new content");
  base::ProtocolLogBaseName = tree_.Root() + "/protocol";
  std::string logName;
  // The protocol log belongs to a thread, so the upload gets a thread and a log file of its own.
  // The file name holds the thread's id and is therefore built inside it.
  std::thread worker([&] {
    ASSERT_TRUE(base::OpenThreadLog(true));
    logName = base::ProtocolLogBaseName + ".thread" +
              std::to_string(platform::win::GetCurrentThreadId()) + ".log";
    test_support::RecordingSideOwner owner;
    tKZFTPFolderTraverse traverser(&owner, method_code::kS3);
    profile::TFTPSettings settings;
    TConnectOptions options;
    options.Unattended = true;
    ASSERT_TRUE(traverser.Connect(RemoteUrl(), settings, options));
    // Comes after Connect, which makes the bucket, and before the mark, so this PUT is not
    // counted.
    PutObject("a.txt", "old");
    base::ProtocolLogLine("--- upload");
    FILETIME time = test_support::FakeRemoteServer::TimeOf(1700000000);
    base::TTransferArguments arguments;
    arguments.Source = tree_.Path("local/a.txt");
    arguments.Destination = u"S3://runs/data/a.txt";
    arguments.SourceFileTime = &time;
    // Partial name, resume and an existing target are all asked for, yet the upload must still go
    // straight to the key, without a temporary object to copy and delete.
    arguments.PartialName = true;
    arguments.Resume = true;
    arguments.TargetExists = true;
    traverser.PutFile(arguments);
  });
  worker.join();
  // The name is global; clearing it keeps later tests from using this test's log name.
  base::ProtocolLogBaseName.clear();
  const std::string log = test_support::ReadWholeFile(logName);
  const std::size_t upload = log.find("--- upload");
  // An ASSERT failing in the worker leaves only its lambda. The mark is then missing, and the test
  // stops here before substr gets a bad position.
  ASSERT_NE(upload, std::string::npos) << log;
  const TUploadRequests requests = RequestsOf(log.substr(upload));
  EXPECT_EQ(requests.puts, 1) << log;
  EXPECT_EQ(requests.copies, 0) << log;
  EXPECT_EQ(requests.deletes, 0) << log;
  EXPECT_EQ(Object("a.txt"), "new content");
}

}  // namespace
}  // namespace transports
