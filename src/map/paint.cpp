#include "map/map.h"

namespace veldan {

namespace {

// False for a code without a colour of its own (odd codes from 3 to 13,
// codes above 14): such a cell keeps the colour of the cell before it.
bool classColour(LandCoverClass code, Colour& colour) {
    if (code < 0) {
        colour = 0xC0C0C0;
        return true;
    }
    switch (code) {
        case landCode:
            colour = 0x0060A0;
            return true;
        case seaCode:
            colour = 0xFF4040;
            return true;
        case inlandWaterCode:
            colour = 0xFC8080;
            return true;
        case coastalCode:
            colour = 0x00D000;
            return true;
        case coastalInlandWaterCode:
            colour = 0x2020F0;
            return true;  // painted as town
        case townCode:
            colour = 0x2020F0;
            return true;
        case townInlandWaterCode:
            colour = 0x8080F0;
            return true;
        case townCoastalCode:
            colour = 0x0000E0;
            return true;
        case townCoastalWaterCode:
            colour = 0x0080FF;
            return true;
        default:
            return false;
    }
}

}  // namespace

ScreenRegion savedBitmapRegion(int screenWidth, int screenHeight) {
    return {1, 1, screenWidth - 25, screenHeight - 105};
}

void paintRaster(Platform& platform, const ViewGeometry& view, const MapRaster& raster) {
    const int n = view.rasterSize < MapRaster::capacity ? view.rasterSize : MapRaster::capacity;
    for (int row = 1; row <= n; ++row) {
        const int y = view.mapOriginY + row - 1;
        for (int column = 1; column <= n; ++column) {
            Colour colour = 0;
            if (classColour(raster.at(row, column), colour)) platform.setDrawColour(colour);
            platform.setPixel(view.mapOriginX + column - 1, y);
        }
    }
    platform.setDrawColour(0x000000);
}

void paintMap(Platform& platform, const ViewGeometry& view, const MapRaster& raster, std::int16_t screenWidth,
              std::int16_t screenHeight) {
    const int legendEnd = drawLegend(platform, screenWidth, screenHeight);
    drawScaleBar(platform, view, screenWidth, screenHeight, legendEnd);
    paintRaster(platform, view, raster);
    // The save is not checked: without the file the map is still on screen.
    const ScreenRegion region = savedBitmapRegion(screenWidth, screenHeight);
    platform.saveScreenRegion(mapBitmapFile, region.x1, region.y1, region.x2, region.y2);
}

}  // namespace veldan
