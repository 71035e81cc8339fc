#include "map/fonts.h"
#include "map/map.h"

namespace veldan {

namespace {

constexpr Colour black = 0x000000;

struct LegendRow {
    const char* label;
    Colour fill;
};

constexpr LegendRow legendRows[] = {
    {"Missing data", 0xC0C0C0},        {"Sea", 0xFF4040},
    {"Inland water", 0xFC8080},        {"Land", 0x0060A0},
    {"Costal area", 0x00D000},         {"Town", 0x2020F0},
    {"Town / inland water", 0x8080F0}, {"Town / Costal area", 0x0000E0},
    {"Town/Costal/Water", 0x0080FF},
};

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

int drawLegend(Platform& platform, std::int16_t screenWidth, std::int16_t screenHeight) {
    const int labelX = screenWidth - 210;
    platform.selectFont(textFontOptions);
    platform.setDrawColour(black);
    int y = 100;
    platform.moveTo(labelX, y);
    platform.drawText("Morphological information");

    const int s = legendRowSpacing(screenHeight);
    const BoxGeometry box = boxGeometry(screenWidth, screenHeight);
    for (const LegendRow& row : legendRows) {
        y += s;
        platform.moveTo(labelX, y);
        platform.drawText(row.label);
        platform.setDrawColour(row.fill);
        platform.drawRectangle(rectangleFilled, box.left + 2, y + box.topOffset + 2, box.right - 2, y + box.height - 2);
        platform.setDrawColour(black);
        platform.drawRectangle(rectangleOutline, box.left, y + box.topOffset, box.right, y + box.height);
    }
    return y + 4 * s;
}

}  // namespace veldan
