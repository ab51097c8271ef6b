// The capturing text-file device: pieces, line breaks, reading refused, hand-over.
#include "base/BufferTextFile.h"

#include <gtest/gtest.h>

#include "testing/TempTree.h"

namespace base {
namespace {

using platform::win::IOResult;
using platform::win::TextFile;

TEST(TKZBufferTextFileClass, CapturesFlushedPiecesWithCrLfAndHandsThemOver) {
  TKZBufferTextFileClass capture;
  TextFile text;
  capture.AssignText(text);
  text.Rewrite();
  text.Write("a\nb");
  // Written text waits in the text file's own buffer; the device sees it only on a flush or when
  // the buffer is full.
  EXPECT_TRUE(capture.StringBuffer.empty());
  text.Flush();
  text.Write("\nc\r\nd");
  text.Flush();
  // A full buffer goes as one piece.
  text.Write(std::string(TextFile::kDeviceBufferSize + 1, 'x'));
  EXPECT_EQ(IOResult(), 0);
  ASSERT_EQ(capture.StringBuffer.size(), 3u);
  EXPECT_EQ(capture.StringBuffer[0], "a\r\nb");
  EXPECT_EQ(capture.StringBuffer[1], "\r\nc\r\nd");
  EXPECT_EQ(capture.StringBuffer[2].size(), TextFile::kDeviceBufferSize);

  test_support::TempTree tree;
  TextFile log;
  log.Assign(tree.Path("run.log"));
  log.Rewrite();
  capture.WriteTo(log, true);
  log.Close();
  EXPECT_EQ(IOResult(), 0);
  // The 1025 x are the 1024 of the third piece and one still buffered, which WriteTo flushes into
  // the list first.
  EXPECT_EQ(tree.ReadFile("run.log"), "a\r\nb\r\nc\r\nd" + std::string(1025, 'x'));
  EXPECT_TRUE(capture.StringBuffer.empty());

  // Closing unbinds; the rest of the buffer arrives first.
  text.Write("tail");
  text.Close();
  EXPECT_EQ(capture.StringBuffer, std::vector<std::string>{"tail"});
  // Closing also dropped the device, so the file has nothing left to open.
  text.Rewrite();
  EXPECT_EQ(IOResult(), platform::win::kIOFileNotAssigned);
}

TEST(TKZBufferTextFileClass, ReadingIsRefusedAndEitherSideMayGoFirst) {
  TextFile text;
  {
    TKZBufferTextFileClass capture;
    capture.AssignText(text);
    // Opening for reading fails, yet the binding survives and Rewrite works afterwards.
    text.Reset();
    EXPECT_EQ(IOResult(), 5);
    text.Rewrite();
    text.Write("dropped");
  }
  // The device went away while the file was open, which leaves the file closed.
  text.Write("x");
  EXPECT_EQ(IOResult(), platform::win::kIOFileNotOpen);
  TKZBufferTextFileClass capture;
  {
    // Here the file goes first: its buffered text still arrives, and the device forgets it.
    TextFile shortLived;
    capture.AssignText(shortLived);
    shortLived.Rewrite();
    shortLived.Write("kept");
  }
  EXPECT_EQ(capture.StringBuffer, std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace base
