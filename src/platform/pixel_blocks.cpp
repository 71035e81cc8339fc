#include "platform/pixel_blocks.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace veldan {

PixelRect normalised(int x1, int y1, int x2, int y2) {
    return {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// Copied row by row here rather than by QImage::copy so that
// ThreadSanitizer, which does not see what Qt itself reads, sees the GUI
// thread's reads of the screen.
QImage copyOf(const QImage& image, const PixelRect& r) {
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

void scaleBlocks(const QImage& src, const PixelRect& r, QImage& dst, double sx, double sy) {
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

}  // namespace veldan
