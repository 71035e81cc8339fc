#include "app/status_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "map/map.h"

namespace veldan {

namespace {

// Densities outside these are a screen that misreports its size (a
// projector, a virtual display with none).
constexpr double fewestDotsPerInch = 20.0;
constexpr double mostDotsPerInch = 2000.0;
constexpr double metresPerInch = 0.0254;

// 1450000 as "1 450 000".
std::string grouped(long long value) {
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), " ");
    return digits;
}

}  // namespace

double screenScale(double kmPerPixel, const ScreenDensity& density) {
    if (!(density.dotsPerInch >= fewestDotsPerInch && density.dotsPerInch <= mostDotsPerInch) ||
        !(density.devicePixelRatio > 0.0) || !(kmPerPixel > 0.0))
        return 0.0;
    // A cell is a logical pixel, devicePixelRatio of the screen's dots.
    const double pixelMetres = density.devicePixelRatio / density.dotsPerInch * metresPerInch;
    const double scale = kmPerPixel * 1000.0 / pixelMetres;
    // More figures than three would claim more than a screen's stated size holds.
    const double unit = std::pow(10.0, std::floor(std::log10(scale)) - 2.0);
    return std::max(1.0, std::round(scale / unit) * unit);
}

std::string mapStatusText(const ViewGeometry& view, const ScreenDensity& density) {
    std::string text = "Across " + std::to_string(std::lround(mapAcrossKm(view))) + " km, down " +
                       std::to_string(std::lround(mapDownKm(view))) + " km   cell " + kmText(view.kmPerPixel);
    if (const double scale = screenScale(view.kmPerPixel, density); scale > 0.0)
        text += "   1 : " + grouped(std::llround(scale)) + " at " + std::to_string(std::lround(density.dotsPerInch)) +
                " dpi";
    return text;
}

}  // namespace veldan
