#include "platform/image_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QtEndian>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/output_format.h"
#include "files/outside_file.h"

namespace veldan {

namespace {

constexpr std::size_t bmpFileHeaderBytes = 14;
constexpr std::size_t bmpInfoHeaderBytes = 40;
// Qt's value for an image that carries no resolution: 72 dots per inch.
constexpr std::int32_t bmpDefaultDotsPerMeter = 2834;
// What a BMP file is written in at a time.
constexpr std::size_t bmpBandBytes = 128 * 1024;

void putLittle(std::string& out, std::size_t at, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out[at + k] = static_cast<char>((value >> (8 * k)) & 0xFF);
}

}  // namespace

bool namesBmpFile(const QString& fileName) {
    return QFileInfo(fileName).suffix().compare("bmp", Qt::CaseInsensitive) == 0;
}

bool putBmpFileOf(const QImage& image, const PixelRect& r, const std::function<bool(std::string_view)>& put) {
    const auto width = static_cast<std::size_t>(r.width()), height = static_cast<std::size_t>(r.height());
    const std::size_t rowBytes = (width * 3 + 3) / 4 * 4;
    const std::size_t offset = bmpFileHeaderBytes + bmpInfoHeaderBytes;
    std::string header(offset, '\0');
    header[0] = 'B';
    header[1] = 'M';
    putLittle(header, 2, static_cast<std::uint32_t>(offset + rowBytes * height), 4);
    putLittle(header, 10, static_cast<std::uint32_t>(offset), 4);
    putLittle(header, 14, bmpInfoHeaderBytes, 4);
    putLittle(header, 18, static_cast<std::uint32_t>(width), 4);
    putLittle(header, 22, static_cast<std::uint32_t>(height), 4);
    putLittle(header, 26, 1, 2);   // planes
    putLittle(header, 28, 24, 2);  // bits a pixel; no compression, no colour table
    putLittle(header, 34, static_cast<std::uint32_t>(rowBytes * height), 4);
    // A copy of the rectangle is a new image, with the resolution every new image has.
    const QImage fresh(1, 1, QImage::Format_RGB32);
    putLittle(header, 38,
              static_cast<std::uint32_t>(fresh.dotsPerMeterX() ? fresh.dotsPerMeterX() : bmpDefaultDotsPerMeter), 4);
    putLittle(header, 42,
              static_cast<std::uint32_t>(fresh.dotsPerMeterY() ? fresh.dotsPerMeterY() : bmpDefaultDotsPerMeter), 4);
    if (!put(header)) return false;
    const int left = std::max(r.left, 0), right = std::min(r.right, image.width() - 1);
    // Bands of rows the cache holds, each written as it is made: a whole
    // file in memory would be as much fresh memory again as the screen, every
    // page of it faulted in and zeroed before the pixels are written over it.
    const std::size_t bandRows = std::clamp<std::size_t>(bmpBandBytes / std::max<std::size_t>(rowBytes, 1), 1, height);
    std::string band(bandRows * rowBytes, '\0');
    std::size_t filled = 0;
    // The bottom row first.
    for (long long y = r.bottom; y >= r.top; --y) {
        char* row = band.data() + filled * rowBytes;
        std::size_t done = 0;
        if (y >= 0 && y < image.height() && left <= right) {
            const std::size_t before = 3 * static_cast<std::size_t>(left - r.left);
            std::memset(row, 0, before);
            char* out = row + before;
            const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(y)));
            // A pixel's four bytes in memory are blue, green, red and the unused
            // one, which the next pixel's blue overwrites; the last takes three.
            for (int x = left; x < right; ++x, out += 3) {
                const std::uint32_t p = qToLittleEndian(in[x]);
                std::memcpy(out, &p, 4);
            }
            out[0] = static_cast<char>(qBlue(in[right]));
            out[1] = static_cast<char>(qGreen(in[right]));
            out[2] = static_cast<char>(qRed(in[right]));
            done = static_cast<std::size_t>(out + 3 - row);
        }
        // Pixels off the image are black, and the padding is zero.
        std::memset(row + done, 0, rowBytes - done);
        if (++filled == bandRows || y == r.top) {
            if (!put(std::string_view(band.data(), filled * rowBytes))) return false;
            filled = 0;
        }
    }
    return true;
}

std::string bmpFileOf(const QImage& image, const PixelRect& r) {
    std::string out;
    putBmpFileOf(image, r, [&out](std::string_view bytes) {
        out.append(bytes);
        return true;
    });
    return out;
}

bool writeFileBytes(const QString& fileName, std::string_view bytes, QString* error) {
    std::string why;
    if (!replaceFile(QFile::encodeName(fileName).toStdString(), bytes, why)) {
        if (error) *error = QString::fromLocal8Bit(why.data(), static_cast<qsizetype>(why.size()));
        return false;
    }
    return true;
}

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
    return writeFileBytes(fileName, std::string_view(bytes.constData(), bytes.size()), error);
}

}  // namespace veldan
