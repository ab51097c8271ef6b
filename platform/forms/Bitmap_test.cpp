// BMP file images: written as the toolkit writes them, read back, and refused when their
// header lies about what follows.
#include "platform/forms/Bitmap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace platform::forms {
namespace {

TEST(Bitmap, TopDownAndBottomUpImagesReadAsTheSamePicture) {
  TBitmap bitmap;
  bitmap.SetSize(3, 2, TPixelFormat::pf24bit);
  for (int row = 0; row < 2; ++row) bitmap.ScanLine(row)[0] = std::uint8_t(row + 1);
  const std::string image = bitmap.BmpImage();
  ASSERT_EQ(image.size(), 14u + 40u + 2u * 12u);
  EXPECT_EQ(image[54], 2) << "the bottom row comes first";
  std::string topDown = image;
  const std::int32_t negative = -2;
  std::memcpy(&topDown[22], &negative, 4);
  std::swap_ranges(topDown.begin() + 54, topDown.begin() + 66, topDown.begin() + 66);
  TBitmap read;
  read.LoadBmpImage(topDown);
  EXPECT_TRUE(read == bitmap);
}

TEST(Bitmap, RefusesHeadersThatAnnounceMoreThanTheBytesHold) {
  TBitmap bitmap;
  bitmap.SetSize(4, 4, TPixelFormat::pf8bit);
  const std::string good = bitmap.BmpImage();
  auto with = [&](std::size_t at, std::uint32_t value) {
    std::string bytes = good;
    std::memcpy(&bytes[at], &value, 4);
    return bytes;
  };
  const std::string cases[] = {
      good.substr(0, good.size() - 1),  // a pixel row cut short
      with(18, 100000),                 // a width the bytes do not hold
      with(18, 0x7FFFFFFF),             // a width that would overflow
      with(46, 300),                    // more colours than 8 bits hold
      with(30, 1),                      // run-length compressed
      "BM",
  };
  for (const auto& bytes : cases) {
    TBitmap kept;
    kept.SetSize(1, 1, TPixelFormat::pf24bit);
    const TBitmap before = kept;
    EXPECT_THROW(kept.LoadBmpImage(bytes), EInvalidGraphic);
    EXPECT_TRUE(kept == before);
  }
}

}  // namespace
}  // namespace platform::forms
