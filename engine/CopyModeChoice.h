// How one file is copied: partial updating against the destination's slice
// checksums, appending to (resuming) a smaller destination, or a plain copy;
// chosen from sizes, options, the sides and the change-tracking database.
#pragma once

#include <cstdint>

#include "platform/win/Types.h"

namespace engine {

using platform::win::AnsiString;
using platform::win::Int64;

// Files below this size are always copied whole; also the smallest size the
// run asks remote checksums for.
inline constexpr Int64 MinPartialUpdateSize = 400000;

// The transport method of the SFTP transport, the one destination not written in place
// whose uploads can update slices.
inline constexpr int kSftpTransportMethod = 3;

// What the change-tracking database holds for the destination.
enum class TDatabaseChecksums {
  Usable,          // a matching record with slice checksums of the right length
  RecordNotFound,  // "(database rec not found)"
  FileIdZero,      // "(FileID is 0)"
  NoChecksums,     // "(no MD5 data in database)"
  DoesNotMatch,    // "(dest file does not match database)"
  WrongLength,     // "(incorrect MD5 size)"
};

// The profile's settings the choice depends on: the same for every file of a run, and part
// of the copier's options, which the run sets once from its profile.
struct TCopyModeSettings {
  bool PartialFileUpdating = false;
  bool RemoteChecksums = false;
  bool ChecksumsAtStart = false;
  // A smaller existing destination is appended to.
  bool AppendSmallerDestFiles = false;
  // The profile moves files (0 copies).
  int MoveFilesMode = 0;
  // Zips each file, or encrypts it, on the way to the right side.
  bool ZipEachFile = false;
  int EncryptionMode = 0;
};

// The settings and what one file brings.
struct TCopyModeInputs : TCopyModeSettings {
  // The run keeps a change-tracking database.
  bool HasDatabase = false;
  // The copier copies one of its own work files.
  bool AuxiliaryCopy = false;
  bool LeftToRight = true;
  Int64 SourceSize = 0;
  bool DestExists = false;
  Int64 DestSize = -1;
  // The copier reads the source block by block where it lies (its side reads in place).
  bool SourceReadInPlace = true;
  // The copier writes the destination block by block where it lies (its side writes in place).
  bool DestWrittenInPlace = true;
  int DestTransportMethod = 0;
  // A temporary copy of the destination of at least MinPartialUpdateSize is there
  // (remote checksums, copy to the left, no destination).
  bool TempCopyOfDestExists = false;
  // Consulted only when the database decides.
  TDatabaseChecksums Database = TDatabaseChecksums::RecordNotFound;
};

struct TCopyModeChoice {
  bool PartialEnabled = false;
  bool UseDestinationData = false;
  // The remote instance is asked for the checksums (remote-checksums option).
  bool AskRemoteChecksums = false;
  bool Append = false;
  // Why partial updating is not used; empty when it is, or when it is off.
  AnsiString Reason;
  // Appending was possible by sizes but another setting rules it out.
  bool AppendRuledOut = false;
};

TCopyModeChoice ChooseCopyMode(const TCopyModeInputs& inputs);

// The reason text of a database outcome; empty for Usable.
AnsiString DatabaseChecksumsReason(TDatabaseChecksums outcome);

}  // namespace engine
