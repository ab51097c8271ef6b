// ZIP files of their own. With ZIP compression (and ZIP encryption) a file on its way to the
// right is zipped into a work file that the copy then carries, and its stored name gets
// ".s" + its size + ".zip"; on the way back the stored ZIP file is unzipped into a work file.
// Work files live in the private temporary folder, so the destination only ever receives a
// whole file under its name.
#include <string>
#include <vector>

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
    // The archive is renamed into place when written; onto a free name, since a file renamed
    // over another is written to the disk at once, and its deletion then waits for the disk.
    base::WideDeleteFile(work);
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
  } catch (const std::exception& error) {  // a file too large for memory fails alone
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
  } catch (const std::exception& error) {  // a file too large for memory fails alone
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
  Copy.Packed = true;
  return 0;
}

bool TFileCopyClass::UnpacksArrivedZipFile() const {
  const TCopierOptions& options = CopyRun->Options;
  return options.UnpackZipFiles && DestSide().WritesInPlace() && !Copy.SourceIsZipped &&
         (!Copy.LeftToRight || (!options.ZipEachFile && CopyRun->Packages == nullptr)) &&
         Copy.DestPath.size() > 4 &&
         win::AsciiUpper(Copy.DestPath.substr(Copy.DestPath.size() - 4)) == u".ZIP";
}

namespace {

// Where an entry of an arrived package lands, or why it is not unpacked (then `Path` is empty).
struct TEntryPlacement {
  WideString Path;
  WideString Refusal;
};

// Names in folder steps, "/" and "\" alike, without empty and "." steps.
std::vector<WideString> StepsOf(std::u16string_view path) {
  std::vector<WideString> steps;
  WideString step;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != u'/' && path[i] != u'\\') {
      step += path[i];
      continue;
    }
    if (!step.empty() && step != u".") steps.push_back(step);
    step.clear();
  }
  return steps;
}

WideString JoinedSteps(const std::vector<WideString>& steps) {
  WideString joined;
  for (const WideString& step : steps) joined += (joined.empty() ? u"" : u"\\") + step;
  return joined;
}

// An entry stays on the side: its name is relative and its ".." steps never leave the side's
// base folder (packages handed over store "../" names for the folder above theirs).
TEntryPlacement PlaceEntry(const WideString& name, const WideString& base,
                           const WideString& folder) {
  if (!name.empty() && (name[0] == u'/' || name[0] == u'\\'))
    return {{}, u"its name is an absolute path"};
  if (name.size() >= 2 && name[1] == u':') return {{}, u"its name holds a drive"};
  std::vector<WideString> steps;
  if (folder.size() > base.size() && folder.starts_with(base) && folder[base.size()] == u'\\')
    steps = StepsOf(std::u16string_view(folder).substr(base.size()));
  for (const WideString& step : StepsOf(name)) {
    if (step != u"..") {
      steps.push_back(step);
    } else if (steps.empty()) {
      return {{}, u"its name leads out of the folder " + base::DisplayPathOfW(base)};
    } else {
      steps.pop_back();
    }
  }
  if (steps.empty()) return {{}, u"its name names no file"};
  return {base + u"\\" + JoinedSteps(steps), {}};
}

// Entry names come from outside: control characters must not make lines of their own.
WideString ShownEntryName(const std::string& name) {
  WideString shown = win::Utf8ToWide(name);
  for (char16_t& c : shown)
    if (c < u' ' || c == 0x7F) c = u'?';
  return shown;
}

}  // namespace

// A ZIP file that arrived is unpacked into its folder, each file whole under its name. The ZIP
// file stays, as on the side it came from: the next run finds it on both sides and takes it
// neither for new nor for deleted. An entry that would land outside the side, a symbolic link
// and an entry below one are refused with a log line each, and count as failed.
Int64 TFileCopyClass::UnpackArrivedZipFile() {
  WideString base = base::NormalizePath(Request.DestBase, u'\\');
  if (base.ends_with(u'\\')) base.pop_back();
  const WideString folder = base::NormalizePath(Request.DestFolder, u'\\');
  const WideString package = base::NormalizePath(Copy.DestPath, u'\\');
  std::int32_t refused = 0;
  try {
    pzip::ZipReader reader(Copy.DestPath, ZipPasswordOf(CopyRun->Options));
    const std::vector<pzip::ZipEntry>& entries = reader.Entries();
    std::vector<TEntryPlacement> placements;
    for (const pzip::ZipEntry& entry : entries)
      placements.push_back(PlaceEntry(win::Utf8ToWide(entry.Name), base, folder));
    for (std::size_t i = 0; i < entries.size(); ++i) {
      TEntryPlacement& placement = placements[i];
      if (!placement.Refusal.empty()) continue;
      if (entries[i].Link) {
        placement.Refusal = u"it is a symbolic link";
      } else if (placement.Path == package) {
        placement.Refusal = u"it would replace the ZIP file itself";
      }
      for (std::size_t link = 0; link < entries.size() && placement.Refusal.empty(); ++link) {
        const WideString& linkPath = placements[link].Path;
        if (entries[link].Link && !linkPath.empty() && placement.Path.size() > linkPath.size() &&
            placement.Path.starts_with(linkPath) && placement.Path[linkPath.size()] == u'\\') {
          placement.Refusal =
              u"it lies below the symbolic link \"" + ShownEntryName(entries[link].Name) + u"\"";
        }
      }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const TEntryPlacement& placement = placements[i];
      if (!placement.Refusal.empty()) {
        ++refused;
        base::RunLogLineW(u"ZIP entry \"" + ShownEntryName(entries[i].Name) + u"\" of " +
                          base::DisplayPathOfW(package) + u" not unpacked: " + placement.Refusal);
        continue;
      }
      if (entries[i].Folder) {
        CopyRun->MakeSurePathExists(placement.Path);
        continue;
      }
      CopyRun->MakeSurePathExists(base::WideExtractFilePath(placement.Path));
      const WideString work = base::GetUniqueTempFileName();
      base::WideDeleteFile(work);
      reader.ExtractEntry(i, work);
      if (!win::MoveFileExW(work, placement.Path,
                            win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_COPY_ALLOWED)) {
        const DWORD code = win::GetLastError();
        base::WideDeleteFile(work);
        throw win::Exception(
            u"The file " + base::DisplayPathOfW(placement.Path) + u" cannot be written", code);
      }
    }
  } catch (const std::exception& error) {  // a file too large for memory fails alone
    Copy.ErrorSide = 2;
    const WideString message = win::ExceptionMessage(error);
    const auto* failure = dynamic_cast<const win::Exception*>(&error);
    Copy.ResultText = failure != nullptr && failure->Code() == pzip::kWrongPassword
                          ? u"Password problem with ZIP file: " + message
                          : u"ZIP file extraction error: " + message;
    // The next run brings the package again and unpacks it anew.
    Copy.DestTouched = true;
    base::WideDeleteFile(Copy.DestPath);
    CountRefusedEntries(refused);
    return kCopyZipFailed;
  }
  CountRefusedEntries(refused);
  return 0;
}

void TFileCopyClass::CountRefusedEntries(std::int32_t refused) {
  if (refused == 0) return;
  tSyncResults* results = CopyRun->Results();
  tSyncResults::EnterChanging(results);
  if (results) results->FailedActions += refused;
  tSyncResults::LeaveChanging(results);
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
