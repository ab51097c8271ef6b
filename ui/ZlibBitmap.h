// The compressed bitmap: a bitmap whose stored form ("zbm") is its BMP image with every pixel
// row passed through a PNG row filter, compressed with zlib, after a 13-byte header. Stored
// window pictures use it; the class registers itself under the extension "zbm".
#pragma once

#include <array>
#include <cstdint>

#include "base/Streams.h"
#include "platform/forms/Bitmap.h"

namespace ui {

// The row filters that PNG pictures use, numbered as this format numbers them.
enum class TZbmFilter : std::uint8_t { None = 0, Paeth = 1, Sub = 2, Up = 3, Average = 4 };

// Stored as 13 bytes: the signature, the filter method, then the length of the plain BMP
// image as an unsigned 32-bit little-endian number.
struct TZbmHeader {
  std::array<std::uint8_t, 8> Signature{};
  std::uint8_t FilterMethod = 1;
  std::uint32_t DataLength = 0;
};
inline constexpr std::size_t kZbmHeaderSize = 13;

inline constexpr std::array<std::uint8_t, 8> kZbmSignature{0xD5, 0x5A, 0x42, 0x4D,
                                                           0x0D, 0x0A, 0x1A, 0x0A};

class TZLIBBitmap : public platform::forms::TBitmap {
 public:
  TZLIBBitmap();

  // When true, SaveToStream writes the "zbm" form; else the plain BMP image.
  bool SaveCompressed = false;
  // The header last read or written; its filter method is the one writing uses.
  TZbmHeader ZbmHeader;

  // A file's content: "zbm" when it starts with the signature, else a plain BMP image. The
  // filter method returns to the default afterwards.
  void LoadFromStream(base::TStream& stream);
  void SaveToStream(base::TStream& stream);
  // A stored window definition's picture data: always "zbm"; the filter method stays as
  // stored. Raises EInvalidGraphic "Invalid ZBM signature!" without the signature.
  void ReadData(base::TStream& stream);
  void WriteData(base::TStream& stream);

 private:
  void ReadCompressed(base::TStream& stream);
  void WriteCompressed(base::TStream& stream);
};

// Row filtering, exposed for its tests: encodes the rows of `from` into `to` (same size and
// format), or decodes `bitmap`'s rows in place. A method above 4 leaves the rows as they are.
void FilterRows(const platform::forms::TBitmap& from, platform::forms::TBitmap& to,
                std::uint8_t method);
void UnfilterRows(platform::forms::TBitmap& bitmap, std::uint8_t method);

}  // namespace ui
