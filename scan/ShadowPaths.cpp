// Shadow copies of the volumes a run reads from, and the mapping of a side's path to
// the path that is read or written (shadow copy, name replace rule).
#include <cmath>

#include "base/Paths.h"
#include "base/StoredNameMangling.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/WidePathParts.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "platform/win/Text.h"
#include "scan/SyncProfilePrep.h"
#include "ui/SyncMainFormBase.h"

namespace scan {
namespace {

namespace win = platform::win;

// Shadow copies give up after this many seconds.
constexpr double kShadowGiveUpSeconds = 600;

// The volume a shadow copy of the base path stands for: "X:\" or "\\server\share";
// empty for a remote base or a path without either.
WideString ShadowVolumeOf(const WideString& basePath) {
  if (base::IsRemoteUrl(basePath)) return {};
  WideString volume = base::WideExtractFileDrive(basePath);
  if (volume.size() == 2 && volume[1] == u':') volume += u"\\";
  return volume;
}

// The path with the shadowed volume's part replaced by the shadow copy's path.
void MapIntoShadow(WideString& path, const WideString& volume, const WideString& shadowPath) {
  if (volume.empty() || !base::IsPathInFolder(path, volume, false)) return;
  const WideString root = base::RemoveTrailingSlash(volume);
  path = base::NormalizePath(shadowPath + u"\\" + path.substr(root.size()));
}

}  // namespace

void tSyncProfilePrep::CreateVolumeShadows(int progressStep, bool left, const WideString& label,
                                           std::atomic<std::int32_t>* cancelFlag, bool right) {
  if (MoveFilesMode != 0) return;
  // Asked during every wait of the service, which then watches ShadowAbort: giving up after
  // the time limit and the caller's stop both end the wait.
  base::OnCheckCancel() = [this, cancelFlag] {
    const bool stop = ShadowProgress() || (cancelFlag != nullptr && cancelFlag->load() != 0);
    if (stop) ShadowAbort = 1;
    return stop;
  };
  struct ClearCallback {
    ~ClearCallback() { base::OnCheckCancel() = nullptr; }
  } clearCallback;
  if (left)
    CreateShadowForBase(LeftPathExpanded, LeftShadowVolume, LeftShadow, cancelFlag, LeftShadowPath,
                        progressStep, label);
  if (right)
    CreateShadowForBase(RightPathExpanded, RightShadowVolume, RightShadow, cancelFlag,
                        RightShadowPath, progressStep, label);
}

void tSyncProfilePrep::CreateShadowForBase(const WideString& basePath, WideString& shadowVolume,
                                           std::unique_ptr<base::tKZVolumeShadowService>& shadow,
                                           std::atomic<std::int32_t>* /*cancelFlag*/,
                                           WideString& shadowPath, int progressStep,
                                           const WideString& label) {
  const WideString volume = ShadowVolumeOf(basePath);
  if (volume.empty() || base::WideSameTextW(volume, LeftShadowVolume) ||
      base::WideSameTextW(volume, RightShadowVolume))
    return;
  ShadowVolumeText = volume;
  shadowVolume = volume;
  shadow = std::make_unique<base::tKZVolumeShadowService>();
  ShadowService = shadow.get();
  ShadowLabel = label;
  ShadowProgressStep = progressStep;
  struct ClearService {
    tSyncProfilePrep& profile;
    ~ClearService() {
      profile.ShadowService = nullptr;
      profile.ShadowLabel.clear();
    }
  } clearService{*this};
  Host.ShowProgress(progressStep, ProgressStepCount, u"Creating Shadow For " + volume, 0);
  SetActivity("Creating Shadow");
  SetCheckpointW(u"Shadowing " + volume);
  const AnsiString writers = UseVssWriters ? VssWriters : AnsiString();
  ShadowAbort = 0;
  if (shadow->CreateShadow(volume, shadowPath, nullptr, &ShadowAbort, false, writers)) {
    Checkpoint("Shadow OK");
    base::RunLogLineW(u"\r\nVolume shadow copying started for " + volume + u".\r\n");
  } else {
    Checkpoint("Shadowing failed");
    base::RunLogLineW(u"\r\nCould not use volume shadow copying for " + volume + u", error: " +
                      win::AnsiToWide(shadow->ErrorText));
    shadowVolume.clear();
    shadowPath.clear();
    ShadowService = nullptr;
    shadow.reset();
  }
  Host.ShowProgress(progressStep, ProgressStepCount, u"Shadow Complete For " + volume, 0);
}

bool tSyncProfilePrep::ShadowProgress() {
  if (!ShadowService) return false;
  const double elapsed =
      (platform::forms::TheMainLoop().GetClock().Now() - ShadowService->StartTime) * 86400.0;
  const WideString seconds = win::AnsiToWide(std::to_string(std::int64_t(std::floor(elapsed))));
  Host.ShowProgress(ShadowProgressStep, ProgressStepCount, u"Creating Shadow (" + seconds + u"s)",
                    0);
  SetActivityW(u"Shadow (" + seconds + u"s)");
  ui::ProcessMessagesIfMainThread();
  return elapsed > kShadowGiveUpSeconds;
}

void tSyncProfilePrep::FreeVolumeShadows() {
  LeftShadow.reset();
  RightShadow.reset();
  LeftShadowVolume.clear();
  RightShadowVolume.clear();
  LeftShadowPath.clear();
  RightShadowPath.clear();
}

void tSyncProfilePrep::MapPathForReading(const WideString& path, bool useShadow, WideString& result,
                                         bool noReplacement, bool isRight) const {
  result = path;
  if (useShadow) {
    MapIntoShadow(result, LeftShadowVolume, LeftShadowPath);
    MapIntoShadow(result, RightShadowVolume, RightShadowPath);
  }
  if (!noReplacement) MapPathForWriting(result, result, false, isRight);
}

void tSyncProfilePrep::MapPathForWriting(const WideString& path, WideString& result,
                                         bool noReplacement, bool isRight) const {
  result = path;
  if (noReplacement) return;
  const WideString& rule = isRight ? ReplaceRight : ReplaceLeft;
  if (!rule.empty()) base::ApplyReplaceRule(result, rule, false);
}

void tSyncProfilePrep::SplitRelativePath(WideString& name, WideString& folder,
                                         bool /*baseRelative*/, bool isRight,
                                         const WideString& path) {
  WideString relative;
  if (isRight) {
    RightRelativePath(path, false, relative);
  } else {
    LeftRelativePath(path, false, relative);
  }
  if (relative.ends_with(u'/')) relative.pop_back();
  for (char16_t& c : relative)
    if (c == u'/') c = u'\\';
  const std::size_t slash = relative.rfind(u'\\');
  folder = slash == WideString::npos ? WideString() : relative.substr(0, slash);
  name = slash == WideString::npos ? relative : relative.substr(slash + 1);
}

}  // namespace scan
