// Linked into the tests only: the GeoTIFF writer runs in their process, so
// that they need not find veldan-geotiff.so next to themselves.
#include "export/geotiff_module.h"

namespace {
const bool linked = (veldan::useLinkedGeoTiffWriter(&veldan_write_map_geotiff_v3), true);
}
