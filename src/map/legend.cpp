#include "landcover/land_cover_classes.h"
#include "map/fonts.h"
#include "map/map.h"

namespace veldan {

namespace {

constexpr Colour black = 0x000000;

struct BoxGeometry {
    int left, right, topOffset, height;
};

// Screens of 600 rows have no room for the larger boxes.
BoxGeometry boxGeometry(int w, int h) {
    if (h >= 601) return {w - 50, w - 30, -2, 18};
    return {w - 40, w - 25, 0, 15};
}

}  // namespace

int legendRowSpacing(int screenHeight) {
    const int spacing = (screenHeight - 400) / 12;
    return spacing < 20 ? 20 : spacing;
}

int drawLegend(Platform& platform, const ViewGeometry& view) {
    const int screenWidth = view.screenWidth;
    const int screenHeight = view.screenHeight;
    const int labelX = screenWidth - 210;
    platform.selectFont(textFontOptions);
    platform.setDrawColour(black);
    int y = 100;
    platform.moveTo(labelX, y);
    platform.drawText("Morphological information");

    const int s = legendRowSpacing(screenHeight);
    const BoxGeometry box = boxGeometry(screenWidth, screenHeight);
    for (int r = 1; r <= legendRowCount; ++r) {
        const LandCoverClassInfo& row = legendClass(r);
        y += s;
        platform.moveTo(labelX, y);
        platform.drawText(row.legendText);
        platform.setDrawColour(row.colour);
        platform.drawRectangle(rectangleFilled, box.left + 2, y + box.topOffset + 2, box.right - 2, y + box.height - 2);
        platform.setDrawColour(black);
        platform.drawRectangle(rectangleOutline, box.left, y + box.topOffset, box.right, y + box.height);
    }
    return y + 4 * s;
}

}  // namespace veldan
