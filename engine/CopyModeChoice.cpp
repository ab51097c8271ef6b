// The choice between partial updating, appending and a plain copy.
#include "engine/CopyModeChoice.h"

namespace engine {
namespace {

// Partial updating is possible by options and size; sets the "too small" reason.
void ChooseEligibility(const TCopyModeInputs& in, TCopyModeChoice& choice) {
  if (!in.PartialFileUpdating || in.AuxiliaryCopy) return;
  // Slices need checksums to compare against, from the database or from the remote side. With
  // neither, the reason stays empty, as it does when the option is off.
  if (!in.HasDatabase && !in.RemoteChecksums) return;
  if (in.SourceSize < MinPartialUpdateSize) {
    choice.Reason = "(too small)";
    return;
  }
  choice.PartialEnabled = true;
}

// Whether the destination's data can serve as the base of the update.
void ChooseDestinationData(const TCopyModeInputs& in, TCopyModeChoice& choice) {
  if (!in.DestExists) {
    const bool askRemote = in.DestWrittenInPlace && in.RemoteChecksums && !in.ChecksumsAtStart &&
                           !in.LeftToRight && in.TempCopyOfDestExists;
    choice.UseDestinationData = askRemote;
    choice.AskRemoteChecksums = askRemote;
  } else {
    choice.UseDestinationData = in.DestSize >= MinPartialUpdateSize;
  }
  if (!choice.UseDestinationData) {
    choice.Reason = in.DestExists ? "(dest file too small)" : "(destination file does not exist)";
    // With remote checksums both flags are now false, so a smaller destination can still be
    // appended to. On the database route PartialEnabled stays true, which keeps ChooseAppend from
    // appending.
    if (in.RemoteChecksums) choice.PartialEnabled = false;
  }
}

// Clears all three flags together and replaces a reason set earlier, such as "(dest file too
// small)". When both flags are already off it returns at once, so "(too small)" survives.
void ApplyTransportLimits(const TCopyModeInputs& in, TCopyModeChoice& choice) {
  if (!choice.PartialEnabled && !choice.UseDestinationData) return;
  const bool unsupported = !in.SourceReadInPlace ||
                           (!in.DestWrittenInPlace &&
                            (in.DestTransportMethod != kSftpTransportMethod || in.RemoteChecksums));
  if (!unsupported) return;
  choice.PartialEnabled = false;
  choice.UseDestinationData = false;
  choice.AskRemoteChecksums = false;
  choice.Reason = "(FTP etc. not supported)";
}

// Takes back only the use of the destination's data; PartialEnabled stays true, so a missing
// record does not turn into an append. With remote checksums the Database field is not looked at.
void ApplyDatabase(const TCopyModeInputs& in, TCopyModeChoice& choice) {
  if (!choice.UseDestinationData || in.RemoteChecksums) return;
  if (in.Database == TDatabaseChecksums::Usable) return;
  choice.UseDestinationData = false;
  choice.Reason = DatabaseChecksumsReason(in.Database);
}

void ChooseAppend(const TCopyModeInputs& in, TCopyModeChoice& choice) {
  if (!in.AppendSmallerDestFiles || in.AuxiliaryCopy) return;
  if (choice.UseDestinationData || choice.PartialEnabled) return;
  if (!in.DestExists || in.SourceSize <= in.DestSize) return;
  // Moving rules out appending in both directions, zipping and encrypting only on the way to the
  // right.
  const bool ruledOut = in.MoveFilesMode != 0 || (in.ZipEachFile && in.LeftToRight) ||
                        (in.EncryptionMode >= 1 && in.LeftToRight);
  choice.Append = !ruledOut;
  choice.AppendRuledOut = ruledOut;
}

}  // namespace

AnsiString DatabaseChecksumsReason(TDatabaseChecksums outcome) {
  switch (outcome) {
    case TDatabaseChecksums::Usable:
      return {};
    case TDatabaseChecksums::RecordNotFound:
      return "(database rec not found)";
    case TDatabaseChecksums::FileIdZero:
      return "(FileID is 0)";
    case TDatabaseChecksums::NoChecksums:
      return "(no MD5 data in database)";
    case TDatabaseChecksums::DoesNotMatch:
      return "(dest file does not match database)";
    case TDatabaseChecksums::WrongLength:
      return "(incorrect MD5 size)";
  }
  return {};
}

// The order matters: each step reads the flags left by the ones before it, and later reasons
// overwrite earlier ones. ChooseAppend comes last because it needs both partial flags in their
// final state.
TCopyModeChoice ChooseCopyMode(const TCopyModeInputs& inputs) {
  TCopyModeChoice choice;
  ChooseEligibility(inputs, choice);
  if (choice.PartialEnabled) ChooseDestinationData(inputs, choice);
  ApplyTransportLimits(inputs, choice);
  ApplyDatabase(inputs, choice);
  ChooseAppend(inputs, choice);
  return choice;
}

}  // namespace engine
