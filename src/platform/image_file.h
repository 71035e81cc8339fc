// Screen images as files.
#pragma once

#include <QImage>
#include <QString>

namespace veldan {

// Writes image with Qt's image writer in the format outputFormatOf reads
// from the file name: BMP, PNG or TIFF. Any other name is refused, nothing
// written. The file replaces the target only when complete. On failure
// error holds the reason.
bool writeImageFile(const QString& fileName, const QImage& image, QString* error = nullptr);

}  // namespace veldan
