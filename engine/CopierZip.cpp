// ZIP files of their own. With ZIP compression (and ZIP encryption) a file on its way to the
// right is zipped into a work file that the copy then carries, and its stored name gets
// ".s" + its size + ".zip"; on the way back the stored ZIP file is unzipped into a work file.
// Work files live in the private temporary folder, so the destination only ever receives a
// whole file under its name.
#include <string>

#include "base/LocalisableTexts.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "base/WideFiles.h"
#include "engine/FileCopyClass.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"
#include "platform/zip/ZipArchive.h"

namespace engine {

namespace win = platform::win;
namespace pzip = platform::zip;

namespace {

constexpr int kMaximumCompression = 9;

pzip::ZipCipher ZipCipherOfMode(int encryptionMode) {
  switch (encryptionMode) {
    case 3:
      return pzip::ZipCipher::Classic;
    case 4:
      return pzip::ZipCipher::Aes128;
    case 5:
      return pzip::ZipCipher::Aes192;
    case 6:
      return pzip::ZipCipher::Aes256;
    default:
      return pzip::ZipCipher::None;
  }
}

// The ZIP password of the profile; file encryption (modes 1 and 2) has its own stage.
std::string ZipPasswordOf(const TCopierOptions& options) {
  return ZipCipherOfMode(options.EncryptionMode) != pzip::ZipCipher::None ? options.PassPhrase
                                                                          : std::string();
}

// The name inside the ZIP file: the path below the source's base folder, as ZIP writes it.
std::string StoredNameInZip(const WideString& sourcePath, const WideString& sourceBase,
                            const WideString& fileName) {
  const WideString prefix =
      sourceBase.empty() || sourceBase.back() == u'\\' ? sourceBase : sourceBase + u"\\";
  WideString name = !prefix.empty() && sourcePath.size() > prefix.size() &&
                            base::WideSameTextW(sourcePath.substr(0, prefix.size()), prefix)
                        ? sourcePath.substr(prefix.size())
                        : fileName;
  for (char16_t& c : name)
    if (c == u'\\') c = u'/';
  return win::WideToUtf8(name);
}

}  // namespace

WideString StoredSizeSuffix(Int64 size) {
  return u".s" + win::AnsiToWide(std::to_string(size));
}

bool TFileCopyClass::StageZippedSource(Int64& result) {
  const TCopierOptions& options = CopyRun->Options;
  try {
    const WideString source = LocalSourceForStaging();
    const Int64 plainSize = base::GetFileSizeAndTime(source).size;
    const WideString work = base::GetUniqueTempFileName();
    // The cleanup removes the work file, whatever happens.
    StagedFilePath = work;
    CopyActivity = caZipping;
    BytesDone = 0;
    TotalBytes = plainSize;
    pzip::ZipWriter writer(work, {.Level = kMaximumCompression,
                                  .Cipher = ZipCipherOfMode(options.EncryptionMode),
                                  .Password = ZipPasswordOf(options)});
    writer.AddFile(source, StoredNameInZip(OrigSourcePath, SourceBase, CopyFileName));
    writer.Commit([this](double share) {
      BytesDone = Int64(share * double(TotalBytes));
      return !CopyRun->Profile.CheckCancel(true);
    });
    GiveWorkFileSourceTimes(work);
    DestPath += StoredSizeSuffix(plainSize) + u".zip";
    ActualSourceSize = plainSize;
  } catch (const std::exception& error) {
    result = ZipStagingFailed(error);
    return false;
  }
  SourcePath = StagedFilePath;
  SourceSize = base::GetFileSizeAndTime(StagedFilePath).size;
  ++StepNumber;
  return true;
}

bool TFileCopyClass::StageUnzippedSource(Int64& result) {
  // A decrypted ZIP file is not needed once unzipped, nor after a failure.
  const WideString earlierWork =
      !StagedFilePath.empty() && SourcePath == StagedFilePath ? StagedFilePath : WideString();
  struct DropEarlierWork {
    const WideString& path;
    ~DropEarlierWork() {
      if (!path.empty()) base::WideDeleteFile(path);
    }
  } dropEarlierWork{earlierWork};
  try {
    const WideString zipFile = LocalSourceForStaging();
    CopyActivity = caUnzipping;
    pzip::ZipReader reader(zipFile, ZipPasswordOf(CopyRun->Options));
    std::size_t files = 0, entry = 0;
    for (std::size_t i = 0; i < reader.Entries().size(); ++i) {
      if (!reader.Entries()[i].Folder) {
        ++files;
        entry = i;
      }
    }
    if (files != 1) {
      throw win::Exception(u"The ZIP file holds " + win::AnsiToWide(std::to_string(files)) +
                               u" files where a compressed file holds one",
                           pzip::kDamagedArchive);
    }
    const WideString work = base::GetUniqueTempFileName();
    StagedFilePath = work;
    base::WideDeleteFile(work);
    reader.ExtractEntry(entry, work);
    GiveWorkFileSourceTimes(work);
  } catch (const std::exception& error) {
    result = ZipStagingFailed(error);
    return false;
  }
  SourcePath = StagedFilePath;
  SourceSize = ActualSourceSize = base::GetFileSizeAndTime(StagedFilePath).size;
  ++StepNumber;
  return true;
}

Int64 TFileCopyClass::ZipStagingFailed(const std::exception& error) {
  ErrorSide = 1;
  if (CopyRun->Profile.CheckCancel(true)) {
    ResultText = base::txtOperationCanceled();
    return kCopyZipFailed;
  }
  const WideString message = win::ExceptionMessage(error);
  const auto* failure = dynamic_cast<const win::Exception*>(&error);
  if (failure != nullptr && failure->Code() == pzip::kWrongPassword) {
    ResultText = u"Password problem with ZIP file: " + message;
  } else if (LeftToRight) {
    ResultText = u"The file could not be zipped: " + message;
  } else {
    ResultText = u"The ZIP file could not be unpacked: " + message;
  }
  return kCopyZipFailed;
}

}  // namespace engine
