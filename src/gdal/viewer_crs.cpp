#include "gdal/viewer_crs.h"

#include <cmath>
#include <cstdio>

namespace veldan {

namespace {

constexpr const char* degree = "ANGLEUNIT[\"degree\",0.0174532925199433]";
constexpr const char* metre = "LENGTHUNIT[\"metre\",1]";

std::string formatted(const char* format, auto... values) {
    const int size = std::snprintf(nullptr, 0, format, values...);
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, values...);
    text.pop_back();
    return text;
}

}  // namespace

std::string viewerMapCrs(double centreLon, double centreLat) {
    // The name shows the centre as a reader would write it; the parameters
    // keep it exactly as the map used it (%.17g).
    const std::string name = formatted("veldan map %.4g%c %.4g%c: spherical Cassini of WGS 84", std::fabs(centreLat),
                                       centreLat < 0 ? 'S' : 'N', std::fabs(centreLon), centreLon < 0 ? 'W' : 'E');
    return formatted(
        "PROJCRS[\"%s\","
        "BASEGEOGCRS[\"WGS 84 on the viewer's sphere\","
        "DATUM[\"WGS 84 latitudes and longitudes on a sphere\",ELLIPSOID[\"Sphere of 111.2 km a degree\",%.4f,0,%s]],"
        "PRIMEM[\"Greenwich\",0,%s]],"
        "CONVERSION[\"Cassini at %.17g, %.17g\",METHOD[\"Cassini-Soldner\",ID[\"EPSG\",9806]],"
        "PARAMETER[\"Latitude of natural origin\",%.17g,%s],PARAMETER[\"Longitude of natural origin\",%.17g,%s],"
        "PARAMETER[\"False easting\",0,%s],PARAMETER[\"False northing\",0,%s]],"
        "CS[Cartesian,2],AXIS[\"easting (E)\",east,ORDER[1],%s],AXIS[\"northing (N)\",north,ORDER[2],%s]]",
        name.c_str(), viewerSphereRadiusMetres, metre, degree, centreLat, centreLon, centreLat, degree, centreLon,
        degree, metre, metre, metre, metre);
}

std::string viewerMapBoundCrs(double centreLon, double centreLat) {
    return formatted(
        "BOUNDCRS[SOURCECRS[%s],"
        "TARGETCRS[GEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\",ELLIPSOID[\"WGS 84\",6378137,"
        "298.257223563,%s]],PRIMEM[\"Greenwich\",0,%s],CS[ellipsoidal,2],AXIS[\"geodetic latitude (Lat)\",north,"
        "ORDER[1],%s],AXIS[\"geodetic longitude (Lon)\",east,ORDER[2],%s],ID[\"EPSG\",4326]]],"
        "ABRIDGEDTRANSFORMATION[\"The sphere's latitudes and longitudes are WGS 84's\","
        "METHOD[\"NTv2\",ID[\"EPSG\",9615]],"
        "PARAMETERFILE[\"Latitude and longitude difference file\",\"@null\",ID[\"EPSG\",8656]]]]",
        viewerMapCrs(centreLon, centreLat).c_str(), metre, degree, degree, degree, degree);
}

}  // namespace veldan
