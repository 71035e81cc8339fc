// Linked into the tests only: the builder's GDAL functions run in their
// process, so that they need not find veldan-tiles-gdal.so next to
// themselves.
#include "veldan_tiles/gdal_module.h"

namespace {
const bool linked = (veldan::useLinkedTilesGdal(veldan_tiles_gdal_v2()), true);
}
