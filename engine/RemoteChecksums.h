// The remote checksum exchange: partial updating of a file on the right side takes the
// file's slice checksums from an instance of the program beside the right-side files, so
// that the run need not read the whole file over a slow network. The run leaves a request
// file with the relative paths in the right base folder; the other instance writes one
// reply per path beside the file (one 16-byte MD5 per 200,000-byte slice, or nothing when it
// cannot read the file) and removes the request.
//
// A reply is untrusted input: one that is no plain file or has the wrong size is not used,
// and the copier then reads the file itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace engine {

using platform::win::FILETIME;
using platform::win::Int64;
using platform::win::WideString;

inline constexpr std::u16string_view kChecksumRequestName = u"VRLD.checksumrequest.$$$";
inline constexpr std::u16string_view kChecksumReplySuffix = u".VRLD.md5.$$$";

// A file as a request names it: its folder below the right base and its name, without a
// leading "\\"; the name alone where the right side is flat.
WideString ChecksumRequestLine(const WideString& folder, const WideString& name, bool flatRight);

// The request file of a right base folder.
WideString ChecksumRequestPathOf(const WideString& rightBase);
// The request's text: the relative paths in the system code page, CR LF between them.
std::string ChecksumRequestText(const std::vector<WideString>& relativePaths);
// The relative paths a request names (CR LF or LF line ends, empty lines passed over).
std::vector<WideString> ChecksumRequestPaths(std::string_view text);

// The slice checksums of a file, read whole; false (last error set) when it cannot be read.
bool SliceChecksumsOf(const WideString& path, std::string& checksums);

// What a reply to a checksum request held.
enum class TChecksumReply { Valid, Empty, Outdated, NotValid, Missing, NotAsked };

// Reads the reply beside a file of `size` bytes last written at `time` into `checksums`;
// `problem` tells what makes it unusable (for the log).
TChecksumReply ReadChecksumReply(const WideString& replyPath, Int64 size, const FILETIME& time,
                                 std::string& checksums, std::string& problem);

}  // namespace engine
