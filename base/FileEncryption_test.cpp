/*
 * Checks the stored form, the key derivation, the refusals, the progress hook and the file
 * functions of the encryption code. Most tests run through Cipher, which sends a string through
 * memory streams and returns the result, so expected bytes can be compared as hex text. The last
 * test works on real files in a temporary tree. The progress hook is state of the thread, so the
 * test that sets it also clears it for those that follow.
 */
#include "base/FileEncryption.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/TempTree.h"

namespace base {
namespace {

// Takes two digits per byte; an odd digit at the end is ignored, and std::stoi throws where no hex
// digit starts the pair.
std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // The unsigned type matters: a plain char may be negative from 0x80 on, and the shift would then
  // give a negative index. 0xa6 gives digits[10] and digits[6], "a6".
  for (unsigned char byte : bytes) {
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

SecretBytes Key(std::string_view hex) {
  const std::string bytes = FromHex(hex);
  SecretBytes key(bytes.size());
  std::copy(bytes.begin(), bytes.end(), key.Data());
  return key;
}

// "ABCD..." of the given length.
std::string Plain(std::size_t length) {
  std::string plain;
  // Length 10 gives "ABCDEFGHIJ"; past 26 the characters simply run on in the code table.
  for (std::size_t i = 0; i < length; ++i) plain += char('A' + i);
  return plain;
}

// 32 digits make the 16 bytes of method 1; the key below has 64 digits for the 32 bytes of method
// 2.
const char* const kTripleDesKey = "0123456789abcdeffedcba9876543210";
const char* const kAesKey = "000819304d06603ce44daf5fc05ed62e689b1ee62bc7f7831c7e8cec6557a7c0";

std::string Cipher(int method, const SecretBytes& key, const std::string& input, bool encrypt) {
  TMemoryStream source(input);
  TMemoryStream target;
  if (method == 1) {
    EncryptStream3DES(source, target, key, encrypt);
  } else {
    EncryptStreamAES(source, target, key, encrypt);
  }
  return target.Bytes();
}

// Returns the message instead of throwing, so that a run without failure shows up as a readable
// mismatch. Exceptions of other types pass through and fail the test.
std::string FailureOf(int method, const std::string& input, bool encrypt) {
  try {
    Cipher(method, Key(method == 1 ? kTripleDesKey : kAesKey), input, encrypt);
  } catch (const ECipherException& error) {
    return error.what();
  }
  return "no failure";
}

// The expected bytes were made with a general-purpose cipher tool from the plain data laid
// out by hand: whole blocks, then the rest, zeros and the count of the rest.
TEST(FileEncryptionTest, BlocksFinalBlockAndPaddingBlockMatchTheStoredForm) {
  struct Case {
    int method;
    std::size_t length;
    const char* cipherHex;
  };
  // The lengths lie on both sides of the block border: 7 and 15 still fit one block with their
  // count, 8 and 16 need a second. Since blocks are encrypted on their own, lengths 8 and 10 begin
  // with the same 8 bytes, and length 8 ends with the whole result of length 0.
  const Case cases[] = {
      {1, 0, "08d7b4fb629d0885"},
      {1, 7, "a687dcb150c29901"},
      {1, 8, "5edfac24a0cdc23808d7b4fb629d0885"},
      {1, 10, "5edfac24a0cdc238f4e1b906f208b8f5"},
      {2, 0, "f29000b62a499fd0a9f39a6add2e7780"},
      {2, 15, "a3f21ab61ce3389159de688dea483f21"},
      {2, 16, "6f1f246238c9fa96a36c4e2f59508506f29000b62a499fd0a9f39a6add2e7780"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + ", " + std::to_string(c.length) + " bytes");
    const SecretBytes key = Key(c.method == 1 ? kTripleDesKey : kAesKey);
    const std::string encrypted = Cipher(c.method, key, Plain(c.length), true);
    EXPECT_EQ(Hex(encrypted), c.cipherHex);
    EXPECT_EQ(Int64(encrypted.size()), EncryptedSize(c.method, Int64(c.length)));
    EXPECT_EQ(Cipher(c.method, key, encrypted, false), Plain(c.length));
  }
}

// Pins salt, iteration count and key length together, as a change to the salt or count would alter
// these bytes. The 12 plain bytes give 16 stored bytes either way: 8 and a rest of 4 for method 1,
// a single block with a rest of 12 for method 2.
TEST(FileEncryptionTest, ThePassPhraseGivesTheDocumentedKey) {
  // PBKDF2-HMAC-SHA-256 of "secret" as a general-purpose tool computes it, then the cipher.
  EXPECT_EQ(Hex(Cipher(1, CipherKeyFromPassPhrase(1, "secret"), "hello, world", true)),
            "2ff8f01572005fe5aafb09a1cbfda0e2");
  EXPECT_EQ(Hex(Cipher(2, CipherKeyFromPassPhrase(2, "secret"), "hello, world", true)),
            "e7b1f0f0baecba01cdfb16380fd4ca4a");
}

TEST(FileEncryptionTest, DecryptionRefusesWhatNoEncryptionWrote) {
  const std::string tenBytes = FromHex("5edfac24a0cdc238f4e1b906f208b8f5");
  const SecretBytes key = Key(kTripleDesKey);
  // Bytes behind the last whole block are not read.
  EXPECT_EQ(Cipher(1, key, tenBytes + "x", false), Plain(10));
  // 5 / 8 is 0 blocks, so this is refused before anything is read; the empty input below fails the
  // same way, as even empty plain data is stored as one block.
  EXPECT_EQ(FailureOf(1, "12345", false), kInvalidFileFormat);
  EXPECT_EQ(FailureOf(2, "", false), kInvalidFileFormat);
  // Another key makes the count byte of the final block arbitrary: never more than the block.
  std::string wrongKeyResult;
  int refused = 0;
  // Eight fixed pass phrases make eight fixed keys, so each run of the test sees the same
  // outcomes.
  for (char last = 'a'; last <= 'h'; ++last) {
    const SecretBytes other = CipherKeyFromPassPhrase(2, std::string("wrong ") + last);
    try {
      wrongKeyResult = Cipher(2, other, Cipher(2, Key(kAesKey), Plain(5), true), false);
      // The five plain bytes are stored as a single block, so only the final step runs, and it
      // writes at most 15 bytes.
      EXPECT_LT(wrongKeyResult.size(), 16u);
    } catch (const ECipherException& error) {
      EXPECT_STREQ(error.what(), kInvalidFileFormat);
      ++refused;
    }
  }
  // At least one key must have been refused, or the catch above would have checked nothing.
  EXPECT_GT(refused, 0);
}

TEST(FileEncryptionTest, TheProgressHookFollowsTheInputAndCanCancel) {
  std::vector<Int64> positions;
  CipherProgress = [&](Int64 position, Int64 size) {
    EXPECT_EQ(size, 200000);
    positions.push_back(position);
    return true;
  };
  // The hook hears 65536, 131072, 196608 and 200000 from the chunks, then 200000 once more from
  // the closing call. All are multiples of the default interval of 64.
  Cipher(2, Key(kAesKey), std::string(200000, 'x'), true);
  ASSERT_FALSE(positions.empty());
  for (Int64 position : positions) EXPECT_EQ(position % CipherProgressInterval, 0);
  EXPECT_EQ(positions.back(), 200000);

  CipherProgress = [](Int64, Int64) { return false; };
  // The first call, after 65536 bytes, already cancels.
  EXPECT_EQ(FailureOf(2, std::string(200000, 'x'), true), "Operation Canceled");
  // Left in place, the hook would cancel later tests on this thread.
  CipherProgress = nullptr;
}

// Takes a few bytes and then no more, as a full disk does.
class FullDiskStream : public TMemoryStream {
 public:
  // Each call takes at most 3 bytes and returns that count, without throwing.
  int Write(const void* buffer, int count) override {
    return TMemoryStream::Write(buffer, std::min(count, 3));
  }
};

TEST(FileEncryptionTest, AShortWriteIsReported) {
  TMemoryStream source(Plain(40));
  // Of the 40 bytes the first write holds two whole blocks, 32 bytes; the stream takes 3, and
  // WriteAll throws on the difference.
  FullDiskStream target;
  try {
    EncryptStreamAES(source, target, Key(kAesKey), true);
    FAIL() << "the short write went unnoticed";
  } catch (const ECipherException& error) {
    EXPECT_STREQ(error.what(), kCipherWriteError);
  }
}

TEST(FileEncryptionTest, FilesRoundTripAndAnExistingTargetStays) {
  test_support::TempTree tree;
  // 100004 bytes need more than one chunk and leave a rest of 4 behind the 8-byte blocks, so the
  // sealed file has 100008 bytes.
  const std::string plain = std::string(100000, 'p') + "tail";
  tree.WriteFile("plain.txt", plain);
  tree.WriteFile("taken", "keep me");
  const SecretBytes tripleDesKey = CipherKeyFromPassPhrase(1, "pass");
  const SecretBytes aesKey = CipherKeyFromPassPhrase(2, "pass");
  EncryptFileByMethod(1, tripleDesKey, tree.Path("plain.txt"), tree.Path("sealed"), true);
  EXPECT_EQ(Int64(tree.ReadFile("sealed")->size()), EncryptedSize(1, Int64(plain.size())));
  EncryptFileByMethod(1, tripleDesKey, tree.Path("sealed"), tree.Path("opened"), false);
  EXPECT_EQ(*tree.ReadFile("opened"), plain);
  // As open as the source, as a plain copy would be.
  const auto modeOf = [&](const std::string& name) {
    return std::filesystem::status(tree.Host(name)).permissions();
  };
  EXPECT_EQ(modeOf("sealed"), modeOf("plain.txt"));
  EXPECT_EQ(modeOf("opened"), modeOf("plain.txt"));
  // The target is created exclusively, so the failure comes before any byte is written.
  EXPECT_THROW(EncryptFileByMethod(2, aesKey, tree.Path("plain.txt"), tree.Path("taken"), true),
               ECipherException);
  EXPECT_EQ(*tree.ReadFile("taken"), "keep me");
  EXPECT_THROW(EncryptFileByMethod(2, aesKey, tree.Path("missing"), tree.Path("new"), true),
               ECipherException);
}

}  // namespace
}  // namespace base
