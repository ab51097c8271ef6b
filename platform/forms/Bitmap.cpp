// Device-independent bitmaps in the BMP file image, and the picture format registry.
#include "platform/forms/Bitmap.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace platform::forms {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::uint32_t kRgb = 0;        // BI_RGB
constexpr std::uint32_t kBitFields = 3;  // BI_BITFIELDS
constexpr std::uint32_t kRed565 = 0xF800, kGreen565 = 0x07E0, kBlue565 = 0x001F;
// A picture larger than this is refused on reading: stored pictures are small, and a header
// must not make us allocate what a file's length does not hold.
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;

// Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits are 72 bits, and (72 + 31) / 32 *
// 4 gives 12 bytes. The product is made in 64 bits, as 2^28 pixels of 32 bits would overflow an
// int.
int RowStrideOf(int width, TPixelFormat format) {
  return int(((std::int64_t(width) * BitsPerPixel(format) + 31) / 32) * 4);
}

// 2, 16 or 256 entries; the formats above 8 bits hold colours in the pixels themselves and have no
// table.
int PaletteSizeOf(TPixelFormat format) {
  const int bits = BitsPerPixel(format);
  return bits <= 8 ? 1 << bits : 0;
}

void Put16(std::string& out, std::uint16_t value) {
  out.push_back(char(value & 0xFF));
  out.push_back(char(value >> 8));
}

void Put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(char((value >> shift) & 0xFF));
}

// Reads a little-endian number from its last byte back, so 36 00 00 00 gives 0x36, or 54. The
// index is not checked: callers must first make sure that the bytes are there.
std::uint32_t Get(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = value << 8 | std::uint8_t(bytes[at + i]);
  return value;
}

[[noreturn]] void Invalid(const std::string& why) {
  throw EInvalidGraphic("Bitmap image is not valid: " + why);
}

TPixelFormat FormatOf(std::uint32_t bits, std::uint32_t compression, std::string_view bytes) {
  switch (bits) {
    case 1:
      return TPixelFormat::pf1bit;
    case 4:
      return TPixelFormat::pf4bit;
    case 8:
      return TPixelFormat::pf8bit;
    case 24:
      return TPixelFormat::pf24bit;
    case 32:
      return TPixelFormat::pf32bit;
    case 16:
      if (compression == kRgb) return TPixelFormat::pf15bit;
      // The three masks follow the headers at offsets 54, 58 and 62, so 66 bytes must be present
      // before they are read.
      if (bytes.size() >= kFileHeaderSize + kInfoHeaderSize + 12 &&
          Get(bytes, kFileHeaderSize + kInfoHeaderSize, 4) == kRed565 &&
          Get(bytes, kFileHeaderSize + kInfoHeaderSize + 4, 4) == kGreen565 &&
          Get(bytes, kFileHeaderSize + kInfoHeaderSize + 8, 4) == kBlue565) {
        return TPixelFormat::pf16bit;
      }
      // Does not fall through to the default case, because Invalid never returns.
      Invalid("16-bit pixels with colour masks other than 5-6-5");
    default:
      Invalid(std::to_string(bits) + " bits per pixel");
  }
}

// The functions below that read or change the registry hold this lock while they do; Registry
// itself does not take it.
std::mutex registryLock;
std::vector<TGraphicClass>& Registry() {
  static std::vector<TGraphicClass> classes;
  return classes;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  // The unsigned char parameter matters: tolower is undefined for negative values other than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return lower;
}

}  // namespace

int BitsPerPixel(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit:
      return 1;
    case TPixelFormat::pf4bit:
      return 4;
    case TPixelFormat::pf8bit:
      return 8;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit:
      return 16;
    case TPixelFormat::pf24bit:
      return 24;
    case TPixelFormat::pf32bit:
      return 32;
  }
  return 24;
}

void TBitmap::SetSize(int width, int height, TPixelFormat format) {
  // Tested before any member changes, so a refused size leaves the bitmap as it was. An accepted
  // one discards the old picture: palette and pixels start as zeros.
  if (width < 0 || height < 0 || std::int64_t(width) * height > kMaxPixels) {
    throw platform::win::ERangeError("a bitmap of " + std::to_string(width) + " by " +
                                     std::to_string(height) + " pixels cannot be made");
  }
  width_ = width;
  height_ = height;
  format_ = format;
  stride_ = RowStrideOf(width, format);
  palette_.assign(std::size_t(PaletteSizeOf(format)), 0);
  rows_.assign(std::size_t(stride_) * std::size_t(height), 0);
}

void TBitmap::SetPaletteEntry(int index, std::uint32_t colour) {
  // An index outside the table throws, a negative one too since it turns into a huge size_t. The
  // top byte is cleared, as it is reserved in a BMP colour table.
  palette_.at(std::size_t(index)) = colour & 0xFFFFFF;
}

std::uint8_t* TBitmap::ScanLine(int row) {
  return const_cast<std::uint8_t*>(std::as_const(*this).ScanLine(row));
}

const std::uint8_t* TBitmap::ScanLine(int row) const {
  if (row < 0 || row >= height_) throw platform::win::ERangeError("scan line out of range");
  // Rows lie bottom-up in memory, as in the file. With 3 rows of 12 bytes, row 0 is at offset 24
  // and row 2 at offset 0.
  return rows_.data() + std::size_t(height_ - 1 - row) * std::size_t(stride_);
}

std::string TBitmap::BmpImage() const {
  const bool masks = format_ == TPixelFormat::pf16bit;
  // 54 bytes of headers, then masks or palette: pixels start at 66 for 5-6-5 and at 54 + 256 * 4 =
  // 1078 for 8 bits.
  const std::size_t offBits =
      kFileHeaderSize + kInfoHeaderSize + (masks ? 12 : 0) + palette_.size() * 4;
  std::string out;
  out.reserve(offBits + rows_.size());
  out += "BM";
  Put32(out, std::uint32_t(offBits + rows_.size()));
  Put32(out, 0);  // two reserved words
  Put32(out, std::uint32_t(offBits));
  Put32(out, kInfoHeaderSize);
  Put32(out, std::uint32_t(width_));
  Put32(out, std::uint32_t(height_));
  Put16(out, 1);  // planes
  Put16(out, std::uint16_t(BitsPerPixel(format_)));
  Put32(out, masks ? kBitFields : kRgb);
  Put32(out, std::uint32_t(rows_.size()));
  Put32(out, 0);  // pixels per metre, both ways
  Put32(out, 0);
  Put32(out, 0);  // colours used: all of the table
  Put32(out, 0);  // important colours: all
  if (masks) {
    Put32(out, kRed565);
    Put32(out, kGreen565);
    Put32(out, kBlue565);
  }
  for (const std::uint32_t colour : palette_) Put32(out, colour);
  // The rows can go out in one piece because they already have the file's order and padding.
  out.append(reinterpret_cast<const char*>(rows_.data()), rows_.size());
  return out;
}

void TBitmap::LoadBmpImage(std::string_view bytes) {
  // This length also covers the fixed header fields read below, the last of which ends at byte 50.
  if (bytes.size() < kFileHeaderSize + kInfoHeaderSize || bytes.substr(0, 2) != "BM") {
    Invalid("no BMP header");
  }
  const std::uint32_t offBits = Get(bytes, 10, 4);
  const std::uint32_t infoSize = Get(bytes, 14, 4);
  const auto width = std::int32_t(Get(bytes, 18, 4));
  const auto height = std::int32_t(Get(bytes, 22, 4));
  const std::uint32_t planes = Get(bytes, 26, 2);
  const std::uint32_t bits = Get(bytes, 28, 2);
  const std::uint32_t compression = Get(bytes, 30, 4);
  const std::uint32_t coloursUsed = Get(bytes, 46, 4);
  if (infoSize != kInfoHeaderSize || planes != 1) Invalid("an information header of another kind");
  if (compression != kRgb && !(compression == kBitFields && bits == 16)) {
    Invalid("compressed pixels");
  }
  // INT32_MIN is refused on its own, since its absolute value does not fit an int.
  if (width <= 0 || height == 0 || height == INT32_MIN ||
      std::int64_t(width) * std::abs(height) > kMaxPixels) {
    Invalid("a size of " + std::to_string(width) + " by " + std::to_string(height));
  }
  // Filled apart and moved into this bitmap at the very end, so an image that is refused leaves
  // the present picture untouched.
  TBitmap loaded;
  loaded.SetSize(width, std::abs(height), FormatOf(bits, compression, bytes));
  const std::size_t tableAt =
      kFileHeaderSize + kInfoHeaderSize + (compression == kBitFields ? 12 : 0);
  // A count of 0 means the full table. An 8-bit image that announces 16 colours fills 16 entries,
  // and the other 240 stay black. Without a palette the announced count is ignored.
  const std::size_t colours = loaded.palette_.empty() ? 0
                              : coloursUsed == 0      ? loaded.palette_.size()
                                                      : coloursUsed;
  if (colours > loaded.palette_.size()) Invalid("a colour table too long");
  // The table must end before the pixels begin. offBits is compared with the length before the
  // subtraction, which would otherwise wrap around to a huge unsigned number.
  if (tableAt + colours * 4 > offBits || offBits > bytes.size() ||
      bytes.size() - offBits < loaded.rows_.size()) {
    Invalid("fewer bytes than its header announces");
  }
  for (std::size_t i = 0; i < colours; ++i) {
    loaded.palette_[i] = Get(bytes, tableAt + i * 4, 4) & 0xFFFFFF;
  }
  const auto* pixels = reinterpret_cast<const std::uint8_t*>(bytes.data() + offBits);
  const std::size_t stride = std::size_t(loaded.stride_);
  // With 3 rows, row 0 comes from stored row 2 when the height is 3, and from stored row 0 when it
  // is -3. ScanLine then puts it in its bottom-up place.
  for (int row = 0; row < loaded.height_; ++row) {
    // A negative height stores the rows top-down.
    const int stored = height > 0 ? loaded.height_ - 1 - row : row;
    std::memcpy(loaded.ScanLine(row), pixels + std::size_t(stored) * stride, stride);
  }
  *this = std::move(loaded);
}

void RegisterFileFormat(TGraphicClass graphicClass) {
  std::lock_guard lock(registryLock);
  graphicClass.Extension = Lower(graphicClass.Extension);
  auto& classes = Registry();
  // A class registered again under its name replaces the earlier entry and moves to the end of the
  // order.
  std::erase_if(classes,
                [&](const TGraphicClass& c) { return c.ClassName == graphicClass.ClassName; });
  classes.push_back(std::move(graphicClass));
}

void UnregisterFileFormat(const std::string& className) {
  std::lock_guard lock(registryLock);
  std::erase_if(Registry(), [&](const TGraphicClass& c) { return c.ClassName == className; });
}

// The first registered class with the extension wins, in any letter case. A copy is returned, so
// it stays valid when the registry changes after the lock is released.
std::optional<TGraphicClass> GraphicClassForExtension(std::string_view extension) {
  std::lock_guard lock(registryLock);
  const std::string lower = Lower(extension);
  for (const auto& c : Registry()) {
    if (c.Extension == lower) return c;
  }
  return std::nullopt;
}

// Unlike extensions, class names must match in letter case.
std::optional<TGraphicClass> GraphicClassNamed(std::string_view className) {
  std::lock_guard lock(registryLock);
  for (const auto& c : Registry()) {
    if (c.ClassName == className) return c;
  }
  return std::nullopt;
}

}  // namespace platform::forms
