// The one entry point of veldan-geotiff.so, the map GeoTIFF writer that
// veldan-render and the viewer load only for a .tif: linking GDAL into them
// would load its hundred libraries on every run. Plain data only, so that
// a program and the module share no C++ types.
#pragma once

#include <cstddef>
#include <cstdint>

// The name carries the version of the call: a module of another version
// is not found rather than called wrongly.
#define VELDAN_GEOTIFF_ENTRY "veldan_write_map_geotiff_v3"

extern "C" {

struct VeldanMapGeoTiff {
    // rows of columns class codes, row by row north first, rowStride codes
    // apart; the map's projection is centred on centreLon, centreLat, and
    // geoTransform is GDAL's.
    const std::int32_t* cells;
    int rows;
    int columns;
    int rowStride;
    double centreLon;
    double centreLat;
    double geoTransform[6];
    const char* path;
    // Null or empty: the cells in the map's projection. Otherwise a system
    // PROJ knows: the map's area on a grid of it, each cell's class read
    // from the tiles of driveLetter at its centre (cells unread).
    const char* crs;
    char driveLetter;
    // 1: only whether crs can be written is checked; nothing is written.
    int checkOnly;
};

// Returns 1 when path was written whole (or crs checked), else 0 with the
// reason (starting "cannot write PATH: ") in error.
using VeldanWriteMapGeoTiff = int (*)(const VeldanMapGeoTiff* map, char* error, std::size_t errorSize);

// The module's temporaries for the program's stop (files/outside_file.h,
// VELDAN_FILES_FOR_STOP_ENTRY): the module has its own copy of src/files.
__attribute__((visibility("default"))) void veldan_files_for_stop_v1(
    int forGood, void (*each)(const char* path, int temporary, void* context), void* context);

__attribute__((visibility("default"))) int veldan_write_map_geotiff_v3(const VeldanMapGeoTiff* map, char* error,
                                                                       std::size_t errorSize);
}

namespace veldan {

// Tests link the entry point into their own process
// (tests/support/geotiff_linked.cpp) instead of loading the module; the
// programs never do.
void useLinkedGeoTiffWriter(VeldanWriteMapGeoTiff entry);

}  // namespace veldan
