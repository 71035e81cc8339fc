#include "platform/image_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <string>
#include <string_view>

#include "files/outside_file.h"

namespace veldan {

bool writeImageFile(const QString& fileName, const QImage& image, QString* error) {
    QByteArray format = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format)) format = "bmp";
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
    std::string why;
    if (!replaceFile(QFile::encodeName(fileName).toStdString(), std::string_view(bytes.constData(), bytes.size()),
                     why)) {
        if (error) *error = QString::fromLocal8Bit(why.data(), static_cast<qsizetype>(why.size()));
        return false;
    }
    return true;
}

}  // namespace veldan
