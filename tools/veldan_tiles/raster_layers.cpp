#include "veldan_tiles/raster_layers.h"

#include <algorithm>
#include <cmath>

#include "gdal/raster_layer.h"
#include "landcover/land_cover_classes.h"

namespace veldan {

namespace {

SampleGrid tileSampleGrid(const TileCorner& tile) {
    const TileKind kind = tileKindFor(tile.southEdge);
    return {static_cast<double>(tile.westEdge), tile.southEdge + 1.0, columnSpacingSeconds(kind) / 3600.0,
            rowSpacingSeconds / 3600.0,         tileColumns(kind),    tileRows};
}

// The tile's grid in the longitudes of the layer's footprint: a raster
// across the 180th meridian ends beyond 180, and the tiles west of it are
// sampled there, a turn further east.
SampleGrid gridFor(const RasterLayer& layer, const TileCorner& tile) {
    SampleGrid grid = tileSampleGrid(tile);
    grid.west += longitudeShiftInto(layer.footprint, tile.westEdge, tile.westEdge + 1.0).value_or(0.0);
    return grid;
}

bool reaches(const RasterLayer& layer, const TileCorner& tile) {
    // A raster whose edge only touches the tile's edge samples would
    // otherwise make a tile of missing data with one row or column of its own.
    const double cell = rowSpacingSeconds / 3600.0;
    const GeoBox& f = layer.footprint;
    const double west = tile.westEdge + gridFor(layer, tile).west - tileSampleGrid(tile).west;
    return std::min(f.east, west + 1.0) - std::max(f.west, west) > cell &&
           std::min(f.north, tile.southEdge + 1.0) - std::max(f.south, double(tile.southEdge)) > cell;
}

// A tile of the region that the layer reaches, near the middle of where
// they meet: its window stands for every tile's.
TileCorner middleTile(const RasterLayer& layer, const GeoBox& box) {
    const double shift = longitudeShiftInto(layer.footprint, box.west, box.east).value_or(0.0);
    const double west = std::max(layer.footprint.west - shift, box.west);
    const double east = std::min(layer.footprint.east - shift, box.east);
    const double south = std::max(layer.footprint.south, box.south);
    const double north = std::min(layer.footprint.north, box.north);
    return {static_cast<int>(std::floor((west + east) / 2)), static_cast<int>(std::floor((south + north) / 2))};
}

bool prepareLayer(const RasterLayerArgument& argument, const GeoBox& box, std::int64_t windowLimitBytes,
                  RasterLayer& layer, std::string& error) {
    std::optional<ClassMap> map = loadClassMap(argument.classMap, error);
    if (!map) return false;
    GeoBox footprint;
    if (!checkRasterSource(argument.source, box, footprint, error)) return false;
    layer = {argument.source, std::move(*map), footprint};
    return checkWindow(argument.source, gridFor(layer, middleTile(layer, box)), windowLimitBytes, error);
}

}  // namespace

bool rasterLayersReach(const RasterLayers& layers, const TileCorner& tile) {
    if (layers.source) return reaches(*layers.source, tile);
    for (const RasterLayer& overlay : layers.overlays)
        if (reaches(overlay, tile)) return true;
    return false;
}

bool prepareRasterLayers(const std::optional<RasterLayerArgument>& source,
                         const std::vector<RasterLayerArgument>& overlays, const TileRegion& region,
                         RasterLayers& layers, std::string& error, std::int64_t windowLimitBytes) {
    initGdal();
    const GeoBox box{region.west, region.east, region.south, region.north};
    layers = {};
    layers.windowLimitBytes = windowLimitBytes;
    if (source) {
        layers.source.emplace();
        if (!prepareLayer(*source, box, windowLimitBytes, *layers.source, error)) return false;
    }
    for (const RasterLayerArgument& overlay : overlays) {
        layers.overlays.emplace_back();
        if (!prepareLayer(overlay, box, windowLimitBytes, layers.overlays.back(), error)) return false;
    }
    return true;
}

bool applyRasterLayers(const RasterLayers& layers, const TileCorner& tile, CodeGrid& codes, std::string& error) {
    const SampleGrid grid = tileSampleGrid(tile);
    Resampled resampled;
    if (layers.source) {
        if (!resampleOntoGrid(layers.source->source, layers.source->classMap, LayerRole::source,
                              gridFor(*layers.source, tile), resampled, error, layers.windowLimitBytes))
            return false;
        codes = {grid.columns, grid.rows, std::vector<std::int16_t>(resampled.samples.size())};
        for (std::size_t k = 0; k < resampled.samples.size(); ++k) {
            const std::uint8_t sample = resampled.samples[k];
            codes.codes[k] = static_cast<std::int16_t>(sample == missingSample ? missingDataCode : sample);
        }
    }
    if (codes.columns != grid.columns || codes.rows != grid.rows) {
        error = "the tile's grid is not " + std::to_string(grid.columns) + " x " + std::to_string(grid.rows);
        return false;
    }
    for (const RasterLayer& overlay : layers.overlays) {
        if (!resampleOntoGrid(overlay.source, overlay.classMap, LayerRole::overlay, gridFor(overlay, tile), resampled,
                              error, layers.windowLimitBytes))
            return false;
        for (std::size_t k = 0; k < resampled.samples.size(); ++k) {
            const std::uint8_t flags = resampled.samples[k];
            std::int16_t& code = codes.codes[k];
            if (flags == missingSample || code < 0 || code == seaCode) continue;
            code = static_cast<std::int16_t>(code | flags);
        }
    }
    return true;
}

}  // namespace veldan
