#include <algorithm>
#include <vector>

#include "landcover/land_cover_classes.h"
#include "map/map.h"

namespace veldan {

ScreenRegion savedBitmapRegion(int screenWidth, int screenHeight) {
    return {1, 1, screenWidth - 25, screenHeight - 105};
}

void paintRaster(Platform& platform, const ViewGeometry& view, const MapRaster& raster) {
    const int n = view.rasterSize < raster.capacity ? view.rasterSize : raster.capacity;
    const int columns = std::min(mapColumns(view), raster.capacity);
    // A cell whose code has no colour keeps the colour of the cell before
    // it, across rows, and the first such cell the colour drawn last before.
    Colour colour = platform.setDrawColour(0x000000);
    std::vector<Colour> cells(static_cast<std::size_t>(columns > 0 ? columns : 0));
    for (int row = 1; row <= n; ++row) {
        for (int column = 1; column <= columns; ++column) {
            paintColour(raster.at(row, column), colour);
            cells[static_cast<std::size_t>(column - 1)] = colour;
        }
        platform.drawPixelRow(static_cast<std::int16_t>(view.mapOriginX),
                              static_cast<std::int16_t>(view.mapOriginY + row - 1), cells);
    }
}

void paintMap(Platform& platform, const ViewGeometry& view, const MapRaster& raster) {
    const int legendEnd = drawLegend(platform, view);
    drawScaleBar(platform, view, legendEnd);
    paintRaster(platform, view, raster);
}

}  // namespace veldan
