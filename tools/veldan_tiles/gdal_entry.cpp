// The one entry point of veldan-tiles-gdal.so.
#include "veldan_tiles/gdal_module.h"

extern "C" const veldan::TilesGdal* veldan_tiles_gdal_v2() {
    static const veldan::TilesGdal calls{
        &veldan::prepareRasterLayers, &veldan::rasterLayersReach, &veldan::applyRasterLayers, &veldan::exportTiles,
        &veldan::stopRasterReads,     &veldan::wakeRasterReads,   &veldan::giveFilesForStop};
    return &calls;
}
