// The "zbm" stored form: its golden bytes, the row filters against hand-computed values, and
// round trips through every pixel format and filter.
#include "ui/ZlibBitmap.h"

#include <gtest/gtest.h>

#include <random>

namespace ui {
namespace {

using platform::forms::EInvalidGraphic;
using platform::forms::TBitmap;
using platform::forms::TPixelFormat;

// The same seed gives the same picture on every platform, because the standard fixes the output of
// mt19937. The size and format are set first, since the palette and rows filled afterwards depend
// on them.
TZLIBBitmap Noise(int width, int height, TPixelFormat format, unsigned seed) {
  TZLIBBitmap bitmap;
  bitmap.SetSize(width, height, format);
  std::mt19937 random(seed);
  for (int i = 0; i < int(bitmap.Palette().size()); ++i) bitmap.SetPaletteEntry(i, random());
  for (int row = 0; row < height; ++row) {
    // Fills the whole stride, so padding bytes hold noise too.
    for (int x = 0; x < bitmap.RowStride(); ++x) bitmap.ScanLine(row)[x] = std::uint8_t(random());
  }
  return bitmap;
}

// Uses WriteData, so the result is the "zbm" form whatever SaveCompressed says. The bitmap is not
// const because writing updates its ZbmHeader.
std::string Written(TZLIBBitmap& bitmap) {
  base::TMemoryStream stream;
  bitmap.WriteData(stream);
  return stream.Bytes();
}

std::string Hex(std::string_view bytes) {
  std::string hex;
  // The unsigned type matters: as a signed char, D5 would be negative and c >> 4 would index
  // before the digits.
  for (unsigned char c : bytes) {
    static const char digits[] = "0123456789ABCDEF";
    hex += digits[c >> 4];
    hex += digits[c & 15];
    // Every byte is followed by a space, the last one too, so expected strings must end with one.
    hex += ' ';
  }
  return hex;
}

// Row padding is never filtered or restored; round trips compare the bytes that hold pixels.
void ClearPadding(TBitmap& bitmap) {
  // Rounds up to whole bytes: 13 pixels at 1 bit use 2 bytes, at 4 bits 7. A partly used last byte
  // is therefore kept, and it survives the round trip because it is stored unfiltered.
  const int used = int((std::int64_t(bitmap.Width()) * BitsPerPixel(bitmap.PixelFormat()) + 7) / 8);
  for (int row = 0; row < bitmap.Height(); ++row) {
    std::fill(bitmap.ScanLine(row) + used, bitmap.ScanLine(row) + bitmap.RowStride(), 0);
  }
}

TEST(ZlibBitmap, WritesTheHeaderAndZlibStreamOfTheStoredPictures) {
  // The length field follows from the BMP layout. 16 by 16 at 4 bits is 54 bytes of headers, 64 of
  // colour table and 128 of pixels, 246 or F6 in hex. 20 by 14 at 24 bits is 54 + 14 * 60 = 894,
  // or 37E in hex. The closing 78 DA is how a zlib stream starts at best compression.
  struct Case {
    int width, height;
    TPixelFormat format;
    const char* header;
  } cases[] = {
      {16, 16, TPixelFormat::pf4bit, "D5 5A 42 4D 0D 0A 1A 0A 01 F6 00 00 00 78 DA "},
      {20, 14, TPixelFormat::pf24bit, "D5 5A 42 4D 0D 0A 1A 0A 01 7E 03 00 00 78 DA "},
  };
  for (const auto& c : cases) {
    TZLIBBitmap bitmap = Noise(c.width, c.height, c.format, 5);
    const std::string bytes = Written(bitmap);
    EXPECT_EQ(Hex(bytes.substr(0, 15)), c.header);
    TZLIBBitmap read;
    base::TMemoryStream stream(bytes);
    read.ReadData(stream);
    // The casts pick the comparison of plain bitmaps.
    EXPECT_TRUE(static_cast<TBitmap&>(read) == static_cast<TBitmap&>(bitmap));
    EXPECT_EQ(stream.Position(), base::Int64(bytes.size())) << "the whole stream was taken";
  }
}

// A 2 by 2 picture at 24 bits, top row 01 02 03 04 05 06, bottom row 07 .. 0C, Paeth
// filtered and compressed by a separate writer.
const unsigned char kGolden[] = {0xD5, 0x5A, 0x42, 0x4D, 0x0D, 0x0A, 0x1A, 0x0A, 0x01, 0x46, 0x00,
                                 0x00, 0x00, 0x78, 0xDA, 0x73, 0xF2, 0x75, 0x63, 0x80, 0x00, 0x33,
                                 0x20, 0xD6, 0x00, 0x62, 0x26, 0x28, 0x66, 0x64, 0x90, 0x00, 0x8B,
                                 0x0B, 0x30, 0x60, 0x02, 0x36, 0x36, 0x36, 0x66, 0x66, 0x66, 0xA0,
                                 0x1A, 0x26, 0x66, 0x30, 0x0D, 0x00, 0x57, 0xFD, 0x01, 0x8B};

TEST(ZlibBitmap, ReadsAndWritesTheGoldenBytesOfASmallPicture) {
  TZLIBBitmap expected;
  // A row has 6 pixel bytes and 2 of padding, so the BMP image is 54 + 2 * 8 = 70 bytes, the 46
  // hex in the golden header.
  expected.SetSize(2, 2, TPixelFormat::pf24bit);
  for (int x = 0; x < 6; ++x) {
    expected.ScanLine(0)[x] = std::uint8_t(1 + x);
    expected.ScanLine(1)[x] = std::uint8_t(7 + x);
  }
  // The size is given explicitly because the data contains zero bytes, at which a plain C string
  // would end.
  const std::string golden(reinterpret_cast<const char*>(kGolden), sizeof kGolden);
  TZLIBBitmap read;
  base::TMemoryStream stream(golden);
  read.ReadData(stream);
  EXPECT_TRUE(static_cast<TBitmap&>(read) == static_cast<TBitmap&>(expected));
  // Compares compressed bytes, so a zlib that packs the same image differently fails here even
  // though its pictures would still read back.
  EXPECT_EQ(Hex(Written(expected)), Hex(golden));
}

TEST(ZlibBitmap, FiltersRowsAsThePngFiltersDo) {
  TBitmap image;
  image.SetSize(3, 2, TPixelFormat::pf8bit);
  // The second row under Average, as an example: 15 - (0 + 10) / 2 = 10, 25 - (15 + 20) / 2 = 8
  // and 35 - (25 + 30) / 2 = 8, with halves rounded down.
  const std::uint8_t rows[2][3] = {{10, 20, 30}, {15, 25, 35}};
  for (int row = 0; row < 2; ++row) std::copy_n(rows[row], 3, image.ScanLine(row));
  struct Case {
    TZbmFilter filter;
    std::uint8_t top[3], second[3];
  } cases[] = {
      {TZbmFilter::Sub, {10, 10, 10}, {15, 10, 10}},
      {TZbmFilter::Up, {10, 20, 30}, {5, 5, 5}},
      {TZbmFilter::Average, {10, 15, 20}, {10, 8, 8}},
      {TZbmFilter::Paeth, {10, 10, 10}, {5, 5, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.filter));
    // FilterRows needs a target of the same size and format, which a copy gives.
    TBitmap filtered = image;
    FilterRows(image, filtered, std::uint8_t(c.filter));
    EXPECT_TRUE(std::equal(c.top, c.top + 3, filtered.ScanLine(0)));
    EXPECT_TRUE(std::equal(c.second, c.second + 3, filtered.ScanLine(1)));
    UnfilterRows(filtered, std::uint8_t(c.filter));
    EXPECT_TRUE(filtered == image);
  }
}

TEST(ZlibBitmap, LeavesTheBytesBeyondWholePixelsOfNarrowFormatsUnfiltered) {
  // 10 pixels of 1 bit: the first byte is filtered, the second (two pixels) is not.
  TBitmap image = Noise(10, 3, TPixelFormat::pf1bit, 7);
  TBitmap filtered = image;
  FilterRows(image, filtered, std::uint8_t(TZbmFilter::Up));
  // Starts at the second row, since Up subtracts zeros from the top one and would show nothing
  // there.
  for (int row = 1; row < 3; ++row) {
    EXPECT_EQ(filtered.ScanLine(row)[0],
              std::uint8_t(image.ScanLine(row)[0] - image.ScanLine(row - 1)[0]));
    EXPECT_EQ(filtered.ScanLine(row)[1], image.ScanLine(row)[1]);
  }
}

TEST(ZlibBitmap, EveryFormatAndFilterComesBackPixelIdentical) {
  const TPixelFormat formats[] = {
      TPixelFormat::pf1bit,  TPixelFormat::pf4bit,  TPixelFormat::pf8bit, TPixelFormat::pf15bit,
      TPixelFormat::pf16bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit};
  for (const TPixelFormat format : formats) {
    // 0 and 5 lie outside the filters: the rows are stored raw, but the method number must still
    // come back.
    for (std::uint8_t filter = 0; filter <= 5; ++filter) {
      SCOPED_TRACE("format " + std::to_string(int(format)) + " filter " + std::to_string(filter));
      // Odd sizes, one row high among them: the top row is filtered against zeros.
      for (const auto& [width, height] : {std::pair{13, 7}, std::pair{9, 1}}) {
        TZLIBBitmap bitmap = Noise(width, height, format, 11 + filter);
        ClearPadding(bitmap);
        // Set before writing, because WriteCompressed takes its method from this header.
        bitmap.ZbmHeader.FilterMethod = filter;
        const std::string bytes = Written(bitmap);
        TZLIBBitmap read;
        base::TMemoryStream stream(bytes);
        read.ReadData(stream);
        EXPECT_TRUE(static_cast<TBitmap&>(read) == static_cast<TBitmap&>(bitmap));
        EXPECT_EQ(read.ZbmHeader.FilterMethod, filter) << "picture data keeps the stored method";
      }
    }
  }
}

TEST(ZlibBitmap, AFileLoadsAsZbmOrPlainBmpAndForgetsItsFilterMethod) {
  TZLIBBitmap bitmap = Noise(8, 4, TPixelFormat::pf24bit, 3);
  // Not the default, so the return to 1 checked below proves that loading dropped the stored
  // method.
  bitmap.ZbmHeader.FilterMethod = 3;
  bitmap.SaveCompressed = true;
  base::TMemoryStream compressed;
  bitmap.SaveToStream(compressed);
  // Writing left the position at the end, while loading starts from the current one.
  compressed.SetPosition(0);
  TZLIBBitmap fromZbm;
  fromZbm.LoadFromStream(compressed);
  EXPECT_TRUE(static_cast<TBitmap&>(fromZbm) == static_cast<TBitmap&>(bitmap));
  EXPECT_EQ(fromZbm.ZbmHeader.FilterMethod, 1);

  // The plain form has no signature, so LoadFromStream must take its other branch, which reads a
  // BMP image.
  bitmap.SaveCompressed = false;
  base::TMemoryStream plain;
  bitmap.SaveToStream(plain);
  EXPECT_EQ(plain.Bytes(), bitmap.BmpImage());
  plain.SetPosition(0);
  TZLIBBitmap fromBmp;
  fromBmp.LoadFromStream(plain);
  EXPECT_TRUE(static_cast<TBitmap&>(fromBmp) == static_cast<TBitmap&>(bitmap));
}

TEST(ZlibBitmap, RefusesWhatIsNotAWholeZbmPictureAndKeepsItsOwn) {
  TZLIBBitmap source = Noise(6, 6, TPixelFormat::pf8bit, 9);
  const std::string good = Written(source);
  std::string damaged = good;
  // Index 20 is past the 13-byte header, so the signature still matches and the damage is in the
  // compressed data. The XOR with a nonzero value makes sure that the byte changes.
  damaged[20] = char(damaged[20] ^ 0x55);
  // The plain BMP and the empty stream are stopped at the signature check; the other two pass it
  // and fail later, where more could have been changed already.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no signature", source.BmpImage()},
      {"damaged stream", damaged},
      {"cut short", good.substr(0, good.size() / 2)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Differs from the source in size and format, so even a partial load would show.
    TZLIBBitmap kept = Noise(2, 2, TPixelFormat::pf24bit, 1);
    const TBitmap before = kept;
    base::TMemoryStream stream(c.bytes);
    EXPECT_THROW(kept.ReadData(stream), EInvalidGraphic);
    EXPECT_TRUE(static_cast<TBitmap&>(kept) == before);
    EXPECT_EQ(stream.Position(), 0);
  }
  // EXPECT_THROW checks only the type, so the exact message gets a check of its own.
  TZLIBBitmap kept;
  base::TMemoryStream plain(source.BmpImage());
  try {
    kept.ReadData(plain);
    FAIL() << "read without a signature";
  } catch (const EInvalidGraphic& error) {
    EXPECT_STREQ(error.what(), "Invalid ZBM signature!");
  }
}

TEST(ZlibBitmap, IsRegisteredForItsExtensionAndClassName) {
  // The format is registered in lower case, so this also shows that the look-up ignores case.
  // Nothing is set up here, as a static object in ZlibBitmap.cpp does the registering.
  const auto byExtension = platform::forms::GraphicClassForExtension("ZBM");
  ASSERT_TRUE(byExtension.has_value());
  EXPECT_EQ(byExtension->Description, "ZLIB Compressed Bitmap");
  const auto byName = platform::forms::GraphicClassNamed("TZLIBBitmap");
  ASSERT_TRUE(byName.has_value());
  // The cast proves that the registered factory makes this class and not a plain bitmap.
  EXPECT_NE(dynamic_cast<TZLIBBitmap*>(byName->Make().get()), nullptr);
}

}  // namespace
}  // namespace ui
