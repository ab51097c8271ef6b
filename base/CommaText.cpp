// Splitting comma texts.
#include "base/CommaText.h"

#include <algorithm>

namespace base {
namespace {

using platform::win::WideString;

constexpr char16_t kQuote = u'"';
constexpr char16_t kDelimiter = u',';

bool IsBlank(char16_t c) {
  return c >= 1 && c <= u' ';
}

// The quoted item that starts at position, quotes removed and doubled ones halved; the
// position moves past the closing quote (or to the end).
WideString ExtractQuoted(std::u16string_view text, std::size_t& position) {
  WideString item;
  ++position;
  while (position < text.size()) {
    const char16_t c = text[position++];
    if (c != kQuote) {
      item += c;
    } else if (position < text.size() && text[position] == kQuote) {
      item += kQuote;
      ++position;
    } else {
      break;
    }
  }
  return item;
}

}  // namespace

std::vector<WideString> CommaTextToList(std::u16string_view text) {
  // A U+0000 ends the text, as it ends the character buffer the form was made for.
  text = text.substr(0, text.find(u'\0'));
  std::vector<WideString> items;
  std::size_t p = 0;
  auto skipBlanks = [&] {
    while (p < text.size() && IsBlank(text[p])) ++p;
  };
  skipBlanks();
  while (p < text.size()) {
    if (text[p] == kQuote) {
      items.push_back(ExtractQuoted(text, p));
    } else {
      const std::size_t start = p;
      while (p < text.size() && text[p] > u' ' && text[p] != kDelimiter) ++p;
      items.emplace_back(text.substr(start, p - start));
    }
    skipBlanks();
    if (p < text.size() && text[p] == kDelimiter) {
      if (p + 1 == text.size()) items.emplace_back();
      ++p;
      skipBlanks();
    }
  }
  return items;
}

WideString ListToCommaText(const std::vector<WideString>& items) {
  WideString text;
  for (const WideString& item : items) {
    if (!text.empty()) text += kDelimiter;
    const bool quoted = item.empty() || std::any_of(item.begin(), item.end(), [](char16_t c) {
                          return c <= u' ' || c == kDelimiter || c == kQuote;
                        });
    if (!quoted) {
      text += item;
      continue;
    }
    text += kQuote;
    for (const char16_t c : item) {
      text += c;
      if (c == kQuote) text += kQuote;
    }
    text += kQuote;
  }
  return text;
}

}  // namespace base
