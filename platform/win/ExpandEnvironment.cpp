// Environment references in texts, through the process environment.
#include "platform/win/ExpandEnvironment.h"

#include <optional>

#include "platform/win/CommandLine.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

// A variable with an empty value counts as not set here, so a reference to it stays in the text.
std::optional<WideString> VariableValue(const WideString& name) {
  for (const WideString& candidate : {name, AsciiUpper(name)}) {
    WideString value = GetEnvironmentVariable(candidate);
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

WideString ExpandEnvironmentStringsW(std::u16string_view text) {
  WideString out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find(u'%', pos);
    const size_t close = open == text.npos ? text.npos : text.find(u'%', open + 1);
    // Without a closing sign the rest is plain text, which the line after the loop copies: in
    // "100%" the sign at 3 has no partner.
    if (close == text.npos) break;
    out += text.substr(pos, open - pos);
    const WideString name(text.substr(open + 1, close - open - 1));
    const auto value = name.empty() ? std::nullopt : VariableValue(name);
    // The inserted value is not scanned again, as pos moves on in the source text. "%%" has an
    // empty name and is copied whole.
    out += value ? *value : WideString(text.substr(open, close - open + 1));
    pos = close + 1;
  }
  out += text.substr(std::min(pos, text.size()));
  return out;
}

}  // namespace platform::win
