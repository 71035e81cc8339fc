// The capture byte format: width and height as two 32-bit values, then the
// pixels row by row as QRgb; while there is a display image, its device
// pixels follow in the same form. A capture also keeps the texts inside it
// that may be drawn afresh, for a restore of the same pixels.
#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/canvas.h"
#include "platform/pixel_blocks.h"

namespace veldan {

namespace {

constexpr std::size_t imageHeaderBytes = 2 * sizeof(std::int32_t);

}  // namespace

std::int32_t Canvas::imageSize(int x1, int y1, int x2, int y2) const {
    std::lock_guard lock(mutex_);
    const PixelRect r = normalised(x1, y1, x2, y2);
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
std::uint8_t* putPixels(const QImage& image, const PixelRect& r, std::uint8_t* out) {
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
    const PixelRect r = normalised(x1, y1, x2, y2);
    const std::size_t bytes = imageHeaderBytes + static_cast<std::size_t>(r.width() * r.height()) * 4;
    if (buffer.size() < bytes) return;  // a buffer smaller than imageSize said holds nothing
    std::uint8_t* out = putPixels(image_, r, buffer.data());
    rememberCapture(r.left, r.top, static_cast<int>(r.width()), static_cast<int>(r.height()), buffer.data());
    if (display_.isNull()) return;
    const PixelRect d{edge(r.left), edge(r.top), edge(r.right + 1) - 1, edge(r.bottom + 1) - 1};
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
        const PixelRect r{x, y, static_cast<int>(std::min<long long>(static_cast<long long>(x) + w - 1, 32767)),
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

}  // namespace veldan
