#include "platform/image_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <optional>
#include <string>
#include <string_view>

#include "cli/output_format.h"
#include "files/outside_file.h"

namespace veldan {

bool writeImageFile(const QString& fileName, const QImage& image, QString* error) {
    std::string why;
    const std::optional<OutputFormat> kind = outputFormatOf(QFile::encodeName(fileName).toStdString(), why);
    const char* format = nullptr;
    if (kind == OutputFormat::bmp) format = "bmp";
    if (kind == OutputFormat::png) format = "png";
    if (kind == OutputFormat::geoTiff) format = "tiff";  // the screen as a plain TIFF image
    if (!format) {
        if (kind) why = std::string("is ") + outputKind(*kind);
        if (error)
            *error = QStringLiteral("a screen image is a .bmp, .png or .tif file, and %1 %2")
                         .arg(QFileInfo(fileName).fileName(), QString::fromStdString(why));
        return false;
    }
    // Encoded in memory and then written whole: the writer reports success
    // while its last bytes may still wait in a buffer, and a full disk
    // refuses them only when they are flushed. A failed write never leaves a
    // broken file in place of an earlier good one.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (!writer.write(image)) {
            if (error) *error = writer.errorString();
            return false;
        }
    }
    if (!replaceFile(QFile::encodeName(fileName).toStdString(), std::string_view(bytes.constData(), bytes.size()),
                     why)) {
        if (error) *error = QString::fromLocal8Bit(why.data(), static_cast<qsizetype>(why.size()));
        return false;
    }
    return true;
}

}  // namespace veldan
