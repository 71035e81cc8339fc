#include "landcover/land_cover_classes.h"
#include "map/map.h"

namespace veldan {

ScreenRegion savedBitmapRegion(int screenWidth, int screenHeight) {
    return {1, 1, screenWidth - 25, screenHeight - 105};
}

void paintRaster(Platform& platform, const ViewGeometry& view, const MapRaster& raster) {
    const int n = view.rasterSize < MapRaster::capacity ? view.rasterSize : MapRaster::capacity;
    for (int row = 1; row <= n; ++row) {
        const int y = view.mapOriginY + row - 1;
        for (int column = 1; column <= n; ++column) {
            std::uint32_t colour = 0;
            if (paintColour(raster.at(row, column), colour)) platform.setDrawColour(colour);
            platform.setPixel(view.mapOriginX + column - 1, y);
        }
    }
    platform.setDrawColour(0x000000);
}

void paintMap(Platform& platform, const ViewGeometry& view, const MapRaster& raster) {
    const int legendEnd = drawLegend(platform, view);
    drawScaleBar(platform, view, legendEnd);
    paintRaster(platform, view, raster);
}

}  // namespace veldan
