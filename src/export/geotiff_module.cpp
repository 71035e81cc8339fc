/*
 * The C entry points of the GeoTIFF module, which hand plain structs and pointers over to the C++
 * writers. A map goes out either in its own projection, from the cells the caller passes, or on a
 * grid in a coordinate system the caller names. Failures travel inside as a string and are copied
 * into the caller's buffer at the boundary.
 */
#include "export/geotiff_module.h"

#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "files/outside_file.h"
#include "gdal/class_geotiff.h"
#include "gdal/crs_grid.h"
#include "gdal/viewer_crs.h"

static_assert(std::is_same_v<veldan::LandCoverClass, std::int32_t>, "the module takes the codes as 32-bit integers");
// Ties the function to the pointer type callers use, so that changing one signature alone stops
// the build instead of breaking a call at run time.
static_assert(std::is_same_v<decltype(&veldan_write_map_geotiff_v3), VeldanWriteMapGeoTiff>);
static_assert(std::is_same_v<decltype(&veldan_files_for_stop_v1), veldan::VeldanFilesForStop>);

extern "C" void veldan_files_for_stop_v1(int forGood, void (*each)(const char* path, int temporary, void* context),
                                         void* context) {
    veldan::giveFilesForStop(forGood, each, context);
}

namespace {

using namespace veldan;

bool writeOwnProjection(const VeldanMapGeoTiff& map, std::string& why) {
    ClassGeoTiff layout;
    layout.width = map.columns;
    layout.height = map.rows;
    layout.crs = viewerMapCrs(map.centreLon, map.centreLat);
    layout.sideCrs = viewerMapBoundCrs(map.centreLon, map.centreLat);
    for (int k = 0; k < 6; ++k) layout.geoTransform[k] = map.geoTransform[k];
    // The writer asks for count rows from first on. Source rows lie rowStride cells apart but are
    // packed columns apart in values: with 400 columns and a stride of 550, row 2 of a block
    // starting at 0 is read from cell 1100 and stored from 800.
    return writeClassGeoTiff(
        map.path, layout,
        [&](int first, int count, std::vector<std::uint8_t>& values, std::string&) {
            for (int r = 0; r < count; ++r) {
                const std::int32_t* row = map.cells + static_cast<std::size_t>(first + r) * map.rowStride;
                for (int c = 0; c < map.columns; ++c)
                    values[static_cast<std::size_t>(r) * map.columns + c] = geoTiffValue(row[c]);
            }
            return true;
        },
        nullptr, why);
}

bool writeInCrs(const VeldanMapGeoTiff& map, std::string& why) {
    const std::string path = map.path ? map.path : "";
    const double* gt = map.geoTransform;
    // Left, bottom, right and top, from the top left corner and the cell steps; gt[5] is negative
    // when rows run downwards. The rotation terms gt[2] and gt[4] are not used, so the map must
    // lie square to its axes.
    const double bounds[4] = {gt[0], gt[3] + map.rows * gt[5], gt[0] + map.columns * gt[1], gt[3]};
    const std::optional<CrsGrid> grid =
        crsGridOver(viewerMapBoundCrs(map.centreLon, map.centreLat), bounds, gt[1], map.crs, why);
    if (!grid) {
        why = "cannot write " + path + ": " + why;
        return false;
    }
    // The cells passed in map are not used on this path; the writer gets the grid and the drive
    // letter instead.
    return writeCrsGridGeoTiff(path, *grid, map.driveLetter, why);
}

}  // namespace

extern "C" int veldan_write_map_geotiff_v3(const VeldanMapGeoTiff* map, char* error, std::size_t errorSize) {
    std::string why;
    // A null or an empty crs both mean the map's own projection.
    const bool inCrs = map->crs && *map->crs;
    bool ok = false;
    // A check writes no file: it tests only whether the named system can be used, and the map's
    // own projection passes at once.
    if (map->checkOnly) {
        ok = !inCrs || usableGridCrs(map->crs, why);
        if (!ok) why = "cannot write " + std::string(map->path ? map->path : "") + ": " + why;
    } else {
        ok = inCrs ? writeInCrs(*map, why) : writeOwnProjection(*map, why);
    }
    // A long message is cut to fit with its terminator, and on success the buffer is left as it
    // was. The "%s" keeps a percent sign in a path from being read as a format.
    if (!ok && errorSize > 0) std::snprintf(error, errorSize, "%s", why.c_str());
    return ok ? 1 : 0;
}
