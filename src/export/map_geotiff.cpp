/*
 * Turns a map view, with or without its raster, into the plain request that the GDAL module
 * understands, and calls the module through one function pointer. The check and both writes build
 * a VeldanMapGeoTiff in requestFor and pass it to callWriter, which gets the writer first and
 * turns its result into true or an error naming the path. The writer is the linked one if set,
 * else the module's entry, kept after the first successful load.
 */
#include "export/map_geotiff.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "export/geotiff_module.h"
#include "files/outside_file.h"
#include "geo/sphere.h"
#include "host/own_modules.h"

namespace veldan {

namespace {

constexpr const char* moduleName = "veldan-geotiff.so";

VeldanWriteMapGeoTiff linkedWriter = nullptr;

// Found where the program's own modules are (host/own_modules.h). Kept
// loaded: GDAL is not made to be unloaded.
VeldanWriteMapGeoTiff loadedWriter(std::string& why) {
    // Set only on success, so a failed load is tried again at the next call.
    static VeldanWriteMapGeoTiff writer = nullptr;
    if (writer) return writer;
    const OwnModule module =
        loadOwnModule(moduleName, VELDAN_MODULE_FROM_BINDIR, VELDAN_INSTALLED_MODULE_DIR, VELDAN_GEOTIFF_ENTRY, why);
    if (!module.entry) {
        const bool notLoaded = module.failure == OwnModule::Failure::notLoaded;
        why = (notLoaded ? "cannot load the GeoTIFF writer: " : "the GeoTIFF writer ") + why;
        return nullptr;
    }
    // Its temporaries, which its own copy of src/files keeps, go with a stop.
    if (void* files = dlsym(module.handle, VELDAN_FILES_FOR_STOP_ENTRY)) {
        VeldanFilesForStop give = nullptr;
        // The bytes are copied because dlsym returns a data pointer, which C++ need not let a cast
        // turn into a function pointer.
        std::memcpy(&give, &files, sizeof give);
        takeAlsoForStop(give);
    }
    // Set last, so that no writer is handed out before its module's temporaries have been offered
    // to the stop.
    std::memcpy(&writer, &module.entry, sizeof writer);
    return writer;
}

}  // namespace

void useLinkedGeoTiffWriter(VeldanWriteMapGeoTiff entry) { linkedWriter = entry; }

void mapGeoTransform(const ViewGeometry& view, double transform[6]) {
    // Row k lies (k - 1) latitude steps south of the north edge on the
    // centre meridian; column j lies (j - 1) cells east of the west end,
    // half the length across west of that meridian.
    const double cellX = view.kmPerPixel * 1000.0;
    const double cellY = view.latStep * kmPerDegree * 1000.0;
    const double westEnd = -mapAcrossKm(view) / 2.0 * 1000.0;
    const double northRow = (view.northEdge - view.centreLat) * kmPerDegree * 1000.0;
    // GDAL's origin is the outer corner of the first cell, not its centre, hence the half cell.
    // With 2 km cells and 100 km across, westEnd is -50000 and the origin -51000; the first
    // column's centre is then -51000 + 1000 = -50000.
    transform[0] = westEnd - cellX / 2.0;
    transform[1] = cellX;
    transform[2] = 0.0;
    transform[3] = northRow + cellY / 2.0;
    transform[4] = 0.0;
    // Negative because rows run from north to south while the projection's y grows northward.
    transform[5] = -cellY;
}

bool loadGeoTiffWriter(const std::string& path, std::string& error) {
    std::string why;
    if (linkedWriter || loadedWriter(why)) return true;
    error = "cannot write " + path + ": " + why;
    return false;
}

namespace {

// The result borrows the cells and the characters of path and crs, so all three must outlive the
// writer's call; transform is copied.
VeldanMapGeoTiff requestFor(const ViewGeometry& view, const MapRaster* raster, const std::string& path,
                            const std::string& crs, char driveLetter, double transform[6]) {
    VeldanMapGeoTiff map{};
    map.rows = view.rasterSize;
    map.columns = mapColumns(view);
    if (raster) {
        map.cells = raster->cells.data();
        map.rows = std::min<int>(view.rasterSize, raster->capacity);
        map.columns = std::min(mapColumns(view), raster->capacity);
        // The stride stays the full capacity even when fewer columns are written: with capacity
        // 1024 and 800 columns, the second row starts at code 1024.
        map.rowStride = raster->capacity;
    }
    map.centreLon = view.centreLon;
    map.centreLat = view.centreLat;
    mapGeoTransform(view, transform);
    for (int k = 0; k < 6; ++k) map.geoTransform[k] = transform[k];
    map.path = path.c_str();
    map.crs = crs.c_str();
    map.driveLetter = driveLetter;
    return map;
}

bool callWriter(const VeldanMapGeoTiff& map, const std::string& path, std::string& error) {
    if (!loadGeoTiffWriter(path, error)) return false;
    std::string why;
    // After the load above succeeded, this only fetches the kept pointer.
    const VeldanWriteMapGeoTiff writer = linkedWriter ? linkedWriter : loadedWriter(why);
    // Starts empty, so that a writer failing without a reason gets the general message below.
    char reason[1024] = "";
    if (writer(&map, reason, sizeof reason) == 1) return true;
    error = reason[0] ? reason : "cannot write " + path + ": the GeoTIFF writer failed";
    return false;
}

}  // namespace

bool checkGeoTiffCrs(const std::string& path, const std::string& crs, std::string& error) {
    double transform[6];
    VeldanMapGeoTiff map = requestFor(ViewGeometry{}, nullptr, path, crs, 'C', transform);
    map.checkOnly = 1;
    return callWriter(map, path, error);
}

bool writeMapGeoTiff(const ViewGeometry& view, const MapRaster& raster, const std::string& path, std::string& error) {
    double transform[6];
    // The temporary string made from "" lives until callWriter returns, so the request's crs
    // pointer stays valid.
    return callWriter(requestFor(view, &raster, path, "", 'C', transform), path, error);
}

bool writeMapGeoTiffIn(const ViewGeometry& view, const std::string& crs, char driveLetter, const std::string& path,
                       std::string& error) {
    double transform[6];
    return callWriter(requestFor(view, nullptr, path, crs, driveLetter, transform), path, error);
}

}  // namespace veldan
