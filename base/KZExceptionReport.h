// Exception reports for logs and e-mails, and SoftException, which only warns.
#pragma once

#include <exception>
#include <ostream>

#include "platform/win/Exception.h"

namespace base {

using platform::win::AnsiString;

// An error that is reported as a plain warning: its message and nothing else.
class SoftException : public platform::win::Exception {
 public:
  using Exception::Exception;
};

// Warns with the message, a line break and the extra text for a SoftException (nothing
// is shown while the program runs without a user interface); shows nothing for any other
// exception. The flag has no effect.
void ShowExceptionReport(const std::exception& error, bool unused, const AnsiString& extra);

// Writes the report lines to an open text file (CR LF line ends), followed by one empty
// line; for a SoftException only its message.
void WriteExceptionReport(const std::exception& error, std::ostream& file);

// The report as one text, every line ended by CR LF, with the extra text when given after
// the program's size; for a SoftException just its message. Values of switches that carry
// an account or a password are masked in the parameter lines.
AnsiString ExceptionReportText(const std::exception& error, const AnsiString& extra);

}  // namespace base
