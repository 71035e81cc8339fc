// GDAL in veldan-tiles: the rasters of --source and --overlay and the
// GeoTIFF of --export, done by the module veldan-tiles-gdal.so, which the
// builder loads only for them. Linked into the program, GDAL and the
// hundred libraries it brings took most of the start of every run, a plain
// shoreline build's too.
#pragma once

#include <string>

#include "files/outside_file.h"
#include "veldan_tiles/raster_layers.h"
#include "veldan_tiles/tile_export.h"

// The name carries the version of the table: a module of another version
// is not found rather than called wrongly.
#define VELDAN_TILES_GDAL_ENTRY "veldan_tiles_gdal_v2"

namespace veldan {

// The module's functions, those of raster_layers.h and tile_export.h. They
// take the program's own types: the module is built with the program, from
// the same sources, and installed beside it in the same package.
struct TilesGdal {
    decltype(&prepareRasterLayers) prepare;
    decltype(&rasterLayersReach) reach;
    decltype(&applyRasterLayers) apply;
    decltype(&exportTiles) exportBox;
    decltype(&stopRasterReads) stopReads;
    decltype(&wakeRasterReads) wakeReads;
    // The module's temporaries (its own copy of src/files) for a stop.
    VeldanFilesForStop filesForStop;
};

// The module, loaded at the first call (from any thread); null when it
// cannot be, with why in error ("cannot load GDAL for rasters and
// GeoTIFF: ...").
const TilesGdal* tilesGdal(std::string& error);

// The stop watcher's hooks, which never load the module: raster reads are
// stopped now if it is loaded, else as soon as it is.
void stopTilesGdalReads();
bool wakeTilesGdalReads();

// Tests link the module's functions into their own process
// (tests/support/tiles_gdal_linked.cpp) instead of loading it; the program
// never does.
void useLinkedTilesGdal(const TilesGdal* linked);

}  // namespace veldan

extern "C" __attribute__((visibility("default"))) const veldan::TilesGdal* veldan_tiles_gdal_v2();
