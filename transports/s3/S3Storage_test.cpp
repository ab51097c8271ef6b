// The S3 client: its request texts and signature, checked against published and
// independently computed values, and its requests against s3rver, which checks every
// signature.
#include "transports/s3/S3Storage.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "base/Streams.h"
#include "testing/Environment.h"
#include "testing/TestServers.h"

namespace transports {
namespace {

// The provider's published V2 examples (key "wJalr...") and values from
// `printf '%s' "$toSign" | openssl dgst -sha1 -hmac KEY -binary | base64`, the second with
// a key longer than the 64-byte block, which is hashed first.
TEST(S3Signature, MatchesThePublishedExampleAndOpenssl) {
  const std::string example = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  const std::string longKey(80, 'k');
  struct Case {
    std::string key;
    TS3SignedParts parts;
    const char* signature;
  } cases[] = {
      {example,
       {"GET", "", "Tue, 27 Mar 2007 19:36:42 +0000", "", "/johnsmith/photos/puppy.jpg", ""},
       "bWq2s1WEIj+Ydj0vQ697zp+IXMU="},
      {example,
       {"PUT", "image/jpeg", "Tue, 27 Mar 2007 21:15:45 +0000", "", "/johnsmith/photos/puppy.jpg",
        ""},
       "MyyxeRY7whkBe+bq8fHCL/2kKUg="},
      {example,
       {"GET", "", "Tue, 27 Mar 2007 19:42:41 +0000", "",
        S3CanonicalResource("johnsmith", "", true), ""},
       "htDYFYduRNen8P9ZfE/s9SuKy0U="},
      {longKey,
       {"PUT", "binary/octet-stream", "Thu, 17 Dec 2026 13:45:00 +0100", "x-amz-acl:public-read",
        "/MyBucket/a%20b.bin", ""},
       "0AFvcMxM37RBNrwsRQuySU2mt+g="},
      {"S3RVER",
       {"PUT", "", "Thu, 17 Dec 2026 13:45:00 +0100", "x-amz-copy-source:/bucket/old.txt",
        "/bucket/new.txt", ""},
       "9fC4EXrocXTLYn4/exHKbE237pk="},
      // The body's digest is signed as declared.
      {"S3RVER",
       {"PUT", "text/plain", "Thu, 17 Dec 2026 13:45:00 +0100", "", "/bucket/a.txt",
        "mgNkuembtIDdJeHwKEyFVQ=="},
       "lxvOtrNTb3mtwLfgzKV645PFMmc="},
  };
  for (const Case& c : cases) {
    // The signed text is built from the parts first and then keyed, so a wrong field order or
    // separator in S3StringToSign fails here too. The resource is printed because it helps tell
    // the cases apart.
    EXPECT_EQ(S3Signature(c.key, S3StringToSign(c.parts)), c.signature)
        << c.parts.canonicalResource;
  }
}

TEST(S3RequestTexts, ResourceQueryAndContentType) {
  // With the last argument true the bucket goes in front of the key, with one slash between them
  // whether or not the key brings its own. With false the path already contains the bucket and
  // stays as it is, so "/Bucket/a.txt" does not become "/Bucket/Bucket/a.txt".
  EXPECT_EQ(S3CanonicalResource("bucket", "", true), "/bucket/");
  EXPECT_EQ(S3CanonicalResource("bucket", "/dir/a.txt", true), "/bucket/dir/a.txt");
  EXPECT_EQ(S3CanonicalResource("bucket", "a.txt", true), "/bucket/a.txt");
  EXPECT_EQ(S3CanonicalResource("Bucket", "/Bucket/a.txt", false), "/Bucket/a.txt");

  // The parameters keep a fixed order: marker, prefix, max-keys, delimiter. An empty text or a
  // limit of 0 leaves its parameter out, and a recursive listing has no delimiter. The texts come
  // in already encoded, so "d/k%20x" must pass through unchanged.
  struct Query {
    bool recursive;
    int limit;
    const char* prefix;
    const char* marker;
    const char* expected;
  } queries[] = {
      {true, 0, "", "", ""},
      {true, 0, "dir/", "", "?prefix=dir/"},
      {false, 0, "", "", "?delimiter=/"},
      {false, 1, "dir/a", "", "?prefix=dir/a&max-keys=1&delimiter=/"},
      {false, 2, "d/", "d/k%20x", "?marker=d/k%20x&prefix=d/&max-keys=2&delimiter=/"},
  };
  for (const Query& q : queries) {
    EXPECT_EQ(S3ListObjectsQuery(q.recursive, q.limit, q.prefix, q.marker), q.expected);
  }

  // The part after the last dot decides, whatever its case, so "archive.tar.gz" is judged by "gz"
  // and gets the default type. A dot in a folder name does not count as the start of an extension.
  for (const auto& [key, type] : std::vector<std::pair<std::string, std::string>>{
           {"a/photo.JpEg", "image/jpeg"},
           {"page.htm", "text/html"},
           {"notes.text", "text/plain"},
           {"script.js", "application/x-javascript"},
           {"archive.tar.gz", "binary/octet-stream"},
           {"dir.txt/noextension", "binary/octet-stream"}}) {
    EXPECT_EQ(S3ContentType(key, true), type) << key;
  }
  EXPECT_EQ(S3ContentType("photo.jpg", false), "text/html");
}

TEST(S3RequestTexts, DateTextIsLocalWithItsOffset) {
  // The zone has to be set before the calls, since the expected texts hold Berlin's offsets:
  // 12:03:07 UTC plus two summer hours is 14:03:07 +0200. A day below ten is written without a
  // leading zero.
  test_support::ScopedTimeZone zone("Europe/Berlin");
  // 2010-06-01 12:03:07 UTC, summer time; 2026-01-05 09:00:00 UTC, winter.
  EXPECT_EQ(S3DateText(1275393787), "Tue, 1 Jun 2010 14:03:07 +0200");
  EXPECT_EQ(S3DateText(1767603600), "Mon, 5 Jan 2026 10:00:00 +0100");
}

// A copy can fail after its "200 OK" status line, with an error document as its body.
TEST(S3RequestTexts, OnlyACopyResultWithAnETagConfirmsACopy) {
  EXPECT_TRUE(S3CopySucceeded(
      "<?xml version=\"1.0\"?><CopyObjectResult><LastModified>2026-12-17T12:00:00.000Z"
      "</LastModified><ETag>&quot;9b2cf535f27731c974343645a3985328&quot;</ETag>"
      "</CopyObjectResult>"));
  EXPECT_FALSE(S3CopySucceeded(
      "<?xml version=\"1.0\"?><Error><Code>InternalError</Code><Message>We encountered an "
      "internal error.</Message></Error>"));
  // An empty body or a result without an ETag is no confirmation either. This matters to
  // TdmAmazon::FTPRename, which deletes the source after the copy.
  EXPECT_FALSE(S3CopySucceeded(""));
  EXPECT_FALSE(S3CopySucceeded("<CopyObjectResult></CopyObjectResult>"));
}

// GoogleTest builds a new fixture for each test, so the tests share neither the client's settings
// nor the record of sent lines.
class S3StorageTest : public ::testing::Test {
 protected:
  S3StorageTest() {
    storage_.S3ServiceHost = server_.ServiceHost();
    storage_.Resolve = server_.Resolve({"alpha", "MyBucket"});
    // Lines are appended request after request, with an empty line closing each group. A test that
    // needs to see just its next request clears sent_ first.
    storage_.OnRequestSent = [this](const std::vector<std::string>& lines) {
      sent_.insert(sent_.end(), lines.begin(), lines.end());
      sent_.push_back("");
    };
  }

  // A refused download leaves as EAmazonS3Exception out of GetObject, which the check after a
  // deletion relies on.
  std::string Get(const std::string& bucket, const std::string& key) {
    base::TMemoryStream stream;
    storage_.GetObject(bucket, key, stream);
    return stream.Bytes();
  }
  void Put(const std::string& bucket, const std::string& key, const std::string& content) {
    base::TMemoryStream stream(content);
    storage_.PutObject(bucket, key, false, false, true, stream);
  }
  // Compares whole lines, so a header must match with its value, and a match may come from any
  // request since sent_ was last cleared.
  bool WasSent(const std::string& line) const {
    return std::find(sent_.begin(), sent_.end(), line) != sent_.end();
  }

  // Members are built in this order and destroyed in reverse, so the server exists before the
  // client and outlives it.
  test_support::S3Server server_;
  TS3Storage storage_{test_support::S3Server::kKeyId, test_support::S3Server::kSecret};
  std::vector<std::string> sent_;
};

TEST_F(S3StorageTest, ObjectsGoInComeBackAreCopiedAndDeleted) {
  std::string buckets;
  EXPECT_TRUE(storage_.CreateBucket("alpha", false));
  EXPECT_TRUE(WasSent("PUT /alpha HTTP/1.1"));
  EXPECT_TRUE(storage_.ListBuckets(buckets));
  EXPECT_NE(buckets.find("<Name>alpha</Name>"), std::string::npos) << buckets;

  // The key is passed already encoded: "%20" stands in the request line as given, while the
  // listing further down shows the same key with a space.
  Put("alpha", "dir/a%20b.txt", "content of a b");
  EXPECT_TRUE(WasSent("PUT /dir/a%20b.txt HTTP/1.1"));
  EXPECT_TRUE(WasSent("Host: alpha." + server_.ServiceHost()));
  EXPECT_TRUE(WasSent("Content-Type: text/plain"));
  EXPECT_TRUE(WasSent("Expect: 100-continue"));
  EXPECT_EQ(Get("alpha", "dir/a%20b.txt"), "content of a b");

  // The upload above left an "Expect: 100-continue" line in the record, which would make the check
  // that a copy sends none fail.
  sent_.clear();
  EXPECT_TRUE(storage_.CopyObject("alpha", "dir/a%20b.txt", "copy.txt"));
  EXPECT_TRUE(WasSent("x-amz-copy-source:/alpha/dir/a%20b.txt"));
  EXPECT_FALSE(WasSent("Expect: 100-continue"));
  EXPECT_EQ(Get("alpha", "copy.txt"), "content of a b");

  EXPECT_TRUE(storage_.DeleteObject("alpha", "copy.txt"));
  EXPECT_THROW(Get("alpha", "copy.txt"), EAmazonS3Exception);
  std::string listing;
  EXPECT_TRUE(storage_.ListObjects("alpha", listing, true, 0, "", ""));
  EXPECT_NE(listing.find("<Key>dir/a b.txt</Key>"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("copy.txt"), std::string::npos) << listing;
}

TEST_F(S3StorageTest, AWrongSecretIsRefusedWithTheReasonPhrase) {
  // The key id stays valid, so what the server refuses is the signature made with the changed
  // secret.
  storage_.SecretKey = "wrong";
  std::string buckets;
  try {
    storage_.ListBuckets(buckets);
    FAIL() << "accepted";
  } catch (const EAmazonS3Exception& error) {
    // TdmAmazon::ListAccountBuckets compares this text, in capitals, with "FORBIDDEN" to recognise
    // refused keys, so it must be the bare reason phrase.
    EXPECT_STREQ(error.what(), "Forbidden");
  }
}

// A bucket name with capitals goes in the path; s3rver refuses such names, so the request is
// checked as it was sent.
TEST_F(S3StorageTest, ABucketWithCapitalsIsAddressedInThePath) {
  // The request lines are recorded although the call throws. For a lower-case name the bucket
  // would stand in the Host line and the path would be just "/k.bin".
  EXPECT_THROW(Put("MyBucket", "k.bin", "x"), EAmazonS3Exception);
  EXPECT_TRUE(WasSent("PUT /MyBucket/k.bin HTTP/1.1"));
  EXPECT_TRUE(WasSent("Host: " + server_.ServiceHost()));
  EXPECT_TRUE(WasSent("Content-Type: binary/octet-stream"));
  sent_.clear();
  std::string listing;
  EXPECT_THROW(storage_.ListObjects("MyBucket", listing, false, 0, "d/", ""), EAmazonS3Exception);
  EXPECT_TRUE(WasSent("GET /MyBucket/?prefix=d/&delimiter=/ HTTP/1.1"));
  // The European location goes to the bucket's own host whatever its name.
  sent_.clear();
  // The second argument asks for the European location. The request is expected to fail here too;
  // what counts is the host name it was sent to.
  EXPECT_THROW(storage_.CreateBucket("MyBucket", true), EAmazonS3Exception);
  EXPECT_TRUE(WasSent("PUT / HTTP/1.1"));
  EXPECT_TRUE(WasSent("Host: MyBucket." + server_.ServiceHost()));
}

}  // namespace
}  // namespace transports
