#include "platform/canvas.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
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

// Where the edge before logical pixel v falls at s device pixels per logical
// pixel. Every pixel's edges are rounded the same way, so neighbours neither
// overlap nor leave a gap, and their sizes differ by at most one.
int scaledEdge(int v, double s) { return static_cast<int>(std::floor(v * s + 0.5)); }

// Each logical pixel of the rectangle (inclusive, on src) as its block of
// device pixels on dst.
void scaleBlocks(const QImage& src, const Rect& r, QImage& dst, double sx, double sy) {
    const int dl = std::max(scaledEdge(r.left, sx), 0), dr = std::min(scaledEdge(r.right + 1, sx), dst.width());
    if (dl >= dr) return;
    std::vector<int> column(static_cast<std::size_t>(dr - dl));
    for (int x = r.left; x <= r.right; ++x)
        for (int d = std::max(scaledEdge(x, sx), dl); d < std::min(scaledEdge(x + 1, sx), dr); ++d) column[d - dl] = x;
    for (int y = r.top; y <= r.bottom; ++y) {
        const int top = std::max(scaledEdge(y, sy), 0), bottom = std::min(scaledEdge(y + 1, sy), dst.height());
        if (top >= bottom) continue;
        const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(dst.scanLine(top));
        for (int d = dl; d < dr; ++d) out[d] = in[column[d - dl]];
        for (int row = top + 1; row < bottom; ++row)
            std::memcpy(reinterpret_cast<QRgb*>(dst.scanLine(row)) + dl, out + dl,
                        static_cast<std::size_t>(dr - dl) * sizeof(QRgb));
    }
}

// The font at s times its size in pixels, for s device pixels per logical one.
QFont scaledFont(const QFont& font, double s) {
    QFont scaled = font;
    scaled.setPixelSize(std::max(1, static_cast<int>(std::lround(QFontInfo(font).pixelSize() * s))));
    return scaled;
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

int Canvas::scaledEdgeOf(int v, double ratio) { return scaledEdge(v, ratio); }

Canvas::Canvas(int width, int height)
    : image_(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32),
      changed_{0, 0, image_.width() - 1, image_.height() - 1} {
    image_.fill(toQRgb(backgroundColour_));
    imageBits_ = image_.bits();
    imageStride_ = image_.bytesPerLine();
    imageWidth_ = image_.width();
    imageHeight_ = image_.height();
    font_ = makeFont(FontRequest{});
    resetTexts();
}

void Canvas::resize(int width, int height) {
    bool tell;
    {
        std::lock_guard lock(mutex_);
        QImage next(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
        next.fill(toQRgb(backgroundColour_));
        QPainter painter(&next);
        painter.drawImage(0, 0, image_);
        painter.end();
        image_ = std::move(next);
        imageBits_ = image_.bits();
        imageStride_ = image_.bytesPerLine();
        imageWidth_ = image_.width();
        imageHeight_ = image_.height();
        resetTexts();
        captures_.clear();
        rebuildDisplay();
        tell = markChanged(0, 0, image_.width() - 1, image_.height() - 1);
    }
    if (tell) notify();
}

int Canvas::width() const {
    std::lock_guard lock(mutex_);
    return image_.width();
}

int Canvas::height() const {
    std::lock_guard lock(mutex_);
    return image_.height();
}

void Canvas::setDevicePixelRatio(double ratio) {
    if (!std::isfinite(ratio) || ratio < 1.0) ratio = 1.0;
    // A ratio so high that the display image could not be made is left at
    // what the window can still show: blocks of the logical image.
    ratio = std::min(ratio, maxDevicePixelRatio);
    bool tell;
    {
        std::lock_guard lock(mutex_);
        if (ratio == ratio_) return;
        ratio_ = ratio;
        rebuildDisplay();
        tell = markChanged(0, 0, image_.width() - 1, image_.height() - 1);
    }
    if (tell) notify();
}

double Canvas::devicePixelRatio() const {
    std::lock_guard lock(mutex_);
    return ratio_;
}

void Canvas::rebuildDisplay() {
    display_ = QImage();
    displayBits_ = nullptr;
    displayWidth_ = displayHeight_ = 0;
    edges_.clear();
    if (ratio_ == 1.0) return;
    // The edges of every pixel on the screen, worked out once: the map's
    // cells are drawn one by one.
    edges_.resize(static_cast<std::size_t>(std::max(image_.width(), image_.height())) + 1);
    for (std::size_t v = 0; v < edges_.size(); ++v) edges_[v] = scaledEdge(static_cast<int>(v), ratio_);
    display_ = QImage(edge(image_.width()), edge(image_.height()), QImage::Format_RGB32);
    if (display_.isNull()) {
        ratio_ = 1.0;
        edges_.clear();
        return;
    }
    displayBits_ = display_.bits();
    displayStride_ = display_.bytesPerLine();
    displayWidth_ = display_.width();
    displayHeight_ = display_.height();
    scaleBlocks(image_, {0, 0, image_.width() - 1, image_.height() - 1}, display_, ratio_, ratio_);
    displayFont_ = scaledFont(font_, ratio_);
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
    bool tell;
    {
        std::lock_guard lock(mutex_);
        const QRgb rgb = toQRgb(backgroundColour_);
        // Row by row on the pixels themselves: several times faster than
        // QImage::fill, which matters for the display image.
        for (int y = 0; y < imageHeight_; ++y)
            std::fill_n(reinterpret_cast<QRgb*>(imageBits_ + y * imageStride_), imageWidth_, rgb);
        for (int y = 0; y < displayHeight_ && displayBits_; ++y)
            std::fill_n(reinterpret_cast<QRgb*>(displayBits_ + y * displayStride_), displayWidth_, rgb);
        resetTexts();
        tell = markChanged(0, 0, image_.width() - 1, image_.height() - 1);
    }
    if (tell) notify();
}

void Canvas::moveTo(int x, int y) {
    std::lock_guard lock(mutex_);
    x_ = x;
    y_ = y;
}

void Canvas::plot(int x, int y, QRgb rgb) {
    if (x < 0 || y < 0 || x >= imageWidth_ || y >= imageHeight_) return;
    reinterpret_cast<QRgb*>(imageBits_ + y * imageStride_)[x] = rgb;
    if (displayBits_) {
        // Inside the display as the pixel is inside the screen.
        const int left = edges_[static_cast<std::size_t>(x)], right = edges_[static_cast<std::size_t>(x) + 1];
        const int top = edges_[static_cast<std::size_t>(y)], bottom = edges_[static_cast<std::size_t>(y) + 1];
        for (int row = top; row < bottom; ++row) {
            auto* out = reinterpret_cast<QRgb*>(displayBits_ + row * displayStride_);
            for (int column = left; column < right; ++column) out[column] = rgb;
        }
    }
    // Most pixels lie far from any text.
    if (!liveTexts_.empty() &&
        textBlocks_[static_cast<std::size_t>(y / textBlockSize) * blockColumns_ + x / textBlockSize] != 0)
        coverTexts(x, y, x, y);
}

void Canvas::fillLogical(int left, int top, int right, int bottom, QRgb rgb) {
    for (int y = top; y <= bottom; ++y)
        std::fill_n(reinterpret_cast<QRgb*>(imageBits_ + y * imageStride_) + left, right - left + 1, rgb);
    if (!display_.isNull()) fillDevice(edge(left), edge(top), edge(right + 1) - 1, edge(bottom + 1) - 1, rgb);
    if (!liveTexts_.empty()) coverTexts(left, top, right, bottom);
}

void Canvas::fillDevice(int left, int top, int right, int bottom, QRgb rgb) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, displayWidth_ - 1);
    bottom = std::min(bottom, displayHeight_ - 1);
    for (int y = top; y <= bottom; ++y)
        std::fill_n(reinterpret_cast<QRgb*>(displayBits_ + y * displayStride_) + left, right - left + 1, rgb);
}

// Bresenham, both end points included: Qt's own aliased lines leave out the
// last pixel in some directions.
void Canvas::lineTo(int x, int y) {
    bool tell;
    {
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
        tell = markChanged(std::min(x_, x), std::min(y_, y), std::max(x_, x), std::max(y_, y));
        x_ = x;
        y_ = y;
    }
    if (tell) notify();
}

void Canvas::drawRectangle(int mode, int x1, int y1, int x2, int y2) {
    bool tell;
    {
        std::lock_guard lock(mutex_);
        const QRgb rgb = toQRgb(drawColour_);
        const Rect r = normalised(x1, y1, x2, y2);
        const int left = std::max(r.left, 0), right = std::min(r.right, image_.width() - 1);
        const int top = std::max(r.top, 0), bottom = std::min(r.bottom, image_.height() - 1);
        if (left > right || top > bottom) return;
        if (mode == rectangleFilled) {
            fillLogical(left, top, right, bottom, rgb);
        } else {
            // Each side whole, as a strip one logical pixel wide.
            if (r.top >= 0) fillLogical(left, r.top, right, r.top, rgb);
            if (r.bottom < image_.height()) fillLogical(left, r.bottom, right, r.bottom, rgb);
            if (r.left >= 0) fillLogical(r.left, top, r.left, bottom, rgb);
            if (r.right < image_.width()) fillLogical(r.right, top, r.right, bottom, rgb);
        }
        tell = markChanged(left, top, right, bottom);
    }
    if (tell) notify();
}

void Canvas::setPixel(int x, int y) {
    bool tell;
    {
        std::lock_guard lock(mutex_);
        plot(x, y, toQRgb(drawColour_));
        tell = markChanged(x, y, x, y);
    }
    if (tell) notify();
}

int Canvas::selectFont(std::string_view options) {
    const QFont font = makeFont(parseFontOptions(options));
    std::lock_guard lock(mutex_);
    font_ = font;
    fontOptions_ = std::string(options);
    if (ratio_ != 1.0) displayFont_ = scaledFont(font_, ratio_);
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
    bool tell;
    {
        std::lock_guard lock(mutex_);
        const QString s = toQString(text);
        const QFontMetrics metrics(font_);
        const QRgb rgb = toQRgb(drawColour_);
        const int advance = metrics.horizontalAdvance(s);
        // Glyphs may reach a little past their advance and cell.
        const int h = metrics.height();
        const QRect around = QRect(x_ - h, y_ - h, advance + 2 * h, 3 * h).intersected(image_.rect());
        const QImage under = copyOf(image_, {around.left(), around.top(), around.right(), around.bottom()});
        QPainter painter(&image_);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setFont(font_);
        painter.setPen(QColor(rgb));
        painter.drawText(x_, y_ + metrics.ascent(), s);
        painter.end();
        if (!display_.isNull()) drawDisplayText(s, x_, y_, rgb);
        if (!around.isEmpty()) {
            rememberText(under, around, s, rgb);
            tell = markChanged(around.left(), around.top(), around.right(), around.bottom());
        } else {
            tell = false;
        }
        textLog_.push_back({x_, y_, drawColour_, fontOptions_, std::string(text)});
        if (textLog_.size() > textLogCapacity) textLog_.pop_front();
        x_ += advance;
    }
    if (tell) notify();
}

void Canvas::drawDisplayText(const QString& s, int x, int y, QRgb rgb) {
    QPainter painter(&display_);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    painter.setFont(displayFont_);
    painter.setPen(QColor(rgb));
    painter.drawText(edge(x), edge(y) + QFontMetrics(displayFont_).ascent(), s);
}

// The text's box is what it changed: drawn over a background of its own
// colour it changed nothing there and needs nothing drawn afresh.
void Canvas::rememberText(const QImage& under, const QRect& around, const QString& s, QRgb rgb) {
    int left = around.right() + 1, right = around.left() - 1, top = around.bottom() + 1, bottom = around.top() - 1;
    for (int y = around.top(); y <= around.bottom(); ++y) {
        const auto* now = reinterpret_cast<const QRgb*>(image_.constScanLine(y)) + around.left();
        const auto* was = reinterpret_cast<const QRgb*>(under.constScanLine(y - around.top()));
        for (int x = 0; x < around.width(); ++x) {
            if (now[x] == was[x]) continue;
            left = std::min(left, around.left() + x);
            right = std::max(right, around.left() + x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (left > right) return;
    coverTexts(left, top, right, bottom);
    if (liveTexts_.size() >= liveTextCapacity) {
        liveTexts_.clear();
        std::fill(textBlocks_.begin(), textBlocks_.end(), 0);
    }
    const QRect box(QPoint(left, top), QPoint(right, bottom));
    liveTexts_.push_back({box, under.copy(box.translated(-around.topLeft())), font_, s, x_, y_, rgb});
    countBlocks(box, +1);
}

void Canvas::resetTexts() {
    liveTexts_.clear();
    blockColumns_ = (image_.width() + textBlockSize - 1) / textBlockSize;
    textBlocks_.assign(
        static_cast<std::size_t>(blockColumns_) * ((image_.height() + textBlockSize - 1) / textBlockSize), 0);
}

void Canvas::countBlocks(const QRect& box, int step) {
    for (int by = box.top() / textBlockSize; by <= box.bottom() / textBlockSize; ++by)
        for (int bx = box.left() / textBlockSize; bx <= box.right() / textBlockSize; ++bx)
            textBlocks_[static_cast<std::size_t>(by) * blockColumns_ + bx] =
                static_cast<std::uint16_t>(textBlocks_[static_cast<std::size_t>(by) * blockColumns_ + bx] + step);
}

void Canvas::coverTexts(int left, int top, int right, int bottom) {
    bool near = false;
    for (int by = top / textBlockSize; !near && by <= bottom / textBlockSize; ++by)
        for (int bx = left / textBlockSize; !near && bx <= right / textBlockSize; ++bx)
            near = textBlocks_[static_cast<std::size_t>(by) * blockColumns_ + bx] != 0;
    if (!near) return;
    const QRect area(QPoint(left, top), QPoint(right, bottom));
    std::erase_if(liveTexts_, [&](const LiveText& t) {
        if (!t.box.intersects(area)) return false;
        countBlocks(t.box, -1);
        return true;
    });
}

QRect Canvas::takeChanged() {
    std::lock_guard lock(mutex_);
    told_ = false;
    const QRect r = changed_.left > changed_.right
                        ? QRect()
                        : QRect(QPoint(changed_.left, changed_.top), QPoint(changed_.right, changed_.bottom))
                              .intersected(image_.rect());
    changed_ = Area{};
    return r;
}

void Canvas::setChangeListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

void Canvas::notify() {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (listener) listener();
}

std::int32_t Canvas::imageSize(int x1, int y1, int x2, int y2) const {
    std::lock_guard lock(mutex_);
    const Rect r = normalised(x1, y1, x2, y2);
    if (r.right < 0 || r.bottom < 0 || r.left >= image_.width() || r.top >= image_.height()) return 0;
    long long bytes = static_cast<long long>(imageHeaderBytes) + r.width() * r.height() * 4;
    if (!display_.isNull())
        bytes += static_cast<long long>(imageHeaderBytes) +
                 (static_cast<long long>(edge(r.right + 1)) - edge(r.left)) *
                     (static_cast<long long>(edge(r.bottom + 1)) - edge(r.top)) * 4;
    if (bytes > std::numeric_limits<std::int32_t>::max()) return 0;
    return static_cast<std::int32_t>(bytes);
}

namespace {

// Writes width, height and the pixels of the rectangle (0 off the image).
std::uint8_t* putPixels(const QImage& image, const Rect& r, std::uint8_t* out) {
    const auto w = static_cast<std::int32_t>(r.width());
    const auto h = static_cast<std::int32_t>(r.height());
    std::memcpy(out, &w, sizeof w);
    std::memcpy(out + sizeof w, &h, sizeof h);
    out += imageHeaderBytes;
    for (int y = r.top; y <= r.bottom; ++y) {
        for (int x = r.left; x <= r.right; ++x) {
            QRgb rgb = 0;
            if (x >= 0 && y >= 0 && x < image.width() && y < image.height())
                rgb = reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
            std::memcpy(out, &rgb, sizeof rgb);
            out += sizeof rgb;
        }
    }
    return out;
}

// Copies w x h pixels from in onto the image at x, y, clipped.
void putBack(QImage& image, long long x, long long y, std::int32_t w, std::int32_t h, const std::uint8_t* in) {
    const long long first = std::max(0LL, -x);
    const long long last = std::min<long long>(w, static_cast<long long>(image.width()) - x);
    for (int row = 0; row < h; ++row) {
        const long long screenY = y + row;
        if (first < last && screenY >= 0 && screenY < image.height())
            std::memcpy(reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(screenY))) + (x + first),
                        in + (first * 4), static_cast<std::size_t>(last - first) * 4);
        in += static_cast<std::size_t>(w) * 4;
    }
}

}  // namespace

// The buffer holds the logical pixels and, while there is a display image,
// the device pixels after them.
void Canvas::captureImage(int x1, int y1, int x2, int y2, std::vector<std::uint8_t>& buffer) const {
    std::lock_guard lock(mutex_);
    const Rect r = normalised(x1, y1, x2, y2);
    const std::size_t bytes = imageHeaderBytes + static_cast<std::size_t>(r.width() * r.height()) * 4;
    if (buffer.size() < bytes) return;  // a buffer smaller than imageSize said holds nothing
    std::uint8_t* out = putPixels(image_, r, buffer.data());
    rememberCapture(r.left, r.top, static_cast<int>(r.width()), static_cast<int>(r.height()), buffer.data());
    if (display_.isNull()) return;
    const Rect d{edge(r.left), edge(r.top), edge(r.right + 1) - 1, edge(r.bottom + 1) - 1};
    // A buffer sized for the logical pixels only is restored as blocks.
    if (buffer.size() - bytes >= imageHeaderBytes + static_cast<std::size_t>(d.width() * d.height()) * 4)
        putPixels(display_, d, out);
}

void Canvas::restoreImage(int x, int y, const std::vector<std::uint8_t>& buffer) {
    if (buffer.size() < imageHeaderBytes) return;
    std::int32_t w = 0, h = 0;
    std::memcpy(&w, buffer.data(), sizeof w);
    std::memcpy(&h, buffer.data() + sizeof w, sizeof h);
    const std::size_t bytes = imageHeaderBytes + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    if (w <= 0 || h <= 0 || buffer.size() < bytes) return;
    bool tell;
    {
        std::lock_guard lock(mutex_);
        // Row by row and clipped once: the inspection loop restores the panel
        // on every event off the map.
        putBack(image_, x, y, w, h, buffer.data() + imageHeaderBytes);
        const Rect r{x, y, static_cast<int>(std::min<long long>(static_cast<long long>(x) + w - 1, 32767)),
                     static_cast<int>(std::min<long long>(static_cast<long long>(y) + h - 1, 32767))};
        const int left = std::max(r.left, 0), right = std::min(r.right, image_.width() - 1);
        const int top = std::max(r.top, 0), bottom = std::min(r.bottom, image_.height() - 1);
        if (left > right || top > bottom) return;
        if (!display_.isNull()) {
            const int dw = edge(r.right + 1) - edge(r.left), dh = edge(r.bottom + 1) - edge(r.top);
            std::int32_t cw = 0, ch = 0;
            if (buffer.size() >= bytes + imageHeaderBytes) {
                std::memcpy(&cw, buffer.data() + bytes, sizeof cw);
                std::memcpy(&ch, buffer.data() + bytes + sizeof cw, sizeof ch);
            }
            // Captured at this ratio and of this size: the device pixels as
            // they were; otherwise blocks of the logical pixels.
            if (cw == dw && ch == dh &&
                buffer.size() >= bytes + imageHeaderBytes + static_cast<std::size_t>(cw) * ch * 4)
                putBack(display_, edge(r.left), edge(r.top), cw, ch, buffer.data() + bytes + imageHeaderBytes);
            else
                scaleBlocks(image_, {left, top, right, bottom}, display_, ratio_, ratio_);
        }
        if (!liveTexts_.empty()) coverTexts(left, top, right, bottom);
        restoreTexts(x, y, w, h, buffer.data());
        tell = markChanged(left, top, right, bottom);
    }
    if (tell) notify();
}

// A capture keeps the texts that reach into it and could still be drawn
// afresh, with what their boxes showed, so that a restore that brings the
// same pixels back makes them so again (the panel's restore would otherwise
// leave the legend under it as blocks on paper).
void Canvas::rememberCapture(int left, int top, int w, int h, const std::uint8_t* buffer) const {
    const QRect area(left, top, w, h);
    CapturedTexts captured{area, {}, {}};
    for (const LiveText& t : liveTexts_)
        if (area.intersects(t.box))
            captured.texts.push_back({t, copyOf(image_, {t.box.left(), t.box.top(), t.box.right(), t.box.bottom()})});
    if (captured.texts.empty()) return;
    captured.pixels.assign(buffer + imageHeaderBytes, buffer + imageHeaderBytes + static_cast<std::size_t>(w) * h * 4);
    std::erase_if(captures_, [&](const CapturedTexts& c) { return c.area == area; });
    if (captures_.size() >= capturedTextsCapacity) captures_.pop_front();
    captures_.push_back(std::move(captured));
}

void Canvas::restoreTexts(int x, int y, int w, int h, const std::uint8_t* buffer) {
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
    for (const CapturedTexts& c : captures_) {
        if (c.area.width() != w || c.area.height() != h ||
            std::memcmp(c.pixels.data(), buffer + imageHeaderBytes, bytes) != 0)
            continue;
        const QPoint shift(x - c.area.left(), y - c.area.top());
        for (const auto& [text, shown] : c.texts) {
            LiveText t = text;
            t.box.translate(shift);
            if (!image_.rect().contains(t.box) || liveTexts_.size() >= liveTextCapacity) continue;
            // Only where the whole box shows the text as it was shown then.
            if (copyOf(image_, {t.box.left(), t.box.top(), t.box.right(), t.box.bottom()}) != shown) continue;
            t.x += shift.x();
            t.y += shift.y();
            coverTexts(t.box.left(), t.box.top(), t.box.right(), t.box.bottom());
            countBlocks(t.box, +1);
            liveTexts_.push_back(std::move(t));
        }
        return;
    }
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

QImage Canvas::displaySnapshot() const {
    std::lock_guard lock(mutex_);
    if (display_.isNull()) return copyOf(image_, {0, 0, image_.width() - 1, image_.height() - 1});
    QImage out = copyOf(display_, {0, 0, display_.width() - 1, display_.height() - 1});
    out.setDevicePixelRatio(ratio_);
    return out;
}

QImage Canvas::displayRegion(const QRect& logical, QPoint& origin) const {
    std::lock_guard lock(mutex_);
    const QImage& from = display_.isNull() ? image_ : display_;
    const double s = display_.isNull() ? 1.0 : ratio_;
    // Rounded outwards, as the window rounds the area it repaints.
    const QRect device =
        QRect(QPoint(static_cast<int>(std::floor(logical.left() * s)), static_cast<int>(std::floor(logical.top() * s))),
              QPoint(static_cast<int>(std::ceil((logical.right() + 1) * s)) - 1,
                     static_cast<int>(std::ceil((logical.bottom() + 1) * s)) - 1))
            .intersected(from.rect());
    origin = device.topLeft();
    if (device.isEmpty()) return {};
    QImage out = copyOf(from, {device.left(), device.top(), device.right(), device.bottom()});
    out.setDevicePixelRatio(s);
    return out;
}

QImage Canvas::render(const QSize& size) const {
    QImage logical;
    std::vector<LiveText> texts;
    {
        std::lock_guard lock(mutex_);
        logical = copyOf(image_, {0, 0, image_.width() - 1, image_.height() - 1});
        texts = liveTexts_;
    }
    QImage out(size, QImage::Format_RGB32);
    if (out.isNull() || logical.isNull()) return out;
    // The texts are taken down to what was under them and drawn afresh.
    for (const LiveText& t : texts)
        for (int y = 0; y < t.box.height(); ++y)
            std::memcpy(reinterpret_cast<QRgb*>(logical.scanLine(t.box.top() + y)) + t.box.left(),
                        t.under.constScanLine(y), static_cast<std::size_t>(t.box.width()) * 4);
    const double sx = static_cast<double>(size.width()) / logical.width();
    const double sy = static_cast<double>(size.height()) / logical.height();
    scaleBlocks(logical, {0, 0, logical.width() - 1, logical.height() - 1}, out, sx, sy);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    for (const LiveText& t : texts) {
        const QFont font = scaledFont(t.font, sy);
        // No further than a pixel beyond what the text covered, so that it
        // does not reach over what was drawn beside it later.
        const QRect box = t.box.adjusted(-1, -1, 1, 1);
        painter.setClipRect(QRect(QPoint(scaledEdge(box.left(), sx), scaledEdge(box.top(), sy)),
                                  QPoint(scaledEdge(box.right() + 1, sx) - 1, scaledEdge(box.bottom() + 1, sy) - 1)));
        painter.setFont(font);
        painter.setPen(QColor(t.rgb));
        painter.drawText(scaledEdge(t.x, sx), scaledEdge(t.y, sy) + QFontMetrics(font).ascent(), t.text);
    }
    painter.end();
    return out;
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
