// Basic value types of the Windows vocabulary the system is written in.
#pragma once

#include <cstdint>
#include <string>

namespace platform::win {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using Cardinal = std::uint32_t;
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;

// Days since 1899-12-30 in local time; the fraction is the time of day.
using TDateTime = double;

// UTF-16 code units, as Windows keeps file names and window texts.
using WideString = std::u16string;
// Byte strings: Windows-1252 unless a caller says Latin-1 or UTF-8.
using AnsiString = std::string;
using RawByteString = std::string;
using UTF8String = std::string;

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;

  UInt64 Value() const { return (UInt64(dwHighDateTime) << 32) | dwLowDateTime; }
  static FILETIME FromValue(UInt64 value) {
    return FILETIME{DWORD(value & 0xFFFFFFFFu), DWORD(value >> 32)};
  }
  friend bool operator==(const FILETIME&, const FILETIME&) = default;
};

}  // namespace platform::win
