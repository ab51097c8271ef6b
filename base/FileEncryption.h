// Files and streams stored encrypted, without header: each whole block of the plain data
// encrypted on its own, then one final block holding the remaining bytes, zeros, and as its
// last byte the count of those bytes. A plain length that is a multiple of the block gives
// a final block of padding alone. Method 1 is two-key triple DES (8-byte blocks), method 2
// AES-256 (16-byte blocks), both in electronic code book mode.
#pragma once

#include <functional>

#include "base/Streams.h"
#include "platform/crypto/BlockCiphers.h"
#include "platform/win/Exception.h"
#include "platform/win/Types.h"

namespace base {

using platform::crypto::SecretBytes;
using platform::win::AnsiString;
using platform::win::WideString;

class ECipherException : public platform::win::Exception {
 public:
  using Exception::Exception;
};

inline constexpr const char* kInvalidFileFormat = "Invalid file format";
inline constexpr const char* kCipherWriteError = "Error writing to temp file";

// Told the input position and size as the data goes; false cancels. Each thread has its own,
// so that parallel copiers follow their own files.
using TCipherProgress = std::function<bool(Int64 position, Int64 size)>;
extern thread_local TCipherProgress CipherProgress;
// The hook is asked at input positions that are multiples of this.
extern thread_local Int64 CipherProgressInterval;

// Encrypt or decrypt the whole source, from its start, into the target at its position.
// Failures throw ECipherException; the target then holds what was written so far.
void EncryptStream3DES(TStream& source, TStream& target, const SecretBytes& key, bool encrypt);
void EncryptStreamAES(TStream& source, TStream& target, const SecretBytes& key, bool encrypt);
// The same from one file into a new one; an existing target is not overwritten.
void EncryptFile3DES(const WideString& source, const WideString& target, const SecretBytes& key,
                     bool encrypt);
void EncryptFileAES(const WideString& source, const WideString& target, const SecretBytes& key,
                    bool encrypt);

// The methods recorded in stored names: 1 triple DES, 2 AES-256.
bool IsFileEncryptionMethod(int method);
Int64 EncryptedSize(int method, Int64 plainSize);
// The method's key from a pass phrase (bytes in the system code page). Deliberately slow, to
// make guessing costly: callers make it once per pass phrase.
SecretBytes CipherKeyFromPassPhrase(int method, const AnsiString& passPhrase);
// EncryptFile3DES or EncryptFileAES as the method says.
void EncryptFileByMethod(int method, const SecretBytes& key, const WideString& source,
                         const WideString& target, bool encrypt);

}  // namespace base
