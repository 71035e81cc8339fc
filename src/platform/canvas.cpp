#include "platform/canvas.h"

#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "files/outside_file.h"
#include "platform/font_options.h"
#include "platform/image_file.h"
#include "platform/pixel_blocks.h"

namespace veldan {

namespace {

// The first row filled pixel by pixel, the others copied from it: the copy
// runs many pixels a step, the plain loop one.
void fillRows(uchar* bits, qsizetype stride, int left, int right, int top, int bottom, QRgb rgb) {
    if (left > right || top > bottom) return;
    auto* first = reinterpret_cast<QRgb*>(bits + top * stride) + left;
    const auto count = static_cast<std::size_t>(right - left + 1);
    std::fill_n(first, count, rgb);
    for (int y = top + 1; y <= bottom; ++y)
        std::memcpy(reinterpret_cast<QRgb*>(bits + y * stride) + left, first, count * sizeof(QRgb));
}

}  // namespace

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

void Canvas::resizeImage(int width, int height) {
    QImage next(width, height, QImage::Format_RGB32);
    next.fill(toQRgb(backgroundColour_));
    // Both images are opaque RGB32: what a painter would draw is the rows
    // copied, without setting up a painter.
    const int rows = std::min(next.height(), imageHeight_);
    const auto bytes = static_cast<std::size_t>(std::min(next.width(), imageWidth_)) * sizeof(QRgb);
    for (int y = 0; y < rows; ++y) std::memcpy(next.scanLine(y), imageBits_ + y * imageStride_, bytes);
    image_ = std::move(next);
    imageBits_ = image_.bits();
    imageStride_ = image_.bytesPerLine();
    imageWidth_ = image_.width();
    imageHeight_ = image_.height();
}

void Canvas::resize(int width, int height) {
    bool tell;
    {
        std::lock_guard lock(mutex_);
        const int w = std::max(width, 1), h = std::max(height, 1);
        // The same size keeps the image as it is: a copy would be the same
        // pixels, at the cost of a new image.
        if (w != imageWidth_ || h != imageHeight_) resizeImage(w, h);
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
        // On the pixels themselves: several times faster than QImage::fill,
        // which matters for the display image.
        fillRows(imageBits_, imageStride_, 0, imageWidth_ - 1, 0, imageHeight_ - 1, rgb);
        if (displayBits_) fillRows(displayBits_, displayStride_, 0, displayWidth_ - 1, 0, displayHeight_ - 1, rgb);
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
    fillRows(imageBits_, imageStride_, left, right, top, bottom, rgb);
    if (!display_.isNull()) fillDevice(edge(left), edge(top), edge(right + 1) - 1, edge(bottom + 1) - 1, rgb);
    if (!liveTexts_.empty()) coverTexts(left, top, right, bottom);
}

void Canvas::fillDevice(int left, int top, int right, int bottom, QRgb rgb) {
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, displayWidth_ - 1);
    bottom = std::min(bottom, displayHeight_ - 1);
    fillRows(displayBits_, displayStride_, left, right, top, bottom, rgb);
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
        const PixelRect r = normalised(x1, y1, x2, y2);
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

void Canvas::drawPixelRow(int x, int y, std::span<const Colour> colours) {
    if (colours.empty()) return;
    const int count = static_cast<int>(colours.size());
    bool tell;
    {
        std::lock_guard lock(mutex_);
        if (y >= 0 && y < imageHeight_) {
            const int first = std::max(x, 0), end = std::min(x + count, imageWidth_);
            if (displayBits_) {
                for (int px = first; px < end; ++px) plot(px, y, toQRgb(colours[static_cast<std::size_t>(px - x)]));
            } else if (first < end) {
                // As plot pixel by pixel: the row's texts are those any of its pixels would cover.
                auto* row = reinterpret_cast<QRgb*>(imageBits_ + y * imageStride_);
                for (int px = first; px < end; ++px) row[px] = toQRgb(colours[static_cast<std::size_t>(px - x)]);
                if (!liveTexts_.empty()) coverTexts(first, y, end - 1, y);
            }
        }
        tell = markChanged(x, y, x + count - 1, y);
    }
    if (tell) notify();
}

int Canvas::selectFont(std::string_view options) {
    QFont font;
    bool made;
    {
        std::lock_guard lock(mutex_);
        const auto known = madeFonts_.find(options);
        made = known != madeFonts_.end();
        if (made) font = known->second;
    }
    // Made outside the lock: finding the size asks the font engine.
    if (!made) font = makeFont(parseFontOptions(options));
    std::lock_guard lock(mutex_);
    if (!made) madeFonts_.emplace(std::string(options), font);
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
    // No copy of what was under it (Qt could not allocate one): the text is
    // drawn, only not kept for drawing afresh.
    if (under.isNull()) return;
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

bool Canvas::saveRegion(const QString& fileName, int x1, int y1, int x2, int y2, QString* error) const {
    QImage region;
    const PixelRect r = normalised(x1, y1, x2, y2);
    if (namesBmpFile(fileName)) {
        // Encoded straight from the screen, as Qt would encode a copy of it,
        // and written a band at a time into the temporary; synced and put in
        // place outside the lock.
        PendingFile file;
        std::string why;
        bool written = file.create(QFile::encodeName(fileName).toStdString(), why);
        if (written) {
            std::lock_guard lock(mutex_);
            written = putBmpFileOf(image_, r, [&](std::string_view bytes) { return file.write(bytes, why); });
        }
        if (written && file.commit(why)) return true;
        if (error) *error = QString::fromLocal8Bit(why.data(), static_cast<qsizetype>(why.size()));
        return false;
    }
    const bool empty = r.width() <= 0 || r.height() <= 0;
    {
        std::lock_guard lock(mutex_);
        region = copyOf(image_, r);
    }
    if (region.isNull()) {
        // Qt gives a null image when it cannot allocate the copy.
        if (error) *error = empty ? QStringLiteral("empty region") : QStringLiteral("not enough memory for the image");
        return false;
    }
    return writeImageFile(fileName, region, error);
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

QImage Canvas::withoutLiveTexts(std::vector<LiveText>& texts) const {
    QImage logical;
    {
        std::lock_guard lock(mutex_);
        logical = copyOf(image_, {0, 0, image_.width() - 1, image_.height() - 1});
        texts = liveTexts_;
    }
    if (logical.isNull()) return logical;
    for (const LiveText& t : texts)
        for (int y = 0; y < t.box.height(); ++y)
            std::memcpy(reinterpret_cast<QRgb*>(logical.scanLine(t.box.top() + y)) + t.box.left(),
                        t.under.constScanLine(y), static_cast<std::size_t>(t.box.width()) * 4);
    return logical;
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