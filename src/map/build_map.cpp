#include "landcover/tile_reader.h"
#include "map/fonts.h"
#include "map/map.h"

namespace veldan {

void buildMap(Platform& platform, ViewGeometry& view, MapRaster& raster, const RowReading& reading,
              const std::string& version) {
    platform.clearScreen(0);
    platform.setDrawColour(0x000000);
    drawBanner(platform, view, version);

    completeView(view);
    acquireRaster(platform, view, raster, reading);

    platform.setDrawColour(0x000000);
    platform.clearScreen(0);
    drawBanner(platform, view, version);

    platform.selectFont(textFontOptions);
    drawFrameAndGraticule(platform, view);
    if (view.layout == MapLayout::large)
        paintLargeMap(platform, view, raster, reading.lookup.driveLetter);
    else
        paintMap(platform, view, raster);
}

}  // namespace veldan
