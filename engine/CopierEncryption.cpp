// Encrypted copies. A file on its way to an encrypting right side is encrypted into a work
// file, and a stored encrypted file on its way back is decrypted into one; the copy then
// carries the work file as its source. Work files live in the private temporary folder: a
// read-only source folder does not stop the copy, and a crash leaves nothing among the
// user's files.
#include <string>

#include "base/FileEncryption.h"
#include "base/LocalisableTexts.h"
#include "base/RemoteUrls.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "engine/FileCopyClass.h"
#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"
#include "platform/zip/ZipArchive.h"
#include "ui/UserIO.h"

namespace engine {

namespace win = platform::win;

namespace {

// Installs the copier's progress hook for one encryption and removes it again.
class CipherProgressScope {
 public:
  explicit CipherProgressScope(base::TCipherProgress hook) {
    base::CipherProgress = std::move(hook);
  }
  ~CipherProgressScope() { base::CipherProgress = nullptr; }
  CipherProgressScope(const CipherProgressScope&) = delete;
  CipherProgressScope& operator=(const CipherProgressScope&) = delete;
};

WideString CryptSuffix(int method) {
  return u"." + win::AnsiToWide(std::to_string(method)) + u"crypt";
}

}  // namespace

const platform::crypto::SecretBytes& TCopierRun::CipherKey(int method) {
  const std::lock_guard lock(cipherKeysLock_);
  auto found = cipherKeys_.find(method);
  if (found == cipherKeys_.end()) {
    found = cipherKeys_.emplace(method, base::CipherKeyFromPassPhrase(method, Options.PassPhrase))
                .first;
  }
  return found->second;
}

void TCopierRun::ForgetCipherKeys() {
  const std::lock_guard lock(cipherKeysLock_);
  cipherKeys_.clear();
}

bool TCopierRun::AskDecryptPassPhrase() {
  AnsiString typed;
  ui::UserInputText("Please enter the pass phrase for decrypting", 64, true, typed);
  if (typed.empty()) return false;
  const std::lock_guard lock(cipherKeysLock_);
  Options.PassPhrase = typed;
  cipherKeys_.clear();
  return true;
}

bool TCopierRun::HasPassPhrase() {
  const std::lock_guard lock(cipherKeysLock_);
  return !Options.PassPhrase.empty();
}

bool TFileCopyClass::PassPhraseAtHand(Int64& result) {
  if (CopyRun->HasPassPhrase()) return true;
  if (!Copy.LeftToRight) {
    if (OnMainThread() && CopyRun->AskDecryptPassPhrase()) return true;
    if (AskUser(base::qAbort(), false, false, 0)) CopyRun->Profile.Cancelled = -1;
  }
  Copy.ErrorSide = 1;
  Copy.ResultText =
      (Copy.LeftToRight ? u"The file could not be encrypted" : u"The file could not be decrypted") +
      WideString(u": the profile has no pass phrase (EncryptionPassword)");
  result = kCopyZipFailed;
  return false;
}

int TFileCopyClass::CipherMethodOfCopy() const {
  if (Copy.LeftToRight) return Copy.EncryptOnUpload ? CopyRun->Options.EncryptionMode : 0;
  // A stored encrypted file never reaches the left side as it is.
  return Copy.EntryEncryptionMode;
}

bool TFileCopyClass::StageCipheredSource(int method, Int64& result) {
  Checkpoint("DCopy04a");
  if (!PassPhraseAtHand(result)) return false;
  Int64 plainSize = -1;
  // A ZIP file made for this copy is not needed once encrypted, nor after a failure.
  const bool zipped = !Copy.StagedFilePath.empty() && Copy.SourcePath == Copy.StagedFilePath;
  const WideString zipWork = zipped ? Copy.StagedFilePath : WideString();
  const auto dropZipWork = [&zipWork] {
    if (!zipWork.empty()) base::WideDeleteFile(zipWork);
  };
  try {
    const WideString source = LocalSourceForStaging();
    const WideString work = base::GetUniqueTempFileName();
    // The cleanup removes what the cipher wrote, whatever happens.
    Copy.StagedFilePath = work;
    // The cipher makes its target itself, and never over an existing file.
    base::WideDeleteFile(work);
    CopyActivity = caEncrypting;
    BytesDone = 0;
    const CipherProgressScope progress([this, &plainSize](Int64 position, Int64 size) {
      BytesDone = position;
      TotalBytes = size;
      if (Copy.LeftToRight) plainSize = size;
      return !CopyRun->Profile.CheckCancel(true);
    });
    CipherIntoWorkFile(method, source, work);
  } catch (const std::exception& error) {  // a file too large for memory fails alone
    dropZipWork();
    result = CipherFailed(error, method);
    return false;
  }
  dropZipWork();
  if (Copy.LeftToRight) {
    // A zipped file carries its size before ".zip" already.
    Copy.DestPath +=
        zipped ? CryptSuffix(method) : StoredSizeSuffix(plainSize) + CryptSuffix(method);
  } else {
    plainSize = base::GetFileSizeAndTime(Copy.StagedFilePath).size;
    // The form has no check of its own: another key mostly fails the final block's count,
    // and the size the name records catches nearly all that slip through.
    if (Copy.RecordedPlainSize >= 0 && plainSize != Copy.RecordedPlainSize) {
      result = DecryptionFailed(u"its size is not the one its name records", method);
      return false;
    }
    if (!DecryptedZipReadable(method, result)) return false;
  }
  if (!zipped) Copy.ActualSourceSize = plainSize;
  Copy.SourcePath = Copy.StagedFilePath;
  Copy.SourceSize = base::GetFileSizeAndTime(Copy.StagedFilePath).size;
  BytesDone = 0;
  ++StepNumber;
  Checkpoint("DCopy04d");
  return true;
}

WideString TFileCopyClass::LocalSourceForStaging() {
  if (!Copy.StagedFilePath.empty() && Copy.SourcePath == Copy.StagedFilePath)
    return Copy.SourcePath;
  return SourceSide().ReadsInPlace() ? MappedSourcePath() : DownloadSourceForCipher();
}

// A server's file is read from a local copy; the copy keeps the server's time.
WideString TFileCopyClass::DownloadSourceForCipher() {
  Copy.DownloadedSourcePath = base::GetUniqueTempFileName();
  Copy.TransferTime = Copy.SourceTime;
  base::TTransferArguments arguments =
      TransferArguments(Copy.SourcePath, Copy.DownloadedSourcePath);
  // The listing knows the plain size only: the server is asked for the stored one.
  arguments.ExpectedSize = 0;
  arguments.PartialName = false;
  Request.SourceTraverser->GetFile(arguments);
  tWinFile64 download;
  download.FileName = Copy.DownloadedSourcePath;
  auto stat = download.GetStat(false);
  Copy.SourceStat.reset(static_cast<tWinFile64Stat*>(stat.release()));
  Copy.SourceStat->CreationTime = Copy.SourceStat->LastAccessTime = Copy.SourceStat->LastWriteTime =
      Copy.TransferTime;
  return Copy.DownloadedSourcePath;
}

void TFileCopyClass::CipherIntoWorkFile(int method, const WideString& source,
                                        const WideString& work) {
  base::EncryptFileByMethod(method, CopyRun->CipherKey(method), source, work, Copy.LeftToRight);
  GiveWorkFileSourceTimes(work);
}

void TFileCopyClass::GiveWorkFileSourceTimes(const WideString& work) {
  if (!Copy.SourceStat) return;
  tWinFile64 file;
  file.FileName = work;
  if (!file.OpenReadWrite() || !file.WriteTimes(*Copy.SourceStat) || !file.Close()) {
    throw win::Exception(win::SystemErrorText(DWORD(file.LastError)), DWORD(file.LastError));
  }
}

bool TFileCopyClass::DecryptedZipReadable(int method, Int64& result) {
  const bool zipExpected =
      Copy.SourceIsZipped ||
      (Copy.DestPath.size() > 4 &&
       win::AsciiUpper(Copy.DestPath.substr(Copy.DestPath.size() - 4)) == u".ZIP");
  if (!zipExpected) return true;
  try {
    const platform::zip::ZipReader reader(Copy.StagedFilePath, std::string());
    return true;
  } catch (const std::exception&) {  // any failure to open it means it is no ZIP
    base::WideDeleteFile(Copy.StagedFilePath);
    base::RunLogLineW(u"Decrypted zip file is corrupt and has been deleted: " +
                      base::DisplayPathOfW(Copy.DestPath));
    result = DecryptionFailed(u"it is no readable ZIP file", method);
    return false;
  }
}

Int64 TFileCopyClass::CipherFailed(const std::exception& error, int method) {
  Copy.ErrorSide = 1;
  if (CopyRun->Profile.CheckCancel(true)) {
    Copy.ResultText = base::txtOperationCanceled();
    return kCopyZipFailed;
  }
  const WideString message = win::ExceptionMessage(error);
  if (Copy.LeftToRight) {
    Copy.ResultText = u"The file could not be encrypted: " + message;
  } else if (message == win::AnsiToWide(base::kInvalidFileFormat)) {
    return DecryptionFailed(message, method);
  } else {
    Copy.ResultText = u"The file could not be decrypted: " + message;
  }
  return kCopyZipFailed;
}

Int64 TFileCopyClass::DecryptionFailed(const WideString& finding, int method) {
  Copy.ErrorSide = 1;
  Copy.ResultText = u"The file could not be decrypted (" + finding +
                    u"): wrong pass phrase or damaged file (method " +
                    win::AnsiToWide(std::to_string(method)) + u")";
  return kCopyZipFailed;
}

}  // namespace engine
