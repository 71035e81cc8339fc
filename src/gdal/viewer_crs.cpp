#include "gdal/viewer_crs.h"

#include <cstdio>

namespace veldan {

std::string viewerGeographicProj() {
    char text[96];
    std::snprintf(text, sizeof text, "+proj=longlat +R=%.4f +no_defs", viewerSphereRadiusMetres);
    return text;
}

std::string viewerMapProj(double centreLon, double centreLat) {
    char text[192];
    // %.17g keeps the centre exactly as the map used it.
    std::snprintf(text, sizeof text, "+proj=cass +lat_0=%.17g +lon_0=%.17g +x_0=0 +y_0=0 +R=%.4f +units=m +no_defs",
                  centreLat, centreLon, viewerSphereRadiusMetres);
    return text;
}

}  // namespace veldan
