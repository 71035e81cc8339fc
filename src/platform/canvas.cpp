#include "platform/canvas.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "files/outside_file.h"

namespace veldan {

namespace {

// A captured image: width and height as two 32-bit values, then the pixels
// row by row as QRgb.
constexpr std::size_t imageHeaderBytes = 2 * sizeof(std::int32_t);

struct Rect {
    int left, top, right, bottom;  // inclusive
    long long width() const { return static_cast<long long>(right) - left + 1; }
    long long height() const { return static_cast<long long>(bottom) - top + 1; }
};

Rect normalised(int x1, int y1, int x2, int y2) {
    return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// The rectangle's pixels, 0 where it lies off the image. Copied row by row
// here rather than by QImage::copy so that ThreadSanitizer, which does not
// see what Qt itself reads, sees the GUI thread's reads of the screen.
QImage copyOf(const QImage& image, const Rect& r) {
    if (r.width() > std::numeric_limits<int>::max() || r.height() > std::numeric_limits<int>::max()) return {};
    QImage out(static_cast<int>(r.width()), static_cast<int>(r.height()), image.format());
    if (out.isNull()) return out;
    out.fill(0);
    const int left = std::max(r.left, 0), right = std::min(r.right, image.width() - 1);
    const int top = std::max(r.top, 0), bottom = std::min(r.bottom, image.height() - 1);
    for (int y = top; left <= right && y <= bottom; ++y)
        std::memcpy(reinterpret_cast<QRgb*>(out.scanLine(y - r.top)) + (left - r.left),
                    reinterpret_cast<const QRgb*>(image.constScanLine(y)) + left,
                    static_cast<std::size_t>(right - left + 1) * sizeof(QRgb));
    return out;
}

bool readNumber(std::string_view s, std::size_t& i, int& value) {
    std::size_t start = i;
    long long v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        v = std::min<long long>(v * 10 + (s[i] - '0'), 10000);
        ++i;
    }
    value = static_cast<int>(v);
    return i > start;
}

bool faceInstalled(const QString& face) { return QFontDatabase::families().contains(face, Qt::CaseInsensitive); }

// The height is the character cell (ascent plus descent), as the layout of
// the map counts it, and the width an upper bound on the average character
// width: the faces the layout was made for are narrower than most, so a
// face is condensed only when it would be wider than asked.
QFont makeFont(const FontRequest& request) {
    QString face = request.face;
    if (face.isEmpty() || (!faceInstalled(face) && request.bestFit)) face = QString::fromLatin1(fallbackFace);
    QFont font(face);
    font.setStyleStrategy(static_cast<QFont::StyleStrategy>(QFont::NoAntialias | QFont::NoSubpixelAntialias));
    // Unhinted outlines keep bold strokes bold at small sizes without antialiasing.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    font.setBold(request.bold);
    if (request.height > 0) {
        int pixels = request.height;
        font.setPixelSize(pixels);
        while (pixels > 1 && QFontMetrics(font).height() > request.height) font.setPixelSize(--pixels);
    }
    if (request.width > 0) {
        const int natural = QFontMetrics(font).averageCharWidth();
        if (natural > request.width) font.setStretch(std::clamp(100 * request.width / natural, 1, 100));
    }
    return font;
}

}  // namespace

FontRequest parseFontOptions(std::string_view options) {
    FontRequest request;
    std::size_t i = 0;
    while (i < options.size()) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(options[i])));
        ++i;
        switch (c) {
            case 't':
                if (i < options.size() && options[i] == '\'') {
                    const std::size_t end = options.find('\'', i + 1);
                    const std::size_t stop = end == std::string_view::npos ? options.size() : end;
                    request.face = QString::fromLatin1(options.data() + i + 1, static_cast<qsizetype>(stop - i - 1));
                    i = end == std::string_view::npos ? options.size() : end + 1;
                }
                break;
            case 'h':
                readNumber(options, i, request.height);
                break;
            case 'w':
                readNumber(options, i, request.width);
                break;
            case 'e':
                request.bold = true;
                break;
            case 'b':
                request.bestFit = true;
                break;
            default:
                break;
        }
    }
    return request;
}

QRgb toQRgb(Colour colour) {
    return qRgb(static_cast<int>(colour & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                static_cast<int>((colour >> 16) & 0xFF));
}

Colour fromQRgb(QRgb rgb) {
    return static_cast<Colour>(qRed(rgb)) | (static_cast<Colour>(qGreen(rgb)) << 8) |
           (static_cast<Colour>(qBlue(rgb)) << 16);
}

QString toQString(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

Canvas::Canvas(int width, int height) : image_(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32) {
    image_.fill(toQRgb(backgroundColour_));
    font_ = makeFont(FontRequest{});
}

void Canvas::resize(int width, int height) {
    std::lock_guard lock(mutex_);
    QImage next(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    next.fill(toQRgb(backgroundColour_));
    QPainter painter(&next);
    painter.drawImage(0, 0, image_);
    painter.end();
    image_ = std::move(next);
    markChanged();
}

int Canvas::width() const {
    std::lock_guard lock(mutex_);
    return image_.width();
}

int Canvas::height() const {
    std::lock_guard lock(mutex_);
    return image_.height();
}

Colour Canvas::setDrawColour(Colour colour) {
    std::lock_guard lock(mutex_);
    return std::exchange(drawColour_, colour & 0xFFFFFF);
}

Colour Canvas::setBackgroundColour(Colour colour) {
    std::lock_guard lock(mutex_);
    return std::exchange(backgroundColour_, colour & 0xFFFFFF);
}

void Canvas::clear() {
    std::lock_guard lock(mutex_);
    image_.fill(toQRgb(backgroundColour_));
    markChanged();
}

void Canvas::moveTo(int x, int y) {
    std::lock_guard lock(mutex_);
    x_ = x;
    y_ = y;
}

void Canvas::plot(int x, int y, QRgb rgb) {
    if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height()) return;
    reinterpret_cast<QRgb*>(image_.scanLine(y))[x] = rgb;
}

// Bresenham, both end points included: Qt's own aliased lines leave out the
// last pixel in some directions.
void Canvas::lineTo(int x, int y) {
    std::lock_guard lock(mutex_);
    const QRgb rgb = toQRgb(drawColour_);
    long long x0 = x_, y0 = y_;
    const long long dx = std::llabs(static_cast<long long>(x) - x0);
    const long long dy = -std::llabs(static_cast<long long>(y) - y0);
    const int sx = x0 < x ? 1 : -1;
    const int sy = y0 < y ? 1 : -1;
    long long err = dx + dy;
    for (;;) {
        plot(static_cast<int>(x0), static_cast<int>(y0), rgb);
        if (x0 == x && y0 == y) break;
        const long long e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
    x_ = x;
    y_ = y;
    markChanged();
}

void Canvas::drawRectangle(int mode, int x1, int y1, int x2, int y2) {
    std::lock_guard lock(mutex_);
    const QRgb rgb = toQRgb(drawColour_);
    const Rect r = normalised(x1, y1, x2, y2);
    const int left = std::max(r.left, 0), right = std::min(r.right, image_.width() - 1);
    const int top = std::max(r.top, 0), bottom = std::min(r.bottom, image_.height() - 1);
    if (left > right || top > bottom) return;
    if (mode == rectangleFilled) {
        for (int y = top; y <= bottom; ++y)
            std::fill_n(reinterpret_cast<QRgb*>(image_.scanLine(y)) + left, right - left + 1, rgb);
    } else {
        for (int x = r.left; x <= r.right; ++x) {
            plot(x, r.top, rgb);
            plot(x, r.bottom, rgb);
        }
        for (int y = r.top; y <= r.bottom; ++y) {
            plot(r.left, y, rgb);
            plot(r.right, y, rgb);
        }
    }
    markChanged();
}

void Canvas::setPixel(int x, int y) {
    std::lock_guard lock(mutex_);
    plot(x, y, toQRgb(drawColour_));
    markChanged();
}

int Canvas::selectFont(std::string_view options) {
    const QFont font = makeFont(parseFontOptions(options));
    std::lock_guard lock(mutex_);
    font_ = font;
    fontOptions_ = std::string(options);
    return 0;
}

int Canvas::textWidth(std::string_view text) {
    QFont font;
    {
        std::lock_guard lock(mutex_);
        font = font_;
    }
    return QFontMetrics(font).horizontalAdvance(toQString(text));
}

void Canvas::drawText(std::string_view text) {
    std::lock_guard lock(mutex_);
    const QString s = toQString(text);
    const QFontMetrics metrics(font_);
    QPainter painter(&image_);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(font_);
    painter.setPen(QColor(toQRgb(drawColour_)));
    painter.drawText(x_, y_ + metrics.ascent(), s);
    painter.end();
    textLog_.push_back({x_, y_, drawColour_, fontOptions_, std::string(text)});
    if (textLog_.size() > textLogCapacity) textLog_.pop_front();
    x_ += metrics.horizontalAdvance(s);
    markChanged();
}

std::int32_t Canvas::imageSize(int x1, int y1, int x2, int y2) const {
    std::lock_guard lock(mutex_);
    const Rect r = normalised(x1, y1, x2, y2);
    if (r.right < 0 || r.bottom < 0 || r.left >= image_.width() || r.top >= image_.height()) return 0;
    const long long bytes = static_cast<long long>(imageHeaderBytes) + r.width() * r.height() * 4;
    if (bytes > std::numeric_limits<std::int32_t>::max()) return 0;
    return static_cast<std::int32_t>(bytes);
}

void Canvas::captureImage(int x1, int y1, int x2, int y2, std::vector<std::uint8_t>& buffer) const {
    std::lock_guard lock(mutex_);
    const Rect r = normalised(x1, y1, x2, y2);
    const auto w = static_cast<std::int32_t>(r.width());
    const auto h = static_cast<std::int32_t>(r.height());
    const std::size_t bytes = imageHeaderBytes + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    if (buffer.size() < bytes) return;  // a buffer smaller than imageSize said holds nothing
    std::memcpy(buffer.data(), &w, sizeof w);
    std::memcpy(buffer.data() + sizeof w, &h, sizeof h);
    auto* out = buffer.data() + imageHeaderBytes;
    for (int y = r.top; y <= r.bottom; ++y) {
        for (int x = r.left; x <= r.right; ++x) {
            QRgb rgb = 0;
            if (x >= 0 && y >= 0 && x < image_.width() && y < image_.height())
                rgb = reinterpret_cast<const QRgb*>(image_.constScanLine(y))[x];
            std::memcpy(out, &rgb, sizeof rgb);
            out += sizeof rgb;
        }
    }
}

void Canvas::restoreImage(int x, int y, const std::vector<std::uint8_t>& buffer) {
    if (buffer.size() < imageHeaderBytes) return;
    std::int32_t w = 0, h = 0;
    std::memcpy(&w, buffer.data(), sizeof w);
    std::memcpy(&h, buffer.data() + sizeof w, sizeof h);
    if (w <= 0 || h <= 0 ||
        buffer.size() < imageHeaderBytes + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)
        return;
    std::lock_guard lock(mutex_);
    // Row by row and clipped once: the inspection loop restores the panel
    // on every event off the map.
    const long long first = std::max(0LL, -static_cast<long long>(x));
    const long long last = std::min<long long>(w, static_cast<long long>(image_.width()) - x);
    const auto* in = buffer.data() + imageHeaderBytes;
    for (int row = 0; row < h; ++row) {
        const long long screenY = static_cast<long long>(y) + row;
        if (first < last && screenY >= 0 && screenY < image_.height())
            std::memcpy(reinterpret_cast<QRgb*>(image_.scanLine(static_cast<int>(screenY))) + (x + first),
                        in + (first * 4), static_cast<std::size_t>(last - first) * 4);
        in += static_cast<std::size_t>(w) * 4;
    }
    markChanged();
}

bool Canvas::saveRegion(const QString& fileName, int x1, int y1, int x2, int y2, QString* error) const {
    QImage region;
    {
        std::lock_guard lock(mutex_);
        const Rect r = normalised(x1, y1, x2, y2);
        region = copyOf(image_, r);
    }
    if (region.isNull()) {
        if (error) *error = QStringLiteral("empty region");
        return false;
    }
    QByteArray format = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (!QImageWriter::supportedImageFormats().contains(format)) format = "bmp";
    // Encoded in memory and then written whole: the writer reports success
    // while its last bytes may still wait in a buffer, and a full disk
    // refuses them only when they are flushed. The file replaces the target
    // only when complete, so a failed write never leaves a broken file in
    // place of an earlier good one.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (!writer.write(region)) {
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

QImage Canvas::snapshot() const {
    std::lock_guard lock(mutex_);
    return copyOf(image_, {0, 0, image_.width() - 1, image_.height() - 1});
}

QRgb Canvas::pixel(int x, int y) const {
    std::lock_guard lock(mutex_);
    if (x < 0 || y < 0 || x >= image_.width() || y >= image_.height()) return 0;
    return image_.pixel(x, y) | 0xFF000000u;
}

int Canvas::currentX() const {
    std::lock_guard lock(mutex_);
    return x_;
}

int Canvas::currentY() const {
    std::lock_guard lock(mutex_);
    return y_;
}

Colour Canvas::drawColour() const {
    std::lock_guard lock(mutex_);
    return drawColour_;
}

std::vector<DrawnText> Canvas::textLog() const {
    std::lock_guard lock(mutex_);
    return {textLog_.begin(), textLog_.end()};
}

void Canvas::clearTextLog() {
    std::lock_guard lock(mutex_);
    textLog_.clear();
}

}  // namespace veldan
