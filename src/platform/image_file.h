// Screen images as files.
#pragma once

#include <QImage>
#include <QString>

namespace veldan {

// Writes image with Qt's image writer; the format follows the file name's
// ending (BMP when it has none that Qt knows). The file replaces the target
// only when complete. On failure error holds the reason.
bool writeImageFile(const QString& fileName, const QImage& image, QString* error = nullptr);

}  // namespace veldan
