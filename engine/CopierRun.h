// What a file copier needs of the run it works for: the profile, the run's
// counters, the copy options, the host's progress and question operations,
// the run's deletion and the events of the copier pool.
//
// The profile run class implements it; tests implement it over a small test
// profile. Host operations are called on the main thread only; the copier
// sets its activity code instead when it works on a worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "engine/CopyModeChoice.h"
#include "engine/DestinationFiles.h"
#include "engine/FileRemoval.h"
#include "engine/SyncResults.h"
#include "platform/crypto/BlockCiphers.h"
#include "platform/win/Threads.h"
#include "platform/win/Types.h"
#include "scan/SyncProfilePrep.h"

namespace engine {

// What the run asks, or answers from its settings, before a copy overwrites a destination.
struct TOverwriteQuestion {
  WideString SourcePath;
  WideString DestPath;
  Int64 SourceSize = 0;
  Int64 DestSize = 0;
  FILETIME SourceTime{};
  FILETIME DestTime{};
};
// The kind of the question before a read-only destination is overwritten.
inline constexpr int kReadOnlyQuestion = 0;

using platform::win::AnsiString;
using platform::win::FILETIME;
using platform::win::Int64;
using platform::win::TDateTime;
using platform::win::WideString;

// A mail store file (".PST"), which is read denying other writers.
bool IsPstFile(std::u16string_view path);

// The profile settings that steer one copy, as the run reads them from its
// profile; the copy-mode choice takes its settings straight from them.
struct TCopierOptions : TCopyModeSettings, TDestinationSettings {
  // Transient errors are waited out and retried for RetryMinutes.
  bool RetryOnErrors = false;
  // Opens and stats that fail are retried too.
  bool RetryOnOpenErrors = false;
  double RetryMinutes = 0;
  // Nobody is asked; a question takes the answer that gives up.
  bool NoQuestions = false;
  bool WarningsOff = false;
  // Unfinished copies go to an ".incomplete" name and the next copy resumes them.
  bool ResumeTransfers = false;
  // The source is read denying other writers.
  bool DenyWritersWhileReading = false;
  bool LogWithTimes = false;
  bool BriefLog = false;
  // Copied data reaches the disk before the copy counts as done.
  bool FlushAfterCopy = false;
  bool DeleteToRecycleBin = false;
  bool ClearArchiveBit = false;
  bool KeepSourceAccessTime = false;
  bool RecheckDestExists = false;
  // Times in stored names are UTC.
  bool UtcFileNames = false;
  // Replaced destinations go to the recycle bin or to versions: write a new
  // copy beside them first.
  bool KeepVersions = false;
  bool MoveDeletedFilesIntoFolder = false;
  // Partial updating writes into the destination (behind its undo journal) even where a
  // clone of it would share its data blocks.
  bool NoDestTempCopy = false;
  // Mac streams travel as AppleDouble files named with the prefix.
  bool AlternateDataStreams = false;
  WideString AppleDoublePrefix = u"._";
  // ZIP files that arrive are unpacked where they arrive.
  bool UnpackZipFiles = false;
  // The file encryption's pass phrase, in the system code page.
  AnsiString PassPhrase;
};

class TFileCopyClass;
class TdmZIPPackages;

class TCopierRun {
 public:
  explicit TCopierRun(scan::tSyncProfilePrep& profile) : Profile(profile) {}
  virtual ~TCopierRun() = default;
  TCopierRun(const TCopierRun&) = delete;
  TCopierRun& operator=(const TCopierRun&) = delete;

  scan::tSyncProfilePrep& Profile;
  TCopierOptions Options;
  // The run's main copier, whose buffer size pool copiers start from.
  TFileCopyClass* Copier = nullptr;
  // Failed destination creations and writes since the last good write.
  std::atomic<std::int32_t> WriteFailureCount{0};
  // Time of the last byte-progress update; the speed limit measures from it.
  std::atomic<TDateTime> CopyStartTime{0};
  // Signalled by a worker when its request is done (manual reset).
  platform::win::TEvent CopierEvent{true};
  // Set while a ZIP package is being transferred.
  bool CopyingPackage = false;
  // The files (relative to the right base, as the request names them) whose slice checksums
  // the run asked the instance beside the right side for; only these are waited for.
  std::set<WideString> ChecksumsRequested;
  // The packages that take the small files of a package profile; none otherwise.
  TdmZIPPackages* Packages = nullptr;
  TDateTime CopyPhaseStart = 0;
  // The run asked for a new disk (pool copiers ask too).
  std::atomic<bool> NewDiskRequested{false};

  tSyncResults* Results() { return ResultsOf(Profile); }
  // The file encryption's key for a method, made from Options.PassPhrase at its first use.
  const platform::crypto::SecretBytes& CipherKey(int method);
  // After a change of the pass phrase.
  void ForgetCipherKeys();
  // Asks for the pass phrase of a download when the profile holds none; true when one was
  // typed in (it is then the run's).
  bool AskDecryptPassPhrase();
  // Copiers in parallel read the pass phrase while one may be typed in.
  bool HasPassPhrase();

  // --- Host operations (main thread only) ------------------------------------------
  virtual void ShowCopying(const WideString& /*name*/, const WideString& /*path*/) {}
  virtual void ShowMoving(const WideString& /*name*/) {}
  virtual void ShowFileBytes(Int64 /*done*/, Int64 /*total*/) {}
  virtual void ShowStatus(const WideString& /*text*/) {}
  virtual void ShowByteTotals(Int64 /*runBytesDone*/) {}
  // The elapsed and remaining time after the run's bytes done.
  virtual void UpdateEta(Int64 /*runBytesDone*/) {}
  // Advice once per run on errors that mean the network went away.
  virtual void AdviseOnNetworkError(Int64 /*code*/) {}
  virtual void StartFileProgress(bool /*showBar*/, Int64 /*total*/, Int64 /*done*/) {}
  virtual void RequestCancel() { Profile.CancelRequest = 1; }
  // The host's speed-limit query: the profile's limit applies now.
  virtual bool ObeySpeedLimit() { return false; }
  virtual double SpeedLimit() { return 0; }

  // --- Questions (main thread only) ----------------------------------------------
  virtual bool AskUser(const WideString& text, bool defaultAnswer, int timeoutSeconds);
  virtual void ShowWarning(const WideString& text);
  // 0 cancelled, 1 retry on the same volume, 2 retry after a new disk, 3 do not retry.
  virtual std::int32_t AskChoice(const WideString& text, std::int32_t defaultChoice);
  // Whether the copy may overwrite its existing destination, the question of `kind` (the
  // run's question kinds): 0 yes, 218 no, 217 cancel the run. Without a run: yes.
  virtual std::int32_t AskOverwrite(int kind, const TOverwriteQuestion& question);

  // --- Run operations -------------------------------------------------------------
  // Deletes a file as the run deletes (recycle bin, deleted-files folder); 0 or the
  // Windows error. `counted` false: nothing goes to the run's counters.
  virtual Int64 DeleteFile(const WideString& path, const WideString& base, bool permanent,
                           bool counted);
  // Makes the folder with its parents; false with the thread's last error set.
  virtual bool MakeSurePathExists(const WideString& folder);
  // The run's removal, which keeps the versions of replaced destinations; none
  // when the run keeps none.
  virtual TFileRemoval* Removal() { return nullptr; }
  // The result line of a request, after its "COPY" or "MOVE" line.
  virtual AnsiString ResultCodeLine(Int64 result, const WideString& resultText);

 private:
  // Pool copiers ask for keys at once.
  std::mutex cipherKeysLock_;
  std::map<int, platform::crypto::SecretBytes> cipherKeys_;
};

}  // namespace engine
