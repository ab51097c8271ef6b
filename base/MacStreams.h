// The two Mac streams that Windows file servers attach to files ("AFP_AfpInfo"
// and "AFP_Resource") and the single AppleDouble file that carries them to a
// destination without such streams.
//
// Linux files have no named streams, and extended attributes are not taken
// for them: the conversions between a file's streams and an AppleDouble file
// find nothing to convert here. AppleDouble companion files themselves are
// ordinary files and travel and are deleted as such.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace base {

using platform::win::WideString;

// The AppleDouble file for an "AFP_AfpInfo" stream ("AFP" #0, version 0x00010000
// little-endian, 8 further bytes, then 32 bytes of Finder information) and an
// optional resource fork; nullopt when the stream is not of that form.
std::optional<std::string> AppleDoubleFromAfpStreams(std::string_view afpInfo,
                                                     const std::string* resourceFork);

struct TAfpStreams {
  // As the system writes it: 16 header bytes, the Finder information, 12 zero bytes.
  std::string AfpInfo;
  std::optional<std::string> ResourceFork;
};
// The streams an AppleDouble file holds; nullopt without the magic, with more than
// 20 entries or none, or when an entry reaches past the end.
std::optional<TAfpStreams> AfpStreamsFromAppleDouble(std::string_view appleDouble);

// Writes the source's Mac streams as an AppleDouble file; false (50, not supported)
// where files have no named streams, as here.
bool AfpStreamsToAppleDouble(const WideString& source, const WideString& target);
// Gives the destination the streams of the AppleDouble file; does nothing where files
// have no named streams, as here.
void AppleDoubleToAfpStreams(const WideString& appleDouble, const WideString& destination);

}  // namespace base
