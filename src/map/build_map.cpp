#include "map/fonts.h"
#include "map/map.h"

namespace veldan {

void buildMap(Platform& platform, ViewGeometry& view, MapRaster& raster, ProfileBuffer& profile, LookupState& lookup,
              std::int32_t& profileStatus, std::int16_t screenWidth, std::int16_t screenHeight,
              const std::string& version, const RowProgress& onRow) {
    platform.clearScreen(0);
    platform.setDrawColour(0x000000);
    drawBanner(platform, screenWidth, version);

    computeExtent(view);
    chooseRasterSize(view, screenWidth);
    acquireRaster(platform, view, raster, profile, lookup, profileStatus, screenWidth, screenHeight, onRow);

    platform.setDrawColour(0x000000);
    platform.clearScreen(0);
    drawBanner(platform, screenWidth, version);

    platform.selectFont(textFontOptions);
    setMapOrigin(view);
    drawFrameAndGraticule(platform, view);
    paintMap(platform, view, raster, screenWidth, screenHeight);
}

}  // namespace veldan
