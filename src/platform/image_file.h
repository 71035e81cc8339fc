// Screen images as files.
#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "platform/pixel_blocks.h"

namespace veldan {

// Writes image with Qt's image writer in the format outputFormatOf reads
// from the file name: BMP, PNG or TIFF. Any other name is refused, nothing
// written. The file replaces the target only when complete. On failure
// error holds the reason.
bool writeImageFile(const QString& fileName, const QImage& image, QString* error = nullptr);

// Whether the name ends in .bmp, so that its format is known without asking
// Qt which formats it writes (which loads every image format plugin).
bool namesBmpFile(const QString& fileName);

// The BMP file of the rectangle r of an RGB32 image, byte for byte as Qt's
// writer encodes a copy of it (copyOf): 24 bits a pixel, rows bottom up and
// padded to 4 bytes, pixels off the image black. Read straight from the
// image, with no copy of the rectangle between.
std::string bmpFileOf(const QImage& image, const PixelRect& r);
// The same bytes handed to put in order, a band of rows at a time; false when
// put refused a piece (and nothing more was made).
bool putBmpFileOf(const QImage& image, const PixelRect& r, const std::function<bool(std::string_view)>& put);

// Puts bytes at fileName whole or not at all (replaceFile).
bool writeFileBytes(const QString& fileName, std::string_view bytes, QString* error = nullptr);

}  // namespace veldan
