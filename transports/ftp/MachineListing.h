// Times to the second, where LIST gives this year's files to the minute only: the machine
// listings of MLSD and MLST (facts, then the name), a file's time by MDTM and the time a
// reply to MFMT states.
#pragma once

#include <optional>
#include <string_view>

#include "platform/ftp/Session.h"
#include "transports/FtpListing.h"

namespace transports {

// The items of an MLSD reply, or of the fact lines of an MLST reply (those that begin with a
// blank). The folder's own entries ("cdir", "pdir") are left out; an MLSD line names an entry
// of the folder, an MLST line a path, whose last part names the item. Times are UTC. A reply
// that ends inside a line, or a line that is not a machine listing's (too long, too many
// facts, no type, a file without its time, a size or time no file has, a path in an MLSD
// name) throws EListingNotUnderstood.
TIdFTPListItems ParseMachineListing(std::string_view text);

// Whether a listing with `command` of `specifier` goes as MLSD (the whole folder) or MLST
// (one name) instead: where the server offers them with files' times (FEAT "MLST" naming
// "modify"), for a plain listing ("LIST", "LIST -al") of the folder or of a name that is
// no pattern, and for a recursive "LIST -alR" of the whole folder, which is then taken as
// MLSD of each folder. Other recursive listings and commands of the user's keep their
// command.
bool UsesMachineListing(const platform::ftp::Session& client, std::string_view command,
                        std::string_view specifier);

// The items of MLSD for an empty specifier, else of MLST of that name.
TIdFTPListItems ListByMachineListing(platform::ftp::Session& client, std::string_view specifier);

// A file's time to the second by MDTM (UTC), where FEAT offers it; nothing where the server
// has no such command or does not tell the file's time.
std::optional<TDateTime> ModificationTimeOf(platform::ftp::Session& client, std::string_view name);

// The time a reply to MFMT states the file has now ("213 Modify=YYYYMMDDHHMMSS; name", UTC);
// nothing where the reply states none.
std::optional<TDateTime> TimeStatedBy(const platform::ftp::Reply& reply);

}  // namespace transports
