// Shadow copies of a local volume, made and held by the product's helper
// program for the length of a run, with the remembered order of methods.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::BYTE;
using platform::win::TDateTime;
using platform::win::WideString;

// Set by the caller for the length of one shadow request, cleared afterwards;
// asked during every wait, true means cancel. One request at a time.
std::function<bool()>& OnCheckCancel();

// Makes the helper programs visible; set at start-up under a debugger.
extern std::atomic<bool> ShowHelperWindows;

// The name of the helper program in the program's folder.
inline constexpr char16_t kVssHelperName[] = u"PendrelVSS64Helper.exe";

// Shows a progress text in the caller's label (main thread only).
using TShadowProgressLabel = std::function<void(const WideString& text)>;

// One snapshot of one volume. Only the helper methods exist here: 1 (the
// selected writers), 2 (the default writers) and 4 (the helper's standard
// writers); the in-process method 3 is never allowed on this system.
class tKZVolumeShadowService {
 public:
  // Reads the remembered methods (setting "VSSFlags" of section "Main").
  tKZVolumeShadowService();
  // Lets the snapshot go.
  ~tKZVolumeShadowService();
  tKZVolumeShadowService(const tKZVolumeShadowService&) = delete;
  tKZVolumeShadowService& operator=(const tKZVolumeShadowService&) = delete;

  // Makes a snapshot of a volume root ("C:\" or "C:") and returns its device
  // path, or with "LISTWRITERS" the helper's writers as a quoted comma list.
  // False with ErrorText when nothing worked; never throws. CancelFlag, when
  // given, is the caller's cancel flag (non-zero cancels). Writers is the
  // profile's writer selection as a comma text, empty when it selects none.
  bool CreateShadow(const WideString& Volume, WideString& ShadowPath,
                    const TShadowProgressLabel* ProgressLabel, const std::int32_t* CancelFlag,
                    bool Elevate, const AnsiString& Writers);
  // Tells the helper to let its snapshot go (deletes the live file). Always true.
  bool Release(const std::int32_t* CancelFlag);

  AnsiString ErrorText;
  TDateTime StartTime = 0;
  bool TimedOut = false;
  BYTE LastGoodMethod = 0;
  // The exchange's result file of the current attempt; the live file is its name + "live".
  WideString TempFile;
  bool External = false;

  bool MethodFailed(int method) const;
  // The remembered state as written to "VSSFlags".
  AnsiString FlagsText() const;

 private:
  bool Allowed(int method, const AnsiString& writers) const;
  std::vector<int> MethodsToTry(bool elevate, const AnsiString& writers) const;
  bool ExternalAttempt(int method, WideString volume, WideString& shadowPath,
                       const TShadowProgressLabel* progressLabel, const std::int32_t* cancelFlag,
                       bool elevate, const AnsiString& writers);
  bool WriteLiveFile(int method, const AnsiString& writers);
  bool ReadResultFile(bool listing, WideString& shadowPath);
  void SaveFlags() const;

  std::uint8_t failedMethods_ = 0;  // bit n for method n
};

}  // namespace base
