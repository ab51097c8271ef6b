// The bitmap picture of the form model: a device-independent bitmap held as the pixel rows of
// its BMP file image, and the registry of picture file formats.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Exception.h"

namespace platform::forms {

// A picture's bytes are not a picture of the kind asked for.
class EInvalidGraphic : public platform::win::Exception {
 public:
  using Exception::Exception;
};

enum class TPixelFormat { pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };

int BitsPerPixel(TPixelFormat format);

class TBitmap {
 public:
  TBitmap() = default;
  virtual ~TBitmap() = default;
  TBitmap(const TBitmap&) = default;
  TBitmap& operator=(const TBitmap&) = default;

  int Width() const { return width_; }
  int Height() const { return height_; }
  TPixelFormat PixelFormat() const { return format_; }
  // Clears the pixels to 0; a format of 8 bits or fewer gets a palette of that many entries.
  void SetSize(int width, int height, TPixelFormat format);

  // The colour table (0x00RRGGBB), empty above 8 bits per pixel.
  const std::vector<std::uint32_t>& Palette() const { return palette_; }
  void SetPaletteEntry(int index, std::uint32_t colour);

  // The bytes of pixel row `row`, counted from the top; each row is padded to 4 bytes.
  std::uint8_t* ScanLine(int row);
  const std::uint8_t* ScanLine(int row) const;
  int RowStride() const { return stride_; }

  // The BMP file image: file header, information header, colour table, rows bottom-up.
  std::string BmpImage() const;
  // Reads a BMP file image; raises EInvalidGraphic, leaving the bitmap unchanged, when the
  // bytes are not one this class can hold.
  void LoadBmpImage(std::string_view bytes);

  friend bool operator==(const TBitmap&, const TBitmap&) = default;

 private:
  int width_ = 0;
  int height_ = 0;
  TPixelFormat format_ = TPixelFormat::pf24bit;
  int stride_ = 0;
  std::vector<std::uint32_t> palette_;
  std::vector<std::uint8_t> rows_;  // bottom-up, as the BMP image stores them
};

// A picture class that the picture loader can make by file extension or by stored class name.
struct TGraphicClass {
  std::string ClassName;
  std::string Extension;  // without the dot, lower case
  std::string Description;
  std::function<std::unique_ptr<TBitmap>()> Make;
};

void RegisterFileFormat(TGraphicClass graphicClass);
void UnregisterFileFormat(const std::string& className);
// The registered class for an extension ("zbm", any case) or a stored class name; nothing
// when none is.
std::optional<TGraphicClass> GraphicClassForExtension(std::string_view extension);
std::optional<TGraphicClass> GraphicClassNamed(std::string_view className);

}  // namespace platform::forms
