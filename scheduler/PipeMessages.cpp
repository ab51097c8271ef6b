// Packing and unpacking the pipes' records, schedule elements and data blocks.
#include "scheduler/PipeMessages.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/Base224Text.h"

namespace scheduler {

namespace {

constexpr std::size_t kTextField = 256;
constexpr std::size_t kTextBytes = 255;
// In the header the tag takes bytes 0 to 39, the length 40 to 42 and the identifier 49 to 98.
// Bytes 43 to 48 and 99 stay zero in a built block, so byte 99 ends even a 50-byte identifier.
constexpr std::size_t kTagSize = 40;
constexpr std::size_t kLengthAt = 40;
constexpr std::size_t kLengthSize = 3;
constexpr std::size_t kIdentifierAt = 49;

// Builds the value from the lowest byte up, whatever the machine's byte order. The step through
// unsigned char prevents sign extension: bytes 81 0C hex give 129 + 12 * 256 = 3201. The offset is
// not checked, so the caller must have sizeof(Unsigned) bytes there.
template <class Unsigned>
Unsigned GetLittle(std::string_view bytes, std::size_t offset) {
  Unsigned value = 0;
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i)
    value |= static_cast<Unsigned>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  return value;
}

template <class Unsigned>
void PutLittle(std::string& bytes, std::size_t offset, Unsigned value) {
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i)
    bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A date travels as the bit pattern of its double, so it comes back exactly, without rounding.
TDateTime GetDate(std::string_view bytes, std::size_t offset) {
  return std::bit_cast<double>(GetLittle<std::uint64_t>(bytes, offset));
}

void PutDate(std::string& bytes, std::size_t offset, TDateTime value) {
  PutLittle(bytes, offset, std::bit_cast<std::uint64_t>(value));
}

AnsiString GetText(std::string_view bytes, std::size_t offset) {
  // Read as unsigned, because a length above 127 could otherwise turn negative.
  const auto length = static_cast<unsigned char>(bytes[offset]);
  return AnsiString(bytes.substr(offset + 1, length));
}

// The cut counts bytes, not characters. The rest of the field is cleared because a record is
// reused: after a long text, a short one would otherwise travel with the tail of the old one
// behind it.
void PutText(std::string& bytes, std::size_t offset, std::string_view text) {
  const std::size_t length = std::min(text.size(), kTextBytes);
  bytes[offset] = static_cast<char>(length);
  std::memcpy(bytes.data() + offset + 1, text.data(), length);
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(offset + 1 + length),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + kTextField), '\0');
}

// The fields of a schedule element.
namespace element {
// The fields follow one another without gaps: Name at 16 plus 256 gives LeftPath at 272, and
// MultiComHandle at 1083 plus 4 bytes ends at the element size of 1087. Resizing one field shifts
// those after it, and the program at the other end must use the same offsets.
constexpr std::size_t NextRun = 0;
constexpr std::size_t NextFull = 8;
constexpr std::size_t Name = 16;
constexpr std::size_t LeftPath = 272;
constexpr std::size_t RightPath = 528;
constexpr std::size_t LastRun = 784;
constexpr std::size_t NotBefore = 792;
constexpr std::size_t RepeatInterval = 800;
constexpr std::size_t StatusShownAt = 808;
constexpr std::size_t LastReportAt = 816;
constexpr std::size_t StatusText = 824;
constexpr std::size_t UserRequested = 1080;
constexpr std::size_t Running = 1081;
constexpr std::size_t RerunRequested = 1082;
constexpr std::size_t MultiComHandle = 1083;
}  // namespace element

void PutElement(std::string& bytes, std::size_t at, const tSchedProfileRec& e) {
  PutDate(bytes, at + element::NextRun, e.NextRun);
  PutDate(bytes, at + element::NextFull, e.NextFull);
  PutText(bytes, at + element::Name, e.Name);
  PutText(bytes, at + element::LeftPath, e.LeftPath);
  PutText(bytes, at + element::RightPath, e.RightPath);
  PutDate(bytes, at + element::LastRun, e.LastRun);
  PutDate(bytes, at + element::NotBefore, e.NotBefore);
  PutDate(bytes, at + element::RepeatInterval, e.RepeatInterval);
  PutDate(bytes, at + element::StatusShownAt, e.StatusShownAt);
  PutDate(bytes, at + element::LastReportAt, e.LastReportAt);
  PutText(bytes, at + element::StatusText, e.StatusText);
  bytes[at + element::UserRequested] = e.UserRequested ? 1 : 0;
  bytes[at + element::Running] = e.Running ? 1 : 0;
  bytes[at + element::RerunRequested] = e.RerunRequested ? 1 : 0;
  PutLittle(bytes, at + element::MultiComHandle, static_cast<std::uint32_t>(e.MultiComHandle));
}

tSchedProfileRec GetElement(std::string_view bytes, std::size_t at) {
  tSchedProfileRec e;
  e.NextRun = GetDate(bytes, at + element::NextRun);
  e.NextFull = GetDate(bytes, at + element::NextFull);
  e.Name = GetText(bytes, at + element::Name);
  e.LeftPath = GetText(bytes, at + element::LeftPath);
  e.RightPath = GetText(bytes, at + element::RightPath);
  e.LastRun = GetDate(bytes, at + element::LastRun);
  e.NotBefore = GetDate(bytes, at + element::NotBefore);
  e.RepeatInterval = GetDate(bytes, at + element::RepeatInterval);
  e.StatusShownAt = GetDate(bytes, at + element::StatusShownAt);
  e.LastReportAt = GetDate(bytes, at + element::LastReportAt);
  e.StatusText = GetText(bytes, at + element::StatusText);
  // A flag counts as set for any nonzero byte, not just the 1 that PutElement writes.
  e.UserRequested = bytes[at + element::UserRequested] != 0;
  e.Running = bytes[at + element::Running] != 0;
  e.RerunRequested = bytes[at + element::RerunRequested] != 0;
  e.MultiComHandle =
      static_cast<std::int32_t>(GetLittle<std::uint32_t>(bytes, at + element::MultiComHandle));
  return e;
}

bool ReadersWouldMistake(std::size_t length) {
  return length % kPipeRecordSize == 0 || length % kScheduleElementSize == 0;
}

// The fields of a coordination record.
namespace multicom {
// Unlike the schedule element, this layout has gaps: SenderStart ends at byte 520 and NeedReceipt
// is at 529, and byte 531 has no field either. EncodeMultiComRec leaves those bytes zero and the
// decoder ignores them. The last field ends at 533 + 4 = 537, the record's size.
constexpr std::size_t Code = 0;
constexpr std::size_t Profile = 1;
constexpr std::size_t Text = 257;
constexpr std::size_t SenderStart = 513;
constexpr std::size_t NeedReceipt = 529;
constexpr std::size_t Running = 530;
constexpr std::size_t StartOption = 532;
constexpr std::size_t IntValue = 533;
}  // namespace multicom

TMultiComRec DecodeMultiComRec(std::string_view bytes) {
  TMultiComRec record;
  // The byte is cast without a range check, so Code can hold a value that has no enumerator;
  // MultiComCodeName answers mcUnknown for a value above the last one.
  record.Code = static_cast<TMultiComCode>(bytes[multicom::Code]);
  record.Profile = GetText(bytes, multicom::Profile);
  record.Text = GetText(bytes, multicom::Text);
  record.SenderStart = GetDate(bytes, multicom::SenderStart);
  record.NeedReceipt = bytes[multicom::NeedReceipt] != 0;
  record.Running = bytes[multicom::Running] != 0;
  record.StartOption = static_cast<std::uint8_t>(bytes[multicom::StartOption]);
  record.IntValue = static_cast<std::int32_t>(GetLittle<std::uint32_t>(bytes, multicom::IntValue));
  return record;
}

}  // namespace

const char* MultiComCodeName(TMultiComCode code) {
  // Indexed by the code, so the names must keep the order of TMultiComCode. A code added at the
  // end needs a name here and a new bound in the test below.
  static constexpr const char* kNames[] = {"mcNone",
                                           "mcEnquiry",
                                           "mcStopProfile",
                                           "mcStartProfile",
                                           "mcThreadRunner",
                                           "mcProgress",
                                           "mcSubscribe",
                                           "mcShowWindow",
                                           "mcReceiptConfirmation",
                                           "mcProgressInterval",
                                           "mcYieldPipeServer"};
  return code <= mcYieldPipeServer ? kNames[code] : "mcUnknown";
}

std::string EncodeMultiComRec(const TMultiComRec& record) {
  std::string bytes(kMultiComRecordSize, '\0');
  bytes[multicom::Code] = static_cast<char>(record.Code);
  PutText(bytes, multicom::Profile, record.Profile);
  PutText(bytes, multicom::Text, record.Text);
  PutDate(bytes, multicom::SenderStart, record.SenderStart);
  bytes[multicom::NeedReceipt] = record.NeedReceipt ? 1 : 0;
  bytes[multicom::Running] = record.Running ? 1 : 0;
  bytes[multicom::StartOption] = static_cast<char>(record.StartOption);
  PutLittle(bytes, multicom::IntValue, static_cast<std::uint32_t>(record.IntValue));
  return bytes;
}

std::vector<TMultiComRec> DecodeMultiComRecords(std::string_view message) {
  std::vector<TMultiComRec> records;
  // The length is tested once for the whole message, so an odd-sized one is not decoded in part:
  // 1074 bytes give two records, 1000 give none.
  if (message.empty() || message.size() % kMultiComRecordSize != 0) return records;
  for (std::size_t at = 0; at < message.size(); at += kMultiComRecordSize)
    records.push_back(DecodeMultiComRec(message.substr(at, kMultiComRecordSize)));
  return records;
}

// --- The record -----------------------------------------------------------------------------

bool TPipeMessageRec::Assign(std::string_view bytes) {
  // Keeps bytes_ at exactly kPipeRecordSize bytes. The accessors rely on that, as they do not
  // check their offsets.
  if (bytes.size() != kPipeRecordSize) return false;
  bytes_.assign(bytes);
  return true;
}

std::uint8_t TPipeMessageRec::Byte(std::size_t offset) const {
  return static_cast<std::uint8_t>(bytes_[offset]);
}

void TPipeMessageRec::SetByte(std::size_t offset, std::uint8_t value) {
  bytes_[offset] = static_cast<char>(value);
}

std::int32_t TPipeMessageRec::Int32(std::size_t offset) const {
  return static_cast<std::int32_t>(GetLittle<std::uint32_t>(bytes_, offset));
}

// Signed values pass through the unsigned type of the same width, so a negative number keeps its
// bits: -1 is stored as four FF bytes and Int32 gives -1 back.
void TPipeMessageRec::SetInt32(std::size_t offset, std::int32_t value) {
  PutLittle(bytes_, offset, static_cast<std::uint32_t>(value));
}

std::int64_t TPipeMessageRec::Int64(std::size_t offset) const {
  return static_cast<std::int64_t>(GetLittle<std::uint64_t>(bytes_, offset));
}

void TPipeMessageRec::SetInt64(std::size_t offset, std::int64_t value) {
  PutLittle(bytes_, offset, static_cast<std::uint64_t>(value));
}

TDateTime TPipeMessageRec::Date(std::size_t offset) const {
  return GetDate(bytes_, offset);
}

void TPipeMessageRec::SetDate(std::size_t offset, TDateTime value) {
  PutDate(bytes_, offset, value);
}

AnsiString TPipeMessageRec::Text(std::size_t offset) const {
  return GetText(bytes_, offset);
}

void TPipeMessageRec::SetText(std::size_t offset, std::string_view text) {
  PutText(bytes_, offset, text);
}

// --- The schedule ---------------------------------------------------------------------------

std::string EncodeScheduleArray(const tSchedProfilesArray& schedule) {
  // An empty schedule gives an empty string, which is why SendScheduleArray tests for that case
  // first and sends a status.
  std::string bytes(schedule.size() * kScheduleElementSize, '\0');
  for (std::size_t i = 0; i < schedule.size(); ++i)
    PutElement(bytes, i * kScheduleElementSize, schedule[i]);
  return bytes;
}

// An incomplete element at the end is ignored: 2500 bytes give two elements from the first 2174.
tSchedProfilesArray DecodeScheduleArray(std::string_view bytes) {
  tSchedProfilesArray schedule;
  for (std::size_t at = 0; at + kScheduleElementSize <= bytes.size(); at += kScheduleElementSize)
    schedule.push_back(GetElement(bytes, at));
  return schedule;
}

// --- Data blocks ----------------------------------------------------------------------------

std::optional<std::string> BuildDataBlock(std::string_view tag, std::string_view identifier,
                                          std::string_view payload) {
  std::string block(kDataBlockHeaderSize, '\0');
  std::memcpy(block.data(), tag.data(), std::min(tag.size(), kTagSize));
  const std::size_t idLength = std::min(identifier.size(), kDataBlockIdentifierSize);
  std::memcpy(block.data() + kIdentifierAt, identifier.data(), idLength);
  // Blanks added after the payload look like part of it to a receiver. A payload of 987 bytes
  // makes a block of 1087, a schedule element's size, so one blank raises it to 1088.
  block.append(payload);
  while (ReadersWouldMistake(block.size())) block.push_back(' ');
  // Tested after the padding, since the blanks count too. The limit comes to 11239423 bytes.
  if (block.size() > kMaxDataBlockSize) return std::nullopt;
  // The length covers header, payload and blanks, so it can be written only once the block has its
  // final size.
  const AnsiString length = base::EncodeInt3(static_cast<std::int32_t>(block.size()));
  std::memcpy(block.data() + kLengthAt, length.data(), kLengthSize);
  return block;
}

std::optional<TDataBlockHeader> ReadDataBlockHeader(std::string_view block) {
  // The guard keeps the substr calls below within the block. DeclaredLength is not compared with
  // the size given: the first 100 bytes are enough to read the header, and checking for
  // completeness is left to the caller.
  if (block.size() < kDataBlockHeaderSize) return std::nullopt;
  TDataBlockHeader header;
  const std::string_view tag = block.substr(0, kTagSize);
  // A tag that fills all 40 bytes has no zero after it; find then returns npos and substr takes
  // the whole field.
  header.Tag = std::string(tag.substr(0, tag.find('\0')));
  header.DeclaredLength =
      static_cast<std::size_t>(base::DecodeInt3(block.substr(kLengthAt, kLengthSize)));
  const std::string_view id = block.substr(kIdentifierAt, kDataBlockIdentifierSize + 1);
  header.Identifier = std::string(id.substr(0, id.find('\0')));
  return header;
}

// --- The stream rule ------------------------------------------------------------------------

TPipeChunk NextPipeChunk(std::size_t remaining, bool atClient) {
  // The record test comes first, so a length divisible by both sizes, the smallest being 3201 *
  // 1087 = 3479487, counts as records. For 2174 bytes the answer is a schedule array at a client
  // but a data block at a server. Zero bytes also give DataBlock, so callers should ask only while
  // something remains.
  if (remaining > 0 && remaining % kPipeRecordSize == 0) return TPipeChunk::Record;
  if (atClient && remaining > 0 && remaining % kScheduleElementSize == 0)
    return TPipeChunk::ScheduleArray;
  return TPipeChunk::DataBlock;
}

}  // namespace scheduler
