// The bytes that travel on the scheduler's pipes: the 3201-byte message record, the
// 1087-byte schedule element, data blocks, and the rule by which a reader tells them apart by
// length alone. Everything is packed and little-endian; texts are one length byte and up to
// 255 bytes of UTF-8 in 256 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"
#include "scheduler/ScheduleElement.h"

namespace scheduler {

inline constexpr std::size_t kPipeRecordSize = 3201;
inline constexpr std::size_t kScheduleElementSize = 1087;

// The offsets of the record's fields; what each holds depends on the message.
namespace pipefield {
inline constexpr std::size_t Command = 0;
inline constexpr std::size_t FinishedRun = 1;  // 5: fields LastRun..ResultText report a run
inline constexpr std::size_t PreparationPercent = 3;
inline constexpr std::size_t TimerOn = 4;
inline constexpr std::size_t ProgressFlag = 5;
inline constexpr std::size_t SentAt = 10;
inline constexpr std::size_t NextDue = 18;  // msgRunUserProfile: when to run
inline constexpr std::size_t CurrentProfile = 26;
inline constexpr std::size_t NextProfile = 282;   // msgGetProfileINI: the profile to send
inline constexpr std::size_t EditPassword = 538;  // scrambled
inline constexpr std::size_t LogFile = 794;
inline constexpr std::size_t AsService = 1090;
inline constexpr std::size_t Status = 1095;
inline constexpr std::size_t StatusProfile = 1096;  // msgRunUserProfile: settings INI path
inline constexpr std::size_t StatusMessage = 1352;  // msgTrayStatus: text; run: APPDATA
inline constexpr std::size_t TrayLevel = 1608;
inline constexpr std::size_t NextIndex = 1612;
inline constexpr std::size_t ProgressDone = 1616;
inline constexpr std::size_t ProgressTotal = 1624;
inline constexpr std::size_t ProgressStep = 1632;
inline constexpr std::size_t ProgressSteps = 1636;
inline constexpr std::size_t ProgressText = 1640;    // msgRunUserProfile: USERNAME
inline constexpr std::size_t ChangedProfile = 1896;  // msgRunUserProfile: USERPROFILE
inline constexpr std::size_t LastRun = 2152;
inline constexpr std::size_t SecondRun = 2160;
inline constexpr std::size_t ResultText = 2168;  // msgRunUserProfile: LOCALAPPDATA
inline constexpr std::size_t ManualRun = 2424;   // msgRunUserProfile: the profile to run
inline constexpr std::size_t CancelProfile = 2680;
inline constexpr std::size_t SenderWindow = 2936;
inline constexpr std::size_t FirstClientWindow = 2940;
inline constexpr std::size_t SenderKind = 2944;  // 1 timer mode, 2 service
inline constexpr std::size_t SettingsLocation = 2945;
}  // namespace pipefield

// One message record; a new one is all zeros.
class TPipeMessageRec {
 public:
  TPipeMessageRec() : bytes_(kPipeRecordSize, '\0') {}

  const std::string& Bytes() const { return bytes_; }
  // Takes a received record; false, changing nothing, when it is not a record's size.
  bool Assign(std::string_view bytes);

  std::uint8_t Byte(std::size_t offset) const;
  void SetByte(std::size_t offset, std::uint8_t value);
  std::int32_t Int32(std::size_t offset) const;
  void SetInt32(std::size_t offset, std::int32_t value);
  std::int64_t Int64(std::size_t offset) const;
  void SetInt64(std::size_t offset, std::int64_t value);
  TDateTime Date(std::size_t offset) const;
  void SetDate(std::size_t offset, TDateTime value);
  AnsiString Text(std::size_t offset) const;
  // Cut to 255 bytes; the unused bytes of the field become zero.
  void SetText(std::size_t offset, std::string_view text);

 private:
  std::string bytes_;
};

// The whole schedule as it travels: element after element.
std::string EncodeScheduleArray(const tSchedProfilesArray& schedule);
// The elements of a message that is a multiple of the element size.
tSchedProfilesArray DecodeScheduleArray(std::string_view bytes);

// --- Data blocks ---------------------------------------------------------------------------

inline constexpr std::string_view kProfileListTag = "Vorelda.TheList";
inline constexpr std::string_view kProfileTag = "Vorelda.Profile";
inline constexpr std::size_t kDataBlockHeaderSize = 100;
inline constexpr std::size_t kDataBlockIdentifierSize = 50;
// The most the three-digit length field can tell.
inline constexpr std::size_t kMaxDataBlockSize = 224 * 224 * 224 - 1;

// A block of the tag, an identifier (cut to 50 bytes) and the payload, lengthened with blanks
// until neither a record nor a schedule reader would take it for theirs. Nothing when its
// length does not fit the length field: a cut length would be read as another message.
std::optional<std::string> BuildDataBlock(std::string_view tag, std::string_view identifier,
                                          std::string_view payload);

// The header of a received block (at least the header's size).
struct TDataBlockHeader {
  std::string Tag;
  std::size_t DeclaredLength = 0;
  std::string Identifier;
};
std::optional<TDataBlockHeader> ReadDataBlockHeader(std::string_view block);

// --- Coordination records of scheduler and runners -----------------------------------------

inline constexpr std::size_t kMultiComRecordSize = 537;

enum TMultiComCode : std::uint8_t {
  mcNone,
  mcEnquiry,
  mcStopProfile,
  mcStartProfile,
  mcThreadRunner,
  mcProgress,  // with NeedReceipt: the profile has ended
  mcSubscribe,
  mcShowWindow,
  mcReceiptConfirmation,
  mcProgressInterval,
  mcYieldPipeServer,
};
const char* MultiComCodeName(TMultiComCode code);

struct TMultiComRec {
  TMultiComCode Code = mcNone;
  AnsiString Profile;         // UTF-8, at most 255 bytes travel
  AnsiString Text;            // UTF-8, at most 255 bytes travel
  TDateTime SenderStart = 0;  // when the sender's coordination module was made
  bool NeedReceipt = false;
  bool Running = false;  // the profile runs and may be cancelled
  std::uint8_t StartOption = 0;
  std::int32_t IntValue = 0;
};
std::string EncodeMultiComRec(const TMultiComRec& record);
// The records of a message while what is left is a positive multiple of the record's size;
// a message of any other length yields none.
std::vector<TMultiComRec> DecodeMultiComRecords(std::string_view message);

// --- The stream rule -----------------------------------------------------------------------

enum class TPipeChunk { Record, ScheduleArray, DataBlock };
// What the rest of a message is, by its length: a record while it is a multiple of the
// record's size; on a client a schedule array when it is a multiple of the element's size;
// else a data block.
TPipeChunk NextPipeChunk(std::size_t remaining, bool atClient);

}  // namespace scheduler
