// The one entry point of veldan-geotiff.so, the map GeoTIFF writer that
// veldan-render and the viewer load only for a .tif: linking GDAL into them
// would load its hundred libraries on every run. Plain data only, so that
// a program and the module share no C++ types.
#pragma once

#include <cstddef>
#include <cstdint>

// The name carries the version of the call: a module of another version
// is not found rather than called wrongly.
#define VELDAN_GEOTIFF_ENTRY "veldan_write_map_geotiff_v1"

extern "C" {

// cells holds n rows of n class codes, row by row north first, rowStride
// codes apart; the map's projection is centred on centreLon, centreLat, and
// geoTransform is GDAL's. Returns 1 when path was written whole, else 0 with
// the reason (starting "cannot write PATH: ") in error.
using VeldanWriteMapGeoTiff = int (*)(const std::int32_t* cells, int n, int rowStride, double centreLon,
                                      double centreLat, const double* geoTransform, const char* path, char* error,
                                      std::size_t errorSize);

__attribute__((visibility("default"))) int veldan_write_map_geotiff_v1(const std::int32_t* cells, int n, int rowStride,
                                                                       double centreLon, double centreLat,
                                                                       const double* geoTransform, const char* path,
                                                                       char* error, std::size_t errorSize);
}

namespace veldan {

// Tests link the entry point into their own process
// (tests/support/geotiff_linked.cpp) instead of loading the module; the
// programs never do.
void useLinkedGeoTiffWriter(VeldanWriteMapGeoTiff entry);

}  // namespace veldan
