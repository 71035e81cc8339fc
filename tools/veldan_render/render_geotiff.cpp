#include "veldan_render/render_geotiff.h"

#include <cstdint>
#include <vector>

#include "gdal/class_geotiff.h"
#include "gdal/viewer_crs.h"

namespace veldan {

bool namesGeoTiff(const std::string& path) {
    for (const std::string ending : {".tif", ".tiff"}) {
        if (path.size() <= ending.size()) continue;
        bool same = true;
        for (std::size_t k = 0; k < ending.size(); ++k) {
            char c = path[path.size() - ending.size() + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = same && c == ending[k];
        }
        if (same) return true;
    }
    return false;
}

void mapGeoTransform(const ViewGeometry& view, double transform[6]) {
    // Row k lies (k - 1) latitude steps south of the north edge on the
    // centre meridian; column j lies (j - 1) cells east of the west end,
    // half the length west of that meridian.
    const double cellX = view.kmPerPixel * 1000.0;
    const double cellY = view.latStep * kmPerDegree * 1000.0;
    const double westEnd = -static_cast<double>(view.displayLength) / 2.0 * 1000.0;
    const double northRow = (view.northEdge - view.centreLat) * kmPerDegree * 1000.0;
    transform[0] = westEnd - cellX / 2.0;
    transform[1] = cellX;
    transform[2] = 0.0;
    transform[3] = northRow + cellY / 2.0;
    transform[4] = 0.0;
    transform[5] = -cellY;
}

bool writeMapGeoTiff(const ViewGeometry& view, const MapRaster& raster, const std::string& path, std::string& error) {
    const int n = view.rasterSize < MapRaster::capacity ? view.rasterSize : MapRaster::capacity;
    ClassGeoTiff spec;
    spec.width = n;
    spec.height = n;
    spec.crs = viewerMapProj(view.centreLon, view.centreLat);
    mapGeoTransform(view, spec.geoTransform);
    return writeClassGeoTiff(
        path, spec,
        [&](int first, int count, std::vector<std::uint16_t>& values, std::string&) {
            for (int r = 0; r < count; ++r)
                for (int c = 0; c < n; ++c)
                    values[static_cast<std::size_t>(r) * n + c] = geoTiffValue(raster.at(first + r + 1, c + 1));
            return true;
        },
        error);
}

}  // namespace veldan
