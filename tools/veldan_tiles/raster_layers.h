// Land-cover rasters in a tile build: overlays that add the town, coastal
// area and inland water flags to the shorelines' classes, or a source that
// gives the whole tile by itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gdal/class_map.h"
#include "gdal/raster_layer.h"
#include "landcover/tile_format.h"
#include "veldan_tiles/tile_assembly.h"
#include "veldan_tiles/tile_region.h"

namespace veldan {

// As the command line names them: a raster and its class map (a file or a
// built-in table).
struct RasterLayerArgument {
    std::string source;
    std::string classMap;
};

struct RasterLayer {
    std::string source;
    ClassMap classMap;
    GeoBox footprint;  // where it lies, in degrees
};

struct RasterLayers {
    std::optional<RasterLayer> source;  // the tile from the raster alone, without GMT
    std::vector<RasterLayer> overlays;
    std::int64_t windowLimitBytes = defaultWindowLimitBytes;  // what one tile may read of a raster

    bool empty() const { return !source && overlays.empty(); }
};

// Reads every class map and checks every raster against the region before
// any tile is touched (also one tile's window against windowLimitBytes);
// on the first fault, one message in error.
bool prepareRasterLayers(const std::optional<RasterLayerArgument>& source,
                         const std::vector<RasterLayerArgument>& overlays, const TileRegion& region,
                         RasterLayers& layers, std::string& error,
                         std::int64_t windowLimitBytes = defaultWindowLimitBytes);

// Whether the rasters have anything to say in the tile: the source when
// there is one, else any overlay, reaching more than a sample's cell into
// it. A tile the source does not reach is left as it is on the drive.
bool rasterLayersReach(const RasterLayers& layers, const TileCorner& tile);

// The tile's codes from its source (codes must then be empty; its nodata
// and values mapped to missing become missing data) or on top of the
// shorelines' codes, then each overlay's flags: code + flag for each flag
// not yet in the code, except over sea, where a flag would give a code
// without a colour of its own. Where an overlay has nodata (or a value
// mapped to missing) it adds nothing: the code below stays as it was.
bool applyRasterLayers(const RasterLayers& layers, const TileCorner& tile, CodeGrid& codes, std::string& error);

}  // namespace veldan
