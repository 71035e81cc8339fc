#include "gdal/crs_grid.h"

#include <ogr_spatialref.h>

#include <cmath>
#include <memory>
#include <vector>

#include "gdal/raster_layer.h"
#include "gdal/viewer_crs.h"
#include "landcover/tile_reader.h"

namespace veldan {

namespace {

struct Srs {
    OGRSpatialReference srs;
    bool read = false;
    explicit Srs(const std::string& text) {
        srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        read = srs.SetFromUserInput(text.c_str()) == OGRERR_NONE;
    }
};

std::unique_ptr<OGRCoordinateTransformation> transformation(const OGRSpatialReference& from,
                                                            const OGRSpatialReference& to) {
    return std::unique_ptr<OGRCoordinateTransformation>(OGRCreateCoordinateTransformation(&from, &to));
}

double longitudeInRange(double lon) {
    lon = std::fmod(lon + 180.0, 360.0);
    return (lon < 0 ? lon + 360.0 : lon) - 180.0;
}

}  // namespace

bool usableGridCrs(const std::string& crs, std::string& error) {
    initGdal();
    const Srs target(crs);
    if (!target.read || !(target.srs.IsProjected() || target.srs.IsGeographic())) {
        error = crs + " is not a co-ordinate system PROJ knows with east and north on a plane or in degrees";
        return false;
    }
    if (target.srs.GetAxesCount() != 2) {
        error = crs + " is not two-dimensional";
        return false;
    }
    return true;
}

std::optional<CrsGrid> crsGridOver(const std::string& mapCrs, const double mapBounds[4], double cellMetres,
                                   const std::string& crs, std::string& error) {
    if (!usableGridCrs(crs, error)) return std::nullopt;
    const Srs map(mapCrs), target(crs);
    const auto toTarget = map.read ? transformation(map.srs, target.srs) : nullptr;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // The edges densified: the square's sides are curves in most systems.
    if (!toTarget ||
        !toTarget->TransformBounds(mapBounds[0], mapBounds[1], mapBounds[2], mapBounds[3], &x0, &y0, &x1, &y1, 21)) {
        error = "the map's area does not lie in " + crs;
        return std::nullopt;
    }
    const bool geographic = target.srs.IsGeographic();
    // Across the antimeridian a geographic box runs from x0 east to x1.
    if (geographic && x1 < x0) x1 += 360.0;
    const double cell = geographic ? cellMetres / viewerSphereRadiusMetres / target.srs.GetAngularUnits(nullptr)
                                   : cellMetres / target.srs.GetLinearUnits(nullptr);
    const double west = std::floor(x0 / cell) * cell, east = std::ceil(x1 / cell) * cell;
    const double south = std::floor(y0 / cell) * cell, north = std::ceil(y1 / cell) * cell;
    const long long columns = std::llround((east - west) / cell), rows = std::llround((north - south) / cell);
    if (columns < 1 || rows < 1 || columns * rows > crsGridMaxCells || columns > 1 << 20 || rows > 1 << 20) {
        error = "the map's area in " + crs + " would take " + std::to_string(columns) + " x " + std::to_string(rows) +
                " cells of the map's size";
        return std::nullopt;
    }
    CrsGrid grid;
    grid.crs = crs;
    char* wkt = nullptr;
    const char* const options[] = {"FORMAT=WKT2_2019", nullptr};
    if (target.srs.exportToWkt(&wkt, options) == OGRERR_NONE && wkt) grid.wkt = wkt;
    CPLFree(wkt);
    grid.columns = static_cast<int>(columns);
    grid.rows = static_cast<int>(rows);
    const double transform[6] = {west, cell, 0.0, north, 0.0, -cell};
    std::copy(std::begin(transform), std::end(transform), grid.geoTransform);
    return grid;
}

bool writeCrsGridGeoTiff(const std::string& path, const CrsGrid& grid, char driveLetter, std::string& error) {
    initGdal();
    const Srs target(grid.crs), wgs84(viewerGeographicCrs);
    const auto toWgs84 = target.read ? transformation(target.srs, wgs84.srs) : nullptr;
    if (!toWgs84) {
        error = "cannot write " + path + ": PROJ cannot take " + grid.crs + " to WGS 84";
        return false;
    }
    ClassGeoTiff layout;
    layout.width = grid.columns;
    layout.height = grid.rows;
    layout.crs = grid.crs;
    layout.sideCrs = grid.wkt;
    std::copy(std::begin(grid.geoTransform), std::end(grid.geoTransform), layout.geoTransform);
    LookupState lookup;
    lookup.driveLetter = driveLetter;
    std::vector<double> xs(static_cast<std::size_t>(grid.columns)), ys(xs.size());
    std::vector<int> ok(xs.size());
    const double* gt = grid.geoTransform;
    const auto fill = [&](int first, int count, std::vector<std::uint8_t>& values, std::string&) {
        for (int r = 0; r < count; ++r) {
            for (int c = 0; c < grid.columns; ++c) {
                xs[c] = gt[0] + (c + 0.5) * gt[1];
                ys[c] = gt[3] + (first + r + 0.5) * gt[5];
            }
            toWgs84->Transform(grid.columns, xs.data(), ys.data(), nullptr, ok.data());
            std::uint8_t* row = values.data() + static_cast<std::size_t>(r) * grid.columns;
            for (int c = 0; c < grid.columns; ++c) {
                row[c] = geoTiffNodata;
                if (!ok[c] || !std::isfinite(xs[c]) || !(ys[c] >= -90.0 && ys[c] <= 90.0)) continue;
                LandCoverClass code = missingDataCode;
                std::int32_t status = lookupOk;
                readLandCover(lookup, longitudeInRange(xs[c]), ys[c], code, status);
                if (status == lookupOk) row[c] = geoTiffValue(code);
            }
        }
        return true;
    };
    return writeClassGeoTiff(path, layout, fill, nullptr, error);
}

}  // namespace veldan
