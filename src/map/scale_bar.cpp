#include <cmath>
#include <cstdio>

#include "map/map.h"

namespace veldan {

std::int32_t scaleLength(std::int32_t rawKm) {
    constexpr std::int32_t steps[] = {1000, 500, 200, 100, 50, 20, 10, 5};
    for (const std::int32_t step : steps)
        if (rawKm >= step) return step;
    return rawKm;
}

void drawScaleBar(Platform& platform, const ViewGeometry& view, int legendEnd) {
    const int w = view.screenWidth;
    const int n = view.rasterSize;
    const int s = legendRowSpacing(view.screenHeight);
    const int mapRight = view.mapOriginX + n;
    platform.setDrawColour(0x000000);

    // The km that the free space right of the map, less 30 pixels, spans.
    const double raw = static_cast<double>(view.displayLength) * (w - mapRight - 30) / n;
    const std::int32_t km = scaleLength(static_cast<std::int32_t>(raw));

    // Centred by a 17-character template although the caption drawn has 18:
    // the number field is one wider than the template's.
    const int centre = (w + mapRight - 20) / 2;
    const int captionY = legendEnd + s + 10;
    platform.moveTo(centre - platform.textWidth("Scale for 2222 km") / 2, captionY);
    platform.drawText("Scale for ");
    char number[16];
    std::snprintf(number, sizeof number, "%5d", static_cast<int>(km));
    platform.drawText(number);
    platform.drawText(" km");

    const int length = static_cast<int>(std::lround(n * (static_cast<double>(km) / view.displayLength)));
    int left = centre - length / 2;
    if (left > w - 210) left = w - 210;  // never right of the legend column
    const int right = left + length;
    const int barY = captionY + s;
    platform.moveTo(left, barY);
    platform.lineTo(right, barY);
    platform.moveTo(right, barY - 5);
    platform.lineTo(right, barY + 5);
    platform.moveTo(left, barY + 5);
    platform.lineTo(left, barY - 5);
}

}  // namespace veldan
