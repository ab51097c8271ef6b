// ZIP files of their own. With ZIP compression (and ZIP encryption) a file on its way to the
// right is zipped into a work file that the copy then carries, and its stored name gets
// ".s" + its size + ".zip"; on the way back the stored ZIP file is unzipped into a work file.
// Work files live in the private temporary folder, so the destination only ever receives a
// whole file under its name.
#include <string>

#include "base/LocalisableTexts.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "engine/FileCopyClass.h"
#include "engine/ZipPackages.h"
#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/FileOperations.h"
#include "platform/win/Text.h"
#include "platform/zip/ZipArchive.h"

namespace engine {

namespace win = platform::win;
namespace pzip = platform::zip;

namespace {

constexpr int kMaximumCompression = 9;

// The ZIP password of the profile; file encryption (modes 1 and 2) has its own stage.
std::string ZipPasswordOf(const TCopierOptions& options) {
  return ZipCipherOfMode(options.EncryptionMode) != pzip::ZipCipher::None ? options.PassPhrase
                                                                          : std::string();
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
    Copy.StagedFilePath = work;
    CopyActivity = caZipping;
    BytesDone = 0;
    TotalBytes = plainSize;
    pzip::ZipWriter writer(work, {.Level = kMaximumCompression,
                                  .Cipher = ZipCipherOfMode(options.EncryptionMode),
                                  .Password = ZipPasswordOf(options)});
    writer.AddFile(source, StoredNameInPackage(Request.SourcePath, Request.SourceBase,
                                               Request.FileName, false));
    writer.Commit([this](double share) {
      BytesDone = Int64(share * double(TotalBytes));
      return !CopyRun->Profile.CheckCancel(true);
    });
    GiveWorkFileSourceTimes(work);
    Copy.DestPath += StoredSizeSuffix(plainSize) + u".zip";
    Copy.ActualSourceSize = plainSize;
  } catch (const std::exception& error) {
    result = ZipStagingFailed(error);
    return false;
  }
  Copy.SourcePath = Copy.StagedFilePath;
  Copy.SourceSize = base::GetFileSizeAndTime(Copy.StagedFilePath).size;
  ++StepNumber;
  return true;
}

bool TFileCopyClass::StageUnzippedSource(Int64& result) {
  // A decrypted ZIP file is not needed once unzipped, nor after a failure.
  const WideString earlierWork =
      !Copy.StagedFilePath.empty() && Copy.SourcePath == Copy.StagedFilePath ? Copy.StagedFilePath
                                                                             : WideString();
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
    Copy.StagedFilePath = work;
    base::WideDeleteFile(work);
    reader.ExtractEntry(entry, work);
    GiveWorkFileSourceTimes(work);
  } catch (const std::exception& error) {
    result = ZipStagingFailed(error);
    return false;
  }
  Copy.SourcePath = Copy.StagedFilePath;
  Copy.SourceSize = Copy.ActualSourceSize = base::GetFileSizeAndTime(Copy.StagedFilePath).size;
  ++StepNumber;
  return true;
}

// A file of a package profile goes into the open package, which is written once complete.
Int64 TFileCopyClass::AddToPackage() {
  TdmZIPPackages& packages = *CopyRun->Packages;
  CopyActivity = caZipping;
  WideString resultText;
  const std::uint32_t result =
      packages.AddZIP(MappedSourcePath(),
                      StoredNameInPackage(Request.SourcePath, Request.SourceBase, Request.FileName,
                                          packages.TransferMode()),
                      Copy.SourceSize, resultText);
  if (result != 0) {
    Copy.ResultText = resultText;
    Copy.ErrorSide = CopyRun->Profile.RunFailed ? 2 : 1;
    return result;
  }
  Copy.ActualSourceSize = Copy.SourceSize;
  return 0;
}

bool TFileCopyClass::UnpacksArrivedZipFile() const {
  const TCopierOptions& options = CopyRun->Options;
  return options.UnpackZipFiles && !Copy.DestIsRemote && !Copy.SourceIsZipped &&
         (!Copy.LeftToRight || (!options.ZipEachFile && CopyRun->Packages == nullptr)) &&
         Copy.DestPath.size() > 4 &&
         win::AsciiUpper(Copy.DestPath.substr(Copy.DestPath.size() - 4)) == u".ZIP";
}

// A ZIP file that arrived is unpacked into its folder, each file whole under its name before
// the ZIP file goes; its entries' names never climb out of the folder.
Int64 TFileCopyClass::UnpackArrivedZipFile() {
  try {
    pzip::ZipReader reader(Copy.DestPath, ZipPasswordOf(CopyRun->Options));
    for (std::size_t i = 0; i < reader.Entries().size(); ++i) {
      WideString name = win::Utf8ToWide(reader.Entries()[i].Name);
      for (char16_t& c : name)
        if (c == u'/') c = u'\\';
      const WideString target = base::NormalizePath(Request.DestFolder + u"\\" + name, u'\\');
      if (reader.Entries()[i].Folder) {
        CopyRun->MakeSurePathExists(target);
        continue;
      }
      CopyRun->MakeSurePathExists(base::WideExtractFilePath(target));
      const WideString work = base::GetUniqueTempFileName();
      base::WideDeleteFile(work);
      reader.ExtractEntry(i, work);
      if (!win::MoveFileExW(work, target,
                            win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_COPY_ALLOWED)) {
        const DWORD code = win::GetLastError();
        base::WideDeleteFile(work);
        throw win::Exception(u"The file " + base::DisplayPathOfW(target) + u" cannot be written",
                             code);
      }
    }
  } catch (const std::exception& error) {
    Copy.ErrorSide = 2;
    const WideString message = win::ExceptionMessage(error);
    const auto* failure = dynamic_cast<const win::Exception*>(&error);
    Copy.ResultText = failure != nullptr && failure->Code() == pzip::kWrongPassword
                          ? u"Password problem with ZIP file: " + message
                          : u"ZIP file extraction error: " + message;
    return kCopyZipFailed;
  }
  if (!base::WideDeleteFile(Copy.DestPath)) {
    base::RunLogLineW(u"Could not delete extracted ZIP file \"" +
                      base::DisplayPathOfW(Copy.DestPath) + u"\"");
  }
  return 0;
}

Int64 TFileCopyClass::ZipStagingFailed(const std::exception& error) {
  Copy.ErrorSide = 1;
  if (CopyRun->Profile.CheckCancel(true)) {
    Copy.ResultText = base::txtOperationCanceled();
    return kCopyZipFailed;
  }
  const WideString message = win::ExceptionMessage(error);
  const auto* failure = dynamic_cast<const win::Exception*>(&error);
  if (failure != nullptr && failure->Code() == pzip::kWrongPassword) {
    Copy.ResultText = u"Password problem with ZIP file: " + message;
  } else if (Copy.LeftToRight) {
    Copy.ResultText = u"The file could not be zipped: " + message;
  } else {
    Copy.ResultText = u"The ZIP file could not be unpacked: " + message;
  }
  return kCopyZipFailed;
}

}  // namespace engine
