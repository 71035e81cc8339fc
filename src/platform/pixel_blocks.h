// The pixel copies and device-pixel blocks that the canvas, its captures
// and printing share. Internal to src/platform/.
#pragma once

#include <QImage>
#include <cmath>

namespace veldan {

struct PixelRect {
    int left, top, right, bottom;  // inclusive
    long long width() const { return static_cast<long long>(right) - left + 1; }
    long long height() const { return static_cast<long long>(bottom) - top + 1; }
};

PixelRect normalised(int x1, int y1, int x2, int y2);

// The rectangle's pixels, 0 where it lies off the image.
QImage copyOf(const QImage& image, const PixelRect& r);

// Where the edge before logical pixel v falls at s device pixels per logical
// pixel. Every pixel's edges are rounded the same way, so neighbours neither
// overlap nor leave a gap, and their sizes differ by at most one.
inline int scaledEdge(int v, double s) { return static_cast<int>(std::floor(v * s + 0.5)); }

// The logical pixel whose block (scaledEdge) holds device pixel d.
inline int logicalPixelAt(int d, double s) {
    int v = static_cast<int>(std::ceil((d + 0.5) / s)) - 1;
    while (scaledEdge(v + 1, s) <= d) ++v;
    while (scaledEdge(v, s) > d) --v;
    return v;
}

// The logical pixel of a widget under a pointer at scene (the window's own
// co-ordinate, unrounded: the device pixel over s) when the widget lies
// offset logical pixels into the window. The widget's blocks start where
// the window's block of offset does.
inline int logicalPixelOfScene(double scene, int offset, double s) {
    const auto device = static_cast<int>(std::lround(scene * s));
    return logicalPixelAt(device - scaledEdge(offset, s), s);
}

// Each logical pixel of the rectangle (inclusive, on src) as its block of
// device pixels on dst.
void scaleBlocks(const QImage& src, const PixelRect& r, QImage& dst, double sx, double sy);

}  // namespace veldan
