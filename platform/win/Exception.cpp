// The exception root with its wide message.
#include "platform/win/Exception.h"

#include "platform/win/Text.h"

namespace platform::win {

Exception::Exception(WideString message) { SetMessage(std::move(message)); }

Exception::Exception(const char* utf8Message) { SetMessage(Utf8ToWide(utf8Message)); }

void Exception::SetMessage(WideString message) {
  message_ = std::move(message);
  utf8_ = WideToUtf8(message_);
}

}  // namespace platform::win
