// The pipes' bytes against hand-written images, both ways; data blocks that no reader can
// take for records or a schedule; the length rule.
#include "scheduler/PipeMessages.h"

#include <gtest/gtest.h>

#include <string>

#include "scheduler/SchedulerCodes.h"

namespace scheduler {
namespace {

using namespace std::string_literals;

// 2025-01-15 06:00 as a TDateTime and its eight bytes.
constexpr TDateTime kSixAm = 45672.25;
// The sum is exact: 45672.25 is 0x40E64D0800000000 as a double, stored lowest byte first. The s
// suffix is needed because the literal begins with NUL bytes; taken as a plain C string it would
// be empty.
const std::string kSixAmBytes = "\x00\x00\x00\x00\x08\x4d\xe6\x40"s;

// `image` with `bytes` placed at `offset`.
void Place(std::string& image, std::size_t offset, const std::string& bytes) {
  // Replaces as many bytes as it puts in, so the image keeps its size as long as the bytes fit
  // behind the offset. A literal without the s suffix ends at its first NUL, which is enough where
  // the rest of the field is zero anyway.
  image.replace(offset, bytes.size(), bytes);
}

// Comparing the whole image, not single fields, also proves that a new record is zero wherever
// nothing was set and that no setter writes outside its field. The second half reads the
// hand-written image, so an error made alike in writing and reading cannot cancel out.
TEST(PipeRecordTest, FieldsLandOnTheirBytesAndReadBack) {
  std::string image(kPipeRecordSize, '\0');
  Place(image, pipefield::Command, "\x08");
  Place(image, pipefield::TimerOn, "\x01");
  Place(image, pipefield::SentAt, kSixAmBytes);
  Place(image, pipefield::Status, "\x03");
  // The length byte stands in a literal of its own because a hex escape takes every hex digit that
  // follows: "\x03ann" would be read as \x03a and "nn".
  Place(image, pipefield::StatusProfile,
        "\x03"
        "ann");
  Place(image, pipefield::NextIndex, "\x02\x00\x00\x00"s);
  Place(image, pipefield::ProgressDone, "\x08\x07\x06\x05\x04\x03\x02\x01");
  Place(image, pipefield::ProgressStep, "\xff\xff\xff\xff");
  // 12345 is 0x3039, so the low byte 0x39 comes first.
  Place(image, pipefield::SenderWindow, "\x39\x30\x00\x00"s);
  Place(image, pipefield::SenderKind, "\x02");
  Place(image, pipefield::SettingsLocation, "\x0c**REGISTRY**");

  TPipeMessageRec record;
  record.SetByte(pipefield::Command, msgEnquireGrid);
  record.SetByte(pipefield::TimerOn, 1);
  record.SetDate(pipefield::SentAt, kSixAm);
  record.SetByte(pipefield::Status, tsaStarting);
  record.SetText(pipefield::StatusProfile, "ann");
  record.SetInt32(pipefield::NextIndex, 2);
  record.SetInt64(pipefield::ProgressDone, 0x0102030405060708);
  record.SetInt32(pipefield::ProgressStep, -1);
  record.SetInt32(pipefield::SenderWindow, 12345);
  record.SetByte(pipefield::SenderKind, 2);
  record.SetText(pipefield::SettingsLocation, "**REGISTRY**");
  EXPECT_EQ(record.Bytes(), image);

  TPipeMessageRec read;
  ASSERT_TRUE(read.Assign(image));
  EXPECT_EQ(read.Byte(pipefield::Command), msgEnquireGrid);
  EXPECT_EQ(read.Date(pipefield::SentAt), kSixAm);
  EXPECT_EQ(read.Text(pipefield::StatusProfile), "ann");
  EXPECT_EQ(read.Int32(pipefield::NextIndex), 2);
  EXPECT_EQ(read.Int64(pipefield::ProgressDone), 0x0102030405060708);
  EXPECT_EQ(read.Int32(pipefield::ProgressStep), -1);
  EXPECT_EQ(read.Int32(pipefield::SenderWindow), 12345);
  EXPECT_EQ(read.Text(pipefield::SettingsLocation), "**REGISTRY**");
  // One byte more than a record must be refused, not cut off.
  EXPECT_FALSE(read.Assign(image + "x"));
}

// A text field takes 256 bytes: one length byte and up to 255 bytes of text. The 300 bytes given
// here must neither wrap the length nor run into the next field.
TEST(PipeRecordTest, TextsAreCutTo255BytesAndAShorterTextLeavesNoOldBytes) {
  TPipeMessageRec record;
  record.SetText(pipefield::StatusMessage, std::string(300, 'x'));
  EXPECT_EQ(record.Text(pipefield::StatusMessage), std::string(255, 'x'));
  EXPECT_EQ(record.Byte(pipefield::StatusMessage), 255);
  EXPECT_EQ(record.Byte(pipefield::TrayLevel), 0);  // the next field is untouched

  // After the long text, "ok" must leave the length 2, its two letters and 253 zero bytes; any
  // remaining 'x' would show in the comparison.
  record.SetText(pipefield::StatusMessage, "ok");
  std::string expected(256, '\0');
  Place(expected, 0, "\x02ok");
  EXPECT_EQ(record.Bytes().substr(pipefield::StatusMessage, 256), expected);
}

// The element is packed: each text takes 256 bytes, so the three from 16 on end at 784, and the
// handle's four bytes at 1083 end the element at 1087, without alignment. Bytes that no field here
// sets must be zero.
TEST(ScheduleArrayTest, ElementsLandOnTheirBytesAndReadBack) {
  tSchedProfileRec element;
  element.NextRun = 500001;  // "Monitoring Folders"
  element.NextFull = kSixAm;
  element.Name = "Docs";
  element.LeftPath = "C:\\l";
  element.RightPath = "C:\\r";
  element.LastRun = kSixAm;
  element.RepeatInterval = 0.5;
  element.StatusText = "Running";
  element.Running = true;
  element.MultiComHandle = 7;

  std::string image(kScheduleElementSize, '\0');
  // 500001 as a double is 0x411E848400000000, lowest byte first.
  Place(image, 0, "\x00\x00\x00\x00\x84\x84\x1e\x41"s);
  Place(image, 8, kSixAmBytes);
  Place(image, 16,
        "\x04"
        "Docs");
  Place(image, 272,
        "\x04"
        "C:\\l");
  Place(image, 528,
        "\x04"
        "C:\\r");
  Place(image, 784, kSixAmBytes);
  Place(image, 800, "\x00\x00\x00\x00\x00\x00\xe0\x3f"s);
  Place(image, 824,
        "\x07"
        "Running");
  Place(image, 1081, "\x01");
  Place(image, 1083, "\x07\x00\x00\x00"s);

  // A second, nearly empty element shows that elements follow each other without a gap and that
  // the second is read from its own start.
  tSchedProfileRec second;
  second.Name = "B";
  const std::string bytes = EncodeScheduleArray({element, second});
  ASSERT_EQ(bytes.size(), 2 * kScheduleElementSize);
  EXPECT_EQ(bytes.substr(0, kScheduleElementSize), image);

  const auto read = DecodeScheduleArray(bytes);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].NextRun, element.NextRun);
  EXPECT_EQ(read[0].NextFull, element.NextFull);
  EXPECT_EQ(read[0].Name, "Docs");
  EXPECT_EQ(read[0].RightPath, "C:\\r");
  EXPECT_EQ(read[0].RepeatInterval, 0.5);
  EXPECT_EQ(read[0].StatusText, "Running");
  EXPECT_TRUE(read[0].Running);
  EXPECT_FALSE(read[0].UserRequested);
  EXPECT_EQ(read[0].MultiComHandle, 7);
  EXPECT_EQ(read[1].Name, "B");
}

// The header is 100 bytes and the payload follows directly. The declared length counts both: 100 +
// 7 = 107.
TEST(DataBlockTest, HeaderLengthAndPayloadLandOnTheirBytes) {
  const auto block = BuildDataBlock(kProfileListTag, "", "\"A\",\"B\"");
  ASSERT_TRUE(block);
  std::string image(100, '\0');
  Place(image, 0, "Vorelda.TheList");
  // Each digit is stored with 32 added and the lowest comes first: 107 + 32 is 0x8b, and the two
  // zero digits are 0x20, so the field holds no NUL or control bytes.
  Place(image, 40, "\x8b\x20\x20");  // 107 in three base-224 digits
  image += "\"A\",\"B\"";
  EXPECT_EQ(*block, image);

  const auto header = ReadDataBlockHeader(image);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->Tag, "Vorelda.TheList");
  EXPECT_EQ(header->DeclaredLength, 107u);
  EXPECT_EQ(header->Identifier, "");
  // One byte short of a full header gives no header at all.
  EXPECT_FALSE(ReadDataBlockHeader(image.substr(0, 99)));
}

TEST(DataBlockTest, BlanksKeepABlockFromLookingLikeRecordsOrASchedule) {
  struct Case {
    std::size_t payload;
    std::size_t total;
  } cases[] = {
      {7, 107},                // nothing to add
      {3201 - 100, 3202},      // one record's length
      {2 * 1087 - 100, 2175},  // two schedule elements' length
      {3 * 3201 - 100, 9604},  // three records
      {985908 - 100, 985910},  // 308 records, and one blank more is 907 elements
  };
  // Blanks are added until the total is a multiple of neither 3201 nor 1087. In the last case
  // 985908 is 308 * 3201 and 985909 is 907 * 1087, so one blank is not enough and the block ends
  // at 985910.
  for (const auto& c : cases) {
    const auto block = BuildDataBlock(kProfileTag, "id-1", std::string(c.payload, 'p'));
    ASSERT_TRUE(block) << c.payload;
    EXPECT_EQ(block->size(), c.total) << c.payload;
    // Where nothing was added, substr starts exactly at the end and gives an empty text, which
    // equals zero blanks.
    EXPECT_EQ(block->substr(100 + c.payload), std::string(c.total - 100 - c.payload, ' '));
    const auto header = ReadDataBlockHeader(*block);
    // The declared length includes the blanks, so a reader that goes by it takes in the whole
    // block and leaves none of them in the pipe.
    EXPECT_EQ(header->DeclaredLength, c.total) << c.payload;
    EXPECT_EQ(header->Identifier, "id-1");
    // Asked as the client, since there a multiple of 1087 means a schedule; the same length at the
    // server is a data block.
    EXPECT_EQ(NextPipeChunk(block->size(), true), TPipeChunk::DataBlock) << c.payload;
  }
}

// With the 100 header bytes the first block has exactly the greatest size and the second is one
// byte longer. The builder returns no block then, so callers must test the result before using it.
TEST(DataBlockTest, ABlockLongerThanItsLengthFieldIsRefusedNotCut) {
  EXPECT_TRUE(BuildDataBlock(kProfileTag, "", std::string(kMaxDataBlockSize - 100, 'p')));
  EXPECT_FALSE(BuildDataBlock(kProfileTag, "", std::string(kMaxDataBlockSize - 99, 'p')));
}

TEST(DataBlockTest, TheIdentifierIsCutTo50Bytes) {
  const auto block = BuildDataBlock(kProfileTag, std::string(80, 'i'), "x");
  EXPECT_EQ(ReadDataBlockHeader(*block)->Identifier, std::string(50, 'i'));
  // The last header byte stays NUL, so even the longest identifier ends before the payload at byte
  // 100.
  EXPECT_EQ((*block)[99], '\0');
}

TEST(PipeStreamRuleTest, TheLengthTellsWhatARemainderIs) {
  struct Case {
    std::size_t remaining;
    bool atClient;
    TPipeChunk kind;
  } cases[] = {
      {3201, false, TPipeChunk::Record},    {6402, false, TPipeChunk::Record},
      {6402, true, TPipeChunk::Record},     {2174, true, TPipeChunk::ScheduleArray},
      {2174, false, TPipeChunk::DataBlock}, {4000, false, TPipeChunk::DataBlock},
      {4000, true, TPipeChunk::DataBlock},  {1087 * 3201, true, TPipeChunk::Record},
  };
  // Multiples of 3201 are records on both sides, multiples of 1087 are a schedule only at the
  // client, and the rest is a data block. 1087 * 3201 fits both lengths, and there the record
  // wins.
  for (const auto& c : cases) {
    EXPECT_EQ(NextPipeChunk(c.remaining, c.atClient), c.kind)
        << c.remaining << (c.atClient ? " at the client" : " at the server");
  }
}

TEST(PipeCodesTest, TraceNamesFollowTheCodes) {
  EXPECT_EQ(SchedulerMsgName(msgStopTimerAndClosePipe), "msgStopTimerAndClosePipe");
  EXPECT_EQ(SchedulerMsgName(msgGetProfileList), "msgGetProfileList");
  EXPECT_EQ(SchedulerMsgName(msgStopProfileAndScheduler), "msgStopProfileAndScheduler");
  // A code without a name is traced as its number.
  EXPECT_EQ(SchedulerMsgName(22), "22");
  EXPECT_EQ(SchedulerStatusName(tsaCannotSendINI), "tsaCannotSendINI");
  EXPECT_EQ(SchedulerStatusName(tsaNoScheduledProfiles), "tsaNoScheduledProfiles");
}

TEST(MultiComRecordTest, FieldsLandOnTheirBytesAndReadBack) {
  std::string image(kMultiComRecordSize, '\0');
  Place(image, 0, "\x05");
  Place(image, 1,
        "\x04"
        "Demo");
  Place(image, 257,
        "\x07"
        "Running");
  Place(image, 513, kSixAmBytes);
  Place(image, 529, "\x01\x01");
  // The literal ends at its first NUL, so only 0x01 and 0x14 are placed; the upper three bytes of
  // the integer 20 are already zero in the image. The integer starts unaligned at 533 and ends the
  // record at 537.
  Place(image, 532, "\x01\x14\x00\x00\x00");
  TMultiComRec record;
  record.Code = mcProgress;
  record.Profile = "Demo";
  record.Text = "Running";
  record.SenderStart = kSixAm;
  record.NeedReceipt = true;
  record.Running = true;
  record.StartOption = 1;
  record.IntValue = 20;
  EXPECT_EQ(EncodeMultiComRec(record), image);
  // Encoding the decoded record again compares all its fields at once with the image.
  const auto back = DecodeMultiComRecords(image);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(EncodeMultiComRec(back[0]), image);
}

TEST(MultiComRecordTest, AMessageIsReadAsWholeRecordsOrNotAtAll) {
  TMultiComRec first, second;
  first.Profile = "A";
  second.Profile = "B";
  const std::string two = EncodeMultiComRec(first) + EncodeMultiComRec(second);
  ASSERT_EQ(two.size(), 1074u);
  const auto records = DecodeMultiComRecords(two);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].Profile, "B");
  // 600 bytes hold one whole record of 537 and 63 bytes more, yet nothing is read from them. An
  // empty result therefore stands for a malformed message as well as for an empty one.
  EXPECT_TRUE(DecodeMultiComRecords(std::string(600, 'x')).empty());
  EXPECT_TRUE(DecodeMultiComRecords("").empty());
}

}  // namespace
}  // namespace scheduler
