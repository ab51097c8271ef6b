/*
 * Encrypts and decrypts streams and files in whole cipher blocks, closed by one final block that
 * carries the rest of the data and its length. The file functions open both files, wrap them as
 * streams and join the stream functions in CipherStream, which works out the block count, sends
 * the leading blocks through in chunks and leaves the last one to the encrypting or decrypting
 * final step. The order matters, since each step reads on from where the one before left the
 * source. Failures found here are thrown as ECipherException, and a progress hook kept per thread
 * can end the work between chunks.
 */
#include "base/FileEncryption.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/KZFile.h"
#include "base/LocalisableTexts.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"

namespace base {

namespace crypto = platform::crypto;
namespace win = platform::win;

// Empty until a thread sets it; then it serves each later stream on that thread until it is
// replaced or cleared.
thread_local TCipherProgress CipherProgress;
// A value of 0 or less silences the calls between chunks, but not the closing call in
// CipherStream.
thread_local Int64 CipherProgressInterval = 64;

namespace {

constexpr std::size_t kTripleDesKeyLength = 16;
constexpr std::size_t kAesKeyLength = 32;
// Whole blocks of either cipher per read, so that a large file is not read 16 bytes at a time.
constexpr std::size_t kChunk = 65536;

// A short read is not retried, so the source must deliver the full count in one call. A count of 0
// succeeds without a read, as when the plain length is a multiple of the block.
void ReadExactly(TStream& source, std::uint8_t* buffer, std::size_t count) {
  if (count > 0 && source.Read(buffer, int(count)) != int(count)) {
    throw ECipherException(kInvalidFileFormat);
  }
}

// Decrypting a final block of padding alone comes here with a count of 0, and nothing is written.
void WriteAll(TStream& target, const std::uint8_t* buffer, std::size_t count) {
  if (count > 0 && target.Write(buffer, int(count)) != int(count)) {
    throw ECipherException(kCipherWriteError);
  }
}

void ReportProgress(Int64 position, Int64 size) {
  if (!CipherProgress || CipherProgressInterval <= 0 || position % CipherProgressInterval != 0) {
    return;
  }
  if (!CipherProgress(position, size)) {
    throw ECipherException(win::WideToAnsi(txtOperationCanceled()));
  }
}

// The length must be a multiple of the cipher's block; CipherStream passes (blocks - 1) *
// blockSize. With 0 the buffer is empty and the loop does not run.
void ProcessWholeBlocks(crypto::EcbCipher& cipher, TStream& source, TStream& target, Int64 length,
                        Int64 size) {
  std::vector<std::uint8_t> buffer(std::size_t(std::min<Int64>(length, kChunk)));
  while (length > 0) {
    const std::size_t count = std::size_t(std::min<Int64>(length, kChunk));
    ReadExactly(source, buffer.data(), count);
    cipher.Process(buffer.data(), buffer.data(), count);
    WriteAll(target, buffer.data(), count);
    length -= Int64(count);
    // Called after the write, so a cancelled run leaves this chunk in the target.
    ReportProgress(source.Position(), size);
  }
}

// Expects the source to stand behind the last whole block. For 10 bytes and a block of 8,
// remaining is 2 and the block becomes the two bytes, five zeros and the count 2. The rest is at
// most blockSize - 1 bytes, so the last byte is always free for the count.
void EncryptFinalBlock(crypto::EcbCipher& cipher, TStream& source, TStream& target, Int64 size) {
  const std::size_t blockSize = cipher.BlockSize();
  std::vector<std::uint8_t> block(blockSize, 0);
  const std::size_t remaining = std::size_t(size % Int64(blockSize));
  ReadExactly(source, block.data(), remaining);
  block.back() = std::uint8_t(remaining);
  cipher.Process(block.data(), block.data(), blockSize);
  WriteAll(target, block.data(), blockSize);
}

void DecryptFinalBlock(crypto::EcbCipher& cipher, TStream& source, TStream& target) {
  const std::size_t blockSize = cipher.BlockSize();
  std::vector<std::uint8_t> block(blockSize);
  ReadExactly(source, block.data(), blockSize);
  cipher.Process(block.data(), block.data(), blockSize);
  // A count beyond the block comes of a wrong key or a damaged file.
  const std::size_t count = block.back();
  // A count equal to the block is refused too, because the count byte itself takes one place: 7 is
  // the most that 8-byte blocks can hold.
  if (count >= blockSize) throw ECipherException(kInvalidFileFormat);
  WriteAll(target, block.data(), count);
}

void CipherStream(crypto::BlockCipherKind kind, TStream& source, TStream& target,
                  const SecretBytes& key, bool encrypt) {
  crypto::EcbCipher cipher(kind, key, encrypt);
  const Int64 blockSize = Int64(cipher.BlockSize());
  const Int64 size = source.Size();
  // Only the source is rewound; the target is written from wherever it stands.
  source.SetPosition(0);
  // Encryption adds the final block, decryption finds it among the stored ones. With 16-byte
  // blocks, 40 plain bytes give 2 + 1 = 3 blocks, of which 2 go through whole; the 48 stored bytes
  // give 3 again. A remainder in stored data is dropped by the division.
  const Int64 blocks = size / blockSize + (encrypt ? 1 : 0);
  // Reached only in decryption, when the source is shorter than one block.
  if (blocks == 0) throw ECipherException(kInvalidFileFormat);
  ProcessWholeBlocks(cipher, source, target, (blocks - 1) * blockSize, size);
  if (encrypt) {
    EncryptFinalBlock(cipher, source, target, size);
  } else {
    DecryptFinalBlock(cipher, source, target);
  }
  // The closing call skips the interval test, and its answer is ignored because all data is
  // already written.
  if (CipherProgress) CipherProgress(source.Position(), size);
}

[[noreturn]] void ThrowFileError(const tKZFile& file) {
  throw ECipherException(win::SystemErrorText(DWORD(file.LastError)) + ": " +
                         win::WideToAnsi(file.FileName));
}

// A file as a stream; a failed read or write throws with the system's text.
class FileStream : public TStream {
 public:
  // Keeps a reference and never closes the file, so the file must outlive the stream.
  explicit FileStream(tKZFile& file) : file_(file) {}
  Int64 Size() const override {
    // The position is noted and sought again, so that asking for the size does not disturb the
    // reading.
    const Int64 position = file_.FilePos;
    const Int64 size = file_.Size();
    file_.Seek(position);
    return size;
  }
  Int64 Position() const override { return file_.FilePos; }
  void SetPosition(Int64 position) override {
    if (!file_.Seek(position)) ThrowFileError(file_);
  }
  int Read(void* buffer, int count) override {
    // Only a negative result is a system failure; a short count goes back to ReadExactly, which
    // reports it as a format error.
    const int read = file_.Read(buffer, count);
    if (read < 0) ThrowFileError(file_);
    return read;
  }
  int Write(const void* buffer, int count) override {
    const int written = file_.Write(buffer, count);
    if (written < 0) ThrowFileError(file_);
    return written;
  }

 private:
  tKZFile& file_;
};

void CipherFile(crypto::BlockCipherKind kind, const WideString& sourcePath,
                const WideString& targetPath, const SecretBytes& key, bool encrypt) {
  tWinFile64 source;
  source.FileName = sourcePath;
  tWinFile64 target;
  target.FileName = targetPath;
  // The source is opened first, so that a missing one does not leave a new, empty target behind.
  if (!source.OpenRead(true)) ThrowFileError(source);
  if (!target.CreateExclusive()) ThrowFileError(target);
  FileStream sourceStream(source);
  FileStream targetStream(target);
  CipherStream(kind, sourceStream, targetStream, key, encrypt);
  // Made open to its owner only; complete, it is as open as its source. Where that cannot be
  // given it stays closed to others, the safe side.
  source.GivePermissionsTo(target);
  source.Close();
  // Closing reports what the disk could not take after all.
  if (!target.Close()) ThrowFileError(target);
}

}  // namespace

void EncryptStream3DES(TStream& source, TStream& target, const SecretBytes& key, bool encrypt) {
  CipherStream(crypto::BlockCipherKind::TripleDesTwoKey, source, target, key, encrypt);
}

void EncryptStreamAES(TStream& source, TStream& target, const SecretBytes& key, bool encrypt) {
  CipherStream(crypto::BlockCipherKind::Aes, source, target, key, encrypt);
}

void EncryptFile3DES(const WideString& source, const WideString& target, const SecretBytes& key,
                     bool encrypt) {
  CipherFile(crypto::BlockCipherKind::TripleDesTwoKey, source, target, key, encrypt);
}

void EncryptFileAES(const WideString& source, const WideString& target, const SecretBytes& key,
                    bool encrypt) {
  CipherFile(crypto::BlockCipherKind::Aes, source, target, key, encrypt);
}

bool IsFileEncryptionMethod(int method) {
  return method == 1 || method == 2;
}

// Mirrors the block count of CipherStream. Method 1 turns 10 bytes into (10 / 8 + 1) * 8 = 16, and
// 8 bytes into 16 as well, because a full last block is followed by one of padding. Any method
// other than 1 is reckoned with 16-byte blocks.
Int64 EncryptedSize(int method, Int64 plainSize) {
  const Int64 blockSize = method == 1 ? 8 : 16;
  return (plainSize / blockSize + 1) * blockSize;
}

// PBKDF2-HMAC-SHA-256 (RFC 8018) with a fixed salt: the stored form has no room for one.
// Files written with another derivation are read only with that derivation: replace it here.
SecretBytes CipherKeyFromPassPhrase(int method, const AnsiString& passPhrase) {
  // Salt and iteration count both enter the key: changing either gives another key for the same
  // pass phrase.
  constexpr std::string_view kSalt = "PendrelSync file encryption";
  constexpr int kIterations = 10000;
  return crypto::Pbkdf2HmacSha256(passPhrase, kSalt, kIterations,
                                  method == 1 ? kTripleDesKeyLength : kAesKeyLength);
}

void EncryptFileByMethod(int method, const SecretBytes& key, const WideString& source,
                         const WideString& target, bool encrypt) {
  // Refused before either file is opened; past this point a method other than 1 can only be 2.
  if (!IsFileEncryptionMethod(method)) {
    throw ECipherException("Unknown file encryption method " + std::to_string(method));
  }
  if (method == 1) {
    EncryptFile3DES(source, target, key, encrypt);
  } else {
    EncryptFileAES(source, target, key, encrypt);
  }
}

}  // namespace base
