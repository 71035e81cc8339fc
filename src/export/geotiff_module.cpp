#include "export/geotiff_module.h"

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "gdal/class_geotiff.h"
#include "gdal/viewer_crs.h"

static_assert(std::is_same_v<veldan::LandCoverClass, std::int32_t>, "the module takes the codes as 32-bit integers");
static_assert(std::is_same_v<decltype(&veldan_write_map_geotiff_v1), VeldanWriteMapGeoTiff>);

extern "C" int veldan_write_map_geotiff_v1(const std::int32_t* cells, int n, int rowStride, double centreLon,
                                           double centreLat, const double* geoTransform, const char* path, char* error,
                                           std::size_t errorSize) {
    using namespace veldan;
    ClassGeoTiff layout;
    layout.width = n;
    layout.height = n;
    layout.crs = viewerMapCrs(centreLon, centreLat);
    layout.sideCrs = viewerMapBoundCrs(centreLon, centreLat);
    for (int k = 0; k < 6; ++k) layout.geoTransform[k] = geoTransform[k];
    std::string why;
    const bool ok = writeClassGeoTiff(
        path, layout,
        [&](int first, int count, std::vector<std::uint8_t>& values, std::string&) {
            for (int r = 0; r < count; ++r) {
                const std::int32_t* row = cells + static_cast<std::size_t>(first + r) * rowStride;
                for (int c = 0; c < n; ++c) values[static_cast<std::size_t>(r) * n + c] = geoTiffValue(row[c]);
            }
            return true;
        },
        nullptr, why);
    if (!ok && errorSize > 0) std::snprintf(error, errorSize, "%s", why.c_str());
    return ok ? 1 : 0;
}
