// The choice between partial updating, appending and a plain copy.
#include "engine/CopyModeChoice.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

using DB = TDatabaseChecksums;

TEST(CopyModeChoiceTest, PartialUpdatingAppendOrPlainCopyFromSizesOptionsAndDatabase) {
  struct Case {
    const char* name;
    TCopyModeInputs in;
    bool partial;
    bool destinationData;
    bool append;
    const char* reason;
  };
  // Builds a left-to-right copy with a database and both sides in place. A negative dest stands
  // for no destination: -1 gives DestExists false and leaves DestSize at its default of -1.
  const auto partial = [](Int64 source, Int64 dest, DB database) {
    TCopyModeInputs in;
    in.PartialFileUpdating = true;
    in.HasDatabase = true;
    in.SourceSize = source;
    in.DestExists = dest >= 0;
    in.DestSize = dest;
    in.Database = database;
    return in;
  };
  // Takes the inputs by value, so a change made for one row cannot leak into another.
  const auto with = [](TCopyModeInputs in, auto change) {
    change(in);
    return in;
  };
  // Partial updating stays off here, so ChooseAppend is reached with both of its blocking flags
  // false.
  const auto append = [](Int64 source, Int64 dest) {
    TCopyModeInputs in;
    in.AppendSmallerDestFiles = true;
    in.SourceSize = source;
    in.DestExists = dest >= 0;
    in.DestSize = dest;
    return in;
  };
  // The sizes sit on both sides of the 400000 limit: a source of 399999 ends in ChooseEligibility,
  // while a destination of 399999 loses only its data and leaves partial true.
  const Case cases[] = {
      {"plain", TCopyModeInputs{}, false, false, false, ""},
      {"just too small", partial(399999, 500000, DB::Usable), false, false, false, "(too small)"},
      {"smallest eligible", partial(400000, 400000, DB::Usable), true, true, false, ""},
      {"no database, no remote checksums",
       with(partial(900000, 900000, DB::Usable), [](auto& in) { in.HasDatabase = false; }), false,
       false, false, ""},
      {"internal copy",
       with(partial(900000, 900000, DB::Usable), [](auto& in) { in.AuxiliaryCopy = true; }), false,
       false, false, ""},
      {"destination too small", partial(900000, 399999, DB::Usable), true, false, false,
       "(dest file too small)"},
      {"no destination", partial(900000, -1, DB::Usable), true, false, false,
       "(destination file does not exist)"},
      {"record not found", partial(900000, 900000, DB::RecordNotFound), true, false, false,
       "(database rec not found)"},
      {"record does not match", partial(900000, 900000, DB::DoesNotMatch), true, false, false,
       "(dest file does not match database)"},
      {"wrong checksum length", partial(900000, 900000, DB::WrongLength), true, false, false,
       "(incorrect MD5 size)"},
      {"remote source",
       with(partial(900000, 900000, DB::Usable), [](auto& in) { in.SourceReadInPlace = false; }),
       false, false, false, "(FTP etc. not supported)"},
      {"SFTP destination",
       with(partial(900000, 900000, DB::Usable),
            [](auto& in) {
              in.DestWrittenInPlace = false;
              in.DestTransportMethod = kSftpTransportMethod;
            }),
       true, true, false, ""},
      {"SFTP destination, remote checksums",
       with(partial(900000, 900000, DB::Usable),
            [](auto& in) {
              in.DestWrittenInPlace = false;
              in.DestTransportMethod = kSftpTransportMethod;
              // The one difference from the row before: remote checksums make the same SFTP
              // destination unsupported, which clears both flags.
              in.RemoteChecksums = true;
            }),
       false, false, false, "(FTP etc. not supported)"},
      {"remote checksums, no destination",
       with(partial(900000, -1, DB::Usable), [](auto& in) { in.RemoteChecksums = true; }), false,
       false, false, "(destination file does not exist)"},
      {"remote checksums from a kept copy to the left",
       with(partial(900000, -1, DB::RecordNotFound),
            [](auto& in) {
              // All conditions of askRemote hold: remote checksums, not taken at the start, a copy
              // to the left and a temporary copy. The destination's data is therefore used
              // although no destination exists, and RecordNotFound has no effect because
              // ApplyDatabase returns first.
              in.RemoteChecksums = true;
              in.LeftToRight = false;
              in.TempCopyOfDestExists = true;
            }),
       true, true, false, ""},
      {"append to a smaller destination", append(1000, 400), false, false, true, ""},
      {"no append to a larger one", append(400, 1000), false, false, false, ""},
      {"no append while moving", with(append(1000, 400), [](auto& in) { in.MoveFilesMode = 1; }),
       false, false, false, ""},
      {"no append when encrypting to the right",
       with(append(1000, 400), [](auto& in) { in.EncryptionMode = 2; }), false, false, false, ""},
      {"append when encrypted files come to the left",
       with(append(1000, 400),
            [](auto& in) {
              // Mode 2 alone would rule appending out, as in the row above; the direction to the
              // left lifts that.
              in.EncryptionMode = 2;
              in.LeftToRight = false;
            }),
       false, false, true, ""},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same expectations below.
    SCOPED_TRACE(c.name);
    const TCopyModeChoice choice = ChooseCopyMode(c.in);
    EXPECT_EQ(choice.PartialEnabled, c.partial);
    EXPECT_EQ(choice.UseDestinationData, c.destinationData);
    EXPECT_EQ(choice.Append, c.append);
    EXPECT_EQ(choice.Reason, c.reason);
  }
}

// The sizes allow appending (1000 against 10) and LeftToRight is true by default, so zipping is
// the only thing that rules it out. Once it is switched off, the flag must be false again.
TEST(CopyModeChoiceTest, AppendingRuledOutBySettingsIsReported) {
  TCopyModeInputs in;
  in.AppendSmallerDestFiles = true;
  in.SourceSize = 1000;
  in.DestExists = true;
  in.DestSize = 10;
  in.ZipEachFile = true;
  EXPECT_TRUE(ChooseCopyMode(in).AppendRuledOut);
  in.ZipEachFile = false;
  EXPECT_FALSE(ChooseCopyMode(in).AppendRuledOut);
}

}  // namespace
}  // namespace engine
