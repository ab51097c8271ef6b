// The "zbm" stored form of bitmaps.
#include "ui/ZlibBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "platform/win/Exception.h"
#include "platform/zlib/Zlib.h"

namespace ui {
namespace {

using platform::forms::TBitmap;
using platform::forms::TPixelFormat;

// A new bitmap starts with this method, and LoadFromStream goes back to it after each file.
constexpr std::uint8_t kDefaultFilter = std::uint8_t(TZbmFilter::Paeth);
// The largest plain image a header may announce: that of the largest bitmap we read, with
// its headers and colour table.
constexpr std::uint32_t kMaxImageLength = (1u << 30) + 2048;

// The result is also the distance from a byte to its left neighbour in the row filters. 1- and
// 4-bit rows take the default of 1, so there the neighbour is simply the byte before, whatever
// number of pixels it holds.
int BytesPerPixel(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit:
      return 2;
    case TPixelFormat::pf24bit:
      return 3;
    case TPixelFormat::pf32bit:
      return 4;
    default:
      return 1;
  }
}

// The filtered bytes of a row: whole pixels only, for 1- and 4-bit rows whole bytes only.
std::size_t FilteredLength(const TBitmap& bitmap) {
  const std::size_t length = std::size_t(bitmap.Width()) * BytesPerPixel(bitmap.PixelFormat());
  // For these two formats BytesPerPixel gave 1, so length is still a pixel count. The division
  // drops a partly filled last byte: 13 pixels at 4 bits give 6, and the seventh byte, with the
  // last pixel, is stored raw. Filtering and unfiltering must agree on this length.
  if (bitmap.PixelFormat() == TPixelFormat::pf1bit) return length / 8;
  if (bitmap.PixelFormat() == TPixelFormat::pf4bit) return length / 2;
  return length;
}

// Chooses whichever of a, b and c lies nearest to a + b - c, with ties going to a and then to b.
// The tie order is part of the format, since reader and writer must predict alike. With a = 15, b
// = 20, c = 10, p is 25 and the distances are 10, 5 and 15, so b is chosen.
std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return std::uint8_t(a);
  return std::uint8_t(pb <= pc ? b : c);
}

// The predictor of byte x from its left neighbour a, the byte above b and the one above-left c.
std::uint8_t Predictor(std::uint8_t method, int a, int b, int c) {
  switch (TZbmFilter(method)) {
    case TZbmFilter::Sub:
      return std::uint8_t(a);
    case TZbmFilter::Up:
      return std::uint8_t(b);
    case TZbmFilter::Average:
      // The sum is formed as int, so no carry is lost: 250 and 20 give 135, where an 8-bit sum
      // would wrap to 14.
      return std::uint8_t((a + b) / 2);
    case TZbmFilter::Paeth:
      return Paeth(a, b, c);
    default:
      return 0;
  }
}

// Method 0 and methods above 4 mean unfiltered rows. Both directions ask here, so a picture with
// an unknown method still comes back as it was written.
bool Filters(std::uint8_t method) {
  return method >= 1 && method <= 4;
}

std::string ReadRest(base::TStream& stream) {
  std::string bytes(std::size_t(stream.Size() - stream.Position()), '\0');
  // Keeps only what Read delivered, which may be less than the space made for it.
  bytes.resize(std::size_t(stream.Read(bytes.data(), int(bytes.size()))));
  return bytes;
}

void Write(base::TStream& stream, const std::string& bytes) {
  // A short write counts as a failure, so a cut picture is not taken for a saved one.
  if (stream.Write(bytes.data(), int(bytes.size())) != int(bytes.size())) {
    throw base::EStreamError("the picture could not be written to its stream");
  }
}

bool HasSignature(const TZbmHeader& header) {
  return header.Signature == kZbmSignature;
}

std::string HeaderBytes(const TZbmHeader& header) {
  std::string bytes(header.Signature.begin(), header.Signature.end());
  bytes.push_back(char(header.FilterMethod));
  // Lowest byte first, whatever the byte order of the machine: a length of 246 is written as F6 00
  // 00 00.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(char(header.DataLength >> shift));
  return bytes;
}

// The header at the stream's position; a stream too short gives one without the signature.
TZbmHeader ReadHeader(base::TStream& stream) {
  std::array<std::uint8_t, kZbmHeaderSize> bytes{};
  TZbmHeader header;
  // The header returned here still has its all-zero signature, which HasSignature refuses. The
  // stream may have moved, so the callers put it back themselves.
  if (stream.Read(bytes.data(), int(bytes.size())) != int(bytes.size())) return header;
  std::copy_n(bytes.begin(), header.Signature.size(), header.Signature.begin());
  header.FilterMethod = bytes[8];
  // Starts from the highest byte, the reverse of HeaderBytes: F6 00 00 00 becomes 246 again.
  for (int i = 3; i >= 0; --i) header.DataLength = header.DataLength << 8 | bytes[9 + i];
  return header;
}

TZbmHeader PeekHeader(base::TStream& stream) {
  const auto start = stream.Position();
  const TZbmHeader header = ReadHeader(stream);
  // Going back lets ReadCompressed read the header again, or LoadBmpImage get the image from its
  // first byte.
  stream.SetPosition(start);
  return header;
}

}  // namespace

void FilterRows(const TBitmap& from, TBitmap& to, std::uint8_t method) {
  // Here `to` is left untouched, and below its bytes past the filtered length are too. The caller
  // therefore passes a copy of `from`, as WriteCompressed does.
  if (!Filters(method)) return;
  const std::size_t length = FilteredLength(from);
  const int b = BytesPerPixel(from.PixelFormat());
  // Stands in for the missing row above the top one, so the loop needs no special case.
  std::vector<std::uint8_t> zeros(length, 0);
  for (int row = 0; row < from.Height(); ++row) {
    // Predictions come from the raw rows, so `to` must be a separate bitmap: in place, a row would
    // be predicted from neighbours already filtered.
    const std::uint8_t* raw = from.ScanLine(row);
    const std::uint8_t* above = row == 0 ? zeros.data() : from.ScanLine(row - 1);
    std::uint8_t* stored = to.ScanLine(row);
    for (std::size_t x = 0; x < length; ++x) {
      const int a = x >= std::size_t(b) ? raw[x - b] : 0;
      const int c = x >= std::size_t(b) ? above[x - b] : 0;
      // The difference wraps modulo 256 and nothing is lost: 5 less a prediction of 10 is stored
      // as 251, and 251 + 10 gives 5 again.
      stored[x] = std::uint8_t(raw[x] - Predictor(method, a, above[x], c));
    }
  }
}

void UnfilterRows(TBitmap& bitmap, std::uint8_t method) {
  if (!Filters(method)) return;
  const std::size_t length = FilteredLength(bitmap);
  const int b = BytesPerPixel(bitmap.PixelFormat());
  std::vector<std::uint8_t> zeros(length, 0);
  // Rows must go from the top down and bytes from left to right, because each prediction needs the
  // restored values of the left and upper neighbours.
  for (int row = 0; row < bitmap.Height(); ++row) {
    std::uint8_t* line = bitmap.ScanLine(row);
    const std::uint8_t* above = row == 0 ? zeros.data() : bitmap.ScanLine(row - 1);
    for (std::size_t x = 0; x < length; ++x) {
      const int a = x >= std::size_t(b) ? line[x - b] : 0;
      const int c = x >= std::size_t(b) ? above[x - b] : 0;
      line[x] = std::uint8_t(line[x] + Predictor(method, a, above[x], c));
    }
  }
}

TZLIBBitmap::TZLIBBitmap() {
  ZbmHeader.FilterMethod = kDefaultFilter;
}

void TZLIBBitmap::LoadFromStream(base::TStream& stream) {
  ZbmHeader = PeekHeader(stream);
  if (HasSignature(ZbmHeader)) {
    ReadCompressed(stream);
  } else {
    LoadBmpImage(ReadRest(stream));
  }
  // ReadCompressed has taken over the stored method, which ReadData keeps but a loaded file does
  // not.
  ZbmHeader.FilterMethod = kDefaultFilter;
}

void TZLIBBitmap::SaveToStream(base::TStream& stream) {
  if (SaveCompressed) {
    WriteCompressed(stream);
  } else {
    Write(stream, BmpImage());
  }
}

void TZLIBBitmap::ReadData(base::TStream& stream) {
  ReadCompressed(stream);
}

void TZLIBBitmap::WriteData(base::TStream& stream) {
  WriteCompressed(stream);
}

void TZLIBBitmap::ReadCompressed(base::TStream& stream) {
  const auto start = stream.Position();
  const TZbmHeader header = ReadHeader(stream);
  if (!HasSignature(header)) {
    stream.SetPosition(start);
    throw platform::forms::EInvalidGraphic("Invalid ZBM signature!");
  }
  // Refused before the compressed data is read or expanded.
  if (header.DataLength > kMaxImageLength) {
    stream.SetPosition(start);
    throw platform::forms::EInvalidGraphic("The ZBM picture announces an image of " +
                                           std::to_string(header.DataLength) + " bytes");
  }
  // ReadRest runs to the end of the stream, so the place after the picture has to be counted from
  // here.
  const auto dataAt = stream.Position();
  const std::string rest = ReadRest(stream);
  try {
    const auto expanded = platform::zlib::ExpandExactly(rest, header.DataLength);
    // Everything is decoded into a separate bitmap, so a failure on the way leaves this one's
    // picture unchanged.
    TBitmap loaded;
    loaded.LoadBmpImage(expanded.bytes);
    UnfilterRows(loaded, header.FilterMethod);
    // Replaces only the bitmap part; SaveCompressed keeps its value.
    static_cast<TBitmap&>(*this) = std::move(loaded);
    ZbmHeader = header;
    // Steps back to just behind the compressed data, so that whatever follows the picture can be
    // read next.
    stream.SetPosition(dataAt + base::Int64(expanded.consumed));
  } catch (const platform::zlib::Error& error) {
    stream.SetPosition(start);
    throw platform::forms::EInvalidGraphic(std::string("The ZBM picture is damaged: ") +
                                           error.what());
  } catch (...) {  // the stream put back, the failure goes on
    stream.SetPosition(start);
    throw;
  }
}

void TZLIBBitmap::WriteCompressed(base::TStream& stream) {
  const std::uint8_t method = ZbmHeader.FilterMethod;
  std::string image;
  if (method == 0) {
    image = BmpImage();
  } else {
    // The filter works on a copy, so saving does not alter the picture itself. The copy also
    // brings along the bytes that filtering skips.
    TBitmap copy(*this);
    FilterRows(*this, copy, method);
    image = copy.BmpImage();
  }
  // Checked before the cast below, which would silently cut the length to 32 bits.
  if (image.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw platform::win::ERangeError("a bitmap image of 4 GB or more does not fit the ZBM header");
  }
  TZbmHeader header;
  header.Signature = kZbmSignature;
  header.FilterMethod = method;
  header.DataLength = std::uint32_t(image.size());
  // Compressed before anything is written, so a failure here leaves the stream without a lone
  // header.
  const std::string compressed = platform::zlib::Compress(image, platform::zlib::kBestCompression);
  Write(stream, HeaderBytes(header));
  Write(stream, compressed);
  // Reached only when both writes went through.
  ZbmHeader = header;
}

namespace {

// Registered while the program runs, so that stored pictures of this class and files with
// the extension load through it.
struct Registration {
  Registration() {
    platform::forms::RegisterFileFormat({"TZLIBBitmap", "zbm", "ZLIB Compressed Bitmap",
                                         [] { return std::make_unique<TZLIBBitmap>(); }});
  }
  // Must name the same class as the registration above.
  ~Registration() { platform::forms::UnregisterFileFormat("TZLIBBitmap"); }
} registration;

}  // namespace

}  // namespace ui
