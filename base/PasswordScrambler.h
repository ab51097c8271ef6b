// The reversible scrambler of stored passwords and account names: the text is
// padded to a square, read out by columns and passed through a self-inverse
// substitution. It hides a value from a glance, it does not protect it: files
// that hold scrambled values must still be readable by their owner only.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::BYTE;
using platform::win::WideString;

// Letters (ROT13 within each case), digits (ROT5) and the other printable ASCII
// characters (ROT16 among themselves) swap in pairs; the blank and all other
// bytes stay, so that a scrambled value never starts or ends with a blank.
BYTE ScrambleSubstitute(BYTE c);

// The text padded in front with lower-case letters to the next larger square
// length, read out column by column. Without RandomPad the padding is fixed,
// so that the same text always gives the same result.
AnsiString ScrambleText(std::string_view text, bool RandomPad);
// The inverse; with KeepLast above 0 only the last KeepLast characters. A text
// whose length is no square is no scrambled text and gives the empty text.
AnsiString UnscrambleText(std::string_view text, std::int32_t KeepLast);

// The text and its length as 4 digits, scrambled; the empty text stays empty.
// Texts of 10,000 characters and more do not fit the length suffix.
AnsiString ScrambleWithLength(std::string_view text, bool RandomPad);
AnsiString UnscrambleWithLength(std::string_view text);
// Whether the text is one that ScrambleWithLength makes, not one typed as it is.
bool IsScrambledWithLength(std::string_view text);

// The same on the low bytes of the characters, returned one character per byte.
WideString ScrambleWide(std::u16string_view text, bool RandomPad);
WideString UnscrambleWide(std::u16string_view text);

// Where random padding letters come from: a lower-case letter per call.
using PadLetterSource = std::function<char()>;

// Replaces the random padding letters of the calling thread while it lives.
class ScopedPadLetterSource {
 public:
  explicit ScopedPadLetterSource(PadLetterSource source);
  ~ScopedPadLetterSource();
  ScopedPadLetterSource(const ScopedPadLetterSource&) = delete;
  ScopedPadLetterSource& operator=(const ScopedPadLetterSource&) = delete;

 private:
  PadLetterSource previous_;
};

}  // namespace base
