// Exception report texts: where, what, which program with which parameters, and the stack.
#include "base/KZExceptionReport.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/HexTexts.h"
#include "base/NowText.h"
#include "base/SecretParameters.h"
#include "base/UserHooks.h"
#include "platform/win/CommandLine.h"
#include "platform/win/FileInfo.h"
#include "platform/win/FormatSettings.h"
#include "platform/win/StackText.h"
#include "platform/win/Text.h"

namespace base {
namespace {

using platform::win::WideToAnsi;

constexpr const char* kRule = "-----------";

std::string FileSizeText(const std::string& path) {
  const auto file = platform::win::QueryHostFile(path);
  if (!file) return "0";
  return std::to_string((std::uint64_t(file->data.nFileSizeHigh) << 32) | file->data.nFileSizeLow);
}

std::vector<AnsiString> ReportLines(const std::exception& error, const AnsiString& extra) {
  const auto* own = dynamic_cast<const platform::win::Exception*>(&error);
  const auto& formats = platform::win::FormatSettings();
  const std::string executable = platform::win::ExecutablePath();
  std::vector<AnsiString> lines = {
      "Application Error At " +
          DWordToHex(std::uint32_t(platform::win::CodeOffset(own ? own->Address() : nullptr))) +
          " on " + NowText(formats.ShortDateFormat + u" " + formats.LongTimeFormat),
      "Exception " + platform::win::ExceptionClassName(error) + ": " +
          WideToAnsi(platform::win::ExceptionMessage(error)),
      "Executable: " + executable,
      "Size: " + FileSizeText(executable),
  };
  if (!extra.empty()) lines.push_back(extra);
  for (int i = 1; i <= platform::win::ParamCount(); ++i) {
    lines.push_back("Parameter: " + WideToAnsi(MaskSecretParameter(platform::win::ParamStr(i))));
  }
  lines.insert(lines.end(), {"", "Stack Trace", kRule});
  if (own) {
    for (const std::string& frame : platform::win::StackTextLines(own->Stack())) {
      lines.push_back(frame);
    }
  }
  lines.push_back(kRule);
  return lines;
}

const SoftException* AsSoft(const std::exception& error) {
  return dynamic_cast<const SoftException*>(&error);
}

}  // namespace

void ShowExceptionReport(const std::exception& error, bool /*unused*/, const AnsiString& extra) {
  if (const SoftException* soft = AsSoft(error)) {
    Warn(soft->Message() + u"\r\n" + platform::win::AnsiToWide(extra));
  }
}

void WriteExceptionReport(const std::exception& error, std::ostream& file) {
  if (const SoftException* soft = AsSoft(error)) {
    file << WideToAnsi(soft->Message()) << "\r\n";
    return;
  }
  for (const AnsiString& line : ReportLines(error, {})) file << line << "\r\n";
  file << "\r\n";
}

AnsiString ExceptionReportText(const std::exception& error, const AnsiString& extra) {
  if (const SoftException* soft = AsSoft(error)) return WideToAnsi(soft->Message());
  AnsiString text;
  for (const AnsiString& line : ReportLines(error, extra)) text += line + "\r\n";
  return text;
}

}  // namespace base
